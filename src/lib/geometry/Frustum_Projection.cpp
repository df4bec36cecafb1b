#include <algorithm>
#include <cmath>

#include "lib/geometry/Box.h"
#include "lib/geometry/Frustum.h"
#include "lib/geometry/Sphere.h"
#include "lib/geometry/Winding.h"

#include "lib/math/MathNames.h"

/*
==============================================================
	Frustum construction around a volume, far-plane constraints and projection bounds.

	Projection bounds live in a normalised frustum space: x is the depth, y runs from -1 (right
	side) to +1 (left side) and z from -1 (down) to +1 (up). Their cull bits only look at the
	four side planes: 1 beyond left, 2 beyond right, 4 beyond up, 8 beyond down.
==============================================================
*/

namespace {

const float CLIP_FRACTION_MAX = 131072.0f;

// For each box corner, the mask of the three faces it touches (bit 1 the -axis[0] face, 2 the
// +axis[0] face, 4 and 8 for axis[1], 16 and 32 for axis[2]).
const int boxVertPlanes[8] = { 21, 22, 26, 25, 37, 38, 42, 41 };

// For each side plane (left, right, up, down), the two clipped far points lying on it.
const int capPointIndex[4][2] = { { 0, 3 }, { 1, 2 }, { 0, 1 }, { 2, 3 } };

// The four outer edges of a frustum: the signs of the left and up rows, which are also the y
// and z of the projection-bounds point they give, and the two cull bits that select them.
struct OuterEdge {
	float left;
	float up;
	int cullBits;
};
const OuterEdge outerEdges[4] = {
	{ -1.0f, -1.0f, 2 | 8 },
	{ -1.0f, 1.0f, 2 | 4 },
	{ 1.0f, -1.0f, 1 | 8 },
	{ 1.0f, 1.0f, 1 | 4 },
};

inline int ProjectionSignBit(const float f) { return std::signbit(f) ? 1 : 0; }

inline bool IsSingleBit(const int bits) { return bits != 0 && (bits & (bits - 1)) == 0; }

// The side planes of a frustum in its own space.
struct SideFrame {
	float f;
	float l;
	float u;
	float leftScale;
	float upScale;

	// Negative beyond the side: 0 left, 1 right, 2 up, 3 down.
	float Term(const int side, const kaVec3 &p) const {
		switch (side) {
			case 0: return l * p.x - f * p.y;
			case 1: return f * p.y + l * p.x;
			case 2: return u * p.x - f * p.z;
			default: return f * p.z + u * p.x;
		}
	}

	int CullBits(const kaVec3 &p) const {
		int bits = 0;
		for (int side = 0; side < 4; side++) {
			bits |= ProjectionSignBit(Term(side, p)) << side;
		}
		return bits;
	}

	// Within the side plane's own face: the other lateral coordinate against its limit.
	bool WithinFace(const int side, const kaVec3 &p, const float x) const {
		if (side < 2) {
			return std::fabs(p.z) <= x * upScale;
		}
		return std::fabs(p.y) <= x * leftScale;
	}

	kaVec3 Normalised(const kaVec3 &p) const { return kaVec3(p.x, p.y * f / (p.x * l), p.z * f / (p.x * u)); }

	// Adds where the segment crosses the side plane, if the crossing lies on the frustum's face.
	void AddCrossing(const int side, const kaVec3 &start, const kaVec3 &dir, const float d1, const float d2,
	                 kaBounds &bounds) const {
		const float t = d1 / (d1 - d2);
		const kaVec3 p = start + dir * t;
		// Written as a negated test so that a NaN depth adds nothing.
		if (!(p.x > 0.0f) || !WithinFace(side, p, p.x)) {
			return;
		}
		kaVec3 n = Normalised(p);
		if (side < 2) {
			n.y = side == 0 ? 1.0f : -1.0f;
		} else {
			n.z = side == 2 ? 1.0f : -1.0f;
		}
		bounds.AddPoint(n);
	}
};

inline kaVec3 Pos(const kaVec5 &p) { return kaVec3(p.x, p.y, p.z); }

// Extent of a box along a unit direction.
void BoxExtentAlong(const kaBox &box, const kaVec3 &dir, float &min, float &max) {
	const kaVec3 &e = box.GetExtents();
	const kaMat3 &a = box.GetAxis();
	const float d = box.GetCenter() * dir;
	const float r = std::fabs(e[0] * (a[0] * dir)) + std::fabs(e[1] * (a[1] * dir)) + std::fabs(e[2] * (a[2] * dir));
	min = d - r;
	max = d + r;
}

}  // namespace

