/*
 * Turns an entity's joint matrices into a static snapshot model with one posed surface per kept
 * mesh, plus a flipped copy where the material wants back sides. A call reloads a purged model,
 * rejects missing or mismatched joints, chooses plain joints or skin matrices, then goes through
 * the meshes, dropping, adding or re-posing surfaces in the snapshot it was handed. Surfaces
 * change position as others come and go, so they are looked up by id in a table that is rebuilt
 * after a removal. Skeleton drawing is a debug path that sends lines and names to the session's
 * render world.
 */
#include "renderer/models/md5/RenderModelMD5.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/session/Session.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

/*
==============================================================
	Snapshots

	Every view that sees an entity with an MD5 model poses the meshes into the entity's snapshot,
	a static model the render world draws, shadows and traces and hands back next time. Surface ids
	are mesh indexes; a mesh's back side is its id + 1000.
==============================================================
*/

namespace {

// Skin matrices of up to this many joints live on the stack; the readers refuse more.
const int MD5_STACK_SKIN_JOINTS = 4096;


// Where each surface id of the meshes sits in the snapshot, so that a frame of n meshes is not n
// scans of n surfaces; rebuilt after anything that moves surfaces, which steady frames never do.
// Like FindSurfaceWithId it answers the first surface of an id.
class md5SnapshotIds_t {
public:
	// The table needs one slot per mesh on top of the back side offset: 3 meshes give 1003 slots,
	// and the highest id asked for is 1002. Find, Delete and Append index it without a range
	// check, so their ids must come from the mesh loop.
	md5SnapshotIds_t(kaRenderModelStatic *model, int numMeshes)
	    : snapshot(model), index(size_t(numMeshes) + MD5_BACK_SIDE_ID, -1) {
		Build();
	}
	int Find(int id) const { return index[size_t(id)]; }
	void Delete(int id) {
		if (index[size_t(id)] >= 0) {
			snapshot->DeleteSurfaceWithId(id);
			Build();
		}
	}
	int Append(int id) {
		const int at = snapshot->NumSurfaces();
		snapshot->AddSurface({id, nullptr, nullptr});
		// A duplicate id keeps pointing at its first surface, as in Build.
		if (index[size_t(id)] < 0) {
			index[size_t(id)] = at;
		}
		return at;
	}
	void Build() {
		std::fill(index.begin(), index.end(), -1);
		for (int s = 0; s < snapshot->NumSurfaces(); s++) {
			const int id = snapshot->surfaces[s].id;
			if (id >= 0 && size_t(id) < index.size() && index[size_t(id)] < 0) {
				index[size_t(id)] = s;
			}
		}
	}

private:
	kaRenderModelStatic *snapshot;
	std::vector<int> index;
};

} // namespace

// Takes over back and returns the surface to store in its place: the same one when its counts fit,
// otherwise a new one after the old was freed. The caller must overwrite its pointer with the
// result.
srfTriangles_s *R_WriteMirroredBackSide(srfTriangles_s *back, const srfTriangles_s *front) {
	if (back != nullptr && back->numVerts == front->numVerts && back->numIndexes == front->numIndexes &&
	    back->verts != nullptr && back->indexes != nullptr) {
		R_FreeStaticTriSurfVertexCaches(back);
	} else {
		R_FreeStaticTriSurf(back);
		back = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(back, front->numVerts);
		R_AllocStaticTriSurfIndexes(back, front->numIndexes);
		back->numVerts = front->numVerts;
		back->numIndexes = front->numIndexes;
	}
	back->bounds = front->bounds;
	std::memcpy(back->verts, front->verts, sizeof(kaDrawVert) * size_t(front->numVerts));
	back->deformedCopy = false;
	back->tangentsDerived = false;
	back->facePlanesDerived = false;
	for (int v = 0; v < back->numVerts; v++) {
		back->verts[v].normal = -back->verts[v].normal;
	}
	R_GpuSkinning_ClearSurfaceContract(back, GPU_SKINNING_FALLBACK_UNSUPPORTED_PASS);
	// Swapping the first two corners reverses the winding: (4, 7, 9) becomes (7, 4, 9), which
	// faces the other way and agrees with the negated normals.
	for (int j = 0; j + 2 < front->numIndexes; j += 3) {
		back->indexes[j + 0] = front->indexes[j + 1];
		back->indexes[j + 1] = front->indexes[j + 0];
		back->indexes[j + 2] = front->indexes[j + 2];
	}
	return back;
}

kaRenderModel *kaRenderModelMD5::InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
                                                         kaRenderModel *cachedModel) {
	// Every flag bit except the collision one is set, so this overload takes the drawing path.
	return InstantiateDynamicModel(ent, view, cachedModel, ~INSTANTIATE_COLLISION_SURFACES);
}

