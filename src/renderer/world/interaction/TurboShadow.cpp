#include "renderer/world/interaction/TurboShadow.h"

#include <cstdint>
#include <vector>

#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/classic/GpuSkinningSurface.h"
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

bool ARB2ProgramBackEnd() {
	return tr.backEndRenderer == BACKEND_ARB2 && tr.backEndUsesARB2Programs;
}

bool VertexProgramBackEnd() {
	return ARB2ProgramBackEnd() && r_useShadowVertexProgram.GetBool();
}

bool IndexesInRange(const glIndex_t *list, int count, int numVerts) {
	for (int i = 0; i < count; i++) {
		if (list[i] < 0 || list[i] >= numVerts) {
			return false;
		}
	}
	return true;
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
		if (list != nullptr && !IndexesInRange(list, numFaces * 3, tri->numVerts)) {
			return false;
		}
	}
	return true;
}

// The facing of every triangle toward the light, and with projected culling the vertex cull
// bits; returns the bits to cull with, null when nothing is culled (no projected culling, or
// every vertex inside the light).
const unsigned char *ShadowFacingAndCullBits(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                             const kaRenderLightLocal *light, srfCullInfo_t &cullInfo) {
	R_CalcInteractionFacing(ent, tri, light, cullInfo);
	if (!r_useShadowProjectedCull.GetBool()) {
		return nullptr;
	}
	R_CalcInteractionCullBits(ent, tri, light, cullInfo);
	return cullInfo.cullBits != LIGHT_CULL_ALL_FRONT ? cullInfo.cullBits : nullptr;
}

// The shadowing (non-facing) triangles among numFaces with the given corners. With cull bits, a
// triangle wholly outside one light plane is marked facing instead, so it casts nothing.
int MarkShadowingTriangles(unsigned char *facing, const unsigned char *cull, const glIndex_t *corners, int numFaces) {
	int count = 0;
	for (int i = 0; i < numFaces; i++) {
		if (facing[i]) {
			continue;
		}
		if (cull != nullptr) {
			const glIndex_t *c = corners + i * 3;
			if ((cull[c[0]] & cull[c[1]] & cull[c[2]]) != 0) {
				facing[i] = 1;
				continue;
			}
		}
		count++;
	}
	return count;
}

// Returns the number of shadowing triangles of the surface, 0 for no volume.
int ShadowingTriangles(const kaRenderEntityLocal *ent, const srfTriangles_s *tri, const kaRenderLightLocal *light,
                       srfCullInfo_t &cullInfo) {
	if (r_useShadowProjectedCull.GetBool() && tri->indexes == nullptr) {
		R_CalcInteractionFacing(ent, tri, light, cullInfo);
		return 0;
	}
	const unsigned char *cull = ShadowFacingAndCullBits(ent, tri, light, cullInfo);
	return MarkShadowingTriangles(cullInfo.facing, cull, tri->indexes, tri->numIndexes / 3);
}

void FinishVolume(srfTriangles_s *newTri, int numIndexes, int numSilIndexes) {
	newTri->numIndexes = numIndexes;
	newTri->numIndexesWithoutCaps = numSilIndexes;
	newTri->numIndexesWithoutFrontCaps = numIndexes;
	newTri->capPlaneBits = 64;
	newTri->bounds.Clear();
}

