/*
 * Tests a frustum against lines, rays, bounds, boxes, spheres, windings and other frustums, and
 * measures its extent along a direction or against a plane. The volume tests try cheap culls first
 * and then look for an edge of one shape that meets the other, mostly in both directions, since
 * either shape can pierce a face of the other without its own edges touching anything. The work is
 * done in frustum space, where x is depth and the sides are at y = ±x * dLeft / dFar and z = ±x *
 * dUp / dFar. Corners come in index order for AxisProjection and must go through IndexToHull
 * before any loop walks them as rings.
 */
#include "lib/geometry/Frustum.h"

#include <cmath>

#include "lib/geometry/Box.h"
#include "lib/geometry/Sphere.h"
#include "lib/geometry/Winding.h"

#include "lib/math/MathNames.h"

// Returns 1 for -0.0 as well as for negative values, so the result can be summed straight into a
// corner index.
static inline int IntersectSignBit(const float x) {
	return std::signbit(x) ? 1 : 0;
}

// Index order to hull order: each ring of four then runs round its face.
static void IndexToHull(const kaVec3 indexPoints[8], kaVec3 hull[8]) {
	// Neighbours in a ring, the wrap from last to first included, differ in one index bit, so they
	// share an edge and not a diagonal. Entry 4 + i is entry i plus 4, which makes hull[i] to
	// hull[4 + i] a lateral edge.
	static const int order[8] = { 0, 1, 3, 2, 4, 5, 7, 6 };
	for (int i = 0; i < 8; i++) {
		hull[i] = indexPoints[order[i]];
	}
}

// Where a segment with end terms d1, d2 meets a face. An end exactly on the face meets it there,
// from either side: the faces belong to the frustum whichever way the segment runs.
static inline bool SegmentCrossing(const float d1, const float d2, float &t) {
	if (d1 == 0.0f) {
		t = 0.0f;
		return true;
	}
	if (d2 == 0.0f) {
		t = 1.0f;
		return true;
	}
	// Zero ends are handled above, so equal signs here mean both ends are strictly on one side.
	// With d1 = -2 and d2 = 6 the crossing is at t = -2 / -8 = 0.25.
	if (std::signbit(d1) == std::signbit(d2)) {
		return false;
	}
	t = d1 / (d1 - d2);
	return true;
}

/*
	The faces in the order near, far, left, right, up, down: d1 and d2 are the start's and end's
	terms (negative inside), and Hit tells whether the crossing at t lies within the face.
*/
namespace {
struct FaceTerms {
	float d1[6];
	float d2[6];
};
}

// The side terms are not divided by the length of their normals, so they are no distances. Their
// sign and the ratio d1 / (d1 - d2) are still right, and nothing else is read from them. With f =
// 100 and l = 50, the point x = 10, y = 2 gives 200 - 500 = -300 for the left face: inside.
static void ComputeFaceTerms(const kaVec3 &s, const kaVec3 &e, float n, float f, float l, float u, FaceTerms &terms) {
	terms.d1[0] = n - s.x;
	terms.d2[0] = n - e.x;
	terms.d1[1] = s.x - f;
	terms.d2[1] = e.x - f;
	terms.d1[2] = f * s.y - l * s.x;
	terms.d2[2] = f * e.y - l * e.x;
	terms.d1[3] = -f * s.y - l * s.x;
	terms.d2[3] = -f * e.y - l * e.x;
	terms.d1[4] = f * s.z - u * s.x;
	terms.d2[4] = f * e.z - u * e.x;
	terms.d1[5] = -f * s.z - u * s.x;
	terms.d2[5] = -f * e.z - u * e.x;
}

// The point at t is already on the face's plane, so just the remaining limits are checked. The
// half-width grows with depth: with leftScale 0.5 it is 5 at depth 10. On the side faces, x >= n
// also rejects crossings on the planes' mirror image behind the apex.
static bool FaceHit(int face, const kaVec3 &s, const kaVec3 &d, float t, float n, float f, float leftScale,
                    float upScale) {
	switch (face) {
		case 0:
			return std::fabs(s.y + t * d.y) <= n * leftScale && std::fabs(s.z + t * d.z) <= n * upScale;
		case 1:
			return std::fabs(s.y + t * d.y) <= f * leftScale && std::fabs(s.z + t * d.z) <= f * upScale;
		case 2:
		case 3: {
			const float x = s.x + t * d.x;
			return x >= n && x <= f && std::fabs(s.z + t * d.z) <= x * upScale;
		}
		default: {
			const float x = s.x + t * d.x;
			return x >= n && x <= f && std::fabs(s.y + t * d.y) <= x * leftScale;
		}
	}
}

