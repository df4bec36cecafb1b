#pragma once

struct drawSurf_s;
class kaDrawVert;

/*
	What every GLSL and ARB receiver of a light shares: the surface's interaction vertex cache, and
	which surfaces the stock GLSL interaction can draw.
*/

// The surface's interleaved vertexes for an interaction draw (vertexPointer cleared first); false
// when they cannot be prepared.
bool RB_GLSLPrepareInteractionVertexCache(const drawSurf_s *surface, const kaDrawVert *&vertexPointer);
bool RB_SurfaceEligibleForStockGLSLInteraction(const drawSurf_s *surface);
