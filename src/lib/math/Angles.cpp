#include "lib/math/Angles.h"

#include "lib/Str.h"

constinit kaAngles ang_zero(0.0f, 0.0f, 0.0f);

template <class T>
const char *kaEulerAngles<T>::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

template class kaEulerAngles<kaAngles>;
template class kaEulerAngles<moAngles>;
