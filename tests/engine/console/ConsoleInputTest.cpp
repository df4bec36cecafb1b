// The console's input line: typing, selection, clipboard, word moves, running lines, history
// browsing, and the log selection that shares its keys.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/input/KeyInput.h"
#include "support/ConsoleEvents.h"
#include "support/ConsoleSystems.h"
#include "support/FakeClipboard.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives a console of its own through key events and reads back the input line, the clipboard and
// the common output. The console is never drawn here, so no graphics are loaded.
class ConsoleInputTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedFileSystem = fileSystem;
		// The global file system is taken away for the length of the test and put back in
		// TearDown, so nothing here goes through it.
		fileSystem = nullptr;
		com_frameRealTime = 1000;
		kaKeyInput::Init();
		kaKeyInput::SetOverstrikeMode(false);
		con = std::make_unique<kaConsoleLocal>();
		con->Init();
		con->OpenForInput(false);
		// The events object works on the console it is given, so it is created after it and
		// released before it.
		events = std::make_unique<ConsoleEvents>(*con);
	}
	void TearDown() override {
		events.reset();
		con.reset();
		kaKeyInput::Shutdown();
		fileSystem = savedFileSystem;
		com_frameRealTime = 0;
	}
	std::string Line() const { return con->GetInputField().GetBuffer(); }
	int Cursor() const { return con->GetInputField().GetCursor(); }
	std::string Selected() const {
		// The line holds at most 254 characters, so a full selection and its terminator fit.
		char text[256];
		con->BuildInputSelectionText(text, sizeof(text));
		return text;
	}
	void Run(const std::string &line) {
		events->Type(line);
		events->Press(K_ENTER);
		// Enter leaves the line in the command buffer; its output exists only after the buffer has
		// been executed.
		cmdSystem->ExecuteCommandBuffer();
	}

	ScopedConsoleSystems systems;
	ScopedFakeClipboard clipboard;
	std::unique_ptr<kaConsoleLocal> con;
	std::unique_ptr<ConsoleEvents> events;
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(ConsoleInputTest, TypingStopsAtTheConsolesLimit) {
	events->Type(std::string(300, 'x'));
	EXPECT_EQ(Line().size(), 254u);
	EXPECT_EQ(Cursor(), 254);
	// Overstrike can replace but not grow past it either.
	kaKeyInput::SetOverstrikeMode(true);
	events->Press(K_HOME);
	events->Type("ab");
	EXPECT_EQ(Line().substr(0, 3), "abx");
	events->Press(K_END);
	// At the end of the line there is no character to replace, so overstrike would have to grow
	// the full line and the key is ignored.
	events->Type("z");
	EXPECT_EQ(Line().size(), 254u);
	kaKeyInput::SetOverstrikeMode(false);
	// Control characters are never typed.
	con->Clear();
	con->GetInputField().Clear();
	// The literal is split because a hex escape takes every hex digit after it: joined, \x1b and b
	// would be read as a single escape.
	events->Type("a\x01\x1b"
	             "b");
	EXPECT_EQ(Line(), "ab");
}

TEST_F(ConsoleInputTest, PasteFoldsRunsOfBreaksIntoOneSpaceAndDropsOtherControls) {
	clipboard.Set("echo\t\n\n\rone\x02two");
	events->Type("> ");
	events->Press('v', {K_CTRL});
	EXPECT_EQ(Line(), "> echo onetwo");
	// Two characters were typed and 11 pasted, which puts the cursor at 13.
	EXPECT_EQ(Cursor(), 13);
	// Shift+Insert pastes over the selection.
	clipboard.Set("X");
	events->Press(K_LEFTARROW, {K_SHIFT});
	// Two steps left select "wo", which the paste replaces with X.
	events->Press(K_LEFTARROW, {K_SHIFT});
	events->Press(K_INS, {K_SHIFT});
	EXPECT_EQ(Line(), "> echo onetX");
}

