// The real velmor-client on the flat demo copy with the modern executor's diagnostic submit pass on:
// the per-frame lines show draws submitted through the executor with every fallback counted by
// reason, the status says the classic path still drew the frame, and since the pass writes no
// colour the window equals the frame drawn without it pixel for pixel. Init builds every program of
// the executor's own, so none of their "unavailable" messages is printed.

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

TEST(ClientModernSubmitProcessTest, TheDiagnosticPassSubmitsDrawsAndLeavesTheWindowAsItWas) {
	ScopedTempDir onDir("client-modern-submit"), offDir("client-modern-submit-off");
	sceneClientRun_t on, off;
	RunSceneClient(on, onDir, FlatRoomDemo(onDir, false), "",
	               "+set r_screenFraction 100 +set r_rendererMetrics 2 +set r_rendererModernSubmit 1");
	RunSceneClient(off, offDir, FlatRoomDemo(offDir, false), "", "+set r_screenFraction 100 +set r_rendererMetrics 2");
	ASSERT_EQ(on.exitCode, 0) << on.driver << on.out;
	ASSERT_EQ(off.exitCode, 0) << off.driver << off.out;

	for (const char *message : {"depth debug overlay unavailable", "visible composite program unavailable",
	                            "Hi-Z max-depth reduction unavailable", "GL43"}) {
		EXPECT_EQ(on.out.find(message), std::string::npos) << message << "\n" << on.out;
	}

	const std::regex submitted("submitted=1 .*submittedDraws=(\\d+) submittedFallback=(\\d+)");
	const std::regex status("status=submitted-legacy-fallback");
	int frames = 0, draws = 0;
	for (const std::string &line : SplitLines(on.out)) {
		std::smatch m;
		if (!std::regex_search(line, m, submitted)) {
			continue;
		}
		frames++;
		draws += std::stoi(m[1]);
		EXPECT_TRUE(std::regex_search(line, status)) << line;
	}
	EXPECT_GE(frames, 1) << on.out;
	EXPECT_GT(draws, 0) << on.out;
	EXPECT_EQ(off.out.find("status=submitted-legacy-fallback"), std::string::npos);

	const dumpDifference_t same = CompareDumps(on.dump, off.dump);
	EXPECT_EQ(same.worst, 0) << same.text;
	EXPECT_GT(same.lit, 640 * 480 / 4) << same.text;
}

}  // namespace VELMOR_FILE_SCOPE