// Takes points in frustum space. Returns true when the segment touches a face or lies wholly
// inside.
bool kaFrustum::LocalLineIntersection(const kaVec3 &start, const kaVec3 &end) const {
	const kaVec3 dir = end - start;
	const float leftScale = dLeft * invFar;
	const float upScale = dUp * invFar;
	FaceTerms terms;
	ComputeFaceTerms(start, end, dNear, dFar, dLeft, dUp, terms);

	bool startInside = true;
	// With no near distance the near face is the apex alone.
	for (int face = dNear > 0.0f ? 0 : 1; face < 6; face++) {
		const float d1 = terms.d1[face];
		// Skipping the near face still keeps out points behind the apex: being inside both left
		// and right requires l * x > 0.
		startInside &= std::signbit(d1);
		float t;
		if (SegmentCrossing(d1, terms.d2[face], t) && FaceHit(face, start, dir, t, dNear, dFar, leftScale, upScale)) {
			return true;
		}
	}
	// No face was hit, so the segment is wholly inside or wholly outside, and the start alone
	// decides which.
	return startInside;
}

// Treats the ray as an endless line: t is not limited to 0..1, and hits behind the start give
// negative scales. The return value tells only whether the start is strictly inside, so callers
// must compare the scales to learn of a hit. On the centre line with near 10 and far 100, a start
// at x = -10 and dir (10, 0, 0) give scale1 = 2 and scale2 = 11.
bool kaFrustum::LocalRayIntersection(const kaVec3 &start, const kaVec3 &dir, float &scale1, float &scale2) const {
	const kaVec3 end = start + dir;
	const float leftScale = dLeft * invFar;
	const float upScale = dUp * invFar;
	FaceTerms terms;
	ComputeFaceTerms(start, end, dNear, dFar, dLeft, dUp, terms);

	// Without a hit these stay inverted, so scale1 <= scale2 fails.
	scale1 = kaMath::INFINITY;
	scale2 = -kaMath::INFINITY;
	bool startInside = true;
	for (int face = dNear > 0.0f ? 0 : 1; face < 6; face++) {
		const float d1 = terms.d1[face];
		const float d2 = terms.d2[face];
		startInside &= std::signbit(d1);
		// The line runs parallel to this plane, and the division below would be by zero.
		if (d1 == d2) {
			continue;
		}
		const float t = d1 / (d1 - d2);
		if (FaceHit(face, start, dir, t, dNear, dFar, leftScale, upScale)) {
			if (t < scale1) {
				scale1 = t;
			}
			if (t > scale2) {
				scale2 = t;
			}
		}
	}
	return startInside;
}

bool kaFrustum::LineIntersection(const kaVec3 &start, const kaVec3 &end) const {
	return LocalLineIntersection(axis * (start - origin), axis * (end - origin));
}

bool kaFrustum::RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &scale1, float &scale2) const {
	// The direction is rotated but not moved, so the scales found in frustum space hold for the
	// caller's start and dir too.
	if (LocalRayIntersection(axis * (start - origin), axis * dir, scale1, scale2)) {
		return true;
	}
	// True as soon as one face was hit, even if the hit lies behind the start.
	return scale1 <= scale2;
}

// Tests the twelve edges of a hull, given in this frustum's space and in ring order, against this
// frustum. It misses the case where this frustum's edges pierce the hull's faces, so callers pair
// it with a test the other way round. testFirstSide is false when the first ring has shrunk to an
// apex and has no edges.
bool kaFrustum::LocalFrustumIntersectsFrustum(const kaVec3 points[8], const bool testFirstSide) const {
	for (int i = 0; i < 4; i++) {
		if (LocalLineIntersection(points[i], points[4 + i])) {
			return true;
		}
	}
	if (testFirstSide) {
		for (int i = 0; i < 4; i++) {
			if (LocalLineIntersection(points[i], points[(i + 1) & 3])) {
				return true;
			}
		}
	}
	for (int i = 0; i < 4; i++) {
		if (LocalLineIntersection(points[4 + i], points[4 + ((i + 1) & 3)])) {
			return true;
		}
	}
	return false;
}

