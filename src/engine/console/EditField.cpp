/*
 * Keeps one editable line of text with its cursor and horizontal scroll, completes commands and
 * variables in it, and draws it. Typed characters and pasted bytes both go to CharacterHandler,
 * while KeyDownEvent handles movement, deletion and the end of a completion. Completion works by
 * enumeration: the command and cvar systems hand candidates to a plain function that gets no
 * context, so a field copies its record into globalAutoComplete first and, where the callbacks
 * change it, back afterwards. Queries share the matching function but touch no field, and
 * SavedQueryState restores the globals after them. The globals have no lock, so two threads must
 * not complete at once.
 */
#include "engine/console/EditField.h"

#include <cmath>
#include <cstring>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "lib/memory/Heap.h"
#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"

namespace {

// The last byte is kept for the terminator: 255 characters in a buffer of 256.
const int MAX_TEXT = MAX_EDIT_LINE - 1;

const int GLYPH_HEIGHT = 16;
const float SMALL_GLYPH_WIDTH = 8.0f;
const int CURSOR_GLYPH_INSERT = 10;
const int CURSOR_GLYPH_OVERSTRIKE = 11;

// The record the enumeration callbacks work on; a field copies its own in before and back after.
kaEditField::autoComplete_t globalAutoComplete;

// FindMatches serves both AutoComplete and the queries, and calls the query's callback only while
// this is set.
bool completionQueryMode = false;
kaEditField::completionCallback_t completionQueryCallback = nullptr;
void *completionQueryContext = nullptr;
bool completionQueryCollectAll = false;
// Counts the candidates handed to the callback, prefix matches or not; matchCount counts prefix
// matches alone.
int completionQueryTotalCount = 0;

bool IsSlash(char c) {
	return c == '/' || c == '\\';
}

bool IsPrefixMatch(const char *s) {
	const int n = static_cast<int>(std::strlen(globalAutoComplete.completionText));
	return kaStr::Icmpn(s, globalAutoComplete.completionText, n) == 0;
}

bool StartsWithCommonMatch(const char *s) {
	// After FindMatches, commonMatch holds what all matches share, so this test picks out the
	// names to list.
	const int n = static_cast<int>(std::strlen(globalAutoComplete.commonMatch));
	return kaStr::Icmpn(s, globalAutoComplete.commonMatch, n) == 0;
}

// Takes one candidate per call and narrows commonMatch as it goes: for the typed text "so",
// "sound_on" is copied whole and "Sound_off" then cuts it to "sound_o". matchCount ends as the
// number of prefix matches.
void FindMatches(const char *s) {
	if (s == nullptr) {
		return;
	}
	const bool prefix = IsPrefixMatch(s);
	if (completionQueryMode && completionQueryCallback != nullptr && (prefix || completionQueryCollectAll)) {
		completionQueryTotalCount++;
		// The enumeration cannot be stopped from here. A callback that returns false is just not
		// called again: completionQueryTotalCount stands still from then on, while matchCount goes
		// on counting.
		if (!completionQueryCallback(s, completionQueryContext)) {
			completionQueryCallback = nullptr;
		}
	}
	if (!prefix) {
		return;
	}
	globalAutoComplete.matchCount++;
	if (globalAutoComplete.matchCount == 1) {
		kaStr::Copynz(globalAutoComplete.commonMatch, s, MAX_EDIT_LINE);
		return;
	}
	// Only the common part stays, in the spelling of the first match.
	int i = 0;
	// A shorter s ends the loop at its terminator, which differs from the character in
	// commonMatch, so neither string is read past its end.
	while (globalAutoComplete.commonMatch[i] != '\0' &&
	       kaStr::ToLower(globalAutoComplete.commonMatch[i]) == kaStr::ToLower(s[i])) {
		i++;
	}
	globalAutoComplete.commonMatch[i] = '\0';
}

// Picks the match numbered matchIndex. cycleIndex runs on across the separate enumerations of one
// cycling step, so AutoComplete sets it to 0 once before the first of them.
void FindIndexMatch(const char *s) {
	if (s == nullptr || !IsPrefixMatch(s)) {
		return;
	}
	if (globalAutoComplete.cycleIndex == globalAutoComplete.matchIndex) {
		kaStr::Copynz(globalAutoComplete.commonMatch, s, MAX_EDIT_LINE);
	}
	globalAutoComplete.cycleIndex++;
}

void PrintMatches(const char *s) {
	if (s != nullptr && StartsWithCommonMatch(s)) {
		common->Printf("    %s\n", s);
	}
}

void PrintCvarMatches(const char *s) {
	if (s == nullptr || !StartsWithCommonMatch(s)) {
		return;
	}
	const kaCVar *cvar = cvarSystem->Find(s);
	// A private variable is still listed by name, but its value stays out of the console output.
	const bool isPrivate = cvar != nullptr && (cvar->GetFlags() & CVAR_PRIVATE) != 0;
	common->Printf("    %s^7 = \"%s\"\n", s, isPrivate ? "<redacted>" : cvarSystem->GetCVarString(s));
}

// Answers false while there is no initialized cvar system to ask.
bool NamesPrivateCVar(const char *text) {
	return cvarSystem != nullptr && cvarSystem->IsInitialized() && cvarSystem->CommandContainsPrivateCVar(text);
}

// Queries may run from inside another query's callback: each keeps the caller's globals and
// record and puts them back, also when a callback throws.
class SavedQueryState {
public:
	SavedQueryState()
		: record(globalAutoComplete), mode(completionQueryMode), callback(completionQueryCallback),
		  context(completionQueryContext), collectAll(completionQueryCollectAll),
		  totalCount(completionQueryTotalCount) {}
	~SavedQueryState() {
		globalAutoComplete = record;
		completionQueryMode = mode;
		completionQueryCallback = callback;
		completionQueryContext = context;
		completionQueryCollectAll = collectAll;
		completionQueryTotalCount = totalCount;
	}
	// A copy would put the saved state back a second time, over whatever had been set since.
	SavedQueryState(const SavedQueryState &) = delete;
	SavedQueryState &operator=(const SavedQueryState &) = delete;

private:
	kaEditField::autoComplete_t record;
	bool mode;
	kaEditField::completionCallback_t callback;
	void *context;
	bool collectAll;
	int totalCount;
};

int QueryCompletionInternal(const char *text, bool &outSingle, kaEditField::completionCallback_t callback,
                            void *context, bool collectAll) {
	// Set first, so that each early return below also leaves it false.
	outSingle = false;
	if (text == nullptr || text[0] == '\0' || NamesPrivateCVar(text)) {
		return 0;
	}

	// Only the last command of the line is being typed.
	const char *start = std::strrchr(text, ';');
	// For "echo a; so" the search works on "so". Anything below '!' is a blank or control
	// character; the cast keeps bytes above 127 from counting as negative and being skipped.
	start = start != nullptr ? start + 1 : text;
	while (*start != '\0' && static_cast<unsigned char>(*start) < '!') {
		start++;
	}
	char line[MAX_EDIT_LINE];
	kaStr::Copynz(line, start, sizeof(line));
	const char *query = IsSlash(line[0]) ? line + 1 : line;
	if (query[0] == '\0') {
		return 0;
	}
	kaCmdArgs args;
	args.TokenizeString(query, false);
	if (args.Argc() == 0) {
		return 0;
	}

	// Taken after the early returns and before the first write to the globals; its destructor
	// covers each way out from here.
	SavedQueryState saved;
	std::memset(&globalAutoComplete, 0, sizeof(globalAutoComplete));

	const int length = static_cast<int>(std::strlen(query));
	// A trailing blank or a second word means the name is finished: "map" looks up names, "map "
	// and "map e1" look up arguments.
	const bool completeArgs = static_cast<unsigned char>(query[length - 1]) < '!' || args.Argc() > 1;
	if (completeArgs) {
		// Blank runs become one space, so the text compares with the candidate lines.
		char *out = globalAutoComplete.completionText;
		int n = 0;
		bool blank = false;
		for (const char *c = query; *c != '\0' && n < MAX_TEXT; c++) {
			if (static_cast<unsigned char>(*c) < '!') {
				// A run of blanks is only noted, and written when the next character arrives: "map
				// e1" becomes "map e1".
				blank = n > 0;
				continue;
			}
			if (blank) {
				out[n++] = ' ';
				blank = false;
				// The space may have taken the last free place; another character would push the
				// terminator out of the buffer.
				if (n == MAX_TEXT) {
					break;
				}
			}
			out[n++] = *c;
		}
		// A blank at the end is kept, since the candidate lines have one between the name and its
		// argument.
		if (blank && n < MAX_TEXT) {
			out[n++] = ' ';
		}
		out[n] = '\0';
	} else {
		kaStr::Copynz(globalAutoComplete.completionText, args.Argv(0), MAX_EDIT_LINE);
	}

	completionQueryMode = true;
	completionQueryCallback = callback;
	completionQueryContext = context;
	completionQueryCollectAll = collectAll;
	completionQueryTotalCount = 0;
	if (completeArgs) {
		cmdSystem->ArgCompletion(globalAutoComplete.completionText, FindMatches);
		cvarSystem->ArgCompletion(globalAutoComplete.completionText, FindMatches);
	} else {
		cmdSystem->CommandCompletion(FindMatches);
		cvarSystem->CommandCompletion(FindMatches);
	}

	// Both results are read while the globals still hold this query; saved puts the caller's
	// record back only after the return value is made.
	outSingle = globalAutoComplete.matchCount == 1;
	return collectAll ? completionQueryTotalCount : globalAutoComplete.matchCount;
}

} // namespace

