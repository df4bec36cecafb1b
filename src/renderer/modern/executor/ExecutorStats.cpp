#include "renderer/modern/executor/ExecutorStats.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "lib/strings/Str.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"

namespace {

// The three fit flags and the validation opt-in, as the pipeline policy computes them.
void FillFit(modernGLExecutorStats_s &s, bool gpuDrivenRequested, bool validationRequested) {
	const renderFeatureSet_s &f = rg_modernGLExecutorFeatures;
	s.pipeline.validationOptIn = s.validationApplied ? validationRequested : true;
	s.pipeline.fit[0] = !(f.gpuDriven && rg_modernGLExecutorGpuDrivenReady) || !gpuDrivenRequested ||
	                    s.gpuValidation;
	s.pipeline.fit[1] = !f.gpuDriven ||
	                    (rg_modernGLExecutorGpuDrivenReady && rg_modernGLExecutorSceneSSBO != 0 &&
	                     rg_modernGLExecutorIndirectBuffer != 0 && rg_modernGLExecutorDrawRecordSSBO != 0 &&
	                     rg_modernGLExecutorDrawRecordIndexBuffer != 0 && rg_modernGLExecutorBucketSSBO != 0 &&
	                     rg_modernGLExecutorComputeProgram != 0);
	s.pipeline.fit[2] = !f.lowOverhead || (rg_modernGLExecutorLowOverheadReady && s.modernLowOverhead.dsa &&
	                                       s.modernLowOverhead.multiBind);
}

} // namespace

void R_ModernGLExecutor_FillFit(modernGLExecutorStats_s &s, bool gpuDrivenRequested, bool validationRequested) {
	FillFit(s, gpuDrivenRequested, validationRequested);
}

void R_ModernGLExecutor_InitVisibilityStats(modernGLExecutorStats_s &stats, bool requested) {
	auto &v = stats.modernVisibility;
	v.req = r_rendererOcclusion.GetBool();
	if (v.req && requested) {
		v.enabled = v.portalPVS = true;
		v.extraEnabled = true;
		v.extraGpuDriven = rg_modernGLExecutorFeatures.gpuDriven ? rg_modernGLExecutorGpuDrivenReady : false;
		v.hiz.req = r_rendererHiZ.GetBool();
	} else {
		v.enabled = false;
		v.portalPVS = true;
		v.extraEnabled = v.extraGpuDriven = false;
		v.hiz.req = false;
	}
	v.noQueryStall = true;
	v.enabledCopy[0] = v.enabledCopy[1] = v.enabled;
}

void R_ModernGLExecutor_ResetStats(modernGLExecutorStats_s &s, bool requested) {
	R_ModernGLExecutor_ClearFrameRecords();
	std::memset(&s, 0, sizeof(s));
	const modernGLShaderLibraryStats_s &library = R_ModernGLShaderLibrary_Stats();
	const renderFeatureSet_s &f = rg_modernGLExecutorFeatures;
	const renderBackendCaps_s &caps = rg_modernGLExecutorCaps;

	s.available = rg_modernGLExecutorAvailable;
	s.requested = requested;
	s.initialized = rg_modernGLExecutorInitialized;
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
	s.gpuDrivenRequested = f.gpuDriven;
	s.gpuValidation = r_rendererGpuValidation.GetBool();

	R_ModernGLExecutor_InitVisibilityStats(s, requested);

	s.modernVisible.req = R_ModernGLExecutor_ModernVisibleRequested();
	s.modernVisible.program = rg_modernGLExecutorVisibleCompositeProgram != 0;
	s.modernCompatibility.gui.program = library.kindReady[MGSP_GUI];
	s.modernCompatibility.subview.deterministic = true;
	s.modernVisible.lighting = s.modernVisible.lightGrid = s.modernVisible.shadowOwner = true;

	if (s.modernVisible.req) {
		s.visibleDepth.req = s.gbuffer.req = s.deferred.req = s.modernForwardPlus.req = true;
	} else {
		s.visibleDepth.req = r_rendererModernVisibleDepth.GetBool() || r_rendererModernDepthDebug.GetInteger() >= 1 ||
		                     (r_useShadowMap.GetBool() && r_shadows.GetBool() &&
		                      (r_shadowMapDebugOverlay.GetInteger() > 0 || r_shadowMapReport.GetInteger() > 0));
		s.gbuffer.req = r_rendererModernOpaque.GetBool() || r_rendererModernDeferred.GetBool() ||
		                r_rendererModernGBufferDebug.GetInteger() > 0 || r_rendererModernDeferredDebug.GetInteger() > 0;
		s.deferred.req = r_rendererModernDeferred.GetBool() || r_rendererModernDeferredDebug.GetInteger() > 0;
		s.modernForwardPlus.req = r_rendererForwardPlus.GetBool();
	}
	s.visibleDepth.overlay = rg_modernGLExecutorDepthOverlayProgram != 0;
	s.gbuffer.overlay = rg_modernGLExecutorGBufferOverlayProgram != 0;
	s.deferred.overlay = rg_modernGLExecutorDeferredOverlayProgram != 0;
	s.gbuffer.mrt = rg_modernGLExecutorGBufferFBO != 0 && caps.mrt && caps.maxDrawBuffers >= 4 && glDrawBuffers != nullptr;
	s.deferred.debug = r_rendererModernDeferredDebug.GetInteger();

	auto &lo = s.modernLowOverhead;
	lo.dsa = rg_modernGLExecutorLowOverheadReady ? f.dsa : false;
	lo.multiBind = rg_modernGLExecutorLowOverheadReady ? f.multiBind : false;
	auto &vi = s.modernVertexInput;
	vi.cache = rg_modernGLExecutorVAO != 0;
	vi.vertexBinding = rg_modernGLExecutorVertexBindingReady;
	vi.format = rg_modernGLExecutorVertexBindingReady ? rg_modernGLExecutorFormatSetups > 0 : true;
	vi.formatSetups = rg_modernGLExecutorFormatSetups;
	lo.samplerDSA[0] = rg_modernGLExecutorSamplerCreations;
	lo.samplerDSA[1] = rg_modernGLExecutorSamplerUpdates;
	lo.sampler = rg_modernGLExecutorLowOverheadSampler != 0;
	lo.bindless[0] = r_rendererBindless.GetInteger() != 0;
	lo.bindless[1] = f.bindless ? caps.bindlessTexture : false;
	if (const materialResourceTableStats_s *table = R_MaterialResourceTable_Stats()) {
		lo.textureTable[0] = table->arrayTableActive;
		lo.textureTable[1] = table->textureArraysEnabled;
		lo.tableSize[0] = table->arrayTableCount;
		lo.tableSize[1] = table->arrayCapacity;
		lo.desc = table->descriptors;
		lo.fallback += table->fallbackRecords;
	}

	s.pipeline.noHotQueries = true;
	FillFit(s, false, false);

	s.shaders = library.programs;
	s.shaderFails = library.failed;
	s.glsl = library.highestGLSL;

	kaStr::Copynz(s.status, requested ? "unavailable" : "off", sizeof(s.status));
}

