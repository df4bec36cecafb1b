#pragma once

#include <cstdint>

#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/plan/SubmitPlan.h"

struct modernGLExecutorStats_s;
struct renderGraphResourceHandle_s;

/*
	GPU-driven indirect drawing on GL 4.3 contexts: every submit command of the frame becomes a scene
	record, the executor's compute program culls the records (visibility flags, Hi-Z) and compacts the
	survivors into indexed indirect commands grouped by state bucket, and each bucket is drawn with one
	glMultiDrawElementsIndirect. The draws write neither colour nor depth: the path is diagnostic, and
	its counters are checked against the CPU's own, at once or from a fenced read-back a few frames
	later. Render thread only.
*/

const int MODERN_GL_GPU_DRIVEN_MAX_RECORDS = 4096;
const int MODERN_GL_GPU_DRIVEN_MAX_BUCKETS = 4096;
const int MODERN_GL_GPU_DRIVEN_MAX_COMMANDS = 4096;
const int MODERN_GL_GPU_DRIVEN_COUNTERS = 12;
const int MODERN_GL_GPU_DRIVEN_COUNTER_BYTES = 48;
const int MODERN_GL_GPU_DRIVEN_COMMAND_STRIDE = 20;

// Flag bits of a scene record's ids.w.
enum : uint32_t {
	MGGD_INDEXED = 1,
	MGGD_ELIGIBLE = 2,
	MGGD_VISIBLE = 4,
	MGGD_FIRST_RECORD = 8,
	MGGD_HIZ_CANDIDATE = 16,
};

// The six streamed blocks, in stream-entry order.
enum modernGLGpuDrivenStream_t {
	MGGS_SCENE = 0,
	MGGS_VALIDATION,
	MGGS_INDIRECT,
	MGGS_DRAW_RECORDS,
	MGGS_DRAW_RECORD_INDICES,
	MGGS_BUCKETS,
	MGGS_COUNT
};

// The GPU blocks as std430 lays them out.
struct modernGLSceneRecord_s {
	float counts[4];       // index count, first index, cluster references (first record), pass category
	float screenBounds[4]; // x1, y1, x2, y2; (0, 0, -1, -1) when not visible
	float depthBounds[4];  // near, far, 0, 0
	uint32_t ids[4];       // bucket (~0 when none), command, material record (~0 when none), flags
	uint32_t indirect[4];  // index count, first index, base vertex, base instance
};
static_assert(sizeof(modernGLSceneRecord_s) == 80, "scene records are five vec4s");

struct modernGLDrawElementsIndirectCommand_s {
	uint32_t count, instanceCount, firstIndex, baseVertex, baseInstance;
};
static_assert(sizeof(modernGLDrawElementsIndirectCommand_s) == MODERN_GL_GPU_DRIVEN_COMMAND_STRIDE, "");

struct modernGLBucketRecord_s {
	uint32_t header[4];   // first output command, record count, bucket index, 0
	uint32_t counters[4]; // compacted, Hi-Z rejections
};
static_assert(sizeof(modernGLBucketRecord_s) == 32, "");

struct modernGLDrawRecord_s {
	float modelViewProjection[16];
	float modelViewMatrix[16];
	float debugColor[4], localParams[4], materialFlags[4], materialEnhancement[4];
	int32_t ids[4]; // material record, packet material record, program kind, scene record flags
};
static_assert(sizeof(modernGLDrawRecord_s) == 208, "");

// What a bucket's members share.
struct modernGLGpuDrivenBucketKey_s {
	uint32_t program, vertexBuffer, indexBuffer;
	int32_t indexType, vertexStride, materialRecordIndex, materialId, passCategory, programKind, pipeline, cullType;
	int32_t scissor[4];
	bool twoSided, backsides, mirrored, weaponDepthHack;
};

struct modernGLGpuDrivenBucket_s {
	bool valid;
	modernGLGpuDrivenBucketKey_s key;
	modernGLSubmitCommand_s first;
	int32_t firstOutput;
	int32_t recordCount;
};
// Filled in rg_modernGLGpuDrivenBuckets, whose bytes hold exactly the table.
const modernGLGpuDrivenBucket_s *R_ModernGLExecutor_GpuDrivenBuckets();

struct modernGLGpuDrivenCpuReference_s {
	int32_t records, eligible, generated, invisible, visible, clusterReferences;
};

