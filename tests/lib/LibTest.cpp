/*
 * Checks the library's basic routines against fixed values and, where the input range is small
 * enough, over the whole range. The tests share the LibTest fixture, whose Common() records
 * printed text, warnings, errors and fatal errors, so a test makes a library call and then reads
 * back what arrived there. Byte order is checked on memory images: FromBytes builds a value from
 * bytes, Bytes dumps one as hex, and Bits exposes a float's exact pattern. The expected values
 * assume a little-endian host.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lib/Lib.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class LibCoreTest : public LibTest {};

// The bytes are given in memory order. The list must hold at least sizeof(T) of them, since memcpy
// reads that many whatever its length.
template <typename T> T FromBytes(std::initializer_list<unsigned char> bytes) {
	T value;
	std::memcpy(&value, bytes.begin(), sizeof(T));
	return value;
}

template <typename T> std::string Bytes(T value) {
	unsigned char b[sizeof(T)];
	std::memcpy(b, &value, sizeof(T));
	std::string out;
	// Two digits, a space and the terminator fill this exactly.
	char hex[4];
	for (unsigned char c : b) {
		std::snprintf(hex, sizeof(hex), "%02X ", c);
		out += hex;
	}
	return out;
}

uint32_t Bits(float f) {
	uint32_t u;
	std::memcpy(&u, &f, 4);
	return u;
}

} // namespace

TEST_F(LibCoreTest, SizeToIntPassesThe32BitRangeAndReportsBeyondIt) {
	EXPECT_EQ(kaLib::SizeToInt(0, "ctx"), 0);
	EXPECT_EQ(kaLib::SizeToInt(2147483647u, "ctx"), 2147483647);
	EXPECT_TRUE(Common().errors.empty());

	EXPECT_THROW(kaLib::SizeToInt(2147483648u, "kaList::Resize"), kaException);
	// ASSERT rather than EXPECT, because the next line indexes element 0.
	ASSERT_EQ(Common().errors.size(), 1u);
	EXPECT_EQ(Common().errors[0], "kaList::Resize: size exceeds the supported 32-bit range");

	// With a null context the message falls back to the function's own name as its prefix.
	EXPECT_THROW(kaLib::SizeToInt(~0ull, nullptr), kaException);
	EXPECT_EQ(Common().errors.back(), "kaLib::SizeToInt: size exceeds the supported 32-bit range");
}

TEST_F(LibCoreTest, PrintfWithoutCommonPrintsNothing) {
	// The pointer must be put back before the second half, whose output is expected to reach the
	// recorder.
	kaCommon *saved = kaLib::common;
	kaLib::common = nullptr;
	kaLib::Printf("lost %d\n", 1);
	kaLib::PrintfIf(true, "lost %d\n", 2);
	kaLib::common = saved;
	EXPECT_TRUE(Common().prints.empty());

	kaLib::Printf("a%sc", "b");
	kaLib::PrintfIf(false, "hidden");
	kaLib::PrintfIf(true, "%d", 7);
	EXPECT_EQ(Common().Output(), "abc7");
}

TEST_F(LibCoreTest, WarningsAndErrorsReachCommonCutTo1023Characters) {
	kaLib::Warning("w%d", 1);
	kaLib::WarningIf(false, "skipped");
	kaLib::WarningIf(true, "w%d", 2);
	EXPECT_EQ(Common().warnings, (std::vector<std::string>{"w1", "w2"}));

	const std::string longText(3000, 'x');
	kaLib::Warning("%s", longText.c_str());
	EXPECT_EQ(Common().warnings.back(), std::string(1023, 'x'));

	EXPECT_THROW(kaLib::Error("bad %s", "thing"), kaException);
	EXPECT_EQ(Common().errors.back(), "bad thing");
	EXPECT_THROW(kaLib::FatalError("%s", longText.c_str()), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), std::string(1023, 'x'));
}

TEST_F(LibCoreTest, ErrorWithoutCommonStopsTheProcessWithItsMessage) {
	// The statement runs in a child process, so clearing the pointer there leaves this process's
	// own common intact.
	EXPECT_DEATH(
		{
			kaLib::common = nullptr;
			kaLib::Error("lost in %s", "start-up");
		},
		"ERROR: lost in start-up");
}

TEST_F(LibCoreTest, AssertFailedReportsAndReturnsWithoutADebugger) {
	AssertFailed("file.cpp", 42, "x != 0");
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "ASSERTION FAILED! file.cpp(42): 'x != 0'");
}

TEST_F(LibCoreTest, BigEndianRoutinesSwapBytes) {
	EXPECT_EQ(Bytes(BigLong(FromBytes<int>({0x11, 0x22, 0x33, 0x44}))), "44 33 22 11 ");
	EXPECT_EQ(Bytes(BigShort(FromBytes<short>({0x12, 0x34}))), "34 12 ");
	EXPECT_EQ(Bytes(BigShort(FromBytes<short>({0xFF, 0x80}))), "80 FF ");
	// The input is 1.0f, 0x3F800000. The result is compared as bytes because the swapped pattern
	// is no longer a meaningful number.
	EXPECT_EQ(Bytes(BigFloat(FromBytes<float>({0x00, 0x00, 0x80, 0x3F}))), "3F 80 00 00 ");
	EXPECT_EQ(LittleLong(0x11223344), 0x11223344);
	EXPECT_EQ(LittleShort(-2), -2);
	EXPECT_EQ(LittleFloat(1.5f), 1.5f);
	EXPECT_FALSE(Swap_IsBigEndian());
	for (int v : {0, 1, -1, 0x7FFFFFFF, static_cast<int>(0x80000000u), 0x01020304}) {
		EXPECT_EQ(BigLong(v), static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(v))));
		EXPECT_EQ(BigLong(BigLong(v)), v);
	}
	// The counter is an int: a short could never exceed 32767, so the loop would not end.
	for (int v = -32768; v <= 32767; v++) {
		const short s = static_cast<short>(v);
		ASSERT_EQ(static_cast<uint16_t>(BigShort(s)), __builtin_bswap16(static_cast<uint16_t>(s)));
	}
}

TEST_F(LibCoreTest, BigRevBytesReversesEachElement) {
	struct Case {
		int size;
		int count;
		std::string before;
		std::string after;
	};
	const Case cases[] = {
		{4, 3, "abcdefghijkl", "dcbahgfelkji"},
		{2, 3, "abcdef", "badcfe"},
		{3, 2, "abcdef", "cbafed"},
		{8, 1, "abcdefgh", "hgfedcba"},
		{1, 4, "abcd", "abcd"},
		{4, 0, "abcd", "abcd"},
	};
	for (const Case &c : cases) {
		std::string data = c.before;
		BigRevBytes(data.data(), c.size, c.count);
		EXPECT_EQ(data, c.after) << "size " << c.size << " count " << c.count;
		// Runs on the already reversed data and must leave it alone.
		LittleRevBytes(data.data(), c.size, c.count);
		EXPECT_EQ(data, c.after);
	}
}

TEST_F(LibCoreTest, SixtetsRoundTripEvery24BitValue) {
	unsigned char out[4];
	SixtetsForInt(out, 16777215);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), std::string("\x3F\x3F\x3F\x3F"));

	// The bytes in memory order read as one big-endian 24-bit string, as Base64 groups them.
	SixtetsForInt(out, 'M' | ('a' << 8) | ('n' << 16));
	EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{19, 22, 5, 46})); // "TWFu"

	for (int x = 0; x < (1 << 24); x++) {
		// The set top byte must be ignored: only the low 24 bits come back.
		SixtetsForInt(out, x | static_cast<int>(0xAB000000u));
		// The OR of the four is below 64 only if each one is, so one comparison covers them all.
		ASSERT_LT(out[0] | out[1] | out[2] | out[3], 64);
		ASSERT_EQ(IntForSixtets(out), x);
	}

	// In six-bit groups this is 63, 0, 63, 1, so neighbouring groups differ sharply.
	SixtetsForIntBig(out, 0x00FC0FC1);
	EXPECT_EQ(IntForSixtetsBig(out), 0x00FC0FC1);
}

TEST_F(LibCoreTest, PackColorTruncatesWrapsAndNeverOverflows) {
	struct Case {
		float c;
		unsigned int byte;
	};
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Components are scaled by 255, truncated, and cut to the low byte: 0.5 gives 127.5 and so
	// 127, while 1.5 gives 382, and 382 - 256 = 126. Negative, NaN, infinite and huge inputs give
	// 0.
	const Case cases[] = {
		{1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {-0.0f, 0}, {-0.2f, 0}, {1.5f, 126}, {2.0f, 254},
		{nan, 0}, {-nan, 0}, {1e20f, 0}, {std::numeric_limits<float>::infinity(), 0},
		{-std::numeric_limits<float>::infinity(), 0},
	};
	for (const Case &c : cases) {
		// Tried in the lowest and the highest byte. Comparing the whole word also shows that an
		// excess such as 382 does not spill into the next component.
		EXPECT_EQ(PackColor(kaVec4(c.c, 0.0f, 0.0f, 0.0f)), c.byte) << c.c;
		EXPECT_EQ(PackColor(kaVec4(0.0f, 0.0f, 0.0f, c.c)), c.byte << 24) << c.c;
	}
	EXPECT_EQ(Bytes(PackColor(kaVec4(1.0f, 0.5f, 0.0f, 1.0f))), "FF 7F 00 FF ");
	EXPECT_EQ(PackColor(kaVec3(1.0f, 0.5f, 1.0f)), 0x00FF7FFFu);
}

TEST_F(LibCoreTest, UnpackColorScalesEachByte) {
	EXPECT_EQ(Bits(1.0f / 255.0f), 0x3B808081u);
	kaVec4 c4;
	UnpackColor(0xFF0000FFu, c4);
	EXPECT_EQ(c4.x, 1.0f);
	EXPECT_EQ(c4.y, 0.0f);
	EXPECT_EQ(c4.z, 0.0f);
	EXPECT_EQ(c4.w, 1.0f);
	kaVec3 c3;
	UnpackColor(0xFF338000u, c3);
	EXPECT_EQ(c3.x, 0.0f);
	// The expectation multiplies by the reciprocal, as an exact comparison needs: dividing by 255
	// may round differently in the last bit.
	EXPECT_EQ(c3.y, 128.0f * (1.0f / 255.0f));
	EXPECT_EQ(c3.z, 51.0f * (1.0f / 255.0f));
	// The multiplication copies b into all four bytes, so 0x7F becomes 0x7F7F7F7F. As packing
	// truncates, a scaled value landing just under its integer would come back one too low.
	for (unsigned int b = 0; b < 256; b++) {
		UnpackColor(b * 0x01010101u, c4);
		ASSERT_EQ(PackColor(c4), b * 0x01010101u) << b;
	}
}

TEST_F(LibCoreTest, ColorTableHoldsTheHueCircle) {
	const kaVec4 &orange = g_color_table[10];
	EXPECT_EQ(orange.x, 0.94f);
	EXPECT_EQ(orange.y, 0.62f);
	EXPECT_EQ(orange.z, 0.05f);
	EXPECT_EQ(orange.w, 1.0f);
	EXPECT_EQ(Bits(g_color_table[12].y), 0x3E8930BEu);
	EXPECT_EQ(Bits(g_color_table[14].y), 0x3F3B67A1u);
	EXPECT_EQ(0, std::memcmp(&g_color_table[7], &g_color_table[35], sizeof(kaVec4)));
	EXPECT_EQ(0, std::memcmp(&g_color_table[0], &g_color_table[9], sizeof(kaVec4)));
	EXPECT_EQ(0, std::memcmp(&g_color_table[11], &colorRed, sizeof(kaVec4)));
	// Around the circle exactly one component changes per step, and each alpha is 1.
	for (int i = 11; i < 34; i++) {
		// Reads the vector as an array, which relies on x, y, z and w lying next to each other.
		const float *a = &g_color_table[i].x;
		const float *b = &g_color_table[i + 1].x;
		int changed = 0;
		for (int k = 0; k < 3; k++) {
			changed += a[k] != b[k];
		}
		EXPECT_EQ(changed, 1) << i;
		EXPECT_EQ(a[3], 1.0f);
	}
	EXPECT_EQ(colorPurple.x, 0.6f);
	EXPECT_EQ(colorDkGrey.z, 0.25f);
}

TEST_F(LibCoreTest, InitLeavesTheGenericSimdProcessorCurrent) {
	// LibTest has run kaLib::Init for this process.
	ASSERT_NE(SIMDProcessor.Get(), nullptr);
	// Compares the text, not the pointers.
	EXPECT_STREQ(SIMDProcessor->GetName(), "generic code");
}

}  // namespace VELMOR_FILE_SCOPE
