// Surface vertex caches and generated texture coordinates, draw surfaces with their registers, sort
// keys and area memo, and view lights with their scissors. The sky coordinates and the scissors are
// checked against NumPy transcriptions (tests/fixtures/world/texgen.py and scissors.py).

#include "support/FakeRenderModels.h"
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/geometry/Winding.h"
#include "lib/math/simd/SIMD.h"
#include "lib/math/simd/SIMD_Generic.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewLights.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/VertexCacheTestAccess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs the renderer's view-building functions against the global tr with a 640 x 480 view and
// checks the records and cache entries they leave behind. SetUp swaps the globals in, and TearDown
// puts them back in an order that keeps the vertex cache alive until the surfaces are released.
// Tests build geometry through Surface, which also registers it for release, and raise
// tr.viewCount where they want a fresh view entity or view light, since those records are reused
// within one view count. ViewLightStepsTest adds a lit material to the same fixture for the steps
// that drop lights, trim scissors and size shadow tiles.
class CountingModel : public FakeRenderModelBase {
public:
	explicit CountingModel(int dynamic = 0) : dynamicKind(dynamic) {}
	const char *Name() const override { return "counting"; }
	int64_t Timestamp() const override { return 0; }
	kaBounds Bounds(const renderEntity_s *) const override { return kaBounds(); }
	int NumSurfaces() const override { return 0; }
	const modelSurface_s *Surface(int) const override { return nullptr; }
	// The stored int is cast straight to the enum, so a test picks the kind by number: 0 for a
	// static model, 2 for a dynamic one.
	dynamicModel_t IsDynamicModel() const override { return static_cast<dynamicModel_t>(dynamicKind); }
	int dynamicKind;
};

// A cvar set for one test and put back afterwards.
class ViewSurfacesTest : public LibTest {
protected:
	// Cvars are registered first because the later steps and the tests read them. The vertex cache
	// and the frame data must both exist before a test builds a surface or a view record.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		vertexCacheScope = std::make_unique<ScopedVertexCache>();
		R_InitFrameData();
		// The hooks are copied before R_InstallRenderGeoHooks replaces them. Taken afterwards, the
		// copy would hold the renderer's own hooks and TearDown would restore the wrong set.
		savedHooks = *RenderGeo_GetHooks();
		R_InstallRenderGeoHooks();
		// The second argument forces the generic processor, so the byte comparisons against
		// kaSIMD_Generic do not depend on the machine that runs the test.
		kaSIMD::InitProcessor("test", true);
		view = std::make_unique<viewDef_s>();
		view->viewportRect.left = 0;
		view->viewportRect.bottom = 0;
		// Viewport edges are inclusive: 0 to 639 and 0 to 479 make 640 x 480 pixels. Scissor
		// expectations further down, such as 638 and 478, follow from this.
		view->viewportRect.right = 639;
		view->viewportRect.top = 479;
		view->clipRect = view->viewportRect;
		tr.viewDef = view.get();
		// A new view count makes the records that earlier tests stamped on their definitions
		// stale, so nothing is taken over from a previous view.
		tr.viewCount++;
		// Sort keys add this running offset to the material's sort. Starting from zero lets the
		// tests compare keys exactly.
		tr.viewSortOffset = 0.0f;
	}
	// Surfaces go first because releasing them hands their static entries back to the vertex
	// cache, which vertexCacheScope tears down a few lines later. The hooks stay installed until
	// after that release.
	void TearDown() override {
		for (srfTriangles_s *tri : surfaces) {
			R_ReallyFreeStaticTriSurf(tri);
		}
		// The area memo outlives a view, so entries for this test's surfaces and definitions are
		// dropped before their addresses can be used again.
		R_ClearDrawSurfAreaMemo();
		tr.viewDef = nullptr;
		R_ShutdownFrameData();
		vertexCacheScope.reset();
		RenderGeo_SetHooks(&savedHooks);
		glConfig = glDeviceConfig_s{};
		renderSystem = savedRenderSystem;
	}

	// A surface of n vertexes along x, with texture coordinates (i, 2i) and a triangle fan.
	srfTriangles_s *Surface(int n) {
		// Vertex i lies at (10i, 3i - 1, 0.5i * i) with texture coordinates (0.25i, 0.5i). Vertex
		// 3, for example, is at (30, 8, 4.5) with (0.75, 1.5), numbers that the position and
		// correction tests rely on.
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, n);
		tri->numVerts = n;
		for (int i = 0; i < n; i++) {
			tri->verts[i].Clear();
			tri->verts[i].xyz = kaVec3(10.0f * i, 3.0f * i - 1.0f, 0.5f * i * i);
			tri->verts[i].st = kaVec2(0.25f * i, 0.5f * i);
			tri->verts[i].normal = kaVec3(0.0f, 0.0f, 1.0f);
		}
		// A fan of n vertexes has n - 2 triangles, so 5 vertexes give 9 indexes. Below three
		// vertexes the count is clamped to 0 instead of turning negative.
		const int numIndexes = n >= 3 ? (n - 2) * 3 : 0;
		R_AllocStaticTriSurfIndexes(tri, numIndexes);
		tri->numIndexes = numIndexes;
		for (int i = 0; i + 2 < n; i++) {
			tri->indexes[i * 3 + 0] = 0;
			tri->indexes[i * 3 + 1] = i + 1;
			tri->indexes[i * 3 + 2] = i + 2;
		}
		// Clear empties the bounds before the points are added, so they end up as the tight box of
		// the vertexes. The area and bounds tests depend on that box.
		tri->bounds.Clear();
		for (int i = 0; i < n; i++) {
			tri->bounds.AddPoint(tri->verts[i].xyz);
		}
		// The fixture now owns the surface. A test that frees it early must take it out of this
		// list, or TearDown would free it a second time.
		surfaces.push_back(tri);
		return tri;
	}
	static const float *Floats(const vertCache_s *entry) {
		// An entry is a slice of a larger block, so its data begins at the block's client memory
		// plus the entry's offset.
		return reinterpret_cast<const float *>(entry->clientMemory + entry->offset);
	}
	// The EndFrame that closes the next frame, which releases what was freed in this one.
	static void EndTwoFrames() {
		// Entries freed during a frame wait in a list until a later EndFrame. Two rounds, with the
		// frame count raised before each, are enough to let go of everything freed up to now.
		for (int i = 0; i < 2; i++) {
			tr.frameCount++;
			vertexCache.EndFrame();
		}
	}

	ScopedConsoleSystems console;
	kaRenderSystem *savedRenderSystem = nullptr;
	std::unique_ptr<ScopedVertexCache> vertexCacheScope;
	renderGeoHooks_s savedHooks = {};
	std::unique_ptr<viewDef_s> view;
	std::vector<srfTriangles_s *> surfaces;
};

// ---- Vertex caches ----

TEST_F(ViewSurfacesTest, AnAmbientCacheCopiesTheVertexesOnceAndAPresentOneIsLeftAlone) {
	srfTriangles_s *tri = Surface(4);
	// Entries an earlier test freed go only at a frame's end: ended here, before the count.
	EndTwoFrames();
	// The baseline is read after the deferred frees have drained. Otherwise leftovers from another
	// test could vanish midway and spoil the later comparisons with before + 2.
	const int before = VertexCacheTestAccess::StaticEntriesLive();
	ASSERT_TRUE(R_CreateAmbientCache(tri, false));
	ASSERT_NE(tri->vertexCacheEntry, nullptr);
	EXPECT_EQ(tri->vertexCacheEntry->state, VCS_STATIC);
	// A cached vertex is the whole 64-byte draw vertex, so four of them take 256 bytes and can be
	// compared with the source array byte for byte.
	EXPECT_EQ(tri->vertexCacheEntry->size, 4 * 64);
	EXPECT_EQ(std::memcmp(tri->vertexCacheEntry->clientMemory, tri->verts, 4 * 64), 0);
	EXPECT_FALSE(tri->tangentsDerived); // no lighting asked

	vertCache_s *first = tri->vertexCacheEntry;
	// The source is changed after caching to show that the second call makes no new copy: the
	// entry is the same and still holds x = 0. Asking for lighting now derives no tangents either,
	// because the existing entry ends the work early.
	tri->verts[0].xyz.x = 99.0f;
	ASSERT_TRUE(R_CreateAmbientCache(tri, true));
	EXPECT_EQ(tri->vertexCacheEntry, first);
	EXPECT_FALSE(tri->tangentsDerived);
	EXPECT_EQ(Floats(first)[0], 0.0f);

	// Lighting derives the tangents before the copy; a surface without vertexes has no cache.
	srfTriangles_s *lit = Surface(3);
	ASSERT_TRUE(R_CreateAmbientCache(lit, true));
	EXPECT_TRUE(lit->tangentsDerived);
	srfTriangles_s *empty = R_AllocStaticTriSurf();
	// A surface without vertexes still needs releasing, so it is registered by hand. It gets no
	// entry, which is why the live count below rises by two and not three.
	surfaces.push_back(empty);
	EXPECT_FALSE(R_CreateAmbientCache(empty, false));
	EXPECT_FALSE(R_CreateAmbientCache(nullptr, false));

	// Static entries go with their surface...
	EXPECT_EQ(VertexCacheTestAccess::StaticEntriesLive(), before + 2);
	R_ReallyFreeStaticTriSurf(tri);
	R_ReallyFreeStaticTriSurf(lit);
	// The first two elements are tri and lit, in the order they were built. They have just been
	// freed, so they are removed here to keep TearDown from freeing them again.
	surfaces.erase(surfaces.begin(), surfaces.begin() + 2);
	EXPECT_EQ(VertexCacheTestAccess::StaticEntriesLive(), before + 2);
	// ...a full frame later, as this frame may still read them.
	EndTwoFrames();
	EXPECT_EQ(VertexCacheTestAccess::StaticEntriesLive(), before);
}

