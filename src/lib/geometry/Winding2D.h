#pragma once

#include "lib/Lib.h"
#include "lib/math/Vector.h"

const int WINDING2D_MAX_POINTS = 16;

/*
==============================================================
	A small polygon in the plane with its own fixed array. A 2D line is (a, b, c) with distance
	a * x + b * y + c; the inside of a winding is the negative side of its edge lines, so
	windings run clockwise with x to the right and y up.

	Nothing here grows past WINDING2D_MAX_POINTS points: an operation that would is refused and
	leaves the winding as it was.
==============================================================
*/

class kaWinding2D {
public:
	kaWinding2D() = default;

	const kaVec2 &operator[](const int index) const { kaAssert(index >= 0 && index < pointCount); return p[index]; }
	kaVec2 &operator[](const int index) { kaAssert(index >= 0 && index < pointCount); return p[index]; }

	int GetNumPoints() const { return pointCount; }
	void Clear() { pointCount = 0; }
	// False, with the point dropped, when the winding is full.
	bool AddPoint(const kaVec2 &point);

	// Grows the winding by the box (Minkowski sum, with bevels where the edges turn across an
	// axis). False, with the winding unchanged, when the result would pass 16 edges.
	bool ExpandForAxialBox(const kaVec2 bounds[2]);
	// Moves every edge by d along its left-hand normal: outwards for a clockwise winding.
	void Expand(const float d);

	// New windings for the caller. A part that would pass 16 points is not made: the winding
	// then counts as in front and *front gets a copy, as a refused clip keeps it.
	int Split(const kaVec3 &plane, const float epsilon, kaWinding2D **front, kaWinding2D **back) const;
	bool ClipInPlace(const kaVec3 &plane, const float epsilon, const bool keepOnPlane = false);

	kaWinding2D *Copy() const;
	kaWinding2D *Reverse() const;

	// Signed: negative for a clockwise winding.
	float GetArea() const;
	kaVec2 GetCenter() const;
	float GetRadius(const kaVec2 &center) const;
	void GetBounds(kaVec2 bounds[2]) const;

	bool IsTiny() const;
	bool IsHuge() const;
	void Print() const;

	float PlaneDistance(const kaVec3 &plane) const;
	int PlaneSide(const kaVec3 &plane, const float epsilon) const;
	bool PointInside(const kaVec2 &point, const float epsilon) const;
	bool LineIntersection(const kaVec2 &start, const kaVec2 &end) const;
	// The two edges the line through start along dir crosses, the nearer in scale1 and
	// edgeIndexes[0].
	bool RayIntersection(const kaVec2 &start, const kaVec2 &dir, float &scale1, float &scale2, int *edgeIndexes = nullptr) const;

private:
	int pointCount = 0;
	kaVec2 p[WINDING2D_MAX_POINTS];
};

// An extra axial edge line at point where the lines plane1 and plane2 turn across an axis.
bool GetAxialBevel(const kaVec3 &plane1, const kaVec3 &plane2, const kaVec2 &point, kaVec3 &bevel);
