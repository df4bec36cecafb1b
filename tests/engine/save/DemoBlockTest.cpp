// The demo block layer: where the builder cuts the stream, which headers are valid, what the reader
// reports for each kind of damage and where, which blocks it delivers, and the seek-point listing,
// checked against an independent Python walker of the headers.

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/save/DemoBlock.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace kaDemoBlock;

namespace {

// The script that AgreesWithTheIndependentWalker runs on its test files. Its standard output is
// compared with TimelineJson character by character, so the two must change together.
const std::string walker = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/block_walker.py";
// Equals the length of StreamHeader(): 12 characters of text plus 5 more bytes. Recording starts
// its file with that header, so its first block offset is 17 as well.
const uint64_t FIRST_BLOCK = 17;

// A file in memory; counts what the reader and the timeline ask of it.
class MemorySource : public source_t {
public:
	explicit MemorySource(std::vector<uint8_t> data) : bytes(std::move(data)) {}

	bool Seek(uint64_t offset) override {
		seeks++;
		// An offset equal to the size is accepted, so a seek to the very end works and the next
		// Read returns 0. The call is counted even when it is refused.
		if (failSeeks || offset > bytes.size()) {
			return false;
		}
		pos = offset;
		return true;
	}
	size_t Read(void *buffer, size_t length) override {
		// Clamps to what is left: at position 90 of 100 bytes, a request for 777 copies 10. The
		// subtraction cannot wrap, because Seek refuses offsets past the end and Read stops at it.
		const size_t n = std::min<uint64_t>(length, bytes.size() - pos);
		std::memcpy(buffer, bytes.data() + pos, n);
		pos += n;
		// The timeline test bounds this sum to show that listing a file costs header reads and not
		// payload reads.
		bytesRead += n;
		return n;
	}

	std::vector<uint8_t> bytes;
	uint64_t pos = 0;
	bool failSeeks = false;
	int seeks = 0;
	uint64_t bytesRead = 0;
};

std::vector<uint8_t> StreamHeader() {
	std::vector<uint8_t> out = {'v', 'e', 'l', 'M', 'o', 'r', ' ', 'R', 'D', 'E', 'M', 'O', 0, 4, 0, 0, 0};
	return out;
}

// Writes jobs as the writer does: header, then the stored payload.
void WriteJob(job_t &job, std::vector<uint8_t> &file) {
	// A job that did not go through PackJob has no stored bytes yet, so its raw bytes become the
	// payload. An empty block leaves both vectors empty and is written as a bare header.
	if (job.stored.empty() && !job.raw.empty()) {
		job.stored = job.raw;
	}
	// The size and the checksum have to be filled in before WriteHeader, since the header carries
	// a CRC over its own fields and a later change would make ReadHeader refuse it.
	job.header.storedSize = uint32_t(job.stored.size());
	job.header.payloadCrc = PayloadChecksum(job.stored.data(), job.stored.size());
	uint8_t raw[HEADER_SIZE];
	WriteHeader(job.header, raw);
	file.insert(file.end(), raw, raw + HEADER_SIZE);
	file.insert(file.end(), job.stored.begin(), job.stored.end());
}

// Records a stream through a builder and keeps the header offset of every block.
struct Recording {
	builder_t builder;
	jobList_t jobs;
	encoder_t encoder;
	// Set this before the first Flush; it decides whether blocks pass through the encoder or are
	// stored as they are.
	bool packed = false;
	std::vector<uint8_t> file = StreamHeader();
	std::vector<uint64_t> offsets;
	std::vector<header_t> headers;

