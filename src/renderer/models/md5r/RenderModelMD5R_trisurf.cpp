// From a triangle surface back to its packed mesh: the buffer lookups, the per-batch light
// triangles the back end draws straight from the packed buffers, and decal windings cut batch by
// batch from the silhouette-trace geometry.

#include "renderer/models/md5r/RenderModelMD5R.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <emmintrin.h>

#include "lib/geometry/Winding.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/ModelWorkArray.h"
#include "renderer/models/RenderModelDecal.h"

namespace {

const float MD5R_DECAL_CLIP_EPSILON = 0.1f;

// What a side of a bounds that took no value answers (kaMath's member; the C macro set aside).
#pragma push_macro("INFINITY")
#undef INFINITY
const float MD5R_BOUNDS_NONE = kaMath::INFINITY;
#pragma pop_macro("INFINITY")

// Batches up to this many vertexes or triangles keep their scratch on the stack; larger ones use
// the module's work arrays, since a batch may hold millions of vertexes.
const int MD5R_TRISURF_STACK_ELEMENTS = 256;

// The per-batch scratch of the decal builder. Front-end thread only; the arrays only grow.
struct md5rTriSurfWork_t {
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

// A vertex range past the int range is refused too: the corner tests' unsigned arithmetic would let
// a negative corner through as inside it.
bool TriSurfGeometryInRange(const moMD5RGeometrySpec &g, const moMD5RIndexBufferDesc &ib) {
	return g.firstVertex >= 0 && g.numVertices >= 0 && g.firstIndex >= 0 && g.numPrimitives >= 0 &&
	       int64_t(g.firstVertex) + g.numVertices <= INT32_MAX &&
	       int64_t(g.firstIndex) + 3 * int64_t(g.numPrimitives) <= int64_t(ib.numIndices);
}

bool TriSurfIndexListComplete(const moMD5RIndexBufferDesc &ib) {
	return ib.numIndices > 0 && ib.indices.Num() == ib.numIndices;
}

bool TriSurfFinite3(float x, float y, float z) {
	return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// One batch of the light-triangle list: its corners, its slices of the facing and cull bytes and
// of the trace vertexes, and its ranges.
struct md5rLightBatch_t {
	const int *silCorners;
	const int *drawCorners;
	const unsigned char *facing; // one per triangle; null when back faces are kept
	const unsigned char *cull;   // one per trace vertex; null when nothing is culled
	const moSilTraceVertT *trace;
	unsigned silVerts;
	unsigned drawFirst;
	unsigned drawVerts;
	int numTris;
};

struct md5rLightBatchResult_t {
	int kept = 0; // corners written, or -1 for a corner outside its batch
	int backFacing = 0;
	int culled = 0;
	kaVec3 mins, maxs; // of the kept trace corners, as SIMDProcessor->MinMax answers them
};

// Whether every corner of the list lies in [first, first + count): four at a time, the unsigned test
// as a signed one on values with the top bit flipped, which SSE2 has.
bool TriSurfCornersInRange(const glIndex_t *corners, int n, unsigned first, unsigned count) {
	const __m128i flip = _mm_set1_epi32(int(0x80000000u));
	const __m128i base = _mm_set1_epi32(int(first));
	const __m128i limit = _mm_set1_epi32(int(count ^ 0x80000000u));
	__m128i inRange = _mm_set1_epi32(-1);
	int i = 0;
	for (; i + 4 <= n; i += 4) {
		const __m128i e = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(corners + i)), base);
		inRange = _mm_and_si128(inRange, _mm_cmplt_epi32(_mm_xor_si128(e, flip), limit));
	}
	bool ok = _mm_movemask_epi8(inRange) == 0xFFFF;
	for (; i < n; i++) {
		ok = ok && unsigned(corners[i]) - first < count;
	}
	return ok;
}

/*
	The kept triangles' draw corners go out and their trace corners into the bounds in the same
	pass. The trace corners are checked before they are read; the draw corners, only copied, are
	checked against the batch afterwards four at a time, so a batch with one out of range fails
	after its walk (its counts are then the whole batch's). The bounds take each corner in turn, a
	value only when it is strictly beyond (so NaNs never register and the first of equal values
	stays, as MinMax does), and a side that took none answers the library's infinity. Everything stays in locals (the output could alias the
	counters otherwise), and the walk is a function of its own so that it has the registers.
*/
template <bool FACING, bool CULL>
[[gnu::noinline]] md5rLightBatchResult_t TriSurfLightBatch(const md5rLightBatch_t &in, glIndex_t *out) {
	const __m128 minStart = _mm_set1_ps(std::numeric_limits<float>::infinity());
	const __m128 maxStart = _mm_set1_ps(-std::numeric_limits<float>::infinity());
	__m128 mn = minStart;
	__m128 mx = maxStart;
	const int *sil = in.silCorners;
	const int *draw = in.drawCorners;
	const unsigned char *facing = in.facing;
	const unsigned char *cull = in.cull;
	const moSilTraceVertT *trace = in.trace;
	const unsigned silVerts = in.silVerts;
	const unsigned drawFirst = in.drawFirst;
	const unsigned drawVerts = in.drawVerts;
	const int numTris = in.numTris;
	// Few moving values, so the walk keeps everything in registers: one corner position for both
	// index lists, the facing byte going along, the output as a pointer.
	const int64_t stop = 3 * int64_t(numTris);
	const unsigned char *face = facing;
	md5rLightBatchResult_t result;
	glIndex_t *o = out;
	int culled = 0;
	int64_t c = 0;
	for (; c != stop; c += 3) {
		if (FACING && *face++ == 0) {
			continue;
		}
		const unsigned s0 = unsigned(sil[c]), s1 = unsigned(sil[c + 1]), s2 = unsigned(sil[c + 2]);
		if ((s0 >= silVerts) | (s1 >= silVerts) | (s2 >= silVerts)) {
			break;
		}
		if (CULL && (cull[s0] & cull[s1] & cull[s2]) != 0) {
			culled++;
			continue;
		}
		// The draw corners are only copied here; the list is checked whole below.
		o[0] = draw[c];
		o[1] = draw[c + 1];
		o[2] = draw[c + 2];
		o += 3;
		const __m128 p0 = _mm_loadu_ps(&trace[s0].x);
		const __m128 p1 = _mm_loadu_ps(&trace[s1].x);
		const __m128 p2 = _mm_loadu_ps(&trace[s2].x);
		mn = _mm_min_ps(p2, _mm_min_ps(p1, _mm_min_ps(p0, mn)));
		mx = _mm_max_ps(p2, _mm_max_ps(p1, _mm_max_ps(p0, mx)));
	}
	const int t = int(c / 3);
	const int kept = int(o - out);
	// Of the triangles before the one that stopped the walk (if one did), those neither culled nor
	// kept faced away.
	result.backFacing = t - culled - kept / 3;
	result.culled = culled;
	result.kept = t < numTris || !TriSurfCornersInRange(out, kept, drawFirst, drawVerts) ? -1 : kept;
	// Lanes still at their start took nothing: the library's infinity, as MinMax answers.
	const __m128 mnUntouched = _mm_cmpeq_ps(mn, minStart);
	const __m128 mxUntouched = _mm_cmpeq_ps(mx, maxStart);
	mn = _mm_or_ps(_mm_and_ps(mnUntouched, _mm_set1_ps(MD5R_BOUNDS_NONE)), _mm_andnot_ps(mnUntouched, mn));
	mx = _mm_or_ps(_mm_and_ps(mxUntouched, _mm_set1_ps(-MD5R_BOUNDS_NONE)), _mm_andnot_ps(mxUntouched, mx));
	alignas(16) float lanes[8];
	_mm_store_ps(lanes, mn);
	_mm_store_ps(lanes + 4, mx);
	result.mins.Set(lanes[0], lanes[1], lanes[2]);
	result.maxs.Set(lanes[4], lanes[5], lanes[6]);
	return result;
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

	const int *silIndexes = silIb->indices.Ptr();
	const int *drawIndexes = drawIb->indices.Ptr();
	const int numFaces = tri->numIndexes / 3;
	const bool withFacing = !includeBackFaces;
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
		    (withFacing && int64_t(facingStart) + sil.numPrimitives > numFaces)) {
			return fail();
		}
		md5rLightBatch_t in;
		in.silCorners = silIndexes + sil.firstIndex;
		in.drawCorners = drawIndexes + draw.firstIndex;
		in.facing = withFacing ? facing + facingStart : nullptr;
		in.cull = cullBits != nullptr ? cullBits + traceStart : nullptr;
		in.trace = tri->silTraceVerts + traceStart;
		in.silVerts = unsigned(sil.numVertices);
		in.drawFirst = unsigned(draw.firstVertex);
		in.drawVerts = unsigned(draw.numVertices);
		in.numTris = sil.numPrimitives;
		md5rLightBatchResult_t result;
		glIndex_t *batchOut = out + numBatches + numKept;
		if (withFacing) {
			result = in.cull != nullptr ? TriSurfLightBatch<true, true>(in, batchOut)
			                            : TriSurfLightBatch<true, false>(in, batchOut);
		} else {
			result = in.cull != nullptr ? TriSurfLightBatch<false, true>(in, batchOut)
			                            : TriSurfLightBatch<false, false>(in, batchOut);
		}
		backFacingCount += result.backFacing;
		culledCount += result.culled;
		if (result.kept < 0) {
			return fail();
		}
		out[b] = result.kept;
		if (result.kept > 0) {
			newTri->bounds.AddPoint(result.mins);
			newTri->bounds.AddPoint(result.maxs);
		}
		numKept += result.kept;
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
