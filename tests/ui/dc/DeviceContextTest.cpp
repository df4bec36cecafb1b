// The GUI device context: the virtual screen's mapping, the clip stack, the draw colour and the
// fonts it registers per language through the renderer's own font registration.

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "platform/SDLWindow.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/GlyphGridFontdat.h"
#include "support/DeclFixture.h"
#include "support/FakeRenderSystem.h"
#include "ui/dc/DeviceContext.h"

namespace VELMOR_FILE_SCOPE {

namespace {


// Records the 2-D calls and counts the fonts registered by name; registration itself is the
// renderer's.
class FontRecordingRender : public FakeRenderSystem {
public:
	// The name is recorded before the call goes on to the renderer, so a registration that fails
	// is counted as well. Tests that expect an empty list therefore prove that none was even
	// attempted.
	bool RegisterFont(const char *name, fontInfoEx_t &font) override {
		registered.push_back(name);
		return tr.RegisterFont(name, font);
	}
	int Count(const std::string &name) const {
		int n = 0;
		for (const std::string &r : registered) {
			n += r == name ? 1 : 0;
		}
		return n;
	}
	// Names in call order, repeats included. Tests clear it midway to count from that point on,
	// and some compare the whole list, so the order matters.
	std::vector<std::string> registered;
};

// The fixture swaps the global window state, render system and language for its own and puts them
// back afterwards. The font list is static in kaDeviceContext, so it outlives a single context and
// has to be empty between tests.
class DeviceContextTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedWindow = engineWindowState;
		engineWindowState = sdlWindowState_t{};
		savedRender = renderSystem;
		renderSystem = &render;
		// With this false the context registers no fonts at all, as the last part of
		// RestartsRegisterEveryFontOnce shows.
		render.openGLRunning = true;
		savedLang = cvarSystem->GetCVarString("sys_lang");
		cvarSystem->SetCVarString("sys_lang", "english");
		// Both stages of dc/additive add, while dc/mixed has one stage that does not.
		// ArtCursorAndColour relies on that difference.
		Put("materials/dc.mtr", "dc/additive\n{\n\t{\n\t\tblend add\n\t\tmap _white\n\t}\n\t{\n\t\tblend add\n\t\tmap "
		                        "_white\n\t}\n}\n"
		                        "dc/mixed\n{\n\t{\n\t\tblend add\n\t\tmap _white\n\t}\n\t{\n\t\tblend blend\n\t\tmap "
		                        "_white\n\t}\n}\n");
		// Chain is the font that Init registers by itself as entry 0, and marine is the usual
		// second font, which tests ask for by name.
		PutFont("fonts/english/chain");
		PutFont("fonts/english/marine");
		declManagerLocal.Init();
		// A leftover entry would shift every index the tests expect, such as 1 for the first font
		// found after Init.
		ASSERT_EQ(kaDeviceContext::fonts.Num(), 0) << "another test left GUI fonts registered";
	}
	// The context shuts down while renderSystem still points at the recorder. The language goes
	// back before R_SyncFontCodePage, so that the sync runs under the restored setting, and the
	// base fixture comes last, mirroring SetUp.
	void TearDown() override {
		dc.Shutdown();
		R_DoneFreeType(false);
		cvarSystem->SetCVarString("sys_lang", savedLang.c_str());
		R_SyncFontCodePage();
		renderSystem = savedRender;
		engineWindowState = savedWindow;
		DeclFixture::TearDown();
	}
	// Writes the three sizes a font consists of. The advance overrides reach the 12-point file
	// alone, so a test that uses them has to measure at a scale that picks that size.
	void PutFont(const std::string &name, const std::map<int, float> &advances12 = {}) {
		Put(name + "_12.fontdat", velmorTest::GlyphGridFontdat(12.0f, advances12));
		Put(name + "_24.fontdat", velmorTest::GlyphGridFontdat(24.0f));
		Put(name + "_48.fontdat", velmorTest::GlyphGridFontdat(48.0f));
	}
	// Leaves the drawable size alone. SetUp has reset it, so a 0x0 viewport leaves no size at all
	// unless the test sets the drawable one.
	static void Viewport(int w, int h) {
		engineWindowState.uiViewportWidth = w;
		engineWindowState.uiViewportHeight = h;
	}

	FontRecordingRender render;
	kaDeviceContext dc;
	sdlWindowState_t savedWindow;
	kaRenderSystem *savedRender = nullptr;
	std::string savedLang;
};

// ---- the screen, the clip stack and the colour ----

