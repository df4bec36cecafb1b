// The demo file object over the real local file system.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/save/DemoBlock.h"
#include "engine/save/DemoBlockWriter.h"
#include "engine/save/DemoFile.h"
#include "lib/dict/Dict.h"
#include "lib/crypto/Crypto.h"
#include "lib/hash/CRC32.h"
#include "platform/NativeFile.h"
#include "support/DemoFileFixture.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Packs the value as four bytes, lowest byte first, whatever the byte order of the machine. The
// cast to unsigned keeps the shifts well defined for negative input: 1024 becomes 00 04 00 00 and
// -1 becomes FF FF FF FF.
std::string Int32(int value) {
	std::string out(4, '\0');
	for (int i = 0; i < 4; i++) {
		out[i] = static_cast<char>(static_cast<unsigned int>(value) >> (8 * i));
	}
	return out;
}

// The length counts the characters and there is no terminator, so an empty text is just four zero
// bytes.
std::string Text(const std::string &text) {
	return Int32(static_cast<int>(text.size())) + text;
}

// Yields 17 bytes: 12 of text, a zero byte and the kind. The text must hold at least 12
// characters, because exactly 12 are read from the pointer.
std::string Header(const char *text, int kind) {
	return std::string(text, 12) + std::string(1, '\0') + Int32(kind);
}

// A trailer body, footer and all, with a footer length and CRC that may lie.
std::string Trailer(const std::string &body, uint32_t length, uint32_t crc) {
	// The footer is 16 bytes: length, CRC and an eight-character mark at the very end. Callers
	// that want a valid trailer pass body.size() and Crc(body).
	return body + Int32(static_cast<int>(length)) + Int32(static_cast<int>(crc)) + "VLQDSUM1";
}

// A key that is absent yields a marker text, so a failed comparison can be told apart from a key
// whose value is empty.
std::string Value(const kaDict &dict, const char *key) {
	const kaKeyValue *pair = dict.FindKey(key);
	return pair != nullptr ? pair->Value().c_str() : "<missing>";
}

uint32_t Crc(const std::string &bytes) {
	return CRC32_BlockChecksum(bytes.data(), static_cast<int>(bytes.size()));
}

// Record and ExpectRecorded mirror each other. A change to the order, type or formula of a value
// in one has to be made in the other, or every test that pairs them fails.
class DemoFileTest : public DemoFileFixture {
protected:
	DemoFileTest() : DemoFileFixture("demofile") {}

	// Put and Get go to the disk directly and bypass kaDemoFile, so tests can plant malformed
	// bytes and compare the exact output.
	void Put(const std::string &relative, const std::string &bytes) { WriteFile(save + relative, bytes); }
	std::string Get(const std::string &relative) { return ReadFileBytes(save + relative); }

	// A recording in the block format: two segments, a keyframe, frames and typed writes.
	void Record(kaDemoFile &demo, const char *path, int frames = 40) {
		// A fatal assertion here leaves just this helper, not the calling test, which then carries
		// on with a demo that is not open.
		ASSERT_TRUE(demo.OpenForWriting(path));
		for (int segment = 0; segment < 2; segment++) {
			demo.BeginSegment();
			// Starting a segment empties the string table, so the text is written out in full in
			// both segments and each can be read without the other.
			demo.WriteHashString("level");
			for (int frame = 0; frame < frames; frame++) {
				// With the default 40 frames the keyframe comes before frame 20, with 4 frames
				// before frame 2. The -7 inside it can't be mistaken for a frame value, as those
				// are never negative.
				if (frame == frames / 2) {
					demo.BeginKeyframe();
					demo.WriteInt(-7);
					demo.EndKeyframe();
				}
				// Segment 1, frame 3 gives 1003. The numbers stay unique across segments as long
				// as frames does not exceed 1000.
				demo.WriteInt(segment * 1000 + frame);
				// Lengths start at 0, so the empty string is covered, and reach 39 * 97 = 3783 in
				// a 40-frame recording. The modulo first matters at frame 52, where 5044 becomes
				// 44.
				demo.WriteString(std::string(static_cast<size_t>(frame * 97 % 5000), 'a' + frame % 26).c_str());
				demo.WriteFloat(frame * 0.5f);
				demoFileNow += 600; // every frame end is forced
				demo.EndFrame(16667);
			}
		}
	}

