#pragma once

/*
	Lines and tints around characters and level geometry: the model cel outlines (a shell drawn
	around cel-shaded models, masked by the stencil so it shows only outside the model), the world
	cel outline (a screen-space edge pass comparing a world-only depth snapshot with the scene's),
	and the multiplayer player-visibility fills, rim lights and outlines, the latter also through
	walls. Outlines without a usable program fall back to an enlarged fixed-function shell.
*/

class kaImage;
struct drawSurf_s;

extern kaImage *rbCelSceneDepthImage;

bool RB_CelWorldOutlineRequestedForCurrentView();
// Prints "cel world outline skipped: <reason>" once per change of reason while the debug cvar is on.
void RB_ReportCelWorldOutlineSkip(const char *reason);
bool RB_CelWorldDepthSurfFilter(const drawSurf_s *surf);
void RB_STD_CelWorldOutline();
void RB_STD_DrawCelOutlines(drawSurf_s **surfaces, int count);
void RB_STD_DrawPlayerVisibilityEffects(drawSurf_s **surfaces, int count);

bool RB_PlayerVisibilityEffectsSurfaceAllowed(const drawSurf_s *surf);
bool RB_PlayerVisibilityPrepareSurface(const drawSurf_s *surf);
// The fallback shell's scale for a line of widthPixels around the surface's entity: 1.02 for a
// bounds radius of 1 or less, else within 1.001..2, the same line width at any distance.
float RB_PlayerVisibilityOutlineScale(const drawSurf_s *surf, float widthPixels);
// The entity's model-view scaled by scale about the centre of its bounds.
void RB_PlayerVisibilityBuildExpandedModelViewMatrix(const drawSurf_s *surf, float scale, float out[16]);
void RB_InitPlayerOutlineStage();

// The player-visibility values of a surface's entity, as the passes read them.
struct rbPlayerVisibility_t {
	float outline[4], rim[4], fill[4];
	float width;
	int flags;
};
void RB_PlayerVisibilityOf(const drawSurf_s *surf, rbPlayerVisibility_t &out);
// The fill's colour premultiplied by its alpha, each component within 0..1.
void RB_PlayerVisibilityFillColor(const float fill[4], float out[4]);
