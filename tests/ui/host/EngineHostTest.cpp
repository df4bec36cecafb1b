// The engine host's own rules: the paths a view may read and the viewport it fills from the window
// and the retained cvars.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/input/KeyCodes.h"
#include "lib/Lib.h"
#include "platform/SDLWindow.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderSystem.h"
#include "support/NamedMaterialDecls.h"
#include "support/ScopedCVar.h"
#include "ui/host/EngineHost.h"
#include "platform/EventQueue.h"
#include "ui/host/RetainedApplication.h"
#include "ui/retained/text/TextRecords.h"

extern kaCVar ui_retainedScale;
extern kaCVar ui_retainedTextScale;
extern kaCVar ui_retainedDensity;
extern kaCVar ui_retainedSafeArea;
extern kaCVar ui_retainedReplay;

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(EngineHostTest, AViewReadsOnlyRelativePathsThatStayInside) {
	for (const char *path : {"guis/demo/menu_page.rui", "gfx/a..b.tga", "a/b", "...", "guis/./x.rui"}) {
		EXPECT_TRUE(RetainedUI_ReadablePath(path)) << path;
	}
	for (const char *path : {"", "/etc/passwd", "..", "../x", "guis/../../x", "guis/..", "a\\b", "c:/x",
	                         "guis/demo/../../../etc"}) {
		EXPECT_FALSE(RetainedUI_ReadablePath(path)) << path;
	}
	EXPECT_FALSE(RetainedUI_ReadablePath(std::string("guis/a\0/../b", 12)));
	// Without a file system nothing is read, and the content is left empty.
	EngineHost host;
	std::string content = "stale";
	EXPECT_FALSE(host.ReadFile("/etc/passwd", content));
	EXPECT_TRUE(content.empty());
}

// The keys a shown page takes as menu inputs, with the modifiers and auto-repeat mark their event
// carries: a held direction or page key repeats, a held Enter or Escape does not, and Tab's release
// lets go of what its press stood for.
TEST(EngineHostTest, KeysBecomeMenuInputs) {
	using velmor::ui::MenuInput;
	const auto key = [](int code, bool down, uint8_t modifiers, uint8_t repeat, velmor::KeyEventMetadata *meta) {
		sysEvent_s event{};
		event.evType = SE_KEY;
		event.evValue = code;
		event.evValue2 = down ? 1 : 0;
		std::memcpy(meta->magic, "TZK1", 4);
		meta->modifiers = modifiers;
		meta->autoRepeat = repeat;
		meta->reserved[0] = meta->reserved[1] = 0;
		event.evPtr = meta;
		event.evPtrLength = sizeof(*meta);
		return event;
	};
	const struct {
		int code;
		bool down;
		uint8_t modifiers;
		uint8_t repeat;
		int expected;
		MenuInput input;
	} cases[] = {
	    {K_UPARROW, true, 0, 0, RETAINED_KEY_INPUT, MenuInput::Up},
	    {K_DOWNARROW, true, 0, 1, RETAINED_KEY_INPUT, MenuInput::Down},
	    {K_LEFTARROW, false, 0, 0, RETAINED_KEY_INPUT, MenuInput::Left},
	    {K_RIGHTARROW, true, 0, 0, RETAINED_KEY_INPUT, MenuInput::Right},
	    {K_ENTER, true, 0, 0, RETAINED_KEY_INPUT, MenuInput::Accept},
	    {K_KP_ENTER, true, 0, 0, RETAINED_KEY_INPUT, MenuInput::Accept},
	    {K_ENTER, true, 0, 1, RETAINED_KEY_INPUT, MenuInput::Accept},
	    {K_ESCAPE, true, 0, 0, RETAINED_KEY_INPUT, MenuInput::Back},
	    {K_ESCAPE, true, 0, 1, RETAINED_KEY_INPUT, MenuInput::Back},
	    {K_ESCAPE, false, 0, 0, RETAINED_KEY_INPUT, MenuInput::Back},
	    {K_HOME, true, 0, 0, RETAINED_KEY_INPUT, MenuInput::Home},
	    {K_END, true, 0, 1, RETAINED_KEY_INPUT, MenuInput::End},
	    {K_PGUP, true, 0, 0, RETAINED_KEY_INPUT, MenuInput::PageUp},
	    {K_PGDN, true, 0, 1, RETAINED_KEY_INPUT, MenuInput::PageDown},
	    // Shift+Tab goes back, and its release is Previous's even once Shift is up.
	    {K_TAB, true, velmor::KeyEventMetadata::MODIFIER_SHIFT, 0, RETAINED_KEY_INPUT, MenuInput::Previous},
	    {K_TAB, true, 0, 1, RETAINED_KEY_INPUT, MenuInput::Previous},
	    {K_TAB, false, 0, 0, RETAINED_KEY_INPUT, MenuInput::Previous},
	    {K_TAB, true, 0, 0, RETAINED_KEY_INPUT, MenuInput::Next},
	    {K_TAB, false, velmor::KeyEventMetadata::MODIFIER_SHIFT, 0, RETAINED_KEY_INPUT, MenuInput::Next},
	    {'a', true, 0, 0, RETAINED_KEY_OTHER, MenuInput::Next},
	    {K_MOUSE1, true, 0, 0, RETAINED_KEY_OTHER, MenuInput::Next},
	};
	MenuInput tab = MenuInput::Next;
	for (const auto &c : cases) {
		velmor::KeyEventMetadata meta;
		const sysEvent_s event = key(c.code, c.down, c.modifiers, c.repeat, &meta);
		MenuInput input = MenuInput::Next;
		EXPECT_EQ(RetainedUI_MenuKeyInput(event, tab, input), c.expected) << c.code << " " << c.down;
		if (c.expected != RETAINED_KEY_OTHER) {
			EXPECT_EQ(input, c.input) << c.code << " " << c.down;
		}
	}
	// Without metadata a key is a plain press, and a mouse event is no key.
	sysEvent_s plain{};
	plain.evType = SE_KEY;
	plain.evValue = K_TAB;
	plain.evValue2 = 1;
	MenuInput input = MenuInput::Up;
	EXPECT_EQ(RetainedUI_MenuKeyInput(plain, tab, input), RETAINED_KEY_INPUT);
	EXPECT_EQ(input, MenuInput::Next);
	plain.evType = SE_MOUSE;
	EXPECT_EQ(RetainedUI_MenuKeyInput(plain, tab, input), RETAINED_KEY_OTHER);
}