TEST_F(ViewSurfacesTest, StaticIndexCachesFollowTheIndexBufferSetting) {
	CountingModel staticModel(0);
	CountingModel dynamicModel(2);
	kaRenderEntityLocal withoutModel;
	kaRenderEntityLocal withStatic;
	withStatic.parms.hModel = &staticModel;
	kaRenderEntityLocal withDynamic;
	withDynamic.parms.hModel = &dynamicModel;
	struct Case {
		const char *mode;
		bool none, noModel, staticModel, dynamic;
	};
	// Mode 0 refuses static index caches altogether, mode 1 allows them except for a dynamic
	// model, and mode 2 allows them for dynamic models too. A null entity and an entity without a
	// model are treated like a static one.
	const Case cases[] = {
	    {"0", false, false, false, false},
	    {"1", true, true, true, false},
	    {"2", true, true, true, true},
	};
	for (const Case &c : cases) {
		ScopedCVar mode(r_useIndexBuffers, c.mode);
		EXPECT_EQ(R_StaticIndexCacheAllowed(nullptr), c.none) << c.mode;
		EXPECT_EQ(R_StaticIndexCacheAllowed(&withoutModel), c.noModel) << c.mode;
		EXPECT_EQ(R_StaticIndexCacheAllowed(&withStatic), c.staticModel) << c.mode;
		EXPECT_EQ(R_StaticIndexCacheAllowed(&withDynamic), c.dynamic) << c.mode;
	}
}

TEST_F(ViewSurfacesTest, FrameCachesAreTemporaryAndTakeIndexesOnlyWithIndexBuffers) {
	for (const char *mode : {"0", "1"}) {
		ScopedCVar buffers(r_useIndexBuffers, mode);
		srfTriangles_s *tri = Surface(5);
		ASSERT_TRUE(R_CreatePackedSurfaceFrameCaches(tri, false, true));
		ASSERT_NE(tri->vertexCacheEntry, nullptr);
		EXPECT_EQ(tri->vertexCacheEntry->state, VCS_TEMPORARY);
		EXPECT_TRUE(tri->frameCachesBuilt);
		if (mode[0] == '0') {
			EXPECT_EQ(tri->indexCacheEntry, nullptr);
		} else {
			ASSERT_NE(tri->indexCacheEntry, nullptr);
			// Five vertexes make a fan of three triangles: 9 indexes of 4 bytes, 36 bytes in all.
			EXPECT_EQ(tri->indexCacheEntry->size, 9 * 4);
			EXPECT_EQ(tri->indexCacheEntry->state, VCS_TEMPORARY);
		}
		// Temporary entries are forgotten, never freed: the surface's release leaves them alone.
		tri->vertexCacheEntry = nullptr;
		tri->indexCacheEntry = nullptr;
	}
	// Touching stamps static entries only; temporaries and null are passed over.
	srfTriangles_s *tri = Surface(3);
	ASSERT_TRUE(R_CreateAmbientCache(tri, false));
	// The frame count moves on after the entry is made, so the matching lastUsedFrame below can
	// come only from the touch and not from the allocation.
	tr.frameCount++;
	vertexCache.EndFrame();
	R_TouchVertexCache(tri->vertexCacheEntry);
	EXPECT_EQ(tri->vertexCacheEntry->lastUsedFrame, tr.frameCount);
	EXPECT_NO_THROW(R_TouchVertexCache(vertexCache.AllocFrameTemp(tri->verts, 64)));
	EXPECT_NO_THROW(R_TouchVertexCache(nullptr));
	srfTriangles_s *none = R_AllocStaticTriSurf();
	surfaces.push_back(none);
	EXPECT_FALSE(R_CreatePackedSurfaceFrameCaches(none, false, true));
}

TEST_F(ViewSurfacesTest, LightingCachesHoldOneLightVectorAVertexAndFogLightsNeedNone) {
	srfTriangles_s *ambient = Surface(4);
	R_DeriveTangents(ambient, true);
	srfTriangles_s *lightTris = R_AllocStaticTriSurf();
	surfaces.push_back(lightTris);
	// The light's triangles share the ambient surface's vertexes, and the index array is borrowed
	// by plain assignment. sourceSurface leads back to the ambient surface, and without it the
	// cache is refused, as the last call shows.
	R_ReferenceStaticTriSurfVerts(lightTris, ambient);
	lightTris->sourceSurface = ambient;
	lightTris->indexes = ambient->indexes;
	lightTris->numIndexes = ambient->numIndexes;

	kaRenderEntityLocal entity;
	// The entity sits at (5, 0, 0) without rotation, so the light at (20, 30, 40) becomes (15, 30,
	// 40) in its space. That is the origin handed to the generic processor for the expected
	// vectors.
	R_AxisToModelMatrix(kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1)), kaVec3(5, 0, 0), entity.modelMatrix);
	kaRenderLightLocal light;
	light.globalLightOrigin = kaVec3(20, 30, 40);

	kaMaterial fog;
	fog.fogLight = true;
	light.activeLightMaterial = &fog;
	// For a fog light the call succeeds without making an entry. A true result therefore does not
	// promise that lightingCacheEntry is set.
	EXPECT_TRUE(R_CreateLightingCache(&entity, &light, lightTris));
	EXPECT_EQ(lightTris->lightingCacheEntry, nullptr);

	light.activeLightMaterial = nullptr;
	ASSERT_TRUE(R_CreateLightingCache(&entity, &light, lightTris));
	ASSERT_NE(lightTris->lightingCacheEntry, nullptr);
	// One kaVec3 of 12 bytes is stored for each of the four vertexes.
	ASSERT_EQ(lightTris->lightingCacheEntry->size, 4 * 12);
	std::vector<kaVec3> expected(4);
	kaSIMD_Generic generic;
	generic.CreateTextureSpaceLightVectors(expected.data(), kaVec3(15, 30, 40), ambient->verts, 4, ambient->indexes,
	                                       ambient->numIndexes);
	EXPECT_EQ(std::memcmp(Floats(lightTris->lightingCacheEntry), expected.data(), 4 * 12), 0);

	lightTris->sourceSurface = nullptr;
	EXPECT_FALSE(R_CreateLightingCache(&entity, &light, lightTris));
	lightTris->sourceSurface = ambient;
	// The surface shares the ambient surface's arrays; only its own entry is its to free.
	vertexCache.Free(lightTris->lightingCacheEntry);
	lightTris->lightingCacheEntry = nullptr;
	// The index array belongs to the ambient surface, which is also in the release list. Clearing
	// the pointer keeps TearDown from releasing the same array through both surfaces.
	lightTris->indexes = nullptr;
}

TEST_F(ViewSurfacesTest, VertexProgramShadowCachesPairEachPositionWithWOneAndZero) {
	srfTriangles_s *fromVerts = Surface(3);
	R_CreateVertexProgramShadowCache(fromVerts);
	srfTriangles_s *fromPositions = R_AllocStaticTriSurf();
	surfaces.push_back(fromPositions);
	// This surface has a vertex count and silhouette positions but no draw vertexes, so it takes
	// the other source for the cache. Both sources must give the same bytes.
	fromPositions->numVerts = 3;
	R_AllocStaticTriSurfSilTraceVerts(fromPositions, 3);
	for (int i = 0; i < 3; i++) {
		fromPositions->silTraceVerts[i] = {fromVerts->verts[i].xyz.x, fromVerts->verts[i].xyz.y,
		                                   fromVerts->verts[i].xyz.z, 1.0f};
	}
	R_CreateVertexProgramShadowCache(fromPositions);
	for (const srfTriangles_s *tri : std::vector<const srfTriangles_s *>{fromVerts, fromPositions}) {
		ASSERT_NE(tri->shadowCacheEntry, nullptr);
		// Each vertex is written twice as four floats, first with w = 1 and then with w = 0. That
		// is 32 bytes a vertex, 96 for three.
		ASSERT_EQ(tri->shadowCacheEntry->size, 3 * 32);
		const float *v = Floats(tri->shadowCacheEntry);
		for (int i = 0; i < 3; i++) {
			const kaVec3 &p = fromVerts->verts[i].xyz;
			const float expected[8] = {p.x, p.y, p.z, 1.0f, p.x, p.y, p.z, 0.0f};
			for (int k = 0; k < 8; k++) {
				EXPECT_EQ(v[i * 8 + k], expected[k]) << i << " " << k;
			}
		}
	}
	vertexCache.Free(fromPositions->shadowCacheEntry);
	fromPositions->shadowCacheEntry = nullptr;
}

// ---- Generated texture coordinates ----

TEST_F(ViewSurfacesTest, SpecularCoordinatesAreTheSameOnTheGenericAndSSE2Processors) {
	srfTriangles_s *tri = Surface(6);
	R_DeriveTangents(tri, true);
	viewEntity_s space;
	// The placement is a quarter turn about z plus an offset of (3, 4, 5). The light at (100, 50,
	// 25) is (97, 46, 20) from the origin, and its dot products with the axis rows give (46, -97,
	// 20). The view at (-40, 10, 60) gives (6, 43, 55) in the same way.
	R_AxisToModelMatrix(kaMat3(kaVec3(0, 1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, 1)), kaVec3(3, 4, 5), space.modelMat);
	kaSIMD_Generic generic;
	std::vector<std::vector<float>> results;
	std::vector<std::string> names;
	for (bool forceGeneric : {true, false}) {
		kaSIMD::InitProcessor("test", forceGeneric);
		names.push_back(SIMDProcessor->GetName());
		drawSurf_s surf;
		surf.triangles = tri;
		surf.entity = &space;
		R_SpecularTexGen(&surf, kaVec3(100, 50, 25), kaVec3(-40, 10, 60));
		ASSERT_NE(surf.texGenCoords, nullptr);
		ASSERT_EQ(surf.texGenCoords->size, 6 * 16);
		EXPECT_EQ(surf.texGenCoords->state, VCS_TEMPORARY);
		const float *c = Floats(surf.texGenCoords);
		// The coordinates live in frame-temporary memory, so they are copied out before the next
		// pass allocates: 6 vertexes of 4 floats are 24 values.
		results.emplace_back(c, c + 24);
	}
	kaSIMD::InitProcessor("test", true);
	// Different names prove that the second pass really ran on another processor. Without this
	// check a machine that fell back to the generic one would pass the comparison trivially.
	EXPECT_NE(names[0], names[1]);
	EXPECT_EQ(results[0], results[1]);
	// The light and view are taken into the entity's space before the coordinates are made.
	std::vector<kaVec4> expected(6);
	generic.CreateSpecularTextureCoords(expected.data(), kaVec3(46, -97, 20), kaVec3(6, 43, 55), tri->verts, 6,
	                                    tri->indexes, tri->numIndexes);
	EXPECT_EQ(std::memcmp(results[0].data(), expected.data(), 6 * 16), 0);

	drawSurf_s empty;
	srfTriangles_s *none = R_AllocStaticTriSurf();
	surfaces.push_back(none);
	empty.triangles = none;
	// The field is seeded with a non-null pointer so that the null below shows the call cleared it
	// for a surface without vertexes.
	empty.texGenCoords = reinterpret_cast<vertCache_s *>(&empty);
	R_SpecularTexGen(&empty, kaVec3(0, 0, 0), kaVec3(0, 0, 0));
	EXPECT_EQ(empty.texGenCoords, nullptr);
}

