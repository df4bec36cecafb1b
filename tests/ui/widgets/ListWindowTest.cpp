// The list window: its columns, how it reads rows from the GUI state, scrolls the selection into
// view, its clicks, double clicks, keys, wheel and search, and the "serverlist" ellipsis.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/input/KeyInput.h"
#include "support/TempDir.h"
#include "ui/widgets/ListWindow.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using widgetFixture::WidgetFixture;

// Holds CTRL for as long as it lives.
struct CtrlHeld {
	// Init comes before the key event, and the destructor undoes both in reverse order. A failed
	// ASSERT returns from the test early, but the destructor still runs, so CTRL never stays down
	// for the next test.
	CtrlHeld() {
		kaKeyInput::Init();
		kaKeyInput::PreliminaryKeyEvent(K_CTRL, true);
	}
	~CtrlHeld() {
		kaKeyInput::PreliminaryKeyEvent(K_CTRL, false);
		kaKeyInput::Shutdown();
	}
};

// State written through gui outlives a Load. Tests can therefore fill rows and selections before
// calling LoadList, and must delete rows left by an earlier LoadList in the same test when they
// want a shorter list.
class ListWindowTest : public WidgetFixture {
protected:
	// A list at (0, 0) of rows 20 high, ten of them visible in its 202-unit text rectangle.
	kaListWindow *LoadList(const std::string &body, int rows) {
		// The listname "l" is the prefix of the state keys, so row 0 is read from "l_item_0". With
		// rows at 0 this loop leaves the state as the test has set it.
		for (int i = 0; i < rows; i++) {
			gui.SetStateString(("l_item_" + std::to_string(i)).c_str(), ("row" + std::to_string(i)).c_str());
		}
		Load("listDef l { rect 0, 0, 300, 204 itemheight 20 textscale 0.2 listname \"l\" " + body + " }");
		kaListWindow *l = Child<kaListWindow>("l");
		// A missing list skips the frame and is returned as null, so the caller's ASSERT_NE
		// reports it.
		if (l != nullptr) {
			Draw();
			l->UpdateList();
		}
		return l;
	}
	// A press of MOUSE1 over the row's middle at the time given.
	const char *ClickRow(kaListWindow *l, int row, int time) {
		// The time is set before the press because the double-click test depends on the gap
		// between two presses in GUI time.
		gui.SetTime(time);
		// Text starts 3 units down and rows are 20 high, so row 2 of an unscrolled list covers 43
		// to 63 and is hit at 53. Subtracting top lets callers pass the row's index in the whole
		// list, not its place on screen.
		gui.SetCursor(50.0f, 3.0f + 20.0f * static_cast<float>(row - l->top) + 10.0f);
		const sysEvent_s down = Key(K_MOUSE1, true);
		// Static, so the returned pointer stays valid after the call, but only until the next
		// ClickRow overwrites it. Callers compare it at once.
		static std::string kept;
		const char *r = l->HandleEvent(&down, nullptr);
		// Copied before the release is sent, so the result is what the press gave, whatever the
		// second HandleEvent does. A null answer counts as "no command".
		kept = r != nullptr ? r : "";
		const sysEvent_s up = Key(K_MOUSE1, false);
		l->HandleEvent(&up, nullptr);
		return kept.c_str();
	}
};

