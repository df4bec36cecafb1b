/*
 * Keeps texture-projected marks on a model as base-vertex numbers with texture coordinates,
 * grouped by material, and stores no positions of its own. CreateOverlay selects the triangles
 * once; AddOverlaySurfacesToModel later looks up the positions in the current static instance and
 * fills one surface per material, so the marks follow a mesh that moves. Those surfaces have ids
 * from -1 downward, which sets them apart from base surfaces. The same lists go to and come from a
 * render demo, and projection and demo reading share one static set of work arrays.
 */
#include "renderer/models/RenderModelOverlay.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/save/DemoFile.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/memory/Heap.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelWorkArray.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/models/RenderModelStatic.h"

namespace {

// The demo record's limits.
const unsigned OVERLAY_DEMO_MAX_VERTS = 1048576;
const unsigned OVERLAY_DEMO_MAX_INDEXES = 2097152;

/*
	The overlay code's work arrays. They only grow, so projecting onto the same model again allocates
	nothing; all overlay work runs on the render front end's thread.
*/
struct overlayWork_t {
	// The selection from one base surface, overwritten by the next; CreateOverlay copies it out in
	// between.
	std::vector<overlayVertex_s> verts;
	std::vector<int32_t> indexes;
	// Plain copy of a packed mesh's triangles. It is the input of a selection, so it must not
	// share storage with the arrays the selection writes.
	std::vector<kaDrawVert> copyVerts;
	std::vector<glIndex_t> copyIndexes;
	// Per source vertex: its coordinates on the two texture planes, the sides of the square it
	// lies beyond, and its overlay vertex number, or -1 while it has none.
	std::vector<kaVec2> texCoords;
	std::vector<unsigned char> cullBits;
	std::vector<int> remap;
	std::vector<overlayVertex_s> readVerts;
	std::vector<int32_t> readIndexes;
};

overlayWork_t &OverlayWork() {
	static overlayWork_t work;
	return work;
}

// The list holds bare pointers, so the surfaces have to be freed before the list is cleared and
// the material deleted.
void R_FreeOverlayMaterial(overlayMaterial_s *material) {
	for (int i = 0; i < material->surfaces.Num(); i++) {
		kaRenderModelOverlay::FreeSurface(material->surfaces[i]);
	}
	material->surfaces.Clear();
	delete material;
}

void R_ClearOverlayMaterials(kaList<overlayMaterial_s *> &list) {
	for (int i = 0; i < list.Num(); i++) {
		if (list[i] != nullptr) {
			R_FreeOverlayMaterial(list[i]);
		}
	}
	list.Clear();
}

// Picks the triangles that reach the unit square of the two texture planes and gives each vertex
// they use one overlay vertex.
void R_CreateClassicOverlayTriangles(const srfTriangles_s *triangles, const kaPlane planes[2], overlayVertex_s *outVerts,
                                     int32_t *outIndexes, int &numVerts, int &numIndexes) {
	// Zeroed before the checks, so an early return reads as an empty selection; CreateOverlay
	// skips a surface with no indexes.
	numVerts = 0;
	numIndexes = 0;
	if (triangles->verts == nullptr || triangles->indexes == nullptr || triangles->numVerts < 1 ||
	    triangles->numIndexes < 1) {
		return;
	}
	overlayWork_t &work = OverlayWork();
	const int n = triangles->numVerts;
	kaVec2 *texCoords = R_ModelWorkArray(work.texCoords, n);
	unsigned char *cullBits = R_ModelWorkArray(work.cullBits, n);
	int *remap = R_ModelWorkArray(work.remap, n);
	SIMDProcessor->OverlayPointCull(cullBits, texCoords, planes, triangles->verts, n);
	// Filling every byte with -1 makes each int -1. Zero could not mark an unused vertex, since 0
	// is the number of the first overlay vertex.
	SIMDProcessor->Memset(remap, -1, static_cast<int>(sizeof(int)) * n);

	const glIndex_t *indexes = triangles->indexes;
	// An incomplete triangle at the end is left out: with 8 indexes the loop stops after the
	// second triangle.
	for (int i = 0; i + 3 <= triangles->numIndexes; i += 3) {
		const int v0 = indexes[i + 0];
		const int v1 = indexes[i + 1];
		const int v2 = indexes[i + 2];
		// The cast covers negative indexes too: -1 turns into 4294967295, which is above any
		// vertex count.
		if (static_cast<unsigned>(v0) >= static_cast<unsigned>(n) ||
		    static_cast<unsigned>(v1) >= static_cast<unsigned>(n) ||
		    static_cast<unsigned>(v2) >= static_cast<unsigned>(n)) {
			continue; // a damaged surface must not write outside the remap table
		}
		// A bit common to all three vertices means they lie beyond the same side of the square.
		// First coordinates 1.1, 1.2 and 1.5 drop the triangle; -0.5, 0.5 and 1.5 share no bit and
		// keep it. A triangle that merely passes near a corner may be kept as well.
		if ((cullBits[v0] & cullBits[v1] & cullBits[v2]) != 0) {
			continue;
		}
		// Vertices are numbered in order of first use. Triangles 7,3,9 and 9,3,4 give the indexes
		// 0,1,2 and 2,1,3 with four overlay vertices. There is at most one output vertex per
		// source vertex and one output index per source index, which is the room the caller
		// provides.
		for (const int index : {v0, v1, v2}) {
			if (remap[index] == -1) {
				remap[index] = numVerts;
				outVerts[numVerts].vertexIndex = index;
				outVerts[numVerts].st = texCoords[index];
				numVerts++;
			}
			outIndexes[numIndexes++] = remap[index];
		}
	}
}

// The arrays are left for the caller to fill, and a count of 0 gives a null pointer. Release the
// result through FreeSurface, which matches these Mem_Alloc calls.
overlaySurface_s *R_AllocOverlaySurface(int numVerts, int numIndexes) {
	overlaySurface_s *s = static_cast<overlaySurface_s *>(Mem_Alloc(sizeof(overlaySurface_s)));
	s->surfaceIndex = 0;
	s->surfaceId = 0;
	s->numVerts = numVerts;
	s->numIndexes = numIndexes;
	s->verts = numVerts > 0 ? static_cast<overlayVertex_s *>(Mem_Alloc(sizeof(overlayVertex_s) * size_t(numVerts)))
	                        : nullptr;
	s->indexes = numIndexes > 0 ? static_cast<int32_t *>(Mem_Alloc(sizeof(int32_t) * size_t(numIndexes))) : nullptr;
	return s;
}

// Deletes the model's surfaces of overlay material `first` and every later one, in one pass.
void R_DeleteOverlaySurfacesFrom(kaRenderModelStatic *model, int first) {
	// Material k is drawn under id -1 - k, so later materials have lower ids. With first = 2 the
	// limit is -3: ids -3 and -4 go, while -1, -2 and the base surfaces stay. With first = 0 every
	// negative id goes.
	const int firstId = -1 - first;
	int kept = 0;
	for (int i = 0; i < model->surfaces.Num(); i++) {
		if (model->surfaces[i].id <= firstId) {
			R_FreeStaticTriSurf(model->surfaces[i].geometry);
			continue;
		}
		// Compacts in place; kept never passes i, so no unread entry is overwritten and the order
		// is preserved.
		model->surfaces[kept++] = model->surfaces[i];
	}
	model->surfaces.SetNum(kept);
}

// The position of a base-surface vertex, or false when the overlay no longer fits the surface.
bool R_OverlayBasePosition(const srfTriangles_s *base, int vertexIndex, kaVec3 &xyz) {
	if (base == nullptr || vertexIndex < 0 || vertexIndex >= base->numVerts) {
		return false;
	}
	// Positions in silTraceVerts take precedence over those in verts. A surface with neither array
	// fails just like a vertex number out of range.
	if (base->silTraceVerts != nullptr) {
		const moSilTraceVertT &p = base->silTraceVerts[vertexIndex];
		xyz.Set(p.x, p.y, p.z);
		return true;
	}
	if (base->verts != nullptr) {
		xyz = base->verts[vertexIndex].xyz;
		return true;
	}
	return false;
}

// Fails the overlay record: frees the material in hand, says why and stops playback.
bool R_OverlayDemoFail(kaDemoFile *demoFile, overlayMaterial_s *material, const char *fmt, ...) KA_PRINTF_FORMAT(3, 4);
bool R_OverlayDemoFail(kaDemoFile *demoFile, overlayMaterial_s *material, const char *fmt, ...) {
	// A material still being read is not in the overlay's list yet, so nothing else would free it.
	if (material != nullptr) {
		R_FreeOverlayMaterial(material);
	}
	char reason[256];
	va_list args;
	va_start(args, fmt);
	std::vsnprintf(reason, sizeof(reason), fmt, args);
	va_end(args);
	common->Warning("Malformed render demo overlay: %s; playback stopped safely", reason);
	if (demoFile != nullptr) {
		demoFile->Close();
	}
	return false;
}

bool R_OverlayReadInt(kaDemoFile *demoFile, int32_t &value) {
	int v = 0;
	// ReadInt reports the bytes it got; fewer than 4 means the record ends here, and value is left
	// untouched.
	if (demoFile->ReadInt(v) != 4) {
		return false;
	}
	value = v;
	return true;
}

bool R_OverlayReadFloat(kaDemoFile *demoFile, float &value) {
	return demoFile->ReadFloat(value) == 4;
}

} // namespace

