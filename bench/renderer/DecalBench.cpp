// A decal cut into 5 % of a flat 50,000-triangle surface beside the same cut with every cull bit
// forced on (every triangle clipped against all six planes); both answers are checked first to give
// the same covered area. And the fading pass over a chain of 10,000 young decals with
// r_decalFadeEarlyOut 1 beside 0, both checked first to keep every decal and triangle.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "GeometryBenchStart.h"
#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/geometry/Winding.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelStatic.h"

// Times two parts of the decal code, each against a slower route that gives the same result. The
// cutting half builds one grid and one projection on first use, and CutDecal then allocates a
// decal, cuts it by either route, sums the covered area and frees the chain. The fading half
// hand-links its own chain, sharing only the scene's material and fade planes, and runs the fading
// pass over it with the console variable set each way. Both halves check their results before the
// timed loop starts.
extern kaCVar r_decalFadeEarlyOut;

namespace {

const int DECAL_GRID_X = 125;
const int DECAL_GRID_Y = 200; // 125 x 200 quads: 50,000 triangles of unit area 0.5
const float DECAL_SIDE = 35.355339f; // 1,250 units: 5 % of the surface

struct decalBenchScene_t {
	kaMaterial material;
	kaRenderModelStatic model;
	decalProjectionInfo_s info;
};

decalBenchScene_t &DecalBenchScene() {
	static decalBenchScene_t *scene = nullptr;
	if (scene != nullptr) {
		return *scene;
	}
	// Built once and kept for the rest of the process, so the model, material and projection stay
	// valid for each benchmark that borrows them.
	scene = new decalBenchScene_t;
	scene->material.decalStayMilliseconds = 1000;
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	// A grid has one more vertex than quads each way: 126 x 201 = 25,326 vertices, in rows of 126.
	const int numVerts = (DECAL_GRID_X + 1) * (DECAL_GRID_Y + 1);
	R_AllocStaticTriSurfVerts(tri, numVerts);
	R_AllocStaticTriSurfIndexes(tri, DECAL_GRID_X * DECAL_GRID_Y * 6);
	tri->numVerts = numVerts;
	for (int y = 0; y <= DECAL_GRID_Y; y++) {
		for (int x = 0; x <= DECAL_GRID_X; x++) {
			kaDrawVert &v = tri->verts[y * (DECAL_GRID_X + 1) + x];
			v.Clear();
			v.xyz.Set(float(x), float(y), 0.0f);
		}
	}
	int n = 0;
	for (int y = 0; y < DECAL_GRID_Y; y++) {
		for (int x = 0; x < DECAL_GRID_X; x++) {
			const int a = y * (DECAL_GRID_X + 1) + x;
			// Two triangles that share the diagonal from a to the corner one row up and one column
			// right. For a = 0 this gives 0, 1, 127 and 0, 127, 126.
			const int quad[6] = {a, a + 1, a + DECAL_GRID_X + 2, a, a + DECAL_GRID_X + 2, a + DECAL_GRID_X + 1};
			for (int k = 0; k < 6; k++) {
				tri->indexes[n++] = quad[k];
			}
		}
	}
	tri->numIndexes = n;
	R_BoundTriSurf(tri);
	scene->model.InitEmpty("_decal_bench_grid");
	scene->model.AddSurface({0, &scene->material, tri});
	// A square in the middle, one unit below the surface, wound to face the origin above it.
	const float x0 = 62.5f - DECAL_SIDE / 2, x1 = 62.5f + DECAL_SIDE / 2;
	// The square spans about 44.8 to 80.2 in x and 82.3 to 117.7 in y. It lies well inside the 125
	// x 200 grid, so the surface's border takes nothing off the expected area.
	const float y0 = 100.0f - DECAL_SIDE / 2, y1 = 100.0f + DECAL_SIDE / 2;
	kaFixedWinding w;
	w.SetNumPoints(4);
	w[0] = kaVec5(x0, y0, -1, 0, 0);
	w[1] = kaVec5(x0, y1, -1, 0, 1);
	w[2] = kaVec5(x1, y1, -1, 1, 1);
	w[3] = kaVec5(x1, y0, -1, 1, 0);
	kaRenderModelDecal::CreateProjectionInfo(scene->info, w, kaVec3(62.5f, 100.0f, 50.0f), true, 4.0f,
	                                         &scene->material, 0);
	return *scene;
}

void FreeDecalBenchChain(kaRenderModelDecal *chain) {
	while (chain != nullptr) {
		// The link is read before Free, because the decal must not be touched afterwards.
		kaRenderModelDecal *next = chain->nextDecal;
		kaRenderModelDecal::Free(chain);
		chain = next;
	}
}

double DecalBenchArea(const kaRenderModelDecal *chain) {
	double area = 0.0;
	for (; chain != nullptr; chain = chain->nextDecal) {
		for (int i = 0; i + 3 <= chain->tri.numIndexes; i += 3) {
			const kaVec3 &a = chain->verts[chain->indexes[i]].xyz;
			const kaVec3 &b = chain->verts[chain->indexes[i + 1]].xyz;
			const kaVec3 &c = chain->verts[chain->indexes[i + 2]].xyz;
			// Half the length of the cross product is the triangle's area. The sum is kept in
			// double so that adding thousands of small areas does not eat into the tolerance of
			// the checks.
			area += 0.5 * (b - a).Cross(c - a).Length();
		}
	}
	return area;
}

// The cut without culling: every triangle is wound and clipped against all six planes.
void CreateDecalUnculled(kaRenderModelDecal *decal, const kaRenderModel *model, const decalProjectionInfo_s &info) {
	// Only surface 0 is cut, which is enough because DecalBenchScene adds just one.
	const srfTriangles_s *tri = model->Surface(0)->geometry;
	for (int t = 0; t + 3 <= tri->numIndexes; t += 3) {
		kaFixedWinding w;
		w.SetNumPoints(3);
		for (int k = 0; k < 3; k++) {
			const kaVec3 &q = tri->verts[tri->indexes[t + k]].xyz;
			// The texture coordinates are the point's distances from the two texture planes, set
			// on each corner before clipping.
			w[k] = kaVec5(q.x, q.y, q.z, info.textureAxes[0].Distance(q), info.textureAxes[1].Distance(q));
		}
		bool left = true;
		for (int j = 0; j < 6 && left; j++) {
			// Negating the plane makes the clip keep the opposite side from the one it would keep
			// for the plane as stored. Once nothing is left the loop ends, so a triangle far from
			// the decal rarely meets all six planes.
			left = w.ClipInPlace(-info.boundingPlanes[j], 0.1f);
		}
		if (left && w.GetNumPoints() > 0) {
			decal->AddDepthFadedWinding(w, info.material, info.fadePlanes, info.fadeDepth, info.startTime);
		}
	}
}

// The area sum and the freeing run inside the timed loop for both routes, so they add the same
// kind of cost to both figures and make the ratio between them look smaller than that of the cuts
// alone.
double CutDecal(bool culled) {
	decalBenchScene_t &scene = DecalBenchScene();
	kaRenderModelDecal *chain = kaRenderModelDecal::Alloc();
	if (culled) {
		chain->CreateDecal(&scene.model, scene.info);
	} else {
		CreateDecalUnculled(chain, &scene.model, scene.info);
	}
	const double area = DecalBenchArea(chain);
	FreeDecalBenchChain(chain);
	return area;
}

bool DecalCutsAgree(benchmark::State &state) {
	const double ours = CutDecal(true);
	const double unculled = CutDecal(false);
	// 35.355339 squared is 1,250. The limit of 0.05 is a tenth of one grid triangle's area of 0.5,
	// so losing a single whole triangle fails the check.
	const double expected = double(DECAL_SIDE) * double(DECAL_SIDE);
	// Two areas that each lie within 0.05 of 1,250 could still be almost 0.1 apart, so the second
	// test holds them to 0.001 of each other.
	return BenchRequire(state, std::fabs(ours - expected) < 0.05 && std::fabs(unculled - expected) < 0.05,
	                    "a cut lost part of the decal") &&
	       BenchRequire(state, std::fabs(ours - unculled) < 1e-3, "the culled cut differs from the unculled one");
}

void BM_CreateDecal_Ours(benchmark::State &state) {
	QuietCommon quiet;
	StartGeometryBench(quiet);
	if (DecalCutsAgree(state)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(CutDecal(true));
		}
	}
	// Counts the triangles of the surface, 50,000 a cut, not the few that end up in the decal.
	state.SetItemsProcessed(state.iterations() * DECAL_GRID_X * DECAL_GRID_Y * 2);
}
BENCHMARK(BM_CreateDecal_Ours)->Unit(benchmark::kMillisecond);

