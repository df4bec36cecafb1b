// The clustered forward+ pass on the synthetic triangle: opaque draws of two surfaces lit by the
// two lights and a transparent third, through the executor's own plans into "sceneColor".

#include "engine/common/Common.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderCVars.h"

// Builds the packets, prepares the lighting and plans, then submits depth and forward+ for real.
// The submit calls take only the stats, so the frame has to go through the global plans, whose
// earlier contents are lost.
bool RendererForwardPlus_RunSelfTest() {
	rendererModernSelfTest_t t("RendererForwardPlus");
	// Either cvar is enough to run the test. It is skipped only when both are off.
	if (!r_rendererModernVisible.GetBool() && !r_rendererForwardPlus.GetBool()) {
		return t.Pass("disabled");
	}
	if (!t.LibraryReady()) {
		return t.Pass("shader library unavailable");
	}
	const modernGLShaderProgramInfo_s *opaque = R_ModernSelfTest_ReadyProgram(MGSP_CLUSTERED_FORWARD_OPAQUE);
	const modernGLShaderProgramInfo_s *alpha = R_ModernSelfTest_ReadyProgram(MGSP_CLUSTERED_FORWARD_ALPHA_TEST);
	const modernGLShaderProgramInfo_s *transparent = R_ModernSelfTest_ReadyProgram(MGSP_TRANSPARENT_FORWARD);
	// The null checks come first, so the binding checks are reached only with three ready
	// programs.
	if (!t.Require(opaque != nullptr && alpha != nullptr && transparent != nullptr &&
	               R_ModernGLExecutor_ShadowBindingContractReady(opaque, "RendererForwardPlus opaque") &&
	               R_ModernGLExecutor_ShadowBindingContractReady(alpha, "RendererForwardPlus alpha-test") &&
	               R_ModernGLExecutor_ShadowBindingContractReady(transparent, "RendererForwardPlus transparent"))) {
		return t.Fail("clustered forward programs unavailable");
	}
	// Occlusion is turned off so that it cannot lower the draw counts checked at the end.
	t.cvars.ForceBool(r_rendererOcclusion, false);
	if (t.ForcedCVarsLocked()) {
		return true;
	}
	rendererModernGLSelfTestSurfaceScene_t scene;
	if (!scene.Init(t, 3, nullptr, true, 0.01f)) {
		return false;
	}
	// Surface 2 stores a pointer to this object's material, so the object has to stay in scope
	// until the last submission.
	kaSelfTestMaterial translucent;
	if (!translucent.Parse("{ translucent sort decal { blend blend map _white } }")) {
		return t.Fail("could not parse synthetic translucent material");
	}
	scene.surfaces[2].surfMaterial = translucent.material;
	// The surface carries its own sort key, which would still be that of the old material if only
	// the material were replaced.
	scene.surfaces[2].sortKey = translucent.material->GetSort();
	kaScenePacketFrame &frame = *scene.frame;
	if (!t.Require(scene.BeginScene() && frame.AddPass(RPC_DEPTH, true, false))) {
		return t.Fail("could not build depth packet scene");
	}
	// Only the two opaque surfaces lay down depth. The translucent one is left out here and in the
	// interaction pass.
	for (int i = 0; i < 2; i++) {
		if (!t.Require(frame.AddDrawPacket(&scene.surfaces[i], RPC_DEPTH, i, 0))) {
			return t.Fail("could not add depth draw packet");
		}
	}
	if (!t.Require(frame.AddPass(RPC_ARB2_INTERACTION, true, false))) {
		return t.Fail("could not add interaction pass");
	}
	// Surface i is paired with light i, so each of the two lights has one interaction.
	for (int i = 0; i < 2; i++) {
		if (!t.Require(frame.AddInteractionDrawPacket(&scene.surfaces[i], i, &scene.lights[i], i, SFR_LOCAL, i))) {
			return t.Fail("could not add interaction draw packet");
		}
	}
	// Forward+ owns the lit surfaces through their ambient packets, which take their interactions, and
	// draws the third, a translucent decal, in the transparent stage.
	if (!t.Require(frame.AddPass(RPC_AMBIENT, true, false) &&
	               frame.AddDrawPacket(&scene.surfaces[0], RPC_AMBIENT, 0, 0) &&
	               frame.AddDrawPacket(&scene.surfaces[1], RPC_AMBIENT, 1, 0) &&
	               frame.AddDrawPacket(&scene.surfaces[2], RPC_AMBIENT, 2, 0))) {
		return t.Fail("could not add transparent draw packet");
	}
	frame.FinishScene();
	scene.FinishFrame();
	const kaRenderGraph &graph = *scene.graph;
	// No forward+ pass was added above, so finding one shows that the graph derived it from the
	// packets.
	if (!t.Require(graph.HasPass(RPC_FORWARD_PLUS) && graph.FindResource("sceneColor") >= 0 &&
	               graph.FindResource("sceneDepth") >= 0 && graph.FindResource("clusterGrid") >= 0)) {
		return t.Fail("graph forward+ resources missing");
	}
	// The flag is kept because the final check uses it too: without graph resources there is no
	// target to draw into, and the counters are not enforced.
	const bool graphLive = R_RenderGraphResources_Stats().available;
	if (graphLive) {
		R_RenderGraphResources_PrepareFrame(graph, 640, 480);
	}
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	R_ModernShadowPlanner_PrepareFrame(frame, r_shadows.GetBool());
	R_ModernClusteredLighting_PrepareFrame(frame, true);
	// The lights' images reach the atlas the lit programs read only when the uploads are flushed.
	R_ModernLightImageAtlas_FlushUploads();
	R_ModernGLExecutor_AnalyzeFrame(frame, graph, true, rg_modernGLExecutorAvailable, rg_modernGLExecutorInitialized,
	                                rg_modernGLExecutorVAO != 0, rg_modernGLExecutorFrameUBO != 0, s);
	// The draw plan comes before the submit plan, whose commands point into it. Both must stay
	// unchanged until the submissions below are done.
	rg_modernGLDrawPlan.Build(frame, graph);
	R_ModernGLExecutor_CopyDrawPlanStats(s, rg_modernGLDrawPlan.Stats());
	rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan);
	R_ModernGLExecutor_CopySubmitPlanStats(s, rg_modernGLSubmitPlan.Stats());
	// The test sets the request itself instead of deriving it from the frame's requests, so the
	// pass is asked for whichever of the two cvars enabled the test.
	s.modernForwardPlus.req = true;
	R_ModernGLExecutor_RecordPipelinePolicy(s, false);
	R_ModernGLExecutor_UpdateFrameUBO(s);
	// The forward commands test against the depth already laid down: the depth packets are drawn
	// first, as a frame does, or they would test against whatever "sceneDepth" held before.
	s.visibleDepth.req = true;
	R_ModernGLExecutor_SubmitVisibleDepth(s);
	R_ModernGLExecutor_SubmitForwardPlus(s);
	// The state is restored before the results are checked, so a failing return also leaves the
	// legacy renderer its own GL state.
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
	R_ModernGLExecutor_RecordMetrics(s);
	const auto &f = s.modernForwardPlus;
	// The draw count must be nonzero, and so must the transparent count, which only surface 2 is
	// there to supply. If the graph resources or the executor are not live, Require is not called.
	if (graphLive && R_ModernSelfTest_ExecutorLive() &&
	    !t.Require(f.exec && f.res && f.cluster && s.shadowTextures.unitsReady && f.draws > 0 && f.transparent > 0 &&
	               f.reads > 0)) {
		return t.Fail("execution mismatch (exec=%d res=%d cluster=%d shadowTextures=%d draws=%d transparent=%d "
		              "reads=%d fallback=%d)",
		              f.exec ? 1 : 0, f.res ? 1 : 0, f.cluster ? 1 : 0, s.shadowTextures.unitsReady ? 1 : 0, f.draws,
		              f.transparent, f.reads, f.fallback);
	}
	// This is also reached without live objects, so zero draws in the message do not mean a
	// failure. The program count is fixed at 3 because all three were required above.
	return t.Pass("programs=3 res=%d scene=%d depth=%d cluster=%d shadowTextures=%d/%d draws=%d opaque=%d alpha=%d "
	              "transparent=%d fog=%d batches=%d fallback=%d effects=%d overdraw=%d reads=%d lights=%d point=%d "
	              "shadows=%d/%d/%d",
	              f.res ? 1 : 0, f.scene ? 1 : 0, f.depth ? 1 : 0, f.cluster ? 1 : 0,
	              s.shadowTextures.unitsReady ? 1 : 0, s.shadowTextures.bound, f.draws, f.opaque, f.alpha,
	              f.transparent, f.fog, f.batches, f.fallback, f.effects, f.overdraw, f.reads, f.lights, f.point,
	              f.shadow.mapped, f.shadow.fallback, f.shadow.skipped);
}
