/*
 * Draws two kinds of recorded content through the ordinary shader passes: the whole surface list
 * of a view without entities, and the last surfaces of a 3D view. Both drawers first ask the same
 * readiness check, which hands out the record or reports a fallback before anything is drawn. Once
 * passes have been issued the answer stays true even if the ownership claim fails, because false
 * would have the classic path draw the same surfaces again. The image rectangle at the end is
 * separate and uses no record.
 */
#include "renderer/draw/shared/SharedCinematicPostGL.h"

#include <GL/glew.h>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/shared/SharedDomainGL.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"

// The view is read without a null test, so both callers test it first. The out pointer stays null
// unless every test passes.
bool RB_SharedCinematicPostGLReady(const viewDef_s *view, int scope, const classicCinematicPostDomainView_s **out) {
	*out = nullptr;
	const classicCinematicPostDomainScope_t s = classicCinematicPostDomainScope_t(scope);
	const classicCinematicPostDomainView_s *record = scope == CCPS_ROOT_CINEMATIC
	                                                     ? R_ClassicCinematicPostDomain_FindRootCinematicView(view)
	                                                     : R_ClassicCinematicPostDomain_FindAuthoredPostView(view);
	if (record == nullptr || !record->ready || !R_ClassicCinematicPostDomain_ReadyForBackend(view, s, CLASSIC_DOMAIN_GL)) {
		R_ClassicCinematicPostDomain_RecordBackendFallback(view, s, CLASSIC_DOMAIN_GL, CCPF_BACKEND_NOT_READY, 0);
		return false;
	}
	int detail = -1;
	if (record->view != view || record->surfaceCount < 1 || view->surfaces == nullptr) {
		detail = 0;
	} else if (!RB_SharedDomainTargetAllowed() || r_skipRender.GetBool() || r_skipRenderContext.GetBool() ||
	           r_showOverDraw.GetInteger() != 0 || r_singleTriangle.GetInteger() != 0) {
		detail = 1;
	} else if (scope == CCPS_AUTHORED_POST) {
		// A post range has to be the tail of the surface list: with 12 surfaces in the view, first
		// 9 and count 3 pass, while first 8 and count 3 are refused. The sum is taken in 64 bits
		// so that it cannot wrap.
		if (view->entities == nullptr || r_skipPostProcess.GetBool() ||
		    int64_t(record->firstSurface) + record->surfaceCount != view->surfaceCount || record->firstSurface < 0) {
			detail = 3;
		}
	} else if (view->entities != nullptr || record->firstSurface != 0 || record->surfaceCount != view->surfaceCount) {
		detail = 2;
	}
	if (detail >= 0) {
		R_ClassicCinematicPostDomain_RecordBackendFallback(view, s, CLASSIC_DOMAIN_GL, CCPF_BACKEND_REJECTED, detail);
		return false;
	}
	*out = record;
	return true;
}

bool RB_DrawSharedCinematicRootView(const viewDef_s *view) {
	const classicCinematicPostDomainView_s *record = nullptr;
	if (view == nullptr || !RB_SharedCinematicPostGLReady(view, CCPS_ROOT_CINEMATIC, &record)) {
		return false;
	}
	backEnd.viewDef = view;
	backEnd.currentRenderCopied = 0;
	backEnd.currentDepthCopied = 0;
	backEnd.pc.c_surfaces += record->surfaceCount;
	backEnd.depthFunc = GLS_DEPTH_EQUAL;
	RB_LogComment("---------- RB_DrawSharedCinematicRootView ----------\n");
	RB_BeginDrawingView();
	drawSurf_s **surfs = const_cast<drawSurf_s **>(view->surfaces);
	const int drawn = RB_STD_DrawShaderPasses(surfs, record->surfaceCount, nullptr);
	RB_SharedGuiGLRestoreState(false);
	// A count that differs skips the claim altogether, so the domain is not told of a coverage
	// that was not reached.
	if (drawn != record->surfaceCount ||
	    !R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_ROOT_CINEMATIC, CLASSIC_DOMAIN_GL, drawn)) {
		common->Warning("RB_DrawSharedCinematicRootView: coverage rejected after committed view");
	}
	return true;
}

bool RB_DrawSharedAuthoredPostView(const viewDef_s *view, drawSurf_s **surfs, int first, int count) {
	const classicCinematicPostDomainView_s *record = nullptr;
	if (view == nullptr || surfs == nullptr || !RB_SharedCinematicPostGLReady(view, CCPS_AUTHORED_POST, &record)) {
		return false;
	}
	// The record describes one exact range; any other is declined, with no fallback recorded for
	// it here.
	if (first != record->firstSurface || count != record->surfaceCount) {
		return false;
	}
	RB_LogComment("---------- RB_DrawSharedAuthoredPostView ----------\n");
	const int drawn = RB_STD_DrawShaderPasses(surfs + first, count, nullptr);
	if (drawn != count || !R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_AUTHORED_POST, CLASSIC_DOMAIN_GL, count)) {
		common->Warning("RB_DrawSharedAuthoredPostView: coverage rejected after committed range");
	}
	return true;
}

// The vertex at (0, 0) gets (s0, t0) and the one at (1, 1) gets (s1, t1), so swapping t0 and t1
// flips the image vertically. A null image or empty rectangle returns before any GL state changes.
void RB_VR_DrawImageRect(kaImage *image, int x, int y, int width, int height, float s0, float t0, float s1, float t1) {
	if (image == nullptr || width <= 0 || height <= 0) {
		return;
	}
	glViewport(x, y, width, height);
	RB_BeginFullscreenPostProcessPass(x, y, width, height);
	GL_SelectTexture(0);
	image->Bind();
	GL_TexEnv(GL_MODULATE);
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	glBegin(GL_QUADS);
	glTexCoord2f(s0, t0);
	glVertex2f(0.0f, 0.0f);
	glTexCoord2f(s0, t1);
	glVertex2f(0.0f, 1.0f);
	glTexCoord2f(s1, t1);
	glVertex2f(1.0f, 1.0f);
	glTexCoord2f(s1, t0);
	glVertex2f(1.0f, 0.0f);
	glEnd();
	// Unbinds unit 0 and closes the pass; no program was bound.
	RB_EndFullscreenPostProcessPass(0);
}