TEST_F(ViewSurfacesTest, SkyAndScreenCoordinatesAgreeWithTheNumPyReference) {
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(velmorTest::sourceDir) +
	                                                   "/tests/fixtures/world/texgen.py") +
	                                        " 113 40");
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	kaMaterial material;
	material.registerCount = 3;
	// The material's three texgen registers are simply indexes 0, 1 and 2 of the register array
	// that a "V" line fills from its first three inputs.
	material.texGenRegisters[0] = 0;
	material.texGenRegisters[1] = 1;
	material.texGenRegisters[2] = 2;
	srfTriangles_s *tri = Surface(1);
	viewEntity_s space; // identity placement
	std::istringstream lines(oracle.out);
	std::string line;
	int checked = 0;
	// A line is a kind letter, the inputs, a bar and the expected outputs. The letter decides
	// which function is called and how the numbers are laid out.
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string kind;
		fields >> kind;
		std::vector<double> in;
		std::vector<double> out;
		std::string token;
		bool after = false;
		while (fields >> token) {
			// The bar is the switch between the two lists: tokens before it go to in, tokens after
			// it to out.
			if (token == "|") {
				after = true;
				continue;
			}
			(after ? out : in).push_back(std::stod(token));
		}
		if (kind == "W") {
			float m[16];
			R_WobbleskyTransform(in[0], in[1], in[2], in[3], m);
			for (int row = 0; row < 3; row++) {
				for (int col = 0; col < 3; col++) {
					// The matrix is stored by columns, so row r and column c are at m[c * 4 + r],
					// while the script prints its 3 x 3 part by rows. Elements 12 to 14 are the
					// translation, which must be exactly zero.
					EXPECT_NEAR(m[col * 4 + row], out[row * 3 + col], 1e-6) << line;
				}
				EXPECT_EQ(m[12 + row], 0.0f);
			}
		} else if (kind == "V") {
			// Inputs 0 to 2 are the registers, 3 the shader time, 4 to 6 the view origin and 7 to
			// 9 the vertex. With the identity placement the vertex needs no change of space.
			const float registers[3] = {static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2])};
			view->shaderTimeSec = static_cast<float>(in[3]);
			tri->verts[0].xyz = kaVec3(in[7], in[8], in[9]);
			drawSurf_s surf;
			surf.triangles = tri;
			surf.entity = &space;
			surf.surfMaterial = &material;
			surf.registers = registers;
			R_WobbleskyTexGen(&surf, kaVec3(in[4], in[5], in[6]));
			ASSERT_NE(surf.texGenCoords, nullptr);
			ASSERT_EQ(surf.texGenCoords->size, 12);
			// Relative to the length of the vector, which float arithmetic keeps to its precision.
			const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
			for (int k = 0; k < 3; k++) {
				EXPECT_NEAR(Floats(surf.texGenCoords)[k], out[k], 1e-6 * (1.0 + length)) << line;
			}
		} else if (kind == "P") {
			kaMaterial pot;
			MaterialBuilder(pot).AddStage(reinterpret_cast<kaImage *>(&pot)).texture.texgen = TEXGEN_POT_CORRECTION;
			// The viewport starts at (7, 3), not at zero, so the correction has to work from right
			// - left + 1. For a width of 640 the right edge is 646.
			view->viewportRect.left = 7;
			view->viewportRect.right = static_cast<int16_t>(7 + in[0] - 1);
			view->viewportRect.bottom = 3;
			view->viewportRect.top = static_cast<int16_t>(3 + in[1] - 1);
			srfTriangles_s *quad = Surface(4);
			drawSurf_s surf;
			surf.triangles = quad;
			surf.surfMaterial = &pot;
			R_POTCorrectionTexGen(&surf);
			ASSERT_NE(surf.texGenCoords, nullptr);
			ASSERT_EQ(surf.texGenCoords->size, 4 * 8);
			for (int i = 0; i < 4; i++) {
				EXPECT_NEAR(Floats(surf.texGenCoords)[i * 2], quad->verts[i].st.x * out[0], 1e-6) << line;
				EXPECT_NEAR(Floats(surf.texGenCoords)[i * 2 + 1], quad->verts[i].st.y * out[1], 1e-6) << line;
			}
			// The stage's image is the material's own address, which merely counts as "has an
			// image". It is cleared before FreeData can treat it as a real one.
			pot.stages[0].texture.image = nullptr;
			pot.FreeData();
		} else if (kind == "K") {
			float m[16];
			for (int i = 0; i < 16; i++) {
				m[i] = static_cast<float>(in[i]);
			}
			drawSurf_s surf;
			R_SetPackedTexGenTransformAndViewOrg(&surf, m, kaVec3(in[16], in[17], in[18]));
			ASSERT_NE(surf.texGenTransform, nullptr);
			for (int i = 0; i < 16; i++) {
				// These values are compared exactly, after the expected ones are rounded to float.
				EXPECT_EQ(surf.texGenTransform[i], static_cast<float>(out[i])) << line;
			}
		} else {
			// Lines of other kinds are passed over without being counted. The minimum after the
			// loop then catches a script that printed too little, which would otherwise pass with
			// nothing checked.
			continue;
		}
		checked++;
	}
	EXPECT_GT(checked, 100);
}

TEST_F(ViewSurfacesTest, AFlatWobbleIsAPureRotationAboutZ) {
	for (float time : {0.0f, 1.25f, 17.0f}) {
		float m[16];
		R_WobbleskyTransform(0.0f, 4.0f, 6.0f, time, m);
		// The third argument is a speed in turns a minute. At 6 turns and 1.25 seconds the angle
		// is 6 * 2 * pi / 60 * 1.25, about 0.785 radians, so m[0] and m[4] are both near 0.707.
		const float r = 6.0f * 2.0f * 3.14159265f / 60.0f * time;
		EXPECT_NEAR(m[2], 0.0f, 1e-6);
		EXPECT_NEAR(m[6], 0.0f, 1e-6);
		EXPECT_NEAR(m[10], 1.0f, 1e-6);
		EXPECT_NEAR(m[8], 0.0f, 1e-6);
		EXPECT_NEAR(m[9], 0.0f, 1e-6);
		// Rows x' and y' span the plane z = 0 with unit length and are perpendicular.
		EXPECT_NEAR(m[0] * m[0] + m[4] * m[4], 1.0f, 1e-6);
		EXPECT_NEAR(m[0] * m[1] + m[4] * m[5], 0.0f, 1e-6);
		// The tolerance is wider than above because the angle grows with time, to about 10.7
		// radians at 17 seconds, and its float rounding grows with it.
		EXPECT_NEAR(m[0], std::cos(r), 2e-5) << time;
		EXPECT_NEAR(m[4], std::sin(r), 2e-5) << time;
	}
	// The steepest wobbles stay finite.
	float m[16];
	R_WobbleskyTransform(90.0f, 7.5f, 3.0f, 1.0f, m);
	for (float v : m) {
		EXPECT_TRUE(std::isfinite(v));
	}
}

TEST_F(ViewSurfacesTest, PowerOfTwoCorrectionNeedsAnImageOrAProgramThatBindsOne) {
	view->viewportRect.right = 999;
	view->viewportRect.top = 599;
	srfTriangles_s *tri = Surface(2);
	kaMaterial material;
	shaderStage_t &stage = MaterialBuilder(material).AddStage();
	stage.texture.texgen = TEXGEN_POT_CORRECTION;
	drawSurf_s surf;
	surf.triangles = tri;
	surf.surfMaterial = &material;
	// There are three stages of readiness. A stage with neither image nor program gives no
	// coordinates, nor does a program without fragment maps. Coordinates appear once the program
	// binds a map.
	R_POTCorrectionTexGen(&surf);
	EXPECT_EQ(surf.texGenCoords, nullptr);
	newShaderStage_t &program = MaterialBuilder(material).AddProgram();
	std::memset(&program, 0, sizeof(program));
	R_POTCorrectionTexGen(&surf);
	EXPECT_EQ(surf.texGenCoords, nullptr);
	program.numFragmentMaps = 1;
	program.fragmentMaps[0] = reinterpret_cast<kaImage *>(&material);
	R_POTCorrectionTexGen(&surf);
	ASSERT_NE(surf.texGenCoords, nullptr);
	// The viewport is 1000 x 600, and both sides round up to 1024. Floats 2 and 3 belong to vertex
	// 1, whose coordinates (0.25, 0.5) become about (0.2441, 0.2930).
	EXPECT_FLOAT_EQ(Floats(surf.texGenCoords)[2], 0.25f * 1000.0f / 1024.0f);
	EXPECT_FLOAT_EQ(Floats(surf.texGenCoords)[3], 0.5f * 600.0f / 1024.0f);
	// The bound map is the material's own address and not an image, so it is cleared before the
	// material releases its program.
	program.fragmentMaps[0] = nullptr;
	material.FreeData();
}

// ---- View entities and draw surfaces ----

