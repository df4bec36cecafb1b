// One view's portal flow over the demo world and over a generated 1000-area world, beside a
// breadth-first walk of the same portal graph with no clipping (what the stack planes and the
// windings cost); a view looking at a wall in rows of 100 / 1,000 / 4,000 rooms, its flow and its
// whole entry (connected areas, flow, fade record), each beside the same view in a row of ten (what
// a view costs should follow what it sees, not the world's size); and
// the draw-surface sort on 100,000 keys beside std::stable_sort of the same (key, pointer) pairs.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../BenchCheck.h"
#include "../BenchPaths.h"
#include "../engine/BenchArchive.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "BenchServices.h"
#include "BenchWorlds.h"
#include "BenchFixture.h"

namespace {

[[noreturn]] void Abort(const char *what) {
	std::fprintf(stderr, "ViewFlowBench: %s\n", what);
	std::abort();
}

constexpr int BIG_ROOMS = 1000;
constexpr int WALL_ROWS[] = {10, 100, 1000, 4000};
constexpr int NUM_WALL_ROWS = 4;

// Rooms in a row along x with a doorway in each shared wall, as the map compiler writes them.
std::string RowWorld(int rooms) {
	std::string out = "PROC \"4\"\n1\n";
	char line[256];
	for (int a = 0; a < rooms; a++) {
		std::snprintf(line, sizeof(line), "model { \"_area%d\" 0 }\n", a);
		out += line;
	}
	benchWorlds::AppendRowPortalsAndNodes(out, rooms);
	return out;
}

// The same row with a balanced tree of cuts, so that rows longer than the tree's depth bound load.
void AddRowNodes(int lo, int hi, std::vector<std::string> &nodes) {
	const int self = static_cast<int>(nodes.size());
	nodes.emplace_back();
	const int mid = (lo + hi) / 2;
	int children[2];
	const int range[2][2] = {{mid, hi}, {lo, mid}};
	for (int side = 0; side < 2; side++) {
		if (range[side][1] - range[side][0] == 1) {
			children[side] = -1 - range[side][0];
		} else {
			children[side] = static_cast<int>(nodes.size());
			AddRowNodes(range[side][0], range[side][1], nodes);
		}
	}
	char line[128];
	std::snprintf(line, sizeof(line), "( 1 0 0 %d ) %d %d\n", -256 * mid, children[0], children[1]);
	nodes[static_cast<size_t>(self)] = line;
}

std::string BalancedRowWorld(int rooms) {
	std::string out = RowWorld(rooms);
	out.erase(out.find("nodes {"));
	std::vector<std::string> nodes;
	AddRowNodes(0, rooms, nodes);
	out += "nodes { " + std::to_string(nodes.size()) + "\n";
	for (const std::string &n : nodes) {
		out += n;
	}
	out += "}\n";
	return out;
}

std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

struct FlowFixture {
	SavingFileSystem<WholeFileMemoryFileSystem> fs;
	kaRenderWorldLocal demo;
	kaRenderWorldLocal big;
	viewDef_s demoView;
	viewDef_s bigView;
	// Rows of WALL_ROWS rooms, each with a view from the first room looking at its end wall.
	kaRenderWorldLocal wallWorlds[NUM_WALL_ROWS];
	viewDef_s wallViews[NUM_WALL_ROWS];
	int iterations = 0;

	FlowFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = nullptr;
		R_InitTriSurfData();
		R_InitFrameData();
		fs.files["maps/demo.proc"] = ReadAll(std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/maps/demo.proc");
		fs.files["maps/big.proc"] = RowWorld(BIG_ROOMS);
		if (!demo.InitFromMap("maps/demo") || demo.NumAreas() != 3) {
			Abort("the demo world did not load");
		}
		if (!big.InitFromMap("maps/big") || big.NumAreas() != BIG_ROOMS) {
			Abort("the generated world did not load");
		}
		Prepare(demoView, demo, kaVec3(128, 256, 108));
		Prepare(bigView, big, kaVec3(128, 128, 48));
		const kaMat3 towardsTheWall(kaVec3(-1, 0, 0), kaVec3(0, -1, 0), kaVec3(0, 0, 1));
		for (int i = 0; i < NUM_WALL_ROWS; i++) {
			const std::string name = "maps/wall" + std::to_string(WALL_ROWS[i]);
			fs.files[name + ".proc"] = BalancedRowWorld(WALL_ROWS[i]);
			if (!wallWorlds[i].InitFromMap(name.c_str()) || wallWorlds[i].NumAreas() != WALL_ROWS[i]) {
				Abort("a row of rooms did not load");
			}
			Prepare(wallViews[i], wallWorlds[i], kaVec3(128, 128, 48), &towardsTheWall);
		}
	}

