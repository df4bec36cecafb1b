/*
 * Turns key and character events into edits of a text field and can mirror that text to a console
 * variable. HandleEvent refreshes the bound text and brings the caret, a byte index into UTF-8,
 * into range before the character and key handlers use it. They hand edited text to Publish, which
 * passes it on to the cvar and the action script. EnsureCursorVisible turns the caret into a
 * sideways offset for one line, or into a scroll bar value for wrapped text. PostParse must run
 * first, because it finds the cvar and attaches the scroll bar.
 */
#include "ui/widgets/EditWindow.h"

#include <string>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/ScriptCommandPolicy.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "platform/SDLWindow.h"
#include "renderer/materials/Material.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/window/GuiFloatToInt.h"
#include "ui/widgets/Utf8Caret.h"

kaEditWindow::kaEditWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui) : kaWindow(context, ownerGui) {
	CommonEditInit();
}

kaEditWindow::kaEditWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(ownerGui) {
	CommonEditInit();
}

kaEditWindow::~kaEditWindow() {
	// Once a child, the scroll bar goes with the rest of the tree.
	if (!scrollerIsChild) {
		delete scroller;
	}
	scroller = nullptr;
}

void kaEditWindow::CommonEditInit() {
	maxChars = 128;
	paintOffset = 0;
	cursorPos = 0;
	cursorLine = 0;
	cvarMax = 0;
	wrap = false;
	readonly = false;
	numeric = false;
	numericNegative = false;
	// The bar exists from construction on, so the other methods use it without a null check. This
	// window owns it until InitScroller attaches it.
	scroller = new kaSliderWindow(dc, gui);
	breaks.SetGrowthStep(16);
	sizeBias = 0.0f;
	lastTextLength = 0;
	forceScroll = false;
	password = false;
	cvar = nullptr;
	liveUpdate = true;
}

int kaEditWindow::Allocated() {
	return kaWindow::Allocated();
}

// Hands out the member itself, so a write through the returned pointer changes this window
// directly. Names are matched without regard to case, and the rest go to the base class.
kaWinVar *kaEditWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	if (varName != nullptr) {
		if (kaStr::Icmp(varName, "cvar") == 0) {
			return &cvarStr;
		}
		if (kaStr::Icmp(varName, "password") == 0) {
			return &password;
		}
		if (kaStr::Icmp(varName, "liveUpdate") == 0) {
			return &liveUpdate;
		}
		if (kaStr::Icmp(varName, "cvarGroup") == 0) {
			return &cvarGroup;
		}
	}
	return kaWindow::GetWinVarByName(varName, fixup, owner);
}

// Returning true means the value after the key has been consumed from the parser. Keys not known
// here go to the base class.
bool kaEditWindow::ParseInternalVar(const char *varName, kaParser *src) {
	auto is = [varName](const char *k) { return kaStr::Icmp(varName, k) == 0; };
	if (is("maxchars")) {
		maxChars = src->ParseInt();
		return true;
	}
	if (is("numeric")) {
		numeric = src->ParseBool();
		return true;
	}
	if (is("numericNegative")) {
		numericNegative = src->ParseBool();
		return true;
	}
	if (is("wrap")) {
		wrap = src->ParseBool();
		return true;
	}
	if (is("readonly")) {
		readonly = src->ParseBool();
		return true;
	}
	if (is("forceScroll")) {
		forceScroll = src->ParseBool();
		return true;
	}
	if (is("source")) {
		ParseString(src, sourceFile);
		return true;
	}
	if (is("password")) {
		password = src->ParseBool();
		return true;
	}
	if (is("cvarMax")) {
		cvarMax = src->ParseInt();
		return true;
	}
	return kaWindow::ParseInternalVar(varName, src);
}

void kaEditWindow::ReadText() {
	if (text.NeedsUpdate()) {
		text.Update();
	}
}

