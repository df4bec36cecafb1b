#pragma once

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCaches.h"

/*
	Drawing one interaction chain of the current light on the ARB2 path: the choice between the
	GLSL material interactions and the ARB2 interaction programs, the chain's program, unit and
	array set-up, and the per-interaction parameters and draw. Back-end thread only.
*/

struct drawInteraction_t;
struct drawSurf_s;

// Draws the interactions of a chain with backEnd's current light; an empty chain draws nothing.
void RB_DrawMaterialInteractions(const drawSurf_s *chain);
// Draws, each alone, the surfaces of the chain filter answers true for.
void RB_DrawMaterialInteractionsFiltered(const drawSurf_s *chain, bool (*filter)(const drawSurf_s *));
void RB_ARB2_CreateDrawInteractions(const drawSurf_s *chain);
// Points the colour, vertex and interaction attribute arrays at interleaved vertexes.
class kaDrawVert;
void RB_ARB2_SetInteractionVertexArrays(const kaDrawVert *verts);
// What a chain's draw leaves behind: both programs off, the attribute and colour arrays off, units
// 1-6 empty, unit 0 selected.
void RB_ARB2_EndInteractionChain();
// The per-interaction callback of the single-interaction builder.
void RB_ARB2_DrawInteraction(const drawInteraction_t *interaction);

// The program environment parameters last loaded for the interaction programs: slot n's four
// floats are current when bit n of its mask is set. Cleared at every chain and packed surface.
struct arb2EnvParamCache_t {
	float vertex[32][4];
	float fragment[8][4];
	uint32_t vertexValid;
	uint32_t fragmentValid;
};
extern arb2EnvParamCache_t g_arb2EnvParamCache;
void RB_ARB2_ClearEnvParamCache();
// Loads one environment parameter through the cache (vertex slots below 32, fragment below 8;
// other slots go straight to GL).
void RB_ARB2_SetVertexEnvParam(int slot, const float value[4]);
void RB_ARB2_SetFragmentEnvParam(int slot, const float value[4]);

// The packed surface whose arrays are bound for the chain, and its vertex format (-1: none).
extern const drawSurf_s *g_packedInteractionSurf;
extern int g_packedInteractionVertexFormatIndex;

// Vertex environment 91 of the packed interaction programs: (scale, add, 0, 0) of the vertex colour.
extern const float RB_ARB2_MD5RVertexColorIgnore[4];
extern const float RB_ARB2_MD5RVertexColorModulate[4];
extern const float RB_ARB2_MD5RVertexColorInverseModulate[4];

