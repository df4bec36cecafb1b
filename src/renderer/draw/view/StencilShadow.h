#pragma once

struct drawSurf_s;

// Draws a light's shadow volumes into the stencil buffer before its interactions.
void RB_StencilShadowPass(const drawSurf_s *shadowChain);
// The same with two-sided stencil asked by the caller (used only where the context offers it).
void RB_StencilShadowPassSided(const drawSurf_s *shadowChain, bool twoSided);
// One surface of a shadow chain.
void RB_T_Shadow(const drawSurf_s *surf);
