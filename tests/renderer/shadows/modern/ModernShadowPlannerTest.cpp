// The modern shadow planner: the frame budget on the landed presets, the edge cases of planning a
// frame (empty, unrequested, overflowing, ties, fairness, tile placement, fallbacks, cache reuse),
// the fairness table's reuse rules, the ARB2 estimate's copy, and the budget against the
// independent reference tests/fixtures/shadows/planner_budget.py over random frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/reports/ShadowMapReports.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/CVarScope.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// AddLight gives PLANNER_PROJECTED and PLANNER_CASCADED the same planes and vectors and tells them
// apart by onlyInViewId alone. The random budget test casts pick(3) to this type, so the values
// have to stay 0, 1 and 2; a fourth kind would go undrawn until that call is changed as well.
enum plannerLightKind_t { PLANNER_POINT, PLANNER_PROJECTED, PLANNER_CASCADED };

// One view light with its definition and chains; kept in a deque so its address never moves.
struct plannerLight_s {
	// The record is tied to its own address: light.def points at def, the chain heads in light
	// point into surfaces, and the planner and Estimates() look lights up by the address of light.
	// Copying or moving one would leave those pointers aimed at the old object.
	kaRenderLightLocal def;
	viewLight_s light;
	std::vector<drawSurf_s> surfaces;
};

// Estimates the fixture hands to the planner in place of the ARB2 back end's, by light.
std::map<const viewLight_s *, shadowMapArb2CacheEstimate_s> &Estimates() {
	// A function-local static, because the hook that reads it is a plain function with no fixture
	// to hold on to. The keys are addresses, so entries have to go when their lights do: a new
	// pool element could take over an old address and inherit its estimate.
	static std::map<const viewLight_s *, shadowMapArb2CacheEstimate_s> estimates;
	return estimates;
}

// Stands behind modernShadowPlannerEstimateForTest. A light without an entry gets false and an
// untouched estimate, which is how most tests here plan with no ARB2 cache information; the view
// argument plays no part in the lookup.
bool FixtureEstimate(const viewLight_s *light, const viewDef_s *, shadowMapArb2CacheEstimate_s &estimate) {
	const auto it = Estimates().find(light);
	if (it == Estimates().end()) {
		return false;
	}
	estimate = it->second;
	return true;
}

// Holds one view, a pool of lights and one packet frame. A test adds lights with AddLight, runs
// Plan or PlanPool, then reads Descriptor and Stats, which refer to the planner's own storage and
// so describe the latest plan. Whatever is global (glConfig, backEnd, the two planner hooks) is
// put back in TearDown.
class ModernShadowPlannerTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The material borrows this name object through base. TearDown and the material cases set
		// base back to null before the borrowed object goes away.
		materialName.name = "lights/plannerTest";
		material.base = &materialName;
		savedCubeMap = glConfig.hasCubeMap;
		savedFrame = backEnd.frameCount;
		glConfig.hasCubeMap = true;
		// Several checks count from this frame number. In the contract cases a content frame of
		// 100 is current and 101 lies in the future, and the mutated descriptors use 99 to 101.
		backEnd.frameCount = 100;
		Estimates().clear();
		modernShadowPlannerEstimateForTest = FixtureEstimate;
		caps.valid = caps.glsl = caps.ubo = true;
		// Comfortably above the texture limit: the fallback test shows that five units are too few
		// for a shadow-mapped light.
		caps.maxTextureUnits = 8;
		caps.maxTextureImageUnits = 32;
		caps.maxDrawBuffers = caps.maxColorAttachments = 8;
		features.modern = features.gpuDriven = features.lowOverhead = features.scenePackets = true;
		view.request.fovX = view.request.fovY = 40.0f;
		// The view stands at x = 200 looking along +x. Projected lights start at the origin and
		// reach to x = 1000 in the same direction, so the view looks down their length and the
		// cascade splits have a depth range to divide.
		view.request.origin = kaVec3(200.0f, 0.0f, 0.0f);
		view.request.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		Set("r_shadows", "1");
		Set("r_useShadowMap", "1");
		Set("r_shadowMapPointLights", "1");
		Set("r_shadowMapSize", "1024");
		Set("r_shadowMapPointSize", "512");
		// With this preset and a size of 1024 the frame has 16 tiles and room for 8 projected, 4
		// cascade and 1 point light. The tie, throttling and cache tests rely on that single point
		// light: a second one is enough to go over budget.
		Set("r_rendererBenchmarkPreset", "baseline");
		Set("r_shadowMapCSM", "1");
		Set("r_shadowMapProjectedCSM", "1");
		Set("r_shadowMapCascadeCount", "3");
		Set("r_shadowMapCascadeFarMap", "0");
		Set("r_shadowMapCascadeDistance", "1536");
		Set("r_shadowMapProjectionPad", "0.15");
		Set("r_znear", "3");
		Set("r_rendererMetrics", "0");
		Set("r_shadowMapReport", "0");
		// Init comes last, after the capabilities, the features and the settings are in place.
		// Tests that vary the capabilities or features call it again with their own copies.
		R_ModernShadowPlanner_Init(caps, features);
	}
	void TearDown() override {
		// The planner goes down while the hook, the lights and the view still exist; the fixture's
		// members are destroyed after TearDown returns.
		R_ModernShadowPlanner_Shutdown();
		modernShadowPlannerEstimateForTest = nullptr;
		modernShadowPlannerFailMapsBeginForTest = false;
		Estimates().clear();
		glConfig.hasCubeMap = savedCubeMap;
		backEnd.frameCount = savedFrame;
		material.base = nullptr;
	}

	// The scope object is stored in the fixture, so the setting lasts beyond this call to the end
	// of the test. A local scope would end with the function.
	void Set(const char *name, const char *value) { cvars.push_back(std::make_unique<kaCVarScope>(name, value)); }

	// A shadowing light with receivers and casters on its local chains and a scissor of w x h.
	plannerLight_s &AddLight(plannerLightKind_t kind, int receivers, int casters, int index, int w = 64, int h = 64) {
		// emplace_back on a deque leaves the addresses of the existing elements alone, so lights
		// added earlier keep valid links. The returned reference likewise stays good until
		// pool.clear().
		plannerLight_s &l = pool.emplace_back();
		l.def.index = index;
		l.def.parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		l.def.parms.lightRadius = kaVec3(1000.0f, 1000.0f, 1000.0f);
		l.light.def = &l.def;
		l.light.lightMaterial = &material;
		l.light.radius = l.def.parms.lightRadius;
		if (kind == PLANNER_POINT) {
			// The definition and the view light both carry the point flag, and both have to agree,
			// because code that is handed one of them does not look at the other.
			l.def.parms.isPointLight = l.light.isPoint = true;
		} else {
			// Along +x from the origin, as a projected light's planes are.
			l.def.parms.projTarget = kaVec3(1000.0f, 0.0f, 0.0f);
			// The 500 unit half-width and half-height at distance 1000 go with the planes below.
			// Plane 0 divided by plane 2 is 0.5 + y/x, so at x = 1000 it runs from 0 at y = -500
			// to 1 at y = 500; plane 1 does the same for z. Change the vectors and the planes
			// together.
			l.def.parms.projRight = kaVec3(0.0f, -500.0f, 0.0f);
			l.def.parms.projUp = kaVec3(0.0f, 0.0f, 500.0f);
			l.light.projectionPlanes[0] = kaPlane(0.0005f, 0.001f, 0.0f, 0.0f);
			l.light.projectionPlanes[1] = kaPlane(0.0005f, 0.0f, 0.001f, 0.0f);
			l.light.projectionPlanes[2] = kaPlane(0.001f, 0.0f, 0.0f, 0.0f);
			l.light.projectionPlanes[3] = kaPlane(0.0005f, 0.0f, 0.0f, 0.0f);
			if (kind == PLANNER_PROJECTED) {
				l.def.parms.onlyInViewId = 3; // never cascades
			}
		}
		// The global receiver chain stays empty here. Tests that need global receivers call
		// SetChains again, which replaces these chains completely.
		SetChains(l, receivers, casters, 0);
		SetScissor(l, w, h);
		return l;
	}
	// Lays all three chains out in one vector, in the order local receivers, local casters, global
	// receivers. With counts 2, 1, 1 the surfaces 0 and 1 are local receivers, 2 is the caster and
	// 3 the global receiver. A count of zero leaves that chain's head null.
	static void SetChains(plannerLight_s &l, int localReceivers, int localCasters, int globalReceivers) {
		// The vector is sized once, before any pointer into it is taken. Growing it while linking
		// could reallocate and leave the chains pointing at freed memory.
		l.surfaces.assign(size_t(localReceivers + localCasters + globalReceivers), drawSurf_s{});
		const drawSurf_s **heads[3] = {&l.light.localInteractions, &l.light.staticLocalCasters,
		                               &l.light.globalInteractions};
		const int counts[3] = {localReceivers, localCasters, globalReceivers};
		int next = 0;
		for (int c = 0; c < 3; c++) {
			*heads[c] = nullptr;
			for (int i = 0; i < counts[c]; i++) {
				drawSurf_s &s = l.surfaces[size_t(next++)];
				// Links at the front, so a chain runs against the vector order: with two local
				// receivers the head is surface 1, followed by surface 0, whose next is null
				// because the head started out null.
				s.nextInChain = *heads[c];
				*heads[c] = &s;
			}
		}
		// This counter is kept in step with the caster chain, since the random test works out
		// static cache eligibility from casterCount and not by walking the chain.
		l.light.casterCount = uint32_t(localCasters);
	}
	// The rectangle's bounds are inclusive, hence the - 1: a width of 64 gives left 10 and right
	// 73. A zero or negative size clears the rectangle, which the planner takes as a light off the
	// screen. The casts to int16_t limit the usable sizes.
	static void SetScissor(plannerLight_s &l, int w, int h) {
		if (w <= 0 || h <= 0) {
			l.light.clipRect.Clear();
			return;
		}
		l.light.clipRect.left = 10;
		l.light.clipRect.bottom = 20;
		l.light.clipRect.right = int16_t(10 + w - 1);
		l.light.clipRect.top = int16_t(20 + h - 1);
	}

	// Plans one frame of the pool's lights (or the given ones) in one view.
	void Plan(const std::vector<plannerLight_s *> &lights, bool requested = true) {
		viewLight_s *head = nullptr;
		// Walks the vector backwards and puts each light at the head, so the view's list comes out
		// in the vector's order. That order decides the descriptor order, and through it the last
		// tie-break between lights of equal priority. It also rewrites next for the lights of this
		// frame, so links from an earlier selection do not leak in.
		for (auto it = lights.rbegin(); it != lights.rend(); ++it) {
			(*it)->light.next = head;
			head = &(*it)->light;
		}
		view.lights = head;
		// The packet frame is reused from plan to plan. Without the Clear, the scene of the
		// previous call would still be in it and its lights would be planned again; FinishScene
		// has to close the scene before the planner reads the frame.
		frame->Clear();
		frame->AddScene(&view, false);
		frame->FinishScene();
		R_ModernShadowPlanner_PrepareFrame(*frame, requested);
	}
	// Takes pointers to the pool's elements in the order they were added, so in a frame without
	// overflow the descriptor index equals the position in the pool.
	void PlanPool(bool requested = true) {
		std::vector<plannerLight_s *> all;
		for (plannerLight_s &l : pool) {
			all.push_back(&l);
		}
		Plan(all, requested);
	}
	const modernShadowLightDescriptor_s &Descriptor(const plannerLight_s &l) {
		const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorForLight(&l.light);
		EXPECT_NE(d, nullptr);
		static modernShadowLightDescriptor_s none = {};
		return d != nullptr ? *d : none;
	}
	const modernShadowPlannerStats_s &Stats() { return R_ModernShadowPlanner_Stats(); }

	// Declared first, so the console and cvar systems are built before the cvar scopes below and
	// destroyed after them.
	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<kaCVarScope>> cvars;
	kaDeclLocal materialName;
	kaMaterial material;
	renderBackendCaps_s caps = {};
	renderFeatureSet_s features = {};
	viewDef_s view;
	std::deque<plannerLight_s> pool;
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	bool savedCubeMap = false;
	int savedFrame = 0;
};

// Calls FillFrameBudget directly, apart from a frame. In these rows the tile total is half the
// light batch, raised to the floor of the strongest feature present (16, 12, 10, or 8 with none)
// and capped at 48 for 2048 maps or 64 for 1024 maps. The size is the smallest of the preset's,
// the cvar's and the texture limit, where a limit of 0 means none.
TEST_F(ModernShadowPlannerTest, TheFrameBudgetFollowsThePresetTheFeaturesAndTheTextureLimit) {
	struct Case {
		const char *what;
		int lightBatch, shadow, cvarSize, maxTexture;
		bool lowOverhead, gpuDriven, modern;
		int tiles, size;
		// The three classes are projected, cascade and point. Tile quotas are 1/2, 3/4 and 1/2 of
		// the total, with at least 6 for points so that one cube fits. The light quotas divide
		// them by 1, 3 and 6 tiles per light. For a total of 10 that is 5, 7 and 6 tiles (5 raised
		// to 6), hence 5, 2 and 1 lights.
		int tileQuota[3], lightQuota[3];
	};
	// The quotas of different classes may add up to more than the total, as 8 + 12 + 8 does
	// against 16. They bound a class, while atlasTilesTotal bounds the frame.
	const Case cases[] = {
	    {"the baseline preset with low overhead", 32, 1024, 1024, 0, true, true, true, 16, 1024, {8, 12, 8}, {8, 4, 1}},
	    {"2048 maps cap 100 tiles at 48", 200, 2048, 4096, 0, false, false, false, 48, 2048, {24, 36, 24}, {24, 12, 4}},
	    {"1024 maps cap 150 tiles at 64", 300, 1024, 4096, 0, false, false, false, 64, 1024, {32, 48, 32}, {32, 16, 5}},
	    {"the low-overhead floor", 0, 1024, 1024, 0, true, false, false, 16, 1024, {8, 12, 8}, {8, 4, 1}},
	    {"the GPU-driven floor", 0, 1024, 1024, 0, false, true, true, 12, 1024, {6, 9, 6}, {6, 3, 1}},
	    {"the modern floor", 0, 1024, 1024, 0, false, false, true, 10, 1024, {5, 7, 6}, {5, 2, 1}},
	    {"no feature: 8", 0, 1024, 1024, 0, false, false, false, 8, 1024, {4, 6, 6}, {4, 2, 1}},
	    {"a 512 texture limit lowers the size", 32, 1024, 1024, 512, true, true, true, 16, 512, {8, 12, 8}, {8, 4, 1}},
	    {"the cvar's size when smaller", 32, 2048, 256, 0, false, false, false, 16, 256, {8, 12, 8}, {8, 4, 1}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		kaCVarScope size("r_shadowMapSize", std::to_string(c.cvarSize).c_str());
		rendererBenchmarkBudget_s budget = {};
		budget.lightBatch = c.lightBatch;
		budget.shadowSize = c.shadow;
		// A preset with no updates at all is still expected to yield an update budget of 1, the
		// lower bound checked at the end of the loop.
		budget.update = 0;
		renderFeatureSet_s f = {};
		f.lowOverhead = c.lowOverhead;
		f.gpuDriven = c.gpuDriven;
		f.modern = c.modern;
		renderBackendCaps_s k = {};
		k.maxTextureSize = c.maxTexture;
		modernShadowPlannerStats_s s = {};
		R_ModernShadowPlanner_FillFrameBudget(s, &budget, f, k);
		EXPECT_EQ(s.atlasTilesTotal, c.tiles);
		EXPECT_EQ(s.shadowSize, c.size);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(s.classTileQuota[i], c.tileQuota[i]) << i;
			EXPECT_EQ(s.classLightQuota[i], c.lightQuota[i]) << i;
		}
		EXPECT_EQ(s.lightBudget, c.lightQuota[0] + c.lightQuota[1] + c.lightQuota[2]);
		// The largest row, 2048 * 2048 * 48 = 201326592, still fits an int. A higher tile cap or
		// map size has to be checked against that range, in this product as well as in the
		// planner.
		EXPECT_EQ(s.pixelBudget, c.size * c.size * c.tiles);
		EXPECT_EQ(s.updateBudget, 1);
	}
	// The landed preset through a frame that was not requested: the budget is still filled.
	PlanPool(false);
	EXPECT_EQ(Stats().atlasTilesTotal, 16);
	// 8 projected, 4 cascade and 1 point light. The map size stays at 1024 since the preset and
	// the cvar agree on it.
	EXPECT_EQ(Stats().lightBudget, 13);
	EXPECT_EQ(Stats().pixelBudget, 1024 * 1024 * 16);
	EXPECT_STREQ(Stats().status, "off");
	EXPECT_FALSE(Stats().valid);
}

