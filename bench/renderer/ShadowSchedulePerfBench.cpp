// What the shadow-map schedule costs a view. The pass signature of a four-cascade projected light
// (it builds the light's projected state for the view) beside hashing the same state prebuilt: the
// ratio is the price of building the state inside every signature. And one view scheduling 64
// lights whose maps are all cached, beside the earlier scheduler that kept to the static cache (no
// subviews, hysteresis, budget or admissions) with its signature over the pass's counts, kept here
// as it was. Every answer is checked before timing.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../BenchCheck.h"
#include "GeometryBenchStart.h"
#include "QuietCommon.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// A point light whose source stands outside its volume (drawn as a projected map, four cascades
// with cascades on), and a player inside the volume looking away from the source.
struct scheduleBenchLight_s {
	kaRenderLightLocal def;
	viewLight_s light;
	// The index becomes the light's cache key, and distinct shifts give the lights distinct
	// origins. The light keeps a pointer to its sibling def, so the object has to stay where it
	// was placed.
	void Place(int index, float shift) {
		def.parms = renderLight_s{};
		def.parms.isPointLight = true;
		def.parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		def.parms.lightRadius = kaVec3(512.0f, 320.0f, 192.0f);
		def.parms.lightCenter = kaVec3(2000.0f + shift, -1200.0f, 1800.0f);
		def.index = index;
		light.def = &def;
		light.isPoint = true;
		light.radius = def.parms.lightRadius;
		light.globalOrigin = def.parms.lightCenter + kaVec3(shift, 0.0f, 0.0f);
		// All casters are static. The counts go into LeastSignature, while the scheduler itself
		// looks at the caster chains.
		light.staticCasterCount = 3;
		light.casterCount = 3;
	}
};

struct scheduleBenchScene_s {
	kaRenderWorldLocal world;
	viewDef_s view;
	kaImage atlas{"_shadowMapAtlas"};
	kaRenderTexture atlasTarget{nullptr, &atlas};
	drawSurf_s caster;
	scheduleBenchLight_s lights[64];
	scheduleBenchScene_s() {
		world.worldName = "maps/bench";
		world.worldCrc = 0x1234;
		view.world = &world;
		view.request.fovX = view.request.fovY = 90.0f;
		// The view looks along the line from the unshifted source to the volume's centre, about
		// (-0.68, 0.41, -0.61). World up is not perpendicular to that, so the cross product is
		// shorter than 1 and left has to be normalized before it can serve as an axis.
		kaVec3 forward = -kaVec3(2000.0f, -1200.0f, 1800.0f);
		forward.Normalize();
		kaVec3 left = kaVec3(0.0f, 0.0f, 1.0f).Cross(forward);
		left.Normalize();
		view.request.axis = kaMat3(forward, left, forward.Cross(left));
		atlas.texnum = 7;
		atlas.opts.textureType = TT_2D;
		atlas.opts.format = FMT_DEPTH;
		// With the 512 cells set in ScheduleBenchStart this makes a grid of 16 by 16, 256 cells,
		// of which the 64 stored maps take a quarter.
		atlas.opts.width = atlas.opts.height = 8192;
		// ScheduleBenchStore copies this number into each entry's atlasIdentity, tying the entries
		// to this atlas storage.
		atlas.storageGeneration = 3;
		for (int i = 0; i < 64; i++) {
			lights[i].Place(i, float(i) * 3.0f);
			// One surface shared by all lights. Only its presence counts for LeastSchedulePass,
			// which gives up before any cache lookup when a light has no static casters.
			lights[i].light.staticGlobalCasters = &caster;
		}
	}
};

// Built on the first call and kept for the life of the process, because ScheduleBenchStart leaves
// renderer globals pointing into it. The first call comes from there, after the engine services
// have been started.
scheduleBenchScene_s &ScheduleBenchScene() {
	static scheduleBenchScene_s *scene = new scheduleBenchScene_s;
	return *scene;
}

