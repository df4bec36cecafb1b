// The executor's contracts and the visible depth path, on the synthetic triangle.

#include <memory>

#include "engine/common/Common.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "renderer/system/RendererContracts.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// True only when the default material exists and the single draw asked about is expected to be
// drawable. It guards the draw-plan check, so that a setup unable to draw the material does not
// count as a failure.
bool DefaultMaterialFullySupported(const kaScenePacketFrame &frame) {
	return tr.defaultMaterial != nullptr && R_ModernSelfTest_ExpectedDraws(frame, 1) == 1;
}

// The live part of the executor's test: the triangle through a legacy draw-view command, the
// analysis with every availability flag set, private plans, then the executor's own objects.
bool RunFrameSelfTest(rendererModernSelfTest_t &t) {
	rendererModernGLSelfTestSurfaceScene_t scene;
	if (!scene.Init(t, 2, nullptr, false)) {
		return false;
	}
	scene.BuildFromLegacyCommand();
	const kaScenePacketFrame &frame = *scene.frame;
	const kaRenderGraph &graph = *scene.graph;
	const int packets = frame.NumDrawPackets();
	// Coverage is all or nothing: with a default material every packet should resolve, without one
	// none should.
	const int expected = tr.defaultMaterial != nullptr ? packets : 0;

	// The stats and plans are allocated on the heap because they are large. A submit plan holds
	// 4096 commands inline, and their two matrices alone take 128 bytes each, or 512 KB.
	std::unique_ptr<modernGLExecutorStats_s> stats(new modernGLExecutorStats_s);
	modernGLExecutorStats_s &s = *stats;
	R_ModernGLExecutor_AnalyzeFrame(frame, graph, true, true, true, true, true, s);
	std::unique_ptr<kaModernGLDrawPlan> plan(new kaModernGLDrawPlan);
	std::unique_ptr<kaModernGLSubmitPlan> submit(new kaModernGLSubmitPlan);
	plan->Build(frame, graph);
	R_ModernGLExecutor_CopyDrawPlanStats(s, plan->Stats());
	// The commands keep pointers to the draw plan's entries, so the draw plan must outlive them.
	// As submit is declared after plan, it is also destroyed first.
	submit->Build(*plan);
	R_ModernGLExecutor_CopySubmitPlanStats(s, submit->Stats());

	// passes[0] counts the prepared passes and passes[1] those in the graph. Each graph pass has
	// to be prepared or fall back, so 3 prepared and 1 fallback must match 4 in the graph.
	if (!t.Require(s.passes[0] >= 1 && s.passes[0] + s.fallback == s.passes[1])) {
		return t.Fail("pass preparation mismatch (prepared=%d fallback=%d graph=%d)", s.passes[0], s.fallback,
		              s.passes[1]);
	}
	// Every packet counts as prepared even without a default material. In that case only the
	// material count drops to 0.
	if (!t.Require(s.prepared == packets && s.material == expected)) {
		return t.Fail("draw preparation mismatch (prepared=%d material=%d packets=%d)", s.prepared, s.material, packets);
	}
	if (!t.Require(s.material == expected && s.resources == expected && s.geometry == expected)) {
		return t.Fail("material/resource/geometry coverage mismatch (material=%d resources=%d geometry=%d expected=%d)",
		              s.material, s.resources, s.geometry, expected);
	}
	// The checks so far need no live GL objects, so their absence ends the test as a pass, with a
	// message that says so.
	if (!R_ModernSelfTest_ExecutorLive()) {
		return t.Pass("analysis only; live GL3 VAO/UBO objects unavailable");
	}
	if (!t.Require(rg_modernGLExecutorVAO != 0 && rg_modernGLExecutorFrameUBO != 0 &&
	               rg_modernGLExecutorHiZReduceProgram != 0 && rg_modernGLExecutorHiZFBO != 0)) {
		return t.Fail("live GL object state mismatch");
	}
	modernGLExecutorStats_s &live = rg_modernGLExecutorStats;
	if (rg_modernGLExecutorFeatures.gpuDriven) {
		if (!t.Require(rg_modernGLExecutorVertexBindingReady)) {
			return t.Fail("GL43 vertex-binding layout path unavailable");
		}
		if (!t.Require(rg_modernGLExecutorGpuDrivenReady && rg_modernGLExecutorSceneSSBO != 0 &&
		               rg_modernGLExecutorIndirectBuffer != 0 && rg_modernGLExecutorDrawRecordSSBO != 0 &&
		               rg_modernGLExecutorDrawRecordIndexBuffer != 0 && rg_modernGLExecutorBucketSSBO != 0 &&
		               rg_modernGLExecutorValidationSSBO != 0 && rg_modernGLExecutorComputeProgram != 0)) {
			return t.Fail("GL43 GPU-driven resources unavailable");
		}
		// UpdateGpuDrivenBuffers takes no plan argument, so the frame is analysed and planned
		// again into the global stats and plans, which the private ones above do not touch.
		R_ModernGLExecutor_AnalyzeFrame(frame, graph, true, true, true, true, true, live);
		rg_modernGLDrawPlan.Build(frame, graph);
		R_ModernGLExecutor_CopyDrawPlanStats(live, rg_modernGLDrawPlan.Stats());
		rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan);
		R_ModernGLExecutor_CopySubmitPlanStats(live, rg_modernGLSubmitPlan.Stats());
		R_ModernGLExecutor_UpdateGpuDrivenBuffers(live, true);
		// The GL state is handed back before the check, so a failing return does not leave the
		// GPU-driven bindings behind.
		R_ModernGLExecutor_FullRestoreForLegacyHandoff(live, true);
		const auto &g = live.modernGpuDrivenMDI;
		// With no planned draws there is nothing to upload or dispatch, so zero counts are
		// accepted then.
		if (!t.Require(live.planDraws == 0 || (g.sceneRecords > 0 && g.dispatches > 0))) {
			return t.Fail("GL43 scene SSBO/compute validation did not run (scene=%d dispatches=%d)", g.sceneRecords,
			              g.dispatches);
		}
		// The GPU-driven work was counted in the global stats. Copying the counters lets the
		// closing message, which reads the private stats, report them.
		s.modernGpuDrivenMDI = g;
	}
	if (rg_modernGLExecutorFeatures.lowOverhead) {
		if (!t.Require(rg_modernGLExecutorLowOverheadReady)) {
			return t.Fail("GL45 DSA/multi-bind path unavailable");
		}
		// Unlike the block above, this one counts into the private stats. The update and the bind
		// are both needed, as the check below wants at least one DSA update and one multi-bind.
		R_ModernGLExecutor_UpdateFrameUBO(s);
		R_ModernGLExecutor_BindFrameUniformBuffer(s);
		R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
		if (!t.Require(s.modernLowOverhead.dsaUpdates >= 1 && s.modernLowOverhead.bufferMultiBind >= 1)) {
			return t.Fail("GL45 dedicated-frame-UBO DSA/multi-bind path was not exercised");
		}
	}
	// Where the default material is not fully supported, the left side is false and Require is not
	// even called, so an empty plan passes.
	if (DefaultMaterialFullySupported(frame) && !t.Require(s.plan && s.planDraws > 0 && s.submitDraws > 0)) {
		return t.Fail("draw-plan readiness mismatch (plan=%d planned=%d submitted=%d)", s.plan ? 1 : 0, s.planDraws,
		              s.submitDraws);
	}
	const auto &g = s.modernGpuDrivenMDI;
	const auto &lo = s.modernLowOverhead;
	const auto &vi = s.modernVertexInput;
	// The vertexBinding figure is 1 when either the private stats or the global ready flag says
	// so, because || binds tighter than the conditional operator.
	return t.Pass("gpuScene=%d indirect=%d drawRecords=%d buckets=%d dispatches=%d sortEligible=%d sortSaved=%d "
	              "textureTable=%d vertexBinding=%d dsa=%d multiBind=%d uploadStream=%d hizReduce=%d",
	              g.sceneRecords, g.indirectRecords, g.drawRecords, g.buckets, g.dispatches, s.submitSort.eligible,
	              s.submitSort.saved, lo.textureTable[1] ? 1 : 0, vi.vertexBinding || rg_modernGLExecutorVertexBindingReady ? 1 : 0,
	              lo.dsaUpdates, lo.bufferMultiBind, g.uploadStream[0], rg_modernGLExecutorHiZReduceProgram != 0 ? 1 : 0);
}

} // namespace

