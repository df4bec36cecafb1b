// The edit field: typing, keys, pasting, Tab completion and drawing.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/EditField.h"
#include "engine/input/KeyInput.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "support/ConsoleSystems.h"
#include "support/FakeClipboard.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives a console edit field through its public calls and checks the text, cursor and scroll it
// ends with, what it prints and what it draws. Input arrives by two routes: characters and control
// bytes go to CharEvent, while arrows, Insert, Delete and modifier combinations go to
// KeyDownEvent. Overstrike mode and held modifiers live in kaKeyInput, the renderer and tic
// counter are globals, and commands and cvars sit in the console systems the fixtures own, so each
// fixture puts back the global state it changes. Printed text is read back from the fake common
// object and draw calls from a fake renderer that records them in order.
const int KEY_LEFTARROW = 135;
const int KEY_RIGHTARROW = 136;
const int KEY_CTRL = 141;
const int KEY_SHIFT = 142;
const int KEY_INS = 143;
const int KEY_DEL = 144;
const int KEY_HOME = 147;
const int KEY_END = 148;
const int KEY_KP_INS = 175;

void EditNothing_f(const kaCmdArgs &) {
}

// Base fixture for the tests that need key state. The overstrike flag belongs to kaKeyInput and
// not to a field, so it is cleared on both sides of a test; otherwise a test that ends in
// overstrike would change how the next one inserts characters.
class EditFieldTest : public LibTest {
protected:
	void SetUp() override {
		kaKeyInput::Init();
		kaKeyInput::SetOverstrikeMode(false);
	}
	void TearDown() override {
		kaKeyInput::SetOverstrikeMode(false);
		kaKeyInput::Shutdown();
	}

	// Feeds text as characters, not key presses. The cast matters where char is signed: the byte
	// 0xE9 would arrive as a negative number, and CharEvent ignores values outside the byte range.
	static void Type(kaEditField &field, const std::string &text) {
		for (char c : text) {
			field.CharEvent(static_cast<unsigned char>(c));
		}
	}
	// The modifier is not an argument of KeyDownEvent; the field sees it through the key state
	// that PreliminaryKeyEvent records. It must therefore be down before the key is sent, and it
	// is released afterwards so that later plain keys are not taken as combinations.
	static void WithKeyDown(int modifier, kaEditField &field, int key) {
		kaKeyInput::PreliminaryKeyEvent(modifier, true);
		field.KeyDownEvent(key);
		kaKeyInput::PreliminaryKeyEvent(modifier, false);
	}

	ScopedConsoleSystems console;
};

TEST_F(EditFieldTest, AFullLineTakesNoMoreCharacters) {
	kaEditField field;
	field.SetWidthInChars(40);
	// The line holds at most 255 characters, so the last 45 of these 300 are dropped and the
	// cursor stops behind the last one kept.
	Type(field, std::string(300, 'a'));
	EXPECT_EQ(field.GetLength(), 255);
	EXPECT_EQ(field.GetCursor(), 255);

	// Insert mode in the middle of a full line changes nothing either.
	field.SetCursor(10);
	// In insert mode a character needs a free place, so a full line refuses it wherever the cursor
	// is, and the cursor must not advance either.
	field.CharEvent('b');
	EXPECT_EQ(std::string(field.GetBuffer()), std::string(255, 'a'));
	EXPECT_EQ(field.GetCursor(), 10);

	// Overstrike replaces, but not past the last character.
	kaKeyInput::SetOverstrikeMode(true);
	field.CharEvent('b');
	EXPECT_EQ(field.GetBuffer()[10], 'b');
	// Position 254 is the last character. Overstriking it with 'c' moves the cursor to 255, where
	// there is nothing left to replace and no room to append, so the 'd' that follows is refused
	// and 'c' stays.
	field.SetCursor(254);
	field.CharEvent('c');
	EXPECT_EQ(field.GetCursor(), 255);
	field.CharEvent('d');
	EXPECT_EQ(field.GetLength(), 255);
	EXPECT_EQ(field.GetCursor(), 255);
	EXPECT_EQ(field.GetBuffer()[254], 'c');
}

