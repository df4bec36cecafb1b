/*
 * Turns a spawn domain (mins, maxs, flags, range and for one shape a model) into a value of one to
 * three components. The table at the end maps each spawn type to a static Spawn function, which
 * writes result and, in the three-component forms, can also give a normal. A null normal means
 * none is wanted, and a null centre selects another rule for it. With linear spacing set, result
 * is an input too: some shapes read a fraction from result[0] before overwriting it. Random draws
 * come from moRandom, so changing their number or order changes what later draws return.
 */
#include "effects/ParticleParms.h"

#include <cmath>

#include "lib/math/Random.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"

// Indexed by the face number of SpawnSurfaceBox3: 0 to 2 are the mins sides of x, y and z, 3 to 5
// the maxs sides. Reordering the entries would pair points with the normal of another face.
const kaVec3 vuzCubeNormals[6] = {
    kaVec3(-1.0f, 0.0f, 0.0f), kaVec3(0.0f, -1.0f, 0.0f), kaVec3(0.0f, 0.0f, -1.0f),
    kaVec3(1.0f, 0.0f, 0.0f),  kaVec3(0.0f, 1.0f, 0.0f),  kaVec3(0.0f, 0.0f, 1.0f),
};

const kaMat3 vuzModelToEffect(kaVec3(0.0f, 1.0f, 0.0f), kaVec3(0.0f, 0.0f, 1.0f), kaVec3(1.0f, 0.0f, 0.0f));

namespace {

const float SPIRAL_TWO_PI = 6.2831855f;

// Scaled to unit length; a zero vector stays zero.
void NormalizeOrKeep(float *v, int count) {
	float lengthSquared = 0.0f;
	for (int i = 0; i < count; i++) {
		lengthSquared += v[i] * v[i];
	}
	// Guards the division below. Only an exact zero stops here; a tiny vector is still scaled to
	// full length.
	if (lengthSquared == 0.0f) {
		return;
	}
	const float inverse = 1.0f / std::sqrt(lengthSquared);
	for (int i = 0; i < count; i++) {
		v[i] *= inverse;
	}
}

kaVec3 Normalized(kaVec3 v) {
	NormalizeOrKeep(&v.x, 3);
	return v;
}

// The normal most shapes give: away from the centre, or from the origin without one.
void GeneralNormal(const float *result, kaVec3 *normal, const kaVec3 *centre) {
	if (normal == nullptr) {
		return;
	}
	// Callers must have written all three components already. A result of (3, 4, 0) without a
	// centre gives (0.6, 0.8, 0); with the centre at (3, 0, 0) it gives (0, 1, 0).
	kaVec3 n(result[0], result[1], result[2]);
	if (centre != nullptr) {
		n -= *centre;
	}
	*normal = Normalized(n);
}

// Cycles the axes without changing a sign, so (1, 2, 3) becomes (3, 1, 2) and the mins of a
// bounding box remain its mins.
kaVec3 ModelToEffect(const kaVec3 &v) {
	return kaVec3(v.z, v.x, v.y);
}

float Half(const moParticleParms &p, int axis) {
	return (p.maxs[axis] - p.mins[axis]) * 0.5f;
}

float Middle(const moParticleParms &p, int axis) {
	return (p.mins[axis] + p.maxs[axis]) * 0.5f;
}

} // namespace

// Gives the corners of the domain as set, without drawing anything. Components that the type does
// not use stay zero.
void moParticleParms::GetMinsMaxs(kaVec3 &outMins, kaVec3 &outMaxs) const {
	outMins.Zero();
	outMaxs.Zero();
	const int n = GetComponents();
	// The none shapes sort below SPF_ONE_1 and leave with zeros, which is also the value they
	// spawn.
	if (spawnType < SPF_ONE_1 || spawnType >= SPF_COUNT || n == 0) {
		return;
	}
	for (int i = 0; i < n; i++) {
		switch (GetShape()) {
		case SPF_ONE:
			outMins[i] = 1.0f;
			outMaxs[i] = 1.0f;
			break;
		// The point functions read only mins, so maxs is ignored here too, whatever it holds.
		case SPF_POINT:
			outMins[i] = mins[i];
			outMaxs[i] = mins[i];
			break;
		default:
			outMins[i] = mins[i];
			outMaxs[i] = maxs[i];
			break;
		}
	}
}

