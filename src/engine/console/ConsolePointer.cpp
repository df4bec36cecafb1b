// The console's own mouse pointer: placing the cursor, selecting in the input line and the log,
// dragging selected text into the input line, and the log's scrollbar.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/console/ConsoleLocal.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "platform/SDLWindow.h"
#include "renderer/system/RenderSystem.h"
#include "ui/PointerCursor.h"

namespace {

bool PointerShiftDown() { return kaKeyInput::IsDown(K_SHIFT); }

bool Mouse1Down() { return kaKeyInput::IsDown(K_MOUSE1); }

// Nearest integer, ties to even, kept inside lo..hi; the pointer is unclamped and may be anywhere,
// even not a number.
int RoundClamped(double value, int lo, int hi) {
	// The test is negated so that NaN, which fails any comparison, comes out as lo; casting it to
	// int at the end would be undefined behaviour.
	if (!(value >= static_cast<double>(lo))) {
		return lo;
	}
	if (value >= static_cast<double>(hi)) {
		return hi;
	}
	return static_cast<int>(std::nearbyint(value));
}

const float ROW_HEIGHT = 16.0f;
const float SCREEN_WIDTH = 640.0f;
const float SCREEN_HEIGHT = 480.0f;
// A press has to travel this far, in x or y, before it drags the selection instead of clicking.
const float DRAG_START_DISTANCE = 4.0f;

} // namespace

void kaConsoleLocal::ResetPointerState() {
	// With this flag down the zeroed position is not used as it stands: the next press, move or
	// draw goes through EnsureMouseInitialized, which places the pointer afresh.
	pointerValid = false;
	pointerX = 0.0f;
	pointerY = 0.0f;
	scrollbarHover = 0.0f;
	scrollbarGrabOffset = 0.0f;
	scrollbarDragging = false;
	inputSelecting = false;
	logSelecting = false;
	ClearTextDragState();
}

/*
==============================================================
	Areas
==============================================================
*/

float kaConsoleLocal::GetConsoleHeight() const {
	// A positive drawnHeight is taken as it is. Without one the height comes from the open
	// fraction, and with the input open the larger of current and target counts: openFraction 0
	// with targetFraction 0.5 already gives 240.
	float height = static_cast<float>(drawnHeight);
	if (drawnHeight <= 0) {
		float fraction = openFraction;
		if (inputOpen) {
			fraction = std::max(fraction, targetFraction);
		}
		height = fraction * SCREEN_HEIGHT;
	}
	return std::min(height, SCREEN_HEIGHT);
}

void kaConsoleLocal::GetConsoleRect(float &x, float &y, float &width, float &height) const {
	x = 0.0f;
	y = 0.0f;
	width = SCREEN_WIDTH;
	height = GetConsoleHeight();
}

bool kaConsoleLocal::IsPointInConsoleRect(float x, float y) const {
	return x >= 0.0f && x <= SCREEN_WIDTH && y >= 0.0f && y <= GetConsoleHeight();
}

bool kaConsoleLocal::GetLogAreaRect(float &x, float &y, float &width, float &height) const {
	// The bottom is also where GetInputAreaRect starts the input line. At height 240 it is 208,
	// and 10 rows put the top at 48; 20 rows would reach -112, so the top is held at 0.
	const float bottom = std::min(GetConsoleHeight() - 32.0f, 448.0f);
	const float top = std::max(0.0f, bottom - static_cast<float>(LogRows()) * ROW_HEIGHT);
	x = 0.0f;
	y = top;
	width = SCREEN_WIDTH;
	height = bottom - top;
	return height > 0.0f;
}

bool kaConsoleLocal::GetInputAreaRect(float &x, float &y, float &width, float &height) const {
	const float consoleHeight = GetConsoleHeight();
	// Two character widths stay free before the area and one after it: at charWidth 8 it runs from
	// 16 to 632. The rectangle is filled in even when the result is false, so callers have to test
	// the result.
	x = 2.0f * charWidth;
	y = std::min(consoleHeight - 32.0f, 448.0f);
	width = SCREEN_WIDTH - 3.0f * charWidth;
	height = ROW_HEIGHT;
	return consoleHeight > 32.0f;
}

bool kaConsoleLocal::GetScrollRange(int &first, int &last, int &total) const {
	total = std::min(currentLine + 1, static_cast<int>(TOTAL_LINES));
	const int rows = LogRows();
	if (total > rows) {
		// first is the bottomLine that puts the oldest kept line on the top row. With currentLine
		// 99, 100 lines kept and 20 rows it is 19, and last - first is 80, the total - rows that
		// the scrollbar divides by.
		first = currentLine + rows - total;
		last = currentLine;
		return true;
	}
	first = last = currentLine;
	return false;
}

