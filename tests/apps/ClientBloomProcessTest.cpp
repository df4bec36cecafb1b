// The real velmor-client drawing the demo's rooms with bloom and tone mapping: the pass says once that it
// drew, bloom only ever brightens the frame and does so around the lit wall, the tone-mapped frame
// equals bloom_reference.py's curve applied to the frame drawn without tone mapping (where that
// frame did not reach white), and "gfxInfo" prints the HDR line: tone mapping on, no auto exposure
// before the modern path hands over, the late read-back offered.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string bloomReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/bloom_reference.py";
const char firstDraw[] = "OpenGL: first bloom/tone map pass drew";

} // namespace

TEST(ClientBloomProcessTest, BloomBrightensAroundTheGlowAndToneMappingFollowsTheCurve) {
	// One start draws the three, each one's settings set in the console: the plain frame first, then
	// tone mapped, then with bloom. The pass says once, for the process, that it drew.
	ScopedTempDir dir("client-bloom");
	const std::vector<sceneClientRun_t> runs =
	    RunSceneClientPhases(dir, FlatRoomDemo(dir, false), "+set r_screenFraction 100 +set r_bloom 0 +set r_hdrToneMap 0",
	                         {"", "set r_hdrToneMap 1", "set r_bloom 1"}, std::vector<std::string>(3, "gfxInfo\n"));
	EXPECT_EQ(runs[0].exitCode, 0) << runs[0].driver << runs[0].out;
	const sceneClientRun_t &plain = runs[0], &mapped = runs[1], &bloom = runs[2];

	EXPECT_EQ(SceneCount(plain.out, firstDraw), 0u) << plain.out;
	EXPECT_EQ(SceneCount(mapped.out, firstDraw), 1u) << mapped.out;
	EXPECT_EQ(SceneCount(bloom.out, firstDraw), 0u) << bloom.out;
	EXPECT_TRUE(std::regex_search(bloom.out, std::regex("OpenGL HDR: linear=0 toneMap=1 auto=0 initialized=[01] "
	                                                    "luminance=[0-9.]+ target=[0-9.]+ adapted=[0-9.]+ "
	                                                    "effective=1\\.0000000 levels=0 async=1\n")))
	    << bloom.out;
	EXPECT_NE(plain.out.find("OpenGL HDR: linear=0 toneMap=0 auto=0 "), std::string::npos);

	const CommandResult brighter = RunCommand("/usr/bin/python3 -B " + ShellQuote(bloomReference) +
	                                          " compare-bloom " + ShellQuote(bloom.dump) + " " + ShellQuote(mapped.dump));
	ASSERT_EQ(brighter.status, 0) << brighter.out;
	EXPECT_EQ(SceneField(brighter.out, "darker"), 0) << brighter.out;
	// The lit wall's glow spreads over a band of the picture, not a few pixels.
	EXPECT_GT(SceneField(brighter.out, "brighter"), 640 * 480 / 50) << brighter.out;

	const CommandResult curve = RunCommand("/usr/bin/python3 -B " + ShellQuote(bloomReference) + " compare-tonemap " +
	                                       ShellQuote(plain.dump) + " " + ShellQuote(mapped.dump));
	ASSERT_EQ(curve.status, 0) << curve.out;
	EXPECT_GT(SceneField(curve.out, "compared"), 640 * 480 / 2) << curve.out;
	EXPECT_LE(SceneField(curve.out, "worst"), 3) << curve.out;
	EXPECT_GE(SceneField(curve.out, "worst"), 0) << curve.out;
}

}  // namespace VELMOR_FILE_SCOPE
