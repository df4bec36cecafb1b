// Window drawing and layout through a real device context over a render system that records every
// quad, on an unscaled 640 x 480 screen with a bitmap font whose glyphs are 4 units apart at 0.25.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/geometry/DrawVert.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "platform/EventQueue.h"
#include "platform/SDLWindow.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "sound/SoundSystem.h"
#include "support/GlyphGridFontdat.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/RetainedCVars.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/dc/DeviceContext.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {


// Records the quads of the vertex form with the colour last set, and the order of cursor draws.
class WindowRecordingRender : public FakeRenderSystem {
public:
	struct quad_t {
		kaDrawVert v[4];
		const kaMaterial *material;
		kaVec4 color;
	};
	// Fonts go through the real registration while drawing is recorded, so glyph sizes come from
	// the font files that SetUp writes.
	bool RegisterFont(const char *name, fontInfoEx_t &font) override { return tr.RegisterFont(name, font); }
	// Quads arrive without a colour of their own, so the last one set is remembered and stored
	// with each.
	void SetColor(const kaVec4 &rgba) override {
		FakeRenderSystem::SetColor(rgba);
		color = rgba;
	}
	// Expects one quad per call. The tests treat v[0] and v[2] as opposite corners: the top left
	// and bottom right of an unrotated rectangle.
	void DrawStretchPic(const kaDrawVert *verts, const int *, int vertCount, int, const kaMaterial *material, bool,
	                    float, float, float, float) override {
		ASSERT_EQ(vertCount, 4);
		quad_t q;
		for (int i = 0; i < 4; i++) {
			q.v[i] = verts[i];
		}
		q.material = material;
		q.color = color;
		quads.push_back(q);
	}
	using FakeRenderSystem::DrawStretchPic;
	// Clears both records, the vertex-form quads and the calls noted by the base class. The
	// current colour is kept.
	void Reset() {
		quads.clear();
		calls.clear();
	}
	std::vector<quad_t> quads;
	kaVec4 color{1, 1, 1, 1};
};

// A legacy interface that notes when its cursor is asked for, by the quads drawn before it.
class CursorCountingGui : public kaUserInterfaceLocal {
public:
	// Stores how many quads were there when the cursor was asked for. A value of 2 means that two
	// quads came before it.
	void DrawCursor() override { cursorDraws.push_back(render != nullptr ? render->quads.size() : 0); }
	std::vector<size_t> cursorDraws;
	WindowRecordingRender *render = nullptr;
};

// A material of a given image size.
class SizedMaterial : public kaMaterial {
public:
	// base points at the record held inside this object, which gives the material a name without
	// any declaration being parsed.
	SizedMaterial(const char *name, int w, int h) : width(w), height(h) {
		record.name = name;
		base = &record;
	}
	int GetImageWidth() const override { return width; }
	int GetImageHeight() const override { return height; }
	int CinematicLength() const override { return 0; }

private:
	kaDeclLocal record;
	int width;
	int height;
};

// One emitter whose amplitudes rise from oldest to newest.
class RampEmitter : public kaSoundEmitter {
public:
	// With 40 samples the values run 1/40, 2/40 and so on up to 1, so the newest sample is the
	// loudest.
	void AmplitudeHistory(int, float *samples, int count) override {
		for (int i = 0; i < count; i++) {
			samples[i] = static_cast<float>(i + 1) / static_cast<float>(count);
		}
	}
};
class RampWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *, int) override {}
	// Index 3 is the one with an emitter; the meter test puts that number into the GUI state.
	kaSoundEmitter *EmitterForIndex(int index) override { return index == 3 ? &emitter : nullptr; }
	RampEmitter emitter;
};
class RampSound : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return &world; }
	kaSoundWorld *GetSoundWorldFromId(int id) override { return id == 1 ? &world : nullptr; }
	RampWorld world;
};

