#include "lib/math/Angles.h"

#include "lib/Str.h"

constinit kaAngles ang_zero(0.0f, 0.0f, 0.0f);

const char *kaAngles::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *moAngles::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
