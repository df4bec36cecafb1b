/*
 * Checks the string class against fixed tables, hand-picked edge cases and, for comparison, search
 * and formatting, the C library as reference. The groups run from storage and growth through
 * comparison, search and editing to formatted output. Refused calls are observed through the
 * object returned by Common(), which collects warning and error texts; a test that counts messages
 * clears it first or counts from its own start. Several results live in rotating static buffers,
 * so in those tests the order and number of calls is part of what is checked.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "lib/strings/Str.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class StrTest : public LibTest {};

// Reduces any integer to -1, 0 or 1, since the C comparison functions promise only the sign of
// their result while the string class is expected to return exactly these three values. For v = -7
// the two tests give 0 - 1 = -1.
int Sign(int v) {
	return (v > 0) - (v < 0);
}

/*
==============================================================
	Storage
==============================================================
*/

TEST_F(StrTest, GrowsFromInlineBufferInStepsOf32) {
	// Capacity counts the terminating zero. 19 characters need 20 bytes and still fit the inline
	// buffer; the 20th needs 21, which rounds up to 32. Twelve more make the length 32, needing 33
	// bytes, hence 64.
	kaStr s("0123456789012345678");
	EXPECT_EQ(s.Length(), 19);
	EXPECT_EQ(s.Allocated(), 20);
	s += 'x';
	EXPECT_EQ(s.Allocated(), 32);
	EXPECT_STREQ(s.c_str(), "0123456789012345678x");
	s += "012345678901";
	EXPECT_EQ(s.Length(), 32);
	EXPECT_EQ(s.Allocated(), 64);
	EXPECT_EQ(s.c_str()[32], '\0');

	// Copies never share storage.
	kaStr copy(s);
	copy[0] = 'Z';
	EXPECT_EQ(s[0], '0');
	kaStr assigned;
	assigned = s;
	EXPECT_EQ(assigned, s);

	// Dropping the text also returns the string to its inline buffer, so the capacity is 20 again
	// and c_str() is an empty text, not null.
	s.FreeData();
	EXPECT_EQ(s.Length(), 0);
	EXPECT_EQ(s.Allocated(), 20);
	EXPECT_STREQ(s.c_str(), "");
}

// A long text built a byte at a time is moved to a new buffer a few dozen times, not once per
// 32 bytes (which made a hostile token of a few megabytes take seconds to read).
TEST_F(StrTest, AppendingGrowsLongTextsGeometrically) {
	// Growth shows only as a change of Allocated(), so each change is counted as one move. Steps
	// of 32 bytes would give about 32768 moves for this megabyte; the limit of 40 leaves room only
	// for growth in proportion to the length.
	kaStr s;
	int moves = 0;
	int capacity = s.Allocated();
	for (int i = 0; i < (1 << 20); i++) {
		s += static_cast<char>('a' + i % 26);
		if (s.Allocated() != capacity) {
			capacity = s.Allocated();
			EXPECT_EQ(capacity % 32, 0);
			moves++;
		}
	}
	EXPECT_LT(moves, 40);
	EXPECT_EQ(s.Length(), 1 << 20);
	EXPECT_EQ(s[(1 << 20) - 1], static_cast<char>('a' + ((1 << 20) - 1) % 26));

	// Assigning asks for the size alone.
	kaStr t;
	// The length is known up front, so no spare room is added: 1048576 characters plus the zero
	// round up to the next multiple of 32, which is 1048608.
	t = s;
	EXPECT_EQ(t.Allocated(), (1 << 20) + 32);
}

TEST_F(StrTest, ReAllocateRefusesSizesOutsideThe32BitRange) {
	// 2147483617 is itself below INT_MAX, but rounding it up to a multiple of 32 gives 2147483648,
	// which no int can hold. The check therefore has to cover the rounded size and not just the
	// requested one.
	const size_t refused[] = {0, 2147483648u, 2147483617u, SIZE_MAX};
	for (const size_t amount : refused) {
		kaStr s("keep this text, it is longer than twenty");
		const int alloced = s.Allocated();
		Common().Clear();
		// The refusal must come before the old buffer is touched: text and capacity are compared
		// afterwards and have to be what they were.
		EXPECT_THROW(s.ReAllocate(amount, true), kaException) << amount;
		ASSERT_EQ(Common().errors.size(), 1u);
		EXPECT_EQ(Common().errors[0], "kaStr::ReAllocate: requested allocation cannot fit the 32-bit string buffer");
		EXPECT_STREQ(s.c_str(), "keep this text, it is longer than twenty");
		EXPECT_EQ(s.Allocated(), alloced);
	}
	kaStr s("abc");
	// With true as second argument the old text survives the move. 33 bytes round up to 64.
	s.ReAllocate(33, true);
	EXPECT_EQ(s.Allocated(), 64);
	EXPECT_STREQ(s.c_str(), "abc");
}

