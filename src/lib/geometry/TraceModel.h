#pragma once

#include <type_traits>

#include "lib/geometry/Bounds.h"
#include "lib/math/Vector.h"

class kaMat3;
class kaWinding;

/*
==============================================================
	A small convex (or flat) polyhedron that collision moves through the world.

	Edge numbers are signed and start at 1: e > 0 walks edge e from vertexNums[0] to
	vertexNums[1], e < 0 walks edge -e backwards. Edge slot 0 is never referenced and stays zero.
	Polygon normals point outwards.

	The record is a plain value. The constructor zeroes it whole, padding included, so that two
	equal shapes are equal byte for byte once ClearUnused has run.
==============================================================
*/

constexpr int MAX_TRM_VERTICES = 32;
constexpr int MAX_TRM_EDGES = 32;
constexpr int MAX_TRM_POLYGONS = 16;
constexpr int MAX_TRM_POLYGON_EDGES = 16;

enum trmShape_t : int {
	TRM_SHAPE_INVALID = 0,
	TRM_SHAPE_BOX = 1,
	TRM_SHAPE_OCTAHEDRON = 2,
	TRM_SHAPE_DODECAHEDRON = 3,
	TRM_SHAPE_CYLINDER = 4,
	TRM_SHAPE_CONE = 5,
	TRM_SHAPE_BONE = 6,
	TRM_SHAPE_POLYGON = 7,
	TRM_SHAPE_POLYGONVOLUME = 8,
	TRM_SHAPE_CUSTOM = 9
};

struct trmEdge_t {
	int vertexNums[2];
	kaVec3 normal;
};

struct trmPolygon_t {
	kaVec3 normal;
	float dist;
	kaBounds bounds;
	int edgeCount;
	int edgeNumbers[MAX_TRM_POLYGON_EDGES];
};

// Integrals of the polyhedral mass-property method (Mirtich 1996); a and b name the two axes of
// the projection plane, c the third.
struct projectionIntegrals_t {
	float P1;
	float Pa, Pb;
	float Paa, Pab, Pbb;
	float Paaa, Paab, Pabb, Pbbb;
};

struct polygonIntegrals_t {
	float Fa, Fb, Fc;
	float Faa, Fbb, Fcc;
	float Faaa, Fbbb, Fccc;
	float Faab, Fbbc, Fcca;
};

struct volumeIntegrals_t {
	float T0;
	kaVec3 T1;
	kaVec3 T2;
	kaVec3 TP;
};

class kaTraceModel {
public:
	kaTraceModel();

	// Topology of the standard shapes; the box also gets its axial normals and edge normals.
	void InitBox();
	void InitOctahedron();
	void InitDodecahedron();
	void InitBone();

	void SetupBox(const kaBounds &boxBounds);
	void SetupBox(const float size);
	void SetupOctahedron(const kaBounds &octBounds);
	void SetupOctahedron(const float size);
	void SetupDodecahedron(const kaBounds &dodBounds);
	void SetupDodecahedron(const float size);
	// Axis along z.
	void SetupCylinder(const kaBounds &cylBounds, const int numSides, const bool halfStep);
	void SetupCylinder(const float height, const float width, const int numSides);
	// Apex up (+z).
	void SetupCone(const kaBounds &coneBounds, const int numSides);
	void SetupCone(const float height, const float width, const int numSides);
	// Double pyramid along z.
	void SetupBone(const float length, const float width);
	// False, with the record untouched, for fewer than three points.
	bool SetupPolygon(const kaVec3 *v, const int count);
	bool SetupPolygon(const kaWinding &w);

	// Extrudes this polygon backwards by thickness into trm. False, with trm emptied to an invalid
	// shape, when this is not a polygon that fits the tables as a volume.
	bool VolumeFromPolygon(kaTraceModel &trm, float thickness) const;

	// Returns the number of sharp edges.
	int GenerateEdgeNormals();
	void TestConvexity();

	// Transforms, checks, silhouettes, mass (TraceModel_Mass.cpp)
	void Translate(const kaVec3 &translation);
	// About the origin; centerOffset does not move.
	void Rotate(const kaMat3 &rotation);
	void Shrink(const float m);
	void ClearUnused();
	bool Verify() const;
	bool Compare(const kaTraceModel &trm) const;
	bool IsClosedSurface() const;
	float GetPolygonArea(int polygonIndex) const;
	int GetOrderedSilhouetteEdges(const int edgeFlags[MAX_TRM_EDGES + 1], int silEdges[MAX_TRM_EDGES]) const;
	int GetProjectionSilhouetteEdges(const kaVec3 &projectionOrigin, int silEdges[MAX_TRM_EDGES]) const;
	int GetParallelProjectionSilhouetteEdges(const kaVec3 &projectionDir, int silEdges[MAX_TRM_EDGES]) const;
	void ProjectionIntegrals(int polygonIndex, int a, int b, projectionIntegrals_t &integrals) const;
	void PolygonIntegrals(int polygonIndex, int a, int b, int c, polygonIntegrals_t &integrals) const;
	void VolumeIntegrals(volumeIntegrals_t &integrals) const;
	void GetMassProperties(const float density, float &mass, kaVec3 &centerOfMass, kaMat3 &inertiaTensor) const;
	// End of transforms

	trmShape_t shape;
	int vertexCount;
	kaVec3 vertices[MAX_TRM_VERTICES];
	int edgeCount;
	trmEdge_t edges[MAX_TRM_EDGES + 1];
	int polygonCount;
	trmPolygon_t polygons[MAX_TRM_POLYGONS];
	kaVec3 centerOffset;
	kaBounds bounds;
	bool convex;
};

static_assert(std::is_trivially_copyable_v<kaTraceModel>);
