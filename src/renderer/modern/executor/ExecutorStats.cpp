/*
 * Keeps the modern executor's per-frame record of what was available, requested, planned and
 * drawn, then turns that record into metrics and text. A reset clears the record and fills it from
 * the executor's globals, the feature set, the shader library and the cvars; the plan copies, the
 * pass gates and the fit flags build on those values, so the reset has to come first. One function
 * flattens the finished record into the renderer's metrics structures. The per-frame report and
 * the graphics-info report share one set of line builders, which write label=value pairs into a
 * bounded buffer. Some printed values come straight from globals or cvars, so they show the moment
 * of printing and not the moment of the record.
 */
#include "renderer/modern/executor/ExecutorStats.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/common/Common.h"

#include "lib/strings/Str.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/executor/ClassicCapture.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"

namespace {

// The three fit flags and the validation opt-in, as the pipeline policy computes them.
void FillFit(modernGLExecutorStats_s &s, bool gpuDrivenRequested, bool validationRequested) {
	// The flags rest on the stats as well as the executor globals: gpuValidation,
	// validationApplied and the dsa and multiBind flags must already be filled in when this runs.
	const renderFeatureSet_s &f = rg_modernGLExecutorFeatures;
	// Only a frame that applied validation can fail the opt-in test. With validationApplied false
	// the flag is true whatever was requested; with it true the flag repeats validationRequested.
	s.pipeline.validationOptIn = s.validationApplied ? validationRequested : true;
	// This is false in one case only: the GPU-driven feature is on, its path is ready, the frame
	// asked for it and gpuValidation is off. Lacking any one of the first three, the flag stays
	// true.
	s.pipeline.fit[0] = !(f.gpuDriven && rg_modernGLExecutorGpuDrivenReady) || !gpuDrivenRequested ||
	                    s.gpuValidation;
	// A feature that is off counts as fitting, since nothing is expected of it. Once it is on, the
	// path must be ready and each of the five buffers and the compute program must have a non-zero
	// GL name, so a single missing object clears the flag.
	s.pipeline.fit[1] = !f.gpuDriven ||
	                    (rg_modernGLExecutorGpuDrivenReady && rg_modernGLExecutorSceneSSBO != 0 &&
	                     rg_modernGLExecutorIndirectBuffer != 0 && rg_modernGLExecutorDrawRecordSSBO != 0 &&
	                     rg_modernGLExecutorDrawRecordIndexBuffer != 0 && rg_modernGLExecutorBucketSSBO != 0 &&
	                     rg_modernGLExecutorComputeProgram != 0);
	// The same pattern as above: no low-overhead feature means a fit. With the feature on,
	// readiness alone is not enough, because both direct state access and multi-bind must have
	// been recorded as usable in these stats.
	s.pipeline.fit[2] = !f.lowOverhead || (rg_modernGLExecutorLowOverheadReady && s.modernLowOverhead.dsa &&
	                                       s.modernLowOverhead.multiBind);
}

} // namespace

// Gives other source files access to the calculation, whose own version has internal linkage. It
// overwrites just the opt-in and the three fit flags, so it can run again once the frame's real
// requests are known.
void R_ModernGLExecutor_FillFit(modernGLExecutorStats_s &s, bool gpuDrivenRequested, bool validationRequested) {
	FillFit(s, gpuDrivenRequested, validationRequested);
}

// Sets the requests and readiness of the visibility stage and leaves its counters alone; they
// start at zero because the reset clears the struct before calling this.
void R_ModernGLExecutor_InitVisibilityStats(modernGLExecutorStats_s &stats, bool requested) {
	auto &v = stats.modernVisibility;
	// The request mirrors the cvar even when the executor itself is not requested. With occlusion
	// on and requested false, the report shows req=1 and enabled=0.
	v.req = r_rendererOcclusion.GetBool();
	// Both conditions are needed, because the extra culling runs as part of the modern frame.
	if (v.req && requested) {
		v.enabled = v.portalPVS = true;
		v.extraEnabled = true;
		// The feature bit alone says what the context offers; the ready flag says the executor's
		// own objects for it exist. Both must hold.
		v.extraGpuDriven = rg_modernGLExecutorFeatures.gpuDriven ? rg_modernGLExecutorGpuDrivenReady : false;
		v.hiz.req = r_rendererHiZ.GetBool();
	} else {
		v.enabled = false;
		// Portal visibility is reported as on in either branch, as it does not hang on the
		// occlusion cvar.
		v.portalPVS = true;
		v.extraEnabled = v.extraGpuDriven = false;
		// The Hi-Z cvar is ignored here: without enabled occlusion no depth pyramid is requested,
		// even if r_rendererHiZ is set.
		v.hiz.req = false;
	}
	// Set as a constant and not measured from the frame's queries.
	v.noQueryStall = true;
	// The copies must follow the branch above, since they take its final enabled value. The
	// metrics hand-off passes them on as extra3 and extra4.
	v.enabledCopy[0] = v.enabledCopy[1] = v.enabled;
}

