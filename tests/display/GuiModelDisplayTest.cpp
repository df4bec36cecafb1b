// A 2D frame through the render system's GUI model on the real context (Mesa's llvmpipe), the
// classic back end drawing it: rectangles of the demo's load-screen picture (one cut by the screen's
// edge), a tinted translucent one, a polygon clipped to a rectangle and a triangle, all magnified so
// level 0 is sampled. The window read back matches gui_model_reference.py's NumPy picture of the
// same draw list (bilinear samples at the pixel centres, each blended over what came before, from the
// clear colour), and the shared GUI drawer draws the same frame pixel for pixel. Then text in a
// registered font, white on black: the demo's fonts/sans from its TrueType atlas matches FreeType's
// unhinted glyphs, and the bitmap font "sansbitmap" a blend of its sheet (font_reference.py). Last,
// the retained UI's glyphs from the render system's font cache, before and after their page is purged.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "engine/decls/DeclManager.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/Image.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/grid/fonts/RetainedFontCache.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

const char guiModelDisplayVariable[] = "VELMOR_GUI_MODEL_DISPLAY_SCENARIO";
const int GW = 640, GH = 480;

// One call of the frame: a rectangle, a polygon clipped to a rectangle, or a triangle, each in its
// colour. The reference reads the same list.
struct guiDraw_t {
	enum kind_t { RECT, POLY, TRI } kind;
	float v[12];  // rect: x y w h s1 t1 s2 t2; poly and tri: x y s t of each corner
	float clip[4]; // poly: min x, min y, max x, max y
	float colour[4];
};

// The frame. Texture coordinates run at most one texel per pixel, so the picture is magnified.
const guiDraw_t guiFrame[] = {
    {guiDraw_t::RECT, {16, 16, 320, 160, 0, 0, 1, 1}, {}, {1, 1, 1, 1}},
    {guiDraw_t::RECT, {360, 24, 240, 180, 0.125f, 0.25f, 0.625f, 0.875f}, {}, {1, 1, 1, 1}},
    // Past the right and the bottom edge.
    {guiDraw_t::RECT, {480, 330, 300, 200, 0, 0, 1, 1}, {}, {1, 1, 1, 1}},
    {guiDraw_t::RECT, {200, 120, 280, 140, 0, 0, 1, 1}, {}, {1, 0.6f, 0.3f, 0.7f}},
    // s = (x - 40) / 300, t = (y - 240) / 150 at the corners; every corner outside the rectangle.
    {guiDraw_t::POLY,
     {30, 250, -10.0f / 300, 10.0f / 150, 330, 262, 290.0f / 300, 22.0f / 150, 120, 470, 80.0f / 300, 230.0f / 150},
     {50, 270, 300, 440},
     {1, 1, 1, 1}},
    // Drawn in the order p2, p1, p3, which faces the viewer here: the material is one-sided.
    {guiDraw_t::TRI,
     {400, 300, 20.0f / 260, 10.0f / 190, 431, 470, 51.0f / 260, 180.0f / 190, 620, 361, 240.0f / 260, 71.0f / 190},
     {},
     {1, 1, 1, 1}},
};

std::string DrawList() {
	std::string text;
	for (const guiDraw_t &d : guiFrame) {
		const int values = d.kind == guiDraw_t::RECT ? 8 : 12;
		text += d.kind == guiDraw_t::RECT ? "rect" : d.kind == guiDraw_t::POLY ? "poly" : "tri";
		char number[32];
		for (int i = 0; i < values; i++) {
			std::snprintf(number, sizeof(number), " %.9g", d.v[i]);
			text += number;
		}
		for (int i = 0; d.kind == guiDraw_t::POLY && i < 4; i++) {
			std::snprintf(number, sizeof(number), " %.9g", d.clip[i]);
			text += number;
		}
		for (float c : d.colour) {
			std::snprintf(number, sizeof(number), " %.9g", c);
			text += number;
		}
		text += "\n";
	}
	return text;
}

