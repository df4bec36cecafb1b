/*
 * Stores a polygon as an ordered ring of points with texture coordinates, and clips, splits and
 * measures it. Clipping and splitting first sort the points into front, back and on-plane, then
 * walk the ring once, copying points and adding a new one where an edge crosses the plane. The
 * order of the points carries the facing direction, which the normal and plane queries read back.
 * Growth goes through EnsureAlloc and ReAllocate; the heap version gets a larger array, while the
 * fixed version refuses to pass its limit.
 */
#include "lib/geometry/Winding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/geometry/Bounds.h"
#include "lib/math/Math.h"
#include "lib/geometry/PointSetSide.h"

namespace {

// Enough for the windings the compilers and collision code clip (64 points + 4) without the heap.
const int SCRATCH_POINTS = 68;

// The point between p1 and p2 at fraction f. A cut along an axial plane is put exactly on the
// plane so that neighbouring cuts agree to the bit.
inline kaVec5 SplitPoint(const kaVec5 &p1, const kaVec5 &p2, const float f, const kaPlane &plane) {
	kaVec5 mid;
	for (int j = 0; j < 3; j++) {
		// With normal (0, 0, -1) and dist -16 the plane is z = 16, so mid.z is set to exactly 16
		// while x and y are interpolated.
		if (plane[j] == 1.0f) {
			mid[j] = plane.Dist();
		} else if (plane[j] == -1.0f) {
			mid[j] = -plane.Dist();
		} else {
			mid[j] = p1[j] + f * (p2[j] - p1[j]);
		}
	}
	mid.s = p1.s + f * (p2.s - p1.s);
	mid.t = p1.t + f * (p2.t - p1.t);
	return mid;
}

inline kaVec3 WindingPos(const kaVec5 &p) {
	return kaVec3(p.x, p.y, p.z);
}

} // namespace

kaWinding::kaWinding(const kaWinding &winding) {
	// An empty winding may have no points array at all: nothing to copy from.
	if (EnsureAlloc(winding.pointCount)) {
		if (winding.pointCount > 0) {
			std::memcpy(points, winding.points, sizeof(kaVec5) * winding.pointCount);
		}
		pointCount = winding.pointCount;
	}
}

kaWinding::~kaWinding() {
	delete[] points;
}

kaWinding &kaWinding::operator=(const kaWinding &winding) {
	// Self-assignment is skipped, since source and target would be the same array. When room
	// cannot be had, the point count stays as it was.
	if (this != &winding && EnsureAlloc(winding.pointCount)) {
		if (winding.pointCount > 0) {
			std::memcpy(points, winding.points, sizeof(kaVec5) * winding.pointCount);
		}
		pointCount = winding.pointCount;
	}
	return *this;
}

bool kaWinding::SetNumPoints(const int n) {
	if (n < 0 || !EnsureAlloc(n, true)) {
		return false;
	}
	pointCount = n;
	return true;
}

void kaWinding::Clear() {
	pointCount = 0;
	capacity = 0;
	delete[] points;
	points = nullptr;
}

bool kaWinding::ReAllocate(const int n, const bool keep) {
	// Rounds up to a multiple of four, so 5 points get 8 slots and appending does not reallocate
	// each time. Zero or less gives no array at all.
	const int m = n > 0 ? (n + 3) & ~3 : 0;
	// Value-initialised so that slots not yet written hold zeros, not garbage.
	kaVec5 *newPoints = m > 0 ? new kaVec5[m]() : nullptr;
	// A caller asking for less than is held must not make the copy run past the new array.
	if (pointCount > m) {
		pointCount = m;
	}
	if (points != nullptr) {
		// The old array is freed only after its points are copied. With m = 0 the count was cut to
		// 0 above, so a null newPoints is not written to.
		if (keep && pointCount > 0) {
			std::memcpy(newPoints, points, sizeof(kaVec5) * pointCount);
		}
		delete[] points;
	}
	points = newPoints;
	capacity = m;
	return true;
}

