#include "renderer/shadows/ShadowMapServices.h"

// The bodies of the planning rules come with the shadow-map planner; until then they answer from
// the settable answers, neutrally.

shadowMapServiceAnswers_s shadowMapServiceAnswers;

shadowMapLightClassification_s R_ClassifyShadowMapLight(const viewLight_s *) {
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

int R_ShadowMapProjectedTileSize(const viewLight_s *, int, int) {
	return shadowMapServiceAnswers.projectedTileSize;
}

int R_ShadowMapAtlasMinTileSize(int size) {
	return size;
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
