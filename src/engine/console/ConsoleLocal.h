#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/cvars/CVar.h"
#include "engine/console/Console.h"
#include "engine/console/EditField.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "lib/math/Vector.h"

class kaMaterial;

// The console's own colours (red, green, blue, alpha).
inline const kaVec4 kConsoleBorderColor(0.9412f, 0.6196f, 0.051f, 1.0f);
inline const kaVec4 kConsoleVersionColor(0.451f, 0.451f, 0.451f, 1.0f);
inline const kaVec4 kConsoleBackgroundColor(0.0f, 0.0f, 0.0f, 1.0f);
inline const kaVec4 kConsolePopupTextColor(1.0f, 1.0f, 1.0f, 0.95f);
inline const kaVec4 kConsolePopupValueColor(0.9686f, 0.8588f, 0.6118f, 0.8f);
inline const kaVec4 kConsoleSelectionColor(0.9412f, 0.6196f, 0.051f, 0.35f);

// The screen's text lines over the game: each draws from y and returns where the next line goes.
void SCR_DrawTextRightAlign(float &y, const char *fmt, ...);
void SCR_DrawTextLeftAlign(float &y, const char *fmt, ...);
float SCR_DrawFPS(float y);
float SCR_DrawMemoryUsage(float y);
float SCR_DrawFramePacing(float y);
float SCR_DrawAsyncStats(float y);
float SCR_DrawSoundDecoders(float y);
// Text in glyphs w x h of the console's character set; colour escapes pick colours unless
// forceColor is set.
void Con_DrawSizedStringExt(float x, float y, float w, float h, const char *text, const kaVec4 &color,
                            bool forceColor);
// One glyph of the console's character set, charWidth x 16.
void Con_DrawSmallChar(float x, float y, int code);

class kaConsoleLocal : public kaConsole {
public:
	static const int TOTAL_LINES = 768;
	static const int LINE_CELLS = 256;
	static const int NUM_NOTIFY = 4;
	static const int COMMAND_HISTORY = 64;
	static const int TEXT_COLOR = 10;
	static const int CLEAR_COLOR = 5;
	// printedText: capacity reserved on first use, the length that triggers a trim and what a trim keeps.
	static const int PRINTED_RESERVE = 0x1B1000;
	static const int PRINTED_LIMIT = 0x1B0000;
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
	void SetHiddenForCapture(bool hidden) override { hiddenForCapture = hidden; }

	void UpdateFrameTime();
	void UpdateDisplayFraction();
	void UpdateDisplayLine();
	void DrawSolidConsole(float fraction);
	void DrawNotify();
	void DrawOverlays();
	void DrawInput();
	void UpdateCaretBlink();
	// The visible part of the input line: its first character and how many show.
	void GetInputDrawInfo(int &first, int &count) const;
	void PageUp();
	void PageDown();
	void Top();
	void Bottom();
	int GetScrollStep(int n) const;
	void ClampDisplay();
	void DrawGlyph(float x, float y, float w, float h, int code) const;

	void OpenForInput(bool small);
	void CloseFromInput();
	float GetOpenFraction(bool small) const;
	void SetDisplayFraction(float fraction);
	void Clear();
	// True once the whole text was written.
	bool Dump(const char *fileName);
	void LoadCommandHistory();
	void SaveCommandHistory();
	void UpdateLayoutMetrics(bool force);

	uint16_t *LinePtr(int n) { return cells[Row(n)]; }
	const uint16_t *LinePtr(int n) const { return cells[Row(n)]; }