kaRenderModelOverlay::kaRenderModelOverlay() : materials(16) {}

kaRenderModelOverlay::~kaRenderModelOverlay() {
	R_ClearOverlayMaterials(materials);
}

kaRenderModelOverlay *kaRenderModelOverlay::Alloc() {
	return new kaRenderModelOverlay;
}

void kaRenderModelOverlay::Free(kaRenderModelOverlay *overlay) {
	delete overlay;
}

void kaRenderModelOverlay::FreeSurface(overlaySurface_s *surface) {
	if (surface == nullptr) {
		return;
	}
	Mem_Free(surface->verts);
	Mem_Free(surface->indexes);
	Mem_Free(surface);
}

// The distances to the two planes are the texture coordinates, and the overlay covers 0 to 1 on
// both. The model is only read; the marks show up once AddOverlaySurfacesToModel runs.
void kaRenderModelOverlay::CreateOverlay(const kaRenderModel *model, const kaPlane texturePlanes[2],
                                         const kaMaterial *material) {
	if (model == nullptr) {
		return;
	}
	const int numSurfaces = model->NumSurfaces();
	if (numSurfaces <= 0) {
		return;
	}
	// The largest counts over the surfaces size one pair of arrays that serves each surface in
	// turn, so the pointers taken below stay good for the whole loop.
	int maxVerts = 0;
	int maxIndexes = 0;
	for (int i = 0; i < numSurfaces; i++) {
		const modelSurface_s *surf = model->Surface(i);
		if (surf == nullptr || surf->geometry == nullptr) {
			continue;
		}
		maxVerts = std::max(maxVerts, surf->geometry->numVerts);
		maxIndexes = std::max(maxIndexes, surf->geometry->numIndexes);
	}
	if (maxVerts <= 0 || maxIndexes <= 0) {
		return;
	}
	overlayWork_t &work = OverlayWork();
	overlayVertex_s *overlayVerts = R_ModelWorkArray(work.verts, maxVerts);
	int32_t *overlayIndexes = R_ModelWorkArray(work.indexes, maxIndexes);

	const int numBase = model->NumBaseSurfaces();
	for (int j = 0; j < numBase; j++) {
		const modelSurface_s *surf = model->Surface(j);
		if (surf == nullptr || surf->geometry == nullptr || surf->shader == nullptr || !surf->shader->AllowOverlays()) {
			continue;
		}
		const srfTriangles_s *tri = surf->geometry;
		// A distance outside 0 to 1, such as 1.3 on the first plane, puts the whole box beyond one
		// side of the square, so the surface is dropped before its vertices are visited.
		const float d0 = tri->bounds.PlaneDistance(texturePlanes[0]);
		const float d1 = tri->bounds.PlaneDistance(texturePlanes[1]);
		if (d0 < 0.0f || d0 > 1.0f || d1 < 0.0f || d1 > 1.0f) {
			continue;
		}

		// Borrows the work arrays and must not be freed. It lives for one pass of the loop, as
		// long as tri may point at it.
		srfTriangles_s packed{};
		if (tri->packedMeshRef != nullptr && (tri->verts == nullptr || tri->indexes == nullptr)) {
			// A packed mesh keeps its triangles in its batches: copy them out once for the selection.
			if (tri->numVerts <= 0 || tri->numIndexes <= 0) {
				continue;
			}
			packed.bounds = tri->bounds;
			packed.numVerts = tri->numVerts;
			packed.numIndexes = tri->numIndexes;
			packed.verts = R_ModelWorkArray(work.copyVerts, tri->numVerts);
			packed.indexes = R_ModelWorkArray(work.copyIndexes, tri->numIndexes);
			if (!R_MD5R_CopySurfaceTriangles(tri, packed.verts, packed.indexes)) {
				continue;
			}
			// Only the selection works on the copy; surf still names the real surface, whose id is
			// stored below.
			tri = &packed;
		}

		int numVerts = 0;
		int numIndexes = 0;
		R_CreateClassicOverlayTriangles(tri, texturePlanes, overlayVerts, overlayIndexes, numVerts, numIndexes);
		if (numIndexes == 0) {
			continue;
		}

		overlaySurface_s *s = R_AllocOverlaySurface(numVerts, numIndexes);
		// The id identifies the base surface; the index is where to look first.
		// AddOverlaySurfacesToModel checks the pair and searches by id if they no longer agree.
		s->surfaceIndex = j;
		s->surfaceId = surf->id;
		std::memcpy(s->verts, overlayVerts, sizeof(overlayVertex_s) * size_t(numVerts));
		std::memcpy(s->indexes, overlayIndexes, sizeof(int32_t) * size_t(numIndexes));

		overlayMaterial_s *target = nullptr;
		for (int k = 0; k < materials.Num(); k++) {
			if (materials[k] != nullptr && materials[k]->material == material) {
				target = materials[k];
				break;
			}
		}
		if (target == nullptr) {
			// Reached only after a selection found triangles, so a projection that misses costs no
			// old material. Removing entry 0 moves the others down: the material at 3, drawn under
			// id -4, is now at 2 and drawn under -3.
			if (materials.Num() >= MAX_OVERLAY_MATERIALS) {
				// The oldest material makes room, as the oldest surface does within a material.
				if (materials[0] != nullptr) {
					R_FreeOverlayMaterial(materials[0]);
				}
				materials.RemoveIndex(0);
			}
			target = new overlayMaterial_s;
			target->material = material;
			target->surfaces.SetGrowthStep(16);
			materials.Append(target);
		}
		target->surfaces.Append(s);
	}

	// Trimmed after the loop, because one call can append several surfaces to the same material.
	// New surfaces go to the end, so the excess at the front is the oldest: two too many frees
	// entries 0 and 1 and moves entry 2 to 0.
	for (int k = 0; k < materials.Num(); k++) {
		overlayMaterial_s *m = materials[k];
		if (m == nullptr || m->surfaces.Num() <= MAX_OVERLAY_SURFACES) {
			continue;
		}
		const int excess = m->surfaces.Num() - MAX_OVERLAY_SURFACES;
		for (int i = 0; i < excess; i++) {
			FreeSurface(m->surfaces[i]);
		}
		for (int i = excess; i < m->surfaces.Num(); i++) {
			m->surfaces[i - excess] = m->surfaces[i];
		}
		// Cuts off the tail, whose pointers were just copied forward; left in the list, they would
		// be freed twice.
		m->surfaces.SetNum(MAX_OVERLAY_SURFACES);
	}
}

