// The engine host's own rules: the paths a view may read and the viewport it fills from the window
// and the retained cvars.

#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "platform/SDLWindow.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NamedMaterialDecls.h"
#include "support/ScopedCVar.h"
#include "ui/host/EngineHost.h"
#include "ui/host/RetainedApplication.h"

extern kaCVar ui_retainedScale;
extern kaCVar ui_retainedTextScale;
extern kaCVar ui_retainedDensity;
extern kaCVar ui_retainedSafeArea;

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
	for (const char *family : {"marine", "sans", "fonts/sans"}) {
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

} // namespace

} // namespace VELMOR_FILE_SCOPE
