/*
 * Checks the life of a triangle surface in its pools: allocating, filling, merging, copying,
 * sharing vertices, measuring and freeing. Tests build surfaces through the fixture's helper and
 * then read allocator counts to see whether memory was taken, kept or returned. Hooks can change
 * how a free proceeds: with none installed it happens at once, while a deferring hook queues the
 * surface until R_ReallyFreeStaticTriSurf is called on it. The pools and hooks are global, so the
 * fixture resets both, and the exact counts expected here rely on that.
 */
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "lib/math/simd/SIMD.h"
#include "lib/text/CmdArgs.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/geometry/TriSurfPools.h"
#include "renderer/geometry/DynamicBlockAllocCheck.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Every test starts the surface data and stops it again, with no hooks installed.
class TriSurfTest : public LibTest {
protected:
	void SetUp() override {
		kaSIMD::Init();
		// Fresh pools: an earlier test's emptied blocks would otherwise stay in the memory report.
		R_ShutdownTriSurfData();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		// Needs its own call, because installing an empty hook table leaves the shadow optimiser
		// as it was.
		RenderGeo_SetShadowOptimizer(nullptr, nullptr);
	}
	void TearDown() override {
		// Tests may end with their own hooks installed, so they are removed before the surface
		// data stops.
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		R_ShutdownTriSurfData();
	}

	// A surface of n vertices at x = 0, 1, ... and the given indexes.
	static srfTriangles_s *Surface(int numVerts, const std::vector<int> &indexes) {
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		tri->numVerts = numVerts;
		R_AllocStaticTriSurfVerts(tri, numVerts);
		for (int i = 0; i < numVerts; i++) {
			tri->verts[i].Clear();
			tri->verts[i].xyz.Set(static_cast<float>(i), 0.0f, 0.0f);
		}
		tri->numIndexes = static_cast<int>(indexes.size());
		R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
		// The indexes are taken as given, with no range check, so that tests can build surfaces
		// with bad ones.
		for (size_t i = 0; i < indexes.size(); i++) {
			tri->indexes[i] = indexes[i];
		}
		return tri;
	}