// Adds the base in place, so a value of 5 on a base of 10 becomes 15 and a second call would add
// the base again.
void moParticleParms::HandleRelativeParms(float *values, const float *base, int count) const {
	if ((flags & PPFLAG_RELATIVE) == 0 || values == nullptr || base == nullptr) {
		return;
	}
	for (int i = 0; i < count; i++) {
		values[i] += base[i];
	}
}

// Type, flags and model pointer must be equal, while each number may differ by 0.001. The match
// therefore does not carry over: mins of 0, 0.0008 and 0.0016 match their neighbours, but the
// first does not match the last.
bool moParticleParms::Compare(const moParticleParms &other) const {
	if (spawnType != other.spawnType || flags != other.flags || model != other.model) {
		return false;
	}
	for (int i = 0; i < 3; i++) {
		if (std::fabs(mins[i] - other.mins[i]) > 0.001f || std::fabs(maxs[i] - other.maxs[i]) > 0.001f) {
			return false;
		}
	}
	return std::fabs(range - other.range) <= 0.001f;
}

void moParticleParms::SpawnNone1(float *result, const moParticleParms &, kaVec3 *, const kaVec3 *) {
	result[0] = 0.0f;
}

void moParticleParms::SpawnNone2(float *result, const moParticleParms &, kaVec3 *, const kaVec3 *) {
	result[0] = 0.0f;
	result[1] = 0.0f;
}

// The value is the origin, so the direction away from the centre is the negated centre. Without a
// centre there is no direction and the normal is zero.
void moParticleParms::SpawnNone3(float *result, const moParticleParms &, kaVec3 *normal, const kaVec3 *centre) {
	result[0] = result[1] = result[2] = 0.0f;
	if (normal != nullptr) {
		*normal = centre != nullptr ? Normalized(-*centre) : kaVec3(0.0f, 0.0f, 0.0f);
	}
}

void moParticleParms::SpawnOne1(float *result, const moParticleParms &, kaVec3 *, const kaVec3 *) {
	result[0] = 1.0f;
}

void moParticleParms::SpawnOne2(float *result, const moParticleParms &, kaVec3 *, const kaVec3 *) {
	result[0] = 1.0f;
	result[1] = 1.0f;
}

void moParticleParms::SpawnOne3(float *result, const moParticleParms &, kaVec3 *normal, const kaVec3 *centre) {
	result[0] = result[1] = result[2] = 1.0f;
	if (normal != nullptr) {
		*normal = centre != nullptr ? Normalized(kaVec3(1.0f, 1.0f, 1.0f) - *centre)
		                            : kaVec3(0.57735026f, 0.57735026f, 0.57735026f);
	}
}

void moParticleParms::SpawnPoint1(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	result[0] = parms.mins.x;
}

void moParticleParms::SpawnPoint2(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	result[0] = parms.mins.x;
	result[1] = parms.mins.y;
}

void moParticleParms::SpawnPoint3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre) {
	result[0] = parms.mins.x;
	result[1] = parms.mins.y;
	result[2] = parms.mins.z;
	GeneralNormal(result, normal, centre);
}

void moParticleParms::SpawnLinear1(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	result[0] = parms.mins.x + moRandom::flrand(0.0f, 1.0f) * (parms.maxs.x - parms.mins.x);
}

namespace {

void SpawnLinearN(float *result, const moParticleParms &parms, int count) {
	// One t serves all components, so points lie on the straight line from mins to maxs instead of
	// filling the box. With linear spacing the caller has left the fraction in result[0], which
	// must be read before the loop overwrites it. With mins (0, 10), maxs (8, 20) and t 0.25 the
	// result is (2, 12.5).
	const float t = (parms.flags & PPFLAG_LINEARSPACING) != 0 ? result[0] : moRandom::flrand(0.0f, 1.0f);
	for (int i = 0; i < count; i++) {
		result[i] = parms.mins[i] + t * (parms.maxs[i] - parms.mins[i]);
	}
}

} // namespace

