/*
 * Swaps the engine's window state and render system for test ones around each test, parses a
 * desktop from text, and lets a test find, press and draw the windows in it. SetUp installs the
 * recorder and prepares the device context; Load builds the window tree, Child looks into it,
 * Press and Type send events straight to one window, and Draw leaves a single redraw's quads in
 * render. Load has to come before Child and Draw, because both go through the GUI's current
 * desktop. TearDown puts the saved globals back.
 */
#pragma once

// The widget tests' world: a real device context over a render system that records every quad,
// on an unscaled 640 x 480 screen with a bitmap font whose glyphs are equally wide, and a legacy
// interface whose desktop is parsed from a script text.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/input/KeyCodes.h"
#include "lib/geometry/DrawVert.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "platform/SDLWindow.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/GlyphGridFontdat.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace widgetFixture {


// Records each quad with the colour last set.
class RecordingRender : public FakeRenderSystem {
public:
	struct quad_t {
		kaDrawVert v[4];
		const kaMaterial *material;
		kaVec4 color;
	};
	bool RegisterFont(const char *name, fontInfoEx_t &font) override { return tr.RegisterFont(name, font); }
	void SetColor(const kaVec4 &rgba) override {
		FakeRenderSystem::SetColor(rgba);
		color = rgba;
	}
	void DrawStretchPic(const kaDrawVert *verts, const int *, int vertCount, int, const kaMaterial *material, bool,
	                    float, float, float, float) override {
		// Only four-vertex pictures are kept, so an empty list means no quads, not that nothing
		// was drawn.
		if (vertCount != 4) {
			return;
		}
		quad_t q;
		for (int i = 0; i < 4; i++) {
			q.v[i] = verts[i];
		}
		q.material = material;
		q.color = color;
		quads.push_back(q);
	}
	using FakeRenderSystem::DrawStretchPic;
	std::vector<quad_t> quads;
	// White until the first SetColor. Draw clears the quads but not this, so the last colour
	// carries over into the next redraw.
	kaVec4 color{1, 1, 1, 1};
};

class WidgetFixture : public DeclFixture {
public:
	// The table rows reach the fixture from lambdas.
	FakeCommon &Fake() { return Common(); }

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
		// Held as a string copy, because the cvar is overwritten on the next line.
		savedLang = cvarSystem->GetCVarString("sys_lang");
		cvarSystem->SetCVarString("sys_lang", "english");
		for (const char *size : {"_12", "_24", "_48"}) {
			// size + 1 skips the underscore: "_12" gives 12.0 for the glyph grid.
			Put(std::string("fonts/english/chain") + size + ".fontdat", velmorTest::GlyphGridFontdat(static_cast<float>(std::atof(size + 1))));
		}
		declManagerLocal.Init();
		// A failure here leaves SetUp early and skips the test body, but googletest still calls
		// TearDown.
		ASSERT_EQ(kaDeviceContext::fonts.Num(), 0) << "another test left GUI fonts registered";
		dc.Init();
		dc.SetSize(640, 480);
		dc.SetOverstrike(false);
	}
	void TearDown() override {
		// The windows were built with a pointer to dc, so the desktop is detached before dc shuts
		// down.
		gui.SetDesktop(nullptr);
		dc.Shutdown();
		R_DoneFreeType(false);
		cvarSystem->SetCVarString("sys_lang", savedLang.c_str());
		R_SyncFontCodePage();
		renderSystem = savedRender;
		engineWindowState = savedWindow;
		DeclFixture::TearDown();
	}
public:
	// Parses a desktop from the body text, with the device context, at GUI time 1000.
	kaWindow *Load(const std::string &body, const char *source = "guis/widgets.gui") {
		gui.SetSourceFile(source);
		gui.SetTime(1000);
		kaWindow *desktop = new kaWindow(&dc, &gui);
		gui.SetDesktop(desktop);
		const std::string text = "Desktop { rect 0, 0, 640, 480 " + body + " }";
		kaParser src(text.c_str(), static_cast<int>(text.size()), source,
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT);
		// A failed parse is reported with the collected warnings but does not stop the test; the
		// desktop is returned either way.
		EXPECT_TRUE(desktop->Parse(&src, true)) << Common().WarningLines();
		desktop->SetFlag(WINFLAG_DESKTOP);
		desktop->FixupParms();
		return desktop;
	}
public:
	// Null both when no child has the name and when the child is not a T. After another Load the
	// lookup must be repeated, since it searches the new desktop.
	template <class T> T *Child(const char *name) {
		drawWin_t *found = gui.GetDesktop()->FindChildByName(name);
		return found != nullptr ? dynamic_cast<T *>(found->win) : nullptr;
	}
public:
	void Draw() {
		render.quads.clear();
		gui.GetDesktop()->Redraw(0.0f, 0.0f);
	}
	static sysEvent_s Key(int key, bool down = true) {
		sysEvent_s ev{};
		ev.evType = SE_KEY;
		ev.evValue = key;
		ev.evValue2 = down ? 1 : 0;
		return ev;
	}
	static sysEvent_s Char(int ch) {
		sysEvent_s ev{};
		ev.evType = SE_CHAR;
		ev.evValue = ch;
		return ev;
	}
	// A press and its release, to the window itself.
	static const char *Press(kaWindow *w, int key) {
		const sysEvent_s down = Key(key, true);
		const char *ret = w->HandleEvent(&down, nullptr);
		// The reply is copied before the release is sent, so handling the release cannot change
		// what the caller sees. A null reply becomes an empty string.
		const std::string kept = ret != nullptr ? ret : "";
		const sysEvent_s up = Key(key, false);
		w->HandleEvent(&up, nullptr);
		// Shared by all calls: the returned pointer holds good only until the next Press.
		static std::string last;
		last = kept;
		return last.c_str();
	}
	static void Type(kaWindow *w, const std::string &text) {
		// Unsigned, so bytes above 127 arrive as 128 to 255 and not as negative characters.
		for (unsigned char c : text) {
			const sysEvent_s ev = Char(c);
			w->HandleEvent(&ev, nullptr);
		}
	}
	// A missing key reads as "(absent)", which keeps it apart from a key set to an empty string.
	std::string State(const char *key) const {
		const kaKeyValue *kv = gui.State().FindKey(key);
		return kv != nullptr ? kv->Value().c_str() : "(absent)";
	}

	RecordingRender render;
	kaDeviceContext dc;
	kaUserInterfaceLocal gui;
	sdlWindowState_t savedWindow;
	kaRenderSystem *savedRender = nullptr;
	std::string savedLang;
};

} // namespace widgetFixture
