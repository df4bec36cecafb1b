// The game module's HUD primitives through the manager: glyph text from the device context's own
// layout, and primitive lists presented through retained HUDs kept by name, over a faked retained
// runtime.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "platform/SDLWindow.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeRenderSystem.h"
#include "support/FakeRetainedView.h"
#include "ui/dc/DeviceContext.h"
#include "ui/hud/RetainedHud.h"
#include "ui/manager/ManagerFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Every glyph p/4 wide, p/2 high, p/3 apart, its top p * 0.4 above the baseline.
std::string LowpixelFontdat(float pointSize) {
	// The buffer holds 256 glyph records of nine floats and then four floats for the whole font,
	// 2308 in all. The zero fill matters: codes below 32 and slot 3 of each record are not written
	// again.
	std::vector<float> floats(256 * 9 + 4, 0.0f);
	for (int g = 32; g < 256; g++) {
		float *f = &floats[g * 9];
		f[0] = pointSize / 4.0f;
		f[1] = pointSize / 2.0f;
		f[2] = pointSize / 3.0f;
		f[4] = pointSize * 0.4f;
		// Texture cells lie on a 16 by 16 grid by character code: 'A' is 65, so column 1 and row 4
		// give 0.0625 and 0.25, and the cell ends 1/32 further on.
		f[5] = static_cast<float>(g % 16) / 16.0f;
		f[6] = static_cast<float>(g / 16) / 16.0f;
		f[7] = f[5] + 1.0f / 32.0f;
		f[8] = f[6] + 1.0f / 32.0f;
	}
	floats[256 * 9 + 0] = pointSize;
	floats[256 * 9 + 1] = pointSize * 1.25f;
	floats[256 * 9 + 2] = pointSize;
	floats[256 * 9 + 3] = pointSize * 0.25f;
	// The floats go out as raw bytes in the host's own order, 9232 of them, and the four zero
	// bytes bring the file to 9236.
	std::string out(reinterpret_cast<const char *>(floats.data()), floats.size() * 4);
	out.append(4, '\0');
	return out;
}

// Font registration goes to the real render system object while the rest stays faked, so the
// device context gets its glyphs from the fontdat files the test writes.
class FontRender : public FakeRenderSystem {
public:
	bool RegisterFont(const char *name, fontInfoEx_t &font) override { return tr.RegisterFont(name, font); }
};

bool HudViewport(velmor::ui::Viewport &viewport) {
	viewport = velmor::ui::Viewport();
	viewport.width = 1280;
	viewport.height = 720;
	return true;
}

class HudPrimitivesTest : public ManagerFixture {
protected:
	// The files go in before the declaration manager starts, because the material lookups below
	// need hud.mtr to have been read. The catalog pointer is static and outlives a test, so it is
	// cleared here as well as in TearDown.
	void SetUp() override {
		ManagerFixture::SetUp();
		kaRetainedHud::catalog = nullptr;
		RetainedUI_DefaultViewportQuery() = HudViewport;
		cvarSystem->SetCVarString("ui_retained", "1");
		Put(kaRetainedHud::Registry,
		    R"({"version": 1, "materials": {"hud/bar": "bar"}, "images": ["hud/icon"]})");
		Put(kaRetainedHud::Artwork, "{\"format\": \"retained-ui\", \"version\": 1, \"id\": \"velmor.hud-artwork\", \"root\": {\"id\": \"artwork\", \"type\": \"group\"}}");
		Put("materials/hud.mtr", "hud/bar { { blend blend map _white } }\nhud/icon { { map _white } }\n");
		declManagerLocal.Init();
		bar = declManager->FindMaterial("hud/bar", false);
		icon = declManager->FindMaterial("hud/icon", false);
		ASSERT_NE(bar, nullptr);
		ASSERT_NE(icon, nullptr);
	}
	void TearDown() override {
		// The generated HUDs go first, while the fake view and the base fixture still stand to
		// take their destruction.
		uiManagerLocal.ClearHudPrimitives();
		kaRetainedHud::catalog = nullptr;
		RetainedUI_DefaultViewportQuery() = nullptr;
		ManagerFixture::TearDown();
	}
	static uiHudPrimitive_t Primitive(const kaMaterial *material, bool glyph = false) {
		// The braces zero what is not set below, so the quad runs (0,0), (10,0), (10,5), (0,5) and
		// st reads 0, 0, 1, 1.
		uiHudPrimitive_t p{};
		p.corners[1][0] = 10.0f;
		p.corners[2][0] = 10.0f;
		p.corners[2][1] = 5.0f;
		p.corners[3][1] = 5.0f;
		p.st[2] = p.st[3] = 1.0f;
		p.color[0] = p.color[1] = p.color[2] = p.color[3] = 1.0f;
		p.material = material;
		p.glyph = glyph;
		return p;
	}
	kaList<uiHudPrimitive_t> List(int count, const kaMaterial *material) const {
		kaList<uiHudPrimitive_t> list;
		for (int i = 0; i < count; i++) {
			list.Append(Primitive(material));
		}
		return list;
	}