TEST_F(ViewSurfacesTest, ViewEntitiesSortNullFirstThenByModelThenByRecord) {
	CountingModel a;
	CountingModel b;
	kaRenderEntityLocal defs[3];
	defs[0].parms.hModel = &b;
	defs[1].parms.hModel = &a;
	defs[2].parms.hModel = &b;
	viewEntity_s records[4];
	records[0].def = &defs[0];
	records[1].def = &defs[1];
	records[2].def = &defs[2];
	records[3].def = nullptr; // key 0
	// The order is null list entries, then records without a definition, then model address, with
	// ties broken by record address. The list starts shuffled so that each rule has something to
	// move.
	std::vector<const viewEntity_s *> list = {&records[2], nullptr, &records[0], &records[1], &records[3]};
	std::qsort(list.data(), list.size(), sizeof(list[0]), R_QsortViewEntitiesByModel);
	// The two models are locals and either may have the lower address, so the expected order is
	// worked out from the comparison and not fixed in advance.
	const CountingModel *low = &a < &b ? &a : &b;
	const viewEntity_s *lowRecord = low == &a ? &records[1] : &records[0];
	EXPECT_EQ(list[0], nullptr);
	EXPECT_EQ(list[1], &records[3]);
	EXPECT_EQ(list[2], lowRecord);
	if (low == &b) {
		EXPECT_EQ(list[3], &records[2]);
		EXPECT_EQ(list[4], &records[1]);
	} else {
		EXPECT_EQ(list[3], &records[0]);
		EXPECT_EQ(list[4], &records[2]);
	}
	const viewEntity_s *same = &records[0];
	EXPECT_EQ(R_QsortViewEntitiesByModel(&same, &same), 0);
}

TEST_F(ViewSurfacesTest, AViewEntityIsMadeOncePerViewWithItsPlacement) {
	kaRenderEntityLocal def;
	def.parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	def.parms.origin = kaVec3(10, 0, 0);
	def.parms.depthHack = 0.5f;
	def.parms.weaponInViewId = 7;
	def.parms.visColorA[0] = 1.0f;
	def.referenceBounds = kaBounds(kaVec3(-1, -1, 2), kaVec3(1, 1, 6));
	view->request.viewID = 7;
	view->request.origin = kaVec3(0, 0, 0);
	viewEntity_s *v = R_SetEntityDefViewEntity(&def);
	// A second call in the same view returns the record already linked into view->entities, so
	// callers may ask repeatedly. The end of the test shows that a new view count makes a new one.
	EXPECT_EQ(R_SetEntityDefViewEntity(&def), v);
	EXPECT_EQ(view->entities, v);
	EXPECT_TRUE(v->depthHackInView);
	EXPECT_EQ(v->modelDepthHack, 0.5f);
	EXPECT_EQ(v->visibilityEffectParms[0], 0.0f); // a weapon shows no player-visibility effect
	// The height base is the lower z of the reference bounds, 2, and the scale is one over their
	// height: 1 / (6 - 2) = 0.25.
	EXPECT_EQ(v->heightBase, 2.0f);
	EXPECT_EQ(v->heightScale, 0.25f);
	// The squared distance from the eye at the origin to the entity at x = 10.
	EXPECT_EQ(v->eyeDistanceSq, 100.0f);
	EXPECT_EQ(v->modelMat[12], 10.0f);
	tr.viewCount++;
	EXPECT_NE(R_SetEntityDefViewEntity(&def), v);
}

class RegisterMaterial {
public:
	RegisterMaterial(float sort) {
		// The register count is just the predefined ones, so no expression has to be evaluated
		// into further registers. The stage's image is the material's own address, cleared again
		// by the destructor before FreeData.
		material.registerCount = EXP_REG_NUM_PREDEFINED;
		material.sort = sort;
		MaterialBuilder(material).AddStage(reinterpret_cast<kaImage *>(&material));
	}
	~RegisterMaterial() {
		material.stages[0].texture.image = nullptr;
		material.FreeData();
	}
	kaMaterial material;
};

TEST_F(ViewSurfacesTest, DrawSurfacesTakeSortPlusAMillionthEachAndTheListDoubles) {
	ScopedCVar constant(r_useConstantMaterials, "0");
	srfTriangles_s *tri = Surface(3);
	RegisterMaterial high(3.0f);
	RegisterMaterial low(1.0f);
	viewEntity_s &space = view->worldEntity;
	// One surface more than 16384 is added, which forces the list to grow and shows that it
	// doubles to 32768.
	for (int i = 0; i < 16385; i++) {
		R_AddDrawSurf(tri, &space, nullptr, i % 2 ? &low.material : &high.material, view->clipRect, 0);
	}
	ASSERT_EQ(view->surfaceCount, 16385);
	EXPECT_EQ(view->surfaceCapacity, 32768);
	// The expected offset is summed in float, one step a surface, because the keys are compared
	// for equality. The first three keys are 3.0, 1.000001 and 3.000002.
	float offset = 0.0f;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(view->surfaces[i]->sortKey, offset + (i % 2 ? 1.0f : 3.0f)) << i;
		offset += 0.000001f;
	}
	EXPECT_EQ(view->surfaces[0]->surfFlags, 0);
	tr.guiEmissionDepth = 1;
	R_AddDrawSurf(tri, &space, nullptr, &low.material, view->clipRect, 4);
	tr.guiEmissionDepth = 0;
	// The caller's flag 4 is kept, and 8 is added while the GUI emission depth is above zero. The
	// first surface, added at depth zero, has no flags at all.
	EXPECT_EQ(view->surfaces[16385]->surfFlags, 4 | 8);
	EXPECT_EQ(view->surfaces[16385]->area, nullptr); // no world
}

// With temporal AA wanted, a surface whose positions were drawn last frame carries a frame-temporary
// copy of them (12 bytes a vertex); a surface of no entity definition carries none.
TEST_F(ViewSurfacesTest, ADrawSurfaceCarriesItsPreviousPositionsCache) {
	ScopedCVar taa(r_temporalAA, "1");
	srfTriangles_s *tri = Surface(4);
	RegisterMaterial material(2.0f);
	kaRenderEntityLocal def;
	viewEntity_s *v = R_SetEntityDefViewEntity(&def);
	const int savedFrameCount = tr.frameCount;
	// Marking in frame 90 and adding in frame 91 makes the positions exactly one frame old, which
	// is what the cache asks for.
	tr.frameCount = 90;
	R_TemporalPresentation_MarkPositionsDrawn(tri);
	tr.frameCount = 91;
	R_AddDrawSurf(tri, v, &def.parms, &material.material, view->clipRect, 0);
	R_AddDrawSurf(tri, &view->worldEntity, nullptr, &material.material, view->clipRect, 0);
	// The frame count is put back before the assertions, since a failing ASSERT leaves the test at
	// once and would skip a later restore.
	tr.frameCount = savedFrameCount;
	ASSERT_EQ(view->surfaceCount, 2);
	const vertCache_s *cache = view->surfaces[0]->previousPositions;
	ASSERT_NE(cache, nullptr);
	ASSERT_EQ(cache->size, 12 * 4);
	const float *xyz = reinterpret_cast<const float *>(cache->clientMemory + cache->offset);
	// Three floats a vertex put vertex 3 at index 9. Its x is 10 * 3 = 30 and its z is 0.5 * 9 =
	// 4.5.
	EXPECT_EQ(xyz[9], 30.0f); // vertex 3's x
	EXPECT_EQ(xyz[11], 4.5f); // and z
	EXPECT_EQ(view->surfaces[1]->previousPositions, nullptr);
}

TEST_F(ViewSurfacesTest, AViewEntityCachesFourMaterialsRegistersAndAReferenceMaterialFeedsTheColour) {
	kaRenderEntityLocal def;
	for (int i = 0; i < 12; i++) {
		// The parameters are 1, 2, 3 and so on. Parameter k is read from register k + 1, so
		// first[i][1] shows parameter 0.
		def.parms.materialParms[i] = 1.0f + i;
	}
	viewEntity_s *v = R_SetEntityDefViewEntity(&def);
	RegisterMaterial materials[5] = {RegisterMaterial(1), RegisterMaterial(2), RegisterMaterial(3), RegisterMaterial(4),
	                                 RegisterMaterial(5)};
	const float *first[5];
	for (int i = 0; i < 5; i++) {
		first[i] = R_SetupDrawSurfShaderRegisters(v, &def.parms, &materials[i].material);
		ASSERT_NE(first[i], nullptr);
		EXPECT_EQ(first[i][1], 1.0f); // parm0
	}
	// The view entity has room for four materials' registers. Those four come back as the same
	// pointers even with null parameters, while the fifth is evaluated into new memory on each
	// call.
	EXPECT_EQ(v->registerCacheCount, 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(R_SetupDrawSurfShaderRegisters(v, nullptr, &materials[i].material), first[i]);
	}
	EXPECT_NE(R_SetupDrawSurfShaderRegisters(v, nullptr, &materials[4].material), first[4]);
	EXPECT_EQ(R_SetupDrawSurfShaderRegisters(v, nullptr, nullptr), nullptr);
	{
		ScopedCVar filtering(r_useRedundantStateFiltering, "0");
		// With the state filtering off the cached registers are bypassed, even for a material that
		// is in the cache.
		EXPECT_NE(R_SetupDrawSurfShaderRegisters(v, nullptr, &materials[0].material), first[0]);
	}

	// The reference material's first stage colour (parm2, parm1, parm0 here) becomes parm0 to parm2.
	RegisterMaterial reference(1);
	// Registers 3, 2 and 1 hold parameters 2, 1 and 0, that is 3, 2 and 1. These replace the first
	// three parameters, and the fourth keeps its own value of 4. The fed registers also bypass the
	// entity's cached set for the same material.
	reference.material.stages[0].colorRegisters[0] = 3;
	reference.material.stages[0].colorRegisters[1] = 2;
	reference.material.stages[0].colorRegisters[2] = 1;
	def.parms.referenceMaterial = &reference.material;
	const float *fed = R_SetupDrawSurfShaderRegisters(v, &def.parms, &materials[0].material);
	EXPECT_NE(fed, first[0]);
	EXPECT_EQ(fed[1], 3.0f);
	EXPECT_EQ(fed[2], 2.0f);
	EXPECT_EQ(fed[3], 1.0f);
	EXPECT_EQ(fed[4], 4.0f);
}

// A world of two areas split at x = 0: area 0 ahead, area 1 behind.
class AreaWorld {
public:
	AreaWorld() {
		// FreeWorld comes first so that the areas and the node are set up on an empty world.
		world.FreeWorld();
		world.numPortalAreas = 2;
		world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * 2));
		world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * 2));
		world.SetupAreaRefs();
		world.numAreaNodes = 1;
		world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t)));
		// A negative child is a leaf and stands for area -1 - child. Points in front of the plane
		// x = 0 take -1, area 0, and points behind it take -2, area 1.
		world.areaNodes[0] = {kaPlane(1, 0, 0, 0), {-1, -2}, 0};
	}
	kaRenderWorldLocal world;
};

