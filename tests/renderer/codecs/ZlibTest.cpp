// zlib-format streams against Debian's zlib as the oracle: the level rules give the reference's own
// bytes, and every way a stream can be wrong gets its own result code.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "renderer/codecs/Zlib.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The phrase has 20 characters with its final space, so the index never reaches the terminating
// zero. The index uses the upper bits because the low bits of such a generator repeat after short
// periods.
std::vector<uint8_t> Sample(size_t n) {
	std::vector<uint8_t> data(n);
	uint32_t x = 12345;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		// Text-like: compressible but not trivially so.
		data[i] = uint8_t("the quick brown fox "[(x >> 16) % 20]);
	}
	return data;
}

// compress2 takes the buffer's capacity in length and replaces it with the bytes written, so the
// vector is trimmed afterwards.
std::vector<uint8_t> Reference(const std::vector<uint8_t> &data, int level) {
	uLongf length = compressBound(uLong(data.size()));
	std::vector<uint8_t> out(length);
	EXPECT_EQ(compress2(out.data(), &length, data.data(), uLong(data.size()), level), Z_OK);
	out.resize(length);
	return out;
}

// Zlib_Compress returns the stream's length instead of a status, and 0 means that it refused.
std::vector<uint8_t> Ours(const std::vector<uint8_t> &data, int level) {
	std::vector<uint8_t> out(size_t(Zlib_CompressBound(int(data.size()))));
	const int length = Zlib_Compress(data.data(), int(data.size()), out.data(), level);
	EXPECT_GT(length, 0);
	out.resize(size_t(length));
	return out;
}

// The streams must be equal byte for byte, not just inflate to the same data. Negative levels act
// as 6 and those above 9 act as 9, while 0 is a level of its own.
TEST(ZlibTest, LevelsMatchTheReferenceAndOutOfRangeLevelsClamp) {
	const std::vector<uint8_t> data = Sample(200000);
	const struct {
		int ours, reference;
	} cases[] = {{-1, 6}, {-100, 6}, {0, 0}, {1, 1}, {6, 6}, {9, 9}, {12, 9}, {1000, 9}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ours);
		EXPECT_EQ(Ours(data, c.ours), Reference(data, c.reference));
	}
}

TEST(ZlibTest, BoundHoldsForIncompressibleInputAndHugeInputIsRefused) {
	EXPECT_EQ(Zlib_CompressBound(0), 64);
	EXPECT_EQ(Zlib_CompressBound(4096), 4096 + 2 + 64);
	std::vector<uint8_t> noise(1 << 20);
	uint64_t x = 1;
	for (uint8_t &b : noise) {
		// A xorshift step maps zero to zero, so the seed must not be 0. Its output has no repeats
		// worth coding, which puts the bound under pressure.
		x ^= x << 13, x ^= x >> 7, x ^= x << 17;
		b = uint8_t(x);
	}
	const std::vector<uint8_t> packed = Ours(noise, 9);
	EXPECT_LE(packed.size(), size_t(Zlib_CompressBound(int(noise.size()))));
	std::vector<uint8_t> back(noise.size());
	EXPECT_EQ(Zlib_Inflate(packed.data(), int(packed.size()), back.data(), int(back.size()), true), ZLIB_OK);
	EXPECT_EQ(back, noise);

	uint8_t small[128];
	// The length claimed is far beyond both buffers, so the call must return before it reads or
	// writes anything.
	EXPECT_EQ(Zlib_Compress(noise.data(), 2147418113, small, 6), 0);
	EXPECT_EQ(Zlib_Compress(noise.data(), -1, small, 6), 0);
}

