/*
	Entity and light transforms, light projection and frusta, derived light data, the render
	world's entity and light record defaults, and the per-interaction facing and cull bits.
*/

#include "renderer/geometry/RenderGeometryInteraction.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManager.h"
#include "lib/Lib.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Matrix.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryShadow.h"
#include "renderer/materials/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"

// Turns a light's parameters into world-space planes, an origin and a closed frustum surface, then
// sorts a model's triangles and vertices against them. R_DeriveLightData drives the light half: it
// builds projection planes in the light's own space, takes the frustum from them, moves both sets
// to the world and then builds the surface and the shadow frusta. The interaction functions carry
// the light's origin and frustum planes into an entity's space, so the light must have been
// derived and the entity's modelMatrix filled beforehand. Their results stay in srfCullInfo_t,
// where a non-null pointer means already computed, until R_FreeInteractionCullInfo clears them.
kaCVar r_cullBitsOnePass("r_cullBitsOnePass", "1", CVAR_BOOL | CVAR_RENDERER,
                         "compute light-interaction cull bits in one pass over the vertices (identical bits); 0 = "
                         "one pass per light plane, for comparison");

/*
==============================================================
	Records
==============================================================
*/

kaRenderEntityLocal::kaRenderEntityLocal() {
	std::memset(&parms, 0, sizeof(parms));
	remoteViewCopy = nullptr;
	std::memset(modelMatrix, 0, sizeof(modelMatrix));
	world = nullptr;
	index = 0;
	lastModifiedFrameNum = -1;
	archived = false;
	callbackActive = false;
	dynamicModel = nullptr;
	dynamicModelFrameCount = 0;
	cachedDynamicModel = nullptr;
	cachedDynamicModelFrame = 0;
	collisionModel = nullptr;
	cachedCollisionModel = nullptr;
	jointHash = 0;
	jointHashValid = false;
	referenceBounds = bounds_zero;
	viewCount = 0;
	viewEntity = nullptr;
	visibleCount = 0;
	decals = nullptr;
	overlay = nullptr;
	entityRefs = nullptr;
	firstInteraction = nullptr;
	lastInteraction = nullptr;
	needsPortalSky = false;
	modelIsDynamic = false;
	modelIsStaticWorld = false;
	shadowLodHoldUntilFrame = 0;
}

void kaRenderEntityLocal::FreeRenderEntity() {}
void kaRenderEntityLocal::UpdateRenderEntity(const renderEntity_s *, bool) {}
void kaRenderEntityLocal::GetRenderEntity(renderEntity_s *) const {}
void kaRenderEntityLocal::ForceUpdate() {}
void kaRenderEntityLocal::ProjectOverlay(const kaPlane[2], const kaMaterial *) {}
void kaRenderEntityLocal::RemoveDecals() {}

kaRenderLightLocal::kaRenderLightLocal() {
	std::memset(&parms, 0, sizeof(parms));
	// Must follow the memset, which would otherwise wipe this non-zero default.
	parms.detailLevel = 10.0f;
	lastMovedFrame = 0;
	lightHasMoved = false;
	world = nullptr;
	index = 0;
	lightAreaNum = -1;
	lastModifiedFrameNum = 0;
	lastViewFrame = 0;
	pendingUpdateOp = -1;
	viewCount = 0;
	viewLight = nullptr;
	stencilFallback = false;
	stencilFallbackViewCount = 0;
	stencilFallbackFrame = 0;
	archived = false;
	activeLightMaterial = nullptr;
	falloffImage = nullptr;
	for (kaPlane &p : projectionPlanes) {
		p.Zero();
	}
	globalLightOrigin.Zero();
	for (kaPlane &p : frustumPlanes) {
		p.Zero();
	}
	// These pointers and frustumTris must start null, because R_DeriveLightData frees the old
	// frustum before building one, even on a new light.
	for (kaWinding *&w : frustumWindings) {
		w = nullptr;
	}
	numShadowFrustums = 0;
	std::memset(static_cast<void *>(shadowFrustums), 0, sizeof(shadowFrustums));
	frustumTris = nullptr;
	lightRefs = nullptr;
	firstInteraction = nullptr;
	lastInteraction = nullptr;
	foggedPortals = nullptr;
	prelightModel = nullptr;
	std::memset(modelMatrix, 0, sizeof(modelMatrix));
	noShadows = false;
	noShadowMap = false;
	badProjectionWarned = false;
	serial = 0;
	geometry = nullptr;
	shadowMapUpdated = false;
	shadowMapUpdateFrame = 0;
	shadowMapUpdatesSkipped = 0;
}

