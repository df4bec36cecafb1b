/*
 * Defines the shared constant vectors, interpolates between vectors, converts directions to yaw,
 * pitch and polar form, and builds a basis around a direction. The direction conversions all
 * branch on IsVertical first; those in degrees then share YawDegrees and PitchDegrees, and
 * ToRadians repeats the same steps in radians. ToPitch counts upward as positive, while the angle
 * triples and the polar form carry the negated pitch. The interpolations form a blended result in
 * a local before storing it, so an input may be the object itself.
 */
#include "lib/math/Vector.h"

#include <cmath>

#include "lib/strings/Str.h"
#include "lib/math/Angles.h"
#include "lib/math/Math.h"
#include "lib/math/Matrix.h"

#include "lib/math/MathNames.h"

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

/*
==============================================================
	Interpolation
==============================================================
*/

void kaVec2::Lerp(const kaVec2 &a, const kaVec2 &b, const float l) {
	// Outside the open range 0 to 1 the end point is copied exactly; the formula below could miss
	// b by a rounding error at l = 1.
	if (l <= 0.0f) {
		*this = a;
	} else if (l >= 1.0f) {
		*this = b;
	} else {
		const kaVec2 r((b.x - a.x) * l + a.x, (b.y - a.y) * l + a.y);
		*this = r;
	}
}

void kaVec3::Lerp(const kaVec3 &a, const kaVec3 &b, const float l) {
	if (l <= 0.0f) {
		*this = a;
	} else if (l >= 1.0f) {
		*this = b;
	} else {
		const kaVec3 r((b.x - a.x) * l + a.x, (b.y - a.y) * l + a.y, (b.z - a.z) * l + a.z);
		*this = r;
	}
}

void kaVec5::Lerp(const kaVec5 &a, const kaVec5 &b, const float l) {
	if (l <= 0.0f) {
		*this = a;
	} else if (l >= 1.0f) {
		*this = b;
	} else {
		kaVec5 r;
		for (int i = 0; i < 5; i++) {
			r[i] = (b[i] - a[i]) * l + a[i];
		}
		*this = r;
	}
}

void kaVec3::SLerp(const kaVec3 &a, const kaVec3 &b, const float t) {
	if (t <= 0.0f) {
		*this = a;
		return;
	}
	if (t >= 1.0f) {
		*this = b;
		return;
	}

	// The dot product is the cosine only when both inputs have unit length. Unlike kaQuat::Slerp
	// there is no sign flip, because a vector and its negative are different directions.
	const float cosom = a * b;
	float scale0;
	float scale1;
	// Below the threshold the sine ratios lose all precision; a straight blend does not.
	if (static_cast<double>(1.0f - cosom) > 1e-6) {
		const float omega = std::acos(cosom);
		const float sinom = std::sin(omega);
		// For perpendicular inputs omega is 1.571 and sinom 1, so t = 0.5 gives two scales of
		// 0.7071 and a result of unit length; a straight blend would shrink it to 0.7071.
		scale0 = std::sin((1.0f - t) * omega) / sinom;
		scale1 = std::sin(t * omega) / sinom;
	} else {
		scale0 = 1.0f - t;
		scale1 = t;
	}
	const kaVec3 r(a.x * scale0 + b.x * scale1, a.y * scale0 + b.y * scale1, a.z * scale0 + b.z * scale1);
	*this = r;
}

/*
==============================================================
	Direction to angles. Straight up and straight down have no yaw: they give yaw 0 and pitch 90
	or 270. The zero test is exact (-0 is zero, NaN is not).
==============================================================
*/

namespace {

const float THREE_HALVES_PI = static_cast<float>(3.0 * 3.14159265358979323846 / 2.0);

inline bool IsVertical(const kaVec3 &v) {
	return v.x == 0.0f && v.y == 0.0f;
}

inline float YawDegrees(const kaVec3 &v) {
	// atan2 returns -180 to 180, and negative results are moved up one turn: (0, -1) gives -90,
	// then 270.
	float yaw = std::atan2(v.y, v.x) * kaMath::M_RAD2DEG;
	if (yaw < 0.0f) {
		yaw += 360.0f;
	}
	return yaw;
}

inline float PitchDegrees(const kaVec3 &v) {
	// forward is never negative, so atan2 stays within -90 to 90. Downward directions then move up
	// one turn: (1, 0, -1) gives -45, then 315.
	const float forward = std::sqrt(v.x * v.x + v.y * v.y);
	float pitch = std::atan2(v.z, forward) * kaMath::M_RAD2DEG;
	if (pitch < 0.0f) {
		pitch += 360.0f;
	}
	return pitch;
}

} // namespace

