/*
 * These functions build planes from points, normalise and classify their normals, and intersect
 * two planes. A normal is read out as a vector, changed, and written back to a, b and c. Because d
 * depends on the normal, each builder settles the normal first and derives d last from a point the
 * plane must contain.
 */
#include "lib/math/Plane.h"

#include <cmath>

#include "lib/strings/Str.h"
#include "lib/math/Matrix.h"

constinit kaPlane plane_origin(0.0f, 0.0f, 0.0f, 0.0f);

// Only a, b and c are scaled; d keeps its value, so a caller that changes the length must set d
// afterwards, as FromPoints does.
float kaPlane::Normalize(bool fixDegenerate) {
	kaVec3 normal = Normal();
	const float length = normal.Normalize();
	SetNormal(normal);
	if (fixDegenerate) {
		FixDegenerateNormal();
	}
	return length;
}

bool kaPlane::FixDegenerateNormal() {
	kaVec3 normal = Normal();
	const bool changed = normal.FixDegenerateNormal();
	SetNormal(normal);
	return changed;
}

bool kaPlane::FromPoints(const kaVec3 &p1, const kaVec3 &p2, const kaVec3 &p3, bool fixDegenerate) {
	SetNormal((p1 - p2).Cross(p3 - p2));
	// By now the old normal is overwritten, even when false is returned; only d survives a
	// failure.
	if (Normalize(fixDegenerate) == 0.0f) {
		return false;
	}
	d = -(Normal() * p2);
	return true;
}

int kaPlane::Type() const {
	// NaN compares unequal to 0, so it counts as a non-zero component.
	if (a == 0.0f) {
		if (b == 0.0f) {
			// A zero normal lands here and counts as PLANETYPE_NEGZ.
			return c > 0.0f ? PLANETYPE_Z : PLANETYPE_NEGZ;
		}
		if (c == 0.0f) {
			return b > 0.0f ? PLANETYPE_Y : PLANETYPE_NEGY;
		}
		return PLANETYPE_ZEROX;
	}
	if (b == 0.0f && c == 0.0f) {
		return a > 0.0f ? PLANETYPE_X : PLANETYPE_NEGX;
	}
	if (b == 0.0f) {
		return PLANETYPE_ZEROY;
	}
	if (c == 0.0f) {
		return PLANETYPE_ZEROZ;
	}
	return PLANETYPE_NONAXIAL;
}

bool kaPlane::HeightFit(const kaVec3 *points, const int numPoints) {
	if (numPoints == 1) {
		a = 0.0f;
		b = 0.0f;
		c = 1.0f;
		d = -points[0].z;
		return true;
	}
	if (numPoints == 2) {
		const kaVec3 v = points[1] - points[0];
		// Of all directions perpendicular to v, this one leans least from +z: v = (1, 0, 1) gives
		// (-1, 0, 1).
		kaVec3 normal = v.Cross(kaVec3(0.0f, 0.0f, 1.0f)).Cross(v);
		normal.Normalize();
		SetNormal(normal);
		FixDegenerateNormal();
		d = -(Normal() * points[0]);
		return true;
	}

	kaVec3 center(0.0f, 0.0f, 0.0f);
	float sxx = 0.0f, sxy = 0.0f, syy = 0.0f, sxz = 0.0f, syz = 0.0f;
	if (numPoints > 0) {
		const float inv = 1.0f / static_cast<float>(numPoints);
		for (int i = 0; i < numPoints; i++) {
			center += points[i];
		}
		center *= inv;
		for (int i = 0; i < numPoints; i++) {
			// Offsets from the centroid remove the constant term, leaving two slopes to solve for.
			const kaVec3 p = points[i] - center;
			sxx += p.x * p.x;
			sxy += p.x * p.y;
			syy += p.y * p.y;
			sxz += p.x * p.z;
			syz += p.y * p.z;
		}
	}

	kaMat2 inverse(sxx, sxy, sxy, syy);
	if (!inverse.InverseSelf()) {
		return false;
	}
	// The slopes solve the 2x2 normal equations. For four points on z = x over the unit square,
	// sxx = syy = sxz = 1 and the other sums are 0, so the normal is (-1, 0, 1) before scaling.
	const float nx = -(inverse[0][0] * sxz + inverse[0][1] * syz);
	const float ny = -(inverse[1][0] * sxz + inverse[1][1] * syz);
	SetNormal(kaVec3(nx, ny, 1.0f) * (1.0f / std::sqrt(nx * nx + ny * ny + 1.0f)));
	FixDegenerateNormal();
	d = -(Normal() * center);
	return true;
}

bool kaPlane::PlaneIntersection(const kaPlane &plane, kaVec3 &start, kaVec3 &dir) const {
	const kaVec3 n = Normal();
	const kaVec3 m = plane.Normal();
	const double nn = n * n;
	const double nm = n * m;
	const double mm = m * m;
	const double det = nn * mm - nm * nm;
	// det is the squared length of n x m, so for unit normals it is the squared sine of the angle
	// between the planes.
	if (std::fabs(static_cast<float>(det)) < 1e-6f) {
		return false;
	}
	const double invDet = 1.0 / det;
	const float f0 = static_cast<float>((nm * plane.d - mm * d) * invDet);
	const float f1 = static_cast<float>((nm * d - nn * plane.d) * invDet);
	dir = n.Cross(m);
	// Being a mix of n and m, start is the point of the line nearest the origin: planes x = 2 and
	// y = 3 give f0 = 2, f1 = 3 and (2, 3, 0).
	start = f0 * n + f1 * m;
	return true;
}

const char *kaPlane::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
