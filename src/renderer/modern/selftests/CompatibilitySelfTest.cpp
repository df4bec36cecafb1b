// Who owns each kind of pass of a mixed frame once the modern visible frame is asked for: world
// passes, a GUI scene, a subview, a render-demo view and the view-less command passes.

#include <cstring>
#include <memory>

#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/VisibleReadiness.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/system/RenderCVars.h"

namespace {

// One packet of the first surface in a pass of the category.
bool AddWorldPass(rendererModernGLSelfTestSurfaceScene_t &scene, renderPassCategory_t category) {
	// The pass has to be open before its packet is added, so a refused AddPass returns false at
	// once and the caller names the category in its failure message.
	kaScenePacketFrame &frame = *scene.frame;
	const drawSurf_s *surface = &scene.surfaces[0];
	if (!frame.AddPass(category, true, false)) {
		return false;
	}
	// Shadow, interaction and fog packets are tied to a light, and all of them take lights[0]. Of
	// the seven world categories the test passes in, RPC_DEPTH, RPC_LIGHT_GRID and RPC_AMBIENT
	// fall through to the plain draw packet.
	switch (category) {
	case RPC_STENCIL_SHADOW:
	case RPC_SHADOW_MAP: return frame.AddShadowDrawPacket(surface, category, 0, &scene.lights[0], 0, 1, 0);
	case RPC_ARB2_INTERACTION: return frame.AddInteractionDrawPacket(surface, 0, &scene.lights[0], 0, SFR_LOCAL, 0);
	case RPC_FOG_BLEND: return frame.AddFogBlendDrawPacket(surface, 0, &scene.lights[0], 0, SFR_GLOBAL, 0);
	default: return frame.AddDrawPacket(surface, category, 0, 0);
	}
}

// The frame's readiness and lighting for the current cvars, as frame preparation runs them.
void Classify(const kaScenePacketFrame &frame, const kaRenderGraph &graph, modernGLExecutorStats_s &s) {
	// The analysis runs on both sides of the finalize step, so the readiness used below is
	// computed with whatever that step recorded in the stats.
	R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(frame, graph, s);
	R_ModernGLExecutor_FinalizeModernVisibleCompatibility(frame, s);
	R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(frame, graph, s);
	// The pass requests as frame preparation derives them from the readiness.
	const modernGLFrameRequests_s r = R_ModernGLExecutor_FrameRequests(frame);
	// Replacing the frame needs all three conditions, and the lines below widen the requests from
	// it. With canReplace set, the deferred, G-buffer, depth and forward passes are all requested.
	// With the frame blocked, only the individual requests count. The deferred request has to be
	// set before the G-buffer request that reads it.
	s.canReplace = r.visible && rg_modernGLExecutorVisibleCompositeProgram != 0 && !s.modernVisible.blocked;
	s.deferred.req = r.deferred || s.canReplace;
	s.gbuffer.req = s.deferred.req || r.opaque;
	s.visibleDepth.req = r.depth || s.canReplace || r.hizOcclusion;
	s.modernForwardPlus.req = s.canReplace || r.forward;
	// The gates get the plain requests from r, not the widened req fields set just above.
	R_ModernGLExecutor_RecordPassGates(s, r.depth, r.opaque, r.deferred, r.forward);
	R_ModernGLExecutor_ClassifyModernVisibleLighting(frame, s);
}

} // namespace

