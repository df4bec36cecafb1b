/*
 * Replaces a draw surface's triangles with a reshaped copy, built on the CPU for the current
 * frame. R_DeformDrawSurf picks a routine by the material's deform kind; the routine reads the
 * source mesh, expanding a packed one first, and builds new vertices in frame memory.
 * R_FinishDeform then uploads them and, as its last step, points surf->triangles at the new
 * surface. A routine that gives up before that point leaves the surface as it was, except that a
 * flare seen from behind becomes an empty surface. Sizes and offsets come from the material's
 * deform registers, and the view-facing kinds also read tr.viewDef.
 */
#include "renderer/models/Deform.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/decls/DeclTable.h"
#include "lib/containers/List.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The largest counts whose arrays frame memory can hand out in one request.
constexpr int MAX_DEFORM_VERTS = (FRAME_ALLOC_MAX - 16) / static_cast<int>(sizeof(kaDrawVert));
constexpr int MAX_DEFORM_INDEXES = (FRAME_ALLOC_MAX - 16) / static_cast<int>(sizeof(glIndex_t));

// The limits agree with one another: 6 islands of 10 triangles make 60, the most a surface may
// have.
constexpr int MAX_EYEBALL_TRIS = 10;
constexpr int MAX_EYEBALL_ISLANDS = 6;
constexpr int MAX_EYEBALL_SURFACE_TRIS = 60;

// Four corners plus three outer vertices for each make 16. The 54 indexes are 18 triangles: 2 for
// the quad itself, 2 at each corner and 2 along each side.
constexpr int NUM_FLARE_VERTS = 16;
constexpr int NUM_FLARE_INDEXES = 54;

// Stands in for a surface without an entity, whose coordinates are then taken as world
// coordinates.
const float identityModelMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A quad's six index positions as its six edges.
const int edgeVerts[6][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}};

// The halo: the four corners, then three outer vertices a corner.
const glIndex_t triIndexes[NUM_FLARE_INDEXES] = {0,  4,  5,  0,  5, 6,  0,  6, 7,  0,  7,  1,  1,  7,
                                                 8,  1,  8,  9,  15, 4, 0,  15, 0, 3,  3,  0,  1,  3,
                                                 1,  2,  2,  1,  9,  2, 9,  10, 14, 15, 3, 14, 3,  13,
                                                 13, 3,  2,  13, 2,  12, 12, 2,  11, 11, 2, 10};

// While null, uploads go to the real vertex cache.
deformFrameTempAlloc_t frameTempAllocForTest = nullptr;

// Flare materials already warned about; held for the life of the program.
kaList<const kaMaterial *> &WarnedMaterials() {
	static kaList<const kaMaterial *> warnedMaterials(16);
	return warnedMaterials;
}

// A group of triangles connected through shared indexes. The bounds grow as triangles are added;
// mid is their centre and is filled in only once all islands have been found.
struct eyeIsland_t {
	int tris[MAX_EYEBALL_TRIS];
	int numTris;
	kaBounds bounds;
	kaVec3 mid;
};

vertCache_s *AllocFrameTemp(const void *data, int bytes, bool indexBuffer) {
	if (frameTempAllocForTest != nullptr) {
		return frameTempAllocForTest(data, bytes, indexBuffer);
	}
	return vertexCache.AllocFrameTemp(data, bytes, indexBuffer);
}

const float *SurfaceModelMatrix(const drawSurf_s *surf) {
	return surf->entity != nullptr ? surf->entity->modelMat : identityModelMatrix;
}

// The value of deform register which; 0 when the surface carries no value for it.
float DeformRegister(const drawSurf_s *surf, int which) {
	// The material is dereferenced without a check, which relies on R_DeformDrawSurf having turned
	// away surfaces that have none.
	const kaMaterial *material = surf->surfMaterial;
	const int reg = material->GetDeformRegister(which);
	if (surf->registers == nullptr || reg < 0 || reg >= material->GetNumRegisters()) {
		return 0.0f;
	}
	return surf->registers[reg];
}

// Must pass before ScratchVerts or FrameIndexes is called with a source's counts: within these
// limits their byte sizes, computed as int, cannot overflow.
bool CountsFitFrameMemory(int numVerts, int numIndexes) {
	return numVerts >= 0 && numVerts <= MAX_DEFORM_VERTS && numIndexes >= 0 && numIndexes <= MAX_DEFORM_INDEXES;
}

// The tube and flare deforms ask for cleared memory because they do not fill every vertex or every
// field. The others overwrite the whole array and skip that cost.
kaDrawVert *ScratchVerts(int numVerts, bool cleared) {
	const int bytes = numVerts * static_cast<int>(sizeof(kaDrawVert));
	return static_cast<kaDrawVert *>(cleared ? R_ClearedFrameAlloc(bytes) : R_FrameAlloc(bytes));
}

glIndex_t *FrameIndexes(int numIndexes) {
	return static_cast<glIndex_t *>(R_FrameAlloc(numIndexes * static_cast<int>(sizeof(glIndex_t))));
}

