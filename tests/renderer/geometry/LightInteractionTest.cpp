// Light transforms, projection, frusta and derived data, the record defaults, and the facing and
// cull bits of an interaction.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/MeshFixtures.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/TriSurfPools.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/ConsoleSystems.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds light, entity and surface records by hand, runs the renderer's geometry functions on them
// and compares the results with worked values or a second calculation. The main fixture starts
// SIMD and the surface pools before a test and shuts the pools down after it. A derived light
// holds a frustum surface from those pools, so it must be freed inside the test. The material
// tests need declarations, so they use another fixture and start the pools themselves. The cull
// tests extend the main fixture with console variables, an entity and a light whose planes are
// written directly, without deriving them.
kaImage *Token(int n) {
	// Tokens are distinct addresses with no kaImage behind them, so they may be compared but not
	// dereferenced. n must stay within 0 to 3.
	static char tokens[4];
	return reinterpret_cast<kaImage *>(&tokens[n]);
}

// Builds an orthonormal axis: forward from the two angles, a horizontal left, and up as their
// cross product. Yaw 90 and pitch 0 give forward (0, 1, 0), left (-1, 0, 0) and up (0, 0, 1); a
// positive pitch tips forward down. The length check in the round trip test relies on the rows
// being unit and perpendicular.
kaMat3 RotationAxis(float yawDegrees, float pitchDegrees) {
	const float y = yawDegrees * 3.14159265f / 180.0f;
	const float p = pitchDegrees * 3.14159265f / 180.0f;
	const kaVec3 f(std::cos(y) * std::cos(p), std::sin(y) * std::cos(p), -std::sin(p));
	const kaVec3 l(-std::sin(y), std::cos(y), 0.0f);
	return kaMat3(f, l, f.Cross(l));
}

class LightGeometryTest : public LibTest {
protected:
	void SetUp() override {
		kaSIMD::Init();
		// The second argument selects the generic processor when true. The cull tests switch it,
		// and their teardown sets it back to false.
		kaSIMD::InitProcessor("test", false);
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		// An empty table replaces any hooks left by an earlier test.
		RenderGeo_SetHooks(&none);
		// With a falloff image of its own the material needs no default light material, which
		// would have to come from the declarations.
		material.lightFalloffImage = Token(0);
	}
	void TearDown() override {
		R_ShutdownTriSurfData();
	}

	// A point light at the origin that needs no declarations.
	void PointLight(kaRenderLightLocal &light, const kaVec3 &radius) {
		// The centre, the parallel flag and the projection vectors are left alone. In a new record
		// they are zero, so a test can set them after this call. The light points at the fixture's
		// material and must not outlive it.
		light.parms.axis = mat3_identity;
		light.parms.origin.Zero();
		light.parms.isPointLight = true;
		light.parms.lightRadius = radius;
		light.parms.lightMaterial = &material;
	}

	kaMaterial material;
};

TEST_F(LightGeometryTest, ThePointLightsProjectionScalesItsRadius) {
	kaRenderLightLocal light;
	PointLight(light, kaVec3(100, 200, 50));
	R_DeriveLightData(&light);
	// The scale is 0.5 / radius and the offset 0.5, so x = -100 maps to 0, the light to 0.5 and x
	// = 100 to 1. Plane 2 is the divisor, constant 1 for a point light, and plane 3 is the falloff
	// along z: 0.5 / 50 = 0.01.
	const kaPlane expected[4] = {{0.005f, 0, 0, 0.5f}, {0, 0.0025f, 0, 0.5f}, {0, 0, 0, 1}, {0, 0, 0.01f, 0.5f}};
	for (int i = 0; i < 4; i++) {
		for (int k = 0; k < 4; k++) {
			EXPECT_FLOAT_EQ(light.projectionPlanes[i][k], expected[i][k]) << i << " " << k;
		}
	}
	// The frustum is the box of the radius, normals out.
	const kaPlane box[6] = {{-1, 0, 0, -100}, {0, -1, 0, -200}, {1, 0, 0, -100},
	                        {0, 1, 0, -200}, {0, 0, -1, -50}, {0, 0, 1, -50}};
	// The sides come in the order -x, -y, +x, +y, -z, +z. Side 2 is x - 100: -100 at the light, 0
	// on the face, positive outside. Other tests here index the planes by this order.
	for (int i = 0; i < 6; i++) {
		for (int k = 0; k < 4; k++) {
			EXPECT_NEAR(light.frustumPlanes[i][k], box[i][k], 1e-3) << i << " " << k;
		}
	}
	// The frustum surface belongs to the pools, so it has to go back before TearDown shuts them
	// down.
	R_FreeLightDefFrustum(&light);
}

