#pragma once

/*
	The back end's common machinery for drawing one view: the view's GL set-up, the walkers that
	run a function over draw surfaces while keeping the model-view matrix, the depth hacks, the
	scissor and the front face right, and the element draws with their counters. Every pass of
	the classic path draws through them, on the back-end thread.
*/

#include <cstddef>

class kaScreenRect;
struct drawSurf_s;
struct srfTriangles_s;
struct viewDef_s;

// Draws the view of a draw-view command.
void RB_DrawView(const void *cmd);
// Projection, viewport, scissor, depth and stencil of backEnd's current view.
void RB_BeginDrawingView();

void RB_RenderDrawSurfListWithFunction(drawSurf_s **surfs, int count, void (*fn)(const drawSurf_s *));
// The same without touching the scissor.
void RB_RenderDrawSurfListWithFunctionIgnoreScissor(drawSurf_s **surfs, int count, void (*fn)(const drawSurf_s *));
// Runs fn over a light chain, linked through the surfaces' next-in-chain.
void RB_RenderDrawSurfChainWithFunction(const drawSurf_s *chain, void (*fn)(const drawSurf_s *));

// With r_useScissor, a surface's scissor (relative to the current view's viewport) becomes
// backEnd's current one and reaches GL when it differs from it.
void RB_UpdateSurfaceScissor(const kaScreenRect &rect);

// The weapon and model depth hacks of backEnd's current view, and their end.
void RB_EnterWeaponDepthHack();
void RB_EnterModelDepthHack(float depth);
void RB_LeaveDepthHack();
// An interaction surface's space made current (winding and model-view matrix), its scissor, and
// its space's depth hacks; true when a hack was entered and RB_LeaveDepthHack must end it.
bool RB_EnterInteractionSurface(const drawSurf_s *surf);
// The view's projection as a weapon (gun field of view, depth squeezed) or a model depth hack
// (depth pulled forward) draws with it.
void R_GetDepthHackProjectionMatrix(const viewDef_s *view, bool weapon, float modelDepth, float out[16]);
// The field of view along height that matches fov (degrees) along width.
float RB_CalcFovForAspect(float fov, float width, float height);

// The address of a field of the surface's ambient vertexes, with their vertex-cache buffer bound for
// the pointer call that follows: another stream (generated coordinates, decal colours) may have been
// bound since the arrays were set. vertices stands in for a surface without a cache entry.
const void *RB_AmbientField(const srfTriangles_s *tri, const void *vertices, size_t offset);

void RB_DrawElementsWithCounters(const srfTriangles_s *tri);
void RB_DrawShadowElementsWithCounters(const drawSurf_s *surf, int numIndexes);
// Immediate mode, for the debug tools: the surface's triangles with texture coordinates.
void RB_DrawElementsImmediate(const srfTriangles_s *tri);
void RB_RenderTriangleSurface(const srfTriangles_s *tri);
void RB_T_RenderTriangleSurface(const drawSurf_s *surf);
// Makes sure a packed surface has this frame's caches; false when they cannot be made. True for
// a null or unpacked surface.
bool RB_EnsurePackedRenderTriangleCaches(const srfTriangles_s *tri, bool tangents, bool create);
// glFinish after a draw when r_glSerializeDraws is set.
void RB_SerializeDrawForValidation();
