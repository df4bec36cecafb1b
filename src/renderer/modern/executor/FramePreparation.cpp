// The executor's per-frame work: the requests the cvars make, the frame analysis, both plans, the
// lighting resources, the passes and the ownership the classic path reads while it draws the frame.

#include <algorithm>

#include "engine/common/Common.h"
#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/LightGridBaked.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/GBufferPasses.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/executor/ClassicCapture.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/executor/VisibleReadiness.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// ClearFrameRecords nulls this pointer together with emptying the primitive list and dropping the
// executed flag, so a later frame does not find one without the others.
const viewDef_s *rg_modernClassicView = nullptr;
kaList<modernClassicPrimitive_t> rg_modernClassicPrimitives(16);
// The framebuffer and its size are left alone by ClearFrameRecords, so unlike the view, the list
// and the executed flag they carry over from frame to frame.
uint32_t rg_modernClassicFramebuffer = 0;
int32_t rg_modernClassicWidth = 0;
int32_t rg_modernClassicHeight = 0;
bool rg_modernClassicExecuted = false;
const viewDef_s *rg_modernGLBakedGridView = nullptr;
bool rg_modernGLLinearFogBlendExecuted = false;
const viewDef_s *rg_modernGLLinearFogBlendView = nullptr;

namespace {

kaList<modernClassicPrimitive_t> &ClassicPrimitives() { return rg_modernClassicPrimitives; }

// The two warnings printed once per episode.
bool planNotReadyWarned = false;
// An episode ends when a built plan is ready, or fits, again. A frame that builds no plan leaves
// both flags as they are, so switching plans off and on does not repeat a warning.
bool planOverflowWarned = false;

// Shared by the world count in Analyze and by the GPU-driven validation gate, so a new 3D scene
// category has to be added here for both.
bool Is3DScene(scenePacketCategory_t c) {
	return c == SPC_WORLD || c == SPC_SUBVIEW || c == SPC_REMOTE_CAMERA || c == SPC_VIEWMODEL || c == SPC_RENDER_DEMO;
}

bool IsCandidateView(const viewDef_s *view) {
	return view != nullptr && view->world != nullptr && view->entities != nullptr;
}

// Reads the view without a null test, so IsCandidateView has to pass first, as it does in
// ChooseShadowCacheView.
bool IsRootView(const viewDef_s *view) {
	return !view->subview && view->parentView == nullptr && view->subviewSource == nullptr &&
	       view->request.viewID >= 0;
}

} // namespace

// Walks the scenes backwards and returns the last root view. With root A, root B and subview C in
// that order, C becomes the fallback, then B is returned and A is never looked at. With subviews
// alone the last one is used; with no candidate view the result is null, which PrepareFrame
// handles.
const viewDef_s *R_ModernGLExecutor_ChooseShadowCacheView(const kaScenePacketFrame &frame) {
	const viewDef_s *fallback = nullptr;
	for (int i = frame.NumScenes() - 1; i >= 0; i--) {
		const viewDef_s *view = frame.Scene(i).view;
		if (!IsCandidateView(view)) {
			continue;
		}
		// Only the first hit of the backward walk is kept, so the fallback is the last candidate
		// in frame order.
		if (fallback == nullptr) {
			fallback = view;
		}
		if (IsRootView(view)) {
			return view;
		}
	}
	return fallback;
}

