// The console's cells, wrapping, layout, notify times, opening and closing, history and dump.

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/ConsoleLocal.h"
#include "lib/dict/LangDict.h"
#include "platform/EventQueue.h"
#include "renderer/system/RenderSystem.h"
#include "support/NullRenderSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives a console object directly and checks what ends up in its cells, its counters and its
// files. Text goes in through Print and is read back cell by cell through LinePtr, while key and
// character events go in through ProcessEvent, whose result tells whether the console took them.
// The console reads globals such as renderSystem, fileSystem and com_frameRealTime, so the fixture
// points them at known values before Init and puts the two systems back afterwards. The render
// system below exists to give the layout test a screen size it can change. The file tests build on
// the same fixture, with a fake file system in place of none.
class SizedRenderSystem : public NullRenderSystem {
public:
	int GetScreenWidth() const override { return width; }
	int GetScreenHeight() const override { return height; }
	int width = 640;
	int height = 480;
};

class ConsoleTest : public LibTest {
protected:
	// The two global systems are saved and cleared before Init, so the console starts with no
	// screen to measure and no history file to read. Without a renderer the layout is the 640x480
	// one, 78 columns of width 8, which the wrapping and tab tests count on.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedFileSystem = fileSystem;
		savedRenderSystem = renderSystem;
		fileSystem = nullptr;
		renderSystem = nullptr;
		com_frameRealTime = 1000;
		con = std::make_unique<kaConsoleLocal>();
		con->Init();
	}
	// The console goes first, while the globals are still those of the test. Restoring them
	// earlier would let its destruction work on the saved systems.
	void TearDown() override {
		con.reset();
		fileSystem = savedFileSystem;
		renderSystem = savedRenderSystem;
		com_frameRealTime = 0;
	}

	// Line n's characters up to the line width, trailing blanks kept.
	std::string Text(int n) const {
		std::string s;
		for (int i = 0; i < con->GetLineWidth(); i++) {
			s += static_cast<char>(con->LinePtr(n)[i] & 0xFF);
		}
		return s;
	}
	std::string Trimmed(int n) const {
		std::string s = Text(n);
		// On an all-blank line find_last_not_of returns npos, and npos + 1 wraps to 0, so the
		// whole string is erased and the result is empty.
		s.erase(s.find_last_not_of(' ') + 1);
		return s;
	}
	// A cell packs the colour index above the low byte that holds the character, so the shift
	// drops the character.
	int Color(int n, int column) const { return con->LinePtr(n)[column] >> 8; }

	// Declared before con, so the systems are built before the console and destroyed after it.
	ScopedConsoleSystems systems;
	std::unique_ptr<kaConsoleLocal> con;
	kaFileSystem *savedFileSystem = nullptr;
	kaRenderSystem *savedRenderSystem = nullptr;
};

TEST_F(ConsoleTest, WordsMoveWholeToTheNextLineAndLineLongWordsBreak) {
	ASSERT_EQ(con->GetLineWidth(), 78);
	// A 10-letter word after a space at column 73 does not fit in the 5 columns left.
	con->Print((std::string(72, 'a') + " bbbbbbbbbb").c_str());
	EXPECT_EQ(Trimmed(0), std::string(72, 'a'));
	EXPECT_EQ(Trimmed(1), "bbbbbbbbbb");

	// A word exactly as long as a line stays where it starts and breaks at the line end.
	con->Print((std::string("\nxy ") + std::string(78, 'w')).c_str());
	// The three characters "xy " leave 75 columns, so 75 of the 78 letters fill the line and the
	// other 3 go on to the next. Moving the word down would gain nothing for a word that fills a
	// line by itself.
	EXPECT_EQ(Text(2), "xy " + std::string(75, 'w'));
	EXPECT_EQ(Trimmed(3), "www");

	// Only a word's first character checks: the rest of a broken word runs on.
	con->Print("\n");
	con->Print(std::string(77, 'k').c_str());
	// This begins a new Print call but not a new word, because the cell before it holds a letter.
	// One column is left, so "l" fills it and "mn" runs on; treating the start of a call as the
	// start of a word would move all three letters down.
	con->Print("lmn");
	EXPECT_EQ(Text(4), std::string(77, 'k') + "l");
	EXPECT_EQ(Trimmed(5), "mn");
}

