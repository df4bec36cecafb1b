// The shadow-map pass schedule over the recording GL layer, with synthetic view lights and cache
// entries the tests store as the pass driver would: the decisions as one table, the cache estimate
// as one table, the bookkeeping, and the signature's edge cases.

#include "backend/BackEndFixture.h"
#include "backend/ShadowCacheImages.h"

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A receiver the stock receiver can draw (or, without a material, one that needs the fallback).
struct schedSurface_t {
	// The members do not link themselves. The tests point tri.indexes at this array and
	// surf.triangles at tri, so a copy of a linked object would still refer into the original.
	glIndex_t indexes[3] = {0, 1, 2};
	srfTriangles_s tri{};
	viewEntity_s entity;
	drawSurf_s surf;
};

// Run stands in for the pass driver, and the tests read its effects from the renderer's global
// caches, statistics and active-map pointers. Those globals outlive a test and can hold addresses
// of fixture members, so SetUp and TearDown both go through Clear.
class ShadowMapScheduleTest : public BackEndTest, public shadowCacheImages_t {
public:
	void SetUp() override {
		BackEndTest::SetUp();
		Common().developer = true;
		// These cvars are saved before SetUp or a test row changes them, and TearDown writes them
		// back. A test that changes a cvar outside this list has to restore it itself, as the
		// signature test does for the point normal bias.
		for (const char *name :
		     {"r_shadowMapMaxUpdatesPerView", "r_shadowMapSubviewPolicy", "r_shadowMapPointCompose",
		      "r_shadowMapStaticHysteresisFrames", "r_shadowMapCacheMovingLights", "r_shadowMapStaticCache",
		      "r_shadowMapPointSize", "r_shadowMapPointCacheMegs", "r_shadowMapPolygonOffset",
		      "r_shadowMapPolygonFactor", "r_shadowMapCasterCulling", "r_shadowMapDebugMode",
		      "r_shadowMapDebugOverlay", "r_shadowMapReport", "r_shadowMapProjectedCacheSize", "r_shadowMapSize"}) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		Clear();
		glConfig.maxTextureSize = 4096;
		InstallShadowCacheImages();
		cvarSystem->SetCVarString("r_shadowMapProjectedCacheSize", "8");
		cvarSystem->SetCVarString("r_shadowMapSize", "1024");
		// The map name and checksum feed the seed of a signature, so they stay fixed while entries
		// are stored and looked up.
		world.worldName = "maps/schedule";
		world.worldCrc = 0x5eed;
		view.world = &world;
		backEnd.viewDef = &view;
		// Starting at 100 leaves room for entries dated some frames back, such as 100 - 10 = 90,
		// and keeps the current frame apart from the lights' modification frame of 0.
		backEnd.frameCount = 100;
		view.subview = false;
		for (int i = 0; i < 4; i++) {
			// Rows of a table share the fixture: every light starts afresh.
			lights[i] = viewLight_s{};
			// A light whose definition was modified in the current frame counts as moving. Frame 0
			// against a current frame of 100 makes these lights static and therefore cacheable.
			defs[i].lastModifiedFrameNum = 0;
			defs[i].stencilFallback = false;
			defs[i].index = i;
			lights[i].def = &defs[i];
			// With a static caster in this list and none in staticLocalCasters, both passes of a
			// light share one cached depth. Rows that need separate passes change the lists.
			lights[i].staticGlobalCasters = &caster.surf;
		}
		caster.tri.numIndexes = 3;
		caster.tri.indexes = caster.indexes;
		caster.surf.triangles = &caster.tri;
	}
	void TearDown() override {
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		// The entries are cleared while the images they refer to are still installed.
		Clear();
		RemoveShadowCacheImages();
		// A hit leaves this pointing at the fixture's atlas, so the pointer is dropped before the
		// fixture goes away.
		g_shadowMapDepthImage = nullptr;
		g_shadowMapRenderTexture = nullptr;
		BackEndTest::TearDown();
	}
	static void Clear() {
		ClearShadowCacheEntries();
		// The history remembers when a light last had dynamic casters. Left over from an earlier
		// row, it could defer the caching of a light that the next row expects to cache at once.
		for (shadowMapLightHistoryEntry_s &h : g_shadowMapLightHistory) {
			h = {};
		}
		g_shadowMapAdmissionsActive = false;
		g_shadowMapAdmittedLightCount = 0;
		g_shadowMapStats = {};
		g_shadowMapSubviewFallbackPasses = g_shadowMapSubviewReusePasses = 0;
		RB_ShadowMapResetDebugOverlay();
	}
	// A new view of the next frame: the per-view counters start again.
	void NextView() {
		backEnd.frameCount++;
		// This also zeroes passesRendered, which gives the next view a fresh update budget. The
		// subview counters are separate globals and keep their sums across views.
		g_shadowMapStats = {};
	}
	// Schedules the pass and does what the pass driver does with the answer: a reuse marks the
	// entry used, a render counts and, when cacheable, stores the map into the entry.
	shadowMapPassSchedule_s Run(viewLight_s &light, int kind, bool point, bool translucent = false) {
		// The answer's action is 0 to render, 1 to reuse a cached map and 2 to fall back to
		// stencil shadows.
		const shadowMapPassSchedule_s answer = RB_ShadowMapSchedulePass(&light, kind, point, translucent);
		const int frame = backEnd.frameCount;
		// The kind an entry is stored under can differ from the pass that asked: a local pass with
		// shareable casters stores under the global kind. Storing the raw kind would hide the map
		// from the other pass.
		const int cacheKind = RB_ShadowMapCachePassKind(&light, kind);
		if (answer.action == 1) {
			(point ? answer.pointEntry->lastUsedFrame : answer.projectedEntry->lastUsedFrame) = frame;
		}
		// A reuse or a fallback draws no map, so neither counts as a render nor overwrites an
		// entry.
		if (answer.action != 0) {
			return answer;
		}
		// Later calls in the same view are held against this count. With a budget of 1, the first
		// render brings it to 1 and the next optional render is refused.
		g_shadowMapStats.passesRendered++;
		if (answer.cacheable && answer.projectedEntry != nullptr) {
			// The atlas cell is not written here because the schedule has already placed the
			// entry. The signature comes from the answer, so the next lookup compares against the
			// inputs of this very decision.
			projectedShadowMapCacheEntry_t &e = *answer.projectedEntry;
			e.inUse = true;
			e.lightIndex = light.def->index;
			e.passKind = cacheKind;
			e.signature = answer.signature;
			e.atlasIdentity = atlas.storageGeneration;
			e.lastUsedFrame = e.storedFrame = frame;
		}
		if (answer.cacheable && answer.pointEntry != nullptr) {
			StorePoint(*answer.pointEntry, light.def->index, cacheKind, answer.signature, frame);
		}
		return answer;
	}
	// Resets the slot before filling it, so nothing of a previous owner survives. The index, kind
	// and signature are free parameters, which lets rows plant stale cubes or cubes of another
	// light.
	void StorePoint(pointShadowMapCacheEntry_t &e, int index, int kind, int signature, int frame) {
		e = {};
		e.inUse = true;
		e.lightIndex = index;
		e.passKind = kind;
		e.signature = signature;
		e.faceSize = 128;
		e.colorImage = &colourCube;
		e.depthImage = &depthCube;
		e.renderTexture = &cubeTarget;
		// The entry records the storage generation of its images. Taking the current values makes
		// the cube belong to the textures as they now stand.
		e.colorIdentity = colourCube.storageGeneration;
		e.depthIdentity = depthCube.storageGeneration;
		e.lastUsedFrame = e.renderedFrame = frame;
		e.farDistance = 100.0f;
	}
	int Signature(viewLight_s &light, int kind, bool point) {
		// The kind is mapped to the cache kind first, as in Run. A signature built from the raw
		// pass kind could miss an entry that both passes share.
		return RB_ShadowMapBuildPassSignatureForView(&light, &view, RB_ShadowMapCachePassKind(&light, kind), point,
		                                             false);
	}
	// Plants an entry that matches the light as it is at the time of the call. Caster lists and
	// other inputs must be set before it, since a later change can make the kind or the signature
	// stale.
	projectedShadowMapCacheEntry_t &StoreProjected(int slot, viewLight_s &light, int kind, int cellX, int cellY) {
		projectedShadowMapCacheEntry_t &e = g_projectedShadowMapCache[slot];
		e = {};
		e.inUse = true;
		e.lightIndex = light.def->index;
		e.passKind = RB_ShadowMapCachePassKind(&light, kind);
		e.signature = Signature(light, kind, false);
		e.atlasIdentity = atlas.storageGeneration;
		// Ten frames back, so the entry is not one used in the current frame, and a hit or a
		// recycle has to touch it anew.
		e.lastUsedFrame = e.storedFrame = backEnd.frameCount - 10;
		e.cellX = cellX;
		e.cellY = cellY;
		// The span has to be the one the light would get now, because a stale block is recycled
		// for a render of the same span.
		e.span = RB_ShadowMapAtlasSpanForLight(&light);
		R_ShadowMapResetProjectedLightState(e.state);
		return e;
	}

