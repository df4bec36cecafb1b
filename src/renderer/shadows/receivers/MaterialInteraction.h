#pragma once

struct drawInteraction_t;
struct drawSurf_s;

/*
	Light interactions drawn with GLSL outside the shadow-mapped receivers: the enhanced material
	interaction ("glprogs/material_interaction") that the material routing uses for enhanced
	materials, cel bands and the flat-diffuse sweep, and a material's own GLSL lighting stages drawn
	on the unshadowed ARB path after its ARB interactions. Back-end thread only, inside a view's
	interaction pass, with backEnd's current light set.
*/

// Draws a chain with the material program (built by RB_MaterialInteractionLoadProgram first);
// stock asks for the stock look. False when no surface drew, so the caller draws the chain with
// the ARB2 programs.
bool RB_GLSLMaterial_CreateDrawInteractions(const drawSurf_s *chain, bool stock);
// One interaction with the bound material program; the interaction builder's draw callback.
void RB_GLSLMaterial_DrawInteraction(const drawInteraction_t *interaction);
// Every condition-passing light stage × custom GLSL lighting stage of the surface, added over what
// is drawn. The caller set additive blending, turned the ARB programs off and pointed the arrays
// at the surface's cached vertexes.
void RB_ARB2_CreateCustomGLSLDrawInteractionsForSurface(const drawSurf_s *surface);
// Whether the modern executor may skip the classic interaction pass of the view being drawn.
bool RB_GLSLInteractionsOwnedByModernPath();