TEST_F(ConsoleTest, TabsPadToTheNextMultipleOfFourAndWriteAtLeastOneSpace) {
	const struct {
		const char *text;
		int column;
	} cases[] = {{"abcde\t", 8}, {"abcdefgh\t", 12}, {"\t", 4}, {"abc\tx", 5}};
	for (const auto &c : cases) {
		con->Print("\n");
		con->Print(c.text);
		EXPECT_EQ(con->GetColumn(), c.column) << c.text;
	}
	// A tab at the line end feeds the line.
	con->Print("\n");
	// From column 76 the next stop would be 80, past the 78 columns of the line, so the column
	// returns to 0.
	con->Print((std::string(76, 'q') + "\t").c_str());
	EXPECT_EQ(con->GetColumn(), 0);
}

TEST_F(ConsoleTest, ColourEscapesSetTheCellColour) {
	con->Print("^3abc");
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(Color(0, i), 3);
	}
	EXPECT_EQ(Trimmed(0), "abc");

	const struct {
		const char *text;
		// Colour 10 is the console's own, as the bare "x" shows. ":" follows "9" in ASCII and so
		// gives index 10 directly, while ^0 and ^r return to 10 from another colour. The ^c900 and
		// ^nA escapes leave the colour set before them in force.
		int color;
	} cases[] = {
	    {"^:x", 10},     {"^5^0x", 10},        {"^7^rx", 10}, {"^2^c900x", 2}, {"^9x", 9}, {"x", 10},
	    {"^1^nAx", 1},
	};
	for (const auto &c : cases) {
		con->Print("\n");
		con->Print(c.text);
		const int line = con->GetCurrentLine();
		// GetColumn is where the next character will go, so the x just printed is one cell back.
		const int column = con->GetColumn() - 1;
		ASSERT_GE(column, 0) << c.text;
		EXPECT_EQ(con->LinePtr(line)[column] & 0xFF, 'x') << c.text;
		EXPECT_EQ(Color(line, column), c.color) << c.text;
	}
	// Every call starts in the console's own colour.
	con->Print("\n^4a");
	con->Print("b");
	EXPECT_EQ(Color(con->GetCurrentLine(), 1), 10);
}

TEST_F(ConsoleTest, CharactersOutsideTheCodePageBecomeAQuestionMark) {
	// The active code page is global, so it is put back at the end for the tests that run after
	// this one.
	const langCodePage_t saved = LangDict_GetActiveCodePage();
	const struct {
		langCodePage_t page;
		// The full stop shows that a sequence of several bytes took one cell and swallowed nothing
		// after it. It also ends the hex escape in the literal, which a letter from a to f would
		// extend.
		const char *text; // one character, then '.'
		int cell;
	} cases[] = {
	    {LANGDICT_CODEPAGE_WESTERN, "\xC3\xA9.", 0xE9},         // U+00E9
	    {LANGDICT_CODEPAGE_WESTERN, "\xE2\x80\xA6.", 0x85},     // U+2026
	    {LANGDICT_CODEPAGE_WESTERN, "\xE4\xB8\xAD.", '?'},      // U+4E2D: in no page
	    {LANGDICT_CODEPAGE_WESTERN, "\xD0\x96.", '?'},          // U+0416
	    {LANGDICT_CODEPAGE_CYRILLIC, "\xD0\x96.", 0xC6},        // U+0416
	    {LANGDICT_CODEPAGE_CYRILLIC, "\xC3\xA9.", '?'},         // U+00E9
	    {LANGDICT_CODEPAGE_WESTERN, "\xE9.", 0xE9},              // a lone page byte is read as itself
	};
	for (const auto &c : cases) {
		LangDict_SetActiveCodePage(c.page);
		con->Print("\n");
		con->Print(c.text);
		const int line = con->GetCurrentLine();
		EXPECT_EQ(con->LinePtr(line)[0] & 0xFF, c.cell) << c.text;
		EXPECT_EQ(con->LinePtr(line)[1] & 0xFF, '.') << c.text;
		EXPECT_EQ(con->GetColumn(), 2) << c.text;
	}
	LangDict_SetActiveCodePage(saved);
}

