// The image-file tape: a recording keeps what each lookup found with the file's bytes, and a
// replay answers the same lookups in the same order without the file system.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/memory/Heap.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageFileTape.h"
#include "renderer/codecs/ImageProgram.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPolicy.h"
#include "renderer/images/ImageTestFiles.h"
#include "renderer/memory/RenderHeap.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using imagetest::Dxt1Dds;
using imagetest::Pattern;
using imagetest::Tga;

class ImageFileTapeTest : public imagetest::ImageFilesTest {
protected:
	ImageFileTapeTest() : ImageFilesTest("image-file-tape") {}
	void SetUp() override {
		ImageFilesTest::SetUp();
		savedCaps = ImageTools_GetCompressionCaps();
		// The caps live outside the fixture and outlast a test, so they are set to known values
		// here and put back in TearDown. Without that, a result could depend on which test ran
		// before.
		ImageTools_SetCompressionCaps({true, false, false});
	}
	void TearDown() override {
		ImageTools_SetCompressionCaps(savedCaps);
		ImageFilesTest::TearDown();
	}

	// Runs an image program and copies its pixels, four bytes each, into a vector so that two runs
	// can be compared with ==. A program that gives no pixels yields an empty vector. The loader's
	// buffer is the caller's to free, which happens here after the copy.
	std::vector<uint8_t> Program(const char *program) {
		uint8_t *pixels = nullptr;
		int w = 0;
		int h = 0;
		int64_t time = -1;
		R_LoadImageProgram(program, &pixels, &w, &h, &time, nullptr);
		std::vector<uint8_t> out;
		if (pixels != nullptr) {
			out.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
			R_StaticFree(pixels);
		}
		return out;
	}

	imageToolsCompressionCaps_s savedCaps{};
};

TEST_F(ImageFileTapeTest, ATimeStampRecordingReplaysThePixelsWithoutTheFiles) {
	Put("textures/a.tga", Tga(4, 4, Pattern(4, 4, 255)));
	Put("textures/b.tga", Tga(4, 4, Pattern(4, 4, 255, 40)));
	const char *program = "add( textures/a, textures/b )";
	// Taken before any tape is in place, so the replay is measured against pixels that came from
	// the files.
	const std::vector<uint8_t> expected = Program(program);
	ASSERT_FALSE(expected.empty());

	kaImageFileTape tape;
	int64_t recordedTime = -1;
	{
		kaScopedImageFileTape record(tape, IMAGE_FILE_TAPE_RECORD);
		EXPECT_FALSE(R_ImageFileTapeReplaying());
		// Only the time is asked for and no pixels, yet the tape must end up with the full bytes
		// of both files, as the checks after this scope show.
		ASSERT_TRUE(R_LoadImageProgram(program, nullptr, nullptr, nullptr, &recordedTime, nullptr));
	}
	ASSERT_EQ(tape.Num(), 2);
	EXPECT_EQ(tape.entries[0].path, "textures/a.tga");
	// Each file is an 18-byte header and 4 * 4 * 4 = 64 bytes of pixels: 82 bytes, and 164 for the
	// two.
	EXPECT_EQ(tape.Bytes(), 2 * (18u + 64u));

	// With both files gone, a replay that still went to the disk could not give the expected
	// pixels.
	std::filesystem::remove(PathOf("textures/a.tga"));
	std::filesystem::remove(PathOf("textures/b.tga"));
	files.Reset();
	{
		kaScopedImageFileTape replay(tape, IMAGE_FILE_TAPE_REPLAY);
		EXPECT_TRUE(R_ImageFileTapeReplaying());
		EXPECT_EQ(Program(program), expected);
		EXPECT_FALSE(tape.Failed());
	}
	EXPECT_FALSE(R_ImageFileTapeReplaying());
	EXPECT_EQ(files.Calls("textures/a.tga") + files.Calls("textures/b.tga"), 0);

	// Another question than the recorded one, or one too many, fails the replay.
	for (const char *other : {"add( textures/b, textures/a )", "add( add( textures/a, textures/b ), textures/a )"}) {
		// The first program asks for b where the first entry holds a. The second agrees with both
		// entries and then makes a third lookup, for which the tape has no entry left.
		kaScopedImageFileTape replay(tape, IMAGE_FILE_TAPE_REPLAY);
		Program(other);
		EXPECT_TRUE(tape.Failed()) << other;
	}
}

TEST_F(ImageFileTapeTest, DDSLookupsAndReadsReplayAsRecorded) {
	Put("dds/textures/r.dds", Dxt1Dds(8, 8, 3));
	kaImageFileTape tape;
	kaBinaryImage recorded;
	{
		kaScopedImageFileTape record(tape, IMAGE_FILE_TAPE_RECORD);
		kaStr path;
		int64_t time = -1;
		bool direct = false;
		bool passedOver = false;
		ASSERT_TRUE(R_ResolvePreferredDDSImageSource("textures/r", path, time, true, direct, passedOver));
		EXPECT_TRUE(direct);
		ASSERT_TRUE(R_LoadPrecompressedDDS(path.c_str(), recorded, nullptr, 2, nullptr, true, nullptr, nullptr));
		EXPECT_FALSE(R_ResolvePreferredDDSImageSource("textures/missing", path, time, true, direct, passedOver));
	}
	// Three entries for three calls. The lookup that found nothing has to be kept too, or a replay
	// could not answer it.
	ASSERT_EQ(tape.Num(), 3);
	std::filesystem::remove(PathOf("dds/textures/r.dds"));
	files.Reset();
	{
		kaScopedImageFileTape replay(tape, IMAGE_FILE_TAPE_REPLAY);
		kaStr path;
		int64_t time = -1;
		bool direct = false;
		bool passedOver = false;
		ASSERT_TRUE(R_ResolvePreferredDDSImageSource("textures/r", path, time, true, direct, passedOver));
		EXPECT_STREQ(path.c_str(), "dds/textures/r.dds");
		kaBinaryImage replayed;
		ASSERT_TRUE(R_LoadPrecompressedDDS(path.c_str(), replayed, nullptr, 2, nullptr, true, nullptr, nullptr));
		ASSERT_EQ(replayed.levelRecords.size(), recorded.levelRecords.size());
		for (size_t i = 0; i < recorded.levelRecords.size(); i++) {
			// The sizes must agree before memcmp, which reads the recorded size from both blocks.
			ASSERT_EQ(replayed.levelRecords[i].dataSize, recorded.levelRecords[i].dataSize);
			EXPECT_EQ(std::memcmp(replayed.levelRecords[i].data, recorded.levelRecords[i].data,
			                      recorded.levelRecords[i].dataSize),
			          0);
		}
		// The lookup options are part of the question.
		EXPECT_FALSE(R_ResolvePreferredDDSImageSource("textures/missing", path, time, false, direct, passedOver));
		// The missing image gives false with either option, so the return value alone would not
		// show the mismatch; the tape's failure does.
		EXPECT_TRUE(tape.Failed());
	}
	EXPECT_EQ(files.Calls("dds/textures/r.dds"), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
