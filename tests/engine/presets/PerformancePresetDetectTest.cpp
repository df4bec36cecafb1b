// Recommending a performance preset from the renderer's and the host's facts, the preset check
// and the first-launch choice.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeRenderSystem.h"

#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/presets/PerformancePresetDetect.h"
#include "engine/frame/PlatformProfile.h"
#include "lib/text/CmdArgs.h"
#include "renderer/system/RenderSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::PERFORMANCE_PRESET_TARGET_COUNT;

// The fixture owns the fake renderer and the host figures, and SetUp publishes both through
// globals that the detection code reads. A test changes the inputs by editing these members or by
// clearing renderSystem, then calls the Common_ functions directly.
class PerformancePresetDetectTest : public LibTest {
protected:
	void SetUp() override {
		// Static cvars have to be registered first, because the tests read and write variables
		// such as com_videoRam and r_bloom by object and by name.
		kaCVar::RegisterStaticVars();
		Common_SetPlatformHostRoot((std::string(VELMOR_FIXTURES_DIR) + "/host/desktop").c_str());
		host.systemMemoryMB = 16384;
		host.logicalCpus = 8;
		// A fractional rate just under 144 tells rounding from truncation: the tests expect 144,
		// while cutting off the fraction would give 143.
		host.refreshHz = 143.9f;
		Common_OverridePerformancePresetHostFacts(&host);
		// Expectations such as 1920x1080, 8192 MiB of video memory, GPU class 2 and the name "Fake
		// GPU 3000" rest on this config, since no test sets them itself.
		renderer.config = DesktopGlConfig();
		renderSystem = &renderer;
	}
	// These globals outlive the fixture. renderSystem would be left pointing at a destroyed
	// member, and the dedicated server switch, which one test turns on, would carry over into
	// later tests.
	void TearDown() override {
		renderSystem = nullptr;
		Common_OverridePerformancePresetHostFacts(nullptr);
		Common_SetPlatformHostRoot(nullptr);
		Com_SetDedicatedServer(false);
	}

	static std::vector<std::string> TargetValues() {
		std::vector<std::string> values;
		for (int i = 0; i < PERFORMANCE_PRESET_TARGET_COUNT; i++) {
			const kaCVar *cvar = cvarSystem->Find(velmor::PerformancePresetTargets()[i]);
			values.push_back(cvar != nullptr ? std::string(cvar->GetString()) + "/" + std::to_string(cvar->GetFlags()) : "<none>");
		}
		return values;
	}

	// The line has to include the command name, which becomes argument 0.
	// "autoDetectPerformancePreset now" therefore arrives as two arguments and is refused.
	static bool AutoDetect(const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		return Common_AutoDetectPerformancePresetCommand(args, false);
	}

	// Declared before the other members, so the console systems are constructed first and
	// destroyed last.
	ScopedConsoleSystems console;
	FakeRenderSystem renderer;
	velMorPresetHostFacts_t host;
};

TEST_F(PerformancePresetDetectTest, CaptureNeedsAnInitialisedRenderer) {
	velmor::PerformancePresetSignals signals;
	// 77 differs from the host's 8 CPUs, so it survives only if a failed capture leaves this
	// output field alone.
	signals.logicalCpus = 77;
	kaStr error;
	renderer.config.isInitialized = false;
	EXPECT_FALSE(Common_CapturePerformancePresetSignals(signals, error));
	EXPECT_STREQ(error.c_str(), "Renderer capability observation is unavailable");
	EXPECT_EQ(signals.logicalCpus, 77);

	renderSystem = nullptr;
	// Emptied so that the next comparison cannot pass on the text left by the first failure. A
	// null render system and an uninitialised one report the same message.
	error = "";
	EXPECT_FALSE(Common_CapturePerformancePresetSignals(signals, error));
	EXPECT_STREQ(error.c_str(), "Renderer capability observation is unavailable");
}

