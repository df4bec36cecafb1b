/*
 * Cuts, grows, measures and tests small polygons by way of their edge lines. Splitting, clipping
 * and the line tests first run Classify, which gives every point a distance and a side, and then
 * walk the edges looking for a change of side. Box expansion goes the other way: edges become
 * lines, the lines are pushed out, and neighbouring lines are intersected to get points back.
 * Clipping and box expansion build their result in local arrays and write p only once it fits, so
 * a refusal leaves the winding as it was. Inside tests and outward pushes rely on clockwise order,
 * which makes the edge normals point outwards.
 */
#include "lib/geometry/Winding2D.h"

#include <cmath>

#include "lib/math/Math.h"
#include "lib/math/Plane.h"
#include "lib/geometry/PointSetSide.h"

#include "lib/math/MathNames.h"

namespace {

const float EDGE_LENGTH = 0.2f;
const float MAX_WORLD_COORD = 131072.0f;
const float LINE_EPSILON = 0.1f;

// The line through p then q; points to the left of p -> q are in front.
kaVec3 Plane2DFromPoints(const kaVec2 &p, const kaVec2 &q, const bool normalize) {
	kaVec3 plane;
	plane.x = p.y - q.y;
	plane.y = q.x - p.x;
	if (normalize) {
		const float lengthSqr = plane.x * plane.x + plane.y * plane.y;
		// Two equal points give a zero normal; it is left at zero instead of dividing by zero.
		if (lengthSqr != 0.0f) {
			const float inv = 1.0f / std::sqrt(lengthSqr);
			plane.x *= inv;
			plane.y *= inv;
		}
	}
	// Computed after the scaling, so that z is in the same units as the normal.
	plane.z = -(p.x * plane.x + p.y * plane.y);
	return plane;
}

// The line through start along dir, with the left side in front. The normal keeps the length of
// dir, so distances to this line come out multiplied by that length.
kaVec3 Plane2DFromVecs(const kaVec2 &start, const kaVec2 &dir) {
	kaVec3 plane;
	plane.x = -dir.y;
	plane.y = dir.x;
	plane.z = -(start.x * plane.x + start.y * plane.y);
	return plane;
}

inline float Distance2D(const kaVec3 &plane, const kaVec2 &point) {
	return plane.x * point.x + plane.y * point.y + plane.z;
}

// Finds the common point as f0 * normal1 + f1 * normal2, which needs normals that are not
// parallel. Example: x = 3 is (1, 0, -3) and y = 2 is (0, 1, -2); det is 1, f0 is 3 and f1 is 2,
// giving (3, 2).
bool Plane2DIntersection(const kaVec3 &plane1, const kaVec3 &plane2, kaVec2 &point) {
	const float n00 = plane1.x * plane1.x + plane1.y * plane1.y;
	const float n01 = plane1.x * plane2.x + plane1.y * plane2.y;
	const float n11 = plane2.x * plane2.x + plane2.y * plane2.y;
	const float det = n00 * n11 - n01 * n01;
	// For unit normals det is the squared sine of the angle between the lines, so lines within
	// about 0.001 radians of parallel, repeated lines included, have no point. The output is not
	// touched then.
	if (std::fabs(det) < 1e-6f) {
		return false;
	}
	const float invDet = 1.0f / det;
	const float f0 = (n01 * plane2.z - n11 * plane1.z) * invDet;
	const float f1 = (n01 * plane1.z - n00 * plane2.z) * invDet;
	point.x = f0 * plane1.x + f1 * plane2.x;
	point.y = f0 * plane1.y + f1 * plane2.y;
	return true;
}

// The split point between p1 and p2, put exactly on an axial line.
kaVec2 SplitPoint2D(const kaVec2 &p1, const kaVec2 &p2, const float f, const kaVec3 &plane) {
	kaVec2 mid;
	for (int j = 0; j < 2; j++) {
		// Interpolation could round the point slightly off an axial line. On (1, 0, -5) the x is
		// set to exactly 5, and (-1, 0, 5) gives the same.
		if (plane[j] == 1.0f) {
			mid[j] = -plane.z;
		} else if (plane[j] == -1.0f) {
			mid[j] = plane.z;
		} else {
			mid[j] = p1[j] + f * (p2[j] - p1[j]);
		}
	}
	return mid;
}

// Sides and distances of the points, with point 0 repeated after the last.
void Classify(const kaVec2 *p, const int count, const kaVec3 &plane, const float epsilon,
	float *dists, unsigned char *sides, int counts[3]) {
	ClassifyPointSet(count, [&](int i) { return Distance2D(plane, p[i]); }, epsilon, dists, sides, counts, true);
}

// Bevels between two neighbouring edge lines. A sharp corner can turn the outward normal across
// two axes; one bevel cannot stand in for both (and its sign would be taken from the wrong side),
// which left the expansion smaller than the box sweep. Both axial lines go in then, in turning
// order; every other corner gets the single bevel of GetAxialBevel.
int CornerBevels(const kaVec3 &plane1, const kaVec3 &plane2, const kaVec2 &point, kaVec3 bevels[2]) {
	// signbit also tells 0.0 from -0.0, so a zero component counts as positive or negative here.
	// Axial edges can therefore take the two-bevel path: normals (0, -1) and (-1, 0) with positive
	// zeros flip on both axes, and the bevels repeat the two lines. The repeats are harmless in
	// ExpandForAxialBox, where parallel neighbours yield no point.
	const bool aFlips = std::signbit(plane1.x) != std::signbit(plane2.x);
	const bool bFlips = std::signbit(plane1.y) != std::signbit(plane2.y);
	if (aFlips && bFlips) {
		// Clockwise order of the axis directions after the quadrant of plane1's normal.
		kaVec2 first, second;
		if (!std::signbit(plane1.x)) {
			if (!std::signbit(plane1.y)) {
				first.Set(1, 0);
				second.Set(0, -1);
			} else {
				first.Set(0, -1);
				second.Set(-1, 0);
			}
		} else if (!std::signbit(plane1.y)) {
			first.Set(0, 1);
			second.Set(1, 0);
		} else {
			first.Set(-1, 0);
			second.Set(0, 1);
		}
		bevels[0].Set(first.x, first.y, -(first.x * point.x + first.y * point.y));
		bevels[1].Set(second.x, second.y, -(second.x * point.x + second.y * point.y));
		return 2;
	}
	return GetAxialBevel(plane1, plane2, point, bevels[0]) ? 1 : 0;
}

} // namespace

