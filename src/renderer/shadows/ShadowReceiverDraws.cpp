#include "renderer/shadows/ShadowReceiverDraws.h"

glslInteractionUniformCache_s g_glslInteractionUniformCache = {};

const char *const rb_shadowMapReceiverUniformNames[SMR_UNIFORM_COUNT] = {};
const char *const rb_pointShadowMapReceiverUniformNames[PSR_UNIFORM_COUNT] = {};

void RB_GLSLShadowMap_DrawInteraction(const drawInteraction_t *) {}
void RB_GLSLPointShadowMap_DrawInteraction(const drawInteraction_t *) {}
bool RB_ShadowMapReceiverStageFilter(const shaderStage_t *stage, const float *) { return stage != nullptr; }
bool RB_SurfaceShadowMapReceiverPrepareFailed(const drawSurf_s *) { return false; }
void RB_ShadowMapTrackWrappedCustomGLSLReceivers(const viewLight_s *, int, const drawSurf_s *) {}
shadowMapFilterSettings_s R_ShadowMapProjectedFilterSettings(const viewLight_s *) { return {}; }
shadowMapPointReceiverSettings_s R_ShadowMapPointReceiverSettings(float, int) { return {}; }
shadowMapPointReceiverSettings_s R_ShadowMapPointStorageAdjustedReceiverSettings(
    const shadowMapPointReceiverSettings_s &settings, int, bool, bool, float) {
	return settings;
}
void R_ShadowMapProjectedTexelDepthSteps(const shadowMapProjectedLightState_s &, float steps[4]) {
	steps[0] = steps[1] = steps[2] = steps[3] = 0.0f;
}
float R_ShadowMapProjectedNormalOffsetWorld(const shadowMapProjectedLightState_s &, int, float, bool) { return 0.0f; }
void RB_SetCelInteractionUniform(int, const drawSurf_s *) {}
void RB_MaterialInteractionSetEnhancementUniforms(int, int, int, int, bool) {}
