#pragma once

#include <cstdint>

#include "renderer/world/view/ScreenRect.h"

class LightGrid;
class kaImage;
class kaRenderTexture;
struct drawSurf_s;
struct shaderStage_t;
struct viewDef_s;
struct viewEntity_s;

/*
	What the view drawer calls of the passes, targets and domains that have not landed. Each is a
	free function over a table of function pointers; the defaults report that they were reached
	and decline: queries answer false, zero or null, passes draw nothing, the shader-pass walk
	hands back its count undrawn. Tests copy the table, replace entries and put it back.
*/

typedef bool (*rbDrawSurfFilter_t)(const drawSurf_s *surf);

struct drawViewStandIns_t {
	// Underwater, special effects, cel outlines.
	void (*underwater)();
	void (*displaySpecialEffects)(const viewEntity_s *viewEntities, bool beforeView);
	bool (*celWorldOutlineRequestedForCurrentView)();
	bool (*celWorldDepthSurfFilter)(const drawSurf_s *surf);
	void (*reportCelWorldOutlineSkip)(const char *reason);
	void (*drawPlayerVisibilityEffects)(drawSurf_s **surfs, int count);
	void (*drawCelOutlines)(drawSurf_s **surfs, int count);
	void (*celWorldOutline)();
	// Light-grid indirect lighting.
	void (*initLightGridIndirectStage)();
	bool (*lightGridIndirectProgramValid)();
	void (*lightGridIndirect)();
	// Debug tools.
	void (*renderDebugTools)(drawSurf_s **surfs, int count);
	// What the native PBR path asks of the light grid.
	bool (*prepareModernLightGrid)(const drawSurf_s *surf, const viewDef_s *view, const LightGrid *&out);
	void (*lightGridBakedParams)(const LightGrid &grid, const float origin[3], float out[7][4]);
};

extern drawViewStandIns_t drawViewStandIns;
extern const drawViewStandIns_t drawViewStandInDefaults;

// The scene render target: the render texture a view draws into before it is presented, and its
// sample count (-1 before one is made).
extern kaRenderTexture *rbSceneRenderTexture;
extern int rbSceneRenderTextureSamples;
// The scene target's depth kept for a view that must keep the far depth of a sky drawn before it.
extern kaImage *rbSceneRenderTargetPreserveDepthImage;
extern int rbSceneRenderTargetPreserveDepthFrame;
extern int rbSceneRenderTargetPreserveDepthWidth;
extern int rbSceneRenderTargetPreserveDepthHeight;
// The frame whose special-effects command asked for the view's effects; -1 none.
extern int rbMOSpecialCommandFrame;

// True when the temporal presentation presented the view itself.

// Returns how many list entries it walked; a null filter takes every surface.
int RB_STD_DrawShaderPasses(drawSurf_s **surfs, int count, rbDrawSurfFilter_t filter);
bool RB_DrawSurfIsPreFogMaterialPass(const drawSurf_s *surf);
bool RB_DrawSurfIsPostFogMaterialPass(const drawSurf_s *surf);
bool RB_DrawSurfNeedsLegacyFeedback(const drawSurf_s *surf);
bool RB_DrawSurfNeedsPreFogLegacyFeedback(const drawSurf_s *surf);
bool RB_DrawSurfNeedsPostFogLegacyFeedback(const drawSurf_s *surf);

void RB_STD_Underwater();
void RB_DisplaySpecialEffects(const viewEntity_s *viewEntities, bool beforeView);
bool RB_CelWorldOutlineRequestedForCurrentView();
bool RB_CelWorldDepthSurfFilter(const drawSurf_s *surf);
void RB_ReportCelWorldOutlineSkip(const char *reason);
void RB_STD_DrawPlayerVisibilityEffects(drawSurf_s **surfs, int count);
void RB_STD_DrawCelOutlines(drawSurf_s **surfs, int count);
void RB_STD_CelWorldOutline();

void RB_InitLightGridIndirectStage();
// Whether the light-grid indirect stage's program linked.
bool RB_LightGridIndirectProgramValid();
void RB_STD_LightGridIndirect();

void RB_RenderDebugTools(drawSurf_s **surfs, int count);

bool R_ModernClusteredLighting_DecalOwnsSurface(const viewDef_s *view, const drawSurf_s *surf);
bool R_ModernGLExecutor_SubmitForwardPlusDecalSurface(const viewDef_s *view, const drawSurf_s *surf);

// True with out null when the surface takes no grid light; no grid is prepared yet.
bool RB_PrepareModernLightGrid(const drawSurf_s *surf, const viewDef_s *view, const LightGrid *&out);
// The seven baked-grid vectors of the environment shaders.
void RB_LightGridBakedParams(const LightGrid &grid, const float origin[3], float out[7][4]);