// Brings the instance's overlay surfaces in line with the lists here, reusing those left from an
// earlier call. It has to run again when the base positions change, since the positions are
// copied.
void kaRenderModelOverlay::AddOverlaySurfacesToModel(kaRenderModel *baseModel) {
	if (baseModel == nullptr || baseModel->IsDefaultModel() || baseModel->NumSurfaces() == 0) {
		return;
	}
	kaRenderModelStatic *model =
	    baseModel->IsDynamicModel() == DM_STATIC ? dynamic_cast<kaRenderModelStatic *>(baseModel) : nullptr;
	if (model == nullptr) {
		common->Error("kaRenderModelOverlay::AddOverlaySurfacesToModel: baseModel is not a static model");
		return;
	}

	// Counts finished materials, so after an early return it still equals the number of overlay
	// surfaces left in the model.
	model->overlaysAdded = 0;
	if (materials.Num() == 0) {
		model->DeleteSurfacesWithNegativeId();
		return;
	}

	// Material k's surface usually sits right after material k - 1's: look there before searching.
	int hint = -1;
	for (int k = 0; k < materials.Num(); k++) {
		overlayMaterial_s *m = materials[k];
		if (m == nullptr) {
			// Only a damaged list holds a gap; the model keeps no surface for it.
			break;
		}
		const int id = -1 - k;
		int V = 0;
		int I = 0;
		// Upper bounds for this material: pieces dropped further down only lower what is written.
		for (int s = 0; s < m->surfaces.Num(); s++) {
			V += m->surfaces[s]->numVerts;
			I += m->surfaces[s]->numIndexes;
		}

		// With material 0 found at 5, material 1 is tried at 6. The first material starts at 0,
		// which the test rejects, so it goes to the search.
		int surfaceNum = hint + 1;
		if (surfaceNum <= 0 || surfaceNum >= model->surfaces.Num() || model->surfaces[surfaceNum].id != id) {
			if (!model->FindSurfaceWithId(id, surfaceNum)) {
				modelSurface_s added;
				added.id = id;
				added.shader = m->material;
				added.geometry = nullptr;
				surfaceNum = model->surfaces.Append(added);
			}
		}
		hint = surfaceNum;
		// A surface kept from an earlier instance may have held another material before the oldest
		// ones made room.
		model->surfaces[surfaceNum].shader = m->material;

		srfTriangles_s *tri = model->surfaces[surfaceNum].geometry;
		// Compares with the counts last drawn, which can be below what was allocated if pieces
		// were dropped. A reused buffer is therefore large enough, though one with spare room may
		// still be replaced.
		if (tri != nullptr && tri->numVerts >= V && tri->numIndexes >= I && (V == 0 || tri->verts != nullptr) &&
		    (I == 0 || tri->indexes != nullptr)) {
			// The vertices are about to be rewritten, so caches made from the old ones must not be
			// drawn again.
			R_FreeStaticTriSurfVertexCaches(tri);
		} else {
			if (tri != nullptr) {
				R_FreeStaticTriSurf(tri);
			}
			tri = R_AllocStaticTriSurf();
			R_AllocStaticTriSurfVerts(tri, V);
			R_AllocStaticTriSurfIndexes(tri, I);
			// The loop below writes just xyz and st; zeroing gives the remaining vertex fields a
			// defined value.
			if (V > 0) {
				std::memset(static_cast<void *>(tri->verts), 0, sizeof(kaDrawVert) * size_t(V));
			}
			model->surfaces[surfaceNum].geometry = tri;
		}
		R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_NONE);

		int v = 0;
		int i = 0;
		// No step in the loop header: removing a piece brings the next one to the same s.
		for (int s = 0; s < m->surfaces.Num();) {
			overlaySurface_s *os = m->surfaces[s];
			const modelSurface_s *base = nullptr;
			// Base surfaces have ids of 0 or more; a negative one names nothing an overlay can follow.
			if (os->surfaceId >= 0) {
				if (os->surfaceIndex >= 0 && os->surfaceIndex < model->NumSurfaces() &&
				    model->surfaces[os->surfaceIndex].id == os->surfaceId) {
					base = &model->surfaces[os->surfaceIndex];
				} else {
					int found = 0;
					if (model->FindSurfaceWithId(os->surfaceId, found)) {
						// Remembered, so the next call finds the surface without a search.
						os->surfaceIndex = found;
						base = &model->surfaces[found];
					}
				}
			}
			// The base surface is gone, so this piece goes for good. v and i do not advance, and
			// the next piece takes its place in the buffers.
			if (base == nullptr) {
				FreeSurface(os);
				m->surfaces.RemoveIndex(s);
				continue;
			}

			for (int n = 0; n < os->numIndexes; n++) {
				// Indexes are stored relative to their own piece. After a first piece of 4
				// vertices, index 2 of the second becomes 6.
				tri->indexes[i + n] = static_cast<glIndex_t>(os->indexes[n] + v);
			}
			i += os->numIndexes;

			const srfTriangles_s *baseTri = base->geometry;
			for (int n = 0; n < os->numVerts; n++) {
				kaDrawVert &out = tri->verts[v + n];
				out.st = os->verts[n].st;
				if (!R_OverlayBasePosition(baseTri, os->verts[n].vertexIndex, out.xyz)) {
					common->Warning("kaRenderModelOverlay::AddOverlaySurfacesToModel: overlay vertex out of range.  "
					                "Model has probably changed since generating the overlay.");
					// Only the piece that failed is freed; the material's other pieces stay in the
					// list and are tried again on the next call.
					FreeSurface(os);
					m->surfaces.RemoveIndex(s);
					// This material's surface and every later one's go, so that the model holds
					// exactly the overlay surfaces it counts.
					R_DeleteOverlaySurfacesFrom(model, k);
					return;
				}
			}
			v += os->numVerts;
			s++;
		}
		// The counts actually written, not V and I. They must be set before the bounds are
		// computed. A material that lost all its pieces keeps an empty surface, so the ids of the
		// later materials still match their places.
		tri->numVerts = v;
		tri->numIndexes = i;
		R_BoundTriSurf(tri);
		model->overlaysAdded++;
	}
	// Surfaces of materials the overlay no longer has (a smaller overlay read from a demo) go too.
	R_DeleteOverlaySurfacesFrom(model, model->overlaysAdded);
}

