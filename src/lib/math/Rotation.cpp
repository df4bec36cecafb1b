/*
 * Turns an axis-angle rotation into its quaternion, matrix and Euler forms, and builds one from a
 * quaternion. Point rotation, Euler angles and the 4x4 matrix all go through ToMat3, which
 * computes by way of ToQuat on first request and then serves the cached matrix until a setter
 * clears axisValid.
 */
#include "lib/math/Rotation.h"

#include <cmath>

#include "lib/math/Angles.h"
#include "lib/math/Math.h"
#include "lib/math/Quat.h"

void kaRotation::RotatePoint(kaVec3 &point) const {
	point = (point - origin) * ToMat3() + origin;
}

kaRotation &kaRotation::Normalize180() {
	// floor rounds down, so negative angles also land in 0 to 360: -190 becomes 170, and 270 goes
	// on below to -90. Whole turns leave the matrix unchanged, so the cache stays valid.
	angle -= std::floor(angle / 360.0f) * 360.0f;
	if (angle > 180.0f) {
		angle -= 360.0f;
	} else if (angle < -180.0f) {
		angle += 360.0f;
	}
	return *this;
}

// Unlike kaAngles::Normalize360 an angle that rounds to exactly 360 is kept.
kaRotation &kaRotation::Normalize360() {
	angle -= std::floor(angle / 360.0f) * 360.0f;
	if (angle > 360.0f) {
		angle -= 360.0f;
	} else if (angle < 0.0f) {
		angle += 360.0f;
	}
	return *this;
}

kaAngles kaRotation::ToAngles() const {
	return ToMat3().ToAngles();
}

kaQuat kaRotation::ToQuat() const {
	float s, c;
	::sincosf(angle * (0.5f * kaMath::M_DEG2RAD), &s, &c);
	return kaQuat(vec.x * s, vec.y * s, vec.z * s, c);
}

const kaMat3 &kaRotation::ToMat3() const {
	if (!axisValid) {
		axis = ToQuat().ToMat3();
		axisValid = true;
	}
	return axis;
}

kaMat4 kaRotation::ToMat4() const {
	return ToMat3().ToMat4();
}

kaVec3 kaRotation::ToAngularVelocity() const {
	return vec * (angle * kaMath::M_DEG2RAD);
}

kaRotation kaRotation::FromQuat(kaVec3 xyz, const float w, const bool nearZeroIsIdentity) {
	const kaRotation identity(vec3_origin, kaVec3(0.0f, 0.0f, 1.0f), 0.0f);
	float halfAngle;
	// Out-of-range w comes from rounding (or a quaternion that is not unit); acos would give NaN.
	if (w <= -1.0f) {
		halfAngle = kaMath::PI;
	} else if (w >= 1.0f) {
		return identity;
	} else {
		halfAngle = std::acos(w);
	}
	if (nearZeroIsIdentity ? std::fabs(halfAngle) < 1e-10f : halfAngle == 0.0f) {
		return identity;
	}
	xyz.Normalize();
	SnapAxis(xyz);
	// The summed factor doubles the half angle and converts it to degrees at once: w = 0.7071
	// gives 0.7854 * 114.59 = 90.
	return kaRotation(vec3_origin, xyz, halfAngle * (kaMath::M_RAD2DEG + kaMath::M_RAD2DEG));
}

void kaRotation::SnapAxis(kaVec3 &v) {
	// With two components exactly zero, the sign of the third decides the axis; a zero vector
	// becomes (0, 0, -1).
	if (v.x == 0.0f) {
		if (v.y == 0.0f) {
			v.z = v.z > 0.0f ? 1.0f : -1.0f;
			return;
		}
		if (v.z == 0.0f) {
			v.y = v.y > 0.0f ? 1.0f : -1.0f;
			return;
		}
	} else if (v.y == 0.0f && v.z == 0.0f) {
		v.x = v.x > 0.0f ? 1.0f : -1.0f;
		return;
	}
	if (std::fabs(v.x) == 1.0f) {
		v.y = v.z = 0.0f;
	} else if (std::fabs(v.y) == 1.0f) {
		v.x = v.z = 0.0f;
	} else if (std::fabs(v.z) == 1.0f) {
		v.x = v.y = 0.0f;
	}
}