void R_ModernGLExecutor_CopyDrawPlanStats(modernGLExecutorStats_s &s, const modernGLDrawPlanStats_s &p) {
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
	s.materialSwitches = p.batchMaterialChanges;
	s.planGeometryFallbacks = p.geometryFallbacks;
	s.planUnsupportedDeform = p.unsupportedDeformFallbacks;
	s.planUnsupportedGpuSkinning = p.unsupportedGpuSkinningFallbacks;
	s.planIndexedDraws = p.indexedDraws;
	s.planNonIndexedDraws = p.nonIndexedDraws;
	auto &pl = s.pipeline;
	pl.plan = s.plan;
	pl.commands[0] = p.pipelineDraws[MGDP_DEPTH];
	pl.commands[1] = p.pipelineDraws[MGDP_SHADOW_DEPTH];
	pl.commands[2] = p.pipelineDraws[MGDP_GBUFFER];
	pl.commands[4] = p.pipelineDraws[MGDP_FORWARD_PLUS_OPAQUE] + p.pipelineDraws[MGDP_FORWARD_PLUS_ALPHA_TEST] +
	                 p.pipelineDraws[MGDP_FORWARD_PLUS_TRANSPARENT];
	pl.commands[5] = p.pipelineDraws[MGDP_FORWARD_PLUS_TRANSPARENT];
	pl.commands[6] = p.decalTransparentDraws;
	pl.commands[7] = p.pipelineDraws[MGDP_GUI];
	pl.batches[0] = p.pipelineRuns;
	pl.batches[1] = p.geometryChanges;
	pl.batches[2] = p.materialChanges;
	pl.batches[3] = p.scissorChanges;
	pl.stable = p.transparentOrderViolations == 0;
	s.glsl = std::max(s.glsl, p.highestGLSL);
}

void R_ModernGLExecutor_CopySubmitPlanStats(modernGLExecutorStats_s &s, const modernGLSubmitPlanStats_s &p) {
	s.submit = p.started && p.ready;
	s.submitOverflow = p.overflow;
	s.submitDraws = p.commands;
	s.submitFallback = p.fallbacks;
	s.submitDepthCommands = p.depthCommands;
	s.submitMaterialCommands = p.materialCommands;
	s.submitMissing[0] = p.missingVertexBuffers;
	s.submitMissing[1] = p.missingIndexSources;
	s.submitIndexUpload = p.uploadIndexCommands;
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
	sort.stateBuckets[0] = p.stateBucketsBefore;
	sort.stateBuckets[1] = p.stateBucketsAfter;
	sort.saved = p.sortSaved;
	sort.programSaved = p.programSaved;
	sort.materialSaved = p.materialSaved;
	sort.vboSaved = p.vboSaved;
	s.uniforms = p.recordedCommands;
	s.frameUBO = p.recordedCommandsValid;
	s.modernLowOverhead.compactedBatches = s.modernLowOverhead.multiBind ? p.programChanges + p.materialChanges : 0;
	s.pipeline.plan = s.plan && s.submit;
	s.glsl = std::max(s.glsl, p.highestGLSL);
}

void R_ModernGLExecutor_RecordPassGates(modernGLExecutorStats_s &s, bool depthRequested, bool opaqueRequested,
                                        bool deferredRequested, bool forwardGate) {
	const bool D = depthRequested, G = opaqueRequested || deferredRequested, R = deferredRequested, F = forwardGate;
	const bool V = s.modernVisible.req, B = s.modernVisible.blocked;
	s.depthGate = s.gbufferGate = s.deferredGate = s.forwardGate = modernGLPassGate_s{};
	if (V && B) {
		s.depthGate = {true, !s.visibleDepth.req && !D, false, D};
		s.gbufferGate = {true, !G && !s.gbuffer.req, false, G};
		s.deferredGate = {true, !R && !s.deferred.req, false, R};
		s.forwardGate = {true, !F && !s.modernForwardPlus.req, false, F};
		return;
	}
	// With the visible frame or a depth request every wanted pass runs beside (or instead of) its
	// classic twin; otherwise a requested pass only duplicates the classic one.
	const bool engaged = D || V;
	const auto gate = [&](modernGLPassGate_s &g, bool wanted, bool req) {
		if (wanted || (engaged && V)) {
			g.would = true;
			g.dupLegacy = engaged ? wanted : true;
		} else {
			g.skipNoConsumer = !req;
		}
	};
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