TEST_F(LightGeometryTest, AParallelLightWithoutACentreCastsFromStraightAbove) {
	kaRenderLightLocal light;
	PointLight(light, kaVec3(64, 64, 64));
	light.parms.origin.Set(10, 20, 30);
	light.parms.isParallel = true;
	R_DeriveLightData(&light);
	EXPECT_FLOAT_EQ(light.globalLightOrigin.x, 10);
	EXPECT_FLOAT_EQ(light.globalLightOrigin.y, 20);
	// With a zero centre the direction falls back to +z and the origin moves 100000 units along
	// it: 30 + 100000 = 100030, which a float holds exactly.
	EXPECT_FLOAT_EQ(light.globalLightOrigin.z, 100030);

	// With a centre, a non-parallel light casts from the centre in its axis.
	light.parms.isParallel = false;
	light.parms.axis = kaMat3(kaVec3(0, 1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, 1));
	// The axis turns local x into world y, so the centre (5, 0, 2) becomes (0, 5, 2), and added to
	// the origin (10, 20, 30) it gives (10, 25, 32).
	light.parms.lightCenter.Set(5, 0, 2);
	R_DeriveLightData(&light);
	EXPECT_NEAR(light.globalLightOrigin.x, 10, 1e-5);
	EXPECT_NEAR(light.globalLightOrigin.y, 25, 1e-5);
	EXPECT_NEAR(light.globalLightOrigin.z, 32, 1e-5);
	R_FreeLightDefFrustum(&light);
}

TEST_F(LightGeometryTest, AProjectedLightsTargetLandsInTheMiddleOfItsTexture) {
	kaRenderLightLocal light;
	light.parms.axis = RotationAxis(30, 10);
	light.parms.origin.Set(-5, 7, 100);
	light.parms.projTarget.Set(0, 0, -100);
	light.parms.projRight.Set(50, 0, 0);
	light.parms.projUp.Set(0, 40, 0);
	light.parms.projStart.Set(0, 0, -1);
	light.parms.projEnd.Set(0, 0, -100);
	light.parms.lightMaterial = &material;
	R_DeriveLightData(&light);
	kaVec3 target, corner;
	R_LocalPointToGlobal(light.modelMatrix, light.parms.projTarget, target);
	R_LocalPointToGlobal(light.modelMatrix, light.parms.projTarget + light.parms.projRight + light.parms.projUp, corner);
	const auto st = [&light](const kaVec3 &p, int i) {
		// Planes 0 and 1 give s and t before the perspective divide; plane 2 is the divisor and
		// grows with the distance from the light.
		return light.projectionPlanes[i].Distance(p) / light.projectionPlanes[2].Distance(p);
	};
	EXPECT_NEAR(st(target, 0), 0.5f, 1e-4);
	EXPECT_NEAR(st(target, 1), 0.5f, 1e-4);
	EXPECT_NEAR(st(corner, 0), 1.0f, 1e-4);
	// The corner lies at projRight plus projUp, yet t is 0 there: s grows along projRight while t
	// falls along projUp.
	EXPECT_NEAR(st(corner, 1), 0.0f, 1e-4);
	// Half way to the target is inside the frustum, a point behind the light is not.
	kaVec3 halfWay;
	R_LocalPointToGlobal(light.modelMatrix, light.parms.projTarget * 0.5f, halfWay);
	for (int i = 0; i < 6; i++) {
		EXPECT_LT(light.frustumPlanes[i].Distance(halfWay), 0.0f) << i;
	}
	// Plane 4 is the side at projStart. The origin lies one unit short of it, so this plane puts
	// it outside; the four planes through the apex could not do so.
	EXPECT_GT(light.frustumPlanes[4].Distance(light.parms.origin), 0.0f);
	ASSERT_EQ(light.numShadowFrustums, 1);
	EXPECT_TRUE(light.shadowFrustums[0].addClipSilhouettes);
	R_FreeLightDefFrustum(&light);
}