void kaWinding::AppendPoint(const kaVec3 &point) {
	// The existing points must survive the growth, hence the keep flag.
	if (!EnsureAlloc(pointCount + 1, true)) {
		return;
	}
	points[pointCount] = kaVec5(point.x, point.y, point.z, 0.0f, 0.0f);
	pointCount++;
}

void kaWinding::BaseForPlane(const kaVec3 &normal, const float dist) {
	// The nearest point of the plane to the origin, which holds only for a normal of unit length.
	const kaVec3 org = normal * dist;
	kaVec3 left;
	const float lengthSqr = normal.x * normal.x + normal.y * normal.y;
	// A normal along z leaves no horizontal direction to derive, so the x axis is used instead of
	// dividing by zero.
	if (lengthSqr == 0.0f) {
		left.Set(1.0f, 0.0f, 0.0f);
	} else {
		const float inv = 1.0f / std::sqrt(lengthSqr);
		left.Set(-normal.y * inv, normal.x * inv, 0.0f);
	}
	const kaVec3 down = left.Cross(normal);
	// Twice the world coordinate limit, so the square covers the whole world.
	const kaVec3 l = left * 262144.0f;
	const kaVec3 d = down * 262144.0f;

	if (!EnsureAlloc(4, false)) {
		return;
	}
	pointCount = 4;
	// The corners run clockwise as seen from the side the normal points to, so GetNormal on the
	// result returns the same normal.
	const kaVec3 corners[4] = { org + l - d, org + l + d, org - l + d, org - l - d };
	for (int i = 0; i < 4; i++) {
		points[i] = kaVec5(corners[i].x, corners[i].y, corners[i].z, 0.0f, 0.0f);
	}
}

// The winding must have been created with new, because it deletes itself when nothing is left.
// Callers have to go on with the returned pointer and drop the old one.
kaWinding *kaWinding::Clip(const kaPlane &plane, const float epsilon, const bool keepOnPlane) {
	if (!ClipInPlace(plane, epsilon, keepOnPlane)) {
		delete this;
		return nullptr;
	}
	return this;
}

bool kaWinding::ClipInPlace(const kaPlane &plane, const float epsilon, const bool keepOnPlane) {
	const int maxPoints = pointCount + 4;
	kaWindingScratch<float, SCRATCH_POINTS> dists(maxPoints);
	kaWindingScratch<unsigned char, SCRATCH_POINTS> sides(maxPoints);
	int counts[3];
	// The walk below reads sides and dists at i + 1, up to index pointCount. That extra entry has
	// to stand for the first point again, matching points[(i + 1) % pointCount].
	ClassifyPointSet(pointCount, [&](int i) { return plane.Distance(WindingPos(points[i])); }, epsilon, dists, sides, counts,
	                 true);

	// A winding lying wholly in the plane survives only on request; otherwise the next test
	// empties it because it has no point in front.
	if (keepOnPlane && counts[PLANESIDE_FRONT] == 0 && counts[PLANESIDE_BACK] == 0) {
		return true;
	}
	if (counts[PLANESIDE_FRONT] == 0) {
		pointCount = 0;
		return false;
	}
	if (counts[PLANESIDE_BACK] == 0) {
		return true;
	}

	kaWindingScratch<kaVec5, SCRATCH_POINTS> newPoints(maxPoints);
	int newCount = 0;

	for (int i = 0; i < pointCount; i++) {
		const kaVec5 &p1 = points[i];

		// The result is built aside, so running out of room here leaves the winding with its
		// original points.
		if (newCount >= maxPoints) {
			return true;
		}
		if (sides[i] == PLANESIDE_ON) {
			newPoints[newCount++] = p1;
			continue;
		}
		if (sides[i] == PLANESIDE_FRONT) {
			newPoints[newCount++] = p1;
		}
		// A crossing is added only between a front and a back point. If the next point is on the
		// plane, it is copied in its own turn and serves as the cut.
		if (sides[i + 1] == PLANESIDE_ON || sides[i + 1] == sides[i]) {
			continue;
		}
		if (newCount >= maxPoints) {
			return true;
		}
		const kaVec5 &p2 = points[(i + 1) % pointCount];
		// The two distances have opposite signs, so the divisor is not zero: distances 3 and -1
		// put the cut at 3 / 4 of the edge.
		const float f = dists[i] / (dists[i] - dists[i + 1]);
		newPoints[newCount++] = SplitPoint(p1, p2, f, plane);
	}

	if (!EnsureAlloc(newCount, false)) {
		return true;
	}
	std::memcpy(points, newPoints.Ptr(), sizeof(kaVec5) * newCount);
	pointCount = newCount;
	return true;
}

