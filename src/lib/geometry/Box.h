#pragma once

#include <type_traits>

#include "lib/geometry/Bounds.h"
#include "lib/math/Math.h"
#include "lib/math/Matrix.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

class kaRotation;

/*
==============================================================
	Oriented box: the points center + sum(t[i] * axis[i]) with |t[i]| <= extents[i]. Row i of axis
	is the direction of the box's i-th axis (axis[1] points left). The cleared state has negative
	extents; only extents[0] is looked at.

	Corners follow the bounds numbering with the minimum read as -extents[i] * axis[i]: 0 to 3 run
	round the -axis[2] face (0 = -e0 -e1 -e2, 1 = +e0 -e1, 2 = +e0 +e1, 3 = -e0 +e1), 4 to 7 the
	same on the +axis[2] face.
==============================================================
*/

class kaBox {
public:
	kaBox() = default;
	constexpr kaBox(const kaVec3 &center, const kaVec3 &extents, const kaMat3 &axis)
		: center(center), extents(extents), axis(axis) {}
	// A zero-size box at the point with identity axes.
	explicit kaBox(const kaVec3 &point);
	// The bounds' centre and half size with identity axes.
	explicit kaBox(const kaBounds &bounds);

	void Clear();
	void Zero();
	bool IsCleared() const { return extents[0] < 0.0f; }

	const kaVec3 &GetCenter() const { return center; }
	const kaVec3 &GetExtents() const { return extents; }
	const kaMat3 &GetAxis() const { return axis; }
	void SetCenter(const kaVec3 &c) { center = c; }
	void SetExtents(const kaVec3 &e) { extents = e; }
	void SetAxis(const kaMat3 &a) { axis = a; }

	// Grow to contain the point or box; true when the box changed. The axes may turn to keep the
	// volume small.
	bool AddPoint(const kaVec3 &v);
	bool AddBox(const kaBox &a);

	// Signed distance of the nearest point; 0 when the plane cuts the box.
	float PlaneDistance(const kaPlane &plane) const;
	// FRONT, BACK or CROSS, never ON.
	int PlaneSide(const kaPlane &plane, const float epsilon) const;

	// Touching boxes intersect.
	bool IntersectsBox(const kaBox &a) const;
	// Whether the segment touches the box.
	bool LineIntersection(const kaVec3 &start, const kaVec3 &end) const;
	// The range [t1, t2] of start + t * dir inside the box, t1 <= t2; either may be negative.
	bool RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &t1, float &t2) const;

	// Principal-axis fit. Zero points give the cleared box.
	void FromPoints(const kaVec3 *points, const int numPoints);
	void FromPointTranslation(const kaVec3 &point, const kaVec3 &translation);
	void FromPointRotation(const kaVec3 &point, const kaRotation &rotation);
	void FromBoxTranslation(const kaBox &box, const kaVec3 &translation);
	void FromBoxRotation(const kaBox &box, const kaRotation &rotation);

	void ToPoints(kaVec3 points[8]) const;

	// The corners outlining the box as seen from a point or along a direction, in outline order;
	// returns 0, 4 or 6.
	int GetProjectionSilhouetteVerts(const kaVec3 &projectionOrigin, kaVec3 silVerts[6]) const;
	int GetParallelProjectionSilhouetteVerts(const kaVec3 &projectionDir, kaVec3 silVerts[6]) const;

	// For each row i of ax the interval of the box along it: center * ax[i] +- radius.
	void AxisProjection(const kaMat3 &ax, kaBounds &bounds) const;

private:
	kaVec3 center;
	kaVec3 extents;
	kaMat3 axis;
};

static_assert(sizeof(kaBox) == 15 * sizeof(float));
static_assert(std::is_standard_layout_v<kaBox> && std::is_trivially_copyable_v<kaBox>);

extern const kaBox box_zero;

// The eight corners of a box given by its parts, in the order of kaBox::ToPoints.
void BoxToPoints(const kaVec3 &center, const kaVec3 &extents, const kaMat3 &axis, kaVec3 points[8]);

// Indexed by the mask of visible faces (bit 2i the face on the -axis[i] side, bit 2i + 1 the +axis[i]
// side): the number of outline corners, then the corners in outline order.
extern const int boxPlaneBitsSilVerts[64][7];