std::vector<uint8_t> ReadBackGuiFrame(int *sharedViews);

// One frame of the list through the render system; the back buffer before the swap, top row first,
// and how many views the shared GUI drawer owned.
std::vector<uint8_t> DrawGuiFrame(const kaMaterial *picture, int &sharedViews) {
	tr.BeginFrame(GW, GH);
	for (const guiDraw_t &d : guiFrame) {
		renderSystem->SetColor4(d.colour[0], d.colour[1], d.colour[2], d.colour[3]);
		const float *v = d.v;
		if (d.kind == guiDraw_t::RECT) {
			renderSystem->DrawStretchPic(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], picture);
			continue;
		}
		if (d.kind == guiDraw_t::TRI) {
			renderSystem->DrawStretchTri(kaVec2(v[0], v[1]), kaVec2(v[4], v[5]), kaVec2(v[8], v[9]), kaVec2(v[2], v[3]),
			                             kaVec2(v[6], v[7]), kaVec2(v[10], v[11]), picture);
			continue;
		}
		kaDrawVert corners[3] = {};
		for (int i = 0; i < 3; i++) {
			corners[i].xyz.Set(v[4 * i], v[4 * i + 1], 0.0f);
			corners[i].st.Set(v[4 * i + 2], v[4 * i + 3]);
		}
		const int indexes[3] = {0, 1, 2};
		renderSystem->DrawStretchPic(corners, indexes, 3, 3, picture, true, d.clip[0], d.clip[1], d.clip[2], d.clip[3]);
	}
	renderSystem->SetColor4(1, 1, 1, 1);
	sharedViews = -1;
	return ReadBackGuiFrame(&sharedViews);
}

