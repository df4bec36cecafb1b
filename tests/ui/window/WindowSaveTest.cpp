// The GUI save-game stream's writer: record sizes and fields at their edges, the finite guard, child
// references and transitions, and every error it raises on failing files and broken trees.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"

#include "engine/common/Exception.h"
#include "engine/files/File_Memory.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"
#include "ui/window/WindowSave.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A memory file that takes only its first `limit` bytes, as a full disk would.
class ShortFile : public kaFile_Memory {
public:
	// The limit counts bytes of the whole file, not of one write, so a row can name the exact
	// offset at which writing has to stop.
	explicit ShortFile(int limit) : kaFile_Memory("short"), limit(limit) {}
	int Write(const void *buffer, int len) override {
		// With limit 32 and 24 bytes already held, a 16-byte write has room for 8, stores those 8
		// and returns 8, which is how a short write shows in the error texts. Once the file is
		// full the result is 0 and the base class is not called.
		const int room = limit - Length();
		const int n = len < room ? len : (room > 0 ? room : 0);
		return n > 0 ? kaFile_Memory::Write(buffer, n) : 0;
	}
	int limit;
};

// Reads the little-endian fields of a written stream back.
struct Stream {
	// Points into the file that was saved and owns nothing. The fixture reuses one file, so fields
	// have to be read before the next Save; after that only length may still be used.
	const char *data;
	int length;
	// Fields are packed without padding and start at odd offsets such as 107 or 151, so they are
	// copied out with memcpy instead of being read through a cast pointer.
	int I32(int at) const {
		int v;
		std::memcpy(&v, data + at, 4);
		return v;
	}
	float F32(int at) const {
		float v;
		std::memcpy(&v, data + at, 4);
		return v;
	}
	signed char I8(int at) const { return static_cast<signed char>(data[at]); }
	// A string is a 4-byte length followed by that many bytes with no terminator: "panel" takes 4
	// + 5 = 9 bytes, and the next field starts at once.
	std::string Str(int at) const { return std::string(data + at + 4, static_cast<size_t>(I32(at))); }
};

// Offsets in a record of a window whose command text and name are empty.
const int AT_TEXT_STYLE = 107;
// First of four consecutive floats, so the second colour component sits at 155. As with the other
// offsets here, each byte of command text or name written ahead of it moves it along by one.
const int AT_BACKCOLOR_X = 151;
const int AT_FOCUSED = 275;
// The slot holds the transition count only while the window has no scripts or events. A timeline
// event is written ahead of the count, and its pending flag then takes offset 287.
const int AT_TRANSITION_COUNT = 287;
// Ends with the transition count at 287 and the register count at 291, four bytes each, which
// gives 295.
const int BARE_WINDOW = 295;
const int BARE_SIMPLE_WINDOW = 217;

class WindowSaveTest : public LibTest {
public:
	// Tests also call this by hand to get a fresh desktop halfway through, so that children, focus
	// and transitions set earlier do not carry over. The source file name is set because the error
	// texts quote it.
	void SetUp() override {
		gui.SetSourceFile("guis/save.gui");
		desktop = new kaWindow(nullptr, &gui);
		desktop->SetFlag(WINFLAG_DESKTOP);
		gui.SetDesktop(desktop);
	}
	kaWindow *Child(kaWindow *parent, const char *n) {
		kaWindow *w = new kaWindow(nullptr, &gui);
		w->SetName(n);
		// Inserting before nullptr appends. Insertion also hands out the childID, so a test that
		// wants a particular id has to assign it after this call.
		parent->InsertChild(w, nullptr);
		return w;
	}
	Stream Save(kaWindow *w) {
		// Clearing first makes offsets count from 0 on each save, and lets a test tell from the
		// file's length whether a refused save had already written something.
		file.Clear();
		w->WriteToSaveGame(&file);
		return Stream{file.GetDataPtr(), file.Length()};
	}
	// The error text of a save that must fail, or "" when it succeeded.
	std::string SaveError(const std::function<void()> &save) {
		try {
			save();
		} catch (const kaException &) {
			// The text comes from the error list and not from the exception. "?" stands for an
			// exception without a recorded error and matches none of the expected texts. Older
			// errors stay in the list, so a caller that must rule out a stale text clears it
			// first.
			return Common().errors.empty() ? "?" : Common().errors.back();
		}
		return "";
	}

