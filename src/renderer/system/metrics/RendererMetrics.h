#pragma once

#include <cstdint>

#include "renderer/system/metrics/RendererPathStats.h"

struct renderGraphStats_s;
struct renderGraphResourceManagerStats_s;
struct rendererClusteredLightingStats_s;

struct scenePacketFrameStats_s;

/*
	Renderer metrics: per-frame CPU timings, back-end counters and one section per rendering path,
	kept in two frame records (one per frame data), plus the GPU timers: whole-frame timestamp pairs
	and per-slot pass queries, both read back four frames later so that nothing ever waits for the
	GPU. One recursive mutex guards all of it; every entry point holds it for its whole body.

	The path sections are records whose fields are the recorder's parameters in their documented
	order; a recorder copies its record into the path's latest record and, for most paths, into the
	current frame.
*/

enum rendererPresentCpuPhase_t {
	RENDERER_PRESENT_PHASE_FINISH = 0,
	RENDERER_PRESENT_PHASE_FINAL_POST = 1,
	RENDERER_PRESENT_PHASE_WINDOW_STATE = 2,
	RENDERER_PRESENT_PHASE_CONTEXT = 3,
	RENDERER_PRESENT_PHASE_SWAP = 4,
	RENDERER_PRESENT_PHASE_COUNT = 5
};

enum rendererWaitCpuPhase_t {
	RENDERER_WAIT_PHASE_FRAME_FENCE = 0,
	RENDERER_WAIT_PHASE_ACQUIRE_IMAGE = 1,
	RENDERER_WAIT_PHASE_COUNT = 2
};

enum rendererModernExecutorMetricsMode_t {
	RENDERER_MODERN_EXECUTOR_METRICS_OFF = 0,
	RENDERER_MODERN_EXECUTOR_METRICS_UNAVAILABLE = 1,
	RENDERER_MODERN_EXECUTOR_METRICS_PREPARED = 2,
	RENDERER_MODERN_EXECUTOR_METRICS_LEGACY_FALLBACK = 3
};

enum rendererGpuTimerSlot_t {
	RENDERER_GPU_TIMER_SETBUF = 0,
	RENDERER_GPU_TIMER_3D = 1,
	RENDERER_GPU_TIMER_2D = 2,
	RENDERER_GPU_TIMER_SPECIAL = 3,
	RENDERER_GPU_TIMER_RT = 4,
	RENDERER_GPU_TIMER_COPY = 5,
	RENDERER_GPU_TIMER_SWAP = 6,
	RENDERER_GPU_TIMER_DEFERRED = 7,
	RENDERER_GPU_TIMER_FORWARD = 8,
	RENDERER_GPU_TIMER_COMPOSITE = 9,
	RENDERER_GPU_TIMER_INDIRECT = 10,
	RENDERER_GPU_TIMER_SLOTS = 11
};

enum renderGpuTimingBackend_t { RENDER_GPU_TIMING_NONE = 0, RENDER_GPU_TIMING_OPENGL = 1, RENDER_GPU_TIMING_VULKAN = 2 };

// Label of a slot in reports ("3d", "setbuf", ...); "unknown" out of range.
const char *R_RendererMetrics_GpuTimerSlotName(int slot);
// "none", "opengl" or "vulkan"; "none" for any other value.
const char *R_RendererMetrics_GpuTimingBackendName(int backend);

// The latest per-slot pass results of one ring frame.
struct rendererGpuTimerRecord_s {
	bool valid;
	int32_t passMsec[RENDERER_GPU_TIMER_SLOTS];
	int32_t passCount[RENDERER_GPU_TIMER_SLOTS];
	int32_t dropped;
};

// The GPU frame timing record.
struct renderGpuFrameTiming_s {
	bool supported;
	bool valid;
	int32_t backend; // renderGpuTimingBackend_t
	int32_t frame;   // -1 when none
	uint32_t generation;
	uint32_t latency;
	uint64_t elapsedUs;
	uint64_t resolved;
	uint64_t unavailable;
	uint64_t dropped;
	uint64_t resets;
};