TEST_F(EditFieldTest, CharactersEditAtTheCursor) {
	// One row is a starting text and cursor, the mode, the codes to send, and the text and cursor
	// expected afterwards.
	struct Case {
		const char *start;
		int cursor;
		bool overstrike;
		std::vector<int> chars;
		const char *text;
		int cursorAfter;
	};
	// Codes 8 and 127 both delete the character before the cursor, 1 goes to the start, 5 to the
	// end, and 3 empties the line. For example, "abc" with the cursor at 2 and the codes 1, 'x'
	// moves to 0 and inserts there, giving "xabc" with the cursor at 1.
	const Case cases[] = {
		{"ac", 1, false, {'b'}, "abc", 2},
		{"ac", 1, true, {'b'}, "ab", 2},
		{"ab", 2, true, {'c'}, "abc", 3}, // overstrike at the end appends
		{"abc", 2, false, {8}, "ac", 1},
		{"abc", 3, false, {127, 127}, "a", 1},
		{"abc", 0, false, {8}, "abc", 0},
		{"abc", 2, false, {1, 'x'}, "xabc", 1},
		{"abc", 0, false, {5, 'x'}, "abcx", 4},
		{"abc", 1, false, {9, 10, 13, 27, 31, 256, -1}, "abc", 1}, // control bytes and non-bytes
		{"abc", 3, false, {0xE9}, "abc\xE9", 4},
		{"abc", 1, false, {3, 'z'}, "z", 1},
	};
	for (const Case &c : cases) {
		kaEditField field;
		field.SetWidthInChars(10);
		field.SetBuffer(c.start);
		// SetBuffer leaves the cursor at the end of the text, so the row's cursor has to be set
		// after it.
		field.SetCursor(c.cursor);
		kaKeyInput::SetOverstrikeMode(c.overstrike);
		for (int ch : c.chars) {
			field.CharEvent(ch);
		}
		EXPECT_STREQ(field.GetBuffer(), c.text) << c.start;
		EXPECT_EQ(field.GetCursor(), c.cursorAfter) << c.start;
	}
}

TEST_F(EditFieldTest, EditingKeysMoveAndDelete) {
	kaEditField field;
	field.SetWidthInChars(80);
	// The positions below follow from this text: "bind" fills 0 to 3, "x" is at 6, "quit" starts
	// at 10 and the length is 14. Ctrl with an arrow stops at word starts, so going right gives 6,
	// 10, 14 and going left gives 10, 6.
	field.SetBuffer("bind  x   quit");
	field.KeyDownEvent(KEY_HOME);
	EXPECT_EQ(field.GetCursor(), 0);
	WithKeyDown(KEY_CTRL, field, KEY_RIGHTARROW);
	EXPECT_EQ(field.GetCursor(), 6); // over "bind" and its two spaces
	WithKeyDown(KEY_CTRL, field, KEY_RIGHTARROW);
	EXPECT_EQ(field.GetCursor(), 10);
	WithKeyDown(KEY_CTRL, field, KEY_RIGHTARROW);
	EXPECT_EQ(field.GetCursor(), 14);
	field.KeyDownEvent(KEY_RIGHTARROW);
	EXPECT_EQ(field.GetCursor(), 14);
	WithKeyDown(KEY_CTRL, field, KEY_LEFTARROW);
	EXPECT_EQ(field.GetCursor(), 10);
	WithKeyDown(KEY_CTRL, field, KEY_LEFTARROW);
	EXPECT_EQ(field.GetCursor(), 6);
	field.KeyDownEvent(KEY_LEFTARROW);
	EXPECT_EQ(field.GetCursor(), 5);
	// The cursor is at 5, on the second of the two blanks. Delete removes the character under the
	// cursor and leaves the cursor in place, so the text shrinks to 13 characters and its end
	// moves to 13.
	field.KeyDownEvent(KEY_DEL);
	EXPECT_STREQ(field.GetBuffer(), "bind x   quit");
	// Ctrl-E and Ctrl-A also work as key events, and the letter's case does not matter: one is
	// sent here as a capital, the other below in lower case.
	WithKeyDown(KEY_CTRL, field, 'E');
	EXPECT_EQ(field.GetCursor(), 13);
	field.KeyDownEvent(KEY_DEL); // nothing under the cursor
	EXPECT_STREQ(field.GetBuffer(), "bind x   quit");
	WithKeyDown(KEY_CTRL, field, 'a');
	EXPECT_EQ(field.GetCursor(), 0);
	field.KeyDownEvent(KEY_LEFTARROW);
	EXPECT_EQ(field.GetCursor(), 0);
	field.KeyDownEvent(KEY_END);
	EXPECT_EQ(field.GetCursor(), 13);

	EXPECT_FALSE(kaKeyInput::GetOverstrikeMode());
	field.KeyDownEvent(KEY_INS);
	EXPECT_TRUE(kaKeyInput::GetOverstrikeMode());
	field.KeyDownEvent(KEY_KP_INS); // only INS toggles
	EXPECT_TRUE(kaKeyInput::GetOverstrikeMode());
}

