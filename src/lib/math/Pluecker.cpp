#include "lib/math/Pluecker.h"

#include "lib/Str.h"

constinit kaPluecker pluecker_origin(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);

const char *kaPluecker::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
