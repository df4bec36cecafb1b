#pragma once

#include <type_traits>

#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

class kaAngles;
class kaQuat;

/*
==============================================================
	A rotation by an angle in degrees about a unit axis through a point. The matrix is made on
	first request and kept until the axis, angle or origin is set again.
==============================================================
*/

class kaRotation {
public:
	kaRotation() = default;
	kaRotation(const kaVec3 &rotationOrigin, const kaVec3 &rotationVec, const float rotationAngle)
		: origin(rotationOrigin), vec(rotationVec), angle(rotationAngle), axisValid(false) {}

	void Set(const kaVec3 &rotationOrigin, const kaVec3 &rotationVec, const float rotationAngle) {
		origin = rotationOrigin;
		vec = rotationVec;
		angle = rotationAngle;
		axisValid = false;
	}
	void SetOrigin(const kaVec3 &rotationOrigin) { origin = rotationOrigin; axisValid = false; }
	// The axis is taken as given: it must already have unit length.
	void SetVec(const kaVec3 &rotationVec) { vec = rotationVec; axisValid = false; }
	void SetVec(const float x, const float y, const float z) { vec.Set(x, y, z); axisValid = false; }
	void SetAngle(const float rotationAngle) { angle = rotationAngle; axisValid = false; }

	const kaVec3 &GetOrigin() const { return origin; }
	const kaVec3 &GetVec() const { return vec; }
	float GetAngle() const { return angle; }

	// (point - origin) * matrix + origin.
	void RotatePoint(kaVec3 &point) const;

	// The angle brought into (-180, 180] or [0, 360]; the axis and the cached matrix stay.
	kaRotation &Normalize180();
	kaRotation &Normalize360();

	kaAngles ToAngles() const;
	kaQuat ToQuat() const;
	// Made and cached on first use, which is why a rotation is not queried from two threads.
	const kaMat3 &ToMat3() const;
	kaMat4 ToMat4() const;
	// Radians along the axis.
	kaVec3 ToAngularVelocity() const;

private:
	kaVec3 origin;
	kaVec3 vec;
	float angle;
	mutable kaMat3 axis;
	mutable bool axisValid = false;

	friend class kaAngles;
	friend class kaQuat;
	friend class kaMat3;

	// The rotation of the quaternion (xyz, w) about the origin. A half angle of 0 (of less than
	// 1e-10 when nearZeroIsIdentity) gives axis (0, 0, 1), angle 0.
	static kaRotation FromQuat(kaVec3 xyz, float w, bool nearZeroIsIdentity);
	// Rounding leaves axes such as (1e-8, 1, 0): put them exactly on the principal axis.
	static void SnapAxis(kaVec3 &v);
};

static_assert(std::is_standard_layout_v<kaRotation> && std::is_trivially_copyable_v<kaRotation>);
