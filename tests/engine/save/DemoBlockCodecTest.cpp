// Packing and unpacking of demo block payloads: exact command streams for known inputs, long mixed
// streams through both windows and through an independent decoder, and crafted payloads that must
// fail their block without touching the decoder's state.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/save/DemoBlock.h"
#include "lib/crypto/Crypto.h"
#include "renderer/codecs/Zlib.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace kaDemoBlock;
// Blocks of bytes are packed by encoder_t, unpacked by decoder_t and compared, with both sides
// keeping a window of earlier data that later blocks may copy from. Blocks must therefore be
// decoded in the order they were packed, and a reset has to reach both sides at the same block.
// Inside a packed payload, commands come in groups: a literal code (count times two, plus one for
// delta literals), a match length, and a distance if that length is not zero. ReadInner takes a
// payload apart into these numbers, while Craft builds payloads by hand, including broken ones.
// Prime fills a decoder with known history for the tests of distances and sliding.
typedef std::vector<uint8_t> bytes_t;

// A small xorshift generator with fixed seeds, so a failing stream can be produced again. The
// state must not be zero, since zero would produce only zeros.
struct Rng {
	uint64_t x;
	uint64_t Next() {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		return x;
	}
	// The bound must not be zero, because it is used as a divisor.
	uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }
};

// A recorded-like stream: frames of a state table that mostly repeats with small changes, some
// frames of noise, some long runs, and now and then a copy of something far back.
bytes_t DemoLikeStream(size_t size, uint64_t seed) {
	// Adding one keeps a seed of 0 from leaving the generator in its all-zero state.
	Rng rng{seed * 2654435761u + 1};
	bytes_t state(3000);
	for (uint8_t &b : state) {
		b = uint8_t(rng.Below(4) == 0 ? rng.Next() : 0);
	}
	bytes_t out;
	// The largest single step appends 60000 bytes, so the reserve covers the overshoot past size
	// and the vector does not grow again. The resize at the end cuts the overshoot off.
	out.reserve(size + 70000);
	while (out.size() < size) {
		switch (rng.Below(10)) {
		case 0: // noise
			for (uint32_t n = 1 + rng.Below(20000); n > 0; n--) {
				out.push_back(uint8_t(rng.Next()));
			}
			break;
		case 1: // a run
			out.insert(out.end(), 1 + rng.Below(5000), uint8_t(rng.Next()));
			break;
		case 2: // something from long ago
			// While the stream is still short this case adds nothing, and the loop simply draws
			// again.
			if (out.size() > 100000) {
				// The reach of 3000000 bytes goes beyond the farthest distance of 2097152, so some
				// copies lie outside the usable history and the encoder has to cope without them.
				const size_t back = 1 + rng.Below(uint32_t(std::min<size_t>(out.size(), 3000000)));
				// Limiting the length to back keeps the source within the bytes that existed
				// before the copy began.
				const size_t len = std::min<size_t>(back, 1 + rng.Below(60000));
				const size_t from = out.size() - back;
				for (size_t i = 0; i < len; i++) {
					out.push_back(out[from + i]);
				}
			}
			break;
		default: // a frame: the table with a few fields changed
			// The changes stay in the table, so successive frames drift: at most 39 of the 3000
			// bytes are touched between two frames.
			for (uint32_t n = rng.Below(40); n > 0; n--) {
				state[rng.Below(uint32_t(state.size()))] += uint8_t(1 + rng.Below(3));
			}
			out.insert(out.end(), state.begin(), state.end());
			break;
		}
	}
	out.resize(size);
	return out;
}

// The command varints and the literal section of a packed payload.
struct Inner {
	// All numbers in one flat list, without grouping. For instance 2, 99, 1 reads as one literal,
	// then 99 bytes from distance 1.
	std::vector<uint32_t> commands;
	bytes_t literals;
};