void kaEditWindow::PostParse() {
	kaWindow::PostParse();
	// A negative limit would make every Backspace cut the whole text: it counts as none given.
	if (maxChars <= 0) {
		// Both 0 and -5 become 10 here; the 128 from construction stays when the definition gives
		// no limit.
		maxChars = 10;
	}
	if (sourceFile.Length() != 0) {
		void *buffer = nullptr;
		const int length = fileSystem != nullptr ? fileSystem->ReadFile(sourceFile.c_str(), &buffer) : -1;
		// The length is passed along because the text is built from a byte count. A missing or
		// empty file gives an empty field, and the buffer is freed in either case once there is
		// one.
		if (length > 0 && buffer != nullptr) {
			kaStr content;
			content.Append(static_cast<const char *>(buffer), length);
			text = content;
		} else {
			text = "";
		}
		if (buffer != nullptr) {
			fileSystem->FreeFile(buffer);
		}
	}
	InitCvar();
	// Must come before FixCaret, whose wrapped layout subtracts the sizeBias obtained here.
	InitScroller(false);
	FixCaret();
	flags |= WINFLAG_CANFOCUS;
}

void kaEditWindow::InitScroller(bool horizontal) {
	// The flag passed here later tells the destructor whether the bar is still this window's to
	// delete.
	sizeBias = scroller->AttachAsScrollBar(this, horizontal, scrollerIsChild);
}

// A read-only field has no caret, marked by -1. A one-character field keeps its caret at 0, so in
// overstrike mode the next character typed replaces the one already there.
void kaEditWindow::FixCaret() {
	if (readonly) {
		cursorPos = -1;
	} else if (maxChars == 1) {
		cursorPos = 0;
	}
	if (dc != nullptr) {
		EnsureCursorVisible();
	}
}

void kaEditWindow::GainFocus() {
	// The bound text is refreshed first, or the caret would go to the end of an outdated string.
	ReadText();
	cursorPos = text.Length();
	FixCaret();
}

void kaEditWindow::Activate(bool activate, kaStr &act) {
	kaWindow::Activate(activate, act);
	if (activate) {
		// Forced, so a field with liveUpdate off still picks up the cvar's value on activation.
		UpdateCvar(true, true);
		FixCaret();
	}
}

float kaEditWindow::CaretOffset(int caret) {
	if (dc == nullptr || caret <= 0) {
		return 0.0f;
	}
	if (password) {
		// Draw shows one star per byte, so the byte index times the star width is exact: caret 3
		// with stars 8 wide gives 24.
		return static_cast<float>(caret) * static_cast<float>(dc->TextWidth("*", textScale, -1));
	}
	// A limit of 0 would measure the whole text.
	return static_cast<float>(dc->TextWidth(text.c_str(), textScale, caret));
}

// Fills breaks with the byte offsets at which lines start, for the given width. The caller must
// have checked dc and set the font.
void kaEditWindow::LayoutWrapped(float width) {
	breaks.SetNum(0);
	const int caret = (flags & WINFLAG_FOCUS) != 0 ? cursorPos : -1;
	dc->DrawText(text.c_str(), textScale, textAlign, foreColor, kaRectangle(textRect.x, textRect.y, width, textRect.h),
		true, caret, true, &breaks, 0, 0.0f, GUI_FloatToInt(textStyle), (flags & WINFLAG_CHATWINDOW) != 0);
}