namespace {

bool IBLMaterialsPresent() {
	const materialResourceTableStats_s *table = R_MaterialResourceTable_Stats();
	return table != nullptr && table->pbrRecords > 0;
}

// All three cvars and at least one PBR record are needed. Without such a record the probe atlas
// begins its frame disabled, even with the cvars on.
bool ProbeAtlasEnabled() {
	return r_rendererModernQuality.GetBool() && r_pbrMaterials.GetBool() && r_pbrIBL.GetBool() && IBLMaterialsPresent();
}

void SetStatus(modernGLExecutorStats_s &s, const char *status) { kaStr::Copynz(s.status, status, sizeof(s.status)); }

// Restores the soft hand-off flag on every way out of the passes.
struct softHandoffScope_s {
	// Keeps the value found on entry instead of assuming false, so a scope inside another one
	// leaves the flag set for the outer one.
	bool previous;
	softHandoffScope_s() : previous(rg_modernGLExecutorSoftPassHandoffs) { rg_modernGLExecutorSoftPassHandoffs = true; }
	~softHandoffScope_s() { rg_modernGLExecutorSoftPassHandoffs = previous; }
};

// Does not test the request flags itself. PrepareFrame calls it for the depth, G-buffer, resolve
// and forward passes on every frame, and the requests travel in the stats each pass receives.
void RunPass(modernGLExecutorPass_t pass) {
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	switch (pass) {
	case MGEX_VISIBLE_DEPTH:
		R_ModernGLExecutor_SubmitVisibleDepth(s);
		break;
	case MGEX_HIZ:
	// Both stages share one builder. The first follows visible depth and feeds the cull; the
	// second follows the G-buffer pass.
	case MGEX_HIZ_GBUFFER:
		R_ModernGLExecutor_BuildHiZPyramid(s);
		break;
	case MGEX_GBUFFER:
		R_ModernGLExecutor_SubmitGBuffer(s);
		break;
	case MGEX_DEFERRED_RESOLVE:
		R_ModernGLExecutor_SubmitDeferredResolve(s);
		break;
	case MGEX_GPU_DRIVEN_UPDATE:
		R_ModernGLExecutor_UpdateGpuDrivenBuffers(s, false);
		break;
	case MGEX_GPU_DRIVEN_SUBMIT:
		R_ModernGLExecutor_SubmitGpuDrivenIndirect(s);
		break;
	case MGEX_FORWARD_PLUS:
		R_ModernGLExecutor_SubmitForwardPlus(s);
		break;
	default:
		break;
	}
}

// Two walks: the graph passes, sorted into modern and legacy, then the draw packets, which are
// tallied. It sees the request flags as the stats reset left them; PrepareFrame recomputes those
// flags later, once the plans exist.
void Analyze(const kaScenePacketFrame &frame, const kaRenderGraph &graph, modernGLExecutorStats_s &s,
             bool libraryHasGui) {
	const bool visible = s.modernVisible.req;
	rg_modernVisibleLegacyPassMask = 0;
	for (int i = 0; i < graph.NumPasses(); i++) {
		const renderGraphPass_s &pass = graph.Pass(i);
		// Each pass adds to exactly one of these two counters. A disabled pass counts as a
		// fallback here, even though the visible inventory below lists it as disabled.
		if (pass.enabled && pass.packet) {
			s.passes[0]++;
		} else {
			s.fallback++;
		}
		if (!visible) {
			continue;
		}
		s.modernCompatibility.inventory++;
		// A disabled pass is in the inventory but is neither modern nor legacy, and it sets no bit
		// in the legacy mask.
		if (!pass.enabled) {
			s.modernVisible.disabled++;
			continue;
		}
		bool modern = false;
		switch (renderPassCategory_t(pass.category)) {
		case RPC_DEPTH:
		case RPC_SHADOW_MAP:
			modern = s.visibleDepth.req;
			break;
		case RPC_ARB2_INTERACTION:
		case RPC_FORWARD_PLUS:
		case RPC_FOG_BLEND:
			modern = s.modernForwardPlus.req;
			break;
		case RPC_LIGHT_GRID:
			// Every packet-backed pass has one pass packet; a light grid with no draws has nothing classic to draw.
			modern = pass.draws == 0;
			if (modern) {
				s.modernCompatibility.lightGrid++;
			}
			break;
		case RPC_AMBIENT:
			modern = s.gbuffer.req || s.deferred.req;
			break;
		case RPC_DEFERRED_RESOLVE:
			modern = s.deferred.req;
			break;
		// Effects leave "modern" false, so the pass is also counted as legacy below and sets its
		// mask bit.
		case RPC_SPECIAL_EFFECTS:
			s.modernCompatibility.vuz.fallback++;
			break;
		case RPC_GUI:
			modern = libraryHasGui;
			if (modern) {
				s.modernCompatibility.gui.pass++;
			}
			break;
		case RPC_PRESENT:
			modern = true;
			s.modernVisible.present++;
			break;
		// Post passes are counted but stay legacy, whatever was requested.
		case RPC_SSAO:
		case RPC_MOTION_BLUR:
		case RPC_BLOOM:
		case RPC_AUTHORED_POST:
			s.modernCompatibility.post.graph++;
			break;
		default:
			break;
		}
		if (modern) {
			s.modernVisible.modern++;
			s.modernCompatibility.modern++;
		} else {
			// One bit per category: category 3 sets 8, category 15 sets 0x8000. The limit keeps
			// the shift in range; a higher category is still counted as legacy, but whoever reads
			// the mask will not see it.
			if (pass.category <= 15) {
				rg_modernVisibleLegacyPassMask |= 1u << pass.category;
			}
			s.modernVisible.legacy++;
			s.modernCompatibility.legacy++;
		}
	}
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &d = frame.DrawPacket(i);
		const bool geometry = d.hasGeometry != 0;
		s.geometry += geometry ? 1 : 0;
		s.material += d.material != nullptr ? 1 : 0;
		const bool resource = R_MaterialResourceTable_RecordForIndex(d.materialIndex) != nullptr;
		s.resources += resource ? 1 : 0;
		s.gui += d.sceneCategory == SPC_GUI ? 1 : 0;
		s.world += Is3DScene(d.sceneCategory) ? 1 : 0;
		// Prepared needs the geometry flag, the geometry record and a material table record
		// together. The material pointer counted above is not enough, as it says nothing about the
		// table.
		s.prepared += geometry && d.geometry != nullptr && resource ? 1 : 0;
	}
	if (!visible) {
		return;
	}
	const scenePacketFrameStats_s &f = frame.Stats();
	auto &c = s.modernCompatibility;
	s.modernVisible.gui = c.gui.draws = f.gui;
	s.modernVisible.post = 0;
	c.post.fallback = c.post.copy = f.post;
	s.modernVisible.special = f.fx;
	// Added rather than assigned, because the pass walk has already counted effects passes here:
	// one such pass and 5 effects packets give 6.
	c.vuz.fallback += f.fx;
	// The frame stats hold one effects number, not a split by kind, so each of the five gets the
	// full count. With 5 packets all five read 5; summing them would count each packet five times.
	c.vuz.particle = c.vuz.trail = c.vuz.beam = c.vuz.decal = c.vuz.material = f.fx;
	// The total of the three kinds stored separately below: 2 subviews, 1 remote camera and no
	// demo give 3.
	s.modernVisible.subview = c.subview.graph = f.subview + f.remote + f.demo;
	c.subview.fallback = f.subview;
	c.subview.remote = f.remote;
	c.subview.demo = f.demo;
	c.cinematic = f.post + f.gui + f.demo;
	// The visible fallbacks are recomputed by the readiness analysis, which owns them.
}

} // namespace