void moParticleParms::SpawnLinear2(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	SpawnLinearN(result, parms, 2);
}

void moParticleParms::SpawnLinear3(float *result, const moParticleParms &parms, kaVec3 *normal,
                                   const kaVec3 *centre) {
	SpawnLinearN(result, parms, 3);
	GeneralNormal(result, normal, centre);
}

void moParticleParms::SpawnBox1(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	result[0] = moRandom::flrand(parms.mins.x, parms.maxs.x);
}

void moParticleParms::SpawnBox2(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	result[0] = moRandom::flrand(parms.mins.x, parms.maxs.x);
	result[1] = moRandom::flrand(parms.mins.y, parms.maxs.y);
}

void moParticleParms::SpawnBox3(float *result, const moParticleParms &parms, kaVec3 *normal, const kaVec3 *centre) {
	result[0] = moRandom::flrand(parms.mins.x, parms.maxs.x);
	result[1] = moRandom::flrand(parms.mins.y, parms.maxs.y);
	result[2] = moRandom::flrand(parms.mins.z, parms.maxs.z);
	GeneralNormal(result, normal, centre);
}

// flrand never reaches its upper bound, so the side is an inclusive integer draw.
void moParticleParms::SpawnSurfaceBox1(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	result[0] = moRandom::irand(0, 1) == 0 ? parms.mins.x : parms.maxs.x;
}

// Picks one of the four sides with equal chance, whatever its length, pins that coordinate and
// draws the other.
void moParticleParms::SpawnSurfaceBox2(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	switch (moRandom::irand(0, 3)) {
	case 0:
		result[0] = parms.mins.x;
		result[1] = moRandom::flrand(parms.mins.y, parms.maxs.y);
		break;
	case 1:
		result[0] = moRandom::flrand(parms.mins.x, parms.maxs.x);
		result[1] = parms.mins.y;
		break;
	case 2:
		result[0] = parms.maxs.x;
		result[1] = moRandom::flrand(parms.mins.y, parms.maxs.y);
		break;
	default:
		result[0] = moRandom::flrand(parms.mins.x, parms.maxs.x);
		result[1] = parms.maxs.y;
		break;
	}
}

void moParticleParms::SpawnSurfaceBox3(float *result, const moParticleParms &parms, kaVec3 *normal,
                                       const kaVec3 *centre) {
	// Faces 0 to 2 pin an axis to mins, 3 to 5 to maxs. Face 4 has axis 1, so y becomes maxs.y
	// while x and z are drawn, and its normal is (0, 1, 0).
	const int face = moRandom::irand(0, 5);
	const int axis = face % 3;
	for (int i = 0; i < 3; i++) {
		if (i == axis) {
			result[i] = face < 3 ? parms.mins[i] : parms.maxs[i];
		} else {
			result[i] = moRandom::flrand(parms.mins[i], parms.maxs[i]);
		}
	}
	// Only the presence of a centre matters here, not its position: it selects the flat normal of
	// the face over the direction from the origin.
	if (normal != nullptr) {
		*normal = centre != nullptr ? vuzCubeNormals[face] : Normalized(kaVec3(result[0], result[1], result[2]));
	}
}

// Draws a direction, then scales each axis by its own random share of the half extent, which keeps
// the point within the ellipse inscribed in the domain. If both direction draws are zero, the
// result is the middle.
void moParticleParms::SpawnSphere2(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	float d[2] = {moRandom::flrand(-1.0f, 1.0f), moRandom::flrand(-1.0f, 1.0f)};
	NormalizeOrKeep(d, 2);
	result[0] = moRandom::flrand(0.0f, Half(parms, 0)) * d[0] + Middle(parms, 0);
	result[1] = moRandom::flrand(0.0f, Half(parms, 1)) * d[1] + Middle(parms, 1);
}

