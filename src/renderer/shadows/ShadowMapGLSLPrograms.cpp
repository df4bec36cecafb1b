#include "renderer/shadows/ShadowMapGLSLPrograms.h"

#include <GL/glew.h>

#include <cstdio>
#include <utility>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"

// The translucent caster is not loaded until its moments pass exists. The freers are whole.

glslProgramRecord_s g_shadowMapCasterProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_translucentShadowCasterProgram = RB_EmptyGLSLProgramRecord();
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

namespace {

// Builds the record for the variant unless it already holds it in this context.
bool LoadVariant(glslProgramRecord_s &record, const glslProgramSource_s &source, bool depthCompare, bool layered) {
	if (RB_GLSLProgramRecordCurrent(record) && record.depthCompare == depthCompare && record.layered == layered) {
		return true;
	}
	if (record.program != 0 && (record.depthCompare != depthCompare || record.layered != layered)) {
		RB_FreeGLSLProgramRecord(record);
	}
	const bool loaded = RB_LoadGLSLProgramRecord(record, source);
	record.depthCompare = depthCompare;
	record.layered = layered;
	return loaded;
}

} // namespace

bool RB_PointShadowMapLoadCasterProgramVariant(bool layered) {
	char prologue[160] = {};
	if (layered) {
		// The same probe the ensure asked whether to try the layered variant at all.
		const char *extension = GLCapabilityProbe_HasExtension("GL_ARB_shader_viewport_layer_array")
		                            ? "GL_ARB_shader_viewport_layer_array"
		                        : GLCapabilityProbe_HasExtension("GL_AMD_vertex_shader_layer") ? "GL_AMD_vertex_shader_layer"
		                                                                                       : nullptr;
		if (extension == nullptr) {
			return false;
		}
		std::snprintf(prologue, sizeof(prologue), rb_pointShadowLayeredPrologueFormat, extension);
	}
	const bool depthCompare = RB_PointShadowMapDepthCompareEnabled();
	// The flat variant has no layer uniform: it is the last of the list.
	const glslProgramSource_s source = {"glprogs/shadow_point_caster",
	                                    rb_pointShadowCasterUniformNames,
	                                    layered ? PS_CASTER_UNIFORM_COUNT : PS_CASTER_UNIFORM_COUNT - 1,
	                                    "point shadow caster",
	                                    layered ? prologue : nullptr,
	                                    depthCompare ? rb_pointShadowCasterDepthPrologue : nullptr,
	                                    layered ? " (layered)" : nullptr};
	return LoadVariant(g_pointShadowCasterProgram, source, depthCompare, layered);
}

bool RB_TranslucentShadowMapLoadCasterProgram() {
	return false;
}

void RB_ShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_shadowMapCasterProgram);
}

void RB_TranslucentShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_translucentShadowCasterProgram);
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
