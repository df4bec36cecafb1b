/*
	A light's shadow planning in the interaction domain: which of its chains are walked for stencil
	casters and for map casters, the shadow-map pass each receiver gets (with the point block or the
	projected state the back end renders it with), and the stencil volumes left to draw once the
	maps took over.
*/

#include <cmath>

#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

int ClampInt(int value, int low, int high) {
	return value < low ? low : (value > high ? high : value);
}

float AtLeastZero(float value) {
	// NaN stays NaN so that the finiteness check still sees it.
	return value < 0.0f ? 0.0f : value;
}

// The light's material casts shadows at all (fog, blend and ambient lights do not, unless forced).
bool MaterialCastsShadows(const viewLight_s *viewLight) {
	const kaMaterial *material = viewLight != nullptr ? viewLight->lightMaterial : nullptr;
	return material != nullptr && material->LightCastsShadows() && !material->IsAmbientLight();
}

// Pool index of a light record, -1 for one outside the pool.
int PlannedLightIndex(const classicInteractionDomainLight_s *light) {
	const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	if (light < state.lights || light >= state.lights + state.numLights) {
		return -1;
	}
	return int(light - state.lights);
}

// A chain's casters as they stand in the pool; an inconsistent range gives none.
const classicInteractionDomainShadowCaster_s *ChainCasters(const classicInteractionDomainLight_s &light, int chain,
                                                           int *count) {
	const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	const int first = light.firstShadowCaster[chain], n = light.numShadowCasters[chain];
	*count = 0;
	if (first < 0 || n <= 0 || first > state.numShadowCasters - n) {
		return nullptr;
	}
	*count = n;
	return state.shadowCasters + first;
}

int ChainCasterCount(const classicInteractionDomainLight_s &light, int chain) {
	int count = 0;
	ChainCasters(light, chain, &count);
	return count;
}

// The seven feature words in the order the pass record keeps them.
void LightFeatureWords(const viewLight_s &viewLight, int32_t words[CLASSIC_INTERACTION_NUM_LIGHT_FEATURES]) {
	const uint32_t source[CLASSIC_INTERACTION_NUM_LIGHT_FEATURES] = {
	    viewLight.shadowFlags,       viewLight.casterVolumeMissingMask, viewLight.mapCoveredVolumeMask,
	    viewLight.fallbackFailedMask, viewLight.pendingShadowFlags,     viewLight.prelightShadowBits,
	    viewLight.linkedPrelightBits};
	for (int i = 0; i < CLASSIC_INTERACTION_NUM_LIGHT_FEATURES; i++) {
		words[i] = int32_t(source[i]);
	}
}

// The chains a receiver's map pass draws, and those that stand in for stencil (local receivers
// are shadowed by the global casters only).
const int receiverMapChains[2][4] = {{CIDC_MAP_GLOBAL_STATIC, CIDC_MAP_GLOBAL_DYNAMIC, -1, -1},
                                     {CIDC_MAP_GLOBAL_STATIC, CIDC_MAP_LOCAL_STATIC, CIDC_MAP_GLOBAL_DYNAMIC,
                                      CIDC_MAP_LOCAL_DYNAMIC}};
const int receiverSupplementChains[2][2] = {{CIDC_SUPPLEMENT_GLOBAL, -1}, {CIDC_SUPPLEMENT_GLOBAL, CIDC_SUPPLEMENT_LOCAL}};
const int receiverStencilChains[2][2] = {{CIDC_STENCIL_GLOBAL, -1}, {CIDC_STENCIL_GLOBAL, CIDC_STENCIL_LOCAL}};

// What a light's shadow-map passes share: the classification, the point block or projected state.
struct lightMapState_s {
	shadowMapLightClassification_s classification;
	bool point;
	bool usable;
	shadowMapProjectedLightState_s projectedState;
	classicInteractionPointSettings_s pointSettings;
};

