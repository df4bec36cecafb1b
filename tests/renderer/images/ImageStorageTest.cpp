// The image record's storage through both stores and the image policy's answers with no policy
// request active.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/images/Image.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks the image record against the recording store, which keeps uploaded levels in memory, and
// against no selected store, where allocation yields no texture. The fixture marks GL as
// initialized without creating a context, which is what lets images load here. Store selection,
// recorded textures and glConfig are process-wide, so TearDown resets all three. The option and
// policy tests at the end use plain TEST, do without this fixture, and undo their own changes to
// shared counters.
class ImageStorageTest : public LibTest {
protected:
	void SetUp() override {
		saved = glConfig;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
	}
	void TearDown() override {
		R_SelectImageStorage(nullptr);
		R_RecordingImageStorage().Clear();
		glConfig = saved;
	}
	glDeviceConfig_s saved;
};

TEST_F(ImageStorageTest, WithoutAContextNothingIsHeld) {
	R_SelectImageStorage(nullptr);
	kaImage image("textures/x");
	kaImageOpts opts;
	opts.width = opts.height = 4;
	image.AllocImage(opts, TF_LINEAR, TR_CLAMP);
	EXPECT_EQ(image.texnum, -1);
	// The generation counts the allocation even though no texture came of it.
	EXPECT_EQ(image.storageGeneration, 1u);
	std::vector<uint8_t> pixels;
	int w = 0, h = 0;
	// With no texture behind the record, reads and uploads must report failure.
	EXPECT_FALSE(image.ReadPixelsRGBA8(pixels, w, h));
	EXPECT_FALSE(image.SubImageUpload(0, 0, 0, 0, 1, 1, "abcd"));
}

TEST_F(ImageStorageTest, TheRecordingStoreKeepsOptionsSamplerAndEveryLevel) {
	R_SelectImageStorage(&R_RecordingImageStorage());
	// The store is the process's: textures earlier tests' images still hold stay, and only this
	// test's own must go.
	const int liveBefore = R_RecordingImageStorage().LiveTextures();
	kaImage image("textures/x");
	kaImageOpts opts;
	opts.width = 4;
	opts.height = 2;
	// The level count and format are left unset in opts; AllocImage derives them and stores the
	// results in image.opts.
	image.AllocImage(opts, TF_DEFAULT, TR_REPEAT);
	ASSERT_NE(image.texnum, -1);
	// A mipmapped 4 by 2 image has the full chain of three levels; RGBA8 is derived for the default usage.
	EXPECT_EQ(image.opts.numLevels, 3);
	EXPECT_EQ(image.opts.format, FMT_RGBA8);
	EXPECT_EQ(image.internalFormat, 0x8058u);
	const uint8_t level1[] = {1, 2, 3, 4, 5, 6, 7, 8};
	// Level 1 of a 4 by 2 image is 2 by 1, so the 8 bytes fill it exactly. The next call starts at
	// x 1 and would reach 3, past the width of 2.
	EXPECT_TRUE(image.SubImageUpload(1, 0, 0, 0, 2, 1, level1));
	EXPECT_FALSE(image.SubImageUpload(1, 1, 0, 0, 2, 1, level1)); // past the level's width
	EXPECT_FALSE(image.SubImageUpload(3, 0, 0, 0, 1, 1, level1)); // no such level
	// Called after the allocation, so the new filter and repeat must reach the texture already
	// stored and replace those given to AllocImage.
	image.SetSamplerState(TF_NEAREST, TR_CLAMP);
	recordedTexture_t texture;
	ASSERT_TRUE(R_RecordingImageStorage().Find(image.texnum, texture));
	EXPECT_EQ(texture.levels.size(), 3u);
	EXPECT_EQ(texture.levels[1], std::vector<uint8_t>(level1, level1 + 8));
	// Level 0 has its full size, 4 * 2 * 4 = 32 bytes, although nothing was uploaded to it.
	EXPECT_EQ(texture.levels[0].size(), 32u);
	EXPECT_EQ(texture.filter, TF_NEAREST);
	EXPECT_EQ(texture.repeat, TR_CLAMP);

	// A purge drops the texture and forgets it on the back end's units; the record stays usable.
	backEnd.textureUnits[2].current2DMap = image.texnum;
	image.PurgeImage();
	EXPECT_EQ(image.texnum, -1);
	EXPECT_EQ(backEnd.textureUnits[2].current2DMap, 0);
	EXPECT_EQ(R_RecordingImageStorage().LiveTextures(), liveBefore);
}

