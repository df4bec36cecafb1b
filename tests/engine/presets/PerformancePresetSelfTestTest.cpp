// The preset table's validation and the self-test command, which must leave the configuration as
// it found it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeRenderSystem.h"

#include "engine/files/File_Memory.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/presets/PerformancePresetDetect.h"
#include "engine/frame/PlatformProfile.h"
#include "lib/text/CmdArgs.h"
#include "renderer/system/RenderSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::PerformancePreset;
using velmor::PERFORMANCE_PRESET_COUNT;

// SetUp describes a capable device but leaves renderSystem alone. A test that needs a renderer
// assigns it itself, so the case without one needs no extra setup.
class PerformancePresetSelfTestTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		Common_SetPlatformHostRoot((std::string(VELMOR_FIXTURES_DIR) + "/host/desktop").c_str());
		velMorPresetHostFacts_t host;
		host.systemMemoryMB = 16384;
		host.logicalCpus = 8;
		host.refreshHz = 60.0f;
		Common_OverridePerformancePresetHostFacts(&host);
		// By the capture rules tested for detection, version 4.6 with usable GLSL and 16384
		// textures is both modern and high end.
		renderer.config.isInitialized = true;
		renderer.config.rendererString = "Fake GPU";
		renderer.config.versionString = "4.6";
		renderer.config.maxTextureSize = 16384;
		renderer.config.hasGlsl = true;
		renderer.config.hasGlsl130 = true;
		renderer.config.backendCaps.glsl = true;
		renderer.config.windowWidth = 2560;
		renderer.config.windowHeight = 1440;
		renderer.config.deviceClass = 2;
		renderer.config.videoMemoryMB = 12288;
		// The self-test reports a command that is not registered as a failure, so the commands it
		// expects have to be present before a full run can pass.
		cmdSystem->AddCommand("applyPerformancePreset", Com_ApplyPerformancePreset_f, CMD_FL_SYSTEM, "");
		cmdSystem->AddCommand("autoDetectPerformancePreset", Com_AutoDetectPerformancePreset_f, CMD_FL_SYSTEM, "");
		cmdSystem->AddCommand("performancePresetSelfTest", Com_PerformancePresetSelfTest_f, CMD_FL_SYSTEM, "");
	}
	void TearDown() override {
		renderSystem = nullptr;
		Common_OverridePerformancePresetHostFacts(nullptr);
		Common_SetPlatformHostRoot(nullptr);
	}

	// Writes the archived cvars as "seta" lines into memory and returns the text, which makes the
	// saved configuration comparable as one string. The length is passed explicitly, so the buffer
	// needs no terminator.
	static std::string Configuration() {
		kaFile_Memory file("config");
		cvarSystem->WriteFlaggedVariables(CVAR_ARCHIVE, "seta", &file);
		return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	}

	// Complements Configuration, which covers archived cvars only: a target that gained or lost a
	// flag shows up here as a changed number after the slash.
	static std::vector<std::string> Targets() {
		std::vector<std::string> state;
		for (int i = 0; i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
			const kaCVar *cvar = cvarSystem->Find(velmor::PerformancePresetTargets()[i]);
			state.push_back(cvar != nullptr ? std::string(cvar->GetString()) + "/" + std::to_string(cvar->GetFlags())
			                                : "<none>");
		}
		return state;
	}

	// Calls the handler directly instead of going through the command system, so it still runs
	// when a test has removed commands.
	static void Run() {
		kaCmdArgs args;
		args.TokenizeString("performancePresetSelfTest", false);
		Com_PerformancePresetSelfTest_f(args);
	}

	// Returns a copy, so a test can spoil a row without touching the shared preset table.
	static std::vector<PerformancePreset> Table() {
		return std::vector<PerformancePreset>(velmor::PerformancePresets(),
		                                      velmor::PerformancePresets() + PERFORMANCE_PRESET_COUNT);
	}

	ScopedConsoleSystems console;
	FakeRenderSystem renderer;
};

TEST_F(PerformancePresetSelfTestTest, WithoutRendererStopsBeforeTouchingAnyCVar) {
	// A user setting that is not what any preset writes, with its archive bit and dirty state.
	cvarSystem->SetCVarString("r_screenFraction", "73");
	// Cleared after the setup write, so a flag seen at the end can only come from the run itself.
	// The snapshots are taken after this for the same reason.
	cvarSystem->ClearModifiedFlags(CVAR_ALL);
	const std::vector<std::string> before = Targets();
	const std::string config = Configuration();

	Run();
	EXPECT_EQ(Common().Output(), "PerformancePreset self-test failed: Renderer capability observation is unavailable\n");
	EXPECT_EQ(Targets(), before);
	EXPECT_EQ(Configuration(), config);
	EXPECT_EQ(cvarSystem->GetModifiedFlags(), 0);
}