// The points are this frustum's own corners, in the same space as the bounds; dNear tells whether
// their near ring has any extent.
bool kaFrustum::LocalFrustumIntersectsBounds(const kaVec3 points[8], const kaBounds &bounds) const {
	for (int i = 0; i < 4; i++) {
		if (bounds.LineIntersection(points[i], points[4 + i])) {
			return true;
		}
	}
	if (dNear > 0.0f) {
		for (int i = 0; i < 4; i++) {
			if (bounds.LineIntersection(points[i], points[(i + 1) & 3])) {
				return true;
			}
		}
	}
	for (int i = 0; i < 4; i++) {
		if (bounds.LineIntersection(points[4 + i], points[4 + ((i + 1) & 3)])) {
			return true;
		}
	}
	return false;
}

bool kaFrustum::IntersectsBounds(const kaBounds &bounds) const {
	const kaVec3 center = (bounds[0] + bounds[1]) * 0.5f;
	const kaVec3 extents = bounds[1] - center;
	const kaVec3 localCenter = axis * (center - origin);
	// The rows of the transpose are the world axes seen from frustum space, the same thing
	// IntersectsBox builds row by row for its box.
	const kaMat3 localAxis = axis.Transpose();

	if (CullLocalBox(localCenter, extents, localAxis)) {
		return false;
	}

	kaVec3 indexPoints[8];
	kaVec3 cornerVecs[4];
	ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
	if (BoundsCullLocalFrustum(bounds, *this, indexPoints, cornerVecs)) {
		return false;
	}

	kaVec3 hull[8];
	IndexToHull(indexPoints, hull);
	if (LocalFrustumIntersectsBounds(hull, bounds)) {
		return true;
	}

	// Now the other direction: the box's edges, in frustum space, against this frustum.
	kaVec3 localPoints[8];
	BoxToPoints(localCenter, extents, localAxis, localPoints);
	return LocalFrustumIntersectsFrustum(localPoints, true);
}

bool kaFrustum::IntersectsBox(const kaBox &box) const {
	const kaMat3 &boxAxis = box.GetAxis();
	const kaVec3 &extents = box.GetExtents();
	const kaVec3 localCenter = axis * (box.GetCenter() - origin);
	const kaMat3 localAxis(axis * boxAxis[0], axis * boxAxis[1], axis * boxAxis[2]);

	if (CullLocalBox(localCenter, extents, localAxis)) {
		return false;
	}

	// This frustum in the box's frame, where the box is plain bounds.
	kaFrustum localFrustum = *this;
	// Only origin and axis change; the copied distances remain valid because the change of frame
	// is rigid.
	localFrustum.origin = boxAxis * (origin - box.GetCenter());
	localFrustum.axis = kaMat3(boxAxis * axis[0], boxAxis * axis[1], boxAxis * axis[2]);
	const kaBounds localBounds(-extents, extents);

	kaVec3 indexPoints[8];
	kaVec3 cornerVecs[4];
	localFrustum.ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
	if (BoundsCullLocalFrustum(localBounds, localFrustum, indexPoints, cornerVecs)) {
		return false;
	}

	kaVec3 hull[8];
	IndexToHull(indexPoints, hull);
	if (localFrustum.LocalFrustumIntersectsBounds(hull, localBounds)) {
		return true;
	}

	kaVec3 localPoints[8];
	BoxToPoints(localCenter, extents, localAxis, localPoints);
	return LocalFrustumIntersectsFrustum(localPoints, true);
}

