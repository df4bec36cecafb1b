/*
 * Walks the text once by recursive descent, with one shared cursor that only moves forward. Valid
 * starts the walk, Value picks a branch by the first character and calls itself for nested
 * members, and a failure at any depth ends it with false. A failed run can leave entries behind in
 * the map, so they count only after a true result.
 */
#pragma once

// A strict JSON reader for the import targets: true when text is one JSON value with nothing after
// it; the strings of the top object's keys are decoded into `strings`, each as code points 0-255
// (anything above fails, as the import writers never produce it).

#include <cstddef>
#include <map>
#include <string>

class ImportJsonCheck {
public:
	// Keeps a reference, not a copy, so the text must outlive the checker.
	explicit ImportJsonCheck(const std::string &text) : s(text) {}

	// The cursor is never reset, so each object can check its text once.
	bool Valid() {
		Space();
		if (!Value(0)) {
			return false;
		}
		Space();
		return at == s.size();
	}

	std::map<std::string, std::string> strings;

private:
	void Space() {
		while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) {
			at++;
		}
	}
	bool Literal(const char *word) {
		for (const char *p = word; *p != '\0'; p++, at++) {
			if (at >= s.size() || s[at] != *p) {
				return false;
			}
		}
		return true;
	}
	static int Hex(char c) {
		if (c >= '0' && c <= '9') {
			return c - '0';
		}
		if (c >= 'a' && c <= 'f') {
			return c - 'a' + 10;
		}
		if (c >= 'A' && c <= 'F') {
			return c - 'A' + 10;
		}
		return -1;
	}
	bool String(std::string &out) {
		if (at >= s.size() || s[at] != '"') {
			return false;
		}
		at++;
		while (at < s.size()) {
			const unsigned char c = static_cast<unsigned char>(s[at++]);
			if (c == '"') {
				return true;
			}
			if (c < 32 || c > 126) {
				return false;
			}
			if (c != '\\') {
				out.push_back(static_cast<char>(c));
				continue;
			}
			if (at >= s.size()) {
				return false;
			}
			const char e = s[at++];
			if (e == '"' || e == '\\' || e == '/') {
				out.push_back(e);
			} else if (e == 'u') {
				int code = 0;
				for (int i = 0; i < 4; i++) {
					const int h = at < s.size() ? Hex(s[at++]) : -1;
					if (h < 0) {
						return false;
					}
					// Four hex digits build one byte: 00e9 gives 14 * 16 + 9 = 233, while 0100
					// gives 256 and is refused.
					code = code * 16 + h;
				}
				if (code > 255) {
					return false;
				}
				out.push_back(static_cast<char>(code));
			} else {
				return false;
			}
		}
		return false;
	}
	bool Number() {
		const size_t start = at;
		if (at < s.size() && s[at] == '-') {
			at++;
		}
		if (at >= s.size() || s[at] < '0' || s[at] > '9') {
			return false;
		}
		// A leading zero ends the integer part, so 01 stops before the 1, which the caller then
		// rejects.
		if (s[at] == '0') {
			at++;
		} else {
			while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
				at++;
			}
		}
		if (at < s.size() && s[at] == '.') {
			at++;
			const size_t digits = at;
			while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
				at++;
			}
			if (at == digits) {
				return false;
			}
		}
		if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
			at++;
			if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
				at++;
			}
			const size_t digits = at;
			while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
				at++;
			}
			if (at == digits) {
				return false;
			}
		}
		return at > start;
	}
	bool Value(int depth) {
		// The outermost value has depth 0, so 17 nested levels pass; the bound keeps deep nesting
		// from exhausting the stack.
		if (depth > 16 || at >= s.size()) {
			return false;
		}
		const char c = s[at];
		if (c == '{') {
			at++;
			Space();
			if (at < s.size() && s[at] == '}') {
				at++;
				return true;
			}
			for (;;) {
				std::string key;
				Space();
				if (!String(key)) {
					return false;
				}
				Space();
				if (at >= s.size() || s[at++] != ':') {
					return false;
				}
				Space();
				// Strings at the top level are read here because Value would discard them. A
				// repeated key keeps its last string value.
				if (depth == 0 && at < s.size() && s[at] == '"') {
					std::string value;
					if (!String(value)) {
						return false;
					}
					strings[key] = value;
				} else if (!Value(depth + 1)) {
					return false;
				}
				Space();
				if (at >= s.size()) {
					return false;
				}
				if (s[at] == '}') {
					at++;
					return true;
				}
				// After a comma the loop demands another key, so a trailing comma fails in String.
				if (s[at++] != ',') {
					return false;
				}
			}
		}
		if (c == '[') {
			at++;
			Space();
			if (at < s.size() && s[at] == ']') {
				at++;
				return true;
			}
			for (;;) {
				Space();
				if (!Value(depth + 1)) {
					return false;
				}
				Space();
				if (at >= s.size()) {
					return false;
				}
				if (s[at] == ']') {
					at++;
					return true;
				}
				if (s[at++] != ',') {
					return false;
				}
			}
		}
		if (c == '"') {
			std::string ignored;
			return String(ignored);
		}
		if (c == 't') {
			return Literal("true");
		}
		if (c == 'f') {
			return Literal("false");
		}
		if (c == 'n') {
			return Literal("null");
		}
		return Number();
	}

	const std::string &s;
	size_t at = 0;
};