	// Read-only views for the drawing code and the tests.
	int GetCurrentLine() const { return currentLine; }
	int GetDrawnHeight() const { return drawnHeight; }
	float GetFrameSeconds() const { return frameSeconds; }
	double GetCaretBlinkTime() const { return caretBlinkTime; }
	const kaMaterial *GetFontMaterial() const { return fontMaterial; }
	const kaMaterial *GetWhiteMaterial() const { return whiteMaterial; }
	kaEditField &GetInputField() { return inputField; }
	int GetColumn() const { return column; }
	int GetBottomLine() const { return bottomLine; }
	void SetBottomLine(int line) { bottomLine = line; }
	float GetSmoothBottomLine() const { return smoothBottomLine; }
	int GetLineWidth() const { return lineWidth; }
	float GetCharWidth() const { return charWidth; }
	float GetWideCharWidth() const { return wideCharWidth; }
	int GetNotifyTime(int i) const { return notifyTimes[i]; }
	const kaStr &GetPrintedText() const { return printedText; }
	float GetTargetFraction() const { return targetFraction; }
	float GetCurrentOpenFraction() const { return openFraction; }
	int GetHistoryCount() const { return historyCount; }
	int GetHistoryCursor() const { return historyCursor; }
	const char *GetHistoryEntry(int n) const { return history[n % COMMAND_HISTORY].GetBuffer(); }
	int GetInputWidthInChars() const { return inputField.GetWidthInChars(); }
	bool IsPointerValid() const { return pointerValid; }
	float GetPointerX() const { return pointerX; }
	float GetPointerY() const { return pointerY; }
	bool GetProcFileOutOfDate() const { return procFileOutOfDate; }
	bool GetAASFileOutOfDate() const { return aasFileOutOfDate; }
	// Adds a typed command as the input line would; saves the history file.
	void AddToHistory(const char *text);

	// The input line. Edits drop the log's focus and selection and refresh the completion state.
	static const int MAX_INPUT_LENGTH = 254;
	void KeyDownEvent(int key);
	bool InputKeyDownEvent(int key);
	void SetInputCursor(int position, bool extend);
	void SelectAllInput();
	void DeleteInputRange(int start, int end);
	void DeleteInputSelection();
	void InsertInputChar(int ch);
	void InsertInputTextAt(const char *text, int position);
	void PasteClipboardToInput();
	void CutInputSelection();
	void CopySelection();
	int SeekWordCursor(int from, int direction) const;
	bool HasInputSelection() const;
	void GetInputSelectionRange(int &start, int &end) const;
	void BuildInputSelectionText(char *out, int size) const;
	void CopyInputSelection();
	void ClearInputSelection() { inputSelectionAnchor = -1; }
	void RecallHistoryLine(int n);
	void HistoryBack();
	void HistoryForward();
	void DrawInputSelection(int first, int count, float x, float y);
	int GetInputSelectionAnchor() const { return inputSelectionAnchor; }

	// The log selection: positions are (line, column), the end column not included.
	void SetLogCursor(int line, int column, bool extend);
	void SelectAllLog();
	void ClearLogSelection();
	bool HasLogSelection() const;
	void GetLogSelectionRange(int &startLine, int &startColumn, int &endLine, int &endColumn) const;
	static int CompareLogPosition(int lineA, int columnA, int lineB, int columnB);
	void ClampLogPosition(int &line, int &column) const;
	void BuildLogSelectionText(char *out, int size) const;
	void CopyLogSelection();
	void ScrollToLogCursor();
	void MoveLogCursorByChars(int count, bool extend);
	void MoveLogCursorByLines(int count, bool extend);
	void MoveLogCursorToBoundary(bool toStart, bool wholeLog, bool extend);
	bool HandleLogSelectionKey(int key);
	bool IsLogSelectionHit(int line, int column) const;
	bool IsInputSelectionHit(int position) const;
	// True when it drew a highlight, which changes the colour.
	bool DrawLogSelectionRow(int line, float y);
	int GetLogFocus() const { return logFocus; }


	// ===== Pointer, drag and drop and the log scrollbar: begin =====
	// The log scrollbar in the 640x480 screen; the thumb is placed by the scroll position.
	struct scrollbarGeometry_t {
		float x, y, width, height;
		float hitX, hitWidth;
		float thumbY, thumbHeight;
	};

	// The height the panel has or is about to have, for hit tests before the first drawn frame.
	float GetConsoleHeight() const;
	void EnsureMouseInitialized();
	void MouseMoveEvent(int dx, int dy);
	// Every button is the console's while it is open; only MOUSE1 acts.
	bool MouseKeyEvent(int button, bool down);
	int GetInputCursorFromMouse() const;
	// False when the pointer is not over the log rows.
	bool GetLogPositionFromMouse(int &line, int &column) const;
	bool IsPointInConsoleRect(float x, float y) const;

	void ClearTextDragState();
	bool BeginTextDrag(bool fromInput);
	void UpdateTextDragTarget();
	void FinishTextDrag();
	void DrawInputDropCursor(int first, int count, float x, float y);

