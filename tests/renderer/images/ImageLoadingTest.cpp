// Loading images from files: generated names, DDS staleness, shrinking, stock fallbacks, cache
// validation and whole loads into the recording store over a scratch game folder; the image cvars'
// downsize policy and the once-a-frame check of their changes.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <squish.h>

#include "engine/cache/LevelLoadCache.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageToolsPixels.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_cvars.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/ImageTestFiles.h"
#include "renderer/images/Image_load.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using imagetest::Pattern;
using imagetest::Tga;

// Checks image loading end to end by writing source files into a scratch save folder, loading them
// through the real image code and reading the uploaded bytes back from a recording store instead
// of a GPU. The fixture swaps three process-wide things for the length of a test: the file system
// pointer, the device configuration and the selected image storage. Tests write files with Put,
// load a kaImage or go through a kaImageManager, then read pixels with Level. Cvars live in the
// process and are not saved by the fixture, so tests put back by hand the ones they change. A
// derived fixture further down adds the on-disk cache, and the plain TEST cases exercise functions
// that need none of this state.
class ImageLoadingTest : public LocalFileSystemTest {
protected:
	ImageLoadingTest() : LocalFileSystemTest("image-loading") {}

	// The order matters: the base fixture builds the scratch folder before a root is mounted in
	// it, and the old globals are saved before they are overwritten. Writing of generated images
	// is off, so a plain test decodes its sources and leaves no entries behind.
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		MountSaveRoot("base");
		savedFileSystem = fileSystem;
		// Code under test reaches files through this global, so it has to point at the scratch
		// file system before the first load.
		fileSystem = &fsl;
		savedConfig = glConfig;
		// Value-initialising clears the capability flags, so a test starts without DXT support and
		// turns it on itself. The initialised flag is then set because an image asked for without
		// a context gets no content.
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		R_SelectImageStorage(&R_RecordingImageStorage());
		cvarSystem->SetCVarBool("image_writeGeneratedImages", false);
	}
	void TearDown() override {
		// A level load a test began and never ended leaves the DDS probe cache on for every later
		// lookup in the process.
		R_SetDDSProbeCacheActive(false);
		// The recording store is deselected before it is emptied, and the saved configuration and
		// file system go back only after that, in reverse of the set-up.
		R_SelectImageStorage(nullptr);
		R_RecordingImageStorage().Clear();
		glConfig = savedConfig;
		fileSystem = savedFileSystem;
		fsl.ClearSearchChain();
	}

	// Writes a file under the root that SetUp mounted, so the relative path is also the name the
	// image code looks up: textures/a.tga lands in save/base/textures/a.tga.
	void Put(const std::string &relative, const std::string &bytes) { tmp.Write("save/base/" + relative, bytes); }

	// Returns a copy of the bytes recorded for one mip level. A level past the last gives an empty
	// vector, and an unknown texture number fails the test without stopping it, so callers check
	// IsLoaded first. The level must not be negative.
	std::vector<uint8_t> Level(const kaImage &image, int level) {
		recordedTexture_t texture;
		EXPECT_TRUE(R_RecordingImageStorage().Find(image.texnum, texture));
		return level < static_cast<int>(texture.levels.size()) ? texture.levels[level] : std::vector<uint8_t>{};
	}

	// Held from SetUp to TearDown; the pointer is borrowed and is never freed here.
	kaFileSystem *savedFileSystem = nullptr;
	glDeviceConfig_s savedConfig;
};

// The generated name keys the cache, so two loads with different results must not share one. The
// rows show the pieces: usage and cube kind as two decimal digits apiece, so usage 2 gives 0200,
// then optional parts for the repeat count, flags and policy. A neutral policy and zero flags add
// nothing, and the suffix goes in front of the file extension, even inside a program's brackets.
TEST(ImageGeneratedNameTest, NamesCarryEveryInputThatChangesTheContent) {
	const imageDownsizePolicy_t neutral;
	imageDownsizePolicy_t limit512;
	limit512.limit = 512;
	imageDownsizePolicy_t picmip;
	picmip.picmip = 1;
	picmip.minSize = 32;
	// The arithmetic is unsigned 32-bit, so the product wraps: 32 times 0x85ebca6b leaves
	// 0xbd794d60. The whole expression comes to 0x552245da, and the expected name therefore ends
	// in d552245da.
	const uint32_t picmipKey = 1u ^ 0x766c7102u ^ (32u * 0x85ebca6bu) ^ (1u * 0x9e3779b9u);
	struct row_t {
		const char *name;
		int usage;
		int cube;
		uint32_t flags;
		imageDownsizePolicy_t policy;
		std::string expected;
	} rows[] = {
		{"textures/foo.tga", 2, 0, 0, neutral, "textures/foo#__0200.tga"},
		{"textures/foo", 2, 0, 0, neutral, "textures/foo#__0200"},
		{"textures/foo", 16, 0, 0, neutral, "textures/foo#__1600s1"},
		{"env/sky", 2, 2, 0, neutral, "env/sky#__0202r2"},
		{"textures/foo", 2, 0, 0, limit512, "textures/foo#__0200d766e7100"},
		{"textures/foo", 2, 0, 3, neutral, "textures/foo#__0200f00000003"},
		{"textures/foo", 1, 0, 0, picmip, "textures/foo#__0100d" + std::string(va("%08x", picmipKey))},
		{"heightmap( textures/a.tga, 4 )", 3, 0, 0, neutral, "heightmap( textures/a#__0300.tga, 4 )"},
	};
	for (const row_t &row : rows) {
		// The left side is a character pointer and the right a std::string, so the comparison is
		// by content and not by address.
		EXPECT_EQ(R_ImageGeneratedName(row.name, row.usage, row.cube, row.flags, row.policy).c_str(), row.expected)
			<< row.name;
	}
}

// For paths under progimg, in any letter case, a source up to 4 time units newer than the DDS
// still counts as current: 104 against 100 is fine, 105 is stale. Elsewhere one unit is enough. A
// negative source time makes no row stale, while a negative DDS time loses to a source time of 3.
TEST(ImageGeneratedNameTest, DDSStalenessHasAMarginForProgramImages) {
	struct row_t {
		const char *path;
		int64_t dds;
		int64_t source;
		bool stale;
	} rows[] = {
		{"progimg/x.dds", 100, 104, false}, {"progimg/x.dds", 100, 105, true}, {"PROGIMG/x.dds", 100, 105, true},
		{"dds/x.dds", 100, 101, true},      {"dds/x.dds", 100, 100, false},    {"dds/x.dds", 100, -1, false},
		{"dds/x.dds", -5, 3, true},         {"dds/x.dds", -5, -7, false},      {"dds/x.dds", 0, -7, false},
	};
	for (const row_t &row : rows) {
		EXPECT_EQ(R_IsPreferredDDSStale(row.path, row.dds, row.source), row.stale)
			<< row.path << " " << row.dds << " " << row.source;
	}
}