TEST_F(PerformancePresetDetectTest, RendererClassFollowsTheShaderPaths) {
	struct caseRow_t {
		const char *version;
		bool glsl, glsl130, usable, arbVertex, arbFragment;
		int maxTexture;
		bool limited, modern, highEnd;
	};
	// The rows bracket the limits. With full GLSL, 4096 textures are high end and 2048 are not.
	// Without usable GLSL, both ARB programs at 2048 avoid the limited class, but 1024 falls into
	// it, and a missing fragment program does so even at 8192. The Vulkan row is modern and high
	// end although its flags are all false and its texture size is 256.
	const caseRow_t cases[] = {
		{"1.3 VULKAN bridge", false, false, false, false, false, 256, false, true, true},
		{"4.6", true, true, true, true, true, 4096, false, true, true},
		{"4.6", true, true, true, true, true, 2048, false, true, false},
		{"4.6", true, true, false, true, true, 8192, false, false, false},
		{"2.1", true, false, true, true, true, 1024, true, false, false},
		{"1.5", false, false, false, true, true, 2048, false, false, false},
		{"1.5", false, false, false, true, true, 1024, true, false, false},
		{"1.5", false, false, false, true, false, 8192, true, false, false},
	};
	// Each pass assigns every config field that the table varies, so no row inherits a value from
	// the one before it.
	for (const caseRow_t &c : cases) {
		renderer.config.versionString = c.version;
		renderer.config.hasGlsl = c.glsl;
		renderer.config.hasGlsl130 = c.glsl130;
		renderer.config.backendCaps.glsl = c.usable;
		renderer.config.hasVertexPrograms = c.arbVertex;
		renderer.config.hasFragmentPrograms = c.arbFragment;
		renderer.config.maxTextureSize = c.maxTexture;
		velmor::PerformancePresetSignals s;
		// A successful capture has to empty the error, which only shows if there was text in it
		// beforehand.
		kaStr error("stale");
		ASSERT_TRUE(Common_CapturePerformancePresetSignals(s, error));
		EXPECT_TRUE(error.IsEmpty());
		// Several rows share a version string, so the texture size is added to tell them apart in
		// a failure message.
		const std::string label = std::string(c.version) + " texture " + std::to_string(c.maxTexture);
		EXPECT_EQ(s.limitedRenderer, c.limited) << label;
		EXPECT_EQ(s.modernRenderer, c.modern) << label;
		EXPECT_EQ(s.highEndRenderer, c.highEnd) << label;
	}
}

TEST_F(PerformancePresetDetectTest, CaptureCopiesHostAndDeviceFacts) {
	renderer.config.rendererString = "Apple GPU (Asahi)";
	// The profile name is written in capitals and still has to be recognised as the Steam Deck.
	com_platformProfile.SetString("STEAMDECK");
	velmor::PerformancePresetSignals s;
	kaStr error;
	ASSERT_TRUE(Common_CapturePerformancePresetSignals(s, error));
	EXPECT_TRUE(s.appleGpu);
	EXPECT_TRUE(s.steamDeckHost);
	EXPECT_FALSE(s.raspberryPiHost);
	EXPECT_FALSE(s.armBoardHost);
	// The budget flag is set although both board flags above are false, so armBoardBudget must not
	// be read as meaning that an ARM board was detected.
	EXPECT_TRUE(s.armBoardBudget);
	EXPECT_EQ(s.systemMemoryMB, 16384);
	EXPECT_EQ(s.videoMemoryMB, 8192);
	EXPECT_EQ(s.gpuClass, 2);
	EXPECT_EQ(s.drawableWidth, 1920);
	EXPECT_EQ(s.drawableHeight, 1080);
	EXPECT_EQ(s.logicalCpus, 8);
	EXPECT_EQ(s.displayHz, 144);

	com_platformProfile.SetString("default");
	// A null renderer string has to be accepted. Because s is reused, this part also shows that a
	// capture writes false over flags an earlier one set, instead of only raising them.
	renderer.config.rendererString = nullptr;
	ASSERT_TRUE(Common_CapturePerformancePresetSignals(s, error));
	EXPECT_FALSE(s.appleGpu);
	EXPECT_FALSE(s.steamDeckHost);
}

