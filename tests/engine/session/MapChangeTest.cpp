// The map change, the stops and "disconnect" against recording fakes of every service they call.

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NeutralGui.h"
#include "effects/EffectsManager.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/input/KeyCodes.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/memory/Heap.h"
#include "platform/EventQueue.h"
#include "platform/Sys.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "sound/SoundSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderWorld.h"
#include "support/NullDeclManager.h"
#include "support/NullRenderSystem.h"
#include "support/RecordingSound.h"
#include "support/UsercmdGenStub.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Every fake writes into this one log, so the tests can check the order of calls across services
// and not just within one. Entries are matched as exact text, so changing the string a fake logs
// breaks the tests that expect it. SetUp and Change both empty it.
std::vector<std::string> calls;

void Call(const std::string &line) {
	calls.push_back(line);
}

class RecordingRenderWorld : public FakeRenderWorld {
public:
	bool InitFromMap(const char *name) override {
		Call(std::string("world.InitFromMap ") + (name != nullptr ? name : "(none)"));
		return loads;
	}
	void FreeDefs() override { Call("world.FreeDefs"); }
	// Set to false to make InitFromMap report failure. The call is logged before the result is
	// returned, so a refused load still shows up in the log.
	bool loads = true;
};

class RecordingRenderSystem : public NullRenderSystem {
public:
	bool IsOpenGLRunning() const override { return true; }
	void BeginLevelLoad() override { Call("render.BeginLevelLoad"); }
	void EndLevelLoad() override { Call("render.EndLevelLoad"); }
	// The reason becomes part of the logged line, so the ordered test also pins its wording. It
	// must not be null, because it is appended to a std::string.
	void ResetGpuFrameTiming(const char *reason) override { Call(std::string("render.ResetGpuFrameTiming ") + reason); }
};

class RecordingDecls : public NullDeclManager {
public:
	void BeginLevelLoad() override { Call("decl.BeginLevelLoad"); }
	void EndLevelLoad() override { Call("decl.EndLevelLoad"); }
};

class RecordingEffects : public moVUZManagerDisabled {
public:
	void BeginLevelLoad() override { Call("vuz.BeginLevelLoad"); }
	void EndLevelLoad() override { Call("vuz.EndLevelLoad"); }
};

class MapChangeGui : public NeutralGui {
public:
	explicit MapChangeGui(std::string path) : path(std::move(path)) {}
	void SetStateString(const char *, const char *) override {}
	void SetStateInt(const char *, int) override {}
	void SetStateBool(const char *, bool) override {}
	// Keeps each value sent for the loading bar in the order it arrived, and drops any other key.
	// The list grows over all changes made within one test.
	void SetStateFloat(const char *key, float value) override {
		if (std::string(key) == "map_loading") {
			progress.push_back(value);
		}
	}
	void StateChanged(int, bool) override {}
	// The event name gets a "gui." prefix, so FinishedLoading is found in the log as
	// "gui.FinishedLoading".
	void HandleNamedEvent(const char *name) override { Call(std::string("gui.") + name); }
	const char *Name() const override { return path.c_str(); }
	std::string path;
	std::vector<float> progress;
};

class RecordingUiManager : public NeutralUiManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void RunAlwaysThinkGUIs(int) override {}
	// One gui object stands in for every path and takes on the path last asked for, so Name()
	// follows the latest request. The pointer stays owned by this manager.
	kaUserInterface *FindGui(const char *path, bool, bool, bool) override {
		Call(std::string("ui.FindGui ") + path);
		gui.path = path;
		return giveGui ? &gui : nullptr;
	}
	// Only the multiplayer screen and the generic one are installed; every other loading screen
	// falls back to the generic one.
	bool CheckGui(const char *path) const override {
		return std::string(path) == "guis/loading/mplevel.gui" || std::string(path) == "guis/loading/generic.gui";
	}
	void BeginLevelLoad() override { Call("ui.BeginLevelLoad"); }
	void EndLevelLoad() override { Call("ui.EndLevelLoad"); }
	MapChangeGui gui{""};
	bool giveGui = true;
};

class RecordingFileSystem : public FakeFileSystem {
public:
	void SetAssetLogName(const char *name) override { Call(std::string("fs.SetAssetLogName ") + name); }
	// The quotes around the filter make an empty one visible as ''. The settings key is stored
	// rather than logged, so the expected call lists do not depend on cvar values.
	void BeginLevelLoadCache(const char *map, const char *mode, const char *filter, const char *key) override {
		Call(std::string("fs.BeginLevelLoadCache ") + map + " " + mode + " '" + filter + "'");
		settingsKey = key;
	}
	void FinishLevelLoadCache(bool success) override { Call(std::string("fs.FinishLevelLoadCache ") + (success ? "1" : "0")); }
	void CancelLevelLoadCache() override { Call("fs.CancelLevelLoadCache"); }
	std::string settingsKey;
};

class MapChangeGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	const kaDict *ApplyUserInfo(int client, const kaDict &, bool) override {
		Call("game.ApplyUserInfo " + std::to_string(client));
		return nullptr;
	}
	void ApplyServerInfo(const kaDict &) override { Call("game.ApplyServerInfo"); }
	void ApplyPersistentInfo(int client, const kaDict &) override {
		Call("game.ApplyPersistentInfo " + std::to_string(client));
	}
	// The server and client flags are logged as two digits, server first: single-player gives
	// "00", and an active server without a local client gives "10".
	void StartMap(const char *map, kaRenderWorld *, bool server, bool client, int) override {
		Call(std::string("game.StartMap ") + map + " " + (server ? "1" : "0") + (client ? "1" : "0"));
	}
	// Logs under a different name than StartMap, so a test can tell a restore from a fresh start.
	// The save file is never read here; the result comes from restores alone.
	bool StartMapFromSave(const char *map, kaRenderWorld *, kaFile *) override {
		Call(std::string("game.StartMapFromSave ") + map);
		return restores;
	}
	void EndMap() override { Call("game.EndMap"); }
	void SpawnClient(int client, int, int) override { Call("game.SpawnClient " + std::to_string(client)); }
	// Tics are counted rather than logged, so the settle frames do not appear in the ordered call
	// list and are checked through settleTics.
	gameTicResult_t AdvanceTic(const usercmd_t *, int, bool, int) override {
		settleTics++;
		return {};
	}
	int settleTics = 0;
	bool restores = true;
};

class RecordingUsercmdGen : public kaUsercmdGenStub {
public:
	void InitForNewMap() override { Call("usercmd.InitForNewMap"); }
	void Clear() override { Call("usercmd.Clear"); }
	int CommandStringUsercmdData(const char *) override { return 0; }
	int ResolveImpulseCommand(const char *) const override { return -1; }
	void TriggerImpulse(int) override {}
};

// The clock moves 17 ms with every sleep of the gate, so auto-advance is reached without waiting.
int mapChangeClockMsec = 1000;
int MapChangeScriptedClock() {
	return mapChangeClockMsec;
}
std::vector<std::vector<sysEvent_s>> idleEvents; // queued at each idle pass, in turn
int idlePasses = 0;
// Returns at once and moves the scripted clock by the time asked for. The events listed for this
// pass are queued during the sleep, so the session can see them only on a later look at the queue.
// Passes beyond the end of idleEvents queue nothing but still count.
void MapChangeScriptedSleep(int msec) {
	mapChangeClockMsec += msec;
	if (idlePasses < static_cast<int>(idleEvents.size())) {
		for (const sysEvent_s &event : idleEvents[idlePasses]) {
			Sys_QueEvent(event.evType, event.evValue, event.evValue2, 0, nullptr);
		}
	}
	idlePasses++;
}

// Frames are presented on a window that is shown, at a refresh the test picks; the presentation
// clock moves a millisecond at every reading, so a paced frame never waits for real.
float mapChangeRefreshHz = 60.0f;
double mapChangePresentationTicks = 0.0;
// The entries are positional and must stay in the order of presentationHost_t's members. The
// refresh entry reads its variable on each call, so a test can change the rate after the host is
// installed. A step of 1.0 at a rate of 1000.0 gives the one millisecond per reading.
const presentationHost_t mapChangeScriptedHost = {
	[] { return mapChangePresentationTicks += 1.0; },
	[] { return 1000.0; },
	MapChangeScriptedClock,
	[](uint64_t) {},
	[](int) {},
	[] { return true; },
	[] { return mapChangeRefreshHz; },
	[] { return false; },
	[](uint64_t) {},
};

// The second value carries the key state, 1 for a press and 0 for a release. The other fields
// start zeroed.
sysEvent_s KeyEvent(int key, bool down) {
	sysEvent_s event{};
	event.evType = SE_KEY;
	event.evValue = key;
	event.evValue2 = down ? 1 : 0;
	return event;
}

sysEvent_s TypedEvent(sysEventType_t type, int value) {
	sysEvent_s event{};
	event.evType = type;
	event.evValue = value;
	return event;
}

