/*
 * Turns a pyramid frustum into corners, index points and planes, and runs quick rejection tests
 * against points, boxes, spheres, windings and other frusta. World-space tests carry their operand
 * into frustum space with axis * (p - origin), where x is depth and the side limits grow linearly
 * with it, then decide there or pass it to a shared local routine. For a non-empty operand, true
 * means it lies outside a single plane; for a volume, false means only that no tested plane
 * separated it. The frustum is only read, so SetOrigin, SetAxis and SetSize must have run first.
 */
#include "lib/geometry/Frustum.h"

#include <cmath>

#include "lib/geometry/Box.h"
#include "lib/geometry/Sphere.h"
#include "lib/geometry/Winding.h"

/*
	The extreme-corner rule picks the index point with the smallest value of a linear function
	from the signs of its linear part alone; the sign bit (not < 0) decides so that -0 behaves the
	same everywhere.
*/
static inline int SignBit(const float x) {
	return std::signbit(x) ? 1 : 0;
}

// Rotation and translation keep lengths, so the copied distances and invFar stay valid in the new
// space. This holds only while the rows of axis are orthonormal.
kaFrustum kaFrustum::ToLocal(const kaFrustum &frustum) const {
	kaFrustum local = frustum;
	local.origin = axis * (frustum.origin - origin);
	local.axis = kaMat3(axis * frustum.axis[0], axis * frustum.axis[1], axis * frustum.axis[2]);
	return local;
}

void kaFrustum::ToPoints(kaVec3 points[8]) const {
	// dLeft and dUp are half-sizes at the far plane, so the near ring shrinks by dNear / dFar.
	// With dNear 10, dFar 100 and dLeft 50, the near half-width is 5. With dNear 0 the four near
	// corners coincide at the origin.
	const float nearScale = dNear * invFar;
	const kaVec3 nearCenter = origin + axis[0] * dNear;
	const kaVec3 nearLeft = axis[1] * (dLeft * nearScale);
	const kaVec3 nearUp = axis[2] * (dUp * nearScale);
	const kaVec3 farCenter = origin + axis[0] * dFar;
	const kaVec3 farLeft = axis[1] * dLeft;
	const kaVec3 farUp = axis[2] * dUp;

	points[0] = nearCenter + nearLeft + nearUp;
	points[1] = nearCenter - nearLeft + nearUp;
	points[2] = nearCenter - nearLeft - nearUp;
	points[3] = nearCenter + nearLeft - nearUp;
	points[4] = farCenter + farLeft + farUp;
	points[5] = farCenter - farLeft + farUp;
	points[6] = farCenter - farLeft - farUp;
	points[7] = farCenter + farLeft - farUp;
}

void kaFrustum::ToIndexPoints(kaVec3 indexPoints[8]) const {
	kaVec3 cornerVecs[4];
	ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
	// The far points from the corner vectors would round differently from ToPoints.
	const kaVec3 farCenter = origin + axis[0] * dFar;
	const kaVec3 farLeft = axis[1] * dLeft;
	const kaVec3 farUp = axis[2] * dUp;
	indexPoints[4] = farCenter - farLeft - farUp;
	indexPoints[5] = farCenter - farLeft + farUp;
	indexPoints[6] = farCenter + farLeft - farUp;
	indexPoints[7] = farCenter + farLeft + farUp;
}

void kaFrustum::ToIndexPointsAndCornerVecs(kaVec3 indexPoints[8], kaVec3 cornerVecs[4]) const {
	const float nearScale = dNear * invFar;
	const kaVec3 nearCenter = origin + axis[0] * dNear;
	const kaVec3 nearLeft = axis[1] * (dLeft * nearScale);
	const kaVec3 nearUp = axis[2] * (dUp * nearScale);

	indexPoints[0] = nearCenter - nearLeft - nearUp;
	indexPoints[1] = nearCenter - nearLeft + nearUp;
	indexPoints[2] = nearCenter + nearLeft - nearUp;
	indexPoints[3] = nearCenter + nearLeft + nearUp;

	const kaVec3 forward = axis[0] * dFar;
	const kaVec3 left = axis[1] * dLeft;
	const kaVec3 up = axis[2] * dUp;
	// Each vector spans the full depth from apex to far corner, so the edge from index point k to
	// 4 + k runs parallel to cornerVecs[k]. The extreme-corner picks depend on this to choose
	// between near and far.
	cornerVecs[0] = forward - left - up;
	cornerVecs[1] = forward - left + up;
	cornerVecs[2] = forward + left - up;
	cornerVecs[3] = forward + left + up;
	for (int k = 0; k < 4; k++) {
		indexPoints[4 + k] = origin + cornerVecs[k];
	}
}

