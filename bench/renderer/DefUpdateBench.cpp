// Entity updates for 10,000 entities: the full rebuild beside the two shortcuts (an unchanged
// description, a callback entity that moved only inside its bounds); one entity's area
// references pushed into a 4096-area tree beside a scan of every leaf box; and adding 1,000 and
// 10,000 entity defs, ours beside the scan for the lowest free slot that adds used to make.

#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

constexpr int DEPTH = 12; // 4096 leaves
constexpr float ROOT = 4096.0f;
constexpr int ENTITIES = 10000;

bool StayPut(renderEntity_s *, const renderView_s *) { return false; }

struct defWorld_s {
	kaRenderWorldLocal world;
	std::vector<kaBounds> leaves;
	std::vector<renderEntity_s> entities;
	std::vector<kaBounds> boxes;
	kaRenderModelStatic model;

	defWorld_s() {
		const int numNodes = (1 << DEPTH) - 1;
		world.numPortalAreas = 1 << DEPTH;
		world.portalAreas =
			static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * world.numPortalAreas));
		world.SetupAreaRefs();
		world.numAreaNodes = numNodes;
		world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * numNodes));
		int nextNode = 0;
		Split(kaBounds(kaVec3(-ROOT, -ROOT, -ROOT), kaVec3(ROOT, ROOT, ROOT)), 0, nextNode);
		world.CommonChildrenArea_r(&world.areaNodes[0]);
		model.InitEmpty("bench");

		std::mt19937 rng(108);
		std::uniform_real_distribution<float> coord(-ROOT + 64.0f, ROOT - 64.0f);
		std::uniform_real_distribution<float> size(1.0f, 64.0f);
		for (int i = 0; i < ENTITIES; i++) {
			renderEntity_s re;
			std::memset(&re, 0, sizeof(re));
			re.hModel = &model;
			re.updateCallback = StayPut;
			re.axis.Identity();
			re.origin = kaVec3(coord(rng), coord(rng), coord(rng));
			const kaVec3 half(size(rng), size(rng), size(rng));
			re.callbackBounds = kaBounds(-half, half);
			entities.push_back(re);
			boxes.emplace_back(re.origin - half, re.origin + half);
		}
		for (int i = 0; i < ENTITIES; i++) {
			world.UpdateEntityDef(i, &entities[i]);
		}
	}

	int Split(const kaBounds &box, int depth, int &nextNode) {
		if (depth == DEPTH) {
			leaves.push_back(box);
			return -static_cast<int>(leaves.size());
		}
		const int index = nextNode++;
		const int axis = depth % 3;
		const float mid = (box[0][axis] + box[1][axis]) * 0.5f;
		kaBounds upper = box;
		kaBounds lower = box;
		upper[0][axis] = mid;
		lower[1][axis] = mid;
		kaPlane plane(0, 0, 0, -mid);
		plane[axis] = 1.0f;
		world.areaNodes[index].plane = plane;
		world.areaNodes[index].children[0] = Split(upper, depth + 1, nextNode);
		world.areaNodes[index].children[1] = Split(lower, depth + 1, nextNode);
		return index;
	}

	// The areas whose leaf boxes overlap the box, as a world without a tree would find them.
	int ScanOverlaps(const kaBounds &q, std::vector<int> &areas) const {
		areas.clear();
		for (size_t i = 0; i < leaves.size(); i++) {
			const kaBounds &b = leaves[i];
			if (q[0].x < b[1].x && b[0].x < q[1].x && q[0].y < b[1].y && b[0].y < q[1].y && q[0].z < b[1].z &&
			    b[0].z < q[1].z) {
				areas.push_back(static_cast<int>(i));
			}
		}
		return static_cast<int>(areas.size());
	}
};

defWorld_s &World() {
	static defWorld_s world;
	return world;
}

int RefCount(const kaRenderEntityLocal *def) {
	int n = 0;
	for (const areaReference_s *ref = def->entityRefs; ref != nullptr; ref = ref->ownerNext) {
		n++;
	}
	return n;
}

void BM_UpdateEntityDef_Rebuild(benchmark::State &state) {
	defWorld_s &w = World();
	float shift = 0.5f;
	for (auto _ : state) {
		shift = -shift;
		for (int i = 0; i < ENTITIES; i++) {
			w.entities[i].origin.x += shift;
			w.world.UpdateEntityDef(i, &w.entities[i]);
		}
	}
	state.SetItemsProcessed(state.iterations() * ENTITIES);
}

void BM_UpdateEntityDef_Unchanged(benchmark::State &state) {
	defWorld_s &w = World();
	for (auto _ : state) {
		for (int i = 0; i < ENTITIES; i++) {
			w.world.UpdateEntityDef(i, &w.entities[i]);
		}
	}
	state.SetItemsProcessed(state.iterations() * ENTITIES);
}

