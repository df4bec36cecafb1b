/*
	Stencil shadow volumes built on the CPU: front caps (the occluder's triangles facing away from
	the light, clipped to it), rear caps (the same projected onto the far plane) and silhouette
	quads between them, per shadow frustum of the light.
*/

#include "renderer/geometry/RenderGeometryShadow.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/world/FrontEndRecords.h"

// Builds a shadow volume by walking the occluder's triangles once per shadow frustum, with the
// light origin and planes moved into the occluder's space. R_CreateShadowVolume checks the input,
// resets the file-scope tables and calls R_CreateShadowVolumeInFrustum for each frustum the bounds
// reach, which appends geometry and records its ranges in indexRef; those ranges are then copied
// into a new surface. Unless the offline optimiser replaces them, shadow vertices come in pairs:
// the near point in an even slot, its far-plane projection in the next. The tables are shared, so
// builds must not overlap. R_MakeShadowFrustums has to fill the light's frusta first.
int c_caps = 0;
int c_sils = 0;

namespace {

// One frustum's ranges in shadowIndexes, laid end to end: front caps, rear caps, then silhouettes
// up to but not including end.
struct indexRef_t {
	int frontCapStart;
	int rearCapStart;
	int silStart;
	int end;
};

// The work tables. Per-vertex and per-triangle arrays grow with the largest surface seen, so a big
// model never lands on a thread's stack; the volume's own tables grow as it is built, up to the
// ceilings, so a model of any size casts its shadow.
std::vector<shadowCache_s> shadowVertTable;
// Mirrors shadowVertTable.data(). ShadowRoom updates it together with each resize, since a resize
// can move the storage.
shadowCache_s *shadowVerts;
int numShadowVerts;
std::vector<glIndex_t> shadowIndexTable;
glIndex_t *shadowIndexes;
int numShadowIndexes;
// For each occluder vertex, the even slot of its shadow pair in the current frustum, or -1 while
// it has none.
std::vector<int> remap;
// Set when a triangle gave at least part of a front cap in the current frustum. R_AddSilEdges
// compares the flags on the two sides of an edge.
std::vector<unsigned char> faceCastsShadow;
std::vector<uint16_t> pointCull;
std::vector<float> planeSide;
// Borrowed from the caller's cull info for the length of one build; a non-zero entry means the
// triangle faces the light.
const unsigned char *globalFacing;
// Even slots of the two ends of each cap edge that clipping created in the current frustum.
int clipSilEdges[MAX_CLIP_SIL_EDGES][2];
int numClipSilEdges;
indexRef_t indexRef[6];
int indexFrustumNumber;
bool callOptimizer;
// Set when a table would pass its ceiling, and kept until the next build resets it. The whole
// volume is then dropped rather than returned with pieces missing.
bool overflowed;

// Equals 4032, the upper six bits of a pointCull entry. A vertex with all of them set is inside or
// within the epsilon of each plane and needs no clipping.
const int POINT_CULL_INSIDE_ALL = 63 << 6;
const int MAX_CLIPPED_POINTS = 20;

template <typename T>
void Grow(std::vector<T> &v, size_t n) {
	// Only grows, so values from an earlier surface stay in place. Code using these arrays must
	// write an entry before reading it.
	if (v.size() < n) {
		v.resize(n);
	}
}

// Room for count more shadow vertices or indexes (doubling, so a volume's growth stays linear);
// false past the ceiling. Nothing holds a pointer into a table across a call.
template <typename T>
bool ShadowRoom(std::vector<T> &table, T *&base, int used, int64_t count, int ceiling) {
	// Summed in 64 bits so that a large count cannot wrap past the ceiling test.
	const int64_t need = static_cast<int64_t>(used) + count;
	if (count < 0 || need > ceiling) {
		return false;
	}
	if (static_cast<size_t>(need) > table.size()) {
		// With 1000 entries and 1020 needed the table goes to 2000; with 1000 and 5000 needed it
		// goes straight to 5000. The ceiling caps either result.
		size_t size = table.size() * 2 > static_cast<size_t>(need) ? table.size() * 2 : static_cast<size_t>(need);
		size = size < static_cast<size_t>(ceiling) ? size : static_cast<size_t>(ceiling);
		table.resize(size);
		base = table.data();
	}
	return true;
}

bool ShadowVertRoom(int64_t count) {
	return ShadowRoom(shadowVertTable, shadowVerts, numShadowVerts, count, MAX_SHADOW_VERTS);
}

bool ShadowIndexRoom(int64_t count) {
	return ShadowRoom(shadowIndexTable, shadowIndexes, numShadowIndexes, count, MAX_SHADOW_INDEXES);
}

// The vertices named by silEdges must be among these corners, because R_AddSilEdges looks them up
// in the remap filled from them.
const glIndex_t *CornerIndexes(const srfTriangles_s *tri) {
	return tri->silIndexes != nullptr ? tri->silIndexes : tri->indexes;
}

// Lower keys come first; both triangulations of a quad are chosen the same way on both sides.
bool PointsOrdered(const shadowCache_s &a, const shadowCache_s &b) {
	// The key depends on position alone, not on slot numbers, so two quads over the same edge
	// agree even if their vertices are stored separately. For example (1,0,0) gives 1 and (0,1,0)
	// gives 127, so the first is the lower.
	const float i = a.x + a.y * 127.0f + a.z * 1023.0f;
	const float j = b.x + b.y * 127.0f + b.z * 1023.0f;
	return i < j;
}

// Writes this slot only; the odd partner holds nothing useful until ProjectToFarPlane runs.
void SetShadowVert(int slot, const kaVec3 &p) {
	shadowVerts[slot].x = p.x;
	shadowVerts[slot].y = p.y;
	shadowVerts[slot].z = p.z;
	shadowVerts[slot].w = 1.0f;
}

kaVec3 ShadowVertPosition(int slot) {
	return kaVec3(shadowVerts[slot].x, shadowVerts[slot].y, shadowVerts[slot].z);
}

// Makes no room check: callers reserve with ShadowIndexRoom first.
void AppendIndexes(std::initializer_list<int> list) {
	for (int i : list) {
		shadowIndexes[numShadowIndexes++] = i;
	}
}

// Bits 0-5: not safely inside plane i; bits 6-11: not safely outside it.
void R_CalcPointCull(const srfTriangles_s *tri, const kaPlane frustum[6]) {
	const int numVerts = tri->numVerts;
	std::fill(remap.begin(), remap.begin() + numVerts, -1);

	int frontBits = 0;
	for (int i = 0; i < 6; i++) {
		// If the bounds clear a plane by the epsilon, the vertices do too. Its upper bit is set
		// for them in one go and the per-vertex distances are skipped.
		if (tri->bounds.PlaneDistance(frustum[i]) >= LIGHT_CLIP_EPSILON) {
			frontBits |= 1 << (i + 6);
		}
	}
	std::fill(pointCull.begin(), pointCull.begin() + numVerts, static_cast<uint16_t>(frontBits));
	if (frontBits == POINT_CULL_INSIDE_ALL) {
		return;
	}
	for (int i = 0; i < 6; i++) {
		if ((frontBits & (1 << (i + 6))) != 0) {
			continue;
		}
		SIMDProcessor->Dot(planeSide.data(), frustum[i], tri->verts, numVerts);
		for (int j = 0; j < numVerts; j++) {
			const float d = planeSide[j];
			int bits = 0;
			// Within the epsilon both bits are set, so a vertex on the plane counts as inside for
			// clipping and as outside for rejection. Well inside sets only the upper bit, well
			// outside only the lower.
			bits |= d < LIGHT_CLIP_EPSILON ? 1 << i : 0;
			bits |= d > -LIGHT_CLIP_EPSILON ? 1 << (i + 6) : 0;
			pointCull[j] = static_cast<uint16_t>(pointCull[j] | bits);
		}
	}
}

struct clipTri_t {
	kaVec3 verts[MAX_CLIPPED_POINTS];
	bool edgeFlags[MAX_CLIPPED_POINTS]; // the edge from this point to the next was made by a clip
	int numVerts;
};

enum { SIDE_FRONT, SIDE_BACK, SIDE_ON };

} // namespace