void R_ModernGLExecutor_ClearFrameRecords() {
	ClassicPrimitives().SetNum(0);
	rg_modernClassicView = nullptr;
	rg_modernClassicExecuted = false;
	R_ModernGLExecutor_ClearReadinessRecords();
	rg_modernGLLinearFogBlendView = nullptr;
	rg_modernGLLinearFogBlendExecuted = false;
}

void R_ModernGLExecutor_RearmPlanWarnings() {
	planNotReadyWarned = planOverflowWarned = false;
}

int R_ModernGLExecutor_NumClassicPrimitives() { return ClassicPrimitives().Num(); }

// Answers whether validation has anything to work on: the first packet that qualifies ends the
// search, and a frame with none keeps the validation request off.
bool R_ModernGLExecutor_FrameSupportsGpuDrivenValidation(const kaScenePacketFrame &frame) {
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &d = frame.DrawPacket(i);
		if (!Is3DScene(d.sceneCategory)) {
			continue;
		}
		if (d.passCategory == RPC_AUTHORED_POST || d.passCategory == RPC_SPECIAL_EFFECTS || d.passCategory == RPC_GUI ||
		    d.passCategory == RPC_PRESENT) {
			continue;
		}
		// A packet may be drawn GPU-driven when its geometry sits in resident buffers and is not
		// skinned on the GPU.
		const scenePacketGeometryRecord_s *g = d.geometry;
		if (g == nullptr || g->vertexBufferResident == 0 || g->gpuSkinned != 0) {
			continue;
		}
		if (d.indexCount > 0 && d.hasGeometry != 0 && R_MaterialResourceTable_RecordForIndex(d.materialIndex) != nullptr) {
			return true;
		}
	}
	return false;
}