srfTriangles_s *NewDeformSurface() {
	return static_cast<srfTriangles_s *>(R_ClearedFrameAlloc(static_cast<int>(sizeof(srfTriangles_s))));
}

// The surface a deform reads: the draw surface's own, or its packed mesh expanded into frame
// memory. Null when there is nothing a deform can read.
const srfTriangles_s *DeformSource(const drawSurf_s *surf, srfTriangles_s &materialized) {
	const srfTriangles_s *tri = surf->triangles;
	if (tri == nullptr || !CountsFitFrameMemory(tri->numVerts, tri->numIndexes)) {
		return nullptr;
	}
	if (tri->packedMeshRef != nullptr) {
		kaDrawVert *verts = ScratchVerts(tri->numVerts, false);
		glIndex_t *indexes = FrameIndexes(tri->numIndexes);
		return R_MaterializePrimBatchTriangles(tri, &materialized, verts, indexes) ? &materialized : nullptr;
	}
	// A null array is accepted when its count is zero, so an empty surface still passes.
	if ((tri->numVerts > 0 && tri->verts == nullptr) || (tri->numIndexes > 0 && tri->indexes == nullptr)) {
		return nullptr;
	}
	return tri;
}

// Whole triangles whose every index names a vertex of the surface: what a deform indexing its
// scratch array by the source's indexes needs.
bool IndexesAddressVertices(const srfTriangles_s *tri) {
	if (tri->numIndexes % 3 != 0) {
		return false;
	}
	const uint32_t numVerts = static_cast<uint32_t>(tri->numVerts);
	for (int i = 0; i < tri->numIndexes; i++) {
		// The unsigned comparison covers both ends of the range at once: an index of -1 turns into
		// 4294967295 and fails like one that is too large.
		if (static_cast<uint32_t>(tri->indexes[i]) >= numVerts) {
			return false;
		}
	}
	return true;
}

// Stages beyond the ambient ones count as lit, and those need tangents that match the deformed
// shape.
bool ReceivesLighting(const kaMaterial *material) {
	return material != nullptr && material->GetNumStages() > material->GetNumAmbientStages();
}

}  // namespace

void R_SetDeformFrameTempAllocForTest(deformFrameTempAlloc_t alloc) {
	frameTempAllocForTest = alloc;
}

// The caller supplies verts and indexes with room for the source's own counts. Because out is
// cleared before anything is checked, a failure leaves it with zero counts and null arrays. On
// success its silTraceVerts stays null, so R_SpriteDeform reads positions from the expanded
// vertices.
bool R_MaterializePrimBatchTriangles(const srfTriangles_s *source, srfTriangles_s *out, kaDrawVert *verts,
                                     int *indexes) {
	std::memset(static_cast<void *>(out), 0, sizeof(*out));
	// The copy writes the mesh's counts into arrays sized by the surface's own.
	const moSilTraceVertT *silTraceVerts = nullptr;
	if (source->packedMeshRef == nullptr || renderSystem == nullptr ||
	    !R_MD5R_SurfaceFitsItsMesh(source, &silTraceVerts)) {
		return false;
	}
	out->numVerts = source->numVerts;
	out->numIndexes = source->numIndexes;
	out->verts = verts;
	out->indexes = indexes;
	renderSystem->CopyPrimBatchTriangles(verts, indexes, source->packedMeshRef,
	                                     const_cast<moSilTraceVertT *>(silTraceVerts));
	return true;
}

// Fills verts, but leaves newTri->verts untouched; callers keep the two apart until tangents are
// derived. On false the counts are already set, so newTri must be dropped.
bool R_CopyDeformSourceTriangles(const srfTriangles_s *source, srfTriangles_s *newTri, kaDrawVert *verts) {
	newTri->numVerts = source->numVerts;
	newTri->numIndexes = source->numIndexes;
	if (source->packedMeshRef != nullptr) {
		srfTriangles_s materialized;
		glIndex_t *indexes = FrameIndexes(source->numIndexes);
		if (!R_MaterializePrimBatchTriangles(source, &materialized, verts, indexes)) {
			return false;
		}
		newTri->indexes = indexes;
		return true;
	}
	// This array is shared with the source rather than copied, so the deforms that come through
	// here must not change newTri->indexes.
	newTri->indexes = source->indexes;
	if (source->numVerts > 0) {
		std::memcpy(static_cast<void *>(verts), source->verts, sizeof(kaDrawVert) * source->numVerts);
	}
	return true;
}

