// The map commands, the map-state assertions and "writePrecache", with the commands, engine reloads
// and game-module reloads they ask of the command system recorded.

#include "support/NeutralGui.h"
#include "support/FakeRenderModels.h"
#include <cstdarg>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/common/Exception.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/SessionMapCommands.h"
#include "lib/text/CmdArgs.h"
#include "renderer/models/ModelManager.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/ForwardingCmdSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullDeclManager.h"
#include "support/StubGui.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The bar keeps empty arguments and arguments with spaces visible: "game/level1|0||0|0" has an
// empty third argument, which a join with spaces would hide.
std::string Joined(const kaCmdArgs &args) {
	std::string text;
	for (int i = 0; i < args.Argc(); i++) {
		text += (i > 0 ? "|" : "");
		text += args.Argv(i);
	}
	return text;
}

// Keeps, as argument lists joined by "|", what the handlers ask the command system to run now and
// to run after an engine or game-module reload; nothing of it is run. The rest goes to the real one.
class MapCommandsRecordingCmdSystem : public ForwardingCmdSystem {
public:
	// Text is split into arguments first, so a command counts as the same whether a handler passes
	// it as text or as an argument list.
	void BufferCommandText(cmdExecution_t exec, const char *text) override {
		kaCmdArgs args;
		args.TokenizeString(text, false);
		Record(exec, args);
	}
	void BufferCommandArgs(cmdExecution_t exec, const kaCmdArgs &args) override { Record(exec, args); }
	void SetupReloadEngine(const kaCmdArgs &args) override { reloadEngine.push_back(Joined(args)); }
	void SetupReloadGameModule(const kaCmdArgs &args) override { reloadModule.push_back(Joined(args)); }
	bool PostReloadEngine() override { return false; }
	// The prefix tells a reload into the menu from a plain engine reload, as both land in the same
	// list.
	void SetupReloadEngineMenu(const kaCmdArgs &args) override { reloadEngine.push_back("menu:" + Joined(args)); }

	void Clear() {
		executed.clear();
		reloadEngine.clear();
		reloadModule.clear();
	}

	std::vector<std::string> executed;
	std::vector<std::string> reloadEngine;
	std::vector<std::string> reloadModule;

private:
	void Record(cmdExecution_t exec, const kaCmdArgs &args) {
		// A command that is not run at once is marked as queued. An expected entry without the
		// mark therefore also checks that the handler asked for immediate execution.
		executed.push_back((exec == CMD_EXEC_NOW ? "" : "queued:") + Joined(args));
	}
};

// Answers FindFile from a table; every map it is asked about is noted.
class MapFileSystem : public FakeFileSystem {
public:
	// The answers used here are 0 for a map that does not exist, 1 for one that can be loaded and
	// 2 for one inside an add-on pak. Names not in the table give 0.
	int FindFile(const char *relativePath, bool scheduleAddons) override {
		asked.push_back(std::string(relativePath) + (scheduleAddons ? " addons" : ""));
		for (const auto &[name, result] : results) {
			// FilenameCompare gives 0 for equal names, hence the negation.
			if (!FilenameCompare(name.c_str(), relativePath)) {
				return result;
			}
		}
		return 0;
	}
	std::map<std::string, int> results;
	std::vector<std::string> asked;
};

using handler_t = void (*)(const kaCmdArgs &);

class SessionMapCommandsTest : public LibTest {
protected:
	void SetUp() override {
		cmdSystem = &recorder;
		// The engine and the library each have a file system pointer of their own. Both are
		// pointed at the fake, so a lookup through either one ends up in it.
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		savedDecls = declManager;
		declManager = nullptr;
		savedServer = kaAsyncNetwork::server.active;
		savedClient = kaAsyncNetwork::client.active;
		// Server and client are switched off so that their state before the test has no influence;
		// the gameplay-view test turns them on case by case.
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::client.active = false;
		// The session is a global shared with other tests, so the parts these handlers read are
		// copied here and put back in TearDown.
		savedServerInfo = sessLocal.mapSpawnData.serverInfoDict;
		savedMapRunning = sessLocal.mapRunning;
		savedTestGui = sessLocal.testGui;
		savedForegroundGui = sessLocal.foregroundGui;
		// No game module is loaded: a game start asks for the single-player module with its arguments.
		cvarSystem->SetCVarString("com_activeGameModule", "");
		// The keys are full paths with folder and extension, the form a handler has to build from
		// the short name typed.
		fs.results["maps/game/level1.map"] = 1;
		fs.results["maps/game/addon.map"] = 2;
	}