// Ends the frame begun: the back buffer before the swap, top row first.
std::vector<uint8_t> ReadBackGuiFrame(int *sharedViews) {
	renderSystem->FlushGui();
	R_IssueRenderCommands();
	if (sharedViews != nullptr) {
		*sharedViews = R_ClassicGuiDomain_Stats()->coverage[CLASSIC_DOMAIN_GL].ownedViews;
	}
	std::vector<uint8_t> pixels(size_t(GW) * GH * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, GW, GH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	tr.EndFrame(nullptr, nullptr);
	std::vector<uint8_t> flipped(pixels.size());
	const size_t row = size_t(GW) * 4;
	for (int y = 0; y < GH; y++) {
		std::copy_n(pixels.data() + size_t(GH - 1 - y) * row, row, flipped.data() + size_t(y) * row);
	}
	return flipped;
}

// The demo's looping video drawn at its own size at an integer position, so each texel lands on one
// pixel: at view times 0, 500 and 1500 ms the window shows roq_ref.py's frames 0, 14 and 44 (the
// clock aims at frames 0, 15 and 45, and reaching a target shows the frame before it).
void VideoFrames(displaytest::RenderSystemScope &scope, const kaMaterial *video) {
	const int VW = 256, VH = 192, X = 40, Y = 50;
	const std::string reference = scope.tmp.Path() + "/demo.rgba";
	ASSERT_EQ(RunCommand("/usr/bin/python3 -B " +
	                     ShellQuote(std::string(velmorTest::sourceDir) + "/tests/fixtures/cinematic/roq_ref.py") + " " +
	                     ShellQuote(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/video/demo.roq") + " " +
	                     ShellQuote(reference))
	              .status,
	          0);
	const std::string frames = ReadFileBytes(reference);
	ASSERT_NE(video->GetStage(0)->texture.cinematic, nullptr);
	{
		const cinematicFrame_t probe = video->GetStage(0)->texture.cinematic->ImageForTime(0);
		ASSERT_NE(probe.image, nullptr) << probe.status;
	}
	const size_t frameBytes = size_t(VW) * VH * 4;
	ASSERT_GE(frames.size(), frameBytes * 45);
	const struct {
		int msec;
		size_t frame;
	} rows[] = {{0, 0}, {500, 14}, {1500, 44}};
	for (const auto &row : rows) {
		tr.BeginFrame(GW, GH);
		tr.SetFrameShaderTime(row.msec);
		renderSystem->SetColor4(1, 1, 1, 1);
		renderSystem->DrawStretchPic(X, Y, VW, VH, 0, 0, 1, 1, video);
		renderSystem->FlushGui();
		R_IssueRenderCommands();
		std::vector<uint8_t> pixels(size_t(VW) * VH * 4);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadBuffer(GL_BACK);
		glReadPixels(X, GH - Y - VH, VW, VH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
		tr.EndFrame(nullptr, nullptr);
		EXPECT_EQ(globalImages->cinematicImage->opts.width, VW) << "stages " << video->GetNumStages() << " sort " << video->GetSort();
		long differing = 0;
		for (int y = 0; y < VH; y++) {
			for (int x = 0; x < VW; x++) {
				const uint8_t *got = &pixels[(size_t(VH - 1 - y) * VW + x) * 4];
				const char *want = &frames[row.frame * frameBytes + (size_t(y) * VW + x) * 4];
				differing += got[0] != uint8_t(want[0]) || got[1] != uint8_t(want[1]) || got[2] != uint8_t(want[2]);
			}
		}
		EXPECT_EQ(differing, 0) << row.msec << " ms; top left " << int(pixels[size_t(VH - 1) * VW * 4]) << ","
		                        << int(pixels[size_t(VH - 1) * VW * 4 + 1]) << "," << int(pixels[size_t(VH - 1) * VW * 4 + 2])
		                        << " for " << int(uint8_t(frames[row.frame * frameBytes])) << ","
		                        << int(uint8_t(frames[row.frame * frameBytes + 1])) << ","
		                        << int(uint8_t(frames[row.frame * frameBytes + 2]));
	}
}

// A line of text at 24 points from one size of a font, each glyph at an integer pen position, in
// one frame; the draws go to the list the reference reads, as glyphs (code point, pen, baseline)
// or as quads.
std::vector<uint8_t> DrawText(const fontInfo_t &size, const char *text, float penX, float baseline, bool asGlyphs,
                              std::string &draws) {
	tr.BeginFrame(GW, GH);
	renderSystem->SetColor4(1, 1, 1, 1);
	float pen = penX;
	char line[256];
	for (const char *c = text; *c != '\0'; c++) {
		const glyphInfo_t &g = size.glyphs[static_cast<uint8_t>(*c)];
		const float x = std::floor(pen + 0.5f);
		if (g.width > 0.0f) {
			renderSystem->DrawStretchPic(x + g.left, baseline - g.top, g.width, g.height, g.s0, g.t0, g.s1, g.t1,
			                             size.material);
			if (asGlyphs) {
				std::snprintf(line, sizeof(line), "glyph %d %d %d\n", static_cast<uint8_t>(*c), static_cast<int>(x),
				              static_cast<int>(baseline));
			} else {
				std::snprintf(line, sizeof(line), "quad %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", x + g.left,
				              baseline - g.top, g.width, g.height, g.s0, g.t0, g.s1, g.t1);
			}
			draws += line;
		}
		pen += g.advance;
	}
	return ReadBackGuiFrame(nullptr);
}

std::string FontVerdict(const displaytest::RenderSystemScope &scope, const std::vector<uint8_t> &pixels,
                        const std::string &draws, const std::vector<std::string> &args) {
	const std::string pixelPath = scope.tmp.Path() + "/text.rgba";
	const std::string drawPath = scope.tmp.Path() + "/text.txt";
	std::ofstream(pixelPath, std::ios::binary)
	    .write(reinterpret_cast<const char *>(pixels.data()), std::streamsize(pixels.size()));
	std::ofstream(drawPath) << draws;
	std::vector<std::string> all = {args[0], pixelPath, std::to_string(GW), std::to_string(GH)};
	all.insert(all.end(), args.begin() + 1, args.end());
	all.push_back(drawPath);
	return RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/display/font_reference.py", all).out;
}

void FontScenario(const displaytest::RenderSystemScope &scope, FakeCommon &common) {
	ScopedCVar clear(r_clear, "0 0 0");
	fontInfoEx_t sans;
	ASSERT_TRUE(renderSystem->RegisterFont("fonts/sans", sans)) << common.WarningLines();
	ASSERT_EQ(sans.size24.isTrueType, 1);
	std::string draws;
	std::vector<uint8_t> pixels = DrawText(sans.size24, "Velmor 2D", 40.0f, 100.0f, true, draws);
	std::string verdict = FontVerdict(scope, pixels, draws,
	                                  {"ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "24"});
	int glyphs = -1, worst = -1;
	float within4 = -1.0f;
	long outside = -1;
	ASSERT_EQ(std::sscanf(verdict.c_str(), "ttf glyphs=%d worst=%d within4=%f outside=%ld", &glyphs, &worst, &within4,
	                      &outside),
	          4)
	    << verdict;
	// The atlas reaches the window texel for texel: the window is the face's own coverage, blended.
	const kaTrueTypeFont *face = tzTTFFontManager::FindFace("fonts/sans");
	ASSERT_NE(face, nullptr);
	std::vector<float> own(size_t(GW) * GH, 0.0f);
	{
		float pen = 40.0f;
		for (const char *c = "Velmor 2D"; *c != '\0'; c++) {
			ttGlyphBitmap_s b;
			ASSERT_TRUE(face->RasterizeGlyph(face->GlyphForCodepoint(*c), face->ScaleForPixelHeight(24.0f), b));
			const int x0 = static_cast<int>(std::floor(pen + 0.5f)) + b.offsetX;
			const int y0 = 100 + b.offsetY;
			for (int y = 0; y < b.height; y++) {
				for (int x = 0; x < b.width; x++) {
					float &at = own[size_t(y0 + y) * GW + x0 + x];
					const float a = b.data[y * b.width + x] / 255.0f;
					at = 255.0f * a + at * (1.0f - a);
				}
			}
			kaTrueTypeFont::FreeGlyphBitmap(b);
			pen += sans.size24.glyphs[static_cast<uint8_t>(*c)].advance;
		}
	}
	float ownWorst = 0.0f;
	for (size_t i = 0; i < own.size(); i++) {
		ownWorst = std::max(ownWorst, std::fabs(own[i] - pixels[i * 4]));
	}
	EXPECT_LE(ownWorst, 1.0f);
	EXPECT_EQ(glyphs, 8) << verdict;
	EXPECT_LE(worst, 24) << verdict;
	// The reader's own agreement with FreeType: over its 189 primary glyphs at 24 pixels 97.9% of
	// pixels are within 4, over these eight (round letters weigh more) 96.97%.
	EXPECT_GE(within4, 0.965f) << verdict;
	EXPECT_EQ(outside, 0) << verdict;

	fontInfoEx_t bitmap;
	ASSERT_TRUE(renderSystem->RegisterFont("fonts/english/sansbitmap", bitmap)) << common.WarningLines();
	ASSERT_EQ(bitmap.size24.isTrueType, 0);
	ASSERT_STREQ(bitmap.size24.name, "fonts/english/sansbitmap_24.fontdat");
	draws.clear();
	pixels = DrawText(bitmap.size24, "Velmor 2D", 40.0f, 100.0f, false, draws);
	verdict = FontVerdict(scope, pixels, draws,
	                      {"sheet", std::string(VELMOR_BINARY_DIR) +
	                                    "/demo-generated/basevlq/pak0/fonts/english/sansbitmap_24.tga"});
	int quads = -1;
	long lit = -1;
	ASSERT_EQ(std::sscanf(verdict.c_str(), "sheet quads=%d worst=%d lit=%ld", &quads, &worst, &lit), 3) << verdict;
	EXPECT_EQ(quads, 8) << verdict;
	EXPECT_LE(worst, 2) << verdict;
	EXPECT_GT(lit, 400) << verdict;
}

// The retained UI's text: glyphs asked of the render system at 32 pixels, each drawn as a quad over
// its interior texels at an integer pen position with a plain material on page 0. The window matches
// FreeType's unhinted glyphs; after the page is purged the same draw regenerates it, pixel for pixel.
void RetainedFontScenario(const displaytest::RenderSystemScope &scope, FakeCommon &common) {
	ScopedCVar clear(r_clear, "0 0 0");
	const uint32_t text[] = {'R', 'e', 't', 'a', 'i', 'n', 'e', 'd', ' ', 0x0416, '?'};
	std::vector<renderFontGlyph_t> glyphs;
	for (uint32_t cp : text) {
		renderFontGlyph_t g;
		ASSERT_TRUE(renderSystem->GetRetainedFontGlyph("fonts/sans", 32, cp, g)) << cp;
		glyphs.push_back(g);
	}
	// Parsed once the page exists, so that its stage finds the page's image.
	const kaMaterial *page = declManager->FindMaterial("retainedfont/page0");
	ASSERT_NE(page, nullptr);
	ASSERT_GE(page->GetNumStages(), 1);
	ASSERT_STREQ(page->GetStage(0)->texture.image->GetName(), "_ttfatlasr_0");
	std::string draws;
	const auto draw = [&]() {
		tr.BeginFrame(GW, GH);
		renderSystem->SetColor4(1, 1, 1, 1);
		float pen = 40.0f;
		const float baseline = 200.0f;
		char line[128];
		draws.clear();
		for (size_t i = 0; i < glyphs.size(); i++) {
			const renderFontGlyph_t &g = glyphs[i];
			const float x = std::floor(pen + 0.5f);
			if (g.page[0] != '\0') {
				renderSystem->DrawStretchPic(x + g.offsetX, baseline + g.offsetY, g.width, g.height, g.s0, g.t0, g.s1,
				                             g.t1, page);
				std::snprintf(line, sizeof(line), "glyph %u %d %d\n", text[i], static_cast<int>(x),
				              static_cast<int>(baseline));
				draws += line;
			}
			pen += g.advance;
		}
		return ReadBackGuiFrame(nullptr);
	};
	const std::vector<uint8_t> pixels = draw();
	const std::string verdict =
	    FontVerdict(scope, pixels, draws, {"ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "32"});
	int shown = -1, worst = -1;
	float within4 = -1.0f;
	long outside = -1;
	ASSERT_EQ(std::sscanf(verdict.c_str(), "ttf glyphs=%d worst=%d within4=%f outside=%ld", &shown, &worst, &within4,
	                      &outside),
	          4)
	    << verdict;
	EXPECT_EQ(shown, 10) << verdict;
	EXPECT_LE(worst, 24) << verdict;
	EXPECT_GE(within4, 0.97f) << verdict;
	EXPECT_EQ(outside, 0) << verdict;

	kaImage *image = globalImages->GetImage("_ttfatlasr_0");
	ASSERT_NE(image, nullptr);
	image->PurgeImage();
	ASSERT_FALSE(image->IsLoaded());
	const std::vector<uint8_t> again = draw();
	EXPECT_TRUE(image->IsLoaded());
	EXPECT_TRUE(again == pixels);
	EXPECT_FALSE(common.Warned("could not restore every glyph")) << common.WarningLines();
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

void GuiModelScenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "guimodel-display");
	std::ofstream(scope.tmp.Path() + "/save/basevlq/materials/retainedfont.mtr")
	    << "retainedfont/page0\n{\n\t{\n\t\tblend blend\n\t\tmap _ttfatlasr_0\n\t\tclamp\n\t\tnearest\n\t}\n}\n";
	scope.Start();
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(GW, GH, 0);
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	ASSERT_EQ(glConfig.windowWidth, GW);
	ASSERT_EQ(glConfig.windowHeight, GH);
	// llvmpipe's anisotropic sampler takes taps of its own even where a picture is magnified; the
	// reference samples bilinearly.
	cvarSystem->SetCVarInteger("image_anisotropy", 1);
	tr.BeginLevelLoad();
	// No declaration: the implicit GUI material of the picture (blended, coloured, clamped).
	const kaMaterial *picture = declManager->FindMaterial("gfx/guis/loadscreens/generic");
	ASSERT_NE(picture, nullptr);
	const kaMaterial *video = declManager->FindMaterial("video/demo");
	ASSERT_NE(video, nullptr);
	tr.EndLevelLoad();
	ScopedCVar clear(r_clear, "0.125 0.25 0.5");

	int sharedViews = -1;
	const std::vector<uint8_t> classic = DrawGuiFrame(picture, sharedViews);
	EXPECT_EQ(sharedViews, 0);
	std::vector<uint8_t> shared;
	{
		ScopedCVar sharedGui(r_rendererSharedGui, "1");
		shared = DrawGuiFrame(picture, sharedViews);
	}
	EXPECT_EQ(sharedViews, 1);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	const std::string pixels = scope.tmp.Path() + "/classic.rgba";
	const std::string list = scope.tmp.Path() + "/draws.txt";
	std::ofstream(pixels, std::ios::binary)
	    .write(reinterpret_cast<const char *>(classic.data()), std::streamsize(classic.size()));
	std::ofstream(list) << DrawList();
	const std::string verdict =
	    RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/display/gui_model_reference.py",
	                  {pixels, list, std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/gfx/guis/loadscreens/generic.tga",
	                   std::to_string(GW), std::to_string(GH), "0.125", "0.25", "0.5"})
	        .out;
	long compared = -1, within2 = -1, edges = -1;
	int worst = -1;
	std::sscanf(verdict.c_str(), "gui compared=%ld within2=%ld worst=%d edges=%ld", &compared, &within2, &worst,
	            &edges);
	EXPECT_GT(compared, 250000) << verdict;
	EXPECT_GE(within2 * 1000, compared * 995) << verdict;
	EXPECT_GE(worst, 0) << verdict;
	EXPECT_LE(worst, 6) << verdict;
	EXPECT_LT(edges, 200) << verdict;

	long differing = 0;
	for (size_t i = 0; i < classic.size(); i += 4) {
		differing += classic[i] != shared[i] || classic[i + 1] != shared[i + 1] || classic[i + 2] != shared[i + 2];
	}
	EXPECT_EQ(differing, 0);

	VideoFrames(scope, video);
	FontScenario(scope, common);
	RetainedFontScenario(scope, common);
}

} // namespace

TEST(GuiModelDisplayChild, Run) {
	if (std::getenv(guiModelDisplayVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the GUI model display test";
	}
	ScopedFakeCommon common;
	GuiModelScenario(common.fake);
}

TEST(GuiModelDisplay, ATwoDFrameMatchesTheReferenceAndTheSharedDrawerDrawsItTheSame) {
	if (std::getenv(guiModelDisplayVariable) != nullptr) {
		GTEST_SKIP();
	}
	// Without S3TC the picture stays RGBA8, the texels the reference reads.
	displaytest::RunChildTest(guiModelDisplayVariable, "1", "GuiModelDisplayChild.Run",
	                          "MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc "
	                          "-GL_EXT_texture_compression_dxt1 -GL_ANGLE_texture_compression_dxt5'");
}

} // namespace VELMOR_FILE_SCOPE
