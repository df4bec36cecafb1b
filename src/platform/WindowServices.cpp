// The platform's window answers. They ask the installed window services; with none installed
// (the server, or a client whose window system never started) they answer as a process without a
// window does.

#include "platform/RenderWindowServices.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"

#include <atomic>

namespace {

// Each function loads this once into a local, so its null checks and its call use the same table
// even if another thread installs a different one in between.
std::atomic<const renderWindowServices_s *> installedServices{nullptr};
std::atomic<void (*)()> installedPump{nullptr};
bool preserveWindowOnShutdown;

// False when there is no table or it lacks this entry; state is then left unset, so callers must
// test the result before reading it.
bool QueryState(renderWindowState_s &state) {
	const renderWindowServices_s *services = installedServices.load();
	if (services == nullptr || services->QueryWindowState == nullptr) {
		return false;
	}
	// Cleared first, so a field the service does not fill in reads as its default.
	state = renderWindowState_s{};
	return services->QueryWindowState(&state);
}

} // namespace

const renderWindowServices_s *Sys_GetRenderWindowServices() {
	return installedServices.load();
}

// The table is kept by pointer, not copied, so it must outlive its installation. Passing null
// services removes the pump too, whatever pumpEvents is.
void Sys_InstallRenderWindowServices(const renderWindowServices_s *services, void (*pumpEvents)()) {
	installedServices.store(services);
	installedPump.store(services != nullptr ? pumpEvents : nullptr);
}

void Sys_PumpWindowEvents() {
	void (*pump)() = installedPump.load();
	if (pump != nullptr) {
		pump();
	}
}

void Sys_SetEngineWindowSize(int windowWidth, int windowHeight, int drawableWidth, int drawableHeight) {
	sdlWindowState_t &w = engineWindowState;
	w.windowWidth = windowWidth;
	w.windowHeight = windowHeight;
	w.logicalWidth = windowWidth;
	w.logicalHeight = windowHeight;
	w.drawableWidth = drawableWidth;
	w.drawableHeight = drawableHeight;
	// Drawable pixels per window unit: a 1280 wide window with a 2560 wide drawable gives 2.0. A
	// size of zero or less gives 1.0, which also avoids dividing by zero.
	w.pixelRatioX = windowWidth > 0 && drawableWidth > 0 ? static_cast<float>(drawableWidth) / windowWidth : 1.0f;
	w.pixelRatioY = windowHeight > 0 && drawableHeight > 0 ? static_cast<float>(drawableHeight) / windowHeight : 1.0f;
	// The rectangle follows the insets so that both forms always agree.
	w.safeAreaX = w.safeAreaInsetLeft;
	w.safeAreaY = w.safeAreaInsetTop;
	// In window units: a width of 800 with insets of 20 and 30 leaves 750, starting at x 20.
	w.safeAreaWidth = windowWidth - w.safeAreaInsetLeft - w.safeAreaInsetRight;
	w.safeAreaHeight = windowHeight - w.safeAreaInsetTop - w.safeAreaInsetBottom;
}

bool Sys_SDL_IsGameWindowShown() {
	renderWindowState_s state;
	// The order matters: the flags are read only once the query has succeeded, and a failed query
	// counts as not shown.
	return QueryState(state) && !state.hidden && !state.minimized;
}

bool Sys_SDL_IsGameWindowFocused() {
	return sdlWindowFocused;
}

float Sys_SDL_GetWindowRefreshHz() {
	return engineWindowState.refreshHz;
}

void Sys_SDL_KeepWindowResponsive() {
	Sys_PumpWindowEvents();
}

void Sys_GrabMouseCursor(bool grab) {
	const renderWindowServices_s *services = installedServices.load();
	if (services != nullptr && services->GrabMouseCursor != nullptr) {
		services->GrabMouseCursor(grab);
	}
}

void Sys_InitInput() {
	const renderWindowServices_s *services = installedServices.load();
	if (services != nullptr && services->InitInput != nullptr) {
		services->InitInput();
	}
}

void Sys_ShutdownInput() {
	const renderWindowServices_s *services = installedServices.load();
	if (services != nullptr && services->ShutdownInput != nullptr) {
		services->ShutdownInput();
	}
}

// Without a service, returns false and leaves width and height untouched.
bool Sys_GetDesktopResolution(int *width, int *height) {
	const renderWindowServices_s *services = installedServices.load();
	if (services == nullptr || services->GetDesktopResolution == nullptr) {
		return false;
	}
	return services->GetDesktopResolution(width, height);
}

// Only records the wish; nothing here acts on it, and shutdown code reads it through
// GLimp_WindowPreservedOnShutdown.
void GLimp_PreserveWindowOnShutdown(bool preserve) {
	preserveWindowOnShutdown = preserve;
}

bool GLimp_WindowPreservedOnShutdown() {
	return preserveWindowOnShutdown;
}