TEST_F(ConsoleInputTest, SelectionsCutCopyAndMoveLikeATextField) {
	events->Type("alpha beta gamma");
	for (int i = 0; i < 3; i++) {
		events->Press(K_LEFTARROW, {K_SHIFT});
	}
	EXPECT_EQ(Selected(), "mma");
	events->Press(K_LEFTARROW);
	// The cursor was already at 13, the left end of the selection. A plain arrow only collapses
	// the selection to that end and does not go on to 12.
	EXPECT_EQ(Cursor(), 13);
	EXPECT_FALSE(con->HasInputSelection());

	events->Press(K_HOME);
	events->Press(K_RIGHTARROW, {K_SHIFT, K_CTRL});
	EXPECT_EQ(Selected(), "alpha ");
	events->Press('c', {K_CTRL});
	EXPECT_EQ(clipboard.text, "alpha ");
	events->Press('x', {K_CTRL});
	EXPECT_EQ(Line(), "beta gamma");
	events->Press('a', {K_CTRL});
	EXPECT_EQ(Selected(), "beta gamma");
	events->Press(K_BACKSPACE);
	EXPECT_EQ(Line(), "");
}

TEST_F(ConsoleInputTest, WordMovesStopAtWordStarts) {
	events->Type("one  two three");
	const struct {
		int from;
		int direction;
		int to;
	} cases[] = {
	    {1, 1, 5},   // middle of a word: to the next word's start
	    {3, 1, 9},   // a run of spaces: past them, the word and the space after
	    {12, 1, 14}, // the last word: to the end
	    {14, -1, 9}, // back to the start of the word
	    {7, -1, 5},  {5, -1, 0}, {0, -1, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(con->SeekWordCursor(c.from, c.direction), c.to) << c.from << " " << c.direction;
	}
	events->Press(K_HOME);
	events->Press(K_RIGHTARROW, {K_CTRL});
	EXPECT_EQ(Cursor(), 5);
	// The cursor is on the t of "two", so that is the letter removed.
	events->Press(K_DEL);
	EXPECT_EQ(Line(), "one  wo three");
}

TEST_F(ConsoleInputTest, RunningALineEchoesItAndStoresItOnce) {
	Run("echo hi");
	Run("echo hi");
	Run("   ");
	// The repeated line is stored once and the blank one not at all.
	EXPECT_EQ(con->GetHistoryCount(), 1);
	EXPECT_EQ(Line(), "");
	EXPECT_NE(Common().Output().find("]echo hi\nhi \n]echo hi\nhi \n"), std::string::npos) << Common().Output();

	kaCVar secret("test_secret", "", CVAR_PRIVATE, "a private value");
	// Naming a private variable still sets it, but the echo is replaced and the line stays out of
	// the history, so the count remains 1.
	Run("set test_secret hunter2");
	EXPECT_EQ(cvarSystem->GetCVarString("test_secret"), std::string("hunter2"));
	EXPECT_NE(Common().Output().find("]<private command redacted>\n"), std::string::npos);
	EXPECT_EQ(Common().Output().find("hunter2"), std::string::npos);
	EXPECT_EQ(con->GetHistoryCount(), 1);
}

TEST_F(ConsoleInputTest, HistoryBrowsingStopsAfterSixtyFourAndRestoresTheLiveLine) {
	for (int i = 0; i < 100; i++) {
		con->AddToHistory(("cmd" + std::to_string(i)).c_str());
	}
	// A word nothing completes, so the arrows are not the popup's.
	events->Type("qqqqq");
	// Moves the cursor to 4, away from the end, so the check further down can tell that it was
	// restored with the line.
	events->Press(K_LEFTARROW);
	ASSERT_FALSE(con->HasActiveCompletionPopup());
	for (int i = 0; i < 80; i++) {
		events->Press(K_UPARROW);
	}
	// The last 64 of 100 commands are cmd36 to cmd99. The 80 presses go beyond that, and the
	// surplus ones stay on the oldest.
	EXPECT_EQ(Line(), "cmd36");
	EXPECT_EQ(Cursor(), 5);
	// From cmd36, 63 steps forward reach cmd99; one more leaves the history for the line being
	// typed.
	for (int i = 0; i < 63; i++) {
		events->Press('n', {K_CTRL});
	}
	EXPECT_EQ(Line(), "cmd99");
	events->Press(K_DOWNARROW);
	EXPECT_EQ(Line(), "qqqqq");
	EXPECT_EQ(Cursor(), 4);
	events->Press(K_DOWNARROW);
	EXPECT_EQ(Line(), "qqqqq");
}

TEST_F(ConsoleInputTest, FunctionKeysRunTheirBindingsAndCtrlLClears) {
	kaKeyInput::SetBinding(K_F1 + 4, "echo from F5");
	events->Press(K_F1 + 4);
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_NE(Common().Output().find("from F5"), std::string::npos);

	con->Print("a\nb\nc\n");
	const int line = con->GetCurrentLine();
	events->Press('L', {K_CTRL});
	// Clearing blanks the text but keeps the current line number.
	EXPECT_EQ(con->GetCurrentLine(), line);
	// The character is in the low byte of each cell, so the rest is masked off.
	EXPECT_EQ(con->LinePtr(0)[0] & 0xFF, ' ');

	events->Press(K_ESCAPE);
	EXPECT_FALSE(con->Active());
}

TEST_F(ConsoleInputTest, TheLogSelectionCopiesWholeLinesWithoutTrailingBlanks) {
	con->Print("first line   \nsecond\nthird one\nfourth\n");
	// From column 6 of the first line to column 5 of the third: "line", all of "second", then
	// "third".
	con->SetLogCursor(0, 6, false);
	con->SetLogCursor(2, 5, true);
	char text[512];
	con->BuildLogSelectionText(text, sizeof(text));
	EXPECT_EQ(std::string(text), "line\nsecond\nthird");
	events->Press('c', {K_CTRL});
	// With the log in focus, Ctrl+C takes the log selection rather than the input line.
	EXPECT_EQ(clipboard.text, "line\nsecond\nthird");
	// Ctrl+Shift+Up extends it one line up while the log has the focus.
	events->Press(K_UPARROW, {K_CTRL, K_SHIFT});
	con->BuildLogSelectionText(text, sizeof(text));
	EXPECT_EQ(std::string(text), "line\nsecon");
	// Typing takes the focus back to the line and drops the log selection.
	events->Type("x");
	EXPECT_EQ(con->GetLogFocus(), 0);
	EXPECT_FALSE(con->HasLogSelection());
	events->Press('a', {K_CTRL});
	EXPECT_EQ(Selected(), "x");
	con->SelectAllLog();
	con->BuildLogSelectionText(text, sizeof(text));
	EXPECT_EQ(std::string(text), "first line\nsecond\nthird one\nfourth\n");
}

TEST_F(ConsoleInputTest, DeletingRangesClampsAndIgnoresNegativeEnds) {
	events->Type("abcdef");
	// The start is clamped to 0, so a and b are removed. A negative end, as in the next call,
	// removes nothing, and an end beyond the text stops at its length.
	con->DeleteInputRange(-3, 2);
	EXPECT_EQ(Line(), "cdef");
	con->DeleteInputRange(1, -1);
	EXPECT_EQ(Line(), "cdef");
	con->DeleteInputRange(2, 100);
	EXPECT_EQ(Line(), "cd");
	// An empty range removes nothing but still moves the cursor to it.
	con->DeleteInputRange(1, 1);
	EXPECT_EQ(Cursor(), 1);
	con->InsertInputTextAt("XY", 1);
	EXPECT_EQ(Line(), "cXYd");
	EXPECT_EQ(Cursor(), 3);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