TEST_F(PerformancePresetDetectTest, DescriptionNamesTheFactsAndTheResolvedPreset) {
	velmor::PerformancePreset preset{};
	kaStr description;
	// Starts at a value no device reports, so 8192 proves that the optional output was written.
	int videoMemory = -1;
	ASSERT_TRUE(Common_DetectPerformancePreset(preset, description, &videoMemory));
	EXPECT_EQ(videoMemory, 8192);
	velmor::PerformancePresetSignals signals;
	kaStr error;
	ASSERT_TRUE(Common_CapturePerformancePresetSignals(signals, error));
	// Common_DetectPerformancePreset does not hand back the reason code, so the test captures the
	// same facts again and asks the detector for it.
	const int reason = velmor::DetectPerformancePreset(signals).reason;
	// Device and host facts are fixed text here, while scene scale, post AA and frame cap come
	// from the returned preset. The string therefore checks that the description reports the
	// preset the caller actually receives.
	const std::string expected = std::string(Common_PerformancePresetReasonText(reason)) +
	                             "; GPU=discrete, RAM=16384 MiB, dedicated VRAM=8192 MiB (0=unknown/shared), "
	                             "drawable=1920x1080, CPUs=8, scene scale=" +
	                             std::to_string(preset.screenFraction) + "%, post AA=" + std::to_string(preset.postAA) +
	                             ", display=144 Hz (0=unknown), frame cap=" + std::to_string(preset.maxFps);
	EXPECT_EQ(description.c_str(), expected);
	EXPECT_EQ(preset.maxFps, 144);

	renderSystem = nullptr;
	// The video memory pointer may be null. On failure the description carries the error text in
	// place of the facts.
	EXPECT_FALSE(Common_DetectPerformancePreset(preset, description, nullptr));
	EXPECT_STREQ(description.c_str(), "Renderer capability observation is unavailable");
}

TEST_F(PerformancePresetDetectTest, CheckCountsDifferencesIgnoringCaseOfTexts) {
	velmor::PerformancePresetCheck check;
	velmor::PerformancePreset preset{};
	kaStr error;
	ASSERT_TRUE(Common_DetectPerformancePresetCheck(check, preset, error));
	EXPECT_TRUE(check.firstCheck);
	EXPECT_STREQ(check.renderer.c_str(), "Fake GPU 3000");
	// FindPerformancePreset returns a pointer into the preset table, so subtracting the table's
	// start gives the index.
	EXPECT_EQ(check.recommendedIndex, velmor::FindPerformancePreset(preset.name) - velmor::PerformancePresets());
	EXPECT_EQ(check.currentIndex, 4); // the default "balanced"
	EXPECT_FALSE(check.detail.IsEmpty());

	ASSERT_TRUE(Common_ApplyPerformancePreset(preset, true));
	// Once the preset is applied, its benchmark name is stored again in capitals. The live text
	// then differs in its bytes only, and zero differences shows that case is ignored.
	std::string upper(preset.benchmarkPreset);
	for (char &c : upper) {
		c = kaStr::ToUpper(c);
	}
	cvarSystem->SetCVarString("r_rendererBenchmarkPreset", upper.c_str());
	ASSERT_TRUE(Common_DescribePerformancePresetCheck(check, error));
	EXPECT_EQ(check.differences, 0);
	EXPECT_TRUE(check.matches);

	// Picks a value that is sure to differ from the preset: 2 when the preset asks for 1,
	// otherwise 1. Exactly one target is then out of step.
	cvarSystem->SetCVarInteger("image_anisotropy", preset.anisotropy == 1 ? 2 : 1);
	ASSERT_TRUE(Common_DescribePerformancePresetCheck(check, error));
	EXPECT_EQ(check.differences, 1);
	EXPECT_FALSE(check.matches);

	// Applying it changes exactly that one setting, and says so in the singular.
	bool changed = false;
	kaStr message("stale");
	ASSERT_TRUE(Common_ApplyPerformancePresetCheck(changed, message));
	EXPECT_TRUE(changed);
	const std::string out = Common().Output();
	EXPECT_NE(out.find(std::string("Performance preset check: applied '") + preset.name + "' (1 setting changed; "),
	          std::string::npos)
		<< out;
	// Applying the check also records the current version and stores the detected video memory,
	// which is why the check is no longer due afterwards.
	EXPECT_STREQ(com_performancePresetCheck.GetString(), velmor::PerformancePresetSystemVersion());
	EXPECT_EQ(com_videoRam.GetInteger(), 8192);
	EXPECT_FALSE(Common_PerformancePresetCheckDue());

	ASSERT_TRUE(Common_ApplyPerformancePresetCheck(changed, message));
	EXPECT_FALSE(changed);
	// The output still holds the first run's text, but that said "(1 setting changed; ", so this
	// match can only come from the second run. Having nothing to change counts as success, with
	// changed set to false.
	EXPECT_NE(Common().Output().find("(0 settings changed; "), std::string::npos);
}