TEST_F(ConsoleTest, LayoutFollowsTheAspectRatioAndRewrapsTheKeptText) {
	SizedRenderSystem rs;
	renderSystem = &rs;
	// The character width is 8 scaled by 4:3 over the screen's aspect ratio and held between 2 and
	// 64; the line width is 640 over that, less 2 columns, and at most 255. At 1280x1024 the width
	// is 8.533, so 75 - 2 = 73. At 1920x1080 it is 6, and 104.67 becomes 105, so the count is not
	// cut down to a whole number.
	const struct {
		int w, h, lineWidth;
		float charWidth;
	} cases[] = {
	    {640, 480, 78, 8.0f}, {1920, 1080, 105, 6.0f}, {100000, 100, 255, 2.0f}, {100, 100000, 8, 64.0f},
	    {1280, 1024, 73, 8.0f * (4.0f / 3.0f) / (1280.0f / 1024.0f)},
	};
	for (const auto &c : cases) {
		rs.width = c.w;
		rs.height = c.h;
		con->UpdateLayoutMetrics(false);
		EXPECT_EQ(con->GetLineWidth(), c.lineWidth) << c.w << "x" << c.h;
		EXPECT_FLOAT_EQ(con->GetCharWidth(), c.charWidth) << c.w << "x" << c.h;
		EXPECT_FLOAT_EQ(con->GetWideCharWidth(), 2 * c.charWidth) << c.w << "x" << c.h;
		EXPECT_EQ(con->GetInputWidthInChars(), c.lineWidth);
	}

	rs.width = 640;
	rs.height = 480;
	con->UpdateLayoutMetrics(false);
	con->Print((std::string(100, 'z') + "\n").c_str());
	EXPECT_EQ(con->GetCurrentLine(), 2);
	rs.width = 1920;
	rs.height = 1080;
	com_frameRealTime = 5000;
	// No layout call comes between the new size and this one, so Print itself has to notice the
	// change and rewrap before it adds its text. The line counter goes back from 2 to 1 with it.
	con->Print("next");
	// The kept text is laid out again at 105 columns: 100 letters fit on one line.
	EXPECT_EQ(Trimmed(0), std::string(100, 'z'));
	EXPECT_EQ(Trimmed(1), "next");
	EXPECT_EQ(con->GetCurrentLine(), 1);
	EXPECT_EQ(con->GetBottomLine(), 1);
}

TEST_F(ConsoleTest, LineFeedsStampNotifyTimesAndTheViewFollowsUnlessScrolledBack) {
	// With the real time at 0 the stamps come from com_frameTime instead, hence 77.
	com_frameRealTime = 0;
	com_frameTime = 77;
	con->Print("a\n");
	EXPECT_EQ(con->GetNotifyTime(0), 77);
	EXPECT_EQ(con->GetNotifyTime(1), 77);
	com_frameRealTime = 2000;
	con->Print("b\nc");
	EXPECT_EQ(con->GetNotifyTime(1), 2000);
	EXPECT_EQ(con->GetNotifyTime(2), 2000);
	con->ClearNotifyLines();
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(con->GetNotifyTime(i), 0);
	}

	std::string many;
	for (int i = 0; i < 800; i++) {
		many += "line\n";
	}
	con->Print(many.c_str());
	EXPECT_EQ(con->GetBottomLine(), con->GetCurrentLine());

	con->SetBottomLine(con->GetCurrentLine() - 10);
	con->Print("x\ny\n");
	// The view stays on its line while two new ones arrive, so a distance of 10 grows to 12.
	EXPECT_EQ(con->GetCurrentLine() - con->GetBottomLine(), 12);
	con->Print(many.c_str());
	// Staying put would leave the view 812 lines behind, but the scroll-back holds 768 lines, so
	// it is pushed along with the oldest kept line, 767 above the current one.
	EXPECT_EQ(con->GetCurrentLine() - con->GetBottomLine(), 767);
}

