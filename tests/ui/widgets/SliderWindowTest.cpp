// The slider window: its value rule against a float32 transcription, its keys in each orientation,
// the mouse, its cvar binding through the GUI state and its scroll-bar role.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using widgetFixture::WidgetFixture;

float FromBits(const std::string &hex) {
	const uint32_t b = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
	float f;
	std::memcpy(&f, &b, 4);
	return f;
}

uint32_t Bits(float f) {
	uint32_t b;
	std::memcpy(&b, &f, 4);
	return b;
}

// Notes the updates a scroll bar reports to the window it scrolls.
class BuddyProbe : public kaWindow {
public:
	explicit BuddyProbe(kaUserInterfaceLocal *gui) : kaWindow(gui) {}
	void HandleBuddyUpdate(kaWindow *from) override {
		updates++;
		last = from;
	}
	int updates = 0;
	kaWindow *last = nullptr;
};

class SliderWindowTest : public WidgetFixture {};

TEST_F(SliderWindowTest, ClampsAndSnapsLikeTheReference) {
	kaUserInterfaceLocal g;
	kaSliderWindow s(&dc, &g);
	const struct {
		float low, high, step, v, want;
	} rows[] = {
		{0, 100, 1, 33.4f, 33}, {0, 100, 1, 33.5f, 34}, {0, 100, 1, -3, 0}, {0, 100, 1, 250, 100},
		{0, 1, 0.3f, 0.95f, 0.3f * 3}, {0, 1, 0.3f, 1, 0.3f * 3}, {0, 100, 0, 33.4f, 33.4f}, {0, 100, 0, 101, 100},
		{5, 5, 1, 7, 5}, {5, 2, 1, 7, 5},
		// Nothing that is not finite comes out.
		{0, 10, std::numeric_limits<float>::quiet_NaN(), 3.3f, 3.3f},
		{0, 10, 1, std::numeric_limits<float>::quiet_NaN(), 0},
		{0, std::numeric_limits<float>::infinity(), 1, 3, 0},
	};
	for (const auto &r : rows) {
		s.SetRange(r.low, r.high, r.step);
		s.SetValue(r.v);
		EXPECT_EQ(s.GetValue(), r.want) << r.low << " " << r.high << " " << r.step << " " << r.v;
	}
	const struct {
		float low, high, step, page;
	} pages[] = {{0, 8, 1, 2}, {0, 100, 1, 25}, {0, 2, 1, 1}, {0, 2, 0, 1}, {3, 3, 1, 0}};
	for (const auto &p : pages) {
		s.SetRange(p.low, p.high, p.step);
		EXPECT_EQ(s.GetPageStep(), p.page) << p.low << " " << p.high << " " << p.step;
	}

	const CommandResult grid = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/slider_reference.py", {"grid"});
	ASSERT_EQ(grid.status, 0) << grid.out;
	std::istringstream lines(grid.out);
	std::string low, high, step, v, want, page;
	int rowsChecked = 0;
	int disagree = 0;
	while (lines >> low >> high >> step >> v >> want >> page) {
		s.SetRange(FromBits(low), FromBits(high), FromBits(step));
		const float snapped = s.ClampAndSnapValue(FromBits(v));
		const float paged = s.GetPageStep();
		EXPECT_TRUE(std::isfinite(snapped));
		if (Bits(snapped) != Bits(FromBits(want)) || Bits(paged) != Bits(FromBits(page))) {
			if (disagree++ < 5) {
				ADD_FAILURE() << low << " " << high << " " << step << " " << v << ": " << snapped << " " << paged
							  << ", reference " << FromBits(want) << " " << FromBits(page);
			}
		}
		rowsChecked++;
	}
	std::printf("slider oracle: %d rows, %d disagree\n", rowsChecked, disagree);
	EXPECT_GE(rowsChecked, 10000);
	EXPECT_EQ(disagree, 0);
}