	// Turns the exception of a check into its message, so one test can run several failing checks
	// in a row and compare their texts.
	std::string ErrorOf(void (*fn)(const srfTriangles_s *), const srfTriangles_s *tri) {
		try {
			fn(tri);
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "no error";
	}
};

TEST_F(TriSurfTest, AFreshSurfaceIsZeroAndCounted) {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	srfTriangles_s zero;
	// memset rather than an initialiser, because the memcmp below also compares any padding bytes.
	std::memset(static_cast<void *>(&zero), 0, sizeof(zero));
	zero.previousCapturedFrame = -1; // no previous positions captured yet
	EXPECT_EQ(std::memcmp(static_cast<void *>(tri), static_cast<void *>(&zero), sizeof(zero)), 0);
	EXPECT_EQ(srfTrianglesAllocator.GetAllocCount(), 1);
	// Records are allocated 256 at a time, so the first surface brings the total to 256 with one
	// in use.
	EXPECT_EQ(srfTrianglesAllocator.GetTotalCount(), 256);
	R_FreeStaticTriSurf(tri);
	EXPECT_EQ(srfTrianglesAllocator.GetAllocCount(), 0);
}

TEST_F(TriSurfTest, StartAndStopAreIdempotent) {
	// SetUp has already started the data; this second start must change nothing.
	R_InitTriSurfData();
	EXPECT_TRUE(R_TriSurfDataInitialized());
	EXPECT_TRUE(triVertexAllocator.GetLockBaseBlocks());
	// Left allocated on purpose: stopping must release memory that is still in use.
	srfTriangles_s *tri = Surface(3, {0, 1, 2});
	(void)tri;
	R_ShutdownTriSurfData();
	// The second stop finds nothing to release and must do no harm.
	R_ShutdownTriSurfData();
	EXPECT_FALSE(R_TriSurfDataInitialized());
	EXPECT_EQ(triVertexAllocator.GetBaseBlockMemory(), 0);
	EXPECT_EQ(srfTrianglesAllocator.GetTotalCount(), 0);
	R_InitTriSurfData();
	EXPECT_NE(Surface(3, {0, 1, 2})->verts, nullptr);
}

TEST_F(TriSurfTest, MergesVerticesInOrderAndOffsetsIndexes) {
	// A null list is fine with a count of 0. The result is a real surface with zero counts and no
	// arrays, not null.
	srfTriangles_s *empty = R_MergeSurfaceList(nullptr, 0);
	EXPECT_EQ(empty->numVerts, 0);
	EXPECT_EQ(empty->numIndexes, 0);
	EXPECT_EQ(empty->verts, nullptr);
	EXPECT_EQ(empty->indexes, nullptr);

	srfTriangles_s *a = Surface(3, {0, 1, 2});
	srfTriangles_s *b = Surface(4, {0, 1, 2, 2, 3, 0});
	// The vertices of b follow the 3 of a, so its indexes rise by 3: {0, 1, 2, 2, 3, 0} becomes
	// {3, 4, 5, 5, 6, 3}. Vertex 5 of the result is therefore vertex 2 of b, at x = 2.
	srfTriangles_s *m = R_MergeTriangles(a, b);
	ASSERT_EQ(m->numVerts, 7);
	ASSERT_EQ(m->numIndexes, 9);
	const int expected[] = {0, 1, 2, 3, 4, 5, 5, 6, 3};
	for (int i = 0; i < 9; i++) {
		EXPECT_EQ(m->indexes[i], expected[i]);
	}
	EXPECT_EQ(m->verts[5].xyz.x, 2.0f);
}

TEST_F(TriSurfTest, MergeRefusesTotalsBeyondAnInt) {
	srfTriangles_s big[3];
	std::memset(static_cast<void *>(big), 0, sizeof(big));
	const srfTriangles_s *list[3] = {&big[0], &big[1], &big[2]};
	for (auto &t : big) {
		// Two such counts already add up to 2147483648, one more than a 32-bit int can hold.
		t.numVerts = 1 << 30; // no arrays: the sum must be refused before any is read
	}
	const int active = srfTrianglesAllocator.GetAllocCount();
	try {
		R_MergeSurfaceList(list, 3);
		FAIL() << "merged";
	} catch (const kaException &e) {
		EXPECT_NE(std::string(e.GetError()).find("R_MergeSurfaceList"), std::string::npos);
	}
	// The refusal must not leave behind a record for a merged surface that nobody receives.
	EXPECT_EQ(srfTrianglesAllocator.GetAllocCount(), active);
}

TEST_F(TriSurfTest, CopyTakesOnlyVerticesIndexesCountsAndModeFlag) {
	srfTriangles_s *tri = Surface(3, {0, 1, 2});
	tri->modeFlag = 1;
	// This flag, the bounds and the planes are set on the source only to show that the copy starts
	// without them.
	tri->closedHull = true;
	tri->bounds[1].x = 9.0f;
	R_AllocStaticTriSurfPlanes(tri, 3);
	srfTriangles_s *copy = R_CopyStaticTriSurf(tri);
	EXPECT_NE(copy->verts, tri->verts);
	EXPECT_EQ(copy->numVerts, 3);
	EXPECT_EQ(copy->numIndexes, 3);
	EXPECT_EQ(copy->modeFlag, 1);
	EXPECT_EQ(copy->indexes[2], 2);
	EXPECT_EQ(copy->verts[2].xyz.x, 2.0f);
	EXPECT_FALSE(copy->closedHull);
	EXPECT_EQ(copy->bounds[1].x, 0.0f);
	EXPECT_EQ(copy->facePlanes, nullptr);
}

// Owner and sharers in every order: the shared array goes back to its pool once, with the last.
TEST_F(TriSurfTest, SharedVerticesAreReleasedOnceByTheLastHolder) {
	// The numbers index the array all below: 0 is the owner, 1 and 2 are the sharers. The owner
	// goes last, first and in the middle.
	const int orders[][3] = {{1, 2, 0}, {0, 1, 2}, {1, 0, 2}};
	for (const auto &order : orders) {
		srfTriangles_s *owner = Surface(4, {0, 1, 2});
		srfTriangles_s *s1 = R_AllocStaticTriSurf();
		srfTriangles_s *s2 = R_AllocStaticTriSurf();
		R_ReferenceStaticTriSurfVerts(s1, owner);
		R_ReferenceStaticTriSurfVerts(s2, s1); // a sharer of a sharer counts on the owner
		EXPECT_EQ(s2->vertOwner, owner);
		// Counts the sharers and not the owner itself, so 2 here.
		EXPECT_EQ(owner->vertRefCount, 2);
		EXPECT_GT(s2->vertReferenceId, s1->vertReferenceId);
		// Kept apart because the owner may be freed first, while the vertices must stay readable
		// through the sharers that remain.
		const kaDrawVert *verts = owner->verts;
		srfTriangles_s *all[3] = {owner, s1, s2};
		const int usedBefore = triVertexAllocator.GetNumUsedBlocks();
		for (int k = 0; k < 3; k++) {
			srfTriangles_s *tri = all[order[k]];
			const bool last = k == 2;
			R_FreeStaticTriSurf(tri);
			// Looks at the owner's count only when a sharer went first and the owner is still
			// held.
			if (order[k] != 0 && k == 0) {
				EXPECT_EQ(owner->vertRefCount, 1);
			}
			// The block stays in use through the first two frees and goes back with the third,
			// whichever surface that is.
			EXPECT_EQ(triVertexAllocator.GetNumUsedBlocks(), last ? usedBefore - 1 : usedBefore);
			if (!last) {
				// Vertex 3 was placed at x = 3; finding it there shows that the array was neither
				// released nor overwritten.
				EXPECT_EQ(verts[3].xyz.x, 3.0f);
			}
		}
		EXPECT_EQ(velmorTest::DynamicBlockAllocCheck<triVertexAllocator_t>().Check(triVertexAllocator), "");
	}
}

TEST_F(TriSurfTest, SkinToModelStorageIsReusedUpToTheCountInUse) {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticSkinToModelTransforms(tri, 10);
	float *first = tri->skinToModelStorage;
	ASSERT_NE(first, nullptr);
	const int allocs = skinToModelTransformAllocator.GetAllocCount();
	R_AllocStaticSkinToModelTransforms(tri, 5);
	EXPECT_EQ(tri->skinToModelStorage, first);
	EXPECT_EQ(skinToModelTransformAllocator.GetAllocCount(), allocs);
	EXPECT_EQ(tri->numSkinToModelTransforms, 5);
	// The size is compared with the count in use, which is 5 by now, not with the 10 the block was
	// made for. So 8 takes a new block although the old one would have held it.
	R_AllocStaticSkinToModelTransforms(tri, 8);
	EXPECT_EQ(skinToModelTransformAllocator.GetAllocCount(), allocs + 1);
	EXPECT_EQ(tri->skinToModelTransforms, tri->skinToModelStorage);
	EXPECT_EQ(tri->numSkinToModelTransforms, 8);
}

TEST_F(TriSurfTest, SurfaceMemoryCountsItsOwnArrays) {
	EXPECT_EQ(R_TriSurfMemory(nullptr), 0);
	// Neither null nor this marker stands for a surface that can be measured, so both give 0.
	EXPECT_EQ(R_TriSurfMemory(LIGHT_TRIS_DEFERRED), 0);
	srfTriangles_s *tri = Surface(4, {0, 1, 2, 2, 3, 0});
	const int record = static_cast<int>(sizeof(srfTriangles_s));
	EXPECT_EQ(R_TriSurfMemory(tri), 4 * 64 + 6 * 4 + record);
	// The planes are asked for by index count and come one to a triangle: 6 indexes give 2 planes
	// of 16 bytes.
	R_AllocStaticTriSurfPlanes(tri, tri->numIndexes);
	R_AllocStaticTriSurfShadowVerts(tri, 4);
	// Once there are shadow vertices, their 4 * 16 bytes stand in the sum instead of the 4 * 64 of
	// the draw vertices.
	EXPECT_EQ(R_TriSurfMemory(tri), 4 * 16 + 2 * 16 + 6 * 4 + record);
	srfTriangles_s *cut = R_AllocStaticTriSurf();
	// With a sourceSurface set, the arrays belong to that surface: cut counts its own record
	// alone, and freeing it must leave them in place.
	cut->sourceSurface = tri;
	cut->verts = tri->verts;
	cut->indexes = tri->indexes;
	cut->numVerts = 4;
	cut->numIndexes = 6;
	EXPECT_EQ(R_TriSurfMemory(cut), record);
	R_FreeStaticTriSurf(cut); // nothing of the source goes with it
	EXPECT_EQ(tri->verts[3].xyz.x, 3.0f);
	EXPECT_EQ(triIndexAllocator.GetNumUsedBlocks(), 1);
}

TEST_F(TriSurfTest, IndexChecksRunInOrder) {
	// Four indexes break the multiple-of-three rule and 7 is out of range for 3 vertices; the
	// first of the two is reported.
	srfTriangles_s *four = Surface(3, {0, 1, 2, 7}); // the count error comes before the range
	EXPECT_EQ(ErrorOf(R_RangeCheckIndexes, four), "R_RangeCheckIndexes: numIndexes % 3");
	srfTriangles_s *out = Surface(3, {0, 1, 3});
	EXPECT_EQ(ErrorOf(R_RangeCheckIndexes, out), "R_RangeCheckIndexes: index out of range");
	out->indexes[2] = -1;
	EXPECT_EQ(ErrorOf(R_RangeCheckIndexes, out), "R_RangeCheckIndexes: index out of range");
	// The index -1 is still there, but the negative vertex count must be found before any index is
	// compared with it.
	out->numVerts = -1;
	EXPECT_EQ(ErrorOf(R_RangeCheckIndexes, out), "R_RangeCheckIndexes: numVerts < 0");
	// With both counts negative, the index count is reported first.
	out->numIndexes = -3;
	EXPECT_EQ(ErrorOf(R_RangeCheckIndexes, out), "R_RangeCheckIndexes: numIndexes < 0");
	out->numVerts = 3;
	out->numIndexes = 3;
	out->indexes[2] = 2;
	EXPECT_EQ(ErrorOf(R_RangeCheckIndexes, out), "no error");
}

TEST_F(TriSurfTest, BoundsCoverThePositions) {
	// Vertices 3 and 4 are in no triangle, yet the box must reach x = 4: the bounds cover all
	// vertices, not only the indexed ones.
	srfTriangles_s *tri = Surface(5, {0, 1, 2});
	tri->verts[2].xyz.Set(2.0f, -7.0f, 4.0f);
	R_BoundTriSurf(tri);
	EXPECT_EQ(tri->bounds[0], kaVec3(0.0f, -7.0f, 0.0f));
	EXPECT_EQ(tri->bounds[1], kaVec3(4.0f, 0.0f, 4.0f));
}

// ---- Hooks ----

optimizedShadow_t NoShadow(kaVec4 *, int *, int, kaPlane, kaVec3) {
	// Never has to build anything here; the tests only compare the function's address.
	return optimizedShadow_t{};
}
void NoCleanup(srfTriangles_s *) {}
bool Answer() {
	return true;
}

std::vector<srfTriangles_s *> queued;
// Stands in for a renderer that frees later. It links the surface behind the last one queued and
// returns true, which tells the caller that the surface has been taken and must not be released
// now.
bool Queue(srfTriangles_s *tri) {
	if (!queued.empty()) {
		queued.back()->nextPendingFree = tri;
	}
	// The newest surface ends the chain, so a null link does not mean that a surface isn't
	// pending.
	tri->nextPendingFree = nullptr;
	queued.push_back(tri);
	return true;
}

TEST_F(TriSurfTest, InstallingHooksKeepsTheOptimiser) {
	RenderGeo_SetShadowOptimizer(NoShadow, NoCleanup);
	// The table has null optimiser entries, and installing it must not carry those over the two
	// functions set above.
	renderGeoHooks_s table = {};
	table.useSilRemap = Answer;
	RenderGeo_SetHooks(&table);
	EXPECT_EQ(RenderGeo_GetHooks()->useSilRemap, &Answer);
	EXPECT_EQ(RenderGeo_GetHooks()->shadowOptimizer, &NoShadow);
	EXPECT_EQ(RenderGeo_GetHooks()->shadowOptimizerCleanup, &NoCleanup);
	RenderGeo_SetShadowOptimizer(nullptr, nullptr);
	EXPECT_EQ(RenderGeo_GetHooks()->shadowOptimizer, nullptr);
	EXPECT_EQ(RenderGeo_GetHooks()->shadowOptimizerCleanup, nullptr);
}

TEST_F(TriSurfTest, WithoutAHookAFreeIsImmediate) {
	srfTriangles_s *tri = Surface(3, {0, 1, 2});
	R_FreeStaticTriSurf(tri);
	EXPECT_EQ(srfTrianglesAllocator.GetAllocCount(), 0);
	EXPECT_EQ(triVertexAllocator.GetNumUsedBlocks(), 0);
	EXPECT_EQ(RenderGeo_GetHooks()->shadowsEnabled, nullptr); // so shadows are built
}

// The last surface of a pending chain has no link: a second free of it, or of a surface already
// back on the free list, is still caught.
TEST_F(TriSurfTest, ASecondFreeIsAnErrorWhereverTheSurfaceIs) {
	renderGeoHooks_s table = {};
	table.deferFree = Queue;
	RenderGeo_SetHooks(&table);
	// The queue is a global and may hold surfaces of an earlier run, whose memory is gone.
	queued.clear();
	srfTriangles_s *a = Surface(3, {0, 1, 2});
	srfTriangles_s *b = Surface(3, {0, 1, 2});
	R_FreeStaticTriSurf(a);
	R_FreeStaticTriSurf(b);
	EXPECT_EQ(a->nextPendingFree, b);
	EXPECT_EQ(b->nextPendingFree, nullptr);
	for (srfTriangles_s *tri : {a, b}) {
		// Surface a has a link and b, as the last in the chain, has none; the second free is
		// refused for both, so the check can't go by the link.
		EXPECT_THROW(R_FreeStaticTriSurf(tri), kaException);
	}
	EXPECT_EQ(Common().errors.back(), "R_FreeStaticTriSurf: freed a freed triangle");
	EXPECT_EQ(b->nextPendingFree, nullptr);
	// The renderer's purge.
	for (srfTriangles_s *tri : queued) {
		// The link is cleared before the real free, as the surface has left the chain.
		tri->nextPendingFree = nullptr;
		R_ReallyFreeStaticTriSurf(tri);
	}
	EXPECT_EQ(srfTrianglesAllocator.GetAllocCount(), 0);
	renderGeoHooks_s none = {};
	RenderGeo_SetHooks(&none);
	// Now b has really been freed and no hook is installed, but its record must still tell that it
	// is free.
	EXPECT_THROW(R_FreeStaticTriSurf(b), kaException);
	EXPECT_EQ(srfTrianglesAllocator.GetAllocCount(), 0);
	// A record handed out again must start as not freed, or its first proper free would be
	// refused.
	EXPECT_EQ(R_AllocStaticTriSurf()->freeState, 0);
}

// ---- The memory report ----

TEST_F(TriSurfTest, MemoryReportPrintsThePoolsInTheirWidths) {
	kaCmdArgs args;
	// Drops earlier output, so that the whole text can be compared.
	Common().Clear();
	R_ShowTriSurfMemory_f(args);
	const std::string empty = Common().Output();
	EXPECT_EQ(empty,
	          "     0 kB in 0 triangle surfaces\n"
	          "     0 kB vertex memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB index memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB shadow vert memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB tri plane memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB sil index memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB sil edge memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB dominant tri memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB mirror vert memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB dup vert memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB GPU joint palette memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
	          "     0 kB total triangle memory\n");

	std::vector<srfTriangles_s *> tris;
	// 300 surfaces need more than one group of 256 records, and freeing one from the middle leaves
	// 299 and a gap in the pools.
	for (int i = 0; i < 300; i++) {
		tris.push_back(Surface(100, {0, 1, 2}));
	}
	R_FreeStaticTriSurf(tris[5]);
	Common().Clear();
	R_ShowTriSurfMemory_f(args);
	const std::string out = Common().Output();
	// Only the surfaces in use count, not the records still unused in their groups.
	const long long records = 299LL * static_cast<long long>(sizeof(srfTriangles_s));
	char line[256];
	// The shift by 10 turns bytes into kB and drops the remainder.
	std::snprintf(line, sizeof(line), "%6lld kB in 299 triangle surfaces\n", records >> 10);
	EXPECT_EQ(out.substr(0, std::strlen(line)), line);
	std::snprintf(line, sizeof(line), "%6d kB vertex memory (%d kB free in %d blocks, %d empty base blocks)\n",
	              static_cast<int>(triVertexAllocator.GetBaseBlockMemory() >> 10),
	              static_cast<int>(triVertexAllocator.GetFreeBlockMemory() >> 10), triVertexAllocator.GetNumFreeBlocks(),
	              triVertexAllocator.GetNumEmptyBaseBlocks());
	EXPECT_NE(out.find(line), std::string::npos) << out;
	// These surfaces have only vertices and indexes, so the other pools add nothing. The bytes are
	// summed before the shift, which means the total can exceed the sum of the rounded lines above
	// it.
	const long long total = records + triVertexAllocator.GetBaseBlockMemory() + triIndexAllocator.GetBaseBlockMemory();
	std::snprintf(line, sizeof(line), "%6lld kB total triangle memory\n", total >> 10);
	EXPECT_NE(out.find(line), std::string::npos) << out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
