// A loaded GUI's save stream: the interface's header before the desktop's records, and the snapshot
// of the parsed tree it keeps for level loads.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/decls/DeclTable.h"
#include "engine/files/File_Memory.h"
#include "engine/session/saves/SessionLoadGame.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "support/OracleBatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Binary mode keeps the bytes as they are on disk. A file that does not open gives an empty string
// rather than an error, so a wrong path shows up later as a failed load or parse.
std::string ReadSource(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// Nine significant digits tell two distinct floats apart, so comparing the printed text is as
// strict as comparing the values. {0, 0.5, 1} gives "0,0.5,1", with no trailing comma.
std::string Floats(const float *v, int n) {
	std::string out;
	char buf[32];
	for (int i = 0; i < n; i++) {
		std::snprintf(buf, sizeof(buf), "%s%.9g", i != 0 ? "," : "", static_cast<double>(v[i]));
		out += buf;
	}
	return out;
}

// The pre-order ordinal of target below root, children by id; -1 when it is not there.
int Ordinal(kaWindow *root, const kaWindow *target, int &counter) {
	// The sort works on a copy, so the window's own child list keeps its order. It is stable:
	// children with equal ids stay in list order.
	std::vector<kaWindow *> order(root->children.begin(), root->children.end());
	std::stable_sort(order.begin(), order.end(), [](kaWindow *a, kaWindow *b) { return a->childID < b->childID; });
	for (kaWindow *c : order) {
		// The number is taken before going down, and counter is shared by reference, so a later
		// sibling continues after the whole subtree. With children A (holding A1) and B, A is 0,
		// A1 is 1 and B is 2.
		const int mine = counter++;
		if (c == target) {
			return mine;
		}
		const int below = Ordinal(c, target, counter);
		if (below >= 0) {
			return below;
		}
	}
	return -1;
}

// Puts three cases into one integer: -1 for no window, the child's own id for a direct child, and
// -(ordinal + 2) for a deeper one. A grandchild with ordinal 1 prints as -3. A target that is not
// below w makes Ordinal return -1, which comes out as -1 too, the same as null.
int Reference(kaWindow *w, kaWindow *child) {
	if (child == nullptr) {
		return -1;
	}
	if (child->GetParent() == w) {
		return child->childID;
	}
	int counter = 0;
	return -(Ordinal(w, child, counter) + 2);
}

// What the independent reader prints for each window, from the engine's live values.
void LiveLines(kaWindow *w, std::vector<std::string> &out) {
	char head[256];
	// Ends at "draw=" on purpose: the rectangle's floats are appended when the line is put
	// together below.
	std::snprintf(head, sizeof(head), "W name=%s id=%d flags=%08x last=%d draw=", w->GetName(), w->childID, w->flags,
		w->lastTimeRun);
	// Floats wants four floats in a row, so the rectangle is copied out member by member; the
	// vectors are passed by the address of their x.
	const float draw[4] = {w->drawRect.x, w->drawRect.y, w->drawRect.w, w->drawRect.h};
	const kaVec4 rect = w->rect.ToVec4();
	const kaVec4 back = w->backColor.ToVec4();
	std::string pending;
	// One digit for each time line event, in list order: three events with just the second pending
	// give "010".
	for (int i = 0; i < w->timeLineEvents.Num(); i++) {
		pending += w->timeLineEvents[i]->pending ? '1' : '0';
	}
	out.push_back(std::string(head) + Floats(draw, 4) + " time=" + std::to_string(w->timeLine) +
		" visible=" + (w->visible ? "1" : "0") + " rect=" + Floats(&rect.x, 4) + " back=" + Floats(&back.x, 4) +
		" text=" + w->text.c_str() + " focus=" + std::to_string(Reference(w, w->focusedChild)) +
		" capture=" + std::to_string(Reference(w, w->captureChild)) +
		" hover=" + std::to_string(Reference(w, w->hoveredChild)) +
		" transitions=" + std::to_string(w->transitions.Num()) + " registers=" + std::to_string(w->regList.Num()) +
		" pending=" + pending);
	// The walk follows the draw list, not the child list. A full window that SimplifyLeaves
	// replaced is still a child but is no longer drawn, so it prints no W line; its simple window
	// prints an S line in that place.
	for (int i = 0; i < w->drawWindows.Num(); i++) {
		if (const kaSimpleWindow *simple = w->drawWindows[i].simp) {
			const float sdraw[4] = {simple->drawRect.x, simple->drawRect.y, simple->drawRect.w, simple->drawRect.h};
			const kaVec4 srect = simple->rect.ToVec4();
			const kaVec4 sback = simple->backColor.ToVec4();
			char flags[16];
			std::snprintf(flags, sizeof(flags), "%08x", simple->flags);
			// A simple window keeps the background's name and the material pointer apart, so both
			// are printed. Without a material the last field is empty.
			out.push_back(std::string("S flags=") + flags + " draw=" + Floats(sdraw, 4) +
				" visible=" + (simple->visible ? "1" : "0") + " rect=" + Floats(&srect.x, 4) +
				" back=" + Floats(&sback.x, 4) + " style=" + std::to_string(simple->textStyle) +
				" text=" + simple->text.c_str() + " bgname=" + simple->backGroundName.c_str() +
				" material=" + (simple->background != nullptr ? simple->background->GetName() : ""));
		} else {
			LiveLines(w->drawWindows[i].win, out);
		}
	}
}

// Puts simple windows built from the leaf windows that pick chooses by pre-order number (the
// desktop is 0, draw lists in order) into their parents' draw lists; the full windows stay children.
void SimplifyLeaves(kaWindow *w, const std::function<bool(int)> &pick, std::vector<int> &picked, int &counter) {
	for (int i = 0; i < w->drawWindows.Num(); i++) {
		drawWin_t &entry = w->drawWindows[i];
		// An entry that is already simple is passed over without using up a number.
		if (entry.win == nullptr) {
			continue;
		}
		// Incremented before use, so the first window in the desktop's draw list is 1. The number
		// is used up whether or not the window is replaced, which keeps the numbering the same for
		// two parses of one text, whatever is picked.
		const int number = ++counter;
		// The child test comes first, so pick is called for leaves alone. A pick that draws random
		// numbers therefore draws one for each leaf and none for a window with children.
		if (entry.win->children.Num() == 0 && pick(number)) {
			// The simple window is built from the full one, so this must come before win is
			// cleared. An entry ends up with exactly one of the two pointers set, which the walks
			// over draw lists rely on.
			entry.simp = new kaSimpleWindow(entry.win);
			entry.win = nullptr;
			picked.push_back(number);
		} else {
			SimplifyLeaves(entry.win, pick, picked, counter);
		}
	}
}

// Starts the numbering and returns the picked numbers in ascending order. For a desktop with A
// (holding A1) and B, pick is offered 2 for A1 and 3 for B; A is 1 but is not a leaf.
std::vector<int> SimplifyLeaves(kaWindow *desktop, const std::function<bool(int)> &pick) {
	std::vector<int> picked;
	int counter = 0;
	SimplifyLeaves(desktop, pick, picked, counter);
	return picked;
}

// Gathers in the same order as the draw walk, so a caller drawing random numbers per simple window
// gives each one the same values on every run.
void SimpleWindows(kaWindow *w, std::vector<kaSimpleWindow *> &out) {
	for (int i = 0; i < w->drawWindows.Num(); i++) {
		if (w->drawWindows[i].simp != nullptr) {
			out.push_back(w->drawWindows[i].simp);
		} else {
			SimpleWindows(w->drawWindows[i].win, out);
		}
	}
}

// Goes by children, root first, and so also reaches windows that are missing from the draw lists.
void Windows(kaWindow *w, std::vector<kaWindow *> &out) {
	out.push_back(w);
	for (int i = 0; i < w->children.Num(); i++) {
		Windows(w->children[i], out);
	}
}

// Every line ends in a newline, the last one included; the reader's output is compared with this
// text as a whole.
std::string Joined(const std::vector<std::string> &lines) {
	std::string out;
	for (const std::string &l : lines) {
		out += l + "\n";
	}
	return out;
}

// The length is passed along because a save stream holds zero bytes, and binary mode stops newline
// translation from altering it.
void WriteBytes(const std::string &path, const char *data, int length) {
	std::ofstream out(path, std::ios::binary);
	out.write(data, length);
}

class GuiSaveGameTest : public ManagerFixture {
protected:
	static std::unique_ptr<kaUserInterfaceLocal> ParseGenerated(const std::string &text) {
		auto gui = std::make_unique<kaUserInterfaceLocal>(false);
		gui->SetSourceFile("guis/generated.gui");
		gui->SetDesktop(new kaWindow(gui.get()));
		kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/generated.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		kaToken token;
		// ReadToken takes the first word of a top-level definition and Parse reads on from there.
		// A further definition in the text goes into the same desktop window; an empty text leaves
		// the desktop unparsed.
		while (src.ReadToken(&token)) {
			gui->GetDesktop()->Parse(&src, true);
			gui->GetDesktop()->SetFlag(WINFLAG_DESKTOP);
			gui->GetDesktop()->FixupParms();
		}
		return gui;
	}
	// The stream read back onto a fresh parse of the same file writes the same bytes again.
	static void ExpectRestoresTheSameStream(std::unique_ptr<kaUserInterfaceLocal> fresh, kaFile_Memory &saved,
		const std::string &what) {
		const std::string bytes(saved.GetDataPtr(), static_cast<size_t>(saved.Length()));
		kaFile_Memory in("restore", bytes.data(), static_cast<int>(bytes.size()));
		try {
			// A read that throws is recorded as a failure and the helper returns, so a batch goes
			// on to its next stream instead of ending here.
			fresh->GetDesktop()->ReadFromSaveGame(&in);
		} catch (const kaException &error) {
			ADD_FAILURE() << error.GetError() << "\n" << what;
			return;
		}
		// Checked apart from the bytes: a reader that stopped early could otherwise leave the tail
		// of the stream unnoticed.
		EXPECT_EQ(in.Tell(), in.Length()) << what;
		kaFile_Memory again("again");
		fresh->GetDesktop()->WriteToSaveGame(&again);
		const std::string written(again.GetDataPtr(), static_cast<size_t>(again.Length()));
		size_t differ = 0;
		// Stops at the first byte that differs, or at the end of the shorter stream when one is a
		// prefix of the other. The message then gives an offset instead of two binary dumps.
		while (differ < written.size() && differ < bytes.size() && written[differ] == bytes[differ]) {
			differ++;
		}
		EXPECT_TRUE(written == bytes) << "first difference at byte " << differ << " of " << bytes.size() << "\n" << what;
	}

	// The menu and its table file are copied into the fixture's tree, and the table folder is
	// registered, before FindGui loads the menu. The result may be null, which callers check, and
	// they do not delete it.
	kaUserInterfaceLocal *LoadMenu() {
		Put("guis/demo_menu.gui", ReadSource("demo/basevlq/pak2/guis/demo_menu.gui"));
		Put("tables/demo.tbl", ReadSource("demo/basevlq/pak0/tables/demo.tbl"));
		declManagerLocal.Init();
		declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
		return static_cast<kaUserInterfaceLocal *>(uiManager->FindGui("guis/demo_menu.gui", true));
	}
};

TEST_F(GuiSaveGameTest, HeaderThenTheDesktopAndAParsedSnapshot) {
	kaUserInterfaceLocal *gui = LoadMenu();
	ASSERT_NE(gui, nullptr);
	kaWindow *desktop = gui->GetDesktop();
	ASSERT_NE(desktop, nullptr);

	kaFile_Memory tree("tree");
	// Taken before anything below changes the GUI. It serves twice: as the bytes the parse
	// snapshot must equal, and as the length left over once the header has been walked.
	desktop->WriteToSaveGame(&tree);
	ASSERT_GT(tree.Length(), 0);
	EXPECT_EQ(gui->LevelLoadSnapshot(), std::string(tree.GetDataPtr(), static_cast<size_t>(tree.Length())))
		<< "nothing has run since the parse";

	gui->SetStateString("door", "open");
	gui->GetPendingCmd() = "pending";
	gui->SetCursor(100.0f, 200.0f);
	kaFile_Memory save("save");
	ASSERT_TRUE(gui->WriteToSaveGame(&save));
	const char *p = save.GetDataPtr();
	int at = 0;
	// Copies instead of casting the pointer, since after strings of odd length and the flag bytes
	// the position need not be aligned for an int.
	auto i32 = [&]() {
		int v;
		std::memcpy(&v, p + at, 4);
		at += 4;
		return v;
	};
	// A string is its length and then its bytes, with no terminator: "open" takes 4 + 4 bytes.
	auto str = [&]() {
		const int n = i32();
		std::string s(p + at, static_cast<size_t>(n));
		at += n;
		return s;
	};
	const int entries = i32();
	// An assertion, because the loop below trusts this count to walk the buffer; a wrong one would
	// carry it past the header.
	ASSERT_EQ(entries, gui->State().GetNumKeyVals());
	bool door = false;
	for (int i = 0; i < entries; i++) {
		const std::string key = str();
		const std::string value = str();
		door = door || (key == "door" && value == "open");
	}
	EXPECT_TRUE(door);
	at += 3; // active, interactive, unique
	EXPECT_EQ(i32(), gui->GetTime());
	EXPECT_EQ(str(), "") << "activate command";
	EXPECT_EQ(str(), "pending");
	EXPECT_EQ(str(), "") << "return command";
	float cursor[2];
	std::memcpy(cursor, p + at, 8);
	at += 8;
	EXPECT_EQ(cursor[0], gui->CursorX());
	EXPECT_EQ(cursor[1], gui->CursorY());
	// Compares lengths, not bytes: what is left after the cursor must be exactly as long as the
	// tree's own stream, so a header field too many or too few shows here.
	EXPECT_EQ(save.Length() - at, tree.Length()) << "the desktop's stream follows the header";

	// A tree that cannot be saved fails the save through the common error.
	desktop->drawRect.x = NAN;
	// The NaN sits in the tree, not in the header, so the refusal arrives as an exception. A bad
	// header field, by contrast, makes WriteToSaveGame return false.
	kaFile_Memory refused("refused");
	EXPECT_THROW(gui->WriteToSaveGame(&refused), kaException);
}

// Generated GUIs, each at a random point of its time line with some focus, hovering and running
// transitions, and the demo's menu after a named event started one: the independent reader walks
// every byte of each stream to the engine's live values.
TEST_F(GuiSaveGameTest, AnIndependentReaderReadsEveryStreamBack) {
	ScopedTempDir dir("gui-save");
	ASSERT_FALSE(dir.Path().empty());
	const int count = 100;
	const CommandResult made = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_outline.py",
		{"batch", dir.Path(), std::to_string(count), "240"});
	ASSERT_EQ(made.status, 0) << made.out;
	// One slot more than the generated GUIs: index 100 is the demo's menu.
	std::vector<std::string> expected(count + 1);
	// Belongs to no window, so a transition onto it has no owner a save could name. Declared
	// outside the loop, it outlives each GUI that points at it.
	kaWinFloat stray;
	for (int i = 0; i < count; i++) {
		const std::string text = ReadFileBytes(OracleBatchFile(dir, i, "gui"));
		kaUserInterfaceLocal gui;
		gui.SetSourceFile("guis/generated.gui");
		gui.SetDesktop(new kaWindow(&gui));
		kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/generated.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		kaToken token;
		while (src.ReadToken(&token)) {
			gui.GetDesktop()->Parse(&src, true);
			gui.GetDesktop()->SetFlag(WINFLAG_DESKTOP);
			gui.GetDesktop()->FixupParms();
		}
		kaWindow *desktop = gui.GetDesktop();
		// Seeded with the index, so a failing GUI gets the same time, focus and transitions on the
		// next run.
		std::mt19937 rng(static_cast<unsigned>(i));
		std::vector<kaWindow *> all;
		Windows(desktop, all);
		int t = 0;
		// Zero to three steps, with the time never going back: steps of 1200 and 700 run the
		// events at 1200 and then at 1900.
		for (int k = static_cast<int>(rng() % 4); k > 0; k--) {
			t += static_cast<int>(rng() % 3000);
			gui.SetTime(t);
			desktop->RunTimeEvents(t);
		}
		std::vector<kaWindow *> focusable;
		for (kaWindow *w : all) {
			if ((w->flags & WINFLAG_CANFOCUS) != 0) {
				focusable.push_back(w);
			}
		}
		if (!focusable.empty() && rng() % 2 == 0) {
			desktop->SetFocus(focusable[rng() % focusable.size()], false);
		}
		for (kaWindow *w : all) {
			if (w->children.Num() != 0 && rng() % 3 == 0) {
				w->SetHoveredChild(w->children[static_cast<int>(rng() % static_cast<unsigned>(w->children.Num()))]);
			}
			// Transitions on windows the reader can find again by name, one from the desktop.
			const drawWin_t *found = desktop->FindChildByName(w->GetName());
			// Names can repeat and the lookup returns a single match, so a window hidden behind
			// another of its name is left out: its transition would be restored onto the other
			// one.
			if (found == nullptr || found->win != w || rng() % 3 != 0) {
				continue;
			}
			const kaVec4 from(0.1f * static_cast<float>(rng() % 10), 0.5f, 0.25f, 1.0f);
			// Two owners are covered: this transition is held by the window itself, while the next
			// is held by the desktop and aims at a variable of w, so the stream has to say whose
			// variable it is.
			w->AddTransition(&w->backColor, from, kaVec4(1, 1, 1, 1), 500 + static_cast<int>(rng() % 500), 100, 50);
			desktop->AddTransition(&w->matColorW, from, kaVec4(0, 0, 0, 0), 300, 0, 0);
		}
		desktop->AddTransition(&stray, kaVec4(), kaVec4(1, 1, 1, 1), 100, 0, 0);
		kaFile_Memory file("save");
		try {
			desktop->WriteToSaveGame(&file);
		} catch (const kaException &error) {
			FAIL() << error.GetError() << "\n" << text;
		}
		WriteBytes(OracleBatchFile(dir, i, "save"), file.GetDataPtr(), file.Length());
		// Taken while the stray transition is still listed, so the desktop's line counts it, as
		// the stream just written does. Removing it first would make the two disagree.
		std::vector<std::string> lines;
		LiveLines(desktop, lines);
		expected[i] = Joined(lines);
		// A dropped transition is not read back, so the stream written again has no record of it.
		for (int t = desktop->transitions.Num() - 1; t >= 0; t--) {
			// The loop runs from the end, so removing an entry does not shift one that is still to
			// be looked at.
			if (desktop->transitions[t].target == &stray) {
				desktop->transitions.RemoveIndex(t);
			}
		}
		kaFile_Memory kept("kept");
		desktop->WriteToSaveGame(&kept);
		ExpectRestoresTheSameStream(ParseGenerated(text), kept, text);
	}

	// The demo's menu, its focus moved as the arrows move it and its named event run.
	kaUserInterfaceLocal *menu = LoadMenu();
	ASSERT_NE(menu, nullptr);
	kaWindow *desktop = menu->GetDesktop();
	menu->SetTime(1500);
	desktop->RunTimeEvents(1500);
	desktop->RunNamedEvent("flash");
	// Without a running transition here the menu's stream would prove nothing about restoring one.
	ASSERT_GT(desktop->transitions.Num(), 0);
	kaFile_Memory file("save");
	desktop->WriteToSaveGame(&file);
	// The menu takes the last index like another generated GUI, so the loops below reach it by
	// number. The temporary stream closes at the end of the statement, before a script reads the
	// file.
	std::ofstream(OracleBatchFile(dir, count, "gui")) << ReadSource("demo/basevlq/pak2/guis/demo_menu.gui");
	WriteBytes(OracleBatchFile(dir, count, "save"), file.GetDataPtr(), file.Length());
	{
		auto fresh = std::make_unique<kaUserInterfaceLocal>(false);
		ASSERT_TRUE(fresh->InitFromFile("guis/demo_menu.gui", true, true));
		ExpectRestoresTheSameStream(std::move(fresh), file, "demo_menu.gui");
	}
	std::vector<std::string> lines;
	LiveLines(desktop, lines);
	expected[count] = Joined(lines);

	const CommandResult read = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_save.py",
		{"batch", dir.Path(), std::to_string(count + 1)});
	ASSERT_EQ(read.status, 0) << read.out;
	for (int i = 0; i <= count; i++) {
		EXPECT_EQ(ReadFileBytes(OracleBatchFile(dir, i, "read")), expected[i])
			<< (i < count ? ReadFileBytes(OracleBatchFile(dir, i, "gui")) : "demo_menu.gui");
	}

	// The same streams with their transitions in the two older forms, written by an independent
	// writer, restore as the current form does when they are the file of an older save's restore.
	const CommandResult legacy = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/legacy_transitions.py",
		{"batch", dir.Path(), std::to_string(count + 1)});
	ASSERT_EQ(legacy.status, 0) << legacy.out;
	int restoredTransitions = 0;
	for (int i = 0; i <= count; i++) {
		const std::string text = ReadFileBytes(OracleBatchFile(dir, i, "gui"));
		// Restores one form of stream i into a fresh parse and returns what that GUI writes
		// afterwards. Since the output is in the current form, results from different input forms
		// can be compared directly.
		auto restored = [&](const char *kind, int build, int version) {
			std::unique_ptr<kaUserInterfaceLocal> gui = ParseGenerated(text);
			gui->SetSourceFile(i < count ? "guis/generated.gui" : "guis/demo_menu.gui");
			const std::string bytes = ReadFileBytes(OracleBatchFile(dir, i, kind));
			kaFile_Memory in("restore", bytes.data(), static_cast<int>(bytes.size()));
			// The restore state names the very file being read, which marks it as an older save's.
			// Version 0 leaves the file null, so the stream is read in the current form.
			velMor_saveGameRestore = velMorSaveGameRestore_t{version != 0 ? &in : nullptr, build, version};
			std::string out;
			try {
				gui->GetDesktop()->ReadFromSaveGame(&in);
				kaFile_Memory again("again");
				gui->GetDesktop()->WriteToSaveGame(&again);
				out.assign(again.GetDataPtr(), static_cast<size_t>(again.Length()));
				if (std::string(kind) == "image") {
					for (int t = 0; t < gui->GetDesktop()->transitions.Num(); t++) {
						EXPECT_EQ(gui->GetDesktop()->transitions[t].interp.extrapolate.GetExtrapolationType(),
							EXTRAPOLATION_NONE);
					}
				}
				restoredTransitions += gui->GetDesktop()->transitions.Num();
			} catch (const kaException &error) {
				// The error becomes the result, so a form that fails to load differs from the
				// current one and the comparison fails.
				out = std::string("error: ") + error.GetError();
			}
			// Must run before the lambda returns: the global would otherwise keep pointing at the
			// local file. The catch above ends before this line, so a failed read resets it too.
			velMor_saveGameRestore = velMorSaveGameRestore_t();
			return out;
		};
		const std::string current = restored("save", 0, 0);
		// With position 0, rfind tests the start of the string alone. Were the baseline itself an
		// error, two equal failures would pass for a match.
		ASSERT_EQ(current.rfind("error: ", 0), std::string::npos) << current << "\n" << text;
		EXPECT_TRUE(restored("block", 1500, 3) == current) << "128-byte blocks\n" << text;
		EXPECT_TRUE(restored("image", 2000, 3) == current) << "132-byte images\n" << text;
	}
	// The sum covers the desktops' transitions over three restores of each stream, so a run whose
	// restores dropped nearly everything fails here.
	EXPECT_GT(restoredTransitions, count) << "the streams carry transitions";
}