// Swaps the engine's global service pointers for recording fakes around each test. The fakes are
// members of the fixture, and a new fixture is built for each test, so counters and flags such as
// settleTics and restores start fresh without a manual reset.
class MapChangeTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		calls.clear();
		idleEvents.clear();
		idlePasses = 0;
		mapChangeClockMsec = 1000;
		Session_OverrideMapChangeClock(MapChangeScriptedClock, MapChangeScriptedSleep);
		mapChangeRefreshHz = 60.0f;
		Common_SetPresentationHost(&mapChangeScriptedHost);
		// Has to run before the assignments below, or the fakes themselves would be saved as the
		// originals. The list fills the struct by position, so both must keep the same order.
		saved = {renderSystem, soundSystem, declManager, uiManager, vuz, game, usercmdGen, fileSystem};
		renderSystem = &render;
		soundSystem = &sound;
		declManager = &decls;
		uiManager = &ui;
		vuz = &effects;
		game = &gameModule;
		usercmdGen = &usercmds;
		fileSystem = &files;
		// The session is cleared before the worlds are assigned, so the reset cannot undo these
		// pointers.
		sessLocal.Clear();
		sessLocal.gameRenderWorld = &world;
		sessLocal.gameSoundWorld = &gameWorld;
		sessLocal.menuSoundWorld = &menuWorld;
		// With the gate skipped, a single-player change runs through without waiting for a key.
		// Tests of the gate set this back to false themselves.
		cvarSystem->SetCVarBool("com_skipLoadingContinue", true);
		// The stock loading screens: the retained page has tests of its own.
		cvarSystem->SetCVarInteger("ui_retained", 0);
		// Uncapped, so the gate sleeps on the scripted clock between its passes.
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		Sys_ClearEvents();
	}

	void TearDown() override {
		sessLocal.Clear();
		Sys_ClearEvents();
		// These flags are global and outlive the fixture, so a networked or dedicated test would
		// otherwise change how the next one loads its map.
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::client.active = false;
		Com_SetDedicatedServer(false);
		Session_OverrideMapChangeClock(nullptr, nullptr);
		Common_SetPresentationHost(nullptr);
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		// The globals must stop pointing at the fakes here, because the fakes are destroyed
		// together with the fixture right after TearDown.
		renderSystem = saved.render;
		soundSystem = saved.sound;
		declManager = saved.decls;
		uiManager = saved.ui;
		vuz = saved.effects;
		game = saved.gameModule;
		usercmdGen = saved.usercmds;
		fileSystem = saved.files;
	}

	// Loads the map and keeps only the calls from the start of the change on.
	void Change(const char *map, const char *filter = nullptr) {
		sessLocal.mapSpawnData.serverInfoDict.Set("si_map", map);
		if (filter != nullptr) {
			sessLocal.mapSpawnData.serverInfoDict.Set("si_entityFilter", filter);
		} else {
			// Without a filter the key is removed, so one set by an earlier Change in the same
			// test does not carry over.
			sessLocal.mapSpawnData.serverInfoDict.Delete("si_entityFilter");
		}
		// Cleared after the spawn data is set and just before the change, so a test that calls
		// Change twice sees only the calls and prints of the second. If the change throws, what
		// was logged up to then remains for checking.
		calls.clear();
		Common().prints.clear();
		sessLocal.ExecuteMapChange(false);
	}

	// Matches a whole line including its arguments, and says nothing about order or how often the
	// call was made.
	bool Called(const std::string &line) const {
		for (const std::string &call : calls) {
			if (call == line) {
				return true;
			}
		}
		return false;
	}

	std::string Printed() { return Common().Output(); }

	struct {
		kaRenderSystem *render;
		kaSoundSystem *sound;
		kaDeclManager *decls;
		kaUserInterfaceManager *ui;
		moVUZManager *effects;
		kaGame *gameModule;
		kaUsercmdGen *usercmds;
		kaFileSystem *files;
	} saved = {};

	// Declared ahead of the fakes, so it is constructed before them and destroyed after them.
	ScopedConsoleSystems console;
	RecordingRenderWorld world;
	RecordingRenderSystem render;
	// The sound fakes are handed Call, so they write into the same log as the rest. The names
	// given to the two worlds prefix their lines and keep game and menu sound apart.
	RecordingSoundSystem sound{Call};
	RecordingSoundWorld gameWorld{"gameWorld", Call};
	RecordingSoundWorld menuWorld{"menuWorld", Call};
	RecordingDecls decls;
	RecordingEffects effects;
	RecordingUiManager ui;
	MapChangeGame gameModule;
	RecordingUsercmdGen usercmds;
	RecordingFileSystem files;
};

