// The job system beside a plain std::thread pool (one mutex, one condition variable, a FIFO of
// tasks) with the same worker count, one per processor the process may run on: the cost of a job
// when it does nothing, and a parallel sum split over 64 to 1024 lists (or tasks). Run it under
// taskset to measure one, two or three cores.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "engine/jobs/JobSystem.h"
#include "lib/Processors.h"

namespace {

// Both sides get a worker per processor: the submitting thread only waits once it has handed the
// work out.
unsigned WorkerCount() {
	return static_cast<unsigned>(std::min(AvailableProcessorCount(), 32));
}

kaJobSystem &BenchJobSystem() {
	static kaJobSystem system;
	static const bool started = [] {
		kaJobSystemConfig config;
		config.workerThreadCount = WorkerCount();
		config.queueCapacity = 1024;
		return system.Initialize(config);
	}();
	(void)started;
	return system;
}

// The baseline: what one would write without a job system.
class ThreadPool {
public:
	typedef void (*task_t)(void *);

	explicit ThreadPool(unsigned count) {
		for (unsigned i = 0; i < count; i++) {
			threads.emplace_back([this]() { Run(); });
		}
	}
	~ThreadPool() {
		{
			std::lock_guard<std::mutex> lock(mutex);
			stop = true;
		}
		work.notify_all();
		for (std::thread &t : threads) {
			t.join();
		}
	}
	void Push(task_t task, void *data) {
		{
			std::lock_guard<std::mutex> lock(mutex);
			queue.push_back({task, data});
			pending++;
		}
		work.notify_one();
	}
	void WaitIdle() {
		std::unique_lock<std::mutex> lock(mutex);
		idle.wait(lock, [this]() { return pending == 0; });
	}

private:
	struct entry_t {
		task_t task;
		void *data;
	};
	void Run() {
		std::unique_lock<std::mutex> lock(mutex);
		for (;;) {
			work.wait(lock, [this]() { return stop || !queue.empty(); });
			if (queue.empty()) {
				return;
			}
			const entry_t e = queue.front();
			queue.pop_front();
			lock.unlock();
			e.task(e.data);
			lock.lock();
			if (--pending == 0) {
				idle.notify_all();
			}
		}
	}

