#include "renderer/shadows/ShadowMapServices.h"

#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/materials/Material.h"
#include "lib/strings/Str.h"

// The classification is the planner's least form: a light's class and map kind from its flags,
// one projected map unless cascades are on. The fit and the distant-point test still answer from
// the settable answers.

shadowMapServiceAnswers_s shadowMapServiceAnswers;

namespace {

shadowMapLightClassification_s AnsweredClassification() {
	shadowMapLightClassification_s result = {};
	result.lightClass = SHADOW_MAP_LIGHT_PROJECTED;
	result.rejected = shadowMapServiceAnswers.classifyRejects;
	result.usesProjectedMap = !result.rejected;
	result.projected = true;
	result.projectedCascadeCandidate = true;
	result.cascadeCount = shadowMapServiceAnswers.cascadeCount;
	result.cascaded = result.cascadeCount > 1;
	result.mapKind = result.cascaded ? 2 : 1;
	result.mapCount = result.cascadeCount;
	result.tilesPerSide = result.cascaded ? 2 : 1;
	return result;
}

} // namespace

shadowMapLightClassification_s R_ClassifyShadowMapLight(const viewLight_s *light) {
	if (shadowMapServiceAnswers.answerClassification) {
		return AnsweredClassification();
	}
	shadowMapLightClassification_s result = {};
	result.cascadeCount = 1;
	result.mapKind = 1;
	result.mapCount = 1;
	result.tilesPerSide = 1;
	if (light != nullptr && light->isPoint && !light->isParallel) {
		result.lightClass = SHADOW_MAP_LIGHT_POINT;
		result.usesPointCube = true;
		result.mapKind = 3;
		result.mapCount = 6;
		result.tilesPerSide = 3;
		return result;
	}
	result.usesProjectedMap = true;
	if (light != nullptr && light->isParallel) {
		result.lightClass = SHADOW_MAP_LIGHT_PARALLEL;
		result.parallel = true;
	} else {
		result.lightClass = SHADOW_MAP_LIGHT_PROJECTED;
		result.projected = true;
		result.projectedCascadeCandidate = true;
		if (r_shadowMapProjectedCSM.GetBool()) {
			// A flashlight or a light restricted to one view never gets cascades.
			const kaMaterial *material = light == nullptr ? nullptr
			                             : light->lightMaterial != nullptr
			                                 ? light->lightMaterial
			                                 : (light->def != nullptr ? light->def->parms.lightMaterial : nullptr);
			const bool restricted = light != nullptr && light->def != nullptr &&
			                        (light->def->parms.hiddenInViewId != 0 || light->def->parms.onlyInViewId != 0);
			result.projectedCascadeAllowed =
			    !restricted && (material == nullptr || kaStr::Icmp(material->GetName(), "gfx/lights/flashlight") != 0);
		}
	}
	const int wanted = r_shadowMapCascadeCount.GetInteger();
	if (light != nullptr && r_shadowMapCSM.GetBool() && wanted > 1 &&
	    (result.parallel || result.projectedCascadeAllowed)) {
		result.cascaded = true;
		result.cascadeCount = result.mapCount = wanted < 4 ? wanted : 4;
		result.mapKind = 2;
		result.tilesPerSide = 2;
	}
	return result;
}

const char *R_ShadowMapLightClassName(int lightClass) {
	switch (lightClass) {
	case SHADOW_MAP_LIGHT_POINT:
		return "point";
	case SHADOW_MAP_LIGHT_PARALLEL:
		return "parallel";
	case SHADOW_MAP_LIGHT_GLOBAL:
		return "global";
	default:
		return "projected";
	}
}

int R_ShadowMapProjectedTileSize(const viewLight_s *light, int cellsPerSide, int atlasSize) {
	const int cell = atlasSize / (cellsPerSide > 1 ? cellsPerSide : 1);
	if (cell < 128) {
		return 0;
	}
	const int wanted = light != nullptr && light->atlasTileSize > 0 ? light->atlasTileSize : r_shadowMapSize.GetInteger();
	const int tile = wanted < cell ? wanted : cell;
	return tile > 128 ? tile : 128;
}

int R_ShadowMapAtlasMinTileSize(int size) {
	const int quarter = size / 4 > 128 ? size / 4 : 128;
	return quarter < size ? quarter : size;
}

bool R_ShadowMapFitAtlasTiles(int, shadowMapAtlasRequest_s *, int) {
	shadowMapServiceAnswers.fitCalls++;
	return shadowMapServiceAnswers.fitResult;
}

bool R_ShadowMapUsesDistantPointProjection(const kaRenderLightLocal *) {
	return shadowMapServiceAnswers.usesDistantPointProjection;
}

int R_ShadowMapPointCacheSlotLimitFor(int, int, int, int, int) {
	return 0;
}

int R_ShadowMapPointCacheSlotLimit(int, int, int) {
	return 0;
}

float R_ShadowMapPointFarDistance(const viewLight_s *) {
	return 1.0f;
}
