#pragma once

/*
	The light interactions of a 3D view on the ARB2 path: per light its shadows (stencil volumes or
	shadow maps), then its opaque receivers with an equal depth test, then the translucent ones.
*/

// Draws every light interaction of backEnd's current view; the view's depth is laid down.
void RB_ARB2_DrawInteractions();

struct viewLight_s;
// Scissors to the light's rectangle within the view (with "r_useScissor"); records it as current.
void RB_ScissorToLight(const viewLight_s *light);

struct drawSurf_s;
// Tests see every receiver chain handed to the interaction drawing, in order.
extern void (*rb_interactionChainObserver)(const drawSurf_s *chain);
// Tests draw one light at a time: when set, the interaction drawing passes over every other light.
extern const viewLight_s *rb_interactionLightOnly;
