// The light-grid bake's probe integration: 256 probes (faces of 128 x 128, 128 samples a texel)
// integrated on the worker pool with 1, 2 and 8 workers, beside the main-thread loop the bake runs
// with r_lightGridBakeWorkers -1. Every way's tiles are checked byte for byte against the loop's
// before timing.

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "platform/Sys.h"
#include "renderer/grid/lightgrid/LightGridBake.h"

namespace {

constexpr int JOBS = 256;
constexpr int CAPTURE = 128;
constexpr int SAMPLES = 128;

struct bakeJobs_t {
	std::vector<std::unique_ptr<lightGridBakeJob_s>> jobs;
	std::vector<std::vector<uint8_t>> expected;
};

void Integrate(lightGridBakeJob_s &job) {
	const uint8_t *faces[6];
	for (int f = 0; f < 6; f++) {
		faces[f] = job.Face(f);
	}
	LightGrid_BakeProbeTile(job.irradianceTile, job.probeSize, job.border, faces, job.captureSize, job.samples);
}

// The set is built once, on the first call, and shared by the benchmarks here. Each job's tile is
// integrated on the calling thread and copied into expected, so later runs overwrite the tile but
// leave the reference alone.
bakeJobs_t &Jobs() {
	static bakeJobs_t set = [] {
		bakeJobs_t s;
		std::mt19937 rng(224);
		for (int i = 0; i < JOBS; i++) {
			s.jobs.emplace_back(new lightGridBakeJob_s(16, 2, CAPTURE, SAMPLES));
			lightGridBakeJob_s &job = *s.jobs.back();
			// Smooth faces with noise, as a room's captures are.
			for (int k = 0; k < 6 * job.faceBytes; k++) {
				// A ramp along the row, shifted by the job's index, plus noise of 0 to 15: k = 300
				// in job 5 gives 100 + 5 + noise, so 105 to 120. Sums above 255 wrap. The fixed
				// seed repeats the same faces in every run.
				job.faces[k] = uint8_t((k / 3 % CAPTURE + i + (rng() & 15)) & 255);
			}
			Integrate(job);
			s.expected.emplace_back(job.irradianceTile, job.irradianceTile + 16 * 16 * 3);
		}
		return s;
	}();
	return set;
}

bool TilesMatch(const bakeJobs_t &set) {
	for (int i = 0; i < JOBS; i++) {
		if (std::memcmp(set.jobs[size_t(i)]->irradianceTile, set.expected[size_t(i)].data(), 16 * 16 * 3) != 0) {
			return false;
		}
	}
	return true;
}

// Jobs() leaves correct tiles behind, so without this TilesMatch would pass even if the run under
// test wrote nothing.
void ClearTiles(bakeJobs_t &set) {
	for (auto &job : set.jobs) {
		std::memset(job->irradianceTile, 0, 16 * 16 * 3);
	}
}

// The pool gets bare pointers; the set keeps ownership and, being static, outlives the pool.
void RunPool(LightGridBakeWorkerPool &pool, bakeJobs_t &set) {
	for (auto &job : set.jobs) {
		pool.Queue(job.get());
	}
	// Waits until as many jobs have come back as were queued, so the caller may compare the tiles
	// or queue the same jobs again. The 1 ms sleep between empty polls is part of the measured
	// time.
	for (int collected = 0; collected < JOBS;) {
		if (pool.Collect() != nullptr) {
			collected++;
		} else {
			Sys_Sleep(1);
		}
	}
}

void BM_LightGridIntegrate_MainThread(benchmark::State &state) {
	bakeJobs_t &set = Jobs();
	ClearTiles(set);
	for (auto &job : set.jobs) {
		Integrate(*job);
	}
	if (!BenchRequire(state, TilesMatch(set), "main-thread tiles differ")) {
		return;
	}
	for (auto _ : state) {
		for (auto &job : set.jobs) {
			Integrate(*job);
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * JOBS);
}
BENCHMARK(BM_LightGridIntegrate_MainThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LightGridIntegrate_WorkerPool(benchmark::State &state) {
	bakeJobs_t &set = Jobs();
	LightGridBakeWorkerPool pool(int(state.range(0)));
	if (!BenchRequire(state, pool.WorkerCount() == state.range(0), "workers did not start")) {
		return;
	}
	ClearTiles(set);
	RunPool(pool, set);
	if (!BenchRequire(state, TilesMatch(set), "worker tiles differ from the main thread's")) {
		return;
	}
	for (auto _ : state) {
		RunPool(pool, set);
	}
	state.SetItemsProcessed(state.iterations() * JOBS);
}
// Real time is reported because the integration runs on the pool's threads, which the main
// thread's CPU time would not show.
BENCHMARK(BM_LightGridIntegrate_WorkerPool)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
