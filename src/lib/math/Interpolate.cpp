#include "lib/math/Interpolate.h"

moSphericalInterpolate::moSphericalInterpolate() : cacheValid(false), shaping(Linear) {
	startValue = kaQuat(0.0f, 0.0f, 0.0f, 1.0f);
	endValue = startValue;
}

void moSphericalInterpolate::Init(const float startTime, const float duration, const kaQuat &startValue,
		const kaQuat &endValue, shapingFunction_t shaping) {
	kaInterpolate<kaQuat>::Init(startTime, duration, startValue, endValue);
	SetShaping(shaping);
}

void moSphericalInterpolate::SetShaping(shapingFunction_t newShaping) {
	shaping = newShaping != nullptr ? newShaping : Linear;
	cacheValid = false;
}

// The fraction is not clamped: the shaping function sees it as it is, and Slerp holds the ends.
kaQuat moSphericalInterpolate::GetCurrentValue(float time) const {
	if (cacheValid && time == currentTime) {
		return currentValue;
	}
	cacheValid = true;
	currentTime = time;
	if (duration == 0.0f) {
		currentValue = endValue;
	} else {
		const float frac = shaping((time - startTime) / duration);
		currentValue.Slerp(startValue, endValue, frac);
	}
	return currentValue;
}

// The saved form of a transition relies on these sizes.
static_assert(sizeof(kaExtrapolate<kaVec4>) == 84, "kaExtrapolate<kaVec4> is saved as it is laid out");
static_assert(sizeof(kaInterpolateAccelDecelLinear<kaVec4>) == 132, "the saved transition is 132 bytes");