TEST_F(StrTest, AssignsAndAppendsTextFromItsOwnBuffer) {
	kaStr s("abcdefg");
	// Source and destination overlap here, so the tail has to be moved in a way that allows
	// overlap, and its length taken before anything is overwritten.
	s = s.c_str() + 3;
	EXPECT_STREQ(s.c_str(), "defg");
	EXPECT_EQ(s.Length(), 4);

	// Growth frees the buffer the appended text lives in.
	kaStr t("0123456789012345678");
	// 38 characters do not fit the 20 inline bytes, so the text must be copied out of the old
	// buffer before that buffer is given up.
	t.Append(t);
	EXPECT_STREQ(t.c_str(), "01234567890123456780123456789012345678");
	// The 8 characters from position 30 on fit the present buffer, so nothing moves. The first
	// byte written lands on the zero that ends the source as well, so a copy that runs until it
	// meets a zero would not stop there.
	t.Append(t.c_str() + 30);
	EXPECT_STREQ(t.c_str(), "0123456789012345678012345678901234567812345678");
	kaStr u("0123456789012345678");
	u.Append(u.c_str() + 10, 5);
	EXPECT_STREQ(u.c_str(), "012345678901234567801234");

	kaStr n("abc");
	// A null pointer counts as an empty text, both when assigned and when appended.
	n = static_cast<const char *>(nullptr);
	EXPECT_STREQ(n.c_str(), "");
	n.Append(static_cast<const char *>(nullptr));
	EXPECT_EQ(n.Length(), 0);
	EXPECT_STREQ((kaStr("ab") + kaStr("cd")).c_str(), "abcd");
}

TEST_F(StrTest, AppendCountAndFillCheckTheirLengths) {
	kaStr s("ab");
	// The count is an upper limit: copying stops at the zero after "cd", although 10 bytes were
	// allowed. The length must then be 4, not 12.
	s.Append("cd\0ef", 10);
	EXPECT_STREQ(s.c_str(), "abcd");
	EXPECT_EQ(s.Length(), 4);
	s.Append("xyz", 2);
	EXPECT_STREQ(s.c_str(), "abcdxy");

	// A negative length is an error and not an empty append; the text has to be intact after the
	// exception.
	EXPECT_THROW(s.Append("x", -1), kaException);
	EXPECT_EQ(Common().errors.back(), "kaStr::Append: negative length");
	EXPECT_STREQ(s.c_str(), "abcdxy");

	// Fill replaces the text and sizes the buffer itself: 25 characters are more than the 6
	// present and more than the inline buffer holds. A length of 0 leaves an empty string.
	s.Fill('z', 25);
	EXPECT_EQ(s, kaStr(std::string(25, 'z').c_str()));
	s.Fill('q', 0);
	EXPECT_STREQ(s.c_str(), "");
	s = "unchanged";
	EXPECT_THROW(s.Fill('z', -1), kaException);
	EXPECT_EQ(Common().errors.back(), "kaStr::Fill: negative length");
	EXPECT_STREQ(s.c_str(), "unchanged");
}

