/*
 * Handles keyboard editing, command submission, history recall, log selection and selection
 * drawing for the console. KeyDownEvent is the entry for keys: it deals with function keys, Enter,
 * Escape and a few Ctrl keys itself, offers the rest to InputKeyDownEvent, then tries history and
 * scrolling, and finally hands the key to inputField. Input and log each keep an anchor and a
 * cursor, and starting a selection in one drops that of the other, with logFocus telling which
 * side has the keyboard. Log positions are absolute line numbers, so they must be checked against
 * currentLine and TOTAL_LINES before cells are read. Input edits end in InputEdited, which
 * refreshes the completion state from the new text.
 */
#include <cctype>
#include <cstring>
#include <vector>

#include "engine/cvars/TypedQuit.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "engine/session/Session.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"

static bool ShiftDown() { return kaKeyInput::IsDown(K_SHIFT); }

static bool CtrlDown() { return kaKeyInput::IsDown(K_CTRL); }

// Letters arrive as their lower-case characters; an upper-case one still means the same key.
static int LowerKey(int key) { return key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key; }

// Common tail of the input edits and cursor moves: the keyboard goes back to the input line, the
// log selection collapses, and completion is worked out again. Call it after the buffer and cursor
// are final, since the rebuild depends on them.
void kaConsoleLocal::InputEdited() {
	logFocus = 0;
	ClearLogSelection();
	RebuildCompletionState();
}

// ---- the input line ----

void kaConsoleLocal::SetInputCursor(int position, bool extend) {
	if (!extend) {
		inputSelectionAnchor = -1;
	} else if (inputSelectionAnchor < 0) {
		// The anchor is the cursor's place before this move, so it has to be read before SetCursor
		// below. Further extending moves keep the same anchor; -1 means there is none.
		inputSelectionAnchor = inputField.GetCursor();
	}
	inputField.SetCursor(std::clamp(position, 0, inputField.GetLength()));
	InputEdited();
}

void kaConsoleLocal::SelectAllInput() {
	inputSelectionAnchor = 0;
	inputField.SetCursor(inputField.GetLength());
	InputEdited();
}

bool kaConsoleLocal::HasInputSelection() const {
	// An anchor equal to the cursor counts as no selection, so extending out and back again
	// selects nothing.
	return inputSelectionAnchor >= 0 && inputSelectionAnchor != inputField.GetCursor();
}

// Yields a half-open range with start <= end whichever way the selection was made; without a
// selection both are the cursor.
void kaConsoleLocal::GetInputSelectionRange(int &start, int &end) const {
	const int cursor = inputField.GetCursor();
	if (!HasInputSelection()) {
		start = end = cursor;
		return;
	}
	// The text may have become shorter since the anchor was set, so the anchor is held to the
	// current length to keep callers from reading past the end.
	const int anchor = std::min(inputSelectionAnchor, inputField.GetLength());
	start = std::min(anchor, cursor);
	end = std::max(anchor, cursor);
}

bool kaConsoleLocal::IsInputSelectionHit(int position) const {
	int start = 0;
	int end = 0;
	GetInputSelectionRange(start, end);
	// Both edges count as hits: with characters 2 to 5 selected, position 5, just after the last
	// one, is still inside.
	return HasInputSelection() && start <= position && position <= end;
}

// Writes at most size - 1 characters and terminates the result; a selection that doesn't fit is
// cut, and an empty one gives an empty string.
void kaConsoleLocal::BuildInputSelectionText(char *out, int size) const {
	if (out == nullptr || size <= 0) {
		return;
	}
	int start = 0;
	int end = 0;
	GetInputSelectionRange(start, end);
	const int length = std::min(end - start, size - 1);
	std::memcpy(out, inputField.GetBuffer() + start, static_cast<size_t>(length));
	out[length] = '\0';
}

