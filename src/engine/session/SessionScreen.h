#pragma once

#include "lib/math/Vector.h"

class kaCmdArgs;
class kaMaterial;

// Characters of the text that are drawn: colour escapes take no room. 0 for null.
int Session_CountVisibleSmallChars(const char *text);
// Draws text from a 16 x 16 glyph atlas, each character a w x h quad, on the 640 x 480 virtual
// screen. Colour escapes recolour the rest (keeping the given alpha) unless forceColor is set; the
// colour is white again afterwards.
void Session_DrawScaledSmallString(float x, float y, float w, float h, const char *text, const kaVec4 &color,
                                   bool forceColor, const kaMaterial *material);

// Undoes a render crop when it goes out of scope, so a capture that throws does not leave the
// renderer drawing into the cropped rectangle.
struct sessionRenderCropGuard_t {
	sessionRenderCropGuard_t() = default;
	~sessionRenderCropGuard_t();
	sessionRenderCropGuard_t(const sessionRenderCropGuard_t &) = delete;
	sessionRenderCropGuard_t &operator=(const sessionRenderCropGuard_t &) = delete;

	void Crop(int width, int height, bool makePowerOfTwo, bool forceDimensions);
	void UnCrop();

	bool cropped = false;
};

// "iamtheduke": toggles the single-player text overlay.
void Session_IAmTheDuke_f(const kaCmdArgs &args);

// Tests put in scripted clocks for the screen code: milliseconds, the async tic counter and the
// wait between the frames of a fade. Null puts the platform's back.
void Session_OverrideScreenClock(int (*milliseconds)(), int (*ticNumber)(), void (*sleep)(int msec));
