// Building collision models from a generated map of 5,000 box brushes (a grid of four sizes that
// touch, overlap and stand apart, some water and two-sided) and 200 curved 3x3 patches, all in
// the world entity, against a compiled world without nodes so nothing is cut away as solid.
//
// Building (LoadMap with rebuild) has no outside builder to race, so it runs beside reading the
// same map source (kaMapFile::Parse): the step every build follows, as the reference figure.
//
// Welding: GetVertex over the corner stream of the built world's polygons (each polygon's
// corners in order, so shared corners come again), beside a std::unordered_map from the same
// snapped, quantised key to vertex numbers. All of the map's coordinates lie on a grid of 8 units,
// so that key names one vertex and both must hand out the same numbers; each benchmark checks
// that they do, and that the build holds every brush and patch of the map, before it times.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "collision/CollisionModel_local.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/memory/Heap.h"
#include "lib/mapfile/MapFile.h"
#include "BenchCollisionServices.h"
#include "BenchFixture.h"

namespace {

const int NUM_BRUSHES = 5000;
const int NUM_PATCHES = 200;
const int GRID_COLUMNS = 70;
const int GRID_PITCH = 48;

const char *const kMaterials =
	"_tracemodel { }\n"
	"textures/bench/solid { }\n"
	"textures/bench/water { water }\n"
	"textures/bench/twosided { twoSided }\n"
	"textures/bench/portal { areaportal }\n";


void AppendSide(std::string &out, int a, int b, int c, int d, const char *material) {
	char line[160];
	std::snprintf(line, sizeof(line), "  ( %d %d %d %d ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"%s\"\n", a, b, c, d,
	              material);
	out += line;
}

void AppendBox(std::string &out, const int mins[3], const int maxs[3], const char *material) {
	out += "{\n brushDef3\n {\n";
	for (int axis = 0; axis < 3; axis++) {
		int n[3] = {0, 0, 0};
		n[axis] = -1;
		AppendSide(out, n[0], n[1], n[2], mins[axis], material);
		n[axis] = 1;
		AppendSide(out, n[0], n[1], n[2], -maxs[axis], material);
	}
	out += " }\n}\n";
}

// A 3x3 patch spanning 64 units each way, arched by hx along x and hy along y. Arches of 32 stay
// one span and arches of 64 split once, so every evaluated point stays on the 8-unit grid.
void AppendPatch(std::string &out, int x0, int y0, int z0, int hx, int hy, const char *material) {
	char line[160];
	std::snprintf(line, sizeof(line), "{\n patchDef2\n {\n  \"%s\"\n  ( 3 3 0 0 0 )\n  (\n", material);
	out += line;
	for (int i = 0; i < 3; i++) {
		out += "   (";
		for (int j = 0; j < 3; j++) {
			const int z = z0 + (i == 1 ? hx : 0) + (j == 1 ? hy : 0);
			std::snprintf(line, sizeof(line), " ( %d %d %d %g %g )", x0 + 32 * i, y0 + 32 * j, z, i * 0.5, j * 0.5);
			out += line;
		}
		out += " )\n";
	}
	out += "  )\n }\n}\n";
}

// Brush k of the grid.
void GridBox(const int k, int mins[3], int maxs[3]) {
	static const int sizes[4] = {16, 32, 48, 64};
	static const int heights[3] = {32, 64, 96};
	const int i = k % GRID_COLUMNS;
	const int j = k / GRID_COLUMNS;
	const int s = sizes[(i * 3 + j * 5) % 4];
	mins[0] = i * GRID_PITCH;
	mins[1] = j * GRID_PITCH;
	mins[2] = (i + j) % 3 == 0 ? 16 : 0;
	maxs[0] = mins[0] + s;
	maxs[1] = mins[1] + s;
	maxs[2] = mins[2] + heights[(i + 2 * j) % 3];
}

// What the map spans: the brushes' boxes and the patches' control grids (the highest patch point
// is the middle of a patch arched 64 both ways, half its control height above its corners).
kaBounds GeneratedBounds() {
	kaBounds b;
	b.Clear();
	for (int k = 0; k < NUM_BRUSHES; k++) {
		int mins[3], maxs[3];
		GridBox(k, mins, maxs);
		b.AddPoint(kaVec3(static_cast<float>(mins[0]), static_cast<float>(mins[1]), static_cast<float>(mins[2])));
		b.AddPoint(kaVec3(static_cast<float>(maxs[0]), static_cast<float>(maxs[1]), static_cast<float>(maxs[2])));
	}
	for (int p = 0; p < NUM_PATCHES; p++) {
		b.AddPoint(kaVec3(static_cast<float>((p % 20) * 160), static_cast<float>((p / 20) * 160), 160.0f));
		b.AddPoint(kaVec3(static_cast<float>((p % 20) * 160 + 64), static_cast<float>((p / 20) * 160 + 64), 224.0f));
	}
	return b;
}

std::string GeneratedMap() {
	std::string out = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
	for (int k = 0; k < NUM_BRUSHES; k++) {
		int mins[3], maxs[3];
		GridBox(k, mins, maxs);
		const char *material = k % 11 == 0 ? "textures/bench/water"
		                       : k % 13 == 0 ? "textures/bench/twosided"
		                                     : "textures/bench/solid";
		AppendBox(out, mins, maxs, material);
	}
	for (int p = 0; p < NUM_PATCHES; p++) {
		static const int arches[3] = {0, 32, 64};
		AppendPatch(out, (p % 20) * 160, (p / 20) * 160, 160, arches[p % 3], arches[1 + p % 2],
		            p % 7 == 0 ? "textures/bench/twosided" : "textures/bench/solid");
	}
	out += "}\n";
	return out;
}

// The same snapping and per-axis quantisation as the vertex hash, every axis kept whole.
inline uint64_t SnappedKey(const kaVec3 &v, const kaVec3 &origin, kaVec3 &snapped) {
	uint64_t key = 0;
	for (int i = 0; i < 3; i++) {
		const float r = std::rint(v[i]);
		snapped[i] = std::fabs(v[i] - r) < CM_INTEGRAL_EPSILON ? r : v[i];
		const int cell = (static_cast<int>(snapped[i] - origin[i] + 0.5) + 2) >> 2;
		key = (key << 21) | (static_cast<uint64_t>(cell) & 0x1FFFFF);
	}
	return key;
}

struct CollisionFixture {
	ListingMemoryFileSystem fs;
	std::unique_ptr<kaMapFile> map;
	std::vector<kaVec3> stream;
	kaBounds streamBounds;
	int numWelded = 0;
	int64_t mapBytes = 0;
	// Why the set-up or the welders' check failed; empty when both are sound.
	const char *failure = nullptr;

	CollisionFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &declManagerLocal;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		collisionModelManager = &collisionModelManagerLocal;
		fs.files["materials/bench.mtr"] = kMaterials;
		const std::string text = GeneratedMap();
		mapBytes = static_cast<int64_t>(text.size());
		fs.files["maps/bench.map"] = text;
		fs.files["maps/bench.proc"] = "PROC \"4\" 0\nnodes\n{\n0\n}\n";
		declManagerLocal.Init();

		map = std::make_unique<kaMapFile>();
		collisionModelManagerLocal.Init();
		if (!ParsedWhole(*map)) {
			failure = "the generated map does not read back whole";
			return;
		}
		collisionModelManagerLocal.LoadMap(map.get(), true);
		const kaCollisionModelLocal *world = collisionModelManagerLocal.models[0];
		if (!BuiltWhole()) {
			failure = "the generated map did not build a world of all its brushes and patches";
			return;
		}
		CollectStream(world);
		collisionModelManagerLocal.Shutdown();
		collisionModelManagerLocal.Init();
		if (!WeldersAgree()) {
			failure = "the two welders disagree on the vertex numbers";
		}
	}

	static bool ParsedWhole(kaMapFile &m) {
		return m.Parse("maps/bench.map", true) && m.GetNumEntities() == 1 &&
			   m.GetEntity(0)->GetNumPrimitives() == NUM_BRUSHES + NUM_PATCHES;
	}