	kaUserInterfaceLocal gui;
	kaWindow *desktop = nullptr;
	kaFile_Memory file{"save"};
};

TEST_F(WindowSaveTest, BareRecordsHaveTheirExactSizes) {
	kaWindow bare(nullptr, &gui);
	const Stream s = Save(&bare);
	ASSERT_EQ(s.length, BARE_WINDOW);
	EXPECT_EQ(s.I32(AT_TRANSITION_COUNT), 0);
	EXPECT_EQ(s.I32(BARE_WINDOW - 4), 0) << "register count";
	EXPECT_EQ(s.I32(AT_FOCUSED), -1);

	kaWindow source(nullptr, &gui);
	// Built from a full window, which is where a simple window takes its state, so a bare source
	// gives a bare record.
	kaSimpleWindow simple(&source);
	file.Clear();
	simple.WriteToSaveGame(&file);
	EXPECT_EQ(file.Length(), BARE_SIMPLE_WINDOW);
}

TEST_F(WindowSaveTest, ChildReferencesUseIdsAndPreOrderOrdinals) {
	// Children with ids 5, 2 and 9, each holding one grandchild: the walk visits 2, its child, 5, ...
	kaWindow *c5 = Child(desktop, "c5");
	kaWindow *c2 = Child(desktop, "c2");
	kaWindow *c9 = Child(desktop, "c9");
	// Replaces the ids 0, 1 and 2 given on insertion, so that insertion order (5, 2, 9) and id
	// order (2, 5, 9) differ and the test can tell which one is used.
	c5->childID = 5;
	c2->childID = 2;
	c9->childID = 9;
	Child(c5, "g5");
	Child(c2, "g2");
	kaWindow *g9 = Child(c9, "g9");

	// A direct child is saved as its own childID, a value of 0 or more.
	desktop->SetFocusedChild(c5);
	EXPECT_EQ(Save(desktop).I32(AT_FOCUSED), 5);
	// A desktop a script focused by its own name saves no focus rather than failing every save.
	desktop->SetFocusedChild(desktop);
	EXPECT_EQ(Save(desktop).I32(AT_FOCUSED), -1);
	// A deeper window is saved by its place in the walk: c2 0, g2 1, c5 2, g5 3, c9 4, g9 5. Since
	// -1 already means no focus, ordinal n is stored as -(n + 2), so 5 becomes -7.
	desktop->SetFocusedChild(g9);
	EXPECT_EQ(Save(desktop).I32(AT_FOCUSED), -(5 + 2)) << "g9 is the sixth window of the walk";
	kaList<kaWindow *> order;
	// The list holds direct children only, sorted by childID, which is what makes the ordinals
	// independent of the order of insertion.
	ASSERT_TRUE(desktop->BuildSaveGameChildOrder(order, "test"));
	ASSERT_EQ(order.Num(), 3);
	EXPECT_EQ(std::string(order[0]->GetName()) + order[1]->GetName() + order[2]->GetName(), "c2c5c9");

	// The same grandchild focused inside a window that is not a desktop is no direct child.
	desktop->SetFocusedChild(nullptr);
	c9->SetFocusedChild(g9);
	c9->childID = 9;
	Child(g9, "deep");
	// "deep" is a grandchild of c9, and c9 lacks the desktop flag, so the ordinal form is not open
	// to it. The error surfaces while saving the desktop because its children are saved along with
	// it.
	c9->SetFocusedChild(g9->GetChild(0));
	EXPECT_EQ(SaveError([&] { Save(desktop); }),
		"kaWindow::WriteToSaveGame: focused child id for window 'c9' in gui 'guis/save.gui' is not a valid direct "
		"child");
}