	void TearDown() override {
		sessLocal.foregroundGui = savedForegroundGui;
		sessLocal.testGui = savedTestGui;
		sessLocal.mapRunning = savedMapRunning;
		sessLocal.mapSpawnData.serverInfoDict = savedServerInfo;
		kaAsyncNetwork::client.active = savedClient;
		kaAsyncNetwork::server.active = savedServer;
		declManager = savedDecls;
		kaLib::fileSystem = savedLibFileSystem;
		fileSystem = savedFileSystem;
		cmdSystem = recorder.real;
	}

	// Empties all three records first, so that what a test reads afterwards comes from this one
	// command. The handler is called directly, without a lookup of its name.
	std::string Run(handler_t handler, const char *line) {
		Common().prints.clear();
		recorder.Clear();
		fs.asked.clear();
		kaCmdArgs args;
		args.TokenizeString(line, false);
		handler(args);
		return Common().Output();
	}

	// The recoverable error the handler raised, or "<none>".
	std::string RunError(handler_t handler, const char *line) {
		// When the handler raises an error, the text it printed before that is lost as a return
		// value but can still be read from Common().Output(). Any other exception type passes
		// through and fails the test.
		try {
			Run(handler, line);
		} catch (const kaException &error) {
			return error.GetError();
		}
		return "<none>";
	}

	// Declared first, so the console systems, which shut down the real one, go before it.
	MapCommandsRecordingCmdSystem recorder;
	ScopedConsoleSystems console;
	MapFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
	bool savedServer = false;
	bool savedClient = false;
	kaDict savedServerInfo;
	bool savedMapRunning = false;
	kaUserInterface *savedTestGui = nullptr;
	kaUserInterface *savedForegroundGui = nullptr;
};

using list_t = std::vector<std::string>;

