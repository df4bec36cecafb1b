// Loading save slots written by the independent writer: every refusal with its message and load
// status, and a good save reaching the game module's restore at the payload.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File_Memory.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/saves/SessionLoadGame.h"
#include "game/Game.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "renderer/world/RenderWorld.h"
#include "support/FakeRenderWorld.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullDeclManager.h"
#include "support/ScriptedPresentation.h"
#include "support/StubGui.h"
#include "support/TestPaths.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;

const std::string WRITER = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/save/save_writer.py";

using LoaderWorld = FakeRenderWorld;

// Records what the session hands the restore, and what the file holds where it is handed over.
class RestoringGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	// Keeps the health of client 0 and ignores other clients. A missing key is stored as an empty
	// string, so a lost value shows up as a failed comparison with "42" rather than a null
	// dereference.
	void ApplyPersistentInfo(int client, const kaDict &info) override {
		if (client == 0) {
			const kaKeyValue *health = info.FindKey("health");
			appliedHealth = health != nullptr ? health->Value().c_str() : "";
		}
	}
	void ApplyServerInfo(const kaDict &info) override {
		const kaKeyValue *filter = info.FindKey("si_entityFilter");
		serverFilter = filter != nullptr ? filter->Value().c_str() : "";
	}
	// Records ordinary map starts apart from restores, so a test can tell a real restore from a
	// load that fell back to starting the map anew.
	void StartMap(const char *map, kaRenderWorld *, bool, bool, int) override { freshMaps.push_back(map); }
	// Stands in for the module's restore. It notes the map before anything can fail, so
	// restoredMaps counts attempts, including one that throws afterwards.
	bool StartMapFromSave(const char *map, kaRenderWorld *, kaFile *file) override {
		restoredMaps.push_back(map);
		// The global restore record has to be compared during this call: after the load the tests
		// expect its file to be null again.
		restoreFileMatches = velMor_saveGameRestore.file == file;
		restoreBuild = velMor_saveGameRestore.build;
		restorePayloadVersion = velMor_saveGameRestore.payloadVersion;
		// The fifth byte stays zero and ends the string after four bytes are read. A short read
		// gives an empty marker, and a full one leaves the file just past the marker, which is
		// where onRestore carries on.
		char marker[5] = {};
		payloadMarker = file->Read(marker, 4) == 4 ? marker : "";
		// Thrown after the fields above are recorded. The text matters, since the session's
		// warning is expected to end with it.
		if (throwOnRestore) {
			throw kaException("state block 7 is damaged");
		}
		// Calling an empty std::function throws, so tests that set no reader must skip this.
		if (onRestore) {
			onRestore(file);
		}
		return true;
	}
	void EndMap() override {}
	void SpawnClient(int, int, int) override { spawned++; }

	std::vector<std::string> restoredMaps;
	std::vector<std::string> freshMaps;
	std::string payloadMarker;
	std::string appliedHealth;
	std::string serverFilter;
	bool restoreFileMatches = false;
	int restoreBuild = 0;
	int restorePayloadVersion = 0;
	int spawned = 0;
	bool throwOnRestore = false;
	// Reads on from the payload's marker, as a game module restoring more would.
	std::function<void(kaFile *)> onRestore;
};

using namespace scriptedPresentation;

class SaveGameLoaderTest : public LocalFileSystemTest {
protected:
	SaveGameLoaderTest() : LocalFileSystemTest("saveload") {}

