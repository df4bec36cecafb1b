// The shadow planner's self-test on the planner started as a low-overhead device starts it: its
// passed line and figures, a failure in the class-budget phase that still restores every setting,
// the light material rule, and the guards' restoring on an exception.

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "engine/cvars/CVarSystem.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/DeclFixture.h"
#include "StartedPlannerFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The guarded settings and the values a first launch of the client leaves them at (not their
// defaults): the test must give back what it found.
const std::vector<plannerSetting_s> kGuarded = {
    {"r_shadows", "1"},
    {"r_useShadowMap", "0"},
    {"r_shadowMapCSM", "0"},
    {"r_shadowMapProjectedCSM", "0"},
    {"r_shadowMapTranslucentMoments", "1"},
    {"r_shadowMapStaticCache", "0"},
    {"r_shadowMapCacheCSM", "1"},
    {"r_shadowMapCascadeFarMap", "1"},
    {"r_shadowMapCascadeCount", "2"},
    {"r_shadowMapSize", "512"},
    {"r_shadowMapProjectionPad", "0.05"},
    {"r_shadowMapProjectedCacheSize", "8"},
    {"r_shadowMapPointCacheSize", "64"},
    {"r_shadowMapMaxUpdatesPerView", "3"},
    {"r_rendererBenchmarkPreset", "low"},
};

class PlannerSelfTestTest : public StartedPlannerFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// The projected light casts; the point light's material does not, so the test must fall
		// back to its own white light for it.
		StartPlanner("lights/defaultProjectedLight\n{\n\t{\n\t\tmap _white\n\t}\n}\n"
		             "lights/defaultPointLight\n{\n\tnoShadows\n\t{\n\t\tmap _white\n\t}\n}\n",
		             kGuarded);
	}
	void TearDown() override {
		rendererShadowPlannerPhase7HookForTest = nullptr;
		StartedPlannerFixture::TearDown();
	}
	void ExpectRestored() { StartedPlannerFixture::ExpectRestored("selftest-complete"); }
};

TEST_F(PlannerSelfTestTest, PassesWithItsCoverageAndFiguresAndLeavesEverythingAsFound) {
	ASSERT_TRUE(RendererShadowPlanner_RunSelfTest()) << Common().Output();
	const std::string out = Common().Output();
	EXPECT_NE(out.find("RendererShadowPlanner regression coverage: projected=1 point=1 csm=1 projectedCsmOff=1 "
	                   "budgetFallback=1 cacheReuse=1 fairness=1 throttleHistory=1 casterAdmission=1 "
	                   "receiverFallback=1 lod=1 arb2Parity=4\n"),
	          std::string::npos)
	    << out;
	// The figures the scene is made to give with 16 tiles.
	for (const char *figure :
	     {"RendererShadowPlanner self-test passed (lights=6 descriptors=6 mapped=4 fallback=0 skipped=2 csm=",
	      " projectedGate(on=4/4/0 off=4/0/4 nonProjected=1)", " projectedTransform(pad=0.200 scale=0.714286 ",
	      " sampleValidation(samples=69 valid=69 skipped=0 w=+69/-0/zero0/nan0 invalidNdc=0 mixed=0 reason=none)",
	      " projectedCsmOff=1/1 projectedAtlasDiv=2/1 parity=4 classMapped=0/3/1 classTiles=0/9/6 quotas=8/4/1 ",
	      " lod=21/3/1/1/2/0/0 ", " size=1024 budget=13 atlas=15/16 ", " invariants=0/0/0/0 "}) {
		EXPECT_NE(out.find(figure), std::string::npos) << figure << "\n" << out;
	}
	ExpectRestored();
}

// A class budget that no longer holds fails in its phase with its own line; every setting is still
// given back and the planner left empty.
TEST_F(PlannerSelfTestTest, AFailureInTheClassBudgetPhasePrintsItsLineAndRestoresEverything) {
	rendererShadowPlannerPhase7HookForTest = [](modernShadowPlannerStats_s &stats) { stats.classMapped[1] = 2; };
	EXPECT_FALSE(RendererShadowPlanner_RunSelfTest());
	const std::string out = Common().Output();
	EXPECT_NE(out.find("RendererShadowPlanner self-test failed: CSM-on class budget quotas=8/4/1 tiles=8/12/8 "
	                   "mapped=0/2/1 usedTiles=0/9/6 throttled=0/0/0 total=16\n"),
	          std::string::npos)
	    << out;
	EXPECT_EQ(out.find("self-test passed ("), std::string::npos) << out;
	ExpectRestored();
}

TEST_F(PlannerSelfTestTest, GuardsRestoreOnAnException) {
	try {
		const rendererShadowPlannerIntCVarRestore_t size(r_shadowMapSize, 1024);
		const rendererShadowPlannerBoolCVarRestore_t csm(r_shadowMapCSM, true);
		const rendererShadowPlannerStringCVarRestore_t preset(r_rendererBenchmarkPreset, "baseline");
		EXPECT_EQ(r_shadowMapSize.GetInteger(), 1024);
		EXPECT_STREQ(r_rendererBenchmarkPreset.GetString(), "baseline");
		throw std::runtime_error("half-way");
	} catch (const std::runtime_error &) {
	}
	EXPECT_EQ(r_shadowMapSize.GetInteger(), 512);
	EXPECT_FALSE(r_shadowMapCSM.GetBool());
	EXPECT_STREQ(r_rendererBenchmarkPreset.GetString(), "low");
}

// A material that casts is taken as it is; one that does not, or none, gives the white light that
// always casts, the same one every time.
TEST_F(PlannerSelfTestTest, TheLightMaterialIsOneThatCasts) {
	const kaMaterial *projected = R_ModernShadowPlanner_SelfTestLightShader("lights/defaultProjectedLight");
	ASSERT_NE(projected, nullptr);
	EXPECT_EQ(projected, declManager->FindMaterial("lights/defaultProjectedLight", false));
	const kaMaterial *point = R_ModernShadowPlanner_SelfTestLightShader("lights/defaultPointLight");
	ASSERT_NE(point, nullptr);
	EXPECT_NE(point, declManager->FindMaterial("lights/defaultPointLight", false));
	EXPECT_TRUE(point->LightCastsShadows());
	EXPECT_EQ(R_ModernShadowPlanner_SelfTestLightShader("lights/notDeclared"), point);
}

TEST_F(PlannerSelfTestTest, FloatCloseNeedsBothFinite) {
	EXPECT_TRUE(R_ModernShadowPlanner_FloatClose(1.0f, 1.0005f, 0.001f));
	EXPECT_FALSE(R_ModernShadowPlanner_FloatClose(1.0f, 1.002f, 0.001f));
	EXPECT_FALSE(R_ModernShadowPlanner_FloatClose(std::numeric_limits<float>::infinity(),
	                                              std::numeric_limits<float>::infinity(), 1.0f));
	EXPECT_FALSE(R_ModernShadowPlanner_FloatClose(std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
