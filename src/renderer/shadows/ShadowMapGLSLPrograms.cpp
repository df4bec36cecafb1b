#include "renderer/shadows/ShadowMapGLSLPrograms.h"

// Nothing builds these yet: they stay zero, which the report reads as never loaded.
shadowGLSLProgram_s g_shadowMapProgram = {};
shadowGLSLProgram_s g_materialInteractionProgram = {};
shadowGLSLProgram_s g_shadowMapCasterProgram = {};
shadowGLSLProgram_s g_translucentShadowCasterProgram = {};
shadowGLSLProgram_s g_pointShadowMapProgram = {};
shadowGLSLProgram_s g_pointShadowCasterProgram = {};
shadowGLSLProgram_s g_pointTranslucentShadowCasterProgram = {};
shadowGLSLProgram_s g_shadowDebugOverlayProgram = {};