// Expects at most one component to change sign, since the sign of the bevel is taken from plane1
// alone; CornerBevels handles the double change beforehand. Normals (-0.6, 0.8) and (0.6, 0.8) at
// point (4, 5) give (0, 1, -5), the line y = 5.
bool GetAxialBevel(const kaVec3 &plane1, const kaVec3 &plane2, const kaVec2 &point, kaVec3 &bevel) {
	if (std::signbit(plane1.x) != std::signbit(plane2.x)) {
		// Both components must exceed 0.1. With a smaller one, that edge is already close to the
		// axial line the bevel would add.
		if (std::fabs(plane1.x) > 0.1f && std::fabs(plane2.x) > 0.1f) {
			const float s = std::signbit(plane1.y) ? -1.0f : 1.0f;
			bevel.Set(0.0f, s, -s * point.y);
			return true;
		}
	}
	if (std::signbit(plane1.y) != std::signbit(plane2.y)) {
		if (std::fabs(plane1.y) > 0.1f && std::fabs(plane2.y) > 0.1f) {
			const float s = std::signbit(plane1.x) ? -1.0f : 1.0f;
			bevel.Set(s, 0.0f, -s * point.x);
			return true;
		}
	}
	return false;
}

bool kaWinding2D::AddPoint(const kaVec2 &point) {
	if (pointCount >= WINDING2D_MAX_POINTS) {
		return false;
	}
	p[pointCount++] = point;
	return true;
}

