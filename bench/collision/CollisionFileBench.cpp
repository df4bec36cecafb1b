// A large map's collision models (the generated world of about 3,400 box brushes the query
// benchmark uses, some 20,000 polygons) loaded four ways: built from the map (the baseline, which
// also writes the collision file, as a build does), read from the collision text file, from its
// pre-tokenised form, and decoded from the generated cache. Everything lives in memory, so the
// figures are the parsers' and builders' own.
//
// Then freeing a model whose tree files every polygon into half its leaves, as a forged file's
// would: in one pass (ours) beside clearing each polygon's references from the root before freeing
// it (the baseline), which grows with the references times the leaves' lists.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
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

[[noreturn]] void Abort(const char *what) {
	std::fprintf(stderr, "collision file bench: %s\n", what);
	std::abort();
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

	FileFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &declManagerLocal;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		collisionModelManager = &collisionModelManagerLocal;
		fs.files["materials/bench.mtr"] = "_tracemodel { }\ntextures/bench/solid { }\n";
		fs.files["maps/bench.map"] =
		    bf::QueryWorld(bf::QUERY_WORLD_BOXES, bf::QUERY_WORLD_SEED, "textures/bench/solid").mapText;
		fs.files["maps/bench.proc"] = "PROC \"4\" 0\nnodes\n{\n0\n}\n";
		declManagerLocal.Init();
		map = std::make_unique<kaMapFile>();
		if (!map->Parse("maps/bench.map", true)) {
			Abort("the generated map does not read");
		}
		crc = map->GetGeometryCRC();
		collisionModelManagerLocal.Init();
		// The build writes the text file; the binary write mirrors it as the pre-tokenised form.
		cvarSystem->SetCVarInteger("com_binaryWrite", 1);
		Build();
		cvarSystem->SetCVarInteger("com_binaryWrite", 0);
		if (fs.files.count("maps/bench.cm") == 0 || fs.files.count("maps/bench.cmc") == 0) {
			Abort("the build wrote no collision file or no pre-tokenised form");
		}
		collisionModelManagerLocal.WriteGeneratedCollisionCache(SOURCE, crc, OWNER);
		if (fs.cache.entries.empty()) {
			Abort("the models were not stored in the generated cache");
		}
		world = collisionModelManagerLocal.FindModel("maps/bench/worldMap");
		if (world == nullptr) {
			Abort("no world model");
		}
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
	for (auto _ : state) {
		f.Build();
	}
	f.Count(state);
}
BENCHMARK(BM_BuildFromMap)->Unit(benchmark::kMillisecond);

void BM_ReadTextFile(benchmark::State &state) {
	FileFixture &f = Get();
	cvarSystem->SetCVarBool("com_binaryRead", false);
	for (auto _ : state) {
		if (!collisionModelManagerLocal.LoadCollisionModelFile("maps/bench", f.crc)) {
			Abort("the text file did not read");
		}
	}
	f.Count(state);
}
BENCHMARK(BM_ReadTextFile)->Unit(benchmark::kMillisecond);

void BM_ReadPreTokenisedFile(benchmark::State &state) {
	FileFixture &f = Get();
	cvarSystem->SetCVarBool("com_binaryRead", true);
	for (auto _ : state) {
		if (!collisionModelManagerLocal.LoadCollisionModelFile("maps/bench", f.crc)) {
			Abort("the pre-tokenised file did not read");
		}
	}
	cvarSystem->SetCVarBool("com_binaryRead", false);
	f.Count(state);
}
BENCHMARK(BM_ReadPreTokenisedFile)->Unit(benchmark::kMillisecond);

void BM_ReadGeneratedCache(benchmark::State &state) {
	FileFixture &f = Get();
	for (auto _ : state) {
		if (!collisionModelManagerLocal.LoadGeneratedCollisionCache(SOURCE, f.crc, OWNER)) {
			Abort("the generated cache did not decode");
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

// The tree freed as the manager frees it, or after the baseline's clearing from the root.
void FreeStraddlingTree(benchmark::State &state, bool clearFromTheRoot) {
	Get();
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