float kaVec3::ToYaw() const {
	if (IsVertical(*this)) {
		return 0.0f;
	}
	return YawDegrees(*this);
}

float kaVec3::ToPitch() const {
	if (IsVertical(*this)) {
		// A zero vector also counts as vertical and, since z is not above 0, gives 270.
		return z > 0.0f ? 90.0f : 270.0f;
	}
	return PitchDegrees(*this);
}

kaAngles kaVec3::ToAngles() const {
	if (IsVertical(*this)) {
		// The pitch is the negative of what ToPitch returns, so straight down is -270, the same
		// direction as 90.
		return kaAngles(z > 0.0f ? -90.0f : -270.0f, 0.0f, 0.0f);
	}
	return kaAngles(-PitchDegrees(*this), YawDegrees(*this), 0.0f);
}

moAngles kaVec3::ToRadians() const {
	if (IsVertical(*this)) {
		return moAngles(z > 0.0f ? -kaMath::HALF_PI : -THREE_HALVES_PI, 0.0f, 0.0f);
	}
	float yaw = std::atan2(y, x);
	if (yaw < 0.0f) {
		yaw += kaMath::TWO_PI;
	}
	const float forward = std::sqrt(x * x + y * y);
	float pitch = std::atan2(z, forward);
	if (pitch < 0.0f) {
		pitch += kaMath::TWO_PI;
	}
	return moAngles(-pitch, yaw, 0.0f);
}

kaVec3 kaVec3::ToPolar() const {
	const float length = std::sqrt(x * x + y * y + z * z);
	if (IsVertical(*this)) {
		// The order is length, yaw, negated pitch: (0, 0, -2) becomes (2, 0, -270).
		return kaVec3(length, 0.0f, z > 0.0f ? -90.0f : -270.0f);
	}
	return kaVec3(length, YawDegrees(*this), -PitchDegrees(*this));
}

/*
==============================================================
	Basis from a direction
==============================================================
*/

kaMat3 kaVec3::ToMat3() const {
	kaMat3 mat;
	ToMat3(mat);
	return mat;
}

kaMat3 &kaVec3::ToMat3(kaMat3 &mat) const {
	// The direction is stored unscaled, so the rows are orthonormal only if it has unit length.
	mat[0] = *this;
	const float d = x * x + y * y;
	// Row 1 is the horizontal perpendicular. A vertical direction has none, and dividing by the
	// zero length would give NaN, so the x axis stands in.
	if (d == 0.0f) {
		mat[1].Set(1.0f, 0.0f, 0.0f);
	} else {
		const float s = 1.0f / std::sqrt(d);
		mat[1].Set(-y * s, x * s, 0.0f);
	}
	mat[2] = mat[0].Cross(mat[1]);
	return mat;
}

kaMat3 kaVec3::ToMat3(int axis) const {
	kaAssert(axis >= 0 && axis < 3);
	// Out-of-range axes wrap instead of indexing past the rows.
	const int a = ((axis % 3) + 3) % 3;
	// The other two rows follow in cyclic order, so axis 2 gives b = 0 and c = 1. Axis 0 yields
	// the same basis as the overload above.
	const int b = (a + 1) % 3;
	const int c = (a + 2) % 3;
	kaMat3 mat;
	mat[a] = *this;
	const float va = (*this)[a];
	const float vb = (*this)[b];
	const float d = va * va + vb * vb;
	if (d == 0.0f) {
		mat[b][a] = 1.0f;
		mat[b][b] = 0.0f;
		mat[b][c] = 0.0f;
	} else {
		const float s = 1.0f / std::sqrt(d);
		mat[b][a] = -vb * s;
		mat[b][b] = va * s;
		mat[b][c] = 0.0f;
	}
	mat[c] = mat[a].Cross(mat[b]);
	return mat;
}

// Deliberately the length, not its square, against half the squared radius: the trackball's
// feel is tuned to this curve.
void kaVec3::ProjectSelfOntoSphere(const float radius) {
	const float rsqr = radius * radius;
	const float len = std::sqrt(x * x + y * y + z * z);
	// Both branches meet at the switch: for radius 1 and len 0.5 each gives z = 0.7071. The
	// incoming z counts in len, while x and y stay unchanged.
	if (len < rsqr * 0.5f) {
		z = std::sqrt(rsqr - len);
	} else {
		z = rsqr / (2.0f * std::sqrt(len));
	}
}
