#include "renderer/world/interaction/TurboShadow.h"

#include <vector>

#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/classic/DeformDomain.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

int r_turboShadowVertsUsed = 0;
int r_turboShadowVertsUnused = 0;

namespace {

// One entry per source vertex; kept between calls so a large model never needs it on a stack.
std::vector<int> remapWork;

bool VertexProgramBackEnd() {
	return tr.backEndRenderer == BACKEND_ARB2 && tr.backEndUsesARB2Programs && r_useShadowVertexProgram.GetBool();
}

// The silhouette data models and cache payloads bring from files, checked before anything indexes
// with it. Triangle number numFaces is the "no neighbour" entry of the facing array.
bool SilhouetteDataInRange(const srfTriangles_s *tri) {
	const int numFaces = tri->numIndexes / 3;
	for (int i = 0; i < tri->numSilEdges; i++) {
		const silEdge_t &e = tri->silEdges[i];
		if (e.vert1 < 0 || e.vert1 >= tri->numVerts || e.vert2 < 0 || e.vert2 >= tri->numVerts || e.plane1 < 0 ||
		    e.plane1 > numFaces || e.plane2 < 0 || e.plane2 > numFaces) {
			return false;
		}
	}
	for (const glIndex_t *list : {tri->indexes, tri->silIndexes}) {
		if (list == nullptr) {
			continue;
		}
		for (int i = 0; i < numFaces * 3; i++) {
			if (list[i] >= static_cast<glIndex_t>(tri->numVerts)) {
				return false;
			}
		}
	}
	return true;
}

// The facing of every triangle, with projected culling marking triangles wholly outside one light
// plane as facing; returns the number of shadowing (non-facing) triangles, 0 for no volume.
int ShadowingTriangles(const kaRenderEntityLocal *ent, const srfTriangles_s *tri, const kaRenderLightLocal *light,
                       srfCullInfo_t &cullInfo) {
	R_CalcInteractionFacing(ent, tri, light, cullInfo);
	const int numFaces = tri->numIndexes / 3;
	int count = 0;
	if (r_useShadowProjectedCull.GetBool()) {
		if (tri->indexes == nullptr) {
			return 0;
		}
		R_CalcInteractionCullBits(ent, tri, light, cullInfo);
		if (cullInfo.cullBits != LIGHT_CULL_ALL_FRONT) {
			const unsigned char *cull = cullInfo.cullBits;
			for (int i = 0; i < numFaces; i++) {
				if (cullInfo.facing[i]) {
					continue;
				}
				const glIndex_t *c = tri->indexes + i * 3;
				if ((cull[c[0]] & cull[c[1]] & cull[c[2]]) != 0) {
					cullInfo.facing[i] = 1;
				} else {
					count++;
				}
			}
			return count;
		}
	}
	for (int i = 0; i < numFaces; i++) {
		count += cullInfo.facing[i] ? 0 : 1;
	}
	return count;
}

void FinishVolume(srfTriangles_s *newTri, int numIndexes, int numSilIndexes) {
	newTri->numIndexes = numIndexes;
	newTri->numIndexesWithoutCaps = numSilIndexes;
	newTri->numIndexesWithoutFrontCaps = numIndexes;
	newTri->capPlaneBits = 64;
	newTri->bounds.Clear();
}

// Silhouette quads: the XOR with the facing bit swaps near and far so the quad winds outward
// whichever side faces the light.
template <typename Remap>
int EmitSilhouette(const srfTriangles_s *tri, const unsigned char *facing, glIndex_t *out, Remap remap) {
	int n = 0;
	for (int i = 0; i < tri->numSilEdges; i++) {
		const silEdge_t &e = tri->silEdges[i];
		const int f1 = facing[e.plane1];
		const int f2 = facing[e.plane2];
		if (f1 == f2) {
			continue;
		}
		const glIndex_t a = remap(e.vert1);
		const glIndex_t b = remap(e.vert2);
		out[n++] = a;
		out[n++] = b ^ f1;
		out[n++] = b ^ f2;
		out[n++] = a ^ f2;
		out[n++] = a ^ f1;
		out[n++] = b ^ 1;
	}
	return n;
}

template <typename Remap>
int EmitCaps(const glIndex_t *corners, int numFaces, const unsigned char *facing, glIndex_t *out, Remap remap) {
	int n = 0;
	for (int i = 0; i < numFaces; i++) {
		if (facing[i]) {
			continue;
		}
		const glIndex_t c0 = remap(corners[i * 3 + 0]);
		const glIndex_t c1 = remap(corners[i * 3 + 1]);
		const glIndex_t c2 = remap(corners[i * 3 + 2]);
		out[n++] = c2;
		out[n++] = c1;
		out[n++] = c0;
		out[n++] = c0 ^ 1;
		out[n++] = c1 ^ 1;
		out[n++] = c2 ^ 1;
	}
	return n;
}

} // namespace