	std::map<std::string, std::string> savedCVars;
	kaRenderWorldLocal world;
	viewDef_s view;
	// The lights point into this array, and an index here is also the light index that cache
	// entries carry.
	kaRenderLightLocal defs[4];
	viewLight_s lights[4];
	schedSurface_t caster;
};

TEST_F(ShadowMapScheduleTest, SchedulingAsOneTable) {
	struct row_t {
		const char *what;
		std::function<void(ShadowMapScheduleTest &)> run;
	};
	const row_t rows[] = {
	    {"one update a view: the second uncached light falls back unless required, cached ones reuse",
	     [](ShadowMapScheduleTest &t) {
		     viewLight_s &first = t.lights[0], &second = t.lights[1], &cached = t.lights[2];
		     // The first view renders and stores this light's map, so that the budgeted view below
		     // has something to reuse.
		     EXPECT_EQ(t.Run(cached, SHADOW_MAP_PASS_LOCAL, false).action, 0);
		     t.NextView();
		     cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", 1);
		     EXPECT_EQ(t.Run(first, SHADOW_MAP_PASS_LOCAL, false).action, 0);
		     // The first light has brought passesRendered to the limit of 1, and this light has
		     // neither a cached map nor a need for one.
		     EXPECT_EQ(t.Run(second, SHADOW_MAP_PASS_LOCAL, false).action, 2);
		     const shadowMapPassSchedule_s reuse = t.Run(cached, SHADOW_MAP_PASS_LOCAL, false);
		     EXPECT_EQ(reuse.action, 1);
		     EXPECT_TRUE(reuse.cacheHit);
		     // The flag reports the state of the budget and not a refusal: a hit costs no update,
		     // so it is served with the budget spent.
		     EXPECT_TRUE(reuse.overBudget);
		     EXPECT_EQ(g_shadowMapStats.budgetReuses, 1);
		     // Its casters have no stencil volumes: only the map keeps their shadow.
		     second.casterVolumeMissingMask = 1;
		     EXPECT_EQ(t.Run(second, SHADOW_MAP_PASS_LOCAL, false).action, 0);
		     // The required pass renders beyond the limit of 1 and still counts, which makes 2.
		     EXPECT_EQ(g_shadowMapStats.passesRendered, 2);
	     }},
	    {"a point light whose dynamic caster moves every frame, compose off, loses its entries and never caches",
	     [](ShadowMapScheduleTest &t) {
		     cvarSystem->SetCVarBool("r_shadowMapPointCompose", false);
		     viewLight_s &light = t.lights[0];
		     light.isPoint = true;
		     light.dynamicGlobalCasters = &t.caster.surf;
		     for (int view = 0; view < 3; view++) {
			     // Slots 0 and 1 belong to light 0 under two different kinds, and slot 2 belongs
			     // to light 1. The schedule must drop entries by owner, whatever their kind.
			     t.StorePoint(g_pointShadowMapCache[0], 0, 1, 1, backEnd.frameCount - 5);
			     t.StorePoint(g_pointShadowMapCache[1], 0, 16, 2, backEnd.frameCount - 5);
			     t.StorePoint(g_pointShadowMapCache[2], 1, 1, 3, backEnd.frameCount - 5);
			     // A projected entry left under the same light index must go as well, although the
			     // light is now a point light.
			     g_projectedShadowMapCache[3].inUse = true;
			     g_projectedShadowMapCache[3].lightIndex = 0;
			     const shadowMapPassSchedule_s answer = t.Run(light, SHADOW_MAP_PASS_LOCAL, true);
			     EXPECT_EQ(answer.action, 0) << view;
			     EXPECT_FALSE(answer.cacheable) << view;
			     EXPECT_EQ(answer.pointEntry, nullptr) << view;
			     EXPECT_FALSE(g_pointShadowMapCache[0].inUse || g_pointShadowMapCache[1].inUse) << view;
			     EXPECT_FALSE(g_projectedShadowMapCache[3].inUse) << view;
			     EXPECT_TRUE(g_pointShadowMapCache[2].inUse) << "another light's cube stays " << view;
			     // With no entry to render into, the pass is directed to the scratch cube.
			     EXPECT_EQ(g_pointShadowMapRenderTexture, g_pointShadowMapScratchRenderTexture);
			     t.NextView();
		     }
	     }},
	    {"with compose the moving point light reuses its static cube",
	     [](ShadowMapScheduleTest &t) {
		     // Without compose this light would be uncacheable, and the reuse below could not be
		     // tested.
		     ASSERT_TRUE(RB_ShadowMapPointComposeAvailable());
		     viewLight_s &light = t.lights[0];
		     light.isPoint = true;
		     light.dynamicGlobalCasters = &t.caster.surf;
		     // The cube is cacheable despite the dynamic caster because it holds the static
		     // casters, with the moving ones composed over it.
		     const shadowMapPassSchedule_s stored = t.Run(light, SHADOW_MAP_PASS_LOCAL, true);
		     EXPECT_EQ(stored.action, 0);
		     ASSERT_TRUE(stored.cacheable);
		     ASSERT_NE(stored.pointEntry, nullptr);
		     EXPECT_EQ(g_activePointShadowMapCache, stored.pointEntry);
		     t.NextView();
		     const shadowMapPassSchedule_s reuse = t.Run(light, SHADOW_MAP_PASS_LOCAL, true);
		     EXPECT_EQ(reuse.action, 1);
		     EXPECT_EQ(reuse.pointEntry, stored.pointEntry);
		     EXPECT_EQ(g_pointShadowMapDepthImage, &t.depthCube);
	     }},
	    {"after its last dynamic caster leaves a point light without compose waits the hysteresis",
	     [](ShadowMapScheduleTest &t) {
		     cvarSystem->SetCVarBool("r_shadowMapPointCompose", false);
		     cvarSystem->SetCVarInteger("r_shadowMapStaticHysteresisFrames", 3);
		     viewLight_s &light = t.lights[0];
		     light.isPoint = true;
		     light.dynamicGlobalCasters = &t.caster.surf;
		     // This pass is what records the light as dynamic in frame 100. Without it the light
		     // would have no dynamic history and would cache at once.
		     EXPECT_FALSE(t.Run(light, SHADOW_MAP_PASS_LOCAL, true).cacheable);
		     light.dynamicGlobalCasters = nullptr;
		     int deferrals = 0;
		     for (int frame = 1; frame <= 3; frame++) {
			     t.NextView();
			     const shadowMapPassSchedule_s answer = t.Run(light, SHADOW_MAP_PASS_LOCAL, true);
			     // The dynamic frame is 100 and the wait is 3. Frames 101 and 102 are 1 and 2
			     // frames later and are deferred, and frame 103 is 3 frames later and caches.
			     EXPECT_EQ(answer.cacheable, frame == 3) << frame;
			     // NextView clears the statistics, so the deferrals of the separate views are
			     // added up here: 1 + 1 + 0 = 2.
			     deferrals += g_shadowMapStats.hysteresisDeferrals;
		     }
		     EXPECT_EQ(deferrals, 2);
		     // A light seen for the first time caches at once.
		     t.lights[1].isPoint = true;
		     EXPECT_TRUE(t.Run(t.lights[1], SHADOW_MAP_PASS_LOCAL, true).cacheable);
	     }},
	    {"global-only static casters keep the two passes apart; without them both share kind 1",
	     [](ShadowMapScheduleTest &t) {
		     viewLight_s &apart = t.lights[0], &shared = t.lights[1];
		     apart.staticGlobalCasters = nullptr;
		     // Despite its name, this list holds casters that just the global pass draws. With
		     // such a caster the two passes have different depths, so one cached map cannot serve
		     // both.
		     apart.staticLocalCasters = &t.caster.surf;
		     EXPECT_EQ(RB_ShadowMapCachePassKind(&apart, SHADOW_MAP_PASS_LOCAL), SHADOW_MAP_PASS_LOCAL);
		     EXPECT_EQ(RB_ShadowMapCachePassKind(&apart, SHADOW_MAP_PASS_GLOBAL), SHADOW_MAP_PASS_GLOBAL);
		     EXPECT_EQ(RB_ShadowMapCachePassKind(&shared, SHADOW_MAP_PASS_LOCAL), SHADOW_MAP_PASS_GLOBAL);
		     EXPECT_EQ(RB_ShadowMapCachePassKind(&shared, SHADOW_MAP_PASS_GLOBAL), SHADOW_MAP_PASS_GLOBAL);
		     // A global-only dynamic caster of a cube without compose cannot go over the shared depth.
		     cvarSystem->SetCVarBool("r_shadowMapPointCompose", false);
		     shared.isPoint = true;
		     shared.dynamicLocalCasters = &t.caster.surf;
		     EXPECT_EQ(RB_ShadowMapCachePassKind(&shared, SHADOW_MAP_PASS_LOCAL), SHADOW_MAP_PASS_LOCAL);
		     // A projected light keeps sharing with the same dynamic caster, which shows that the
		     // split above comes from the cube without compose and not from the caster alone.
		     shared.isPoint = false;
		     EXPECT_EQ(RB_ShadowMapCachePassKind(&shared, SHADOW_MAP_PASS_LOCAL), SHADOW_MAP_PASS_GLOBAL);
		     shared.dynamicLocalCasters = nullptr;
		     // The local pass stores the shared depth, the global pass of the same view reuses it.
		     const shadowMapPassSchedule_s local = t.Run(shared, SHADOW_MAP_PASS_LOCAL, false);
		     ASSERT_TRUE(local.cacheable && local.projectedEntry != nullptr);
		     // The local pass asked, but the entry carries the global kind, and that is what lets
		     // the next call find it.
		     EXPECT_EQ(local.projectedEntry->passKind, SHADOW_MAP_PASS_GLOBAL);
		     // There is no NextView between the two calls, so a map stored earlier in a view must
		     // be visible to later passes of that view.
		     const shadowMapPassSchedule_s global = t.Run(shared, SHADOW_MAP_PASS_GLOBAL, false);
		     EXPECT_EQ(global.action, 1);
		     EXPECT_EQ(global.projectedEntry, local.projectedEntry);
	     }},
	    {"a subview under policy 2 never renders unless required, under 1 reuses or falls back",
	     [](ShadowMapScheduleTest &t) {
		     viewLight_s &cached = t.lights[0], &uncached = t.lights[1];
		     EXPECT_EQ(t.Run(cached, SHADOW_MAP_PASS_LOCAL, false).action, 0);
		     t.NextView();
		     t.view.subview = true;
		     cvarSystem->SetCVarInteger("r_shadowMapSubviewPolicy", 2);
		     // Policy 2 refuses even a light whose map is already cached, so the cache does not
		     // decide here.
		     EXPECT_EQ(t.Run(cached, SHADOW_MAP_PASS_LOCAL, false).action, 2);
		     EXPECT_EQ(t.Run(uncached, SHADOW_MAP_PASS_LOCAL, false).action, 2);
		     EXPECT_EQ(g_shadowMapSubviewFallbackPasses, 2);
		     uncached.casterVolumeMissingMask = 3;
		     // The mask of 3 covers both passes, so the local pass is required. The forced render
		     // also stores a map for this light, which is why a third light plays the uncached one
		     // below.
		     EXPECT_EQ(t.Run(uncached, SHADOW_MAP_PASS_LOCAL, false).action, 0);
		     uncached.casterVolumeMissingMask = 0;
		     t.lights[2].casterVolumeMissingMask = 0;
		     t.NextView();
		     cvarSystem->SetCVarInteger("r_shadowMapSubviewPolicy", 1);
		     EXPECT_EQ(t.Run(cached, SHADOW_MAP_PASS_LOCAL, false).action, 1);
		     EXPECT_EQ(g_shadowMapSubviewReusePasses, 1);
		     EXPECT_EQ(t.Run(t.lights[2], SHADOW_MAP_PASS_LOCAL, false).action, 2);
		     // The two fallbacks under policy 2 and this one make 3, because NextView leaves the
		     // subview counters alone.
		     EXPECT_EQ(g_shadowMapSubviewFallbackPasses, 3) << "subviews add up until the main view takes them";
		     t.NextView();
		     cvarSystem->SetCVarInteger("r_shadowMapSubviewPolicy", 0);
		     // Under policy 0 a subview renders an uncached light as a main view would.
		     EXPECT_EQ(t.Run(t.lights[3], SHADOW_MAP_PASS_LOCAL, false).action, 0);
		     t.view.subview = false;
	     }},
	    {"a moving light is not cacheable unless moving lights may be cached",
	     [](ShadowMapScheduleTest &t) {
		     viewLight_s &light = t.lights[0];
		     // Equal to the current frame, which marks the light as moving.
		     t.defs[0].lastModifiedFrameNum = backEnd.frameCount;
		     const shadowMapPassSchedule_s moving = t.Run(light, SHADOW_MAP_PASS_LOCAL, false);
		     EXPECT_EQ(moving.action, 0);
		     EXPECT_FALSE(moving.cacheable);
		     EXPECT_EQ(g_shadowMapRenderTexture, g_shadowMapScratchRenderTexture);
		     cvarSystem->SetCVarBool("r_shadowMapCacheMovingLights", true);
		     // The frame has not advanced and the light still counts as moving, so the cvar alone
		     // makes the difference.
		     EXPECT_TRUE(t.Run(light, SHADOW_MAP_PASS_LOCAL, false).cacheable);
		     // Nor is a light without a definition, or with the static cache off.
		     cvarSystem->SetCVarBool("r_shadowMapStaticCache", false);
		     EXPECT_FALSE(t.Run(t.lights[1], SHADOW_MAP_PASS_LOCAL, false).cacheable);
	     }},
	    {"a light outside active admissions falls back unless required; a spent budget is no denial",
	     [](ShadowMapScheduleTest &t) {
		     cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", 2);
		     g_shadowMapAdmissionsActive = true;
		     g_shadowMapAdmittedLightCount = 1;
		     // Admission goes by light index. The list holds just light 1, so lights 0 and 2 are
		     // outside it.
		     g_shadowMapAdmittedLightIndexes[0] = 1;
		     EXPECT_EQ(t.Run(t.lights[0], SHADOW_MAP_PASS_LOCAL, false).action, 2);
		     EXPECT_EQ(g_shadowMapStats.admissionDenials, 1);
		     EXPECT_EQ(t.Run(t.lights[1], SHADOW_MAP_PASS_LOCAL, false).action, 0);
		     t.lights[2].casterVolumeMissingMask = 1;
		     // Light 2 is not admitted, but its missing volumes make the map required. Its render
		     // is the second of a budget of 2 and spends it.
		     EXPECT_EQ(t.Run(t.lights[2], SHADOW_MAP_PASS_LOCAL, false).action, 0);
		     EXPECT_EQ(g_shadowMapStats.passesRendered, 2);
		     EXPECT_EQ(t.Run(t.lights[0], SHADOW_MAP_PASS_LOCAL, false).action, 2);
		     // Light 0 falls back again, this time with the budget spent, so the denial count
		     // stays at 1.
		     EXPECT_EQ(g_shadowMapStats.admissionDenials, 1);
		     // An admitted light over the spent budget falls back as well.
		     EXPECT_EQ(t.Run(t.lights[1], SHADOW_MAP_PASS_GLOBAL, false).action, 1) << "the shared depth";
		     // A caster in both static lists keeps light 3's passes apart, so it has no shared
		     // depth to fall back on. Admitting it next leaves the spent budget as the reason for
		     // the refusal.
		     t.lights[3].staticLocalCasters = &t.caster.surf;
		     g_shadowMapAdmittedLightIndexes[0] = 3;
		     EXPECT_EQ(t.Run(t.lights[3], SHADOW_MAP_PASS_GLOBAL, false).action, 2);
		     g_shadowMapAdmissionsActive = false;
	     }},
	    {"a projected hit installs the entry's state and its atlas cell",
	     [](ShadowMapScheduleTest &t) {
		     viewLight_s &light = t.lights[0];
		     projectedShadowMapCacheEntry_t &e = t.StoreProjected(5, light, SHADOW_MAP_PASS_LOCAL, 3, 2);
		     // These marks were written into the entry alone. Finding them in the active state
		     // proves that a hit copies the stored state instead of building it again from the
		     // light.
		     e.state.tileSize = 777;
		     e.state.cascadeSplitDepths[0] = 12.5f;
		     const shadowMapPassSchedule_s answer = t.Run(light, SHADOW_MAP_PASS_LOCAL, false);
		     EXPECT_EQ(answer.action, 1);
		     EXPECT_EQ(answer.projectedEntry, &e);
		     EXPECT_FALSE(answer.overBudget);
		     EXPECT_EQ(g_projectedShadowMapState.tileSize, 777);
		     EXPECT_EQ(g_projectedShadowMapState.cascadeSplitDepths[0], 12.5f);
		     // Cells are 256 texels apart here, so cell (3, 2) starts at texel (768, 512).
		     EXPECT_EQ(g_shadowMapActiveSlotOriginX, 3 * 256);
		     EXPECT_EQ(g_shadowMapActiveSlotOriginY, 2 * 256);
		     EXPECT_EQ(g_shadowMapDepthImage, &t.atlas);
		     EXPECT_EQ(g_activeProjectedShadowMapCache, &e);
		     EXPECT_EQ(g_shadowMapStats.cacheHits, 1);
		     EXPECT_EQ(g_shadowMapStats.passesReused, 1);
	     }},
	    {"a render recycles the light's own stale block of the same span before it allocates",
	     [](ShadowMapScheduleTest &t) {
		     viewLight_s &light = t.lights[0];
		     projectedShadowMapCacheEntry_t &stale = t.StoreProjected(9, light, SHADOW_MAP_PASS_LOCAL, 8, 4);
		     // Flipping one bit makes the stored signature differ from the light's own, whatever
		     // its value, so the lookup misses while owner, kind and span still match.
		     stale.signature ^= 1;
		     const shadowMapPassSchedule_s answer = t.Run(light, SHADOW_MAP_PASS_LOCAL, false);
		     EXPECT_EQ(answer.action, 0);
		     // Reusing the block keeps cell 8, where the origin is 8 * 256 = 2048. A fresh
		     // allocation would have gone to the first free entry and block, as the next light
		     // shows.
		     EXPECT_EQ(answer.projectedEntry, &stale);
		     EXPECT_EQ(stale.cellX, 8);
		     EXPECT_EQ(g_shadowMapActiveSlotOriginX, 8 * 256);
		     EXPECT_EQ(g_shadowMapStats.cacheMisses, 1);
		     // Another light's pass allocates the first free entry at the first free block.
		     const shadowMapPassSchedule_s other = t.Run(t.lights[1], SHADOW_MAP_PASS_LOCAL, false);
		     EXPECT_EQ(other.projectedEntry, &g_projectedShadowMapCache[0]);
		     EXPECT_EQ(other.projectedEntry->cellX, 0);
		     // Point slots: the light's own slot rendered last, when not used this frame.
		     viewLight_s &point = t.lights[2];
		     point.isPoint = true;
		     // The two cubes of light 2 were rendered in frames 91 and 97, and the current frame
		     // is 100. Neither was used this frame, so the later one, slot 6, is taken.
		     t.StorePoint(g_pointShadowMapCache[4], 2, 1, 11, backEnd.frameCount - 9);
		     t.StorePoint(g_pointShadowMapCache[6], 2, 1, 12, backEnd.frameCount - 3);
		     g_pointShadowMapCache[6].renderedFrame = backEnd.frameCount - 3;
		     EXPECT_EQ(t.Run(point, SHADOW_MAP_PASS_LOCAL, true).pointEntry, &g_pointShadowMapCache[6]);
	     }},
	    {"the 257th light index takes the history entry seen longest ago",
	     [](ShadowMapScheduleTest &t) {
		     // Fills the table. New indexes take free slots in order, so light i sits in slot i
		     // and the checks below can address entries directly.
		     for (int i = 0; i < SHADOW_MAP_LIGHT_HISTORY; i++) {
			     shadowMapLightHistoryEntry_s *entry = RB_ShadowMapFindLightHistory(i);
			     ASSERT_EQ(entry, &g_shadowMapLightHistory[i]);
			     EXPECT_EQ(entry->lastDynamicFrame, SHADOW_MAP_HISTORY_NEVER_DYNAMIC);
			     // Slot 37 was last seen in frame 500 and the others from frame 1000 on, so it is
			     // the oldest wherever the search starts.
			     entry->lastSeenFrame = 1000 + (i == 37 ? -500 : i);
			     // Overwrites the initial value, so that the check after the takeover can tell a
			     // reset entry from one that kept its old dynamic frame.
			     entry->lastDynamicFrame = 5;
		     }
		     // A known index gets its own entry back even with the table full, and nothing is
		     // evicted for it.
		     EXPECT_EQ(RB_ShadowMapFindLightHistory(200), &g_shadowMapLightHistory[200]);
		     shadowMapLightHistoryEntry_s *taken = RB_ShadowMapFindLightHistory(9999);
		     EXPECT_EQ(taken, &g_shadowMapLightHistory[37]);
		     EXPECT_TRUE(taken->inUse);
		     EXPECT_EQ(taken->lightIndex, 9999);
		     EXPECT_EQ(taken->lastDynamicFrame, SHADOW_MAP_HISTORY_NEVER_DYNAMIC);
		     // The lookup does not stamp the current frame. A taken entry starts unseen, and
		     // marking it seen is left to the caller.
		     EXPECT_EQ(taken->lastSeenFrame, 0);
		     (void)t;
	     }},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		// The test framework has already run SetUp once, so the first round undoes that one. The
		// SetUp of the last row is undone by the framework's own TearDown, which keeps the calls
		// paired.
		TearDown();
		SetUp();
		row.run(*this);
	}
}