TEST_F(PerformancePresetSelfTestTest, FullRunPassesAndRestoresTheConfiguration) {
	renderSystem = &renderer;
	cvarSystem->SetCVarString("r_screenFraction", "73");
	// The capitals have to survive. Restoring the preset's own spelling "low" would change both
	// the snapshot and the saved configuration.
	cvarSystem->SetCVarString("com_performancePreset", "LOW");
	cvarSystem->SetCVarInteger("image_anisotropy", 3);
	cvarSystem->ClearModifiedFlags(CVAR_ALL);
	// One bit is raised on purpose. Restoring must neither leave extra bits behind nor simply
	// clear the mask, and a starting value of 0 could not tell those apart.
	cvarSystem->SetModifiedFlags(CVAR_SERVERINFO);
	const std::vector<std::string> before = Targets();
	const std::string config = Configuration();

	Run();
	const std::string out = Common().Output();
	EXPECT_EQ(out.find("self-test failed"), std::string::npos) << out;
	// Only the start of the line is compared, so the number of autodetect cases may change without
	// touching this test.
	EXPECT_EQ(out.rfind("PerformancePreset self-test passed (presets=9 autodetect=", 0), 0u) << out;
	EXPECT_EQ(Targets(), before);
	EXPECT_EQ(Configuration(), config);
	EXPECT_EQ(cvarSystem->GetModifiedFlags(), static_cast<int>(CVAR_SERVERINFO));
}

TEST_F(PerformancePresetSelfTestTest, MissingCommandFailsTheRun) {
	renderSystem = &renderer;
	cmdSystem->RemoveCommand("autoDetectPerformancePreset");
	Run();
	const std::string out = Common().Output();
	EXPECT_NE(out.find("PerformancePreset self-test failed: autoDetectPerformancePreset command is not registered\n"),
	          std::string::npos);
	// This closing line is separate from the detailed one above, which has a colon after "failed"
	// and so cannot satisfy this search.
	EXPECT_NE(out.find("PerformancePreset self-test failed\n"), std::string::npos);
}

TEST_F(PerformancePresetSelfTestTest, NameListChecks) {
	struct caseRow_t {
		std::vector<const char *> names;
		bool defaultFirst;
		const char *message; // null: passes
	};
	// Entry numbers in the messages count from zero, so "turbo" in fifth place is entry 4.
	// "Balanced" is a duplicate because names are compared without regard to case. The second row
	// fails only because defaultFirst is set, as its names are otherwise complete.
	const caseRow_t cases[] = {
		{{"balanced", "minimum", "lowpower", "low", "performance", "enhanced", "quality", "ultra", "maximum"}, true, nullptr},
		{{"minimum", "lowpower", "low", "performance", "balanced", "enhanced", "quality", "ultra", "maximum"}, true,
		 "PerformancePreset self-test failed: L must start with default preset 'balanced'\n"},
		{{}, false, "PerformancePreset self-test failed: L has 0 entries for 9 preset definitions\n"},
		{{"balanced", "Balanced", "lowpower", "low", "performance", "enhanced", "quality", "ultra", "maximum"}, false,
		 "PerformancePreset self-test failed: duplicate L entry 'Balanced'\n"},
		{{"balanced", "minimum", "lowpower", "low", "performance", "enhanced", "quality", "ultra", "maximum", "max"},
		 false, "PerformancePreset self-test failed: L has more entries than preset definitions\n"},
		{{"balanced", "minimum", "lowpower", "low", "performance", "enhanced", "quality", "ultra"}, false,
		 "PerformancePreset self-test failed: preset 'maximum' is missing from L\n"},
		{{"balanced", "minimum", "lowpower", "low", "turbo", "enhanced", "quality", "ultra", "maximum"}, false,
		 "PerformancePreset self-test failed: L entry 4 is unknown preset 'turbo'\n"},
	};
	for (const caseRow_t &c : cases) {
		std::vector<const char *> names = c.names;
		// The validator receives a bare pointer without a length, so the list has to end in null.
		// The empty row becomes an array holding only that null.
		names.push_back(nullptr);
		Common().prints.clear();
		const bool ok = Common_ValidatePerformancePresetNameList("L", names.data(), c.defaultFirst);
		EXPECT_EQ(ok, c.message == nullptr) << (c.message != nullptr ? c.message : "passes");
		if (c.message != nullptr) {
			// A search is used instead of equality, so the validator may print further lines for
			// the same bad list.
			EXPECT_NE(Common().Output().find(c.message), std::string::npos) << Common().Output();
		}
	}
	// The cvar's value strings must begin with the default preset, while the completion choices
	// may come in any order of names.
	EXPECT_TRUE(Common_ValidatePerformancePresetNameList("cvar value strings", com_performancePresetValueStrings, true));
	EXPECT_TRUE(Common_ValidatePerformancePresetNameList("command completion choices", com_performancePresetArgs, false));
}