// Scroll is the index of the first visible character. Moving the cursor by typing or with End
// keeps one cell free behind the text for it: with 15 characters and a width of 10, the scroll is
// 15 - 10 + 1 = 6.
TEST_F(EditFieldTest, ScrollFollowsTheCursor) {
	kaEditField field;
	field.SetWidthInChars(10);
	Type(field, "abcdefghijklmno");
	EXPECT_EQ(field.GetScroll(), 6);
	field.KeyDownEvent(KEY_HOME);
	EXPECT_EQ(field.GetScroll(), 0);
	field.KeyDownEvent(KEY_END);
	EXPECT_EQ(field.GetScroll(), 6);
	// Clamping keeps the window on the text.
	field.SetScroll(100);
	// An explicit scroll is limited to text length minus width, 15 - 10 = 5. That is one less than
	// after typing, because no cell is kept for the cursor.
	EXPECT_EQ(field.GetScroll(), 5);
	field.SetCursor(-5);
	EXPECT_EQ(field.GetCursor(), 0);
	EXPECT_EQ(field.GetScroll(), 0);
	field.SetCursor(1000);
	EXPECT_EQ(field.GetCursor(), 15);
	// SetBuffer cuts the text at 255 characters and scrolls to 255 - 10 = 245, again without the
	// extra cell.
	field.SetBuffer(std::string(400, 'q').c_str());
	EXPECT_EQ(field.GetLength(), 255);
	EXPECT_EQ(field.GetCursor(), 255);
	EXPECT_EQ(field.GetScroll(), 245);
	field.Clear();
	// Clear empties the text and resets cursor and scroll but keeps the width, so a field can be
	// reused without setting it up again.
	EXPECT_EQ(field.GetWidthInChars(), 10);
	EXPECT_EQ(field.GetLength(), 0);
	EXPECT_EQ(field.GetCursor(), 0);
	EXPECT_EQ(field.GetScroll(), 0);
}

TEST_F(EditFieldTest, PasteTypesTheClipboard) {
	ScopedFakeClipboard clipboard;
	kaEditField field;
	field.SetWidthInChars(40);

	// No text: nothing happens.
	Type(field, "xyz");
	// Byte 22 is Ctrl-V, which asks for a paste. This first request still reads the clipboard
	// once, which counts in the total checked below.
	field.CharEvent(22);
	EXPECT_STREQ(field.GetBuffer(), "xyz");

	// A Ctrl-C byte clears what came before it, control bytes are dropped, a Ctrl-V byte does not
	// paste again.
	clipboard.Set("ab\x03" "cd\te\x16" "f\x08g");
	// Pasted bytes act as if typed: "ab" joins "xyz", byte 3 clears it all, "cd" and "e" go in
	// without the tab, "f" is removed by the backspace, and "g" ends it. The literal is split in
	// pieces because a hex escape would otherwise swallow the following 'c' or 'f' as further
	// digits.
	field.CharEvent(22);
	EXPECT_STREQ(field.GetBuffer(), "cdeg");
	// One read for the empty paste and one for this. A third would mean that the Ctrl-V byte
	// inside the pasted text had started another paste.
	EXPECT_EQ(clipboard.reads, 2);

	// Shift-Insert pastes at the cursor, on either Insert key.
	clipboard.Set("12");
	field.SetCursor(1);
	// The first paste leaves the cursor at 3, behind the new "12", so the second goes in there and
	// gives "c1212deg".
	WithKeyDown(KEY_SHIFT, field, KEY_INS);
	EXPECT_STREQ(field.GetBuffer(), "c12deg");
	WithKeyDown(KEY_SHIFT, field, KEY_KP_INS);
	EXPECT_STREQ(field.GetBuffer(), "c1212deg");
	// Insert on its own toggles overstrike; with Shift held it must paste only.
	EXPECT_FALSE(kaKeyInput::GetOverstrikeMode());

	// A long paste fills the line and stops.
	clipboard.Set(std::string(1000, 'z'));
	field.CharEvent(22);
	EXPECT_EQ(field.GetLength(), 255);
}

