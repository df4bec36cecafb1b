// The renderer metrics' per-call cost: a path recorder and the frame end at metrics levels 0 and 1,
// beside the uncontended lock and unlock of a std::recursive_mutex that every entry takes.

#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/metrics/RendererMetrics.h"

namespace {

void Start(int level) {
	BenchStartConsole();
	r_rendererMetrics.SetInteger(level);
	R_RendererMetrics_BeginFrame(0);
}

// The frame's record after one frame's bracket: the counts given at level 1, nothing at level 0.
bool EndFrameRecorded(int level) {
	R_RendererMetrics_BeginFrame(7);
	R_RendererMetrics_EndFrame(3, 4, 1, 10, 2, 500, 800, 40000, 120000);
	rendererMetricsFrame_s f;
	R_RendererMetrics_GetFrame(f);
	if (f.frame != 7) {
		return false;
	}
	if (level == 0) {
		return f.draws == 0 && f.views == 0 && f.frontEndMsec == 0;
	}
	return f.frontEndMsec == 3 && f.backEndMsec == 4 && f.views == 1 && f.entities == 10 && f.lights == 2 &&
	       f.draws == 500 && f.surfaces == 800 && f.vertexes == 40000 && f.indexes == 120000;
}

void RecordForwardPlus(benchmark::State &state, int level) {
	Start(level);
	rendererMetricsForwardPlus_s forward = {};
	forward.draws = 12345;
	R_RendererMetrics_RecordForwardPlus(forward);
	rendererMetricsFrame_s f;
	R_RendererMetrics_GetFrame(f);
	if (!BenchRequire(state, f.forwardPlus.draws == 12345, "the recorded forward-plus counts were not kept")) {
		return;
	}
	forward.draws = 0;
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
	if (!BenchRequire(state, EndFrameRecorded(level), "the frame end recorded other counts")) {
		return;
	}
	for (auto _ : state) {
		R_RendererMetrics_EndFrame(3, 4, 1, 10, 2, 500, 800, 40000, 120000);
	}
}

// A whole frame's bracket; the begin clears and refills the record, and at level 1 the summary
// prints once in 60 frames.
void BeginEndFrame(benchmark::State &state, int level) {
	Start(level);
	if (!BenchRequire(state, EndFrameRecorded(level), "the frame bracket recorded other counts")) {
		return;
	}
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
	// Held, it keeps another thread out and lets its owner in again; released, it lets the other in.
	bool excluded = false, reentered = false, released = false;
	mutex.lock();
	std::thread([&] { excluded = !mutex.try_lock(); }).join();
	reentered = mutex.try_lock();
	if (reentered) {
		mutex.unlock();
	}
	mutex.unlock();
	std::thread([&] {
		released = mutex.try_lock();
		if (released) {
			mutex.unlock();
		}
	}).join();
	if (!BenchRequire(state, excluded && reentered && released, "the mutex does not exclude")) {
		return;
	}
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