TEST_F(ConsoleTest, ClearBlanksTheTextButKeepsTheLineCounter) {
	con->Print("one\ntwo\nthr");
	con->Clear();
	EXPECT_EQ(con->GetCurrentLine(), 2);
	EXPECT_EQ(con->GetColumn(), 3);
	EXPECT_EQ(con->GetBottomLine(), 2);
	EXPECT_TRUE(con->GetPrintedText().IsEmpty());
	// Cleared cells are spaces in colour 5, not in the colour 10 that plain printed text gets.
	EXPECT_EQ(con->LinePtr(0)[0], (5 << 8) | ' ');
}

TEST_F(ConsoleTest, PrintedTextIsTrimmedToTheNewestText) {
	std::string chunk(64 * 1024 - 1, 'p');
	chunk += '\n';
	for (int i = 0; i < 27; i++) {
		con->Print(chunk.c_str());
	}
	// 27 chunks of 65,536 are 1,769,472 characters and are still kept whole. The four of "TAIL"
	// cross the limit and cut the text to 1,572,864, well below it, so the next prints need no
	// trimming; the 196,612 characters dropped come from the front.
	EXPECT_EQ(con->GetPrintedText().Length(), 27 * 64 * 1024);
	con->Print("TAIL");
	EXPECT_EQ(con->GetPrintedText().Length(), 0x180000);
	EXPECT_EQ(std::string(con->GetPrintedText().c_str()).substr(0x180000 - 4), "TAIL");
}

TEST_F(ConsoleTest, OpeningSetsATargetAndClosingDropsAtOnce) {
	cvarSystem->SetCVarString("con_height", "0.5");
	com_frameRealTime = 3000;
	con->OpenForInput(false);
	EXPECT_TRUE(con->Active());
	EXPECT_FLOAT_EQ(con->GetTargetFraction(), 0.5f);
	EXPECT_TRUE(cvarSystem->GetCVarBool("ui_chat"));
	con->CloseFromInput();
	EXPECT_FALSE(con->Active());
	EXPECT_FLOAT_EQ(con->GetTargetFraction(), 0.0f);
	EXPECT_FLOAT_EQ(con->GetCurrentOpenFraction(), 0.0f);
	EXPECT_FALSE(cvarSystem->GetCVarBool("ui_chat"));
	con->OpenForInput(true);
	// The argument true opens to a fixed fifth of the screen, whatever con_height says.
	EXPECT_FLOAT_EQ(con->GetTargetFraction(), 0.2f);
	// The function answers for the global localConsole, not for con, which is open here.
	EXPECT_TRUE(velmor::Console_BlocksNativeInput() == localConsole.Active());
}

TEST_F(ConsoleTest, TheConsoleKeyTogglesAndAClosedConsoleLetsEventsPass) {
	const auto key = [](int value, bool down) { return sysEvent_s{SE_KEY, value, down ? 1 : 0, 0, nullptr}; };
	const sysEvent_s letterDown = key('a', true);
	const sysEvent_s toggleDown = key('`', true);
	const sysEvent_s toggleUp = key('`', false);
	const sysEvent_s shiftedDown = key('~', true);
	const sysEvent_s character{SE_CHAR, 'a', 0, 0, nullptr};

	EXPECT_FALSE(con->ProcessEvent(&letterDown, false));
	EXPECT_FALSE(con->ProcessEvent(&character, false));
	// Forced events reach even a closed console; the toggle key never acts when forced.
	EXPECT_TRUE(con->ProcessEvent(&letterDown, true));
	EXPECT_TRUE(con->ProcessEvent(&toggleDown, true));
	EXPECT_FALSE(con->Active());

	// The release of the console key is taken even while the console is closed, though it changes
	// nothing; the press alone toggles.
	EXPECT_TRUE(con->ProcessEvent(&toggleUp, false));
	EXPECT_FALSE(con->Active());
	EXPECT_TRUE(con->ProcessEvent(&toggleDown, false));
	EXPECT_TRUE(con->Active());
	EXPECT_TRUE(con->ProcessEvent(&letterDown, false));
	EXPECT_TRUE(con->ProcessEvent(&character, false));
	// The shifted character of the same key toggles as well, here closing the console.
	EXPECT_TRUE(con->ProcessEvent(&shiftedDown, false));
	EXPECT_FALSE(con->Active());

	// Without con_allowConsole only Ctrl+Alt opens it.
	cvarSystem->SetCVarBool("con_allowConsole", false);
	EXPECT_FALSE(con->ProcessEvent(&toggleDown, false));
	EXPECT_FALSE(con->Active());
	cvarSystem->SetCVarBool("con_allowConsole", true);
}

