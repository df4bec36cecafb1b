#include "renderer/shadows/ShadowMapServices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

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

int R_ShadowMapPointCacheSlotLimitFor(int wanted, int megabytes, int faceSize, int bytesPerTexel, int hardLimit) {
	const int alwaysUsable = 12;
	if (wanted < 0) {
		return 0;
	}
	const int hard = hardLimit < 0 ? 0 : hardLimit > 96 ? 96 : hardLimit;
	const int limit = wanted < hard ? wanted : hard;
	if (limit <= alwaysUsable) {
		return limit;
	}
	// In 64 bits: 2048 MiB and more do not fit an int's bytes.
	const int64_t face = faceSize > 1 ? faceSize : 1;
	const int64_t texel = bytesPerTexel > 1 ? bytesPerTexel : 1;
	const int64_t budget = int64_t(megabytes > 0 ? megabytes : 0) * 1048576;
	int64_t memorySlots = budget / (6 * face * face * texel);
	if (memorySlots > hard) {
		memorySlots = hard;
	}
	if (memorySlots < alwaysUsable) {
		memorySlots = alwaysUsable;
	}
	return memorySlots < limit ? int(memorySlots) : limit;
}

int R_ShadowMapPointCacheSlotLimit(int faceSize, int bytesPerTexel, int hardLimit) {
	return R_ShadowMapPointCacheSlotLimitFor(r_shadowMapPointCacheSize.GetInteger(),
	                                         r_shadowMapPointCacheMegs.GetInteger(), faceSize, bytesPerTexel, hardLimit);
}

float R_ShadowMapPointFarDistance(const viewLight_s *light) {
	if (light == nullptr) {
		return 1.0f;
	}
	kaVec3 extents = light->radius;
	if (light->def != nullptr) {
		const renderLight_s &parms = light->def->parms;
		for (int i = 0; i < 3; i++) {
			extents[i] = std::fabs(parms.lightCenter[i]) + std::fabs(parms.lightRadius[i]);
		}
	}
	const float far = extents.Length() * r_shadowMapPointFarScale.GetFloat();
	return std::isfinite(far) && far > 1.0f ? far : 1.0f;
}
