/*
 * Turns two semicolon-separated texts, the shown entries and their optional stored values, into
 * parallel lists and keeps one index into them in step with a cvar, a GUI state key or both. After
 * parsing, the lists are built first, then the variables are bound, then the index is worked out
 * from what they hold. Input moves the index and pushes the result outward, while drawing pulls
 * the outside state back in, so a change made elsewhere shows on the next frame. With live
 * updating off, that traffic waits for the named read and write events.
 */
#include "ui/widgets/ChoiceWindow.h"

#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/ScriptCommandPolicy.h"
#include "engine/input/KeyCodes.h"
#include "lib/dict/LangDict.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/GuiFloatToInt.h"

namespace {

bool IsBlank(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One entry's text: the white space around it trimmed, a quoted text unquoted.
kaStr CleanChoiceSegment(const kaStr &segment) {
	kaStr s = segment;
	for (const char c : {' ', '\t', '\r', '\n'}) {
		s.StripLeading(c);
		s.StripTrailing(c);
	}
	s.StripTrailingWhitespace();
	const int len = s.Length();
	if (len >= 2 && (s[0] == '"' || s[0] == '\'') && s[len - 1] == s[0]) {
		const char quote = s[0];
		kaStr inner;
		for (int i = 1; i < len - 1; i++) {
			// A backslash escapes only inside double quotes: "a\"b" gives a"b, while single-quoted
			// text keeps its backslashes. One right before the closing quote has nothing to escape
			// and stays.
			if (quote == '"' && s[i] == '\\' && i + 1 < len - 1) {
				i++;
			}
			inner += s[i];
		}
		s = inner;
	}
	return s;
}

void AppendChoiceListSegment(kaList<kaStr> &list, const kaStr &segment) {
	const kaStr s = CleanChoiceSegment(segment);
	// Blank entries are dropped here but kept by SplitValues, so "A;;B" gives two choices, with B
	// at index 1.
	if (s.Length() == 0) {
		return;
	}
	const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr;
	list.Append(dict != nullptr ? kaStr(dict->GetString(s.c_str(), false)) : s);
}

// Cuts the text at the semicolons that no quoted segment protects, handing each segment on.
template <typename Take> void CutChoiceSegments(const char *text, Take take) {
	const int len = static_cast<int>(strlen(text));
	int start = 0;
	// The bound includes len so that an empty last segment is still handed on: "a;" yields "a" and
	// "", and an empty text yields one empty segment.
	while (start <= len) {
		int i = start;
		while (i < len && IsBlank(text[i])) {
			i++;
		}
		int end = -1;
		// In 'it's; ok';b the quote before the s is followed by neither a blank nor a semicolon,
		// so the segment runs on to the quote after ok and the inner semicolon survives.
		if (i < len && (text[i] == '"' || text[i] == '\'')) {
			const char quote = text[i];
			// The closing quote is the first match followed only by blanks up to ";" or the end.
			for (int j = i + 1; j < len; j++) {
				if (quote == '"' && text[j] == '\\') {
					j++;
					continue;
				}
				if (text[j] != quote) {
					continue;
				}
				int k = j + 1;
				while (k < len && IsBlank(text[k])) {
					k++;
				}
				if (k == len || text[k] == ';') {
					end = k;
					break;
				}
			}
		}
		// No closing quote was found, or there was none to look for: cut at the next semicolon and
		// treat a stray quote as ordinary text.
		if (end < 0) {
			end = i;
			while (end < len && text[end] != ';') {
				end++;
			}
		}
		kaStr segment;
		segment.Append(text + start, end - start);
		take(segment);
		start = end + 1;
	}
}

void SplitChoices(const char *text, kaList<kaStr> &out) {
	CutChoiceSegments(text, [&out](const kaStr &segment) { AppendChoiceListSegment(out, segment); });
}

// Values are stored, not shown: an empty one is an entry of its own (a default that clears the
// cvar), and device names keep their bytes ("hw:0,0", "usb-1"), so nothing is tokenised.
void SplitValues(const char *text, kaList<kaStr> &out) {
	CutChoiceSegments(text, [&out](const kaStr &segment) { out.Append(CleanChoiceSegment(segment)); });
}

} // namespace

kaChoiceWindow::kaChoiceWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui) : kaWindow(context, ownerGui) {
	CommonChoiceInit();
}