// Leaves this winding unchanged and gives back newly allocated parts that the caller owns. Unless
// the result is PLANESIDE_CROSS, one of the two pointers stays null.
int kaWinding::Split(const kaPlane &plane, const float epsilon, kaWinding **front, kaWinding **back) const {
	const int maxPoints = pointCount + 4;
	kaWindingScratch<float, SCRATCH_POINTS> dists(maxPoints);
	kaWindingScratch<unsigned char, SCRATCH_POINTS> sides(maxPoints);
	int counts[3];
	ClassifyPointSet(pointCount, [&](int i) { return plane.Distance(WindingPos(points[i])); }, epsilon, dists, sides, counts,
	                 true);

	*front = nullptr;
	*back = nullptr;

	// Lying in the plane: the side the winding faces decides.
	if (counts[PLANESIDE_FRONT] == 0 && counts[PLANESIDE_BACK] == 0) {
		kaPlane windingPlane;
		GetPlane(windingPlane);
		if (windingPlane.Normal() * plane.Normal() > 0.0f) {
			*front = Copy();
			return PLANESIDE_FRONT;
		}
		*back = Copy();
		return PLANESIDE_BACK;
	}
	if (counts[PLANESIDE_FRONT] == 0) {
		*back = Copy();
		return PLANESIDE_BACK;
	}
	if (counts[PLANESIDE_BACK] == 0) {
		*front = Copy();
		return PLANESIDE_FRONT;
	}

	// A winding that is not convex (a bad brush, a damaged file) can cross the plane more than
	// twice; each part gets room for exactly what it receives, so no input can overrun it.
	int crossings = 0;
	for (int i = 0; i < pointCount; i++) {
		if (sides[i] != PLANESIDE_ON && sides[i + 1] != PLANESIDE_ON && sides[i + 1] != sides[i]) {
			crossings++;
		}
	}
	kaWinding *f = new kaWinding(std::max(maxPoints, counts[PLANESIDE_FRONT] + counts[PLANESIDE_ON] + crossings));
	kaWinding *b = new kaWinding(std::max(maxPoints, counts[PLANESIDE_BACK] + counts[PLANESIDE_ON] + crossings));
	*front = f;
	*back = b;

	for (int i = 0; i < pointCount; i++) {
		const kaVec5 &p1 = points[i];

		if (sides[i] == PLANESIDE_ON) {
			f->points[f->pointCount++] = p1;
			b->points[b->pointCount++] = p1;
			continue;
		}
		if (sides[i] == PLANESIDE_FRONT) {
			f->points[f->pointCount++] = p1;
		} else {
			b->points[b->pointCount++] = p1;
		}
		if (sides[i + 1] == PLANESIDE_ON || sides[i + 1] == sides[i]) {
			continue;
		}
		const kaVec5 &p2 = points[(i + 1) % pointCount];
		kaVec5 mid;
		// The cut is always computed from the front point towards the back one. Two windings that
		// walk a shared edge in opposite directions thus get the same point, with no crack between
		// them.
		if (sides[i] == PLANESIDE_FRONT) {
			mid = SplitPoint(p1, p2, dists[i] / (dists[i] - dists[i + 1]), plane);
		} else {
			mid = SplitPoint(p2, p1, dists[i + 1] / (dists[i + 1] - dists[i]), plane);
		}
		f->points[f->pointCount++] = mid;
		b->points[b->pointCount++] = mid;
	}
	return PLANESIDE_CROSS;
}

