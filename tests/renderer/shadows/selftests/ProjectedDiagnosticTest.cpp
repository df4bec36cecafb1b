// The projected diagnostic on the planner started as a low-overhead device starts it: its lines,
// its end state, a failure half-way that still restores every setting, and its guards.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "renderer/shadows/selftests/ProjectedDiagnostic.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "renderer/system/RenderCVars.h"
#include "StartedPlannerFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Every setting the diagnostic changes, at a value none of its own steps uses.
const std::vector<plannerSetting_s> kDiagnosticGuarded = {
    {"r_shadows", "0"},
    {"r_useShadowMap", "0"},
    {"r_shadowMapCSM", "0"},
    {"r_shadowMapProjectedCSM", "0"},
    {"r_shadowMapTranslucentMoments", "1"},
    {"r_shadowMapStaticCache", "1"},
    {"r_shadowMapCacheCSM", "1"},
    {"r_shadowMapCascadeFarMap", "1"},
    {"r_shadowMapReceiverPlaneBias", "1"},
    {"r_shadowMapCascadeStabilize", "0"},
    {"r_shadowMapCascadeCount", "2"},
    {"r_shadowMapSize", "512"},
    {"r_shadowMapFilterTaps", "5"},
    {"r_shadowMapFilterMode", "2"},
    {"r_znear", "2.0"}, // its text, not only its value, comes back
    {"r_shadowMapProjectionPad", "0.05"},
    {"r_shadowMapCascadeDistance", "900"},
    {"r_shadowMapCascadeBlend", "0.3"},
    {"r_shadowMapBias", "0.0004"},
    {"r_shadowMapNormalBias", "0.002"},
    {"r_shadowMapTexelBiasScale", "1.25"},
    {"r_shadowMapFilterRadius", "3.50"},
    {"r_shadowMapDistantFilterScale", "0.8"},
    {"r_shadowMapPCSSLightRadius", "6"},
    {"r_shadowMapPCSSMaxRadius", "12"},
    {"r_rendererBenchmarkPreset", "low"},
};

const char kDiagnosticLightMaterials[] = "lights/defaultProjectedLight\n{\n\t{\n\t\tmap _white\n\t}\n}\n";
const char kDiagnosticFlashlight[] = "gfx/lights/flashlight\n{\n\t{\n\t\tmap _white\n\t}\n}\n";

class ProjectedDiagnosticTest : public StartedPlannerFixture {
protected:
	void Start(bool withFlashlight) {
		StartPlanner((std::string(kDiagnosticLightMaterials) + (withFlashlight ? kDiagnosticFlashlight : "")).c_str(),
		             kDiagnosticGuarded);
	}
	void ExpectRestored() { StartedPlannerFixture::ExpectRestored("projected-diagnostic-complete"); }
};

TEST_F(ProjectedDiagnosticTest, PlansTheSyntheticFlashlightPrintsItsLinesAndLeavesEverythingAsFound) {
	Start(true);
	ASSERT_TRUE(RendererShadowProjectedDiagnostic_RunSelfTest()) << Common().Output();
	const std::string out = Common().Output();
	// The unit tests come first, the bounds test among them.
	const size_t bounds = out.find("Point-face bounds self-test passed: 960 affine cases, ");
	const size_t scene = out.find("SM projected-diagnostic scene=synthetic-flashlight light=1 ");
	ASSERT_NE(bounds, std::string::npos) << out;
	ASSERT_NE(scene, std::string::npos) << out;
	EXPECT_LT(bounds, scene);
	// The light behind the eye gets three cascades in a 2 x 2 block; its S row is padded by
	// 1 / 1.3: (2 * 0.7 - 1) / 64 / 1.3 against the raw 0.7 / 64.
	for (const char *figure :
	     {"SM projected-diagnostic fallbackValidation(light=5 reason=mixed-w-signs cascade=0 samples=23 ",
	      " classification=projected ordinary=1 projectedCSM=1 csm=1 planner(map=cascade policy=mapped cascades=3 "
	      "tiles=3 atlasDiv=2 ",
	      " fallback=none) arb2(cascades=3 tiles=3 atlasDiv=2 ",
	      " projectedTransform(pad=0.150 scale=0.769231 baseS0=0.004808 rawS0=0.010937) ",
	      "SM projected-diagnostic receiverInputs(localLight=-64.00,0.00,0.00,0.0 localView=0.00,0.00,0.00,1.0 ",
	      " bias=0.0001600 normalBias=0.0007500 ", " receiverPlaneBias=0.0 ",
	      " filterRadius=2.00 taps=13 mode=0 pcss=4.00/8.00 cascadeBlend=0.15 cascadeCount=3)\n",
	      "RendererShadowProjectedDiagnostic self-test passed (light=1 classification=projected cascades=3 "
	      "atlasDiv=2 projectedGate=1/1/1/1 ",
	      " sampleValidation(samples=69 valid=69 skipped=0 w=+69/-0/zero0/nan0 invalidNdc=0 mixed=0 reason=none) "
	      "fallbackValidation(reason=mixed-w-signs cascade=0 ",
	      " parity=1 ", " status=projected-diagnostic-complete)\n"}) {
		EXPECT_NE(out.find(figure), std::string::npos) << figure << "\n" << out;
	}
	EXPECT_EQ(out.find("failed"), std::string::npos) << out;
	ExpectRestored();
}

// Without the stock flashlight's material the test stops half-way, after it set every setting and
// planned: its line, false, and everything given back.
TEST_F(ProjectedDiagnosticTest, AFailureHalfWayPrintsItsLineAndRestoresEverything) {
	Start(false);
	EXPECT_FALSE(RendererShadowProjectedDiagnostic_RunSelfTest());
	const std::string out = Common().Output();
	EXPECT_NE(out.find("RendererShadowProjectedDiagnostic self-test failed: could not resolve gfx/lights/flashlight "
	                   "material\n"),
	          std::string::npos)
	    << out;
	EXPECT_EQ(out.find("self-test passed ("), std::string::npos) << out;
	ExpectRestored();
}

TEST_F(ProjectedDiagnosticTest, GuardsRestoreOnAnException) {
	Start(true);
	try {
		const rendererShadowProjectedDiagnosticBoolCVarRestore_t csm(r_shadowMapCSM, true);
		const rendererShadowProjectedDiagnosticIntCVarRestore_t size(r_shadowMapSize, 1024);
		const rendererShadowProjectedDiagnosticFloatCVarRestore_t pad(r_shadowMapProjectionPad, 0.15f);
		EXPECT_TRUE(r_shadowMapCSM.GetBool());
		EXPECT_EQ(r_shadowMapSize.GetInteger(), 1024);
		EXPECT_FLOAT_EQ(r_shadowMapProjectionPad.GetFloat(), 0.15f);
		throw std::runtime_error("half-way");
	} catch (const std::runtime_error &) {
	}
	EXPECT_FALSE(r_shadowMapCSM.GetBool());
	EXPECT_EQ(r_shadowMapSize.GetInteger(), 512);
	EXPECT_STREQ(r_shadowMapProjectionPad.GetString(), "0.05");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