struct rendererMetricsScenePackets_s {
	int32_t scenes, passes, draws, clipped, cmds, drawViews;
	bool frontEndDerived, backendDerived, overflow;
	int32_t cause; // scenePacketOverflowCause_t
	int32_t materials, geometryRecords, instanceRecords, withMaterial, resources, geometryRecordRefs, instanceRefs,
		geometry, regs, indexCache, ambientCache;
	int32_t world, subview, remote, fx, viewmodel, demo, gui, post, present, command;
	int32_t sortFailures;
};

struct rendererMetricsRenderGraph_s {
	int32_t pass, packets, scenes, draw, cmd, res, imported, transient, aliasable, access, read, write, clear,
		resolve, invalidate, present;
	bool overflow;
};

struct rendererMetricsShadowPlanner_s {
	int32_t descriptors, invariantFailures;
	uint32_t mask;
	int32_t eligible, cascaded, suppressed, nonProjected, budgetThrottled;
	uint32_t reasonMask;
	int32_t tracked, repeated, recovered, maxStreak, maxLight, rejectedLights, budget, unmapped, reuse, isolated,
		hitPasses, freshPasses;
};

struct rendererMetricsModernExecutor_s {
	int32_t mode; // rendererModernExecutorMetricsMode_t
	int32_t passes2, passes, fallback, draws, material, resources, geometry;
	bool vao, ubo, shaderLib;
	int32_t shaders, shaderFails;
	bool plan, planOverflow;
	int32_t planDraws, depth, materialFamily, planFallback, batches, switches, materialSwitches;
	bool submit, submitOverflow;
	int32_t submitDraws, submitFallback, submitDepth, submitMaterial, missingVbo, missingIbo, indexUpload;
	bool submitted;
	int32_t submitted2, submittedFallback, submittedUpload, batchProgram, batchVbo, batchIbo, batchScissor,
		batchMaterial, uniforms, frameUBO;
	bool depthReq, depthExec, depthRes, depthRes2, depthOverlay;
	int32_t depthDraws, depthAlpha, depthSkinned, depthFallback, depthShadow, depthFallback2, depthStencil,
		depthMismatch, depthOverlay2;
	bool gbufferReq, gbufferExec, gbufferRes, gbufferMrt, gbufferOverlay;
	int32_t gbufferDraws, gbufferFallback, gbufferAtt, gbufferBpp, gbufferBw, gbufferOverlay2;
};

struct rendererMetricsDeferredResolve_s {
	bool req, exec, res, out, program, cluster, overlay;
	int32_t pixels, lights, p, proj, lightGrid, reads, fallback, unsupported, fog, special, overflow, clear, debug,
		overlay2;
};

struct rendererMetricsForwardPlus_s {
	bool req, exec, res, scene, depth, program, cluster;
	int32_t draws, opaque, alpha, transparent, viewmodel, fog, batches, fallback, resource, material, geometry,
		texture, blend, effects, sort, overdraw, reads, lights, point, projected, lightGrid, clear;
};

struct rendererMetricsModernVisible_s {
	bool req, exec, res, program, source, backBuffer, hybrid, shadow, hdr, postHandoff, blocked;
	int32_t composed, pixels, copies, postComposed, depthCopies, modern, legacy, disabled, fallback, ownerFallback,
		resourceFallback, gui, post, special, subview, present, clear;
};

struct rendererMetricsGpuDriven_s {
	bool req, exec, res, validation, readback, indirect, multiDraw;
	int32_t source, eligible, generated, culled, visible, cpu, cpu2, cpu3, gpu, gpu2, gpu3, clusters, clusters2,
		readbacks, mismatches, indirectCalls, batches, fallback, dispatches;
};

struct rendererMetricsModernVisibility_s {
	bool req, enabled, portalPVS, extra1, extra2, hizReq, hizReady, hizBuilt, extra3, noQueryStall, extra4;
	int32_t scenes, portalAreas, rejectedAreas, cpu, cpu2, gpu, gpu2, scissor, frustum, hizRejected, saved, saved2,
		fallback, temporal, hizLevels, hizBuildMsec, shadowCasters, shadowCasters2, shadowSaved, shadowSaved2;
};

struct rendererMetricsLowOverhead_s {
	bool req, ready, dsa, multiBind, bindless, bindless2, sampler;
	int32_t dsaUpdates, framebufferDSA, samplerDSA, samplerDSA2, bufferMultiBind, textureMultiBind,
		samplerMultiBind, classicTextureBinds, compactedBatches, restores, restores2;
	bool textureTable2, textureTable;
	int32_t tableSize2, tableSize, desc, draws, uniforms, fallback;
};