// The character the console key types after its press is the console's, whether the press opened
// or closed it: closed, it would otherwise reach the field under the console. A console character
// typed later, with the console closed, passes.
TEST_F(ConsoleTest, TheConsoleKeysOwnCharacterNeverPassesThrough) {
	const sysEvent_s toggleDown{SE_KEY, '`', 1, 0, nullptr};
	const sysEvent_s toggleUp{SE_KEY, '`', 0, 0, nullptr};
	const sysEvent_s letterDown{SE_KEY, 'a', 1, 0, nullptr};
	const sysEvent_s grave{SE_CHAR, '`', 0, 0, nullptr};
	const struct {
		const char *name;
		// Events sent before the console key's character, which the loop then sends last and
		// checks.
		std::vector<const sysEvent_s *> before;
		bool consumed;
	} cases[] = {
	    {"after the press that opens", {&toggleDown}, true},
	    {"after the press that closes", {&toggleDown, &grave, &toggleUp, &toggleDown}, true},
	    {"after the release that follows the closing press", {&toggleDown, &grave, &toggleUp, &toggleDown, &toggleUp},
	     true},
	    {"typed later with the console closed", {&toggleDown, &toggleDown, &grave, &letterDown}, false},
	    {"a second one after the closing press", {&toggleDown, &toggleDown, &grave}, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		con->Close();
		const sysEvent_s reset = letterDown;
		// Closing and then pressing an ordinary key gives each case the same start, whatever the
		// case before it left behind.
		con->ProcessEvent(&reset, false);
		for (const sysEvent_s *event : c.before) {
			con->ProcessEvent(event, false);
		}
		EXPECT_EQ(con->ProcessEvent(&grave, false), c.consumed);
	}
	con->Close();
}

TEST_F(ConsoleTest, PointerTestOpensTheConsoleAtThePoint) {
	// The command works on the global console, so the fixture's own con would show nothing of it.
	kaConsoleLocal &global = localConsole;
	global.Init();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "conPointerTest 12.5 300");
	EXPECT_TRUE(global.Active());
	EXPECT_TRUE(global.IsPointerValid());
	EXPECT_FLOAT_EQ(global.GetPointerX(), 12.5f);
	EXPECT_FLOAT_EQ(global.GetPointerY(), 300.0f);
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "conPointerTest 1");
	EXPECT_NE(Common().Output().find("usage: conPointerTest <x> <y>"), std::string::npos);
	global.Close();
	global.Shutdown();
}

class ConsoleFileTest : public ConsoleTest {
protected:
	void SetUp() override {
		// The base has to run first: it saves the old file system and clears the pointer, so
		// setting the fake before it would lose the fake and restore the wrong one later. It also
		// means Init ran without files, and each test loads the history itself.
		ConsoleTest::SetUp();
		fileSystem = &fs;
	}
	// Binary mode keeps carriage returns visible to the comparisons. A file that cannot be opened
	// reads as an empty string.
	std::string Disk(const char *name) const {
		std::ifstream in(fs.OSPath(name), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), {});
	}
	FakeFileSystem fs;
};

