#pragma once

#include <cstdint>

#include "renderer/world/view/ScreenRect.h"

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
	// The shared domains.
	bool (*classicFogBlendPreflightView)(const viewDef_s *view);
	bool (*classicFogBlendGLDrawPreparedView)(const viewDef_s *view, bool recordOwnership, uint32_t program,
	                                          int mvpLocation, int fogFlagLocation);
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

// Returns how many list entries it walked; a null filter takes every surface.
int RB_STD_DrawShaderPasses(drawSurf_s **surfs, int count, rbDrawSurfFilter_t filter);
bool RB_DrawSurfIsPreFogMaterialPass(const drawSurf_s *surf);
bool RB_DrawSurfIsPostFogMaterialPass(const drawSurf_s *surf);
bool RB_DrawSurfNeedsLegacyFeedback(const drawSurf_s *surf);
bool RB_DrawSurfNeedsPreFogLegacyFeedback(const drawSurf_s *surf);
bool RB_DrawSurfNeedsPostFogLegacyFeedback(const drawSurf_s *surf);

bool RB_ClassicFogBlend_PreflightView(const viewDef_s *view);
bool RB_ClassicFogBlend_GLDrawPreparedView(const viewDef_s *view, bool recordOwnership, uint32_t program,
                                           int mvpLocation, int fogFlagLocation);

bool R_ModernClusteredLighting_DecalOwnsSurface(const viewDef_s *view, const drawSurf_s *surf);
bool R_ModernGLExecutor_SubmitForwardPlusDecalSurface(const viewDef_s *view, const drawSurf_s *surf);
