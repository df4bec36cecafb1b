// A light's shadow-map passes in the interaction domain: the point block of the demo world's lights,
// the settings that must be finite, the pass decisions and planned stencil volumes against the
// Python reference, the pass pool's bound, the alias of the global pass and the translucent chains
// the domain refuses.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/DemoMapModels.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Cvars set for one test and put back in reverse order.
class CVarScope {
public:
	// A cvar may be set more than once in one scope. The later entry then saves the earlier
	// entry's value, so the entries form a stack and unwinding them from the top is what ends at
	// the value from before the test.
	void Set(kaCVar &cvar, const char *value) { held.push_back(std::make_unique<ScopedCVar>(cvar, value)); }
	void Clear() {
		// Popped one at a time from the back, because the order in which a vector destroys its own
		// elements is not something to rely on. An empty scope does nothing, so a TearDown that
		// calls this and the destructor that follows it do not clash.
		while (!held.empty()) {
			held.pop_back();
		}
	}
	~CVarScope() { Clear(); }

private:
	// Held by pointer, so growth of the vector moves pointers and each scoped value stays where it
	// was constructed.
	std::vector<std::unique_ptr<ScopedCVar>> held;
};

// Takes the next slot of the shared light pool without a bounds check, so a frame reset has to
// come between cases. The ordinal is separate from the slot: a test that passes 3 for slot 0
// expects 3 back in the error's light field. The view light must outlive the planning calls that
// use the returned record.
classicInteractionDomainLight_s *AddLight(const viewLight_s *viewLight, int ordinal) {
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	classicInteractionDomainLight_s *light = &state.lights[state.numLights++];
	R_ClassicInteractionDomain_InitLight(light, viewLight, ordinal);
	return light;
}

// Appends n casters of one chain to the light: the first `volumes` draw a volume, the first
// `external` of those from an external index set, the last `alpha` carry alpha stages.
void AddCasters(classicInteractionDomainLight_s *light, int chain, int n, int volumes = 0, int external = 0,
                int alpha = 0) {
	// The chain's casters form one contiguous run in the pool shared by all chains, described by a
	// first index and a count. Call this at most once for a chain of a light, since a second call
	// would replace the run instead of extending it. An empty chain gets first index -1 and count
	// 0.
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	light->firstShadowCaster[chain] = n > 0 ? state.numShadowCasters : -1;
	light->numShadowCasters[chain] = n;
	for (int i = 0; i < n; i++) {
		classicInteractionDomainShadowCaster_s &caster = state.shadowCasters[state.numShadowCasters++];
		R_ClassicInteractionDomain_InitShadowCaster(&caster);
		caster.chain = classicInteractionDomainShadowChain_t(chain);
		// With n 4, volumes 3 and external 1, casters 0 to 2 have volumes, caster 0 alone is
		// counted as external, and caster 3 has no volume and no shadow indexes. Volumes fill from
		// the front and alpha stages from the back, so the two groups overlap only when volumes
		// plus alpha exceeds n.
		caster.noVolume = i < volumes ? 0 : 1;
		caster.counted = i < external;
		caster.shadowIndexes = i < volumes ? 3 : 0;
		// An alpha count of 1 marks the caster at n - 1. On an empty chain the loop does not run,
		// so asking for alpha there adds nothing.
		caster.numAlphaStages = i >= n - alpha ? 1 : 0;
		caster.firstAlphaStage = caster.numAlphaStages > 0 ? 0 : -1;
	}
}

// Call it before AddLight: firstLight is the light count at this moment, so lights added
// afterwards belong to this view. Map pass 0 gives the planner a valid pass index, and it is the
// index that failing cases find in error.pass.
classicInteractionDomainView_s *AddView() {
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	classicInteractionDomainView_s *view = &state.views[state.numViews++];
	R_ClassicInteractionDomain_InitView(view, nullptr, 0);
	view->shadowMapPass = 0;
	view->firstLight = state.numLights;
	return view;
}

class ShadowMapPassTest : public LibTest {
protected:
	// The cvars must be registered before they are set. Translucent receivers start switched off,
	// and the reference test turns them on case by case. A maximum texture size of 0 means the
	// driver's limit is unknown, so only the planner's own limits apply to the map size.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		R_ClassicInteractionDomain_ResetFrame();
		savedMaxTexture = glConfig.maxTextureSize;
		glConfig.maxTextureSize = 0;
		cvars.Set(r_useShadowMap, "1");
		cvars.Set(r_shadows, "1");
		cvars.Set(r_shadowMapPointLights, "1");
		cvars.Set(r_shadowMapTranslucentReceivers, "0");
		// The cascade choice reads the light material's name, which these materials lack.
		cvars.Set(r_shadowMapProjectedCSM, "0");
		MaterialBuilder(castingMaterial).AddStage();
	}
	// The cvars are put back here, ahead of the member destructors, and the domain is reset before
	// the material that its lights point to gives up its data.
	void TearDown() override {
		cvars.Clear();
		glConfig.maxTextureSize = savedMaxTexture;
		R_ClassicInteractionDomain_ResetFrame();
		castingMaterial.FreeData();
	}
	// A point light at the origin lighting one local and one global receiver.
	viewLight_s PointLight() {
		// Returned by value, so a test can change its copy freely. Both receiver lists point to
		// the same fixture surface, which makes the planner see local and global receivers;
		// clearing one pointer removes that receiver.
		viewLight_s light;
		light.isPoint = true;
		light.radius = kaVec3(300, 300, 200);
		light.globalOrigin = kaVec3(10, 20, 30);
		light.lightMaterial = &castingMaterial;
		light.localInteractions = &receiver;
		light.globalInteractions = &receiver;
		return light;
	}
	viewLight_s ProjectedLight() {
		// Starts from the point light and replaces what makes it one. Plane 0 yields 0.5x + 0.5,
		// which runs from 0 to 1 as x goes from -1 to 1, and plane 1 does the same for y. Plane 2
		// yields z itself, and plane 3 reaches 1 at z = 1000. All sixteen values are finite.
		viewLight_s light = PointLight();
		light.isPoint = false;
		light.projectionPlanes[0] = kaPlane(0.5f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.5f, 0.0f, 0.5f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, 1.0f, 0.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, 0.001f, 0.0f);
		return light;
	}

	// Declared before the cvar scope, so it is destroyed after it: members go in reverse order of
	// declaration, and the cvars still have their systems while they are restored.
	ScopedConsoleSystems console;
	CVarScope cvars;
	int savedMaxTexture = 0;
	kaMaterial castingMaterial;
	drawSurf_s receiver;
};

