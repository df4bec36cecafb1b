// Rewriting demos in another storage scheme, over the real local file system.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/save/DemoBlockWriter.h"
#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/Dict.h"
#include "support/DemoFileFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Tests compare this with the tail of the output, because what is printed before it is not fixed.
const char *const INCOMPLETE = "The copy is incomplete: the source is damaged or the disk is full\n";

// Each test records a source with Record, rewrites it through Compress, then compares the two
// files by timeline, by trailer or by the bytes Stream reads. The copy's name comes from the
// source's, so repeated runs on one source write to the same file.
class CompressDemoTest : public DemoFileFixture {
protected:
	CompressDemoTest() : DemoFileFixture("compressdemo") {}

	// A stored recording of two segments with a keyframe each, closed with a trailer.
	void Record(const char *path) {
		// The source is stored unpacked so that a packed copy is measurably smaller.
		cvarSystem->SetCVarInteger("com_compressDemos", 0);
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting(path));
		for (int segment = 0; segment < 2; segment++) {
			demo.BeginSegment();
			for (int frame = 0; frame < 30; frame++) {
				if (frame == 10) {
					demo.BeginKeyframe();
					demo.WriteString("keyframe state");
					demo.EndKeyframe();
				}
				demo.WriteInt(frame);
				// The strings grow from 2000 to 10700 characters, about 190 KB a segment, so the
				// data spans several blocks. Runs of one letter pack well.
				demo.WriteString(std::string(static_cast<size_t>(2000 + frame * 300), 'a' + frame % 3).c_str());
				// The test clock jumps by 600 on every fourth frame and by 10 on the others, so
				// the frames are unevenly spaced in time.
				demoFileNow += frame % 4 == 0 ? 600 : 10;
				demo.EndFrame(1000 + frame);
			}
		}
		kaDict trailer;
		trailer.Set("map", "maps/fixture");
		ASSERT_TRUE(demo.CloseWithTrailer(trailer));
	}

	// Every byte a plain reader gets.
	std::string Stream(const char *path, size_t most = std::string::npos) {
		kaDemoFile demo;
		EXPECT_TRUE(demo.OpenForReading(path, false, true)) << path;
		std::string all;
		char buffer[70000];
		int got;
		while (all.size() < most &&
		       (got = demo.Read(buffer, static_cast<int>(std::min(sizeof(buffer), most - all.size())))) > 0) {
			all.append(buffer, static_cast<size_t>(got));
		}
		EXPECT_EQ(demo.DamagedAt(), -1) << path;
		return all;
	}

	std::string Compress(const char *scheme, const char *file) {
		Common().prints.clear();
		sessLocal.CompressDemoFile(scheme, file);
		// The copy has to leave this switch off when it returns, after a refusal or a failure too.
		EXPECT_FALSE(Common().refreshOnPrint);
		return Common().Output();
	}
};

TEST_F(CompressDemoTest, BlockSchemeKeepsBlocksSegmentsKeyframesAndTrailer) {
	Record("demos/a.demo");
	// The two settings get known values that the copy must leave as they were, even though it
	// writes in a scheme other than the one set here.
	cvarSystem->SetCVarString("com_compressDemos", "0");
	cvarSystem->SetCVarString("com_preloadDemos", "1");
	// Copying block by block prints no progress dots.
	EXPECT_EQ(Compress("4", "a"), "Compressing demos/a.demo to demos/a_compressed.demo...\nDone\n");
	EXPECT_STREQ(cvarSystem->GetCVarString("com_compressDemos"), "0");
	EXPECT_STREQ(cvarSystem->GetCVarString("com_preloadDemos"), "1");

	demoTimeline_t before;
	demoTimeline_t after;
	ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/a.demo", before));
	ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/a_compressed.demo", after));
	EXPECT_EQ(after.timed, before.timed);
	EXPECT_TRUE(after.cleanEnd);
	EXPECT_EQ(after.totalFrames, before.totalFrames);
	EXPECT_EQ(after.totalTime, before.totalTime);
	EXPECT_EQ(after.blockCount, before.blockCount);
	EXPECT_EQ(after.segmentCount, 2);
	ASSERT_EQ(after.entries.Num(), before.entries.Num());
	// Two segments with one keyframe each make four entries.
	ASSERT_EQ(after.entries.Num(), 4);
	for (int i = 0; i < after.entries.Num(); i++) {
		EXPECT_EQ(after.entries[i].frame, before.entries[i].frame) << i;
		EXPECT_EQ(after.entries[i].time, before.entries[i].time) << i;
		EXPECT_EQ(after.entries[i].segment, before.entries[i].segment) << i;
		EXPECT_EQ(after.entries[i].keyframe, before.entries[i].keyframe) << i;
	}
	// Packed now, so the blocks moved.
	EXPECT_LT(after.endOffset, before.endOffset);
	EXPECT_LT(after.entries[3].offset, before.entries[3].offset);

	kaDict trailer;
	ASSERT_TRUE(kaDemoFile::ReadTrailer("demos/a_compressed.demo", trailer));
	EXPECT_EQ(trailer.GetNumKeyVals(), 1);
	EXPECT_STREQ(trailer.FindKey("map")->Value().c_str(), "maps/fixture");

	const std::string stream = Stream("demos/a.demo");
	EXPECT_GT(stream.size(), 100000u);
	// Comparing inside EXPECT_TRUE keeps a failure from printing both streams, each over 100000
	// bytes.
	EXPECT_TRUE(Stream("demos/a_compressed.demo") == stream);

	// The keyframes came along: reading from one gives its state first.
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForReading("demos/a_compressed.demo", false, false));
	// The last entry is the second segment's keyframe, so its state string has to be the first
	// thing read.
	ASSERT_TRUE(demo.SeekToEntry(after.entries[3]));
	kaStr state;
	demo.ReadString(state);
	EXPECT_EQ(state, "keyframe state");
}