	// The world just built holds every brush, counts every primitive and spans the whole map.
	static bool BuiltWhole() {
		const kaCollisionModelLocal *world = collisionModelManagerLocal.numModels > 0 ? collisionModelManagerLocal.models[0] : nullptr;
		if (world == nullptr || world->numPolygons == 0 || world->numBrushes != NUM_BRUSHES ||
			world->numPrimitives != NUM_BRUSHES + NUM_PATCHES) {
			return false;
		}
		const kaBounds expected = GeneratedBounds();
		for (int k = 0; k < 3; k++) {
			if (std::fabs(world->bounds[0][k] - expected[0][k]) > 1.0f || std::fabs(world->bounds[1][k] - expected[1][k]) > 1.0f) {
				return false;
			}
		}
		return true;
	}

	~CollisionFixture() {
		collisionModelManagerLocal.Shutdown();
		declManagerLocal.Shutdown();
	}

	// Every polygon once, its corners in edge order.
	void CollectStream(const kaCollisionModelLocal *model) {
		std::unordered_set<const cm_polygon_s *> seen;
		std::vector<const cm_node_s *> nodes = {model->rootNode};
		streamBounds.Clear();
		while (!nodes.empty()) {
			const cm_node_s *node = nodes.back();
			nodes.pop_back();
			for (const cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
				if (pref->p == nullptr || !seen.insert(pref->p).second) {
					continue;
				}
				for (int i = 0; i < pref->p->numEdges; i++) {
					const int e = pref->p->edges[i];
					const cm_modelEdge_s &edge = model->edges[e < 0 ? -e : e];
					const kaVec3 &v = model->vertices[edge.vertexNum[e < 0 ? 1 : 0]].p;
					stream.push_back(v);
					streamBounds.AddPoint(v);
				}
			}
			if (node->planeType != -1) {
				nodes.push_back(node->children[0]);
				nodes.push_back(node->children[1]);
			}
		}
	}

	// One pass of each welder: the same numbers for every point of the stream.
	bool WeldersAgree() {
		WeldTarget target(*this);
		std::vector<int> ours;
		ours.reserve(stream.size());
		for (const kaVec3 &v : stream) {
			int n;
			collisionModelManagerLocal.GetVertex(target.model, v, &n);
			ours.push_back(n);
		}
		std::unordered_map<uint64_t, int> keys;
		std::vector<kaVec3> points;
		for (size_t i = 0; i < stream.size(); i++) {
			kaVec3 snapped;
			const auto it = keys.try_emplace(SnappedKey(stream[i], streamBounds[0], snapped), static_cast<int>(points.size()));
			if (it.second) {
				points.push_back(snapped);
			}
			if (it.first->second != ours[i]) {
				return false;
			}
		}
		numWelded = target.model->numVertices;
		return !stream.empty() && static_cast<int>(keys.size()) == target.model->numVertices;
	}

	// A model with room for the whole stream, and the build hashes around the origin of its bounds.
	struct WeldTarget {
		explicit WeldTarget(CollisionFixture &f) : fixture(f) {
			collisionModelManagerLocal.SetupHash();
			model = collisionModelManagerLocal.AllocModel();
			model->maxVertices = static_cast<int>(f.stream.size());
			model->vertices =
				static_cast<cm_vertex_s *>(Mem_ClearedAlloc(f.stream.size() * sizeof(cm_vertex_s)));
			cm_vertexHash->ResizeIndex(model->maxVertices);
			Reset();
		}
		~WeldTarget() {
			collisionModelManagerLocal.DestroyModel(model);
			collisionModelManagerLocal.ShutdownHash();
		}
		void Reset() {
			model->numVertices = 0;
			collisionModelManagerLocal.ClearHash(fixture.streamBounds);
		}
		CollisionFixture &fixture;
		kaCollisionModelLocal *model = nullptr;
	};
};

CollisionFixture &Get() {
	return BenchTakeFixture<CollisionFixture, BenchSavedCollisionServices>();
}