// Changes only the model: the lists here stay, so a later AddOverlaySurfacesToModel brings the
// marks back. Unlike there, a null or non-static model is quietly ignored.
void kaRenderModelOverlay::RemoveOverlaySurfacesFromModel(kaRenderModel *baseModel) {
	kaRenderModelStatic *model = dynamic_cast<kaRenderModelStatic *>(baseModel);
	if (model == nullptr) {
		return;
	}
	model->DeleteSurfacesWithNegativeId();
	model->overlaysAdded = 0;
}

// ReadFromDemoFile takes the fields in exactly this order, so the two must change together.
void kaRenderModelOverlay::WriteToDemoFile(kaDemoFile *demoFile) const {
	demoFile->WriteInt(materials.Num());
	for (int k = 0; k < materials.Num(); k++) {
		const overlayMaterial_s *m = materials[k];
		if (m == nullptr) {
			// A gap still writes a name and a surface count of 0, since the material count above
			// has already promised an entry.
			demoFile->WriteHashString("");
			demoFile->WriteInt(0);
			continue;
		}
		// Written by name, because a pointer means nothing to the session that plays the demo
		// back.
		demoFile->WriteHashString(m->material != nullptr ? m->material->GetName() : "");
		demoFile->WriteInt(m->surfaces.Num());
		for (int s = 0; s < m->surfaces.Num(); s++) {
			const overlaySurface_s *os = m->surfaces[s];
			demoFile->WriteInt(os->surfaceIndex);
			demoFile->WriteInt(os->surfaceId);
			demoFile->WriteInt(os->numVerts);
			demoFile->WriteInt(os->numIndexes);
			for (int n = 0; n < os->numVerts; n++) {
				demoFile->WriteInt(os->verts[n].vertexIndex);
				demoFile->WriteFloat(os->verts[n].st.x);
				demoFile->WriteFloat(os->verts[n].st.y);
			}
			for (int n = 0; n < os->numIndexes; n++) {
				demoFile->WriteInt(os->indexes[n]);
			}
		}
	}
}