// Covers the two ways of shrinking and the refusals. The returned buffer belongs to the caller and
// is released with R_StaticFree, including when the size did not change.
TEST(ImageShrinkTest, HalvesWhenTheStepsLandExactlyAndResamplesOtherwise) {
	const std::vector<uint8_t> big = Pattern(256, 256, 200);
	uint8_t *two = R_ShrinkLoadedImageData(big.data(), 256, 256, 64, 64, false, false);
	ASSERT_NE(two, nullptr);
	// 256 halves to 128 and then to exactly 64, so the expected result is two box-filter steps.
	// Byte equality pins the method as well as the size, since a direct resample could differ in
	// rounding.
	uint8_t *step1 = R_MipMap(big.data(), 256, 256);
	uint8_t *step2 = R_MipMap(step1, 128, 128);
	EXPECT_EQ(memcmp(two, step2, 64 * 64 * 4), 0);
	R_StaticFree(step1);
	R_StaticFree(step2);
	R_StaticFree(two);

	// Halving 255 gives 127 and then 63, which steps over 64, so the result has to be the same as
	// one direct resample.
	const std::vector<uint8_t> odd = Pattern(255, 255, 200);
	uint8_t *resampled = R_ShrinkLoadedImageData(odd.data(), 255, 255, 64, 64, true, false);
	uint8_t *expected = R_ResampleTexture(odd.data(), 255, 255, 64, 64);
	ASSERT_NE(resampled, nullptr);
	EXPECT_EQ(memcmp(resampled, expected, 64 * 64 * 4), 0);
	R_StaticFree(resampled);
	R_StaticFree(expected);

	// Asking for the present size must still give a new buffer. Were the input pointer returned,
	// the caller's R_StaticFree would release memory owned by the vector.
	uint8_t *copy = R_ShrinkLoadedImageData(big.data(), 256, 256, 256, 256, false, false);
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, big.data());
	EXPECT_EQ(memcmp(copy, big.data(), big.size()), 0);
	R_StaticFree(copy);

	// One growing dimension is enough for a refusal: the width would go from 256 to 512 although
	// the height shrinks. Null pixels and a zero width are refused the same way, with a null
	// result.
	EXPECT_EQ(R_ShrinkLoadedImageData(big.data(), 256, 256, 512, 64, false, false), nullptr);
	EXPECT_EQ(R_ShrinkLoadedImageData(nullptr, 256, 256, 64, 64, false, false), nullptr);
	EXPECT_EQ(R_ShrinkLoadedImageData(big.data(), 0, 256, 64, 64, false, false), nullptr);
}

// Runs the policy resolver on explicit inputs, with no cvars involved, so a row depends on nothing
// a previous test left set.
TEST(ImagePolicyResolveTest, TheCvarsGiveEachImageItsPolicy) {
	imageDownsizeInputs_t base;
	base.picmip = 1;
	base.picmipFilter = 1;
	base.picmipMinSize = 32;
	struct row_t {
		const char *what;
		imageDownsizeInputs_t inputs;
		const char *name;
		int usage;
		bool allow;
		uint32_t limit, picmip, minSize;
	};
	// The filter is a set of bits over name groups: 1 takes names under textures, 6 takes models
	// and the remaining names, and 0 takes every group. The rows below vary this value against the
	// same name to separate the groups.
	imageDownsizeInputs_t filter0 = base;
	filter0.picmipFilter = 0;
	imageDownsizeInputs_t filter6 = base;
	filter6.picmipFilter = 6;
	imageDownsizeInputs_t filter9 = base; // only the low three bits count: 9 is 1
	filter9.picmipFilter = 9;
	imageDownsizeInputs_t specular;
	specular.downSize = 1;
	specular.downSizeLimit = 512;
	specular.downSizeSpecular = 1;
	// A limit of 0 means no limit, even though both the general and the specular switches are on.
	// The specular setting replaces the general 512 instead of falling back to it.
	specular.downSizeSpecularLimit = 0;
	// Keeps the general limit of 512 from the copy, so a bump image resolving to 128 shows that
	// its own limit wins over the general one.
	imageDownsizeInputs_t bump = specular;
	bump.downSizeBump = 1;
	bump.downSizeBumpLimit = 128;
	// Out-of-range inputs are brought to neutral values: a picmip of -3 and a limit of -8 both
	// become 0, and a minimum size of 0 becomes 1.
	imageDownsizeInputs_t negative = base;
	negative.picmip = -3;
	negative.picmipMinSize = 0;
	negative.downSize = 1;
	negative.downSizeLimit = -8;
	// Usage 1 is diffuse, 0 specular, 3 bump and 2 the default kind; picmip reaches diffuse only.
	// The name group is decided by the whole first folder, so texturesx is not textures,
	// backslashes count as slashes, and a program is placed by its first image even when a later
	// one is under models. An empty name belongs to no group that filter 1 takes.
	const row_t rows[] = {
		{"world diffuse", base, "textures/a", 1, true, 0, 1, 32},
		{"model diffuse, filter 1", base, "models/a", 1, true, 0, 0, 32},
		{"filter 0 takes every diffuse", filter0, "gfx/a", 1, true, 0, 1, 32},
		{"filter 6: models", filter6, "models/a", 1, true, 0, 1, 32},
		{"filter 6: other", filter6, "gfx/a", 1, true, 0, 1, 32},
		{"filter 6: not world", filter6, "textures/a", 1, true, 0, 0, 32},
		{"filter 9 is 1", filter9, "textures/a", 1, true, 0, 1, 32},
		{"program around a world texture", base, "addnormals( textures/a_local, heightmap( models/b_h, 4 ) )", 1,
		 true, 0, 1, 32},
		{"texturesx is other", filter6, "texturesx/a", 1, true, 0, 1, 32},
		{"backslash counts", base, "textures\\a", 1, true, 0, 1, 32},
		{"empty name", base, "", 1, true, 0, 0, 32},
		{"picmip only for diffuse", base, "textures/a", 2, true, 0, 0, 32},
		{"specular limit 0 is no limit", specular, "textures/a", 0, true, 0, 0, 1},
		{"bump limit", bump, "textures/a", 3, true, 128, 0, 1},
		{"general limit", specular, "textures/a", 2, true, 512, 0, 1},
		{"no down-size", bump, "textures/a", 3, false, 0, 0, 1},
		{"negative values", negative, "textures/a", 1, true, 0, 0, 1},
	};
	for (const row_t &row : rows) {
		imageDownsizePolicy_t policy;
		R_ResolveImageDownsizePolicy(row.inputs, row.name, row.usage, row.allow, policy);
		EXPECT_EQ(policy.limit, row.limit) << row.what;
		EXPECT_EQ(policy.picmip, row.picmip) << row.what;
		EXPECT_EQ(policy.minSize, row.minSize) << row.what;
	}
}

