/*
 * Turns pitch, yaw and roll into vectors, matrices, quaternions, axis rotations and text, and
 * wraps angles into one turn. The conversions shared by both angle classes are templates that
 * reach radians through ToRadians, which scales kaAngles and passes moAngles through.
 * ToAngularVelocity builds on ToRotation, which falls back on ToQuat when more than one angle is
 * non-zero. Conversions leave the angles unchanged, while the Normalize methods rewrite them in
 * place.
 */
#include "lib/math/Angles.h"

#include <cmath>
#include <initializer_list>

#include "lib/strings/Str.h"
#include "lib/math/Math.h"

constinit kaAngles ang_zero(0.0f, 0.0f, 0.0f);

namespace {

// One combined call per angle.
inline void SinCos(const float a, float &s, float &c) {
	::sincosf(a, &s, &c);
}

} // namespace

template <>
float kaEulerAngles<kaAngles>::ToRadians(const float angle) {
	return angle * kaMath::M_DEG2RAD;
}

template <>
float kaEulerAngles<moAngles>::ToRadians(const float angle) {
	return angle;
}

// With yaw 90 degrees and the rest 0, forward is (0, 1, 0), right (1, 0, 0) and up (0, 0, 1),
// apart from rounding. A positive pitch tips forward towards -z.
template <class T>
void kaEulerAngles<T>::ToVectors(kaVec3 *forward, kaVec3 *right, kaVec3 *up) const {
	float sp, cp, sy, cy, sr, cr;
	SinCos(ToRadians(pitch), sp, cp);
	SinCos(ToRadians(yaw), sy, cy);
	SinCos(ToRadians(roll), sr, cr);
	if (forward != nullptr) {
		forward->Set(cp * cy, cp * sy, -sp);
	}
	if (right != nullptr) {
		right->Set(-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp);
	}
	if (up != nullptr) {
		up->Set(cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
	}
}

// Roll turns about the forward axis itself and drops out, so two sine and cosine pairs are enough.
template <class T>
kaVec3 kaEulerAngles<T>::ToForward() const {
	float sp, cp, sy, cy;
	SinCos(ToRadians(pitch), sp, cp);
	SinCos(ToRadians(yaw), sy, cy);
	return kaVec3(cp * cy, cp * sy, -sp);
}

template <class T>
kaMat3 &kaEulerAngles<T>::ToMat3(kaMat3 &out) const {
	float sp, cp, sy, cy, sr, cr;
	SinCos(ToRadians(pitch), sp, cp);
	SinCos(ToRadians(yaw), sy, cy);
	SinCos(ToRadians(roll), sr, cr);
	out[0].Set(cp * cy, cp * sy, -sp);
	out[1].Set(sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp);
	out[2].Set(cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
	return out;
}

template <class T>
const char *kaEulerAngles<T>::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

// The member templates are defined only here, so other translation units link against these two
// instantiations.
template class kaEulerAngles<kaAngles>;
template class kaEulerAngles<moAngles>;

namespace {

// One angle into [0, 360): rounding can leave exactly 360 after the floor step, which the
// second test takes back to 0.
void Normalize360Degrees(float &v) {
	// -90 gives floor(-0.25) = -1 and so 270; NaN fails both tests and stays.
	if (v >= 360.0f || v < 0.0f) {
		v -= std::floor(v / 360.0f) * 360.0f;
		if (v >= 360.0f) {
			v -= 360.0f;
		} else if (v < 0.0f) {
			v += 360.0f;
		}
	}
}

} // namespace

kaAngles &kaAngles::Normalize360() {
	Normalize360Degrees(pitch);
	Normalize360Degrees(yaw);
	Normalize360Degrees(roll);
	return *this;
}

// After Normalize360 one subtraction is enough: 270 becomes -90, while 180 stays.
kaAngles &kaAngles::Normalize180() {
	Normalize360();
	for (float *v : { &pitch, &yaw, &roll }) {
		if (*v > 180.0f) {
			*v -= 360.0f;
		}
	}
	return *this;
}

// Built from half angles: yaw 90 alone gives about (0, 0, -0.707, 0.707), a turn about -z as in
// ToRotation.
kaQuat kaAngles::ToQuat() const {
	float sp, cp, sy, cy, sr, cr;
	SinCos(pitch * kaMath::M_DEG2RAD * 0.5f, sp, cp);
	SinCos(yaw * kaMath::M_DEG2RAD * 0.5f, sy, cy);
	SinCos(roll * kaMath::M_DEG2RAD * 0.5f, sr, cr);
	const float srXcp = sr * cp;
	const float crXsp = cr * sp;
	const float crXcp = cr * cp;
	const float srXsp = sr * sp;
	return kaQuat(crXsp * sy - srXcp * cy, -crXsp * cy - srXcp * sy, srXsp * cy - crXcp * sy,
		crXcp * cy + srXsp * sy);
}

kaRotation kaAngles::ToRotation() const {
	// A single non-zero angle is a rotation about one axis; NaN counts as non-zero.
	if (pitch == 0.0f) {
		// The single-axis cases hand over the angle unwrapped, so yaw 720 goes in as 720; all
		// zeros become angle 0 about -x.
		if (yaw == 0.0f) {
			return kaRotation(vec3_origin, kaVec3(-1.0f, 0.0f, 0.0f), roll);
		}
		if (roll == 0.0f) {
			return kaRotation(vec3_origin, kaVec3(0.0f, 0.0f, -1.0f), yaw);
		}
	} else if (yaw == 0.0f && roll == 0.0f) {
		return kaRotation(vec3_origin, kaVec3(0.0f, -1.0f, 0.0f), pitch);
	}
	const kaQuat q = ToQuat();
	return kaRotation::FromQuat(kaVec3(q.x, q.y, q.z), q.w, false);
}

kaMat3 kaAngles::ToMat3() const {
	kaMat3 mat;
	ToMat3(mat);
	return mat;
}

kaMat4 kaAngles::ToMat4() const {
	return ToMat3().ToMat4();
}

kaVec3 kaAngles::ToAngularVelocity() const {
	const kaRotation rotation = ToRotation();
	return rotation.GetVec() * (rotation.GetAngle() * kaMath::M_DEG2RAD);
}

moAngles &moAngles::NormalizeFull() {
	for (float *v : { &pitch, &yaw, &roll }) {
		*v = std::fmod(*v, kaMath::TWO_PI);
		if (*v < 0.0f) {
			*v += kaMath::TWO_PI;
		}
	}
	return *this;
}

moAngles &moAngles::NormalizeHalf() {
	// fmod leaves less than one full turn of either sign, so one correction is enough: 3 pi / 2
	// becomes -pi / 2.
	for (float *v : { &pitch, &yaw, &roll }) {
		*v = std::fmod(*v, kaMath::TWO_PI);
		if (*v < -kaMath::PI) {
			*v += kaMath::TWO_PI;
		}
		if (*v > kaMath::PI) {
			*v -= kaMath::TWO_PI;
		}
	}
	return *this;
}
