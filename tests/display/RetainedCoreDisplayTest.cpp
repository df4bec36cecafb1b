// The retained UI core drawn on the real context (Mesa's llvmpipe) through the render system's GUI
// model and the classic back end: a 1280 x 720 context of solid boxes with borders, a translucent
// fill, an element at half opacity, an overflow-hidden clip and a box rotated 30 degrees, read back
// and compared with Chromium's screenshot of the same page (render-boxes.html, its picture made by
// make-render-boxes.sh) away from the rotated edges. Then a line of text through the render
// system's retained font cache, whose ink must stay inside its line box.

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
#include "renderer/grid/fonts/RetainedFontCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeCommon.h"
#include "support/RmlGuiModelBackend.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/ScopedCVar.h"
#include "support/TestPaths.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/render/RenderManager.h"

// Draws two documents through the retained UI core into the back buffer of a hidden window, in a
// child process, and judges the pixels read back. The scenario writes a material file, starts the
// render system, opens the display and gives the core its font engine and render interface before
// initialising it. Each document then goes through Update, BeginFrame, Render and ReadBack. A
// Python script compares the boxes with a stored picture, and a scan finds text pixels outside the
// line box. The font engine and the backend are locals that the core uses by pointer, so the core
// is shut down before they go out of scope.
renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

namespace Rml = velmor::rml;

const char retainedCoreDisplayVariable[] = "VELMOR_RETAINED_CORE_DISPLAY_SCENARIO";
// Window, context, read-back buffer and comparison script share this size, so one layout pixel is
// one buffer pixel.
const int CW = 1280, CH = 720;

// render-boxes.html in the core's own markup: borders take a width and a colour, rgba's alpha runs
// to 255.
const char boxesRml[] =
    "<rml><head><style>"
    "body{margin:0;width:100%;height:100%;}div{display:block;position:absolute;}"
    "#a{left:40px;top:40px;width:200px;height:120px;background-color:rgb(200,100,50);border:10px rgb(20,200,220);}"
    "#b{left:300px;top:60px;width:150px;height:150px;background-color:rgba(0,0,255,64);border:6px rgb(255,255,0);}"
    "#c{left:520px;top:60px;width:60px;height:60px;overflow:hidden;background-color:rgb(50,50,50);}"
    "#cc{position:static;margin-left:20px;margin-top:20px;width:200px;height:200px;background-color:rgb(0,255,0);}"
    "#d{left:700px;top:80px;width:60px;height:60px;background-color:rgb(255,255,255);transform:rotate(30deg);}"
    "#e{left:40px;top:300px;width:300px;height:100px;background-color:rgb(255,255,255);opacity:0.5;}"
    "#f{left:400px;top:300px;width:500px;height:300px;background-color:rgb(30,60,90);border:4px rgb(240,80,160);}"
    "#fc{left:50px;top:40px;width:100px;height:80px;background-color:rgb(120,200,40);border:2px rgb(250,250,250);}"
    "</style></head><body><div id='a'/><div id='b'/><div id='c'><div id='cc'/></div><div id='d'/><div id='e'/>"
    "<div id='f'><div id='fc'/></div></body></rml>";

// The retained font cache's "fonts/sans" at any size, ASCII only: each glyph one quad on its page.
class CacheFontEngine : public Rml::FontEngineInterface {
public:
	Rml::FontFaceHandle GetFontFaceHandle(const Rml::String &, Rml::Style::FontStyle, Rml::Style::FontWeight,
	                                      int size) override {
		renderFontMetrics_t m;
		// A size the cache can't serve gives handle 0, meaning no face.
		if (!renderSystem->GetRetainedFontMetrics("fonts/sans", size, m)) {
			return 0;
		}
		Rml::FontMetrics &out = metrics[size];
		out.size = size;
		out.ascent = m.ascent;
		out.descent = m.descent;
		out.line_spacing = m.lineHeight;
		out.x_height = m.xHeight;
		// The handle is the pixel size itself: 32 gives handle 32, which the other methods turn
		// back into a size. Family, style and weight play no part.
		return Rml::FontFaceHandle(size);
	}
	const Rml::FontMetrics &GetFontMetrics(Rml::FontFaceHandle face) override { return metrics[int(face)]; }
	int GetStringWidth(Rml::FontFaceHandle face, Rml::StringView text, const Rml::TextShapingContext &,
	                   Rml::Character) override {
		// The sum stays fractional and is rounded once at the end: three advances of 7.4 give 22.2
		// and so 22, where rounding each would give 21.
		float pen = 0.0f;
		for (unsigned char c : text) {
			renderFontGlyph_t g;
			if (renderSystem->GetRetainedFontGlyph("fonts/sans", int(face), c, g)) {
				pen += g.advance;
			}
		}
		return int(pen + 0.5f);
	}
	int GenerateString(Rml::RenderManager &manager, Rml::FontFaceHandle face, Rml::FontEffectsHandle,
	                   Rml::StringView text, Rml::Vector2f position, Rml::ColourbPremultiplied colour, float,
	                   const Rml::TextShapingContext &, Rml::TexturedMeshList &meshes) override {
		float pen = position.x;
		for (unsigned char c : text) {
			renderFontGlyph_t g;
			if (!renderSystem->GetRetainedFontGlyph("fonts/sans", int(face), c, g)) {
				// A glyph the cache can't supply is skipped without moving the pen, as in
				// GetStringWidth, so measured and drawn widths agree.
				continue;
			}
			// A glyph with no page draws nothing, but its advance below still counts.
			if (g.page[0] != '\0') {
				Rml::TexturedMesh mesh;
				mesh.texture = manager.LoadTexture(g.page);
				// The quad starts from a whole pixel while the pen keeps its fraction: a pen at
				// 107.6 draws from 108 plus the glyph's offset, and rounding errors don't add up
				// along the line.
				const float x = float(int(pen + 0.5f)) + g.offsetX, y = position.y + g.offsetY;
				const Rml::Vector2f corners[4] = {{x, y}, {x + g.width, y}, {x + g.width, y + g.height}, {x, y + g.height}};
				const Rml::Vector2f uvs[4] = {{g.s0, g.t0}, {g.s1, g.t0}, {g.s1, g.t1}, {g.s0, g.t1}};
				for (int i = 0; i < 4; i++) {
					mesh.mesh.vertices.push_back({corners[i], colour, uvs[i]});
				}
				// Two triangles sharing the diagonal from corner 0 to corner 2; corners and uvs
				// must keep the same order.
				mesh.mesh.indices = {0, 1, 2, 0, 2, 3};
				meshes.push_back(std::move(mesh));
				glyphs++;
			}
			pen += g.advance;
		}
		return int(pen - position.x + 0.5f);
	}