// Clips against one plane after another, swapping between two polygon buffers, then appends what
// is left to the shared tables as a front cap fan. False also comes back when the tables are full,
// so the caller has to look at overflowed as well.
bool R_ClipTriangleToLight(const kaVec3 &a, const kaVec3 &b, const kaVec3 &c, int planeBits,
                           const kaPlane frustum[6]) {
	clipTri_t pingPong[2];
	int current = 0;
	pingPong[0].numVerts = 3;
	pingPong[0].verts[0] = a;
	pingPong[0].verts[1] = b;
	pingPong[0].verts[2] = c;
	pingPong[0].edgeFlags[0] = pingPong[0].edgeFlags[1] = pingPong[0].edgeFlags[2] = false;

	for (int i = 0; i < 6; i++) {
		if ((planeBits & (1 << i)) == 0) {
			continue;
		}
		const clipTri_t &in = pingPong[current];
		clipTri_t &out = pingPong[current ^ 1];
		float dists[MAX_CLIPPED_POINTS];
		int sides[MAX_CLIPPED_POINTS];
		bool front = false;
		bool back = false;
		for (int j = 0; j < in.numVerts; j++) {
			dists[j] = frustum[i].Distance(in.verts[j]);
			// Points within the epsilon count as on the plane, which keeps the cut from producing
			// slivers beside an existing vertex.
			sides[j] = dists[j] > LIGHT_CLIP_EPSILON ? SIDE_FRONT : dists[j] < -LIGHT_CLIP_EPSILON ? SIDE_BACK : SIDE_ON;
			front |= sides[j] == SIDE_FRONT;
			back |= sides[j] == SIDE_BACK;
		}
		// Nothing lies clearly inside, so the piece is behind the plane or flat against it and
		// casts nothing here.
		if (!front) {
			return false;
		}
		// Nothing to cut: the buffers are not swapped, and the next plane reads the same polygon.
		if (!back) {
			continue;
		}
		out.numVerts = 0;
		const auto add = [&out](const kaVec3 &p, bool flag) {
			// Cutting a convex polygon by a plane adds at most one point in exact arithmetic, so
			// six planes turn 3 points into at most 9. The test guards the fixed arrays should
			// rounding do worse.
			if (out.numVerts < MAX_CLIPPED_POINTS) {
				out.verts[out.numVerts] = p;
				out.edgeFlags[out.numVerts] = flag;
				out.numVerts++;
			}
		};
		for (int j = 0; j < in.numVerts; j++) {
			const int next = j + 1 == in.numVerts ? 0 : j + 1;
			if (sides[j] == SIDE_FRONT) {
				add(in.verts[j], in.edgeFlags[j]);
			} else if (sides[j] == SIDE_ON) {
				// If the next point is behind, the edge leaving this one will run along the plane,
				// so it is marked as made by the clip.
				add(in.verts[j], sides[next] == SIDE_BACK ? true : in.edgeFlags[j]);
			}
			if ((sides[j] == SIDE_FRONT && sides[next] == SIDE_BACK) ||
			    (sides[j] == SIDE_BACK && sides[next] == SIDE_FRONT)) {
				// With distances 3 and -1, f is 3 / 4, so the new point sits three quarters of the
				// way to the next one. The signs differ here, so the divisor is not zero.
				const float f = dists[j] / (dists[j] - dists[next]);
				const kaVec3 mid = in.verts[j] + (in.verts[next] - in.verts[j]) * f;
				// Leaving the inside, the edge after the cut point follows the plane and is
				// flagged. Coming back in, it is the rest of the original edge and keeps that
				// edge's flag.
				add(mid, sides[j] == SIDE_FRONT ? true : in.edgeFlags[j]);
			}
		}
		current ^= 1;
	}

	const clipTri_t &ct = pingPong[current];
	const int n = ct.numVerts;
	if (n < 3) {
		return false;
	}
	// Reserves both tables before writing to either. A clipped quad, n = 4, takes 8 vertex slots
	// and 6 indexes.
	if (!ShadowVertRoom(n * 2) || !ShadowIndexRoom((n - 2) * 3)) {
		overflowed = true;
		return false;
	}
	const int base = numShadowVerts;
	for (int k = 0; k < n; k++) {
		SetShadowVert(base + k * 2, ct.verts[k]);
	}
	numShadowVerts += n * 2;
	for (int k = 2; k < n; k++) {
		// The fan reverses the input winding, as the unclipped cap does with its i3, i2, i1. For n
		// = 4 the offsets from base are 4, 2, 0 and 6, 4, 0.
		AppendIndexes({base + k * 2, base + (k - 1) * 2, base});
	}
	for (int k = 0; k < n; k++) {
		if (ct.edgeFlags[k] && numClipSilEdges < MAX_CLIP_SIL_EDGES) {
			clipSilEdges[numClipSilEdges][0] = base + k * 2;
			// The edge after the last point wraps round to the first.
			clipSilEdges[numClipSilEdges][1] = base + (k + 1 == n ? 0 : k + 1) * 2;
			numClipSilEdges++;
		}
	}
	return true;
}