void kaRenderLightLocal::FreeRenderLight() {}
void kaRenderLightLocal::UpdateRenderLight(const renderLight_s *, bool) {}
void kaRenderLightLocal::GetRenderLight(renderLight_s *) const {}
void kaRenderLightLocal::ForceUpdate() {}

/*
==============================================================
	Transforms
==============================================================
*/

void R_AxisToModelMatrix(const kaMat3 &axis, const kaVec3 &origin, float modelMatrix[16]) {
	// Each axis row fills four consecutive elements, the fourth being 0, so the origin lands in
	// 12-14. Transforming a point therefore multiplies in.x by elements 0-2, in.y by 4-6 and in.z
	// by 8-10.
	for (int row = 0; row < 3; row++) {
		modelMatrix[row * 4 + 0] = axis[row].x;
		modelMatrix[row * 4 + 1] = axis[row].y;
		modelMatrix[row * 4 + 2] = axis[row].z;
		modelMatrix[row * 4 + 3] = 0.0f;
	}
	modelMatrix[12] = origin.x;
	modelMatrix[13] = origin.y;
	modelMatrix[14] = origin.z;
	modelMatrix[15] = 1.0f;
}

void R_LocalPointToGlobal(const float m[16], const kaVec3 &in, kaVec3 &out) {
	// The input is read again after out.x is written, so in and out must be different vectors.
	// With axis rows (0,1,0), (-1,0,0), (0,0,1) and origin (10,0,0), the local point (1,0,0)
	// becomes (10,1,0).
	out.x = in.x * m[0] + in.y * m[4] + in.z * m[8] + m[12];
	out.y = in.x * m[1] + in.y * m[5] + in.z * m[9] + m[13];
	out.z = in.x * m[2] + in.y * m[6] + in.z * m[10] + m[14];
}

void R_GlobalPointToLocal(const float m[16], const kaVec3 &in, kaVec3 &out) {
	// Undoes the translation first, then takes the dot product with each axis row. That inverts
	// R_LocalPointToGlobal only while the rows are perpendicular and of unit length. Continuing
	// its example, (10,1,0) gives d = (0,1,0) and returns to (1,0,0).
	const kaVec3 d(in.x - m[12], in.y - m[13], in.z - m[14]);
	out.x = d.x * m[0] + d.y * m[1] + d.z * m[2];
	out.y = d.x * m[4] + d.y * m[5] + d.z * m[6];
	out.z = d.x * m[8] + d.y * m[9] + d.z * m[10];
}

void R_LocalVectorToGlobal(const float m[16], const kaVec3 &in, kaVec3 &out) {
	// Directions ignore the origin in 12-14. As with points, in and out must not be the same
	// vector.
	out.x = in.x * m[0] + in.y * m[4] + in.z * m[8];
	out.y = in.x * m[1] + in.y * m[5] + in.z * m[9];
	out.z = in.x * m[2] + in.y * m[6] + in.z * m[10];
}

void R_GlobalVectorToLocal(const float m[16], const kaVec3 &in, kaVec3 &out) {
	out.x = in.x * m[0] + in.y * m[1] + in.z * m[2];
	out.y = in.x * m[4] + in.y * m[5] + in.z * m[6];
	out.z = in.x * m[8] + in.y * m[9] + in.z * m[10];
}