TEST_F(ImageStorageTest, VolumesReadWholeLevelsBackAndRefuseBlockFormats) {
	R_SelectImageStorage(&R_RecordingImageStorage());
	kaImage volume("_volume");
	kaImageOpts opts;
	opts.textureType = TT_3D;
	opts.format = FMT_RGBA8;
	opts.width = opts.height = 2;
	opts.depth = 3;
	opts.numLevels = 1;
	volume.AllocImage(opts, TF_LINEAR, TR_CLAMP);
	const uint8_t layer[16] = {9};
	// Writes the last of three layers. A layer is 2 * 2 * 4 = 16 bytes, so layer 2 begins at byte
	// 32 of 48, where the 9 is looked for below.
	ASSERT_TRUE(volume.SubImageUpload(0, 0, 0, 2, 2, 2, layer));
	std::vector<uint8_t> bytes;
	ASSERT_TRUE(volume.ReadLevelBytes(0, bytes));
	ASSERT_EQ(bytes.size(), 48u);
	EXPECT_EQ(bytes[32], 9);
	EXPECT_FALSE(volume.ReadLevelBytes(1, bytes));
	kaImage flat("flat");
	// Only the type changes, so the refusal below is down to the image not being a volume.
	opts.textureType = TT_2D;
	flat.AllocImage(opts, TF_LINEAR, TR_CLAMP);
	EXPECT_FALSE(flat.ReadLevelBytes(0, bytes));

	// Being block-compressed does not decide it: BC6H and BC7 are allowed in volumes, while the
	// DXT, ETC2 and EAC formats listed are not.
	struct Case {
		textureFormat_t format;
		bool allowed;
	} formats[] = {
	    {FMT_RGBA8, true},      {FMT_RGBA16F, true},    {FMT_DEPTH, true},      {FMT_BC7, true},
	    {FMT_BC6H_UF16, true},  {FMT_BC6H_SF16, true},  {FMT_DXT1, false},      {FMT_DXT5, false},
	    {FMT_ETC2_RGB8, false}, {FMT_ETC2_RGBA8, false}, {FMT_EAC_RG11, false},
	};
	for (const Case &c : formats) {
		EXPECT_EQ(R_ImageFormatAllowedInVolume(c.format), c.allowed) << R_TextureFormatName(c.format);
	}
	EXPECT_EQ(R_ImageLevelBytes(FMT_DXT1, 5, 5), 4u * 8u); // two by two blocks
	EXPECT_STREQ(R_TextureFormatName(FMT_BC6H_SF16), "BC6H_SF16");
	// A value with no name yields a printable string, so messages can use the result directly.
	EXPECT_STREQ(R_TextureFormatName(22), "?");
}

TEST_F(ImageStorageTest, AHostileSizeGetsNoTextureAndAWarning) {
	R_SelectImageStorage(&R_RecordingImageStorage());
	kaImage image("huge");
	image.opts.format = FMT_RGBA8;
	// 65536 by 65536 is 2^32 pixels, which wraps to 0 in 32-bit arithmetic, and 2^34 bytes at four
	// per pixel. The size has to be refused, not wrapped into a tiny texture.
	EXPECT_FALSE(image.Resize(65536, 65536));
	EXPECT_EQ(image.texnum, -1);
	EXPECT_TRUE(Common().Warned("kaImage::AllocImage: huge: no storage"));
}

