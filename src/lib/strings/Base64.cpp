/*
 * Turns bytes into Base64 text held in a buffer the object owns, and turns such text back into
 * bytes. Both directions use lookup tables built at compile time, with a fast path for long input
 * and a plain loop for what remains. Text arrives through Encode or by assignment; the check and
 * decode methods just read it. The overloads that fill a string or a file size their scratch
 * buffer with DecodeLength and then call the raw Decode, which does no bounds check of its own.
 */
#include "lib/strings/Base64.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/files/File.h"
#include "lib/Lib.h"

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The sextet of an alphabet character; -1 for white space the decoder skips, -2 for anything that ends it.
constexpr int SextetOfChar(unsigned char c) {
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

struct SextetTable {
	signed char value[256];
	constexpr SextetTable() : value() {
		for (int c = 0; c < 256; c++) {
			value[c] = static_cast<signed char>(SextetOfChar(static_cast<unsigned char>(c)));
		}
	}
};

// A table, not the comparisons: on long random text those branches mispredict at every character.
constexpr SextetTable sextets;

inline int SextetOf(unsigned char c) {
	return sextets.value[c];
}

// The sextet already in its place in a group of four, one table per place; a character outside
// the alphabet sets the top byte, which no group of sextets reaches.
struct PlacedSextetTable {
	uint32_t value[4][256];
	constexpr PlacedSextetTable() : value() {
		for (int place = 0; place < 4; place++) {
			for (int c = 0; c < 256; c++) {
				const int sextet = SextetOfChar(static_cast<unsigned char>(c));
				// Place 0 shifts by 18, place 1 by 12, place 2 by 6 and place 3 by 0. For "TWFu"
				// the sextets 19, 22, 5 and 46 combine to 0x4D616E, the bytes of "Man".
				value[place][c] = sextet < 0 ? 0xFF000000u : static_cast<uint32_t>(sextet) << (18 - 6 * place);
			}
		}
	}
};

constexpr PlacedSextetTable placedSextets;

// Reads four characters, so the caller must have four left. The OR joins the sextets and also
// carries a marker from any of the four into the top byte, where one test finds it.
inline uint32_t GroupOf(const unsigned char *text) {
	return placedSextets.value[0][text[0]] | placedSextets.value[1][text[1]] | placedSextets.value[2][text[2]] |
	       placedSextets.value[3][text[3]];
}

// Two output characters for every 12 input bits, so a group of three bytes takes two lookups.
struct CharPairTable {
	char pair[4096][2];
	constexpr CharPairTable() : pair() {
		for (int v = 0; v < 4096; v++) {
			// The upper six bits give the first character and the lower six the second: 0x4D6
			// splits into 19 and 22, so "TW".
			pair[v][0] = base64Alphabet[v >> 6];
			pair[v][1] = base64Alphabet[v & 63];
		}
	}
};

constexpr CharPairTable charPairs;

inline void PutPair(char *out, unsigned int twelveBits) {
	memcpy(out, charPairs.pair[twelveBits], 2);
}

} // namespace

kaBase64 &kaBase64::operator=(const kaBase64 &other) {
	// Self-assignment would pass SetText its own buffer as the source, and memcpy does not allow
	// overlap.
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
	// One more byte for the terminator. The source must not lie in this object's buffer, which
	// this call may free.
	EnsureAlloced(length + 1);
	memcpy(encodedText, text, static_cast<size_t>(length));
	encodedText[length] = '\0';
	textLength = length;
}

// The buffer only grows; a smaller one is replaced by one of exactly the size asked.
void kaBase64::EnsureAlloced(int size) {
	if (size > allocatedSize) {
		delete[] encodedText;
		// Cleared before new runs, so if it throws the destructor does not delete the old buffer a
		// second time.
		encodedText = nullptr;
		allocatedSize = 0;
		encodedText = new char[static_cast<size_t>(size)];
		allocatedSize = size;
	}
}

