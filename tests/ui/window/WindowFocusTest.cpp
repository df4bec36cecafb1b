// Focus moving through a GUI in reading order, the keys each widget keeps, and the order against an
// independent transcription of the rules on generated layouts.

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include "engine/input/KeyCodes.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/ChatWindow.h"
#include "ui/widgets/ChoiceWindow.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/ListWindow.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/window/Window.h"
#include "ui/window/WindowFocus.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Counts the hover calls a move makes.
class HoverWindow : public kaWindow {
public:
	explicit HoverWindow(kaUserInterfaceLocal *g) : kaWindow(nullptr, g) {}
	// The sign and name go into one log shared by all these windows, so a move from c to a reads
	// "-c +a " and shows that the exit came before the enter.
	void MouseEnter() override { log += "+" + name + " "; }
	void MouseExit() override { log += "-" + name + " "; }
	// Static, so it outlives each window and each test; SetUp empties it.
	static std::string log;
};
std::string HoverWindow::log;

// Builds a flat or nested set of windows under one desktop and reads focus results back as names.
// The members are public because the row lambdas reach them through a WindowFocusTest reference,
// which protected access from the derived test class would not allow.
class WindowFocusTest : public LibTest {
public:
	// Tests also call this between layouts, to go on with an empty desktop in the same GUI.
	void SetUp() override {
		gui.SetSourceFile("guis/focus.gui");
		desktop = new kaWindow(nullptr, &gui);
		desktop->SetName("Desktop");
		desktop->SetFlag(WINFLAG_DESKTOP);
		gui.SetDesktop(desktop);
		HoverWindow::log.clear();
	}

	kaWindow *Add(kaWindow *parent, kaWindow *w, const char *n, float x, float y, float width, float height,
		bool canFocus = true) {
		w->SetName(n);
		// The rectangle is written straight into drawRect, the one the ordering reads, so no
		// layout pass is needed and nested windows give desktop coordinates too.
		w->drawRect = kaRectangle(x, y, width, height);
		if (canFocus) {
			w->SetFlag(WINFLAG_CANFOCUS);
		}
		parent->InsertChild(w, nullptr);
		return w;
	}
	kaWindow *Button(const char *n, float x, float y, float w, float h, kaWindow *parent = nullptr) {
		return Add(parent != nullptr ? parent : desktop, new HoverWindow(&gui), n, x, y, w, h);
	}
	// Joins the candidates' names with single spaces, in the order CollectFocusWindows lists them;
	// no candidates give an empty string.
	std::string Order(kaWindow *root = nullptr) {
		kaList<kaWindow *> list;
		CollectFocusWindows(root != nullptr ? root : desktop, list);
		std::string out;
		for (int i = 0; i < list.Num(); i++) {
			out += (i != 0 ? " " : "") + std::string(list[i]->GetName());
		}
		return out;
	}
	std::string Focused() const {
		kaWindow *f = desktop->GetFocusedChild();
		// An empty string means that no window has the focus.
		return f != nullptr ? f->GetName() : "";
	}

	kaUserInterfaceLocal gui;
	kaWindow *desktop = nullptr;
};