	// Reads back what Record wrote, as plain playback (keyframes are skipped).
	void ExpectRecorded(kaDemoFile &demo, int frames = 40) {
		for (int segment = 0; segment < 2; segment++) {
			EXPECT_STREQ(demo.ReadHashString(), "level");
			// The writer's table restarted at the segment, so the reader's must too. Otherwise old
			// entries would stay in front and later indexes would point at the wrong strings.
			demo.ResetHashStrings(); // the player resets at the segment's record
			for (int frame = 0; frame < frames; frame++) {
				int value = 0;
				kaStr text;
				float f = 0;
				demo.ReadInt(value);
				demo.ReadString(text);
				demo.ReadFloat(f);
				// These checks are fatal because one misread value shifts the position of all that
				// follow, and the rest of the loop would report nothing but noise.
				ASSERT_EQ(value, segment * 1000 + frame);
				ASSERT_EQ(text.Length(), frame * 97 % 5000);
				// Exact comparison is fine here: small multiples of 0.5 have an exact float
				// representation.
				ASSERT_EQ(f, frame * 0.5f);
			}
		}
	}
};

// A new string is written as -1, length and characters and takes the next table index; a repeat is
// written as its index alone. Null is stored as an empty string with an entry of its own, here
// index 1, so the last "abc" before the reset is still index 0.
TEST_F(DemoFileTest, HashStringIsWrittenOnceThenByIndexAndReadBack) {
	kaDemoFile demo;
	// This kind leaves the stream uncompressed behind the header, so the whole file can be
	// compared byte for byte.
	ASSERT_TRUE(demo.OpenForRepacking("demos/h.demo", DEMO_STREAM_NONE));
	demo.WriteHashString("abc");
	demo.WriteHashString("abc");
	demo.WriteHashString(nullptr);
	demo.WriteHashString("abc");
	demo.ResetHashStrings();
	demo.WriteHashString("abc");
	demo.Close();
	EXPECT_EQ(Get("demos/h.demo"), Header("velMor RDEMO", 0) + Int32(-1) + Text("abc") + Int32(0) + Int32(-1) +
	                                    Text("") + Int32(0) + Int32(-1) + Text("abc"));

	ASSERT_TRUE(demo.OpenForReading("demos/h.demo", false, false));
	for (const char *expected : {"abc", "abc", "", "abc"}) {
		EXPECT_STREQ(demo.ReadHashString(), expected);
	}
	// The reset has to fall at the same point in the stream as the writer's, between the fourth
	// and the fifth string.
	demo.ResetHashStrings();
	EXPECT_STREQ(demo.ReadHashString(), "abc");
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
}

TEST_F(DemoFileTest, MalformedHashStringsCloseTheFileWithTheirWarning) {
	std::string many;
	// Builds 65536 empty strings of 8 bytes each, every one of them a new table entry.
	for (int i = 0; i < 65536; i++) {
		many += Int32(-1) + Int32(0);
	}
	// Without a header the stream is read from offset 0; a first string makes every file long enough
	// to be opened.
	const std::string first = Int32(-1) + Text("padding!");
	// The count in good includes the leading string, which takes index 0. That is why index 2 is
	// out of range after one more string, and why the overflow case drops 8 bytes from the filler:
	// 1 + 65535 entries fill the table and the next new string is refused. A length that can't be
	// read in full is reported as 0.
	struct {
		std::string stream;
		int good; // strings read before the fault
		const char *warning;
	} cases[] = {
		{first + "ab", 1, "Malformed render demo: truncated hash index; playback stopped safely"},
		{first + Int32(-1) + "ab", 1, "Malformed render demo: invalid hash string length 0; playback stopped safely"},
		{first + Int32(-1) + Int32(1024) + std::string(1024, 'x'), 1,
		 "Malformed render demo: invalid hash string length 1024; playback stopped safely"},
		{first + Int32(-1) + Int32(-5), 1,
		 "Malformed render demo: invalid hash string length -5; playback stopped safely"},
		{first + Int32(-1) + Int32(5) + "ab", 1,
		 "Malformed render demo: truncated hash string payload; playback stopped safely"},
		{first + Int32(-1) + Text("a") + Int32(2), 2,
		 "Malformed render demo: hash index 2 is out of range; playback stopped safely"},
		{first + Int32(-2), 1, "Malformed render demo: hash index -2 is out of range; playback stopped safely"},
		{first + many.substr(8) + Int32(-1) + Text("z"), 65536,
		 "Malformed render demo: hash table exceeds 65536 entries; playback stopped safely"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		Put("demos/bad.demo", c.stream);
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForReading("demos/bad.demo", false, false));
		for (int i = 0; i < c.good; i++) {
			demo.ReadHashString();
		}
		// No warning may come before the faulty string, which proves that the strings ahead of it
		// were accepted.
		ASSERT_TRUE(Common().warnings.empty()) << Common().WarningLines();
		EXPECT_STREQ(demo.ReadHashString(), "");
		ASSERT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
		EXPECT_EQ(Common().warnings[0], c.warning);
		// Closed: the typed reads now give zeros.
		int value = 99;
		// The 99 set beforehand shows that a read on a closed file stores zero instead of leaving
		// the variable alone.
		EXPECT_EQ(demo.ReadInt(value), 0);
		EXPECT_EQ(value, 0);
	}
}