TEST_F(LightGeometryTest, DerivingAgainFreesTheFrustumItMadeBefore) {
	kaRenderLightLocal light;
	PointLight(light, kaVec3(100, 100, 100));
	R_DeriveLightData(&light);
	// Counted after the first derivation, so it includes this light's surface. An equal count
	// after the second derivation shows that one surface was freed for the one made, and freeing
	// the light must then bring it to one less.
	const int surfaces = srfTrianglesAllocator.GetAllocCount();
	ASSERT_NE(light.frustumTris, nullptr);
	// Six sides with four corners each; the sides do not share vertices.
	EXPECT_EQ(light.frustumTris->numVerts, 24);
	for (kaWinding *w : light.frustumWindings) {
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(w->GetNumPoints(), 4);
	}
	R_DeriveLightData(&light);
	EXPECT_EQ(srfTrianglesAllocator.GetAllocCount(), surfaces);
	R_FreeLightDefFrustum(&light);
	EXPECT_EQ(srfTrianglesAllocator.GetAllocCount(), surfaces - 1);
	EXPECT_EQ(light.frustumTris, nullptr);
	for (kaWinding *w : light.frustumWindings) {
		EXPECT_EQ(w, nullptr);
	}
}

TEST_F(LightGeometryTest, ALightWithoutAFiniteProjectionLightsNothingAndSaysSoOnce) {
	struct Case {
		const char *what;
		bool point;
		kaVec3 radius;
		kaVec3 right;
	};
	const Case cases[] = {{"zero radius", true, kaVec3(0, 64, 64), kaVec3(1, 0, 0)},
	                      {"zero right vector", false, kaVec3(0, 0, 0), kaVec3(0, 0, 0)}};
	for (const Case &c : cases) {
		kaRenderLightLocal light;
		// The warning has to name the light by its index, so the index is set to something other
		// than the default 0.
		light.index = 7;
		PointLight(light, c.radius);
		// PointLight turned the flag on, so the case sets it afterwards. The flag decides which
		// fields count: the zero radius spoils the first case, the zero right vector the second.
		light.parms.isPointLight = c.point;
		light.parms.projTarget.Set(0, 0, -100);
		light.parms.projRight = c.right;
		light.parms.projUp.Set(0, 40, 0);
		light.parms.projEnd.Set(0, 0, -100);
		Common().Clear();
		R_DeriveLightData(&light);
		R_DeriveLightData(&light);
		// Two derivations of one light leave one warning. The next case has a new light and a
		// cleared log, so it must warn again. This is an ASSERT because the next line reads
		// element 0.
		ASSERT_EQ(Common().warnings.size(), 1u) << c.what;
		EXPECT_NE(Common().warnings[0].find("light 7"), std::string::npos) << Common().warnings[0];
		EXPECT_EQ(light.numShadowFrustums, 0) << c.what;
		// A failed projection still leaves a surface, one without indexes, so code that reads
		// frustumTris finds no null pointer.
		ASSERT_NE(light.frustumTris, nullptr);
		EXPECT_EQ(light.frustumTris->numIndexes, 0);
		// Every point is outside the frustum, so no surface gets an interaction.
		const kaVec3 probes[] = {kaVec3(0, 0, 0), kaVec3(0, 0, -50), kaVec3(1e6f, -1e6f, 3)};
		// A probe must be outside all six planes, not just one, so a cull by any single plane
		// already rejects it.
		for (const kaPlane &p : light.frustumPlanes) {
			for (const kaVec3 &v : probes) {
				EXPECT_GT(p.Distance(v), 0.0f) << c.what;
			}
		}
		R_FreeLightDefFrustum(&light);
	}
}

