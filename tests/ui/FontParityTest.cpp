// The font parity self-test in-process: over the demo's fonts (no marine artwork), with and without
// TrueType atlases, with a marine glyph table that is there but broken, and with one that is not
// the game's; and what it leaves of the GUIs' shared device context.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "platform/SDLWindow.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/DeclFixture.h"
#include "support/FakeRenderSystem.h"
#include "ui/FontParity.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const PASSED = "uiFontParitySelfTest passed: retail glyph metrics, atlas upload, icon and key-bind sizing, "
                           "cursor handling, alignment, aspect expansion, and clipping are stable\n";
const char *const MARINE_SKIP =
    "uiFontParitySelfTest: skipping marine font cases, no marine glyph source is installed\n";
const char *const TRUETYPE_SKIP = "uiFontParitySelfTest: skipping retail atlas parity cases, r_useTrueTypeFonts is "
                                  "enabled; set it to 0 to run them\n";

// A bitmap glyph table of one size, every glyph alike.
std::string Fontdat(float pointSize) {
	std::vector<float> floats(256 * 9 + 4, 0.0f);
	for (int g = 32; g < 256; g++) {
		float *f = &floats[g * 9];
		f[0] = pointSize / 4.0f;
		f[1] = pointSize / 2.0f;
		f[2] = pointSize / 3.0f;
		f[4] = pointSize * 0.4f;
		f[7] = 1.0f / 32.0f;
		f[8] = 1.0f / 32.0f;
	}
	floats[256 * 9 + 0] = pointSize;
	floats[256 * 9 + 1] = pointSize * 1.25f;
	floats[256 * 9 + 2] = pointSize;
	floats[256 * 9 + 3] = pointSize * 0.25f;
	std::string out(reinterpret_cast<const char *>(floats.data()), floats.size() * 4);
	out.append(4, '\0');
	return out;
}

class FontRender : public FakeRenderSystem {
public:
	bool RegisterFont(const char *name, fontInfoEx_t &font) override { return tr.RegisterFont(name, font); }
};

class FontParityTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedWindow = engineWindowState;
		engineWindowState = sdlWindowState_t{};
		savedRender = renderSystem;
		renderSystem = &render;
		render.openGLRunning = true;
		savedLang = cvarSystem->GetCVarString("sys_lang");
		savedTrueType = cvarSystem->GetCVarString("r_useTrueTypeFonts");
		cvarSystem->SetCVarString("sys_lang", "english");
		cvarSystem->SetCVarBool("r_useTrueTypeFonts", false);
		declManagerLocal.Init();
		ASSERT_EQ(kaDeviceContext::fonts.Num(), 0) << "another test left GUI fonts registered";
	}
	void TearDown() override {
		shared.Shutdown();
		R_DoneFreeType(false);
		cvarSystem->SetCVarString("sys_lang", savedLang.c_str());
		cvarSystem->SetCVarString("r_useTrueTypeFonts", savedTrueType.c_str());
		R_SyncFontCodePage();
		renderSystem = savedRender;
		engineWindowState = savedWindow;
		DeclFixture::TearDown();
	}

	bool Run() {
		Common().Clear();
		return UI_FontParity_RunSelfTest();
	}
	bool Printed(const char *text) const { return scopedOutput().find(text) != std::string::npos; }
	std::string scopedOutput() const { return const_cast<FontParityTest *>(this)->Common().Output(); }

	FontRender render;
	kaDeviceContext &shared = *uiManagerLocal.GetDC();
	sdlWindowState_t savedWindow;
	kaRenderSystem *savedRender = nullptr;
	std::string savedLang;
	std::string savedTrueType;
};

TEST_F(FontParityTest, PassesOnTheDemoDataWithTheMarineCasesSkipped) {
	EXPECT_TRUE(Run()) << Common().WarningLines();
	EXPECT_TRUE(Printed(MARINE_SKIP)) << Common().Output();
	EXPECT_FALSE(Printed(TRUETYPE_SKIP));
	// The missing demo fonts are the renderer's to report; no case failed.
	EXPECT_FALSE(Common().Warned("uiFontParitySelfTest")) << Common().WarningLines();
	const std::string out = Common().Output();
	ASSERT_GE(out.size(), std::strlen(PASSED));
	EXPECT_EQ(out.substr(out.size() - std::strlen(PASSED)), PASSED);
}

TEST_F(FontParityTest, TrueTypeAtlasesSkipTheRetailCases) {
	cvarSystem->SetCVarBool("r_useTrueTypeFonts", true);
	EXPECT_TRUE(Run()) << Common().WarningLines();
	EXPECT_TRUE(Printed(TRUETYPE_SKIP)) << Common().Output();
	EXPECT_FALSE(Printed(MARINE_SKIP));
	EXPECT_TRUE(Printed(PASSED));
	// Nothing was registered for the retail cases.
	EXPECT_EQ(kaDeviceContext::fonts.Num(), 0);
}

// A marine glyph table that is installed but does not register is a fault, not a skip.
TEST_F(FontParityTest, ABrokenMarineFontFails) {
	Put("fonts/english/marine_12.fontdat", "not a glyph table");
	EXPECT_FALSE(Run());
	EXPECT_FALSE(Printed(MARINE_SKIP));
	EXPECT_FALSE(Printed(PASSED));
	EXPECT_TRUE(Common().Warned("uiFontParitySelfTest: hud radio marine font registered was 0, expected 1"))
	    << Common().WarningLines();
}