	std::mutex mutex;
	std::condition_variable work;
	std::condition_variable idle;
	std::deque<entry_t> queue;
	std::vector<std::thread> threads;
	uint64_t pending = 0;
	bool stop = false;
};

ThreadPool &BenchPool() {
	static ThreadPool pool(WorkerCount());
	return pool;
}

void EmptyJob(const kaJobContext &) {}
void EmptyTask(void *) {}

// True when the list was admitted and completed.
bool RunEmptyJobs(kaJobSystem &system, size_t count) {
	kaJobList list = system.CreateJobList("bench-empty", count, 0, 0);
	bool ok = true;
	for (size_t i = 0; i < count; i++) {
		ok &= list.AddJob(EmptyJob, nullptr);
	}
	ok &= list.Submit() == JOBSUBMIT_ACCEPTED;
	return list.Wait() && ok;
}

void BM_JobSystem_EmptyJobs(benchmark::State &state) {
	kaJobSystem &system = BenchJobSystem();
	const size_t count = static_cast<size_t>(state.range(0));
	const uint64_t before = system.GetMetrics().jobsExecuted;
	if (!BenchRequire(state, RunEmptyJobs(system, count) && system.GetMetrics().jobsExecuted == before + count,
	                  "the empty jobs did not all run")) {
		return;
	}
	for (auto _ : state) {
		if (!RunEmptyJobs(system, count)) {
			state.SkipWithError("a list of empty jobs did not complete");
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JobSystem_EmptyJobs)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

void BM_ThreadPool_EmptyJobs(benchmark::State &state) {
	ThreadPool &pool = BenchPool();
	const int64_t count = state.range(0);
	for (auto _ : state) {
		for (int64_t i = 0; i < count; i++) {
			pool.Push(EmptyTask, nullptr);
		}
		pool.WaitIdle();
	}
	state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ThreadPool_EmptyJobs)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

const size_t sumElements = size_t(1) << 22;

const std::vector<uint32_t> &SumInput() {
	static const std::vector<uint32_t> values = [] {
		std::vector<uint32_t> v(sumElements);
		uint32_t x = 12345;
		for (uint32_t &e : v) {
			x = x * 1664525u + 1013904223u;
			e = x >> 16;
		}
		return v;
	}();
	return values;
}

uint64_t ExpectedSum() {
	static const uint64_t expected = std::accumulate(SumInput().begin(), SumInput().end(), uint64_t(0));
	return expected;
}

struct slice_t {
	const uint32_t *begin;
	const uint32_t *end;
	uint64_t sum;
};

void SumSlice(slice_t &s) { s.sum = std::accumulate(s.begin, s.end, uint64_t(0)); }
void SumJob(const kaJobContext &context) { SumSlice(*static_cast<slice_t *>(context.data)); }
void SumTask(void *data) { SumSlice(*static_cast<slice_t *>(data)); }

std::vector<slice_t> MakeSlices(size_t parts) {
	const std::vector<uint32_t> &input = SumInput();
	std::vector<slice_t> slices(parts);
	const size_t step = input.size() / parts;
	for (size_t i = 0; i < parts; i++) {
		slices[i].begin = input.data() + i * step;
		slices[i].end = i + 1 == parts ? input.data() + input.size() : slices[i].begin + step;
		slices[i].sum = 0;
	}
	return slices;
}

// The total of one run, clearing every slice for the next: a slice that no job reached adds
// nothing, so a run that skipped work cannot pass on sums left from the one before.
uint64_t TakeTotal(std::vector<slice_t> &slices) {
	uint64_t total = 0;
	for (slice_t &s : slices) {
		total += s.sum;
		s.sum = 0;
	}
	return total;
}

// One list per slice, as independent callers would submit them; true when every list was
// admitted and completed, so that no slice was summed on this thread instead.
bool JobSystemSum(kaJobSystem &system, std::vector<slice_t> &slices, std::vector<kaJobList> &lists) {
	bool ok = true;
	for (slice_t &s : slices) {
		kaJobList list = system.CreateJobList("bench-sum", 1, 0, 0);
		ok &= list.AddJob(SumJob, &s) && list.Submit() == JOBSUBMIT_ACCEPTED;
		lists.push_back(std::move(list));
	}
	for (kaJobList &list : lists) {
		ok &= list.Wait();
	}
	lists.clear();
	return ok;
}

void PoolSum(ThreadPool &pool, std::vector<slice_t> &slices) {
	for (slice_t &s : slices) {
		pool.Push(SumTask, &s);
	}
	pool.WaitIdle();
}

void BM_JobSystem_ParallelSum(benchmark::State &state) {
	kaJobSystem &system = BenchJobSystem();
	std::vector<slice_t> slices = MakeSlices(static_cast<size_t>(state.range(0)));
	std::vector<kaJobList> lists;
	lists.reserve(slices.size());
	const bool first = JobSystemSum(system, slices, lists);
	if (!BenchRequire(state, first && TakeTotal(slices) == ExpectedSum(), "wrong sum")) {
		return;
	}
	for (auto _ : state) {
		const bool ok = JobSystemSum(system, slices, lists);
		if (!ok || TakeTotal(slices) != ExpectedSum()) {
			state.SkipWithError("wrong sum");
			break;
		}
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sumElements * sizeof(uint32_t)));
}
BENCHMARK(BM_JobSystem_ParallelSum)->RangeMultiplier(4)->Range(64, 1024)->UseRealTime();

void BM_ThreadPool_ParallelSum(benchmark::State &state) {
	ThreadPool &pool = BenchPool();
	std::vector<slice_t> slices = MakeSlices(static_cast<size_t>(state.range(0)));
	PoolSum(pool, slices);
	if (!BenchRequire(state, TakeTotal(slices) == ExpectedSum(), "wrong sum")) {
		return;
	}
	for (auto _ : state) {
		PoolSum(pool, slices);
		if (TakeTotal(slices) != ExpectedSum()) {
			state.SkipWithError("wrong sum");
			break;
		}
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sumElements * sizeof(uint32_t)));
}
BENCHMARK(BM_ThreadPool_ParallelSum)->RangeMultiplier(4)->Range(64, 1024)->UseRealTime();

} // namespace
