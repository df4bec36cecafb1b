// The material resource table: preparing a frame of 1,024 records of four ambient stages each,
// every record referenced by a GUI and a world-ambient packet so both pools fill, per record; and
// the material lookup over those records beside std::unordered_map.

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "QuietCommon.h"
#include "lib/memory/Heap.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/memory/RenderHeap.h"
#include "BenchServices.h"
#include "BenchFixture.h"

namespace {

// The fixture builds 1,024 materials over 64 shared images, one scene record per material and two
// draw packets per record, then starts the resource table. Prepare() hands these arrays to the
// table as one frame, which has to happen before Complete() reads the counters or a material is
// looked up. Each benchmark checks its answers once outside the timing and stops if they are
// wrong. Work is counted in records, so the results read as time per record.
constexpr int RECORDS = 1024;
constexpr int STAGES = 4;
// One register beyond the predefined ones. Its index, EXP_REG_NUM_PREDEFINED, is the last valid
// one, and all stage conditions and colours below use it.
constexpr int REGISTERS = EXP_REG_NUM_PREDEFINED + 1;

struct resourceTableFixture_s {
	QuietCommon quiet;
	// Stages and records hold plain pointers to these images and materials. Members are destroyed
	// in reverse order, so the materials go before the images they point at.
	std::vector<std::unique_ptr<kaImage>> images;
	std::vector<std::unique_ptr<kaMaterial>> materials;
	std::vector<scenePacketMaterialRecord_s> records;
	std::vector<drawPacket_s> draws;
	// All materials point at this one array, so the fixture must stay at its address while they
	// are in use.
	float registers[REGISTERS];

	resourceTableFixture_s() {
		common = &quiet;
		for (int i = 0; i < REGISTERS; i++) {
			registers[i] = 1.0f;
		}
		for (int i = 0; i < 64; i++) {
			images.push_back(std::make_unique<kaImage>(("textures/bench" + std::to_string(i)).c_str()));
			images.back()->texnum = 100 + i;
		}
		// Sized before the loop, so the reference taken to each record stays valid while it is
		// filled.
		records.resize(RECORDS);
		for (int r = 0; r < RECORDS; r++) {
			auto material = std::make_unique<kaMaterial>();
			material->registerCount = REGISTERS;
			material->expressionRegisters = registers;
			material->stages = static_cast<shaderStage_t *>(R_ClearedStaticAlloc(sizeof(shaderStage_t) * STAGES));
			material->stageCount = material->ambientStageCount = STAGES;
			material->SetSort(0.0f);
			for (int s = 0; s < STAGES; s++) {
				shaderStage_t &stage = material->stages[s];
				// Record 0 uses images 0 to 3 and record 63 uses 63, 0, 1 and 2, so neighbouring
				// records share three of their four images.
				stage.texture.image = images[static_cast<size_t>((r + s) % 64)].get();
				// This register holds 1.0, so the condition is non-zero and the stage is not
				// switched off.
				stage.conditionRegister = EXP_REG_NUM_PREDEFINED;
				for (int32_t &c : stage.colorRegisters) {
					c = EXP_REG_NUM_PREDEFINED;
				}
				stage.drawStateBits = s == 0 ? 0 : (GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA);
			}
			scenePacketMaterialRecord_s &source = records[static_cast<size_t>(r)];
			std::memset(&source, 0, sizeof(source));
			source.material = material.get();
			source.materialClass = RMC_OPAQUE;
			source.coverage = COVERAGE_OPAQUE;
			source.diffuseImage = material->stages[0].texture.image;
			// Moving the pointer leaves the material where it is, so source.material stays valid.
			materials.push_back(std::move(material));
			// Both packets name the same record, which gives 2,048 packets in all, with record r
			// at 2r and 2r + 1.
			for (const bool gui : {true, false}) {
				drawPacket_s draw;
				std::memset(&draw, 0, sizeof(draw));
				draw.passCategory = gui ? RPC_GUI : RPC_AMBIENT;
				draw.sceneCategory = gui ? SPC_GUI : SPC_WORLD;
				draw.materialIndex = r;
				draws.push_back(draw);
			}
		}
		renderBackendCaps_s caps{};
		caps.maxTextureImageUnits = caps.maxTextureUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
	}
	void Prepare() const {
		materialResourceFrameSource_s source{records.data(), RECORDS, draws.data(), static_cast<int>(draws.size())};
		R_MaterialResourceTable_PrepareFrameFromSource(source);
	}
	// Every record compiled into both pools, as the benchmark means.
	bool Complete() const {
		// A record the table turned away would make the frame cheaper and the time misleading.
		// Each pool must hold 1,024 x 4 = 4,096 passes.
		const materialResourceTableStats_s &s = *R_MaterialResourceTable_Stats();
		return s.records == RECORDS && s.guiEligible == RECORDS && s.worldEligible == RECORDS &&
		       s.guiPasses == RECORDS * STAGES && s.worldPasses == RECORDS * STAGES;
	}
};

resourceTableFixture_s &Fixture() {
	return BenchTakeFixture<resourceTableFixture_s, BenchSavedRendererServices>();
}

void BM_MaterialResourceTable_PrepareFrame(benchmark::State &state) {
	resourceTableFixture_s &f = Fixture();
	f.Prepare();
	if (!BenchRequire(state, f.Complete(), "the frame did not compile every record into both pools")) {
		return;
	}
	for (auto _ : state) {
		f.Prepare();
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_MaterialResourceTable_PrepareFrame);

void BM_FindRecordForMaterial_Ours(benchmark::State &state) {
	resourceTableFixture_s &f = Fixture();
	f.Prepare();
	bool ok = f.Complete();
	for (int r = 0; r < RECORDS && ok; r++) {
		const materialResourceTableRecord_s *found = R_MaterialResourceTable_FindRecordForMaterial(f.materials[r].get());
		// Records were passed in the order of the materials, so the index found must be r.
		ok = found != nullptr && found->index == r;
	}
	if (!BenchRequire(state, ok, "a material did not find its own record")) {
		return;
	}
	for (auto _ : state) {
		int sum = 0;
		for (const std::unique_ptr<kaMaterial> &m : f.materials) {
			// The result is used without a null test because the check above found a record for
			// each material.
			sum += R_MaterialResourceTable_FindRecordForMaterial(m.get())->index;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_FindRecordForMaterial_Ours);

void BM_FindRecordForMaterial_Other(benchmark::State &state) {
	resourceTableFixture_s &f = Fixture();
	// Keyed by the same pointers with r as the value, so both lookup loops add up to the same sum,
	// 0 + 1 + ... + 1023 = 523,776. No prepared frame is needed here.
	std::unordered_map<const kaMaterial *, int> lookup;
	for (int r = 0; r < RECORDS; r++) {
		lookup.emplace(f.materials[r].get(), r);
	}
	bool ok = true;
	for (int r = 0; r < RECORDS && ok; r++) {
		ok = lookup.at(f.materials[r].get()) == r;
	}
	if (!BenchRequire(state, ok, "the map did not answer every material")) {
		return;
	}
	for (auto _ : state) {
		int sum = 0;
		for (const std::unique_ptr<kaMaterial> &m : f.materials) {
			sum += lookup.find(m.get())->second;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_FindRecordForMaterial_Other);

} // namespace