// Back-end command counters, in the order of R_RendererMetrics_RecordBackendCommands.
enum rendererMetricsCommand_t {
	RENDERER_METRICS_CMD_3D = 0,
	RENDERER_METRICS_CMD_2D,
	RENDERER_METRICS_CMD_SET_BUFFER,
	RENDERER_METRICS_CMD_SWAP,
	RENDERER_METRICS_CMD_COPY,
	RENDERER_METRICS_CMD_SPECIAL,
	RENDERER_METRICS_CMD_RENDER_TARGET,
	RENDERER_METRICS_CMD_COUNT
};

// One frame's metrics.
struct rendererMetricsFrame_s {
	int32_t frame;
	int32_t frontEndMsec;
	int32_t visibilityMsec, packetBuildMsec, graphBuildMsec, submitMsec;
	int32_t backEndMsec;
	int32_t presentMsec;
	uint64_t presentPhaseUs[RENDERER_PRESENT_PHASE_COUNT];
	uint64_t waitPhaseUs[RENDERER_WAIT_PHASE_COUNT];
	uint64_t uploadRetireUs;
	uint64_t cpuFrameUs;
	uint64_t frameBuildUs;
	uint64_t frameSubmitUs;
	int32_t commands[RENDERER_METRICS_CMD_COUNT];
	int32_t draws, surfaces, vertexes, indexes, entities, lights, views;
	int32_t uploadBytes;
	int32_t bufferStalls;
	rendererMetricsScenePackets_s packets;
	rendererMetricsRenderGraph_s graph;
	rendererMetricsRenderGraphResources_s graphResources;
	materialResourceTableStats_s materialTable;
	rendererMetricsShadowPlanner_s shadowPlanner;
	rendererMetricsModernExecutor_s modernExecutor;
	rendererMetricsDeferredResolve_s deferred;
	rendererMetricsForwardPlus_s forwardPlus;
	rendererMetricsModernVisible_s modernVisible;
	rendererMetricsGpuDriven_s gpuDriven;
	rendererMetricsModernVisibility_s modernVisibility;
	rendererMetricsLowOverhead_s lowOverhead;
	rendererMetricsClusteredLighting_s clusteredLighting;
	glStateCacheStats_s stateCache;
	rendererGpuTimerRecord_s gpuTimers;
};

// Frame bracket and marks.
void R_RendererMetrics_MarkCpuFrameBegin();
void R_RendererMetrics_BeginFrame(int frameNumber);
void R_RendererMetrics_MarkFrameSubmitBegin();
void R_RendererMetrics_MarkBackEndFinished();
void R_RendererMetrics_EndFrame(int frontEndMsec, int backEndMsec, int views, int entities, int lights, int draws,
                                int surfaces, int vertexes, int indexes);
// Steady-clock microseconds; a timed phase starts with it and hands it to its end.
uint64_t R_RendererMetrics_CpuClock();
void R_RendererMetrics_EndPresentPhase(rendererPresentCpuPhase_t phase, uint64_t startUs);
void R_RendererMetrics_EndWaitPhase(rendererWaitCpuPhase_t phase, uint64_t startUs);
void R_RendererMetrics_EndUploadRetirement(uint64_t startUs);

// Adders.
void R_RendererMetrics_RecordSubmitMsec(int msec);
void R_RendererMetrics_AddVisibilityMsec(int msec);
void R_RendererMetrics_AddPacketBuildMsec(int msec);
void R_RendererMetrics_AddGraphBuildMsec(int msec);
void R_RendererMetrics_AddPresentMsec(int msec);
void R_RendererMetrics_AddUploadBytes(int bytes);
void R_RendererMetrics_AddBufferStall();
void R_RendererMetrics_RecordBackendCommands(int threeD, int twoD, int setBuffer, int swap, int copy, int special,
                                             int renderTarget);

