/*
 * Runs the actions, focus steps, presentation values and named events of a legacy GUI against one
 * small menu and checks what each call answers. The fixture writes the menu and loads it before
 * each test, so a test may change focus or variables without touching the next. Most calls answer
 * twice, with a bool and with an out-parameter, so the tests fill the out-parameter with a marker
 * first to see whether a refusal clears it or leaves it alone. The last test goes through the free
 * functions, which take any kaUserInterface pointer, null included.
 */
#include <string>

#include <gtest/gtest.h>

#include "ui/manager/LegacyWindowActions.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/retained/RetainedStandIn.h"
#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The windows differ in one respect each, so that a refused row has one cause: hidden is
// invisible, inner sits under a noEvents parent and silent has no script. The fourth component of
// label's matcolor is the expression gui::fade, which the freezing test changes.
const char *const MENU =
	"windowDef Desktop\n{\n\trect 0, 0, 640, 480\n\tmenugui 1\n\tdefinefloat curr 3\n"
	"\tonNamedEvent refresh { set \"curr\" \"4\" ; }\n"
	"\twindowDef first { rect 10, 20, 100, 30 onAction { set \"cmd\" \"play\" ; } }\n"
	"\twindowDef second { rect 10, 60, 100, 30 onAction { set \"cmd\" \"quit\" ; } "
	"onBackAction { set \"cmd\" \"back\" ; } }\n"
	"\twindowDef hidden { rect 0, 400, 10, 10 visible 0 onAction { set \"cmd\" \"x\" ; } }\n"
	"\twindowDef frozen { rect 0, 420, 10, 10 noEvents 1\n"
	"\t\twindowDef inner { rect 1, 2, 3, 4 onAction { set \"cmd\" \"y\" ; } }\n\t}\n"
	"\twindowDef silent { rect 0, 440, 10, 10 }\n"
	"\twindowDef pane { rect 300, 100, 200, 150\n"
	"\t\twindowDef page { rect 4, 6, 190, 300\n"
	"\t\t\twindowDef row { rect 5, 70, 50, 10 onAction { set \"cmd\" \"row\" ; } }\n"
	"\t\t\tonNamedEvent deep { set \"cmd\" \"z\" ; }\n\t\t}\n\t}\n"
	"\twindowDef label { rect 0, 460, 100, 10 forecolor 1, 1, 1, 1 text \"gui::label\" matcolor 1, 1, 1, "
	"\"gui::fade\" }\n}\n";

class WindowActionsTest : public ManagerFixture {
protected:
	void SetUp() override {
		// The base sets up first, since Put and the load after it work on what it provides. The
		// menu has to be put before InitFromFile reads it.
		ManagerFixture::SetUp();
		Put("guis/menu.gui", MENU);
		ASSERT_TRUE(gui.InitFromFile("guis/menu.gui"));
	}
	// Returns the marker when the lookup left its output alone, so a table row can tell an
	// unanswered name from one whose value is empty.
	std::string Get(const char *name) {
		kaStr out = "(untouched)";
		gui.GetPresentationValue(name, out);
		return out.c_str();
	}
	kaUserInterfaceLocal gui{false};
};

TEST_F(WindowActionsTest, StepsAndDescribesTheFocus) {
	// A GUI whose windows take no focus has none.
	Put("guis/plain.gui", "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n\twindowDef a { rect 0, 0, 10, 10 }\n}\n");
	kaUserInterfaceLocal plain(false);
	ASSERT_TRUE(plain.InitFromFile("guis/plain.gui"));
	kaStr line = "stale";
	// A step of 0 moves nothing and only describes the current focus.
	ASSERT_TRUE(plain.StepFocus(0, line));
	EXPECT_STREQ(line.c_str(), "focus=- ");
	ASSERT_TRUE(plain.StepFocus(1, line));
	EXPECT_STREQ(line.c_str(), "focus=- ");

	// The menu's load focuses its last window that takes focus; the arrows go round in reading order.
	ASSERT_TRUE(gui.StepFocus(0, line));
	EXPECT_STREQ(line.c_str(), "focus=row rect=5,70,50,10 shown=1");
	ASSERT_TRUE(gui.StepFocus(1, line));
	EXPECT_STREQ(line.c_str(), "focus=first rect=10,20,100,30 shown=1");
	ASSERT_TRUE(gui.StepFocus(1, line));
	EXPECT_STREQ(line.c_str(), "focus=second rect=10,60,100,30 shown=1");
	// One step back from second lands on first, so the sign of the step gives the direction.
	ASSERT_TRUE(gui.StepFocus(-1, line));
	EXPECT_STREQ(line.c_str(), "focus=first rect=10,20,100,30 shown=1");
	// Hidden afterwards, the focused window says so.
	gui.SetPresentationValue("first::visible", "0", true);
	ASSERT_TRUE(gui.StepFocus(0, line));
	EXPECT_STREQ(line.c_str(), "focus=first rect=10,20,100,30 shown=0");

	kaUserInterfaceLocal empty(false);
	line = "stale";
	EXPECT_FALSE(empty.StepFocus(1, line));
	EXPECT_STREQ(line.c_str(), "");
}

