#pragma once

#include <cstdint>

// One GLSL program of the shadow-map and receiver paths: its program object (0 when none), the GL
// context generation it was last built for (0 for never) and whether that build linked. The
// program report reads these; the loaders of the shadow-map paths fill them.
struct shadowGLSLProgram_s {
	uint32_t program;
	int32_t generation;
	bool valid;
};

extern shadowGLSLProgram_s g_shadowMapProgram;
extern shadowGLSLProgram_s g_materialInteractionProgram;
extern shadowGLSLProgram_s g_shadowMapCasterProgram;
extern shadowGLSLProgram_s g_translucentShadowCasterProgram;
extern shadowGLSLProgram_s g_pointShadowMapProgram;
extern shadowGLSLProgram_s g_pointShadowCasterProgram;
extern shadowGLSLProgram_s g_pointTranslucentShadowCasterProgram;
extern shadowGLSLProgram_s g_shadowDebugOverlayProgram;