TEST_F(ListWindowTest, TabStopsMakeColumns) {
	kaListWindow *l = LoadList("tabstops \"0, 100, 200\" tabaligns \"0, 1, 2\" tabTypes \"0, 0, 1\" "
		"tabIconSizes \"8,8, 16,16\"", 0);
	ASSERT_NE(l, nullptr);
	ASSERT_EQ(l->tabInfo.Num(), 3);
	// Each row is x, width, align, type. A width is the next stop minus this one minus a gap of 4:
	// 100 - 0 - 4 = 96. The last column has no next stop and gets -1.
	const int want[3][4] = {{0, 96, 0, 0}, {100, 96, 1, 0}, {200, -1, 2, 1}};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(l->tabInfo[i].x, want[i][0]) << i;
		EXPECT_EQ(l->tabInfo[i].w, want[i][1]) << i;
		EXPECT_EQ(l->tabInfo[i].align, want[i][2]) << i;
		EXPECT_EQ(l->tabInfo[i].type, want[i][3]) << i;
	}
	// Two icon sizes are given for three columns: the second pair goes to column 1, and column 2
	// is left at 0. The text scale falls back to the list's own 0.2.
	EXPECT_EQ(l->tabInfo[1].iconSize.x, 16.0f);
	EXPECT_EQ(l->tabInfo[2].iconSize.x, 0.0f);
	EXPECT_FLOAT_EQ(l->tabInfo[2].textScale, 0.2f);
	// Stops beyond any screen are held to a bound, so their widths stay numbers.
	l = LoadList("tabstops \"0, 3600000000000000000000000, 2\" tabIconSizes \"99999999999999999999,nan\"", 0);
	ASSERT_NE(l, nullptr);
	ASSERT_EQ(l->tabInfo.Num(), 3);
	EXPECT_EQ(l->tabInfo[1].x, 1000000);
	EXPECT_EQ(l->tabInfo[0].w, 1000000 - 4);
	// Stops are not sorted, so a stop lower than the one before it gives a negative width, here
	// -1000002. Both operands are bounded, which keeps this subtraction inside the int range.
	EXPECT_EQ(l->tabInfo[1].w, 2 - 1000000 - 4);
	EXPECT_EQ(l->tabInfo[0].iconSize.x, 1000000.0f);
	// Fewer aligns than stops: every column left.
	l = LoadList("tabstops \"0, 100\" tabaligns \"2\"", 0);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->tabInfo[0].align, 0);
	EXPECT_EQ(l->tabInfo[1].align, 0);
}

TEST_F(ListWindowTest, RowsComeFromTheStateAndTooManyTabsWarnOncePerRowAndFrame) {
	kaListWindow *l = LoadList("maxitems 3", 5);
	ASSERT_NE(l, nullptr);
	// Five rows are in the state, but maxitems stops at three, and the number kept is written back
	// as "l_num".
	EXPECT_EQ(l->listItems.Num(), 3);
	EXPECT_EQ(State("l_num"), "3");

	gui.SetStateString("l_item_1", "");
	l = LoadList("", 0);
	ASSERT_NE(l, nullptr);
	gui.SetStateString("l_item_0", "first");
	gui.SetStateString("l_item_1", "");
	gui.SetStateString("l_item_2", "third");
	// Rows 3 and 4 are left from the first LoadList and would still be read.
	gui.DeleteStateVar("l_item_3");
	gui.DeleteStateVar("l_item_4");
	l->UpdateList();
	// An empty row is skipped without ending the read: "third" from l_item_2 becomes item 1. An
	// index into listItems is therefore not always the number in the state key.
	ASSERT_EQ(l->listItems.Num(), 2);
	EXPECT_STREQ(l->listItems[1].c_str(), "third");

	// Four cells against three tab stops. Row 1 is still empty, so two rows overflow and one frame
	// must warn twice.
	gui.SetStateString("l_item_0", "a\tb\tc\td");
	gui.SetStateString("l_item_2", "e\tf\tg\th");
	l = LoadList("tabstops \"0, 100, 200\"", 0);
	ASSERT_NE(l, nullptr);
	// LoadList has already drawn a frame and collected its warnings. Clearing here leaves just
	// those of the single Draw below.
	Common().Clear();
	Draw();
	const std::string line = "kaListWindow::Draw: gui 'guis/widgets.gui' window 'l' tabInfo.Num() exceeded\n";
	EXPECT_EQ(Common().WarningLines(), line + line);
}

