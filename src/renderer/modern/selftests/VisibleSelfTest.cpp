// The modern visible frame on the synthetic triangle: the executor's whole frame sequence over a
// depth and an ambient pass and a present command, then the composition into the post hand-off's
// target and the window, with the executor's per-frame state reset afterwards.

#include "engine/common/Common.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/executor/VisibleComposition.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/system/RenderCVars.h"

namespace {

// What the test's frame leaves in the executor, put back to a fresh start on every way out; the
// next real frame rebuilds it.
struct rendererModernVisibleExecutorStateReset_t {
	// Running this from a destructor covers each return after the object is constructed. As the
	// object is declared after the test helper and the scene, it is destroyed first, while both
	// still exist.
	~rendererModernVisibleExecutorStateReset_t() {
		R_ModernGLExecutor_ResetPassOwnershipTable("modern-visible-selftest-complete");
		rg_modernGLDrawPlan.Clear();
		rg_modernGLSubmitPlan.Clear();
		// Incremented, not zeroed: a revision number remembered during the test frame then no
		// longer matches, whereas zero could equal an old one.
		rg_modernGLShadowBindingsRevision++;
		rg_modernGLSubmitUniformMemoValid = false;
		rg_modernGLClusterBlockBoundProgramCount = 0;
		rg_modernGLShadowUniformProgramCount = 0;
		rg_modernGLDepthRangeKnown = false;
		rg_modernGLShadowSnapshotRevision = -1;
		rg_modernGLShadowSnapshotFrameCount = -1;
		R_ModernGLExecutor_ResetStats(rg_modernGLExecutorStats, r_rendererModernExecutor.GetBool());
	}
};

} // namespace

