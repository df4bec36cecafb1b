// The job system: admission and its limits, scheduling order with aging, dependencies,
// cancellation, synchronous mode and its start-up from cvars, and the list-accounting invariant
// under concurrent use. Ordering is forced with gates, never with sleeps.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/jobs/CommonJobs.h"
#include "engine/jobs/JobSystem.h"
#include "lib/Processors.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/JobGate.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Expects context.data to point to a std::atomic<int>, since jobs may run on several workers while
// the test thread reads the count. A cancelled job never gets here, so the count shows how many
// really ran.
void CountJob(const kaJobContext &context) { static_cast<std::atomic<int> *>(context.data)->fetch_add(1); }

// Reads nothing from its context, so it can be added with null data. One throw turns its whole
// list JOBLIST_FAILED.
void ThrowJob(const kaJobContext &) { throw std::runtime_error("job failed"); }

void NoJob(const kaJobContext &) {}

// Appends a letter to a shared, locked string: the order in which jobs ran.
struct orderLog_t {
	// Workers append while the test may be reading. Tests read the string without the lock only
	// after a wait has shown that the recording jobs are done.
	std::mutex mutex;
	std::string order;
};
// One entry serves all jobs of a list. AddJob gets only its address, so the entry must stay in
// place and alive until the list has ended.
struct orderEntry_t {
	orderLog_t *log;
	char letter;
};
void RecordJob(const kaJobContext &context) {
	const orderEntry_t *entry = static_cast<const orderEntry_t *>(context.data);
	std::lock_guard<std::mutex> lock(entry->log->mutex);
	entry->log->order += entry->letter;
}

// Passes values through unchecked, so that tests can hand Initialize numbers out of range. A
// worker count of 0 asks for the automatic count. The default capacity of 64 is what the
// queue-full test counts on.
kaJobSystemConfig Threaded(uint32_t workers, uint64_t capacity = 64) {
	kaJobSystemConfig config;
	config.workerThreadCount = workers;
	config.queueCapacity = capacity;
	return config;
}

kaJobSystemConfig Synchronous() {
	kaJobSystemConfig config;
	config.synchronous = true;
	return config;
}

// Every admitted list is in exactly one place: finished one way or still queued.
void ExpectListsBalanced(const kaJobSystemMetrics &m) {
	// Needs all its fields from one snapshot. A running list still counts as queued, and a refused
	// one is in neither side: with 64 lists admitted, none finished and one refused, it reads 64 =
	// 0 + 0 + 0 + 64.
	EXPECT_EQ(m.listsSubmitted, m.listsCompleted + m.listsCancelled + m.listsFailed + m.queued);
}

TEST(JobSystem, NamesCoverEveryCode) {
	// Each number is cast to both enums, so one row checks two names. There are eight statuses but
	// seven submit results, which is why 7 is "failed" in one column and "unknown" in the other;
	// -1 and 8 lie outside both.
	const struct {
		int code;
		const char *status;
		const char *submit;
	} cases[] = {
		{0, "building", "accepted"},   {1, "waiting", "executed-synchronously"},
		{2, "ready", "queue-full"},     {3, "running", "invalid-state"},
		{4, "completed", "invalid-dependency"}, {5, "cancelling", "dependency-failed"},
		{6, "cancelled", "system-unavailable"}, {7, "failed", "unknown"},
		{-1, "unknown", "unknown"},    {8, "unknown", "unknown"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(kaJobListStatusName(static_cast<kaJobListStatus>(c.code)), c.status) << c.code;
		EXPECT_STREQ(kaJobSubmitResultName(static_cast<kaJobSubmitResult>(c.code)), c.submit) << c.code;
	}
}

TEST(JobSystem, InitializeRefusesBadSettingsAndASecondStart) {
	kaJobSystem system;
	// Each entry sits just outside a limit: capacity must be 1 to 1024 and the worker count at
	// most 32. Initialize refuses such values instead of clamping them; the clamping seen with the
	// cvars happens before it is called.
	kaJobSystemConfig bad[3] = {Threaded(1, 0), Threaded(1, 1025), Threaded(33)};
	for (const kaJobSystemConfig &config : bad) {
		EXPECT_FALSE(system.Initialize(config));
		EXPECT_FALSE(system.IsInitialized());
	}
	EXPECT_TRUE(system.IsSynchronous()); // not running counts as synchronous

	ASSERT_TRUE(system.Initialize(Threaded(2, 1024)));
	// A start while running is refused and leaves the running system as it was, still with its two
	// workers.
	EXPECT_FALSE(system.Initialize(Threaded(2)));
	EXPECT_EQ(system.GetWorkerThreadCount(), 2u);
	EXPECT_FALSE(system.IsSynchronous());
	system.Shutdown(JOBSHUTDOWN_DRAIN);
	EXPECT_FALSE(system.IsInitialized());
	EXPECT_EQ(system.GetWorkerThreadCount(), 0u);

	// A new start after a shutdown begins with fresh counters.
	ASSERT_TRUE(system.Initialize(Synchronous()));
	EXPECT_TRUE(system.IsSynchronous());
	EXPECT_EQ(system.GetWorkerThreadCount(), 0u);
	EXPECT_EQ(system.GetMetrics().listsSubmitted, 0u);
}

// A positive request is kept up to 32. Zero or less means automatic: one fewer than the processors
// this thread may use, held between 1 and 32. So 1 processor gives 1 worker, 8 give 7 and 64 give
// 32.
TEST(JobSystem, ResolveWorkerThreadCount) {
	EXPECT_EQ(kaJobSystem::ResolveWorkerThreadCount(1), 1);
	EXPECT_EQ(kaJobSystem::ResolveWorkerThreadCount(32), 32);
	EXPECT_EQ(kaJobSystem::ResolveWorkerThreadCount(1000), 32);
	cpu_set_t mask;
	CPU_ZERO(&mask);
	// Process id 0 means the calling thread, so the expected count comes from the same mask that
	// the code under test should see.
	ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
	const int h = CPU_COUNT(&mask);
	EXPECT_EQ(AvailableProcessorCount(), h);
	const int automatic = h <= 1 ? 1 : std::min(h - 1, 32);
	EXPECT_EQ(kaJobSystem::ResolveWorkerThreadCount(0), automatic);
	EXPECT_EQ(kaJobSystem::ResolveWorkerThreadCount(-5), automatic);
}

// A thread narrowed to a few of the process's processors (as taskset narrows a process) counts
// only those, and a system started there starts workers for them, not for the whole machine.
TEST(JobSystem, AutomaticWorkerCountFollowsTheAffinityMask) {
	cpu_set_t mask;
	CPU_ZERO(&mask);
	// The mask is read before narrowing, because the probe thread may pick only processors that
	// are already allowed; the allowed numbers need not start at 0 or be contiguous.
	ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
	std::vector<int> cpus;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
		if (CPU_ISSET(cpu, &mask)) {
			cpus.push_back(cpu);
		}
	}
	for (const size_t narrow : {size_t(1), size_t(2), size_t(3)}) {
		// A machine with too few processors skips the wider cases instead of failing: with two
		// allowed, only 1 and 2 are tried.
		if (narrow > cpus.size()) {
			break;
		}
		SCOPED_TRACE(narrow);
		int counted = 0, resolved = 0;
		unsigned started = 0;
		bool narrowed = false;
		// sched_setaffinity with id 0 changes the calling thread only, so a throwaway thread takes
		// the narrow mask and the test thread keeps its own for later tests. Results go out
		// through captured locals, which are read only after the join.
		std::thread probe([&]() {
			cpu_set_t few;
			CPU_ZERO(&few);
			for (size_t i = 0; i < narrow; i++) {
				// Takes processors from the end of the allowed list: with {0, 1, 2, 3} and narrow
				// = 2 it sets 3 and then 2.
				CPU_SET(cpus[cpus.size() - 1 - i], &few);
			}
			narrowed = sched_setaffinity(0, sizeof(few), &few) == 0;
			counted = AvailableProcessorCount();
			resolved = kaJobSystem::ResolveWorkerThreadCount(0);
			kaJobSystem system;
			// Threads inherit the mask of the thread that creates them, and the system is started
			// here, after the narrowing, so its automatic count must follow the narrow mask.
			if (system.Initialize(Threaded(0))) {
				started = system.GetWorkerThreadCount();
			}
		});
		probe.join();
		ASSERT_TRUE(narrowed);
		EXPECT_EQ(counted, static_cast<int>(narrow));
		// One processor still gives one worker, two give one and three give two.
		EXPECT_EQ(resolved, narrow == 1 ? 1 : static_cast<int>(narrow) - 1);
		EXPECT_EQ(started, static_cast<unsigned>(resolved));
	}
}

