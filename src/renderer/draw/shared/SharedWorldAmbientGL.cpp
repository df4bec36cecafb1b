/*
 * Checks the captured record of a world view's ambient surfaces in full before any drawing, then
 * draws it one phase at a time. The preflight fills one shared prepared view with flat lists of
 * draws and passes, and any failed check empties it again and records a fallback for the whole
 * view. The phase function works from those lists and does nothing unless the preflight succeeded.
 * So the preflight must run first for a view, and each phase draws at most once after it.
 */
#include "renderer/draw/shared/SharedWorldAmbientGL.h"

#include <GL/glew.h>

#include <cstring>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicPassDomain.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomain.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/post/SpecialEffects.h"
#include "renderer/draw/shared/SharedDomainGL.h"
#include "renderer/draw/view/ClassicLighting.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Single instance, overwritten by each preflight. It keeps pointers into the record and the view
// rather than copies, so both must stay alive and unchanged until the last phase has been drawn.
rbSharedWorldAmbientGLPreparedView_s rbSharedWorldAmbientGLPreparedView;
// Final coverage reporting goes through this pointer, so it can be redirected; by default it
// reaches the domain's own function.
rbSharedWorldAmbientGLRecordOwned_t rbSharedWorldAmbientGLRecordOwned = R_ClassicWorldAmbientDomain_RecordOwned;

namespace {



// Good for one run: the tallies start at zero only on construction, while the results go straight
// into the shared prepared view. That view must be cleared beforehand, and it is the caller who
// marks it ready afterwards.
class ambientPreflight_c {
public:
	ambientPreflight_c(const viewDef_s *view, const classicWorldAmbientDomainView_s *record)
	    : view(view), record(record), p(rbSharedWorldAmbientGLPreparedView) {}

	bool Run(int32_t &detail) {
		// Order matters. The view contract proves the surface array and the counts that the draw
		// walk relies on, and the totals can only be compared once that walk has filled the
		// tallies. Evaluation stops at the first failure, so detail describes the earliest one; on
		// success detail is left untouched.
		if (!ViewContract() || !ViewState() || !SpecialEffects() || !Target() || !Capabilities() || !ViewCopies() ||
		    !Draws() || !Totals()) {
			detail = failure;
			return false;
		}
		return true;
	}

private:
	// Always returns false, so a check can end in "ok || Fail(...)". Draw and pass stay at -1 when
	// the failure belongs to the view as a whole.
	bool Fail(int category, int draw = -1, int pass = -1) {
		failure = RB_SharedGuiGLFailureDetail(category, draw, pass);
		return false;
	}

	bool ViewContract() {
		const classicWorldAmbientDomainView_s &r = *record;
		// Drawable and no-op draws must add up exactly: 3 and 2 need a drawCount of 5. A null
		// surface array is accepted only when the view has no surfaces.
		const bool bad = r.head.view != view || !r.head.ready || view->entities == nullptr || r.surfaces < 0 ||
		                 r.surfaces > RB_SHARED_GUI_MAX_SURFACES || r.surfaces != view->surfaceCount ||
		                 r.drawable < 0 || r.noop < 0 || r.drawable + r.noop != r.drawCount || r.drawCount < 0 ||
		                 r.drawCount > RB_SHARED_GUI_MAX_DRAWS || r.passCount < 0 ||
		                 r.passCount > RB_SHARED_GUI_MAX_PASSES || (view->surfaceCount > 0 && view->surfaces == nullptr);
		return !bad || Fail(RBSWA_VIEW_CONTRACT);
	}

	bool ViewState() {
		bool bad = !ClassicPassDomain_PlainViewKind(view) || view->world == nullptr ||
		           (view->viewFlags & ~RB_SHARED_GL_VIEW_FLAGS) != 0 || view->outlineSurfaceCount != 0;
		// Any one of these settings rejects the whole view. A forced ambient value of exactly zero
		// still passes.
		bad = bad || r_showOverDraw.GetInteger() != 0 || r_singleTriangle.GetInteger() != 0 ||
		      r_skipAmbient.GetBool() || r_skipRender.GetBool() || r_skipRenderContext.GetBool() ||
		      r_portalsDistanceCull.GetBool() || r_celShading.GetBool() || r_celShadingWorld.GetBool() ||
		      RB_STD_ForceAmbientValue() > 0.0f;
		return !bad || Fail(RBSWA_VIEW_STATE);
	}

	// The special-effects pass of this frame reads and rewrites what the ambient passes drew.
	bool SpecialEffects() {
		// Only a command stamped with the current frame number counts; a stamp left from an
		// earlier frame does not block the view.
		const bool active = glConfig.hasGlsl && rbMOSpecialCommandFrame == backEnd.frameCount;
		return !active || Fail(RBSWA_SPECIAL_EFFECTS);
	}