// The frame's CPU staging, as uploaded; valid until the next update.
struct modernGLGpuDrivenStaging_s {
	modernGLSceneRecord_s sceneRecords[MODERN_GL_GPU_DRIVEN_MAX_RECORDS];
	modernGLDrawRecord_s drawRecords[MODERN_GL_GPU_DRIVEN_MAX_RECORDS];
	float drawRecordIndices[MODERN_GL_GPU_DRIVEN_MAX_RECORDS];
	modernGLDrawElementsIndirectCommand_s indirectRecords[MODERN_GL_GPU_DRIVEN_MAX_COMMANDS];
	modernGLBucketRecord_s bucketRecords[MODERN_GL_GPU_DRIVEN_MAX_BUCKETS];
	uint32_t validation[MODERN_GL_GPU_DRIVEN_COUNTERS];
	int32_t recordCount, outputCount;
	modernGLGpuDrivenCpuReference_s reference;
};
const modernGLGpuDrivenStaging_s &R_ModernGLExecutor_GpuDrivenStaging();

// Builds the records, buckets and CPU reference of the first 4096 commands into the staging and the
// bucket table (uploading the indexes of visible commands that need it); hiZBuilt says whether this
// frame's pyramid may cull. Returns the record count. No other GL work.
int R_ModernGLExecutor_BuildGpuDrivenRecords(const modernGLSubmitCommand_s *commands, int count, bool hiZBuilt,
                                             int clusterReferences, modernGLExecutorStats_s &stats);

void R_ModernGLExecutor_UpdateGpuDrivenBuffers(modernGLExecutorStats_s &stats, bool validateNow);
// The same update over a command list of the caller's (the submit plan's above; the self-tests').
void R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(const modernGLSubmitCommand_s *commands, int count,
                                                          modernGLExecutorStats_s &stats, bool validateNow);
// One dispatch of the compute program over the bound blocks; hiZ null when the pyramid may not cull.
void R_ModernGLExecutor_DispatchGpuDrivenCompute(modernGLExecutorStats_s &stats, int records, int buckets, int outputs,
                                                 const renderGraphResourceHandle_s *hiZ);
void R_ModernGLExecutor_SubmitGpuDrivenIndirect(modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_ProcessPendingGpuDrivenValidationReadbacks(modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_ApplyGpuDrivenValidationCounters(modernGLExecutorStats_s &stats,
                                                         const modernGLGpuDrivenCpuReference_s &cpuReference,
                                                         const uint32_t counters[MODERN_GL_GPU_DRIVEN_COUNTERS]);
// Reads the 48 counter bytes at offset; false when the read cannot be made.
bool R_ModernGLExecutor_ReadGpuDrivenCounters(uint32_t buffer, int32_t offset,
                                              uint32_t counters[MODERN_GL_GPU_DRIVEN_COUNTERS]);
void R_ModernGLExecutor_BindGpuDrivenBuffers(modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_UnbindGpuDrivenBuffers();
void R_ModernGLExecutor_DestroyGpuDrivenObjects();
// Deletes the pending read-backs' fences and frees every slot.
void R_ModernGLExecutor_ClearGpuDrivenReadbacks();

// The render-system frame from which a read-back queued in queueFrame may be read, and the one at
// which it is abandoned, for the delay cvar's value and the upload ring's frame count.
int R_ModernGLExecutor_GpuDrivenReadyFrame(int queueFrame, int delay, int ringFrames);
int R_ModernGLExecutor_GpuDrivenAbandonFrame(int queueFrame, int ringFrames);

// Test hook: replaces glClientWaitSync for the read-back polls when set.
extern uint32_t (*rg_modernGLGpuDrivenClientWaitSync)(void *fence, uint32_t flags, uint64_t timeout);

// Where the six blocks landed in the upload manager's frame storage this frame.
struct modernGLGpuDrivenStreamBindings_s {
	modernGLStreamBufferBinding_s entries[MGGS_COUNT];
	bool valid;
};

struct modernGLPendingValidationReadback_s {
	bool active;
	uint32_t buffer;
	int32_t offset, size;
	int32_t frame;      // render-system frame it was queued in
	int32_t readyFrame; // first frame it may be read in
	void *sync;         // GLsync
	modernGLGpuDrivenCpuReference_s reference;
};
// Test hook: told every poll of the read-backs before it looks at a slot.
extern void (*rg_modernGLGpuDrivenReadbackPollObserver)(const modernGLExecutorStats_s &stats);