// Follows one planner through its states in order: empty frame, frame not requested, feature
// missing, initialized again, and one planned light. The stages depend on each other, since the
// pool is empty only for the first and the last needs the second Init.
TEST_F(ModernShadowPlannerTest, FramesWithoutPlansOrLightsAndTheLookupsAtTheirEnds) {
	// Nothing to plan: empty and valid.
	PlanPool();
	// An empty frame that was requested is a valid plan, unlike a frame that was not requested,
	// which reports off and is not valid. Readers of the plan can therefore tell nothing to do
	// from not planned.
	EXPECT_STREQ(Stats().status, "prepared-empty");
	EXPECT_TRUE(Stats().valid);
	EXPECT_EQ(Stats().lights, 0);
	EXPECT_EQ(R_ModernShadowPlanner_NumDescriptors(), 0);

	plannerLight_s &l = AddLight(PLANNER_POINT, 1, 1, 1);
	PlanPool(false);
	EXPECT_STREQ(Stats().status, "off");
	EXPECT_EQ(R_ModernShadowPlanner_NumDescriptors(), 0);
	// The light exists in the pool and in the view, but an unrequested frame builds no descriptor
	// for it, so the lookup has to cope with unknown lights.
	EXPECT_EQ(R_ModernShadowPlanner_DescriptorForLight(&l.light), nullptr);

	// Without the scene-packets feature a requested frame is unavailable.
	renderFeatureSet_s noPackets = features;
	noPackets.scenePackets = false;
	R_ModernShadowPlanner_Init(caps, noPackets);
	// The status is set by Init itself, before any frame is prepared, and the requested frame that
	// follows has to leave it in place.
	EXPECT_STREQ(Stats().status, "unavailable");
	PlanPool();
	EXPECT_STREQ(Stats().status, "unavailable");
	EXPECT_FALSE(Stats().valid);
	R_ModernShadowPlanner_Init(caps, features);
	EXPECT_STREQ(Stats().status, "initialized");

	PlanPool();
	ASSERT_EQ(R_ModernShadowPlanner_NumDescriptors(), 1);
	EXPECT_EQ(R_ModernShadowPlanner_DescriptorByIndex(-1), nullptr);
	EXPECT_EQ(R_ModernShadowPlanner_DescriptorByIndex(1), nullptr);
	// Compares addresses: the lookup by index and the one by light have to lead to the same
	// element of the list, not to equal copies. One past the end and -1 are both rejected above.
	EXPECT_EQ(R_ModernShadowPlanner_DescriptorByIndex(0), &Descriptor(l));
	EXPECT_EQ(R_ModernShadowPlanner_DescriptorForLight(nullptr), nullptr);
}

// The list holds 1024 descriptors. Lights beyond that are still counted in lights, so the two
// numbers differ by one here, and the overflow shows in its flag and in the status.
TEST_F(ModernShadowPlannerTest, The1025thLightHasNoDescriptorAndTheFrameOverflows) {
	for (int i = 0; i < 1025; i++) {
		AddLight(PLANNER_POINT, 1, 0, i);
	}
	PlanPool();
	EXPECT_EQ(Stats().lights, 1025);
	EXPECT_EQ(Stats().descriptors, 1024);
	EXPECT_TRUE(Stats().overflow);
	EXPECT_STREQ(Stats().status, "prepared-overflow");
	EXPECT_EQ(R_ModernShadowPlanner_DescriptorForLight(&pool.back().light), nullptr);
	// Position 1023 is the last that fits. Checking it beside the 1025th light pins the limit from
	// both sides and would show a bound that is off by one.
	EXPECT_EQ(R_ModernShadowPlanner_DescriptorForLight(&pool[1023].light)->index, 1023);
	// Every planned light finds its own descriptor through the index.
	for (int i = 0; i < 1024; i++) {
		// Walks the whole capacity, because lights whose lookups collide would still be found
		// singly in smaller tests. Comparing the light pointer shows a lookup that returns a
		// neighbour's descriptor.
		ASSERT_EQ(R_ModernShadowPlanner_DescriptorForLight(&pool[size_t(i)].light)->light, &pool[size_t(i)].light);
	}
}