// Compares the complete log, so an added, missing or moved call fails the test. The old map is
// torn down before the cache and level loads begin, and sound is muted first and unmuted last.
// Service calls get the path "maps/game/lab" without the extension, while the console text keeps
// "game/lab.map".
TEST_F(MapChangeTest, SinglePlayerChangeCallsEveryServiceInOrder) {
	Change("game/lab.map");
	const std::vector<std::string> expected = {
		"sound.Mute",
		"menuWorld.ClearAllSoundEmitters",
		"fs.CancelLevelLoadCache",
		"render.ResetGpuFrameTiming session unload",
		"sound.StopAllSounds 1",
		"game.EndMap",
		"world.FreeDefs",
		"fs.SetAssetLogName maps/game/lab",
		"fs.BeginLevelLoadCache maps/game/lab singleplayer ''",
		"decl.BeginLevelLoad",
		"render.BeginLevelLoad",
		"sound.BeginLevelLoad",
		"vuz.BeginLevelLoad",
		"ui.BeginLevelLoad",
		"ui.FindGui guis/loading/generic.gui",
		"world.InitFromMap maps/game/lab",
		"usercmd.InitForNewMap",
		"game.ApplyUserInfo 0",
		"game.ApplyPersistentInfo 0",
		"game.ApplyServerInfo",
		"game.StartMap maps/game/lab 00",
		"game.SpawnClient 0",
		"fs.FinishLevelLoadCache 1",
		"render.EndLevelLoad",
		"sound.EndLevelLoad maps/game/lab",
		"decl.EndLevelLoad",
		"vuz.EndLevelLoad",
		"ui.EndLevelLoad",
		"usercmd.Clear",
		"sound.Unmute",
	};
	EXPECT_EQ(calls, expected);
	EXPECT_EQ(gameModule.settleTics, 10);
	EXPECT_TRUE(sessLocal.mapRunning);
	EXPECT_FALSE(sessLocal.mapChangeLoading);
	EXPECT_EQ(sessLocal.playingSoundWorld, &gameWorld);
	EXPECT_EQ(std::string(sessLocal.loadedMapPath.c_str()), "maps/game/lab");

	const std::string out = Printed();
	const size_t banner = out.find("--------- Map Initialization ---------\nMap: game/lab.map\n");
	const size_t loaded = out.find(" msec to load game/lab.map\n");
	// Both positions are asserted before they are compared: npos is the largest size_t, so a
	// missing load line would otherwise pass the order check.
	ASSERT_NE(banner, std::string::npos) << out;
	ASSERT_NE(loaded, std::string::npos) << out;
	EXPECT_LT(banner, loaded);
	EXPECT_NE(out.find("Map load phases: renderWorld="), std::string::npos);
	EXPECT_NE(out.find("Map heap release: "), std::string::npos);
	EXPECT_EQ(out.find("Dedicated map ready"), std::string::npos);
}

TEST_F(MapChangeTest, TheUnloadResetsTheRenderersGpuFrameTimingAndTemporalHistory) {
	// The recording render system, but with the render system's own reset behind it.
	class ResettingRenderSystem : public RecordingRenderSystem {
	public:
		// Logs through the base class and then runs the real reset, so the counters read by this
		// test actually move.
		void ResetGpuFrameTiming(const char *reason) override {
			RecordingRenderSystem::ResetGpuFrameTiming(reason);
			tr.ResetGpuFrameTiming(reason);
		}
	} resetting;
	renderSystem = &resetting;
	renderGpuFrameTiming_s before;
	R_RendererMetrics_GetGpuFrameTiming(before);
	// These counters are global and may already have moved in other tests, so the test takes
	// values before the change and expects exactly one step more.
	const uint32_t history = R_TemporalPresentation_HistoryGeneration();
	Change("game/lab.map");
	renderGpuFrameTiming_s after;
	R_RendererMetrics_GetGpuFrameTiming(after);
	EXPECT_EQ(after.generation, before.generation + 1);
	EXPECT_EQ(after.resets, before.resets + 1);
	EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), history + 1);
	ASSERT_NE(R_TemporalPresentation_LastHistoryResetReason(), nullptr);
	EXPECT_STREQ(R_TemporalPresentation_LastHistoryResetReason(), "session unload");
}

TEST_F(MapChangeTest, TheLoadingBarRunsToFullInShrinkingSteps) {
	Change("lab");
	// The loading screen starts the bar at 0, and the refresh after the warm-up frame keeps it there
	// (no bytes are counted here); the run to full starts after that.
	std::vector<float> steps = ui.gui.progress;
	// Drops the leading zeros, however many there are, so that steps[0] is the first real advance.
	while (!steps.empty() && steps.front() == 0.0f) {
		steps.erase(steps.begin());
	}
	ASSERT_GE(steps.size(), 2u);
	// Each step covers a quarter of what is left: 0 + 1.0 / 4 = 0.25, then 0.25 + 0.75 / 4 =
	// 0.4375. Once less than 0.04 is left, a quarter would fall under 0.01 and the minimum step
	// takes over.
	EXPECT_FLOAT_EQ(steps[0], 0.25f);
	EXPECT_FLOAT_EQ(steps[1], 0.4375f);
	EXPECT_FLOAT_EQ(steps.back(), 1.0f);
	// Each step is at least 0.01, but the last stops at full.
	for (size_t i = 1; i + 1 < steps.size(); i++) {
		// The loop leaves out the last step, which may be shorter because it stops at 1.0. The
		// small tolerance absorbs float rounding.
		EXPECT_GE(steps[i] - steps[i - 1], 0.01f - 1e-6f) << i;
	}
}