bool BuildPointState(const classicInteractionDomainLight_s &light, lightMapState_s &map,
                     classicInteractionBuildError_s *error) {
	classicInteractionPointSettings_s &point = map.pointSettings;
	if (!r_shadowMapPointLights.GetBool()) {
		return true;
	}
	const viewLight_s *viewLight = light.viewLight;
	const int driverMax = glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : 2048;
	const int largest = driverMax < 2048 ? (driverMax > 128 ? driverMax : 128) : 2048;
	point.enabled = 1;
	point.faces = 6;
	point.faceSize = ClampInt(r_shadowMapPointSize.GetInteger(), 128, largest);
	point.origin[0] = viewLight->globalOrigin.x;
	point.origin[1] = viewLight->globalOrigin.y;
	point.origin[2] = viewLight->globalOrigin.z;
	point.farDistance = R_ShadowMapPointFarDistance(viewLight);
	const shadowMapPointReceiverSettings_s receiver = R_ShadowMapPointReceiverSettings(point.farDistance, point.faceSize);
	point.bias = receiver.bias;
	point.normalBias = receiver.normalBias;
	point.texelBiasScale = receiver.texelBiasScale;
	point.normalOffset = receiver.normalOffset;
	point.maxWorldBias = r_shadowMapPointMaxWorldBias.GetFloat();
	point.filterRadius = AtLeastZero(r_shadowMapPointFilterRadius.GetFloat());
	point.filterTaps = ClampInt(r_shadowMapPointFilterTaps.GetInteger(), 1, 13);
	point.filterMode = ClampInt(r_shadowMapPointFilterMode.GetInteger(), 0, 1);
	point.depthCompare = r_shadowMapPointDepthCompare.GetInteger() != 0;
	point.highPrecision = r_shadowMapPointHighPrecision.GetInteger() != 0;
	const float settings[] = {point.origin[0],       point.origin[1], point.origin[2],      point.farDistance,
	                          point.bias,            point.normalBias, point.texelBiasScale, point.normalOffset,
	                          point.maxWorldBias,    point.filterRadius};
	if (!R_ClassicInteractionDomain_Finite(settings, int(sizeof(settings) / sizeof(settings[0])))) {
		R_ClassicInteractionDomain_SetError(error, CIDF_NONFINITE_VALUE, 21, -1, -1, light.lightOrdinal);
		return false;
	}
	map.usable = true;
	return true;
}

bool BuildProjectedState(const classicInteractionDomainView_s &view, const classicInteractionDomainLight_s &light,
                         lightMapState_s &map, classicInteractionBuildError_s *error) {
	const viewLight_s *viewLight = light.viewLight;
	const int driverMax = glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : 4096;
	const int atlas = ClampInt(r_shadowMapAtlasSize.GetInteger(), 2048, 16384);
	const int cascades = map.classification.cascadeCount > 1 ? map.classification.cascadeCount : 1;
	const int tileSize = R_ShadowMapProjectedTileSize(viewLight, cascades, driverMax < atlas ? driverMax : atlas);
	if (tileSize < 1) {
		R_ClassicInteractionDomain_SetError(error, CIDF_SHADOW_MAP, tileSize, view.shadowMapPass, -1, light.lightOrdinal);
		return false;
	}
	shadowMapProjectedLightState_s &state = map.projectedState;
	R_BuildShadowMapProjectedLightState(viewLight, view.head.view, tileSize, state);
	// The state's own kind: one map (grid 1) or cascades in a 2 x 2 block.
	if (!state.valid || state.cascadeCount < 1 || state.cascadeCount > SHADOW_MAP_MAX_CASCADES ||
	    (state.atlasGrid != 1 && state.atlasGrid != 2)) {
		R_ClassicInteractionDomain_SetError(error, CIDF_SHADOW_MAP, state.cascadeCount, view.shadowMapPass, -1,
		                                    light.lightOrdinal);
		return false;
	}
	const shadowMapFilterSettings_s filter = R_ShadowMapProjectedFilterSettings(viewLight);
	const float settings[] = {filter.pcfRadius,
	                          filter.pcssBlockerRadius,
	                          filter.pcssMaxRadius,
	                          r_shadowMapBias.GetFloat(),
	                          r_shadowMapNormalBias.GetFloat(),
	                          AtLeastZero(r_shadowMapNormalOffsetScale.GetFloat()),
	                          AtLeastZero(r_shadowMapCascadeBlend.GetFloat()),
	                          AtLeastZero(r_shadowMapTexelBiasScale.GetFloat()),
	                          r_shadowMapPolygonFactor.GetFloat(),
	                          r_shadowMapPolygonOffset.GetFloat()};
	// The state is built from the light's planes: a light whose planes are not finite would hand the
	// back end a matrix of NaNs, so it fails here like a setting would.
	bool finite = R_ClassicInteractionDomain_Finite(settings, int(sizeof(settings) / sizeof(settings[0]))) &&
	              R_ClassicInteractionDomain_Finite(state.shadowMatrix, 16);
	for (int i = 0; i < 4 && finite; i++) {
		const kaPlane &plane = state.projectedBaseClipPlanes[i];
		const float words[4] = {plane[0], plane[1], plane[2], plane[3]};
		finite = R_ClassicInteractionDomain_Finite(words, 4);
	}
	if (!finite) {
		R_ClassicInteractionDomain_SetError(error, CIDF_NONFINITE_VALUE, 22, -1, -1, light.lightOrdinal);
		return false;
	}
	map.usable = true;
	return true;
}

