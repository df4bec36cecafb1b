#include "renderer/shadows/ShadowMapGLSLPrograms.h"

#include <cstdio>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/shadows/ShadowMapPassServices.h"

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

bool RB_PointShadowMapLoadCasterProgramVariant(bool layered) {
	glslProgramRecord_s &record = g_pointShadowCasterProgram;
	const bool compare = RB_PointShadowMapDepthCompareEnabled();
	if (RB_GLSLProgramRecordCurrent(record)) {
		if (record.layered == layered && record.depthCompare == compare) {
			return true;
		}
		RB_FreeGLSLProgramRecord(record);
	}
	char layeredPrologue[160] = {};
	if (layered) {
		const char *extension = GLCapabilityProbe_HasExtension("GL_ARB_shader_viewport_layer_array")
		                            ? "GL_ARB_shader_viewport_layer_array"
		                            : "GL_AMD_vertex_shader_layer";
		std::snprintf(layeredPrologue, sizeof(layeredPrologue), rb_pointShadowLayeredPrologueFormat, extension);
	}
	const glslProgramSource_s source = {"glprogs/shadow_point_caster",
	                                    rb_pointShadowCasterUniformNames,
	                                    PS_CASTER_UNIFORM_COUNT,
	                                    "point shadow caster",
	                                    layered ? layeredPrologue : nullptr,
	                                    compare ? rb_pointShadowCasterDepthPrologue : nullptr,
	                                    layered ? " (layered cube)" : nullptr};
	if (!RB_LoadGLSLProgramRecord(record, source)) {
		return false;
	}
	record.layered = layered;
	record.depthCompare = compare;
	return true;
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