/*
==============================================================
	Pointer positions
==============================================================
*/

void kaConsoleLocal::EnsureMouseInitialized() {
	// Once placed, the pointer stays where motion left it until ResetPointerState. A fresh one
	// starts near the right edge, halfway down the console.
	if (pointerValid) {
		return;
	}
	const float height = GetConsoleHeight();
	float y = height * 0.5f;
	if (height > SCREEN_HEIGHT) {
		y = 240.0f;
	} else if (height <= 1.0f) {
		y = 120.0f;
	}
	SetMousePosition(628.0f, y);
}

int kaConsoleLocal::GetInputCursorFromMouse() const {
	const int length = inputField.GetLength();
	float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
	if (!GetInputAreaRect(x, y, width, height)) {
		// Without an input area the present cursor comes back, so a caller that applies the result
		// moves nothing.
		return inputField.GetCursor();
	}
	int first = 0;
	int count = 0;
	GetInputDrawInfo(first, count);
	// At charWidth 8 the area starts at 16, so pointers at 17 and 23 both give first + 1, and one
	// at or left of 16 gives first.
	int position = first;
	if (pointerX > x) {
		// A click anywhere on a character puts the cursor after it.
		position = first + RoundClamped((static_cast<double>(pointerX) - x) / charWidth + 0.5, 0, length);
	}
	return std::clamp(position, 0, length);
}

bool kaConsoleLocal::GetLogPositionFromMouse(int &line, int &column) const {
	float x = 0.0f, top = 0.0f, width = 0.0f, height = 0.0f;
	if (!GetLogAreaRect(x, top, width, height)) {
		return false;
	}
	const float bottom = top + height;
	// Written as a negated inside test so that a NaN position is rejected here, before the row is
	// cast to int.
	if (!(pointerX >= 0.0f && pointerX <= SCREEN_WIDTH && pointerY >= top && pointerY <= bottom)) {
		return false;
	}
	// Rows are counted up from the input line, as they are drawn: the row just above it is the bottom
	// line, and the pointer anywhere on a row picks that row.
	const int rows = LogRows();
	// A positive area height means at least one row, so the clamp's bounds are in order. With
	// bottom at 208 a pointer at 180 gives 28 / 16, row 1; on the very top edge the division can
	// give rows, one too many, which the clamp takes back.
	const int up = std::clamp(static_cast<int>(std::floor((bottom - pointerY) / ROW_HEIGHT)), 0, rows - 1);
	line = bottomLine - up;
	if (up == 0 && bottomLine != currentLine && drawnHeight >= 48) {
		// That row shows the scroll-back marks; the line above them is the nearest text.
		line = bottomLine - 1;
	}
	// Unlike in the input line, this picks the nearest gap between characters: at charWidth 8 a
	// pointer at 35 gives column 3 and one at 37 gives 4.
	column = RoundClamped((static_cast<double>(pointerX) - charWidth) / charWidth, 0, lineWidth);
	ClampLogPosition(line, column);
	return true;
}

/*
==============================================================
	Buttons and motion
==============================================================
*/