	std::map<int, Rml::FontMetrics> metrics;
	// Counts quads over all GenerateString calls, so glyphs without a page are left out.
	int glyphs = 0;
};

// Ends the frame begun: the back buffer before the swap, top row first.
std::vector<uint8_t> ReadBack() {
	// The GUI model's pending geometry must be flushed and the commands run before the read.
	// EndFrame comes after it, because the back buffer's content is undefined once swapped.
	renderSystem->FlushGui();
	R_IssueRenderCommands();
	std::vector<uint8_t> pixels(size_t(CW) * CH * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, CW, CH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	tr.EndFrame(nullptr, nullptr);
	std::vector<uint8_t> flipped(pixels.size());
	const size_t row = size_t(CW) * 4;
	// GL returns the bottom row first, so output row 0 is taken from row 719.
	for (int y = 0; y < CH; y++) {
		std::copy_n(pixels.data() + size_t(CH - 1 - y) * row, row, flipped.data() + size_t(y) * row);
	}
	return flipped;
}

void RetainedCoreScenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "retained-core-display");
	// These replace the 640 x 480 that the scope's constructor has just set, so they have to come
	// after it.
	cvarSystem->SetCVarInteger("r_windowWidth", CW);
	cvarSystem->SetCVarInteger("r_windowHeight", CH);
	// Premultiplied colours: the source counts whole, the destination by what the source leaves.
	std::ofstream(scope.tmp.Path() + "/save/basevlq/materials/rml.mtr")
	    << "_rml/untextured\n{\n\t{\n\t\tblend GL_ONE, GL_ONE_MINUS_SRC_ALPHA\n\t\tmap _white\n\t\tvertexColor\n"
	       "\t\tcolored\n\t\tclamp\n\t}\n}\n"
	       "_rml/_ttfatlasr_0\n{\n\t{\n\t\tblend GL_ONE, GL_ONE_MINUS_SRC_ALPHA\n\t\tmap _ttfatlasr_0\n"
	       "\t\tvertexColor\n\t\tcolored\n\t\tclamp\n\t\tnearest\n\t}\n}\n";
	// The material file must be complete by now, since the declarations are set up in here. The
	// temporary stream above closed it at the end of its statement.
	scope.Start();
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(CW, CH, 0);
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	ASSERT_EQ(glConfig.windowWidth, CW);
	ASSERT_EQ(glConfig.windowHeight, CH);
	// A black background is what lets the text scan below take any pixel that isn't black as ink.
	ScopedCVar clear(r_clear, "0 0 0");

	rmlTest::RecordingBackEnds backEnds;
	CacheFontEngine fonts;
	rmlTest::RmlGuiModelBackend backend({CW, CH});
	Rml::Shutdown();
	backEnds.Install();
	Rml::SetFontEngineInterface(&fonts);
	Rml::SetRenderInterface(&backend);
	ASSERT_TRUE(Rml::Initialise());
	Rml::Context *context = Rml::CreateContext("screen", {CW, CH});
	ASSERT_NE(context, nullptr);
	Rml::ElementDocument *boxes = context->LoadDocumentFromMemory(boxesRml);
	ASSERT_NE(boxes, nullptr);
	boxes->Show();
	// Styles and layout are settled here; Render draws the result, and the offsets read for the
	// text later come from the same step.
	context->Update();

	tr.BeginFrame(CW, CH);
	ASSERT_TRUE(context->Render());
	const std::vector<uint8_t> pixels = ReadBack();
	EXPECT_EQ(backend.refused, 0);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	const std::string pixelPath = scope.tmp.Path() + "/boxes.rgba";
	// Raw RGBA without a header, 1280 * 720 * 4 = 3686400 bytes, which is why the script is also
	// given the width and height.
	std::ofstream(pixelPath, std::ios::binary)
	    .write(reinterpret_cast<const char *>(pixels.data()), std::streamsize(pixels.size()));
	const std::string fixtures = std::string(velmorTest::sourceDir) + "/tests/fixtures/ui/retained/rml/";
	const std::string verdict =
	    RunPythonFile(fixtures + "compare_render_boxes.py",
	                  {pixelPath, fixtures + "render-boxes.png", std::to_string(CW), std::to_string(CH)})
	        .out;
	// The script's one line of output is parsed into these. An output of another shape, such as an
	// empty one, fails the match count of 3.
	long compared = -1, over = -1;
	int worst = -1;
	ASSERT_EQ(std::sscanf(verdict.c_str(), "boxes compared=%ld worst=%d over2=%ld", &compared, &worst, &over), 3)
	    << verdict;
	// Of 921600 pixels more than 920600 must be compared, so a script that left out too much of
	// the picture can't pass.
	EXPECT_GT(compared, CW * CH - 1000) << verdict;
	EXPECT_LE(worst, 2) << verdict;
	EXPECT_EQ(over, 0) << verdict;

	// A line of text alone: every lit pixel lies in the text's line box.
	context->UnloadDocument(boxes);
	Rml::ElementDocument *text = context->LoadDocumentFromMemory(
	    "<rml><head><style>body{margin:0;width:100%;height:100%;}div{display:block;position:absolute;left:100px;"
	    "top:200px;width:800px;font-family:sans;font-size:32px;color:rgb(255,255,255);}</style></head><body>"
	    "<div id='t'>Retained glyphs: Velmor</div></body></rml>");
	ASSERT_NE(text, nullptr);
	text->Show();
	context->Update();
	const Rml::Element *line = text->GetElementById("t");
	ASSERT_NE(line, nullptr);
	const Rml::Vector2f at = line->GetAbsoluteOffset(Rml::BoxArea::Content);
	const Rml::Vector2f size = line->GetBox().GetSize(Rml::BoxArea::Content);
	ASSERT_GT(size.y, 0.0f);
	tr.BeginFrame(CW, CH);
	ASSERT_TRUE(context->Render());
	const std::vector<uint8_t> textPixels = ReadBack();
	// The line has 21 characters besides its two spaces, and at least 19 quads are required.
	EXPECT_GE(fonts.glyphs, 19);
	// Pixels the line box covers at least in part.
	const int boxLeft = int(std::floor(at.x)), boxTop = int(std::floor(at.y));
	// Rounded outwards, with right and bottom exclusive: a box from 200 that is 37.5 high ends at
	// 238, so row 237 is still inside.
	const int boxRight = int(std::ceil(at.x + size.x)), boxBottom = int(std::ceil(at.y + size.y));
	long lit = 0, outside = 0;
	// The starting values are impossible on purpose: with no ink at all, left stays 1280 and right
	// stays -1, and both edge checks fail.
	int left = CW, right = -1, lowest = -1;
	for (int y = 0; y < CH; y++) {
		for (int x = 0; x < CW; x++) {
			const uint8_t *p = &textPixels[(size_t(y) * CW + x) * 4];
			if (std::max({p[0], p[1], p[2]}) == 0) {
				continue;
			}
			lit++;
			left = std::min(left, x);
			right = std::max(right, x);
			lowest = std::max(lowest, y);
			outside += x < boxLeft || y < boxTop || x >= boxRight || y >= boxBottom ? 1 : 0;
		}
	}
	// An empty frame would have no ink outside the box either, so a minimum amount of ink is
	// required first.
	EXPECT_GT(lit, 1500);
	EXPECT_EQ(outside, 0) << "line box " << at.x << "," << at.y << " " << size.x << "x" << size.y << ", ink down to row "
	                      << lowest;
	// The ink runs along the line from its left edge.
	EXPECT_LT(left, int(at.x) + 8);
	// With the line starting at 100, the ink must begin before 108 and reach past 400.
	EXPECT_GT(right, int(at.x) + 300);
	Rml::Shutdown();
}

} // namespace

TEST(RetainedCoreDisplayChild, Run) {
	if (std::getenv(retainedCoreDisplayVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the retained core display test";
	}
	ScopedFakeCommon common;
	RetainedCoreScenario(common.fake);
}

TEST(RetainedCoreDisplay, BoxesMatchChromiumAndTextStaysInItsLineBox) {
	// The child process has the variable set, so it never starts a child of its own.
	if (std::getenv(retainedCoreDisplayVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(retainedCoreDisplayVariable, "1", "RetainedCoreDisplayChild.Run", "");
}

} // namespace VELMOR_FILE_SCOPE
