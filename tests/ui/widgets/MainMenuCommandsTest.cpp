// The main menu's verbs that start a map, go back to one and play the menu's sounds: "startMap"
// with its new-game options and its map choice, leaving the menu only when it is the active GUI;
// "close" only over a running map; "play" on the channel its one-character argument names, else on
// the first, on the menus' own sound world.

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "sound/SoundWorldLocal.h"
#include "support/ForwardingCmdSystem.h"
#include "support/TestPaths.h"
#include "ui/MainMenuCommands.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using widgetFixture::WidgetFixture;

// The session's menu fields as the tests set them, put back afterwards.
class MainMenuCommandsTest : public WidgetFixture {
protected:
	void SetUp() override {
		WidgetFixture::SetUp();
		Load("");
		savedCmd = cmdSystem;
		cmdSystem = &recording;
		savedForeground = sessLocal.foregroundGui;
		savedMainMenu = sessLocal.mainMenuGui;
		savedMenuSound = sessLocal.menuSoundWorld;
		savedMapRunning = sessLocal.mapRunning;
		sessLocal.mainMenuGui = &gui;
		sessLocal.menuSoundWorld = &menuSound;
		for (const char *map : {"demo", "game/airdefense1", "game/m01_zizididad_trench1"}) {
			Put(std::string("maps/") + map + ".map", "Version 3\n");
		}
	}
	void TearDown() override {
		sessLocal.foregroundGui = savedForeground;
		sessLocal.mainMenuGui = savedMainMenu;
		sessLocal.menuSoundWorld = savedMenuSound;
		sessLocal.mapRunning = savedMapRunning;
		cmdSystem = savedCmd;
		cvarSystem->SetCVarBool("fs_emberfallActive", false);
		WidgetFixture::TearDown();
	}

	// Records the game start the session hands on (the single-player module loads first) and
	// every command line.
	struct recordingCmdSystem_t : ForwardingCmdSystem {
		void BufferCommandText(cmdExecution_t, const char *text) override { buffered += text; }
		void SetupReloadGameModule(const kaCmdArgs &args) override {
			for (int i = 0; i < args.Argc(); i++) {
				started += std::string(i > 0 ? "|" : "") + args.Argv(i);
			}
		}
		std::string buffered;
		std::string started;
	} recording;

	kaSoundWorldLocal menuSound{2};
	kaUserInterfaceLocal otherGui;
	kaCmdSystem *savedCmd = nullptr;
	kaUserInterface *savedForeground = nullptr;
	kaUserInterface *savedMainMenu = nullptr;
	kaSoundWorld *savedMenuSound = nullptr;
	bool savedMapRunning = false;
};

TEST_F(MainMenuCommandsTest, StartMapStartsTheChosenMapAndLeavesOnlyTheActiveMainMenu) {
	enum active_t { MAIN, OTHER, NONE };
	const struct {
		const char *command;
		active_t active;
		bool emberfall;
		const char *started; // the game start handed on, empty for none
		bool left;           // the main menu closed
	} cases[] = {
	    {"startMap demo", MAIN, false, "velmor_startSingleplayer|demo|0||1|0", true},
	    {"startMap demo", OTHER, false, "velmor_startSingleplayer|demo|0||1|0", false},
	    {"startMap demo", NONE, false, "velmor_startSingleplayer|demo|0||1|0", false},
	    {"STARTMAP maps/demo.map ; quit", MAIN, false, "velmor_startSingleplayer|demo|0||1|0", true},
	    // The map of a new game, with and without the add-on campaign.
	    {"startMap", MAIN, false, "velmor_startSingleplayer|game/airdefense1|0||1|0", true},
	    {"startMap ; quit", MAIN, true, "velmor_startSingleplayer|game/m01_zizididad_trench1|0||1|0", true},
	    {"startMap GAME/AirDefense1", MAIN, true, "velmor_startSingleplayer|game/m01_zizididad_trench1|0||1|0", true},
	    {"startMap game/airdefense1", MAIN, false, "velmor_startSingleplayer|game/airdefense1|0||1|0", true},
	    // A name that is no installed map, or no plain path, starts nothing and keeps the menu.
	    {"startMap nosuch", MAIN, false, "", false},
	    {"startMap \"demo;quit\"", MAIN, false, "", false},
	    {"startMap ../demo", MAIN, false, "", false},
	};
	for (const auto &c : cases) {
		recording.started.clear();
		recording.buffered.clear();
		cvarSystem->SetCVarInteger("g_skill", 1);
		cvarSystem->SetCVarBool("fs_emberfallActive", c.emberfall);
		sessLocal.foregroundGui = c.active == MAIN ? &gui : c.active == OTHER ? &otherGui : nullptr;
		RunMainMenuCommands(&gui, c.command);
		EXPECT_EQ(recording.started, c.started) << c.command;
		EXPECT_EQ(sessLocal.foregroundGui == nullptr, c.left || c.active == NONE) << c.command;
		// Nothing reaches a command line but the verbs after it.
		EXPECT_EQ(recording.buffered, std::string(c.command).find("; quit") != std::string::npos ? "quit\n" : "")
		    << c.command;
	}
}