// Path recorders.
void R_RendererMetrics_RecordScenePackets(const scenePacketFrameStats_s &stats);
void R_RendererMetrics_RecordRenderGraph(const rendererMetricsRenderGraph_s &graph);
// Take the graph's and its resource manager's own records and keep what the metrics print.
void R_RendererMetrics_RecordRenderGraph(const renderGraphStats_s &stats);
void R_RendererMetrics_RecordRenderGraphResources(const renderGraphResourceManagerStats_s &stats);
void R_RendererMetrics_RecordMaterialResourceTable(const materialResourceTableStats_s &stats);
void R_RendererMetrics_RecordModernShadowPlanner(const rendererMetricsShadowPlanner_s &plan);
void R_RendererMetrics_RecordModernExecutor(const rendererMetricsModernExecutor_s &executor);
void R_RendererMetrics_RecordDeferredResolve(const rendererMetricsDeferredResolve_s &deferred);
void R_RendererMetrics_RecordForwardPlus(const rendererMetricsForwardPlus_s &forwardPlus);
void R_RendererMetrics_RecordModernVisible(const rendererMetricsModernVisible_s &visible);
void R_RendererMetrics_RecordGpuDriven(const rendererMetricsGpuDriven_s &gpuDriven);
void R_RendererMetrics_RecordModernVisibility(const rendererMetricsModernVisibility_s &visibility);
void R_RendererMetrics_RecordLowOverhead(const rendererMetricsLowOverhead_s &lowOverhead);
void R_RendererMetrics_RecordClusteredLighting(const rendererClusteredLightingStats_s &stats);
void R_RendererMetrics_RecordGLStateCache(const glStateCacheStats_s &stats);

// The frame record of the calling thread's metrics slot, copied under the mutex (for reports and
// tests).
void R_RendererMetrics_GetFrame(rendererMetricsFrame_s &out);
// The calling thread's metrics slot: 0 or 1.
int R_RendererMetrics_Slot();

// GPU timers.
bool R_RendererMetrics_GpuTimersAvailable();
void R_RendererMetrics_BeginGpuBackendFrame();
void R_RendererMetrics_EndGpuBackendFrame();
void R_RendererMetrics_BeginGpuTimer(int slot);
void R_RendererMetrics_EndGpuTimer();
bool R_RendererMetrics_PauseGpuTimer(int slot);
void R_RendererMetrics_ResumeGpuTimer(int slot, bool wasPaused);
void R_RendererMetrics_ShutdownGpuTimers();
// The latest pass results, copied under the mutex.
void R_RendererMetrics_GetGpuTimerRecord(rendererGpuTimerRecord_s &out);

// The GPU frame timing record.
void R_RendererMetrics_GetGpuFrameTiming(renderGpuFrameTiming_s &out);
void R_RendererMetrics_ResetGpuFrameTiming(const char *reason);
void R_RendererMetrics_SetGpuFrameTimingBackend(int backend, bool supported);
uint32_t R_RendererMetrics_GpuFrameTimingGeneration();
void R_RendererMetrics_RecordGpuFrameTimingResolved(int backend, int frame, uint32_t generation, uint64_t elapsedUs,
                                                    int currentFrame);
void R_RendererMetrics_RecordGpuFrameTimingUnavailable();
void R_RendererMetrics_RecordGpuFrameTimingDropped();

bool RendererGpuTimer_RunSelfTest();

/*
	The GL query calls the timers make, in one table so that tests can answer them from a recording.
	A null entry is an entry point the context does not have. The default table reads the loader's
	current entry points on every use.
*/
struct rendererGpuQueryInterface_s {
	void (*genQueries)(int n, uint32_t *ids);
	void (*deleteQueries)(int n, const uint32_t *ids);
	void (*beginQuery)(uint32_t target, uint32_t id);
	void (*endQuery)(uint32_t target);
	void (*queryCounter)(uint32_t id, uint32_t target);
	void (*getQueryObjectiv)(uint32_t id, uint32_t pname, int32_t *value);
	void (*getQueryObjectuiv)(uint32_t id, uint32_t pname, uint32_t *value);
	void (*getQueryObjectui64v)(uint32_t id, uint32_t pname, uint64_t *value);
	void (*getQueryObjectui64vEXT)(uint32_t id, uint32_t pname, uint64_t *value);
	void (*clearDepth)(); // glClear of the depth buffer, for the self-test
};

// Installs a query table; null goes back to the GL loader's.
void R_RendererMetrics_SetGpuQueryInterface(const rendererGpuQueryInterface_s *queries);
