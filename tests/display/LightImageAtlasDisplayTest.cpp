// The light image atlas on the real context (Mesa's llvmpipe): placements, hits, rejections and the
// least-recently-used eviction as one table; the copied cells read back equal to their sources with
// a zero border; a changed source copied again into its cell; a source whose GL storage grew behind
// its record skipped instead of overrunning the copy buffer; and unit 0 left active with its binding.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/images/Image.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "display/DisplayChild.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char scenarioVariable[] = "VELMOR_LIGHT_ATLAS_SCENARIO";

std::vector<uint8_t> Pattern(int width, int height, uint32_t seed) {
	std::vector<uint8_t> pixels(size_t(width) * height * 4);
	for (size_t i = 0; i < pixels.size(); i++) {
		pixels[i] = uint8_t((i * 2654435761u + seed * 40503u) >> 13);
	}
	return pixels;
}

std::unique_ptr<kaImage> Image2D(const std::string &name, int width, int height, uint32_t seed) {
	auto image = std::make_unique<kaImage>(name.c_str());
	const std::vector<uint8_t> pixels = Pattern(width, height, seed);
	image->GenerateImage(pixels.data(), width, height, TF_NEAREST, TR_CLAMP, TD_LOOKUP_TABLE);
	EXPECT_TRUE(image->IsLoaded()) << name;
	return image;
}

