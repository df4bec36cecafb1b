#pragma once

#include <cstdint>

#include "renderer/shadows/planning/ShadowMapLightPlanning.h"

struct drawInteraction_t;
struct drawSurf_s;
struct glslProgramRecord_s;
struct shaderStage_t;
struct srfTriangles_s;
struct viewLight_s;
struct shadowMapProjectedLightState_s;

/*
	What the stock shadow-map receiver programs draw per interaction, the uniform lists of the two
	programs, the redundancy cache of their per-interaction vectors, the stage filter and the
	per-light receiver settings they are given. Back-end thread only.
*/

// The uniforms of the projected receiver, in record order. The first twelve are shared with the
// point receiver, at the same indexes.
enum shadowMapReceiverUniform_t {
	SMR_LOCAL_LIGHT_ORIGIN,
	SMR_LOCAL_VIEW_ORIGIN,
	SMR_LIGHT_PROJECTION_S,
	SMR_LIGHT_PROJECTION_T,
	SMR_LIGHT_PROJECTION_Q,
	SMR_LIGHT_FALLOFF_S,
	SMR_BUMP_MATRIX_S,
	SMR_BUMP_MATRIX_T,
	SMR_DIFFUSE_MATRIX_S,
	SMR_DIFFUSE_MATRIX_T,
	SMR_SPECULAR_MATRIX_S,
	SMR_SPECULAR_MATRIX_T,
	SMR_SHADOW_ROW0,
	SMR_SHADOW_ROW1,
	SMR_SHADOW_ROW2,
	SMR_SHADOW_ROW3,
	SMR_VERTEX_COLOR_PARAMS,
	SMR_DIFFUSE_COLOR,
	SMR_SPECULAR_COLOR,
	SMR_FLAT_DIFFUSE_PARAMS,
	SMR_MATERIAL_ENHANCED,
	SMR_MATERIAL_NORMAL_SCALE,
	SMR_MATERIAL_SPECULAR_BOOST,
	SMR_MATERIAL_FRESNEL,
	SMR_SHADOW_TEXEL_SIZE,
	SMR_SHADOW_BIAS,
	SMR_SHADOW_NORMAL_BIAS,
	SMR_SHADOW_TEXEL_DEPTH_BIAS,
	SMR_SHADOW_TEXEL_DEPTH_STEP,
	SMR_SHADOW_NORMAL_OFFSET_WORLD,
	SMR_SHADOW_RECEIVER_PLANE_BIAS,
	SMR_SHADOW_FILTER_RADIUS,
	SMR_SHADOW_FILTER_TAPS,
	SMR_SHADOW_FILTER_MODE,
	SMR_SHADOW_PCSS_LIGHT_RADIUS,
	SMR_SHADOW_PCSS_MAX_RADIUS,
	SMR_SHADOW_ATLAS_RECT,
	SMR_SHADOW_SPLIT_DEPTHS,
	SMR_SHADOW_CASCADE_BIAS_SCALE,
	SMR_SHADOW_CASCADE_COUNT,
	SMR_SHADOW_CASCADE_BLEND,
	SMR_SHADOW_WHOLE_LIGHT_CASCADE,
	SMR_SHADOW_DEBUG_MODE,
	SMR_SHADOW_RECEIVER_DEBUG_REASON,
	SMR_TRANSLUCENT_ENABLED,
	SMR_TRANSLUCENT_DENSITY,
	SMR_TRANSLUCENT_FILTER_RADIUS,
	SMR_TRANSLUCENT_MIN_VARIANCE,
	SMR_TRANSLUCENT_BLEED_REDUCTION,
	SMR_BUMP_MAP,
	SMR_LIGHT_FALLOFF_MAP,
	SMR_LIGHT_PROJECTION_MAP,
	SMR_DIFFUSE_MAP,
	SMR_SPECULAR_MAP,
	SMR_SHADOW_MAP,
	SMR_TRANSLUCENT_MAP_R,
	SMR_TRANSLUCENT_MAP_G,
	SMR_TRANSLUCENT_MAP_B,
	SMR_CEL_PARAMS,
	SMR_UNIFORM_COUNT
};