bool kaFrustum::IntersectsSphere(const kaSphere &sphere) const {
	if (CullSphere(sphere)) {
		return false;
	}

	const kaVec3 c = axis * (sphere.GetOrigin() - origin);
	const float r = sphere.GetRadius();

	// Within every face.
	if (c.x >= dNear && c.x <= dFar && std::fabs(c.y) <= c.x * dLeft * invFar && std::fabs(c.z) <= c.x * dUp * invFar) {
		return true;
	}

	/*
		The nearest feature decides. When the centre's projection onto a face plane it lies in
		front of falls within that face, the face is nearest and its plane distance is exact: the
		whole frustum lies behind that plane. Otherwise the nearest point is on an edge or a corner.
		Deciding by the clamped depth alone would test a centre beyond a side and near the far
		plane against the side plane, although the nearest point lies on the far edge.
	*/
	const kaVec3 normals[6] = {
		kaVec3(-1.0f, 0.0f, 0.0f),
		kaVec3(1.0f, 0.0f, 0.0f),
		kaVec3(-dLeft, dFar, 0.0f),
		kaVec3(-dLeft, -dFar, 0.0f),
		kaVec3(-dUp, 0.0f, dFar),
		kaVec3(-dUp, 0.0f, -dFar),
	};
	// Each pair of normal and offset is positive outside its face. The side planes pass through
	// the apex, hence their zero offsets.
	const float offsets[6] = { dNear, -dFar, 0.0f, 0.0f, 0.0f, 0.0f };
	for (int face = dNear > 0.0f ? 0 : 1; face < 6; face++) {
		const float length = normals[face].Length();
		// The normals are not unit length, so the division turns the term into a distance. With
		// dFar = 4 and dLeft = 3 the left normal has length 5, and the centre (1, 2, 0) gives (-3
		// + 8) / 5 = 1.
		const float dist = (normals[face] * c + offsets[face]) / length;
		if (dist <= 0.0f) {
			continue;
		}
		// Dividing by length again makes the normal a unit vector. In the same example p = (1, 2,
		// 0) - (-3, 4, 0) * 0.2 = (1.6, 1.2, 0), which lies on the left plane.
		const kaVec3 p = c - normals[face] * (dist / length);
		bool within = true;
		for (int other = 0; other < 6 && within; other++) {
			if (other != face && normals[other] * p + offsets[other] > 0.0f) {
				within = false;
			}
		}
		if (within) {
			// Strict, so a sphere that just touches the face does not count here.
			return dist < r;
		}
	}

	// With zero origin and identity axis the corners come out in frustum space, where c already
	// is. Corners need no test of their own, as they are end points of the edges.
	kaFrustum local = *this;
	local.origin.Zero();
	local.axis = mat3_identity;
	kaVec3 indexPoints[8];
	kaVec3 hull[8];
	local.ToIndexPoints(indexPoints);
	IndexToHull(indexPoints, hull);
	const kaSphere localSphere(c, r);
	for (int i = 0; i < 4; i++) {
		if (localSphere.LineIntersection(hull[i], hull[4 + i])
			|| localSphere.LineIntersection(hull[4 + i], hull[4 + ((i + 1) & 3)])
			|| (dNear > 0.0f && localSphere.LineIntersection(hull[i], hull[(i + 1) & 3]))) {
			return true;
		}
	}
	return false;
}

bool kaFrustum::IntersectsFrustum(const kaFrustum &frustum) const {
	// The other frustum in this one's space, and this one in the other's.
	const kaFrustum localFrustum1 = ToLocal(frustum);
	kaVec3 indexPoints1[8];
	kaVec3 cornerVecs1[4];
	localFrustum1.ToIndexPointsAndCornerVecs(indexPoints1, cornerVecs1);
	if (CullLocalFrustum(localFrustum1, indexPoints1, cornerVecs1)) {
		return false;
	}

	// Both culls are needed: each one uses the planes of a single frustum, and the separating
	// plane may belong to the other.
	const kaFrustum localFrustum2 = frustum.ToLocal(*this);
	kaVec3 indexPoints2[8];
	kaVec3 cornerVecs2[4];
	localFrustum2.ToIndexPointsAndCornerVecs(indexPoints2, cornerVecs2);
	if (frustum.CullLocalFrustum(localFrustum2, indexPoints2, cornerVecs2)) {
		return false;
	}

	kaVec3 hull[8];
	IndexToHull(indexPoints1, hull);
	if (LocalFrustumIntersectsFrustum(hull, frustum.dNear > 0.0f)) {
		return true;
	}
	IndexToHull(indexPoints2, hull);
	return frustum.LocalFrustumIntersectsFrustum(hull, dNear > 0.0f);
}

