// The device's small state (colour ramps, swap interval, multisample bookkeeping, pass policies),
// the start-up migrations, and bring-up over the server's constant GL, where GLEW finds no version.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class RenderDeviceTest : public LibTest {
protected:
	void SetUp() override { kaCVar::RegisterStaticVars(); }
	// Both bypasses and glConfig are process-wide and would otherwise reach the next test. The
	// frame counters are not reset, so a test that depends on one sets it first.
	void TearDown() override {
		R_SetVRSwapIntervalBypass(false);
		R_SetLoadingScreenSwapIntervalBypass(false);
		glConfig = glDeviceConfig_s{};
	}
	// Sets by name and as text, the same way for integer, float and boolean cvars.
	void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }

	ScopedConsoleSystems console;
};

TEST_F(RenderDeviceTest, ColourRampsFollowBrightnessAndGamma) {
	Set("r_brightness", "1");
	Set("r_gamma", "1");
	// The table is computed by this call and not when a cvar changes, so it follows every change
	// of brightness or gamma.
	R_SetColorMappings();
	for (int i = 0; i < 256; i++) {
		// 257 is 65535 / 255, so it spreads the 8-bit index over the full 16 bits: 0 stays 0 and
		// 255 becomes 65535.
		ASSERT_EQ(tr.gammaTable[i], i * 257) << i;
	}
	Set("r_brightness", "2");
	R_SetColorMappings();
	// Brightness 2 doubles the index before it is scaled. 127 becomes 254, the last one in range;
	// 128 would become 256 and is held at the maximum, as is everything above it.
	EXPECT_EQ(tr.gammaTable[127], 254 * 257);
	for (int i = 128; i < 256; i++) {
		ASSERT_EQ(tr.gammaTable[i], 65535) << i;
	}
	Set("r_brightness", "1");
	Set("r_gamma", "2");
	R_SetColorMappings();
	EXPECT_EQ(tr.gammaTable[0], 0);
	// The exponent is 1 / gamma, here 0.5. 64 / 255 is about 0.251 and its root about 0.501, which
	// gives 32832 after rounding. The two ends of the ramp do not move under gamma.
	EXPECT_EQ(tr.gammaTable[64], static_cast<uint16_t>(std::trunc(std::pow(64 / 255.0, 0.5) * 65535 + 0.5)));
	EXPECT_EQ(tr.gammaTable[255], 65535);
}

TEST_F(RenderDeviceTest, TheEffectiveSwapIntervalHonoursBothBypasses) {
	// The VR bypass gives 0 whatever the cvar holds, even -1. The loading bypass gives 0 only
	// while r_disableVSyncDuringLevelLoad is 1; otherwise the cvar's own value comes through.
	struct {
		const char *interval;
		bool vr;
		bool loading;
		const char *disableDuringLoad;
		int expected;
	} cases[] = {
	    {"1", false, false, "1", 1}, {"1", true, false, "1", 0},  {"1", false, true, "1", 0},
	    {"1", false, true, "0", 1},  {"0", true, false, "1", 0},  {"-1", true, true, "0", 0},
	    {"2", false, false, "0", 2},
	};
	for (const auto &c : cases) {
		Set("r_swapInterval", c.interval);
		Set("r_disableVSyncDuringLevelLoad", c.disableDuringLoad);
		// Both bypasses are set in every round, so no case inherits one from the case before.
		R_SetVRSwapIntervalBypass(c.vr);
		R_SetLoadingScreenSwapIntervalBypass(c.loading);
		EXPECT_EQ(R_GetEffectiveSwapInterval(), c.expected) << c.interval << c.vr << c.loading;
		// The loading state is reported as it was set, even where the cvar keeps it from changing
		// the interval.
		EXPECT_EQ(R_LoadingScreenActive(), c.loading);
	}
}

TEST_F(RenderDeviceTest, ABypassMarksTheIntervalOnlyWhenTheResultChanges) {
	Set("r_swapInterval", "1");
	Set("r_disableVSyncDuringLevelLoad", "0");
	R_SetVRSwapIntervalBypass(false);
	R_SetLoadingScreenSwapIntervalBypass(false);
	// The setup itself may leave the mark set, so it is cleared just before the calls under test.
	r_swapInterval.ClearModified();
	R_SetLoadingScreenSwapIntervalBypass(true); // 1 either way
	EXPECT_FALSE(r_swapInterval.IsModified());
	R_SetVRSwapIntervalBypass(true); // 1 becomes 0
	EXPECT_TRUE(r_swapInterval.IsModified());
	// The mark is raised without touching the value: the user's setting stays 1 while the
	// effective interval is 0.
	EXPECT_EQ(r_swapInterval.GetInteger(), 1);
}