TEST_F(MapChangeTest, ReloadingTheSameMapKeepsItsMedia) {
	// The first change only puts the map in place. The second clears the log, so the checks below
	// see the reload alone.
	Change("lab", "easy");
	Change("lab", "easy");
	for (const char *media : {"decl.BeginLevelLoad", "render.BeginLevelLoad", "sound.BeginLevelLoad",
	                          "vuz.BeginLevelLoad", "render.EndLevelLoad", "decl.EndLevelLoad", "vuz.EndLevelLoad"}) {
		EXPECT_FALSE(Called(media)) << media;
	}
	EXPECT_TRUE(Called("ui.EndLevelLoad"));
	EXPECT_EQ(sessLocal.bytesNeededForMapLoad, 31457280);
	EXPECT_NE(Printed().find("Map media phases: render=0 sound=0 decl=0 vuz=0 loadSize=0 ui=0"), std::string::npos)
	    << Printed();

	// The filter is compared with case: another case is another map.
	Change("lab", "Easy");
	EXPECT_TRUE(Called("render.BeginLevelLoad"));
}

TEST_F(MapChangeTest, NetworkedPlaySpawnsNoPlayersAndRunsNoSettleFramesOrGate) {
	// The gate is enabled here, so its absence below comes from networked play and not from the
	// skip cvar.
	cvarSystem->SetCVarBool("com_skipLoadingContinue", false);
	kaAsyncNetwork::server.active = true;
	// Three clients are numbered 0 to 2, so user info for client 2 shows that the loop reached the
	// last one.
	sessLocal.spawnClientCount = 3;
	Change("mp/arena");
	EXPECT_TRUE(Called("fs.BeginLevelLoadCache maps/mp/arena multiplayer ''"));
	EXPECT_TRUE(Called("game.StartMap maps/mp/arena 10"));
	EXPECT_TRUE(Called("game.ApplyUserInfo 2"));
	EXPECT_FALSE(Called("game.SpawnClient 0"));
	EXPECT_FALSE(Called("gui.FinishedLoading"));
	EXPECT_TRUE(Called("ui.FindGui guis/loading/mplevel.gui"));
	EXPECT_EQ(gameModule.settleTics, 0);
	EXPECT_EQ(sessLocal.spawnClientCount, 3);
}

TEST_F(MapChangeTest, HeadlessServerAnnouncesTheMapWithoutLoadingScreen) {
	Com_SetDedicatedServer(true);
	// A headless server has no render system, so the change must get through without calling one.
	renderSystem = nullptr;
	kaAsyncNetwork::server.active = true;
	Change("demo");
	EXPECT_FALSE(Called("ui.FindGui guis/loading/generic.gui"));
	EXPECT_FALSE(Called("ui.FindGui guis/loading/mplevel.gui"));
	EXPECT_NE(Printed().find("Dedicated map ready: demo\n"), std::string::npos);
	EXPECT_EQ(Printed().find("Map settle frames"), std::string::npos);
	EXPECT_NE(Printed().find("Map first-frame warm-up: 0 msec\n"), std::string::npos);
}

TEST_F(MapChangeTest, SaveRestoreStartsFromTheSaveAndFailsTheChangeWhenRefused) {
	// Opened only to have a file handle to pass along; the game fake ignores its contents.
	kaFile *save = files.OpenFileWrite("save.bin");
	ASSERT_NE(save, nullptr);
	sessLocal.restoringSaveGame = true;
	sessLocal.restoreSaveFile = save;
	Change("lab");
	EXPECT_TRUE(Called("game.StartMapFromSave maps/lab"));
	EXPECT_FALSE(Called("game.StartMap maps/lab 00"));
	EXPECT_FALSE(Called("game.SpawnClient 0"));
	EXPECT_EQ(gameModule.settleTics, 0);
	// After a successful restore the file is still open and set in the session, so the caller
	// closes it and resets both fields.
	files.CloseFile(sessLocal.restoreSaveFile);
	sessLocal.restoreSaveFile = nullptr;
	sessLocal.restoringSaveGame = false;

	// A refused state is a failed restore for the loader to report, not a fresh map.
	gameModule.restores = false;
	sessLocal.restoringSaveGame = true;
	sessLocal.restoreSaveFile = files.OpenFileWrite("save.bin");
	EXPECT_THROW(Change("lab"), kaException);
	EXPECT_TRUE(Called("game.StartMapFromSave maps/lab"));
	EXPECT_FALSE(Called("game.StartMap maps/lab 00"));
	EXPECT_FALSE(Called("game.SpawnClient 0"));
	// After a failed restore the session has already dropped the file and the restoring flag, so
	// unlike the successful case nothing is left for the caller to reset.
	EXPECT_EQ(sessLocal.restoreSaveFile, nullptr);
	EXPECT_FALSE(sessLocal.restoringSaveGame);
}

