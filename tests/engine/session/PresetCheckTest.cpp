// The system check before the main menu: the texts it shows, and the controller driven through a
// session, interfaces and a sound world that only record.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NeutralGui.h"
#include "engine/cvars/CommandNotAvailable.h"

#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/presets/PerformancePresetApply.h"
#include "engine/presets/PerformancePresetDetect.h"
#include "engine/frame/PlatformProfile.h"
#include "engine/session/PresetCheck.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Records what the code under test writes to a screen. State goes into maps, so a later write to
// the same key replaces the earlier one, while pushes and named events go into vectors that keep
// count and order.
class FakeGui : public NeutralGui {
public:
	void SetStateString(const char *key, const char *value) override { strings[key] = value; }
	void SetStateInt(const char *key, int value) override { ints[key] = value; }
	void SetStateBool(const char *key, bool value) override { bools[key] = value; }
	// Keeps the time and drops the flag. The tests look at how many entries there are, which tells
	// how often the state was pushed to the screen.
	void StateChanged(int time, bool) override { changes.push_back(time); }
	void HandleNamedEvent(const char *name) override { events.push_back(name); }

	std::map<std::string, std::string> strings;
	std::map<std::string, int> ints;
	std::map<std::string, bool> bools;
	std::vector<int> changes;
	std::vector<std::string> events;
};

// Collects the names it is told to play, so a test can tell a word taken as a sound name from a
// word taken as an answer.
class FakeSoundWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *name, int) override { played.push_back(name); }
	std::vector<std::string> played;
};

// Stands in for the session.
class FakeSession : public kaPresetCheckHost {
public:
	bool IsMapRunning() override { return mapRunning; }
	kaUserInterface *GetMainMenuGui() override { return mainMenu; }
	kaUserInterface *GetActiveMenu() override { return active; }
	// The path is noted even when the result is null, so a test can tell "asked and not found"
	// from "not asked at all".
	kaUserInterface *FindRetainedGui(const char *path) override {
		retainedAsked.push_back(path);
		return retained;
	}
	// Keeps the handler next to the screen. The tests call it directly to send the stock page's
	// commands, and compare it with null for the retained page.
	void SetGUI(kaUserInterface *gui, HandleGuiCommand_t handle) override {
		active = gui;
		handler = handle;
	}
	kaSoundWorld *GetMenuSoundWorld() override { return menuWorld; }
	void SetPlayingSoundWorld(kaSoundWorld *world) override { playing = world; }
	// Puts the main menu back on screen, so closing the check shows up in both active and
	// menusStarted. The vector keeps the intro flag of each call, and an empty vector means no
	// menu was started.
	void StartMenu(bool playIntro) override {
		menusStarted.push_back(playIntro);
		active = mainMenu;
	}

	bool mapRunning = false;
	kaUserInterface *mainMenu = nullptr;
	kaUserInterface *active = nullptr;
	kaUserInterface *retained = nullptr;
	HandleGuiCommand_t handler = nullptr;
	kaSoundWorld *menuWorld = nullptr;
	kaSoundWorld *playing = nullptr;
	std::vector<std::string> retainedAsked;
	std::vector<bool> menusStarted;
};

class FakeUiManager : public NeutralUiManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void RunAlwaysThinkGUIs(int) override {}
	// Answers with the same stock pointer whatever the path, and setting stock to null plays a
	// page that fails to load. The asked list shows which path was requested and whether a second
	// load took place.
	kaUserInterface *FindGui(const char *path, bool, bool, bool) override {
		asked.push_back(path);
		return stock;
	}
	// The stock screen ships; whether it loads is FindGui's answer.
	bool CheckGui(const char *) const override { return true; }
	kaUserInterface *stock = nullptr;
	std::vector<std::string> asked;
};

// Lives at file level because the command callback is a plain function with no fixture to reach.
// It outlasts a single test, so SetUp empties it.
std::vector<std::string> restarts;

// Argument 0 is the command's own name, so one callback can serve several commands and the list
// shows the order in which they ran.
void RecordRestart(const kaCmdArgs &args) {
	restarts.push_back(args.Argv(0));
}