/*
==============================================================
	Construction
==============================================================
*/

bool kaFrustum::FromProjection(const kaBox &box, const kaVec3 &projectionOrigin, const float farDistance) {
	dNear = dFar = invFar = 0.0f;

	kaVec3 dir = box.GetCenter() - projectionOrigin;
	if (dir.Normalize() == 0.0f) {
		return false;
	}

	const kaMat3 &boxAxis = box.GetAxis();
	const kaVec3 &extents = box.GetExtents();

	// Lean the frustum along the box axis that looks widest relative to the view direction.
	int bestAxis = 0;
	float bestValue = std::fabs(boxAxis[0] * dir);
	for (int i = 1; i < 3; i++) {
		const float value = std::fabs(boxAxis[i] * dir);
		if (value * extents[bestAxis] * extents[bestAxis] < bestValue * extents[i] * extents[i]) {
			bestValue = value;
			bestAxis = i;
		}
	}

	int minX = 0;
	int minY = 0;
	int maxY = 0;
	int minZ = 0;
	int maxZ = 0;
	kaVec3 points[8];

	// The first pass re-centres the direction on the box's angular extent; the second measures it.
	for (int pass = 0; pass < 2; pass++) {
		axis[0] = dir;
		axis[1] = boxAxis[bestAxis] - dir * (boxAxis[bestAxis] * dir);
		axis[1].Normalize();
		axis[2] = axis[0].Cross(axis[1]);

		BoxToPoints(axis * (box.GetCenter() - projectionOrigin), extents, boxAxis * axis.Transpose(), points);

		// Written so that a NaN corner (a box with a NaN centre, extent or axis) is refused too.
		for (int i = 0; i < 8; i++) {
			if (!(points[i].x > 1.0f)) {
				return false;
			}
		}

		minX = minY = maxY = minZ = maxZ = 0;
		for (int i = 1; i < 8; i++) {
			if (points[i].x < points[minX].x) {
				minX = i;
			}
			if (points[minY].x * points[i].y < points[i].x * points[minY].y) {
				minY = i;
			} else if (points[maxY].x * points[i].y > points[i].x * points[maxY].y) {
				maxY = i;
			}
			if (points[minZ].x * points[i].z < points[i].x * points[minZ].z) {
				minZ = i;
			} else if (points[maxZ].x * points[i].z > points[i].x * points[maxZ].z) {
				maxZ = i;
			}
		}

		if (pass == 0) {
			const float yAngle = 0.5f * (std::atan2(points[minY].y, points[minY].x) + std::atan2(points[maxY].y, points[maxY].x));
			const float zAngle = 0.5f * (std::atan2(points[minZ].z, points[minZ].x) + std::atan2(points[maxZ].z, points[maxZ].x));
			dir += std::tan(yAngle) * axis[1] + std::tan(zAngle) * axis[2];
			dir.Normalize();
		}
	}

	origin = projectionOrigin;
	dNear = points[minX].x;
	dFar = farDistance;
	dLeft = std::max(std::fabs(points[minY].y / points[minY].x), std::fabs(points[maxY].y / points[maxY].x)) * farDistance;
	dUp = std::max(std::fabs(points[minZ].z / points[minZ].x), std::fabs(points[maxZ].z / points[maxZ].x)) * farDistance;
	invFar = 1.0f / farDistance;
	return true;
}

bool kaFrustum::FromProjection(const kaBounds &bounds, const kaVec3 &projectionOrigin, const float farDistance) {
	return FromProjection(kaBox(bounds), projectionOrigin, farDistance);
}

bool kaFrustum::FromProjection(const kaSphere &sphere, const kaVec3 &projectionOrigin, const float farDistance) {
	kaVec3 dir = sphere.GetOrigin() - projectionOrigin;
	const float d = dir.Normalize();
	const float r = sphere.GetRadius();
	if (!(d > r + 1.0f)) {
		dNear = dFar = invFar = 0.0f;
		return false;
	}

	origin = projectionOrigin;
	axis = dir.ToMat3();

	// The cone tangent to the sphere: s is the distance to the tangent points, x / y the tangent
	// of the cone's half-angle.
	const float s = std::sqrt(d * d - r * r);
	const float x = r / d * s;
	const float y = std::sqrt(s * s - x * x);

	dNear = d - r;
	dFar = farDistance;
	dLeft = dUp = x / y * farDistance;
	invFar = 1.0f / farDistance;
	return true;
}

