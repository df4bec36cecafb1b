/*
 * Checks the arithmetic and file choices behind the legacy HUD: reading the ui_hud cvars into
 * settings, publishing them to a GUI, turning a screen size into margins and scales, and picking
 * the .gui file to use. Most tests push a small table of inputs through one kaLegacyHudLayout
 * function and compare with values worked out by hand, while one streams a grid of cases from a
 * Python script. Cvars are shared state that outlives a loop pass, so tests set what they depend
 * on before the call. The last test covers kaLegacyHudGroup, whose lifetime changes and then
 * restores the drawing pivot and scale.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "support/DeclFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/dc/DeviceContext.h"
#include "ui/hud/LegacyHudLayout.h"
#include "ui/manager/UserInterfaceLocal.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Non-finite input for the safe area row further down, where such an edge must count as 0 instead
// of spreading through the sums.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class LegacyHudLayoutTest : public DeclFixture {
protected:
	void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }
};

// Read takes the layout as an argument and the rest from cvars. Layout 0 ignores the cvars, and
// layout 2 turns pickups, strip and damage off even with ui_hudPickups at 1. Elsewhere a scale of
// 0.1 becomes 0.5 and 3 becomes 2, while an opacity of 0.1 becomes 0.25 and 2 becomes 1.
TEST_F(LegacyHudLayoutTest, ReadsTheSettingsOfEachLayout) {
	struct row_t {
		const char *what;
		int layout;
		const char *scale;     // "ui_hudScale", null when missing
		const char *opacity;   // "ui_hudOpacity"
		const char *pickups;   // "ui_hudPickups"
		const char *reduced;   // "ui_retainedReducedMotion"
		// The rows fill this by position, so reordering the bool members of Settings would still
		// compile but shift the expected values.
		kaLegacyHudLayout::Settings want;
	};
	// The first row runs before any of the cvars exists.
	const row_t rows[] = {
		{"missing cvars", 1, nullptr, nullptr, nullptr, nullptr, {1, true, true, true, false, 1.0f, 1.0f}},
		{"classic ignores the cvars", 0, "2", "0.25", "0", "1", {0, true, true, true, false, 1.0f, 1.0f}},
		{"minimal hides the extras", 2, "1", "1", "1", "0", {2, false, false, false, false, 1.0f, 1.0f}},
		{"low clamps", 1, "0.1", "0.1", "0", "1", {1, false, true, true, true, 0.5f, 0.25f}},
		{"high clamps", 3, "3", "2", "1", "0", {3, true, true, true, false, 2.0f, 1.0f}},
		// The declared opacity cvar keeps its own range: a NaN text reads as its minimum.
		{"nan scale keeps the default", 1, "nan", "nan", "1", "0", {1, true, true, true, false, 1.0f, 0.25f}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		// All four cvars are set together so nothing carries over from the previous row. The row
		// of nulls has to stay first, because a cvar keeps its value once set.
		if (row.scale != nullptr) {
			Set("ui_hudScale", row.scale);
			Set("ui_hudOpacity", row.opacity);
			Set("ui_hudPickups", row.pickups);
			Set("ui_retainedReducedMotion", row.reduced);
		}
		const kaLegacyHudLayout::Settings got = kaLegacyHudLayout::Read(row.layout);
		EXPECT_EQ(got.layout, row.want.layout);
		EXPECT_EQ(got.showPickups, row.want.showPickups);
		EXPECT_EQ(got.showStrip, row.want.showStrip);
		EXPECT_EQ(got.showDamage, row.want.showDamage);
		EXPECT_EQ(got.reducedMotion, row.want.reducedMotion);
		EXPECT_FLOAT_EQ(got.scale, row.want.scale);
		EXPECT_FLOAT_EQ(got.opacity, row.want.opacity);
	}
}

// With ui_hudLayout not yet set the answer is 1. Values outside 0 to 3 go to the nearer end: -4
// gives 0 and 9 gives 3.
TEST_F(LegacyHudLayoutTest, LayoutClampsTheCVarAndDefaultsToRemastered) {
	EXPECT_EQ(kaLegacyHudLayout::Layout(), 1);
	const struct {
		const char *value;
		int want;
	} rows[] = {{"0", 0}, {"2", 2}, {"-4", 0}, {"9", 3}};
	for (const auto &row : rows) {
		Set("ui_hudLayout", row.value);
		EXPECT_EQ(kaLegacyHudLayout::Layout(), row.want) << row.value;
	}
}

TEST_F(LegacyHudLayoutTest, PublishesTheSettingsIntoTheState) {
	kaUserInterfaceLocal gui(false);
	kaLegacyHudLayout::Settings settings;
	settings.layout = 2;
	settings.showPickups = false;
	settings.showStrip = true;
	settings.showDamage = false;
	settings.reducedMotion = true;
	settings.scale = 1.5f;
	// Half opacity is set on purpose: Publish leaves it out, which the last check of this test
	// confirms.
	settings.opacity = 0.5f;
	kaLegacyHudLayout::Publish(&gui, settings);
	const struct {
		const char *key;
		const char *value;
	} want[] = {{"vlq_hudLayout", "2"}, {"vlq_hudRemastered", "1"}, {"vlq_hudMinimal", "1"}, {"vlq_hudShowExtras", "0"},
		{"vlq_hudShowPickups", "0"}, {"vlq_hudShowStrip", "1"}, {"vlq_hudShowDamage", "0"},
		{"vlq_hudReducedMotion", "1"}, {"vlq_hudScale", "1.500000"}};
	// The loop compares by index, so both the count and the publishing order matter. The assert
	// stops the test before GetKeyVal is asked for an entry that does not exist.
	ASSERT_EQ(gui.State().GetNumKeyVals(), 9);
	for (int i = 0; i < 9; i++) {
		EXPECT_STREQ(gui.State().GetKeyVal(i)->Key().c_str(), want[i].key);
		EXPECT_STREQ(gui.State().GetKeyVal(i)->Value().c_str(), want[i].value);
	}
	EXPECT_EQ(gui.State().FindKey("vlq_hudOpacity"), nullptr);
}

// HudLayoutFor divides pixels by the density ratio first: 2560 x 1080 at 1.5 is 1706.67 x 720. In
// mode 0 the HUD keeps to a centered 16:9 area, 1280 wide at that height, so each side gets
// (1706.67 - 1280) / 2 = 213.33. Modes 1 and 2 leave that screen without side margins.
TEST_F(LegacyHudLayoutTest, HudLayoutForCases) {
	struct row_t {
		const char *what;
		float w, h, dp;
		// Left, top, right, bottom in pixels. At a ratio of 2 the values 100, 40, 60, 20 become
		// margins of 50, 20, 30, 10; negative or non-finite edges count as 0.
		float safe[4];
		int mode;
		// The inset is a percentage of each dimension, held to 0 through 10: 5 on 1280 x 720 gives
		// 64 and 36, and 50 gives the same 128 and 72 as 10 would. A scale of 9 is cut to 2, while
		// the center scale stops earlier, at 1280 / 690 or about 1.86, and has a floor of 0.25.
		float inset, scale;
		float want[8]; // width height left top right bottom scale centerScale
	};
	const float third = 1706.6666f;
	const row_t rows[] = {
		{"21:9 in 16:9 mode", 2560, 1080, 1.5f, {0, 0, 0, 0}, 0, 0, 1, {third, 720, 213.33333f, 0, 213.33333f, 0, 1, 1}},
		{"21:9 in 21:9 mode", 2560, 1080, 1.5f, {0, 0, 0, 0}, 1, 0, 1, {third, 720, 0, 0, 0, 0, 1, 1}},
		{"21:9 in full mode", 2560, 1080, 1.5f, {0, 0, 0, 0}, 2, 0, 1, {third, 720, 0, 0, 0, 0, 1, 1}},
		{"inset 5", 1280, 720, 1, {0, 0, 0, 0}, 2, 5, 1, {1280, 720, 64, 36, 64, 36, 1, 1}},
		{"inset above 10", 1280, 720, 1, {0, 0, 0, 0}, 2, 50, 1, {1280, 720, 128, 72, 128, 72, 1, 1}},
		{"negative inset", 1280, 720, 1, {0, 0, 0, 0}, 2, -5, 1, {1280, 720, 0, 0, 0, 0, 1, 1}},
		{"inf and negative safe area", 1280, 720, 1, {kInf, -40, kNaN, 30}, 2, 0, 1, {1280, 720, 0, 0, 0, 30, 1, 1}},
		{"safe area in pixels", 2560, 1440, 2, {100, 40, 60, 20}, 2, 0, 1, {1280, 720, 50, 20, 30, 10, 1, 1}},
		{"center floor", 400, 720, 1, {150, 0, 0, 0}, 2, 0, 2, {400, 720, 150, 0, 0, 0, 2, 0.25f}},
		{"scale clamps", 1280, 720, 1, {0, 0, 0, 0}, 2, 0, 9, {1280, 720, 0, 0, 0, 0, 2, 1280.0f / 690.0f}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		const velmor::ui::HudLayout got = velmor::ui::HudLayoutFor(row.w, row.h, row.dp, row.safe, row.mode, row.inset,
			row.scale);
		// Same order as the want array, so the index in a failure message names the same field in
		// both.
		const float values[8] = {got.width, got.height, got.left, got.top, got.right, got.bottom, got.scale,
			got.centerScale};
		for (int i = 0; i < 8; i++) {
			EXPECT_NEAR(values[i], row.want[i], 1e-3f) << "field " << i;
		}
	}
}

// Edges works in the 640 x 480 space of legacy GUIs and measures outward: a positive edge lies
// beyond that rectangle and a negative one inside it. Mode and inset come from cvars, the
// expansion from the arguments.
TEST_F(LegacyHudLayoutTest, EdgesOfTheUnexpandedScreenAreZeroInEveryMode) {
	for (const char *mode : {"0", "1", "2"}) {
		Set("ui_hudWidth", mode);
		Set("ui_hudSafeInset", "0");
		// Starts at 9 so that an edge Edges fails to write shows up as a wrong value.
		float out[4] = {9, 9, 9, 9};
		float center = 0;
		kaLegacyHudLayout::Edges(0, 0, out, 1, &center);
		for (float edge : out) {
			EXPECT_EQ(edge, 0.0f) << "mode " << mode;
		}
		EXPECT_FLOAT_EQ(center, 1.0f);
	}
	// 16:9 in the 16:9 mode spreads to the full expansion; the inset pulls it back in.
	Set("ui_hudWidth", "0");
	// A 16:9 screen 480 units high is 853.33 wide, which leaves (853.33 - 640) / 2 = 106.67 on
	// each side. The center scale pointer is optional and omitted from here on.
	float out[4];
	kaLegacyHudLayout::Edges(106.666664f, 0, out, 1);
	EXPECT_NEAR(out[0], 106.666664f, 1e-3f);
	EXPECT_NEAR(out[2], 106.666664f, 1e-3f);
	// Five percent of 640 is 32 and of 480 is 24; with no expansion to use up, the edges move
	// inside the rectangle and turn negative.
	Set("ui_hudSafeInset", "5");
	kaLegacyHudLayout::Edges(0, 0, out, 1);
	EXPECT_NEAR(out[0], -32.0f, 1e-3f);
	EXPECT_NEAR(out[1], -24.0f, 1e-3f);
}

uint32_t Hex(const char *text) { return static_cast<uint32_t>(strtoul(text, nullptr, 16)); }
// Reads the bits as a float through memcpy, which avoids the undefined behavior of a pointer cast.
// For example 0x3f800000 gives 1.0.
float Bits(uint32_t bits) {
	float value;
	memcpy(&value, &bits, sizeof(value));
	return value;
}
// NaN matches only NaN. Otherwise the tolerance is relative plus a small absolute part, so 1280
// may differ by about 0.128 while values near zero may differ by about 0.00001.
bool Close(float got, float want) {
	if (std::isnan(got) || std::isnan(want)) {
		return std::isnan(got) && std::isnan(want);
	}
	return std::fabs(got - want) <= 1e-4f * std::fmax(std::fabs(got), std::fabs(want)) + 1e-5f;
}

// A NumPy transcription in float32 over a grid of views, ratios, safe areas, modes, insets and
// scales, and the edges over a grid of expansions.
TEST_F(LegacyHudLayoutTest, AgreesWithTheNumPyReference) {
	// The -B switch keeps Python from writing bytecode files into the source tree, and the quoting
	// allows for a source path with spaces.
	const std::string command = "/usr/bin/python3 -B " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/hud_layout_reference.py");
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	char line[512];
	int layoutRows = 0;
	int edgeRows = 0;
	// Counts all mismatches, but only the first ten are printed so that a broad error does not
	// flood the log.
	int failures = 0;
	while (fgets(line, sizeof(line), pipe) != nullptr) {
		char kind = 0;
		// The %15s conversions below leave room for the terminator in these 16 byte slots; widen
		// both together.
		char f[20][16] = {};
		int mode = 0;
		if (line[0] == 'L') {
			// A layout row holds width, height, ratio, four safe edges, the mode, inset, scale and
			// eight expected results. Floats travel as hexadecimal bit patterns, so no decimal
			// rounding creeps in and NaN or infinity can be passed.
			if (sscanf(line, "%c %15s %15s %15s %15s %15s %15s %15s %d %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s",
					&kind, f[0], f[1], f[2], f[3], f[4], f[5], f[6], &mode, f[7], f[8], f[9], f[10], f[11], f[12], f[13],
					f[14], f[15], f[16]) != 19) {
				// A row that does not parse is skipped without being counted, which leaves the row
				// totals at the end to reveal it.
				continue;
			}
			const float safe[4] = {Bits(Hex(f[3])), Bits(Hex(f[4])), Bits(Hex(f[5])), Bits(Hex(f[6]))};
			const velmor::ui::HudLayout got = velmor::ui::HudLayoutFor(Bits(Hex(f[0])), Bits(Hex(f[1])),
				Bits(Hex(f[2])), safe, mode, Bits(Hex(f[7])), Bits(Hex(f[8])));
			const float values[8] = {got.width, got.height, got.left, got.top, got.right, got.bottom, got.scale,
				got.centerScale};
			for (int i = 0; i < 8; i++) {
				if (!Close(values[i], Bits(Hex(f[9 + i]))) && failures++ < 10) {
					ADD_FAILURE() << "field " << i << " got " << values[i] << " want " << Bits(Hex(f[9 + i])) << ": "
								  << line;
				}
			}
			layoutRows++;
		} else if (line[0] == 'E') {
			// An edge row holds two expansions, the mode, inset, scale and five expected results:
			// four edges, then the center scale.
			if (sscanf(line, "%c %15s %15s %d %15s %15s %15s %15s %15s %15s %15s", &kind, f[0], f[1], &mode, f[2],
					f[3], f[4], f[5], f[6], f[7], f[8]) != 11) {
				continue;
			}
			// Edges has no parameters for these two, so they must be set before the call for this
			// row.
			cvarSystem->SetCVarInteger("ui_hudWidth", mode);
			cvarSystem->SetCVarFloat("ui_hudSafeInset", Bits(Hex(f[2])));
			float out[4];
			float center = 0;
			kaLegacyHudLayout::Edges(Bits(Hex(f[0])), Bits(Hex(f[1])), out, Bits(Hex(f[3])), &center);
			for (int i = 0; i < 5; i++) {
				const float value = i < 4 ? out[i] : center;
				if (!Close(value, Bits(Hex(f[4 + i]))) && failures++ < 10) {
					ADD_FAILURE() << "edge " << i << " got " << value << " want " << Bits(Hex(f[4 + i])) << ": " << line;
				}
			}
			edgeRows++;
		}
	}
	// pclose returns the exit status of the command, so a missing interpreter or a script that
	// stops with an error fails here even if the rows already read were right.
	EXPECT_EQ(pclose(pipe), 0);
	printf("HUD layout reference: %d layout rows, %d edge rows\n", layoutRows, edgeRows);
	// Without minimum counts, a script that printed nothing would pass with nothing compared.
	EXPECT_GE(layoutRows, 20000);
	EXPECT_GT(edgeRows, 0);
	EXPECT_EQ(failures, 0);
}

// Paths are compared in lower case with forward slashes, and the whole name must match: a trailing
// space is enough to fail. The categories are independent, as the scoreboard covers but does not
// fade.
TEST_F(LegacyHudLayoutTest, PathFunctions) {
	EXPECT_STREQ(Key("GUIS\\Vehicles\\HUD.gui").c_str(), "guis/vehicles/hud.gui");
	EXPECT_FALSE(SourceIs(nullptr, {"guis/hud.gui"}));
	EXPECT_TRUE(SourceIs("GUIS\\HUD.GUI", {"guis/mphud.gui", "guis/hud.gui"}));
	EXPECT_FALSE(SourceIs("guis/hud.gui ", {"guis/hud.gui"}));
	EXPECT_TRUE(kaLegacyHudLayout::Scales("guis\\MPHUD.gui"));
	EXPECT_TRUE(kaLegacyHudLayout::Scales("guis/velmor/emberfall/tzxhud.gui"));
	EXPECT_FALSE(kaLegacyHudLayout::Scales("guis/tzxhud.gui"));
	EXPECT_TRUE(kaLegacyHudLayout::Covers("guis/scoreboard.gui"));
	EXPECT_FALSE(kaLegacyHudLayout::Fades("guis/scoreboard.gui"));
	EXPECT_TRUE(kaLegacyHudLayout::Fades("guis/hud.gui"));
	EXPECT_FALSE(kaLegacyHudLayout::Covers("guis/mainmenu.gui"));
}

TEST_F(LegacyHudLayoutTest, ModOwnsOnlyFromAModFolder) {
	MountGameDir("tzbase");
	MountGameDir("mymod");
	Put("guis/hud.gui", "windowDef Desktop {}", "tzbase");
	Put("guis/hud.gui", "windowDef Desktop {}", "mymod");
	EXPECT_FALSE(kaLegacyHudLayout::ModOwns(nullptr));
	EXPECT_FALSE(kaLegacyHudLayout::ModOwns(""));
	// The base folder is recognized whatever its case, so its own copy of the file does not count
	// as a mod's.
	Set("fs_game", "TZBASE");
	Set("fs_game_base", "");
	EXPECT_FALSE(kaLegacyHudLayout::ModOwns("guis/hud.gui"));
	// A mod folder counts through fs_game_base too, even while fs_game names the base folder.
	Set("fs_game_base", "mymod");
	EXPECT_TRUE(kaLegacyHudLayout::ModOwns("guis/hud.gui"));
	EXPECT_FALSE(kaLegacyHudLayout::ModOwns("guis/mphud.gui"));
	Set("fs_game", "mymod");
	Set("fs_game_base", "");
	EXPECT_TRUE(kaLegacyHudLayout::ModOwns("guis/hud.gui"));
	// A name that climbs out of the folder finds nothing.
	EXPECT_FALSE(kaLegacyHudLayout::ModOwns("../mymod/guis/hud.gui"));
}

// The replacement is returned only when it and the legacy file both exist. In the other cases the
// caller gets the name back exactly as passed, with its case and backslashes kept.
TEST_F(LegacyHudLayoutTest, DefinitionForPicksTheReplacementWhenBothCanBeRead) {
	Set("fs_game", "");
	Set("fs_game_base", "");
	EXPECT_STREQ(kaLegacyHudLayout::DefinitionFor("GUIS\\TZXHUD.GUI"), "GUIS\\TZXHUD.GUI"); // neither file
	Put("guis/velmor/emberfall/tzxhud.gui", "windowDef Desktop {}");
	EXPECT_STREQ(kaLegacyHudLayout::DefinitionFor("GUIS\\TZXHUD.GUI"), "GUIS\\TZXHUD.GUI"); // no legacy file
	Put("guis/tzxhud.gui", "windowDef Desktop {}");
	EXPECT_STREQ(kaLegacyHudLayout::DefinitionFor("GUIS\\TZXHUD.GUI"), "guis/velmor/emberfall/tzxhud.gui");
	EXPECT_STREQ(kaLegacyHudLayout::DefinitionFor("guis/hud.gui"), "guis/hud.gui");
	// A mod that ships the legacy file keeps it.
	MountGameDir("mymod");
	Put("guis/tzxhud.gui", "windowDef Desktop {}", "mymod");
	Set("fs_game", "mymod");
	EXPECT_STREQ(kaLegacyHudLayout::DefinitionFor("guis/tzxhud.gui"), "guis/tzxhud.gui");
}

// Anchor 0 is the middle, 1 the left or top edge and 2 the right or bottom edge, all including the
// published edges. With edges 10, 20, 30, 40 the right pivot is 640 + 30 = 670 and the top pivot
// is -20.
TEST_F(LegacyHudLayoutTest, GroupsSetPivotAndScaleAndNest) {
	kaUserInterfaceLocal gui(false);
	kaDeviceContext dc;
	const float edges[4] = {10, 20, 30, 40};
	gui.PublishLegacyEdges(edges);
	{
		// A scale of 1 changes nothing, whatever the anchors.
		kaLegacyHudGroup group(&gui, &dc, 2, 2);
		EXPECT_EQ(dc.groupScale, 1.0f);
		EXPECT_EQ(dc.groupPivot[0], 0.0f);
		EXPECT_EQ(gui.GroupAnchorX(), 0);
	}
	gui.SetHudGroupScale(1.5f);
	gui.SetHudCenterScale(0.75f);
	// A group centered horizontally at the bottom takes the center scale, 0.75, while one centered
	// on both axes keeps 1.5. An anchor of 3 is out of range on either axis and leaves the context
	// unchanged.
	struct row_t {
		int x, y;
		float pivotX, pivotY, scale;
	} rows[] = {
		{0, 2, 320, 520, 0.75f}, {2, 2, 670, 520, 1.5f}, {1, 1, -10, -20, 1.5f}, {0, 0, 320, 240, 1.5f},
		{3, 1, 0, 0, 1.0f}, {1, 3, 0, 0, 1.0f},
	};
	for (const row_t &row : rows) {
		kaLegacyHudGroup group(&gui, &dc, row.x, row.y);
		EXPECT_EQ(dc.groupPivot[0], row.pivotX) << row.x << "," << row.y;
		EXPECT_EQ(dc.groupPivot[1], row.pivotY) << row.x << "," << row.y;
		EXPECT_EQ(dc.groupScale, row.scale) << row.x << "," << row.y;
	}
	// The destructor of the last group in the loop has put the scale back.
	EXPECT_EQ(dc.groupScale, 1.0f);
	{
		kaLegacyHudGroup outer(&gui, &dc, 2, 1);
		{
			// -1 keeps the parent's anchor on that axis.
			kaLegacyHudGroup inner(&gui, &dc, -1, 2);
			EXPECT_EQ(gui.GroupAnchorX(), 2);
			EXPECT_EQ(gui.GroupAnchorY(), 2);
			EXPECT_EQ(dc.groupPivot[1], 520.0f);
		}
		// Ending the inner group restores the values of the outer one, not the defaults, so groups
		// must end in the reverse order of their creation.
		EXPECT_EQ(gui.GroupAnchorY(), 1);
		EXPECT_EQ(dc.groupPivot[0], 670.0f);
		EXPECT_EQ(dc.groupPivot[1], -20.0f);
	}
	EXPECT_EQ(gui.GroupAnchorX(), 0);
	EXPECT_EQ(dc.groupPivot[0], 0.0f);
	EXPECT_EQ(dc.groupScale, 1.0f);
	// Without a GUI the group has no scale to apply and leaves the context as it was.
	kaLegacyHudGroup none(nullptr, &dc, 1, 1);
	EXPECT_EQ(dc.groupScale, 1.0f);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
