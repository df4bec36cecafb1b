/*
 * Defines the shared zero value and formats both parts as text.
 */
#include "lib/math/Complex.h"

#include "lib/strings/Str.h"

constinit kaComplex complex_origin(0.0f, 0.0f);

const char *kaComplex::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