TEST_F(MapChangeTest, AWorldThatCannotLoadFailsTheChangeCleanly) {
	world.loads = false;
	EXPECT_THROW(Change("lab"), kaException);
	ASSERT_FALSE(Common().errors.empty());
	EXPECT_EQ(Common().errors.back(), "couldn't load maps/lab");

	// A session left without a world fails the same way, and its stop has nothing to free.
	world.loads = true;
	sessLocal.gameRenderWorld = nullptr;
	// An empty map name still gets the "maps/" prefix, which is why the error below ends right
	// after the slash.
	EXPECT_THROW(Change(""), kaException);
	EXPECT_EQ(Common().errors.back(), "couldn't load maps/");
	calls.clear();
	// Stop has to skip the missing world but still cancel the cache and leave the loading state.
	sessLocal.Stop();
	EXPECT_FALSE(Called("world.FreeDefs"));
	EXPECT_TRUE(Called("fs.CancelLevelLoadCache"));
	EXPECT_FALSE(sessLocal.mapChangeLoading);
}

TEST_F(MapChangeTest, SettingsKeyListsEveryCvarInOrder) {
	cvarSystem->SetCVarString("r_slopVertex", "0.01");
	cvarSystem->SetCVarString("sys_lang", "english");
	const kaStr key = Session_BuildLevelLoadCacheSettings();
	const std::string text = key.c_str();
	// rfind with position 0 can match only at the start, so this checks the prefix.
	EXPECT_EQ(text.rfind("level-load-settings-v2;com_binaryRead=", 0), 0u) << text;
	EXPECT_NE(text.find(";s_useCompression=;"), std::string::npos) << text; // missing: empty
	EXPECT_NE(text.find(";r_slopVertex=0.01;"), std::string::npos);
	EXPECT_LT(text.find("r_slopVertex="), text.find("r_slopTexCoord="));
	EXPECT_EQ(text.substr(text.size() - std::string("sys_lang=english;").size()), "sys_lang=english;");
	int fields = 0;
	for (char c : text) {
		fields += c == ';' ? 1 : 0;
	}
	// Counts the semicolons: one ends the version header and one ends each cvar, so 28 means 27
	// cvars. Adding a cvar to the key changes this number.
	EXPECT_EQ(fields, 28);

	Change("lab");
	// No cvar in the key changes between the two builds, so the change must hand the file system
	// the same text.
	EXPECT_EQ(files.settingsKey, text);
}

struct refreshCase_t {
	float refreshHz;
	int cap;
	double refreshUsed;
	double intervalMsec;
};

// The expected interval is a whole number of refresh periods. At 144 Hz uncapped that is two, 2 *
// 6.94 = 13.89 ms; at 60 Hz with a cap of 30 it is two again, 33.33 ms. A refresh rate of 0 counts
// as unknown and falls back to 60 Hz.
TEST_F(MapChangeTest, LoadingScreenPresentsOnWholeRefreshPeriods) {
	const refreshCase_t cases[] = {
		{144.0f, 0, 144.0, 1000.0 / 144.0 * 2},
		{60.0f, 0, 60.0, 1000.0 / 60.0},
		{60.0f, 30, 60.0, 1000.0 / 60.0 * 2},
		{0.0f, 0, 60.0, 16.666666666666668},
	};
	for (const refreshCase_t &c : cases) {
		mapChangeRefreshHz = c.refreshHz;
		cvarSystem->SetCVarInteger("com_maxfps", c.cap);
		Change("lab");
		EXPECT_DOUBLE_EQ(sessLocal.loadingPacer.loadingRefreshHz, c.refreshUsed) << c.refreshHz;
		EXPECT_NEAR(sessLocal.loadingPacer.loadingFrameIntervalMsec, c.intervalMsec, 1e-9) << c.refreshHz << " " << c.cap;
	}
}

// Events in queuedBefore are waiting before the change starts, while those in afterIdle arrive
// during the first sleep. completion is the text expected after "completed via".
struct gateCase_t {
	const char *name;
	std::vector<sysEvent_s> queuedBefore;
	std::vector<sysEvent_s> afterIdle;
	const char *completion;
};

