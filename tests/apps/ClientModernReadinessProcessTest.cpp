// The real velmor-client on a flat demo copy with the modern visible frame asked for, shadows off
// and a light scale of 1: the readiness chooses the room's view for the classic lighting
// accumulator and collects its interactions, the lighting flags are ready, the table is armed, and
// the composed window equals the classic frame, which also catches a preflight that leaves the back
// end's view, scissor or matrices changed behind it.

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

TEST(ClientModernReadinessProcessTest, TheRoomsInteractionsAreCollectedAndTheFrameIsComposed) {
	ScopedTempDir onDir("client-modern-readiness"), offDir("client-modern-readiness-off");
	const std::string common = "+set r_screenFraction 100 +set r_shadows 0 +set r_lightScale 1 +set r_rendererMetrics 2";
	sceneClientRun_t on, off;
	// Six view builds: the first armed frame compiles the modern programs while the next view is built.
	RunSceneClient(on, onDir, SpecularFloorRoomDemo(onDir), "gfxInfo\n", common + " +set r_rendererModernVisible 1", 6);
	RunSceneClient(off, offDir, SpecularFloorRoomDemo(offDir), "", common, 6);
	ASSERT_EQ(on.exitCode, 0) << on.driver << on.out;
	ASSERT_EQ(off.exitCode, 0) << off.driver << off.out;

	std::smatch m;
	const std::regex classic("Modern classic lighting: ready=1 executed=(\\d) primitives=(\\d+) extent=(\\d+)x(\\d+)");
	ASSERT_TRUE(std::regex_search(on.out, m, classic)) << on.out;
	EXPECT_GT(std::stoi(m[2]), 0) << m[0];
	EXPECT_EQ(m[3], "640") << m[0];
	EXPECT_EQ(m[4], "480") << m[0];
	// The accumulator is drawn by the forward+ pass: once it is there the view is executed too.
	const bool forwardPlus = on.out.find("forward-plus-") != std::string::npos;
	if (forwardPlus) {
		EXPECT_EQ(m[1], "1") << m[0];
	}

	// With the composition in the tree nothing holds the frame back: the accumulator's view is
	// armed and composed, and the window is the classic one within the accumulator's rounding.
	int frames = 0;
	for (const std::string &line : SplitLines(on.out)) {
		if (line.rfind("modernPassOwnership ", 0) == 0 && line.find("reason=modern-visible-handoff-ready") != std::string::npos) {
			frames++;
		}
	}
	EXPECT_GE(frames, 1) << on.out;
	EXPECT_TRUE(std::regex_search(on.out, std::regex("lighting=1 lightGrid=1"))) << on.out;

	const dumpDifference_t same = CompareDumps(on.dump, off.dump);
	EXPECT_LE(same.worst, 4) << same.text;
	EXPECT_GT(same.lit, 640 * 480 / 4) << same.text;
}

}  // namespace VELMOR_FILE_SCOPE