// A dictionary is a count followed by key and value pairs, all sent through the shared string
// table. Here "name", "same" and "other" take indexes 0, 1 and 2, so the second "same" is written
// as 1.
TEST_F(DemoFileTest, DictionariesRoundTripAndBadCountsCloseTheFile) {
	kaDict dict;
	dict.Set("name", "same");
	dict.Set("other", "same");
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForRepacking("demos/d.demo", DEMO_STREAM_NONE));
	demo.WriteDict(dict);
	demo.WriteInt(77);
	demo.Close();
	// The repeated value went out as an index.
	EXPECT_EQ(Get("demos/d.demo"), Header("velMor RDEMO", 0) + Int32(2) + Int32(-1) + Text("name") + Int32(-1) +
	                                    Text("same") + Int32(-1) + Text("other") + Int32(1) + Int32(77));
	ASSERT_TRUE(demo.OpenForReading("demos/d.demo", false, false));
	kaDict back;
	demo.ReadDict(back);
	EXPECT_EQ(back.GetNumKeyVals(), 2);
	EXPECT_EQ(Value(back, "other"), "same");
	int value = 0;
	// Reading 77 next shows that ReadDict consumed exactly the bytes WriteDict produced.
	demo.ReadInt(value);
	EXPECT_EQ(value, 77);

	// A count of zero is valid and uses up just its own four bytes, so the next int read must be
	// 5.
	Put("demos/zero.demo", Int32(0) + Int32(5) + Int32(6) + Int32(7));
	ASSERT_TRUE(demo.OpenForReading("demos/zero.demo", false, false));
	// The leftover key proves that ReadDict empties its target even when no pairs follow.
	back.Set("stale", "1");
	demo.ReadDict(back);
	EXPECT_EQ(back.GetNumKeyVals(), 0);
	demo.ReadInt(value);
	EXPECT_EQ(value, 5);

	// The first stream claims 4097 pairs; the second has one byte where the four-byte count
	// belongs. Both end in the same warning, with an empty dictionary and a closed file.
	for (const std::string &stream : {Int32(4097) + Int32(-1) + Text("k"), Header("velMor RDEMO", 0) + "\x01"}) {
		Common().Clear();
		Put("demos/many.demo", stream);
		ASSERT_TRUE(demo.OpenForReading("demos/many.demo", false, false));
		back.Set("stale", "1");
		demo.ReadDict(back);
		EXPECT_EQ(back.GetNumKeyVals(), 0);
		ASSERT_EQ(Common().warnings.size(), 1u);
		EXPECT_EQ(Common().warnings[0],
		          "Malformed render demo: dictionary count is out of range; playback stopped safely");
		EXPECT_EQ(demo.ReadInt(value), 0);
	}

	// A pair cut short stops the reading with the pairs before it.
	Common().Clear();
	// The first pair fills indexes 0 and 1. The second has a valid key, index 0, but value index 9
	// does not exist, so that pair is dropped and one remains.
	Put("demos/cut.demo", Int32(3) + Int32(-1) + Text("k") + Int32(-1) + Text("v") + Int32(0) + Int32(9));
	ASSERT_TRUE(demo.OpenForReading("demos/cut.demo", false, false));
	demo.ReadDict(back);
	EXPECT_EQ(back.GetNumKeyVals(), 1);
	EXPECT_TRUE(Common().Warned("hash index 9 is out of range"));
}

