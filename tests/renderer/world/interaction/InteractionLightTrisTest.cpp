// Light triangles of one surface under one light, checked against an independent Python reckoning
// (tests/fixtures/world/light_tris.py), and the PBR back-face set.

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/interaction/Interaction.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/PointLight.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds random and hand-made meshes, lights each with one point light through R_CreateLightTris
// or R_CreateInteractionLightTris, and checks the index lists and bounds that come back. The
// fixture swaps the global render system and geometry hooks for the test's span and frees the
// meshes on the way out. The first test gathers results over a table of cases while writing the
// same cases as text, then runs the Python script once and compares its answer with each result in
// order. The other tests work out their expected counts from the geometry itself.
kaMat3 Rotation(float yaw, float pitch) {
	const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
	// Rows are the axis vectors; yaw about z then pitch about the new y.
	return kaMat3(kaVec3(cy * cp, sy * cp, -sp), kaVec3(-sy, cy, 0.0f), kaVec3(cy * sp, sy * sp, cp));
}

// Owns the surfaces through two lists: sources holds meshes built by the tests, made holds light
// sets returned by the renderer. Tests never free a surface themselves, so an ASSERT that leaves a
// test early still leaks none that were listed.
class InteractionLightTrisTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		// Copies the struct rather than the pointer, so installing other hooks on the next line
		// cannot alter what TearDown puts back.
		savedHooks = *RenderGeo_GetHooks();
		R_InstallRenderGeoHooks();
		// Passing true selects the generic processor, so each test starts from it even if an
		// earlier one stopped while SSE2 was active.
		kaSIMD::InitProcessor("test", true);
	}
	void TearDown() override {
		// Light sets borrow the vertices of their source mesh, so they are freed first, while
		// those vertices still exist. Both loops run before the hooks and render system are
		// restored, because the surfaces were allocated under the ones set up here.
		for (srfTriangles_s *tri : made) {
			R_ReallyFreeStaticTriSurf(tri);
		}
		for (srfTriangles_s *tri : sources) {
			R_ReallyFreeStaticTriSurf(tri);
		}
		R_ShutdownFrameData();
		RenderGeo_SetHooks(&savedHooks);
		renderSystem = savedRenderSystem;
	}

	// A random cloud of triangles around the origin in entity space.
	srfTriangles_s *RandomMesh(std::mt19937 &rng, int numVerts, int numTris, float spread) {
		std::uniform_real_distribution<float> coord(-spread, spread);
		// Both ends of this range are included, hence numVerts - 1. The generator is passed by
		// reference and advances, so successive calls give different meshes.
		std::uniform_int_distribution<int> pick(0, numVerts - 1);
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, numVerts);
		tri->numVerts = numVerts;
		tri->bounds.Clear();
		for (int i = 0; i < numVerts; i++) {
			tri->verts[i].Clear();
			tri->verts[i].xyz = kaVec3(coord(rng), coord(rng), coord(rng));
			tri->bounds.AddPoint(tri->verts[i].xyz);
		}
		R_AllocStaticTriSurfIndexes(tri, numTris * 3);
		tri->numIndexes = numTris * 3;
		for (int t = 0; t < numTris; t++) {
			int a = pick(rng), b = pick(rng), c = pick(rng);
			// Redraws until the three corners are different vertices. This needs numVerts to be at
			// least 3, or the loops would never end. Whole triangles may still repeat, and some
			// vertices may go unused although the bounds include them.
			while (b == a) {
				b = pick(rng);
			}
			while (c == a || c == b) {
				c = pick(rng);
			}
			tri->indexes[t * 3 + 0] = a;
			tri->indexes[t * 3 + 1] = b;
			tri->indexes[t * 3 + 2] = c;
		}
		sources.push_back(tri);
		return tri;
	}

	// Lets null through unlisted, so it can wrap a call directly even where null is the expected
	// result.
	srfTriangles_s *Keep(srfTriangles_s *tri) {
		if (tri != nullptr) {
			made.push_back(tri);
		}
		return tri;
	}

	// Appends one case in the word-tagged text form the Python script reads: six planes of four
	// numbers, origin and axis rows, light origin, the two flags, then counted vertices and
	// triangles. Field order is a contract with that script.
	static void WriteCase(std::ostringstream &out, const kaRenderLightLocal &light, const kaRenderEntityLocal &entity,
	                      const srfTriangles_s *tri, bool backFaces, bool precise) {
		// Nine significant digits are enough to bring a float back exactly, so the script works
		// from the same inputs as the renderer.
		out.precision(9);
		out << "case\nplanes";
		for (int i = 0; i < 6; i++) {
			for (int j = 0; j < 4; j++) {
				out << " " << light.frustumPlanes[i][j];
			}
		}
		out << "\nentity " << entity.parms.origin.x << " " << entity.parms.origin.y << " " << entity.parms.origin.z;
		for (int r = 0; r < 3; r++) {
			for (int c = 0; c < 3; c++) {
				out << " " << entity.parms.axis[r][c];
			}
		}
		out << "\nlight " << light.globalLightOrigin.x << " " << light.globalLightOrigin.y << " "
		    << light.globalLightOrigin.z << "\nflags " << (backFaces ? 1 : 0) << " " << (precise ? 1 : 0)
		    << "\nverts " << tri->numVerts << "\n";
		for (int i = 0; i < tri->numVerts; i++) {
			out << tri->verts[i].xyz.x << " " << tri->verts[i].xyz.y << " " << tri->verts[i].xyz.z << "\n";
		}
		out << "tris " << tri->numIndexes / 3 << "\n";
		for (int i = 0; i < tri->numIndexes; i += 3) {
			out << tri->indexes[i] << " " << tri->indexes[i + 1] << " " << tri->indexes[i + 2] << "\n";
		}
	}

	ScopedConsoleSystems console;
	kaRenderSystem *savedRenderSystem = nullptr;
	renderGeoHooks_s savedHooks = {};
	std::vector<srfTriangles_s *> sources;
	std::vector<srfTriangles_s *> made;
};