kaChoiceWindow::kaChoiceWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(ownerGui) {
	CommonChoiceInit();
}

kaChoiceWindow::~kaChoiceWindow() {}

void kaChoiceWindow::CommonChoiceInit() {
	currentChoice = 0;
	choiceType = 0;
	cvar = nullptr;
	liveUpdate = true;
	choices.SetGrowthStep(16);
	values.SetGrowthStep(16);
	updateStr.SetGrowthStep(16);
}

int kaChoiceWindow::Allocated() {
	return kaWindow::Allocated();
}

kaWinVar *kaChoiceWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	if (varName != nullptr) {
		auto is = [varName](const char *k) { return kaStr::Icmp(varName, k) == 0; };
		if (is("choices")) {
			return &choicesStr;
		}
		if (is("values")) {
			return &choiceVals;
		}
		if (is("cvar")) {
			return &cvarStr;
		}
		if (is("gui")) {
			return &guiStr;
		}
		if (is("liveUpdate")) {
			return &liveUpdate;
		}
		if (is("updateGroup")) {
			return &updateGroup;
		}
	}
	return kaWindow::GetWinVarByName(varName, fixup, owner);
}

// These two are plain integers read once from the source, unlike the variables handed out by
// GetWinVarByName.
bool kaChoiceWindow::ParseInternalVar(const char *varName, kaParser *src) {
	if (kaStr::Icmp(varName, "choicetype") == 0) {
		choiceType = src->ParseInt();
		return true;
	}
	if (kaStr::Icmp(varName, "currentchoice") == 0) {
		currentChoice = src->ParseInt();
		return true;
	}
	return kaWindow::ParseInternalVar(varName, src);
}

// Draw calls this every frame, so the latched texts keep the lists from being split again while
// nothing changed. Choices come first because the values are fitted to their count.
void kaChoiceWindow::UpdateChoicesAndVals() {
	if (choicesStr.NeedsUpdate()) {
		choicesStr.Update();
	}
	if (latchedChoices.Icmp(choicesStr.c_str()) != 0) {
		choices.Clear();
		SplitChoices(choicesStr.c_str(), choices);
		latchedChoices = choicesStr.c_str();
	}
	if (choiceVals.NeedsUpdate()) {
		choiceVals.Update();
	}
	if (choiceVals.Length() == 0 || latchedVals.Icmp(choiceVals.c_str()) == 0) {
		return;
	}
	values.Clear();
	SplitValues(choiceVals.c_str(), values);
	// Both lists must pair up by index. Choices "Low;Medium;High" with values "0;1" get "High" as
	// third value, in its displayed, possibly translated form; surplus values are cut.
	for (int i = values.Num(); i < choices.Num(); i++) {
		values.Append(choices[i]);
	}
	if (values.Num() > choices.Num()) {
		values.SetNum(choices.Num());
	}
	latchedVals = choiceVals.c_str();
}

void kaChoiceWindow::InitVars() {
	cvarShownOnly = false;
	if (cvarStr.NeedsUpdate()) {
		cvarStr.Update();
	}
	if (cvarStr.Length() != 0) {
		cvar = cvarSystem != nullptr ? cvarSystem->Find(cvarStr.c_str()) : nullptr;
		// Returning here leaves updateStr without an entry, so the GUI key is not bound either and
		// UpdateChoice leaves the index alone.
		if (cvar == nullptr) {
			common->Warning("kaChoiceWindow::InitVars: gui '%s' window '%s' references undefined cvar '%s'",
				gui != nullptr ? gui->GetSourceFile() : "", name.c_str(), cvarStr.c_str());
			return;
		}
		cvarShownOnly = velmor::ScriptCVarShownOnly(cvarStr.c_str(), gui != nullptr ? gui->GetSourceFile() : nullptr,
			name.c_str());
		// The cvar goes in ahead of the GUI key: UpdateChoice takes the index from entry 0, so the
		// cvar wins when both are named.
		updateStr.Append(&cvarStr);
	}
	if (guiStr.NeedsUpdate()) {
		guiStr.Update();
	}
	if (guiStr.Length() != 0) {
		updateStr.Append(&guiStr);
	}
	updateStr.SetGuiInfo(gui != nullptr ? &gui->State() : nullptr);
	updateStr.Update();
}

