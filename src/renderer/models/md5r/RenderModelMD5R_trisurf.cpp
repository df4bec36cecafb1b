// From a triangle surface back to its packed mesh: the buffer lookups, the per-batch light
// triangles the back end draws straight from the packed buffers, and decal windings cut batch by
// batch from the silhouette-trace geometry.

#include "renderer/models/md5r/RenderModelMD5R.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/geometry/Winding.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/ModelWorkArray.h"
#include "renderer/models/RenderModelDecal.h"

namespace {

const float MD5R_DECAL_CLIP_EPSILON = 0.1f;

// Batches up to this many vertexes or triangles keep their scratch on the stack; larger ones use
// the module's work arrays, since a batch may hold millions of vertexes.
const int MD5R_TRISURF_STACK_ELEMENTS = 256;

// The per-batch scratch of the light and decal builders. Front-end thread only; the arrays only grow.
struct md5rTriSurfWork_t {
	std::vector<int> keptCorners;
	std::vector<moSilTraceVertT> positions;
	std::vector<unsigned char> cullBits;
};

md5rTriSurfWork_t &TriSurfWork() {
	static md5rTriSurfWork_t work;
	return work;
}

// n elements: the stack buffer when it is large enough, else the work array.
template <typename T, int N> struct md5rScratch_t {
	alignas(16) T local[N];
	T *Get(std::vector<T> &work, int n) { return n <= N ? local : R_ModelWorkArray(work, n); }
};

const moMD5RVertexBufferDesc *TriSurfVertexBuffer(const moMD5RMesh *mesh, int index) {
	if (mesh == nullptr) {
		return nullptr;
	}
	const kaList<moMD5RVertexBufferDesc> &list = mesh->model->GetVertexBuffers();
	return index >= 0 && index < list.Num() ? &list[index] : nullptr;
}

const moMD5RIndexBufferDesc *TriSurfIndexBuffer(const moMD5RMesh *mesh, int index) {
	if (mesh == nullptr) {
		return nullptr;
	}
	const kaList<moMD5RIndexBufferDesc> &list = mesh->model->GetIndexBuffers();
	return index >= 0 && index < list.Num() ? &list[index] : nullptr;
}

bool TriSurfGeometryInRange(const moMD5RGeometrySpec &g, const moMD5RIndexBufferDesc &ib) {
	return g.firstVertex >= 0 && g.numVertices >= 0 && g.firstIndex >= 0 && g.numPrimitives >= 0 &&
	       int64_t(g.firstIndex) + 3 * int64_t(g.numPrimitives) <= int64_t(ib.numIndices);
}

bool TriSurfIndexListComplete(const moMD5RIndexBufferDesc &ib) {
	return ib.numIndices > 0 && ib.indices.Num() == ib.numIndices;
}

bool TriSurfFinite3(float x, float y, float z) {
	return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

} // namespace

const moMD5RMesh *R_MD5R_GetMeshForTri(const srfTriangles_s *tri) {
	if (tri == nullptr || tri->packedMeshRef == nullptr) {
		return nullptr;
	}
	const moMD5RMesh *mesh = static_cast<const moMD5RMesh *>(tri->packedMeshRef);
	return mesh->model != nullptr ? mesh : nullptr;
}

const moMD5RVertexBufferDesc *R_MD5R_GetDrawVertexBufferForTri(const srfTriangles_s *tri) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	return mesh != nullptr ? TriSurfVertexBuffer(mesh, mesh->drawVertexBuffer) : nullptr;
}

const moMD5RVertexBufferDesc *R_MD5R_GetShadowVertexBufferForTri(const srfTriangles_s *tri) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	return mesh != nullptr ? TriSurfVertexBuffer(mesh, mesh->shadowVertexBuffer) : nullptr;
}

const moMD5RIndexBufferDesc *R_MD5R_GetSilTraceIndexBufferForTri(const srfTriangles_s *tri) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	return mesh != nullptr ? TriSurfIndexBuffer(mesh, mesh->silTraceIndexBuffer) : nullptr;
}

