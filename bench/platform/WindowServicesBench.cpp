// The window services' per-frame costs beside the bare SDL2 calls they wrap. Needs a display:
// scripts/bench runs this program under one Xvfb of its own.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "BenchCheck.h"
#include "platform/EventQueue.h"
#include "platform/RenderWindowServices.h"
#include "platform/sdl/SDL3WindowServices.h"

namespace {

const int EVENTS = 256;

// One hidden OpenGL window for the whole program, as the client has.
struct window_t {
	window_t() {
		SDL3_InstallWindowServices();
		if (!SDL3_WindowServices_PrepareWindowSystem()) {
			std::fprintf(stderr, "WindowServicesBench: no display (%s)\n", SDL_GetError());
			std::exit(1);
		}
		renderFramebufferDesc_s fb{};
		fb.colorBits = 24;
		fb.depthBits = 24;
		fb.doubleBuffer = true;
		renderWindowParms_s parms{};
		parms.windowWidth = 640;
		parms.windowHeight = 480;
		parms.hidden = true;
		if (!SDL3_WindowServices_CreateWindowForFramebuffer(&fb, &parms, nullptr, nullptr)) {
			std::fprintf(stderr, "WindowServicesBench: no window (%s)\n", SDL_GetError());
			std::exit(1);
		}
	}
};

SDL_Window *Window() {
	static window_t w;
	return SDL3_WindowServices_Window();
}

// Focus and size events, the kinds the pump acts on, alternating.
void PushWindowEvents(SDL_Window *window) {
	SDL_Event e{};
	e.type = SDL_WINDOWEVENT;
	e.window.windowID = SDL_GetWindowID(window);
	for (int i = 0; i < EVENTS; i++) {
		e.window.event = (i & 1) != 0 ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_SIZE_CHANGED;
		e.window.data1 = 640;
		e.window.data2 = 480;
		SDL_PushEvent(&e);
	}
}

int PendingEvents() {
	SDL_PumpEvents();
	return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// SDL's own queue, emptied, then the pushed events and whatever the pump adds.
int PollAll() {
	SDL_Event e;
	int n = 0;
	while (SDL_PollEvent(&e) == 1) {
		n++;
	}
	return n;
}

void BM_GenerateEvents_256WindowEvents(benchmark::State &state) {
	SDL_Window *window = Window();
	// One pump takes every pushed event off SDL's queue.
	PollAll();
	PushWindowEvents(window);
	const int pushed = PendingEvents();
	Sys_GenerateEvents();
	if (!BenchRequire(state, pushed >= EVENTS && PendingEvents() == 0, "the pump left window events queued")) {
		return;
	}
	for (auto _ : state) {
		state.PauseTiming();
		PushWindowEvents(window);
		state.ResumeTiming();
		Sys_GenerateEvents();
	}
	state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_GenerateEvents_256WindowEvents);

// Baseline: SDL's own poll loop over the same events, doing nothing with them.
void BM_SDL_PollEvent_256WindowEvents(benchmark::State &state) {
	SDL_Window *window = Window();
	PollAll();
	PushWindowEvents(window);
	if (!BenchRequire(state, PollAll() >= EVENTS && PendingEvents() == 0, "the poll loop did not take every event")) {
		return;
	}
	for (auto _ : state) {
		state.PauseTiming();
		PushWindowEvents(window);
		state.ResumeTiming();
		SDL_Event e;
		int n = 0;
		while (SDL_PollEvent(&e) == 1) {
			n++;
		}
		benchmark::DoNotOptimize(n);
	}
	state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_SDL_PollEvent_256WindowEvents);

// The state query reports what the bare calls do: the hidden 640 x 480 window where SDL has it.
bool StateMatchesSDL(SDL_Window *window) {
	renderWindowState_s s{};
	if (!SDL3_WindowServices_QueryWindowState(&s)) {
		return false;
	}
	int x, y, w, h, pw, ph;
	SDL_GetWindowPosition(window, &x, &y);
	SDL_GetWindowSize(window, &w, &h);
	SDL_GL_GetDrawableSize(window, &pw, &ph);
	return w == 640 && h == 480 && s.logicalWidth == w && s.logicalHeight == h && s.pixelWidth == pw && s.pixelHeight == ph &&
		   (!s.positionValid || (s.x == x && s.y == y)) && s.hidden == ((SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) != 0) &&
		   s.displayIndex == SDL_GetWindowDisplayIndex(window);
}

void BM_QueryWindowState(benchmark::State &state) {
	if (!BenchRequire(state, StateMatchesSDL(Window()), "the window state differs from SDL's")) {
		return;
	}
	renderWindowState_s s;
	for (auto _ : state) {
		benchmark::DoNotOptimize(SDL3_WindowServices_QueryWindowState(&s));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_QueryWindowState);

// Baseline: the SDL2 calls the state query wraps.
void BM_SDL_WindowStateCalls(benchmark::State &state) {
	SDL_Window *window = Window();
	if (!BenchRequire(state, StateMatchesSDL(window), "SDL's window state differs from the query's")) {
		return;
	}
	for (auto _ : state) {
		int x, y, w, h, pw, ph;
		SDL_GetWindowPosition(window, &x, &y);
		SDL_GetWindowSize(window, &w, &h);
		SDL_GL_GetDrawableSize(window, &pw, &ph);
		Uint32 flags = SDL_GetWindowFlags(window);
		int display = SDL_GetWindowDisplayIndex(window);
		benchmark::DoNotOptimize(x + y + w + h + pw + ph + static_cast<int>(flags) + display);
	}
}
BENCHMARK(BM_SDL_WindowStateCalls);

} // namespace
