#pragma once

// The frame a retained view is laid out against: its size in device pixels, the display density,
// the user's interface and text scales, the mapping from window coordinates and the safe-area
// insets. The runtime reads three numbers from it (dp ratio, text ratio, safe size); a value that
// is not finite or out of its range is ignored, never an error.

#include <cstdint>

namespace velmor::ui {

struct Viewport {
	int32_t width = 1280;
	int32_t height = 720;
	float density = 1.0f;
	float scale = 1.0f; // used clamped to 0.75..2
	float windowScaleX = 1.0f;
	float windowScaleY = 1.0f;
	float originX = 0.0f;
	float originY = 0.0f;
	float textRatio = 1.0f; // read clamped to 1..2
	float fitScale = 1.0f;  // written by FitToMinimum
	float referenceHeight = 0.0f; // 0: no authored size
	float referenceWidth = 0.0f;
	float safeLeft = 0.0f;
	float safeTop = 0.0f;
	float safeRight = 0.0f;
	float safeBottom = 0.0f;

	// The size less the finite, non-negative insets; at least 1, or 0 for an empty size.
	float SafeWidth() const;
	float SafeHeight() const;
	// Layout units to pixels: the safe size against the reference size when one is authored,
	// otherwise density times the clamped scale times the fit scale.
	float DpRatio() const;
	// Scales the density ratio down so a layout of the minimum size fits the whole window.
	void FitToMinimum(float minimumWidth, float minimumHeight);
	float TextRatio() const;
	void WindowToDocument(float x, float y, float &documentX, float &documentY) const;
};

// |x| <= FLT_MAX: no infinity, no NaN.
bool ViewportFinite(float x);

} // namespace velmor::ui