void kaEditWindow::EnsureCursorVisible() {
	if (readonly) {
		cursorPos = -1;
	} else if (maxChars == 1) {
		cursorPos = 0;
	}
	if (dc == nullptr) {
		return;
	}
	SetFont();
	if (wrap) {
		// A high end above 0 means the bar is already showing, so its width is taken off the text
		// from the start.
		LayoutWrapped(scroller->GetHigh() > 0.0f ? textRect.w - sizeBias : textRect.w);
		const float lineHeight = GetMaxCharHeight() * 1.25f;
		// With a character height of 16 a line takes 20, so a field 100 high shows 5 lines; 12
		// breaks then give the bar a range of 0 to 7. A zero line height must not reach the
		// division.
		const int visibleLines =
			lineHeight > 0.0f ? GUI_FloatToInt(textRect.h / lineHeight) : GUI_FloatToInt(textRect.h);
		if (visibleLines < breaks.Num()) {
			if (scroller->GetHigh() == 0.0f) {
				// The bar is about to appear and take its width from the text.
				LayoutWrapped(textRect.w - sizeBias);
			}
			scroller->SetRange(0.0f, static_cast<float>(breaks.Num() - visibleLines), 1.0f);
		} else {
			scroller->SetRange(0.0f, 0.0f, 1.0f);
		}
		// Keeps the view at the end of the text and returns before the caret can pull it
		// elsewhere.
		if (forceScroll) {
			scroller->SetValue(static_cast<float>(breaks.Num() - visibleLines));
			return;
		}
		// With no caret to follow, the scroll position chosen by the reader is left alone.
		if (readonly) {
			return;
		}
		cursorLine = 0;
		for (int i = 1; i < breaks.Num(); i++) {
			if (breaks[i] > cursorPos) {
				break;
			}
			cursorLine = i;
		}
		const int top = GUI_FloatToInt(scroller->GetValue() + 0.5f);
		if (top > cursorLine) {
			scroller->SetValue(static_cast<float>(cursorLine));
		} else if (cursorLine >= top + visibleLines) {
			scroller->SetValue(static_cast<float>(cursorLine - visibleLines + 1));
		}
		return;
	}
	const float x = CaretOffset(cursorPos);
	const int m = GUI_FloatToInt(GetMaxCharWidth());
	// Going left, the view jumps back seven character widths, which leaves some text visible
	// before the caret instead of scrolling on every key.
	if (x - static_cast<float>(m) < static_cast<float>(paintOffset)) {
		paintOffset = GUI_FloatToInt(x - 7.0f * static_cast<float>(m));
	}
	// Keeps one character width free at the right edge. With a width of 200, m of 10 and the caret
	// at 250, the offset becomes 60.
	const int right = GUI_FloatToInt(x - textRect.w + static_cast<float>(m));
	if (right > paintOffset) {
		paintOffset = right;
	}
	if (paintOffset < 0) {
		paintOffset = 0;
	}
	// A high end of 0 is what marks the bar as not in use, here and in Draw.
	scroller->SetRange(0.0f, 0.0f, 1.0f);
}

void kaEditWindow::Draw(int /*time*/, float /*x*/, float /*y*/) {
	if (dc == nullptr) {
		return;
	}
	kaVec4 color = foreColor;
	// Read on every draw, so a change made to the cvar elsewhere shows up here, unless liveUpdate
	// is off or a negative number is half typed.
	UpdateCvar(true, false);
	ReadText();
	const int len = text.Length();
	// Only a change of length resets the scroll position and lays the text out again. FixCaret
	// comes after the reset so that it can scroll back to the caret.
	if (len != lastTextLength) {
		scroller->SetValue(0.0f);
		FixCaret();
		lastTextLength = len;
	}
	kaStr masked;
	if (password && len != 0) {
		masked.Fill('*', len);
	}
	const char *drawn = password ? masked.c_str() : text.c_str();
	if (cursorPos > len) {
		cursorPos = len;
	}
	// Shifted left and widened by the same amount, so the right edge stays put: x 100, width 200
	// and offset 60 give x 40, width 260, both ending at 300.
	kaRectangle r(textRect.x - static_cast<float>(paintOffset), textRect.y, static_cast<float>(paintOffset) + textRect.w,
		textRect.h);
	if (wrap && scroller->GetHigh() > 0.0f) {
		// The factor must match the one in EnsureCursorVisible, because the bar counts lines. At
		// value 4 and line height 20 the text moves up by 80.
		float lineHeight = GetMaxCharHeight() * 1.25f;
		if (!(lineHeight > 0.0f)) {
			lineHeight = 1.0f;
		}
		r.y -= scroller->GetValue() * lineHeight;
		r.w -= sizeBias;
		r.h = static_cast<float>(breaks.Num()) * lineHeight;
	}
	const float cx = gui != nullptr ? gui->CursorX() : -1.0f;
	const float cy = gui != nullptr ? gui->CursorY() : -1.0f;
	// The hover flag is checked against the real cursor position and dropped once the cursor is
	// outside.
	if (hover && !noEvents && Contains(cx, cy)) {
		color = hoverColor;
	} else {
		hover = false;
	}
	int caret = -1;
	// Focus uses the hover colour as well, and only a focused field passes a caret to the drawing
	// call.
	if ((flags & WINFLAG_FOCUS) != 0) {
		color = hoverColor;
		caret = cursorPos;
	}
	dc->DrawText(drawn, textScale, 0, color, r, wrap, caret, false, nullptr, 0, 0.0f, GUI_FloatToInt(textStyle),
		(flags & WINFLAG_CHATWINDOW) != 0);
}