TEST(JobSystem, CreateJobListLimitsAndNames) {
	kaJobSystem system;
	// A refused creation doesn't throw; it returns a handle that can be recognised by this name.
	EXPECT_STREQ(system.CreateJobList("early", 1, 0, 0).GetName(), "<invalid>"); // not initialised
	ASSERT_TRUE(system.Initialize(Threaded(1)));

	// Rows stand on both sides of the limits: 1 to 1048576 jobs and at most 256 dependencies. A
	// list without dependencies is fine, one without room for a job is not.
	const struct {
		size_t jobs;
		size_t deps;
		bool valid;
	} cases[] = {{0, 0, false}, {1048577, 0, false}, {1, 257, false}, {1, 256, true}, {1048576, 0, true}};
	for (const auto &c : cases) {
		kaJobList list = system.CreateJobList("limits", c.jobs, c.deps, 0);
		EXPECT_EQ(std::string(list.GetName()) != "<invalid>", c.valid) << c.jobs << " " << c.deps;
		// A refused handle reports JOBLIST_FAILED and a capacity of 0, so a caller that checks
		// only the status still notices.
		EXPECT_EQ(list.GetStatus(), c.valid ? JOBLIST_BUILDING : JOBLIST_FAILED);
		EXPECT_EQ(list.GetMetrics().jobCapacity, c.valid ? c.jobs : 0u);
	}
	// A default-constructed handle refers to no list. Its calls must return a refusal at once; a
	// Wait that blocked here would never end.
	kaJobList empty;
	EXPECT_FALSE(empty.AddJob(NoJob, nullptr));
	EXPECT_EQ(empty.Submit(), JOBSUBMIT_INVALID_STATE);
	EXPECT_FALSE(empty.Wait());
	EXPECT_FALSE(empty.TryWait());
	EXPECT_FALSE(empty.Cancel());
	EXPECT_FALSE(empty.GetCancellationToken());

	EXPECT_STREQ(system.CreateJobList(nullptr, 1, 0, 0).GetName(), "unnamed");
	const std::string longName(100, 'n');
	// Long names are cut to 63 characters, not refused.
	EXPECT_EQ(std::string(system.CreateJobList(longName.c_str(), 1, 0, 0).GetName()), longName.substr(0, 63));

	kaJobList full = system.CreateJobList("full", 2, 0, 0);
	// The refused null function must not use up a slot: both real jobs still fit the capacity of 2
	// afterwards, and only the third is turned away.
	EXPECT_FALSE(full.AddJob(nullptr, nullptr));
	EXPECT_TRUE(full.AddJob(NoJob, nullptr));
	EXPECT_TRUE(full.AddJob(NoJob, nullptr));
	EXPECT_FALSE(full.AddJob(NoJob, nullptr));
	EXPECT_EQ(full.Submit(), JOBSUBMIT_ACCEPTED);
	// Submission freezes the list. More jobs and a second Submit are refused, and neither disturbs
	// the run already accepted.
	EXPECT_FALSE(full.AddJob(NoJob, nullptr));
	EXPECT_EQ(full.Submit(), JOBSUBMIT_INVALID_STATE);
	EXPECT_TRUE(full.Wait());

	system.Shutdown(JOBSHUTDOWN_DRAIN);
	EXPECT_STREQ(system.CreateJobList("late", 1, 0, 0).GetName(), "<invalid>");
}

TEST(JobSystem, EmptyListCompletesAtOnce) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Threaded(1)));
	kaJobList list = system.CreateJobList("empty", 4, 0, 0);
	// With no jobs there is nothing for a worker to do, so the list is already completed when
	// Submit returns. That is why the status can be checked without a wait. The capacity of 4
	// plays no part.
	EXPECT_EQ(list.Submit(), JOBSUBMIT_ACCEPTED);
	EXPECT_EQ(list.GetStatus(), JOBLIST_COMPLETED);
	EXPECT_TRUE(list.TryWait());
	const kaJobSystemMetrics m = system.GetMetrics();
	EXPECT_EQ(m.listsCompleted, 1u);
	EXPECT_EQ(m.queued, 0u);
}

TEST(JobSystem, QueueFullIsRefusedAndRetryable) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Threaded(1)));
	Gate gate;
	std::atomic<int> ran{0};
	// Declared after the system, the gate and the counter, so the handles are destroyed first.
	// Dropping a handle waits for its running job, which keeps jobs from outliving the data they
	// point to.
	std::vector<kaJobList> lists;
	lists.push_back(system.CreateJobList("gate", 1, 0, 0));
	ASSERT_TRUE(lists[0].AddJob(GateJob, &gate));
	ASSERT_EQ(lists[0].Submit(), JOBSUBMIT_ACCEPTED);
	// The gate list plus these 63 fill the capacity of 64. There is no need to wait for the worker
	// to enter the gate, because a running list keeps its place in the count.
	for (int i = 1; i < 64; i++) {
		lists.push_back(system.CreateJobList("queued", 1, 0, 0));
		ASSERT_TRUE(lists.back().AddJob(CountJob, &ran));
		ASSERT_EQ(lists.back().Submit(), JOBSUBMIT_ACCEPTED) << i;
	}
	kaJobList extra = system.CreateJobList("extra", 1, 0, 0);
	ASSERT_TRUE(extra.AddJob(CountJob, &ran));
	EXPECT_EQ(extra.Submit(), JOBSUBMIT_QUEUE_FULL);
	// A refusal for lack of room leaves the list building with its job still in it, so the same
	// handle can be submitted again further down.
	EXPECT_EQ(extra.GetStatus(), JOBLIST_BUILDING);
	kaJobSystemMetrics m = system.GetMetrics();
	EXPECT_EQ(m.listsRejected, 1u);
	EXPECT_EQ(m.queued, 64u);
	EXPECT_EQ(m.highWater, 64u);
	ExpectListsBalanced(m);

	gate.Open();
	// Waiting for the gate list guarantees that at least one place is free; without it the retry
	// could still find the queue full.
	ASSERT_TRUE(lists[0].Wait());
	EXPECT_EQ(extra.Submit(), JOBSUBMIT_ACCEPTED);
	system.WaitAll();
	EXPECT_TRUE(extra.Wait());
	// The 63 queued lists and the extra one make 64. The gate job doesn't touch this counter but
	// is part of the 65 jobs executed.
	EXPECT_EQ(ran.load(), 64);
	m = system.GetMetrics();
	EXPECT_EQ(m.listsSubmitted, 65u);
	EXPECT_EQ(m.listsCompleted, 65u);
	EXPECT_EQ(m.jobsExecuted, 65u);
	ExpectListsBalanced(m);
}