void kaFrustum::ToPlanes(kaPlane planes[6]) const {
	// Outward normals in frustum space; the side normals are perpendicular to the two far corners
	// on their side, so each side plane passes through the origin.
	const kaVec3 localNormals[6] = {
		kaVec3(-1.0f, 0.0f, 0.0f),
		kaVec3(1.0f, 0.0f, 0.0f),
		kaVec3(-dUp, 0.0f, dFar),
		kaVec3(-dLeft, -dFar, 0.0f),
		kaVec3(-dUp, 0.0f, -dFar),
		kaVec3(-dLeft, dFar, 0.0f),
	};
	for (int i = 0; i < 6; i++) {
		// Vector times axis goes from frustum space to world space, the reverse of axis * v. With
		// dFar 100 and dUp 50 the up normal is (-50, 0, 100); its dot product with an upper far
		// corner (100, y, 50) is -5000 + 5000 = 0.
		planes[i].SetNormal(localNormals[i] * axis);
		planes[i].Normalize(true);
	}
	planes[0].FitThroughPoint(origin + axis[0] * dNear);
	planes[1].FitThroughPoint(origin + axis[0] * dFar);
	for (int i = 2; i < 6; i++) {
		planes[i].FitThroughPoint(origin);
	}
}

bool kaFrustum::CullPoint(const kaVec3 &point) const {
	const kaVec3 p = axis * (point - origin);
	if (p.x < dNear || p.x > dFar) {
		return true;
	}
	// The depth test has already ensured p.x >= dNear >= 0, so the scale cannot be negative. At
	// depth 40 with dFar 100 and dLeft 50, |y| may reach 20.
	const float scale = p.x * invFar;
	if (std::fabs(p.y) > dLeft * scale) {
		return true;
	}
	if (std::fabs(p.z) > dUp * scale) {
		return true;
	}
	return false;
}

bool kaFrustum::CullLocalBox(const kaVec3 &localOrigin, const kaVec3 &extents, const kaMat3 &localAxis) const {
	// Near and far planes.
	const float r = std::fabs(extents[0] * localAxis[0].x) + std::fabs(extents[1] * localAxis[1].x)
		+ std::fabs(extents[2] * localAxis[2].x);
	if (dNear - localOrigin.x - r > 0.0f) {
		return true;
	}
	if (localOrigin.x - dFar - r > 0.0f) {
		return true;
	}

	// Left or right side, whichever the centre leans to: mirroring makes it the left one.
	kaVec3 o = localOrigin;
	kaMat3 a = localAxis;
	if (o.y < 0.0f) {
		o.y = -o.y;
		a[0].y = -a[0].y;
		a[1].y = -a[1].y;
		a[2].y = -a[2].y;
	}
	// d1 is the centre's offset from the side plane and d2 the box's reach towards it, both scaled
	// by the same unnormalized normal, so no square root is needed. With dFar 100, dLeft 50,
	// centre (60, 40, 0) and an aligned box of extents 5, d1 is 1000 and d2 is 250 + 500, so the
	// box is culled. A box that just touches the plane is kept.
	float d1 = dFar * o.y - dLeft * o.x;
	float d2 = std::fabs(extents[0] * (dFar * a[0].y - dLeft * a[0].x))
		+ std::fabs(extents[1] * (dFar * a[1].y - dLeft * a[1].x))
		+ std::fabs(extents[2] * (dFar * a[2].y - dLeft * a[2].x));
	if (d1 - d2 > 0.0f) {
		return true;
	}

	// Up or down side.
	o = localOrigin;
	a = localAxis;
	if (o.z < 0.0f) {
		o.z = -o.z;
		a[0].z = -a[0].z;
		a[1].z = -a[1].z;
		a[2].z = -a[2].z;
	}
	d1 = dFar * o.z - dUp * o.x;
	d2 = std::fabs(extents[0] * (dFar * a[0].z - dUp * a[0].x))
		+ std::fabs(extents[1] * (dFar * a[1].z - dUp * a[1].x))
		+ std::fabs(extents[2] * (dFar * a[2].z - dUp * a[2].x));
	if (d1 - d2 > 0.0f) {
		return true;
	}
	return false;
}

