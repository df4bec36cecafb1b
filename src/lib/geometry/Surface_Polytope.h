#pragma once

#include "lib/geometry/Bounds.h"
#include "lib/geometry/Surface.h"
#include "lib/math/Plane.h"

/*
==============================================================
	kaSurface_Polytope

	A closed convex triangle surface, built from the planes that bound a convex region or as a
	regular solid fitted to a box, and cut by a plane into two closed polytopes.

	The box set-ups wind their triangles so that the planes built from them face into the solid;
	FromPlanes builds outward-facing triangles.
==============================================================
*/

class kaSurface_Polytope : public kaSurface {
public:
	kaSurface_Polytope() = default;

	// Appends the faces of the region behind every plane; callers start from an empty polytope.
	void FromPlanes(const kaPlane *planes, const int numPlanes);

	void SetupTetrahedron(const kaBounds &bounds);
	void SetupHexahedron(const kaBounds &bounds);
	void SetupOctahedron(const kaBounds &bounds);
	// These solids are not built: the surface is left as it was.
	void SetupDodecahedron(const kaBounds &bounds);
	void SetupIcosahedron(const kaBounds &bounds);
	void SetupCylinder(const kaBounds &bounds, const int numSides);
	void SetupCone(const kaBounds &bounds, const int numSides);

	// Both outputs are always new polytopes owned by the caller; a side that gets nothing gets an
	// empty one. A crossing cut closes each half with a cap over the cut.
	int SplitPolytope(const kaPlane &plane, const float epsilon, kaSurface_Polytope **front,
		kaSurface_Polytope **back) const;

private:
	// Positions and triangles of a set-up solid; every other vertex field is cleared.
	void SetSolid(const kaVec3 *positions, const int numVerts, const int *tris, const int numIndexes);
	// Closes the cut of one side of a crossing split with a fan over its on-plane edges.
	void AddCap(kaList<int> &onPlaneEdges);
};