const moMD5RIndexBufferDesc *R_MD5R_GetDrawIndexBufferForTri(const srfTriangles_s *tri) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	return mesh != nullptr ? TriSurfIndexBuffer(mesh, mesh->drawIndexBuffer) : nullptr;
}

const moMD5RIndexBufferDesc *R_MD5R_GetShadowIndexBufferForTri(const srfTriangles_s *tri) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	return mesh != nullptr ? TriSurfIndexBuffer(mesh, mesh->shadowIndexBuffer) : nullptr;
}

const kaList<silEdge_t> *R_MD5R_GetSilhouetteEdgeListForTri(const srfTriangles_s *tri) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	return mesh != nullptr ? &mesh->model->GetSilhouetteEdges() : nullptr;
}

bool R_MD5R_SurfaceFitsItsMesh(const srfTriangles_s *tri, const moSilTraceVertT **silTraceVerts) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	// The caller's arrays hold the surface's counts; the copy writes the mesh's.
	if (mesh == nullptr || mesh->numDrawVerts != tri->numVerts || mesh->numDrawIndices != tri->numIndexes) {
		return false;
	}
	// A posed surface's trace array has one entry per draw vertex: the copy walks it by trace counts.
	*silTraceVerts = mesh->numSilTraceVerts <= tri->numVerts ? tri->silTraceVerts : nullptr;
	return true;
}

bool R_MD5R_CopySurfaceTriangles(const srfTriangles_s *tri, kaDrawVert *verts, int *indexes) {
	const moSilTraceVertT *silTraceVerts = nullptr;
	if (!R_MD5R_SurfaceFitsItsMesh(tri, &silTraceVerts)) {
		return false;
	}
	return R_MD5R_CopyPrimBatchTriangles(verts, indexes, tri->packedMeshRef, silTraceVerts);
}

