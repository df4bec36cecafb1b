/*
 * Exercises the kaCompressor kinds through in-memory files, with the allocator function passed
 * around as the thing that selects a kind. Compress packs a byte vector through one compressor
 * object and Decompress unpacks it through a fresh one, so no state but the packed bytes can carry
 * over between the two. Golden tests pin the exact packed bytes, built by hand or with BitWriter,
 * which a plain round trip would not notice changing. The larger tests use seeded generators and
 * varied call sizes, and the last group feeds damaged streams or misuses the interface and looks
 * at the errors and warnings collected by Common().
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File_Memory.h"
#include "lib/compress/Compressor.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class CompressorTest : public LibTest {};

using Bytes = std::vector<uint8_t>;
using AllocFunc = kaCompressor *(*)();

// Packs bits least significant first, the way every bit-stream kind stores them.
class BitWriter {
public:
	// Appends the low numBits of value, at most 32 because of the shift. Fields are not aligned:
	// Put(5, 3) sets bits 0 and 2 of the first byte, and the next Put starts at bit 3.
	void Put(uint32_t value, int numBits) {
		for (int i = 0; i < numBits; i++, bit++) {
			// A multiple of 8 means the last byte is full or none exists yet. The new byte starts
			// at zero, which lets the OR below work and leaves unused high bits as zero padding.
			if ((bit & 7) == 0) {
				bytes.push_back(0);
			}
			bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (bit & 7));
		}
	}
	Bytes bytes;
	// Total bits written so far, not the position within the last byte.
	int bit = 0;
};

// Copies the data out, so the result stays valid after the caller's local file is gone. A null
// data pointer gives an empty vector.
Bytes Contents(kaFile_Memory &f) {
	const uint8_t *p = reinterpret_cast<const uint8_t *>(f.GetDataPtr());
	return p != nullptr ? Bytes(p, p + f.Length()) : Bytes();
}

// Compresses with the given write sizes (one write when empty).
Bytes Compress(AllocFunc alloc, int wordBits, const Bytes &data, const std::vector<int> &chunks = {}) {
	kaFile_Memory out("out");
	std::unique_ptr<kaCompressor> c(alloc());
	c->Init(&out, true, wordBits);
	if (chunks.empty()) {
		// The helpers return values, so they can use EXPECT macros but not ASSERT ones, which need
		// a void function.
		EXPECT_EQ(c->Write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
	} else {
		size_t pos = 0;
		for (size_t i = 0; pos < data.size(); i++) {
			// Sizes are reused cyclically and the last one is cut to what remains. At least one
			// size must be above zero, or pos would never reach the end.
			const int n = std::min<int>(chunks[i % chunks.size()], static_cast<int>(data.size() - pos));
			EXPECT_EQ(c->Write(data.data() + pos, n), n);
			pos += static_cast<size_t>(n);
		}
	}
	// Must come before the contents are taken, because the compressor may still hold a pending
	// run, match or partial byte.
	c->FinishCompress();
	return Contents(out);
}

// Reads count bytes back; result is what Read returned. Bytes past count must stay untouched.
Bytes Decompress(AllocFunc alloc, int wordBits, const Bytes &packed, int count, int *result = nullptr) {
	kaFile_Memory in("in", reinterpret_cast<const char *>(packed.data()), static_cast<int>(packed.size()));
	std::unique_ptr<kaCompressor> c(alloc());
	c->Init(&in, false, wordBits);
	// Sixteen guard bytes follow the requested count. They matter most for the run-length kinds,
	// whose Read can return more than count although the buffer must not be written past it.
	Bytes out(static_cast<size_t>(count) + 16, 0xCD);
	const int got = c->Read(out.data(), count);
	if (result != nullptr) {
		*result = got;
	}
	for (size_t i = static_cast<size_t>(count); i < out.size(); i++) {
		EXPECT_EQ(out[i], 0xCD) << "stored past the caller's buffer";
	}
	// Drops the guard bytes so that callers can compare the result directly with their input.
	out.resize(static_cast<size_t>(count));
	return out;
}

TEST_F(CompressorTest, RunLengthGoldenOutputs) {
	struct Case {
		Bytes input;
		Bytes packed;
	};
	// A run is stored as 0xFF, word, count. Ordinary words store length - 4, so ten 0x41 give 06,
	// while three are too short and stay literal. The word 0xFF has to be escaped even when single
	// and stores length - 1, hence 00. The final FF 00 FF is a run of zeros: 255 + 4 = 259 words.
	const Case cases[] = {
		{ Bytes(10, 0x41), { 0xFF, 0x41, 0x06, 0xFF, 0x00, 0xFF } },
		{ { 0xFF }, { 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF } },
		{ Bytes(3, 0x41), { 0x41, 0x41, 0x41, 0xFF, 0x00, 0xFF } },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Compress(kaCompressor::AllocRunLength, 8, c.input), c.packed);
		int result = 0;
		EXPECT_EQ(Decompress(kaCompressor::AllocRunLength, 8, c.packed, static_cast<int>(c.input.size()), &result), c.input);
		// The trailing run of 259 zero words is decoded whole.
		EXPECT_EQ(result, static_cast<int>(c.input.size()) + 259);
	}
}

TEST_F(CompressorTest, ZeroBasedGoldenOutput) {
	const Bytes packed = Compress(kaCompressor::AllocRunLength_ZeroBased, 3, { 0x05 });
	// Read from the lowest bit up, C5 01 holds the 3-bit words 5, 0 and 7. The 5 is the low part
	// of the input, the 0 announces a run of zeros, and 7 is its length - 1.
	EXPECT_EQ(packed, (Bytes{ 0xC5, 0x01 }));
	int result = 0;
	EXPECT_EQ(Decompress(kaCompressor::AllocRunLength_ZeroBased, 3, packed, 1, &result), Bytes{ 0x05 });
	// One word plus eight zeros is 9 * 3 = 27 bits, which reach into a fourth byte, so Read
	// reports 4 although 1 was asked for.
	EXPECT_EQ(result, 4);
}

TEST_F(CompressorTest, LZSSGoldenOutput) {
	// Three literals, then matches never reaching past the coded position; an older equally
	// long candidate does not replace the newer one.
	BitWriter expected;
	for (int i = 0; i < 3; i++) {
		expected.Put(0, 1);
		expected.Put('x', 8);
	}
	// Here each distance equals the match length: 3 + 3 + 6 + 12 + 16 = 40 words. At position 24 a
	// match could start as far back as 24, but only 16 words remain, so the nearest full-length
	// candidate, 16 back, is kept.
	for (const int n : { 3, 6, 12, 16 }) {
		expected.Put(1, 1);
		expected.Put(static_cast<uint32_t>(n), 11);
		expected.Put(static_cast<uint32_t>(n - 3), 5);
	}
	const Bytes input(40, 'x');
	const Bytes packed = Compress(kaCompressor::AllocLZSS, 8, input);
	EXPECT_EQ(packed, expected.bytes);
	EXPECT_EQ(Decompress(kaCompressor::AllocLZSS, 8, packed, 40), input);
}

TEST_F(CompressorTest, LZSSWordAlignedTokens) {
	BitWriter expected;
	for (int i = 0; i < 4; i++) {
		// A zero in the length field marks a literal. Length - 3 must therefore be at least 1, so
		// the shortest match is 4 words, and four literals come first instead of three.
		expected.Put(0, 8);
		expected.Put('y', 8);
	}
	// 4 words at distance 4, then 8 at 8: length - 3 in 8 bits, distance in 16.
	expected.Put(1, 8);
	expected.Put(4, 16);
	expected.Put(5, 8);
	expected.Put(8, 16);
	const Bytes input(16, 'y');
	const Bytes packed = Compress(kaCompressor::AllocLZSS_WordAligned, 8, input);
	EXPECT_EQ(packed, expected.bytes);
	EXPECT_EQ(Decompress(kaCompressor::AllocLZSS_WordAligned, 8, packed, 16), input);
}

TEST_F(CompressorTest, LZWUsesTheCodeBeingDefined) {
	const std::string text = "abababab";
	const Bytes input(text.begin(), text.end());
	BitWriter expected;
	// The codes stand for a, b, ab, aba and b. Writing them defines 256 = ab, 257 = ba and 258 =
	// aba. The reader meets 258 before it has finished defining it and must build it from the
	// previous string plus that string's first byte.
	for (const int code : { int('a'), int('b'), 256, 258, int('b') }) {
		expected.Put(static_cast<uint32_t>(code), 9);
	}
	const Bytes packed = Compress(kaCompressor::AllocLZW, 8, input);
	EXPECT_EQ(packed, expected.bytes);
	EXPECT_EQ(Decompress(kaCompressor::AllocLZW, 8, packed, 8), input);
}

TEST_F(CompressorTest, LZWWidthReturnsToNineAfterRestart) {
	// No byte pair repeats, so every byte after the first misses and writes one code.
	std::mt19937 rng(3);
	// Indexed by previous byte * 256 + next byte, one flag for each possible pair.
	std::vector<bool> used(256 * 256);
	Bytes input{ 0 };
	// 3941 is 257 + 512 + 1024 + 2048 + 100, one code for each input byte. Changing the length
	// means changing the sum below as well.
	while (input.size() < 3941) {
		const int next = static_cast<int>(rng() % 256);
		if (!used[input.back() * 256 + next]) {
			used[input.back() * 256 + next] = true;
			input.push_back(static_cast<uint8_t>(next));
		}
	}
	// 257 codes of 9 bits, 512 of 10, 1024 of 11, 2048 of 12 (the last one restarts), then
	// the remaining 100 codes at 9 bits again.
	const int bits = 257 * 9 + 512 * 10 + 1024 * 11 + 2048 * 12 + 100 * 9;
	const Bytes packed = Compress(kaCompressor::AllocLZW, 8, input, { 1, 500, 3 });
	// The sum is 44173 bits, rounded up to 5522 bytes. The uneven write sizes also check that the
	// dictionary and code width survive from one Write to the next.
	EXPECT_EQ(static_cast<int>(packed.size()), (bits + 7) / 8);
	EXPECT_EQ(Decompress(kaCompressor::AllocLZW, 8, packed, static_cast<int>(input.size())), input);
}

TEST_F(CompressorTest, HuffmanFirstByteAndConvergence) {
	// The first byte is its 8 bits alone, most significant first: 0x41 = 01000001.
	EXPECT_EQ(Compress(kaCompressor::AllocHuffman, 8, { 0x41 }), Bytes{ 0x82 });
	const Bytes repeated(8000, 'z');
	const Bytes packed = Compress(kaCompressor::AllocHuffman, 8, repeated);
	// Once the tree has adapted, a lone repeated symbol should cost one bit, so 8000 bytes take
	// about 1000. The extra 8 bytes leave room for the start and the ending.
	EXPECT_LE(packed.size(), 8000u / 8 + 8);
	EXPECT_EQ(Decompress(kaCompressor::AllocHuffman, 8, packed, 8000), repeated);
}

TEST_F(CompressorTest, ArithmeticMarksEachBlockBoundary) {
	std::mt19937 rng(7);
	Bytes input(16384 * 3 + 100);
	for (uint8_t &b : input) {
		// The letters are unevenly frequent, with e at 5 of 13, which gives the coder something to
		// gain.
		b = static_cast<uint8_t>("aabbbcdeeeeef"[rng() % 13]);
	}
	// A stream of exactly one block holds no marker; the next byte brings flush, padding and 0xFF.
	const Bytes one = Compress(kaCompressor::AllocArithmetic, 8, Bytes(input.begin(), input.begin() + 16384));
	const Bytes more = Compress(kaCompressor::AllocArithmetic, 8, Bytes(input.begin(), input.begin() + 16385));
	ASSERT_GT(more.size(), one.size());
	bool marker = false;
	// Looks for the adjacent pair 00 FF from around the point where the one-block stream ended.
	// Starting one byte early covers a marker that begins in its last bytes.
	for (size_t i = one.size() - 1; i < more.size(); i++) {
		marker |= more[i] == 0xFF && more[i - 1] == 0x00;
	}
	EXPECT_TRUE(marker);
	// The third write starts at byte 1007 and runs to 17391, so it crosses the first block
	// boundary in the middle of a call.
	const Bytes packed = Compress(kaCompressor::AllocArithmetic, 8, input, { 1000, 7, 16384 });
	EXPECT_EQ(Decompress(kaCompressor::AllocArithmetic, 8, packed, static_cast<int>(input.size())), input);
}

// A megabyte of text-like words, runs of zeros and of one byte, and noise.
Bytes Corpus() {
	std::mt19937 rng(12345);
	Bytes data;
	const char *words[] = { "the ", "engine ", "reads ", "demo ", "packets ", "and ", "maps ", "\n" };
	while (data.size() < (1u << 20)) {
		switch (rng() % 4) {
		case 0:
			for (int i = 0; i < 200; i++) {
				const char *w = words[rng() % 8];
				data.insert(data.end(), w, w + std::strlen(w));
			}
			break;
		case 1:
			data.insert(data.end(), rng() % 600, static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : 0));
			break;
		case 2:
			data.insert(data.end(), rng() % 300, static_cast<uint8_t>(rng()));
			break;
		default:
			for (int i = 0, n = static_cast<int>(rng() % 2000); i < n; i++) {
				data.push_back(static_cast<uint8_t>(rng()));
			}
			break;
		}
	}
	// The last section usually overshoots, so the corpus is cut to exactly 1048576 bytes.
	data.resize(1u << 20);
	return data;
}

TEST_F(CompressorTest, EveryKindRoundTripsAMegabyte) {
	struct Case {
		const char *name;
		AllocFunc alloc;
		int wordBits;
		bool singleWrite;
	};
	const Case cases[] = {
		{ "None", kaCompressor::AllocNoCompression, 8, false },
		{ "BitStream", kaCompressor::AllocBitStream, 8, false },
		{ "RunLength8", kaCompressor::AllocRunLength, 8, true },
		{ "RunLength3", kaCompressor::AllocRunLength, 3, true },
		{ "ZeroBased3", kaCompressor::AllocRunLength_ZeroBased, 3, true },
		{ "ZeroBased8", kaCompressor::AllocRunLength_ZeroBased, 8, true },
		{ "Huffman", kaCompressor::AllocHuffman, 8, false },
		{ "Arithmetic", kaCompressor::AllocArithmetic, 8, false },
		{ "LZSS", kaCompressor::AllocLZSS, 8, false },
		{ "LZSS_WordAligned", kaCompressor::AllocLZSS_WordAligned, 8, false },
		{ "LZW", kaCompressor::AllocLZW, 8, false },
	};
	const Bytes corpus = Corpus();
	std::mt19937 rng(99);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<int> chunks;
		if (!c.singleWrite) {
			for (int i = 0; i < 64; i++) {
				// Every fourth size can reach 70000 and the others stay at or below 300, mixing
				// writes that span much data with ones that leave most state pending.
				chunks.push_back(1 + static_cast<int>(rng() % (i % 4 == 0 ? 70000 : 300)));
			}
		}
		const Bytes packed = Compress(c.alloc, c.wordBits, corpus, chunks);
		if (c.singleWrite) {
			int result = 0;
			EXPECT_EQ(Decompress(c.alloc, c.wordBits, packed, static_cast<int>(corpus.size()), &result), corpus);
			// Only a lower bound, since the trailing run can make Read report more than was asked
			// for.
			EXPECT_GE(result, static_cast<int>(corpus.size()));
			continue;
		}
		// Reads in random pieces too.
		kaFile_Memory in("in", reinterpret_cast<const char *>(packed.data()), static_cast<int>(packed.size()));
		std::unique_ptr<kaCompressor> d(c.alloc());
		d->Init(&in, false, c.wordBits);
		Bytes out(corpus.size());
		size_t pos = 0;
		while (pos < out.size()) {
			const int n = std::min<int>(1 + static_cast<int>(rng() % 40000), static_cast<int>(out.size() - pos));
			ASSERT_EQ(d->Read(out.data() + pos, n), n);
			pos += static_cast<size_t>(n);
		}
		EXPECT_TRUE(out == corpus);
		// Nothing in this loop clears the list, so a warning raised by an earlier kind, including
		// the single-write ones, would fail here too.
		EXPECT_TRUE(Common().warnings.empty());
		// These two store 8-bit words without packing them, so no gain is expected.
		if (c.alloc != kaCompressor::AllocNoCompression && c.alloc != kaCompressor::AllocBitStream) {
			EXPECT_LT(packed.size(), corpus.size());
		}
	}
}

TEST_F(CompressorTest, ReadingEndsWhenThePackedDataEnds) {
	// Readers of streams without a length (the older demo kinds) stop at the first empty read.
	const Bytes corpus = Corpus();
	for (const AllocFunc alloc : { kaCompressor::AllocNoCompression, kaCompressor::AllocHuffman, kaCompressor::AllocLZSS,
	                               kaCompressor::AllocLZSS_WordAligned, kaCompressor::AllocLZW }) {
		const Bytes packed = Compress(alloc, 8, corpus);
		kaFile_Memory in("in", reinterpret_cast<const char *>(packed.data()), static_cast<int>(packed.size()));
		std::unique_ptr<kaCompressor> d(alloc());
		d->Init(&in, false, 8);
		Bytes out(65535);
		size_t total = 0;
		int got = 0;
		// The limit of 100 keeps a reader that never ends from hanging the test. The corpus needs
		// 17 reads, as 16 * 65535 leaves 16 bytes. If the limit were hit, got would still be above
		// zero and the check below would fail.
		for (int reads = 0; reads < 100 && (got = d->Read(out.data(), static_cast<int>(out.size()))) > 0; reads++) {
			total += static_cast<size_t>(got);
		}
		EXPECT_EQ(got, 0);
		EXPECT_GE(total, corpus.size());
		// Some surplus is allowed, because the stream carries no length, but less than one full
		// read.
		EXPECT_LT(total, corpus.size() + 65535);
		EXPECT_FALSE(d->IsCorrupt());
	}
}

TEST_F(CompressorTest, SmallWordLengthsRoundTrip) {
	// Words that straddle bytes and the block end.
	std::mt19937 rng(5);
	// 70000 bytes are 560000 bits: exactly 80000 words of 7 bits, but 186666 words of 3 bits with
	// 2 bits left over, so the last short word is only partly filled.
	Bytes input(70000);
	for (size_t i = 0; i < input.size(); i++) {
		input[i] = static_cast<uint8_t>((i / 97) % 2 == 0 ? rng() % 4 : 'q');
	}
	for (const int w : { 3, 7 }) {
		SCOPED_TRACE(w);
		for (const AllocFunc alloc : { kaCompressor::AllocLZSS, kaCompressor::AllocLZSS_WordAligned }) {
			const Bytes packed = Compress(alloc, w, input, { 999, 40000 });
			EXPECT_TRUE(Decompress(alloc, w, packed, static_cast<int>(input.size())) == input);
		}
	}
}

TEST_F(CompressorTest, WrongDirectionAndSeek) {
	const AllocFunc kinds[] = { kaCompressor::AllocNoCompression, kaCompressor::AllocBitStream, kaCompressor::AllocRunLength,
		kaCompressor::AllocRunLength_ZeroBased, kaCompressor::AllocHuffman, kaCompressor::AllocArithmetic,
		kaCompressor::AllocLZSS, kaCompressor::AllocLZSS_WordAligned, kaCompressor::AllocLZW };
	for (const AllocFunc alloc : kinds) {
		kaFile_Memory file("file");
		std::unique_ptr<kaCompressor> c(alloc());
		uint8_t buffer[4] = { 1, 2, 3, 4 };
		c->Init(&file, false, 8);
		EXPECT_EQ(c->Write(buffer, 4), 0);
		// Init is called again on the same object and has to switch its direction completely.
		c->Init(&file, true, 8);
		EXPECT_EQ(c->Read(buffer, 4), 0);
		EXPECT_STREQ(c->GetName(), "file");
		EXPECT_THROW(c->Seek(0, FS_SEEK_SET), kaException);
	}
	// One error for each entry in kinds, so this count must grow with that list.
	EXPECT_EQ(Common().errors.size(), 9u);
	EXPECT_NE(Common().errors[0].find("cannot seek on kaCompressor"), std::string::npos);
}

TEST_F(CompressorTest, LZSSMatchBeforeBlockStartIsZeroFilled) {
	BitWriter stream;
	stream.Put(0, 1);
	stream.Put('k', 8);
	stream.Put(1, 1);       // 3 words from 5 back: before the block
	stream.Put(5, 11);
	stream.Put(0, 5);
	stream.Put(1, 1);       // and again: warned only once
	stream.Put(9, 11);
	stream.Put(0, 5);
	stream.Put(0, 1);
	stream.Put('m', 8);
	kaFile_Memory in("in", reinterpret_cast<const char *>(stream.bytes.data()), static_cast<int>(stream.bytes.size()));
	std::unique_ptr<kaCompressor> d(kaCompressor::AllocLZSS());
	d->Init(&in, false, 8);
	Bytes out(8);
	EXPECT_EQ(d->Read(out.data(), 8), 8);
	// After k the position is 1, and 5 back is -4; after three zeros it is 4, and 9 back is -5.
	// Both matches lie wholly before the block, so 1 + 3 + 3 + 1 = 8 words come out and decoding
	// goes on to the m.
	EXPECT_EQ(out, (Bytes{ 'k', 0, 0, 0, 0, 0, 0, 'm' }));
	EXPECT_TRUE(d->IsCorrupt());
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("kaCompressor_LZSS: corrupt stream"), std::string::npos);
}

TEST_F(CompressorTest, LZWImpossibleCodesStopWithOneWarning) {
	struct Case {
		std::vector<int> codes;
		Bytes produced;
	};
	const Case cases[] = {
		{ { 300 }, {} },                    // a start code above 255
		{ { 'a', 'b', 400 }, { 'a', 'b' } },   // above the next free code
	};
	for (const Case &c : cases) {
		// Warnings would otherwise add up across the cases and break the count of one.
		Common().Clear();
		BitWriter stream;
		for (const int code : c.codes) {
			stream.Put(static_cast<uint32_t>(code), 9);
		}
		kaFile_Memory in("in", reinterpret_cast<const char *>(stream.bytes.data()), static_cast<int>(stream.bytes.size()));
		std::unique_ptr<kaCompressor> d(kaCompressor::AllocLZW());
		d->Init(&in, false, 8);
		uint8_t out[16];
		EXPECT_EQ(d->Read(out, 16), static_cast<int>(c.produced.size()));
		EXPECT_EQ(Bytes(out, out + c.produced.size()), c.produced);
		// A second read must stay at the end and add no further warning.
		EXPECT_EQ(d->Read(out, 16), 0);
		EXPECT_EQ(Common().warnings.size(), 1u);
	}
}

TEST_F(CompressorTest, CompressionRatio) {
	kaFile_Memory out("out");
	std::unique_ptr<kaCompressor> c(kaCompressor::AllocRunLength_ZeroBased());
	c->Init(&out, true, 8);
	const Bytes zeros(1000, 0);
	c->Write(zeros.data(), 1000);
	c->FinishCompress();
	// The ratio is the percentage saved, not the size that remains: 1000 zeros shrink to a few
	// bytes, so it lies close to 100.
	EXPECT_GT(c->GetCompressionRatio(), 90.0f);
	std::unique_ptr<kaCompressor> none(kaCompressor::AllocNoCompression());
	// Asked before Init, so there are no byte counts to divide and the answer has to be zero.
	EXPECT_EQ(none->GetCompressionRatio(), 0.0f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