// The demo world's three lights, flowed from the player start as the game places them.
class DemoLightsTest : public renderViewTest::RenderViewFixture {
protected:
	// The base fixture comes up first and goes down last but for the material. The light stage's
	// condition and its colour components all read register 1, so one value decides both whether
	// the stage is active and how bright it is.
	void SetUp() override {
		RenderViewFixture::SetUp();
		R_ClassicInteractionDomain_ResetFrame();
		savedMaxTexture = glConfig.maxTextureSize;
		lightMaterial.registerCount = EXP_REG_NUM_PREDEFINED;
		shaderStage_t &stage = MaterialBuilder(lightMaterial).AddStage();
		stage.conditionRegister = 1;
		for (int &reg : stage.colorRegisters) {
			reg = 1;
		}
	}
	void TearDown() override {
		glConfig.maxTextureSize = savedMaxTexture;
		R_ClassicInteractionDomain_ResetFrame();
		RenderViewFixture::TearDown();
		lightMaterial.FreeData();
	}
	std::vector<viewLight_s> DemoLights() {
		// The map is read from the source tree and registered under the virtual path that
		// InitFromMap derives from "maps/demo", so the test needs no installed game data.
		files.AddFile("maps/demo.proc",
		              ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc"), 1);
		// An EXPECT and not an ASSERT, because a fatal assertion returns without a value and
		// cannot be used in a function that returns a vector. A failed load is therefore reported
		// while the function runs on.
		EXPECT_TRUE(world.InitFromMap("maps/demo")) << Common().Output();
		// The centres are 512 apart along x and the radius there is 384, so neighbouring light
		// boxes overlap by 256.
		for (const kaVec3 &origin : {kaVec3(256, 256, 224), kaVec3(768, 256, 224), kaVec3(1280, 256, 224)}) {
			renderLight_s rl;
			std::memset(&rl, 0, sizeof(rl));
			rl.axis.Identity();
			rl.origin = origin;
			rl.isPointLight = true;
			rl.lightRadius = kaVec3(384, 384, 256);
			rl.lightMaterial = &lightMaterial;
			rl.materialParms[0] = 1.0f;
			rl.detailLevel = 10.0f;
			world.AddLightDef(&rl);
		}
		// The eye stands at x = 128 and looks along +x with all three light centres ahead of it.
		// The vertical angle belongs to a 4:3 picture: 2 * atan(0.75) is 73.74 degrees for 90
		// degrees across.
		viewDef_s *view = NewView(kaVec3(128, 256, 108), kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1)),
		                          90.0f, 73.74f);
		RenderUpToVisibility(view);
		std::vector<viewLight_s> lights;
		for (const viewLight_s *l = view->lights; l != nullptr; l = l->next) {
			// Copies the record, so the caller can change its lights without touching the view's
			// list. Callers should take addresses only once the vector is returned, since growth
			// here may move the elements.
			lights.push_back(*l);
			// Receivers in both chains, so that both passes are planned.
			lights.back().next = nullptr;
			lights.back().localInteractions = &receiver;
			lights.back().globalInteractions = &receiver;
		}
		return lights;
	}

	int savedMaxTexture = 0;
	kaMaterial lightMaterial;
	drawSurf_s receiver;
};