bool kaWinding2D::ExpandForAxialBox(const kaVec2 bounds[2]) {
	kaVec3 planes[WINDING2D_MAX_POINTS];
	int numPlanes = 0;
	kaVec3 bevels[2];

	auto append = [&planes, &numPlanes](const kaVec3 &plane) {
		if (numPlanes >= WINDING2D_MAX_POINTS) {
			return false;
		}
		planes[numPlanes++] = plane;
		return true;
	};

	for (int i = 0; i < pointCount; i++) {
		const int j = (i + 1) % pointCount;
		// Edges shorter than 0.1 are passed over, as their direction is unreliable. The next edge
		// is then compared with the last line that was kept.
		if ((p[j] - p[i]).LengthSqr() < 0.01f) {
			continue;
		}
		const kaVec3 plane = Plane2DFromPoints(p[i], p[j], true);
		// The bevels go in before the edge's own line, because the order of planes is the order in
		// which neighbours are intersected below.
		const int numBevels = numPlanes > 0 ? CornerBevels(planes[numPlanes - 1], plane, p[i], bevels) : 0;
		for (int k = 0; k < numBevels; k++) {
			if (!append(bevels[k])) {
				return false;
			}
		}
		if (!append(plane)) {
			return false;
		}
	}
	// The winding is empty or has only very short edges; the result is an empty winding, and this
	// still counts as success.
	if (numPlanes == 0) {
		pointCount = 0;
		return true;
	}
	// The corner between the last line and the first is closed here, since the loop had no
	// previous line when it met the first one.
	const int numBevels = CornerBevels(planes[numPlanes - 1], planes[0], p[0], bevels);
	for (int k = 0; k < numBevels; k++) {
		if (!append(bevels[k])) {
			return false;
		}
	}

	// Push each line out to the box corner that lies furthest behind it.
	for (int i = 0; i < numPlanes; i++) {
		// The winding grows by the mirrored box: the result holds the origins at which the box
		// touches the winding. With box x from -1 to 3, a side at x = 2 facing right moves to 3,
		// and a side at x = 0 facing left moves to -3. For a zero component either corner will do,
		// as it is multiplied by zero.
		const float x = std::signbit(planes[i].x) ? bounds[1].x : bounds[0].x;
		const float y = std::signbit(planes[i].y) ? bounds[1].y : bounds[0].y;
		planes[i].z += planes[i].x * x + planes[i].y * y;
	}

	int newCount = 0;
	kaVec2 newPoints[WINDING2D_MAX_POINTS];
	for (int i = 0; i < numPlanes; i++) {
		// A failed intersection does not advance newCount, so its slot is reused and parallel
		// neighbours simply merge.
		if (Plane2DIntersection(planes[(i + numPlanes - 1) % numPlanes], planes[i], newPoints[newCount])) {
			newCount++;
		}
	}
	for (int i = 0; i < newCount; i++) {
		p[i] = newPoints[i];
	}
	pointCount = newCount;
	return true;
}

void kaWinding2D::Expand(const float d) {
	kaVec2 normals[WINDING2D_MAX_POINTS];
	for (int i = 0; i < pointCount; i++) {
		const kaVec2 &start = p[i];
		const kaVec2 &end = p[(i + 1) % pointCount];
		normals[i].x = start.y - end.y;
		normals[i].y = end.x - start.x;
		normals[i].Normalize();
		normals[i] *= d;
	}
	// A second pass, because the normals must be taken from the points before any of them moves.
	// Point i ends edge i - 1 and starts edge i, so it takes both offsets.
	for (int i = 0; i < pointCount; i++) {
		p[i] += normals[i] + normals[(i + pointCount - 1) % pointCount];
	}
}