TEST_F(WindowActionsTest, RunsOnlyTheActionsOfReachableWindows) {
	// The command is what the call should hand back; a refused row expects it empty and not the
	// "stale" put there before the call. SECOND shows that window names match without regard to
	// case.
	struct row_t {
		const char *window;
		bool back;
		bool ran;
		const char *command;
	} rows[] = {
		{"first", false, true, "play"},
		{"SECOND", true, true, "back"},
		{"second", false, true, "quit"},
		{"first", true, false, ""},   // no onBackAction
		{"hidden", false, false, ""}, // not visible
		{"inner", false, false, ""},  // under a window without events
		{"silent", false, false, ""}, // no scripts
		{"nowhere", false, false, ""},
		{"", false, false, ""},
		{nullptr, false, false, ""},
		{"row", false, true, "row"},
	};
	for (const row_t &row : rows) {
		// A null name cannot be streamed as text, so the trace gets a word in its place.
		SCOPED_TRACE(row.window != nullptr ? row.window : "(null)");
		kaStr command = "stale";
		EXPECT_EQ(gui.RunWindowAction(row.window, row.back, command), row.ran);
		EXPECT_STREQ(command.c_str(), row.command);
	}
	// The window's own buffer is left empty for its next click.
	drawWin_t *first = gui.GetDesktop()->FindChildByName("first");
	ASSERT_NE(first, nullptr);
	EXPECT_STREQ(first->win->commandText.c_str(), "");
}

TEST_F(WindowActionsTest, NamesPresentationValues) {
	// A name is either a desktop variable or window::variable with both halves filled. Rows with
	// an empty half, three parts or an unknown half expect the marker back.
	struct row_t {
		const char *name;
		const char *value;
	} rows[] = {
		{"curr", "3.000000"},
		{"desktop::curr", "3.000000"},
		{"first::rect", "10 20 100 30"},
		{"pane::visible", "1"},
		{"::curr", "(untouched)"},
		{"curr::", "(untouched)"},
		{"a::b::c", "(untouched)"},
		{"first::", "(untouched)"},
		{"nowhere::curr", "(untouched)"},
		{"first::nosuch", "(untouched)"},
		{"", "(untouched)"},
		{"__remastered::active", "0"},
		{"__retained::hudDrawSucceeded", "0"},
	};
	for (const row_t &row : rows) {
		EXPECT_EQ(Get(row.name), row.value) << row.name;
	}
	kaStr out;
	EXPECT_FALSE(gui.GetPresentationValue(nullptr, out));
	EXPECT_FALSE(gui.SetPresentationValue("a::b::c", "1", false));
	EXPECT_FALSE(gui.SetPresentationValue("curr", nullptr, false));
	// No desktop: only the reserved names answer.
	kaUserInterfaceLocal empty(false);
	EXPECT_TRUE(empty.GetPresentationValue("__REMASTERED::active", out));
	EXPECT_FALSE(empty.GetPresentationValue("curr", out));
}

TEST_F(WindowActionsTest, AFrozenValueSurvivesTheNextEvaluation) {
	// The state reaches the expression only at StateChanged, so each step sets fade, announces it
	// and then reads the variable.
	gui.SetStateString("fade", "0.25");
	gui.StateChanged(10);
	EXPECT_EQ(Get("label::matcolor"), "1 1 1 0.25");
	// Written without freezing, the expression takes the variable back.
	ASSERT_TRUE(gui.SetPresentationValue("label::matcolor", "0 0 0 1", false));
	gui.SetStateString("fade", "0.5");
	gui.StateChanged(20);
	EXPECT_EQ(Get("label::matcolor"), "1 1 1 0.5");
	// The same write, now frozen: the evaluation at time 30 would otherwise give 1 1 1 0.75.
	ASSERT_TRUE(gui.SetPresentationValue("label::matcolor", "0 0 0 1", true));
	gui.SetStateString("fade", "0.75");
	gui.StateChanged(30);
	EXPECT_EQ(Get("label::matcolor"), "0 0 0 1");
}

