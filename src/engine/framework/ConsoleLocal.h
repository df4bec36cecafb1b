/*
 * Declares the in-game console's state: a ring of character cells for the scrollback, a plain-text
 * copy of what was printed, a ring of typed commands, and the input line with its opening
 * animation. Printing, drawing and input share this state through one global object. Lines are
 * addressed by a running number that Row folds into the ring, so callers need not wrap it
 * themselves.
 */
#pragma once

#include <cstdint>

#include "engine/framework/CVar.h"
#include "engine/framework/Console.h"
#include "engine/framework/EditField.h"
#include "lib/Str.h"

class kaMaterial;

class kaConsoleLocal : public kaConsole {
public:
	static const int TOTAL_LINES = 768;
	// Each cell is 16 bits, so the scrollback takes 768 * 256 * 2 = 393216 bytes inside the object
	// itself; keep such an object off the stack.
	static const int LINE_CELLS = 256;
	static const int NUM_NOTIFY = 4;
	static const int COMMAND_HISTORY = 64;
	static const int TEXT_COLOR = 10;
	static const int CLEAR_COLOR = 5;
	// printedText: capacity reserved on first use, the length that triggers a trim and what a trim keeps.
	static const int PRINTED_RESERVE = 0x1B1000;
	static const int PRINTED_LIMIT = 0x1B0000;
	// A trim from the limit down to this size drops 0x30000 = 196608 characters, so trims stay far
	// apart. The reserve lies 4096 characters above the limit, which leaves room to overshoot
	// before the trim without growing the buffer.
	static const int PRINTED_KEEP = 0x180000;

	kaConsoleLocal();

	void Init() override;
	void Shutdown() override;
	void LoadGraphics() override;
	bool ProcessEvent(const sysEvent_s *event, bool force) override;
	bool Active() override { return inputOpen; }
	void ClearNotifyLines() override;
	void Close() override;
	void SetProcFileOutOfDate(bool outOfDate) override { procFileOutOfDate = outOfDate; }
	void SetAASFileOutOfDate(bool outOfDate) override { aasFileOutOfDate = outOfDate; }
	void SetMousePosition(float x, float y) override;
	void Draw(bool forceFullScreen) override;
	void Print(const char *text) override;

	void OpenForInput(bool small);
	void CloseFromInput();
	float GetOpenFraction(bool small) const;
	void SetDisplayFraction(float fraction);
	void Clear();
	void Dump(const char *fileName);
	void LoadCommandHistory();
	void SaveCommandHistory();
	void UpdateLayoutMetrics(bool force);

	uint16_t *LinePtr(int n) { return cells[Row(n)]; }
	const uint16_t *LinePtr(int n) const { return cells[Row(n)]; }

	// Read-only views for the drawing code and the tests.
	int GetCurrentLine() const { return currentLine; }
	int GetColumn() const { return column; }
	int GetBottomLine() const { return bottomLine; }
	// Stores the line as given, without clamping, and leaves smoothBottomLine where it was.
	void SetBottomLine(int line) { bottomLine = line; }
	float GetSmoothBottomLine() const { return smoothBottomLine; }
	int GetLineWidth() const { return lineWidth; }
	float GetCharWidth() const { return charWidth; }
	float GetWideCharWidth() const { return wideCharWidth; }
	// The index is not checked; it must be from 0 to NUM_NOTIFY - 1.
	int GetNotifyTime(int i) const { return notifyTimes[i]; }
	const kaStr &GetPrintedText() const { return printedText; }
	float GetTargetFraction() const { return targetFraction; }
	float GetCurrentOpenFraction() const { return openFraction; }
	int GetHistoryCount() const { return historyCount; }
	int GetHistoryCursor() const { return historyCursor; }
	// Entry 64 wraps to slot 0. Unlike LinePtr this does not fold negative numbers, so n must be 0
	// or more.
	const char *GetHistoryEntry(int n) const { return history[n % COMMAND_HISTORY].GetBuffer(); }
	int GetInputWidthInChars() const { return inputField.GetWidthInChars(); }
	bool IsPointerValid() const { return pointerValid; }
	float GetPointerX() const { return pointerX; }
	float GetPointerY() const { return pointerY; }
	bool GetProcFileOutOfDate() const { return procFileOutOfDate; }
	bool GetAASFileOutOfDate() const { return aasFileOutOfDate; }
	// Adds a typed command as the input line would; saves the history file.
	void AddToHistory(const char *text);

	static kaCVar con_speed;
	static kaCVar con_height;
	static kaCVar con_notifyTime;
	static kaCVar con_noPrint;
	static kaCVar con_scrollSmooth;
	static kaCVar con_scrollSmoothSpeed;
	static kaCVar con_completionPopup;
	static kaCVar con_scrollLines;

private:
	static int Row(int n) {
		if (n >= 0) {
			return static_cast<int>(static_cast<unsigned>(n) % TOTAL_LINES);
		}
		// In C++ the remainder of a negative number is negative or zero, so one more ring length
		// is added and reduced again: -1 gives -1, then 767, while -768 gives 0, then 768, then 0.
		return ((n % TOTAL_LINES) + TOTAL_LINES) % TOTAL_LINES;
	}
	static int Now();
	void ResetFields();
	void FillCells(uint16_t cell);
	void PrintToBuffer(const char *text, bool updateNotify);
	void LineFeed();
	void WriteCell(uint16_t cell);
	void ClearInteraction();

	const kaMaterial *fontMaterial = nullptr;
	const kaMaterial *whiteMaterial = nullptr;
	const kaMaterial *panelMaterial = nullptr;
	bool inputOpen = false;
	bool procFileOutOfDate = false;
	bool aasFileOutOfDate = false;
	uint16_t cells[TOTAL_LINES][LINE_CELLS];
	int currentLine = 0;
	int column = 0;
	int bottomLine = 0;
	float smoothBottomLine = 0.0f;
	double lastClockTicks = 0.0;
	float frameSeconds = 0.0f;
	float openFraction = 0.0f;
	float targetFraction = 0.0f;
	int fractionTime = 0;
	int drawnHeight = 0;
	int notifyTimes[NUM_NOTIFY] = {};
	// Rows are fixed at LINE_CELLS cells, so a computed width has to stay within 256 for a full
	// line to fit its row.
	int lineWidth = 78;
	float charWidth = 8.0f;
	float wideCharWidth = 16.0f;
	kaStr printedText;
	kaEditField history[COMMAND_HISTORY];
	int historyCount = 0;
	int historyCursor = 0;
	bool historyLoaded = false;
	kaEditField pendingLine;
	kaEditField inputField;
	int insertDepth = 0;
	int caretBlinkTime = 0;
	bool pointerValid = false;
	float pointerX = 0.0f;
	float pointerY = 0.0f;
};

extern kaConsoleLocal localConsole;
