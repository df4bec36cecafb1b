// The font parity self-test in the real velmor-client under an Xvfb of its own: on the demo data,
// whose fonts hold no marine artwork, with the bitmap and the TrueType atlases; and with a marine
// glyph table that is installed but broken, which the console command reports as a failure.

#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// Count looks for these texts as exact substrings of the client's output, so a changed word in the
// client breaks the counts. The ones ending in a newline must also end their line; FAILED has no
// newline, so more text may follow it.
const std::string PASSED = "uiFontParitySelfTest passed: retail glyph metrics, atlas upload, icon and key-bind sizing, "
                           "cursor handling, alignment, aspect expansion, and clipping are stable\n";
const std::string MARINE_SKIP =
    "uiFontParitySelfTest: skipping marine font cases, no marine glyph source is installed\n";
const std::string TRUETYPE_SKIP = "uiFontParitySelfTest: skipping retail atlas parity cases, r_useTrueTypeFonts is "
                                  "enabled; set it to 0 to run them\n";
const std::string FAILED = "UI font parity self-test failed";

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string &text, const std::string &what) {
	int count = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		count++;
	}
	return count;
}

// The client's own output lines, the driver's "out:" prefix removed.
std::string RunClient(const ScopedTempDir &dir, const std::string &commands) {
	// The session starts with r_useTrueTypeFonts 0, so the first self-test in a command list runs
	// on the bitmap atlas unless a command changes it. The save path lies inside dir, which lets a
	// test plant files there before the call.
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
	    ShellQuote("Performance preset check: recorded version") + " " + ShellQuote(appsPath + "/velmor-client") +
	    " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set net_port " + std::to_string(FreeUdpPort()) +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set developer 1 +set r_useTrueTypeFonts 0 2>&1");
	std::string out;
	for (const std::string &line : SplitLines(run.out)) {
		// Lines without the prefix are kept and marked, so the driver's "exit: 0" becomes the
		// "driver: exit: 0" that both tests look for.
		out += (line.rfind("out:", 0) == 0 ? line.substr(4) : "driver: " + line) + "\n";
	}
	return out;
}

} // namespace

// One session runs the self-test twice, with the cvar switched in between; the echoed marks divide
// the output into one part for each atlas.
TEST(ClientFontParityProcessTest, PassesOnTheDemoDataWithBitmapAndTrueTypeAtlases) {
	ScopedTempDir dir("client-font-parity");
	const std::string out = RunClient(dir, "uiFontParitySelfTest\necho parity-bitmap-done\nset r_useTrueTypeFonts 1\n"
	                                       "uiFontParitySelfTest\necho parity-truetype-done\n");
	ASSERT_NE(out.find("driver: exit: 0"), std::string::npos) << out;
	// The effects system and its editing interface are attached at start-up.
	EXPECT_NE(out.find("Attaching integrated VUZ.\n"), std::string::npos) << out;
	const size_t bitmapDone = out.find("parity-bitmap-done");
	const size_t trueTypeDone = out.find("parity-truetype-done");
	// Both marks must be found before the cuts below: substr throws when its start is npos.
	ASSERT_NE(bitmapDone, std::string::npos) << out;
	ASSERT_NE(trueTypeDone, std::string::npos) << out;
	const std::string bitmap = out.substr(0, bitmapDone);
	const std::string trueType = out.substr(bitmapDone, trueTypeDone - bitmapDone);
	EXPECT_EQ(Count(bitmap, MARINE_SKIP), 1) << bitmap;
	EXPECT_EQ(Count(bitmap, TRUETYPE_SKIP), 0) << bitmap;
	EXPECT_EQ(Count(bitmap, PASSED), 1) << bitmap;
	EXPECT_EQ(Count(trueType, TRUETYPE_SKIP), 1) << trueType;
	// With TrueType on, the retail atlas skip is reported in place of the marine one, and the run
	// still ends in PASSED.
	EXPECT_EQ(Count(trueType, MARINE_SKIP), 0) << trueType;
	EXPECT_EQ(Count(trueType, PASSED), 1) << trueType;
	EXPECT_EQ(Count(out, "uiFontParitySelfTest: hud radio"), 0) << out;
	EXPECT_EQ(Count(out, FAILED), 0) << out;
}

TEST(ClientFontParityProcessTest, ABrokenMarineFontFailsTheCommand) {
	ScopedTempDir dir("client-font-parity-broken");
	// This must be written before RunClient starts the client, which gets this save directory as
	// its fs_savepath.
	dir.Write("save/basevlq/fonts/english/marine_12.fontdat", "not a glyph table");
	const std::string out = RunClient(dir, "uiFontParitySelfTest\necho parity-done\n");
	// The client exits with 0 even though its self-test fails, so only the printed text tells the
	// outcome.
	ASSERT_NE(out.find("driver: exit: 0"), std::string::npos) << out;
	const size_t done = out.find("parity-done");
	ASSERT_NE(done, std::string::npos) << out;
	const std::string run = out.substr(0, done);
	EXPECT_NE(run.find("uiFontParitySelfTest: hud radio marine font registered was 0, expected 1"), std::string::npos)
	    << run;
	EXPECT_EQ(Count(run, FAILED), 1) << run;
	EXPECT_EQ(Count(run, PASSED), 0) << run;
	// No skip line may appear: a broken marine table has to count as installed, or the failure
	// would pass for a missing font.
	EXPECT_EQ(Count(run, MARINE_SKIP), 0) << run;
}

} // namespace VELMOR_FILE_SCOPE