// Puts settings and back-end globals into a known state for each benchmark; only the cascade
// switch differs between callers. It has to run before any signature is taken, since signatures
// depend on these settings.
void ScheduleBenchStart(bool cascades) {
	static QuietCommon quiet;
	StartGeometryBench(quiet);
	r_shadowMapCSM.SetBool(cascades);
	r_shadowMapPointLights.SetBool(true);
	r_shadowMapCascadeCount.SetInteger(4);
	r_shadowMapCascadeFarMap.SetBool(true);
	r_shadowMapCascadeStabilize.SetBool(true);
	r_shadowMapCascadeDistance.SetFloat(1536.0f);
	r_shadowMapProjectionPad.SetFloat(0.15f);
	r_shadowMapSize.SetInteger(512);
	r_shadowMapProjectedCacheSize.SetInteger(16);
	r_znear.SetFloat(3.0f);
	glConfig.maxTextureSize = 8192;
	scheduleBenchScene_s &scene = ScheduleBenchScene();
	g_shadowMapAtlasDepthImage = &scene.atlas;
	g_shadowMapAtlasRenderTexture = &scene.atlasTarget;
	g_shadowMapAtlasCellSize = 512;
	backEnd.viewDef = &scene.view;
	// Leaves room for a past: ScheduleBenchStore stamps its entries with frame 999.
	backEnd.frameCount = 1000;
}

void BM_ShadowSchedule_SignatureFourCascades(benchmark::State &state) {
	ScheduleBenchStart(true);
	scheduleBenchScene_s &scene = ScheduleBenchScene();
	const viewLight_s *light = &scene.lights[0].light;
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	const int first = RB_ShadowMapBuildPassSignatureForView(light, &scene.view, 1, false, false);
	// The light is reached through a const pointer to this same object, so the move is seen by the
	// next signature. It is undone before the stability check below, which compares with the
	// unmoved light; 1800 + 1 - 1 is exact in float.
	scene.lights[0].light.globalOrigin[2] += 1.0f;
	const int moved = RB_ShadowMapBuildPassSignatureForView(light, &scene.view, 1, false, false);
	scene.lights[0].light.globalOrigin[2] -= 1.0f;
	if (!BenchRequire(state, classification.cascadeCount == 4 && !classification.usesPointCube,
	                  "the light is not drawn as four cascades") ||
	    !BenchRequire(state, first == RB_ShadowMapBuildPassSignatureForView(light, &scene.view, 1, false, false) &&
	                             moved != first,
	                  "the signature is not stable, or misses the light's origin")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(RB_ShadowMapBuildPassSignatureForView(light, &scene.view, 1, false, false));
	}
	// The setting is global, so cascades are switched off again for the benchmarks that follow.
	r_shadowMapCSM.SetBool(false);
}
BENCHMARK(BM_ShadowSchedule_SignatureFourCascades)->Unit(benchmark::kMicrosecond);

// Baseline: the same light's state, built once, only hashed.
void BM_ShadowSchedule_StateHashPrebuilt(benchmark::State &state) {
	ScheduleBenchStart(true);
	scheduleBenchScene_s &scene = ScheduleBenchScene();
	const viewLight_s *light = &scene.lights[0].light;
	const int tile = R_ShadowMapProjectedTileSize(light, 2, glConfig.maxTextureSize);
	// Two separate builds are hashed against each other. Hashing one object twice would not notice
	// a field that differs from build to build.
	shadowMapProjectedLightState_s built, again;
	R_BuildShadowMapProjectedLightState(light, &scene.view, tile, built);
	R_BuildShadowMapProjectedLightState(light, &scene.view, tile, again);
	if (!BenchRequire(state, built.valid && !built.collapsed && built.cascadeCount == 4, "no four-cascade state") ||
	    !BenchRequire(state, R_ShadowMapProjectedStateHash(5, built) == R_ShadowMapProjectedStateHash(5, again),
	                  "the state's hash is not stable")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(R_ShadowMapProjectedStateHash(5, built));
	}
	r_shadowMapCSM.SetBool(false);
}
BENCHMARK(BM_ShadowSchedule_StateHashPrebuilt)->Unit(benchmark::kMicrosecond);

// ---- The earlier scheduler, kept as it was, with its signature ----