bool RendererModernVisible_RunSelfTest() {
	rendererModernSelfTest_t t("RendererModernVisible");
	// A switched-off renderer or an unavailable shader library counts as a pass, so the test can
	// run on setups that don't use this path.
	if (!r_rendererModernVisible.GetBool()) {
		return t.Pass("disabled");
	}
	if (!t.LibraryReady()) {
		return t.Pass("shader library unavailable");
	}
	// The composite program is demanded only when the executor is live. Without it the test goes
	// on and checks pass ownership alone.
	const bool live = R_ModernSelfTest_ExecutorLive();
	if (live && !t.Require(rg_modernGLExecutorVisibleCompositeProgram != 0)) {
		return t.Fail("visible composite program unavailable");
	}
	if (!t.Require(R_ModernSelfTest_ProgramReady(MGSP_DEFERRED_LIGHT_RESOLVE) &&
	               R_ModernSelfTest_ProgramReady(MGSP_CLUSTERED_FORWARD_OPAQUE) &&
	               R_ModernSelfTest_ProgramReady(MGSP_CLUSTERED_FORWARD_ALPHA_TEST) &&
	               R_ModernSelfTest_ProgramReady(MGSP_TRANSPARENT_FORWARD))) {
		return t.Fail("deferred or forward+ programs unavailable");
	}
	t.cvars.ForceBool(r_shadows, false);
	t.cvars.ForceInteger(r_rendererModernDeferredDebug, 1);
	// With a cvar locked the frame would run under other settings than the checks expect, so the
	// test ends with true before a scene is built.
	if (t.ForcedCVarsLocked()) {
		return true;
	}
	rendererModernGLSelfTestSurfaceScene_t scene;
	if (!scene.Init(t, 3, nullptr, true)) {
		return false;
	}
	kaScenePacketFrame &frame = *scene.frame;
	if (!t.Require(scene.BeginScene() && frame.AddPass(RPC_DEPTH, true, false))) {
		return t.Fail("could not build depth packet scene");
	}
	// Surfaces 0 and 1 go into the depth pass here and again into the ambient pass below, with the
	// same indexes.
	for (int i = 0; i < 2; i++) {
		if (!t.Require(frame.AddDrawPacket(&scene.surfaces[i], RPC_DEPTH, i, 0))) {
			return t.Fail("could not add depth draw packet");
		}
	}
	if (!t.Require(frame.AddPass(RPC_AMBIENT, true, false))) {
		return t.Fail("could not add ambient pass");
	}
	for (int i = 0; i < 2; i++) {
		if (!t.Require(frame.AddDrawPacket(&scene.surfaces[i], RPC_AMBIENT, i, 0))) {
			return t.Fail("could not add ambient draw packet");
		}
	}
	frame.FinishScene();
	// The present command is a view-less scene of its own, as the back end records the swap.
	frame.AddCommandPacket(SPC_UNKNOWN);
	// The pass is added only if the scene was. The result is kept and tested after FinishScene, so
	// the scene is closed on failure too.
	const bool present = frame.AddScene(nullptr, false) && frame.AddPass(RPC_PRESENT, true, true);
	frame.FinishScene();
	if (!t.Require(present)) {
		return t.Fail("could not add present command packet");
	}
	scene.FinishFrame();
	const kaRenderGraph &graph = *scene.graph;
	// Only depth, ambient and present passes were recorded above, so the resolve and forward+
	// passes have to come from the graph. A negative resource index means not found.
	if (!t.Require(graph.HasPass(RPC_DEFERRED_RESOLVE) && graph.HasPass(RPC_FORWARD_PLUS) &&
	               graph.HasPass(RPC_PRESENT) && graph.FindResource("deferredLight") >= 0 &&
	               graph.FindResource("sceneColor") >= 0 && graph.FindResource("hybridSceneColor") >= 0 &&
	               graph.FindResource("backBuffer") >= 0)) {
		return t.Fail("graph composition resources missing");
	}
	const bool graphLive = R_RenderGraphResources_Stats().available;
	// Declared after the packet and graph checks, whose early returns come before the executor is
	// given the frame, and ahead of the first call that changes its state.
	rendererModernVisibleExecutorStateReset_t reset;
	if (graphLive) {
		R_RenderGraphResources_PrepareFrame(graph, 640, 480);
	}
	R_ModernGLExecutor_PrepareFrame(frame, graph);
	R_GLStateCache_InvalidateAll("RendererModernVisible self-test post target");
	R_ModernGLExecutor_ComposeVisibleSceneForPost();
	R_ModernGLExecutor_ComposeVisibleFrame();
	// These are references into the global stats, not copies. The messages below still show the
	// frame's numbers because a return expression is evaluated before the reset object's
	// destructor clears them.
	const modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	const auto &v = s.modernVisible;
	// Ownership is decided without drawing, so this holds with or without a live executor: nothing
	// blocked, no legacy or fallback owner, and at least one present.
	if (!t.Require(!v.blocked && v.legacy == 0 && v.ownerFallback == 0 && v.present > 0)) {
		return t.Fail("owner selection mismatch (blocked=%d legacy=%d ownerFallback=%d present=%d blocker=%s)",
		              v.blocked ? 1 : 0, v.legacy, v.ownerFallback, v.present, s.blocker);
	}
	const auto &restores = s.modernLowOverhead.restores;
	// Copies, pixels and state restores need both real graph resources and a live executor. Entry
	// 0 counts soft restores and entry 1 full ones.
	if (graphLive && live) {
		if (!t.Require(restores[0] > 0 && restores[1] > 0)) {
			return t.Fail("soft/full restore policy was not exercised (soft=%d full=%d)", restores[0], restores[1]);
		}
		if (!t.Require(v.exec && v.res && v.program && v.source && v.hybrid && v.composedFlag && v.composed > 0 &&
		               v.copies > 0 && v.pixels > 0)) {
			return t.Fail("composition execution mismatch (exec=%d res=%d program=%d source=%d hybrid=%d composed=%d "
			              "copies=%d pixels=%d status=%s)",
			              v.exec ? 1 : 0, v.res ? 1 : 0, v.program ? 1 : 0, v.source ? 1 : 0, v.hybrid ? 1 : 0,
			              v.composed, v.copies, v.pixels, s.status);
		}
	}
	return t.Pass("program=%d res=%d source=%d hybrid=%d backBuffer=%d shadow=%d hdr=%d postHandoff=%d composed=%d "
	              "postComposed=%d copies=%d pixels=%d owners=%d/%d passes=%d clears=%d restores=%d/%d",
	              v.program ? 1 : 0, v.res ? 1 : 0, v.source ? 1 : 0, v.hybrid ? 1 : 0, v.backBuffer ? 1 : 0,
	              v.shadow ? 1 : 0, v.hdr ? 1 : 0, v.postHandoff ? 1 : 0, v.composed, v.postComposed, v.copies,
	              v.pixels, v.modern, v.legacy, s.passes[0], v.clear, restores[0], restores[1]);
}
