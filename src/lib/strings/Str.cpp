/*
 * Implements a growable string that keeps its length and capacity beside the text, together with
 * static helpers for plain C strings. The text sits in baseBuffer until ReAllocate moves it to the
 * heap. Code that lengthens it asks EnsureAlloced for the new length plus one, writes the bytes
 * and then sets the length with CapLength, in that order. Case-insensitive comparison runs through
 * CaseCompare, and the Find methods clamp their range before calling FindChar or FindText.
 * Formatting writes into fixed-size buffers; va and FloatArrayToString return static ones that
 * later calls overwrite.
 */
#include "lib/strings/Str.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "engine/common/Common.h"

namespace {

const int STR_VA_BUFFERS = 8;
const int STR_VA_SIZE = 16384;
const int STR_FLOAT_BUFFERS = 4;
const int STR_FLOAT_SIZE = 16384;
const int STR_SPRINTF_SIZE = 32000;

// Largest request whose 32-byte rounding still fits a signed 32-bit capacity.
const size_t STR_MAX_ALLOC = 0x7FFFFFFFu & ~static_cast<size_t>(31);

const char *const unitNames[2][4] = {
	{ "B", "KB", "MB", "GB" },
	{ "B/s", "KB/s", "MB/s", "GB/s" },
};

// Size (strlen) of a text that must fit a 32-bit string length.
int TextLength(const char *text, const char *context) {
	return kaLib::SizeToInt(std::strlen(text), context);
}

// Compares addresses as integers, because < between pointers into different arrays has no defined
// result. The range is half-open: begin + size itself is outside.
bool PointsInto(const char *p, const char *begin, size_t size) {
	const uintptr_t a = reinterpret_cast<uintptr_t>(p);
	const uintptr_t b = reinterpret_cast<uintptr_t>(begin);
	return a >= b && a < b + size;
}

// The case-insensitive step of Icmp: only 'A' to 'Z' fold, to their lower-case forms, so every other
// byte keeps its place ('_' sorts before 'A'). Branch-free, as mixed-case names differ at most bytes.
inline unsigned int FoldAscii(unsigned int c) {
	// Unsigned wraparound lets one comparison check both ends, as anything below 'A' becomes a
	// huge number. 'Q' (81) gives 16, which is under 26, so 32 is added and it turns into 'q'
	// (113).
	return c + (static_cast<unsigned int>(c - 'A' < 26u) << 5);
}

inline int FoldedDifference(unsigned int c1, unsigned int c2) {
	const unsigned int f1 = FoldAscii(c1);
	const unsigned int f2 = FoldAscii(c2);
	if (f1 == f2) {
		return 0;
	}
	return f1 < f2 ? -1 : 1;
}

// 16 bytes at p can be read without touching the next page, so a read past the terminator never faults.
inline bool CanLoad16(const unsigned char *p) {
	// Offsets 0 to 4080 within a 4096-byte page pass. At 4081 the sixteenth byte would already lie
	// in the next page.
	return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16;
}

inline __m128i FoldAscii16(__m128i v) {
	// 'A'..'Z' moved to the bottom of the signed range, where one compare finds them.
	const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
	// SSE2 compares bytes as signed. The added 63 turns 'A' into -128 and 'Z' into -103, both
	// below -102, while '[' lands exactly on -102 and stays out.
	const __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
	return _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// Icmp over at most n bytes. Works 16 bytes at a time: the reads may pass the terminator but stay
// within its page (the C library's string functions rely on the same), so sanitizers must not watch them.
__attribute__((no_sanitize("address", "thread"))) int CaseCompare(const char *s1, const char *s2, size_t n) {
	// Bytes are compared unsigned, so values from 128 up sort after ASCII whether or not char is
	// signed.
	const unsigned char *a = reinterpret_cast<const unsigned char *>(s1);
	const unsigned char *b = reinterpret_cast<const unsigned char *>(s2);
	size_t i = 0;
	while (i < n) {
		if (CanLoad16(a + i) && CanLoad16(b + i)) {
			const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
			const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
			const __m128i same = _mm_cmpeq_epi8(FoldAscii16(va), FoldAscii16(vb));
			const __m128i end = _mm_cmpeq_epi8(va, _mm_setzero_si128());
			// A bit is set where the folded bytes differ or the first text ends. A zero in the
			// second text alone is already a difference, so testing va for zero is enough.
			unsigned int stop = static_cast<unsigned int>(_mm_movemask_epi8(_mm_andnot_si128(same, _mm_set1_epi8(-1))) |
			                                              _mm_movemask_epi8(end));
			if (n - i < 16) {
				// Clears the bits beyond the limit: with 5 bytes left the mask is 0x1F. Without it
				// a difference past n would count.
				stop &= (1u << (n - i)) - 1;
				if (stop == 0) {
					return 0;
				}
			}
			if (stop == 0) {
				i += 16;
				continue;
			}
			// The lowest set bit marks the first byte that decides. If both texts end there, the
			// difference comes out as 0.
			i += static_cast<size_t>(__builtin_ctz(stop));
			return FoldedDifference(a[i], b[i]);
		}
		// Close to a page end, single bytes are compared until both pointers can load 16 again.
		const unsigned int c1 = a[i];
		const unsigned int c2 = b[i];
		const int d = FoldedDifference(c1, c2);
		if (d != 0) {
			return d;
		}
		if (c1 == 0) {
			return 0;
		}
		i++;
	}
	return 0;
}

// strcmp and strncmp promise just the sign of their result; this reduces it to -1, 0 or 1, the
// same values FoldedDifference gives.
inline int Sign(int value) {
	return (value > 0) - (value < 0);
}

} // namespace

// Indexed by the unsigned byte. HasLower counts a byte as lower case when its entry is the byte
// itself: 'a' (97) holds 97, and 'A' (65) holds 97 too, so it does not count.
const unsigned char kaStr::lowerCaseCharacter[256] = {
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
	112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 0, 0, 0, 0, 0,
	0, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
	112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 154, 0, 156, 157, 158, 159,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 154, 0, 156, 157, 158, 159,
	0, 0, 0, 179, 0, 185, 0, 0, 0, 0, 0, 0, 0, 0, 0, 175,
	0, 0, 0, 179, 0, 0, 0, 0, 0, 185, 0, 0, 0, 0, 0, 175,
	224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
	240, 241, 242, 243, 244, 245, 246, 0, 248, 249, 250, 251, 252, 253, 254, 223,
	224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
	240, 241, 242, 243, 244, 245, 246, 0, 248, 249, 250, 251, 252, 253, 254, 223,
};

// The counterpart for HasUpper: 'A' (65) holds 65 and counts, while 'a' (97) also holds 65 and
// does not.
const unsigned char kaStr::upperCaseCharacter[256] = {
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,
	80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 0, 0, 0, 0, 0,
	0, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,
	80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 138, 0, 140, 141, 142, 142,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 138, 0, 140, 141, 142, 143,
	0, 0, 0, 163, 0, 165, 0, 0, 0, 0, 0, 0, 0, 0, 0, 191,
	0, 0, 0, 163, 0, 0, 0, 0, 0, 165, 0, 0, 0, 0, 0, 191,
	192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
	208, 209, 210, 211, 212, 213, 214, 0, 216, 217, 218, 219, 220, 221, 222, 223,
	192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
	208, 209, 210, 211, 212, 213, 214, 0, 216, 217, 218, 219, 220, 221, 222, 223,
};

// EnsurePrintable drops each byte whose entry here is zero.
const unsigned char kaStr::printableCharacter[256] = {
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
	1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1,
	0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1,
	1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

/*
==============================================================
	Storage
==============================================================
*/

kaStr::kaStr() {
	Init();
}

kaStr::kaStr(const char *text) {
	Init();
	// A null pointer gives the same string as the default constructor.
	if (text != nullptr) {
		const int l = TextLength(text, "kaStr::kaStr");
		EnsureAlloced(static_cast<size_t>(l) + 1);
		std::memcpy(data, text, static_cast<size_t>(l));
		CapLength(l);
	}
}

kaStr::kaStr(const kaStr &text) {
	// Has to come first: ReAllocate reads data and len, which hold nothing meaningful before it.
	Init();
	EnsureAlloced(static_cast<size_t>(text.len) + 1);
	// Copied by length rather than up to a zero byte, so embedded zeros are carried over.
	std::memcpy(data, text.data, static_cast<size_t>(text.len));
	CapLength(text.len);
}

kaStr::~kaStr() {
	// baseBuffer does not come from new[], so it must not reach delete[].
	if (data != baseBuffer) {
		delete[] data;
	}
}

void kaStr::FreeData() {
	if (data != baseBuffer) {
		delete[] data;
	}
	Init();
}

void kaStr::Empty() {
	CapLength(0);
}

// Moves the text to a heap buffer of at least amount bytes, a count that includes the terminator.
// If the new buffer is too small for the old text, the text is cut to fit.
void kaStr::ReAllocate(size_t amount, bool keepOld) {
	if (amount == 0 || amount > STR_MAX_ALLOC) {
		kaLib::Error("kaStr::ReAllocate: requested allocation cannot fit the 32-bit string buffer");
	}
	// The mask rounds up correctly only for a granularity that is a power of two: with 32, a
	// request for 33 bytes becomes 64.
	const int newSize = static_cast<int>((amount + STR_ALLOC_GRAN - 1) & ~static_cast<size_t>(STR_ALLOC_GRAN - 1));
	// Allocated before the old buffer is freed, because the old text is still to be copied, and so
	// that a throwing new leaves the string unchanged.
	char *newBuffer = new char[newSize];
	// The whole length is copied, not just up to a zero byte, so the tail is never left uninitialised;
	// without keepOld the text starts empty rather than undefined.
	const int keep = keepOld ? (len < newSize ? len : newSize - 1) : 0;
	std::memcpy(newBuffer, data, static_cast<size_t>(keep));
	newBuffer[keep] = '\0';
	if (data != baseBuffer) {
		delete[] data;
	}
	data = newBuffer;
	alloced = newSize;
	len = keep;
}

kaStr &kaStr::operator=(const kaStr &text) {
	if (this == &text) {
		return *this;
	}
	// The old text is about to be overwritten, so there is no need to carry it into a larger
	// buffer.
	EnsureAlloced(static_cast<size_t>(text.len) + 1, false);
	std::memcpy(data, text.data, static_cast<size_t>(text.len));
	CapLength(text.len);
	return *this;
}

kaStr &kaStr::operator=(const char *text) {
	if (text == nullptr) {
		Empty();
		return *this;
	}
	if (text == data) {
		return *this;
	}
	// The size takes in the terminator, so a pointer to it counts as a tail as well and gives an
	// empty string. This has to precede EnsureAlloced, which could free the bytes text points at.
	if (PointsInto(text, data, static_cast<size_t>(len) + 1)) {
		// A tail of this very string: slide it down.
		const int diff = static_cast<int>(text - data);
		// With "maps/e1" and text at "e1", diff is 5 and three bytes move, terminator included,
		// which leaves len at 2.
		std::memmove(data, text, static_cast<size_t>(len - diff) + 1);
		len -= diff;
		return *this;
	}
	const int l = TextLength(text, "kaStr::operator=");
	EnsureAlloced(static_cast<size_t>(l) + 1, false);
	// memmove: text may still be stale bytes past this string's terminator.
	std::memmove(data, text, static_cast<size_t>(l));
	CapLength(l);
	return *this;
}

kaStr operator+(const kaStr &a, const kaStr &b) {
	kaStr result(a);
	result.Append(b);
	return result;
}

// The member Append overloads end here. Exactly n bytes are added, zero bytes included, and a
// count of zero or less changes nothing.
void kaStr::AppendBytes(const char *text, int n) {
	if (n <= 0) {
		return;
	}
	// Summed in 64 bits, since two int lengths together can exceed int.
	const int newLen = kaLib::SizeToInt(static_cast<uint64_t>(len) + static_cast<uint64_t>(n), "kaStr::Append");
	// Growing frees the old buffer, so text taken from this string is found again by its offset.
	const bool inside = PointsInto(text, data, static_cast<size_t>(alloced));
	const ptrdiff_t offset = inside ? text - data : 0;
	EnsureAlloced(static_cast<size_t>(newLen) + 1);
	if (inside) {
		text = data + offset;
	}
	std::memmove(data + len, text, static_cast<size_t>(n));
	CapLength(newLen);
}

void kaStr::Append(char c) {
	AppendBytes(&c, 1);
}

void kaStr::Append(const kaStr &text) {
	// s.Append(s) works: the length is passed by value, so the count is fixed before this string
	// grows.
	AppendBytes(text.data, text.len);
}

void kaStr::Append(const char *text) {
	if (text == nullptr) {
		return;
	}
	AppendBytes(text, TextLength(text, "kaStr::Append"));
}

void kaStr::Append(const char *text, int l) {
	if (l < 0) {
		kaLib::Error("kaStr::Append: negative length");
	}
	if (text == nullptr) {
		return;
	}
	// Stops at l bytes or at the terminator, whichever comes first. So l may exceed the text, and
	// a text of l bytes or more needs no terminator within them.
	AppendBytes(text, static_cast<int>(strnlen(text, static_cast<size_t>(l))));
}

void kaStr::Fill(char ch, int count) {
	if (count < 0) {
		kaLib::Error("kaStr::Fill: negative length");
	}
	EnsureAlloced(static_cast<size_t>(count) + 1, false);
	std::memset(data, ch, static_cast<size_t>(count));
	CapLength(count);
}

const char *kaStr::Mid(int start, int l, kaStr &result) const {
	// Emptying result would destroy the source when both are the same string, so the part is built
	// aside first.
	if (&result == this) {
		kaStr part;
		Mid(start, l, part);
		result = part;
		return result.c_str();
	}
	result.Empty();
	// A negative start would read before the text; count it from the first character instead.
	if (start < 0) {
		start = 0;
	}
	if (len == 0 || start >= len || l < 1) {
		return result.c_str();
	}
	// Written as a subtraction because start + l could overflow. With length 5, start 3 and l 10,
	// l becomes 2.
	if (l > len - start) {
		l = len - start;
	}
	result.Append(data + start, l);
	return result.c_str();
}

kaStr kaStr::Mid(int start, int l) const {
	kaStr result;
	Mid(start, l, result);
	return result;
}

kaStr kaStr::Right(int l) const {
	// Asking for the whole length or more returns a full copy; the test below turns zero and
	// negative counts into an empty string.
	if (l >= len) {
		return *this;
	}
	if (l < 1) {
		return kaStr();
	}
	return Mid(len - l, l);
}

void kaStr::ToLower() {
	for (int i = 0; i < len; i++) {
		data[i] = ToLower(data[i]);
	}
}

// Strings take memory from the ordinary allocator; there is nothing to set up, purge or report.
void kaStr::InitMemory() {
}

void kaStr::ShutdownMemory() {
}

void kaStr::PurgeMemory() {
}

void kaStr::ShowMemoryUsage_f(const kaCmdArgs &) {
}

/*
==============================================================
	Comparison
==============================================================
*/

int kaStr::Cmp(const char *s1, const char *s2) {
	return Sign(std::strcmp(s1, s2));
}

int kaStr::Cmpn(const char *s1, const char *s2, int n) {
	// Zero or fewer characters compare as equal. Cast to size_t, a negative count would become an
	// enormous limit.
	if (n <= 0) {
		return 0;
	}
	return Sign(std::strncmp(s1, s2, static_cast<size_t>(n)));
}

int kaStr::Icmp(const char *s1, const char *s2) {
	// With no limit, the comparison ends at the first difference or at the terminator.
	return CaseCompare(s1, s2, SIZE_MAX);
}

int kaStr::Icmpn(const char *s1, const char *s2, int n) {
	if (n <= 0) {
		return 0;
	}
	return CaseCompare(s1, s2, static_cast<size_t>(n));
}

// Orders like Icmp, but before each character it steps over whatever IsEscape recognises in either
// text. The inner loops repeat, so several escapes in a row are skipped together.
int kaStr::IcmpNoEscape(const char *s1, const char *s2) {
	const char *a = s1;
	const char *b = s2;
	for (;;) {
		int l;
		while ((l = IsEscape(a)) > 0) {
			a += l;
		}
		while ((l = IsEscape(b)) > 0) {
			b += l;
		}
		const int c1 = static_cast<unsigned char>(*a++);
		const int c2 = static_cast<unsigned char>(*b++);
		// If just one text has ended, its zero differs from the other byte and the loop returns.
		// If both have ended it returns 0, so neither pointer moves on past its terminator.
		if (c1 != c2) {
			const int d = FoldedDifference(c1, c2);
			if (d != 0) {
				return d;
			}
		} else if (c1 == 0) {
			return 0;
		}
	}
}

int kaStr::CmpPrefix(const char *prefix) const {
	// A null prefix answers 0, the same as a match, and so does an empty one. A string shorter
	// than the prefix differs from it at the terminator.
	if (prefix == nullptr) {
		return 0;
	}
	return Cmpn(data, prefix, TextLength(prefix, "kaStr::CmpPrefix"));
}

int kaStr::IcmpPrefix(const char *prefix) const {
	if (prefix == nullptr) {
		return 0;
	}
	return Icmpn(data, prefix, TextLength(prefix, "kaStr::IcmpPrefix"));
}

/*
==============================================================
	Search
==============================================================
*/

int kaStr::FindChar(const char *str, const char c, int start, int end) {
	// end is the last index searched, itself included, and -1 stands for the end of the text.
	// Anything lower finds nothing.
	if (str == nullptr || end < -1) {
		return -1;
	}
	if (start < 0) {
		start = 0;
	}
	// The search never passes the terminator, whatever end the caller gives.
	const int l = end == -1 ? TextLength(str, "kaStr::FindChar")
	                        : static_cast<int>(strnlen(str, static_cast<size_t>(end) + 1));
	if (end == -1 || end > l - 1) {
		end = l - 1;
	}
	// An empty text has set end to -1 by now, so it returns here before memchr gets a
	// wrapped-around size.
	if (start > end) {
		return -1;
	}
	const void *found = std::memchr(str + start, c, static_cast<size_t>(end - start + 1));
	return found != nullptr ? static_cast<int>(static_cast<const char *>(found) - str) : -1;
}

int kaStr::FindText(const char *str, const char *text, bool caseSensitive, int start, int end) {
	// Unlike in FindChar, end is exclusive here: a match has to finish before it.
	if (str == nullptr || text == nullptr || end < -1) {
		return -1;
	}
	if (start < 0) {
		start = 0;
	}
	const int l = end == -1 ? TextLength(str, "kaStr::FindText")
	                        : static_cast<int>(strnlen(str, static_cast<size_t>(end)));
	if (end == -1 || end > l) {
		end = l;
	}
	const int textLen = TextLength(text, "kaStr::FindText");
	// The last index at which text still fits. For "lo" in "hello" it is 5 - 2 = 3; a text longer
	// than the range makes it negative, and neither loop runs.
	const int last = end - textLen;
	if (caseSensitive) {
		for (int i = start; i <= last; i++) {
			// Testing the first character saves a memcmp call at places that cannot match.
			if (str[i] == text[0] && std::memcmp(str + i, text, static_cast<size_t>(textLen)) == 0) {
				return i;
			}
		}
		return -1;
	}
	// Case folds as the C locale's toupper does: only a to z.
	auto upper = [](char c) {
		const unsigned char u = static_cast<unsigned char>(c);
		return static_cast<unsigned char>(static_cast<unsigned>(u - 'a') < 26u ? u - ('a' - 'A') : u);
	};
	if (textLen == 0) {
		return start <= last ? start : -1;
	}
	const unsigned char first = upper(text[0]);
	for (int i = start; i <= last; i++) {
		if (upper(str[i]) != first) {
			continue;
		}
		int j = 1;
		while (j < textLen && upper(str[i + j]) == upper(text[j])) {
			j++;
		}
		if (j == textLen) {
			return i;
		}
	}
	return -1;
}

int kaStr::Find(const char c, int start, int end) const {
	// For an empty string this makes end -1, which FindChar reads as the whole text and still
	// answers with not found.
	if (end == -1 || end > len - 1) {
		end = len - 1;
	}
	return FindChar(data, c, start, end);
}

int kaStr::Find(const char *text, bool caseSensitive, int start, int end) const {
	if (end == -1 || end > len) {
		end = len;
	}
	return FindText(data, text, caseSensitive, start, end);
}

int kaStr::Last(const char c) const {
	for (int i = len - 1; i >= 0; i--) {
		if (data[i] == c) {
			return i;
		}
	}
	return -1;
}

bool kaStr::HasChar(const char c) const {
	// Looks at len bytes and leaves out the terminator, so '\0' is found only when it is embedded
	// in the text.
	return std::memchr(data, c, static_cast<size_t>(len)) != nullptr;
}

bool kaStr::HasChars(const char *chars) const {
	if (chars == nullptr) {
		return false;
	}
	for (; *chars != '\0'; chars++) {
		if (HasChar(*chars)) {
			return true;
		}
	}
	return false;
}

// Accepts one leading '-', digits and at most one point, with at least one digit somewhere: "-.5"
// and "7." pass, while "-", ".", "+1", "1e5" and "1.2.3" do not.
bool kaStr::IsNumeric(const char *s) {
	if (s == nullptr || *s == '\0') {
		return false;
	}
	if (*s == '-') {
		s++;
	}
	bool dot = false;
	bool digit = false;
	for (; *s != '\0'; s++) {
		if (*s >= '0' && *s <= '9') {
			digit = true;
		} else if (*s == '.' && !dot) {
			dot = true;
		} else {
			return false;
		}
	}
	return digit;
}

bool kaStr::HasLower(const char *s) {
	if (s == nullptr) {
		return false;
	}
	for (; *s != '\0'; s++) {
		const unsigned char c = static_cast<unsigned char>(*s);
		if (lowerCaseCharacter[c] != 0 && lowerCaseCharacter[c] == c) {
			return true;
		}
	}
	return false;
}

bool kaStr::HasUpper(const char *s) {
	if (s == nullptr) {
		return false;
	}
	for (; *s != '\0'; s++) {
		const unsigned char c = static_cast<unsigned char>(*s);
		if (upperCaseCharacter[c] != 0 && upperCaseCharacter[c] == c) {
			return true;
		}
	}
	return false;
}

/*
==============================================================
	Editing
==============================================================
*/

void kaStr::StripLeading(const char c) {
	if (c == '\0') {
		return;
	}
	int i = 0;
	while (i < len && data[i] == c) {
		i++;
	}
	if (i > 0) {
		// The extra byte moves the terminator along with the text, so changing len is all that
		// remains.
		std::memmove(data, data + i, static_cast<size_t>(len - i) + 1);
		len -= i;
	}
}

void kaStr::StripLeading(const char *string) {
	if (string == nullptr) {
		return;
	}
	const int l = TextLength(string, "kaStr::StripLeading");
	if (l == 0) {
		return;
	}
	int i = 0;
	// Whole copies are counted first and then removed in one move: stripping "ab" from "ababx"
	// reaches i = 4 and leaves "x". The length test keeps memcmp inside the text.
	while (len - i >= l && std::memcmp(data + i, string, static_cast<size_t>(l)) == 0) {
		i += l;
	}
	if (i > 0) {
		std::memmove(data, data + i, static_cast<size_t>(len - i) + 1);
		len -= i;
	}
}

bool kaStr::StripLeadingOnce(const char *string) {
	if (string == nullptr) {
		return false;
	}
	const int l = TextLength(string, "kaStr::StripLeadingOnce");
	// An empty string counts as not found. The length test must come before memcmp, which would
	// otherwise read past a shorter text.
	if (l == 0 || l > len || std::memcmp(data, string, static_cast<size_t>(l)) != 0) {
		return false;
	}
	std::memmove(data, data + l, static_cast<size_t>(len - l) + 1);
	len -= l;
	return true;
}

void kaStr::StripTrailing(const char c) {
	int l = len;
	while (l > 0 && data[l - 1] == c) {
		l--;
	}
	CapLength(l);
}

void kaStr::StripTrailing(const char *string) {
	if (string == nullptr) {
		return;
	}
	const int l = TextLength(string, "kaStr::StripTrailing");
	if (l == 0) {
		return;
	}
	int newLen = len;
	// Works back from the end without changing the text, so string may even point into this one;
	// the cut follows once after the loop.
	while (newLen >= l && std::memcmp(data + newLen - l, string, static_cast<size_t>(l)) == 0) {
		newLen -= l;
	}
	CapLength(newLen);
}

bool kaStr::StripTrailingOnce(const char *string) {
	if (string == nullptr) {
		return false;
	}
	const int l = TextLength(string, "kaStr::StripTrailingOnce");
	if (l == 0 || l > len || std::memcmp(data + len - l, string, static_cast<size_t>(l)) != 0) {
		return false;
	}
	CapLength(len - l);
	return true;
}

void kaStr::StripTrailingWhitespace() {
	int l = len;
	// Control characters go as well as spaces. The cast matters where char is signed: bytes from
	// 128 up would be negative there and be trimmed too.
	while (l > 0 && static_cast<unsigned char>(data[l - 1]) <= ' ') {
		l--;
	}
	CapLength(l);
}

// The character itself stays: "key=value" cut at '=' becomes "=value". If it does not occur, the
// whole text is removed.
void kaStr::StripUntil(const char c) {
	int i = 0;
	while (i < len && data[i] != c) {
		i++;
	}
	if (i > 0) {
		std::memmove(data, data + i, static_cast<size_t>(len - i) + 1);
		len -= i;
	}
}

void kaStr::ReplaceChar(const char from, const char to) {
	for (int i = 0; i < len; i++) {
		if (data[i] == from) {
			data[i] = to;
		}
	}
}

void kaStr::ReplaceChars(const char *set, const char to) {
	if (set == nullptr) {
		return;
	}
	for (int i = 0; i < len; i++) {
		for (const char *s = set; *s != '\0'; s++) {
			if (data[i] == *s) {
				data[i] = to;
				break;
			}
		}
	}
}

// Replaces matches from left to right and returns how many there were. A null nw deletes them; a
// null or empty old changes nothing.
int kaStr::Replace(const char *old, const char *nw) {
	if (old == nullptr || len == 0) {
		return 0;
	}
	// Both texts are copied: either may lie inside this string, whose buffer the rebuild replaces.
	const kaStr oldText(old);
	const kaStr newText(nw != nullptr ? nw : "");
	const int oldLen = oldText.len;
	const int newLen = newText.len;
	if (oldLen == 0) {
		return 0;
	}

	int64_t count = 0;
	// Matches do not overlap: "aa" is counted once in "aaa", as the search resumes behind each
	// match.
	for (int i = 0; i <= len - oldLen;) {
		if (std::memcmp(data + i, oldText.data, static_cast<size_t>(oldLen)) == 0) {
			count++;
			i += oldLen;
		} else {
			i++;
		}
	}
	if (count == 0) {
		return 0;
	}
	const int64_t removed = count * oldLen;
	if (removed > len) {
		kaLib::Error("kaStr::Replace: matched text exceeds the source length");
	}
	// Checked before anything changes, so a refused result leaves the string as it was.
	const int resultLen = kaLib::SizeToInt(static_cast<uint64_t>(len - removed + count * newLen), "kaStr::Replace");

	// The rebuild reads from a copy, because a longer replacement written from the front would
	// overtake the text still to be read.
	const kaStr source(*this);
	EnsureAlloced(static_cast<size_t>(resultLen) + 2, false);
	int j = 0;
	for (int i = 0; i < source.len;) {
		// Must find the same matches as the counting loop, since the buffer was sized from that
		// count. Replacing "-" with "::" in "a-b-c" writes 5 - 2 + 4 = 7 characters. Inserted text
		// is not searched again.
		if (i <= source.len - oldLen && std::memcmp(source.data + i, oldText.data, static_cast<size_t>(oldLen)) == 0) {
			std::memcpy(data + j, newText.data, static_cast<size_t>(newLen));
			j += newLen;
			i += oldLen;
		} else {
			data[j++] = source.data[i++];
		}
	}
	CapLength(j);
	return static_cast<int>(count);
}

void kaStr::EnsurePrintable() {
	// Closes the gaps in place. j cannot pass i, so no byte is overwritten before it has been
	// read.
	int j = 0;
	for (int i = 0; i < len; i++) {
		if (printableCharacter[static_cast<unsigned char>(data[i])] != 0) {
			data[j++] = data[i];
		}
	}
	CapLength(j);
}

/*
==============================================================
	Formatting
==============================================================
*/

int kaStr::vsnPrintf(char *dest, int size, const char *fmt, va_list argptr) {
	if (dest == nullptr || size <= 0) {
		return -1;
	}
	if (fmt == nullptr) {
		dest[0] = '\0';
		return 0;
	}
	const int ret = std::vsnprintf(dest, static_cast<size_t>(size), fmt, argptr);
	dest[size - 1] = '\0';
	// Output that does not fit also answers -1, yet dest then holds the terminated part that did
	// fit.
	if (ret < 0 || ret >= size) {
		return -1;
	}
	return ret;
}

int kaStr::snPrintf(char *dest, int size, const char *fmt, ...) {
	if (dest == nullptr || size < 1) {
		return -1;
	}
	if (fmt == nullptr) {
		dest[0] = '\0';
		return 0;
	}
	va_list argptr;
	va_start(argptr, fmt);
	const int ret = std::vsnprintf(dest, static_cast<size_t>(size), fmt, argptr);
	va_end(argptr);
	dest[size - 1] = '\0';
	if (ret < 0) {
		dest[0] = '\0';
		return -1;
	}
	if (ret >= size) {
		if (kaLib::common != nullptr) {
			kaLib::common->Warning("kaStr::snPrintf: overflow in %i byte buffer\n", size);
		}
		// Where vsnPrintf answers -1 for cut text, this returns the number of characters kept, so
		// a caller adding up results stays inside the buffer.
		return size - 1;
	}
	return ret;
}

int vsprintf(kaStr &dest, const char *fmt, va_list argptr) {
	char buffer[STR_SPRINTF_SIZE];
	// One byte short of the buffer: at most STR_SPRINTF_SIZE - 2 characters are kept.
	const int l = kaStr::vsnPrintf(buffer, STR_SPRINTF_SIZE - 1, fmt, argptr);
	buffer[STR_SPRINTF_SIZE - 1] = '\0';
	// Assigned after the formatting is finished, so an argument may point into dest itself.
	dest = buffer;
	return l;
}

int sprintf(kaStr &dest, const char *fmt, ...) {
	va_list argptr;
	va_start(argptr, fmt);
	const int l = vsprintf(dest, fmt, argptr);
	va_end(argptr);
	return l;
}

char *va(const char *fmt, ...) {
	// Shared by all threads: the eighth call after this one, from whichever thread, takes the same
	// buffer again. A result needed for longer has to be copied.
	static char buffers[STR_VA_BUFFERS][STR_VA_SIZE];
	static std::atomic<unsigned int> index;

	// The atomic step gives concurrent calls different numbers, and relaxed order is enough
	// because no other data depends on it. Eight divides the range of the counter, so the rotation
	// stays even when it wraps.
	char *buf = buffers[index.fetch_add(1, std::memory_order_relaxed) % STR_VA_BUFFERS];
	va_list argptr;
	va_start(argptr, fmt);
	// The result is ignored, so longer text is silently cut to STR_VA_SIZE - 1 characters.
	kaStr::vsnPrintf(buf, STR_VA_SIZE, fmt, argptr);
	va_end(argptr);
	return buf;
}

namespace {

// Drops trailing zeros, then a trailing point, of a number written from start to end.
int TrimFraction(const char *s, int start, int end) {
	// "1.500" becomes "1.5" and "2.000" becomes "2". The number must contain a point, as "100"
	// would shrink to "1"; that is why the caller trims only when digits is above zero.
	while (end > start && s[end - 1] == '0') {
		end--;
	}
	while (end > start && s[end - 1] == '.') {
		end--;
	}
	return end;
}

} // namespace

// Writes the numbers with one space between them: 1.5 and 2 at precision 3 give "1.5 2". A null or
// empty array gives an empty text. The result is one of four static buffers, so the fourth call
// after this one overwrites it.
const char *kaStr::FloatArrayToString(const float *array, const int length, const int precision) {
	static char buffers[STR_FLOAT_BUFFERS][STR_FLOAT_SIZE];
	static std::atomic<unsigned int> index;

	char *s = buffers[index.fetch_add(1, std::memory_order_relaxed) % STR_FLOAT_BUFFERS];
	s[0] = '\0';
	if (array == nullptr || length < 1) {
		return s;
	}
	// A negative precision would make a malformed conversion.
	const int digits = precision > 0 ? precision : 0;
	// Sixteen bytes are enough for the largest int: " %.2147483647f" is 14 characters and a
	// terminator.
	char format[16];
	char formatSep[16];
	std::snprintf(format, sizeof(format), "%%.%df", digits);
	std::snprintf(formatSep, sizeof(formatSep), " %%.%df", digits);

	int n = std::snprintf(s, STR_FLOAT_SIZE, format, array[0]);
	if (n < 0 || n >= STR_FLOAT_SIZE) {
		return s;
	}
	if (digits > 0) {
		n = TrimFraction(s, 0, n);
		s[n] = '\0';
	}
	for (int i = 1; i < length; i++) {
		const int room = STR_FLOAT_SIZE - n;
		const int w = std::snprintf(s + n, static_cast<size_t>(room), formatSep, array[i]);
		if (w < 0 || w >= room) {
			// The buffer is full: keep what fitted.
			break;
		}
		const int start = n;
		n += w;
		if (digits > 0) {
			// start + 1 steps over the separating space. The next number is written from the
			// trimmed end, over the zeros just cut off.
			n = TrimFraction(s, start + 1, n);
			s[n] = '\0';
		}
	}
	return s;
}

// Replaces this string with the scaled value and its unit, and returns the unit's index, which
// SetUnit accepts for showing another value on the same scale. format needs one floating-point
// conversion.
int kaStr::BestUnit(const char *format, float value, Measure_t measure) {
	int unit;
	float scaled;
	// The limits belong to the smaller unit: 1024 stays in B, while 1536 becomes 1.5 KB. Negative
	// values are not scaled.
	if (value <= 1024.0f) {
		unit = 0;
		scaled = value;
	} else if (value <= 1048576.0f) {
		unit = 1;
		scaled = value / 1024.0f;
	} else if (value > 1073741824.0f) {
		unit = 3;
		scaled = value * (1.0f / 1073741824.0f);
	} else {
		unit = 2;
		scaled = value * (1.0f / 1048576.0f);
	}
	sprintf(*this, format, scaled);
	Append(' ');
	Append(unitNames[measure == MEASURE_BANDWIDTH ? 1 : 0][unit]);
	return unit;
}

void kaStr::SetUnit(const char *format, float value, int unit, Measure_t measure) {
	// Only the four units have names; others would read past the table.
	if (unit < 0) {
		unit = 0;
	} else if (unit > 3) {
		unit = 3;
	}
	// Scaling by 2 to the power of -10 * unit divides by 1024 once per step: 3145728 with unit 2
	// gives 3.
	sprintf(*this, format, std::ldexp(value, -10 * unit));
	Append(' ');
	Append(unitNames[measure == MEASURE_BANDWIDTH ? 1 : 0][unit]);
}

kaStr kaStr::FormatNumber(int number) {
	// Counted per call: the groups keep no state between calls, so threads cannot disturb each other.
	static const int groupSizes[3] = { 1000000000, 1000000, 1000 };
	int counts[3] = { 0, 0, 0 };
	for (int i = 0; i < 3; i++) {
		if (number >= groupSizes[i]) {
			// Each round takes one group off the front: 1234567 gives counts 0, 1 and 234 and
			// leaves 567, printed as "1,234,567".
			counts[i] = number / groupSizes[i];
			number -= counts[i] * groupSizes[i];
		}
	}

	char text[64];
	int n = 0;
	bool written = false;
	for (int i = 0; i < 3; i++) {
		// Leading empty groups are left out. After the first printed group a zero count has to
		// appear as "000", or 1000005 would lose its middle group.
		if (!written && counts[i] == 0) {
			continue;
		}
		n += std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), written ? "%3.3i," : "%i,", counts[i]);
		written = true;
	}
	std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), written ? "%3.3i" : "%i", number);

	kaStr result;
	const int l = static_cast<int>(std::strlen(text));
	// Right-aligns to 11 columns: "1,234,567" gets two spaces in front. Longer results, from a
	// billion up, are kept whole.
	if (l < 11) {
		result.Fill(' ', 11 - l);
	}
	result.Append(text);
	return result;
}