void R_GlobalPlaneToLocal(const float m[16], const kaPlane &in, kaPlane &out) {
	const kaVec3 n = in.Normal();
	const kaPlane source = in; // in and out may be the same plane
	out[0] = n.x * m[0] + n.y * m[1] + n.z * m[2];
	out[1] = n.x * m[4] + n.y * m[5] + n.z * m[6];
	out[2] = n.x * m[8] + n.y * m[9] + n.z * m[10];
	// Moving the origin changes the distance by origin · normal, using the world normal. The world
	// plane x = 5 is (1,0,0,-5); for an unrotated model at x = 2 the result is -5 + 2 = -3, the
	// local plane x = 3.
	out[3] = source[3] + m[12] * n.x + m[13] * n.y + m[14] * n.z;
}

void R_LocalPlaneToGlobal(const float m[16], const kaPlane &in, kaPlane &out) {
	// Read before out is written, since R_DeriveLightData passes the same plane as input and
	// output.
	const float d = in[3];
	kaVec3 n;
	R_LocalVectorToGlobal(m, in.Normal(), n);
	out[0] = n.x;
	out[1] = n.y;
	out[2] = n.z;
	// The origin term needs the already rotated normal. The formula holds for normals of any
	// length, which matters because projection planes are not unit length.
	out[3] = d - (m[12] * n.x + m[13] * n.y + m[14] * n.z);
}

void R_PointTimesMatrix(const float m[16], const kaVec4 &in, kaVec4 &out) {
	// The copy lets in and out be the same vector. A matrix from R_AxisToModelMatrix yields w = 1;
	// a projection matrix generally does not.
	const kaVec4 p = in;
	out.x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
	out.y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
	out.z = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
	out.w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
}

/*
==============================================================
	Light projection and frustum
==============================================================
*/

namespace {

float NormalizeKeepingLength(kaVec3 &v) {
	const float length = v.Length();
	// A zero vector is left as it is and 0 is returned. R_SetLightProject then divides by that 0,
	// and the resulting non-finite planes are caught in R_DeriveLightData.
	if (length > 0.0f) {
		v = v * (1.0f / length);
	}
	return length;
}

// The plane's normal to unit length with the axial snap, its distance by the same length.
void NormalizePlane(kaPlane &p) {
	const float length = p.Normalize(true);
	p[3] = p[3] / length;
}

bool PlaneIsFinite(const kaPlane &p) {
	return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
}

} // namespace

void R_SetLightProject(kaPlane lightProject[4], const kaVec3 &origin, const kaVec3 &target, const kaVec3 &rightVector,
                       const kaVec3 &upVector, const kaVec3 &start, const kaVec3 &stop) {
	kaVec3 right = rightVector;
	const float rLen = NormalizeKeepingLength(right);
	kaVec3 up = upVector;
	const float uLen = NormalizeKeepingLength(up);
	kaVec3 normal = up.Cross(right);
	normal.Normalize();

	// The target is relative to the origin, so this is its depth along the normal. The cross
	// product may point either way depending on the handedness of up and right; flipping makes the
	// normal face the target.
	float dist = target * normal;
	if (dist < 0.0f) {
		dist = -dist;
		normal = -normal;
	}

	lightProject[2].SetNormal(normal);
	lightProject[2][3] = -(origin * normal);

	// Scaled so that one rightVector sideways at the target's depth changes plane 0 by half of
	// plane 2's value there. With target (100,0,0) and right (0,-50,0), dist is 100, rLen is 50
	// and s is (0,-1,0).
	const kaVec3 s = right * (0.5f * dist / rLen);
	lightProject[0].SetNormal(s);
	lightProject[0][3] = -(origin * s);
	// The minus sign makes the second coordinate fall towards up, so the up edge of the projection
	// is 0 and the opposite edge is 1.
	const kaVec3 t = up * (-0.5f * dist / uLen);
	lightProject[1].SetNormal(t);
	lightProject[1][3] = -(origin * t);

	const kaVec4 targetGlobal(target.x + origin.x, target.y + origin.y, target.z + origin.z, 1.0f);
	const auto dot4 = [](const kaVec4 &v, const kaPlane &p) { return v.x * p[0] + v.y * p[1] + v.z * p[2] + v.w * p[3]; };
	const float q = dot4(targetGlobal, lightProject[2]);
	// Adding a multiple of plane 2 shifts the ratio plane 0 / plane 2 by a constant, which centres
	// the target on 0.5 without changing the scale. In the example plane 0 becomes (0.5,-1,0,0):
	// the target gives 50/100 = 0.5, and the target plus right gives 100/100 = 1.
	lightProject[0] += lightProject[2] * (0.5f - dot4(targetGlobal, lightProject[0]) / q);
	lightProject[1] += lightProject[2] * (0.5f - dot4(targetGlobal, lightProject[1]) / q);

	kaVec3 falloff = stop - start;
	const float length = falloff.Length();
	if (length > 0.0f) {
		// One division makes the direction unit length, the other maps the distance from start to
		// stop onto 0 to 1. For a length of 200 along x the normal is (0.005,0,0), which reaches 1
		// at stop.
		falloff = falloff * (1.0f / length / length);
	}
	lightProject[3].SetNormal(falloff);
	lightProject[3][3] = -((start + origin) * falloff);
}

