/*
 * Draws the start-up screen and decides how often it may be redrawn while long initialization work
 * runs. Beginning the presentation resets the pacing and the counters. PrintLoadingMessage then
 * draws a text and remembers it, and the progress hook draws that text again whenever the pacing
 * calls it due. The cost of each draw is fed back into the pacing, which widens the interval when
 * drawing is slow. The message, pacing and counters are shared without a lock; the thread-local
 * active flag keeps hooks on other threads away from them.
 */
#include "engine/frame/LoadingMessage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/decls/DeclManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/session/Session.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "ui/retained/RetainedUI.h"
#include "ui/settings/SettingsService.h"

namespace {

constexpr double EPSILON_MSEC = 0.000001;

double LoadingPlatformClockMsec() {
	const double perSecond = Sys_ClockTicksPerSecond();
	// With no tick rate the time stands still at 0, so the pacing sums never meet a NaN or a
	// division by zero.
	return perSecond > 0.0 ? Sys_GetClockTicks() * 1000.0 / perSecond : 0.0;
}

loadingClock_t loadingClock = LoadingPlatformClockMsec;

// Only the thread that runs start-up presents; hooks reached on workers do nothing.
thread_local bool initializationActive = false;
// Set for the length of a draw. PrintLoadingMessage and the progress hook both return while it is
// set, so a hook reached from inside a draw cannot start a second frame within the first.
bool initializationDrawing = false;
kaStr initializationMessage;
velmor::InitializationPacing initializationPacing;

// Figures for the trace, in clock milliseconds. lastFrameMsec means something only once frames is
// above 0.
struct InitializationCounters {
	double startMsec;
	int frames;
	double drawMsec;
	double maxFrameGapMsec;
	double maxHookGapMsec;
	double lastHookMsec;
	double lastFrameMsec;
	double retainedSubmitMsec; // negative when the retained UI submitted nothing
};
InitializationCounters counters;

bool RetainedTrace() {
	return cvarSystem != nullptr && cvarSystem->GetCVarBool("ui_retainedTrace");
}

// Grows from the base by whole periods while the draw cost is above share of the interval; past
// 50 ms the interval simply follows the cost.
double IntervalForCost(double base, double period, double cost, double share) {
	double candidate = base;
	while (cost > share * candidate) {
		candidate += period;
		// With base and period at 16.67 ms and a share of 0.4, a cost of 10 gives 33.33, as 0.4 of
		// that is 13.3. A cost of 24 is still too much for 50, so the result is 24 / 0.4 = 60.
		if (candidate > 50.0 + EPSILON_MSEC) {
			return cost / share;
		}
	}
	return candidate;
}

const kaMaterial *FindMaterial(const char *name, bool makeDefault) {
	return declManager != nullptr ? declManager->FindMaterial(name, makeDefault) : nullptr;
}

// Code points of the text, colour escapes skipped; bytes that are not UTF-8 count one each.
template <typename Visit>
void ForEachVisibleCodePoint(const char *text, Visit visit) {
	const int length = static_cast<int>(std::strlen(text));
	int i = 0;
	while (i < length) {
		const int escape = kaStr::ColorEscapeLength(text + i);
		if (escape > 0) {
			i += escape;
			continue;
		}
		uint32_t codePoint = 0;
		const int used = LangDict_NextCodePoint(text + i, length - i, &codePoint);
		// At least one byte is consumed even if the decoder reports none, or the loop would never
		// end.
		i += std::max(1, used);
		visit(codePoint);
	}
}

void DrawClassicLoadingScreen(const char *text) {
	// The 640x480 virtual screen fitted into the window with its aspect kept.
	int width = sdlWindowState.drawableWidth;
	int height = sdlWindowState.drawableHeight;
	// Falls back to the window size when the drawable size is not known. If that is missing too,
	// the fit stays the full 640x480.
	if (width <= 0 || height <= 0) {
		width = sdlWindowState.windowWidth;
		height = sdlWindowState.windowHeight;
	}
	float fitX = 0.0f, fitY = 0.0f, fitW = 640.0f, fitH = 480.0f;
	if (width > 0 && height > 0) {
		// A 1920x1080 window gives s = 2.25 and a picture 1440 pixels wide. In virtual units that
		// is fitW = 480 and fitX = 80, with the full height used.
		const double s = std::min(width / 640.0, height / 480.0);
		const double pixelW = 640.0 * s;
		const double pixelH = 480.0 * s;
		fitW = static_cast<float>(pixelW * 640.0 / width);
		fitH = static_cast<float>(pixelH * 480.0 / height);
		fitX = static_cast<float>((width - pixelW) * 0.5 * 640.0 / width);
		fitY = static_cast<float>((height - pixelH) * 0.5 * 480.0 / height);
	}

	renderSystem->SetColor(kaVec4(24.0f / 255.0f, 26.0f / 255.0f, 8.0f / 255.0f, 1.0f));
	// Covers the whole virtual screen first, so the bars beside a fitted splash have a colour of
	// their own.
	renderSystem->DrawStretchPic(0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 0.0f, 1.0f, 1.0f, FindMaterial("_white", true));

	renderSystem->SetColor(kaVec4(1.0f, 1.0f, 1.0f, 1.0f));
	const kaMaterial *splash = FindMaterial("gfx/splashScreen", true);
	if (cvarSystem != nullptr && cvarSystem->GetCVarBool("ui_aspectCorrection")) {
		renderSystem->DrawStretchPic(fitX, fitY, fitW, fitH, 0.0f, 0.0f, 1.0f, 1.0f, splash);
	} else {
		renderSystem->DrawStretchPic(0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 0.0f, 1.0f, 1.0f, splash);
	}

	// Counted with the same walk that draws the glyphs below, so the centring agrees with the
	// number of cells used.
	int count = 0;
	ForEachVisibleCodePoint(text, [&count](uint32_t) { count++; });

	const kaMaterial *font = FindMaterial("fonts/english/bigchars", false);
	const float scaleX = fitW / 640.0f;
	const float scaleY = fitH / 480.0f;
	const float cellW = 8.0f * scaleX;
	const float cellH = 16.0f * scaleY;
	if (text[0] != '\0' && font != nullptr && cellW > 0.0f && cellH > 0.0f) {
		renderSystem->SetColor(kaVec4(0.94f, 0.62f, 0.05f, 1.0f));
		// Ten characters on an unscaled screen take 80 units and start at 280. The text uses the
		// fitted size even when the splash is stretched over the full screen.
		float x = (fitW - count * cellW) * 0.5f + fitX;
		const float y = 410.0f * scaleY + fitY;
		constexpr float size = 1.0f / 16.0f;
		ForEachVisibleCodePoint(text, [&](uint32_t codePoint) {
			uint8_t byte = 0;
			// Three steps: the byte of the code point, else the first character of its ASCII fold,
			// else the replacement glyph.
			bool mapped = LangDict_ByteForCodePoint(codePoint, &byte);
			if (!mapped) {
				const char *fold = LangDict_AsciiFoldForCodePoint(codePoint);
				if (fold != nullptr && fold[0] != '\0') {
					byte = static_cast<uint8_t>(fold[0]);
					mapped = true;
				}
			}
			if (!mapped) {
				// The glyph that stands for a character the font cannot show.
				renderSystem->DrawStretchPic(x, y, cellW, cellH, 0.9375f, 0.1875f, 1.0f, 0.25f, font);
			} else if (byte != ' ') {
				// The font image is a grid of 16 by 16 cells indexed by byte. 'A' is 65, so column
				// 1 and row 4, which gives s = 0.0625 and t = 0.25.
				const float s = (byte % 16) * size;
				const float t = (byte / 16) * size;
				renderSystem->DrawStretchPic(x, y, cellW, cellH, s, t, s + size, t + size, font);
			}
			x += cellW;
		});
	}
	renderSystem->SetColor(kaVec4(1.0f, 1.0f, 1.0f, 1.0f));
}

void NoteInitializationDraw(double startMsec) {
	const double now = loadingClock();
	initializationPacing.NoteDraw(startMsec, now);

	// The first frame has no predecessor, so its gap counts from the start of the presentation.
	const double previousFrame = counters.frames > 0 ? counters.lastFrameMsec : counters.startMsec;
	counters.maxFrameGapMsec = std::max(counters.maxFrameGapMsec, now - previousFrame);
	counters.frames++;
	counters.lastFrameMsec = now;
	counters.drawMsec += std::max(0.0, now - startMsec);
	LoadingPresentation_Presented(startMsec, now);

	if (RetainedTrace()) {
		// A stamp older than this draw belongs to an earlier frame, and -1 means there was none.
		// In both cases the whole time counts as build. With a start at 100, submission at 104 and
		// end at 110, build is 4 and present is 6.
		const bool submitted = counters.retainedSubmitMsec >= startMsec;
		const double build = (submitted ? counters.retainedSubmitMsec : now) - startMsec;
		const double present = submitted ? now - counters.retainedSubmitMsec : 0.0;
		common->Printf("INITIALIZATION_FRAME at=%.1f build=%.2f present=%.2f\n", now - counters.startMsec, build,
		               present);
	}
}

} // namespace

