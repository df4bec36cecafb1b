// Frame memory, its two records and their deferred surfaces, the thread-local record override and
// the renderer's start-up hooks into the triangle-surface code and the image tools.

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/codecs/ImageFileTape.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Gives every test a live pair of frame records, with tr as the render system, the fixture's world
// as its primary world and glConfig marked initialized. The deferral tests depend on that flag:
// while it is set, a freed surface waits in a record's list; once it is cleared, the surface goes
// at once.
class FrameDataTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		tr.primaryWorld = &world;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		R_InitFrameData();
	}
	void TearDown() override {
		// Undoes SetUp in reverse, so the records are shut down while tr still has its world and
		// glConfig is still initialized.
		R_ShutdownFrameData();
		tr.primaryWorld = nullptr;
		glConfig = glDeviceConfig_s{};
		renderSystem = savedRenderSystem;
	}
	// Runs body and returns the text of the fatal error it raised, or an empty string if it
	// returned normally. The parameter is a plain function pointer, so a lambda passed here cannot
	// capture anything.
	static std::string Fatal(void (*body)()) {
		try {
			body();
		} catch (const kaFatalErrorForTest &fatal) {
			return fatal.message;
		}
		return "";
	}
	static int Used(const frameMemoryBlock_t *block) { return block->used; }

	// Declared before world and therefore destroyed after it, which keeps the console systems up
	// while the world is torn down.
	ScopedConsoleSystems console;
	kaRenderWorldLocal world;
	kaRenderSystem *savedRenderSystem = nullptr;
};

TEST_F(FrameDataTest, TheFirstFrameFillsRecordZeroFromAMebibyteBlock) {
	ASSERT_NE(frameData, nullptr);
	EXPECT_EQ(frameData->frameIndex, 0);
	EXPECT_EQ(frameData->currentBlock, frameData->firstBlock);
	EXPECT_EQ(frameData->firstBlock->size, FRAME_MEMORY_BLOCK_SIZE);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(frameData->firstBlock->Data()) % 16, 0u);
	// The command list's first entry came from this record.
	ASSERT_NE(frameData->commandHead, nullptr);
	EXPECT_EQ(reinterpret_cast<uint8_t *>(frameData->commandHead), frameData->firstBlock->Data());
}

TEST_F(FrameDataTest, ALargeRequestGetsAnExactBlockInFrontOfTheOldNext) {
	frameMemoryBlock_t *first = frameData->firstBlock;
	// Grow a second, ordinary block, then come back to the first in the next use of this record.
	R_FrameAlloc(first->size - first->used);
	frameMemoryBlock_t *second = frameData->currentBlock;
	ASSERT_NE(second, first);
	EXPECT_EQ(second->size, FRAME_MEMORY_BLOCK_SIZE);
	// There are two records, so two switches come back to this one, rewound to its first block but
	// still holding the second block in its chain.
	R_ToggleSmpFrame();
	R_ToggleSmpFrame();
	ASSERT_EQ(frameData->currentBlock, first);

	const int big = 3 * FRAME_MEMORY_BLOCK_SIZE + 5;
	// The same rounding as the allocator's, written out here so that the large block's size can be
	// checked to the byte.
	const int rounded = 16 * (big / 16 + 1);
	uint8_t *memory = static_cast<uint8_t *>(R_FrameAlloc(big));
	frameMemoryBlock_t *large = frameData->currentBlock;
	EXPECT_EQ(large->size, rounded);
	EXPECT_EQ(Used(large), rounded);
	EXPECT_EQ(memory, large->Data());
	EXPECT_EQ(first->next, large);
	EXPECT_EQ(large->next, second);
	// The old next block serves what the large one cannot.
	R_FrameAlloc(64);
	EXPECT_EQ(frameData->currentBlock, second);
	// 64 is a multiple of 16 and still costs 16 * (64 / 16 + 1) = 80 bytes.
	EXPECT_EQ(Used(second), 80);
}

