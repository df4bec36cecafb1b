// Frame snapshots: the ownership self-test, the stream table, the retained index cache and its
// leases, and the statistics command.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/FrameSnapshot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Takes snapshots of small hand-made views and checks which geometry is copied, shared or kept,
// and what retirement hands back. R_SnapshotRenderViewInternal redirects the surfaces and lights
// of a view to frame-owned copies. Index arrays may also live in retainedIndexes, which outlasts a
// frame, and R_RetireRenderSnapshots later releases the leases hanging on frameData. These globals
// are shared by all the tests, so SetUp starts the frame data and empties the cache, and TearDown
// switches retention back on.
class FrameSnapshotTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		R_InitFrameData();
		// Entries left by an earlier test would change the counts and turn expected copies into
		// hits.
		retainedIndexes.Clear();
	}
	void TearDown() override {
		// Some tests switch retention off. The setting is global, so it is put back here even when
		// such a test fails.
		r_vkSnapshotRetain.SetBool(true);
		R_ShutdownFrameData();
	}
	void Run(void (*command)(const kaCmdArgs &), const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		command(args);
	}

	ScopedConsoleSystems console;
};

TEST_F(FrameSnapshotTest, TheOwnershipSelfTestPassesAndLeavesTheFrameAsItWas) {
	// The self-test must give back what it takes from the frame, so this count is compared after
	// one run and again after a hundred more.
	const int used = R_CountFrameData();
	Run(R_FrameOwnershipSelfTest_f, "rendererFrameOwnershipSelfTest");
	EXPECT_EQ(Common().Output(), "Renderer frame ownership self-test passed: geometry, cache bytes, stream aliases, "
	                             "later-view isolation, palettes, previous positions and defs\n");
	EXPECT_EQ(R_CountFrameData(), used);
	EXPECT_EQ(frameData->snapshotLeases, nullptr);
	// It may run again and again without growing the frame.
	for (int i = 0; i < 100; i++) {
		EXPECT_TRUE(R_FrameOwnershipSelfTest());
	}
	EXPECT_EQ(R_CountFrameData(), used);
}

// A view of two surfaces whose geometry shares one vertex array and one index array. The object
// holds pointers into itself (list, view.surfaces, the triangles), so a copy of it would still
// point at the first one.
struct sharedScene_t {
	kaDrawVert verts[4];
	glIndex_t indexes[6] = {0, 1, 2, 2, 1, 3};
	srfTriangles_s a, b;
	drawSurf_s sa, sb;
	const drawSurf_s *list[2];
	viewDef_s view;
	sharedScene_t() {
		std::memset(verts, 0, sizeof(verts));
		std::memset(&a, 0, sizeof(a));
		a.numVerts = 4;
		a.verts = verts;
		a.numIndexes = 6;
		a.indexes = indexes;
		a.tangentsDerived = true;
		// Copies the pointers and not the arrays behind them, which is what makes b share its
		// vertices and indexes with a.
		b = a;
		sa.triangles = &a;
		sb.triangles = &b;
		list[0] = &sa;
		list[1] = &sb;
		view.surfaces = list;
		view.surfaceCount = 2;
	}
	// The snapshot gave the surfaces vertex-cache entries, which freeing them would give back.
	~sharedScene_t() {
		R_GeoFreeVertexCaches(&a);
		R_GeoFreeVertexCaches(&b);
	}
};

TEST_F(FrameSnapshotTest, SurfacesSharingAnArrayGetOneCopyAndASecondSnapshotCopiesNothing) {
	// Zeroes the counters, which are global, so that the view count of 1 below is this test's own.
	Run(R_FrameSnapshotStats_f, "rendererFrameSnapshotStats reset");
	sharedScene_t scene;
	R_SnapshotRenderViewInternal(&scene.view);
	ASSERT_NE(scene.sa.triangles, &scene.a);
	ASSERT_NE(scene.sb.triangles, &scene.b);
	EXPECT_NE(scene.sa.triangles->verts, scene.verts);
	EXPECT_EQ(scene.sa.triangles->verts, scene.sb.triangles->verts);
	EXPECT_GT(snapshotStats.reusedBytes, 0u);
	const uint64_t copies = snapshotStats.copies;
	const srfTriangles_s *copy = scene.sa.triangles;
	// The surfaces already point at their copies, so this second call adds neither a copy nor a
	// view to the statistics.
	R_SnapshotRenderViewInternal(&scene.view);
	EXPECT_EQ(snapshotStats.copies, copies);
	EXPECT_EQ(scene.sa.triangles, copy);
	EXPECT_EQ(snapshotStats.views, 1u);

	Common().Clear();
	Run(R_FrameSnapshotStats_f, "rendererFrameSnapshotStats level1");
	const std::string out = Common().Output();
	EXPECT_EQ(out.rfind("Frame snapshot stats level1: frames=0 views=1 copies=", 0), 0u) << out;
	EXPECT_NE(out.find(" cpuUs="), std::string::npos);
	EXPECT_FALSE(snapshotProfiling);
	Common().Clear();
	Run(R_FrameSnapshotStats_f, "rendererFrameSnapshotStats");
	EXPECT_EQ(Common().Output().rfind("Frame snapshot stats total: ", 0), 0u);
}