TEST_F(MapChangeTest, ContinueGatePassesOnlyOnFreshKeysAfterAnIdlePass) {
	cvarSystem->SetCVarBool("com_skipLoadingContinue", false);
	// Gives the cases whose events do not count a way to finish: at 17 ms a sleep the limit is
	// passed after 30 sleeps, at 510 ms.
	cvarSystem->SetCVarInteger("com_loadingContinueAutoAdvance", 500);
	const gateCase_t cases[] = {
		{"escape", {}, {KeyEvent(K_ESCAPE, true)}, "input"},
		{"mouse button", {}, {KeyEvent(K_MOUSE1, true)}, "input"},
		{"typed character", {}, {TypedEvent(SE_CHAR, 'x')}, "input"},
		{"caps lock", {}, {KeyEvent(K_CAPSLOCK, true)}, "auto-advance"},
		{"print screen", {}, {KeyEvent(252, true)}, "auto-advance"},
		{"key release", {}, {KeyEvent(K_ESCAPE, false)}, "auto-advance"},
		{"control character", {}, {TypedEvent(SE_CHAR, 13)}, "auto-advance"},
		{"mouse movement", {}, {TypedEvent(SE_MOUSE, 5)}, "auto-advance"},
		{"key queued before the gate", {KeyEvent(K_ESCAPE, true)}, {}, "auto-advance"},
	};
	for (const gateCase_t &c : cases) {
		idleEvents = {c.afterIdle};
		// This is the index into idleEvents, so without the reset later cases would start past the
		// end and never get their events.
		idlePasses = 0;
		Sys_ClearEvents();
		for (const sysEvent_s &event : c.queuedBefore) {
			Sys_QueEvent(event.evType, event.evValue, event.evValue2, 0, nullptr);
		}
		Change("lab");
		const std::string out = Printed();
		EXPECT_NE(out.find("Loading continue gate entered (auto-advance 500 ms)\n"), std::string::npos) << c.name;
		EXPECT_NE(out.find(std::string("Loading continue gate completed via ") + c.completion), std::string::npos)
		    << c.name << "\n"
		    << out;
		EXPECT_TRUE(Called("gui.FinishedLoading")) << c.name;
		// The generic loading screen has sounds: ready at the gate, the click after it.
		EXPECT_TRUE(Called("menuWorld.Play load_screen_ready 1")) << c.name;
		EXPECT_TRUE(Called("gameWorld.Play load_screen_click 1")) << c.name;
	}
	cvarSystem->SetCVarInteger("com_loadingContinueAutoAdvance", 0);
}

TEST_F(MapChangeTest, AutoAdvanceIsCappedAtOneMinute) {
	cvarSystem->SetCVarBool("com_skipLoadingContinue", false);
	cvarSystem->SetCVarInteger("com_loadingContinueAutoAdvance", 120000);
	Change("lab");
	const std::string out = Printed();
	EXPECT_NE(out.find("Loading continue gate entered (auto-advance 60000 ms)\n"), std::string::npos) << out;
	// The gate checks the time only between sleeps of 17 ms: 3529 sleeps make 59993 ms, still
	// short of 60000, and the next one makes 60010.
	EXPECT_NE(out.find("Loading continue gate completed via auto-advance after 60010 ms\n"), std::string::npos)
	    << out;
	cvarSystem->SetCVarInteger("com_loadingContinueAutoAdvance", 0);
}

