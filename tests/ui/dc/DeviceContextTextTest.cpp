// The device context's text layout and drawing, its quads and HUD capture, and its keycaps, over
// a bitmap font whose glyphs are 4 units apart at scale 0.25 on an unscaled 640 x 480 screen; the
// Python models are checked over a font whose glyphs differ, from its registered glyph tables.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/input/KeyInput.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "lib/geometry/DrawVert.h"
#include "platform/SDLWindow.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/GlyphGridFontdat.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/dc/DeviceContext.h"
#include "ui/dc/DeviceContextText.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {


// The font the models are checked over: the printable ASCII glyphs other than '?' each of their
// own width, height, advance, bearing and top, some wider than their advance, some against the
// atlas's edge (no room for the edge guard there); every other glyph from 32 up is alike, so that
// whichever one a code point outside ASCII lands on (its code-page byte or '?') measures the same.
std::string VariedFontdat(float p) {
	std::string out = velmorTest::GlyphGridFontdat(p);
	float *floats = reinterpret_cast<float *>(out.data());
	for (int g = 32; g < 127; g++) {
		if (g == '?') {
			continue;
		}
		float *f = &floats[g * 9];
		f[0] = p / 4.0f * (0.5f + static_cast<float>(g % 7) / 6.0f);
		f[1] = p / 2.0f * (0.6f + static_cast<float>(g % 5) / 5.0f);
		f[2] = p / 3.0f * (0.7f + static_cast<float>(g % 4) / 5.0f);
		f[3] = p * static_cast<float>(g % 3 - 1) / 20.0f;
		f[4] = p * 0.4f * (0.6f + static_cast<float>(g % 6) / 10.0f);
		f[7] = g % 16 == 15 ? 1.0f : f[5] + 1.0f / 32.0f * (1.0f + static_cast<float>(g % 3) / 2.0f);
	}
	return out;
}

// Records the quads of the vertex form with the colour last set.
class QuadRecordingRender : public FakeRenderSystem {
public:
	struct quad_t {
		kaDrawVert v[4];
		int indexes[6];
		bool clip;
		const kaMaterial *material;
		kaVec4 color;
	};
	bool RegisterFont(const char *name, fontInfoEx_t &font) override { return tr.RegisterFont(name, font); }
	void SetColor(const kaVec4 &rgba) override {
		FakeRenderSystem::SetColor(rgba);
		color = rgba;
	}
	void DrawStretchPic(const kaDrawVert *verts, const int *indexes, int vertCount, int indexCount,
	                    const kaMaterial *material, bool clip, float, float, float, float) override {
		ASSERT_EQ(vertCount, 4);
		ASSERT_EQ(indexCount, 6);
		quad_t q;
		for (int i = 0; i < 4; i++) {
			q.v[i] = verts[i];
		}
		for (int i = 0; i < 6; i++) {
			q.indexes[i] = indexes[i];
		}
		q.clip = clip;
		q.material = material;
		q.color = color;
		quads.push_back(q);
	}
	using FakeRenderSystem::DrawStretchPic;
	void Reset() {
		quads.clear();
		calls.clear();
	}
	std::vector<quad_t> quads;
	kaVec4 color{1, 1, 1, 1};
};

class DeviceContextTextTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedWindow = engineWindowState;
		engineWindowState = sdlWindowState_t{};
		engineWindowState.uiViewportWidth = 640;
		engineWindowState.uiViewportHeight = 480;
		savedRender = renderSystem;
		renderSystem = &render;
		render.openGLRunning = true;
		savedLang = cvarSystem->GetCVarString("sys_lang");
		cvarSystem->SetCVarString("sys_lang", "english");
		savedBacking = cvarSystem->GetCVarString("gui_textBackground");
		savedTic = com_ticNumber.load();
		com_ticNumber = 0;
		for (const char *size : {"_12", "_24", "_48"}) {
			Put(std::string("fonts/english/chain") + size + ".fontdat", velmorTest::GlyphGridFontdat(std::atof(size + 1)));
			Put(std::string("fonts/english/varied") + size + ".fontdat", VariedFontdat(std::atof(size + 1)));
		}
		declManagerLocal.Init();
		ASSERT_EQ(kaDeviceContext::fonts.Num(), 0) << "another test left GUI fonts registered";
		dc.Init();
		dc.SetSize(640, 480);
		ASSERT_FLOAT_EQ(dc.ScaleX(), 1.0f);
		render.Reset();
	}
	void TearDown() override {
		dc.Shutdown();
		R_DoneFreeType(false);
		com_ticNumber = savedTic;
		cvarSystem->SetCVarString("gui_textBackground", savedBacking.c_str());
		cvarSystem->SetCVarString("sys_lang", savedLang.c_str());
		R_SyncFontCodePage();
		renderSystem = savedRender;
		engineWindowState = savedWindow;
		DeclFixture::TearDown();
	}
	// Makes the varied font the active one and writes its glyph tables as registered, one
	// "size POINT MAXHEIGHT MAXWIDTH" line and 256 glyph lines (width height advance left top s0
	// t0 s1 t1) for each size: what the Python models measure with.
	std::string UseVariedFont(const std::string &folder) {
		const int varied = dc.FindFont("fonts/varied");
		EXPECT_GT(varied, 0);
		dc.SetFont(varied);
		const std::string path = folder + "/glyphs.txt";
		std::ofstream out(path);
		out.precision(9);
		for (float scale : {0.25f, 0.5f, 1.0f}) {
			dc.SetFontByScale(scale);
			const fontInfo_t *size = dc.ActiveFontSize();
			EXPECT_NE(size, nullptr);
			if (size == nullptr) {
				return path;
			}
			out << "size " << size->pointSize << " " << dc.ActiveFontEntry()->maxHeight << " "
			    << dc.ActiveFontEntry()->maxWidth << "\n";
			for (const glyphInfo_t &g : size->glyphs) {
				out << g.width << " " << g.height << " " << g.advance << " " << g.left << " " << g.top << " " << g.s0
				    << " " << g.t0 << " " << g.s1 << " " << g.t1 << "\n";
			}
		}
		return path;
	}
	// Where each glyph quad of the last draw starts, left edge and top.
	std::vector<std::pair<float, float>> QuadCorners() const {
		std::vector<std::pair<float, float>> out;
		for (const auto &q : render.quads) {
			out.emplace_back(q.v[0].xyz.x, q.v[0].xyz.y);
		}
		return out;
	}

	static constexpr float S = 0.25f; // glyph units are virtual units
	QuadRecordingRender render;
	kaDeviceContext dc;
	sdlWindowState_t savedWindow;
	kaRenderSystem *savedRender = nullptr;
	std::string savedLang;
	std::string savedBacking;
	int savedTic = 0;
	const kaVec4 white{1, 1, 1, 1};
};

