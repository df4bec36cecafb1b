#pragma once

#include <memory>

#include "lib/Lib.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

class kaBounds;

/*
==============================================================
	Scratch arrays of the winding operations. They are sized from the point count, which the
	caller controls, so up to N entries live on the stack and anything longer goes to the heap.
==============================================================
*/

template<typename T, int N>
class kaWindingScratch {
public:
	explicit kaWindingScratch(const int count) {
		if (count > N) {
			heap.reset(new T[count]);
			data = heap.get();
		} else {
			data = local;
		}
	}
	kaWindingScratch(const kaWindingScratch &) = delete;
	kaWindingScratch &operator=(const kaWindingScratch &) = delete;

	T &operator[](const int index) { return data[index]; }
	const T &operator[](const int index) const { return data[index]; }
	T *Ptr() { return data; }

private:
	T local[N];
	std::unique_ptr<T[]> heap;
	T *data;
};

/*
==============================================================
	Convex polygon of points in one plane. Each point carries a texture coordinate pair (s, t)
	beside its position; clipping interpolates it. Seen from the front of its plane a winding
	runs clockwise, so its normal is (p1 - c) x (p0 - c) with c the average point.
==============================================================
*/

class kaWinding {
public:
	kaWinding() = default;
	// Empty, with room for n points (rounded up to a multiple of 4).
	explicit kaWinding(const int n);
	kaWinding(const kaWinding &winding);
	virtual ~kaWinding();

	kaWinding &operator=(const kaWinding &winding);

	const kaVec5 &operator[](const int index) const { kaAssert(index >= 0 && index < pointCount); return points[index]; }
	kaVec5 &operator[](const int index) { kaAssert(index >= 0 && index < pointCount); return points[index]; }

	int GetNumPoints() const { return pointCount; }
	// Makes room keeping the points; false (nothing changed) when the room is refused or n < 0.
	bool SetNumPoints(const int n);
	int GetCapacity() const { return capacity; }

	virtual void Clear();
	// Room for n points, a multiple of 4; pointCount stays unless the array became smaller.
	virtual bool ReAllocate(const int n, const bool keep = false);

	// Appends x, y, z with s = t = 0; dropped when the winding cannot grow.
	void AppendPoint(const kaVec3 &point);

	// A square on the plane big enough to cover the whole world.
	void BaseForPlane(const kaVec3 &normal, const float dist);

	// Keeps the part in front. Returns this, or deletes this winding and returns null when
	// nothing is left: only for windings made with new.
	kaWinding *Clip(const kaPlane &plane, const float epsilon, const bool keepOnPlane = false);
	// Keeps the part in front; false when nothing is left. A clip that would need more room
	// than allowed leaves the winding as it was and still answers true.
	bool ClipInPlace(const kaPlane &plane, const float epsilon, const bool keepOnPlane = false);
	// New windings for the caller. Split points come from the front end of each edge, so two
	// windings sharing an edge get identical points.
	int Split(const kaPlane &plane, const float epsilon, kaWinding **front, kaWinding **back) const;

	kaWinding *Copy() const;
	kaWinding *Reverse() const;
	void ReverseSelf();

	float GetArea() const;
	kaVec3 GetCenter() const;
	float GetRadius(const kaVec3 &center) const;
	kaVec3 GetNormal() const;
	// dist is the distance along the normal (normal . p0); no snapping.
	void GetPlane(kaVec3 &normal, float &dist) const;
	// d = -(normal . p0), with an axial normal snapped exactly onto its axis.
	void GetPlane(kaPlane &plane) const;
	void GetBounds(kaBounds &bounds) const;

	static float TriangleArea(const kaVec3 &a, const kaVec3 &b, const kaVec3 &c);

	// Point editing. A bad index is a fatal error; InsertPoint returns false when the winding
	// could not grow (the point is dropped).
	void RemovePoint(const int point);
	bool InsertPoint(const kaVec3 &point, const int index);
	bool InsertPointIfOnEdge(const kaVec3 &point, const kaPlane &plane, const float epsilon);
	void RemoveEqualPoints(const float epsilon);
	void RemoveColinearPoints(const kaVec3 &normal, const float epsilon);

	void AddToConvexHull(const kaWinding *winding, const kaVec3 &normal, const float epsilon);
	void AddToConvexHull(const kaVec3 &point, const kaVec3 &normal, const float epsilon);
	// A new winding when w shares an edge with this one and the union is convex, else null.
	kaWinding *TryMerge(const kaWinding &w, const kaVec3 &windingNormal, const int keepCollinear) const;

	bool Check(const bool print) const;
	bool IsTiny() const;
	bool IsHuge() const;
	void Print() const;

	float PlaneDistance(const kaPlane &plane) const;
	int PlaneSide(const kaPlane &plane, const float epsilon) const;
	bool PlanesConcave(const kaWinding &other, const kaVec3 &normal1, const kaVec3 &normal2, const float dist1, const float dist2) const;
	bool PointInside(const kaVec3 &normal, const kaVec3 &point, const float epsilon) const;
	bool LineIntersection(const kaPlane &plane, const kaVec3 &start, const kaVec3 &end, const bool cullBackFace = false) const;
	bool RayIntersection(const kaPlane &plane, const kaVec3 &start, const kaVec3 &dir, float &scale, const bool cullBackFace = false) const;

protected:
	int pointCount = 0;
	kaVec5 *points = nullptr;
	int capacity = 0;

	bool EnsureAlloc(const int n, const bool keep = false) {
		if (n > capacity) {
			return ReAllocate(n, keep);
		}
		return true;
	}
};

inline kaWinding::kaWinding(const int n) {
	if (n > 0) {
		ReAllocate(n, false);
	}
}

/*
==============================================================
	A winding whose points live inside the object, for clipping on the stack without heap
	traffic. It refuses to grow past MAX_POINTS_ON_WINDING points.
==============================================================
*/

const int MAX_POINTS_ON_WINDING = 64;

class kaFixedWinding : public kaWinding {
public:
	kaFixedWinding() {
		points = data;
		capacity = MAX_POINTS_ON_WINDING;
	}
	kaFixedWinding(const kaFixedWinding &winding) : kaFixedWinding() { CopyPoints(winding); }
	explicit kaFixedWinding(const kaWinding &winding) : kaFixedWinding() { CopyPoints(winding); }
	~kaFixedWinding() override {
		// The inline array is not the base class's to release.
		points = nullptr;
	}

	kaFixedWinding &operator=(const kaFixedWinding &winding) {
		if (this != &winding) {
			CopyPoints(winding);
		}
		return *this;
	}
	kaFixedWinding &operator=(const kaWinding &winding) {
		if (this != &winding) {
			CopyPoints(winding);
		}
		return *this;
	}

	void Clear() override { pointCount = 0; }
	bool ReAllocate(const int n, const bool keep = false) override;

	// Keeps the front part here and writes the back part into back. Split points come from
	// the current point towards its successor.
	int Split(kaFixedWinding *back, const kaPlane &plane, const float epsilon);

protected:
	kaVec5 data[MAX_POINTS_ON_WINDING];

private:
	// More than 64 points do not fit: the copy is refused with the warning and this winding
	// keeps its points.
	void CopyPoints(const kaWinding &winding);
};