void moParticleParms::SpawnSphere3(float *result, const moParticleParms &parms, kaVec3 *normal,
                                   const kaVec3 *centre) {
	float d[3];
	for (int i = 0; i < 3; i++) {
		d[i] = moRandom::flrand(-1.0f, 1.0f);
	}
	NormalizeOrKeep(d, 3);
	for (int i = 0; i < 3; i++) {
		result[i] = moRandom::flrand(0.0f, Half(parms, i)) * d[i] + Middle(parms, i);
	}
	GeneralNormal(result, normal, centre);
}

// Applies the full half extent instead of a random share. For a domain of -4 to 4 by -2 to 2, the
// direction (0.6, 0.8) gives (2.4, 1.6), which lies on the ellipse.
void moParticleParms::SpawnSurfaceSphere2(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	float d[2] = {moRandom::flrand(-1.0f, 1.0f), moRandom::flrand(-1.0f, 1.0f)};
	NormalizeOrKeep(d, 2);
	for (int i = 0; i < 2; i++) {
		result[i] = Middle(parms, i) + Half(parms, i) * d[i];
	}
}

void moParticleParms::SpawnSurfaceSphere3(float *result, const moParticleParms &parms, kaVec3 *normal,
                                          const kaVec3 *centre) {
	float d[3];
	for (int i = 0; i < 3; i++) {
		d[i] = moRandom::flrand(-1.0f, 1.0f);
	}
	NormalizeOrKeep(d, 3);
	for (int i = 0; i < 3; i++) {
		result[i] = Middle(parms, i) + Half(parms, i) * d[i];
	}
	GeneralNormal(result, normal, centre);
}

namespace {

// What both cylinders draw first: the direction around the axis, the length, the distance along
// it and the cone's narrowing there.
struct cylinderDraw_t {
	float d[2];
	float length;
	float along;
	float scale;
};

cylinderDraw_t DrawCylinder(const moParticleParms &parms) {
	cylinderDraw_t c;
	c.d[0] = moRandom::flrand(-1.0f, 1.0f);
	c.d[1] = moRandom::flrand(-1.0f, 1.0f);
	NormalizeOrKeep(c.d, 2);
	c.length = parms.maxs.x - parms.mins.x;
	c.along = moRandom::flrand(0.0f, c.length);
	// A cone starts as a point at mins.x and widens to full size at maxs.x: a length of 10 with
	// along at 2.5 gives 0.25. Testing the length first avoids a division by zero, and a domain
	// without length uses the full width.
	c.scale = c.length != 0.0f && (parms.flags & PPFLAG_CONE) != 0 ? c.along / c.length : 1.0f;
	return c;
}

} // namespace

// Both cylinders work in locals and write the result last: a store through result could alias
// the domain, which would make every read of it after a store a load again.
void moParticleParms::SpawnCylinder3(float *result, const moParticleParms &parms, kaVec3 *normal,
                                     const kaVec3 *centre) {
	const cylinderDraw_t c = DrawCylinder(parms);
	const float hy = Half(parms, 1);
	const float hz = Half(parms, 2);
	const float my = Middle(parms, 1);
	const float mz = Middle(parms, 2);
	const float x = parms.mins.x + c.along;
	// The narrowing lowers the limit of the draw: with a half extent of 4 and a scale of 0.25 the
	// distance stays below 1.
	const float y = moRandom::flrand(0.0f, hy * c.scale) * c.d[0] + my;
	const float z = moRandom::flrand(0.0f, hz * c.scale) * c.d[1] + mz;
	result[0] = x;
	result[1] = y;
	result[2] = z;
	if (normal != nullptr) {
		kaVec3 n(x, y, z);
		if (centre != nullptr) {
			n -= *centre;
		}
		*normal = Normalized(n);
	}
}

