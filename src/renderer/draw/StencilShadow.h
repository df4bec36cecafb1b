#pragma once

struct drawSurf_s;

// Draws a light's shadow volumes into the stencil buffer before its interactions.
void RB_StencilShadowPass(const drawSurf_s *shadowChain);
// One surface of a shadow chain.
void RB_T_Shadow(const drawSurf_s *surf);
