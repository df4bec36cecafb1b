// The start-up screen's pacing and drawing, and the progress hook.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "engine/common/CommonLocal.h"
#include "engine/frame/LoadingMessage.h"
#include "platform/SDLWindow.h"
#include "renderer/system/RenderSystem.h"
#include "support/NullRenderSystem.h"
#include "support/NullDeclManager.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Pins down when the start-up screen may redraw and what it draws, without a window or real time.
// The pacing tests pass their own millisecond values to a bare InitializationPacing: Configure
// sets the interval, NoteDraw reports each draw's start and end, and Due answers for a given
// moment. The message tests put a recording renderer, a font lookup and a fake clock behind the
// engine's globals, then check the glyphs and frames that PrintLoadingMessage and the progress
// hook produce. The fixture must put those globals back after each test.
constexpr double PERIOD_60 = 1000.0 / 60.0;

TEST(InitializationPacing, BaseIntervalFollowsTheDisplayAndTheCap) {
	struct Case {
		double refresh;
		int cap;
		double interval;
	};
	// Each expected interval is a whole number of refresh periods. At 144 Hz a cap of 50 asks for
	// at least 20 ms; two periods give 13.9 ms, so three are used, 20.83 ms. Refresh rates of 0, 1
	// and NAN fall back to 60 Hz.
	const Case cases[] = {
	    {60.0, 0, PERIOD_60},          {144.0, 0, 2000.0 / 144.0}, {0.0, 0, PERIOD_60},  {1.0, 0, PERIOD_60},
	    {NAN, 0, PERIOD_60},           {60.0, 30, 2 * PERIOD_60},  {60.0, 60, PERIOD_60}, {144.0, 50, 3000.0 / 144.0},
	    {240.0, 0, 3000.0 / 240.0},
	};
	for (const Case &c : cases) {
		velmor::InitializationPacing pacing;
		pacing.Reset();
		pacing.Configure(c.refresh, c.cap);
		EXPECT_NEAR(pacing.intervalMsec, c.interval, 1e-9) << c.refresh << " Hz cap " << c.cap;
	}
}

TEST(InitializationPacing, CostlyDrawsBackOffAndRecover) {
	velmor::InitializationPacing pacing;
	pacing.Reset();
	pacing.Configure(60.0, 0);
	double now = 0.0;
	// Leaves 100 ms idle before each draw and reports its start and end, so the cost is the one
	// thing that varies. Due is not consulted here.
	auto draw = [&](double cost) {
		now += 100.0;
		pacing.NoteDraw(now, now + cost);
		now += cost;
	};
	// The first draw records no cost; two samples are not enough for a median.
	draw(10.0);
	draw(10.0);
	draw(10.0);
	EXPECT_NEAR(pacing.intervalMsec, PERIOD_60, 1e-9);
	// The third recorded cost gives a median of 10 ms, which is 0.6 of a 16.67 ms period, so the
	// interval doubles.
	draw(10.0);
	EXPECT_NEAR(pacing.intervalMsec, 2 * PERIOD_60, 1e-9);
	// Above 0.36 of one period it holds; at 6 ms or less it comes back.
	for (int i = 0; i < 5; i++) {
		draw(6.1);
	}
	EXPECT_NEAR(pacing.intervalMsec, 2 * PERIOD_60, 1e-9);
	for (int i = 0; i < 3; i++) {
		draw(6.0);
	}
	EXPECT_NEAR(pacing.intervalMsec, PERIOD_60, 1e-9);
	// Past 50 ms the interval follows the cost itself.
	for (int i = 0; i < 5; i++) {
		draw(30.0);
	}
	// 30 ms is 0.4 of 75 ms: the interval is stretched until drawing takes that share of it.
	EXPECT_NEAR(pacing.intervalMsec, 75.0, 1e-9);
}