class WindowDrawTest : public DeclFixture {
public:
	// The table rows below reach the fixture from lambdas.
	FakeCommon &Fake() { return Common(); }
	// Replaces three globals, the window state, the render system and the language, before
	// anything that depends on them is initialised. TearDown puts them back.
	void SetUp() override {
		DeclFixture::SetUp();
		savedWindow = engineWindowState;
		engineWindowState = sdlWindowState_t{};
		// The viewport equals the 640 x 480 virtual screen, so virtual units and pixels coincide
		// and the expected rectangles need no scaling.
		engineWindowState.uiViewportWidth = 640;
		engineWindowState.uiViewportHeight = 480;
		savedRender = renderSystem;
		renderSystem = &render;
		render.openGLRunning = true;
		savedLang = cvarSystem->GetCVarString("sys_lang");
		cvarSystem->SetCVarString("sys_lang", "english");
		savedSkip = cvarSystem->GetCVarString("r_skipGuiShaders");
		for (const char *size : {"_12", "_24", "_48"}) {
			// Written before the device context is initialised, so that the fonts are there to be
			// found. size + 1 skips the underscore: "_12" gives 12.
			Put(std::string("fonts/english/chain") + size + ".fontdat", velmorTest::GlyphGridFontdat(std::atof(size + 1)));
		}
		declManagerLocal.Init();
		// The font list is static and so shared by all device contexts; entries left by another
		// test would be used in place of the files written here.
		ASSERT_EQ(kaDeviceContext::fonts.Num(), 0) << "another test left GUI fonts registered";
		dc.Init();
		dc.SetSize(640, 480);
		gui.render = &render;
		// Starts the test with an empty record, whatever the set-up drew.
		render.Reset();
	}
	void TearDown() override {
		// The desktop goes first, because its windows still point at the device context that is
		// shut down next.
		gui.SetDesktop(nullptr);
		dc.Shutdown();
		R_DoneFreeType(false);
		cvarSystem->SetCVarString("r_skipGuiShaders", savedSkip.c_str());
		cvarSystem->SetCVarString("sys_lang", savedLang.c_str());
		// Comes after the language has been put back, so that the font code page is brought in
		// line with the restored value.
		R_SyncFontCodePage();
		renderSystem = savedRender;
		engineWindowState = savedWindow;
		DeclFixture::TearDown();
	}
	// Parses a desktop from text, with the device context, at GUI time 1000.
	kaWindow *Load(const std::string &body, const char *source = "guis/draw.gui") {
		// The source name is part of the test: some windows are laid out or drawn differently
		// depending on the file they come from.
		gui.SetSourceFile(source);
		gui.SetTime(1000);
		kaWindow *desktop = new kaWindow(&dc, &gui);
		gui.SetDesktop(desktop);
		const std::string text = "Desktop { rect 0, 0, 640, 480 " + body + " }";
		kaParser src(text.c_str(), static_cast<int>(text.size()), source,
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		EXPECT_TRUE(desktop->Parse(&src, true)) << Common().WarningLines();
		desktop->SetFlag(WINFLAG_DESKTOP); // as the interface marks it after the parse
		// Runs after the whole tree is parsed, when windows named in scripts can be found wherever
		// they stand in the file.
		desktop->FixupParms();
		return desktop;
	}
	// Gives null for an unknown name and also for a window that MakeSimple has replaced, since its
	// draw entry then has no full window. Fetch the full window before converting it.
	kaWindow *Child(const char *name) {
		drawWin_t *found = gui.GetDesktop()->FindChildByName(name);
		return found != nullptr ? found->win : nullptr;
	}
	// Puts a simple window built from the named child in the child's place in its parent's draw
	// list; the full window stays among the parent's children.
	kaSimpleWindow *MakeSimple(const char *name) {
		kaWindow *w = Child(name);
		// A desktop has no parent and therefore no draw entry to replace.
		if (w == nullptr || w->GetParent() == nullptr) {
			return nullptr;
		}
		kaWindow *p = w->GetParent();
		for (int i = 0; i < p->drawWindows.Num(); i++) {
			if (p->drawWindows[i].win == w) {
				// The full window serves as the source of the copy. Clearing win afterwards marks
				// the entry as a simple window for the code that walks the list.
				p->drawWindows[i].simp = new kaSimpleWindow(w);
				p->drawWindows[i].win = nullptr;
				return p->drawWindows[i].simp;
			}
		}
		return nullptr;
	}
	// The quads of a text drawn straight through the device context.
	std::vector<WindowRecordingRender::quad_t> TextQuads(const char *text, float scale, const kaRectangle &r,
		bool wrap = false, int align = 0, const kaVec4 &color = kaDeviceContext::colorWhite) {
		// Clears the record before and after, so call this ahead of the draw under test; otherwise
		// that draw's quads are lost.
		render.Reset();
		dc.DrawText(text, scale, align, color, r, wrap);
		std::vector<WindowRecordingRender::quad_t> out = render.quads;
		render.Reset();
		return out;
	}
	static bool SameQuads(const std::vector<WindowRecordingRender::quad_t> &a,
		const std::vector<WindowRecordingRender::quad_t> &b, size_t offset = 0) {
		// Too few quads after the offset counts as a mismatch, and it keeps the loop inside b.
		if (offset + a.size() > b.size()) {
			return false;
		}
		for (size_t i = 0; i < a.size(); i++) {
			for (int k = 0; k < 4; k++) {
				// Compares positions and texture coordinates but neither colour nor material, so a
				// colour needs a check of its own.
				if (a[i].v[k].xyz != b[offset + i].v[k].xyz || a[i].v[k].st != b[offset + i].v[k].st) {
					return false;
				}
			}
		}
		return true;
	}
	// The white quads of exactly this rectangle.
	int FillsAt(const kaRectangle &r) const {
		// A count tells a fill drawn once from one drawn twice. A rotated quad does not match,
		// because its corners v[0] and v[2] lie elsewhere.
		int n = 0;
		for (const auto &q : render.quads) {
			if (q.material == dc.WhiteMaterial() && std::fabs(q.v[0].xyz.x - r.x) < 1e-3f &&
				std::fabs(q.v[0].xyz.y - r.y) < 1e-3f && std::fabs(q.v[2].xyz.x - (r.x + r.w)) < 1e-3f &&
				std::fabs(q.v[2].xyz.y - (r.y + r.h)) < 1e-3f) {
				n++;
			}
		}
		return n;
	}

	WindowRecordingRender render;
	kaDeviceContext dc;
	CursorCountingGui gui;
	sdlWindowState_t savedWindow;
	kaRenderSystem *savedRender = nullptr;
	std::string savedLang;
	std::string savedSkip;
};

// The edge cases of layout and drawing, one row each.
TEST_F(WindowDrawTest, EdgeCases) {
	const struct drawCase_t {
		const char *name;
		std::function<void(WindowDrawTest &)> run;
	} cases[] = {
		{"a zero rect contains nothing, keeps its text rectangle and places its children",
			[](WindowDrawTest &t) {
				t.Load("windowDef z { rect 30, 40, 0, 0 noclip 1 windowDef c { rect 5, 6, 10, 10 backcolor 1, 0, 0, 1 } }");
				kaWindow *z = t.Child("z");
				// A marker value; if the redraw computed a text rectangle for the empty window, it
				// would be overwritten.
				z->textRect = kaRectangle(1, 2, 3, 4);
				t.gui.GetDesktop()->Redraw(0, 0);
				EXPECT_EQ(z->textRect, kaRectangle(1, 2, 3, 4));
				for (float p : {0.0f, 30.0f, 40.0f, 35.0f}) {
					EXPECT_FALSE(z->Contains(30.0f, p));
					EXPECT_FALSE(z->Contains(p, 40.0f));
				}
				// The child appears at 30 + 5, 40 + 6, although its parent has no area.
				EXPECT_EQ(t.FillsAt(kaRectangle(35, 46, 10, 10)), 1);
			}},
		{"inverted and centred: the centred x and the inverted y",
			[](WindowDrawTest &t) {
				t.Load("windowDef p { rect 0, 0, 200, 100 windowDef c { rect 50, 60, 40, 20 invertrect 1 } }");
				kaWindow *c = t.Child("c");
				c->flags |= WINFLAG_HCENTER;
				c->CalcClientRect(0, 0);
				// The x is centred, (200 - 40) / 2 = 80. The inverted y is 100 - 60 = 40, without
				// taking off the window's own height of 20.
				EXPECT_EQ(c->drawRect, kaRectangle(80, 40, 40, 20));
			}},
		{"the game's HUD files widen the warm-up bar and the message backdrop to the wide screen",
			[](WindowDrawTest &t) {
				// A 16:9 viewport, which gives the virtual screen room at both sides; ex is the
				// part gained on each side, hence the widths of 640 + 2 * ex below.
				engineWindowState.uiViewportWidth = 1280;
				engineWindowState.uiViewportHeight = 720;
				t.dc.SetAspectCorrection(true);
				float ex = 0.0f, ey = 0.0f;
				t.dc.GetVirtualScreenExpansion(640, 480, ex, ey);
				ASSERT_GT(ex, 0.0f);
				// The path is given in capitals to show that the file is recognised regardless of
				// case.
				t.Load("windowDef tourn_warmupbar { rect 0, 20, 100, 10 windowDef tourn_warmup_title { rect 0, 0, 50, 5 } }",
					"GUIS/MPHUD.GUI");
				t.Child("tourn_warmupbar")->CalcClientRect(0, 0);
				EXPECT_EQ(t.Child("tourn_warmupbar")->drawRect, kaRectangle(-ex, 20, 640 + 2 * ex, 10));
				t.Child("tourn_warmup_title")->CalcClientRect(0, 0);
				// The bar begins at -ex, so a title at ex inside it covers the ordinary 640 units
				// in the middle of the screen.
				EXPECT_EQ(t.Child("tourn_warmup_title")->drawRect, kaRectangle(ex, 0, 640, 5));
				t.Load("windowDef msg_black { rect 0, 0, 640, 480 }", "guis/msg.gui");
				kaWindow *black = t.Child("msg_black");
				black->CalcClientRect(0, 0);
				EXPECT_EQ(black->drawRect, kaRectangle(-ex, 0, 640 + 2 * ex, 480));
				t.gui.SetRetainedHud(true); // the retained HUD lays these out itself
				black->CalcClientRect(0, 0);
				EXPECT_EQ(black->drawRect, kaRectangle(0, 0, 640, 480));
				t.gui.SetRetainedHud(false);
				t.Load("windowDef msg_black { rect 0, 0, 640, 480 }", "guis/other.gui");
				// The same window name in another file keeps its plain rectangle.
				t.Child("msg_black")->CalcClientRect(0, 0);
				EXPECT_EQ(t.Child("msg_black")->drawRect, kaRectangle(0, 0, 640, 480));
				// Later rows count on the unscaled 640 x 480 screen, so each row that widens it
				// sets it back.
				engineWindowState.uiViewportWidth = 640;
				engineWindowState.uiViewportHeight = 480;
			}},
		{"edge-anchored windows move by the expansion or the HUD edges unless the stock rectangles are kept",
			[](WindowDrawTest &t) {
				engineWindowState.uiViewportWidth = 1280;
				engineWindowState.uiViewportHeight = 720;
				t.dc.SetAspectCorrection(true);
				float ex = 0.0f, ey = 0.0f;
				t.dc.GetVirtualScreenExpansion(640, 480, ex, ey);
				ASSERT_GT(ex, 0.0f);
				t.Load("windowDef bar { rect 20, 440, 100, 16 screenalignx left screenaligny bottom }");
				kaWindow *bar = t.Child("bar");
				bar->CalcClientRect(0, 0);
				// The left anchor moves x by ex. The bottom anchor changes nothing, because a wide
				// screen adds no height.
				EXPECT_EQ(bar->drawRect, kaRectangle(20 - ex, 440, 100, 16));
				const float edges[4] = {30, 0, 30, 5};
				t.gui.PublishLegacyEdges(edges);
				bar->CalcClientRect(0, 0);
				// Published edges replace the expansion: 20 - 30 = -10 for the left and 440 + 5 =
				// 445 for the bottom.
				EXPECT_EQ(bar->drawRect, kaRectangle(-10, 445, 100, 16));
				// Keeping the stock rectangles wins while edges are published, and still does
				// after they are cleared below.
				t.gui.SetHudKeepStockRects(true);
				bar->CalcClientRect(0, 0);
				EXPECT_EQ(bar->drawRect, kaRectangle(20, 440, 100, 16));
				t.gui.ClearLegacyEdges();
				bar->CalcClientRect(0, 0);
				EXPECT_EQ(bar->drawRect, kaRectangle(20, 440, 100, 16));
				t.gui.SetHudKeepStockRects(false);
				engineWindowState.uiViewportWidth = 640;
				engineWindowState.uiViewportHeight = 480;
			}},
		{"a border of 4 on a window 100 wide",
			[](WindowDrawTest &t) {
				t.Load("windowDef b { rect 10, 20, 100, 50 bordersize 4 bordercolor 1, 1, 1, 1 textalignx 3 }");
				kaWindow *b = t.Child("b");
				b->CalcClientRect(0, 0);
				// The border moves the corner in by 4 and is taken off the size once: 100 - 4 = 96
				// and 50 - 4 = 46.
				EXPECT_EQ(b->clientRect, kaRectangle(14, 24, 96, 46));
				// From the client rectangle x gains the alignment of 3 and an inset of 2, 14 + 3 +
				// 2 = 19, and y the inset alone. The size shrinks by the inset only, so 96 becomes
				// 94.
				EXPECT_EQ(b->textRect, kaRectangle(19, 26, 94, 44));
				// The origin is the middle of the draw rectangle: 10 + 100 / 2 and 20 + 50 / 2.
				EXPECT_EQ(b->origin, kaVec2(60, 45));
			}},
		{"full-screen detection",
			[](WindowDrawTest &t) {
				kaWindow *d = t.Load("nativescreenoverlay 1");
				SizedMaterial overlay("gfx/overlay", 64, 64);
				// A height of 479 and an offset of 0.005 still pass as full screen, a width of
				// 639.9 does not, and a NaN never does.
				const struct {
					kaRectangle r;
					bool full;
				} rects[] = {{{0, 0, 640, 479}, true}, {{0.005f, 0, 640, 480}, true}, {{0, 0, 639.9f, 480}, false},
					{{NAN, 0, 640, 480}, false}};
				for (const auto &r : rects) {
					d->background = &overlay;
					t.render.Reset();
					d->DrawBackground(r.r);
					int native = 0;
					// A native overlay is drawn by the plain picture call and any other background
					// by a vertex quad. Exactly one of the two must show up for each rectangle.
					for (const auto &call : t.render.calls) {
						native += call.kind == FakeRenderSystem::STRETCH_PIC && call.material == &overlay &&
							call.w == 640.0f && call.h == 480.0f;
					}
					EXPECT_EQ(native, r.full ? 1 : 0) << r.r.String();
					EXPECT_EQ(t.render.quads.size(), r.full ? 0u : 1u) << r.r.String();
				}
				// The overlay lives in this row, so the window must let go of it before the row
				// ends.
				d->background = nullptr;
			}},
		{"a child without rotation inside a rotated parent turns about the parent's origin",
			[](WindowDrawTest &t) {
				t.Load("windowDef p { rect 100, 100, 200, 100 rotate 90 "
					   "windowDef c { rect 0, 0, 20, 10 backcolor 1, 0, 0, 1 } }");
				t.gui.GetDesktop()->Redraw(0, 0);
				ASSERT_EQ(t.render.quads.size(), 1u); // the child's fill
				const auto &q = t.render.quads[0];
				// The child's corner (100, 100) turned 90 degrees about (200, 150).
				const kaVec3 corner = q.v[0].xyz;
				// The offset from the pivot is (-100, -50). A quarter turn keeps its length and
				// makes its dot product with the turned offset zero, which holds for either
				// direction of turning.
				const float dx = 100.0f - 200.0f, dy = 100.0f - 150.0f;
				const float dist = std::sqrt(dx * dx + dy * dy);
				const float cdx = corner.x - 200.0f, cdy = corner.y - 150.0f;
				EXPECT_NEAR(std::sqrt(cdx * cdx + cdy * cdy), dist, 1e-3f);
				EXPECT_NEAR(cdx * dx + cdy * dy, 0.0f, 1e-2f); // a quarter turn
				kaVec3 org;
				kaMat3 mat;
				t.dc.GetTransformInfo(org, mat);
				EXPECT_EQ(mat, mat3_identity); // restored, and the cursor's reset left it so
			}},
		{"r_skipGuiShaders 2 runs the time line and draws nothing, 3 draws without it, 1 neither",
			[](WindowDrawTest &t) {
				kaWindow *d = t.Load("backcolor 0, 0, 1, 1 onTime 0 { }");
				const struct {
					const char *skip;
					bool timeLine;
					bool draws;
				} rows[] = {{"2", true, false}, {"3", false, true}, {"1", false, false}, {"0", true, true}};
				int ms = 1000;
				for (const auto &row : rows) {
					cvarSystem->SetCVarString("r_skipGuiShaders", row.skip);
					// Makes the event at time 0 pending again and sets the time line back to not
					// started, so each row begins alike.
					d->ResetTime(0);
					d->timeLine = -1;
					ms += 100;
					t.gui.SetTime(ms);
					t.render.Reset();
					d->Redraw(0, 0);
					// An event that is no longer pending has run, which shows the time line
					// working even when nothing is drawn.
					EXPECT_EQ(!d->timeLineEvents[0]->pending, row.timeLine) << row.skip;
					EXPECT_EQ(t.render.quads.empty(), !row.draws) << row.skip;
				}
			}},
		{"Move beats the expression, Size does not",
			[](WindowDrawTest &t) {
				// The expression is always 10, but it makes the rectangle driven by registers,
				// which a plain 10 would not.
				t.Load("windowDef m { rect 10 + time * 0, 20, 30, 40 }");
				kaWindow *m = t.Child("m");
				m->EvalRegs(-1, true);
				EXPECT_EQ(m->rect.x(), 10.0f);
				m->Size(70, 80, 30, 40);
				// Size reaches the draw rectangle at once, yet the next evaluation brings the
				// expression's 10 back.
				EXPECT_EQ(m->drawRect.x, 70.0f);
				m->EvalRegs(-1, true);
				EXPECT_EQ(m->rect.x(), 10.0f);
				m->Move(50, 60);
				m->EvalRegs(-1, true);
				// After Move the expression no longer has a say: 50, 60 survive the evaluation,
				// with the size still 30 x 40.
				EXPECT_EQ(m->rect.ToVec4(), kaVec4(50, 60, 30, 40));
			}},
		{"oneline joins lines only while legacy edges are published",
			[](WindowDrawTest &t) {
				t.Load("windowDef o { rect 0, 0, 300, 40 oneline 1 text \"ab\\ncd\" textscale 0.25 }");
				kaWindow *o = t.Child("o");
				o->CalcClientRect(0, 0);
				o->MeasureText();
				EXPECT_EQ(o->measuredLines, 2.0f);
				EXPECT_FALSE(o->displayTextValid);
				// All zero on purpose: it is the publishing that switches the joining on, not the
				// values.
				const float edges[4] = {0, 0, 0, 0};
				t.gui.PublishLegacyEdges(edges);
				o->MeasureText();
				EXPECT_EQ(o->measuredLines, 1.0f);
				EXPECT_STREQ(o->displayText.c_str(), "ab cd");
				// The line break turned into a blank, so there are five glyphs of 4 units each.
				EXPECT_EQ(o->measuredWidth, 20.0f);
				t.gui.ClearLegacyEdges();
			}},
		{"ellipsis cuts whole characters, trailing blanks and a dangling caret",
			[](WindowDrawTest &t) {
				t.Load("windowDef e { rect 0, 0, 30, 20 ellipsis 1 textscale 0.25 }");
				kaWindow *e = t.Child("e");
				e->CalcClientRect(0, 0); // text width 28: seven glyphs, or four and "..."
				const struct {
					const char *text;
					const char *shown;
					float width;
				} rows[] = {
					{"abcdefg", nullptr, 28.0f},
					{"abcdefgh", "abcd...", 28.0f},
					{"abc ^1defgh", "abc ^1...", 28.0f}, // the escape takes no room
					{"ab   cdefgh", "ab...", 20.0f},
					{"abc^", nullptr, 16.0f},             // fits: a lone caret is a glyph
					{"abc^xdefgh", "abc...", 24.0f},      // "abc^x" to "abc", not "abc^"
					{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x", nullptr, 0.0f},
					{"two\nlines that do not fit at all", nullptr, 28.0f},
				};
				// A row with a shown text must be cut to exactly that. A row without one but with
				// a width must fit uncut, and the row with neither is the multi-byte case.
				for (const auto &row : rows) {
					e->text = row.text;
					e->MeasureText();
					if (row.shown != nullptr) {
						EXPECT_TRUE(e->displayTextValid) << row.text;
						EXPECT_STREQ(e->displayText.c_str(), row.shown) << row.text;
						EXPECT_EQ(e->measuredWidth, row.width) << row.text;
					} else if (row.width > 0.0f) {
						EXPECT_FALSE(e->displayTextValid) << row.text;
						EXPECT_EQ(e->measuredWidth, row.width) << row.text;
					} else {
						// Multi-byte characters go whole: what is left is valid UTF-8.
						ASSERT_TRUE(e->displayTextValid) << row.text;
						const kaStr &shown = e->displayText;
						// Each of these characters takes two bytes, so without the three dots an
						// even number must remain; an odd one would mean a character cut in half.
						EXPECT_EQ((shown.Length() - 3) % 2, 0) << shown.c_str();
					}
				}
				// With no room at all the measured width is held to the text rectangle, even when
				// that is negative.
				e->textRect.w = -5.0f;
				e->text = "abcdefghijkl";
				e->MeasureText();
				EXPECT_EQ(e->measuredWidth, -5.0f);
			}},
		{"a radio meter: reduced motion draws 40 bars of the newest sample; HUD layout 0 draws the material",
			[](WindowDrawTest &t) {
				RampSound sound;
				kaSoundSystem *savedSound = soundSystem;
				soundSystem = &sound;
				ScopedCVar retained(ui_retained, "1");
				kaWindow *d = t.Load("windowDef waveform { rect 0, 0, 400, 100 matcolor 1, 1, 1, 1 }", "guis/hud.gui");
				// Tells the meter which emitter to read; 3 is the index that RampWorld answers.
				t.gui.SetStateString("radio_audio_emitter", "3");
				t.gui.SetStateString("radio_audio_channel", "1");
				kaWindow *w = t.Child("waveform");
				SizedMaterial art("gfx/guis/hud/s_waveform", 64, 16);
				w->background = &art;
				const auto bars = [&](const char *reduced) {
					ScopedCVar motion(ui_retainedReducedMotion, reduced);
					t.render.Reset();
					d->Redraw(0, 0);
					std::vector<float> heights;
					for (const auto &q : t.render.quads) {
						// Bars are white quads lower than the window's 100 units, which leaves out
						// a fill of the full height.
						if (q.material == t.dc.WhiteMaterial() && q.v[2].xyz.y - q.v[0].xyz.y < 100.0f) {
							heights.push_back(q.v[2].xyz.y - q.v[0].xyz.y);
						}
					}
					return heights;
				};
				const std::vector<float> moving = bars("0");
				const std::vector<float> still = bars("1");
				EXPECT_GT(moving.size(), 10u);
				EXPECT_LE(still.size(), 40u);
				// The ramp makes the first and last bar differ. With reduced motion the bars stand
				// for one sample, so none is higher than the middle one.
				EXPECT_NE(moving.front(), moving.back());
				for (size_t i = 1; i < still.size(); i++) {
					// The art's limits cut the outer bars; the middle ones all reach the full height.
					EXPECT_LE(still[i], still[still.size() / 2] + 1e-3f);
				}
				{
					ScopedCVar layout(ui_hudLayout, "0");
					t.render.Reset();
					d->Redraw(0, 0);
					int drawn = 0;
					for (const auto &q : t.render.quads) {
						drawn += q.material == &art;
					}
					// The material is drawn as an ordinary background, once, in place of the bars.
					EXPECT_EQ(drawn, 1);
				}
				w->background = nullptr;
				soundSystem = savedSound;
			}},
		{"showtime before the time line started shows (time + 1) / 1000",
			[](WindowDrawTest &t) {
				kaWindow *d = t.Load("showtime 1 notime 1");
				d->flags |= WINFLAG_NOCURSOR;
				t.gui.SetTime(2499);
				// The time line still stands at -1, so the time shown is (2499 + 1) / 1000 = 2.5.
				// The expected quads are made first because TextQuads clears the record.
				const auto expected = t.TextQuads(" 2.5 seconds\nguis/draw.gui", 0.35f, kaRectangle(100, 0, 80, 80));
				t.gui.SetStateString("name", "guis/draw.gui");
				t.render.Reset();
				d->Redraw(0, 0);
				EXPECT_EQ(d->timeLine, -1);
				EXPECT_TRUE(SameQuads(expected, t.render.quads));
			}},
		{"with gui_edit every visible window draws the cursor after its subtree",
			[](WindowDrawTest &t) {
				ScopedCVar edit(kaWindow::gui_edit, "1");
				kaWindow *d = t.Load("windowDef a { rect 0, 0, 50, 50 backcolor 1, 1, 1, 1 "
					   "windowDef b { rect 0, 0, 10, 10 backcolor 1, 1, 1, 1 } } "
					   "windowDef h { rect 0, 0, 10, 10 visible 0 }");
				t.gui.cursorDraws.clear();
				d->Redraw(0, 0);
				// The hidden window h draws no cursor, which leaves a, b and the desktop.
				ASSERT_EQ(t.gui.cursorDraws.size(), 3u);
				// b, then a after b, then the desktop last.
				EXPECT_LE(t.gui.cursorDraws[0], t.gui.cursorDraws[1]);
				EXPECT_LE(t.gui.cursorDraws[1], t.gui.cursorDraws[2]);
				EXPECT_EQ(t.gui.cursorDraws[0], 2u); // a's and b's fills come first
			}},
		{"the desktop's cursor needs an active or menu GUI, and the cursor flags allow it",
			[](WindowDrawTest &t) {
				kaWindow *d = t.Load("");
				const struct {
					bool active;
					unsigned int flags;
					bool hide;
					size_t draws;
				} rows[] = {{false, 0, false, 0}, {true, 0, false, 1}, {false, WINFLAG_MENUGUI, false, 1},
					{true, WINFLAG_NOCURSOR, false, 0}, {true, 0, true, 0}};
				for (const auto &row : rows) {
					t.gui.SetActive(row.active);
					// Replaces all flags, so nothing from an earlier row or from the parse carries
					// over.
					d->flags = WINFLAG_DESKTOP | row.flags;
					d->hideCursor = row.hide;
					t.gui.cursorDraws.clear();
					d->Redraw(0, 0);
					EXPECT_EQ(t.gui.cursorDraws.size(), row.draws);
				}
				t.gui.SetActive(false);
			}},
	};
	// Each row runs in the same fixture. The desktop is dropped after it, and the clip stack must
	// be empty, or one row's leftover would shift the results of the next.
	for (const drawCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		c.run(*this);
		gui.SetDesktop(nullptr);
		render.Reset();
		EXPECT_EQ(dc.ClipRects().Num(), 0);
		EXPECT_TRUE(dc.ClippingEnabled());
	}
}

// The edge cases of simple windows, drawn inside parsed trees through the recording device context.
TEST_F(WindowDrawTest, SimpleWindowEdgeCases) {
	const struct simpleCase_t {
		const char *name;
		std::function<void(WindowDrawTest &)> run;
	} cases[] = {
		{"a backColor alpha of -1 fills a full window but not a simple one",
			[](WindowDrawTest &t) {
				t.Load("windowDef s { rect 10, 20, 30, 40 backcolor 1, 0, 0, -1 } "
					   "windowDef f { rect 100, 20, 30, 40 backcolor 1, 0, 0, -1 }");
				// Only s is converted. f keeps the same colours as a full window, so the two can
				// be compared within one frame.
				ASSERT_NE(t.MakeSimple("s"), nullptr);
				t.gui.GetDesktop()->Redraw(0, 0);
				EXPECT_EQ(t.FillsAt(kaRectangle(10, 20, 30, 40)), 0);
				EXPECT_EQ(t.FillsAt(kaRectangle(100, 20, 30, 40)), 1);
			}},
		{"the border has no alpha test of its own: alpha -1 outlines where the fill is skipped",
			[](WindowDrawTest &t) {
				// Alpha 0 reaches the device context too, which drops a transparent outline itself.
				t.Load("windowDef s { rect 10, 20, 30, 40 bordersize 2 bordercolor 0, 1, 0, -1 backcolor 1, 1, 1, -1 } "
					   "windowDef z { rect 100, 20, 30, 40 bordersize 2 bordercolor 0, 1, 0, 0 }");
				ASSERT_NE(t.MakeSimple("s"), nullptr);
				ASSERT_NE(t.MakeSimple("z"), nullptr);
				t.gui.GetDesktop()->Redraw(0, 0);
				EXPECT_EQ(t.FillsAt(kaRectangle(10, 20, 2, 40)), 1);
				// The right-hand strip of the border begins at 10 + 30 - 2 = 38.
				EXPECT_EQ(t.FillsAt(kaRectangle(38, 20, 2, 40)), 1);
				EXPECT_EQ(t.FillsAt(kaRectangle(10, 20, 30, 40)), 0);
				EXPECT_EQ(t.FillsAt(kaRectangle(100, 20, 2, 40)), 0);
			}},
		{"after a simple window inside a rotated parent, the parent's next child draws unturned",
			[](WindowDrawTest &t) {
				// The full sibling is the baseline; the tree is loaded again for the second pass,
				// where the sibling is simple.
				for (const bool simple : {false, true}) {
					t.Load("windowDef p { rect 100, 100, 200, 100 rotate 90 "
						   "windowDef s { rect 0, 0, 10, 10 } "
						   "windowDef c { rect 20, 10, 20, 10 backcolor 1, 0, 0, 1 } }");
					if (simple) {
						ASSERT_NE(t.MakeSimple("s"), nullptr);
					}
					t.render.Reset();
					t.gui.GetDesktop()->Redraw(0, 0);
					// The child's fill at (120, 110, 20, 10): turned about (200, 150) by a full sibling's
					// draw, which restores the parent's transform, and left as it is by a simple one's.
					EXPECT_EQ(t.FillsAt(kaRectangle(120, 110, 20, 10)), simple ? 1 : 0) << simple;
					kaVec3 org;
					kaMat3 mat;
					t.dc.GetTransformInfo(org, mat);
					// Either way the frame ends with the identity, so the difference does not
					// reach beyond the parent.
					EXPECT_EQ(mat, mat3_identity);
				}
			}},
		{"variables by name: eleven names, case-insensitive, and nothing else",
			[](WindowDrawTest &t) {
				t.Load("windowDef s { rect 0, 0, 10, 10 }");
				kaSimpleWindow *s = t.MakeSimple("s");
				ASSERT_NE(s, nullptr);
				// The member's own name is not a script name; the variable answers to
				// "background".
				EXPECT_EQ(s->GetWinVarByName("backGroundName"), nullptr);
				EXPECT_EQ(s->GetWinVarByName("BACKGROUND"), &s->backGroundName);
				const std::pair<const char *, kaWinVar *> named[] = {{"TEXT", &s->text}, {"shear", &s->shear},
					{"rotate", &s->rotate}, {"textscale", &s->textScale}, {"borderColor", &s->borderColor},
					{"foreColor", &s->foreColor}, {"matColor", &s->matColor}, {"backcolor", &s->backColor},
					{"rect", &s->rect}, {"Visible", &s->visible}};
				for (const auto &n : named) {
					EXPECT_EQ(s->GetWinVarByName(n.first), n.second) << n.first;
				}
				for (const char *none : {"hideCursor", "backColor_r", "matColor_w", "textStyle", "", "noTime"}) {
					EXPECT_EQ(s->GetWinVarByName(none), nullptr) << none;
				}
				// "window::variable" from the desktop reaches it and names its draw entry.
				drawWin_t *owner = nullptr;
				EXPECT_EQ(t.gui.GetDesktop()->GetWinVarByName("s::matColor", true, &owner), &s->matColor);
				ASSERT_NE(owner, nullptr);
				// The owner entry has simp set and not win, so callers have to look at both.
				EXPECT_EQ(owner->simp, s);
				drawWin_t entry;
				// The entry passed in is filled with the simple window. A null entry is accepted
				// too, and a variable without an offset, such as the text, gives -1.
				EXPECT_EQ(s->GetWinVarOffset(&s->rotate, &entry), 552);
				EXPECT_EQ(entry.simp, s);
				EXPECT_EQ(t.gui.GetDesktop()->GetWinVarOffset(&s->rect, nullptr), 280);
				EXPECT_EQ(s->GetWinVarOffset(&s->text, nullptr), -1);
			}},
		{"fields copied from the window: the text style kept in one byte, the spacing truncated",
			[](WindowDrawTest &t) {
				t.Load("windowDef s { rect 1, 2, 3, 4 textstyle 300 textspacing 3.7 textalign 1 shear 0.5, 0 "
					   "forecolor 0.5, 0.25, 1, 1 noclip 1 }");
				kaWindow *w = t.Child("s");
				kaSimpleWindow *s = t.MakeSimple("s");
				ASSERT_NE(s, nullptr);
				// 300 does not fit in a byte, and 300 - 256 = 44 remains. The spacing of 3.7 loses
				// its fraction.
				EXPECT_EQ(s->textStyle, 44);
				EXPECT_EQ(s->textSpacing, 3);
				EXPECT_EQ(s->textAlign, 1);
				EXPECT_EQ(static_cast<const kaVec2 &>(s->shear), kaVec2(0.5f, 0.0f));
				EXPECT_EQ(s->foreColor.ToVec4(), kaVec4(0.5f, 0.25f, 1, 1));
				EXPECT_EQ(static_cast<const kaRectangle &>(s->rect), kaRectangle(1, 2, 3, 4));
				EXPECT_EQ(s->flags, w->flags);
				EXPECT_EQ(s->parent, t.gui.GetDesktop());
				EXPECT_EQ(s->dc, &t.dc);
			}},
		{"bound variables follow the state through the parent's refresh list, with keys of their own",
			[](WindowDrawTest &t) {
				kaWindow *d = t.Load("windowDef s { rect 10, 10, 100, 20 text \"gui::label\" "
					   "background \"gui::art\" textscale 0.25 }");
				kaWindow *w = t.Child("s");
				// Booleans parse as expressions: bound here as a restored or scripted variable would be.
				w->visible.SetGuiInfo(w->text.GetDict(), "shown");
				w->hideCursor.SetGuiInfo(w->text.GetDict(), "hide");
				// Counted before the conversion, which appends the simple window's own bound
				// variables to the parent's list, in the order checked below.
				const int before = d->updateVars.Num();
				kaSimpleWindow *s = t.MakeSimple("s");
				ASSERT_NE(s, nullptr);
				ASSERT_EQ(d->updateVars.Num(), before + 3) << "text, visible and the background, not hideCursor";
				EXPECT_EQ(d->updateVars[before], &s->text);
				EXPECT_EQ(d->updateVars[before + 1], &s->visible);
				EXPECT_EQ(d->updateVars[before + 2], &s->backGroundName);
				ASSERT_NE(s->text.GetName(), nullptr);
				EXPECT_STREQ(s->text.GetName(), "label");
				// The pointers must differ: the simple window keeps its own copy of the key, which
				// does not depend on the full window's.
				EXPECT_NE(s->text.GetName(), w->text.GetName());
				EXPECT_STREQ(s->hideCursor.GetName(), "hide");
				t.gui.SetStateString("label", "hi");
				t.gui.SetStateString("shown", "1");
				d->StateChanged(false);
				EXPECT_STREQ(s->text.c_str(), "hi");
				// The text rectangle is the window's moved in and reduced by 2: 10 + 2 = 12 and
				// 100 - 2 = 98.
				const auto expected = t.TextQuads("hi", 0.25f, kaRectangle(12, 12, 98, 18), true);
				t.render.Reset();
				d->Redraw(0, 0);
				bool found = false;
				// Other quads may come before the text, so the expected run is looked for at each
				// position.
				for (size_t i = 0; i + expected.size() <= t.render.quads.size() && !found; i++) {
					found = SameQuads(expected, t.render.quads, i);
				}
				EXPECT_TRUE(found) << "the simple window's text at its text rectangle";
				t.gui.SetStateString("shown", "0");
				d->StateChanged(false);
				t.render.Reset();
				d->Redraw(0, 0);
				EXPECT_TRUE(t.render.quads.empty()) << "hidden";
				// The window part of a script's "set" reaches it too.
				d->SetChildWinVarVal("s", "text", "set");
				EXPECT_STREQ(s->text.c_str(), "set");
			}},
		{"the background takes the GUI sort whatever its own, and its name keeps it current",
			[](WindowDrawTest &t) {
				t.Load("windowDef s { rect 0, 0, 64, 64 background \"gui/simple_bg\" matcolor 1, 1, 1, 1 }");
				kaWindow *w = t.Child("s");
				ASSERT_NE(w->background, nullptr);
				// An unusual sort beforehand, so that the value checked below must have been set
				// by making the simple window. Both windows share this material at that point.
				w->background->SetSort(150.0f);
				kaSimpleWindow *s = t.MakeSimple("s");
				ASSERT_NE(s, nullptr);
				EXPECT_EQ(s->background, w->background);
				EXPECT_EQ(s->background->GetSort(), -2.0f);
				EXPECT_FALSE(s->IsBackgroundCinematicComplete()) << "no cinematic";
				t.render.Reset();
				t.gui.GetDesktop()->Redraw(0, 0);
				int drawn = 0;
				for (const auto &q : t.render.quads) {
					drawn += q.material == s->background;
				}
				EXPECT_EQ(drawn, 1);
				// Assigning the name looks the new material up at once, and into the simple
				// window's slot only.
				s->backGroundName = "gui/other_bg";
				ASSERT_NE(s->background, nullptr);
				EXPECT_STREQ(s->background->GetName(), "gui/other_bg");
				EXPECT_STRNE(w->background->GetName(), "gui/other_bg") << "the window's own slot is left";
				// The size is taken before the long text, so the growth must cover at least its
				// 200 characters.
				const int bare = s->Size();
				s->text = std::string(200, 'x').c_str();
				EXPECT_GE(s->Size(), bare + 200);
			}},
		{"a desktop with simple windows lays out, sizes, changes state and draws without a null window",
			[](WindowDrawTest &t) {
				kaWindow *d = t.Load("windowDef p { rect 50, 60, 100, 100 windowDef s { rect 5, 6, 10, 10 "
					   "backcolor 0, 0, 1, 1 } windowDef q { rect 0, 0, 1, 1 } }");
				ASSERT_NE(t.MakeSimple("s"), nullptr);
				ASSERT_NE(t.MakeSimple("q"), nullptr);
				const int size = d->Size();
				EXPECT_GT(size, 0);
				// The calls from here to the end each go over the draw entries, two of which have
				// no full window.
				d->CalcRects(0, 0);
				d->StateChanged(true);
				t.render.Reset();
				d->Redraw(0, 0);
				EXPECT_EQ(t.FillsAt(kaRectangle(55, 66, 10, 10)), 1) << "at the parent's client corner";
				sysEvent_s ev{};
				bool updated = false;
				d->HandleEvent(&ev, &updated);
				d->RunTimeEvents(2000);
				EXPECT_EQ(t.dc.ClipRects().Num(), 0);
			}},
	};
	for (const simpleCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		c.run(*this);
		gui.SetDesktop(nullptr);
		render.Reset();
		EXPECT_EQ(dc.ClipRects().Num(), 0);
		EXPECT_TRUE(dc.ClippingEnabled());
	}
}

// Text goes into the text rectangle, clipped to the client rectangle, and the border and the
// debug outline are drawn where the draw rectangle lies.
TEST_F(WindowDrawTest, TextBorderAndDebugOutline) {
	ScopedCVar debug(kaWindow::gui_debug, "1");
	kaWindow *d = Load("windowDef t { rect 100, 50, 200, 40 text \"hi\" textscale 0.25 forecolor 1, 0, 0, 1 "
	                   "bordersize 2 bordercolor 0, 1, 0, 1 }");
	d->flags |= WINFLAG_NOCURSOR;
	// The border and the text inset take 2 each: 100 + 2 + 2 = 104 across, and the width is 200 -
	// 4 = 196.
	const auto expected = TextQuads("hi", 0.25f, kaRectangle(104, 54, 196, 36), true, 0, kaVec4(1, 0, 0, 1));
	d->Redraw(0, 0);
	// Border: four strips of 2 around (100, 50, 200, 40); the debug outline: four of 1.
	EXPECT_EQ(FillsAt(kaRectangle(100, 50, 2, 40)), 1);
	// The right strip of the border starts at 100 + 200 - 2 = 298.
	EXPECT_EQ(FillsAt(kaRectangle(298, 50, 2, 40)), 1);
	EXPECT_EQ(FillsAt(kaRectangle(100, 50, 1, 40)), 1);
	bool found = false;
	for (size_t i = 0; i + expected.size() <= render.quads.size() && !found; i++) {
		found = SameQuads(expected, render.quads, i);
	}
	EXPECT_TRUE(found);
	Child("t")->CalcRects(0, 0);
	EXPECT_TRUE(Child("t")->Contains(100, 50));
	// The far edges belong to the window: 100 + 200 = 300 is inside and 301 is not.
	EXPECT_TRUE(Child("t")->Contains(300, 90));
	EXPECT_FALSE(Child("t")->Contains(301, 90));
	kaRectangle r(10, 10, 5, 5);
	Child("t")->ClientToScreen(&r);
	// Client coordinates count from the draw rectangle's corner (100, 50), with the border not
	// added.
	EXPECT_EQ(r, kaRectangle(110, 60, 5, 5));
	Child("t")->ScreenToClient(&r);
	EXPECT_EQ(r, kaRectangle(10, 10, 5, 5));
}

// The deepest tree a file may hold runs its time line, lays out and draws through every level.
TEST_F(WindowDrawTest, TheDeepestTreeDraws) {
	std::string body;
	const int depth = MAX_WINDOW_NESTING - 2;
	for (int i = 0; i < depth; i++) {
		body += "windowDef d" + std::to_string(i) + " { rect 1, 1, 600, 400 backcolor 1, 1, 1, 1 showtime 1 ";
	}
	// Each window is opened inside the one before, so all of them are closed together here.
	body += std::string(static_cast<size_t>(depth), '}');
	kaWindow *d = Load(body);
	kaWindow *deepest = Child(("d" + std::to_string(depth - 1)).c_str());
	ASSERT_NE(deepest, nullptr);
	d->SetDC(&dc);
	d->Redraw(0, 0);
	d->CalcRects(0, 0);
	// Each level is placed 1 unit further in, so the innermost window lies depth units from the
	// left.
	EXPECT_EQ(deepest->actualX, static_cast<float>(depth));
	// 1000 is the GUI time set by Load, which shows that the time line got down to the last level.
	EXPECT_EQ(deepest->lastTimeRun, 1000);
	EXPECT_EQ(d->NumTransitions(), 0);
	EXPECT_EQ(dc.ClipRects().Num(), 0);
}

// The background material's placement modes: the texture window and the rectangle drawn.
TEST_F(WindowDrawTest, PlacementModes) {
	kaWindow *d = Load("windowDef m { rect 0, 0, 200, 100 }");
	kaWindow *m = Child("m");
	SizedMaterial wide("gfx/wide", 400, 100); // aspect 4 in a window of aspect 2
	m->background = &wide;
	// Cover cuts the image to aspect 2 / 4 = 0.5 of its width, leaving 0.25 at each side. Fit
	// keeps it whole, 200 / 4 = 50 high and centred at 25. The canvas mode shows a 4:3 share, 1/3
	// of the width, from 1/3 to 2/3.
	const struct {
		unsigned int flag;
		kaRectangle drawn;
		float s0, t0, s1, t1;
	} rows[] = {
		{WINFLAG_MATCOVER, {0, 0, 200, 100}, 0.25f, 0, 0.75f, 1},
		{WINFLAG_MATFIT, {0, 25, 200, 50}, 0, 0, 1, 1},
		{WINFLAG_MATCANVASFILL, {0, 0, 200, 100}, (1 - (4.0f / 3.0f) / 4.0f) * 0.5f, 0,
			(1 - (4.0f / 3.0f) / 4.0f) * 0.5f + (4.0f / 3.0f) / 4.0f, 1},
	};
	for (const auto &row : rows) {
		// Replaces the flags, so that one mode at a time is in force.
		m->flags = row.flag;
		render.Reset();
		m->DrawBackground(kaRectangle(0, 0, 200, 100));
		ASSERT_EQ(render.quads.size(), 1u);
		const auto &q = render.quads[0];
		EXPECT_NEAR(q.v[0].xyz.x, row.drawn.x, 1e-3f);
		EXPECT_NEAR(q.v[0].xyz.y, row.drawn.y, 1e-3f);
		EXPECT_NEAR(q.v[2].xyz.x, row.drawn.x + row.drawn.w, 1e-3f);
		EXPECT_NEAR(q.v[2].xyz.y, row.drawn.y + row.drawn.h, 1e-3f);
		EXPECT_NEAR(q.v[0].st.x, row.s0, 1e-5f);
		EXPECT_NEAR(q.v[0].st.y, row.t0, 1e-5f);
		EXPECT_NEAR(q.v[2].st.x, row.s1, 1e-5f);
		EXPECT_NEAR(q.v[2].st.y, row.t1, 1e-5f);
	}
	// A mode whose sizes are not all positive falls through to the plain material.
	SizedMaterial empty("gfx/empty", 0, 0);
	m->background = &empty;
	// With an image size of 0 neither mode can form a ratio, and the full texture, up to
	// coordinate 1, is drawn instead.
	m->flags = WINFLAG_MATCOVER | WINFLAG_NATURALMAT;
	render.Reset();
	m->DrawBackground(kaRectangle(0, 0, 200, 100));
	ASSERT_EQ(render.quads.size(), 1u);
	EXPECT_EQ(render.quads[0].v[2].st.x, 1.0f);
	m->background = nullptr;
	(void)d;
}

// Hostile trees draw without a crash or a stall, and leave the device context as they found it.
TEST_F(WindowDrawTest, HostileTrees) {
	std::string body;
	for (int i = 0; i < 10000; i++) {
		body += "windowDef w" + std::to_string(i) + " { rect " + std::to_string(i % 600) + ", 10, 20, 20 backcolor 1, 1, 1, 1 }";
	}
	body += " windowDef nan { rect 0, 0, 10, 10 } windowDef long { rect 0, 0, 100, 20 ellipsis 1 }";
	kaWindow *d = Load(body);
	kaWindow *nan = Child("nan");
	const float q = std::numeric_limits<float>::quiet_NaN();
	// Set straight on the variables, since a NaN has to reach layout, rotation and drawing in a
	// window that would otherwise be drawn.
	nan->rect = kaRectangle(q, q, q, q);
	nan->rotate = q;
	nan->backColor = kaVec4(1, 1, 1, 1);
	kaWindow *longText = Child("long");
	longText->text = std::string(MAX_WINDOW_TEXT, 'x').c_str();
	for (int frame = 0; frame < 3; frame++) {
		gui.SetTime(1000 + frame * 20);
		d->Redraw(0, 0);
	}
	EXPECT_STREQ(longText->displayText.c_str() + longText->displayText.Length() - 3, "...");
	EXPECT_LE(longText->measuredWidth, longText->textRect.w);
	// Measured once per change: a frame with the same text keeps what the last measure left.
	longText->displayText = "kept";
	d->Redraw(0, 0);
	EXPECT_STREQ(longText->displayText.c_str(), "kept");
	longText->text = "short";
	d->Redraw(0, 0);
	EXPECT_STREQ(longText->measuredText.c_str(), "short");
	// The short text fits, so no cut version is kept and the earlier one no longer counts.
	EXPECT_FALSE(longText->displayTextValid);
	EXPECT_EQ(dc.ClipRects().Num(), 0);
	kaVec3 org;
	kaMat3 mat;
	dc.GetTransformInfo(org, mat);
	EXPECT_EQ(mat, mat3_identity);
}

// A window text past the budget is refused with one warning however often it comes back; a
// large legal text is laid out once per change, not every frame.
TEST_F(WindowDrawTest, WindowTextBudgetAndLayoutOncePerChange) {
	kaWindow *d = Load("windowDef page { rect 0, 0, 600, 400 } windowDef bound { rect 0, 0, 100, 20 text "
	                   "\"gui::huge\" }");
	kaWindow *page = Child("page");
	kaWindow *bound = Child("bound");
	ASSERT_NE(page, nullptr);
	ASSERT_NE(bound, nullptr);

	Common().Clear();
	// 16 << 20 is 16777216 bytes, the number that the warning must name.
	const std::string huge(16 << 20, 'x');
	page->text = "before";
	page->text = huge.c_str();
	// Refused a second time; the warning count below shows that the repeat added nothing.
	page->text = huge.c_str();
	EXPECT_STREQ(page->text.c_str(), "before");
	gui.SetStateString("huge", huge.c_str());
	// The bound window meets the refused text again in each frame, which must not add warnings
	// either.
	for (int frame = 0; frame < 3; frame++) {
		d->Redraw(0, 0);
	}
	// This window never took a text, so it stays empty, while the page keeps its last accepted
	// one.
	EXPECT_EQ(bound->text.Length(), 0);
	const std::string refused = "a text of 16777216 bytes is refused (at most 65536)";
	EXPECT_TRUE(Common().Warned("Window 'page' in gui 'guis/draw.gui': " + refused)) << Common().WarningLines();
	EXPECT_TRUE(Common().Warned("Window 'bound' in gui 'guis/draw.gui': " + refused));
	EXPECT_EQ(Common().warnings.size(), 2u) << Common().WarningLines();
	// A text within the budget is taken again.
	gui.SetStateString("huge", "fits");
	d->Redraw(0, 0);
	EXPECT_STREQ(bound->text.c_str(), "fits");

	// As long a text as a window takes, many lines of words: laid out once for 300 frames.
	std::string legal;
	// Stopping 16 characters short leaves room for the longest piece, a word with its number and
	// one separator, so the text cannot pass the limit. Twelve words make a line.
	for (int i = 0; legal.size() + 16 < static_cast<size_t>(MAX_WINDOW_TEXT); i++) {
		legal += "word" + std::to_string(i) + (i % 12 == 11 ? "\n" : " ");
	}
	page->text = legal.c_str();
	render.Reset();
	const int before = page->textLayout.passes;
	for (int frame = 0; frame < 300; frame++) {
		d->Redraw(0, 0);
	}
	// One pass for 300 frames: the lines are kept until the text or its rectangle changes.
	EXPECT_EQ(page->textLayout.passes, before + 1);
	EXPECT_GT(page->textLayout.lines.Num(), 1);
	EXPECT_FALSE(render.quads.empty());
	// The cached lines draw what a fresh layout draws, quad for quad.
	render.Reset();
	d->Redraw(0, 0);
	// A copy, because the next Reset empties the record.
	const std::vector<WindowRecordingRender::quad_t> cached = render.quads;
	// Forces a fresh layout of the same text, to compare with the kept one.
	page->textLayout.valid = false;
	render.Reset();
	d->Redraw(0, 0);
	EXPECT_EQ(page->textLayout.passes, before + 2);
	ASSERT_EQ(render.quads.size(), cached.size());
	for (size_t i = 0; i < cached.size(); i++) {
		for (int k = 0; k < 4; k++) {
			EXPECT_EQ(render.quads[i].v[k].xyz, cached[i].v[k].xyz) << i;
		}
	}
	// A change of the text, or of the rectangle it is laid out in, lays it out again once.
	page->text = (legal.substr(0, 100) + "changed").c_str();
	d->Redraw(0, 0);
	// The second frame has to reuse what the first laid out, so a change costs one pass and not
	// two.
	d->Redraw(0, 0);
	EXPECT_EQ(page->textLayout.passes, before + 3);
	page->rect = kaRectangle(10.0f, 0.0f, 300.0f, 400.0f);
	d->Redraw(0, 0);
	d->Redraw(0, 0);
	EXPECT_EQ(page->textLayout.passes, before + 4);
	// Setting the same text again is no change.
	page->text = (legal.substr(0, 100) + "changed").c_str();
	d->Redraw(0, 0);
	EXPECT_EQ(page->textLayout.passes, before + 4);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

namespace VELMOR_FILE_SCOPE {

namespace {

// Nine significant digits are enough to read back the same float, so the model works on exactly
// our numbers.
std::string LayoutNum(float v) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.9g", v);
	return text;
}

// The tolerance is relative above 1 and absolute below: with 1e-4, a model value of 500 allows
// 0.05 and one of 0.1 allows 0.0001. A NaN agrees with a NaN and with nothing else.
bool LayoutAgrees(float ours, float model, float tolerance = 1e-4f) {
	if (std::isnan(ours) || std::isnan(model)) {
		return std::isnan(ours) && std::isnan(model);
	}
	return std::fabs(ours - model) <= tolerance * std::max(1.0f, std::fabs(model));
}

// Keeps empty pieces, and a text without the separator comes back whole. sep must not be empty, or
// start would never move on.
std::vector<std::string> SplitOn(const std::string &text, const std::string &sep) {
	std::vector<std::string> out;
	size_t start = 0;
	while (true) {
		const size_t at = text.find(sep, start);
		out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
		if (at == std::string::npos) {
			return out;
		}
		start = at + sep.size();
	}
}

std::vector<float> Floats(const std::string &text) {
	std::istringstream in(text);
	std::vector<float> out;
	std::string word;
	while (in >> word) {
		// strtof also accepts "nan" and "inf", which reading a float from the stream would reject.
		out.push_back(std::strtof(word.c_str(), nullptr));
	}
	return out;
}

// The windows a file describes; the scroll bars widgets make for themselves are not among them.
void DepthFirst(kaWindow *w, std::vector<kaWindow *> &out) {
	// Returning here skips the scroll bar and all below it. The rest is listed parent first and
	// children in order, as the model's lines are.
	if (kaStr::Cmp(w->GetName(), "_scrollerWinV") == 0 || kaStr::Cmp(w->GetName(), "_scrollerWinH") == 0) {
		return;
	}
	out.push_back(w);
	for (int i = 0; i < w->children.Num(); i++) {
		DepthFirst(w->children[i], out);
	}
}

class WindowLayoutOracleTest : public WindowDrawTest {
public:
	// Parses a whole ".gui" file into the interface's desktop.
	kaWindow *LoadFile(const std::string &text, const char *source) {
		gui.SetSourceFile(source);
		gui.SetTime(1000);
		kaWindow *desktop = new kaWindow(&dc, &gui);
		gui.SetDesktop(desktop);
		kaParser src(text.c_str(), static_cast<int>(text.size()), source,
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		kaToken token;
		// Takes the keyword in front of the desktop's name; Parse expects to begin at the name, as
		// the text made by Load does.
		EXPECT_TRUE(src.ReadToken(&token));
		EXPECT_TRUE(desktop->Parse(&src, true)) << Fake().WarningLines();
		desktop->SetFlag(WINFLAG_DESKTOP);
		desktop->FixupParms();
		return desktop;
	}
	// Runs the model over the files, each laid out on this screen.
	std::vector<std::string> Model(const std::vector<std::string> &files, const std::string &rects) {
		// The expansion is read from the device context, so set the viewport and aspect correction
		// before calling this.
		float ex = 0.0f, ey = 0.0f;
		dc.GetVirtualScreenExpansion(640.0f, 480.0f, ex, ey);
		// "-" holds the place of the rectangle file when there is none, so the arguments after it
		// keep their positions.
		std::vector<std::string> args = {"layout", LayoutNum(ex), LayoutNum(ey), rects.empty() ? "-" : rects};
		args.insert(args.end(), files.begin(), files.end());
		const CommandResult run =
			RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/layout_reference.py", args);
		EXPECT_EQ(run.status, 0) << run.out;
		std::vector<std::string> lines;
		std::istringstream in(run.out);
		std::string line;
		while (std::getline(in, line)) {
			lines.push_back(line);
		}
		return lines;
	}
	// Lays the desktop out and compares every window with the model's lines for the file, from
	// next on; windows counts the windows compared.
	void ExpectLayoutAgrees(const std::string &file, const std::vector<std::string> &model, size_t &next,
		int &windows) {
		// next carries on from file to file. Finding this file's header there shows that the last
		// comparison used up exactly its own lines.
		ASSERT_LT(next, model.size());
		ASSERT_EQ(model[next], "file " + file);
		next++;
		kaWindow *desktop = gui.GetDesktop();
		desktop->CalcRects(0.0f, 0.0f);
		std::vector<kaWindow *> order;
		DepthFirst(desktop, order);
		size_t i = 0;
		int failures = 0;
		// Ends at the next file's header, at the end of the model or when the windows run out. The
		// check after the loop reports windows that the model did not mention.
		while (next < model.size() && model[next].rfind("file ", 0) != 0 && i < order.size()) {
			const std::string &line = model[next++];
			kaWindow *w = order[i++];
			// A line has three parts: the depth, name and 16 layout values, then the nine numbers
			// of the matrix, then probe points as "x y inside", separated by semicolons.
			const std::vector<std::string> parts = SplitOn(line, " | ");
			ASSERT_EQ(parts.size(), 3u) << line;
			std::istringstream head(parts[0]);
			int depth = 0;
			std::string name;
			head >> depth >> name;
			std::string restText;
			std::getline(head, restText);
			const std::vector<float> values = Floats(restText);
			ASSERT_EQ(values.size(), 16u) << line;
			ASSERT_EQ(name, w->GetName());
			// The order has to match the model's: draw, client and text rectangle, the origin and
			// the absolute position.
			const float ours[16] = {w->drawRect.x, w->drawRect.y, w->drawRect.w, w->drawRect.h, w->clientRect.x,
				w->clientRect.y, w->clientRect.w, w->clientRect.h, w->textRect.x, w->textRect.y, w->textRect.w,
				w->textRect.h, w->origin.x, w->origin.y, w->actualX, w->actualY};
			bool same = true;
			for (int k = 0; k < 16; k++) {
				same = same && LayoutAgrees(ours[k], values[k]);
			}
			// Starts from the identity, so that the matrix read back holds this window's transform
			// and nothing left by the one before.
			dc.SetTransformInfo(vec3_origin, mat3_identity);
			w->SetupTransforms(0.0f, 0.0f);
			kaVec3 org;
			kaMat3 mat;
			dc.GetTransformInfo(org, mat);
			const std::vector<float> matrix = Floats(parts[1]);
			// Walks the matrix row by row: k = 5 is row 1, column 2. A part that does not hold
			// nine numbers is not compared.
			for (int k = 0; k < 9 && matrix.size() == 9; k++) {
				same = same && std::fabs(mat[k / 3][k % 3] - matrix[k]) <= 1e-5f;
			}
			std::string contains;
			for (const std::string &probe : SplitOn(parts[2], " ; ")) {
				const std::vector<float> p = Floats(probe);
				if (p.size() == 3) {
					const bool inside = w->Contains(p[0], p[1]);
					same = same && inside == (p[2] != 0.0f);
					contains += inside ? '1' : '0';
				}
			}
			// The counter moves only for differing windows, and the first ten in a file are
			// printed; those already fail the test.
			if (!same && failures++ < 10) {
				std::string text;
				for (float v : ours) {
					text += LayoutNum(v) + " ";
				}
				for (int k = 0; k < 9; k++) {
					text += LayoutNum(mat[k / 3][k % 3]) + " ";
				}
				ADD_FAILURE() << file << "\n  model: " << line << "\n  ours:  " << text << contains;
			}
			windows++;
		}
		// Leaves no window's rotation behind for the next draw.
		dc.SetTransformInfo(vec3_origin, mat3_identity);
		EXPECT_EQ(i, order.size()) << file;
	}
};

// Random trees, on a 4:3 screen and on a wide one whose edges the windows align to.
TEST_F(WindowLayoutOracleTest, AgreesOnRandomTrees) {
	ScopedTempDir dir("layout-oracle");
	const CommandResult batch =
		RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/layout_reference.py", {"batch", dir.Path(), "60", "238"});
	ASSERT_EQ(batch.status, 0) << batch.out;
	int windows = 0;
	// The same files are used on both screens; the model is run again each time because its
	// answers depend on the expansion.
	for (int wide = 0; wide < 2; wide++) {
		engineWindowState.uiViewportWidth = wide ? 1280 : 640;
		engineWindowState.uiViewportHeight = wide ? 720 : 480;
		dc.SetAspectCorrection(wide != 0);
		dc.SetSize(640, 480);
		std::vector<std::string> files;
		for (int i = 0; i < 60; i++) {
			char name[16];
			// Gives "/000.gui" to "/059.gui", the names of the batch written above.
			std::snprintf(name, sizeof(name), "/%03d.gui", i);
			files.push_back(dir.Path() + name);
		}
		const std::vector<std::string> model = Model(files, "");
		// Starts at 0 for each screen and then runs through all 60 files.
		size_t next = 0;
		for (const std::string &path : files) {
			LoadFile(ReadFileBytes(path), "guis/layout.gui");
			ExpectLayoutAgrees(path, model, next, windows);
		}
	}
	dc.SetAspectCorrection(false);
	engineWindowState.uiViewportWidth = 640;
	engineWindowState.uiViewportHeight = 480;
	// Guards against agreement on next to nothing: over 120 layouts this asks for about 17 windows
	// in each.
	EXPECT_GE(windows, 2000);
}

// Every window of the demo's menu, its driven rectangles as the engine evaluated them.
TEST_F(WindowLayoutOracleTest, AgreesOnTheDemoMenu) {
	const std::string file = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui";
	kaWindow *desktop = LoadFile(ReadFileBytes(file), "guis/demo_menu.gui");
	// The state and the time are set before the expressions are evaluated, since the menu's
	// rectangles depend on them.
	gui.SetStateString("progress", "0.5");
	gui.SetTime(1234);
	desktop->RunTimeEvents(1234); // reads the state keys the expressions use
	ScopedTempDir dir("layout-demo");
	const std::string rects = dir.Path() + "/rects.txt";
	{
		// The block closes the stream at its end, so the file is complete on disk before the model
		// opens it.
		std::vector<kaWindow *> order;
		DepthFirst(desktop, order);
		std::ofstream out(rects);
		for (kaWindow *w : order) {
			// Driven rectangles are evaluated by the engine and handed to the model, which leaves
			// the layout itself as the thing compared.
			w->EvalRegs(-1, true);
			out << w->GetName() << " " << LayoutNum(w->rect.x()) << " " << LayoutNum(w->rect.y()) << " "
				<< LayoutNum(w->rect.w()) << " " << LayoutNum(w->rect.h()) << "\n";
		}
	}
	EXPECT_NEAR(Child("progress")->rect.w(), 200.0f + 9.0f, 1e-3f);
	int windows = 0;
	size_t next = 0;
	ExpectLayoutAgrees(file, Model({file}, rects), next, windows);
	EXPECT_EQ(windows, 6);
}

// Samples the test gives the meter, oldest first.
class GivenEmitter : public kaSoundEmitter {
public:
	void AmplitudeHistory(int, float *out, int count) override {
		for (int i = 0; i < count; i++) {
			// Missing samples are given as 0, so the meter may ask for more than the test
			// supplied.
			out[i] = i < static_cast<int>(samples.size()) ? samples[static_cast<size_t>(i)] : 0.0f;
		}
	}
	std::vector<float> samples;
};
class GivenWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *, int) override {}
	kaSoundEmitter *EmitterForIndex(int index) override { return index == 1 ? &emitter : nullptr; }
	GivenEmitter emitter;
};
class GivenSound : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return &world; }
	kaSoundWorld *GetSoundWorldFromId(int id) override { return id == 1 ? &world : nullptr; }
	GivenWorld world;
};

// The placement modes' texture windows, the meters' bars and the text measure against the model
// on random cases.
TEST_F(WindowLayoutOracleTest, BackgroundsMetersAndTextAgree) {
	// Each case adds one entry to lines, the question for the model, and one to ours, the engine's
	// answer. The two must stay the same length, because they are matched by index at the end.
	std::mt19937 rng(2381);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f);
	std::vector<std::string> lines;
	std::vector<std::vector<float>> ours;
	GivenSound sound;
	kaSoundSystem *savedSound = soundSystem;
	soundSystem = &sound;
	ScopedCVar retained(ui_retained, "1");
	ScopedCVar motion(ui_retainedReducedMotion, "0");

