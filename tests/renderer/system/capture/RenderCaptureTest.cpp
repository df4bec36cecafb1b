// Crops, captures, uploads and the save preview with images recording their uploads and the server's
// constant GL, which reads back nothing and has no fences.

#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"
#include "support/LocalFileSystemTest.h"
#include "support/MaterialBuilder.h"
#include "support/RecordingImageStorage.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives the global tr through crops, captures, texture uploads and the save preview, then checks
// the crop stack, the queued commands, the recorded texels and the files written. SetUp points the
// global fileSystem and renderSystem at fsl and tr and marks the context as initialised; TearDown
// clears what the tests left in tr and puts the globals back. Captures to an image only queue copy
// commands in frameData, which R_IssueRenderCommands later hands to the back end. The tests share
// tr, so a crop or a bound target left behind would change the sizes the next test gets.
class RenderCaptureTest : public LocalFileSystemTest {
protected:
	RenderCaptureTest() : LocalFileSystemTest("capture") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		// Image captures queue their commands in frameData, so it has to exist before a test body
		// runs; TearDown shuts it down again.
		R_InitFrameData();
		glConfig = glDeviceConfig_s{};
		// CropRenderSize and UnCrop do nothing while this is false, so every crop test depends on
		// it.
		glConfig.isInitialized = true;
		Window(1280, 960);
		tr.currentRenderTexture = nullptr;
		backEnd = rbBackEndState_t{};
	}
	void TearDown() override {
		tr.currentRenderTexture = nullptr;
		tr.currentRenderCrop = 0;
		R_ShutdownFrameData();
		// The counters belong to tr, which outlives the fixture, so they are cleared here for the
		// next test.
		std::memset(tr.frameCounters, 0, sizeof(tr.frameCounters));
		glConfig = glDeviceConfig_s{};
		renderSystem = savedRenderSystem;
		fileSystem = savedFileSystem;
	}
	// Sets the window and the bottom crop together, because requested sizes are mapped through the
	// current crop and the two must agree. Going back to index 0 also drops any crops still
	// pushed.
	void Window(int w, int h) {
		glConfig.windowWidth = w;
		glConfig.windowHeight = h;
		tr.renderCrops[0] = {0, 0, w, h};
		tr.currentRenderCrop = 0;
	}
	// Takes a plain function pointer, so only lambdas without captures fit; they can still reach
	// tr because it is a global. The empty string means nothing was thrown, so matching a message
	// also proves that the error was raised.
	static std::string Error(void (*body)()) {
		try {
			body();
		} catch (const kaException &error) {
			return error.GetError();
		}
		return "";
	}
	const renderCropRect_t &Top() const { return tr.renderCrops[tr.currentRenderCrop]; }

	std::string save;
	// Keeps the uploaded texels, which is what lets RecordedLevel0 read an image back although
	// there is no device.
	ScopedRecordingImageStorage imageStorage;
	kaFileSystem *savedFileSystem = nullptr;
	kaRenderSystem *savedRenderSystem = nullptr;
};

TEST_F(RenderCaptureTest, SevenCropsPushAndTheEighthIsAnError) {
	// Slot 0 holds the window, so seven pushes fill indices 1 to 7 and the eighth has no slot
	// left.
	for (int i = 1; i <= 7; i++) {
		tr.CropRenderSize(64, 64, false, true);
		EXPECT_EQ(tr.currentRenderCrop, i);
	}
	EXPECT_EQ(Error([] { tr.CropRenderSize(64, 64, false, true); }),
	          "kaRenderSystemLocal::CropRenderSize: MAX_RENDER_CROPS exceeded");
	// The refused push must not move the index, otherwise the seven UnCrop calls below would not
	// end exactly at the bottom crop.
	EXPECT_EQ(tr.currentRenderCrop, 7);
	for (int i = 0; i < 7; i++) {
		tr.UnCrop();
	}
	EXPECT_EQ(Error([] { tr.UnCrop(); }), "kaRenderSystemLocal::UnCrop: currentRenderCrop < 1");
	EXPECT_EQ(Error([] { tr.CropRenderSize(0, 10, false, false); }), "CropRenderSize: bad sizes");
	// Without a context crops do nothing at all.
	glConfig.isInitialized = false;
	// Zero sizes and an unmatched UnCrop both raise errors while the context is up, so getting
	// past these two lines shows that the context is checked first.
	tr.CropRenderSize(0, 0, false, false);
	tr.UnCrop();
	EXPECT_EQ(tr.currentRenderCrop, 0);
}