// The surface is swapped only after the vertex upload has succeeded. Any earlier return, for
// missing or empty input, indexes that fail the check or a failed upload, keeps the old triangles.
void R_FinishDeform(drawSurf_s *surf, srfTriangles_s *newTri, const kaDrawVert *verts) {
	if (newTri == nullptr || verts == nullptr || newTri->numVerts <= 0) {
		return;
	}
	if (ReceivesLighting(surf->surfMaterial)) {
		// Derivation writes through the indexes; a shared source array is not trusted blindly.
		newTri->verts = const_cast<kaDrawVert *>(verts);
		const bool derivable = IndexesAddressVertices(newTri);
		if (derivable) {
			R_DeriveTangents(newTri, false);
		}
		// The pointer was lent for the derivation only; the finished surface carries its vertices
		// through vertexCacheEntry.
		newTri->verts = nullptr;
		if (!derivable) {
			return;
		}
	}
	newTri->vertexCacheEntry =
	    AllocFrameTemp(verts, newTri->numVerts * static_cast<int>(sizeof(kaDrawVert)), false);
	// Indexes are uploaded only once the vertices are in place. If this second upload yields null,
	// the surface is still swapped and keeps its indexes in newTri->indexes.
	if (r_useIndexBuffers.GetInteger() != 0 && newTri->numIndexes > 0 && newTri->vertexCacheEntry != nullptr) {
		newTri->indexCacheEntry =
		    AllocFrameTemp(newTri->indexes, newTri->numIndexes * static_cast<int>(sizeof(glIndex_t)), true);
	}
	if (newTri->vertexCacheEntry == nullptr) {
		return;
	}
	surf->triangles = newTri;
}

// Walks the outline of a mesh from its first index, following directed triangle edges that no
// other triangle runs in reverse. For indexes 0,1,2,0,2,3 it takes 0 to 1 and 1 to 2, rejects 2 to
// 0 because the second triangle holds 0 to 2, then takes 2 to 3 and returns 4 points. The array
// out needs room for numVerts entries. A start vertex with no outline edge leaving it gives 1.
int R_WindingFromTriangles(const srfTriangles_s *tri, int *out) {
	if (tri->numIndexes < 3 || tri->numVerts <= 0) {
		return 0;
	}
	const glIndex_t *indexes = tri->indexes;
	// Drops a trailing partial triangle, so the reads at i + 1 and i + 2 stay inside the array.
	const int numTriIndexes = tri->numIndexes - tri->numIndexes % 3;
	out[0] = indexes[0];
	int numPoints = 1;
	while (numPoints < tri->numVerts) {
		const int last = out[numPoints - 1];
		bool found = false;
		for (int i = 0; i < numTriIndexes && !found; i += 3) {
			for (int j = 0; j < 3 && !found; j++) {
				if (indexes[i + j] != last) {
					continue;
				}
				const int next = indexes[i + (j + 1) % 3];
				bool inLoop = false;
				if (numPoints == 1) {
					inLoop = next == out[0];
				} else {
					for (int k = 1; k < numPoints && !inLoop; k++) {
						inLoop = out[k] == next;
					}
				}
				if (inLoop) {
					continue;
				}
				// A boundary edge: no other triangle runs it the other way.
				bool shared = false;
				for (int k = 0; k < numTriIndexes && !shared; k += 3) {
					if (k == i) {
						continue;
					}
					for (int l = 0; l < 3; l++) {
						if (indexes[k + l] == next && indexes[k + (l + 1) % 3] == last) {
							shared = true;
							break;
						}
					}
				}
				if (shared) {
					continue;
				}
				out[numPoints++] = next;
				found = true;
			}
		}
		if (!found) {
			break;
		}
	}
	return numPoints;
}