// Runs the checks that need no live shader library first, then the frame test if the library is
// ready.
bool RendererModernGLExecutor_RunSelfTest() {
	rendererModernSelfTest_t t("RendererModernGLExecutor");
	const rendererVertexLayoutDesc_s &layout = RendererContracts_LegacyDrawVertLayout();
	// The layout must validate and have a single stream with a stride of at most 64 bytes.
	if (!t.Require(RendererContracts_ValidateVertexLayout(layout) && layout.streamCount == 1 &&
	               layout.streams[0].stride <= 64)) {
		return t.Fail("draw-vertex layout support gate mismatch");
	}
	// The tests run in this order and the first failure stops the rest. No message is added here
	// for it.
	if (!RendererSpecularProbeAtlas_RunSelfTest() || !RendererModernGLShaderLibrary_RunSelfTest() ||
	    !RendererModernGLDrawPlan_RunSelfTest() || !RendererModernGLSubmitPlan_RunSelfTest()) {
		return false;
	}
	if (!t.LibraryReady()) {
		common->Printf("RendererModernGLExecutor self-test passed (CPU contracts; live modern shader path unavailable)\n");
		return true;
	}
	return RunFrameSelfTest(t);
}

// Sends two depth and two shadow packets through private draw and submit plans, then checks the
// live depth objects and graph resources where they exist.
bool RendererVisiblePath_RunSelfTest() {
	rendererModernSelfTest_t t("RendererVisiblePath");
	if (!t.LibraryReady()) {
		return t.Pass("shader library unavailable");
	}
	rendererModernGLSelfTestSurfaceScene_t scene;
	if (!scene.Init(t, 2, nullptr, true)) {
		return false;
	}
	kaScenePacketFrame &frame = *scene.frame;
	// The built flag carries the first failure forward: each later loop and call is skipped once
	// it is false, and the scene and frame are then not finished.
	bool built = scene.BeginScene() && frame.AddPass(RPC_DEPTH, true, true);
	for (int i = 0; built && i < 2; i++) {
		built = frame.AddDrawPacket(&scene.surfaces[i], RPC_DEPTH, i, 0);
	}
	built = built && frame.AddPass(RPC_SHADOW_MAP, true, true);
	for (int i = 0; built && i < 2; i++) {
		// Both shadow packets use lights[0], so the two surfaces are casters of the same light.
		built = frame.AddShadowDrawPacket(&scene.surfaces[i], RPC_SHADOW_MAP, i, &scene.lights[0], 0, 1, i);
	}
	if (built) {
		frame.FinishScene();
		scene.FinishFrame();
	}
	const kaRenderGraph &graph = *scene.graph;
	// built is tested first, so the graph of an unfinished frame is not queried.
	if (!t.Require(built && frame.NumDrawPackets() == 4 && graph.HasPass(RPC_DEPTH) && graph.HasPass(RPC_SHADOW_MAP))) {
		return t.Fail("could not build depth/shadow packet frame");
	}
	const modernGLShaderProgramInfo_s *depth = R_ModernSelfTest_ReadyProgram(MGSP_DEPTH);
	const modernGLShaderProgramInfo_s *shadow = R_ModernSelfTest_ReadyProgram(MGSP_SHADOW_DEPTH);
	if (!t.Require(depth != nullptr && shadow != nullptr)) {
		return t.Fail("depth/shadow programs unavailable");
	}
	// OpenGL gives -1 for a uniform the program does not have. Both depth programs need the
	// texture and the parameters, or alpha-tested surfaces could not be cut out in depth.
	if (!t.Require(depth->uMainTexture >= 0 && depth->uLocalParams >= 0 && shadow->uMainTexture >= 0 &&
	               shadow->uLocalParams >= 0)) {
		return t.Fail("alpha-aware depth bindings unavailable");
	}
	const int expected = R_ModernSelfTest_ExpectedDraws(frame, 4);
	std::unique_ptr<kaModernGLDrawPlan> plan(new kaModernGLDrawPlan);
	std::unique_ptr<kaModernGLSubmitPlan> submit(new kaModernGLSubmitPlan);
	plan->Build(frame, graph);
	const modernGLDrawPlanStats_s &p = plan->Stats();
	// Shadow packets count as depth draws too, so no draw may land in the material family. Each of
	// the 4 packets is drawn or falls back: if 3 are expected, 1 fallback must be recorded.
	if (!t.Require(p.sourcePackets == 4 && p.depthDraws == expected && p.materialFamilyDraws == 0 &&
	               p.fallbackPackets == 4 - expected && !p.overflow)) {
		return t.Fail("draw-plan depth coverage mismatch (packets=%d depth=%d material=%d fallback=%d expected=%d)",
		              p.sourcePackets, p.depthDraws, p.materialFamilyDraws, p.fallbackPackets, expected);
	}
	submit->Build(*plan);
	const modernGLSubmitPlanStats_s &c = submit->Stats();
	// The submit plan must turn every draw-plan entry into a command, hence the same depth count
	// and no fallbacks of its own.
	if (!t.Require(c.ready && c.depthCommands == expected && c.materialCommands == 0 && c.fallbacks == 0)) {
		return t.Fail("submit-plan depth readiness mismatch (ready=%d depth=%d material=%d fallback=%d)", c.ready ? 1 : 0,
		              c.depthCommands, c.materialCommands, c.fallbacks);
	}
	const bool live = R_ModernSelfTest_ExecutorLive();
	if (live && !t.Require(rg_modernGLExecutorVAO != 0 && rg_modernGLExecutorDepthOverlayProgram != 0)) {
		return t.Fail("live VAO or depth overlay program unavailable");
	}
	bool sceneDepth = false, shadowMap = false;
	// Without graph resources both flags stay false and the test still passes, printing them as 0.
	if (R_RenderGraphResources_Stats().available) {
		// The resources are prepared for the graph before the lookup by name, as the checks need
		// real texture and framebuffer names.
		R_RenderGraphResources_PrepareFrame(graph, 640, 480);
		const renderGraphResourceHandle_s *d = R_RenderGraphResources_FindHandle("sceneDepth");
		const renderGraphResourceHandle_s *m = R_RenderGraphResources_FindHandle("shadowMap");
		sceneDepth = d != nullptr && d->texture != 0 && d->framebuffer != 0;
		// The shadow map must also be of depth type, which is not asked of sceneDepth here.
		shadowMap = m != nullptr && m->texture != 0 && m->framebuffer != 0 && m->type == RG_RESOURCE_DEPTH;
		if (!t.Require(sceneDepth && shadowMap)) {
			return t.Fail("graph depth resources unavailable");
		}
	}
	// The printed figures are 0 or 1 flags, not draw counts.
	return t.Pass("depth=%d shadow=%d sceneDepth=%d shadowMap=%d overlay=%d", p.depthDraws > 0 ? 1 : 0,
	              c.depthCommands > 0 ? 1 : 0, sceneDepth ? 1 : 0, shadowMap ? 1 : 0,
	              rg_modernGLExecutorDepthOverlayProgram != 0 ? 1 : 0);
}
