/*
 * Defines the state and console variables shared by view drawing, each object once for the whole
 * program. The two material program switches start on and the two SSAO reference switches start
 * off. The only function here reports that it was reached.
 */
#include "renderer/draw/DrawView.h"

#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"

// Identity in the first three columns and zero in the fourth, so a colour passed through these
// rows as a 3 x 4 matrix comes out unchanged.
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

// The bounds are ignored and nothing is drawn.
void RB_DrawBounds(const kaBounds &) {
	R_StandInReached("RB_DrawBounds");
}