TEST_F(LightGeometryTest, TheLightFrustumOfADescriptionNeedsNoWorld) {
	renderLight_s parms;
	std::memset(&parms, 0, sizeof(parms));
	parms.axis = mat3_identity;
	parms.origin.Set(1, 2, 3);
	parms.isPointLight = true;
	parms.lightRadius.Set(10, 20, 30);
	parms.lightMaterial = &material;
	// The planes go into the caller's array and the count must be unchanged afterwards, so there
	// is no light to free here.
	const int surfaces = srfTrianglesAllocator.GetAllocCount();
	kaPlane frustum[6];
	R_RenderLightFrustum(parms, frustum);
	EXPECT_EQ(srfTrianglesAllocator.GetAllocCount(), surfaces);
	// Plane 2 is the +x side at 1 + 10 = 11, and plane 5 the +z side at 3 + 30 = 33.
	EXPECT_NEAR(frustum[2].Distance(kaVec3(11, 2, 3)), 0.0f, 1e-4);
	EXPECT_NEAR(frustum[5].Distance(kaVec3(1, 2, 33)), 0.0f, 1e-4);
}

TEST_F(LightGeometryTest, APolytopeOfABoxHasFourCornersASide) {
	const kaPlane box[6] = {{1, 0, 0, -4}, {-1, 0, 0, -4}, {0, 1, 0, -5}, {0, -1, 0, -5}, {0, 0, 1, -6}, {0, 0, -1, -6}};
	kaWinding *windings[6] = {};
	srfTriangles_s *tri = R_PolytopeSurface(6, box, windings);
	EXPECT_EQ(tri->numVerts, 24);
	// Six sides of two triangles with three indexes each: 6 * 2 * 3 = 36.
	EXPECT_EQ(tri->numIndexes, 36);
	EXPECT_NEAR(tri->bounds[0].x, -4, 1e-4);
	EXPECT_NEAR(tri->bounds[1].z, 6, 1e-4);
	for (int i = 0; i < 6; i++) {
		ASSERT_NE(windings[i], nullptr);
		EXPECT_EQ(windings[i]->GetNumPoints(), 4);
		for (int k = 0; k < 4; k++) {
			EXPECT_NEAR(box[i].Distance(kaVec3((*windings[i])[k].x, (*windings[i])[k].y, (*windings[i])[k].z)), 0.0f, 1e-3);
		}
		// The caller owns the windings and deletes them one by one; the surface goes back to the
		// pools separately.
		delete windings[i];
	}
	R_FreeStaticTriSurf(tri);

	// The seventh plane repeats the sixth, so the shape is still a valid box and only the count
	// can cause the error.
	const kaPlane seven[7] = {box[0], box[1], box[2], box[3], box[4], box[5], box[5]};
	try {
		R_PolytopeSurface(7, seven, nullptr);
		FAIL() << "seven planes were accepted";
	} catch (const kaException &e) {
		EXPECT_STREQ(e.GetError(), "R_PolytopeSurface: more than 6 planes");
	}
}

TEST_F(LightGeometryTest, EveryTransformAndItsInverseRoundTrip) {
	// The fixed seed lets a failure be repeated with the same build.
	std::mt19937 rng(95);
	std::uniform_real_distribution<float> u(-10.0f, 10.0f);
	std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
	for (int n = 0; n < 500; n++) {
		float m[16];
		const kaVec3 origin(u(rng) * 10, u(rng) * 10, u(rng) * 10);
		R_AxisToModelMatrix(RotationAxis(angle(rng), angle(rng) / 2), origin, m);
		const kaVec3 p(u(rng), u(rng), u(rng));
		kaVec3 a, b;
		R_LocalPointToGlobal(m, p, a);
		R_GlobalPointToLocal(m, a, b);
		EXPECT_LT((b - p).Length(), 1e-4f);
		R_GlobalPointToLocal(m, p, a);
		R_LocalPointToGlobal(m, a, b);
		EXPECT_LT((b - p).Length(), 1e-4f);
		R_LocalVectorToGlobal(m, p, a);
		R_GlobalVectorToLocal(m, a, b);
		EXPECT_LT((b - p).Length(), 1e-4f);
		// Vectors are rotated but not translated, so their length is kept even with origins up to
		// 100 units away on an axis.
		EXPECT_NEAR(a.Length(), p.Length(), 1e-4f);
		kaVec4 h;
		// The input w is 0, yet the result must include the translation and have w = 1: the
		// function treats its input as a point whatever w holds.
		R_PointTimesMatrix(m, kaVec4(p.x, p.y, p.z, 0.0f), h);
		R_LocalPointToGlobal(m, p, a);
		EXPECT_LT((kaVec3(h.x, h.y, h.z) - a).Length(), 1e-4f);
		EXPECT_EQ(h.w, 1.0f);

		kaPlane plane(u(rng), u(rng), u(rng), u(rng));
		plane.Normalize(false);
		kaPlane global, local;
		R_LocalPlaneToGlobal(m, plane, global);
		R_GlobalPlaneToLocal(m, global, local);
		for (int k = 0; k < 4; k++) {
			EXPECT_NEAR(local[k], plane[k], 1e-4);
		}
		// A local point keeps its distance to the plane in the world.
		R_LocalPointToGlobal(m, p, a);
		EXPECT_NEAR(global.Distance(a), plane.Distance(p), 1e-4);
	}
}