// Puts the fakes in place of the session, UI manager, renderer and host facts, which the code
// under test reaches through globals. Whatever SetUp installs there points into this object, so
// TearDown has to take it out before the members are destroyed.
class PresetCheckTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The stock page unless a test asks for the retained one.
		cvarSystem->SetCVarBool("ui_retained", false);
		Common_SetPlatformHostRoot((std::string(VELMOR_FIXTURES_DIR) + "/host/desktop").c_str());
		host.systemMemoryMB = 16384;
		host.logicalCpus = 8;
		host.refreshHz = 143.9f;
		// Fixed memory, CPU and refresh figures keep detection from depending on the machine that
		// runs the tests. The pointer refers to a fixture member, and TearDown passes null to end
		// the override.
		Common_OverridePerformancePresetHostFacts(&host);
		renderer.config = DesktopGlConfig("Fake GPU 3000/PCIe/SSE2");
		renderSystem = &renderer;
		fakeSession.mainMenu = &mainMenu;
		// The main menu is already on screen when a test begins. Tests that need another starting
		// point change active themselves.
		fakeSession.active = &mainMenu;
		fakeSession.menuWorld = &menuWorld;
		ui.stock = &stock;
		// The call hands back the host that was installed before, and TearDown puts that one back.
		savedHost = Session_SetPresetCheckHost(&fakeSession);
		uiManager = &ui;
		restarts.clear();
		// The real command handler is registered, so Run drives the same entry point as the
		// console. The two restart commands are recorders, so nothing is restarted.
		cmdSystem->AddCommand("performancePresetCheck", Session_PresetCheck_f, CMD_FL_SYSTEM, "");
		cmdSystem->AddCommand("vid_restart", RecordRestart, CMD_FL_SYSTEM, "");
		cmdSystem->AddCommand("s_restart", RecordRestart, CMD_FL_SYSTEM, "");
	}
	// The order matters: the check is finished and forgotten while the fake session and UI manager
	// are still installed, and the globals are reset after that.
	void TearDown() override {
		// Whatever a test left on screen is forgotten, so the next one starts idle.
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "performancePresetCheck finish");
		fakeSession.active = nullptr;
		// Called for its effect with nothing on screen; the answer is dropped.
		Session_PresetCheckOwns(nullptr);
		Session_SetPresetCheckHost(savedHost);
		uiManager = nullptr;
		renderSystem = nullptr;
		Common_OverridePerformancePresetHostFacts(nullptr);
		Common_SetPlatformHostRoot(nullptr);
		// ServerHasNoScreen ends with the flag still on, so it is reset here for the tests that
		// follow.
		Com_SetDedicatedServer(false);
	}

	// Runs the line at once, so its effects can be checked on the next line. Commands that the
	// line itself queues wait until a test calls ExecuteCommandBuffer.
	void Run(const char *line) { cmdSystem->BufferCommandText(CMD_EXEC_NOW, line); }

	void AddText(const char *key, const char *value) { Common().languageDict.AddKeyVal(key, value); }

	// Makes the current settings the recommendation, so nothing would change.
	void MatchRecommendation() {
		// The ASSERT macros return from the function they stand in, so this helper has to stay
		// void. Such a return leaves the helper alone: the failure is recorded and the calling
		// test carries on.
		velmor::PerformancePresetCheck check;
		velmor::PerformancePreset preset{};
		kaStr error;
		ASSERT_TRUE(Common_DetectPerformancePresetCheck(check, preset, error));
		ASSERT_TRUE(Common_ApplyPerformancePreset(preset, true));
		// The first description was taken before the preset was applied, so the check is described
		// again to compare the new settings with the recommendation.
		ASSERT_TRUE(Common_DescribePerformancePresetCheck(check, error));
		ASSERT_TRUE(check.matches);
	}

	// Declared first, so the console systems are constructed before the fakes below and destroyed
	// after them.
	ScopedConsoleSystems console;
	FakeRenderSystem renderer;
	velMorPresetHostFacts_t host;
	// Separate objects, because the tests tell screens apart by address. The one named other plays
	// a screen that does not belong to the check.
	FakeGui mainMenu, stock, retained, other;
	FakeSoundWorld menuWorld;
	FakeSession fakeSession;
	kaPresetCheckHost *savedHost = nullptr;
	FakeUiManager ui;
};