TEST_F(DeviceContextTest, VirtualScreenMapping) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// At 1920x1080 a 4:3 picture is 1440 wide, so the x scale is 1440 / 1920 = 0.75; 640 * 0.75 =
	// 480 leaves 160 units, 80 on each side. At 1280x1024 it is 960 high: 960 / 1024 = 0.9375, and
	// 480 - 450 leaves 15 above and below. A zero, NaN or infinite negative size falls back to
	// 640x480 with scales and offsets of 0.
	struct mappingCase_t {
		int vw, vh;
		bool aspect;
		float w, h;
		float virtualW, virtualH, scaleX, scaleY, offsetX, offsetY;
	} cases[] = {
	    {1920, 1080, true, 0, 0, 640, 480, 0, 0, 0, 0},
	    {1920, 1080, true, 640, 480, 640, 480, 0.75f, 1, 80, 0},
	    {1920, 1080, false, 640, 480, 640, 480, 1, 1, 0, 0},
	    {1280, 1024, true, 640, 480, 640, 480, 1, 0.9375f, 0, 15},
	    {0, 0, true, 640, 480, 640, 480, 1, 1, 0, 0},
	    {1920, 1080, true, nan, nan, 640, 480, 0, 0, 0, 0},
	    {1920, 1080, true, -inf, 480, 640, 480, 0, 0, 0, 0},
	};
	for (const mappingCase_t &c : cases) {
		// Viewport and aspect flag are in place before SetSize, and the mapping is read after it.
		// The same context serves all rows, so each row must set all three.
		Viewport(c.vw, c.vh);
		dc.SetAspectCorrection(c.aspect);
		dc.SetSize(c.w, c.h);
		const std::string label = std::to_string(c.vw) + "x" + std::to_string(c.vh) + " " + std::to_string(c.w);
		EXPECT_EQ(dc.VirtualWidth(), c.virtualW) << label;
		EXPECT_EQ(dc.VirtualHeight(), c.virtualH) << label;
		EXPECT_FLOAT_EQ(dc.ScaleX(), c.scaleX) << label;
		EXPECT_FLOAT_EQ(dc.ScaleY(), c.scaleY) << label;
		EXPECT_FLOAT_EQ(dc.OffsetX(), c.offsetX) << label;
		EXPECT_FLOAT_EQ(dc.OffsetY(), c.offsetY) << label;
	}
	// An infinite canvas maps everything onto nothing, without faulting.
	Viewport(1920, 1080);
	dc.SetSize(inf, inf);
	EXPECT_EQ(dc.VirtualWidth(), inf);
	// Written as a negated comparison so that both 0 and NaN pass.
	EXPECT_FALSE(dc.ScaleX() > 0.0f);
	// Without a viewport the window's render size stands in.
	Viewport(0, 0);
	engineWindowState.drawableWidth = 1920;
	engineWindowState.drawableHeight = 1080;
	dc.SetAspectCorrection(true);
	dc.SetSize(640, 480);
	EXPECT_FLOAT_EQ(dc.OffsetX(), 80.0f);
	EXPECT_FLOAT_EQ(dc.GetCanvasAspect(), 16.0f / 9.0f);
	// SetSize is not called again, yet the answer changes, so the aspect is worked out from the
	// window state at the time of the call. A zero width gives 4:3 instead of a division by the
	// missing size.
	engineWindowState.drawableWidth = 0;
	EXPECT_FLOAT_EQ(dc.GetCanvasAspect(), 4.0f / 3.0f);
}

TEST_F(DeviceContextTest, GroupScaleComesBeforeTheScreenMapping) {
	Viewport(1920, 1080);
	dc.SetSize(640, 480);
	// The group scale pulls x to 320 + (0 - 320) * 0.5 = 160 and y to 120, and halves the size to
	// 320x240. The screen mapping then applies 0.75 and the offset of 80 to x, and 0.75 to the
	// width. Aspect correction is not switched on here, so the test also relies on it being the
	// default.
	dc.groupPivot[0] = 320.0f;
	dc.groupPivot[1] = 240.0f;
	dc.groupScale = 0.5f;
	float x = 0, y = 0, w = 640, h = 480;
	dc.AdjustCoords(&x, &y, &w, &h);
	EXPECT_FLOAT_EQ(x, 160.0f * 0.75f + 80.0f);
	EXPECT_FLOAT_EQ(y, 120.0f);
	EXPECT_FLOAT_EQ(w, 240.0f);
	EXPECT_FLOAT_EQ(h, 240.0f);
	// Null pointers have to be accepted for all four values.
	dc.AdjustCoords(nullptr, nullptr, nullptr, nullptr);
	// The origin shrinks towards the pivot as well: 320 + (100 - 320) * 0.5 = 210 and 240 + (100 -
	// 240) * 0.5 = 170. The depth of 7 stays unscaled.
	dc.SetTransformInfo(kaVec3(100, 100, 7), mat3_identity);
	EXPECT_EQ(dc.GroupOrigin(), kaVec3(210, 170, 7));

	// A quarter turn about the screen's centre happens in virtual units, so it stays rigid although
	// the two axes scale differently: (330, 240) turns to (320, 250).
	const kaMat3 quarter(kaVec3(0, 1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, 1));
	// The vertex goes in as screen units, 327.5 across, where the centre lies at 320. Turning that
	// 7.5 offset directly would give y = 247.5; undoing the mapping first restores the offset of
	// 10 and gives 250.
	kaVec3 v(330 * 0.75f + 80, 240, 3);
	kaDeviceContext::TransformVertInVirtualSpace(v, kaVec3(320, 240, 0), quarter, 0.75f, 1, 80, 0);
	EXPECT_NEAR(v.x, 320 * 0.75f + 80, 1e-4f);
	EXPECT_NEAR(v.y, 250, 1e-4f);
	EXPECT_NEAR(v.z, 3, 1e-4f);
	// Without a scale the vertex turns in its own units.
	kaVec3 own(330, 240, 0);
	// The offset of 80 is passed on purpose: with zero scales it must be ignored too, or the
	// result would not land on 320.
	kaDeviceContext::TransformVertInVirtualSpace(own, kaVec3(320, 240, 0), quarter, 0, 0, 80, 0);
	EXPECT_NEAR(own.x, 320, 1e-4f);
	EXPECT_NEAR(own.y, 250, 1e-4f);
}