// The uniforms of the point receiver, in record order.
enum pointShadowMapReceiverUniform_t {
	PSR_MODEL_MATRIX_ROW0 = SMR_SPECULAR_MATRIX_T + 1,
	PSR_MODEL_MATRIX_ROW1,
	PSR_MODEL_MATRIX_ROW2,
	PSR_GLOBAL_LIGHT_ORIGIN,
	PSR_POINT_SHADOW_FAR,
	PSR_VERTEX_COLOR_PARAMS,
	PSR_DIFFUSE_COLOR,
	PSR_SPECULAR_COLOR,
	PSR_FLAT_DIFFUSE_PARAMS,
	PSR_MATERIAL_ENHANCED,
	PSR_MATERIAL_NORMAL_SCALE,
	PSR_MATERIAL_SPECULAR_BOOST,
	PSR_MATERIAL_FRESNEL,
	PSR_SHADOW_BIAS,
	PSR_SHADOW_NORMAL_BIAS,
	PSR_TEXEL_DEPTH_BIAS,
	PSR_NORMAL_OFFSET_WORLD,
	PSR_SHADOW_FILTER_RADIUS,
	PSR_SHADOW_FILTER_TAPS,
	PSR_SHADOW_FILTER_MODE,
	PSR_SHADOW_DEBUG_MODE,
	PSR_SHADOW_RECEIVER_DEBUG_REASON,
	PSR_TEXEL_SCALE,
	PSR_DEPTH_MODE,
	PSR_TRANSLUCENT_ENABLED,
	PSR_TRANSLUCENT_DENSITY,
	PSR_TRANSLUCENT_FILTER_RADIUS,
	PSR_TRANSLUCENT_MIN_VARIANCE,
	PSR_TRANSLUCENT_BLEED_REDUCTION,
	PSR_BUMP_MAP,
	PSR_LIGHT_FALLOFF_MAP,
	PSR_LIGHT_PROJECTION_MAP,
	PSR_DIFFUSE_MAP,
	PSR_SPECULAR_MAP,
	PSR_POINT_SHADOW_MAP,
	PSR_TRANSLUCENT_MAP_R,
	PSR_TRANSLUCENT_MAP_G,
	PSR_TRANSLUCENT_MAP_B,
	PSR_CEL_PARAMS,
	PSR_UNIFORM_COUNT
};

extern const char *const rb_shadowMapReceiverUniformNames[SMR_UNIFORM_COUNT];
extern const char *const rb_pointShadowMapReceiverUniformNames[PSR_UNIFORM_COUNT];

// The last value sent for each per-interaction vector uniform, one valid bit per value: 0 light
// origin, 1 view origin, 2-4 projection S T Q, 5 falloff, 6-7 bump, 8-9 diffuse, 10-11 specular
// rows, 12 diffuse colour, 13 specular colour, 14-16 model rows, 17 global light origin, 18 vertex
// colour parameters. Used only while r_useRedundantStateFiltering is on.
struct glslInteractionUniformCache_s {
	uint32_t valid;
	float values[19][4];
};
extern glslInteractionUniformCache_s g_glslInteractionUniformCache;

// The steps every GLSL interaction program shares: one vector through the redundancy cache (slot
// as its bits), the twelve vectors each program takes first, and the surface's triangles with its
// material's polygon offset.
void RB_GLSLInteractionCachedVector(int location, int slot, const float *v, int n);
void RB_GLSLInteractionCommonVectors(const glslProgramRecord_s &program, const drawInteraction_t *interaction);
void RB_GLSLInteractionDrawTriangles(const drawSurf_s *surface);
// The same with another geometry of the surface (the PBR receivers' alternate interaction geometry).
void RB_GLSLInteractionDrawGeometry(const drawSurf_s *surface, const srfTriangles_s *geometry);

// Draw one interaction with the bound projected or point receiver program.
void RB_GLSLShadowMap_DrawInteraction(const drawInteraction_t *interaction);
void RB_GLSLPointShadowMap_DrawInteraction(const drawInteraction_t *interaction);

// Whether the stock receivers draw a stage: not a custom GLSL lighting stage, not null.
bool RB_ShadowMapReceiverStageFilter(const shaderStage_t *stage, const float *registers);
// A surface the stock receiver could draw whose vertexes cannot be prepared.
bool RB_SurfaceShadowMapReceiverPrepareFailed(const drawSurf_s *surface);
// Statistics and the verbose line of the pass's wrapped custom-GLSL receivers.
void RB_ShadowMapTrackWrappedCustomGLSLReceivers(const viewLight_s *light, int passKind, const drawSurf_s *receivers);


// "uCelParams" for the surface (called only with a valid location).
void RB_SetCelInteractionUniform(int location, const drawSurf_s *surface);
// The enhanced-material uniforms, each where its location is not negative.
void RB_MaterialInteractionSetEnhancementUniforms(int normalScaleLocation, int specularBoostLocation,
                                                  int fresnelLocation, int enhancedLocation, bool stock);