TEST_F(InteractionLightTrisTest, LightTrianglesAgreeWithTheIndependentReckoning) {
	struct lightTrisCase_t {
		bool backFaces;
		bool precise;
		float radius; // of the light around a point inside the mesh; large ones hold every vertex
		const char *processor;
	};
	// Eight cases run three times each give 24 results. The first five use a small radius and so
	// supply 15 runs in which the light can cut the mesh.
	const lightTrisCase_t cases[] = {
	    {false, false, 9.0f, "generic"}, {true, false, 9.0f, "generic"}, {false, true, 9.0f, "generic"},
	    {true, true, 7.0f, "SSE2"},      {false, false, 9.0f, "SSE2"},   {false, false, 500.0f, "generic"},
	    {true, false, 500.0f, "SSE2"},   {false, true, 500.0f, "SSE2"},
	};
	std::mt19937 rng(1151);
	std::ostringstream input;
	std::vector<std::vector<int>> results;
	std::vector<kaBounds> bounds;
	for (const lightTrisCase_t &c : cases) {
		for (int repeat = 0; repeat < 3; repeat++) {
			// The precise setting reaches the renderer through this variable, not as an argument,
			// so it must stay in scope across the R_CreateLightTris call.
			ScopedCVar precise(r_usePreciseTriangleInteractions, c.precise ? "1" : "0");
			kaSIMD::InitProcessor("test", std::strcmp(c.processor, "generic") == 0);
			srfTriangles_s *tri = RandomMesh(rng, 80, 150, 20.0f);
			kaRenderEntityLocal entity;
			entity.parms.origin = kaVec3(100.0f + repeat * 7.0f, -40.0f, 12.0f);
			entity.parms.axis = Rotation(0.4f + repeat, 0.3f * repeat);
			// Must follow the origin and axis assignments and come before the light is placed,
			// since the light's position is taken through this matrix.
			R_AxisToModelMatrix(entity.parms.axis, entity.parms.origin, entity.modelMatrix);
			kaRenderLightLocal light;
			kaVec3 lightAt;
			// The light is chosen in entity space, inside the mesh's ±20 cube, then moved to world
			// space, so it stays within the mesh however the entity is turned or shifted.
			R_LocalPointToGlobal(entity.modelMatrix, kaVec3(5.0f, -3.0f, 2.0f + repeat), lightAt);
			PlaceTestPointLight(light, lightAt, c.radius);
			srfCullInfo_t cullInfo = {};
			// The last argument keeps an empty set instead of returning null, so every run adds a
			// result and the lists stay in step with the script's output.
			srfTriangles_s *lit = Keep(R_CreateLightTris(&entity, tri, &light, nullptr, cullInfo, c.backFaces, true));
			// No vertex can be more than about 42 units from the light, so a radius of 500 must
			// put them all in front of every plane.
			if (c.radius > 100.0f) {
				EXPECT_EQ(cullInfo.cullBits, LIGHT_CULL_ALL_FRONT);
			}
			R_FreeInteractionCullInfo(cullInfo);
			ASSERT_NE(lit, nullptr);
			results.emplace_back(lit->indexes, lit->indexes + lit->numIndexes);
			bounds.push_back(lit->bounds);
			WriteCase(input, light, entity, tri, c.backFaces, c.precise);
		}
	}
	ScopedTempDir dir("lighttris");
	const std::string path = dir.Write("cases.txt", input.str());
	const CommandResult oracle =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/light_tris.py", {path});
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	std::vector<std::string> lines;
	std::istringstream text(oracle.out);
	for (std::string line; std::getline(text, line);) {
		lines.push_back(line);
	}
	ASSERT_EQ(lines.size(), results.size() * 2);
	size_t partialKept = 0;
	for (size_t i = 0; i < results.size(); i++) {
		std::istringstream kept(lines[i * 2]);
		std::string word;
		kept >> word;
		ASSERT_EQ(word, "kept");
		std::vector<int> expected;
		for (int index; kept >> index;) {
			expected.push_back(index);
		}
		// Compares triangle order and corner order too, not just which triangles were kept.
		EXPECT_EQ(results[i], expected) << "case " << i;
		std::istringstream box(lines[i * 2 + 1]);
		box >> word;
		ASSERT_EQ(word, "bounds");
		std::string first;
		box >> first;
		// An empty box is written as one word with no numbers after it. Skipping ahead also leaves
		// such a case out of the partial count.
		if (first == "cleared") {
			EXPECT_TRUE(bounds[i].IsCleared()) << "case " << i;
			continue;
		}
		float values[6];
		values[0] = std::stof(first);
		for (int k = 1; k < 6; k++) {
			box >> values[k];
		}
		for (int k = 0; k < 6; k++) {
			// k / 3 picks the minimum or maximum corner and k % 3 the axis, so k = 4 is the
			// maximum y.
			EXPECT_NEAR(bounds[i][k / 3][k % 3], values[k], 1e-3f) << "case " << i << " bound " << k;
		}
		// Dividing by the three repeats leads back to the case: result 14 is case 4 with radius 9,
		// result 15 is case 5 with radius 500. 450 is 150 triangles times three indexes, so both
		// numbers must change along with the loops above.
		if (cases[i / 3].radius < 100.0f && expected.size() < 450u) {
			partialKept++;
		}
	}
	// The partial lights really cut the meshes, so the keep rules were exercised.
	EXPECT_GE(partialKept, 12u);
	kaSIMD::InitProcessor("test", true);
}