TEST_F(DeviceContextTest, ClipStack) {
	declManagerLocal.Init();
	dc.Init();
	// The lowest rectangle on the stack does not clip, so the first quad survives although it lies
	// wholly outside. In the half-cut row the quad spans 0 to 100 and the clip starts at 50, so s1
	// becomes 50 / 100 = 0.5. In the last row 20 of 100 units remain in each direction, hence 0.2
	// for s2 and t2.
	struct clipCase_t {
		const char *what;
		std::vector<kaRectangle> stack;
		kaRectangle quad;
		bool clipped;
		kaRectangle after;
		float s1, t1, s2, t2;
	} cases[] = {
	    {"one rectangle clips nothing", {{100, 100, 10, 10}}, {0, 0, 50, 50}, false, {0, 0, 50, 50}, 0, 0, 1, 1},
	    {"one rectangle, empty quad", {{100, 100, 10, 10}}, {0, 0, 0, 50}, true, {0, 0, 0, 50}, 0, 0, 1, 1},
	    {"wholly right of the second", {{0, 0, 640, 480}, {0, 0, 100, 100}}, {150, 10, 20, 20}, true, {0, 0, 0, 0},
	     0, 0, 1, 1},
	    {"the left half cut", {{0, 0, 640, 480}, {50, 0, 100, 100}}, {0, 0, 100, 50}, false, {50, 0, 50, 50}, 0.5f,
	     0, 1, 1},
	    {"innermost first", {{0, 0, 640, 480}, {0, 0, 80, 80}, {0, 0, 40, 40}}, {20, 20, 100, 100}, false,
	     {20, 20, 20, 20}, 0, 0, 0.2f, 0.2f},
	};
	for (const clipCase_t &c : cases) {
		// The context is shared by all rows, so rectangles from the previous row have to go first.
		while (dc.ClipRects().Num() > 0) {
			dc.PopClipRect();
		}
		for (const kaRectangle &r : c.stack) {
			dc.PushClipRect(r);
		}
		float x = c.quad.x, y = c.quad.y, w = c.quad.w, h = c.quad.h, s1 = 0, t1 = 0, s2 = 1, t2 = 1;
		EXPECT_EQ(dc.ClippedCoords(&x, &y, &w, &h, &s1, &t1, &s2, &t2), c.clipped) << c.what;
		// The result rectangle is skipped for a clipped quad on a stack of one, which is the
		// empty-quad row.
		if (!c.clipped || c.stack.size() > 1) {
			EXPECT_EQ(kaRectangle(x, y, w, h), c.after) << c.what << ": " << kaRectangle(x, y, w, h).String();
		}
		// Texture coordinates are compared for surviving quads alone; nothing is left to draw of
		// the others.
		if (!c.clipped) {
			EXPECT_FLOAT_EQ(s1, c.s1) << c.what;
			EXPECT_FLOAT_EQ(t1, c.t1) << c.what;
			EXPECT_FLOAT_EQ(s2, c.s2) << c.what;
			EXPECT_FLOAT_EQ(t2, c.t2) << c.what;
		}
	}
	// Far more pushes than any GUI nests, and pops past the bottom.
	for (int i = 0; i < 10000; i++) {
		// The left edge cycles through 0 to 6, so neighbouring rectangles differ, while the quad
		// tested below at 10, 10 lies inside them all.
		dc.PushClipRect(static_cast<float>(i % 7), 0, 600, 400);
	}
	float x = 10, y = 10, w = 20, h = 20;
	// Callers without texture coordinates may pass null for them.
	EXPECT_FALSE(dc.ClippedCoords(&x, &y, &w, &h, nullptr, nullptr, nullptr, nullptr));
	// Three rectangles are left from the last row, so 10,010 pops outnumber the 10,003 pushes by
	// seven, and the surplus must leave the count at 0.
	for (int i = 0; i < 10010; i++) {
		dc.PopClipRect();
	}
	EXPECT_EQ(dc.ClipRects().Num(), 0);
	// Clipping off: nothing is touched.
	dc.PushClipRect(0, 0, 640, 480);
	dc.PushClipRect(0, 0, 10, 10);
	dc.EnableClipping(false);
	// At 100 the quad lies wholly right of the 10-unit rectangle, so it would be clipped away if
	// clipping were still on.
	x = 100;
	EXPECT_FALSE(dc.ClippedCoords(&x, &y, &w, &h, nullptr, nullptr, nullptr, nullptr));
	EXPECT_EQ(x, 100.0f);
}