// Starts a new record. The frame lists and hand-offs are emptied along with the stats, so a caller
// that still needs the previous frame's lists must read them before this call.
void R_ModernGLExecutor_ResetStats(modernGLExecutorStats_s &s, bool requested) {
	R_ModernGLExecutor_ClearFrameRecords();
	// Clearing by memset makes zero the default for each field not set below, which the counters
	// rely on. It also requires the struct to stay trivially copyable: a member with a
	// constructor, such as a string class, would be corrupted here.
	std::memset(&s, 0, sizeof(s));
	const modernGLShaderLibraryStats_s &library = R_ModernGLShaderLibrary_PeekStats();
	const renderFeatureSet_s &f = rg_modernGLExecutorFeatures;
	const renderBackendCaps_s &caps = rg_modernGLExecutorCaps;

	s.available = rg_modernGLExecutorAvailable;
	s.requested = requested;
	s.initialized = rg_modernGLExecutorInitialized;
	// Zero is not a valid name for a GL object, so comparing with zero turns each handle into a
	// "was created" flag.
	s.vao = rg_modernGLExecutorVAO != 0;
	s.ubo = rg_modernGLExecutorFrameUBO != 0;
	s.shaderLibrary = library.available;
	s.gpuDriven = rg_modernGLExecutorGpuDrivenReady;
	s.lowOverhead = rg_modernGLExecutorLowOverheadReady;
	s.ssbo = rg_modernGLExecutorSceneSSBO != 0;
	s.indirect = rg_modernGLExecutorIndirectBuffer != 0;
	s.drawRecordsReady = rg_modernGLExecutorDrawRecordSSBO != 0;
	s.drawRecordIndicesReady = rg_modernGLExecutorDrawRecordIndexBuffer != 0;
	s.bucketReady = rg_modernGLExecutorBucketSSBO != 0;
	s.validation = rg_modernGLExecutorValidationSSBO != 0;
	s.compute = rg_modernGLExecutorComputeProgram != 0;
	// Despite its name this records the feature bit and not a per-frame request, while gpuDriven a
	// few lines up records whether the path is ready. The metrics report them as req and res.
	s.gpuDrivenRequested = f.gpuDriven;
	s.gpuValidation = r_rendererGpuValidation.GetBool();

	// Relies on the memset above for its counters and on the feature globals for its flags.
	R_ModernGLExecutor_InitVisibilityStats(s, requested);

	// Must be set before the pass requests below, which branch on it, and before RecordPassGates,
	// which reads it as its visible-frame input.
	s.modernVisible.req = R_ModernGLExecutor_ModernVisibleRequested();
	s.modernVisible.program = rg_modernGLExecutorVisibleCompositeProgram != 0;
	s.modernCompatibility.gui.program = library.kindReady[MGSP_GUI];
	s.modernCompatibility.subview.deterministic = true;
	// These three start true, so they print as 1 unless something later in the frame clears them.
	s.modernVisible.lighting = s.modernVisible.lightGrid = s.modernVisible.shadowOwner = true;

	// A visible modern frame needs all four passes, so it requests them whatever their own cvars
	// say.
	if (s.modernVisible.req) {
		s.visibleDepth.req = s.gbuffer.req = s.deferred.req = s.modernForwardPlus.req = true;
	} else {
		// Shadow-map diagnostics also pull in the depth pass, but only with shadow maps and
		// shadows both enabled. With r_shadowMapReport at 1 and r_shadows at 0, the last term is
		// false and depth is requested only by its own two cvars.
		s.visibleDepth.req = r_rendererModernVisibleDepth.GetBool() || r_rendererModernDepthDebug.GetInteger() >= 1 ||
		                     (r_useShadowMap.GetBool() && r_shadows.GetBool() &&
		                      (r_shadowMapDebugOverlay.GetInteger() > 0 || r_shadowMapReport.GetInteger() > 0));
		// The G-buffer request includes both deferred conditions, because the deferred resolve
		// reads the G-buffer. Anything that sets deferred.req below therefore sets gbuffer.req
		// too; a new deferred trigger has to be added in both places.
		s.gbuffer.req = r_rendererModernOpaque.GetBool() || r_rendererModernDeferred.GetBool() ||
		                r_rendererModernGBufferDebug.GetInteger() > 0 || r_rendererModernDeferredDebug.GetInteger() > 0;
		s.deferred.req = r_rendererModernDeferred.GetBool() || r_rendererModernDeferredDebug.GetInteger() > 0;
		s.modernForwardPlus.req = r_rendererForwardPlus.GetBool();
	}
	s.visibleDepth.overlay = rg_modernGLExecutorDepthOverlayProgram != 0;
	s.gbuffer.overlay = rg_modernGLExecutorGBufferOverlayProgram != 0;
	s.deferred.overlay = rg_modernGLExecutorDeferredOverlayProgram != 0;
	// GLEW leaves an entry point null when it was not loaded, so the pointer is tested as well as
	// the capabilities. The framebuffer must exist and at least four draw buffers must be
	// available; a context that allows three reports mrt=0.
	s.gbuffer.mrt = rg_modernGLExecutorGBufferFBO != 0 && caps.mrt && caps.maxDrawBuffers >= 4 && glDrawBuffers != nullptr;
	s.deferred.debug = r_rendererModernDeferredDebug.GetInteger();

	auto &lo = s.modernLowOverhead;
	// A feature the context offers is not reported until the low-overhead path is ready. Later
	// code takes these two flags as usable: the fit flag and the compactedBatches count both
	// depend on them.
	lo.dsa = rg_modernGLExecutorLowOverheadReady ? f.dsa : false;
	lo.multiBind = rg_modernGLExecutorLowOverheadReady ? f.multiBind : false;
	auto &vi = s.modernVertexInput;
	vi.cache = rg_modernGLExecutorVAO != 0;
	vi.vertexBinding = rg_modernGLExecutorVertexBindingReady;
	// Without the vertex-binding path there is no separate format to set up, so the flag is true
	// by default. With it, at least one format setup must have been counted.
	vi.format = rg_modernGLExecutorVertexBindingReady ? rg_modernGLExecutorFormatSetups > 0 : true;
	vi.formatSetups = rg_modernGLExecutorFormatSetups;
	lo.samplerDSA[0] = rg_modernGLExecutorSamplerCreations;
	lo.samplerDSA[1] = rg_modernGLExecutorSamplerUpdates;
	lo.sampler = rg_modernGLExecutorLowOverheadSampler != 0;
	// The pair keeps the wish apart from the means: first what the cvar asks, then whether the
	// feature set and the context's capabilities both allow it. A report of bindless=1/0 means
	// asked for but not available.
	lo.bindless[0] = r_rendererBindless.GetInteger() != 0;
	lo.bindless[1] = f.bindless ? caps.bindlessTexture : false;
	// The table may have no stats to give; the zeros from the memset then stand for all of its
	// values.
	if (const materialResourceTableStats_s *table = R_MaterialResourceTable_Stats()) {
		lo.textureTable[0] = table->arrayTableActive;
		lo.textureTable[1] = table->textureArraysEnabled;
		lo.tableSize[0] = table->arrayTableCount;
		lo.tableSize[1] = table->arrayCapacity;
		lo.desc = table->descriptors;
		// Added and not assigned, so the table's fallbacks join whatever total the field already
		// holds, which is zero at this point.
		lo.fallback += table->fallbackRecords;
	}

	s.pipeline.noHotQueries = true;
	// Has to come after gpuValidation and the low-overhead flags are set, as it reads them. With
	// no GPU-driven request fit[0] comes out true, and because the memset cleared
	// validationApplied the opt-in is true too. A later call with the frame's real requests
	// replaces these provisional values.
	FillFit(s, false, false);

	s.shaders = library.programs;
	s.shaderFails = library.failed;
	// A starting value only: both plan copies raise it to their own highest version and never
	// lower it.
	s.glsl = library.highestGLSL;

	// The pessimistic text is the default, so a requested frame that stops early still reads as
	// unavailable.
	kaStr::Copynz(s.status, requested ? "unavailable" : "off", sizeof(s.status));
}

// Copies the draw plan's totals into the record. Call it after the reset, which would wipe them,
// and before CopySubmitPlanStats, which combines its own result with the plan flag set here.
void R_ModernGLExecutor_CopyDrawPlanStats(modernGLExecutorStats_s &s, const modernGLDrawPlanStats_s &p) {
	// A plan counts only if it was both started and finished; a plan that began and failed to
	// become ready reports 0. Overflow is kept as a separate flag.
	s.plan = p.started && p.ready;
	s.planOverflow = p.overflow;
	s.planDraws = p.plannedDraws;
	s.depth = p.depthDraws;
	s.materialFamily = p.materialFamilyDraws;
	s.planFallback = p.fallbackPackets;
	s.pbrOwners = p.pbrForwardPlusOwners;
	s.pbrConsumed = p.pbrInteractionsConsumed;
	s.batches = p.stateBatches;
	s.programSwitches = p.programChanges;
	// Two different material counters come from the plan: this one counts changes between batches,
	// while pipeline.batches[2] further down takes materialChanges. They can differ for the same
	// frame.
	s.materialSwitches = p.batchMaterialChanges;
	s.planGeometryFallbacks = p.geometryFallbacks;
	s.planUnsupportedDeform = p.unsupportedDeformFallbacks;
	s.planUnsupportedGpuSkinning = p.unsupportedGpuSkinningFallbacks;
	s.planIndexedDraws = p.indexedDraws;
	s.planNonIndexedDraws = p.nonIndexedDraws;
	auto &pl = s.pipeline;
	// Provisional: the submit copy narrows it to "both plans are good".
	pl.plan = s.plan;
	// The slots are positional, and PrintPipelineStats gives them their labels by index. Moving a
	// slot here without changing the print call would put a count under the wrong label.
	pl.commands[0] = p.pipelineDraws[MGDP_DEPTH];
	pl.commands[1] = p.pipelineDraws[MGDP_SHADOW_DEPTH];
	pl.commands[2] = p.pipelineDraws[MGDP_GBUFFER];
	// Slot 4 is the forward total and already contains the transparent draws that slot 5 repeats.
	// With 10 opaque, 3 alpha-tested and 2 transparent draws, slot 4 is 15 and slot 5 is 2, so
	// adding the slots up would count the transparent draws twice.
	pl.commands[4] = p.pipelineDraws[MGDP_FORWARD_PLUS_OPAQUE] + p.pipelineDraws[MGDP_FORWARD_PLUS_ALPHA_TEST] +
	                 p.pipelineDraws[MGDP_FORWARD_PLUS_TRANSPARENT];
	pl.commands[5] = p.pipelineDraws[MGDP_FORWARD_PLUS_TRANSPARENT];
	pl.commands[6] = p.decalTransparentDraws;
	pl.commands[7] = p.pipelineDraws[MGDP_GUI];
	pl.batches[0] = p.pipelineRuns;
	pl.batches[1] = p.geometryChanges;
	pl.batches[2] = p.materialChanges;
	pl.batches[3] = p.scissorChanges;
	// A single transparent draw out of order is enough to mark the plan unstable.
	pl.stable = p.transparentOrderViolations == 0;
	s.glsl = std::max(s.glsl, p.highestGLSL);
}

// Copies the submit plan's totals. It reads s.plan from the draw-plan copy and the multiBind flag
// from the reset, so it belongs after both.
void R_ModernGLExecutor_CopySubmitPlanStats(modernGLExecutorStats_s &s, const modernGLSubmitPlanStats_s &p) {
	s.submit = p.started && p.ready;
	s.submitOverflow = p.overflow;
	s.submitDraws = p.commands;
	s.submitFallback = p.fallbacks;
	s.submitDepthCommands = p.depthCommands;
	s.submitMaterialCommands = p.materialCommands;
	// Index 0 is vertex buffers and index 1 is index sources, matching the vbo and ibo labels in
	// the reports and the missingVbo and missingIbo metrics.
	s.submitMissing[0] = p.missingVertexBuffers;
	s.submitMissing[1] = p.missingIndexSources;
	s.submitIndexUpload = p.uploadIndexCommands;
	// The order is program, vertex buffer, index buffer, scissor, material. The metrics and both
	// reports read these entries by number, so all of them must change together.
	s.submitBatches[0] = p.programChanges;
	s.submitBatches[1] = p.vertexBufferChanges;
	s.submitBatches[2] = p.indexBufferChanges;
	s.submitBatches[3] = p.scissorChanges;
	s.submitBatches[4] = p.materialChanges;
	auto &sort = s.submitSort;
	sort.eligible = p.sortEligible;
	sort.locked = p.sortLocked;
	sort.spans = p.sortSpans;
	sort.buckets = p.sortBuckets;
	sort.moved = p.sortMoved;
	// State buckets before and after sorting, printed as one before/after pair; a smaller second
	// number means the sort grouped equal states.
	sort.stateBuckets[0] = p.stateBucketsBefore;
	sort.stateBuckets[1] = p.stateBucketsAfter;
	sort.saved = p.sortSaved;
	sort.programSaved = p.programSaved;
	sort.materialSaved = p.materialSaved;
	sort.vboSaved = p.vboSaved;
	s.uniforms = p.recordedCommands;
	s.frameUBO = p.recordedCommandsValid;
	// Program and material changes are the points where one multi-bind call can replace several
	// binds, so they are counted only when multi-bind is usable. For example, 12 program changes
	// and 30 material changes give 42, or 0 without multi-bind.
	s.modernLowOverhead.compactedBatches = s.modernLowOverhead.multiBind ? p.programChanges + p.materialChanges : 0;
	// Replaces the provisional value with the result for both plans. If the draw-plan copy has not
	// run, s.plan is still false and so is this.
	s.pipeline.plan = s.plan && s.submit;
	s.glsl = std::max(s.glsl, p.highestGLSL);
}