TEST_F(PresetCheckTest, GpuNameIsCutAtItsSlashOrShortened) {
	// The longest text shown is 44 characters, dots included. The 61-digit name keeps 41
	// characters plus "...", while the 44-digit name stays whole. When the cut falls just after a
	// space, the space goes too, which leaves 40 digits plus the dots. A slash in first place cuts
	// nothing, colour codes are removed, and a blank name gives the text for unknown.
	const struct {
		const char *name;
		const char *shown;
	} cases[] = {
		{"NVIDIA GeForce RTX 3070/PCIe/SSE2", "NVIDIA GeForce RTX 3070"},
		{"  Mesa Intel(R) UHD 620 (KBL GT2) /x", "Mesa Intel(R) UHD 620 (KBL GT2)"},
		{"/leading slash cuts nothing", "/leading slash cuts nothing"},
		{"^1Red^7 GPU", "Red GPU"},
		{"0123456789012345678901234567890123456789012345678901234567890", "01234567890123456789012345678901234567890..."},
		{"0123456789012345678901234567890123456789 123456789", "0123456789012345678901234567890123456789..."},
		{"01234567890123456789012345678901234567890123", "01234567890123456789012345678901234567890123"},
		{"   ", "Unknown"},
		{"/", "/"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(velmor::PresetCheckGpuText(c.name), c.shown) << c.name;
	}
	// With a dictionary entry present, the empty name shows that text in place of the built-in
	// "Unknown" from the table above.
	AddText("#str_232016", "n/a");
	EXPECT_EQ(velmor::PresetCheckGpuText(""), "n/a");
}

TEST_F(PresetCheckTest, SizesRoundToTheNearestGiBAndAtLeastOne) {
	// Halves round up: 1536 MiB is 1.5 GiB and gives 2, while 1535 gives 1. A positive size is
	// never shown as 0, so 300 gives 1, but zero and negative sizes stay 0. The last pair is the
	// largest int, where adding 512 before dividing would overflow in 32 bits; the right answer is
	// still 2097152.
	const int cases[][2] = {{1536, 2}, {1535, 1}, {300, 1}, {1, 1}, {511, 1}, {1024, 1}, {2560, 3},
	                        {8192, 8}, {0, 0},    {-5, 0},  {2147483647, 2097152}};
	for (const auto &c : cases) {
		EXPECT_EQ(velmor::PresetCheckGiB(c[0]), c[1]) << c[0];
	}
}

TEST_F(PresetCheckTest, TierNamesComeFromTheListWithTheTableForGaps) {
	// Without a list every tier has the table's name.
	for (int i = 0; i < velmor::PERFORMANCE_PRESET_COUNT; i++) {
		EXPECT_EQ(velmor::PresetTierName(i), velmor::PerformancePresets()[i].name);
	}
	// The list is split at semicolons and its entries are trimmed. The third entry is blank, so
	// tier 2 falls back to the table's "low". The list ends after five entries, so tiers 5 to 8
	// take the table's names as well.
	AddText("#str_229977", " Lowest ;Low power;  ;Low;Speed");
	AddText("#str_232024", "Own settings");
	const char *expected[] = {"Lowest", "Low power", "low", "Low", "Speed", "enhanced", "quality", "ultra", "maximum"};
	for (int i = 0; i < velmor::PERFORMANCE_PRESET_COUNT; i++) {
		EXPECT_EQ(velmor::PresetTierName(i), expected[i]) << i;
	}
	// An index just outside the table on either side gets the text for custom settings. Without
	// that dictionary entry the name is "Custom", as StateKeysDescribeTheMachine shows.
	EXPECT_EQ(velmor::PresetTierName(-1), "Own settings");
	EXPECT_EQ(velmor::PresetTierName(9), "Own settings");
}

// A dictionary text is used as a format string, so its conversions must match the values in type
// and number. If they don't, the whole text is dropped for the built-in English one. A text with
// fewer conversions than values is accepted, which is why "plain" passes, and "%%" does not count
// as a conversion.
TEST_F(PresetCheckTest, DictionaryFormatsAreUsedOnlyWhenTheyFitTheirValues) {
	const struct {
		const char *text;
		const char *shown;
	} cases[] = {
		{"%d GiB", "2 GiB"},
		{"%3d%% GiB", "  2% GiB"},
		{"%s GiB", "2 GB"},       // a text where a number goes
		{"%d of %d GiB", "2 GB"}, // more conversions than values
		{"%n", "2 GB"},
		{"%ld", "2 GB"},
		{"%99999d", "2 GB"},
		{"%", "2 GB"},
		{"plain", "plain"},
	};
	for (const auto &c : cases) {
		// The cases share one key, so the dictionary is emptied to leave the current case's text
		// as the sole entry.
		Common().languageDict.Clear();
		AddText("#str_232014", c.text);
		EXPECT_EQ(velmor::PresetCheckFormat("#str_232014", {2}), c.shown) << c.text;
	}
	AddText("#str_232023", "%s / %s");
	EXPECT_EQ(velmor::PresetCheckFormat("#str_232023", {"a", "b"}), "a / b");
	// One wrong conversion rejects the whole text: the second "%s" would fit, yet both values end
	// up in the built-in sentence.
	AddText("#str_232023", "%d / %s");
	EXPECT_EQ(velmor::PresetCheckFormat("#str_232023", {"a", "b"}), "You can change this later in a. b");
}

TEST_F(PresetCheckTest, StateKeysDescribeTheMachine) {
	// Short, distinct texts, so a mixed-up key shows in the result. The "Custom" name and the tier
	// names have no entry here and come from the built-in fallbacks.
	AddText("#str_232001", "changed");
	AddText("#str_232002", "first");
	AddText("#str_232003", "matches");
	AddText("#str_232011", "apply");
	AddText("#str_232027", "continue");
	AddText("#str_232014", "%d GiB");
	AddText("#str_232015", "shared");
	AddText("#str_232016", "unknown");
	AddText("#str_232017", "%d CPUs");
	AddText("#str_232018", "%dx%d@%d");
	AddText("#str_232019", "%dx%d");
	AddText("#str_232020", "scale %d cap %d");
	AddText("#str_232021", "scale %d");
	AddText("#str_232023", "[%s|%s]");
	AddText("#str_200009", "Settings");
	AddText("#str_229900", "Esc");
	AddText("#str_200085", "Back");

	velmor::PerformancePresetCheck check;
	check.renderer = "GPU X/PCIe";
	// Sizes go through the GiB rounding: 1536 MiB is shown as 2 GiB and 300 MiB as 1 GiB.
	check.videoMemoryMiB = 1536;
	check.systemMemoryMiB = 300;
	check.logicalCpus = 6;
	check.drawableWidth = 2560;
	check.drawableHeight = 1440;
	check.displayHz = 144;
	check.currentIndex = 4;
	// Outside the table, so the name becomes "Custom", while the number is passed on unchanged as
	// -1.
	check.recommendedIndex = -1;
	check.sceneScale = 85;
	check.frameCap = 60;
	check.firstCheck = true;
	FakeGui gui;
	// The last argument picks the key named in the footer: true gives the Esc text, and false,
	// used further down, gives the Back text.
	velmor::PresetCheckFillState(gui, check, true);
	const std::map<std::string, std::string> expected = {
		{"check_body", "first"},         {"check_primary", "apply"},      {"check_gpu", "GPU X"},
		{"check_vram", "2 GiB"},         {"check_ram", "1 GiB"},          {"check_cpu", "6 CPUs"},
		{"check_display", "2560x1440@144"}, {"check_current", "balanced"}, {"check_recommended", "Custom"},
		{"check_tierLow", "minimum"},    {"check_tierHigh", "maximum"},   {"check_detail", "scale 85 cap 60"},
		{"check_footer", "[Settings|Esc]"},
	};
	// Whole maps are compared, so an extra key fails the test as surely as a missing one. A new
	// state key has to be added here.
	EXPECT_EQ(gui.strings, expected);
	EXPECT_EQ(gui.ints, (std::map<std::string, int>{{"check_currentTier", 4}, {"check_recommendedTier", -1}}));
	EXPECT_EQ(gui.bools, (std::map<std::string, bool>{{"check_matches", false}, {"check_busy", false}}));

	// The other branch of every key.
	check.matches = true;
	check.renderer = "";
	check.videoMemoryMiB = 0;
	// With no video memory reported, the class decides the text: 1 gives the shared-memory text,
	// and 2, set further down, gives the unknown text.
	check.gpuClass = 1;
	check.systemMemoryMiB = 1535;
	check.logicalCpus = 0;
	// A zero rate drops the "@" part but keeps the size. In the same way a zero frame cap selects
	// the detail text that has no cap.
	check.displayHz = 0;
	check.frameCap = 0;
	velmor::PresetCheckFillState(gui, check, false);
	EXPECT_EQ(gui.strings["check_body"], "matches");
	EXPECT_EQ(gui.strings["check_primary"], "continue");
	EXPECT_EQ(gui.strings["check_gpu"], "unknown");
	EXPECT_EQ(gui.strings["check_vram"], "shared");
	EXPECT_EQ(gui.strings["check_ram"], "1 GiB");
	EXPECT_EQ(gui.strings["check_cpu"], "unknown");
	EXPECT_EQ(gui.strings["check_display"], "2560x1440");
	EXPECT_EQ(gui.strings["check_detail"], "scale 85");
	EXPECT_EQ(gui.strings["check_footer"], "[Settings|Back]");
	EXPECT_TRUE(gui.bools["check_matches"]);

	// With both flags off, the third body text is left, the one for a system that changed since an
	// earlier check.
	check.matches = false;
	check.firstCheck = false;
	check.gpuClass = 2;
	// One missing dimension is enough to make the display unknown, even though the width is still
	// 2560.
	check.drawableHeight = 0;
	velmor::PresetCheckFillState(gui, check, false);
	EXPECT_EQ(gui.strings["check_body"], "changed");
	EXPECT_EQ(gui.strings["check_vram"], "unknown");
	EXPECT_EQ(gui.strings["check_display"], "unknown");
}

TEST_F(PresetCheckTest, ShowsOnlyWhenDueWithAMainMenuAndNoGame) {
	// A record equal to the current system version means the check is not due, so an unforced
	// start refuses.
	com_performancePresetCheck.SetString(velmor::PerformancePresetSystemVersion());
	EXPECT_FALSE(Session_StartPresetCheck(false));
	EXPECT_EQ(fakeSession.active, &mainMenu);

	Common_ClearPerformancePresetCheck();
	fakeSession.mapRunning = true;
	EXPECT_FALSE(Session_StartPresetCheck(false));
	// The true argument skips the question of whether the check is due, but it does not get past a
	// running map or, below, a missing main menu.
	EXPECT_FALSE(Session_StartPresetCheck(true));
	fakeSession.mapRunning = false;
	fakeSession.mainMenu = nullptr;
	EXPECT_FALSE(Session_StartPresetCheck(true));
	fakeSession.mainMenu = &mainMenu;
	renderSystem = nullptr;
	EXPECT_FALSE(Session_StartPresetCheck(false));
	EXPECT_NE(Common().Output().find("Performance preset check: skipped, detection unavailable (Renderer capability "
	                                 "observation is unavailable)\n"),
	          std::string::npos);
	renderSystem = &renderer;
	ui.stock = nullptr;
	// When the page fails to load, the start returns false after a warning. The menu on screen is
	// untouched and StartMenu is not called, so opening the main menu is left to the caller.
	EXPECT_FALSE(Session_StartPresetCheck(false));
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0],
	          "Performance preset check: 'guis/presetcheck.gui' could not be loaded; the main menu opens instead");
	EXPECT_EQ(fakeSession.active, &mainMenu);
	EXPECT_TRUE(fakeSession.menusStarted.empty());

	ui.stock = &stock;
	ui.asked.clear();
	Common().prints.clear();
	EXPECT_TRUE(Session_StartPresetCheck(false));
	EXPECT_EQ(fakeSession.active, &stock);
	EXPECT_NE(fakeSession.handler, nullptr);
	EXPECT_EQ(fakeSession.playing, &menuWorld);
	EXPECT_EQ(ui.asked, std::vector<std::string>{"guis/presetcheck.gui"});
	EXPECT_TRUE(fakeSession.retainedAsked.empty());
	// A search from the end limited to position 0 is a prefix test. The text is compared up to
	// "recommended=", since what follows depends on what detection picks.
	EXPECT_EQ(Common().Output().rfind(std::string("PRESET_CHECK show ui=stock stored='' version=") +
	                                      velmor::PerformancePresetSystemVersion() + " current=balanced recommended=",
	                                  0),
	          0u)
		<< Common().Output();
	EXPECT_EQ(stock.changes.size(), 1u);
	EXPECT_FALSE(stock.bools["check_busy"]);
	// Already showing.
	EXPECT_TRUE(Session_StartPresetCheck(false));
	// The second start returned true without loading the page again, so the count of requests is
	// still one.
	EXPECT_EQ(ui.asked.size(), 1u);
}