// Every key from the middle of 0 to 100 (step 5), in each orientation; the second mouse button
// pages towards the side of the thumb the cursor is on.
TEST_F(SliderWindowTest, KeysInEachOrientation) {
	kaCVar bound("t_sliderKeys", "50", CVAR_FLOAT, "");
	const struct {
		int key;
		float horizontal, vertical, flipped;
	} rows[] = {
		{K_LEFTARROW, 45, 45, 45}, {K_KP_LEFTARROW, 45, 45, 45}, {K_RIGHTARROW, 55, 55, 55},
		{K_KP_RIGHTARROW, 55, 55, 55}, {K_UPARROW, 45, 45, 55}, {K_KP_UPARROW, 45, 45, 55},
		{K_DOWNARROW, 55, 55, 45}, {K_KP_DOWNARROW, 55, 55, 45}, {K_PGUP, 25, 25, 75}, {K_KP_PGUP, 25, 25, 75},
		{K_PGDN, 75, 75, 25}, {K_KP_PGDN, 75, 75, 25}, {K_HOME, 0, 0, 0}, {K_KP_HOME, 0, 0, 0}, {K_END, 100, 100, 100},
		{K_KP_END, 100, 100, 100}, {K_MWHEELUP, 50, 50, 50}, {K_MWHEELDOWN, 50, 50, 50}, {'a', 50, 50, 50},
	};
	const char *orientations[] = {"", "vertical 1", "vertical 1 verticalflip 1"};
	for (int o = 0; o < 3; o++) {
		Load(std::string("sliderDef s { rect 100, 100, 200, 200 low 0 high 100 step 5 cvar \"t_sliderKeys\" ") +
			orientations[o] + " }");
		kaSliderWindow *s = Child<kaSliderWindow>("s");
		ASSERT_NE(s, nullptr);
		for (const auto &r : rows) {
			bound.SetFloat(50);
			Press(s, r.key);
			const float want = o == 0 ? r.horizontal : o == 1 ? r.vertical : r.flipped;
			EXPECT_EQ(s->GetValue(), want) << orientations[o] << " key " << r.key;
			EXPECT_EQ(bound.GetFloat(), want) << orientations[o] << " key " << r.key;
			EXPECT_EQ(std::atof(State("t_sliderKeys").c_str()), want);
		}
		// The thumb is drawn at 50: a cursor past its middle pages forward.
		s->thumbWidth = s->thumbHeight = 10;
		bound.SetFloat(50);
		Draw();
		const float midX = s->thumbRect.x + s->thumbRect.w / 2;
		const float midY = s->thumbRect.y + s->thumbRect.h / 2;
		gui.SetCursor(midX + 20, midY + 20);
		Press(s, K_MOUSE2);
		EXPECT_EQ(s->GetValue(), o == 2 ? 25 : 75) << orientations[o];
		bound.SetFloat(50);
		gui.SetCursor(midX - 20, midY - 20);
		Press(s, K_MOUSE2);
		EXPECT_EQ(s->GetValue(), o == 2 ? 75 : 25) << orientations[o];
	}
	EXPECT_EQ(Common().WarningLines(), "");
}

// The thumb follows the value along the track, and a click puts the value under the cursor.
TEST_F(SliderWindowTest, ThumbAndMouse) {
	kaCVar bound("t_sliderMouse", "25", CVAR_FLOAT, "");
	Load("sliderDef s { rect 100, 100, 210, 10 low 0 high 100 step 1 cvar \"t_sliderMouse\" }");
	kaSliderWindow *s = Child<kaSliderWindow>("s");
	ASSERT_NE(s, nullptr);
	s->thumbWidth = s->thumbHeight = 10;
	Draw();
	EXPECT_EQ(s->thumbRect, kaRectangle(100 + 0.25f * 200, 100, 10, 10));
	// The track starts under the thumb's centre at 105 and is 200 long: 155 is a quarter along.
	gui.SetCursor(105 + 150, 105);
	const sysEvent_s click = WidgetFixture::Key(K_MOUSE1);
	gui.GetDesktop()->HandleEvent(&click, nullptr);
	EXPECT_EQ(gui.GetDesktop()->GetCaptureChild(), s);
	EXPECT_EQ(s->GetValue(), 75);
	EXPECT_EQ(bound.GetFloat(), 75);
	gui.SetCursor(20, 105);
	s->RouteMouseCoords(0, 0);
	EXPECT_EQ(s->GetValue(), 0);
	gui.SetCursor(600, 105);
	s->RouteMouseCoords(0, 0);
	EXPECT_EQ(s->GetValue(), 100);
	const sysEvent_s release = WidgetFixture::Key(K_MOUSE1, false);
	gui.GetDesktop()->HandleEvent(&release, nullptr);
	EXPECT_EQ(gui.GetDesktop()->GetCaptureChild(), nullptr);
	// Without the capture the pointer changes nothing.
	gui.SetCursor(105, 105);
	s->RouteMouseCoords(0, 0);
	EXPECT_EQ(s->GetValue(), 100);
}

