#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

// Which shadow maps are sampled with hardware depth comparison, whether point cubes keep a colour
// cube, and whether the translucent moment maps can be used.

namespace {

int DebugMode() {
	const int mode = r_shadowMapDebugMode.GetInteger();
	return mode < 0 ? 0 : (mode > 14 ? 14 : mode);
}

} // namespace

bool RB_ShadowMapDepthCompareEnabled() {
	// These debug views and the PCSS-lite filter read raw depth.
	const int mode = DebugMode();
	if (mode == 1 || mode == 4 || mode == 12 || r_shadowMapFilterMode.GetInteger() > 1) {
		return false;
	}
	return r_shadowMapDepthCompare.GetBool();
}

bool RB_PointShadowMapDepthCompareEnabled() {
	if (DebugMode() == 12 || !r_shadowMapPointDepthCompare.GetBool() || !glConfig.hasGlsl || !glConfig.hasCubeMap ||
	    glConfig.glVersion < 3.0f) {
		return false;
	}
	if (g_pointShadowMapDepthCompareAvailableGeneration == tr.glContextGeneration) {
		return g_pointShadowMapDepthCompareAvailable;
	}
	return true;
}

bool RB_PointShadowMapColorCubeNeeded() {
	if (!r_shadowMapPointDepthOnly.GetBool() || !RB_PointShadowMapDepthCompareEnabled()) {
		return true;
	}
	if (g_pointShadowMapDepthOnlyAvailableGeneration == tr.glContextGeneration && !g_pointShadowMapDepthOnlyAvailable) {
		return true;
	}
	// These paths sample the packed colour cube.
	return r_shadowMapDebugOverlay.GetBool() || r_rendererSharedWorldInteraction.GetBool() ||
	       r_rendererModernVisible.GetBool() || r_rendererModernVisibleDepth.GetBool() ||
	       r_rendererModernDeferred.GetBool() || r_rendererForwardPlus.GetBool();
}

bool RB_TranslucentShadowMomentsSupported() {
	return r_shadowMapTranslucentMoments.GetBool() && glConfig.hasGlsl && glConfig.maxTextureUnits > 8 &&
	       glConfig.maxTextureImageUnits > 8 && glConfig.maxDrawBuffers > 2 && glConfig.maxColorAttachments > 2;
}

bool RB_ProjectedTranslucentShadowEnabled() {
	return RB_TranslucentShadowMomentsSupported() && g_projectedTranslucentShadowPassReady &&
	       g_translucentShadowMomentImages[0] != nullptr && g_translucentShadowMomentImages[1] != nullptr &&
	       g_translucentShadowMomentImages[2] != nullptr;
}

bool RB_PointTranslucentShadowEnabled() {
	return RB_TranslucentShadowMomentsSupported() && g_pointTranslucentShadowPassReady &&
	       g_pointTranslucentShadowMomentImages[0] != nullptr && g_pointTranslucentShadowMomentImages[1] != nullptr &&
	       g_pointTranslucentShadowMomentImages[2] != nullptr;
}