kaEditField::kaEditField() {
	cursor = 0;
	scroll = 0;
	widthInChars = 0;
	std::memset(buffer, 0, sizeof(buffer));
	std::memset(&autoComplete, 0, sizeof(autoComplete));
}

kaEditField::~kaEditField() {
}

void kaEditField::Clear() {
	std::memset(buffer, 0, sizeof(buffer));
	cursor = 0;
	scroll = 0;
	std::memset(&autoComplete, 0, sizeof(autoComplete));
}

void kaEditField::SetWidthInChars(int width) {
	widthInChars = width;
	ClampCursorAndScroll();
}

void kaEditField::SetCursor(int c) {
	cursor = c;
	ClampCursorAndScroll();
}

void kaEditField::SetScroll(int s) {
	scroll = s;
	ClampCursorAndScroll();
}

int kaEditField::GetLength() const {
	return static_cast<int>(std::strlen(buffer));
}

// The text must not lie in this field's own buffer, as Clear empties that before the copy.
void kaEditField::SetBuffer(const char *text) {
	Clear();
	kaStr::Copynz(buffer, text != nullptr ? text : "", sizeof(buffer));
	cursor = GetLength();
	ClampCursorAndScroll();
}

void kaEditField::ClampCursorAndScroll() {
	// A width not yet set counts as one column, so the window arithmetic holds.
	const int w = widthInChars > 1 ? widthInChars : 1;
	const int length = GetLength();
	if (cursor < 0) {
		cursor = 0;
	} else if (cursor > length) {
		cursor = length;
	}
	if (scroll < 0) {
		scroll = 0;
	}
	// The window moves just far enough to contain the cursor: with w 10, 40 characters, the cursor
	// at 25 and scroll 0, scroll becomes 16 and columns 16 to 25 show.
	if (cursor < scroll) {
		scroll = cursor;
	} else if (cursor >= scroll + w) {
		scroll = cursor - w + 1;
	}
	if (length > w && scroll > length - w) {
		scroll = length - w;
	}
}