namespace velmor {

void InitializationPacing::Reset() {
	refreshHz = 60.0;
	frameCap = 0;
	medianDrawMsec = 0.0;
	std::fill(std::begin(drawCosts), std::end(drawCosts), 0.0);
	costSamples = 0;
	nextDueMsec = 0.0;
	intervalMsec = 1000.0 / 60.0;
	draws = 0;
	drew = false;
}

void InitializationPacing::Configure(double refresh, int cap) {
	// A rate the window cannot know (or a nonsense one) is taken as the common 60 Hz.
	refreshHz = std::isfinite(refresh) && refresh > 1.0 ? refresh : 60.0;
	frameCap = cap > 0 ? cap : 0;
	// Throws away any growth that earlier draw costs had caused.
	intervalMsec = BaseIntervalMsec();
}

double InitializationPacing::PeriodMsec() const {
	return 1000.0 / refreshHz;
}

double InitializationPacing::BaseIntervalMsec() const {
	const double period = PeriodMsec();
	// Enough whole periods to stay at about 90 redraws a second or fewer: one at 60 Hz, two at 144
	// Hz. The epsilon keeps a rate of 90.00001 from being rounded up to two.
	const double periods = std::max(1.0, std::ceil(refreshHz / 90.0 - EPSILON_MSEC));
	double base = periods * period;
	if (frameCap > 0) {
		// At 60 Hz a cap of 30 gives two periods and a cap of 45 also gives two, since 22.2 ms
		// lies between one and two. The epsilon stops a rounding error from adding a third period
		// to the first case.
		const double capMsec = 1000.0 / frameCap - EPSILON_MSEC;
		while (base < capMsec) {
			base += period;
		}
	}
	return base;
}

void InitializationPacing::NoteDraw(double startMsec, double nowMsec) {
	draws++;
	// The first draw also pays for loading the screen's materials, so it says nothing of the cost.
	if (draws >= 2) {
		drawCosts[costSamples % COST_RING] = std::max(0.0, nowMsec - startMsec);
		costSamples++;
		const int n = std::min(costSamples, COST_RING);
		// One or two samples are too few to trust, so the cost counts as nothing and the base
		// interval applies.
		if (n <= 2) {
			medianDrawMsec = 0.0;
		} else {
			// Sorted in a copy, because the ring's order decides which cost is overwritten next.
			double sorted[COST_RING];
			std::copy(drawCosts, drawCosts + n, sorted);
			std::sort(sorted, sorted + n);
			medianDrawMsec = sorted[n / 2];
		}
		const double base = BaseIntervalMsec();
		const double period = PeriodMsec();
		const double grow = IntervalForCost(base, period, medianDrawMsec, 0.4);
		const double shrink = IntervalForCost(base, period, medianDrawMsec, 0.36);
		// The two shares keep the interval from flipping. At 60 Hz a median of 6.5 ms is under 0.4
		// of one period (6.67) but over 0.36 of it (6.0), so an interval of one period stays and
		// so does one of two.
		if (grow > intervalMsec + EPSILON_MSEC) {
			intervalMsec = grow;
		} else if (shrink < intervalMsec - EPSILON_MSEC) {
			intervalMsec = shrink;
		}
	}

	// Keep the beat of the previous due time rather than drifting with each late draw.
	double due = startMsec + intervalMsec;
	if (drew) {
		const double previousDue = nextDueMsec;
		// Take a previous due time of 100 and an interval of 16.7. A draw started at 90 came early
		// and leaves 100 standing, one at 102 moves it to 116.7, and one at 110 has lost the beat
		// and starts a new one at 126.7.
		if (startMsec < previousDue - 0.5) {
			due = previousDue;
		} else if (startMsec < previousDue + 0.25 * intervalMsec) {
			due = previousDue + intervalMsec;
		}
	}
	// Leaves at least 0.4 of the interval free after the draw ended, so start-up work gets on
	// between draws even when one runs past its due time.
	nextDueMsec = std::max(nowMsec + 0.4 * intervalMsec, due);
	drew = true;
}

bool InitializationPacing::Due(double nowMsec) const {
	// The half millisecond matches the tolerance in NoteDraw, so a draw let through slightly early
	// still counts as on the beat.
	return !drew || nowMsec >= nextDueMsec - 0.5;
}

} // namespace velmor