bool kaConsoleLocal::MouseKeyEvent(int button, bool down) {
	// Every path returns true, also for other buttons. A press goes to the first taker in a fixed
	// order: outside the console, popup, scrollbar, input line, log.
	if (button != K_MOUSE1) {
		return true;
	}
	// A release is handled before any position test, so a drag that has left the console still
	// ends.
	if (!down) {
		FinishTextDrag();
		return true;
	}

	EnsureMouseInitialized();
	const bool popupActive = HasActiveCompletionPopup();
	if (!IsPointInConsoleRect(pointerX, pointerY)) {
		CloseFromInput();
		return true;
	}
	// The popup takes presses on its scrollbar and rows; anywhere else it steps aside.
	if (popupActive && HandleCompletionPopupMousePress()) {
		return true;
	}

	const bool shift = PointerShiftDown();
	scrollbarGeometry_t bar;
	// The log area spans the whole screen width, so the bar has to be tested first, or a press on
	// it would reach the log.
	if (GetScrollbarGeometry(bar) && pointerX >= bar.hitX && pointerX < bar.hitX + bar.hitWidth &&
	    pointerY >= bar.y && pointerY < bar.y + bar.height) {
		ClearTextDragState();
		scrollbarDragging = true;
		inputSelecting = false;
		logSelecting = false;
		const bool onThumb = pointerY >= bar.thumbY && pointerY < bar.thumbY + bar.thumbHeight;
		// On the thumb the offset keeps the grabbed spot under the pointer: thumb at 100, press at
		// 110, offset 10, no jump. On the track, half the thumb's height centres the thumb on the
		// press.
		scrollbarGrabOffset = onThumb ? pointerY - bar.thumbY : bar.thumbHeight * 0.5f;
		UpdateScrollbarDrag();
		return true;
	}

	float ix = 0.0f, iy = 0.0f, iw = 0.0f, ih = 0.0f;
	// The row counts over the full width, so a press beside the text still places the cursor. Its
	// upper edge is also the log's lower edge, and the input line wins there.
	if (GetInputAreaRect(ix, iy, iw, ih) && pointerY >= iy && pointerY <= iy + ih && pointerX >= 0.0f &&
	    pointerX <= SCREEN_WIDTH) {
		const int position = GetInputCursorFromMouse();
		if (shift || !IsInputSelectionHit(position)) {
			ClearTextDragState();
			// Placing the input cursor also ends the log's selection and focus.
			SetInputCursor(position, shift);
			inputSelecting = true;
		} else {
			// A plain press on selected text moves no cursor yet: the release decides between a
			// click and a move. The range is noted now so that FinishTextDrag can check it against
			// the line.
			GetInputSelectionRange(dragSourceStart, dragSourceEnd);
			dragPending = true;
			dragFromInput = true;
			dragPressX = pointerX;
			dragPressY = pointerY;
			inputSelecting = false;
			logSelecting = false;
			logFocus = 0;
		}
		return true;
	}

	int line = 0;
	int column = 0;
	if (GetLogPositionFromMouse(line, column)) {
		// Shift never starts a drag: the press then places the cursor, and it extends the old
		// selection only while logFocus is 1.
		if (shift || !IsLogSelectionHit(line, column)) {
			ClearTextDragState();
			// Placing the log cursor also drops the input selection.
			SetLogCursor(line, column, shift && logFocus == 1);
			logSelecting = true;
		} else {
			// No source range is kept here, as log text is copied into the input line and nothing
			// is removed from the log.
			dragPending = true;
			dragFromInput = false;
			dragPressX = pointerX;
			dragPressY = pointerY;
			inputSelecting = false;
			logSelecting = false;
		}
	}
	return true;
}

void kaConsoleLocal::MouseMoveEvent(int dx, int dy) {
	EnsureMouseInitialized();
	pointerX += static_cast<float>(dx);
	pointerY += static_cast<float>(dy);
	if (scrollbarDragging) {
		UpdateScrollbarDrag();
		return;
	}
	if (HandleCompletionPopupMouseMove()) {
		return;
	}
	// The flags say what the press began; the key state is asked as well, so a move with the
	// button already up neither starts a drag nor extends a selection.
	const bool mouse1 = Mouse1Down();
	if (dragPending && mouse1 &&
	    (std::fabs(pointerX - dragPressX) >= DRAG_START_DISTANCE ||
	     std::fabs(pointerY - dragPressY) >= DRAG_START_DISTANCE)) {
		BeginTextDrag(dragFromInput);
	}
	if (dragActive) {
		UpdateTextDragTarget();
		return;
	}
	// A mouse reports motion far more often than the pointer crosses a character: only a move to
	// another position is an edit, which refreshes the completion list.
	if (inputSelecting && mouse1) {
		const int position = GetInputCursorFromMouse();
		if (position != inputField.GetCursor()) {
			SetInputCursor(position, true);
		}
	}
	int line = 0;
	int column = 0;
	if (logSelecting && mouse1 && GetLogPositionFromMouse(line, column) &&
	    (line != logCursorLine || column != logCursorColumn)) {
		SetLogCursor(line, column, true);
	}
	UpdateScrollbarDrag();
}

/*
==============================================================
	Drag and drop
==============================================================
*/

void kaConsoleLocal::ClearTextDragState() {
	dragPending = false;
	dragActive = false;
	dragFromInput = false;
	dropValid = false;
	dragSourceStart = 0;
	dragSourceEnd = 0;
	dragText[0] = '\0';
	dragTextLength = 0;
	dropCursor = inputField.GetCursor();
}