TEST_F(EditFieldTest, WithoutAClipboardPasteDoesNothing) {
	// The server has no clipboard: nothing to paste, and copying goes nowhere.
	Sys_SetClipboardData("copied");
	// No fake clipboard is installed in this test, so the text set just before is not kept and the
	// read gives null. Paste has to accept that null and leave the line alone.
	EXPECT_EQ(Sys_GetClipboardData(), nullptr);
	kaEditField field;
	field.SetBuffer("keep");
	field.Paste();
	EXPECT_STREQ(field.GetBuffer(), "keep");
}

// Adds one command and two cvars that share the prefix "con_" in differing case. The output is
// cleared last, so the tests can compare everything printed with an exact string.
class EditFieldCompletionTest : public EditFieldTest {
protected:
	void SetUp() override {
		EditFieldTest::SetUp();
		cmdSystem->AddCommand("Con_Zeta", EditNothing_f, CMD_FL_SYSTEM, "");
		cvarSystem->SetCVarString("con_alpha", "1");
		cvarSystem->SetCVarString("con_beta", "2");
		Common().Clear();
	}

	// The names in the order Tab cycles through them: commands, then cvars.
	static std::vector<std::string> NamesStartingWith(const char *prefix) {
		// The completion callback is a plain function pointer without a context argument, so the
		// lambda cannot capture anything. The list and the prefix are static for that reason, and
		// both are set anew on every call.
		static std::vector<std::string> names;
		static const char *want;
		names.clear();
		want = prefix;
		auto collect = [](const char *s) {
			if (kaStr::Icmpn(s, want, static_cast<int>(std::strlen(want))) == 0) {
				names.push_back(s);
			}
		};
		cmdSystem->CommandCompletion(collect);
		cvarSystem->CommandCompletion(collect);
		return names;
	}
};

TEST_F(EditFieldCompletionTest, TabListsTheMatchesAndCyclesCommandsBeforeCvars) {
	const std::vector<std::string> names = NamesStartingWith("con_");
	// The expected cycle below depends on this exact set and order, so the test stops here if
	// another "con_" name turns up.
	ASSERT_EQ(names, (std::vector<std::string>{"Con_Zeta", "con_alpha", "con_beta"}));

	kaEditField field;
	field.SetWidthInChars(80);
	field.SetBuffer("con_");
	// The first Tab extends the line to the longest common prefix and prints the matches, cvars
	// with their values. Further Tabs print nothing and step through the matches.
	field.AutoComplete();
	// The common prefix keeps the spelling of the first match.
	EXPECT_STREQ(field.GetBuffer(), "Con_");
	EXPECT_EQ(field.GetCursor(), 4);
	EXPECT_EQ(field.GetAutoCompleteLength(), 4);
	EXPECT_EQ(Common().Output(), "]Con_\n"
	                             "    Con_Zeta\n"
	                             "    con_alpha^7 = \"1\"\n"
	                             "    con_beta^7 = \"2\"\n");

	Common().Clear();
	// The cycle begins with the second match, wraps round to the first and carries on. The cursor
	// stays at 4, behind the typed prefix, so the rest of the name is only a suggestion.
	const char *expected[] = {"con_alpha", "con_beta", "Con_Zeta", "con_alpha"};
	for (const char *name : expected) {
		field.AutoComplete();
		EXPECT_STREQ(field.GetBuffer(), name);
		EXPECT_EQ(field.GetCursor(), 4); // the completed tail follows the cursor
	}
	EXPECT_EQ(Common().Output(), "");

	// Any other key drops the tail; a cursor key takes it over instead.
	field.KeyDownEvent('x');
	EXPECT_STREQ(field.GetBuffer(), "con_");
	field.SetBuffer("con_");
	field.AutoComplete();
	field.AutoComplete();
	// End accepts the suggestion by moving the cursor behind it. The 'x' that follows then finds
	// no open suggestion to drop.
	field.KeyDownEvent(KEY_END);
	field.KeyDownEvent('x');
	EXPECT_STREQ(field.GetBuffer(), "con_alpha");
	// Once the tail is taken, Tab completes afresh.
	Common().Clear();
	field.AutoComplete();
	// "con_alpha" is now the only match, so it is completed with a blank behind it, ready for an
	// argument.
	EXPECT_STREQ(field.GetBuffer(), "con_alpha ");
}