void kaChoiceWindow::UpdateVars(bool read, bool force) {
	if (!force && !liveUpdate) {
		return;
	}
	// For a shown-only cvar a write becomes a read: the cvar's value replaces the text in cvarStr,
	// and the GUI key is not written.
	read = read || cvarShownOnly;
	if (cvar != nullptr && cvarStr.NeedsUpdate()) {
		if (read) {
			cvarStr.Set(cvar->GetString());
			return;
		}
		cvar->SetString(cvarStr.c_str());
	} else if (read) {
		return;
	}
	if (!read && guiStr.NeedsUpdate()) {
		// The key gets value text only for a non-zero choiceType without a cvar. With values "0;9"
		// and index 1 it receives "9"; with a cvar bound it receives "1".
		if (choiceType == 0 || cvar != nullptr) {
			guiStr.Set(va("%i", currentChoice));
		} else {
			const kaList<kaStr> &from = values.Num() != 0 ? values : choices;
			guiStr.Set(currentChoice >= 0 && currentChoice < from.Num() ? from[currentChoice].c_str() : "");
		}
	}
}

void kaChoiceWindow::UpdateChoice() {
	if (updateStr.Num() == 0) {
		return;
	}
	UpdateVars(true, false);
	updateStr.Update();
	if (choiceType == 0) {
		if (updateStr[0]->NeedsUpdate()) {
			currentChoice = atoi(updateStr[0]->c_str());
		}
	} else {
		const char *wanted = cvar != nullptr ? cvarStr.c_str() : guiStr.c_str();
		const kaList<kaStr> &from = values.Num() != 0 ? values : choices;
		// The match ignores case, the first of several equal entries wins, and a text found
		// nowhere selects entry 0.
		currentChoice = 0;
		for (int i = 0; i < from.Num(); i++) {
			if (from[i].Icmp(wanted) == 0) {
				currentChoice = i;
				break;
			}
		}
	}
	ValidateChoice();
}

void kaChoiceWindow::ValidateChoice() {
	// An index out of range goes back to 0, not to the nearest end: 7 in a list of three becomes
	// 0.
	if (currentChoice < 0 || currentChoice >= choices.Num()) {
		currentChoice = 0;
	}
	if (choices.Num() == 0) {
		choices.Append("No Choices Defined");
	}
}

void kaChoiceWindow::StoreSelection() {
	if (choiceType != 0) {
		const kaList<kaStr> &from = values.Num() != 0 ? values : choices;
		// An empty list has no entry to store: the variables keep what they hold.
		if (currentChoice < 0 || currentChoice >= from.Num()) {
			return;
		}
		cvarStr.Set(from[currentChoice].c_str());
	} else {
		cvarStr.Set(va("%i", currentChoice));
	}
	// cvarStr must be set before this call, which copies it to the cvar. It is unforced, so with
	// liveUpdate off neither the cvar nor the GUI key changes until a "cvar write" event.
	UpdateVars(false, false);
}

// The order matters: InitVars fills the updateStr that UpdateChoice reads, and the last call
// publishes the index only after it was validated.
void kaChoiceWindow::PostParse() {
	kaWindow::PostParse();
	UpdateChoicesAndVals();
	InitVars();
	UpdateChoice();
	UpdateVars(false, false);
	flags |= WINFLAG_CANFOCUS;
}

void kaChoiceWindow::Activate(bool activate, kaStr &act) {
	kaWindow::Activate(activate, act);
	if (activate) {
		UpdateChoice();
	}
}