TEST_F(DeviceContextTest, ArtCursorAndColour) {
	dc.Init();
	// Indices past the last image, 6, or below zero fall back to image 0.
	EXPECT_EQ(dc.GetScrollBarImage(7), dc.GetScrollBarImage(0));
	EXPECT_EQ(dc.GetScrollBarImage(-1), dc.GetScrollBarImage(0));
	ASSERT_NE(dc.GetScrollBarImage(0), nullptr);
	EXPECT_STREQ(dc.GetScrollBarImage(0)->GetName(), "gfx/guis/scrollbarh");
	EXPECT_STREQ(dc.GetScrollBarImage(6)->GetName(), "gfx/guis/scrollbar_down");
	EXPECT_EQ(dc.GetScrollBarImage(6)->GetSort(), kaMaterial::SS_GUI);
	ASSERT_NE(dc.WhiteMaterial(), nullptr);
	EXPECT_STREQ(dc.WhiteMaterial()->GetName(), "gfx/guis/white");
	EXPECT_EQ(dc.WhiteMaterial()->GetSort(), kaMaterial::SS_GUI);
	dc.SetCursor(1);
	EXPECT_EQ(dc.GetCursor(), 1);
	// Cursor 2 is out of range, so the context goes back to cursor 0 rather than keeping 1.
	dc.SetCursor(2);
	EXPECT_EQ(dc.GetCursor(), 0);
	EXPECT_STREQ(dc.CursorMaterial(0)->GetName(), "gfx/guis/guicursor_arrow");
	EXPECT_EQ(kaDeviceContext::colorYellow, kaVec4(0, 1, 1, 1));
	EXPECT_EQ(kaDeviceContext::colorOrange, kaVec4(1, 1, 0, 1));

	const kaMaterial *additive = declManager->FindMaterial("dc/additive");
	const kaMaterial *mixed = declManager->FindMaterial("dc/mixed");
	ASSERT_EQ(additive->GetNumStages(), 2);
	// Additive blending adds the colour without weighing it by alpha, so a group fade has to scale
	// red, green and blue as well. One stage that is not additive, or no material, means that
	// alpha alone is scaled.
	struct colourCase_t {
		float groupAlpha;
		const kaMaterial *material;
		kaVec4 sent;
	} cases[] = {
	    {0.5f, additive, {0.5f, 0.5f, 0.5f, 0.5f}},
	    {0.5f, mixed, {1, 1, 1, 0.5f}},
	    {0.5f, nullptr, {1, 1, 1, 0.5f}},
	    {1.0f, additive, {1, 1, 1, 1}},
	};
	for (const colourCase_t &c : cases) {
		render.calls.clear();
		dc.groupAlpha = c.groupAlpha;
		dc.SetDrawColor(kaVec4(1, 1, 1, 1), c.material);
		ASSERT_EQ(render.calls.size(), 1u);
		EXPECT_EQ(render.calls[0].color, c.sent) << (c.material != nullptr ? c.material->GetName() : "none");
		// The colour remembered is the one asked for, not the faded one, so the fade cannot build
		// up over repeated calls.
		EXPECT_EQ(dc.DrawColor(), kaVec4(1, 1, 1, 1));
	}
}

TEST_F(DeviceContextTest, RectangleStringKeepsTheEightLatest) {
	const char *results[9];
	for (int i = 0; i < 9; i++) {
		// The pointer is kept although the temporary rectangle is gone after this statement, so
		// the text must live in storage outside the object.
		results[i] = kaRectangle(static_cast<float>(i), 1.5f, 2.25f, -3).String();
	}
	// Starts at 1 because the ninth call has already overwritten the text that results[0] points
	// to.
	for (int i = 1; i < 9; i++) {
		EXPECT_EQ(std::string(results[i]), std::to_string(i) + ".00 1.50 2.25 -3.00");
	}
	EXPECT_EQ(results[0], results[8]) << "the ninth call reuses the first buffer";
	// A huge value stays inside the buffer.
	EXPECT_LT(std::strlen(kaRectangle(1e30f, -1e30f, 1e30f, 1e30f).String()), 48u);
}

// ---- fonts ----