// Rebuilds every group of four vertices as a quad facing the viewer around the same centre. With
// square set, both sides get one size; otherwise width and height are measured from the source
// quad.
void R_SpriteDeform(drawSurf_s *surf, bool square) {
	const viewDef_s *view = tr.viewDef;
	srfTriangles_s materialized;
	const srfTriangles_s *tri = view != nullptr ? DeformSource(surf, materialized) : nullptr;
	if (tri == nullptr) {
		return;
	}
	if (tri->numVerts % 4 != 0) {
		common->Warning("R_AutospriteDeform: shader had odd vertex count");
		return;
	}
	// Eight vertices are two quads and so need exactly 12 indexes. The output loop writes six per
	// quad into an array of this size.
	if (tri->numIndexes != (tri->numVerts >> 2) * 6) {
		common->Warning("R_AutospriteDeform: autosprite had odd index count");
		return;
	}

	const float *modelMatrix = SurfaceModelMatrix(surf);
	kaVec3 left, up;
	// The view axes are brought into the model's space because the vertices stay there; the
	// entity's transform is still to be applied when the surface is drawn.
	R_GlobalVectorToLocal(modelMatrix, view->request.axis[1], left);
	R_GlobalVectorToLocal(modelMatrix, view->request.axis[2], up);
	// Negating left reverses the quad's winding, which makes up for the reversal a mirrored view
	// brings.
	if (view->mirrored) {
		left = -left;
	}

	srfTriangles_s *newTri = NewDeformSurface();
	newTri->numVerts = tri->numVerts;
	newTri->numIndexes = tri->numIndexes;
	newTri->indexes = FrameIndexes(tri->numIndexes);
	kaDrawVert *verts = ScratchVerts(tri->numVerts, false);

	const moSilTraceVertT *sil = tri->silTraceVerts;
	for (int i = 0; i < tri->numVerts; i += 4) {
		// The whole vertices are copied first so that colour and other attributes survive; below,
		// only position and texture coordinates are replaced.
		std::memcpy(static_cast<void *>(&verts[i]), &tri->verts[i], sizeof(kaDrawVert) * 4);
		kaVec3 p[4];
		for (int k = 0; k < 4; k++) {
			// When silhouette vertices are present they supply the positions, and tri->verts
			// supplies the remaining attributes.
			p[k] = sil != nullptr ? kaVec3(sil[i + k].x, sil[i + k].y, sil[i + k].z) : tri->verts[i + k].xyz;
		}
		const kaVec3 mid((p[0].x + p[1].x + p[2].x + p[3].x) * 0.25f, (p[0].y + p[1].y + p[2].y + p[3].y) * 0.25f,
		                 (p[0].z + p[1].z + p[2].z + p[3].z) * 0.25f);
		// The distance from centre to corner times 1/√2 is half the side of a square. With corners
		// at (±1, ±1) the distance is 1.4142 and the radius comes to 1.
		const float radius = (p[0] - mid).Length() * 0.70710677f;
		float l = radius, u = radius;
		if (!square) {
			// Width runs from vertex 0 to 2 and height from vertex 0 to 1, so the order of the
			// source's vertices decides which is which. Distances of 8 and 2 give half sizes of 4
			// and 1. If either is zero, the square size is used for both.
			l = (p[2] - p[0]).Length() * 0.5f;
			u = (p[1] - p[0]).Length() * 0.5f;
			if (l <= 0.0f || u <= 0.0f) {
				l = u = radius;
			}
		}
		const kaVec3 L = left * l, U = up * u;
		verts[i + 0].xyz = mid + L + U;
		verts[i + 0].st = kaVec2(0.0f, 0.0f);
		verts[i + 1].xyz = mid - L + U;
		verts[i + 1].st = kaVec2(1.0f, 0.0f);
		verts[i + 2].xyz = mid - L - U;
		verts[i + 2].st = kaVec2(1.0f, 1.0f);
		verts[i + 3].xyz = mid + L - U;
		verts[i + 3].st = kaVec2(0.0f, 1.0f);

		// The quad starting at vertex 4 fills index slots 6 to 11 with 4, 5, 6, 4, 6, 7.
		glIndex_t *indexes = newTri->indexes + (i >> 2) * 6;
		indexes[0] = i;
		indexes[1] = i + 1;
		indexes[2] = i + 2;
		indexes[3] = i;
		indexes[4] = i + 2;
		indexes[5] = i + 3;
	}
	R_FinishDeform(surf, newTri, verts);
}

// Turns each quad about its long axis to face the viewer. The midpoints of the two short edges
// stay in place, and the ends of those edges are moved around them.
void R_TubeDeform(drawSurf_s *surf) {
	const viewDef_s *view = tr.viewDef;
	srfTriangles_s materialized;
	const srfTriangles_s *tri = view != nullptr ? DeformSource(surf, materialized) : nullptr;
	if (tri == nullptr) {
		return;
	}
	// Tube content that breaks the quad rule is a content error that aborts the frame.
	if (tri->numVerts % 4 != 0) {
		common->Error("R_AutospriteDeform: shader had odd vertex count");
	}
	if (tri->numIndexes != (tri->numVerts >> 2) * 6) {
		common->Error("R_AutospriteDeform: autosprite had odd index count");
	}
	// The source's indexes are used below to address both tri->verts and the scratch array, so
	// they are checked before the first read.
	if (!IndexesAddressVertices(tri)) {
		return;
	}

	kaVec3 localView;
	R_GlobalPointToLocal(SurfaceModelMatrix(surf), view->request.origin, localView);

	srfTriangles_s *newTri = NewDeformSurface();
	newTri->numVerts = tri->numVerts;
	newTri->numIndexes = tri->numIndexes;
	newTri->indexes = FrameIndexes(tri->numIndexes);
	if (tri->numIndexes > 0) {
		std::memcpy(newTri->indexes, tri->indexes, sizeof(glIndex_t) * tri->numIndexes);
	}
	// Only vertices at the ends of the two chosen edges are written, so the memory starts out
	// cleared.
	kaDrawVert *verts = ScratchVerts(tri->numVerts, true);

	for (int i = 0, index = 0; i < tri->numVerts; i += 4, index += 6) {
		const glIndex_t *quad = tri->indexes + index;
		// Finds the two shortest of the six edges in one pass. For a 2 by 10 quad indexed
		// 0,1,2,0,2,3 the lengths are 2, 10, 10.2, 10.2, 2 and 10, so edges 0 and 4 are kept. The
		// diagonal occurs twice, but in a rectangle it is longer than any side and is not picked.
		float lengths[2] = {999999.0f, 999999.0f};
		int nums[2] = {0, 0};
		for (int j = 0; j < 6; j++) {
			const kaVec3 &v1 = tri->verts[quad[edgeVerts[j][0]]].xyz;
			const kaVec3 &v2 = tri->verts[quad[edgeVerts[j][1]]].xyz;
			const float length = (v1 - v2).Length();
			if (length < lengths[0]) {
				nums[1] = nums[0];
				lengths[1] = lengths[0];
				nums[0] = j;
				lengths[0] = length;
			} else if (length < lengths[1]) {
				nums[1] = j;
				lengths[1] = length;
			}
		}

		kaVec3 mid[2];
		for (int j = 0; j < 2; j++) {
			const kaVec3 &v1 = tri->verts[quad[edgeVerts[nums[j]][0]]].xyz;
			const kaVec3 &v2 = tri->verts[quad[edgeVerts[nums[j]][1]]].xyz;
			mid[j] = kaVec3((v1.x + v2.x) * 0.5f, (v1.y + v2.y) * 0.5f, (v1.z + v2.z) * 0.5f);
		}
		const kaVec3 major = mid[1] - mid[0];

		for (int j = 0; j < 2; j++) {
			const int i1 = quad[edgeVerts[nums[j]][0]];
			const int i2 = quad[edgeVerts[nums[j]][1]];
			kaDrawVert &a = verts[i1];
			kaDrawVert &b = verts[i2];
			a = tri->verts[i1];
			b = tri->verts[i2];
			const kaVec3 dir = mid[j] - localView;
			// This direction is at right angles to both the tube's axis and the line of sight.
			// Half the edge's length to either side keeps the tube's width at that end.
			kaVec3 minor = major.Cross(dir);
			minor.Normalize();
			const kaVec3 offset = minor * (lengths[j] * 0.5f);
			if (j == 0) {
				a.xyz = mid[j] + offset;
				b.xyz = mid[j] - offset;
			} else {
				// The two short edges run in opposite directions around the quad, so the second
				// takes the opposite signs; with equal signs the long sides would cross.
				a.xyz = mid[j] - offset;
				b.xyz = mid[j] + offset;
			}
		}
	}
	R_FinishDeform(surf, newTri, verts);
}