bool kaConsoleLocal::BeginTextDrag(bool fromInput) {
	// The text is copied once, as the drag starts, so what is dropped no longer depends on the
	// selection.
	if (fromInput) {
		BuildInputSelectionText(dragText, sizeof(dragText));
	} else {
		BuildLogSelectionText(dragText, sizeof(dragText));
	}
	dragTextLength = static_cast<int>(std::strlen(dragText));
	if (dragTextLength == 0) {
		ClearTextDragState();
		return false;
	}
	dragActive = true;
	dragFromInput = fromInput;
	dropValid = false;
	dragPending = false;
	inputSelecting = false;
	logSelecting = false;
	return true;
}

void kaConsoleLocal::UpdateTextDragTarget() {
	if (!dragActive) {
		return;
	}
	float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
	dropValid = GetInputAreaRect(x, y, width, height) && pointerX >= 2.0f * charWidth &&
	            pointerX <= SCREEN_WIDTH - charWidth && pointerY >= y && pointerY <= y + ROW_HEIGHT;
	dropCursor = GetInputCursorFromMouse();
}

// The release of MOUSE1: ends every drag and selection the press began.
void kaConsoleLocal::FinishTextDrag() {
	scrollbarDragging = false;
	HandleCompletionPopupMouseRelease();
	inputSelecting = false;
	logSelecting = false;
	if (!dragActive) {
		if (dragPending) {
			// The button went up where it went down: a click, not a drag.
			if (dragFromInput) {
				SetInputCursor(GetInputCursorFromMouse(), false);
			} else {
				int line = 0;
				int column = 0;
				if (GetLogPositionFromMouse(line, column)) {
					SetLogCursor(line, column, false);
				}
			}
		}
	} else if (dropValid && dragTextLength > 0) {
		// The drop position was taken by the last move and counts in the line as it is before the
		// source is deleted.
		int drop = dropCursor;
		bool apply = true;
		if (dragFromInput) {
			const int start = dragSourceStart;
			const int end = dragSourceEnd;
			// A key may have edited the line during the drag: then the source is no longer the
			// dragged text, and moving it would delete something else.
			const bool sourceIntact = start >= 0 && end <= inputField.GetLength() && end - start == dragTextLength &&
			                          std::memcmp(inputField.GetBuffer() + start, dragText,
			                                      static_cast<size_t>(dragTextLength)) == 0;
			if (!sourceIntact || (drop >= start && drop <= end)) {
				apply = false;
			} else {
				// Deleting the source shifts what follows it to the left. Dragging "bc" (1 to 3)
				// of "abcdef" to 5 leaves "adef" and a drop at 3, which gives "adebcf".
				if (drop > end) {
					drop -= end - start;
				}
				DeleteInputRange(start, end);
			}
		}
		if (apply) {
			InsertInputTextAt(dragText, drop);
		}
	}
	ClearTextDragState();
}

void kaConsoleLocal::DrawInputDropCursor(int first, int count, float x, float y) {
	if (!dragActive || !dropValid) {
		return;
	}
	const int position = std::clamp(dropCursor, first, first + count);
	DrawSolidRect(x + static_cast<float>(position - first) * charWidth, y, 2.0f, ROW_HEIGHT,
	              kaVec4(kConsoleBorderColor.x, kConsoleBorderColor.y, kConsoleBorderColor.z, 0.9f), 1.0f);
}

/*
==============================================================
	The log scrollbar
==============================================================
*/

bool kaConsoleLocal::GetScrollbarGeometry(scrollbarGeometry_t &g) const {
	int first = 0;
	int last = 0;
	int total = 0;
	float areaX = 0.0f, areaY = 0.0f, areaWidth = 0.0f, areaHeight = 0.0f;
	// g holds a usable bar only on a true result. A log that fits on its rows, or a console 64
	// high or less, has none.
	if (!GetScrollRange(first, last, total) || GetConsoleHeight() <= 64.0f ||
	    !GetLogAreaRect(areaX, areaY, areaWidth, areaHeight)) {
		return false;
	}
	GetScrollbarFrameGeometry(scrollbarHover, areaX, areaY, areaWidth, areaHeight, g.x, g.y, g.width, g.height,
	                          g.hitX, g.hitWidth);
	// GetScrollRange returned true, so total - rows is above zero. With first 19 and 100 lines on
	// 20 rows, a smoothBottomLine of 59 gives t = 40 / 80 = 0.5.
	const int rows = LogRows();
	// The thumb follows the glide of the text, not the line it is heading for.
	const float t = first < currentLine
	                    ? (smoothBottomLine - static_cast<float>(first)) / static_cast<float>(total - rows)
	                    : 1.0f;
	GetScrollbarThumbGeometry(static_cast<float>(rows), static_cast<float>(total), g.y, g.height, t, g.thumbY,
	                          g.thumbHeight);
	return true;
}