// Undoes the two layers of a payload: a 4-byte inner size before the zlib stream, and inside it a
// 4-byte command length, the commands and then the literals. It expects a well-formed payload from
// the encoder and does no bounds checks of its own.
Inner ReadInner(const bytes_t &payload) {
	Inner inner;
	uint32_t innerSize;
	memcpy(&innerSize, payload.data(), 4);
	bytes_t raw(innerSize);
	EXPECT_EQ(Zlib_Inflate(payload.data() + 4, int(payload.size() - 4), raw.data(), int(innerSize), true), 0);
	uint32_t commandLength;
	memcpy(&commandLength, raw.data(), 4);
	size_t p = 4;
	while (p < 4 + commandLength) {
		uint32_t v = 0;
		for (int shift = 0;; shift += 7) {
			const uint8_t b = raw[p++];
			// Seven bits per byte, lowest group first. The bytes 0xAC 0x02 give 44 + (2 << 7) =
			// 300.
			v |= uint32_t(b & 0x7F) << shift;
			if ((b & 0x80) == 0) {
				break;
			}
		}
		inner.commands.push_back(v);
	}
	inner.literals.assign(raw.begin() + 4 + commandLength, raw.end());
	return inner;
}

// A packed payload from a hand-made command section (raw varint bytes) and literal section.
bytes_t Craft(const bytes_t &commandBytes, const bytes_t &literals, int64_t innerSizeDelta = 0,
              int64_t commandLengthDelta = 0) {
	bytes_t inner(4);
	// The two deltas falsify only the stored counts, never the bytes they describe. The sum is
	// done in 64 signed bits so that a delta of -1 works.
	const uint32_t c = uint32_t(int64_t(commandBytes.size()) + commandLengthDelta);
	memcpy(inner.data(), &c, 4);
	inner.insert(inner.end(), commandBytes.begin(), commandBytes.end());
	inner.insert(inner.end(), literals.begin(), literals.end());
	bytes_t out(4 + size_t(Zlib_CompressBound(int(inner.size()))));
	const uint32_t innerSize = uint32_t(int64_t(inner.size()) + innerSizeDelta);
	memcpy(out.data(), &innerSize, 4);
	// The buffer was sized for the worst case, so it is cut to the real compressed length here.
	// Leftover bytes would otherwise become part of the payload.
	out.resize(4 + size_t(Zlib_Compress(inner.data(), int(inner.size()), out.data() + 4, 6)));
	return out;
}

bytes_t Varints(std::initializer_list<uint32_t> values) {
	bytes_t out;
	for (uint32_t v : values) {
		PutVarint(out, v);
	}
	return out;
}

std::string Sha256Hex(const uint8_t *data, size_t length) {
	unsigned char digest[32];
	kaCrypto::SHA256(data, length, digest);
	char text[65];
	for (int i = 0; i < 32; i++) {
		// Each call writes two digits and a terminator, which the next call overwrites; the last
		// terminator lands in text[64].
		snprintf(text + 2 * i, 3, "%02x", digest[i]);
	}
	return text;
}

TEST(DemoBlockCodecTest, VarintsAreLittleEndianBase128) {
	const struct {
		uint32_t value;
		bytes_t encoded;
	} cases[] = {
	    {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}},
	    {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
	};
	for (const auto &c : cases) {
		// The byte already in the vector shows that PutVarint appends and does not replace what is
		// there.
		bytes_t out = {0xEE};
		PutVarint(out, c.value);
		bytes_t expected = {0xEE};
		expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
		EXPECT_EQ(out, expected) << c.value;
	}
}