TEST_F(MapChangeTest, AQuitSignalEndsTheContinueGate) {
	// The gate would wait its whole minute for a key; a pending quit ends it at its first pass.
	Posix_EarlyInit();
	// An empty action lets the signal be handled further down without ending the test process.
	Sys_SetQuitSignalAction([] {});
	cvarSystem->SetCVarBool("com_skipLoadingContinue", false);
	cvarSystem->SetCVarInteger("com_loadingContinueAutoAdvance", 60000);
	// raise returns only after the handler has run, so the quit is already pending when the change
	// begins.
	ASSERT_EQ(raise(SIGTERM), 0);
	Change("lab");
	const std::string out = Printed();
	EXPECT_NE(out.find("Loading continue gate entered (auto-advance 60000 ms)\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("after 60010 ms"), std::string::npos) << out;
	// The gate reacts to the pending quit without consuming it. The test then handles it itself,
	// so it does not stay pending for later tests.
	EXPECT_TRUE(Sys_QuitSignalPending());
	Sys_HandlePendingQuitSignal();
	Sys_SetQuitSignalAction(nullptr);
	cvarSystem->SetCVarInteger("com_loadingContinueAutoAdvance", 0);
}

TEST_F(MapChangeTest, SkippedGateIsReportedOnlyWhenLogged) {
	Change("lab");
	EXPECT_EQ(Printed().find("Loading continue gate"), std::string::npos);
	cvarSystem->SetCVarInteger("com_showFramePacing", 2);
	Change("lab");
	EXPECT_NE(Printed().find("Loading continue gate skipped (guiLoading=1, isMultiplayer=0, async=0, "
	                         "loadingSaveGame=0, skipCvar=1)\n"),
	          std::string::npos)
	    << Printed();
	EXPECT_FALSE(Called("menuWorld.Play load_screen_ready 1"));
	cvarSystem->SetCVarInteger("com_showFramePacing", 0);
}

// A stop inside a stop keeps what the outermost asked for, and the depth always returns to 0.
TEST_F(MapChangeTest, NestedStopsKeepTheOutermostWipeChoice) {
	// A member function of a local class cannot use the enclosing function's automatic variables,
	// so the flag is static. It therefore keeps its value and has to be reset by hand before each
	// stop.
	static bool innerRan;
	innerRan = false;
	class StoppingGame : public MapChangeGame {
	public:
		void EndMap() override {
			// Stop calls EndMap, which calls Stop again; the flag lets this happen once and ends
			// the recursion.
			if (!innerRan) {
				innerRan = true;
				// A marker value: if the inner Stop reset the wipe, the 99 would be gone by the
				// time the outer stop returns.
				sessLocal.wipeEndTic = 99;
				sessLocal.Stop();
			}
		}
	} stopping;
	game = &stopping;
	sessLocal.wipeBeginTic = 5;
	sessLocal.wipeEndTic = 50;
	sessLocal.StopPreservingWipe();
	EXPECT_TRUE(innerRan);
	EXPECT_EQ(sessLocal.wipeEndTic, 99); // the inner Stop left the wipe alone
	EXPECT_EQ(sessLocal.stopDepth, 0);
	EXPECT_FALSE(sessLocal.stopPreservesWipe);

	innerRan = false;
	// Here the outermost stop does not preserve the wipe, so the 99 set again inside EndMap is
	// overwritten with the reset values.
	sessLocal.Stop();
	EXPECT_EQ(sessLocal.wipeBeginTic, 1);
	EXPECT_EQ(sessLocal.wipeEndTic, 0);
	EXPECT_EQ(sessLocal.stopDepth, 0);
}

TEST_F(MapChangeTest, StopStaysBalancedWhenAnErrorPasses) {
	class ThrowingGame : public MapChangeGame {
	public:
		void EndMap() override { throw kaException("end map failed"); }
	} throwing;
	game = &throwing;
	EXPECT_THROW(sessLocal.StopPreservingWipe(), kaException);
	// The depth has to unwind with the exception; if it stayed at 1, the next stop would look like
	// a nested one.
	EXPECT_EQ(sessLocal.stopDepth, 0);
	EXPECT_FALSE(sessLocal.stopPreservesWipe);
}

TEST_F(MapChangeTest, DisconnectStopsTheGameAndKillsTheServer) {
	sessLocal.RegisterCommands();
	Change("lab");
	// Set after the change, so the map itself was loaded as single-player and only the disconnect
	// sees an active server.
	kaAsyncNetwork::server.active = true;
	sound.muted = true;
	calls.clear();
	// Runs the command before returning, so its effects can be checked on the next lines.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "disconnect");
	EXPECT_FALSE(kaAsyncNetwork::server.IsActive());
	EXPECT_FALSE(sessLocal.mapRunning);
	EXPECT_TRUE(Called("game.EndMap"));
	EXPECT_TRUE(Called("gameWorld.StopAllSounds"));
	// The sound was muted before the command, so the unmute must come as the very last call, after
	// the game has been stopped.
	EXPECT_EQ(calls.back(), "sound.Unmute");
}

TEST_F(MapChangeTest, SaveGameMapChangeReportsAFailedRestore) {
	world.loads = false;
	sessLocal.restoringSaveGame = true;
	sessLocal.restoreSaveFile = files.OpenFileWrite("save.bin");
	sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "lab");
	// Unlike ExecuteMapChange, which lets the error through, this entry point turns it into a
	// warning with the save's name and the error text, and returns false. Here the world refuses
	// to load, so the restore fails before the game is asked to start from the save.
	EXPECT_FALSE(sessLocal.ExecuteSaveGameMapChange("quick"));
	EXPECT_TRUE(Common().Warned("LoadGame 'quick': could not restore saved state: couldn't load maps/lab"));
	EXPECT_EQ(sessLocal.restoreSaveFile, nullptr);
	EXPECT_FALSE(sessLocal.restoringSaveGame);
	EXPECT_FALSE(sessLocal.mapRunning);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