srfTriangles_s *R_CreatePackedTurboShadowVolume(const kaRenderEntityLocal *, const srfTriangles_s *tri,
                                                const kaRenderLightLocal *, srfCullInfo_t &) {
	// Only packed surfaces on the vertex-program back end, and only with their packed mesh.
	if (tri->packedMeshRef == nullptr || !VertexProgramBackEnd() || R_MD5R_GetMeshForTri(tri) == nullptr) {
		return nullptr;
	}
	return nullptr;
}

srfTriangles_s *R_CreateVertexProgramTurboShadowVolume(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                                       const kaRenderLightLocal *light, srfCullInfo_t &cullInfo) {
	if (tri->indexes == nullptr || tri->numVerts <= 0 || !SilhouetteDataInRange(tri)) {
		return nullptr;
	}
	const int numShadowing = ShadowingTriangles(ent, tri, light, cullInfo);
	if (numShadowing == 0) {
		return nullptr;
	}
	srfTriangles_s *newTri = R_AllocStaticTriSurf();
	newTri->numVerts = tri->numVerts * 2;
	R_AllocStaticTriSurfIndexes(newTri, 6 * tri->numSilEdges + 6 * numShadowing);
	const auto doubled = [](int v) { return static_cast<glIndex_t>(v << 1); };
	const int numSil = EmitSilhouette(tri, cullInfo.facing, newTri->indexes, doubled);
	const int numCaps = EmitCaps(tri->indexes, tri->numIndexes / 3, cullInfo.facing, newTri->indexes + numSil, doubled);
	FinishVolume(newTri, numSil + numCaps, numSil);
	R_ResizeStaticTriSurfIndexes(newTri, newTri->numIndexes);
	return newTri;
}

