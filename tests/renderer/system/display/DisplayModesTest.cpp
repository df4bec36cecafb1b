// The mode table, the display cvars' corrections and the view-size commands, against the rules
// they follow and a Python oracle for the aspect labels.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/display/DisplayModes.h"
#include "renderer/system/display/VideoRestart.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks the display mode table, the correction of display cvars, the view-size commands and the
// checks for a renderer restart. Most tests set a cvar, call the function and compare both the
// value written back and the console text. Normally a bad value is replaced and reported; while
// r_recoverableRendererRestart is set, the same value is refused and the cvar stays as it was. The
// RecoverableRestart tests need no fixture, since they use only that flag and a request filled in
// by hand.
class DisplayModesTest : public LibTest {
protected:
	// The console member is constructed before SetUp runs, so its cvar system is in place when the
	// static cvars register.
	void SetUp() override { kaCVar::RegisterStaticVars(); }
	std::string Output() { return Common().Output(); }
	// Called just before the step under test, so Output holds only what that step printed.
	void Clear() { Common().prints.clear(); }

	ScopedConsoleSystems console;
};

void ListModes(DisplayModesTest *) {
	kaCmdArgs args;
	args.TokenizeString("listModes", false);
	R_ListModes_f(args);
}

TEST_F(DisplayModesTest, TheTableHoldsEveryModeOnceInSizeOrder) {
	// Fatal, because the loop below indexes a vector of exactly 75 entries.
	ASSERT_EQ(r_vidModeCount, 75);
	std::vector<bool> seen(75, false);
	for (int i = 0; i < r_vidModeCount; i++) {
		const vidMode_s &m = r_vidModes[i];
		ASSERT_GE(m.mode, 0);
		ASSERT_LT(m.mode, 75);
		// 75 rows with numbers in 0..74 and no repeats mean that each mode number occurs exactly
		// once.
		EXPECT_FALSE(seen[m.mode]) << m.mode;
		seen[m.mode] = true;
		if (i > 0) {
			const vidMode_s &p = r_vidModes[i - 1];
			// The order is strict, by width and then by height, so two rows of the same size fail
			// as well.
			EXPECT_TRUE(p.width < m.width || (p.width == m.width && p.height < m.height)) << i;
		}
	}
	int w = 0;
	int h = 0;
	// A mode's number is not its row in the table: mode 11 is 640 x 480 and therefore sorts before
	// mode 0 at 1280 x 720. The lookup has to search by number.
	const struct {
		int mode, width, height;
	} lookups[] = {{0, 1280, 720}, {1, 1366, 768}, {10, 5120, 2880}, {11, 640, 480}, {74, 7680, 4320}, {40, 2048, 1080}};
	for (const auto &l : lookups) {
		r_mode.SetInteger(l.mode);
		ASSERT_TRUE(R_GetModeInfo(w, h, l.mode));
		EXPECT_EQ(w, l.width) << l.mode;
		EXPECT_EQ(h, l.height) << l.mode;
	}
}