	// Prepares the mounted save root and the doubles first and starts the session last, so the
	// session comes up with the replacements in place. The demo map file has to exist because a
	// save naming an unavailable map is refused with status 3.
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		const std::string saveRoot = MountSaveRoot();
		base = saveRoot + "/base";
		fs::create_directories(base + "/savegames");
		WriteFile(base + "/maps/game/demo.map", "Version 2\n");
		fsl.memoryCache = &memoryCache;
		// Must run before the assignments below, or TearDown would put the fixture's own objects
		// back into the globals after they are destroyed.
		saved = {fileSystem, game, usercmdGen, declManager};
		fileSystem = &fsl;
		game = &gameModule;
		usercmdGen = nullptr;
		declManager = &decls;
		// Copied into a std::string, so the old value does not depend on the cvar's storage once
		// the cvar is changed.
		savedGameDir = kaFileSystemLocal::fs_game.GetString();
		kaFileSystemLocal::fs_game.SetString("base");
		StartScriptedSinglePlayerSession(&world);
	}

	// Stops the session while the doubles are still installed, then restores the globals. The GUI
	// pointers are cleared because a test may have aimed them at a StubGui on its own stack, and
	// the two server flags are reset here as well in case a test left early on a failed assertion.
	void TearDown() override {
		StopScriptedSinglePlayerSession();
		sessLocal.mainMenuGui = nullptr;
		sessLocal.foregroundGui = nullptr;
		kaAsyncNetwork::server.active = false;
		Com_SetDedicatedServer(false);
		kaFileSystemLocal::fs_game.SetString(savedGameDir.c_str());
		fileSystem = saved.files;
		game = saved.gameModule;
		usercmdGen = saved.usercmds;
		declManager = saved.decls;
	}

	// Writes savegames/<slot>.save with the writer's options.
	void WriteSave(const std::string &slot, std::vector<std::string> options = {}) {
		// The stamp comes from the running code, so the file matches this build's sources. The
		// test's options follow the fixed arguments.
		std::vector<std::string> args = {base + "/savegames/" + slot + ".save", "--stamp",
		                                 Session_SaveGameSourceStamp()};
		args.insert(args.end(), options.begin(), options.end());
		const CommandResult run = RunPythonFile(WRITER, args);
		ASSERT_EQ(run.status, 0) << run.out;
	}

	// Compares whole warnings, including a trailing newline where the message has one; a fragment
	// does not match.
	bool WarnedExactly(const std::string &text) {
		const std::vector<std::string> &lines = Common().warnings;
		return std::find(lines.begin(), lines.end(), text) != lines.end();
	}

	struct {
		kaFileSystem *files;
		kaGame *gameModule;
		kaUsercmdGen *usercmds;
		kaDeclManager *decls;
	} saved = {};
	std::string base;
	std::string savedGameDir;
	MemoryGeneratedCache memoryCache;
	NullDeclManager decls;
	LoaderWorld world;
	RestoringGame gameModule;
};

TEST_F(SaveGameLoaderTest, GoodSaveReachesTheRestoreAtThePayloadWithItsPersistentInfo) {
	WriteSave("slot1", {"--player-info", "health=42", "--entity-filter", "first"});
	ASSERT_TRUE(sessLocal.LoadGame("slot1")) << Common().WarningLines();
	ASSERT_EQ(gameModule.restoredMaps, std::vector<std::string>{"maps/game/demo"});
	// These are the first four bytes at the position handed over, so a header read one byte too
	// short or too long would show here.
	EXPECT_EQ(gameModule.payloadMarker, "VLQS");
	EXPECT_EQ(gameModule.appliedHealth, "42");
	EXPECT_TRUE(gameModule.restoreFileMatches);
	EXPECT_EQ(gameModule.restoreBuild, SAVEGAME_BUILD);
	// The payload version is separate from the outer version checked below; no option set it, so 3
	// is what the writer uses by default.
	EXPECT_EQ(gameModule.restorePayloadVersion, 3);
	EXPECT_TRUE(gameModule.freshMaps.empty());
	EXPECT_EQ(gameModule.spawned, 0); // restored players are not spawned afresh
	EXPECT_EQ(sessLocal.saveLoadStatus, 0);
	EXPECT_EQ(sessLocal.GetSaveGameVersion(), SAVEGAME_OUTER_VERSION);
	// The restore is given "maps/game/demo", while si_map holds the same map without its "maps/"
	// folder.
	EXPECT_STREQ(sessLocal.mapSpawnData.serverInfoDict.FindKey("si_map")->Value().c_str(), "game/demo");
	EXPECT_STREQ(sessLocal.mapSpawnData.serverInfoDict.FindKey("si_gameType")->Value().c_str(), "singleplayer");
	EXPECT_STREQ(cvarSystem->GetCVarString("si_entityFilter"), "first");
	// The file was handed back and closed, and the restore record does not outlive the change.
	EXPECT_FALSE(sessLocal.IsLoadingSaveGame());
	EXPECT_EQ(sessLocal.restoreSaveFile, nullptr);
	EXPECT_EQ(velMor_saveGameRestore.file, nullptr);
	EXPECT_TRUE(sessLocal.mapRunning);
}