bool R_MD5R_CreateLightTris(const srfTriangles_s *tri, srfTriangles_s *newTri, int &backFacingCount,
                            int &culledCount, const unsigned char *facing, const unsigned char *cullBits,
                            bool includeBackFaces) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	if (mesh == nullptr || newTri == nullptr || tri->silTraceVerts == nullptr || mesh->primBatches.Num() == 0) {
		return false;
	}
	if (!includeBackFaces && facing == nullptr) {
		return false;
	}
	const moMD5RIndexBufferDesc *silIb = TriSurfIndexBuffer(mesh, mesh->silTraceIndexBuffer);
	const moMD5RIndexBufferDesc *drawIb = TriSurfIndexBuffer(mesh, mesh->drawIndexBuffer);
	if (silIb == nullptr || drawIb == nullptr || !TriSurfIndexListComplete(*silIb) || !TriSurfIndexListComplete(*drawIb)) {
		return false;
	}
	const int numBatches = mesh->primBatches.Num();
	// The list's size comes from the batches themselves, not from the mesh's stored totals, and may
	// not pass what the index buffers hold.
	int64_t drawSum = 0;
	int64_t silSum = 0;
	for (int b = 0; b < numBatches; b++) {
		const moMD5RPrimBatch &batch = mesh->primBatches[b];
		if (!batch.hasSilTraceGeometry || !batch.hasDrawGeometry ||
		    !TriSurfGeometryInRange(batch.silTraceGeometry, *silIb) || !TriSurfGeometryInRange(batch.drawGeometry, *drawIb)) {
			return false;
		}
		drawSum += 3 * int64_t(batch.drawGeometry.numPrimitives);
		silSum += 3 * int64_t(batch.silTraceGeometry.numPrimitives);
	}
	if (drawSum > drawIb->numIndices || silSum > silIb->numIndices) {
		return false;
	}

	const int capacity = numBatches + int(drawSum > silSum ? drawSum : silSum);
	R_AllocStaticTriSurfIndexes(newTri, capacity);
	newTri->bounds.Clear();
	glIndex_t *out = newTri->indexes;
	if (out == nullptr) {
		newTri->numIndexes = 0;
		return false;
	}

	const auto fail = [newTri]() {
		R_ResizeStaticTriSurfIndexes(newTri, 0);
		newTri->numIndexes = 0;
		return false;
	};

	md5rTriSurfWork_t &work = TriSurfWork();
	md5rScratch_t<int, 3 * MD5R_TRISURF_STACK_ELEMENTS> keptScratch;
	const int *silIndexes = silIb->indices.Ptr();
	const int *drawIndexes = drawIb->indices.Ptr();
	const int numFaces = tri->numIndexes / 3;
	int64_t traceStart = 0;
	int facingStart = 0;
	int numKept = 0;
	for (int b = 0; b < numBatches; b++) {
		const moMD5RPrimBatch &batch = mesh->primBatches[b];
		const moMD5RGeometrySpec &sil = batch.silTraceGeometry;
		const moMD5RGeometrySpec &draw = batch.drawGeometry;
		if (sil.numPrimitives != draw.numPrimitives) {
			return fail();
		}
		// The trace array (and the cull bytes beside it) hold the surface's numVerts entries and the
		// facing bytes one per surface triangle: a slice past either is refused, never read.
		if (traceStart + sil.numVertices > tri->numVerts ||
		    (facing != nullptr && !includeBackFaces && int64_t(facingStart) + sil.numPrimitives > numFaces)) {
			return fail();
		}
		const moSilTraceVertT *traceVerts = tri->silTraceVerts + traceStart;
		const unsigned char *cull = cullBits != nullptr ? cullBits + traceStart : nullptr;
		const unsigned char *face = facing != nullptr ? facing + facingStart : nullptr;
		int *kept = keptScratch.Get(work.keptCorners, 3 * sil.numPrimitives);
		glIndex_t *batchOut = out + numBatches + numKept;
		// Local counts and unsigned range tests: the output arrays could alias the counters otherwise.
		const unsigned silVerts = unsigned(sil.numVertices);
		const unsigned drawVerts = unsigned(draw.numVertices);
		const unsigned drawFirst = unsigned(draw.firstVertex);
		int batchKept = 0;
		int batchBack = 0;
		int batchCulled = 0;
		bool bad = false;
		for (int t = 0; t < sil.numPrimitives; t++) {
			if (!includeBackFaces && face[t] == 0) {
				batchBack++;
				continue;
			}
			const int *sc = silIndexes + sil.firstIndex + 3 * t;
			const int s0 = sc[0], s1 = sc[1], s2 = sc[2];
			if (unsigned(s0) >= silVerts || unsigned(s1) >= silVerts || unsigned(s2) >= silVerts) {
				bad = true;
				break;
			}
			if (cull != nullptr && (cull[s0] & cull[s1] & cull[s2]) != 0) {
				batchCulled++;
				continue;
			}
			const int *dc = drawIndexes + draw.firstIndex + 3 * t;
			const int d0 = dc[0], d1 = dc[1], d2 = dc[2];
			if (unsigned(d0) - drawFirst >= drawVerts || unsigned(d1) - drawFirst >= drawVerts ||
			    unsigned(d2) - drawFirst >= drawVerts) {
				bad = true;
				break;
			}
			batchOut[batchKept + 0] = d0;
			batchOut[batchKept + 1] = d1;
			batchOut[batchKept + 2] = d2;
			kept[batchKept + 0] = s0;
			kept[batchKept + 1] = s1;
			kept[batchKept + 2] = s2;
			batchKept += 3;
		}
		backFacingCount += batchBack;
		culledCount += batchCulled;
		if (bad) {
			return fail();
		}
		out[b] = batchKept;
		if (batchKept > 0) {
			kaVec3 mins, maxs;
			SIMDProcessor->MinMax(mins, maxs, traceVerts, kept, batchKept);
			newTri->bounds.AddPoint(mins);
			newTri->bounds.AddPoint(maxs);
		}
		numKept += batchKept;
		traceStart += sil.numVertices;
		facingStart += sil.numPrimitives;
	}

	R_ResizeStaticTriSurfIndexes(newTri, numKept > 0 ? numBatches + numKept : 0);
	newTri->numIndexes = numKept;
	return true;
}