TEST_F(DeviceContextTest, FontsPerLanguage) {
	PutFont("fonts/polish/marine");
	Common().developer = true;
	// French and Brazilian use the English folder outright, so no message is due. Polish has its
	// own marine file. Czech has a folder of its own but no files in it, which makes it the one
	// row with a fallback and its message.
	struct languageCase_t {
		const char *language;
		const char *folder;
		const char *registered;
		bool fallsBack;
	} cases[] = {
	    {"english", "english", "fonts/english/marine", false},
	    {"french", "english", "fonts/english/marine", false},
	    {"brazilian", "english", "fonts/english/marine", false},
	    {"polish", "polish", "fonts/polish/marine", false},
	    {"czech", "czech", "fonts/english/marine", true},
	};
	for (const languageCase_t &c : cases) {
		// Shutting down empties the font list, so the indices start again from 0 for each
		// language.
		dc.Shutdown();
		R_DoneFreeType(false);
		render.registered.clear();
		Common().Clear();
		cvarSystem->SetCVarString("sys_lang", c.language);
		dc.Init();
		EXPECT_STREQ(dc.FontLanguage().c_str(), c.folder) << c.language;
		const int index = dc.FindFont("fonts/marine");
		// Entry 0 belongs to the font Init asks for and is there even if that font fails, so the
		// next one gets 1 whatever the language.
		EXPECT_EQ(index, 1) << c.language;
		ASSERT_FALSE(render.registered.empty());
		// The last name counts, since a fallback may be preceded by an attempt in the language's
		// own folder.
		EXPECT_EQ(render.registered.back(), c.registered) << c.language;
		const std::string line = std::string("No '") + c.language + "' font artwork for fonts/" + c.language +
		                         "/marine; using fonts/english/marine\n";
		// Checks both directions: the message must appear for the fallback row and be absent from
		// the others.
		EXPECT_EQ(Common().Output().find(line) != std::string::npos, c.fallsBack) << c.language << Common().Output();
		// Lookup ignores case, so the upper-case name finds the existing entry.
		EXPECT_EQ(dc.FindFont("FONTS/MARINE"), index) << c.language;
	}
}

TEST_F(DeviceContextTest, FindFontAndItsFailures) {
	dc.Init();
	ASSERT_EQ(kaDeviceContext::fonts.Num(), 1);
	EXPECT_STREQ(kaDeviceContext::fonts[0].name, "fonts/chain");
	EXPECT_EQ(render.Count("fonts/english/chain"), 1) << "registered once at start-up";
	EXPECT_EQ(dc.ActiveFontEntry(), &kaDeviceContext::fonts[0]);

	// The bare folder name stands for the chain font but gets an entry of its own, which is why
	// the same file is registered a second time.
	EXPECT_EQ(dc.FindFont("fonts"), 1);
	EXPECT_EQ(render.Count("fonts/english/chain"), 2);

	Common().Clear();
	EXPECT_EQ(dc.FindFont("fonts/missing"), -1);
	EXPECT_NE(Common().Output().find("Could not register font fonts/missing [fonts/english/missing]\n"),
	          std::string::npos)
	    << Common().Output();
	EXPECT_EQ(kaDeviceContext::fonts.Num(), 2) << "a failed font leaves no entry";

	// A name a GUI gives cannot climb out of the language folder to a file beside it.
	PutFont("outside");
	// With the language inserted the path would lead to the file just written, so the refusal
	// comes from the name and not from a missing file.
	EXPECT_EQ(dc.FindFont("fonts/../../outside"), -1);
	EXPECT_EQ(kaDeviceContext::fonts.Num(), 2);

	// A name far longer than an entry holds: refused without harm, and again the same way.
	const std::string longName = "fonts/" + std::string(1000, 'q');
	EXPECT_EQ(dc.FindFont(longName.c_str()), -1);
	// Asked twice to show that the first refusal leaves nothing behind that a second lookup could
	// match.
	EXPECT_EQ(dc.FindFont(longName.c_str()), -1);
	EXPECT_EQ(kaDeviceContext::fonts.Num(), 2);

	// A long name that registers is kept by its first 63 characters and found by them again.
	const std::string longFont = "fonts/" + std::string(70, 'l');
	PutFont("fonts/english/" + std::string(70, 'l'));
	const int longIndex = dc.FindFont(longFont.c_str());
	ASSERT_EQ(longIndex, 2);
	// The stored name is "fonts/" and 57 letters, while the files carry all 70, so registration
	// works with the full name and the cut applies to the entry.
	EXPECT_EQ(std::strlen(kaDeviceContext::fonts[2].name), 63u);
	// The lookup has to cut the name in the same way before comparing; otherwise each call would
	// append another entry.
	EXPECT_EQ(dc.FindFont(longFont.c_str()), longIndex);
	EXPECT_EQ(kaDeviceContext::fonts.Num(), 3);
}

TEST_F(DeviceContextTest, AFailedFirstFontStaysAsAnEmptyEntry) {
	cvarSystem->SetCVarString("sys_lang", "english");
	std::remove(PathOf("fonts/english/chain_12.fontdat").c_str());
	std::remove(PathOf("fonts/english/chain_24.fontdat").c_str());
	std::remove(PathOf("fonts/english/chain_48.fontdat").c_str());
	dc.Init();
	// Unlike a font that fails later, a failed first one keeps its slot, so entry 0 exists for the
	// context to fall back on and marine still gets index 1.
	ASSERT_EQ(kaDeviceContext::fonts.Num(), 1);
	EXPECT_STREQ(kaDeviceContext::fonts[0].name, "");
	dc.SetFontByScale(0.5f);
	EXPECT_EQ(dc.CharWidth('A', 0.5f), 0) << "an empty entry measures nothing";
	EXPECT_EQ(dc.FindFont("fonts/marine"), 1);
}