// Removes the characters from start up to but not including end, and leaves the cursor at start.
// Both are clamped to the text, and an empty range only places the cursor and drops the anchor.
void kaConsoleLocal::DeleteInputRange(int start, int end) {
	if (end < 0) {
		return;
	}
	const int length = inputField.GetLength();
	start = std::clamp(start, 0, length);
	end = std::clamp(end, 0, length);
	if (start >= end) {
		inputField.SetCursor(start);
		inputSelectionAnchor = -1;
		return;
	}
	char *buffer = inputField.GetBuffer();
	// The extra byte carries the terminator along. Deleting 1 to 3 from "hello" moves the three
	// bytes "lo" plus terminator down to index 1, giving "hlo".
	std::memmove(buffer + start, buffer + end, static_cast<size_t>(length - end + 1));
	inputField.SetCursor(start);
	inputSelectionAnchor = -1;
	InputEdited();
}

void kaConsoleLocal::DeleteInputSelection() {
	if (!HasInputSelection()) {
		return;
	}
	int start = 0;
	int end = 0;
	GetInputSelectionRange(start, end);
	DeleteInputRange(start, end);
}

// Replaces the selection, if there is one, with a single character, then overwrites or inserts
// depending on the overstrike mode. A character that would exceed MAX_INPUT_LENGTH is dropped.
void kaConsoleLocal::InsertInputChar(int ch) {
	// Control characters, and values that are no byte of the code page, are not text.
	if (ch < 32 || ch > 255) {
		return;
	}
	// Must come before length and cursor are read, as deleting changes both.
	DeleteInputSelection();
	char *buffer = inputField.GetBuffer();
	const int length = inputField.GetLength();
	const int cursor = inputField.GetCursor();
	if (kaKeyInput::GetOverstrikeMode()) {
		if (cursor >= MAX_INPUT_LENGTH) {
			return;
		}
		buffer[cursor] = static_cast<char>(ch);
		// Overstriking at the end of the text lengthens it and overwrites the terminator, so a new
		// one is written behind it. The buffer therefore needs MAX_INPUT_LENGTH + 1 bytes.
		if (cursor == length) {
			buffer[cursor + 1] = '\0';
		}
	} else {
		if (length >= MAX_INPUT_LENGTH) {
			return;
		}
		// Shifts the tail with its terminator one place right. For "abd" with the cursor at 2, two
		// bytes move and the freed slot takes the new character.
		std::memmove(buffer + cursor + 1, buffer + cursor, static_cast<size_t>(length - cursor + 1));
		buffer[cursor] = static_cast<char>(ch);
	}
	inputField.SetCursor(cursor + 1);
	inputSelectionAnchor = -1;
	InputEdited();
}

// Moves the cursor even when the text is null or empty. The text goes through InsertInputChar one
// byte at a time, so overstrike mode and the length limit apply to it as they do to typing;
// "a\r\n\tb" arrives as "a b".
void kaConsoleLocal::InsertInputTextAt(const char *text, int position) {
	SetInputCursor(position, false);
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	// Marks a multi-character insertion in progress. It is lowered again before the closing
	// rebuild, so that rebuild runs outside the batch and sees the whole text.
	insertDepth++;
	for (const char *s = text; *s != '\0'; s++) {
		// Bytes above 127 can be negative as plain char and would then fail the check for
		// printable text below.
		const unsigned char b = static_cast<unsigned char>(*s);
		if (b == '\t' || b == '\n' || b == '\r') {
			// A run of line breaks and tabs is one gap between words.
			while (s[1] == '\t' || s[1] == '\n' || s[1] == '\r') {
				s++;
			}
			InsertInputChar(' ');
		} else if (b >= 32) {
			InsertInputChar(b);
		}
	}
	insertDepth--;
	RebuildCompletionState();
}

void kaConsoleLocal::PasteClipboardToInput() {
	char *text = Sys_GetClipboardData();
	if (text == nullptr) {
		return;
	}
	// InsertInputTextAt drops the anchor when it places the cursor, so the selected text has to be
	// removed first. The cursor is then read afresh, because the deletion moved it.
	DeleteInputSelection();
	InsertInputTextAt(text, inputField.GetCursor());
	std::memset(text, 0, std::strlen(text));
	Mem_Free(text);
}