namespace {

// Clips the segment between two even slots to the frustum; false when nothing is left.
bool ClipLineToLight(int a, int b, const kaPlane frustum[6]) {
	// Works on copies and writes the slots back only on success.
	kaVec3 p1 = ShadowVertPosition(a);
	kaVec3 p2 = ShadowVertPosition(b);
	for (int i = 0; i < 6; i++) {
		const float d1 = frustum[i].Distance(p1);
		const float d2 = frustum[i].Distance(p2);
		// Past this test and the next, one end is at least the epsilon outside and the other at
		// least the epsilon inside, so the division below is by a non-zero value.
		if (d1 > -LIGHT_CLIP_EPSILON && d2 > -LIGHT_CLIP_EPSILON) {
			continue;
		}
		if (d1 < LIGHT_CLIP_EPSILON && d2 < LIGHT_CLIP_EPSILON) {
			return false;
		}
		// With d1 = -2 and d2 = 6 the factor is 0.25, and p1, the outside end, moves a quarter of
		// the way towards p2.
		const kaVec3 mid = p1 + (p2 - p1) * (d1 / (d1 - d2));
		if (d1 < 0.0f) {
			p1 = mid;
		} else {
			p2 = mid;
		}
	}
	SetShadowVert(a, p1);
	SetShadowVert(b, p2);
	return true;
}

// Closes the volume along the cuts: each cap edge made by a clip gets its own quad down to the far
// plane. These edges belong to no silEdges entry, so R_AddSilEdges cannot supply them.
void AddClipSilEdges() {
	if (!ShadowIndexRoom(static_cast<int64_t>(numClipSilEdges) * 6)) {
		overflowed = true;
		return;
	}
	for (int i = 0; i < numClipSilEdges; i++) {
		const int a = clipSilEdges[i][0];
		const int b = clipSilEdges[i][1];
		// Both branches draw the same quad and differ only in its diagonal, which joins the near
		// point with the higher key to the far point with the lower. An adjoining quad that names
		// the ends in the opposite order splits along the same line.
		if (PointsOrdered(shadowVerts[a], shadowVerts[b])) {
			AppendIndexes({a, b, a + 1, b, b + 1, a + 1});
		} else {
			AppendIndexes({a, b, b + 1, a, b + 1, a + 1});
		}
	}
}

// Adds a quad for each edge with a casting triangle on just one side. It reads faceCastsShadow,
// pointCull and remap, so the cap loop for the same frustum has to run first.
void R_AddSilEdges(const srfTriangles_s *tri, const kaPlane frustum[6]) {
	const int numPlanes = tri->numIndexes / 3;
	for (int i = 0; i < tri->numSilEdges; i++) {
		const silEdge_t &sil = tri->silEdges[i];
		// A plane number equal to numPlanes is allowed: it is the extra faceCastsShadow entry used
		// by edges with a single triangle.
		if (sil.plane1 < 0 || sil.plane1 > numPlanes || sil.plane2 < 0 || sil.plane2 > numPlanes) {
			kaLib::common->Error("Bad sil planes");
		}
		if (sil.vert1 < 0 || sil.vert1 >= tri->numVerts || sil.vert2 < 0 || sil.vert2 >= tri->numVerts) {
			kaLib::common->Error("Bad sil verts");
		}
		if (faceCastsShadow[sil.plane1] == faceCastsShadow[sil.plane2]) {
			continue;
		}
		const int w1 = pointCull[sil.vert1];
		const int w2 = pointCull[sil.vert2];
		if (((w1 | w2) & POINT_CULL_INSIDE_ALL) != POINT_CULL_INSIDE_ALL) {
			continue; // both ends safely outside one plane
		}
		int a;
		int b;
		// At least one end is outside some plane, so the edge gets its own two pairs instead of
		// the shared remap slots. If clipping leaves nothing, numShadowVerts has not moved and the
		// four slots are reused.
		if ((w1 & w2 & POINT_CULL_INSIDE_ALL) != POINT_CULL_INSIDE_ALL) {
			if (!ShadowVertRoom(4)) {
				overflowed = true;
				return;
			}
			a = numShadowVerts;
			b = a + 2;
			SetShadowVert(a, tri->verts[sil.vert1].xyz);
			SetShadowVert(b, tri->verts[sil.vert2].xyz);
			if (!ClipLineToLight(a, b, frustum)) {
				continue;
			}
			numShadowVerts += 4;
		} else {
			// Both ends are inside, and the casting triangle beside the edge went through the cap
			// loop, which gave such corners a slot.
			a = remap[sil.vert1];
			b = remap[sil.vert2];
			if (a < 0 || b < 0) {
				kaLib::common->Error("R_AddSilEdges: bad remap[]");
			}
		}
		if (!ShadowIndexRoom(6)) {
			overflowed = true;
			return;
		}
		const bool ordered = PointsOrdered(shadowVerts[a], shadowVerts[b]);
		// The winding depends on which side casts, so that the quad faces out of the volume either
		// way.
		if (faceCastsShadow[sil.plane2] != 0) {
			if (ordered) {
				AppendIndexes({a, a + 1, b, b, a + 1, b + 1});
			} else {
				AppendIndexes({a, b + 1, b, a, a + 1, b + 1});
			}
		} else {
			if (ordered) {
				AppendIndexes({a, b, a + 1, b, b + 1, a + 1});
			} else {
				AppendIndexes({a, b, b + 1, a, b + 1, a + 1});
			}
		}
	}
}

// Fills the odd slots from firstShadowVert on. It runs after the caps and silhouettes because
// either step may still add pairs.
void ProjectToFarPlane(const kaVec3 &lightOrigin, const kaPlane &farPlane, int firstShadowVert) {
	kaVec4 mat[4];
	R_LightProjectionMatrix(lightOrigin, farPlane, mat);
	for (int i = firstShadowVert; i < numShadowVerts; i += 2) {
		shadowCache_s &in = shadowVerts[i];
		in.w = 1.0f;
		const float w = in.x * mat[3].x + in.y * mat[3].y + in.z * mat[3].z + mat[3].w;
		shadowCache_s &out = shadowVerts[i + 1];
		// A zero w means the ray from the light through the point runs parallel to the plane and
		// does not meet it; the near point is copied to avoid the division.
		if (w == 0.0f) {
			out = in;
			continue;
		}
		out.x = (in.x * mat[0].x + in.y * mat[0].y + in.z * mat[0].z + mat[0].w) / w;
		out.y = (in.x * mat[1].x + in.y * mat[1].y + in.z * mat[1].z + mat[1].w) / w;
		out.z = (in.x * mat[2].x + in.y * mat[2].y + in.z * mat[2].z + mat[2].w) / w;
		out.w = 1.0f;
	}
}

// The map compiler's optimiser replaces this frustum's caps and silhouettes with its own.
void OptimizeFrustum(int firstShadowVert, int firstShadowIndex, int numCapIndexes, const kaPlane &farPlane,
                     const kaVec3 &lightOrigin) {
	renderGeoHooks_s *hooks = RenderGeo_GetHooks();
	if (hooks->shadowOptimizer == nullptr) {
		kaLib::common->Error("R_CreateShadowVolume: SG_OFFLINE requested without a shadow optimizer bound");
	}
	// The vertex table is passed from its start because the cap indexes are absolute. Only near
	// points are set at this stage, since projection has not run.
	optimizedShadow_t opt = RenderGeo_GetHooks()->shadowOptimizer(reinterpret_cast<kaVec4 *>(shadowVerts),
	                                                              shadowIndexes + firstShadowIndex, numCapIndexes,
	                                                              farPlane, lightOrigin);
	// Drops this frustum's input by rewinding both counts; the optimiser's result takes its place.
	numShadowVerts = firstShadowVert;
	numShadowIndexes = firstShadowIndex;

	const auto release = [&opt]() {
		Mem_Free(opt.verts);
		Mem_Free(opt.indexes);
	};
	// The returned indexes are taken as front caps, rear caps, then silhouettes, so the two cap
	// counts must fit in the total. They are added in 64 bits so the sum cannot wrap.
	if (opt.numVerts < 0 || opt.totalIndexes < 0 || opt.numFrontCapIndexes < 0 || opt.numRearCapIndexes < 0 ||
	    static_cast<int64_t>(opt.numFrontCapIndexes) + opt.numRearCapIndexes > opt.totalIndexes ||
	    (opt.numVerts > 0 && opt.verts == nullptr) || (opt.totalIndexes > 0 && opt.indexes == nullptr)) {
		release();
		kaLib::common->Error("R_CreateShadowVolume: optimized shadow counts out of range");
	}
	if (!ShadowVertRoom(opt.numVerts) || !ShadowIndexRoom(opt.totalIndexes)) {
		overflowed = true;
		kaLib::common->Printf("WARNING: overflowed MAX_SHADOW tables, shadow discarded\n");
		release();
		return;
	}
	for (int i = 0; i < opt.totalIndexes; i++) {
		if (opt.indexes[i] < 0 || opt.indexes[i] >= opt.numVerts) {
			// The arrays are freed ahead of the Error call, which this code expects not to return.
			release();
			kaLib::common->Error("optimized shadow index out of range");
		}
	}
	const int base = numShadowVerts;
	for (int i = 0; i < opt.numVerts; i++) {
		SetShadowVert(base + i, opt.verts[i]);
	}
	numShadowVerts += opt.numVerts;
	for (int i = 0; i < opt.totalIndexes; i++) {
		shadowIndexes[numShadowIndexes++] = opt.indexes[i] + base;
	}
	indexRef_t &ref = indexRef[indexFrustumNumber++];
	// With a start of 300, 12 front, 12 rear and 60 indexes in total, the marks are 300, 312, 324
	// and 360.
	ref.frontCapStart = firstShadowIndex;
	ref.rearCapStart = firstShadowIndex + opt.numFrontCapIndexes;
	ref.silStart = ref.rearCapStart + opt.numRearCapIndexes;
	ref.end = numShadowIndexes;
	release();
}

// Runs one frustum in a fixed order: classify vertices, emit front caps, mirror them as rear caps,
// add silhouettes, project. A frustum that yields no cap leaves indexFrustumNumber alone, which is
// how the caller sees that it added nothing.
void R_CreateShadowVolumeInFrustum(const srfTriangles_s *tri, const kaVec3 &lightOrigin, const kaPlane frustum[6],
                                   const kaPlane &farPlane, bool makeClippedPlanes) {
	R_CalcPointCull(tri, frustum);

	const int firstShadowIndex = numShadowIndexes;
	const int firstShadowVert = numShadowVerts;
	numClipSilEdges = 0;

	const glIndex_t *corners = CornerIndexes(tri);
	const int numTris = tri->numIndexes / 3;
	for (int t = 0; t < numTris; t++) {
		const int i1 = corners[t * 3 + 0];
		const int i2 = corners[t * 3 + 1];
		const int i3 = corners[t * 3 + 2];
		faceCastsShadow[t] = 0;
		if (globalFacing[t] != 0) {
			continue;
		}
		const int p1 = pointCull[i1];
		const int p2 = pointCull[i2];
		const int p3 = pointCull[i3];
		// The three corners share a lower bit, so none is clearly inside that plane and the
		// triangle can be rejected without clipping.
		if ((p1 & p2 & p3 & 63) != 0) {
			continue;
		}
		if (!ShadowVertRoom(6)) {
			overflowed = true;
			return;
		}
		for (const int i : {i1, i2, i3}) {
			// Inside corners get a slot even when the triangle itself will be clipped, because a
			// silhouette edge between two of them uses remap. The -1 test lets neighbouring
			// triangles share one pair.
			if ((pointCull[i] & POINT_CULL_INSIDE_ALL) == POINT_CULL_INSIDE_ALL && remap[i] == -1) {
				remap[i] = numShadowVerts;
				SetShadowVert(numShadowVerts, tri->verts[i].xyz);
				numShadowVerts += 2;
			}
		}
		if ((p1 & p2 & p3 & POINT_CULL_INSIDE_ALL) != POINT_CULL_INSIDE_ALL) {
			// Selects the planes that at least one corner is outside. If only plane 2 is crossed,
			// the result is 4 and the clip tests that plane alone.
			const int clipPlanes = (~(p1 & p2 & p3) >> 6) & 63;
			if (R_ClipTriangleToLight(tri->verts[i1].xyz, tri->verts[i2].xyz, tri->verts[i3].xyz, clipPlanes,
			                          frustum)) {
				faceCastsShadow[t] = 1;
			}
			if (overflowed) {
				return;
			}
			continue;
		}
		if (!ShadowIndexRoom(3)) {
			overflowed = true;
			return;
		}
		if (remap[i1] == -1 || remap[i2] == -1 || remap[i3] == -1) {
			kaLib::common->Error("R_CreateShadowVolumeInFrustum: bad remap[]");
		}
		AppendIndexes({remap[i3], remap[i2], remap[i1]});
		faceCastsShadow[t] = 1;
	}

	const int numCapIndexes = numShadowIndexes - firstShadowIndex;
	if (numCapIndexes == 0) {
		return;
	}

	if (callOptimizer) {
		OptimizeFrustum(firstShadowVert, firstShadowIndex, numCapIndexes, farPlane, lightOrigin);
		return;
	}

	// The missing triangle of a dangling edge never casts.
	faceCastsShadow[numTris] = 0;

	if (!ShadowIndexRoom(numCapIndexes)) {
		overflowed = true;
		return;
	}
	for (int i = 0; i < numCapIndexes; i += 3) {
		// This pointer stays valid while indexes are appended because the room was reserved before
		// the loop.
		const glIndex_t *cap = shadowIndexes + firstShadowIndex + i;
		// Adding 1 moves from the near slot to its projection, and the reversed order turns the
		// rear cap to face the other way.
		AppendIndexes({cap[2] + 1, cap[1] + 1, cap[0] + 1});
	}
	c_caps += numCapIndexes * 2;

	const int preSilIndexes = numShadowIndexes;
	if (makeClippedPlanes) {
		AddClipSilEdges();
		if (overflowed) {
			return;
		}
	}
	R_AddSilEdges(tri, frustum);
	if (overflowed) {
		return;
	}
	c_sils += numShadowIndexes - preSilIndexes;

	ProjectToFarPlane(lightOrigin, farPlane, firstShadowVert);

	indexRef_t &ref = indexRef[indexFrustumNumber++];
	ref.frontCapStart = firstShadowIndex;
	ref.rearCapStart = firstShadowIndex + numCapIndexes;
	ref.silStart = preSilIndexes;
	ref.end = numShadowIndexes;
}

// Surfaces read from files name their corners; a corner outside the vertices would index past
// every per-vertex table.
void CheckCornerIndexes(const srfTriangles_s *tri) {
	const glIndex_t *corners = CornerIndexes(tri);
	// Rounds down to whole triangles, as the cap loop does: 10 indexes give 9 to check.
	const int count = tri->numIndexes / 3 * 3;
	for (int i = 0; i < count; i++) {
		if (corners[i] < 0 || corners[i] >= tri->numVerts) {
			kaLib::common->Error("R_CreateShadowVolume: silhouette index %i out of range", corners[i]);
		}
	}
}

} // namespace