	kaWindow *d = Load("windowDef m { rect 0, 0, 10, 10 }");
	kaWindow *m = Child("m");
	const unsigned int modes[3] = {WINFLAG_MATCANVASFILL, WINFLAG_MATCOVER, WINFLAG_MATFIT};
	for (int i = 0; i < 700; i++) {
		const int mode = i % 3;
		SizedMaterial art("gfx/art", 1 + static_cast<int>(unit(rng) * 1000), 1 + static_cast<int>(unit(rng) * 1000));
		m->background = &art;
		m->flags = modes[mode];
		const kaRectangle r(std::floor(unit(rng) * 300), std::floor(unit(rng) * 200), 1 + std::floor(unit(rng) * 300),
			1 + std::floor(unit(rng) * 250));
		render.Reset();
		m->DrawBackground(r);
		// A unit rectangle put through AdjustCoords comes back as the scale in each direction,
		// which is what the model needs.
		float ax = 0, ay = 0, aw = 1, ah = 1;
		dc.AdjustCoords(&ax, &ay, &aw, &ah);
		lines.push_back("P " + std::to_string(mode + 1) + " " + std::to_string(art.GetImageWidth()) + " " +
			std::to_string(art.GetImageHeight()) + " " + LayoutNum(r.x) + " " + LayoutNum(r.y) + " " + LayoutNum(r.w) +
			" " + LayoutNum(r.h) + " " + LayoutNum(dc.GetCanvasAspect()) + " " + LayoutNum(aw) + " " + LayoutNum(ah));
		std::vector<float> got;
		// Any other number of quads leaves got empty, and the comparison then fails on the size.
		if (render.quads.size() == 1) {
			const auto &q = render.quads[0];
			got = {q.v[0].xyz.x, q.v[0].xyz.y, q.v[2].xyz.x - q.v[0].xyz.x, q.v[2].xyz.y - q.v[0].xyz.y, q.v[0].st.x,
				q.v[0].st.y, q.v[2].st.x, q.v[2].st.y};
		}
		ours.push_back(got);
	}
	m->background = nullptr;

