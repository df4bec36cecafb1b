#include "lib/math/Matrix.h"

#include "lib/Str.h"

// Constant-initialised, so they hold their values before any code of the program runs.
constinit kaMat2 mat2_zero(kaVec2(0.0f, 0.0f),
	kaVec2(0.0f, 0.0f));
constinit kaMat2 mat2_identity(kaVec2(1.0f, 0.0f),
	kaVec2(0.0f, 1.0f));
constinit kaMat3 mat3_zero(kaVec3(0.0f, 0.0f, 0.0f),
	kaVec3(0.0f, 0.0f, 0.0f),
	kaVec3(0.0f, 0.0f, 0.0f));
constinit kaMat3 mat3_identity(kaVec3(1.0f, 0.0f, 0.0f),
	kaVec3(0.0f, 1.0f, 0.0f),
	kaVec3(0.0f, 0.0f, 1.0f));
constinit kaMat4 mat4_zero(kaVec4(0.0f, 0.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 0.0f, 0.0f));
constinit kaMat4 mat4_identity(kaVec4(1.0f, 0.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 1.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 1.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 0.0f, 1.0f));
constinit kaMat5 mat5_zero(kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
constinit kaMat5 mat5_identity(kaVec5(1.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 1.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 1.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 1.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 1.0f));
constinit kaMat6 mat6_zero(kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
constinit kaMat6 mat6_identity(kaVec6(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f));

const char *kaMat2::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaMat3::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaMat4::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaMat5::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaMat6::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