// Runs the same mix of values through each legacy stream kind, with a trailer behind it, and
// expects identical data back.
TEST_F(DemoFileTest, LegacyKindsRoundTripWithTheirTrailer) {
	std::string noise(300000, '\0');
	for (size_t i = 0; i < noise.size(); i++) {
		// Mostly runs of 100 equal bytes, broken up by scattered other values, so compressors meet
		// both repetition and irregular data. The formula has no random input, so a failure
		// repeats.
		noise[i] = static_cast<char>((i * 2654435761u >> 13) % 7 == 0 ? i * 31 : i / 100);
	}
	kaDict trailer;
	trailer.Set("map", "maps/one");
	trailer.Set("frames", "1200");
	// The loop relies on the kinds being consecutive integers from DEMO_STREAM_NONE to
	// DEMO_STREAM_HUFFMAN.
	for (int kind = DEMO_STREAM_NONE; kind <= DEMO_STREAM_HUFFMAN; kind++) {
		SCOPED_TRACE(kind);
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForRepacking("demos/legacy.demo", kind));
		EXPECT_FALSE(demo.IsBlockFormat());
		demo.WriteInt(3);
		demo.WriteString("hello");
		demo.WriteHashString("hello");
		demo.Write(noise.data(), static_cast<int>(noise.size()));
		demo.BeginSegment(); // only resets the table here
		demo.WriteHashString("hello");
		EXPECT_TRUE(demo.CloseWithTrailer(trailer));
		// The 17 header bytes stay uncompressed for each kind, which lets a reader learn the kind
		// before it decodes anything.
		EXPECT_EQ(Get("demos/legacy.demo").substr(0, 17), Header("velMor RDEMO", kind));

		kaDict back;
		ASSERT_TRUE(kaDemoFile::ReadTrailer("demos/legacy.demo", back));
		EXPECT_EQ(back.GetNumKeyVals(), 2);
		EXPECT_EQ(Value(back, "frames"), "1200");

		ASSERT_TRUE(demo.OpenForReading("demos/legacy.demo", false, false));
		int value = 0;
		kaStr text;
		demo.ReadInt(value);
		demo.ReadString(text);
		EXPECT_EQ(value, 3);
		EXPECT_EQ(text, "hello");
		EXPECT_STREQ(demo.ReadHashString(), "hello");
		std::string got(noise.size(), '\0');
		// A single call has to deliver all 300000 bytes, however the kind splits them up
		// internally.
		EXPECT_EQ(demo.Read(got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
		EXPECT_TRUE(got == noise);
		demo.ResetHashStrings();
		EXPECT_STREQ(demo.ReadHashString(), "hello");
		EXPECT_EQ(demo.DamagedAt(), -1);
		demo.Close();

		demoTimeline_t timeline;
		// Legacy streams have no blocks, so there is nothing to build a timeline from.
		EXPECT_FALSE(kaDemoFile::ReadTimeline("demos/legacy.demo", timeline));
	}
	kaDemoFile demo;
	EXPECT_FALSE(demo.OpenForRepacking("demos/bad.demo", 5));
	EXPECT_EQ(kaDemoFile::AllocCompressor(7), nullptr);
}

// Starts with a trailer that is accepted, so that the refusals below can be put down to the one
// thing each case changes.
TEST_F(DemoFileTest, BadTrailersGiveNoTrailer) {
	const std::string body = Int32(1) + Text("key") + Text("value");
	const std::string stream = Header("velMor RDEMO", 0) + "payload";
	kaDict dict;
	Put("demos/t.demo", stream + Trailer(body, body.size(), Crc(body)));
	ASSERT_TRUE(kaDemoFile::ReadTrailer("demos/t.demo", dict));
	EXPECT_EQ(Value(dict, "key"), "value");

	const std::string emptyKey = Int32(2) + Text("a") + Text("b") + Text("") + Text("v");
	const std::string tooMany = Int32(4097) + std::string(64, '\0');
	const std::string cutPair = Int32(1) + Text("key") + Int32(50) + "v";
	const std::string big(262145, '\0');
	// The cases are, in order: zero length, a body one byte above 262144, a CRC with one bit
	// flipped, a length beyond the file, an empty key, 4097 pairs, a value claiming 50 bytes with
	// one present, a footer lacking its last byte, a file shorter than a footer, and an empty
	// file. All but the third of the complete trailers carry a correct CRC, so the checksum is not
	// what rejects them.
	const std::string cases[] = {
		stream + Trailer(body, 0, Crc(body)),
		stream + Trailer(big, big.size(), Crc(big)),
		stream + Trailer(body, body.size(), Crc(body) ^ 1),
		stream + Trailer(body, 10000, Crc(body)),
		stream + Trailer(emptyKey, emptyKey.size(), Crc(emptyKey)),
		stream + Trailer(tooMany, tooMany.size(), Crc(tooMany)),
		stream + Trailer(cutPair, cutPair.size(), Crc(cutPair)),
		stream + Trailer(body, body.size(), Crc(body)).substr(0, body.size() + 15),
		"VLQDSUM1",
		"",
	};
	for (const std::string &bytes : cases) {
		Put("demos/t.demo", bytes);
		dict.Set("stale", "1");
		EXPECT_FALSE(kaDemoFile::ReadTrailer("demos/t.demo", dict)) << bytes.size();
		// Failure must leave the dictionary empty: neither the stale key nor pairs parsed before
		// the fault, such as "a" in the empty-key case, may remain.
		EXPECT_EQ(dict.GetNumKeyVals(), 0);
	}
	EXPECT_FALSE(kaDemoFile::ReadTrailer("demos/missing.demo", dict));
}

TEST_F(DemoFileTest, HeaderTextsChooseHowTheStreamIsRead) {
	kaDemoFile demo;
	int value = 0;
	// Another program's stream of version 3 is read from its start.
	Put("demos/t4.demo", Header("Tharn4 RDEMO", 0) + Int32(3) + Int32(42));
	ASSERT_TRUE(demo.OpenForReading("demos/t4.demo", false, false));
	// The version int is not skipped on opening, so the caller gets it as the first value.
	demo.ReadInt(value);
	EXPECT_EQ(value, 3);
	demo.ReadInt(value);
	EXPECT_EQ(value, 42);

	// A version other than 3 and a missing version are refused with the same warning.
	for (const std::string &bytes : {Header("Tharn4 RDEMO", 0) + Int32(2), Header("Tharn4 RDEMO", 0)}) {
		Common().Clear();
		Put("demos/t4.demo", bytes);
		EXPECT_FALSE(demo.OpenForReading("demos/t4.demo", false, false));
		ASSERT_EQ(Common().warnings.size(), 1u);
		EXPECT_EQ(Common().warnings[0], "Demo 'demos/t4.demo' uses the unsupported retail Tharn 4 render-demo stream");
	}
	Common().Clear();
	// Opens the file left by the last round of the loop. The third argument suppresses the warning
	// but not the refusal.
	EXPECT_FALSE(demo.OpenForReading("demos/t4.demo", false, true));
	EXPECT_TRUE(Common().warnings.empty());
	Put("demos/t4.demo", Header("Tharn4 RDEMO", 4) + Int32(3));
	EXPECT_FALSE(demo.OpenForReading("demos/t4.demo", false, false));

	// An unknown kind, a header cut to 15 bytes, a text one character short and an empty file all
	// fail to open.
	for (const std::string &bytes : {Header("velMor RDEMO", 9), Header("velMor RDEMO", 0).substr(0, 15),
	                                 std::string("velMor RDEM"), std::string()}) {
		Put("demos/odd.demo", bytes);
		EXPECT_FALSE(demo.OpenForReading("demos/odd.demo", false, false)) << bytes.size();
	}
	EXPECT_FALSE(demo.OpenForReading("demos/none.demo", false, false));

	// An older header text of this program's own opens, but has no timeline.
	kaDemoFile recorded;
	Record(recorded, "demos/r.demo", 4);
	ASSERT_TRUE(recorded.CloseWithTrailer(kaDict())); // an empty trailer is still its count
	std::string bytes = Get("demos/r.demo");
	demoTimeline_t timeline;
	EXPECT_TRUE(kaDemoFile::ReadTimeline("demos/r.demo", timeline));
	// Both spellings are six bytes long, so no block moves and its stored offsets stay valid.
	bytes.replace(0, 6, "Velmor");
	Put("demos/v.demo", bytes);
	ASSERT_TRUE(demo.OpenForReading("demos/v.demo", false, false));
	EXPECT_TRUE(demo.IsBlockFormat());
	ExpectRecorded(demo, 4);
	EXPECT_FALSE(kaDemoFile::ReadTimeline("demos/v.demo", timeline));
}

// Checks one recording from three sides, the timeline, the trailer and plain playback, with and
// without the writer thread.
TEST_F(DemoFileTest, BlockRecordingRoundTripsWithTimelineAndTrailer) {
	for (bool thread : {true, false}) {
		SCOPED_TRACE(thread);
		cvarSystem->SetCVarBool("demo_recordThread", thread);
		kaDemoFile demo;
		Record(demo, "demos/b.demo");
		EXPECT_TRUE(demo.IsBlockFormat());
		const uint64_t written = demo.BytesWritten();
		kaDict trailer;
		trailer.Set("map", "maps/two");
		EXPECT_TRUE(demo.CloseWithTrailer(trailer));
		EXPECT_FALSE(demo.IsBlockFormat());
		// Closing still has bytes to add, and the total afterwards equals the file size, header
		// included.
		EXPECT_GT(demo.BytesWritten(), written);
		EXPECT_EQ(demo.BytesWritten(), std::filesystem::file_size(save + "demos/b.demo"));
		// The strings alone come to 97 * 780 = 75660 bytes per segment, so about 151000 for both.
		EXPECT_GT(demo.StreamBytesWritten(), 100000u);

		demoTimeline_t timeline;
		ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/b.demo", timeline));
		EXPECT_TRUE(timeline.timed);
		EXPECT_TRUE(timeline.cleanEnd);
		EXPECT_EQ(timeline.totalFrames, 80);
		EXPECT_EQ(timeline.totalTime, 80 * 16667);
		EXPECT_EQ(timeline.segmentCount, 2);
		// Each segment contributes its start and its keyframe, in file order: segment 0, keyframe,
		// segment 1, keyframe. The first starts at 17, directly behind the header.
		ASSERT_EQ(timeline.entries.Num(), 4);
		EXPECT_FALSE(timeline.entries[0].keyframe);
		EXPECT_EQ(timeline.entries[0].offset, 17);
		EXPECT_TRUE(timeline.entries[1].keyframe);
		EXPECT_EQ(timeline.entries[1].frame, 20);
		EXPECT_EQ(timeline.entries[3].segment, 1);
		EXPECT_GT(timeline.blockCount, 80); // every frame end was forced by the clock

		kaDict back;
		ASSERT_TRUE(kaDemoFile::ReadTrailer("demos/b.demo", back));
		EXPECT_EQ(Value(back, "map"), "maps/two");

		ASSERT_TRUE(demo.OpenForReading("demos/b.demo", false, false));
		ExpectRecorded(demo);
		char extra[8];
		EXPECT_EQ(demo.Read(extra, 8), 0);
		EXPECT_TRUE(demo.ReachedCleanEnd());

		// From the keyframe the keyframe's own bytes come first.
		ASSERT_TRUE(demo.SeekToEntry(timeline.entries[1]));
		int value = 0;
		demo.ReadInt(value);
		EXPECT_EQ(value, -7);
		demo.ReadInt(value);
		EXPECT_EQ(value, 20);
		demoTimelineEntry_t early;
		// Offset 16 lies inside the 17-byte header, so no block can start there.
		early.offset = 16;
		EXPECT_FALSE(demo.SeekToEntry(early));
		EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	}
}

TEST_F(DemoFileTest, ThreadAndNoThreadWriteTheSameFile) {
	std::string files[2];
	for (int thread = 0; thread < 2; thread++) {
		cvarSystem->SetCVarBool("demo_recordThread", thread != 0);
		// Both runs must begin at the same clock value, since the clock decides where frame ends
		// are forced and so where blocks are cut.
		demoFileNow = 1000;
		kaDemoFile demo;
		Record(demo, "demos/same.demo");
		demo.Close();
		files[thread] = Get("demos/same.demo");
	}
	// Guards against a false match between two files that hold nothing beyond a header.
	EXPECT_GT(files[0].size(), 17u);
	EXPECT_TRUE(files[0] == files[1]);
}

TEST_F(DemoFileTest, IndependentDecoderAgreesOnEveryBlockOfARecording) {
	// About 14 MiB of slowly changing frames with bursts of noise, over three segments with
	// keyframes, packed on the writer thread.
	cvarSystem->SetCVarInteger("com_compressDemos", 1);
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForWriting("demos/mixed.demo"));
	// The fixed seed makes the content the same on each run, so block counts and digests can be
	// reproduced.
	std::mt19937 rng(11);
	std::vector<uint8_t> frame(3000);
	std::vector<uint8_t> noise(20000);
	for (int segment = 0; segment < 3; segment++) {
		demo.BeginSegment();
		for (int f = 0; f < 1500; f++) {
			// Keyframes fall at frames 250, 750 and 1250 of each segment. The clock is not
			// advanced in this test, so no block is ended by elapsed time.
			if (f % 500 == 250) {
				demo.BeginKeyframe();
				demo.Write(frame.data(), static_cast<int>(frame.size()));
				demo.EndKeyframe();
			}
			for (int k = 0; k < 40; k++) {
				frame[rng() % frame.size()] = static_cast<uint8_t>(rng());
			}
			if (f % 97 == 0) {
				for (uint8_t &b : noise) {
					b = static_cast<uint8_t>(rng());
				}
				demo.Write(noise.data(), static_cast<int>(noise.size()));
			}
			demo.Write(frame.data(), static_cast<int>(frame.size()));
			demo.EndFrame(16667);
		}
	}
	ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));

	const std::string path = save + "demos/mixed.demo";
	// The block reader borrows this pointer. Declared first, the file is destroyed last and
	// outlives the reader.
	std::unique_ptr<kaNativeFile> native(kaNativeFile::OpenRead(path.c_str()));
	ASSERT_NE(native, nullptr);
	demoBlockReader_t source(nullptr, native.get(), native->Size(), -1, true, "mixed");
	source.reader.copyMode = true;
	// Blocks begin after the file header, so reading has to start there and not at 0.
	source.reader.Open(&source, kaDemoFile::HEADER_SIZE);
	std::vector<std::string> expected;
	int packed = 0;
	while (source.reader.NextBlock()) {
		unsigned char digest[32];
		kaCrypto::SHA256(source.reader.payload.data(), source.reader.payload.size(), digest);
		// Each line is the block number, a space and 64 lower-case hex digits. The decoder script
		// must print the same form, since the lines are compared as text.
		std::string line = std::to_string(expected.size()) + " ";
		for (unsigned char b : digest) {
			static const char hex[] = "0123456789abcdef";
			line += hex[b >> 4];
			line += hex[b & 15];
		}
		expected.push_back(line);
		// Adds up the codec numbers, so blocks with codec 0 do not count towards the minimum
		// below.
		packed += source.reader.current.codec;
	}
	EXPECT_TRUE(source.reader.reachedCleanEnd);
	EXPECT_GT(expected.size(), 100u);
	EXPECT_GT(packed, 50);

	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/block_decoder.py", {"demo", path});
	ASSERT_EQ(run.status, 0) << run.out;
	std::vector<std::string> lines;
	// Takes just the lines that end in a newline; text after the last one is ignored.
	for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
		lines.push_back(run.out.substr(at, end - at));
	}
	// Comparing whole vectors also catches a decoder that finds too few or too many blocks.
	EXPECT_EQ(lines, expected);
}