TEST_F(EditFieldCompletionTest, ASlashStaysAndOneMatchGoesOnToArguments) {
	// The integer completion offers 0, 1 and 2 for this cvar, which supplies the argument lines
	// listed and cycled below.
	kaCVar speed("con_speed", "3", 0, "", 0, 2, kaCmdSystem::ArgCompletion_Integer<0, 2>);
	cvarSystem->Register(&speed);

	kaEditField field;
	field.SetWidthInChars(80);
	field.SetBuffer("/con_speed");
	field.AutoComplete();
	EXPECT_STREQ(field.GetBuffer(), "/con_speed ");
	// One slash, nine letters and the added blank make 11. The slash stays in the edited line, but
	// the listed candidates do not carry it.
	EXPECT_EQ(field.GetCursor(), 11);
	EXPECT_EQ(Common().Output(), "]/con_speed \n"
	                             "    con_speed 0\n"
	                             "    con_speed 1\n"
	                             "    con_speed 2\n");
	// Argument completion cycles as names do: it starts at the second candidate, 1, and comes back
	// to 0 last.
	const char *expected[] = {"/con_speed 1", "/con_speed 2", "/con_speed 0"};
	for (const char *line : expected) {
		field.AutoComplete();
		EXPECT_STREQ(field.GetBuffer(), line);
	}

	// A backslash is kept as typed.
	field.SetBuffer("\\con_spe");
	field.AutoComplete();
	EXPECT_STREQ(field.GetBuffer(), "\\con_speed ");

	// Arguments nothing completes are kept behind the completed name, and nothing is printed.
	Common().Clear();
	// The name is completed although arguments follow it. The arguments are put back with single
	// blanks, so the two blanks before 8 become one, and the cursor ends at 13, behind the text.
	field.SetBuffer("con_spe 7  8");
	field.AutoComplete();
	EXPECT_STREQ(field.GetBuffer(), "con_speed 7 8");
	EXPECT_EQ(field.GetCursor(), 13);
	EXPECT_EQ(Common().Output(), "");
}

TEST_F(EditFieldCompletionTest, NothingToCompleteLeavesTheLine) {
	const char *texts[] = {"", "   ", "nosuchname", "nosuchname arg"};
	for (const char *text : texts) {
		kaEditField field;
		field.SetBuffer(text);
		field.AutoComplete();
		EXPECT_STREQ(field.GetBuffer(), text);
	}
	EXPECT_EQ(Common().Output(), "");
}

TEST_F(EditFieldCompletionTest, PrivateCvarsAreNeitherCompletedNorShown) {
	cvarSystem->SetCVarString("t_secret", "hunter2", CVAR_PRIVATE);
	cvarSystem->SetCVarString("t_second", "2");

	kaEditField field;
	field.SetBuffer("set t_secret hu");
	// The cursor is moved off the end so that the check below can tell whether the refused
	// completion touched it.
	field.SetCursor(3);
	field.AutoComplete();
	EXPECT_STREQ(field.GetBuffer(), "set t_secret hu");
	EXPECT_EQ(field.GetCursor(), 3);
	EXPECT_EQ(Common().Output(), "autocomplete is unavailable for private CVar commands\n");

	Common().Clear();
	// "t_sec" is already all that the two names share, so the line stays as it is. The private
	// cvar's name is listed, but its value is printed as a placeholder.
	field.SetBuffer("t_sec");
	field.AutoComplete();
	EXPECT_STREQ(field.GetBuffer(), "t_sec");
	EXPECT_EQ(Common().Output(), "]t_sec\n"
	                             "    t_secret^7 = \"<redacted>\"\n"
	                             "    t_second^7 = \"2\"\n");
}

TEST_F(EditFieldCompletionTest, CompletionNeverOverrunsTheLine) {
	// A name that fills the line leaves no room for the slash or the arguments.
	const std::string longName = "con_" + std::string(300, 'n');
	cvarSystem->SetCVarString(longName.c_str(), "1");
	kaEditField field;
	// The typed line has 249 characters and fits, but the name it completes to has 304. The result
	// is the first 255 characters of that name, with neither slash nor arguments.
	field.SetBuffer(("/con_nnn " + std::string(240, 'a')).c_str());
	field.AutoComplete();
	EXPECT_EQ(field.GetLength(), 255);
	EXPECT_EQ(std::string(field.GetBuffer()), longName.substr(0, 255));
	EXPECT_LE(field.GetCursor(), 255);
}

// Candidates come from the maps folder itself: the subfolder is offered first with a slash, then
// the map file. The map inside the subfolder, the text file and the map outside the folder are
// left out.
TEST_F(EditFieldTest, MapNamesComeFromTheMapsFolder) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	fs.AddFile("maps/e1m1.map", "");
	fs.AddFile("maps/sub/e1m2.map", "");
	fs.AddFile("maps/notes.txt", "");
	fs.AddFile("e0.map", "");
	static std::vector<std::string> lines;
	lines.clear();
	kaCmdArgs args;
	args.TokenizeString("dmap", false);
	kaCmdSystem::ArgCompletion_MapName(args, [](const char *s) { lines.push_back(s); });
	EXPECT_EQ(lines, (std::vector<std::string>{"dmap sub/", "dmap e1m1.map"}));
}