TEST_F(PresetCheckTest, RetainedInterfaceIsPreferredWhenEnabled) {
	cvarSystem->SetCVarBool("ui_retained", true);
	EXPECT_TRUE(Session_StartPresetCheck(false)); // no retained document: the stock one
	EXPECT_EQ(fakeSession.retainedAsked, std::vector<std::string>{"guis/menu/presetcheck.rui"});
	EXPECT_EQ(fakeSession.active, &stock);
	// Ownership is reported for the retained page alone. The stock page is on screen here and
	// still gets false, because its commands arrive through the handler given to SetGUI.
	EXPECT_FALSE(Session_PresetCheckOwns(&stock));
	// Closes the stock page first; otherwise the next start would find the check already showing
	// and not look for the retained page.
	Run("performancePresetCheck later");

	fakeSession.retained = &retained;
	EXPECT_TRUE(Session_StartPresetCheck(false));
	EXPECT_EQ(fakeSession.active, &retained);
	// No handler is installed for the retained page; its commands come in through
	// Session_PresetCheckRequest.
	EXPECT_EQ(fakeSession.handler, nullptr);
	EXPECT_TRUE(Session_PresetCheckOwns(&retained));
	EXPECT_FALSE(Session_PresetCheckOwns(&stock));
	EXPECT_FALSE(Session_PresetCheckOwns(nullptr));

	// Two requests that must do nothing: a valid answer from a screen that is not the check's, and
	// an unknown word from the one that is.
	Session_PresetCheckRequest(&other, "presetCheckLater");
	Session_PresetCheckRequest(&retained, "somethingElse");
	EXPECT_EQ(fakeSession.active, &retained);
	Common().prints.clear();
	// The answer is matched without regard to case.
	Session_PresetCheckRequest(&retained, "PRESETCHECKLATER");
	EXPECT_EQ(Common().Output(), "PRESET_CHECK answer=later ui=retained\nPerformance preset check: settings kept; the "
	                             "check asks again at the next start\n");
	EXPECT_EQ(fakeSession.active, &mainMenu);
	EXPECT_FALSE(Session_PresetCheckOwns(&retained));
}