void moParticleParms::SpawnSurfaceCylinder3(float *result, const moParticleParms &parms, kaVec3 *normal,
                                            const kaVec3 *centre) {
	const cylinderDraw_t c = DrawCylinder(parms);
	const float hy = Half(parms, 1);
	const float hz = Half(parms, 2);
	const float x = parms.mins.x + c.along;
	const float y = Middle(parms, 1) + hy * c.d[0] * c.scale;
	const float z = Middle(parms, 2) + hz * c.d[1] * c.scale;
	result[0] = x;
	result[1] = y;
	result[2] = z;
	if (normal == nullptr) {
		return;
	}
	// A centre again only selects the rule. At scale 1 the wall runs parallel to x, so the normal
	// has no x part; in a cone it leans towards the narrow end.
	if (centre == nullptr) {
		*normal = Normalized(kaVec3(x, y, z));
	} else if (c.scale == 1.0f) {
		*normal = kaVec3(0.0f, c.d[0], c.d[1]);
	} else {
		// Uses the full radii, not the narrowed ones, because the wall has the same slope along
		// its whole length. Half extents of 3, a length of 4 and the direction (1, 0) give (-9,
		// 12, 0), or (-0.6, 0.8, 0) at unit length, at right angles to the wall's own direction
		// (4, 3, 0).
		const float ry = hy * c.d[0];
		const float rz = hz * c.d[1];
		*normal = Normalized(kaVec3(-(ry * ry + rz * rz), c.length * ry, c.length * rz));
	}
}

namespace {

// Has to run before result is written, since result[0] may hold the fraction: 0.5 over a domain
// from 2 to 10 gives 6.
float SpiralX(const float *result, const moParticleParms &parms) {
	if ((parms.flags & PPFLAG_LINEARSPACING) != 0) {
		return parms.mins.x + result[0] * (parms.maxs.x - parms.mins.x);
	}
	return moRandom::flrand(parms.mins.x, parms.maxs.x);
}

} // namespace

void moParticleParms::SpawnSpiral2(float *result, const moParticleParms &parms, kaVec3 *, const kaVec3 *) {
	const float x = SpiralX(result, parms);
	float y = moRandom::flrand(parms.mins.y, parms.maxs.y);
	// The range is the distance along x for one full turn; zero means no turning and also skips
	// the division.
	if (parms.range != 0.0f) {
		y *= std::cos(SPIRAL_TWO_PI * x / parms.range);
	}
	result[0] = x;
	result[1] = y;
}

void moParticleParms::SpawnSpiral3(float *result, const moParticleParms &parms, kaVec3 *normal,
                                   const kaVec3 *centre) {
	const float x = SpiralX(result, parms);
	const float y0 = moRandom::flrand(parms.mins.y, parms.maxs.y);
	const float z0 = moRandom::flrand(parms.mins.z, parms.maxs.z);
	float y = y0;
	float z = z0;
	if (parms.range != 0.0f) {
		// The drawn pair is rotated about the x axis by an angle that grows with x. With a range
		// of 8, an x of 2 is a quarter turn and takes (5, 0) to (0, 5). Both new coordinates need
		// both old ones, hence the separate y0 and z0.
		const float a = SPIRAL_TWO_PI * x / parms.range;
		const float s = std::sin(a);
		const float co = std::cos(a);
		y = y0 * co - z0 * s;
		z = y0 * s + z0 * co;
	}
	result[0] = x;
	result[1] = y;
	result[2] = z;
	if (normal != nullptr) {
		*normal = centre != nullptr ? Normalized(kaVec3(0.0f, y, z)) : Normalized(kaVec3(x, y, z));
	}
}