TEST_F(ListWindowTest, NegativeTopScrollsTheSelectionIntoView) {
	gui.SetStateInt("l_sel_0", 40);
	kaListWindow *l = LoadList("", 100);
	ASSERT_NE(l, nullptr);
	gui.SetStateInt("l_top", -1);
	l->UpdateList();
	// With ten visible rows the list scrolls just far enough to make the selection the last one
	// shown: 40 - 10 + 1 = 31. The result replaces the -1 in the state.
	EXPECT_EQ(l->top, 31);
	EXPECT_EQ(State("l_top"), "31");
	gui.SetStateInt("l_top", 5);
	l->UpdateList();
	// A top of 0 or more is taken as it stands, even though rows 5 to 14 leave the selected row 40
	// out of view.
	EXPECT_EQ(l->top, 5);
}

TEST_F(ListWindowTest, DoubleClickRunsOnEnterWithin300Milliseconds) {
	kaListWindow *l = LoadList("onEnter { set \"cmd\" \"picked\" ; }", 5);
	ASSERT_NE(l, nullptr);
	EXPECT_STREQ(ClickRow(l, 2, 2000), "");
	EXPECT_EQ(State("l_sel_0"), "2");
	EXPECT_EQ(State("l_numsel"), "1");
	// 250 ms after the first press on the same row, so onEnter runs and its command is handed
	// back. The later pair on row 3 is 350 ms apart and stays two single clicks.
	EXPECT_STREQ(ClickRow(l, 2, 2250), "picked");
	EXPECT_STREQ(ClickRow(l, 3, 3000), "");
	EXPECT_STREQ(ClickRow(l, 3, 3350), "");
	// A click below the rows selects nothing.
	ClickRow(l, 8, 5000);
	// Row 8 lies at y 173, inside the window but below the five rows, which end at 103.
	EXPECT_EQ(State("l_sel_0"), "-1");
	EXPECT_EQ(State("l_numsel"), "0");
}

TEST_F(ListWindowTest, CtrlClickTogglesRowsOfAMultipleSelectionList) {
	kaListWindow *l = LoadList("multipleSel 1", 5);
	ASSERT_NE(l, nullptr);
	ClickRow(l, 1, 1000);
	{
		CtrlHeld ctrl;
		// The presses are a second apart, so none of them counts as a double click. This one adds
		// row 3 behind row 1, which keeps slot 0.
		ClickRow(l, 3, 2000);
		EXPECT_EQ(State("l_numsel"), "2");
		EXPECT_EQ(State("l_sel_1"), "3");
		ClickRow(l, 1, 3000);
		EXPECT_EQ(State("l_numsel"), "1");
		// Removing row 1 closes the gap: row 3 moves from l_sel_1 down to l_sel_0.
		EXPECT_EQ(State("l_sel_0"), "3");
	}
}

TEST_F(ListWindowTest, KeysAndWheelMoveTheSelectionAndCtrlOnlyScrolls) {
	kaListWindow *l = LoadList("", 30);
	ASSERT_NE(l, nullptr);
	ClickRow(l, 0, 1000);
	Press(l, K_MWHEELDOWN);
	EXPECT_EQ(State("l_sel_0"), "1");
	Press(l, K_DOWNARROW);
	EXPECT_EQ(State("l_sel_0"), "2");
	Press(l, K_PGDN);
	// A page step is 5 rows, half of the ten visible, so 2 goes to 7.
	EXPECT_EQ(State("l_sel_0"), "7");
	Press(l, K_PGDN);
	Press(l, K_PGDN);
	EXPECT_EQ(State("l_sel_0"), "17");
	// 17 is the last visible row when the top is 17 - 10 + 1 = 8. The step back to 12 and then 11
	// stays within rows 8 to 17 and does not scroll.
	EXPECT_EQ(l->top, 8);
	Press(l, K_PGUP);
	EXPECT_EQ(State("l_sel_0"), "12");
	Press(l, K_MWHEELUP);
	EXPECT_EQ(State("l_sel_0"), "11");
	{
		// The block ends before the arrow presses below, so they are made without CTRL.
		CtrlHeld ctrl;
		Press(l, K_MWHEELDOWN);
	}
	EXPECT_EQ(State("l_sel_0"), "11");
	EXPECT_EQ(l->top, 9);
	// Past the ends the selection stops at the first and the last row.
	for (int i = 0; i < 40; i++) {
		Press(l, K_DOWNARROW);
	}
	EXPECT_EQ(State("l_sel_0"), "29");
	// Thirty rows with ten visible cannot scroll past 30 - 10 = 20.
	EXPECT_EQ(l->top, 20);
}

