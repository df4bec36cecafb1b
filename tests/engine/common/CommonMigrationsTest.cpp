// One-time rewrites of values older configurations saved.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Sets cvars to values that old configurations could hold, runs the migrations and compares the
// resulting cvars and the printed text. The fixture's console member provides the cvar system, and
// SetUp then registers the statically declared cvars with it. Com_RunConfigMigrations is driven by
// a table of cases that share one cvar system, so each case first resets what an earlier one
// wrote. The console setting has its own function and a separate test.
class CommonMigrationsTest : public LibTest {
protected:
	void SetUp() override { kaCVar::RegisterStaticVars(); }

	ScopedConsoleSystems console;
};

// A case sets the before pairs over the common reset and checks only the cvars named in after.
// Since printed is the whole output, a migration that speaks up out of turn fails the case too.
struct migrationCase_t {
	const char *name;
	std::vector<std::pair<const char *, const char *>> before;
	std::vector<std::pair<const char *, const char *>> after;
	const char *printed; // the whole output
};

// Each case runs all the migrations, not just the one it is named for. In "network rates" 25600
// becomes 128000 while 25601, one above the legacy value, stays. A marker already at 1 leaves even
// 25600 alone. The audio marker is a level: from 0 the value rewrites run, while from 1 the six
// speakers stay and only the reverb step acts.
TEST_F(CommonMigrationsTest, EachMigrationRewritesOnlyTheLegacyValueAndMarksItselfDone) {
	const migrationCase_t cases[] = {
		{"nothing legacy",
		 {},
		 {{"net_rateDefaultMigrated", "1"}, {"s_audioDefaultsMigrated", "2"}},
		 ""},
		{"network rates",
		 {{"net_clientMaxRate", "25600"}, {"net_serverMaxClientRate", "25601"}},
		 {{"net_clientMaxRate", "128000"}, {"net_serverMaxClientRate", "25601"}, {"net_rateDefaultMigrated", "1"}},
		 "Migrating legacy network config: net_clientMaxRate 25600 -> 128000 B/s\n"},
		{"network already migrated",
		 {{"net_rateDefaultMigrated", "1"}, {"net_clientMaxRate", "25600"}},
		 {{"net_clientMaxRate", "25600"}},
		 ""},
		{"vr offsets",
		 {{"vr_weaponOffsetX", "-5"}, {"vr_weaponOffsetZ", "-3"}},
		 {{"vr_weaponOffsetX", "0"}, {"vr_weaponOffsetZ", "0"}, {"vr_weaponOffsetDefaultMigrated", "1"}},
		 "Migrating legacy VR config: weapons are held by their own grip, vr_weaponOffsetX -5 and vr_weaponOffsetZ -3 "
		 "-> 0\n"},
		{"weapon switch",
		 {{"ui_autoSwitch", "1"}},
		 {{"ui_autoSwitch", "2"}, {"ui_autoSwitchDefaultMigrated", "1"}},
		 "Migrating legacy weapon switch config: ui_autoSwitch 1 -> 2 (smart)\n"},
		{"audio from level 0",
		 {{"s_numberOfSpeakers", "6"}, {"s_radioChatterFraction", "0.5"}, {"s_quadraticFalloff", "1"}},
		 {{"s_numberOfSpeakers", "0"}, {"s_radioChatterFraction", "0.9"}, {"s_quadraticFalloff", "0"},
		  {"s_audioDefaultsMigrated", "2"}},
		 "Migrating legacy audio config: s_numberOfSpeakers 6 -> 0 (the output device's own layout)\n"
		 "Migrating legacy audio config: s_radioChatterFraction 0.5 -> 0.9\n"
		 "Migrating legacy audio config: s_quadraticFalloff 1 -> 0 (linear, as retail)\n"},
		{"audio level 1 runs only the reverb step",
		 {{"s_audioDefaultsMigrated", "1"}, {"s_numberOfSpeakers", "6"}, {"com_performancePreset", "lowpower"}},
		 {{"s_numberOfSpeakers", "6"}, {"s_useEAXReverb", "1"}, {"s_audioDefaultsMigrated", "2"}},
		 "Migrating legacy audio config: the lowpower preset keeps room reverb now, s_useEAXReverb 0 -> 1\n"},
	};
	for (const migrationCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		// The markers go back to their starting values, as the previous case left them set and its
		// migrations would otherwise be skipped.
		cvarSystem->SetCVarString("net_rateDefaultMigrated", "0");
		cvarSystem->SetCVarString("s_audioDefaultsMigrated", "0");
		cvarSystem->SetCVarString("com_performancePreset", "balanced");
		for (const char *name : {"vr_weaponOffsetDefaultMigrated", "ui_autoSwitchDefaultMigrated", "net_clientMaxRate",
		                         "net_serverMaxClientRate", "vr_weaponOffsetX", "vr_weaponOffsetZ", "ui_autoSwitch",
		                         "s_numberOfSpeakers", "s_radioChatterFraction", "s_quadraticFalloff", "s_useEAXReverb"}) {
			// An empty string is no legacy value for these cvars, as the first case shows by
			// printing nothing. It reads as zero, hence the "0 -> 1" in the reverb message.
			cvarSystem->SetCVarString(name, "");
		}
		for (const auto &[name, value] : c.before) {
			cvarSystem->SetCVarString(name, value);
		}
		// Clearing here keeps text from earlier cases and from the setup out of the comparison.
		Common().Clear();
		Com_RunConfigMigrations();
		EXPECT_EQ(Common().Output(), c.printed);
		for (const auto &[name, value] : c.after) {
			EXPECT_STREQ(cvarSystem->GetCVarString(name), value) << name;
		}
	}
}

TEST_F(CommonMigrationsTest, LegacyConsoleValueFromAConfigurationIsCopiedOnce) {
	cvarSystem->SetCVarString("com_allowConsole", "0");
	// con_allowConsole is still at its default here, which is the condition for the copy.
	Com_MigrateLegacyConsoleConfig();
	EXPECT_STREQ(cvarSystem->GetCVarString("con_allowConsole"), "0");
	EXPECT_EQ(Common().Output(), "Migrating legacy console config: copying com_allowConsole to con_allowConsole (0)\n");
	// Once the value is no longer the default, a second run leaves it.
	Common().Clear();
	// The old cvar gets a value different from the first one, so a second copy would show.
	cvarSystem->SetCVarString("com_allowConsole", "2");
	Com_MigrateLegacyConsoleConfig();
	EXPECT_STREQ(cvarSystem->GetCVarString("con_allowConsole"), "0");
	EXPECT_EQ(Common().Output(), "");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
