#include "renderer/world/view/FrameData.h"

#include <atomic>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/memory/Heap.h"
#include "renderer/codecs/ImageFileTape.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/FrameSnapshot.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/interaction/TurboShadow.h"

kaCVar r_forceOpaquePresent("r_forceOpaquePresent", "1", CVAR_STATIC | CVAR_RENDERER | CVAR_BOOL,
                            "write alpha=1 over the back buffer before presenting on ES, where the compositor "
                            "honours surface alpha");

// The back end's scene-packet record lives as long as the program.
kaScenePacketFrame rg_backendScenePacketFrame;

frameData_t *frameData = nullptr;

namespace {

frameData_t *smpFrames[2] = {nullptr, nullptr};
// A thread that fills a record of its own (a capture or bake on a worker) sets it here.
thread_local frameData_t *backEndFrameData = nullptr;

std::atomic<int64_t> s_imageToolsAllocs{0};
std::atomic<int64_t> s_imageToolsFrees{0};
std::atomic<int64_t> s_imageToolsBytes{0};

frameMemoryBlock_t *NewBlock(int size) {
	frameMemoryBlock_t *block = static_cast<frameMemoryBlock_t *>(
	    Mem_Alloc16(sizeof(frameMemoryBlock_t) + static_cast<size_t>(size)));
	block->next = nullptr;
	block->size = size;
	block->used = 0;
	return block;
}

int BytesUsed(const frameData_t &data) {
	int64_t total = 0;
	for (const frameMemoryBlock_t *block = data.firstBlock; block != nullptr; block = block->next) {
		total += block->used;
		if (block == data.currentBlock) {
			break;
		}
	}
	return total > FRAME_ALLOC_MAX ? FRAME_ALLOC_MAX : static_cast<int>(total);
}

void RaiseHighWater(frameData_t &data) {
	const int used = BytesUsed(data);
	if (used > data.memoryHighWater) {
		data.memoryHighWater = used;
	}
}

// Releases a detached list of deferred surfaces.
void FreeDeferredList(srfTriangles_s *first) {
	// A surface that shares its ambient surface's vertices gives its share back first, so no
	// release below finds a count that a surface already gone still holds.
	for (srfTriangles_s *tri = first; tri != nullptr; tri = tri->nextPendingFree) {
		srfTriangles_s *owner = tri->vertOwner;
		if (tri->sourceSurface != nullptr && owner != nullptr && owner->verts == tri->verts) {
			if (owner->vertRefCount > 0) {
				owner->vertRefCount--;
			}
			tri->vertOwner = nullptr;
		}
	}
	srfTriangles_s *tri = first;
	while (tri != nullptr) {
		srfTriangles_s *next = tri->nextPendingFree;
		tri->nextPendingFree = nullptr;
		R_ReallyFreeStaticTriSurf(tri);
		tri = next;
	}
}

srfTriangles_s *DetachDeferred(frameData_t *data, srfTriangles_s **last) {
	srfTriangles_s *first = data->firstDeferredFree;
	*last = data->lastDeferredFree;
	data->firstDeferredFree = nullptr;
	data->lastDeferredFree = nullptr;
	return first;
}

void ImageToolsAllocHook(size_t bytes) {
	if (R_ImageFileTapeReplaying()) {
		return;
	}
	s_imageToolsAllocs.fetch_add(1, std::memory_order_relaxed);
	s_imageToolsBytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

void ImageToolsFreeHook(void *) {
	if (R_ImageFileTapeReplaying()) {
		return;
	}
	s_imageToolsFrees.fetch_add(1, std::memory_order_relaxed);
}

int TakeCount(std::atomic<int64_t> &counter) {
	const int64_t value = counter.exchange(0, std::memory_order_relaxed);
	return value > INT32_MAX ? INT32_MAX : static_cast<int>(value);
}

} // namespace

static void FreeFrameRecords();

void R_InitFrameData() {
	if (cmdSystem != nullptr) {
		// A device restart starts the frame data again; the commands stay registered once.
		cmdSystem->RemoveCommand("rendererFrameOwnershipSelfTest");
		cmdSystem->RemoveCommand("rendererFrameSnapshotStats");
		cmdSystem->AddCommand("rendererFrameOwnershipSelfTest", R_FrameOwnershipSelfTest_f, CMD_FL_RENDERER,
		                      "validates submitted frame snapshots without input or rendering", nullptr);
		cmdSystem->AddCommand("rendererFrameSnapshotStats", R_FrameSnapshotStats_f, CMD_FL_RENDERER,
		                      "reset starts snapshot copy/timing accounting; a label prints and stops it", nullptr);
	}
	FreeFrameRecords();
	for (int i = 0; i < 2; i++) {
		frameData_t *data = static_cast<frameData_t *>(Mem_ClearedAlloc(sizeof(frameData_t)));
		data->firstBlock = NewBlock(FRAME_MEMORY_BLOCK_SIZE);
		data->currentBlock = data->firstBlock;
		data->frameIndex = i;
		smpFrames[i] = data;
	}
	// Advancing from record 1 makes the first frame fill record 0.
	frameData = smpFrames[1];
	R_AdvanceFrameData();
}

void R_ShutdownFrameData() {
	// Traced, so tests see where shutdown and the device restart drop frame memory.
	R_StandInReached("R_ShutdownFrameData");
	FreeFrameRecords();
}

static void FreeFrameRecords() {
	R_ClearRetainedSnapshotIndexes();
	if (smpFrames[0] != nullptr && smpFrames[1] != nullptr) {
		R_FreeDeferredFrameSurfaces();
	}
	frameData = nullptr;
	backEndFrameData = nullptr;
	r_deferredCommandHead = nullptr;
	r_deferredCommandTail = nullptr;
	R_ForgetLockedSurfaceView(-1);
	for (frameData_t *&data : smpFrames) {
		if (data == nullptr) {
			continue;
		}
		R_FreeDeferredTriSurfs(data);
		frameMemoryBlock_t *block = data->firstBlock;
		while (block != nullptr) {
			frameMemoryBlock_t *next = block->next;
			Mem_Free16(block);
			block = next;
		}
		Mem_Free(data);
		data = nullptr;
	}
}

// The allocation that does not fit the current block: the next block of an earlier frame when it is
// large enough, else a new one in front of it.
static void *FrameAllocFromNextBlock(frameData_t *data, int size) {
	frameMemoryBlock_t *block = data->currentBlock;
	frameMemoryBlock_t *next = block->next;
	if (next == nullptr || next->size < size) {
		frameMemoryBlock_t *fresh = NewBlock(size > FRAME_MEMORY_BLOCK_SIZE ? size : FRAME_MEMORY_BLOCK_SIZE);
		fresh->next = next;
		block->next = fresh;
		next = fresh;
	}
	data->currentBlock = next;
	next->used = size;
	return next->Data();
}

void *R_FrameAlloc(int bytes) {
	if (bytes < 0 || bytes > FRAME_ALLOC_MAX) [[unlikely]] {
		common->FatalError("R_FrameAlloc: invalid size %i", bytes);
	}
	// Every allocation of a frame asks, so the record is looked up here rather than through a call.
	frameData_t *data = backEndFrameData != nullptr ? backEndFrameData : frameData;
	if (data == nullptr || data->currentBlock == nullptr) [[unlikely]] {
		common->FatalError("R_FrameAlloc: no frame data");
	}
	// Always more than asked, and a multiple of 16 so the next allocation stays aligned.
	const int size = 16 * (bytes / 16 + 1);
	frameMemoryBlock_t *block = data->currentBlock;
	if (block->size - block->used >= size) [[likely]] {
		void *memory = block->Data() + block->used;
		block->used += size;
		return memory;
	}
	return FrameAllocFromNextBlock(data, size);
}

void *R_ClearedFrameAlloc(int bytes) {
	void *memory = R_FrameAlloc(bytes);
	std::memset(memory, 0, static_cast<size_t>(bytes));
	return memory;
}

void R_FrameFree(void *) {}

void R_ToggleSmpFrame() {
	if (r_lockSurfaces.GetBool() || frameData == nullptr) {
		return;
	}
	RaiseHighWater(*frameData);
	R_FreeDeferredFrameSurfaces();
	frameData_t *next = smpFrames[frameData->frameIndex ^ 1];
	frameData = next;
	for (frameMemoryBlock_t *block = next->firstBlock; block != nullptr; block = block->next) {
		// A primary view built in the record being reused goes with it: its readers fall back to none
		// rather than read the next frame's allocations.
		const uint8_t *primary = reinterpret_cast<const uint8_t *>(tr.primaryView);
		if (primary != nullptr && primary >= block->Data() && primary < block->Data() + block->size) {
			tr.primaryView = nullptr;
		}
		block->used = 0;
	}
	next->currentBlock = next->firstBlock;
	R_ForgetLockedSurfaceView(next->frameIndex);
	next->commandHead = nullptr;
	next->commandTail = nullptr;
	R_ClearCommandChain();
}

void R_AdvanceFrameData() {
	R_ToggleSmpFrame();
}

int R_CountFrameData() {
	if (frameData == nullptr) {
		return 0;
	}
	RaiseHighWater(*frameData);
	return BytesUsed(*frameData);
}

void R_FreeDeferredTriSurfs(frameData_t *data) {
	if (data == nullptr) {
		return;
	}
	srfTriangles_s *last = nullptr;
	FreeDeferredList(DetachDeferred(data, &last));
}

void R_FreeDeferredFrameSurfaces() {
	if (smpFrames[0] == nullptr || smpFrames[1] == nullptr) {
		return;
	}
	srfTriangles_s *last0 = nullptr;
	srfTriangles_s *last1 = nullptr;
	srfTriangles_s *first0 = DetachDeferred(smpFrames[0], &last0);
	srfTriangles_s *first1 = DetachDeferred(smpFrames[1], &last1);
	if (first0 == nullptr) {
		FreeDeferredList(first1);
		return;
	}
	last0->nextPendingFree = first1;
	FreeDeferredList(first0);
}

void R_PurgeTriSurfData(frameData_t *data) {
	R_FreeDeferredTriSurfs(data);
	RenderGeo_FreeEmptyBaseBlocks();
}

frameData_t *R_BackEndFrameData() {
	return backEndFrameData != nullptr ? backEndFrameData : frameData;
}

void R_SetBackEndFrameData(frameData_t *data) {
	backEndFrameData = data;
}

void R_InstallImageToolsHooks() {
	imageToolsAllocHooks_s hooks = {};
	hooks.allocHook = ImageToolsAllocHook;
	hooks.freeHook = ImageToolsFreeHook;
	ImageTools_SetStaticAllocHooks(&hooks);
}

void R_TakeImageToolsCounts(int *allocs, int *frees, int64_t *bytes) {
	const int a = TakeCount(s_imageToolsAllocs);
	const int f = TakeCount(s_imageToolsFrees);
	const int64_t b = s_imageToolsBytes.exchange(0, std::memory_order_relaxed);
	if (allocs != nullptr) {
		*allocs = a;
	}
	if (frees != nullptr) {
		*frees = f;
	}
	if (bytes != nullptr) {
		*bytes = b;
	}
}

bool R_GeoUseSilRemap() {
	return r_useSilRemap.GetBool();
}

bool R_GeoReportSilEdgeWarnings() {
	return r_reportSilhouetteEdgeWarnings.GetBool();
}

bool R_GeoShadowsEnabled() {
	return r_shadows.GetBool();
}

void R_GeoCountTangentIndexes(int numIndexes) {
	tr.frameCounters[FC_TANGENT_INDEXES] += numIndexes;
}

void R_GeoCountShadowVolume() {
	tr.frameCounters[FC_SHADOW_VOLUMES_CREATED]++;
}

// A static entry goes back to the cache, which releases it once no frame can still read it; a
// temporary belongs to its frame slot and is only dropped.
static void FreeCacheEntry(vertCache_s *&entry) {
	if (entry != nullptr && entry->state != VCS_TEMPORARY) {
		vertexCache.Free(entry);
	}
	entry = nullptr;
}

void R_GeoFreeVertexCaches(srfTriangles_s *tri) {
	if (tri == nullptr) {
		return;
	}
	// A surface that lends another's vertexes owns only its lighting cache; without shadow
	// vertexes or vertexes of its own the shadow cache is the source surface's.
	if (tri->sourceSurface != nullptr) {
		FreeCacheEntry(tri->lightingCacheEntry);
	} else {
		FreeCacheEntry(tri->vertexCacheEntry);
	}
	FreeCacheEntry(tri->indexCacheEntry);
	if (tri->shadowVerts != nullptr || tri->verts != nullptr) {
		FreeCacheEntry(tri->shadowCacheEntry);
	}
}

// A surface released while a frame may still read it waits in the record's list until the next
// switch. Without a device no frame is switched, so it would wait forever: it goes at once.
bool R_FrameMayStillRead() { return R_BackEndFrameData() != nullptr && glConfig.isInitialized; }

bool R_GeoDeferFree(srfTriangles_s *tri) {
	frameData_t *data = R_BackEndFrameData();
	if (!R_FrameMayStillRead() || tri == nullptr) {
		return false;
	}
	tri->nextPendingFree = nullptr;
	if (data->lastDeferredFree != nullptr) {
		data->lastDeferredFree->nextPendingFree = tri;
	} else {
		data->firstDeferredFree = tri;
	}
	data->lastDeferredFree = tri;
	return true;
}

// With r_useTurboShadow the fast builders answer for every dynamic volume, null included.
bool R_GeoTryTurboShadow(const kaRenderEntityLocal *ent, const srfTriangles_s *tri, const kaRenderLightLocal *light,
                         srfCullInfo_t *cullInfo, srfTriangles_s **out) {
	if (!r_useTurboShadow.GetBool() || cullInfo == nullptr || out == nullptr) {
		return false;
	}
	*out = R_CreateTurboShadowVolumeForSurface(ent, tri, light, *cullInfo);
	return true;
}

void R_InstallRenderGeoHooks() {
	renderGeoHooks_s hooks = {};
	hooks.useSilRemap = R_GeoUseSilRemap;
	hooks.reportSilEdgeWarnings = R_GeoReportSilEdgeWarnings;
	hooks.shadowsEnabled = R_GeoShadowsEnabled;
	hooks.countTangentIndexes = R_GeoCountTangentIndexes;
	hooks.countShadowVolume = R_GeoCountShadowVolume;
	hooks.freeVertexCaches = R_GeoFreeVertexCaches;
	hooks.deferFree = R_GeoDeferFree;
	hooks.tryFastShadow = R_GeoTryTurboShadow;
	RenderGeo_SetHooks(&hooks);
}

void myGlMultMatrix(const float a[16], const float b[16], float out[16]) {
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 4; j++) {
			out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
			                 a[i * 4 + 3] * b[3 * 4 + j];
		}
	}
}


int R_BackEndFrameDataSlot() {
	const frameData_t *data = R_BackEndFrameData();
	return data != nullptr ? data->frameIndex : 0;
}