void kaFrustum::MoveFarDistance(const float farDistance) {
	const float scale = farDistance / dFar;
	dFar = farDistance;
	dLeft *= scale;
	dUp *= scale;
	invFar = 1.0f / farDistance;
}

/*
==============================================================
	Far-plane constraints. The far plane never ends up at or in front of the near plane: a volume
	that does not reach past it leaves the far plane one unit beyond the near one.
==============================================================
*/

namespace {

bool ConstrainFar(kaFrustum &frustum, const float maxDepth, const float nearDistance) {
	if (maxDepth <= nearDistance) {
		frustum.MoveFarDistance(nearDistance + 1.0f);
		return false;
	}
	frustum.MoveFarDistance(maxDepth);
	return true;
}

}  // namespace

bool kaFrustum::ConstrainToBounds(const kaBounds &bounds) {
	const kaVec3 center = bounds.GetCenter();
	const kaVec3 halfSize = bounds[1] - center;
	const float max = center * axis[0] + std::fabs(halfSize[0] * axis[0][0]) + std::fabs(halfSize[1] * axis[0][1])
		+ std::fabs(halfSize[2] * axis[0][2]);
	return ConstrainFar(*this, max - axis[0] * origin, dNear);
}

bool kaFrustum::ConstrainToBox(const kaBox &box) {
	float min;
	float max;
	BoxExtentAlong(box, axis[0], min, max);
	return ConstrainFar(*this, max - axis[0] * origin, dNear);
}

bool kaFrustum::ConstrainToSphere(const kaSphere &sphere) {
	const float max = sphere.GetOrigin() * axis[0] + sphere.GetRadius();
	return ConstrainFar(*this, max - axis[0] * origin, dNear);
}

bool kaFrustum::ConstrainToFrustum(const kaFrustum &frustum) {
	float min;
	float max;
	frustum.AxisProjection(axis[0], min, max);
	return ConstrainFar(*this, max - axis[0] * origin, dNear);
}

/*
==============================================================
	Segments into projection bounds
==============================================================
*/

void kaFrustum::AddLocalLineToProjectionBoundsSetCull(const kaVec3 &start, const kaVec3 &end, int &startCull,
                                                      int &endCull, kaBounds &bounds) const {
	const SideFrame frame{ dFar, dLeft, dUp, dLeft * invFar, dUp * invFar };
	const kaVec3 dir = end - start;
	int cull1 = 0;
	int cull2 = 0;

	for (int side = 0; side < 4; side++) {
		const float d1 = frame.Term(side, start);
		const float d2 = frame.Term(side, end);
		const int bit1 = ProjectionSignBit(d1);
		const int bit2 = ProjectionSignBit(d2);
		cull1 |= bit1 << side;
		cull2 |= bit2 << side;
		if (d1 != 0.0f && bit1 != bit2) {
			frame.AddCrossing(side, start, dir, d1, d2, bounds);
		}
	}

	if (cull1 == 0 && start.x > 0.0f) {
		bounds.AddPoint(frame.Normalised(start));
	}
	if (cull2 == 0 && end.x > 0.0f) {
		bounds.AddPoint(frame.Normalised(end));
	}

	// Depth reaches down to the nearest end point even where it lies outside the sides.
	if (start.x < bounds[0].x) {
		bounds[0].x = start.x < 0.0f ? 0.0f : start.x;
	}
	if (end.x < bounds[0].x) {
		bounds[0].x = end.x < 0.0f ? 0.0f : end.x;
	}

	startCull = cull1;
	endCull = cull2;
}

void kaFrustum::AddLocalLineToProjectionBoundsUseCull(const kaVec3 &start, const kaVec3 &end, const int startCull,
                                                      const int endCull, kaBounds &bounds) const {
	const int clip = startCull ^ endCull;
	if (clip == 0) {
		return;
	}
	const SideFrame frame{ dFar, dLeft, dUp, dLeft * invFar, dUp * invFar };
	const kaVec3 dir = end - start;

	for (int side = 0; side < 4; side++) {
		if (!(clip & (1 << side))) {
			continue;
		}
		const float d1 = frame.Term(side, start);
		const float d2 = frame.Term(side, end);
		if (d1 != 0.0f && ProjectionSignBit(d1) != ProjectionSignBit(d2)) {
			frame.AddCrossing(side, start, dir, d1, d2, bounds);
		}
	}
}

