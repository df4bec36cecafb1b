#pragma once

#include <cstdint>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/modern/executor/ExecutorStats.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/modern/plan/DrawPlan.h"
#include "renderer/modern/plan/SubmitPlan.h"

struct viewDef_s;
class LightGrid;

/*
	The modern executor's state: what Init made and proved, the two plans it reuses every frame and
	the per-frame records the classic back end reads after frame preparation. The submission and the
	passes read and write these names too. Render thread only.
*/

// Lifecycle flags; all false until Init succeeds.
extern bool rg_modernGLExecutorInitialized;
extern bool rg_modernGLExecutorAvailable;
extern bool rg_modernGLExecutorLowOverheadReady;
extern bool rg_modernGLExecutorGpuDrivenReady;
extern bool rg_modernGLExecutorVertexBindingReady;
// The previous frame was already reported as skipped; every ownership-table reset clears it.
extern bool rg_modernGLExecutorSkipLatched;
// True while the frame's modern passes run: each pass makes only the cheap state restore.
extern bool rg_modernGLExecutorSoftPassHandoffs;

extern renderBackendCaps_s rg_modernGLExecutorCaps;
extern renderFeatureSet_s rg_modernGLExecutorFeatures;

extern uint32_t rg_modernGLExecutorVAO;
extern uint32_t rg_modernGLExecutorFrameUBO;
extern uint32_t rg_modernGLExecutorSceneSSBO;
extern uint32_t rg_modernGLExecutorIndirectBuffer;
extern uint32_t rg_modernGLExecutorDrawRecordSSBO;
extern uint32_t rg_modernGLExecutorDrawRecordIndexBuffer;
extern uint32_t rg_modernGLExecutorBucketSSBO;
extern uint32_t rg_modernGLExecutorValidationSSBO;
extern uint32_t rg_modernGLExecutorComputeProgram;
extern uint32_t rg_modernGLExecutorLowOverheadSampler;
extern uint32_t rg_modernGLExecutorGBufferFBO;
extern uint32_t rg_modernGLExecutorHiZFBO;
extern uint32_t rg_modernGLExecutorDepthOverlayProgram;
extern uint32_t rg_modernGLExecutorGBufferOverlayProgram;
extern uint32_t rg_modernGLExecutorDeferredOverlayProgram;
extern uint32_t rg_modernGLExecutorVisibleCompositeProgram;
extern uint32_t rg_modernGLExecutorHiZReduceProgram;
extern uint32_t rg_modernGLLinearFogBlendProgram;
extern int32_t rg_modernGLLinearFogBlendMVP;
extern int32_t rg_modernGLLinearFogBlendMode;
extern uint32_t rg_modernClassicProgram;
extern int32_t rg_modernClassicMVP;
extern int32_t rg_modernClassicParams;
extern int32_t rg_modernGLExecutorSamplerCreations;
extern int32_t rg_modernGLExecutorSamplerUpdates;
extern int32_t rg_modernGLExecutorFormatSetups;

extern int32_t rg_modernGLExecutorShaderStorageAlignment;
extern int32_t rg_modernGLExecutorIndirectBufferAlignment;

// The buffer sizes Init creates, in bytes.
const int MODERN_GL_EXECUTOR_FRAME_UBO_BYTES = 64;
const int MODERN_GL_EXECUTOR_SCENE_SSBO_BYTES = 327680;
const int MODERN_GL_EXECUTOR_INDIRECT_BYTES = 81920;
const int MODERN_GL_EXECUTOR_DRAW_RECORD_BYTES = 851968;
const int MODERN_GL_EXECUTOR_DRAW_RECORD_INDEX_BYTES = 16384;
const int MODERN_GL_EXECUTOR_BUCKET_BYTES = 131072;
const int MODERN_GL_EXECUTOR_VALIDATION_BYTES = 48;
// 4096 buckets of 552 bytes, each holding its first submit command.
const int MODERN_GL_EXECUTOR_GPU_DRIVEN_BUCKET_TABLE_BYTES = 2260992;
const int MODERN_GL_EXECUTOR_PENDING_READBACKS = 8;

extern kaModernGLDrawPlan rg_modernGLDrawPlan;
extern kaModernGLSubmitPlan rg_modernGLSubmitPlan;

// The binding invalidation's counters and caches.
extern int32_t rg_modernGLShadowBindingsRevision;
extern int32_t rg_modernGLClusterBlockBoundProgramCount;
extern bool rg_modernGLSubmitUniformMemoValid;
extern bool rg_modernGLDepthRangeKnown;
extern int32_t rg_modernGLShadowUniformProgramCount;
extern int32_t rg_modernGLShadowSnapshotRevision;
extern int32_t rg_modernGLShadowSnapshotFrameCount;
extern bool rg_modernGLShadowTextureBindingsCurrent;

extern modernGLExecutorStats_s rg_modernGLExecutorStats;

// The per-frame hand-offs the classic back end reads after frame preparation.
extern const viewDef_s *rg_modernClassicView;
extern bool rg_modernClassicExecuted;
extern const viewDef_s *rg_modernGLBakedGridView;
extern bool rg_modernGLLinearFogBlendExecuted;
extern const viewDef_s *rg_modernGLLinearFogBlendView;
int R_ModernGLExecutor_NumClassicPrimitives();
int R_ModernGLExecutor_NumBakedGridCommands();