	void GetConsoleRect(float &x, float &y, float &width, float &height) const;
	bool GetLogAreaRect(float &x, float &y, float &width, float &height) const;
	// False when the panel is too low for an input row.
	bool GetInputAreaRect(float &x, float &y, float &width, float &height) const;
	// The range bottomLine may take; false when every line fits and the log cannot scroll.
	bool GetScrollRange(int &first, int &last, int &total) const;
	int GetFooterRows() const { return 2; }
	int GetLogRowCount() const { return LogRows(); }

	bool GetScrollbarGeometry(scrollbarGeometry_t &geometry) const;
	void SetScrollbarDisplayFraction(float fraction);
	void UpdateScrollbarHover();
	void UpdateScrollbarDrag();
	void DrawScrollbar();
	void DrawMouseCursor();

	// Read-only views for the tests.
	float GetScrollbarHover() const { return scrollbarHover; }
	bool IsScrollbarDragging() const { return scrollbarDragging; }
	bool IsInputSelecting() const { return inputSelecting; }
	bool IsLogSelecting() const { return logSelecting; }
	bool IsDragPending() const { return dragPending; }
	bool IsDragActive() const { return dragActive; }
	bool IsDropValid() const { return dropValid; }
	int GetDropCursor() const { return dropCursor; }
	const char *GetDragText() const { return dragText; }
	// ===== Pointer, drag and drop and the log scrollbar: end =====

	static kaCVar con_speed;
	static kaCVar con_height;
	static kaCVar con_notifyTime;
	static kaCVar con_noPrint;
	static kaCVar con_scrollSmooth;
	static kaCVar con_scrollSmoothSpeed;
	static kaCVar con_completionPopup;
	static kaCVar con_scrollLines;

	// ===== Completion popup: begin =====
	static constexpr int MAX_COMPLETION_CANDIDATES = 1024;
	static constexpr int COMPLETION_TEXT_SIZE = 256;
	static constexpr int COMPLETION_HASH_SIZE = 2048;
	static constexpr int COMPLETION_VISIBLE_ROWS = 8;
	static constexpr int COMPLETION_ROW_HEIGHT = 16;
	static constexpr int MAX_FUZZY_COMPLETION_MATCHES = 64;

	// One fuzzy suggestion; the four numbers order the list, lowest first, then the name without case.
	struct completionFuzzyMatch_t {
		char name[COMPLETION_TEXT_SIZE];
		int matchKind;
		int matchMetric;
		int matchLength;
		int matchPosition;
	};
	// The best fuzzy suggestions of one refresh, filled by Con_CollectFuzzyCompletionMatchCallback.
	struct completionFuzzyList_t {
		const char *query;
		int tokenIndex;
		int count;
		int worst; // while count is at the limit: the record that orders last
		completionFuzzyMatch_t matches[MAX_FUZZY_COMPLETION_MATCHES];
		// The query's letters as bit masks for the edit-distance stage; built on first use.
		bool wordMasksReady;
		uint64_t wordMasks[256];
	};
	// Where the popup sits in the 640x480 screen; the scrollbar part is valid with hasScrollbar.
	struct completionPopupGeometry_t {
		float x, y, width, height;
		int rows;
		bool hasScrollbar;
		float barX, barY, barWidth, barHeight;
		float hitX, hitWidth;
		float thumbY, thumbHeight;
	};

	void InvalidateCompletionState();
	void DismissCompletionPopup();
	bool HasActiveCompletionPopup() const;
	int GetCompletionVisibleCount() const;
	void ClampCompletionScroll(bool keepSelectionVisible);
	void MoveCompletionSelection(int delta);
	// False stops the enumeration.
	bool CollectCompletionMatch(const char *text);
	void SortCompletionMatches();
	void GetCompletionSegment(int cursor, int &start, int &end) const;
	int FindCompletionSegmentBoundary(int cursor, bool wantStart) const;
	bool IsCurrentSegmentCompletionMatch(const char *text) const;
	bool ShouldHideMatchedCompletionPopup() const;
	static void ResolveCompletionReplacementRange(const char *segment, int segmentLength, int cursorInSegment,
	                                              int segmentStart, int &replaceStartOut, int &replaceLengthOut,
	                                              int &tokenIndexOut, bool &firstTokenOut);
	bool GetCompletionCvarInfo(const char *name, char *value, int size, bool &modified) const;
	bool ExtractCompletionCandidateToken(const char *text, char *out, int size) const;
	int MeasureCompletionPopupChars() const;
	void RefreshCompletionState();
	void RebuildCompletionState();
	void ApplySelectedCompletion(int direction);
	bool EnterAcceptsCompletion();
	bool GetCompletionPopupGeometry(completionPopupGeometry_t &geometry);
	// The candidate under the pointer, or -1.
	int GetCompletionCandidateUnderPointer(const completionPopupGeometry_t &geometry) const;
	bool IsPointerInCompletionPopup(const completionPopupGeometry_t &geometry) const;
	void SetCompletionScrollFraction(float fraction);
	void UpdateCompletionScrollbarHover();
	void UpdateCompletionScrollbarDrag();
	void DrawCompletionPopup();
	// Keys and MOUSE1 reach the popup first while it is active; each answers whether it took the event.
	bool HandleCompletionPopupKey(int key);
	bool HandleCompletionPopupMousePress();
	void HandleCompletionPopupMouseRelease();
	bool HandleCompletionPopupMouseMove();