TEST_F(WindowSaveTest, TransitionsNameTheirTargetField) {
	// The message about a dropped transition, checked further down, is a developer line, so
	// developer output is switched on first.
	Common().developer = true;
	kaWindow *panel = Child(desktop, "panel");
	kaTransitionData t;
	// In memory the target is a bare pointer to a variable. The stream holds a field number and
	// the owning window's name in its place, so the writer has to find which window of the tree
	// the variable belongs to.
	t.target = &panel->matColorW;
	t.interp.Init(100.0f, 10.0f, 20.0f, 300.0f, kaVec4(1, 2, 3, 4), kaVec4(5, 6, 7, 8));
	desktop->transitions.Append(t);
	const Stream s = Save(desktop);
	// From here: count at +0, field number at +4, name length at +8, the five letters at +12, and
	// twelve floats from +17. 17 + 48 = 65 is where the register count starts.
	int at = AT_TRANSITION_COUNT;
	EXPECT_EQ(s.I32(at), 1);
	EXPECT_EQ(s.I32(at + 4), 10) << "matColor_w";
	EXPECT_EQ(s.Str(at + 8), "panel");
	const float expected[12] = {100, 10, 20, 300, 1, 2, 3, 4, 5, 6, 7, 8};
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(s.F32(at + 17 + 4 * i), expected[i]) << i;
	}
	EXPECT_EQ(s.I32(at + 65), 0) << "register count follows";
	// A value gone non-finite is written as 0, silently, and the fields after it stay in place.
	desktop->transitions[0].interp.startValue.y = std::nanf("");
	const Stream n = Save(desktop);
	// Floats 0 to 3 are the timing values and 4 to 7 the start value, so index 5 is its y and
	// index 6 its z, still 3.
	EXPECT_EQ(n.F32(at + 17 + 4 * 5), 0.0f);
	EXPECT_EQ(n.F32(at + 17 + 4 * 6), 3.0f);
	EXPECT_EQ(n.length, s.length);

	// A variable of no window of the tree is dropped: -1 alone, with a developer line.
	kaWinFloat stray;
	desktop->transitions[0].target = &stray;
	const Stream d = Save(desktop);
	// The -1 takes the place of the field number, and neither name nor floats follow, so the next
	// four bytes already belong to the register list.
	EXPECT_EQ(d.I32(at + 4), -1);
	EXPECT_EQ(d.I32(at + 8), 0) << "register count right after";
	EXPECT_NE(Common().Output().find("dropping transition on non-member var for window '' in gui 'guis/save.gui'"),
		std::string::npos);

	// Named like an earlier window, the target cannot be found again by its name.
	Child(desktop, "other")->SetName("panel");
	// Both children are now called "panel" and this is the second. A lookup by name stops at the
	// first one, whose rotate is a different variable, so saving the name would bind the
	// transition to the wrong window.
	kaWindow *twin = desktop->GetChild(1);
	desktop->transitions[0].target = &twin->rotate;
	EXPECT_EQ(SaveError([&] { Save(desktop); }),
		"kaWindow::WriteSaveGameTransition: transition target 'panel' for window '' in gui 'guis/save.gui' is missing "
		"or ambiguous");
}

TEST_F(WindowSaveTest, LayoutStateAndTheFiniteGuard) {
	kaWindow w(nullptr, &gui);
	w.SetName("");
	// The style is stored in one signed byte and the fraction is cut off towards zero: -3.7
	// becomes -3, not -4.
	w.textStyle = -3.7f;
	EXPECT_EQ(Save(&w).I8(AT_TEXT_STYLE), -3);
	// Finite, but above 127, the most a signed byte can hold, so the save is refused instead of
	// wrapping the value.
	w.textStyle = 200.0f;
	EXPECT_EQ(SaveError([&] { Save(&w); }),
		"kaWindow::WriteToSaveGame: refusing non-finite or out-of-range layout state for window '' in gui "
		"'guis/save.gui'");
	EXPECT_EQ(file.Length(), 0) << "refused before any byte";
	// Back in range, otherwise the layout check would refuse the next save before it came to the
	// colour.
	w.textStyle = 0.0f;

	// Colours are treated more mildly than layout: the bad component is zeroed with a warning, the
	// save goes on, and the good components keep their values.
	w.backColor = kaVec4(std::nanf(""), 0.5f, 0.25f, 1.0f);
	const Stream s = Save(&w);
	EXPECT_EQ(s.F32(AT_BACKCOLOR_X), 0.0f);
	EXPECT_EQ(s.F32(AT_BACKCOLOR_X + 4), 0.5f);
	EXPECT_EQ(w.backColor.x(), 0.0f) << "the live colour keeps the zero";
	// Counts exact matches only, so unrelated warnings do not matter, but a second warning for the
	// same colour would fail the test.
	int warned = 0;
	for (const std::string &line : Common().warnings) {
		warned += line == "kaWindow::WriteToSaveGame: window '' backColor holds a non-finite value; saving zero for "
						  "the affected components";
	}
	EXPECT_EQ(warned, 1);
}