TEST_F(LightGeometryTest, TheRecordsStartZeroedButForTheirMarkers) {
	const kaRenderEntityLocal entity;
	for (float f : entity.modelMatrix) {
		EXPECT_EQ(f, 0.0f);
	}
	for (float f : entity.parms.materialParms) {
		EXPECT_EQ(f, 0.0f);
	}
	EXPECT_EQ(entity.GetIndex(), 0);
	EXPECT_EQ(entity.parms.hModel, nullptr);
	EXPECT_EQ(entity.parms.updateCallback, nullptr);
	EXPECT_EQ(entity.parms.remoteView, nullptr);
	EXPECT_EQ(entity.parms.jointMats, nullptr);
	EXPECT_EQ(entity.parms.jointCount, 0);
	EXPECT_EQ(entity.dynamicModel, nullptr);
	EXPECT_FALSE(entity.modelIsDynamic || entity.modelIsStaticWorld);
	EXPECT_EQ(entity.referenceBounds[0], bounds_zero[0]);
	EXPECT_EQ(entity.referenceBounds[1], bounds_zero[1]);
	EXPECT_EQ(entity.lastModifiedFrameNum, -1);

	const kaRenderLightLocal light;
	renderLight_s zero;
	std::memset(&zero, 0, sizeof(zero));
	zero.detailLevel = 10.0f;
	// Compares the raw bytes of the whole description, so a field that gets a default other than
	// zero must be set in zero as well, as detailLevel is.
	EXPECT_EQ(std::memcmp(&light.parms, &zero, sizeof(zero)), 0);
	EXPECT_EQ(light.GetIndex(), 0);
	EXPECT_EQ(light.lightAreaNum, -1);
	EXPECT_EQ(light.activeLightMaterial, nullptr);
	EXPECT_EQ(light.falloffImage, nullptr);
	EXPECT_EQ(light.frustumTris, nullptr);
	EXPECT_EQ(light.numShadowFrustums, 0);
	EXPECT_EQ(light.globalLightOrigin, vec3_origin);
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(light.frustumWindings[i], nullptr);
		EXPECT_EQ(light.frustumPlanes[i], kaPlane(0, 0, 0, 0));
		EXPECT_FALSE(light.shadowFrustums[i].addClipSilhouettes);
	}
	for (float f : light.modelMatrix) {
		EXPECT_EQ(f, 0.0f);
	}
	EXPECT_FALSE(light.noShadows || light.noShadowMap || light.badProjectionWarned);
}

// The default light materials come from the declarations.
class LightMaterialTest : public DeclFixture {};