TEST_F(DeviceContextTest, ActiveFontFollowsTheListAsItGrows) {
	dc.Init();
	dc.SetFont(0);
	dc.SetFontByScale(0.5f);
	// Twenty appends make the list move its storage, while the active font and size chosen above
	// must keep pointing at entry 0.
	for (int i = 0; i < 20; i++) {
		const std::string name = "fonts/f" + std::to_string(i);
		PutFont("fonts/english/f" + std::to_string(i));
		ASSERT_EQ(dc.FindFont(name.c_str()), i + 1);
		// Read through the pointers after every append: a stale one is a use after free.
		ASSERT_EQ(dc.ActiveFontEntry(), &kaDeviceContext::fonts[0]);
		ASSERT_EQ(dc.ActiveFontSize(), &kaDeviceContext::fonts[0].size24);
		EXPECT_STREQ(dc.ActiveFontEntry()->name, "fonts/chain");
		EXPECT_EQ(dc.ActiveFontSize()->pointSize, 24.0f);
	}
	// Entry 0 is chain and f0 is entry 1, so index 5 is f4. An index past the end, such as 99,
	// selects entry 0.
	dc.SetFont(5);
	EXPECT_STREQ(dc.ActiveFontEntry()->name, "fonts/f4");
	dc.SetFont(99);
	EXPECT_EQ(dc.ActiveFontEntry(), &kaDeviceContext::fonts[0]);
}

TEST_F(DeviceContextTest, SizesByScaleAndMeasures) {
	// Replaces the files from SetUp before Init reads them. The wider 'A' exists in the 12-point
	// size alone.
	PutFont("fonts/english/chain", {{'A', 10.2f}});
	dc.Init();
	// The limits belong to the smaller size: 0.30 still picks 12 points and 0.60 still picks 24.
	struct scaleCase_t {
		float scale;
		float pointSize;
	} cases[] = {{0.30f, 12}, {0.31f, 24}, {0.60f, 24}, {0.61f, 48}, {0.0f, 12}, {5.0f, 48}};
	for (const scaleCase_t &c : cases) {
		dc.SetFontByScale(c.scale);
		ASSERT_NE(dc.ActiveFontSize(), nullptr);
		EXPECT_EQ(dc.ActiveFontSize()->pointSize, c.pointSize) << c.scale;
	}
	// k = 0.25 * 48 / 12 = 1: an advance of 10.2 rounds up to 11.
	EXPECT_EQ(dc.CharWidth('A', 0.25f), 11);
	// The extra width is added before rounding up: 10.2 + 0.8 = 11 stays 11, while 10.2 + 0.9 =
	// 11.1 becomes 12.
	EXPECT_EQ(dc.CharWidth('A', 0.25f, 0.8f), 11);
	EXPECT_EQ(dc.CharWidth('A', 0.25f, 0.9f), 12);
	EXPECT_EQ(dc.CharWidth('B', 0.25f), 4);
	// 24-point glyphs are 6 wide and 12 high; at 0.5, k is 1.
	EXPECT_EQ(dc.MaxCharWidth(0.5f), 6);
	EXPECT_EQ(dc.MaxCharHeight(0.5f), 12);
	EXPECT_EQ(dc.CharWidthForCodePoint(0x4E2D, 0.5f), dc.CharWidth('?', 0.5f)) << "a missing glyph measures as '?'";

	// Scalable atlases choose for the display: on a viewport twice the virtual size 0.25 picks as 0.5.
	for (fontInfo_t *size : {&kaDeviceContext::fonts[0].size12, &kaDeviceContext::fonts[0].size24,
	                         &kaDeviceContext::fonts[0].size48}) {
		// Just the names change here. The glyph data stays as registered, so the measures below
		// still come from the same grids.
		kaStr::snPrintf(size->name, sizeof(size->name), "ttf/chain_%d", static_cast<int>(size->pointSize));
	}
	Viewport(1280, 960);
	dc.SetSize(640, 480);
	// The display scale is 1280 / 640 = 2, so the size is chosen as for 0.25 * 2 = 0.5, which
	// falls in the 24-point range.
	dc.SetFontByScale(0.25f);
	EXPECT_EQ(dc.ActiveFontSize()->pointSize, 24.0f);
	EXPECT_EQ(dc.ActiveFontEntry()->maxWidth, 6.0f);
	EXPECT_EQ(dc.CharWidth('B', 0.25f), 4) << "the scale drawn with is unchanged: 8 * 0.25 * 48 / 24";
	Viewport(320, 240);
	dc.SetFontByScale(0.25f);
	EXPECT_EQ(dc.ActiveFontSize()->pointSize, 12.0f) << "a smaller display never picks smaller";
}

