/*
 * Edits and tests convex polygons held as a ring, where the last point joins back to the first.
 * The hull, merge and containment code relies on one orientation: points run clockwise when seen
 * from the side the normal points to, so normal cross edge points outwards and edge cross normal
 * points inwards. The editing methods change the point array and its count in place, while merging
 * builds a new winding and the tests leave the winding as it is.
 */
#include <cmath>
#include <cstring>

#include "lib/geometry/Winding.h"
#include "lib/math/Math.h"
#include "lib/math/Pluecker.h"
#include "lib/geometry/PointSetSide.h"

namespace {

const int EDIT_SCRATCH_POINTS = 68;

// Applied to each axis on its own, so two corners up to about 0.17 apart can still count as
// shared.
const float EDGE_MATCH_EPSILON = 0.1f;
const float CONTINUOUS_EPSILON = 0.005f;
const float CHECK_EPSILON = 0.1f;
const float MIN_WINDING_AREA = 1.0f;
const float EDIT_MAX_WORLD_COORD = 131072.0f;
const float EDIT_EDGE_LENGTH = 0.2f;
const float CONCAVE_EPSILON = 0.2f;
const float PARALLEL_EPSILON = 0.0001f;

inline kaVec3 EditPos(const kaVec5 &p) {
	return kaVec3(p.x, p.y, p.z);
}

} // namespace

/*
==============================================================
	Point editing
==============================================================
*/

void kaWinding::RemovePoint(const int point) {
	if (point < 0 || point >= pointCount) {
		kaLib::FatalError("kaWinding::removePoint: point out of range");
	}
	if (point < pointCount - 1) {
		std::memmove(&points[point], &points[point + 1], sizeof(kaVec5) * (pointCount - point - 1));
	}
	pointCount--;
}

bool kaWinding::InsertPoint(const kaVec3 &point, const int index) {
	// Valid positions run from 0 to the point count, and the count itself appends. False means the
	// array could not be grown; the last two components of a new point are zero.
	if (index > pointCount) {
		kaLib::FatalError("kaWinding::insertPoint: spot > numPoints");
	}
	if (index < 0) {
		kaLib::FatalError("kaWinding::insertPoint: spot < 0");
	}
	if (!EnsureAlloc(pointCount + 1, true)) {
		return false;
	}
	for (int i = pointCount; i > index; i--) {
		points[i] = points[i - 1];
	}
	points[index] = kaVec5(point.x, point.y, point.z, 0.0f, 0.0f);
	pointCount++;
	return true;
}

bool kaWinding::InsertPointIfOnEdge(const kaVec3 &point, const kaPlane &plane, const float epsilon) {
	if (std::fabs(plane.Distance(point)) > epsilon) {
		return false;
	}
	const kaVec3 planeNormal = plane.Normal();
	for (int i = 0; i < pointCount; i++) {
		const kaVec3 p1 = EditPos(points[i]);
		const kaVec3 p2 = EditPos(points[(i + 1) % pointCount]);

		kaVec3 normal = (p2 - p1).Cross(planeNormal);
		normal.Normalize();
		if (std::fabs(normal * point - normal * p1) > epsilon) {
			continue;
		}

		// Along the edge from p1 towards p2.
		const kaVec3 along = planeNormal.Cross(normal);
		// With an edge from (0,0,0) to (10,0,0), normal (0,0,1) and point (4,0,0), d1 is 4 and d2
		// is -6, so the point goes in at i + 1, between both ends. On the closing edge that index
		// equals the count and the point is appended.
		const float d1 = along * point - along * p1;
		if (d1 < epsilon) {
			if (d1 > -epsilon) {
				return false; // it is the edge's first end
			}
			continue;
		}
		const float d2 = along * point - along * p2;
		if (d2 <= -epsilon) {
			return InsertPoint(point, i + 1);
		}
		if (d2 < epsilon) {
			return false; // it is the edge's second end
		}
	}
	return false;
}

void kaWinding::RemoveEqualPoints(const float epsilon) {
	for (int i = 0; i < pointCount; i++) {
		const kaVec3 prev = EditPos(points[(i + pointCount - 1) % pointCount]);
		if ((EditPos(points[i]) - prev).LengthSqr() >= epsilon * epsilon) {
			continue;
		}
		RemovePoint(i);
		// The next point has moved into this slot, so the same index is tested again.
		i--;
	}
}

