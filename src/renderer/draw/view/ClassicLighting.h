#pragma once

/*
	The classic view's lighting passes besides the interactions: the light scale that restores what
	the interactions drew divided by the overbright, the forced-ambient quad, the fog and blend
	lights, and the stencil shadow pass (declared in StencilShadow.h). The planes the fog pass
	generates its coordinates from are in FogTexGen.h.
*/

struct drawSurf_s;

// Multiplies the framebuffer by the view's overbright.
void RB_STD_LightScale();
// The forced ambient level; 0 for none.
float RB_STD_ForceAmbientValue();
// Brightens the view towards white by value: dst + value x (1 - dst).
void RB_STD_ForceAmbient(float value);
void RB_STD_FogAllLights();
// backEnd's current light as fog over two interaction chains and the light's frustum.
void RB_FogPass(const drawSurf_s *chain1, const drawSurf_s *chain2);
void RB_T_BasicFog(const drawSurf_s *surf);
void RB_T_BlendLight(const drawSurf_s *surf);

// The light-scale pass stops after this many quads: by then any overbright up to 2^16 is reached,
// and a larger one (a light register of 1e30 is material data) can change no pixel any more.
static const int LIGHT_SCALE_MAX_QUADS = 16;