void R_SetLightFrustum(const kaPlane lightProject[4], kaPlane frustum[6]) {
	// The inside of the light is where planes 0 and 1 lie between 0 and plane 2, and plane 3 lies
	// between 0 and 1. The six planes are first written so that the inside is positive.
	frustum[0] = lightProject[0];
	frustum[1] = lightProject[1];
	frustum[2] = lightProject[2] - lightProject[0];
	frustum[3] = lightProject[2] - lightProject[1];
	frustum[4] = lightProject[3];
	kaPlane far = lightProject[3];
	far[3] -= 1.0f;
	frustum[5] = -far;
	// Negation turns the normals outward, as R_PolytopeSurface expects. A point light of x radius
	// 100 has plane 0 = (0.005,0,0,0.5), which ends as (-1,0,0,-100): 0 at x = -100 and negative
	// inside.
	for (int i = 0; i < 6; i++) {
		frustum[i] = -frustum[i];
		NormalizePlane(frustum[i]);
	}
}

void R_FreeLightDefFrustum(kaRenderLightLocal *light) {
	if (light->frustumTris != nullptr) {
		R_FreeStaticTriSurf(light->frustumTris);
		// Nulling the surface and the windings makes a repeated call harmless and lets the frustum
		// be rebuilt afterwards.
		light->frustumTris = nullptr;
	}
	for (kaWinding *&w : light->frustumWindings) {
		delete w;
		w = nullptr;
	}
}

namespace {

const kaMaterial *DefaultLightMaterial(bool pointLight) {
	if (declManager == nullptr) {
		return nullptr;
	}
	return declManager->FindMaterial(pointLight ? "lights/defaultPointLight" : "lights/defaultProjectedLight");
}

// A light whose parameters give no finite projection lights and shadows nothing: every plane
// has every point outside it, and there are no shadow frusta.
void MakeEmptyLight(kaRenderLightLocal *light) {
	// The flag is cleared only by the constructor here, so a light that is derived again and again
	// warns once.
	if (!light->badProjectionWarned) {
		light->badProjectionWarned = true;
		const kaVec3 &o = light->parms.origin;
		kaLib::common->Warning("light %d at (%g %g %g) has no finite projection and lights nothing", light->index, o.x,
		                       o.y, o.z);
	}
	for (kaPlane &p : light->projectionPlanes) {
		p.Zero();
	}
	for (kaPlane &p : light->frustumPlanes) {
		// With a zero normal the distance is 1 everywhere, which is outside because frustum planes
		// face out. In R_CalcInteractionCullBits the negated plane gives -1, so every vertex gets
		// all six bits.
		p = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
	}
	R_FreeLightDefFrustum(light);
	light->frustumTris = R_AllocStaticTriSurf();
	light->frustumTris->bounds.Clear();
	light->numShadowFrustums = 0;
}

} // namespace

