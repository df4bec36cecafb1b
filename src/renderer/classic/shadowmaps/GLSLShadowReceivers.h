#pragma once

#include <GL/glew.h>

#include <cstdint>

#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/draw/PBRReceiverServices.h"

class kaImage;
struct drawSurf_s;
struct viewEntity_s;

/*
	The stock GLSL receivers of a shadow-mapped light: one chain of surfaces drawn with the projected
	(2D atlas depth map) or point (depth cube) receiver program, the per-light uniforms and the
	texture units set once per chain, and a second pass with the PBR twin of the program for the
	surfaces the PBR path owns. Back-end thread only.

	Units: 0 bump, 1 falloff, 2 light projection, 3 diffuse, 4 specular, 5 the light's map, 6-8 the
	translucent moments (their samplers only below both unit limits of glConfig).
*/

// The float each per-interaction draw hands "uShadowReceiverDebugReason".
extern float g_shadowMapReceiverDebugReason;
extern float g_pointShadowMapReceiverDebugReason;
// Interactions drawn so far (monotonic; the per-interaction draws increment them).
extern int g_shadowMapInteractionDrawCount;
extern int g_pointShadowMapInteractionDrawCount;
// The space whose shadow rows the projected draw uploaded last; reset per chain.
extern const viewEntity_s *g_shadowMapInteractionLastSpace;
// Receivers of the last chain whose vertex preparation failed.
extern int g_shadowMapMaskPrepareFailures;

// The PBR twins of the two receiver records, and the generation (-1 none), compare and parallax
// modes their build was last attempted for.
extern glslProgramRecord_s g_shadowMapPBRProgram;
extern glslProgramRecord_s g_pointShadowMapPBRProgram;
extern int g_shadowMapPBRAttempt;
extern bool g_shadowMapPBRAttemptCompare;
extern bool g_shadowMapPBRAttemptParallax;
extern int g_pointShadowMapPBRAttempt;
extern bool g_pointShadowMapPBRAttemptCompare;
extern bool g_pointShadowMapPBRAttemptParallax;
// The PBR receivers' uniform records; the active one is set only during a PBR pass.
extern glPBRReceiverUniforms_s g_shadowMapPBRUniforms;
extern glPBRReceiverUniforms_s g_pointShadowMapPBRUniforms;
extern const glPBRReceiverUniforms_s *g_activeReceiverPBRUniforms;
// The PBR prologue and libraries the receiver loaders prepend while set; null otherwise.
extern const char *g_receiverProgramDefines;
extern const char *g_receiverProgramVertexLibrary;
extern const char *g_receiverProgramFragmentLibrary;

// Binds a moment texture (or nothing) to a unit; a unit at or beyond glConfig's image-unit count
// is left alone.
void RB_ShadowMapBindMomentTexture(int unit, GLenum target, kaImage *image);

// Draw a chain for backEnd's current light with the loaded projected or point program; true when
// a surface was prepared or an interaction drawn. The projected one needs g_projectedShadowMapState
// valid.
bool RB_GLSLShadowMap_CreateDrawInteractions(const drawSurf_s *receivers);
bool RB_GLSLPointShadowMap_CreateDrawInteractions(const drawSurf_s *receivers);
// The PBR pass over the same chain (only the surfaces the PBR path owns).
void RB_GLSLShadowMap_DrawPBRReceivers(const drawSurf_s *receivers, bool point);
// Loads the stock program, draws the stock pass then the PBR pass; false when the stock pass could
// not run or drew nothing.
bool RB_GLSLShadowMap_CreateDrawInteractionsWithPBR(const drawSurf_s *receivers, bool point);
// Points the colour, vertex and receiver attribute arrays at interleaved vertexes.
class kaDrawVert;
void RB_GLSLShadowReceiverVertexArrays(const kaDrawVert *verts);
// The set-up and restore around one receiver chain of the current light and the installed map,
// for callers that draw the receivers' interactions themselves (the program must be loaded).
void RB_GLSLShadowReceivers_Begin(bool point);
void RB_GLSLShadowReceivers_End(bool point);
