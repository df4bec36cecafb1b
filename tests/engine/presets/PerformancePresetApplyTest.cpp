// Applying a performance preset to the live cvars as one transaction.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/presets/PerformancePresetApply.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::PERFORMANCE_PRESET_TARGET_COUNT;

// State of one preset target at a moment. The value is copied into a std::string, so later writes
// to the cvar cannot change a captured state.
struct targetState_t {
	std::string value;
	int flags;
};

class PerformancePresetApplyTest : public LibTest {
protected:
	// The console member is built before SetUp runs, so the static declarations have a cvar system
	// to register with.
	void SetUp() override { kaCVar::RegisterStaticVars(); }

	static std::vector<targetState_t> Targets() {
		std::vector<targetState_t> state;
		for (int i = 0; i < PERFORMANCE_PRESET_TARGET_COUNT; i++) {
			const kaCVar *cvar = cvarSystem->Find(velmor::PerformancePresetTargets()[i]);
			state.push_back(cvar != nullptr ? targetState_t{cvar->GetString(), cvar->GetFlags()} : targetState_t{"<none>", 0});
		}
		return state;
	}

	// Flags are compared whole, so a value put back with a leftover modified or archive bit still
	// fails. The checks are non-fatal: one run lists all the targets that differ, by name.
	static void ExpectSame(const std::vector<targetState_t> &before, const std::vector<targetState_t> &after) {
		for (int i = 0; i < PERFORMANCE_PRESET_TARGET_COUNT; i++) {
			EXPECT_EQ(after[i].value, before[i].value) << velmor::PerformancePresetTargets()[i];
			EXPECT_EQ(after[i].flags, before[i].flags) << velmor::PerformancePresetTargets()[i];
		}
	}

	// Every target holds what the preset defines and is archived.
	static void ExpectApplied(const velmor::PerformancePreset &preset) {
		// The expected values come from expanding the preset again, so this checks that the cvars
		// agree with the expansion, not that the expansion picks particular numbers.
		velmor::PerformancePresetAssignment a[PERFORMANCE_PRESET_TARGET_COUNT];
		kaStr error;
		ASSERT_TRUE(velmor::ExpandPerformancePreset(preset, a, error));
		for (const velmor::PerformancePresetAssignment &x : a) {
			const kaCVar *cvar = cvarSystem->Find(x.cvarName);
			// Guards the dereferences below. A failed ASSERT leaves this helper, but the calling
			// test carries on.
			ASSERT_NE(cvar, nullptr) << x.cvarName;
			if (x.isString) {
				// A cvar may keep its own spelling of a string value, as when "HIGH-END" is stored
				// as "high-end", so case must not count here.
				EXPECT_EQ(kaStr::Icmp(cvar->GetString(), x.stringValue), 0) << x.cvarName;
			} else {
				EXPECT_EQ(cvar->GetInteger(), x.intValue) << x.cvarName;
			}
			EXPECT_NE(cvar->GetFlags() & CVAR_ARCHIVE, 0) << x.cvarName;
		}
	}

	// Runs a console line through the variant that returns success, which lets tests check the
	// result apart from the printed text.
	static bool Command(const char *line, bool quiet = false) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		return Common_ApplyPerformancePresetCommand(args, quiet);
	}

	ScopedConsoleSystems console;
};

// Follows directly after the closing quote of the preset name, hence the leading full stop.
const char *APPLIED_TAIL = ". Run vid_restart for video/texture changes and s_restart for audio backend changes.\n";
const char *USAGE =
	"Usage: applyPerformancePreset [minimum|lowpower|low|performance|balanced|enhanced|quality|ultra|maximum]\n";

TEST_F(PerformancePresetApplyTest, CommandAppliesThePresetNamedInAnyCase) {
	kaCmdArgs args;
	args.TokenizeString("applyPerformancePreset ULTRA", false);
	// The console handler's outcome is read from its output. The message shows 'ultra' for the
	// typed ULTRA: the preset's own name is printed, not the argument.
	Com_ApplyPerformancePreset_f(args);
	EXPECT_EQ(Common().Output(), std::string("Applied performance preset 'ultra'") + APPLIED_TAIL);
	EXPECT_TRUE(Common().warnings.empty());
	ExpectApplied(*velmor::FindPerformancePreset("ultra"));
	EXPECT_STREQ(cvarSystem->GetCVarString("com_performancePreset"), "ultra");
	EXPECT_NE(cvarSystem->GetModifiedFlags() & CVAR_ARCHIVE, 0);

	// Applying the preset already in force still succeeds and archives every target.
	cvarSystem->Find("r_bloom")->ClearModified();
	EXPECT_TRUE(Command("applyPerformancePreset ultra", true));
	ExpectApplied(*velmor::FindPerformancePreset("ultra"));
}

