// The pass-ownership table and the modern visibility test, checked on hand-filled records without
// a frame.

#include <cstring>

#include "lib/strings/Str.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Fills the global table by hand, then asks the skip questions in stages, each building on the one
// before. It may return at any failure without cleaning up, because the caller resets the table on
// both outcomes.
bool OwnershipChecks(rendererModernSelfTest_t &t, modernGLExecutorStats_s &s) {
	modernGLPassOwnershipTable_s &table = rg_modernGLPassOwnership;
	table.ready = table.armed = true;
	kaStr::Copynz(table.reason, "selftest-handoff-ready", sizeof(table.reason));
	// Depth is the one category given true for both flags. The other modern ones lack the second,
	// which is what must keep their classic pass running.
	R_ModernGLExecutor_SetPassOwnership(RPC_DEPTH, MGPO_MODERN, true, true, "selftest-modern-depth");
	R_ModernGLExecutor_SetPassOwnership(RPC_SHADOW_MAP, MGPO_BLOCKED, false, false,
	                                    "selftest-shadow-receiver-parity-blocked");
	R_ModernGLExecutor_SetPassOwnership(RPC_STENCIL_SHADOW, MGPO_LEGACY, false, false, "selftest-stencil-fallback-visible");
	R_ModernGLExecutor_SetPassOwnership(RPC_AMBIENT, MGPO_MIXED, true, false, "selftest-diagnostic-gbuffer");
	R_ModernGLExecutor_SetPassOwnership(RPC_DEFERRED_RESOLVE, MGPO_MODERN, true, false, "selftest-modern-deferred");
	R_ModernGLExecutor_SetPassOwnership(RPC_FORWARD_PLUS, MGPO_MODERN, true, false, "selftest-modern-forward");
	R_ModernGLExecutor_SetPassOwnership(RPC_ARB2_INTERACTION, MGPO_BLOCKED, false, false,
	                                    "selftest-lighting-parity-blocked");
	R_ModernGLExecutor_SetPassOwnership(RPC_GUI, MGPO_LEGACY, false, false, "selftest-legacy-gui");
	R_ModernGLExecutor_SetPassOwnership(RPC_AUTHORED_POST, MGPO_LEGACY, false, false, "selftest-legacy-post");
	// The counts in s are worked out from the table, so they must be refreshed after every change
	// to it.
	R_ModernGLExecutor_UpdatePassOwnershipCounts(s);

	bool onlyDepth = true;
	for (int c = 0; c < MODERN_GL_PASS_CATEGORIES; c++) {
		// Compares for equality, so the check fails both when depth may not be skipped and when
		// any other category may. Categories not set above must refuse as well.
		onlyDepth = onlyDepth && R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t(c)) == (c == RPC_DEPTH);
	}
	const auto &o = s.modernPassOwnership;
	if (!t.Require(onlyDepth && o.duplicateHazards == 0 && o.droppedByModern == 0)) {
		return t.Fail("ownership mismatch (table=%d modern=%d hazards=%d dropped=%d)", o.table, o.modern,
		              o.duplicateHazards, o.droppedByModern);
	}

	viewDef_s mainView, subview, demo;
	// All three views get a world entity, and each of the other two differs from the main view in
	// one field. A refusal can therefore be put down to that field.
	mainView.entities = subview.entities = demo.entities = &mainView.worldEntity;
	subview.subview = true;
	demo.request.viewID = -1;
	if (!t.Require(R_ModernGLExecutor_LegacyPassCanSkipForView(RPC_DEPTH, &mainView) &&
	               !R_ModernGLExecutor_LegacyPassCanSkipForView(RPC_DEPTH, &subview) &&
	               !R_ModernGLExecutor_LegacyPassCanSkipForView(RPC_DEPTH, &demo))) {
		return t.Fail("view-aware skip mismatch");
	}

	// Recording touches the table entry; the update after it carries the skip into the stats,
	// where exactly 1 is expected.
	R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_DEPTH);
	R_ModernGLExecutor_UpdatePassOwnershipCounts(s);
	if (!t.Require(o.skipIssued == 1 && table.entries[RPC_DEPTH].legacySkips == 1)) {
		return t.Fail("skip accounting mismatch (skips=%d)", o.skipIssued);
	}
	// Copied by value, since o is a reference and the message should give the count from before
	// the table fails closed.
	const int skips = o.skipIssued;

	// Comes last because it takes away the ownership that the earlier checks rely on.
	R_ModernGLExecutor_FailClosedPassOwnership(s, "selftest-fail-closed");
	const modernGLPassOwnershipEntry_s &depth = table.entries[RPC_DEPTH];
	// Depth was skippable a moment ago and must not be now: its entry has to be blocked, with the
	// classic pass running again.
	if (!t.Require(!R_ModernGLExecutor_LegacyPassCanSkip(RPC_DEPTH) && !R_ModernGLExecutor_LegacyPassCanSkip(RPC_SHADOW_MAP) &&
	               o.failClosed >= 1 && depth.legacyRuns && depth.state == MGPO_BLOCKED)) {
		return t.Fail("fail-closed restore mismatch (failClosed=%d)", o.failClosed);
	}
	return t.Pass("table=%d modern=%d mixed=%d legacy=%d skips=%d hazards=%d failClosed=%d shadow=%d/%d", o.table,
	              o.modern, o.mixed, o.legacy, skips, o.duplicateHazards, o.failClosed, o.shadow[0], o.shadow[1]);
}

} // namespace