TEST_F(PresetCheckTest, LaterKeepsTheRecordAndKeepRecordsIt) {
	com_performancePresetCheck.SetString("1.00000000");
	ASSERT_TRUE(Session_StartPresetCheck(false));
	Run("performancePresetCheck later");
	EXPECT_STREQ(com_performancePresetCheck.GetString(), "1.00000000");
	// The check was started unforced, before the main menu had been opened by the session, so
	// closing it starts the menu with its intro. ApplyOnMatchingSettingsClosesAtOnce has the
	// opposite case.
	EXPECT_EQ(fakeSession.menusStarted, std::vector<bool>{true});
	// The old version is still on record and differs from the current one, so the check stays due.
	EXPECT_TRUE(Common_PerformancePresetCheckDue());

	ASSERT_TRUE(Session_StartPresetCheck(false));
	Common().prints.clear();
	Run("performancePresetCheck keep");
	EXPECT_EQ(Common().Output(), std::string("PRESET_CHECK answer=keep ui=stock\nPerformance preset check: recorded "
	                                         "version ") +
	                                 velmor::PerformancePresetSystemVersion() +
	                                 " (was '1.00000000'; kept the current settings)\n");
	EXPECT_STREQ(com_performancePresetCheck.GetString(), velmor::PerformancePresetSystemVersion());
	EXPECT_EQ(fakeSession.menusStarted, (std::vector<bool>{true, true}));
	// Keeping the settings also stores the current version, so an unforced start now refuses.
	EXPECT_FALSE(Session_StartPresetCheck(false));
	Common().prints.clear();
	Run("performancePresetCheck keep");
	EXPECT_EQ(Common().Output(), "performancePresetCheck: the check is not showing\n");
}