void R_DeriveLightData(kaRenderLightLocal *light) {
	// The material in the parameters wins. Without one, a material left by an earlier derivation
	// is kept, and the default is looked up only if there is none.
	if (light->parms.lightMaterial != nullptr) {
		light->activeLightMaterial = light->parms.lightMaterial;
	}
	if (light->activeLightMaterial == nullptr) {
		light->activeLightMaterial = DefaultLightMaterial(light->parms.isPointLight);
	}
	light->falloffImage = light->activeLightMaterial != nullptr ? light->activeLightMaterial->LightFalloffImage() : nullptr;
	// A material without a falloff image borrows that of the default material for the same kind of
	// light. The image can still be null, for instance when there is no declManager.
	if (light->falloffImage == nullptr) {
		const kaMaterial *fallback = DefaultLightMaterial(light->parms.isPointLight);
		light->falloffImage = fallback != nullptr ? fallback->LightFalloffImage() : nullptr;
	}

	const renderLight_s &p = light->parms;
	if (!p.isPointLight) {
		// Built around the zero origin because the model matrix adds the light's position and
		// rotation further down.
		R_SetLightProject(light->projectionPlanes, vec3_origin, p.projTarget, p.projRight, p.projUp, p.projStart,
		                  p.projEnd);
	} else {
		for (kaPlane &plane : light->projectionPlanes) {
			plane.Zero();
		}
		// Each axis maps -radius to 0 and +radius to 1: with radius 300, x = -300 gives -0.5 + 0.5
		// = 0 and x = 300 gives 1. Plane 2 is the constant 1, so dividing by it adds no
		// perspective. A zero radius makes the plane infinite, which the finite check rejects.
		light->projectionPlanes[0] = kaPlane(0.5f / p.lightRadius.x, 0.0f, 0.0f, 0.5f);
		light->projectionPlanes[1] = kaPlane(0.0f, 0.5f / p.lightRadius.y, 0.0f, 0.5f);
		light->projectionPlanes[2] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
		light->projectionPlanes[3] = kaPlane(0.0f, 0.0f, 0.5f / p.lightRadius.z, 0.5f);
	}

	// Must run while the projection planes are still in light space. The loops below transform
	// both sets, so a frustum taken from world planes would be moved twice.
	R_SetLightFrustum(light->projectionPlanes, light->frustumPlanes);

	R_AxisToModelMatrix(p.axis, p.origin, light->modelMatrix);
	for (kaPlane &plane : light->frustumPlanes) {
		R_LocalPlaneToGlobal(light->modelMatrix, plane, plane);
	}
	for (kaPlane &plane : light->projectionPlanes) {
		R_LocalPlaneToGlobal(light->modelMatrix, plane, plane);
	}

	if (p.isParallel) {
		// For a parallel light lightCenter is a direction, not an offset, and the light's axis
		// does not rotate it. Placing the origin 100000 units away makes the rays nearly parallel;
		// a zero direction falls back to +z.
		kaVec3 dir = p.lightCenter;
		if (dir.Normalize() == 0.0f) {
			dir.Set(0.0f, 0.0f, 1.0f);
		}
		light->globalLightOrigin = p.origin + dir * 100000.0f;
	} else {
		light->globalLightOrigin =
		    p.origin + p.axis[0] * p.lightCenter.x + p.axis[1] * p.lightCenter.y + p.axis[2] * p.lightCenter.z;
	}

	// Zero radii or projection vectors from map data would feed NaN planes to every interaction.
	bool finite = std::isfinite(light->globalLightOrigin.x) && std::isfinite(light->globalLightOrigin.y) &&
	              std::isfinite(light->globalLightOrigin.z);
	for (const kaPlane &plane : light->frustumPlanes) {
		finite = finite && PlaneIsFinite(plane);
	}
	for (const kaPlane &plane : light->projectionPlanes) {
		finite = finite && PlaneIsFinite(plane);
	}
	if (!finite) {
		MakeEmptyLight(light);
		return;
	}

	// Releases the surface and windings of an earlier derivation, whose pointers the next line
	// overwrites.
	R_FreeLightDefFrustum(light);
	light->frustumTris = R_PolytopeSurface(6, light->frustumPlanes, light->frustumWindings);

	R_MakeShadowFrustums(light);
}

void R_RenderLightFrustum(const renderLight_s &renderLight, kaPlane lightFrustum[6]) {
	kaRenderLightLocal fakeLight;
	fakeLight.parms = renderLight;
	R_DeriveLightData(&fakeLight);
	// Only the planes are wanted, and they are stored in the light itself, so the surface and
	// windings can go before the copy. Bad parameters still return planes, the ones MakeEmptyLight
	// sets.
	R_FreeLightDefFrustum(&fakeLight);
	for (int i = 0; i < 6; i++) {
		lightFrustum[i] = fakeLight.frustumPlanes[i];
	}
}

