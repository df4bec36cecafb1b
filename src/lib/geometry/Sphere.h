#pragma once

#include <type_traits>

#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

/*
==============================================================
	Sphere: origin and radius.
==============================================================
*/

class kaSphere {
public:
	kaSphere() = default;
	constexpr kaSphere(const kaVec3 &origin, const float radius) : origin(origin), radius(radius) {}
	// A zero-radius sphere at the point.
	explicit constexpr kaSphere(const kaVec3 &point) : origin(point), radius(0.0f) {}

	void Zero() { origin.Zero(); radius = 0.0f; }

	const kaVec3 &GetOrigin() const { return origin; }
	float GetRadius() const { return radius; }
	void SetOrigin(const kaVec3 &o) { origin = o; }
	void SetRadius(const float r) { radius = r; }

	// Signed distance of the nearest point; 0 when the plane cuts the sphere.
	float PlaneDistance(const kaPlane &plane) const;
	// FRONT, BACK or CROSS, never ON.
	int PlaneSide(const kaPlane &plane, const float epsilon) const;

	// Whether the segment passes strictly inside: a segment that only touches does not count.
	bool LineIntersection(const kaVec3 &start, const kaVec3 &end) const;
	// The two parameters of start + t * dir on the sphere, t1 the larger: the reverse of
	// kaBox::RayIntersection.
	bool RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &t1, float &t2) const;

	// About the centre of the points' bounds; zero points give radius 0.
	void FromPoints(const kaVec3 *points, const int numPoints);

private:
	kaVec3 origin;
	float radius;
};

static_assert(sizeof(kaSphere) == 4 * sizeof(float));
static_assert(std::is_standard_layout_v<kaSphere> && std::is_trivially_copyable_v<kaSphere>);

extern const kaSphere sphere_zero;