// ---- drawing ----

class EditFieldDrawTest : public EditFieldTest {
protected:
	void SetUp() override {
		EditFieldTest::SetUp();
		// The global points at a member of this fixture, so TearDown sets it back to null before
		// that member is destroyed.
		renderSystem = &render;
		com_ticNumber = 0;
	}
	void TearDown() override {
		renderSystem = nullptr;
		com_ticNumber = 0;
		EditFieldTest::TearDown();
	}

	// Picks the recorded calls of one kind and keeps their order, so a test can index glyphs by
	// the order in which they were drawn.
	std::vector<FakeRenderSystem::call_t> Calls(FakeRenderSystem::callKind_t kind) const {
		std::vector<FakeRenderSystem::call_t> out;
		for (const auto &c : render.calls) {
			if (c.kind == kind) {
				out.push_back(c);
			}
		}
		return out;
	}

	FakeRenderSystem render;
	// Serves only as a recognisable address to compare with the material in the recorded calls. It
	// does not point at a real material.
	const kaMaterial *font = reinterpret_cast<const kaMaterial *>(&render);
};

TEST_F(EditFieldDrawTest, GlyphWidthComesFromThePixelWidth) {
	kaEditField field;
	field.SetWidthInChars(30);
	field.SetBuffer("ab c");
	field.SetCursor(1);
	// 300 pixels over 30 characters gives glyphs 10 wide. The 'c' is in cell 3, hence x = 100 + 3
	// * 10 = 130, and the cursor in cell 1 is drawn last, over the 'b'.
	field.Draw(100, 50, 300, true, font);

	const auto glyphs = Calls(FakeRenderSystem::STRETCH_PIC);
	ASSERT_EQ(glyphs.size(), 4u); // a, b, c and the cursor; the space is skipped
	const float xs[] = {100, 110, 130, 110};
	const int chars[] = {'a', 'b', 'c', 10};
	for (size_t i = 0; i < glyphs.size(); i++) {
		EXPECT_FLOAT_EQ(glyphs[i].x, xs[i]);
		EXPECT_FLOAT_EQ(glyphs[i].y, 50);
		EXPECT_FLOAT_EQ(glyphs[i].w, 10);
		EXPECT_FLOAT_EQ(glyphs[i].h, 16);
		// The font is a grid of 16 by 16 glyphs: the code modulo 16 picks the column and the code
		// divided by 16 the row. For 'a', 97, that is column 1 and row 6.
		EXPECT_FLOAT_EQ(glyphs[i].s1, (chars[i] % 16) / 16.0f);
		EXPECT_FLOAT_EQ(glyphs[i].t1, (chars[i] / 16) / 16.0f);
		EXPECT_FLOAT_EQ(glyphs[i].s2, (chars[i] % 16 + 1) / 16.0f);
		EXPECT_FLOAT_EQ(glyphs[i].t2, (chars[i] / 16 + 1) / 16.0f);
		EXPECT_EQ(glyphs[i].material, font);
	}
	EXPECT_TRUE(Calls(FakeRenderSystem::SMALL_STRING).empty());

	// Far above the screen nothing is drawn; widths clamp to 1..64 pixels.
	render.calls.clear();
	field.Draw(0, -17, 300, true, font);
	EXPECT_TRUE(Calls(FakeRenderSystem::STRETCH_PIC).empty());
	render.calls.clear();
	field.Draw(0, 0, 3000, false, font);
	// The second glyph is in cell 1, so its x equals the glyph width. 3000 / 30 = 100 is limited
	// to 64, and 3 / 30 rounds down to 0 and is raised to 1.
	EXPECT_FLOAT_EQ(Calls(FakeRenderSystem::STRETCH_PIC)[1].x, 64);
	render.calls.clear();
	field.Draw(0, 0, 3, false, font);
	EXPECT_FLOAT_EQ(Calls(FakeRenderSystem::STRETCH_PIC)[1].x, 1);
}

