#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "lib/text/Parser.h"
#include "support/FakeCommon.h"

namespace parserTest {

// Errors are reported as warnings, so a test can read on after one and look at the messages.
const int QUIET = LEXER_NO_FATAL_ERRORS;

// One token as the tests print it: strings in double quotes, literals in single quotes.
inline std::string Show(const kaToken &t) {
	if (t.type == TOKEN_STRING) {
		return "\"" + std::string(t.c_str()) + "\"";
	}
	if (t.type == TOKEN_LITERAL) {
		return "'" + std::string(t.c_str()) + "'";
	}
	return t.c_str();
}

// Every token the parser gives until its first false, joined by blanks.
inline std::string ReadAll(kaParser &p) {
	std::string out;
	kaToken t;
	while (p.ReadToken(&t)) {
		if (!out.empty()) {
			out += ' ';
		}
		out += Show(t);
	}
	return out;
}

inline std::string Preprocess(const std::string &text, int flags = QUIET) {
	kaParser p(text.c_str(), static_cast<int>(text.size()), "test", flags);
	return ReadAll(p);
}

// Reads on past failures until the tokens stop coming, for inputs with errors in the middle.
inline std::string ReadThrough(kaParser &p, int attempts = 8) {
	std::string out;
	for (int i = 0; i < attempts; i++) {
		const std::string part = ReadAll(p);
		if (!part.empty()) {
			if (!out.empty()) {
				out += ' ';
			}
			out += part;
		}
	}
	return out;
}

inline bool Mentions(const std::vector<std::string> &messages, const std::string &text) {
	for (const std::string &m : messages) {
		if (m.find(text) != std::string::npos) {
			return true;
		}
	}
	return false;
}

inline int CountMentions(const std::vector<std::string> &messages, const std::string &text) {
	int n = 0;
	for (const std::string &m : messages) {
		if (m.find(text) != std::string::npos) {
			n++;
		}
	}
	return n;
}

} // namespace parserTest