// Works out, for each of the four passes, whether it would run, whether it would repeat classic
// work and whether it is skipped for want of a consumer. It reads the request flags and
// modernVisible.blocked from the stats, so those must be final first.
void R_ModernGLExecutor_RecordPassGates(modernGLExecutorStats_s &s, bool depthRequested, bool opaqueRequested,
                                        bool deferredRequested, bool forwardGate) {
	// G is true for a deferred request as well as an opaque one, because the resolve needs
	// G-buffer contents. A deferred request alone thus marks both the G-buffer and the deferred
	// gate as wanted.
	const bool D = depthRequested, G = opaqueRequested || deferredRequested, R = deferredRequested, F = forwardGate;
	const bool V = s.modernVisible.req, B = s.modernVisible.blocked;
	// All four gates are cleared first, because the paths below set only the fields that apply.
	// Without this, flags from an earlier call would survive.
	s.depthGate = s.gbufferGate = s.deferredGate = s.forwardGate = modernGLPassGate_s{};
	if (V && B) {
		// These initialisers are positional and all boolean, so reordering the fields of
		// modernGLPassGate_s would change their meaning with no compile error. The second value is
		// true only when neither the argument nor the recorded request wants the pass; the last
		// repeats the argument.
		s.depthGate = {true, !s.visibleDepth.req && !D, false, D};
		s.gbufferGate = {true, !G && !s.gbuffer.req, false, G};
		s.deferredGate = {true, !R && !s.deferred.req, false, R};
		s.forwardGate = {true, !F && !s.modernForwardPlus.req, false, F};
		// A blocked visible frame is fully decided here; the rules below apply only to a frame
		// that is not requested or not blocked.
		return;
	}
	// With the visible frame or a depth request every wanted pass runs beside (or instead of) its
	// classic twin; otherwise a requested pass only duplicates the classic one.
	const bool engaged = D || V;
	// A pass would run if it is wanted itself or if the visible frame pulls it in. A visible frame
	// with no opaque or deferred request gives the G-buffer would=1 and dupLegacy=0. An opaque
	// request with no visible frame and no depth request gives would=1 and dupLegacy=1.
	const auto gate = [&](modernGLPassGate_s &g, bool wanted, bool req) {
		if (wanted || (engaged && V)) {
			g.would = true;
			g.dupLegacy = engaged ? wanted : true;
		} else {
			// Still false when the recorded request is set, so a pass can show neither "would" nor
			// "skipped": something asked for it, but this frame's arguments did not.
			g.skipNoConsumer = !req;
		}
	};
	// Depth is handled apart from the other three because a depth request itself engages the
	// frame: with D or V set the pass would run, and only D makes it a duplicate of the classic
	// depth work.
	if (engaged) {
		s.depthGate.would = true;
		s.depthGate.dupLegacy = D;
	} else {
		s.depthGate.skipNoConsumer = !s.visibleDepth.req;
	}
	gate(s.gbufferGate, G, s.gbuffer.req);
	gate(s.deferredGate, R, s.deferred.req);
	gate(s.forwardGate, F, s.modernForwardPlus.req);
}

// Returns string literals, so the result needs no freeing and is not null. Modes without a case of
// their own read as "analyze".
const char *R_ModernGLExecutor_PassGateModeName(int mode) {
	switch (mode) {
	case MGPG_SIDECAR_DIAGNOSTIC:
		return "sidecar-diagnostic";
	case MGPG_VISIBLE_REPLACEMENT:
		return "visible-replacement";
	default:
		return "analyze";
	}
}

/*
	Metrics hand-off and reports
*/

void (*rg_modernGLExecutorMetricsObserver)(const modernGLExecutorStats_s &stats) = nullptr;