// The mesh lies within 5 units of the origin and the light reaches 10 units around x = 1000, so no
// triangle is touched. Back faces are asked for, which leaves distance as the only ground for
// dropping one.
TEST_F(InteractionLightTrisTest, AnUnlitSetIsFreedUnlessKeptAndAKeptOneHasClearedBounds) {
	std::mt19937 rng(7);
	srfTriangles_s *tri = RandomMesh(rng, 20, 30, 5.0f);
	kaRenderEntityLocal entity;
	entity.parms.axis.Identity();
	R_AxisToModelMatrix(entity.parms.axis, entity.parms.origin, entity.modelMatrix);
	kaRenderLightLocal light;
	PlaceTestPointLight(light, kaVec3(1000.0f, 0.0f, 0.0f), 10.0f);
	for (const bool keepEmpty : {false, true}) {
		srfCullInfo_t cullInfo = {};
		srfTriangles_s *lit = Keep(R_CreateLightTris(&entity, tri, &light, nullptr, cullInfo, true, keepEmpty));
		R_FreeInteractionCullInfo(cullInfo);
		if (!keepEmpty) {
			EXPECT_EQ(lit, nullptr);
			continue;
		}
		ASSERT_NE(lit, nullptr);
		EXPECT_EQ(lit->numIndexes, 0);
		EXPECT_TRUE(lit->bounds.IsCleared());
		EXPECT_EQ(lit->verts, tri->verts); // the source's vertices are lent, not copied
	}
}