	// Writes out whatever blocks the builder has closed so far, in order. The offset is taken
	// before WriteJob, while file.size() is still the place of the header, and the header copy
	// after it, once codec, stored size and checksum are settled. Without the clear at the end the
	// next Flush would write the same blocks again.
	void Flush() {
		for (auto &job : jobs) {
			if (packed) {
				// One encoder serves the whole recording, because a packed block may refer back to
				// bytes of earlier blocks. Blocks must therefore be packed in stream order.
				PackJob(encoder, 6, *job);
			}
			offsets.push_back(file.size());
			WriteJob(*job, file);
			headers.push_back(job->header);
		}
		jobs.clear();
	}
	// With force left at true the frame end closes the block, so a small frame becomes a block of
	// its own. Tests that name blocks by index rely on this.
	void Frame(const std::string &bytes, int64_t duration = 10, bool force = true) {
		builder.Append(bytes.data(), bytes.size(), jobs);
		builder.EndFrame(duration, force, jobs);
		Flush();
	}
	void Op(const std::function<void(builder_t &, jobList_t &)> &op) {
		op(builder, jobs);
		Flush();
	}
};

// Read returns 0 both at the end of the data and after an error, so callers have to look at
// reader.error and reachedCleanEnd to tell them apart. A block longer than 777 bytes is handed out
// over several calls.
std::string ReadAll(reader_t &reader) {
	std::string out;
	char buffer[777];
	size_t n;
	while ((n = reader.Read(buffer, sizeof(buffer))) > 0) {
		out.append(buffer, n);
	}
	return out;
}

std::vector<uint8_t> HeaderBytes(const header_t &h) {
	std::vector<uint8_t> out(HEADER_SIZE);
	WriteHeader(h, out.data());
	return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// builder

TEST(DemoBlockBuilderTest, FinishingAtOnceIsOneEmptyFinalBlock) {
	builder_t b;
	jobList_t jobs;
	b.Finish(true, jobs);
	ASSERT_EQ(jobs.size(), 1u);
	const header_t &h = jobs[0]->header;
	EXPECT_EQ(h.flags, FLAG_RESET | FLAG_FRAME_END | FLAG_FINAL);
	EXPECT_EQ(h.rawSize, 0u);
	EXPECT_EQ(h.codec, CODEC_STORED);
	// Once finished, the builder ignores further calls whichever argument they pass; otherwise a
	// second final block would follow the first.
	b.Finish(true, jobs);
	b.Finish(false, jobs);
	EXPECT_EQ(jobs.size(), 1u);
}

TEST(DemoBlockBuilderTest, SegmentAfterBareFrameEndsClosesAnEmptyCountedBlock) {
	builder_t b;
	jobList_t jobs;
	// Unforced frame ends without data close nothing; their counts are held back. BeginSegment
	// then has to put them in a block, or two frames and 10 + 15 = 25 of duration would be lost
	// before the segment starts.
	b.EndFrame(10, false, jobs);
	b.EndFrame(15, false, jobs);
	b.BeginSegment(jobs);
	ASSERT_EQ(jobs.size(), 1u);
	EXPECT_EQ(jobs[0]->header.rawSize, 0u);
	EXPECT_EQ(jobs[0]->header.frameCount, 2u);
	EXPECT_EQ(jobs[0]->header.duration, 25);
	EXPECT_EQ(jobs[0]->header.flags, FLAG_RESET | FLAG_FRAME_END);

	b.Append("x", 1, jobs);
	b.EndFrame(5, true, jobs);
	// Nothing is pending here, so this call adds no block and only marks the next one. The forced
	// frame end after it closes an empty block, which gives 3 jobs in total.
	b.BeginSegment(jobs);
	b.EndFrame(5, true, jobs);
	ASSERT_EQ(jobs.size(), 3u);
	const header_t &first = jobs[1]->header;
	EXPECT_EQ(first.flags, FLAG_RESET | FLAG_SEGMENT_START | FLAG_FRAME_END);
	// Segment numbers count from 0 at the first BeginSegment that is followed by a block with the
	// start flag. Frames and time run on across segments: this block starts at frame 2 and time
	// 25, the next at frame 3 and time 25 + 5 = 30.
	EXPECT_EQ(first.segment, 0u);
	EXPECT_EQ(first.firstFrame, 2u);
	EXPECT_EQ(first.startTime, 25);
	EXPECT_EQ(jobs[2]->header.segment, 1u);
	EXPECT_EQ(jobs[2]->header.firstFrame, 3u);
	EXPECT_EQ(jobs[2]->header.startTime, 30);
}

TEST(DemoBlockBuilderTest, LargeFramesSpanFullBlocks) {
	const struct {
		size_t frame;
		size_t fullBlocks;
		bool frameEndCloses; // whether the frame's end closes a remainder at once
	} cases[] = {
	    {2 * MAX_RAW_SIZE + MAX_RAW_SIZE / 2, 2, true},
	    {3 * MAX_RAW_SIZE, 3, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.frame);
		builder_t b;
		jobList_t jobs;
		std::vector<uint8_t> frame(c.frame);
		for (size_t i = 0; i < frame.size(); i++) {
			frame[i] = uint8_t(i * 7);
		}
		// Append closes a block as soon as it is full, without waiting for the frame's end. Such
		// blocks count no frame; the frame belongs to the block in which it ends.
		b.Append(frame.data(), frame.size(), jobs);
		ASSERT_EQ(jobs.size(), c.fullBlocks);
		for (size_t i = 0; i < c.fullBlocks; i++) {
			EXPECT_EQ(jobs[i]->header.rawSize, MAX_RAW_SIZE);
			EXPECT_EQ(jobs[i]->header.frameCount, 0u);
			EXPECT_EQ(jobs[i]->header.flags & FLAG_FRAME_END, 0);
			// Only the first block of the stream resets the packing history; the ones after it
			// continue from it.
			EXPECT_EQ(jobs[i]->header.flags & FLAG_RESET, i == 0 ? FLAG_RESET : 0);
		}
		b.EndFrame(40, false, jobs);
		if (c.frameEndCloses) {
			ASSERT_EQ(jobs.size(), c.fullBlocks + 1);
		} else {
			// A frame of exactly three full blocks leaves no bytes over, so its unforced end is
			// merely remembered. Finish then closes an empty block that carries frameCount 1 and
			// duration 40, so the frame is still counted.
			ASSERT_EQ(jobs.size(), c.fullBlocks);
			b.Finish(true, jobs);
			ASSERT_EQ(jobs.size(), c.fullBlocks + 1);
		}
		const header_t &last = jobs.back()->header;
		// Gives half a block for the first case and 0 for the second.
		EXPECT_EQ(last.rawSize, c.frame - c.fullBlocks * MAX_RAW_SIZE);
		EXPECT_EQ(last.frameCount, 1u);
		EXPECT_EQ(last.duration, 40);
		EXPECT_NE(last.flags & FLAG_FRAME_END, 0);
		std::vector<uint8_t> joined;
		for (auto &job : jobs) {
			joined.insert(joined.end(), job->raw.begin(), job->raw.end());
		}
		EXPECT_TRUE(joined == frame);
		EXPECT_EQ(b.totalRawBytes, c.frame);
	}
}

TEST(DemoBlockBuilderTest, KeyframesCarryTheirFlagAndOnlyTheFirstResets) {
	builder_t b;
	jobList_t jobs;
	b.Append("ab", 2, jobs);
	b.EndFrame(1, false, jobs);
	b.BeginKeyframe(jobs);
	b.EndKeyframe(jobs); // empty keyframe
	b.BeginKeyframe(jobs);
	b.Append("k1", 2, jobs);
	b.EndFrame(1, true, jobs);
	b.Append("k2", 2, jobs);
	b.EndFrame(1, true, jobs);
	b.Finish(true, jobs); // closes the open keyframe, then the final block
	// In order: the "ab" block, the empty keyframe, "k1", "k2", the empty block that closes the
	// keyframe left open, and the final block. A keyframe resets at its first block so that
	// reading can start there; the final block has no reset and goes on from the keyframe's
	// history.
	const uint8_t expected[] = {
	    FLAG_RESET | FLAG_FRAME_END,
	    FLAG_RESET | FLAG_FRAME_END | FLAG_KEYFRAME,
	    FLAG_RESET | FLAG_FRAME_END | FLAG_KEYFRAME,
	    FLAG_FRAME_END | FLAG_KEYFRAME,
	    FLAG_FRAME_END | FLAG_KEYFRAME,
	    FLAG_FRAME_END | FLAG_FINAL,
	};
	ASSERT_EQ(jobs.size(), std::size(expected));
	for (size_t i = 0; i < jobs.size(); i++) {
		EXPECT_EQ(jobs[i]->header.flags, expected[i]) << i;
	}
	EXPECT_EQ(jobs[1]->header.rawSize, 0u);
	EXPECT_EQ(jobs[4]->header.rawSize, 0u);
}

TEST(DemoBlockBuilderTest, ContinueAfterGoesOnFromTheCopiedBlock) {
	header_t h;
	h.flags = FLAG_RESET | FLAG_SEGMENT_START | FLAG_FRAME_END | FLAG_UNTIMED;
	h.rawSize = 300;
	h.segment = 2;
	h.firstFrame = 10;
	h.frameCount = 3;
	h.startTime = 100;
	h.duration = 7;
	builder_t b;
	// The builder takes up where a block that was copied, not built, left off. The next block
	// starts at frame 10 + 3 = 13 and time 100 + 7 = 107, and the raw total goes from 300 to 301.
	// The untimed flag stays in force, while the reset and segment start belong to the copied
	// block alone.
	b.ContinueAfter(h);
	jobList_t jobs;
	b.Append("x", 1, jobs);
	b.EndFrame(4, true, jobs);
	ASSERT_EQ(jobs.size(), 1u);
	const header_t &next = jobs[0]->header;
	EXPECT_EQ(next.flags, FLAG_FRAME_END | FLAG_UNTIMED);
	EXPECT_EQ(next.segment, 2u);
	EXPECT_EQ(next.firstFrame, 13u);
	EXPECT_EQ(next.startTime, 107);
	EXPECT_EQ(b.totalRawBytes, 301u);
	b.BeginSegment(jobs);
	b.Finish(true, jobs);
	EXPECT_EQ(jobs.back()->header.segment, 3u);

	// A copied final block leaves the builder finished: nothing more to close.
	builder_t done;
	h.flags = FLAG_FRAME_END | FLAG_FINAL;
	h.segment = 0;
	done.ContinueAfter(h);
	jobList_t none;
	done.Finish(true, none);
	EXPECT_TRUE(none.empty());
	// A header in segment 0 without the start flag means that no segment has begun yet, so the
	// counter stays at 0. The copied segment 2 above made the next one 3.
	EXPECT_EQ(done.segmentCounter, 0u);
}

// ---------------------------------------------------------------------------------------------
// headers

TEST(DemoBlockHeaderTest, FieldsRoundTripAtTheirOffsets) {
	header_t h;
	h.flags = FLAG_FRAME_END | FLAG_UNTIMED;
	h.codec = CODEC_PACKED;
	// The sizes have to satisfy ReadHeader as well as fill their bytes: a packed block needs a
	// stored size below its raw size, and the raw size may not exceed MAX_RAW_SIZE.
	h.rawSize = 0x000F1234;
	h.storedSize = 0x00001234;
	h.segment = 0x01020304;
	h.firstFrame = 0x0A0B0C0D;
	h.frameCount = 77;
	h.startTime = -5;
	h.duration = 0x0102030405060708;
	h.payloadCrc = 0xDEADBEEF;
	const std::vector<uint8_t> raw = HeaderBytes(h);
	// Four magic bytes come first, then the header size as a 16-bit value with its low byte first:
	// 0x34 is 52.
	EXPECT_EQ(std::memcmp(raw.data(), "VLQB\x34\x00", 6), 0);
	// Fields are little-endian. A start time of -5 takes the eight bytes from 28 to 35, FB
	// followed by seven FF; the duration starts at 36 with its low byte 08, and the payload
	// checksum at 44 with EF.
	EXPECT_EQ(raw[28], 0xFB);
	EXPECT_EQ(raw[35], 0xFF);
	EXPECT_EQ(raw[36], 0x08);
	EXPECT_EQ(raw[44], 0xEF);
	header_t back;
	ASSERT_TRUE(ReadHeader(raw.data(), back));
	EXPECT_EQ(back.flags, h.flags);
	EXPECT_EQ(back.codec, h.codec);
	EXPECT_EQ(back.rawSize, h.rawSize);
	EXPECT_EQ(back.storedSize, h.storedSize);
	EXPECT_EQ(back.segment, h.segment);
	EXPECT_EQ(back.firstFrame, h.firstFrame);
	EXPECT_EQ(back.frameCount, h.frameCount);
	EXPECT_EQ(back.startTime, h.startTime);
	EXPECT_EQ(back.duration, h.duration);
	EXPECT_EQ(back.payloadCrc, h.payloadCrc);
}

TEST(DemoBlockHeaderTest, Validity) {
	// Rows with damage 0 keep a correct header CRC, so a refusal there comes from the field rules
	// alone. The damage rows hold valid fields and fail because one byte changed: 3 lies in the
	// magic, 4 in the header size, 20 in a field and 49 in the header's CRC. The row with all
	// known flags leaves out the segment start, which may not stand beside a keyframe.
	const struct {
		const char *name;
		uint8_t flags;
		uint8_t codec;
		uint32_t raw;
		uint32_t stored;
		int damage; // 0 none, else a byte index to change after the CRC was written
		bool valid;
	} cases[] = {
	    {"stored", FLAG_RESET, 0, 100, 100, 0, true},
	    {"stored of 1 MiB", 0, 0, MAX_RAW_SIZE, MAX_RAW_SIZE, 0, true},
	    {"stored above 1 MiB", 0, 0, MAX_RAW_SIZE + 1, MAX_RAW_SIZE + 1, 0, false},
	    {"stored size differs", 0, 0, 100, 99, 0, false},
	    {"empty stored", 0, 0, 0, 0, 0, true},
	    {"packed smaller", 0, 1, 100, 99, 0, true},
	    {"packed not smaller", 0, 1, 100, 100, 0, false},
	    {"packed of raw size 0", 0, 1, 0, 0, 0, false},
	    {"unknown codec", 0, 2, 100, 50, 0, false},
	    {"segment start with reset", FLAG_RESET | FLAG_SEGMENT_START, 0, 1, 1, 0, true},
	    {"segment start without reset", FLAG_SEGMENT_START, 0, 1, 1, 0, false},
	    {"segment start with keyframe", FLAG_RESET | FLAG_SEGMENT_START | FLAG_KEYFRAME, 0, 1, 1, 0, false},
	    {"all known flags", 63 & ~FLAG_SEGMENT_START, 0, 1, 1, 0, true},
	    {"flag 64", 64, 0, 1, 1, 0, false},
	    {"flag 128", 128 | FLAG_RESET, 0, 1, 1, 0, false},
	    {"wrong magic", 0, 0, 1, 1, 3, false},
	    {"wrong size", 0, 0, 1, 1, 4, false},
	    {"wrong header CRC", 0, 0, 1, 1, 49, false},
	    {"field changed under the CRC", 0, 0, 1, 1, 20, false},
	};
	for (const auto &c : cases) {
		header_t h;
		h.flags = c.flags;
		h.codec = c.codec;
		h.rawSize = c.raw;
		h.storedSize = c.stored;
		std::vector<uint8_t> raw = HeaderBytes(h);
		if (c.damage) {
			// Flips a single bit, so the byte is sure to differ from what was written.
			raw[c.damage] ^= 0x01;
		}
		header_t back;
		EXPECT_EQ(ReadHeader(raw.data(), back), c.valid) << c.name;
	}
}

TEST(DemoBlockHeaderTest, PayloadChecksumIsTheCommonCrc) {
	// This is the published check value of CRC-32 for these nine digits, so another implementation
	// can verify payloads too.
	EXPECT_EQ(PayloadChecksum("123456789", 9), 0xCBF43926u);
	// Empty blocks depend on this: WriteJob passes the data pointer of an empty vector, which may
	// be null.
	EXPECT_EQ(PayloadChecksum(nullptr, 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// reader

namespace {

// Three stored blocks of 100 bytes; the last one final.
struct ThreeBlocks {
	Recording rec;
	std::string a = std::string(100, 'a'), b = std::string(100, 'b'), c = std::string(100, 'c');
	ThreeBlocks() {
		rec.Frame(a);
		rec.Frame(b);
		// The last frame end is not forced, so the block stays open and Finish closes it as the
		// final one. With Frame() here, Finish would add an empty fourth block. The headers land
		// at 17, 17 + 152 = 169 and 321, and the file is 473 bytes long.
		rec.builder.Append(c.data(), c.size(), rec.jobs);
		rec.builder.EndFrame(10, false, rec.jobs);
		rec.Op([](builder_t &bl, jobList_t &j) { bl.Finish(true, j); });
	}
};

// Makes a block's payload claim the packed codec while its bytes stay garbage, with a good CRC.
void MakeUndecodable(std::vector<uint8_t> &file, uint64_t at) {
	header_t h;
	ReadHeader(file.data() + at, h);
	h.codec = CODEC_PACKED;
	h.storedSize = h.rawSize - 1; // packed must claim less than it decodes to
	// The bytes behind the block are saved first, because the resize below cuts them off.
	std::vector<uint8_t> rest(file.begin() + at + HEADER_SIZE + h.rawSize, file.end());
	file.resize(at + HEADER_SIZE + h.storedSize);
	for (uint64_t i = at + HEADER_SIZE; i < file.size(); i++) {
		file[i] = uint8_t(0xF0 + i);
	}
	// The checksum comes after the new bytes and before WriteHeader. The reader then accepts both
	// CRCs and fails only in the decoder.
	h.payloadCrc = PayloadChecksum(file.data() + at + HEADER_SIZE, h.storedSize);
	WriteHeader(h, file.data() + at);
	file.insert(file.end(), rest.begin(), rest.end());
}

} // namespace

TEST(DemoBlockReaderTest, ReadsStoredBlocksToACleanEnd) {
	ThreeBlocks t;
	ASSERT_EQ(t.rec.offsets.size(), 3u);
	MemorySource source(t.rec.file);
	reader_t reader;
	reader.Open(&source, FIRST_BLOCK);
	EXPECT_EQ(ReadAll(reader), t.a + t.b + t.c);
	EXPECT_TRUE(reader.ended);
	EXPECT_TRUE(reader.reachedCleanEnd);
	EXPECT_EQ(reader.error, nullptr);
	EXPECT_EQ(reader.currentOffset, t.rec.offsets[2]);
	// Reading on in sequence never seeks again.
	EXPECT_EQ(source.seeks, 1);
}

TEST(DemoBlockReaderTest, DamageIsReportedAtTheFailingBlock) {
	// With blocks at 17, 169 and 321, cutting inside a header leaves 169 + 20 = 189 bytes, and
	// cutting inside a payload leaves 169 + 52 + 50 = 271. A faulty block delivers none of its
	// bytes, so only the 100 of the first block come out. A cut at 321 leaves two whole blocks: no
	// error, but no clean end either, as the final block is gone.
	const struct {
		const char *name;
		std::function<void(std::vector<uint8_t> &, const std::vector<uint64_t> &)> damage;
		const char *message; // nullptr: the data simply ends
		int block;           // whose offset the error names
		size_t delivered;    // bytes handed out before the end
	} cases[] = {
	    {"cut inside a header", [](auto &f, auto &o) { f.resize(o[1] + 20); }, MSG_HEADER_CUT, 1, 100},
	    {"cut inside a payload", [](auto &f, auto &o) { f.resize(o[1] + HEADER_SIZE + 50); }, MSG_BLOCK_CUT, 1, 100},
	    {"cut after a header", [](auto &f, auto &o) { f.resize(o[1] + HEADER_SIZE); }, MSG_BLOCK_CUT, 1, 100},
	    {"ends on a block boundary", [](auto &f, auto &o) { f.resize(o[2]); }, nullptr, 0, 200},
	    {"changed payload byte", [](auto &f, auto &o) { f[o[1] + HEADER_SIZE + 7] ^= 0x20; }, MSG_CHECKSUM, 1, 100},
	    {"changed header byte", [](auto &f, auto &o) { f[o[1] + 21] ^= 0x01; }, MSG_HEADER_INVALID, 1, 100},
	    {"payload that does not decode", [](auto &f, auto &o) { MakeUndecodable(f, o[1]); }, MSG_DECODE, 1, 100},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ThreeBlocks t;
		c.damage(t.rec.file, t.rec.offsets);
		MemorySource source(t.rec.file);
		reader_t reader;
		reader.Open(&source, FIRST_BLOCK);
		const std::string got = ReadAll(reader);
		EXPECT_EQ(got, (t.a + t.b).substr(0, c.delivered));
		EXPECT_TRUE(reader.ended);
		EXPECT_FALSE(reader.reachedCleanEnd);
		if (c.message == nullptr) {
			EXPECT_EQ(reader.error, nullptr);
			// This row has no error to compare, so the checks on the message and offset below do
			// not apply.
			continue;
		}
		ASSERT_NE(reader.error, nullptr);
		EXPECT_STREQ(reader.error, c.message);
		EXPECT_EQ(reader.errorOffset, t.rec.offsets[c.block]);
		EXPECT_FALSE(reader.NextBlock());

		// Seeking back brings the reader round to the same fault.
		reader.SeekToBlock(FIRST_BLOCK);
		// The seek has to clear the old error, or the reader would stay ended and deliver nothing.
		EXPECT_EQ(reader.error, nullptr);
		EXPECT_EQ(ReadAll(reader), got);
		EXPECT_STREQ(reader.error, c.message);
		EXPECT_EQ(reader.errorOffset, t.rec.offsets[c.block]);
	}
}

TEST(DemoBlockReaderTest, StartAndSourceFailures) {
	ThreeBlocks t;
	{
		MemorySource source(t.rec.file);
		reader_t reader;
		// The second block carries no reset, so it depends on the history before it and the reader
		// refuses to start there, even though its payload is merely stored.
		reader.Open(&source, t.rec.offsets[1]);
		EXPECT_EQ(ReadAll(reader), "");
		EXPECT_STREQ(reader.error, MSG_NOT_START);
		EXPECT_EQ(reader.errorOffset, t.rec.offsets[1]);
	}
	{
		MemorySource source(t.rec.file);
		source.failSeeks = true;
		reader_t reader;
		reader.Open(&source, FIRST_BLOCK);
		EXPECT_FALSE(reader.NextBlock());
		EXPECT_STREQ(reader.error, MSG_CANNOT_READ);
		// The failed seek is reported at the offset that was asked for, not at the place where the
		// source still stands.
		EXPECT_EQ(reader.errorOffset, FIRST_BLOCK);
	}
	{
		reader_t reader;
		// Without a source the reader is simply at its end; this does not count as an error.
		reader.Open(nullptr, FIRST_BLOCK);
		EXPECT_TRUE(reader.ended);
		EXPECT_FALSE(reader.NextBlock());
		EXPECT_EQ(reader.error, nullptr);
	}
	{
		// A caller's failure ends the reader like its own.
		MemorySource source(t.rec.file);
		reader_t reader;
		reader.Open(&source, FIRST_BLOCK);
		ASSERT_TRUE(reader.NextBlock());
		// The first block is loaded and its 100 bytes are waiting, yet after Fail the next Read
		// gives none of them.
		reader.Fail(99, MSG_DECODE);
		char byte;
		EXPECT_EQ(reader.Read(&byte, 1), 0u);
		EXPECT_EQ(reader.errorOffset, 99u);
	}
}

namespace {

// A block, a keyframe of two data blocks, then a block whose bytes repeat the keyframe's, so that
// when packed it can only decode with the keyframe's history.
struct WithKeyframe {
	Recording rec;
	std::string a, k1, k2, b;
	explicit WithKeyframe(bool packed) {
		rec.packed = packed;
		// A fixed seed makes the stored and the packed run use the same bytes. Noise hardly packs
		// at all, so b can shrink only by referring back to k1 and k2.
		std::mt19937 rng(7);
		auto noise = [&](size_t n) {
			std::string s(n, '\0');
			for (char &ch : s) {
				ch = char(rng());
			}
			return s;
		};
		a = noise(3000);
		k1 = noise(3000);
		k2 = noise(3000);
		b = k1 + k2;
		rec.Frame(a);
		rec.Op([](builder_t &bl, jobList_t &j) { bl.BeginKeyframe(j); });
		rec.Frame(k1);
		rec.Frame(k2);
		rec.Op([](builder_t &bl, jobList_t &j) { bl.EndKeyframe(j); });
		rec.Frame(b);
		rec.Op([](builder_t &bl, jobList_t &j) { bl.Finish(true, j); });
	}
};

} // namespace

TEST(DemoBlockReaderTest, KeyframesAreDeliveredOnlyWhenStartedInOneOrCopying) {
	for (bool packed : {false, true}) {
		SCOPED_TRACE(packed ? "packed" : "stored");
		WithKeyframe w(packed);
		if (packed) {
			ASSERT_EQ(w.rec.headers.back().flags & FLAG_FINAL, FLAG_FINAL);
			// Finish added an empty final block, so the one before it is b. Were b stored, the
			// packed run would prove nothing about the keyframe's history.
			EXPECT_EQ(w.rec.headers[w.rec.headers.size() - 2].codec, CODEC_PACKED);
		}
		MemorySource source(w.rec.file);
		timeline_t timeline;
		ReadTimeline(source, FIRST_BLOCK, source.bytes.size(), timeline);
		ASSERT_EQ(timeline.entries.size(), 1u);
		ASSERT_TRUE(timeline.entries[0].keyframe);

		reader_t reader;
		reader.Open(&source, FIRST_BLOCK);
		// Starting before the keyframe leaves its bytes out of the output. In the packed run b
		// still decodes, so the reader must take k1 and k2 through its decoder while passing over
		// them.
		EXPECT_TRUE(ReadAll(reader) == w.a + w.b);
		EXPECT_EQ(reader.error, nullptr);
		EXPECT_TRUE(reader.reachedCleanEnd);

		reader.SeekToBlock(timeline.entries[0].offset);
		// A start at the listed offset delivers the keyframe and then simply goes on with b; the
		// earlier block does not appear.
		EXPECT_TRUE(ReadAll(reader) == w.k1 + w.k2 + w.b);
		EXPECT_EQ(reader.error, nullptr);

		reader.copyMode = true;
		reader.SeekToBlock(FIRST_BLOCK);
		EXPECT_TRUE(ReadAll(reader) == w.a + w.k1 + w.k2 + w.b);
		EXPECT_TRUE(reader.reachedCleanEnd);
	}
}

TEST(DemoBlockReaderTest, PackedStreamWithSegmentsAndKeyframesRoundTrips) {
	Recording rec;
	rec.packed = true;
	std::mt19937 rng(11);
	std::string all;
	std::string previous;
	for (int frame = 0; frame < 400; frame++) {
		// Segments begin at frames 0, 97, 194, 291 and 388. Keyframes open at 30, 91, 152 and so
		// on up to 396, and close three frames later. No segment begins inside an open keyframe,
		// and the last one closes at 399, just before Finish.
		if (frame % 97 == 0) {
			rec.Op([](builder_t &bl, jobList_t &j) { bl.BeginSegment(j); });
		}
		if (frame % 61 == 30) {
			rec.Op([](builder_t &bl, jobList_t &j) { bl.BeginKeyframe(j); });
		}
		if (frame % 61 == 33) {
			rec.Op([](builder_t &bl, jobList_t &j) { bl.EndKeyframe(j); });
		}
		std::string bytes;
		const size_t n = rng() % 20000;
		while (bytes.size() < n) {
			// Mixes copies of up to 499 bytes from the previous frame with single bytes of eight
			// values, so that both distant matches and short codes occur. A copy may have length
			// 0, in which case the loop just goes round again, and the last one may run past n.
			if (!previous.empty() && rng() % 2) {
				const size_t from = rng() % previous.size();
				bytes += previous.substr(from, rng() % 500);
			} else {
				bytes += char(rng() % 8);
			}
		}
		previous = bytes;
		all += bytes;
		rec.builder.Append(bytes.data(), bytes.size(), rec.jobs);
		rec.builder.EndFrame(16, false, rec.jobs);
		rec.Flush();
	}
	rec.Op([](builder_t &bl, jobList_t &j) { bl.Finish(true, j); });
	MemorySource source(rec.file);
	reader_t reader;
	// Needed because the expected bytes include the frames recorded inside keyframes.
	reader.copyMode = true;
	reader.Open(&source, FIRST_BLOCK);
	const std::string back = ReadAll(reader);
	EXPECT_EQ(reader.error, nullptr);
	EXPECT_TRUE(reader.reachedCleanEnd);
	EXPECT_TRUE(back == all) << back.size() << " of " << all.size();
	// Shows that blocks were really packed; a stored file would be longer than its raw bytes by
	// the headers.
	EXPECT_LT(rec.file.size(), all.size());
}

// ---------------------------------------------------------------------------------------------
// timeline

namespace {

// Builds the text by hand in the form of the walker's output: keys in alphabetical order, a space
// after commas and colons, and a newline at the end. A new field has to go in at its sorted place.
std::string TimelineJson(const timeline_t &t, const std::vector<uint64_t> &badPayloads = {}) {
	std::string s = "{\"badPayloads\": [";
	for (size_t i = 0; i < badPayloads.size(); i++) {
		s += (i ? ", " : "") + std::to_string(badPayloads[i]);
	}
	s += "], \"blockCount\": " + std::to_string(t.blockCount);
	s += std::string(", \"cleanEnd\": ") + (t.cleanEnd ? "true" : "false");
	s += ", \"endOffset\": " + std::to_string(t.endOffset) + ", \"entries\": [";
	for (size_t i = 0; i < t.entries.size(); i++) {
		const entry_t &e = t.entries[i];
		s += i ? ", " : "";
		s += "{\"firstFrame\": " + std::to_string(e.firstFrame);
		s += std::string(", \"keyframe\": ") + (e.keyframe ? "true" : "false");
		s += ", \"offset\": " + std::to_string(e.offset) + ", \"segment\": " + std::to_string(e.segment);
		s += ", \"startTime\": " + std::to_string(e.startTime) + "}";
	}
	s += "], \"segmentCount\": " + std::to_string(t.segmentCount);
	s += std::string(", \"timed\": ") + (t.timed ? "true" : "false");
	s += ", \"totalFrames\": " + std::to_string(t.totalFrames);
	s += ", \"totalTime\": " + std::to_string(t.totalTime) + "}\n";
	return s;
}

// A recording with two segments and a keyframe in each, stored blocks, then packed ones back to back.
std::vector<uint8_t> SeekPointFile() {
	std::vector<uint8_t> file = StreamHeader();
	for (bool packed : {false, true}) {
		Recording rec;
		rec.packed = packed;
		for (int segment = 0; segment < 2; segment++) {
			rec.Op([](builder_t &bl, jobList_t &j) { bl.BeginSegment(j); });
			for (int frame = 0; frame < 30; frame++) {
				if (frame == 10) {
					rec.Op([](builder_t &bl, jobList_t &j) { bl.BeginKeyframe(j); });
				}
				rec.Frame(std::string(5000 + frame * 3, char('a' + frame % 5)), 16 + frame, frame % 4 == 0);
				if (frame == 12) {
					rec.Op([](builder_t &bl, jobList_t &j) { bl.EndKeyframe(j); });
				}
			}
		}
		// The argument is true only for the second, packed recording, so the clean end is asked
		// for at the end of the joined file and not in its middle.
		rec.Op([packed](builder_t &bl, jobList_t &j) { bl.Finish(packed, j); });
		// Leaves out the recording's own 17-byte stream header, as the joined file already has
		// one. The offsets kept in rec therefore do not apply to the joined file.
		file.insert(file.end(), rec.file.begin() + FIRST_BLOCK, rec.file.end());
	}
	return file;
}

} // namespace

TEST(DemoBlockTimelineTest, AgreesWithTheIndependentWalker) {
	ScopedTempDir dir("demo-blocks");
	const std::vector<uint8_t> whole = SeekPointFile();
	timeline_t full;
	{
		MemorySource source(whole);
		ReadTimeline(source, FIRST_BLOCK, whole.size(), full);
	}
	EXPECT_TRUE(full.cleanEnd);
	EXPECT_EQ(full.endOffset, whole.size());
	EXPECT_EQ(full.segmentCount, 4u);
	// Two recordings of two segments each, with one entry for each segment start and one for each
	// keyframe: 2 * 2 * 2 = 8.
	EXPECT_EQ(full.entries.size(), 8u);

	const struct {
		const char *name;
		size_t length;
	} cases[] = {
	    {"whole", whole.size()},
	    {"cut in the last block", whole.size() - 3},
	    {"cut early", 40000},
	    {"stream header only", 17},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string bytes(whole.begin(), whole.begin() + c.length);
		// The length is part of the name, so the cases do not overwrite each other's file.
		const std::string path = dir.Write(std::string("f") + std::to_string(c.length), bytes);
		const CommandResult run = RunPythonFile(walker, {path});
		ASSERT_EQ(run.status, 0);
		MemorySource source(std::vector<uint8_t>(bytes.begin(), bytes.end()));
		timeline_t t;
		ReadTimeline(source, FIRST_BLOCK, bytes.size(), t);
		EXPECT_EQ(TimelineJson(t), run.out);
		// Headers only (and that of a cut block): payloads are skipped, not read.
		EXPECT_LE(source.bytesRead, uint64_t(t.blockCount + 1) * HEADER_SIZE);
	}
}

TEST(DemoBlockTimelineTest, ListingIgnoresPayloadsAndStopsAtTheLastWholeBlock) {
	ThreeBlocks t;
	std::vector<uint8_t> damaged = t.rec.file;
	// Changes a payload byte without renewing the checksum. A reader would stop here, while the
	// listing has to come out the same.
	damaged[t.rec.offsets[0] + HEADER_SIZE + 3] ^= 0xFF;
	damaged[t.rec.offsets[2] + HEADER_SIZE + 3] ^= 0xFF;
	MemorySource good(t.rec.file), bad(damaged);
	timeline_t a, b;
	ReadTimeline(good, FIRST_BLOCK, good.bytes.size(), a);
	ReadTimeline(bad, FIRST_BLOCK, bad.bytes.size(), b);
	EXPECT_EQ(TimelineJson(a), TimelineJson(b));
	EXPECT_TRUE(a.cleanEnd);
	EXPECT_EQ(a.totalFrames, 3u);
	EXPECT_EQ(a.totalTime, 30);

	// No final block: the listing ends after the last complete block.
	MemorySource cut(std::vector<uint8_t>(t.rec.file.begin(), t.rec.file.end() - 1));
	timeline_t c;
	ReadTimeline(cut, FIRST_BLOCK, cut.bytes.size(), c);
	EXPECT_FALSE(c.cleanEnd);
	EXPECT_EQ(c.blockCount, 2u);
	// With one byte missing, the third block is incomplete: the listing ends at its header, 321,
	// and its frame is not counted.
	EXPECT_EQ(c.endOffset, t.rec.offsets[2]);
	EXPECT_EQ(c.totalFrames, 2u);

	// An untimed block anywhere clears timed.
	Recording untimed;
	untimed.Frame("x");
	// Applies to blocks closed from now on, so "x" stays timed and "y" does not. That one block is
	// enough to clear the flag for the whole listing.
	untimed.builder.SetUntimed(true);
	untimed.Frame("y");
	MemorySource u(untimed.file);
	timeline_t d;
	ReadTimeline(u, FIRST_BLOCK, u.bytes.size(), d);
	EXPECT_FALSE(d.timed);
	EXPECT_EQ(d.blockCount, 2u);
	EXPECT_TRUE(a.timed);
}

}  // namespace VELMOR_FILE_SCOPE