// A cvar that does not exist: the warning, no drawing, but keys still reach the state key. With
// live update off only the state key moves until the group's "cvar write" copies it.
TEST_F(SliderWindowTest, CvarBinding) {
	Load("sliderDef s { rect 0, 0, 100, 10 cvar \"t_noSuchSliderCvar\" }\n"
		 "sliderDef e { rect 0, 20, 100, 10 }");
	EXPECT_EQ(Common().WarningLines(),
		"kaSliderWindow::InitCvar: gui 'guis/widgets.gui' window 's' references undefined cvar "
		"'t_noSuchSliderCvar'\n"
		"kaSliderWindow::InitCvar: gui 'guis/widgets.gui' window 'e' has an empty cvar string\n");
	Draw();
	EXPECT_TRUE(render.quads.empty());
	kaSliderWindow *s = Child<kaSliderWindow>("s");
	Press(s, K_RIGHTARROW);
	Press(s, K_RIGHTARROW);
	EXPECT_EQ(State("t_noSuchSliderCvar"), "2.000000");

	kaCVar bound("t_sliderGroup", "10", CVAR_FLOAT, "");
	Common().Clear();
	Load("sliderDef s { rect 0, 0, 100, 10 cvar \"t_sliderGroup\" liveUpdate 0 cvarGroup \"grp\" }");
	s = Child<kaSliderWindow>("s");
	kaStr act;
	s->Activate(true, act);
	EXPECT_EQ(State("t_sliderGroup"), "10.000000");
	Press(s, K_END);
	EXPECT_EQ(State("t_sliderGroup"), "100.000000");
	EXPECT_EQ(bound.GetFloat(), 10);
	gui.GetDesktop()->RunNamedEvent("cvar write other");
	EXPECT_EQ(bound.GetFloat(), 10);
	gui.GetDesktop()->RunNamedEvent("cvar write grp");
	EXPECT_EQ(bound.GetFloat(), 100);
	bound.SetFloat(30);
	gui.GetDesktop()->RunNamedEvent("cvar read grp");
	EXPECT_EQ(s->GetValue(), 30);
	EXPECT_EQ(State("t_sliderGroup"), "30.000000");
	EXPECT_EQ(Common().WarningLines(), "");
}

// The wheel moves a scroll bar, which reports to its buddy and touches no state; a script slider
// without "scrollbar" ignores the wheel.
TEST_F(SliderWindowTest, ScrollBarAndWheel) {
	kaCVar bound("t_sliderWheel", "4", CVAR_FLOAT, "");
	Load("sliderDef s { rect 0, 0, 10, 100 vertical 1 low 0 high 10 cvar \"t_sliderWheel\" }");
	kaSliderWindow *s = Child<kaSliderWindow>("s");
	Press(s, K_MWHEELDOWN);
	EXPECT_EQ(bound.GetFloat(), 4);

	BuddyProbe owner(&gui);
	kaSliderWindow bar(&dc, &gui);
	bar.InitWithDefaults("_bar", kaRectangle(0, 0, 16, 100), kaVec4(1, 1, 1, 1), kaVec4(1, 1, 1, 1),
		"gfx/guis/scrollbarv", "gfx/guis/scrollbar_thumb", true, true);
	bar.SetBuddy(&owner);
	EXPECT_NE(bar.GetFlags() & WINFLAG_HOLDCAPTURE, 0u);
	EXPECT_EQ(bar.GetFlags() & WINFLAG_CANFOCUS, 0u);
	bar.SetRange(0, 5, 1);
	Press(&bar, K_MWHEELDOWN);
	Press(&bar, K_MWHEELDOWN);
	EXPECT_EQ(bar.GetValue(), 2);
	Press(&bar, K_MWHEELUP);
	EXPECT_EQ(bar.GetValue(), 1);
	EXPECT_EQ(owner.updates, 3);
	EXPECT_EQ(owner.last, &bar);
	// Setting the range or the value by code reports nothing.
	bar.SetValue(9);
	EXPECT_EQ(bar.GetValue(), 5);
	EXPECT_EQ(owner.updates, 3);
	EXPECT_EQ(Common().WarningLines(), "");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