TEST_F(SessionMapCommandsTest, MapAndDevmapFindTheMapThenStartItReloadOrSpawnAServer) {
	struct {
		handler_t handler;
		const char *line;
		// Decides what devmap does: the multiplayer module, in upper or lower case, makes it spawn
		// a server; an empty or different name gives a single-player game.
		const char *module;
		bool developer;
		const char *output;
		// A map in an add-on pak is not started. The engine is asked to reload with the same
		// command, filter included, so that the command can be given again once the pak is there.
		list_t reloadEngine;
		// The arguments are map, devmap flag, entity filter, skill and turbo flag.
		// "Maps\Game\Level1.map" becomes Game/Level1: slashes are turned, folder and extension go,
		// the case stays. A map and filter in one quoted argument are split at the space.
		list_t reloadModule; // StartNewGame's request for the single-player module shows its arguments
		list_t executed;
	} cases[] = {
		{Session_Map_f, "map", "", false, "", {}, {}, {}},
		{Session_Map_f, "map \"\"", "", false, "", {}, {}, {}},
		{Session_Map_f, "map \"  maps/.map \"", "", false, "", {}, {}, {}},
		// A path that could leave the game folders names no map at all.
		{Session_Map_f, "map ../../etc/level1", "", false, "", {}, {}, {}},
		{Session_Map_f, "map game/missing", "", false, "Can't find map maps/game/missing.map\n", {}, {}, {}},
		{Session_Map_f, "map game/level1", "", false, "", {}, {"velmor_startSingleplayer|game/level1|0||0|0"}, {}},
		{Session_Map_f, "map \"Maps\\Game\\Level1.map\" Hard", "", false, "", {},
		 {"velmor_startSingleplayer|Game/Level1|0|Hard|0|0"}, {}},
		{Session_Map_f, "map \"game/level1 hard\"", "", false, "", {},
		 {"velmor_startSingleplayer|game/level1|0|hard|0|0"}, {}},
		{Session_Map_f, "map game/level1", "", true, "", {}, {"velmor_startSingleplayer|game/level1|1||0|0"}, {}},
		// "map" takes the developer setting as it is, even with the multiplayer module.
		{Session_Map_f, "map game/level1", "game_mp", false, "", {}, {"velmor_startSingleplayer|game/level1|0||0|0"},
		 {}},
		{Session_Map_f, "map game/addon hard", "", false, "map maps/game/addon.map is in an addon pak - reloading\n",
		 {"map|game/addon|hard"}, {}, {}},
		{Session_DevMap_f, "devmap game/addon", "game_mp", false,
		 "map maps/game/addon.map is in an addon pak - reloading\n", {"devmap|game/addon"}, {}, {}},
		{Session_DevMap_f, "devmap", "", false, "", {}, {}, {}},
		{Session_DevMap_f, "devmap game/missing", "game_mp", false, "Can't find map maps/game/missing.map\n", {}, {},
		 {}},
		{Session_DevMap_f, "devmap game/level1 hard", "", false, "", {},
		 {"velmor_startSingleplayer|game/level1|1|hard|0|0"}, {}},
		{Session_DevMap_f, "devmap game/level1", "game_sp_other", false, "", {},
		 {"velmor_startSingleplayer|game/level1|1||0|0"}, {}},
		{Session_DevMap_f, "devmap Game/Level1.map hard", "GAME_MP", false, "", {}, {}, {"spawnServer|Game/Level1"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.line) + " module=" + c.module);
		// All three settings are written for each case, because a handler may change them: devmap
		// turns on developer in one case and cheats in another.
		cvarSystem->SetCVarString("com_activeGameModule", c.module);
		cvarSystem->SetCVarBool("developer", c.developer);
		cvarSystem->SetCVarBool("net_allowCheats", false);
		EXPECT_EQ(Run(c.handler, c.line), c.output);
		EXPECT_EQ(recorder.reloadEngine, c.reloadEngine);
		EXPECT_EQ(recorder.reloadModule, c.reloadModule);
		EXPECT_EQ(recorder.executed, c.executed);

		const bool devmap = c.handler == Session_DevMap_f;
		const bool started = !c.reloadModule.empty();
		const bool spawned = !c.executed.empty();
		// devmap turns developer mode on for the game it starts, and allows cheats for the server.
		EXPECT_EQ(cvarSystem->GetCVarBool("developer"), c.developer || (devmap && started));
		// Cheats are allowed just when a server was spawned; a single-player devmap leaves
		// net_allowCheats alone. The server case also drops the filter "hard", as spawnServer is
		// given the map name only.
		EXPECT_EQ(kaAsyncNetwork::AreCheatsEnabled(), spawned);
		// Limits the check to the cases that got as far as a game start, where the map must have
		// been looked up exactly once.
		if (c.output[0] == '\0' && !recorder.reloadModule.empty()) {
			ASSERT_EQ(fs.asked.size(), 1u);
			// " addons" has 7 characters, so finding it at size - 7 means it is the end of the
			// string. Without it rfind gives npos, which does not match.
			EXPECT_EQ(fs.asked[0].rfind(" addons"), fs.asked[0].size() - 7) << "add-on archives are scheduled";
		}
	}
}