void kaEditWindow::MouseEnter() {
	kaWindow::MouseEnter();
	// Only a wrapped field takes the focus when the pointer enters, and not while a child of the
	// desktop holds the capture.
	if (!wrap || noEvents || gui == nullptr) {
		return;
	}
	kaWindow *desktop = gui->GetDesktop();
	if (desktop != nullptr && desktop->GetCaptureChild() == nullptr && desktop->GetFocusedChild() != this) {
		desktop->SetFocus(this);
	}
}

void kaEditWindow::InitCvar() {
	// Cleared first, so an empty or unknown name leaves a null pointer and UpdateCvar then does
	// nothing. The pointer is kept, so a changed name takes effect only when this runs again.
	cvar = nullptr;
	cvarShownOnly = false;
	if (cvarStr.NeedsUpdate()) {
		cvarStr.Update();
	}
	if (cvarStr.Length() == 0) {
		return;
	}
	cvar = cvarSystem != nullptr ? cvarSystem->Find(cvarStr.c_str()) : nullptr;
	if (cvar == nullptr) {
		common->Warning("kaEditWindow::InitCvar: gui '%s' window '%s' references undefined cvar '%s'",
			gui != nullptr ? gui->GetSourceFile() : "", name.c_str(), cvarStr.c_str());
	} else {
		cvarShownOnly = velmor::ScriptCVarShownOnly(cvarStr.c_str(), gui != nullptr ? gui->GetSourceFile() : nullptr,
			name.c_str());
	}
}

// With read set, the value goes from the cvar to the text, otherwise from the text to the cvar.
// Force skips both the half-typed check and liveUpdate.
void kaEditWindow::UpdateCvar(bool read, bool force) {
	if (!force) {
		if (numeric && numericNegative && (flags & WINFLAG_FOCUS) != 0) {
			ReadText();
			// A number being typed: nothing to write yet, and nothing to read over it.
			if (text.Length() == 0 || kaStr::Cmp(text.c_str(), "-") == 0) {
				return;
			}
		}
		if (!liveUpdate) {
			return;
		}
	}
	if (cvar == nullptr) {
		return;
	}
	// A write to a shown-only cvar becomes a read, so the edit is replaced by the cvar's own
	// value.
	if (read || cvarShownOnly) {
		// Comparing first avoids assigning the text, and through it any bound key, on every draw.
		if (kaStr::Cmp(text.c_str(), cvar->GetString()) != 0 || text.NeedsUpdate()) {
			text = cvar->GetString();
		}
		return;
	}
	ReadText();
	cvar->SetString(text.c_str());
	// The cvar's own integer reading saturates, so a text too long for an int compares safely.
	if (cvarMax != 0 && cvar->GetInteger() > cvarMax) {
		cvar->SetInteger(cvarMax);
	}
}

void kaEditWindow::RunNamedEvent(const char *eventName) {
	if (eventName == nullptr) {
		return;
	}
	// The counts 10 and 11 are the prefix lengths, so what follows must equal this window's
	// cvarGroup. The calls are forced, which is how a field with liveUpdate off gets its cvar
	// written.
	if (kaStr::Cmpn(eventName, "cvar read ", 10) == 0) {
		if (cvarGroup.GetStr().Cmp(eventName + 10) == 0) {
			UpdateCvar(true, true);
		}
	} else if (kaStr::Cmpn(eventName, "cvar write ", 11) == 0) {
		if (cvarGroup.GetStr().Cmp(eventName + 11) == 0) {
			UpdateCvar(false, true);
		}
	}
}