// Turns the cvars into one set of requests for PrepareFrame. Only validation depends on the frame,
// and its packet scan runs only when its cvar is on.
modernGLFrameRequests_s R_ModernGLExecutor_FrameRequests(const kaScenePacketFrame &frame) {
	modernGLFrameRequests_s r = {};
	r.visible = R_ModernGLExecutor_ModernVisibleRequested();
	// Shared world ambient switches the clustered decals off, whatever their own cvar says.
	r.decals = r_rendererModernQuality.GetBool() && r_rendererClusteredDecals.GetBool() &&
	           !r_rendererSharedWorldAmbient.GetBool();
	r.probes = r_rendererModernQuality.GetBool() && r_rendererReflectionProbes.GetBool();
	r.visibleDecals = r.decals && r.visible;
	// The shadow map overlay and report also ask for depth, but only while shadows and shadow maps
	// are both on.
	r.depth = r_rendererModernVisibleDepth.GetBool() || r_rendererModernDepthDebug.GetInteger() >= 1 ||
	          (r_useShadowMap.GetBool() && r_shadows.GetBool() &&
	           (r_shadowMapDebugOverlay.GetInteger() > 0 || r_shadowMapReport.GetInteger() > 0));
	r.deferred = r_rendererModernDeferred.GetBool() || r_rendererModernDeferredDebug.GetInteger() > 0;
	r.forward = r_rendererForwardPlus.GetBool();
	r.opaque = r_rendererModernOpaque.GetBool() || r_rendererModernGBufferDebug.GetInteger() > 0;
	r.validation = r_rendererGpuValidation.GetBool() && R_ModernGLExecutor_FrameSupportsGpuDrivenValidation(frame);
	const bool submit = r_rendererModernSubmit.GetBool();
	// Not the same set as plansNeeded: this one has the cluster debug view but not the visible
	// path. Cluster debug alone therefore turns the executor on without building plans, and the
	// frame ends with the status "analyze-only".
	r.sideWork = r.opaque || r.depth || r.deferred || r.forward || r.decals || r.probes || submit || r.validation ||
	             r_rendererClusterDebug.GetInteger() > 0;
	r.executorRequested = r_rendererModernExecutor.GetBool() || r.visible || r.sideWork;
	r.plansNeeded =
	    r.visible || r.opaque || r.depth || r.deferred || r.forward || r.decals || r.probes || submit || r.validation;
	r.gpuDriven = r.validation || submit;
	// Tied to GPU-driven work because the cull is what reads the pyramid. PrepareFrame answers
	// this flag by requesting visible depth, the source of the occlusion test.
	r.hizOcclusion = r.gpuDriven && r_rendererOcclusion.GetBool() && r_rendererHiZ.GetBool();
	return r;
}

// Resets the stats first, so anything a caller wants to keep must be written afterwards. The
// checks run from the broadest cause to the narrowest and the first failure sets the status; pass
// and draw totals are filled in even when the executor is off.
void R_ModernGLExecutor_AnalyzeFrame(const kaScenePacketFrame &frame, const kaRenderGraph &graph, bool requested,
                                     bool available, bool initialized, bool hasVAO, bool hasFrameUBO,
                                     modernGLExecutorStats_s &s) {
	R_ModernGLExecutor_ResetStats(s, requested);
	s.available = available;
	s.initialized = initialized;
	s.vao = hasVAO;
	s.ubo = hasFrameUBO;
	if (s.modernForwardPlus.req) {
		s.modernForwardPlus.effects = frame.Stats().fx;
	}
	s.passes[1] = graph.NumPasses();
	s.draws = frame.NumDrawPackets();
	if (!requested) {
		SetStatus(s, "off");
		return;
	}
	if (!available) {
		SetStatus(s, "unavailable");
		return;
	}
	if (!hasVAO || !hasFrameUBO || !initialized) {
		SetStatus(s, "not-initialized");
		return;
	}
	if (!s.shaderLibrary) {
		SetStatus(s, "shader-library-unavailable");
		return;
	}
	Analyze(frame, graph, s, s.modernCompatibility.gui.program);
	// Set only when the analysis ran. The status is provisional: PrepareFrame may replace it at
	// the end of the frame.
	s.legacyFallback = true;
	SetStatus(s, "prepared-legacy-fallback");
}