TEST_F(DemoLightsTest, EachDemoLightGetsACubeOfItsFarDistanceAndAClampedFaceSize) {
	std::vector<viewLight_s> lights = DemoLights();
	ASSERT_EQ(lights.size(), 3u);
	// Local to the test body, so the settings are put back when the body ends, also on a fatal
	// assertion, and before the fixture is torn down.
	CVarScope cvars;
	cvars.Set(r_useShadowMap, "1");
	cvars.Set(r_shadows, "1");
	cvars.Set(r_shadowMapPointLights, "1");
	struct Case {
		const char *size;
		int driverMaximum; // 0 unknown
		int faceSize;
	};
	// The requested size is held between 128 and 2048 and then under the driver's maximum where
	// that is known: 64 rises to 128, 4096 falls to 2048, and 2048 falls to 1024 on a driver that
	// stops there. A larger driver limit does not raise the request, so 1024 stays 1024 under
	// 8192.
	const Case cases[] = {{"64", 0, 128}, {"512", 0, 512}, {"4096", 0, 2048}, {"2048", 1024, 1024}, {"1024", 8192, 1024}};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string("size ") + c.size + " driver " + std::to_string(c.driverMaximum));
		R_ClassicInteractionDomain_ResetFrame();
		cvars.Set(r_shadowMapPointSize, c.size);
		glConfig.maxTextureSize = c.driverMaximum;
		classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
		R_ClassicInteractionDomain_InitView(&state.views[0], nullptr, 0);
		state.numViews = 1;
		classicInteractionDomainView_s *view = &state.views[0];
		for (size_t i = 0; i < lights.size(); i++) {
			ASSERT_TRUE(lights[i].isPoint);
			classicInteractionDomainLight_s *light = AddLight(&lights[i], int(i));
			// One global caster is enough for two passes, because global casters shadow the local
			// receivers as well as the global ones.
			AddCasters(light, CIDC_MAP_GLOBAL_STATIC, 1);
			classicInteractionBuildError_s error;
			R_ClassicInteractionDomain_ClearError(&error);
			ASSERT_TRUE(R_ClassicInteractionDomain_BuildShadowMapPasses(view, light, 0, &error)) << error.failure;
			for (int receiver = 0; receiver < 2; receiver++) {
				// Fatal, because -1 stands for no pass and would index in front of the pool on the
				// next line.
				ASSERT_GE(light->shadowMapPass[receiver], 0);
				const classicInteractionDomainShadowMapPass_s &pass = state.shadowMapPasses[light->shadowMapPass[receiver]];
				const classicInteractionPointSettings_s &point = pass.pointSettings;
				EXPECT_EQ(pass.mode, CIDS_POINT);
				EXPECT_EQ(pass.lightClass, 1);
				EXPECT_EQ(pass.light, int(i));
				EXPECT_EQ(light->receiverShadowMode[receiver], CIDS_POINT);
				EXPECT_EQ(point.enabled, 1);
				EXPECT_EQ(point.faces, 6);
				EXPECT_EQ(point.faceSize, c.faceSize);
				EXPECT_EQ(point.farDistance, R_ShadowMapPointFarDistance(&lights[i]));
				// The far distance has to pass the longest half-extent of the light's box, 384.
				// The corners lie farther out still, at about 600 for extents 384, 384 and 256.
				EXPECT_GT(point.farDistance, 384.0f);
				EXPECT_EQ(point.origin[0], lights[i].globalOrigin.x);
				EXPECT_EQ(point.origin[2], lights[i].globalOrigin.z);
				for (float v : {point.bias, point.normalBias, point.texelBiasScale, point.normalOffset,
				                point.maxWorldBias, point.filterRadius}) {
					EXPECT_TRUE(std::isfinite(v));
				}
				EXPECT_GE(point.filterTaps, 1);
				EXPECT_LE(point.filterTaps, 13);
				EXPECT_NE(pass.planHandle, 0u);
			}
			// Each pass is sealed once it is complete: the alias comes before the seal.
			for (int receiver = 0; receiver < 2; receiver++) {
				const classicInteractionDomainShadowMapPass_s &pass = state.shadowMapPasses[light->shadowMapPass[receiver]];
				EXPECT_EQ(pass.hash, R_ClassicInteractionDomain_HashShadowMapPass(pass, 0));
			}
			// The demo lights have no local map casters: the global pass samples the local map.
			const classicInteractionDomainShadowMapPass_s &global = state.shadowMapPasses[light->shadowMapPass[1]];
			EXPECT_TRUE(global.alias);
			EXPECT_EQ(global.mapReceiver, 0);
		}
	}
	// With point maps off the demo's lights have no usable map: map casters and no stencil fail.
	cvars.Set(r_shadowMapPointLights, "0");
	R_ClassicInteractionDomain_ResetFrame();
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	R_ClassicInteractionDomain_InitView(&state.views[0], nullptr, 0);
	state.numViews = 1;
	classicInteractionDomainLight_s *light = AddLight(&lights[0], 0);
	AddCasters(light, CIDC_MAP_GLOBAL_STATIC, 1);
	classicInteractionBuildError_s error;
	R_ClassicInteractionDomain_ClearError(&error);
	EXPECT_FALSE(R_ClassicInteractionDomain_BuildShadowMapPasses(&state.views[0], light, 0, &error));
	EXPECT_EQ(error.failure, CIDF_SHADOW_MAP);
	// The detail is the receiver's index plus one, so 1 names the local receiver, the same one
	// that error.receiver gives as 0. The reference test checks this relation for both receivers.
	EXPECT_EQ(error.detail, 1);
	EXPECT_EQ(error.receiver, 0);
}

TEST_F(ShadowMapPassTest, UnusableSettingsAndTilesFailTheLight) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		const char *what;
		// Each case writes originX and planeX whatever its kind of light. The values 10 and 0.5
		// are what the fixture's lights already hold, so a row changes its light only where it
		// says NaN.
		bool point;
		float originX;
		float planeX;
		int driverMaximum;
		int failure, detail;
	};
	// The last row separates two limits. A point light's face size is clamped up to 128 when the
	// cvar asks for less, but a driver maximum of 64 rules 128 out altogether, so the projected
	// light fails instead of getting a smaller tile.
	const Case cases[] = {
	    {"a sound point light", true, 10.0f, 0.5f, 0, CIDF_NONE, -1},
	    {"a point light at a NaN origin", true, nan, 0.5f, 0, CIDF_NONFINITE_VALUE, 21},
	    {"a sound projected light", false, 10.0f, 0.5f, 0, CIDF_NONE, -1},
	    {"a projected light with a NaN plane", false, 10.0f, nan, 0, CIDF_NONFINITE_VALUE, 22},
	    {"a projected light whose tile cannot be 128", false, 10.0f, 0.5f, 64, CIDF_SHADOW_MAP, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		R_ClassicInteractionDomain_ResetFrame();
		glConfig.maxTextureSize = c.driverMaximum;
		classicInteractionDomainView_s *view = AddView();
		viewLight_s viewLight = c.point ? PointLight() : ProjectedLight();
		// Changed before the light is added and planned, so the planner meets the bad value in its
		// input. The view light lives for the whole iteration, as the record made from it needs.
		viewLight.globalOrigin.x = c.originX;
		viewLight.projectionPlanes[0][0] = c.planeX;
		classicInteractionDomainLight_s *light = AddLight(&viewLight, 3);
		AddCasters(light, CIDC_MAP_GLOBAL_STATIC, 2);
		classicInteractionBuildError_s error;
		R_ClassicInteractionDomain_ClearError(&error);
		const bool built = R_ClassicInteractionDomain_BuildShadowMapPasses(view, light, view->firstLight, &error);
		EXPECT_EQ(built, c.failure == CIDF_NONE);
		EXPECT_EQ(error.failure, c.failure);
		EXPECT_EQ(error.detail, c.detail);
		const int passes = R_ClassicInteractionDomain_MutableState().numShadowMapPasses;
		if (built) {
			// One pass for the local receivers and one for the global ones, both fed by the same
			// two global casters.
			EXPECT_EQ(passes, 2);
			const classicInteractionDomainShadowMapPass_s &pass = R_ClassicInteractionDomain_MutableState().shadowMapPasses[0];
			EXPECT_EQ(pass.mode, c.point ? CIDS_POINT : CIDS_PROJECTED);
			EXPECT_EQ(pass.projectedState.valid, !c.point);
			EXPECT_EQ(pass.pointSettings.enabled, c.point ? 1 : 0);
		} else {
			// The light sits in slot 0 but was added with ordinal 3, so this tells the two apart.
			// The failed build must also leave no pass counted.
			EXPECT_EQ(error.light, 3);
			EXPECT_EQ(passes, 0);
		}
	}
}