bool kaFrustum::IntersectsWinding(const kaWinding &winding) const {
	const int numPoints = winding.GetNumPoints();
	// Room for at least one element, even for an empty winding.
	Scratch<kaVec3> localPoints(numPoints > 0 ? numPoints : 1);
	Scratch<int> pointCull(numPoints > 0 ? numPoints : 1);
	for (int i = 0; i < numPoints; i++) {
		const kaVec5 &v = winding[i];
		localPoints[i] = axis * (kaVec3(v.x, v.y, v.z) - origin);
	}
	if (CullLocalWinding(localPoints.Ptr(), numPoints, pointCull.Ptr())) {
		return false;
	}

	kaPlane plane;
	winding.GetPlane(plane);
	kaVec3 indexPoints[8];
	kaVec3 cornerVecs[4];
	ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
	float min, max;
	AxisProjection(indexPoints, cornerVecs, plane.Normal(), min, max);
	// The frustum's extent along the normal must straddle the winding's plane. An extent of 2 to 8
	// with plane[3] = -10 gives -8 to -2, wholly behind.
	if (min + plane[3] > 0.0f || max + plane[3] < 0.0f) {
		return false;
	}

	for (int i = 0; i < numPoints; i++) {
		const int j = (i + 1) % numPoints;
		// A cull bit shared by both ends rules the edge out without the face tests.
		if ((pointCull[i] & pointCull[j]) == 0 && LocalLineIntersection(localPoints[i], localPoints[j])) {
			return true;
		}
	}

	// These corners are in world space, like the winding and its plane, unlike localPoints above.
	kaVec3 hull[8];
	IndexToHull(indexPoints, hull);
	for (int i = 0; i < 4; i++) {
		if (winding.LineIntersection(plane, hull[i], hull[4 + i])) {
			return true;
		}
	}
	if (dNear > 0.0f) {
		for (int i = 0; i < 4; i++) {
			if (winding.LineIntersection(plane, hull[i], hull[(i + 1) & 3])) {
				return true;
			}
		}
	}
	for (int i = 0; i < 4; i++) {
		if (winding.LineIntersection(plane, hull[4 + i], hull[4 + ((i + 1) & 3)])) {
			return true;
		}
	}
	return false;
}

void kaFrustum::AxisProjection(const kaVec3 indexPoints[8], const kaVec3 cornerVecs[4], const kaVec3 &dir,
                               float &min, float &max) const {
	// Picks the lowest corner by sign instead of projecting all eight: bit 1 chooses along
	// axis[1], bit 0 along axis[2], and bit 2 takes the far corner when the corner vector runs
	// against dir. All arguments must share the space of axis. For dir = axis[0], near 10 and far
	// 100, index 0 gives min = 10 and index 7 gives max = 100.
	int index = 2 * IntersectSignBit(dir * axis[1]) + IntersectSignBit(dir * axis[2]);
	index += 4 * IntersectSignBit(dir * cornerVecs[index]);
	min = dir * indexPoints[index];
	// The opposite lateral corner, on whichever plane reaches further along dir.
	index = ~index & 3;
	index += 4 * IntersectSignBit(-dir * cornerVecs[index]);
	max = dir * indexPoints[index];
}

void kaFrustum::AxisProjection(const kaVec3 &dir, float &min, float &max) const {
	kaVec3 indexPoints[8];
	kaVec3 cornerVecs[4];
	ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
	AxisProjection(indexPoints, cornerVecs, dir, min, max);
}

// Computes the corners once and reuses them for the three rows of ax; component i of the bounds is
// the extent along ax[i].
void kaFrustum::AxisProjection(const kaMat3 &ax, kaBounds &bounds) const {
	kaVec3 indexPoints[8];
	kaVec3 cornerVecs[4];
	ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
	for (int i = 0; i < 3; i++) {
		AxisProjection(indexPoints, cornerVecs, ax[i], bounds[0][i], bounds[1][i]);
	}
}

int kaFrustum::PlaneSide(const kaPlane &plane, const float epsilon) const {
	float min, max;
	AxisProjection(plane.Normal(), min, max);
	// With epsilon 0.1, an extent of 0.05 to 9 is a cross, while -5 to 0.05 counts as back.
	if (min + plane[3] > epsilon) {
		return PLANESIDE_FRONT;
	}
	// +epsilon, not -epsilon: a frustum that barely reaches in front of the plane counts as behind.
	if (max + plane[3] < epsilon) {
		return PLANESIDE_BACK;
	}
	return PLANESIDE_CROSS;
}

// Signed distance of the nearest corner: positive in front, negative behind, zero when the frustum
// touches or straddles the plane. It is a true distance only for a unit normal.
float kaFrustum::PlaneDistance(const kaPlane &plane) const {
	float min, max;
	AxisProjection(plane.Normal(), min, max);
	if (min + plane[3] > 0.0f) {
		return min + plane[3];
	}
	if (max + plane[3] < 0.0f) {
		return max + plane[3];
	}
	return 0.0f;
}