void kaEditWindow::Publish(const kaStr &edited) {
	// The text goes first because UpdateCvar copies from it, and the script last so that it sees
	// the new values. Assigning may replace the string's storage, so callers must be done with
	// pointers into the old text.
	text = edited;
	UpdateCvar(false, false);
	RunScript(ON_ACTION);
}

bool kaEditWindow::GetTextInputState(kaRectangle &r, float &caretX) {
	if (readonly || !visible || noEvents || (flags & WINFLAG_FOCUS) == 0) {
		return false;
	}
	// Moves the rectangle from the window's own coordinates to its actual position: textRect.x 12,
	// drawRect.x 10 and actualX 110 give 112.
	r = kaRectangle(textRect.x + actualX - drawRect.x, textRect.y + actualY - drawRect.y, textRect.w, textRect.h);
	if (!(r.w > 0.0f) || !(r.h > 0.0f)) {
		return false;
	}
	ReadText();
	// Clamped in a local copy, so asking for the position never moves the real caret.
	const int caret = cursorPos < 0 ? 0 : (cursorPos > text.Length() ? text.Length() : cursorPos);
	float x = CaretOffset(caret) - static_cast<float>(paintOffset);
	if (x < 0.0f) {
		x = 0.0f;
	}
	if (x > r.w) {
		x = r.w;
	}
	caretX = x;
	return true;
}

const char *kaEditWindow::HandleEvent(const sysEvent_s *event, bool *updateVisuals) {
	if (event == nullptr) {
		return "";
	}
	if (wrap) {
		// The base class goes first for wrapped text, and a command it returns ends the handling
		// here.
		const char *ret = kaWindow::HandleEvent(event, updateVisuals);
		if (ret != nullptr && ret[0] != '\0') {
			return ret;
		}
	}
	if (event->evType != SE_KEY && event->evType != SE_CHAR) {
		return "";
	}
	// Emptied so that a returned command comes from this event's scripts and not from an earlier
	// one.
	commandText.Empty();
	ReadText();
	const int len = text.Length();
	if (len > MAX_EDIT_LENGTH && !warnedLong) {
		warnedLong = true;
		common->Warning("kaEditWindow: gui '%s' window '%s' holds %d bytes, more than %d; typing is refused",
			gui != nullptr ? gui->GetSourceFile() : "", name.c_str(), len, MAX_EDIT_LENGTH);
	}
	// A read-only field's -1 becomes 0 so the handlers can index with it; FixCaret puts it back.
	if (cursorPos < 0) {
		cursorPos = 0;
	}
	if (cursorPos > len) {
		cursorPos = len;
	}
	// A caret set from outside (a console command, a state key) may sit inside a character: the
	// edit must not split it.
	cursorPos = Utf8Boundary(text.c_str(), len, cursorPos);
	if (event->evType == SE_CHAR) {
		return HandleCharEvent(event->evValue, event->evValue2, updateVisuals);
	}
	// A zero second value is a key release. Only the release of Enter hands its script's command
	// back.
	if (event->evValue2 == 0) {
		if (event->evValue == K_ENTER || event->evValue == K_KP_ENTER) {
			RunScript(ON_ENTERRELEASE);
			return commandText.c_str();
		}
		RunScript(ON_ACTIONRELEASE);
		return "";
	}
	if (updateVisuals != nullptr) {
		*updateVisuals = true;
	}
	return HandleKeyPress(event->evValue);
}