TEST_F(PerformancePresetDetectTest, CheckWithoutRendererChangesNothing) {
	renderSystem = nullptr;
	const std::vector<std::string> before = TargetValues();
	// Starts as true so that the false expected below has to be written by the failing call.
	bool changed = true;
	kaStr message;
	EXPECT_FALSE(Common_ApplyPerformancePresetCheck(changed, message));
	EXPECT_FALSE(changed);
	EXPECT_EQ(Common().Output(), "Performance preset check: detection unavailable (Renderer capability observation is "
	                             "unavailable); settings were preserved\n");
	EXPECT_EQ(TargetValues(), before);
	// The record stays empty after a failed detection, so the check remains due and can run again
	// once a renderer is available.
	EXPECT_STREQ(com_performancePresetCheck.GetString(), "");
}

TEST_F(PerformancePresetDetectTest, CheckIsDueUntilThisVersionIsRecorded) {
	EXPECT_TRUE(Common_PerformancePresetCheckDue());
	// Passing null is allowed and prints the plain "recorded" wording; the quotes show the
	// previous record, which was empty.
	Common_RecordPerformancePresetCheck(nullptr);
	EXPECT_EQ(Common().Output(), std::string("Performance preset check: recorded version ") +
	                                 velmor::PerformancePresetSystemVersion() + " (was ''; recorded)\n");
	EXPECT_FALSE(Common_PerformancePresetCheckDue());
	// A record that differs from the current version makes the check due again, just as an empty
	// one does.
	com_performancePresetCheck.SetString("1.00000000");
	EXPECT_TRUE(Common_PerformancePresetCheckDue());
	Common_ClearPerformancePresetCheck();
	EXPECT_STREQ(com_performancePresetCheck.GetString(), "");
	EXPECT_TRUE(Common_PerformancePresetCheckDue());

	// The record was cleared above, so the check would be due here. Each false below therefore
	// comes from the skipped renderer or the dedicated server alone, and the first switch is reset
	// before the second is tried.
	com_skipRenderer.SetBool(true);
	EXPECT_FALSE(Common_PerformancePresetCheckDue());
	com_skipRenderer.SetBool(false);
	Com_SetDedicatedServer(true);
	EXPECT_FALSE(Common_PerformancePresetCheckDue());
}

TEST_F(PerformancePresetDetectTest, AutoDetectAppliesOrPreservesSettings) {
	const std::vector<std::string> before = TargetValues();
	// The extra argument has to be refused before anything is applied, so the snapshot of values
	// and flags must not move.
	EXPECT_FALSE(AutoDetect("autoDetectPerformancePreset now"));
	EXPECT_EQ(Common().Output(),
	          "Usage: autoDetectPerformancePreset\nToo many arguments for autoDetectPerformancePreset.\n");
	EXPECT_EQ(TargetValues(), before);

	renderSystem = nullptr;
	Common().prints.clear();
	EXPECT_FALSE(AutoDetect("autoDetectPerformancePreset"));
	EXPECT_EQ(Common().Output(),
	          "Auto-detect unavailable: Renderer capability observation is unavailable. Settings were preserved.\n");
	EXPECT_EQ(TargetValues(), before);

	renderSystem = &renderer;
	Common().prints.clear();
	// Unlike Common_ApplyPerformancePresetCheck, this command leaves com_videoRam and the version
	// record as they were. The value is kept here to compare at the end.
	const int videoRam = com_videoRam.GetInteger();
	EXPECT_TRUE(AutoDetect("autoDetectPerformancePreset"));
	velmor::PerformancePreset preset{};
	kaStr description;
	// Detecting again after the preset was applied has to give the same name and description, so
	// the result must not depend on the cvars that the command just changed.
	ASSERT_TRUE(Common_DetectPerformancePreset(preset, description, nullptr));
	// rfind limited to position 0 is a prefix test: the output must begin with this line, and more
	// text may follow it.
	EXPECT_EQ(Common().Output().rfind(std::string("Auto-detected performance preset '") + preset.name + "' (" +
	                                      description.c_str() + ").\n",
	                                  0),
	          0u);
	EXPECT_TRUE(Common_ValidatePerformancePresetApplied(preset));
	EXPECT_EQ(com_videoRam.GetInteger(), videoRam);
	EXPECT_STREQ(com_performancePresetCheck.GetString(), "");
}

