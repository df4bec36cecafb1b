// The legacy GUI's device context on the real context (Mesa's llvmpipe) at 1280 x 720, its
// 640 x 480 virtual screen aspect-corrected into the middle: filled rectangles (one translucent), a
// 2-unit outline, a 4 x 4 texture drawn plain and flipped with its scale 2, a turned quad and a line
// of text. The window read back matches device_context_reference.py, which maps the same virtual
// coordinates on its own; the text's glyphs are the font sheet blitted by Pillow at the quads the
// device context captured for the same call.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "engine/decls/DeclManager.h"
#include "platform/SDLWindow.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/dc/DeviceContext.h"

renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

const char deviceContextDisplayVariable[] = "VELMOR_DEVICE_CONTEXT_DISPLAY_SCENARIO";
const int SW = 1280, SH = 720;

// A 4 x 4 texture whose texels all differ, a checker of dark and bright, top row first, written as
// an uncompressed 32-bit TGA with its origin at the top.
std::string CheckerTga() {
	std::string out(18, '\0');
	out[2] = 2;
	out[12] = 4;
	out[14] = 4;
	out[16] = 32;
	out[17] = 0x28;
	for (int y = 0; y < 4; y++) {
		for (int x = 0; x < 4; x++) {
			const bool bright = (x + y) % 2 == 0;
			const int r = (bright ? 150 : 20) + 30 * x;
			const int g = (bright ? 150 : 20) + 30 * y;
			const int b = bright ? 240 : 60;
			out += static_cast<char>(b);
			out += static_cast<char>(g);
			out += static_cast<char>(r);
			out += static_cast<char>(255);
		}
	}
	return out;
}

std::string Line(const char *kind, std::initializer_list<float> values) {
	std::string text = kind;
	char number[32];
	for (float v : values) {
		std::snprintf(number, sizeof(number), " %.9g", v);
		text += number;
	}
	return text + "\n";
}