void BM_CollisionLoadMap(benchmark::State &state) {
	CollisionFixture &f = Get();
	if (!BenchRequire(state, f.failure == nullptr, f.failure)) {
		return;
	}
	collisionModelManagerLocal.Shutdown();
	collisionModelManagerLocal.Init();
	collisionModelManagerLocal.LoadMap(f.map.get(), true);
	if (!BenchRequire(state, CollisionFixture::BuiltWhole(), "the build lost brushes or patches")) {
		return;
	}
	int polygons = 0;
	for (auto _ : state) {
		state.PauseTiming();
		collisionModelManagerLocal.Shutdown();
		collisionModelManagerLocal.Init();
		state.ResumeTiming();
		collisionModelManagerLocal.LoadMap(f.map.get(), true);
		polygons = collisionModelManagerLocal.models[0]->numPolygons;
	}
	state.counters["polygons"] = polygons;
	state.SetBytesProcessed(state.iterations() * f.mapBytes);
	collisionModelManagerLocal.Shutdown();
	collisionModelManagerLocal.Init();
}
BENCHMARK(BM_CollisionLoadMap)->Unit(benchmark::kMillisecond);

// Reference: reading the same map source, which every build from a map follows.
void BM_MapFileParse_Reference(benchmark::State &state) {
	CollisionFixture &f = Get();
	{
		kaMapFile check;
		if (!BenchRequire(state, f.failure == nullptr && CollisionFixture::ParsedWhole(check), "the map does not read back whole")) {
			return;
		}
	}
	for (auto _ : state) {
		state.PauseTiming();
		auto map = std::make_unique<kaMapFile>();
		state.ResumeTiming();
		if (!map->Parse("maps/bench.map", true)) {
			state.SkipWithError("the map did not read");
			return;
		}
		state.PauseTiming();
		map.reset();
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * f.mapBytes);
}
BENCHMARK(BM_MapFileParse_Reference)->Unit(benchmark::kMillisecond);

void BM_WeldGetVertex(benchmark::State &state) {
	CollisionFixture &f = Get();
	if (!BenchRequire(state, f.failure == nullptr && f.WeldersAgree(), f.failure != nullptr ? f.failure : "the two welders disagree")) {
		return;
	}
	CollisionFixture::WeldTarget target(f);
	for (auto _ : state) {
		target.Reset();
		for (const kaVec3 &v : f.stream) {
			int n;
			benchmark::DoNotOptimize(collisionModelManagerLocal.GetVertex(target.model, v, &n));
		}
		benchmark::DoNotOptimize(target.model->numVertices);
	}
	state.counters["points"] = static_cast<double>(f.stream.size());
	state.counters["vertices"] = f.numWelded;
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.stream.size()));
}
BENCHMARK(BM_WeldGetVertex)->Unit(benchmark::kMicrosecond);

// Baseline: std::unordered_map from the same key to vertex numbers, the points kept alike.
void BM_WeldUnorderedMap(benchmark::State &state) {
	CollisionFixture &f = Get();
	if (!BenchRequire(state, f.failure == nullptr && f.WeldersAgree(), f.failure != nullptr ? f.failure : "the two welders disagree")) {
		return;
	}
	std::unordered_map<uint64_t, int> keys;
	keys.reserve(f.stream.size());
	std::vector<kaVec3> points;
	points.reserve(f.stream.size());
	for (auto _ : state) {
		keys.clear();
		points.clear();
		for (const kaVec3 &v : f.stream) {
			kaVec3 snapped;
			const auto it = keys.try_emplace(SnappedKey(v, f.streamBounds[0], snapped), static_cast<int>(points.size()));
			if (it.second) {
				points.push_back(snapped);
			}
			benchmark::DoNotOptimize(it.first->second);
		}
		benchmark::DoNotOptimize(points.data());
	}
	state.counters["points"] = static_cast<double>(f.stream.size());
	state.counters["vertices"] = static_cast<double>(points.size());
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.stream.size()));
}
BENCHMARK(BM_WeldUnorderedMap)->Unit(benchmark::kMicrosecond);

} // namespace