// A page is refused by its length before it is read; the core's own files may be larger.
class EngineHostReadTest : public LibTest {};

TEST_F(EngineHostReadTest, APagePastTheDocumentLimitIsRefusedByItsLength) {
	FakeFileSystem fs;
	kaFileSystem *const saved = fileSystem;
	fileSystem = &fs;
	struct Restore {
		kaFileSystem *saved;
		~Restore() { fileSystem = saved; }
	} restore{saved};
	fs.AddFile("guis/big.rui", std::string(RETAINED_DOCUMENT_SOURCE_LIMIT + 1, ' '));
	fs.AddFile("guis/small.rui", "{}");
	EngineHost host;
	std::string content;
	EXPECT_FALSE(host.ReadFileWithin("guis/big.rui", content, RETAINED_DOCUMENT_SOURCE_LIMIT));
	EXPECT_TRUE(host.LastReadTooLarge());
	EXPECT_TRUE(content.empty());
	EXPECT_TRUE(host.ReadFile("guis/big.rui", content));
	EXPECT_EQ(content.size(), RETAINED_DOCUMENT_SOURCE_LIMIT + 1);
	EXPECT_FALSE(host.LastReadTooLarge());
	EXPECT_TRUE(host.ReadFileWithin("guis/small.rui", content, RETAINED_DOCUMENT_SOURCE_LIMIT));
	EXPECT_EQ(content, "{}");
	EXPECT_FALSE(host.ReadFileWithin("guis/none.rui", content, RETAINED_DOCUMENT_SOURCE_LIMIT));
	EXPECT_FALSE(host.LastReadTooLarge());
	// Printed as the document reader says it, not as a missing page.
	EXPECT_FALSE(RetainedUI_OpenApplication("guis/big.rui"));
	EXPECT_NE(Common().Output().find("guis/big.rui:1:1: : Document exceeds the 16 MiB source limit"), std::string::npos)
	    << Common().Output();
}