TEST_F(RenderCaptureTest, CropSizesMapThroughTheCurrentCropRoundAndHalve) {
	// A size that is not forced is scaled from the 640 x 480 virtual screen: 320 x 240 in a 1280 x
	// 960 window gives 640 x 480. With pow2 each side rounds down, 300 to 256 and 200 to 128, and
	// then halves until it fits the window, so 1024 becomes 512 for 800 x 600. A bound target
	// lifts the window limit only when the size is also forced.
	struct Case {
		const char *what;
		int windowW, windowH;
		int w, h;
		bool pow2, force, boundTarget;
		int wantW, wantH;
	} cases[] = {
	    {"mapped", 1280, 960, 320, 240, false, false, false, 640, 480},
	    {"forced", 1280, 960, 320, 240, false, true, false, 320, 240},
	    {"power of two halves to the window", 800, 600, 1024, 1024, true, true, false, 512, 512},
	    {"a bound target keeps forced sizes", 800, 600, 1024, 1024, true, true, true, 1024, 1024},
	    {"rounds down", 1280, 960, 300, 200, true, true, false, 256, 128},
	    {"unforced halves with a target", 800, 600, 1024, 1024, true, false, true, 512, 512},
	};
	kaImage color("target");
	// Only the size is filled in, and it is larger than the 800 x 600 window, so a crop that stays
	// at 1024 can only be due to the bound target.
	color.opts.width = color.opts.height = 1024;
	kaRenderTexture target(&color, nullptr);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Restarts from crop 0, so each case maps through its own window and not through a crop of
		// the case before.
		Window(c.windowW, c.windowH);
		tr.currentRenderTexture = c.boundTarget ? &target : nullptr;
		tr.CropRenderSize(c.w, c.h, c.pow2, c.force);
		EXPECT_EQ(Top().x, 0);
		EXPECT_EQ(Top().y, 0);
		EXPECT_EQ(Top().width, c.wantW);
		EXPECT_EQ(Top().height, c.wantH);
		tr.UnCrop();
	}
	// target is a local, and TearDown clears the pointer only after target has been destroyed.
	tr.currentRenderTexture = nullptr;
}

TEST_F(RenderCaptureTest, TheVirtualScreenMapsThroughTheCrop) {
	Window(1280, 720);
	// A default view covers the whole virtual screen. The viewport's edges are inclusive, so 1280
	// columns run from 0 to 1279.
	renderView_s full;
	renderViewport_t rect;
	tr.RenderViewToViewport(full, rect);
	EXPECT_EQ(rect.x1, 0);
	EXPECT_EQ(rect.y1, 0);
	EXPECT_EQ(rect.x2, 1279);
	EXPECT_EQ(rect.y2, 719);
	// A quarter at the top left: y counts from the bottom.
	renderView_s quarter;
	quarter.x = 0;
	quarter.y = 0;
	quarter.width = 320;
	quarter.height = 240;
	// 320 x 240 of 640 x 480 is half of each side, 640 x 360 pixels. The view starts at the top,
	// so in bottom-up rows it covers 720 - 360 = 360 up to 719.
	tr.RenderViewToViewport(quarter, rect);
	EXPECT_EQ(rect.x1, 0);
	EXPECT_EQ(rect.x2, 639);
	EXPECT_EQ(rect.y1, 360);
	EXPECT_EQ(rect.y2, 719);
}