TEST(DemoBlockCodecTest, EqualBytesPackAsOneLiteralAndAMatchThenAsARepeat) {
	encoder_t encoder;
	decoder_t decoder;
	const bytes_t block(100, 'q');
	bytes_t out, back(100);

	ASSERT_EQ(encoder.Pack(block.data(), block.size(), 6, out), 1);
	Inner first = ReadInner(out);
	// One literal has code 2. The other 99 bytes are a match at distance 1, which overlaps its own
	// output and so repeats the letter.
	EXPECT_EQ(first.commands, (std::vector<uint32_t>{2, 99, 1}));
	EXPECT_EQ(first.literals, bytes_t{'q'});
	EXPECT_EQ(encoder.repeatDistance, 1u);
	ASSERT_TRUE(decoder.Unpack(1, out.data(), out.size(), back.data(), 100));
	EXPECT_EQ(back, block);

	ASSERT_EQ(encoder.Pack(block.data(), block.size(), 6, out), 1);
	Inner second = ReadInner(out);
	// No literals are needed now, since the window ends in the same letter. Distance 0 means the
	// previous distance again, here 1, which both sides must have carried over from the first
	// block.
	EXPECT_EQ(second.commands, (std::vector<uint32_t>{0, 100, 0}));
	EXPECT_TRUE(second.literals.empty());
	ASSERT_TRUE(decoder.Unpack(1, out.data(), out.size(), back.data(), 100));
	EXPECT_EQ(back, block);
	EXPECT_EQ(decoder.repeatDistance, 1u);
	EXPECT_EQ(decoder.fill, 200u);
}

TEST(DemoBlockCodecTest, EmptyAndLevelZeroBlocksAreStoredAndStillKeptAsHistory) {
	encoder_t encoder;
	// Filled beforehand to show that packing an empty block clears the output.
	bytes_t out = {1, 2, 3};
	EXPECT_EQ(encoder.Pack(nullptr, 0, 6, out), 0);
	EXPECT_TRUE(out.empty());
	EXPECT_EQ(encoder.fill, 0u);

	const bytes_t block(5000, 7);
	EXPECT_EQ(encoder.Pack(block.data(), block.size(), 0, out), 0);
	EXPECT_EQ(out, block);
	EXPECT_EQ(encoder.fill, 5000u);
	// The stored block is history: the next one matches it at once.
	ASSERT_EQ(encoder.Pack(block.data(), block.size(), 6, out), 1);
	// Found through the hash table over the stored bytes; the newest sparse entry is 8 back.
	EXPECT_EQ(ReadInner(out).commands, (std::vector<uint32_t>{0, 5000, 8}));
}

TEST(DemoBlockCodecTest, StoredBlockKeepsTheRepeatDistanceForDeltasAndDistanceZero) {
	Rng rng{99};
	bytes_t x(4096), y(4096);
	for (uint8_t &b : x) b = uint8_t(rng.Next());
	for (uint8_t &b : y) b = uint8_t(rng.Next());
	// Two copies of the same noise: the second half can only match the first, which sets the
	// repeat distance to 4096 for the steps below.
	bytes_t a = x;
	a.insert(a.end(), x.begin(), x.end());
	// y again with every fourth of its first bytes changed: deltas against y, then a repeat of y.
	bytes_t c = y;
	// Changes 16 bytes, at 0, 4 and so on up to 60, leaving gaps too short to be worth a match of
	// their own.
	for (size_t i = 0; i < 64; i += 4) {
		c[i] ^= 0x55;
	}

	encoder_t encoder;
	decoder_t decoder;
	bytes_t out, back;
	ASSERT_EQ(encoder.Pack(a.data(), a.size(), 6, out), 1);
	ASSERT_EQ(encoder.repeatDistance, 4096u);
	back.resize(a.size());
	ASSERT_TRUE(decoder.Unpack(1, out.data(), out.size(), back.data(), uint32_t(a.size())));

	// Noise does not shrink, so y is stored. It fills window positions 8192 to 12287, and c will
	// start at 12288, so the kept distance of 4096 leads from any byte of c to the same byte of y.
	ASSERT_EQ(encoder.Pack(y.data(), y.size(), 6, out), 0);
	EXPECT_EQ(encoder.repeatDistance, 4096u); // a block that did not shrink keeps it
	back.resize(y.size());
	ASSERT_TRUE(decoder.Unpack(0, out.data(), out.size(), back.data(), uint32_t(y.size())));
	EXPECT_EQ(decoder.repeatDistance, 4096u);

	ASSERT_EQ(encoder.Pack(c.data(), c.size(), 6, out), 1);
	const Inner inner = ReadInner(out);
	ASSERT_GE(inner.commands.size(), 3u);
	EXPECT_EQ(inner.commands[0] & 1, 1u) << "the block starts with delta literals";
	EXPECT_NE(inner.commands[1], 0u);
	EXPECT_EQ(inner.commands[2], 0u) << "and continues with the repeat distance";
	back.resize(c.size());
	ASSERT_TRUE(decoder.Unpack(1, out.data(), out.size(), back.data(), uint32_t(c.size())));
	EXPECT_EQ(back, c);
}