// Narrows what was requested to what has work, using the submit plan's command counts. It must run
// after those counts are copied and the requests are set, and before the pass gates and the
// lighting decision, which use the narrowed flags.
void R_ModernGLExecutor_RecordPipelinePolicy(modernGLExecutorStats_s &s, bool gpuDrivenRequested) {
	auto &pl = s.pipeline;
	const bool gbufCommands = pl.commands[2] > 0;
	// A debug view keeps the pass alive with no G-buffer commands, so there is still something to
	// show.
	const bool neededGbuf = s.gbuffer.req && (r_rendererModernGBufferDebug.GetInteger() > 0 ||
	                                          r_rendererModernDeferredDebug.GetInteger() > 0 || gbufCommands);
	const bool neededDeferred = s.deferred.req && (r_rendererModernDeferredDebug.GetInteger() > 0 || gbufCommands);
	// The resolve has no commands of its own in the plan; it counts as one when it is going to
	// run.
	pl.commands[3] = neededDeferred ? 1 : 0;
	// A decal-only pass is judged by the decal commands alone: with 200 forward commands and no
	// decal command it is dropped.
	const bool neededForward =
	    s.modernForwardPlus.req &&
	    (s.modernForwardPlus.decalOnly ? pl.commands[6] > 0 : pl.commands[4] > 0);
	pl.needed[0] = neededGbuf;
	pl.needed[1] = neededDeferred;
	pl.needed[2] = neededForward;
	pl.minimum = true;
	pl.noHotQueries = true;
	R_ModernGLExecutor_FillFit(s, gpuDrivenRequested, s.gpuValidation);
	// Has to come before the requests are overwritten below, or the difference would be lost. With
	// G-buffer and resolve requested but empty, and forward needed, this adds 2.
	pl.skippedEmpty += (s.gbuffer.req && !neededGbuf ? 1 : 0) + (s.deferred.req && !neededDeferred ? 1 : 0) +
	                   (s.modernForwardPlus.req && !neededForward ? 1 : 0);
	s.gbuffer.req = neededGbuf;
	s.deferred.req = neededDeferred;
	s.modernForwardPlus.req = neededForward;
	s.modernForwardPlus.decalOnly = s.modernForwardPlus.decalOnly && neededForward;
}