// A marine font that registers but is not the game's runs the marine and atlas cases, which report
// both values of what differs.
TEST_F(FontParityTest, AMarineFontOtherThanTheGamesIsMeasured) {
	for (int size : {12, 24, 48}) {
		Put("fonts/english/marine_" + std::to_string(size) + ".fontdat", Fontdat(static_cast<float>(size)));
	}
	EXPECT_FALSE(Run());
	EXPECT_FALSE(Printed(MARINE_SKIP));
	EXPECT_FALSE(Common().Warned("hud radio marine font registered"));
	EXPECT_TRUE(Common().Warned("uiFontParitySelfTest: hud radio incoming width was ")) << Common().WarningLines();
	EXPECT_TRUE(Common().Warned(", expected 57")) << Common().WarningLines();
	// The glyph clip cases do not depend on the font and still pass.
	EXPECT_FALSE(Common().Warned("parent clip")) << Common().WarningLines();
	EXPECT_FALSE(Common().Warned("glyph partial")) << Common().WarningLines();
	// The test registered the font in the shared list.
	bool registered = false;
	for (int i = 0; i < kaDeviceContext::fonts.Num(); i++) {
		registered = registered || kaStr::Icmp(kaDeviceContext::fonts[i].name, "fonts/marine") == 0;
	}
	EXPECT_TRUE(registered);
}

// The GUIs' own context keeps its clip stack, transform, colours, capture and icons.
TEST_F(FontParityTest, LeavesTheSharedDeviceContextAsItWas) {
	for (int size : {12, 24, 48}) {
		Put("fonts/english/marine_" + std::to_string(size) + ".fontdat", Fontdat(static_cast<float>(size)));
		Put("fonts/english/chain_" + std::to_string(size) + ".fontdat", Fontdat(static_cast<float>(size)));
	}
	shared.Init();
	shared.RegisterIcon("zzz", "_white");
	shared.PushClipRect(10.0f, 20.0f, 300.0f, 200.0f);
	shared.PushClipRect(15.0f, 25.0f, 100.0f, 50.0f);
	const kaMat3 turned(kaVec3(0, 1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, 1));
	shared.SetTransformInfo(kaVec3(5, 6, 7), turned);
	shared.SetDrawColor(kaVec4(0.1f, 0.2f, 0.3f, 0.4f), nullptr);
	kaList<velmor::ui::HudPrimitive> capture;
	shared.hudCapture = &capture;
	shared.groupScale = 0.5f;
	shared.SetCursor(1);
	const int chain = shared.FindFont("fonts/chain");
	ASSERT_GE(chain, 0);
	// No room left in the list: the marine font's registration moves it.
	kaDeviceContext::fonts.Resize(kaDeviceContext::fonts.Num());
	const fontInfoEx_t *const listBefore = kaDeviceContext::fonts.Ptr();
	shared.SetFont(chain);
	shared.SetFontByScale(0.2f);

	const std::vector<kaRectangle> clips(shared.ClipRects().Ptr(), shared.ClipRects().Ptr() + shared.ClipRects().Num());
	const std::vector<kaStr> codes(kaStr::iconEscapeCodes.Ptr(), kaStr::iconEscapeCodes.Ptr() + kaStr::iconEscapeCodes.Num());
	const int fontsBefore = kaDeviceContext::fonts.Num();
	const kaVec4 color = shared.DrawColor();
	const kaVec4 base = shared.TextBaseColor();
	const std::string activeName = shared.ActiveFontEntry()->name;
	const float activePoint = shared.ActiveFontSize()->pointSize;

	Run();
	EXPECT_NE(kaDeviceContext::fonts.Ptr(), listBefore);

	ASSERT_EQ(shared.ClipRects().Num(), static_cast<int>(clips.size()));
	for (size_t i = 0; i < clips.size(); i++) {
		const kaRectangle &r = shared.ClipRects()[static_cast<int>(i)];
		EXPECT_EQ(r.x, clips[i].x);
		EXPECT_EQ(r.y, clips[i].y);
		EXPECT_EQ(r.w, clips[i].w);
		EXPECT_EQ(r.h, clips[i].h);
	}
	kaVec3 origin;
	kaMat3 mat;
	shared.GetTransformInfo(origin, mat);
	EXPECT_EQ(origin, kaVec3(5, 6, 7));
	EXPECT_TRUE(mat.Compare(turned));
	EXPECT_EQ(shared.DrawColor(), color);
	EXPECT_EQ(shared.TextBaseColor(), base);
	EXPECT_EQ(shared.hudCapture, &capture);
	EXPECT_EQ(capture.Num(), 0);
	EXPECT_EQ(shared.groupScale, 0.5f);
	EXPECT_EQ(shared.GetCursor(), 1);
	EXPECT_TRUE(shared.ClippingEnabled());
	// The active font is found again by its entry, which the list may have moved.
	ASSERT_NE(shared.ActiveFontEntry(), nullptr);
	EXPECT_EQ(shared.ActiveFontEntry()->name, activeName);
	EXPECT_EQ(shared.ActiveFontSize()->pointSize, activePoint);
	// The list gains the marine font alone; the icon codes the GUIs registered are all still there.
	EXPECT_EQ(kaDeviceContext::fonts.Num(), fontsBefore + 1);
	ASSERT_EQ(kaStr::iconEscapeCodes.Num(), static_cast<int>(codes.size()));
	for (size_t i = 0; i < codes.size(); i++) {
		EXPECT_EQ(kaStr::iconEscapeCodes[static_cast<int>(i)], codes[i]);
	}
	int kind = 0;
	EXPECT_GT(kaStr::IsEscape("^izzz", &kind), 0);
	shared.hudCapture = nullptr;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