TEST_F(FrameSnapshotTest, TheStreamTableGrowsPastItsFirstCapacity) {
	// Two hundred surfaces, each with its own vertices, and each pair sharing its indexes.
	std::vector<kaDrawVert> verts(200 * 3);
	// Three indexes for each pair of surfaces: 0 and 1 both start at offset 0, 2 and 3 at offset
	// 3, and so on up to 198 and 199 at 297.
	std::vector<glIndex_t> indexes(100 * 3, 0);
	std::vector<srfTriangles_s> tris(200);
	std::vector<drawSurf_s> surfaces(200);
	std::vector<const drawSurf_s *> list(200);
	for (int i = 0; i < 200; i++) {
		std::memset(&tris[i], 0, sizeof(srfTriangles_s));
		tris[i].numVerts = 3;
		tris[i].verts = &verts[i * 3];
		tris[i].numIndexes = 3;
		tris[i].indexes = &indexes[(i / 2) * 3];
		tris[i].tangentsDerived = true;
		surfaces[i].triangles = &tris[i];
		list[i] = &surfaces[i];
	}
	r_vkSnapshotRetain.SetBool(false); // indexes through the stream table too
	viewDef_s view;
	view.surfaces = list.data();
	view.surfaceCount = 200;
	R_SnapshotRenderViewInternal(&view);
	// Steps by two so that i and i + 1 are a pair: the indexes must be one copy, the vertices two.
	for (int i = 0; i < 200; i += 2) {
		EXPECT_EQ(surfaces[i].triangles->indexes, surfaces[i + 1].triangles->indexes) << i;
		EXPECT_NE(surfaces[i].triangles->verts, surfaces[i + 1].triangles->verts) << i;
	}
	for (srfTriangles_s &tri : tris) {
		R_GeoFreeVertexCaches(&tri);
	}
}

TEST_F(FrameSnapshotTest, TheRetainedCacheComparesBytesEvictsTheLeastRecentAndRefusesOddSizes) {
	kaFrameSnapshotRetainedIndexes cache;
	std::vector<uint32_t> a(256, 7), b(256, 9);
	// Starts as true so that the first Acquire has to write false for the check to pass.
	bool reused = true;
	retainedIndexArray_t first = cache.Acquire(a.data(), a.size() * 4, reused);
	ASSERT_NE(first, nullptr);
	EXPECT_FALSE(reused);
	EXPECT_EQ(cache.Acquire(a.data(), a.size() * 4, reused), first);
	EXPECT_TRUE(reused);
	// Changed in place: the old copy is not served and is replaced.
	a[10] = 8;
	retainedIndexArray_t changed = cache.Acquire(a.data(), a.size() * 4, reused);
	EXPECT_FALSE(reused);
	EXPECT_NE(changed, first);
	EXPECT_EQ((*changed)[10], 8u);
	EXPECT_EQ((*first)[10], 7u); // a lease on the old copy keeps it whole
	EXPECT_EQ(cache.Num(), 1);

	// Four refusals: 6 bytes is not a whole number of 4-byte indexes, then a null source, an empty
	// one, and one past the budget. The last has to be refused on its size alone, since b holds
	// only 1024 bytes.
	EXPECT_EQ(cache.Acquire(b.data(), 6, reused), nullptr);
	EXPECT_EQ(cache.Acquire(nullptr, 8, reused), nullptr);
	EXPECT_EQ(cache.Acquire(b.data(), 0, reused), nullptr);
	EXPECT_EQ(cache.Acquire(b.data(), kaFrameSnapshotRetainedIndexes::BUDGET_BYTES + 4, reused), nullptr);

	// Past 32767 entries the least recent goes.
	std::vector<uint32_t> many(40000, 1);
	// Every element has the same value but its own address, and each becomes its own entry. With
	// 40000 added and 32767 kept, the first 7233 are gone, so many[0] misses below while the last
	// one hits.
	for (size_t i = 0; i < many.size(); i++) {
		cache.Acquire(&many[i], 4, reused);
	}
	EXPECT_EQ(cache.Num(), kaFrameSnapshotRetainedIndexes::MAX_ENTRIES);
	cache.Acquire(&many.back(), 4, reused);
	EXPECT_TRUE(reused);
	cache.Acquire(&many[0], 4, reused);
	EXPECT_FALSE(reused);

	// Past the byte budget too: two 40 MiB arrays do not fit together.
	cache.Clear();
	// 10 * 1024 * 1024 indexes of 4 bytes are 40 MiB each. Taking the second pushes out the first,
	// so one entry stays.
	std::vector<uint32_t> big1(10 * 1024 * 1024, 1), big2(10 * 1024 * 1024, 2);
	cache.Acquire(big1.data(), big1.size() * 4, reused);
	cache.Acquire(big2.data(), big2.size() * 4, reused);
	EXPECT_EQ(cache.Num(), 1);
	EXPECT_LE(cache.BytesHeld(), kaFrameSnapshotRetainedIndexes::BUDGET_BYTES);
	cache.Acquire(big2.data(), big2.size() * 4, reused);
	EXPECT_TRUE(reused);
}