TEST_F(CompressDemoTest, OlderSchemesAndBackGiveTheSameStream) {
	Record("demos/a.demo");
	const std::string stream = Stream("demos/a.demo");
	for (int scheme = 0; scheme <= 3; scheme++) {
		SCOPED_TRACE(scheme);
		const std::string out = Compress(std::to_string(scheme).c_str(), "a");
		// "Done\n" has five characters, so finding it at size - 5 means the output ends with it.
		EXPECT_EQ(out.rfind("Done\n"), out.size() - 5) << out;
		// The new name makes the older stream a source of its own, and the next round's copy can
		// take the old name again.
		std::filesystem::rename(save + "demos/a_compressed.demo", save + "demos/old.demo");
		kaDict trailer;
		EXPECT_TRUE(kaDemoFile::ReadTrailer("demos/old.demo", trailer));
		// The older streams carry no length: LZSS pads its last block with zeros and Huffman's last
		// padding bits decode as a byte or two more, so only the stream's own bytes are compared.
		const std::string legacy = Stream("demos/old.demo");
		EXPECT_EQ(legacy.compare(0, stream.size(), stream), 0);
		if (scheme == DEMO_STREAM_LZSS) {
			// Rounds up to whole blocks of 65535 bytes: 400000 bytes would fill 7 blocks and read
			// back as 458745.
			EXPECT_EQ(legacy.size(), (stream.size() + 65534) / 65535 * 65535);
		} else {
			// The prefix check above already demands at least the source's length, so for the
			// stored and LZW streams this limit makes the lengths equal.
			EXPECT_LE(legacy.size(), stream.size() + (scheme == DEMO_STREAM_HUFFMAN ? 4 : 0));
		}

		// A name that already ends in .demo is not given the extension twice. From an older stream
		// one dot is printed for each 65535 bytes begun.
		EXPECT_EQ(Compress("4", "old.demo"), "Compressing demos/old.demo to demos/old_compressed.demo...\n" +
		                                         std::string((legacy.size() + 65534) / 65535, '.') + "Done\n");
		// The padding is kept, since the copy has no way to tell it from real data.
		EXPECT_TRUE(Stream("demos/old_compressed.demo") == legacy);
		demoTimeline_t timeline;
		ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/old_compressed.demo", timeline));
		// An older stream carries no frame times to pass on, so the copy is untimed, though it
		// still closes properly.
		EXPECT_FALSE(timeline.timed);
		EXPECT_TRUE(timeline.cleanEnd);
		EXPECT_TRUE(kaDemoFile::ReadTrailer("demos/old_compressed.demo", trailer));
	}
}

TEST_F(CompressDemoTest, BadSchemesAndMissingFilesAreRefused) {
	Record("demos/a.demo");
	cvarSystem->SetCVarString("com_compressDemos", "0");
	// The whole text must be a number from 0 to 4: trailing letters, an empty string and a value
	// too large for 32 bits are all refused.
	for (const char *scheme : {"5", "x", "-1", "", "4x", "99999999999"}) {
		EXPECT_EQ(Compress(scheme, "a"), "compressDemo: scheme must be 0 to 4\n") << scheme;
	}
	// The scheme is checked before the output file is created.
	EXPECT_FALSE(std::filesystem::exists(save + "demos/a_compressed.demo"));
	EXPECT_EQ(Compress("4", "none"), "Could not open demos/none.demo for reading\n");
	EXPECT_STREQ(cvarSystem->GetCVarString("com_compressDemos"), "0");
	EXPECT_STREQ(cvarSystem->GetCVarString("com_preloadDemos"), "0");
}