TEST_F(ImageStorageTest, AFileImageWithoutASourceGetsABlackPlaceholderAndGeneratorsRun) {
	R_SelectImageStorage(&R_RecordingImageStorage());
	kaImage file("textures/missing");
	file.ActuallyLoadImage();
	ASSERT_TRUE(file.IsLoaded());
	// A missing source still counts as loaded; defaulted is what tells the placeholder from real
	// content.
	EXPECT_TRUE(file.defaulted);
	EXPECT_EQ(file.opts.width, 8);
	EXPECT_EQ(file.opts.format, FMT_RGBA8);
	std::vector<uint8_t> pixels;
	int w = 0, h = 0;
	ASSERT_TRUE(file.ReadPixelsRGBA8(pixels, w, h));
	// Every byte is zero, alpha included: 8 * 8 * 4 = 256 bytes.
	EXPECT_EQ(pixels, std::vector<uint8_t>(8 * 8 * 4, 0));
	EXPECT_TRUE(Common().Warned("Couldn't load image: textures/missing : textures/missing#__0200"))
		<< Common().WarningLines();

	kaImage generated("_generated");
	// The generator supplies the pixels in place of a file. The temporary vector lives until
	// UploadScratch returns, and its 4 bytes are one RGBA pixel.
	generated.generatorFunction = [](kaImage *image) { image->UploadScratch(std::vector<uint8_t>(4, 7).data(), 1, 1); };
	generated.ActuallyLoadImage();
	EXPECT_FALSE(generated.defaulted);
	EXPECT_EQ(generated.opts.width, 1);

	// Nothing loads without a context.
	glConfig.isInitialized = false;
	kaImage later("textures/later");
	later.ActuallyLoadImage();
	EXPECT_FALSE(later.IsLoaded());
}

TEST_F(ImageStorageTest, CompressedSizesCountWholeBlocksAndRefuseOtherFormats) {
	EXPECT_EQ(R_CompressedTextureSizeInBytes(FMT_DXT1, 1, 1), 8);
	// Each side rounds up to whole 4 by 4 blocks: 5 gives 2 and 9 gives 3, at 16 bytes a block, 96
	// in all.
	EXPECT_EQ(R_CompressedTextureSizeInBytes(FMT_DXT5, 5, 9), 2 * 3 * 16);
	// An empty or negative side gives size 0 and does not throw, unlike a format without blocks or
	// a size too large to return.
	EXPECT_EQ(R_CompressedTextureSizeInBytes(FMT_DXT1, 0, 4), 0);
	EXPECT_EQ(R_CompressedTextureSizeInBytes(FMT_BC7, 4, -1), 0);
	EXPECT_THROW(R_CompressedTextureSizeInBytes(FMT_RGBA8, 4, 4), kaException);
	// 2^28 blocks a side at 16 bytes each come to 2^60 bytes, far beyond a 32-bit int.
	EXPECT_THROW(R_CompressedTextureSizeInBytes(FMT_BC7, 1 << 30, 1 << 30), kaException);
}

TEST(ImageOptsTest, EveryFieldTakesPartInTheComparison) {
	const kaImageOpts base;
	// One copy per field, each changed in a single place below. A field added to kaImageOpts needs
	// its own entry here and a larger count, or its comparison goes untested.
	std::vector<kaImageOpts> changed(11, base);
	changed[0].textureType = TT_CUBIC;
	changed[1].format = FMT_DXT5;
	changed[2].colorFormat = CFM_NORMAL_DXT5;
	changed[3].width = 1;
	changed[4].height = 1;
	changed[5].depth = 2;
	changed[6].numLevels = 1;
	changed[7].gammaMips = true;
	changed[8].spareFlag = true;
	changed[9].numSamples = 4;
	changed[10].persistent = true;
	for (size_t i = 0; i < changed.size(); i++) {
		EXPECT_FALSE(changed[i] == base) << i;
		EXPECT_TRUE(changed[i] != base) << i;
	}
	EXPECT_TRUE(kaImageOpts{} == base);
}