// Replaces the current contents. On failure the materials read completely before it stay in the
// list, and the one in hand is freed.
bool kaRenderModelOverlay::ReadFromDemoFile(kaDemoFile *demoFile) {
	R_ClearOverlayMaterials(materials);
	int32_t numMaterials = 0;
	if (demoFile == nullptr) {
		common->Warning("Malformed render demo overlay: %s; playback stopped safely", "truncated material count");
		return false;
	}
	if (!R_OverlayReadInt(demoFile, numMaterials)) {
		return R_OverlayDemoFail(demoFile, nullptr, "truncated material count");
	}
	// As unsigned, a negative count is huge and fails the same test as one that is too large.
	if (static_cast<uint32_t>(numMaterials) > static_cast<uint32_t>(MAX_OVERLAY_MATERIALS)) {
		return R_OverlayDemoFail(demoFile, nullptr, "material count %d is out of range", numMaterials);
	}
	for (int k = 0; k < numMaterials; k++) {
		// Joins the list only when complete, so each failure until then has to free it.
		overlayMaterial_s *m = new overlayMaterial_s;
		m->material = nullptr;
		m->surfaces.SetGrowthStep(16);
		const kaStr name = demoFile->ReadHashString();
		if (!demoFile->IsOpen()) {
			// The string table has said why and stopped playback.
			R_FreeOverlayMaterial(m);
			return false;
		}
		if (!name.IsEmpty() && declManager != nullptr) {
			m->material = declManager->FindMaterial(name.c_str(), true);
		}
		int32_t numSurfaces = 0;
		if (!R_OverlayReadInt(demoFile, numSurfaces)) {
			return R_OverlayDemoFail(demoFile, m, "truncated surface count");
		}
		if (static_cast<uint32_t>(numSurfaces) > static_cast<uint32_t>(MAX_OVERLAY_SURFACES)) {
			return R_OverlayDemoFail(demoFile, m, "surface count %d is out of range", numSurfaces);
		}
		if (numSurfaces > 0) {
			m->surfaces.Resize(numSurfaces);
		}
		for (int s = 0; s < numSurfaces; s++) {
			// In the order written: surface index, surface id, vertex count, index count.
			int32_t header[4];
			for (int32_t &h : header) {
				if (!R_OverlayReadInt(demoFile, h)) {
					return R_OverlayDemoFail(demoFile, m, "truncated surface header");
				}
			}
			const int32_t numVerts = header[2];
			const int32_t numIndexes = header[3];
			// Indexes must form whole triangles, so the largest count accepted is 2097150. Counts
			// of 0 pass.
			if (static_cast<uint32_t>(numVerts) > OVERLAY_DEMO_MAX_VERTS ||
			    static_cast<uint32_t>(numIndexes) > OVERLAY_DEMO_MAX_INDEXES || numIndexes % 3 != 0) {
				return R_OverlayDemoFail(demoFile, m,
				                         "surface payload has invalid counts (vertices %d, indices %d)", numVerts,
				                         numIndexes);
			}
			// The payload is gathered as it arrives, so a count that lies costs only what the file holds.
			overlayWork_t &work = OverlayWork();
			// Emptied but not released, so the room from earlier surfaces is used again.
			work.readVerts.clear();
			work.readIndexes.clear();
			for (int n = 0; n < numVerts; n++) {
				overlayVertex_s ov;
				if (!R_OverlayReadInt(demoFile, ov.vertexIndex) || !R_OverlayReadFloat(demoFile, ov.st.x) ||
				    !R_OverlayReadFloat(demoFile, ov.st.y)) {
					return R_OverlayDemoFail(demoFile, m, "truncated vertex payload");
				}
				work.readVerts.push_back(ov);
			}
			for (int n = 0; n < numIndexes; n++) {
				int32_t index = 0;
				if (!R_OverlayReadInt(demoFile, index)) {
					return R_OverlayDemoFail(demoFile, m, "truncated vertex index");
				}
				// Checked here because AddOverlaySurfacesToModel adds its offset without a test.
				// The base vertex numbers cannot be checked without the model;
				// R_OverlayBasePosition does that when the positions are looked up.
				if (index < 0 || index >= numVerts) {
					return R_OverlayDemoFail(demoFile, m, "vertex index %d is out of range", index);
				}
				work.readIndexes.push_back(index);
			}
			overlaySurface_s *os = R_AllocOverlaySurface(numVerts, numIndexes);
			os->surfaceIndex = header[0];
			os->surfaceId = header[1];
			// With a count of 0 the destination is null, so the copy is skipped.
			if (numVerts > 0) {
				std::memcpy(os->verts, work.readVerts.data(), sizeof(overlayVertex_s) * size_t(numVerts));
			}
			if (numIndexes > 0) {
				std::memcpy(os->indexes, work.readIndexes.data(), sizeof(int32_t) * size_t(numIndexes));
			}
			m->surfaces.Append(os);
		}
		materials.Append(m);
	}
	return true;
}