TEST_F(SaveGameLoaderTest, OlderHeadersLoad) {
	struct Case {
		const char *name;
		std::vector<std::string> options;
		int version;
	};
	const Case cases[] = {
	    {"outer version 0", {"--outer-version", "0"}, 0},
	    {"outer version 1", {"--outer-version", "1"}, 1},
	    // This header has no entity filter field at all.
	    {"velMor header", {"--game", "velMor"}, SAVEGAME_OUTER_VERSION},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Cleared each round so that the count of 1 below belongs to this header; the slot file
		// itself is overwritten under the same name.
		gameModule.restoredMaps.clear();
		WriteSave("older", c.options);
		EXPECT_TRUE(sessLocal.LoadGame("older")) << Common().WarningLines();
		EXPECT_EQ(gameModule.restoredMaps.size(), 1u);
		EXPECT_EQ(gameModule.payloadMarker, "VLQS");
		EXPECT_EQ(sessLocal.GetSaveGameVersion(), c.version);
		EXPECT_EQ(sessLocal.saveLoadStatus, 0);
	}
}

TEST_F(SaveGameLoaderTest, RefusalsWarnOnceAndLoadNothing) {
	struct Case {
		const char *name;
		const char *slot; // the name loaded; a save is written under it unless written is false
		bool written;
		std::vector<std::string> options;
		const char *message; // the exact warning
		// As the table shows, 1 goes with a slot that cannot be named or opened, 2 with a rejected
		// header, 3 with a missing map and 4 with an incompatible payload. A restore that fails
		// later gives 5.
		int status;
	};
	// Unsafe paths are reported as stored, but the unavailable map is reported without its folder:
	// "maps/game/gone" becomes 'game/gone'. The last message names the running build's own ABI, so
	// that expectation is tied to 64-bit Linux.
	const Case cases[] = {
	    {"missing slot", "nothere", false, {}, "Couldn't open savegame file savegames/nothere.save", 1},
	    {"name with nothing usable", ".save", false, {}, "Save name '.save' does not contain a valid file name\n", 1},
	    {"foreign game", "bad", true, {"--game", "OtherGame"},
	     "Attempted to load an invalid savegame header 'OtherGame' from savegames/bad.save", 2},
	    {"outer version 2", "bad", true, {"--outer-version", "2"},
	     "Savegame 'savegames/bad.save' has unsupported outer version 2", 2},
	    {"empty map name", "bad", true, {"--map", ""}, "Savegame 'savegames/bad.save' has an empty map name", 2},
	    {"map that climbs out", "bad", true, {"--map", "maps/../../etc/passwd"},
	     "Savegame 'savegames/bad.save' has unsafe map path 'maps/../../etc/passwd'", 2},
	    {"map with a colon", "bad", true, {"--map", "maps/c:evil"},
	     "Savegame 'savegames/bad.save' has unsafe map path 'maps/c:evil'", 2},
	    {"unavailable map", "bad", true, {"--map", "maps/game/gone"},
	     "Savegame 'savegames/bad.save' references unavailable map 'game/gone'", 3},
	    {"version-2 payload", "bad", true, {"--payload-version", "2"},
	     "Savegame 'savegames/bad.save' wire ABI 'windows-msvcabi-x64-le-raw1' is incompatible with this "
	     "'linux-itaniumabi-x64-le-raw1' build",
	     4},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Common().Clear();
		// No case expects -1, so each refusal has to set the status itself and cannot pass on the
		// value left by the previous round.
		sessLocal.saveLoadStatus = -1;
		if (c.written) {
			WriteSave(c.slot, c.options);
		}
		// The path is fixed, so a new case that writes a file must use the slot name "bad" for
		// this comparison to look at the right file.
		const std::string before = c.written ? ReadFileBytes(base + "/savegames/bad.save") : "";
		EXPECT_FALSE(sessLocal.LoadGame(c.slot));
		EXPECT_TRUE(WarnedExactly(c.message)) << Common().WarningLines();
		EXPECT_EQ(sessLocal.saveLoadStatus, c.status);
		// The list is not cleared between cases, so one unexpected restore also fails the cases
		// after it.
		EXPECT_TRUE(gameModule.restoredMaps.empty());
		EXPECT_FALSE(sessLocal.IsLoadingSaveGame());
		EXPECT_EQ(sessLocal.restoreSaveFile, nullptr);
		EXPECT_FALSE(sessLocal.mapRunning);
		if (c.written) {
			EXPECT_EQ(ReadFileBytes(base + "/savegames/bad.save"), before); // loading never edits the slot
		}
	}
}

