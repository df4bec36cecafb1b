// A large map's collision models (the generated world of about 3,400 box brushes the query
// benchmark uses, some 20,000 polygons) loaded four ways: built from the map (the baseline, which
// also writes the collision file, as a build does), read from the collision text file, from its
// pre-tokenised form, and decoded from the generated cache. Everything lives in memory, so the
// figures are the parsers' and builders' own.
//
// Then freeing a model whose tree files every polygon into half its leaves, as a forged file's
// would: in one pass (ours) beside clearing each polygon's references from the root before freeing
// it (the baseline), which grows with the references times the leaves' lists.
//
// Before timing, each load checks that it gives the world the build gave: every box brush with
// its six polygons, the same vertices, edges and bounds.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "collision/BruteForceCollision.h"
#include "collision/CollisionModel_local.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/mapfile/MapFile.h"
#include "support/MemoryGeneratedCache.h"
#include "BenchCollisionServices.h"
#include "BenchFixture.h"

namespace {

namespace bf = velmor::bruteForce;

// What a load must reproduce of the world model.
struct WorldShape {
	int brushes = -1;
	int polygons = -1;
	int vertices = -1;
	int edges = -1;
	kaBounds bounds;

	bool operator==(const WorldShape &o) const {
		return brushes == o.brushes && polygons == o.polygons && vertices == o.vertices && edges == o.edges &&
			   bounds[0] == o.bounds[0] && bounds[1] == o.bounds[1];
	}
};

WorldShape ShapeOf(const kaCollisionModelLocal *model) {
	WorldShape shape;
	if (model != nullptr) {
		shape.brushes = model->numBrushes;
		shape.polygons = model->numPolygons;
		shape.vertices = model->numVertices;
		shape.edges = model->numEdges;
		shape.bounds = model->bounds;
	}
	return shape;
}

// Files and generated caches both in memory.
using CachingMemoryFileSystem = GeneratedCacheFileSystem<SavingFileSystem<ListingMemoryFileSystem>>;

const char *const SOURCE = "maps/bench.cm";
const char *const OWNER = "mode=authored;source=maps/bench.cm";

struct FileFixture {
	CachingMemoryFileSystem fs;
	std::unique_ptr<kaMapFile> map;
	unsigned int crc = 0;
	kaCollisionModelLocal *world = nullptr;
	int numBoxes = 0;
	// The world as the build made it, and why the set-up failed (null when it is sound).
	WorldShape built;
	const char *failure = nullptr;

	FileFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &declManagerLocal;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		collisionModelManager = &collisionModelManagerLocal;
		fs.files["materials/bench.mtr"] = "_tracemodel { }\ntextures/bench/solid { }\n";
		const bf::queryWorld_t generated = bf::QueryWorld(bf::QUERY_WORLD_BOXES, bf::QUERY_WORLD_SEED, "textures/bench/solid");
		fs.files["maps/bench.map"] = generated.mapText;
		numBoxes = static_cast<int>(generated.brushes.size());
		fs.files["maps/bench.proc"] = "PROC \"4\" 0\nnodes\n{\n0\n}\n";
		declManagerLocal.Init();
		map = std::make_unique<kaMapFile>();
		collisionModelManagerLocal.Init();
		if (!map->Parse("maps/bench.map", true)) {
			failure = "the generated map does not read";
			return;
		}
		crc = map->GetGeometryCRC();
		// The build writes the text file; the binary write mirrors it as the pre-tokenised form.
		cvarSystem->SetCVarInteger("com_binaryWrite", 1);
		Build();
		cvarSystem->SetCVarInteger("com_binaryWrite", 0);
		if (fs.files.count("maps/bench.cm") == 0 || fs.files.count("maps/bench.cmc") == 0) {
			failure = "the build wrote no collision file or no pre-tokenised form";
			return;
		}
		collisionModelManagerLocal.WriteGeneratedCollisionCache(SOURCE, crc, OWNER);
		if (fs.cache.entries.empty()) {
			failure = "the models were not stored in the generated cache";
			return;
		}
		world = collisionModelManagerLocal.FindModel("maps/bench/worldMap");
		built = ShapeOf(world);
		if (!BuiltWhole()) {
			failure = "the build did not make a world of every box brush";
		}
	}

	// Every generated box is a brush of the world, with its six faces as polygons.
	bool BuiltWhole() const { return built.brushes == numBoxes && built.polygons == 6 * numBoxes && built.vertices > 0; }