// The part of the name before MIPMAP decides the filtering within a level, for both minifying and
// magnifying; the part after it decides the blend between levels. GL_NEAREST_MIPMAP_LINEAR is thus
// unfiltered inside a level but blended across two. Names without MIPMAP use no mip levels.
TEST_F(ImageLoadingTest, TheFilterTableFollowsTheCvar) {
	struct row_t {
		const char *value;
		imageFilterState_t state;
	} rows[] = {
		{"GL_LINEAR_MIPMAP_LINEAR", {0, true, true, true, true}},
		{"GL_LINEAR_MIPMAP_NEAREST", {1, true, true, true, false}},
		{"GL_NEAREST", {2, false, false, false, false}},
		{"GL_LINEAR", {3, true, true, false, false}},
		{"GL_NEAREST_MIPMAP_NEAREST", {4, false, false, true, false}},
		{"GL_NEAREST_MIPMAP_LINEAR", {5, false, false, true, true}},
	};
	for (const row_t &row : rows) {
		cvarSystem->SetCVarString("image_filter", row.value);
		const imageFilterState_t state = R_GetDefaultImageFilterState();
		EXPECT_EQ(state.filterIndex, row.state.filterIndex) << row.value;
		EXPECT_EQ(state.minLinear, row.state.minLinear) << row.value;
		EXPECT_EQ(state.magLinear, row.state.magLinear) << row.value;
		EXPECT_EQ(state.mipmaps, row.state.mipmaps) << row.value;
		EXPECT_EQ(state.mipLinear, row.state.mipLinear) << row.value;
	}
	// The table ends at index 5, and an index outside it must give the first entry instead of
	// reading past the end.
	EXPECT_EQ(R_ImageFilterStateForIndex(9).filterIndex, 0);
	// Cvar values outlive the fixture, so the loop's last setting would otherwise reach later
	// tests.
	cvarSystem->SetCVarString("image_filter", "GL_LINEAR_MIPMAP_LINEAR");
}

TEST_F(ImageLoadingTest, StockFallbacksDependOnTheAddOn) {
	kaStr fallback;
	EXPECT_FALSE(R_FindMissingTZStockImageFallback("textures/common/white", fallback));
	// The lookup ignores letter case, the direction of slashes and the extension, while the answer
	// comes back in lower case with forward slashes and its own extension.
	EXPECT_TRUE(R_FindMissingTZStockImageFallback("GFX\\effects\\fluids_drips\\brown_bubble.tga", fallback));
	EXPECT_STREQ(fallback.c_str(), "gfx/effects/fluids_drips/bubble_alpha.tga");
	cvarSystem->SetCVarBool("fs_emberfallActive", true, CVAR_ROM);
	kaFileSystemLocal::fs_emberfallActive.SetBool(true);
	EXPECT_TRUE(R_FindMissingTZStockImageFallback("textures/common/white", fallback));
	EXPECT_STREQ(fallback.c_str(), "gfx/guis/white.tga");
	kaFileSystemLocal::fs_emberfallActive.SetBool(false);

	// The own source is preferred; without it the fallback's file is chosen.
	Put("gfx/effects/fluids_drips/bubble_alpha.tga", Tga(2, 2, Pattern(2, 2, 255)));
	kaStr path;
	// Starts at -1 so that a positive value afterwards shows that the call filled in the time of
	// the file it chose.
	int64_t time = -1;
	bool usedFallback = false;
	ASSERT_TRUE(R_SelectMissingTZStockImageSource("gfx/effects/fluids_drips/brown_bubble", path, time, usedFallback));
	EXPECT_TRUE(usedFallback);
	EXPECT_STREQ(path.c_str(), "gfx/effects/fluids_drips/bubble_alpha.tga");
	EXPECT_GT(time, 0);
	Put("gfx/effects/fluids_drips/brown_bubble.tga", Tga(2, 2, Pattern(2, 2, 255)));
	ASSERT_TRUE(R_SelectMissingTZStockImageSource("gfx/effects/fluids_drips/brown_bubble", path, time, usedFallback));
	EXPECT_FALSE(usedFallback);
	EXPECT_STREQ(path.c_str(), "gfx/effects/fluids_drips/brown_bubble");
	EXPECT_FALSE(R_SelectMissingTZStockImageSource("textures/other", path, time, usedFallback));
}

// Exercises the check between reading a cache entry and using it. An entry passes when its format
// suits the image and its stored time equals the source time; in the printed lines hdr is what the
// entry holds and drv what the image expects. A stored time of -1 stands for no entry and is
// refused without a line.
TEST_F(ImageLoadingTest, CacheEntriesAreCheckedAgainstWhatTheImageExpects) {
	glConfig.hasDxtCompression = true;
	cvarSystem->SetCVarBool("image_showGeneratedImageWrites", true);
	struct row_t {
		const char *what;
		int usage;
		int expectedFormat;
		int expectedLevels;
		int entryFormat;
		int entryLevels;
		// Times are compared for equality and not for age: 11 is refused against a source time of
		// 10 although the entry looks newer.
		int64_t stored;
		bool accepted;
		const char *line;
	} rows[] = {
		{"same format", 1, FMT_DXT5, 5, FMT_DXT5, 5, 10, true, "generated cache hit"},
		{"DXT1 for DXT5", 1, FMT_DXT5, 5, FMT_DXT1, 5, 10, true, "generated cache hit"},
		{"RGBA8 for DXT5", 1, FMT_DXT5, 5, FMT_RGBA8, 5, 10, false,
		 "generated cache OPTSMISS x: fmt hdr=1 drv=8, color hdr=0 drv=0, type hdr=1 drv=1, usage=1"},
		{"font levels", 4, FMT_RGBA8, 4, FMT_RGBA8, 3, 10, false, "generated cache OPTSMISS"},
		{"time differs", 1, FMT_DXT5, 5, FMT_DXT5, 5, 11, false,
		 "generated cache MISS x: header=11 computed=10 (source 'src')"},
		{"no entry", 1, FMT_DXT5, 5, FMT_DXT5, 5, -1, false, nullptr},
	};
	for (const row_t &row : rows) {
		Common().Clear();
		kaImage image("x");
		image.usage = static_cast<textureUsage_t>(row.usage);
		image.opts.format = static_cast<textureFormat_t>(row.expectedFormat);
		// The entry later copies this colour kind, so a row differs from its image only in the
		// field it is about. Otherwise a refusal could come from the wrong cause.
		image.opts.colorFormat = row.usage == 4 ? CFM_GREEN_ALPHA : CFM_DEFAULT;
		image.opts.numLevels = row.expectedLevels;
		kaBinaryImage entry;
		entry.textureType = 1;
		entry.format = row.entryFormat;
		entry.colorFormat = image.opts.colorFormat;
		entry.numLevels = row.entryLevels;
		int64_t sourceTime = 10;
		bool known = true;
		imageCacheCheck_t check;
		check.generatedName = "x";
		check.sourcePath = "src";
		// The check takes the source time and the known flag by pointer, so both locals have to
		// outlive the call. With the flag already true, the value 10 is what the stored time is
		// measured against.
		check.sourceTime = &sourceTime;
		check.sourceTimeKnown = &known;
		EXPECT_EQ(R_ValidateGeneratedImageEntry(image, entry, row.stored, check), row.accepted) << row.what;
		if (row.line != nullptr) {
			EXPECT_NE(Common().Output().find(row.line), std::string::npos) << row.what << ": " << Common().Output();
		}
		// A refused entry must come back emptied, so that the caller cannot upload its pixels by
		// mistake; format 0 shows the reset.
		if (!row.accepted) {
			EXPECT_EQ(entry.format, 0) << row.what; // cleared
		}
	}
	// Without S3TC a DXT entry is unusable.
	glConfig.hasDxtCompression = false;
	// DXT1 would be accepted for a DXT5 image, as the second row above shows, so the missing
	// device support is what causes the refusal here.
	kaImage image("y");
	image.usage = TD_DIFFUSE;
	image.opts.format = FMT_DXT5;
	kaBinaryImage entry;
	entry.textureType = 1;
	entry.format = FMT_DXT1;
	int64_t sourceTime = 1;
	bool known = true;
	imageCacheCheck_t check;
	check.generatedName = "y";
	check.sourceTime = &sourceTime;
	check.sourceTimeKnown = &known;
	EXPECT_FALSE(R_ValidateGeneratedImageEntry(image, entry, 1, check));
	EXPECT_NE(Common().Output().find("generated cache UNSUPPORTED y: format=7"), std::string::npos);
	cvarSystem->SetCVarBool("image_showGeneratedImageWrites", false);
}