TEST_F(WindowSaveTest, StringsUpToTheLimit) {
	kaWindow w(nullptr, &gui);
	// 65536 bytes is the longest string accepted. The record grows by just the text, 295 + 65536 =
	// 65831, because the 4-byte length is already part of the bare size.
	w.commandText = std::string(65536, 'c').c_str();
	EXPECT_EQ(Save(&w).length, BARE_WINDOW + 65536);
	w.commandText = std::string(65537, 'c').c_str();
	EXPECT_EQ(SaveError([&] { Save(&w); }),
		"kaWindow::WriteSaveGameString: string for window '' in gui 'guis/save.gui' is too long (65537 bytes)");
}

// One forced failure per message: a file that fills up at a given byte, or a tree broken in one place.
TEST_F(WindowSaveTest, EveryFailureIsACommonErrorWithItsText) {
	struct row_t {
		const char *message;
		// Takes the fixture as an argument, so the lambdas can use its interface and desktop as
		// they are when the row runs, after the SetUp made for that row.
		std::function<void(WindowSaveTest &)> run;
	};
	// Saves a nameless window into a file of limit bytes, so the offsets of a bare record hold. A
	// limit of 5 with the text "abc" leaves room for the 4-byte length and one letter, hence
	// "wrote 1 of 3" at offset 4.
	auto shortSave = [](int limit, std::function<void(kaWindow &)> prepare = nullptr) {
		return [limit, prepare](WindowSaveTest &t) {
			kaWindow w(nullptr, &t.gui);
			if (prepare) {
				prepare(w);
			}
			ShortFile f(limit);
			w.WriteToSaveGame(&f);
		};
	};
	// Saves into a file without a limit, so the error can only come from the state that breakIt
	// sets up. The window is named "w" for the message; that shifts the offsets, which none of
	// these rows' messages quote.
	auto brokenSave = [](std::function<void(WindowSaveTest &, kaWindow &)> breakIt) {
		return [breakIt](WindowSaveTest &t) {
			kaWindow w(nullptr, &t.gui);
			w.SetName("w");
			breakIt(t, w);
			kaFile_Memory f("save");
			w.WriteToSaveGame(&f);
		};
	};
	// Belongs to no tree, so it cannot be resolved as a child or descendant of the windows that
	// point to it. The rows only borrow it, and the test deletes it at the end.
	kaWindow *stray = new kaWindow(nullptr, &gui);
	stray->SetName("stray");
	const row_t rows[] = {
		{"kaWindow::WriteToSaveGame: invalid save context for window 'w'",
			[](WindowSaveTest &t) {
				kaWindow w(nullptr, &t.gui);
				w.SetName("w");
				w.WriteToSaveGame(nullptr);
			}},
		{"kaWindow::WriteToSaveGame: invalid save context for window 'orphan'",
			[](WindowSaveTest &) {
				kaWindow w(nullptr, nullptr);
				w.SetName("orphan");
				kaFile_Memory f("save");
				w.WriteToSaveGame(&f);
			}},
		{"kaWindow::WriteToSaveGame: refusing non-finite or out-of-range layout state for window 'w' in gui "
		 "'guis/save.gui'",
			brokenSave([](WindowSaveTest &, kaWindow &w) { w.drawRect.w = INFINITY; })},
		{"kaWindow::WriteSaveGameString: failed to write length at offset 0 (wrote 2 of 4)", shortSave(2)},
		{"kaWindow::WriteSaveGameString: failed to write string at offset 4 (wrote 1 of 3)",
			shortSave(5, [](kaWindow &w) { w.commandText = "abc"; })},
		{"kaWindow::WriteToSaveGame: failed to write actualX at offset 4 (0 of 4 bytes)", shortSave(4)},
		{"kaWindow::WriteToSaveGame: failed to write draw rect at offset 24 (8 of 16 bytes)", shortSave(32)},
		{"kaWindow::WriteToSaveGame: failed to write text style at offset 107 (0 of 1 bytes)", shortSave(107)},
		{"kaWindow::WriteToSaveGame: NULL defined variable 0 for window 'w' in gui 'guis/save.gui'",
			brokenSave([](WindowSaveTest &, kaWindow &w) { w.definedVars.Append(nullptr); })},
		{"kaWindow::WriteToSaveGame: failed to write focused child id at offset 275 (wrote 0 of 4)",
			shortSave(AT_FOCUSED)},
		{"kaWindow::WriteToSaveGame: focused child id for window 'w' in gui 'guis/save.gui' is not a descendant",
			[stray](WindowSaveTest &t) {
				kaWindow w(nullptr, &t.gui);
				w.SetName("w");
				// The flag chooses the check: a desktop looks for the focused window among all its
				// descendants, while another window accepts direct children only and would fail
				// with a different text.
				w.SetFlag(WINFLAG_DESKTOP);
				w.SetFocusedChild(stray);
				kaFile_Memory f("save");
				w.WriteToSaveGame(&f);
			}},
		{"kaWindow::WriteToSaveGame: hovered child id for window 'w' in gui 'guis/save.gui' is not a valid direct "
		 "child",
			brokenSave([stray](WindowSaveTest &, kaWindow &w) { w.SetHoveredChild(stray); })},
		{"kaGuiScriptList::WriteToSaveGame: NULL script at index 0 for window 'w' in gui 'guis/save.gui'",
			brokenSave([](WindowSaveTest &, kaWindow &w) {
				kaGuiScriptList *list = new kaGuiScriptList();
				list->Append(nullptr);
				w.SetScript(kaWindow::ON_ACTION, list);
			})},
		{"kaGuiScript::WriteToSaveGame: invalid condition register 4096 for window 'w' in gui 'guis/save.gui'",
			brokenSave([](WindowSaveTest &, kaWindow &w) {
				kaGuiScriptList *list = new kaGuiScriptList();
				kaGuiScript *gs = new kaGuiScript();
				// One above 4095, the maximum that the message for expression indexes names.
				gs->conditionReg = 4096;
				list->Append(gs);
				w.SetScript(kaWindow::ON_ACTION, list);
			})},
		{"kaGuiScript::WriteToSaveGame: owned parameter 1 has no variable for window 'w' in gui 'guis/save.gui'",
			brokenSave([](WindowSaveTest &, kaWindow &w) {
				kaGuiScriptList *list = new kaGuiScriptList();
				kaGuiScript *gs = new kaGuiScript();
				kaGSWinVar parm;
				gs->parms.Append(parm);
				// Set after the first copy went into the list, so parameter 0 is not owned and may
				// lack a variable. Parameter 1 is owned without having one, and that is the case
				// refused.
				parm.own = true;
				gs->parms.Append(parm);
				list->Append(gs);
				w.SetScript(kaWindow::ON_INIT, list);
			})},
		{"kaWindow::WriteToSaveGame: incomplete timeline event 0 for window 'w' in gui 'guis/save.gui'",
			brokenSave([](WindowSaveTest &, kaWindow &w) { w.timeLineEvents.Append(new timeLineEvent_t()); })},
		{"kaWindow::WriteToSaveGame: failed to write timeline pending flag at offset 287 (wrote 0 of 1)",
			shortSave(AT_TRANSITION_COUNT, [](kaWindow &w) {
				timeLineEvent_t *ev = new timeLineEvent_t();
				// An event without a script list counts as incomplete and is refused earlier, so
				// an empty list is needed to get as far as the write of the pending flag.
				ev->event = new kaGuiScriptList();
				w.timeLineEvents.Append(ev);
			})},
		{"kaWindow::WriteToSaveGame: incomplete named event 0 for window 'w' in gui 'guis/save.gui'",
			brokenSave([](WindowSaveTest &, kaWindow &w) {
				// The script list is present here; it is the empty name that makes the event
				// incomplete.
				moNamedEvent *ev = new moNamedEvent("");
				ev->event = new kaGuiScriptList();
				w.namedEvents.Append(ev);
			})},
		{"kaWindow::WriteSaveGameTransition: invalid transition context for window 'w'",
			brokenSave([](WindowSaveTest &, kaWindow &w) { w.transitions.Append(kaTransitionData()); })},
		{"kaWindow::WriteSaveGameTransition: failed to write interpolate state at offset 320 (wrote 2 of 4)",
			[](WindowSaveTest &t) {
				kaWindow *panel = t.Child(t.desktop, "panel");
				kaTransitionData tr;
				tr.target = &panel->rect;
				t.desktop->transitions.Append(tr);
				// After 287 bytes come the count (4), the field number (4) and the name "panel"
				// (9), so the floats start at 304. 18 more bytes hold four floats and half of the
				// fifth, which starts at 320: 2 of 4 written.
				ShortFile f(AT_TRANSITION_COUNT + 4 + 4 + 9 + 18);
				t.desktop->WriteToSaveGame(&f);
			}},
		{"kaRegister savegame: failed to write register list count at offset 291 (0 of 4 bytes)", shortSave(291)},
		{"kaRegister::WriteToSaveGame: register 'r' has no variable",
			brokenSave([](WindowSaveTest &, kaWindow &w) {
				w.regList.AddReg("r", kaRegister::FLOAT, kaVec4(1, 0, 0, 0), &w, nullptr);
			})},
		{"kaRegister::WriteToSaveGame: invalid live register count 3 for 'r' type 1 (expected 1)",
			brokenSave([](WindowSaveTest &, kaWindow &w) {
				w.regList.AddReg("r", kaRegister::FLOAT, kaVec4(1, 0, 0, 0), &w, &w.rotate);
				// A FLOAT register drives one value, so its count has to be 1. AddReg sets up a
				// valid register, and the row then spoils a single field of it.
				w.regList[0]->regCount = 3;
			})},
		{"kaRegister::WriteToSaveGame: invalid live register type 9 for 'r'",
			brokenSave([](WindowSaveTest &, kaWindow &w) {
				w.regList.AddReg("r", kaRegister::FLOAT, kaVec4(1, 0, 0, 0), &w, &w.rotate);
				w.regList[0]->type = 9;
			})},
		{"kaRegister::WriteToSaveGame: string register 'r' cannot be enabled",
			brokenSave([](WindowSaveTest &, kaWindow &w) {
				w.regList.AddReg("r", kaRegister::STRING, kaVec4(), &w, &w.text);
				w.regList[0]->enabled = true;
			})},
		{"kaRegister::WriteToSaveGame: register 'r' has out-of-range expression index 5000 at slot 0 (max 4095)",
			brokenSave([](WindowSaveTest &, kaWindow &w) {
				w.regList.AddReg("r", kaRegister::FLOAT, kaVec4(1, 0, 0, 0), &w, &w.rotate);
				w.regList[0]->regs[0] = 5000;
			})},
		{"kaWindow::WriteToSaveGame: draw window 0 for 'w' in gui 'guis/save.gui' has invalid simple/full ownership",
			brokenSave([](WindowSaveTest &, kaWindow &w) { w.drawWindows.Append(drawWin_t()); })},
		{"kaWindow::WriteToSaveGame: window 'w' in gui 'guis/save.gui' has a NULL child at index 0",
			[](WindowSaveTest &t) {
				kaWindow *w = t.Child(t.desktop, "w");
				w->children.Append(nullptr);
				// The desktop is no child of w, yet the error raised is the one about the NULL
				// entry: the child list is checked before the hovered window is looked up in it.
				w->SetHoveredChild(t.desktop);
				kaFile_Memory f("save");
				try {
					w->WriteToSaveGame(&f);
				} catch (...) {
					// Takes the NULL entry out again, so that w's later clean-up does not come
					// across it. The exception is passed on for SaveError to catch.
					w->children.SetNum(0);
					throw;
				}
			}},
		{"kaWindow::WriteToSaveGame: child 'c' of window 'w' in gui 'guis/save.gui' has an inconsistent parent",
			[](WindowSaveTest &t) {
				kaWindow w(nullptr, &t.gui);
				w.SetName("w");
				kaWindow *c = t.Child(t.desktop, "c");
				// Put straight into the list, without InsertChild, so c still names the desktop as
				// its parent.
				w.children.Append(c);
				w.SetHoveredChild(c);
				kaFile_Memory f("save");
				try {
					w.WriteToSaveGame(&f);
				} catch (...) {
					// c belongs to the desktop's tree, so w has to let go of it before its own
					// destructor runs.
					w.children.SetNum(0);
					throw;
				}
			}},
		{"kaWindow::WriteToSaveGame: child 'c' of window 'w' in gui 'guis/save.gui' has invalid id -4",
			brokenSave([](WindowSaveTest &t, kaWindow &w) {
				// Negative numbers in the stream mean no window (-1) or an ordinal (-2 and below),
				// so a negative child id could not be told apart from them.
				t.Child(&w, "c")->childID = -4;
				w.SetHoveredChild(w.GetChild(0));
			})},
		{"kaWindow::WriteToSaveGame: children 'a' and 'b' of window 'w' in gui 'guis/save.gui' have duplicate id 0",
			brokenSave([](WindowSaveTest &t, kaWindow &w) {
				t.Child(&w, "a");
				// Insertion gave a the id 0 and b the id 1. Setting b back to 0 leaves two
				// children that a saved id cannot tell apart.
				t.Child(&w, "b")->childID = 0;
				w.SetHoveredChild(w.GetChild(0));
			})},
		{"kaSimpleWindow::WriteToSaveGame: invalid output file for window 's'",
			[](WindowSaveTest &) {
				kaWindow from(nullptr, nullptr);
				kaSimpleWindow s(&from);
				s.name = "s";
				s.WriteToSaveGame(nullptr);
			}},
		{"kaSimpleWindow::WriteToSaveGame: refusing non-finite layout state for window 's'",
			[](WindowSaveTest &) {
				kaWindow from(nullptr, nullptr);
				kaSimpleWindow s(&from);
				s.name = "s";
				s.origin.y = std::nanf("");
				kaFile_Memory f("save");
				s.WriteToSaveGame(&f);
			}},
		{"kaSimpleWindow::WriteToSaveGame: failed to write text shadow at offset 93 (1 of 4 bytes)",
			[](WindowSaveTest &) {
				kaWindow from(nullptr, nullptr);
				kaSimpleWindow s(&from);
				ShortFile f(94);
				s.WriteToSaveGame(&f);
			}},
		{"kaSimpleWindow::WriteToSaveGame: failed to write background length at offset 213 (wrote 0 of 4)",
			[](WindowSaveTest &) {
				kaWindow from(nullptr, nullptr);
				kaSimpleWindow s(&from);
				// The background length is the last field of the bare 217-byte record, and 217 - 4
				// = 213, so everything before it fits and none of its own bytes do.
				ShortFile f(213);
				s.WriteToSaveGame(&f);
			}},
	};
	for (const row_t &row : rows) {
		// Rows add children and transitions to the desktop, so each starts with a new one.
		// Clearing the errors as well keeps the text of the previous row from passing for this
		// one.
		SetUp();
		Common().errors.clear();
		EXPECT_EQ(SaveError([&] { row.run(*this); }), row.message);
	}
	delete stray;
}

