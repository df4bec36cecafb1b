#pragma once

#include <cstring>

#include "lib/text/Token.h"

// The preprocessing parser keeps define bodies, argument lists and expressions as heap tokens
// chained through kaToken::next.

// A chain under construction; freed unless released, so an error that unwinds leaks nothing.
struct tokenList_t {
	kaToken *first = nullptr;
	kaToken *last = nullptr;

	tokenList_t() = default;
	tokenList_t(const tokenList_t &) = delete;
	tokenList_t &operator=(const tokenList_t &) = delete;
	~tokenList_t() { Free(first); }

	// Takes t over.
	void Append(kaToken *t) {
		t->next = nullptr;
		if (last != nullptr) {
			last->next = t;
		} else {
			first = t;
		}
		last = t;
	}
	void Append(const kaToken &token) { Append(Copy(token)); }
	// Hands the chain on: the list forgets it.
	void Release() {
		first = nullptr;
		last = nullptr;
	}

	// A heap copy that belongs to no chain yet.
	static kaToken *Copy(const kaToken &token) {
		kaToken *t = new kaToken(token);
		t->next = nullptr;
		return t;
	}
	static void Free(kaToken *list) {
		while (list != nullptr) {
			kaToken *t = list;
			list = t->next;
			delete t;
		}
	}
};

inline bool IsPunctuation(const kaToken &token, const char *text) {
	return token.type == TOKEN_PUNCTUATION && std::strcmp(token.c_str(), text) == 0;
}
