/*
 * Answers distance and intersection queries on an axis-aligned box and builds boxes that enclose
 * transformed, translated or rotating shapes. b[0] is the minimum corner and b[1] the maximum, and
 * the queries rely on that order on each axis. Plane and segment tests work from the centre and
 * half extents, while the edge-point functions lead to one that fires RayIntersection back at the
 * box. The From functions overwrite the box; rotation sweeps under 180 degrees go through
 * BoundsForPointRotation, larger ones fall back to a cube around the rotation origin.
 */
#include "lib/geometry/Bounds.h"

#include <algorithm>
#include <cmath>

#include "lib/math/Matrix.h"
#include "lib/math/Rotation.h"
#include "lib/math/simd/SIMD_Processor.h"

// constinit forces compile-time initialisation, so static constructors elsewhere can already read
// it.
constinit const kaBounds bounds_zero(kaVec3(0.0f, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f));

// Measured from the coordinate origin, not the box centre: a box from (1,1,1) to (2,2,2) gives
// sqrt(12), the distance to its farthest corner.
float kaBounds::GetRadius() const {
	float total = 0.0f;
	for (int i = 0; i < 3; i++) {
		const float b0 = std::fabs(b[0][i]);
		const float b1 = std::fabs(b[1][i]);
		const float m = b0 > b1 ? b0 : b1;
		total += m * m;
	}
	return std::sqrt(total);
}

float kaBounds::GetRadius(const kaVec3 &center) const {
	float total = 0.0f;
	for (int i = 0; i < 3; i++) {
		const float b0 = std::fabs(center[i] - b[0][i]);
		const float b1 = std::fabs(b[1][i] - center[i]);
		const float m = b0 > b1 ? b0 : b1;
		total += m * m;
	}
	return std::sqrt(total);
}

float kaBounds::PlaneDistance(const kaPlane &plane) const {
	const kaVec3 center = GetCenter();
	const float d1 = plane.Distance(center);
	// Half the box's thickness along the plane normal. With the centre 5 in front and d2 = 2 the
	// result is 3; a straddling box gives 0, and one behind gives a negative distance.
	const float d2 = std::fabs((b[1].x - center.x) * plane.a) + std::fabs((b[1].y - center.y) * plane.b)
		+ std::fabs((b[1].z - center.z) * plane.c);
	if (d1 - d2 > 0.0f) {
		return d1 - d2;
	}
	if (d1 + d2 < 0.0f) {
		return d1 + d2;
	}
	return 0.0f;
}

int kaBounds::PlaneSide(const kaPlane &plane, const float epsilon) const {
	const kaVec3 center = GetCenter();
	const float d1 = plane.Distance(center);
	const float d2 = std::fabs((b[1].x - center.x) * plane.a) + std::fabs((b[1].y - center.y) * plane.b)
		+ std::fabs((b[1].z - center.z) * plane.c);
	// The nearest corner must clear the plane by more than epsilon, so a box that merely touches
	// it counts as crossing.
	if (d1 - d2 > epsilon) {
		return PLANESIDE_FRONT;
	}
	if (d1 + d2 < -epsilon) {
		return PLANESIDE_BACK;
	}
	return PLANESIDE_CROSS;
}

float kaBounds::ShortestDistance(const kaVec3 &point) const {
	if (ContainsPoint(point)) {
		return 0.0f;
	}
	float distance = 0.0f;
	for (int i = 0; i < 3; i++) {
		// An axis on which the point lies between the faces adds nothing, so the sum covers face,
		// edge and corner cases alike.
		if (point[i] < b[0][i]) {
			const float delta = b[0][i] - point[i];
			distance += delta * delta;
		} else if (point[i] > b[1][i]) {
			const float delta = point[i] - b[1][i];
			distance += delta * delta;
		}
	}
	return std::sqrt(distance);
}

// Separating-axis test on the segment's midpoint and half vector. The comparisons are strict, so
// touching counts as a hit.
bool kaBounds::LineIntersection(const kaVec3 &start, const kaVec3 &end) const {
	const kaVec3 center = GetCenter();
	const kaVec3 extents = b[1] - center;
	const kaVec3 lineDir = (end - start) * 0.5f;
	const kaVec3 lineCenter = start + lineDir;
	const kaVec3 dir = lineCenter - center;

	const float ld0 = std::fabs(lineDir.x);
	if (std::fabs(dir.x) > extents.x + ld0) {
		return false;
	}
	const float ld1 = std::fabs(lineDir.y);
	if (std::fabs(dir.y) > extents.y + ld1) {
		return false;
	}
	const float ld2 = std::fabs(lineDir.z);
	if (std::fabs(dir.z) > extents.z + ld2) {
		return false;
	}

	// The box axes alone can miss a gap when the segment passes diagonally by an edge; these three
	// tests use the axes perpendicular to both the segment and a box axis.
	const kaVec3 cross = lineDir.Cross(dir);
	if (std::fabs(cross.x) > extents.y * ld2 + extents.z * ld1) {
		return false;
	}
	if (std::fabs(cross.y) > extents.x * ld2 + extents.z * ld0) {
		return false;
	}
	if (std::fabs(cross.z) > extents.x * ld1 + extents.y * ld0) {
		return false;
	}
	return true;
}