TEST_F(PerformancePresetApplyTest, BadArgumentsPrintTheUsageAndChangeNothing) {
	// Starts from a fully applied preset other than those named in the bad lines, so a stray write
	// from "quality" or "ultra" would change the captured state.
	ASSERT_TRUE(Command("applyPerformancePreset low", true));
	const struct {
		const char *line;
		std::string printed;
	} cases[] = {
		{"applyPerformancePreset quality extra", std::string(USAGE) + "Too many arguments for applyPerformancePreset.\n"},
		{"applyPerformancePreset nonsense", std::string(USAGE) + "Unknown performance preset 'nonsense'.\n"},
		{"applyPerformancePreset \"ultra \"", std::string(USAGE) + "Unknown performance preset 'ultra '.\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		const std::vector<targetState_t> before = Targets();
		// With the system-wide flags at zero, a bit found after the command can only have been
		// raised by it.
		cvarSystem->ClearModifiedFlags(CVAR_ALL);
		Common().Clear();
		EXPECT_FALSE(Command(c.line));
		EXPECT_EQ(Common().Output(), c.printed);
		ExpectSame(before, Targets());
		EXPECT_EQ(cvarSystem->GetModifiedFlags(), 0);
		Common().Clear();
		// Quiet drops the usage and the reason, but the command is still refused.
		EXPECT_FALSE(Command(c.line, true));
		EXPECT_EQ(Common().Output(), "");
	}
}

TEST_F(PerformancePresetApplyTest, NoArgumentAppliesTheSelectedPresetAndAnUnknownNameReadsAsBalanced) {
	cvarSystem->SetCVarString("com_performancePreset", "performance");
	EXPECT_TRUE(Command("applyPerformancePreset"));
	ExpectApplied(*velmor::FindPerformancePreset("performance"));

	cvarSystem->SetCVarString("com_performancePreset", "not-a-preset");
	// The unknown name is already replaced when the cvar is read back, before the command runs.
	EXPECT_STREQ(cvarSystem->GetCVarString("com_performancePreset"), "balanced");
	Common().Clear();
	EXPECT_TRUE(Command("applyPerformancePreset"));
	EXPECT_EQ(Common().Output(), std::string("Applied performance preset 'balanced'") + APPLIED_TAIL);
	ExpectApplied(*velmor::FindPerformancePreset("balanced"));
}

TEST_F(PerformancePresetApplyTest, OneRejectedValueRollsTheWholePresetBack) {
	// Also selects "quality" in com_performancePreset, the name that must still be there after the
	// failed attempts below.
	ASSERT_TRUE(Command("applyPerformancePreset quality", true));
	// Earlier state the rollback must bring back exactly: changed values and a clear modified mark.
	cvarSystem->SetCVarInteger("r_ssaoSamples", 7);
	kaCVar *bloom = cvarSystem->Find("r_bloom");
	bloom->ClearModified();
	cvarSystem->SetCVarInteger("r_crt", 1);
	const std::vector<targetState_t> before = Targets();
	cvarSystem->ClearModifiedFlags(CVAR_ALL);
	// Leaves one known bit set. A rollback that zeroed the flags, or kept bits raised by its own
	// writes, would not match it.
	cvarSystem->SetModifiedFlags(CVAR_GUI);

	// The second pass compares with the same capture, so it also depends on the first one having
	// restored everything.
	for (const bool quiet : {false, true}) {
		SCOPED_TRACE(quiet);
		// Works on a copy, so the preset found by name stays intact for later lookups.
		velmor::PerformancePreset broken = *velmor::FindPerformancePreset("performance");
		// One past what the cvar accepts: 17 is written, 16 is read back, and the mismatch counts
		// as a failed write.
		broken.anisotropy = 17;
		Common().Clear();
		EXPECT_FALSE(Common_ApplyPerformancePreset(broken, quiet));
		ExpectSame(before, Targets());
		EXPECT_EQ(cvarSystem->GetModifiedFlags(), static_cast<int>(CVAR_GUI));
		EXPECT_STREQ(cvarSystem->GetCVarString("com_performancePreset"), "quality");
		if (quiet) {
			EXPECT_EQ(Common().Output(), "");
			EXPECT_TRUE(Common().warnings.empty());
		} else {
			// Comparing the whole list also proves that no other target raised a warning.
			EXPECT_EQ(Common().warnings,
			          std::vector<std::string>{"Performance preset 'performance' could not set cvar 'image_anisotropy' to 17 (actual '16')"});
			EXPECT_EQ(Common().Output(), "Performance preset 'performance' did not apply cleanly and was rolled back; "
			                             "see warnings above.\n");
		}
	}
	// A name the preset cvar cannot hold fails only at its last write, and still rolls back.
	velmor::PerformancePreset renamed = *velmor::FindPerformancePreset("low");
	renamed.name = "custom";
	EXPECT_FALSE(Common_ApplyPerformancePreset(renamed, true));
	ExpectSame(before, Targets());
}

TEST_F(PerformancePresetApplyTest, ExpansionFailureChangesNothing) {
	const std::vector<targetState_t> before = Targets();
	cvarSystem->ClearModifiedFlags(CVAR_ALL);
	velmor::PerformancePreset unnamed = *velmor::FindPerformancePreset("low");
	// An empty profile name makes the expansion itself fail, so the attempt ends before any cvar
	// is written and the modified flags stay at 0.
	unnamed.benchmarkPreset = "";
	EXPECT_FALSE(Common_ApplyPerformancePreset(unnamed, false));
	EXPECT_EQ(Common().warnings,
	          std::vector<std::string>{"Performance preset 'low' could not expand: Invalid performance profile name"});
	ExpectSame(before, Targets());
	EXPECT_EQ(cvarSystem->GetModifiedFlags(), 0);
}

TEST_F(PerformancePresetApplyTest, StringTargetsCompareIgnoringCaseAndOnlyListedCVarsAreWritten) {
	// The first argument serves as a label in the warnings; "p" need not be an existing preset.
	// The write succeeds because the stored "high-end" equals the request apart from case.
	EXPECT_TRUE(Common_SetPerformancePresetString("p", "r_rendererBenchmarkPreset", "HIGH-END", false));
	EXPECT_STREQ(cvarSystem->GetCVarString("r_rendererBenchmarkPreset"), "high-end");
	EXPECT_NE(cvarSystem->Find("r_rendererBenchmarkPreset")->GetFlags() & CVAR_ARCHIVE, 0);

	// A rejected value does not leave the old one in place: the cvar held "high-end" and the
	// warning reads back "low". Undoing that is left to the caller's rollback.
	EXPECT_FALSE(Common_SetPerformancePresetString("p", "r_rendererBenchmarkPreset", "nonsense", false));
	// This cvar exists but is not a preset target, so it is refused and keeps its "0". The null
	// name after it is refused in the same way and reported as ''.
	EXPECT_FALSE(Common_SetPerformancePresetString("p", "developer", "1", false));
	EXPECT_FALSE(Common_SetPerformancePresetString("p", nullptr, "1", false));
	EXPECT_STREQ(cvarSystem->GetCVarString("developer"), "0");
	EXPECT_EQ(Common().warnings,
	          (std::vector<std::string>{
				  "Performance preset 'p' could not set cvar 'r_rendererBenchmarkPreset' to 'nonsense' (actual 'low')",
				  "Performance preset 'p' writes undeclared cvar 'developer'",
				  "Performance preset 'p' writes undeclared cvar ''"}));
}

TEST_F(PerformancePresetApplyTest, ExecMachineSpecAppliesOnlyForAKnownSpecAndNoArguments) {
	const char *refused = "execMachineSpec requires no arguments and com_machineSpec 0..3. Settings were preserved.\n";
	const std::vector<targetState_t> before = Targets();
	for (const char *line : {"execMachineSpec", "execMachineSpec 2"}) {
		// -1 and 4 lie just outside the range 0..3. 2 is valid and is refused only because of the
		// extra argument.
		for (const char *spec : {"-1", "4", "2"}) {
			// Skips the one pairing that would succeed, leaving five refusals out of six
			// combinations.
			if (std::string(line) == "execMachineSpec" && std::string(spec) == "2") {
				continue;
			}
			SCOPED_TRACE(std::string(line) + " at " + spec);
			cvarSystem->SetCVarString("com_machineSpec", spec);
			kaCmdArgs args;
			args.TokenizeString(line, false);
			Common().Clear();
			Com_ExecMachineSpec_f(args);
			EXPECT_EQ(Common().Output(), refused);
			// com_machineSpec is itself a target, at index 1 of the list, so the value set for
			// this case must be put back before comparing. Reordering the targets would break this
			// index.
			cvarSystem->SetCVarString("com_machineSpec", before[1].value.c_str());
			ExpectSame(before, Targets());
		}
	}
	cvarSystem->SetCVarString("com_machineSpec", "3");
	kaCmdArgs args;
	args.TokenizeString("execMachineSpec", false);
	Common().Clear();
	Com_ExecMachineSpec_f(args);
	EXPECT_EQ(Common().Output(), std::string("Applied performance preset 'ultra'") + APPLIED_TAIL);
	ExpectApplied(*velmor::FindPerformancePreset("ultra"));
}

TEST_F(PerformancePresetApplyTest, CompletionOffersThePresetNames) {
	kaCmdArgs args;
	args.TokenizeString("applyPerformancePreset u", false);
	// Static so that the lambda can reach it without a capture. It outlives the test body, hence
	// the clear before use.
	static std::vector<std::string> lines;
	lines.clear();
	Com_PerformancePresetNameCompletion(args, [](const char *s) { lines.push_back(s); });
	// The typed "u" does not filter: all nine names are offered, with the command name in front.
	ASSERT_EQ(lines.size(), 9u);
	EXPECT_EQ(lines.front(), "applyPerformancePreset minimum");
	EXPECT_EQ(lines.back(), "applyPerformancePreset maximum");
}

// Without the static declarations registered no target exists.
class PerformancePresetUnregisteredTest : public LibTest {
protected:
	ScopedConsoleSystems console;
};

TEST_F(PerformancePresetUnregisteredTest, MissingTargetsStopThePresetBeforeAnyWrite) {
	// Creates this one target by setting it, which is why the warnings below number one less than
	// the target count.
	cvarSystem->SetCVarString("com_performancePreset", "minimum");
	// Read after the write above, which may raise flags itself.
	const int modified = cvarSystem->GetModifiedFlags();
	EXPECT_FALSE(Common_ApplyPerformancePreset(*velmor::FindPerformancePreset("low"), false));
	EXPECT_EQ(Common().warnings.size(), static_cast<size_t>(PERFORMANCE_PRESET_TARGET_COUNT - 1));
	EXPECT_EQ(Common().warnings.front(), "Performance preset 'low' references unknown cvar 'com_machineSpec'");
	EXPECT_EQ(Common().Output(),
	          "Performance preset 'low' did not apply because one or more target cvars are unavailable.\n");
	// Looking for the missing targets must not create them.
	EXPECT_EQ(cvarSystem->Find("r_bloom"), nullptr);
	EXPECT_STREQ(cvarSystem->GetCVarString("com_performancePreset"), "minimum");
	EXPECT_EQ(cvarSystem->GetModifiedFlags(), modified);
}

// r_ssao exists when the snapshot is taken and r_bloom does not, so one restore covers both paths.
TEST_F(PerformancePresetUnregisteredTest, RestoreUnarchivesTargetsThatDidNotExistAtTheSnapshot) {
	velMorPerformancePresetSnapshot_t snapshot;
	cvarSystem->SetCVarString("r_ssao", "0");
	cvarSystem->Find("r_ssao")->ClearModified();
	const int ssaoFlags = cvarSystem->Find("r_ssao")->GetFlags();
	Common_BackupPerformancePresetCVars(snapshot);
	cvarSystem->SetCVarString("r_bloom", "1", CVAR_ARCHIVE);
	cvarSystem->SetCVarString("r_ssao", "1", CVAR_ARCHIVE);
	Common_RestorePerformancePresetCVars(snapshot);
	// The new cvar still exists after the restore; it loses its archive and modified bits instead
	// of being removed.
	EXPECT_EQ(cvarSystem->Find("r_bloom")->GetFlags() & (CVAR_ARCHIVE | CVAR_MODIFIED), 0);
	EXPECT_STREQ(cvarSystem->GetCVarString("r_ssao"), "0");
	EXPECT_EQ(cvarSystem->Find("r_ssao")->GetFlags(), ssaoFlags);

	cvarSystem->SetModifiedFlags(CVAR_ARCHIVE | CVAR_GUI);
	// The flags are replaced, not merged: 0 clears both bits set above, and the next call leaves
	// exactly CVAR_SOUND.
	Common_RestorePerformancePresetModifiedFlags(0);
	EXPECT_EQ(cvarSystem->GetModifiedFlags(), 0);
	Common_RestorePerformancePresetModifiedFlags(CVAR_SOUND);
	EXPECT_EQ(cvarSystem->GetModifiedFlags(), static_cast<int>(CVAR_SOUND));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