void kaConsoleLocal::CopyInputSelection() {
	char text[MAX_EDIT_LINE];
	BuildInputSelectionText(text, sizeof(text));
	// With nothing selected the clipboard keeps what it had.
	if (text[0] != '\0') {
		Sys_SetClipboardData(text);
	}
}

void kaConsoleLocal::CutInputSelection() {
	if (!HasInputSelection()) {
		return;
	}
	CopyInputSelection();
	DeleteInputSelection();
}

void kaConsoleLocal::CopySelection() {
	if (HasInputSelection()) {
		CopyInputSelection();
	} else if (HasLogSelection()) {
		CopyLogSelection();
	}
}

// Finds the target of a word jump, with only spaces separating words. In "set  foo bar", going
// right from 0 passes "set" and both spaces and stops at 5; going left from 5 returns to 0.
int kaConsoleLocal::SeekWordCursor(int from, int direction) const {
	const char *text = inputField.GetBuffer();
	const int length = inputField.GetLength();
	int p = std::clamp(from, 0, length);
	if (direction > 0) {
		while (p < length && text[p] == ' ') {
			p++;
		}
		while (p < length && text[p] != ' ') {
			p++;
		}
		while (p < length && text[p] == ' ') {
			p++;
		}
	} else {
		while (p > 0 && text[p - 1] == ' ') {
			p--;
		}
		while (p > 0 && text[p - 1] != ' ') {
			p--;
		}
	}
	return p;
}

// ---- history ----

void kaConsoleLocal::RecallHistoryLine(int n) {
	if (n == historyCursor) {
		return;
	}
	if (historyCursor == historyCount) {
		pendingLine = inputField;
	}
	historyCursor = n;
	if (n == historyCount) {
		inputField = pendingLine;
	} else {
		inputField = history[n % COMMAND_HISTORY];
		inputField.SetCursor(inputField.GetLength());
	}
	// The assignment replaces the whole field, so the width is set again to match the present
	// lineWidth.
	inputField.SetWidthInChars(lineWidth);
	inputSelectionAnchor = -1;
	logFocus = 0;
	ClearLogSelection();
	// A recalled line keeps the popup shut, or the arrows would move in it instead of the history.
	InvalidateCompletionState();
	DismissCompletionPopup();
}

void kaConsoleLocal::HistoryBack() {
	if (historyCursor > 0 && historyCount - historyCursor < COMMAND_HISTORY) {
		RecallHistoryLine(historyCursor - 1);
	}
}

// At the newest position the clamp gives the current cursor, and RecallHistoryLine returns without
// touching the text.
void kaConsoleLocal::HistoryForward() { RecallHistoryLine(std::min(historyCursor + 1, historyCount)); }

// ---- keys ----