bool kaFrustum::BoundsRayIntersection(const kaBounds &bounds, const kaVec3 &start, const kaVec3 &dir, float &scale1,
                                      float &scale2) const {
	const kaVec3 end = start + dir;
	scale1 = kaMath::INFINITY;
	scale2 = -kaMath::INFINITY;

	for (int c = 0; c < 2; c++) {
		for (int a = 0; a < 3; a++) {
			const float d1 = start[a] - bounds[c][a];
			const float d2 = end[a] - bounds[c][a];
			if (d1 == d2) {
				continue;
			}
			const float t = d1 / (d1 - d2);
			const kaVec3 p = start + dir * t;
			const int a1 = (a + 1) % 3;
			const int a2 = (a + 2) % 3;
			if (p[a1] >= bounds[0][a1] && p[a1] <= bounds[1][a1] && p[a2] >= bounds[0][a2] && p[a2] <= bounds[1][a2]) {
				scale1 = std::min(scale1, t);
				scale2 = std::max(scale2, t);
			}
		}
	}
	return bounds.ContainsPoint(start);
}

/*
==============================================================
	Projection bounds
==============================================================
*/

namespace {

// Set-culls the four edges joining the two rings of a convex hull (each ring of four running
// round its face), then use-culls the rings. Returns false when the hull lies wholly beyond one
// side; outside gets the union of the points' cull bits.
bool AddHullToProjectionBounds(const kaFrustum &frustum, const kaVec3 points[8], const bool withNearRing, int &outside,
                               kaBounds &bounds) {
	int pointCull[8];
	for (int i = 0; i < 4; i++) {
		frustum.AddLocalLineToProjectionBoundsSetCull(points[i], points[4 + i], pointCull[i], pointCull[4 + i], bounds);
	}
	int culled = -1;
	outside = 0;
	for (int i = 0; i < 8; i++) {
		culled &= pointCull[i];
		outside |= pointCull[i];
	}
	if (culled != 0) {
		return false;
	}
	if (outside == 0) {
		return true;
	}
	if (withNearRing) {
		for (int i = 0; i < 4; i++) {
			const int j = (i + 1) & 3;
			frustum.AddLocalLineToProjectionBoundsUseCull(points[i], points[j], pointCull[i], pointCull[j], bounds);
		}
	}
	for (int i = 0; i < 4; i++) {
		const int j = 4 + ((i + 1) & 3);
		frustum.AddLocalLineToProjectionBoundsUseCull(points[4 + i], points[j], pointCull[4 + i], pointCull[j], bounds);
	}
	return true;
}

}  // namespace

bool kaFrustum::ProjectionBounds(const kaBounds &bounds, kaBounds &projectionBounds) const {
	return ProjectionBounds(kaBox(bounds), projectionBounds);
}

bool kaFrustum::ProjectionBounds(const kaBox &box, kaBounds &projectionBounds) const {
	const kaMat3 &boxAxis = box.GetAxis();
	const kaVec3 &extents = box.GetExtents();

	// From inside the box it covers the whole view; only its depth range tells anything.
	const kaVec3 boxLocalOrigin = boxAxis * (origin - box.GetCenter());
	if (std::fabs(boxLocalOrigin.x) <= extents.x && std::fabs(boxLocalOrigin.y) <= extents.y
		&& std::fabs(boxLocalOrigin.z) <= extents.z) {
		float boxMin;
		float boxMax;
		BoxExtentAlong(box, axis[0], boxMin, boxMax);
		const float base = origin * axis[0];
		projectionBounds[0].Set(boxMin - base, -1.0f, -1.0f);
		projectionBounds[1].Set(boxMax - base, 1.0f, 1.0f);
		return true;
	}

	projectionBounds.Clear();

	kaVec3 points[8];
	BoxToPoints(axis * (box.GetCenter() - origin), extents, boxAxis * axis.Transpose(), points);

	int outside;
	if (!AddHullToProjectionBounds(*this, points, true, outside, projectionBounds)) {
		return false;
	}

	// Across more than one side the box may hold the frustum's outer edges.
	if (outside != 0 && !IsSingleBit(outside)) {
		const kaVec3 localOrigin = boxLocalOrigin;
		const kaVec3 row0 = boxAxis * axis[0] * dFar;
		const kaVec3 row1 = boxAxis * axis[1] * dLeft;
		const kaVec3 row2 = boxAxis * axis[2] * dUp;
		const kaBounds localBox(-extents, extents);
		for (const OuterEdge &edge : outerEdges) {
			if ((outside & edge.cullBits) != edge.cullBits) {
				continue;
			}
			float scale1;
			float scale2;
			BoundsRayIntersection(localBox, localOrigin, row0 + row1 * edge.left + row2 * edge.up, scale1, scale2);
			if (scale1 <= scale2 && scale1 >= 0.0f) {
				projectionBounds.AddPoint(kaVec3(scale1 * dFar, edge.left, edge.up));
				projectionBounds.AddPoint(kaVec3(scale2 * dFar, edge.left, edge.up));
			}
		}
	}
	return true;
}