// Flattens one finished record into seven metrics structures and hands each over as soon as it is
// filled. The structures are value-initialised, so a metrics field that is not assigned here
// reaches the recorder as zero.
void R_ModernGLExecutor_RecordMetrics(const modernGLExecutorStats_s &s) {
	// The observer gets the complete stats before anything is flattened, and the normal recording
	// still follows. A null pointer means nobody is listening.
	if (rg_modernGLExecutorMetricsObserver != nullptr) {
		rg_modernGLExecutorMetricsObserver(s);
	}
	rendererMetricsModernExecutor_s e{};
	// The order of the tests sets the priority: an unrequested executor is OFF even if it is
	// available, and UNAVAILABLE wins over a legacy fallback. PREPARED is left for a frame that
	// was requested, available and did not fall back.
	e.mode = !s.requested    ? RENDERER_MODERN_EXECUTOR_METRICS_OFF
	         : !s.available  ? RENDERER_MODERN_EXECUTOR_METRICS_UNAVAILABLE
	         : s.legacyFallback ? RENDERER_MODERN_EXECUTOR_METRICS_LEGACY_FALLBACK
	                            : RENDERER_MODERN_EXECUTOR_METRICS_PREPARED;
	e.passes2 = s.passes[1];
	e.passes = s.passes[0];
	e.fallback = s.fallback;
	// The metric named draws takes the prepared count, not s.draws, which appears only in the
	// per-frame text report. The two figures need not agree.
	e.draws = s.prepared;
	e.material = s.material;
	e.resources = s.resources;
	e.geometry = s.geometry;
	e.vao = s.vao;
	e.ubo = s.ubo;
	e.shaderLib = s.shaderLibrary;
	e.shaders = s.shaders;
	e.shaderFails = s.shaderFails;
	e.plan = s.plan;
	e.planOverflow = s.planOverflow;
	e.planDraws = s.planDraws;
	e.depth = s.depth;
	e.materialFamily = s.materialFamily;
	e.planFallback = s.planFallback;
	e.batches = s.batches;
	e.switches = s.programSwitches;
	e.materialSwitches = s.materialSwitches;
	e.submit = s.submit;
	e.submitOverflow = s.submitOverflow;
	e.submitDraws = s.submitDraws;
	e.submitFallback = s.submitFallback;
	e.submitDepth = s.submitDepthCommands;
	e.submitMaterial = s.submitMaterialCommands;
	e.missingVbo = s.submitMissing[0];
	e.missingIbo = s.submitMissing[1];
	e.indexUpload = s.submitIndexUpload;
	e.submitted = s.submitted;
	// The second submitted field carries the number of draws, while the one before it carries
	// s.submitted; the graphics-info report prints the two as one pair.
	e.submitted2 = s.submittedDraws;
	e.submittedFallback = s.submittedFallback;
	e.submittedUpload = s.submittedUpload;
	e.batchProgram = s.submitBatches[0];
	e.batchVbo = s.submitBatches[1];
	e.batchIbo = s.submitBatches[2];
	e.batchScissor = s.submitBatches[3];
	e.batchMaterial = s.submitBatches[4];
	e.uniforms = s.uniforms;
	e.frameUBO = s.frameUBO;
	const auto &d = s.visibleDepth;
	e.depthReq = d.req;
	e.depthExec = d.exec;
	e.depthRes = d.res[0];
	e.depthRes2 = d.res[1];
	e.depthOverlay = d.overlay;
	e.depthDraws = d.draws;
	e.depthAlpha = d.alpha;
	e.depthSkinned = d.skinned;
	e.depthFallback = d.fallback[0];
	e.depthShadow = d.shadow;
	e.depthFallback2 = d.fallback[1];
	e.depthStencil = d.stencil;
	e.depthMismatch = d.mismatch;
	e.depthOverlay2 = d.overlayDraws;
	const auto &g = s.gbuffer;
	e.gbufferReq = g.req;
	e.gbufferExec = g.exec;
	e.gbufferRes = g.res;
	e.gbufferMrt = g.mrt;
	e.gbufferOverlay = g.overlay;
	e.gbufferDraws = g.draws;
	e.gbufferFallback = g.fallback;
	e.gbufferAtt = g.att;
	e.gbufferBpp = g.bpp;
	e.gbufferBw = g.bw;
	e.gbufferOverlay2 = g.overlayDraws;
	R_RendererMetrics_RecordModernExecutor(e);

	const auto &df = s.deferred;
	rendererMetricsDeferredResolve_s dr{};
	dr.req = df.req;
	dr.exec = df.exec;
	dr.res = df.res;
	dr.out = df.out;
	dr.program = df.program;
	dr.cluster = df.cluster;
	dr.overlay = df.overlay;
	dr.pixels = df.pixels;
	dr.lights = df.lights;
	dr.p = df.point;
	dr.proj = df.projected;
	dr.lightGrid = df.lightGrid;
	dr.reads = df.reads;
	dr.fallback = df.fallback;
	dr.unsupported = df.unsupported;
	dr.fog = df.fog;
	dr.special = df.special;
	dr.overflow = df.overflow;
	dr.clear = df.clear;
	dr.debug = df.debug;
	dr.overlay2 = df.overlayDraws;
	R_RendererMetrics_RecordDeferredResolve(dr);

	const auto &f = s.modernForwardPlus;
	rendererMetricsForwardPlus_s fp{};
	fp.req = f.req;
	fp.exec = f.exec;
	fp.res = f.res;
	fp.scene = f.scene;
	fp.depth = f.depth;
	fp.program = f.program;
	fp.cluster = f.cluster;
	fp.draws = f.draws;
	fp.opaque = f.opaque;
	fp.alpha = f.alpha;
	fp.transparent = f.transparent;
	fp.viewmodel = f.viewmodel;
	fp.fog = f.fog;
	fp.batches = f.batches;
	fp.fallback = f.fallback;
	fp.resource = f.resource;
	fp.material = f.material;
	fp.geometry = f.geometry;
	fp.texture = f.texture;
	fp.blend = f.blend;
	fp.effects = f.effects;
	fp.sort = f.sort;
	fp.overdraw = f.overdraw;
	fp.reads = f.reads;
	fp.lights = f.lights;
	fp.point = f.point;
	fp.projected = f.projected;
	fp.lightGrid = f.lightGrid;
	fp.clear = f.clear;
	R_RendererMetrics_RecordForwardPlus(fp);

	const auto &v = s.modernVisible;
	rendererMetricsModernVisible_s mv{};
	mv.req = v.req;
	mv.exec = v.exec;
	mv.res = v.res;
	mv.program = v.program;
	mv.source = v.source;
	mv.backBuffer = v.backBuffer;
	mv.hybrid = v.hybrid;
	mv.shadow = v.shadow;
	mv.hdr = v.hdr;
	mv.postHandoff = v.postHandoff;
	mv.blocked = v.blocked;
	mv.composed = v.composed;
	mv.pixels = v.pixels;
	mv.copies = v.copies;
	mv.postComposed = v.postComposed;
	mv.depthCopies = v.depthCopies;
	mv.modern = v.modern;
	mv.legacy = v.legacy;
	mv.disabled = v.disabled;
	mv.fallback = v.fallback;
	mv.ownerFallback = v.ownerFallback;
	mv.resourceFallback = v.resourceFallback;
	mv.gui = v.gui;
	mv.post = v.post;
	mv.special = v.special;
	mv.subview = v.subview;
	mv.present = v.present;
	mv.clear = v.clear;
	R_RendererMetrics_RecordModernVisible(mv);

	const auto &m = s.modernGpuDrivenMDI;
	rendererMetricsGpuDriven_s gd{};
	// The three levels come from different places: req is the feature bit, res is the path's
	// readiness and exec is whether this frame really used it.
	gd.req = s.gpuDrivenRequested;
	// Either form of GPU-driven drawing counts as executed; the separate indirect and multiDraw
	// fields below tell which one it was.
	gd.exec = m.indirectExec || m.multiDraw;
	gd.res = s.gpuDriven;
	gd.validation = s.gpuValidation;
	gd.readback = s.validationApplied;
	gd.indirect = m.indirectExec;
	gd.multiDraw = m.multiDraw;
	gd.source = m.source;
	gd.eligible = m.eligible;
	gd.generated = m.generated;
	gd.culled = m.culled;
	gd.visible = m.visible;
	// The three CPU counts and the three GPU counts go over slot by slot, so a consumer can
	// compare matching slots.
	gd.cpu = m.cpu[0];
	gd.cpu2 = m.cpu[1];
	gd.cpu3 = m.cpu[2];
	gd.gpu = m.gpu[0];
	gd.gpu2 = m.gpu[1];
	gd.gpu3 = m.gpu[2];
	gd.clusters = m.clusters[0];
	gd.clusters2 = m.clusters[1];
	gd.readbacks = m.readbacks;
	gd.mismatches = m.mismatches;
	gd.indirectCalls = m.indirectCalls;
	gd.batches = m.multiDrawBatches;
	gd.fallback = m.fallback;
	gd.dispatches = m.dispatches;
	R_RendererMetrics_RecordGpuDriven(gd);

	const auto &vi = s.modernVisibility;
	rendererMetricsModernVisibility_s vs{};
	vs.req = vi.req;
	vs.enabled = vi.enabled;
	vs.portalPVS = vi.portalPVS;
	vs.extra1 = vi.extraEnabled;
	vs.extra2 = vi.extraGpuDriven;
	vs.hizReq = vi.hiz.req;
	vs.hizReady = vi.hiz.ready;
	vs.hizBuilt = vi.hiz.built;
	// extra3 and extra4 are the two copies of the enabled flag made at reset. They do not follow a
	// later change to enabled alone.
	vs.extra3 = vi.enabledCopy[0];
	vs.noQueryStall = vi.noQueryStall;
	vs.extra4 = vi.enabledCopy[1];
	vs.scenes = vi.scenes;
	vs.portalAreas = vi.portalAreas;
	vs.rejectedAreas = vi.rejectedAreas;
	vs.cpu = vi.cpu[0];
	vs.cpu2 = vi.cpu[1];
	vs.gpu = vi.gpu[0];
	vs.gpu2 = vi.gpu[1];
	vs.scissor = vi.scissor;
	vs.frustum = vi.frustum;
	vs.hizRejected = vi.hiz.rejected;
	// The first saved value counts draws and the second triangles, as the report labels them; the
	// shadow savings below are a pair of their own.
	vs.saved = vi.saved[0];
	vs.saved2 = vi.saved[1];
	vs.fallback = vi.fallback;
	vs.temporal = vi.temporal;
	vs.hizLevels = vi.hiz.levels;
	vs.hizBuildMsec = vi.hiz.buildMsec;
	vs.shadowCasters = vi.shadowCasters[0];
	vs.shadowCasters2 = vi.shadowCasters[1];
	vs.shadowSaved = vi.shadowSaved[0];
	vs.shadowSaved2 = vi.shadowSaved[1];
	R_RendererMetrics_RecordModernVisibility(vs);

	const auto &lo = s.modernLowOverhead;
	rendererMetricsLowOverhead_s l{};
	// Read from the executor's global feature set, unlike the fields around it, so it shows the
	// present features even when s is a stored copy.
	l.req = rg_modernGLExecutorFeatures.lowOverhead;
	l.ready = s.lowOverhead;
	l.dsa = lo.dsa;
	l.multiBind = lo.multiBind;
	l.bindless = lo.bindless[0];
	l.bindless2 = lo.bindless[1];
	l.sampler = lo.sampler;
	l.dsaUpdates = lo.dsaUpdates;
	l.framebufferDSA = lo.framebufferDSA;
	l.samplerDSA = lo.samplerDSA[0];
	l.samplerDSA2 = lo.samplerDSA[1];
	l.bufferMultiBind = lo.bufferMultiBind;
	l.textureMultiBind = lo.textureMultiBind;
	l.samplerMultiBind = lo.samplerMultiBind;
	l.classicTextureBinds = lo.classicTextureBinds;
	l.compactedBatches = lo.compactedBatches;
	l.restores = lo.restores[0];
	l.restores2 = lo.restores[1];
	l.textureTable = lo.textureTable[0];
	l.textureTable2 = lo.textureTable[1];
	l.tableSize = lo.tableSize[0];
	l.tableSize2 = lo.tableSize[1];
	l.desc = lo.desc;
	l.draws = lo.draws;
	l.uniforms = lo.uniforms;
	l.fallback = lo.fallback;
	R_RendererMetrics_RecordLowOverhead(l);
}