// The three commands are asked for in a fixed order: leave the current game, compile the map, then
// start it. None bears the queued mark, so each is to finish before the next begins.
TEST_F(SessionMapCommandsTest, TestmapCompilesDisconnectsAndStartsADevmap) {
	struct {
		const char *line;
		list_t executed;
	} cases[] = {
		{"testmap", {}},
		{"testmap \"\"", {}},
		{"testmap ../escape", {}},
		// The compiler comes first, so the map need not exist yet.
		{"testmap game/new", {"disconnect", "dmap|maps/game/new.map", "devmap|game/new"}},
		{"testmap \"maps\\game\\new.map\" hard", {"disconnect", "dmap|maps/game/new.map", "devmap|game/new|hard"}},
		// A filter stays one argument of devmap, whatever it holds.
		{"testmap game/new \"two words;quit\"",
		 {"disconnect", "dmap|maps/game/new.map", "devmap|game/new|two words;quit"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		EXPECT_EQ(Run(Session_TestMap_f, c.line), "");
		EXPECT_EQ(recorder.executed, c.executed);
		// The file system is not asked in any case, neither for a new map nor for a refused name.
		EXPECT_TRUE(fs.asked.empty());
	}
}

TEST_F(SessionMapCommandsTest, StartSingleplayerSetsSkillAndTurboOnlyWithAllFiveArguments) {
	struct {
		const char *line;
		const char *output;
		// Skill is held to 0 to 4: 9 and 99999999999999999999 become 4, -3 becomes 0. Flags are
		// read as numbers: 7 and 5 count as 1, "yes" as 0. The line "game/level1 7 hard 3" has
		// only four arguments, so its skill 3 is ignored and 2 stays.
		list_t reloadModule; // ends in the skill and turbo flag the game starts with
	} cases[] = {
		{"velmor_startSingleplayer", "USAGE: velmor_startSingleplayer <map> [devmap] [entityFilter]\n", {}},
		{"velmor_startSingleplayer game/level1", "", {"velmor_startSingleplayer|game/level1|0||2|0"}},
		{"velmor_startSingleplayer game/level1 1 hard", "", {"velmor_startSingleplayer|game/level1|1|hard|2|0"}},
		{"velmor_startSingleplayer game/level1 7 hard 3", "", {"velmor_startSingleplayer|game/level1|1|hard|2|0"}},
		{"velmor_startSingleplayer game/level1 0 hard 3 1", "", {"velmor_startSingleplayer|game/level1|0|hard|3|1"}},
		{"velmor_startSingleplayer game/level1 0 \"\" 9 5", "", {"velmor_startSingleplayer|game/level1|0||4|1"}},
		{"velmor_startSingleplayer game/level1 yes \"\" -3 0", "", {"velmor_startSingleplayer|game/level1|0||0|0"}},
		{"velmor_startSingleplayer game/level1 0 \"\" 99999999999999999999 yes", "",
		 {"velmor_startSingleplayer|game/level1|0||4|0"}},
		// An empty map starts nothing, as every other way of starting a game.
		{"velmor_startSingleplayer \"\" 1", "", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		// The full form writes both cvars, so they are set again for every case. A 2 in the result
		// then means that the line left the skill alone.
		cvarSystem->SetCVarInteger("g_skill", 2);
		cvarSystem->SetCVarBool("g_turboMode", false);
		EXPECT_EQ(Run(Session_StartSingleplayer_f, c.line), c.output);
		EXPECT_EQ(recorder.reloadModule, c.reloadModule);
	}
}

// The argument has to be a single character from 0 to 4, which is why "01" and "12" are refused
// although the first has a valid value.
TEST_F(SessionMapCommandsTest, RestartLevelTakesNothingOrOneSkillDigit) {
	const std::string usage = "usage: restartLevel [skill 0-4]\n";
	struct {
		const char *line;
		bool usage;
	} cases[] = {
		{"restartLevel", false}, {"restartLevel 0", false},   {"restartLevel 4", false},
		{"restartLevel 7", true}, {"restartLevel 12", true},  {"restartLevel 01", true},
		{"restartLevel -1", true}, {"restartLevel x", true},  {"restartLevel \"\"", true},
		{"restartLevel 2 3", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		const std::string output = Run(Session_RestartLevel_f, c.line);
		if (c.usage) {
			EXPECT_EQ(output, usage);
		} else {
			// For accepted lines only the absence of the usage text is checked, since what else is
			// printed depends on there being a level to restart.
			EXPECT_EQ(output.find("usage"), std::string::npos) << output;
		}
	}
}

TEST_F(SessionMapCommandsTest, AssertMapStateComparesTheRunningMapAndFilter) {
	EXPECT_EQ(Run(Session_AssertMapState_f, "velmor_assertMapState"),
	          "USAGE: velmor_assertMapState <map> [entityFilter]\n");
	EXPECT_EQ(RunError(Session_AssertMapState_f, "velmor_assertMapState \"\""),
	          "velMor map state assertion needs a non-empty expected map");
	EXPECT_EQ(RunError(Session_AssertMapState_f, "velmor_assertMapState ../up"),
	          "velMor map state assertion needs a non-empty expected map");

	kaDict &info = sessLocal.mapSpawnData.serverInfoDict;
	info.Clear();
	// Both values are stored untidily on purpose. The map is reported as game/level1 and the
	// filter as Hard without its spaces, and the comparison ignores case, so "Game/Level1 hard"
	// matches.
	info.Set("si_map", "maps\\game\\level1.map");
	info.Set("si_entityFilter", " Hard ");
	// Leaving out the filter means that an empty one is expected, not that the filter does not
	// matter: the third case fails on Hard. The second case gives map and filter as one argument.
	struct {
		const char *line;
		const char *error;
		const char *printed;
	} cases[] = {
		{"velmor_assertMapState Game/Level1 hard", "<none>",
		 "velMor map state: map=game/level1 entityFilter=Hard expectedMap=Game/Level1 expectedEntityFilter=hard\n"},
		{"velmor_assertMapState \"maps/game/level1.map hard\"", "<none>",
		 "velMor map state: map=game/level1 entityFilter=Hard expectedMap=game/level1 expectedEntityFilter=hard\n"},
		{"velmor_assertMapState game/level1",
		 "velMor map state mismatch: expected map=game/level1 entityFilter=, got map=game/level1 entityFilter=Hard",
		 nullptr},
		{"velmor_assertMapState game/level2 hard",
		 "velMor map state mismatch: expected map=game/level2 entityFilter=hard, got map=game/level1 "
		 "entityFilter=Hard",
		 nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		EXPECT_EQ(RunError(Session_AssertMapState_f, c.line), c.error);
		// The mismatch cases leave the printed text unchecked; the empty-map check at the end
		// covers it.
		if (c.printed != nullptr) {
			EXPECT_EQ(Common().Output(), c.printed);
		}
	}

	// No map runs: nothing matches.
	info.Clear();
	// An empty server info stands for no map. The state line is printed before the comparison
	// raises its error, so it can be read even after the failure.
	EXPECT_EQ(RunError(Session_AssertMapState_f, "velmor_assertMapState game/level1"),
	          "velMor map state mismatch: expected map=game/level1 entityFilter=, got map= entityFilter=");
	EXPECT_EQ(Common().Output(),
	          "velMor map state: map= entityFilter= expectedMap=game/level1 expectedEntityFilter=\n");
}

// Server or client alone is enough to count as multiplayer, and either GUI alone is enough to
// fail. The message gives each as 0 or 1, so two open GUIs still read gui=1.
TEST_F(SessionMapCommandsTest, AssertMPGameplayViewNeedsANetworkedMapWithoutSessionGui) {
	StubGui gui;
	struct {
		bool mapRunning, server, client, testGui, foregroundGui;
		const char *error;
	} cases[] = {
		{true, true, false, false, false, "<none>"},
		{true, false, true, false, false, "<none>"},
		{true, true, true, false, false, "<none>"},
		{false, true, false, false, false, "velmor_assertMPGameplayView failed: map=0 multiplayer=1 gui=0"},
		{true, false, false, false, false, "velmor_assertMPGameplayView failed: map=1 multiplayer=0 gui=0"},
		{true, true, false, true, false, "velmor_assertMPGameplayView failed: map=1 multiplayer=1 gui=1"},
		{true, false, true, false, true, "velmor_assertMPGameplayView failed: map=1 multiplayer=1 gui=1"},
		{false, false, false, true, true, "velmor_assertMPGameplayView failed: map=0 multiplayer=0 gui=1"},
	};
	for (const auto &c : cases) {
		// The trace is the five flags in a row: 11000 is a running map on a server with no GUI.
		SCOPED_TRACE(::testing::Message() << c.mapRunning << c.server << c.client << c.testGui << c.foregroundGui);
		sessLocal.mapRunning = c.mapRunning;
		kaAsyncNetwork::server.active = c.server;
		kaAsyncNetwork::client.active = c.client;
		sessLocal.testGui = c.testGui ? &gui : nullptr;
		sessLocal.foregroundGui = c.foregroundGui ? &gui : nullptr;
		const std::string error = RunError(Session_AssertMPGameplayView_f, "velmor_assertMPGameplayView");
		EXPECT_EQ(error, c.error);
		// The marker line appears on success only, unlike the map-state command, which prints its
		// line before it decides.
		EXPECT_EQ(Common().Output(),
		          error == "<none>" ? "VELMOR_STOCK_BASELINE_MP_CLIENT_VIEW gui=0\n" : "");
	}
}

TEST_F(SessionMapCommandsTest, RegisteredMapCommandsReachTheirHandlers) {
	// Registration passes through the recorder to the real command system. The lines below are
	// given to that real one, because the recorder would just note them down and run nothing.
	sessLocal.RegisterCommands();
	Common().prints.clear();
	// Each line is chosen to end in a message of its own handler, which shows that the name
	// reached the right function without starting a game.
	recorder.real->BufferCommandText(CMD_EXEC_NOW, "restartLevel 12");
	recorder.real->BufferCommandText(CMD_EXEC_NOW, "map game/missing");
	recorder.real->BufferCommandText(CMD_EXEC_NOW, "velmor_startSingleplayer");
	EXPECT_EQ(Common().Output(), "usage: restartLevel [skill 0-4]\n"
	                             "Can't find map maps/game/missing.map\n"
	                             "USAGE: velmor_startSingleplayer <map> [devmap] [entityFilter]\n");
}

// Each manager writes one line, so the file shows who wrote and in which order.
class PrecacheDecls : public NullDeclManager {
public:
	// Ends in a bare line feed, as do the lines of the other two managers; the carriage returns
	// expected in the file are added on the way to disk.
	void WritePrecacheCommands(kaFile *file) override { file->Printf("touch material \"textures/a\"\n"); }
};

class PrecacheModels : public FakeRenderModelManagerBase {
public:
	void ReloadModels(bool) override {}
	kaRenderModel *CheckModel(const char *) override { return nullptr; }
	kaRenderModel *FindModel(const char *) override { return nullptr; }
	void Init() override {}
	void Shutdown() override {}
	void BeginLevelLoad() override {}
	void EndLevelLoad() override {}
	int CountPendingLevelLoads() const override { return 0; }
	// The second of the three lines. The test compares the whole file, so a manager called out of
	// turn fails it.
	void WritePrecacheCommands(kaFile *file) override { file->Printf("touchModel \"models/b.lwo\"\n"); }
};

class PrecacheGuis : public NeutralUiManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void RunAlwaysThinkGUIs(int) override {}
	kaUserInterface *FindGui(const char *, bool, bool, bool) override { return nullptr; }
	void WritePrecacheCommands(kaFile *file) override { file->Printf("touchGui \"guis/c.gui\"\n"); }
};

// Uses a real file system below a scratch folder, not a fake, since the point is where on disk a
// name ends up.
class WritePrecacheTest : public LocalFileSystemTest {
protected:
	WritePrecacheTest() : LocalFileSystemTest("precache") {}

	// The base class sets up first, because the save folder is mounted on what it provides. The
	// five globals are replaced after that.
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("basevlq");
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		savedDecls = declManager;
		savedModels = renderModelManager;
		savedGuis = uiManager;
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl;
		declManager = &decls;
		renderModelManager = &models;
		uiManager = &guis;
	}

	void TearDown() override {
		uiManager = savedGuis;
		renderModelManager = savedModels;
		declManager = savedDecls;
		kaLib::fileSystem = savedLibFileSystem;
		fileSystem = savedFileSystem;
		// The search chain is cleared once no global refers to this file system any more.
		fsl.ClearSearchChain();
	}

	std::string Run(const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		return Run(args);
	}

	// Takes the arguments as they are. The test of refused names builds its list by hand and uses
	// this form, so the tokenizer cannot alter backslashes or colons on the way.
	std::string Run(const kaCmdArgs &args) {
		Common().prints.clear();
		Common().warnings.clear();
		Session_WritePrecache_f(args);
		return Common().Output();
	}

	// Every file below the scratch folder, relative to it.
	std::vector<std::string> Files() const {
		std::vector<std::string> files;
		for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
			// Folders are left out, so an empty result means that no file was written even if a
			// folder was made.
			if (entry.is_regular_file()) {
				files.push_back(std::filesystem::relative(entry.path(), root).generic_string());
			}
		}
		return files;
	}

	std::string save;
	PrecacheDecls decls;
	PrecacheModels models;
	PrecacheGuis guis;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
	kaRenderModelManager *savedModels = nullptr;
	kaUserInterfaceManager *savedGuis = nullptr;
};

TEST_F(WritePrecacheTest, WritesEveryManagersCommandsBelowTheSavePath) {
	// A name without an extension gets .cfg, so level1 is written as level1.cfg in the game folder
	// below the save path.
	EXPECT_EQ(Run("writePrecache level1"), "");
	EXPECT_EQ(ReadFileBytes(save + "/basevlq/level1.cfg"),
	          "touch material \"textures/a\"\r\ntouchModel \"models/b.lwo\"\r\ntouchGui \"guis/c.gui\"\r\n");

	// A given extension is kept; managers that are not built are skipped.
	renderModelManager = nullptr;
	uiManager = nullptr;
	// The folder "lists" does not exist yet; writing the file has to create it.
	EXPECT_EQ(Run("writePrecache lists/level2.txt"), "");
	EXPECT_EQ(ReadFileBytes(save + "/basevlq/lists/level2.txt"), "touch material \"textures/a\"\r\n");
}

TEST_F(WritePrecacheTest, WrongArgumentCountsPrintTheUsage) {
	// The last line does have one argument, but an empty one names no file and is treated like a
	// missing one.
	for (const char *line : {"writePrecache", "writePrecache a b", "writePrecache \"\""}) {
		SCOPED_TRACE(line);
		EXPECT_EQ(Run(line), "USAGE: writePrecache <execFile>\n");
	}
	EXPECT_TRUE(Files().empty());
}

TEST_F(WritePrecacheTest, NamesThatLeaveTheGameFolderAreRefused) {
	struct {
		const char *argument;
		// The name as reported, after the extension has been added. "lpt1.txt" has one already and
		// stays as it is.
		const char *name;
	} cases[] = {
		{"../escape", "../escape.cfg"},
		{"sub/../../escape", "sub/../../escape.cfg"},
		{"..\\escape", "..\\escape.cfg"},
		{"sub\\..\\..\\escape", "sub\\..\\..\\escape.cfg"},
		{"/tmp/escape", "/tmp/escape.cfg"},
		{"c:/escape", "c:/escape.cfg"},
		{"con", "con.cfg"},
		{"lpt1.txt", "lpt1.txt"},
	};
	// The names climb out with either kind of slash, also after first going down a folder, or are
	// absolute, start with a drive letter, or are Windows device names. All are refused on every
	// platform, so a name does not work on one system and fail on another.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.argument);
		kaCmdArgs args;
		args.AppendArg("writePrecache");
		args.AppendArg(c.argument);
		const std::string output = Run(args);
		// Finding the text at position 0, with the search limited to position 0, is a test for a
		// prefix. The reason that follows the colon is left open.
		EXPECT_EQ(output.rfind(std::string("writePrecache: refusing to write '") + c.name + "': ", 0), 0u)
		    << output;
	}
	// Looks through the whole scratch folder and not just the game folder, so a file that landed a
	// level or two higher would be seen.
	EXPECT_TRUE(Files().empty());
}

TEST_F(WritePrecacheTest, AFileThatCannotBeOpenedIsReported) {
	// A folder with the name of the target makes the open fail without relying on file
	// permissions, which a privileged user could bypass.
	std::filesystem::create_directories(save + "/basevlq/taken.cfg");
	EXPECT_EQ(Run("writePrecache taken"), "writePrecache: couldn't open taken.cfg for writing\n");
	// The folder itself is not counted, so this shows that nothing was written under another name
	// instead.
	EXPECT_TRUE(Files().empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