// What lies beyond completionLength is only suggested. With "sound_off" on the line and a
// completionLength of 7, this cuts it back to "sound_o". A length of 0 means no completion is
// pending, and the text stays whole.
void kaEditField::ClearAutoComplete() {
	if (autoComplete.completionLength > 0 && autoComplete.completionLength <= GetLength()) {
		buffer[autoComplete.completionLength] = '\0';
		if (cursor > autoComplete.completionLength) {
			cursor = autoComplete.completionLength;
		}
	}
	autoComplete.completionLength = 0;
	autoComplete.completionValid = false;
}

void kaEditField::CharEvent(int ch) {
	if (ch == 22) {
		Paste();
	} else if (ch == 3) {
		Clear();
	} else {
		CharacterHandler(ch);
	}
}

void kaEditField::CharacterHandler(int ch) {
	const int length = GetLength();
	if (ch == 8 || ch == 127) {
		if (cursor > 0) {
			// The count takes the terminator along: in "abc" with the cursor at 2, two bytes move
			// and "ac" remains.
			std::memmove(buffer + cursor - 1, buffer + cursor, static_cast<size_t>(length + 1 - cursor));
			cursor--;
			if (cursor < scroll) {
				scroll--;
			}
		}
		return;
	}
	if (ch == 1) {
		cursor = 0;
		scroll = 0;
		return;
	}
	if (ch == 5) {
		cursor = length;
		// Not below 0: a negative scroll would later be taken as the first character drawn.
		scroll = length - widthInChars > 0 ? length - widthInChars : 0;
		return;
	}
	// Control characters, and values that are no byte of the code page, are not text.
	if (ch < 32 || ch > 255) {
		return;
	}
	// Overstriking needs room only when it adds at the end, so the cursor is what is checked;
	// inserting makes the line longer wherever the cursor stands, so there it is the length.
	if (kaKeyInput::GetOverstrikeMode()) {
		if (cursor >= MAX_TEXT) {
			return;
		}
	} else {
		if (length >= MAX_TEXT) {
			return;
		}
		std::memmove(buffer + cursor + 1, buffer + cursor, static_cast<size_t>(length + 1 - cursor));
	}
	buffer[cursor] = static_cast<char>(ch);
	cursor++;
	if (cursor >= widthInChars) {
		scroll++;
	}
	// Overstriking at the end has just replaced the old terminator, so a new one is written.
	if (cursor == length + 1) {
		buffer[cursor] = '\0';
	}
}