void kaWinding::RemoveColinearPoints(const kaVec3 &normal, const float epsilon) {
	if (pointCount <= 3) {
		return;
	}
	for (int i = 0; i < pointCount; i++) {
		const kaVec3 p1 = EditPos(points[(i + pointCount - 1) % pointCount]);
		const kaVec3 p2 = EditPos(points[i]);
		const kaVec3 p3 = EditPos(points[(i + 1) % pointCount]);
		// A unit vector in the plane, square to the edge arriving at p2. The test measures how far
		// p3 lies off that edge's line, so it depends on the length of the following edge as well
		// as on the turn.
		kaVec3 edgeNormal = (p2 - p1).Cross(normal);
		edgeNormal.Normalize();
		if (std::fabs(edgeNormal * p3 - edgeNormal * p2) > epsilon) {
			continue;
		}
		RemovePoint(i);
		i--;
	}
}

/*
==============================================================
	Convex hulls
==============================================================
*/

void kaWinding::AddToConvexHull(const kaWinding *winding, const kaVec3 &normal, const float epsilon) {
	if (winding == nullptr) {
		return;
	}
	// Each added point grows the hull by at most one, so one allocation covers the whole loop. A
	// hull without points stays empty, as there is no edge to be outside of.
	const int maxPoints = pointCount + winding->pointCount;
	if (!EnsureAlloc(maxPoints, true)) {
		return;
	}
	kaWindingScratch<kaVec3, EDIT_SCRATCH_POINTS> hullDirs(maxPoints);
	kaWindingScratch<bool, EDIT_SCRATCH_POINTS> hullSide(maxPoints);
	kaWindingScratch<kaVec5, EDIT_SCRATCH_POINTS> newHull(maxPoints);

	for (int i = 0; i < winding->pointCount; i++) {
		const kaVec5 &q = winding->points[i];
		const kaVec3 point = EditPos(q);

		// Outward direction of every hull edge.
		for (int j = 0; j < pointCount; j++) {
			kaVec3 dir = EditPos(points[(j + 1) % pointCount]) - EditPos(points[j]);
			dir.Normalize();
			hullDirs[j] = normal.Cross(dir);
		}

		bool outside = false;
		// The point must clear some edge by epsilon to count as outside, but an edge counts as
		// seen from -epsilon on. Edges almost in line with the point are thus replaced too.
		for (int j = 0; j < pointCount; j++) {
			const float d = (point - EditPos(points[j])) * hullDirs[j];
			if (d >= epsilon) {
				outside = true;
			}
			hullSide[j] = d >= -epsilon;
		}
		if (!outside) {
			continue;
		}

		// The edge before the first one the point sees.
		int j;
		for (j = 0; j < pointCount; j++) {
			if (!hullSide[j] && hullSide[(j + 1) % pointCount]) {
				break;
			}
		}
		// Without a step from unseen to seen there is no place to splice the point in.
		if (j >= pointCount) {
			continue;
		}

		newHull[0] = q;
		int newCount = 1;
		// Walks the ring once and drops each corner that lies between two seen edges. On a square
		// with corners 0 to 3 and edges 1 and 2 seen, j is 0, corner 2 goes and the new hull is q,
		// 3, 0, 1.
		for (int k = 0; k < pointCount; k++) {
			const int m = j + 1 + k;
			if (hullSide[m % pointCount] && hullSide[(m + 1) % pointCount]) {
				continue;
			}
			newHull[newCount++] = points[(m + 1) % pointCount];
		}

		std::memcpy(points, newHull.Ptr(), sizeof(kaVec5) * newCount);
		pointCount = newCount;
	}
}