TEST(ImagePolicyTest, IdentitiesCountUpAndEndAtZero) {
	// The counter is shared by the process, so the test works from whatever identity comes next.
	const uint64_t first = R_ImagePolicyNewResourceIdentity();
	EXPECT_EQ(R_ImagePolicyNewResourceIdentity(), first + 1);
	std::atomic<uint64_t> &counter = velmor::imagePolicy::State().resourceIdentityCounter;
	// The counter holds the last identity given out. From here one more is left, UINT64_MAX, and
	// after it the answer stays 0 and does not wrap round to identities already in use.
	counter = UINT64_MAX - 1;
	EXPECT_EQ(R_ImagePolicyNewResourceIdentity(), UINT64_MAX);
	EXPECT_EQ(R_ImagePolicyNewResourceIdentity(), 0u);
	EXPECT_EQ(R_ImagePolicyNewResourceIdentity(), 0u);
	// Back to the second identity taken above, so that later callers carry on from there without
	// repeats.
	counter = first + 1;

	const uint64_t epoch = R_ImagePolicyMutationEpoch();
	R_ImagePolicyLifecycleChanged();
	R_ImagePolicyResourceDestroyed();
	// Both calls must move the epoch, one step each, so that either event shows up as a change.
	EXPECT_EQ(R_ImagePolicyMutationEpoch(), epoch + 2);
}

TEST(ImagePolicyTest, WithoutARequestLoadedAndReferencedImagesReload) {
	EXPECT_TRUE(R_ImagePolicyOperationAllowed());
	EXPECT_TRUE(R_ImagePolicyContentMutation());
	EXPECT_FALSE(R_ImagePolicyUsesPreparedContent());
	EXPECT_EQ(R_ImagePolicyBorrowPreparedContent(nullptr, nullptr, nullptr), 0);
	// A null image is answered with false.
	EXPECT_FALSE(R_ImagePolicyShouldReload(nullptr));
	// Each row sets one property on a fresh image, so each property is shown to be enough for a
	// reload by itself.
	struct Case {
		const char *what;
		void (*mark)(kaImage &);
		bool reload;
	} cases[] = {
	    {"untouched", [](kaImage &) {}, false},
	    {"loaded", [](kaImage &i) { i.texnum = 5; }, true},
	    {"generated", [](kaImage &i) { i.generatorFunction = [](kaImage *) {}; }, true},
	    {"persistent", [](kaImage &i) { i.opts.persistent = true; }, true},
	    {"scratch", [](kaImage &i) { i.isScratch = true; }, true},
	    {"used outside a level load", [](kaImage &i) { i.referencedOutsideLevelLoad = true; }, true},
	    {"used in the level load", [](kaImage &i) { i.levelLoadReferenced = true; }, true},
	};
	for (const Case &c : cases) {
		kaImage image("x");
		c.mark(image);
		EXPECT_EQ(R_ImagePolicyShouldReload(&image), c.reload) << c.what;
		// The loaded row made up texture number 5, which no store handed out, so it is removed
		// before the image is destroyed.
		image.texnum = -1;
	}
	// A full shutdown refuses image work until it ends.
	{
		// The shutdown lasts as long as this object, so the inner braces decide when image work is
		// allowed again.
		renderImageOwnerShutdown_t shutdown;
		// If the object did not own the shutdown, the two checks after it would prove nothing.
		ASSERT_TRUE(shutdown.Owns());
		EXPECT_FALSE(R_ImagePolicyOperationAllowed());
		EXPECT_TRUE(R_ImagePolicyContentMutation()); // the renderer's own thread may still purge
	}
	EXPECT_TRUE(R_ImagePolicyOperationAllowed());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