void BM_CreateDecal_EveryCullBitOn(benchmark::State &state) {
	QuietCommon quiet;
	StartGeometryBench(quiet);
	// Repeated in each cutting benchmark, so a run filtered down to one of them still compares
	// both routes.
	if (DecalCutsAgree(state)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(CutDecal(false));
		}
	}
	state.SetItemsProcessed(state.iterations() * DECAL_GRID_X * DECAL_GRID_Y * 2);
}
BENCHMARK(BM_CreateDecal_EveryCullBitOn)->Unit(benchmark::kMillisecond);

const int FADE_DECALS = 10000;

// 10,000 decals of one young fan each, linked by hand: one entity's chain would stop at its limit.
kaRenderModelDecal *YoungDecalChain() {
	decalBenchScene_t &scene = DecalBenchScene();
	kaFixedWinding w;
	w.SetNumPoints(18);
	for (int i = 0; i < 18; i++) {
		// The negative angle runs the 18 points clockwise as seen from +z: (1, 0), then about
		// (0.94, -0.34).
		const float a = -6.2831853f * float(i) / 18.0f;
		w[i] = kaVec5(std::cos(a), std::sin(a), 0.0f, 0.0f, 0.0f);
	}
	kaRenderModelDecal *first = nullptr;
	// Points at the pointer the next decal goes into, first the head and then each nextDecal, so
	// the chain keeps its order without a special case for the first one.
	kaRenderModelDecal **link = &first;
	for (int i = 0; i < FADE_DECALS; i++) {
		kaRenderModelDecal *decal = kaRenderModelDecal::Alloc();
		// Start times run from 1000 to 1499. With the material's stay of 1000 ms the earliest
		// decal stays until 2000, so a pass at time 1200 finds none that has begun to fade.
		decal->AddWinding(w, &scene.material, scene.info.fadePlanes, 4.0f, 1000 + (i % 500));
		*link = decal;
		link = &decal->nextDecal;
	}
	return first;
}