void kaWinding::AddToConvexHull(const kaVec3 &point, const kaVec3 &normal, const float epsilon) {
	// The first three points need room made before they are stored: an empty winding has no
	// array at all.
	switch (pointCount) {
		case 0: {
			if (!EnsureAlloc(1, true)) {
				return;
			}
			points[0] = kaVec5(point.x, point.y, point.z, 0.0f, 0.0f);
			pointCount = 1;
			return;
		}
		case 1: {
			if (EditPos(points[0]).Compare(point, epsilon)) {
				return;
			}
			if (!EnsureAlloc(2, true)) {
				return;
			}
			points[1].x = point.x;
			points[1].y = point.y;
			points[1].z = point.z;
			pointCount = 2;
			return;
		}
		case 2: {
			if (EditPos(points[0]).Compare(point, epsilon) || EditPos(points[1]).Compare(point, epsilon)) {
				return;
			}
			// Shows which way the three points turn. With normal (0,0,1), stored points (0,0,0)
			// and (0,1,0) and new point (1,0,0), the cross product is (0,0,1) and the new point
			// goes last; on the opposite turn it goes between the two, which keeps the
			// orientation. Zero means they span no area.
			const kaVec3 cross = (point - EditPos(points[0])).Cross(EditPos(points[1]) - EditPos(points[0]));
			if (cross.x == 0.0f && cross.y == 0.0f && cross.z == 0.0f) {
				return;
			}
			if (!EnsureAlloc(3, true)) {
				return;
			}
			if (cross * normal > 0.0f) {
				points[2].x = point.x;
				points[2].y = point.y;
				points[2].z = point.z;
			} else {
				points[2] = points[1];
				points[1].x = point.x;
				points[1].y = point.y;
				points[1].z = point.z;
			}
			pointCount = 3;
			return;
		}
		default:
			break;
	}

	kaWindingScratch<kaVec3, EDIT_SCRATCH_POINTS> hullDirs(pointCount);
	kaWindingScratch<bool, EDIT_SCRATCH_POINTS> hullSide(pointCount);

	// Outward direction of every hull edge, left unnormalised.
	for (int j = 0; j < pointCount; j++) {
		const kaVec3 dir = EditPos(points[(j + 1) % pointCount]) - EditPos(points[j]);
		hullDirs[j] = normal.Cross(dir);
	}

	bool outside = false;
	for (int j = 0; j < pointCount; j++) {
		// The distance is scaled by the edge length: with a unit normal and epsilon 0.1, an edge
		// 10 long already puts a point 0.01 beyond it outside.
		const float d = (point - EditPos(points[j])) * hullDirs[j];
		if (d >= epsilon) {
			outside = true;
		}
		hullSide[j] = d >= -epsilon;
	}
	if (!outside) {
		return;
	}

	int j;
	for (j = 0; j < pointCount; j++) {
		if (!hullSide[j] && hullSide[(j + 1) % pointCount]) {
			break;
		}
	}
	if (j >= pointCount) {
		return;
	}

	kaWindingScratch<kaVec5, EDIT_SCRATCH_POINTS> newHull(pointCount + 1);
	newHull[0] = kaVec5(point.x, point.y, point.z, 0.0f, 0.0f);
	int newCount = 1;
	for (int k = 0; k < pointCount; k++) {
		const int m = j + 1 + k;
		if (hullSide[m % pointCount] && hullSide[(m + 1) % pointCount]) {
			continue;
		}
		newHull[newCount++] = points[(m + 1) % pointCount];
	}

	if (!EnsureAlloc(newCount, false)) {
		return;
	}
	std::memcpy(points, newHull.Ptr(), sizeof(kaVec5) * newCount);
	pointCount = newCount;
}

/*
==============================================================
	Merging
==============================================================
*/

