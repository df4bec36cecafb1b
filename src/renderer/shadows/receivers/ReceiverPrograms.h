#pragma once

#include <cstdint>

#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"

class kaImage;
struct drawSurf_s;
struct shaderStage_t;
struct rendererShadowTextureBinding_s;

/*
	The GLSL programs that light receiving surfaces: the projected receiver
	("glprogs/shadow_interaction"), the point receiver ("glprogs/shadow_point_interaction"), their PBR
	twins and the enhanced material interaction ("glprogs/material_interaction"). Their sources are
	data files; the loaders put a "#define" prologue (and, during a PBR build, the insertion texts)
	into them, and keep each build for one video generation (tr.videoRestartCount) and, for the
	receivers, one depth-compare choice. Back-end thread only, with the GL context current.
*/

// The records. A freed record is all zero except its uniform locations (-1) and the material
// record's generation (-1, so that its next request builds).
extern glslProgramRecord_s g_shadowMapProgram;
extern glslProgramRecord_s g_shadowMapPBRProgram;
extern glslProgramRecord_s g_pointShadowMapProgram;
extern glslProgramRecord_s g_pointShadowMapPBRProgram;
extern glslProgramRecord_s g_materialInteractionProgram;

// Set only while a PBR twin is built through the stock loaders.
extern const char *g_receiverProgramDefines;
extern const char *g_receiverProgramVertexLibrary;
extern const char *g_receiverProgramFragmentLibrary;
// Video generation of the last PBR build attempt; -1 none.
extern int g_shadowMapPBRAttempt;
extern int g_pointShadowMapPBRAttempt;

// The material program's uniforms in record order.
enum materialInteractionUniform_t {
	MI_LOCAL_LIGHT_ORIGIN,
	MI_LOCAL_VIEW_ORIGIN,
	MI_LIGHT_PROJECTION_S,
	MI_LIGHT_PROJECTION_T,
	MI_LIGHT_PROJECTION_Q,
	MI_LIGHT_FALLOFF_S,
	MI_BUMP_MATRIX_S,
	MI_BUMP_MATRIX_T,
	MI_DIFFUSE_MATRIX_S,
	MI_DIFFUSE_MATRIX_T,
	MI_SPECULAR_MATRIX_S,
	MI_SPECULAR_MATRIX_T,
	MI_VERTEX_COLOR_PARAMS,
	MI_DIFFUSE_COLOR,
	MI_SPECULAR_COLOR,
	MI_FLAT_DIFFUSE_PARAMS,
	MI_MATERIAL_NORMAL_SCALE,
	MI_MATERIAL_SPECULAR_BOOST,
	MI_MATERIAL_FRESNEL,
	MI_STOCK_INTERACTION,
	MI_AMBIENT_LIGHT,
	MI_AMBIENT_NORMAL_MAP,
	MI_BUMP_MAP,
	MI_LIGHT_FALLOFF_MAP,
	MI_LIGHT_PROJECTION_MAP,
	MI_DIFFUSE_MAP,
	MI_SPECULAR_MAP,
	MI_CEL_PARAMS,
	MI_UNIFORM_COUNT
};
extern const char *const rb_materialInteractionUniformNames[MI_UNIFORM_COUNT];

// The prologue lines the loaders use.
extern const char rb_shadowCompareDefine[];      // "#define VELMOR_SHADOW_COMPARE 1\n"
extern const char rb_pointShadowCompareDefine[]; // "#define VELMOR_POINT_SHADOW_COMPARE 1\n"
extern const char rb_pointShadowCompareVersion[]; // "#version 130\n"

// Make the record usable for this video generation (and compare choice); true when it is.
bool RB_ShadowMapLoadProgram();
bool RB_PointShadowMapLoadProgram();
bool RB_MaterialInteractionLoadProgram();
// Detach and delete the record's objects and clear it.
void RB_ShadowMapFreeProgram();
void RB_PointShadowMapFreeProgram();
void RB_MaterialInteractionFreeProgram();
// Both PBR twins, each freed in its stock record's place so the stock records survive.
void RB_ShadowMapFreePBRPrograms();

// Hands the shader its strings: the first line of text (or versionLine in its place), defineLine,
// then the insertion defines, the rest of text and libraryText when the defines are set, else the
// rest alone. A text without a newline goes whole as one string. text is zero-terminated.
void RB_ReceiverShaderSource(uint32_t shader, const char *text, const char *versionLine, const char *defineLine,
                             const char *libraryText);
// Warns with a shader's or program's info log (at most 1 MiB of it).
void RB_ShadowMapPrintInfoLog(uint32_t object, const char *stage, const char *programName);

// Whether the receivers sample with hardware depth compare, and whether point lights still need
// the colour-depth cube.
bool RB_ShadowMapDepthCompareEnabled();
bool RB_PointShadowMapDepthCompareEnabled();
bool RB_PointShadowMapColorCubeNeeded();

// Enhanced 0 / 1, normal scale, specular boost and fresnel, each where its location is not negative.
void RB_MaterialInteractionSetEnhancementUniforms(int normalScaleLocation, int specularBoostLocation,
                                                  int fresnelLocation, int enhancedLocation, bool stock);
// "uCelParams" for the surface (called only with a valid location).
void RB_SetCelInteractionUniform(int location, const drawSurf_s *surface);
// Two vec4s from the stage's texture matrix rows; identity rows without registers or a matrix.
void RB_ShadowMapSetTexCoordUniforms(int sLocation, int tLocation, const float *registers,
                                     const shaderStage_t *textureStage);
// The modern path's hand-off record of a shadow texture.
void RB_ShadowMapFillTextureBinding(rendererShadowTextureBinding_s &binding, const kaImage *image, uint32_t target,
                                    int width, int height, bool usable);