TEST_F(ShadowMapScheduleTest, TheEstimateAsOneTable) {
	kaMaterial surfaceMaterial;
	const float registers[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	schedSurface_t receiver, fallback, volume, dynamic;
	for (schedSurface_t *s : {&receiver, &fallback, &volume, &dynamic}) {
		s->tri.numIndexes = 3;
		s->tri.indexes = s->indexes;
		s->surf.triangles = &s->tri;
		s->surf.entity = &s->entity;
		s->surf.surfMaterial = &surfaceMaterial;
		s->surf.registers = registers;
	}
	// A receiver without a material is one the stock receiver cannot draw, so its pass has to fall
	// back.
	fallback.surf.surfMaterial = nullptr;
	const drawSurf_s *statics = &caster.surf;
	struct Case {
		const char *what;
		int budget;
		bool stored;   // the light's map is in the cache
		bool apart;    // a global-only static caster keeps the passes apart
		int passes[2]; // which passes run: 0 none, 1 static casters, 2 volumes only, 3 nothing, 4 all fallback
		// passes, cacheable, hits, misses, admitted, overBudget, stencilOnly, receiverFallback, empty
		int counts[9];
		// Bit values by kind: 1 for the local kind and 2 for the global one. The first two masks
		// go by cache kind, so a shared depth is 2 even when the local pass asks, and separate
		// passes give 1 + 2 = 3.
		int hitCacheBits, pendingCacheBits, overBudgetKinds;
	};
	// In the last row both passes miss. The first uses the budget of one, so admitted is 1, and
	// the second adds 1 to overBudget and sets kind bit 2. Both remain pending, hence 3. A budget
	// of 0 sets no limit.
	const Case cases[] = {
	    {"no receivers count nothing", 0, false, false, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
	    {"empty", 0, false, false, {3, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 0, 0},
	    {"stencil-only", 0, false, false, {2, 0}, {1, 0, 0, 0, 0, 0, 1, 0, 0}, 0, 0, 0},
	    {"all receivers fall back: counted and stopped", 0, false, false, {4, 0}, {1, 0, 0, 0, 0, 0, 0, 1, 0}, 0, 0, 0},
	    {"a cacheable hit", 0, true, false, {1, 0}, {1, 1, 1, 0, 0, 0, 0, 0, 0}, 2, 0, 0},
	    {"a miss is admitted and pending", 0, false, false, {1, 0}, {1, 1, 0, 1, 1, 0, 0, 0, 0}, 0, 2, 0},
	    {"the pending shared depth makes the second pass a hit", 0, false, false, {1, 1},
	     {2, 2, 1, 1, 1, 0, 0, 0, 0}, 0, 2, 0},
	    {"passes apart: both admitted without a budget", 0, false, true, {1, 1}, {2, 2, 0, 2, 2, 0, 0, 0, 0}, 0, 3, 0},
	    {"passes apart: the second is over a budget of one", 1, false, true, {1, 1},
	     {2, 2, 0, 2, 1, 1, 0, 0, 0}, 0, 3, 2},
	};
	for (const Case &row : cases) {
		SCOPED_TRACE(row.what);
		Clear();
		cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", row.budget);
		viewLight_s &light = lights[0];
		// Set before the entry is stored, because the kind under which StoreProjected files it
		// depends on this list.
		light.staticLocalCasters = row.apart ? statics : nullptr;
		if (row.stored) {
			StoreProjected(2, light, SHADOW_MAP_PASS_LOCAL, 0, 0);
		}
		// One estimate runs through both passes. The second pass sees the pending bits left by the
		// first, and so a depth that is not yet rendered can count as a hit.
		shadowMapArb2CacheEstimate_s estimate = {};
		for (int kind = 0; kind < 2; kind++) {
			const int pass = row.passes[kind];
			receiver.surf.nextInChain = nullptr;
			const drawSurf_s *receivers = pass == 0 ? nullptr : pass == 4 ? &fallback.surf : &receiver.surf;
			const bool global = kind == SHADOW_MAP_PASS_GLOBAL;
			const bool casters = pass == 1 || pass == 4;
			// The global pass also receives the light's local list, which is how a caster there
			// sets the two passes apart. The estimate only predicts, so no map is stored between
			// the two calls.
			RB_ShadowMapEstimateArb2CachePass(&light, &view, estimate, kind, false, casters ? statics : nullptr,
			                                  pass == 1 && global ? light.staticLocalCasters : nullptr, nullptr,
			                                  nullptr, pass == 2 ? &volume.surf : nullptr, nullptr, receivers);
		}
		// The order must match the counts column of the table, since the two are compared by
		// position.
		const int got[9] = {estimate.passes,          estimate.cacheable, estimate.hits,
		                    estimate.misses,          estimate.admittedUpdates, estimate.overBudget,
		                    estimate.stencilOnly,     estimate.receiverFallback, estimate.empty};
		for (int i = 0; i < 9; i++) {
			EXPECT_EQ(got[i], row.counts[i]) << "counter " << i;
		}
		EXPECT_EQ(estimate.hitCacheBits, row.hitCacheBits);
		EXPECT_EQ(estimate.pendingCacheBits, row.pendingCacheBits);
		EXPECT_EQ(estimate.overBudgetKinds, row.overBudgetKinds);
	}
	// A translucent caster keeps an otherwise empty pass from counting as empty.
	Clear();
	shadowMapArb2CacheEstimate_s estimate = {};
	lights[0].translucentGlobalCasters = &dynamic.surf;
	// The caster arguments are all null. The translucent caster is found through the light's own
	// list, which was set just above.
	RB_ShadowMapEstimateArb2CachePass(&lights[0], &view, estimate, 0, false, nullptr, nullptr, nullptr, nullptr, nullptr,
	                                  nullptr, &receiver.surf);
	EXPECT_EQ(estimate.passes, 1);
	EXPECT_EQ(estimate.empty, 0);
	lights[0].translucentGlobalCasters = nullptr;
}

TEST_F(ShadowMapScheduleTest, TheStickyFallbackAndTheDeferredGlobalReport) {
	viewLight_s &light = lights[0];
	const std::string line = "shadow map pass failed for lightDef 0; restoring stencil volume generation\n";
	const auto printed = [&] {
		const std::string out = Common().Output();
		int n = 0;
		// Searching on from at + 1 counts repeated messages, so a second print would show as 2.
		for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
			n++;
		}
		return n;
	};
	for (int failure = 0; failure < 3; failure++) {
		// A leftover value of 17 makes the reset to 0 visible. Every failure must restart the
		// wait, including those that come while the fallback is already set.
		defs[0].stencilFallbackViewCount = 17;
		backEnd.frameCount = 200 + failure;
		RB_ShadowMapMarkStencilFallbackSticky(&light);
		EXPECT_TRUE(defs[0].stencilFallback);
		EXPECT_EQ(defs[0].stencilFallbackViewCount, 0);
		EXPECT_EQ(defs[0].stencilFallbackFrame, 200 + failure);
		// The output is not cleared between failures, so a total of 1 after the third means that
		// the later two were silent.
		EXPECT_EQ(printed(), 1) << failure;
	}

	cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
	g_shadowMapReportThisFrame = true;
	struct Case {
		bool succeeded;
		int pending;
		const char *result;
		int mapped, fallbacks, maskFailures;
	};
	// Success keeps the pending result, so a reused map is reported as cache-reuse and counted as
	// mapped. Failure overrides even a pending mapped result and counts both a stencil fallback
	// and a mask failure.
	for (const Case &row : {Case{true, SHADOW_MAP_PASS_CACHE_REUSE, "result=cache-reuse", 1, 0, 0},
	                        Case{false, SHADOW_MAP_PASS_MAPPED, "result=mask-fail", 0, 1, 1}}) {
		SCOPED_TRACE(row.result);
		g_shadowMapStats = {};
		// The report text is searched as a whole, so the output of the previous row must be gone.
		Common().Clear();
		g_shadowMapDeferredGlobalReportPending = true;
		g_shadowMapDeferredGlobalPassResult = row.pending;
		RB_ShadowMapCompleteDeferredGlobalReceiver(&light, true, row.succeeded);
		// Completing the receiver consumes the pending report, so it cannot be printed a second
		// time.
		EXPECT_FALSE(g_shadowMapDeferredGlobalReportPending);
		EXPECT_NE(Common().Output().find(row.result), std::string::npos) << Common().Output();
		EXPECT_NE(Common().Output().find("type=point"), std::string::npos);
		EXPECT_EQ(g_shadowMapStats.mappedPasses[SHADOW_MAP_PASS_GLOBAL], row.mapped);
		EXPECT_EQ(g_shadowMapStats.stencilFallbacks[SHADOW_MAP_PASS_GLOBAL], row.fallbacks);
		EXPECT_EQ(g_shadowMapStats.maskFailures[SHADOW_MAP_PASS_GLOBAL], row.maskFailures);
	}
	g_shadowMapReportThisFrame = false;

	// The overlay captures only with GLSL and the overlay on.
	for (const auto &[glsl, overlay, captured] :
	     {std::tuple{false, 1, false}, std::tuple{true, 0, false}, std::tuple{true, 1, true}}) {
		RB_ShadowMapResetDebugOverlay();
		glConfig.hasGlsl = glsl;
		cvarSystem->SetCVarInteger("r_shadowMapDebugOverlay", overlay);
		// No report is pending at this point, which shows that the overlay capture does not depend
		// on one.
		RB_ShadowMapCompleteDeferredGlobalReceiver(&light, false, true);
		EXPECT_EQ(g_shadowMapDebugOverlayState.hasMap, captured) << glsl << overlay;
		EXPECT_EQ(g_shadowMapDebugOverlayState.passMapped, captured) << glsl << overlay;
		// The reset leaves -1 as the light index, and a case that captures nothing must keep it.
		// Index 0 is a real light.
		EXPECT_EQ(g_shadowMapDebugOverlayState.lightIndex, captured ? 0 : -1) << glsl << overlay;
	}
}

TEST_F(ShadowMapScheduleTest, TheSignatureTakesTheCasterOffsetsAndCullingAndNothingElse) {
	viewLight_s &projected = lights[0], &point = lights[1];
	point.isPoint = true;
	point.radius = kaVec3(300.0f, 300.0f, 300.0f);
	struct light_t {
		viewLight_s *light;
		bool point, whole;
	};
	// The null lights check that a signature can be built without a light, and that the settings
	// still enter it.
	const light_t variants[] = {{&projected, false, false}, {&projected, false, true}, {&point, true, false},
	                            {nullptr, false, false},    {nullptr, true, false}};
	// The signatures come in the order of the variants, so two results can be compared index by
	// index.
	const auto all = [&] {
		std::vector<int> out;
		for (const light_t &v : variants) {
			out.push_back(RB_ShadowMapBuildPassSignatureForView(v.light, &view, 1, v.point, v.whole));
		}
		return out;
	};
	const std::vector<int> base = all();
	EXPECT_EQ(all(), base) << "stable";
	struct change_t {
		const char *name, *value;
	};
	for (const change_t &c : {change_t{"r_shadowMapPolygonOffset", "0.75"}, change_t{"r_shadowMapPolygonFactor", "1.5"},
	                          change_t{"r_shadowMapCasterCulling", "1"}}) {
		// Each setting is restored before the next is changed, so a difference from the base comes
		// from that one alone.
		const std::string saved = cvarSystem->GetCVarString(c.name);
		cvarSystem->SetCVarString(c.name, c.value);
		const std::vector<int> changed = all();
		for (size_t i = 0; i < base.size(); i++) {
			EXPECT_NE(changed[i], base[i]) << c.name << " variant " << i;
		}
		cvarSystem->SetCVarString(c.name, saved.c_str());
	}
	// The point receivers' bias moves a cube's faces turned away from the light, and no projected map.
	{
		const std::string saved = cvarSystem->GetCVarString("r_shadowMapPointNormalBias");
		cvarSystem->SetCVarString("r_shadowMapPointNormalBias", "0.004");
		const std::vector<int> changed = all();
		for (size_t i = 0; i < base.size(); i++) {
			// Just the variants at index 2 and 4 are points, so those two must change and the
			// other three must equal the base.
			EXPECT_EQ(changed[i] != base[i], variants[i].point) << "variant " << i;
		}
		cvarSystem->SetCVarString("r_shadowMapPointNormalBias", saved.c_str());
	}
	// Mode 10 draws without the offsets: its maps are the maps of zero offsets, and of mode 8, which
	// turns the receivers' bias off and with it the turned-away offset.
	cvarSystem->SetCVarString("r_shadowMapDebugMode", "10");
	const std::vector<int> noOffsets = all();
	cvarSystem->SetCVarString("r_shadowMapDebugMode", "8");
	cvarSystem->SetCVarString("r_shadowMapPolygonOffset", "0");
	cvarSystem->SetCVarString("r_shadowMapPolygonFactor", "0");
	EXPECT_EQ(noOffsets, all());
	cvarSystem->SetCVarString("r_shadowMapDebugMode", "0");
	for (size_t i = 0; i < base.size(); i++) {
		// Without this check the equality above could hold because the offsets had no effect at
		// all.
		EXPECT_NE(noOffsets[i], base[i]) << i;
	}

	// -0 keys the same map as +0.
	for (const light_t &v : {variants[0], variants[2]}) {
		v.light->globalOrigin = kaVec3(0.0f, 5.0f, 0.0f);
		const int plus = RB_ShadowMapBuildPassSignatureForView(v.light, &view, 0, v.point, false);
		// Negative zero compares equal to zero but has a different bit pattern. Hashing the raw
		// bits would give one light two signatures and render its map again for nothing.
		v.light->globalOrigin = kaVec3(-0.0f, 5.0f, -0.0f);
		EXPECT_EQ(RB_ShadowMapBuildPassSignatureForView(v.light, &view, 0, v.point, false), plus);
		// A tiny value that is not zero must still change the signature, so treating the zeros
		// alike must not round small numbers away.
		v.light->globalOrigin = kaVec3(1e-30f, 5.0f, 0.0f);
		EXPECT_NE(RB_ShadowMapBuildPassSignatureForView(v.light, &view, 0, v.point, false), plus);
	}

	// A fit diagnostic is no part of what the map depends on.
	shadowMapProjectedLightState_s state;
	R_BuildShadowMapProjectedLightState(&projected, &view, 1024, state);
	const int stateHash = R_ShadowMapProjectedStateHash(7, state);
	// These fields describe how the cascade fit was reached. If they entered the hash, equal maps
	// would miss the cache whenever the diagnostics differed.
	state.cascadeFits[0].samples += 13;
	state.cascadeFits[0].sliceFar += 2.0f;
	state.cascadeFits[0].reason = 3;
	EXPECT_EQ(R_ShadowMapProjectedStateHash(7, state), stateHash);
}

TEST_F(ShadowMapScheduleTest, TheWorldSeedSumsTheMapNameAsUnsignedBytesIn32Bits) {
	// This is the formula below with a checksum and a sum of 0. In 32 bits, 2166136261 * 16777619
	// gives 84696351, and multiplying by 16777619 again gives 292984781.
	EXPECT_EQ(RB_ShadowMapSignatureWorldSeed(nullptr), 292984781u);
	viewDef_s bare;
	EXPECT_EQ(RB_ShadowMapSignatureWorldSeed(&bare), 292984781u);
	// Long non-ASCII names; the last is long enough for the sum to wrap.
	for (const size_t length : {size_t(300), size_t(70000)}) {
		std::string name;
		for (size_t i = 0; i < length; i++) {
			// The bytes lie between 0x80 and 0xff, where a signed char would be negative: 0x80
			// must count as 128 and not as -128.
			name.push_back(char(0x80 + (i * 37) % 128));
		}
		world.worldName = name.c_str();
		world.worldCrc = 0xdeadbeefu;
		uint64_t wide = 0;
		for (size_t i = 0; i < length; i++) {
			// A byte is weighted by its position plus 119, so the first one adds 119 * 128 =
			// 15232. The sum is kept in 64 bits here to show whether the 32-bit one has wrapped.
			wide += uint64_t(i + 119) * uint64_t(uint8_t(name[i]));
		}
		// Cutting the wide sum to 32 bits gives the same result as letting a 32-bit sum wrap at
		// each step.
		const uint32_t sum = uint32_t(wide);
		if (length > 300) {
			EXPECT_GT(wide, uint64_t(UINT32_MAX)) << "the sum wraps";
		}
		const uint32_t h = (0xdeadbeefu ^ 2166136261u) * 16777619u;
		EXPECT_EQ(RB_ShadowMapSignatureWorldSeed(&view), (h ^ sum) * 16777619u) << length;
	}
}

// The map, the hybrid form or neither, from the front end's pass words (bit = kind + 1) and the
// fallback volumes; and which passes the volumes cannot preserve.
TEST_F(ShadowMapScheduleTest, TheFrontEndsPassWordsDecideMapHybridAndRequired) {
	struct Row {
		const char *what;
		uint32_t shadowFlags, casterVolumeMissing, fallbackFailed, pending, prelight, linkedPrelight;
		bool globalFallback;
		int kind;
		bool available, hybrid, required;
	};
	// The words are tested against the bit of the row's own kind, 1 for kind 0 and 2 for kind 1.
	// In the row on the other pass, pending is 1 and kind is 1, so 1 & 2 is 0 and the plain map
	// stays available.
	const Row rows[] = {
	    {"nothing set: the plain map", 0, 0, 0, 0, 0, 0, false, 0, true, false, false},
	    {"hybrid with fallback volumes", 1, 0, 0, 0, 0, 0, true, 0, true, true, false},
	    {"hybrid without volumes", 1, 0, 0, 0, 0, 0, false, 0, false, false, false},
	    {"hybrid link failed", 1, 0, 1, 0, 0, 0, true, 0, false, false, false},
	    {"prelight-covered non-caster: no map", 0, 0, 0, 1, 0, 0, true, 0, false, false, false},
	    {"the other pass's bit", 0, 0, 0, 1, 0, 0, true, 1, true, false, false},
	    {"a caster without a volume is required", 0, 2, 0, 0, 0, 0, false, 1, true, false, true},
	    {"unlinked prelight volumes are required", 0, 0, 0, 0, 1, 0, false, 0, true, false, true},
	    {"linked prelight volumes keep the shadow", 0, 0, 0, 0, 1, 1, false, 0, true, false, false},
	};
	drawSurf_s volume;
	for (const Row &row : rows) {
		// A new light for each row, so no word set by an earlier row can leak into this one.
		viewLight_s light;
		light.shadowFlags = row.shadowFlags;
		light.casterVolumeMissingMask = row.casterVolumeMissing;
		light.fallbackFailedMask = row.fallbackFailed;
		light.pendingShadowFlags = row.pending;
		light.prelightShadowBits = row.prelight;
		light.linkedPrelightBits = row.linkedPrelight;
		light.globalFallbackShadows = row.globalFallback ? &volume : nullptr;
		// Starts as true, so a row that expects false also proves that the call writes the result,
		// even when it answers that nothing is available.
		bool hybrid = true;
		EXPECT_EQ(RB_ShadowMapMapOrHybridAvailableForPass(&light, row.kind, &hybrid), row.available) << row.what;
		EXPECT_EQ(hybrid, row.hybrid) << row.what;
		EXPECT_EQ(R_ShadowMapPassRequired(&light, row.kind), row.required) << row.what;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
