#pragma once

#include <cstdint>

// The front end's frame memory: two frame datas, one being built while the other's records may
// still be read, swapped at the end of every frame. Everything a frame appends (commands, view
// copies, snapshots) comes from here and dies when its frame data is reused two frames later.

struct emptyCommand_t;
struct srfTriangles_s;
struct viewDef_s;
class kaRenderLightLocal;

struct frameMemoryBlock_t {
	frameMemoryBlock_t *next;
	int32_t size;
	int32_t used;
	uint8_t *base;
};

// A snapshot's copy of a light definition, handed back to its source when the frame retires.
struct deferredLightCopy_t {
	deferredLightCopy_t *next;
	kaRenderLightLocal *source;
	kaRenderLightLocal *copy;
};

struct frameData_t {
	frameMemoryBlock_t *memory;  // first block
	frameMemoryBlock_t *alloc;   // block allocations come from
	int32_t memoryHighwater;     // bytes used, at most
	emptyCommand_t *cmdHead;
	emptyCommand_t *cmdTail;
	int32_t index; // 0 or 1
	deferredLightCopy_t *deferredLightCopies;
	srfTriangles_s *firstDeferredFreeTriSurf;
	srfTriangles_s *lastDeferredFreeTriSurf;
	// Counts of this frame, booked into the render system's counters when the frame completes.
	int32_t staticAllocCount;
	int32_t staticFreeCount;
	int32_t tangentIndexes;
	int32_t shadowVolumes;
	int64_t staticAllocBytes;
};

// The frame data being built; null before R_InitFrameData and after R_ShutdownFrameData.
extern frameData_t *frameData;

static const int FRAME_MEMORY_BLOCK_SIZE = 1048576;
static const int FRAME_ALLOC_MAX = 2147483631;

// Both frame datas, the first current, and the frame data's console commands.
void R_InitFrameData();
// Frees both frame datas and the surfaces whose release was deferred.
void R_ShutdownFrameData();
// Frame memory, 16-byte aligned; a bad size ends the program.
void *R_FrameAlloc(int bytes);
// Makes the other frame data current and empties it; nothing while r_lockSurfaces holds the scene.
void R_ToggleSmpFrame();
// The frame data a back end set for its thread, else the current one.
frameData_t *R_BackEndFrameData();
void R_SetBackEndFrameData(frameData_t *data);
// Bytes used in the current frame data; raises its high-water mark.
int R_CountFrameData();

// The view's world-to-view matrix from its render view.
void R_SetViewMatrix(viewDef_s *viewDef);
// out = a * b for column-major 4x4 matrices; out may not alias a or b.
void myGlMultMatrix(const float a[16], const float b[16], float out[16]);

// The vertex-cache entries of a surface's vertices, and the per-frame caches of a packed mesh.
// Until the vertex cache lands no entry can be created.
void R_CreateAmbientCache(srfTriangles_s *tri, bool lighting);
void R_CreatePackedSurfaceFrameCaches(srfTriangles_s *tri, bool vertices, bool indexes);

// Frees the entries of the stereo GUI share.
void R_ShutdownStereoGuiShare();
// Installs the renderer's static allocation callbacks into the image tools.
void R_InstallImageToolsHooks();
// The slot (0 or 1) of the frame data the calling thread works on; 0 while there is none.
int R_BackEndFrameDataSlot();
