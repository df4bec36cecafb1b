// The render world's triangle test on a 10,000-triangle surface beside a plain Moller-Trumbore loop
// over the same triangles with the same front-face rule, both answering the closest crossing.

#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/trace/LocalTrace.h"

namespace {

// A bumpy grid and 256 segments through it are built once and shared by both benchmarks through
// Scene(). Before timing, each benchmark compares the engine's trace with the plain loop on the
// first 64 segments and goes on only if they match and enough of them hit. The timed loops then
// take the 256 segments in the same order, one per iteration. Results are fractions of the way
// from start to end, with 1.0 read as no hit.
constexpr int QUADS_X = 100;
constexpr int QUADS_Y = 50; // 2 x 100 x 50 = 10,000 triangles
constexpr float CELL = 8.0f;

struct traceScene_s {
	srfTriangles_s *tri = nullptr;
	std::vector<kaVec3> starts, ends;

	traceScene_s() {
		if (SIMDProcessor == nullptr) {
			kaSIMD::Init();
			kaSIMD::InitProcessor("bench", false);
		}
		if (!R_TriSurfDataInitialized()) {
			R_InitTriSurfData();
		}
		std::mt19937 rng(10000);
		std::uniform_real_distribution<float> bump(-2.0f, 2.0f);
		const int vx = QUADS_X + 1, vy = QUADS_Y + 1;
		tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, vx * vy);
		tri->numVerts = vx * vy;
		tri->bounds.Clear();
		for (int j = 0; j < vy; j++) {
			for (int i = 0; i < vx; i++) {
				kaDrawVert &v = tri->verts[j * vx + i];
				v.Clear();
				v.xyz = kaVec3(i * CELL, j * CELL, bump(rng));
				tri->bounds.AddPoint(v.xyz);
			}
		}
		R_AllocStaticTriSurfIndexes(tri, QUADS_X * QUADS_Y * 6);
		tri->numIndexes = QUADS_X * QUADS_Y * 6;
		int n = 0;
		for (int j = 0; j < QUADS_Y; j++) {
			for (int i = 0; i < QUADS_X; i++) {
				const int a = j * vx + i, b = a + 1, c = a + vx, d = c + 1;
				// Facing +z: (v0 - v1) x (v2 - v1) points up.
				for (int index : {a, c, b, b, c, d}) {
					tri->indexes[n++] = index;
				}
			}
		}
		R_DeriveFacePlanes(tri);
		std::uniform_real_distribution<float> x(0.0f, QUADS_X * CELL), y(0.0f, QUADS_Y * CELL), slant(-30.0f, 30.0f);
		for (int i = 0; i < 256; i++) {
			const kaVec3 target(x(rng), y(rng), 0.0f);
			// The two ends draw separate slants, so the segment crosses z = 0 at the target plus
			// half their difference: slants of 30 and -30 move it 30 units. Targets near the rim
			// can therefore miss the sheet.
			starts.push_back(target + kaVec3(slant(rng), slant(rng), 50.0f));
			ends.push_back(target - kaVec3(slant(rng), slant(rng), 50.0f));
		}
	}
};

traceScene_s &Scene() {
	static traceScene_s scene;
	return scene;
}

// The closest front-face crossing by Moller-Trumbore, every triangle tried.
float PlainMollerTrumbore(const srfTriangles_s *tri, const kaVec3 &start, const kaVec3 &end) {
	const kaVec3 dir = end - start;
	float best = 1.0f;
	for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
		const kaVec3 &v0 = tri->verts[tri->indexes[i]].xyz;
		const kaVec3 &v1 = tri->verts[tri->indexes[i + 1]].xyz;
		const kaVec3 &v2 = tri->verts[tri->indexes[i + 2]].xyz;
		const kaVec3 e1 = v1 - v0, e2 = v2 - v0;
		// Between vectors * is the dot product, so a segment running along the normal is dropped.
		// The first triangle's normal has z = 64, and a segment falling 100 units adds -6400 to
		// the product.
		const kaVec3 normal = (v0 - v1).Cross(v2 - v1);
		if (dir * normal >= 0.0f) {
			continue; // back face or in the plane
		}
		const kaVec3 p = dir.Cross(e2);
		const float det = e1 * p;
		// Rounding can still leave zero here after the normal test, and the division below must
		// not see it.
		if (det == 0.0f) {
			continue;
		}
		const float inv = 1.0f / det;
		const kaVec3 s = start - v0;
		const float u = (s * p) * inv;
		if (u < 0.0f || u > 1.0f) {
			continue;
		}
		const kaVec3 q = s.Cross(e1);
		const float v = (dir * q) * inv;
		if (v < 0.0f || u + v > 1.0f) {
			continue;
		}
		const float t = (e2 * q) * inv;
		// dir is not normalised, so t is a fraction of the segment, as in R_LocalTrace's result.
		// With best starting at 1, crossings at or past the end are dropped.
		if (t >= 0.0f && t < best) {
			best = t;
		}
	}
	return best;
}

// Ours and the plain ray-triangle loop agree on the first 64 segments, most of which reach the surface.
bool TracesAgree(traceScene_s &scene) {
	int hits = 0;
	for (size_t k = 0; k < 64; k++) {
		const float ours = R_LocalTrace(scene.starts[k], scene.ends[k], 0.0f, scene.tri).fraction;
		const float plain = PlainMollerTrumbore(scene.tri, scene.starts[k], scene.ends[k]);
		// The negated less-than makes a NaN from either side count as disagreement.
		if (!(std::fabs(ours - plain) < 1e-4f)) {
			return false;
		}
		hits += ours < 1.0f ? 1 : 0;
	}
	// Two traces that both miss also agree, so a match proves little without enough hits.
	return hits > 48;
}

void BM_LocalTrace_Ours(benchmark::State &state) {
	traceScene_s &scene = Scene();
	if (!BenchRequire(state, TracesAgree(scene), "the two traces disagree, or too few reach the surface")) {
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		// The mask wraps 255 to 0 and relies on the scene holding exactly 256 segments.
		const size_t k = i++ & 255;
		benchmark::DoNotOptimize(R_LocalTrace(scene.starts[k], scene.ends[k], 0.0f, scene.tri).fraction);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalTrace_Ours);

void BM_LocalTrace_Other(benchmark::State &state) {
	traceScene_s &scene = Scene();
	int hits = 0;
	// The same test as TracesAgree, but a mismatch and too few hits each get their own message.
	for (size_t k = 0; k < 64; k++) {
		const float ours = R_LocalTrace(scene.starts[k], scene.ends[k], 0.0f, scene.tri).fraction;
		const float plain = PlainMollerTrumbore(scene.tri, scene.starts[k], scene.ends[k]);
		if (!BenchRequire(state, std::fabs(ours - plain) < 1e-4f, "the two traces disagree")) {
			return;
		}
		hits += ours < 1.0f ? 1 : 0;
	}
	if (!BenchRequire(state, hits > 48, "too few segments reach the surface")) {
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		const size_t k = i++ & 255;
		benchmark::DoNotOptimize(PlainMollerTrumbore(scene.tri, scene.starts[k], scene.ends[k]));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalTrace_Other);

} // namespace