TEST_F(LightMaterialTest, AShaderWithoutFalloffTakesTheDefaultOfTheLightsKind) {
	Put("materials/lights.mtr", "lights/defaultPointLight { }\nlights/defaultProjectedLight { }\nlights/bare { }\n");
	declManagerLocal.Init();
	// This fixture does not derive from LightGeometryTest, so SIMD and the pools are started here
	// and the pools are shut down at the end of the test.
	kaSIMD::Init();
	R_InitTriSurfData();
	auto *point = const_cast<kaMaterial *>(declManagerLocal.FindMaterial("lights/defaultPointLight"));
	auto *projected = const_cast<kaMaterial *>(declManagerLocal.FindMaterial("lights/defaultProjectedLight"));
	// The manager hands out const materials; the cast allows a different token to be planted in
	// each default. The bare material gets none.
	point->lightFalloffImage = Token(1);
	projected->lightFalloffImage = Token(2);
	const kaMaterial *bare = declManagerLocal.FindMaterial("lights/bare");

	struct Case {
		bool pointLight;
		const kaMaterial *shader;
		const kaMaterial *expectedShader;
		const kaImage *expectedFalloff;
	};
	// The shader and the falloff are resolved separately. A null shader takes the default of the
	// light's kind; the bare shader stays active but borrows the falloff of that default, so the
	// same shader yields token 1 on a point light and token 2 on a projected one.
	const Case cases[] = {{true, nullptr, point, Token(1)},
	                      {false, nullptr, projected, Token(2)},
	                      {true, bare, bare, Token(1)},
	                      {false, bare, bare, Token(2)}};
	for (const Case &c : cases) {
		kaRenderLightLocal light;
		light.parms.axis = mat3_identity;
		light.parms.isPointLight = c.pointLight;
		light.parms.lightRadius.Set(10, 10, 10);
		light.parms.projTarget.Set(0, 0, -10);
		light.parms.projRight.Set(5, 0, 0);
		light.parms.projUp.Set(0, 5, 0);
		light.parms.projEnd.Set(0, 0, -10);
		light.parms.lightMaterial = c.shader;
		R_DeriveLightData(&light);
		EXPECT_EQ(light.activeLightMaterial, c.expectedShader);
		EXPECT_EQ(light.falloffImage, c.expectedFalloff);
		R_FreeLightDefFrustum(&light);
	}
	R_ShutdownTriSurfData();
}

/*
	Interaction culling
*/

class InteractionCullTest : public LightGeometryTest {
protected:
	void SetUp() override {
		LightGeometryTest::SetUp();
		// The console systems must exist before the static variables register with them, and the
		// tests set r_cullBitsOnePass after that.
		consoles = std::make_unique<ScopedConsoleSystems>();
		kaCVar::RegisterStaticVars();
		// A new entity's matrix is all zeros, which would collapse every transform, so it starts
		// as the identity.
		R_AxisToModelMatrix(mat3_identity, vec3_origin, entity.modelMatrix);
	}
	void TearDown() override {
		// A test may end with the generic processor selected; this keeps it from leaking into the
		// next one.
		kaSIMD::InitProcessor("test", false);
		consoles.reset();
		LightGeometryTest::TearDown();
	}

	// A box light [-10, 10] whose +x plane is 0.1 in front of x = 0.
	void BoxLight() {
		// Normals point out, so a negative distance is inside: at x = 0 the first plane gives
		// -0.1, just the clip distance.
		const kaPlane planes[6] = {{1, 0, 0, -0.1f}, {-1, 0, 0, -10}, {0, 1, 0, -10},
		                           {0, -1, 0, -10},  {0, 0, 1, -10},  {0, 0, -1, -10}};
		for (int i = 0; i < 6; i++) {
			light.frustumPlanes[i] = planes[i];
		}
		light.globalLightOrigin.Set(-5, 0, 0);
	}

	srfTriangles_s *Surface(const std::vector<kaVec3> &points) {
		velmorTest::Mesh mesh;
		for (const kaVec3 &p : points) {
			mesh.verts.push_back(velmorTest::Vertex(p.x, p.y, p.z, 0, 0));
		}
		// Every three points form a triangle with vertices of its own. Left-over points stay as
		// vertices without a triangle: 7 points give 2 triangles and one spare. Adding 2 to i,
		// rather than subtracting from the size, avoids an unsigned wrap with fewer than 3 points.
		for (size_t i = 0; i + 2 < points.size(); i += 3) {
			mesh.indexes.insert(mesh.indexes.end(), {int(i), int(i + 1), int(i + 2)});
		}
		srfTriangles_s *tri = velmorTest::MeshSurface(mesh);
		// MeshSurface does not fill in the bounds. The caller frees the returned surface.
		R_BoundTriSurf(tri);
		return tri;
	}