	FakeRetainedView fake;
	const kaMaterial *bar = nullptr;
	const kaMaterial *icon = nullptr;
};

TEST_F(HudPrimitivesTest, UnusableTextLeavesTheListEmptyAndFreed) {
	const struct {
		const char *text;
		float scale, width, height;
	} cases[] = {{"AB", 1.0f, 4.0f, 20.0f}, {"AB", 0.0f, 100.0f, 20.0f}, {"AB", 1.0f, 100.0f, 4.0f},
		{"", 1.0f, 100.0f, 20.0f}, {nullptr, 1.0f, 100.0f, 20.0f}, {"AB", -1.0f, 100.0f, 20.0f},
		{"AB", std::numeric_limits<float>::quiet_NaN(), 100.0f, 20.0f},
		{"AB", 1.0f, std::numeric_limits<float>::quiet_NaN(), 20.0f}};
	for (const auto &c : cases) {
		// The list starts with 20 entries, so adding nothing is not enough to pass: the builder
		// has to drop the old entries and release their storage too.
		kaList<uiHudPrimitive_t> out = List(20, bar);
		uiManagerLocal.BuildHudText(c.text, c.scale, c.width, c.height, out);
		EXPECT_EQ(out.Num(), 0) << c.scale << " " << c.width;
		EXPECT_EQ(out.NumAllocated(), 0);
	}
}