// Both lights have the same kind, counts and scissor, so their priorities match and the tie rules
// alone decide. With indices 9 and 3 the second light wins; with 5 and 5 the first added wins,
// because its descriptor comes first.
TEST_F(ModernShadowPlannerTest, EqualPrioritiesGoToTheLowerLightIndexThenTheEarlierDescriptor) {
	// The baseline's point quota is one light: the order decides which one is mapped.
	struct Case {
		const char *what;
		int firstIndex, secondIndex;
		bool firstMapped;
	};
	const Case cases[] = {{"lower light index second", 9, 3, false},
	                      {"lower light index first", 3, 9, true},
	                      {"the same light index: the earlier descriptor", 5, 5, true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Each case begins with a fresh Init and a new pool. A fairness boost left over from the
		// light that lost the previous case would make the priorities unequal.
		R_ModernShadowPlanner_Init(caps, features);
		pool.clear();
		plannerLight_s &a = AddLight(PLANNER_POINT, 1, 1, c.firstIndex);
		plannerLight_s &b = AddLight(PLANNER_POINT, 1, 1, c.secondIndex);
		PlanPool();
		// Guards the premise. If the priorities differed, the expectations below could hold
		// without the tie-break being exercised at all.
		ASSERT_EQ(Descriptor(a).priority, Descriptor(b).priority);
		EXPECT_EQ(Descriptor(a).policy == MODERN_SHADOW_POLICY_MAPPED, c.firstMapped);
		EXPECT_EQ(Descriptor(b).policy == MODERN_SHADOW_POLICY_MAPPED, !c.firstMapped);
	}
}

// The winner's 1000 receivers keep it ahead even of the full boost, so the loser misses 20 frames
// in a row. After that the winner is cut down to the loser's size, and the stored boost has to
// decide.
TEST_F(ModernShadowPlannerTest, ALightThrottledTwentyFramesRunningCarriesTheLargestBoostAndWinsAfterward) {
	plannerLight_s &winner = AddLight(PLANNER_POINT, 1000, 1, 1);
	plannerLight_s &loser = AddLight(PLANNER_POINT, 1, 1, 2);
	for (int f = 0; f < 20; f++) {
		PlanPool();
		ASSERT_EQ(Descriptor(winner).policy, MODERN_SHADOW_POLICY_MAPPED) << f;
		ASSERT_EQ(Descriptor(loser).fallbackReason, MODERN_SHADOW_REASON_BUDGET) << f;
		// The age is that of the misses before this frame: frame 0 sees 0, frame 5 sees 5, and
		// from frame 16 on it stays at 16.
		EXPECT_EQ(Descriptor(loser).fairnessAge, std::min(f, 16)) << f;
	}
	EXPECT_EQ(Descriptor(loser).fairnessAge, 16);
	EXPECT_EQ(Descriptor(loser).fairnessBoost, 131072);
	EXPECT_EQ(Descriptor(loser).priority, Descriptor(loser).basePriority + 131072);
	// The streak is capped like the age, while the total goes on counting: 20 misses give a streak
	// of 16 and a total of 20. A miss age of 0 means the latest miss was in this very frame, and a
	// served age of -1 that the light has not been mapped yet.
	EXPECT_EQ(Descriptor(loser).throttleMissStreak, 16);
	EXPECT_EQ(Descriptor(loser).throttleTotalMisses, 20);
	EXPECT_EQ(Descriptor(loser).throttleMissAge, 0);
	EXPECT_EQ(Descriptor(loser).throttleServedAge, -1);
	EXPECT_EQ(Descriptor(loser).throttleLastReasonMask, Descriptor(loser).budgetReasonMask);
	EXPECT_EQ(Stats().throttleMaxStreak, 16);
	EXPECT_EQ(Stats().throttleMaxLight, 2);
	EXPECT_EQ(Stats().throttleRepeated, 1);

	// With a weaker rival the boost carries the light in, and its streak ends.
	winner.surfaces.clear();
	// Both lights now have one receiver and one caster and so the same base priority. On a plain
	// tie the winner would stay in with its lower index 1, so a mapped loser proves that the boost
	// was applied.
	SetChains(winner, 1, 1, 0);
	PlanPool();
	EXPECT_EQ(Descriptor(loser).policy, MODERN_SHADOW_POLICY_MAPPED);
	EXPECT_EQ(Descriptor(loser).throttleMissStreak, 0);
	// 0 now, in place of the earlier -1: the light was served in this frame. Being mapped also
	// resets the streak, and the frame counts the light as recovered.
	EXPECT_EQ(Descriptor(loser).throttleServedAge, 0);
	EXPECT_EQ(Stats().throttleRecovered, 1);
	EXPECT_EQ(Stats().fairnessMapped, 1);
}

// Ten projected lights take tiles 0 to 9, one each; their 20 receivers place them before the
// cascade light. The grid is the smallest square that holds 48 tiles, 7 by 7. Tile 10 is column 3
// of row 1, so the cascades land at columns 3, 4 and 5 of that row.
TEST_F(ModernShadowPlannerTest, ACascadeLightAfterTenTilesTakesTheNextThreeOfASevenWideGrid) {
	Set("r_rendererBenchmarkPreset", "high-end"); // light batch 96, 2048 maps: T = 48
	std::vector<plannerLight_s *> lights;
	for (int i = 0; i < 10; i++) {
		lights.push_back(&AddLight(PLANNER_PROJECTED, 20, 1, i));
	}
	plannerLight_s &cascade = AddLight(PLANNER_CASCADED, 1, 1, 10);
	lights.push_back(&cascade);
	Plan(lights);
	ASSERT_EQ(Stats().atlasTilesTotal, 48);
	ASSERT_EQ(Stats().invariantFailures, 0) << Common().WarningLines();
	const modernShadowLightDescriptor_s &d = Descriptor(cascade);
	ASSERT_EQ(d.policy, MODERN_SHADOW_POLICY_MAPPED);
	ASSERT_EQ(d.mapType, MODERN_SHADOW_MAP_CASCADE);
	// The cascade count was set to 3 in SetUp, and each cascade takes one tile.
	ASSERT_EQ(d.tileCount, 3);
	for (int k = 0; k < 3; k++) {
		// Exact comparison, since the planner is expected to divide by the grid width in the same
		// way. A tile rectangle holds x, y, width and height as fractions of the atlas.
		EXPECT_EQ(d.tileRects[k][0], float(3 + k) / 7.0f) << k;
		EXPECT_EQ(d.tileRects[k][1], 1.0f / 7.0f) << k;
		EXPECT_EQ(d.tileRects[k][2], 1.0f / 7.0f) << k;
		EXPECT_EQ(d.tileRects[k][3], 1.0f / 7.0f) << k;
	}
	// The light's overall rectangle spans its three tiles, from 3/7 with a width of 3/7. It is
	// compared with a tolerance because a width found by adding or subtracting tile edges may
	// differ in the last bits.
	EXPECT_FLOAT_EQ(d.atlasRect[0], 3.0f / 7.0f);
	EXPECT_FLOAT_EQ(d.atlasRect[2], 3.0f / 7.0f);
	// 10 single tiles and 3 cascade tiles.
	EXPECT_EQ(Stats().atlasTilesUsed, 13);
	EXPECT_EQ(Stats().classTiles[MODERN_SHADOW_CLASS_CASCADE], 3);
	EXPECT_STREQ(Stats().status, "prepared-mapped");
}

// A light that could be shadowed but cannot be mapped falls back to stencil when it has casters
// and is skipped when it has none. Where shadows are switched off, for the renderer or for the
// light, it is skipped even with casters, as a fallback would draw shadows nobody asked for.
TEST_F(ModernShadowPlannerTest, LightsThatCannotBeMappedFallBackOrAreSkippedByTheirCasters) {
	struct Case {
		const char *what;
		const char *cvar;
		const char *value;
		bool cubeMaps;
		int units;
		bool noShadows;
		int casters;
		modernShadowFallbackReason_t reason;
		modernShadowPolicy_t policy;
	};
	const Case cases[] = {
	    {"no cube maps, casters", nullptr, nullptr, false, 8, false, 2, MODERN_SHADOW_REASON_CUBEMAP_UNAVAILABLE,
	     MODERN_SHADOW_POLICY_STENCIL_FALLBACK},
	    {"no cube maps, no casters", nullptr, nullptr, false, 8, false, 0, MODERN_SHADOW_REASON_CUBEMAP_UNAVAILABLE,
	     MODERN_SHADOW_POLICY_SKIPPED},
	    {"shadow maps off", "r_useShadowMap", "0", true, 8, false, 1, MODERN_SHADOW_REASON_SHADOW_MAP_DISABLED,
	     MODERN_SHADOW_POLICY_STENCIL_FALLBACK},
	    {"five texture units", nullptr, nullptr, true, 5, false, 1, MODERN_SHADOW_REASON_TEXTURE_LIMIT,
	     MODERN_SHADOW_POLICY_STENCIL_FALLBACK},
	    {"shadows off", "r_shadows", "0", true, 8, false, 1, MODERN_SHADOW_REASON_SHADOWS_DISABLED,
	     MODERN_SHADOW_POLICY_SKIPPED},
	    {"the light's no-shadows flag", nullptr, nullptr, true, 8, true, 1, MODERN_SHADOW_REASON_NO_SHADOWS_FLAG,
	     MODERN_SHADOW_POLICY_SKIPPED},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::unique_ptr<kaCVarScope> cvar;
		if (c.cvar != nullptr) {
			// The scope belongs to this pass of the loop, so the setting covers Init and the plan
			// below and is gone before the next row.
			cvar = std::make_unique<kaCVarScope>(c.cvar, c.value);
		}
		glConfig.hasCubeMap = c.cubeMaps;
		renderBackendCaps_s k = caps;
		k.maxTextureUnits = c.units;
		R_ModernShadowPlanner_Init(k, features);
		pool.clear();
		plannerLight_s &l = AddLight(PLANNER_POINT, 1, c.casters, 1);
		// Set after AddLight and before the plan, which reads it. The reason then comes from the
		// light's own flag and not from its material, whose case is covered further down.
		l.def.parms.noShadows = c.noShadows;
		PlanPool();
		const modernShadowLightDescriptor_s &d = Descriptor(l);
		EXPECT_EQ(d.fallbackReason, c.reason);
		EXPECT_EQ(d.policy, c.policy);
		EXPECT_EQ(d.stencilFallback, c.policy == MODERN_SHADOW_POLICY_STENCIL_FALLBACK);
		// A frame whose lights were all skipped counts as empty: skipped lights do not make a
		// fallback frame.
		EXPECT_STREQ(Stats().status, c.policy == MODERN_SHADOW_POLICY_SKIPPED ? "prepared-empty" : "prepared-fallback");
	}
	// The light's material: none, an ambient one, a fog light, and a fog light that forces shadows.
	struct MaterialCase {
		const char *body;
		modernShadowFallbackReason_t reason;
	};
	// A light without a material is treated like an ambient one. A fog light casts no shadows by
	// default, and forceShadows overrides that, which is the one row that ends up mapped.
	const MaterialCase materialCases[] = {
	    {nullptr, MODERN_SHADOW_REASON_AMBIENT_LIGHT},
	    {"{ ambientLight }", MODERN_SHADOW_REASON_AMBIENT_LIGHT},
	    {"{ fogLight }", MODERN_SHADOW_REASON_LIGHT_SHADER_NO_SHADOWS},
	    {"{ noShadows }", MODERN_SHADOW_REASON_LIGHT_SHADER_NO_SHADOWS},
	    {"{ fogLight forceShadows }", MODERN_SHADOW_REASON_NONE},
	};
	// The rows above change this global, so it is set again here instead of relying on the last of
	// them.
	glConfig.hasCubeMap = true;
	for (const MaterialCase &c : materialCases) {
		SCOPED_TRACE(c.body != nullptr ? c.body : "no material");
		kaMaterial parsed;
		parsed.base = &materialName;
		if (c.body != nullptr) {
			ASSERT_TRUE(parsed.Parse(c.body, int(std::strlen(c.body))));
		}
		R_ModernShadowPlanner_Init(caps, features);
		pool.clear();
		plannerLight_s &l = AddLight(PLANNER_POINT, 1, 1, 1);
		// The pooled light points at a material local to this pass. The pool.clear() of the next
		// pass, and the one after the loop, drops that pointer before another plan could follow
		// it.
		l.light.lightMaterial = c.body != nullptr ? &parsed : nullptr;
		PlanPool();
		EXPECT_EQ(Descriptor(l).fallbackReason, c.reason);
		EXPECT_EQ(Descriptor(l).policy,
		          c.reason == MODERN_SHADOW_REASON_NONE ? MODERN_SHADOW_POLICY_MAPPED : MODERN_SHADOW_POLICY_SKIPPED);
		parsed.FreeData();
		parsed.base = nullptr;
	}

	// No receivers on any chain, or an empty scissor while occlusion is on.
	R_ModernShadowPlanner_Init(caps, features);
	pool.clear();
	// Two ways to have no receivers: empty receiver chains, and a receiver hidden behind an empty
	// scissor. The first light brings 5 casters and the second none, so the 5 visible casters are
	// also the 5 skipped and the 5 saved.
	plannerLight_s &unlit = AddLight(PLANNER_POINT, 0, 5, 1);
	plannerLight_s &offScreen = AddLight(PLANNER_POINT, 1, 0, 2, 0, 0);
	PlanPool();
	EXPECT_EQ(Descriptor(unlit).fallbackReason, MODERN_SHADOW_REASON_NO_RECEIVERS);
	EXPECT_EQ(Descriptor(offScreen).fallbackReason, MODERN_SHADOW_REASON_NO_RECEIVERS);
	EXPECT_EQ(Stats().receiverCulled, 2);
	EXPECT_EQ(Stats().visibilityCasters, 5);
	EXPECT_EQ(Stats().skippedCasters, 5);
	EXPECT_EQ(Stats().savedCasters, 5);
}

// Follows one throttled light through three plans: with a partly filled cache it needs the stencil
// fallback, with a full one it is served by the cache, and planned alone it makes the whole frame
// a reuse frame.
TEST_F(ModernShadowPlannerTest, ThrottledLightsWithCacheHitsAndLightsServedByTheCache) {
	// Two point lights over a point quota of one; the loser has ARB2 cache hits.
	plannerLight_s &mapped = AddLight(PLANNER_POINT, 10, 1, 1);
	plannerLight_s &throttled = AddLight(PLANNER_POINT, 1, 1, 2);
	shadowMapArb2CacheEstimate_s hits = {};
	hits.valid = true;
	hits.passes = 2;
	// One hit and one miss in two passes: enough to be eligible for the cache, not enough to be
	// served by it, because the missing pass would have no shadow.
	hits.hits = 1;
	hits.misses = 1;
	hits.hitCacheBits = 1;
	Estimates()[&throttled.light] = hits;
	PlanPool();
	const modernShadowLightDescriptor_s &d = Descriptor(throttled);
	EXPECT_EQ(Descriptor(mapped).policy, MODERN_SHADOW_POLICY_MAPPED);
	EXPECT_EQ(d.fallbackReason, MODERN_SHADOW_REASON_BUDGET);
	EXPECT_EQ(d.policy, MODERN_SHADOW_POLICY_STENCIL_FALLBACK);
	EXPECT_TRUE(d.cacheEligible);
	EXPECT_TRUE(d.stencilFallback);
	// The same light counts in all three: it missed the budget with a fallback, that fallback is
	// the stencil path, and it had cache hits. They are separate views of one event and are not
	// meant to be added up.
	EXPECT_EQ(Stats().missFallback, 1);
	EXPECT_EQ(Stats().missStencil, 1);
	EXPECT_EQ(Stats().missCache, 1);
	EXPECT_EQ(Stats().throttled, 1);
	EXPECT_EQ(Stats().classThrottled[MODERN_SHADOW_CLASS_POINT], 1);
	// One light mapped and one in fallback.
	EXPECT_STREQ(Stats().status, "prepared-mixed");

	// Without receiver sampling (the default client) a light whose estimate is full is served by
	// the cache and takes no tiles; the others still count as mapped but blocked.
	hits.misses = 0;
	Estimates()[&throttled.light] = hits;
	PlanPool();
	EXPECT_EQ(Descriptor(throttled).policy, MODERN_SHADOW_POLICY_CACHE_REUSE);
	EXPECT_TRUE(Descriptor(throttled).isolatedCacheReuse);
	EXPECT_FALSE(Descriptor(throttled).hasAtlasTiles);
	// The mapped point light's six cube faces. The reused light adds none, although it is still in
	// the plan.
	EXPECT_EQ(Stats().atlasTilesUsed, 6);
	// Both lights, mapped and reused, are ready on the planner's side but cannot be sampled by the
	// receivers.
	EXPECT_EQ(Stats().blocked, 2);
	EXPECT_EQ(Stats().arb2Isolated, 1);

	// Reuse alone, with the other light gone: the frame is a cache-reuse frame.
	Plan({&throttled});
	EXPECT_STREQ(Stats().status, "prepared-cache-reuse");
}

// The nine pass counts are all different, 11 to 19, so two fields copied the wrong way round would
// show at once. They are chosen for that alone and do not describe a possible cache state.
TEST_F(ModernShadowPlannerTest, TheEstimateIsCopiedByMeaning) {
	plannerLight_s &l = AddLight(PLANNER_POINT, 1, 1, 1);
	shadowMapArb2CacheEstimate_s e = {};
	e.valid = true;
	e.passes = 11;
	e.cacheable = 12;
	e.hits = 13;
	e.misses = 14;
	e.admittedUpdates = 15;
	e.overBudget = 16;
	e.stencilOnly = 17;
	e.receiverFallback = 18;
	e.empty = 19;
	e.cacheableKinds = 1;
	e.hitKinds = 2;
	e.missKinds = 3;
	e.admittedKinds = 1;
	e.overBudgetKinds = 2;
	e.hitCacheBits = 1;
	Estimates()[&l.light] = e;
	PlanPool();
	const modernShadowLightDescriptor_s &d = Descriptor(l);
	// The order of the MODERN_SHADOW_ARB2 counts: passes, cacheable, hits, misses, fresh, over
	// budget, stencil only, receiver fallback and empty. A new count has to be added to this list
	// in the enum's order.
	const int want[MODERN_SHADOW_ARB2_COUNTS] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
	for (int i = 0; i < MODERN_SHADOW_ARB2_COUNTS; i++) {
		EXPECT_EQ(d.arb2PassCounts[i], want[i]) << i;
	}
	EXPECT_EQ(d.arb2CacheableMask, 1u);
	EXPECT_EQ(d.arb2HitMask, 2u);
	EXPECT_EQ(d.arb2MissMask, 3u);
	EXPECT_EQ(d.arb2FreshMask, 1u);
	EXPECT_EQ(d.arb2BudgetFallbackMask, 2u);
	// The names cross over here: hitKinds goes to arb2HitMask, while hitCacheBits goes to
	// arb2HitKindMask. The values 2 and 1 keep the two apart.
	EXPECT_EQ(d.arb2HitKindMask, 1u);
	EXPECT_TRUE(d.arb2CacheAware);
	EXPECT_TRUE(d.arb2CacheReuse);
	EXPECT_FALSE(d.arb2CacheFull); // misses, fresh and over-budget passes
	EXPECT_EQ(Stats().arb2Aware, 1);
	EXPECT_EQ(Stats().arb2Passes[MODERN_SHADOW_ARB2_FRESH], 15);
}

// Edits the planner's table in place. Entries below the high-water mark are the ones looked at, so
// each scenario writes its entries, sets the mark and then performs the lookup.
TEST_F(ModernShadowPlannerTest, TheFairnessTableKeepsALightsEntryAndReusesStaleFreeAndOldestEntries) {
	modernShadowPlannerFairnessHistory_s *table = R_ModernShadowPlanner_FairnessHistoryForTest();
	plannerLight_s &l = AddLight(PLANNER_POINT, 1, 1, 7);
	modernShadowLightDescriptor_s d = {};
	d.light = &l.light;
	d.lightIndex = 7;
	// Builds a used entry for a light last seen in a given epoch. The fields not set are zero,
	// which also shows later that a reused entry is initialised afresh and does not keep old
	// values.
	auto entry = [](int index, const void *def, int seen, int streak) {
		modernShadowPlannerFairnessHistory_s e = {};
		e.used = true;
		e.lightDef = def;
		e.lightIndex = index;
		e.lastSeenEpoch = seen;
		e.missStreak = streak;
		return e;
	};
	// Only its address matters: it stands for the definition of some other light and differs from
	// both null and &l.def.
	const int other = 0;

	// A stale entry before the light's own: the light keeps its streak, no duplicate is made.
	R_ModernShadowPlanner_SetFairnessEpochForTest(300);
	table[0] = entry(1, &other, 10, 0);
	table[1] = entry(7, &l.def, 299, 4);
	R_ModernShadowPlanner_SetFairnessHighWaterForTest(2);
	EXPECT_EQ(R_ModernShadowPlanner_FindFairnessHistory(d, true), &table[1]);
	EXPECT_EQ(table[1].missStreak, 4);
	// A free entry before it, likewise.
	table[0].used = false;
	R_ModernShadowPlanner_SetFairnessHighWaterForTest(2);
	EXPECT_EQ(R_ModernShadowPlanner_FindFairnessHistory(d, true), &table[1]);

	// Another light takes the free entry first, then the one unseen for 241 epochs, then the next
	// never used one; a lookup alone never creates.
	modernShadowLightDescriptor_s newcomer = {};
	// This descriptor has no light and so no definition; the index alone identifies it. Changing
	// the index below turns it into a different newcomer each time.
	newcomer.lightIndex = 50;
	EXPECT_EQ(R_ModernShadowPlanner_FindFairnessHistory(newcomer, false), nullptr);
	EXPECT_EQ(R_ModernShadowPlanner_FindFairnessHistory(newcomer, true), &table[0]);
	EXPECT_EQ(table[0].lightIndex, 50);
	// A new entry starts without a class. Zero would be a real class, so -1 marks that none has
	// been recorded.
	EXPECT_EQ(table[0].lastClass, -1);
	// Last seen in epoch 59, that is 241 epochs ago, the first age at which an entry may be taken
	// over. The entry with age 240 just below is still protected, so that newcomer goes to entry 2
	// and the mark moves to 3.
	table[0] = entry(1, &other, 300 - 241, 0);
	R_ModernShadowPlanner_SetFairnessHighWaterForTest(2);
	newcomer.lightIndex = 51;
	EXPECT_EQ(R_ModernShadowPlanner_FindFairnessHistory(newcomer, true), &table[0]);
	table[0] = entry(1, &other, 300 - 240, 0);
	R_ModernShadowPlanner_SetFairnessHighWaterForTest(2);
	newcomer.lightIndex = 52;
	EXPECT_EQ(R_ModernShadowPlanner_FindFairnessHistory(newcomer, true), &table[2]);
	EXPECT_EQ(R_ModernShadowPlanner_FairnessHighWaterForTest(), 3);

	// A full table gives up its least recently seen entry.
	for (int i = 0; i < MODERN_SHADOW_FAIRNESS_HISTORY; i++) {
		// The epochs run from 200 to 299, which makes the ages 1 to 100 at epoch 300: none is old
		// enough to be stale. Entry 1234 is set to 150 below, an age of 150 and so not stale
		// either, but the oldest, so its choice shows eviction by age.
		table[i] = entry(1000 + i, nullptr, 200 + (i * 7) % 100, 1);
	}
	table[1234].lastSeenEpoch = 150;
	R_ModernShadowPlanner_SetFairnessHighWaterForTest(MODERN_SHADOW_FAIRNESS_HISTORY);
	newcomer.lightIndex = 53;
	EXPECT_EQ(R_ModernShadowPlanner_FindFairnessHistory(newcomer, true), &table[1234]);

	// No definition and no index: no history at all.
	modernShadowLightDescriptor_s anonymous = {};
	// Zero is a usable light index, so having no index has to be written as -1. Without definition
	// or index two such lights could not be told apart and would share one history.
	anonymous.lightIndex = -1;
	EXPECT_EQ(R_ModernShadowPlanner_FindFairnessHistory(anonymous, true), nullptr);

	// An epoch about to pass the largest int clears the table and starts again at 1.
	R_ModernShadowPlanner_SetFairnessEpochForTest(0x7fffffff);
	PlanPool();
	EXPECT_EQ(R_ModernShadowPlanner_FairnessEpochForTest(), 1);
	EXPECT_EQ(R_ModernShadowPlanner_FairnessHighWaterForTest(), 1); // the mapped light's new entry
	EXPECT_EQ(table[0].lightIndex, 7);
	EXPECT_FALSE(table[1].used);
}

// ---- against the reference ----

struct oracleLightSetup_s {
	plannerLight_s *light;
	int id;
};

// Writes the exact bits as hexadecimal, so the comparison with the reference does not depend on
// decimal rounding and a difference in the last bit shows. memcpy reads the bits without breaking
// the aliasing rules.
std::string FloatBits(float v) {
	uint32_t u;
	std::memcpy(&u, &v, sizeof(u));
	char buf[12];
	std::snprintf(buf, sizeof(buf), "%08x", u);
	return buf;
}

// Plans random frames, writes what the budget step was given to a case file and what it decided to
// a list of expected lines, then runs the reference on the file and compares line by line. Both
// sides have to write the same lines in the same order: a budget line per case, then for each
// frame a frame line and its lights.
TEST_F(ModernShadowPlannerTest, TheBudgetAgreesWithTheReferenceOverRandomFrames) {
	std::mt19937 rng(171);
	// The standard fixes the numbers mt19937 gives for a seed, but not those of its distributions,
	// so the plain remainder keeps library differences out. n has to be positive.
	auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
	const char *presets[] = {"low", "baseline", "modern", "high-end"};
	const char *sizes[] = {"512", "1024", "2048"};
	// 0 appears twice, so about half the cases run without a texture limit.
	const int maxTextures[] = {0, 0, 512, 1024};
	std::ostringstream in;
	std::vector<std::string> engine;
	std::string failures;
	int frames = 0;
	// The limit is on frames, not cases, and each case adds 1 to 4. The last case is finished in
	// full, so the total can pass 10000 by up to three.
	for (int c = 0; frames < 10000; c++) {
		kaCVarScope preset("r_rendererBenchmarkPreset", presets[pick(4)]);
		const char *size = sizes[pick(3)];
		kaCVarScope mapSize("r_shadowMapSize", size);
		kaCVarScope cascades("r_shadowMapCascadeCount", std::to_string(2 + pick(3)).c_str());
		kaCVarScope sampling("r_rendererModernVisible", pick(2) ? "1" : "0");
		kaCVarScope staticCache("r_shadowMapStaticCache", pick(4) ? "1" : "0");
		kaCVarScope cacheCsm("r_shadowMapCacheCSM", pick(2) ? "1" : "0");
		renderBackendCaps_s k = caps;
		k.maxTextureSize = maxTextures[pick(4)];
		renderFeatureSet_s f = features;
		f.lowOverhead = pick(2);
		f.gpuDriven = pick(2);
		f.modern = pick(4) != 0;
		// A new planner for each case, as the fairness history has to start empty on both sides:
		// the reference begins again at every case line.
		R_ModernShadowPlanner_Init(k, f);
		pool.clear();
		// Cleared together with the pool. The new lights may get the addresses of the old ones,
		// and an estimate left behind would then apply to a light that was not meant to have one.
		Estimates().clear();

		const int poolSize = 1 + pick(24);
		for (int i = 0; i < poolSize; i++) {
			const plannerLightKind_t kind = plannerLightKind_t(pick(3));
			// One light in eight has an empty scissor, and the width and height have to become
			// zero together to give that.
			const bool blank = pick(8) == 0;
			plannerLight_s &l = AddLight(kind, pick(4), pick(4), i, blank ? 0 : 1 + pick(400), blank ? 0 : 1 + pick(300));
			// Replaces the chains AddLight made, in order to add global receivers and to leave
			// some lights without local ones. casterCount is set again with them.
			SetChains(l, pick(6) == 0 ? 0 : 1 + pick(3), pick(4), pick(3));
			l.def.parms.noShadows = pick(12) == 0;
			l.light.eyeInsideVolume = pick(5) == 0;
			l.light.dynamicCasterCount = pick(4) == 0 ? 1 : 0;
			if (pick(2)) {
				shadowMapArb2CacheEstimate_s e = {};
				e.valid = true;
				e.passes = 1 + pick(2);
				// hits never exceeds passes, and misses is either the rest or zero, so partly
				// filled and full estimates both occur. hitCacheBits follows the hits, as a hit
				// without a cache bit would contradict itself.
				e.hits = pick(e.passes + 1);
				e.misses = pick(2) ? 0 : e.passes - e.hits;
				e.admittedUpdates = pick(3) == 0 ? 1 : 0;
				e.hitCacheBits = e.hits > 0 ? 1 : 0;
				Estimates()[&l.light] = e;
			}
		}
		const bool staticOn = std::string(cvarSystem->GetCVarString("r_shadowMapStaticCache")) != "0";
		const bool csmCache = std::string(cvarSystem->GetCVarString("r_shadowMapCacheCSM")) != "0";
		in << "case " << RendererBenchmarks_CurrentBudget()->lightBatch << " "
		   << RendererBenchmarks_CurrentBudget()->shadowSize << " " << RendererBenchmarks_CurrentBudget()->update << " "
		   << size << " " << k.maxTextureSize << " " << int(f.lowOverhead) << " " << int(f.gpuDriven) << " "
		   << int(f.modern) << " 1\n";

		const int frameCount = 1 + pick(4);
		// The budget depends on the preset, the settings and the capabilities, which stay fixed
		// within a case, so it is written once and taken from the first frame's statistics.
		bool budgetWritten = false;
		// Several frames over one pool let ages, boosts and streaks build up, which a single frame
		// could not test.
		for (int fr = 0; fr < frameCount; fr++) {
			std::vector<plannerLight_s *> lights;
			std::vector<int> ids;
			for (int i = 0; i < poolSize; i++) {
				// A light is left out of a frame one time in five, so the history has to cope with
				// gaps. ids keeps its position in the pool, since its place in the frame's list
				// changes.
				if (pick(5) != 0) {
					lights.push_back(&pool[size_t(i)]);
					ids.push_back(i);
				}
			}
			Plan(lights);
			frames++;
			const modernShadowPlannerStats_s &s = Stats();
			// The text is cut off near 2000 characters, so that one broken rule does not fill the
			// report with thousands of frames.
			if (s.invariantFailures != 0 && failures.size() < 2000) {
				failures += "case " + std::to_string(c) + ": invariant failures " + Common().WarningLines() + "\n";
			}
			if (!budgetWritten) {
				char line[256];
				std::snprintf(line, sizeof(line), "budget %d %d %d %d %d %d %d %d %d %d %d %d", s.atlasTilesTotal,
				              [&] {
					              // The width of the tile grid is the smallest number whose square
					              // holds the total: 16 tiles give 4, 48 give 7. Working it out
					              // here, not reading it from the planner, keeps the reference's
					              // value under test.
					              int cols = 1;
					              while (cols * cols < s.atlasTilesTotal) {
						              cols++;
					              }
					              return cols;
				              }(),
				              s.classTileQuota[0], s.classTileQuota[1], s.classTileQuota[2], s.classLightQuota[0],
				              s.classLightQuota[1], s.classLightQuota[2], s.lightBudget, s.pixelBudget, s.shadowSize,
				              s.updateBudget);
				engine.push_back(line);
				budgetWritten = true;
			}
			char line[256];
			std::snprintf(line, sizeof(line), "frame %d %d %u %d %d %d %d %d %d %d %d %d", s.atlasTilesUsed, s.throttled,
			              s.reasonMask, s.reasonCount[0], s.reasonCount[1], s.reasonCount[2], s.reasonCount[3],
			              s.reasonCount[4], s.reasonCount[5], s.classThrottled[0], s.classThrottled[1],
			              s.classThrottled[2]);
			engine.push_back(line);
			in << "frame\n";
			for (size_t i = 0; i < lights.size(); i++) {
				const modernShadowLightDescriptor_s &d = Descriptor(*lights[i]);
				const viewLight_s &vl = lights[i]->light;
				// Over budget is a result of the step being tested, so such a light goes to the
				// reference as a candidate with reason 0. The reference has to arrive at the
				// throttling by itself; reasons found before the budget step are passed on as they
				// are.
				const bool candidate = d.fallbackReason == MODERN_SHADOW_REASON_NONE ||
				                       d.fallbackReason == MODERN_SHADOW_REASON_BUDGET;
				// The bounds are inclusive, so the width is right - left + 1; an empty rectangle
				// has to be caught first, as its bounds do not give a size of zero.
				const int w = vl.clipRect.IsEmpty() ? 0 : vl.clipRect.right - vl.clipRect.left + 1;
				const int h = vl.clipRect.IsEmpty() ? 0 : vl.clipRect.top - vl.clipRect.bottom + 1;
				// The static cache's rule for a throttled light, from the light's own counters.
				const bool staticEligible =
				    staticOn && d.translucentCasters == 0 && vl.translucentCasterCount == 0 &&
				    vl.dynamicCasterCount == 0 && vl.casterCount > 0 &&
				    (d.isPointLight ? true : (d.cascadeCount <= 1 || csmCache));
				in << "light " << ids[i] << " " << d.lightIndex << " " << d.localReceivers + d.globalReceivers << " "
				   << d.localCasters + d.globalCasters << " " << w << " " << h << " " << int(vl.eyeInsideVolume) << " "
				   << int(d.isPointLight) << " " << int(d.isParallelLight) << " " << int(d.mapType) << " "
				   << d.cascadeCount << " " << d.requestedCascadeCount << " "
				   << d.tileCount << " " << d.estimatedPixels << " " << (candidate ? 0 : int(d.fallbackReason)) << " "
				   << int(d.policy) << " " << int(d.isPointLight ? d.pointCubeValid : d.atlasSlotValid) << " "
				   << int(d.receiverSampling) << " " << int(d.arb2CacheAware) << " " << int(d.arb2CacheFull) << " "
				   << int(d.arb2CacheReuse) << " " << d.arb2PassCounts[MODERN_SHADOW_ARB2_HIT] << " "
				   << d.arb2PassCounts[MODERN_SHADOW_ARB2_PASSES] << " " << int(staticEligible) << " "
				   << d.localCasters + d.globalCasters << "\n";
				std::string rects = "-";
				// A light without tiles prints a single dash, so stale rectangles in its
				// descriptor do not enter the comparison.
				if (d.hasAtlasTiles) {
					rects.clear();
					// tileRects has room for six rectangles, the faces of a cube, and a light that
					// holds tiles has at least one; the bounds keep an odd tileCount from reading
					// outside the array.
					for (int t = 0; t < std::min(std::max(1, d.tileCount), 6); t++) {
						for (int v = 0; v < 4; v++) {
							rects += (rects.empty() ? "" : " ") + FloatBits(d.tileRects[t][v]);
						}
					}
					for (int v = 0; v < 4; v++) {
						rects += " " + FloatBits(d.atlasRect[v]);
					}
				}
				char l[192];
				std::snprintf(l, sizeof(l), "light %d %d %d %u %d %d %d %d %d %d ", ids[i], int(d.policy),
				              int(d.fallbackReason), d.budgetReasonMask, d.budgetClass, d.priority, d.fairnessAge,
				              d.throttleMissStreak, d.throttleTotalMisses, int(d.cacheEligible));
				engine.push_back(l + rects);
			}
			in << "end\n";
		}
	}
	// Comparing the text with an empty string makes a failure print the collected cases.
	EXPECT_EQ(failures, "");

	ScopedTempDir dir("plannerbudget");
	const std::string file = dir.Write("cases.txt", in.str());
	// With this variable set, the case file is also written to the path it names, as the temporary
	// directory does not outlast the test. That allows the reference to be run by hand on a
	// failing case.
	if (const char *keep = std::getenv("VELMOR_PLANNER_BUDGET_KEEP")) {
		WriteFile(keep, in.str());
	}
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/shadows/planner_budget.py";
	const CommandResult run = RunCommand("/usr/bin/python3 -B " + ShellQuote(script) + " run " + ShellQuote(file));
	// Stops here if the script failed, since its partial output would otherwise show up as a long
	// list of false differences.
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string line;
	size_t i = 0, differences = 0;
	while (std::getline(lines, line)) {
		// The limit stands last in the condition, so the count rises with each mismatch while the
		// first ten are printed. The check on i comes first and keeps extra reference lines from
		// reading past the engine's list.
		if (i < engine.size() && engine[i] != line && differences++ < 10) {
			ADD_FAILURE() << "line " << i << "\n engine    " << engine[i] << "\n reference " << line;
		}
		i++;
	}
	// A reference that stops early, or prints more, would pass the loop without a difference; the
	// equal line counts rule that out.
	EXPECT_EQ(i, engine.size());
	EXPECT_EQ(differences, 0u);
}

} // namespace

