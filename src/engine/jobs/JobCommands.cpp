/*
 * Two console commands that report on the job system and exercise it, plus the job bodies the
 * exercise runs. The statistics command prints one snapshot of the counters. The self-test takes a
 * snapshot, runs three lists one after another, takes a second snapshot and judges the difference
 * together with the values the jobs left behind. Those values live on the command's stack and
 * reach the jobs through their data pointers.
 */
#include "engine/jobs/JobCommands.h"

#include <atomic>

#include "engine/common/Common.h"
#include "engine/jobs/CommonJobs.h"
#include "engine/jobs/JobSystem.h"

namespace {

// The self-test's three lists get distinct levels so that every level is exercised.
constexpr kaJobPriority SELF_TEST_PRIORITY_HIGH = 2;
constexpr kaJobPriority SELF_TEST_PRIORITY_NORMAL = 1;
constexpr kaJobPriority SELF_TEST_PRIORITY_LOW = 0;

// Together with the one root job and the one dependent job this makes the 10 executed jobs the
// final check asks for.
constexpr int SELF_TEST_BATCH_JOBS = 8;

unsigned long long ToULL(uint64_t value) { return static_cast<unsigned long long>(value); }

const char *YesNo(bool value) { return value ? "yes" : "no"; }

const char *ModeName(const kaJobSystemMetrics &metrics) { return metrics.synchronous ? "synchronous" : "threaded"; }

// CreateJobList hands back an empty handle when it cannot make the list; a real list always has
// room for at least one job.
bool JobListExists(const kaJobList &list) { return list.GetMetrics().jobCapacity != 0; }

// Both results mean the list was taken: with workers it is queued, in synchronous mode its jobs
// have already run inside Submit.
bool SubmitAccepted(kaJobSubmitResult result) {
	return result == JOBSUBMIT_ACCEPTED || result == JOBSUBMIT_EXECUTED_SYNCHRONOUSLY;
}

// An empty handle reports JOBLIST_FAILED as its status, so it is told apart here from a list that
// ran and failed.
const char *ListStatusName(const kaJobList &list) {
	return JobListExists(list) ? kaJobListStatusName(list.GetStatus()) : "unavailable";
}

} // namespace

void Common_JobSelfTestStage(const kaJobContext &context) {
	jobSelfTestStage_t *stage = static_cast<jobSelfTestStage_t *>(context.data);
	if (stage == nullptr || stage->phase == nullptr || stage->failed == nullptr) {
		return;
	}
	// A mismatch is recorded but the phase still moves on. Were the dependent stage to run first,
	// it would find 0 instead of 1, set the flag and leave 2.
	if (*stage->phase != stage->expectedPhase) {
		*stage->failed = true;
	}
	*stage->phase = stage->nextPhase;
}

void Common_JobSelfTestIncrement(const kaJobContext &context) {
	std::atomic<int32_t> *counter = static_cast<std::atomic<int32_t> *>(context.data);
	if (counter != nullptr) {
		// Several workers may run batch jobs at once, so the add must be atomic. Relaxed order is
		// enough because the total is read after waiting for the list.
		counter->fetch_add(1, std::memory_order_relaxed);
	}
}

void Com_JobsStats_f(const kaCmdArgs &) {
	const kaJobSystemMetrics m = jobSystem.GetMetrics();
	common->Printf("Job system: initialized=%s mode=%s workers=%u accepting=%s queued=%llu/%d highWater=%llu "
	               "running=%llu sleeping=%llu\n",
	               YesNo(jobSystem.IsInitialized()), ModeName(m), m.workers, YesNo(m.accepting), ToULL(m.queued),
	               jobs_queueCapacity.GetInteger(), ToULL(m.highWater), ToULL(m.running), ToULL(m.sleeping));
	common->Printf("Job totals: lists submitted=%llu completed=%llu cancelled=%llu failed=%llu rejected=%llu; "
	               "jobs submitted=%llu executed=%llu cancelled=%llu failed=%llu; wakes=%llu priorityPromotions=%llu "
	               "execution=%lluus wait=%lluus\n",
	               ToULL(m.listsSubmitted), ToULL(m.listsCompleted), ToULL(m.listsCancelled), ToULL(m.listsFailed),
	               ToULL(m.listsRejected), ToULL(m.jobsSubmitted), ToULL(m.jobsExecuted), ToULL(m.jobsCancelled),
	               ToULL(m.jobsFailed), ToULL(m.wakes), ToULL(m.priorityPromotions),
	               ToULL(m.executionTimeMicroseconds), ToULL(m.waitTimeMicroseconds));
}