TEST_F(RenderDeviceTest, MainSceneSamplesAreStoredOnceAndBelowTwoAsZero) {
	// Starts from a value that is neither 0 nor 4, so each of the two stores shows.
	Set("r_multiSamplesEffective", "3");
	R_PublishMainSceneSamples(1);
	EXPECT_EQ(r_multiSamplesEffective.GetInteger(), 0);
	R_PublishMainSceneSamples(4);
	EXPECT_EQ(r_multiSamplesEffective.GetInteger(), 4);
	// Publishing the same count again must not mark the cvar as changed.
	r_multiSamplesEffective.ClearModified();
	R_PublishMainSceneSamples(4);
	EXPECT_FALSE(r_multiSamplesEffective.IsModified());
}

TEST_F(RenderDeviceTest, ResolveCountsRollOverPerFrameAndASkippedFrameReportsZeros) {
	// Starting at -1 shows that the function really writes both results, zeros included.
	int color = -1;
	int depth = -1;
	// The argument selects the counter: false is colour, true is depth. Frame 101 collects two
	// colour resolves and one depth resolve, and the first count in frame 102 makes those the last
	// frame's figures.
	backEnd.frameCount = 100;
	R_CountMSAAResolve(false);
	backEnd.frameCount = 101;
	R_CountMSAAResolve(false);
	R_CountMSAAResolve(false);
	R_CountMSAAResolve(true);
	backEnd.frameCount = 102;
	R_CountMSAAResolve(true);
	R_GetLastMSAAResolves(color, depth);
	EXPECT_EQ(color, 2);
	EXPECT_EQ(depth, 1);
	// The newest counted frame is 102, which is not the one directly before 104, so its depth
	// resolve must not be reported as the last frame's.
	backEnd.frameCount = 104; // 103 had no resolve
	R_CountMSAAResolve(false);
	R_GetLastMSAAResolves(color, depth);
	EXPECT_EQ(color, 0);
	EXPECT_EQ(depth, 0);
}

// Four samples are requested throughout and r_glesContext stays 0, so the window switch alone
// decides: 0 samples while it is off, 4 once it is on.
TEST_F(RenderDeviceTest, WindowMultisamplingFollowsItsTwoSwitches) {
	Set("r_multiSamples", "4");
	Set("r_glesContext", "0");
	Set("r_glWindowMultisample", "0");
	EXPECT_EQ(R_WindowMultiSamplesForNewDevice(), 0);
	EXPECT_FALSE(R_WindowCarriesMultisampling());
	Set("r_glWindowMultisample", "1");
	EXPECT_EQ(R_WindowMultiSamplesForNewDevice(), 4);
	EXPECT_TRUE(R_WindowCarriesMultisampling());
}

TEST_F(RenderDeviceTest, SSAOPoliciesFollowMethodResolutionAndSamples) {
	// The method is held to 0 through 3, so -2 becomes 0 and 9 becomes 3. Methods 0 to 2 are
	// filtered and 3 is not. With method 2, resolution 1 means full and 2 means half, but method 3
	// stays at full size even with resolution 2.
	struct {
		const char *method, *resolution, *samples;
		int clamped;
		bool filtered, half;
	} cases[] = {
	    {"-2", "0", "20", 0, true, true}, {"2", "1", "20", 2, true, false}, {"2", "2", "32", 2, true, true},
	    {"1", "0", "32", 1, true, false}, {"3", "2", "8", 3, false, false}, {"9", "0", "8", 3, false, false},
	};
	for (const auto &c : cases) {
		Set("r_ssaoMethod", c.method);
		Set("r_ssaoResolution", c.resolution);
		Set("r_ssaoSamples", c.samples);
		EXPECT_EQ(R_SSAOMethod(), c.clamped) << c.method;
		EXPECT_EQ(R_SSAOFiltered(), c.filtered) << c.method;
		EXPECT_EQ(R_SSAOHalfResolution(), c.half) << c.method << c.resolution << c.samples;
	}
	Set("r_ssaoMethod", "2");
	Set("r_ssaoMultiBounceAlbedo", "1.5");
	tr.frameCount = 7;
	float info[4];
	R_SSAOMethodInfo(true, info);
	// The first value is the method number. The second depends on the flag as well and falls to 0
	// when that is false.
	EXPECT_FLOAT_EQ(info[0], 2.0f);
	EXPECT_FLOAT_EQ(info[1], 0.75f);
	EXPECT_FLOAT_EQ(info[2], 1.0f);
	EXPECT_FLOAT_EQ(info[3], 0.0f);
	R_SSAOMethodInfo(false, info);
	EXPECT_FLOAT_EQ(info[1], 0.0f);
}

TEST_F(RenderDeviceTest, AProbeSettleRequestLastsThreeFrames) {
	tr.frameCount = 10;
	R_PBRProbes_RequestSettle();
	tr.frameCount = 13;
	EXPECT_TRUE(R_PBRProbes_SettleRequested());
	tr.frameCount = 14;
	EXPECT_FALSE(R_PBRProbes_SettleRequested());
	// Frame 11 lies within three frames of the request again, so here it is the completed settle
	// that ends it and not its age.
	tr.frameCount = 11;
	R_PBRProbes_SettleDone();
	EXPECT_FALSE(R_PBRProbes_SettleRequested());
}

