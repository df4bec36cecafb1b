// The dynamic-resolution controller's work of a frame: looking the timed frame up in a full scale
// history, one controller update and the append, a million frames a run; beside the history scan
// alone, the part of the work that grows with the history's size. The controller's share is the
// difference, and it is constant.

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "support/DynamicResolutionConfig.h"

namespace {

constexpr int BENCH_DYNRES_LATENCY = 4;
constexpr uint32_t BENCH_DYNRES_GENERATION = 7;

// A full history of frames 1..128 at 100% and a loop the timer established; returns the next frame.
int StartLoop(temporalResolutionState_s &state, const temporalResolutionConfig_s &config) {
	R_TemporalResolution_ResetState();
	for (int frame = 1; frame <= TEMPORAL_SCALE_HISTORY; frame++) {
		R_TemporalResolution_AppendScaleSample(true, frame, BENCH_DYNRES_GENERATION, 100);
	}
	state = {};
	state.lastSampleFrame = -1;
	state.scale = 100;
	temporalResolutionSample_s none = {true, false, 1, -1, BENCH_DYNRES_GENERATION, 0, 0, 0};
	TemporalResolutionCore_Update(state, config, none, 1920, 1080, false, false);
	return TEMPORAL_SCALE_HISTORY + 1;
}

// One frame: the sample of the frame the GPU retired, the update, the append. The last eight frames
// of every 64 over the budget keep the loop dropping and raising.
temporalResolutionResult_s BenchFrame(temporalResolutionState_s &state, const temporalResolutionConfig_s &config,
                                      int frame) {
	const int timed = frame - BENCH_DYNRES_LATENCY;
	temporalResolutionSample_s sample = {true, true, 1, timed, BENCH_DYNRES_GENERATION,
	                                     (frame & 63) >= 56 ? 16000u : 10000u, 0, BENCH_DYNRES_LATENCY};
	sample.scale = R_TemporalResolution_FindScaleSample(timed, BENCH_DYNRES_GENERATION);
	const temporalResolutionResult_s result =
	    TemporalResolutionCore_Update(state, config, sample, 1920, 1080, false, false);
	R_TemporalResolution_AppendScaleSample(true, frame, BENCH_DYNRES_GENERATION, result.scale);
	return result;
}

void BM_TemporalResolution_UpdateWithScan(benchmark::State &state) {
	const temporalResolutionConfig_s config = DefaultDynamicResolutionConfig();
	temporalResolutionState_s loop;
	// The answers first: the first over-budget sample drops to 95, late ones at 100 hold.
	int frame = StartLoop(loop, config);
	while ((frame & 63) != 56) {
		BenchFrame(loop, config, frame++);
	}
	const temporalResolutionResult_s first = BenchFrame(loop, config, frame++);
	const temporalResolutionResult_s second = BenchFrame(loop, config, frame++);
	if (!BenchRequire(state, first.decision == TRD_DROP && first.scale == 95 && second.decision == TRD_HOLD,
	                  "the controller did not drop once on the first over-budget sample")) {
		return;
	}
	const uint64_t processed = loop.processed;
	int scaleSum = 0;
	for (auto _ : state) {
		scaleSum += BenchFrame(loop, config, frame++).scale;
	}
	benchmark::DoNotOptimize(scaleSum);
	BenchRequire(state, loop.processed - processed == static_cast<uint64_t>(state.iterations()) && loop.drops > 1 &&
	                        loop.raises > 0 && loop.rejected == 0,
	             "a sample was not consumed, or the loop never dropped and raised");
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TemporalResolution_UpdateWithScan)->Iterations(1000000);

void BM_TemporalResolution_ScanOnly(benchmark::State &state) {
	const temporalResolutionConfig_s config = DefaultDynamicResolutionConfig();
	temporalResolutionState_s loop;
	int frame = StartLoop(loop, config);
	// The same lookups over the same full history, which no frame rewrites.
	if (!BenchRequire(state,
	                  R_TemporalResolution_FindScaleSample(frame - BENCH_DYNRES_LATENCY, BENCH_DYNRES_GENERATION) == 100 &&
	                      R_TemporalResolution_FindScaleSample(frame, BENCH_DYNRES_GENERATION) == 0,
	                  "the history does not hold frames 1..128")) {
		return;
	}
	int scaleSum = 0;
	int timed = 1;
	for (auto _ : state) {
		scaleSum += R_TemporalResolution_FindScaleSample(timed, BENCH_DYNRES_GENERATION);
		timed = timed == TEMPORAL_SCALE_HISTORY ? 1 : timed + 1;
	}
	benchmark::DoNotOptimize(scaleSum);
	BenchRequire(state, scaleSum == 100 * static_cast<int>(state.iterations()), "a lookup missed");
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TemporalResolution_ScanOnly)->Iterations(1000000);

} // namespace