const char *kaEditWindow::HandleCharEvent(int ch, int second, bool *updateVisuals) {
	// The keys that open the console must not leave a character in the field.
	if (ch == Sys_GetConsoleKey(false) || ch == Sys_GetConsoleKey(true)) {
		return "";
	}
	if (updateVisuals != nullptr) {
		*updateVisuals = true;
	}
	// Read in place: a refused keystroke into a long text copies nothing.
	const char *buf = text.c_str();
	const int len = text.Length();
	// Only what typing may reach is cut by the limit; the rest of a longer text stays.
	const int working = maxChars != 0 && maxChars < len ? maxChars : len;
	bool checked = true;
	if (ch == K_ENTER || ch == K_KP_ENTER) {
		if (second != 0) {
			RunScript(ON_ACTION);
			RunScript(ON_ENTER);
			return commandText.c_str();
		}
		if (readonly) {
			return "";
		}
		if (wrap) {
			if (numeric) {
				return "";
			}
			// Lets a line break past the printable test below; numeric fields have already refused
			// it.
			checked = false;
		}
	} else if (ch == K_ESCAPE) {
		RunScript(ON_ESC);
		return commandText.c_str();
	}
	// Placed after Enter and Escape, so a read-only field still runs those scripts.
	if (readonly) {
		return "";
	}
	if (ch == '\b' || ch == K_BACKSPACE) {
		if (cursorPos == 0) {
			return "";
		}
		std::string edited(buf, static_cast<size_t>(len));
		// Within the typing limit, the character before the caret goes. At or past it, the text is
		// cut just below the limit: 25 plain characters with maxChars 10 and the caret at 25
		// become 9.
		if (cursorPos < working || len > MAX_EDIT_LENGTH) {
			const int n = Utf8LengthBefore(buf, len, cursorPos);
			edited.erase(static_cast<size_t>(cursorPos - n), static_cast<size_t>(n));
			cursorPos -= n;
		} else {
			const int cut = Utf8Boundary(buf, len, working - 1);
			edited.resize(static_cast<size_t>(cut));
			cursorPos = cut;
		}
		Publish(kaStr(edited.c_str()));
		FixCaret();
		return "";
	}
	if (ch < 0 || ch > 255) {
		return "";
	}
	const unsigned char c = static_cast<unsigned char>(ch);
	if (checked) {
		if (kaStr::printableCharacter[c] == 0) {
			return "";
		}
		if (numeric) {
			// A minus is accepted only at the very start and only once: "12" may become "-12", but
			// "-12" takes no second one.
			if (numericNegative && c == '-') {
				if (cursorPos != 0 || (len != 0 && buf[0] == '-')) {
					return "";
				}
			} else if (!(c >= '0' && c <= '9') && c != '.') {
				return "";
			}
		}
	}
	if (len > MAX_EDIT_LENGTH) {
		return "";
	}
	const bool overstrike = dc != nullptr && dc->GetOverstrike();
	// Replacing does not lengthen the text, so the caret position is tested instead of the length.
	// With ten plain characters and maxChars 10, overstrike works at caret 9 but not at 10, while
	// inserting is refused everywhere.
	if (overstrike) {
		if ((maxChars != 0 && cursorPos >= maxChars) || (cursorPos >= len && len >= MAX_EDIT_LENGTH)) {
			return "";
		}
	} else if (len >= MAX_EDIT_LENGTH || (maxChars != 0 && working >= maxChars)) {
		return "";
	}
	std::string edited(buf, static_cast<size_t>(len));
	if (overstrike && cursorPos < len) {
		// Over a whole multi-byte sequence, not one byte of it.
		const int n = Utf8LengthAt(buf, len, cursorPos);
		edited.replace(static_cast<size_t>(cursorPos), static_cast<size_t>(n), 1, static_cast<char>(c));
	} else {
		edited.insert(static_cast<size_t>(cursorPos), 1, static_cast<char>(c));
	}
	Publish(kaStr(edited.c_str()));
	if (cursorPos <= working) {
		cursorPos++;
	}
	FixCaret();
	return "";
}