// Builds one frame with every kind of view, runs the executor's analysis and plans on it, then
// checks the ownership counters. It works on the executor's global stats and plans, so their
// earlier contents are overwritten. A missing shader library or locked cvars end the test without
// a failure.
bool RendererModernCompatibility_RunSelfTest() {
	rendererModernSelfTest_t t("RendererModernCompatibility");
	if (!t.LibraryReady()) {
		return t.Pass("shader library unavailable");
	}
	t.cvars.ForceBool(r_rendererModernVisible, true);
	// Zero sets no parity bit, which gives the baseline that the per-domain loop near the end is
	// compared with.
	t.cvars.ForceInteger(r_rendererModernLightingParity, 0);
	if (t.ForcedCVarsLocked()) {
		return true;
	}
	rendererModernGLSelfTestSurfaceScene_t scene;
	if (!scene.Init(t, 1, nullptr, true)) {
		return false;
	}
	kaScenePacketFrame &frame = *scene.frame;
	if (!t.Require(scene.BeginScene())) {
		return t.Fail("could not add world scene");
	}
	const renderPassCategory_t world[7] = {RPC_DEPTH,      RPC_STENCIL_SHADOW, RPC_SHADOW_MAP, RPC_ARB2_INTERACTION,
	                                       RPC_LIGHT_GRID, RPC_AMBIENT,        RPC_FOG_BLEND};
	for (renderPassCategory_t category : world) {
		if (!t.Require(AddWorldPass(scene, category))) {
			return t.Fail("could not add %s draw pass", RenderPassCategory_Name(category));
		}
	}
	frame.FinishScene();
	// The GUI view has no entities; the subview and the render-demo view see the same triangle.
	viewDef_s gui = scene.view, subview = scene.view, demo = scene.view;
	// The three views are struct copies, so these edits leave scene.view alone. They are handed
	// over by address and live until the function returns, past the last Classify call.
	gui.entities = nullptr;
	gui.lights = nullptr;
	subview.subview = true;
	// This is the only field changed from the world view, so the render-demo count checked below
	// hangs on it.
	demo.request.viewID = -1;
	if (!t.Require(frame.AddScene(&gui, true) && frame.AddPass(RPC_GUI, true, false) &&
	               frame.AddDrawPacket(&scene.surfaces[0], RPC_GUI, 0, 0))) {
		return t.Fail("could not add GUI scene");
	}
	frame.FinishScene();
	if (!t.Require(frame.AddScene(&subview, true) && frame.AddPass(RPC_AMBIENT, true, false) &&
	               frame.AddDrawPacket(&scene.surfaces[0], RPC_AMBIENT, 0, 0))) {
		return t.Fail("could not add subview scene");
	}
	frame.FinishScene();
	if (!t.Require(frame.AddScene(&demo, true) && frame.AddPass(RPC_AMBIENT, true, false) &&
	               frame.AddDrawPacket(&scene.surfaces[0], RPC_AMBIENT, 0, 0))) {
		return t.Fail("could not add render-demo scene");
	}
	frame.FinishScene();
	// Each command pass gets a scene of its own with a null view and no draw packet.
	const renderPassCategory_t commands[8] = {RPC_DEFERRED_RESOLVE, RPC_FORWARD_PLUS, RPC_SSAO,
	                                          RPC_MOTION_BLUR,      RPC_BLOOM,        RPC_AUTHORED_POST,
	                                          RPC_SPECIAL_EFFECTS,  RPC_PRESENT};
	for (renderPassCategory_t category : commands) {
		const bool added = frame.AddScene(nullptr, true) && frame.AddPass(category, true, true);
		if (added) {
			frame.FinishScene();
		}
		if (!t.Require(added)) {
			return t.Fail("could not add %s command pass", RenderPassCategory_Name(category));
		}
	}
	scene.FinishFrame();
	const kaRenderGraph &graph = *scene.graph;

	// These are the live stats, not a private copy. The order matters: the draw plan is built from
	// the frame, the submit plan from the draw plan, and Classify runs last, once the plan counts,
	// shadows and clusters are in place.
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	R_ModernGLExecutor_AnalyzeFrame(frame, graph, true, rg_modernGLExecutorAvailable, rg_modernGLExecutorInitialized,
	                                rg_modernGLExecutorVAO != 0, rg_modernGLExecutorFrameUBO != 0, s);
	rg_modernGLDrawPlan.Build(frame, graph);
	R_ModernGLExecutor_CopyDrawPlanStats(s, rg_modernGLDrawPlan.Stats());
	rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan);
	R_ModernGLExecutor_CopySubmitPlanStats(s, rg_modernGLSubmitPlan.Stats());
	R_ModernShadowPlanner_PrepareFrame(frame, r_shadows.GetBool());
	R_ModernClusteredLighting_PrepareFrame(frame, true);
	Classify(frame, graph, s);

	// These are references into the stats, not copies, so after each later Classify call they show
	// the new results.
	const auto &c = s.modernCompatibility;
	const auto &v = s.modernVisible;
	// The frame holds 7 world passes, 3 from the extra views and 8 command passes, 18 in all. The
	// check asks for an inventory of at least 17.
	if (!t.Require(c.ready && c.inventory > 16 && v.present > 0)) {
		return t.Fail("inventory coverage mismatch (ready=%d inventory=%d present=%d)", c.ready ? 1 : 0, c.inventory,
		              v.present);
	}
	// The GUI is the one group that must have no fallback at all. The post and subview checks
	// below require some.
	if (!t.Require(c.gui.pass > 0 && c.gui.draws > 0 && c.gui.ready > 0 && c.gui.fallback == 0)) {
		return t.Fail("GUI ownership mismatch (pass=%d draws=%d ready=%d fallback=%d)", c.gui.pass, c.gui.draws,
		              c.gui.ready, c.gui.fallback);
	}
	// The graph count is exact while the other two are lower bounds, so a change to the command
	// list above may need a new number here.
	if (!t.Require(c.post.graph == 4 && c.post.fallback > 0 && c.post.copy > 0)) {
		return t.Fail("post ownership mismatch (graph=%d fallback=%d copy=%d)", c.post.graph, c.post.fallback, c.post.copy);
	}
	if (!t.Require(c.subview.fallback > 0 && c.subview.demo > 0 && c.subview.deterministic)) {
		return t.Fail("subview/render-demo ownership mismatch");
	}
	// Every draw packet in this frame uses surfaces[0], so these five counts do not come from five
	// different surfaces.
	if (!t.Require(c.vuz.particle > 0 && c.vuz.trail > 0 && c.vuz.beam > 0 && c.vuz.decal > 0 && c.vuz.material > 0)) {
		return t.Fail("VUZ fallback category mismatch");
	}
	// All four gates must report that they were skipped because the frame is blocked, not merely
	// that they did not run.
	if (!t.Require(s.depthGate.skipBlocked && s.gbufferGate.skipBlocked && s.deferredGate.skipBlocked &&
	               s.forwardGate.skipBlocked)) {
		return t.Fail("blocked pass gate mismatch (blocked=%d depth=%d gbuffer=%d deferred=%d forward=%d)",
		              s.modernVisible.blocked ? 1 : 0, s.depthGate.skipBlocked ? 1 : 0, s.gbufferGate.skipBlocked ? 1 : 0,
		              s.deferredGate.skipBlocked ? 1 : 0, s.forwardGate.skipBlocked ? 1 : 0);
	}
	// A blocked frame is the expected outcome here. Owner fallbacks are part of the total, so the
	// total may be larger but never smaller.
	if (!t.Require(v.blocked && v.ownerFallback > 0 && v.fallback >= v.ownerFallback)) {
		return t.Fail("fallback policy mismatch");
	}
	const auto &lighting = s.modernLightingOwnership;
	if (!t.Require(lighting.lightGrid.pass > 0 && lighting.lightGrid.draws > 0)) {
		return t.Fail("light-grid draw classification mismatch");
	}
	const int saved = r_rendererModernLightingParity.GetInteger();
	char before[64];
	R_ModernGLExecutor_ProvenLightingContracts(saved, before, sizeof(before));
	// Copied by value because v refers to the live stats. Through the reference, the comparison at
	// the end would test the fields against themselves.
	const bool lightingBefore = v.lighting, gridBefore = v.lightGrid;
	// The order follows the parity bits: index 0 is value 1, index 1 is 2, index 2 is 4 and index
	// 3 is 8.
	const char *const domains[4] = {"interaction", "fog-blend", "light-grid", "shadow"};
	for (int i = 0; i < 4; i++) {
		// Declared inside the loop so that each force ends with its turn. The check after the loop
		// relies on the cvar being back at its earlier value.
		rendererModernSelfTestCVars_t parity;
		parity.ForceInteger(r_rendererModernLightingParity, 1 << i);
		if (t.ForcedCVarsLocked(&parity)) {
			return true;
		}
		char proven[64];
		R_ModernGLExecutor_ProvenLightingContracts(r_rendererModernLightingParity.GetInteger(), proven, sizeof(proven));
		Classify(frame, graph, s);
		// The match is on the whole string, so with value 4 the text must be "light-grid" alone. A
		// second domain in the text would fail.
		if (!t.Require(std::strcmp(proven, domains[i]) == 0 && lighting.override_ == (1 << i))) {
			return t.Fail("parity contract is not per-domain");
		}
	}
	// The stats still hold the result for the last bit, 8, so they are classified again before the
	// comparison with the baseline.
	Classify(frame, graph, s);
	char after[64];
	R_ModernGLExecutor_ProvenLightingContracts(r_rendererModernLightingParity.GetInteger(), after, sizeof(after));
	if (!t.Require(std::strcmp(before, after) == 0 && v.lighting == lightingBefore && v.lightGrid == gridBefore)) {
		return t.Fail("parity contract did not restore");
	}
	return t.Pass("inventory=%d owners=%d/%d gui=%d/%d post=%d/%d subview=%d demo=%d effects=%d fallback=%d blocked=%d "
	              "light=%d grid=%d shadow=%d blockedSkips=%d blocker='%s'",
	              c.inventory, c.modern, c.legacy, c.gui.ready, c.gui.draws, c.post.graph, c.post.fallback,
	              c.subview.fallback, c.subview.demo, c.vuz.fallback, v.fallback, v.blocked ? 1 : 0,
	              v.lighting ? 1 : 0, v.lightGrid ? 1 : 0, v.shadow ? 1 : 0,
	              (s.depthGate.skipBlocked ? 1 : 0) + (s.gbufferGate.skipBlocked ? 1 : 0) +
	                  (s.deferredGate.skipBlocked ? 1 : 0) + (s.forwardGate.skipBlocked ? 1 : 0),
	              s.blocker);
}
