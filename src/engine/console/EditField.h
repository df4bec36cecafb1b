#pragma once

class kaMaterial;

// Room for 255 characters and the terminator.
const int MAX_EDIT_LINE = 256;

/*
==============================================================
	kaEditField: one line of typed text with a cursor and a horizontal
	scroll, used for the console's input line and each entry of its
	history. It edits, pastes, draws itself and completes command and cvar
	names and their arguments on Tab. Copying copies everything.

	The static query functions are the completion service of the
	console's live popup. Main thread only.
==============================================================
*/
class kaEditField {
public:
	// Receives one candidate line; returning false stops further calls for the query.
	typedef bool (*completionCallback_t)(const char *text, void *context);

	kaEditField();
	~kaEditField();

	// Empty text, cursor and scroll 0, no completion; the width is kept.
	void Clear();
	void SetWidthInChars(int width);
	void SetCursor(int c);
	int GetCursor() const { return cursor; }
	void SetScroll(int s);
	int GetScroll() const { return scroll; }
	int GetWidthInChars() const { return widthInChars; }
	// Drops a completed tail the user did not accept.
	void ClearAutoComplete();
	int GetAutoCompleteLength() const { return autoComplete.completionLength; }
	// Tab: completes, or cycles through the matches of the last completion.
	void AutoComplete();
	void CharEvent(int ch);
	void KeyDownEvent(int key);
	void Paste();
	char *GetBuffer() { return buffer; }
	const char *GetBuffer() const { return buffer; }
	int GetLength() const;
	void Draw(int x, int y, int pixelWidth, bool showCursor, const kaMaterial *material);
	// At most 255 characters of text, the cursor at the end.
	void SetBuffer(const char *text);
	void ClampCursorAndScroll();

	// Prefix matches of the command or argument being typed at the end of text; outSingle tells
	// whether there was exactly one. Returns the number of matches.
	static int QueryCompletionMatches(const char *text, bool &outSingle, completionCallback_t callback,
	                                  void *context);
	// Every candidate of the same position, matching or not. Returns the number of callback calls.
	static int QueryCompletionCandidates(const char *text, completionCallback_t callback, void *context);

	// The state of a Tab completion; the same record is what the enumeration callbacks work on.
	struct autoComplete_t {
		bool completionValid;
		int completionLength;
		char completionText[MAX_EDIT_LINE];
		char commonMatch[MAX_EDIT_LINE];
		int matchCount;
		int matchIndex;
		int cycleIndex;
	};

private:
	void CharacterHandler(int ch);

	int cursor;
	int scroll;
	int widthInChars;
	char buffer[MAX_EDIT_LINE];
	autoComplete_t autoComplete;
};