kaWinding *kaWinding::Copy() const {
	kaWinding *w = new kaWinding(pointCount);
	if (pointCount > 0) {
		std::memcpy(w->points, points, sizeof(kaVec5) * pointCount);
	}
	w->pointCount = pointCount;
	return w;
}

// Turning the order round flips the normal; texture coordinates travel with their points.
kaWinding *kaWinding::Reverse() const {
	kaWinding *w = new kaWinding(pointCount);
	for (int i = 0; i < pointCount; i++) {
		w->points[pointCount - 1 - i] = points[i];
	}
	w->pointCount = pointCount;
	return w;
}

void kaWinding::ReverseSelf() {
	// Swapping stops at the middle: with 5 points, 0 and 4 then 1 and 3 change places, and 2
	// stays.
	for (int i = 0; i < pointCount / 2; i++) {
		const kaVec5 v = points[i];
		points[i] = points[pointCount - 1 - i];
		points[pointCount - 1 - i] = v;
	}
}

float kaWinding::GetArea() const {
	if (pointCount < 3) {
		return 0.0f;
	}
	const kaVec3 p0 = WindingPos(points[0]);
	float total = 0.0f;
	// Triangles fan out from the first point, so 5 points give 3 triangles. The lengths carry no
	// sign, which makes the sum right only for a convex winding.
	for (int i = 2; i < pointCount; i++) {
		const kaVec3 d1 = WindingPos(points[i - 1]) - p0;
		const kaVec3 d2 = WindingPos(points[i]) - p0;
		total += d1.Cross(d2).Length();
	}
	return total * 0.5f;
}

float kaWinding::TriangleArea(const kaVec3 &a, const kaVec3 &b, const kaVec3 &c) {
	return 0.5f * (b - a).Cross(c - a).Length();
}

// The average of the corners, not the centre of the area: extra points along one edge pull it that
// way. Needs at least one point.
kaVec3 kaWinding::GetCenter() const {
	kaVec3 center(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < pointCount; i++) {
		center += WindingPos(points[i]);
	}
	center *= 1.0f / static_cast<float>(pointCount);
	return center;
}

float kaWinding::GetRadius(const kaVec3 &center) const {
	float radiusSqr = 0.0f;
	for (int i = 0; i < pointCount; i++) {
		// Squared distances are enough to find the farthest point, so one root at the end will do.
		const float r = (WindingPos(points[i]) - center).LengthSqr();
		if (r > radiusSqr) {
			radiusSqr = r;
		}
	}
	return std::sqrt(radiusSqr);
}

kaVec3 kaWinding::GetNormal() const {
	if (pointCount < 3) {
		return kaVec3(0.0f, 0.0f, 0.0f);
	}
	// Measuring from the centre instead of a third corner still gives a normal when the first
	// three points lie on one line.
	const kaVec3 center = GetCenter();
	const kaVec3 v1 = WindingPos(points[0]) - center;
	const kaVec3 v2 = WindingPos(points[1]) - center;
	kaVec3 normal = v2.Cross(v1);
	normal.Normalize();
	return normal;
}

void kaWinding::GetPlane(kaVec3 &normal, float &dist) const {
	if (pointCount < 3) {
		normal.Zero();
		dist = 0.0f;
		return;
	}
	normal = GetNormal();
	dist = normal * WindingPos(points[0]);
}