	std::vector<unsigned char> Bits(const srfTriangles_s *tri) {
		srfCullInfo_t info = {};
		R_CalcInteractionCullBits(&entity, tri, &light, info);
		std::vector<unsigned char> bits;
		// The marker is not an array and must be tested before any read. It is returned as one
		// 0xff byte, which no vertex can produce: six planes use bits 0 to 5, at most 63.
		if (info.cullBits == LIGHT_CULL_ALL_FRONT) {
			bits.assign(1, 0xff);
		} else {
			bits.assign(info.cullBits, info.cullBits + tri->numVerts);
		}
		// The bits were copied above because this call releases the array.
		R_FreeInteractionCullInfo(info);
		return bits;
	}

	std::unique_ptr<ScopedConsoleSystems> consoles;
	kaRenderEntityLocal entity;
	kaRenderLightLocal light;
};

TEST_F(InteractionCullTest, ASurfaceInsideTheLightNeedsNoBits) {
	BoxLight();
	// Moves the +x side out to x = 10, leaving the whole triangle well beyond the clip distance
	// inside all six planes.
	light.frustumPlanes[0] = kaPlane(1, 0, 0, -10);
	srfTriangles_s *tri = Surface({kaVec3(1, 1, 1), kaVec3(2, 1, 1), kaVec3(1, 2, 1)});
	srfCullInfo_t info = {};
	R_CalcInteractionCullBits(&entity, tri, &light, info);
	EXPECT_EQ(info.cullBits, LIGHT_CULL_ALL_FRONT);
	// The inward planes in the entity's space.
	EXPECT_EQ(info.localLightPlanes[0], kaPlane(-1, 0, 0, 10));
	R_CalcInteractionFacing(&entity, tri, &light, info);
	ASSERT_NE(info.facing, nullptr);
	// Freeing has to accept the marker in cullBits alongside a real facing array, and resets both
	// pointers.
	R_FreeInteractionCullInfo(info);
	EXPECT_EQ(info.cullBits, nullptr);
	EXPECT_EQ(info.facing, nullptr);
	R_FreeStaticTriSurf(tri);
}

TEST_F(InteractionCullTest, ExactlyTheClipDistanceInsideIsSafelyInside) {
	BoxLight();
	// Vertex 0 is exactly 0.1 inside plane 0, vertex 1 0.09, vertex 2 beyond it.
	srfTriangles_s *tri = Surface({kaVec3(0, 0, 0), kaVec3(0.01f, 0, 0), kaVec3(0.5f, 0, 0)});
	struct Case {
		bool onePass;
		bool generic;
	};
	// Covers the one-pass path, the per-plane path and the one-pass path on the generic processor;
	// all must agree at the boundary.
	for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
		r_cullBitsOnePass.SetBool(c.onePass);
		kaSIMD::InitProcessor("test", c.generic);
		const std::vector<unsigned char> bits = Bits(tri);
		ASSERT_EQ(bits.size(), 3u);
		// Seen from the inward plane, vertex 0 is at 0.1, vertex 1 at 0.1 - 0.01 = 0.09 and vertex
		// 2 at 0.1 - 0.5 = -0.4. A bit is set when the distance is less than 0.1, so equality
		// leaves it clear. The value 1 is bit 0, for plane 0.
		EXPECT_EQ(bits[0], 0) << c.onePass << c.generic;
		EXPECT_EQ(bits[1], 1) << c.onePass << c.generic;
		EXPECT_EQ(bits[2], 1) << c.onePass << c.generic;
	}
	R_FreeStaticTriSurf(tri);
}