TEST_F(SaveGameLoaderTest, DedicatedServerAndNetPlayRefuseBeforeTouchingTheSlot) {
	// A loadable slot is present, so neither refusal can be put down to a missing file.
	WriteSave("slot1");
	Com_SetDedicatedServer(true);
	EXPECT_FALSE(sessLocal.LoadGame("slot1"));
	EXPECT_EQ(Common().Output(), "Dedicated servers cannot load games.\n");
	Com_SetDedicatedServer(false);

	// Output accumulates and is compared whole, so the first message must go before the second is
	// checked.
	Common().Clear();
	kaAsyncNetwork::server.active = true;
	EXPECT_FALSE(sessLocal.LoadGame("slot1"));
	EXPECT_EQ(Common().Output(), "Can't load during net play.\n");
	EXPECT_EQ(sessLocal.saveLoadStatus, 1);
	EXPECT_TRUE(gameModule.restoredMaps.empty());
}

TEST_F(SaveGameLoaderTest, NoNameLoadsTheLastQuickSaveAndAnInterruptedSlotIsRepairedFirst) {
	cvarSystem->SetCVarString("com_lastQuicksave", "Quicksave2");
	// A commit stopped after moving the old generation aside: only the backup is left.
	WriteSave("Quicksave2");
	// With the slot file gone, opening it directly would fail; the load has to bring the backup
	// back under the slot's own name, which the last check confirms.
	fs::rename(base + "/savegames/Quicksave2.save", base + "/savegames/Quicksave2.save.prev");
	EXPECT_TRUE(sessLocal.LoadGame(nullptr)) << Common().WarningLines();
	EXPECT_EQ(gameModule.restoredMaps.size(), 1u);
	EXPECT_TRUE(fs::exists(base + "/savegames/Quicksave2.save"));
}

TEST_F(SaveGameLoaderTest, MultiplayerModuleIsSwappedForSinglePlayerBeforeTheLoad) {
	WriteSave("slot1");
	cvarSystem->SetCVarString("com_activeGameModule", "game_mp");
	cvarSystem->SetCVarString("si_gameType", "deathmatch");
	// The load waiting across the reload is run as a command, so the name must be registered for
	// it to reach the session.
	cmdSystem->AddCommand(
	    "loadGame", [](const kaCmdArgs &args) { sessLocal.LoadGame(args.Argv(1)); }, CMD_FL_SYSTEM, "test load");
	// True here means the load was accepted and queued: nothing has been restored yet.
	EXPECT_TRUE(sessLocal.LoadGame("slot1"));
	EXPECT_TRUE(gameModule.restoredMaps.empty());
	EXPECT_STREQ(cvarSystem->GetCVarString("com_nextGameModule"), "game_sp");
	EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "singleplayer");

	// The reload brings in the single-player module, then runs the queued load.
	cvarSystem->SetCVarString("com_activeGameModule", "game_sp");
	EXPECT_TRUE(cmdSystem->PostReloadEngine());
	EXPECT_EQ(gameModule.restoredMaps, std::vector<std::string>{"maps/game/demo"});
	cmdSystem->RemoveCommand("loadGame");
}