TEST_F(ViewSurfacesTest, TheAreaMemoRemembersASurfacesAreaUntilItsPlacementChanges) {
	AreaWorld areas;
	view->world = &areas.world;
	srfTriangles_s *tri = Surface(3); // x from 0 to 20: its centre lies in area 0
	RegisterMaterial material(1);
	kaRenderEntityLocal def;
	def.parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	viewEntity_s *v = R_SetEntityDefViewEntity(&def);
	R_AddDrawSurf(tri, v, &def.parms, &material.material, view->clipRect, 0);
	EXPECT_EQ(view->surfaces[0]->area, R_AreaLightGridOwner(&areas.world.portalAreas[0]));
	EXPECT_EQ(R_DrawSurfAreaMemoCount(), 1);

	// The same placement hits the entry; a moved entity resolves again into its entry.
	R_AddDrawSurf(tri, v, &def.parms, &material.material, view->clipRect, 0);
	EXPECT_EQ(R_DrawSurfAreaMemoCount(), 1);
	// The surface's centre moves from x = 10 to x = -90 and so crosses the plane into area 1. The
	// memo has to notice the changed matrix, as the surface and the definition are the same.
	v->modelMat[12] = -100.0f;
	R_AddDrawSurf(tri, v, &def.parms, &material.material, view->clipRect, 0);
	EXPECT_EQ(view->surfaces[2]->area, R_AreaLightGridOwner(&areas.world.portalAreas[1]));
	EXPECT_EQ(R_DrawSurfAreaMemoCount(), 1);

	// A freed definition's entries never match again, even for a record at the same address.
	R_InvalidateDrawSurfAreaMemoForEntity(&def);
	R_AddDrawSurf(tri, v, &def.parms, &material.material, view->clipRect, 0);
	EXPECT_EQ(R_DrawSurfAreaMemoCount(), 2);

	// Past 65535 entries the next new surface empties the memo first.
	std::vector<kaRenderEntityLocal> many(65534);
	for (kaRenderEntityLocal &other : many) {
		// The record is a local that can have the same address on every pass, so the entries can
		// differ only through the definition it points to.
		viewEntity_s record;
		record.def = &other;
		R_AddDrawSurf(tri, &record, nullptr, &material.material, view->clipRect, 0);
	}
	EXPECT_EQ(R_DrawSurfAreaMemoCount(), 65536);
	kaRenderEntityLocal last;
	viewEntity_s record;
	record.def = &last;
	R_AddDrawSurf(tri, &record, nullptr, &material.material, view->clipRect, 0);
	EXPECT_EQ(R_DrawSurfAreaMemoCount(), 1);
	view->world = nullptr;
}

// ---- View lights ----

TEST_F(ViewSurfacesTest, AViewLightIsStampedEveryTimeAndMadeOncePerView) {
	kaRenderLightLocal light;
	light.index = 3;
	for (int i = 0; i < 6; i++) {
		// A box of half-size 100 around the origin, planes facing out.
		kaVec3 n(0, 0, 0);
		// i / 2 picks the axis and i % 2 the side. For i = 3 the normal is (0, 1, 0) and the plane
		// is y = 100.
		n[i / 2] = i % 2 ? 1.0f : -1.0f;
		light.frustumPlanes[i] = kaPlane(n.x, n.y, n.z, -100.0f);
	}
	light.numShadowFrustums = 2;
	light.shadowFrustums[0].planes[0] = kaPlane(1, 0, 0, -150.0f);
	light.shadowFrustums[1].planes[0] = kaPlane(1, 0, 0, -100.0f);
	light.globalLightOrigin = kaVec3(1, 2, 3);
	struct Case {
		kaVec3 eye;
		bool inside;
		int nearPlanes;
	};
	const Case cases[] = {
	    {kaVec3(0, 0, 0), true, 63},
	    {kaVec3(131, 0, 0), true, 63},  // within the 32-unit margin
	    {kaVec3(140, 0, 0), false, 1},  // 10 from shadow plane 0, 40 beyond shadow plane 1
	    {kaVec3(300, 0, 0), false, 0},
	};
	for (const Case &c : cases) {
		// Each eye position needs a new view count, or the call would return the record made for
		// the previous eye.
		tr.viewCount++;
		tr.frameCount = 40;
		view->request.origin = c.eye;
		viewLight_s *vl = R_SetLightDefViewLight(&light);
		EXPECT_EQ(vl->eyeInsideVolume, c.inside) << c.eye.x;
		EXPECT_EQ(vl->nearShadowPlanes, c.nearPlanes) << c.eye.x;
		EXPECT_EQ(vl->globalOrigin, light.globalLightOrigin);
		EXPECT_EQ(view->lights, vl);
		tr.frameCount = 41;
		// Within the same view the record is reused, yet the light's lastViewFrame still moves on
		// to 41. The stamping therefore has to happen before the early return.
		EXPECT_EQ(R_SetLightDefViewLight(&light), vl);
		EXPECT_EQ(light.lastViewFrame, 41);
	}
}

TEST_F(ViewSurfacesTest, ALightLeavesTheStencilFallbackOnItsViewAfterTheLimit) {
	ScopedCVar views(r_shadowMapStencilFallbackViews, "240");
	// The message is expected only for developers, so the flag is set before the views are
	// counted.
	Common().developer = true;
	kaRenderLightLocal light;
	light.index = 9;
	light.stencilFallback = true;
	// The limit is inclusive: after 240 views the light is still on the fallback, and the 241st
	// takes it off and sets its counter back to zero.
	for (int i = 0; i < 240; i++) {
		tr.viewCount++;
		R_SetLightDefViewLight(&light);
	}
	EXPECT_TRUE(light.stencilFallback);
	tr.viewCount++;
	R_SetLightDefViewLight(&light);
	EXPECT_FALSE(light.stencilFallback);
	EXPECT_EQ(light.stencilFallbackViewCount, 0);
	EXPECT_NE(Common().Output().find("shadow map light 9 left the stencil fallback after 240 views without a failure"),
	          std::string::npos);
}

TEST_F(ViewSurfacesTest, TheSourceRadiusJitterMovesOnlyTheViewsCopyOfTheOrigin) {
	kaRenderLightLocal light;
	light.globalLightOrigin = kaVec3(50, 60, 70);
	for (int frame = 0; frame < 50; frame++) {
		tr.viewCount++;
		viewLight_s *vl = R_SetLightDefViewLight(&light);
		// A new view count on every pass gives a fresh copy of the origin, so the offsets do not
		// add up from frame to frame. The exact comparison after the loop shows that the
		// definition itself is untouched.
		R_JitterViewLightOrigin(vl, 4.0f);
		for (int i = 0; i < 3; i++) {
			EXPECT_LE(std::fabs(vl->globalOrigin[i] - light.globalLightOrigin[i]), 4.0f + 1e-4f);
		}
	}
	EXPECT_EQ(light.globalLightOrigin, kaVec3(50, 60, 70));
}

// Reads the oracle's cases into a light box and a view, and compares both scissor paths.
TEST_F(ViewSurfacesTest, LightScissorsAgreeWithTheNumPyReference) {
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(velmorTest::sourceDir) +
	                                                   "/tests/fixtures/world/scissors.py") +
	                                        " 113 60");
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	std::istringstream lines(oracle.out);
	std::string line;
	int unclipped = 0;
	int clipped = 0;
	int windings = 0;
	kaRenderLightLocal light;
	light.parms.isPointLight = false;
	srfTriangles_s *corners = Surface(8);
	// The light borrows the fixture's surface for its eight corners. The pointer is cleared at the
	// end, as the surface is released by TearDown and not by the light.
	light.frustumTris = corners;
	// This vector owns the windings, and the light holds plain pointers to them. A new box
	// replaces all six together.
	std::vector<std::unique_ptr<kaWinding>> faces;
	auto readFloats = [](std::istringstream &in) {
		std::vector<float> values;
		float f;
		while (in >> f) {
			values.push_back(f);
		}
		return values;
	};
	// The lines build up state: eye, matrices, frustum planes and box set what the following "U"
	// and "W" lines are checked against. Their order in the script's output therefore matters.
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string kind;
		fields >> kind;
		if (kind == "E") {
			const std::vector<float> e = readFloats(fields);
			view->request.origin = kaVec3(e[0], e[1], e[2]);
		} else if (kind == "M" || kind == "J") {
			const std::vector<float> m = readFloats(fields);
			// The sixteen floats are copied as they come, 64 bytes, so the script must print the
			// matrices in the renderer's own element order.
			std::memcpy(kind == "M" ? view->worldEntity.modelViewMat : view->projectionMat, m.data(), 64);
		} else if (kind == "F") {
			const std::vector<float> p = readFloats(fields);
			for (int i = 0; i < 5; i++) {
				view->frustumPlanes[i] = kaPlane(p[i * 4], p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]);
			}
		} else if (kind == "B") {
			const std::vector<float> b = readFloats(fields);
			const kaVec3 mins(b[0], b[1], b[2]);
			const kaVec3 maxs(b[3], b[4], b[5]);
			for (int i = 0; i < 8; i++) {
				// The bits of i choose the corner: bit 0 for x, bit 1 for y and bit 2 for z.
				// Corner 5 has the largest x and z and the smallest y.
				corners->verts[i].xyz = kaVec3(i & 1 ? maxs.x : mins.x, i & 2 ? maxs.y : mins.y, i & 4 ? maxs.z : mins.z);
			}
			faces.clear();
			for (int axis = 0; axis < 3; axis++) {
				for (int side = 0; side < 2; side++) {
					kaVec3 n(0, 0, 0);
					n[axis] = side ? 1.0f : -1.0f;
					const float value = side ? maxs[axis] : mins[axis];
					// The normals point out of the box. For a largest x of 100 the plane is x -
					// 100, and for a smallest x of -100 it is -x - 100, so both are negative
					// inside.
					light.frustumPlanes[axis * 2 + side] = kaPlane(n.x, n.y, n.z, side ? -value : value);
					auto w = std::make_unique<kaWinding>(4);
					// The other two axes follow in cyclic order. For the z face u is x and v is y,
					// and the order table then walks round the four corners without crossing.
					const int u = (axis + 1) % 3;
					const int v = (axis + 2) % 3;
					const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
					for (const auto &ab : order) {
						kaVec3 p;
						p[axis] = value;
						p[u] = ab[0] ? maxs[u] : mins[u];
						p[v] = ab[1] ? maxs[v] : mins[v];
						w->AppendPoint(p);
					}
					light.frustumWindings[axis * 2 + side] = w.get();
					faces.push_back(std::move(w));
				}
			}
		} else if (kind == "U" || kind == "W") {
			std::string first;
			// The first field is read as text because a "U" line may hold the word "clipped" in
			// place of four numbers. Where numbers are given, the line is parsed again further
			// down from its third character.
			fields >> first;
			viewLight_s vl;
			vl.def = &light;
			vl.clipRect.Clear();
			kaScreenRect rect;
			if (kind == "W") {
				rect = R_ClippedLightScissorRectangle(&vl);
				windings++;
			} else if (first == "clipped") {
				// Reaching behind the eye: the whole viewport less a pixel, or the windings path.
				ScopedCVar mode(r_useClippedLightScissors, "0");
				const int before = R_ClippedLightCount();
				rect = R_CalcLightScissorRectangle(&vl);
				EXPECT_EQ(R_ClippedLightCount(), before + 1);
				EXPECT_EQ(rect.left, 0);
				EXPECT_EQ(rect.bottom, 0);
				EXPECT_EQ(rect.right, 638);
				EXPECT_EQ(rect.top, 478);
				// This setting is nested in the one above. The objects are destroyed in reverse
				// order, so the cvar returns to 0 and then to its value before the block.
				ScopedCVar exact(r_useClippedLightScissors, "1");
				const kaScreenRect exactRect = R_CalcLightScissorRectangle(&vl);
				EXPECT_TRUE(exactRect.Equals(R_ClippedLightScissorRectangle(&vl)));
				clipped++;
				// A clipped line has no numbers, so it must leave before the comparison with the
				// expected edges.
				continue;
			} else {
				const int before = R_UnclippedLightCount();
				rect = R_CalcLightScissorRectangle(&vl);
				EXPECT_EQ(R_UnclippedLightCount(), before + 1);
				unclipped++;
			}
			std::istringstream numbers(line.substr(2));
			int l, b, r, t;
			numbers >> l >> b >> r >> t;
			EXPECT_EQ(rect.left, l) << line;
			EXPECT_EQ(rect.bottom, b) << line;
			EXPECT_EQ(rect.right, r) << line;
			EXPECT_EQ(rect.top, t) << line;
		}
	}
	for (int i = 0; i < 6; i++) {
		// The windings are destroyed before the light, because faces is declared after it.
		// Clearing the pointers keeps the light from holding freed windings in its destructor.
		light.frustumWindings[i] = nullptr;
	}
	light.frustumTris = nullptr;
	// These minimums make sure that the script's cases really reached both paths, and the exact 60
	// matches the second argument it was given.
	EXPECT_GT(unclipped, 10);
	EXPECT_GT(clipped, 5);
	EXPECT_EQ(windings, 60);
}