bool kaFrustum::ProjectionBounds(const kaSphere &sphere, kaBounds &projectionBounds) const {
	projectionBounds.Clear();

	const kaVec3 center = axis * (sphere.GetOrigin() - origin);
	const float r = sphere.GetRadius();
	const float rSqr = r * r;

	float d = dFar * std::fabs(center.y) - dLeft * center.x;
	if (d > 0.0f && d * d > rSqr * (dFar * dFar + dLeft * dLeft)) {
		return false;
	}
	d = dFar * std::fabs(center.z) - dUp * center.x;
	if (d > 0.0f && d * d > rSqr * (dFar * dFar + dUp * dUp)) {
		return false;
	}

	projectionBounds[0].Set(0.0f, -1.0f, -1.0f);
	projectionBounds[1].Set(dFar, 1.0f, 1.0f);
	return true;
}

bool kaFrustum::ProjectionBounds(const kaFrustum &frustum, kaBounds &projectionBounds) const {
	const float base = origin * axis[0];

	if (frustum.ContainsPoint(origin)) {
		float min;
		float max;
		frustum.AxisProjection(axis[0], min, max);
		projectionBounds[0].Set(min - base, -1.0f, -1.0f);
		projectionBounds[1].Set(max - base, 1.0f, 1.0f);
		return true;
	}

	projectionBounds.Clear();

	const kaFrustum localFrustum = ToLocal(frustum);
	kaVec3 points[8];
	localFrustum.ToPoints(points);

	int outside;
	if (!AddHullToProjectionBounds(*this, points, localFrustum.dNear > 0.0f, outside, projectionBounds)) {
		return false;
	}

	if (outside != 0 && !IsSingleBit(outside)) {
		const kaMat3 &other = frustum.axis;
		const kaVec3 localOrigin = other * (origin - frustum.origin);
		const kaVec3 row0 = other * axis[0] * dFar;
		const kaVec3 row1 = other * axis[1] * dLeft;
		const kaVec3 row2 = other * axis[2] * dUp;
		for (const OuterEdge &edge : outerEdges) {
			if ((outside & edge.cullBits) != edge.cullBits) {
				continue;
			}
			float scale1;
			float scale2;
			frustum.LocalRayIntersection(localOrigin, row0 + row1 * edge.left + row2 * edge.up, scale1, scale2);
			if (scale1 <= scale2 && scale1 >= 0.0f) {
				projectionBounds.AddPoint(kaVec3(scale1 * dFar, edge.left, edge.up));
				projectionBounds.AddPoint(kaVec3(scale2 * dFar, edge.left, edge.up));
			}
		}
	}
	return true;
}