TEST_F(InteractionCullTest, OnePassGivesThePerPlaneBits) {
	std::mt19937 rng(1234);
	std::uniform_real_distribution<float> u(-12.0f, 12.0f);
	for (int n = 0; n < 60; n++) {
		for (int i = 0; i < 6; i++) {
			kaVec3 normal(u(rng), u(rng), u(rng));
			normal.Normalize();
			// The distance term is zero or negative, so the world origin is on the inner side of
			// all six planes and the random volume is not empty.
			light.frustumPlanes[i] = kaPlane(normal.x, normal.y, normal.z, -std::fabs(u(rng)));
		}
		R_AxisToModelMatrix(RotationAxis(u(rng) * 10, u(rng) * 5), kaVec3(u(rng), u(rng), u(rng)), entity.modelMatrix);
		// 6 vertices: one group of four and two left over; other sizes around it.
		const int numVerts = n < 10 ? 6 : 1 + n % 14;
		std::vector<kaVec3> points;
		for (int v = 0; v < numVerts; v++) {
			points.emplace_back(u(rng), u(rng), u(rng));
		}
		srfTriangles_s *tri = Surface(points);
		r_cullBitsOnePass.SetBool(true);
		kaSIMD::InitProcessor("test", false);
		const std::vector<unsigned char> onePass = Bits(tri);
		r_cullBitsOnePass.SetBool(false);
		const std::vector<unsigned char> perPlane = Bits(tri);
		kaSIMD::InitProcessor("test", true);
		r_cullBitsOnePass.SetBool(true);
		const std::vector<unsigned char> generic = Bits(tri);
		// The comparison covers the marker too: if one path finds the surface wholly inside, the
		// others must as well.
		EXPECT_EQ(onePass, perPlane) << n;
		EXPECT_EQ(onePass, generic) << n;

		// The kernel itself, against a plain evaluation of its rule.
		srfCullInfo_t info = {};
		R_CalcInteractionCullBits(&entity, tri, &light, info);
		if (info.cullBits != LIGHT_CULL_ALL_FRONT) {
			// A set bit i says that plane i is already known to be in front, so the kernel must
			// leave that bit clear. With n = 5, planes 0 and 2 are skipped.
			const int frontBits = n % 64 == 63 ? 0 : n % 64;
			std::vector<unsigned char> kernel(numVerts);
			R_CullBitsOnePass(kernel.data(), info.localLightPlanes, frontBits, tri->verts, numVerts);
			for (int v = 0; v < numVerts; v++) {
				int expected = 0;
				for (int i = 0; i < 6; i++) {
					const kaPlane &p = info.localLightPlanes[i];
					const kaVec3 &x = tri->verts[v].xyz;
					// The grouping of the sum affects its rounding, and a distance next to 0.1 has
					// to fall on the same side here as in the kernel.
					const float d = (p[0] * x.x + p[1] * x.y + p[2] * x.z) + p[3];
					expected |= (frontBits & (1 << i)) == 0 && d < 0.1f ? 1 << i : 0;
				}
				EXPECT_EQ(kernel[v], expected) << n << " " << v;
			}
		}
		R_FreeInteractionCullInfo(info);
		R_FreeStaticTriSurf(tri);
	}
}

TEST_F(InteractionCullTest, TheLightOnATrianglesPlaneFacesIt) {
	BoxLight();
	// Triangle 0 in the plane x = -5 through the light, 1 facing it, 2 facing away.
	srfTriangles_s *tri = Surface({kaVec3(-5, 0, 0), kaVec3(-5, 1, 0), kaVec3(-5, 0, 1), kaVec3(0, 0, 0),
	                               kaVec3(0, 1, 0), kaVec3(0, 0, 1), kaVec3(0, 0, 0), kaVec3(0, 0, 1),
	                               kaVec3(0, 1, 0)});
	srfCullInfo_t info = {};
	// Facing is computed without cull bits having been calculated first.
	R_CalcInteractionFacing(&entity, tri, &light, info);
	ASSERT_NE(info.facing, nullptr);
	// A light exactly on the plane counts as facing. For triangle 1, (b - a) x (c - a) points to
	// +x, away from the light at x = -5, and it still faces: the front is the side from which the
	// corners run clockwise. Triangle 2 swaps two corners and so turns away.
	EXPECT_EQ(info.facing[0], 1);
	EXPECT_EQ(info.facing[1], 1);
	EXPECT_EQ(info.facing[2], 0);
	// The array has one entry more than the surface has triangles: 9 indexes make triangles 0 to
	// 2, and entry 3 is the extra one, set to facing.
	EXPECT_EQ(info.facing[3], 1); // the missing triangle of a dangling edge
	R_FreeInteractionCullInfo(info);
	R_FreeStaticTriSurf(tri);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