TEST_F(RenderDeviceTest, TheOldBroadShadowFilterMigratesThroughBothSteps) {
	// With both markers at 0 the two steps run in a single call, and the values checked below are
	// what is left after the second one.
	Set("r_shadowMapContactQualityMigrated", "0");
	Set("r_shadowMapFilterDefaultsMigrated", "0");
	Set("r_shadowMapFilterRadius", "2");
	Set("r_shadowMapPointFilterRadius", "2.5");
	Set("r_shadowMapFilterTaps", "13");
	Set("r_shadowMapPointFilterTaps", "13");
	Set("r_shadowMapPolygonFactor", "0.75");
	Set("r_shadowMapFilterMode", "0");
	R_RunStartupCvarMigrations();
	// The projected radius ends at the 2 it started with, so it proves little alone; the other
	// values and the two messages show that the steps ran.
	EXPECT_FLOAT_EQ(r_shadowMapFilterRadius.GetFloat(), 2.0f);
	EXPECT_FLOAT_EQ(r_shadowMapPointFilterRadius.GetFloat(), 1.0f);
	EXPECT_EQ(r_shadowMapFilterTaps.GetInteger(), 9);
	EXPECT_EQ(r_shadowMapPointFilterTaps.GetInteger(), 9);
	EXPECT_FLOAT_EQ(r_shadowMapPolygonFactor.GetFloat(), 0.25f);
	EXPECT_EQ(r_shadowMapFilterMode.GetInteger(), 2);
	const std::string output = Common().Output();
	EXPECT_NE(output.find("Migrating legacy shadow-map defaults: restoring contact detail and balanced filtering\n"),
	          std::string::npos);
	EXPECT_NE(output.find("Migrating legacy projected shadow filtering: PCSS-lite with a 2 texel minimum radius\n"),
	          std::string::npos);
	EXPECT_TRUE(r_shadowMapContactQualityMigrated.GetBool());
	// Once per configuration.
	Set("r_shadowMapFilterRadius", "0.75");
	Set("r_shadowMapFilterMode", "0");
	R_RunStartupCvarMigrations();
	EXPECT_EQ(r_shadowMapFilterMode.GetInteger(), 0);
}

TEST_F(RenderDeviceTest, OverTheServersConstantGLBringUpStopsAtGlewWithItsSentence) {
	Set("r_windowWidth", "320");
	Set("r_windowHeight", "240");
	// Each attempt raises the counter by one, even one that fails, so the checks compare with the
	// value on entry.
	const int generation = tr.glContextGeneration;
	char error[128] = {};
	// Full screen takes the desktop's size; the server has no display to ask, so the custom size.
	Set("r_fullscreen", "1");
	Set("r_hiddenWindow", "0");
	Set("r_mode", "-2");
	EXPECT_FALSE(R_InitRendererDevice(false, false, error, sizeof(error)));
	EXPECT_STREQ(error, "Failed to init GLEW: Missing GL version");
	EXPECT_EQ(glConfig.windowWidth, r_customWidth.GetInteger());
	// A forced window, or a windowed setting, takes r_windowWidth x r_windowHeight.
	EXPECT_FALSE(R_InitRendererDevice(false, true, error, sizeof(error)));
	EXPECT_STREQ(error, "Failed to init GLEW: Missing GL version");
	EXPECT_EQ(glConfig.windowWidth, 320);
	EXPECT_EQ(tr.glContextGeneration, generation + 2);
	Set("r_fullscreen", "0");
	EXPECT_FALSE(R_InitRendererDevice(false, false, error, sizeof(error)));
	EXPECT_STREQ(error, "Failed to init GLEW: Missing GL version");
	// The attempt fails after the window size and limits have been filled in, so those fields hold
	// values while the device still counts as not initialised.
	EXPECT_FALSE(glConfig.isInitialized);
	EXPECT_EQ(tr.glContextGeneration, generation + 3);
	// The empty strings read back as they are; only a missing one becomes "unknown".
	EXPECT_STREQ(glConfig.vendorString, "");
	EXPECT_EQ(glConfig.maxTextureSize, 1024);
	EXPECT_EQ(glConfig.colorBits, 32);
	EXPECT_EQ(glConfig.alphaBits, 8);
	EXPECT_EQ(glConfig.depthBits, 24);
	EXPECT_EQ(glConfig.stencilBits, 8);

	// A buffer of size 0 or none is left alone.
	char untouched[4] = "abc";
	EXPECT_FALSE(R_InitRendererDevice(false, false, untouched, 0));
	EXPECT_STREQ(untouched, "abc");
	// A null buffer is tolerated even when the size claims there is room.
	EXPECT_FALSE(R_InitRendererDevice(false, false, nullptr, 16));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
