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

private:
	kaStr buffer;
	int widthInChars = 0;
};
