/*
 * Lines are turned into six coordinates from two points, a ray or two planes, and the squared
 * distance between two lines is computed from those coordinates alone. Skew and crossing lines are
 * handled with the permuted inner product; parallel ones need a point on each line, which the
 * local helpers rebuild.
 */
#include "lib/math/Pluecker.h"

#include "lib/strings/Str.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

constinit kaPluecker pluecker_origin(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);

namespace {

// Threshold on the squared length of a line's direction rebuilt from its start point.
const float MIN_DIRECTION_SQR = 1.0000001e-6f;

kaVec3 Direction(const kaPluecker &l) {
	return kaVec3(-l.p[2], l.p[5], -l.p[4]);
}

// A point on the line: the foot of the perpendicular from the origin.
kaVec3 StartPoint(const kaPluecker &l) {
	const kaVec3 u = Direction(l);
	const kaVec3 m(l.p[3], -l.p[1], l.p[0]);
	// The caller must rule out a zero direction, since u * u is the divisor.
	return u.Cross(m) / (u * u);
}

} // namespace

void kaPluecker::FromLine(const kaVec3 &start, const kaVec3 &end) {
	p[0] = start.x * end.y - end.x * start.y;
	p[1] = start.x * end.z - end.x * start.z;
	p[2] = start.x - end.x;
	p[3] = start.y * end.z - end.y * start.z;
	p[4] = start.z - end.z;
	p[5] = end.y - start.y;
}

void kaPluecker::FromRay(const kaVec3 &start, const kaVec3 &dir) {
	p[0] = start.x * dir.y - dir.x * start.y;
	p[1] = start.x * dir.z - dir.x * start.z;
	p[2] = -dir.x;
	p[3] = start.y * dir.z - dir.y * start.z;
	p[4] = -dir.z;
	p[5] = dir.y;
}

// The direction comes out as p2's normal crossed with p1's, so swapping the planes reverses the
// line.
bool kaPluecker::FromPlanes(const kaPlane &p1, const kaPlane &p2) {
	p[0] = -(p1.d * p2.c - p2.d * p1.c);
	p[1] = -(p2.d * p1.b - p1.d * p2.b);
	p[2] = p1.b * p2.c - p2.b * p1.c;
	p[3] = -(p1.d * p2.a - p2.d * p1.a);
	p[4] = p1.a * p2.b - p2.a * p1.b;
	p[5] = p1.a * p2.c - p2.a * p1.c;
	return p[2] != 0.0f || p[5] != 0.0f || p[4] != 0.0f;
}

float kaPluecker::Distance3DSqr(const kaPluecker &a) const {
	const float *P = p;
	const float *Q = a.p;
	// This is a's direction crossed with this line's, and d below expands to its squared length.
	// The result is therefore the inner product squared over that length: the x axis and a line
	// along y at z = 2 give 2 * 2 / 1 = 4.
	const kaVec3 dir(Q[4] * P[5] - Q[5] * P[4], Q[4] * P[2] - Q[2] * P[4], Q[5] * P[2] - Q[2] * P[5]);
	if (dir.x != 0.0f || dir.y != 0.0f || dir.z != 0.0f) {
		const float d = Q[4] * (P[2] * dir.y + P[5] * dir.x) + Q[5] * (P[2] * dir.z - P[4] * dir.x) +
			Q[2] * (-P[5] * dir.z - P[4] * dir.y);
		const float s = PermutedInnerProduct(a) / d;
		return (dir * dir) * (s * s);
	}

	// Parallel lines: the distance from a point of one to the other.
	if (Direction(*this).LengthSqr() == 0.0f || Direction(a).LengthSqr() == 0.0f) {
		// Leaves before StartPoint would divide by zero.
		return -1.0f;
	}
	const kaVec3 startP = StartPoint(*this);
	const kaVec3 startQ = StartPoint(a);
	// Adding and subtracting the start point shows what is left of the direction after rounding;
	// if too little remains beside a distant start, the other line's direction is tried.
	kaVec3 w = (startP + Direction(*this)) - startP;
	if (w * w <= MIN_DIRECTION_SQR) {
		w = (startQ + Direction(a)) - startQ;
		if (w * w <= MIN_DIRECTION_SQR) {
			return -1.0f;
		}
	}
	const kaVec3 c = (startQ - startP).Cross(w);
	return (c * c) / (w * w);
}

const char *kaPluecker::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
