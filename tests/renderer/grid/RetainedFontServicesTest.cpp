// The render system's retained font answers over DejaVu Sans (the demo's fonts/sans) on the recording
// image store: metrics against FreeType's face fields, the "?" fallback, faces that cannot load,
// glyph pages as images that a purge regenerates, and the reset at TrueType shutdown.

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "engine/cvars/CVarSystem.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/grid/fonts/RetainedFontServices.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ChildPeakMemory.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/RecordingImageStorage.h"
#include "support/ScopedCVar.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::fonts::retainedFontCache;

const char dejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string ReadBytes(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RetainedFontServicesTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		bytes = ReadBytes(dejaVuSans);
		ASSERT_FALSE(bytes.empty()) << dejaVuSans << " is missing (Debian fonts-dejavu-core)";
		files.AddFile("fonts/sans.ttf", bytes);
		files.AddFile("fonts/broken.ttf", "not a font");
		savedFiles = fileSystem;
		fileSystem = &files;
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		savedImages = globalImages;
		globalImages = &images;
		ASSERT_TRUE(sans.Load(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size())));
		ASSERT_EQ(FT_Init_FreeType(&library), 0);
		ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(bytes.data()),
		                             static_cast<FT_Long>(bytes.size()), 0, &face),
		          0);
	}
	void TearDown() override {
		R_DoneFreeType(false);
		images.PurgeAllImages();
		images.Shutdown();
		globalImages = savedImages;
		glConfig = savedConfig;
		renderSystem = savedRenderSystem;
		fileSystem = savedFiles;
		if (face != nullptr) {
			FT_Done_Face(face);
		}
		if (library != nullptr) {
			FT_Done_FreeType(library);
		}
	}

	kaImage *Page(int n) const { return images.GetImage(("_ttfatlasr_" + std::to_string(n)).c_str()); }

	// The interior of a glyph's rectangle on its page (alpha), and whether its border is clear.
	std::vector<uint8_t> Interior(const renderFontGlyph_t &g, bool &clearBorder) const {
		const std::vector<uint8_t> rgba = RecordedLevel0(*images.GetImage(g.page));
		std::vector<uint8_t> out;
		clearBorder = rgba.size() == size_t(1024) * 1024 * 4;
		if (!clearBorder) {
			return out;
		}
		const int x0 = static_cast<int>(g.s0 * 1024) - 1, y0 = static_cast<int>(g.t0 * 1024) - 1;
		const int w = static_cast<int>(g.width), h = static_cast<int>(g.height);
		for (int y = 0; y < h + 2; y++) {
			for (int x = 0; x < w + 2; x++) {
				const uint8_t *t = &rgba[(size_t(y0 + y) * 1024 + x0 + x) * 4];
				const bool border = x == 0 || y == 0 || x == w + 1 || y == h + 1;
				if (border) {
					clearBorder = clearBorder && t[3] == 0;
				} else {
					out.push_back(t[3]);
				}
			}
		}
		return out;
	}

	ScopedConsoleSystems console;
	FakeFileSystem files;
	ScopedFileSystem scopedFiles{files};
	kaFileSystem *savedFiles = nullptr;
	kaRenderSystem *savedRenderSystem = nullptr;
	glDeviceConfig_s savedConfig;
	kaImageManager *savedImages = nullptr;
	ScopedRecordingImageStorage storage;
	kaImageManager images;
	std::string bytes;
	kaTrueTypeFont sans;
	FT_Library library = nullptr;
	FT_Face face = nullptr;
};