namespace {

// Rows 0..2 of a palette entry (a 4x4 row-major matrix) applied to (x, y, z, w).
void TriSurfApplyPaletteEntry(const float *m, const kaVec4 &p, float out[3]) {
	for (int r = 0; r < 3; r++) {
		out[r] = m[r * 4 + 0] * p.x + m[r * 4 + 1] * p.y + m[r * 4 + 2] * p.z + m[r * 4 + 3] * p.w;
	}
}

// A vertex posed by the surface's palette, batch palette base p; false on a slot or entry out of range.
bool TriSurfSkinDecalVertex(const srfTriangles_s &tri, const moMD5RVertexBufferDesc &vb, int v, const moMD5RPrimBatch &batch,
                     int paletteBase, moSilTraceVertT &out) {
	const int slots = batch.numTransforms > 1 ? batch.numTransforms : 1;
	const bool hasIndices = vb.blendIndices.Num() == vb.numVertices;
	const kaVec4 &p = vb.positions[v];
	const auto entry = [&](int k) -> const float * {
		int slot = 0;
		if (hasIndices) {
			slot = int((vb.blendIndices[v] >> (8 * k)) & 0xFFu);
			if (slot >= slots) {
				return nullptr;
			}
		}
		const int e = paletteBase + slot;
		return e >= 0 && e < tri.numSkinToModelTransforms ? tri.skinToModelTransforms + 16 * e : nullptr;
	};
	float h[4];
	R_MD5R_InfluenceWeights(vb, v, h);
	float sum[3] = {0.0f, 0.0f, 0.0f};
	float total = 0.0f;
	for (int k = 0; k < 4; k++) {
		if (h[k] == 0.0f) {
			continue;
		}
		const float *m = entry(k);
		if (m == nullptr) {
			return false;
		}
		float r[3];
		TriSurfApplyPaletteEntry(m, p, r);
		sum[0] += h[k] * r[0];
		sum[1] += h[k] * r[1];
		sum[2] += h[k] * r[2];
		total += std::fabs(h[k]);
	}
	if (total <= 0.0f) {
		const float *m = entry(0);
		if (m == nullptr) {
			return false;
		}
		TriSurfApplyPaletteEntry(m, p, sum);
	}
	out = {sum[0], sum[1], sum[2], 1.0f};
	return true;
}

// The winding point of one corner: its position, and texture coordinates from its projection onto
// the decal's back plane (or itself for a parallel projection); false when it does not project.
bool TriSurfDecalCornerPoint(const moSilTraceVertT &c, const decalProjectionInfo_s &info, kaVec5 &out) {
	if (!TriSurfFinite3(c.x, c.y, c.z)) {
		return false;
	}
	const kaVec3 p(c.x, c.y, c.z);
	kaVec3 projected = p;
	if (!info.parallel) {
		const kaPlane &back = info.boundingPlanes[5];
		const kaVec3 ray = p - info.origin;
		const float d = ray * back.Normal();
		if (d == 0.0f) {
			return false;
		}
		const float k = back.Distance(p) / d;
		projected = p - ray * k;
		if (!std::isfinite(k) || !TriSurfFinite3(projected.x, projected.y, projected.z)) {
			return false;
		}
	}
	const float s = info.textureAxes[0].Distance(projected);
	const float t = info.textureAxes[1].Distance(projected);
	if (!std::isfinite(s) || !std::isfinite(t)) {
		return false;
	}
	out = kaVec5(p.x, p.y, p.z, s, t);
	return true;
}

} // namespace