TEST(InitializationPacing, DueTimesKeepTheirBeat) {
	velmor::InitializationPacing pacing;
	pacing.Reset();
	pacing.Configure(60.0, 0);
	EXPECT_TRUE(pacing.Due(0.0));
	pacing.NoteDraw(0.0, 1.0);
	EXPECT_NEAR(pacing.nextDueMsec, PERIOD_60, 1e-9);
	EXPECT_FALSE(pacing.Due(PERIOD_60 - 0.6));
	// A draw may start up to half a millisecond early; 0.6 ms early was refused just above.
	EXPECT_TRUE(pacing.Due(PERIOD_60 - 0.5));
	// Slightly late: the next one is due a whole interval after the previous due time.
	pacing.NoteDraw(PERIOD_60 + 1.0, PERIOD_60 + 2.0);
	EXPECT_NEAR(pacing.nextDueMsec, 2 * PERIOD_60, 1e-9);
	// Very late: counted from its own start; a slow draw waits at least 0.4 interval after it.
	pacing.NoteDraw(100.0, 101.0);
	EXPECT_NEAR(pacing.nextDueMsec, 100.0 + PERIOD_60, 1e-9);
	// One 16.67 ms interval from the start would be 216.67, before the draw has even ended, so the
	// wait is counted from the end: 230 + 6.67 = 236.67.
	pacing.NoteDraw(200.0, 230.0);
	EXPECT_NEAR(pacing.nextDueMsec, 230.0 + 0.4 * pacing.intervalMsec, 1e-9);
}

// One recorded draw call. The fields follow DrawStretchPic's parameter order because the recorder
// fills them by position.
struct Pic {
	float x, y, w, h, s1, t1, s2, t2;
	const kaMaterial *material;
};

// Lends its address as a unique material pointer. There is no real material behind it, so the
// pointer may be compared but must not be dereferenced.
const char fontTag = 0;
const kaMaterial *const fontMaterial = reinterpret_cast<const kaMaterial *>(&fontTag);

class RecordingRenderSystem : public NullRenderSystem {
public:
	bool IsOpenGLRunning() const override { return true; }
	void BeginFrame(int, int) override { frames++; }
	void SetColor(const kaVec4 &rgba) override { colour = rgba; }
	void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *material) override {
		if (material == fontMaterial) {
			// Checks the colour in force for each glyph, including those that follow a ^1 or ^7
			// escape, so an escape must not change the green component.
			EXPECT_FLOAT_EQ(colour.y, 0.62f);
			glyphs.push_back({x, y, w, h, s1, t1, s2, t2, material});
		}
	}
	int frames = 0;
	kaVec4 colour;
	// Grows across frames until a test clears it; pictures drawn with another material are left
	// out, so its size counts visible characters.
	std::vector<Pic> glyphs;
};

class FontDeclManager : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool) override {
		return std::string(name) == "fonts/english/bigchars" ? fontMaterial : nullptr;
	}
};

// Milliseconds. It is a global because the clock is installed as a plain function, which cannot
// reach the fixture; time stands still until a test moves it.
double messageFakeNow = 0.0;
double MessageFakeClock() {
	return messageFakeNow;
}

class LoadingMessageTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		savedDeclManager = declManager;
		renderSystem = &renderer;
		declManager = &decls;
		Common_SetLoadingClock(MessageFakeClock);
		messageFakeNow = 500.0;
	}
	void TearDown() override {
		// Ends the presentation while the fake clock and renderer are still installed. The globals
		// must be restored here because the objects they point to are fixture members, destroyed
		// after TearDown.
		Common_EndInitializationPresentation();
		Common_SetLoadingClock(nullptr);
		renderSystem = savedRenderSystem;
		declManager = savedDeclManager;
		sdlWindowState = sdlWindowState_t{};
	}

	kaRenderSystem *savedRenderSystem = nullptr;
	kaDeclManager *savedDeclManager = nullptr;

	ScopedConsoleSystems console;
	RecordingRenderSystem renderer;
	FontDeclManager decls;
	kaCommonLocal local;
};