srfTriangles_s *R_PolytopeSurface(int numPlanes, const kaPlane *planes, kaWinding **windings) {
	const int MAX_POLYTOPE_PLANES = 6;
	if (numPlanes > MAX_POLYTOPE_PLANES) {
		kaLib::common->Error("R_PolytopeSurface: more than %d planes", MAX_POLYTOPE_PLANES);
	}
	if (numPlanes < 0) {
		numPlanes = 0;
	}

	kaFixedWinding planeWindings[MAX_POLYTOPE_PLANES];
	int numVerts = 0;
	int numIndexes = 0;
	for (int i = 0; i < numPlanes; i++) {
		kaFixedWinding &w = planeWindings[i];
		// Starts from a very large polygon on the plane and cuts it down by the others. A plane
		// stores n · p + d = 0, while the winding takes the distance along the normal, hence the
		// minus sign.
		w.BaseForPlane(planes[i].Normal(), -planes[i][3]);
		for (int j = 0; j < numPlanes && w.GetNumPoints() != 0; j++) {
			if (j == i) {
				continue;
			}
			// The normals point out and the clip keeps the front side, so the negated plane keeps
			// the part inside the solid.
			if (!w.ClipInPlace(-planes[j], 0.1f, false)) {
				break;
			}
		}
		// Counting first lets the arrays be allocated once at their final size. A box keeps 4
		// points on each of 6 faces: 24 vertices and 6 * 2 * 3 = 36 indexes. The second pass must
		// skip the same faces as this test.
		if (w.GetNumPoints() > 2) {
			numVerts += w.GetNumPoints();
			numIndexes += (w.GetNumPoints() - 2) * 3;
		}
	}

	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, numVerts);
	R_AllocStaticTriSurfIndexes(tri, numIndexes);

	for (int i = 0; i < numPlanes; i++) {
		const kaFixedWinding &w = planeWindings[i];
		const int n = w.GetNumPoints();
		if (n <= 2) {
			if (windings != nullptr) {
				windings[i] = nullptr;
			}
			continue;
		}
		for (int k = 0; k < n; k++) {
			kaDrawVert &v = tri->verts[tri->numVerts + k];
			v.Clear();
			v.xyz.Set(w[k].x, w[k].y, w[k].z);
		}
		// Makes a fan around the face's first vertex: four points give (0,1,2) and (0,2,3), offset
		// by the vertices already written. Faces share no vertices, and numVerts may advance only
		// after the fan has used it as its base.
		for (int k = 1; k < n - 1; k++) {
			tri->indexes[tri->numIndexes + 0] = tri->numVerts;
			tri->indexes[tri->numIndexes + 1] = tri->numVerts + k;
			tri->indexes[tri->numIndexes + 2] = tri->numVerts + k + 1;
			tri->numIndexes += 3;
		}
		tri->numVerts += n;
		if (windings != nullptr) {
			// The fixed windings end with this function, so the caller gets heap copies and must
			// delete them, as R_FreeLightDefFrustum does for lights.
			kaWinding *copy = new kaWinding(n);
			copy->SetNumPoints(n);
			for (int k = 0; k < n; k++) {
				(*copy)[k] = w[k];
			}
			windings[i] = copy;
		}
	}
	// The caller's array must have six slots even when fewer planes are passed; the unused ones
	// are nulled.
	for (int i = numPlanes; windings != nullptr && i < MAX_POLYTOPE_PLANES; i++) {
		windings[i] = nullptr;
	}

	R_BoundTriSurf(tri);
	return tri;
}

/*
==============================================================
	Interaction culling
==============================================================
*/

