/*
 * Converts unit quaternions to the other rotation forms and blends between two of them. The matrix
 * form is the hub: Euler angles and the 4x4 matrix are derived from ToMat3, while the axis-angle
 * form comes from kaRotation::FromQuat. The three-component quaternion first rebuilds its w in
 * ToQuat and then follows the same paths.
 */
#include "lib/math/Quat.h"

#include "lib/strings/Str.h"
#include "lib/math/Angles.h"
#include "lib/math/Math.h"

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
		// sinsqr * sinom is the sine of omega, so atan2 gets both sine and cosine. For cosom 0.5
		// that is atan2(0.866, 0.5) = 1.047, and t = 0.5 makes both scales 0.577.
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

kaAngles kaQuat::ToAngles() const {
	return ToMat3().ToAngles();
}

kaRotation kaQuat::ToRotation() const {
	return kaRotation::FromQuat(kaVec3(x, y, z), w, false);
}

kaMat3 kaQuat::ToMat3() const {
	// Doubling here puts the factor 2 into every product below. Unit length is assumed: (0, 0,
	// 0.7071, 0.7071) gives zz = wz = 1 and a first row of (0, -1, 0).
	const float x2 = x + x;
	const float y2 = y + y;
	const float z2 = z + z;

	const float xx = x * x2;
	const float xy = x * y2;
	const float xz = x * z2;
	const float yy = y * y2;
	const float yz = y * z2;
	const float zz = z * z2;
	const float wx = w * x2;
	const float wy = w * y2;
	const float wz = w * z2;

	return kaMat3(1.0f - (yy + zz), xy - wz, xz + wy,
		xy + wz, 1.0f - (xx + zz), yz - wx,
		xz - wy, yz + wx, 1.0f - (xx + yy));
}

kaMat4 kaQuat::ToMat4() const {
	return ToMat3().ToMat4();
}

kaCQuat kaQuat::ToCQuat() const {
	// ToQuat rebuilds a non-negative w, so without the flip (0, 0, 0.6, -0.8) would come back with
	// w = 0.8, another rotation.
	if (w < 0.0f) {
		return kaCQuat(-x, -y, -z);
	}
	return kaCQuat(x, y, z);
}

kaVec3 kaQuat::ToAngularVelocity() const {
	kaVec3 vec(x, y, z);
	vec.Normalize();
	float angle;
	if (w <= -1.0f) {
		angle = kaMath::PI;
	} else if (w >= 1.0f) {
		angle = 0.0f;
	} else {
		angle = std::acos(w);
	}
	return vec * angle;
}

// The absolute value keeps rounding just past unit length from giving NaN.
kaQuat kaCQuat::ToQuat() const {
	return kaQuat(x, y, z, std::sqrt(std::fabs(1.0f - (x * x + y * y + z * z))));
}

kaAngles kaCQuat::ToAngles() const {
	return ToQuat().ToAngles();
}

kaRotation kaCQuat::ToRotation() const {
	return ToQuat().ToRotation();
}

kaMat3 kaCQuat::ToMat3() const {
	return ToQuat().ToMat3();
}

kaMat4 kaCQuat::ToMat4() const {
	return ToQuat().ToMat4();
}
