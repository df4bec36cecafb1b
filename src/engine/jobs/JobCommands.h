#pragma once

#include <cstdint>

class kaCmdArgs;
struct kaJobContext;

// What each ordered stage of "jobsSelfTest" sees: the shared phase counter and failure flag, the
// phase it must find and the phase it leaves behind.
struct jobSelfTestStage_t {
	uint32_t *phase;
	bool *failed;
	uint32_t expectedPhase;
	uint32_t nextPhase;
};

// "jobsStats": the job system's state and cumulative counters. Arguments are ignored.
void Com_JobsStats_f(const kaCmdArgs &args);
// "jobsSelfTest": runs a root, a dependent and a batch list through the job system and checks
// ordering, completion and the counters. Arguments are ignored.
void Com_JobsSelfTest_f(const kaCmdArgs &args);

// Job body of an ordered stage; its data is a jobSelfTestStage_t.
void Common_JobSelfTestStage(const kaJobContext &context);
// Job body of the batch; its data is a std::atomic<int32_t>.
void Common_JobSelfTestIncrement(const kaJobContext &context);