// The ordering rules at their edges, one layout a row.
TEST_F(WindowFocusTest, OrdersCandidatesInReadingOrder) {
	struct row_t {
		const char *what;
		std::function<void(WindowFocusTest &)> build;
		const char *order;
	};
	const row_t rows[] = {
		{"overlap of exactly one unit: two columns", [](WindowFocusTest &t) {
			 // b spans x 9 to 19 and a spans 0 to 10, so they share one unit and stay apart. The
			 // column of a is further left and comes first, although b is higher up.
			 t.Button("b", 9, 0, 10, 10);
			 t.Button("a", 0, 50, 10, 10);
		 }, "a b"},
		{"overlap of 1.5 units: one column, by centre", [](WindowFocusTest &t) {
			 // Now b starts at 8.5 and shares 1.5 units with a, which joins them. Within the
			 // column the centres decide: 5 for b, 55 for a.
			 t.Button("b", 8.5f, 0, 10, 10);
			 t.Button("a", 0, 50, 10, 10);
		 }, "b a"},
		{"rows by centre within half the smaller height, x order in a row", [](WindowFocusTest &t) {
			 // The centres are 50, 20 and 22. The last two differ by 2, within the 10 that half
			 // the height allows, so they form a row and x decides: left at 10, right at 20.
			 t.Button("low", 0, 40, 50, 20);
			 t.Button("right", 20, 10, 50, 20);
			 t.Button("left", 10, 12, 50, 20);
		 }, "left right low"},
		{"columns merge transitively, by their leftmost edge", [](WindowFocusTest &t) {
			 // a spans 0 to 30, b 20 to 50 and c 40 to 70. a and c do not touch, but b links them
			 // into one column starting at 0, which goes before far at 300 even though far is at
			 // the top.
			 t.Button("far", 300, 0, 10, 10);
			 t.Button("c", 40, 100, 30, 10);
			 t.Button("b", 20, 50, 30, 10);
			 t.Button("a", 0, 0, 30, 10);
		 }, "a b c far"},
		{"a container without canfocus gives its buttons at its place", [](WindowFocusTest &t) {
			 t.Button("first", 0, 0, 100, 10);
			 kaWindow *box = t.Add(t.desktop, new kaWindow(nullptr, &t.gui), "box", 0, 20, 100, 60, false);
			 t.Button("inner2", 0, 50, 100, 10, box);
			 t.Button("inner1", 0, 30, 100, 10, box);
			 t.Button("last", 0, 100, 100, 10);
		 }, "first inner1 inner2 last"},
		{"hidden, noEvents and vertical sliders are no targets; a horizontal slider is", [](WindowFocusTest &t) {
			 // Add sets WINFLAG_CANFOCUS on all four windows, so the first three can only be
			 // dropped for visible, noEvents and vertical.
			 t.Button("hidden", 0, 0, 10, 10)->visible = false;
			 t.Button("deaf", 0, 20, 10, 10)->noEvents = true;
			 kaSliderWindow *v = new kaSliderWindow(nullptr, &t.gui);
			 v->vertical = true;
			 t.Add(t.desktop, v, "vslider", 0, 40, 10, 10);
			 t.Add(t.desktop, new kaSliderWindow(nullptr, &t.gui), "hslider", 0, 60, 10, 10);
		 }, "hslider"},
	};
	for (const row_t &row : rows) {
		// Without a new desktop the windows of earlier rows would show up in this row's order.
		SetUp();
		row.build(*this);
		EXPECT_EQ(Order(), row.order) << row.what;
	}
}

TEST_F(WindowFocusTest, MovesWrapAroundAndPlayHoverOnlyWhenAsked) {
	Button("a", 0, 0, 10, 10);
	Button("b", 0, 20, 10, 10);
	Button("c", 0, 40, 10, 10);

	NavigateFocus(desktop, -1, true);
	EXPECT_EQ(Focused(), "c") << "backward without focus picks the last";
	EXPECT_EQ(HoverWindow::log, "+c ");
	NavigateFocus(desktop, 1, true);
	EXPECT_EQ(Focused(), "a") << "forward from the last wraps to the first";
	EXPECT_EQ(HoverWindow::log, "+c -c +a ");
	HoverWindow::log.clear();
	NavigateFocus(desktop, 1, false);
	EXPECT_EQ(Focused(), "b");
	EXPECT_EQ(HoverWindow::log, "") << "the TAB form plays no hover scripts";
	// The flag has to move along with the focused child: b is child 1 and now has it, a is child 0
	// and has lost it.
	EXPECT_NE(desktop->GetChild(1)->GetFlags() & WINFLAG_FOCUS, 0u);
	EXPECT_EQ(desktop->GetChild(0)->GetFlags() & WINFLAG_FOCUS, 0u);

	// Direction 0 and a null desktop are both accepted and leave the focus on b.
	NavigateFocus(desktop, 0, true);
	NavigateFocus(nullptr, 1, true);
	EXPECT_EQ(Focused(), "b");
}

// The first move gives the window the focus. The second wraps round to the same window, and must
// not log an exit and an enter for it.
TEST_F(WindowFocusTest, MoveWithASingleCandidateChangesNothing) {
	Button("only", 0, 0, 10, 10);
	NavigateFocus(desktop, 1, true);
	HoverWindow::log.clear();
	NavigateFocus(desktop, 1, true);
	EXPECT_EQ(Focused(), "only");
	EXPECT_EQ(HoverWindow::log, "");
}

// Rectangles a script filled with NaN still order (as 0) rather than break the sort.
TEST_F(WindowFocusTest, NonFiniteRectanglesStillOrder) {
	// Read as zeros, a lies at x 0, left of b's span of 5 to 15, so it forms the first column. NaN
	// itself would break the strict ordering a sort relies on, since it compares false with
	// everything.
	const float nan = std::nanf("");
	Button("b", 5, 20, 10, 10);
	Button("a", nan, nan, nan, nan);
	EXPECT_EQ(Order(), "a b");
}