// ---- text ----

TEST_F(DeviceContextTextTest, Measures) {
	const int space = static_cast<int>(dc.GetKeyBindingIconWidth(32, S, 0.99f));
	ASSERT_GT(space, 0);
	struct widthCase_t {
		const char *text;
		int limit;
		int width;
	} cases[] = {
	    {"abc", 0, 12},
	    {"^1abc", 0, 12},         // a colour escape takes no room
	    {"^c999abc", 0, 12},
	    {"^^abc", 0, 20},         // "^^" is no escape
	    {"abc", 2, 8},
	    {"^N3^ik20", 0, 3 * space},
	    {"^n0^ik20", 0, 0},       // repeat 0 before a keycap: nothing
	    {"^n!^ik20", 0, 0},       // a count below '0' is 0
	    {"^n^ik20", 0, 16},       // "^n^" repeats "i", no escape, so "ik20" is text
	    {"^nz^ik20", 0, 9 * space},
	    {"^n5", 0, 0},            // a repeat before nothing does nothing
	    {"^ixyz", 0, 0},          // an icon nobody registered
	    {"", 0, 0},
	};
	for (const widthCase_t &c : cases) {
		EXPECT_EQ(dc.TextWidth(c.text, S, c.limit), c.width) << c.text;
	}
	EXPECT_EQ(dc.TextWidth(nullptr, S, 0), 0);
	EXPECT_EQ(dc.TextHeight("abc", S, 0), 6);
	EXPECT_EQ(dc.TextHeight("", S, 0), 0);
	EXPECT_EQ(dc.TextHeight("a^iK20", S, 0), velMor_TextCeil(dc.GetKeyBindingIconHeight(S, 1.5f)));

	wrapInfo_t wrap = {-1, -1};
	EXPECT_FALSE(dc.GetMaxTextIndex("ab cd", 20, S, wrap));
	EXPECT_TRUE(dc.GetMaxTextIndex("ab cdef", 20, S, wrap));
	EXPECT_EQ(wrap.maxIndex, 5);
	EXPECT_EQ(wrap.lastWhitespace, 2);
	EXPECT_TRUE(dc.GetMaxTextIndex("abc", 1, S, wrap));
	EXPECT_EQ(wrap.maxIndex, 1); // nothing fits: the first item's length
}

TEST_F(DeviceContextTextTest, DrawsLines) {
	// A zero repeat before a keycap draws nothing.
	dc.DrawText(0, 100, S, white, "^n0^ik20", 0, 0, 0);
	EXPECT_TRUE(render.quads.empty());

	// The glyphs sit on the baseline, each widened by the guard's pixel on both sides.
	render.Reset();
	EXPECT_EQ(dc.DrawText(10, 100, S, white, "ab", 0, 0, 0), 2);
	ASSERT_EQ(render.quads.size(), 2u);
	EXPECT_FLOAT_EQ(render.quads[0].v[0].xyz.x, 9.0f);
	EXPECT_FLOAT_EQ(render.quads[0].v[0].xyz.y, 100.0f - 4.8f);
	EXPECT_FLOAT_EQ(render.quads[1].v[0].xyz.x, 13.0f);
	const int order[6] = {3, 0, 2, 2, 0, 1};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(render.quads[0].indexes[i], order[i]);
	}
	EXPECT_EQ(render.quads[0].v[1].normal, kaVec3(0, 0, 1));
	EXPECT_EQ(render.quads[0].v[2].color[3], 255);

	// A limit inside a character reads no byte past it.
	render.Reset();
	EXPECT_EQ(dc.DrawText(10, 100, S, white, "ab\xC3\xA9", 0, 3, 0), 3);
	EXPECT_EQ(render.quads.size(), 3u);

	// A cursor at the text's length is drawn after the last glyph.
	render.Reset();
	dc.DrawText(10, 100, S, white, "ab", 0, 0, 0, 2);
	ASSERT_EQ(render.quads.size(), 3u);
	EXPECT_FLOAT_EQ(render.quads[2].v[0].xyz.x, 18.0f - 1.0f);

	// The backing: black at the text's alpha times the setting, padded on each side.
	cvarSystem->SetCVarString("gui_textBackground", "0.5");
	render.Reset();
	dc.DrawText(10, 100, S, kaVec4(1, 1, 1, 0.5f), "ab", 0, 0, 0);
	ASSERT_EQ(render.quads.size(), 3u);
	EXPECT_EQ(render.quads[0].color, kaVec4(0, 0, 0, 0.25f));
	EXPECT_FLOAT_EQ(render.quads[0].v[0].xyz.x, 8.0f);
	EXPECT_FLOAT_EQ(render.quads[0].v[1].xyz.x, 10.0f + 8.0f + 2.0f);
	EXPECT_FLOAT_EQ(render.quads[0].v[0].xyz.y, 100.0f - 4.8f - 2.0f);
	// A keycap raises the box to cover it.
	render.Reset();
	dc.DrawText(10, 100, S, white, "^iK20", 0, 0, 0);
	ASSERT_FALSE(render.quads.empty());
	const float H = dc.GetKeyBindingIconHeight(S, 1.5f);
	EXPECT_NEAR(render.quads[0].v[0].xyz.y, 100.0f - 0.84f * H - 2.0f, 1e-4f);
	cvarSystem->SetCVarString("gui_textBackground", "0");

	// Styles: a shadow in black, an outline in white around dark text, in black around light text.
	struct styleCase_t {
		int style;
		kaVec4 color;
		size_t quads;
		kaVec4 first;
	} styles[] = {
	    {1, {1, 0, 0, 1}, 2, {0, 0, 0, 1}},
	    {2, {0.1f, 0.1f, 0.1f, 1}, 5, {1, 1, 1, 1}},
	    {2, {0.1f, 0.3f, 0.1f, 1}, 5, {0, 0, 0, 1}},
	};
	for (const styleCase_t &c : styles) {
		render.Reset();
		dc.DrawText(10, 100, S, c.color, "a", 0, 0, c.style);
		ASSERT_EQ(render.quads.size(), c.quads) << c.style;
		EXPECT_EQ(render.quads[0].color, c.first) << c.style;
		EXPECT_EQ(render.quads.back().color, c.color) << c.style;
	}

	// A colour escape lasts into the next call that does not set its colour, not into one that does.
	render.Reset();
	dc.DrawText(0, 100, S, white, "^1a", 0, 0, 0);
	const kaVec4 red = render.quads.back().color;
	EXPECT_NE(red, white);
	dc.DrawText(0, 100, S, white, "b", 0, 0, 0, -1, false);
	EXPECT_EQ(render.quads.back().color, red);
	dc.DrawText(0, 100, S, white, "c", 0, 0, 0);
	EXPECT_EQ(render.quads.back().color, white);

	// The edit cursor shows for 16 of every 32 tics.
	int shown = 0;
	for (int tic = 0; tic < 64; tic++) {
		com_ticNumber = tic;
		render.Reset();
		dc.DrawEditCursor(0, 100, S);
		shown += static_cast<int>(render.quads.size());
	}
	EXPECT_EQ(shown, 32);
}