void Common_SetLoadingClock(loadingClock_t clock) {
	loadingClock = clock != nullptr ? clock : LoadingPlatformClockMsec;
}

bool Common_IsInitializationPresentationActive() {
	return initializationActive;
}

const velmor::InitializationPacing &Common_GetInitializationPacing() {
	return initializationPacing;
}

void Common_BeginInitializationPresentation() {
	initializationMessage.Empty();
	// Reset comes before Configure because it puts the rate and cap back to their defaults.
	initializationPacing.Reset();
	initializationPacing.Configure(Sys_SDL_GetWindowRefreshHz(), Common_GetRequestedPresentationCap());
	const double now = loadingClock();
	counters = InitializationCounters{};
	counters.startMsec = now;
	counters.lastHookMsec = now;
	counters.retainedSubmitMsec = -1.0;
	initializationActive = true;
	LoadingPresentation_Begin("init");
}

void Common_EndInitializationPresentation() {
	// A second call, or one from a thread that did not begin the presentation, does nothing.
	if (!initializationActive) {
		return;
	}
	initializationActive = false;
	LoadingPresentation_End();
	initializationMessage.Empty();
	if (RetainedTrace()) {
		common->Printf("INITIALIZATION_PRESENTATION frames=%d drawMsec=%.3f maxGapMsec=%.3f maxHookGapMsec=%.3f "
		               "totalMsec=%.3f\n",
		               counters.frames, counters.drawMsec, counters.maxFrameGapMsec, counters.maxHookGapMsec,
		               loadingClock() - counters.startMsec);
	}
}