// Every label of the list agrees with the oracle's fractions, and the named ones are as listed.
TEST_F(DisplayModesTest, ListModesPrintsItsLinesAndTheOraclesLabels) {
	// The sizes go to the script in table order, and its output is read back one line for each
	// mode in that same order.
	std::string sizes;
	for (int i = 0; i < r_vidModeCount; i++) {
		sizes += " " + std::to_string(r_vidModes[i].width) + "x" + std::to_string(r_vidModes[i].height);
	}
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(velmorTest::sourceDir) +
	                                                   "/tests/renderer/system/display/aspect_labels.py") +
	                                        sizes);
	ASSERT_EQ(oracle.status, 0) << oracle.out;

	Clear();
	ListModes(this);
	// The command prints a blank line before the list and another one after the notes.
	std::string expected = "\n";
	std::istringstream lines(oracle.out);
	for (int i = 0; i < r_vidModeCount; i++) {
		std::string line;
		ASSERT_TRUE(std::getline(lines, line));
		std::istringstream fields(line);
		int w = 0;
		int h = 0;
		std::string label;
		fields >> w >> h >> label;
		char text[96];
		// A size without a label gives a line of two numbers, so reading the third field fails and
		// label stays empty. The list then omits the brackets.
		if (label.empty()) {
			snprintf(text, sizeof(text), "Mode %2d: %dx%d\n", r_vidModes[i].mode, w, h);
		} else {
			snprintf(text, sizeof(text), "Mode %2d: %dx%d (%s)\n", r_vidModes[i].mode, w, h, label.c_str());
		}
		expected += text;
		EXPECT_EQ(R_ModeAspectRatioLabel(w, h).c_str(), label) << w << "x" << h;
	}
	expected += "Mode -2: native desktop resolution\n"
	            "Mode -1: custom fullscreen using r_customWidth / r_customHeight\n"
	            "Windowed sizing uses r_windowWidth / r_windowHeight when r_fullscreen is 0\n"
	            "r_mode/r_custom* only affect fullscreen when r_fullscreenDesktop is 0 (exclusive mode)\n"
	            "On SDL3 backends, use listDisplayModes to inspect native monitor modes.\n"
	            "\n";
	EXPECT_EQ(Output(), expected);

	// Labels accept near misses: 1366 x 768 is 1.7786 against 1.7778 for 16:9, and 2560 x 1080 is
	// exactly 64:27 yet is listed as 21:9. 2048 x 1080, at about 1.896, gets no label.
	const struct {
		const char *line;
	} named[] = {{"Mode  1: 1366x768 (16:9)\n"},   {"Mode  5: 2560x1080 (21:9)\n"}, {"Mode  7: 3440x1440 (21:9)\n"},
	             {"Mode 32: 1400x900 (16:10)\n"},  {"Mode 56: 2880x1864 (3:2)\n"},  {"Mode 66: 3840x1200 (32:10)\n"},
	             {"Mode 40: 2048x1080\n"},         {"Mode 70: 4096x2160\n"}};
	for (const auto &n : named) {
		EXPECT_NE(Output().find(n.line), std::string::npos) << n.line;
	}
	// A side of zero or less has no ratio, so the label is empty.
	EXPECT_EQ(R_ModeAspectRatioLabel(0, 720), "");
	EXPECT_EQ(R_ModeAspectRatioLabel(1280, -1), "");
}

TEST_F(DisplayModesTest, BadModesAreReplacedAndWrittenBack) {
	int w = 0;
	int h = 0;
	// Known custom sizes within the limits, so the fall back to mode -1 gives an answer that can
	// be checked.
	r_customWidth.SetInteger(1600);
	r_customHeight.SetInteger(900);
	r_mode.SetInteger(-3);
	// SetInteger marks the cvar as modified. Clearing that first lets the check below show that
	// the correction itself does not leave the mark, so it is not taken for a new setting.
	r_mode.ClearModified();
	Clear();
	ASSERT_TRUE(R_GetModeInfo(w, h, -3));
	EXPECT_EQ(Output(), "^3R_GetModeInfo: r_mode -3 is invalid, using custom mode (-1)\n");
	EXPECT_EQ(w, 1600);
	EXPECT_EQ(h, 900);
	EXPECT_EQ(r_mode.GetInteger(), -1);
	EXPECT_FALSE(r_mode.IsModified());

	// The first number past the table's 0..74.
	r_mode.SetInteger(75);
	Clear();
	ASSERT_TRUE(R_GetModeInfo(w, h, 75));
	EXPECT_EQ(Output(), "^3R_GetModeInfo: r_mode 75 out of range, using mode 0 (1280x720)\n");
	EXPECT_EQ(w, 1280);
	EXPECT_EQ(h, 720);
	EXPECT_EQ(r_mode.GetInteger(), 0);
	EXPECT_FALSE(r_mode.IsModified());

	// A lookup of another number than r_mode's corrects nothing.
	r_mode.SetInteger(3);
	// Both lookups still succeed, but r_mode holds 3, a valid mode, and must not be overwritten
	// because of somebody else's number.
	ASSERT_TRUE(R_GetModeInfo(w, h, 99));
	ASSERT_TRUE(R_GetModeInfo(w, h, -7));
	EXPECT_EQ(r_mode.GetInteger(), 3);

	// The custom size is clamped and written back.
	r_customWidth.SetInteger(100);
	r_customHeight.SetInteger(20000);
	// Widths are kept in 320..16384 and heights in 240..16384, so 100 becomes 320 and 20000
	// becomes 16384.
	ASSERT_TRUE(R_GetModeInfo(w, h, -1));
	EXPECT_EQ(w, 320);
	EXPECT_EQ(h, 16384);
	EXPECT_EQ(r_customWidth.GetInteger(), 320);
	EXPECT_EQ(r_customHeight.GetInteger(), 16384);
	EXPECT_FALSE(r_customWidth.IsModified());

	r_windowWidth.SetInteger(100);
	r_windowHeight.SetInteger(20000);
	// The windowed size follows the same limits and also writes its corrections back without
	// leaving the modified mark.
	R_GetWindowedModeInfo(w, h);
	EXPECT_EQ(w, 320);
	EXPECT_EQ(h, 16384);
	EXPECT_EQ(r_windowHeight.GetInteger(), 16384);
	EXPECT_FALSE(r_windowHeight.IsModified());

	// Without window services the desktop cannot be read: the clamped custom size, not written back.
	r_customWidth.SetInteger(100);
	r_customHeight.SetInteger(700);
	Clear();
	ASSERT_TRUE(R_GetModeInfo(w, h, -2));
	EXPECT_EQ(w, 320);
	EXPECT_EQ(h, 700);
	// The returned width was clamped to 320 while the cvar keeps 100, unlike the lookup of mode -1
	// above.
	EXPECT_EQ(r_customWidth.GetInteger(), 100);
	EXPECT_EQ(Output(), "^3R_GetModeInfo: unable to query desktop resolution, using 320x700\n");
}

