// The window answers of a process that installed no window services, as velmor-ded is.

#include <gtest/gtest.h>

#include "platform/RenderWindowServices.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"

namespace VELMOR_FILE_SCOPE {

namespace {

int fakeGrabs;
bool FakeDesktop(int *w, int *h) {
	*w = 1920;
	*h = 1200;
	return true;
}
void FakeGrab(bool grab) {
	fakeGrabs += grab ? 1 : -100;
}

} // namespace

TEST(WindowAnswers, WithoutServicesThereIsNoWindow) {
	ASSERT_EQ(Sys_GetRenderWindowServices(), nullptr);
	EXPECT_FALSE(Sys_SDL_IsGameWindowShown());
	EXPECT_EQ(Sys_SDL_GetWindowRefreshHz(), 0.0f);
	int w = -1, h = -1;
	EXPECT_FALSE(Sys_GetDesktopResolution(&w, &h));
	EXPECT_EQ(w, -1);
	// None of these may reach for a window that is not there.
	Sys_GrabMouseCursor(true);
	Sys_InitInput();
	Sys_ShutdownInput();
	Sys_SDL_KeepWindowResponsive();
	sdlWindowFocused = false;
	EXPECT_FALSE(Sys_SDL_IsGameWindowFocused());
	sdlWindowFocused = true;
	EXPECT_TRUE(Sys_SDL_IsGameWindowFocused());
	GLimp_PreserveWindowOnShutdown(true);
	EXPECT_TRUE(GLimp_WindowPreservedOnShutdown());
	GLimp_PreserveWindowOnShutdown(false);
	EXPECT_FALSE(GLimp_WindowPreservedOnShutdown());
}

TEST(WindowAnswers, InstalledServicesAnswerAndUninstallRestoresNone) {
	renderWindowServices_s services{};
	services.GetDesktopResolution = FakeDesktop;
	services.GrabMouseCursor = FakeGrab;
	int pumps = 0;
	static int *pumpCount;
	pumpCount = &pumps;
	Sys_InstallRenderWindowServices(&services, [] { ++*pumpCount; });
	EXPECT_EQ(Sys_GetRenderWindowServices(), &services);
	int w = 0, h = 0;
	EXPECT_TRUE(Sys_GetDesktopResolution(&w, &h));
	EXPECT_EQ(w, 1920);
	EXPECT_EQ(h, 1200);
	fakeGrabs = 0;
	Sys_GrabMouseCursor(true);
	EXPECT_EQ(fakeGrabs, 1);
	// A table without a state query has no window to report as shown.
	EXPECT_FALSE(Sys_SDL_IsGameWindowShown());
	Sys_SDL_KeepWindowResponsive();
	EXPECT_EQ(pumps, 1);
	Sys_InstallRenderWindowServices(nullptr, nullptr);
	EXPECT_EQ(Sys_GetRenderWindowServices(), nullptr);
	Sys_SDL_KeepWindowResponsive();
	EXPECT_EQ(pumps, 1);
}

TEST(WindowAnswers, WindowSizeKeepsBothSafeAreaFormsInStep) {
	const sdlWindowState_t saved = engineWindowState;
	engineWindowState = sdlWindowState_t{};
	engineWindowState.safeAreaInsetLeft = 10;
	engineWindowState.safeAreaInsetTop = 20;
	engineWindowState.safeAreaInsetRight = 30;
	engineWindowState.safeAreaInsetBottom = 40;
	Sys_SetEngineWindowSize(1280, 720, 2560, 1440);
	EXPECT_EQ(engineWindowState.windowWidth, 1280);
	EXPECT_EQ(engineWindowState.logicalHeight, 720);
	EXPECT_EQ(engineWindowState.drawableWidth, 2560);
	EXPECT_EQ(engineWindowState.pixelRatioX, 2.0f);
	EXPECT_EQ(engineWindowState.pixelRatioY, 2.0f);
	EXPECT_EQ(engineWindowState.safeAreaX, 10);
	EXPECT_EQ(engineWindowState.safeAreaY, 20);
	EXPECT_EQ(engineWindowState.safeAreaWidth, 1240);
	EXPECT_EQ(engineWindowState.safeAreaHeight, 660);
	// No size: the ratios fall back to 1 rather than dividing by 0.
	Sys_SetEngineWindowSize(0, 0, 0, 0);
	EXPECT_EQ(engineWindowState.pixelRatioX, 1.0f);
	engineWindowState = saved;
}

TEST(WindowAnswers, TheWindowSizeLeadsTheRecord) {
	// Device bring-up writes the window width and height into the record's first two fields.
	static_assert(offsetof(sdlWindowState_t, windowWidth) == 0);
	static_assert(offsetof(sdlWindowState_t, windowHeight) == sizeof(int));
	static_assert(offsetof(sdlWindowState_t, uiViewportX) == 2 * sizeof(int));
	EXPECT_EQ(&engineWindowState, &sdlWindowState);
}

}  // namespace VELMOR_FILE_SCOPE