// The fields of one plan case, in the order interaction_shadow.py reads them.
struct PlanCase {
	// A case is written as one line of 46 integers: these six, then counts, words, volumes,
	// external and modes with 10, 7, 10, 10 and 3 values. The writer and the script must change
	// together, as nothing in the line names its columns.
	int point, usable, hasLocal, hasGlobal, hasTranslucent, translucentReceivers;
	// counts, volumes and external are indexed by caster chain, words by feature word, and modes
	// by receiver: local, global, translucent. For each chain external <= volumes <= counts holds.
	int counts[10], words[7], volumes[10], external[10], modes[3];
};

TEST_F(ShadowMapPassTest, PassDecisionsAndPlannedVolumesMatchTheReference) {
	// A fixed seed with plain remainders instead of a library distribution gives the same 3000
	// cases with every standard library, since the engine's output is fixed by the standard and a
	// distribution's is not. Adding or moving a draw changes all the cases after it.
	std::mt19937 rng(155);
	std::vector<PlanCase> cases(3000);
	for (PlanCase &c : cases) {
		const int kind = int(rng() % 3); // projected, point with point maps, point without
		c.point = kind != 0;
		c.usable = kind != 2;
		c.hasLocal = int(rng() % 4 != 0);
		c.hasGlobal = int(rng() % 4 != 0);
		c.hasTranslucent = int(rng() % 2);
		c.translucentReceivers = int(rng() % 2);
		for (int ch = 0; ch < 10; ch++) {
			// Chains 6 and 7 are the translucent map chains, which planning refuses outright, so
			// they stay empty here. The refusal has its own test.
			const bool translucent = ch == 6 || ch == 7;
			// The condition covers the whole "or", and the count is drawn only when it is false. A
			// chain outside the two translucent ones is therefore empty in 5 of 9 draws and
			// otherwise holds 1 or 2 casters.
			c.counts[ch] = translucent || rng() % 3 == 0 ? 0 : int(rng() % 3);
			c.volumes[ch] = c.counts[ch] > 0 ? int(rng() % (c.counts[ch] + 1)) : 0;
			c.external[ch] = c.volumes[ch] > 0 ? int(rng() % (c.volumes[ch] + 1)) : 0;
		}
		for (int &w : c.words) {
			// Values up to 3 cover the bits of both receivers that get a pass: 1 for local and 2
			// for global. Zero comes up in 5 of 8 draws, so words that are wholly clear are well
			// represented.
			w = rng() % 2 == 0 ? 0 : int(rng() % 4);
		}
		// As the stencil step leaves them: stencil or nothing.
		for (int &m : c.modes) {
			m = int(rng() % 2);
		}
	}
	ScopedTempDir dir("shadow-map-plan");
	const std::string in = dir.Path() + "/plan.txt", out = dir.Path() + "/expected.txt";
	FILE *f = std::fopen(in.c_str(), "w");
	ASSERT_NE(f, nullptr);
	std::vector<std::string> lines;
	for (const PlanCase &c : cases) {
		std::string line = std::to_string(c.point);
		for (int v : {c.usable, c.hasLocal, c.hasGlobal, c.hasTranslucent, c.translucentReceivers}) {
			line += " " + std::to_string(v);
		}
		for (const int *field : {c.counts, c.words, c.volumes, c.external, c.modes}) {
			// The arrays have decayed to pointers in the braced list and lost their lengths, so
			// the length is found again by comparing addresses. A new array of another size needs
			// its own branch here.
			const int n = field == c.words ? 7 : field == c.modes ? 3 : 10;
			for (int k = 0; k < n; k++) {
				line += " " + std::to_string(field[k]);
			}
		}
		std::fprintf(f, "%s\n", line.c_str());
		lines.push_back(line);
	}
	// Closing flushes the buffered lines, which must be on disk before the script is started to
	// read them.
	std::fclose(f);
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/interaction_shadow.py";
	const CommandResult run =
	    RunCommand("/usr/bin/python3 " + ShellQuote(script) + " plan " + ShellQuote(in) + " " + ShellQuote(out));
	ASSERT_EQ(run.status, 0) << run.out;
	f = std::fopen(out.c_str(), "r");
	ASSERT_NE(f, nullptr);

	// Tallies of the outcomes met, checked after the loop. Without them a change to the generator
	// could stop producing, say, hybrids, and the comparison would still pass.
	int made = 0, failed = 0, hybrid = 0, aliased = 0, shared = 0;
	for (size_t i = 0; i < cases.size(); i++) {
		const PlanCase &c = cases[i];
		SCOPED_TRACE("case " + std::to_string(i) + ": " + lines[i]);
		// The script answers each case with 21 integers: the failure at 0, seven for the local
		// pass from 1, seven for the global pass from 8, the three receiver modes from 15, then
		// volumes, external volumes and the stencil need at 18, 19 and 20. All are read before any
		// branch, so a failing case still leaves the file at the start of the next answer.
		int expected[21];
		for (int &v : expected) {
			ASSERT_EQ(std::fscanf(f, "%d", &v), 1);
		}
		R_ClassicInteractionDomain_ResetFrame();
		// Every case pushes two more entries onto the fixture's scope, and each remembers the
		// value of the case before. Only the reverse unwinding in TearDown brings back the
		// original values.
		cvars.Set(r_shadowMapPointLights, c.usable ? "1" : "0");
		cvars.Set(r_shadowMapTranslucentReceivers, c.translucentReceivers ? "1" : "0");
		classicInteractionDomainView_s *view = AddView();
		viewLight_s viewLight = c.point ? PointLight() : ProjectedLight();
		viewLight.localInteractions = c.hasLocal ? &receiver : nullptr;
		viewLight.globalInteractions = c.hasGlobal ? &receiver : nullptr;
		viewLight.translucentInteractions = c.hasTranslucent ? &receiver : nullptr;
		// This order is a contract with two others: the word columns of the input line and the
		// pass's lightFeatures, which must hold the same seven values in the same order.
		uint32_t *words[7] = {&viewLight.shadowFlags,       &viewLight.casterVolumeMissingMask,
		                      &viewLight.mapCoveredVolumeMask, &viewLight.fallbackFailedMask,
		                      &viewLight.pendingShadowFlags, &viewLight.prelightShadowBits,
		                      &viewLight.linkedPrelightBits};
		for (int w = 0; w < 7; w++) {
			*words[w] = uint32_t(c.words[w]);
		}
		classicInteractionDomainLight_s *light = AddLight(&viewLight, 0);
		for (int ch = 0; ch < 10; ch++) {
			// Odd cases give the last caster of each non-empty chain from 2 to 5 an alpha stage.
			// These chains feed the map passes, so in an odd case a pass with any map caster must
			// report the alpha feature, and in an even case none may.
			AddCasters(light, ch, c.counts[ch], c.volumes[ch], c.external[ch], ch >= 2 && ch <= 5 ? int(i % 2) : 0);
		}
		// Written after AddLight, since initialising the record comes first, and before the build,
		// which replaces a mode where a map takes over.
		for (int r = 0; r < 3; r++) {
			light->receiverShadowMode[r] = classicInteractionDomainShadowMode_t(c.modes[r]);
		}
		classicInteractionBuildError_s error;
		R_ClassicInteractionDomain_ClearError(&error);
		const bool built = R_ClassicInteractionDomain_BuildShadowMapPasses(view, light, view->firstLight, &error);
		// The value is 0 for a plan that succeeds and otherwise the failing receiver's index plus
		// one. The rest of the answer has already been read, so the case can be left here.
		if (expected[0] != 0) {
			failed++;
			EXPECT_FALSE(built);
			EXPECT_EQ(error.failure, CIDF_SHADOW_MAP);
			EXPECT_EQ(error.detail, expected[0]);
			EXPECT_EQ(error.receiver, expected[0] - 1);
			EXPECT_EQ(error.pass, 0);
			continue;
		}
		ASSERT_TRUE(built) << error.failure << " " << error.detail;
		const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
		for (int r = 0; r < 2; r++) {
			// Seven values for each receiver: mode, map casters, supplement casters, alias and
			// three flags. For the global receiver they start at 1 + 7 = 8. A negative mode says
			// that the receiver gets no pass, and the light must then hold -1.
			const int *e = expected + 1 + 7 * r;
			if (e[0] < 0) {
				EXPECT_EQ(light->shadowMapPass[r], -1) << "receiver " << r;
				continue;
			}
			ASSERT_GE(light->shadowMapPass[r], 0) << "receiver " << r;
			const classicInteractionDomainShadowMapPass_s &pass = state.shadowMapPasses[light->shadowMapPass[r]];
			made++;
			hybrid += pass.mode == CIDS_HYBRID;
			aliased += pass.alias;
			EXPECT_EQ(int(pass.mode), e[0]) << "receiver " << r;
			EXPECT_EQ(pass.mapCasters, e[1]);
			EXPECT_EQ(pass.supplementCasters, e[2]);
			EXPECT_EQ(int(pass.alias), e[3]);
			EXPECT_EQ(pass.mapReceiver, e[3] ? 0 : r);
			EXPECT_EQ(int(pass.flags[0]), e[4]);
			EXPECT_EQ(int(pass.flags[1]), e[5]);
			EXPECT_EQ(int(pass.flags[2]), e[6]);
			EXPECT_EQ(pass.stencilUse, pass.mode == CIDS_HYBRID ? 2 : 1);
			// Receivers 0 and 1 get the values 1 and 2, which are single bits. The sum r + 1 would
			// no longer be one for receiver 2, which has a mode but no pass of its own.
			EXPECT_EQ(pass.receiverBit, r + 1);
			EXPECT_EQ(pass.features[2], i % 2 == 1 && e[1] > 0);
			// Alpha-staged casters and the static cache exclude each other: a pass that reports
			// the alpha feature may not be marked as cached.
			EXPECT_FALSE(pass.staticCache && pass.features[2]);
			for (int w = 0; w < 7; w++) {
				EXPECT_EQ(pass.lightFeatures[w], c.words[w]);
			}
		}
		// Must follow the build. The build may turn stencil receivers into map or hybrid ones, and
		// the work is counted from the modes it leaves behind.
		R_ClassicInteractionDomain_RecomputePlannedStencilWork(light);
		for (int r = 0; r < 3; r++) {
			EXPECT_EQ(int(light->receiverShadowMode[r]), expected[15 + r]) << "receiver " << r;
		}
		EXPECT_EQ(light->shadowVolumes, expected[18]);
		EXPECT_EQ(light->externalVolumes, expected[19]);
		EXPECT_EQ(int(light->needsStencil), expected[20]);
		// Both receivers draw the global stencil chain here, so a count made per receiver would
		// include its volumes twice.
		shared += light->receiverShadowMode[0] == CIDS_STENCIL && light->receiverShadowMode[1] == CIDS_STENCIL &&
		          c.volumes[0] > 0;
		// The EXPECT checks above do not stop the loop, so it ends at the first bad case instead
		// of repeating one fault through thousands of them.
		if (HasFailure()) {
			break;
		}
	}
	std::fclose(f);
	// The table reaches every outcome.
	EXPECT_GT(made, 100);
	EXPECT_GT(failed, 100);
	EXPECT_GT(hybrid, 20);
	EXPECT_GT(aliased, 20);
	EXPECT_GT(shared, 20);
}