TEST(JobSystem, AgedListIsPromotedPastHigherPriority) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Threaded(1)));
	Gate gate;
	kaJobList blocker = system.CreateJobList("gate", 1, 0, 5);
	ASSERT_TRUE(blocker.AddJob(GateJob, &gate));
	ASSERT_EQ(blocker.Submit(), JOBSUBMIT_ACCEPTED);
	// If the gate list were still undispatched when the others arrive, choosing it would already
	// age them by one, and the low list would then come after seven H instead of eight.
	gate.WaitEntered(1); // the only worker is busy; everything below queues

	orderLog_t log;
	orderEntry_t high{&log, 'H'};
	orderEntry_t low{&log, 'L'};
	kaJobList lowList = system.CreateJobList("low", 1, 0, 0);
	ASSERT_TRUE(lowList.AddJob(RecordJob, &low));
	// Twelve jobs are enough for eight to run before the promotion and four to remain after it,
	// which shows that the low list overtakes a list that still has work.
	kaJobList highList = system.CreateJobList("high", 12, 0, 2);
	for (int i = 0; i < 12; i++) {
		ASSERT_TRUE(highList.AddJob(RecordJob, &high));
	}
	ASSERT_EQ(lowList.Submit(), JOBSUBMIT_ACCEPTED);
	ASSERT_EQ(highList.Submit(), JOBSUBMIT_ACCEPTED);
	gate.Open();
	ASSERT_TRUE(highList.Wait());
	ASSERT_TRUE(lowList.Wait());
	// Eight decisions pass it over; at age 8 it outranks the higher priority once.
	EXPECT_EQ(log.order, "HHHHHHHHLHHHH");
	// Only the single dispatch of the low list at age 8 counts. Afterwards the high list has no
	// rival, so nothing else is promoted.
	EXPECT_EQ(system.GetMetrics().priorityPromotions, 1u);
}

TEST(JobSystem, EqualPriorityRunsInSubmissionOrder) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Threaded(1)));
	Gate gate;
	kaJobList blocker = system.CreateJobList("gate", 1, 0, 0);
	ASSERT_TRUE(blocker.AddJob(GateJob, &gate));
	ASSERT_EQ(blocker.Submit(), JOBSUBMIT_ACCEPTED);
	gate.WaitEntered(1);

	orderLog_t log;
	orderEntry_t entries[3] = {{&log, 'a'}, {&log, 'b'}, {&log, 'c'}};
	std::vector<kaJobList> lists;
	// With equal priority and age 0, 'a' goes first by submission order and the others age to 1.
	// Then 'b' wins the tie with 'c', 'c' follows at age 2, and 'a', by then also at age 2 against
	// 1 for 'b', starts the second round.
	for (orderEntry_t &e : entries) {
		lists.push_back(system.CreateJobList("fifo", 2, 0, 1));
		ASSERT_TRUE(lists.back().AddJob(RecordJob, &e));
		ASSERT_TRUE(lists.back().AddJob(RecordJob, &e));
		ASSERT_EQ(lists.back().Submit(), JOBSUBMIT_ACCEPTED);
	}
	gate.Open();
	system.WaitAll();
	// After each turn the list that waited longest goes next.
	EXPECT_EQ(log.order, "abcabc");
}

// Many queued lists of mixed priorities and lengths on one worker run in the order the rules give,
// worked out here the plain way: at every decision each passed-over list ages by one.
TEST(JobSystem, ManyListsRunInTheOrderOfPriorityAndAgeing) {
	kaJobSystem system;
	// The gate list and the 60 others must all fit at once, so the default capacity of 64 would
	// leave little room.
	ASSERT_TRUE(system.Initialize(Threaded(1, 128)));
	Gate gate;
	kaJobList blocker = system.CreateJobList("gate", 1, 0, 9);
	ASSERT_TRUE(blocker.AddJob(GateJob, &gate));
	ASSERT_EQ(blocker.Submit(), JOBSUBMIT_ACCEPTED);
	// The model below starts with every list queued at age 0. That holds only if the gate list was
	// dispatched before the first of them was submitted.
	gate.WaitEntered(1);

	struct model_t {
		int priority;
		int jobs;
		int dispatched = 0;
		// Decisions that passed the list over since its last dispatch; a dispatch sets it back to
		// 0.
		uint64_t age = 0;
	};
	// A fixed seed gives the same lists on every run, so a failure can be repeated.
	std::mt19937 rng(92);
	const int count = 60;
	orderLog_t log;
	// Sized up front, because jobs keep pointers to the elements and a growing vector would move
	// them.
	std::vector<orderEntry_t> entries(count);
	std::vector<model_t> model;
	std::vector<kaJobList> lists;
	for (int i = 0; i < count; i++) {
		model.push_back(model_t{static_cast<int>(rng() % 4), 1 + static_cast<int>(rng() % 4)});
		// Each list gets its own character. With 60 lists they run from '0' to 'k' in ASCII, so no
		// two share one in the log.
		entries[static_cast<size_t>(i)] = orderEntry_t{&log, static_cast<char>('0' + i)};
		lists.push_back(system.CreateJobList("mixed", static_cast<size_t>(model.back().jobs), 0, model.back().priority));
		for (int j = 0; j < model.back().jobs; j++) {
			ASSERT_TRUE(lists.back().AddJob(RecordJob, &entries[static_cast<size_t>(i)]));
		}
		ASSERT_EQ(lists.back().Submit(), JOBSUBMIT_ACCEPTED);
	}

	std::string expected;
	uint64_t promotions = 0;
	for (;;) {
		// Finds the list the scheduler should choose next. Lists are scanned in submission order
		// and a full tie changes nothing, so the earlier one wins.
		int best = -1;
		for (int i = 0; i < count; i++) {
			const model_t &m = model[static_cast<size_t>(i)];
			if (m.dispatched == m.jobs) {
				continue;
			}
			if (best < 0) {
				best = i;
				continue;
			}
			const model_t &b = model[static_cast<size_t>(best)];
			// Age 8 or more beats any priority: priority 0 at age 8 goes before priority 3 at age
			// 2. Between two promoted lists priority is ignored and the older goes first, so 9
			// beats 8. Between two others priority decides, then age.
			const bool promoted = m.age > 7, bestPromoted = b.age > 7;
			if (promoted != bestPromoted) {
				best = promoted ? i : best;
			} else if (!promoted && m.priority != b.priority) {
				best = m.priority > b.priority ? i : best;
			} else if (m.age != b.age) {
				best = m.age > b.age ? i : best;
			}
		}
		if (best < 0) {
			break;
		}
		// Adds 1 when the chosen list was past the threshold. It must come before the age is reset
		// below, or the count would stay 0.
		promotions += model[static_cast<size_t>(best)].age > 7;
		for (int i = 0; i < count; i++) {
			model_t &m = model[static_cast<size_t>(i)];
			// Neither the chosen list nor a finished one ages; the latter is no longer waiting for
			// a turn.
			if (i != best && m.dispatched < m.jobs) {
				m.age++;
			}
		}
		model[static_cast<size_t>(best)].age = 0;
		model[static_cast<size_t>(best)].dispatched++;
		expected += static_cast<char>('0' + best);
	}

	gate.Open();
	system.WaitAll();
	EXPECT_EQ(log.order, expected);
	EXPECT_EQ(system.GetMetrics().priorityPromotions, promotions);
	ExpectListsBalanced(system.GetMetrics());
}

