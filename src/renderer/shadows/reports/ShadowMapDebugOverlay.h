#pragma once

#include <cstdint>

#include "lib/math/Vector.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The shadow-map overlay: one light pass of the view captured as it completes, drawn at the end of
	the interaction pass as a mini-map of its shadow texture in the top-left corner with a few lines
	of statistics, through a small GLSL program read from "glprogs/shadow_debug_overlay".
*/

struct shadowMapDebugOverlayState_s {
	bool hasMap;
	bool pointLight;
	bool globalPass;
	bool passMapped;
	int32_t lightIndex;
	int32_t cascades; // or cube faces
	int32_t atlasDivision;
	int32_t tiles;
	// -1 when unknown.
	int32_t casters;
	int32_t alphaCasters;
	int32_t translucentCasters;
	int32_t rejectedCasters;
	int32_t expandedCasters;
	int32_t shadowSurfaces;
	int32_t receiverSurfaces;
	float u0, v0, u1, v1; // the shown part of the shadow texture
};
extern shadowMapDebugOverlayState_s g_shadowMapDebugOverlayState;

enum shadowDebugOverlayUniform_t {
	SDO_SCREEN_SIZE,
	SDO_MODE,
	SDO_COLOR,
	SDO_POINT_LIGHT,
	SDO_ATLAS_DIV,
	SDO_CASCADE_COUNT,
	SDO_PASS_MAPPED,
	SDO_GLYPH_CODE,
	SDO_POINT_DEPTH_MODE,
	SDO_ATLAS_MAP,
	SDO_POINT_MAP,
	SDO_UNIFORMS
};

// Program, shaders, the video generation of the last attempt, whether it built, and the
// locations in shadowDebugOverlayUniform_t order.
extern glslProgramRecord_s g_shadowDebugOverlayProgram;

// Clears the state (light index -1); at the start of each interaction pass.
void RB_ShadowMapResetDebugOverlay();
void RB_ShadowMapDebugOverlayCapture(const viewLight_s *light, int passKind, bool point, bool passMapped,
                                     const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c,
                                     const drawSurf_s *d, const drawSurf_s *primary, const drawSurf_s *secondary,
                                     const drawSurf_s *receivers);
bool RB_ShadowMapDebugOverlayLoadProgram();
void RB_ShadowMapDebugOverlayFreeProgram();
void RB_ShadowMapDebugOverlayDraw();

void RB_ShadowMapDebugOverlaySetMode(float mode, const kaVec4 &colour, float glyph);
void RB_ShadowMapDebugOverlaySubmitQuad(float x, float y, float w, float h, float s0, float t0, float s1, float t1);
void RB_ShadowMapDebugOverlayDrawString(float x, float y, float scale, const kaVec4 &colour, const char *text);
// vsnprintf into the buffer, truncating; an empty text for a buffer or format that is missing.
void RB_ShadowMapDebugOverlayFormatLine(char *buffer, int size, const char *format, ...);