TEST_F(FrameDataTest, LockedSurfacesKeepTheSwitchFromChangingAnything) {
	R_FrameAlloc(5000);
	const int highWater = frameData->memoryHighWater;
	frameData_t *before = frameData;
	const int used = Used(frameData->currentBlock);
	cvarSystem->SetCVarBool("r_lockSurfaces", true);
	R_ToggleSmpFrame();
	cvarSystem->SetCVarBool("r_lockSurfaces", false);
	EXPECT_EQ(frameData, before);
	EXPECT_EQ(frameData->memoryHighWater, highWater);
	EXPECT_EQ(Used(frameData->currentBlock), used);
	// The same call with the setting off does switch, which shows that the lock alone held the
	// record in place above.
	R_ToggleSmpFrame();
	EXPECT_NE(frameData, before);
	EXPECT_GE(before->memoryHighWater, 5000);
}

TEST_F(FrameDataTest, ClearedAllocZeroesAndFreeDoesNothing) {
	uint8_t *dirty = static_cast<uint8_t *>(R_FrameAlloc(64));
	std::memset(dirty, 0xab, 64);
	// Two switches bring the same record round again, so the cleared request is served from memory
	// that has been in use and cannot be zero merely because it is new.
	R_ToggleSmpFrame();
	R_ToggleSmpFrame();
	uint8_t *clean = static_cast<uint8_t *>(R_ClearedFrameAlloc(40));
	for (int i = 0; i < 40; i++) {
		ASSERT_EQ(clean[i], 0) << i;
	}
	const int used = R_CountFrameData();
	R_FrameFree(clean);
	EXPECT_EQ(R_CountFrameData(), used);
}

TEST_F(FrameDataTest, ASurfaceDeferredIntoEitherRecordGoesAtTheNextSwitch) {
	R_InitTriSurfData();
	R_InstallRenderGeoHooks();
	frameData_t *current = frameData;
	srfTriangles_s *inCurrent = R_AllocStaticTriSurf();
	R_FreeStaticTriSurf(inCurrent);
	EXPECT_EQ(current->firstDeferredFree, inCurrent);
	EXPECT_EQ(inCurrent->freeState, 1);

	// A thread working on the other record defers into it.
	frameData_t *other = nullptr;
	// Switching there and back is how the test learns the other record's address; it needs current
	// to be the active record again afterwards.
	R_ToggleSmpFrame();
	other = frameData;
	R_ToggleSmpFrame();
	ASSERT_EQ(frameData, current);
	srfTriangles_s *inOther = R_AllocStaticTriSurf();
	// From here R_FreeStaticTriSurf files the surface under the other record, although frameData
	// still points at current. Passing null afterwards ends the override.
	R_SetBackEndFrameData(other);
	R_FreeStaticTriSurf(inOther);
	R_SetBackEndFrameData(nullptr);
	EXPECT_EQ(other->firstDeferredFree, inOther);

	srfTriangles_s *deferred[2] = {R_AllocStaticTriSurf(), R_AllocStaticTriSurf()};
	R_FreeStaticTriSurf(deferred[0]);
	R_FreeStaticTriSurf(deferred[1]);
	// New entries are appended, so the tail is the surface freed last.
	EXPECT_EQ(current->lastDeferredFree, deferred[1]);
	// One switch has to empty the lists of both records, not just the list of the record it enters
	// or leaves.
	R_ToggleSmpFrame();
	EXPECT_EQ(current->firstDeferredFree, nullptr);
	EXPECT_EQ(other->firstDeferredFree, nullptr);
	EXPECT_EQ(current->lastDeferredFree, nullptr);

	// Without a device nothing draws: the surface goes at once.
	glConfig.isInitialized = false;
	R_FreeStaticTriSurf(R_AllocStaticTriSurf());
	EXPECT_EQ(frameData->firstDeferredFree, nullptr);
	// The renderer's hooks are taken out before the surface allocator shuts down, so neither the
	// shutdown nor a later test calls into them.
	renderGeoHooks_s none = {};
	RenderGeo_SetHooks(&none);
	R_ShutdownTriSurfData();
}

