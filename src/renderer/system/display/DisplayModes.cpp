/*
 * Turns the display cvars into a window or screen size and corrects values that cannot be used.
 * R_GetModeInfo resolves a mode through the table, the desktop query or the custom size, and
 * R_GetWindowedModeInfo does the windowed case; both can repair cvars as they go.
 * R_GetInitialWindowSize uses them for an ordinary start, but during a recoverable renderer
 * restart it reads the pending request or the cvars itself and fails on a bad value.
 * R_NormalizeDisplayCvars makes the corrections in one pass, whichever mode is in use. The console
 * commands list the modes and step r_screenFraction.
 */
#include "renderer/system/display/DisplayModes.h"

#include <cmath>
#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "platform/SDLWindow.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/display/VideoRestart.h"

// A row's position is not its mode number: index 0 holds mode 11, and mode 0 stands at index 15.
// The numbers are what r_mode stores, so renumbering a row would change the size that an existing
// setting selects.
const vidMode_s r_vidModes[] = {
	{11, 640, 480},   {12, 720, 480},   {13, 720, 576},   {14, 800, 480},   {15, 800, 600},
	{16, 854, 480},   {17, 960, 540},   {18, 960, 600},   {19, 1024, 576},  {20, 1024, 600},
	{21, 1024, 768},  {22, 1152, 648},  {23, 1152, 720},  {24, 1152, 768},  {25, 1152, 864},
	{0, 1280, 720},   {26, 1280, 768},  {27, 1280, 800},  {28, 1280, 854},  {29, 1280, 960},
	{30, 1280, 1024}, {31, 1360, 768},  {1, 1366, 768},   {32, 1400, 900},  {33, 1400, 1050},
	{34, 1440, 900},  {35, 1440, 960},  {36, 1536, 864},  {2, 1600, 900},   {37, 1600, 1200},
	{38, 1680, 1050}, {3, 1920, 1080},  {4, 1920, 1200},  {39, 1920, 1280}, {40, 2048, 1080},
	{41, 2048, 1152}, {42, 2048, 1536}, {43, 2160, 1440}, {44, 2240, 1260}, {45, 2240, 1400},
	{46, 2256, 1504}, {47, 2304, 1440}, {48, 2400, 1350}, {49, 2400, 1600}, {50, 2520, 1680},
	{5, 2560, 1080},  {6, 2560, 1440},  {51, 2560, 1600}, {52, 2560, 1664}, {53, 2736, 1824},
	{54, 2880, 1620}, {55, 2880, 1800}, {56, 2880, 1864}, {57, 2880, 1920}, {58, 3000, 2000},
	{59, 3024, 1964}, {60, 3200, 1800}, {61, 3200, 2000}, {62, 3240, 2160}, {7, 3440, 1440},
	{63, 3456, 2160}, {64, 3456, 2234}, {65, 3840, 1080}, {66, 3840, 1200}, {67, 3840, 1600},
	{8, 3840, 2160},  {68, 3840, 2400}, {69, 3840, 2560}, {70, 4096, 2160}, {9, 5120, 1440},
	{71, 5120, 2160}, {10, 5120, 2880}, {72, 6016, 3384}, {73, 7680, 2160}, {74, 7680, 4320},
};
const int r_vidModeCount = sizeof(r_vidModes) / sizeof(r_vidModes[0]);
// Stops the build when a row is added or lost without this count being changed too.
static_assert(sizeof(r_vidModes) / sizeof(r_vidModes[0]) == 75);

namespace {

struct aspectRatio_s {
	int numerator;
	int denominator;
};

const aspectRatio_s commonAspectRatios[] = {
	{5, 4}, {4, 3}, {3, 2}, {5, 3}, {16, 10}, {16, 9}, {21, 9}, {32, 10}, {32, 9},
};

const int minWindowWidth = 320;
const int minWindowHeight = 240;
const int maxWindowSize = 16384;

int Clamp(int value, int low, int high) {
	return value < low ? low : (value > high ? high : value);
}

// The flag is cleared after the set; in the other order the set could leave it raised.
void WriteBack(kaCVar &cvar, int value) {
	cvar.SetInteger(value);
	cvar.ClearModified();
}

// Clamps a cvar into range, writing a correction back and saying so: a size that is not a number
// reads as 0, and a silent 320 would look like the engine ignoring the setting.
int ClampedCvar(kaCVar &cvar, int low, int high) {
	const int value = cvar.GetInteger();
	const int clamped = Clamp(value, low, high);
	if (clamped != value) {
		common->Printf("^3%s %d is outside %d..%d; using %d^0\n", cvar.GetName(), value, low, high, clamped);
		WriteBack(cvar, clamped);
	}
	return clamped;
}

const vidMode_s *FindMode(int mode) {
	for (int i = 0; i < r_vidModeCount; i++) {
		if (r_vidModes[i].mode == mode) {
			return &r_vidModes[i];
		}
	}
	return nullptr;
}

const vidMode_s &ModeZero() {
	const vidMode_s *zero = FindMode(0);
	// The first row stands in if the table has no mode 0, so callers get a valid reference either
	// way.
	return zero != nullptr ? *zero : r_vidModes[0];
}

// Tests without correcting, for the strict path of R_GetInitialWindowSize.
bool SizeInRange(int width, int height) {
	return width >= minWindowWidth && width <= maxWindowSize && height >= minWindowHeight && height <= maxWindowSize;
}

// Euclid's method; when a is the smaller value, the first round swaps the two.
// R_ModeAspectRatioLabel passes sizes of at least 1, so the result is at least 1 and can be
// divided by.
int Gcd(int a, int b) {
	while (b != 0) {
		const int t = a % b;
		a = b;
		b = t;
	}
	return a;
}

} // namespace

