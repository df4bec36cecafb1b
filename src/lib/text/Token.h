#pragma once

#include <cstdint>
#include <cstring>

#include "lib/strings/Str.h"

// Token types.
const int TOKEN_STRING = 1;         // text between double quotes; subtype = length
const int TOKEN_LITERAL = 2;        // text between single quotes; subtype = first byte, sign-extended
const int TOKEN_NUMBER = 3;         // subtype = NUMBER_ bits
const int TOKEN_NAME = 4;           // subtype = length
const int TOKEN_PUNCTUATION = 5;    // subtype = punctuation id

// Number subtype bits.
const int NUMBER_INTEGER = 0x00001;
const int NUMBER_DECIMAL = 0x00002;       // also set on every float
const int NUMBER_HEX = 0x00004;
const int NUMBER_OCTAL = 0x00008;
const int NUMBER_BINARY = 0x00010;
const int NUMBER_LONG = 0x00020;
const int NUMBER_UNSIGNED = 0x00040;
const int NUMBER_FLOAT = 0x00080;
const int NUMBER_SINGLE = 0x00100;
const int NUMBER_DOUBLE = 0x00200;
const int NUMBER_EXTENDED = 0x00400;
const int NUMBER_INFINITE = 0x00800;
const int NUMBER_INDEFINITE = 0x01000;
const int NUMBER_NAN = 0x02000;
const int NUMBER_IP_ADDRESS = 0x04000;
const int NUMBER_IP_PORT = 0x08000;
const int NUMBER_VALUES_VALID = 0x10000;  // intValue and floatValue have been computed

// Token flag of the preprocessing parser: a name that must not be expanded again.
const int TOKEN_FLAG_NO_EXPAND = 0x1;

/*
==============================================================
	kaToken: a token's text plus its classification. A plain value owned by
	whoever read it.
==============================================================
*/
class kaToken : public kaStr {
public:
	kaToken();
	kaToken(const kaToken &token) = default;
	kaToken &operator=(const kaToken &token) = default;
	~kaToken() = default;

	kaToken &operator=(const char *text) { kaStr::operator=(text); return *this; }
	kaToken &operator=(const kaStr &text) { kaStr::operator=(text); return *this; }

	// Number values, computed from the text on first use.
	double GetDoubleValue();
	float GetFloatValue();
	unsigned int GetUnsignedIntValue();
	int GetIntValue();

	// True when white space or a comment stands between this token and the one before it.
	bool WhiteSpaceBeforeToken() const { return whiteSpaceEnd > whiteSpaceStart; }
	// Forgets the white space before the token (both pointers null, linesCrossed 0).
	void ClearTokenWhiteSpace();

	// Replaces the text with n bytes taken as they are, 0 bytes included. text must not lie in
	// this token's own buffer.
	void SetText(const char *text, int n) {
		EnsureAlloced(static_cast<size_t>(n) + 1, false);
		std::memcpy(data, text, static_cast<size_t>(n));
		len = n;
		data[n] = '\0';
	}

	// Computes intValue and floatValue from the text and sets NUMBER_VALUES_VALID.
	void NumberValue();

	int type = 0;
	int subtype = 0;
	int line = 0;                   // line on which the token starts
	int linesCrossed = 0;           // line breaks in the white space before the token
	int flags = 0;                  // preprocessing parser's flags; the lexer clears it
	uint32_t intValue = 0;          // valid once NUMBER_VALUES_VALID is set
	double floatValue = 0.0;        // same
	const char *whiteSpaceStart = nullptr;  // white space before the token, in the source
	const char *whiteSpaceEnd = nullptr;    // = the token's first byte in the source
	kaToken *next = nullptr;        // the preprocessing parser's token lists
};

inline kaToken::kaToken() = default;

inline double kaToken::GetDoubleValue() {
	if (type != TOKEN_NUMBER) {
		return 0.0;
	}
	if (!(subtype & NUMBER_VALUES_VALID)) {
		NumberValue();
	}
	return floatValue;
}

inline float kaToken::GetFloatValue() {
	return static_cast<float>(GetDoubleValue());
}

inline unsigned int kaToken::GetUnsignedIntValue() {
	if (type != TOKEN_NUMBER) {
		return 0;
	}
	if (!(subtype & NUMBER_VALUES_VALID)) {
		NumberValue();
	}
	return intValue;
}

inline int kaToken::GetIntValue() {
	return static_cast<int>(GetUnsignedIntValue());
}

inline void kaToken::ClearTokenWhiteSpace() {
	whiteSpaceStart = nullptr;
	whiteSpaceEnd = nullptr;
	linesCrossed = 0;
}
