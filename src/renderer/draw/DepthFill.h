#pragma once

struct drawSurf_s;

// Lays down the view's opaque depth (the colour black) before the light interactions.
void RB_STD_FillDepthBuffer(drawSurf_s **drawSurfs, int numDrawSurfs);
// One surface of the depth fill.
void RB_T_FillDepthBuffer(const drawSurf_s *surf);
