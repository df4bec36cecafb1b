/*
 * Draws a single line of text with a caret whose index is read from GUI state at each draw. Draw
 * refreshes both values and has CalcPaintOffset measure again only when the length or the caret
 * has changed. The resulting offset counts leading bytes to leave out, so it shifts both the text
 * pointer and the caret.
 */
#include "ui/widgets/FieldWindow.h"

#include <cstdlib>

#include "lib/text/Parser.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/GuiFloatToInt.h"

kaFieldWindow::kaFieldWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui) : kaWindow(context, ownerGui) {
	CommonFieldInit();
}

kaFieldWindow::kaFieldWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(ownerGui) {
	CommonFieldInit();
}

kaFieldWindow::~kaFieldWindow() = default;

void kaFieldWindow::CommonFieldInit() {
	cursorPos = 0;
	lastTextLength = 0;
	lastCursorPos = 0;
	paintOffset = 0;
	showCursor = false;
}

bool kaFieldWindow::ParseInternalVar(const char *varName, kaParser *src) {
	if (kaStr::Icmp(varName, "cursorvar") == 0) {
		ParseString(src, cursorVar);
		return true;
	}
	if (kaStr::Icmp(varName, "showcursor") == 0) {
		showCursor = src->ParseBool();
		return true;
	}
	return kaWindow::ParseInternalVar(varName, src);
}

void kaFieldWindow::CalcPaintOffset(int len) {
	paintOffset = 0;
	lastTextLength = len;
	lastCursorPos = cursorPos;
	if (dc == nullptr || len <= 0) {
		return;
	}
	const float spacing = static_cast<float>(GUI_FloatToInt(textSpacing));
	const float width = textRect.w;
	const char *s = text.c_str();
	// The width of a prefix grows with its length, so the longest prefix that fits is found by
	// halving: a long text costs a few measures, not one per dropped character.
	auto prefix = [&](int n) { return n <= 0 ? 0.0f : static_cast<float>(dc->TextWidth(s, textScale, n, spacing)); };
	if (!(prefix(len) > width)) {
		return;
	}
	int lo = 0; // fits (an empty prefix always does)
	int hi = len; // does not fit
	// With length 10 and room for 6, the pair goes 0/10, 5/10, 5/7, 6/7 and the offset becomes 4.
	while (hi - lo > 1) {
		const int mid = lo + (hi - lo) / 2;
		if (prefix(mid) > width) {
			hi = mid;
		} else {
			lo = mid;
		}
	}
	paintOffset = len - lo;
}

void kaFieldWindow::Draw(int /*time*/, float /*x*/, float /*y*/) {
	if (dc == nullptr) {
		return;
	}
	if (text.NeedsUpdate()) {
		text.Update();
	}
	const int len = text.Length();
	const char *value = gui != nullptr ? gui->GetStateString(cursorVar.c_str(), "0") : "0";
	const long parsed = std::strtol(value != nullptr ? value : "0", nullptr, 10);
	// Limited to -1 through len + 1 before narrowing to int: with length 5, "99" becomes 6 and is
	// drawn at 5. Text that is not a number reads as 0.
	cursorPos = parsed > len ? len + 1 : (parsed < -1 ? -1 : static_cast<int>(parsed));
	if (len != lastTextLength || cursorPos != lastCursorPos) {
		CalcPaintOffset(len);
	}
	// When not even one character fits, the text is drawn from its start instead of from its end.
	if (paintOffset >= len) {
		paintOffset = 0;
	}
	if (cursorPos > len) {
		cursorPos = len;
	}
	// The caret is counted from the first character drawn; one that falls in the dropped part
	// becomes -1.
	const int caret = (flags & WINFLAG_FOCUS) != 0 || showCursor ? cursorPos - paintOffset : -1;
	dc->DrawText(text.c_str() + paintOffset, textScale, 0, foreColor, textRect, false, caret < -1 ? -1 : caret, false,
		nullptr, 0, 0.0f, GUI_FloatToInt(textStyle));
}