int LeastLightIndex(const viewLight_s *light) {
	// A missing light or def gives -1, which LeastSchedulePass takes as a reason to stay out of
	// the cache.
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

// FNV-1a over the four bytes of value, lowest first, whatever the host's byte order: 0x200 feeds
// 00, 02, 00, 00. The multiplication relies on unsigned wrap-around.
uint32_t LeastFnv1a(uint32_t hash, uint32_t value) {
	for (int i = 0; i < 4; i++) {
		hash ^= (value >> (8 * i)) & 0xffu;
		hash *= 16777619u;
	}
	return hash;
}

// Covers the light's index, pass kind, class, caster counts and map size, but neither its position
// nor the view, so a moved light keeps its signature. Lights with equal counts still differ by
// index.
int LeastSignature(const viewLight_s *light, int passKind, bool point) {
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	uint32_t hash = 2166136261u;
	hash = LeastFnv1a(hash, uint32_t(light != nullptr && light->def != nullptr ? light->def->index : -1));
	hash = LeastFnv1a(hash, uint32_t(passKind));
	hash = LeastFnv1a(hash, uint32_t(classification.lightClass));
	hash = LeastFnv1a(hash, light != nullptr ? light->casterCount : 0u);
	hash = LeastFnv1a(hash, light != nullptr ? light->staticCasterCount : 0u);
	hash = LeastFnv1a(hash, light != nullptr ? light->dynamicCasterCount : 0u);
	// Point lights hash 0 here, so changing r_shadowMapSize alters the signatures of projected
	// maps only.
	hash = LeastFnv1a(hash, uint32_t(point ? 0 : r_shadowMapSize.GetInteger()));
	return int(hash);
}

// The answer has three outcomes. Action 1 with cacheHit means the entry's map can be used as it
// is; cacheable with an entry but no hit means the map is to be drawn into that entry; an answer
// with neither leaves the pass on the scratch target.
shadowMapPassSchedule_s LeastSchedulePass(const viewLight_s *light, int passKind, bool point,
                                                 bool hasTranslucentCasters) {
	shadowMapPassSchedule_s answer = {};
	const int cacheKind = passKind; // the least pass kind: unchanged
	answer.signature = LeastSignature(light, cacheKind, point);
	// Selected before any test, so that each early return below leaves the scratch target in use.
	// Only the branches that obtain a cache entry replace it.
	RB_ShadowMapUseScratchTarget(point);

	const int index = LeastLightIndex(light);
	const int frame = backEnd.frameCount;
	// The null test comes first, and the short circuit keeps a null light from reaching the later
	// calls.
	if (light == nullptr || index < 0 || !r_shadowMapStaticCache.GetBool() ||
	    R_ShadowMapMovingLightSkipsCache(light, frame) || hasTranslucentCasters) {
		return answer;
	}
	// A global pass also counts the local casters. A light with nothing but static local casters
	// is therefore cacheable in the global pass and stays uncached in any other.
	const bool global = passKind == SHADOW_MAP_PASS_GLOBAL;
	const bool staticCasters = light->staticGlobalCasters != nullptr || (global && light->staticLocalCasters != nullptr);
	const bool moving = light->dynamicGlobalCasters != nullptr || (global && light->dynamicLocalCasters != nullptr);
	if (!staticCasters) {
		return answer;
	}
	const shadowMapPassKind_t kind = static_cast<shadowMapPassKind_t>(cacheKind);
	if (point) {
		// Without compose a cached cube cannot take this view's moving casters: render it whole.
		if (moving && !RB_ShadowMapPointComposeAvailable()) {
			return answer;
		}
		pointShadowMapCacheEntry_t *entry = RB_ShadowMapFindPointCacheEntry(index, kind, answer.signature);
		if (entry != nullptr) {
			answer.action = 1;
			answer.cacheHit = true;
			answer.pointEntry = entry;
			g_shadowMapStats.passesReused++;
			RB_ShadowMapUsePointCacheEntry(entry);
			return answer;
		}
		// An entry recycled for this light is preferred, and a new one is allocated only when
		// there is none. If both come back null the pass stays on the scratch target and is not
		// cacheable.
		entry = RB_ShadowMapRecyclePointCacheEntry(index, cacheKind, frame);
		if (entry == nullptr) {
			entry = RB_ShadowMapAllocPointCacheEntry(false);
		}
		if (entry != nullptr) {
			answer.cacheable = true;
			answer.pointEntry = entry;
			RB_ShadowMapUsePointCacheEntry(entry);
		}
		return answer;
	}

	// Lights with two or more cascades have their own switch. The view benchmarks run with
	// cascades off, so their lights go on to the lookup.
	if (R_ClassifyShadowMapLight(light).cascadeCount >= 2 && !r_shadowMapCacheCSM.GetBool()) {
		return answer;
	}
	projectedShadowMapCacheEntry_t *entry = RB_ShadowMapFindProjectedCacheEntry(index, kind, answer.signature);
	if (entry != nullptr) {
		answer.action = 1;
		answer.cacheHit = true;
		answer.projectedEntry = entry;
		g_shadowMapStats.passesReused++;
		// A hit skips building the projection, so the state stored with the map has to become the
		// current one; otherwise the cached map would be paired with the state of whichever light
		// came before.
		g_projectedShadowMapState = entry->state;
		RB_ShadowMapUseProjectedCacheEntry(entry);
		return answer;
	}
	// The number of atlas cells asked for. Without a positive span there is nothing to reserve,
	// and the pass stays on the scratch target.
	const int span = RB_ShadowMapAtlasSpanForLight(light);
	if (span <= 0) {
		return answer;
	}
	entry = RB_ShadowMapRecycleProjectedCacheEntry(index, kind, span);
	if (entry == nullptr) {
		entry = RB_ShadowMapAllocProjectedCacheEntry(span, false);
	}
	if (entry != nullptr) {
		answer.cacheable = true;
		answer.projectedEntry = entry;
		RB_ShadowMapUseProjectedCacheEntry(entry);
	}
	return answer;
}


// Every light's map stored under the signature the scheduler looks for, each in its own atlas cell.
void ScheduleBenchStore(bool least) {
	scheduleBenchScene_s &scene = ScheduleBenchScene();
	// The whole cache is emptied first, so that no entry from another run can answer for one of
	// these lights.
	for (projectedShadowMapCacheEntry_t &e : g_projectedShadowMapCache) {
		e = {};
	}
	for (int i = 0; i < 64; i++) {
		const viewLight_s *light = &scene.lights[i].light;
		projectedShadowMapCacheEntry_t &e = g_projectedShadowMapCache[i];
		e.inUse = true;
		e.lightIndex = i;
		// Kind and signature come from the functions of the scheduler being timed, because entries
		// stored for one would not be found by the other. The kind is set first, as the signature
		// below is built from it.
		e.passKind = least ? 0 : RB_ShadowMapCachePassKind(light, 0);
		e.signature = least ? LeastSignature(light, 0, false)
		                    : RB_ShadowMapBuildPassSignatureForView(light, &scene.view, e.passKind, false, false);
		e.atlasIdentity = scene.atlas.storageGeneration;
		// Cells fill row by row, 16 to a row: light 37 gets column 5, row 2, and the 64 lights
		// take up four rows.
		e.cellX = i % 16;
		e.cellY = i / 16;
		e.span = 1;
		e.lastUsedFrame = e.storedFrame = backEnd.frameCount - 1;
	}
}

void ScheduleBenchView(benchmark::State &state, bool least) {
	ScheduleBenchStart(false);
	// Must follow ScheduleBenchStart, whose settings, atlas and frame number go into the stored
	// entries.
	ScheduleBenchStore(least);
	scheduleBenchScene_s &scene = ScheduleBenchScene();
	// The check and the timed loop share this call, so what is timed is what was verified. Both
	// schedulers pay for the same branch.
	const auto schedule = [&](const viewLight_s *light) {
		return least ? LeastSchedulePass(light, 0, false, false) : RB_ShadowMapSchedulePass(light, 0, false, false);
	};
	for (int i = 0; i < 64; i++) {
		const shadowMapPassSchedule_s answer = schedule(&scene.lights[i].light);
		// Comparing the entry's address also catches a light that is answered from another light's
		// map, which a test for a hit alone would let through.
		if (!BenchRequire(state, answer.action == 1 && answer.projectedEntry == &g_projectedShadowMapCache[i],
		                  "a cached light was not reused from its own entry")) {
			return;
		}
	}
	for (auto _ : state) {
		for (int i = 0; i < 64; i++) {
			benchmark::DoNotOptimize(schedule(&scene.lights[i].light));
		}
	}
	// Counted per light, so the two schedulers can be compared by the cost of one decision.
	state.SetItemsProcessed(int64_t(state.iterations()) * 64);
	// The cache is global. Emptying it keeps later benchmarks from finding entries that describe
	// this scene's lights.
	for (projectedShadowMapCacheEntry_t &e : g_projectedShadowMapCache) {
		e = {};
	}
}

void BM_ShadowSchedule_ViewOf64CachedLights(benchmark::State &state) {
	ScheduleBenchView(state, false);
}
BENCHMARK(BM_ShadowSchedule_ViewOf64CachedLights)->Unit(benchmark::kMicrosecond);

// Baseline: the earlier static-cache scheduler over the same lights and cache.
void BM_ShadowSchedule_ViewOf64CachedLightsEarlier(benchmark::State &state) {
	ScheduleBenchView(state, true);
}
BENCHMARK(BM_ShadowSchedule_ViewOf64CachedLightsEarlier)->Unit(benchmark::kMicrosecond);

} // namespace