// The compressed format follows from the pixels: a diffuse image whose alpha is 255 throughout
// needs no alpha block and takes DXT1, and a single lower value moves it to DXT5.
TEST_F(ImageLoadingTest, FilesLoadAsTheirPixelsAndOpaqueDiffuseBecomesDXT1) {
	const std::vector<uint8_t> source = Pattern(16, 8, 255);
	Put("textures/plain.tga", Tga(16, 8, source));
	kaImage plain("textures/plain");
	plain.usage = TD_DIFFUSE;
	plain.ActuallyLoadImage();
	ASSERT_TRUE(plain.IsLoaded()) << Common().WarningLines();
	EXPECT_FALSE(plain.defaulted);
	EXPECT_EQ(plain.opts.format, FMT_RGBA8);
	// The chain runs until both sides are 1: 16x8, 8x4, 4x2, 2x1 and 1x1, which makes five levels.
	EXPECT_EQ(plain.opts.numLevels, 5);
	EXPECT_EQ(Level(plain, 0), source);
	EXPECT_STREQ(plain.loadedSourceName.c_str(), "textures/plain");
	EXPECT_GT(plain.sourceFileTime, 0);
	EXPECT_TRUE(plain.reductionKey.valid);

	glConfig.hasDxtCompression = true;
	cvarSystem->SetCVarInteger("image_useCompression", 1);
	kaImage opaque("textures/plain");
	opaque.usage = TD_DIFFUSE;
	opaque.ActuallyLoadImage();
	EXPECT_EQ(opaque.opts.format, FMT_DXT1);
	// Blocks cover 4x4 pixels, so 16x8 needs 4 by 2 of them at 8 bytes apiece, 64 bytes together.
	EXPECT_EQ(Level(opaque, 0).size(), 4u * 2u * 8u);

	std::vector<uint8_t> oneTranslucent = source;
	// Byte 3 is the alpha of the first pixel. One step below 255 in one pixel of 128 is enough to
	// count as translucent.
	oneTranslucent[3] = 254;
	Put("textures/alpha.tga", Tga(16, 8, oneTranslucent));
	kaImage alpha("textures/alpha");
	alpha.usage = TD_DIFFUSE;
	alpha.ActuallyLoadImage();
	EXPECT_EQ(alpha.opts.format, FMT_DXT5);

	// Specular gets DXT1 whatever its alpha.
	kaImage specular("textures/alpha");
	specular.usage = TD_SPECULAR;
	specular.ActuallyLoadImage();
	EXPECT_EQ(specular.opts.format, FMT_DXT1);
	cvarSystem->SetCVarInteger("image_useCompression", 0);
}

// The limit applies to the larger side and the shape is kept: 64x32 under a limit of 16 becomes
// 16x8.
TEST_F(ImageLoadingTest, DownsizeCvarsReduceTheLoadedPixels) {
	Put("textures/big.tga", Tga(64, 32, Pattern(64, 32, 255)));
	cvarSystem->SetCVarBool("image_downSize", true);
	cvarSystem->SetCVarInteger("image_downSizeLimit", 16);
	kaImage image("textures/big");
	image.ActuallyLoadImage();
	EXPECT_EQ(image.opts.width, 16);
	EXPECT_EQ(image.opts.height, 8);
	// The key keeps the policy the pixels were made with. Comparing it with the present cvars
	// tells whether the texture is out of date, so it reads unchanged at first and changed once
	// the limit moves from 16 to 32.
	EXPECT_EQ(image.reductionKey.policy.limit, 16u);
	EXPECT_FALSE(image.ReductionInputsChanged());
	cvarSystem->SetCVarInteger("image_downSizeLimit", 32);
	EXPECT_TRUE(image.ReductionInputsChanged());
	EXPECT_TRUE(R_ImageNeedsReductionReload(&image));
	cvarSystem->SetCVarBool("image_downSize", false);
	cvarSystem->SetCVarInteger("image_downSizeLimit", 0);
}

// A missing file still yields a usable texture, an 8x8 one filled with zeros, and a flag marks it
// as defaulted. The warning carries the generated name, which gains m0 for linear filtering and c1
// when compression is on. Three kinds of name stay quiet about it.
TEST_F(ImageLoadingTest, MissingSourcesGetTheDefaultWithTheGeneratedNameInTheWarning) {
	struct row_t {
		const char *name;
		textureFilter_t filter;
		bool compression;
		const char *warning; // null: no warning
	} rows[] = {
		{"textures/foo.tga", TF_DEFAULT, false, "Couldn't load image: textures/foo.tga : textures/foo#__0200.tga"},
		{"textures/foo.tga", TF_LINEAR, false, "Couldn't load image: textures/foo.tga : textures/foo#__0200m0.tga"},
		{"textures/foo.tga", TF_DEFAULT, true, "Couldn't load image: textures/foo.tga : textures/foo#__0200c1.tga"},
		{"_emptyname", TF_DEFAULT, false, nullptr},
		{"textures/common_misc/flickerflare", TF_DEFAULT, false, nullptr},
		{"maps/x_lightgrid_1", TF_DEFAULT, false, nullptr},
	};
	for (const row_t &row : rows) {
		// Output collects until it is cleared, so a warning from the previous row would satisfy or
		// spoil this one.
		Common().Clear();
		// Device support and the cvar are set together, and reset by rows without compression,
		// because the c1 part of the expected name depends on these settings.
		glConfig.hasDxtCompression = row.compression;
		cvarSystem->SetCVarInteger("image_useCompression", row.compression ? 1 : 0);
		kaImage image(row.name);
		image.filter = row.filter;
		image.ActuallyLoadImage();
		ASSERT_TRUE(image.IsLoaded()) << row.name;
		EXPECT_TRUE(image.defaulted) << row.name;
		EXPECT_EQ(image.opts.width, 8) << row.name;
		EXPECT_EQ(Level(image, 0), std::vector<uint8_t>(8 * 8 * 4, 0)) << row.name;
		if (row.warning != nullptr) {
			EXPECT_TRUE(Common().Warned(row.warning)) << Common().WarningLines();
		} else {
			EXPECT_EQ(Common().WarningLines(), "") << row.name;
		}
	}
	cvarSystem->SetCVarInteger("image_useCompression", 0);
}

