#pragma once

#include <cmath>
#include <type_traits>

#include "lib/memory/Heap.h"
#include "lib/geometry/Bounds.h"
#include "lib/math/Matrix.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

class kaBox;
class kaSphere;
class kaWinding;

/*
==============================================================
	A pyramid frustum: an apex, three axes (forward, LEFT, up) and four distances. A world point p
	is carried into frustum space as (p - origin) * axis^T, so x is the depth; the frustum is
	dNear <= x <= dFar, |y| <= x * dLeft / dFar, |z| <= x * dUp / dFar.

	Three point orders are in use and must not be mixed:
	- corners (ToPoints): 0..3 on the near plane, 4..7 on the far plane, each ring running
	  (+l +u), (-l +u), (-l -u), (+l -u);
	- index points (ToIndexPoints): numbered 4 * far + 2 * (left > 0) + (up > 0);
	- hull order: index order with 2 <-> 3 and 6 <-> 7 swapped, so each ring runs round its face.
	Corner vector k runs from the origin to index point 4 + k.
==============================================================
*/

class kaFrustum {
public:
	kaFrustum() = default;

	void SetOrigin(const kaVec3 &newOrigin) { origin = newOrigin; }
	void SetAxis(const kaMat3 &newAxis) { axis = newAxis; }
	// dFar must be greater than dNear, which may be 0.
	void SetSize(float near, float far, float left, float up) {
		kaAssert(near >= 0.0f && far > near);
		dNear = near;
		dFar = far;
		dLeft = left;
		dUp = up;
		invFar = 1.0f / far;
	}

	const kaVec3 &GetOrigin() const { return origin; }
	const kaMat3 &GetAxis() const { return axis; }
	float GetNearDistance() const { return dNear; }
	float GetFarDistance() const { return dFar; }
	float GetLeft() const { return dLeft; }
	float GetUp() const { return dUp; }

	// Corners, index points, and index points with corner vectors (world space).
	void ToPoints(kaVec3 points[8]) const;
	void ToIndexPoints(kaVec3 indexPoints[8]) const;
	void ToIndexPointsAndCornerVecs(kaVec3 indexPoints[8], kaVec3 cornerVecs[4]) const;
	// Near, far, then up, right, down, left; normals point out.
	void ToPlanes(kaPlane planes[6]) const;

	// Points on a bounding plane are inside.
	bool CullPoint(const kaVec3 &point) const;
	bool ContainsPoint(const kaVec3 &point) const { return !CullPoint(point); }

	// True when the volume lies wholly outside one bounding plane; conservative across edges.
	bool CullLocalBox(const kaVec3 &localOrigin, const kaVec3 &extents, const kaMat3 &localAxis) const;
	bool CullBounds(const kaBounds &bounds) const;
	bool CullBox(const kaBox &box) const;
	bool CullSphere(const kaSphere &sphere) const;
	bool CullLocalFrustum(const kaFrustum &localFrustum, const kaVec3 indexPoints[8], const kaVec3 cornerVecs[4]) const;
	bool CullFrustum(const kaFrustum &frustum) const;
	// True when the frustum lies wholly outside one face of the bounds (both in the same space).
	bool BoundsCullLocalFrustum(const kaBounds &bounds, const kaFrustum &localFrustum, const kaVec3 indexPoints[8],
	                            const kaVec3 cornerVecs[4]) const;
	// pointCull receives each point's cull bits; true when all points share one. No points: true.
	bool CullLocalWinding(const kaVec3 *points, int numPoints, int *pointCull) const;
	bool CullWinding(const kaWinding &winding) const;