TEST_F(WindowActionsTest, FindsTheFocusWithinAContainer) {
	kaStr line;
	// Focus the row inside the pane's page.
	for (int i = 0; i < 4 && std::string(line.c_str()).find("focus=row") != 0; i++) {
		gui.StepFocus(1, line);
	}
	ASSERT_EQ(std::string(line.c_str()).find("focus=row"), 0u) << line.c_str();
	kaStr name;
	kaRectangle rect;
	float height = -1.0f;
	ASSERT_TRUE(gui.FocusWithin("page", name, rect, height));
	EXPECT_STREQ(name.c_str(), "row");
	EXPECT_EQ(rect.x, 5.0f);
	EXPECT_EQ(rect.y, 70.0f);
	EXPECT_EQ(height, 150.0f); // the viewport is the page's parent
	ASSERT_TRUE(gui.FocusWithin("pane", name, rect, height));
	// Positions add up over the windows between: row at 5,70 inside page at 4,6 is 9,76 in pane.
	// The height is that of pane's parent, the 480 of Desktop.
	EXPECT_EQ(rect.x, 9.0f);
	EXPECT_EQ(rect.y, 76.0f);
	EXPECT_EQ(height, 480.0f);
	// Not an ancestor, the root (no parent), a simple or unknown name: no answer.
	for (const char *container : {"first", "Desktop", "nowhere", ""}) {
		EXPECT_FALSE(gui.FocusWithin(container, name, rect, height)) << container;
	}
	EXPECT_FALSE(gui.FocusWithin(nullptr, name, rect, height));
}

TEST_F(WindowActionsTest, TellsWindowsAndNamedEvents) {
	// Existence does not depend on reach: inner is found here although its action does not run
	// under frozen.
	EXPECT_TRUE(gui.HasWindow("inner"));
	EXPECT_TRUE(gui.HasWindow("desktop"));
	EXPECT_FALSE(gui.HasWindow("nowhere"));
	EXPECT_FALSE(gui.HasWindow(""));
	EXPECT_TRUE(gui.HasNamedEvent("REFRESH"));
	// The event deep belongs to page, two levels below the desktop, so the search covers nested
	// windows too.
	EXPECT_TRUE(gui.HasNamedEvent("deep"));
	EXPECT_FALSE(gui.HasNamedEvent("nothing"));
	EXPECT_FALSE(gui.HasNamedEvent(""));
	EXPECT_FALSE(gui.HasNamedEvent(nullptr));
}

TEST_F(WindowActionsTest, TheFreeFunctionsActOnlyOnLegacyGuis) {
	kaUserInterfaceRetained retained(false);
	// Both casts are needed so that the braced list has a single element type.
	for (kaUserInterface *other : {static_cast<kaUserInterface *>(&retained), static_cast<kaUserInterface *>(nullptr)}) {
		kaStr text = "stale";
		EXPECT_FALSE(UI_RunLegacyWindowAction(other, "first", false, text));
		EXPECT_STREQ(text.c_str(), "");
		text = "stale";
		EXPECT_FALSE(UI_StepLegacyFocus(other, 1, text));
		EXPECT_STREQ(text.c_str(), "");
		// Unlike the action and focus calls, which clear their text on refusal, this one must
		// leave its outputs as they were.
		kaStr name = "kept";
		kaRectangle rect(1, 2, 3, 4);
		float height = 7.0f;
		EXPECT_FALSE(UI_LegacyFocusWithin(other, "pane", name, rect, height));
		EXPECT_STREQ(name.c_str(), "kept");
		EXPECT_EQ(height, 7.0f);
		EXPECT_FALSE(UI_LegacyWindowExists(other, "first"));
		EXPECT_FALSE(UI_LegacyNamedEventExists(other, "refresh"));
	}
	kaStr text;
	EXPECT_TRUE(UI_RunLegacyWindowAction(&gui, "first", false, text));
	EXPECT_STREQ(text.c_str(), "play");
	EXPECT_TRUE(UI_StepLegacyFocus(&gui, 0, text));
	EXPECT_TRUE(UI_LegacyWindowExists(&gui, "first"));
	EXPECT_TRUE(UI_LegacyNamedEventExists(&gui, "refresh"));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
