#pragma once

// Caret steps over text that may hold UTF-8 (a name typed in the retained menus or a config):
// where the bytes form a valid multi-byte sequence the caret and the deletions take it whole;
// any other byte, such as a code-page letter, is a character of its own.

// Length (2 to 4) of the valid UTF-8 sequence that starts at pos, else 0.
inline int Utf8SequenceAt(const char *text, int len, int pos) {
	if (pos < 0 || pos >= len) {
		return 0;
	}
	const unsigned char *s = reinterpret_cast<const unsigned char *>(text) + pos;
	const int left = len - pos;
	const unsigned char lead = s[0];
	int n;
	unsigned char lo = 0x80;
	unsigned char hi = 0xBF;
	if (lead >= 0xC2 && lead <= 0xDF) {
		n = 2;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		n = 3;
		lo = lead == 0xE0 ? 0xA0 : 0x80;
		hi = lead == 0xED ? 0x9F : 0xBF;
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		n = 4;
		lo = lead == 0xF0 ? 0x90 : 0x80;
		hi = lead == 0xF4 ? 0x8F : 0xBF;
	} else {
		return 0;
	}
	if (left < n || s[1] < lo || s[1] > hi) {
		return 0;
	}
	for (int i = 2; i < n; i++) {
		if (s[i] < 0x80 || s[i] > 0xBF) {
			return 0;
		}
	}
	return n;
}

// Bytes the character at pos takes (0 at the end).
inline int Utf8LengthAt(const char *text, int len, int pos) {
	if (pos < 0 || pos >= len) {
		return 0;
	}
	const int n = Utf8SequenceAt(text, len, pos);
	return n > 0 ? n : 1;
}

// Bytes the character ending at pos takes (0 at the start).
inline int Utf8LengthBefore(const char *text, int len, int pos) {
	if (pos <= 0 || pos > len) {
		return 0;
	}
	for (int k = 2; k <= 4 && k <= pos; k++) {
		if (Utf8SequenceAt(text, len, pos - k) == k) {
			return k;
		}
	}
	return 1;
}

// pos, or the start of the valid sequence it falls inside; clamped to 0 .. len.
inline int Utf8Boundary(const char *text, int len, int pos) {
	if (pos <= 0) {
		return 0;
	}
	if (pos >= len) {
		return len;
	}
	for (int k = 1; k <= 3 && k <= pos; k++) {
		if (Utf8SequenceAt(text, len, pos - k) > k) {
			return pos - k;
		}
	}
	return pos;
}
