// The real velmor-client at three quarters of its window with a 60 Hz cap: temporal AA is wanted
// automatically, the scene renders at 480x360, and the two status commands print the temporal
// state, the history invalidations a video restart adds, and the motion-blur record and its reset.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// Each pattern here goes through std::regex_match, which must cover the whole line, so an added,
// dropped or reordered field fails the test. Braces are escaped because a bare one is a repeat
// count in the regex grammar. Most fields are checked for shape only; the exceptions are fixed in
// the text, such as taps=8 and a historyGeneration that may not be 0.
const char kTemporalStatusLine[] =
    "Temporal presentation: dynamicRequested=[01] dynamicActive=[01] taaRequested=[01] screenEffects=0x[0-9a-f]+ "
    "froxel=\\{density=-?[0-9]+\\.[0-9]{6} distance=-?[0-9]+ slices=-?[0-9]+\\} "
    "ssr=\\{intensity=-?[0-9]+\\.[0-9]{2} distance=-?[0-9]+ steps=-?[0-9]+\\} "
    "ssgi=\\{intensity=-?[0-9]+\\.[0-9]{2} taps=8\\} frame=[0-9]+ "
    "decision=(disabled|forced-native|frozen|waiting|reset|hold|drop|raise) manualScale=[0-9]+% "
    "effectiveScale=[0-9]+% scene=[0-9]+x[0-9]+ output=[0-9]+x[0-9]+ target=[0-9]+us feedback=[0-9]+\\.[0-9]{3} "
    "reactiveScale=[0-9]+\\.[0-9]{3} debug=[0-3] timingSupported=[01] timingValid=[01] timingBackend=-?[0-9]+ "
    "timingFrame=-?[0-9]+ timingScale=-?[0-9]+% timingAge=-?[0-9]+ timingGeneration=[0-9]+ timing=[0-9]+us "
    "captureFrozen=[01] captureForcedNative=[01] historyGeneration=[1-9][0-9]* historyReset=.+ processed=[0-9]+ "
    "rejected=[0-9]+ drops=[0-9]+ raises=[0-9]+ resets=[0-9]+";
const char kTemporalOwnershipLine[] =
    "Temporal ownership: frame=-?[0-9]+ rigid=[0-9]+ posed=[0-9]+ weapon=[0-9]+ reactive=[0-9]+ missed=[0-9]+ "
    "complete=[01]";
const char kTemporalResolveLine[] =
    "Temporal resolve: history=[0-9]+ seeded=[0-9]+ capture=[0-9]+ spatial=[0-9]+ fallback=[0-9]+ "
    "velocityNotAttempted=[0-9]+ velocityNone=[0-9]+ velocityPartial=[0-9]+ velocityComplete=[0-9]+";
const char kTemporalViewHistoryLine[] =
    "Temporal view history: none=[0-9]+ first-sample=[0-9]+ generation=[0-9]+ view-identity=[0-9]+ "
    "output-extent=[0-9]+ scene-extent=[0-9]+ time-discontinuity=[0-9]+ camera-translation=[0-9]+ "
    "camera-rotation=[0-9]+ projection=[0-9]+ explicit-cut=[0-9]+ capture=[0-9]+ resource-loss=[0-9]+";
// An empty table has to print "none"; an empty string does not match. Otherwise it is quoted names
// with counts, one space apart, such as "video restart"=1. The quotes are needed because a name
// can itself contain spaces.
const char kTemporalRows[] = "(none|\"[^\"]+\"=[0-9]+( \"[^\"]+\"=[0-9]+)*)";

// Row i is matched against the i-th motion-blur line, so the order here is the printed order. A
// row holds at most 399 characters plus the terminator; a longer pattern does not compile until
// the 400 is raised.
const char kMotionBlurLines[5][400] = {
    "Motion blur: requested=[01] objectVectors=[01] shutterMsec=[0-9]+\\.[0-9]{3} taaRequested=[01] mainViews=[0-9]+ "
    "drawn=[0-9]+ objectVectorViews=[0-9]+ jitterAligned=[0-9]+ subviewSkips=[0-9]+ disabled=[0-9]+ lastDisabled=.+",
    "Motion blur history: usable=[0-9]+ first-sample=[0-9]+ video-restart=[0-9]+ world-changed=[0-9]+ "
    "viewport-changed=[0-9]+ explicit-cut=[0-9]+ time-reversed=[0-9]+ time-gap=[0-9]+ camera-still=[0-9]+ "
    "camera-teleport=[0-9]+ projection-changed=[0-9]+",
    "Motion blur ownership: rigid=[0-9]+ posed=[0-9]+ weapon=[0-9]+ weaponStill=[0-9]+ cameraFallback=[0-9]+",
    "Motion blur effective: frame=-?[0-9]+ strength=-?[0-9]+\\.[0-9]{3} maxPixels=-?[0-9]+\\.[0-9] samples=[0-9]+ "
    "shutterScale=-?[0-9]+\\.[0-9]{3} frameMsec=-?[0-9]+\\.[0-9]{3}",
    "Motion blur camera: samples=[0-9]+ centerPixelsPerFrame=-?[0-9]+\\.[0-9]{4} scaledCenterPixels=-?[0-9]+\\.[0-9]{4}",
};