void kaConsoleLocal::KeyDownEvent(int key) {
	// Comes first because both Enter and the arrows below work on the history ring.
	LoadCommandHistory();
	const int lower = LowerKey(key);

	if (key >= K_F1 && key <= K_F12) {
		kaKeyInput::ExecKeyBinding(key);
		return;
	}

	if (key == K_ENTER || key == K_KP_ENTER) {
		if (EnterAcceptsCompletion()) {
			ApplySelectedCompletion(0);
			DismissCompletionPopup();
			return;
		}
		Bottom();
		const char *line = inputField.GetBuffer();
		// A line that names a private cvar is neither echoed nor put into the history, though it
		// is still executed below.
		if (cvarSystem != nullptr && cvarSystem->CommandContainsPrivateCVar(line)) {
			common->Printf("]<private command redacted>\n");
		} else {
			common->Printf("]%s\n", line);
			bool printable = false;
			for (const char *c = line; *c != '\0' && !printable; c++) {
				printable = static_cast<unsigned char>(*c) > ' ';
			}
			// Blank lines and an immediate repeat of the last entry are not stored. The count is
			// tested first, as with an empty history the index would be -1.
			if (printable && (historyCount == 0 ||
			                  std::strcmp(line, history[(historyCount - 1) % COMMAND_HISTORY].GetBuffer()) != 0)) {
				history[historyCount % COMMAND_HISTORY] = inputField;
				historyCount++;
				SaveCommandHistory();
			}
		}
		if (cmdSystem != nullptr) {
			// One append, so the line never reaches the buffer without its end.
			kaStr command = line;
			command += '\n';
			// A typed quit is never queued behind a wait or a runaway loop.
			cmdSystem->BufferCommandText(Cmd_IsLoneQuit(line) ? CMD_EXEC_NOW : CMD_EXEC_APPEND, command.c_str());
		}
		// Placed after the history was extended, so the cursor again stands for the new, empty
		// line.
		historyCursor = historyCount;
		pendingLine.Clear();
		inputField.Clear();
		inputField.SetWidthInChars(lineWidth);
		inputSelectionAnchor = -1;
		ClearLogSelection();
		logFocus = 0;
		ClearTextDragState();
		RebuildCompletionState();
		if (session != nullptr) {
			// The command may take a while; show the echoed line first.
			session->UpdateScreen(true);
		}
		return;
	}

	if (key == K_ESCAPE) {
		// The first Escape closes only the popup; another one is needed to leave the console.
		if (HasActiveCompletionPopup()) {
			DismissCompletionPopup();
		} else {
			CloseFromInput();
		}
		return;
	}

	const bool ctrl = CtrlDown();
	if (ctrl && lower == 'l') {
		Clear();
		return;
	}
	// With Shift held these keys go on to InputKeyDownEvent, where they extend a selection instead
	// of scrolling.
	if (ctrl && !ShiftDown() && (key == K_HOME || key == K_END)) {
		if (key == K_HOME) {
			Top();
		} else {
			Bottom();
		}
		return;
	}

	if (InputKeyDownEvent(key)) {
		return;
	}

	if (key == K_UPARROW || (ctrl && lower == 'p')) {
		HistoryBack();
		return;
	}
	if (key == K_DOWNARROW || (ctrl && lower == 'n')) {
		HistoryForward();
		return;
	}
	if (key == K_PGDN || key == K_MWHEELDOWN) {
		PageDown();
		return;
	}
	if (key == K_PGUP || key == K_MWHEELUP) {
		PageUp();
		return;
	}

	inputField.KeyDownEvent(key);
	RebuildCompletionState();
}

// Returns true when the key was used, which stops KeyDownEvent from passing it on. The log
// selection is asked first, then the popup, then the editing keys.
bool kaConsoleLocal::InputKeyDownEvent(int key) {
	if (HandleLogSelectionKey(key)) {
		return true;
	}
	if (HasActiveCompletionPopup() && HandleCompletionPopupKey(key)) {
		return true;
	}
	const bool shift = ShiftDown();
	const int lower = LowerKey(key);
	if (CtrlDown()) {
		switch (lower) {
		case 'a':
			if (logFocus == 1) {
				SelectAllLog();
			} else {
				SelectAllInput();
			}
			return true;
		case 'c':
			CopySelection();
			return true;
		case 'v':
			PasteClipboardToInput();
			return true;
		case 'x':
			CutInputSelection();
			return true;
		default:
			break;
		}
	}

	const int cursor = inputField.GetCursor();
	switch (key) {
	case K_INS:
	case K_KP_INS:
		if (shift) {
			PasteClipboardToInput();
		} else {
			kaKeyInput::SetOverstrikeMode(!kaKeyInput::GetOverstrikeMode());
		}
		return true;
	case K_TAB:
		// Tab steps forwards and Shift+Tab backwards through the completions, while Enter applies
		// the selected one with a step of 0.
		ApplySelectedCompletion(shift ? -1 : 1);
		return true;
	case K_BACKSPACE:
		if (HasInputSelection()) {
			DeleteInputSelection();
		} else if (cursor > 0) {
			DeleteInputRange(cursor - 1, cursor);
		}
		return true;
	case K_DEL:
		if (HasInputSelection()) {
			DeleteInputSelection();
		} else if (cursor < inputField.GetLength()) {
			DeleteInputRange(cursor, cursor + 1);
		}
		return true;
	case K_LEFTARROW:
	case K_RIGHTARROW: {
		const int direction = key == K_LEFTARROW ? -1 : 1;
		// May be -1 or one past the length at the ends of the line; SetInputCursor clamps it.
		const int step = CtrlDown() ? SeekWordCursor(cursor, direction) : cursor + direction;
		if (shift) {
			SetInputCursor(step, true);
		} else if (HasInputSelection()) {
			int start = 0;
			int end = 0;
			GetInputSelectionRange(start, end);
			// An arrow without Shift collapses the selection to its edge on that side rather than
			// moving one step from the cursor.
			SetInputCursor(direction < 0 ? start : end, false);
		} else {
			SetInputCursor(step, false);
		}
		return true;
	}
	case K_HOME:
		SetInputCursor(0, shift);
		return true;
	case K_END:
		SetInputCursor(inputField.GetLength(), shift);
		return true;
	default:
		return false;
	}
}