void kaWinding::GetPlane(kaPlane &plane) const {
	if (pointCount < 3) {
		plane.Zero();
		return;
	}
	const kaVec3 center = GetCenter();
	const kaVec3 v1 = WindingPos(points[0]) - center;
	const kaVec3 v2 = WindingPos(points[1]) - center;
	plane.SetNormal(v2.Cross(v1));
	plane.Normalize(true);
	// Comes after Normalize, since the distance depends on the final normal.
	plane.FitThroughPoint(WindingPos(points[0]));
}

void kaWinding::GetBounds(kaBounds &bounds) const {
	bounds.Clear();
	for (int i = 0; i < pointCount; i++) {
		bounds.AddPoint(WindingPos(points[i]));
	}
}

/*
==============================================================
	kaFixedWinding
==============================================================
*/

bool kaFixedWinding::ReAllocate(const int n, const bool) {
	// The storage is fixed and does not move, so there is nothing to copy and the keep flag has no
	// use. Refusing leaves points and count untouched.
	if (n > MAX_POINTS_ON_WINDING) {
		kaLib::Printf("WARNING: kaFixedWinding -> MAX_POINTS_ON_WINDING overflowed\n");
		return false;
	}
	return true;
}

void kaFixedWinding::CopyPoints(const kaWinding &winding) {
	const int n = winding.GetNumPoints();
	if (!EnsureAlloc(n)) {
		return;
	}
	for (int i = 0; i < n; i++) {
		data[i] = winding[i];
	}
	pointCount = n;
}

// Keeps the front part here and puts the back part into back. Unlike kaWinding::Split, a winding
// lying in the plane is reported as PLANESIDE_ON. Only PLANESIDE_CROSS means that back holds a
// finished part.
int kaFixedWinding::Split(kaFixedWinding *back, const kaPlane &plane, const float epsilon) {
	float dists[MAX_POINTS_ON_WINDING + 4];
	unsigned char sides[MAX_POINTS_ON_WINDING + 4];
	int counts[3];
	ClassifyPointSet(pointCount, [&](int i) { return plane.Distance(WindingPos(points[i])); }, epsilon, dists, sides, counts,
	                 true);

	if (counts[PLANESIDE_BACK] == 0) {
		return counts[PLANESIDE_FRONT] == 0 ? PLANESIDE_ON : PLANESIDE_FRONT;
	}
	if (counts[PLANESIDE_FRONT] == 0) {
		return PLANESIDE_BACK;
	}

	back->pointCount = 0;
	// The front part is gathered separately because the loop still reads this winding's points; it
	// replaces them only after the walk completes.
	kaFixedWinding out;

	// Both parts need room for one more point before anything is appended.
	auto roomForOneMore = [&out, back]() {
		return out.EnsureAlloc(out.pointCount + 1) && back->EnsureAlloc(back->pointCount + 1, true);
	};

	for (int i = 0; i < pointCount; i++) {
		const kaVec5 &p1 = points[i];

		if (!roomForOneMore()) {
			return PLANESIDE_FRONT;
		}
		if (sides[i] == PLANESIDE_ON) {
			out.points[out.pointCount++] = p1;
			back->points[back->pointCount++] = p1;
			continue;
		}
		if (sides[i] == PLANESIDE_FRONT) {
			out.points[out.pointCount++] = p1;
		} else {
			back->points[back->pointCount++] = p1;
		}
		if (sides[i + 1] == PLANESIDE_ON || sides[i + 1] == sides[i]) {
			continue;
		}
		if (!roomForOneMore()) {
			return PLANESIDE_FRONT;
		}
		const kaVec5 &p2 = points[(i + 1) % pointCount];
		const kaVec5 mid = SplitPoint(p1, p2, dists[i] / (dists[i] - dists[i + 1]), plane);
		out.points[out.pointCount++] = mid;
		back->points[back->pointCount++] = mid;
	}

	*this = out;
	return PLANESIDE_CROSS;
}