TEST_F(StrTest, MidAndRight) {
	const kaStr s("abcdef");
	// INT_MAX as length asks for the rest of the text. Adding it to a start of 3 would overflow an
	// int, so the length has to be compared with what is left (6 - 3 = 3). A start at or past the
	// end, or a length of 0 or less, gives an empty text.
	const struct {
		int start;
		int len;
		const char *expected;
	} cases[] = {
		{0, 3, "abc"}, {2, 100, "cdef"}, {5, 1, "f"}, {6, 1, ""}, {100, 1, ""}, {1, 0, ""}, {1, -5, ""},
		{0, INT_MAX, "abcdef"}, {3, INT_MAX, "def"},
		// A negative start counts from the first character instead of reading before the text.
		{-2, 3, "abc"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(s.Mid(c.start, c.len).c_str(), c.expected) << c.start << "," << c.len;
	}
	kaStr self("abcdef");
	// The result is written into the string being read, so the part must be taken before the
	// destination is changed.
	self.Mid(1, 3, self);
	EXPECT_STREQ(self.c_str(), "bcd");
	EXPECT_STREQ(kaStr("").Mid(0, 5).c_str(), "");

	EXPECT_STREQ(s.Right(2).c_str(), "ef");
	EXPECT_STREQ(s.Right(6).c_str(), "abcdef");
	// A count above the length returns the whole text, and a count of zero or less returns none of
	// it.
	EXPECT_STREQ(s.Right(60).c_str(), "abcdef");
	EXPECT_STREQ(s.Right(0).c_str(), "");
	EXPECT_STREQ(s.Right(-3).c_str(), "");
}

TEST_F(StrTest, CaseTablesAndToLower) {
	// The odd pairs of the code page.
	EXPECT_EQ(kaStr::lowerCaseCharacter[255], 223);
	EXPECT_EQ(kaStr::lowerCaseCharacter[191], 175);
	EXPECT_EQ(kaStr::lowerCaseCharacter[215], 0);
	EXPECT_EQ(kaStr::upperCaseCharacter[143], 142);
	EXPECT_EQ(kaStr::upperCaseCharacter[159], 143);
	EXPECT_EQ(kaStr::upperCaseCharacter[223], 223);
	EXPECT_EQ(kaStr::printableCharacter[127], 0);
	EXPECT_EQ(kaStr::printableCharacter[153], 1);

	// Byte 0xD7 is 215, whose entry in the lower-case table is 0. ToLower has to leave such a byte
	// alone, because storing the 0 would end the text there. 0xFF becomes 0xDF, following the
	// table's 255 to 223.
	kaStr s("AbZ_\xC0\xDE\xFF\xD7");
	s.ToLower();
	EXPECT_STREQ(s.c_str(), "abz_\xE0\xFE\xDF\xD7");

	// Both tests know letters above 127 too, unlike the comparison functions below, which fold
	// ASCII letters only. A null text has no letters.
	EXPECT_TRUE(kaStr::HasLower("ABc"));
	EXPECT_FALSE(kaStr::HasLower("ABC_1"));
	EXPECT_TRUE(kaStr::HasLower("\xE0"));
	EXPECT_TRUE(kaStr::HasUpper("\xC0"));
	EXPECT_FALSE(kaStr::HasUpper("abc\xE0"));
	EXPECT_FALSE(kaStr::HasUpper(nullptr));
}

/*
==============================================================
	Comparison
==============================================================
*/

TEST_F(StrTest, IcmpFoldsAsciiLettersOnly) {
	// The table fixes the direction of folding: "_" is 95 and sorts before "A" only if that is
	// folded to "a" (97), not if letters are raised to upper case (65). Bytes compare as unsigned,
	// so "abc" sorts before "ABC\x80": the zero at its end is less than 128, while a signed byte
	// would be -128.
	const struct {
		const char *a;
		const char *b;
		int expected;
	} cases[] = {
		{"abc", "ABD", -1}, {"_", "A", -1}, {"Path", "pATH", 0}, {"", "", 0}, {"a", "", 1}, {"", "a", -1},
		{"\xC0", "\xE0", -1}, {"[", "a", -1}, {"[", "A", -1}, {"abc", "ABC\x80", -1},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(kaStr::Icmp(c.a, c.b), c.expected) << c.a << " / " << c.b;
		// Swapping the arguments must flip the sign, so each row also checks the reverse order.
		EXPECT_EQ(kaStr::Icmp(c.b, c.a), -c.expected) << c.b << " / " << c.a;
	}
	// Only the first n characters count: with 3 the differing X and y are not reached, with 4 they
	// decide. A limit of 0 makes any two texts equal.
	EXPECT_EQ(kaStr::Icmpn("abcX", "ABCy", 3), 0);
	EXPECT_EQ(kaStr::Icmpn("abcX", "ABCy", 4), -1);
	EXPECT_EQ(kaStr::Icmpn("a", "b", 0), 0);
	EXPECT_EQ(kaStr("Models/Gun").IcmpPrefix("models/"), 0);
	EXPECT_NE(kaStr("Models/Gun").CmpPrefix("models/"), 0);
	EXPECT_EQ(kaStr("Models/Gun").CmpPrefix("Models/"), 0);
}

// Random byte strings (high bytes, prefixes, case variants) against glibc in the C locale.
TEST_F(StrTest, ComparisonsAgreeWithTheCLibrary) {
	// The seed is fixed, so each run compares the same pairs and a failure can be repeated. Adding
	// or removing a call of rng changes all pairs that follow.
	std::mt19937 rng(1234);
	// The characters @ [ ` { sit directly before and after the two letter ranges, where a range
	// test that is off by one would fold them. The high bytes include 0xC0 and 0xE0, which differ
	// by 0x20 as the two cases of a letter do.
	const char alphabet[] = "aAbBzZ_@[`{0\x80\xC0\xE0\xFF";
	auto randomString = [&](int maxLen) {
		std::string s;
		const int l = static_cast<int>(rng() % static_cast<unsigned>(maxLen + 1));
		for (int i = 0; i < l; i++) {
			// One character in four is drawn from 1 to 255, the rest from the alphabet without its
			// closing zero. No zero may get in, as the C functions would stop there.
			s += (rng() % 4 == 0) ? static_cast<char>(1 + rng() % 255) : alphabet[rng() % (sizeof(alphabet) - 1)];
		}
		return s;
	};
	for (int iter = 0; iter < 30000; iter++) {
		const int maxLen = iter % 2 ? 10 : 40;
		std::string a = randomString(maxLen);
		std::string b;
		// The pairs come in three kinds: unrelated texts, which mostly differ early; a prefix with
		// changed case, which tests the end of the shorter text; and equal texts with one byte
		// replaced, which tests a late difference.
		switch (iter % 3) {
			case 0:
				b = randomString(maxLen);
				break;
			case 1:
				// A prefix, with some letters changed in case.
				b = a.substr(0, rng() % (a.size() + 1));
				for (char &c : b) {
					if (rng() % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
						// Flipping bit 0x20 switches the case of an ASCII letter: 0x61 (a) becomes
						// 0x41 (A) and back. The range test before it keeps other bytes unchanged.
						c ^= 0x20;
					}
				}
				break;
			default:
				b = a;
				// An empty text has no byte to replace, and the remainder by a size of 0 would be
				// undefined.
				if (!b.empty()) {
					b[rng() % b.size()] = static_cast<char>(1 + rng() % 255);
				}
				break;
		}
		// Without the swap the shorter prefix would always be the second argument.
		if (rng() % 2) {
			std::swap(a, b);
		}
		// The limit runs from 0 to maxLen + 1, so it can lie inside, at or beyond the end of
		// either text.
		const int n = static_cast<int>(rng() % (maxLen + 2));
		ASSERT_EQ(kaStr::Icmp(a.c_str(), b.c_str()), Sign(strcasecmp(a.c_str(), b.c_str()))) << a << " / " << b;
		ASSERT_EQ(kaStr::Icmpn(a.c_str(), b.c_str(), n), Sign(strncasecmp(a.c_str(), b.c_str(), n)))
			<< a << " / " << b << " n=" << n;
		ASSERT_EQ(kaStr::Cmp(a.c_str(), b.c_str()), Sign(std::strcmp(a.c_str(), b.c_str())));
		ASSERT_EQ(kaStr::Cmpn(a.c_str(), b.c_str(), n), Sign(std::strncmp(a.c_str(), b.c_str(), n)));
	}
}

// Texts that end right before an unreadable page are compared without touching it.
TEST_F(StrTest, CaseComparisonStaysInsideTheTextsPage) {
	const long page = sysconf(_SC_PAGESIZE);
	char *base = static_cast<char *>(mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
	                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(base, MAP_FAILED);
	// Any access to the second page now faults, so reading even one byte past a text that ends at
	// the border stops the test program.
	ASSERT_EQ(mprotect(base + page, static_cast<size_t>(page), PROT_NONE), 0);
	char *end = base + page;
	for (int l = 0; l < 40; l++) {
		// Both texts have l characters and a zero, placed back to back so that the zero of b is
		// the last readable byte. For l = 3, a starts 8 bytes before the border and b 4 bytes. As
		// l grows, the start addresses shift and different alignments are covered.
		char *a = end - 2 * (l + 1);
		char *b = end - (l + 1);
		for (int i = 0; i < l; i++) {
			a[i] = static_cast<char>('a' + i % 26);
			b[i] = static_cast<char>('A' + i % 26);
		}
		a[l] = '\0';
		b[l] = '\0';
		EXPECT_EQ(kaStr::Icmp(a, b), 0) << l;
		// The limit reaches 5 past the length, so the zero and not the count has to end the
		// comparison.
		EXPECT_EQ(kaStr::Icmpn(a, b, l + 5), 0) << l;
		if (l > 0) {
			// '~' is 126, above every lower-case letter, so b becomes the greater text and the
			// difference lies in the last character before the zero.
			b[l - 1] = '~';
			EXPECT_EQ(kaStr::Icmp(a, b), -1) << l;
			EXPECT_EQ(kaStr::Icmp(b, a), 1) << l;
		}
	}
	munmap(base, static_cast<size_t>(page) * 2);
}

/*
==============================================================
	Search and tests
==============================================================
*/

// Case-insensitive search against strncasecmp at every position, over random texts from a small
// alphabet (so matches happen) that includes bytes above 127, which fold to themselves.
TEST_F(StrTest, FindTextIgnoringCaseMatchesAPlainScan) {
	std::mt19937 random(7);
	// 0xC0 and 0xE0 differ only in bit 0x20. A fold that sets this bit without checking for a
	// letter would take them for the same character and report a false match.
	const char alphabet[] = "aAbB{}\xc0\xe0 ";
	auto randomText = [&](int length) {
		std::string text;
		for (int i = 0; i < length; i++) {
			text += alphabet[random() % (sizeof(alphabet) - 1)];
		}
		return text;
	};
	for (int round = 0; round < 2000; round++) {
		const std::string str = randomText(static_cast<int>(random() % 24));
		// The searched text has 1 to 3 characters and is never empty. The other one has 0 to 23,
		// so it can be shorter than the start position, in which case the expected result stays
		// -1.
		const std::string text = randomText(1 + static_cast<int>(random() % 3));
		const int start = static_cast<int>(random() % 4);
		int expected = -1;
		for (int i = start; i + text.size() <= str.size(); i++) {
			if (strncasecmp(str.c_str() + i, text.c_str(), text.size()) == 0) {
				expected = i;
				break;
			}
		}
		EXPECT_EQ(kaStr::FindText(str.c_str(), text.c_str(), false, start), expected) << str << " / " << text;
	}
}

TEST_F(StrTest, FindTextAndFindChar) {
	EXPECT_EQ(kaStr::FindText("Hello", "LL", false, 0, -1), 2);
	EXPECT_EQ(kaStr::FindText("Hello", "LL", true, 0, -1), -1);
	EXPECT_EQ(kaStr::FindText("Hello", "lo"), 3);
	// The whole match must lie before the end position: "lo" starts at 3 and takes up to position
	// 5, so an end of 4 excludes it. The default end of -1, seen in the first calls, stands for
	// the end of the text.
	EXPECT_EQ(kaStr::FindText("Hello", "lo", true, 0, 4), -1);
	EXPECT_EQ(kaStr::FindText("abcabc", "abc", true, 1), 3);
	EXPECT_EQ(kaStr::FindText("abc", "abcd"), -1);
	// An end past the text, or a negative start, stays inside the text.
	EXPECT_EQ(kaStr::FindText("abc", "c", true, -5, 100), 2);
	EXPECT_EQ(kaStr::FindText("abc", "d", true, 0, 100), -1);

	EXPECT_EQ(kaStr::FindChar("a/b/c", '/'), 1);
	EXPECT_EQ(kaStr::FindChar("a/b/c", '/', 2), 3);
	EXPECT_EQ(kaStr::FindChar("a/b/c", '/', 2, 2), -1);
	EXPECT_EQ(kaStr::FindChar("a/b/c", 'c', 0, 100), 4);
	// The terminator does not belong to the text, so searching for it finds nothing.
	EXPECT_EQ(kaStr::FindChar("abc", '\0'), -1);

	const kaStr s("a.b.c");
	EXPECT_EQ(s.Last('.'), 3);
	EXPECT_EQ(s.Last('x'), -1);
	EXPECT_EQ(s.Find('.'), 1);
	EXPECT_EQ(s.Find("B.c", false), 2);
	EXPECT_TRUE(s.HasChar('c'));
	EXPECT_FALSE(s.HasChar('d'));
	EXPECT_TRUE(s.HasChars("xyz."));
	EXPECT_FALSE(s.HasChars("xyz"));
}

TEST_F(StrTest, IsNumeric) {
	// Accepted are an optional minus in front, digits and at most one dot before, between or after
	// them. At least one digit is needed, so "-." fails, and exponents, spaces and a later minus
	// are refused.
	const struct {
		const char *text;
		bool expected;
	} cases[] = {
		{"0", true}, {"-0.5", true}, {"1.", true}, {".5", true}, {"123", true},
		{"", false}, {"-", false}, {".", false}, {"-.", false}, {"1.2.3", false}, {"--1", false},
		{"1-", false}, {"1e5", false}, {" 1", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(kaStr::IsNumeric(c.text), c.expected) << c.text;
	}
	EXPECT_FALSE(kaStr::IsNumeric(nullptr));
}

/*
==============================================================
	Editing
==============================================================
*/

TEST_F(StrTest, StripFunctions) {
	kaStr s("xxabcxx");
	// The plain forms remove every repetition, the Once forms a single one, and those tell whether
	// they removed anything.
	s.StripLeading('x');
	EXPECT_STREQ(s.c_str(), "abcxx");
	s.StripTrailing('x');
	EXPECT_STREQ(s.c_str(), "abc");
	EXPECT_EQ(s.Length(), 3);

	s = "ababab-ab";
	s.StripLeading("ab");
	EXPECT_STREQ(s.c_str(), "-ab");
	// An empty text is a prefix of every string. Repeating until it no longer matches would not
	// end, so it has to be caught beforehand.
	s.StripLeading("");
	EXPECT_STREQ(s.c_str(), "-ab");
	s = "abab-abab";
	s.StripTrailing("ab");
	EXPECT_STREQ(s.c_str(), "abab-");
	EXPECT_TRUE(s.StripLeadingOnce("ab"));
	EXPECT_STREQ(s.c_str(), "ab-");
	EXPECT_FALSE(s.StripLeadingOnce("x"));
	EXPECT_FALSE(s.StripTrailingOnce("ab"));
	EXPECT_TRUE(s.StripTrailingOnce("-"));
	EXPECT_STREQ(s.c_str(), "ab");
	// The text to strip is longer than the string. Its start would be 2 - 3 = -1, so the lengths
	// must be compared before the characters.
	EXPECT_FALSE(s.StripTrailingOnce("abc"));

	s = "text \t\r\n";
	s.StripTrailingWhitespace();
	EXPECT_STREQ(s.c_str(), "text");
	// As a signed char 0xA0 is negative and would pass a plain "not above space" test. It counts
	// as a character of the text and stays.
	s = "text\xA0";
	s.StripTrailingWhitespace();
	EXPECT_STREQ(s.c_str(), "text\xA0");

	s = "key=value";
	// The character searched for is kept. If it does not occur, the whole text is removed.
	s.StripUntil('=');
	EXPECT_STREQ(s.c_str(), "=value");
	s.StripUntil('#');
	EXPECT_STREQ(s.c_str(), "");
	EXPECT_EQ(s.Length(), 0);
}

TEST_F(StrTest, ReplaceCountsNonOverlappingMatches) {
	kaStr s("aaa");
	// The search goes on behind each match, so the first two letters are used up and the remaining
	// single "a" cannot match.
	EXPECT_EQ(s.Replace("aa", "b"), 1);
	EXPECT_STREQ(s.c_str(), "ba");
	EXPECT_EQ(s.Replace("", "x"), 0);
	EXPECT_EQ(s.Replace("q", "x"), 0);
	EXPECT_STREQ(s.c_str(), "ba");

	s = "a.b.c.d.e.f.g";
	// 7 letters and 6 replacements of 5 characters give 37, far more than before, so the result
	// cannot be built in the old room; the reverse step shrinks the text again.
	EXPECT_EQ(s.Replace(".", "<dot>"), 6);
	EXPECT_STREQ(s.c_str(), "a<dot>b<dot>c<dot>d<dot>e<dot>f<dot>g");
	EXPECT_EQ(s.Length(), 37);
	EXPECT_EQ(s.Replace("<dot>", ""), 6);
	EXPECT_STREQ(s.c_str(), "abcdefg");

	// Old and new text taken from the string itself.
	s = "abcabcabcabcabcabcabc";
	// Both arguments point into the buffer being rewritten: the old text is the last "abc", the
	// new one all 21 characters. Neither may be read after the buffer changes unless it was copied
	// first. Seven matches give 7 * 21 = 147 characters.
	EXPECT_EQ(s.Replace(s.c_str() + 18, s.c_str()), 7);
	EXPECT_EQ(s.Length(), 7 * 21);
	kaStr empty;
	EXPECT_EQ(empty.Replace("a", "b"), 0);

	s = "a-b_c";
	s.ReplaceChar('-', '+');
	EXPECT_STREQ(s.c_str(), "a+b_c");
	s.ReplaceChars("+_", ' ');
	EXPECT_STREQ(s.c_str(), "a b c");

	// Bytes marked unprintable (0x01, 0x7F and 0x82 here) are removed, not replaced, so the rest
	// moves together and the length drops from 9 to 6.
	s = "ok\x01\x7F\x80\x81\x82\x9Fz";
	s.EnsurePrintable();
	EXPECT_STREQ(s.c_str(), "ok\x80\x81\x9Fz");
	EXPECT_EQ(s.Length(), 6);
}

/*
==============================================================
	Formatting
==============================================================
*/

TEST_F(StrTest, SnPrintfMatchesTheCLibraryWhenTheOutputFits) {
	char ours[256];
	char theirs[256];
#define CHECK_FORMAT(...)                                                          \
	do {                                                                           \
		const int a = kaStr::snPrintf(ours, sizeof(ours), __VA_ARGS__);            \
		const int b = std::snprintf(theirs, sizeof(theirs), __VA_ARGS__);          \
		EXPECT_EQ(a, b) << #__VA_ARGS__;                                           \
		EXPECT_STREQ(ours, theirs) << #__VA_ARGS__;                                \
	} while (0)
	// Each line formats the same arguments with both functions and compares text and return value.
	// The output must stay below 256 bytes, because the two differ in what they return on
	// overflow.
	CHECK_FORMAT("plain");
	CHECK_FORMAT("%s", "");
	CHECK_FORMAT("%d %i %u", -42, INT_MIN, 4000000000u);
	CHECK_FORMAT("%5.2f|%-8.3e|%g", 3.14159, -0.000123, 1e20);
	CHECK_FORMAT("%x %X %o %#x", 255u, 3054u, 8u, 16u);
	CHECK_FORMAT("%c%c %%", 'a', 'Z');
	CHECK_FORMAT("[%10s][%-10s][%.2s]", "right", "left", "cut");
	CHECK_FORMAT("%lld %zu", -1234567890123LL, static_cast<size_t>(99));
	CHECK_FORMAT("%3.3i,%3.3i", 7, 1234);
#undef CHECK_FORMAT
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(StrTest, SnPrintfOverflowStoresWhatFitsAndWarnsOnce) {
	char buf[8];
	// On overflow the result is the number of characters stored, 7 here, where the C library would
	// return the 9 it needed. The return value is therefore usable as a length in the buffer, but
	// does not show that text was lost.
	EXPECT_EQ(kaStr::snPrintf(buf, sizeof(buf), "%s", "123456789"), 7);
	EXPECT_STREQ(buf, "1234567");
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "kaStr::snPrintf: overflow in 8 byte buffer\n");

	Common().Clear();
	// A null buffer or a size below 1 returns -1 without a warning. The one warning counted at the
	// end comes from the call with size 1, which has room for the zero alone.
	EXPECT_EQ(kaStr::snPrintf(nullptr, 8, "x"), -1);
	EXPECT_EQ(kaStr::snPrintf(buf, 0, "x"), -1);
	EXPECT_EQ(kaStr::snPrintf(buf, -3, "x"), -1);
	EXPECT_EQ(kaStr::snPrintf(buf, 1, "%s", "x"), 0);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(Common().warnings.size(), 1u);

	// Without a common object there is nobody to warn, and nothing fails.
	kaCommon *saved = kaLib::common;
	// The pointer is global, so it must be put back before anything else needs the common object.
	// The check in between does not leave the test when it fails, so the restoring line is
	// reached.
	kaLib::common = nullptr;
	EXPECT_EQ(kaStr::snPrintf(buf, 4, "%s", "abcdef"), 3);
	kaLib::common = saved;
	EXPECT_STREQ(buf, "abc");
}

// Turns a variable argument list into the va_list that vsnPrintf takes. The result is held until
// va_end has run, which must happen in the function that called va_start.
int CallVsnPrintf(char *buf, int size, const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	const int l = kaStr::vsnPrintf(buf, size, fmt, args);
	va_end(args);
	return l;
}

TEST_F(StrTest, VsnPrintfReportsOverflowAndAlwaysTerminates) {
	char buf[8];
	// The buffer is filled with x beforehand so that a zero in the last byte can only come from
	// the call. Seven digits and the zero fill all 8 bytes; an eighth digit gives -1, yet the
	// first seven are stored and terminated. No warning is issued, unlike with snPrintf.
	std::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(CallVsnPrintf(buf, 8, "%d", 1234567), 7);
	EXPECT_STREQ(buf, "1234567");
	std::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(CallVsnPrintf(buf, 8, "%d", 12345678), -1);
	EXPECT_EQ(buf[7], '\0');
	EXPECT_STREQ(buf, "1234567");
	EXPECT_EQ(CallVsnPrintf(nullptr, 8, "x"), -1);
	EXPECT_EQ(CallVsnPrintf(buf, 0, "x"), -1);
	EXPECT_EQ(CallVsnPrintf(buf, -1, "x"), -1);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(StrTest, SprintfIntoAStringCutsAt31998Characters) {
	kaStr s;
	EXPECT_EQ(sprintf(s, "%s=%d", "x", 5), 3);
	EXPECT_STREQ(s.c_str(), "x=5");

	const std::string fits(31998, 'a');
	EXPECT_EQ(sprintf(s, "%s", fits.c_str()), 31998);
	EXPECT_EQ(s.Length(), 31998);
	const std::string tooLong(31999, 'b');
	// One character too many returns -1, but the string still receives the first 31998. A caller
	// that ignores the result gets a cut text, not the old one.
	EXPECT_EQ(sprintf(s, "%s", tooLong.c_str()), -1);
	EXPECT_EQ(s.Length(), 31998);
	EXPECT_EQ(s[0], 'b');

	// The C library's sprintf is still reached for character buffers.
	char c[16];
	EXPECT_EQ(sprintf(c, "%d", 77), 2);
	EXPECT_STREQ(c, "77");
}

TEST_F(StrTest, VaRotatesThroughEightBuffers) {
	// The text of one call stays valid through the next seven calls and is overwritten by the
	// eighth. Holding the pointer longer, or using more than eight results in one expression,
	// reads a later text.
	const char *first = va("%d", 1);
	EXPECT_STREQ(first, "1");
	for (int i = 2; i <= 8; i++) {
		const char *p = va("%d", i);
		EXPECT_NE(p, first);
		EXPECT_STREQ(first, "1");
	}
	const char *ninth = va("%s", "nine");
	EXPECT_EQ(ninth, first);
	EXPECT_STREQ(first, "nine");

	const std::string big(20000, 'v');
	// Text too long for one buffer is cut at 16383 characters.
	EXPECT_EQ(std::strlen(va("%s", big.c_str())), 16383u);
}

TEST_F(StrTest, FloatArrayToStringTrimsZeros) {
	const float a[] = {1.5f, 2.0f, 3.25f};
	EXPECT_STREQ(kaStr::FloatArrayToString(a, 3, 2), "1.5 2 3.25");
	const float b[] = {0.0f, 100.0f, 1.25f};
	// Zeros are removed only behind a decimal point, and the point with them: 0.00 becomes 0, but
	// the zeros of 100 belong to the number and have to stay, also at precision 0, where no point
	// is printed.
	EXPECT_STREQ(kaStr::FloatArrayToString(b, 3, 2), "0 100 1.25");
	EXPECT_STREQ(kaStr::FloatArrayToString(b, 3, 0), "0 100 1");
	const float c[] = {-0.5f, 10.0f};
	EXPECT_STREQ(kaStr::FloatArrayToString(c, 2, 3), "-0.5 10");
	EXPECT_STREQ(kaStr::FloatArrayToString(a, 1, 1), "1.5");
	// Nothing to print reads no element.
	EXPECT_STREQ(kaStr::FloatArrayToString(a, 0, 2), "");
	EXPECT_STREQ(kaStr::FloatArrayToString(nullptr, 3, 2), "");
	// A negative precision prints like precision 0.
	EXPECT_STREQ(kaStr::FloatArrayToString(a, 2, -4), "2 2");

	// Four rotating buffers.
	const char *p = kaStr::FloatArrayToString(a, 1, 2);
	for (int i = 0; i < 3; i++) {
		EXPECT_NE(kaStr::FloatArrayToString(b, 1, 2), p);
	}
	EXPECT_EQ(kaStr::FloatArrayToString(b, 1, 2), p);

	// A long array stops at the end of the buffer.
	std::vector<float> many(5000, 123456.0f);
	const char *text = kaStr::FloatArrayToString(many.data(), static_cast<int>(many.size()), 4);
	EXPECT_LT(std::strlen(text), 16384u);
	EXPECT_EQ(std::strncmp(text, "123456 123456", 13), 0);
}

TEST_F(StrTest, BestUnitAndSetUnit) {
	kaStr s;
	// The value is divided by 1024 while it is above 1024, and the number of divisions is returned
	// as the unit: 1536 becomes 1.50 with unit 1. Exactly 1024 is not divided, so it prints as
	// 1024 B, and 1048576 as 1024.0 KB.
	EXPECT_EQ(s.BestUnit("%.2f", 1536.0f, MEASURE_SIZE), 1);
	EXPECT_STREQ(s.c_str(), "1.50 KB");
	EXPECT_EQ(s.BestUnit("%.0f", 1024.0f, MEASURE_SIZE), 0);
	EXPECT_STREQ(s.c_str(), "1024 B");
	EXPECT_EQ(s.BestUnit("%.1f", 3.0f * 1048576.0f, MEASURE_BANDWIDTH), 2);
	EXPECT_STREQ(s.c_str(), "3.0 MB/s");
	EXPECT_EQ(s.BestUnit("%.1f", 1048576.0f, MEASURE_SIZE), 1);
	EXPECT_STREQ(s.c_str(), "1024.0 KB");
	EXPECT_EQ(s.BestUnit("%.2f", 1073741824.0f, MEASURE_SIZE), 2);
	EXPECT_EQ(s.BestUnit("%.2f", 2.5f * 1073741824.0f, MEASURE_SIZE), 3);
	EXPECT_STREQ(s.c_str(), "2.50 GB");

	// Here the caller names the unit, and the value is divided once per step: 5 * 1048576 with
	// unit 2 gives 5 MB, with unit 0 it is printed as it is.
	s.SetUnit("%.1f", 2048.0f, 1, MEASURE_BANDWIDTH);
	EXPECT_STREQ(s.c_str(), "2.0 KB/s");
	s.SetUnit("%.0f", 5.0f * 1048576.0f, 2, MEASURE_SIZE);
	EXPECT_STREQ(s.c_str(), "5 MB");
	s.SetUnit("%.0f", 100.0f, 0, MEASURE_SIZE);
	EXPECT_STREQ(s.c_str(), "100 B");
}

TEST_F(StrTest, FormatNumberGroupsThousands) {
	// Results are right-aligned to 11 characters; larger ones such as INT_MAX grow to 13. Groups
	// after the first keep their zeros, so 1000001 ends in 001. Negative numbers are not grouped,
	// and INT_MIN must not be negated on the way, as its positive value does not fit an int.
	const struct {
		int n;
		const char *expected;
	} cases[] = {
		{1234567, "  1,234,567"}, {42, "         42"}, {1000, "      1,000"}, {1000000, "  1,000,000"},
		{-1234, "      -1234"}, {0, "          0"}, {999, "        999"}, {1000001, "  1,000,001"},
		{INT_MAX, "2,147,483,647"}, {1000000000, "1,000,000,000"}, {INT_MIN, "-2147483648"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(kaStr::FormatNumber(c.n).c_str(), c.expected) << c.n;
	}
}

TEST_F(StrTest, CopynzAndBufferAppend) {
	char buf[8];
	std::memset(buf, 'x', sizeof(buf));
	kaStr::Copynz(buf, "abc", sizeof(buf));
	EXPECT_STREQ(buf, "abc");
	// The last byte of the destination is zero even after a short copy, not just the byte behind
	// the text.
	EXPECT_EQ(buf[7], '\0');
	kaStr::Copynz(buf, "0123456789", sizeof(buf));
	EXPECT_STREQ(buf, "0123456");

	std::memset(buf, 'x', sizeof(buf));
	// A refused copy warns and leaves the destination untouched, which the x in the first byte
	// shows. Two warnings in total also mean that cutting the long text above gave none.
	kaStr::Copynz(buf, nullptr, sizeof(buf));
	kaStr::Copynz(buf, "abc", 0);
	ASSERT_EQ(Common().warnings.size(), 2u);
	EXPECT_EQ(Common().warnings[0], "kaStr::Copynz: NULL src");
	EXPECT_EQ(Common().warnings[1], "kaStr::Copynz: destsize < 1");
	EXPECT_EQ(buf[0], 'x');

	char dest[10] = "abc";
	// 3 characters are present and 10 bytes available, so 6 more and the zero fit; "jkl" is
	// dropped without an error.
	kaStr::Append(dest, sizeof(dest), "defghijkl");
	EXPECT_STREQ(dest, "abcdefghi");
	// A full buffer, even one without a terminator, is reported and not read past.
	EXPECT_THROW(kaStr::Append(dest, 9, "x"), kaException);
	EXPECT_EQ(Common().errors.back(), "kaStr::Append: already overflowed");
	// With no zero in the array the length scan itself has to stop at the given size, 4.
	char unterminated[4] = {'a', 'b', 'c', 'd'};
	EXPECT_THROW(kaStr::Append(unterminated, 4, "x"), kaException);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