TEST_F(PerformancePresetDetectTest, MachineSpecWithoutRendererUsesHostMemoryOnly) {
	renderSystem = nullptr;
	kaCmdArgs args;
	args.TokenizeString("setMachineSpec", false);
	Com_SetMachineSpec_f(args);
	// Unknown GPU, no drawable: at most "performance", hardware class 1.
	EXPECT_EQ(com_machineSpec.GetInteger(), 1);
	EXPECT_EQ(com_videoRam.GetInteger(), 0);
	EXPECT_EQ(Common().Output(), "Detected performance profile 'performance': GPU=unknown, system memory=16384 MiB, "
	                             "dedicated video memory=0 MiB (0=unknown/shared).\n");
	EXPECT_STREQ(com_performancePreset.GetString(), "balanced"); // nothing applied

	host.systemMemoryMB = 2048;
	// Installed again after the edit, so the new memory figure takes effect without relying on the
	// earlier call to notice it. With 2048 MiB the class drops from 1 to 0.
	Common_OverridePerformancePresetHostFacts(&host);
	commonLocal.SetMachineSpec();
	EXPECT_EQ(com_machineSpec.GetInteger(), 0);
}

TEST_F(PerformancePresetDetectTest, QualityProfileLines) {
	com_machineSpec.SetInteger(2);
	com_videoRam.SetInteger(4096);
	Common_PrintQualityProfile(false);
	// The first-launch form leaves out com_machineSpec and com_videoRam even though both are set
	// here, as they do not describe a detected device yet.
	Common_PrintQualityProfile(true);
	EXPECT_EQ(Common().Output(), "Quality profile: com_machineSpec=2 com_videoRam=4096 com_performancePreset='balanced' "
	                             "r_forceAmbient=0.000\n"
	                             "Quality profile: first launch; bootstrap preset 'balanced' until the device is "
	                             "detected\n");
}

TEST_F(PerformancePresetDetectTest, FirstLaunchKeepsConfiguredValuesOverTheDetectedPreset) {
	// One state object is carried through the whole sequence, and the order matters: begin applies
	// the bootstrap preset, capture starts watching, the configuration writes its values, end
	// stops watching, and apply puts the detected preset underneath them.
	velMorFirstLaunchPreset_t state;
	ASSERT_TRUE(Common_BeginFirstLaunchPerformancePreset(state));
	EXPECT_STREQ(com_performancePreset.GetString(), "minimum");
	Common_CaptureFirstLaunchPerformancePreset(state);
	// The user's configuration: one value equal to what minimum set, one that differs.
	cvarSystem->SetCVarString("r_multiSamples", "0");
	cvarSystem->SetCVarString("r_screenFraction", "90");
	Common_EndFirstLaunchPerformancePresetCapture(state);
	cvarSystem->SetCVarString("r_bloom", "0"); // after the capture: not a configured value

	ASSERT_TRUE(Common_ApplyFirstLaunchPerformancePreset(state));
	velmor::PerformancePreset detected{};
	kaStr reason;
	ASSERT_TRUE(Common_DetectPerformancePreset(detected, reason, nullptr));
	EXPECT_STREQ(com_performancePreset.GetString(), detected.name);
	// r_multiSamples was written with the value it already had. It still counts as configured, so
	// the capture cannot work by comparing values before and after.
	EXPECT_EQ(cvarSystem->GetCVarInteger("r_multiSamples"), 0);
	EXPECT_EQ(cvarSystem->GetCVarInteger("r_screenFraction"), 90);
	// This write came after the capture ended, so the detected preset replaces it.
	EXPECT_EQ(cvarSystem->GetCVarInteger("r_bloom"), detected.bloom);
	EXPECT_EQ(com_videoRam.GetInteger(), 8192);
	EXPECT_STREQ(com_performancePresetCheck.GetString(), velmor::PerformancePresetSystemVersion());
	EXPECT_NE(Common().Output().find(std::string("First-launch performance preset '") + detected.name + "': " +
	                                 reason.c_str() + "; preserving configured overrides.\n"),
	          std::string::npos);
}

