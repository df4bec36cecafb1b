/*
 * Tests a sphere against planes, segments and infinite lines, and fits one around an array of
 * points. The plane tests compare the centre's signed plane distance with the radius. The segment
 * and line tests work relative to the centre, so each becomes a question about distance from zero.
 * Only the fitting changes the sphere.
 */
#include "lib/geometry/Sphere.h"

#include <cmath>

#include "lib/math/simd/SIMD_Processor.h"

constinit const kaSphere sphere_zero(kaVec3(0.0f, 0.0f, 0.0f), 0.0f);

float kaSphere::PlaneDistance(const kaPlane &plane) const {
	const float d = plane.Distance(origin);
	if (d > radius) {
		return d - radius;
	}
	if (d < -radius) {
		return d + radius;
	}
	return 0.0f;
}

int kaSphere::PlaneSide(const kaPlane &plane, const float epsilon) const {
	const float d = plane.Distance(origin);
	if (d > radius + epsilon) {
		return PLANESIDE_FRONT;
	}
	if (d < -radius - epsilon) {
		return PLANESIDE_BACK;
	}
	return PLANESIDE_CROSS;
}

bool kaSphere::LineIntersection(const kaVec3 &start, const kaVec3 &end) const {
	const kaVec3 s = start - origin;
	const kaVec3 e = end - origin;
	const kaVec3 r = e - s;
	const float t = -(s * r);
	const float radiusSqr = radius * radius;
	// The nearest point is the start. A zero-length segment also ends here, so lengthSqr is above
	// zero at the division below.
	if (t <= 0.0f) {
		return radiusSqr > s.LengthSqr();
	}
	const float lengthSqr = r.LengthSqr();
	if (t >= lengthSqr) {
		return radiusSqr > e.LengthSqr();
	}
	const kaVec3 nearest = s + r * (t / lengthSqr);
	return radiusSqr > nearest.LengthSqr();
}

bool kaSphere::RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &t1, float &t2) const {
	const kaVec3 p = start - origin;
	const float a = dir * dir;
	// A zero direction is no line; dividing by a would give NaN parameters.
	if (a == 0.0f) {
		return false;
	}
	const float b = dir * p;
	const float c = p * p - radius * radius;
	// b * b and c * a cancel badly in single precision for lines that nearly graze.
	const double discriminant = static_cast<double>(b) * b - static_cast<double>(c) * a;
	if (discriminant < 0.0) {
		return false;
	}
	// Solves a*t*t + 2*b*t + c = 0. With radius 1 at the origin, start (-3,0,0) and dir (1,0,0):
	// a=1, b=-3, c=8, root=1, giving t1=4 and t2=2. Negative parameters lie behind the start.
	const float root = std::sqrt(static_cast<float>(discriminant));
	t1 = static_cast<float>((static_cast<double>(root) - b) / a);
	t2 = static_cast<float>((-static_cast<double>(b) - root) / a);
	return true;
}

void kaSphere::FromPoints(const kaVec3 *points, const int numPoints) {
	kaVec3 min, max;
	SIMDProcessor->MinMax(min, max, points, numPoints > 0 ? numPoints : 0);
	origin = (min + max) * 0.5f;
	if (numPoints < 1) {
		radius = 0.0f;
		return;
	}
	// Squared distances suffice for finding the farthest point, leaving one square root.
	float radiusSqr = 0.0f;
	for (int i = 0; i < numPoints; i++) {
		const float distSqr = (points[i] - origin).LengthSqr();
		if (distSqr > radiusSqr) {
			radiusSqr = distSqr;
		}
	}
	radius = std::sqrt(radiusSqr);
}