int kaWinding2D::Split(const kaVec3 &plane, const float epsilon, kaWinding2D **front, kaWinding2D **back) const {
	float dists[WINDING2D_MAX_POINTS + 4];
	unsigned char sides[WINDING2D_MAX_POINTS + 4];
	int counts[3];
	Classify(p, pointCount, plane, epsilon, dists, sides, counts);

	*front = nullptr;
	*back = nullptr;

	// Points on the line do not count as front, so a winding lying wholly on the line, or an empty
	// one, goes to the back.
	if (counts[PLANESIDE_FRONT] == 0) {
		*back = Copy();
		return PLANESIDE_BACK;
	}
	if (counts[PLANESIDE_BACK] == 0) {
		*front = Copy();
		return PLANESIDE_FRONT;
	}

	kaWinding2D *f = new kaWinding2D;
	kaWinding2D *b = new kaWinding2D;
	bool overflow = false;

	for (int i = 0; i < pointCount && !overflow; i++) {
		const kaVec2 &p1 = p[i];
		if (sides[i] == PLANESIDE_ON) {
			// A point on the line belongs to both parts, so no split point is needed for the edges
			// that meet there.
			overflow = !f->AddPoint(p1) || !b->AddPoint(p1);
			continue;
		}
		if (sides[i] == PLANESIDE_FRONT) {
			overflow = !f->AddPoint(p1);
		} else {
			overflow = !b->AddPoint(p1);
		}
		// Entry i + 1 is valid for the last edge too, since Classify repeats point 0 at the end.
		if (overflow || sides[i + 1] == PLANESIDE_ON || sides[i + 1] == sides[i]) {
			continue;
		}
		const kaVec2 &p2 = p[(i + 1) % pointCount];
		// From the front point, so that windings sharing the edge get the same point.
		kaVec2 mid;
		if (sides[i] == PLANESIDE_FRONT) {
			mid = SplitPoint2D(p1, p2, dists[i] / (dists[i] - dists[i + 1]), plane);
		} else {
			// With distances -1 and 3 the fraction is 3 / (3 + 1) = 0.75, measured from p2. A
			// neighbour that runs along the edge the other way does the same arithmetic in the
			// branch above.
			mid = SplitPoint2D(p2, p1, dists[i + 1] / (dists[i + 1] - dists[i]), plane);
		}
		overflow = !f->AddPoint(mid) || !b->AddPoint(mid);
	}

	if (overflow) {
		delete f;
		delete b;
		*front = Copy();
		return PLANESIDE_FRONT;
	}
	*front = f;
	*back = b;
	return PLANESIDE_CROSS;
}

bool kaWinding2D::ClipInPlace(const kaVec3 &plane, const float epsilon, const bool keepOnPlane) {
	float dists[WINDING2D_MAX_POINTS + 4];
	unsigned char sides[WINDING2D_MAX_POINTS + 4];
	int counts[3];
	Classify(p, pointCount, plane, epsilon, dists, sides, counts);

	// Also true for an empty winding, whose counts are all zero.
	if (keepOnPlane && counts[PLANESIDE_FRONT] == 0 && counts[PLANESIDE_BACK] == 0) {
		return true;
	}
	// Nothing is in front, so the winding is emptied; touching the line is not enough to keep it.
	if (counts[PLANESIDE_FRONT] == 0) {
		pointCount = 0;
		return false;
	}
	if (counts[PLANESIDE_BACK] == 0) {
		return true;
	}

	const int maxPoints = pointCount + 4;
	kaVec2 newPoints[WINDING2D_MAX_POINTS + 4];
	int newCount = 0;

	for (int i = 0; i < pointCount; i++) {
		const kaVec2 &p1 = p[i];
		if (newCount + 1 > maxPoints) {
			return true;
		}
		if (sides[i] == PLANESIDE_ON) {
			newPoints[newCount++] = p1;
			continue;
		}
		if (sides[i] == PLANESIDE_FRONT) {
			newPoints[newCount++] = p1;
		}
		if (sides[i + 1] == PLANESIDE_ON || sides[i + 1] == sides[i]) {
			continue;
		}
		if (newCount + 1 > maxPoints) {
			return true;
		}
		const kaVec2 &p2 = p[(i + 1) % pointCount];
		// The fraction is measured from the current point, on whichever side it lies: distances 3
		// and -1 give 0.75, and -1 and 3 give 0.25.
		newPoints[newCount++] = SplitPoint2D(p1, p2, dists[i] / (dists[i] - dists[i + 1]), plane);
	}

	if (newCount > WINDING2D_MAX_POINTS - 1) {
		return true;
	}
	for (int i = 0; i < newCount; i++) {
		p[i] = newPoints[i];
	}
	pointCount = newCount;
	return true;
}