// The casters of a receiver's map chains that carry alpha stages.
int AlphaTestedCasters(const classicInteractionDomainLight_s &light, int receiver) {
	int tested = 0;
	for (int chain : receiverMapChains[receiver]) {
		if (chain < 0) {
			continue;
		}
		int count = 0;
		const classicInteractionDomainShadowCaster_s *casters = ChainCasters(light, chain, &count);
		for (int i = 0; i < count; i++) {
			tested += casters[i].numAlphaStages > 0 ? 1 : 0;
		}
	}
	return tested;
}

// The supplement casters of a receiver that draw a stencil volume.
int SupplementVolumeCasters(const classicInteractionDomainLight_s &light, int receiver) {
	int volumes = 0;
	for (int chain : receiverSupplementChains[receiver]) {
		if (chain < 0) {
			continue;
		}
		int count = 0;
		const classicInteractionDomainShadowCaster_s *casters = ChainCasters(light, chain, &count);
		for (int i = 0; i < count; i++) {
			volumes += casters[i].noVolume == 0 ? 1 : 0;
		}
	}
	return volumes;
}

int ChainSum(const classicInteractionDomainLight_s &light, const int *chains, int n) {
	int sum = 0;
	for (int i = 0; i < n; i++) {
		if (chains[i] >= 0) {
			sum += ChainCasterCount(light, chains[i]);
		}
	}
	return sum;
}

} // namespace

