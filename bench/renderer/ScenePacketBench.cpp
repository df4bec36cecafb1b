// One 4096-packet scene-packet frame over 512 materials, 1024 triangle surfaces and 256 view
// entities: the frame's own de-duplication through its thread's lookup slots, beside the same
// de-duplication through std::unordered_map and beside the frame filled on a thread without a slot
// (linear search).

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/MaterialBuilder.h"

namespace {

// Three benchmarks push the same fixed, randomly wired surfaces through find-or-add of material,
// geometry and instance records. One const scene is built on first use and shared, so packets,
// frames and maps hold only pointers into it. Each benchmark first does one untimed run and checks
// its records against the surfaces, and returns without timing if they differ. A frame has to be
// cleared before each fill, because one fill already adds SCENE_PACKET_MAX_DRAWS packets.
struct packetScene_s {
	// A deque keeps earlier elements in place as emplace_back adds more, and the surfaces hold
	// pointers to these materials. The vectors below get their full size in the constructor and
	// must not grow later, for the same reason.
	std::deque<kaMaterial> materials;
	std::vector<srfTriangles_s> tris;
	std::vector<viewEntity_s> spaces;
	std::vector<drawSurf_s> surfaces;
	glIndex_t indexes[3] = {0, 1, 2};

	~packetScene_s() {
		for (kaMaterial &m : materials) {
			m.FreeData();
		}
	}
	packetScene_s() : tris(1024), spaces(256), surfaces(SCENE_PACKET_MAX_DRAWS) {
		for (int i = 0; i < 512; i++) {
			kaMaterial &m = materials.emplace_back();
			MaterialBuilder(m).AddStage().lighting = STAGE_AMBIENT;
			m.coverage = COVERAGE_OPAQUE;
		}
		for (srfTriangles_s &t : tris) {
			std::memset(&t, 0, sizeof(t));
			t.numVerts = 3;
			t.numIndexes = 3;
			// All the triangle surfaces share this object's one index array, so a copied scene
			// would still point into the scene it came from.
			t.indexes = indexes;
		}
		// The fixed seed gives the same surfaces on every run. With 4096 draws a material is used
		// about 8 times, a triangle surface 4 times and an entity 16 times on average, but some
		// may never be drawn.
		std::mt19937 rng(88);
		for (drawSurf_s &s : surfaces) {
			s.surfMaterial = &materials[rng() % 512];
			s.triangles = &tris[rng() % 1024];
			s.entity = &spaces[rng() % 256];
		}
	}
};

const packetScene_s &Scene() {
	static packetScene_s scene;
	return scene;
}

void Fill(kaScenePacketFrame &frame, const packetScene_s &scene) {
	frame.AddPass(RPC_GUI, true, false);
	// Packets go in by surface index, and FrameMatches relies on packet i belonging to surface i.
	for (int i = 0; i < SCENE_PACKET_MAX_DRAWS; i++) {
		frame.AddDrawPacket(&scene.surfaces[i], RPC_GUI, i, 0);
	}
}

// Every packet points at the records of its own surface, and each material, pair of triangle
// surface and material (a geometry record's deform record names its material) and entity has one
// record.
bool FrameMatches(const kaScenePacketFrame &frame, const packetScene_s &scene) {
	// The expected counts come from the surfaces and not from the pool sizes, since a record
	// exists only for what was drawn. Pairs of triangle surface and material seldom repeat: 4096
	// draws from 1024 * 512 = 524288 pairs give about 16 repeats.
	std::unordered_set<const void *> materials, spaces;
	std::set<std::pair<const void *, const void *>> geometry;
	for (const drawSurf_s &s : scene.surfaces) {
		materials.insert(s.surfMaterial);
		geometry.emplace(s.triangles, s.surfMaterial);
		spaces.insert(s.entity);
	}
	if (frame.NumDrawPackets() != SCENE_PACKET_MAX_DRAWS || frame.NumMaterialRecords() != int(materials.size()) ||
	    frame.NumGeometryRecords() != int(geometry.size()) || frame.NumInstanceRecords() != int(spaces.size())) {
		return false;
	}
	// The counts alone would accept packets that point at the wrong records, so each packet's
	// pointers are compared too.
	for (int i = 0; i < SCENE_PACKET_MAX_DRAWS; i++) {
		const drawPacket_s &d = frame.DrawPacket(i);
		const drawSurf_s &s = scene.surfaces[i];
		if (d.surface != &s || d.material == nullptr || d.material->material != s.surfMaterial ||
		    d.geometry == nullptr || d.geometry->triangles != s.triangles || d.instance == nullptr ||
		    d.instance->space != s.entity) {
			return false;
		}
	}
	return true;
}

void BM_ScenePacketFrameWithLookupSlots(benchmark::State &state) {
	const packetScene_s &scene = Scene();
	auto frame = std::make_unique<kaScenePacketFrame>();
	frame->Clear();
	Fill(*frame, scene);
	if (!BenchRequire(state, FrameMatches(*frame, scene), "the frame's records differ from its surfaces")) {
		return;
	}
	for (auto _ : state) {
		frame->Clear();
		Fill(*frame, scene);
		benchmark::DoNotOptimize(frame->NumMaterialRecords());
	}
	state.SetItemsProcessed(state.iterations() * SCENE_PACKET_MAX_DRAWS);
}
BENCHMARK(BM_ScenePacketFrameWithLookupSlots);

// The same three find-or-add lookups per packet through the standard hash map.
void BM_ScenePacketDedupUnorderedMap(benchmark::State &state) {
	const packetScene_s &scene = Scene();
	struct pairHash {
		// The standard library has no hash for std::pair. The factor 31 makes the order of the two
		// pointers count.
		size_t operator()(const std::pair<const void *, const void *> &p) const {
			return std::hash<const void *>()(p.first) * 31 + std::hash<const void *>()(p.second);
		}
	};
	std::unordered_map<const void *, int> materials;
	std::unordered_map<std::pair<const void *, const void *>, int, pairHash> geometry, instances;
	std::vector<int> indexes(SCENE_PACKET_MAX_DRAWS * 3);
	const auto dedup = [&] {
		materials.clear();
		geometry.clear();
		instances.clear();
		for (int i = 0; i < SCENE_PACKET_MAX_DRAWS; i++) {
			const drawSurf_s &s = scene.surfaces[i];
			// The size is read before the insertion, so a new key gets the next free number and a
			// known key keeps its own: materials A, B, A give 0, 1, 0.
			indexes[i * 3] = materials.try_emplace(s.surfMaterial, static_cast<int>(materials.size())).first->second;
			indexes[i * 3 + 1] = geometry
			                         .try_emplace(std::make_pair<const void *, const void *>(s.triangles, s.surfMaterial),
			                                      static_cast<int>(geometry.size()))
			                         .first->second;
			// The scene never sets registers, so these pairs are as many as the entities that
			// FrameMatches counts.
			indexes[i * 3 + 2] = instances
			                         .try_emplace(std::make_pair<const void *, const void *>(s.entity, s.registers),
			                                      static_cast<int>(instances.size()))
			                         .first->second;
		}
	};
	dedup();
	{
		auto frame = std::make_unique<kaScenePacketFrame>();
		frame->Clear();
		Fill(*frame, scene);
		// Numbering the frame's records in first-seen order must give the map's indexes.
		std::unordered_map<const void *, int> order[3];
		bool same = FrameMatches(*frame, scene);
		// A failed FrameMatches skips this loop, so the records compared here are never null.
		for (int i = 0; same && i < SCENE_PACKET_MAX_DRAWS; i++) {
			const drawPacket_s &d = frame->DrawPacket(i);
			const void *records[3] = {d.material, d.geometry, d.instance};
			for (int k = 0; k < 3; k++) {
				// The record addresses differ from the map's keys, so only the order of first
				// appearance can be compared. Both sides number from 0 in packet order, with k
				// matching the three slots per packet in indexes.
				const int n = order[k].try_emplace(records[k], static_cast<int>(order[k].size())).first->second;
				same = same && n == indexes[i * 3 + k];
			}
		}
		if (!BenchRequire(state, same, "the map's records differ from the frame's")) {
			return;
		}
	}
	for (auto _ : state) {
		dedup();
		benchmark::DoNotOptimize(indexes.data());
	}
	state.SetItemsProcessed(state.iterations() * SCENE_PACKET_MAX_DRAWS);
}
BENCHMARK(BM_ScenePacketDedupUnorderedMap);

// A frame whose lookup slot lives on another thread searches its records linearly here.
void BM_ScenePacketFrameWithoutLookupSlot(benchmark::State &state) {
	const packetScene_s &scene = Scene();
	std::unique_ptr<kaScenePacketFrame> frame;
	// Each join ends the helper thread before the frame is touched again, so the frame is never
	// used by two threads at once.
	std::thread([&] { frame = std::make_unique<kaScenePacketFrame>(); }).join();
	std::thread([&] { frame->Clear(); }).join();
	Fill(*frame, scene);
	if (!BenchRequire(state, FrameMatches(*frame, scene), "the frame's records differ from its surfaces")) {
		return;
	}
	for (auto _ : state) {
		// Starting the thread and clearing stay out of the measured time. The loop therefore times
		// the fill alone, while the benchmark with lookup slots times its clear as well.
		state.PauseTiming();
		std::thread([&] { frame->Clear(); }).join();
		state.ResumeTiming();
		Fill(*frame, scene);
		benchmark::DoNotOptimize(frame->NumMaterialRecords());
	}
	state.SetItemsProcessed(state.iterations() * SCENE_PACKET_MAX_DRAWS);
}
BENCHMARK(BM_ScenePacketFrameWithoutLookupSlot);

} // namespace