TEST_F(HudPrimitivesTest, TextFollowsTheDeviceContextsGlyphLayout) {
	FontRender render;
	render.openGLRunning = true;
	kaRenderSystem *savedRender = renderSystem;
	renderSystem = &render;
	const sdlWindowState_t savedWindow = engineWindowState;
	engineWindowState.uiViewportWidth = 640;
	engineWindowState.uiViewportHeight = 480;
	const std::string savedLang = cvarSystem->GetCVarString("sys_lang");
	cvarSystem->SetCVarString("sys_lang", "english");
	for (const char *size : {"_12", "_24", "_48"}) {
		// Skipping the underscore lets atof read the size, so "_12" writes lowpixel_12.fontdat
		// with glyphs 3 wide, 6 high and 4 apart.
		Put(std::string("fonts/english/lowpixel") + size + ".fontdat", LowpixelFontdat(std::atof(size + 1)));
	}
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	dc->Init();
	dc->SetSize(640, 480);

	kaList<uiHudPrimitive_t> out;
	uiManagerLocal.BuildHudText("AB", 1.0f, 100.0f, 20.0f, out);
	// The same text, scale and box go through the device context's own capture, which serves as
	// the reference for the list built above.
	kaList<velmor::ui::HudPrimitive> layout;
	dc->CaptureLegacyText("AB", "fonts/lowpixel", 1.0f, 100.0f, 20.0f, 1, true, layout);

	// Globals are put back before the first ASSERT, since a failing one returns from the test and
	// would leave renderSystem pointing at a dead local. The language is restored ahead of
	// R_SyncFontCodePage, so the sync runs under the old setting.
	dc->Shutdown();
	R_DoneFreeType(false);
	cvarSystem->SetCVarString("sys_lang", savedLang.c_str());
	R_SyncFontCodePage();
	engineWindowState = savedWindow;
	renderSystem = savedRender;

	ASSERT_EQ(out.Num(), 2);
	ASSERT_EQ(layout.Num(), 2);
	for (int i = 0; i < out.Num(); i++) {
		const uiHudPrimitive_t &p = out[i];
		EXPECT_EQ(memcmp(p.corners, layout[i].corners, sizeof(p.corners)), 0);
		EXPECT_EQ(memcmp(p.st, layout[i].st, sizeof(p.st)), 0);
		// The index serves both the four corners and the four colour channels. In a box 100 wide
		// the limits 2 and 98 leave a margin of 2 on either side.
		for (int c = 0; c < 4; c++) {
			EXPECT_GE(p.corners[c][0], 2.0f);
			EXPECT_LE(p.corners[c][0], 98.0f);
			// Lines start at the text rectangle's top; a glyph taller than the line is cut at the box.
			EXPECT_GE(p.corners[c][1], 2.0f);
			EXPECT_LE(p.corners[c][1], 20.0f);
			EXPECT_EQ(p.color[c], 1.0f);
		}
		EXPECT_TRUE(p.glyph);
		// No declaration defines the font's glyph pages: the default material stands in.
		ASSERT_NE(p.material, nullptr);
		EXPECT_STREQ(p.material->GetName(), layout[i].material.c_str());
		const uint8_t zero[7] = {};
		EXPECT_EQ(memcmp(p.padding, zero, sizeof(zero)), 0);
	}
	EXPECT_LT(out[0].corners[0][0], out[1].corners[0][0]);
}

TEST_F(HudPrimitivesTest, ListsReachTheirRetainedHud) {
	// An empty list is presented too.
	EXPECT_TRUE(uiManagerLocal.DrawHudPrimitives("game", kaList<uiHudPrimitive_t>()));
	EXPECT_EQ(fake.presentations, 1);
	EXPECT_TRUE(fake.presented.empty());

	kaList<uiHudPrimitive_t> list;
	list.Append(Primitive(bar));
	list.Append(Primitive(icon));
	list.Append(Primitive(icon, true));
	list[1].color[3] = 0.5f;
	EXPECT_TRUE(uiManagerLocal.DrawHudPrimitives("game", list));
	ASSERT_EQ(fake.presented.size(), 3u);
	EXPECT_STREQ(fake.presented[0].material.c_str(), "hud/bar");
	EXPECT_STREQ(fake.presented[0].artwork.c_str(), "bar");
	EXPECT_EQ(fake.presented[0].corners[2][0], 10.0f);
	EXPECT_EQ(fake.presented[1].color[3], 0.5f);
	EXPECT_TRUE(fake.presented[2].glyph);
	for (const auto &p : fake.presented) {
		EXPECT_TRUE(p.generated);
	}

	// A null material anywhere refuses the whole list.
	const int before = fake.presentations;
	list.Append(Primitive(nullptr));
	// Three valid entries precede the null one, so an unchanged count shows that the list is not
	// presented in part.
	EXPECT_FALSE(uiManagerLocal.DrawHudPrimitives("game", list));
	EXPECT_EQ(fake.presentations, before);
	EXPECT_FALSE(uiManagerLocal.DrawHudPrimitives(nullptr, kaList<uiHudPrimitive_t>()));
	EXPECT_EQ(uiManagerLocal.GeneratedHudCount(), 1);
}