TEST_F(FrameDataTest, ASharerOfItsAmbientSurfaceGivesItsShareBackBeforeAnyRelease) {
	R_InitTriSurfData();
	R_InstallRenderGeoHooks();
	srfTriangles_s *ambient = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(ambient, 3);
	ambient->numVerts = 3;
	srfTriangles_s *sharer = R_AllocStaticTriSurf();
	R_ReferenceStaticTriSurfVerts(sharer, ambient);
	// Set by hand, as the sharer's link to the surface whose vertexes it borrows; vertOwner was
	// already filled in by the reference call.
	sharer->sourceSurface = ambient;
	ASSERT_EQ(sharer->vertOwner, ambient);
	const int shares = ambient->vertRefCount;
	// Without a counted share the release order below would prove nothing.
	ASSERT_GT(shares, 0);
	// The owner goes first in the list, the sharer after it.
	R_FreeStaticTriSurf(ambient);
	R_FreeStaticTriSurf(sharer);
	ASSERT_EQ(frameData->firstDeferredFree, ambient);
	// The owner's release must not leave the sharer a dangling owner (the sanitizer build sees it).
	R_FreeDeferredTriSurfs(frameData);
	EXPECT_EQ(frameData->firstDeferredFree, nullptr);
	renderGeoHooks_s none = {};
	RenderGeo_SetHooks(&none);
	R_ShutdownTriSurfData();
}

TEST_F(FrameDataTest, ASecondThreadAllocatesFromItsOwnRecord) {
	R_ToggleSmpFrame();
	frameData_t *other = frameData;
	// Back on the first record, so the worker's override names a record that the main thread is
	// not allocating from.
	R_ToggleSmpFrame();
	frameData_t *mine = frameData;
	const int mineUsed = R_CountFrameData();
	const int otherUsed = Used(other->currentBlock);
	void *fromThread = nullptr;
	frameData_t *seenByThread = nullptr;
	std::thread worker([&] {
		// Not reset before the thread ends: the override belongs to this thread and goes with it.
		R_SetBackEndFrameData(other);
		seenByThread = R_BackEndFrameData();
		fromThread = R_FrameAlloc(100);
	});
	worker.join();
	EXPECT_EQ(seenByThread, other);
	EXPECT_EQ(R_BackEndFrameData(), mine); // the override is the worker's alone
	EXPECT_EQ(R_CountFrameData(), mineUsed);
	// 100 bytes round up to 16 * (100 / 16 + 1) = 112. The match also shows that the request
	// fitted the current block.
	EXPECT_EQ(Used(other->currentBlock), otherUsed + 112);
	EXPECT_EQ(fromThread, other->currentBlock->Data() + otherUsed);
}

TEST_F(FrameDataTest, DeferFreeRefusesWithoutARecord) {
	R_ShutdownFrameData();
	srfTriangles_s tri = {};
	EXPECT_FALSE(R_GeoDeferFree(&tri));
	R_InitFrameData();
	EXPECT_TRUE(R_GeoDeferFree(&tri));
	// tri lives on the stack, so it is unlinked by hand before TearDown could treat it as a
	// surface to release.
	frameData->firstDeferredFree = frameData->lastDeferredFree = nullptr;
}