// Finds the face plane that takes the largest step to reach, then checks that the hit lies within
// that face. scale is in units of dir and may be negative: from x = 2 with dir x = 1 and a box
// ending at x = 1, it is -1. It can be written even when the result is false.
bool kaBounds::RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &scale) const {
	int inside = 0;
	int axis = -1;
	for (int i = 0; i < 3; i++) {
		int side;
		if (start[i] < b[0][i]) {
			side = 0;
		} else if (start[i] > b[1][i]) {
			side = 1;
		} else {
			inside++;
			continue;
		}
		// Avoids dividing by zero. The axis is not counted as inside, so the ray is still rejected
		// below.
		if (dir[i] == 0.0f) {
			continue;
		}
		const float f = start[i] - b[side][i];
		// Compares step lengths without a division: |f| > |scale * dir| means |f / dir| > |scale|.
		if (axis < 0 || std::fabs(f) > std::fabs(scale * dir[i])) {
			scale = -(f / dir[i]);
			axis = i;
		}
	}

	if (axis < 0) {
		scale = 0.0f;
		return inside == 3;
	}

	// The hit lies on the chosen face by construction, so only the other two axes need checking.
	const int a1 = (axis + 1) % 3;
	const int a2 = (axis + 2) % 3;
	const float v1 = start[a1] + scale * dir[a1];
	const float v2 = start[a2] + scale * dir[a2];
	return v1 >= b[0][a1] && v1 <= b[1][a1] && v2 >= b[0][a2] && v2 <= b[1][a2];
}

// Steps out along dir by the half diagonal and traces back. From the centre of a box spanning -1
// to 1 with dir (1,0,0), the point is at x = 1.732, scale is 0.732 and the result is x = 1. dir
// should be unit length, or the step may not leave the box.
kaVec3 kaBounds::FindEdgePoint(const kaVec3 &start, const kaVec3 &dir) const {
	const float radius = GetRadius(GetCenter());
	const kaVec3 point = start + radius * dir;
	float scale = 0.0f;
	RayIntersection(point, -dir, scale);
	return point - scale * dir;
}

kaVec3 kaBounds::FindEdgePoint(const kaVec3 &dir) const {
	return FindEdgePoint(GetCenter(), dir);
}

kaVec3 kaBounds::FindVectorToEdge(const kaVec3 &start, const kaVec3 &dir) const {
	return FindEdgePoint(start, dir) - start;
}

kaVec3 kaBounds::FindVectorToEdge(const kaVec3 &dir) const {
	const kaVec3 center = GetCenter();
	return FindEdgePoint(center, dir) - center;
}

void kaBounds::FromTransformedBounds(const kaBounds &bounds, const kaVec3 &origin, const kaMat3 &axis) {
	const kaVec3 center = bounds.GetCenter();
	const kaVec3 extents = bounds.b[1] - center;
	kaVec3 rotatedExtents;
	for (int i = 0; i < 3; i++) {
		// Rows of axis are the box's own axes, so absolute values add up each one's reach along
		// world axis i. Unit extents turned 45 degrees about z reach 1.414 in x and y.
		rotatedExtents[i] = std::fabs(extents.x * axis[0][i]) + std::fabs(extents.y * axis[1][i])
			+ std::fabs(extents.z * axis[2][i]);
	}
	const kaVec3 worldCenter = center * axis + origin;
	b[0] = worldCenter - rotatedExtents;
	b[1] = worldCenter + rotatedExtents;
}

void kaBounds::FromPoints(const kaVec3 *points, const int numPoints) {
	SIMDProcessor->MinMax(b[0], b[1], points, numPoints);
}

void kaBounds::FromPointTranslation(const kaVec3 &point, const kaVec3 &translation) {
	for (int i = 0; i < 3; i++) {
		if (translation[i] < 0.0f) {
			b[0][i] = point[i] + translation[i];
			b[1][i] = point[i];
		} else {
			b[0][i] = point[i];
			b[1][i] = point[i] + translation[i];
		}
	}
}

void kaBounds::FromBoundsTranslation(const kaBounds &bounds, const kaVec3 &origin, const kaMat3 &axis, const kaVec3 &translation) {
	// A diagonal of ones is taken for the identity without looking further.
	if (axis[0][0] == 1.0f && axis[1][1] == 1.0f && axis[2][2] == 1.0f) {
		b[0] = bounds.b[0] + origin;
		b[1] = bounds.b[1] + origin;
	} else {
		FromTransformedBounds(bounds, origin, axis);
	}
	// Only the side being moved towards grows, so the box covers both the start and end positions.
	for (int i = 0; i < 3; i++) {
		if (translation[i] < 0.0f) {
			b[0][i] += translation[i];
		} else {
			b[1][i] += translation[i];
		}
	}
}

