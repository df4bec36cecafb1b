/*
 * Checks the Huffman coder for decl text in three ways: against known figures of its built-in
 * table, against the bit message classes, and by packing and unpacking. The fixture builds the
 * code tables before each test and frees the tree after it, so tests may use huffmanCodes,
 * huffmanTree and maxHuffmanBits directly. RoundTrip is the shared path through compressor and
 * decompressor. A round trip also adds to global length totals, from which the listing command
 * prints its ratio, so the listing test zeroes them first.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclHuffman.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/text/CmdArgs.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class DeclHuffmanTest : public LibTest {
protected:
	void SetUp() override { SetupHuffman(); }
	void TearDown() override { FreeHuffmanTree(); }

	// Sizes the buffer for the longest code, rounded up to whole bytes: with 22 bits that is (22 +
	// 7) / 8 = 3 bytes a character. The extra byte keeps the buffer from being empty when the text
	// is.
	static std::string RoundTrip(const std::string &text) {
		std::vector<uint8_t> packed(text.size() * ((maxHuffmanBits + 7) / 8) + 1);
		const int bytes = HuffmanCompressText(text.data(), static_cast<int>(text.size()), packed.data(),
		                                      static_cast<int>(packed.size()));
		// Filled with a byte other than zero, so the terminator check below passes only if the
		// decompressor wrote it.
		std::string back(text.size() + 1, '\x7f');
		// The decompressor returns how many packed bytes it consumed, not the text length, so the
		// result must equal what the compressor produced.
		EXPECT_EQ(HuffmanDecompressText(back.data(), static_cast<int>(text.size()), packed.data(), bytes), bytes);
		EXPECT_EQ(back[text.size()], '\0');
		back.resize(text.size());
		return back;
	}
};

TEST_F(DeclHuffmanTest, TheBuiltInTableGivesTheKnownCodeLengths) {
	EXPECT_EQ(std::accumulate(huffmanFrequencies, huffmanFrequencies + 256, 0), 5455267);
	EXPECT_EQ(std::count(huffmanFrequencies, huffmanFrequencies + 256, 1), 160);
	const std::pair<int, int> telling[] = {{'\t', 495542}, {' ', 300544}, {'\n', 217767}, {'\r', 162142},
	                                       {'e', 369681},  {'a', 279022}, {'t', 266701},  {'s', 233997}};
	for (const auto &[byte, count] : telling) {
		EXPECT_EQ(huffmanFrequencies[byte], count) << byte;
	}
	// Frequent bytes get short codes. A tab makes up 495542 / 5455267, about 9 percent of the
	// counts, which is worth about 3.5 bits and gets 3.
	const std::pair<int, int> lengths[] = {{'\t', 3}, {' ', 4}, {'a', 4}, {'e', 4}, {'t', 4}, {'{', 8}};
	for (const auto &[byte, bits] : lengths) {
		EXPECT_EQ(huffmanCodes[byte].codeLength, bits) << byte;
	}
	EXPECT_EQ(maxHuffmanBits, 22);

	// Text with the table's own distribution costs about 5.1 bits a byte.
	int64_t bits = 0;
	for (int b = 0; b < 256; b++) {
		bits += static_cast<int64_t>(huffmanFrequencies[b]) * huffmanCodes[b].codeLength;
	}
	EXPECT_NEAR(static_cast<double>(bits) / 5455267.0, 5.1, 0.05);
}

TEST_F(DeclHuffmanTest, BuildingAgainGivesTheSameCode) {
	// A copy is needed because the second setup fills the same global array that is compared
	// below.
	std::vector<huffmanCode_s> first(huffmanCodes, huffmanCodes + 256);
	SetupHuffman();
	for (int b = 0; b < 256; b++) {
		ASSERT_EQ(huffmanCodes[b].codeLength, first[b].codeLength) << b;
		ASSERT_EQ(0, std::memcmp(huffmanCodes[b].codeWords, first[b].codeWords, sizeof(first[b].codeWords))) << b;
	}
}

// The same stream as a bit message writes it, code word by code word, and as a bit message reads
// it, branch by branch from the root.
TEST_F(DeclHuffmanTest, TheStreamIsWhatTheBitMessageWritesAndReads) {
	// The fixed seed makes a failing round repeatable.
	std::mt19937 rng(5);
	for (int round = 0; round < 50; round++) {
		std::string text(rng() % 600, '\0');
		for (char &c : text) {
			// Even rounds draw arbitrary bytes and odd rounds draw characters usual in decl text,
			// so rare and common codes are both used.
			c = static_cast<char>(round % 2 == 0 ? rng() : "\t\n {}\"abcdefst_/0123456789."[rng() % 26]);
		}
		std::vector<uint8_t> expected(text.size() * 3 + 1);
		kaBitMsg writer;
		writer.InitWrite(expected.data(), static_cast<int>(expected.size()));
		for (const char c : text) {
			const huffmanCode_s &code = huffmanCodes[static_cast<unsigned char>(c)];
			int word = 0;
			// One WriteBits call takes at most 32 bits, so a longer code goes out in whole words
			// first. With a longest code of 22 bits the loop is not entered and word stays 0.
			for (; word < code.codeLength / 32; word++) {
				writer.WriteBits(static_cast<int>(code.codeWords[word]), 32);
			}
			// Writes the remaining low bits. A 3 bit code is masked with (1 << 3) - 1 = 7; a
			// length that is a multiple of 32 has nothing left to write.
			if (code.codeLength % 32 != 0) {
				writer.WriteBits(static_cast<int>(code.codeWords[word] & ((1u << (code.codeLength % 32)) - 1)),
				                 code.codeLength % 32);
			}
		}
		std::vector<uint8_t> ours(expected.size());
		const int bytes =
			HuffmanCompressText(text.data(), static_cast<int>(text.size()), ours.data(), static_cast<int>(ours.size()));
		ASSERT_EQ(bytes, writer.GetSize());
		ASSERT_EQ(0, std::memcmp(ours.data(), expected.data(), static_cast<size_t>(bytes))) << round;

		kaBitMsg reader;
		reader.InitRead(ours.data(), bytes);
		std::string decoded;
		// The character count ends the decoding, since the padding bits of the last byte are not
		// marked as such in the stream.
		for (size_t i = 0; i < text.size(); i++) {
			const huffmanNode_s *node = huffmanTree;
			// Inner nodes have a negative symbol and leaves hold the byte value, so each bit read
			// picks a child until a leaf is reached.
			while (node->symbol < 0) {
				node = node->child[reader.ReadBits(1)];
			}
			decoded += static_cast<char>(node->symbol);
		}
		ASSERT_EQ(decoded, text);
	}
}

TEST_F(DeclHuffmanTest, AnyBytesComeBack) {
	// Includes the zero byte, so the coder has to go by the length it is given and not stop at a
	// terminator.
	std::string all;
	for (int b = 0; b < 256; b++) {
		all += static_cast<char>(b);
	}
	EXPECT_EQ(RoundTrip(all), all);
	EXPECT_EQ(RoundTrip(std::string(1000, '\xff')), std::string(1000, '\xff'));
	std::mt19937 rng(77);
	for (int round = 0; round < 100; round++) {
		std::string text(rng() % 3000, '\0');
		for (char &c : text) {
			c = static_cast<char>(rng());
		}
		ASSERT_EQ(RoundTrip(text), text);
	}

	// Nothing in, nothing out, and an empty text.
	uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
	EXPECT_EQ(HuffmanCompressText("", 0, out, 0), 0);
	char text[2] = {'x', 'x'};
	EXPECT_EQ(HuffmanDecompressText(text, 0, out, 0), 0);
	EXPECT_EQ(text[0], '\0');
}

TEST_F(DeclHuffmanTest, InputThatEndsEarlyReadsNoFurther) {
	const std::string text(200, '\x80');
	std::vector<uint8_t> packed(text.size() * 3);
	const int bytes =
		HuffmanCompressText(text.data(), static_cast<int>(text.size()), packed.data(), static_cast<int>(packed.size()));
	// Only the first ten bytes are handed over; the rest of the buffer must not be read.
	std::vector<uint8_t> cut(packed.begin(), packed.begin() + 10);
	std::string back(text.size() + 1, '\0');
	HuffmanDecompressText(back.data(), static_cast<int>(text.size()), cut.data(), static_cast<int>(cut.size()));
	// Ten bytes are 80 bits, and three codes take at most 3 * 22 = 66, so at least three
	// characters are complete before the input ends.
	EXPECT_EQ(back.substr(0, 3), text.substr(0, 3));
	// Makes sure the cut really shortened the stream.
	EXPECT_GT(bytes, 10);
}

TEST_F(DeclHuffmanTest, ListingPrintsTheRatioAndTheTable) {
	totalUncompressedLength = 0;
	totalCompressedLength = 0;
	ListHuffmanFrequencies_f(kaCmdArgs());
	std::string out = Common().Output();
	// rfind with position 0 tests for a prefix. The tenth entry, 0x00078fb6, is 495542, the count
	// of the tab, byte 9.
	EXPECT_EQ(out.rfind("// compression ratio = 100%\nstatic int huffmanFrequencies[] = {\n"
	                    "\t0x00000001, 0x00000001, 0x00000001, 0x00000001, 0x00000001, 0x00000001, 0x00000001, 0x00000001,\n"
	                    "\t0x00000001, 0x00078fb6, 0x000352a7, 0x00000001, 0x00000001, 0x0002795e, 0x00000001, 0x00000001,\n",
	                    0),
	          0u)
		<< out;
	// Two header lines, 256 / 8 = 32 rows of eight values, and the closing brace.
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 32 + 1);
	EXPECT_EQ(out.substr(out.size() - 2), "}\n");

	const std::string text(1000, '\t');
	RoundTrip(text);
	// Drops the first listing so that the prefix test sees the second one. The ratio of 37.5
	// percent is cut down, not rounded.
	Common().prints.clear();
	ListHuffmanFrequencies_f(kaCmdArgs());
	// 1000 tabs of 3 bits each take 375 bytes.
	EXPECT_EQ(Common().Output().rfind("// compression ratio = 37%\n", 0), 0u) << Common().Output();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
