/*
 * Turns the frame's raw settings into the ratios and sizes that layout uses, replacing unusable
 * values with neutral ones at each read. The safe size feeds the dp ratio only when a reference
 * height is set; otherwise the fit scale stored by an earlier fitting call takes part.
 */
#include "ui/retained/Viewport.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace velmor::ui {

bool ViewportFinite(float x) {
	// NaN fails this comparison too, so one test rejects it along with both infinities.
	return std::fabs(x) <= FLT_MAX;
}

namespace {

float Inset(float inset) {
	return ViewportFinite(inset) && inset >= 0.0f ? inset : 0.0f;
}

float SafeSize(int32_t size, float first, float second) {
	if (size <= 0) {
		return 0.0f;
	}
	// Insets wider than the frame still leave one pixel: 100 less 80 and 40 gives 1, not -20.
	return std::max(1.0f, static_cast<float>(size) - Inset(first) - Inset(second));
}

bool Positive(float x) {
	return ViewportFinite(x) && x > 0.0f;
}

} // namespace

float Viewport::SafeWidth() const {
	return SafeSize(width, safeLeft, safeRight);
}

float Viewport::SafeHeight() const {
	return SafeSize(height, safeTop, safeBottom);
}

float Viewport::DpRatio() const {
	// This branch reads neither density, scale nor fitScale, so FitToMinimum cannot change its
	// result.
	if (Positive(referenceHeight) && height > 0) {
		float ratio = SafeHeight() / referenceHeight;
		if (Positive(referenceWidth) && width > 0) {
			ratio = std::min(ratio, SafeWidth() / referenceWidth);
		}
		return ratio;
	}
	float ratio = Positive(density) ? density : 1.0f;
	if (Positive(scale)) {
		ratio *= std::clamp(scale, 0.75f, 2.0f);
	}
	if (Positive(fitScale) && fitScale <= 1.0f) {
		ratio *= fitScale;
	}
	return ratio;
}

void Viewport::FitToMinimum(float minimumWidth, float minimumHeight) {
	// Reset first, since DpRatio reads fitScale and an earlier fit would otherwise compound.
	fitScale = 1.0f;
	if (width <= 0 || height <= 0 || !Positive(minimumWidth) || !Positive(minimumHeight)) {
		return;
	}
	const float d = DpRatio();
	// At density 2, 1280x720 with a minimum of 800x600 gives 0.8 and 0.6; 0.6 is kept.
	const float byWidth = static_cast<float>(width) / (minimumWidth * d);
	const float byHeight = static_cast<float>(height) / (minimumHeight * d);
	// A product that overflows or a ratio of 0 leaves the fit alone rather than writing NaN.
	const float fit = std::min({1.0f, byWidth, byHeight});
	if (Positive(fit)) {
		fitScale = fit;
	}
}

float Viewport::TextRatio() const {
	return Positive(textRatio) ? std::clamp(textRatio, 1.0f, 2.0f) : 1.0f;
}

void Viewport::WindowToDocument(float x, float y, float &documentX, float &documentY) const {
	documentX = x * (Positive(windowScaleX) ? windowScaleX : 1.0f) - originX;
	documentY = y * (Positive(windowScaleY) ? windowScaleY : 1.0f) - originY;
}

} // namespace velmor::ui