void kaEditField::KeyDownEvent(int key) {
	const bool ctrl = kaKeyInput::IsDown(K_CTRL);
	if ((key == K_INS || key == K_KP_INS) && kaKeyInput::IsDown(K_SHIFT)) {
		ClearAutoComplete();
		Paste();
		return;
	}

	const int length = GetLength();
	if (key == K_DEL) {
		// While a completion is pending, Del drops the suggested rest instead of the character at
		// the cursor.
		if (autoComplete.completionLength != 0) {
			ClearAutoComplete();
		} else if (cursor < length) {
			std::memmove(buffer + cursor, buffer + cursor + 1, static_cast<size_t>(length - cursor));
		}
		return;
	}

	if (key == K_RIGHTARROW) {
		// Goes past the rest of the word and the spaces after it: in "set name" from 1 to 4.
		if (ctrl) {
			while (cursor < length && buffer[cursor] != ' ') {
				cursor++;
			}
			while (cursor < length && buffer[cursor] == ' ') {
				cursor++;
			}
		} else {
			cursor++;
		}
		if (cursor > length) {
			cursor = length;
		}
		if (cursor >= scroll + widthInChars) {
			scroll = cursor - widthInChars + 1;
		}
		// Moving right accepts more of the suggestion: with "sound_off" and a completionLength of
		// 7, one step makes it 8, and the next ordinary key leaves "sound_of".
		if (autoComplete.completionLength > 0) {
			autoComplete.completionLength = cursor;
		}
		return;
	}

	if (key == K_LEFTARROW) {
		if (ctrl) {
			// Spaces come first, then the word before them: in "set name" from 4 to 0.
			while (cursor > 0 && buffer[cursor - 1] == ' ') {
				cursor--;
			}
			while (cursor > 0 && buffer[cursor - 1] != ' ') {
				cursor--;
			}
		} else {
			cursor--;
		}
		if (cursor < 0) {
			cursor = 0;
		}
		if (cursor < scroll) {
			scroll = cursor;
		}
		if (autoComplete.completionLength != 0) {
			autoComplete.completionLength = cursor;
		}
		return;
	}

	if (key == K_HOME || (ctrl && (key == 'a' || key == 'A'))) {
		cursor = 0;
		scroll = 0;
		// A length of 0 makes ClearAutoComplete cut nothing, so the whole text is kept. Without
		// completionValid the next AutoComplete searches afresh instead of cycling.
		if (autoComplete.completionLength != 0) {
			autoComplete.completionLength = cursor;
			autoComplete.completionValid = false;
		}
		return;
	}

	if (key == K_END || (ctrl && (key == 'e' || key == 'E'))) {
		cursor = length;
		if (cursor >= scroll + widthInChars) {
			scroll = cursor - widthInChars + 1;
		}
		// The whole line counts as accepted now, and the next AutoComplete starts from it.
		if (autoComplete.completionLength != 0) {
			autoComplete.completionLength = cursor;
			autoComplete.completionValid = false;
		}
		return;
	}

	// A modifier pressed on its own must not end the completion, or reaching for Shift would
	// already drop the suggestion.
	if (key == K_CAPSLOCK || key == K_ALT || key == K_CTRL || key == K_SHIFT) {
		return;
	}

	if (key == K_INS) {
		// The mode belongs to the key input and not to one field, so it changes for every field
		// that asks it.
		kaKeyInput::SetOverstrikeMode(!kaKeyInput::GetOverstrikeMode());
		return;
	}

	// Other keys end the completion and cut the suggested rest off the line.
	ClearAutoComplete();
}