struct WindowScope {
	explicit WindowScope(int width, int height) : saved(engineWindowState) {
		engineWindowState.windowWidth = width;
		engineWindowState.windowHeight = height;
		engineWindowState.displayScale = 1.25f;
		engineWindowState.safeAreaInsetLeft = 60;
	}
	~WindowScope() { engineWindowState = saved; }
	sdlWindowState_t saved;
};

// The cvars are statics: they take values once registered.
class EngineHostCVarTest : public LibTest {
public:
	void SetUp() override {
		if (kaLib::cvarSystem == nullptr) {
			kaLib::cvarSystem = cvarSystem;
		}
		kaCVar::RegisterStaticVars();
	}
};

TEST_F(EngineHostCVarTest, ReplayFollowsItsCVarOnByDefault) {
	EngineHost host;
	EXPECT_TRUE(host.CanReplayFrames());
	const ScopedCVar off(ui_retainedReplay, "0");
	EXPECT_FALSE(host.CanReplayFrames());
}

// A page reads console variables into its state, which it shows, prints and saves: a private one
// (a remote console password) is not there for it.
TEST_F(EngineHostCVarTest, APageCannotReadAPrivateVariable) {
	EngineHost host;
	cvarSystem->SetCVarString("ui_testShared", "shown", 0);
	cvarSystem->SetCVarString("ui_testSecret", "hunter2", CVAR_PRIVATE);
	std::variant<double, bool, std::string> value = std::string("kept");
	ASSERT_TRUE(host.ReadCVar("ui_testShared", 2, value));
	EXPECT_EQ(std::get<std::string>(value), "shown");
	value = std::string("kept");
	EXPECT_FALSE(host.ReadCVar("ui_testSecret", 2, value));
	EXPECT_EQ(std::get<std::string>(value), "kept");
}

TEST_F(EngineHostCVarTest, TheWindowViewportReadsTheRetainedCVars) {
	WindowScope window(1280, 720);
	velmor::ui::Viewport viewport;
	{
		ASSERT_TRUE(RetainedUI_WindowViewport(viewport));
		EXPECT_EQ(viewport.width, 1280);
		EXPECT_EQ(viewport.height, 720);
		// The display's density; 640 x 480 layout units fit at it.
		EXPECT_EQ(viewport.density, 1.25f);
		EXPECT_FLOAT_EQ(viewport.DpRatio(), 1.25f);
		EXPECT_EQ(viewport.safeLeft, 60.0f);
	}
	{
		// 2 x 1.5 would need 1920 x 1440 pixels for 640 x 480 units: fitted to 720 / 480.
		ScopedCVar density(ui_retainedDensity, "1.5");
		ScopedCVar scale(ui_retainedScale, "2");
		ScopedCVar text(ui_retainedTextScale, "1.5");
		ScopedCVar safe(ui_retainedSafeArea, "80 10 0 5");
		ASSERT_TRUE(RetainedUI_WindowViewport(viewport));
		EXPECT_FLOAT_EQ(viewport.DpRatio(), 1.5f);
		EXPECT_EQ(viewport.TextRatio(), 1.5f);
		EXPECT_EQ(viewport.safeLeft, 80.0f);
		EXPECT_EQ(viewport.safeTop, 10.0f);
		EXPECT_EQ(viewport.safeBottom, 5.0f);
	}
	for (const char *unread : {"40 0 0 0", "80 10", "left top right bottom", "1 2 3 4 5", "nan 0 0 0"}) {
		ScopedCVar safe(ui_retainedSafeArea, unread);
		ASSERT_TRUE(RetainedUI_WindowViewport(viewport));
		EXPECT_EQ(viewport.safeLeft, 60.0f) << unread;
		EXPECT_EQ(viewport.safeTop, 0.0f) << unread;
	}
	WindowScope none(0, 0);
	EXPECT_FALSE(RetainedUI_WindowViewport(viewport));
}