TEST_F(LoadingMessageTest, TextIsCentredByItsVisibleLength) {
	local.PrintLoadingMessage("^1AB^7C");
	ASSERT_EQ(renderer.glyphs.size(), 3u);
	// Colour escapes take no cell: three visible characters are 24 units wide, so the first starts
	// at 308. 'A' is 65, which is column 1, row 4 of the 16 by 16 font grid.
	EXPECT_FLOAT_EQ(renderer.glyphs[0].x, (640.0f - 3 * 8.0f) / 2);
	EXPECT_FLOAT_EQ(renderer.glyphs[0].y, 410.0f);
	EXPECT_FLOAT_EQ(renderer.glyphs[0].w, 8.0f);
	EXPECT_FLOAT_EQ(renderer.glyphs[0].h, 16.0f);
	EXPECT_FLOAT_EQ(renderer.glyphs[0].s1, ('A' % 16) / 16.0f);
	EXPECT_FLOAT_EQ(renderer.glyphs[0].t1, ('A' / 16) / 16.0f);
	EXPECT_FLOAT_EQ(renderer.glyphs[2].x, renderer.glyphs[0].x + 16.0f);

	// A blank takes a cell but draws nothing; a character the font lacks draws the stand-in glyph.
	renderer.glyphs.clear();
	local.PrintLoadingMessage("a \xe2\x98\x83");
	ASSERT_EQ(renderer.glyphs.size(), 2u);
	EXPECT_FLOAT_EQ(renderer.glyphs[0].x, (640.0f - 3 * 8.0f) / 2);
	EXPECT_FLOAT_EQ(renderer.glyphs[1].x, renderer.glyphs[0].x + 16.0f);
	EXPECT_FLOAT_EQ(renderer.glyphs[1].s1, 0.9375f);
	EXPECT_FLOAT_EQ(renderer.glyphs[1].t1, 0.1875f);
	EXPECT_FLOAT_EQ(renderer.glyphs[1].s2, 1.0f);
	EXPECT_FLOAT_EQ(renderer.glyphs[1].t2, 0.25f);
}

TEST_F(LoadingMessageTest, WideWindowsKeepTheAspect) {
	// 1920x1080: 4:3 is 1440 pixels wide, centred, i.e. 480 virtual units from 80.
	sdlWindowState.windowWidth = 1920;
	sdlWindowState.windowHeight = 1080;
	local.PrintLoadingMessage("X");
	ASSERT_EQ(renderer.glyphs.size(), 1u);
	EXPECT_FLOAT_EQ(renderer.glyphs[0].w, 6.0f);
	EXPECT_FLOAT_EQ(renderer.glyphs[0].h, 16.0f);
	// Glyph widths shrink by 480/640, from 8 to 6 units, so x is 80 + 237 = 317 and the glyph's
	// middle stays at 320.
	EXPECT_FLOAT_EQ(renderer.glyphs[0].x, 80.0f + (480.0f - 6.0f) / 2);
}

TEST_F(LoadingMessageTest, ProgressHookRedrawsWhenDue) {
	Common_BeginInitializationPresentation();
	velMor_UpdateInitialization();
	EXPECT_EQ(renderer.frames, 0); // nothing to show yet

	local.PrintLoadingMessage("Loading");
	EXPECT_EQ(renderer.frames, 1);
	messageFakeNow += 10.0;
	velMor_UpdateInitialization();
	EXPECT_EQ(renderer.frames, 1);
	// The first draw was at 500, so the next is due at 516.67: 510 is too early and 517 is late
	// enough.
	messageFakeNow += 7.0;
	velMor_UpdateInitialization();
	EXPECT_EQ(renderer.frames, 2);
	EXPECT_EQ(Common_GetInitializationPacing().draws, 2);

	Common_EndInitializationPresentation();
	// Long past the due time, so the unchanged frame count comes from the presentation having
	// ended, not from pacing.
	messageFakeNow += 100.0;
	velMor_UpdateInitialization();
	EXPECT_EQ(renderer.frames, 2);
	EXPECT_FALSE(Common_IsInitializationPresentationActive());
}

TEST_F(LoadingMessageTest, NothingIsDrawnWithoutGraphics) {
	renderSystem = nullptr;
	local.PrintLoadingMessage("Loading");
	// The renderer is back before the empty and null messages, so the zero frame count also proves
	// that those two draw nothing by themselves.
	renderSystem = &renderer;
	local.PrintLoadingMessage("");
	local.PrintLoadingMessage(nullptr);
	EXPECT_EQ(renderer.frames, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