TEST_F(RetainedFontServicesTest, MetricsAreTheFaceFieldsScaledOnce) {
	const TT_HoriHeader *hhea = static_cast<const TT_HoriHeader *>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
	ASSERT_NE(hhea, nullptr);
	ASSERT_EQ(face->units_per_EM, 2048);
	ASSERT_EQ(FT_Load_Char(face, 'x', FT_LOAD_NO_SCALE), 0);
	const double xHeight = static_cast<double>(face->glyph->metrics.height);
	ASSERT_GT(xHeight, 0.0);
	ScopedCVar debug(r_ttfFontDebug, "1");
	for (int size : {32, 7, 512}) {
		renderFontMetrics_t m;
		ASSERT_TRUE(tr.GetRetainedFontMetrics("fonts/sans", size, m)) << size;
		const double k = size / 2048.0;
		EXPECT_FLOAT_EQ(m.ascent, static_cast<float>(hhea->Ascender * k)) << size;
		EXPECT_FLOAT_EQ(m.descent, static_cast<float>(-hhea->Descender * k)) << size;
		EXPECT_FLOAT_EQ(m.lineHeight, static_cast<float>((hhea->Ascender - hhea->Descender) * k)) << size;
		EXPECT_FLOAT_EQ(m.xHeight, static_cast<float>(xHeight * k)) << size;
	}
	EXPECT_NE(Common().Output().find("Retained font: fonts/sans at 32 output pixels\n"), std::string::npos);
	EXPECT_EQ(retainedFontCache.metrics.size(), 3u);
	// The answer is cached: no second debug line.
	renderFontMetrics_t m;
	ASSERT_TRUE(tr.GetRetainedFontMetrics("fonts/sans", 32, m));
	const std::string out = Common().Output();
	EXPECT_EQ(out.find("at 32 output"), out.rfind("at 32 output"));
	EXPECT_FALSE(tr.GetRetainedFontMetrics(nullptr, 32, m));
}

TEST_F(RetainedFontServicesTest, GlyphsAreTheFaceRastersOnAPageImageAndAMissingCodePointIsTheQuestionMark) {
	ASSERT_EQ(FT_Get_Char_Index(face, 0x4E00), 0u) << "DejaVu Sans has no CJK";
	renderFontGlyph_t question, missing, zhe, space;
	ASSERT_TRUE(tr.GetRetainedFontGlyph("fonts/sans", 32, '?', question));
	ASSERT_TRUE(tr.GetRetainedFontGlyph("fonts/sans", 32, 0x4E00, missing));
	EXPECT_EQ(std::memcmp(&question, &missing, sizeof(question)), 0);
	ASSERT_TRUE(tr.GetRetainedFontGlyph("fonts/sans", 32, 0x0416, zhe));
	ASSERT_TRUE(tr.GetRetainedFontGlyph("fonts/sans", 32, ' ', space));
	EXPECT_EQ(retainedFontCache.glyphs.size(), 3u);
	EXPECT_EQ(space.page[0], '\0');
	ASSERT_EQ(FT_Load_Char(face, ' ', FT_LOAD_NO_SCALE), 0);
	EXPECT_FLOAT_EQ(space.advance, static_cast<float>(face->glyph->advance.x * 32.0 / 2048.0));

	ASSERT_STREQ(zhe.page, "_ttfatlasr_0");
	kaImage *page = Page(0);
	ASSERT_NE(page, nullptr);
	EXPECT_TRUE(page->IsLoaded());
	EXPECT_EQ(page->opts.width, 1024);
	EXPECT_EQ(page->opts.height, 1024);
	EXPECT_EQ(page->repeat, TR_CLAMP);
	const float k = sans.ScaleForPixelHeight(32.0f);
	for (const auto &[cp, g] : {std::pair<int, renderFontGlyph_t>{'?', question}, {0x0416, zhe}}) {
		ttGlyphBitmap_s b;
		ASSERT_TRUE(sans.RasterizeGlyph(sans.GlyphForCodepoint(cp), k, b));
		const std::vector<uint8_t> expected(b.data, b.data + b.width * b.height);
		EXPECT_EQ(g.width, static_cast<float>(b.width));
		EXPECT_EQ(g.height, static_cast<float>(b.height));
		EXPECT_EQ(g.offsetX, static_cast<float>(b.offsetX));
		EXPECT_EQ(g.offsetY, static_cast<float>(b.offsetY));
		kaTrueTypeFont::FreeGlyphBitmap(b);
		bool clearBorder = false;
		EXPECT_EQ(Interior(g, clearBorder), expected) << cp;
		EXPECT_TRUE(clearBorder) << cp;
		ASSERT_EQ(FT_Load_Char(face, static_cast<FT_ULong>(cp), FT_LOAD_NO_SCALE), 0);
		EXPECT_FLOAT_EQ(g.advance, static_cast<float>(face->glyph->advance.x * 32.0 / 2048.0)) << cp;
	}

	// A purge loses the texture; generating the image again puts every glyph back where it was.
	const std::vector<uint8_t> before = RecordedLevel0(*page);
	page->PurgeImage();
	ASSERT_FALSE(page->IsLoaded());
	page->ActuallyLoadImage();
	EXPECT_EQ(RecordedLevel0(*page), before);
	EXPECT_FALSE(Common().Warned("could not restore")) << Common().WarningLines();
}

