#pragma once

#include <cstddef>
#include <cstdint>

// The front end's frame memory: two frame records, one being filled while the other's records may
// still be read, switched at the end of every frame. Everything a frame appends (commands, view
// records, copied geometry, snapshots) comes from here and dies when its record is reused two
// frames later.

struct emptyCommand_t;
struct srfTriangles_s;
struct viewDef_s;
struct srfCullInfo_t;
class kaRenderEntityLocal;
class kaRenderLightLocal;

// A block of the chain; its data area follows the 16-byte header, so it starts 16-byte aligned.
struct frameMemoryBlock_t {
	frameMemoryBlock_t *next;
	int32_t size; // data bytes
	int32_t used;

	uint8_t *Data() { return reinterpret_cast<uint8_t *>(this) + sizeof(frameMemoryBlock_t); }
};
static_assert(sizeof(frameMemoryBlock_t) == 16, "the data area must start 16-byte aligned");

// A snapshot's copy of a light definition, handed back to its source when the frame retires.
struct deferredLightCopy_t {
	deferredLightCopy_t *next;
	kaRenderLightLocal *source;
	kaRenderLightLocal *copy;
};

struct frameData_t {
	frameMemoryBlock_t *firstBlock;   // never changes after creation
	frameMemoryBlock_t *currentBlock; // serves allocations
	srfTriangles_s *firstDeferredFree; // released when the record is retired
	srfTriangles_s *lastDeferredFree;
	int32_t memoryHighWater;
	emptyCommand_t *commandHead;
	emptyCommand_t *commandTail;
	int32_t frameIndex; // 0 or 1
	// The light copies this frame's snapshots retain; the snapshots' other bookkeeping is keyed by
	// frameIndex.
	deferredLightCopy_t *snapshotLeases;
};

// The record being filled; null before R_InitFrameData and after R_ShutdownFrameData.
extern frameData_t *frameData;
// The back end's scene-packet record, constructed at program start.
extern class kaScenePacketFrame rg_backendScenePacketFrame;

static const int FRAME_MEMORY_BLOCK_SIZE = 1048576;
static const int FRAME_ALLOC_MAX = 2147483631;

// Registers the frame commands, then creates both records; the first frame fills record 0.
void R_InitFrameData();
// Frees both records, their blocks and the surfaces whose release was deferred.
void R_ShutdownFrameData();
// Frame memory, 16-byte aligned, 16 × (bytes / 16 + 1) bytes consumed; a bad size ends the program.
void *R_FrameAlloc(int bytes);
void *R_ClearedFrameAlloc(int bytes);
// Frame memory is released only by the frame switch.
void R_FrameFree(void *data);
// Ends the current record's use and switches to the other; nothing while r_lockSurfaces holds the
// scene.
void R_ToggleSmpFrame();
void R_AdvanceFrameData();
// Bytes used in the current record; raises its high-water mark.
int R_CountFrameData();
// Releases the record's deferred triangle surfaces; the second form both records' in one list.
void R_FreeDeferredTriSurfs(frameData_t *data);
void R_FreeDeferredFrameSurfaces();
// The record's deferred surfaces, then the triangle allocator's empty blocks.
void R_PurgeTriSurfData(frameData_t *data);
// The record the calling thread set for itself, else the current one.
frameData_t *R_BackEndFrameData();
void R_SetBackEndFrameData(frameData_t *data);

// out = a * b for column-major 4x4 matrices; out may not alias a or b.
void myGlMultMatrix(const float a[16], const float b[16], float out[16]);

// Frees the entries of the stereo GUI share.
void R_ShutdownStereoGuiShare();
// The slot (0 or 1) of the frame record the calling thread works on; 0 while there is none.
int R_BackEndFrameDataSlot();

// Start-up hooks: the image tools' static allocations are counted into the render system's
// statistics, and the triangle-surface code reaches the renderer's settings, counters and deferral.
void R_InstallImageToolsHooks();
void R_InstallRenderGeoHooks();
// The image tools' counts since the last call (any thread may have added to them).
void R_TakeImageToolsCounts(int *allocs, int *frees, int64_t *bytes);

bool R_GeoUseSilRemap();
bool R_GeoReportSilEdgeWarnings();
bool R_GeoShadowsEnabled();
void R_GeoCountTangentIndexes(int numIndexes);
void R_GeoCountShadowVolume();
void R_GeoFreeVertexCaches(srfTriangles_s *tri);
bool R_GeoDeferFree(srfTriangles_s *tri);
// A frame being built or drawn may still read what is released now (a device is up and a frame
// record is in use); what is released then waits for the next frame switch.
bool R_FrameMayStillRead();
bool R_GeoTryTurboShadow(const kaRenderEntityLocal *ent, const srfTriangles_s *tri, const kaRenderLightLocal *light,
                         srfCullInfo_t *cullInfo, srfTriangles_s **out);