// Turns a single quad into a glow: the quad itself plus a border of outer vertices spread at right
// angles to the line of sight. Brightness depends on the viewing angle, and the border's width is
// deform register 0 times r_flareSize.
void R_FlareDeform(drawSurf_s *surf) {
	const viewDef_s *view = tr.viewDef;
	srfTriangles_s materialized;
	const srfTriangles_s *tri = view != nullptr ? DeformSource(surf, materialized) : nullptr;
	if (tri == nullptr) {
		return;
	}
	if (tri->numVerts != 4 || tri->numIndexes != 6) {
		kaList<const kaMaterial *> &warned = WarnedMaterials();
		// Remembering the material's pointer limits the warning to one per material instead of one
		// per frame.
		if (warned.FindIndex(surf->surfMaterial) < 0) {
			warned.Append(surf->surfMaterial);
			const char *name = surf->surfMaterial != nullptr ? surf->surfMaterial->GetName() : nullptr;
			common->Warning("R_FlareDeform: not a single quad (%s)", name != nullptr ? name : "no material");
		}
		return;
	}
	if (!IndexesAddressVertices(tri)) {
		return;
	}

	srfTriangles_s *newTri = NewDeformSurface();
	newTri->numVerts = NUM_FLARE_VERTS;
	newTri->numIndexes = NUM_FLARE_INDEXES;
	newTri->indexes = FrameIndexes(NUM_FLARE_INDEXES);
	kaDrawVert *verts = ScratchVerts(NUM_FLARE_VERTS, true);

	const kaVec3 &p0 = tri->verts[tri->indexes[0]].xyz;
	const kaVec3 &p1 = tri->verts[tri->indexes[1]].xyz;
	const kaVec3 &p2 = tri->verts[tri->indexes[2]].xyz;
	kaVec3 normal = (p0 - p1).Cross(p2 - p1);
	const float normalLength = normal.Normalize();
	normal.FixDegenerateNormal();
	// Together with normal this forms the plane equation, so dist is the viewer's signed distance.
	// For a normal of (0, 0, 1) and a quad at z = 5, planeDist is -5, and a viewer at z = 8 gets a
	// dist of 3.
	const float planeDist = -(normal * p1);

	kaVec3 localViewer;
	R_GlobalPointToLocal(SurfaceModelMatrix(surf), view->request.origin, localViewer);
	const float dist = normal * localViewer + planeDist;
	if (normalLength == 0.0f || dist <= 0.0f) {
		// On or behind the plane the flare is not seen: an empty surface is drawn instead.
		newTri->numIndexes = 0;
		surf->triangles = newTri;
		return;
	}

	kaVec3 centre = tri->verts[0].xyz;
	for (int i = 1; i < 4; i++) {
		centre += tri->verts[i].xyz;
	}
	centre *= 0.25f;
	kaVec3 toViewer = localViewer - centre;
	toViewer.Normalize();
	// The brightness byte; a viewer off to the side of a warped quad, or a position that is not a
	// number, gives a dark flare rather than a wrapped byte.
	const float brightness = toViewer * normal * 8.0f * 256.0f;
	// The factor of 2048 dims the flare only at grazing angles. A cosine of 0.05 gives 102.4 and
	// so a byte of 102, while anything from about 0.125 up is full brightness. A value that is not
	// a number fails both comparisons and leaves 0.
	uint8_t c = 0;
	if (brightness >= 255.0f) {
		c = 255;
	} else if (brightness > 0.0f) {
		c = static_cast<uint8_t>(brightness);
	}
	for (int i = 0; i < NUM_FLARE_VERTS; i++) {
		verts[i].color[0] = verts[i].color[1] = verts[i].color[2] = c;
		verts[i].color[3] = 255;
	}

	const float spread = DeformRegister(surf, 0) * r_flareSize.GetFloat();

	int winding[4];
	// The corners are needed in outline order so that the neighbours at i + 1 and i + 3 are the
	// adjacent ones. Any other point count leaves the surface undeformed.
	if (R_WindingFromTriangles(tri, winding) != 4) {
		return;
	}

	for (int i = 0; i < 4; i++) {
		const kaVec3 &corner = tri->verts[winding[i]].xyz;
		verts[i].xyz = corner;
		verts[i].st = kaVec2(0.5f, 0.5f);

		kaVec3 toEye = corner - localViewer;
		toEye.Normalize();
		kaVec3 d1 = tri->verts[winding[(i + 1) % 4]].xyz - localViewer;
		d1.Normalize();
		kaVec3 d2 = tri->verts[winding[(i + 3) % 4]].xyz - localViewer;
		d2.Normalize();
		// Corner i owns outer vertices 4 + 3i to 6 + 3i, so corner 3 fills 13 to 15, the layout
		// triIndexes expects. edge0 leads away from the side to the previous corner, edge1 from
		// the side to the next, and edge2 runs between them.
		kaVec3 edge0 = toEye.Cross(d2);
		edge0.Normalize();
		kaVec3 edge1 = toEye.Cross(d1);
		edge1.Normalize();
		// The neighbours lie on opposite sides of the corner, so the same cross order points one
		// result into the quad; the sign change turns it outward.
		edge1 = -edge1;
		kaVec3 edge2 = edge0 + edge1;
		edge2.Normalize();

		verts[4 + i * 3 + 0].xyz = corner + edge0 * spread;
		verts[4 + i * 3 + 1].xyz = corner + edge2 * spread;
		verts[4 + i * 3 + 2].xyz = corner + edge1 * spread;
	}

	// Outer vertices beyond the quad's plane are pulled back onto it along the line of sight.
	for (int i = 4; i < NUM_FLARE_VERTS; i++) {
		const kaVec3 dir = verts[i].xyz - localViewer;
		const float len = dir.Length();
		if (len > 0.0f) {
			const kaVec3 unit = dir * (1.0f / len);
			// The distance along this ray to the quad's plane. With dist 3 and a dot product of
			// -0.5 it is 6, so a vertex 8 away is moved in to 6, while one 5 away stays. Rays
			// parallel to the plane or leading away from it fail the test below and leave the
			// vertex alone.
			const float newLen = -dist / (unit * normal);
			if (newLen > 0.0f && newLen < len) {
				verts[i].xyz = localViewer + unit * newLen;
			}
		}
		verts[i].st = kaVec2(0.0f, 0.5f);
	}

	std::memcpy(newTri->indexes, triIndexes, sizeof(triIndexes));
	R_FinishDeform(surf, newTri, verts);
}