	bool Target() { return RB_SharedDomainTargetAllowed() || Fail(RBSWA_TARGET); }

	bool Capabilities() {
		const bool bad = !glConfig.isInitialized || globalImages == nullptr || glConfig.maxTextureUnits < 1 ||
		                 glConfig.maxTextureImageUnits < 1 || glConfig.maxTextureCoords < 1;
		return !bad || Fail(RBSWA_GL_CAPS);
	}

	bool ViewCopies() {
		const classicWorldAmbientDomainView_s &r = *record;
		return RB_SharedGuiGLViewCopiesMatch(view, r.viewport, r.scissor, r.projection) || Fail(RBSWA_VIEW_STATE);
	}

	bool Draws() {
		// Starting at -1 lets surface 0 be the first one accepted.
		int previous = -1;
		for (int i = 0; i < record->drawCount; i++) {
			if (!Draw(R_ClassicWorldAmbientDomain_ViewDraw(record, i), i, previous)) {
				return false;
			}
		}
		return true;
	}

	bool Draw(const classicWorldAmbientDomainDraw_s *draw, int i, int &previous) {
		if (draw == nullptr) {
			return Fail(RBSWA_DRAW, i);
		}
		const int index = draw->surfaceIndex;
		// The range tests come first because the later operands index arrays with this value.
		// Indexes must rise strictly but may leave gaps: 0, 2, 5 passes this test, while 0, 2, 2
		// fails at the third draw. The pointer comparison ties the record to the surface now in
		// that slot.
		if (index < 0 || index >= view->surfaceCount || index >= RB_SHARED_GUI_MAX_SURFACES || index <= previous ||
		    p.claimed[index] != 0 || draw->drawSurf != view->surfaces[index]) {
			return Fail(RBSWA_DRAW, i);
		}
		p.claimed[index] = 1;
		previous = index;
		if (draw->sourceClass != CWAS_DRAWABLE) {
			const int c = draw->sourceClass;
			// As in the GUI drawer, a no-op surface may hold the packet the capture gave it.
			if (c < CWAS_NOOP_NULL_SURFACE || c > CWAS_NOOP_EMPTY_GEOMETRY ||
			    (c == CWAS_NOOP_NULL_SURFACE) != (draw->drawSurf == nullptr) || draw->passCount != 0 ||
			    draw->worldPassCount != 0 || !RB_SharedGuiGLCountsEqual(draw->counts, classicPassDomainCounts_s{})) {
				return Fail(RBSWA_DRAW, i);
			}
			noopDraws++;
			return true;
		}
		return Drawable(*draw, i);
	}

	bool Drawable(const classicWorldAmbientDomainDraw_s &draw, int i) {
		const drawSurf_s *surf = draw.drawSurf;
		if (draw.drawPacket < 0 || !draw.packet.hasPacket || surf == nullptr ||
		    (draw.phase != CWAP_PRE_FOG && draw.phase != CWAP_POST_FOG)) {
			return Fail(RBSWA_PACKET, i);
		}
		// One surface owned by the PBR path rejects the whole view; it is not merely left out.
		if (surf->surfMaterial != nullptr && surf->surfMaterial->Pbr().hasPBR && RB_GLPBR_SurfaceOwned(surf)) {
			return Fail(RBSWA_PBR_OWNED, i);
		}
		const srfTriangles_s *tri = surf->triangles;
		if (tri == nullptr || draw.materialGeneration != record->materialGeneration ||
		    surf->stageColorCache != nullptr) {
			return Fail(RBSWA_GEOMETRY, i);
		}
		switch (RB_SharedGuiGLCheckDrawGeometry(surf, draw.packet)) {
		case RBSG_GEOMETRY_OK:
			break;
		case RBSG_GEOMETRY_INVALID:
			return Fail(RBSWA_GEOMETRY, i);
		case RBSG_GEOMETRY_VERTEX_CACHE:
			return Fail(RBSWA_VERTEX_CACHE, i);
		default:
			return Fail(RBSWA_INDEXES, i);
		}
		// Compares against the room left in the pool. With a pool of 100 and 98 used, a draw of 3
		// passes fails because 3 exceeds 2.
		if (draw.passCount < 0 || draw.passCount > RB_SHARED_GUI_MAX_DRAW_PASSES ||
		    draw.passCount > RB_SHARED_GUI_MAX_PASSES - p.numPasses) {
			return Fail(RBSWA_PASS_POOL, i);
		}
		// The slot is filled in place but counts only once numDraws is raised below, after every
		// pass and the counts have been accepted.
		rbSharedWorldAmbientGLPreparedDraw_s &prepared = p.draws[p.numDraws];
		prepared.draw = &draw;
		prepared.surf = surf;
		prepared.tri = tri;
		// Passes of one draw lie next to each other in the shared pool: if the first draw has 3
		// passes, it uses slots 0 to 2 and the next draw starts at 3.
		prepared.firstPass = p.numPasses;
		prepared.numPasses = 0;
		classicPassDomainCounts_s counted = {};
		for (int k = 0; k < draw.passCount; k++) {
			if (!Pass(draw, i, k, counted)) {
				return false;
			}
			prepared.numPasses++;
		}
		if (!RB_SharedGuiGLCountsEqual(counted, draw.counts)) {
			return Fail(RBSWA_COUNTS, i);
		}
		ClassicPassDomain_AddCounts(viewCounts, counted);
		// Indexing by phase relies on the earlier test that admits only the two known phases.
		ClassicPassDomain_AddCounts(phaseCounts[draw.phase], counted);
		phaseDrawable[draw.phase]++;
		p.numDraws++;
		drawableDraws++;
		return true;
	}