// The first frame ends 499 after opening and is held back; the second ends at 500 and forces a
// block with both ints. The third stays in memory until Close writes it as the second block.
TEST_F(DemoFileTest, FrameEndsAreForcedOnlyAfterHalfASecond) {
	// Without the writer thread nothing runs alongside the byte counts compared below.
	cvarSystem->SetCVarBool("demo_recordThread", false);
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForWriting("demos/f.demo"));
	demo.WriteInt(1);
	demoFileNow += 499;
	demo.EndFrame(-5);
	demoFileNow += 1;
	demo.WriteInt(2);
	demo.EndFrame(10);
	const uint64_t afterForced = demo.BytesWritten();
	demo.WriteInt(3);
	demo.EndFrame(10); // the clock has not moved since that dispatch
	EXPECT_EQ(demo.BytesWritten(), afterForced);
	demo.Close();

	demoTimeline_t timeline;
	ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/f.demo", timeline));
	EXPECT_FALSE(timeline.cleanEnd);
	EXPECT_EQ(timeline.blockCount, 2);
	EXPECT_EQ(timeline.totalFrames, 3);
	EXPECT_EQ(timeline.totalTime, 20); // the negative duration counts as 0
	// The file header, a 52-byte block header and two ints of four bytes each.
	EXPECT_EQ(afterForced, 17u + 52 + 8);
}

