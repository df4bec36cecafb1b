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
	What the view drawer shares with the passes: the scene render target, the shader-pass walk and
	its surface filters.
*/

typedef bool (*rbDrawSurfFilter_t)(const drawSurf_s *surf);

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

