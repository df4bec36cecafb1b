#pragma once

/*
	The back end's debug tools: what they draw over a view, and the set-up they share with the
	passes that draw surfaces with plain GL state (the light grid among them).
*/

struct drawSurf_s;

// The world's model-view matrix loaded and made backEnd's current space; the view's scissor.
void RB_SimpleWorldSetup();
// A surface's model-view matrix loaded when its space is not the current one; with r_useScissor,
// its scissor (relative to the view's viewport) applied when it differs from the current one.
void RB_SimpleSurfaceSetup(const drawSurf_s *surf);