bool R_ClassicInteractionDomain_BuildShadowMapPasses(classicInteractionDomainView_s *view,
                                                     classicInteractionDomainLight_s *light, int viewFirstLight,
                                                     classicInteractionBuildError_s *error) {
	if (view == nullptr || light == nullptr || light->viewLight == nullptr || !r_useShadowMap.GetBool() ||
	    !r_shadows.GetBool() || light->ambientLight) {
		return true;
	}
	const viewLight_s &viewLight = *light->viewLight;
	if (viewLight.lightMaterial != nullptr && !viewLight.lightMaterial->LightCastsShadows()) {
		return true;
	}
	const int lightIndex = PlannedLightIndex(light);
	if (lightIndex < 0) {
		R_ClassicInteractionDomain_SetError(error, CIDF_SHADOW_MAP, -1, view->shadowMapPass, -1, light->lightOrdinal);
		return false;
	}

	lightMapState_s map = {};
	map.classification = R_ClassifyShadowMapLight(&viewLight);
	map.point = map.classification.lightClass == SHADOW_MAP_LIGHT_POINT;
	R_ShadowMapResetProjectedLightState(map.projectedState);
	// The point block as a record starts it: six faces, nothing enabled.
	map.pointSettings.faces = 6;
	if (map.point ? !BuildPointState(*light, map, error) : !BuildProjectedState(*view, *light, map, error)) {
		return false;
	}

	int32_t words[CLASSIC_INTERACTION_NUM_LIGHT_FEATURES];
	LightFeatureWords(viewLight, words);
	const bool translucentReceivers = r_shadowMapTranslucentReceivers.GetBool();
	const bool hasReceiver[2] = {viewLight.localInteractions != nullptr,
	                             viewLight.globalInteractions != nullptr ||
	                                 (translucentReceivers && viewLight.translucentInteractions != nullptr)};
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();

	for (int receiver = 0; receiver < 2; receiver++) {
		if (!hasReceiver[receiver]) {
			continue;
		}
		const int32_t bit = receiver + 1;
		const int mapCasters = ChainSum(*light, receiverMapChains[receiver], 4);
		const int supplementCasters = ChainSum(*light, receiverSupplementChains[receiver], 2);
		const int stencilCasters = ChainSum(*light, receiverStencilChains[receiver], 2);
		const bool noFeature = ((words[1] | words[4]) & bit) == 0;
		// The classic light loop maps every receiver that has map casters once the light's map state
		// is usable, and makes the pass hybrid whenever supplement volumes exist; the feature words only
		// describe the pass. Deciding on them instead would draw stencil shadows where the classic loop
		// draws maps (a caster without a volume, which the front end leaves to the map, would even lose
		// its shadow).
		const bool hybrid = supplementCasters > 0;
		const bool stencilSuffices =
		    stencilCasters > 0 && ((words[2] | (words[5] & ~words[6])) & bit) == 0;
		if (!(mapCasters > 0 && map.usable)) {
			if (stencilSuffices || mapCasters == 0) {
				continue;
			}
			R_ClassicInteractionDomain_SetError(error, CIDF_SHADOW_MAP, bit, view->shadowMapPass, -1,
			                                    light->lightOrdinal, receiver);
			return false;
		}
		if (state.numShadowMapPasses >= CLASSIC_INTERACTION_MAX_SHADOW_MAP_PASSES) {
			// The pass pool has no overflow reason of its own: it shares the casters'.
			R_ClassicInteractionDomain_SetError(error, CIDF_SHADOW_CASTER_POOL_OVERFLOW, state.numShadowMapPasses,
			                                    view->shadowMapPass, -1, light->lightOrdinal, receiver);
			return false;
		}

		const int passIndex = state.numShadowMapPasses;
		classicInteractionDomainShadowMapPass_s &pass = state.shadowMapPasses[passIndex];
		R_ClassicInteractionDomain_InitShadowMapPass(&pass);
		const int alphaTested = AlphaTestedCasters(*light, receiver);
		pass.viewLight = &viewLight;
		pass.light = lightIndex;
		pass.receiver = classicInteractionDomainReceiver_t(receiver);
		pass.mapReceiver = receiver;
		pass.stencilUse = hybrid ? 2 : 1;
		pass.mode = hybrid ? CIDS_HYBRID : (map.point ? CIDS_POINT : CIDS_PROJECTED);
		pass.lightClass = map.point ? 1 : (map.classification.lightClass == 1 ? 0 : int(map.classification.lightClass));
		pass.receiverBit = bit;
		pass.mapCasters = mapCasters;
		pass.supplementCasters = supplementCasters;
		// Volume-drawing supplement casters, alpha-tested map casters, the stencil casters the
		// receiver would otherwise draw, and the map casters that draw nothing.
		pass.casterCounters[0] = SupplementVolumeCasters(*light, receiver);
		pass.casterCounters[1] = alphaTested;
		pass.casterCounters[2] = stencilCasters;
		pass.casterCounters[3] = 0;
		for (int chain : receiverMapChains[receiver]) {
			int count = 0;
			const classicInteractionDomainShadowCaster_s *casters = chain >= 0 ? ChainCasters(*light, chain, &count) : nullptr;
			for (int i = 0; i < count; i++) {
				pass.casterCounters[3] += casters[i].shadowIndexes == 0 ? 1 : 0;
			}
		}
		for (int i = 0; i < CLASSIC_INTERACTION_NUM_LIGHT_FEATURES; i++) {
			pass.lightFeatures[i] = words[i];
		}
		pass.generation = R_ClassicInteractionDomain_TextureGeneration();
		pass.planHandle = pass.generation == 0 ? 0 : (uint64_t(pass.generation) << 32) | uint64_t(passIndex + 1);
		pass.active = true;
		pass.flags[0] = noFeature;
		pass.flags[1] = stencilSuffices;
		pass.flags[2] = hybrid || noFeature;
		pass.features[0] = mapCasters > 0;
		pass.features[1] = supplementCasters > 0;
		pass.features[2] = alphaTested > 0;
		pass.features[3] = false;
		pass.staticCache = r_shadowMapStaticCache.GetBool() && supplementCasters == 0 && alphaTested == 0 &&
		                   (map.classification.mapKind == 1 || r_shadowMapCacheCSM.GetBool());
		pass.cacheable = pass.staticCache;
		pass.cacheFlagA = true;
		pass.cacheFlagB = true;
		pass.hashedAlpha = r_shadowMapHashedAlpha.GetBool();
		pass.stableAlphaHash = r_shadowMapStableAlphaHash.GetBool();
		pass.cullingMode = R_ShadowMapCasterCullingMode();
		pass.mirrorsWinding = R_ShadowMapLightMirrorsCasterWinding(&viewLight) ? 1 : 0;
		pass.polygonFactor = r_shadowMapPolygonFactor.GetFloat();
		pass.polygonUnits = r_shadowMapPolygonOffset.GetFloat();
		pass.projectedState = map.projectedState;
		pass.pointSettings = map.pointSettings;
		// Without local casters the global pass's map is the local pass's: it samples that one.
		if (receiver == CIDR_GLOBAL && ChainCasterCount(*light, CIDC_MAP_LOCAL_STATIC) == 0 &&
		    ChainCasterCount(*light, CIDC_MAP_LOCAL_DYNAMIC) == 0 && light->shadowMapPass[CIDR_LOCAL] >= 0) {
			pass.alias = true;
			pass.mapReceiver = CIDR_LOCAL;
		}
		pass.hash = R_ClassicInteractionDomain_HashShadowMapPass(pass, viewFirstLight);
		state.numShadowMapPasses++;
		light->shadowMapPass[receiver] = passIndex;
		light->receiverShadowMode[receiver] = pass.mode;
	}

	if (translucentReceivers && viewLight.translucentInteractions != nullptr && light->shadowMapPass[CIDR_GLOBAL] >= 0) {
		light->receiverShadowMode[CIDR_TRANSLUCENT] = light->receiverShadowMode[CIDR_GLOBAL];
	}
	return true;
}