TEST_F(MainMenuCommandsTest, StartMapTakesSkillAndTurboFromTheMenu) {
	const struct {
		const char *key;
		const char *value;
		const char *started;
	} cases[] = {
	    {"skill", "3", "velmor_startSingleplayer|demo|0||3|0"},
	    {"skill", "9", "velmor_startSingleplayer|demo|0||4|0"},
	    {"skill", "-2", "velmor_startSingleplayer|demo|0||0|0"},
	    {"turboMode", "5", "velmor_startSingleplayer|demo|0||2|1"},
	    {"turboMode", "0", "velmor_startSingleplayer|demo|0||2|0"},
	    {"other", "1", "velmor_startSingleplayer|demo|0||2|0"}, // neither set: the cvar's skill
	};
	for (const auto &c : cases) {
		recording.started.clear();
		cvarSystem->SetCVarInteger("g_skill", 2);
		gui.DeleteStateVar("skill");
		gui.DeleteStateVar("turboMode");
		gui.SetStateString(c.key, c.value);
		sessLocal.foregroundGui = &gui;
		RunMainMenuCommands(&gui, "startMap demo");
		EXPECT_EQ(recording.started, c.started) << c.key << " " << c.value;
	}
	// A refused map leaves the running game's skill and turbo alone.
	for (const char *command : {"startMap nosuch", "startMap ../demo"}) {
		recording.started.clear();
		cvarSystem->SetCVarInteger("g_skill", 2);
		cvarSystem->SetCVarBool("g_turboMode", false);
		gui.SetStateString("skill", "3");
		gui.SetStateString("turboMode", "1");
		RunMainMenuCommands(&gui, command);
		EXPECT_EQ(recording.started, "") << command;
		EXPECT_EQ(cvarSystem->GetCVarInteger("g_skill"), 2) << command;
		EXPECT_FALSE(cvarSystem->GetCVarBool("g_turboMode")) << command;
	}
	gui.DeleteStateVar("skill");
	gui.DeleteStateVar("turboMode");
	// No menu: the cvar's skill clamped, no turbo.
	cvarSystem->SetCVarInteger("g_skill", 7);
	cvarSystem->SetCVarBool("g_turboMode", true);
	MainMenuApplyNewGameOptions(nullptr);
	EXPECT_EQ(cvarSystem->GetCVarInteger("g_skill"), 4);
	EXPECT_FALSE(cvarSystem->GetCVarBool("g_turboMode"));
}

