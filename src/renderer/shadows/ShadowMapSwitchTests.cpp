/*
 * Decides whether translucent shadow moments can be used for projected and for point lights. Both
 * answers start from one shared test of the setting and the GL limits, then ask for that kind's
 * ready flag and its three moment images.
 */
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

// Whether the translucent moment maps can be used.

bool RB_TranslucentShadowMomentsSupported() {
	// The limits are strict: 9 texture units pass and 8 do not, 3 draw buffers pass and 2 do not.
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