const char *kaEditWindow::HandleKeyPress(int key) {
	const char *buf = text.c_str();
	const int len = text.Length();
	const bool ctrl = kaKeyInput::IsDown(K_CTRL);
	const int lines = breaks.Num();
	// Guards the indexing of breaks. Single-line text never fills that list, so there Up and Down
	// do nothing and Home and End use the whole text.
	const bool lineKnown = cursorLine >= 0 && cursorLine < lines;
	switch (key) {
	case K_MWHEELUP:
		if (wrap) {
			scroller->SetValue(scroller->GetValue() - 1.0f);
		}
		return "";
	case K_MWHEELDOWN:
		if (wrap) {
			scroller->SetValue(scroller->GetValue() + 1.0f);
		}
		return "";
	case K_UPARROW:
		if (ctrl) {
			scroller->SetValue(scroller->GetValue() - 1.0f);
		} else if (cursorLine > 0 && lineKnown) {
			// Keeps the byte column. With breaks 0, 10, 25, caret 12 goes up to 2 or down to 27;
			// the boundary call then keeps it from landing inside a character.
			cursorPos += breaks[cursorLine - 1] - breaks[cursorLine];
			cursorPos = Utf8Boundary(buf, len, cursorPos);
			FixCaret();
		}
		return "";
	case K_DOWNARROW:
		if (ctrl) {
			scroller->SetValue(scroller->GetValue() + 1.0f);
		} else if (lineKnown && cursorLine < lines - 1) {
			cursorPos += breaks[cursorLine + 1] - breaks[cursorLine];
			if (cursorPos > len) {
				cursorPos = len;
			}
			cursorPos = Utf8Boundary(buf, len, cursorPos);
			FixCaret();
		}
		return "";
	case K_LEFTARROW:
		if (ctrl) {
			// Skips spaces first, then the word before them: in "one two" caret 7 goes to 4.
			// Stepping by bytes is fine because a space byte never occurs inside a UTF-8 sequence.
			while (cursorPos > 0 && buf[cursorPos - 1] == ' ') {
				cursorPos--;
			}
			while (cursorPos > 0 && buf[cursorPos - 1] != ' ') {
				cursorPos--;
			}
			FixCaret();
		} else if (cursorPos > 0) {
			cursorPos -= Utf8LengthBefore(buf, len, cursorPos);
			FixCaret();
		}
		return "";
	case K_RIGHTARROW:
		if (cursorPos >= len) {
			FixCaret();
		} else if (ctrl) {
			while (cursorPos < len && buf[cursorPos] != ' ') {
				cursorPos++;
			}
			while (cursorPos < len && buf[cursorPos] == ' ') {
				cursorPos++;
			}
			FixCaret();
		} else {
			cursorPos += Utf8LengthAt(buf, len, cursorPos);
			FixCaret();
		}
		return "";
	case K_INS:
		if (!readonly && dc != nullptr) {
			// The mode is kept in the device context, so fields drawing through the same one share
			// it.
			dc->SetOverstrike(!dc->GetOverstrike());
		}
		return "";
	case K_DEL:
		// The caret stays where it is, and Draw notices the new length and brings the view up to
		// date.
		if (!readonly && cursorPos < len) {
			std::string edited(buf, static_cast<size_t>(len));
			edited.erase(static_cast<size_t>(cursorPos), static_cast<size_t>(Utf8LengthAt(buf, len, cursorPos)));
			Publish(kaStr(edited.c_str()));
		}
		return "";
	case K_HOME:
		if (ctrl) {
			cursorPos = 0;
		} else {
			cursorPos = cursorLine > 0 && lineKnown ? breaks[cursorLine] : 0;
		}
		FixCaret();
		return "";
	case K_END:
		if (ctrl) {
			cursorPos = len;
		} else if (lineKnown && cursorLine < lines - 1) {
			cursorPos = Utf8Boundary(buf, len, breaks[cursorLine + 1] - 1);
		} else {
			cursorPos = len;
		}
		FixCaret();
		return "";
	case K_ENTER:
	case K_KP_ENTER:
		RunScript(ON_ACTION);
		RunScript(ON_ENTER);
		return commandText.c_str();
	case K_ESCAPE:
		RunScript(ON_ESC);
		return commandText.c_str();
	default:
		return "";
	}
}