TEST_F(PresetCheckTest, ApplyThatChangesSettingsRestartsBeforeTheMenu) {
	ASSERT_TRUE(Session_StartPresetCheck(false));
	cmdSystem->AddCommand("queuedEarlier", RecordRestart, CMD_FL_SYSTEM, "");
	// Waits in the buffer before apply is run, to show that the restarts are placed ahead of
	// commands already queued and not after them.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "queuedEarlier\n");
	Run("performancePresetCheck apply");
	EXPECT_STREQ(com_performancePresetCheck.GetString(), velmor::PerformancePresetSystemVersion());
	EXPECT_TRUE(stock.bools["check_busy"]);
	// One push when the page opened and a second for the busy state. The page has to be told
	// before the restarts, which run later from the buffer.
	EXPECT_EQ(stock.changes.size(), 2u);
	EXPECT_EQ(stock.events, std::vector<std::string>{"presetCheckApplying"});
	EXPECT_EQ(fakeSession.active, &stock);
	// Apply has written the settings and the record, but the restarts are only queued so far, so
	// the page stays up until the buffer runs.
	EXPECT_TRUE(restarts.empty());

	// A further answer while applying is ignored.
	Common().prints.clear();
	Run("performancePresetCheck later");
	EXPECT_EQ(Common().Output(), "performancePresetCheck: the check is not showing\n");
	// The same answer through the page's own handler must be ignored too, or the menu would open
	// before the restarts are done.
	fakeSession.handler("presetCheckKeep");
	EXPECT_TRUE(fakeSession.menusStarted.empty());

	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(restarts, (std::vector<std::string>{"vid_restart", "s_restart", "queuedEarlier"}));
	EXPECT_EQ(fakeSession.menusStarted, std::vector<bool>{true});
	EXPECT_EQ(fakeSession.active, &mainMenu);
	EXPECT_TRUE(Session_StartPresetCheck(true)); // idle again
}

