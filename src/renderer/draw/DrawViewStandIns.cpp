#include "renderer/draw/DrawViewStandIns.h"

kaRenderTexture *rbSceneRenderTexture = nullptr;
int rbSceneRenderTextureSamples = -1;
kaImage *rbSceneRenderTargetPreserveDepthImage = nullptr;
int rbSceneRenderTargetPreserveDepthFrame = -1;
int rbSceneRenderTargetPreserveDepthWidth = 0;
int rbSceneRenderTargetPreserveDepthHeight = 0;

// The modern executor's decal queries, which answer false until the executor lands.
bool R_ModernClusteredLighting_DecalOwnsSurface(const viewDef_s *, const drawSurf_s *) { return false; }
bool R_ModernGLExecutor_SubmitForwardPlusDecalSurface(const viewDef_s *, const drawSurf_s *) { return false; }