TEST_F(DeviceContextTextTest, LaysOutRectangles) {
	// A 300-letter word breaks where it first exceeds 100 units: 26 letters reach 104.
	const std::string word(300, 'a');
	kaList<int> breaks;
	dc.DrawText(word.c_str(), S, 0, white, kaRectangle(0, 0, 100, 400), true, -1, true, &breaks);
	ASSERT_GE(breaks.Num(), 3);
	EXPECT_EQ(breaks[0], 0);
	EXPECT_EQ(breaks[1], 26);
	EXPECT_EQ(breaks[2], 52);

	// Wrapping at blanks, every line starting after its blank.
	breaks.Clear();
	dc.DrawText("aaaa bbbb cccc", S, 0, white, kaRectangle(0, 0, 30, 400), true, -1, true, &breaks);
	ASSERT_EQ(breaks.Num(), 3);
	EXPECT_EQ(breaks[1], 5);
	EXPECT_EQ(breaks[2], 10);
	// "\r\n" ends one line.
	breaks.Clear();
	dc.DrawText("ab\r\ncd\n\ref", S, 0, white, kaRectangle(0, 0, 400, 400), true, -1, true, &breaks);
	ASSERT_EQ(breaks.Num(), 3);
	EXPECT_EQ(breaks[1], 4);
	EXPECT_EQ(breaks[2], 8);

	const float lineHeight = 6.0f;
	ASSERT_EQ(dc.MaxCharHeight(S), 6);
	struct alignCase_t {
		int align;
		float x;
		float y; // the first glyph's top
	} aligns[] = {
	    {0, 20 - 1, 30 + lineHeight - 4.8f},
	    {1, 20 + (100 - 8) / 2.0f - 1, 30 + lineHeight - 4.8f},
	    {2, 20 + 100 - 8 - 1, 30 + lineHeight - 4.8f},
	    {3, 20 - 1, 30 + 50 + lineHeight / 2 - 4.8f},
	};
	for (const alignCase_t &c : aligns) {
		render.Reset();
		dc.DrawText("ab", S, c.align, white, kaRectangle(20, 30, 100, 100), true);
		ASSERT_EQ(render.quads.size(), 2u) << c.align;
		EXPECT_FLOAT_EQ(render.quads[0].v[0].xyz.x, c.x) << c.align;
		EXPECT_FLOAT_EQ(render.quads[0].v[0].xyz.y, c.y) << c.align;
	}

	// Lines advance by 1.25 line heights; the rectangle's bottom stops the drawing.
	render.Reset();
	dc.DrawText("a\nb\nc\nd", S, 0, white, kaRectangle(0, 0, 100, 15), true);
	ASSERT_EQ(render.quads.size(), 2u);
	EXPECT_FLOAT_EQ(render.quads[1].v[0].xyz.y - render.quads[0].v[0].xyz.y, 1.25f * lineHeight);

	// The default result counts columns of the widest glyph.
	EXPECT_EQ(dc.DrawText("a", S, 0, white, kaRectangle(0, 0, 40, 40), true, -1, true),
	          static_cast<int>(std::lround(40.0 / (dc.MaxCharWidth(S) + 1))));
	// An empty text draws only a cursor at 0.
	render.Reset();
	dc.DrawText("", S, 0, white, kaRectangle(0, 0, 40, 40), true, 0);
	EXPECT_EQ(render.quads.size(), 1u);
}

TEST_F(DeviceContextTextTest, LongLinesKeepWholeCharacters) {
	// 2000 two-byte characters: the line buffer keeps whole ones only, so the drawn line never
	// ends in half a sequence or a lone caret.
	std::string text;
	for (int i = 0; i < 1000; i++) {
		text += "\xC3\xA9^1";
	}
	render.Reset();
	dc.DrawText(text.c_str(), S, 0, white, kaRectangle(0, 0, 100000, 100), false);
	size_t glyphs = render.quads.size();
	EXPECT_GT(glyphs, 200u);
	EXPECT_LT(glyphs, 1000u);
	// Every quad is a glyph of the same code point, so every one has the same texture.
	for (const auto &q : render.quads) {
		EXPECT_EQ(q.v[0].st, render.quads[0].v[0].st);
	}
}

// The incremental width of the layout equals TextWidth of the line after every append.
TEST_F(DeviceContextTextTest, LineWidthFollowsTextWidth) {
	const char *pieces[] = {"a", "W", " ", "\t", "^1", "^c123", "^+", "^-", "^r", "^ik20", "^iK0d", "^ikbb",
	                        "^N3^ik41", "^n0^ik20", "^n5", "^ivce", "^ixyz", "\xC3\xA9", "\xE2\x82\xAC", "^^", "^"};
	std::mt19937 random(237);
	const float scales[] = {0.1f, 0.25f, 0.4f, 0.8f, 1.5f};
	for (int t = 0; t < 3000; t++) {
		std::string text;
		const int n = static_cast<int>(random() % 24);
		for (int i = 0; i < n; i++) {
			text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
		}
		const float scale = scales[t % 5];
		const float spacing = static_cast<float>(t % 3);
		kaTextLineMeasure measure(dc, scale, spacing);
		std::string line;
		for (size_t p = 0; p < text.size();) {
			int kind = 0;
			int bytes = kaStr::IsEscape(text.c_str() + p, &kind);
			if (bytes > 0) {
				tzTextEscape_t e;
				velMor_ResolveTextEscape(text.c_str() + p, bytes, kind, e);
				bytes = e.consumed;
			} else {
				tzTextGlyph_t g;
				dc.SetFontByScale(scale);
				velMor_NextTextGlyph(dc.ActiveFontSize(), text.c_str() + p, static_cast<int>(text.size() - p), g);
				bytes = g.bytes > 0 ? g.bytes : 1;
			}
			measure.Add(text.c_str() + p, bytes);
			line.append(text, p, static_cast<size_t>(bytes));
			p += static_cast<size_t>(bytes);
			ASSERT_EQ(measure.Width(), dc.TextWidth(line.c_str(), scale, 0, spacing)) << text << " @ " << line;
		}
	}
}