// ---- the log selection ----

int kaConsoleLocal::CompareLogPosition(int lineA, int columnA, int lineB, int columnB) {
	if (lineA != lineB) {
		return lineA < lineB ? -1 : 1;
	}
	if (columnA != columnB) {
		return columnA < columnB ? -1 : 1;
	}
	return 0;
}

// Limits a position to the TOTAL_LINES newest lines. A column is a gap between cells, so
// lineWidth, the place after the last cell, is valid.
void kaConsoleLocal::ClampLogPosition(int &line, int &column) const {
	line = std::clamp(line, std::max(0, currentLine - (TOTAL_LINES - 1)), std::max(0, currentLine));
	column = std::clamp(column, 0, lineWidth);
}

// Works on the clamped range, so a selection that has scrolled out of the log entirely counts as
// none.
bool kaConsoleLocal::HasLogSelection() const {
	int startLine = 0, startColumn = 0, endLine = 0, endColumn = 0;
	GetLogSelectionRange(startLine, startColumn, endLine, endColumn);
	return CompareLogPosition(startLine, startColumn, endLine, endColumn) != 0;
}

// Moves the anchor to the cursor, so the log cursor keeps its place for a later extending move.
void kaConsoleLocal::ClearLogSelection() {
	logAnchorLine = logCursorLine;
	logAnchorColumn = logCursorColumn;
}

void kaConsoleLocal::GetLogSelectionRange(int &startLine, int &startColumn, int &endLine, int &endColumn) const {
	if (CompareLogPosition(logAnchorLine, logAnchorColumn, logCursorLine, logCursorColumn) <= 0) {
		startLine = logAnchorLine;
		startColumn = logAnchorColumn;
		endLine = logCursorLine;
		endColumn = logCursorColumn;
	} else {
		startLine = logCursorLine;
		startColumn = logCursorColumn;
		endLine = logAnchorLine;
		endColumn = logAnchorColumn;
	}
	// Lines printed since may have pushed the selected ones out of the scroll-back, and a re-wrap
	// renumbers every line: only what is still there stays selected, never the rows that reuse
	// their slots.
	const int oldest = std::max(0, currentLine - (TOTAL_LINES - 1));
	const int newest = std::max(0, currentLine);
	if (startLine < oldest) {
		startLine = oldest;
		startColumn = 0;
	}
	if (endLine > newest) {
		endLine = newest;
		endColumn = lineWidth;
	}
	if (CompareLogPosition(startLine, startColumn, endLine, endColumn) > 0) {
		endLine = startLine;
		endColumn = startColumn;
	}
}