// Encloses the arc traced by one point. The rotation vector must be unit length and the turn under
// 180 degrees, since the chord's midpoint decides which extreme was passed.
kaBounds BoundsForPointRotation(const kaVec3 &start, const kaRotation &rotation) {
	const kaMat3 &matrix = rotation.ToMat3();
	const kaVec3 &n = rotation.GetVec();
	const kaVec3 &origin = rotation.GetOrigin();

	const kaVec3 end = (start - origin) * matrix + origin;
	const kaVec3 center = origin + n * ((start - origin) * n);
	const float radiusSqr = (start - center).LengthSqr();
	const kaVec3 v1 = (start - center).Cross(n);
	const kaVec3 v2 = (end - center).Cross(n);

	kaBounds bounds;
	for (int i = 0; i < 3; i++) {
		// A tangent that changes sign means the arc passes its extreme on this axis.
		if ((v1[i] > 0.0f && v2[i] < 0.0f) || (v1[i] < 0.0f && v2[i] > 0.0f)) {
			const float nSqr = n[i] * n[i];
			// Farthest the circle gets from its centre on this axis. Turning (0.6,-0.8,0) to
			// (0.6,0.8,0) about z passes x = 1, so x spans 0.6 to 1. The guard keeps rounding in n
			// from producing a negative square root.
			const float reach = nSqr < 1.0f ? std::sqrt(radiusSqr * (1.0f - nSqr)) : 0.0f;
			if ((start[i] + end[i]) * 0.5f - center[i] > 0.0f) {
				bounds.b[0][i] = std::min(start[i], end[i]);
				bounds.b[1][i] = center[i] + reach;
			} else {
				bounds.b[0][i] = center[i] - reach;
				bounds.b[1][i] = std::max(start[i], end[i]);
			}
		} else {
			bounds.b[0][i] = std::min(start[i], end[i]);
			bounds.b[1][i] = std::max(start[i], end[i]);
		}
	}
	return bounds;
}

void kaBounds::FromPointRotation(const kaVec3 &point, const kaRotation &rotation) {
	if (std::fabs(rotation.GetAngle()) < 180.0f) {
		*this = BoundsForPointRotation(point, rotation);
		return;
	}
	// Rotation preserves the distance to its origin, so this cube holds for any angle, though
	// loosely.
	const float radius = (point - rotation.GetOrigin()).Length();
	const kaVec3 r(radius, radius, radius);
	b[0] = rotation.GetOrigin() - r;
	b[1] = rotation.GetOrigin() + r;
}

void kaBounds::FromBoundsRotation(const kaBounds &bounds, const kaVec3 &origin, const kaMat3 &axis, const kaRotation &rotation) {
	if (std::fabs(rotation.GetAngle()) < 180.0f) {
		kaVec3 corners[8];
		bounds.ToPoints(corners);
		*this = BoundsForPointRotation(corners[0] * axis + origin, rotation);
		// The box is the convex hull of its corners at every moment of the turn, so enclosing the
		// eight arcs encloses the whole sweep.
		for (int i = 1; i < 8; i++) {
			AddBounds(BoundsForPointRotation(corners[i] * axis + origin, rotation));
		}
		return;
	}
	const kaVec3 center = bounds.GetCenter();
	const kaVec3 worldCenter = center * axis + origin;
	// Distance to the box centre plus the half diagonal bounds the distance of every corner from
	// the rotation origin.
	const float radius = (worldCenter - rotation.GetOrigin()).Length() + (bounds.b[1] - center).Length();
	const kaVec3 r(radius, radius, radius);
	b[0] = rotation.GetOrigin() - r;
	b[1] = rotation.GetOrigin() + r;
}

void kaBounds::ToPoints(kaVec3 points[8]) const {
	for (int i = 0; i < 8; i++) {
		// The xor makes x run min, max, max, min, so points 0-3 walk around the minimum z face and
		// 4-7 repeat the loop at maximum z.
		points[i].x = b[(i ^ (i >> 1)) & 1].x;
		points[i].y = b[(i >> 1) & 1].y;
		points[i].z = b[(i >> 2) & 1].z;
	}
}

// Narrows lo..hi to the values t with d * t >= v, returning false, with both limits untouched,
// when none remain. From 0..1, d = 2 and v = 1 raise lo to 0.5; d = -2 and v = -1 lower hi to 0.5.
bool BoxPlaneClip(const float d, const float v, float &lo, float &hi) {
	if (d > 0.0f) {
		if (v > d * hi) {
			return false;
		}
		if (v > d * lo) {
			lo = v / d;
		}
		return true;
	}
	if (d < 0.0f) {
		if (v > d * lo) {
			return false;
		}
		if (v > d * hi) {
			hi = v / d;
		}
		return true;
	}
	// With d zero, t has no influence: the whole range passes or none of it does.
	return v <= 0.0f;
}