TEST_F(DeviceContextTextTest, HostileText) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// A megabyte without a blank: a layout quadratic in the line or the text would take minutes.
	std::string blankless(1 << 20, 'x');
	kaList<int> breaks;
	dc.DrawText(blankless.c_str(), S, 0, white, kaRectangle(0, 0, 300, 100), true, -1, true, &breaks);
	EXPECT_EQ(breaks.Num(), (1 << 20) / 76 + 1); // 76 letters reach 304
	std::string escapes;
	for (int i = 0; i < 100000; i++) {
		escapes += i % 2 ? "^n9" : "^ikzz";
	}
	escapes += "\xE2\x82";
	EXPECT_EQ(dc.TextWidth(escapes.c_str(), S, 0), 8); // only the two cut bytes at the end
	dc.DrawText(escapes.c_str(), S, 0, white, kaRectangle(0, 0, 300, 100), true, -1, true);
	render.Reset();
	dc.DrawText(escapes.c_str(), S, 0, white, kaRectangle(0, 0, 300, 100), true, 5);
	EXPECT_LE(render.quads.size(), 1u);
	const std::string texts[] = {"^n9^n9^n9^n9^ik20 ab", "^iqqq^iabc a b", "abc\xC3", "^c1", "a\tb\r\n\n\rc^"};
	const float scales[] = {S, nan, -1.0f, 0.0f, std::numeric_limits<float>::infinity(), 1e30f};
	const kaRectangle rects[] = {kaRectangle(0, 0, 0, 100), kaRectangle(0, 0, nan, nan), kaRectangle(0, 0, 200, 200)};
	for (const std::string &text : texts) {
		for (float scale : scales) {
			dc.TextWidth(text.c_str(), scale, 0);
			dc.TextHeight(text.c_str(), scale, 0);
			wrapInfo_t wrap = {-1, -1};
			dc.GetMaxTextIndex(text.c_str(), 100, scale, wrap);
			dc.DrawText(0, 50, scale, white, text.c_str(), 0, 0, 2, 2);
			for (const kaRectangle &r : rects) {
				for (int align = 0; align < 4; align++) {
					dc.DrawText(text.c_str(), scale, align, white, r, align != 2, 3, true, nullptr, 0, 0, 2, align == 1);
				}
				dc.DrawText(text.c_str(), scale, 0, white, r, true, 1, false, nullptr, 0, 1, 1, true);
			}
		}
	}
	kaStr plain;
	EXPECT_FALSE(kaDeviceContext::PlainKeyNames(escapes.c_str(), plain));
}

// ---- quads and capture ----

TEST_F(DeviceContextTextTest, Quads) {
	const kaMaterial *art = declManager->FindMaterial("dc/art");
	struct materialCase_t {
		float w, scaleX, scaleY;
		float s1, s2, t1, t2;
	} cases[] = {
	    {50, 1, 1, 0, 1, 0, 1},
	    {-50, 1, 1, 1, 0, 0, 1},
	    {50, -1, 1, 1, 0, 0, 1},
	    {50, 2, 1, 0, 2, 0, 1},
	    {50, 1, -2, 0, 1, 2, 0},
	};
	for (const materialCase_t &c : cases) {
		render.Reset();
		dc.DrawMaterial(10, 20, c.w, 30, art, white, c.scaleX, c.scaleY);
		ASSERT_EQ(render.quads.size(), 1u);
		const auto &q = render.quads[0];
		EXPECT_FLOAT_EQ(q.v[0].st.x, c.s1) << c.w << " " << c.scaleX;
		EXPECT_FLOAT_EQ(q.v[2].st.x, c.s2) << c.w << " " << c.scaleX;
		EXPECT_FLOAT_EQ(q.v[0].st.y, c.t1) << c.scaleY;
		EXPECT_FLOAT_EQ(q.v[2].st.y, c.t2) << c.scaleY;
		EXPECT_FLOAT_EQ(q.v[2].xyz.x - q.v[0].xyz.x, 50.0f);
		EXPECT_FALSE(q.clip);
	}

	// A 1-unit outline stays 1 renderer unit wide on a larger screen.
	engineWindowState.uiViewportWidth = 1920;
	engineWindowState.uiViewportHeight = 1080;
	dc.SetSize(640, 480);
	render.Reset();
	dc.DrawRect(100, 100, 200, 100, 1, white);
	ASSERT_EQ(render.quads.size(), 4u);
	EXPECT_FLOAT_EQ(render.quads[0].v[1].xyz.x - render.quads[0].v[0].xyz.x, 1.0f);
	EXPECT_FLOAT_EQ(render.quads[2].v[2].xyz.y - render.quads[2].v[0].xyz.y, 1.0f);
	EXPECT_FLOAT_EQ(render.quads[2].v[1].xyz.x - render.quads[2].v[0].xyz.x, 200.0f * dc.ScaleX());
	dc.DrawFilledRect(0, 0, 10, 10, kaVec4(1, 1, 1, 0));
	EXPECT_EQ(render.quads.size(), 4u);
	engineWindowState.uiViewportWidth = 640;
	engineWindowState.uiViewportHeight = 480;
	dc.SetSize(640, 480);

	// Clipping: a turned sprite is left to the render system.
	dc.PushClipRect(0, 0, 640, 480);
	dc.PushClipRect(0, 0, 30, 480);
	render.Reset();
	dc.DrawMaterialRotated(10, 10, 40, 40, art, white, 1, 1, 0);
	dc.DrawMaterial(10, 10, 40, 40, art, white);
	dc.DrawMaterialRotated(10, 10, 40, 40, art, white, 1, 1, 0.5f);
	ASSERT_EQ(render.quads.size(), 3u);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(render.quads[0].v[i].xyz, render.quads[1].v[i].xyz);
	}
	EXPECT_FLOAT_EQ(render.quads[0].v[1].xyz.x, 30.0f);
	EXPECT_TRUE(render.quads[2].clip);
	EXPECT_FALSE(render.quads[0].clip);
	const float c = std::cos(0.5f), s = std::sin(0.5f);
	EXPECT_NEAR(render.quads[2].v[0].xyz.x, 30 + c * -20 + s * -20, 1e-4f);
	EXPECT_NEAR(render.quads[2].v[0].xyz.y, 30 - s * -20 + c * -20, 1e-4f);
	dc.PopClipRect();
	dc.PopClipRect();

	// The cursor ignores the clip stack and keeps its position.
	float cx = 100, cy = 50;
	render.Reset();
	dc.DrawCursor(&cx, &cy, 32);
	ASSERT_EQ(render.quads.size(), 1u);
	EXPECT_EQ(render.quads[0].material, dc.CursorMaterial(0));
	EXPECT_FLOAT_EQ(render.quads[0].v[2].xyz.x, 132.0f);
	EXPECT_EQ(cx, 100.0f);

	// While capturing nothing is drawn; a quad without alpha is swallowed without a record.
	kaList<velmor::ui::HudPrimitive> captured;
	dc.hudCapture = &captured;
	render.Reset();
	dc.DrawMaterial(10, 20, 50, 30, art, kaVec4(1, 0.5f, 0, 1));
	dc.DrawMaterial(10, 20, 50, 30, art, kaVec4(1, 0.5f, 0, 0));
	dc.DrawMaterial(10, 20, 50, 30, nullptr, white);
	EXPECT_TRUE(render.quads.empty());
	ASSERT_EQ(captured.Num(), 1);
	EXPECT_STREQ(captured[0].material.c_str(), "dc/art");
	EXPECT_FLOAT_EQ(captured[0].corners[2][0], 60.0f);
	EXPECT_FLOAT_EQ(captured[0].corners[3][1], 50.0f);
	EXPECT_FLOAT_EQ(captured[0].color[1], 0.5f);
	EXPECT_FALSE(captured[0].glyph);
	dc.suppressCapture = true;
	dc.DrawMaterial(10, 20, 50, 30, art, white);
	EXPECT_EQ(captured.Num(), 1);
	dc.suppressCapture = false;
	dc.hudCapture = nullptr;
}