TEST(EngineHostTest, EveryFamilyDrawsWithTheSansFaceAndAnUnknownOneWarnsOnce) {
	ScopedFakeCommon common;
	EngineHost host;
	for (const char *family : {"marine", "sans", "fonts/sans", ""}) {
		EXPECT_STREQ(host.FontFace(family), "fonts/sans") << family;
	}
	EXPECT_TRUE(common.fake.warnings.empty());
	EXPECT_STREQ(host.FontFace("Garamond"), "fonts/sans");
	EXPECT_STREQ(host.FontFace("Garamond"), "fonts/sans");
	ASSERT_EQ(common.fake.warnings.size(), 1u);
	EXPECT_NE(common.fake.warnings[0].find("Retained font family 'Garamond' is not available; using fonts/sans"),
	          std::string::npos);
	// Without a render system nothing resolves, and the runtime refuses the face.
	EXPECT_EQ(host.GetFontMetrics("marine", 16).lineSpacing, 0.0f);
	EXPECT_TRUE(host.GetGlyph("marine", 16, 'a').material.empty());
}

// A material keeps the handle it was first given, however many a page has asked for since.
TEST(EngineHostTest, EachMaterialHasOneHandleInTheOrderFirstAsked) {
	NamedMaterialDecls decls;
	kaDeclManager *const saved = declManager;
	declManager = &decls;
	{
		EngineHost host;
		int width = 0;
		int height = 0;
		for (int i = 0; i < 3000; i++) {
			ASSERT_EQ(host.LoadMaterial("gfx/" + std::to_string(i), width, height), uint64_t(i + 1));
		}
		for (const int i : {0, 1500, 2999}) {
			EXPECT_EQ(host.LoadMaterial("gfx/" + std::to_string(i), width, height), uint64_t(i + 1)) << i;
		}
		EXPECT_EQ(host.LoadMaterial("gfx/new", width, height), 3001u);
	}
	declManager = saved;
}

// An image name becomes the engine material of the image: an additive one the additive material,
// a repeating one keeps its prefix for the material to read.
TEST(EngineHostTest, ImageNamesLookUpTheirImplicitMaterials) {
	struct AskedDecls : NamedMaterialDecls {
		const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
			if (!makeDefault) {
				return nullptr;
			}
			asked.push_back(name);
			return NamedMaterialDecls::FindMaterial(name, makeDefault);
		}
		std::vector<std::string> asked;
	} decls;
	kaDeclManager *const saved = declManager;
	declManager = &decls;
	{
		EngineHost host;
		int width = 0, height = 0;
		for (const char *name : {"gfx/a.tga", "_repeat/gfx/a.tga", "tz-add/_repeat/gfx/a.tga", "tz-add/gfx/b.tga"}) {
			EXPECT_NE(host.LoadMaterial(name, width, height), 0u) << name;
		}
		EXPECT_EQ(decls.asked, (std::vector<std::string>{"_retained/gfx/a.tga", "_retained/_repeat/gfx/a.tga",
		                                                  "_retainedAdd/_repeat/gfx/a.tga", "_retainedAdd/gfx/b.tga"}));
	}
	declManager = saved;
}

// A view that cannot draw a page says why at every frame: the console hears it once while it
// repeats, again once something else was said or another document is opened.
TEST(EngineHostTest, AWarningRepeatedFrameAfterFrameIsSaidOnce) {
	ScopedFakeCommon common;
	EngineHost host;
	for (int frame = 0; frame < 3; frame++) {
		host.Log(true, "Model previews are unavailable on this host");
	}
	EXPECT_EQ(common.fake.warnings.size(), 1u);
	host.Log(false, "a note");
	host.Log(false, "a note");
	EXPECT_EQ(common.fake.prints.size(), 2u);
	EXPECT_EQ(common.fake.warnings.size(), 1u);
	host.Log(true, "Model scene preparation failed");
	host.Log(true, "Model previews are unavailable on this host");
	EXPECT_EQ(common.fake.warnings.size(), 3u);
	host.ResetRepeatedWarning();
	host.Log(true, "Model previews are unavailable on this host");
	EXPECT_EQ(common.fake.warnings.size(), 4u);
}