bool R_MD5R_CreateDecalTriangles(kaRenderModelDecal *decal, const srfTriangles_s *tri,
                                 const decalProjectionInfo_s &info) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	if (decal == nullptr || mesh == nullptr || mesh->primBatches.Num() == 0) {
		return false;
	}
	const moMD5RIndexBufferDesc *ib = TriSurfIndexBuffer(mesh, mesh->silTraceIndexBuffer);
	const moMD5RVertexBufferDesc *vb = TriSurfVertexBuffer(mesh, mesh->silTraceVertexBuffer);
	if (ib == nullptr || vb == nullptr || vb->positions.Num() != vb->numVertices) {
		return false;
	}
	const bool skinned = tri->skinToModelTransforms != nullptr && tri->numSkinToModelTransforms >= 1;
	const bool useFacePlanes = tri->facePlanesDerived && tri->facePlanes != nullptr;
	const int numFaces = tri->numIndexes / 3;
	const kaVec3 facingNormal = info.boundingPlanes[4].Normal();

	md5rTriSurfWork_t &work = TriSurfWork();
	md5rScratch_t<moSilTraceVertT, MD5R_TRISURF_STACK_ELEMENTS> positionScratch;
	md5rScratch_t<unsigned char, MD5R_TRISURF_STACK_ELEMENTS> cullScratch;
	int64_t faceBase = 0;
	int64_t paletteBase = 0;
	for (int b = 0; b < mesh->primBatches.Num(); b++) {
		const moMD5RPrimBatch &batch = mesh->primBatches[b];
		const moMD5RGeometrySpec &g = batch.silTraceGeometry;
		const int m = g.numVertices;
		const int n = g.numPrimitives;
		if (!batch.hasSilTraceGeometry || m < 1 || n < 1 || !TriSurfGeometryInRange(g, *ib) ||
		    ib->indices.Num() < ib->numIndices || (useFacePlanes && faceBase + n > numFaces)) {
			return false;
		}
		if (int64_t(g.firstVertex) + m > vb->numVertices) {
			return false;
		}
		const int slots = batch.numTransforms > 1 ? batch.numTransforms : 1;
		if (skinned && paletteBase + slots > tri->numSkinToModelTransforms) {
			return false;
		}

		moSilTraceVertT *positions = positionScratch.Get(work.positions, m);
		for (int i = 0; i < m; i++) {
			const int v = g.firstVertex + i;
			if (!skinned) {
				const kaVec4 &p = vb->positions[v];
				positions[i] = {p.x, p.y, p.z, p.w};
			} else if (!TriSurfSkinDecalVertex(*tri, *vb, v, batch, int(paletteBase), positions[i])) {
				return false;
			}
		}
		unsigned char *cull = cullScratch.Get(work.cullBits, m);
		SIMDProcessor->DecalPointCull(cull, info.boundingPlanes, positions, m);

		const int *corners = ib->indices.Ptr() + g.firstIndex;
		for (int t = 0; t < n; t++) {
			const int c[3] = {corners[3 * t + 0], corners[3 * t + 1], corners[3 * t + 2]};
			if (c[0] < 0 || c[0] >= m || c[1] < 0 || c[1] >= m || c[2] < 0 || c[2] >= m) {
				return false;
			}
			if ((cull[c[0]] & cull[c[1]] & cull[c[2]]) != 0) {
				continue;
			}
			if (useFacePlanes && tri->facePlanes[faceBase + t].Normal() * facingNormal < info.minFacing) {
				continue;
			}
			kaFixedWinding winding;
			winding.SetNumPoints(3);
			bool usable = true;
			for (int j = 0; j < 3 && usable; j++) {
				usable = TriSurfDecalCornerPoint(positions[c[j]], info, winding[j]);
			}
			if (!usable) {
				continue;
			}
			const int touched = cull[c[0]] | cull[c[1]] | cull[c[2]];
			bool left = true;
			for (int i = 0; i < 6 && left; i++) {
				if ((touched & (1 << i)) != 0) {
					left = winding.ClipInPlace(-info.boundingPlanes[i], MD5R_DECAL_CLIP_EPSILON, false);
				}
			}
			if (left && winding.GetNumPoints() > 0) {
				decal->AddDepthFadedWinding(winding, info.material, info.fadePlanes, info.fadeDepth, info.startTime);
			}
		}
		faceBase += n;
		paletteBase += slots;
	}
	return true;
}