std::vector<uint8_t> ReadAtlas(int x, int y, int w, int h) {
	std::vector<uint8_t> out(size_t(w) * h * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTextureSubImage(R_ModernLightImageAtlas_Texture(), 0, x, y, 0, w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE,
	                     GLsizei(out.size()), out.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	return out;
}

// The cell's inner texels equal the source and the one-texel ring around it is zero.
void ExpectCell(int cell, const std::vector<uint8_t> &source, int width, int height) {
	const int x = (cell % 8) * 256, y = (cell / 8) * 256;
	const std::vector<uint8_t> got = ReadAtlas(x, y, width + 2, height + 2);
	size_t bad = 0;
	for (int row = 0; row < height + 2; row++) {
		for (int col = 0; col < width + 2; col++) {
			const bool border = row == 0 || col == 0 || row == height + 1 || col == width + 1;
			for (int c = 0; c < 4; c++) {
				const uint8_t have = got[(size_t(row) * (width + 2) + col) * 4 + c];
				const uint8_t want = border ? 0 : source[(size_t(row - 1) * width + (col - 1)) * 4 + c];
				if (have != want && bad++ < 3) {
					ADD_FAILURE() << "cell " << cell << " texel " << col << "," << row << " channel " << c << ": "
					              << int(have) << " vs " << int(want);
				}
			}
		}
	}
}

void Scenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	renderFeatureSet_s features{};
	features.modern = true;
	R_ModernLightImageAtlas_Init(glConfig.backendCaps, features);
	const modernLightAtlasStats_s &stats = R_ModernLightImageAtlas_Stats();
	ASSERT_STREQ(stats.status, "ready");
	ASSERT_TRUE(R_ModernLightImageAtlas_Ready());
	GLint w = 0, format = 0;
	glGetTextureLevelParameteriv(R_ModernLightImageAtlas_Texture(), 0, GL_TEXTURE_WIDTH, &w);
	glGetTextureLevelParameteriv(R_ModernLightImageAtlas_Texture(), 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
	EXPECT_EQ(w, 2048);
	EXPECT_EQ(format, GL_RGBA8);

	std::vector<std::unique_ptr<kaImage>> images;
	for (int i = 0; i < 65; i++) {
		images.push_back(Image2D("lights/atlas" + std::to_string(i), 8 + i % 5, 6 + i % 3, uint32_t(i)));
	}
	std::unique_ptr<kaImage> wide = Image2D("lights/wide", 255, 4, 100);
	std::unique_ptr<kaImage> largest = Image2D("lights/largest", 254, 254, 101);
	auto cube = std::make_unique<kaImage>("lights/cube");
	{
		const std::vector<uint8_t> face = Pattern(4, 4, 7);
		const uint8_t *faces[6] = {face.data(), face.data(), face.data(), face.data(), face.data(), face.data()};
		cube->GenerateCubeImage(faces, 4, TF_LINEAR, TD_LOOKUP_TABLE);
	}
	kaImage unloaded("lights/unloaded");

	R_ModernLightImageAtlas_BeginFrame();
	float rect[4] = {};
	// The edge cases in one frame, then the 65th distinct image.
	const struct {
		const char *what;
		const kaImage *image;
		bool nullRect;
		int reason;
	} rows[] = {
	    {"null image", nullptr, false, MLAR_NULL_IMAGE},
	    {"not loaded", &unloaded, false, MLAR_IMAGE_NOT_LOADED},
	    {"cube map", cube.get(), false, MLAR_CUBE_MAP_LIGHT_IMAGE},
	    {"255 wide", wide.get(), false, MLAR_LIGHT_IMAGE_OVERSIZED},
	    {"254 x 254 fits", largest.get(), false, MLAR_NONE},
	    {"placed without a rectangle", images[0].get(), true, MLAR_NONE},
	    {"the same image again is a hit", images[0].get(), false, MLAR_NONE},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		rect[0] = 9.0f;
		EXPECT_EQ(R_ModernLightImageAtlas_Acquire(row.image, row.nullRect ? nullptr : rect), row.reason);
		if (row.reason != MLAR_NONE) {
			EXPECT_EQ(rect[0], 0.0f);
		}
	}
	EXPECT_STREQ(ModernLightAtlasReject_Name(MLAR_LIGHT_ATLAS_FULL), "light-atlas-full");
	EXPECT_STREQ(ModernLightAtlasReject_Name(7), "unknown");
	// The hit copied the second cell's rectangle: the first placement took cell 0.
	EXPECT_FLOAT_EQ(rect[0], 257.0f / 2048.0f);
	EXPECT_FLOAT_EQ(rect[1], 1.0f / 2048.0f);
	EXPECT_FLOAT_EQ(rect[2], float(images[0]->opts.width) / 2048.0f);
	EXPECT_EQ(stats.hits, 1);
	EXPECT_EQ(stats.acquires, 7);
	EXPECT_EQ(std::vector<int>({stats.rejectedNull, stats.rejectedNotLoaded, stats.rejectedCube,
	                            stats.rejectedOversized}),
	          std::vector<int>({1, 1, 1, 1}));
	for (int i = 1; i < 63; i++) {
		ASSERT_EQ(R_ModernLightImageAtlas_Acquire(images[size_t(i)].get(), rect), MLAR_NONE) << i;
	}
	EXPECT_EQ(R_ModernLightImageAtlas_Acquire(images[63].get(), rect), MLAR_LIGHT_ATLAS_FULL);
	EXPECT_EQ(stats.rejectedFull, 1);
	EXPECT_EQ(stats.evictions, 0);

	// Unit 0 active with a binding of its own must come back as it was, whichever unit was active.
	GLuint mine = 0;
	glGenTextures(1, &mine);
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_2D, mine);
	glActiveTexture(GL_TEXTURE3);
	R_ForgetCachedTextureBindings();
	R_ModernLightImageAtlas_FlushUploads();
	GLint active = 0, bound = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	EXPECT_EQ(active, GL_TEXTURE0);
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
	EXPECT_EQ(GLuint(bound), mine);
	EXPECT_EQ(stats.uploads, 64);
	EXPECT_EQ(stats.resident, 64);
	EXPECT_EQ(stats.live, 64);
	ExpectCell(0, Pattern(254, 254, 101), 254, 254);
	ExpectCell(1, Pattern(images[0]->opts.width, images[0]->opts.height, 0), images[0]->opts.width,
	           images[0]->opts.height);
	ExpectCell(40, Pattern(images[39]->opts.width, images[39]->opts.height, 39), images[39]->opts.width,
	           images[39]->opts.height);

	// Next frame: the 65th image evicts the least recently used cell, one not used this frame.
	R_ModernLightImageAtlas_BeginFrame();
	EXPECT_EQ(stats.live, 0);
	for (int i = 0; i < 30; i++) {
		ASSERT_EQ(R_ModernLightImageAtlas_Acquire(images[size_t(i)].get(), rect), MLAR_NONE);
	}
	ASSERT_EQ(R_ModernLightImageAtlas_Acquire(largest.get(), rect), MLAR_NONE); // a hit
	EXPECT_EQ(stats.hits, 31);
	ASSERT_EQ(R_ModernLightImageAtlas_Acquire(images[64].get(), rect), MLAR_NONE);
	EXPECT_EQ(stats.evictions, 1);
	EXPECT_FLOAT_EQ(rect[0], float(31 % 8 * 256 + 1) / 2048.0f) << "cell 31 held the first image left unused";
	EXPECT_EQ(R_ModernLightImageAtlas_Entry(31).image, images[64].get());

	// A source re-specified at another size is copied again into the same cell.
	{
		const std::vector<uint8_t> pixels = Pattern(20, 10, 77);
		images[5]->GenerateImage(pixels.data(), 20, 10, TF_NEAREST, TR_CLAMP, TD_LOOKUP_TABLE);
		ASSERT_EQ(R_ModernLightImageAtlas_Acquire(images[5].get(), rect), MLAR_NONE);
		EXPECT_EQ(R_ModernLightImageAtlas_Entry(6).image, images[5].get());
		EXPECT_FLOAT_EQ(rect[2], 20.0f / 2048.0f);
	}
	const int uploadsBefore = stats.uploads;
	R_ModernLightImageAtlas_FlushUploads();
	EXPECT_EQ(stats.uploads - uploadsBefore, 2);
	ExpectCell(6, Pattern(20, 10, 77), 20, 10);
	ExpectCell(31, Pattern(images[64]->opts.width, images[64]->opts.height, 64), images[64]->opts.width,
	           images[64]->opts.height);

	// A texture whose storage grew behind its record (512 x 512 where 8 x 6 was placed) is skipped:
	// reading it into the cell's copy buffer would overrun it.
	std::unique_ptr<kaImage> grown = Image2D("lights/grown", 8, 6, 55);
	R_ModernLightImageAtlas_BeginFrame();
	ASSERT_EQ(R_ModernLightImageAtlas_Acquire(grown.get(), rect), MLAR_NONE);
	int grownEntry = -1;
	for (int i = 0; i < MODERN_LIGHT_ATLAS_ENTRIES; i++) {
		grownEntry = R_ModernLightImageAtlas_Entry(i).image == grown.get() ? i : grownEntry;
	}
	// Every cell was used in a frame; the first of those idle longest (cell 32, images[31]) makes room.
	ASSERT_EQ(grownEntry, 32);
	{
		const std::vector<uint8_t> big = Pattern(512, 512, 56);
		glBindTexture(GL_TEXTURE_2D, GLuint(grown->texnum));
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, big.data());
		glBindTexture(GL_TEXTURE_2D, mine);
		R_ForgetCachedTextureBindings();
	}
	R_ModernLightImageAtlas_FlushUploads();
	EXPECT_EQ(stats.uploads, 0);
	EXPECT_FALSE(R_ModernLightImageAtlas_Entry(grownEntry).uploadPending);
	ExpectCell(32, Pattern(9, 7, 31), 9, 7); // the evicted image's texels stay
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	// An image of one colour (alpha aside) comes as that colour with a height of -1, on its first
	// placement and on hits, and is still copied in; one texel apart makes it an ordinary image.
	{
		std::vector<uint8_t> flat(12 * 10 * 4);
		for (size_t i = 0; i < flat.size(); i += 4) {
			flat[i] = 40;
			flat[i + 1] = 200;
			flat[i + 2] = 255;
			flat[i + 3] = uint8_t(i);
		}
		auto uniform = std::make_unique<kaImage>("lights/uniform");
		uniform->GenerateImage(flat.data(), 12, 10, TF_NEAREST, TR_CLAMP, TD_LOOKUP_TABLE);
		flat[(5 * 12 + 7) * 4 + 1] = 201;
		auto almost = std::make_unique<kaImage>("lights/almost");
		almost->GenerateImage(flat.data(), 12, 10, TF_NEAREST, TR_CLAMP, TD_LOOKUP_TABLE);
		R_ModernLightImageAtlas_BeginFrame();
		for (int pass = 0; pass < 2; pass++) {
			SCOPED_TRACE(pass == 0 ? "placed" : "hit");
			ASSERT_EQ(R_ModernLightImageAtlas_Acquire(uniform.get(), rect), MLAR_NONE);
			EXPECT_FLOAT_EQ(rect[0], 40.0f / 255.0f);
			EXPECT_FLOAT_EQ(rect[1], 200.0f / 255.0f);
			EXPECT_EQ(rect[2], 1.0f);
			EXPECT_EQ(rect[3], -1.0f);
			ASSERT_EQ(R_ModernLightImageAtlas_Acquire(almost.get(), rect), MLAR_NONE);
			EXPECT_FLOAT_EQ(rect[2], 12.0f / 2048.0f);
			EXPECT_FLOAT_EQ(rect[3], 10.0f / 2048.0f);
		}
		EXPECT_EQ(stats.hits, 2);
		R_ModernLightImageAtlas_FlushUploads();
		EXPECT_EQ(stats.uploads, 2);
		for (int i = 0; i < MODERN_LIGHT_ATLAS_ENTRIES; i++) {
			const modernLightAtlasEntry_s &e = R_ModernLightImageAtlas_Entry(i);
			if (e.image == almost.get()) {
				ExpectCell(e.cell, flat, 12, 10);
			}
		}
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	}

	glDeleteTextures(1, &mine);
	R_ModernLightImageAtlas_Shutdown();
	EXPECT_STREQ(stats.status, "off");
	EXPECT_FALSE(R_ModernLightImageAtlas_Ready());
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DeviceBringUpLightAtlasChild, Run) {
	if (std::getenv(scenarioVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the light image atlas test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario();
}

TEST(DeviceBringUp, LightImageAtlasPlacesCopiesAndEvictsOnTheRealContext) {
	displaytest::RunChildTest(scenarioVariable, "1", "DeviceBringUpLightAtlasChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
