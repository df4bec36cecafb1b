// A loading-screen refresh that the pacer says is not yet due, beside the bare read of the clock it
// checks: long loads call it many thousands of times, so the skip should cost little more than
// the clock itself.

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "engine/common/DedicatedServer.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/loading/LoadingPresentation.h"

namespace {

void BM_PacifierUpdateSkipped(benchmark::State &state) {
	BenchStartConsole();
	Com_SetDedicatedServer(false);
	sessLocal.Clear();
	sessLocal.mapChangeLoading = true;
	sessLocal.loadingPacer.nextPresentValid = true;
	sessLocal.loadingPacer.nextPresentMsec = 1e300;
	for (auto _ : state) {
		sessLocal.PacifierUpdate();
	}
	benchmark::DoNotOptimize(sessLocal.loadingPacer.presentedCalls);
	if (sessLocal.loadingPacer.presentedCalls != 0) {
		state.SkipWithError("a refresh was drawn");
	}
	sessLocal.Clear();
	sessLocal.loadingPacer = velmor::LoadingFramePacer();
}
BENCHMARK(BM_PacifierUpdateSkipped);

// Baseline: the clock read alone.
void BM_LoadingClockBaseline(benchmark::State &state) {
	for (auto _ : state) {
		benchmark::DoNotOptimize(LoadingPresentation_Now());
	}
}
BENCHMARK(BM_LoadingClockBaseline);

} // namespace