TEST_F(DeviceContextTextTest, CaptureLegacyTextRestoresEverything) {
	engineWindowState.uiViewportWidth = 1920;
	engineWindowState.uiViewportHeight = 1080;
	dc.SetSize(800, 600);
	dc.PushClipRect(0, 0, 640, 480);
	dc.PushClipRect(5, 5, 50, 50);
	dc.SetTransformInfo(kaVec3(1, 2, 3), kaMat3(kaVec3(0, 1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, 1)));
	dc.SetDrawColor(kaVec4(0.1f, 0.2f, 0.3f, 0.4f), nullptr);
	dc.DrawText(0, 0, S, kaVec4(0.5f, 0.5f, 0.5f, 1), "^+x", 0, 0, 0);
	dc.SetDrawColor(kaVec4(0.1f, 0.2f, 0.3f, 0.4f), nullptr);
	dc.SetFontByScale(0.5f);
	// Finding a font may move the list, so the active font is compared by what it is.
	const std::string sizeName = dc.ActiveFontSize()->name;
	const std::string entryName = dc.ActiveFontEntry()->name;
	const float scaleX = dc.ScaleX(), offsetX = dc.OffsetX(), brightness = dc.TextBrightness();
	const kaVec4 base = dc.TextBaseColor();
	kaList<velmor::ui::HudPrimitive> earlier;
	dc.hudCapture = &earlier;
	for (const char *font : {"chain", "no/such/font"}) {
		kaList<velmor::ui::HudPrimitive> out;
		render.Reset();
		dc.CaptureLegacyText("ab c", font, S, 200, 100, 0, true, out);
		EXPECT_TRUE(render.quads.empty()) << font;
		ASSERT_EQ(out.Num(), 4) << font; // the blank has a glyph too
		EXPECT_TRUE(out[0].glyph);
		EXPECT_FLOAT_EQ(out[0].corners[0][0], 2.0f - 1.0f);
		ASSERT_NE(dc.ActiveFontSize(), nullptr);
		EXPECT_EQ(dc.ActiveFontSize()->name, sizeName) << font;
		EXPECT_EQ(dc.ActiveFontEntry()->name, entryName) << font;
		EXPECT_EQ(dc.ScaleX(), scaleX);
		EXPECT_EQ(dc.OffsetX(), offsetX);
		EXPECT_EQ(dc.VirtualWidth(), 800.0f);
		EXPECT_EQ(dc.ClipRects().Num(), 2);
		EXPECT_EQ(dc.ClipRects()[1].x, 5.0f);
		EXPECT_EQ(dc.Rotation()[0][1], 1.0f);
		EXPECT_EQ(dc.hudCapture, &earlier);
		EXPECT_EQ(dc.DrawColor(), kaVec4(0.1f, 0.2f, 0.3f, 0.4f));
		EXPECT_EQ(dc.TextBaseColor(), base);
		EXPECT_EQ(dc.TextBrightness(), brightness);
		EXPECT_TRUE(dc.ClippingEnabled());
	}
	EXPECT_EQ(earlier.Num(), 0);
	dc.hudCapture = nullptr;
}

// ---- icons and keycaps ----