TEST(DemoBlockCodecTest, HashTableHoldsEveryEighthPositionPlusOneAndIsAllocatedOnce) {
	encoder_t encoder;
	const bytes_t stream = DemoLikeStream(3 << 20, 5);
	bytes_t out;
	const uint32_t *table = nullptr;
	for (size_t at = 0; at < stream.size(); at += 262144) {
		// This is the start of the fifth block, so the table is checked across a reset as well as
		// across ordinary packing.
		if (at == 1048576) {
			encoder.Reset();
		}
		encoder.Pack(stream.data() + at, 262144, 6, out);
		// Taken after the first Pack, so that allocation is allowed and any later move of the
		// table shows up.
		if (table == nullptr) {
			table = encoder.hashTable.data();
		}
		EXPECT_EQ(encoder.hashTable.data(), table);
		EXPECT_EQ(encoder.insertCursor % 8, 0u);
	}
	ASSERT_EQ(encoder.hashTable.size(), size_t(HASH_ENTRIES));
	size_t used = 0;
	for (uint32_t entry : encoder.hashTable) {
		// Entries hold the position plus one, which leaves 0 free to mean empty. Subtract one
		// before using an entry as a window position.
		if (entry != 0) {
			used++;
			EXPECT_EQ((entry - 1) % 8, 0u);
			ASSERT_LT(entry - 1, encoder.fill);
		}
	}
	EXPECT_GT(used, 1000u);
	encoder.Reset();
	for (uint32_t entry : encoder.hashTable) {
		ASSERT_EQ(entry, 0u);
	}
}

// Packs a stream in blocks of varying size, with resets and level changes at some blocks, and
// decodes each block back; both windows must keep the same fill throughout. Returns a line of the
// block's index and digest for every block to digests, and the blocks to records.
void RoundTrip(const bytes_t &stream, uint64_t seed, FILE *records = nullptr,
               std::vector<std::string> *digests = nullptr) {
	Rng rng{seed};
	encoder_t encoder;
	decoder_t decoder;
	job_t job;
	bytes_t back;
	size_t at = 0;
	int packed = 0, stored = 0, index = 0;
	while (at < stream.size()) {
		// One block in eight asks for the largest size, the others for 1 to 262144 bytes, and the
		// end of the stream cuts the last one short.
		const size_t n = std::min<size_t>(stream.size() - at,
		                                  rng.Below(8) == 0 ? MAX_RAW_SIZE : 1 + rng.Below(262144));
		job.header = header_t();
		// The first block is always a reset. The random draw comes first in the condition, so it
		// happens for every block and the sequence does not depend on the index.
		const bool reset = rng.Below(25) == 0 || index == 0;
		job.header.flags = reset ? FLAG_RESET : 0;
		job.raw.assign(stream.begin() + long(at), stream.begin() + long(at + n));
		PackJob(encoder, rng.Below(10) == 0 ? 0 : 6, job);
		// PackJob empties raw, so the comparison further down has to use the original stream.
		ASSERT_TRUE(job.raw.empty());
		ASSERT_EQ(job.header.rawSize, n);
		ASSERT_EQ(job.header.storedSize, job.stored.size());
		ASSERT_EQ(job.header.payloadCrc, uint32_t(crc32(0, job.stored.data(), uInt(job.stored.size()))));
		(job.header.codec == CODEC_PACKED ? packed : stored)++;
		if (job.header.codec == CODEC_PACKED) {
			ASSERT_LT(job.stored.size(), n);
		}

		// The decoder learns of a reset only from the header, and must apply it before unpacking.
		// Otherwise its history and repeat distance would no longer match the encoder's.
		if ((job.header.flags & FLAG_RESET) != 0) {
			decoder.Reset();
		}
		back.assign(n, 0);
		ASSERT_TRUE(decoder.Unpack(job.header.codec, job.stored.data(), job.stored.size(), back.data(), uint32_t(n)))
		    << "block " << index;
		ASSERT_TRUE(memcmp(back.data(), stream.data() + at, n) == 0) << "block " << index;
		// Equal output alone would not reveal windows that had drifted apart; a later distance
		// would then point at the wrong bytes.
		ASSERT_EQ(decoder.fill, encoder.fill) << "block " << index;
		ASSERT_EQ(decoder.repeatDistance, encoder.repeatDistance) << "block " << index;
		ASSERT_LE(decoder.window.size(), WINDOW_LIMIT);

		if (records != nullptr) {
			digests->push_back(std::to_string(index) + " " + Sha256Hex(stream.data() + at, n));
			// A record is the flags, the codec, the two 32-bit sizes and the stored bytes, written
			// without padding. The script that reads the file depends on this layout.
			const uint8_t head[2] = {job.header.flags, job.header.codec};
			const uint32_t sizes[2] = {job.header.rawSize, job.header.storedSize};
			fwrite(head, 1, 2, records);
			fwrite(sizes, 4, 2, records);
			fwrite(job.stored.data(), 1, job.stored.size(), records);
		}
		at += n;
		index++;
	}
	EXPECT_GT(packed, 0);
	// A short stream may by chance contain no stored block, so this is only demanded after more
	// than 50.
	if (index > 50) {
		EXPECT_GT(stored, 0);
	}
}

