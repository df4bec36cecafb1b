#pragma once

#include <type_traits>

#include "lib/math/Math.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

class kaMat3;
class kaRotation;

/*
==============================================================
	Axis-aligned box: b[0] the minimum corner, b[1] the maximum. The cleared state is inverted
	(min +1e30, max -1e30) so that the first point added sets both corners; only x is looked at
	to tell it apart.

	Corner i of ToPoints takes x from b[(i ^ (i >> 1)) & 1], y from b[(i >> 1) & 1], z from
	b[i >> 2]: 0 to 3 run round the bottom face, 4 to 7 round the top in the same direction.
==============================================================
*/

class kaBounds {
public:
	kaBounds() = default;
	constexpr kaBounds(const kaVec3 &mins, const kaVec3 &maxs) : b{ mins, maxs } {}
	explicit constexpr kaBounds(const kaVec3 &point) : b{ point, point } {}

	const kaVec3 &operator[](int index) const { kaAssert(index >= 0 && index < 2); return b[index]; }
	kaVec3 &operator[](int index) { kaAssert(index >= 0 && index < 2); return b[index]; }

#pragma push_macro("INFINITY")
#undef INFINITY
	void Clear() {
		b[0].Set(kaMath::INFINITY, kaMath::INFINITY, kaMath::INFINITY);
		b[1].Set(-kaMath::INFINITY, -kaMath::INFINITY, -kaMath::INFINITY);
	}
#pragma pop_macro("INFINITY")
	bool IsCleared() const { return b[0].x > b[1].x; }

	// Returns whether a corner moved.
	bool AddPoint(const kaVec3 &v) {
		bool expanded = false;
		for (int i = 0; i < 3; i++) {
			// Two separate tests, so the first point after Clear sets both corners.
			if (v[i] < b[0][i]) {
				b[0][i] = v[i];
				expanded = true;
			}
			if (v[i] > b[1][i]) {
				b[1][i] = v[i];
				expanded = true;
			}
		}
		return expanded;
	}
	bool AddBounds(const kaBounds &a) {
		bool expanded = false;
		for (int i = 0; i < 3; i++) {
			if (a.b[0][i] < b[0][i]) {
				b[0][i] = a.b[0][i];
				expanded = true;
			}
			if (a.b[1][i] > b[1][i]) {
				b[1][i] = a.b[1][i];
				expanded = true;
			}
		}
		return expanded;
	}

	kaVec3 GetCenter() const { return (b[0] + b[1]) * 0.5f; }
	float GetVolume() const {
		if (b[0].x >= b[1].x || b[0].y >= b[1].y || b[0].z >= b[1].z) {
			return 0.0f;
		}
		return (b[1].x - b[0].x) * (b[1].y - b[0].y) * (b[1].z - b[0].z);
	}
	// The faces count as inside.
	bool ContainsPoint(const kaVec3 &p) const {
		return p.x >= b[0].x && p.y >= b[0].y && p.z >= b[0].z
			&& p.x <= b[1].x && p.y <= b[1].y && p.z <= b[1].z;
	}

	// Radius of the sphere about the coordinate origin that encloses the bounds.
	float GetRadius() const;
	float GetRadius(const kaVec3 &center) const;

	// Signed distance of the nearest point; 0 when the plane cuts the bounds.
	float PlaneDistance(const kaPlane &plane) const;
	// FRONT, BACK or CROSS, never ON: touching the plane within epsilon is CROSS.
	int PlaneSide(const kaPlane &plane, const float epsilon) const;
	// 0 inside, else the Euclidean distance to the box.
	float ShortestDistance(const kaVec3 &point) const;

	// Whether the segment touches the bounds.
	bool LineIntersection(const kaVec3 &start, const kaVec3 &end) const;
	// The parameter of start + scale * dir at the entry face; it may be negative. A start inside
	// gives true with scale 0.
	bool RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &scale) const;

	kaVec3 FindEdgePoint(const kaVec3 &start, const kaVec3 &dir) const;
	kaVec3 FindEdgePoint(const kaVec3 &dir) const;
	kaVec3 FindVectorToEdge(const kaVec3 &start, const kaVec3 &dir) const;
	kaVec3 FindVectorToEdge(const kaVec3 &dir) const;

	void FromTransformedBounds(const kaBounds &bounds, const kaVec3 &origin, const kaMat3 &axis);
	// Zero points give the cleared state.
	void FromPoints(const kaVec3 *points, const int numPoints);
	void FromPointTranslation(const kaVec3 &point, const kaVec3 &translation);
	void FromBoundsTranslation(const kaBounds &bounds, const kaVec3 &origin, const kaMat3 &axis, const kaVec3 &translation);
	void FromPointRotation(const kaVec3 &point, const kaRotation &rotation);
	void FromBoundsRotation(const kaBounds &bounds, const kaVec3 &origin, const kaMat3 &axis, const kaRotation &rotation);

	void ToPoints(kaVec3 points[8]) const;

	kaVec3 b[2];
};

static_assert(sizeof(kaBounds) == 6 * sizeof(float));
static_assert(std::is_standard_layout_v<kaBounds> && std::is_trivially_copyable_v<kaBounds>);

extern const kaBounds bounds_zero;

// Bounds of the arc a point sweeps through the rotation; the angle must be below 180 degrees in
// magnitude.
kaBounds BoundsForPointRotation(const kaVec3 &start, const kaRotation &rotation);

// One slab step of clipping the range [lo, hi] of a line against d * s >= v.
bool BoxPlaneClip(const float d, const float v, float &lo, float &hi);