namespace statsReport {

// One report line of label=value pairs; groups print as name(a=1 b=2). Cut, never overrun, when a
// line outgrows the buffer.
class reportLine_c {
public:
	// The head goes in unchanged, with no separator, and so may end in a colon or a space; the
	// next pair adds a space only if one is missing.
	explicit reportLine_c(const char *head) { Raw(head); }
	// Adds text with no separator, for punctuation and quotes. Passing it through "%s" keeps a
	// percent sign in the text from being read as a format. Like the other builders it returns the
	// line itself, so calls can be chained.
	reportLine_c &Raw(const char *text) {
		Append("%s", text);
		return *this;
	}
	// Takes flags, counts and enums alike through the 64-bit parameter; a fractional argument
	// loses its fraction in that conversion. The cast to long long is there because int64_t is
	// plain long on some platforms, which would not match %lld.
	reportLine_c &I(const char *label, int64_t v) {
		Sep();
		Append("%s=%lld", label, static_cast<long long>(v));
		return *this;
	}
	reportLine_c &P(const char *label, int64_t a, int64_t b) {
		Sep();
		Append("%s=%lld/%lld", label, static_cast<long long>(a), static_cast<long long>(b));
		return *this;
	}
	// The parameter is really a pointer, so the compiler does not check the length: the caller
	// must pass at least three values.
	reportLine_c &T(const char *label, const int32_t v[3]) {
		Sep();
		Append("%s=%d/%d/%d", label, v[0], v[1], v[2]);
		return *this;
	}
	// The text must not be null, as it goes straight to a %s conversion.
	reportLine_c &S(const char *label, const char *text) {
		Sep();
		Append("%s=%s", label, text);
		return *this;
	}
	// The separator goes before the name, and the flag set here then suppresses the one before the
	// group's first pair.
	reportLine_c &Open(const char *name) {
		Sep();
		Append("%s(", name);
		open = true;
		return *this;
	}
	// Only Sep clears the open flag, so a group needs at least one pair before it is closed. After
	// the bracket the next pair gets its space in the usual way.
	reportLine_c &Close() {
		Append(")");
		return *this;
	}
	void Print() { common->Printf("%s\n", buf); }
	// Points into the object's own buffer, so the text must not be used after the line goes out of
	// scope.
	const char *Text() const { return buf; }

private:
	void Sep() {
		// Keeps the first pair tight against its bracket. Open("hiz"), I("levels", 3), Close() and
		// I("fallback", 0) give "hiz(levels=3) fallback=0": no space after the bracket opens, one
		// after it closes.
		if (open) {
			open = false;
		} else if (len > 0 && buf[len - 1] != ' ') {
			Append(" ");
		}
	}
	// The format attribute counts the hidden this pointer as argument 1, so the format is argument
	// 2 and the values begin at 3.
	void Append(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) {
		// 3999 characters plus the terminator fill the buffer; from then on further text is
		// dropped without a message.
		if (len >= int(sizeof(buf)) - 1) {
			return;
		}
		va_list args;
		va_start(args, fmt);
		const int n = std::vsnprintf(buf + len, sizeof(buf) - len, fmt, args);
		va_end(args);
		// vsnprintf returns the length the text would have needed, not what it wrote, so the sum
		// must be clamped. With len at 3990 and a 30-character piece, 9 characters fit, the call
		// returns 30, and min(4020, 3999) leaves len on the terminator. Without the clamp, the
		// next size calculation would wrap round. A negative result leaves len unchanged.
		len = n < 0 ? len : std::min(len + n, int(sizeof(buf)) - 1);
	}
	// Zero-filled, so the text is terminated before anything has been appended.
	char buf[4000] = {};
	int len = 0;
	bool open = false;
};

// Both reports use this group. The longForm flag changes only the labels of two counters (clears,
// resolves), not the values or their order.
void DepthGroup(reportLine_c &l, const modernGLExecutorStats_s &s, bool longForm) {
	const auto &d = s.visibleDepth;
	l.Open("visibleDepth").I("req", d.req).I("exec", d.exec).P("res", d.res[0], d.res[1]).I("draws", d.draws);
	l.I("alpha", d.alpha).I("skinned", d.skinned).I("shadow", d.shadow).P("fallback", d.fallback[0], d.fallback[1]);
	l.I("stencil", d.stencil).I("mismatch", d.mismatch).I(longForm ? "clears" : "clear", d.clear);
	// The overlay pair mixes two kinds of value: whether the overlay program exists, then how many
	// overlay draws were made. The G-buffer and deferred groups do the same.
	l.I(longForm ? "resolves" : "resolve", d.resolve).P("overlay", d.overlay, d.overlayDraws).Close();
}

void GBufferGroup(reportLine_c &l, const modernGLExecutorStats_s &s, bool longForm) {
	const auto &g = s.gbuffer;
	l.Open("gbuffer").I("req", g.req).I("exec", g.exec).I("res", g.res).I("mrt", g.mrt).I("draws", g.draws);
	l.I("fallback", g.fallback).I("alpha", g.alpha).I("skinned", g.skinned).I(longForm ? "clears" : "clear", g.clear);
	l.P("depth", g.depth[0], g.depth[1]).I("att", g.att).I("bpp", g.bpp).I("bw", g.bw);
	l.P("overlay", g.overlay, g.overlayDraws).Close();
}

void DeferredGroup(reportLine_c &l, const modernGLExecutorStats_s &s, bool longForm) {
	const auto &d = s.deferred;
	l.Open("deferred").I("req", d.req).I("exec", d.exec).I("res", d.res).I("out", d.out).I("program", d.program);
	l.I("cluster", d.cluster).I("pixels", d.pixels).I("lights", d.lights).I("point", d.point);
	l.I("projected", d.projected).I("lightGrid", d.lightGrid).I("reads", d.reads).I("fallback", d.fallback);
	l.I("unsupported", d.unsupported).I("fog", d.fog).I("special", d.special).I("overflow", d.overflow);
	l.I(longForm ? "clears" : "clear", d.clear);
	// The long line already prints the debug cvar as deferredDebug, so the recorded copy appears
	// only in the short form.
	if (!longForm) {
		l.I("debug", d.debug);
	}
	l.P("overlay", d.overlay, d.overlayDraws).Close();
}

void SubmitSortValues(reportLine_c &l, const modernGLExecutorStats_s &s) {
	const auto &o = s.submitSort;
	l.I("eligible", o.eligible).I("locked", o.locked).I("spans", o.spans).I("buckets", o.buckets).I("moved", o.moved);
	l.P("stateBuckets", o.stateBuckets[0], o.stateBuckets[1]).I("saved", o.saved).I("programSaved", o.programSaved);
	l.I("materialSaved", o.materialSaved).I("vboSaved", o.vboSaved);
}

void GpuDrivenMDIValues(reportLine_c &l, const modernGLExecutorStats_s &s) {
	const auto &m = s.modernGpuDrivenMDI;
	l.I("drawRecords", m.drawRecords).P("ready", s.drawRecordsReady, s.drawRecordIndicesReady);
	l.I("bucketReady", s.bucketReady).P("bytes", m.bytes[0], m.bytes[1]).I("bucketBytes", m.bucketBytes);
	l.I("buckets", m.buckets).I("bucketed", m.bucketed).I("compacted", m.compacted).I("generated", m.generated);
	l.I("invalidBucket", m.invalidBucket).I("overflow", m.overflow).P("hiz", m.hiz, m.hizCount);
	// Some labels here differ from the field names: indirectBytes is gpuBytes[1], multiDrawCalls
	// is indirectCalls, and skipped at the end means skipped validations. The main executor line
	// prints the same counters as indirectCalls and gpuBytes(indirect=...).
	l.I("rejected", m.rejected).I("indirectBytes", m.gpuBytes[1]).I("multiDrawCalls", m.indirectCalls);
	l.I("multiDrawBatches", m.multiDrawBatches).I("fallback", m.fallback).I("streamed", m.streamed);
	l.P("upload", m.uploadFrame, m.uploadGpu[0]).I("validationDeferred", m.validationDeferred);
	l.I("skipped", m.validationSkipped);
}

void VertexInputValues(reportLine_c &l, const modernGLExecutorStats_s &s) {
	const auto &v = s.modernVertexInput;
	l.I("cache", v.cache).I("vertexBinding", v.vertexBinding).I("format", v.format).I("formatSetups", v.formatSetups);
	l.I("sourceBinds", v.sourceBinds).I("legacyLayouts", v.legacyLayouts).I("hits", v.hits);
}

void LowOverheadValues(reportLine_c &l, const modernGLExecutorStats_s &s, bool longForm) {
	const auto &o = s.modernLowOverhead;
	// The request is taken from the live feature set, as in the metrics, while the ready flag and
	// the counters come from s.
	l.I(longForm ? "requested" : "req", rg_modernGLExecutorFeatures.lowOverhead).I("ready", s.lowOverhead);
	l.I("dsa", o.dsa).I("multiBind", o.multiBind).P("bindless", o.bindless[0], o.bindless[1]).I("sampler", o.sampler);
	l.P("samplerDSA", o.samplerDSA[0], o.samplerDSA[1]).I("dsaUpdates", o.dsaUpdates);
	l.I("framebufferDSA", o.framebufferDSA).I("bufferMultiBind", o.bufferMultiBind);
	l.I("textureMultiBind", o.textureMultiBind).I("samplerMultiBind", o.samplerMultiBind);
	l.I("classicTextureBinds", o.classicTextureBinds).I("compactedBatches", o.compactedBatches);
	l.P("restores", o.restores[0], o.restores[1]).P("textureTable", o.textureTable[0], o.textureTable[1]);
	l.P("tableSize", o.tableSize[0], o.tableSize[1]).I("desc", o.desc).I("draws", o.draws);
	l.I("uniforms", o.uniforms).I("fallback", o.fallback);
}

void ShadowCountsGroup(reportLine_c &l, const modernGLExecutorStats_s::shadowCounts_s &c) {
	l.Open("shadow").I("mapped", c.mapped).I("fallback", c.fallback).I("skipped", c.skipped);
	l.I("descriptors", c.descriptors).Close();
}

void ForwardPlusValues(reportLine_c &l, const modernGLExecutorStats_s &s, bool longForm) {
	const auto &f = s.modernForwardPlus;
	l.I("req", f.req).I("exec", f.exec).I(longForm ? "resources" : "res", f.res);
	l.I(longForm ? "sceneColor" : "scene", f.scene).I(longForm ? "sceneDepth" : "depth", f.depth);
	l.I("program", f.program).I("cluster", f.cluster).I("draws", f.draws).I("opaque", f.opaque).I("alpha", f.alpha);
	l.I("transparent", f.transparent).I("viewmodel", f.viewmodel).I("fog", f.fog).I("batches", f.batches);
	l.I("fallback", f.fallback).I("resource", f.resource).I("material", f.material).I("geometry", f.geometry);
	l.I("texture", f.texture).I("blend", f.blend).I("effects", f.effects).I("sort", f.sort);
	l.I("overdraw", f.overdraw).I("reads", f.reads).I("lights", f.lights).I("point", f.point);
	l.I("projected", f.projected);
	// The shadow counts are printed only in the long form, in the middle of the line, so the two
	// forms differ in fields as well as labels.
	if (longForm) {
		ShadowCountsGroup(l, f.shadow);
	}
	l.I("lightGrid", f.lightGrid).I(longForm ? "clears" : "clear", f.clear);
}

void VisibleValues(reportLine_c &l, const modernGLExecutorStats_s &s, bool longForm) {
	const auto &v = s.modernVisible;
	l.I("req", v.req).I("exec", v.exec).I(longForm ? "resources" : "res", v.res).I("program", v.program);
	l.I("source", v.source).I("hybrid", v.hybrid).I("backBuffer", v.backBuffer).I("lighting", v.lighting);
	// The long form names the flag shadowReady because a shadow(...) group follows later in the
	// same line; the short form has no such group and can use the plain label.
	l.I("lightGrid", v.lightGrid).I(longForm ? "shadowReady" : "shadow", v.shadow).I("shadowOwner", v.shadowOwner);
	l.I("hdr", v.hdr).I("postHandoff", v.postHandoff).I("blocked", v.blocked);
	l.I("droppedByModern", v.droppedByModern).I("composed", v.composed).I("copies", v.copies);
	l.I("postComposed", v.postComposed).I("depthCopies", v.depthCopies).I("pixels", v.pixels).I("modern", v.modern);
	l.I("legacy", v.legacy).I("disabled", v.disabled).I("fallback", v.fallback).I("ownerFallback", v.ownerFallback);
	l.I("resourceFallback", v.resourceFallback).I("materialFallback", v.materialFallback);
	l.I("geometryFallback", v.geometryFallback).I("lightingFallback", v.lightingFallback);
	l.I("lightGridFallback", v.lightGridFallback).I("shadowFallback", v.shadowFallback).I("gui", v.gui);
	l.I("post", v.post).I("special", v.special).I("subview", v.subview).I("present", v.present);
	l.I(longForm ? "clears" : "clear", v.clear);
	if (longForm) {
		ShadowCountsGroup(l, v.shadowCounts);
	}
	// Built with Raw because the blocker text may contain spaces and needs quotes. Raw adds no
	// separator, hence the leading space in the literal.
	l.Raw(" blocker='").Raw(s.blocker).Raw("'");
}

void VisibilityValues(reportLine_c &l, const modernGLExecutorStats_s &s, bool longForm) {
	const auto &v = s.modernVisibility;
	l.I("req", v.req).I("enabled", v.enabled).I("portalPVS", v.portalPVS).I("scenes", v.scenes);
	l.I("portalAreas", v.portalAreas).I("rejectedAreas", v.rejectedAreas).P("cpu", v.cpu[0], v.cpu[1]);
	l.P("gpu", v.gpu[0], v.gpu[1]).I("scissor", v.scissor).I("frustum", v.frustum);
	l.Open("screen").I("reject", v.screen[0]).I("clipped", v.screen[1]).I("near", v.screen[2]);
	l.I("dynamic", v.screen[3]).Close();
	l.Open("hiz");
	// The long form leaves out the recorded Hi-Z request, as its caller prints the r_rendererHiZ
	// cvar at the start of the line. The recorded one can be 0 while the cvar is 1, when occlusion
	// is off or the executor is not requested.
	if (longForm) {
		l.I("hizReady", v.hiz.ready).I("built", v.hiz.built);
	} else {
		l.I("req", v.hiz.req).I("ready", v.hiz.ready).I("built", v.hiz.built);
	}
	l.I("levels", v.hiz.levels).I("build", v.hiz.buildMsec).I("candidates", v.hiz.candidates);
	l.I("rejected", v.hiz.rejected).Close();
	l.Open("saved").I("draws", v.saved[0]).I("tris", v.saved[1]).Close();
	l.I("fallback", v.fallback).I("temporal", v.temporal).I("noQueryStall", v.noQueryStall);
	// The line holds the label saved twice: first as a group of draws and triangles, and here as a
	// plain pair with the shadow savings. Anything that parses the line must tell them apart by
	// form or position.
	l.P("shadowCasters", v.shadowCasters[0], v.shadowCasters[1]).P("saved", v.shadowSaved[0], v.shadowSaved[1]);
}

void CompatibilityValues(reportLine_c &l, const modernGLExecutorStats_s &s) {
	const auto &c = s.modernCompatibility;
	l.I("ready", c.ready).I("inventory", c.inventory).I("modern", c.modern).I("legacy", c.legacy);
	l.I("lightGrid", c.lightGrid);
	l.Open("gui").I("program", c.gui.program).I("pass", c.gui.pass).I("draws", c.gui.draws).I("ready", c.gui.ready);
	l.I("exec", c.gui.exec).I("fallback", c.gui.fallback).Close();
	l.Open("post").I("graph", c.post.graph).I("fallback", c.post.fallback).I("copy", c.post.copy).Close();
	l.Open("subview").I("graph", c.subview.graph).I("fallback", c.subview.fallback).I("remote", c.subview.remote);
	l.I("demo", c.subview.demo).I("deterministic", c.subview.deterministic).Close();
	l.Open("vuz").I("fallback", c.vuz.fallback).I("particle", c.vuz.particle).I("trail", c.vuz.trail);
	l.I("beam", c.vuz.beam).I("decal", c.vuz.decal).I("material", c.vuz.material).Close();
	l.I("cinematic", c.cinematic);
}

// The gate holds only the decision, so the caller passes in whether the pass ran. Printing would
// next to exec shows a pass that was due but did not happen.
void PassGateGroup(reportLine_c &l, const char *name, const modernGLPassGate_s &g, bool exec) {
	l.Open(name).I("would", g.would).I("exec", exec).I("skipBlocked", g.skipBlocked);
	l.I("skipNoConsumer", g.skipNoConsumer).I("dupLegacy", g.dupLegacy).Close();
}

// The long form shortens validationDeferred to deferred; the values are the same in both.
void UploadGroup(reportLine_c &l, const modernGLExecutorStats_s &s, bool longForm) {
	const auto &m = s.modernGpuDrivenMDI;
	l.Open("upload").I("frame", m.uploadFrame).P("gpu", m.uploadGpu[0], m.uploadGpu[1]);
	l.P("fallback", m.uploadFallback[0], m.uploadFallback[1]).P("stream", m.uploadStream[0], m.uploadStream[1]);
	l.I(longForm ? "deferred" : "validationDeferred", m.validationDeferred).I("skipped", m.validationSkipped).Close();
}

// Pairs each gate with the exec flag of its own pass stats. The gates are all zero until
// RecordPassGates has run for this record.
void PrintPassGateLine(const modernGLExecutorStats_s &s) {
	reportLine_c l("modernPassGate");
	l.S("mode", R_ModernGLExecutor_PassGateModeName(s.mode)).I("canReplace", s.canReplace);
	PassGateGroup(l, "depth", s.depthGate, s.visibleDepth.exec);
	PassGateGroup(l, "gbuffer", s.gbufferGate, s.gbuffer.exec);
	PassGateGroup(l, "deferred", s.deferredGate, s.deferred.exec);
	PassGateGroup(l, "forward", s.forwardGate, s.modernForwardPlus.exec);
	l.Print();
}

void PrintPassOwnershipLine(const modernGLExecutorStats_s &s) {
	const auto &o = s.modernPassOwnership;
	reportLine_c l("modernPassOwnership");
	l.I("ready", o.ready).I("table", o.table).I("legacy", o.legacy).I("modern", o.modern).I("mixed", o.mixed);
	l.I("blocked", o.blocked).I("disabled", o.disabled).I("skipArmed", o.skipArmed).I("skipIssued", o.skipIssued);
	l.I("duplicateHazards", o.duplicateHazards).I("droppedByModern", o.droppedByModern);
	l.I("failClosed", o.failClosed);
	l.Open("shadow").I("modern", o.shadow[0]).I("legacy", o.shadow[1]).Close();
	// The counts come from s, but the reason is read from the live ownership table, so after a
	// later table reset the two can belong to different moments.
	l.I("guiModern", o.guiModern).I("postLegacy", o.postLegacy).S("reason", rg_modernGLPassOwnership.reason);
	l.Print();
}

} // namespace statsReport