bool kaConsoleLocal::IsLogSelectionHit(int line, int column) const {
	if (!HasLogSelection()) {
		return false;
	}
	int startLine = 0, startColumn = 0, endLine = 0, endColumn = 0;
	GetLogSelectionRange(startLine, startColumn, endLine, endColumn);
	return CompareLogPosition(line, column, startLine, startColumn) >= 0 &&
	       CompareLogPosition(line, column, endLine, endColumn) <= 0;
}

// Takes the keyboard focus to the log and drops the input selection, the counterpart of what
// InputEdited does. Callers may pass positions out of range, as they are clamped here.
void kaConsoleLocal::SetLogCursor(int line, int column, bool extend) {
	ClampLogPosition(line, column);
	if (!extend) {
		logAnchorLine = line;
		logAnchorColumn = column;
	}
	logCursorLine = line;
	logCursorColumn = column;
	logFocus = 1;
	inputSelectionAnchor = -1;
	InvalidateCompletionState();
}

void kaConsoleLocal::SelectAllLog() {
	logFocus = 1;
	inputSelectionAnchor = -1;
	logAnchorLine = std::max(0, currentLine - (TOTAL_LINES - 1));
	logAnchorColumn = 0;
	logCursorLine = currentLine;
	logCursorColumn = lineWidth;
	InvalidateCompletionState();
}

void kaConsoleLocal::BuildLogSelectionText(char *out, int size) const {
	if (out == nullptr || size <= 0) {
		return;
	}
	out[0] = '\0';
	if (!HasLogSelection()) {
		return;
	}
	int startLine = 0, startColumn = 0, endLine = 0, endColumn = 0;
	GetLogSelectionRange(startLine, startColumn, endLine, endColumn);
	int used = 0;
	for (int line = startLine; line <= endLine; line++) {
		int from = line == startLine ? std::max(startColumn, 0) : 0;
		int to = line == endLine ? endColumn : lineWidth;
		to = std::min(to, lineWidth);
		const uint16_t *cells = LinePtr(line);
		// Trailing spaces fill a row up to the line width and are left out of the copied text.
		// Only the low byte of a cell is its character.
		while (to > from && (cells[to - 1] & 0xFF) == ' ') {
			to--;
		}
		for (int c = from; c < to && used < size - 1; c++) {
			out[used++] = static_cast<char>(cells[c] & 0xFF);
		}
		// Line breaks go between lines, not after the last one.
		if (line != endLine && used < size - 1) {
			out[used++] = '\n';
		}
	}
	out[used] = '\0';
}

void kaConsoleLocal::CopyLogSelection() {
	int startLine = 0, startColumn = 0, endLine = 0, endColumn = 0;
	GetLogSelectionRange(startLine, startColumn, endLine, endColumn);
	// Room for a full row and a line break per line, plus the terminator: 3 lines at a width of 78
	// take 3 * 79 + 1 = 238 bytes.
	std::vector<char> text(static_cast<size_t>(endLine - startLine + 1) * static_cast<size_t>(lineWidth + 1) + 1);
	BuildLogSelectionText(text.data(), static_cast<int>(text.size()));
	Sys_SetClipboardData(text.data());
}

void kaConsoleLocal::ScrollToLogCursor() {
	const int rows = LogRows();
	if (logCursorLine > bottomLine) {
		bottomLine = logCursorLine;
	} else if (logCursorLine < bottomLine - (rows - 1)) {
		bottomLine = logCursorLine + rows - 1;
	}
	ClampDisplay();
	// Set to the target at once, so the view jumps there instead of lagging behind the cursor.
	smoothBottomLine = static_cast<float>(bottomLine);
}

// Crossing from one line to the next uses up one step, as the end of a line and the start of the
// following one are separate positions. Steps beyond the oldest or newest line have no effect.
void kaConsoleLocal::MoveLogCursorByChars(int count, bool extend) {
	int line = logCursorLine;
	int column = logCursorColumn;
	const int oldest = std::max(0, currentLine - (TOTAL_LINES - 1));
	for (; count < 0; count++) {
		if (column > 0) {
			column--;
		} else if (line > oldest) {
			line--;
			column = lineWidth;
		}
	}
	for (; count > 0; count--) {
		if (column < lineWidth) {
			column++;
		} else if (line < currentLine) {
			line++;
			column = 0;
		}
	}
	SetLogCursor(line, column, extend);
	ScrollToLogCursor();
}