	// Scrollbar pieces shared with the log scrollbar.
	static void GetScrollbarFrameGeometry(float hover, float x, float y, float width, float height, float &barX,
	                                      float &barY, float &barWidth, float &barHeight, float &hitX,
	                                      float &hitWidth);
	static void GetScrollbarThumbGeometry(float visible, float total, float trackY, float trackHeight, float t,
	                                      float &thumbY, float &thumbHeight);
	float UpdateScrollbarHoverValue(float value, bool dragging, bool hovered) const;
	void DrawScrollbarVisual(float x, float y, float width, float height, float thumbY, float thumbHeight,
	                         float hover, float alphaScale, const kaVec4 &color) const;
	void DrawSolidRect(float x, float y, float width, float height, const kaVec4 &color, float alphaScale) const;

	// Read-only views of the popup for the tests.
	int GetCompletionCandidateCount() const { return candidateCount; }
	const char *GetCompletionCandidate(int index) const { return candidates[index]; }
	int GetSelectedCompletionCandidate() const { return selectedCandidate; }
	int GetCompletionScroll() const { return candidateScroll; }
	int GetCompletionReplaceStart() const { return replaceStart; }
	int GetCompletionReplaceLength() const { return replaceLength; }
	int GetCompletionTokenIndex() const { return candidateTokenIndex; }
	bool GetCompletionAppendSpace() const { return appendSpace; }
	bool GetCompletionPrependSlash() const { return prependSlash; }
	bool IsCompletionPopupVisible() const { return popupVisible; }
	bool IsCompletionScrollbarDragging() const { return popupScrollbarDragging; }
	float GetCompletionScrollbarHover() const { return popupScrollbarHover; }
	const char *GetInputText() const { return inputField.GetBuffer(); }
	int GetInputCursor() const { return inputField.GetCursor(); }
	// Puts a typed line and its cursor into the input field as an edit would, then rebuilds the popup.
	void SetInputLine(const char *text, int cursor);
	// Where the panel's bottom is, as a drawn frame leaves it.
	void SetDrawnHeight(int height) { drawnHeight = height; }
	void SetFrameSeconds(float seconds) { frameSeconds = seconds; }
	// ===== Completion popup: end =====

private:
	static int Row(int n) {
		if (n >= 0) {
			return static_cast<int>(static_cast<unsigned>(n) % TOTAL_LINES);
		}
		return ((n % TOTAL_LINES) + TOTAL_LINES) % TOTAL_LINES;
	}
	static int Now();
	void ResetFields();
	void FillCells(uint16_t cell);
	void PrintToBuffer(const char *text, bool updateNotify);
	void LineFeed();
	void WriteCell(uint16_t cell);
	void ClearInteraction();
	// Ends every edit of the input line.
	void InputEdited();
	int LogRows() const { return std::max(1, drawnHeight / 16 - 1); }
	int PageLines() const;
	// Sets the colour of the cells drawn next unless it already is the index's.
	void SetCellColor(int index, int &current) const;
	void DrawCellLine(const uint16_t *line, float y, int &currentColor) const;