TEST_F(DeviceContextTextTest, Keycaps) {
	struct extractCase_t {
		const char *text;
		bool keycap;
		int key;
		float ratio;
		int kind;
		int number;
	} cases[] = {
	    {"^ik20", true, 32, 0.99f, 0, 32},  {"^iK20", true, 32, 1.5f, 0, 32}, {"^ikbb", true, 187, 0.99f, 1, 1},
	    {"^ikC3", true, 195, 0.99f, 2, -1}, {"^ikc4", true, 196, 0.99f, 2, 1}, {"^ik85", true, 133, 0.99f, 0, 133},
	    {"^ikzz", false, 0, 0, 0, 0},       {"^ik2", false, 0, 0, 0, 0},       {"^ivce", false, 0, 0, 0, 0},
	};
	for (const extractCase_t &c : cases) {
		int key = -1;
		float ratio = 0;
		ASSERT_EQ(velMor_ExtractKeyBindingIcon(c.text, key, ratio), c.keycap) << c.text;
		if (c.keycap) {
			EXPECT_EQ(key, c.key) << c.text;
			EXPECT_EQ(ratio, c.ratio) << c.text;
			tzKeyBindingIconInfo_t info;
			velMor_GetKeyBindingIconInfo(key, info);
			EXPECT_EQ(info.kind, c.kind) << c.text;
			EXPECT_EQ(info.number, c.number) << c.text;
		}
	}
	tzKeyBindingIconInfo_t info;
	velMor_GetKeyBindingIconInfo(32, info);
	EXPECT_STREQ(info.label.c_str(), "SPACE");
	velMor_GetKeyBindingIconInfo('a', info);
	EXPECT_STREQ(info.label.c_str(), "A");
	velMor_GetKeyBindingIconInfo(133, info);
	EXPECT_TRUE(info.label.IsEmpty());

	// Heights: the ratio is clamped, and a floor keeps small text's keycaps readable.
	EXPECT_EQ(dc.GetKeyBindingIconHeight(S, 0.1f), dc.GetKeyBindingIconHeight(S, 0.5f));
	EXPECT_EQ(dc.GetKeyBindingIconHeight(S, 5.0f), dc.GetKeyBindingIconHeight(S, 2.0f));
	EXPECT_FLOAT_EQ(dc.GetKeyBindingIconHeight(S, 0.99f), 6.0f);
	EXPECT_NEAR(dc.GetKeyBindingIconHeight(0.01f, 2.0f), 12.121212f, 1e-4f);
	EXPECT_FLOAT_EQ(dc.GetKeyBindingIconHeight(1.0f, 1.5f), 24.0f * 1.5f);

	// Widths of the pictograms, and the label fitting of named keys.
	const float H = dc.GetKeyBindingIconHeight(1.0f, 0.99f);
	struct widthCase_t {
		int key;
		float width;
	} widths[] = {
	    {187, std::ceil(0.74f * H)}, {195, std::ceil(0.98f * H)}, {133, std::ceil(H)}, {32, std::ceil(2.2f * H)},
	};
	for (const widthCase_t &c : widths) {
		EXPECT_FLOAT_EQ(dc.GetKeyBindingIconWidth(c.key, 1.0f, 0.99f), c.width) << c.key;
	}
	// A long-named key in a bind field grows to its label.
	const int key = 130; // "SCROLL": a key with a long name and no width factor of its own
	velMor_GetKeyBindingIconInfo(key, info);
	ASSERT_GE(info.label.Length(), 2) << kaKeyInput::KeyNumToString(key, true);
	const float pad = std::max(3.0f, 0.24f * H);
	const float t = static_cast<float>(dc.TextWidth(info.label.c_str(), 0.54f, 0));
	const float plain = dc.GetKeyBindingIconWidth(key, 1.0f, 0.99f);
	EXPECT_FLOAT_EQ(plain, std::ceil(std::min(2.2f * H, std::max(1.34f * H, t + 2 * pad))));
	dc.SetBindFieldMode(true);
	const float bound = dc.GetKeyBindingIconWidth(key, 1.0f, 0.99f);
	dc.SetBindFieldMode(false);
	EXPECT_FLOAT_EQ(bound, std::ceil(std::max(plain, std::min(4.0f * H, t * 1.2592592f + 2 * pad))));

	// Every key number draws inside its box without faulting.
	for (int k = 0; k < 256; k++) {
		render.Reset();
		const float w = dc.GetKeyBindingIconWidth(k, S, 0.99f);
		const float h = dc.GetKeyBindingIconHeight(S, 0.99f);
		dc.DrawKeyBindingIcon(k, 100, 100, S, white, 0.99f);
		for (const auto &q : render.quads) {
			for (const kaDrawVert &v : q.v) {
				EXPECT_GE(v.xyz.x, 100.0f - 1.5f) << k;
				EXPECT_LE(v.xyz.x, 100.0f + w + 1.5f) << k;
				EXPECT_GE(v.xyz.y, 100.0f - 0.84f * h - 1.5f) << k;
				EXPECT_LE(v.xyz.y, 100.0f + 0.16f * h + 1.5f) << k;
			}
		}
	}

	kaStr plainText;
	EXPECT_TRUE(kaDeviceContext::PlainKeyNames("press ^ik20 to ^1jump^ikzz", plainText));
	EXPECT_STREQ(plainText.c_str(), "press SPACE to ^1jump^ikzz");
	EXPECT_FALSE(kaDeviceContext::PlainKeyNames(nullptr, plainText));
	EXPECT_TRUE(plainText.IsEmpty());
}

// Kinds, numbers, heights and widths of every key number against the Python model, at three
// scales, two ratios and with and without the bind-field widening.
TEST_F(DeviceContextTextTest, KeycapsAgreeWithTheModel) {
	auto hex = [](const char *text) {
		std::string out;
		char digits[3];
		for (const char *c = text; *c != '\0'; c++) {
			std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(*c));
			out += digits;
		}
		return out;
	};
	struct ours_t {
		int kind, number;
		float height, width;
	};
	std::vector<ours_t> ours;
	ScopedTempDir dir("keycap-oracle");
	const std::string glyphs = UseVariedFont(dir.Path());
	const std::string path = dir.Path() + "/cases.txt";
	{
		std::ofstream out(path);
		for (float scale : {0.25f, 0.5f, 1.0f}) {
			for (float ratio : {0.99f, 1.5f}) {
				for (bool bind : {false, true}) {
					dc.SetBindFieldMode(bind);
					for (int key = 0; key < 256; key++) {
						tzKeyBindingIconInfo_t info;
						velMor_GetKeyBindingIconInfo(key, info);
						ours.push_back({info.kind, info.number, dc.GetKeyBindingIconHeight(scale, ratio),
						                dc.GetKeyBindingIconWidth(key, scale, ratio)});
						out << scale << " " << ratio << " " << (bind ? 1 : 0) << " "
						    << key << " " << hex(kaKeyInput::KeyNumToString(key, false)) << " "
						    << hex(kaKeyInput::KeyNumToString(key, true)) << "\n";
					}
				}
			}
		}
	}
	dc.SetBindFieldMode(false);
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/keycap_reference.py", {"cases", path, glyphs});
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream lines(run.out);
	int failures = 0;
	for (size_t i = 0; i < ours.size() && failures < 10; i++) {
		ours_t model = {};
		ASSERT_TRUE(static_cast<bool>(lines >> model.kind >> model.number >> model.height >> model.width)) << i;
		const ours_t &o = ours[i];
		if (o.kind != model.kind || o.number != model.number || std::fabs(o.height - model.height) > 1e-4f ||
		    o.width != model.width) {
			failures++;
			ADD_FAILURE() << "case " << i << " key " << i % 256 << ": ours " << o.kind << " " << o.number << " "
			              << o.height << " " << o.width << ", model " << model.kind << " " << model.number << " "
			              << model.height << " " << model.width;
		}
	}
}