bool kaFrustum::ProjectionBounds(const kaWinding &winding, kaBounds &projectionBounds) const {
	projectionBounds.Clear();

	const int count = winding.GetNumPoints();
	kaWindingScratch<kaVec3, 64> localPoints(count);
	kaWindingScratch<int, 64> pointCull(count);
	for (int i = 0; i < count; i++) {
		localPoints[i] = axis * (Pos(winding[i]) - origin);
	}

	// Even edges set the cull bits of both their points, which covers every point; odd edges
	// then reuse them. With an odd count the last even edge closes the loop.
	for (int i = 0; i < count; i += 2) {
		const int j = (i + 1) % count;
		AddLocalLineToProjectionBoundsSetCull(localPoints[i], localPoints[j], pointCull[i], pointCull[j], projectionBounds);
	}

	int culled = -1;
	int outside = 0;
	for (int i = 0; i < count; i++) {
		culled &= pointCull[i];
		outside |= pointCull[i];
	}
	if (culled != 0) {
		return false;
	}
	if (outside == 0) {
		return true;
	}

	for (int i = 1; i < count; i += 2) {
		const int j = (i + 1) % count;
		AddLocalLineToProjectionBoundsUseCull(localPoints[i], localPoints[j], pointCull[i], pointCull[j], projectionBounds);
	}

	if (!IsSingleBit(outside)) {
		kaPlane plane;
		winding.GetPlane(plane);
		const kaVec3 row0 = axis[0] * dFar;
		const kaVec3 row1 = axis[1] * dLeft;
		const kaVec3 row2 = axis[2] * dUp;
		for (const OuterEdge &edge : outerEdges) {
			if ((outside & edge.cullBits) != edge.cullBits) {
				continue;
			}
			float scale;
			if (winding.RayIntersection(plane, origin, row0 + row1 * edge.left + row2 * edge.up, scale, false)) {
				projectionBounds.AddPoint(kaVec3(scale * dFar, edge.left, edge.up));
			}
		}
	}
	return true;
}

/*
==============================================================
	Clipping by a box
==============================================================
*/

void kaFrustum::ClipFrustumToBox(const kaBox &box, float clipFractions[4], int clipPlanes[4]) const {
	const kaMat3 &boxAxis = box.GetAxis();
	const kaVec3 &extents = box.GetExtents();
	const kaVec3 localOrigin = boxAxis * (origin - box.GetCenter());
	const kaMat3 localAxis = axis * boxAxis.Transpose();
	const kaVec3 bounds[2] = { -extents, extents };

	const kaVec3 row0 = localAxis[0] * dFar;
	const kaVec3 row1 = localAxis[1] * dLeft;
	const kaVec3 row2 = localAxis[2] * dUp;
	// Corner order: (+l +u), (-l +u), (-l -u), (+l -u).
	const kaVec3 cornerVecs[4] = {
		row0 + row1 + row2,
		row0 - row1 + row2,
		row0 - row1 - row2,
		row0 + row1 - row2,
	};

	// Keeps the clipped far points beyond the near plane.
	const float minFraction = (dNear + 1.0f) * invFar;

	for (int k = 0; k < 4; k++) {
		const kaVec3 &c = cornerVecs[k];
		float fraction = CLIP_FRACTION_MAX;
		int plane = 1;
		for (int a = 0; a < 3; a++) {
			if (c[a] == 0.0f) {
				continue;
			}
			const int side = ProjectionSignBit(c[a]) ? 0 : 1;
			const float f = (bounds[side][a] - localOrigin[a]) / c[a];
			if (a == 0 || f < fraction) {
				fraction = f;
				plane = (1 << (2 * a)) << side;
			}
		}
		if (fraction < minFraction) {
			fraction = minFraction;
		}
		clipFractions[k] = fraction;
		clipPlanes[k] = plane;
	}
}

void kaFrustum::ToClippedPoints(const float fractions[4], kaVec3 points[8]) const {
	ToPoints(points);
	const kaVec3 row0 = axis[0] * dFar;
	const kaVec3 row1 = axis[1] * dLeft;
	const kaVec3 row2 = axis[2] * dUp;
	points[4] = origin + (row0 + row1 + row2) * fractions[0];
	points[5] = origin + (row0 - row1 + row2) * fractions[1];
	points[6] = origin + (row0 - row1 - row2) * fractions[2];
	points[7] = origin + (row0 + row1 - row2) * fractions[3];
}