// A window opened again keeps numbering its registers after its siblings' parses: the constants it
// shares must be found the same way whatever GUIs the process parsed before, or a saved game would
// restore only in the process that wrote it.
TEST_F(GuiSaveGameTest, RegisterNumbersDoNotDependOnWhatWasParsedBefore) {
	// The second A opens the same window again after B, and its forecolor uses the four constants
	// of the first matcolor in reverse, so there are existing constants to find again.
	const std::string text = "windowDef Desktop { rect 0, 0, 640, 480\n"
							 " windowDef A { rect 1, 2, 3, 4 matcolor 0.5, 0.25, 0.125, 0.0625 }\n"
							 " windowDef B { rect 5, 6, 7, 8 }\n"
							 " windowDef A { forecolor 0.0625, 0.125, 0.25, 0.5 }\n"
							 "}\n";
	auto streamAfter = [&](bool staleTemporaries) {
		// Sets each flag of the static table to the same value, standing in for what earlier
		// parses left behind. A parse that read an old flag before writing it would give different
		// bytes in the two runs.
		std::memset(kaWindow::registerIsTemporary, staleTemporaries ? 1 : 0, sizeof(kaWindow::registerIsTemporary));
		std::unique_ptr<kaUserInterfaceLocal> gui = ParseGenerated(text);
		kaFile_Memory saved("saved");
		gui->GetDesktop()->WriteToSaveGame(&saved);
		return std::string(saved.GetDataPtr(), static_cast<size_t>(saved.Length()));
	};
	const std::string fresh = streamAfter(false);
	EXPECT_EQ(streamAfter(true), fresh);
}

} // namespace