void R_ClassicInteractionDomain_RecomputePlannedStencilWork(classicInteractionDomainLight_s *light) {
	if (light == nullptr) {
		return;
	}
	// The chains each receiver still draws with stencil; a chain wanted by several receivers is
	// one set of volumes.
	bool used[CLASSIC_INTERACTION_NUM_SHADOW_CHAINS] = {};
	bool stencil = false;
	for (int receiver = 0; receiver < CLASSIC_INTERACTION_NUM_RECEIVERS; receiver++) {
		const classicInteractionDomainShadowMode_t mode = light->receiverShadowMode[receiver];
		if (mode != CIDS_STENCIL && mode != CIDS_HYBRID) {
			continue;
		}
		stencil = true;
		const int row = receiver == CIDR_LOCAL ? 0 : 1;
		const int *chains = mode == CIDS_STENCIL ? receiverStencilChains[row] : receiverSupplementChains[row];
		for (int i = 0; i < 2; i++) {
			if (chains[i] >= 0) {
				used[chains[i]] = true;
			}
		}
	}
	light->shadowVolumes = 0;
	light->externalVolumes = 0;
	for (int chain = 0; chain < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; chain++) {
		if (!used[chain]) {
			continue;
		}
		int count = 0;
		const classicInteractionDomainShadowCaster_s *casters = ChainCasters(*light, chain, &count);
		for (int i = 0; i < count; i++) {
			if (casters[i].noVolume == 0) {
				light->shadowVolumes++;
				light->externalVolumes += casters[i].counted ? 1 : 0;
			}
		}
	}
	light->needsStencil = stencil;
}