struct failAfterGate_t {
	Gate gate;
};
// The gate keeps the list unfinished until its dependants are attached and submitted. Without it
// the throw could come first, and the second list would be refused instead of cancelled.
void GateThenThrowJob(const kaJobContext &context) {
	static_cast<failAfterGate_t *>(context.data)->gate.Pass();
	throw 42; // anything thrown fails the list, not only exceptions
}

TEST(JobSystem, FailedDependencyCancelsDependants) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Threaded(2)));
	failAfterGate_t fail;
	std::atomic<int> ran{0};

	kaJobList first = system.CreateJobList("first", 3, 0, 0);
	ASSERT_TRUE(first.AddJob(GateThenThrowJob, &fail));
	// Room for two dependencies, so that the refusal of the repeated one below comes from the
	// duplicate and not from a full list.
	kaJobList second = system.CreateJobList("second", 1, 2, 0);
	ASSERT_TRUE(second.AddJob(CountJob, &ran));
	EXPECT_FALSE(second.AddDependency(first)); // still building
	EXPECT_FALSE(second.AddDependency(second));
	ASSERT_EQ(first.Submit(), JOBSUBMIT_ACCEPTED);
	ASSERT_TRUE(second.AddDependency(first));
	EXPECT_FALSE(second.AddDependency(first)); // already there
	kaJobList third = system.CreateJobList("third", 1, 1, 0);
	ASSERT_TRUE(third.AddJob(CountJob, &ran));
	ASSERT_EQ(second.Submit(), JOBSUBMIT_ACCEPTED);
	// A dependency must have been submitted before it can be added, so the second list is
	// submitted before the third names it.
	ASSERT_TRUE(third.AddDependency(second));
	ASSERT_EQ(third.Submit(), JOBSUBMIT_ACCEPTED);
	EXPECT_EQ(second.GetStatus(), JOBLIST_WAITING);

	// The failure travels down the chain: the first list fails, the second is cancelled because of
	// it, and the third because the second was cancelled. Only the list whose job threw is marked
	// failed.
	fail.gate.Open();
	EXPECT_FALSE(first.Wait());
	EXPECT_FALSE(second.Wait());
	EXPECT_FALSE(third.Wait());
	EXPECT_EQ(first.GetStatus(), JOBLIST_FAILED);
	EXPECT_EQ(second.GetStatus(), JOBLIST_CANCELLED);
	EXPECT_EQ(third.GetStatus(), JOBLIST_CANCELLED);
	EXPECT_EQ(ran.load(), 0);
	EXPECT_EQ(second.GetMetrics().jobsCancelled, 1u);

	// A dependency already known to have failed refuses the submission outright.
	kaJobList late = system.CreateJobList("late", 1, 1, 0);
	ASSERT_TRUE(late.AddJob(CountJob, &ran));
	// Adding a list that has already failed is allowed; the refusal comes at Submit and leaves the
	// new list building.
	ASSERT_TRUE(late.AddDependency(first));
	EXPECT_EQ(late.Submit(), JOBSUBMIT_DEPENDENCY_FAILED);
	EXPECT_EQ(late.GetStatus(), JOBLIST_BUILDING);

	const kaJobSystemMetrics m = system.GetMetrics();
	EXPECT_EQ(m.listsFailed, 1u);
	EXPECT_EQ(m.listsCancelled, 2u);
	EXPECT_EQ(m.jobsFailed, 1u);
	EXPECT_EQ(m.listsRejected, 1u);
	// A job that throws counts as executed as well as failed. Here three jobs were submitted: one
	// executed and two cancelled. The job of the refused list isn't counted.
	EXPECT_EQ(m.jobsSubmitted, m.jobsExecuted + m.jobsCancelled);
	ExpectListsBalanced(m);
}

TEST(JobSystem, DependantRunsOnlyAfterItsDependencyCompletes) {
	kaJobSystem system;
	// With four workers and priority 9 on the second list, neither a busy worker nor the ranking
	// can explain why it waits; only the dependency can.
	ASSERT_TRUE(system.Initialize(Threaded(4)));
	Gate gate;
	orderLog_t log;
	orderEntry_t a{&log, 'a'};
	orderEntry_t b{&log, 'b'};
	kaJobList first = system.CreateJobList("first", 2, 0, 0);
	ASSERT_TRUE(first.AddJob(GateJob, &gate));
	ASSERT_TRUE(first.AddJob(RecordJob, &a));
	ASSERT_EQ(first.Submit(), JOBSUBMIT_ACCEPTED);
	kaJobList second = system.CreateJobList("second", 1, 1, 9);
	ASSERT_TRUE(second.AddJob(RecordJob, &b));
	ASSERT_TRUE(second.AddDependency(first));
	ASSERT_EQ(second.Submit(), JOBSUBMIT_ACCEPTED);
	gate.WaitEntered(1);
	{
		// Another worker may be appending at this moment, hence the lock. Only 'b' is looked for,
		// so the check doesn't depend on whether 'a' has been logged yet.
		std::lock_guard<std::mutex> lock(log.mutex);
		EXPECT_EQ(log.order.find('b'), std::string::npos);
	}
	EXPECT_EQ(second.GetStatus(), JOBLIST_WAITING);
	gate.Open();
	EXPECT_TRUE(second.Wait());
	EXPECT_EQ(log.order, "ab");
}

