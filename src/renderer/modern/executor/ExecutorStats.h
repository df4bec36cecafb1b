#pragma once

#include <cstdint>

/*
	The modern executor's record of one frame: what it was asked, what it could do, what the plans
	held and what each modern pass did. Later steps of the same frame read what earlier ones wrote
	(the pass requests, the readiness flags, the fallbacks); the classic back end and the post passes
	read a few fields through the executor's queries. One instance, written and read on the render
	thread; a reset is one clear of the whole record and its header fill.
*/

const int MODERN_GL_EXECUTOR_STATUS = 96;
const int MODERN_GL_EXECUTOR_BLOCKER = 160;

enum modernGLPassGateMode_t : int32_t {
	MGPG_ANALYZE = 0,
	MGPG_SIDECAR_DIAGNOSTIC = 1,
	MGPG_VISIBLE_REPLACEMENT = 2,
};

struct modernGLPassGate_s {
	bool would;
	bool skipBlocked;
	bool skipNoConsumer;
	bool dupLegacy;
};

struct modernGLExecutorStats_s {
	// Header.
	bool available, requested, initialized, vao, ubo, shaderLibrary;
	bool gpuDriven, lowOverhead, ssbo, indirect;
	bool drawRecordsReady, drawRecordIndicesReady, bucketReady, validation, compute;
	bool gpuDrivenRequested, gpuValidation, validationApplied, legacyFallback;

	// Frame inventory.
	int32_t passes[2]; // enabled graph passes made from scene-packet passes, all graph passes
	int32_t fallback, draws, prepared, material, resources, geometry, gui, world;
	int32_t scenes, portalAreas, rejectedAreas;
	bool portalPVS;

	// Shader library.
	int32_t shaders, shaderFails, glsl;

	// Draw plan.
	bool plan, planOverflow;
	int32_t planDraws, depth, materialFamily, planFallback, pbrOwners, pbrConsumed, batches, programSwitches,
		materialSwitches;
	int32_t planGeometryFallbacks, planUnsupportedDeform, planUnsupportedGpuSkinning, planIndexedDraws,
		planNonIndexedDraws;

	// Submit plan.
	bool submit, submitOverflow;
	int32_t submitDraws, submitFallback, submitDepthCommands, submitMaterialCommands;
	int32_t submitMissing[2]; // vbo, ibo
	int32_t submitIndexUpload;
	int32_t submitBatches[5]; // program, vbo, ibo, scissor, material
	struct {
		int32_t eligible, locked, spans, buckets, moved;
		int32_t stateBuckets[2]; // before, after
		int32_t saved, programSaved, materialSaved, vboSaved;
	} submitSort;
	int32_t uniforms, frameUBO;

	// Submission.
	bool submitted;
	int32_t submittedDraws, submittedFallback, submittedUpload;

	// Pipeline policy.
	struct {
		bool plan, stable, minimum;
		bool needed[3];    // gbuf, deferred, forward
		int32_t commands[8]; // depth, shadow, gbuf, deferred, forward, transparent, decal, gui
		int32_t batches[4];  // pipeline, geometry, texture, scissor
		int32_t skippedEmpty;
		int32_t fbo[2]; // cache, attach
		bool singleSource, noHotQueries, validationOptIn;
		bool fit[3]; // gl33, gl43, gl45
	} pipeline;

	// Pass gates.
	modernGLPassGateMode_t mode;
	bool canReplace;
	modernGLPassGate_s depthGate, gbufferGate, deferredGate, forwardGate;

	struct {
		bool req, exec;
		bool res[2]; // scene depth, shadow depth
		int32_t draws, alpha, skinned, shadow;
		int32_t fallback[2]; // scene, shadow
		int32_t stencil, mismatch, clear, resolve;
		bool overlay;
		int32_t overlayDraws;
		int32_t msaaColorResolves, msaaDepthResolves, msaaSamples;
		int32_t refused[5]; // by reason: material, contract, deform, GPU skinning, other geometry
	} visibleDepth;

	struct {
		bool req, exec, res, mrt;
		int32_t draws, fallback, alpha, skinned, clear;
		int32_t depth[2];
		int32_t att, bpp, bw; // bw in kilobytes
		bool overlay;
		int32_t overlayDraws;
		int32_t refused[5]; // by reason: material, colour texture, deform, GPU skinning, other geometry
	} gbuffer;

	struct {
		bool req, exec, res, out, program, cluster;
		int32_t pixels, lights, point, projected, lightGrid, reads, fallback, unsupported, fog, special, overflow,
			clear, debug;
		bool overlay;
		int32_t overlayDraws;
	} deferred;

	struct shadowCounts_s {
		int32_t mapped, fallback, skipped, descriptors;
	};

	struct {
		bool req, exec, res, scene, depth, program, cluster, decalOnly;
		int32_t draws, opaque, alpha, transparent, viewmodel, fog, batches, fallback, resource, material, geometry,
			texture, blend, effects, sort, overdraw, reads, lights, point, projected;
		shadowCounts_s shadow;
		int32_t lightGrid, clear;
		// The forward scene target the visible frame draws into; 0 when there is none.
		int32_t sceneSamples, sceneWidth, sceneHeight;
	} modernForwardPlus;

	struct {
		bool unitsReady;
		int32_t units, base, contract, actual, bound;
		int32_t atlas[2];   // projected, point
		int32_t moments[2]; // projected, point
	} shadowTextures;