kaWinding2D *kaWinding2D::Copy() const {
	kaWinding2D *w = new kaWinding2D;
	w->pointCount = pointCount;
	for (int i = 0; i < pointCount; i++) {
		w->p[i] = p[i];
	}
	return w;
}

// Turns the order of the points round, which flips the sign of GetArea and swaps the sides of the
// edge lines. The caller owns the result.
kaWinding2D *kaWinding2D::Reverse() const {
	kaWinding2D *w = new kaWinding2D;
	w->pointCount = pointCount;
	for (int i = 0; i < pointCount; i++) {
		w->p[pointCount - 1 - i] = p[i];
	}
	return w;
}

// Sums a fan of triangles around point 0. The square (0,0), (0,2), (2,2), (2,0) gives -4 and -4,
// halved to -4. Fewer than three points give 0.
float kaWinding2D::GetArea() const {
	float total = 0.0f;
	for (int i = 2; i < pointCount; i++) {
		const kaVec2 d1 = p[i - 1] - p[0];
		const kaVec2 d2 = p[i] - p[0];
		total += d1.x * d2.y - d1.y * d2.x;
	}
	return total * 0.5f;
}

// The average of the corners, not the centroid of the area. There must be at least one point,
// since the sum is divided by the count.
kaVec2 kaWinding2D::GetCenter() const {
	kaVec2 center(0.0f, 0.0f);
	for (int i = 0; i < pointCount; i++) {
		center += p[i];
	}
	center *= 1.0f / static_cast<float>(pointCount);
	return center;
}

float kaWinding2D::GetRadius(const kaVec2 &center) const {
	float radiusSqr = 0.0f;
	for (int i = 0; i < pointCount; i++) {
		const float r = (p[i] - center).LengthSqr();
		if (r > radiusSqr) {
			radiusSqr = r;
		}
	}
	return std::sqrt(radiusSqr);
}

// An empty winding leaves the bounds inverted, with the minimum above the maximum.
void kaWinding2D::GetBounds(kaVec2 bounds[2]) const {
	bounds[0].Set(kaMath::INFINITY, kaMath::INFINITY);
	bounds[1].Set(-kaMath::INFINITY, -kaMath::INFINITY);
	for (int i = 0; i < pointCount; i++) {
		for (int j = 0; j < 2; j++) {
			if (p[i][j] < bounds[0][j]) {
				bounds[0][j] = p[i][j];
			}
			if (p[i][j] > bounds[1][j]) {
				bounds[1][j] = p[i][j];
			}
		}
	}
}

// Tiny means fewer than three edges longer than EDGE_LENGTH, so a winding of under three points is
// always tiny.
bool kaWinding2D::IsTiny() const {
	int edges = 0;
	for (int i = 0; i < pointCount; i++) {
		const float len = (p[(i + 1) % pointCount] - p[i]).Length();
		if (len > EDGE_LENGTH) {
			if (++edges == 3) {
				return false;
			}
		}
	}
	return true;
}

bool kaWinding2D::IsHuge() const {
	for (int i = 0; i < pointCount; i++) {
		for (int j = 0; j < 2; j++) {
			if (p[i][j] <= -MAX_WORLD_COORD || p[i][j] >= MAX_WORLD_COORD) {
				return true;
			}
		}
	}
	return false;
}

void kaWinding2D::Print() const {
	for (int i = 0; i < pointCount; i++) {
		kaLib::Printf("(%5.1f, %5.1f)\n", p[i].x, p[i].y);
	}
}

float kaWinding2D::PlaneDistance(const kaVec3 &plane) const {
	return PointSetPlaneDistance(pointCount, [&](int i) { return Distance2D(plane, p[i]); });
}

int kaWinding2D::PlaneSide(const kaVec3 &plane, const float epsilon) const {
	return PointSetPlaneSide(pointCount, [&](int i) { return Distance2D(plane, p[i]); }, epsilon);
}