bool kaFrustum::ClipLine(const kaVec3 localPoints[8], const kaVec3 points[8], const int startIndex, const int endIndex,
                         kaVec3 &start, kaVec3 &end, int &startClip, int &endClip) const {
	const SideFrame frame{ dFar, dLeft, dUp, dLeft * invFar, dUp * invFar };
	const kaVec3 &localStart = localPoints[startIndex];
	const kaVec3 &localEnd = localPoints[endIndex];
	const kaVec3 localDir = localEnd - localStart;

	startClip = endClip = -1;
	float scale1 = kaMath::INFINITY;
	float scale2 = -kaMath::INFINITY;
	int startCull = 0;
	int endCull = 0;

	for (int side = 0; side < 4; side++) {
		const float d1 = frame.Term(side, localStart);
		const float d2 = frame.Term(side, localEnd);
		const int bit1 = ProjectionSignBit(d1);
		const int bit2 = ProjectionSignBit(d2);
		startCull |= bit1 << side;
		endCull |= bit2 << side;
		if (d1 == 0.0f || bit1 == bit2) {
			continue;
		}
		const float t = d1 / (d1 - d2);
		const kaVec3 p = localStart + localDir * t;
		if (!(p.x >= 0.0f) || !frame.WithinFace(side, p, p.x)) {
			continue;
		}
		if (t < scale1) {
			scale1 = t;
			startClip = side;
		}
		if (t > scale2) {
			scale2 = t;
			endClip = side;
		}
	}

	if (startCull == 0 && endCull == 0) {
		start = points[startIndex];
		end = points[endIndex];
		return true;
	}
	if (scale1 > scale2) {
		return false;
	}
	const kaVec3 dir = points[endIndex] - points[startIndex];
	if (startCull == 0) {
		start = points[startIndex];
		startClip = -1;
	} else {
		start = points[startIndex] + dir * scale1;
	}
	if (endCull == 0) {
		end = points[endIndex];
		endClip = -1;
	} else {
		end = points[startIndex] + dir * scale2;
	}
	return true;
}