	struct {
		bool req, exec, res, program, source, hybrid, backBuffer, lighting, lightGrid, shadow, shadowOwner, hdr;
		bool composedFlag, linearComposition, postHandoff, blocked, droppedByModern;
		int32_t composed, copies, postComposed, depthCopies, pixels, modern, legacy, disabled, fallback,
			ownerFallback, resourceFallback, materialFallback, geometryFallback, lightingFallback,
			lightGridFallback, shadowFallback, gui, post, special, subview, present, clear;
		shadowCounts_s shadowCounts;
	} modernVisible;

	struct contract_s {
		int32_t pass, lights, consumable, blocked, unproven;
	};
	struct {
		int32_t override_;
		bool materialContract;
		contract_s interaction, fogBlend;
		struct {
			int32_t pass, draws, consumable, blocked, unproven, unprovenPass;
		} lightGrid;
		struct {
			int32_t consumable, blocked, unproven, pointConstraint;
		} shadow;
	} modernLightingOwnership;

	struct {
		bool ready;
		int32_t table, legacy, modern, mixed, blocked, disabled, skipArmed, skipIssued, duplicateHazards, droppedByModern,
			failClosed;
		int32_t shadow[2]; // modern, legacy
		int32_t guiModern, postLegacy;
	} modernPassOwnership;

	struct {
		bool req, enabled, portalPVS;
		int32_t scenes, portalAreas, rejectedAreas;
		int32_t cpu[2]; // tested, rejected
		int32_t gpu[2];
		int32_t scissor, frustum;
		int32_t screen[4]; // reject, clipped, near, dynamic
		struct {
			bool req, ready, built;
			int32_t levels, buildMsec, candidates, rejected;
		} hiz;
		int32_t saved[2]; // draws, tris
		int32_t fallback, temporal;
		bool noQueryStall;
		int32_t shadowCasters[2]; // tested, rejected
		int32_t shadowSaved[2];   // shadow draws, shadow triangles
		// The flags the metrics receive beside enabled: one set with it, the GPU-driven readiness, and
		// two equal to enabled.
		bool extraEnabled, extraGpuDriven, enabledCopy[2];
	} modernVisibility;

	struct {
		int32_t sceneRecords, indirectRecords, drawRecords;
		int32_t gpuBytes[3]; // scene, indirect, validation
		int32_t bytes[2];
		int32_t bucketBytes, buckets, bucketed, compacted, generated, invalidBucket, overflow;
		bool hiz;
		int32_t hizCount;
		int32_t rejected, dispatches, source, eligible, culled, visible;
		int32_t cpu[3], gpu[3];
		int32_t clusters[2];
		int32_t mismatches, readbacks;
		bool indirectExec, multiDraw;
		int32_t indirectCalls, multiDrawBatches, fallback, streamed;
		// The frame's uploads: frame, then gpu, fallback and stream as blocks and bytes, then the
		// deferred and skipped validations.
		int32_t uploadFrame;
		int32_t uploadGpu[2], uploadFallback[2], uploadStream[2];
		int32_t validationDeferred, validationSkipped;
	} modernGpuDrivenMDI;

	struct {
		bool dsa, multiBind;
		bool bindless[2]; // requested, available
		bool sampler;
		int32_t samplerDSA[2]; // creations, updates
		int32_t dsaUpdates, framebufferDSA, bufferMultiBind, textureMultiBind, samplerMultiBind, classicTextureBinds,
			compactedBatches;
		int32_t restores[2]; // cheap, full
		bool textureTable[2];
		int32_t tableSize[2];
		int32_t desc, draws, uniforms, fallback;
	} modernLowOverhead;

	struct {
		bool cache, vertexBinding, format;
		int32_t formatSetups, sourceBinds, legacyLayouts, hits;
	} modernVertexInput;

	struct {
		bool ready;
		int32_t inventory, modern, legacy, lightGrid;
		struct {
			bool program;
			int32_t pass, draws;
			bool ready, exec;
			int32_t fallback;
		} gui;
		struct {
			int32_t graph, fallback, copy;
		} post;
		struct {
			int32_t graph, fallback, remote, demo;
			bool deterministic;
		} subview;
		struct {
			int32_t fallback, particle, trail, beam, decal, material;
		} vuz;
		int32_t cinematic;
	} modernCompatibility;

	char status[MODERN_GL_EXECUTOR_STATUS];
	char blocker[MODERN_GL_EXECUTOR_BLOCKER];
};

// Clears the record and fills its header from the executor state and the cvars; requested says
// whether the executor was asked for (the status is "unavailable" then, else "off").
void R_ModernGLExecutor_ResetStats(modernGLExecutorStats_s &stats, bool requested);
void R_ModernGLExecutor_InitVisibilityStats(modernGLExecutorStats_s &stats, bool requested);
const modernGLExecutorStats_s &R_ModernGLExecutor_Stats();
// Hands the record to the renderer metrics: the executor's mode and its six groups.
void R_ModernGLExecutor_RecordMetrics(const modernGLExecutorStats_s &stats);
// Test hook: told every hand-off to the metrics.
extern void (*rg_modernGLExecutorMetricsObserver)(const modernGLExecutorStats_s &stats);
// The thirteen per-frame report lines (r_rendererMetrics 2 and above).
void R_ModernGLExecutor_PrintFrameReport(const modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_PrintPipelineStats(const char *prefix);
void R_ModernGLExecutor_PrintLightingOwnership(const modernGLExecutorStats_s &stats);
// The list r_rendererModernLightingParity declares proven ("interaction,fog-blend", "none").
void R_ModernGLExecutor_ProvenLightingContracts(int parity, char *out, int size);
