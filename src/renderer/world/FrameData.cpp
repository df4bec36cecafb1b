/*
 * Hands out per-frame memory by bumping an offset through a chain of blocks, and alternates
 * between two such chains. R_ToggleSmpFrame moves to the other frame data, frees the surfaces
 * queued on it and rewinds its blocks, so a pointer from R_FrameAlloc stays good until the second
 * toggle after it. R_InitFrameData must come first, since allocating without frame data is fatal.
 * The view matrix helpers at the end do not use this memory.
 */
#include "renderer/world/FrameData.h"

#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/memory/Heap.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/FrameSnapshot.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderStandIns.h"
#include "renderer/world/FrontEndRecords.h"

frameData_t *frameData = nullptr;

namespace {

frameData_t smpFrameData[2];
bool smpFrameDataAllocated = false;
// While this is set, R_FrameAlloc draws from it instead of frameData; null returns to the current
// frame data.
frameData_t *backEndFrameData = nullptr;

frameMemoryBlock_t *NewBlock(int size) {
	frameMemoryBlock_t *block = static_cast<frameMemoryBlock_t *>(Mem_Alloc(sizeof(frameMemoryBlock_t)));
	block->next = nullptr;
	block->size = size;
	block->used = 0;
	block->base = static_cast<uint8_t *>(Mem_Alloc16(static_cast<size_t>(size)));
	return block;
}

void FreeBlocks(frameData_t &data) {
	frameMemoryBlock_t *block = data.memory;
	while (block != nullptr) {
		frameMemoryBlock_t *next = block->next;
		// The data came from Mem_Alloc16 and the header from Mem_Alloc, so each goes back through
		// its own free call.
		Mem_Free16(block->base);
		Mem_Free(block);
		block = next;
	}
	data.memory = nullptr;
	data.alloc = nullptr;
}

// Stops at the block being allocated from, as later blocks hold nothing of this frame. The 64-bit
// sum is clamped so that several large blocks cannot overflow the int result.
int BytesUsed(const frameData_t &data) {
	int64_t total = 0;
	for (const frameMemoryBlock_t *block = data.memory; block != nullptr; block = block->next) {
		total += block->used;
		if (block == data.alloc) {
			break;
		}
	}
	return total > FRAME_ALLOC_MAX ? FRAME_ALLOC_MAX : static_cast<int>(total);
}

void RaiseHighwater(frameData_t &data) {
	const int used = BytesUsed(data);
	if (used > data.memoryHighwater) {
		data.memoryHighwater = used;
	}
}

// The surfaces queued while this frame data was current; nothing can draw them any more.
void FreeDeferredTriSurfs(frameData_t &data) {
	srfTriangles_s *tri = data.firstDeferredFreeTriSurf;
	data.firstDeferredFreeTriSurf = nullptr;
	data.lastDeferredFreeTriSurf = nullptr;
	if (tri == nullptr) {
		return;
	}
	while (tri != nullptr) {
		// The link is read first because the surface is gone after the release.
		srfTriangles_s *next = tri->nextPendingFree;
		tri->nextPendingFree = nullptr;
		R_ReallyFreeStaticTriSurf(tri);
		tri = next;
	}
	// Swept once after the whole list rather than after each surface; an empty list returns
	// earlier and skips it.
	RenderGeo_FreeEmptyBaseBlocks();
}

// Keeps every block for the next frame that uses this frame data: the steady state allocates
// nothing, and what stays held is one frame's peak.
void ResetBlocks(frameData_t &data) {
	for (frameMemoryBlock_t *block = data.memory; block != nullptr; block = block->next) {
		block->used = 0;
	}
	data.alloc = data.memory;
	data.deferredLightCopies = nullptr;
}

} // namespace

static void FreeFrameData();

void R_InitFrameData() {
	// Releases what an earlier start left, so a restart does not leak blocks or queued surfaces.
	FreeFrameData();
	for (int i = 0; i < 2; i++) {
		frameData_t &data = smpFrameData[i];
		std::memset(&data, 0, sizeof(data));
		data.index = i;
		data.memory = NewBlock(FRAME_MEMORY_BLOCK_SIZE);
		data.alloc = data.memory;
	}
	smpFrameDataAllocated = true;
	frameData = &smpFrameData[0];
	backEndFrameData = nullptr;
	R_ClearCommandChain();

	if (cmdSystem != nullptr) {
		// A device restart starts the frame data again; the commands stay registered once.
		cmdSystem->RemoveCommand("rendererFrameOwnershipSelfTest");
		cmdSystem->RemoveCommand("rendererFrameSnapshotStats");
		cmdSystem->AddCommand("rendererFrameOwnershipSelfTest", R_FrameOwnershipSelfTest_f, CMD_FL_RENDERER,
		                      "validates submitted frame snapshots without input or rendering", nullptr);
		cmdSystem->AddCommand("rendererFrameSnapshotStats", R_FrameSnapshotStats_f, CMD_FL_RENDERER,
		                      "reset starts snapshot copy/timing accounting; a label prints and stops it", nullptr);
	}
}

void R_ShutdownFrameData() {
	// Traced, so tests see where shutdown and the device restart drop frame memory.
	R_StandInReached("R_ShutdownFrameData");
	FreeFrameData();
}