TEST_F(ListWindowTest, TypedLettersSearchWithinASecond) {
	// Names are written first and LoadList is called with 0 rows, because its loop would overwrite
	// them with "row0", "row1" and so on.
	gui.SetStateString("l_item_0", "apple");
	gui.SetStateString("l_item_1", "abacus");
	gui.SetStateString("l_item_2", "banana");
	gui.SetStateString("l_item_3", "Abba");
	kaListWindow *l = LoadList("", 0);
	ASSERT_NE(l, nullptr);
	gui.SetTime(10000);
	Type(l, "a");
	EXPECT_EQ(State("l_sel_0"), "0");
	gui.SetTime(10500);
	Type(l, "b");
	// Half a second after "a" the search text is "ab", which "apple" no longer matches. The first
	// match wins, so "abacus" comes before "Abba".
	EXPECT_EQ(State("l_sel_0"), "1");
	gui.SetTime(12000);
	Type(l, "b");
	// 1500 ms after the last key the text starts again: this is "b", not "abb". The "x" that
	// follows in time makes "bx", which matches nothing and leaves the selection alone.
	EXPECT_EQ(State("l_sel_0"), "2");
	gui.SetTime(12100);
	Type(l, "x");
	EXPECT_EQ(State("l_sel_0"), "2");
}

TEST_F(ListWindowTest, ServerListCellsEndInAnEllipsisAndKeepUtf8Whole) {
	std::string cell;
	for (int i = 0; i < 60; i++) {
		// Six bytes, two characters of three bytes each, 360 bytes in all. Most byte positions are
		// thus inside a character, which exposes a cut made by bytes.
		cell += "\xe6\xbc\xa2\xe5\xad\x97";
	}
	ScopedTempDir dir("list-ellipsis");
	const std::string path = dir.Path() + "/cells.txt";
	{
		// The block closes the stream before Python opens the file, so all lines are flushed.
		// Binary mode keeps the bytes as EllipsisText made them.
		std::ofstream out(path, std::ios::binary);
		for (int w = 1; w <= 200; w++) {
			const kaStr shown = kaListWindow::EllipsisText(&dc, cell.c_str(), 0.3f, static_cast<float>(w));
			// Holds for the narrowest widths too, where not even the dots fit and the result is
			// empty.
			EXPECT_LE(dc.TextWidth(shown.c_str(), 0.3f, -1), w) << w;
			out << shown.c_str() << "\n";
		}
	}
	// Python's strict decode raises on a split character, which ends the script with a non-zero
	// status. The slice drops the empty piece after the last newline.
	const CommandResult check = RunPython(
		"import sys\n"
		"lines = open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]\n"
		"assert len(lines) == 200, len(lines)\n"
		"for l in lines:\n"
		"    l.decode('utf-8')\n"
		"    assert l == b'' or l.endswith(b'...'), l\n"
		"assert lines[0] == b'' and lines[-1].endswith(b'...') and len(lines[-1]) > 3\n"
		"print('ok')\n", {path});
	EXPECT_EQ(check.status, 0) << check.out;

	// Drawn in a list named "serverlist" the row is shortened into its cell.
	gui.SetStateString("serverlist_item_0", cell.c_str());
	Load("listDef l { rect 0, 0, 100, 200 itemheight 20 textscale 0.3 listname \"serverlist\" tabstops \"0\" }");
	Draw();
	ASSERT_NE(Child<kaListWindow>("l"), nullptr);
	// Reads the rows into the new list before the frame that is checked.
	Child<kaListWindow>("l")->UpdateList();
	Draw();
	EXPECT_FALSE(render.quads.empty());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
