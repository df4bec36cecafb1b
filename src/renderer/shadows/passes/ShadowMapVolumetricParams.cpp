/*
 * Describes the shadow map of the light just drawn as a record the volumetric march can sample.
 * The entry point clears the record, then lets the state of the global pass pick one of two
 * fillers: one turns projected atlas rectangles into coordinates of the whole atlas image, the
 * other takes the point cube and derives its bias. Both read globals left by the shadow passes, so
 * the call has to come before another light's passes overwrite them.
 */
#include "renderer/shadows/passes/ShadowMapVolumetricParams.h"

#include <algorithm>

#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/system/RenderCVars.h"

namespace {

// The render texture's first colour image, else its depth image; null for neither.
const kaImage *SizedImage(const kaRenderTexture *target) {
	if (target == nullptr) {
		return nullptr;
	}
	if (target->NumColorImages() > 0 && target->GetColorImage(0) != nullptr) {
		return target->GetColorImage(0);
	}
	return target->GetDepthImage();
}

bool ProjectedParams(volumetricShadowParams_s &params) {
	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	if (!state.valid || g_shadowMapDepthImage == nullptr || g_shadowMapRenderTexture == nullptr) {
		return false;
	}
	params.shadowImage = g_shadowMapDepthImage;
	const kaImage *sized = SizedImage(g_shadowMapRenderTexture);
	const float atlasWidth = sized != nullptr ? float(std::max(1, sized->opts.width)) : 1.0f;
	const float atlasHeight = sized != nullptr ? float(std::max(1, sized->opts.height)) : 1.0f;
	const float extent = float(state.tileSize) * float(state.atlasGrid);
	const float originX = float(g_shadowMapActiveSlotOriginX), originY = float(g_shadowMapActiveSlotOriginY);
	float rects[VOLUMETRIC_MAX_CASCADES][4];
	// The rectangles are fractions of the tile grid; they are moved to the active slot and
	// rescaled to the atlas. With tileSize 1024, atlasGrid 2, origin 2048 and an atlas 4096 wide,
	// a right edge of 0.5 gives (0.5 * 2048 + 2048) / 4096 = 0.75.
	for (int i = 0; i < VOLUMETRIC_MAX_CASCADES; i++) {
		const float *rect = state.projectedAtlasRect[i];
		rects[i][0] = (rect[0] * extent + originX) / atlasWidth;
		rects[i][1] = (rect[1] * extent + originY) / atlasHeight;
		rects[i][2] = (rect[2] * extent + originX) / atlasWidth;
		rects[i][3] = (rect[3] * extent + originY) / atlasHeight;
	}
	R_Volumetric_FillProjectedShadow(state, rects, params);
	return true;
}

bool PointParams(const viewLight_s *light, volumetricShadowParams_s &params) {
	const bool depthCompare = RB_PointShadowMapDepthCompareEnabled();
	const bool depthCube = depthCompare && g_pointShadowMapDepthImage != nullptr;
	params.shadowImage = depthCube ? g_pointShadowMapDepthImage : g_pointShadowMapColorImage;
	if (params.shadowImage == nullptr) {
		return false;
	}
	int size;
	// The width of the real target wins over the cvar because the bias below depends on the texel
	// size; the cvar, held to 128..2048, serves only without a render texture.
	if (g_pointShadowMapRenderTexture != nullptr) {
		const kaImage *sized = SizedImage(g_pointShadowMapRenderTexture);
		size = std::max(1, sized != nullptr ? sized->opts.width : 1);
	} else {
		size = std::clamp(r_shadowMapPointSize.GetInteger(), 128, 2048);
	}
	const float far = R_ShadowMapPointFarDistance(light);
	const bool highPrecision = r_shadowMapPointHighPrecision.GetBool();
	const shadowMapPointReceiverSettings_s settings = R_ShadowMapPointStorageAdjustedReceiverSettings(
	    R_ShadowMapPointReceiverSettings(far, size), far, size, depthCompare, highPrecision);
	params.kind = VOLUMETRIC_SHADOW_POINT;
	params.pointFarDistance = std::max(1.0f, far);
	// The larger bias wins and a negative one counts as 0: bias 0.001 with texelBiasScale 2 and
	// size 1024 gives 2 / 1024, about 0.00195.
	params.pointBias = std::max(std::max(settings.bias, 0.0f), settings.texelBiasScale / float(size));
	params.pointSingleChannel = depthCube || highPrecision ? 1.0f : 0.0f;
	return true;
}

} // namespace

bool RB_ShadowMapVolumetricParams(const viewLight_s *light, volumetricShadowParams_s &params) {
	params = volumetricShadowParams_s{};
	bool ok = false;
	if (g_shadowMapGlobalPassMapped == 1) {
		ok = ProjectedParams(params);
	} else if (g_shadowMapGlobalPassMapped == 2) {
		ok = PointParams(light, params);
	}
	if (!ok) {
		params = volumetricShadowParams_s{};
	}
	return ok;
}
