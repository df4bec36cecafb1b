/*
 * Checks CRC-8, CRC-16, CRC-32 and Honeyman checksums against fixed values, slow bitwise versions
 * and zlib. CRC-32 has a folding and a slicing path, and CRC32_ForceSlicing sets a switch that
 * outlives the call, so a test that turns it on must turn it off again or later tests would run on
 * the wrong path. Random data comes from generators with constant seeds, so a failing case comes
 * back on the next run.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "lib/hash/CRC16.h"
#include "lib/hash/CRC32.h"
#include "lib/hash/CRC8.h"
#include "lib/hash/Honeyman.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char checkInput[] = "123456789";

// Bit-at-a-time forms of the MSB-first CRCs, independent of the tables.
unsigned char SlowCRC8(const unsigned char *p, size_t n) {
	unsigned int c = 0;
	for (size_t i = 0; i < n; i++) {
		c ^= p[i];
		for (int k = 0; k < 8; k++) {
			c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
		}
		// Bits pushed above bit 7 never reach the 0x80 test, so they can wait until here to be
		// dropped. The single byte 0x01 shifts up to 0x80, then becomes 0x100 ^ 0x07 = 0x107, and
		// the mask leaves 0x07.
		c &= 0xFF;
	}
	return static_cast<unsigned char>(c);
}

unsigned short SlowCRC16(const unsigned char *p, size_t n) {
	// The nonzero start is also the result for no input, which matches the zero-length expectation
	// for CRC-16 below.
	unsigned int c = 0xFFFF;
	for (size_t i = 0; i < n; i++) {
		// The byte enters at the top of the 16-bit register because bits leave through 0x8000.
		c ^= static_cast<unsigned int>(p[i]) << 8;
		for (int k = 0; k < 8; k++) {
			c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
		}
		c &= 0xFFFF;
	}
	return static_cast<unsigned short>(c);
}

// Takes the generator by reference, so each call moves the caller's sequence on by n draws.
std::vector<unsigned char> RandomBytes(std::mt19937 &rng, size_t n) {
	std::vector<unsigned char> v(n);
	for (auto &b : v) {
		b = static_cast<unsigned char>(rng());
	}
	return v;
}

} // namespace

TEST(ChecksumTest, CheckValuesOfTheParameterSets) {
	// The length 9 leaves out the string's closing NUL, which would change every result.
	EXPECT_EQ(CRC8_BlockChecksum(checkInput, 9), 0xF4);
	EXPECT_EQ(CRC16_BlockChecksum(checkInput, 9), 0x29B1);
	EXPECT_EQ(CRC32_BlockChecksum(checkInput, 9), 0xCBF43926u);

	EXPECT_EQ(CRC8_BlockChecksum(checkInput, 0), 0);
	EXPECT_EQ(CRC16_BlockChecksum(checkInput, 0), 0xFFFF);
	EXPECT_EQ(CRC32_BlockChecksum(checkInput, 0), 0u);
	EXPECT_EQ(Honeyman_BlockChecksum(checkInput, 0), 0u);
}

TEST(ChecksumTest, NegativeLengthIsNoData) {
	// Arbitrary running values, so an update that reset or finished the checksum would show up as
	// well as one that read data.
	unsigned char c8 = 0x5A;
	unsigned short c16 = 0x1234;
	uint32_t c32 = 0xDEADBEEF, h = 0xCAFEF00D;
	CRC8_UpdateChecksum(c8, checkInput, -1);
	CRC16_UpdateChecksum(c16, checkInput, -5);
	CRC32_UpdateChecksum(c32, checkInput, -9);
	Honeyman_UpdateChecksum(h, checkInput, -100);
	EXPECT_EQ(c8, 0x5A);
	EXPECT_EQ(c16, 0x1234);
	EXPECT_EQ(c32, 0xDEADBEEFu);
	EXPECT_EQ(h, 0xCAFEF00Du);
	EXPECT_EQ(CRC32_BlockChecksum(checkInput, -3), 0u);
}

TEST(ChecksumTest, CRC8AndCRC16MatchBitwiseReference) {
	std::mt19937 rng(8016);
	for (int trial = 0; trial < 200; trial++) {
		// Lengths run from 0 to 299. For 0, data() may be null, so the checksums must not read
		// through it.
		const auto data = RandomBytes(rng, rng() % 300);
		EXPECT_EQ(CRC8_BlockChecksum(data.data(), static_cast<int>(data.size())), SlowCRC8(data.data(), data.size()));
		EXPECT_EQ(CRC16_BlockChecksum(data.data(), static_cast<int>(data.size())), SlowCRC16(data.data(), data.size()));
	}
}

// Runs a test on one CRC-32 path and puts the dispatch back afterwards.
class CRC32PathTest : public ::testing::TestWithParam<bool> {
protected:
	void SetUp() override {
		// A skip here leaves SetUp before the switch is touched. The slicing variant has no such
		// condition and runs on every CPU.
		if (!GetParam() && !CRC32_UsesFolding()) {
			GTEST_SKIP() << "this CPU has no carry-less multiply";
		}
		CRC32_ForceSlicing(GetParam());
	}
	// Also runs after a failed ASSERT, so a failure cannot leave slicing forced on.
	void TearDown() override { CRC32_ForceSlicing(false); }
};

INSTANTIATE_TEST_SUITE_P(Paths, CRC32PathTest, ::testing::Values(false, true),
						 [](const auto &info) { return info.param ? "Slicing" : "Folding"; });

// Covers the folding bulk, the 16-byte, 8-byte and byte tails at every alignment, and running
// values carried across calls (including from one path's piece into the other's).
TEST_P(CRC32PathTest, MatchesZlibAcrossLengthsAndSplits) {
	std::mt19937 rng(3232);
	const auto pool = RandomBytes(rng, 70000);
	for (int trial = 0; trial < 600; trial++) {
		const size_t offset = rng() % 16;
		// The first 100 trials take lengths 0 to 99 in turn. Later ones reach at most 69983, and
		// with the largest offset of 15 the read ends at 69998, inside the 70000-byte pool.
		const size_t len = (trial < 100) ? static_cast<size_t>(trial) : rng() % (pool.size() - 16);
		const unsigned char *p = pool.data() + offset;
		const uLong expected = crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(len));

		ASSERT_EQ(CRC32_BlockChecksum(p, static_cast<int>(len)), expected) << "len " << len;

		// Two sorted cuts give three pieces, some of them possibly empty. For len 100 and cuts 70
		// and 20, the swap gives pieces of 20, 50 and 30 bytes.
		size_t cut1 = len ? rng() % (len + 1) : 0;
		size_t cut2 = len ? rng() % (len + 1) : 0;
		if (cut1 > cut2) {
			std::swap(cut1, cut2);
		}
		uint32_t crc;
		CRC32_InitChecksum(crc);
		CRC32_UpdateChecksum(crc, p, static_cast<int>(cut1));
		CRC32_UpdateChecksum(crc, p + cut1, static_cast<int>(cut2 - cut1));
		CRC32_UpdateChecksum(crc, p + cut2, static_cast<int>(len - cut2));
		CRC32_FinishChecksum(crc);
		ASSERT_EQ(crc, expected) << "len " << len << " cuts " << cut1 << "," << cut2;
	}
}

// Every alignment against every length around the folding thresholds (64 bytes, whole blocks
// of 64 and 16, the tails), then random lengths up to a few KiB, with the slicing path as a
// second oracle beside zlib.
TEST(ChecksumTest, CRC32FoldingMatchesSlicingAndZlibAtEveryAlignment) {
	if (!CRC32_UsesFolding()) {
		GTEST_SKIP() << "this CPU has no carry-less multiply";
	}
	std::mt19937 rng(6464);
	const auto pool = RandomBytes(rng, 5200);
	std::vector<size_t> lengths;
	for (size_t n = 0; n <= 400; n++) {
		lengths.push_back(n);
	}
	for (int i = 0; i < 200; i++) {
		lengths.push_back(rng() % 5000);
	}
	for (size_t align = 0; align < 16; align++) {
		for (const size_t len : lengths) {
			// The pool's own address need not be aligned: sixteen consecutive starts cover every
			// address modulo 16. The furthest read ends at 15 + 4999 = 5014, below 5200.
			const unsigned char *p = pool.data() + align;
			const uint32_t expected = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(len)));
			uint32_t seed = rng();	// a running value mid-stream, not just the initial one
			uint32_t sliced = seed;
			CRC32_ForceSlicing(true);
			CRC32_UpdateChecksum(sliced, p, static_cast<int>(len));
			// The switch goes back before the folded update and before any ASSERT can leave the
			// test.
			CRC32_ForceSlicing(false);
			uint32_t folded = seed;
			CRC32_UpdateChecksum(folded, p, static_cast<int>(len));
			ASSERT_EQ(folded, sliced) << "align " << align << " len " << len;
			// The seeded values above are unfinished and start mid-stream, so they can only be
			// compared with each other; zlib needs this separate whole checksum.
			ASSERT_EQ(CRC32_BlockChecksum(p, static_cast<int>(len)), expected) << "align " << align << " len " << len;
		}
	}
}

// Long runs of zeros and of ones keep the folded lanes at their extremes.
TEST(ChecksumTest, CRC32FoldingHandlesUniformData) {
	for (const unsigned char fill : {0x00, 0xFF}) {
		const std::vector<unsigned char> data(100000, fill);
		const uLong expected = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size()));
		EXPECT_EQ(CRC32_BlockChecksum(data.data(), static_cast<int>(data.size())), expected) << int(fill);
	}
}

TEST(ChecksumTest, CRC32BulkUpdateEqualsSingleByteUpdates) {
	unsigned char data[20];
	for (int i = 0; i < 20; i++) {
		// Multiplying by the odd number 37 keeps the 20 bytes distinct modulo 256, so a swapped or
		// repeated byte would alter the data.
		data[i] = static_cast<unsigned char>(i * 37 + 11);
	}
	uint32_t bulk, single;
	CRC32_InitChecksum(bulk);
	CRC32_InitChecksum(single);
	CRC32_UpdateChecksum(bulk, data, 20);
	for (int i = 0; i < 20; i++) {
		CRC32_Update(single, data[i]);
	}
	EXPECT_EQ(bulk, single);
}

TEST(ChecksumTest, Honeyman) {
	EXPECT_EQ(honeyman_table[1], 0x48000000u);
	EXPECT_EQ(honeyman_table[2], 0x24000000u);
	// Entry 3 is the XOR of entries 1 and 2: 0x48 ^ 0x24 = 0x6C in the top byte.
	EXPECT_EQ(honeyman_table[3], 0x6C000000u);
	EXPECT_EQ(Honeyman_BlockChecksum("abc", 3), 0x6F2FED80u);

	// Only the low 7 bits of a byte count.
	const unsigned char low = 0x41, high = 0xC1;
	EXPECT_EQ(Honeyman_BlockChecksum(&low, 1), Honeyman_BlockChecksum(&high, 1));
	// Rules out the equality above holding just because both results are zero.
	EXPECT_NE(Honeyman_BlockChecksum(&low, 1), 0u);
}

}  // namespace VELMOR_FILE_SCOPE