// Expand, move and turbulent start from a whole copy of the source in a new frame surface.
static bool CopyDeformSource(const srfTriangles_s *tri, srfTriangles_s *&newTri, kaDrawVert *&verts) {
	// A packed surface may lack a vertex array, since its vertices come from the mesh.
	if (tri == nullptr || !CountsFitFrameMemory(tri->numVerts, tri->numIndexes) ||
	    (tri->packedMeshRef == nullptr && tri->numVerts > 0 && tri->verts == nullptr)) {
		return false;
	}
	newTri = NewDeformSurface();
	verts = ScratchVerts(tri->numVerts, false);
	return R_CopyDeformSourceTriangles(tri, newTri, verts);
}

// Pushes each vertex along its normal by deform register 0; a negative value pulls it inward.
void R_ExpandDeform(drawSurf_s *surf) {
	const srfTriangles_s *tri = surf->triangles;
	srfTriangles_s *newTri = nullptr;
	kaDrawVert *verts = nullptr;
	if (!CopyDeformSource(tri, newTri, verts)) {
		return;
	}

	// The push follows the normals, which must exist first.
	const bool packed = tri->packedMeshRef != nullptr;
	if (packed || !tri->tangentsDerived) {
		srfTriangles_s derive;
		if (packed) {
			newTri->verts = verts;
		} else {
			// The derivation works on a local copy of the surface record. Its vertices are the
			// scratch ones and its facePlanes pointer is null, so neither the source's vertices
			// nor its planes are handed over for writing.
			derive = *tri;
			derive.verts = verts;
			derive.facePlanes = nullptr;
		}
		srfTriangles_s *target = packed ? newTri : &derive;
		if (!IndexesAddressVertices(target)) {
			newTri->verts = nullptr;
			return;
		}
		R_DeriveTangents(target, false);
		newTri->verts = nullptr;
		// They describe the positions before the push: finishing derives again for lit materials.
		newTri->tangentsDerived = false;
		newTri->facePlanesDerived = false;
	}

	const float dist = DeformRegister(surf, 0);
	for (int i = 0; i < newTri->numVerts; i++) {
		verts[i].xyz += verts[i].normal * dist;
	}
	R_FinishDeform(surf, newTri, verts);
}