TEST_F(WindowFocusTest, WidgetsKeepTheirKeys) {
	kaChoiceWindow choice(nullptr, &gui);
	kaSliderWindow slider(nullptr, &gui);
	kaListWindow list(nullptr, &gui);
	kaEditWindow edit(nullptr, &gui);
	kaEditWindow wrapped(nullptr, &gui);
	// Wrapping is what adds the four up and down arrows to the keys an edit window keeps; compare
	// the two edit rows.
	wrapped.wrap = true;
	kaChatWindow chat(nullptr, &gui, true);
	kaWindow plain(nullptr, &gui);
	const int keys[] = {K_LEFTARROW, K_KP_LEFTARROW, K_RIGHTARROW, K_KP_RIGHTARROW, K_UPARROW, K_DOWNARROW,
		K_KP_UPARROW, K_KP_DOWNARROW, K_PGUP, K_PGDN, K_BACKSPACE, K_INS, K_DEL, K_HOME, K_END, K_TAB, K_ENTER};
	// One character per key above: 1 kept, 0 passed on.
	const struct {
		const char *what;
		kaWindow *win;
		const char *kept;
	} rows[] = {
		{"null", nullptr, "00000000000000000"},
		{"choice", &choice, "11110000000000000"},
		{"slider", &slider, "11110000000000000"},
		{"list", &list, "00001111110000000"},
		{"edit", &edit, "11110000001111100"},
		{"wrapping edit", &wrapped, "11111111001111100"},
		{"chat, an edit window", &chat, "11110000001111100"},
		{"plain", &plain, "00000000000000000"},
	};
	for (const auto &row : rows) {
		std::string kept;
		for (int key : keys) {
			kept += WindowConsumesDirectionalNavigation(row.win, key) ? '1' : '0';
		}
		EXPECT_EQ(kept, row.kept) << row.what;
	}
}

// The reference's order and every move of 5000 generated layouts.
TEST_F(WindowFocusTest, AgreesWithTheReference) {
	ScopedTempDir dir("gui-focus");
	ASSERT_FALSE(dir.Path().empty());
	const std::string path = dir.Path() + "/layouts.txt";
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/focus_reference.py",
		{"batch", path, "5000", "240"});
	ASSERT_EQ(run.status, 0) << run.out;
	std::ifstream in(path);
	std::string line;
	int layouts = 0;
	std::vector<kaWindow *> wins;
	// Turns a window number from the file into its pointer; -1, or any number out of range, means
	// no window.
	auto id = [&](int i) -> kaWindow * { return i >= 0 && i < static_cast<int>(wins.size()) ? wins[i] : nullptr; };
	// The first character of a line selects the step: L starts a layout, W adds a window, O gives
	// the expected order and M gives one move with its result. O and M lines apply to the windows
	// added since the last L.
	while (std::getline(in, line)) {
		std::istringstream s(line);
		char tag = 0;
		s >> tag;
		if (tag == 'L') {
			SetUp();
			wins.clear();
			layouts++;
		} else if (tag == 'W') {
			int i, parent, kind, bits;
			float x, y, w, h;
			// bits holds three switches: 1 can take focus, 2 hidden, 4 no events. So 3 is a
			// focusable window that is hidden.
			s >> i >> parent >> kind >> x >> y >> w >> h >> bits;
			kaWindow *win;
			if (kind == 0) {
				win = new kaWindow(nullptr, &gui);
			} else {
				kaSliderWindow *slider = new kaSliderWindow(nullptr, &gui);
				// Kind 1 is a vertical slider, and any other kind except 0 a horizontal one.
				slider->vertical = kind == 1;
				win = slider;
			}
			// A parent must come before its children, since wins[parent] is read here; a negative
			// parent is the desktop. Windows are named by i but looked up by position, so the file
			// has to number them 0, 1, 2 and so on.
			Add(parent < 0 ? desktop : wins[parent], win, std::to_string(i).c_str(), x, y, w, h, (bits & 1) != 0);
			win->visible = (bits & 2) == 0;
			win->noEvents = (bits & 4) != 0;
			wins.push_back(win);
		} else if (tag == 'O') {
			std::string expected;
			std::string word;
			while (s >> word) {
				expected += (expected.empty() ? "" : " ") + word;
			}
			ASSERT_EQ(Order(), expected) << "layout " << layouts;
		} else if (tag == 'M') {
			int start, direction, after;
			s >> start >> direction >> after;
			// The start is set directly for each move, so a move does not depend on the one before
			// it.
			desktop->SetFocusedChild(id(start));
			NavigateFocus(desktop, direction, false);
			ASSERT_EQ(desktop->GetFocusedChild(), id(after))
				<< "layout " << layouts << " from " << start << " direction " << direction;
		}
	}
	EXPECT_EQ(layouts, 5000);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