using namespace statsReport;

// Turns the parity bit mask into a comma-separated list in ascending bit order: 5 has bits 1 and 4
// and gives "interaction,light-grid". Bits above 8 are ignored, so both 0 and 16 give "none".
void R_ModernGLExecutor_ProvenLightingContracts(int parity, char *out, int size) {
	static const struct {
		int bit;
		const char *name;
	} contracts[] = {{1, "interaction"}, {2, "fog-blend"}, {4, "light-grid"}, {8, "shadow"}};
	std::string text;
	for (const auto &c : contracts) {
		if ((parity & c.bit) != 0) {
			// The comma goes before each name except the first, so there is none to trim at the
			// end.
			text += text.empty() ? "" : ",";
			text += c.name;
		}
	}
	kaStr::Copynz(out, text.empty() ? "none" : text.c_str(), size);
}

// Both reports print this same line. The parity mask is read from the cvar at print time, while
// the pass, light and blocker values are those of the given stats.
void R_ModernGLExecutor_PrintLightingOwnership(const modernGLExecutorStats_s &s) {
	const auto &o = s.modernLightingOwnership;
	const auto &v = s.modernVisible;
	// With all four contracts proven the list is 39 characters long and fits with its terminator.
	// A longer contract table would need this size checked again.
	char proven[64];
	R_ModernGLExecutor_ProvenLightingContracts(r_rendererModernLightingParity.GetInteger(), proven, sizeof(proven));
	// The ready value in the interaction, light-grid and shadow groups comes from the
	// visible-frame flags and not from the ownership counts; those flags start at 1 in the reset.
	// The arguments are positional, so a new field must go into the format and the list at the
	// same place.
	common->Printf("modernLightingOwnership proven=%s override=%d requested=%d materialContract=%d "
	               "interaction(pass=%d lights=%d consumable=%d blocked=%d unproven=%d ready=%d) "
	               "fogBlend(pass=%d lights=%d consumable=%d blocked=%d unproven=%d) "
	               "lightGrid(pass=%d draws=%d consumable=%d blocked=%d unproven=%d unprovenPass=%d ready=%d) "
	               "shadow(consumable=%d blocked=%d unproven=%d pointConstraint=%d ready=%d) blocker='%s'\n",
	               proven, r_rendererModernLightingParity.GetInteger(), v.req ? 1 : 0, o.materialContract ? 1 : 0,
	               o.interaction.pass, o.interaction.lights, o.interaction.consumable, o.interaction.blocked,
	               o.interaction.unproven, v.lighting ? 1 : 0, o.fogBlend.pass, o.fogBlend.lights, o.fogBlend.consumable,
	               o.fogBlend.blocked, o.fogBlend.unproven, o.lightGrid.pass, o.lightGrid.draws, o.lightGrid.consumable,
	               o.lightGrid.blocked, o.lightGrid.unproven, o.lightGrid.unprovenPass, v.lightGrid ? 1 : 0,
	               o.shadow.consumable, o.shadow.blocked, o.shadow.unproven, o.shadow.pointConstraint,
	               v.shadowOwner ? 1 : 0, s.blocker);
}