// The exception must be caught inside LoadGame, which returns false and leaves no map running, no
// open save and no restore record.
TEST_F(SaveGameLoaderTest, RestoreThatThrowsStopsTheSessionWithStatusFive) {
	WriteSave("slot1");
	gameModule.throwOnRestore = true;
	EXPECT_FALSE(sessLocal.LoadGame("slot1"));
	EXPECT_TRUE(WarnedExactly("LoadGame 'slot1': could not restore saved state: state block 7 is damaged"))
	    << Common().WarningLines();
	EXPECT_EQ(sessLocal.saveLoadStatus, 5);
	EXPECT_FALSE(sessLocal.mapRunning);
	EXPECT_FALSE(sessLocal.IsLoadingSaveGame());
	EXPECT_EQ(sessLocal.restoreSaveFile, nullptr);
	EXPECT_EQ(velMor_saveGameRestore.file, nullptr);
}

TEST_F(SaveGameLoaderTest, ResumeAfterRendererRestartLoadsItsSlotOrOpensTheMenu) {
	StubGui menu;
	sessLocal.mainMenuGui = &menu;
	// No RendererRestart slot exists yet, so this first call takes the failure path and brings the
	// menu to the front; the second call finds the slot and must take the menu away again.
	Session_ResumeAfterRendererRestart_f(kaCmdArgs());
	EXPECT_TRUE(WarnedExactly("The game saved before the renderer restart could not be loaded"));
	EXPECT_EQ(sessLocal.foregroundGui, &menu);

	WriteSave("RendererRestart");
	Common().Clear();
	Session_ResumeAfterRendererRestart_f(kaCmdArgs());
	EXPECT_EQ(gameModule.restoredMaps.size(), 1u);
	EXPECT_FALSE(WarnedExactly("The game saved before the renderer restart could not be loaded"));
	EXPECT_EQ(sessLocal.foregroundGui, nullptr);
}