TEST(DemoBlockCodecTest, MixedStreamsRoundTripBlockByBlock) {
	const size_t sizes[] = {1u << 20, 7u << 20, 50u << 20};
	for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
		SCOPED_TRACE(sizes[i]);
		RoundTrip(DemoLikeStream(sizes[i], i + 1), i + 100);
	}
}

TEST(DemoBlockCodecTest, IndependentDecoderAgreesOnEveryBlock) {
	ScopedTempDir dir("demo-codec");
	const std::string path = dir.Path() + "/blocks.bin";
	const bytes_t stream = DemoLikeStream(9u << 20, 42);
	FILE *records = fopen(path.c_str(), "wb");
	ASSERT_NE(records, nullptr);
	std::vector<std::string> expected;
	RoundTrip(stream, 7, records, &expected);
	// Closing the file flushes it, which must happen before the script opens it.
	fclose(records);
	// A fatal failure inside RoundTrip only leaves that function, so it is checked for here before
	// its incomplete records are used.
	ASSERT_FALSE(HasFatalFailure());
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/block_decoder.py", {"records", path});
	ASSERT_EQ(run.status, 0);
	std::vector<std::string> lines;
	for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
		lines.push_back(run.out.substr(at, end - at));
	}
	EXPECT_EQ(lines, expected);
}

// Primes a decoder with stored history; returns the history bytes.
bytes_t Prime(decoder_t &decoder, size_t total) {
	// The history is noise sent through codec 0 in pieces of at most MAX_RAW_SIZE. Stored blocks
	// set no repeat distance, so the decoder ends up with history but a distance of 0.
	Rng rng{3};
	bytes_t history(total);
	for (uint8_t &b : history) b = uint8_t(rng.Next());
	bytes_t out;
	for (size_t at = 0; at < total; at += MAX_RAW_SIZE) {
		const size_t n = std::min<size_t>(MAX_RAW_SIZE, total - at);
		out.resize(n);
		EXPECT_TRUE(decoder.Unpack(0, history.data() + at, n, out.data(), uint32_t(n)));
	}
	return history;
}