TEST_F(ConsoleFileTest, HistoryLoadsDistinctNonBlankLines) {
	fs.WriteDiskFile("consolehistory.dat", "a\r\nb\n\nb\n   \nc");
	con->LoadCommandHistory();
	ASSERT_EQ(con->GetHistoryCount(), 3);
	EXPECT_STREQ(con->GetHistoryEntry(0), "a");
	EXPECT_STREQ(con->GetHistoryEntry(1), "b");
	EXPECT_STREQ(con->GetHistoryEntry(2), "c");
	// The cursor rests one past the newest entry.
	EXPECT_EQ(con->GetHistoryCursor(), 3);
	// Nothing private was in it, so it is left as it was.
	EXPECT_EQ(Disk("consolehistory.dat"), "a\r\nb\n\nb\n   \nc");
	EXPECT_EQ(fs.BufferCount(), 0);

	con->AddToHistory("d");
	// Adding an entry writes the file at once, in its normal form: one entry a line, without the
	// carriage return, blank lines and repeat of the loaded file.
	EXPECT_EQ(Disk("consolehistory.dat"), "a\nb\nc\nd\n");
	// A pasted line break stays inside its entry.
	con->AddToHistory("e\nquit\r");
	// Both breaks become spaces. Written as they were, "quit" would load as an entry of its own
	// next time.
	EXPECT_EQ(Disk("consolehistory.dat"), "a\nb\nc\nd\ne quit \n");
}

TEST_F(ConsoleFileTest, AZeroByteEndsAHistoryLineBeforeItsCarriageReturnIsLookedFor) {
	static const char file[] = "a\r\0junk\r\nb\0\nb\n";
	// The length is passed because the text holds zero bytes, at which a plain C string would end;
	// the 1 taken off is the literal's own terminator.
	fs.WriteDiskFile("consolehistory.dat", std::string(file, sizeof(file) - 1));
	con->LoadCommandHistory();
	ASSERT_EQ(con->GetHistoryCount(), 2);
	// Cutting at the zero byte leaves "a\r", whose carriage return is then removed. In the other
	// order the one after "junk" would go and the entry would keep its own.
	EXPECT_STREQ(con->GetHistoryEntry(0), "a");
	EXPECT_STREQ(con->GetHistoryEntry(1), "b");
}

TEST_F(ConsoleFileTest, HistoryDropsPrivateLinesAndRewritesTheFile) {
	kaCVar secret("test_private_token", "", CVAR_SYSTEM | CVAR_PRIVATE, "a private value");
	// The variable has to be registered before the history loads, since its CVAR_PRIVATE flag is
	// what marks the line naming it.
	cvarSystem->Register(&secret);
	fs.WriteDiskFile("consolehistory.dat", "map demo\nset test_private_token hunter2\nkick 3\n");
	con->LoadCommandHistory();
	ASSERT_EQ(con->GetHistoryCount(), 2);
	EXPECT_EQ(Disk("consolehistory.dat"), "map demo\nkick 3\n");
}

TEST_F(ConsoleFileTest, HistoryKeepsTheNewestSixtyFourAndSavesOnShutdown) {
	for (int i = 0; i < 70; i++) {
		con->AddToHistory(std::to_string(i).c_str());
	}
	con->Shutdown();
	std::string expected;
	// Of entries 0 to 69 the newest 64 are 6 to 69.
	for (int i = 6; i < 70; i++) {
		expected += std::to_string(i) + "\n";
	}
	EXPECT_EQ(Disk("consolehistory.dat"), expected);
}

TEST_F(ConsoleFileTest, DumpWritesCrLfLinesWithoutLeadingBlanksOrTrailingSpace) {
	con->Print("\n\n   \n^2first  \n\n  second\t\n");
	con->Dump("out.txt");
	// The three blank lines at the start are skipped, but the one between the texts stays. The tab
	// was stored as spaces and is trimmed with them, and the colour escape leaves no trace. The
	// last empty line is the one the final line end started.
	EXPECT_EQ(Disk("out.txt"), "first\r\n\r\n  second\r\n\r\n");
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
