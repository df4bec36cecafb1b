// The demo's authored reflection probe in the real velmor-client: with reflection probes on, the
// native PBR path's probe preparation records and places it and "gfxInfo" reports it.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "SceneClient.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

std::string ProbeLine(const std::string &out) {
	const size_t at = out.rfind("Modern clustered specular probes:");
	return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

TEST(ClientSpecularProbeProcessTest, TheDemoProbeIsRecordedAndReported) {
	ScopedTempDir dir("client-specular-probe");
	sceneClientRun_t run;
	RunSceneClient(run, dir, demoPath, "gfxInfo", "+set r_screenFraction 100 +set r_rendererReflectionProbes 1");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const std::string line = ProbeLine(run.out);
	std::printf("%s\n", line.c_str());
	EXPECT_EQ(line.rfind("Modern clustered specular probes: records=1/32 uploaded=1 ", 0), 0u) << line << "\n"
	                                                                                            << run.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
