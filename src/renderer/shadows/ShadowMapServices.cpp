#include "renderer/shadows/ShadowMapServices.h"

shadowMapServiceAnswers_s shadowMapServiceAnswers;

shadowMapLightClass_s R_ClassifyShadowMapLight(const viewLight_s *) {
	shadowMapLightClass_s result;
	result.rejected = shadowMapServiceAnswers.classifyRejects;
	result.cascadeCount = shadowMapServiceAnswers.cascadeCount;
	return result;
}

int R_ShadowMapProjectedTileSize(const viewLight_s *, int, int) {
	return shadowMapServiceAnswers.projectedTileSize;
}

int R_ShadowMapAtlasMinTileSize(int tileSize) {
	return tileSize;
}

bool R_ShadowMapFitAtlasTiles(int, shadowMapAtlasRequest_s *, int) {
	shadowMapServiceAnswers.fitCalls++;
	return shadowMapServiceAnswers.fitResult;
}

bool R_ShadowMapUsesDistantPointProjection(const kaRenderLightLocal *) {
	return shadowMapServiceAnswers.usesDistantPointProjection;
}