// A plain Close keeps all recorded frames readable but leaves out the mark of a clean end. The
// missing mark is not treated as damage: there is no warning and DamagedAt stays -1.
TEST_F(DemoFileTest, RecordingClosedWithoutTrailerHasNoCleanEnd) {
	kaDemoFile demo;
	Record(demo, "demos/c.demo", 6);
	demo.Close();
	demoTimeline_t timeline;
	ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/c.demo", timeline));
	EXPECT_FALSE(timeline.cleanEnd);
	EXPECT_EQ(timeline.totalFrames, 12);
	kaDict dict;
	EXPECT_FALSE(kaDemoFile::ReadTrailer("demos/c.demo", dict));
	ASSERT_TRUE(demo.OpenForReading("demos/c.demo", false, false));
	ExpectRecorded(demo, 6);
	char extra[4];
	EXPECT_EQ(demo.Read(extra, 4), 0);
	EXPECT_FALSE(demo.ReachedCleanEnd());
	EXPECT_EQ(demo.DamagedAt(), -1);
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
}

TEST_F(DemoFileTest, TooLargeTrailerFailsButTheFileEndsWithItsFinalBlock) {
	kaDemoFile demo;
	Record(demo, "demos/big.demo", 4);
	kaDict dict;
	// The values alone add up to 300000 bytes, more than a trailer may hold.
	for (int i = 0; i < 300; i++) {
		dict.Set(va("key%d", i), std::string(1000, 'v').c_str());
	}
	EXPECT_FALSE(demo.CloseWithTrailer(dict));
	demoTimeline_t timeline;
	ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/big.demo", timeline));
	EXPECT_TRUE(timeline.cleanEnd);
	// The end offset equals the file size, so no part of the refused trailer was written behind
	// the final block.
	EXPECT_EQ(timeline.endOffset, static_cast<int64_t>(std::filesystem::file_size(save + "demos/big.demo")));
	kaDict back;
	EXPECT_FALSE(kaDemoFile::ReadTrailer("demos/big.demo", back));
}

