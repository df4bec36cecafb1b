#pragma once

// The video modes, the display cvars' corrections and the window size of a new device. Every
// corrected cvar is written back: set to the corrected value with its modified flag cleared, so
// the correction itself triggers nothing.

#include "lib/strings/Str.h"

class kaCmdArgs;

struct vidMode_s {
	int mode;
	int width;
	int height;
};

// In ascending order of width, then height; lookup goes by mode number.
extern const vidMode_s r_vidModes[];
extern const int r_vidModeCount;

// "16:9" for a common ratio within 4 %, else the reduced ratio when both terms are at most 64,
// else empty.
kaStr R_ModeAspectRatioLabel(int width, int height);
// The supported MSAA step nearest above a requested count.
int R_MultiSampleStep(int samples);

bool R_GetModeInfo(int &width, int &height, int mode);
void R_GetWindowedModeInfo(int &width, int &height);
void R_NormalizeDisplayCvars();
// The size for a new window; false when the display cannot give one, or, during a strict
// operation, when the requested size is out of range.
bool R_GetInitialWindowSize(bool fullscreen, int &width, int &height);

void R_ListModes_f(const kaCmdArgs &args);
void R_SizeUp_f(const kaCmdArgs &args);
void R_SizeDown_f(const kaCmdArgs &args);
