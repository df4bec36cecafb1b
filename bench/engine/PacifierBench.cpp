// A loading-screen refresh that the pacer says is not yet due, beside the bare read of the clock it
// checks: long loads call it many thousands of times, so the skip should cost little more than
// the clock itself.

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "BenchCheck.h"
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
	// A refresh that is not due draws nothing.
	sessLocal.PacifierUpdate();
	if (BenchRequire(state, sessLocal.loadingPacer.presentedCalls == 0, "a refresh was drawn before it was due")) {
		for (auto _ : state) {
			sessLocal.PacifierUpdate();
		}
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
	const double first = LoadingPresentation_Now();
	if (!BenchRequire(state, first > 0.0 && LoadingPresentation_Now() >= first, "the clock runs backwards")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(LoadingPresentation_Now());
	}
}
BENCHMARK(BM_LoadingClockBaseline);

} // namespace