bool kaFrustum::CullBounds(const kaBounds &bounds) const {
	const kaVec3 center = (bounds[0] + bounds[1]) * 0.5f;
	const kaVec3 extents = bounds[1] - center;
	// The world axes seen from frustum space are the columns of axis; the transpose supplies them
	// as the rows CullLocalBox expects.
	return CullLocalBox(axis * (center - origin), extents, axis.Transpose());
}

bool kaFrustum::CullBox(const kaBox &box) const {
	const kaMat3 &boxAxis = box.GetAxis();
	const kaMat3 localAxis(axis * boxAxis[0], axis * boxAxis[1], axis * boxAxis[2]);
	return CullLocalBox(axis * (box.GetCenter() - origin), box.GetExtents(), localAxis);
}

bool kaFrustum::CullSphere(const kaSphere &sphere) const {
	const kaVec3 c = axis * (sphere.GetOrigin() - origin);
	const float r = sphere.GetRadius();

	if (dNear - c.x > r) {
		return true;
	}
	if (c.x - dFar > r) {
		return true;
	}
	const float rr = r * r;
	float d = dFar * std::fabs(c.y) - dLeft * c.x;
	// Squaring drops the sign, so d > 0 must be checked first or a sphere deep inside would be
	// culled. With dFar 100, dLeft 50 and centre (60, 40, 0), d is 1000 and d * d is 1000000;
	// radius 8 gives 800000 and is culled, radius 9 gives 1012500 and is kept.
	if (d > 0.0f && d * d > rr * (dFar * dFar + dLeft * dLeft)) {
		return true;
	}
	d = dFar * std::fabs(c.z) - dUp * c.x;
	if (d > 0.0f && d * d > rr * (dFar * dFar + dUp * dUp)) {
		return true;
	}
	return false;
}

// The points and corner vectors must come from localFrustum itself, in this frustum's space. Only
// this frustum's six planes are tried, so two frusta separated solely by another plane are not
// culled.
bool kaFrustum::CullLocalFrustum(const kaFrustum &localFrustum, const kaVec3 indexPoints[8],
                                 const kaVec3 cornerVecs[4]) const {
	const kaMat3 &la = localFrustum.axis;
	int index;

	// Near: the point with the largest x.
	index = 2 * SignBit(-la[1].x) + SignBit(-la[2].x);
	// index is still 0..3 here and so a valid corner vector; adding 4 moves along that edge to the
	// far point when this increases x. If la[1].x is 0.6 and la[2].x is -0.8, index is 2, and a
	// positive cornerVecs[2].x makes it 6.
	index += 4 * SignBit(-cornerVecs[index].x);
	if (indexPoints[index].x < dNear) {
		return true;
	}

	// Far: the point with the smallest x.
	index = 2 * SignBit(la[1].x) + SignBit(la[2].x);
	index += 4 * SignBit(cornerVecs[index].x);
	if (indexPoints[index].x > dFar) {
		return true;
	}

	const float leftScale = dLeft * invFar;
	const float upScale = dUp * invFar;

	// Left: the smallest f * y - l * x.
	index = 2 * SignBit(dFar * la[1].y - dLeft * la[1].x) + SignBit(dFar * la[2].y - dLeft * la[2].x);
	index += 4 * SignBit(dFar * cornerVecs[index].y - dLeft * cornerVecs[index].x);
	// This is dFar * y - dLeft * x > 0 divided by dFar, so it agrees with the function used to
	// pick the corner.
	if (indexPoints[index].y > indexPoints[index].x * leftScale) {
		return true;
	}

	// Right: the smallest -f * y - l * x.
	index = 2 * SignBit(-dFar * la[1].y - dLeft * la[1].x) + SignBit(-dFar * la[2].y - dLeft * la[2].x);
	index += 4 * SignBit(-dFar * cornerVecs[index].y - dLeft * cornerVecs[index].x);
	if (indexPoints[index].y < -indexPoints[index].x * leftScale) {
		return true;
	}

	// Up: the smallest f * z - u * x.
	index = 2 * SignBit(dFar * la[1].z - dUp * la[1].x) + SignBit(dFar * la[2].z - dUp * la[2].x);
	index += 4 * SignBit(dFar * cornerVecs[index].z - dUp * cornerVecs[index].x);
	if (indexPoints[index].z > indexPoints[index].x * upScale) {
		return true;
	}

	// Down: the smallest -f * z - u * x.
	index = 2 * SignBit(-dFar * la[1].z - dUp * la[1].x) + SignBit(-dFar * la[2].z - dUp * la[2].x);
	index += 4 * SignBit(-dFar * cornerVecs[index].z - dUp * cornerVecs[index].x);
	if (indexPoints[index].z < -indexPoints[index].x * upScale) {
		return true;
	}

	return false;
}