TEST_F(ViewSurfacesTest, LightSurfacesArePrependedAndSmallBatchesOrMissingCoordinatesAreRefused) {
	ScopedCVar constant(r_useConstantMaterials, "0");
	srfTriangles_s *tri = Surface(5); // 9 indexes
	RegisterMaterial material(1);
	kaRenderLightLocal light;
	light.globalLightOrigin = kaVec3(0, 0, 100);
	const drawSurf_s *chain = nullptr;
	kaScreenRect scissor = view->clipRect;
	// A null entity stands for the world, so the record points to the view's own world entity.
	// With a material given, registers and specular coordinates are filled in.
	ASSERT_TRUE(R_LinkLightSurf(&chain, tri, nullptr, &light, &material.material, scissor, true, nullptr));
	const drawSurf_s *first = chain;
	EXPECT_EQ(first->entity, &view->worldEntity);
	EXPECT_EQ(first->surfFlags, 1);
	EXPECT_NE(first->texGenCoords, nullptr);
	EXPECT_NE(first->registers, nullptr);
	ASSERT_TRUE(R_LinkLightSurf(&chain, tri, nullptr, &light, nullptr, scissor, false, nullptr));
	// The newest surface becomes the head and the earlier one follows it, so a chain is walked in
	// the reverse of the order it was built in.
	EXPECT_EQ(chain->nextInChain, first);
	EXPECT_EQ(chain->registers, nullptr);
	{
		ScopedCVar limit(r_limitBatchSize, "9");
		// A surface must have more indexes than the limit: 9 against a limit of 9 is refused, and
		// 9 against 8 is accepted.
		EXPECT_FALSE(R_LinkLightSurf(&chain, tri, nullptr, &light, nullptr, scissor, false, nullptr));
		ScopedCVar lower(r_limitBatchSize, "8");
		EXPECT_TRUE(R_LinkLightSurf(&chain, tri, nullptr, &light, nullptr, scissor, false, nullptr));
	}
	srfTriangles_s *none = R_AllocStaticTriSurf();
	surfaces.push_back(none);
	const drawSurf_s *before = chain;
	EXPECT_FALSE(R_LinkLightSurf(&chain, none, nullptr, &light, &material.material, scissor, false, nullptr));
	// A refused surface leaves the chain's head as it was, so the caller needs no repair after a
	// false result.
	EXPECT_EQ(chain, before);
}

} // namespace

namespace {

// A light material whose one stage is lit by parm0 and parm1 of the light.
class LightMaterial {
public:
	LightMaterial() {
		material.registerCount = EXP_REG_NUM_PREDEFINED;
		shaderStage_t &stage = MaterialBuilder(material).AddStage();
		// Parameter k of the light is in register k + 1. Parameter 0 switches the stage on or off,
		// and parameter 1 is used for all three colour channels.
		stage.conditionRegister = 1; // parm0
		stage.colorRegisters[0] = 2; // parm1
		stage.colorRegisters[1] = 2;
		stage.colorRegisters[2] = 2;
	}
	~LightMaterial() { material.FreeData(); }
	kaMaterial material;
};

class ViewLightStepsTest : public ViewSurfacesTest {
protected:
	viewLight_s *See(kaRenderLightLocal &light, float parm0, float parm1) {
		// The material and parameters are set before the view light is made. The material belongs
		// to the fixture, so it outlives the lights that a test declares locally.
		light.activeLightMaterial = &lit.material;
		light.parms.materialParms[0] = parm0;
		light.parms.materialParms[1] = parm1;
		return R_SetLightDefViewLight(&light);
	}
	static int Count(const viewLight_s *vl) {
		int n = 0;
		for (; vl != nullptr; vl = vl->next) {
			n++;
		}
		return n;
	}
	LightMaterial lit;
};

TEST_F(ViewLightStepsTest, LightsThatCannotContributeAreDroppedFromTheView) {
	ScopedCVar scissors(r_useLightScissors, "0");
	kaRenderLightLocal bright;
	kaRenderLightLocal dim;
	kaRenderLightLocal off;
	kaRenderLightLocal hidden;
	See(bright, 1.0f, 0.5f);
	See(dim, 1.0f, 0.0009f);  // every colour below 0.001
	See(off, 0.0f, 1.0f);     // the stage's condition is false
	See(hidden, 1.0f, 1.0f);
	// The light is already linked into the view when it is hidden from view 5, so it is
	// R_AddLightSurfaces that has to take it out again.
	hidden.parms.hiddenInViewId = 5;
	view->request.viewID = 5;
	R_AddLightSurfaces();
	ASSERT_EQ(Count(view->lights), 1);
	EXPECT_EQ(view->lights->def, &bright);
	for (kaRenderLightLocal *dropped : {&dim, &off, &hidden}) {
		// A dropped light loses its view stamp, so code that compares viewCount with the current
		// view no longer counts it as visible.
		EXPECT_EQ(dropped->viewCount, -1);
	}
	EXPECT_EQ(bright.viewCount, tr.viewCount);
	EXPECT_EQ(view->lights->registers[2], 0.5f);

	kaRenderLightLocal bare;
	// A light without a material cannot be judged at all and raises an error. The inner catch
	// checks the text and throws again, so EXPECT_THROW can check the type as well.
	R_SetLightDefViewLight(&bare);
	EXPECT_THROW(
	    {
		    try {
			    R_AddLightSurfaces();
		    } catch (const kaException &error) {
			    EXPECT_STREQ(error.GetError(), "R_AddLightSurfaces: NULL lightShader");
			    throw;
		    }
	    },
	    kaException);
}

TEST_F(ViewLightStepsTest, AProbeLightKeepsItsScissorOnlyWithReflectionProbesOn) {
	lit.material.probeRecord.present = true;
	for (const char *probes : {"0", "1"}) {
		ScopedCVar setting(r_rendererReflectionProbes, probes);
		ScopedCVar modern(r_rendererModernQuality, "1");
		tr.viewCount++;
		// The record from the previous pass belongs to a light that no longer exists, so the list
		// is emptied before the next one is linked.
		view->lights = nullptr;
		kaRenderLightLocal light;
		light.parms.isPointLight = true;
		light.parms.lightRadius = kaVec3(10, 10, 10);
		light.parms.axis.Identity();
		kaRenderWorldLocal world;
		light.world = &world;
		See(light, 1.0f, 1.0f);
		R_AddLightSurfaces();
		EXPECT_EQ(Count(view->lights), probes[0] == '1' ? 1 : 0) << probes;
		EXPECT_EQ(light.firstInteraction, nullptr);
	}
	lit.material.probeRecord.present = false;
}

TEST_F(ViewLightStepsTest, ChainsOfALightLightingNothingAreEmptiedAndShadowScissorsShrink) {
	kaRenderLightLocal light;
	viewLight_s *vl = See(light, 1.0f, 1.0f);
	drawSurf_s shadow;
	drawSurf_s caster;
	vl->globalShadows = &shadow;
	vl->staticLocalCasters = &caster;
	// The light has shadow and caster chains but no interactions, so nothing in the view is lit by
	// it and both chains are cleared.
	R_RemoveUnecessaryViewLights();
	EXPECT_EQ(vl->globalShadows, nullptr);
	EXPECT_EQ(vl->staticLocalCasters, nullptr);

	// Lit surfaces left and right; each shadow chain takes the lit union gathered before it.
	ScopedCVar surfaceScissor(r_useShadowSurfaceScissor, "1");
	auto rect = [](int l, int b, int r, int t) { return kaScreenRect{int16_t(l), int16_t(b), int16_t(r), int16_t(t), 0.0f, 1.0f}; };
	drawSurf_s globalLit;
	globalLit.clipRect = rect(0, 0, 10, 10);
	drawSurf_s localLit;
	localLit.clipRect = rect(100, 0, 110, 10);
	drawSurf_s localShadow;
	localShadow.clipRect = rect(0, 0, 200, 200);
	drawSurf_s globalShadow;
	globalShadow.clipRect = rect(0, 0, 200, 200);
	vl->globalInteractions = &globalLit;
	vl->localInteractions = &localLit;
	vl->localShadows = &localShadow;
	vl->globalShadows = &globalShadow;
	vl->clipRect = rect(0, 0, 300, 300);
	// Local shadows are trimmed to the global interactions alone, x 0 to 10. Adding the local
	// interactions widens the union to x 0 to 110, which then trims the global shadows and the
	// light's own scissor. Trimming in another order would give the local shadows too wide a
	// rectangle.
	R_RemoveUnecessaryViewLights();
	EXPECT_TRUE(localShadow.clipRect.Equals(rect(0, 0, 10, 10)));
	EXPECT_TRUE(globalShadow.clipRect.Equals(rect(0, 0, 110, 10)));
	EXPECT_TRUE(vl->clipRect.Equals(rect(0, 0, 110, 10)));
}

// A prelight shadow model missing one of its parts is an error naming it; one the model manager no
// longer knows is let go with a developer warning, and the light goes on without it.
TEST_F(ViewLightStepsTest, APrelightModelWithoutItsPartsIsAnErrorAndAStaleOneIsDropped) {
	kaRenderModelManagerLocal models;
	kaRenderModelManager *const savedModels = renderModelManager;
	renderModelManager = &models;
	struct Case {
		const char *name;
		int surfaces; // 0 none, 1 without geometry, 2 geometry without shadow vertexes
		const char *error;
	};
	const Case cases[] = {
	    {"_prelight_bare", 0, "no surfs in prelight model '_prelight_bare'"},
	    {"_prelight_hollow", 1, "R_AddLightSurfaces: prelight model '_prelight_hollow' without geometry"},
	    {"_prelight_flat", 2, "R_AddLightSurfaces: prelight model '_prelight_flat' without shadowVertexes"},
	};
	for (const Case &c : cases) {
		kaRenderModelStatic *model = static_cast<kaRenderModelStatic *>(models.AllocModel());
		model->InitEmpty(c.name);
		if (c.surfaces > 0) {
			model->AddSurface({0, nullptr, c.surfaces == 2 ? Surface(3) : nullptr});
		}
		// Not finished: finishing would make a surface without geometry the default cube.
		models.AddModel(model);
		tr.viewCount++;
		view->lights = nullptr;
		kaRenderLightLocal light;
		light.prelightModel = model;
		See(light, 1.0f, 1.0f);
		// The text starts out empty, so a case in which nothing is thrown fails the comparison
		// below.
		std::string error;
		try {
			R_RemoveUnecessaryViewLights();
		} catch (const kaException &e) {
			error = e.GetError();
		}
		EXPECT_EQ(error, c.error);
		// The fixture frees the geometry, not the model.
		if (c.surfaces == 2) {
			const_cast<modelSurface_s *>(model->Surface(0))->geometry = nullptr;
		}
	}

	kaRenderModelStatic *gone = static_cast<kaRenderModelStatic *>(models.AllocModel());
	gone->InitEmpty("_prelight_gone");
	Common().developer = true;
	Common().warnings.clear();
	tr.viewCount++;
	view->lights = nullptr;
	kaRenderLightLocal light;
	light.index = 7;
	light.prelightModel = gone; // never handed to the manager
	viewLight_s *vl = See(light, 1.0f, 1.0f);
	// The flags wait here until the prelight model is settled. Once the stale pointer is dropped,
	// bit 2 must still appear in shadowFlags.
	vl->pendingShadowFlags = 2;
	R_RemoveUnecessaryViewLights();
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("R_ViewLightPrelightModel: discarding stale prelight model pointer for lightDef 7"),
	          std::string::npos)
	    << Common().warnings[0];
	EXPECT_EQ(light.prelightModel, nullptr);
	EXPECT_EQ(vl->globalShadows, nullptr);
	EXPECT_EQ(vl->shadowFlags & 2u, 2u);
	Common().developer = false;
	// The manager never received this model, so Shutdown will not release it and the test has to.
	delete gone;
	models.Shutdown();
	renderModelManager = savedModels;
}

