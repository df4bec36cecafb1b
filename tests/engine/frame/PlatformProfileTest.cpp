// Host signals from the environment and from system files, and the platform profile chosen from
// them at start-up.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/common/CommonCVars.h"
#include "engine/frame/PlatformProfile.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks which kind of host the engine believes it runs on, and which platform profile it picks at
// start-up as a result. Signals come from environment variables and from system files under a
// replaceable root folder, so each case sets variables, points the root at a fixture host and then
// asks the detection functions. The variables belong to the whole process, and the table loops
// clear them through this list before every case. A variable used by a new case must therefore be
// added here, or it leaks into the cases after it.
const char *const signalVariables[] = {
	"VELMOR_LOWPOWER", "VELMOR_LOW_POWER", "VELMOR_AUTODETECT_LOWPOWER", "VELMOR_RASPBERRYPI", "VELMOR_RPI",
	"VELMOR_AUTODETECT_RASPBERRYPI", "RaspberryPi", "RASPBERRY_PI", "raspberrypi", "VELMOR_STEAMDECK",
	"VELMOR_AUTODETECT_STEAMDECK", "SteamDeck", "STEAM_DECK", "STEAMDECK", "steamdeck", "SteamOS", "STEAMOS",
	"steamos", "VELMOR_DISABLE_STEAMDECK_AUTODETECT", "VELMOR_NO_STEAMDECK_AUTODETECT", "VELMOR_COUCH",
	"VELMOR_AUTODETECT_COUCH", "SteamTenfoot"};

std::string HostRoot(const char *name) {
	return std::string(VELMOR_FIXTURES_DIR) + "/host/" + name;
}

// Every case starts from a host that says nothing: no signal variable set, no system file.
class PlatformProfileTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Clears what the developer's own session may have set; a run on a real Steam Deck would
		// otherwise start with signals present.
		for (const char *name : signalVariables) {
			unsetenv(name);
		}
		Common_SetPlatformHostRoot(HostRoot("none").c_str());
	}
	void TearDown() override {
		for (const char *name : signalVariables) {
			unsetenv(name);
		}
		Common_SetPlatformHostRoot(nullptr);
	}

	ScopedConsoleSystems console;
};

TEST(EnvFlagWords, TrueFalseAndNeither) {
	struct flagCase_t {
		const char *value;
		bool isTrue;
		bool isFalse;
	};
	// Words match whole and in any letter case, with no trimming: " 1" and "y" are neither true
	// nor false. Both functions are asked about every value because "not true" does not mean
	// "false"; the searches below rely on that third answer to move on to the next variable.
	const flagCase_t cases[] = {
		{"1", true, false},      {"TRUE", true, false},  {"Yes", true, false},   {"on", true, false},
		{"SteamDeck", true, false}, {"0", false, true},  {"False", false, true}, {"NO", false, true},
		{"off", false, true},    {nullptr, false, false}, {"", false, false},   {"2", false, false},
		{" 1", false, false},    {"y", false, false},     {"steam", false, false},
	};
	for (const flagCase_t &c : cases) {
		// Gives the null case a readable name in failure messages.
		const char *shown = c.value != nullptr ? c.value : "(null)";
		EXPECT_EQ(Common_IsEnvFlagTrue(c.value), c.isTrue) << shown;
		EXPECT_EQ(Common_IsEnvFlagFalse(c.value), c.isFalse) << shown;
	}
}

TEST(FileContainsAnyToken, CaseFoldedSubstringsOfLinePieces) {
	ScopedTempDir dir("hostfile");
	// The token sits past the first 511-character piece of a long line.
	const std::string longLine = dir.Write("long", std::string(700, 'x') + "Raspberry PI\n");
	const std::string os = HostRoot("steamos") + "/etc/os-release";
	// The null entry must be passed over without ending the search, since the match comes from the
	// entry after it.
	const char *const steamTokens[] = {nullptr, "id=steamos"};
	const char *const otherTokens[] = {"debian", "galileo"};
	const char *const piTokens[] = {"raspberry pi"};
	EXPECT_TRUE(Common_FileContainsAnyToken(os.c_str(), steamTokens, 2));
	EXPECT_FALSE(Common_FileContainsAnyToken(os.c_str(), otherTokens, 2));
	EXPECT_TRUE(Common_FileContainsAnyToken(longLine.c_str(), piTokens, 1));
	EXPECT_FALSE(Common_FileContainsAnyToken((dir.Path() + "/missing").c_str(), piTokens, 1));
	EXPECT_FALSE(Common_FileContainsAnyToken(dir.Path().c_str(), piTokens, 1)); // a folder reads as nothing
	EXPECT_FALSE(Common_FileContainsAnyToken(nullptr, piTokens, 1));
}

// One variable to set for a case. An empty value is still a set variable, which is different from
// leaving it out.
struct envSetting_t {
	const char *name;
	const char *value;
};

// One host and the answers expected from all three detectors. Each case checks all of them, so a
// Steam Deck or a Pi must not also count as an explicit low-power request.
struct signalCase_t {
	const char *what;
	std::vector<envSetting_t> env;
	const char *host; // fixture host folder
	bool lowPower;
	bool raspberryPi;
	bool steamDeck;
};