TEST_F(InteractionLightTrisTest, BackFacesAreLitForEntitiesThatCastNoShadowAndForNoSelfShadowMaterials) {
	std::mt19937 rng(99);
	srfTriangles_s *tri = RandomMesh(rng, 40, 80, 10.0f);
	kaRenderLightLocal light;
	// The light sits amid the mesh and reaches far past it, so a triangle could be dropped only
	// for facing away.
	PlaceTestPointLight(light, kaVec3(0.0f, 0.0f, 0.0f), 500.0f);
	kaMaterial noSelfShadow;
	MaterialBuilder(noSelfShadow).Flags(MTL_NO_SELF_SHADOW);
	struct backFaceCase_t {
		bool castsNoShadow;
		const kaMaterial *material;
		const char *allBackFaces;
	};
	// Each row turns on exactly one reason for lighting back faces: the entity, the material or
	// the console variable. The call below passes false for back faces, so that reason alone has
	// to bring them in.
	const backFaceCase_t cases[] = {
	    {true, nullptr, "0"}, {false, &noSelfShadow, "0"}, {false, nullptr, "1"}};
	for (const backFaceCase_t &c : cases) {
		ScopedCVar all(r_lightAllBackFaces, c.allBackFaces);
		kaRenderEntityLocal entity;
		entity.parms.axis.Identity();
		entity.parms.castsNoShadow = c.castsNoShadow;
		R_AxisToModelMatrix(entity.parms.axis, entity.parms.origin, entity.modelMatrix);
		srfCullInfo_t cullInfo = {};
		srfTriangles_s *lit = Keep(R_CreateLightTris(&entity, tri, &light, c.material, cullInfo, false, false));
		EXPECT_EQ(cullInfo.facing, nullptr); // no facing is needed once back faces are lit
		R_FreeInteractionCullInfo(cullInfo);
		ASSERT_NE(lit, nullptr);
		EXPECT_EQ(lit->numIndexes, tri->numIndexes);
	}
	noSelfShadow.FreeData();
}

TEST_F(InteractionLightTrisTest, APbrSurfaceBuildsABackFaceSetOnlyWhenSomeTrianglesFaceAway) {
	kaMaterial pbr;
	MaterialBuilder(pbr).AddStage(nullptr, STAGE_DIFFUSE);
	pbr.pbr.hasPBR = true;
	kaRenderLightLocal light;
	PlaceTestPointLight(light, kaVec3(0.0f, 0.0f, 50.0f), 500.0f);
	kaRenderEntityLocal entity;
	entity.parms.axis.Identity();
	R_AxisToModelMatrix(entity.parms.axis, entity.parms.origin, entity.modelMatrix);

	// Two triangles in z = 0; the light above sees the front of the first and, wound the other way,
	// the back of the second.
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, 4);
	tri->numVerts = 4;
	const kaVec3 corners[4] = {kaVec3(-10, -10, 0), kaVec3(10, -10, 0), kaVec3(10, 10, 0), kaVec3(-30, 10, 0)};
	tri->bounds.Clear();
	for (int i = 0; i < 4; i++) {
		tri->verts[i].Clear();
		tri->verts[i].xyz = corners[i];
		tri->bounds.AddPoint(corners[i]);
	}
	R_AllocStaticTriSurfIndexes(tri, 6);
	tri->numIndexes = 6;
	// Clockwise seen from above is the front here. Corners 0, 2, 1 have edges (20, 20) and (20,
	// 0), whose cross product has z = -400; 0, 3, 2 gives -800, so both face the light.
	const int facing[6] = {0, 2, 1, 0, 3, 2};
	std::memcpy(tri->indexes, facing, sizeof(facing));
	sources.push_back(tri);

	surfaceInteraction_t whole = {};
	whole.ambientTris = tri;
	whole.shader = &pbr;
	R_CreateInteractionLightTris(&entity, &light, whole);
	R_FreeInteractionCullInfo(whole.cullInfo);
	ASSERT_NE(Keep(whole.lightTris), nullptr);
	EXPECT_EQ(whole.lightTris->numIndexes, 6);
	// With nothing facing away, a back-face set would only repeat the lit set, so none is made.
	EXPECT_EQ(whole.backFaceLightTris, nullptr);

	// Swapping the last two corners of the second triangle turns its z from -800 to 800, so it now
	// faces away from the light.
	const int mixed[6] = {0, 2, 1, 0, 2, 3};
	std::memcpy(tri->indexes, mixed, sizeof(mixed));
	// The surface is reused with new winding, so planes derived for the old indexes no longer fit.
	// Clearing the flag has them derived again; otherwise the second triangle would still count as
	// facing the light.
	tri->facePlanesDerived = false;
	surfaceInteraction_t half = {};
	half.ambientTris = tri;
	half.shader = &pbr;
	R_CreateInteractionLightTris(&entity, &light, half);
	R_FreeInteractionCullInfo(half.cullInfo);
	ASSERT_NE(Keep(half.lightTris), nullptr);
	ASSERT_NE(Keep(half.backFaceLightTris), nullptr);
	EXPECT_EQ(half.lightTris->numIndexes, 3);
	// The back-face set holds the front triangle as well as the one facing away, hence six indexes
	// and not three. The front triangle alone reaches only x = -10; corner 3 at x = -30 belongs to
	// the other one.
	EXPECT_EQ(half.backFaceLightTris->numIndexes, 6);
	// The lit set takes the bounds of the back-face set, which reach the far corner.
	EXPECT_FLOAT_EQ(half.lightTris->bounds[0].x, -30.0f);
	pbr.FreeData();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