void Com_JobsSelfTest_f(const kaCmdArgs &) {
	// Declared before the lists so they outlive them: releasing a handle still waits for its list.
	uint32_t phase = 0;
	bool failed = false;
	std::atomic<int32_t> batchCount{0};
	jobSelfTestStage_t rootStage = {&phase, &failed, 0, 1};
	jobSelfTestStage_t dependentStage = {&phase, &failed, 1, 2};
	const bool initialized = jobSystem.IsInitialized();
	// The counters are cumulative, so only their growth from here on says anything about this run.
	const kaJobSystemMetrics before = jobSystem.GetMetrics();

	kaJobList root = jobSystem.CreateJobList("engine-self-test-root", 1, 0, SELF_TEST_PRIORITY_HIGH);
	kaJobList dependent = jobSystem.CreateJobList("engine-self-test-dependent", 1, 1, SELF_TEST_PRIORITY_NORMAL);
	kaJobList batch =
		jobSystem.CreateJobList("engine-self-test-batch", SELF_TEST_BATCH_JOBS, 0, SELF_TEST_PRIORITY_LOW);

	bool good = false;
	if (JobListExists(root) && JobListExists(dependent) && JobListExists(batch) && initialized) {
		good = true;
		// &= does not short-circuit: after a failed step the later ones still run, and Wait
		// returns false at once for a list that was never submitted.
		good &= root.AddJob(Common_JobSelfTestStage, &rootStage);
		good &= SubmitAccepted(root.Submit());
		good &= root.Wait();

		// AddDependency refuses a list that is still being built, so root has to be submitted
		// before this.
		good &= dependent.AddDependency(root);
		good &= dependent.AddJob(Common_JobSelfTestStage, &dependentStage);
		good &= SubmitAccepted(dependent.Submit());
		good &= dependent.Wait();

		for (int i = 0; i < SELF_TEST_BATCH_JOBS; i++) {
			good &= batch.AddJob(Common_JobSelfTestIncrement, &batchCount);
		}
		good &= SubmitAccepted(batch.Submit());
		good &= batch.Wait();
	}

	const kaJobSystemMetrics after = jobSystem.GetMetrics();
	const int batchTotal = batchCount.load();
	// Other lists may run meanwhile, hence the lower bounds: 3 lists and 1 + 1 + 8 = 10 jobs. The
	// failure count must match exactly, so any list failing in between fails the test too. Phase 2
	// means both stages ran, 0 to 1 to 2.
	const bool passed = good && after.listsSubmitted >= before.listsSubmitted + 3 &&
	                    after.jobsExecuted >= before.jobsExecuted + 10 && after.listsFailed == before.listsFailed &&
	                    !failed && phase == 2 && batchTotal == SELF_TEST_BATCH_JOBS;
	if (passed) {
		common->Printf("jobsSelfTest PASS v1 mode=%s workers=%u phase=%d batch=%d\n", ModeName(after), after.workers,
		               static_cast<int>(phase), batchTotal);
	} else {
		common->Warning("jobsSelfTest FAILED v1 root=%s dependent=%s batch=%s phase=%d batchCount=%d",
		                ListStatusName(root), ListStatusName(dependent), ListStatusName(batch),
		                static_cast<int>(phase), batchTotal);
	}
	// root, dependent and batch are released in reverse order of creation as they leave scope.
}