bool R_ClassicInteractionDomain_PlanLightShadows(const kaScenePacketFrame *frame, classicInteractionDomainView_s *view,
                                                 classicInteractionDomainLight_s *light,
                                                 classicInteractionShadowCursors_s *cursors, int viewFirstLight,
                                                 classicInteractionBuildError_s *error) {
	if (frame == nullptr || view == nullptr || light == nullptr || cursors == nullptr || light->viewLight == nullptr) {
		R_ClassicInteractionDomain_SetError(error, CIDF_SHADOW_PACKET_MISMATCH, -1, -1, -1,
		                                    light != nullptr ? light->lightOrdinal : -1);
		return false;
	}
	const viewLight_s &viewLight = *light->viewLight;
	const bool casts = r_shadows.GetBool() && !light->ambientLight && MaterialCastsShadows(&viewLight);

	if (casts && (viewLight.globalShadows != nullptr || viewLight.localShadows != nullptr)) {
		if (view->stencilShadowPass < 0) {
			R_ClassicInteractionDomain_SetError(error, CIDF_SHADOW_PACKET_MISMATCH, -1, -1, -1, light->lightOrdinal);
			return false;
		}
		const drawSurf_s *chains[2] = {viewLight.globalShadows, viewLight.localShadows};
		for (int chain = CIDC_STENCIL_GLOBAL; chain <= CIDC_STENCIL_LOCAL; chain++) {
			if (!R_ClassicInteractionDomain_PrepareStencilShadowChain(
			        frame, view, light, chains[chain], chain + 1, chain, RPC_STENCIL_SHADOW, view->stencilShadowPass,
			        &cursors->stencilCursor, cursors->stencilPassEnd, viewFirstLight, error)) {
				return false;
			}
		}
		light->needsStencil = true;
		light->receiverShadowMode[CIDR_GLOBAL] = CIDS_STENCIL;
		if (viewLight.globalShadows != nullptr) {
			light->receiverShadowMode[CIDR_LOCAL] = CIDS_STENCIL;
		}
		// Only translucent receivers that are drawn take the volumes: a light without them whose
		// other receivers are mapped draws no volume at all.
		if (view->stencilTranslucentShadows && viewLight.translucentInteractions != nullptr &&
		    !r_skipTranslucent.GetBool()) {
			light->receiverShadowMode[CIDR_TRANSLUCENT] = CIDS_STENCIL;
		}
		view->shadowMode = CIDS_STENCIL;
	}

	// Chains 2..9 by chain number.
	const drawSurf_s *mapChains[CLASSIC_INTERACTION_NUM_SHADOW_CHAINS] = {};
	bool anyMapChain = false;
	for (int chain = CIDC_MAP_GLOBAL_STATIC; chain < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; chain++) {
		mapChains[chain] = viewLight.*shadowMapCasterChainsByClass[chain - CIDC_MAP_GLOBAL_STATIC];
		anyMapChain = anyMapChain || mapChains[chain] != nullptr;
	}
	// The capture writes no map packets for a light kept out of shadow maps; its volumes alone
	// shadow it.
	const bool mapsCaptured = viewLight.def == nullptr || !viewLight.def->noShadowMap;
	if (casts && mapsCaptured && view->shadowMapPass >= 0 && r_useShadowMap.GetBool() && anyMapChain) {
		for (int chain = CIDC_MAP_GLOBAL_STATIC; chain <= CIDC_MAP_LOCAL_DYNAMIC; chain++) {
			if (!R_ClassicInteractionDomain_PrepareMappedShadowChain(
			        frame, view, light, mapChains[chain], chain + 1, chain, RPC_SHADOW_MAP, view->shadowMapPass,
			        &cursors->mapCursor, cursors->mapPassEnd, viewFirstLight, error)) {
				return false;
			}
		}
		// Translucent casters need the moment maps, which this domain does not draw.
		for (int chain = CIDC_MAP_GLOBAL_TRANSLUCENT; chain <= CIDC_MAP_LOCAL_TRANSLUCENT; chain++) {
			if (mapChains[chain] != nullptr) {
				R_ClassicInteractionDomain_SetError(error, CIDF_SHADOW_MAP, chain, view->shadowMapPass, -1,
				                                    light->lightOrdinal);
				return false;
			}
		}
		for (int chain = CIDC_SUPPLEMENT_GLOBAL; chain <= CIDC_SUPPLEMENT_LOCAL; chain++) {
			if (!R_ClassicInteractionDomain_PrepareStencilShadowChain(
			        frame, view, light, mapChains[chain], chain + 1, chain, RPC_SHADOW_MAP, view->shadowMapPass,
			        &cursors->mapCursor, cursors->mapPassEnd, viewFirstLight, error)) {
				return false;
			}
		}
	}

	if (!R_ClassicInteractionDomain_BuildShadowMapPasses(view, light, viewFirstLight, error)) {
		return false;
	}
	R_ClassicInteractionDomain_RecomputePlannedStencilWork(light);
	return true;
}