bool RendererPassOwnership_RunSelfTest() {
	rendererModernSelfTest_t t("RendererPassOwnership");
	// Failing closed an armed table marks the executor's composition as failed for later frames;
	// what the test provokes must not stay.
	const bool compositionFailed = R_ModernGLExecutor_CompositionFailed();
	// Starts from a reset table, so entries of an earlier frame cannot make a category skippable.
	R_ModernGLExecutor_ResetPassOwnershipTable("pass-ownership-selftest");
	// Local stats keep the test's numbers out of the executor's own.
	modernGLExecutorStats_s stats;
	std::memset(static_cast<void *>(&stats), 0, sizeof(stats));
	const bool ok = OwnershipChecks(t, stats);
	// A failure that was already recorded before the test is kept; only one the test caused is
	// cleared.
	if (!compositionFailed) {
		R_ModernGLExecutor_ClearCompositionFailure();
	}
	R_ModernGLExecutor_ResetPassOwnershipTable(ok ? "pass-ownership-selftest-complete" : "pass-ownership-selftest-failed");
	// Recounts into the executor's stats, so they describe the reset table and not the entries
	// filled in by hand.
	R_ModernGLExecutor_UpdatePassOwnershipCounts(rg_modernGLExecutorStats);
	return ok;
}

bool RendererModernVisibility_RunSelfTest() {
	rendererModernSelfTest_t t("RendererModernVisibility");
	t.cvars.ForceBool(r_rendererOcclusion, true);
	t.cvars.ForceBool(r_rendererHiZ, true);
	if (t.ForcedCVarsLocked()) {
		return true;
	}
	// Serves just as the holder of the view; Init is not called, so there are no surfaces or
	// uploads.
	rendererModernGLSelfTestSurfaceScene_t scene;
	// The view and matrices of the synthetic frame, without its uploads.
	viewDef_s &view = scene.view;
	view = viewDef_s{};
	// The edges are inclusive: 0 to 639 is 640 pixels.
	view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.request.width = 640;
	view.request.height = 480;
	// In column-major order, element 11 set to -1 makes clip w equal to -z. At two units ahead w
	// is 2, so x = 0.65 lands at 0.325 and y = 0.65 at 0.65 * 1.333 / 2, about 0.433, both well
	// inside the screen.
	view.projectionMat[0] = 1.0f;
	view.projectionMat[5] = 640.0f / 480.0f;
	view.projectionMat[10] = -0.999f;
	view.projectionMat[11] = -1.0f;
	view.projectionMat[14] = -2.0f;
	view.entities = &view.worldEntity;

	modernGLExecutorStats_s s;
	std::memset(static_cast<void *>(&s), 0, sizeof(s));
	R_ModernGLExecutor_InitVisibilityStats(s, true);

	modernGLSubmitCommand_s c;
	std::memset(static_cast<void *>(&c), 0, sizeof(c));
	c.view = &view;
	c.numVerts = 3;
	c.numIndexes = 6;
	c.passCategory = RPC_AMBIENT;
	c.scissor[0] = c.scissor[1] = 0;
	c.scissor[2] = 639;
	c.scissor[3] = 479;
	// The triangle's model-view: two units ahead of the camera.
	for (int i = 0; i < 16; i++) {
		// Elements 0, 5, 10 and 15 form the diagonal, which gives the identity matrix.
		c.modelViewMatrix[i] = (i % 5) == 0 ? 1.0f : 0.0f;
	}
	c.modelViewMatrix[14] = -2.0f;
	// Needs the view and the finished model-view matrix, and must come before the bounds are
	// classified.
	R_ModernGLSubmitCommand_BuildModelViewProjection(c);
	const float inView[6] = {-0.65f, -0.55f, -0.01f, 0.65f, 0.65f, 0.01f};
	// At distance 2 the view reaches to x = 2, so a box from 40 to 41 lies wholly outside it.
	const float aside[6] = {40.0f, -0.55f, -0.01f, 41.0f, 0.65f, 0.01f};

	R_ModernGLSubmitCommand_ClassifyBounds(c, SPC_WORLD, inView);
	if (!t.Require(R_ModernGLExecutor_CommandVisibleForModernPath(c, &s, false))) {
		return t.Fail("visible command rejected");
	}
	// Keeps the visible bounds and moves only the scissor, which starts at 700,500 and so misses
	// the 640 by 480 screen. Just the scissor test can reject it.
	modernGLSubmitCommand_s offscreen = c;
	offscreen.scissor[0] = 700;
	offscreen.scissor[1] = 500;
	offscreen.scissor[2] = 800;
	offscreen.scissor[3] = 600;
	if (!t.Require(!R_ModernGLExecutor_CommandVisibleForModernPath(offscreen, &s, false))) {
		return t.Fail("offscreen scissor command accepted");
	}
	// Here the scissor still covers the screen and the bounds move aside, leaving the rejection to
	// the frustum test.
	modernGLSubmitCommand_s culled = c;
	R_ModernGLSubmitCommand_ClassifyBounds(culled, SPC_WORLD, aside);
	if (!t.Require(!R_ModernGLExecutor_CommandVisibleForModernPath(culled, &s, false))) {
		return t.Fail("frustum-culled command accepted");
	}
	// Has the same bounds as the rejected command, yet must be accepted: an object outside the
	// main view can still throw a shadow into it.
	modernGLSubmitCommand_s caster = c;
	caster.passCategory = RPC_SHADOW_MAP;
	R_ModernGLSubmitCommand_ClassifyBounds(caster, SPC_WORLD, aside);
	if (!t.Require(R_ModernGLExecutor_CommandVisibleForModernPath(caster, &s, false))) {
		return t.Fail("main-view frustum was applied to shadow caster");
	}
	// In the frustum, but the light it is drawn for covers only the far corner of the screen.
	modernGLSubmitCommand_s screen = c;
	R_ModernGLSubmitCommand_ClassifyBounds(screen, SPC_WORLD, inView);
	// The bounds project to about 216 to 424 across and 152 to 344 up, which meets both
	// rectangles. But the command's scissor ends at 300,200 and the light's begins at 400,300, so
	// no pixel lies in both.
	screen.scissor[2] = 300;
	screen.scissor[3] = 200;
	screen.hasLightScissor = true;
	screen.lightScissor[0] = 400;
	screen.lightScissor[1] = 300;
	screen.lightScissor[2] = 639;
	screen.lightScissor[3] = 479;
	if (!t.Require(!R_ModernGLExecutor_CommandVisibleForModernPath(screen, &s, false))) {
		return t.Fail("projected screen bounds did not reject command");
	}
	{
		rendererModernSelfTestCVars_t off;
		off.ForceBool(r_rendererOcclusion, false);
		if (t.ForcedCVarsLocked(&off)) {
			return true;
		}
		// The command refused above for its scissor must pass once occlusion is switched off.
		if (!t.Require(R_ModernGLExecutor_CommandVisibleForModernPath(offscreen, &s, false))) {
			return t.Fail("culling did not disable cleanly");
		}
	}
	const auto &v = s.modernVisibility;
	// Five commands were tested with culling on, so more than 4, and three were rejected, so more
	// than 2. Each rejection has to be booked under its own reason, once for scissor, frustum and
	// screen bounds.
	if (!t.Require(v.cpu[0] > 4 && v.cpu[1] > 2 && v.scissor == 1 && v.frustum == 1 && v.screen[0] == 1 &&
	               v.saved[0] > 2 && v.hiz.candidates >= 1 && v.noQueryStall)) {
		return t.Fail("metric mismatch (tested=%d culled=%d scissor=%d frustum=%d screen=%d saved=%d hiz=%d stall=%d)",
		              v.cpu[0], v.cpu[1], v.scissor, v.frustum, v.screen[0], v.saved[0], v.hiz.candidates,
		              v.noQueryStall ? 0 : 1);
	}
	return t.Pass("tested=%d culled=%d scissor=%d frustum=%d screen=%d saved=%d/%d hizCandidates=%d casters=%d "
	              "noQueryStall=%d",
	              v.cpu[0], v.cpu[1], v.scissor, v.frustum, v.screen[0], v.saved[0], v.saved[1], v.hiz.candidates,
	              v.shadowCasters[0], v.noQueryStall ? 1 : 0);
}