TEST(JobSystem, CancelPassesThroughCancelling) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Threaded(1)));
	Gate gate;
	std::atomic<int> ran{0};
	// On one worker the first job sits in the gate while the other two haven't started, so the
	// cancellation meets a running job and pending ones.
	kaJobList list = system.CreateJobList("cancel", 3, 0, 0);
	ASSERT_TRUE(list.AddJob(GateJob, &gate));
	ASSERT_TRUE(list.AddJob(CountJob, &ran));
	ASSERT_TRUE(list.AddJob(CountJob, &ran));
	// Taken before submission; the token must still see a cancellation made later through the
	// handle.
	const kaJobCancellationToken token = list.GetCancellationToken();
	ASSERT_TRUE(token);
	ASSERT_EQ(list.Submit(), JOBSUBMIT_ACCEPTED);
	gate.WaitEntered(1);

	EXPECT_FALSE(token.IsCancellationRequested());
	// Cancel doesn't interrupt a running job or wait for it. The list stays in JOBLIST_CANCELLING
	// until the gate job returns, and TryWait reports false without blocking.
	EXPECT_TRUE(list.Cancel());
	EXPECT_TRUE(token.IsCancellationRequested());
	EXPECT_EQ(list.GetStatus(), JOBLIST_CANCELLING);
	EXPECT_FALSE(list.TryWait());
	gate.Open();
	EXPECT_FALSE(list.Wait());
	EXPECT_EQ(list.GetStatus(), JOBLIST_CANCELLED);
	// A list that has ended can't be cancelled again, and the call says so.
	EXPECT_FALSE(list.Cancel());
	EXPECT_EQ(ran.load(), 0);
	const kaJobListMetrics lm = list.GetMetrics();
	EXPECT_EQ(lm.jobsExecuted, 1u);
	EXPECT_EQ(lm.jobsCancelled, 2u);
	EXPECT_EQ(system.GetMetrics().listsCancelled, 1u);

	// A list cancelled while building ends at once and cannot be submitted afterwards.
	kaJobList building = system.CreateJobList("building", 1, 0, 0);
	ASSERT_TRUE(building.AddJob(CountJob, &ran));
	EXPECT_TRUE(building.Cancel());
	EXPECT_EQ(building.GetStatus(), JOBLIST_CANCELLED);
	EXPECT_EQ(building.Submit(), JOBSUBMIT_INVALID_STATE);
	EXPECT_EQ(system.GetMetrics().listsCancelled, 1u); // never admitted
}

TEST(JobSystem, DroppingAHandleCancelsAndWaits) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Threaded(1)));
	Gate gate;
	std::atomic<int> ran{0};
	std::atomic<bool> dropped{false};
	kaJobList list = system.CreateJobList("drop", 3, 0, 0);
	ASSERT_TRUE(list.AddJob(GateJob, &gate));
	ASSERT_TRUE(list.AddJob(CountJob, &ran));
	ASSERT_TRUE(list.AddJob(CountJob, &ran));
	ASSERT_EQ(list.Submit(), JOBSUBMIT_ACCEPTED);
	gate.WaitEntered(1);

	// The drop blocks until the gate job returns, and this thread is the one that opens the gate,
	// so dropping here would deadlock. The other thread takes the handle over, and the test no
	// longer touches it.
	std::thread dropper([&list, &dropped]() {
		kaJobList gone = std::move(list);
		gone = kaJobList(); // assignment drops the held list first
		dropped = true;
	});
	// The cancellation is visible while the first job still runs; the drop cannot return yet.
	while (system.GetMetrics().jobsCancelled != 2) {
		// The two unstarted jobs are counted as cancelled while the gate is still shut, so this
		// loop ends without the running job having to finish.
		std::this_thread::yield();
	}
	EXPECT_FALSE(dropped.load());
	gate.Open();
	dropper.join();
	EXPECT_TRUE(dropped.load());
	EXPECT_EQ(ran.load(), 0);
	const kaJobSystemMetrics m = system.GetMetrics();
	EXPECT_EQ(m.listsCancelled, 1u);
	EXPECT_EQ(m.queued, 0u);
}

// A job that ends up holding its own list's handle and drops it.
struct selfDrop_t {
	Gate gate;
	kaJobList list;
	// Both flags start at the opposite of what is expected, so a job that never ran can't pass the
	// test.
	bool waitResult = true;
	bool cancelResult = false;
};
void SelfDropJob(const kaJobContext &context) {
	selfDrop_t *s = static_cast<selfDrop_t *>(context.data);
	s->gate.Pass();
	// Waiting for its own list would mean waiting for itself, so the call must return false at
	// once instead of blocking.
	s->waitResult = s->list.Wait();
	// The local handle is destroyed as the function returns, while the job still counts as
	// running. That drop must not wait for the list either.
	kaJobList mine = std::move(s->list);
	s->cancelResult = mine.Cancel();
}

TEST(JobSystem, DroppingAHandleInsideItsOwnJobDoesNotDeadlock) {
	for (const bool sync : {false, true}) {
		SCOPED_TRACE(sync ? "synchronous" : "threaded");
		kaJobSystem system;
		ASSERT_TRUE(system.Initialize(sync ? Synchronous() : Threaded(2)));
		selfDrop_t s;
		s.list = system.CreateJobList("self", 1, 0, 0);
		ASSERT_TRUE(s.list.AddJob(SelfDropJob, &s));
		if (sync) {
			// In synchronous mode Submit runs the job on this very thread, so the gate has to be
			// open beforehand or nobody could open it.
			s.gate.Open();
			EXPECT_EQ(s.list.Submit(), JOBSUBMIT_EXECUTED_SYNCHRONOUSLY);
		} else {
			// The gate keeps the job from moving the handle away while Submit is still using it.
			ASSERT_EQ(s.list.Submit(), JOBSUBMIT_ACCEPTED);
			s.gate.Open(); // from here on only the job touches the handle
			// The handle now belongs to the job, so the test waits for the whole system instead of
			// the list.
			system.WaitAll();
		}
		EXPECT_FALSE(s.waitResult);
		EXPECT_TRUE(s.cancelResult);
		const kaJobSystemMetrics m = system.GetMetrics();
		// The only job ran to its end, yet the list counts as cancelled, because it was cancelled
		// from within while running.
		EXPECT_EQ(m.listsCancelled, 1u);
		EXPECT_EQ(m.queued, 0u);
	}
}

struct nested_t {
	kaJobSystem *system;
	std::atomic<int> inner{0};
	kaJobSubmitResult result = JOBSUBMIT_INVALID_STATE;
	bool innerDone = false;
	kaJobSubmitResult dependentResult = JOBSUBMIT_INVALID_STATE;
};
// Stores its findings in the shared struct for the test to check. The status is read without a
// wait, because in synchronous mode the inner list has finished by the time its Submit returns.
void OuterJob(const kaJobContext &context) {
	nested_t *n = static_cast<nested_t *>(context.data);
	kaJobList inner = n->system->CreateJobList("inner", 2, 0, 0);
	inner.AddJob(CountJob, &n->inner);
	inner.AddJob(CountJob, &n->inner);
	n->result = inner.Submit();
	n->innerDone = inner.GetStatus() == JOBLIST_COMPLETED;
}