void kaEditField::Paste() {
	// The returned text belongs to this function, which has to free it.
	char *text = Sys_GetClipboardData();
	if (text == nullptr) {
		return;
	}
	const size_t length = std::strlen(text);
	for (size_t i = 0; i < length; i++) {
		// Passing bytes one at a time applies the typing rules to pasted text: line breaks are
		// dropped, and a full line takes no more. The unsigned cast brings bytes above 127 in as
		// 128 to 255, which are accepted.
		const unsigned char b = static_cast<unsigned char>(text[i]);
		if (b == 3) {
			Clear();
		} else if (b != 22) {
			// A Ctrl-V inside the pasted text would paste the same text again, without end.
			CharacterHandler(b);
		}
	}
	// The clipboard may have held a password.
	std::memset(text, 0, length);
	Mem_Free(text);
}

void kaEditField::AutoComplete() {
	// Tested before anything else, because the code below echoes the line to the console.
	if (NamesPrivateCVar(buffer)) {
		kaCmdArgs::ClearArgsScratch();
		common->Printf("autocomplete is unavailable for private CVar commands\n");
		return;
	}

	// A leading slash is kept on the line, though names are matched without it.
	const char slash = IsSlash(buffer[0]) ? buffer[0] : '\0';
	// Replaces the whole line by commonMatch. The slash was read beforehand because the copy
	// overwrites it: "/so" with the match "sound_on" becomes "/sound_on". On a line with no room
	// left it is dropped.
	auto takeMatch = [this, slash]() {
		kaStr::Copynz(buffer, autoComplete.commonMatch, sizeof(buffer));
		const int length = GetLength();
		if (slash != '\0' && !IsSlash(buffer[0]) && length + 1 <= MAX_TEXT) {
			std::memmove(buffer + 1, buffer, static_cast<size_t>(length + 1));
			buffer[0] = slash;
		}
	};

	// The first call searches, fills in the common part and lists the matches; while
	// completionValid holds, later calls step through the matches one by one.
	if (!autoComplete.completionValid) {
		kaCmdArgs args;
		args.TokenizeString(buffer, false);
		const char *command = args.Argv(0);
		if (IsSlash(command[0]) && command[1] != '\0') {
			command++;
		}
		kaStr::Copynz(autoComplete.completionText, command, MAX_EDIT_LINE);
		char argString[MAX_EDIT_LINE];
		kaStr::Copynz(argString, args.Args(1, -1), sizeof(argString));

		autoComplete.matchCount = 0;
		autoComplete.matchIndex = 0;
		autoComplete.commonMatch[0] = '\0';
		if (autoComplete.completionText[0] == '\0') {
			return;
		}

		globalAutoComplete = autoComplete;
		cmdSystem->CommandCompletion(FindMatches);
		cvarSystem->CommandCompletion(FindMatches);
		autoComplete = globalAutoComplete;
		if (autoComplete.matchCount == 0) {
			return;
		}

		// With one matching name, or arguments already typed, the arguments are completed next:
		// "map" and "e1" become the text "map e1". The count restarts, but commonMatch keeps the
		// name in case no argument matches.
		if (autoComplete.matchCount == 1 || argString[0] != '\0') {
			kaStr::Append(autoComplete.completionText, MAX_EDIT_LINE, " ");
			kaStr::Append(autoComplete.completionText, MAX_EDIT_LINE, argString);
			autoComplete.matchCount = 0;

			globalAutoComplete = autoComplete;
			cmdSystem->ArgCompletion(autoComplete.completionText, FindMatches);
			cvarSystem->ArgCompletion(autoComplete.completionText, FindMatches);
			autoComplete = globalAutoComplete;

			takeMatch();
			// No argument is known, so the name found before goes on the line and the typed
			// arguments are put back behind it.
			if (autoComplete.matchCount == 0) {
				kaStr::Append(buffer, sizeof(buffer), " ");
				kaStr::Append(buffer, sizeof(buffer), argString);
				cursor = GetLength();
				ClampCursorAndScroll();
				return;
			}
		} else {
			takeMatch();
		}

		autoComplete.completionLength = GetLength();
		cursor = autoComplete.completionLength;
		// A single match leaves nothing to cycle through, so the next call searches again, now
		// from the completed line.
		autoComplete.completionValid = autoComplete.matchCount != 1;
		ClampCursorAndScroll();

		common->Printf("]%s\n", buffer);
		// The print callbacks read commonMatch from the global record but change nothing in it, so
		// no copy back follows.
		globalAutoComplete = autoComplete;
		cmdSystem->CommandCompletion(PrintMatches);
		cmdSystem->ArgCompletion(autoComplete.completionText, PrintMatches);
		cvarSystem->CommandCompletion(PrintCvarMatches);
		cvarSystem->ArgCompletion(autoComplete.completionText, PrintMatches);
	} else if (autoComplete.matchCount != 1 && autoComplete.matchCount > 0) {
		// The index wraps round: with three matches the calls pick 1, 2, 0 and then 1 again.
		autoComplete.matchIndex++;
		if (autoComplete.matchIndex >= autoComplete.matchCount) {
			autoComplete.matchIndex = 0;
		}
		autoComplete.cycleIndex = 0;

		globalAutoComplete = autoComplete;
		cmdSystem->CommandCompletion(FindIndexMatch);
		cmdSystem->ArgCompletion(autoComplete.completionText, FindIndexMatch);
		cvarSystem->CommandCompletion(FindIndexMatch);
		cvarSystem->ArgCompletion(autoComplete.completionText, FindIndexMatch);
		autoComplete = globalAutoComplete;

		takeMatch();
		const int length = GetLength();
		// completionLength still marks the common part, so the cursor stays behind it and the rest
		// counts as suggestion; a shorter match pulls the mark in.
		if (autoComplete.completionLength > length) {
			autoComplete.completionLength = length;
		}
		cursor = autoComplete.completionLength;
		ClampCursorAndScroll();
	}
}