TEST_F(EditFieldDrawTest, ColourEscapesChangeTheColourWithoutTakingAPlace) {
	kaEditField field;
	field.SetWidthInChars(20);
	field.SetBuffer("a^1b^0c");
	// The seven characters hold two escapes of two characters each. These only change the colour,
	// so a, b and c land in adjacent cells at 0, 10 and 20. The order of colour and glyph calls is
	// checked too, since a colour set late would tint the wrong letter.
	field.Draw(0, 0, 200, false, font);

	std::vector<std::string> seen;
	for (const auto &c : render.calls) {
		if (c.kind == FakeRenderSystem::SET_COLOR) {
			seen.push_back(c.color == colorWhite ? "white" : "colour");
			if (c.color != colorWhite) {
				// The escape supplies red, green and blue only; alpha is taken from white.
				EXPECT_EQ(c.color, kaVec4(kaStr::ColorForIndex('1').x, kaStr::ColorForIndex('1').y,
				                          kaStr::ColorForIndex('1').z, colorWhite.w));
			}
		} else if (c.kind == FakeRenderSystem::STRETCH_PIC) {
			seen.push_back(std::to_string(static_cast<int>(c.x)));
		}
	}
	EXPECT_EQ(seen, (std::vector<std::string>{"white", "0", "colour", "10", "white", "20"}));
}

TEST_F(EditFieldDrawTest, EightPixelGlyphsUseTheSmallStringAndTheCursorBlinks) {
	kaEditField field;
	field.SetWidthInChars(10);
	field.SetBuffer("hello");
	field.SetCursor(2);
	// 80 / 10 gives 8 pixels per character, the width at which the text goes out as one string
	// instead of separate glyphs. The cursor is at 3 + 2 * 8 = 19.
	field.Draw(3, 7, 80, true, font);
	auto strings = Calls(FakeRenderSystem::SMALL_STRING);
	ASSERT_EQ(strings.size(), 1u);
	EXPECT_EQ(strings[0].text, "hello");
	EXPECT_FLOAT_EQ(strings[0].x, 3);
	EXPECT_EQ(strings[0].color, colorWhite);
	auto cursor = Calls(FakeRenderSystem::SMALL_CHAR);
	ASSERT_EQ(cursor.size(), 1u);
	EXPECT_EQ(cursor[0].ch, 10);
	EXPECT_FLOAT_EQ(cursor[0].x, 19);

	// Overstrike shows its own cursor; the 16s bit of the tic number hides it.
	kaKeyInput::SetOverstrikeMode(true);
	render.calls.clear();
	com_ticNumber = 15;
	// A pixel width of 0 also selects the 8 pixel path. At tic 15 the 16s bit is still clear, so
	// the cursor shows.
	field.Draw(3, 7, 0, true, font);
	EXPECT_EQ(Calls(FakeRenderSystem::SMALL_CHAR).at(0).ch, 11);
	render.calls.clear();
	com_ticNumber = 16;
	field.Draw(3, 7, 0, true, font);
	EXPECT_TRUE(Calls(FakeRenderSystem::SMALL_CHAR).empty());
	render.calls.clear();
	// At tic 32 the 16s bit is clear again, so here it is the false argument alone that hides the
	// cursor.
	com_ticNumber = 32;
	field.Draw(3, 7, 0, false, font);
	EXPECT_TRUE(Calls(FakeRenderSystem::SMALL_CHAR).empty());
}

TEST_F(EditFieldDrawTest, ALongLineShowsTheWindowAroundTheCursor) {
	kaEditField field;
	field.SetWidthInChars(10);
	field.SetBuffer("abcdefghijklmnopqrst"); // cursor at 20, after the text
	// SetBuffer scrolled to 20 - 10 = 10, so ten characters show and the cursor falls in cell 10,
	// at 80, just past them.
	field.Draw(0, 0, 0, true, font);
	EXPECT_EQ(Calls(FakeRenderSystem::SMALL_STRING).at(0).text, "klmnopqrst");
	EXPECT_FLOAT_EQ(Calls(FakeRenderSystem::SMALL_CHAR).at(0).x, 80);

	// Typed, the window keeps the cell after the text.
	render.calls.clear();
	field.Clear();
	Type(field, "abcdefghijklmnopqrst");
	field.Draw(0, 0, 0, true, font);
	// Typing scrolled to 11, so nine characters show and the cursor takes the tenth cell, at 9 * 8
	// = 72.
	EXPECT_EQ(Calls(FakeRenderSystem::SMALL_STRING).at(0).text, "lmnopqrst");
	EXPECT_FLOAT_EQ(Calls(FakeRenderSystem::SMALL_CHAR).at(0).x, 72);

	render.calls.clear();
	field.KeyDownEvent(KEY_HOME);
	field.Draw(0, 0, 0, true, font);
	EXPECT_EQ(Calls(FakeRenderSystem::SMALL_STRING).at(0).text, "abcdefghij");
	EXPECT_FLOAT_EQ(Calls(FakeRenderSystem::SMALL_CHAR).at(0).x, 0);
}