TEST(JobSystem, SynchronousJobMaySubmitAnotherList) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Synchronous()));
	nested_t n;
	n.system = &system;
	kaJobList outer = system.CreateJobList("outer", 1, 0, 0);
	ASSERT_TRUE(outer.AddJob(OuterJob, &n));
	// The nested submission has to run at once on the same thread. If it queued behind the outer
	// list, that list could never finish.
	EXPECT_EQ(outer.Submit(), JOBSUBMIT_EXECUTED_SYNCHRONOUSLY);
	EXPECT_EQ(n.result, JOBSUBMIT_EXECUTED_SYNCHRONOUSLY);
	EXPECT_TRUE(n.innerDone);
	EXPECT_EQ(n.inner.load(), 2);
	const kaJobSystemMetrics m = system.GetMetrics();
	EXPECT_EQ(m.listsCompleted, 2u);
	ExpectListsBalanced(m);
}

// The outer list can't complete before this job returns, so an inline list that depends on it
// could never start. Submit therefore reports the dependency as invalid and fails the list, unlike
// other refusals, which leave it building.
void SubmitDependentOnOwnListJob(const kaJobContext &context) {
	auto *pair = static_cast<std::pair<kaJobSystem *, kaJobList *> *>(context.data);
	kaJobList inner = pair->first->CreateJobList("inner", 1, 1, 0);
	inner.AddJob(NoJob, nullptr);
	inner.AddDependency(*pair->second);
	if (inner.Submit() != JOBSUBMIT_INVALID_DEPENDENCY || inner.GetStatus() != JOBLIST_FAILED) {
		// The throw carries a wrong result out of the job: the outer list would end failed, and
		// the test expects it completed.
		throw std::runtime_error("expected the inline list to fail");
	}
}

TEST(JobSystem, SynchronousInlineListCannotWaitForItsRunningParent) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Synchronous()));
	kaJobList outer = system.CreateJobList("outer", 1, 0, 0);
	std::pair<kaJobSystem *, kaJobList *> pair(&system, &outer);
	ASSERT_TRUE(outer.AddJob(SubmitDependentOnOwnListJob, &pair));
	EXPECT_EQ(outer.Submit(), JOBSUBMIT_EXECUTED_SYNCHRONOUSLY);
	EXPECT_EQ(outer.GetStatus(), JOBLIST_COMPLETED);
	const kaJobSystemMetrics m = system.GetMetrics();
	// The inner list was admitted and then failed, so it counts in the balance: 2 submitted = 1
	// completed + 1 failed. It isn't a rejection.
	EXPECT_EQ(m.listsFailed, 1u);
	EXPECT_EQ(m.jobsSubmitted, m.jobsExecuted + m.jobsCancelled);
	ExpectListsBalanced(m);
}

// Neither call may wait for the job that makes it. If the system had stopped, the throw would end
// the list as failed, not as the expected cancelled.
void ShutdownFromJob(const kaJobContext &context) {
	kaJobSystem *system = static_cast<kaJobSystem *>(context.data);
	system->Shutdown(JOBSHUTDOWN_CANCEL);
	system->WaitAll();
	if (!system->IsInitialized()) {
		throw std::runtime_error("a job cannot have stopped its own system");
	}
}

TEST(JobSystem, ShutdownFromInsideAJobReturnsAndLeavesTheSystemRunning) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Threaded(1)));
	kaJobList list = system.CreateJobList("stopper", 1, 0, 0);
	ASSERT_TRUE(list.AddJob(ShutdownFromJob, &system));
	ASSERT_EQ(list.Submit(), JOBSUBMIT_ACCEPTED);
	EXPECT_FALSE(list.Wait());
	EXPECT_EQ(list.GetStatus(), JOBLIST_CANCELLED);
	EXPECT_TRUE(system.IsInitialized());
	// The shutdown from the job got only part of the way: new lists are refused, but the system
	// still counts as initialized. The second call, from outside, finishes it, and only then can
	// it be started again.
	EXPECT_FALSE(system.GetMetrics().accepting);
	system.Shutdown(JOBSHUTDOWN_CANCEL);
	EXPECT_FALSE(system.IsInitialized());
	EXPECT_TRUE(system.Initialize(Threaded(1)));
}

TEST(JobSystem, SynchronousModeRunsInlineAndFailsOnThrow) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Synchronous()));
	std::atomic<int> ran{0};
	kaJobList list = system.CreateJobList("sync", 4, 0, 0);
	ASSERT_TRUE(list.AddJob(CountJob, &ran));
	ASSERT_TRUE(list.AddJob(ThrowJob, nullptr));
	ASSERT_TRUE(list.AddJob(CountJob, &ran));
	ASSERT_TRUE(list.AddJob(CountJob, &ran));
	EXPECT_EQ(list.Submit(), JOBSUBMIT_EXECUTED_SYNCHRONOUSLY);
	EXPECT_EQ(list.GetStatus(), JOBLIST_FAILED);
	// The first job counts, the second throws and the last two are skipped: 2 executed, of which 1
	// failed, plus 2 cancelled make the 4 added.
	EXPECT_EQ(ran.load(), 1);
	const kaJobListMetrics lm = list.GetMetrics();
	EXPECT_EQ(lm.jobsExecuted, 2u);
	EXPECT_EQ(lm.jobsFailed, 1u);
	EXPECT_EQ(lm.jobsCancelled, 2u);
	// A failure trips the token too, so a job polling it needn't tell failure from cancellation.
	EXPECT_TRUE(list.GetCancellationToken().IsCancellationRequested());

	// A synchronous list depending on a failed one is refused before admission.
	kaJobList after = system.CreateJobList("after", 1, 1, 0);
	ASSERT_TRUE(after.AddJob(CountJob, &ran));
	ASSERT_TRUE(after.AddDependency(list));
	EXPECT_EQ(after.Submit(), JOBSUBMIT_DEPENDENCY_FAILED);
	const kaJobSystemMetrics m = system.GetMetrics();
	EXPECT_EQ(m.listsFailed, 1u);
	EXPECT_EQ(m.listsRejected, 1u);
	EXPECT_EQ(m.running, 0u);
	ExpectListsBalanced(m);
}