// The GPU-driven path's scratch, filled by its passes (types in gpudriven/GpuDriven.h).
alignas(16) extern uint8_t rg_modernGLGpuDrivenBuckets[MODERN_GL_EXECUTOR_GPU_DRIVEN_BUCKET_TABLE_BYTES];
extern int32_t rg_modernGLGpuDrivenBucketCount;
extern modernGLGpuDrivenStreamBindings_s rg_modernGLGpuDrivenStreamBindings;
extern modernGLPendingValidationReadback_s rg_modernGLPendingValidationReadbacks[MODERN_GL_EXECUTOR_PENDING_READBACKS];

// With deferShaderLibrary the executor starts without building the shader library, which the
// first frame that asks for the executor (or a self-test) builds: a classic-only client never pays
// for it. A library that then fails to build shuts the executor down as it would at start-up.
void R_ModernGLExecutor_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &features,
                             bool deferShaderLibrary = false);
// Builds a deferred shader library now; false when the executor is (or became) unavailable.
bool R_ModernGLExecutor_StartShaderLibrary();
void R_ModernGLExecutor_Shutdown();
void R_ModernGLExecutor_SkipFrame();
// The whole modern part of one frame: requests, analysis, plans, lighting resources, passes and the
// ownership the classic path reads while it draws the frame.
void R_ModernGLExecutor_PrepareFrame(const kaScenePacketFrame &frame, const kaRenderGraph &graph);
// What the cvars ask of one prepared frame.
struct modernGLFrameRequests_s {
	bool visible, decals, probes, visibleDecals, depth, deferred, forward, opaque, validation;
	bool sideWork, executorRequested, plansNeeded, gpuDriven, hizOcclusion;
};
modernGLFrameRequests_s R_ModernGLExecutor_FrameRequests(const kaScenePacketFrame &frame);
// The view whose shadow-map caches the frame keeps: the last root world view, else the last world
// view of any kind; null when the frame has none.
const viewDef_s *R_ModernGLExecutor_ChooseShadowCacheView(const kaScenePacketFrame &frame);
void R_ModernGLExecutor_AnalyzeFrame(const kaScenePacketFrame &frame, const kaRenderGraph &graph, bool requested,
                                     bool available, bool initialized, bool hasVAO, bool hasFrameUBO,
                                     modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_RecordPipelinePolicy(modernGLExecutorStats_s &stats, bool gpuDrivenRequested);
bool R_ModernGLExecutor_FrameSupportsGpuDrivenValidation(const kaScenePacketFrame &frame);
void R_ModernGLExecutor_CopyDrawPlanStats(modernGLExecutorStats_s &stats, const modernGLDrawPlanStats_s &plan);
void R_ModernGLExecutor_CopySubmitPlanStats(modernGLExecutorStats_s &stats, const modernGLSubmitPlanStats_s &plan);
void R_ModernGLExecutor_RecordPassGates(modernGLExecutorStats_s &stats, bool depthRequested, bool opaqueRequested,
                                        bool deferredRequested, bool forwardGate);
const char *R_ModernGLExecutor_PassGateModeName(int mode);
// The pipeline policy's validation opt-in and its three fit flags.
void R_ModernGLExecutor_FillFit(modernGLExecutorStats_s &stats, bool gpuDrivenRequested, bool validationRequested);
// Clears both plans and forgets every binding the passes remembered; the shader reload calls it.
void R_ModernGLExecutor_InvalidatePlans();
void R_ModernGLExecutor_InvalidateBindings();
// True when no skip switch or shared classic domain holds the visible frame and either
// r_rendererModernVisible or the bootstrap's promotion asks for it.
bool R_ModernGLExecutor_ModernVisibleRequested();
bool R_ModernGLExecutor_ModernVisibleRequestedForPost();
bool R_ModernGLExecutor_ModernVisiblePostProcessHandoffActive();
bool R_ModernGLExecutor_PBRLinearSceneActive();
// Resets the pass ownership table with a reason and clears the skip latch.
void R_ModernGLExecutor_ResetPassOwnership(const char *reason);
// Empties the per-frame lists and hand-offs (the memory is kept).
void R_ModernGLExecutor_ClearFrameRecords();
// A new start prints the plan warnings again.
void R_ModernGLExecutor_RearmPlanWarnings();

// The storage-buffer offset alignment for a queried value: 16 for nothing usable, else the value
// rounded up to a power of two.
int32_t R_ModernGLExecutor_StorageAlignment(int32_t queried);

// Test hooks: an observer told the name of each neighbour before Init starts it or Shutdown stops
// it; the executor's state set as if Init had succeeded (the object names are stand-ins, no GL), and
// cleared again without touching GL.
extern void (*rg_modernGLExecutorNeighbourObserver)(const char *name);
void R_ModernGLExecutor_InstallStateForTest(const renderBackendCaps_s &caps, const renderFeatureSet_s &features);
void R_ModernGLExecutor_ResetForTest();
modernGLExecutorStats_s &R_ModernGLExecutor_MutableStatsForTest();