// A mesh is converted once per revision and view size; a kept mesh draws again faded, and only a
// kept one can.
TEST(EngineHostTest, MeshesAreKeptConvertedByKeyAndRevision) {
	NamedMaterialDecls decls;
	FakeRenderSystem render;
	render.recordVertexPics = true;
	kaDeclManager *const savedDecls = declManager;
	kaRenderSystem *const savedRender = renderSystem;
	declManager = &decls;
	renderSystem = &render;
	{
		EngineHost host;
		host.viewWidth = 640;
		host.viewHeight = 480;
		int width = 0, height = 0;
		const uint64_t image = host.LoadMaterial("gfx/logo", width, height);
		const std::vector<velmor::ui::Vertex> quad = {{0, 0, 0, 0, 0.5f, 0.25f, 0, 0.5f},
		                                              {10, 0, 1, 0, 0.5f, 0.25f, 0, 0.5f},
		                                              {10, 10, 1, 1, 0.5f, 0.25f, 0, 0.5f}};
		const std::vector<int> indices = {0, 1, 2};
		std::vector<velmor::ui::Vertex> moved = quad;
		moved[0].x = 5;
		EXPECT_FALSE(host.CanDrawMeshOpacity(7, 1));
		EXPECT_FALSE(host.DrawMeshOpacity(7, 1, 0.5f));
		host.DrawMesh(7, 1, quad, indices, 0);
		// The same revision draws what was kept, whatever is handed in.
		host.DrawMesh(7, 1, moved, indices, 0);
		ASSERT_EQ(render.calls.size(), 4u); // colour and pic each
		EXPECT_EQ(render.calls[1].verts[0].xyz.x, render.calls[3].verts[0].xyz.x);
		host.DrawMesh(7, 2, moved, indices, 0);
		EXPECT_EQ(render.calls.back().verts[0].xyz.x, 5.0f);
		EXPECT_FALSE(host.CanDrawMeshOpacity(7, 1));
		ASSERT_TRUE(host.CanDrawMeshOpacity(7, 2));
		// A new view size converts again.
		host.viewWidth = 1280;
		EXPECT_FALSE(host.CanDrawMeshOpacity(7, 2));
		host.DrawMesh(7, 2, moved, indices, 0);
		EXPECT_EQ(render.calls.back().verts[0].xyz.x, 2.5f);

		// Premultiplied colours fade in all four bytes, a textured mesh's straight colour in alpha.
		ASSERT_TRUE(host.DrawMeshOpacity(7, 2, 0.5f));
		const kaDrawVert &faded = render.calls.back().verts[0];
		EXPECT_EQ(int(faded.color[0]), 64);
		EXPECT_EQ(int(faded.color[1]), 32);
		EXPECT_EQ(int(faded.color[3]), 64);
		host.DrawMesh(8, 1, quad, indices, image);
		const kaDrawVert straight = render.calls.back().verts[0];
		ASSERT_TRUE(host.DrawMeshOpacity(8, 1, 0.5f));
		EXPECT_EQ(render.calls.back().verts[0].color[0], straight.color[0]);
		EXPECT_EQ(int(render.calls.back().verts[0].color[3]), 64);
		EXPECT_EQ(render.calls.back().material, render.calls[render.calls.size() - 3].material);

		EXPECT_EQ(host.KeptMeshes(), 2u);
		host.ReleaseMesh(7);
		EXPECT_FALSE(host.CanDrawMeshOpacity(7, 2));
		// A mesh that cannot be drawn is not kept.
		host.DrawMesh(9, 1, quad, {0, 1, 3}, 0);
		EXPECT_EQ(host.KeptMeshes(), 1u);
		for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
			EXPECT_FALSE(host.DrawMeshOpacity(8, 1, bad));
		}
	}
	renderSystem = savedRender;
	declManager = savedDecls;
}