void R_CalcInteractionFacing(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                             const kaRenderLightLocal *light, srfCullInfo_t &cullInfo) {
	if (cullInfo.facing != nullptr) {
		return;
	}
	kaVec3 localLightOrigin;
	R_GlobalPointToLocal(ent->modelMatrix, light->globalLightOrigin, localLightOrigin);

	const int numFaces = tri->numIndexes / 3;
	// The planes are stored on the surface itself, despite the const parameter, so later
	// interactions with the same surface can reuse them.
	if (tri->facePlanes == nullptr || !tri->facePlanesDerived) {
		R_DeriveFacePlanes(const_cast<srfTriangles_s *>(tri));
	}

	cullInfo.facing = static_cast<unsigned char *>(R_StaticAlloc(numFaces + 1));
	if (numFaces > 0 && tri->facePlanes != nullptr) {
		float *distances = static_cast<float *>(R_StaticAlloc(numFaces * sizeof(float)));
		// The value is the light origin's distance from each triangle's plane. Zero counts as
		// facing, so a light lying exactly in the plane faces the triangle.
		SIMDProcessor->Dot(distances, localLightOrigin, tri->facePlanes, numFaces);
		SIMDProcessor->CmpGE(cullInfo.facing, distances, 0.0f, numFaces);
		R_StaticFree(distances);
	} else if (numFaces > 0) {
		// Without planes, all triangles are treated as facing the light.
		std::memset(cullInfo.facing, 1, numFaces);
	}
	cullInfo.facing[numFaces] = 1;
}

void R_CullBitsOnePass(unsigned char *cullBits, const kaPlane planes[6], int frontBits, const kaDrawVert *verts,
                       int numVerts) {
	int numActive = 0;
	__m128 pa[6], pb[6], pc[6], pd[6];
	int bits[6];
	for (int i = 0; i < 6; i++) {
		// Planes that the whole surface already clears are dropped and the rest packed together,
		// with bits keeping their original numbers. For frontBits = 5, planes 1, 3, 4 and 5
		// remain, with bits 2, 8, 16 and 32.
		if ((frontBits & (1 << i)) != 0) {
			continue;
		}
		pa[numActive] = _mm_set1_ps(planes[i][0]);
		pb[numActive] = _mm_set1_ps(planes[i][1]);
		pc[numActive] = _mm_set1_ps(planes[i][2]);
		pd[numActive] = _mm_set1_ps(planes[i][3]);
		bits[numActive] = 1 << i;
		numActive++;
	}
	const __m128 epsilon = _mm_set1_ps(LIGHT_CLIP_EPSILON);

	int v = 0;
	for (; v + 4 <= numVerts; v += 4) {
		// Each load reads xyz and the four bytes after it, so kaDrawVert must have further data
		// behind xyz. After the transpose x, y and z hold one coordinate of four vertices each,
		// and w is unused.
		__m128 x = _mm_loadu_ps(&verts[v + 0].xyz.x);
		__m128 y = _mm_loadu_ps(&verts[v + 1].xyz.x);
		__m128 z = _mm_loadu_ps(&verts[v + 2].xyz.x);
		__m128 w = _mm_loadu_ps(&verts[v + 3].xyz.x);
		_MM_TRANSPOSE4_PS(x, y, z, w);
		int out[4] = {0, 0, 0, 0};
		for (int p = 0; p < numActive; p++) {
			// The same sum in the same order as the per-plane dot products, so the bits agree.
			const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(pa[p], x), _mm_mul_ps(pb[p], y)), _mm_mul_ps(pc[p], z));
			// Mask bit k belongs to vertex v + k. It is set when the vertex is outside the plane
			// or less than LIGHT_CLIP_EPSILON inside it.
			const int mask = _mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(sum, pd[p]), epsilon));
			for (int k = 0; k < 4; k++) {
				out[k] |= (mask & (1 << k)) != 0 ? bits[p] : 0;
			}
		}
		for (int k = 0; k < 4; k++) {
			cullBits[v + k] = static_cast<unsigned char>(out[k]);
		}
	}
	// Handles the up to three vertices left over: with 10 vertices the loop above does 8 and this
	// one 2. The sum keeps the same order so that rounding agrees.
	for (; v < numVerts; v++) {
		const kaVec3 &p = verts[v].xyz;
		int out = 0;
		for (int i = 0; i < 6; i++) {
			if ((frontBits & (1 << i)) != 0) {
				continue;
			}
			const kaPlane &plane = planes[i];
			const float d = (plane[0] * p.x + plane[1] * p.y + plane[2] * p.z) + plane[3];
			out |= d < LIGHT_CLIP_EPSILON ? (1 << i) : 0;
		}
		cullBits[v] = static_cast<unsigned char>(out);
	}
}