TEST_F(ImageLoadingTest, VolumesGetALayeredPlaceholderAndMissingCubesAWarning) {
	kaImage volume("textures/fog3d");
	volume.cubeFiles = CF_VOLUME;
	volume.ActuallyLoadImage();
	ASSERT_TRUE(volume.IsLoaded());
	EXPECT_TRUE(volume.defaulted);
	EXPECT_EQ(volume.opts.textureType, TT_3D);
	EXPECT_EQ(volume.opts.depth, 4);
	EXPECT_TRUE(Common().Warned("Image 'textures/fog3d' is named as a volume; no image source here supplies one"));

	Common().Clear();
	kaImage cube("env/missing");
	cube.cubeFiles = CF_NATIVE;
	cube.ActuallyLoadImage();
	ASSERT_TRUE(cube.IsLoaded());
	EXPECT_TRUE(cube.defaulted);
	EXPECT_EQ(cube.opts.textureType, TT_CUBIC);
	EXPECT_TRUE(Common().Warned("Couldn't load cube image: env/missing"));

	// Six faces load as a cube map.
	Common().Clear();
	// These are the suffixes of the native layout, one file per face. All six are written, so the
	// load has no reason to fall back to the default.
	for (const char *suffix : {"_px", "_nx", "_py", "_ny", "_pz", "_nz"}) {
		Put(std::string("env/box") + suffix + ".tga", Tga(4, 4, Pattern(4, 4, 255)));
	}
	kaImage box("env/box");
	box.cubeFiles = CF_NATIVE;
	box.ActuallyLoadImage();
	ASSERT_TRUE(box.IsLoaded());
	EXPECT_FALSE(box.defaulted) << Common().WarningLines();
	EXPECT_EQ(box.opts.textureType, TT_CUBIC);
	EXPECT_EQ(box.opts.width, 4);
	EXPECT_EQ(box.repeat, TR_CLAMP);

	// The load clamps a cube map, so asking again with the repeat a material gives finds it.
	kaImageManager manager;
	kaImage *first = manager.ImageFromFile("env/box", TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_NATIVE);
	EXPECT_EQ(manager.ImageFromFile("env/box", TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_NATIVE), first);
	EXPECT_EQ(manager.NumImages(), 1);
	// The manager is a local object, so it gives up its images before the fixture takes the
	// recording store away.
	manager.Shutdown();
}

// A sampler change seen at a bad moment must be put off and not lost. The test changes anisotropy
// once and polls in three situations: inside a level load, during a policy attempt, and with
// neither. Only the last may act, and it may act only once.
TEST_F(ImageLoadingTest, ChangesWaitForTheLevelLoadAndRefreshSamplersOnce) {
	Put("textures/a.tga", Tga(4, 4, Pattern(4, 4, 255)));
	kaImageManager manager;
	// Takes the present cvar values as the starting point, so settings changed by earlier tests do
	// not show up as changes here.
	manager.PrimeCvars();
	kaImage *defaultFiltered = manager.AllocImage("textures/a");
	defaultFiltered->ActuallyLoadImage();
	kaImage *linear = manager.AllocImage("textures/a_linear");
	// An image with an explicit filter does not follow the default sampler settings. It is the
	// control case: its update count must stay the same while the default-filtered image gains
	// one. No file exists for it, which does not matter, since the default texture has a sampler
	// too.
	linear->filter = TF_LINEAR;
	linear->ActuallyLoadImage();
	recordedTexture_t before;
	ASSERT_TRUE(R_RecordingImageStorage().Find(defaultFiltered->texnum, before));
	recordedTexture_t linearBefore;
	ASSERT_TRUE(R_RecordingImageStorage().Find(linear->texnum, linearBefore));

	// Images of the menus: a level load keeps their textures.
	defaultFiltered->referencedOutsideLevelLoad = true;
	linear->referencedOutsideLevelLoad = true;
	manager.BeginLevelLoad();
	cvarSystem->SetCVarInteger("image_anisotropy", 4);
	manager.CheckCvars();
	EXPECT_EQ(Common().Output().find("Texture sampling changed"), std::string::npos);
	// Clears the flag directly instead of ending the load, so that nothing else a finished load
	// does can affect the counts.
	manager.insideLevelLoad = false;
	velmor::imagePolicy::Attempt attempt;
	ASSERT_TRUE(velmor::imagePolicy::BeginAttemptForTest(attempt));
	manager.CheckCvars();
	velmor::imagePolicy::EndAttemptForTest(attempt);
	EXPECT_EQ(Common().Output().find("Texture sampling changed"), std::string::npos);
	// Two polls in a row: the first handles the waiting change and the second must find nothing
	// left to do. That is why the message is searched for again after its first position.
	manager.CheckCvars();
	manager.CheckCvars();
	const std::string output = Common().Output();
	const size_t first = output.find("Texture sampling changed, updating samplers...\n");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(output.find("Texture sampling changed", first + 1), std::string::npos);
	recordedTexture_t after;
	ASSERT_TRUE(R_RecordingImageStorage().Find(defaultFiltered->texnum, after));
	EXPECT_EQ(after.samplerUpdates, before.samplerUpdates + 1);
	recordedTexture_t linearAfter;
	ASSERT_TRUE(R_RecordingImageStorage().Find(linear->texnum, linearAfter));
	EXPECT_EQ(linearAfter.samplerUpdates, linearBefore.samplerUpdates);

	// Settings that are not reduction inputs start nothing; priming forgets earlier changes.
	cvarSystem->SetCVarBool("image_ignoreHighQuality", true);
	cvarSystem->SetCVarInteger("image_useETC2", 2);
	EXPECT_FALSE(R_ImageReductionCvarsChanged(false));
	cvarSystem->SetCVarInteger("image_picmip", 2);
	EXPECT_TRUE(R_ImageReductionCvarsChanged(false));
	manager.PrimeCvars();
	EXPECT_FALSE(R_ImageReductionCvarsChanged(false));
	cvarSystem->SetCVarBool("image_ignoreHighQuality", false);
	cvarSystem->SetCVarInteger("image_useETC2", 0);
	cvarSystem->SetCVarInteger("image_picmip", 0);
	cvarSystem->SetCVarInteger("image_anisotropy", 16);
	// The textures are purged while the recording store is still selected; the fixture deselects
	// it later.
	manager.PurgeAllImages();
	manager.Shutdown();
}

} // namespace

namespace {

// Turns pairs of hex digits into bytes, so 2f becomes a slash. An empty string gives an empty
// result, a last unpaired digit is dropped, and std::stoi throws on a pair such as zz.
std::string FromHex(const std::string &hex) {
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
	}
	return out;
}