void kaChoiceWindow::RunNamedEvent(const char *eventName) {
	if (eventName == nullptr) {
		return;
	}
	// The lengths 10 and 11 include the trailing space, so "cvar read video" compares "video",
	// case-sensitively, with updateGroup. Both events force the transfer past liveUpdate.
	if (kaStr::Cmpn(eventName, "cvar read ", 10) == 0) {
		if (updateGroup.GetStr().Cmp(eventName + 10) == 0) {
			UpdateVars(true, true);
		}
	} else if (kaStr::Cmpn(eventName, "cvar write ", 11) == 0) {
		if (updateGroup.GetStr().Cmp(eventName + 11) == 0) {
			UpdateVars(false, true);
		}
	}
}

namespace {

bool IsStepKey(int key, int &direction) {
	switch (key) {
	case K_RIGHTARROW:
	case K_KP_RIGHTARROW:
	case K_MOUSE1:
		direction = 1;
		return true;
	case K_LEFTARROW:
	case K_KP_LEFTARROW:
	case K_MOUSE2:
		direction = -1;
		return true;
	default:
		return false;
	}
}

} // namespace

const char *kaChoiceWindow::HandleEvent(const sysEvent_s *event, bool * /*updateVisuals*/) {
	// Emptied first so that a command left by an earlier event is not returned again.
	commandText.Empty();
	if (event == nullptr) {
		return "";
	}
	const int count = choices.Num();
	if (event->evType == SE_KEY) {
		int direction = 0;
		const bool step = IsStepKey(event->evValue, direction);
		if (event->evValue2 == 0) {
			if (!step) {
				return "";
			}
			RunScript(ON_ACTIONRELEASE);
			return commandText.c_str();
		}
		if (step && count > 0) {
			currentChoice += direction;
			// Steps wrap at both ends: with three entries, right from 2 gives 0 and left from 0
			// gives 2.
			if (currentChoice >= count) {
				currentChoice = 0;
			} else if (currentChoice < 0) {
				currentChoice = count - 1;
			}
		}
		if (step) {
			// The script runs before StoreSelection, so currentChoice has already moved while the
			// cvar and GUI key still hold the previous selection.
			RunScript(ON_ACTION);
		}
		StoreSelection();
		return commandText.c_str();
	}
	if (event->evType == SE_CHAR) {
		const int ch = event->evValue;
		if (count > 0) {
			const int lower = ch >= 'A' && ch <= 'Z' ? ch + 32 : ch;
			// The search starts after the current entry, so repeating a letter cycles: in
			// "Low;High;Last", L goes from 0 to 2 and then back to 0. An empty entry cannot match.
			for (int n = 1; n < count; n++) {
				const int i = (currentChoice + n) % count;
				int first = static_cast<unsigned char>(choices[i].c_str()[0]);
				first = first >= 'A' && first <= 'Z' ? first + 32 : first;
				if (first == lower && first != 0) {
					currentChoice = i;
					break;
				}
			}
		}
		RunScript(ON_ACTION);
		StoreSelection();
		RunScript(ON_ACTIONRELEASE);
		return commandText.c_str();
	}
	return "";
}

void kaChoiceWindow::Draw(int /*time*/, float /*x*/, float /*y*/) {
	UpdateChoicesAndVals();
	UpdateChoice();
	textAlign = 0;
	kaVec4 color = foreColor;
	const float cx = gui != nullptr ? gui->CursorX() : -1.0f;
	const float cy = gui != nullptr ? gui->CursorY() : -1.0f;
	if (hover && !noEvents && Contains(cx, cy)) {
		color = hoverColor;
	} else {
		// Hover ends here once the cursor is outside or events are off; focus still gives the
		// hover colour below.
		hover = false;
	}
	if ((flags & WINFLAG_FOCUS) != 0) {
		color = hoverColor;
	}
	// UpdateChoice returns before ValidateChoice when no variable is bound, so an empty list or a
	// bad index can still arrive here.
	if (dc == nullptr || choices.Num() == 0 || currentChoice < 0 || currentChoice >= choices.Num()) {
		return;
	}
	dc->DrawText(choices[currentChoice].c_str(), textScale, 0, color, textRect, false, -1, false, nullptr, 0, 0.0f,
		GUI_FloatToInt(textStyle));
}
