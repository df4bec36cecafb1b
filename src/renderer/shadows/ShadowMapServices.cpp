/*
 * Turns a light's flags and the shadow settings into the numbers that shadow-map planning works
 * with: class, map kind and count, tile sizes, point cache slots and far distance. The functions
 * keep no results between calls; they read the console variables and the shared answers record
 * afresh each time. That record can replace the whole classification, and it alone decides the
 * atlas fit and the distant-point test.
 */
#include "renderer/shadows/ShadowMapServices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lib/strings/Str.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// The classification is the planner's least form: a light's class and map kind from its flags,
// one projected map unless cascades are on. The fit and the distant-point test still answer from
// the settable answers.

shadowMapServiceAnswers_s shadowMapServiceAnswers;

namespace {

// The cascade count drives the rest: 4 gives map kind 2, four maps and two tiles a side, while 1
// gives kind 1 with a single tile. A rejected light keeps these numbers but does not use the
// projected map.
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
	// A light flagged both point and parallel is treated as parallel. A null light falls through
	// to projected and never gets cascades.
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
		// With this setting off, projectedCascadeAllowed stays false and a projected light keeps
		// one map whatever the cascade count.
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
		// At most four cascades: a setting of 8 gives 4. Three still take the two-by-two grid,
		// leaving one cell over.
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

// The light's own tile size wins over the setting when positive. An atlas of 2048 with 2 cells a
// side has cells of 1024, so a wanted 4096 becomes 1024 and a wanted 64 becomes 128.
int R_ShadowMapProjectedTileSize(const viewLight_s *light, int cellsPerSide, int atlasSize) {
	const int cell = atlasSize / (cellsPerSide > 1 ? cellsPerSide : 1);
	// Returning 0 here also ensures that raising a tile to 128 below cannot outgrow its cell.
	if (cell < 128) {
		return 0;
	}
	const int wanted = light != nullptr && light->atlasTileSize > 0 ? light->atlasTileSize : r_shadowMapSize.GetInteger();
	const int tile = wanted < cell ? wanted : cell;
	return tile > 128 ? tile : 128;
}

// A quarter of the size but at least 128, and never more than the size itself: 1024 gives 256, 400
// gives 128, 100 gives 100.
int R_ShadowMapAtlasMinTileSize(int size) {
	const int quarter = size / 4 > 128 ? size / 4 : 128;
	return quarter < size ? quarter : size;
}

// Each call is counted, whatever the answer; the requests are left untouched.
bool R_ShadowMapFitAtlasTiles(int, shadowMapAtlasRequest_s *, int) {
	shadowMapServiceAnswers.fitCalls++;
	return shadowMapServiceAnswers.fitResult;
}

bool R_ShadowMapUsesDistantPointProjection(const kaRenderLightLocal *) {
	return shadowMapServiceAnswers.usesDistantPointProjection;
}

// The memory budget can lower the slots to 12 but no further; only the wanted count or the hard
// limit goes below that. A budget of zero or less therefore still allows 12.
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
	// A slot is six square faces. At 1024 with 4 bytes a texel it takes 24 MiB, so 512 MiB hold 21
	// slots, while 256 MiB hold 10, which the floor raises to 12.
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

// The result is finite and at least 1, so callers can divide by it.
float R_ShadowMapPointFarDistance(const viewLight_s *light) {
	if (light == nullptr) {
		return 1.0f;
	}
	kaVec3 extents = light->radius;
	if (light->def != nullptr) {
		const renderLight_s &parms = light->def->parms;
		for (int i = 0; i < 3; i++) {
			// Centre offset plus radius on each axis reaches the farthest corner of the light's
			// box. Extents of 300, 400 and 0 have length 500 before the far scale is applied.
			extents[i] = std::fabs(parms.lightCenter[i]) + std::fabs(parms.lightRadius[i]);
		}
	}
	const float far = extents.Length() * r_shadowMapPointFarScale.GetFloat();
	return std::isfinite(far) && far > 1.0f ? far : 1.0f;
}