kaWinding *kaWinding::TryMerge(const kaWinding &w, const kaVec3 &windingNormal, const int keepCollinear) const {
	// Joins two windings along a shared edge into a new one that the caller must delete; both
	// sources stay unchanged. Null means that no edge matched or that a joint would be concave.
	const kaWinding &f1 = *this;
	const kaWinding &f2 = w;
	const int n1 = f1.pointCount;
	const int n2 = f2.pointCount;

	// A shared edge runs the opposite way in the other winding.
	int i = 0;
	int j = 0;
	bool found = false;
	for (i = 0; i < n1 && !found; i++) {
		const kaVec3 p1 = EditPos(f1.points[i]);
		const kaVec3 p2 = EditPos(f1.points[(i + 1) % n1]);
		for (j = 0; j < n2; j++) {
			const kaVec3 p3 = EditPos(f2.points[j]);
			const kaVec3 p4 = EditPos(f2.points[(j + 1) % n2]);
			int k;
			for (k = 0; k < 3; k++) {
				if (std::fabs(p1[k] - p4[k]) > EDGE_MATCH_EPSILON || std::fabs(p2[k] - p3[k]) > EDGE_MATCH_EPSILON) {
					break;
				}
			}
			if (k == 3) {
				found = true;
				break;
			}
		}
	}
	if (!found) {
		return nullptr;
	}
	i--; // the loop stepped past the matching edge

	// The joints must stay convex.
	const kaVec3 p1 = EditPos(f1.points[i]);
	kaVec3 back = EditPos(f1.points[(i + n1 - 1) % n1]);
	// Measures f2's first corner past the shared edge against f1's edge arriving at p1. More than
	// 0.005 outside is a concave joint; within 0.005 either way the outline runs almost straight
	// on and the corner may be dropped.
	kaVec3 normal = windingNormal.Cross(p1 - back);
	normal.Normalize();
	back = EditPos(f2.points[(j + 2) % n2]);
	float dot = (back - p1) * normal;
	if (dot > CONTINUOUS_EPSILON) {
		return nullptr;
	}
	const bool keep1 = dot < -CONTINUOUS_EPSILON;

	const kaVec3 p2 = EditPos(f1.points[(i + 1) % n1]);
	back = EditPos(f1.points[(i + 2) % n1]);
	normal = windingNormal.Cross(back - p2);
	normal.Normalize();
	back = EditPos(f2.points[(j + n2 - 1) % n2]);
	dot = (back - p2) * normal;
	if (dot > CONTINUOUS_EPSILON) {
		return nullptr;
	}
	const bool keep2 = dot < -CONTINUOUS_EPSILON;

	kaWinding *merged = new kaWinding(n1 + n2);
	int count = 0;
	// Each loop leaves out its winding's own start of the shared edge, so p2 comes from f1, p1
	// from f2, and neither is stored twice. Two squares side by side give 3 + 3 = 6 points, or 4
	// without the straight joints.
	for (int k = (i + 1) % n1; k != i; k = (k + 1) % n1) {
		if (!keepCollinear && k == (i + 1) % n1 && !keep2) {
			continue;
		}
		merged->points[count++] = f1.points[k];
	}
	for (int l = (j + 1) % n2; l != j; l = (l + 1) % n2) {
		if (!keepCollinear && l == (j + 1) % n2 && !keep1) {
			continue;
		}
		merged->points[count++] = f2.points[l];
	}
	merged->pointCount = count;
	return merged;
}

/*
==============================================================
	Tests
==============================================================
*/

bool kaWinding::Check(const bool print) const {
	if (pointCount < 3) {
		kaLib::PrintfIf(print, "kaWinding::Check: only %i points.", pointCount);
		return false;
	}
	const float area = GetArea();
	if (area < MIN_WINDING_AREA) {
		kaLib::PrintfIf(print, "kaWinding::Check: tiny area: %f", area);
		return false;
	}

	kaPlane plane;
	GetPlane(plane);
	const kaVec3 planeNormal = plane.Normal();

	for (int i = 0; i < pointCount; i++) {
		const kaVec3 p1 = EditPos(points[i]);
		for (int j = 0; j < 3; j++) {
			if (p1[j] >= EDIT_MAX_WORLD_COORD || p1[j] <= -EDIT_MAX_WORLD_COORD) {
				kaLib::PrintfIf(print, "kaWinding::Check: point %d outside world %c-axis: %f", i, 'X' + j, p1[j]);
				return false;
			}
		}

		const float d = plane.Distance(p1);
		if (d < -CHECK_EPSILON || d > CHECK_EPSILON) {
			kaLib::PrintfIf(print, "kaWinding::Check: point %d off plane.", i);
			return false;
		}

		const kaVec3 p2 = EditPos(points[(i + 1) % pointCount]);
		kaVec3 dir = p2 - p1;
		if (dir.Length() < CHECK_EPSILON) {
			kaLib::PrintfIf(print, "kaWinding::Check: edge %d is degenerate.", i);
			return false;
		}

		kaVec3 edgeNormal = planeNormal.Cross(dir);
		edgeNormal.Normalize();
		// The edge's own offset along its outward normal plus the tolerance; another corner
		// reaching further out than this makes the outline non-convex.
		const float edgeDist = edgeNormal * p1 + CHECK_EPSILON;
		for (int k = 0; k < pointCount; k++) {
			if (k == i) {
				continue;
			}
			if (edgeNormal * EditPos(points[k]) > edgeDist) {
				kaLib::PrintfIf(print, "kaWinding::Check: non-convex.");
				return false;
			}
		}
	}
	return true;
}

bool kaWinding::IsTiny() const {
	// Three edges longer than 0.2 are needed to pass as not tiny. A sliver with sides 5, 5 and 0.1
	// has only two.
	int edges = 0;
	for (int i = 0; i < pointCount; i++) {
		const kaVec3 delta = EditPos(points[(i + 1) % pointCount]) - EditPos(points[i]);
		if (delta.Length() > EDIT_EDGE_LENGTH) {
			if (++edges == 3) {
				return false;
			}
		}
	}
	return true;
}