TEST_F(EditFieldDrawTest, AFullLineWiderThanItsTextIsDrawnWhole) {
	// 255 characters and the cursor cell make 256 positions, more than the line holds.
	kaEditField field;
	field.SetWidthInChars(300);
	field.SetBuffer(std::string(255, 'w').c_str());
	EXPECT_NO_THROW(field.Draw(0, 0, 0, true, font));
	ASSERT_EQ(Calls(FakeRenderSystem::SMALL_STRING).size(), 1u);
	EXPECT_EQ(Calls(FakeRenderSystem::SMALL_STRING)[0].text, std::string(255, 'w'));
	EXPECT_TRUE(Common().errors.empty());
}

TEST_F(EditFieldDrawTest, EndOnAShortLineThenTypingDrawsOnlyTheText) {
	// Ctrl-E on a line shorter than the field once left the scroll below zero, and the text typed
	// after it was drawn from before the start of the line.
	kaEditField field;
	field.SetWidthInChars(10);
	Type(field, "abc");
	field.CharEvent(5);
	EXPECT_EQ(field.GetScroll(), 0);
	Type(field, "defghij");
	field.Draw(0, 0, 0, true, font);
	// Ten characters in a field of ten scroll by one to make room for the cursor, so 'a' is out of
	// view and the cursor is at 9 * 8 = 72.
	EXPECT_EQ(Calls(FakeRenderSystem::SMALL_STRING).at(0).text, "bcdefghij");
	EXPECT_FLOAT_EQ(Calls(FakeRenderSystem::SMALL_CHAR).at(0).x, 72);
}

TEST_F(EditFieldDrawTest, NoRendererDrawsNothing) {
	renderSystem = nullptr;
	kaEditField field;
	field.SetBuffer("x");
	field.Draw(0, 0, 0, true, font);
	EXPECT_TRUE(render.calls.empty());
}

} // namespace

namespace {

// The value completions the engine's own cvars carry.
class EditFieldCvarValuesTest : public LibTest {
protected:
	// The cvars under test are defined in the engine's own code, so they have to be registered
	// before they can be completed. No key state is needed, hence the plain base class.
	void SetUp() override { kaCVar::RegisterStaticVars(); }

	// The static list is returned by value, so a result stays valid when the next call clears the
	// list.
	static std::vector<std::string> Complete(const char *line) {
		static std::vector<std::string> lines;
		lines.clear();
		cvarSystem->ArgCompletion(line, [](const char *s) { lines.push_back(s); });
		return lines;
	}

	ScopedConsoleSystems console;
};

TEST_F(EditFieldCvarValuesTest, TheEnginesCvarsOfferTheirValues) {
	struct Row {
		const char *name;
		size_t count;
		const char *first;
		const char *last;
	};
	// Ranges include both ends, so 0 to 32 gives 33 lines and 0 to 1000 gives 1001, while 1 to
	// 1024 gives 1024.
	const Row rows[] = {
		{"com_showFPS", 3, "0", "2"},        {"com_showFramePacing", 3, "0", "2"},
		{"com_timestampPrints", 3, "0", "2"}, {"logFile", 3, "0", "2"},
		{"com_journal", 3, "0", "2"},         {"decl_show", 3, "0", "2"},
		{"fs_debug", 3, "0", "2"},            {"jobs_numThreads", 33, "0", "32"},
		{"jobs_queueCapacity", 1024, "1", "1024"}, {"com_maxfps", 1001, "0", "1000"},
		{"com_performancePreset", 9, "minimum", "maximum"},
	};
	for (const Row &row : rows) {
		const std::vector<std::string> lines = Complete(row.name);
		// This stops the test on a wrong count, because reading the first or last line of an empty
		// list would be undefined. It also guarantees nine presets before the one at index 4 is
		// read below.
		ASSERT_EQ(lines.size(), row.count) << row.name;
		EXPECT_EQ(lines.front(), std::string(row.name) + " " + row.first) << row.name;
		EXPECT_EQ(lines.back(), std::string(row.name) + " " + row.last) << row.name;
	}
	const std::vector<std::string> presets = Complete("com_performancePreset");
	EXPECT_EQ(presets[4], "com_performancePreset balanced");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