TEST_F(FrameDataTest, TheGeometryHooksHoldTheRenderersEightEntriesInOrder) {
	// A copy of the whole hook record, put back at the end so that the test leaves the installed
	// hooks as it found them.
	renderGeoHooks_s saved = *RenderGeo_GetHooks();
	R_InstallRenderGeoHooks();
	const renderGeoHooks_s &hooks = *RenderGeo_GetHooks();
	EXPECT_EQ(hooks.useSilRemap, &R_GeoUseSilRemap);
	EXPECT_EQ(hooks.reportSilEdgeWarnings, &R_GeoReportSilEdgeWarnings);
	EXPECT_EQ(hooks.shadowsEnabled, &R_GeoShadowsEnabled);
	EXPECT_EQ(hooks.countTangentIndexes, &R_GeoCountTangentIndexes);
	EXPECT_EQ(hooks.countShadowVolume, &R_GeoCountShadowVolume);
	EXPECT_EQ(hooks.freeVertexCaches, &R_GeoFreeVertexCaches);
	EXPECT_EQ(hooks.deferFree, &R_GeoDeferFree);
	EXPECT_EQ(hooks.tryFastShadow, &R_GeoTryTurboShadow);
	// The slots are the record's first eight pointers, in this order.
	void (*const *slots)() = reinterpret_cast<void (*const *)()>(&hooks);
	// With the named fields checked above, matching the first and the last slot pins the eight
	// entries to consecutive pointers at the start of the record.
	EXPECT_EQ(reinterpret_cast<void *>(slots[0]), reinterpret_cast<void *>(&R_GeoUseSilRemap));
	EXPECT_EQ(reinterpret_cast<void *>(slots[7]), reinterpret_cast<void *>(&R_GeoTryTurboShadow));
	srfTriangles_s *out = nullptr;
	EXPECT_FALSE(R_GeoTryTurboShadow(nullptr, nullptr, nullptr, nullptr, &out));
	RenderGeo_SetHooks(&saved);
}

TEST_F(FrameDataTest, TheImageToolsHooksCountOutsideATapeReplay) {
	R_InstallImageToolsHooks();
	// Taking the counts also resets them, so this drops whatever was counted earlier; null outputs
	// are accepted.
	R_TakeImageToolsCounts(nullptr, nullptr, nullptr);
	// Neither the empty request nor the freed null may count: the totals below are 2 allocations
	// and 1 free.
	EXPECT_EQ(R_StaticAlloc(0), nullptr);
	R_StaticFree(nullptr);
	void *a = R_StaticAlloc(100);
	uint8_t *b = static_cast<uint8_t *>(R_ClearedStaticAlloc(28));
	for (int i = 0; i < 28; i++) {
		ASSERT_EQ(b[i], 0);
	}
	R_StaticFree(a);
	// A replaying thread counts nothing, and the flag is that thread's own.
	std::thread replay([] {
		kaImageFileTape tape;
		kaScopedImageFileTape replaying(tape, IMAGE_FILE_TAPE_REPLAY);
		R_StaticFree(R_StaticAlloc(1000));
	});
	replay.join();
	EXPECT_FALSE(R_ImageFileTapeReplaying());
	// Starting at -1 shows that every output was really written.
	int allocs = -1;
	int frees = -1;
	int64_t bytes = -1;
	R_TakeImageToolsCounts(&allocs, &frees, &bytes);
	EXPECT_EQ(allocs, 2);
	EXPECT_EQ(frees, 1);
	// 100 + 28 bytes; the replaying thread's 1000 are missing.
	EXPECT_EQ(bytes, 128);
	R_StaticFree(b);
	R_TakeImageToolsCounts(&allocs, &frees, &bytes);
	EXPECT_EQ(frees, 1);
	// Without hooks, the allocation and the free below still work but leave the counts at zero.
	ImageTools_SetStaticAllocHooks(nullptr);
	R_StaticFree(R_StaticAlloc(8));
	R_TakeImageToolsCounts(&allocs, &frees, &bytes);
	EXPECT_EQ(allocs, 0);
	EXPECT_EQ(frees, 0);
	// 3 << 30 is 3221225472, too large for a 32-bit int, hence the size_t operand.
	EXPECT_EQ(Fatal([] { R_StaticAlloc(size_t(3) << 30); }), "R_StaticAlloc failed on 3221225472 bytes");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
