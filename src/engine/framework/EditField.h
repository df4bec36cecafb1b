#pragma once

#include "lib/Str.h"

// One line of text being typed or kept in the history: the text and how many characters it shows.
class kaEditField {
public:
	void Clear() { buffer.Empty(); }
	void SetWidthInChars(int width) { widthInChars = width; }
	int GetWidthInChars() const { return widthInChars; }
	const char *GetBuffer() const { return buffer.c_str(); }
	void SetBuffer(const char *text) { buffer = text; }
	int GetLength() const { return buffer.Length(); }
	int GetCursor() const { return buffer.Length(); }
	int GetScroll() const { return 0; }

private:
	kaStr buffer;
	int widthInChars = 0;
};