// Local receivers take the global chain, while global and translucent ones take the global and the
// local chain. Stencil modes use the stencil chains and hybrid modes the supplements, and a chain
// wanted twice counts once. Hybrid local with stencil global needs supplement global 4 plus
// stencil 3 + 2, so 9 volumes, of which 1 is external.
TEST_F(ShadowMapPassTest, PlannedStencilWorkCountsEachChainOnce) {
	struct Case {
		const char *what;
		classicInteractionDomainShadowMode_t modes[3];
		int volumes, external;
		bool needsStencil;
	};
	// Chain volumes: global 3 (1 external), local 2, supplement global 4, supplement local 5 (2
	// external); every chain also holds one caster without a volume.
	const Case cases[] = {
	    {"stencil receivers share the global chain", {CIDS_STENCIL, CIDS_STENCIL, CIDS_NONE}, 5, 1, true},
	    {"the local receiver alone", {CIDS_STENCIL, CIDS_NONE, CIDS_NONE}, 3, 1, true},
	    {"translucent like global", {CIDS_NONE, CIDS_NONE, CIDS_STENCIL}, 5, 1, true},
	    {"hybrid receivers draw the supplements", {CIDS_HYBRID, CIDS_HYBRID, CIDS_HYBRID}, 9, 2, true},
	    {"hybrid local, stencil global", {CIDS_HYBRID, CIDS_STENCIL, CIDS_NONE}, 9, 1, true},
	    {"map-only receivers", {CIDS_POINT, CIDS_PROJECTED, CIDS_POINT}, 0, 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		R_ClassicInteractionDomain_ResetFrame();
		viewLight_s viewLight = PointLight();
		classicInteractionDomainLight_s *light = AddLight(&viewLight, 0);
		AddCasters(light, CIDC_STENCIL_GLOBAL, 4, 3, 1);
		AddCasters(light, CIDC_STENCIL_LOCAL, 3, 2, 0);
		AddCasters(light, CIDC_SUPPLEMENT_GLOBAL, 5, 4, 0);
		AddCasters(light, CIDC_SUPPLEMENT_LOCAL, 6, 5, 2);
		// Preset to a wrong total, so the function has to replace the old figures and not add to
		// them. The map-only row must bring both down to 0.
		light->shadowVolumes = light->externalVolumes = 100;
		for (int r = 0; r < 3; r++) {
			light->receiverShadowMode[r] = c.modes[r];
		}
		R_ClassicInteractionDomain_RecomputePlannedStencilWork(light);
		EXPECT_EQ(light->shadowVolumes, c.volumes);
		EXPECT_EQ(light->externalVolumes, c.external);
		EXPECT_EQ(light->needsStencil, c.needsStencil);
	}
}

TEST_F(ShadowMapPassTest, ThePassPoolHoldsExactly8192Passes) {
	classicInteractionDomainView_s *view = AddView();
	viewLight_s viewLight = PointLight();
	classicInteractionDomainLight_s *light = AddLight(&viewLight, 5);
	AddCasters(light, CIDC_MAP_GLOBAL_STATIC, 1);
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	// Moves the counter alone, which leaves exactly one free slot at index 8191 without building
	// the passes in front of it.
	state.numShadowMapPasses = CLASSIC_INTERACTION_MAX_SHADOW_MAP_PASSES - 1;
	classicInteractionBuildError_s error;
	R_ClassicInteractionDomain_ClearError(&error);
	// The local pass takes the last slot; the global one is the 8193rd.
	EXPECT_FALSE(R_ClassicInteractionDomain_BuildShadowMapPasses(view, light, view->firstLight, &error));
	EXPECT_EQ(light->shadowMapPass[0], CLASSIC_INTERACTION_MAX_SHADOW_MAP_PASSES - 1);
	// The overflow is reported with the pool's size as detail and the receiver that found no room.
	// The local pass made just before stays in its slot and stays counted, so a failed build does
	// not roll back.
	EXPECT_EQ(error.failure, CIDF_SHADOW_CASTER_POOL_OVERFLOW);
	EXPECT_EQ(error.detail, CLASSIC_INTERACTION_MAX_SHADOW_MAP_PASSES);
	EXPECT_EQ(error.light, 5);
	EXPECT_EQ(error.receiver, 1);
	EXPECT_EQ(state.numShadowMapPasses, CLASSIC_INTERACTION_MAX_SHADOW_MAP_PASSES);
}

// A local receiver's map holds the global casters, and a global receiver's map holds the global
// and the local ones. When the local chains are empty both maps would have the same content, so
// one can serve both, provided a local pass exists to own it.
TEST_F(ShadowMapPassTest, TheGlobalPassSamplesTheLocalMapOnlyWithoutLocalCasters) {
	struct Case {
		const char *what;
		int localStatic, localDynamic;
		bool hasLocal;
		bool alias;
	};
	const Case cases[] = {
	    {"no local casters", 0, 0, true, true},
	    {"a local static caster", 1, 0, true, false},
	    {"a local dynamic caster", 0, 1, true, false},
	    {"no local pass to share", 0, 0, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		R_ClassicInteractionDomain_ResetFrame();
		classicInteractionDomainView_s *view = AddView();
		viewLight_s viewLight = ProjectedLight();
		viewLight.localInteractions = c.hasLocal ? &receiver : nullptr;
		classicInteractionDomainLight_s *light = AddLight(&viewLight, 0);
		AddCasters(light, CIDC_MAP_GLOBAL_STATIC, 1);
		AddCasters(light, CIDC_MAP_LOCAL_STATIC, c.localStatic);
		AddCasters(light, CIDC_MAP_LOCAL_DYNAMIC, c.localDynamic);
		classicInteractionBuildError_s error;
		R_ClassicInteractionDomain_ClearError(&error);
		ASSERT_TRUE(R_ClassicInteractionDomain_BuildShadowMapPasses(view, light, view->firstLight, &error));
		ASSERT_GE(light->shadowMapPass[1], 0);
		const classicInteractionDomainShadowMapPass_s &global =
		    R_ClassicInteractionDomain_MutableState().shadowMapPasses[light->shadowMapPass[1]];
		EXPECT_EQ(global.alias, c.alias);
		EXPECT_EQ(global.mapReceiver, c.alias ? 0 : 1);
		// The caster count describes what the pass needs, not what it draws itself: an aliased
		// pass still reports its one global caster, and a static local caster makes it 1 + 1 = 2.
		EXPECT_EQ(global.mapCasters, 1 + c.localStatic + c.localDynamic);
	}
}

TEST_F(ShadowMapPassTest, PlanningRefusesTranslucentMapChainsAndAMissingStencilPass) {
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame());
	drawSurf_s caster;
	struct Case {
		const char *what;
		const drawSurf_s *viewLight_s::*chain;
		int stencilPass;
		int failure, detail;
	};
	// For a refused chain the detail is the chain's index, 6 or 7. In the other two rows it stays
	// at -1, as in an error that was just cleared.
	const Case cases[] = {
	    {"a global translucent chain", &viewLight_s::translucentGlobalCasters, 0, CIDF_SHADOW_MAP, 6},
	    {"a local translucent chain", &viewLight_s::translucentLocalCasters, 0, CIDF_SHADOW_MAP, 7},
	    {"stencil shadows without a stencil pass", &viewLight_s::globalShadows, -1, CIDF_SHADOW_PACKET_MISMATCH, -1},
	    {"no shadow chains", nullptr, -1, CIDF_NONE, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		R_ClassicInteractionDomain_ResetFrame();
		classicInteractionDomainView_s *view = AddView();
		view->stencilShadowPass = c.stencilPass;
		viewLight_s viewLight = PointLight();
		// The row without chains has a null member pointer, and applying that to an object is
		// undefined.
		if (c.chain != nullptr) {
			viewLight.*c.chain = &caster;
		}
		classicInteractionDomainLight_s *light = AddLight(&viewLight, 2);
		// Both packet ranges are empty and the frame holds no passes, so the refusals have to come
		// from the light's chains and the view's pass index, before a packet is needed.
		classicInteractionShadowCursors_s cursors = {0, 0, 0, 0};
		classicInteractionBuildError_s error;
		R_ClassicInteractionDomain_ClearError(&error);
		const bool planned =
		    R_ClassicInteractionDomain_PlanLightShadows(frame.get(), view, light, &cursors, view->firstLight, &error);
		EXPECT_EQ(planned, c.failure == CIDF_NONE);
		EXPECT_EQ(error.failure, c.failure);
		EXPECT_EQ(error.detail, c.detail);
		if (!planned) {
			EXPECT_EQ(error.light, 2);
		}
		// Holds for the successful row too: the light has receivers there but no casters, so there
		// is nothing to put in a map.
		EXPECT_EQ(R_ClassicInteractionDomain_MutableState().numShadowMapPasses, 0);
	}
}

// One point light's whole planning over the packets the front end's capture writes for it: two
// global and one local stencil volume, one dynamic global map caster and one global supplement
// volume. What the feature words decide shows in the receivers' modes and the volumes left.
class PlanningCaptureTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The global render system is pointed at tr before the frame data is initialised, and
		// TearDown restores it after the frame data is shut down. The other globals changed below
		// are saved for the same reason: they outlive the fixture.
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		savedImages = globalImages;
		globalImages = nullptr;
		savedFrameCount = tr.frameCount;
		savedBackEndFrameCount = backEnd.frameCount;
		// The front end and the back end are put on the same frame number, so a check of one
		// against the other sees a single current frame.
		tr.frameCount = backEnd.frameCount = 12;
		savedMaxTexture = glConfig.maxTextureSize;
		glConfig.maxTextureSize = 0;
		MaterialBuilder(lightMaterial).AddStage();
		casterMaterial.coverage = COVERAGE_OPAQUE;
		// Equal to the length of the registers array that Surface attaches to surfaces with a
		// material, so each register index the material may use lies within it.
		casterMaterial.registerCount = 16;
		MaterialBuilder(casterMaterial).AddStage();
		for (int i = 0; i < 36; i++) {
			// The indexes cycle through 0 to 3, so they stay within the four vertices that Surface
			// declares.
			indexes[i] = i % 4;
		}
		view.entities = &space;
		view.viewportRect = {0, 0, 99, 99, 0.0f, 1.0f};
		tr.viewDef = &view;
		renderBackendCaps_s caps{};
		caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
		R_ClassicInteractionDomain_ResetFrame();
		cvars.Set(r_useShadowMap, "1");
		cvars.Set(r_shadows, "1");
		cvars.Set(r_shadowMapPointLights, "1");
		cvars.Set(r_useExternalShadows, "0");
	}
	void TearDown() override {
		cvars.Clear();
		R_ClassicInteractionDomain_ResetFrame();
		// The resource table is shut down before the materials are freed, so it is gone by the
		// time their data is. tr.viewDef is cleared as well, since it points to a member of this
		// fixture.
		R_MaterialResourceTable_Shutdown();
		casterMaterial.FreeData();
		lightMaterial.FreeData();
		tr.viewDef = nullptr;
		tr.frameCount = savedFrameCount;
		backEnd.frameCount = savedBackEndFrameCount;
		glConfig.maxTextureSize = savedMaxTexture;
		globalImages = savedImages;
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
	}
	drawSurf_s *Surface(const kaMaterial *material = nullptr) {
		// Both containers are deques because adding at the end leaves references to earlier
		// elements valid. The chains and lights keep raw pointers to these surfaces while later
		// calls add more, which a vector could break by moving them.
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 4;
		t.verts = verts;
		t.numIndexes = 36;
		t.indexes = indexes;
		// The index counts are nested prefixes of one list: 36 in all, 24 without the front caps
		// and 18 without any caps. All three are whole numbers of triangles. The eight shadow
		// vertices are two for each of the four vertices.
		t.numIndexesWithoutFrontCaps = 24;
		t.numIndexesWithoutCaps = 18;
		t.shadowVerts = shadowVerts;
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = &t;
		s.entity = &space;
		s.surfMaterial = material;
		s.registers = material != nullptr ? registers : nullptr;
		s.clipRect = {2, 3, 40, 50, 0.0f, 1.0f};
		return &s;
	}
	// Links the surfaces in the order given and returns the first, or null for an empty list. Pass
	// surfaces fresh from Surface: each has a single link, so one surface cannot be in two chains,
	// and the last one's link is left untouched.
	const drawSurf_s *Chain(std::initializer_list<drawSurf_s *> list) {
		drawSurf_s *previous = nullptr;
		for (drawSurf_s *s : list) {
			if (previous != nullptr) {
				previous->nextInChain = s;
			}
			previous = s;
		}
		return list.size() > 0 ? *list.begin() : nullptr;
	}
	// Gives the first pass of the category or -1, so callers check the result before indexing the
	// frame with it.
	int PassOf(renderPassCategory_t category) const {
		for (int i = 0; i < frame->NumPasses(); i++) {
			if (frame->Pass(i).category == category) {
				return i;
			}
		}
		return -1;
	}

	ScopedConsoleSystems console;
	CVarScope cvars;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaImageManager *savedImages = nullptr;
	int savedFrameCount = 0, savedBackEndFrameCount = 0, savedMaxTexture = 0;
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	kaMaterial lightMaterial, casterMaterial;
	std::deque<srfTriangles_s> tris;
	std::deque<drawSurf_s> surfaces;
	viewEntity_s space;
	viewDef_s view;
	glIndex_t indexes[36] = {};
	kaDrawVert verts[4] = {};
	shadowCache_s shadowVerts[8] = {};
	float registers[16] = {};
};