	bool Pass(const classicWorldAmbientDomainDraw_s &draw, int i, int index, classicPassDomainCounts_s &counted) {
		const rendererEvaluatedMaterialPass_s *pass = R_ClassicWorldAmbientDomain_DrawPass(&draw, index);
		if (pass == nullptr || !RB_SharedGuiGLPassValuesValid(*pass, index)) {
			return Fail(RBSWA_PASS, i, index);
		}
		rbSharedWorldAmbientGLPreparedPass_s &prepared = p.passes[p.numPasses];
		if (!RB_SharedWorldAmbientGLBuildState(*pass, prepared)) {
			return Fail(RBSWA_PASS, i, index);
		}
		// The draw's counts and the view's drawn and skipped totals are handed over together here.
		// Skipped passes also keep a pool slot, and the draw loop steps over them later.
		switch (RB_SharedGuiGLFinishPreparedPass(*pass, R_ClassicWorldAmbientDomain_DrawPassTexture(&draw, index),
		                                         prepared, counted, p.drawnPasses, p.skippedPasses)) {
		case RBSG_PASS_OK:
			break;
		case RBSG_PASS_TEXTURE:
			return Fail(RBSWA_TEXTURE, i, index);
		case RBSG_PASS_VERTEX_COLOR:
			return Fail(RBSWA_VERTEX_COLOR, i, index);
		default:
			return Fail(RBSWA_PASS, i, index);
		}
		p.numPasses++;
		return true;
	}

	bool Totals() {
		const classicWorldAmbientDomainView_s &r = *record;
		// Recounted values must equal what the record claims, first for the view and then for each
		// phase, so passes filed under the wrong phase are caught even when the view totals agree.
		bool bad = drawableDraws != r.drawable || noopDraws != r.noop || p.numPasses != r.passCount ||
		           !RB_SharedGuiGLCountsEqual(viewCounts, r.counts);
		for (int phase = 0; phase < CLASSIC_WORLD_AMBIENT_NUM_PHASES && !bad; phase++) {
			bad = phaseCounts[phase].drawPasses != r.phaseDrawPasses[phase] ||
			      phaseCounts[phase].noopPasses != r.phaseNoopPasses[phase] ||
			      phaseDrawable[phase] != r.phaseDrawable[phase];
		}
		return !bad || Fail(RBSWA_COUNTS);
	}

	const viewDef_s *view;
	const classicWorldAmbientDomainView_s *record;
	rbSharedWorldAmbientGLPreparedView_s &p;
	int32_t failure = 0;
	int32_t drawableDraws = 0, noopDraws = 0;
	int32_t phaseDrawable[CLASSIC_WORLD_AMBIENT_NUM_PHASES] = {};
	classicPassDomainCounts_s viewCounts = {};
	classicPassDomainCounts_s phaseCounts[CLASSIC_WORLD_AMBIENT_NUM_PHASES] = {};
};

// The draw and pass arrays keep their old contents, since the zeroed counts put them out of reach.
// The claimed marks do need wiping, or surfaces of the next view would look like duplicates.
void ClearPrepared() {
	rbSharedWorldAmbientGLPreparedView_s &p = rbSharedWorldAmbientGLPreparedView;
	p.record = nullptr;
	p.view = nullptr;
	p.numDraws = p.numPasses = p.drawnPasses = p.skippedPasses = 0;
	p.drawnPhase[0] = p.drawnPhase[1] = p.skippedWhileDrawing = 0;
	p.ready = p.drawingStarted = false;
	p.phaseDrawn[0] = p.phaseDrawn[1] = false;
	std::memset(p.claimed, 0, sizeof(p.claimed));
}

} // namespace

bool RB_SharedWorldAmbientGLMapDepth(const rendererDepthState_s &depth, int &bits) {
	// With the depth test off this returns false before the mapping is called, leaving bits
	// unchanged.
	return depth.depthTest && RB_SharedGuiGLMapDepthFunction(depth, bits);
}

