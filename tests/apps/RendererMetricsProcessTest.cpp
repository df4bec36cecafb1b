// The benchmark and GPU timer self-tests in the real dedicated server, which never resolves a GL
// entry point beyond 1.1 and so has no timer queries.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(RendererMetricsProcessTest, TheBenchmarkSelfTestPassesAndTheGpuTimerSelfTestIsSkipped) {
	ScopedTempDir tmp{"renderermetrics"};
	const CommandResult run = RunServer(tmp.Path(), "+rendererBenchmarkSelfTest +rendererGpuTimerSelfTest +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"RendererBenchmark self-test passed (presets=4 samples=5 p50=17 p95=33 p99=33)\n",
	                        "RendererGpuTimer self-test skipped: GL timer queries are unavailable\n"});
	EXPECT_EQ(run.out.find("self-test failed"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("not available in this build"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