	for (int i = 0; i < 700; i++) {
		// Even cases use the radio meter and odd ones the voice meters. Half of the radio cases
		// get the named art and the others a different material.
		const bool radio = i % 2 == 0;
		const bool artName = i % 4 == 0;
		const char *source = radio ? "guis/hud.gui" : "guis/mphud.gui";
		const char *window = radio ? "waveform" : (i % 3 ? "aud1_wave" : "aud2_wave");
		Load(std::string("windowDef ") + window + " { rect 0, 0, 10, 10 }", source);
		kaWindow *w = Child(window);
		// The state prefix has to go with the window chosen above: aud1_wave with
		// voice_self_audio, and aud2_wave with voice_audio.
		const char *prefix = radio ? "radio_audio" : (i % 3 ? "voice_self_audio" : "voice_audio");
		gui.SetStateString(va("%s_emitter", prefix), "1");
		gui.SetStateString(va("%s_channel", prefix), "2");
		SizedMaterial art(artName ? "gfx/guis/hud/s_waveform" : "gfx/guis/hud/other", 64, 16);
		w->background = &art;
		const int count = radio ? 40 : 24;
		sound.world.emitter.samples.clear();
		std::string samples;
		for (int k = 0; k < count; k++) {
			// Runs from -0.2 to 1.2, so some samples lie below 0 and some above 1.
			const float v = unit(rng) * 1.4f - 0.2f;
			sound.world.emitter.samples.push_back(v);
			samples += " " + LayoutNum(v);
		}
		const kaRectangle r(std::floor(unit(rng) * 300), std::floor(unit(rng) * 200), 1 + std::floor(unit(rng) * 300),
			1 + std::floor(unit(rng) * 120));
		render.Reset();
		w->DrawBackground(r);
		std::vector<float> got;
		for (const auto &q : render.quads) {
			// Four numbers per bar, corner and size, so the length of the list also checks how
			// many bars there are.
			got.insert(got.end(), {q.v[0].xyz.x, q.v[0].xyz.y, q.v[2].xyz.x - q.v[0].xyz.x, q.v[2].xyz.y - q.v[0].xyz.y});
		}
		ours.push_back(got);
		lines.push_back(std::string("M ") + (radio ? "0 " : "1 ") + (artName && radio ? "1 " : "0 ") + LayoutNum(r.x) +
			" " + LayoutNum(r.y) + " " + LayoutNum(r.w) + " " + LayoutNum(r.h) + samples);
		w->background = nullptr;
	}
	soundSystem = savedSound;