// A render system whose render textures keep their sizes, logging in order what the host asks of
// it while it softens a backdrop: the 2-D flushes, the targets bound (by their image), the captures,
// the colours (the passes' shader parameters) and each quad's material, corners in view pixels and
// texture coordinates.
class BackdropRenderSystem : public FakeRenderSystem {
public:
	struct Target {
		std::string image;
		int width = 0;
		int height = 0;
	};
	kaRenderTexture *CreateRenderTexture(kaImage *color, kaImage *, kaImage *, kaImage *) override {
		auto target = std::make_unique<Target>();
		target->image = reinterpret_cast<const image_t *>(color)->name;
		GetImageSize(color, target->width, target->height);
		targets.push_back(std::move(target));
		return reinterpret_cast<kaRenderTexture *>(targets.back().get());
	}
	bool ResizeRenderTexture(kaRenderTexture *&texture, int width, int height) override {
		Target *target = reinterpret_cast<Target *>(texture);
		target->width = width;
		target->height = height;
		return true;
	}
	void GetRenderTextureSize(kaRenderTexture *texture, int &width, int &height) override {
		const Target *target = reinterpret_cast<const Target *>(texture);
		width = target != nullptr ? target->width : 0;
		height = target != nullptr ? target->height : 0;
	}
	void BindRenderTexture(kaRenderTexture *texture, kaRenderTexture *) override {
		log.push_back("bind " + (texture != nullptr ? reinterpret_cast<const Target *>(texture)->image : "main"));
	}
	void ClearRenderTarget(bool, bool, float, float, float, float, float) override { log.push_back("clear"); }
	void FlushGui() override { log.push_back("flush"); }
	void CaptureRenderToImage(const char *name) override { log.push_back(std::string("capture ") + name); }
	void SetColor4(float r, float g, float b, float a) override {
		char line[128];
		std::snprintf(line, sizeof(line), "colour %g %g %g %g", r, g, b, a);
		log.push_back(line);
	}
	void DrawStretchPic(const kaDrawVert *verts, const int *, int vertCount, int, const kaMaterial *material, bool,
	                    float, float, float, float) override {
		if (vertCount != 4) {
			log.push_back("draw " + std::to_string(vertCount));
			return;
		}
		// Back from the virtual screen to the view's pixels.
		char line[256];
		std::snprintf(line, sizeof(line), "quad %s %g %g %g %g st %.6g %.6g %.6g %.6g", material->GetName(),
		              verts[0].xyz.x * viewWidth / 640.0f, verts[0].xyz.y * viewHeight / 480.0f,
		              verts[2].xyz.x * viewWidth / 640.0f, verts[2].xyz.y * viewHeight / 480.0f, verts[0].st.x,
		              verts[0].st.y, verts[2].st.x, verts[2].st.y);
		log.push_back(line);
	}

	float viewWidth = 1280.0f;
	float viewHeight = 720.0f;
	std::vector<std::unique_ptr<Target>> targets;
	std::vector<std::string> log;
};

// The engine's services a softening reaches: a 1280 x 720 window with GLSL, materials of every
// name, and the blur program's two sources.
struct BackdropScope {
	BackdropScope() : savedRender(renderSystem), savedDecls(declManager), savedFiles(fileSystem) {
		render.config = DesktopGlConfig();
		render.config.windowWidth = 1280;
		render.config.windowHeight = 720;
		files.AddFile("glprogs/glsl/retained_blur.vs", "void main() {}\n");
		files.AddFile("glprogs/glsl/retained_blur.fs", "void main() {}\n");
		renderSystem = &render;
		declManager = &decls;
		fileSystem = &files;
		host.viewWidth = 1280;
		host.viewHeight = 720;
	}
	~BackdropScope() {
		renderSystem = savedRender;
		declManager = savedDecls;
		fileSystem = savedFiles;
	}
	BackdropRenderSystem render;
	NamedMaterialDecls decls;
	FakeFileSystem files;
	EngineHost host;
	kaRenderSystem *savedRender;
	kaDeclManager *savedDecls;
	kaFileSystem *savedFiles;
};

TEST(EngineHostTest, TheBackdropBoxComesNearestTheBlursSpread) {
	// sqrt(r (r + 1) / 3): 13 gives 7.79 for 8 (14 gives 8.37), 20 gives 11.83 for 12.
	const struct {
		float sigma;
		int radius;
	} cases[] = {{8.0f, 13}, {12.0f, 20}, {1.0f, 1}, {0.4f, 0}, {0.0f, 0}, {-3.0f, 0}, {256.0f, 443}, {1e9f, 443},
	             {std::nanf(""), 0}};
	for (const auto &c : cases) {
		EXPECT_EQ(RetainedUI_BackdropBoxRadius(c.sigma), c.radius) << c.sigma;
	}
}