// A start the session refuses keeps the menu open, says why, and leaves the running game's options.
TEST_F(MainMenuCommandsTest, StartMapRefusedByTheSessionKeepsTheMenu) {
	struct ActiveServer {
		ActiveServer() { kaAsyncNetwork::server.active = true; }
		~ActiveServer() { kaAsyncNetwork::server.active = false; }
	} server;
	recording.started.clear();
	cvarSystem->SetCVarInteger("g_skill", 2);
	cvarSystem->SetCVarBool("g_turboMode", false);
	gui.SetStateString("skill", "3");
	gui.SetStateString("turboMode", "1");
	sessLocal.foregroundGui = &gui;
	RunMainMenuCommands(&gui, "startMap demo");
	EXPECT_EQ(recording.started, "");
	EXPECT_EQ(sessLocal.foregroundGui, &gui);
	EXPECT_NE(Fake().Output().find("Server running, use si_map / serverMapRestart"), std::string::npos);
	EXPECT_EQ(cvarSystem->GetCVarInteger("g_skill"), 2);
	EXPECT_FALSE(cvarSystem->GetCVarBool("g_turboMode"));
	gui.DeleteStateVar("skill");
	gui.DeleteStateVar("turboMode");
}

TEST_F(MainMenuCommandsTest, CloseLeavesTheMenuOnlyOverARunningMap) {
	for (const bool map : {true, false}) {
		sessLocal.mapRunning = map;
		sessLocal.foregroundGui = &gui;
		RunMainMenuCommands(&gui, "close");
		EXPECT_EQ(sessLocal.foregroundGui == nullptr, map);
		EXPECT_EQ(recording.started, "");
		EXPECT_EQ(recording.buffered, "");
	}
}

// Without declarations the menus' world keeps the names it is given, as it plays them.
TEST_F(MainMenuCommandsTest, PlayPlaysOnTheNamedChannelOrTheFirst) {
	const struct {
		const char *command;
		int channel; // where the sound plays, 0 for nowhere
		const char *sound;
	} cases[] = {
	    {"play 3 menu/click", 3, "menu/click"},
	    {"Play 9 menu/music", 9, "menu/music"},
	    {"play menu/click", 1, "menu/click"},
	    {"PLAY 16 ; quit", 1, "16"}, // two characters: a sound's name
	    {"play 4 ; play menu/click", 1, "menu/click"}, // a channel and no sound: skipped
	    {"play x", 0, ""},
	    {"play ; quit", 0, ""},
	    {"play", 0, ""},
	};
	kaDeclManager *savedDecls = declManager;
	for (const auto &c : cases) {
		sessLocal.menuSoundWorld = &menuSound;
		menuSound.StopAllSounds();
		sessLocal.foregroundGui = &gui;
		declManager = nullptr;
		RunMainMenuCommands(&gui, c.command);
		declManager = savedDecls;
		for (int channel = 1; channel <= kaSoundWorldLocal::MAX_LOCAL_CHANNELS; channel++) {
			EXPECT_EQ(menuSound.LocalChannel(channel).shader, channel == c.channel ? c.sound : "")
			    << c.command << " channel " << channel;
		}
		// The menu stays and nothing is started.
		EXPECT_EQ(sessLocal.foregroundGui, &gui) << c.command;
		EXPECT_EQ(recording.started, "") << c.command;
	}
}

// The demo's menu: its first item starts the demo map without one and goes back to the map over it.
TEST_F(MainMenuCommandsTest, TheDemoMenusFirstItemStartsTheMapOrGoesBackToIt) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/mainmenu.gui");
	std::stringstream text;
	text << in.rdbuf();
	std::string body = text.str();
	// The desktop's own window: its body goes inside the fixture's.
	body = body.substr(body.find('{') + 1);
	body = body.substr(0, body.rfind('}'));
	Load(body, "guis/mainmenu.gui");
	drawWin_t *play = gui.GetDesktop()->FindChildByName("play");
	ASSERT_NE(play, nullptr);
	for (const auto &c : {std::pair{0, "startMap demo"}, std::pair{1, "close"}}) {
		gui.SetStateInt("inGame", c.first);
		gui.StateChanged(1000);
		play->win->commandText.Empty();
		play->win->RunScript(kaWindow::ON_ACTION);
		EXPECT_STREQ(play->win->commandText.c_str(), c.second) << c.first;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