TEST(JobSystem, SynchronousListsFromSeveralThreadsRunOneAtATime) {
	kaJobSystem system;
	ASSERT_TRUE(system.Initialize(Synchronous()));
	std::atomic<int> inside{0};
	std::atomic<int> overlap{0};
	struct probe_t {
		std::atomic<int> *inside;
		std::atomic<int> *overlap;
	} probe{&inside, &overlap};
	// The lambda captures nothing, so it can serve as a plain job function; the counters reach it
	// through context.data instead.
	auto job = [](const kaJobContext &context) {
		probe_t *p = static_cast<probe_t *>(context.data);
		// fetch_add returns the earlier value, so anything but 0 means another job was already
		// inside.
		if (p->inside->fetch_add(1) != 0) {
			p->overlap->fetch_add(1);
		}
		// Staying inside through many yields gives the other submitting threads a chance to run,
		// so an overlap would show.
		for (int i = 0; i < 1000; i++) {
			std::this_thread::yield();
			if (p->inside->load() != 1) {
				p->overlap->fetch_add(1);
			}
		}
		p->inside->fetch_sub(1);
	};
	std::vector<std::thread> threads;
	std::atomic<int> submitted{0};
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&]() {
			for (int i = 0; i < 5; i++) {
				kaJobList list = system.CreateJobList("sync", 2, 0, 0);
				list.AddJob(job, &probe);
				list.AddJob(job, &probe);
				if (list.Submit() == JOBSUBMIT_EXECUTED_SYNCHRONOUSLY && list.GetStatus() == JOBLIST_COMPLETED) {
					submitted++;
				}
			}
		});
	}
	for (std::thread &t : threads) {
		t.join();
	}
	// Four threads with five lists each; a list counts only if it ran synchronously and completed.
	EXPECT_EQ(submitted.load(), 20);
	EXPECT_EQ(overlap.load(), 0);
}

TEST(JobSystem, HandlesOutliveTheirSystem) {
	kaJobList done;
	kaJobList building;
	{
		kaJobSystem system;
		ASSERT_TRUE(system.Initialize(Threaded(1)));
		done = system.CreateJobList("done", 1, 0, 0);
		ASSERT_TRUE(done.AddJob(NoJob, nullptr));
		ASSERT_EQ(done.Submit(), JOBSUBMIT_ACCEPTED);
		ASSERT_TRUE(done.Wait());
		building = system.CreateJobList("building", 1, 0, 0);

		// A list from a second system, to show that dependencies can't cross systems even when the
		// other list has already completed.
		kaJobSystem other;
		ASSERT_TRUE(other.Initialize(Threaded(1)));
		kaJobList foreign = other.CreateJobList("foreign", 1, 1, 0);
		EXPECT_FALSE(foreign.AddDependency(done));
	}
	// Both systems are gone here. A finished list still answers from its own state, so its result
	// outlives them.
	EXPECT_TRUE(done.Wait());
	EXPECT_TRUE(done.TryWait());
	EXPECT_EQ(done.GetStatus(), JOBLIST_COMPLETED);
	// The list that was never submitted was closed along with its system: it takes no jobs, its
	// token is already tripped, and waiting returns false instead of hanging.
	EXPECT_FALSE(building.AddJob(NoJob, nullptr));
	EXPECT_EQ(building.Submit(), JOBSUBMIT_SYSTEM_UNAVAILABLE);
	EXPECT_FALSE(building.Cancel());
	EXPECT_TRUE(building.GetCancellationToken().IsCancellationRequested());
	EXPECT_FALSE(building.Wait());
}

// Many submitters build chains with failures and cancellations while a monitor checks that
// every admitted list is accounted for at every snapshot.
void StressJob(const kaJobContext &context) {
	// The pointer value itself carries the kind, 0 or 1, so there is nothing to dereference or
	// keep alive.
	const uintptr_t kind = reinterpret_cast<uintptr_t>(context.data);
	if (kind == 1) {
		throw std::runtime_error("stress");
	}
	// Polls its token between yields, so the job of a cancelled list ends early and the drops
	// below don't wait long.
	for (int i = 0; i < 50 && !context.cancellationToken.IsCancellationRequested(); i++) {
		std::this_thread::yield();
	}
}

TEST(JobSystem, ListAccountingHoldsUnderConcurrentUse) {
	kaJobSystem system;
	// Four submitters can hold nine handles each, 36 in all, so a capacity of 16 makes full queues
	// and retries likely.
	ASSERT_TRUE(system.Initialize(Threaded(4, 16)));
	std::atomic<bool> finished{false};
	std::atomic<int> snapshots{0};
	// The monitor takes at least one snapshot however late a loaded machine first schedules it.
	std::thread monitor([&]() {
		do {
			const kaJobSystemMetrics m = system.GetMetrics();
			ExpectListsBalanced(m);
			EXPECT_LE(m.queued, 16u);
			EXPECT_LE(m.running, 4u);
			// Only an upper bound while work is under way, since some jobs are still pending. The
			// exact equality is checked after everything has stopped.
			EXPECT_LE(m.jobsExecuted + m.jobsCancelled, m.jobsSubmitted);
			snapshots++;
			std::this_thread::yield();
		} while (!finished.load());
	});
	std::vector<std::thread> submitters;
	for (int t = 0; t < 4; t++) {
		submitters.emplace_back([&system, t]() {
			std::mt19937 rng(static_cast<unsigned>(t) + 1);
			std::vector<kaJobList> recent;
			for (int i = 0; i < 300; i++) {
				const int jobs = 1 + static_cast<int>(rng() % 6);
				kaJobList list = system.CreateJobList("stress", static_cast<size_t>(jobs), 2, static_cast<int>(rng() % 3));
				for (int j = 0; j < jobs; j++) {
					list.AddJob(StressJob, reinterpret_cast<void *>(static_cast<uintptr_t>(rng() % 23 == 0 ? 1 : 0)));
				}
				if (!recent.empty() && rng() % 2 == 0) {
					// The result is ignored on purpose: a recent list that was refused at
					// submission can't be a dependency, and the new list then goes ahead without
					// it.
					list.AddDependency(recent[rng() % recent.size()]);
				}
				kaJobSubmitResult r;
				// Only a full queue is worth retrying, because the workers will free a place. A
				// failed dependency won't recover, so that result ends the loop as well.
				while ((r = list.Submit()) == JOBSUBMIT_QUEUE_FULL) {
					std::this_thread::yield();
				}
				if (rng() % 7 == 0) {
					list.Cancel();
				}
				recent.push_back(std::move(list));
				if (recent.size() > 8) {
					// Dropping cancels and waits for the oldest when it has not finished yet.
					recent.erase(recent.begin());
				}
			}
		});
	}
	for (std::thread &t : submitters) {
		t.join();
	}
	system.WaitAll();
	finished = true;
	monitor.join();
	const kaJobSystemMetrics m = system.GetMetrics();
	EXPECT_GT(snapshots.load(), 0);
	ExpectListsBalanced(m);
	EXPECT_EQ(m.queued, 0u);
	EXPECT_EQ(m.running, 0u);
	EXPECT_EQ(m.jobsSubmitted, m.jobsExecuted + m.jobsCancelled);
	// Four submitters with 300 lists each give at most 1200. Lists refused because of a failed
	// dependency were never admitted, so the number may be lower.
	EXPECT_LE(m.listsSubmitted, 1200u);
}