// The six lines of one status report, starting at its first line in lines (and the beyond-the-table
// line when it follows).
void ExpectTemporalReport(const std::vector<std::string> &lines, size_t at) {
	// The last element read is at + 5, so this is the exact bound: a report starting at 6 needs at
	// least 12 lines.
	ASSERT_LE(at + 6, lines.size());
	EXPECT_TRUE(std::regex_match(lines[at], std::regex(kTemporalStatusLine))) << lines[at];
	EXPECT_TRUE(std::regex_match(lines[at + 1], std::regex(kTemporalOwnershipLine))) << lines[at + 1];
	EXPECT_TRUE(std::regex_match(lines[at + 2], std::regex(kTemporalResolveLine))) << lines[at + 2];
	EXPECT_TRUE(std::regex_match(lines[at + 3], std::regex(kTemporalViewHistoryLine))) << lines[at + 3];
	EXPECT_TRUE(std::regex_match(lines[at + 4], std::regex(std::string("Temporal resolve fallbacks: ") + kTemporalRows)))
	    << lines[at + 4];
	EXPECT_TRUE(
	    std::regex_match(lines[at + 5], std::regex(std::string("Temporal history invalidations: ") + kTemporalRows)))
	    << lines[at + 5];
}

TEST(ClientTemporalPresentationProcessTest, StatusCommandsReportTheScaledTemporalFrameAndTheVideoRestart) {
	ScopedTempDir dir("client-temporal-status");
	const std::string base = FlatRoomDemo(dir, false);
	sceneClientRun_t run;
	// The order of the commands matters. The motion-blur report comes before its reset, and the
	// first temporal report before the restart, so it serves as the baseline for the second one.
	RunSceneClient(run, dir, base,
	               "rendererTemporalPresentationStatus\n"
	               "rendererMotionBlurStatus\n"
	               "rendererMotionBlurStatus reset\n"
	               "vid_restart\n"
	               "wait 5\n"
	               "rendererTemporalPresentationStatus\n",
	               "+set r_screenFraction 75 +set com_maxfps 60 +set r_temporalAA 1");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;

	const std::vector<std::string> temporal = LinesStarting(run.out, "Temporal ");
	std::vector<size_t> reports;
	// Report starts are searched for rather than computed, because a report can carry an extra
	// line: the second may start at 6 or at 7.
	for (size_t i = 0; i < temporal.size(); i++) {
		if (temporal[i].rfind("Temporal presentation: ", 0) == 0) {
			reports.push_back(i);
		}
	}
	// One report per status command. This is fatal because reports[0] and reports[1] are indexed
	// below.
	ASSERT_EQ(reports.size(), 2u) << run.out;
	for (const size_t at : reports) {
		// Adds the report's first line to failures inside the helper, which shows which of the two
		// reports failed.
		SCOPED_TRACE(temporal[at]);
		ExpectTemporalReport(temporal, at);
		const std::string &first = temporal[at];
		// The pattern accepts 0 or 1 for these flags; here they are pinned. With dynamic scaling
		// off, the effective scale equals the manual one: 75% of 640x480 is 480x360.
		EXPECT_EQ(first.rfind("Temporal presentation: dynamicRequested=0 dynamicActive=0 taaRequested=1 ", 0), 0u);
		EXPECT_NE(first.find(" manualScale=75% effectiveScale=75% scene=480x360 output=640x480 "), std::string::npos);
	}
	// Any launch preset restart is counted already; the console's restart adds one more, and the
	// generation moved on.
	const auto restartsIn = [](const std::string &line) {
		// The marker is 16 characters long, quotes and equals sign included, so the number starts
		// right after it. A missing row counts as 0, which covers a table that printed "none".
		const size_t at = line.find("\"video restart\"=");
		return at == std::string::npos ? 0 : std::stoi(line.substr(at + 16));
	};
	const std::string before = temporal[reports[0] + 5];
	const std::string after = temporal[reports[1] + 5];
	// Compared as a difference, so 0 to 1 and 1 to 2 both pass.
	EXPECT_EQ(restartsIn(after), restartsIn(before) + 1) << before << "\n" << after;
	const auto generationOf = [](const std::string &line) {
		// The marker is 19 characters with its leading space. Only growth is required of the
		// generation, not a step of exactly one.
		const size_t at = line.find(" historyGeneration=");
		return at == std::string::npos ? 0ul : std::stoul(line.substr(at + 19));
	};
	EXPECT_GT(generationOf(temporal[reports[1]]), generationOf(temporal[reports[0]]));
	// With temporal AA wanted, the main view was prepared: some view was counted with a reason.
	EXPECT_EQ(temporal[reports[0] + 3].find("first-sample=0 "), std::string::npos) << temporal[reports[0] + 3];

	const std::vector<std::string> blur = LinesStarting(run.out, "Motion blur");
	// Five report lines plus the single line that confirms the reset.
	ASSERT_EQ(blur.size(), 6u) << run.out;
	for (int i = 0; i < 5; i++) {
		EXPECT_TRUE(std::regex_match(blur[i], std::regex(kMotionBlurLines[i]))) << blur[i];
	}
	EXPECT_NE(blur[0].find(" taaRequested=1 "), std::string::npos) << blur[0];
	EXPECT_EQ(blur[5], "Motion blur: statistics reset");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