	kaWindow *t = Load("windowDef t { rect 0, 0, 10, 10 textscale 0.25 }")->GetChild(0);
	const char *const pieces[] = {"a", "b", "c", " ", "  ", "^1", "^x", "\n", "de", "fgh"};
	for (int i = 0; i < 700; i++) {
		std::string text;
		const int n = static_cast<int>(unit(rng) * 30);
		for (int k = 0; k < n; k++) {
			// The remainder keeps the index below 10 should the random float round up to 1.
			text += pieces[static_cast<size_t>(unit(rng) * 10) % 10];
		}
		// Periods of 2, 3 and 5 bring each combination of the three switches up within 30 cases.
		const bool ellipsis = i % 2 == 0;
		const bool oneLine = i % 3 == 0;
		const bool edges = i % 5 < 3;
		t->ellipsis = ellipsis;
		t->oneLine = oneLine;
		t->text = text.c_str();
		// From about -5 to 85 units, which includes widths with no room for any glyph.
		t->textRect.w = std::floor(unit(rng) * 90) - 5;
		const float legacy[4] = {0, 0, 0, 0};
		if (edges) {
			gui.PublishLegacyEdges(legacy);
		} else {
			gui.ClearLegacyEdges();
		}
		t->measuredFont = -1; // a fresh measure for every case
		t->MeasureText();
		std::string encoded;
		for (char c : text) {
			// A real line break would split the case in the file, where each case has one line, so
			// it is written as a backslash and an n.
			encoded += c == '\n' ? std::string("\\n") : std::string(1, c);
		}
		std::string shown = "-";
		if (t->displayTextValid) {
			shown.clear();
			for (char c : std::string(t->displayText.c_str())) {
				// Blanks and line breaks are replaced so that the shown text is one word for the
				// stream that reads the model's answer. "-" means that the text was not cut or
				// joined.
				shown += c == ' ' ? '_' : (c == '\n' ? '|' : c);
			}
		}
		lines.push_back("T 0.25 0 " + LayoutNum(t->textRect.w) + " " + (ellipsis ? "1 " : "0 ") + (oneLine ? "1 " : "0 ") +
			(edges ? "1 " : "0 ") + encoded);
		ours.push_back({t->measuredWidth, t->measuredLines});
		lines.back() += "\t" + shown; // kept apart: the model does not read it
	}
	gui.ClearLegacyEdges();