// Slides the surface along the model's own x axis by deform register 0.
void R_MoveDeform(drawSurf_s *surf) {
	const srfTriangles_s *tri = surf->triangles;
	srfTriangles_s *newTri = nullptr;
	kaDrawVert *verts = nullptr;
	if (!CopyDeformSource(tri, newTri, verts)) {
		return;
	}
	const float dist = DeformRegister(surf, 0);
	for (int i = 0; i < newTri->numVerts; i++) {
		verts[i].xyz.x += dist;
	}
	R_FinishDeform(surf, newTri, verts);
}

// Leaves the positions alone and shifts only texture coordinates, by table values that depend on
// where the vertex lies. Register 0 scales the shift, register 1 moves the lookup and register 2
// stretches it.
void R_TurbulentDeform(drawSurf_s *surf) {
	const srfTriangles_s *tri = surf->triangles;
	// Without a table there is nothing to sample: the surface stays as it is.
	const kaDeclTable *table = surf->surfMaterial->GetDeformDecl();
	srfTriangles_s *newTri = nullptr;
	kaDrawVert *verts = nullptr;
	if (table == nullptr || !CopyDeformSource(tri, newTri, verts)) {
		return;
	}
	const float range = DeformRegister(surf, 0);
	const float timeOffset = DeformRegister(surf, 1);
	const float domain = DeformRegister(surf, 2);
	for (int i = 0; i < newTri->numVerts; i++) {
		kaDrawVert &v = verts[i];
		float f = static_cast<float>(v.xyz.x * 0.003 + v.xyz.y * 0.007 + v.xyz.z * 0.011);
		// The offset counts twice. For a vertex at (100, 0, 0) with a domain of 1 and an offset of
		// 0.25, f goes from 0.3 to 0.8; s then samples the table at 0.8 and t at 1.3.
		f = f * domain + timeOffset + timeOffset;
		v.st.x += range * table->TableLookup(f);
		v.st.y += range * table->TableLookup(f + 0.5f);
	}
	R_FinishDeform(surf, newTri, verts);
}

namespace {

// Grows the island by the triangle and every unused triangle sharing an index with it. The island
// limit is met before the recursion can pass its own depth.
void AddTriangleToIsland_r(const srfTriangles_s *tri, int triangle, bool *used, eyeIsland_t *island) {
	// Marked before the recursion, so that a neighbour cannot add this triangle a second time.
	used[triangle] = true;
	if (island->numTris == MAX_EYEBALL_TRIS) {
		common->Error("MAX_EYEBALL_TRIS");
	}
	island->tris[island->numTris++] = triangle;

	const glIndex_t *corners = tri->indexes + triangle * 3;
	for (int k = 0; k < 3; k++) {
		island->bounds.AddPoint(tri->verts[corners[k]].xyz);
	}

	const int numTris = tri->numIndexes / 3;
	for (int i = 0; i < numTris; i++) {
		if (used[i]) {
			continue;
		}
		const glIndex_t *other = tri->indexes + i * 3;
		bool touches = false;
		for (int a = 0; a < 3 && !touches; a++) {
			for (int b = 0; b < 3; b++) {
				// Triangles connect by index, not by position: two that meet at duplicated
				// vertices with different indexes are not joined here.
				if (other[a] == corners[b]) {
					touches = true;
					break;
				}
			}
		}
		if (touches) {
			AddTriangleToIsland_r(tri, i, used, island);
		}
	}
}

}  // namespace