// The copy of the main target, the row pass over the bounds' columns and the rows the column pass
// reads (the radius above and below, within the view) into the scratch target, then the column
// pass with the saturation into the slot, which stays bound for the layer's drawing.
TEST(EngineHostTest, ABackdropIsCopiedBlurredAlongTheRowsThenTheColumnsIntoItsSlot) {
	BackdropScope scope;
	ASSERT_TRUE(scope.host.BeginLayer(3, 1280, 720));
	scope.render.log.clear();
	ASSERT_TRUE(scope.host.SoftenBackdrop(3, 8.0f, 0.5f, {100.25f, 200.0f, 300.0f, 99.5f}));
	const std::vector<std::string> expected = {
	    "flush",
	    "bind main",
	    "capture _retainedBackdrop",
	    "flush",
	    "bind _retainedBlurScratch",
	    "colour 0.00078125 0 13 1",
	    "quad _retainedBlur/backdrop 100 187 401 313 st 0.078125 0.740278 0.313281 0.565278",
	    "colour 1 1 1 1",
	    "flush",
	    "bind _retainedLayerImage3",
	    "colour 0 0.00138889 13 0.5",
	    "quad _retainedBlur/scratch 100 200 401 300 st 0.078125 0.722222 0.313281 0.583333",
	    "colour 1 1 1 1",
	};
	EXPECT_EQ(scope.render.log, expected);
	// Both images are the view's size and filtered linearly; a second softening makes nothing new.
	size_t made = 0;
	for (const auto &creation : scope.render.imageCreations) {
		if (creation.name == "_retainedBackdrop" || creation.name == "_retainedBlurScratch") {
			made++;
			EXPECT_EQ(creation.width, 1280);
			EXPECT_EQ(creation.height, 720);
			EXPECT_EQ(creation.filter, TF_LINEAR);
		}
	}
	EXPECT_EQ(made, 2u);
	// Near the top the row pass starts at row 0; a blur of 0 copies with the saturation alone.
	scope.render.log.clear();
	ASSERT_TRUE(scope.host.SoftenBackdrop(3, 0.0f, 1.0f, {0.0f, 5.0f, 1280.0f, 20.0f}));
	ASSERT_EQ(scope.render.log.size(), expected.size());
	EXPECT_EQ(scope.render.log[5], "colour 0.00078125 0 0 1");
	EXPECT_EQ(scope.render.log[6], "quad _retainedBlur/backdrop 0 5 1280 25 st 0 0.993056 1 0.965278");
	ASSERT_TRUE(scope.host.SoftenBackdrop(3, 8.0f, 1.0f, {0.0f, 5.0f, 1280.0f, 20.0f}));
	EXPECT_EQ(scope.render.log[expected.size() + 6], "quad _retainedBlur/backdrop 0 0 1280 38 st 0 1 1 0.947222");
	EXPECT_EQ(scope.render.imageCreations.size(), 3u);
}