// Always prints the global stats, as it takes only a prefix. In the frame report this line
// therefore agrees with its neighbours only when the stats passed there are that global record.
void R_ModernGLExecutor_PrintPipelineStats(const char *prefix) {
	const auto &p = rg_modernGLExecutorStats.pipeline;
	// Here the array slots get their names: batches[2] is printed as texture although it holds the
	// plan's material changes, and the three fit flags appear as gl33, gl43 and gl45.
	common->Printf("%s plan=%d stable=%d minimum=%d needed(gbuf=%d deferred=%d forward=%d) commands(depth=%d shadow=%d "
	               "gbuf=%d deferred=%d forward=%d transparent=%d decal=%d gui=%d) batches(pipeline=%d geometry=%d "
	               "texture=%d scissor=%d) skippedEmpty=%d fbo(cache=%d attach=%d) singleSource=%d noHotQueries=%d "
	               "validationOptIn=%d fit(gl33=%d gl43=%d gl45=%d)\n",
	               prefix, p.plan, p.stable, p.minimum, p.needed[0], p.needed[1], p.needed[2], p.commands[0],
	               p.commands[1], p.commands[2], p.commands[3], p.commands[4], p.commands[5], p.commands[6],
	               p.commands[7], p.batches[0], p.batches[1], p.batches[2], p.batches[3], p.skippedEmpty, p.fbo[0],
	               p.fbo[1], p.singleSource, p.noHotQueries, p.validationOptIn, p.fit[0], p.fit[1], p.fit[2]);
}

// Prints the short form of the record, one topic to a line. Each line is built in its own scope,
// so the name l can be reused and a buffer never carries text over from the line before.
void R_ModernGLExecutor_PrintFrameReport(const modernGLExecutorStats_s &s) {
	{
		reportLine_c l("modernGLExecutor");
		l.S("status", s.status).P("passes", s.passes[0], s.passes[1]).I("fallback", s.fallback).I("draws", s.draws);
		l.I("prepared", s.prepared).I("material", s.material).I("resources", s.resources).I("geometry", s.geometry);
		l.I("gui", s.gui).I("world", s.world).I("plan", s.plan).I("planDraws", s.planDraws).I("depth", s.depth);
		l.I("materialFamily", s.materialFamily).I("planFallback", s.planFallback).I("batches", s.batches);
		l.I("programSwitches", s.programSwitches).I("materialSwitches", s.materialSwitches);
		l.I("planOverflow", s.planOverflow).I("submit", s.submit).I("submitDraws", s.submitDraws);
		l.I("submitFallback", s.submitFallback);
		l.Open("submitMissing").I("vbo", s.submitMissing[0]).I("ibo", s.submitMissing[1]).Close();
		l.I("submitIndexUpload", s.submitIndexUpload).I("submitted", s.submitted).I("submittedDraws", s.submittedDraws);
		l.I("submittedFallback", s.submittedFallback).I("submittedUpload", s.submittedUpload);
		l.Open("submitBatches").I("program", s.submitBatches[0]).I("vbo", s.submitBatches[1]);
		l.I("ibo", s.submitBatches[2]).I("scissor", s.submitBatches[3]).I("material", s.submitBatches[4]).Close();
		l.I("uniforms", s.uniforms).I("frameUBO", s.frameUBO).I("submitOverflow", s.submitOverflow);
		DepthGroup(l, s, false);
		GBufferGroup(l, s, false);
		DeferredGroup(l, s, false);
		const auto &m = s.modernGpuDrivenMDI;
		l.I("vao", s.vao).I("ubo", s.ubo).I("shaders", s.shaders).I("shaderFails", s.shaderFails).I("glsl", s.glsl);
		l.I("gpuDriven", s.gpuDriven).I("ssbo", s.ssbo).I("indirect", s.indirect).I("validation", s.validation);
		l.I("compute", s.compute).I("sceneRecords", m.sceneRecords).I("indirectRecords", m.indirectRecords);
		l.Open("gpuBytes").I("scene", m.gpuBytes[0]).I("indirect", m.gpuBytes[1]).I("validation", m.gpuBytes[2]).Close();
		l.I("dispatches", m.dispatches).I("source", m.source).I("eligible", m.eligible).I("generated", m.generated);
		l.I("culled", m.culled).I("visible", m.visible).I("mismatches", m.mismatches).I("readbacks", m.readbacks);
		l.I("indirectExec", m.indirectExec).I("multiDraw", m.multiDraw).I("indirectCalls", m.indirectCalls);
		const auto &lo = s.modernLowOverhead;
		l.I("lowOverhead", s.lowOverhead).I("dsa", lo.dsa).I("multiBind", lo.multiBind).I("dsaUpdates", lo.dsaUpdates);
		// multiBindBatches is the compactedBatches count, so it stays 0 on a path without
		// multi-bind however many state changes the plan has.
		l.I("multiBindBatches", lo.compactedBatches).P("restores", lo.restores[0], lo.restores[1]);
		UploadGroup(l, s, false);
		l.Print();
	}
	{
		reportLine_c l("modernSubmitSort");
		SubmitSortValues(l, s);
		l.Print();
	}
	{
		reportLine_c l("modernGpuDrivenMDI");
		GpuDrivenMDIValues(l, s);
		l.Print();
	}
	{
		reportLine_c l("modernVertexInput");
		VertexInputValues(l, s);
		l.Print();
	}
	{
		reportLine_c l("modernLowOverhead");
		LowOverheadValues(l, s, false);
		l.Print();
	}
	R_ModernGLExecutor_PrintPipelineStats("modernPipeline");
	{
		reportLine_c l("modernForwardPlus");
		ForwardPlusValues(l, s, false);
		l.Print();
	}
	{
		reportLine_c l("modernVisible");
		VisibleValues(l, s, false);
		l.Print();
	}
	R_ModernGLExecutor_PrintLightingOwnership(s);
	PrintPassGateLine(s);
	PrintPassOwnershipLine(s);
	{
		reportLine_c l("modernVisibility");
		VisibilityValues(l, s, false);
		l.Print();
	}
	{
		reportLine_c l("modernCompatibility");
		CompatibilityValues(l, s);
		l.Print();
	}
}