// Needs a surface of exactly three islands. An island of a single triangle is not drawn and serves
// only as a marker; a larger one is drawn with texture coordinates projected along the line
// between the other two.
void R_EyeballDeform(drawSurf_s *surf) {
	srfTriangles_s materialized;
	const srfTriangles_s *tri = DeformSource(surf, materialized);
	if (tri == nullptr) {
		return;
	}
	const int numTris = tri->numIndexes / 3;
	// Has to come before the island search, because triUsed has just this many entries.
	if (numTris > MAX_EYEBALL_SURFACE_TRIS) {
		common->Printf("R_EyeballDeform: too many triangles in surface\n");
		return;
	}
	if (!IndexesAddressVertices(tri)) {
		return;
	}

	eyeIsland_t islands[MAX_EYEBALL_ISLANDS];
	bool triUsed[MAX_EYEBALL_SURFACE_TRIS] = {};
	int numIslands = 0;
	// Each pass starts an island from the first unused triangle. When none is left, the break
	// leaves numIslands at the number found; an empty surface gives 0.
	for (; numIslands < MAX_EYEBALL_ISLANDS; numIslands++) {
		eyeIsland_t &island = islands[numIslands];
		island.numTris = 0;
		island.bounds.Clear();
		int first = 0;
		while (first < numTris && triUsed[first]) {
			first++;
		}
		if (first == numTris) {
			break;
		}
		AddTriangleToIsland_r(tri, first, triUsed, &island);
	}
	if (numIslands != 3) {
		common->Printf("R_EyeballDeform: %i triangle islands\n", numIslands);
		return;
	}

	srfTriangles_s *newTri = NewDeformSurface();
	newTri->numVerts = tri->numVerts;
	newTri->numIndexes = 0;
	// Sized for all the source's indexes, though marker triangles are left out and numIndexes
	// counts only those written.
	newTri->indexes = FrameIndexes(tri->numIndexes);
	// Vertices keep the source's attributes, so colours and unreferenced vertices hold defined values.
	kaDrawVert *verts = ScratchVerts(tri->numVerts, false);
	if (tri->numVerts > 0) {
		std::memcpy(static_cast<void *>(verts), tri->verts, sizeof(kaDrawVert) * tri->numVerts);
	}

	for (int i = 0; i < 3; i++) {
		const kaBounds &b = islands[i].bounds;
		islands[i].mid = kaVec3((b[0].x + b[1].x) * 0.5f, (b[0].y + b[1].y) * 0.5f, (b[0].z + b[1].z) * 0.5f);
	}

	for (int i = 0; i < 3; i++) {
		const eyeIsland_t &island = islands[i];
		if (island.numTris == 1) {
			continue;
		}
		// The other two islands by distance: the nearer is the iris's origin, the farther the focus.
		int sortOrder[3];
		float dists[3];
		int numSorted = 0;
		for (int j = 0; j < 3; j++) {
			// The island is sorted along with the others; its distance to itself is 0, so it
			// normally lands in slot 0. From island 2, distances of 5, 3 and 0 give the order 2,
			// 1, 0: island 1 becomes the origin and island 0 the focus.
			const float d = (islands[j].mid - island.mid).Length();
			int k = numSorted;
			while (k > 0 && dists[k - 1] > d) {
				dists[k] = dists[k - 1];
				sortOrder[k] = sortOrder[k - 1];
				k--;
			}
			dists[k] = d;
			sortOrder[k] = j;
			numSorted++;
		}
		const eyeIsland_t &originIsland = islands[sortOrder[1]];
		const kaVec3 origin = originIsland.mid;
		const kaVec3 focus = islands[sortOrder[2]].mid;

		kaVec3 dir = focus - origin;
		dir.Normalize();

		const glIndex_t *originTri = tri->indexes + originIsland.tris[0] * 3;
		const kaVec3 &p1 = tri->verts[originTri[0]].xyz;
		const kaVec3 &p2 = tri->verts[originTri[1]].xyz;
		const kaVec3 &p3 = tri->verts[originTri[2]].xyz;
		kaVec3 side1 = p2 - p1;
		side1.Normalize();
		kaVec3 side2 = p3 - p1;
		side2.Normalize();
		kaVec3 texVec[2];
		// The first texture axis starts as the normal of the origin island's first triangle, the
		// second at right angles to that and to dir. So the way the marker triangle is turned sets
		// the rotation of the iris.
		texVec[0] = side1.Cross(side2);
		texVec[1] = texVec[0].Cross(dir);
		for (kaVec3 &t : texVec) {
			// Removes the part of the axis along dir, which relies on dir having unit length.
			// Depth along the gaze then has no effect on the texture coordinates.
			t -= dir * (t * dir);
			t.Normalize();
		}

		for (int j = 0; j < island.numTris; j++) {
			const glIndex_t *corners = tri->indexes + island.tris[j] * 3;
			for (int k = 0; k < 3; k++) {
				const int index = corners[k];
				newTri->indexes[newTri->numIndexes++] = index;
				kaDrawVert &v = verts[index];
				v.xyz = tri->verts[index].xyz;
				const kaVec3 local = v.xyz - origin;
				// The origin maps to the middle of the texture, and one model unit spans one
				// texture repeat: a vertex 0.25 along the first axis gets s = 0.75.
				v.st = kaVec2(0.5f + local * texVec[0], 0.5f + local * texVec[1]);
			}
		}
	}
	R_FinishDeform(surf, newTri, verts);
}

// The entry point for one draw surface. The material check here covers the routines below, several
// of which use surfMaterial directly. The sprite, tube and flare kinds also need tr.viewDef and do
// nothing while it is null.
void R_DeformDrawSurf(drawSurf_s *drawSurf) {
	if (drawSurf == nullptr || drawSurf->surfMaterial == nullptr || r_skipDeforms.GetBool()) {
		return;
	}
	switch (drawSurf->surfMaterial->Deform()) {
	case DFRM_SPRITE:
		R_SpriteDeform(drawSurf, true);
		break;
	case DFRM_RECTSPRITE:
		R_SpriteDeform(drawSurf, false);
		break;
	case DFRM_TUBE:
		R_TubeDeform(drawSurf);
		break;
	case DFRM_FLARE:
		R_FlareDeform(drawSurf);
		break;
	case DFRM_EXPAND:
		R_ExpandDeform(drawSurf);
		break;
	case DFRM_MOVE:
		R_MoveDeform(drawSurf);
		break;
	case DFRM_EYEBALL:
		R_EyeballDeform(drawSurf);
		break;
	case DFRM_TURBULENT:
		R_TurbulentDeform(drawSurf);
		break;
	default:
		// None, the particle kinds (8, 9) and unknown values leave the surface alone.
		break;
	}
}