TEST_F(DeviceContextTest, RestartsRegisterEveryFontOnce) {
	dc.Init();
	ASSERT_EQ(dc.FindFont("fonts/marine"), 1);
	dc.SetFont(1);
	dc.SetFontByScale(0.7f);
	render.registered.clear();
	dc.MaxCharWidth(0.7f);
	EXPECT_TRUE(render.registered.empty()) << "nothing changed";

	UI_ClassicFontsDisplayChanged();
	dc.MaxCharWidth(0.7f);
	// A second measurement shows that the rebuild happens once: repeating it would record four
	// names instead of two.
	dc.MaxCharWidth(0.7f);
	EXPECT_EQ(render.registered, (std::vector<std::string>{"fonts/english/chain", "fonts/english/marine"}));
	// The selection survives the rebuild: marine is still active, at the 48-point size that 0.7
	// picked.
	EXPECT_STREQ(dc.ActiveFontEntry()->name, "fonts/marine");
	EXPECT_EQ(dc.ActiveFontSize(), &kaDeviceContext::fonts[1].size48);

	render.registered.clear();
	// Nothing but a counter moves, so the context has to notice the change on its next use. Two
	// different calls follow, and together they register each font once, in list order.
	render.videoRestartCount++;
	dc.FindFont("fonts/marine");
	dc.SetFontByScale(0.2f);
	EXPECT_EQ(render.registered, (std::vector<std::string>{"fonts/english/chain", "fonts/english/marine"}));

	// A font that no longer registers keeps its old data, with the warnings.
	render.registered.clear();
	Common().Clear();
	for (const char *size : {"12", "24", "48"}) {
		std::remove(PathOf(std::string("fonts/english/marine_") + size + ".fontdat").c_str());
	}
	UI_ClassicFontsDisplayChanged();
	dc.SetFontByScale(0.2f);
	EXPECT_TRUE(Common().Warned("Could not reload font fonts/marine [fonts/english/marine] after renderer restart"))
	    << Common().WarningLines();
	EXPECT_TRUE(Common().Warned("could not rebuild every GUI font")) << Common().WarningLines();
	// The entry keeps its place, name and sizes, so indices that GUIs already hold stay valid.
	EXPECT_STREQ(kaDeviceContext::fonts[1].name, "fonts/marine");
	EXPECT_EQ(kaDeviceContext::fonts[1].size24.pointSize, 24.0f);

	// Without a device nothing is registered.
	render.registered.clear();
	render.openGLRunning = false;
	UI_ClassicFontsDisplayChanged();
	dc.SetFontByScale(0.2f);
	EXPECT_TRUE(render.registered.empty());
}

// ---- glyphs ----

TEST_F(DeviceContextTest, GlyphLookup) {
	fontInfo_t font;
	std::memset(&font, 0, sizeof(font));
	font.pointSize = 24;
	extendedGlyphPage_t page;
	std::memset(&page, 0, sizeof(page));
	// The high byte of the code point, 0x4E, selects the page and the low byte, 0x2D, the slot in
	// it. A slot whose present flag is 0 counts as missing even though its page exists.
	page.present[0x2D] = 1; // U+4E2D
	extendedGlyphPage_t *pages[256] = {};
	pages[0x4E] = &page;
	const kaMaterial *pageMaterial = reinterpret_cast<const kaMaterial *>(&page);
	page.material = pageMaterial;

	// A codePoint of 0 or a null glyph in a row means that the value is not checked. The bytes
	// column is how far a caller moves on: a broken or cut sequence advances by one byte, a whole
	// one by its full length.
	struct glyphCase_t {
		const char *what;
		std::string text;
		int maxBytes;
		bool unicode;
		bool found;
		uint32_t codePoint;
		int bytes;
		const glyphInfo_t *glyph;
	} cases[] = {
	    {"ASCII", "A", 4, true, true, 'A', 1, &font.glyphs['A']},
	    {"a present page glyph", "\xE4\xB8\xAD", 4, true, true, 0x4E2D, 3, &page.glyphs[0x2D]},
	    {"an absent page glyph is '?'", "\xE4\xB8\xAE", 4, true, true, 0x4E2E, 3, &font.glyphs['?']},
	    {"a typographic quote folds to ASCII", "\xE2\x80\x9C", 4, true, true, 0x201C, 3, &font.glyphs['"']},
	    {"a cut 4-byte sequence reads a byte", "\xF0\x9F\x98", 4, true, true, 0, 1, nullptr},
	    {"0xFF", "\xFF\xFF", 4, true, true, 0xFF, 1, &font.glyphs[0xFF]},
	    {"the limit cuts a sequence", "\xE4\xB8\xAD", 2, true, true, 0, 1, nullptr},
	    {"no text", "", 4, true, false, 0, 0, nullptr},
	    {"code page: Latin-1 letter", "\xC3\xA9", 4, false, true, 0xE9, 2, &font.glyphs[0xE9]},
	    {"code page: no byte, '?'", "\xE4\xB8\xAD", 4, false, true, 0x4E2D, 3, &font.glyphs['?']},
	};
	for (const glyphCase_t &c : cases) {
		// The presence of pages switches between Unicode lookup and the 256-glyph code page, so
		// the same font serves both kinds of row.
		font.extendedPages = c.unicode ? pages : nullptr;
		// The text sits at the end of its buffer, so a read past it is an overflow.
		std::vector<char> buffer(c.text.begin(), c.text.end());
		tzTextGlyph_t g;
		const bool found = velMor_NextTextGlyph(&font, buffer.data(), std::min<int>(c.maxBytes, buffer.size() + 0), g);
		// An empty vector may hand out a null pointer, so the lookup is repeated with a real empty
		// string, and the byte count checked below comes from that second call.
		if (buffer.empty()) {
			EXPECT_FALSE(velMor_NextTextGlyph(&font, "", 4, g));
		} else {
			EXPECT_EQ(found, c.found) << c.what;
		}
		EXPECT_EQ(g.bytes, c.bytes) << c.what;
		if (c.codePoint != 0) {
			EXPECT_EQ(g.codePoint, c.codePoint) << c.what;
		}
		if (c.glyph != nullptr) {
			EXPECT_EQ(g.glyph, c.glyph) << c.what;
		}
		if (c.glyph == &page.glyphs[0x2D]) {
			EXPECT_EQ(g.material, pageMaterial);
		}
	}
	tzTextGlyph_t g;
	EXPECT_FALSE(velMor_NextTextGlyph(nullptr, "AB", 4, g)) << "no font, no glyph";
	// Even without a font one byte is reported, so a loop that steps by this count still moves
	// forward.
	EXPECT_EQ(g.bytes, 1);
}