TEST(ZlibTest, InflateGivesOneCodePerFault) {
	const std::vector<uint8_t> data = Sample(50000);
	const std::vector<uint8_t> good = Reference(data, 6);

	std::vector<uint8_t> badChecksum = good;
	// The last byte belongs to the checksum and the data still unpacks, so the outcome depends on
	// the verify flag alone.
	badChecksum.back() ^= 1;
	std::vector<uint8_t> badHeader = good;
	badHeader[0] = 0x79; // method 9
	std::vector<uint8_t> badCheckBits = good;
	// The two header bytes read as one big-endian number must be a multiple of 31. 0x789c is 30876
	// = 31 * 996; flipping the low bit gives 30877, which is not.
	badCheckBits[1] ^= 1;
	std::vector<uint8_t> badData = good;
	badData[2] |= 0x06; // reserved block type 3
	// The trailer is 4 bytes long, so cutting 40 also removes 36 bytes of compressed data.
	std::vector<uint8_t> cutInData(good.begin(), good.end() - 40);
	std::vector<uint8_t> cutInTrailer(good.begin(), good.end() - 2);

	// The extra room covers the dictionary's identifier, which is stored in the header.
	std::vector<uint8_t> withDictionary(compressBound(uLong(data.size())) + 16);
	{
		z_stream z = {};
		ASSERT_EQ(deflateInit(&z, 6), Z_OK);
		const Bytef dict[] = "the quick brown fox";
		// The dictionary has to be set after deflateInit and before the first deflate call. The
		// terminating zero is left out of its length.
		ASSERT_EQ(deflateSetDictionary(&z, dict, sizeof(dict) - 1), Z_OK);
		z.next_in = const_cast<Bytef *>(data.data());
		z.avail_in = uInt(data.size());
		z.next_out = withDictionary.data();
		z.avail_out = uInt(withDictionary.size());
		// With all input present and enough output space, a single Z_FINISH call completes the
		// stream.
		ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
		withDictionary.resize(z.total_out);
		deflateEnd(&z);
	}

	const int n = int(data.size());
	// outLength is the exact size the caller expects: n - 1 and n + 1 each get their own code. A
	// cut trailer is reported even when the checksum is not verified.
	const struct {
		const char *name;
		const std::vector<uint8_t> &stream;
		int outLength;
		bool verify;
		int expected;
	} cases[] = {
	    {"whole", good, n, true, ZLIB_OK},
	    {"cut in the data", cutInData, n, true, ZLIB_CUT_SHORT},
	    {"cut in the trailer", cutInTrailer, n, false, ZLIB_CUT_SHORT},
	    {"bad method", badHeader, n, true, ZLIB_CORRUPT},
	    {"bad header check", badCheckBits, n, true, ZLIB_CORRUPT},
	    {"bad block type", badData, n, true, ZLIB_CORRUPT},
	    {"more output than asked for", good, n - 1, true, ZLIB_CORRUPT},
	    {"wrong checksum, checked", badChecksum, n, true, ZLIB_CHECKSUM},
	    {"wrong checksum, unchecked", badChecksum, n, false, ZLIB_OK},
	    {"ends early", good, n + 1, true, ZLIB_ENDS_EARLY},
	    {"preset dictionary", withDictionary, n, true, ZLIB_NEEDS_DICTIONARY},
	};
	// One spare byte for the case that asks for n + 1.
	std::vector<uint8_t> out(data.size() + 1);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(Zlib_Inflate(c.stream.data(), int(c.stream.size()), out.data(), c.outLength, c.verify),
		          c.expected);
	}
	// A single byte is not even a whole header, which takes two.
	EXPECT_EQ(Zlib_Inflate(good.data(), 1, out.data(), n, true), ZLIB_CUT_SHORT);
}

TEST(ZlibTest, EmptyInputMakesAStreamThatInflatesToNothing) {
	uint8_t out[64];
	// A null source is accepted with length 0. The 64 bytes of out equal Zlib_CompressBound(0).
	const int length = Zlib_Compress(nullptr, 0, out, 6);
	ASSERT_GT(length, 0);
	EXPECT_EQ(Zlib_Inflate(out, length, nullptr, 0, true), ZLIB_OK);
	uint8_t one;
	EXPECT_EQ(Zlib_Inflate(out, length, &one, 1, true), ZLIB_ENDS_EARLY);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