// Takes the nearest common ratio if it lies within 4 % of that ratio's own value. 3440x1440 is
// 2.389, which is 0.056 from 21:9 with a margin of 0.093, so it is labelled 21:9. 2048x1080 is
// 1.896, which is 0.119 from 16:9 with a margin of 0.071; it reduces to 256:135, whose terms are
// too large, so its label is empty.
kaStr R_ModeAspectRatioLabel(int width, int height) {
	if (width < 1 || height < 1) {
		return "";
	}
	const float ratio = static_cast<float>(width) / static_cast<float>(height);
	int best = 0;
	float bestDistance = 0.0f;
	const int count = sizeof(commonAspectRatios) / sizeof(commonAspectRatios[0]);
	for (int i = 0; i < count; i++) {
		const float value = static_cast<float>(commonAspectRatios[i].numerator) /
		                    static_cast<float>(commonAspectRatios[i].denominator);
		const float distance = std::fabs(ratio - value);
		// The first entry is taken unconditionally, because bestDistance holds no real distance
		// before it. On a tie the earlier entry stays.
		if (i == 0 || distance < bestDistance) {
			best = i;
			bestDistance = distance;
		}
	}
	const float bestValue = static_cast<float>(commonAspectRatios[best].numerator) /
	                        static_cast<float>(commonAspectRatios[best].denominator);
	if (bestDistance <= bestValue * 0.04f) {
		return va("%d:%d", commonAspectRatios[best].numerator, commonAspectRatios[best].denominator);
	}
	const int divisor = Gcd(width, height);
	const int w = width / divisor;
	const int h = height / divisor;
	if (w <= 64 && h <= 64) {
		return va("%d:%d", w, h);
	}
	return "";
}

// Counts in between go up to the next step, 3 to 4 and 6 to 8. Above 8 the result is 16, so a
// request for 32 comes down.
int R_MultiSampleStep(int samples) {
	if (samples < 2) {
		return 0;
	}
	if (samples == 2) {
		return 2;
	}
	if (samples <= 4) {
		return 4;
	}
	if (samples <= 8) {
		return 8;
	}
	return 16;
}

bool R_GetModeInfo(int &width, int &height, int mode) {
	if (mode < -2) {
		common->Printf("^3R_GetModeInfo: r_mode %d is invalid, using custom mode (-1)\n", mode);
		// The cvar is corrected only if it holds the mode asked about; a query for some other bad
		// number must not change the setting.
		if (mode == r_mode.GetInteger()) {
			WriteBack(r_mode, -1);
		}
		mode = -1;
	}
	if (mode >= 0) {
		const vidMode_s *row = FindMode(mode);
		if (row == nullptr) {
			const vidMode_s &zero = ModeZero();
			common->Printf("^3R_GetModeInfo: r_mode %d out of range, using mode 0 (%dx%d)\n", mode, zero.width,
			               zero.height);
			// Mode 0 gets here only if the table lacks it, and writing 0 back would then change
			// nothing.
			if (mode != 0 && mode == r_mode.GetInteger()) {
				WriteBack(r_mode, 0);
			}
			row = &zero;
		}
		width = row->width;
		height = row->height;
		return true;
	}
	if (mode == -2) {
		int w = 0;
		int h = 0;
		// The desktop's own size is taken as it is, without the limits that apply to the size
		// cvars.
		if (Sys_GetDesktopResolution(&w, &h) && w > 0 && h > 0) {
			width = w;
			height = h;
			return true;
		}
		// This fallback limits the custom size for the result only and leaves the cvars alone,
		// unlike mode -1 below.
		width = Clamp(r_customWidth.GetInteger(), minWindowWidth, maxWindowSize);
		height = Clamp(r_customHeight.GetInteger(), minWindowHeight, maxWindowSize);
		common->Printf("^3R_GetModeInfo: unable to query desktop resolution, using %dx%d\n", width, height);
		return true;
	}
	width = ClampedCvar(r_customWidth, minWindowWidth, maxWindowSize);
	height = ClampedCvar(r_customHeight, minWindowHeight, maxWindowSize);
	return true;
}