void kaConsoleLocal::MoveLogCursorByLines(int count, bool extend) {
	SetLogCursor(logCursorLine + count, logCursorColumn, extend);
	ScrollToLogCursor();
}

void kaConsoleLocal::MoveLogCursorToBoundary(bool toStart, bool wholeLog, bool extend) {
	int line = logCursorLine;
	if (wholeLog) {
		line = toStart ? std::max(0, currentLine - (TOTAL_LINES - 1)) : currentLine;
	}
	SetLogCursor(line, toStart ? 0 : lineWidth, extend);
	ScrollToLogCursor();
}

// Takes keys only while the log has the focus and both Ctrl and Shift are down; every move it
// makes extends the selection.
bool kaConsoleLocal::HandleLogSelectionKey(int key) {
	if (logFocus != 1 || !CtrlDown() || !ShiftDown()) {
		return false;
	}
	// A page is two rows less than the 16-unit rows that fit the drawn height, so 480 gives 28.
	// The minimum of 1 keeps the page keys moving in a very low console.
	const int page = std::max(1, drawnHeight / 16 - 2);
	switch (key) {
	case K_UPARROW:
	case K_KP_UPARROW:
		MoveLogCursorByLines(-1, true);
		return true;
	case K_DOWNARROW:
	case K_KP_DOWNARROW:
		MoveLogCursorByLines(1, true);
		return true;
	case K_LEFTARROW:
		MoveLogCursorByChars(-1, true);
		return true;
	case K_RIGHTARROW:
		MoveLogCursorByChars(1, true);
		return true;
	case K_PGUP:
		MoveLogCursorByLines(-page, true);
		return true;
	case K_PGDN:
		MoveLogCursorByLines(page, true);
		return true;
	case K_HOME:
		MoveLogCursorToBoundary(true, true, true);
		return true;
	case K_END:
		MoveLogCursorToBoundary(false, true, true);
		return true;
	default:
		return false;
	}
}

// ---- drawing ----

void kaConsoleLocal::DrawInputSelection(int first, int count, float x, float y) {
	if (!HasInputSelection()) {
		return;
	}
	int start = 0;
	int end = 0;
	GetInputSelectionRange(start, end);
	start = std::max(start, first);
	end = std::min(end, first + count);
	if (start >= end) {
		return;
	}
	renderSystem->SetColor(kConsoleSelectionColor);
	renderSystem->DrawStretchPic(x + static_cast<float>(start - first) * charWidth, y,
	                             static_cast<float>(end - start) * charWidth, 16.0f, 0, 0, 1, 1, whiteMaterial);
}

// Returns true only if a bar was drawn, in which case the render colour has been left at the
// selection colour.
bool kaConsoleLocal::DrawLogSelectionRow(int line, float y) {
	if (!HasLogSelection()) {
		return false;
	}
	int startLine = 0, startColumn = 0, endLine = 0, endColumn = 0;
	GetLogSelectionRange(startLine, startColumn, endLine, endColumn);
	if (line < startLine || line > endLine) {
		return false;
	}
	const int from = line == startLine ? std::max(startColumn, 0) : 0;
	const int to = std::min(line == endLine ? endColumn : lineWidth, lineWidth);
	if (to <= from) {
		return false;
	}
	renderSystem->SetColor(kConsoleSelectionColor);
	// Log text begins one character in from the left edge, hence from + 1.
	renderSystem->DrawStretchPic(static_cast<float>(from + 1) * charWidth, y, static_cast<float>(to - from) * charWidth,
	                             16.0f, 0, 0, 1, 1, whiteMaterial);
	return true;
}
