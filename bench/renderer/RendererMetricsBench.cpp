// The renderer metrics' per-call cost: a path recorder and the frame end at metrics levels 0 and 1,
// beside the uncontended lock and unlock of a std::recursive_mutex that every entry takes.

#include <mutex>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/metrics/RendererMetrics.h"

namespace {

void Start(int level) {
	BenchStartConsole();
	r_rendererMetrics.SetInteger(level);
	R_RendererMetrics_BeginFrame(0);
}

void RecordForwardPlus(benchmark::State &state, int level) {
	Start(level);
	rendererMetricsForwardPlus_s forward = {};
	for (auto _ : state) {
		forward.draws++;
		R_RendererMetrics_RecordForwardPlus(forward);
		benchmark::ClobberMemory();
	}
}

// The frame end alone: at level 1 its benchmark sample, the history and the summary test (the
// frame number stands still, so the summary prints once).
void EndFrame(benchmark::State &state, int level) {
	Start(level);
	for (auto _ : state) {
		R_RendererMetrics_EndFrame(3, 4, 1, 10, 2, 500, 800, 40000, 120000);
	}
}

// A whole frame's bracket; the begin clears and refills the record, and at level 1 the summary
// prints once in 60 frames.
void BeginEndFrame(benchmark::State &state, int level) {
	Start(level);
	int frame = 0;
	for (auto _ : state) {
		R_RendererMetrics_BeginFrame(frame++);
		R_RendererMetrics_EndFrame(3, 4, 1, 10, 2, 500, 800, 40000, 120000);
	}
}

void BM_RendererMetrics_RecordForwardPlusLevel0(benchmark::State &state) { RecordForwardPlus(state, 0); }
void BM_RendererMetrics_RecordForwardPlusLevel1(benchmark::State &state) { RecordForwardPlus(state, 1); }
void BM_RendererMetrics_EndFrameLevel0(benchmark::State &state) { EndFrame(state, 0); }
void BM_RendererMetrics_EndFrameLevel1(benchmark::State &state) { EndFrame(state, 1); }
void BM_RendererMetrics_BeginEndFrameLevel0(benchmark::State &state) { BeginEndFrame(state, 0); }
void BM_RendererMetrics_BeginEndFrameLevel1(benchmark::State &state) { BeginEndFrame(state, 1); }

void BM_RecursiveMutex_LockUnlock(benchmark::State &state) {
	static std::recursive_mutex mutex;
	for (auto _ : state) {
		mutex.lock();
		benchmark::ClobberMemory();
		mutex.unlock();
	}
}

BENCHMARK(BM_RendererMetrics_RecordForwardPlusLevel0);
BENCHMARK(BM_RendererMetrics_RecordForwardPlusLevel1);
BENCHMARK(BM_RendererMetrics_EndFrameLevel0);
BENCHMARK(BM_RendererMetrics_EndFrameLevel1);
BENCHMARK(BM_RendererMetrics_BeginEndFrameLevel0);
BENCHMARK(BM_RendererMetrics_BeginEndFrameLevel1);
BENCHMARK(BM_RecursiveMutex_LockUnlock);

} // namespace