// Also runs before anything was allocated, and then only clears the retained indexes and
// frameData. The queued surfaces and blocks must go before the memset, which wipes the only
// pointers to them.
static void FreeFrameData() {
	R_ClearRetainedSnapshotIndexes();
	if (!smpFrameDataAllocated) {
		frameData = nullptr;
		return;
	}
	for (frameData_t &data : smpFrameData) {
		FreeDeferredTriSurfs(data);
		FreeBlocks(data);
		std::memset(&data, 0, sizeof(data));
	}
	smpFrameDataAllocated = false;
	frameData = nullptr;
	backEndFrameData = nullptr;
	r_deferredCommandHead = nullptr;
	r_deferredCommandTail = nullptr;
	R_ForgetLockedSurfaceView(-1);
}

void *R_FrameAlloc(int bytes) {
	if (bytes < 0 || bytes > FRAME_ALLOC_MAX) {
		common->FatalError("R_FrameAlloc: invalid size %i", bytes);
	}
	frameData_t *data = R_BackEndFrameData();
	if (data == nullptr || data->alloc == nullptr) {
		common->FatalError("R_FrameAlloc: no frame data");
	}
	// Rounds up to a multiple of 16 and always adds at least one byte: 0 gives 16, 15 gives 16, 16
	// gives 32. Zero-byte requests therefore still get distinct addresses. FRAME_ALLOC_MAX is 16
	// below the largest int, so the sum cannot overflow.
	const int size = (bytes + 16) & ~15;
	frameMemoryBlock_t *block = data->alloc;
	if (block->size - block->used < size) {
		// The next block of an earlier frame when it is large enough, else a new one after it.
		frameMemoryBlock_t *next = block->next;
		// A next block that is too small stays in the chain behind the new one. A request of
		// 2097152 bytes becomes 2097168, exceeds the standard block and gets a block of exactly
		// that size. The unused tail of the block left behind is wasted until the reset.
		if (next == nullptr || next->size < size) {
			frameMemoryBlock_t *fresh = NewBlock(size > FRAME_MEMORY_BLOCK_SIZE ? size : FRAME_MEMORY_BLOCK_SIZE);
			fresh->next = next;
			block->next = fresh;
			next = fresh;
		}
		next->used = 0;
		data->alloc = next;
		block = next;
	}
	void *memory = block->base + block->used;
	block->used += size;
	return memory;
}

void R_ToggleSmpFrame() {
	if (r_lockSurfaces.GetBool() || frameData == nullptr) {
		return;
	}
	// Measured before the switch, because the blocks' used counts are zeroed when this frame data
	// comes round again.
	RaiseHighwater(*frameData);
	// The index flips between 0 and 1, so this is the frame data filled before the current one.
	frameData_t &next = smpFrameData[frameData->index ^ 1];
	FreeDeferredTriSurfs(next);
	frameData = &next;
	ResetBlocks(next);
	R_ForgetLockedSurfaceView(next.index);
	next.cmdHead = nullptr;
	next.cmdTail = nullptr;
	R_ClearCommandChain();
}

frameData_t *R_BackEndFrameData() {
	return backEndFrameData != nullptr ? backEndFrameData : frameData;
}

void R_SetBackEndFrameData(frameData_t *data) {
	backEndFrameData = data;
}

// Measures frameData even while a back end has set another one, and includes the rounding of each
// allocation.
int R_CountFrameData() {
	if (frameData == nullptr) {
		return 0;
	}
	RaiseHighwater(*frameData);
	return BytesUsed(*frameData);
}

// For column vectors this applies a first and then b, the order R_SetViewMatrix needs to turn
// world into viewer axes before the flip.
void myGlMultMatrix(const float a[16], const float b[16], float out[16]) {
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 4; j++) {
			out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
			                 a[i * 4 + 3] * b[3 * 4 + j];
		}
	}
}

// Our world is x forward, y left, z up; OpenGL looks down -z with y up.
static const float s_flipMatrix[16] = {
	0, 0, -1, 0, //
	-1, 0, 0, 0, //
	0, 1, 0, 0,  //
	0, 0, 0, 1,
};

// The axis rows serve as the inverse rotation, which is right only for orthonormal axes. With the
// view at (10,0,0) and identity axes, the point (15,0,0) becomes (5,0,0) in viewer axes, and the
// flip makes it (0,0,-5), five units ahead.
void R_SetViewMatrix(viewDef_s *viewDef) {
	if (viewDef == nullptr) {
		return;
	}
	const renderView_s &view = viewDef->renderView;
	float viewerMatrix[16];
	for (int row = 0; row < 3; row++) {
		viewerMatrix[0 + row] = view.viewaxis[row][0];
		viewerMatrix[4 + row] = view.viewaxis[row][1];
		viewerMatrix[8 + row] = view.viewaxis[row][2];
		viewerMatrix[12 + row] = -(view.vieworg[0] * view.viewaxis[row][0] + view.vieworg[1] * view.viewaxis[row][1] +
		                           view.vieworg[2] * view.viewaxis[row][2]);
	}
	viewerMatrix[3] = 0.0f;
	viewerMatrix[7] = 0.0f;
	viewerMatrix[11] = 0.0f;
	viewerMatrix[15] = 1.0f;
	myGlMultMatrix(viewerMatrix, s_flipMatrix, viewDef->worldToViewMatrix);
}

void R_CreateAmbientCache(srfTriangles_s *, bool) {}

void R_CreatePackedSurfaceFrameCaches(srfTriangles_s *, bool, bool) {}

void R_ShutdownStereoGuiShare() {
	R_StandInReached("R_ShutdownStereoGuiShare");
}

void R_InstallImageToolsHooks() {
	R_StandInReached("R_InstallImageToolsHooks");
}

// A 0 can mean slot 0 or no frame data at all.
int R_BackEndFrameDataSlot() {
	const frameData_t *data = R_BackEndFrameData();
	return data != nullptr ? data->index : 0;
}