TEST_F(FrameSnapshotTest, RetirementWithRetentionOffEmptiesTheCache) {
	sharedScene_t scene;
	R_SnapshotRenderViewInternal(&scene.view);
	// One entry for two surfaces, because both use the same index array.
	EXPECT_EQ(retainedIndexes.Num(), 1);
	R_RetireRenderSnapshots(frameData);
	EXPECT_EQ(retainedIndexes.Num(), 1);
	r_vkSnapshotRetain.SetBool(false);
	R_RetireRenderSnapshots(frameData);
	EXPECT_EQ(retainedIndexes.Num(), 0);
}

TEST_F(FrameSnapshotTest, ARetiredLightCopyHandsItsShadowMapUpdateBack) {
	kaRenderWorldLocal world;
	kaRenderLightLocal source;
	source.index = 0;
	source.serial = 5;
	source.world = &world;
	source.shadowMapUpdateFrame = 10;
	source.shadowMapUpdatesSkipped = 3;
	world.lightDefs.Append(&source);
	// The light is the test's: the world lets go of it before either goes.
	struct unlist_t {
		// Locals are destroyed in reverse order, so this empties the list while world and source
		// still exist.
		kaRenderWorldLocal &world;
		~unlist_t() { world.lightDefs.Clear(); }
	} unlist{world};
	viewLight_s light;
	light.def = &source;
	viewDef_s view;
	view.lights = &light;
	R_SnapshotRenderViewInternal(&view);
	ASSERT_NE(light.def, &source);
	// The snapshot has redirected light.def to its copy. The test writes a finished shadow map
	// update there, and source keeps frame 10 and its 3 skips until retirement.
	kaRenderLightLocal *copy = const_cast<kaRenderLightLocal *>(light.def);
	copy->shadowMapUpdated = true;
	copy->shadowMapUpdateFrame = 12;
	R_RetireRenderSnapshots(frameData);
	EXPECT_EQ(source.shadowMapUpdateFrame, 12);
	EXPECT_TRUE(source.shadowMapUpdated);
	// The update handed back also ends the run of 3 skipped ones.
	EXPECT_EQ(source.shadowMapUpdatesSkipped, 0);
	EXPECT_EQ(frameData->snapshotLeases, nullptr);
}

TEST_F(FrameSnapshotTest, AStreamLargerThanTheLimitEndsTheProgram) {
	srfTriangles_s tri;
	std::memset(&tri, 0, sizeof(tri));
	kaDrawVert vert;
	tri.verts = &vert;
	// Only one vertex really exists, so the size must be refused before any vertex is read.
	tri.numVerts = 40000000; // 64 bytes each: past 2147483631 only in 64 bits
	tri.tangentsDerived = true;
	drawSurf_s surface;
	surface.triangles = &tri;
	const drawSurf_s *list[1] = {&surface};
	viewDef_s view;
	view.surfaces = list;
	view.surfaceCount = 1;
	// Stays empty if nothing is thrown, and the comparison at the end then fails.
	std::string fatal;
	try {
		R_SnapshotRenderViewInternal(&view);
	} catch (const kaFatalErrorForTest &error) {
		fatal = error.message;
	}
	EXPECT_EQ(fatal, "render snapshot stream size overflow");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
