// The job system's console commands: the self-test's verdict in each mode and in the ways it can
// fail, the statistics lines, and the self-test's job bodies. Ordering is forced with a gate,
// never with sleeps.

#include <atomic>
#include <cstdint>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CmdSystem.h"
#include "engine/jobs/CommonJobs.h"
#include "engine/jobs/JobCommands.h"
#include "engine/jobs/JobSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/JobGate.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The commands go through the real command system, on the global job system started from its cvars.
class JobCommandsTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		cmdSystem->AddCommand("jobsStats", Com_JobsStats_f, CMD_FL_SYSTEM, "job counters");
		cmdSystem->AddCommand("jobsSelfTest", Com_JobsSelfTest_f, CMD_FL_SYSTEM, "job self-test");
	}
	void TearDown() override { jobSystem.Shutdown(JOBSHUTDOWN_CANCEL); }

	void Start(const char *enable, const char *threads, const char *capacity) {
		jobs_enable.SetString(enable);
		jobs_numThreads.SetString(threads);
		jobs_queueCapacity.SetString(capacity);
		Com_InitJobSystem();
		Common().Clear();
	}

	void Run(const char *command) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, command);
	}

	ScopedConsoleSystems console;
};

TEST_F(JobCommandsTest, SelfTestPassesInEachMode) {
	const struct {
		const char *enable;
		const char *threads;
		const char *pass;
		const char *state;
	} cases[] = {
		{"0", "0", "jobsSelfTest PASS v1 mode=synchronous workers=0 phase=2 batch=8\n",
		 "Job system: initialized=yes mode=synchronous workers=0 accepting=yes queued=0/64 highWater=1 running=0 "},
		{"1", "3", "jobsSelfTest PASS v1 mode=threaded workers=3 phase=2 batch=8\n",
		 "Job system: initialized=yes mode=threaded workers=3 accepting=yes queued=0/64 highWater=1 running=0 "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pass);
		Start(c.enable, c.threads, "64");
		Run("jobsSelfTest");
		ASSERT_EQ(Common().prints.size(), 1u);
		EXPECT_EQ(Common().prints[0], c.pass);
		EXPECT_TRUE(Common().warnings.empty());

		// Each list waited for before the next: one admitted at a time, every job counted.
		Run("jobsStats");
		ASSERT_EQ(Common().prints.size(), 2u);
		EXPECT_EQ(Common().prints[0].rfind(c.state, 0), 0u) << Common().prints[0];
		EXPECT_TRUE(std::regex_match(Common().prints[1],
		                             std::regex("Job totals: lists submitted=3 completed=3 cancelled=0 failed=0 "
		                                        "rejected=0; jobs submitted=10 executed=10 cancelled=0 failed=0; "
		                                        "wakes=[0-9]+ priorityPromotions=0 execution=[0-9]+us wait=[0-9]+us\n")))
			<< Common().prints[1];

		// A second run passes on top of the counters of the first.
		Run("jobsSelfTest");
		EXPECT_EQ(Common().Output(), c.pass);
		jobSystem.Shutdown(JOBSHUTDOWN_CANCEL);
	}
}

TEST_F(JobCommandsTest, SelfTestFailsWithoutTheService) {
	Run("jobsSelfTest");
	EXPECT_TRUE(Common().prints.empty());
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0],
	          "jobsSelfTest FAILED v1 root=unavailable dependent=unavailable batch=unavailable phase=0 batchCount=0");

	Run("jobsStats");
	ASSERT_EQ(Common().prints.size(), 2u);
	EXPECT_EQ(Common().prints[0].rfind("Job system: initialized=no ", 0), 0u) << Common().prints[0];
	EXPECT_NE(Common().prints[0].find(" accepting=no queued=0/64 "), std::string::npos) << Common().prints[0];
	EXPECT_EQ(Common().prints[1].rfind("Job totals: lists submitted=", 0), 0u) << Common().prints[1];
}

// A saturated queue refuses every list: nothing runs, the lists are named by their status, and the
// refused lists are released without blocking.
TEST_F(JobCommandsTest, SelfTestFailsWhenTheQueueIsFull) {
	Start("1", "1", "1");
	Gate gate;
	kaJobList blocker = jobSystem.CreateJobList("blocker", 1, 0, 0);
	ASSERT_TRUE(blocker.AddJob(GateJob, &gate));
	ASSERT_EQ(blocker.Submit(), JOBSUBMIT_ACCEPTED);
	gate.WaitEntered();

	Run("jobsSelfTest");
	EXPECT_TRUE(Common().prints.empty());
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0],
	          "jobsSelfTest FAILED v1 root=building dependent=building batch=building phase=0 batchCount=0");

	Run("jobsStats");
	ASSERT_EQ(Common().prints.size(), 2u);
	EXPECT_EQ(Common().prints[0], "Job system: initialized=yes mode=threaded workers=1 accepting=yes queued=1/1 "
	                              "highWater=1 running=1 sleeping=0\n");
	EXPECT_EQ(Common().prints[1].rfind("Job totals: lists submitted=1 completed=0 cancelled=0 failed=0 rejected=3; "
	                                   "jobs submitted=1 executed=0 cancelled=0 failed=0;",
	                                   0),
	          0u)
		<< Common().prints[1];

	gate.Open();
	EXPECT_TRUE(blocker.Wait());
	Run("jobsSelfTest");
	EXPECT_EQ(Common().Output(), "jobsSelfTest PASS v1 mode=threaded workers=1 phase=2 batch=8\n");
}

TEST(JobSelfTestBodies, StageChecksTheOrder) {
	const struct {
		uint32_t phase;
		bool failed;
		uint32_t expected;
		uint32_t next;
		uint32_t phaseAfter;
		bool failedAfter;
	} cases[] = {
		{0, false, 0, 1, 1, false}, // root in order
		{1, false, 1, 2, 2, false}, // dependent in order
		{0, false, 1, 2, 2, true},  // dependent ran before the root
		{2, false, 0, 1, 1, true},  // root ran after the dependent
		{1, true, 1, 2, 2, true},   // an earlier failure is never cleared
	};
	for (const auto &c : cases) {
		uint32_t phase = c.phase;
		bool failed = c.failed;
		jobSelfTestStage_t stage = {&phase, &failed, c.expected, c.next};
		kaJobContext context;
		context.data = &stage;
		Common_JobSelfTestStage(context);
		EXPECT_EQ(phase, c.phaseAfter) << c.phase << " " << c.expected;
		EXPECT_EQ(failed, c.failedAfter) << c.phase << " " << c.expected;
	}

	// Without both pointers the stage touches nothing.
	uint32_t phase = 5;
	bool failed = false;
	jobSelfTestStage_t noFlag = {&phase, nullptr, 0, 1};
	jobSelfTestStage_t noPhase = {nullptr, &failed, 0, 1};
	for (jobSelfTestStage_t *stage : {&noFlag, &noPhase, static_cast<jobSelfTestStage_t *>(nullptr)}) {
		kaJobContext context;
		context.data = stage;
		Common_JobSelfTestStage(context);
	}
	EXPECT_EQ(phase, 5u);
	EXPECT_FALSE(failed);
}

TEST(JobSelfTestBodies, IncrementIgnoresANullContext) {
	std::atomic<int32_t> counter{0};
	kaJobContext context;
	Common_JobSelfTestIncrement(context);
	context.data = &counter;
	Common_JobSelfTestIncrement(context);
	Common_JobSelfTestIncrement(context);
	EXPECT_EQ(counter.load(), 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