// The edge lines are not normalized, so epsilon is compared with the distance times the edge
// length. An empty winding contains every point.
bool kaWinding2D::PointInside(const kaVec2 &point, const float epsilon) const {
	for (int i = 0; i < pointCount; i++) {
		const kaVec3 plane = Plane2DFromPoints(p[i], p[(i + 1) % pointCount], false);
		if (Distance2D(plane, point) > epsilon) {
			return false;
		}
	}
	return true;
}

namespace {

// The first two edges whose far end is off the line and on the other side of it from their
// near end; false when the line does not cut the winding.
bool CrossedEdges(const kaVec2 *p, const int count, const kaVec3 &line, kaVec3 edges[2], int indexes[2]) {
	float dists[WINDING2D_MAX_POINTS + 1];
	unsigned char sides[WINDING2D_MAX_POINTS + 1];
	int counts[3];
	Classify(p, count, line, LINE_EPSILON, dists, sides, counts);
	if (counts[PLANESIDE_FRONT] == 0 || counts[PLANESIDE_BACK] == 0) {
		return false;
	}
	int numEdges = 0;
	for (int i = 0; i < count && numEdges < 2; i++) {
		// An edge that ends on the line is passed over and the one leaving that point is taken, so
		// passing through a corner counts once: front, on, back gives the edges on-to-back and
		// back-to-front.
		if (sides[i + 1] != PLANESIDE_ON && sides[i + 1] != sides[i]) {
			edges[numEdges] = Plane2DFromPoints(p[i], p[(i + 1) % count], false);
			indexes[numEdges] = i;
			numEdges++;
		}
	}
	return numEdges == 2;
}

} // namespace

bool kaWinding2D::LineIntersection(const kaVec2 &start, const kaVec2 &end) const {
	const kaVec3 line = Plane2DFromPoints(start, end, false);
	kaVec3 edges[2];
	int indexes[2];
	if (!CrossedEdges(p, pointCount, line, edges, indexes)) {
		return false;
	}
	for (int i = 0; i < 2; i++) {
		const float d1 = Distance2D(edges[i], start);
		const float d2 = Distance2D(edges[i], end);
		// The two crossed edges bound the part of the line inside the winding. A segment misses it
		// only when both its ends are outside the same one of them; a segment wholly inside
		// therefore counts as a hit.
		if (!std::signbit(d1) && !std::signbit(d2)) {
			return false;
		}
	}
	return true;
}

bool kaWinding2D::RayIntersection(const kaVec2 &start, const kaVec2 &dir, float &scale1, float &scale2, int *edgeIndexes) const {
	scale1 = scale2 = 0.0f;
	const kaVec3 line = Plane2DFromVecs(start, dir);
	kaVec3 edges[2];
	int indexes[2];
	if (!CrossedEdges(p, pointCount, line, edges, indexes)) {
		return false;
	}

	float denom = edges[0].x * dir.x + edges[0].y * dir.y;
	if (denom == 0.0f) {
		return false;
	}
	// Solves distance(start + scale * dir) = 0, so scale is in lengths of dir and negative behind
	// start. For the square 0 to 2, start (-1, 1) and dir (1, 0) give 1 and 3.
	scale1 = -Distance2D(edges[0], start) / denom;
	denom = edges[1].x * dir.x + edges[1].y * dir.y;
	if (denom == 0.0f) {
		return false;
	}
	scale2 = -Distance2D(edges[1], start) / denom;

	// Nearer is judged by absolute value, so a crossing behind start can come first. The indexes
	// are swapped along with the scales to keep them paired.
	if (std::fabs(scale1) > std::fabs(scale2)) {
		const float s = scale1;
		scale1 = scale2;
		scale2 = s;
		const int e = indexes[0];
		indexes[0] = indexes[1];
		indexes[1] = e;
	}
	if (edgeIndexes != nullptr) {
		edgeIndexes[0] = indexes[0];
		edgeIndexes[1] = indexes[1];
	}
	return true;
}