// Compares three results with an independent Python implementation over 20000 rows: the resolved
// policy, the generated name and the reduction key. The policy and name are checked directly for
// all rows, the key only where the cvars can hold the row's values.
TEST_F(ImageLoadingTest, NamesPoliciesAndReductionKeysAgreeWithThePythonReference) {
	const std::string oracle = std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/images/image_names_oracle.py";
	const std::vector<std::string> lines = PythonLines(ReadFileBytes(oracle), {"names"});
	ASSERT_EQ(lines.size(), 20000u);
	// The order here is shared by the values read from a line, by the field pointers and by the
	// list of defaults at the end. Moving one entry means moving it in all four.
	const char *inputNames[] = {"image_downSize",     "image_downSizeLimit",     "image_downSizeSpecular",
	                            "image_downSizeSpecularLimit", "image_downSizeBump", "image_downSizeBumpLimit",
	                            "image_picmip",       "image_picmipFilter",      "image_picmipMinSize"};
	int mismatches = 0;
	for (const std::string &line : lines) {
		std::istringstream in(line);
		// Names travel as hex because image programs contain spaces, which would split them when
		// read with the stream operator. The bar token merely separates the inputs from the
		// expected results.
		std::string nameHex, bar, generatedHex;
		int usage, cube, allow, s3tc, useCompression, useNormal, usePre;
		uint32_t flags;
		int values[9];
		uint32_t limit, picmip, minSize;
		int compression, color;
		in >> nameHex >> usage >> cube >> flags >> allow >> s3tc >> useCompression >> useNormal >> usePre;
		for (int &v : values) {
			in >> v;
		}
		in >> bar >> generatedHex >> limit >> picmip >> minSize >> compression >> color;
		// Reading past the end or meeting a bad number leaves the stream failed, so one check
		// after the last field covers the whole line.
		ASSERT_FALSE(in.fail()) << line;
		const std::string name = FromHex(nameHex);
		imageDownsizeInputs_t inputs;
		int32_t *fields[] = {&inputs.downSize,     &inputs.downSizeLimit,         &inputs.downSizeSpecular,
		                     &inputs.downSizeSpecularLimit, &inputs.downSizeBump, &inputs.downSizeBumpLimit,
		                     &inputs.picmip,       &inputs.picmipFilter,          &inputs.picmipMinSize};
		for (int i = 0; i < 9; i++) {
			*fields[i] = values[i];
		}
		imageDownsizePolicy_t policy;
		R_ResolveImageDownsizePolicy(inputs, name.c_str(), usage, allow != 0, policy);
		const kaStr generated = R_ImageGeneratedName(name.c_str(), usage, cube, flags, policy);

		// The key reads the same settings from the cvars (their ranges clamp what the table holds,
		// so only the in-range rows are compared this way).
		bool inRange = values[1] >= 0 && values[3] >= 0 && values[5] >= 0 && values[6] >= 0 && values[6] <= 16 &&
		               values[7] <= 7 && values[8] >= 1;
		// Stays at its defaults for rows that are out of range; the comparison below tests inRange
		// first and so never looks at it for them.
		imageReductionKey_t key;
		if (inRange) {
			for (int i = 0; i < 9; i++) {
				cvarSystem->SetCVarInteger(inputNames[i], values[i]);
			}
			cvarSystem->SetCVarInteger("image_useCompression", useCompression);
			cvarSystem->SetCVarInteger("image_useNormalCompression", useNormal);
			cvarSystem->SetCVarInteger("image_usePrecompressedTextures", usePre);
			glConfig.hasDxtCompression = s3tc != 0;
			kaImage image(name.c_str());
			image.usage = static_cast<textureUsage_t>(usage);
			image.cubeFiles = static_cast<cubeFiles_t>(cube);
			image.allowDownSize = allow != 0;
			image.imageFlags = flags;
			key = image.CurrentReductionKey();
			// Runs the image's own naming on the key's policy, so the path through the cvars and
			// the direct call above have to arrive at the same name.
			EXPECT_STREQ(image.GetGeneratedName(key.policy).c_str(), FromHex(generatedHex).c_str()) << line;
		}
		const bool same = generated.c_str() == FromHex(generatedHex) && policy.limit == limit &&
		                  policy.picmip == picmip && policy.minSize == minSize &&
		                  (!inRange || (key.valid && key.policy.limit == limit && key.policy.picmip == picmip &&
		                                key.policy.minSize == minSize && key.decodedCompression == compression &&
		                                key.decodedColor == color && key.usePrecompressed == usePre));
		// The count rises for every mismatch but only the first ten are described, which keeps a
		// broad failure readable. The total is still checked after the loop.
		if (!same && ++mismatches <= 10) {
			ADD_FAILURE() << line << "\n  ours: " << generated.c_str() << " " << policy.limit << " " << policy.picmip
			              << " " << policy.minSize << " key " << key.decodedCompression << " " << key.decodedColor;
		}
	}
	EXPECT_EQ(mismatches, 0);
	// Listed in the order of inputNames. The loop has left the last in-range row in the cvars, and
	// they would carry over into later tests.
	const char *defaults[] = {"0", "0", "0", "64", "0", "256", "0", "1", "32"};
	for (int i = 0; i < 9; i++) {
		cvarSystem->SetCVarString(inputNames[i], defaults[i]);
	}
	cvarSystem->SetCVarInteger("image_useCompression", 0);
	cvarSystem->SetCVarInteger("image_useNormalCompression", 0);
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 1);
}

} // namespace