TEST_F(PerformancePresetDetectTest, FirstLaunchUsesTheConfiguredPresetOrFailsUnchanged) {
	{
		velMorFirstLaunchPreset_t state;
		ASSERT_TRUE(Common_BeginFirstLaunchPerformancePreset(state));
		Common_CaptureFirstLaunchPerformancePreset(state);
		// Naming a preset inside the capture window takes the place of detection, and the message
		// then gives no device facts.
		cvarSystem->SetCVarString("com_performancePreset", "ultra");
		Common_EndFirstLaunchPerformancePresetCapture(state);
		ASSERT_TRUE(Common_ApplyFirstLaunchPerformancePreset(state));
		EXPECT_TRUE(Common_ValidatePerformancePresetApplied(*velmor::FindPerformancePreset("ultra")));
		EXPECT_NE(Common().Output().find("First-launch performance preset 'ultra'; preserving configured overrides.\n"),
		          std::string::npos);
	}
	{
		renderSystem = nullptr;
		velMorFirstLaunchPreset_t state;
		ASSERT_TRUE(Common_BeginFirstLaunchPerformancePreset(state));
		Common_CaptureFirstLaunchPerformancePreset(state);
		cvarSystem->SetCVarString("r_screenFraction", "60");
		Common_EndFirstLaunchPerformancePresetCapture(state);
		// Taken after the bootstrap preset and the configured 60 are in place. "Unchanged"
		// therefore means that those values stay, not that the settings from before the launch
		// return.
		const std::vector<std::string> before = TargetValues();
		// The first block ran on the same cvars, so its record is emptied to show that the failing
		// apply writes none.
		com_performancePresetCheck.SetString("");
		Common().prints.clear();
		EXPECT_FALSE(Common_ApplyFirstLaunchPerformancePreset(state));
		EXPECT_EQ(Common().Output(), "First-launch performance detection unavailable (requested 'auto'): Renderer "
		                             "capability observation is unavailable\n");
		EXPECT_EQ(TargetValues(), before);
		EXPECT_STREQ(com_performancePresetCheck.GetString(), "");
	}
}

// The command callback below captures nothing, so it counts through a variable at namespace scope,
// and each case sets that back to zero.
int videoRestarts = 0;

// The device came up with the bootstrap preset's values: a detected preset that keeps them all
// needs no restart, one that changes any does.
TEST_F(PerformancePresetDetectTest, FirstLaunchRestartsTheDeviceOnlyForChangedValues) {
	cmdSystem->AddCommand("vid_restart", [](const kaCmdArgs &) { videoRestarts++; }, CMD_FL_SYSTEM, "counted");
	const struct {
		const char *preset;
		// The bootstrap preset is itself "minimum", so choosing it changes nothing and expects 0
		// restarts, while "ultra" alters values and expects exactly 1, not one for each cvar.
		int restarts;
	} cases[] = {{"minimum", 0}, {"ultra", 1}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.preset);
		videoRestarts = 0;
		velMorFirstLaunchPreset_t state;
		ASSERT_TRUE(Common_BeginFirstLaunchPerformancePreset(state));
		Common_CaptureFirstLaunchPerformancePreset(state);
		cvarSystem->SetCVarString("com_performancePreset", c.preset);
		Common_EndFirstLaunchPerformancePresetCapture(state);
		ASSERT_TRUE(Common_ApplyFirstLaunchPerformancePreset(state));
		EXPECT_TRUE(Common_ValidatePerformancePresetApplied(*velmor::FindPerformancePreset(c.preset)));
		// The test runs no command buffer between the apply and this count, so the restart must
		// already have been executed when the apply returns.
		EXPECT_EQ(videoRestarts, c.restarts);
	}
	cmdSystem->RemoveCommand("vid_restart");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