// The atlas takes 2D maps only: a point light with its centre at its origin keeps its cube and asks
// nothing; a cascaded projected light asks a 2 x 2 block, a view-restricted one a single cell; the
// fitted sizes become the view lights' tile sizes.
TEST_F(ViewLightStepsTest, TheAtlasGatherTakesProjectedLightsAndTheFitSizesTheirTiles) {
	ScopedCVar shadows(r_shadows, "1");
	ScopedCVar shadowMap(r_useShadowMap, "1");
	ScopedCVar points(r_shadowMapPointLights, "1");
	ScopedCVar csm(r_shadowMapCSM, "1");
	ScopedCVar projectedCsm(r_shadowMapProjectedCSM, "1");
	ScopedCVar cascades(r_shadowMapCascadeCount, "4");
	ScopedCVar size(r_shadowMapSize, "2048");
	ScopedCVar atlas(r_shadowMapAtlasSize, "4096");
	glConfig.maxTextureSize = 0;
	kaRenderLightLocal point, cascaded, restricted;
	point.parms.isPointLight = true;
	point.parms.lightRadius = kaVec3(100.0f, 100.0f, 100.0f);
	cascaded.parms.projRight = kaVec3(256.0f, 0.0f, 0.0f);
	cascaded.parms.projUp = kaVec3(0.0f, 64.0f, 0.0f);
	cascaded.parms.projTarget = kaVec3(0.0f, 0.0f, 256.0f);
	restricted.parms = cascaded.parms;
	restricted.parms.projRight = kaVec3(64.0f, 0.0f, 0.0f);
	restricted.parms.onlyInViewId = 2;
	drawSurf_s receiver;
	viewLight_s lights[3];
	kaRenderLightLocal *defs[3] = {&point, &cascaded, &restricted};
	// The view lights are linked by hand, and each has a receiver, so a missing request cannot be
	// blamed on a light that lights nothing.
	for (int i = 0; i < 3; i++) {
		lights[i].def = defs[i];
		lights[i].isPoint = defs[i]->parms.isPointLight;
		lights[i].lightMaterial = &lit.material;
		lights[i].globalInteractions = &receiver;
		lights[i].next = i < 2 ? &lights[i + 1] : nullptr;
	}
	shadowMapAtlasRequest_s requests[SHADOW_MAP_MAX_ATLAS_REQUESTS];
	viewLight_s *owners[SHADOW_MAP_MAX_ATLAS_REQUESTS];
	ASSERT_EQ(R_ShadowMapGatherAtlasRequests(lights, false, 4096, requests, owners), 2);
	// The owners run parallel to the requests. The point light is passed over without leaving a
	// gap, so the second light owns request 0.
	EXPECT_EQ(owners[0], &lights[1]);
	EXPECT_EQ(owners[1], &lights[2]);
	struct Want {
		int size, minSize, cells, copies;
		float priority;
	};
	// The expected priorities are twice the longer of the right and up vectors: 2 * 256 = 512 for
	// the cascaded light and 2 * 64 = 128 for the restricted one. The lower priority is the first
	// to shrink.
	const Want wanted[] = {{512, 512, 2, 2, 512.0f}, {512, 512, 1, 2, 128.0f}};
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(requests[i].size, wanted[i].size) << i;
		EXPECT_EQ(requests[i].minSize, wanted[i].minSize) << i;
		EXPECT_EQ(requests[i].cellsPerSide, wanted[i].cells) << i;
		EXPECT_EQ(requests[i].copies, wanted[i].copies) << i;
		EXPECT_FLOAT_EQ(requests[i].priority, wanted[i].priority) << i;
	}
	// Assigned: a 4096 block and a 2048 tile pass 4096 squared; the narrower light shrinks first,
	// then the block, and both end at 1024.
	view->lights = lights;
	R_ShadowMapAssignAtlasTiles(view.get());
	EXPECT_EQ(lights[0].atlasTileSize, 0);
	EXPECT_EQ(lights[1].atlasTileSize, 1024);
	EXPECT_EQ(lights[2].atlasTileSize, 1024);
	// The list points into an array on this test's stack, so it is taken off the view before the
	// array goes.
	view->lights = nullptr;

	// Vectors too long to measure: the light still asks, as a light without extent.
	restricted.parms.projRight = kaVec3(3e38f, 0.0f, 0.0f);
	ASSERT_EQ(R_ShadowMapGatherAtlasRequests(lights, false, 4096, requests, owners), 2);
	EXPECT_EQ(requests[1].priority, 1e30f);
}

TEST_F(ViewLightStepsTest, TheAtlasAnswerIsComputedOncePerViewAndFrameAndItsEdgeIsClamped) {
	tr.frameCount = 700;
	const int before = R_ShadowMapAtlasHoldsViewComputations();
	R_ShadowMapAtlasHoldsView();
	R_ShadowMapAtlasHoldsView();
	EXPECT_EQ(R_ShadowMapAtlasHoldsViewComputations(), before + 1);
	// A new frame number alone makes the held answer stale, although the view is the same.
	tr.frameCount = 701;
	R_ShadowMapAtlasHoldsView();
	EXPECT_EQ(R_ShadowMapAtlasHoldsViewComputations(), before + 2);

	// The atlas edge: the smaller of the GL limit (4096 when unknown) and the clamped setting.
	struct Case {
		int glMax;
		const char *setting;
		int size;
	};
	// An unknown GL limit of 0 caps the edge at 4096 whatever the setting. A setting of 1000 is
	// raised to 2048, and 99999 comes down to 16384. With a GL limit of 8192, a setting of 16384
	// gives 8192.
	for (const Case &c : {Case{0, "4096", 4096}, Case{0, "99999", 4096}, Case{16384, "1000", 2048},
	                      Case{16384, "99999", 16384}, Case{8192, "16384", 8192}}) {
		ScopedCVar setting(r_shadowMapAtlasSize, c.setting);
		glConfig.maxTextureSize = c.glMax;
		EXPECT_EQ(R_ShadowMapAtlasSize(), c.size) << c.glMax << " " << c.setting;
	}
	glConfig.maxTextureSize = 0;
}

} // namespace