bool kaFrustum::CullFrustum(const kaFrustum &frustum) const {
	const kaFrustum local = ToLocal(frustum);
	kaVec3 indexPoints[8];
	kaVec3 cornerVecs[4];
	local.ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
	return CullLocalFrustum(local, indexPoints, cornerVecs);
}

bool kaFrustum::BoundsCullLocalFrustum(const kaBounds &bounds, const kaFrustum &localFrustum,
                                       const kaVec3 indexPoints[8], const kaVec3 cornerVecs[4]) const {
	const kaMat3 &la = localFrustum.axis;
	for (int a = 0; a < 3; a++) {
		// The first pick has the largest coordinate on this axis, the second the smallest. If even
		// the largest is below the minimum face, or the smallest above the maximum, the whole
		// frustum is beyond that face.
		int index = 2 * SignBit(-la[1][a]) + SignBit(-la[2][a]);
		index += 4 * SignBit(-cornerVecs[index][a]);
		if (indexPoints[index][a] < bounds[0][a]) {
			return true;
		}
		index = 2 * SignBit(la[1][a]) + SignBit(la[2][a]);
		index += 4 * SignBit(cornerVecs[index][a]);
		if (indexPoints[index][a] > bounds[1][a]) {
			return true;
		}
	}
	return false;
}

bool kaFrustum::CullLocalWinding(const kaVec3 *points, int numPoints, int *pointCull) const {
	const float leftScale = dLeft * invFar;
	const float upScale = dUp * invFar;
	// All bits start set, so the AND keeps just the planes that every point is outside of. Bits 4
	// and 5 share 4 and cull; 4 and 8 share nothing and do not.
	int culled = -1;
	for (int i = 0; i < numPoints; i++) {
		const kaVec3 &p = points[i];
		int bits = 0;
		if (p.x < dNear) {
			bits = 1;
		} else if (p.x > dFar) {
			bits = 2;
		}
		if (std::fabs(p.y) > p.x * leftScale) {
			// Gives 4 for positive y and 8 for negative y; z uses 16 and 32 likewise. At depth 40
			// with leftScale 0.5, y = -30 exceeds the limit of 20 and sets 8. Behind the apex the
			// limit is negative, so a side bit is set even for y = 0.
			bits |= 4 << SignBit(p.y);
		}
		if (std::fabs(p.z) > p.x * upScale) {
			bits |= 16 << SignBit(p.z);
		}
		culled &= bits;
		pointCull[i] = bits;
	}
	return culled != 0;
}

bool kaFrustum::CullWinding(const kaWinding &winding) const {
	const int numPoints = winding.GetNumPoints();
	// Returning here matches the local routine's answer for no points and keeps zero or negative
	// counts away from the scratch buffers.
	if (numPoints <= 0) {
		return true;
	}
	Scratch<kaVec3> localPoints(numPoints);
	Scratch<int> pointCull(numPoints);
	for (int i = 0; i < numPoints; i++) {
		const kaVec5 &v = winding[i];
		localPoints[i] = axis * (kaVec3(v.x, v.y, v.z) - origin);
	}
	return CullLocalWinding(localPoints.Ptr(), numPoints, pointCull.Ptr());
}