	const kaMaterial *fontMaterial = nullptr;
	const kaMaterial *whiteMaterial = nullptr;
	const kaMaterial *panelMaterial = nullptr;
	bool inputOpen = false;
	// The toggle key's press acted: the character it types next is the console's, not the line's or
	// a page's behind it.
	bool toggleCharPending = false;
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
	double caretBlinkTime = 0.0;
	// The caret's state in the previous frame: cursor, length, selection anchor, overstrike.
	int caretSnapshotCursor = -1;
	int caretSnapshotLength = -1;
	int caretSnapshotAnchor = -1;
	bool caretSnapshotOverstrike = false;
	int inputSelectionAnchor = -1;
	int logFocus = 0;
	int logAnchorLine = 0;
	int logAnchorColumn = 0;
	int logCursorLine = 0;
	int logCursorColumn = 0;
	bool pointerValid = false;
	float pointerX = 0.0f;
	float pointerY = 0.0f;

	// ===== Completion popup fields: begin =====
	char candidates[MAX_COMPLETION_CANDIDATES][COMPLETION_TEXT_SIZE];
	int candidateCount = 0;
	int selectedCandidate = 0;
	// Set when the player moved the highlight since the last edit: only then does Enter take it.
	bool candidateChosen = false;
	bool hiddenForCapture = false;
	int candidateScroll = 0;
	int segmentStart = 0;
	int segmentEnd = 0;
	int candidateTokenIndex = 0;
	int replaceStart = 0;
	int replaceLength = 0;
	int snapshotCursor = 0;
	char snapshotText[COMPLETION_TEXT_SIZE] = {};
	int popupWidthChars = 0;
	bool appendSpace = false;
	bool prependSlash = false;
	bool popupVisible = false;
	bool stateCurrent = false;
	int candidateHash[COMPLETION_HASH_SIZE] = {};
	char fuzzyQuery[COMPLETION_TEXT_SIZE] = {};
	float popupScrollbarHover = 0.0f;
	float popupScrollbarGrabOffset = 0.0f;
	bool popupScrollbarDragging = false;
	// A text drag, which the pointer starts; the popup hides meanwhile.
	bool dragActive = false;
	// ===== Completion popup fields: end =====

	// ===== Pointer fields: begin =====
	void ResetPointerState();
	float scrollbarHover = 0.0f;
	float scrollbarGrabOffset = 0.0f;
	bool scrollbarDragging = false;
	bool inputSelecting = false;
	bool logSelecting = false;
	// MOUSE1 went down inside a selection: moving it far enough starts a drag, else it places the cursor.
	bool dragPending = false;
	// dragActive sits with the popup's fields, which it hides.
	bool dragFromInput = false;
	bool dropValid = false;
	int dragSourceStart = 0;
	int dragSourceEnd = 0;
	int dropCursor = 0;
	int dragTextLength = 0;
	float dragPressX = 0.0f;
	float dragPressY = 0.0f;
	char dragText[256] = {};
	// ===== Pointer fields: end =====
};

extern kaConsoleLocal localConsole;

// ===== Completion popup free functions: begin =====
// Keeps argument `index` of a candidate command line (argument 0 without one leading slash).
bool Con_ExtractCompletionCandidateToken(const char *text, int index, char *out, int size);
bool Con_CollectCompletionMatchCallback(const char *text, void *context);
bool Con_CollectFuzzyCompletionMatchCallback(const char *text, void *context);
int Con_CompareCompletionStrings(const char *a, const char *b);
int Con_CompareFuzzyCompletionMatches(const kaConsoleLocal::completionFuzzyMatch_t &a,
                                      const kaConsoleLocal::completionFuzzyMatch_t &b);
// The edit-distance stage of fuzzy matching over lower-cased texts: the best slice's distance (-1 when
// none is within the word's threshold) and start. `accepted`, when given, hears every slice taken on
// the way, in order.
int Con_FuzzyEditDistanceStage(const char *word, int wordLength, const char *name, int nameLength, int &bestStart,
                               void (*accepted)(int start, int length, int distance, void *context) = nullptr,
                               void *acceptedContext = nullptr);
// The same result from one bit-parallel pass over the name, for words of at most 64 letters;
// `wordMasks` come from Con_BuildFuzzyWordMasks.
int Con_FuzzyEditDistanceBest(const uint64_t wordMasks[256], int wordLength, const char *name, int nameLength,
                              int &bestStart);
void Con_BuildFuzzyWordMasks(const char *word, int wordLength, uint64_t wordMasks[256]);
// ===== Completion popup free functions: end =====