// ---- the descriptor contract ----

class ModernShadowContractTest : public ModernShadowPlannerTest {
protected:
	// A planned descriptor of a light of that kind, copied out of the list; its light stays in the
	// pool. Validated later under the fixture's three cascades, as it was planned.
	modernShadowLightDescriptor_s Planned(plannerLightKind_t kind) {
		// The light index 4 and the lone light, which makes it descriptor 0, both appear in the
		// warning text expected below.
		plannerLight_s &l = AddLight(kind, 1, 1, 4);
		Plan({&l});
		EXPECT_EQ(Stats().invariantFailures, 0) << Common().WarningLines();
		modernShadowLightDescriptor_s d = Descriptor(l);
		// The validator adds bits to the mask it finds, so the copy starts from zero and later
		// checks see their own findings only.
		d.invariantMask = 0;
		return d;
	}
	uint32_t Mask(modernShadowLightDescriptor_s d, const char *stage = "init") {
		d.invariantMask = 0;
		R_ModernShadowPlanner_ValidateDescriptor(d, stage);
		return d.invariantMask;
	}
};

// The unchanged descriptors have to pass first; each further row then breaks one rule and expects
// that rule's bit and message. Where a rule has a tolerance, there is a row on each side of it.
TEST_F(ModernShadowContractTest, TheChecksOnDescriptorsBuiltForThem) {
	const modernShadowLightDescriptor_s point = Planned(PLANNER_POINT);
	ASSERT_EQ(point.mapType, MODERN_SHADOW_MAP_POINT);
	ASSERT_EQ(point.policy, MODERN_SHADOW_POLICY_MAPPED);
	ASSERT_EQ(point.tileCount, 6);
	// Six tiles need a grid three wide, since two by two holds only four.
	ASSERT_EQ(point.atlasDivision, 3);
	ASSERT_FALSE(point.projectedReady);
	const modernShadowLightDescriptor_s single = Planned(PLANNER_PROJECTED);
	ASSERT_EQ(single.mapType, MODERN_SHADOW_MAP_PROJECTED);
	ASSERT_TRUE(single.projectedReady);
	const modernShadowLightDescriptor_s cascades = Planned(PLANNER_CASCADED);
	ASSERT_EQ(cascades.mapType, MODERN_SHADOW_MAP_CASCADE);
	ASSERT_EQ(cascades.cascadeCount, 3);

	struct Case {
		const char *what;
		const modernShadowLightDescriptor_s *base;
		// The changes are lambdas without captures, which convert to plain function pointers and
		// let the table hold them.
		void (*change)(modernShadowLightDescriptor_s &);
		uint32_t mask;
		const char *message;
	};
	const Case cases[] = {
	    {"the point descriptor as planned", &point, [](modernShadowLightDescriptor_s &) {}, 0, nullptr},
	    {"the projected descriptor as planned", &single, [](modernShadowLightDescriptor_s &) {}, 0, nullptr},
	    {"the cascade descriptor as planned", &cascades, [](modernShadowLightDescriptor_s &) {}, 0, nullptr},
	    {"first cascade planes 0.002 off the base", &single,
	     [](modernShadowLightDescriptor_s &d) { d.projectedClipPlanes[0][1][2] += 0.002f; },
	     MODERN_SHADOW_INVARIANT_PROJECTED_STATE, "single projected light does not use padded base clip planes"},
	    {"every sample behind the light", &single,
	     [](modernShadowLightDescriptor_s &d) {
		     // The counts agree with each other: 8 samples, all valid, all with negative w and
		     // none in the other groups. What no longer fits is the planned fallback reason, so
		     // that check alone fires.
		     d.projectedSampleCount = d.projectedValidSampleCount = d.projectedNegativeWPoints = 8;
		     d.projectedSkippedSampleCount = d.projectedPositiveWPoints = d.projectedNearZeroWPoints = 0;
		     d.projectedNanWPoints = 0;
	     },
	     MODERN_SHADOW_INVARIANT_PROJECTED_STATE, "projected fallback reason does not match sample validation"},
	    {"three cascades in a one-wide grid", &cascades, [](modernShadowLightDescriptor_s &d) { d.atlasDivision = 1; },
	     MODERN_SHADOW_INVARIANT_MAP_COUNTS, "cascade atlas grid cannot contain all cascades"},
	    {"three cascades in a two-wide grid", &cascades, [](modernShadowLightDescriptor_s &d) { d.atlasDivision = 2; },
	     0, nullptr},
	    {"slices overlapping by 0.2", &cascades,
	     [](modernShadowLightDescriptor_s &d) {
		     // The second slice starts at 99.8 and the first ends at 100, an overlap of 0.2 that
		     // still counts as touching. The next row starts at 99.7, and its overlap of 0.3 is
		     // rejected, so the limit lies between the two.
		     const float slices[3][2] = {{0.0f, 100.0f}, {99.8f, 300.0f}, {300.0f, 600.0f}};
		     for (int i = 0; i < 3; i++) {
			     d.sliceNear[i] = slices[i][0];
			     d.sliceFar[i] = slices[i][1];
		     }
	     },
	     0, nullptr},
	    {"slices overlapping by 0.3", &cascades,
	     [](modernShadowLightDescriptor_s &d) {
		     const float slices[3][2] = {{0.0f, 100.0f}, {99.7f, 300.0f}, {300.0f, 600.0f}};
		     for (int i = 0; i < 3; i++) {
			     d.sliceNear[i] = slices[i][0];
			     d.sliceFar[i] = slices[i][1];
		     }
	     },
	     MODERN_SHADOW_INVARIANT_SPLIT_DEPTHS, "projected slice ranges are not monotonic"},
	    {"a policy past the table and a cube from the future", &point,
	     [](modernShadowLightDescriptor_s &d) {
		     // Two faults in one descriptor, so both bits have to be set: checking goes on after
		     // the first failure. Frame 101 is one past the back end's frame of 100.
		     d.policy = modernShadowPolicy_t(5);
		     d.pointCubeValid = true;
		     d.pointCubeContentFrame = 101;
	     },
	     MODERN_SHADOW_INVARIANT_POLICY | MODERN_SHADOW_INVARIANT_FRESHNESS, "point-cube content frame is invalid"},
	    {"mapped without tiles", &point, [](modernShadowLightDescriptor_s &d) { d.hasAtlasTiles = false; },
	     MODERN_SHADOW_INVARIANT_ATLAS_TILES, "mapped descriptor has no assigned atlas tiles"},
	    {"a slot without a content key", &single,
	     [](modernShadowLightDescriptor_s &d) {
		     // The rest of the slot is in order, with a span of one cell, a current content frame
		     // and a rectangle inside the atlas, so the zero content key is the sole reason for
		     // the bit. One rectangle is enough, as this light has a single cascade.
		     d.atlasSlotValid = true;
		     d.atlasSlotCellSpan = 1;
		     d.atlasSlotCellX = d.atlasSlotCellY = 0;
		     d.atlasSlotContentKey = 0;
		     d.atlasSlotContentFrame = 100;
		     const float rect[4] = {0.0f, 0.0f, 0.5f, 0.5f};
		     std::memcpy(d.atlasSlotRects[0], rect, sizeof(rect));
	     },
	     MODERN_SHADOW_INVARIANT_ATLAS_SLOT, "persistent-atlas slot provenance is invalid"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// The warnings build up over the rows, so they are cleared for each; otherwise a message
		// from an earlier row could satisfy this one.
		Common().warnings.clear();
		modernShadowLightDescriptor_s d = *c.base;
		c.change(d);
		// The result and the mask have to tell the same story: true exactly when no bit is set.
		EXPECT_EQ(R_ModernShadowPlanner_ValidateDescriptor(d, "init"), c.mask == 0);
		EXPECT_EQ(d.invariantMask, c.mask);
		if (c.message != nullptr) {
			EXPECT_TRUE(Common().Warned(c.message)) << Common().WarningLines();
		} else {
			EXPECT_EQ(Common().WarningLines(), "");
		}
	}
}

// The same descriptor passes through the validator twice. The bit set at the first stage stays in
// invariantMask, which is how the second call knows that the failure has already been reported; it
// still returns false.
TEST_F(ModernShadowContractTest, AFailureAtTwoStagesWarnsOnceAndKeepsItsBit) {
	modernShadowLightDescriptor_s d = Planned(PLANNER_PROJECTED);
	d.projectedClipPlanes[0][0][0] += 0.5f;
	Common().warnings.clear();
	EXPECT_FALSE(R_ModernShadowPlanner_ValidateDescriptor(d, "init"));
	EXPECT_FALSE(R_ModernShadowPlanner_ValidateDescriptor(d, "final"));
	EXPECT_EQ(d.invariantMask, MODERN_SHADOW_INVARIANT_PROJECTED_STATE);
	ASSERT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	char want[512];
	std::snprintf(want, sizeof(want),
	              "modernShadowPlan descriptor invariant failed: stage=init light=4 descriptor=0 flag=projected-state "
	              "reason=single projected light does not use padded base clip planes map=projected "
	              "policy=mapped cascades=1 requested=1 tiles=1 atlasDiv=1");
	EXPECT_EQ(Common().warnings[0], want);
}

// The same four numbers are read in two ways: as x, y, width and height, or as minimum and maximum
// corners. The rows show that the edges may pass 0 and 1 by about 0.0001 and that a side has to be
// longer than 0.0001.
TEST_F(ModernShadowContractTest, TheRectangleTestsAtTheirTolerances) {
	struct Case {
		float rect[4];
		bool xywh, minmax;
	};
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// In the second row x + width is 1.00015, just too far, while read as corners the side is
	// 0.00015 long and passes. In the fourth the corners are 0.00005 apart and fail, while a width
	// of 0.20005 passes. NaN and huge values fail both ways.
	const Case cases[] = {
	    {{-0.00005f, 0.0f, 1.0001f, 0.5f}, true, true},
	    {{0.5f, 0.0f, 0.50015f, 0.5f}, false, true},
	    {{0.0f, 0.0f, 1.0f, 1.0f}, true, true},
	    {{0.2f, 0.2f, 0.20005f, 0.5f}, true, false},
	    {{0.0f, 0.0f, 0.0001f, 0.5f}, false, false},
	    {{nan, 0.0f, 0.5f, 0.5f}, false, false},
	    {{0.0f, 0.0f, 2e28f, 0.5f}, false, false},
	    {{-0.0002f, 0.0f, 0.5f, 0.5f}, false, false},
	    {{0.25f, 0.25f, 0.75f, 0.75f}, true, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.rect[0] << " " << c.rect[1] << " " << c.rect[2] << " " << c.rect[3]);
		EXPECT_EQ(R_ModernShadowPlanner_AtlasRectXYWHReady(c.rect), c.xywh);
		EXPECT_EQ(R_ModernShadowPlanner_AtlasRectMinMaxReady(c.rect), c.minmax);
	}
}

// Appends one member with a trailing comma, which ContractJson removes at the very end. NaN and
// Infinity are not standard JSON, but Python's reader takes them in this spelling. Nine
// significant digits are enough to read a float back unchanged.
void JsonField(std::string &out, const char *name, double v) {
	char buf[64];
	if (std::isnan(v)) {
		std::snprintf(buf, sizeof(buf), "\"%s\":NaN,", name);
	} else if (std::isinf(v)) {
		std::snprintf(buf, sizeof(buf), "\"%s\":%sInfinity,", name, v < 0 ? "-" : "");
	} else {
		std::snprintf(buf, sizeof(buf), "\"%s\":%.9g,", name, v);
	}
	out += buf;
}

// Writes n floats in a row, so a caller passes the first element of a nested array and the total
// number of its elements. The order is that of memory: the last index runs fastest.
void JsonArray(std::string &out, const char *name, const float *v, int n) {
	out += "\"" + std::string(name) + "\":[";
	for (int i = 0; i < n; i++) {
		char buf[40];
		if (std::isnan(v[i])) {
			std::snprintf(buf, sizeof(buf), "NaN");
		} else if (std::isinf(v[i])) {
			std::snprintf(buf, sizeof(buf), "%sInfinity", v[i] < 0 ? "-" : "");
		} else {
			std::snprintf(buf, sizeof(buf), "%.9g", double(v[i]));
		}
		out += (i ? "," : "") + std::string(buf);
	}
	out += "],";
}

// Gives the reference the fields the validator reads, along with what the engine derives from the
// light: its classification and base planes. The reference has no access to the light, so these
// have to travel with the descriptor. A field used by a new check has to be added here too.
std::string ContractJson(const modernShadowLightDescriptor_s &d, int frame) {
	std::string o = "{";
	JsonField(o, "policy", d.policy);
	JsonField(o, "mapType", d.mapType);
	JsonField(o, "resolution", d.resolution);
	JsonField(o, "cascadeCount", d.cascadeCount);
	JsonField(o, "requestedCascadeCount", d.requestedCascadeCount);
	JsonField(o, "tileCount", d.tileCount);
	JsonField(o, "atlasDivision", d.atlasDivision);
	JsonField(o, "estimatedPixels", d.estimatedPixels);
	JsonField(o, "hasLight", d.light != nullptr);
	JsonField(o, "isPointLight", d.isPointLight);
	JsonField(o, "isParallelLight", d.isParallelLight);
	const shadowMapLightClassification_s c = R_ClassifyShadowMapLight(d.light);
	JsonField(o, "cPoint", c.usesPointCube);
	JsonField(o, "cParallel", c.parallel);
	JsonField(o, "cCascaded", c.cascaded);
	JsonField(o, "cCascades", c.cascadeCount);
	JsonField(o, "cMapCount", c.mapCount);
	// Remains zero when a mutation has taken the light away; hasLight tells the reference not to
	// expect planes in that case.
	float expected[16] = {};
	if (d.light != nullptr) {
		kaPlane base[4];
		R_ShadowMapBuildBaseClipPlanesForLight(d.light, base);
		for (int p = 0; p < 4; p++) {
			for (int i = 0; i < 4; i++) {
				// Flattened by plane, four values each, the same layout as
				// projectedBaseClipPlanes, so the two arrays can be compared index by index.
				expected[4 * p + i] = base[p][i];
			}
		}
	}
	JsonArray(o, "expectedBase", expected, 16);
	JsonField(o, "frame", frame);
	JsonField(o, "projectedReady", d.projectedReady);
	JsonField(o, "projectionPad", d.projectionPad);
	JsonField(o, "projectionScale", d.projectionScale);
	JsonArray(o, "projectedBaseClipPlanes", &d.projectedBaseClipPlanes[0][0], 16);
	JsonArray(o, "projectedClipPlanes", &d.projectedClipPlanes[0][0][0], 64);
	JsonArray(o, "projectedAtlasRect", &d.projectedAtlasRect[0][0], 16);
	JsonArray(o, "sliceNear", d.sliceNear, 4);
	JsonArray(o, "sliceFar", d.sliceFar, 4);
	JsonArray(o, "depthRange", d.depthRange, 4);
	JsonArray(o, "cascadeBiasScale", d.cascadeBiasScale, 4);
	JsonArray(o, "cascadeSplitDepths", d.cascadeSplitDepths, 4);
	JsonField(o, "projectedCascadeFallback", d.projectedCascadeFallback);
	JsonField(o, "projectedFallbackCascade", d.projectedFallbackCascade);
	JsonField(o, "projectedFallbackReason", d.projectedFallbackReason);
	JsonField(o, "projectedSampleCount", d.projectedSampleCount);
	JsonField(o, "projectedValidSampleCount", d.projectedValidSampleCount);
	JsonField(o, "projectedSkippedSampleCount", d.projectedSkippedSampleCount);
	JsonField(o, "projectedPositiveWPoints", d.projectedPositiveWPoints);
	JsonField(o, "projectedNegativeWPoints", d.projectedNegativeWPoints);
	JsonField(o, "projectedNearZeroWPoints", d.projectedNearZeroWPoints);
	JsonField(o, "projectedNanWPoints", d.projectedNanWPoints);
	JsonField(o, "projectedMixedWSignCascades", d.projectedMixedWSignCascades);
	JsonField(o, "atlasSlotValid", d.atlasSlotValid);
	JsonField(o, "atlasSlotCellSpan", d.atlasSlotCellSpan);
	JsonField(o, "atlasSlotCellX", d.atlasSlotCellX);
	JsonField(o, "atlasSlotCellY", d.atlasSlotCellY);
	// Reduced to zero or not zero: a 64-bit key would not survive nine digits, and the rule asks
	// only whether there is one.
	JsonField(o, "atlasSlotContentKey", d.atlasSlotContentKey != 0);
	JsonField(o, "atlasSlotContentFrame", d.atlasSlotContentFrame);
	JsonArray(o, "atlasSlotRects", &d.atlasSlotRects[0][0], 16);
	JsonField(o, "pointCubeValid", d.pointCubeValid);
	JsonField(o, "pointCubeContentFrame", d.pointCubeContentFrame);
	JsonField(o, "hasAtlasTiles", d.hasAtlasTiles);
	JsonArray(o, "atlasRect", d.atlasRect, 4);
	JsonArray(o, "tileRects", &d.tileRects[0][0], 24);
	// Overwrites the comma left by the last member. It depends on the final call above having
	// ended with one.
	o.back() = '}';
	return o;
}

// Changes one to three fields at a time in descriptors from a real plan, validates them and
// compares the masks with those of the reference. The hand-made rows above test one rule each;
// this test covers combinations and the order in which checks depend on one another.
TEST_F(ModernShadowContractTest, TheValidatorAgreesWithTheReferenceOnMutatedDescriptors) {
	// Planned descriptors of every kind, mapped ones among them, as the starting points.
	std::vector<modernShadowLightDescriptor_s> bases;
	AddLight(PLANNER_POINT, 3, 1, 1);
	AddLight(PLANNER_PROJECTED, 2, 1, 2);
	AddLight(PLANNER_CASCADED, 1, 1, 3);
	AddLight(PLANNER_POINT, 0, 1, 4);
	AddLight(PLANNER_PROJECTED, 1, 0, 5);
	PlanPool();
	ASSERT_EQ(Stats().invariantFailures, 0) << Common().WarningLines();
	for (const plannerLight_s &l : pool) {
		// Copies the descriptors, as the mutations must not reach the planner's list. The light
		// pointers in the copies stay valid because the pool is left alone from here on.
		bases.push_back(Descriptor(l));
	}
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// The values sit close to the limits on both sides: -0.00005 and 1.00005 are inside the
	// rectangle tolerance of 0.0001, -0.0002 and 1.0002 outside it, and 0.0009 and 0.0011 lie
	// around 0.001.
	const float odd[] = {nan, 1e29f, -1e29f, 0.0f, -0.00005f, -0.0002f, 0.5f, 1.00005f, 1.0002f, 0.0009f, 0.0011f, -1.0f};
	std::mt19937 rng(104);
	auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
	// Picks one of four: an odd value alone, the current value plus an odd one, the current value
	// moved by just under or over 0.001, or a plain number from -2 to 2. The second and third keep
	// most of the descriptor believable, so the tolerances are reached instead of failing far off.
	auto someFloat = [&](float around) {
		switch (pick(4)) {
		case 0:
			return odd[pick(int(sizeof(odd) / sizeof(odd[0])))];
		case 1:
			return around + odd[pick(int(sizeof(odd) / sizeof(odd[0])))];
		case 2:
			return around + (pick(2) ? 0.0009f : 0.0011f) * (pick(2) ? 1.0f : -1.0f);
		default:
			return float(pick(2001) - 1000) / 500.0f;
		}
	};
	std::string in;
	std::vector<uint32_t> engine;
	const int MUTANTS = 5000;
	for (int m = 0; m < MUTANTS; m++) {
		modernShadowLightDescriptor_s d = bases[size_t(pick(int(bases.size())))];
		const int changes = 1 + pick(3);
		for (int k = 0; k < changes; k++) {
			const int c4 = pick(4), p4 = pick(4), i4 = pick(4);
			switch (pick(24)) {
			// Gives -1 to 6, so values below and above the valid range occur along with valid
			// ones; the integer fields that follow use the same pattern.
			case 0: d.policy = modernShadowPolicy_t(pick(8) - 1); break;
			case 1: d.mapType = modernShadowMapType_t(pick(6) - 1); break;
			case 2: d.resolution = pick(3) - 1; break;
			case 3: d.cascadeCount = pick(8) - 1; break;
			case 4: d.requestedCascadeCount = pick(8) - 1; break;
			case 5: d.tileCount = pick(9) - 1; break;
			case 6: d.atlasDivision = pick(5) - 1; break;
			case 7: d.estimatedPixels += pick(3) - 1; break;
			case 8: d.isPointLight = !d.isPointLight; break;
			case 9: d.isParallelLight = !d.isParallelLight; break;
			case 10: d.projectedReady = !d.projectedReady; break;
			case 11: d.projectionPad = someFloat(d.projectionPad); break;
			case 12: d.projectionScale = someFloat(d.projectionScale); break;
			case 13: d.projectedBaseClipPlanes[p4][i4] = someFloat(d.projectedBaseClipPlanes[p4][i4]); break;
			case 14: d.projectedClipPlanes[c4][p4][i4] = someFloat(d.projectedClipPlanes[c4][p4][i4]); break;
			case 15:
				d.projectedCascadeFallback = !d.projectedCascadeFallback;
				d.projectedFallbackReason = pick(5);
				d.projectedFallbackCascade = pick(6) - 1;
				break;
			case 16: {
				int *counters[] = {&d.projectedSampleCount,      &d.projectedValidSampleCount, &d.projectedSkippedSampleCount,
				                   &d.projectedPositiveWPoints,  &d.projectedNegativeWPoints,  &d.projectedNearZeroWPoints,
				                   &d.projectedNanWPoints,       &d.projectedMixedWSignCascades};
				*counters[pick(8)] += pick(5) - 2;
				break;
			}
			case 17: d.projectedAtlasRect[c4][i4] = someFloat(d.projectedAtlasRect[c4][i4]); break;
			case 18:
				if (c4 > 0) {
					// Makes the slice start 0.2 or 0.3 before the previous one ends, the accepted
					// and the rejected overlap of the hand-made rows. The first slice has no
					// predecessor, so its far end is changed instead.
					d.sliceNear[c4] = d.sliceFar[c4 - 1] - (pick(2) ? 0.2f : 0.3f);
				} else {
					d.sliceFar[c4] = someFloat(d.sliceNear[c4]);
				}
				break;
			case 19:
				(pick(2) ? d.depthRange : d.cascadeBiasScale)[c4] = someFloat(1.0f);
				break;
			// Copying the next split depth makes two neighbours equal, and for the last one, which
			// wraps round to the first, it makes the depths fall. Both test the order rule.
			case 20: d.cascadeSplitDepths[c4] = pick(2) ? someFloat(d.cascadeSplitDepths[c4]) : d.cascadeSplitDepths[(c4 + 1) % 4]; break;
			case 21:
				d.atlasSlotValid = !d.atlasSlotValid;
				d.atlasSlotCellSpan = pick(3) - 1;
				d.atlasSlotCellX = pick(3) - 1;
				d.atlasSlotCellY = pick(3) - 1;
				d.atlasSlotContentKey = uint64_t(pick(2));
				// The previous, the current and the coming frame, measured from the back end's
				// frame of 100.
				d.atlasSlotContentFrame = 99 + pick(3);
				for (int r = 0; r < 4; r++) {
					// Starts from four valid rectangles and then damages one value, so that a slot
					// fails for that value and not because its rectangles were never filled.
					const float rect[4] = {0.0f, 0.0f, 0.5f, 0.5f};
					std::memcpy(d.atlasSlotRects[r], rect, sizeof(rect));
				}
				d.atlasSlotRects[c4][i4] = someFloat(d.atlasSlotRects[c4][i4]);
				break;
			case 22:
				d.pointCubeValid = !d.pointCubeValid;
				// One time in four 200 is taken off, which gives a negative frame, a second kind
				// of invalid value beside the future frame 101.
				d.pointCubeContentFrame = 99 + pick(3) - (pick(4) == 0 ? 200 : 0);
				break;
			default:
				// Rare on purpose in its effect: without a light many other checks change their
				// outcome, and a high share of such descriptors would crowd out the rest.
				if (pick(6) == 0) {
					d.light = nullptr;
				} else {
					d.hasAtlasTiles = !d.hasAtlasTiles;
					(pick(2) ? d.atlasRect : d.tileRects[pick(6)])[i4] = someFloat(0.25f);
				}
				break;
			}
		}
		d.invariantMask = 0;
		R_ModernShadowPlanner_ValidateDescriptor(d, "final");
		// The mask is kept apart from the JSON and is not part of it, so the reference cannot
		// simply echo the engine's answer.
		engine.push_back(d.invariantMask);
		in += ContractJson(d, backEnd.frameCount) + "\n";
	}

	ScopedTempDir dir("contractchecks");
	const std::string file = dir.Write("descriptors.jsonl", in);
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/shadows/contract_checks.py";
	const CommandResult run = RunCommand("/usr/bin/python3 -B " + ShellQuote(script) + " run " + ShellQuote(file));
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string line;
	size_t i = 0, differences = 0;
	std::map<uint32_t, int> seen;
	while (std::getline(lines, line)) {
		if (i < engine.size()) {
			seen[engine[i]]++;
			if (std::to_string(engine[i]) != line && differences++ < 10) {
				// Finds the input line again by reading from the start. That is slow, but it
				// happens for the first ten differences at most and saves keeping a second list of
				// descriptors.
				std::istringstream all(in);
				std::string json;
				for (size_t j = 0; j <= i; j++) {
					std::getline(all, json);
				}
				ADD_FAILURE() << "descriptor " << i << ": engine " << engine[i] << ", reference " << line << "\n" << json;
			}
		}
		i++;
	}
	EXPECT_EQ(i, engine.size());
	EXPECT_EQ(differences, 0u);
	// The mutations reach every bit.
	uint32_t reached = 0;
	for (const auto &s : seen) {
		reached |= s.first;
	}
	// 511 is nine bits set, from 1 to 256. A check that no mutation triggers would agree with the
	// reference without having been tested, so a new invariant bit needs a mutation that reaches
	// it and a larger number here.
	EXPECT_EQ(reached, 511u);
}

// ---- statistics and print-outs ----

// A printf format as a regular expression capturing every converted value.
std::string FormatRegex(const std::string &format) {
	std::string re;
	for (size_t i = 0; i < format.size(); i++) {
		const char c = format[i];
		if (c == '%') {
			const std::string rest = format.substr(i);
			if (rest.rfind("%d", 0) == 0) {
				re += "(-?[0-9]+)";
				// Skips the rest of the conversion, and the loop's own i++ takes the last step: %d
				// is two characters, so one is skipped here, while %02x has four and skips three.
				i += 1;
			} else if (rest.rfind("%02x", 0) == 0 || rest.rfind("%08x", 0) == 0) {
				re += "([0-9a-f]+)";
				i += 3;
			} else if (rest.rfind("%s", 0) == 0) {
				re += "([a-z-]+)";
				i += 1;
			}
			continue;
		}
		// Characters with a meaning in a regular expression are escaped, as the formats are full
		// of brackets and contain slashes and dots.
		if (std::strchr("()[]{}.*+?^$|\\/", c) != nullptr) {
			re += '\\';
		}
		re += c;
	}
	return re;
}

// The whole line has to match, so extra text at either end counts as a failure. No match gives an
// empty list, which then differs from the expected values.
std::vector<std::string> Parse(const std::string &format, const std::string &line) {
	std::smatch m;
	std::vector<std::string> out;
	const std::regex re(FormatRegex(format));
	if (std::regex_match(line, m, re)) {
		for (size_t i = 1; i < m.size(); i++) {
			out.push_back(m[i].str());
		}
	}
	return out;
}

std::string Hex(uint32_t v, int width) {
	char buf[16];
	std::snprintf(buf, sizeof(buf), "%0*x", width, v);
	return buf;
}

// A record whose printed values all differ.
modernShadowPlannerStats_s DistinctStats() {
	modernShadowPlannerStats_s s = {};
	int32_t *ints = &s.scenes;
	// Counts the 32-bit values from scenes up to status. This needs the members between them to be
	// 32-bit integers without gaps; a member of another type placed among them would be
	// overwritten with pieces of these numbers.
	const int count = int((reinterpret_cast<char *>(&s.status) - reinterpret_cast<char *>(ints)) / sizeof(int32_t));
	for (int i = 0; i < count; i++) {
		ints[i] = 100 + i;
	}
	// The masks are set after the loop to values with hexadecimal letters or several bits, as they
	// are printed in hexadecimal and read back in that form.
	s.reasonMask = 0x2a;
	s.throttleLastMissReasonMask = 0x15;
	s.invariantMaskUnion = 0x1a4;
	// Flags cannot all be different, so neighbours in the printed lines are given opposite values:
	// shadows on, shadow maps off, csm on, projected csm off. enabled has to be true for the plan
	// line to say available.
	s.enabled = s.requested = s.noQueryStall = s.shadowsCvar = s.csmCvar = s.translucentSupported = s.report = true;
	s.valid = s.receiverSampling = s.shadowMapCvar = s.projectedCsmCvar = s.translucentRequested = false;
	s.debugOverlay = false;
	R_ModernShadowPlanner_SetStatus(s, "prepared-mixed");
	return s;
}

// Flags, counters and sizes all widen to long long inside the braces, so one list can hold them
// together; a flag becomes 0 or 1, as it is printed.
std::vector<std::string> Values(std::initializer_list<long long> values) {
	std::vector<std::string> out;
	for (long long v : values) {
		out.push_back(std::to_string(v));
	}
	return out;
}

// The middle both lines share, by its labels.
std::vector<std::string> CommonValues(const modernShadowPlannerStats_s &s) {
	std::vector<std::string> v = Values(
	    {s.castersLocal, s.castersGlobal, s.castersTranslucent, s.visibilityCasters, s.skippedCasters, s.savedCasters,
	     s.receiverCulled, s.noQueryStall, s.lodTests, s.lodRejected, s.lodAlpha, s.lodTranslucent, s.lodLights,
	     s.lodBudget, s.lodUnmapped, s.receiversLocal, s.receiversGlobal, s.receiversTranslucent, s.guarded,
	     s.receiverSampling, s.blocked, s.cutout, s.lightBudget, s.classLightQuota[0], s.classLightQuota[1],
	     s.classLightQuota[2], s.atlasTilesUsed, s.atlasTilesTotal, s.classTiles[0], s.classTiles[1], s.classTiles[2],
	     s.classTileQuota[0], s.classTileQuota[1], s.classTileQuota[2], s.pixelBudget, s.shadowSize, s.updateBudget,
	     s.usedPixels, s.throttled, s.classThrottled[0], s.classThrottled[1], s.classThrottled[2]});
	// Breaks the run of decimal values, because this field is printed in hexadecimal with at least
	// two digits; lastReason further down does the same.
	v.push_back(Hex(s.reasonMask, 2));
	const std::vector<std::string> rest = Values(
	    {s.reasonCount[0], s.reasonCount[1], s.reasonCount[2], s.reasonCount[3], s.reasonCount[4], s.reasonCount[5],
	     s.missFallback, s.missStencil, s.missCache, s.missSkipped, s.fairnessTracked, s.fairnessAged,
	     s.fairnessBoosted, s.fairnessMapped, s.fairnessMaxAge, s.fairnessMaxBoost, s.throttleTracked,
	     s.throttleRepeated, s.throttleRecovered, s.throttleMaxStreak, s.throttleMaxTotal, s.throttleMaxLight,
	     s.throttleLastMissLight});
	v.insert(v.end(), rest.begin(), rest.end());
	v.push_back(Hex(s.throttleLastMissReasonMask, 2));
	const std::vector<std::string> cvars =
	    Values({s.throttleLastMissClass, s.shadowsCvar, s.shadowMapCvar, s.csmCvar, s.projectedCsmCvar,
	            s.translucentRequested, s.translucentSupported, s.debugOverlay, s.report});
	v.insert(v.end(), cvars.begin(), cvars.end());
	return v;
}

const char *const COMMON_FORMAT =
    "casters(local=%d global=%d translucent=%d visibility=%d/%d saved=%d receiverCull=%d noQueryStall=%d lod(tests=%d "
    "rejected=%d alpha=%d translucent=%d lights=%d budget=%d unmapped=%d)) receivers(local=%d global=%d "
    "translucent=%d guarded=%d sampling=%d blocked=%d cutout=%d) budget(lights=%d class=%d/%d/%d atlasTiles=%d/%d "
    "classTiles=%d/%d/%d quotas=%d/%d/%d pixels=%d size=%d update=%d used=%d throttled=%d classThrottle=%d/%d/%d "
    "reasonMask=0x%02x reasons(class=%d/%d/%d global=%d/%d/%d) miss(fallback=%d stencil=%d cache=%d skipped=%d)) "
    "fairness(tracked=%d aged=%d boosted=%d mapped=%d maxAge=%d maxBoost=%d) throttleHistory(tracked=%d "
    "repeated=%d recovered=%d maxStreak=%d maxTotal=%d maxLight=%d lastMiss=%d lastReason=0x%02x lastClass=%d) "
    "cvars(shadows=%d shadowMap=%d csm=%d projectedCSM=%d translucent=%d/%d debug=%d report=%d)";

// Turns each format into a pattern, reads the values back from the printed line and compares them
// with the record. This checks both the labels and the arguments behind them, which a comparison
// with a stored line would tie to particular numbers.
TEST_F(ModernShadowPlannerTest, EveryPrintedLineParsesBackToItsRecord) {
	const modernShadowPlannerStats_s s = DistinctStats();
	char line[4096];

	R_ModernShadowPlanner_FormatPlanLine(s, line, sizeof(line));
	const std::string planFormat = std::string("Modern shadow plan: %s, requested=%d valid=%d scenes=%d lights=%d "
	                                           "descriptors=%d mapped=%d fallback=%d skipped=%d projected=%d "
	                                           "ordinary=%d point=%d csm=%d/%d projectedCSM=%d/%d/%d/%d ") +
	                               COMMON_FORMAT + " invariants=%d mask=0x%08x build=%dms";
	// The plan line opens with available or unavailable, taken from enabled, whereas the report
	// line opens with the status text itself.
	std::vector<std::string> want = {"available"};
	for (const std::string &v : Values({s.requested, s.valid, s.scenes, s.lights, s.descriptors, s.mapped, s.fallback,
	                                    s.skipped, s.projected, s.ordinary, s.point, s.csm, s.cascades,
	                                    s.projectedCsmEligible, s.projectedCsmCascaded, s.projectedCsmSuppressed,
	                                    s.projectedCsmNonProjected})) {
		want.push_back(v);
	}
	for (const std::string &v : CommonValues(s)) {
		want.push_back(v);
	}
	want.push_back(std::to_string(s.invariantFailures));
	want.push_back(Hex(s.invariantMaskUnion, 8));
	want.push_back(std::to_string(s.buildMsec));
	EXPECT_EQ(Parse(planFormat, line), want) << line;

	R_ModernShadowPlanner_FormatReportLine(s, line, sizeof(line));
	const std::string reportFormat =
	    std::string("modernShadowPlan status=%s requested=%d valid=%d scenes=%d lights=%d descriptors=%d mapped=%d "
	                "fallback=%d skipped=%d types(projected=%d ordinary=%d point=%d parallel=%d csm=%d cascades=%d "
	                "projectedCSM(eligible=%d cascaded=%d suppressed=%d nonProjected=%d)) ") +
	    COMMON_FORMAT + " fallbacks(texture=%d cubemap=%d noReceivers=%d invariants=%d mask=0x%08x) build=%dms";
	want = {"prepared-mixed"};
	for (const std::string &v : Values({s.requested, s.valid, s.scenes, s.lights, s.descriptors, s.mapped, s.fallback,
	                                    s.skipped, s.projected, s.ordinary, s.point, s.parallel, s.csm, s.cascades,
	                                    s.projectedCsmEligible, s.projectedCsmCascaded, s.projectedCsmSuppressed,
	                                    s.projectedCsmNonProjected})) {
		want.push_back(v);
	}
	for (const std::string &v : CommonValues(s)) {
		want.push_back(v);
	}
	for (const std::string &v : Values({s.fallbackTextureLimit, s.fallbackCubemap, s.fallbackNoReceivers,
	                                    s.invariantFailures})) {
		want.push_back(v);
	}
	want.push_back(Hex(s.invariantMaskUnion, 8));
	want.push_back(std::to_string(s.buildMsec));
	EXPECT_EQ(Parse(reportFormat, line), want) << line;

	// The ARB2 cache line, and none without ARB2 activity.
	Common().prints.clear();
	R_ModernShadowPlanner_PrintArb2CacheStats(s, "Modern shadow plan");
	const std::string arb2Format =
	    "%s arb2Cache(lights aware=%d cacheable=%d reuse=%d atlasSlot=%d full=%d isolated=%d fresh=%d "
	    "budgetFallback=%d passes total=%d cacheable=%d hit=%d miss=%d fresh=%d budgetFallback=%d stencilOnly=%d "
	    "receiverFallback=%d unshadowed=%d)\n";
	std::string printed = Common().Output();
	// The heading is checked and cut off by hand, as it has a capital and spaces that the %s
	// pattern does not accept. For the same reason the format is used from its fourth character
	// on, without the leading %s and blank.
	ASSERT_EQ(printed.rfind("Modern shadow plan ", 0), 0u) << printed;
	printed = printed.substr(std::strlen("Modern shadow plan "));
	want = Values({s.arb2Aware, s.arb2Cacheable, s.arb2Reuse, s.arb2AtlasSlot, s.arb2Full, s.arb2Isolated,
	               s.arb2FreshLights, s.arb2BudgetFallbackLights});
	for (int i = 0; i < MODERN_SHADOW_ARB2_COUNTS; i++) {
		want.push_back(std::to_string(s.arb2Passes[i]));
	}
	EXPECT_EQ(Parse(arb2Format.substr(3), printed), want) << printed;
	modernShadowPlannerStats_s quiet = {};
	Common().prints.clear();
	R_ModernShadowPlanner_PrintArb2CacheStats(quiet, "modernShadowPlan");
	EXPECT_EQ(Common().Output(), "");
	// One count that is not zero is enough to bring the line back, even though the number of
	// lights involved is still zero.
	quiet.arb2Passes[MODERN_SHADOW_ARB2_BUDGET_FALLBACK] = 1;
	R_ModernShadowPlanner_PrintArb2CacheStats(quiet, "modernShadowPlan");
	EXPECT_NE(Common().Output(), "");

	// Not enabled: the plan line says so whatever else the record holds.
	modernShadowPlannerStats_s off = s;
	off.enabled = false;
	R_ModernShadowPlanner_FormatPlanLine(off, line, sizeof(line));
	// requested stays 1: the line reports the request although the planner could not serve it.
	EXPECT_EQ(std::string(line).rfind("Modern shadow plan: unavailable, requested=1 ", 0), 0u) << line;
	modernShadowPlannerStats_s throttled = {};
	// 8 and 16 are bits 3 and 4 and belong to the reason counts 3 and 4, the first two of the
	// global group. The mask prints as 0x18.
	throttled.reasonMask = 8 | 16;
	throttled.reasonCount[3] = throttled.reasonCount[4] = 1;
	R_ModernShadowPlanner_FormatPlanLine(throttled, line, sizeof(line));
	EXPECT_NE(std::string(line).find(" reasonMask=0x18 reasons(class=0/0/0 global=1/1/0) "), std::string::npos) << line;
}

// Feeds Summarize with hand-made lists, so that each status can be reached without arranging a
// frame for it.
TEST_F(ModernShadowPlannerTest, TheSummaryCountsAndTheStatusOfAFrame) {
	auto descriptor = [](modernShadowPolicy_t policy, modernShadowFallbackReason_t reason, int tiles) {
		modernShadowLightDescriptor_s d = {};
		d.policy = policy;
		d.fallbackReason = reason;
		d.tileCount = tiles;
		d.lightIndex = -1;
		return d;
	};
	const modernShadowLightDescriptor_s mappedPoint = [&] {
		modernShadowLightDescriptor_s d = descriptor(MODERN_SHADOW_POLICY_MAPPED, MODERN_SHADOW_REASON_NONE, 6);
		d.isPointLight = true;
		d.mapType = MODERN_SHADOW_MAP_POINT;
		d.estimatedPixels = 6 * 512 * 512;
		return d;
	}();
	const modernShadowLightDescriptor_s fallback =
	    descriptor(MODERN_SHADOW_POLICY_STENCIL_FALLBACK, MODERN_SHADOW_REASON_SHADOW_MAP_DISABLED, 0);
	const modernShadowLightDescriptor_s reuse = [&] {
		modernShadowLightDescriptor_s d = descriptor(MODERN_SHADOW_POLICY_CACHE_REUSE, MODERN_SHADOW_REASON_NONE, 1);
		d.isolatedCacheReuse = true;
		return d;
	}();
	const modernShadowLightDescriptor_s broken = [&] {
		modernShadowLightDescriptor_s d = descriptor(MODERN_SHADOW_POLICY_SKIPPED, MODERN_SHADOW_REASON_DESCRIPTOR_INVARIANT, 1);
		// Two bits, 32 + 2 = 34, in one descriptor: the summary counts one failed light but
		// collects both bits.
		d.invariantMask = 32 | 2;
		return d;
	}();
	const modernShadowLightDescriptor_s skipped = descriptor(MODERN_SHADOW_POLICY_SKIPPED, MODERN_SHADOW_REASON_AMBIENT_LIGHT, 1);

	struct Case {
		const char *what;
		std::vector<modernShadowLightDescriptor_s> list;
		bool overflow;
		const char *status;
	};
	// The rows follow the order of precedence: an invariant failure outranks an overflow, and an
	// overflow outranks the policies. Without either, reuse names the frame when nothing is
	// mapped, even next to fallbacks.
	const Case cases[] = {
	    {"an invariant failure among 1025 lights", {mappedPoint, broken}, true, "prepared-invariant-failed"},
	    {"an overflow", {mappedPoint}, true, "prepared-overflow"},
	    {"reuse and fallbacks, nothing mapped", {fallback, reuse, fallback}, false, "prepared-cache-reuse"},
	    {"nothing at all", {}, false, "prepared-empty"},
	    {"only skipped lights", {skipped}, false, "prepared-empty"},
	    {"only fallbacks", {fallback}, false, "prepared-fallback"},
	    {"mapped and fallbacks", {mappedPoint, fallback}, false, "prepared-mixed"},
	    {"mapped only", {mappedPoint}, false, "prepared-mapped"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		modernShadowPlannerStats_s s = {};
		s.overflow = c.overflow;
		s.atlasTilesUsed = 99; // recounted
		R_ModernShadowPlanner_Summarize(s, c.list.data(), int(c.list.size()));
		EXPECT_STREQ(s.status, c.status);
		EXPECT_TRUE(s.valid);
		EXPECT_EQ(s.descriptors, int(c.list.size()));
	}
	modernShadowPlannerStats_s s = {};
	const modernShadowLightDescriptor_s list[] = {mappedPoint, fallback, broken};
	R_ModernShadowPlanner_Summarize(s, list, 3);
	EXPECT_EQ(s.classTiles[MODERN_SHADOW_CLASS_POINT], 6);
	EXPECT_EQ(s.classMapped[MODERN_SHADOW_CLASS_POINT], 1);
	EXPECT_EQ(s.atlasTilesUsed, 6);
	EXPECT_EQ(s.usedPixels, 6 * 512 * 512);
	EXPECT_EQ(s.fallbackTiles, 1); // a fallback without tiles still counts one
	// The mapped light: its receiverSampling was left false, so it counts as mapped and also as
	// blocked.
	EXPECT_EQ(s.blocked, 1);
	EXPECT_EQ(s.invariantFailures, 1);
	EXPECT_EQ(s.invariantMaskUnion, 34u);
	EXPECT_EQ(s.point, 1);
	// The two descriptors that are not point lights, among them the skipped one: the type counts
	// cover the whole list, not just what was mapped.
	EXPECT_EQ(s.projected, 2);

	// The front end's counters are unbounded: their sums stop at the largest int.
	modernShadowLightDescriptor_s busy = skipped;
	busy.lodTests = busy.lodRejected = INT32_MAX;
	// 1073741824, so that two of them make 2147483648, one more than an int can hold. This tests
	// the limit at its edge, while the doubled INT32_MAX above tests it far beyond.
	busy.localCasters = INT32_MAX / 2 + 1;
	const modernShadowLightDescriptor_s two[] = {busy, busy};
	modernShadowPlannerStats_s sums = {};
	R_ModernShadowPlanner_Summarize(sums, two, 2);
	EXPECT_EQ(sums.lodTests, INT32_MAX);
	EXPECT_EQ(sums.lodRejected, INT32_MAX);
	EXPECT_EQ(sums.castersLocal, INT32_MAX);
	EXPECT_EQ(sums.visibilityCasters, INT32_MAX);
}

namespace {

// The packed descriptors the clustered lighting would hand the joined report: name, type, record
// index, light index, flags, shadow descriptor, policy.
struct joinPackedLight_s {
	const char *name;
	int32_t type, index, lightIndex;
	uint32_t flags;
	int32_t shadowIndex, shadowPolicy;
};
// The first three belong to light 1 and compete for its place in the joined line; each is a better
// match than the one before. The fourth is mapped but belongs to light 2, so it must be passed
// over and is missing from the count of 3.
const joinPackedLight_s joinPackedLights[4] = {
    {"first", 1, 10, 1, 0x1, 5, 0},
    {"", 0, 11, 1, 0x2, 0, 0}, // points at the planner's shadow descriptor
    {"mapped", 0, 12, 1, 0x4, 7, MODERN_SHADOW_POLICY_MAPPED},
    {"other", 0, 13, 2, 0x8, 0, MODERN_SHADOW_POLICY_MAPPED},
};
// The second record carries index 7 but stands at position 1, so the report has to look for the
// index and not use it as a position.
const modernClusterShadowDescriptor_s joinPackedShadows[2] = {
    {0, 0, 0, 0, 1, 1, 1, 1, 0x10},
    {7, MODERN_SHADOW_MAP_POINT, MODERN_SHADOW_POLICY_MAPPED, 0, 6, 1, 2, 3, 0x20},
};

// Puts the first `lights` packed lights and both shadow descriptors into the clustered frame.
void PackJoinFrame(int lights) {
	modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	// Emptied first, as this storage outlives a test and may hold records from an earlier one. The
	// counts below are set to match.
	f.lights.SetNum(0);
	for (int i = 0; i < lights; i++) {
		modernClusterLightRecord_s r = {};
		const joinPackedLight_s &p = joinPackedLights[i];
		std::snprintf(r.descriptor.name, sizeof(r.descriptor.name), "%s", p.name);
		r.descriptor.type = p.type;
		r.descriptor.index = p.index;
		r.descriptor.lightIndex = p.lightIndex;
		r.descriptor.flags = p.flags;
		r.descriptor.shadowIndex = p.shadowIndex;
		r.descriptor.shadowPolicy = p.shadowPolicy;
		f.lights.Append(r);
	}
	f.lightCount = lights;
	f.shadowDescriptors.SetNum(0);
	for (const modernClusterShadowDescriptor_s &d : joinPackedShadows) {
		f.shadowDescriptors.Append(d);
	}
	// The records are appended even for an empty frame, but the count is then 0, and the count is
	// what marks the frame as having none.
	f.shadowDescriptorCount = lights > 0 ? 2 : 0;
}

} // namespace

// With a plan built for the frame the joined line carries the planner's descriptor and the summary
// its "SM modern" line; the packed light descriptor is the light's first, bettered by one pointing
// at the planner's shadow descriptor and then by a mapped one.
TEST_F(ModernShadowPlannerTest, APlannedFrameFillsTheJoinedLineAndTheModernSummary) {
	plannerLight_s &l = AddLight(PLANNER_POINT, 1, 1, 1);
	// This setting is kept and put back by hand, because the test changes it through cvarSystem
	// and not through the fixture's scopes.
	const std::string report = cvarSystem->GetCVarString("r_shadowMapReport");
	cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
	// Produces one complete report: clears the console, starts from zeroed statistics with one
	// light, opens the report flag for the light line and the summary and closes it again. Without
	// that reset the second call would find the first one's output and counters.
	const auto reportView = [&] {
		Common().Clear();
		g_shadowMapStats = {};
		g_shadowMapStats.lights = 1;
		g_shadowMapReportThisFrame = true;
		RB_ShadowMapLightReport(&l.light, 0);
		RB_ShadowMapStatsReport();
		g_shadowMapReportThisFrame = false;
		return Common().Output();
	};
	PackJoinFrame(0); // whatever frame another test left
	PlanPool();
	ASSERT_TRUE(Stats().valid);
	std::string out = reportView();
	EXPECT_NE(out.find(" planner(desc=0 map=point "), std::string::npos) << out;
	EXPECT_NE(out.find("SM modern: atlasSlots="), std::string::npos) << out;
	EXPECT_NE(out.find(" modernPacked(count=0 lightDesc=-1 name='<none>' type=special "), std::string::npos) << out;

	PackJoinFrame(4);
	out = reportView();
	EXPECT_NE(out.find(" modernPacked(count=3 lightDesc=12 name='mapped' type=point shadowDesc=7 policy=mapped "),
	          std::string::npos)
	    << out;
	EXPECT_NE(out.find(" flags=0x4 shadowMap=point shadowPolicy=mapped "), std::string::npos) << out;
	EXPECT_NE(out.find(" shadowTiles=6 shadowCascades=1/2 shadowAtlasDiv=3 shadowFlags=0x20)"), std::string::npos)
	    << out;
	// Without the mapped one, the one pointing at the planner's descriptor; its empty name shows.
	PackJoinFrame(2);
	out = reportView();
	// The count is 2 and the second record wins, since its shadow index 0 is the planner's
	// descriptor for this light, while the first points at 5.
	EXPECT_NE(out.find(" modernPacked(count=2 lightDesc=11 name='<unnamed>' type=point shadowDesc=0 "),
	          std::string::npos)
	    << out;

	// An unplanned frame prints no modern line.
	PackJoinFrame(0);
	PlanPool(false);
	out = reportView();
	EXPECT_EQ(out.find("SM modern"), std::string::npos) << out;
	EXPECT_NE(out.find(" planner(desc=-1 "), std::string::npos) << out;
	cvarSystem->SetCVarString("r_shadowMapReport", report.c_str());
}

}  // namespace VELMOR_FILE_SCOPE

namespace VELMOR_FILE_SCOPE {

// The clustered light record of a planned light links the planner's descriptor: a mapped link with
// its map kind, the blocks for a descriptor receivers cannot sample or whose cube or slot is gone,
// and the stencil and skipped outcomes. The planner prepares the frame; each row then changes the
// flags it decided on, as another frame's plan would.
TEST_F(ModernShadowPlannerTest, ClusteredLightRecordsLinkThePlannersDescriptors) {
	plannerLight_s &l = AddLight(PLANNER_POINT, 1, 1, 1);
	renderBackendCaps_s clusterCaps = {};
	clusterCaps.ubo = true;
	R_ModernClusteredLighting_Init(clusterCaps, features);
	R_ModernClusteredLighting_SetPath(true, true, false, false);
	const struct {
		const char *what;
		modernShadowPolicy_t policy;
		modernShadowMapType_t mapType;
		bool sampling, resource;
		uint32_t flags; // of the shadow bits 16 to 128
		int reason;     // -1: the planner's own
		bool linked;
		// A pointer to the counter the row should raise. Together with the sum of 1 further down
		// it shows that the light was counted once and in no other group.
		int rendererClusteredLightingStats_s::*counter;
	} rows[] = {
	    {"mapped point", MODERN_SHADOW_POLICY_MAPPED, MODERN_SHADOW_MAP_POINT, true, true, 16 | 128, -1, true,
	     &rendererClusteredLightingStats_s::shadowMapped},
	    {"cache-reused cascade", MODERN_SHADOW_POLICY_CACHE_REUSE, MODERN_SHADOW_MAP_CASCADE, true, true, 16 | 64, -1,
	     true, &rendererClusteredLightingStats_s::shadowMapped},
	    {"mapped projected", MODERN_SHADOW_POLICY_MAPPED, MODERN_SHADOW_MAP_PROJECTED, true, true, 16, -1, true,
	     &rendererClusteredLightingStats_s::shadowMapped},
	    {"not sampling-ready", MODERN_SHADOW_POLICY_MAPPED, MODERN_SHADOW_MAP_POINT, false, true, 0, 13, false,
	     &rendererClusteredLightingStats_s::receiverBlocked},
	    {"point without its cube", MODERN_SHADOW_POLICY_MAPPED, MODERN_SHADOW_MAP_POINT, true, false, 0, 12, false,
	     &rendererClusteredLightingStats_s::shadowResourceBlocked},
	    {"projected without its slot", MODERN_SHADOW_POLICY_MAPPED, MODERN_SHADOW_MAP_PROJECTED, true, false, 0, 12,
	     false, &rendererClusteredLightingStats_s::shadowResourceBlocked},
	    {"stencil fallback", MODERN_SHADOW_POLICY_STENCIL_FALLBACK, MODERN_SHADOW_MAP_POINT, true, true, 32, -1, true,
	     &rendererClusteredLightingStats_s::shadowFallback},
	    {"skipped", MODERN_SHADOW_POLICY_SKIPPED, MODERN_SHADOW_MAP_POINT, true, true, 0, -1, true,
	     &rendererClusteredLightingStats_s::shadowSkipped},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		// The rows write into the planner's own descriptor, so each starts from a new plan that
		// undoes the changes of the row before.
		PlanPool();
		// BuildFrame reads the planner's list, so a changed copy would have no effect. The
		// descriptors are handed out as const, and the cast is there to imitate a different plan.
		modernShadowLightDescriptor_s &d = const_cast<modernShadowLightDescriptor_s &>(Descriptor(l));
		d.policy = row.policy;
		d.mapType = row.mapType;
		d.receiverSampling = row.sampling;
		// Both are set together, because the map type decides which one counts: the cube for a
		// point light, the atlas slot for the other two.
		d.pointCubeValid = d.atlasSlotValid = row.resource;
		const int reason = d.fallbackReason;
		rendererClusteredLightingStats_s s = {};
		R_ModernClusteredLighting_BuildFrame(*frame, true, s, nullptr);
		ASSERT_EQ(s.lights, 1) << s.status;
		const modernClusterLightDescriptor_s *c = R_ModernClusteredLighting_LightDescriptor(0);
		ASSERT_NE(c, nullptr);
		// 0xf0 covers the bits 16, 32, 64 and 128 and hides the light's other flags, which this
		// test does not look at.
		EXPECT_EQ(c->flags & 0xf0u, row.flags);
		EXPECT_EQ(c->fallbackReason, row.reason < 0 ? reason : row.reason);
		// A blocked light has to lose its link completely, with index -1 and policy 0; otherwise a
		// shader could sample a shadow map that is not there.
		EXPECT_EQ(c->shadowIndex, row.linked ? d.index : -1);
		EXPECT_EQ(c->shadowPolicy, row.linked ? int(row.policy) : 0);
		EXPECT_EQ(s.*row.counter, 1);
		EXPECT_EQ(s.shadowMapped + s.shadowFallback + s.shadowSkipped + s.receiverBlocked + s.shadowResourceBlocked, 1);
		EXPECT_GE(s.shadowDescriptors, d.index + 1);
		EXPECT_EQ(R_ModernClusteredLighting_NumShadowDescriptors(), R_ModernShadowPlanner_NumDescriptors());
		// The packed record the shaders read: identity, policy, map-type bit and the planner's cascades.
		modernClusterGpuShadowDescriptor_s packed;
		R_ModernClusteredLighting_PackShadowDescriptor(R_ModernClusteredLighting_ShadowDescriptor(d.index), d.index,
		                                               packed);
		EXPECT_EQ(packed.identity[0], float(d.index));
		EXPECT_EQ(packed.identity[3], float(row.mapType));
		EXPECT_EQ(packed.policy[0], float(row.policy));
		const uint32_t word = uint32_t(packed.policy[2]);
		// The map type selects a bit counted from 32: type 1 gives 32, the next 64, then 128. The
		// shift needs a type of at least 1, which the rows keep to.
		EXPECT_NE(word & (32u << (int(row.mapType) - 1)), 0u) << word;
		EXPECT_EQ((word & 131072u) != 0, row.resource) << word;
		EXPECT_EQ(std::memcmp(packed.cascadeSplitDepths, d.cascadeSplitDepths, sizeof(d.cascadeSplitDepths)), 0);
		EXPECT_EQ(std::memcmp(packed.worldTexelSize, d.worldTexelSize, sizeof(d.worldTexelSize)), 0);
		// With its content present the descriptor hands over the rectangles of the persistent
		// slot, and without it those of the frame's own layout. Comparing bytes shows that they
		// were copied and not computed again.
		EXPECT_EQ(std::memcmp(packed.projectedAtlasRect, row.resource ? d.atlasSlotRects : d.projectedAtlasRect,
		                      sizeof(d.projectedAtlasRect)),
		          0);
	}
	modernClusterGpuShadowDescriptor_s missing;
	R_ModernClusteredLighting_PackShadowDescriptor(nullptr, 5, missing);
	// A missing descriptor still packs into a defined record: it keeps the index asked for, has -1
	// in the third place, and its flag word is 0, so no feature bit is set for the shader.
	EXPECT_EQ(std::vector<float>(missing.identity, missing.identity + 4), (std::vector<float>{5, 0, -1, 0}));
	EXPECT_EQ(missing.policy[2], 0.0f);
	R_ModernClusteredLighting_Shutdown();
}

// The planner's values land where the shaders read them; the shadow matrix rows are the cascade
// planes moved into camera space, checked by evaluating both at one point.
TEST_F(ModernShadowPlannerTest, PackedShadowDescriptorsCarryThePlannersRecord) {
	plannerLight_s &l = AddLight(PLANNER_POINT, 1, 1, 1);
	renderBackendCaps_s clusterCaps = {};
	clusterCaps.ubo = true;
	R_ModernClusteredLighting_Init(clusterCaps, features);
	R_ModernClusteredLighting_SetPath(true, true, false, false);
	const struct {
		const char *what;
		modernShadowMapType_t mapType;
		bool slot;
		int contentFrame; // relative to the back end's frame
	} rows[] = {
	    {"projected rendered this frame", MODERN_SHADOW_MAP_PROJECTED, true, 0},
	    {"cascade rendered earlier", MODERN_SHADOW_MAP_CASCADE, true, -7},
	    {"point rendered this frame", MODERN_SHADOW_MAP_POINT, true, 0},
	    {"point rendered earlier", MODERN_SHADOW_MAP_POINT, true, -3},
	    {"projected without a slot", MODERN_SHADOW_MAP_PROJECTED, false, 0},
	};
	// The projected filter settings, with filter mode 2 so that its two radii are packed too.
	Set("r_shadowMapFilterRadius", "2.5");
	Set("r_shadowMapFilterTaps", "5");
	// Expected as 2 * 32 + 5 = 69: mode and tap count share one float, with the taps in the lower
	// 32 values.
	Set("r_shadowMapFilterMode", "2");
	Set("r_shadowMapPCSSLightRadius", "6");
	Set("r_shadowMapPCSSMaxRadius", "9");
	Set("r_shadowMapDistantFilterScale", "1");
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		PlanPool();
		modernShadowLightDescriptor_s &d = const_cast<modernShadowLightDescriptor_s &>(Descriptor(l));
		d.policy = MODERN_SHADOW_POLICY_MAPPED;
		d.mapType = row.mapType;
		d.receiverSampling = true;
		const bool point = row.mapType == MODERN_SHADOW_MAP_POINT;
		// A light owns either a cube or a slot, depending on its type, so just one of the two
		// flags is set, and neither is in the row without a slot.
		d.pointCubeValid = point && row.slot;
		d.atlasSlotValid = !point && row.slot;
		d.pointCubeContentFrame = d.atlasSlotContentFrame = backEnd.frameCount + row.contentFrame;
		// Longer than 20 bits on purpose. The packed value keeps the lower 20, 0x23456, which a
		// float can hold exactly; the full counter would stop being exact once it passed 2 to the
		// power of 24.
		d.planFrame = 0x123456;
		d.filterRadiusTexels = 3;
		d.resolution = 512;
		d.casterTotal = 11;
		d.receiverTotal = 13;
		d.wholeLightCascadeSlot = 2;
		d.receiverDepthBias = 0.25f;
		d.receiverNormalBias = 0.5f;
		d.casterPolygonFactor = 1.5f;
		d.casterPolygonOffset = 4.0f;
		d.projectionPad = 0.15f;
		d.projectionScale = 0.85f;
		d.receiverFilterKind = 2;
		d.receiverFirstTile = 6;
		d.receiverColumns = 4;
		d.projectedReady = !point;
		for (int k = 0; k < 4; k++) {
			for (int r = 0; r < 4; r++) {
				for (int i = 0; i < 4; i++) {
					// Gives the planes values that vary by cascade, row and component, so swapped
					// indices change the result of the evaluation below.
					d.projectedClipPlanes[k][r][i] = 0.01f * float(1 + k) + 0.1f * float(r) - 0.03f * float(i);
				}
			}
		}
		rendererClusteredLightingStats_s s = {};
		R_ModernClusteredLighting_BuildFrame(*frame, true, s, nullptr);
		ASSERT_EQ(s.lights, 1) << s.status;
		modernClusterGpuShadowDescriptor_s o;
		R_ModernClusteredLighting_PackShadowDescriptor(R_ModernClusteredLighting_ShadowDescriptor(d.index), d.index, o);
		// Content from this very frame. That alone sets the current bit and, for a point light,
		// makes the receiver's first tile and column count replace the general layout values.
		const bool current = row.slot && row.contentFrame == 0;
		const uint32_t word = uint32_t(o.policy[2]);
		EXPECT_EQ((word & 262144u) != 0, current) << word;
		EXPECT_EQ(o.freshness[0], float(0x123456 & 0xFFFFF));
		// The age of the content in frames, 7 for content drawn seven frames ago, and -1 when
		// there is none, so that 0 can mean fresh.
		EXPECT_EQ(o.freshness[2], row.slot ? float(-row.contentFrame) : -1.0f);
		EXPECT_EQ(o.layoutInfo[2], 3.0f);
		EXPECT_EQ(o.layoutInfo[3], 512.0f);
		EXPECT_EQ(std::vector<float>(o.counts + 1, o.counts + 4), (std::vector<float>{11, 13, 2}));
		EXPECT_EQ(std::vector<float>(o.bias, o.bias + 4), (std::vector<float>{0.25f, 0.5f, 1.5f, 4.0f}));
		EXPECT_EQ((word & 16384u) != 0, !point) << "projected state ready, " << word;
		if (point) {
			EXPECT_EQ(o.projection[0], R_ShadowMapPointFarDistance(d.light));
			EXPECT_GT(o.projection[0], 1.0f);
			EXPECT_EQ(o.projection[1], 2.0f / 512.0f);
			EXPECT_EQ(o.projection[2], current ? 6.0f : o.layoutInfo[1]);
			EXPECT_EQ(o.projection[3], current ? 4.0f : o.policy[3]);
			EXPECT_EQ(std::vector<float>(o.filterParams, o.filterParams + 4), (std::vector<float>(4, 0.0f)));
		} else {
			EXPECT_EQ(std::vector<float>(o.projection, o.projection + 4), (std::vector<float>{0.15f, 0.85f, 0, 0}));
			EXPECT_EQ(std::vector<float>(o.filterParams, o.filterParams + 4), (std::vector<float>{2.5f, 2 * 32 + 5, 6, 9}));
		}
		// A point away from the origin and the axes, with three different coordinates, so that a
		// missing translation or a swapped axis cannot go unnoticed.
		const float world[3] = {230.0f, -12.0f, 7.0f};
		float cam[3];
		R_ModernClusteredLighting_CameraPoint(&view, world, cam);
		for (int k = 0; k < 4; k++) {
			for (int r = 0; r < 4; r++) {
				const float *m = o.shadowMatrix[k];
				// The matrix is stored by columns, so row r is found at r, 4 + r, 8 + r and 12 +
				// r. Applied to the camera-space point it has to give the same distance as the
				// world plane at the world point.
				const float got = m[r] * cam[0] + m[4 + r] * cam[1] + m[8 + r] * cam[2] + m[12 + r];
				const float *pl = d.projectedClipPlanes[k][r];
				const float want = point ? (k == r ? 1.0f : 0.0f) * 1.0f
				                         : pl[0] * world[0] + pl[1] * world[1] + pl[2] * world[2] + pl[3];
				if (point) {
					// Identity: row r picks component r of (cam, 1).
					const float id[4] = {cam[0], cam[1], cam[2], 1.0f};
					EXPECT_NEAR(got, id[r], 1e-3f) << k << " " << r;
				} else {
					EXPECT_NEAR(got, want, 1e-3f) << k << " " << r;
				}
			}
		}
	}
	// A frame whose views no longer hold the planner's light (the planner keeps an earlier frame's
	// descriptors until it plans again): the light is not read, its values pack as zero.
	{
		PlanPool();
		modernShadowLightDescriptor_s &d = const_cast<modernShadowLightDescriptor_s &>(Descriptor(l));
		d.mapType = MODERN_SHADOW_MAP_POINT;
		// A frame without scenes, built after the plan. The planner still lists the descriptor,
		// whose light pointer must not be followed, because the light of an earlier frame may be
		// gone by then.
		kaScenePacketFrame empty;
		rendererClusteredLightingStats_s s = {};
		R_ModernClusteredLighting_BuildFrame(empty, true, s, nullptr);
		const modernClusterShadowDescriptor_s *c = R_ModernClusteredLighting_ShadowDescriptor(d.index);
		ASSERT_NE(c, nullptr);
		// A real point light has a far distance above 1, as checked in the rows above, so 0 shows
		// that the light was not consulted.
		EXPECT_EQ(c->pointFarDistance, 0.0f);
		modernClusterGpuShadowDescriptor_s o;
		R_ModernClusteredLighting_PackShadowDescriptor(c, d.index, o);
		EXPECT_EQ(o.projection[0], 0.0f);
	}
	R_ModernClusteredLighting_Shutdown();
}

}  // namespace VELMOR_FILE_SCOPE
