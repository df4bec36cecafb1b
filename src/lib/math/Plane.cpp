#include "lib/math/Plane.h"

#include "lib/Str.h"

constinit kaPlane plane_origin(0.0f, 0.0f, 0.0f, 0.0f);

const char *kaPlane::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