bool kaWinding::IsHuge() const {
	for (int i = 0; i < pointCount; i++) {
		for (int j = 0; j < 3; j++) {
			if (points[i][j] <= -EDIT_MAX_WORLD_COORD || points[i][j] >= EDIT_MAX_WORLD_COORD) {
				return true;
			}
		}
	}
	return false;
}

void kaWinding::Print() const {
	for (int i = 0; i < pointCount; i++) {
		kaLib::Printf("(%5.1f, %5.1f, %5.1f)\n", points[i].x, points[i].y, points[i].z);
	}
}

float kaWinding::PlaneDistance(const kaPlane &plane) const {
	return PointSetPlaneDistance(pointCount, [&](int i) { return plane.Distance(EditPos(points[i])); });
}

int kaWinding::PlaneSide(const kaPlane &plane, const float epsilon) const {
	return PointSetPlaneSide(pointCount, [&](int i) { return plane.Distance(EditPos(points[i])); }, epsilon);
}

bool kaWinding::PlanesConcave(const kaWinding &other, const kaVec3 &normal1, const kaVec3 &normal2, const float dist1, const float dist2) const {
	// Each winding is held against the other's plane, given as normal * p = dist. One corner more
	// than 0.2 in front is enough to call the pair concave.
	for (int i = 0; i < pointCount; i++) {
		if (normal2 * EditPos(points[i]) - dist2 > CONCAVE_EPSILON) {
			return true;
		}
	}
	for (int i = 0; i < other.pointCount; i++) {
		if (normal1 * EditPos(other.points[i]) - dist1 > CONCAVE_EPSILON) {
			return true;
		}
	}
	return false;
}

bool kaWinding::PointInside(const kaVec3 &normal, const kaVec3 &point, const float epsilon) const {
	for (int i = 0; i < pointCount; i++) {
		const kaVec3 p1 = EditPos(points[i]);
		const kaVec3 p2 = EditPos(points[(i + 1) % pointCount]);
		// Not normalised, so epsilon is weighed by the edge length. With epsilon 0, as
		// LineIntersection passes, a point right on an edge is inside.
		const kaVec3 inward = (p2 - p1).Cross(normal);
		if ((point - p1) * inward < -epsilon) {
			return false;
		}
	}
	return true;
}

bool kaWinding::LineIntersection(const kaPlane &plane, const kaVec3 &start, const kaVec3 &end, const bool cullBackFace) const {
	const float front = plane.Distance(start);
	const float back = plane.Distance(end);

	// Both on one side, or entering from behind when back faces are culled.
	if (front < 0.0f && (back < 0.0f || cullBackFace)) {
		return false;
	}
	if (front > 0.0f && back > 0.0f) {
		return false;
	}

	kaVec3 mid;
	// Nearly equal distances would make the division below blow up, so the end point is tested
	// instead. Otherwise front 3 and back -1 put mid 3/4 of the way along.
	if (std::fabs(front - back) < PARALLEL_EPSILON) {
		mid = end;
	} else {
		mid = start + (end - start) * (front / (front - back));
	}
	return PointInside(plane.Normal(), mid, 0.0f);
}

bool kaWinding::RayIntersection(const kaPlane &plane, const kaVec3 &start, const kaVec3 &dir, float &scale, const bool cullBackFace) const {
	scale = 0.0f;
	kaPluecker ray;
	ray.FromRay(start, dir);

	bool lastSide = false;
	for (int i = 0; i < pointCount; i++) {
		kaPluecker edge;
		edge.FromLine(EditPos(points[i]), EditPos(points[(i + 1) % pointCount]));
		// The sign tells on which side the line passes this edge. Passing through the polygon
		// needs the same side for all edges; a product of exactly zero goes with the negative
		// ones.
		const bool side = ray.PermutedInnerProduct(edge) > 0.0f;
		if (i > 0 && side != lastSide) {
			return false;
		}
		lastSide = side;
	}
	if (!cullBackFace || lastSide) {
		const float denom = plane.Normal() * dir;
		if (denom != 0.0f) {
			// Solves for the scale at which start + dir * scale meets the plane: 5 in front, with
			// normal (0,0,1) and dir (0,0,-1), gives 5. It is negative when the plane lies behind
			// the start, and stays 0 for a parallel line.
			scale = -plane.Distance(start) / denom;
		}
		return true;
	}
	return false;
}