// Whatever cannot be softened answers false before anything is drawn, copied or bound, and the
// runtime keeps its fallback.
TEST(EngineHostTest, ABackdropThatCannotBeSoftenedIsRefusedUntouched) {
	const velmor::ui::Bounds bounds{0.0f, 0.0f, 1280.0f, 720.0f};
	const struct {
		const char *what;
		uint32_t slot;
		float blur;
		float saturation;
		velmor::ui::Bounds bounds;
		void (*change)(BackdropScope &);
	} cases[] = {
	    {"the main target", 0, 8.0f, 0.5f, bounds, nullptr},
	    {"a slot past the table", 49, 8.0f, 0.5f, bounds, nullptr},
	    {"a slot never begun", 4, 8.0f, 0.5f, bounds, nullptr},
	    {"a blur beyond 256", 3, 300.0f, 0.5f, bounds, nullptr},
	    {"a negative blur", 3, -1.0f, 0.5f, bounds, nullptr},
	    {"a NaN blur", 3, std::nanf(""), 0.5f, bounds, nullptr},
	    {"a saturation above 1", 3, 8.0f, 1.5f, bounds, nullptr},
	    {"a NaN saturation", 3, 8.0f, std::nanf(""), bounds, nullptr},
	    {"bounds right of the view", 3, 8.0f, 0.5f, {1280.0f, 0.0f, 50.0f, 50.0f}, nullptr},
	    {"bounds of no height", 3, 8.0f, 0.5f, {10.0f, 10.0f, 50.0f, 0.0f}, nullptr},
	    {"no GLSL", 3, 8.0f, 0.5f, bounds, [](BackdropScope &s) { s.render.config.hasGlsl = false; }},
	    {"a window other than the view", 3, 8.0f, 0.5f, bounds,
	     [](BackdropScope &s) { s.render.config.windowWidth = 1920; }},
	    {"no blur program", 3, 8.0f, 0.5f, bounds,
	     [](BackdropScope &s) { s.files.RemoveFile("glprogs/glsl/retained_blur.fs"); }},
	    {"a slot of another size", 3, 8.0f, 0.5f, bounds, [](BackdropScope &s) { s.host.BeginLayer(3, 640, 480); }},
	    {"no render system", 3, 8.0f, 0.5f, bounds, [](BackdropScope &) { renderSystem = nullptr; }},
	};
	for (const auto &c : cases) {
		BackdropScope scope;
		ASSERT_TRUE(scope.host.BeginLayer(3, 1280, 720));
		if (c.change != nullptr) {
			c.change(scope);
		}
		scope.render.log.clear();
		EXPECT_FALSE(scope.host.SoftenBackdrop(c.slot, c.blur, c.saturation, c.bounds)) << c.what;
		EXPECT_TRUE(scope.render.log.empty()) << c.what << ": " << scope.render.log.front();
	}
	// The default host and streak and glitch on this one stay unsupported.
	BackdropScope scope;
	ASSERT_TRUE(scope.host.BeginLayer(3, 1280, 720));
	EXPECT_FALSE(scope.host.StreakBackdrop(3, 0.5f, bounds));
	EXPECT_FALSE(scope.host.GlitchBackdrop(3, 0.5f, 0.5f, 1.0f, bounds));
	EXPECT_FALSE(scope.host.SoftenBackdropDirect(8.0f, 0.5f, bounds));
}

// The warm-up pass draws into nothing: the layers it asks for are granted without a target made,
// bound or cleared, a slot made before is left as it was, and none of it is kept for later frames.
// Refused, the page would take them for slots run out and warn.
TEST(EngineHostTest, TheHiddenPassGrantsLayersAndTouchesNoTarget) {
	const velmor::ui::Bounds bounds{0.0f, 0.0f, 100.0f, 100.0f};
	BackdropScope scope;
	ASSERT_TRUE(scope.host.BeginLayer(3, 1280, 720));
	const size_t made = scope.render.imageCreations.size();
	scope.render.log.clear();
	scope.host.hidden = true;
	EXPECT_TRUE(scope.host.BeginLayer(4, 1280, 720));
	EXPECT_TRUE(scope.host.BeginLayer(3, 640, 480));
	scope.host.CompositeLayer(3, 0, 1.0f, bounds);
	scope.host.MaskLayer(3, 3, bounds);
	scope.host.EndLayer(3);
	scope.host.EndLayer(0);
	EXPECT_FALSE(scope.host.SoftenBackdrop(3, 8.0f, 0.5f, bounds));
	EXPECT_FALSE(scope.host.CanCacheLayers());
	EXPECT_TRUE(scope.render.log.empty()) << scope.render.log.front();
	EXPECT_EQ(scope.render.imageCreations.size(), made);
	// Drawn for real again, the slot is made, bound and cleared.
	scope.host.hidden = false;
	ASSERT_TRUE(scope.host.BeginLayer(4, 1280, 720));
	EXPECT_EQ(scope.render.imageCreations.size(), made + 1);
	const std::vector<std::string> begun = {"flush", "bind _retainedLayerImage4", "clear"};
	EXPECT_EQ(scope.render.log, begun);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