void R_LightProjectionMatrix(const kaVec3 &origin, const kaPlane &rearPlane, kaVec4 mat[4]) {
	const float l[4] = {origin.x, origin.y, origin.z, 1.0f};
	// The light's distance from the plane. For a point p, the last row yields w = g minus p's
	// plane distance. With the light at the origin, plane (-1,0,0,100) and p = (10,2,0), g is 100
	// and w is 10, so p lands on (100,20,0).
	const float g = rearPlane[0] * l[0] + rearPlane[1] * l[1] + rearPlane[2] * l[2] + rearPlane[3] * l[3];
	for (int r = 0; r < 4; r++) {
		float *row = &mat[r].x;
		for (int c = 0; c < 4; c++) {
			row[c] = -rearPlane[c] * l[r];
		}
		row[r] += g;
	}
}

srfTriangles_s *R_CreateShadowVolume(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                     const kaRenderLightLocal *light, shadowGen_t optimize, srfCullInfo_t &cullInfo) {
	if (RenderGeo_GetHooks()->shadowsEnabled != nullptr && !RenderGeo_GetHooks()->shadowsEnabled()) {
		return nullptr;
	}
	if (tri->numIndexes < 0) {
		kaLib::common->Error("R_CreateShadowVolume: tri->numIndexes = %i", tri->numIndexes);
	}
	if (tri->numVerts < 0) {
		kaLib::common->Error("R_CreateShadowVolume: tri->numVerts = %i", tri->numVerts);
	}
	if (tri->numSilEdges <= 0 || tri->silEdges == nullptr || tri->numIndexes == 0 || tri->numVerts == 0) {
		return nullptr;
	}
	if (RenderGeo_GetHooks()->countShadowVolume != nullptr) {
		RenderGeo_GetHooks()->countShadowVolume();
	}
	// Only dynamic requests may be answered by the hook. When it returns true its result is final,
	// null included.
	if (optimize == SG_DYNAMIC && RenderGeo_GetHooks()->tryFastShadow != nullptr) {
		srfTriangles_s *fast = nullptr;
		if (RenderGeo_GetHooks()->tryFastShadow(ent, tri, light, &cullInfo, &fast)) {
			return fast;
		}
	}
	if (tri->packedMeshRef != nullptr) {
		return nullptr;
	}
	if (tri->verts == nullptr || CornerIndexes(tri) == nullptr) {
		return nullptr;
	}

	if (tri->numIndexes < 3) {
		return nullptr;
	}
	CheckCornerIndexes(tri);
	R_CalcInteractionFacing(ent, tri, light, cullInfo);
	const int numFaces = tri->numIndexes / 3;
	bool allFront = true;
	for (int i = 0; i < numFaces && allFront; i++) {
		allFront = cullInfo.facing[i] != 0;
	}
	// With no triangle facing away from the light there is no front cap, and so no volume.
	if (allFront) {
		return nullptr;
	}

	numShadowVerts = 0;
	numShadowIndexes = 0;
	overflowed = false;
	indexFrustumNumber = 0;
	callOptimizer = optimize == SG_OFFLINE;
	globalFacing = cullInfo.facing;
	// One entry more than there are triangles, for the missing neighbour of an open edge.
	Grow(faceCastsShadow, static_cast<size_t>(numFaces) + 1);
	Grow(remap, static_cast<size_t>(tri->numVerts));
	Grow(pointCull, static_cast<size_t>(tri->numVerts));
	Grow(planeSide, static_cast<size_t>(tri->numVerts));

	kaVec3 lightOrigin;
	R_GlobalPointToLocal(ent->modelMatrix, light->globalLightOrigin, lightOrigin);

	uint32_t capPlaneBits = 0;
	// Clamped to 6 because indexRef has six entries and each frustum fills at most one.
	const int numFrustums = light->numShadowFrustums < 0 ? 0 : light->numShadowFrustums > 6 ? 6 : light->numShadowFrustums;
	for (int f = 0; f < numFrustums; f++) {
		const lightShadowFrustum_t &frust = light->shadowFrustums[f];
		kaPlane frustum[6];
		bool outside = false;
		for (int j = 0; j < 6; j++) {
			R_GlobalPlaneToLocal(ent->modelMatrix, frust.planes[j], frustum[j]);
			outside = outside || tri->bounds.PlaneDistance(frustum[j]) < -LIGHT_CLIP_EPSILON;
		}
		if (outside) {
			continue;
		}
		const int oldFrustumNumber = indexFrustumNumber;
		R_CreateShadowVolumeInFrustum(tri, lightOrigin, frustum, frustum[5], frust.addClipSilhouettes);
		// No surface has been allocated yet, so giving up here leaks nothing.
		if (overflowed) {
			return nullptr;
		}
		if (indexFrustumNumber != oldFrustumNumber) {
			// The bit number is the frustum's place in light->shadowFrustums: frusta 0 and 3 give
			// 9.
			capPlaneBits |= 1u << f;
		}
	}

	if (numShadowIndexes == 0) {
		return nullptr;
	}
	if (numShadowVerts > MAX_SHADOW_VERTS || numShadowIndexes > MAX_SHADOW_INDEXES) {
		kaLib::common->FatalError("Shadow volume exceeded allocation");
	}

	srfTriangles_s *newTri = R_AllocStaticTriSurf();
	newTri->numVerts = numShadowVerts;
	R_AllocStaticTriSurfShadowVerts(newTri, numShadowVerts);
	SIMDProcessor->Memcpy(newTri->shadowVerts, shadowVerts, numShadowVerts * static_cast<int>(sizeof(shadowCache_s)));

	R_AllocStaticTriSurfIndexes(newTri, numShadowIndexes);
	int at = 0;
	const auto copyRange = [&at, newTri](int from, int to) {
		for (int i = from; i < to; i++) {
			newTri->indexes[at++] = shadowIndexes[i];
		}
	};
	// Regroups the per-frustum ranges by kind, so a shorter index count drops the front caps or
	// both caps. Two frusta with 24 silhouette, 6 rear and 6 front indexes each give marks of 48,
	// 60 and 72.
	for (int i = 0; i < indexFrustumNumber; i++) {
		copyRange(indexRef[i].silStart, indexRef[i].end);
	}
	newTri->numIndexesWithoutCaps = at;
	for (int i = 0; i < indexFrustumNumber; i++) {
		copyRange(indexRef[i].rearCapStart, indexRef[i].silStart);
	}
	newTri->numIndexesWithoutFrontCaps = at;
	for (int i = 0; i < indexFrustumNumber; i++) {
		copyRange(indexRef[i].frontCapStart, indexRef[i].rearCapStart);
	}
	newTri->numIndexes = at;
	newTri->capPlaneBits = capPlaneBits;
	newTri->bounds.Clear();

	if (optimize == SG_OFFLINE && RenderGeo_GetHooks()->shadowOptimizerCleanup != nullptr) {
		RenderGeo_GetHooks()->shadowOptimizerCleanup(newTri);
	}
	return newTri;
}