TEST_F(DisplayModesTest, NormalizationTakesMultiSamplesToASupportedStep) {
	// Values round up to the next of 2, 4, 8 and 16, so 5 gives 8 and 9 gives 16. The exceptions
	// are 1, which gives 0, negative values, which also give 0, and anything above 16, which stays
	// at 16.
	const struct {
		int in, out;
	} steps[] = {{0, 0}, {1, 0}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {6, 8}, {8, 8}, {9, 16}, {16, 16}, {32, 16}, {-4, 0}};
	for (const auto &s : steps) {
		EXPECT_EQ(R_MultiSampleStep(s.in), s.out) << s.in;
	}
	// Supported steps must pass silently; a message is expected only where the value changes.
	const struct {
		int in, out;
		bool message;
	} cvars[] = {{1, 0, true},   {3, 4, true},   {6, 8, true},    {32, 16, true},   {-4, 0, true},
	             {0, 0, false},  {2, 2, false},  {4, 4, false},   {8, 8, false},    {16, 16, false}};
	// Mode -2 is valid and draws no correction here, so the output holds nothing but the sample
	// message.
	r_mode.SetInteger(-2);
	for (const auto &c : cvars) {
		r_multiSamples.SetInteger(c.in);
		r_multiSamples.ClearModified();
		Clear();
		R_NormalizeDisplayCvars();
		EXPECT_EQ(r_multiSamples.GetInteger(), c.out) << c.in;
		EXPECT_FALSE(r_multiSamples.IsModified());
		const std::string message = "^3r_multiSamples " + std::to_string(c.in) +
		                            " is not a supported MSAA step; using " + std::to_string(c.out) + "^0\n";
		EXPECT_EQ(Output(), c.message ? message : "") << c.in;
	}

	// Three bad settings at once fix the order of the messages: the mode, the window width, then
	// the custom height.
	r_mode.SetInteger(-3);
	r_windowWidth.SetInteger(100);
	r_customHeight.SetInteger(20000);
	Clear();
	R_NormalizeDisplayCvars();
	EXPECT_EQ(r_mode.GetInteger(), -1);
	EXPECT_EQ(r_windowWidth.GetInteger(), 320);
	EXPECT_EQ(r_customHeight.GetInteger(), 16384);
	EXPECT_EQ(Output(), "^3R_GetModeInfo: r_mode -3 is invalid, using custom mode (-1)\n"
	                    "^3r_windowWidth 100 is outside 320..16384; using 320^0\n"
	                    "^3r_customHeight 20000 is outside 240..16384; using 16384^0\n");
	r_mode.SetInteger(80);
	R_NormalizeDisplayCvars();
	EXPECT_EQ(r_mode.GetInteger(), 0);
}