std::vector<uint8_t> ReadWindow() {
	renderSystem->FlushGui();
	R_IssueRenderCommands();
	std::vector<uint8_t> pixels(size_t(SW) * SH * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, SW, SH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	tr.EndFrame(nullptr, nullptr);
	std::vector<uint8_t> flipped(pixels.size());
	const size_t row = size_t(SW) * 4;
	for (int y = 0; y < SH; y++) {
		std::copy_n(pixels.data() + size_t(SH - 1 - y) * row, row, flipped.data() + size_t(y) * row);
	}
	return flipped;
}

void DeviceContextScenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "dc-display");
	std::filesystem::create_directories(scope.tmp.Path() + "/save/basevlq/textures/dctest");
	std::ofstream(scope.tmp.Path() + "/save/basevlq/textures/dctest/checker.tga", std::ios::binary) << CheckerTga();
	// Nearest texels and the repeat the scale asks for: the reference picks texels, it does not blend.
	std::ofstream(scope.tmp.Path() + "/save/basevlq/materials/dctest.mtr")
	    << "textures/dctest/checker\n{\n\tsort gui\n\t{\n\t\tblend blend\n\t\tcolored\n\t\tnopicmip\n\t\tnearest\n"
	       "\t\tmap textures/dctest/checker.tga\n\t}\n}\n";
	scope.Start();
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(SW, SH, 0);
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	ASSERT_EQ(glConfig.windowWidth, SW);
	ASSERT_EQ(glConfig.windowHeight, SH);
	cvarSystem->SetCVarInteger("image_anisotropy", 1);
	const sdlWindowState_t savedWindow = engineWindowState;
	engineWindowState.uiViewportWidth = SW;
	engineWindowState.uiViewportHeight = SH;

	tr.BeginLevelLoad();
	kaDeviceContext dc;
	dc.Init();
	dc.SetSize(640, 480);
	const kaMaterial *checker = declManager->FindMaterial("textures/dctest/checker");
	ASSERT_NE(checker, nullptr);
	const int sheetFont = dc.FindFont("fonts/sansbitmap");
	ASSERT_GE(sheetFont, 0) << common.WarningLines();
	tr.EndLevelLoad();
	ASSERT_NE(dc.WhiteMaterial(), nullptr);
	// Icons over a loaded image: a part of it, and a GUI's rectangle far past any image.
	dc.RegisterIcon("sub", "textures/dctest/checker", 1, 1, 2, 2);
	dc.RegisterIcon("big", "textures/dctest/checker", 2147483000, 2147483000, 2147483000, 2147483000);
	embeddedIcon_t icon = {};
	ASSERT_TRUE(dc.FindIcon("sub", icon));
	EXPECT_TRUE(icon.sized);
	EXPECT_EQ(icon.s1, 0.25f);
	EXPECT_EQ(icon.s2, 0.75f);
	EXPECT_EQ(icon.width, 2.0f);
	ASSERT_TRUE(dc.FindIcon("big", icon));
	EXPECT_TRUE(icon.sized);
	EXPECT_GT(icon.s2, icon.s1);
	EXPECT_GT(icon.t2, icon.t1);
	ASSERT_EQ(dc.ScaleX(), 0.75f);
	ASSERT_EQ(dc.OffsetX(), 80.0f);
	ScopedCVar clear(r_clear, "0 0 0");
	ScopedCVar backing(gui_textBackground, "0");

	const char *const text = "Velmor GUI: 2D text";
	const float textX = 240.0f, textY = 400.0f, textScale = 0.5f;
	const kaVec4 textColor(1.0f, 0.9f, 0.6f, 1.0f);
	std::string draws = Line("screen", {float(SW), float(SH)});
	const auto drawFrame = [&]() {
		const kaVec4 canvas(0.1f, 0.2f, 0.4f, 1.0f), red(1, 0, 0, 1), green(0, 1, 0, 0.5f), yellow(1, 1, 0, 1);
		const kaVec4 orange(1.0f, 0.5f, 0.0f, 1.0f), white(1, 1, 1, 1);
		dc.DrawFilledRect(0, 0, 640, 480, canvas);
		dc.DrawFilledRect(20, 20, 100, 60, red);
		dc.DrawFilledRect(80, 50, 100, 60, green);
		dc.DrawRect(220, 20, 120, 80, 2, yellow);
		dc.DrawMaterial(380, 20, 96, 96, checker, white, 1, 1);
		dc.DrawMaterial(500, 20, -96, 96, checker, white, 2, 2);
		dc.DrawMaterialRotated(60, 200, 160, 80, dc.WhiteMaterial(), orange, 1, 1, 0.5f);
		dc.SetFont(sheetFont);
		dc.DrawText(textX, textY, textScale, textColor, text, 0, 0, 0);
	};
	draws += Line("fill", {0, 0, 640, 480, 0.1f, 0.2f, 0.4f, 1});
	draws += Line("fill", {20, 20, 100, 60, 1, 0, 0, 1});
	draws += Line("fill", {80, 50, 100, 60, 0, 1, 0, 0.5f});
	draws += Line("rect", {220, 20, 120, 80, 2, 1, 1, 0, 1});
	draws += Line("material", {380, 20, 96, 96, 1, 1});
	draws += Line("material", {500, 20, -96, 96, 2, 2});
	draws += Line("rotated", {60, 200, 160, 80, 0.5f, 1, 0.5f, 0, 1});

	// The glyph quads of the text, as the same call lays them out, in renderer units.
	kaList<velmor::ui::HudPrimitive> glyphs;
	dc.hudCapture = &glyphs;
	dc.SetFont(sheetFont);
	dc.DrawText(textX, textY, textScale, textColor, text, 0, 0, 0);
	dc.hudCapture = nullptr;
	ASSERT_EQ(glyphs.Num(), static_cast<int>(std::strlen(text))); // one quad per character, blanks too
	const fontInfo_t *size = dc.ActiveFontSize();
	ASSERT_NE(size, nullptr);
	ASSERT_EQ(size->isTrueType, 0);
	ASSERT_STREQ(size->name, "fonts/english/sansbitmap_24.fontdat");
	for (int i = 0; i < glyphs.Num(); i++) {
		const velmor::ui::HudPrimitive &p = glyphs[i];
		EXPECT_TRUE(p.glyph);
		EXPECT_STREQ(p.material.c_str(), size->material->GetName());
		draws += Line("glyph", {p.corners[0][0], p.corners[0][1], p.corners[2][0], p.corners[2][1], p.st[0], p.st[1],
		                        p.st[2], p.st[3], p.color[0], p.color[1], p.color[2], p.color[3]});
	}

	tr.BeginFrame(SW, SH);
	drawFrame();
	const std::vector<uint8_t> pixels = ReadWindow();
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	dc.Shutdown();
	engineWindowState = savedWindow;

	const std::string pixelPath = scope.tmp.Path() + "/dc.rgba";
	const std::string drawPath = scope.tmp.Path() + "/dc.txt";
	std::ofstream(pixelPath, std::ios::binary)
	    .write(reinterpret_cast<const char *>(pixels.data()), std::streamsize(pixels.size()));
	std::ofstream(drawPath) << draws;
	const CommandResult run = RunPythonFile(
	    std::string(velmorTest::sourceDir) + "/tests/fixtures/display/device_context_reference.py",
	    {pixelPath, drawPath, scope.tmp.Path() + "/save/basevlq/textures/dctest/checker.tga",
	     std::string(VELMOR_BINARY_DIR) + "/demo-generated/basevlq/pak0/fonts/english/sansbitmap_24.tga"});
	ASSERT_EQ(run.status, 0) << run.out;
	long compared = -1, off = -1, glyphPixels = -1, glyphWithin2 = -1, lit = -1;
	int worst = -1;
	ASSERT_EQ(std::sscanf(run.out.c_str(), "dc compared=%ld off=%ld worst=%d glyphs=%ld within2=%ld lit=%ld", &compared,
	                      &off, &worst, &glyphPixels, &glyphWithin2, &lit),
	          6)
	    << run.out;
	// Everything away from an edge is exact to the rounding of the blend.
	EXPECT_GT(compared, 800000) << run.out;
	EXPECT_EQ(off, 0) << run.out;
	EXPECT_LE(worst, 1) << run.out;
	EXPECT_GT(glyphPixels, 1000) << run.out;
	EXPECT_GE(glyphWithin2 * 100, glyphPixels * 98) << run.out;
	EXPECT_GT(lit, 300) << run.out;
}

} // namespace

TEST(DeviceContextDisplayChild, Run) {
	if (std::getenv(deviceContextDisplayVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the device context display test";
	}
	ScopedFakeCommon common;
	DeviceContextScenario(common.fake);
}

TEST(DeviceContextDisplay, RectanglesTexturesATurnedQuadAndTextMatchTheReference) {
	if (std::getenv(deviceContextDisplayVariable) != nullptr) {
		GTEST_SKIP();
	}
	// Without S3TC the font sheet stays RGBA8, the texels the reference reads.
	displaytest::RunChildTest(deviceContextDisplayVariable, "1", "DeviceContextDisplayChild.Run",
	                          "MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc "
	                          "-GL_EXT_texture_compression_dxt1 -GL_ANGLE_texture_compression_dxt5'");
}

} // namespace VELMOR_FILE_SCOPE