void kaBase64::Encode(const unsigned char *from, int size) {
	// Each started group of three bytes gives four characters, plus the terminator: 4 bytes need
	// 9. Counting in 64 bits keeps a large size from overflowing before the INT_MAX test.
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
	// Six bytes at a time from one eight-byte load while eight bytes remain.
	for (; i + 8 <= size; i += 6, out += 8) {
		uint64_t w;
		memcpy(&w, from + i, sizeof(w));
		// The swap makes from[i] the top byte, and the shift drops the last two loaded bytes,
		// which belong to the next round. The 48 bits left are read off as four pairs.
		w = __builtin_bswap64(w) >> 16;
		PutPair(out, static_cast<unsigned int>(w >> 36) & 0xFFF);
		PutPair(out + 2, static_cast<unsigned int>(w >> 24) & 0xFFF);
		PutPair(out + 4, static_cast<unsigned int>(w >> 12) & 0xFFF);
		PutPair(out + 6, static_cast<unsigned int>(w) & 0xFFF);
	}
	// At most seven bytes remain here, since the wide loop stops once it cannot load eight.
	for (; i + 3 <= size; i += 3) {
		const unsigned int w = (from[i] << 16) | (from[i + 1] << 8) | from[i + 2];
		*out++ = base64Alphabet[(w >> 18) & 63];
		*out++ = base64Alphabet[(w >> 12) & 63];
		*out++ = base64Alphabet[(w >> 6) & 63];
		*out++ = base64Alphabet[w & 63];
	}
	// One byte left gives two characters and "==", two give three characters and "=". Missing low
	// bits count as zero, so "M" becomes "TQ==".
	const int rest = size - i;
	if (rest > 0) {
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

bool kaBase64::IsCanonical() const {
	if (textLength <= 0 || textLength % 4 != 0) {
		return false;
	}
	const unsigned char *text = reinterpret_cast<const unsigned char *>(encodedText);
	for (int at = 0; at < textLength; at += 4) {
		const bool last = at + 4 == textLength;
		const int a = SextetOf(text[at]);
		const int b = SextetOf(text[at + 1]);
		if (a < 0 || b < 0) {
			return false;
		}
		if (text[at + 2] == '=') {
			// A lone byte takes just the top two bits of b, so the low four must be zero: "TQ=="
			// passes and "TR==" fails, though both decode to "M".
			if (!last || text[at + 3] != '=' || (b & 15) != 0) {
				return false;
			}
			continue;
		}
		const int c = SextetOf(text[at + 2]);
		if (c < 0) {
			return false;
		}
		if (text[at + 3] == '=') {
			// Two bytes fill 16 of the 18 bits, which leaves two spare bits in c: "TWE=" passes
			// and "TWF=" fails.
			if (!last || (c & 3) != 0) {
				return false;
			}
		} else if (SextetOf(text[at + 3]) < 0) {
			return false;
		}
	}
	return true;
}

// Has to skip and stop at the same characters as Decode, because buffers are sized from this
// count.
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
	// Rounding down fits a short last group: two characters give one byte, three give two, and a
	// lone one gives none.
	return static_cast<int>(count * 6 / 8);
}

int kaBase64::Decode(unsigned char *to) const {
	if (to == nullptr || encodedText == nullptr) {
		return 0;
	}
	unsigned char *out = to;
	unsigned int w = 0;
	int n = 0;
	const unsigned char *text = reinterpret_cast<const unsigned char *>(encodedText);
	for (int i = 0; i < textLength; i++) {
		// Whole groups of four alphabet characters, the usual case, go straight through, two at a time
		// while there are eight characters.
		while (n == 0 && i + 8 <= textLength) {
			const uint32_t first = GroupOf(text + i);
			const uint32_t second = GroupOf(text + i + 4);
			// One of the eight is not an alphabet character. Neither i nor out has moved, so the
			// slower steps below take over from the same place.
			if (((first | second) & 0xFF000000u) != 0) {
				break;
			}
			// Six bytes, first to last, from the 48 bits of both groups.
			const uint64_t bytes = __builtin_bswap64(((static_cast<uint64_t>(first) << 24) | second) << 16);
			// Six bytes are copied, not eight, so the last groups do not write past a buffer of
			// DecodeLength() bytes.
			memcpy(out, &bytes, 6);
			out += 6;
			i += 8;
		}
		// Like the loop above, this needs n == 0: with sextets pending in w, the next four
		// characters would not begin a group.
		while (n == 0 && i + 4 <= textLength) {
			const int a = SextetOf(text[i]);
			const int b = SextetOf(text[i + 1]);
			const int c = SextetOf(text[i + 2]);
			const int d = SextetOf(text[i + 3]);
			if ((a | b | c | d) < 0) {
				break;
			}
			const unsigned int group = (static_cast<unsigned int>(a) << 18) | (static_cast<unsigned int>(b) << 12) |
			                           (static_cast<unsigned int>(c) << 6) | static_cast<unsigned int>(d);
			out[0] = static_cast<unsigned char>(group >> 16);
			out[1] = static_cast<unsigned char>(group >> 8);
			out[2] = static_cast<unsigned char>(group);
			out += 3;
			i += 4;
		}
		if (i >= textLength) {
			break;
		}
		const int s = SextetOf(text[i]);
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
	// Two sextets hold one byte and four spare bits, three hold two bytes and two spare bits. A
	// single leftover sextet is too short for a byte and is dropped.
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
	// The extra byte allocated above takes this terminator. The assignment below reads a C string,
	// so the text ends at the first zero byte decoded.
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
