#pragma once

#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"

// The GLSL programs of the shadow-map paths (the receivers' are in receivers/ReceiverPrograms.h).
// The program report reads each record's program object, generation and loaded flag; the loaders
// of the shadow-map paths fill them.
extern glslProgramRecord_s g_shadowMapCasterProgram;
extern glslProgramRecord_s g_translucentShadowCasterProgram;
extern glslProgramRecord_s g_pointShadowCasterProgram;
extern glslProgramRecord_s g_pointTranslucentShadowCasterProgram;

// The point caster's uniforms in record order; the flat variant has no layer.
enum pointShadowCasterUniform_t {
	PS_CASTER_MODEL_ROW0,
	PS_CASTER_MODEL_ROW1,
	PS_CASTER_MODEL_ROW2,
	PS_CASTER_GLOBAL_LIGHT_ORIGIN,
	PS_CASTER_POINT_SHADOW_FAR,
	PS_CASTER_ALPHA_TEXCOORD_S,
	PS_CASTER_ALPHA_TEXCOORD_T,
	PS_CASTER_ALPHA_REF,
	PS_CASTER_ALPHA_TEST_MODE,
	PS_CASTER_ALPHA_SCALE,
	PS_CASTER_ALPHA_TEST_ENABLED,
	PS_CASTER_ALPHA_HASH_ENABLED,
	PS_CASTER_ALPHA_HASH_STABLE,
	PS_CASTER_POINT_SHADOW_DEPTH_MODE,
	PS_CASTER_DEPTH_OFFSET,
	PS_CASTER_ALPHA_MAP,
	PS_CASTER_TURNED_AWAY_OFFSET,
	PS_CASTER_POINT_SHADOW_LAYER, // last: only the layered variant looks it up
	PS_CASTER_UNIFORM_COUNT
};
extern const char *const rb_pointShadowCasterUniformNames[PS_CASTER_UNIFORM_COUNT];
// What the point caster's layered variant puts after the vertex shader's first line; %s the layer
// extension.
extern const char rb_pointShadowLayeredPrologueFormat[];
// What the point caster's fragment shader gets with point depth compare.
extern const char rb_pointShadowCasterDepthPrologue[];

// The point caster, plain or layered; true when loaded.
bool RB_PointShadowMapLoadCasterProgramVariant(bool layered);
bool RB_TranslucentShadowMapLoadCasterProgram();
// Delete the program objects and clear the records.
void RB_ShadowMapFreeCasterProgram();
void RB_TranslucentShadowMapFreeCasterProgram();
void RB_PointShadowMapFreeCasterProgram();
void RB_PointTranslucentShadowMapFreeCasterProgram();
