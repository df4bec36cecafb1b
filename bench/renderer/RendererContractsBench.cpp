// What the contracts' checks cost: the full evaluation of 256 passes against a 64-register table,
// beside a plain loop reading the same 256 conditions from the same table without validation.

#include <memory>

#include <benchmark/benchmark.h>

#include "../BenchCheck.h"
#include "renderer/system/RendererContracts.h"

namespace {

struct benchPasses_t {
	rendererMaterialPassList_s list;
	rendererEvaluatedMaterialPassList_s evaluated;
	float registers[64];
};

// The passes wrap around the 64 registers four times, so pass 70 takes its condition from register
// 6, its first colour component from 7 and a texture matrix entry from 8.
std::unique_ptr<benchPasses_t> MakePasses() {
	auto b = std::make_unique<benchPasses_t>();
	for (int i = 0; i < 64; i++) {
		// Registers cycle through 0, 1, 2, small whole numbers that a float holds exactly, which
		// lets the checks compare with == and no tolerance.
		b->registers[i] = static_cast<float>(i % 3);
	}
	RendererContracts_ResetMaterialPassList(b->list);
	for (int i = 0; i < 256; i++) {
		rendererMaterialPass_s pass = RendererContracts_DefaultMaterialPass();
		pass.stageIndex = i;
		pass.condition = RendererContracts_Register(i % 64);
		pass.colour[0] = RendererContracts_Register((i + 1) % 64);
		pass.textureMatrix[2] = RendererContracts_Register((i + 2) % 64);
		pass.blendEnabled = (i & 1) != 0;
		RendererContracts_AppendMaterialPass(b->list, pass);
	}
	return b;
}

// Pass i reads register i % 64, which holds (i % 64) % 3: a pass is enabled where that is not 0.
float KnownCondition(int i) {
	return static_cast<float>((i % 64) % 3);
}
// Of registers 0 to 63, 22 hold 0 (the multiples of 3) and 42 do not; four rounds of them give 168
// enabled passes.
uint32_t KnownEnabled() {
	uint32_t enabled = 0;
	for (int i = 0; i < 256; i++) {
		enabled += KnownCondition(i) != 0.0f;
	}
	return enabled;
}

void BM_EvaluateMaterialPassList_Ours(benchmark::State &state) {
	auto b = MakePasses();
	if (!BenchRequire(state, b->list.count == 256, "the list holds 256 passes")) {
		return;
	}
	// The status is tested first, so the counts are compared only after a successful evaluation.
	bool known = RendererContracts_EvaluateMaterialPassList(b->evaluated, b->list, b->registers, 64) ==
	                 RENDERER_PASS_EVAL_OK &&
	             b->evaluated.count == 256 && b->evaluated.enabledCount == KnownEnabled();
	// Having known in the loop condition ends the walk at the first mismatch and skips it if the
	// counts already differ.
	for (int i = 0; known && i < 256; i++) {
		known = b->evaluated.passes[i].condition == KnownCondition(i) &&
		        b->evaluated.passes[i].enabled == (KnownCondition(i) != 0.0f);
	}
	if (!BenchRequire(state, known, "the evaluated passes differ from their registers")) {
		return;
	}
	for (auto _ : state) {
		const auto status = RendererContracts_EvaluateMaterialPassList(b->evaluated, b->list, b->registers, 64);
		benchmark::DoNotOptimize(status);
		// Makes the compiler treat the stored results as read, so the writes cannot be dropped.
		benchmark::ClobberMemory();
	}
	BenchRequire(state, b->evaluated.count == 256, "every pass evaluated");
	state.SetItemsProcessed(state.iterations() * 256);
}

// The index goes into the table unchecked, which holds because MakePasses keeps every condition
// index below 64.
void BM_EvaluateMaterialPassList_Other(benchmark::State &state) {
	auto b = MakePasses();
	float conditions[256];
	const auto read = [&] {
		uint32_t enabled = 0;
		for (int i = 0; i < 256; i++) {
			conditions[i] = b->registers[b->list.passes[i].condition.index];
			enabled += conditions[i] != 0.0f;
		}
		return enabled;
	};
	// read() has to run before the loop below, as it fills the conditions compared there.
	bool known = read() == KnownEnabled();
	for (int i = 0; known && i < 256; i++) {
		known = conditions[i] == KnownCondition(i);
	}
	if (!BenchRequire(state, known, "the conditions read differ from their registers")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(read());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * 256);
}

BENCHMARK(BM_EvaluateMaterialPassList_Ours);
BENCHMARK(BM_EvaluateMaterialPassList_Other);

} // namespace