void BM_UpdateEntityDef_CallbackMove(benchmark::State &state) {
	defWorld_s &w = World();
	float parm = 0.0f;
	for (auto _ : state) {
		parm += 1.0f;
		for (int i = 0; i < ENTITIES; i++) {
			w.entities[i].materialParms[4] = parm;
			w.world.UpdateEntityDef(i, &w.entities[i]);
		}
	}
	state.SetItemsProcessed(state.iterations() * ENTITIES);
}

void BM_CreateEntityRefs_Ours(benchmark::State &state) {
	defWorld_s &w = World();
	int i = 0;
	for (auto _ : state) {
		kaRenderEntityLocal *def = w.world.entityDefs[i];
		w.world.FreeEntityRefs(def);
		R_CreateEntityRefs(def);
		i = (i + 1) % ENTITIES;
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_CreateEntityRefs_Other(benchmark::State &state) {
	defWorld_s &w = World();
	std::vector<int> areas;
	for (int i = 0; i < 64; i++) {
		kaRenderEntityLocal *def = w.world.entityDefs[i];
		w.world.FreeEntityRefs(def);
		R_CreateEntityRefs(def);
		if (!BenchRequire(state, w.ScanOverlaps(w.boxes[i], areas) == RefCount(def),
		                  "the scan and the push reach different areas")) {
			return;
		}
	}
	int i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(w.ScanOverlaps(w.boxes[i], areas));
		i = (i + 1) % ENTITIES;
	}
	state.SetItemsProcessed(state.iterations());
}

// A world of two areas for the adds: what is timed is finding the handle, not the tree.
struct addWorld_s {
	kaRenderWorldLocal world;
	kaRenderModelStatic model;
	renderEntity_s re;

	addWorld_s() {
		world.numPortalAreas = 2;
		world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * 2));
		world.SetupAreaRefs();
		world.numAreaNodes = 1;
		world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t)));
		world.areaNodes[0] = {kaPlane(1, 0, 0, 0), {-1, -2}, -2};
		model.InitEmpty("bench_add");
		std::memset(&re, 0, sizeof(re));
		re.hModel = &model;
		re.updateCallback = StayPut;
		re.axis.Identity();
		re.origin = kaVec3(8, 0, 0);
		re.callbackBounds = kaBounds(kaVec3(-1, -1, -1), kaVec3(1, 1, 1));
	}
	~addWorld_s() { FreeAll(); }
	void FreeAll() {
		for (int i = 0; i < world.entityDefs.Num(); i++) {
			if (world.entityDefs[i] != nullptr) {
				world.FreeEntityDef(i);
			}
		}
	}
};

// The add as it was: a scan from the first slot for a null one, else a slot appended.
int AddByScan(kaRenderWorldLocal &world, const renderEntity_s &re) {
	int handle = -1;
	for (int i = 0; i < world.entityDefs.Num() && handle < 0; i++) {
		if (world.entityDefs[i] == nullptr) {
			handle = i;
		}
	}
	if (handle < 0) {
		handle = world.entityDefs.Append(nullptr);
	}
	world.UpdateEntityDef(handle, &re);
	return handle;
}

int AddOurs(kaRenderWorldLocal &world, const renderEntity_s &re) {
	return world.AddEntityDef(&re);
}

// Each run adds n defs into the slots the previous run freed, lowest first, as a level that
// spawns its entities again does.
void AddEntityDefs(benchmark::State &state, int (*add)(kaRenderWorldLocal &, const renderEntity_s &)) {
	const int n = static_cast<int>(state.range(0));
	addWorld_s w;
	// Both ways hand out 0 to n - 1 in order, fresh and after a run freed every slot; and a slot
	// freed in the middle is the next one taken.
	for (int round = 0; round < 2; round++) {
		for (int i = 0; i < n; i++) {
			if (!BenchRequire(state, add(w.world, w.re) == i, "an add took another handle than the lowest free one")) {
				return;
			}
		}
		w.world.FreeEntityDef(n / 2);
		if (!BenchRequire(state, add(w.world, w.re) == n / 2, "a freed handle was not the next one taken")) {
			return;
		}
		w.FreeAll();
	}
	for (auto _ : state) {
		for (int i = 0; i < n; i++) {
			benchmark::DoNotOptimize(add(w.world, w.re));
		}
		state.PauseTiming();
		w.FreeAll();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_AddEntityDef_Ours(benchmark::State &state) {
	AddEntityDefs(state, AddOurs);
}

void BM_AddEntityDef_SlotScan(benchmark::State &state) {
	AddEntityDefs(state, AddByScan);
}

BENCHMARK(BM_AddEntityDef_Ours)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddEntityDef_SlotScan)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateEntityDef_Rebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateEntityDef_Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateEntityDef_CallbackMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateEntityRefs_Ours);
BENCHMARK(BM_CreateEntityRefs_Other);

} // namespace