	// A view along +x (or the given axis), built up to its flow.
	static void Prepare(viewDef_s &view, kaRenderWorldLocal &world, const kaVec3 &eye, const kaMat3 *axis = nullptr) {
		if (axis != nullptr) {
			view.request.axis = *axis;
		}
		view.request.width = 640;
		view.request.height = 480;
		view.request.fovX = 90.0f;
		view.request.fovY = 73.74f;
		view.request.origin = eye;
		view.world = &world;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.areaOrigin = eye;
		// The build runs the flow once, which leaves the frustum and the view area in place.
		R_RenderView(&view);
		R_ToggleSmpFrame();
		R_ToggleSmpFrame();
	}

	// Frame memory the view entities take is given back now and then; the views are not in it.
	void Recycle() {
		if ((++iterations & 255) == 0) {
			R_ToggleSmpFrame();
			R_ToggleSmpFrame();
		}
	}
};

FlowFixture &Get() {
	return BenchTakeFixture<FlowFixture, BenchSavedRendererServices>();
}

int CountVisited(const kaRenderWorldLocal &world) {
	int n = 0;
	for (int i = 0; i < world.numPortalAreas; i++) {
		n += world.portalAreas[i].visitedViewCount == tr.viewCount ? 1 : 0;
	}
	return n;
}

void Flow(benchmark::State &state, viewDef_s &view) {
	FlowFixture &f = Get();
	tr.viewDef = &view;
	for (auto _ : state) {
		tr.viewCount++;
		view.entities = nullptr;
		view.lights = nullptr;
		view.world->FlowViewThroughPortals(view.request.origin, 5, view.frustumPlanes);
		f.Recycle();
	}
	state.counters["areas"] = CountVisited(*view.world);
	tr.viewDef = nullptr;
}

// Every area the portal graph reaches from the view's area, each taking its references with the
// view's own planes: the flow's per-area work without its clipping.
void Walk(benchmark::State &state, viewDef_s &view) {
	FlowFixture &f = Get();
	kaRenderWorldLocal &world = *view.world;
	tr.viewDef = &view;
	portalStack_s first{};
	first.rect = view.clipRect;
	first.numPlanes = 5;
	for (int i = 0; i < 5; i++) {
		first.planes[i] = view.frustumPlanes[i];
	}
	std::vector<int> queue(static_cast<size_t>(world.numPortalAreas));
	for (auto _ : state) {
		tr.viewCount++;
		view.entities = nullptr;
		view.lights = nullptr;
		size_t head = 0;
		size_t tail = 0;
		queue[tail++] = view.viewArea;
		world.portalAreas[view.viewArea].visitedViewCount = tr.viewCount;
		while (head < tail) {
			const int area = queue[head++];
			world.AddAreaRefs(area, &first);
			for (const portal_s *p = world.portalAreas[area].portals; p != nullptr; p = p->next) {
				if (world.portalAreas[p->toArea].visitedViewCount != tr.viewCount) {
					world.portalAreas[p->toArea].visitedViewCount = tr.viewCount;
					queue[tail++] = p->toArea;
				}
			}
		}
		f.Recycle();
	}
	state.counters["areas"] = CountVisited(world);
	tr.viewDef = nullptr;
}

void BM_ViewFlowDemo_Ours(benchmark::State &state) { Flow(state, Get().demoView); }
BENCHMARK(BM_ViewFlowDemo_Ours);
void BM_ViewFlowDemo_Other(benchmark::State &state) { Walk(state, Get().demoView); }
BENCHMARK(BM_ViewFlowDemo_Other);
void BM_ViewFlow1000Areas_Ours(benchmark::State &state) { Flow(state, Get().bigView); }
BENCHMARK(BM_ViewFlow1000Areas_Ours)->Unit(benchmark::kMicrosecond);
void BM_ViewFlow1000Areas_Other(benchmark::State &state) { Walk(state, Get().bigView); }
BENCHMARK(BM_ViewFlow1000Areas_Other)->Unit(benchmark::kMicrosecond);

// What the view reached: the areas it visited with each one's screen rectangle.
std::string FlowAnswer(const kaRenderWorldLocal &world) {
	std::string out;
	char line[96];
	for (int i = 0; i < world.numPortalAreas; i++) {
		if (world.portalAreas[i].visitedViewCount == tr.viewCount) {
			const kaScreenRect &r = world.areaScreenRects[i];
			std::snprintf(line, sizeof(line), "%d:%d,%d,%d,%d ", i, r.left, r.bottom, r.right, r.top);
			out += line;
		}
	}
	return out;
}

// One flow of the view through its world's portals, as the view's entry runs it.
void FlowOnce(viewDef_s &view) {
	tr.viewCount++;
	view.entities = nullptr;
	view.lights = nullptr;
	view.world->FlowViewThroughPortals(view.request.origin, 5, view.frustumPlanes);
}

// The whole per-view entry: connected areas, the flow and the portal-fade record.
void FindOnce(viewDef_s &view) {
	tr.frameCount++; // a new frame's fade table, so every view is recorded
	view.world->FindViewLightsAndEntities();
}

// The wall view of the row WALL_ROWS[row], or of the row of ten with tenAreas; checks both give the
// same answer (only the first room, seen the same) before timing.
void Wall(benchmark::State &state, int row, bool tenAreas, void (*once)(viewDef_s &)) {
	FlowFixture &f = Get();
	viewDef_s &view = f.wallViews[tenAreas ? 0 : row];
	tr.viewDef = &f.wallViews[0];
	once(f.wallViews[0]);
	const std::string ten = FlowAnswer(f.wallWorlds[0]);
	tr.viewDef = &f.wallViews[row];
	once(f.wallViews[row]);
	const std::string wide = FlowAnswer(f.wallWorlds[row]);
	tr.viewDef = nullptr;
	if (!BenchRequire(state, ten == wide && ten.rfind("0:", 0) == 0 && ten.find(' ') + 1 == ten.size(),
	                  "the wall views differ or see more than their room")) {
		return;
	}
	tr.viewDef = &view;
	for (auto _ : state) {
		once(view);
		f.Recycle();
	}
	state.counters["areas"] = CountVisited(*view.world);
	tr.viewDef = nullptr;
}

#define WALL_BENCHMARKS(N, I)                                                                                          \
	void BM_ViewFlowWall##N##_Ours(benchmark::State &state) { Wall(state, I, false, FlowOnce); }                       \
	BENCHMARK(BM_ViewFlowWall##N##_Ours);                                                                              \
	void BM_ViewFlowWall##N##_TenAreas(benchmark::State &state) { Wall(state, I, true, FlowOnce); }                    \
	BENCHMARK(BM_ViewFlowWall##N##_TenAreas);                                                                          \
	void BM_ViewEntryWall##N##_Ours(benchmark::State &state) { Wall(state, I, false, FindOnce); }                      \
	BENCHMARK(BM_ViewEntryWall##N##_Ours);                                                                             \
	void BM_ViewEntryWall##N##_TenAreas(benchmark::State &state) { Wall(state, I, true, FindOnce); }                   \
	BENCHMARK(BM_ViewEntryWall##N##_TenAreas);
WALL_BENCHMARKS(100, 1)
WALL_BENCHMARKS(1000, 2)
WALL_BENCHMARKS(4000, 3)
#undef WALL_BENCHMARKS

constexpr int SORT_KEYS = 100000;

struct SortFixture {
	std::vector<drawSurf_s> surfaces;
	std::vector<const drawSurf_s *> shuffled;
	std::vector<const drawSurf_s *> work;

	SortFixture() {
		Get(); // frame memory and the console
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> keys(-1000.0f, 1000.0f);
		surfaces.resize(SORT_KEYS);
		for (drawSurf_s &s : surfaces) {
			s.sortKey = keys(rng);
		}
		for (const drawSurf_s &s : surfaces) {
			shuffled.push_back(&s);
		}
		work = shuffled;
	}
};

SortFixture &Sorting() {
	static SortFixture fixture;
	return fixture;
}

void BM_SortDrawSurfs_Ours(benchmark::State &state) {
	SortFixture &s = Sorting();
	FlowFixture &f = Get();
	viewDef_s view;
	view.surfaceCount = SORT_KEYS;
	tr.viewDef = &view;
	for (auto _ : state) {
		state.PauseTiming();
		s.work = s.shuffled;
		state.ResumeTiming();
		view.surfaces = s.work.data();
		R_SortDrawSurfs();
		benchmark::DoNotOptimize(s.work.data());
		f.iterations = 255;
		f.Recycle();
	}
	tr.viewDef = nullptr;
	if (!std::is_sorted(s.work.begin(), s.work.end(),
	                    [](const drawSurf_s *a, const drawSurf_s *b) { return a->sortKey < b->sortKey; })) {
		Abort("the surfaces are not sorted");
	}
}
BENCHMARK(BM_SortDrawSurfs_Ours)->Unit(benchmark::kMicrosecond);

void BM_SortDrawSurfs_Other(benchmark::State &state) {
	SortFixture &s = Sorting();
	std::vector<std::pair<float, const drawSurf_s *>> pairs;
	for (auto _ : state) {
		state.PauseTiming();
		pairs.clear();
		for (const drawSurf_s *surf : s.shuffled) {
			pairs.emplace_back(surf->sortKey, surf);
		}
		state.ResumeTiming();
		std::stable_sort(pairs.begin(), pairs.end(),
		                 [](const auto &a, const auto &b) { return a.first < b.first; });
		benchmark::DoNotOptimize(pairs.data());
	}
}
BENCHMARK(BM_SortDrawSurfs_Other)->Unit(benchmark::kMicrosecond);

} // namespace