// The base a keycap is drawn on (shadow, rim, face, each a soft rounded fill of bands, then the
// highlight and shade lines) against the Python model: every rectangle and its colour, for
// keyboard and controller keycaps at two sizes in colours that reach both ends of the accent's
// clamp.
TEST_F(DeviceContextTextTest, KeycapBasesAgreeWithTheModel) {
	int auxKey = -1;
	for (int key = 0; key < 256 && auxKey < 0; key++) {
		tzKeyBindingIconInfo_t info;
		velMor_GetKeyBindingIconInfo(key, info);
		auxKey = info.kind == 11 ? key : -1;
	}
	ASSERT_GE(auxKey, 0);
	const int keys[] = {'a', 32, 13, auxKey};
	const kaVec4 colors[] = {{1, 1, 1, 1}, {0.1f, 0.5f, 0.9f, 0.6f}, {0, 0, 0, 1}};
	struct drawn_t {
		std::vector<QuadRecordingRender::quad_t> quads;
		std::string line;
	};
	std::vector<drawn_t> drawn;
	for (int key : keys) {
		for (float scale : {0.25f, 1.0f}) {
			for (float ratio : {0.99f, 1.5f}) {
				for (const kaVec4 &c : colors) {
					render.Reset();
					const float H = dc.GetKeyBindingIconHeight(scale, ratio);
					const float W = dc.GetKeyBindingIconWidth(key, scale, ratio);
					dc.DrawKeyBindingIcon(key, 100, 100, scale, c, ratio);
					std::ostringstream line;
					line.precision(9);
					line << 100 << " " << 100.0f - 0.84f * H << " " << W << " " << H << " " << c.x << " " << c.y << " "
					     << c.z << " " << c.w;
					drawn.push_back({render.quads, line.str()});
				}
			}
		}
	}
	ScopedTempDir dir("keycap-bases");
	const std::string path = dir.Path() + "/bases.txt";
	{
		std::ofstream out(path);
		for (const drawn_t &d : drawn) {
			out << d.line << "\n";
		}
	}
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/keycap_reference.py", {"bases", path});
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream lines(run.out);
	int failures = 0;
	for (size_t i = 0; i < drawn.size() && failures < 10; i++) {
		size_t q = 0;
		for (std::string line; std::getline(lines, line) && line != "end"; q++) {
			std::istringstream in(line);
			float x, y, w, h, r, g, b, a;
			ASSERT_TRUE(static_cast<bool>(in >> x >> y >> w >> h >> r >> g >> b >> a)) << line;
			if (q >= drawn[i].quads.size()) {
				failures++;
				ADD_FAILURE() << drawn[i].line << ": the model has more rectangles than the " << drawn[i].quads.size()
				              << " drawn";
				continue;
			}
			const QuadRecordingRender::quad_t &o = drawn[i].quads[q];
			const float ours[8] = {o.v[0].xyz.x, o.v[0].xyz.y, o.v[2].xyz.x, o.v[2].xyz.y,
			                       o.color.x,    o.color.y,    o.color.z,    o.color.w};
			const float model[8] = {x, y, x + w, y + h, r, g, b, a};
			bool same = o.material == dc.WhiteMaterial();
			for (int k = 0; k < 8; k++) {
				same = same && std::fabs(ours[k] - model[k]) <= 1e-3f;
			}
			if (!same) {
				failures++;
				ADD_FAILURE() << drawn[i].line << " rectangle " << q << ": ours " << ours[0] << " " << ours[1] << " "
				              << ours[2] << " " << ours[3] << " colour " << ours[4] << " " << ours[5] << " " << ours[6]
				              << " " << ours[7] << ", model " << model[0] << " " << model[1] << " " << model[2] << " "
				              << model[3] << " colour " << model[4] << " " << model[5] << " " << model[6] << " "
				              << model[7];
			}
		}
		EXPECT_GT(q, 30u) << drawn[i].line;
	}
}

// TextWidth, TextHeight and GetMaxTextIndex of 3000 random texts at five scales against the
// Python model.
TEST_F(DeviceContextTextTest, MeasuresAgreeWithTheModel) {
	auto hex = [](const std::string &text) {
		std::string out;
		char digits[3];
		for (const char c : text) {
			std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(c));
			out += digits;
		}
		return out;
	};
	const char *pieces[] = {"a", "W", " ", "\t", "^1", "^c123", "^+", "^r", "^n3", "^N0", "^nz", "^ivce", "^ixyz",
	                        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "^^", "^", "x", "\n"};
	std::mt19937 random(2371);
	const float scales[] = {0.1f, 0.25f, 0.45f, 0.8f, 1.5f};
	struct ours_t {
		int width, height, fits, maxIndex, lastWhitespace;
	};
	std::vector<ours_t> ours;
	ScopedTempDir dir("text-oracle");
	const std::string glyphs = UseVariedFont(dir.Path());
	const std::string path = dir.Path() + "/cases.txt";
	{
		std::ofstream out(path);
		for (int t = 0; t < 3000; t++) {
			std::string text;
			const int n = static_cast<int>(random() % 20);
			for (int i = 0; i < n; i++) {
				if (random() % 5 == 0) {
					char keycap[6];
					std::snprintf(keycap, sizeof(keycap), "^i%c%02x", random() % 3 ? 'k' : 'K',
					              static_cast<unsigned>(0x20 + random() % 0xE0));
					text += keycap;
				} else {
					text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
				}
			}
			if (random() % 10 == 0) {
				text += "\xE2\x82"; // cut at the end
			}
			const float scale = scales[t % 5];
			const float spacing = static_cast<float>(t % 3);
			const float width = static_cast<float>(random() % 200);
			wrapInfo_t wrap = {-1, -1};
			const bool fits = dc.GetMaxTextIndex(text.c_str(), width, scale, wrap);
			ours.push_back({dc.TextWidth(text.c_str(), scale, 0, spacing), dc.TextHeight(text.c_str(), scale, 0),
			                fits ? 1 : 0, wrap.maxIndex, wrap.lastWhitespace});
			out << scale << " " << spacing << " " << width << " " << hex(text)
			    << "\n";
		}
		out << "keys\n";
		for (int key = 0; key < 256; key++) {
			out << key << " " << hex(kaKeyInput::KeyNumToString(key, false)) << " "
			    << hex(kaKeyInput::KeyNumToString(key, true)) << "\n";
		}
	}
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/text_reference.py", {"cases", path, glyphs});
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream lines(run.out);
	int failures = 0;
	for (size_t i = 0; i < ours.size() && failures < 10; i++) {
		ours_t m = {};
		ASSERT_TRUE(static_cast<bool>(lines >> m.width >> m.height >> m.fits >> m.maxIndex >> m.lastWhitespace)) << i;
		const ours_t &o = ours[i];
		if (o.width != m.width || o.height != m.height || o.fits != m.fits || o.maxIndex != m.maxIndex ||
		    o.lastWhitespace != m.lastWhitespace) {
			failures++;
			ADD_FAILURE() << "case " << i << ": ours " << o.width << " " << o.height << " " << o.fits << " "
			              << o.maxIndex << " " << o.lastWhitespace << ", model " << m.width << " " << m.height << " "
			              << m.fits << " " << m.maxIndex << " " << m.lastWhitespace;
		}
	}
}