TEST_F(RenderCaptureTest, ACaptureCopiesTheCropIntoTheImageAndAFileCaptureChecksItsSizes) {
	// Forced, so the crop is exactly 256 x 128 whatever the window size; the queue and file checks
	// below use these numbers.
	tr.CropRenderSize(256, 128, false, true);
	tr.CaptureRenderToImage("_scratch");
	kaImage *scratch = globalImages->GetImage("_scratch");
	ASSERT_NE(scratch, nullptr);
	tr.CaptureDepthRenderToImage("_scratchDepth");
	kaImage *depth = globalImages->GetImage("_scratchDepth");
	ASSERT_NE(depth, nullptr);
	// Both copies take the crop; without a device the images keep what they had.
	std::vector<const copyRenderCommand_t *> copies;
	// The frame's commands form a linked list of a common header type. The commandId says what a
	// node really is, so the cast is valid only after that check.
	for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
		if (cmd->commandId == BECMD_COPY_RENDER) {
			copies.push_back(static_cast<const copyRenderCommand_t *>(cmd));
		}
	}
	// Fatal on purpose: copies[0] and copies[1] are indexed below.
	ASSERT_EQ(copies.size(), 2u);
	for (const copyRenderCommand_t *copy : copies) {
		EXPECT_EQ(copy->imageWidth, 256);
		EXPECT_EQ(copy->imageHeight, 128);
	}
	// The queue keeps the order of the calls, so the colour copy comes first and the depth copy
	// second.
	EXPECT_EQ(copies[0]->image, scratch);
	EXPECT_FALSE(copies[0]->useDepth);
	EXPECT_EQ(copies[1]->image, depth);
	EXPECT_TRUE(copies[1]->useDepth);
	R_IssueRenderCommands();
	// backEnd was zeroed in SetUp, so the count comes from the two captures queued here.
	EXPECT_EQ(backEnd.commandCounts[BECOUNT_COPY_RENDER], 2);

	// The constant GL reads back nothing: the file is the crop's size and opaque.
	tr.CaptureRenderToFile("shots/crop.tga", false);
	const std::string bytes = ReadFileBytes(save + "/base/shots/crop.tga");
	// An 18-byte TGA header and four bytes a pixel: 18 + 131072 = 131090 bytes.
	ASSERT_EQ(bytes.size(), 18u + 256u * 128u * 4u);
	// TGA stores the width low byte first in bytes 12 and 13, here 0 and 1 for 256. The casts keep
	// a signed char from spoiling the sum.
	EXPECT_EQ(static_cast<uint8_t>(bytes[12]) | static_cast<uint8_t>(bytes[13]) << 8, 256);
	EXPECT_EQ(static_cast<uint8_t>(bytes[17]), 0u); // stored bottom-up
	// Pixel data starts at byte 18 and alpha is the fourth byte of a pixel. It must be 255 even
	// though everything read back is zero.
	EXPECT_EQ(static_cast<uint8_t>(bytes[18 + 3]), 255u);
	// An explicit output size replaces the crop's: 32 x 24 pixels of four bytes make 3072 bytes
	// after the header.
	tr.CaptureRenderToFile("shots/small.tga", true, 32, 24);
	EXPECT_EQ(ReadFileBytes(save + "/base/shots/small.tga").size(), 18u + 32u * 24u * 4u);
	tr.UnCrop();

	// Output sizes of 0 x 0 ask for the crop's own size, but a single zero, as in 0 x 5, is
	// refused. The 8192 x 4097 source fails although both sides are below 16385, so a limit on the
	// longest side is not the only check.
	struct Case {
		int cropW, cropH, outW, outH;
		const char *warning;
	} refused[] = {
	    {16385, 4, 0, 0, "CaptureRenderToFile: invalid source dimensions 16385 x 4"},
	    {8192, 4097, 0, 0, "CaptureRenderToFile: invalid source dimensions 8192 x 4097"},
	    {64, 64, 16385, 1, "CaptureRenderToFile: invalid output dimensions 16385 x 1"},
	    {64, 64, 0, 5, "CaptureRenderToFile: invalid output dimensions 0 x 5"},
	};
	for (const Case &c : refused) {
		SCOPED_TRACE(c.warning);
		// Written straight into the bottom crop, which is current again after the UnCrop above, so
		// that CropRenderSize cannot alter or refuse the size first.
		tr.renderCrops[0] = {0, 0, c.cropW, c.cropH};
		Common().Clear();
		tr.CaptureRenderToFile("shots/refused.tga", true, c.outW, c.outH);
		EXPECT_EQ(Common().WarningLines(), std::string(c.warning) + "\n");
		EXPECT_FALSE(std::filesystem::exists(save + "/base/shots/refused.tga"));
	}
}