void R_MakeShadowFrustums(kaRenderLightLocal *light) {
	if (!light->parms.isPointLight) {
		lightShadowFrustum_t &frust = light->shadowFrustums[0];
		frust.numPlanes = 6;
		for (int i = 0; i < 6; i++) {
			// The light's own planes face outwards, while the builder needs them facing in.
			frust.planes[i] = -light->frustumPlanes[i];
		}
		// A single frustum has no neighbour to carry the volume on past its sides, so the cuts
		// need their own quads.
		frust.addClipSilhouettes = true;
		light->numShadowFrustums = 1;
		return;
	}

	// Corner numbers are three bits, one per axis, set for the positive side: 5 is +x, -y, +z.
	// Each row goes round one box face, the first being +x.
	static const int faceCorners[6][4] = {{7, 5, 1, 3}, {4, 6, 2, 0}, {6, 7, 3, 2},
	                                      {5, 4, 0, 1}, {6, 4, 5, 7}, {3, 1, 0, 2}};
	// For each edge of a face, a corner that completes the plane of the box face on its other
	// side. For edge 7-5 of the +x face, corner 4 gives the +z face.
	static const int faceEdgeAdjacent[6][4] = {{4, 4, 2, 2}, {7, 7, 1, 1}, {5, 5, 0, 0},
	                                           {6, 6, 3, 3}, {0, 0, 3, 3}, {5, 5, 6, 6}};

	const renderLight_s &p = light->parms;
	bool centerOutside = false;
	for (int k = 0; k < 3; k++) {
		centerOutside = centerOutside || std::fabs(p.lightCenter[k]) > p.lightRadius[k];
	}

	kaVec3 corners[8];
	for (int i = 0; i < 8; i++) {
		kaVec3 c = p.origin;
		for (int k = 0; k < 3; k++) {
			c += p.axis[k] * ((i & (1 << k)) != 0 ? p.lightRadius[k] : -p.lightRadius[k]);
		}
		corners[i] = c;
	}

	light->numShadowFrustums = 0;
	for (int side = 0; side < 6; side++) {
		const int *fc = faceCorners[side];
		kaPlane back(0.0f, 0.0f, 0.0f, 0.0f);
		back.FromPoints(corners[fc[0]], corners[fc[1]], corners[fc[2]], true);
		// The light origin is beyond this face, so no frustum is built through it. Kept frusta are
		// packed, so their position in the array need not match the side number.
		if (back.Distance(light->globalLightOrigin) < 0.0f) {
			continue;
		}
		lightShadowFrustum_t &frust = light->shadowFrustums[light->numShadowFrustums++];
		frust.numPlanes = 6;
		// Plane 5 is the one the builder projects onto; plane 4 repeats it to fill the six.
		frust.planes[5] = frust.planes[4] = back;
		for (int e = 0; e < 4; e++) {
			frust.planes[e].FromPoints(corners[fc[(e + 1) & 3]], corners[fc[e]], light->globalLightOrigin, true);
		}
		// A stale flag from an earlier derivation would add clip quads where frusta meet.
		frust.addClipSilhouettes = false;
		if (centerOutside) {
			for (int e = 0; e < 4; e++) {
				kaPlane sidePlane(0.0f, 0.0f, 0.0f, 0.0f);
				sidePlane.FromPoints(corners[fc[(e + 1) & 3]], corners[fc[e]], corners[faceEdgeAdjacent[side][e]], true);
				// The light is outside this neighbouring face as well, so the face itself replaces
				// the plane through the light and keeps the frustum within the box.
				if (sidePlane.Distance(light->globalLightOrigin) < 0.0f) {
					frust.planes[e] = sidePlane;
				}
			}
			frust.addClipSilhouettes = true;
		}
	}
}