TEST_F(PerformancePresetSelfTestTest, TableChecks) {
	// The untouched table has to pass first, so that each failure below can be put down to the one
	// field its case changes.
	EXPECT_TRUE(Common_ValidatePerformancePresetTable(velmor::PerformancePresets(), PERFORMANCE_PRESET_COUNT))
		<< Common().Output();

	struct caseRow_t {
		const char *label;
		void (*change)(std::vector<PerformancePreset> &table);
		const char *message;
	};
	// The messages give the row order: 0 minimum, 1 lowpower, 2 low, 3 performance, 4 balanced, 5
	// enhanced, 6 quality, 7 ultra, 8 maximum. Most budgets may not fall along it. For the
	// downsize limit 0 ranks highest, so 2048 after 0 is a drop. image_usePrecompressedTextures
	// runs the other way, so a rise from 1 to 2 fails.
	const caseRow_t cases[] = {
		{"case-only duplicate", [](std::vector<PerformancePreset> &t) { t[8].name = "ULTRA"; },
		 "PerformancePreset self-test failed: duplicate preset 'ultra'\n"},
		{"richer downsize limit below a cheaper one",
		 [](std::vector<PerformancePreset> &t) { t[1].downSizeLimit = 256; },
		 "PerformancePreset self-test failed: lowpower image_downSizeLimit budget 256 is below minimum 512 (0 means "
		 "unlimited)\n"},
		{"cheaper unlimited downsize limit", [](std::vector<PerformancePreset> &t) { t[4].downSizeLimit = 2048; },
		 "PerformancePreset self-test failed: balanced image_downSizeLimit budget 2048 is below performance 0 (0 "
		 "means unlimited)\n"},
		{"out of range", [](std::vector<PerformancePreset> &t) { t[3].anisotropy = 17; },
		 "PerformancePreset self-test failed: performance has out-of-range values\n"},
		{"unknown benchmark", [](std::vector<PerformancePreset> &t) { t[2].benchmarkPreset = "fast"; },
		 "PerformancePreset self-test failed: low uses invalid renderer benchmark preset 'fast'\n"},
		{"intent", [](std::vector<PerformancePreset> &t) { t[7].multiSamples = 2; },
		 "PerformancePreset self-test failed: ultra r_multiSamples is 2, expected 4\n"},
		{"order", [](std::vector<PerformancePreset> &t) { t[6].shadowMapAtlasSize = 2048; },
		 "PerformancePreset self-test failed: quality r_shadowMapAtlasSize 2048 is below enhanced 4096\n"},
		{"no rising savings", [](std::vector<PerformancePreset> &t) { t[8].usePrecompressedTextures = 2; },
		 "PerformancePreset self-test failed: maximum image_usePrecompressedTextures 2 is above ultra 1\n"},
	};
	for (const caseRow_t &c : cases) {
		// Each case starts from a fresh copy, so one edit cannot hide or cause the failure
		// expected of the next.
		std::vector<PerformancePreset> table = Table();
		c.change(table);
		Common().prints.clear();
		EXPECT_FALSE(Common_ValidatePerformancePresetTable(table.data(), PERFORMANCE_PRESET_COUNT)) << c.label;
		EXPECT_NE(Common().Output().find(c.message), std::string::npos) << c.label << "\n" << Common().Output();
	}
}

TEST_F(PerformancePresetSelfTestTest, LiveChecksCompareIntegersExactlyAndTextsIgnoringCase) {
	cvarSystem->SetCVarString("r_rendererBenchmarkPreset", "HIGH-END");
	EXPECT_TRUE(Common_CheckPerformancePresetString("ultra", "r_rendererBenchmarkPreset", "high-end"));
	cvarSystem->SetCVarInteger("r_multiSamples", 4);
	EXPECT_TRUE(Common_CheckPerformancePresetInt("ultra", "r_multiSamples", 4));
	EXPECT_FALSE(Common_CheckPerformancePresetInt("ultra", "r_multiSamples", 8));
	// The expected value is 0 on purpose: a lookup that treats a missing cvar as 0 would pass
	// here, but the check has to report that the cvar does not exist.
	EXPECT_FALSE(Common_CheckPerformancePresetInt("ultra", "r_noSuchThing", 0));
	EXPECT_EQ(Common().Output(), "PerformancePreset self-test failed: ultra set r_multiSamples to 4, expected 8\n"
	                             "PerformancePreset self-test failed: ultra did not create/find cvar r_noSuchThing\n");

	// Applied but not archived still fails.
	const PerformancePreset &low = velmor::PerformancePresets()[2];
	ASSERT_TRUE(Common_ApplyPerformancePreset(low, true));
	EXPECT_TRUE(Common_ValidatePerformancePresetApplied(low));
	kaCVar *bloom = cvarSystem->Find("r_bloom");
	ASSERT_NE(bloom, nullptr);
	// A derived class may name an inherited protected member as &Flags::flags. The result is a
	// pointer to a member of kaCVar, so it can be applied to c without casting it to Flags.
	struct Flags : kaCVar {
		static void Clear(kaCVar *c, unsigned int bits) { c->*(&Flags::flags) &= ~bits; }
	};
	// Only the archive bit is removed and the value still matches the preset, so the failure below
	// comes from the flag alone.
	Flags::Clear(bloom, CVAR_ARCHIVE);
	Common().prints.clear();
	EXPECT_FALSE(Common_ValidatePerformancePresetApplied(low));
	// Comparing the whole output shows that this one cvar is reported and that the other settings
	// still pass.
	EXPECT_EQ(Common().Output(), "PerformancePreset self-test failed: low did not archive cvar r_bloom\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