// Every size correction is said once, naming the cvar; a text that is no number leaves the size as
// it was (the setting says so as it refuses it), with nothing to correct.
TEST_F(DisplayModesTest, SizeCorrectionsAreSaid) {
	// The cases run in order on the same cvars. "abc" comes first because it expects r_windowWidth
	// to be still at 1280; after 99999 the width stays at 16384 until the next case sets 1280.
	const struct {
		kaCVar *cvar;
		const char *set;
		int out;
		const char *message;
	} cases[] = {
		{&r_windowWidth, "abc", 1280, ""},
		{&r_windowWidth, "0", 320, "^3r_windowWidth 0 is outside 320..16384; using 320^0\n"},
		{&r_windowWidth, "-1", 320, "^3r_windowWidth -1 is outside 320..16384; using 320^0\n"},
		{&r_windowWidth, "99999", 16384, "^3r_windowWidth 99999 is outside 320..16384; using 16384^0\n"},
		{&r_windowWidth, "1280", 1280, ""},
		{&r_windowHeight, "0", 240, "^3r_windowHeight 0 is outside 240..16384; using 240^0\n"},
		{&r_windowHeight, "-1", 240, "^3r_windowHeight -1 is outside 240..16384; using 240^0\n"},
		{&r_windowHeight, "720", 720, ""},
		{&r_customWidth, "10", 320, "^3r_customWidth 10 is outside 320..16384; using 320^0\n"},
		{&r_customHeight, "17000", 16384, "^3r_customHeight 17000 is outside 240..16384; using 16384^0\n"},
	};
	// Values that need no correction, so only lines about sizes can appear in the output.
	r_mode.SetInteger(-2);
	r_multiSamples.SetInteger(0);
	for (const auto &c : cases) {
		c.cvar->SetString(c.set);
		// Clear follows the setting, so what the cvar system says on refusing "abc" is not counted
		// as a correction.
		Clear();
		R_NormalizeDisplayCvars();
		EXPECT_EQ(c.cvar->GetInteger(), c.out) << c.cvar->GetName() << " " << c.set;
		EXPECT_EQ(Output(), c.message) << c.cvar->GetName() << " " << c.set;
		// Once: the corrected value is in range.
		Clear();
		int w = 0, h = 0;
		R_GetWindowedModeInfo(w, h);
		EXPECT_EQ(Output(), "");
	}
}

TEST_F(DisplayModesTest, InitialWindowSizeCorrectsOnlyOutsideAStrictOperation) {
	int w = 0;
	int h = 0;
	r_windowWidth.SetInteger(20000);
	r_windowHeight.SetInteger(600);
	// With false the window cvars are used, and with true the mode in r_mode. Outside a strict
	// operation the excessive width is clamped and written back.
	ASSERT_TRUE(R_GetInitialWindowSize(false, w, h));
	EXPECT_EQ(w, 16384);
	EXPECT_EQ(r_windowWidth.GetInteger(), 16384);
	r_mode.SetInteger(15);
	ASSERT_TRUE(R_GetInitialWindowSize(true, w, h));
	EXPECT_EQ(w, 800);
	EXPECT_EQ(h, 600);

	renderWindowRequest_s request = {};
	request.windowWidth = 800;
	request.windowHeight = 600;
	// From here on the restart is strict: while a request is set, its size is used and not the
	// cvars.
	r_recoverableRendererRestart = true;
	r_recoverableWindowRequest = &request;
	EXPECT_TRUE(R_GetInitialWindowSize(true, w, h));
	EXPECT_EQ(w, 800);
	// 100 is below the minimum width of 320. An ordinary lookup would raise it, but here the call
	// fails.
	request.windowWidth = 100;
	EXPECT_FALSE(R_GetInitialWindowSize(true, w, h));
	// request is a local, so the global pointer must not outlive it. This also starts the checks
	// that run without a request.
	r_recoverableWindowRequest = nullptr;
	// Without a request the raw cvars count, uncorrected.
	r_windowWidth.SetInteger(20000);
	EXPECT_FALSE(R_GetInitialWindowSize(false, w, h));
	EXPECT_EQ(r_windowWidth.GetInteger(), 20000);
	r_mode.SetInteger(90);
	// Mode 90 is past the table. R_GetModeInfo would replace such an r_mode with 0; here the call
	// fails and the cvar keeps 90.
	EXPECT_FALSE(R_GetInitialWindowSize(true, w, h));
	EXPECT_EQ(r_mode.GetInteger(), 90);
	r_mode.SetInteger(-2);
	EXPECT_FALSE(R_GetInitialWindowSize(true, w, h)); // no desktop to read
	// The flag is global and turns corrections into refusals, so later tests need it off.
	r_recoverableRendererRestart = false;
}