// Picks a surface, then one of its triangles with equal chance whatever the area, then a point
// from three weights. A missing model, surface or geometry falls through to the middle of the
// domain.
void moParticleParms::SpawnModel3(float *result, const moParticleParms &parms, kaVec3 *normal,
                                  const kaVec3 *centre) {
	const kaRenderModel *model = parms.model;
	if (model != nullptr && model->NumSurfaces() > 0) {
		const modelSurface_s *surface = model->Surface(moRandom::irand(0, model->NumSurfaces() - 1));
		const srfTriangles_s *tri = surface != nullptr ? surface->geometry : nullptr;
		if (tri != nullptr && tri->verts != nullptr && tri->indexes != nullptr && tri->numIndexes > 2) {
			// The test for more than two indexes guarantees at least one triangle. Since irand
			// includes its upper bound, the last triangle number is the count less one: 6 indexes
			// allow 0 and 1.
			const int triangle = moRandom::irand(0, tri->numIndexes / 3 - 1);
			const int i0 = static_cast<int>(tri->indexes[triangle * 3 + 0]);
			const int i1 = static_cast<int>(tri->indexes[triangle * 3 + 1]);
			const int i2 = static_cast<int>(tri->indexes[triangle * 3 + 2]);
			float w[3];
			// Drawn before the indexes are checked, so a rejected triangle uses up as many random
			// numbers as an accepted one.
			for (int i = 0; i < 3; i++) {
				w[i] = moRandom::flrand(0.0f, 1.0f);
			}
			// A surface whose indices point past its vertices spawns at the middle, as a model
			// without geometry does.
			if (i0 >= 0 && i1 >= 0 && i2 >= 0 && i0 < tri->numVerts && i1 < tri->numVerts && i2 < tri->numVerts) {
				NormalizeOrKeep(w, 3);
				const kaVec3 &v0 = tri->verts[i0].xyz;
				const kaVec3 &v1 = tri->verts[i1].xyz;
				const kaVec3 &v2 = tri->verts[i2].xyz;
				const kaVec3 p = v0 * w[0] + v1 * w[1] + v2 * w[2];
				if (normal != nullptr) {
					// With a centre this is the triangle's own normal, whose side depends on the
					// winding of its vertices; otherwise it is the direction from the model's
					// origin to the point.
					const kaVec3 n = centre != nullptr ? (v2 - v0).Cross(v1 - v0) : p;
					*normal = ModelToEffect(Normalized(n));
				}
				const kaVec3 pe = ModelToEffect(p);
				const kaVec3 b0 = ModelToEffect(tri->bounds[0]);
				const kaVec3 b1 = ModelToEffect(tri->bounds[1]);
				for (int i = 0; i < 3; i++) {
					// A model that is flat along an axis has equal bounds there, and dividing by
					// their difference would fail.
					if (b1[i] != b0[i]) {
						result[i] = Middle(parms, i) + pe[i] * (parms.maxs[i] - parms.mins[i]) / (b1[i] - b0[i]) -
						            (b0[i] + b1[i]) * 0.5f;
					} else {
						result[i] = Middle(parms, i);
					}
				}
				return;
			}
		}
	}
	for (int i = 0; i < 3; i++) {
		result[i] = Middle(parms, i);
	}
	GeneralNormal(result, normal, centre);
}

// An entry stands at four times the shape plus the number of components, so SpawnLinear2 is at 3 *
// 4 + 2 = 14, and the order must follow the spawn type constants. Shapes borrow a simpler form
// where fewer components leave no difference: a one-component sphere is a plain range, and a
// two-component cylinder is the ellipse of the sphere. Spirals need at least two components and
// models all three, so their lower entries are stubs.
const spawnFunction_t moParticleParms::spawnFunctions[SPF_COUNT] = {
    SpawnStub, SpawnNone1,       SpawnNone2,          SpawnNone3,
    SpawnStub, SpawnOne1,        SpawnOne2,           SpawnOne3,
    SpawnStub, SpawnPoint1,      SpawnPoint2,         SpawnPoint3,
    SpawnStub, SpawnLinear1,     SpawnLinear2,        SpawnLinear3,
    SpawnStub, SpawnBox1,        SpawnBox2,           SpawnBox3,
    SpawnStub, SpawnSurfaceBox1, SpawnSurfaceBox2,    SpawnSurfaceBox3,
    SpawnStub, SpawnBox1,        SpawnSphere2,        SpawnSphere3,
    SpawnStub, SpawnSurfaceBox1, SpawnSurfaceSphere2, SpawnSurfaceSphere3,
    SpawnStub, SpawnBox1,        SpawnSphere2,        SpawnCylinder3,
    SpawnStub, SpawnSurfaceBox1, SpawnSurfaceSphere2, SpawnSurfaceCylinder3,
    SpawnStub, SpawnStub,        SpawnSpiral2,        SpawnSpiral3,
    SpawnStub, SpawnStub,        SpawnStub,           SpawnModel3,
};