TEST_F(PlanningCaptureTest, MapsAndHybridFollowTheClassicLoopWhateverTheFeatureWordsSay) {
	struct Case {
		const char *what;
		// A mask of 3 sets the bits of both the local and the global receiver.
		uint32_t volumeMissing, fallbackFailed;
		bool supplement;
		classicInteractionDomainShadowMode_t modes[2];
		int passes, volumes;
	};
	const Case cases[] = {
	    // As the classic light loop decides: map casters make a map, supplement volumes a hybrid.
	    {"no feature bit: maps alone", 0, 0, false, {CIDS_POINT, CIDS_POINT}, 2, 0},
	    {"volumes left to the map: maps alone", 3, 0, false, {CIDS_POINT, CIDS_POINT}, 2, 0},
	    {"volumes missing: maps with the supplement volume", 3, 0, true, {CIDS_HYBRID, CIDS_HYBRID}, 2, 1},
	    {"no feature bit with a supplement: hybrid", 0, 0, true, {CIDS_HYBRID, CIDS_HYBRID}, 2, 1},
	    {"a failed supplement link: still hybrid", 3, 3, true, {CIDS_HYBRID, CIDS_HYBRID}, 2, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		R_ClassicInteractionDomain_ResetFrame();
		viewLight_s light;
		light.isPoint = true;
		light.radius = kaVec3(200, 200, 200);
		light.globalOrigin = kaVec3(10, 20, 30);
		light.lightMaterial = &lightMaterial;
		light.localInteractions = Surface();
		light.globalInteractions = Surface();
		light.globalShadows = Chain({Surface(), Surface()});
		light.localShadows = Chain({Surface()});
		light.dynamicGlobalCasters = Chain({Surface(&casterMaterial)});
		light.globalFallbackShadows = c.supplement ? Chain({Surface()}) : nullptr;
		light.casterVolumeMissingMask = c.volumeMissing;
		light.fallbackFailedMask = c.fallbackFailed;
		// The capture walks the view's lights, so the light's lists are complete before it is
		// linked here. The light lives for one iteration only, which is why the pointer is cleared
		// at the end of the loop body.
		view.lights = &light;
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		// As the front end adds a render view: its scene, then its passes.
		ASSERT_TRUE(frame->AddScene(&view, false));
		R_ScenePackets_AddDrawView(*frame, &view);
		R_MaterialResourceTable_PrepareFrame(*frame);

		classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
		// Filled by hand and not through AddView, because both pass indexes must be those of the
		// passes that the capture wrote into the frame.
		classicInteractionDomainView_s *domainView = &state.views[state.numViews++];
		R_ClassicInteractionDomain_InitView(domainView, &view, 0);
		domainView->stencilShadowPass = PassOf(RPC_STENCIL_SHADOW);
		domainView->shadowMapPass = PassOf(RPC_SHADOW_MAP);
		ASSERT_GE(domainView->stencilShadowPass, 0);
		ASSERT_GE(domainView->shadowMapPass, 0);
		const scenePacketPass_s &stencil = frame->Pass(domainView->stencilShadowPass);
		const scenePacketPass_s &maps = frame->Pass(domainView->shadowMapPass);
		// Two global volumes and one local make three stencil packets. The supplement volume does
		// not count here: it travels in the shadow-map pass behind the single map caster, which
		// makes two packets there.
		ASSERT_EQ(stencil.drawPacketCount, 3);
		ASSERT_EQ(maps.drawPacketCount, c.supplement ? 2 : 1);
		// Two half-open ranges of packet indexes, each a cursor and its end. Planning moves the
		// cursors as it matches packets to the light's chains, so a cursor short of its end would
		// mean a packet that no chain claimed.
		classicInteractionShadowCursors_s cursors = {stencil.firstDrawPacket,
		                                             stencil.firstDrawPacket + stencil.drawPacketCount,
		                                             maps.firstDrawPacket, maps.firstDrawPacket + maps.drawPacketCount};
		classicInteractionDomainLight_s *record = AddLight(&light, 0);
		classicInteractionBuildError_s error;
		R_ClassicInteractionDomain_ClearError(&error);
		ASSERT_TRUE(R_ClassicInteractionDomain_PlanLightShadows(frame.get(), domainView, record, &cursors, 0, &error))
		    << ClassicInteractionDomainFailure_Name(error.failure) << " detail " << error.detail << " pass "
		    << error.pass << " packet " << error.drawPacket << " receiver " << error.receiver;
		// Both streams consumed exactly, the supplement after the map casters from the same cursor.
		EXPECT_EQ(cursors.stencilCursor, cursors.stencilPassEnd);
		EXPECT_EQ(cursors.mapCursor, cursors.mapPassEnd);
		// Indexed by chain: two global stencil casters at 0, one local at 1, the dynamic global
		// map caster at 4 and the optional global supplement at 8.
		const int chainCounts[10] = {2, 1, 0, 0, 1, 0, 0, 0, c.supplement ? 1 : 0, 0};
		for (int chain = 0; chain < 10; chain++) {
			EXPECT_EQ(record->numShadowCasters[chain], chainCounts[chain]) << "chain " << chain;
		}
		EXPECT_EQ(record->receiverShadowMode[0], c.modes[0]);
		EXPECT_EQ(record->receiverShadowMode[1], c.modes[1]);
		EXPECT_EQ(record->receiverShadowMode[2], CIDS_NONE);
		EXPECT_EQ(state.numShadowMapPasses, c.passes);
		// The three captured stencil volumes drop out once both receivers use a map. With a
		// supplement both hybrids share its one volume, so the total is 1 and not 2.
		EXPECT_EQ(record->shadowVolumes, c.volumes);
		EXPECT_EQ(record->needsStencil, c.volumes > 0);
		// The view's own mode still reads stencil, although the receivers of its light ended as
		// point or hybrid.
		EXPECT_EQ(domainView->shadowMode, CIDS_STENCIL);
		view.lights = nullptr;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