TEST_F(DemoFileTest, DamageIsReportedOnceAndAgainAfterASeek) {
	cvarSystem->SetCVarInteger("com_compressDemos", 0); // stored, so a payload byte is easy to find
	kaDemoFile demo;
	Record(demo, "demos/dmg.demo");
	ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	demoTimeline_t timeline;
	ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/dmg.demo", timeline));
	ASSERT_EQ(timeline.entries.Num(), 4);
	// The first block of the second segment.
	const int64_t damaged = timeline.entries[2].offset;
	std::string bytes = Get("demos/dmg.demo");
	// Skips the 52-byte block header and flips one bit in the fourth payload byte. The size and
	// the header stay as they were, so the checksum is what has to notice.
	bytes[static_cast<size_t>(damaged) + 52 + 3] ^= 0x40;
	Put("demos/dmg.demo", bytes);

	const std::string warning =
		"Render demo 'demos/dmg.demo' is damaged at byte " + std::to_string(damaged) + ": a block does not match its checksum";
	ASSERT_TRUE(demo.OpenForReading("demos/dmg.demo", false, false));
	std::vector<char> sink(1 << 20);
	while (demo.Read(sink.data(), static_cast<int>(sink.size())) > 0) {
	}
	// Reading on after the damage gives nothing and must not add a second warning.
	EXPECT_EQ(demo.Read(sink.data(), 4), 0);
	EXPECT_EQ(demo.DamagedAt(), damaged);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], warning);

	// The keyframe lies before the damaged block, so reading resumes, runs into the same block
	// again and reports it anew.
	ASSERT_TRUE(demo.SeekToEntry(timeline.entries[1]));
	while (demo.Read(sink.data(), static_cast<int>(sink.size())) > 0) {
	}
	ASSERT_EQ(Common().warnings.size(), 2u);
	EXPECT_EQ(Common().warnings[1], warning);

	// Quiet readers keep it to themselves, but still say where.
	Common().Clear();
	ASSERT_TRUE(demo.OpenForReading("demos/dmg.demo", false, true));
	while (demo.Read(sink.data(), static_cast<int>(sink.size())) > 0) {
	}
	EXPECT_EQ(demo.DamagedAt(), damaged);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(DemoFileTest, PreloadReadsFromMemory) {
	kaDemoFile demo;
	Record(demo, "demos/p.demo", 4);
	demo.Close();
	const std::string original = Get("demos/p.demo");
	for (bool preload : {true, false}) {
		SCOPED_TRACE(preload);
		cvarSystem->SetCVarBool("com_preloadDemos", preload);
		// The second argument asks for preloading, but it takes effect only when the cvar is on as
		// well.
		ASSERT_TRUE(demo.OpenForReading("demos/p.demo", true, false));
		// Rewritten in place: only a preloaded copy still holds the recording.
		std::string changed = original;
		std::memset(changed.data() + 17, 0, changed.size() - 17);
		{
			// Opening for both input and output does not truncate, so the file the reader has open
			// is overwritten in place with the same length.
			std::fstream f(save + "demos/p.demo", std::ios::in | std::ios::out | std::ios::binary);
			f.write(changed.data(), static_cast<std::streamsize>(changed.size()));
		}
		// The memory copy still yields the string, while the reader on disk meets zeros where the
		// first block was.
		EXPECT_STREQ(demo.ReadHashString(), preload ? "level" : "");
		demo.Close();
		// Puts the recording back so that the next round starts from intact data.
		Put("demos/p.demo", original);
	}
}

