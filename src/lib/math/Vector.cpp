#include "lib/math/Vector.h"

#include "lib/Str.h"
#include "lib/math/Math.h"

// Constant-initialised, so they hold their values before any code of the program runs.
constinit kaVec2 vec2_origin(0.0f, 0.0f);
constinit kaVec3 vec3_origin(0.0f, 0.0f, 0.0f);
constinit kaVec4 vec4_origin(0.0f, 0.0f, 0.0f, 0.0f);
constinit kaVec4 vec4_one(1.0f, 1.0f, 1.0f, 1.0f);
constinit kaVec5 vec5_origin(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
constinit kaVec6 vec6_origin(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
constinit kaVec6 vec6_infinity(kaMath::INFINITY, kaMath::INFINITY, kaMath::INFINITY, kaMath::INFINITY,
	kaMath::INFINITY, kaMath::INFINITY);

const char *kaVec2::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaVec3::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaVec4::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaVec5::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaVec6::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