	// Exact tests.
	bool LocalLineIntersection(const kaVec3 &start, const kaVec3 &end) const;
	bool LocalRayIntersection(const kaVec3 &start, const kaVec3 &dir, float &scale1, float &scale2) const;
	bool LineIntersection(const kaVec3 &start, const kaVec3 &end) const;
	bool RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &scale1, float &scale2) const;
	// points in hull order.
	bool LocalFrustumIntersectsFrustum(const kaVec3 points[8], const bool testFirstSide) const;
	bool LocalFrustumIntersectsBounds(const kaVec3 points[8], const kaBounds &bounds) const;
	bool IntersectsBounds(const kaBounds &bounds) const;
	bool IntersectsBox(const kaBox &box) const;
	bool IntersectsSphere(const kaSphere &sphere) const;
	bool IntersectsFrustum(const kaFrustum &frustum) const;
	bool IntersectsWinding(const kaWinding &winding) const;

	// Extent of the frustum along dir.
	void AxisProjection(const kaVec3 indexPoints[8], const kaVec3 cornerVecs[4], const kaVec3 &dir, float &min,
	                    float &max) const;
	void AxisProjection(const kaVec3 &dir, float &min, float &max) const;
	void AxisProjection(const kaMat3 &ax, kaBounds &bounds) const;

	// BACK also when the frustum reaches less than epsilon in front of the plane.
	int PlaneSide(const kaPlane &plane, const float epsilon) const;
	float PlaneDistance(const kaPlane &plane) const;

	// Projection (Frustum_Projection.cpp)
	bool FromProjection(const kaBox &box, const kaVec3 &projectionOrigin, const float farDistance);
	bool FromProjection(const kaBounds &bounds, const kaVec3 &projectionOrigin, const float farDistance);
	bool FromProjection(const kaSphere &sphere, const kaVec3 &projectionOrigin, const float farDistance);

	// Move the far plane to the far side of the volume.
	bool ConstrainToBounds(const kaBounds &bounds);
	bool ConstrainToBox(const kaBox &box);
	bool ConstrainToSphere(const kaSphere &sphere);
	bool ConstrainToFrustum(const kaFrustum &frustum);

	// Keeps dNear, scales dLeft and dUp with the far distance.
	void MoveFarDistance(float farDistance);

	void AddLocalLineToProjectionBoundsSetCull(const kaVec3 &start, const kaVec3 &end, int &startCull, int &endCull,
	                                           kaBounds &bounds) const;
	void AddLocalLineToProjectionBoundsUseCull(const kaVec3 &start, const kaVec3 &end, int startCull, int endCull,
	                                           kaBounds &bounds) const;
	bool BoundsRayIntersection(const kaBounds &bounds, const kaVec3 &start, const kaVec3 &dir, float &scale1,
	                           float &scale2) const;

	// False when the volume lies wholly outside.
	bool ProjectionBounds(const kaBounds &bounds, kaBounds &projectionBounds) const;
	bool ProjectionBounds(const kaBox &box, kaBounds &projectionBounds) const;
	bool ProjectionBounds(const kaSphere &sphere, kaBounds &projectionBounds) const;
	bool ProjectionBounds(const kaFrustum &frustum, kaBounds &projectionBounds) const;
	bool ProjectionBounds(const kaWinding &winding, kaBounds &projectionBounds) const;

	void ClipFrustumToBox(const kaBox &box, float clipFractions[4], int clipPlanes[4]) const;
	void ToClippedPoints(const float fractions[4], kaVec3 points[8]) const;
	bool ClipLine(const kaVec3 localPoints[8], const kaVec3 points[8], int startIndex, int endIndex, kaVec3 &start,
	              kaVec3 &end, int &startClip, int &endClip) const;
	bool ClippedProjectionBounds(const kaFrustum &frustum, const kaBox &clipBox, kaBounds &projectionBounds) const;
	// End of projection

private:
	// Per-call scratch for winding points: on the stack while small, on the heap beyond, so a large
	// winding cannot overrun the stack of the thread it runs on.
	template<class T>
	class Scratch {
	public:
		explicit Scratch(int count)
			: ptr(count <= STACK_COUNT ? stack : static_cast<T *>(Mem_Alloc(sizeof(T) * static_cast<size_t>(count)))) {}
		~Scratch() {
			if (ptr != stack) {
				Mem_Free(ptr);
			}
		}
		Scratch(const Scratch &) = delete;
		Scratch &operator=(const Scratch &) = delete;

		T &operator[](int index) { return ptr[index]; }
		T *Ptr() { return ptr; }

	private:
		static const int STACK_COUNT = 64;
		T stack[STACK_COUNT];
		T *ptr;
	};

	// The other frustum carried into this one's space (distances unchanged).
	kaFrustum ToLocal(const kaFrustum &frustum) const;

	kaVec3 origin;
	kaMat3 axis;
	float dNear;
	float dFar;
	float dLeft;
	float dUp;
	float invFar;
};

static_assert(std::is_standard_layout_v<kaFrustum> && std::is_trivially_copyable_v<kaFrustum>);