bool kaFrustum::ClippedProjectionBounds(const kaFrustum &frustum, const kaBox &clipBox, kaBounds &projectionBounds) const {
	const float base = origin * axis[0];

	if (frustum.ContainsPoint(origin)) {
		float boxMin;
		float boxMax;
		float frustumMin;
		float frustumMax;
		BoxExtentAlong(clipBox, axis[0], boxMin, boxMax);
		frustum.AxisProjection(axis[0], frustumMin, frustumMax);
		projectionBounds[0].Set(std::max(boxMin, frustumMin) - base, -1.0f, -1.0f);
		projectionBounds[1].Set(std::min(boxMax, frustumMax) - base, 1.0f, 1.0f);
		return true;
	}

	projectionBounds.Clear();

	float clipFractions[4];
	int clipPlanes[4];
	frustum.ClipFrustumToBox(clipBox, clipFractions, clipPlanes);
	const int usedClipPlanes = clipPlanes[0] | clipPlanes[1] | clipPlanes[2] | clipPlanes[3];

	const kaFrustum localFrustum = ToLocal(frustum);
	kaVec3 clipPoints[8];
	localFrustum.ToClippedPoints(clipFractions, clipPoints);

	int pointCull[8];
	for (int i = 0; i < 4; i++) {
		AddLocalLineToProjectionBoundsSetCull(clipPoints[i], clipPoints[4 + i], pointCull[i], pointCull[4 + i],
		                                      projectionBounds);
	}
	int outside = 0;
	for (int i = 0; i < 8; i++) {
		outside |= pointCull[i];
	}
	const int nearCull = pointCull[0] & pointCull[1] & pointCull[2] & pointCull[3];
	const int farCull = pointCull[4] & pointCull[5] & pointCull[6] & pointCull[7];

	if (outside != 0) {
		if (nearCull == 0 && localFrustum.dNear > 0.0f) {
			for (int i = 0; i < 4; i++) {
				const int j = (i + 1) & 3;
				AddLocalLineToProjectionBoundsUseCull(clipPoints[i], clipPoints[j], pointCull[i], pointCull[j],
				                                      projectionBounds);
			}
		}
		if (farCull == 0) {
			for (int i = 0; i < 4; i++) {
				const int j = 4 + ((i + 1) & 3);
				AddLocalLineToProjectionBoundsUseCull(clipPoints[4 + i], clipPoints[j], pointCull[4 + i], pointCull[j],
				                                      projectionBounds);
			}
		}
	}

	// The clip box's own edges, where they cut through the other frustum.
	const bool allSamePlane = clipPlanes[0] == clipPlanes[1] && clipPlanes[1] == clipPlanes[2]
		&& clipPlanes[2] == clipPlanes[3];
	if (!(farCull != 0 && (nearCull & farCull) == 0) && !allSamePlane) {
		kaVec3 boxPoints[8];
		clipBox.ToPoints(boxPoints);

		kaVec3 otherPoints[8];
		int boxCull[8];
		const float otherLeftScale = frustum.dLeft * frustum.invFar;
		const float otherUpScale = frustum.dUp * frustum.invFar;
		const SideFrame otherFrame{ frustum.dFar, frustum.dLeft, frustum.dUp, otherLeftScale, otherUpScale };
		for (int i = 0; i < 8; i++) {
			const kaVec3 p = frustum.axis * (boxPoints[i] - frustum.origin);
			otherPoints[i] = p;
			if ((boxVertPlanes[i] & usedClipPlanes) == 0) {
				boxCull[i] = 15;
				continue;
			}
			if (p.x <= 0.0f) {
				// Behind the apex a corner is beyond only some side planes; marking it beyond all
				// four would drop box edges that run from here through the other frustum.
				boxCull[i] = otherFrame.CullBits(p);
				continue;
			}
			int cull = 0;
			if (std::fabs(p.y) > p.x * otherLeftScale) {
				cull |= 1 << ProjectionSignBit(p.y);
			}
			if (std::fabs(p.z) > p.x * otherUpScale) {
				cull |= 4 << ProjectionSignBit(p.z);
			}
			boxCull[i] = cull;
		}

		kaVec3 localPoints[8];
		for (int i = 0; i < 8; i++) {
			localPoints[i] = axis * (boxPoints[i] - origin);
		}

		int edges[12][2];
		for (int i = 0; i < 4; i++) {
			edges[i][0] = i;
			edges[i][1] = 4 + i;
			edges[4 + i][0] = i;
			edges[4 + i][1] = (i + 1) & 3;
			edges[8 + i][0] = 4 + i;
			edges[8 + i][1] = 4 + ((i + 1) & 3);
		}

		for (const auto &edge : edges) {
			const int p0 = edge[0];
			const int p1 = edge[1];
			if (boxCull[p0] & boxCull[p1]) {
				continue;
			}
			kaVec3 start;
			kaVec3 end;
			int startClip;
			int endClip;
			if (!frustum.ClipLine(otherPoints, localPoints, p0, p1, start, end, startClip, endClip)) {
				continue;
			}
			int startCull;
			int endCull;
			AddLocalLineToProjectionBoundsSetCull(start, end, startCull, endCull, projectionBounds);
			// Where the box edge leaves the other frustum, join it to the clipped far points on
			// that side so the cap between them is covered.
			if (startClip >= 0) {
				const int a = 4 + capPointIndex[startClip][0];
				const int b = 4 + capPointIndex[startClip][1];
				AddLocalLineToProjectionBoundsUseCull(clipPoints[a], start, pointCull[a], startCull, projectionBounds);
				AddLocalLineToProjectionBoundsUseCull(clipPoints[b], start, pointCull[b], startCull, projectionBounds);
			}
			if (endClip >= 0) {
				const int a = 4 + capPointIndex[endClip][0];
				const int b = 4 + capPointIndex[endClip][1];
				AddLocalLineToProjectionBoundsUseCull(clipPoints[a], end, pointCull[a], endCull, projectionBounds);
				AddLocalLineToProjectionBoundsUseCull(clipPoints[b], end, pointCull[b], endCull, projectionBounds);
			}
			outside |= startCull | endCull;
		}
	}

	if (IsSingleBit(outside)) {
		return true;
	}

	// The outer edges of this frustum through the part of the other frustum inside the box.
	const kaVec3 row0 = axis[0] * dFar;
	const kaVec3 row1 = axis[1] * dLeft;
	const kaVec3 row2 = axis[2] * dUp;
	const kaMat3 &otherAxis = frustum.axis;
	const kaMat3 &boxAxis = clipBox.GetAxis();
	const kaVec3 otherOrigin = otherAxis * (origin - frustum.origin);
	const kaVec3 boxOrigin = boxAxis * (origin - clipBox.GetCenter());
	const kaBounds localBox(-clipBox.GetExtents(), clipBox.GetExtents());
	for (const OuterEdge &edge : outerEdges) {
		if ((outside & edge.cullBits) != edge.cullBits) {
			continue;
		}
		const kaVec3 dir = row0 + row1 * edge.left + row2 * edge.up;
		float s1;
		float s2;
		frustum.LocalRayIntersection(otherOrigin, otherAxis * dir, s1, s2);
		if (!(s1 <= s2 && s1 >= 0.0f)) {
			continue;
		}
		float t1;
		float t2;
		BoundsRayIntersection(localBox, boxOrigin, boxAxis * dir, t1, t2);
		if (t1 <= t2 && s1 < t2 && s2 > t1) {
			projectionBounds.AddPoint(kaVec3(s1 * dFar, edge.left, edge.up));
			projectionBounds.AddPoint(kaVec3(s2 * dFar, edge.left, edge.up));
		}
	}
	return true;
}