// Simple windows in the draw lists of generated trees: each writes its record where its window's
// would stand, which the independent reader finds byte for byte, and a fresh parse given the same
// simple windows reads the stream back, transitions on them included, and writes it again unchanged.
TEST_F(GuiSaveGameTest, SimpleWindowsSaveAndRestoreInTheirParentsDrawLists) {
	ScopedTempDir dir("gui-simple-save");
	ASSERT_FALSE(dir.Path().empty());
	declManagerLocal.Init();
	const int count = 60;
	const CommandResult made = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_outline.py",
		{"batch", dir.Path(), std::to_string(count), "60"});
	ASSERT_EQ(made.status, 0) << made.out;
	std::vector<std::string> expected(count);
	std::vector<std::vector<int>> picks(count);
	int simpleTotal = 0;
	int simpleTransitions = 0;
	for (int i = 0; i < count; i++) {
		const std::string text = ReadFileBytes(OracleBatchFile(dir, i, "gui"));
		try {
		std::unique_ptr<kaUserInterfaceLocal> gui = ParseGenerated(text);
		kaWindow *desktop = gui->GetDesktop();
		std::mt19937 rng(static_cast<unsigned>(i) + 7u);
		// Ignores the number and takes about two leaves in three; the numbers taken are kept,
		// since a fresh parse has to be given the same ones.
		picks[i] = SimplifyLeaves(desktop, [&](int) { return rng() % 3 != 0; });
		std::vector<kaSimpleWindow *> simples;
		SimpleWindows(desktop, simples);
		simpleTotal += static_cast<int>(simples.size());
		for (kaSimpleWindow *simple : simples) {
			// Covers the whole signed range, so negative styles pass through the stream as well:
			// 200 becomes -56.
			simple->textStyle = static_cast<signed char>(rng() % 256);
			if (rng() % 3 == 0) {
				simple->backGroundName = "gui/simple_art";
			}
			// Found again by name from the desktop only when no full window of the name comes first.
			const drawWin_t *found = desktop->FindChildByName(simple->name.c_str());
			if (found != nullptr && found->simp == simple && rng() % 2 == 0) {
				// The cast gives both branches the common base pointer type. The target is either
				// the colour or the rotation, so more than one variable of a simple window is
				// covered.
				desktop->AddTransition(rng() % 2 == 0 ? static_cast<kaWinVar *>(&simple->backColor) : &simple->rotate,
					kaVec4(0.25f, 0.5f, 0.75f, 1.0f), kaVec4(1, 1, 1, 1), 400, 100, 50);
				simpleTransitions++;
			}
		}
		std::string numbers;
		for (int n : picks[i]) {
			numbers += std::to_string(n) + "\n";
		}
		// Tells the reader, one number per line, which windows are simple; picks 2 and 3 are
		// written as "2" and "3".
		std::ofstream(OracleBatchFile(dir, i, "simple")) << numbers;
		kaFile_Memory file("save");
		try {
			desktop->WriteToSaveGame(&file);
		} catch (const kaException &error) {
			FAIL() << error.GetError() << "\n" << text;
		}
		WriteBytes(OracleBatchFile(dir, i, "save"), file.GetDataPtr(), file.Length());
		std::vector<std::string> lines;
		LiveLines(desktop, lines);
		expected[i] = Joined(lines);

		std::unique_ptr<kaUserInterfaceLocal> fresh = ParseGenerated(text);
		// Picks by number instead of drawing again. Styles and background names are not set on
		// this GUI, so they can come from the stream alone.
		const std::vector<int> again = SimplifyLeaves(fresh->GetDesktop(), [&](int n) {
			return std::find(picks[i].begin(), picks[i].end(), n) != picks[i].end();
		});
		// A picked number that is not a leaf in the fresh parse would be missing here, and the
		// stream would then meet a draw list of another shape.
		ASSERT_EQ(again, picks[i]);
		ExpectRestoresTheSameStream(std::move(fresh), file, text);
		} catch (const kaException &error) {
			FAIL() << error.GetError() << "\n" << text;
		}
	}
	// Guards against a batch that passes because hardly any simple windows or transitions were
	// made.
	EXPECT_GT(simpleTotal, 30);
	EXPECT_GT(simpleTransitions, 3) << simpleTotal;

	const CommandResult read = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_save.py",
		{"batch", dir.Path(), std::to_string(count)});
	ASSERT_EQ(read.status, 0) << read.out;
	for (int i = 0; i < count; i++) {
		EXPECT_EQ(ReadFileBytes(OracleBatchFile(dir, i, "read")), expected[i]) << ReadFileBytes(OracleBatchFile(dir, i, "gui"));
	}
}

} // namespace VELMOR_FILE_SCOPE