// A program without a sound system has no "s_restart": the sequence leaves it out rather than
// printing "Unknown command" in the middle of the restarts.
TEST_F(PresetCheckTest, ApplyLeavesOutTheRestartOfASubsystemTheProgramLacks) {
	// SetUp registered this command for the fixture; removing it plays a program without sound.
	cmdSystem->RemoveCommand("s_restart");
	ASSERT_TRUE(Session_StartPresetCheck(false));
	Run("performancePresetCheck apply");
	Common().prints.clear();
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(restarts, std::vector<std::string>{"vid_restart"});
	EXPECT_EQ(Common().Output().find("Unknown command"), std::string::npos) << Common().Output();
	EXPECT_EQ(fakeSession.active, &mainMenu);
	EXPECT_FALSE(Cmd_IsRegistered("s_restart"));
	// The lookup ignores case, as the upper-case name shows.
	EXPECT_TRUE(Cmd_IsRegistered("VID_RESTART"));
}

TEST_F(PresetCheckTest, ApplyOnMatchingSettingsClosesAtOnce) {
	// Applying the recommendation beforehand leaves apply with nothing to change, which is the
	// path without busy state, event or restarts.
	MatchRecommendation();
	com_performancePresetCheck.SetString(velmor::PerformancePresetSystemVersion());
	// The version is on record, so the unforced start refuses and the screen has to be forced open
	// below.
	EXPECT_FALSE(Session_StartPresetCheck(false));
	// Opened over the main menu: no intro when it closes.
	ASSERT_TRUE(Session_StartPresetCheck(true));
	EXPECT_TRUE(stock.bools["check_matches"]);
	Run("performancePresetCheck apply");
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_TRUE(restarts.empty());
	EXPECT_TRUE(stock.events.empty());
	EXPECT_EQ(fakeSession.menusStarted, std::vector<bool>{false});
	EXPECT_EQ(fakeSession.active, &mainMenu);
}

TEST_F(PresetCheckTest, ReplacedScreenIsForgotten) {
	fakeSession.active = nullptr;
	ASSERT_TRUE(Session_StartPresetCheck(true));
	// Another screen takes over without telling the check. The check finds out at the next command
	// by comparing the active screen with its own.
	fakeSession.active = &other;
	Common().prints.clear();
	Run("performancePresetCheck apply");
	EXPECT_EQ(Common().Output(), "Performance preset check: replaced on screen; the check asks again at the next "
	                             "start\nperformancePresetCheck: the check is not showing\n");
	EXPECT_EQ(fakeSession.active, &other);
	EXPECT_TRUE(fakeSession.menusStarted.empty());
	// Being replaced does not count as an answer, so nothing is recorded and the menu is not
	// started over the new screen.
	EXPECT_STREQ(com_performancePresetCheck.GetString(), "");
}