// Describes the last record in the global stats, not a new measurement. The cvars are read now, so
// after a change the cvar and the recorded value on one line can differ until another frame is
// prepared.
void R_ModernGLExecutor_PrintGfxInfo() {
	const modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	// Ready means only that a classic view has been handed over; executed tells whether it was
	// also drawn. The two can differ.
	common->Printf("Modern classic lighting: ready=%d executed=%d primitives=%d extent=%dx%d\n",
	               rg_modernClassicView != nullptr ? 1 : 0, rg_modernClassicExecuted ? 1 : 0,
	               R_ModernGLExecutor_NumClassicPrimitives(), rg_modernClassicWidth, rg_modernClassicHeight);
	const bool linear = R_ModernGLExecutor_PBRLinearSceneActive();
	common->Printf("Modern PBR display: linear=%d output=%s\n", linear ? 1 : 0,
	               linear ? "filmic-sRGB" : "legacy-or-diagnostic");
	common->Printf("Modern scene MSAA: samples=%d colorResolves=%d depthResolves=%d\n", s.visibleDepth.msaaSamples,
	               s.visibleDepth.msaaColorResolves, s.visibleDepth.msaaDepthResolves);
	{
		reportLine_c l("Modern GL executor: ");
		// The head ends in a space and Raw adds none, while the next pair sees the comma and puts
		// a space after it: "Modern GL executor: available, cvar=1".
		l.Raw(s.available ? "available," : "unavailable,");
		l.I("cvar", r_rendererModernExecutor.GetInteger()).I("submitCvar", r_rendererModernSubmit.GetInteger());
		l.I("gpuValidation", r_rendererGpuValidation.GetInteger());
		l.I("visibleDepthCvar", r_rendererModernVisibleDepth.GetInteger());
		l.I("depthDebug", r_rendererModernDepthDebug.GetInteger()).I("opaqueCvar", r_rendererModernOpaque.GetInteger());
		l.I("gbufferDebug", r_rendererModernGBufferDebug.GetInteger());
		l.I("deferredCvar", r_rendererModernDeferred.GetInteger());
		l.I("deferredDebug", r_rendererModernDeferredDebug.GetInteger());
		l.I("VAO", s.vao).I("frameUBO", s.ubo).I("shaderLibrary", s.shaderLibrary).I("shaderPrograms", s.shaders);
		l.I("highestGLSL", s.glsl).I("drawPlan", s.plan).I("planDraws", s.planDraws).I("depth", s.depth);
		l.I("materialFamily", s.materialFamily).I("planFallback", s.planFallback).I("pbrOwners", s.pbrOwners);
		l.I("pbrConsumed", s.pbrConsumed).I("batches", s.batches).I("submitPlan", s.submit);
		l.I("submitDraws", s.submitDraws).I("submitFallback", s.submitFallback).I("missingVBO", s.submitMissing[0]);
		l.I("missingIBO", s.submitMissing[1]).I("indexUpload", s.submitIndexUpload);
		// Unlike the per-frame line, which has two fields, this one joins the submitted value and
		// the submitted draws into one pair.
		l.P("submitted", s.submitted, s.submittedDraws).I("upload", s.submittedUpload);
		l.I("fallback", s.submittedFallback);
		DepthGroup(l, s, true);
		GBufferGroup(l, s, true);
		DeferredGroup(l, s, true);
		l.Open("submitBatches").I("program", s.submitBatches[0]).I("vbo", s.submitBatches[1]);
		l.I("ibo", s.submitBatches[2]).Close();
		const auto &m = s.modernGpuDrivenMDI;
		l.I("gpuDriven", s.gpuDriven).I("ssbo", s.ssbo).I("indirect", s.indirect).I("validation", s.validation);
		l.I("compute", s.compute).I("sceneRecords", m.sceneRecords).I("indirectRecords", m.indirectRecords);
		l.I("dispatches", m.dispatches).I("source", m.source).I("eligible", m.eligible).I("generated", m.generated);
		l.I("culled", m.culled).I("visible", m.visible);
		// The CPU and GPU triples stand side by side so that matching slots can be compared by
		// eye.
		l.T("cpu", m.cpu).T("gpu", m.gpu);
		l.P("clusters", m.clusters[0], m.clusters[1]).I("mismatches", m.mismatches).I("readbacks", m.readbacks);
		l.I("indirectExec", m.indirectExec).I("multiDraw", m.multiDraw).I("indirectCalls", m.indirectCalls);
		const auto &lo = s.modernLowOverhead;
		l.I("lowOverhead", s.lowOverhead).I("dsa", lo.dsa).I("multiBind", lo.multiBind).I("dsaUpdates", lo.dsaUpdates);
		l.I("multiBindBatches", lo.compactedBatches).P("restores", lo.restores[0], lo.restores[1]);
		UploadGroup(l, s, true);
		l.I("legacyFallback", s.legacyFallback);
		l.Print();
	}
	{
		reportLine_c l("Modern GL submit sort:");
		SubmitSortValues(l, s);
		l.Print();
	}
	{
		reportLine_c l("Modern GL GPU-driven MDI:");
		GpuDrivenMDIValues(l, s);
		l.Print();
	}
	{
		reportLine_c l("Modern GL vertex input:");
		VertexInputValues(l, s);
		l.Print();
	}
	{
		reportLine_c l("Modern GL low-overhead:");
		LowOverheadValues(l, s, true);
		l.Print();
	}
	R_ModernGLExecutor_PrintPipelineStats("Modern GL pipeline:");
	{
		reportLine_c l("Modern visibility:");
		// The cvars go first because the recorded flags after them may be lower: enabled also
		// needs a requested executor.
		l.I("occlusion", r_rendererOcclusion.GetInteger()).I("hiz", r_rendererHiZ.GetInteger());
		VisibilityValues(l, s, true);
		l.Print();
	}
	const auto &t = s.shadowTextures;
	common->Printf("Modern shadow textures: units=%d/%d base=%d contract=%d actual=%d bound=%d atlas(projected=%d "
	               "point=%d) moments(projected=%d point=%d)\n",
	               t.unitsReady ? 1 : 0, t.units, t.base, t.contract, t.actual, t.bound, t.atlas[0], t.atlas[1],
	               t.moments[0], t.moments[1]);
	{
		reportLine_c l("Modern forward+:");
		// The comma sets the cvar apart from the recorded state, giving "cvar=1, req=1"; the space
		// comes from the next pair. The visible-frame line below does the same.
		l.I("cvar", r_rendererForwardPlus.GetInteger()).Raw(",");
		ForwardPlusValues(l, s, true);
		l.Print();
	}
	{
		reportLine_c l("Modern visible frame:");
		l.I("cvar", r_rendererModernVisible.GetInteger()).Raw(",");
		VisibleValues(l, s, true);
		l.Print();
	}
	{
		reportLine_c l("Modern compatibility:");
		CompatibilityValues(l, s);
		l.Print();
	}
	R_ModernGLExecutor_PrintLightingOwnership(s);
	// What decided the frame's owners: the pass gates and the ownership table.
	PrintPassGateLine(s);
	PrintPassOwnershipLine(s);
	// The probe atlas, light image atlas, state cache and shader library print their own state
	// here, so their lines do not depend on the stats record.
	R_ModernSpecularProbeAtlas_PrintGfxInfo();
	R_ModernLightImageAtlas_PrintGfxInfo();
	R_GLStateCache_PrintGfxInfo();
	R_ModernGLShaderLibrary_PrintGfxInfo();
}