// Once past the reload, cachedModel belongs to this method: it is refilled and returned, or
// deleted. A null return means it is gone as well.
kaRenderModel *kaRenderModelMD5::InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
                                                         kaRenderModel *cachedModel, unsigned int flags) {
	// A reload that raises its error leaves the caller's snapshot as it was, so it is done before
	// the snapshot can be dropped.
	if (purged) {
		common->DWarning("model %s instantiated while purged", name.c_str());
		LoadModel();
	}
	if (cachedModel != nullptr && !r_useCachedDynamicModels.GetBool()) {
		delete cachedModel;
		cachedModel = nullptr;
	}
	if (ent->jointMats == nullptr) {
		common->Printf("kaRenderModelMD5::InstantiateDynamicModel: NULL joints on renderEntity for '%s'\n",
		               name.c_str());
		delete cachedModel;
		return nullptr;
	}
	if (ent->jointCount != joints.Num()) {
		common->Printf("kaRenderModelMD5::InstantiateDynamicModel: renderEntity has different number of joints than "
		               "model for '%s'\n",
		               name.c_str());
		// The caller replaces its instance with what comes back, so the old one goes here too.
		delete cachedModel;
		return nullptr;
	}

	tr.frameCounters[FC_MD5_MESHES_INSTANTIATED]++;

	const bool collisionOnly = (flags & INSTANTIATE_COLLISION_SURFACES) != 0;
	const int numJoints = joints.Num();
	const kaJointMat *meshJoints = ent->jointMats;
	bool skinMatrices = false;
	alignas(16) kaJointMat stackSkin[MD5_STACK_SKIN_JOINTS];
	std::vector<kaJointMat> heapSkin;
	// Collision passes keep the entity's plain joints, because without tangents UpdateSurface
	// poses from baseVectors, which are relative to a joint. Drawing passes with new skinning need
	// the product with skinSpaceToLocalMats instead, since bindFrames hold model-space vertices.
	if (r_useNewSkinning.GetBool() && !collisionOnly && skinSpaceToLocalMats.Num() == numJoints) {
		kaJointMat *skin = stackSkin;
		if (numJoints > MD5_STACK_SKIN_JOINTS) {
			heapSkin.resize(size_t(numJoints));
			skin = heapSkin.data();
		}
		SIMDProcessor->MultiplyJoints(skin, ent->jointMats, skinSpaceToLocalMats.Ptr(), numJoints);
		meshJoints = skin;
		skinMatrices = true;
	}

	// A cached model of another type casts to null and is replaced by an empty snapshot; deleting
	// a null pointer does nothing.
	kaRenderModelStatic *snapshot = dynamic_cast<kaRenderModelStatic *>(cachedModel);
	if (snapshot == nullptr) {
		delete cachedModel;
		snapshot = new kaRenderModelStatic;
		snapshot->InitEmpty("_MD5_Snapshot_");
	}
	// Each kept mesh adds its box below, so bounds left from the last pose would make the result
	// too large.
	snapshot->bounds.Clear();

	if (r_showSkel.GetInteger() != 0) {
		if (view != nullptr &&
		    (!r_skipSuppress.GetBool() || ent->hiddenInViewId == 0 || ent->hiddenInViewId != view->request.viewID)) {
			DrawJoints(ent, view);
		}
		// Above 1 the skeleton stands alone: the snapshot goes back emptied, before any mesh is
		// posed.
		if (r_showSkel.GetInteger() > 1) {
			snapshot->InitEmpty("_MD5_Snapshot_");
			return snapshot;
		}
	}

	md5SnapshotIds_t ids(snapshot, meshes.Num());
	for (int i = 0; i < meshes.Num(); i++) {
		kaMD5Mesh &mesh = meshes[i];
		// Bit i hides mesh i, so 0x20 hides mesh 5. The mask has 32 bits: meshes from 32 up cannot
		// be hidden this way, and the range test keeps the shift defined.
		const bool suppressed = i < 32 && (ent->hiddenSurfaceMask & (1u << i)) != 0;
		const kaMaterial *material =
		    suppressed ? nullptr : R_RemapShaderBySkin(mesh.shader, ent->skin, ent->overrideMaterial);
		bool keep = false;
		if (material != nullptr) {
			const int materialFlags = material->GetMaterialFlags();
			if (collisionOnly) {
				keep = (material->GetSurfaceFlags() & MATERIAL_SURF_COLLISION) != 0;
			} else {
				// A material without stages still earns a surface if it has a GUI or may cast
				// shadows. What drops out has no stages, no GUI, and MTL_NO_SHADOWS without
				// MTL_FORCE_SHADOWS.
				keep = material->GetNumStages() > 0 || material->HasGui() || (materialFlags & MTL_FORCE_SHADOWS) != 0 ||
				       (materialFlags & MTL_NO_SHADOWS) == 0;
			}
		}
		if (!keep) {
			ids.Delete(i);
			ids.Delete(i + MD5_BACK_SIDE_ID);
			mesh.surfaceNum = -1;
			continue;
		}

		mesh.surfaceNum = ids.Find(i);
		if (mesh.surfaceNum < 0) {
			// New front surfaces go before any overlay is put back on top.
			kaRenderModelOverlay::RemoveOverlaySurfacesFromModel(snapshot);
			// Taking overlays out can move surfaces, so the table is refreshed before Append
			// relies on it.
			ids.Build();
			mesh.surfaceNum = ids.Append(i);
		}
		modelSurface_s *surf = &snapshot->surfaces[mesh.surfaceNum];

		if (collisionOnly) {
			mesh.UpdateSurface(ent, meshJoints, surf, false, false);
			ids.Delete(i + MD5_BACK_SIDE_ID);
			// Looked up again by id, because deleting the back side may have moved the surface and
			// left surf stale.
			const srfTriangles_s *posed = snapshot->surfaces[ids.Find(i)].geometry;
			if (posed != nullptr) {
				snapshot->bounds.AddBounds(posed->bounds);
			}
			continue;
		}

		// False keeps the last pose. A surface without geometry gets true, so a new one is posed
		// at once.
		if (mesh.UpdateLod(ent, viewEntity, surf)) {
			const bool allowGpuSkinning = skinMatrices && !material->HasGui();
			mesh.UpdateSurface(ent, meshJoints, surf, true, allowGpuSkinning);
		} else if (surf->geometry != nullptr) {
			// Last frame's positions stand: the history must see a kept frame, not a rewrite.
			R_TemporalPresentation_CapturePreviousPositions(surf->geometry);
			R_TemporalPresentation_MarkPositionsDrawn(surf->geometry);
		}
		// Read before a back side is appended: growing the surface list may move its elements,
		// after which surf must not be used.
		srfTriangles_s *front = surf->geometry;

		if (material->ShouldCreateBackSides() && front != nullptr) {
			int backIndex = ids.Find(i + MD5_BACK_SIDE_ID);
			if (backIndex < 0) {
				backIndex = ids.Append(i + MD5_BACK_SIDE_ID);
			}
			modelSurface_s &backSurface = snapshot->surfaces[backIndex];
			backSurface.shader = mesh.shader;
			backSurface.geometry = R_WriteMirroredBackSide(backSurface.geometry, front);
		} else {
			ids.Delete(i + MD5_BACK_SIDE_ID);
		}

		if (front != nullptr) {
			snapshot->bounds.AddBounds(front->bounds);
		}
	}
	return snapshot;
}

