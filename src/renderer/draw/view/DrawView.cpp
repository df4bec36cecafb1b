#include "renderer/draw/view/DrawView.h"

#include <GL/glew.h>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/interactions/ARB2Interactions.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/DrawStandIns.h"
#include "renderer/modern/ModernStandIns.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/view/ViewRecords.h"

const float RB_STOCK_COLOR_MATRIX_ROWS[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
kaList<rbSharedGLSLProgram_t *> rbSharedGLSLPrograms;

// Material GLSL programs.
kaCVar r_glslSharePrograms("r_glslSharePrograms", "1", CVAR_RENDERER | CVAR_BOOL,
	"1 = material stages naming the same GLSL sources share one linked program; applies to programs loaded "
	"afterwards (reloadGLSLprograms)");
kaCVar r_glslSkipRedundantUniforms("r_glslSkipRedundantUniforms", "1", CVAR_RENDERER | CVAR_BOOL,
	"1 = skip uploading a material GLSL uniform that already holds the value");

rbSceneScaleState_t rbModernSceneScaleState;
rbMotionBlurViewState_t rbMotionBlurHistory;
kaList<rbMotionBlurEntityHistory_t> rbMotionBlurEntityHistory;
kaList<rbMotionBlurEntityHistory_t> rbMotionBlurNextEntityHistory;
kaList<rbMotionBlurEntityHistory_t> rbTemporalEntityHistory;
kaList<rbMotionBlurEntityHistory_t> rbTemporalNextEntityHistory;
rbTemporalSlotState_s rbTemporalStoredSlot;
kaList<int> rbLightGridResidencyLastTouched;

// OpenGL SSAO validation references.
kaCVar r_glSSAOReferenceSnapshot("r_glSSAOReferenceSnapshot", "0", CVAR_RENDERER | CVAR_BOOL,
	"OpenGL SSAO validation reference: draw the world-depth snapshot into the scene's own depth and resolve it "
	"at once instead of into a depth target of its own resolved where SSAO reads it");
kaCVar r_glSSAOReferenceComposition("r_glSSAOReferenceComposition", "0", CVAR_RENDERER | CVAR_BOOL,
	"OpenGL SSAO validation reference: compose the occlusion the way the reference path does");

void RB_DrawBounds(const kaBounds &) {
	R_StandInReached("RB_DrawBounds");
}

void (*rb_drawViewFunction)() = RB_STD_DrawView;

void RB_STD_DrawView() {
	RB_LogComment("---------- RB_STD_DrawView ----------\n");
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	// Opaque receivers are lit where their depth equals what the depth fill laid down.
	backEnd.depthFunc = GLS_DEPTH_EQUAL;
	RB_GLPBR_BeginView();

	RB_BeginDrawingView();
	RB_DetermineLightScale();

	drawSurf_s **surfs = const_cast<drawSurf_s **>(view->surfaces);
	const int count = view->surfaceCount;
	if (R_ModernGLExecutor_LegacyPassCanSkip(RPC_DEPTH)) {
		R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_DEPTH);
	} else {
		RB_STD_FillDepthBuffer(surfs, count);
	}

	if (R_ModernGLExecutor_LegacyPassCanSkip(RPC_ARB2_INTERACTION)) {
		R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_ARB2_INTERACTION);
		RB_Volumetric_GL_DeclineView("modern-interaction-owner");
		if (R_ModernGLExecutor_LegacyPassCanSkip(RPC_SHADOW_MAP)) {
			R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_SHADOW_MAP);
		}
		if (R_ModernGLExecutor_LegacyPassCanSkip(RPC_STENCIL_SHADOW)) {
			R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_STENCIL_SHADOW);
		}
	} else {
		RB_ARB2_DrawInteractions();
	}

	// The passes after the lights test nothing against the shadow counts the lights left: the
	// stencil goes back to passing everywhere at the clear value. With the interactions bypassed
	// the lights left none.
	if (!(tr.backEndRenderer == BACKEND_ARB2 && glConfig.bypassesInteractions)) {
		glStencilFunc(GL_ALWAYS, 128, 255);
	}

	GL_State(0);
}
