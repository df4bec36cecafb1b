/*
 * Converts bytes to Base64 text and back around one owned, zero-terminated buffer, with textLength
 * counting the characters before the terminator. Encoding and assignment both size that buffer
 * through EnsureAlloced before they write it. Decoding maps characters through SextetOf, skips
 * white space and stops at the first other character outside the alphabet, '=' included. The
 * string and file forms of Decode size a temporary buffer with DecodeLength, then run the raw form
 * into it.
 */
#include "lib/Base64.h"

#include <climits>
#include <cstring>
#include <vector>

#include "engine/files/File.h"
#include "lib/Lib.h"

namespace {

// A character's position is its six-bit value. SextetOf computes the inverse by ranges ('a' is 26,
// '0' is 52), so the two must change together.
const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The sextet of an alphabet character; -1 for white space the decoder skips, -2 for anything that ends it.
int SextetOf(unsigned char c) {
	if (c >= 'A' && c <= 'Z') {
		return c - 'A';
	}
	if (c >= 'a' && c <= 'z') {
		return c - 'a' + 26;
	}
	if (c >= '0' && c <= '9') {
		return c - '0' + 52;
	}
	if (c == '+') {
		return 62;
	}
	if (c == '/') {
		return 63;
	}
	if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
		return -1;
	}
	return -2;
}

} // namespace

kaBase64 &kaBase64::operator=(const kaBase64 &other) {
	if (this != &other) {
		SetText(other.c_str(), other.textLength);
	}
	return *this;
}

kaBase64 &kaBase64::operator=(const kaStr &text) {
	SetText(text.c_str(), text.Length());
	return *this;
}

void kaBase64::SetText(const char *text, int length) {
	EnsureAlloced(length + 1);
	memcpy(encodedText, text, static_cast<size_t>(length));
	encodedText[length] = '\0';
	textLength = length;
}

// The buffer only grows; a smaller one is replaced by one of exactly the size asked.
void kaBase64::EnsureAlloced(int size) {
	// The old text is not carried over when the buffer is replaced, so callers write the whole
	// text afterwards.
	if (size > allocatedSize) {
		delete[] encodedText;
		encodedText = nullptr;
		allocatedSize = 0;
		encodedText = new char[static_cast<size_t>(size)];
		allocatedSize = size;
	}
}

void kaBase64::Encode(const unsigned char *from, int size) {
	// Four characters for each started group of three, plus the terminator: 4 bytes need (4 + 2) /
	// 3 * 4 + 1 = 9. The sum is made in 64 bits so a large size cannot overflow before the INT_MAX
	// test.
	const long long needed = (static_cast<long long>(size) + 2) / 3 * 4 + 1;
	if (from == nullptr || size <= 0 || needed > INT_MAX) {
		EnsureAlloced(1);
		encodedText[0] = '\0';
		textLength = 0;
		return;
	}
	EnsureAlloced(static_cast<int>(needed));

	char *out = encodedText;
	int i = 0;
	for (; i + 3 <= size; i += 3) {
		const unsigned int w = (from[i] << 16) | (from[i + 1] << 8) | from[i + 2];
		*out++ = base64Alphabet[(w >> 18) & 63];
		*out++ = base64Alphabet[(w >> 12) & 63];
		*out++ = base64Alphabet[(w >> 6) & 63];
		*out++ = base64Alphabet[w & 63];
	}
	const int rest = size - i;
	if (rest > 0) {
		// One leftover byte gives two characters and "==", two give three and "=". The byte 0x4D
		// alone becomes "TQ==".
		const unsigned int w = (from[i] << 16) | (rest == 2 ? (from[i + 1] << 8) : 0);
		*out++ = base64Alphabet[(w >> 18) & 63];
		*out++ = base64Alphabet[(w >> 12) & 63];
		*out++ = rest == 2 ? base64Alphabet[(w >> 6) & 63] : '=';
		*out++ = '=';
	}
	*out = '\0';
	textLength = static_cast<int>(out - encodedText);
}

void kaBase64::Encode(const kaStr &src) {
	Encode(reinterpret_cast<const unsigned char *>(src.c_str()), src.Length());
}

int kaBase64::DecodeLength() const {
	if (encodedText == nullptr || textLength <= 0) {
		return 0;
	}
	long long count = 0;
	for (int i = 0; i < textLength; i++) {
		const int s = SextetOf(static_cast<unsigned char>(encodedText[i]));
		if (s == -2) {
			break;
		}
		if (s >= 0) {
			count++;
		}
	}
	// Rounds down as Decode does: 4 sextets give 3 bytes, 3 give 2, 2 give 1, and a lone one gives
	// none.
	return static_cast<int>(count * 6 / 8);
}

// The caller provides at least DecodeLength() bytes at to; no terminator is written.
int kaBase64::Decode(unsigned char *to) const {
	if (to == nullptr || encodedText == nullptr) {
		return 0;
	}
	unsigned char *out = to;
	unsigned int w = 0;
	int n = 0;
	for (int i = 0; i < textLength; i++) {
		const int s = SextetOf(static_cast<unsigned char>(encodedText[i]));
		if (s == -2) {
			break;
		}
		if (s < 0) {
			continue;
		}
		w = (w << 6) | static_cast<unsigned int>(s);
		if (++n == 4) {
			*out++ = static_cast<unsigned char>(w >> 16);
			*out++ = static_cast<unsigned char>(w >> 8);
			*out++ = static_cast<unsigned char>(w);
			w = 0;
			n = 0;
		}
	}
	if (n == 2) {
		*out++ = static_cast<unsigned char>(w >> 4);
	} else if (n == 3) {
		*out++ = static_cast<unsigned char>(w >> 10);
		*out++ = static_cast<unsigned char>(w >> 2);
	}
	return kaLib::SizeToInt(static_cast<uint64_t>(out - to), "kaBase64::Decode");
}

void kaBase64::Decode(kaStr &dest) const {
	std::vector<unsigned char> buffer(static_cast<size_t>(DecodeLength()) + 1);
	const int n = Decode(buffer.data());
	// The extra byte allocated above holds this terminator. Only the pointer is passed on, not n,
	// so a decoded zero byte ends the text.
	buffer[static_cast<size_t>(n)] = 0;
	dest = reinterpret_cast<const char *>(buffer.data());
}

void kaBase64::Decode(kaFile *dest) const {
	if (dest == nullptr) {
		return;
	}
	std::vector<unsigned char> buffer(static_cast<size_t>(DecodeLength()) + 1);
	const int n = Decode(buffer.data());
	if (n > 0) {
		dest->Write(buffer.data(), n);
	}
}