// Runs once per frame in a fixed order: shadow cache, requests, analysis, plans, final requests,
// lighting resources, passes, ownership. Each stage reads stats the earlier ones wrote, so moving
// one changes what the others see.
void R_ModernGLExecutor_PrepareFrame(const kaScenePacketFrame &frame, const kaRenderGraph &graph) {
	R_RendererStepReached("R_ModernGLExecutor_PrepareFrame");
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;

	RB_ModernShadowMapsBegin(nullptr, 0, 0, 0, 0);
	const viewDef_s *shadowView = R_ModernGLExecutor_ChooseShadowCacheView(frame);
	// The bindings count as current only when a view was found and the prepare call returned
	// false. With no view they are not current.
	rg_modernGLShadowTextureBindingsCurrent = shadowView != nullptr && !RB_ShadowMapPrepareCacheView(shadowView);
	// A new revision makes the snapshot of the shadow bindings be taken again instead of reusing
	// the previous one.
	rg_modernGLShadowBindingsRevision++;

	R_ModernGLExecutor_ResetPassOwnership("frame-start");

	const modernGLFrameRequests_s r = R_ModernGLExecutor_FrameRequests(frame);
	// Comes before the analysis, which gives up with "shader-library-unavailable" when the library
	// is not there.
	if (r.executorRequested) {
		R_ModernGLExecutor_StartShaderLibrary();
	}

	R_ModernGLExecutor_AnalyzeFrame(frame, graph, r.executorRequested, rg_modernGLExecutorAvailable,
	                                rg_modernGLExecutorInitialized, rg_modernGLExecutorVAO != 0,
	                                rg_modernGLExecutorFrameUBO != 0, s);
	// Written after AnalyzeFrame because that call resets the stats.
	s.gpuValidation = r.validation;
	R_ModernGLExecutor_ProcessPendingGpuDrivenValidationReadbacks(s);

	const scenePacketFrameStats_s &f = frame.Stats();
	s.scenes = s.modernVisibility.scenes = f.scenes;
	// The scene packets carry no portal-flow facts yet: the portal test counts as run, nothing rejected.
	s.portalPVS = s.modernVisibility.portalPVS;
	s.rejectedAreas = s.modernVisibility.rejectedAreas = 0;
	for (int i = 0; i < frame.NumScenes(); i++) {
		const viewDef_s *view = frame.Scene(i).view;
		// Adds one per scene whose view has a reachable set and a valid area; it is not the number
		// of areas reached.
		if (view != nullptr && view->reachableAreas != nullptr && view->viewArea >= 0) {
			s.portalAreas++;
		}
	}
	s.modernVisibility.portalAreas = s.portalAreas;

	// The plans still hold the last frame's commands, whose packets and views are gone: the
	// readiness before this frame's plans must see none.
	rg_modernGLDrawPlan.Clear();
	rg_modernGLSubmitPlan.Clear();
	if (s.modernVisible.req) {
		R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(frame, graph, s);
	}

	const bool ready = s.requested && s.available && s.initialized && s.vao && s.ubo && s.shaderLibrary;
	if (ready && r.plansNeeded) {
		rg_modernGLDrawPlan.Build(frame, graph);
		const modernGLDrawPlanStats_s &plan = rg_modernGLDrawPlan.Stats();
		R_ModernGLExecutor_CopyDrawPlanStats(s, plan);
		if (s.plan) {
			// Built from the draw plan, so it exists only when that plan is ready.
			rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan);
			R_ModernGLExecutor_CopySubmitPlanStats(s, rg_modernGLSubmitPlan.Stats());
			planNotReadyWarned = false;
		} else {
			rg_modernGLSubmitPlan.Clear();
			if (!planNotReadyWarned) {
				common->Printf("Modern GL executor: draw plan not ready (%s); modern draws fall back to the legacy path "
				               "this frame\n",
				               plan.status);
				planNotReadyWarned = true;
			}
		}
		if (s.planOverflow) {
			if (!planOverflowWarned) {
				common->Printf("Modern GL executor: draw plan overflow (%d source packets, %d planned); excess draws "
				               "fall back to the legacy path\n",
				               plan.sourcePackets, plan.plannedDraws);
				planOverflowWarned = true;
			}
		} else {
			planOverflowWarned = false;
		}
	} else {
		rg_modernGLDrawPlan.Clear();
		rg_modernGLSubmitPlan.Clear();
	}

	if (s.modernVisible.req) {
		R_ModernGLExecutor_FinalizeModernVisibleCompatibility(frame, s);
		// Tested again because the finalizing step may withdraw the request. The second readiness
		// analysis replaces the first, which ran with empty plans, and now sees this frame's
		// commands.
		if (s.modernVisible.req) {
			R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(frame, graph, s);
		}
	}

	// The modern image may replace the classic one only with a composite program linked and
	// nothing blocking; otherwise the passes below run beside the classic path.
	s.canReplace = r.visible && rg_modernGLExecutorVisibleCompositeProgram != 0 && !s.modernVisible.blocked;

	// Decals drawn on their own while the classic path keeps the frame, so a frame that can be
	// replaced has none of this.
	const bool decalWork = r.visibleDecals && !s.canReplace && s.pipeline.commands[6] > 0;
	bool forwardGate = false;
	auto &fp = s.modernForwardPlus;
	if (r.visibleDecals && s.canReplace) {
		s.visibleDepth.req = s.gbuffer.req = s.deferred.req = fp.req = true;
		fp.decalOnly = false;
		forwardGate = r.forward;
	} else {
		// The requests build on each other: the resolve needs the G-buffer, so a deferred request
		// pulls that in as well.
		s.deferred.req = r.deferred || s.canReplace;
		s.gbuffer.req = s.deferred.req || s.canReplace || r.opaque;
		// Forward+ draws its opaque commands against the depth this frame laid down: forcing it
		// alone must not leave them testing against what "sceneDepth" held before.
		s.visibleDepth.req = (r.depth || s.canReplace || r.forward) ? true : (r.hizOcclusion || decalWork);
		if (s.canReplace || r.forward) {
			fp.req = true;
			forwardGate = r.forward || decalWork;
			fp.decalOnly = decalWork && !r.forward && !s.canReplace;
		} else if (decalWork) {
			// For example, visible requested but blocked, forward off and 3 decal commands:
			// forward+ runs for decals only, depth is requested with it, and the policy step keeps
			// the pass because 3 is above 0.
			fp.req = true;
			forwardGate = true;
			fp.decalOnly = true;
		} else {
			fp.req = false;
			fp.decalOnly = false;
			// The analysis may have recorded effects for a forward pass that is now not going to
			// run.
			fp.effects = 0;
		}
	}
	R_ModernGLExecutor_RecordPipelinePolicy(s, r.gpuDriven);
	R_ModernGLExecutor_RecordPassGates(s, r.depth, r.opaque, r.deferred, forwardGate);
	s.mode = s.canReplace ? MGPG_VISIBLE_REPLACEMENT
	                      : (r.sideWork || decalWork ? MGPG_SIDECAR_DIAGNOSTIC : MGPG_ANALYZE);

	// Uses the narrowed requests, so a deferred or forward pass dropped for lack of commands does
	// not bring in the lighting work by itself.
	const bool lightingNeeded = s.deferred.req || fp.req || r.decals || r.probes || r.visible || r.validation ||
	                            r_rendererClusterDebug.GetInteger() > 0;
	if (lightingNeeded) {
		R_ModernLightImageAtlas_BeginFrame();
		R_ModernSpecularProbeAtlas_BeginFrame(ProbeAtlasEnabled());
		R_ModernShadowPlanner_PrepareFrame(frame, r_shadows.GetBool());
		// Receiver maps are prepared only when a lit modern pass is going to run in the visible
		// path. State is restored on both sides, as this work sits between other rendering.
		if (r.visible && shadowView != nullptr && r_shadows.GetBool() && (fp.req || s.deferred.req)) {
			R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
			R_ModernShadowPlanner_PrepareReceiverMaps(shadowView);
			// The bindings have changed since the start of the frame, so a snapshot taken under
			// the earlier revision must not be reused.
			rg_modernGLShadowBindingsRevision++;
			rg_modernGLShadowTextureBindingsCurrent = true;
			R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
		}
	} else {
		// With no modern lighting the planner still runs for a depth pass or for the shadow map
		// overlay and report, provided shadows are on.
		const bool planner = r_shadows.GetBool() &&
		                     (s.visibleDepth.req || (r_useShadowMap.GetBool() && (r_shadowMapDebugOverlay.GetInteger() > 0 ||
		                                                                          r_shadowMapReport.GetInteger() > 0)));
		R_ModernLightImageAtlas_BeginFrame();
		R_ModernSpecularProbeAtlas_BeginFrame(r_rendererModernQuality.GetBool() ? ProbeAtlasEnabled() : false);
		R_ModernShadowPlanner_PrepareFrame(frame, planner);
	}

	const modernShadowPlannerStats_s &planner = R_ModernShadowPlanner_Stats();
	s.modernVisibility.shadowCasters[0] += planner.visibilityCasters;
	s.modernVisibility.shadowCasters[1] += planner.skippedCasters;
	s.modernVisibility.shadowSaved[0] += planner.savedCasters;

	R_ModernClusteredLighting_PrepareFrame(frame, lightingNeeded);
	R_ModernGLExecutor_PrepareClusteredDecalTransaction(frame, r.decals, s);
	// Uploads wait until the cluster grid and the decals are prepared, and end before the passes
	// that sample the atlases.
	R_ModernLightImageAtlas_FlushUploads();
	// The capture is an argument, so it finishes before the flush starts and its result steers
	// that flush.
	R_ModernSpecularProbeAtlas_FlushUploads(R_ModernSpecularProbeAtlas_CaptureFrame(frame));

	if (s.modernVisible.req) {
		R_ModernGLExecutor_ClassifyModernVisibleLighting(frame, s);
	}
	// Filled after the lighting is prepared and before the first pass. It does not depend on the
	// shader library or on a plan.
	if (s.requested && s.available && s.initialized && s.ubo) {
		R_ModernGLExecutor_UpdateFrameUBO(s);
	}

	{
		// The block ends before the full restore below, so the soft flag is already back to its
		// old value when that restore runs.
		softHandoffScope_s soft;
		RunPass(MGEX_VISIBLE_DEPTH);
		// The GPU-driven cull is the pyramid's only reader: a frame without it skips building a
		// pyramid nothing reads, a full-screen copy and a pass per level.
		if (r.gpuDriven) {
			RunPass(MGEX_HIZ);
			RunPass(MGEX_GPU_DRIVEN_UPDATE);
			RunPass(MGEX_GPU_DRIVEN_SUBMIT);
		} else {
			// Without this, the count of an earlier GPU-driven frame would remain.
			rg_modernGLGpuDrivenBucketCount = 0;
		}
		RunPass(MGEX_GBUFFER);
		if (r.gpuDriven) {
			RunPass(MGEX_HIZ_GBUFFER);
		}
		RunPass(MGEX_DEFERRED_RESOLVE);
		RunPass(MGEX_FORWARD_PLUS);
		R_ModernGLExecutor_SubmitPlan(s);
	}
	// Runs on every frame, even when no pass drew, because the classic path continues from here.
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, false);

	// Ownership is settled only after the passes have run, so the stats it reads include their
	// results.
	R_ModernGLExecutor_FinalizePassOwnership(graph, s);

	// Blocked is reported only if no pass was left to run; a blocked frame that still drew decals
	// or a debug view keeps its earlier status.
	if (r.visible && s.modernVisible.blocked && !s.visibleDepth.req && !s.gbuffer.req && !s.deferred.req && !fp.req) {
		SetStatus(s, "modern-visible-blocked-analyze-only");
	} else if (r.executorRequested && !r.plansNeeded) {
		SetStatus(s, "analyze-only");
	}

	R_ModernGLExecutor_RecordMetrics(s);
	if (r_rendererMetrics.GetInteger() > 1 && r.executorRequested) {
		R_ModernGLExecutor_PrintFrameReport(s);
	}
}