TEST_F(CompressDemoTest, DamagedSourceGivesAnIncompleteCopy) {
	Record("demos/a.demo");
	demoTimeline_t timeline;
	ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/a.demo", timeline));
	std::string bytes = ReadFileBytes(save + "demos/a.demo");
	// Flips one bit inside the block where entry 2, the second segment, begins. The two entries of
	// the first segment stay readable.
	bytes[static_cast<size_t>(timeline.entries[2].offset) + 52 + 5] ^= 1;
	WriteFile(save + "demos/a.demo", bytes);

	// Block by block, and byte by byte into an older stream.
	for (const char *scheme : {"4", "0"}) {
		SCOPED_TRACE(scheme);
		// Clears the warnings as well, otherwise the first scheme's warning would satisfy the
		// check for the second.
		Common().Clear();
		const std::string out = Compress(scheme, "a");
		EXPECT_EQ(out.substr(out.size() - std::strlen(INCOMPLETE)), INCOMPLETE) << out;
		EXPECT_TRUE(Common().Warned("is damaged at byte " + std::to_string(timeline.entries[2].offset)));
		kaDict trailer;
		// A trailer would mark the copy as complete, so a failed copy must not have one.
		EXPECT_FALSE(kaDemoFile::ReadTrailer("demos/a_compressed.demo", trailer));
		demoTimeline_t copy;
		// The block copy stops before the damaged block and reads as an interrupted recording.
		if (std::string(scheme) == "4") {
			ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/a_compressed.demo", copy));
			EXPECT_FALSE(copy.cleanEnd);
			EXPECT_EQ(copy.entries.Num(), 2);
		}
	}
}

TEST_F(CompressDemoTest, CorruptOlderStreamGivesAnIncompleteCopy) {
	// An LZSS stream whose second token copies from before the start of its block.
	std::string bytes("velMor RDEMO\0", 13);
	// The scheme number as four bytes, lowest first; 2 is LZSS.
	bytes.append("\x02\0\0\0", 4);
	// Each pair is a value and its width in bits. A 0 flag precedes an 8-bit literal and a 1 flag
	// precedes a copy with an 11-bit and a 5-bit field. Only the one byte 'k' has been produced
	// when the copy comes, so there is nothing 5 back to copy.
	const std::vector<std::pair<uint32_t, int>> tokens = {{0, 1}, {'k', 8}, {1, 1}, {5, 11}, {0, 5}, {0, 1}, {'m', 8}};
	int bit = 0;
	for (const auto &[value, count] : tokens) {
		for (int i = 0; i < count; i++, bit++) {
			// Bits fill each byte from the lowest up, and a new byte starts after every eight. The
			// 0 flag and the low seven bits of 'k' (0x6B) give 0xD6; the 35 bits in all take five
			// bytes.
			if (bit % 8 == 0) {
				bytes.push_back('\0');
			}
			bytes.back() = static_cast<char>(bytes.back() | (((value >> i) & 1) << (bit % 8)));
		}
	}
	WriteFile(save + "demos/bad.demo", bytes);
	const std::string out = Compress("4", "bad");
	EXPECT_EQ(out.substr(out.size() - std::strlen(INCOMPLETE)), INCOMPLETE) << out;
	EXPECT_TRUE(Common().Warned("kaCompressor_LZSS: corrupt stream"));
}

TEST_F(CompressDemoTest, CommandTakesAFileAndAnOptionalScheme) {
	Record("demos/a.demo");
	sessLocal.RegisterCommands();
	Common().prints.clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "compressDemo");
	EXPECT_EQ(Common().Output(),
	          "use: compressDemo <file> [scheme]\nwrites <file>_compressed.demo; scheme 4 (the default) is the block "
	          "container every\nrecording now uses, 0 to 3 the older streams: none, LZW, LZSS, Huffman\n");

	Common().prints.clear();
	// Without a scheme the block container is written, as the output without dots and the clean
	// end show.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "compressDemo a");
	EXPECT_EQ(Common().Output(), "Compressing demos/a.demo to demos/a_compressed.demo...\nDone\n");
	demoTimeline_t timeline;
	ASSERT_TRUE(kaDemoFile::ReadTimeline("demos/a_compressed.demo", timeline));
	EXPECT_TRUE(timeline.cleanEnd);

	Common().prints.clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "compressDemo a 5");
	EXPECT_EQ(Common().Output(), "compressDemo: scheme must be 0 to 4\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