void kaRenderModelMD5::DrawJoints(const renderEntity_s *ent, const viewDef_s *view) const {
	kaRenderWorld *world = session != nullptr ? session->gameRenderWorld : nullptr;
	if (world == nullptr || ent->jointMats == nullptr) {
		return;
	}
	const int num = ent->jointCount < joints.Num() ? ent->jointCount : joints.Num();
	const kaMD5Joint *md5Joints = joints.Ptr();
	const kaJointMat *entJoints = ent->jointMats;
	// Joint matrices are relative to the entity, so the translation is rotated by its axis and
	// then moved by its origin.
	auto jointOrigin = [&](int i) { return ent->origin + entJoints[i].ToVec3() * ent->axis; };

	for (int i = 0; i < num; i++) {
		const kaVec3 pos = jointOrigin(i);
		const kaMD5Joint *parent = md5Joints[i].parent;
		if (parent != nullptr) {
			// Parents are pointers into the joint array, so the difference is the index; one
			// outside the drawn range gets no line.
			const int parentIndex = int(parent - md5Joints);
			if (parentIndex >= 0 && parentIndex < num) {
				world->DebugLine(colorWhite, pos, jointOrigin(parentIndex), 0, false);
			}
		}
		const kaJointMat &m = entJoints[i];
		// Columns 0, 1 and 2 of the joint matrix are drawn red, green and blue, at twice their
		// length.
		const kaVec4 *colors[3] = {&colorRed, &colorGreen, &colorBlue};
		for (int c = 0; c < 3; c++) {
			const kaVec3 column(m(0, c), m(1, c), m(2, c));
			world->DebugLine(*colors[c], pos, pos + (column * ent->axis) * 2.0f, 0, false);
		}
	}

	kaBounds bounds;
	// The box is rotated but stays relative to the entity. DebugBounds takes the origin
	// separately, and the name test below subtracts it from the view position to match.
	bounds.FromTransformedBounds(ent->callbackBounds, vec3_origin, ent->axis);
	world->DebugBounds(colorMagenta, bounds, ent->origin, 0, false);

	if (r_jointNameScale.GetFloat() != 0.0f && view != nullptr) {
		// Names are drawn when the view origin lies within the box grown by 128 units on each
		// side.
		bounds[0] -= kaVec3(128.0f, 128.0f, 128.0f);
		bounds[1] += kaVec3(128.0f, 128.0f, 128.0f);
		if (bounds.ContainsPoint(view->request.origin - ent->origin)) {
			const kaVec3 offset(0.0f, 0.0f, r_jointNameOffset.GetFloat());
			for (int i = 0; i < num; i++) {
				world->DrawText(md5Joints[i].name.c_str(), jointOrigin(i) + offset, r_jointNameScale.GetFloat(),
				                colorWhite, view->request.axis, 1, 0, false);
			}
		}
	}
}