TEST_F(RetainedFontServicesTest, AFaceThatCannotLoadAnswersFalseCachesNothingAndIsNotReadAgain) {
	for (const char *name : {"fonts/broken", "fonts/missing"}) {
		files.readLog.clear();
		renderFontMetrics_t m;
		renderFontGlyph_t g;
		EXPECT_FALSE(tr.GetRetainedFontMetrics(name, 32, m)) << name;
		EXPECT_FALSE(tr.GetRetainedFontGlyph(name, 32, 'a', g)) << name;
		EXPECT_NE(files.readLog, "") << name;
		files.readLog.clear();
		EXPECT_FALSE(tr.GetRetainedFontMetrics(name, 32, m)) << name;
		EXPECT_FALSE(tr.GetRetainedFontGlyph(name, 32, 'a', g)) << name;
		EXPECT_EQ(files.readLog, "") << name;
	}
	EXPECT_TRUE(retainedFontCache.metrics.empty());
	EXPECT_TRUE(retainedFontCache.glyphs.empty());
	EXPECT_EQ(Page(0), nullptr);
}

// A hostile face (make_test_fonts.py's hostile-glyphs.ttf): "A" stores a box of 4082 pixels square at
// 512 pixels an em, which no page can take, so it is refused before it is rasterised; "B" is 256,064
// points whose every edge crosses its box, which the rasteriser refuses by its work budget. Either is
// refused once and answered from memory after that, as a page drawing it every frame asks.
TEST_F(RetainedFontServicesTest, HostileGlyphsAreRefusedOnceWithinTheirBudgets) {
	files.AddFile("fonts/hostile.ttf", ReadBytes(std::string(VELMOR_FIXTURES_DIR) + "/fonts/hostile-glyphs.ttf"));
	const long growth = ChildPeakGrowthKiB([&] {
		// Should the refusals go, the buffers fail instead of exhausting the machine.
		CapChildAddressSpace(512 * 1024);
		renderFontGlyph_t g;
		for (int frame = 0; frame < 3; frame++) {
			for (uint32_t cp : {'A', 'B'}) {
				if (tr.GetRetainedFontGlyph("fonts/hostile", 512, cp, g)) {
					_exit(3);
				}
			}
		}
	});
	ASSERT_GE(growth, 0) << "a hostile glyph was drawn, or the child died";
	// A page takes bitmaps of 1022 x 1022 at most: rasterising the 4082-pixel box first would take
	// 83 MB.
	ASSERT_LT(growth, 64 * 1024);

	renderFontGlyph_t g;
	EXPECT_FALSE(tr.GetRetainedFontGlyph("fonts/hostile", 512, 'A', g));
	EXPECT_FALSE(tr.GetRetainedFontGlyph("fonts/hostile", 512, 'B', g));
	EXPECT_EQ(retainedFontCache.refused.size(), 2u);
	EXPECT_FALSE(tr.GetRetainedFontGlyph("fonts/hostile", 512, 'A', g));
	EXPECT_FALSE(tr.GetRetainedFontGlyph("fonts/hostile", 512, 'B', g));
	EXPECT_EQ(retainedFontCache.refused.size(), 2u);
	EXPECT_TRUE(retainedFontCache.glyphs.empty());
	// Where they fit their budgets the same glyphs draw: 512 x 512 at 64 pixels an em, and a single
	// zigzag at 512.
	ASSERT_TRUE(tr.GetRetainedFontGlyph("fonts/hostile", 64, 'A', g));
	EXPECT_EQ(g.width, 512.0f);
	ASSERT_TRUE(tr.GetRetainedFontGlyph("fonts/hostile", 512, 'C', g));
	EXPECT_EQ(retainedFontCache.glyphs.size(), 2u);
}