// The rectangle layout of 3000 random texts at five scales and four alignments against the Python
// model: every line's start and every glyph quad's right edge and top. Keycaps are of keys without
// a label, whose pictures hold no glyphs.
TEST_F(DeviceContextTextTest, LayoutAgreesWithTheModel) {
	auto hex = [](const std::string &text) {
		std::string out;
		char digits[3];
		for (const char c : text) {
			std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(c));
			out += digits;
		}
		return out;
	};
	const char *pieces[] = {"a", "W", " ", " ", "\t", "^1", "^c123", "^+", "^n3", "^N0", "^ivce", "^ixyz",
	                        "\xC3\xA9", "\xE2\x82\xAC", "^^", "^", "xy", "\n", "\r\n", "^ik85", "^n2^iKc4"};
	std::mt19937 random(2372);
	const float scales[] = {0.1f, 0.25f, 0.45f, 0.8f, 1.5f};
	struct ours_t {
		std::vector<int> breaks;
		std::vector<float> quads;
	};
	std::vector<ours_t> ours;
	ScopedTempDir dir("layout-oracle");
	const std::string glyphs = UseVariedFont(dir.Path());
	const std::string path = dir.Path() + "/cases.txt";
	{
		std::ofstream out(path);
		for (int t = 0; t < 3000; t++) {
			std::string text;
			const int n = static_cast<int>(random() % 40);
			for (int i = 0; i < n; i++) {
				text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
			}
			const float scale = scales[t % 5];
			const int align = (t / 5) % 4;
			const float spacing = static_cast<float>(t % 2);
			const kaRectangle rect(static_cast<float>(random() % 50), static_cast<float>(random() % 50),
			                       static_cast<float>(20 + random() % 300), static_cast<float>(20 + random() % 400));
			kaList<velmor::ui::HudPrimitive> captured;
			kaList<int> breaks;
			dc.hudCapture = &captured;
			dc.DrawText(text.c_str(), scale, align, white, rect, true, -1, false, &breaks, 0, spacing);
			dc.hudCapture = nullptr;
			ours_t o;
			for (int i = 0; i < breaks.Num(); i++) {
				o.breaks.push_back(breaks[i]);
			}
			for (int i = 0; i < captured.Num(); i++) {
				if (captured[i].glyph) {
					o.quads.push_back(captured[i].corners[1][0]);
					o.quads.push_back(captured[i].corners[0][1]);
				}
			}
			ours.push_back(o);
			out << "L " << scale << " " << spacing << " " << align << " " << rect.x << " " << rect.y << " " << rect.w
			    << " " << rect.h << " " << hex(text) << "\n";
		}
		out << "keys\n";
		for (int key = 0; key < 256; key++) {
			out << key << " " << hex(kaKeyInput::KeyNumToString(key, false)) << " "
			    << hex(kaKeyInput::KeyNumToString(key, true)) << "\n";
		}
	}
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/text_reference.py", {"cases", path, glyphs});
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream lines(run.out);
	int failures = 0;
	std::string line;
	for (size_t i = 0; i < ours.size() && failures < 10; i++) {
		ASSERT_TRUE(static_cast<bool>(std::getline(lines, line))) << i;
		const size_t semi = line.find(';');
		ASSERT_NE(semi, std::string::npos) << line;
		std::istringstream b(line.substr(0, semi));
		std::istringstream q(line.substr(semi + 1));
		std::vector<int> breaks;
		std::vector<float> quads;
		for (int v; b >> v;) {
			breaks.push_back(v);
		}
		for (float v; q >> v;) {
			quads.push_back(v);
		}
		bool same = breaks == ours[i].breaks && quads.size() == ours[i].quads.size();
		for (size_t k = 0; same && k < quads.size(); k++) {
			same = std::fabs(quads[k] - ours[i].quads[k]) <= 1e-3f;
		}
		if (!same) {
			failures++;
			std::ostringstream o;
			for (int v : ours[i].breaks) {
				o << v << " ";
			}
			o << "; ";
			for (float v : ours[i].quads) {
				o << v << " ";
			}
			ADD_FAILURE() << "case " << i << ": ours " << o.str() << "\nmodel " << line;
		}
	}
}

TEST_F(DeviceContextTextTest, RegisterIcon) {
	ScopedFakeCommon common;
	dc.RegisterIcon("k1f", "dc/art");
	EXPECT_TRUE(common.fake.Warned("RegisterIcon: 'k1f' is reserved for graphical key bindings"))
	    << common.fake.WarningLines();
	embeddedIcon_t icon;
	EXPECT_FALSE(dc.FindIcon("k1f", icon));
	dc.RegisterIcon("kzzz", "dc/art", 0, 0, 8, 8);
	ASSERT_TRUE(dc.FindIcon("kzz", icon));
	EXPECT_EQ(icon.w, 8);
	dc.RegisterIcon("", "dc/art");
	dc.RegisterIcon("abc", nullptr);
	EXPECT_FALSE(dc.FindIcon("abc", icon));
	// The built-in icons are there from the start.
	ASSERT_TRUE(dc.FindIcon("vce", icon));
	EXPECT_STREQ(icon.material->GetName(), "gfx/guis/hud/icons/icon_speaker");
	EXPECT_EQ(icon.material->GetSort(), kaMaterial::SS_GUI);
	EXPECT_EQ(kaDeviceContext::GetIconDisplayWidth(icon, 0), 0.0f);
	embeddedIcon_t sized = icon;
	sized.width = 30;
	sized.height = 20;
	EXPECT_EQ(kaDeviceContext::GetIconDisplayWidth(sized, 15), 22.0f);

	// A GUI's "defineicon" registers through the device context of its window.
	kaUserInterfaceLocal gui;
	gui.SetSourceFile("icons.gui");
	const std::string source = "windowDef D { defineicon gui \"dc/art\" , 1, 2, 3, 4 defineicon whl \"dc/art\" "
	                           "defineicon k2a \"dc/art\" }";
	kaParser src(source.c_str(), static_cast<int>(source.size()), "icons.gui",
	             LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
	                 LEXER_BACKSLASH_STRING_CONCAT);
	kaToken token;
	ASSERT_TRUE(src.ReadToken(&token));
	kaWindow *desktop = new kaWindow(&dc, &gui);
	gui.SetDesktop(desktop);
	EXPECT_TRUE(desktop->Parse(&src, true));
	ASSERT_TRUE(dc.FindIcon("gui", icon));
	EXPECT_STREQ(icon.material->GetName(), "dc/art");
	EXPECT_EQ(icon.x, 1);
	EXPECT_EQ(icon.h, 4);
	ASSERT_TRUE(dc.FindIcon("whl", icon));
	EXPECT_EQ(icon.w, -1);
	EXPECT_FALSE(dc.FindIcon("k2a", icon));
	EXPECT_TRUE(common.fake.Warned("RegisterIcon: 'k2a' is reserved for graphical key bindings"));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
