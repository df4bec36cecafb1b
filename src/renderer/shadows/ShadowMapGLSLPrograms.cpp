#include "renderer/shadows/ShadowMapGLSLPrograms.h"

// The loaders' bodies come with the shadow-map programs; until then nothing is loaded and the
// records stay empty, which the report reads as never loaded. The freers are whole.

glslProgramRecord_s g_shadowMapProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_materialInteractionProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_shadowMapCasterProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_translucentShadowCasterProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_pointShadowMapProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_pointShadowCasterProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_pointTranslucentShadowCasterProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_shadowDebugOverlayProgram = RB_EmptyGLSLProgramRecord();

const char *const rb_pointShadowCasterUniformNames[PS_CASTER_UNIFORM_COUNT] = {
    "uModelMatrixRow0",  "uModelMatrixRow1",  "uModelMatrixRow2",      "uGlobalLightOrigin",
    "uPointShadowFar",   "uAlphaTexCoordS",   "uAlphaTexCoordT",       "uAlphaRef",
    "uAlphaTestMode",    "uAlphaScale",       "uAlphaTestEnabled",     "uAlphaHashEnabled",
    "uAlphaHashStable",  "uPointShadowDepthMode", "uShadowCasterDepthOffset", "uAlphaMap",
    "uPointShadowLayer",
};

const char rb_pointShadowLayeredPrologueFormat[] = "#extension %s : require\n#define VELMOR_POINT_SHADOW_LAYERED 1\n";
const char rb_pointShadowCasterDepthPrologue[] = "#define VELMOR_POINT_SHADOW_CASTER_DEPTH 1\n";

bool RB_PointShadowMapLoadCasterProgramVariant(bool) {
	return false;
}

bool RB_TranslucentShadowMapLoadCasterProgram() {
	return false;
}

void RB_ShadowMapFreeProgram() {
	RB_FreeGLSLProgramRecord(g_shadowMapProgram);
}

void RB_ShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_shadowMapCasterProgram);
}

void RB_TranslucentShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_translucentShadowCasterProgram);
}

void RB_MaterialInteractionFreeProgram() {
	RB_FreeGLSLProgramRecord(g_materialInteractionProgram);
}

void RB_PointShadowMapFreeProgram() {
	RB_FreeGLSLProgramRecord(g_pointShadowMapProgram);
}

void RB_PointShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_pointShadowCasterProgram);
}

void RB_PointTranslucentShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_pointTranslucentShadowCasterProgram);
}

void RB_ShadowMapDebugOverlayFreeProgram() {
	RB_FreeGLSLProgramRecord(g_shadowDebugOverlayProgram);
}

void RB_ShadowMapFreePBRPrograms() {}