bool RB_SharedWorldAmbientGLBuildState(const rendererEvaluatedMaterialPass_s &pass,
                                       rbSharedWorldAmbientGLPreparedPass_s &prepared) {
	// Defaults are written before any test, so the entry holds defined values even when the pass
	// is refused.
	prepared.pass = &pass;
	prepared.stateBits = 0;
	prepared.cullType = CULL_FRONT;
	prepared.alphaFunc = GL_ALWAYS;
	if (pass.category != 0 || pass.variant > 1 || pass.reserved != 0 || pass.binding == 0 || !pass.depthTest) {
		return false;
	}
	// No separate alpha: the world passes blend alpha as they blend colour.
	return RB_SharedGuiGLBuildPassState(pass, false, true, prepared.stateBits, prepared.cullType, prepared.alphaFunc);
}

bool RB_SharedWorldAmbientGLPreflightView(const viewDef_s *view) {
	ClearPrepared();
	const int notReady = CWAF_BACKEND_NOT_READY;
	const classicWorldAmbientDomainView_s *record = R_ClassicWorldAmbientDomain_FindView(view);
	if (record == nullptr) {
		R_ClassicWorldAmbientDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, notReady, 1000000);
		return false;
	}
	// A fallback already on record is kept as it is, so its first reason is not overwritten.
	if (record->head.state[CLASSIC_DOMAIN_GL] == CLASSIC_DOMAIN_FALLBACK) {
		return false;
	}
	if (!record->head.ready) {
		// The record's own failure reason takes precedence; the generic one is used only when none
		// was stored.
		const int reason = record->head.failure != CWAF_NONE ? record->head.failure : notReady;
		R_ClassicWorldAmbientDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, reason, record->head.failureDetail);
		return false;
	}
	int32_t detail = 0;
	ambientPreflight_c preflight(view, record);
	if (!preflight.Run(detail)) {
		// A failed run may have left claimed marks and partial counts behind.
		ClearPrepared();
		R_ClassicWorldAmbientDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, CWAF_BACKEND_REJECTED, detail);
		return false;
	}
	rbSharedWorldAmbientGLPreparedView_s &p = rbSharedWorldAmbientGLPreparedView;
	p.record = record;
	p.view = view;
	p.ready = true;
	return true;
}

void RB_DrawSharedWorldAmbientPhase(int phase) {
	rbSharedWorldAmbientGLPreparedView_s &p = rbSharedWorldAmbientGLPreparedView;
	if (!p.ready || p.record == nullptr || p.view == nullptr || phase < 0 || phase >= CLASSIC_WORLD_AMBIENT_NUM_PHASES ||
	    p.phaseDrawn[phase]) {
		return;
	}
	p.drawingStarted = true;
	// Set before drawing, so a repeated call for the same phase returns early and cannot blend the
	// surfaces twice.
	p.phaseDrawn[phase] = true;
	RB_LogComment("---------- RB_DrawSharedWorldAmbientPhase ----------\n");
	RB_SharedGuiGLBeginPasses(true);
	for (int d = 0; d < p.numDraws; d++) {
		const rbSharedWorldAmbientGLPreparedDraw_s &draw = p.draws[d];
		const classicWorldAmbientDomainDraw_s *record = draw.draw;
		// Both phases share one list, so filtering here keeps each phase in ascending surface
		// order.
		if (record->phase != phase) {
			continue;
		}
		RB_SharedGuiGLBeginDraw(p.view, record->packet.transform, draw.surf, draw.tri);
		for (int k = 0; k < draw.numPasses; k++) {
			const rbSharedWorldAmbientGLPreparedPass_s &pass = p.passes[draw.firstPass + k];
			if (pass.pass->skipReason != RENDERER_PASS_DRAW) {
				// This tally runs across both phases, unlike the drawn count, which is kept per
				// phase.
				p.skippedWhileDrawing++;
				continue;
			}
			RB_SharedGuiGLDrawPass(draw.surf, draw.tri, pass);
			p.drawnPhase[phase]++;
		}
	}
	RB_SharedGuiGLRestoreTexturing();
	glEnable(GL_DEPTH_TEST);
	GL_Cull(CULL_FRONT);
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	// Coverage is reported once, after the post-fog phase, with the totals of both phases, so the
	// pre-fog phase has to be drawn earlier to be included. By now the passes have been issued, so
	// a refusal can only produce a warning.
	if (phase == CWAP_POST_FOG &&
	    !rbSharedWorldAmbientGLRecordOwned(p.view, CLASSIC_DOMAIN_GL, p.drawnPhase[0], p.drawnPhase[1],
	                                       p.skippedWhileDrawing)) {
		common->Warning("OpenGL: shared world ambient coverage rejected after committed view");
	}
}