TEST_F(HudPrimitivesTest, ListsPastTheLimitAreRefusedBeforeAnyHudExists) {
	EXPECT_TRUE(uiManagerLocal.DrawHudPrimitives("big", List(32768, bar)));
	EXPECT_EQ(fake.presented.size(), 32768u);
	// A fresh name is used so that the HUD count can tell: it stays at 1, the one made for "big",
	// only if the length is checked before a HUD is created.
	EXPECT_FALSE(uiManagerLocal.DrawHudPrimitives("bigger", List(32769, bar)));
	EXPECT_EQ(uiManagerLocal.GeneratedHudCount(), 1);
}

TEST_F(HudPrimitivesTest, TheRegistryHoldsSixteenCaseSensitiveNames) {
	const kaList<uiHudPrimitive_t> list = List(1, bar);
	for (int i = 0; i < 15; i++) {
		ASSERT_TRUE(uiManagerLocal.DrawHudPrimitives(va("hud%d", i), list));
	}
	// This is the sixteenth name, after hud0 to hud14, and it fills the registry.
	EXPECT_TRUE(uiManagerLocal.DrawHudPrimitives("HUD0", list)) << "names differing in case are distinct";
	EXPECT_EQ(uiManagerLocal.GeneratedHudCount(), 16);
	EXPECT_EQ(fake.created, 16);
	EXPECT_FALSE(uiManagerLocal.DrawHudPrimitives("seventeenth", list));
	uiManagerLocal.PrecacheHudPrimitives("seventeenth");
	EXPECT_EQ(uiManagerLocal.GeneratedHudCount(), 16);
	EXPECT_EQ(fake.created, 16);
	// A full registry still serves the names it holds; the creation count stays at 16 because
	// their HUDs are reused.
	for (int i = 0; i < 15; i++) {
		EXPECT_TRUE(uiManagerLocal.DrawHudPrimitives(va("hud%d", i), list));
	}
	EXPECT_EQ(fake.created, 16);

	// With the retained UI off one call destroys every generated HUD; on again they start afresh.
	cvarSystem->SetCVarString("ui_retained", "0");
	// Precaching with the cvar off neither adds nor removes a HUD. The draw after it does the
	// clearing, even though it names just one of the sixteen.
	uiManagerLocal.PrecacheHudPrimitives("hud0");
	EXPECT_EQ(uiManagerLocal.GeneratedHudCount(), 16);
	EXPECT_FALSE(uiManagerLocal.DrawHudPrimitives("hud0", list));
	EXPECT_EQ(uiManagerLocal.GeneratedHudCount(), 0);
	EXPECT_EQ(fake.destroyed, 16);
	cvarSystem->SetCVarString("ui_retained", "1");
	uiManagerLocal.PrecacheHudPrimitives("hud0");
	EXPECT_EQ(uiManagerLocal.GeneratedHudCount(), 1);
	// Sixteen earlier creations plus one new HUD make 17, so hud0 was built again and not revived.
	EXPECT_EQ(fake.created, 17);
}

TEST_F(HudPrimitivesTest, ALevelLoadClearsTheHudsAndTheCatalog) {
	uiManagerLocal.PrecacheHudPrimitives("game");
	EXPECT_EQ(fake.created, 1);
	ASSERT_NE(kaRetainedHud::catalog, nullptr);
	uiManagerLocal.BeginLevelLoad();
	EXPECT_EQ(uiManagerLocal.GeneratedHudCount(), 0);
	EXPECT_EQ(fake.destroyed, 1);
	EXPECT_EQ(kaRetainedHud::catalog, nullptr);
	// The load asks for the artwork file exactly once, ready for the catalog to be read again
	// after it was dropped.
	EXPECT_EQ(fake.prefetches, std::vector<std::string>{kaRetainedHud::Artwork});
	uiManagerLocal.EndLevelLoad();
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