	ScopedTempDir dir("layout-cases");
	const std::string path = dir.Path() + "/cases.txt";
	std::vector<std::string> shownOurs;
	{
		std::ofstream out(path);
		// Works on the stored line itself: the tail after the tab moves to shownOurs, and the file
		// and later messages get the line without it. The block closes the file before the script
		// reads it.
		for (std::string &line : lines) {
			const size_t tab = line.find('\t');
			shownOurs.push_back(tab == std::string::npos ? "" : line.substr(tab + 1));
			if (tab != std::string::npos) {
				line.resize(tab);
			}
			out << line << "\n";
		}
	}
	const CommandResult run =
		RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/layout_reference.py", {"cases", path});
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream answers(run.out);
	std::string answer;
	size_t i = 0;
	int failures = 0;
	// The answers come one per case and in the same order, so i serves both lists.
	while (std::getline(answers, answer) && i < lines.size()) {
		bool same;
		if (lines[i][0] == 'T') {
			std::istringstream in(answer);
			float width = 0, count = 0;
			std::string shown;
			in >> width >> count >> shown;
			// The width is allowed a tolerance, but the number of lines and the shown text must
			// match exactly.
			same = LayoutAgrees(ours[i][0], width) && ours[i][1] == count && shown == shownOurs[i];
		} else {
			const std::vector<float> model = Floats(answer);
			same = model.size() == ours[i].size();
			for (size_t k = 0; same && k < model.size(); k++) {
				// Ten times looser than for the layout, as these values go through further ratios.
				same = LayoutAgrees(ours[i][k], model[k], 1e-3f);
			}
		}
		if (!same && failures++ < 10) {
			std::string text;
			for (float v : ours[i]) {
				text += LayoutNum(v) + " ";
			}
			ADD_FAILURE() << lines[i] << "\n  model: " << answer << "\n  ours:  " << text << shownOurs[i];
		}
		i++;
	}
	// A script that answered fewer cases than it was asked would otherwise pass unnoticed.
	EXPECT_EQ(i, lines.size());
	(void)d;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