void kaConsoleLocal::SetScrollbarDisplayFraction(float fraction) {
	int first = 0;
	int last = 0;
	int total = 0;
	// NaN would pass through the clamp below, and casting it to int is undefined.
	if (!GetScrollRange(first, last, total) || std::isnan(fraction)) {
		return;
	}
	fraction = std::clamp(fraction, 0.0f, 1.0f);
	const int rows = LogRows();
	bottomLine = first + static_cast<int>(std::floor(fraction * static_cast<float>(total - rows) + 0.5f));
	ClampDisplay();
	// The glide is cut short here: the thumb is placed from smoothBottomLine and would otherwise
	// trail behind the pointer.
	smoothBottomLine = static_cast<float>(bottomLine);
}

void kaConsoleLocal::UpdateScrollbarDrag() {
	if (!scrollbarDragging) {
		return;
	}
	scrollbarGeometry_t g;
	// The button is asked directly, so the drag also ends when no release was reported, or when
	// the bar has gone.
	if (!Mouse1Down() || !GetScrollbarGeometry(g)) {
		scrollbarDragging = false;
		return;
	}
	// A thumb as tall as its track has no travel, and the division below would be by zero or less.
	if (g.thumbHeight >= g.height) {
		SetScrollbarDisplayFraction(1.0f);
		return;
	}
	// With a track at 0, 208 high, a thumb of 48 and a grab offset of 10, a pointer at 90 gives 80
	// / 160, halfway. Past the ends the value leaves 0..1 and the call clamps it.
	SetScrollbarDisplayFraction((pointerY - scrollbarGrabOffset - g.y) / (g.height - g.thumbHeight));
}

void kaConsoleLocal::UpdateScrollbarHover() {
	if (!Mouse1Down()) {
		scrollbarDragging = false;
	}
	scrollbarGeometry_t g;
	bool hovered = false;
	if (GetScrollbarGeometry(g)) {
		hovered = pointerValid && pointerX >= g.hitX && pointerX < g.hitX + g.hitWidth && pointerY >= g.y &&
		          pointerY < g.y + g.height;
	}
	scrollbarHover = UpdateScrollbarHoverValue(scrollbarHover, scrollbarDragging, hovered);
	UpdateScrollbarDrag();
}

void kaConsoleLocal::DrawScrollbar() {
	scrollbarGeometry_t g;
	if (!GetScrollbarGeometry(g)) {
		return;
	}
	DrawScrollbarVisual(g.x, g.y, g.width, g.height, g.thumbY, g.thumbHeight, scrollbarHover, 1.0f,
	                    kConsoleBorderColor);
}

/*
==============================================================
	The pointer
==============================================================
*/

void kaConsoleLocal::DrawMouseCursor() {
	if (renderSystem == nullptr) {
		return;
	}
	EnsureMouseInitialized();
	float ix = 0.0f, iy = 0.0f, iw = 0.0f, ih = 0.0f;
	const bool overInput = GetInputAreaRect(ix, iy, iw, ih) && pointerY >= iy && pointerY <= iy + ih &&
	                       pointerX >= 0.0f && pointerX <= SCREEN_WIDTH;
	const pointerCursor_t kind = inputSelecting || overInput ? POINTER_CURSOR_TEXT : POINTER_CURSOR_ARROW;

	float width = static_cast<float>(sdlWindowState.uiViewportWidth);
	float height = static_cast<float>(sdlWindowState.uiViewportHeight);
	if (width <= 0.0f || height <= 0.0f) {
		width = static_cast<float>(renderSystem->GetScreenWidth());
		height = static_cast<float>(renderSystem->GetScreenHeight());
	}
	// The caller's setting is put back at the end, after the flush, so that the pointer goes out
	// while the UI viewport is still selected.
	const bool previous = renderSystem->GetUseUIViewportFor2D();
	renderSystem->SetUseUIViewportFor2D(true);
	// Each axis scales on its own: on a 1920 by 1080 viewport the point 320, 240 becomes 960, 540,
	// and the last argument is 2.25.
	UI_DrawPointerCursor(kind, pointerX * width / SCREEN_WIDTH, pointerY * height / SCREEN_HEIGHT, width, height,
	                     height / SCREEN_HEIGHT);
	renderSystem->FlushGui();
	renderSystem->SetUseUIViewportFor2D(previous);
}
