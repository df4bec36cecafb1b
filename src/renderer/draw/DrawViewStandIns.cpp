#include "renderer/draw/DrawViewStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

kaRenderTexture *rbSceneRenderTexture = nullptr;
int rbSceneRenderTextureSamples = -1;
kaImage *rbSceneRenderTargetPreserveDepthImage = nullptr;
int rbSceneRenderTargetPreserveDepthFrame = -1;
int rbSceneRenderTargetPreserveDepthWidth = 0;
int rbSceneRenderTargetPreserveDepthHeight = 0;

const drawViewStandIns_t drawViewStandInDefaults = {
    [](const viewDef_s *) {
	    R_StandInReached("RB_ClassicFogBlend_PreflightView");
	    return false;
    },
    [](const viewDef_s *, bool, uint32_t, int, int) {
	    R_StandInReached("RB_ClassicFogBlend_GLDrawPreparedView");
	    return false;
    },
};

drawViewStandIns_t drawViewStandIns = drawViewStandInDefaults;

bool RB_ClassicFogBlend_PreflightView(const viewDef_s *view) { return drawViewStandIns.classicFogBlendPreflightView(view); }
bool RB_ClassicFogBlend_GLDrawPreparedView(const viewDef_s *view, bool recordOwnership, uint32_t program,
                                           int mvpLocation, int fogFlagLocation) {
	return drawViewStandIns.classicFogBlendGLDrawPreparedView(view, recordOwnership, program, mvpLocation,
	                                                          fogFlagLocation);
}

bool R_ModernClusteredLighting_DecalOwnsSurface(const viewDef_s *, const drawSurf_s *) { return false; }
bool R_ModernGLExecutor_SubmitForwardPlusDecalSurface(const viewDef_s *, const drawSurf_s *) { return false; }