void R_GetWindowedModeInfo(int &width, int &height) {
	width = ClampedCvar(r_windowWidth, minWindowWidth, maxWindowSize);
	height = ClampedCvar(r_windowHeight, minWindowHeight, maxWindowSize);
}

void R_NormalizeDisplayCvars() {
	const int mode = r_mode.GetInteger();
	if (mode < -2) {
		common->Printf("^3R_GetModeInfo: r_mode %d is invalid, using custom mode (-1)\n", mode);
		WriteBack(r_mode, -1);
	} else if (mode >= 0 && FindMode(mode) == nullptr) {
		const vidMode_s &zero = ModeZero();
		common->Printf("^3R_GetModeInfo: r_mode %d out of range, using mode 0 (%dx%d)\n", mode, zero.width,
		               zero.height);
		if (mode != 0) {
			WriteBack(r_mode, 0);
		}
	}
	// Sizes that the current mode does not use are corrected as well, so a later switch of mode
	// finds them in range.
	ClampedCvar(r_windowWidth, minWindowWidth, maxWindowSize);
	ClampedCvar(r_windowHeight, minWindowHeight, maxWindowSize);
	ClampedCvar(r_customWidth, minWindowWidth, maxWindowSize);
	ClampedCvar(r_customHeight, minWindowHeight, maxWindowSize);
	const int samples = r_multiSamples.GetInteger();
	const int step = R_MultiSampleStep(samples);
	if (step != samples) {
		common->Printf("^3r_multiSamples %d is not a supported MSAA step; using %d^0\n", samples, step);
		WriteBack(r_multiSamples, step);
	}
}

bool R_GetInitialWindowSize(bool fullscreen, int &width, int &height) {
	if (!R_IsRecoverableRendererRestart()) {
		if (fullscreen) {
			return R_GetModeInfo(width, height, r_mode.GetInteger());
		}
		R_GetWindowedModeInfo(width, height);
		return true;
	}
	// A strict operation corrects nothing: an unusable size fails it instead.
	int w = 0;
	int h = 0;
	const renderWindowRequest_s *request = R_GetRecoverableWindowRequest();
	// A pending request comes first, then the fullscreen mode unless a window is forced or hidden,
	// then the windowed cvars. The size is gathered in w and h, so that width and height keep the
	// caller's values when this fails.
	if (request != nullptr) {
		w = request->windowWidth;
		h = request->windowHeight;
	} else if (fullscreen && !R_ForceWindowForRendererRestart() && !r_hiddenWindow.GetBool()) {
		const int mode = r_mode.GetInteger();
		if (mode == -2) {
			if (!Sys_GetDesktopResolution(&w, &h)) {
				return false;
			}
		} else if (mode == -1) {
			w = r_customWidth.GetInteger();
			h = r_customHeight.GetInteger();
		} else {
			// Modes below -2 match no row either and fail here, whereas R_GetModeInfo would turn
			// them into -1.
			const vidMode_s *row = FindMode(mode);
			if (row == nullptr) {
				return false;
			}
			w = row->width;
			h = row->height;
		}
	} else {
		w = r_windowWidth.GetInteger();
		h = r_windowHeight.GetInteger();
	}
	if (!SizeInRange(w, h)) {
		return false;
	}
	width = w;
	height = h;
	return true;
}

void R_ListModes_f(const kaCmdArgs &) {
	common->Printf("\n");
	// Printed in table order, by size, so the mode numbers do not come in sequence.
	for (int i = 0; i < r_vidModeCount; i++) {
		const vidMode_s &row = r_vidModes[i];
		const kaStr label = R_ModeAspectRatioLabel(row.width, row.height);
		if (label.IsEmpty()) {
			common->Printf("Mode %2d: %dx%d\n", row.mode, row.width, row.height);
		} else {
			common->Printf("Mode %2d: %dx%d (%s)\n", row.mode, row.width, row.height, label.c_str());
		}
	}
	common->Printf("Mode -2: native desktop resolution\n");
	common->Printf("Mode -1: custom fullscreen using r_customWidth / r_customHeight\n");
	common->Printf("Windowed sizing uses r_windowWidth / r_windowHeight when r_fullscreen is 0\n");
	common->Printf("r_mode/r_custom* only affect fullscreen when r_fullscreenDesktop is 0 (exclusive mode)\n");
	common->Printf("On SDL3 backends, use listDisplayModes to inspect native monitor modes.\n");
	common->Printf("\n");
}

void R_SizeUp_f(const kaCmdArgs &) {
	const int value = r_screenFraction.GetInteger();
	// 190 still takes the step of 10 and reaches 200; from 191 on the value is set to 200, so a
	// step cannot pass it.
	r_screenFraction.SetInteger(value < 191 ? value + 10 : 200);
}

void R_SizeDown_f(const kaCmdArgs &) {
	const int value = r_screenFraction.GetInteger();
	// 20 steps down to 10, and 19 or less is set to 10, so the fraction cannot be stepped down to
	// 0.
	r_screenFraction.SetInteger(value > 19 ? value - 10 : 10);
}