TEST_F(RenderCaptureTest, RegionUploadsCheckTheImageTheRegionAndTheRowLength) {
	kaImageOpts opts;
	opts.width = 8;
	opts.height = 4;
	kaImage *image = tr.CreateImage("_region", &opts, TF_LINEAR);
	ASSERT_NE(image, nullptr);
	// Gives the image storage filled with zeros, so texels outside an uploaded region are known.
	// The temporary vector lives until the end of the full expression, which covers the call.
	image->UploadScratch(std::vector<uint8_t>(8 * 4 * 4, 0).data(), 8, 4);
	std::vector<uint8_t> source(6 * 2 * 4);
	for (size_t i = 0; i < source.size(); i++) {
		// Bytes run from 1 to 48, so pixel n of the source starts with 4n + 1 and any texel found
		// later tells which source pixel it came from.
		source[i] = static_cast<uint8_t>(i + 1);
	}
	// 3 x 2 from rows of 3 pixels, asked with row length 0 and 3, and from rows of 6 with the left half.
	EXPECT_TRUE(tr.UploadImageRegion("_region", source.data(), 2, 1, 3, 2, 0));
	const std::vector<uint8_t> zeroLength = RecordedLevel0(*image);
	// Clears the image so the second upload cannot pass on texels left by the first; zeroLength is
	// already a copy.
	image->UploadScratch(std::vector<uint8_t>(8 * 4 * 4, 0).data(), 8, 4);
	EXPECT_TRUE(tr.UploadImageRegion("_region", source.data(), 2, 1, 3, 2, 3));
	const std::vector<uint8_t> pitched = RecordedLevel0(*image);
	ASSERT_EQ(pitched.size(), 8u * 4u * 4u);
	EXPECT_EQ(pitched, zeroLength);
	// The region starts at column 2 of row 1 in an image 8 wide, which is texel 10, and takes
	// source pixel 0. The row below takes source pixel 3, whose first byte is 3 * 4 + 1 = 13.
	EXPECT_EQ(pitched[(1 * 8 + 2) * 4], 1);
	EXPECT_EQ(pitched[(2 * 8 + 2) * 4], 13);
	EXPECT_TRUE(tr.UploadImageRegion("_region", source.data(), 0, 0, 3, 2, 6));
	EXPECT_EQ(RecordedLevel0(*image)[(1 * 8 + 0) * 4], 25); // second row starts six pixels on

	// Each case breaks one rule for the 8 x 4 image: 6 + 3 passes column 8 and 3 + 2 passes row 4.
	// With x at the largest int, x + w does not fit an int, so a bound test that simply added them
	// could not be relied on to refuse it.
	struct Case {
		const char *what;
		int x, y, w, h, rowLength;
	} refused[] = {
	    {"row length below width", 0, 0, 3, 2, 2}, {"negative row length", 0, 0, 3, 2, -1},
	    {"negative x", -1, 0, 3, 2, 0},          {"zero height", 0, 0, 3, 0, 0},
	    {"past the right", 6, 0, 3, 2, 0},        {"past the bottom", 0, 3, 3, 2, 0},
	    {"overflowing x", 2147483647, 0, 3, 2, 0},
	};
	for (const Case &c : refused) {
		EXPECT_FALSE(tr.UploadImageRegion("_region", source.data(), c.x, c.y, c.w, c.h, c.rowLength)) << c.what;
	}
	// The 1 x 1 region itself is fine, so these two are refused for the unknown name and the null
	// pixels alone.
	EXPECT_FALSE(tr.UploadImageRegion("_missing", source.data(), 0, 0, 1, 1, 0));
	EXPECT_FALSE(tr.UploadImageRegion("_region", nullptr, 0, 0, 1, 1, 0));

	// A whole upload of the same size goes in place; another size re-specifies, keeping the sampler.
	const uint64_t generation = image->storageGeneration;
	EXPECT_TRUE(tr.UploadImage("_region", std::vector<uint8_t>(8 * 4 * 4, 9).data(), 8, 4));
	EXPECT_EQ(image->storageGeneration, generation);
	// The image was created with TF_LINEAR. Changing the filter first makes a re-specification
	// that fell back to the creation filter visible.
	image->SetSamplerState(TF_NEAREST, TR_CLAMP);
	EXPECT_TRUE(tr.UploadImage("_region", std::vector<uint8_t>(2 * 2 * 4, 9).data(), 2, 2));
	EXPECT_EQ(image->storageGeneration, generation + 1);
	EXPECT_EQ(image->opts.width, 2);
	EXPECT_EQ(image->filter, TF_NEAREST);
	recordedTexture_t texture;
	// Looks at the recorded texture as well, since image->filter alone would not show that the new
	// storage was given the sampler.
	ASSERT_TRUE(R_RecordingImageStorage().Find(image->texnum, texture));
	EXPECT_EQ(texture.filter, TF_NEAREST);
	EXPECT_EQ(RecordedLevel0(*image), std::vector<uint8_t>(2 * 2 * 4, 9));
	EXPECT_FALSE(tr.UploadImage("_region", source.data(), 0, 2));
	// An unknown name is refused, not turned into a new image.
	EXPECT_FALSE(tr.UploadImage("_nothing", source.data(), 1, 1));
}