void kaStr::Copynz(char *dest, const char *src, int destsize) {
	// A null source or a size below one warns and leaves dest as it was.
	if (src == nullptr) {
		kaLib::Warning("kaStr::Copynz: NULL src");
		return;
	}
	if (destsize < 1) {
		kaLib::Warning("kaStr::Copynz: destsize < 1");
		return;
	}
	// Zero-filled to the end like strncpy, so fixed-size records never carry stale bytes.
	const size_t n = strnlen(src, static_cast<size_t>(destsize) - 1);
	// memmove lets src overlap dest. With "abc" and a size of 8, three bytes are copied and five
	// zeros follow, the first of them being the terminator.
	std::memmove(dest, src, n);
	std::memset(dest + n, 0, static_cast<size_t>(destsize) - n);
}

void kaStr::Append(char *dest, int size, const char *src) {
	// size is the whole capacity of dest, not the room left in it.
	if (size < 1) {
		kaLib::Error("kaStr::Append: already overflowed");
	}
	// Bounded: a destination that lost its terminator is not read beyond its size.
	const int l1 = static_cast<int>(strnlen(dest, static_cast<size_t>(size)));
	if (l1 >= size) {
		kaLib::Error("kaStr::Append: already overflowed");
	}
	// At least one byte is free here, so Copynz can write a terminator; text that does not fit is
	// cut. With size 8 and "abcde" in dest, three bytes remain and "xyz" adds "xy".
	Copynz(dest + l1, src, size - l1);
}