TEST(DemoBlockCodecTest, BrokenPayloadsFailWithoutChangingTheDecoder) {
	const bytes_t lit4 = {1, 2, 3, 4};
	const bytes_t good = Craft(Varints({8, 4, 3}), lit4); // 4 literals, then 4 bytes from 3 back
	bytes_t badAdler = good;
	// A zlib stream ends with its Adler-32 checksum, so this damages the checksum and leaves the
	// compressed data intact.
	badAdler.back() ^= 0x40;
	bytes_t noDeflate = {8, 0, 0, 0};

	// Most rows vary the well-formed payload in one respect. With four literals available, code 10
	// asks for five and code 6 leaves one over. In the row with match length 5, 4 + 5 = 9 bytes
	// exceed the 8 of the block. The varint rows still carry the value 8 in their low bits, so it
	// is the encoding that must be refused.
	const struct {
		const char *name;
		int codec;
		bytes_t payload;
		uint32_t rawLength;
		bool ok;
	} cases[] = {
	    {"well formed", 1, good, 8, true},
	    {"inner size too large", 1, Craft(Varints({8, 4, 3}), lit4, +1), 8, false},
	    {"inner size too small", 1, Craft(Varints({8, 4, 3}), lit4, -1), 8, false},
	    {"inner size beyond what the block can need", 1, Craft(bytes_t(200, 0), {}), 8, false},
	    {"adler-32 mismatch", 1, badAdler, 8, false},
	    {"stored payload of 3 bytes", 1, bytes_t{1, 2, 3}, 8, false},
	    {"no zlib stream", 1, noDeflate, 8, false},
	    {"empty command section", 1, Craft({}, lit4), 4, false},
	    {"command length past the inner stream", 1, Craft(Varints({8, 0}), lit4, 0, 5), 4, false},
	    {"literal code is the last command byte", 1, Craft(Varints({8}), lit4), 4, false},
	    {"match distance missing", 1, Craft(Varints({8, 4}), lit4), 8, false},
	    {"literals run past their section", 1, Craft(Varints({10, 0}), lit4), 5, false},
	    {"literals left over", 1, Craft(Varints({6, 0}), lit4), 3, false},
	    {"output short", 1, Craft(Varints({8, 0}), lit4), 9, false},
	    {"match past the output", 1, Craft(Varints({8, 5, 3}), lit4), 8, false},
	    {"delta literals with no distance", 1, Craft(Varints({9, 0}), lit4), 4, false},
	    {"distance zero with no distance", 1, Craft(Varints({8, 4, 0}), lit4), 8, false},
	    {"six-byte varint", 1, Craft({0x88, 0x80, 0x80, 0x80, 0x80, 0x00, 0}, lit4), 4, false},
	    {"fifth varint byte above 15", 1, Craft({0x88, 0x80, 0x80, 0x80, 0x10, 0}, lit4), 4, false},
	    {"raw size 0 packed", 1, bytes_t{}, 0, false},
	    {"raw size 0 stored", 0, bytes_t{}, 0, true},
	    {"raw size 0 with bytes", 0, bytes_t{1}, 0, false},
	    {"stored size differs", 0, bytes_t{1, 2, 3}, 4, false},
	    {"unknown codec", 2, bytes_t{1, 2, 3, 4}, 4, false},
	    {"raw size above 1 MiB", 0, bytes_t{}, MAX_RAW_SIZE + 1, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		decoder_t decoder;
		Prime(decoder, 16);
		// The extra byte keeps the buffer non-empty even when the raw length is 0.
		bytes_t out(c.rawLength + 1, 0xCC);
		const bool ok = decoder.Unpack(c.codec, c.payload.data(), c.payload.size(), out.data(), c.rawLength);
		EXPECT_EQ(ok, c.ok);
		if (!ok) {
			// A failed block must leave both values as Prime left them, even if the error only
			// appears after some commands have been read.
			EXPECT_EQ(decoder.fill, 16u);
			EXPECT_EQ(decoder.repeatDistance, 0u);
		}
	}
	decoder_t decoder;
	Prime(decoder, 16);
	bytes_t out(8);
	ASSERT_TRUE(decoder.Unpack(1, good.data(), good.size(), out.data(), 8));
	// The match starts at the 2 and copies 2, 3, 4; its fourth byte is then the 2 it has just
	// written.
	EXPECT_EQ(out, (bytes_t{1, 2, 3, 4, 2, 3, 4, 2}));
	EXPECT_EQ(decoder.repeatDistance, 3u);
	// A later failure keeps that distance.
	ASSERT_FALSE(decoder.Unpack(1, badAdler.data(), badAdler.size(), out.data(), 8));
	EXPECT_EQ(decoder.repeatDistance, 3u);
	EXPECT_EQ(decoder.fill, 24u);
}

TEST(DemoBlockCodecTest, DistancesReachTheHistoryAndNoFurther) {
	// 4 literals, then 4 bytes copied from distance d.
	auto payload = [](uint32_t d) { return Craft(Varints({8, 4, d}), {9, 9, 9, 9}); };
	bytes_t out(8);
	{
		decoder_t decoder;
		Prime(decoder, 100);
		// Distances count back from the current output position, so the literals add to the reach:
		// 100 bytes of history plus 4 literals allow 104, and 105 is one too far.
		const bytes_t beyond = payload(105);
		EXPECT_FALSE(decoder.Unpack(1, beyond.data(), beyond.size(), out.data(), 8));
		const bytes_t edge = payload(104);
		EXPECT_TRUE(decoder.Unpack(1, edge.data(), edge.size(), out.data(), 8));
	}
	{
		decoder_t decoder;
		const bytes_t history = Prime(decoder, 3u << 20);
		// With 3 MiB of history available it is the distance limit of 2 MiB that refuses this, by
		// one byte.
		const bytes_t tooFar = payload(2097153);
		EXPECT_FALSE(decoder.Unpack(1, tooFar.data(), tooFar.size(), out.data(), 8));
		EXPECT_EQ(decoder.fill, 3u << 20);
		const bytes_t farthest = payload(2097152);
		ASSERT_TRUE(decoder.Unpack(1, farthest.data(), farthest.size(), out.data(), 8));
		// The match begins 4 bytes after the history ends, so its source is 3145728 + 4 - 2097152
		// = 1048580.
		const size_t from = (3u << 20) + 4 - 2097152;
		EXPECT_TRUE(memcmp(out.data() + 4, history.data() + from, 4) == 0);
	}
}

TEST(DemoBlockCodecTest, WindowSlidesAfterFiveMebibytesAndKeepsTwoOfHistory) {
	decoder_t decoder;
	const bytes_t history = Prime(decoder, 5u << 20);
	EXPECT_EQ(decoder.fill, 5u << 20);
	// Match first, so the farthest byte is the oldest one that must survive.
	const bytes_t farthest = Craft(Varints({0, 4, 2097152, 8, 0}), {9, 9, 9, 9});
	bytes_t out(8);
	ASSERT_TRUE(decoder.Unpack(1, farthest.data(), farthest.size(), out.data(), 8));
	EXPECT_EQ(decoder.window.size(), WINDOW_LIMIT);
	// The slide came first and kept 2097152 bytes, and the 8 bytes of this block follow them.
	EXPECT_EQ(decoder.fill, 2097152u + 8);
	EXPECT_TRUE(memcmp(out.data(), history.data() + (5u << 20) - 2097152, 4) == 0);

	// The slide drops whole multiples of eight and moves the tail to the front.
	bytes_t window(WINDOW_LIMIT);
	for (size_t i = 0; i < window.size(); i++) window[i] = uint8_t(i * 7);
	uint64_t fill = 4194304 + 13;
	// Keeping 2097152 of 4194317 bytes would allow dropping 2097165, which is rounded down to
	// 2097160. The 5 bytes of rounding stay in the window. Shifting by a multiple of eight also
	// keeps positions that are multiples of eight that way, as the hash table entries require.
	EXPECT_EQ(MakeRoom(window, fill), 2097152u + 8);
	EXPECT_EQ(fill, 2097152u + 5);
	EXPECT_EQ(window[0], uint8_t((2097152u + 8) * 7));
	// With little in the window nothing is dropped, and the buffer grows only as far as the fill
	// plus one block of the largest size.
	uint64_t small = 10;
	bytes_t empty;
	EXPECT_EQ(MakeRoom(empty, small), 0u);
	EXPECT_EQ(empty.size(), MAX_RAW_SIZE + 10);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