namespace {

// Every texture the demo ships loads outside a level load into the recording store, and its level 0
// is Pillow's reading of the file; with image_useCompression 0 every one stays RGBA8.
TEST_F(ImageLoadingTest, TheDemoTexturesUploadAsPillowReadsThem) {
	const std::string folder = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/textures/demo";
	// Prints the pixels as one line of hex RGBA, rows from the top, so that binary data passes
	// through text output unharmed.
	const std::string pillow = "import sys\nfrom PIL import Image\n"
	                           "print(Image.open(sys.argv[1]).convert('RGBA').tobytes().hex())\n";
	int loaded = 0;
	for (const auto &entry : std::filesystem::directory_iterator(folder)) {
		const std::string file = entry.path().filename().string();
		Put("textures/demo/" + file, ReadFileBytes(entry.path().string()));
		// The name drops the extension, so the loader has to find the file type itself.
		const std::string name = "textures/demo/" + entry.path().stem().string();
		SCOPED_TRACE(name);
		kaImage image(name.c_str());
		image.ActuallyLoadImage();
		ASSERT_TRUE(image.IsLoaded());
		EXPECT_FALSE(image.defaulted) << Common().WarningLines();
		EXPECT_EQ(image.opts.format, FMT_RGBA8);
		const std::vector<std::string> lines = PythonLines(pillow, {entry.path().string()});
		ASSERT_EQ(lines.size(), 1u);
		const std::vector<uint8_t> level = Level(image, 0);
		const std::string source = FromHex(lines[0]);
		// Compared inside EXPECT_TRUE so that a failure reports just false and does not print two
		// whole images.
		EXPECT_TRUE(std::string(level.begin(), level.end()) == source);
		loaded++;

		// Block-compressed, level 0 decodes (by libsquish) about as close to the file as
		// libsquish's own cluster fit gets.
		glConfig.hasDxtCompression = true;
		cvarSystem->SetCVarInteger("image_useCompression", 1);
		kaImage compressed(name.c_str());
		compressed.ActuallyLoadImage();
		// Both settings go back before the first assertion that can leave the test, and the next
		// file's first load depends on them being off.
		glConfig.hasDxtCompression = false;
		cvarSystem->SetCVarInteger("image_useCompression", 0);
		ASSERT_TRUE(compressed.opts.format == FMT_DXT1 || compressed.opts.format == FMT_DXT5);
		const int flags = compressed.opts.format == FMT_DXT1 ? squish::kDxt1 : squish::kDxt5;
		const int w = compressed.opts.width;
		const int h = compressed.opts.height;
		std::vector<uint8_t> ours(static_cast<size_t>(w) * h * 4);
		const std::vector<uint8_t> blocks = Level(compressed, 0);
		// The size is checked before decoding because squish reads as many blocks as the
		// dimensions imply, whatever the vector holds.
		ASSERT_EQ(blocks.size(), static_cast<size_t>(squish::GetStorageRequirements(w, h, flags)));
		squish::DecompressImage(ours.data(), w, h, blocks.data(), flags);
		std::vector<uint8_t> reference(blocks.size());
		squish::CompressImage(reinterpret_cast<const uint8_t *>(source.data()), w, h, reference.data(),
		                      flags | squish::kColourClusterFit);
		std::vector<uint8_t> theirs(ours.size());
		squish::DecompressImage(theirs.data(), w, h, reference.data(), flags);
		// Root of the mean squared difference from the file, over all four channels. The source
		// bytes are cast to unsigned first, since a plain char may be signed and 200 would read as
		// -56.
		auto rms = [&](const std::vector<uint8_t> &decoded) {
			double sum = 0;
			for (size_t i = 0; i < decoded.size(); i++) {
				const double d = static_cast<double>(decoded[i]) - static_cast<uint8_t>(source[i]);
				sum += d * d;
			}
			return std::sqrt(sum / static_cast<double>(decoded.size()));
		};
		// The factor allows for a weaker fit and the constant for images the reference encodes
		// almost perfectly: a reference error of 0.4 allows 6.5, where the factor alone would
		// allow 0.5.
		EXPECT_LE(rms(ours), 1.25 * rms(theirs) + 6.0);
	}
	// Without this an empty folder would pass, as the loop body would never run.
	EXPECT_GE(loaded, 10);
}

// Images asked for before a context exists have no content; the new device's reload gives it to
// those referenced outside a level load, and leaves alone those nobody references any more.
TEST_F(ImageLoadingTest, ImagesAskedForBeforeTheContextLoadOnTheNewDevice) {
	const std::vector<uint8_t> source = Pattern(4, 4, 255);
	Put("fonts/early.tga", Tga(4, 4, source));
	Put("textures/dropped.tga", Tga(4, 4, source));
	// With no context the manager still hands out image objects, so callers can keep their
	// pointers, but nothing is uploaded until the reload.
	glConfig.isInitialized = false;
	kaImageManager registry;
	kaImage *early = registry.ImageFromFile("fonts/early", TF_DEFAULT, TR_REPEAT, TD_FONT);
	kaImage *dropped = registry.ImageFromFile("textures/dropped", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	ASSERT_NE(early, nullptr);
	ASSERT_NE(dropped, nullptr);
	EXPECT_FALSE(early->IsLoaded());
	// Both reference flags have to be clear for the reload to pass the image over; being asked for
	// outside a level load would otherwise keep it.
	dropped->referencedOutsideLevelLoad = false;
	dropped->levelLoadReferenced = false;
	glConfig.isInitialized = true;
	registry.ReloadImages(true);
	ASSERT_TRUE(early->IsLoaded());
	EXPECT_FALSE(early->defaulted);
	EXPECT_EQ(early->opts.format, FMT_RGBA8);
	EXPECT_EQ(Level(*early, 0).size(), source.size());
	EXPECT_FALSE(dropped->IsLoaded());
	registry.Shutdown();
}

// Whole loads over the level-load cache's real store in the save folder: a second load reads the
// entry the first wrote, and every reason to refuse an entry makes the load decode again.
class ImageCacheLoadTest : public ImageLoadingTest {
protected:
	// Runs after the base set-up because that one turns writing off. The cache manager is attached
	// to the same scratch file system, so its entries land in the test's own save folder and start
	// out empty.
	void SetUp() override {
		ImageLoadingTest::SetUp();
		fsl.levelLoadCache = new kaLevelLoadCacheManager(&fsl);
		cvarSystem->SetCVarBool("image_writeGeneratedImages", true);
		cvarSystem->SetCVarBool("image_showGeneratedImageWrites", true);
	}
	void TearDown() override {
		cvarSystem->SetCVarBool("image_showGeneratedImageWrites", false);
		cvarSystem->SetCVarInteger("image_useCompression", 0);
		ImageLoadingTest::TearDown();
	}
	// Lists the stored files in no particular order. The folder does not exist until something is
	// written, and iterating a missing folder would throw, hence the check.
	std::vector<std::string> Entries() const {
		std::vector<std::string> files;
		const std::string folder = root + "/save/base/generated/images";
		if (std::filesystem::exists(folder)) {
			for (const auto &entry : std::filesystem::directory_iterator(folder)) {
				files.push_back(entry.path().string());
			}
		}
		return files;
	}
	// A fresh image of the name loaded once; its output is what the load printed.
	struct Load {
		std::vector<uint8_t> level0;
		int format = -1;
		int colorFormat = -1;
		bool fromCache = false;
		std::string printed;
	};
	// The image is a local object and is gone on return, so a later call for the same name can
	// only be quicker by way of the stored entry. Output is cleared first, so the printed text
	// belongs to this load alone. A failed load leaves level0 empty.
	Load LoadImage(const char *name, textureUsage_t usage) {
		Common().Clear();
		kaImage image(name);
		image.usage = usage;
		image.ActuallyLoadImage();
		Load out;
		EXPECT_TRUE(image.IsLoaded()) << name;
		if (image.IsLoaded()) {
			out.level0 = Level(image, 0);
		}
		out.format = image.opts.format;
		out.colorFormat = image.opts.colorFormat;
		out.fromCache = image.loadedFromGeneratedCache;
		out.printed = Common().Output();
		return out;
	}
	// Inverts the lowest bit of one byte and rewrites the file at its old length, so only the
	// content can give the damage away. It returns nothing because ASSERT_LT needs a void
	// function.
	static void Flip(const std::string &path, size_t at) {
		std::string bytes = ReadFileBytes(path);
		ASSERT_LT(at, bytes.size());
		bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
		std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
	}
};

TEST_F(ImageCacheLoadTest, ASecondLoadReadsTheEntryTheFirstWrote) {
	const std::vector<uint8_t> source = Pattern(16, 8, 255);
	Put("textures/demo/a.tga", Tga(16, 8, source));
	const Load first = LoadImage("textures/demo/a", TD_DIFFUSE);
	EXPECT_FALSE(first.fromCache);
	EXPECT_EQ(first.level0, source);
	// A missing entry is the normal first case and is passed over silently, so neither a hit nor a
	// miss is printed.
	EXPECT_EQ(first.printed.find("generated cache"), std::string::npos) << first.printed;
	// One entry, named by the store's digest of the generated name.
	const std::vector<std::string> entries = Entries();
	ASSERT_EQ(entries.size(), 1u);
	const std::string stem = std::filesystem::path(entries[0]).stem().string();
	// The file name is 64 lower-case hex digits, so slashes and brackets in an image name never
	// reach the disk.
	EXPECT_EQ(stem.size(), 64u) << entries[0];
	EXPECT_EQ(stem.find_first_not_of("0123456789abcdef"), std::string::npos) << entries[0];

	const Load second = LoadImage("textures/demo/a", TD_DIFFUSE);
	EXPECT_TRUE(second.fromCache);
	EXPECT_EQ(second.level0, source);
	EXPECT_NE(second.printed.find("generated cache hit textures/demo/a#__0100\n"), std::string::npos) << second.printed;

	// A touched source is newer than the entry's time: the image decodes and the entry is rewritten.
	const std::string file = root + "/save/base/textures/demo/a.tga";
	// The time is moved by 30 seconds instead of rewriting the file, which avoids depending on the
	// clock's resolution. The pixels stay the same, so only the time can cause the miss.
	std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(30));
	const Load touched = LoadImage("textures/demo/a", TD_DIFFUSE);
	EXPECT_FALSE(touched.fromCache);
	EXPECT_EQ(touched.level0, source);
	EXPECT_NE(touched.printed.find("generated cache MISS textures/demo/a#__0100:"), std::string::npos)
	    << touched.printed;
	EXPECT_NE(touched.printed.find("(source 'textures/demo/a')"), std::string::npos) << touched.printed;
	EXPECT_TRUE(LoadImage("textures/demo/a", TD_DIFFUSE).fromCache);

	// A flipped byte anywhere in the entry file: the store's envelope refuses it, the image decodes
	// as before and the next load has a good entry again.
	ASSERT_EQ(Entries().size(), 1u);
	const size_t length = ReadFileBytes(Entries()[0]).size();
	// Takes one byte near the start, one in the middle and the last one. The closing load of a
	// pass has a good entry again, so damage from one position does not carry into the next.
	for (size_t at : {size_t{3}, length / 2, length - 1}) {
		SCOPED_TRACE(at);
		Flip(Entries()[0], at);
		const Load damaged = LoadImage("textures/demo/a", TD_DIFFUSE);
		EXPECT_FALSE(damaged.fromCache);
		EXPECT_EQ(damaged.level0, source);
		EXPECT_EQ(damaged.printed.find("generated cache hit"), std::string::npos) << damaged.printed;
		EXPECT_TRUE(LoadImage("textures/demo/a", TD_DIFFUSE).fromCache);
	}
}

// The consumed policy over whole loads: a decoded load is accepted but not portable; the load from
// the entry it wrote gives portable content that rebuilds the uploaded levels byte for byte.
TEST_F(ImageCacheLoadTest, ALoadFromTheWarmCacheGivesContentThatRebuildsWhatWasUploaded) {
	// Policy records are tied to the renderer's thread, so the test's thread is bound as that one
	// before any load.
	ASSERT_TRUE(R_ImagePolicyBindRendererThread());
	// A copy and not a reference: the function gives access to the live record, which is changed
	// on the next line and put back at the end.
	const renderDisplayPresentation_t savedPresentation = R_DisplayPresentationRecordForTest();
	R_DisplayPresentationRecordForTest().generation = 2;
	Put("textures/demo/c.tga", Tga(16, 8, Pattern(16, 8, 200)));
	imagePortableContent_t content;
	{
		kaImage decoded("textures/demo/c");
		decoded.usage = TD_DIFFUSE;
		decoded.ActuallyLoadImage();
		EXPECT_EQ(decoded.consumedPolicy.outcome, IMAGE_CONSUMED_ACCEPTED);
		EXPECT_EQ(decoded.consumedPolicy.source, static_cast<uint32_t>(ICS_DECODED));
		EXPECT_FALSE(decoded.GetPortableContent(content));
	}
	kaImage cached("textures/demo/c");
	cached.usage = TD_DIFFUSE;
	cached.ActuallyLoadImage();
	ASSERT_TRUE(cached.loadedFromGeneratedCache);
	EXPECT_EQ(cached.consumedPolicy.outcome, IMAGE_CONSUMED_ACCEPTED);
	ASSERT_TRUE(cached.GetPortableContent(content));
	EXPECT_EQ(content.source, 2u);
	kaBinaryImage rebuilt;
	ASSERT_TRUE(R_ReconstructImageContent(content, rebuilt));
	// Comparing the counts first matters, because the loop below visits only the rebuilt levels
	// and would not notice one missing at the end.
	ASSERT_EQ(static_cast<int>(rebuilt.levelRecords.size()), cached.opts.numLevels);
	for (const binaryImageLevel_t &level : rebuilt.levelRecords) {
		EXPECT_EQ(Level(cached, level.level), std::vector<uint8_t>(level.data, level.data + level.dataSize));
	}
	R_DisplayPresentationRecordForTest() = savedPresentation;
}

// A font is DXT1 where the context has S3TC and RGBA8 where it has not, under the same generated
// name: the DXT1 entry is unusable on the other context, which decodes.
TEST_F(ImageCacheLoadTest, ABlockCompressedEntryIsNotTakenWithoutS3TC) {
	Put("fonts/f.tga", Tga(16, 16, Pattern(16, 16, 128)));
	// Compression by cvar is off here, yet a font still takes DXT1, even with an alpha of 128 in
	// the source. The device flag alone makes the difference between the two loads.
	glConfig.hasDxtCompression = true;
	const Load compressed = LoadImage("fonts/f", TD_FONT);
	EXPECT_EQ(compressed.format, FMT_DXT1);
	EXPECT_TRUE(LoadImage("fonts/f", TD_FONT).fromCache);
	glConfig.hasDxtCompression = false;
	const Load plain = LoadImage("fonts/f", TD_FONT);
	EXPECT_FALSE(plain.fromCache);
	EXPECT_EQ(plain.format, FMT_RGBA8);
	// The number is the entry's format, DXT1, and the name is the same one the compressed load
	// stored under, so the refusal comes from the format and not from a lookup that found nothing.
	EXPECT_NE(plain.printed.find("generated cache UNSUPPORTED fonts/f#__0400: format=7"), std::string::npos)
	    << plain.printed;
}

// An entry stored under another colour kind than the image now derives is not the image's.
TEST_F(ImageCacheLoadTest, AnEntryOfAnotherColourKindIsRefused) {
	const std::vector<uint8_t> source = Pattern(8, 8, 255);
	Put("textures/demo/b.tga", Tga(8, 8, source));
	ASSERT_FALSE(LoadImage("textures/demo/b", TD_DIFFUSE).fromCache);
	// The second load is made for its printed line, which gives the exact generated name and saves
	// the test from building it by hand.
	const std::string hit = LoadImage("textures/demo/b", TD_DIFFUSE).printed;
	const size_t at = hit.find("generated cache hit ");
	ASSERT_NE(at, std::string::npos) << hit;
	// The searched text is 20 characters long, so the name starts at the match plus 20 and ends
	// before the line break. Here that is textures/demo/b#__0100, 22 characters.
	const std::string generatedName = hit.substr(at + 20, hit.find('\n', at) - at - 20);
	// Stored again by hand, unchanged but for its colour kind.
	kaBinaryImage entry(generatedName.c_str());
	// Reads the entry without comparing it to an image and returns its stored time, negative if
	// there is none. Writing it back with that same time lets it pass the time check, so the
	// colour kind is the only thing left to refuse.
	const int64_t time = entry.LoadFromGeneratedFileUnchecked();
	ASSERT_GE(time, 0);
	entry.colorFormat = CFM_GREEN_ALPHA;
	ASSERT_EQ(entry.WriteGeneratedFile(time), time);
	const Load other = LoadImage("textures/demo/b", TD_DIFFUSE);
	EXPECT_FALSE(other.fromCache);
	EXPECT_EQ(other.level0, source);
	EXPECT_NE(other.printed.find("generated cache OPTSMISS " + generatedName + ": fmt hdr=1 drv=1, color hdr=3 drv=0"),
	          std::string::npos)
	    << other.printed;
	// The refused entry was replaced by the load that decoded, so the image is served from the
	// cache again.
	EXPECT_TRUE(LoadImage("textures/demo/b", TD_DIFFUSE).fromCache);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
