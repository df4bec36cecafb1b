#pragma once

#include "lib/strings/Str.h"

class kaFile;

/*
==============================================================
	kaBase64: a Base64 text (standard alphabet, '=' padding) and its
	conversion to and from bytes. Decoding is lenient: it stops at the first
	'=' or foreign character and skips white space, and Decode(dest) trusts
	the destination to hold DecodeLength() bytes.
==============================================================
*/
class kaBase64 {
public:
	kaBase64() = default;
	kaBase64(const kaStr &text) { *this = text; }
	kaBase64(const kaBase64 &other) { *this = other; }
	~kaBase64() { delete[] encodedText; }

	kaBase64 &operator=(const kaBase64 &other);
	// Takes a Base64 text as it is, for decoding.
	kaBase64 &operator=(const kaStr &text);

	const char *c_str() const { return encodedText != nullptr ? encodedText : ""; }
	int Length() const { return textLength; }

	void Encode(const unsigned char *from, int size);
	void Encode(const kaStr &src);
	// True when the text is exactly what Encode writes for some bytes: whole groups of four alphabet
	// characters, '=' only to pad the last, and the padded group's unused bits zero.
	bool IsCanonical() const;
	int DecodeLength() const;
	int Decode(unsigned char *to) const;
	void Decode(kaStr &dest) const;
	void Decode(kaFile *dest) const;

private:
	void SetText(const char *text, int length);
	void EnsureAlloced(int size);

	char *encodedText = nullptr;
	int textLength = 0;
	int allocatedSize = 0;
};