// Trees no parse makes end in their errors: too deep to walk for an ordinal, and a nesting the
// parser accepts still saves.
TEST_F(WindowSaveTest, DeepTreesEndInTheNestingError) {
	kaWindow *w = desktop;
	for (int i = 0; i < 1026; i++) {
		// Each new window becomes the only child of the one before, so the loop builds a single
		// chain and w ends at its bottom.
		w = Child(w, "");
	}
	desktop->SetFocusedChild(w);
	EXPECT_EQ(SaveError([&] { Save(desktop); }),
		"kaWindow::WriteToSaveGame: gui 'guis/save.gui' exceeds the maximum window nesting depth");

	// Past 1048575 descendants the walk stops: a million windows (3.5 KB each) are more than a test
	// should allocate, so the walk is started where a wide tree's would have come to.
	SetUp();
	kaWindow *a = Child(desktop, "a");
	kaWindow *b = Child(desktop, "b");
	// Both walks share this counter by reference. Window a takes 1048575, the last ordinal
	// allowed, so b, which comes after it, would need a larger one and ends in the error.
	int counter = 1048575;
	int ordinal = -1;
	ASSERT_TRUE(desktop->FindSaveGameDescendantOrdinal(a, counter, ordinal, 0));
	EXPECT_EQ(ordinal, 1048575);
	EXPECT_EQ(SaveError([&] { desktop->FindSaveGameDescendantOrdinal(b, counter, ordinal, 0); }),
		"kaWindow::WriteToSaveGame: gui 'guis/save.gui' exceeds the maximum descendant count");

	// The deepest window a parse allows is found well inside the limit.
	SetUp();
	w = desktop;
	for (int i = 0; i < MAX_WINDOW_NESTING; i++) {
		w = Child(w, "");
	}
	desktop->SetFocusedChild(w);
	// In a chain the window n levels down has ordinal n - 1; the third one, for instance, has 2
	// and is stored as -4. The bottom window therefore has MAX_WINDOW_NESTING - 1, plus the usual
	// 2.
	EXPECT_EQ(Save(desktop).I32(AT_FOCUSED), -(MAX_WINDOW_NESTING - 1 + 2));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