	// The world now loaded is the one the build made.
	bool LoadedWorldHolds() const {
		return failure == nullptr && BuiltWhole() && ShapeOf(collisionModelManagerLocal.FindModel("maps/bench/worldMap")) == built;
	}

	~FileFixture() {
		collisionModelManagerLocal.Shutdown();
		declManagerLocal.Shutdown();
	}

	void Build() {
		collisionModelManagerLocal.LoadMap(map.get(), true);
		// Drops the map's references, so the cache may replace its models.
		collisionModelManagerLocal.FreeMap(map->GetName());
	}

	void Count(benchmark::State &state) {
		world = collisionModelManagerLocal.FindModel("maps/bench/worldMap");
		state.counters["polygons"] = world != nullptr ? world->numPolygons : 0;
		state.counters["bytes"] = static_cast<double>(fs.files["maps/bench.cm"].size());
	}
};

FileFixture &Get() {
	return BenchTakeFixture<FileFixture, BenchSavedCollisionServices>();
}

// Baseline: building the models from the map.
void BM_BuildFromMap(benchmark::State &state) {
	FileFixture &f = Get();
	if (f.failure == nullptr) {
		collisionModelManagerLocal.LoadMap(f.map.get(), true);
	}
	const bool ok = f.LoadedWorldHolds();
	if (f.failure == nullptr) {
		collisionModelManagerLocal.FreeMap(f.map->GetName());
	}
	if (!BenchRequire(state, ok, f.failure != nullptr ? f.failure : "the build made another world")) {
		return;
	}
	for (auto _ : state) {
		f.Build();
	}
	f.Count(state);
}
BENCHMARK(BM_BuildFromMap)->Unit(benchmark::kMillisecond);

void BM_ReadTextFile(benchmark::State &state) {
	FileFixture &f = Get();
	cvarSystem->SetCVarBool("com_binaryRead", false);
	if (!BenchRequire(state, f.failure == nullptr && collisionModelManagerLocal.LoadCollisionModelFile("maps/bench", f.crc) && f.LoadedWorldHolds(),
					  f.failure != nullptr ? f.failure : "the text file does not read back as the built world")) {
		return;
	}
	for (auto _ : state) {
		if (!collisionModelManagerLocal.LoadCollisionModelFile("maps/bench", f.crc)) {
			state.SkipWithError("the text file did not read");
			break;
		}
	}
	f.Count(state);
}
BENCHMARK(BM_ReadTextFile)->Unit(benchmark::kMillisecond);

void BM_ReadPreTokenisedFile(benchmark::State &state) {
	FileFixture &f = Get();
	cvarSystem->SetCVarBool("com_binaryRead", true);
	if (!BenchRequire(state, f.failure == nullptr && collisionModelManagerLocal.LoadCollisionModelFile("maps/bench", f.crc) && f.LoadedWorldHolds(),
					  f.failure != nullptr ? f.failure : "the pre-tokenised file does not read back as the built world")) {
		cvarSystem->SetCVarBool("com_binaryRead", false);
		return;
	}
	for (auto _ : state) {
		if (!collisionModelManagerLocal.LoadCollisionModelFile("maps/bench", f.crc)) {
			state.SkipWithError("the pre-tokenised file did not read");
			break;
		}
	}
	cvarSystem->SetCVarBool("com_binaryRead", false);
	f.Count(state);
}
BENCHMARK(BM_ReadPreTokenisedFile)->Unit(benchmark::kMillisecond);

void BM_ReadGeneratedCache(benchmark::State &state) {
	FileFixture &f = Get();
	if (!BenchRequire(state, f.failure == nullptr && collisionModelManagerLocal.LoadGeneratedCollisionCache(SOURCE, f.crc, OWNER) && f.LoadedWorldHolds(),
					  f.failure != nullptr ? f.failure : "the generated cache does not decode to the built world")) {
		return;
	}
	for (auto _ : state) {
		if (!collisionModelManagerLocal.LoadGeneratedCollisionCache(SOURCE, f.crc, OWNER)) {
			state.SkipWithError("the generated cache did not decode");
			break;
		}
	}
	f.Count(state);
}
BENCHMARK(BM_ReadGeneratedCache)->Unit(benchmark::kMillisecond);