void R_CalcInteractionCullBits(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                               const kaRenderLightLocal *light, srfCullInfo_t &cullInfo) {
	if (cullInfo.cullBits != nullptr) {
		return;
	}

	int frontBits = 0;
	for (int i = 0; i < 6; i++) {
		// Frustum planes face out, so they are negated to make positive distances mean inside.
		// Working in the entity's space avoids transforming the vertices.
		R_GlobalPlaneToLocal(ent->modelMatrix, -light->frustumPlanes[i], cullInfo.localLightPlanes[i]);
		// When the whole bounding box is at least the epsilon inside a plane, so is every vertex
		// within it, and that plane needs no vertex tests. This relies on the surface's bounds
		// being up to date.
		if (tri->bounds.PlaneDistance(cullInfo.localLightPlanes[i]) >= LIGHT_CLIP_EPSILON) {
			frontBits |= 1 << i;
		}
	}
	// 63 is all six bits set. The marker stands in for an array of zeros and is not an allocation,
	// so users must compare against it before reading bits.
	if (frontBits == 63) {
		cullInfo.cullBits = LIGHT_CULL_ALL_FRONT;
		return;
	}

	const int numVerts = tri->numVerts > 0 ? tri->numVerts : 0;
	cullInfo.cullBits = static_cast<unsigned char *>(R_StaticAlloc(numVerts > 0 ? numVerts : 1));

	// The single pass reads tri->verts, so surfaces with silTraceVerts take the loop below. It is
	// also limited to the SSE2 processor, whose result it is written to match.
	if (tri->silTraceVerts == nullptr && r_cullBitsOnePass.GetBool() &&
	    std::strcmp(SIMDProcessor->GetName(), "SSE2") == 0) {
		R_CullBitsOnePass(cullInfo.cullBits, cullInfo.localLightPlanes, frontBits, tri->verts, numVerts);
		return;
	}

	// The array must start at zero because each plane adds just its own bit, and skipped planes
	// must leave theirs clear.
	SIMDProcessor->Memset(cullInfo.cullBits, 0, numVerts);
	if (numVerts == 0) {
		return;
	}
	float *distances = static_cast<float *>(R_StaticAlloc(numVerts * sizeof(float)));
	for (int i = 0; i < 6; i++) {
		if ((frontBits & (1 << i)) != 0) {
			continue;
		}
		const kaPlane &plane = cullInfo.localLightPlanes[i];
		if (tri->silTraceVerts != nullptr) {
			for (int j = 0; j < numVerts; j++) {
				const moSilTraceVertT &p = tri->silTraceVerts[j];
				distances[j] = (plane[0] * p.x + plane[1] * p.y + plane[2] * p.z) + plane[3];
			}
		} else {
			SIMDProcessor->Dot(distances, plane, tri->verts, numVerts);
		}
		// Sets bit i where the distance is below the epsilon. A vertex 0.05 inside plane 3 and far
		// inside the others ends with the value 8.
		SIMDProcessor->CmpLT(cullInfo.cullBits, static_cast<unsigned char>(i), distances, LIGHT_CLIP_EPSILON, numVerts);
	}
	R_StaticFree(distances);
}

void R_FreeInteractionCullInfo(srfCullInfo_t &cullInfo) {
	if (cullInfo.facing != nullptr) {
		R_StaticFree(cullInfo.facing);
		cullInfo.facing = nullptr;
	}
	if (cullInfo.cullBits != nullptr) {
		// The marker is an all-ones address that did not come from R_StaticAlloc, so it must not
		// be passed to R_StaticFree. Nulling the pointers lets the next calculation run again.
		if (cullInfo.cullBits != LIGHT_CULL_ALL_FRONT) {
			R_StaticFree(cullInfo.cullBits);
		}
		cullInfo.cullBits = nullptr;
	}
}