TEST_F(DisplayModesTest, SizeUpAndDownStepTheScreenFraction) {
	kaCmdArgs args;
	// The fraction moves by 10 and stays within 10..200: 195 goes up to 200 and not 205, 15 goes
	// down to 10 and not 5, and both ends stay where they are.
	const struct {
		bool up;
		int from, to;
	} steps[] = {{true, 195, 200}, {true, 200, 200}, {true, 100, 110}, {true, 190, 200},
	             {false, 20, 10},  {false, 15, 10},  {false, 100, 90}, {false, 10, 10}};
	for (const auto &s : steps) {
		r_screenFraction.SetInteger(s.from);
		if (s.up) {
			R_SizeUp_f(args);
		} else {
			R_SizeDown_f(args);
		}
		EXPECT_EQ(r_screenFraction.GetInteger(), s.to) << s.up << " " << s.from;
	}
}

TEST(RecoverableRestart, RejectionThrowsOnlyDuringAStrictOperation) {
	// Without the flag the call simply returns, so callers may use it unconditionally.
	EXPECT_NO_THROW(R_RejectRecoverableRendererRestart("ignored"));
	r_recoverableRendererRestart = true;
	try {
		R_RejectRecoverableRendererRestart(nullptr);
		// Reached only if the call above did not throw; without it a missing rejection would pass
		// unnoticed.
		ADD_FAILURE() << "no rejection";
	} catch (const rendererRestartFailure_t &failure) {
		// A null reason arrives as an empty string, so whoever catches the failure can always read
		// it.
		EXPECT_STREQ(failure.reason.c_str(), "");
	}
	r_recoverableRendererRestart = false;
}

TEST(RecoverableRestart, RequestChecksRefuseBadSamplesAndPolicies) {
	const char *const samples = "Requested display samples or refresh rate are invalid";
	const char *const policy = "Requested display policy is invalid";
	// The accepted rows reach the edges: 16 samples, a refresh rate of 1000 with 0 allowed as
	// well, display index -1, and swap intervals from -1 to 1. One step beyond, such as 1001, -2
	// or 2, is refused. An expected value of nullptr means the request passes.
	const struct {
		int samples, refresh, displayIndex, swap;
		bool fullscreen, borderless, hidden, reserved;
		const char *expected;
	} cases[] = {
		{0, 0, -1, 0, false, false, false, false, nullptr},
		{16, 1000, 0, 1, true, false, false, false, nullptr},
		{2, 60, -1, -1, false, true, false, false, nullptr},
		{4, 0, -1, 0, false, false, true, false, nullptr}, // hidden windowed passes
		{3, 0, -1, 0, false, false, false, false, samples},
		{32, 0, -1, 0, false, false, false, false, samples},
		{0, -1, -1, 0, false, false, false, false, samples},
		{0, 1001, -1, 0, false, false, false, false, samples},
		{0, 0, -2, 0, false, false, false, false, policy},
		{0, 0, -1, 2, false, false, false, false, policy},
		{0, 0, -1, 0, false, false, false, true, policy},
		{0, 0, -1, 0, true, false, true, false, policy},  // hidden full screen
		{0, 0, -1, 0, false, true, true, false, policy},  // hidden borderless
		{0, 0, -1, 0, true, true, false, false, policy},  // visible full screen borderless
	};
	for (const auto &c : cases) {
		// Starts zeroed and gets a valid 640 x 480 size, so a refusal can only come from the
		// fields of the case.
		renderWindowRequest_s request = {};
		request.windowWidth = 640;
		request.windowHeight = 480;
		request.sampleCount = c.samples;
		request.refreshRate = c.refresh;
		request.displayIndex = c.displayIndex;
		request.swapInterval = c.swap;
		request.fullscreen = c.fullscreen;
		request.borderless = c.borderless;
		request.hidden = c.hidden;
		request.reservedFlag = c.reserved;
		const char *result = R_CheckDisplayRequest(request);
		// Success is a null pointer and is compared as one; a refusal is compared by its text,
		// which also tells the sample and refresh checks from the policy checks.
		if (c.expected == nullptr) {
			EXPECT_EQ(result, nullptr) << c.samples << " " << c.refresh;
		} else {
			EXPECT_STREQ(result, c.expected) << c.samples << " " << c.refresh;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
