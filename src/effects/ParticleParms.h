#pragma once

#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

// A spawn domain: how one property of a new particle is chosen (a constant, a point, a random value
// in a box, on a sphere, along a line, in a cylinder, along a spiral or on a model's surface) and
// with how many components. Its spawn type, shape x 4 + components, picks the spawn function.

class kaRenderModel;

enum {
	SPF_NONE = 0,
	SPF_ONE = 1,
	SPF_POINT = 2,
	SPF_LINEAR = 3,
	SPF_BOX = 4,
	SPF_SURFACE_BOX = 5,
	SPF_SPHERE = 6,
	SPF_SURFACE_SPHERE = 7,
	SPF_CYLINDER = 8,
	SPF_SURFACE_CYLINDER = 9,
	SPF_SPIRAL = 10,
	SPF_MODEL = 11,
	SPF_SHAPE_COUNT
};

constexpr int SpawnTypeOf(int shape, int components) { return shape * 4 + components; }

enum {
	SPF_NONE_0 = 0, SPF_NONE_1, SPF_NONE_2, SPF_NONE_3,
	SPF_ONE_0, SPF_ONE_1, SPF_ONE_2, SPF_ONE_3,
	SPF_POINT_0, SPF_POINT_1, SPF_POINT_2, SPF_POINT_3,
	SPF_LINEAR_0, SPF_LINEAR_1, SPF_LINEAR_2, SPF_LINEAR_3,
	SPF_BOX_0, SPF_BOX_1, SPF_BOX_2, SPF_BOX_3,
	SPF_SURFACE_BOX_0, SPF_SURFACE_BOX_1, SPF_SURFACE_BOX_2, SPF_SURFACE_BOX_3,
	SPF_SPHERE_0, SPF_SPHERE_1, SPF_SPHERE_2, SPF_SPHERE_3,
	SPF_SURFACE_SPHERE_0, SPF_SURFACE_SPHERE_1, SPF_SURFACE_SPHERE_2, SPF_SURFACE_SPHERE_3,
	SPF_CYLINDER_0, SPF_CYLINDER_1, SPF_CYLINDER_2, SPF_CYLINDER_3,
	SPF_SURFACE_CYLINDER_0, SPF_SURFACE_CYLINDER_1, SPF_SURFACE_CYLINDER_2, SPF_SURFACE_CYLINDER_3,
	SPF_SPIRAL_0, SPF_SPIRAL_1, SPF_SPIRAL_2, SPF_SPIRAL_3,
	SPF_MODEL_0, SPF_MODEL_1, SPF_MODEL_2, SPF_MODEL_3,
	SPF_COUNT
};

// Domain flags.
enum : unsigned char {
	PPFLAG_SURFACE = 0x1,
	PPFLAG_USEENDORIGIN = 0x2,
	PPFLAG_CONE = 0x4,
	PPFLAG_RELATIVE = 0x8,
	PPFLAG_LINEARSPACING = 0x10,
	PPFLAG_ATTENUATE = 0x20,
	PPFLAG_INVERSEATTENUATE = 0x40
};

class moParticleParms;

// Fills as many components of result as the spawn type has, and for 3 components a unit normal
// when normal is given.
typedef void (*spawnFunction_t)(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);

class moParticleParms {
public:
	int GetComponents() const { return spawnType & 3; }
	int GetShape() const { return spawnType >> 2; }
	bool IsStatic() const { return isStatic != 0; }

	// Both zero unless the type has a shape from point up and components.
	void GetMinsMaxs(kaVec3 &outMins, kaVec3 &outMaxs) const;
	void HandleRelativeParms(float *values, const float *base, int count) const;
	// Within 0.001 on the corners and range.
	bool Compare(const moParticleParms &other) const;

	void Spawn(float *result, kaVec3 *normal = nullptr, const kaVec3 *centre = nullptr) const {
		spawnFunctions[spawnType < SPF_COUNT ? spawnType : 0](result, *this, normal, centre);
	}

	static void SpawnStub(float *, const moParticleParms &, kaVec3 *, const kaVec3 *) {}
	static void SpawnNone1(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnNone2(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnNone3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnOne1(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnOne2(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnOne3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnPoint1(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnPoint2(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnPoint3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnLinear1(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnLinear2(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnLinear3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnBox1(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnBox2(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnBox3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnSurfaceBox1(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnSurfaceBox2(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnSurfaceBox3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnSphere2(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnSphere3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnSurfaceSphere2(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnSurfaceSphere3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnCylinder3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnSurfaceCylinder3(float *result, const moParticleParms &parms, kaVec3 *normal,
	                                  const kaVec3 *centre);
	static void SpawnSpiral2(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnSpiral3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);
	static void SpawnModel3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre);

	static const spawnFunction_t spawnFunctions[SPF_COUNT];

	unsigned char spawnType;
	unsigned char flags;
	unsigned char isStatic;
	float range;
	kaRenderModel *model;
	kaVec3 mins;
	kaVec3 maxs;
};

// Outward normals of a box's faces: the three minimum faces, then the three maximum ones.
extern const kaVec3 vuzCubeNormals[6];
// Model space (x forward) into effect space: (x, y, z) becomes (z, x, y).
extern const kaMat3 vuzModelToEffect;