TEST_F(DeviceContextTest, GlyphGuardAndInkExtents) {
	fontInfo_t font;
	std::memset(&font, 0, sizeof(font));
	glyphInfo_t glyph{};
	// The width is in unscaled glyph units and x in drawn units. In the second row 10 units cover
	// 0.1 of the texture, so one unit is 0.01: s1 and s2 move out by that much and the width grows
	// to 12, while x moves by 1 * scale = 2 to 48.
	struct guardCase_t {
		const char *what;
		float pointSize;
		float scale, x, width, s1, s2;
		float x2, width2, s12, s22;
	} cases[] = {
	    {"at the atlas's left edge: right side only", 12, 1, 50, 10, 0, 0.1f, 50, 11, 0, 0.11f},
	    {"inside, small font: one unit each side", 12, 2, 50, 10, 0.5f, 0.6f, 48, 12, 0.49f, 0.61f},
	    {"inside, large font: half a unit", 24, 1, 50, 10, 0.5f, 0.6f, 49.5f, 11, 0.495f, 0.605f},
	    {"both edges: nothing", 12, 1, 50, 10, 0, 1, 50, 10, 0, 1},
	    // u = 10 / 0.498: 0.04016 of room on the left, a whole unit on the right.
	    {"little room on the left", 12, 1, 50, 10, 0.002f, 0.5f, 49.959839f, 11.040161f, 0, 0.5498f},
	    {"reversed texture: nothing", 12, 1, 50, 10, 0.6f, 0.5f, 50, 10, 0.6f, 0.5f},
	    {"zero scale: nothing", 12, 0, 50, 10, 0.5f, 0.6f, 50, 10, 0.5f, 0.6f},
	};
	for (const guardCase_t &c : cases) {
		font.pointSize = c.pointSize;
		float x = c.x, width = c.width, s1 = c.s1, s2 = c.s2;
		velMor_ApplyGlyphHorizontalGuard(&font, &glyph, c.scale, x, width, s1, s2);
		EXPECT_NEAR(x, c.x2, 1e-4f) << c.what;
		EXPECT_NEAR(width, c.width2, 1e-4f) << c.what;
		EXPECT_NEAR(s1, c.s12, 1e-6f) << c.what;
		EXPECT_NEAR(s2, c.s22, 1e-6f) << c.what;
	}
	// In these rows the second value is the ink's height and the fifth its top above the baseline.
	// 'T' gives the ascent of 12, and 'g' reaches 14 - 9 = 5 below the line. The '.' has no
	// height, so its top of 30 must be ignored.
	font.glyphs['g'] = glyphInfo_t{5, 14, 6, 0, 9, 0, 0, 0, 0};
	font.glyphs['T'] = glyphInfo_t{5, 12, 6, 0, 12, 0, 0, 0, 0};
	font.glyphs['.'] = glyphInfo_t{5, 0, 6, 0, 30, 0, 0, 0, 0};
	tzTextInkExtents_t ink;
	velMor_FontInkExtents(&font, ink);
	EXPECT_EQ(ink.ascent, 12.0f);
	EXPECT_EQ(ink.descent, 5.0f);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