// Submitters that do not take the mutex race a draining shutdown: every list it accepted ends
// completed, none is left admitted with no worker to run it, and every later one is refused.
TEST(JobSystem, ListsSubmittedAsTheSystemShutsDownAllRunOrAreRefused) {
	// How the submissions and the shutdown interleave differs each time, so the race is run
	// repeatedly.
	for (int round = 0; round < 20; round++) {
		kaJobSystem system;
		ASSERT_TRUE(system.Initialize(Threaded(2, 32)));
		std::atomic<bool> go{false};
		std::atomic<int> ran{0};
		std::mutex acceptedMutex;
		// Accepted handles are kept until the end of the round, because dropping one would cancel
		// a list that hasn't finished and hide whether the drain ran it.
		std::vector<kaJobList> accepted;
		std::vector<std::thread> submitters;
		for (int t = 0; t < 3; t++) {
			submitters.emplace_back([&]() {
				while (!go.load()) {
					std::this_thread::yield();
				}
				for (int i = 0; i < 300; i++) {
					kaJobList list = system.CreateJobList("race", 1, 0, 0);
					list.AddJob(CountJob, &ran);
					const kaJobSubmitResult r = list.Submit();
					if (r == JOBSUBMIT_ACCEPTED) {
						std::lock_guard<std::mutex> lock(acceptedMutex);
						accepted.push_back(std::move(list));
					} else {
						// The last two results depend on when the shutdown came: a list created
						// before it finds the system unavailable at Submit, while one created
						// after it is an invalid handle and gives an invalid state.
						EXPECT_TRUE(r == JOBSUBMIT_QUEUE_FULL || r == JOBSUBMIT_SYSTEM_UNAVAILABLE ||
						            r == JOBSUBMIT_INVALID_STATE)
						    << kaJobSubmitResultName(r);
					}
				}
			});
		}
		go = true;
		std::this_thread::yield();
		system.Shutdown(JOBSHUTDOWN_DRAIN);
		EXPECT_FALSE(system.IsInitialized());
		for (std::thread &t : submitters) {
			t.join();
		}
		// No wait is needed before reading the status: the draining shutdown has returned, so an
		// accepted list must already be complete.
		for (const kaJobList &list : accepted) {
			EXPECT_EQ(list.GetStatus(), JOBLIST_COMPLETED);
		}
		// Each list holds one job, so the two numbers match only if no accepted job was lost and
		// no refused one ran.
		EXPECT_EQ(ran.load(), static_cast<int>(accepted.size()));
		EXPECT_EQ(system.GetMetrics().queued, 0u);
	}
}

// Start-up and shutdown through the cvars, on the global system.
class CommonJobsTest : public LibTest {
protected:
	void SetUp() override { kaCVar::RegisterStaticVars(); }
	// The system is global and refuses a second start, so one left running would break the next
	// test that starts it.
	void TearDown() override { jobSystem.Shutdown(JOBSHUTDOWN_CANCEL); }

	ScopedConsoleSystems console;
};

struct threadProbe_t {
	std::thread::id caller;
	std::atomic<int> onCaller{0};
	std::atomic<int> workerZero{0};
};
void ThreadProbeJob(const kaJobContext &context) {
	threadProbe_t *p = static_cast<threadProbe_t *>(context.data);
	if (std::this_thread::get_id() == p->caller) {
		p->onCaller++;
	}
	// Synchronous jobs also get worker index 0, though there are no workers; the index alone
	// doesn't tell the two modes apart.
	if (context.workerIndex == 0) {
		p->workerZero++;
	}
}

TEST_F(CommonJobsTest, SettingsChooseTheMode) {
	const struct {
		const char *enable;
		const char *deterministic;
		const char *threads;
		const char *capacity;
		const char *line;
	} cases[] = {
		{"0", "0", "0", "64", "Job system initialized: mode=synchronous workers=0 queueCapacity=64 (jobs_enable=0 deterministic=0)\n"},
		{"1", "1", "4", "8", "Job system initialized: mode=synchronous workers=0 queueCapacity=8 (jobs_enable=1 deterministic=1)\n"},
		{"1", "0", "3", "1024", "Job system initialized: mode=threaded workers=3 queueCapacity=1024 (jobs_enable=1 deterministic=0)\n"},
		{"1", "0", "99", "0", "Job system initialized: mode=threaded workers=32 queueCapacity=1 (jobs_enable=1 deterministic=0)\n"},
	};
	// The deterministic setting wins over jobs_enable, and synchronous mode reports 0 workers
	// whatever was asked. Here out-of-range cvars are clamped, not refused: 99 threads become 32
	// and capacity 0 becomes 1.
	for (const auto &c : cases) {
		jobs_enable.SetString(c.enable);
		jobs_deterministic.SetString(c.deterministic);
		jobs_numThreads.SetString(c.threads);
		jobs_queueCapacity.SetString(c.capacity);
		// Cleared after the cvars are set and before the start, so the output compared below is
		// the start-up line alone.
		Common().Clear();
		Com_InitJobSystem();
		EXPECT_EQ(Common().Output(), c.line);
		Com_ShutdownJobSystem();
		EXPECT_EQ(Common().prints.back(), "jobsShutdown PASS v1 initialized=0 queued=0 running=0\n");
		EXPECT_TRUE(Common().warnings.empty());
	}
}

TEST_F(CommonJobsTest, DisabledServiceRunsListsOnTheCallingThread) {
	jobs_enable.SetBool(false);
	Com_InitJobSystem();
	ASSERT_TRUE(jobSystem.IsSynchronous());
	threadProbe_t probe;
	// Submit is called from this thread, so all three jobs must see this id.
	probe.caller = std::this_thread::get_id();
	kaJobList list = jobSystem.CreateJobList("probe", 3, 0, 0);
	for (int i = 0; i < 3; i++) {
		ASSERT_TRUE(list.AddJob(ThreadProbeJob, &probe));
	}
	EXPECT_EQ(list.Submit(), JOBSUBMIT_EXECUTED_SYNCHRONOUSLY);
	EXPECT_EQ(probe.onCaller.load(), 3);
	EXPECT_EQ(probe.workerZero.load(), 3);
	EXPECT_EQ(list.GetStatus(), JOBLIST_COMPLETED);
}

TEST_F(CommonJobsTest, StartFailureIsFatalAndStuckShutdownWarns) {
	jobs_enable.SetBool(false);
	// Starting the system directly first makes the one inside Com_InitJobSystem fail as a second
	// start.
	ASSERT_TRUE(jobSystem.Initialize(kaJobSystemConfig()));
	EXPECT_THROW(Com_InitJobSystem(), kaFatalErrorForTest);
	ASSERT_EQ(Common().fatalErrors.size(), 1u);
	EXPECT_EQ(Common().fatalErrors[0], "Failed to initialize the portable job system");
	// Stops the system started by hand; otherwise the next Com_InitJobSystem would be fatal as
	// well.
	jobSystem.Shutdown(JOBSHUTDOWN_CANCEL);

	// A job that is still inside the system when shutdown runs keeps it from winding down.
	Com_InitJobSystem();
	kaJobList list = jobSystem.CreateJobList("stuck", 1, 0, 0);
	// The job runs inside Submit, so its own list is the one queued and running in the warning.
	// TearDown then shuts the system down from outside.
	ASSERT_TRUE(list.AddJob([](const kaJobContext &) { Com_ShutdownJobSystem(); }, nullptr));
	EXPECT_EQ(list.Submit(), JOBSUBMIT_EXECUTED_SYNCHRONOUSLY);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "jobsShutdown FAILED v1 initialized=1 queued=1 running=1");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