void kaEditField::Draw(int x, int y, int pixelWidth, bool showCursor, const kaMaterial *material) {
	if (renderSystem == nullptr) {
		return;
	}
	float glyphWidth = SMALL_GLYPH_WIDTH;
	if (pixelWidth >= 1 && widthInChars >= 1) {
		glyphWidth = static_cast<float>(pixelWidth) / static_cast<float>(widthInChars);
		// Stretches the characters to fill pixelWidth, within 1 to 64 units each: 640 over 80
		// characters gives 8.
		glyphWidth = glyphWidth < 1.0f ? 1.0f : (glyphWidth > 64.0f ? 64.0f : glyphWidth);
	}

	// The cursor may stand after the last character, so it counts as one more position.
	const int length = GetLength();
	const int positions = length + 1;
	int first = 0;
	int count = 0;
	if (positions > widthInChars) {
		first = scroll;
		// Fewer positions than columns are left after scroll, so the window moves back to stay
		// full, and scroll follows: 31 positions, width 10 and scroll 25 give 21.
		if (positions < widthInChars + scroll) {
			first = positions - widthInChars;
			scroll = first;
		}
		count = widthInChars;
	} else {
		count = positions < widthInChars ? positions : widthInChars;
	}
	// Whatever the width and scroll were set to, only the text itself is read.
	if (first < 0) {
		first = 0;
	} else if (first > length) {
		first = length;
	}
	if (count > positions - first) {
		count = positions - first;
	}
	if (count < 0) {
		count = 0;
	}
	// A full line shown whole counts 256 positions, one more than the text.
	if (count > MAX_TEXT) {
		count = MAX_TEXT;
	}
	char visible[MAX_EDIT_LINE];
	std::memcpy(visible, buffer + first, static_cast<size_t>(count));
	visible[count] = '\0';

	const bool smallChars = std::fabs(glyphWidth - SMALL_GLYPH_WIDTH) < 0.001f;
	auto drawGlyph = [&](float gx, int ch) {
		if (y < -GLYPH_HEIGHT) {
			return;
		}
		// The material is read as 16 by 16 characters: code 65 is column 1, row 4, so s is 0.0625
		// and t is 0.25.
		const float cell = 1.0f / 16.0f;
		const float s = static_cast<float>(ch & 15) * cell;
		const float t = static_cast<float>(ch >> 4) * cell;
		renderSystem->DrawStretchPic(gx, static_cast<float>(y), glyphWidth, static_cast<float>(GLYPH_HEIGHT), s, t,
		                             s + cell, t + cell, material);
	};

	if (smallChars) {
		renderSystem->DrawSmallStringExt(x, y, visible, colorWhite, false, material);
	} else {
		renderSystem->SetColor(colorWhite);
		bool colored = false;
		int position = 0;
		for (const char *c = visible; *c != '\0';) {
			kaVec4 color;
			bool reset = false;
			// A color escape changes the color and takes no column, so position advances only for
			// real characters.
			const int escape = kaStr::ColorEscapeLength(c, &color, &reset);
			if (escape > 0) {
				if (reset) {
					renderSystem->SetColor(colorWhite);
					colored = false;
				} else {
					color.w = colorWhite.w;
					renderSystem->SetColor(color);
					colored = true;
				}
				c += escape;
				continue;
			}
			const int ch = static_cast<unsigned char>(*c);
			if (ch != ' ') {
				drawGlyph(static_cast<float>(x) + static_cast<float>(position) * glyphWidth, ch);
			}
			position++;
			c++;
		}
		// The color is renderer state and would tint whatever is drawn next.
		if (colored) {
			renderSystem->SetColor(colorWhite);
		}
	}

	// The cursor blinks every 16 tics.
	if (!showCursor || (com_ticNumber.load() & 16) != 0) {
		return;
	}
	const int cursorGlyph = kaKeyInput::GetOverstrikeMode() ? CURSOR_GLYPH_OVERSTRIKE : CURSOR_GLYPH_INSERT;
	const float cursorX = static_cast<float>(x) + static_cast<float>(cursor - first) * glyphWidth;
	if (smallChars) {
		renderSystem->DrawSmallChar(static_cast<int>(std::lround(cursorX)), y, cursorGlyph, material);
	} else {
		drawGlyph(cursorX, cursorGlyph);
	}
}

// The callback gets prefix matches only, and the result is their number even after the callback
// has asked to stop.
int kaEditField::QueryCompletionMatches(const char *text, bool &outSingle, completionCallback_t callback,
                                        void *context) {
	return QueryCompletionInternal(text, outSingle, callback, context, false);
}

// The callback also gets candidates that do not match the prefix. The result counts the calls made
// to it, so it is 0 without a callback.
int kaEditField::QueryCompletionCandidates(const char *text, completionCallback_t callback, void *context) {
	bool single = false;
	return QueryCompletionInternal(text, single, callback, context, true);
}

void kaCmdSystem::ArgCompletion_MapName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "maps/", 1, ".map", nullptr);
}
