#pragma once

// The small text helpers the style readers share. Every one takes and answers views and works in
// one pass, so a hostile text costs time in proportion to its length.

#include "ui/retained/rml/Types.h"

namespace velmor::rml::styletext {

inline bool IsSpace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline char Lower(char c) {
	return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline String ToLower(StringView text) {
	String out(text);
	for (char &c : out) {
		c = Lower(c);
	}
	return out;
}

inline bool EqualsNoCase(StringView a, StringView b) {
	if (a.size() != b.size()) {
		return false;
	}
	for (size_t i = 0; i < a.size(); i++) {
		if (Lower(a[i]) != Lower(b[i])) {
			return false;
		}
	}
	return true;
}

inline StringView Trim(StringView text) {
	while (!text.empty() && IsSpace(text.front())) {
		text.remove_prefix(1);
	}
	while (!text.empty() && IsSpace(text.back())) {
		text.remove_suffix(1);
	}
	return text;
}

// The pieces of text between separators that are not inside parentheses or quotes. With
// separator ' ' any run of blanks separates and empty pieces are dropped; with another separator
// every piece is kept, trimmed. False when a parenthesis or quote is left open or one closes that
// was not opened.
inline bool SplitTopLevel(StringView text, char separator, Vector<StringView> &out) {
	out.clear();
	int depth = 0;
	char quote = 0;
	size_t begin = 0;
	auto flush = [&](size_t end) {
		const StringView piece = Trim(text.substr(begin, end - begin));
		if (separator != ' ' || !piece.empty()) {
			out.push_back(piece);
		}
	};
	for (size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		if (quote != 0) {
			if (c == quote) {
				quote = 0;
			}
			continue;
		}
		if (c == '"' || c == '\'') {
			quote = c;
		} else if (c == '(') {
			depth++;
		} else if (c == ')') {
			if (--depth < 0) {
				return false;
			}
		} else if (depth == 0 && (separator == ' ' ? IsSpace(c) : c == separator)) {
			flush(i);
			begin = i + 1;
		}
	}
	if (depth != 0 || quote != 0) {
		return false;
	}
	flush(text.size());
	return true;
}

} // namespace velmor::rml::styletext
