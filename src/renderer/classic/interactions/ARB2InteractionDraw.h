#pragma once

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
// The per-interaction callback of the single-interaction builder.
void RB_ARB2_DrawInteraction(const drawInteraction_t *interaction);