// A complete tree of depth levels over the 64-unit square whose lowest splits no polygon crosses,
// with squares polygons filed into it: each lands in 2^(depth-1) leaves.
kaCollisionModelLocal *StraddlingModel(int depth, int squares) {
	kaCollisionModelManagerLocal &cm = collisionModelManagerLocal;
	kaCollisionModelLocal *model = cm.AllocModel();
	model->name = "bench/straddling";
	model->sourceChecksum = 0;
	struct Build {
		kaCollisionModelManagerLocal &cm;
		kaCollisionModelLocal *model;
		cm_node_s *Node(cm_node_s *parent, int depth) {
			cm_node_s *node = cm.AllocNode(model, CM_NODE_POOL_TREE);
			model->numNodes++;
			node->parent = parent;
			node->planeType = -1;
			if (depth > 0) {
				node->planeType = depth == 1 ? 2 : 0;
				node->planeDist = depth == 1 ? 1000.0f : 32.0f;
				node->children[0] = Node(node, depth - 1);
				node->children[1] = Node(node, depth - 1);
			}
			return node;
		}
	} build{cm, model};
	model->rootNode = build.Node(nullptr, depth);
	for (int i = 0; i < squares; i++) {
		cm_polygon_s *p = cm.AllocPolygon(model, 4);
		p->numEdges = 4;
		p->bounds[0].Set(0.0f, 0.0f, 0.0f);
		p->bounds[1].Set(64.0f, 64.0f, 0.0f);
		p->plane.SetNormal(kaVec3(0.0f, 0.0f, 1.0f));
		cm.R_FilterPolygonIntoTree(model, model->rootNode, nullptr, p);
	}
	return model;
}

const int STRADDLING_DEPTH = 10;

// Baseline: every live polygon's references cleared from the root, then the polygon freed.
void ClearFromTheRoot(kaCollisionModelLocal *model, cm_node_s *node) {
	kaCollisionModelManagerLocal &cm = collisionModelManagerLocal;
	for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
		if (cm_polygon_s *p = pref->p) {
			cm.RemovePolygonReferences_r(model->rootNode, p);
			cm.FreePolygon(model, p);
		}
	}
	if (node->planeType != -1) {
		ClearFromTheRoot(model, node->children[0]);
		ClearFromTheRoot(model, node->children[1]);
	}
}

// Does any node still hold a reference to a live polygon?
bool HoldsPolygons(const cm_node_s *node) {
	for (const cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
		if (pref->p != nullptr) {
			return true;
		}
	}
	return node->planeType != -1 && (HoldsPolygons(node->children[0]) || HoldsPolygons(node->children[1]));
}

// The tree freed as the manager frees it, or after the baseline's clearing from the root.
void FreeStraddlingTree(benchmark::State &state, bool clearFromTheRoot) {
	Get();
	// Every square is filed into half the leaves; the baseline's clearing leaves no reference live.
	{
		const int squares = static_cast<int>(state.range(0));
		kaCollisionModelLocal *model = StraddlingModel(STRADDLING_DEPTH, squares);
		bool ok = model->numPolygonRefs == squares << (STRADDLING_DEPTH - 1) && HoldsPolygons(model->rootNode);
		if (clearFromTheRoot) {
			ClearFromTheRoot(model, model->rootNode);
			ok = ok && !HoldsPolygons(model->rootNode);
		}
		collisionModelManagerLocal.DestroyModel(model);
		if (!BenchRequire(state, ok, "the straddling tree does not hold what it should")) {
			return;
		}
	}
	int64_t refs = 0;
	for (auto _ : state) {
		state.PauseTiming();
		kaCollisionModelLocal *model = StraddlingModel(STRADDLING_DEPTH, static_cast<int>(state.range(0)));
		refs = model->numPolygonRefs;
		state.ResumeTiming();
		if (clearFromTheRoot) {
			ClearFromTheRoot(model, model->rootNode);
		}
		collisionModelManagerLocal.DestroyModel(model);
	}
	state.counters["refs"] = static_cast<double>(refs);
}

void BM_FreeStraddlingTree(benchmark::State &state) {
	FreeStraddlingTree(state, false);
}

void BM_FreeStraddlingTreeFromTheRoot(benchmark::State &state) {
	FreeStraddlingTree(state, true);
}
BENCHMARK(BM_FreeStraddlingTree)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeStraddlingTreeFromTheRoot)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