TEST_F(PlatformProfileTest, SignalsFromEnvironmentThenHostFiles) {
	// The variables of one signal are tried in order, and the first clear yes or no decides. With
	// VELMOR_LOWPOWER at "0" the "1" in VELMOR_LOW_POWER is never reached, while "" and "maybe"
	// are passed over until "on" answers. Files count only when no variable has decided, which is
	// why "no" wins even on the deck host.
	const signalCase_t cases[] = {
		{"a quiet desktop", {}, "desktop", false, false, false},
		{"a false word stops the search", {{"VELMOR_LOWPOWER", "0"}, {"VELMOR_LOW_POWER", "1"}}, "desktop", false,
		 false, false},
		{"an empty or unknown value is skipped",
		 {{"VELMOR_LOWPOWER", ""}, {"VELMOR_LOW_POWER", "maybe"}, {"VELMOR_AUTODETECT_LOWPOWER", "on"}}, "desktop",
		 true, false, false},
		{"os-release names SteamOS", {}, "steamos", false, false, true},
		{"host os-release inside a sandbox", {}, "flatpak", false, false, true},
		{"DMI board name", {}, "deck", false, false, true},
		{"no on Steam Deck hardware reads no file", {{"VELMOR_STEAMDECK", "no"}}, "deck", false, false, false},
		{"a later variable names the deck", {{"VELMOR_STEAMDECK", "later"}, {"steamos", "1"}}, "desktop", false,
		 false, true},
		{"device-tree model", {}, "rpi", false, true, false},
		{"cpuinfo model", {}, "rpi-cpuinfo", false, true, false},
		{"the Pi asked to be ignored", {{"VELMOR_RPI", "off"}}, "rpi", false, false, false},
		{"a Pi by environment only", {{"raspberrypi", "YES"}}, "desktop", false, true, false},
	};
	for (const signalCase_t &c : cases) {
		// SetUp runs once for the whole table, so the previous case's variables have to be removed
		// here.
		for (const char *name : signalVariables) {
			unsetenv(name);
		}
		for (const envSetting_t &setting : c.env) {
			setenv(setting.name, setting.value, 1);
		}
		Common_SetPlatformHostRoot(HostRoot(c.host).c_str());
		EXPECT_EQ(Common_HasExplicitLowPowerHostSignal(), c.lowPower) << c.what;
		EXPECT_EQ(Common_HasRaspberryPiHostSignal(), c.raspberryPi) << c.what;
		EXPECT_EQ(Common_HasSteamDeckHostSignal(), c.steamDeck) << c.what;
	}
}

// One start-up: the profile set beforehand, the profile expected afterwards and the exact console
// text. An empty output means the choice must be made silently.
struct profileCase_t {
	const char *what;
	std::vector<envSetting_t> env;
	const char *host;
	const char *before;
	const char *after;
	const char *output;
};

TEST_F(PlatformProfileTest, AutomaticProfileChoice) {
	// Detection acts only when the profile is still the default, in any letter case; an explicit
	// one stays, without a message. The deck is asked before the couch, and switching deck
	// detection off skips just that step. In that case "garbage" decides nothing and the TRUE in
	// the second variable does the switching. A couch variable holding "steamdeck" is merely a
	// true word, so it selects couch.
	const profileCase_t cases[] = {
		{"nothing asks", {}, "desktop", "default", "default", ""},
		{"couch", {{"VELMOR_COUCH", "1"}}, "desktop", "default", "couch",
		 "Auto-selecting couch platform profile from host environment.\n"},
		{"an empty couch variable is skipped", {{"VELMOR_COUCH", ""}, {"SteamTenfoot", "1"}}, "desktop", "default",
		 "couch", "Auto-selecting couch platform profile from host environment.\n"},
		{"the word steamdeck is true", {{"VELMOR_COUCH", "steamdeck"}}, "desktop", "Default", "couch",
		 "Auto-selecting couch platform profile from host environment.\n"},
		{"couch said no", {{"VELMOR_COUCH", "no"}, {"SteamTenfoot", "1"}}, "desktop", "default", "default", ""},
		{"a Steam Deck wins over couch", {{"SteamTenfoot", "1"}}, "steamos", "default", "steamdeck",
		 "Auto-selecting steamdeck platform profile from host environment.\n"},
		{"deck detection off still asks the couch",
		 {{"VELMOR_DISABLE_STEAMDECK_AUTODETECT", "garbage"}, {"VELMOR_NO_STEAMDECK_AUTODETECT", "TRUE"},
		  {"SteamTenfoot", "1"}},
		 "deck", "default", "couch",
		 "Steam Deck platform profile auto-detection disabled by environment.\n"
		 "Auto-selecting couch platform profile from host environment.\n"},
		{"deck detection off, no couch", {{"VELMOR_DISABLE_STEAMDECK_AUTODETECT", "1"}}, "deck", "default", "default",
		 "Steam Deck platform profile auto-detection disabled by environment.\n"},
		{"an explicit profile is kept", {{"VELMOR_COUCH", "1"}}, "steamos", "steamdeck", "steamdeck", ""},
		{"an explicit couch is kept on a deck", {}, "deck", "couch", "couch", ""},
	};
	for (const profileCase_t &c : cases) {
		for (const char *name : signalVariables) {
			unsetenv(name);
		}
		for (const envSetting_t &setting : c.env) {
			setenv(setting.name, setting.value, 1);
		}
		Common_SetPlatformHostRoot(HostRoot(c.host).c_str());
		com_platformProfile.SetString(c.before);
		// Empties the captured console text after the profile is set, so the comparison below sees
		// just what the automatic choice prints.
		Common().Clear();
		Common_ApplyAutomaticPlatformProfile();
		EXPECT_STREQ(com_platformProfile.GetString(), c.after) << c.what;
		// Compares the whole text, so a missing, repeated or reordered message fails as well as a
		// wrong one.
		EXPECT_EQ(Common().Output(), c.output) << c.what;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