// Packs the grid and its cvars into seven four-float rows; the order is a contract with whoever
// reads them. Unset distances fall back to 4096 for visibility and 48 for relocation.
void RB_LightGridBakedParams(const LightGrid &grid, const float origin[3], float out[7][4]) {
	const kaImage *atlas = grid.irradianceImage;
	// A missing atlas gives size 0, and the texel size row then holds 0 instead of dividing by
	// zero. A 512 texel width gives 1/512, about 0.00195.
	const int width = atlas != nullptr ? atlas->opts.width : 0, height = atlas != nullptr ? atlas->opts.height : 0;
	const auto set = [](float v[4], float x, float y, float z, float w) {
		v[0] = x;
		v[1] = y;
		v[2] = z;
		v[3] = w;
	};
	// Keeps a console value within the range given at each use: an intensity of 20 becomes 16, and
	// a gamma of 0 becomes 0.25.
	const auto clamped = [](const kaCVar &cvar, float lo, float hi) { return std::clamp(cvar.GetFloat(), lo, hi); };
	set(out[0], grid.lightGridOrigin.x, grid.lightGridOrigin.y, grid.lightGridOrigin.z, 1.0f);
	set(out[1], grid.lightGridSize.x, grid.lightGridSize.y, grid.lightGridSize.z,
	    clamped(r_lightGridIrradianceGamma, 0.25f, 4.0f));
	set(out[2], static_cast<float>(grid.lightGridBounds[0]), static_cast<float>(grid.lightGridBounds[1]),
	    static_cast<float>(grid.lightGridBounds[2]), clamped(r_lightGridIntensity, 0.0f, 16.0f));
	set(out[3], width > 0 ? 1.0f / static_cast<float>(width) : 0.0f, height > 0 ? 1.0f / static_cast<float>(height) : 0.0f,
	    static_cast<float>(grid.probeSize), static_cast<float>(grid.probeBorder));
	set(out[4], grid.visibilityMaxDistance > 0.0f ? grid.visibilityMaxDistance : 4096.0f, 3.0f,
	    clamped(r_lightGridVisibilityFloor, 0.0f, 1.0f), 2.0f);
	set(out[5], grid.relocationMaxDistance > 0.0f ? grid.relocationMaxDistance : 48.0f, 0.0f, 0.0f, 0.0f);
	set(out[6], origin[0], origin[1], origin[2], clamped(r_lightGridMaxContribution, 0.0f, 16.0f));
}
