#include <cmath>
#include <string>

#include "lib/strings/Str.h"
#include "lib/math/Vector.h"
#include "platform/Sys.h"

namespace {

// The nearest of the terminal's basic colours; greys keep apart from white so "^8" stays dim.
const char *AnsiColor(const kaVec4 &color) {
	const float r = color[0];
	const float g = color[1];
	const float b = color[2];
	const float brightest = std::fmax(r, std::fmax(g, b));
	const float dimmest = std::fmin(r, std::fmin(g, b));
	if (brightest - dimmest < 0.1f) {
		return brightest > 0.75f ? "\033[37m" : "\033[90m";
	}
	const float on = brightest * 0.6f;
	static const char *const codes[8] = {"\033[30m", "\033[31m", "\033[32m", "\033[33m",
	                                     "\033[34m", "\033[35m", "\033[36m", "\033[37m"};
	return codes[(r > on ? 1 : 0) | (g > on ? 2 : 0) | (b > on ? 4 : 0)];
}

// Control bytes from data would drive the terminal (move the cursor, retitle the window, ring
// the bell): each becomes a '?'. Newlines and tabs lay text out and pass. The C1 controls written
// as UTF-8 (C2 80 to C2 9F; C2 9B is a CSI) drive it as well and become one '?' each.
void AppendText(const char *text, size_t length, std::string &out) {
	for (size_t i = 0; i < length; i++) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c == 0xC2 && i + 1 < length && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
		    static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
			out += '?';
			i++;
			continue;
		}
		out += (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c);
	}
}

} // namespace

void Sys_StdoutText(const char *text, bool ansi, std::string &out) {
	if (text == nullptr) {
		return;
	}
	bool colored = false;
	const char *run = text;
	const char *at = text;
	while (*at != '\0') {
		if (*at != C_COLOR_ESCAPE) {
			at++;
			continue;
		}
		int kind = 0;
		const int length = kaStr::IsEscape(at, &kind);
		kaVec4 color;
		bool reset = false;
		const int colorLength = kaStr::ColorEscapeLength(at, &color, &reset);
		// "^+" and "^-" are colour escapes without a colour of their own: dropped all the same.
		const bool isColor = colorLength > 0 || (length > 0 && (kind & (S_ESCAPE_COLOR | S_ESCAPE_COLOR_INDEX)) != 0);
		if (!isColor) {
			// "^^" and unknown pairs are text; the pair's second byte may itself start an escape.
			at++;
			continue;
		}
		AppendText(run, static_cast<size_t>(at - run), out);
		if (ansi && colorLength > 0) {
			if (reset) {
				if (colored) {
					out += "\033[0m";
					colored = false;
				}
			} else {
				out += AnsiColor(color);
				colored = true;
			}
		}
		at += colorLength > 0 ? colorLength : length;
		run = at;
	}
	AppendText(run, static_cast<size_t>(at - run), out);
	if (colored) {
		out += "\033[0m";
	}
}