bool FadeKeepsEverything(benchmark::State &state, kaRenderModelDecal *&chain) {
	// The pass returns the head of the chain, so the caller's pointer is replaced through the
	// reference.
	chain = kaRenderModelDecal::RemoveFadedDecals(chain, 1200);
	int decals = 0, triangles = 0;
	for (const kaRenderModelDecal *d = chain; d != nullptr; d = d->nextDecal) {
		decals++;
		triangles += d->tri.numIndexes / 3;
	}
	// A fan of 18 points has 16 triangles, which makes 160,000 over the whole chain.
	return BenchRequire(state, decals == FADE_DECALS && triangles == FADE_DECALS * 16,
	                    "the fading pass dropped young decals");
}

void RunFadePass(benchmark::State &state, bool earlyOut) {
	QuietCommon quiet;
	StartGeometryBench(quiet);
	kaRenderModelDecal *chain = YoungDecalChain();
	// Set before the checks, so they go through the same path as the timed loop.
	r_decalFadeEarlyOut.SetBool(earlyOut);
	// The second call checks the chain as the first pass left it, which is the state the timed
	// passes work on.
	if (FadeKeepsEverything(state, chain) && FadeKeepsEverything(state, chain)) {
		for (auto _ : state) {
			chain = kaRenderModelDecal::RemoveFadedDecals(chain, 1200);
			benchmark::DoNotOptimize(chain);
		}
	}
	// The variable is shared by the whole process, so it is switched on again before another
	// benchmark runs.
	r_decalFadeEarlyOut.SetBool(true);
	FreeDecalBenchChain(chain);
	state.SetItemsProcessed(state.iterations() * FADE_DECALS);
}

void BM_RemoveFadedDecals_OursEarlyOut(benchmark::State &state) {
	RunFadePass(state, true);
}
BENCHMARK(BM_RemoveFadedDecals_OursEarlyOut)->Unit(benchmark::kMicrosecond);

void BM_RemoveFadedDecals_EveryPass(benchmark::State &state) {
	RunFadePass(state, false);
}
BENCHMARK(BM_RemoveFadedDecals_EveryPass)->Unit(benchmark::kMicrosecond);

} // namespace