TEST_F(DemoFileTest, LogsGoUnderTheSavePath) {
	cvarSystem->SetCVarBool("com_logDemos", true);
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForRepacking("demos/l.demo", DEMO_STREAM_NONE));
	demo.SetLog(true, "sound");
	// Logged operations get the "sound > " prefix and a CRLF ending, whereas text passed to Log
	// goes out exactly as given.
	demo.WriteHashString("x");
	demo.Log("a line\n");
	demo.Close();
	EXPECT_EQ(Get("demowrite.log"), "sound > Writing hash string\r\na line\n");
	ASSERT_TRUE(demo.OpenForReading("demos/l.demo", false, false));
	demo.ReadHashString();
	// The log is compared after Close, when the demo is done writing to it.
	demo.Close();
	EXPECT_EQ(Get("demoread.log"), "sound > Reading hash string\r\n");
}

TEST_F(DemoFileTest, FileInfoGivesTheSize) {
	Put("demos/i.demo", std::string(1234, 'x'));
	int64_t size = -1;
	int64_t stamp = -1;
	EXPECT_TRUE(kaDemoFile::FileInfo("demos/i.demo", size, stamp));
	EXPECT_EQ(size, 1234);
	EXPECT_GT(stamp, 0);
	// A missing file resets both outputs to 0, so the 1234 from the earlier call can't be taken
	// for its size.
	EXPECT_FALSE(kaDemoFile::FileInfo("demos/none.demo", size, stamp));
	EXPECT_EQ(size, 0);
	EXPECT_EQ(stamp, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