// A legacy GUI saved in the game's state and read back by the module's restore while the session
// loads the slot: the restore context names that file, so a save of payload version 3 from build
// 1500 carries the 128-byte transition blocks (written by the independent writer) and version 5 the
// current form; either way the restored GUI writes the stream it was saved with. A stream cut short
// fails the load, and the GUI is left as its file parses, not half restored.
TEST_F(SaveGameLoaderTest, AGuiInTheGameStateRestoresThroughTheLoad) {
	const std::string text = "windowDef Desktop { rect 0, 0, 640, 480 windowDef panel { rect 10, 10, 100, 50 "
							 "onTime 0 { set \"text\" \"on\" ; } } windowDef other { textscale 0.5 } }";
	auto parse = [&]() {
		auto gui = std::make_unique<kaUserInterfaceLocal>(false);
		gui->SetSourceFile("guis/saved.gui");
		gui->SetDesktop(new kaWindow(gui.get()));
		kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/saved.gui",
		             LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
		                 LEXER_BACKSLASH_STRING_CONCAT);
		kaToken token;
		// Reading a token consumes the word windowDef and leaves Parse at the window's name.
		while (src.ReadToken(&token)) {
			gui->GetDesktop()->Parse(&src, true);
			gui->GetDesktop()->SetFlag(WINFLAG_DESKTOP);
			gui->GetDesktop()->FixupParms();
		}
		return gui;
	};
	// Builds the string from pointer and length, so zero bytes in the stream survive and the copy
	// outlives the memory file.
	auto bytesOf = [](const std::function<void(kaFile *)> &write) {
		kaFile_Memory file("stream");
		write(&file);
		return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	};
	std::unique_ptr<kaUserInterfaceLocal> lived = parse();
	kaWindow *desktop = lived->GetDesktop();
	lived->SetTime(400);
	desktop->RunTimeEvents(400);
	drawWin_t *other = desktop->FindChildByName("other");
	ASSERT_NE(other, nullptr);
	// Leaves a transition on the window, so the saved stream holds one to compare in both forms.
	desktop->AddTransition(&other->win->backColorW, kaVec4(0, 0, 0, 0), kaVec4(1, 1, 1, 1), 300, 100, 100);
	lived->SetStateString("door", "open");
	const std::string saved = bytesOf([&](kaFile *f) { lived->WriteToSaveGame(f); });
	const std::string tree = bytesOf([&](kaFile *f) { desktop->WriteToSaveGame(f); });
	ASSERT_GT(saved.size(), tree.size());
	// The desktop's stream is the tail of the GUI's, so the difference in length is the part
	// before it: if saved were 500 bytes and tree 420, the header would be the first 80.
	const std::string header = saved.substr(0, saved.size() - tree.size());

	// The desktop's stream with its transition in the older form, by the independent writer.
	const std::string folder = base + "/legacy";
	fs::create_directories(folder);
	WriteFile(folder + "/000.gui", text);
	WriteFile(folder + "/000.save", tree);
	const CommandResult legacy = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/legacy_transitions.py",
	                                           {"batch", folder, "1"});
	ASSERT_EQ(legacy.status, 0) << legacy.out;
	WriteFile(folder + "/old.state", header + ReadFileBytes(folder + "/000.block"));
	WriteFile(folder + "/new.state", saved);
	// The missing 30 bytes come off the end, so the restore begins normally and runs out of data
	// partway.
	WriteFile(folder + "/cut.state", saved.substr(0, saved.size() - 30));
	// Where a failed restore parses the GUI again from.
	WriteFile(base + "/guis/saved.gui", text);

	std::unique_ptr<kaUserInterfaceLocal> restored;
	// Reads the fields in the order they are stored, because the GUI's bytes start right after the
	// last one. It uses whichever GUI restored holds at that moment, so each load below needs a
	// freshly parsed one first. A failed ASSERT leaves just this lambda, not the test.
	gameModule.onRestore = [&](kaFile *file) {
		// The payload's fields after its marker, then the game's state: here the GUI alone.
		int version = 0, build = 0, files = 0;
		kaStr stamp, abi;
		ASSERT_EQ(file->ReadInt(version), 4);
		ASSERT_EQ(file->ReadInt(build), 4);
		file->ReadString(stamp);
		file->ReadInt(files);
		file->ReadString(abi);
		restored->ReadFromSaveGame(file);
	};
	struct case_t {
		const char *slot;
		const char *state;
		const char *version;
		const char *build;
	};
	for (const case_t &c : {case_t{"old", "old.state", "3", "1500"}, case_t{"new", "new.state", "5", "2636"}}) {
		SCOPED_TRACE(c.slot);
		WriteSave(c.slot, {"--payload-version", c.version, "--build", c.build, "--state-file", folder + "/" + c.state});
		// A newly parsed GUI has no "door" state, so the "open" checked below must come from the
		// save.
		restored = parse();
		ASSERT_TRUE(sessLocal.LoadGame(c.slot)) << Common().WarningLines();
		EXPECT_EQ(gameModule.restorePayloadVersion, std::atoi(c.version));
		EXPECT_STREQ(restored->GetStateString("door"), "open");
		// Both forms must write back the same current-form bytes, which shows the older transition
		// was converted on reading. Comparing inside EXPECT_TRUE keeps binary data out of the
		// failure message.
		EXPECT_TRUE(bytesOf([&](kaFile *f) { restored->WriteToSaveGame(f); }) == saved) << "the stream it was saved with";
	}

	WriteSave("cut", {"--payload-version", "5", "--state-file", folder + "/cut.state"});
	restored = parse();
	// Taken before the load as the reference. The desktop is fetched again afterwards, so the
	// check does not rely on the same window object surviving the failed restore.
	const std::string parsed = bytesOf([&](kaFile *f) { restored->GetDesktop()->WriteToSaveGame(f); });
	EXPECT_FALSE(sessLocal.LoadGame("cut"));
	EXPECT_EQ(sessLocal.saveLoadStatus, 5);
	EXPECT_FALSE(sessLocal.mapRunning);
	EXPECT_TRUE(bytesOf([&](kaFile *f) { restored->GetDesktop()->WriteToSaveGame(f); }) == parsed)
	    << "parsed again, not half restored";
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