TEST_F(PresetCheckTest, StockCommandsPlaySoundsAndAnswer) {
	ASSERT_TRUE(Session_StartPresetCheck(false));
	ASSERT_NE(fakeSession.handler, nullptr);
	// The handler reads the line word by word: "play" takes the next word as a sound name, and the
	// word after that is an answer. One line can thus play a sound and apply.
	EXPECT_STREQ(fakeSession.handler("play x presetCheckApply"), "");
	EXPECT_EQ(menuWorld.played, std::vector<std::string>{"x"});
	EXPECT_EQ(fakeSession.active, &stock); // applying
	EXPECT_EQ(stock.events, std::vector<std::string>{"presetCheckApplying"});
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(fakeSession.active, &mainMenu);

	// A sound name is a command only when there is no sound world to play it.
	ASSERT_TRUE(Session_StartPresetCheck(true));
	fakeSession.handler("play presetCheckLater");
	EXPECT_EQ(fakeSession.active, &stock);
	EXPECT_EQ(menuWorld.played, (std::vector<std::string>{"x", "presetCheckLater"}));
	fakeSession.menuWorld = nullptr;
	// With no sound world, "play" does not consume the word after it, so that word is read as an
	// answer and closes the check. The unknown first word is skipped.
	fakeSession.handler("ignored play PRESETCHECKLATER");
	EXPECT_EQ(fakeSession.active, &mainMenu);
}

TEST_F(PresetCheckTest, CommandArguments) {
	Common().prints.clear();
	Run("performancePresetCheck");
	const std::string out = Common().Output();
	// Compared as a prefix again, because the recommended tier's name depends on detection. The
	// empty quotes show that nothing has been recorded, which makes the check due.
	EXPECT_EQ(out.rfind(std::string("Preset system version ") + velmor::PerformancePresetSystemVersion() +
	                        " (revision 1, 9042 machines in the fingerprint); recorded ''; due=1\nCurrent 'balanced', "
	                        "recommended '",
	                    0),
	          0u)
		<< out;

	com_performancePresetCheck.SetString("1.00000000");
	Common().prints.clear();
	Run("performancePresetCheck reset");
	EXPECT_EQ(Common().Output(), "performancePresetCheck: the record is cleared; the check asks at the next start\n");
	EXPECT_STREQ(com_performancePresetCheck.GetString(), "");

	Common().prints.clear();
	Run("performancePresetCheck bogus");
	EXPECT_EQ(Common().Output(), "usage: performancePresetCheck [status|open|apply|keep|later|reset]\n");

	// The command forces the check open, so a missing main menu is what stops it here, and the
	// user gets a message in place of a silent refusal.
	fakeSession.mainMenu = nullptr;
	Common().prints.clear();
	Run("performancePresetCheck open");
	EXPECT_EQ(Common().Output(),
	          "performancePresetCheck: the check opens only from the front end, with a renderer and menus\n");
}

TEST_F(PresetCheckTest, ServerHasNoScreen) {
	Com_SetDedicatedServer(true);
	EXPECT_FALSE(Session_StartPresetCheck(true));
	EXPECT_EQ(fakeSession.active, &mainMenu);
	// On a server these words are treated like unknown ones and get the usage line, while status
	// below still answers.
	for (const char *line : {"performancePresetCheck open", "performancePresetCheck apply", "performancePresetCheck finish"}) {
		Common().prints.clear();
		Run(line);
		EXPECT_EQ(Common().Output(), "usage: performancePresetCheck [status|open|apply|keep|later|reset]\n") << line;
	}
	Common().prints.clear();
	Run("performancePresetCheck status");
	// The record is empty, which makes the check due in CommandArguments, but a server reports 0.
	EXPECT_NE(Common().Output().find("; due=0\n"), std::string::npos);
	EXPECT_FALSE(Session_PresetCheckOwns(&mainMenu));
}

TEST_F(PresetCheckTest, ServerLeavesAShowingCheckAlone) {
	cvarSystem->SetCVarBool("ui_retained", true);
	fakeSession.retained = &retained;
	ASSERT_TRUE(Session_StartPresetCheck(false));
	Com_SetDedicatedServer(true);
	Common().prints.clear();
	// The server refuses before looking at what is on screen: the same call would return true on
	// the front end, where the check is already showing.
	EXPECT_FALSE(Session_StartPresetCheck(false));
	EXPECT_FALSE(Session_PresetCheckOwns(&retained));
	Session_PresetCheckRequest(&retained, "presetCheckLater");
	// The ignored request leaves no output, so neither an answer nor a replaced-screen message was
	// produced.
	EXPECT_EQ(Common().Output(), "");
	EXPECT_EQ(fakeSession.active, &retained);
	EXPECT_TRUE(fakeSession.menusStarted.empty());

	// Nothing was forgotten: the front end still finds it showing.
	Com_SetDedicatedServer(false);
	EXPECT_TRUE(Session_PresetCheckOwns(&retained));
	Session_PresetCheckRequest(&retained, "presetCheckLater");
	EXPECT_EQ(fakeSession.active, &mainMenu);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