namespace {

// A static model of one surface, with the geometry and material a test gives it.
class OneSurfaceModel : public FakeRenderModelBase {
public:
	const char *Name() const override { return "one"; }
	int64_t Timestamp() const override { return 0; }
	// The bounds are read through the geometry, so a test must set the geometry before the model
	// is used.
	kaBounds Bounds(const renderEntity_s *) const override { return surface.geometry->bounds; }
	int NumSurfaces() const override { return 1; }
	const modelSurface_s *Surface(int) const override { return &surface; }
	modelSurface_s surface = {};
};

TEST_F(ViewSurfacesTest, SmallEntitiesAddNoSurfacesAndSpritesTakeTheViewsScissor) {
	ScopedCVar scissors(r_useEntityScissors, "0");
	ScopedCVar constant(r_useConstantMaterials, "0");
	const glDeviceConfig_s saved = glConfig;
	glConfig.windowWidth = 640;
	glConfig.windowHeight = 480;
	for (kaPlane &plane : view->frustumPlanes) {
		// With a zero normal the distance is -1 for any point, and negative means inside, so the
		// frustum culls nothing.
		plane = kaPlane(0, 0, 0, -1); // everything inside
	}
	RegisterMaterial plain(1.0f);
	RegisterMaterial sprite(1.0f);
	sprite.material.deform = DFRM_SPRITE;
	OneSurfaceModel model;
	model.surface.geometry = Surface(3);
	model.surface.shader = &plain.material;
	OneSurfaceModel spriteModel;
	spriteModel.surface.geometry = model.surface.geometry;
	spriteModel.surface.shader = &sprite.material;
	struct Case {
		const char *lod;
		kaScreenRect rect;
		bool sprite;
		int surfaces;
	};
	// The small rectangle covers 4 x 4 pixels, 16 of 307,200. It is dropped only while
	// r_lod_entities is on, as the third case shows with the same rectangle.
	const Case cases[] = {
	    {"1", {0, 0, 639, 479, 0, 1}, false, 1},
	    {"1", {10, 10, 13, 13, 0, 1}, false, 0}, // under 1 % of the screen
	    {"0", {10, 10, 13, 13, 0, 1}, false, 1},
	    {"1", {10, 10, 200, 200, 0, 1}, true, 1},
	};
	for (const Case &c : cases) {
		ScopedCVar lod(r_lod_entities, c.lod);
		tr.viewCount++;
		view->entities = nullptr;
		kaRenderEntityLocal def;
		def.parms.hModel = c.sprite ? &spriteModel : &model;
		def.parms.axis.Identity();
		viewEntity_s *v = R_SetEntityDefViewEntity(&def);
		// The clip rectangle is set after the record is made, as the size test and the scissor of
		// the surfaces both read it from the view entity.
		v->clipRect = c.rect;
		const int culled = r_scissorCulledEntities;
		R_AddModelSurfaces();
		// The count is right on every pass without being reset here, so R_AddModelSurfaces has to
		// start the surface list afresh.
		ASSERT_EQ(view->surfaceCount, c.surfaces) << c.lod << " " << c.rect.right;
		EXPECT_EQ(r_scissorCulledEntities, culled + (c.surfaces == 0 ? 1 : 0));
		if (c.surfaces > 0) {
			EXPECT_EQ(def.visibleCount, tr.viewCount);
			EXPECT_TRUE(view->surfaces[0]->clipRect.Equals(c.sprite ? view->clipRect : c.rect));
			EXPECT_NE(model.surface.geometry->vertexCacheEntry, nullptr);
		}
	}
	glConfig = saved;
}

// With r_checkBounds, the first vertex more than a unit outside the surface's bounds or the
// entity's reference bounds names the model and material, once a surface.
TEST_F(ViewSurfacesTest, BoundsChecksNameTheFirstVertexOutside) {
	ScopedCVar scissors(r_useEntityScissors, "0");
	ScopedCVar lod(r_lod_entities, "0");
	ScopedCVar constant(r_useConstantMaterials, "0");
	ScopedCVar check(r_checkBounds, "1");
	for (kaPlane &plane : view->frustumPlanes) {
		plane = kaPlane(0, 0, 0, -1);
	}
	RegisterMaterial plain(1.0f);
	kaDeclLocal record;
	record.name = "textures/checked";
	// The declaration supplies the name in the message. It is a local that is destroyed before the
	// material, so the pointer is cleared at the end of the test.
	plain.material.base = &record;
	OneSurfaceModel model;
	model.surface.geometry = Surface(3); // (0, -1, 0), (10, 2, 0.5), (20, 5, 2)
	model.surface.shader = &plain.material;
	srfTriangles_s *tri = model.surface.geometry;
	const kaBounds whole = tri->bounds;
	const kaBounds firstTwo(kaVec3(0, -1, 0), kaVec3(10, 2, 0.5f));
	const kaBounds firstOne(kaVec3(0, -1, 0), kaVec3(0, -1, 0));
	const std::string name = "one:textures/checked";
	struct Case {
		kaBounds triBounds, reference;
		std::string printed;
	};
	// Vertex 2 at (20, 5, 2) is 10 units past firstTwo in x, so it is the one reported in the
	// second and third cases. In the last case vertex 1 at (10, 2, 0.5) already leaves firstOne,
	// and the check stops there with a single message.
	const Case cases[] = {
	    {whole, whole, ""},
	    {firstTwo, whole, "bad tri->bounds on " + name + "\n"},
	    {whole, firstTwo, "bad referenceBounds on " + name + "\n"},
	    // The second vertex leaves the reference bounds before the third leaves the surface's.
	    {firstTwo, firstOne, "bad referenceBounds on " + name + "\n"},
	};
	for (const Case &c : cases) {
		tri->bounds = c.triBounds;
		tr.viewCount++;
		view->entities = nullptr;
		kaRenderEntityLocal def;
		def.parms.hModel = &model;
		def.parms.axis.Identity();
		def.referenceBounds = c.reference;
		viewEntity_s *v = R_SetEntityDefViewEntity(&def);
		v->clipRect = view->clipRect;
		// The output is cleared just before the call, so the comparison sees only what adding the
		// surfaces prints.
		Common().Clear();
		R_AddModelSurfaces();
		EXPECT_EQ(Common().Output(), c.printed);
		EXPECT_EQ(view->surfaceCount, 1);
	}
	tri->bounds = whole;
	plain.material.base = nullptr;
}

} // namespace

namespace {

TEST_F(ViewSurfacesTest, ThroughWorldOutlinesFollowTheSkipRulesAndStayOutOfTheSortedList) {
	ScopedCVar constant(r_useConstantMaterials, "0");
	for (kaPlane &plane : view->frustumPlanes) {
		plane = kaPlane(0, 0, 0, -1);
	}
	RegisterMaterial plain(5.0f);
	RegisterMaterial translucent(5.0f);
	translucent.material.coverage = COVERAGE_TRANSLUCENT;
	RegisterMaterial late(100.0f);
	srfTriangles_s *tri = Surface(3);
	struct Case {
		const kaMaterial *material;
		int visFlags;
		float strength;
		bool outlined;
	};
	// The first case meets all the conditions, and each of the others breaks one: flag 2 missing,
	// zero width, a translucent material, and a sort of 100.
	const Case cases[] = {
	    {&plain.material, 2, 1.0f, true},        {&plain.material, 0, 1.0f, false},
	    {&plain.material, 2, 0.0f, false},       {&translucent.material, 2, 1.0f, false},
	    {&late.material, 2, 1.0f, false},
	};
	kaRenderWorldLocal world;
	view->world = &world;
	std::vector<std::unique_ptr<OneSurfaceModel>> models;
	std::vector<std::unique_ptr<kaRenderEntityLocal>> defs;
	for (const Case &c : cases) {
		models.push_back(std::make_unique<OneSurfaceModel>());
		models.back()->surface.geometry = tri;
		models.back()->surface.shader = c.material;
		defs.push_back(std::make_unique<kaRenderEntityLocal>());
		kaRenderEntityLocal &def = *defs.back();
		def.parms.hModel = models.back().get();
		def.parms.axis.Identity();
		def.parms.visFlags = c.visFlags;
		def.parms.visWidth = c.strength;
		def.parms.visParms[0] = 1.0f;
		def.referenceBounds = tri->bounds;
		// The index is taken before the append, so it equals the definition's place in entityDefs.
		// The outline list stores that index and not a pointer.
		def.index = world.entityDefs.Num();
		world.entityDefs.Append(&def);
		world.throughWorldOutlineEntities.Append(def.index);
	}
	view->request.viewID = 0; // no entity here names a view, so none is hidden from this one
	R_AddThroughWorldOutlines();
	ASSERT_EQ(view->outlineSurfaceCount, 1);
	EXPECT_EQ(view->outlineSurfaceCapacity, 64);
	const drawSurf_s *outline = view->outlineSurfaces[0];
	EXPECT_EQ(outline->entity->def, defs[0].get());
	EXPECT_EQ(outline->surfFlags, drawSurf_s::DSF_NO_MOTION);
	EXPECT_EQ(outline->sortKey, 5.0f);
	EXPECT_EQ(view->surfaceCount, 0);

	// An entity already in the view is drawn there, not outlined; with the effects skipped none is.
	R_AddThroughWorldOutlines();
	EXPECT_EQ(view->outlineSurfaceCount, 0);
	// A new view count makes the entity absent from the view again. The zero below is then due to
	// the cvar alone.
	tr.viewCount++;
	{
		ScopedCVar skip(r_skipPlayerVisibilityEffects, "1");
		R_AddThroughWorldOutlines();
		EXPECT_EQ(view->outlineSurfaceCount, 0);
	}
	// The definitions are destroyed before the world, because defs is declared after it. Clearing
	// both lists keeps the world from reaching them in its destructor.
	world.entityDefs.Clear();
	world.throughWorldOutlineEntities.Clear();
	view->world = nullptr;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