srfTriangles_s *R_CreateTurboShadowVolume(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                          const kaRenderLightLocal *light, srfCullInfo_t &cullInfo) {
	const glIndex_t *corners = tri->silIndexes != nullptr ? tri->silIndexes : tri->indexes;
	if (corners == nullptr || tri->numVerts <= 0 || !SilhouetteDataInRange(tri)) {
		return nullptr;
	}
	const int numShadowing = ShadowingTriangles(ent, tri, light, cullInfo);
	if (numShadowing == 0) {
		return nullptr;
	}
	if (tri->silTraceVerts == nullptr && tri->verts == nullptr) {
		return nullptr;
	}
	const int numFaces = tri->numIndexes / 3;

	srfTriangles_s *newTri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfShadowVerts(newTri, tri->numVerts * 2);
	kaVec3 lightOrigin;
	R_GlobalPointToLocal(ent->modelMatrix, light->globalLightOrigin, lightOrigin);

	if (remapWork.size() < static_cast<size_t>(tri->numVerts)) {
		remapWork.resize(static_cast<size_t>(tri->numVerts));
	}
	int *remap = remapWork.data();
	for (int i = 0; i < tri->numVerts; i++) {
		remap[i] = -1;
	}
	for (int i = 0; i < numFaces; i++) {
		if (!cullInfo.facing[i]) {
			remap[corners[i * 3 + 0]] = 0;
			remap[corners[i * 3 + 1]] = 0;
			remap[corners[i * 3 + 2]] = 0;
		}
	}

	int numShadowVerts = 0;
	if (tri->silTraceVerts != nullptr) {
		shadowCache_s *out = newTri->shadowVerts;
		for (int i = 0; i < tri->numVerts; i++) {
			if (remap[i] != 0) {
				continue;
			}
			const moSilTraceVertT &p = tri->silTraceVerts[i];
			out[numShadowVerts + 0] = {p.x, p.y, p.z, 1.0f};
			out[numShadowVerts + 1] = {p.x - lightOrigin.x, p.y - lightOrigin.y, p.z - lightOrigin.z, 0.0f};
			remap[i] = numShadowVerts;
			numShadowVerts += 2;
		}
	} else {
		numShadowVerts = SIMDProcessor->CreateShadowCache(reinterpret_cast<kaVec4 *>(newTri->shadowVerts), remap,
		                                                  lightOrigin, tri->verts, tri->numVerts);
	}
	// A silhouette edge whose vertexes no shadowing triangle uses means the edges and the
	// silhouette indexes disagree: no volume rather than indexes of vertexes never written.
	for (int i = 0; i < tri->numSilEdges; i++) {
		const silEdge_t &e = tri->silEdges[i];
		if (cullInfo.facing[e.plane1] != cullInfo.facing[e.plane2] && (remap[e.vert1] < 0 || remap[e.vert2] < 0)) {
			R_FreeStaticTriSurf(newTri);
			return nullptr;
		}
	}
	R_ResizeStaticTriSurfShadowVerts(newTri, numShadowVerts);
	newTri->numVerts = numShadowVerts;
	r_turboShadowVertsUsed += numShadowVerts;
	r_turboShadowVertsUnused += tri->numVerts * 2 - numShadowVerts;

	R_AllocStaticTriSurfIndexes(newTri, 6 * tri->numSilEdges + 6 * numShadowing);
	const auto remapped = [remap](int v) { return static_cast<glIndex_t>(remap[v]); };
	const int numSil = EmitSilhouette(tri, cullInfo.facing, newTri->indexes, remapped);
	const int numCaps = EmitCaps(corners, numFaces, cullInfo.facing, newTri->indexes + numSil, remapped);
	FinishVolume(newTri, numSil + numCaps, numSil);
	R_ResizeStaticTriSurfIndexes(newTri, newTri->numIndexes);
	return newTri;
}

srfTriangles_s *R_CreateTurboShadowVolumeForSurface(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                                    const kaRenderLightLocal *light, srfCullInfo_t &cullInfo) {
	const bool skinned = r_gpuSkinning.GetBool() && R_GpuSkinning_IsCandidate(tri);
	gpuSkinningSurface_s skinning;
	if (skinned) {
		R_GpuSkinning_GetSurface(tri, skinning);
	}
	srfTriangles_s *volume = nullptr;
	if (tri->packedMeshRef != nullptr) {
		volume = R_CreatePackedTurboShadowVolume(ent, tri, light, cullInfo);
	}
	if (volume == nullptr && VertexProgramBackEnd()) {
		volume = R_CreateVertexProgramTurboShadowVolume(ent, tri, light, cullInfo);
	}
	if (volume == nullptr) {
		volume = R_CreateTurboShadowVolume(ent, tri, light, cullInfo);
		if (volume == nullptr) {
			return nullptr;
		}
	}
	if (skinned) {
		// Built from the processor's positions, not the GPU-skinned ones.
		R_GpuSkinning_RecordFallback(GPU_SKINNING_FALLBACK_STENCIL_VOLUME);
	}
	return volume;
}