TEST_F(RenderCaptureTest, WithoutFencesNoPreviewStartsAndPollingReportsNoneRequested) {
	EXPECT_FALSE(tr.BeginSavePreview());
	// The context is up here, so the refusal above is due to the missing fences. With no preview
	// begun, the poll answers -1 and writes nothing under the name it was given.
	EXPECT_EQ(tr.PollSavePreview("savegames/p.tga"), -1);
	glConfig.isInitialized = false;
	EXPECT_FALSE(tr.BeginSavePreview());
	tr.CancelSavePreview();
	EXPECT_FALSE(std::filesystem::exists(save + "/base/savegames/p.tga"));
}

TEST_F(RenderCaptureTest, MaterialStageCallsAnswerForTheStagesImageOnly) {
	kaMaterial material;
	kaImage *image = tr.FindImage("textures/stage");
	ASSERT_NE(image, nullptr);
	ASSERT_TRUE(image->IsLoaded());
	// Format and level count are set by hand, so the query below must report what the image holds
	// now: three levels and a format that counts as an atlas format but not as an atlas colour
	// format.
	image->opts.format = FMT_DXT1;
	image->opts.numLevels = 3;
	MaterialBuilder built(material);
	built.AddStage(image);
	built.AddStage();
	// Starts with values that differ from the expected answer, so a field the call left alone
	// would show.
	materialImageInfo_s info = {7, true, true};
	EXPECT_TRUE(tr.GetMaterialStageImageInfo(&material, 0, info));
	EXPECT_EQ(info.mipLevels, 3);
	EXPECT_TRUE(info.atlasFormat);
	EXPECT_FALSE(info.atlasColorFormat);
	EXPECT_TRUE(image->IsLoaded());
	// -1 and 2 lie outside the two stages, while 1 is a real stage without an image. All three
	// must fail and still reset mipLevels from 7 to 0.
	for (int stageIndex : {-1, 1, 2}) {
		info = {7, true, true};
		EXPECT_FALSE(tr.GetMaterialStageImageInfo(&material, stageIndex, info)) << stageIndex;
		EXPECT_EQ(info.mipLevels, 0);
	}
	EXPECT_FALSE(tr.GetMaterialStageImageInfo(nullptr, 0, info));
	const std::vector<uint8_t> pixels(4 * 4 * 4, 3);
	EXPECT_TRUE(tr.UploadMaterialStageScratchImage(&material, 0, pixels.data(), 4, 4));
	// The stage's own image is replaced in size by the upload; the refused calls below cover a
	// stage without an image and null pixels.
	EXPECT_EQ(image->opts.width, 4);
	EXPECT_FALSE(tr.UploadMaterialStageScratchImage(&material, 1, pixels.data(), 4, 4));
	EXPECT_FALSE(tr.UploadMaterialStageScratchImage(&material, 0, nullptr, 4, 4));
	material.FreeData();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