// Also draws outside the start-up presentation, but then the text is not remembered and the draw
// does not count towards the pacing.
void kaCommonLocal::PrintLoadingMessage(const char *text) {
	if (text == nullptr || text[0] == '\0' || renderSystem == nullptr || !renderSystem->IsOpenGLRunning() ||
	    initializationDrawing) {
		return;
	}
	initializationDrawing = true;
	// An error raised while drawing must not leave the screen locked for every later draw.
	struct DrawingMark {
		~DrawingMark() { initializationDrawing = false; }
	} drawingMark;

	const double start = loadingClock();
	if (initializationActive && initializationMessage.Cmp(text) != 0) {
		// Copied first: the text may be the stored message itself.
		const kaStr copy = text;
		initializationMessage = copy;
	}
	const kaStr shown = text;

	UI_SettingsRenderFrame frame;
	renderSystem->BeginFrame(renderSystem->GetScreenWidth(), renderSystem->GetScreenHeight());
	if (RetainedUI_DrawInitialization(shown.c_str())) {
		counters.retainedSubmitMsec = loadingClock();
	} else {
		DrawClassicLoadingScreen(shown.c_str());
	}
	frame.Submitting();
	renderSystem->EndFrame(nullptr, nullptr);
	// Comes after EndFrame, so the splash is not taken down before a frame has been submitted to
	// replace it.
	Sys_DestroySplash();
	frame.Presented();
	RetainedUI_FrameSubmitted();
	UI_SettingsFrame(false);

	// Cleared here for the normal path; the mark's destructor covers leaving by an exception.
	initializationDrawing = false;
	if (initializationActive) {
		NoteInitializationDraw(start);
	}
}

void velMor_UpdateInitialization() {
	if (!initializationActive || initializationDrawing) {
		return;
	}
	const double now = loadingClock();
	const double gap = now - counters.lastHookMsec;
	counters.maxHookGapMsec = std::max(counters.maxHookGapMsec, gap);
	counters.lastHookMsec = now;
	if (gap > 50.0 && RetainedTrace()) {
		common->Printf("INITIALIZATION_HOOK_GAP msec=%.1f\n", gap);
	}

	// Done on every call that gets this far, whether or not a redraw is due.
	Sys_SDL_KeepWindowResponsive();

	// The message is empty until PrintLoadingMessage has run once since the beginning, so the hook
	// only repeats a text and never draws the first one.
	if (!initializationDrawing && !initializationMessage.IsEmpty() && initializationPacing.Due(now) &&
	    RetainedUI_CanUpdateInitialization()) {
		const kaStr message = initializationMessage;
		commonLocal.PrintLoadingMessage(message.c_str());
		if (RetainedTrace()) {
			common->Printf("INITIALIZATION_UPDATE frame=%d\n", counters.frames);
		}
	}
}
