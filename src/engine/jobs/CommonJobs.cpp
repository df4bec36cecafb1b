/*
 * Starts and stops the shared job system for the common object. Start-up turns the cvars into one
 * configuration and treats a refused start as fatal; shutdown cancels outstanding work and then
 * checks the system's own counters. Com_InitJobSystem must run after the cvars have their start-up
 * values, since it reads them just once.
 */
#include "engine/jobs/CommonJobs.h"

#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/jobs/JobSystem.h"

kaCVar jobs_enable("jobs_enable", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_INIT | CVAR_ARCHIVE,
                   "enable the portable job service; 0 preserves all work by executing job lists synchronously");
kaCVar jobs_deterministic("jobs_deterministic", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_INIT | CVAR_ARCHIVE,
                          "execute every job inline in deterministic insertion order (default on dedicated servers)");
kaCVar jobs_numThreads("jobs_numThreads", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_INIT | CVAR_ARCHIVE,
                       "portable job worker threads (0 = automatic, 1..32 = explicit)", 0, 32,
                       kaCmdSystem::ArgCompletion_Integer<0, 32>);
kaCVar jobs_queueCapacity("jobs_queueCapacity", "64", CVAR_SYSTEM | CVAR_INTEGER | CVAR_INIT | CVAR_ARCHIVE,
                          "maximum admitted job lists; saturated submissions fail explicitly and remain retryable", 1,
                          1024, kaCmdSystem::ArgCompletion_Integer<1, 1024>);

void Com_InitJobSystem() {
	const bool enable = jobs_enable.GetBool();
	const bool deterministic = jobs_deterministic.GetBool();
	kaJobSystemConfig config;
	// Either setting alone forces inline execution, and jobs_numThreads is then ignored: enabled
	// but deterministic still means no workers.
	if (!enable || deterministic) {
		config.synchronous = true;
		config.workerThreadCount = 0;
	} else {
		config.synchronous = false;
		config.workerThreadCount =
			static_cast<uint32_t>(kaJobSystem::ResolveWorkerThreadCount(jobs_numThreads.GetInteger()));
	}
	// The cvar clamps to its range; a value from before registration still must not wrap.
	const int capacity = jobs_queueCapacity.GetInteger();
	// Without the test, -1 would become 18446744073709551615 as an unsigned capacity.
	config.queueCapacity = capacity > 0 ? static_cast<uint64_t>(capacity) : 0;
	if (!jobSystem.Initialize(config)) {
		common->FatalError("Failed to initialize the portable job system");
	}
	// The worker count comes from the running system, while the capacity is the cvar's value.
	common->Printf("Job system initialized: mode=%s workers=%u queueCapacity=%d (jobs_enable=%d deterministic=%d)\n",
	               config.synchronous ? "synchronous" : "threaded", jobSystem.GetWorkerThreadCount(), capacity,
	               enable ? 1 : 0, deterministic ? 1 : 0);
}

void Com_ShutdownJobSystem() {
	// Must come before the metrics are read, because the check below judges what is left after
	// cancelling.
	jobSystem.Shutdown(JOBSHUTDOWN_CANCEL);
	const kaJobSystemMetrics metrics = jobSystem.GetMetrics();
	const bool initialized = jobSystem.IsInitialized();
	// Any one leftover counts as failure. Past this test all three values are known to be zero, so
	// the success line can spell them out.
	if (initialized || metrics.queued != 0 || metrics.running != 0) {
		common->Warning("jobsShutdown FAILED v1 initialized=%d queued=%llu running=%llu", initialized ? 1 : 0,
		                static_cast<unsigned long long>(metrics.queued),
		                static_cast<unsigned long long>(metrics.running));
		return;
	}
	common->Printf("jobsShutdown PASS v1 initialized=0 queued=0 running=0\n");
}