// Silhouette quads: the XOR with the facing bit swaps near and far so the quad winds outward
// whichever side faces the light. facingOf(triangle) is 0 or 1.
template <typename Facing, typename Remap>
int EmitSilhouette(const silEdge_t *edges, int numEdges, Facing facingOf, glIndex_t *out, Remap remap) {
	int n = 0;
	for (int i = 0; i < numEdges; i++) {
		const silEdge_t &e = edges[i];
		const int f1 = facingOf(e.plane1);
		const int f2 = facingOf(e.plane2);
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

template <typename Facing>
int SilhouetteEdgeCount(const silEdge_t *edges, int numEdges, Facing facingOf) {
	int n = 0;
	for (int i = 0; i < numEdges; i++) {
		n += facingOf(edges[i].plane1) != facingOf(edges[i].plane2) ? 1 : 0;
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

// The packed buffers a packed volume is drawn from, once every batch agrees with them and with
// the surface: each batch's trace vertexes are a slice of the surface's vertexes, its triangles a
// slice of the surface's triangles, and its shadow pairs a range of the shadow buffer.
struct packedShadowSource_t {
	const moMD5RMesh *mesh;
	const int *traceIndexes;
	const silEdge_t *edges;
	int numVerts; // the largest shadow-vertex end
};

bool PackedShadowSource(const srfTriangles_s *tri, packedShadowSource_t &src) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	const moMD5RVertexBufferDesc *shadowVb = R_MD5R_GetShadowVertexBufferForTri(tri);
	const kaList<silEdge_t> *edgeList = R_MD5R_GetSilhouetteEdgeListForTri(tri);
	const moMD5RIndexBufferDesc *traceIb = R_MD5R_GetSilTraceIndexBufferForTri(tri);
	if (mesh == nullptr || shadowVb == nullptr || edgeList == nullptr || traceIb == nullptr ||
	    mesh->primBatches.Num() == 0) {
		return false;
	}
	if (shadowVb->numVertices <= 0 || shadowVb->positions.Num() != shadowVb->numVertices || traceIb->numIndices <= 0 ||
	    traceIb->indices.Num() != traceIb->numIndices) {
		return false;
	}
	if (tri->numVerts <= 0 || tri->numIndexes <= 0 || tri->indexes == nullptr ||
	    (tri->verts == nullptr && tri->silTraceVerts == nullptr)) {
		return false;
	}

	int64_t vertSum = 0;
	int64_t triSum = 0;
	int64_t shadowEnd = 0;
	for (const moMD5RPrimBatch &batch : mesh->primBatches) {
		const moMD5RGeometrySpec &sil = batch.silTraceGeometry;
		const moMD5RGeometrySpec &sh = batch.shadowGeometry;
		if (!batch.hasShadowGeometry || !batch.hasSilTraceGeometry || sh.firstVertex < 0 || (sh.firstVertex & 1) != 0 ||
		    batch.shadowListExtra0 != 0 || sil.numVertices < 0 || int64_t(sh.numVertices) != 2 * int64_t(sil.numVertices) ||
		    sil.numPrimitives < 0 || sil.firstIndex < 0 ||
		    int64_t(sil.firstIndex) + 3 * int64_t(sil.numPrimitives) > traceIb->numIndices ||
		    int64_t(sh.firstVertex) + sh.numVertices > shadowVb->numVertices || batch.firstSilEdge < 0 ||
		    batch.numSilEdges < 0 || int64_t(batch.firstSilEdge) + batch.numSilEdges > edgeList->Num()) {
			return false;
		}
		vertSum += sil.numVertices;
		triSum += sil.numPrimitives;
		const int64_t end = int64_t(sh.firstVertex) + sh.numVertices;
		shadowEnd = end > shadowEnd ? end : shadowEnd;
	}
	if (vertSum != tri->numVerts || 3 * triSum != tri->numIndexes ||
	    (mesh->numSilTraceVerts > 0 && mesh->numSilTraceVerts != vertSum) ||
	    (mesh->numSilTraceTris > 0 && mesh->numSilTraceTris != triSum)) {
		return false;
	}
	// The facing comes from the surface's own triangles.
	if (!IndexesInRange(tri->indexes, tri->numIndexes, tri->numVerts)) {
		return false;
	}

	const int *traceIndexes = traceIb->indices.Ptr();
	const silEdge_t *edges = edgeList->Ptr();
	for (const moMD5RPrimBatch &batch : mesh->primBatches) {
		const moMD5RGeometrySpec &sil = batch.silTraceGeometry;
		if (!IndexesInRange(traceIndexes + sil.firstIndex, 3 * sil.numPrimitives, sil.numVertices)) {
			return false;
		}
		// Triangle numPrimitives is the "no neighbour" side of an edge.
		const unsigned numVerts = unsigned(sil.numVertices);
		const unsigned numFaces = unsigned(sil.numPrimitives);
		for (int i = 0; i < batch.numSilEdges; i++) {
			const silEdge_t &e = edges[batch.firstSilEdge + i];
			if (unsigned(e.vert1) >= numVerts || unsigned(e.vert2) >= numVerts || unsigned(e.plane1) > numFaces ||
			    unsigned(e.plane2) > numFaces) {
				return false;
			}
		}
	}
	src.mesh = mesh;
	src.traceIndexes = traceIndexes;
	src.edges = edges;
	src.numVerts = int(shadowEnd);
	return true;
}

} // namespace

srfTriangles_s *R_CreatePackedTurboShadowVolume(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                                const kaRenderLightLocal *light, srfCullInfo_t &cullInfo) {
	// The doubled layout lives in the mesh's shadow buffer and only a vertex program projects it.
	packedShadowSource_t src;
	if (tri == nullptr || tri->packedMeshRef == nullptr || !ARB2ProgramBackEnd() || !PackedShadowSource(tri, src)) {
		return nullptr;
	}
	const kaList<moMD5RPrimBatch> &batches = src.mesh->primBatches;
	const int numBatches = batches.Num();

	// Facing and culling batch by batch, the corners read from the trace indexes.
	const unsigned char *cull = ShadowFacingAndCullBits(ent, tri, light, cullInfo);
	unsigned char *facing = cullInfo.facing;
	int64_t numShadowing = 0;
	int vertStart = 0;
	int faceStart = 0;
	for (const moMD5RPrimBatch &batch : batches) {
		const moMD5RGeometrySpec &sil = batch.silTraceGeometry;
		numShadowing += MarkShadowingTriangles(facing + faceStart, cull != nullptr ? cull + vertStart : nullptr,
		                                       src.traceIndexes + sil.firstIndex, sil.numPrimitives);
		vertStart += sil.numVertices;
		faceStart += sil.numPrimitives;
	}
	if (numShadowing == 0) {
		return nullptr;
	}

	// An edge's side equal to the batch's triangle count has no neighbour and counts as facing;
	// the facing entry there is the next batch's first triangle.
	const auto batchFacing = [](const unsigned char *face, int numFaces) {
		return [face, numFaces](int t) { return t == numFaces ? 1 : int(face[t]); };
	};
	// Sized by the quads the edges really give, not by edge counts a file may repeat.
	int64_t numSilQuads = 0;
	faceStart = 0;
	for (const moMD5RPrimBatch &batch : batches) {
		numSilQuads += SilhouetteEdgeCount(src.edges + batch.firstSilEdge, batch.numSilEdges,
		                                   batchFacing(facing + faceStart, batch.silTraceGeometry.numPrimitives));
		faceStart += batch.silTraceGeometry.numPrimitives;
	}
	const int64_t numIndexes = 6 * numSilQuads + 6 * numShadowing;
	if (2 * int64_t(numBatches) + numIndexes > INT32_MAX) {
		return nullptr;
	}

	srfTriangles_s *newTri = R_AllocStaticTriSurf();
	newTri->numVerts = src.numVerts;
	newTri->packedMeshRef = tri->packedMeshRef;
	R_AllocStaticTriSurfIndexes(newTri, int(2 * numBatches + numIndexes));
	if (newTri->indexes == nullptr) {
		R_FreeStaticTriSurf(newTri);
		return nullptr;
	}
	// One pair per batch, (silhouette indexes, silhouette and cap indexes), then each batch's indexes.
	glIndex_t *table = newTri->indexes;
	glIndex_t *out = table + 2 * numBatches;
	int numSil = 0;
	int total = 0;
	faceStart = 0;
	for (int b = 0; b < numBatches; b++) {
		const moMD5RPrimBatch &batch = batches[b];
		const moMD5RGeometrySpec &sil = batch.silTraceGeometry;
		const int base = batch.shadowGeometry.firstVertex;
		const auto shadowPair = [base](int v) { return static_cast<glIndex_t>(base + (v << 1)); };
		const unsigned char *face = facing + faceStart;
		const int batchSil = EmitSilhouette(src.edges + batch.firstSilEdge, batch.numSilEdges,
		                                    batchFacing(face, sil.numPrimitives), out, shadowPair);
		const int batchCaps =
		    EmitCaps(src.traceIndexes + sil.firstIndex, sil.numPrimitives, face, out + batchSil, shadowPair);
		table[2 * b + 0] = batchSil;
		table[2 * b + 1] = batchSil + batchCaps;
		out += batchSil + batchCaps;
		numSil += batchSil;
		total += batchSil + batchCaps;
		faceStart += sil.numPrimitives;
	}
	FinishVolume(newTri, total, numSil);
	return newTri;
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
	const unsigned char *facing = cullInfo.facing;
	const auto facingOf = [facing](int t) { return int(facing[t]); };
	const int numSil = EmitSilhouette(tri->silEdges, tri->numSilEdges, facingOf, newTri->indexes, doubled);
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
	const unsigned char *facing = cullInfo.facing;
	const auto facingOf = [facing](int t) { return int(facing[t]); };
	const int numSil = EmitSilhouette(tri->silEdges, tri->numSilEdges, facingOf, newTri->indexes, remapped);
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
