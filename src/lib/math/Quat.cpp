#include "lib/math/Quat.h"

#include "lib/Str.h"

kaQuat &kaQuat::Slerp(const kaQuat &from, const kaQuat &to, float t) {
	if (t <= 0.0f) {
		*this = from;
		return *this;
	}
	if (t >= 1.0f) {
		*this = to;
		return *this;
	}
	if (from == to) {
		*this = to;
		return *this;
	}

	float cosom = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
	kaQuat temp;
	// q and -q are the same rotation: take the shorter arc.
	if (cosom < 0.0f) {
		temp = -to;
		cosom = -cosom;
	} else {
		temp = to;
	}

	float scale0, scale1;
	if ((1.0f - cosom) > 1e-6f) {
		const float sinsqr = 1.0f - cosom * cosom;
		const float sinom = 1.0f / std::sqrt(sinsqr);
		const float omega = std::atan2(sinsqr * sinom, cosom);
		scale0 = std::sin((1.0f - t) * omega) * sinom;
		scale1 = std::sin(t * omega) * sinom;
	} else {
		// Nearly parallel: the sine ratios lose all precision, a straight blend does not.
		scale0 = 1.0f - t;
		scale1 = t;
	}

	*this = (scale0 * from) + (scale1 * temp);
	return *this;
}

const char *kaQuat::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaCQuat::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