TEST_F(RetainedFontServicesTest, TheDeviceMakesOnlyWholePagesAndReportsUploadsThatDoNotLand) {
	velmor::fonts::RetainedFontDevice &device = velmor::fonts::retainedFontDevice;
	EXPECT_FALSE(device.CreatePage(0, 512, "_ttfatlasr_0"));
	EXPECT_FALSE(device.CreatePage(32, 1024, "_ttfatlasr_32"));
	EXPECT_FALSE(device.CreatePage(-1, 1024, "_ttfatlasr_x"));
	EXPECT_EQ(Page(0), nullptr);
	ASSERT_TRUE(device.CreatePage(0, 1024, "_ttfatlasr_0"));
	const std::vector<uint8_t> texels(8 * 8 * 4, 255);
	EXPECT_TRUE(device.Upload(0, 1016, 1016, 8, 8, texels.data()));
	// Past the page's edge, on a slot without a page, or on a purged page: nothing lands.
	EXPECT_FALSE(device.Upload(0, 1020, 0, 8, 8, texels.data()));
	EXPECT_FALSE(device.Upload(1, 0, 0, 8, 8, texels.data()));
	Page(0)->PurgeImage();
	EXPECT_FALSE(device.Upload(0, 0, 0, 8, 8, texels.data()));
}

TEST_F(RetainedFontServicesTest, TrueTypeShutdownLeavesNoPageWithATexture) {
	renderFontGlyph_t g;
	renderFontMetrics_t m;
	ASSERT_TRUE(tr.GetRetainedFontMetrics("fonts/sans", 20, m));
	for (uint32_t cp : {'a', 'b', ' '}) {
		ASSERT_TRUE(tr.GetRetainedFontGlyph("fonts/sans", 20, cp, g));
	}
	kaImage *page = Page(0);
	ASSERT_NE(page, nullptr);
	ASSERT_TRUE(page->IsLoaded());
	{
		ScopedCVar debug(r_ttfFontDebug, "1");
		R_DoneFreeType(true);
	}
	EXPECT_NE(Common().Output().find("Retained font cache reset: 3 glyphs, 1 pages\n"), std::string::npos)
	    << Common().Output();
	EXPECT_FALSE(page->IsLoaded());
	EXPECT_TRUE(retainedFontCache.glyphs.empty());
	EXPECT_TRUE(retainedFontCache.metrics.empty());
	EXPECT_TRUE(retainedFontCache.pages.empty());
	// No longer a page: generating it makes no texture.
	page->ActuallyLoadImage();
	EXPECT_FALSE(page->IsLoaded());
	// An empty cache resets without a line.
	{
		ScopedCVar debug(r_ttfFontDebug, "1");
		tr.ResetRetainedFontCache();
	}
	EXPECT_EQ(Common().Output().find("Retained font cache reset: 0"), std::string::npos);

	// The next request makes the page again under its old name.
	ASSERT_TRUE(tr.GetRetainedFontGlyph("fonts/sans", 20, 'a', g));
	EXPECT_STREQ(g.page, "_ttfatlasr_0");
	EXPECT_EQ(Page(0), page);
	EXPECT_TRUE(page->IsLoaded());
	bool clearBorder = false;
	EXPECT_FALSE(Interior(g, clearBorder).empty());
	EXPECT_TRUE(clearBorder);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
