// Choosing, loading and unloading the game module, in process, with our own module.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/SlotOf.h"

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/framework/CVarSystem.h"
#include "engine/framework/CmdSystem.h"
#include "engine/framework/CommonCVars.h"
#include "engine/framework/CommonLocal.h"
#include "engine/framework/DedicatedServer.h"
#include "engine/framework/GameModule.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/ModuleFileSystem.h"
#include "support/FakeCommon.h"

namespace {

// Covers the choice, loading and unloading of the game module, from the pure helpers (phase names,
// game type names, module selection) up to a real load, unload and reload in this process. The
// fixture supplies console systems for each test and restores the dedicated flag, the declaration
// manager and the load phase, which are globals the tests change. Module selection reads
// com_nextGameModule, si_gameType and the dedicated flag, and the load test steers each load
// through the same three. One test pins virtual function slots and structure offsets, since engine
// and module must agree on them in binary form.
class GameModuleTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedDedicated = Com_IsDedicatedServer();
		// The declarations are not started here: the modules must not reach them.
		savedDeclManager = declManager;
		declManager = nullptr;
	}
	void TearDown() override {
		declManager = savedDeclManager;
		Com_SetDedicatedServer(savedDedicated);
		Com_SetGameModuleLoadPhase(0);
	}

	ScopedConsoleSystems console;
	bool savedDedicated = false;
	kaDeclManager *savedDeclManager = nullptr;
};

TEST_F(GameModuleTest, PhaseNamesAndStorage) {
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(0), "idle");
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(2), "loading game module binary (static initializers)");
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(10), "unloading game module binary");
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(11), "unknown game module phase");
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(-1), "unknown game module phase");

	Com_SetGameModuleLoadPhase(6);
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), 6);
	EXPECT_STREQ(Com_GameModuleLoadPhaseSignalName(), "game->Init()");
	// A phase outside 0 to 10 is stored as 0, so both 11 and -4 read back as idle. The name lookup
	// differs: it answers "unknown game module phase" for such numbers.
	Com_SetGameModuleLoadPhase(11);
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), 0);
	EXPECT_STREQ(Com_GameModuleLoadPhaseSignalName(), "idle");
	Com_SetGameModuleLoadPhase(-4);
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), 0);

	// Unlike the plain setter, the recording call also prints the phase name.
	Com_RecordGameModuleLoadPhase(9);
	EXPECT_EQ(Common().Output(), "game module phase: game->ShutdownAfterDecls()\n");
}

TEST_F(GameModuleTest, CanonicalMultiplayerGameTypes) {
	struct Case {
		const char *name;
		bool supportedOnly;
		const char *canonical;
	};
	// A name must match as a whole but in any case: "ctf" gives "CTF", while "Team" and "DM " with
	// its trailing space give null. Harvester is known but not supported, so the flag decides
	// whether it is returned.
	const Case cases[] = {
	    {nullptr, false, nullptr},         {"", false, nullptr},           {"ctf", true, "CTF"},
	    {"team dm", true, "Team DM"},      {"ARENA ONE FLAG CTF", true, "Arena One Flag CTF"},
	    {"harvester", false, "Harvester"}, {"harvester", true, nullptr},   {"Attack Defend", true, nullptr},
	    {"singleplayer", false, nullptr},  {"Team", false, nullptr},       {"DM ", false, nullptr},
	};
	for (const Case &c : cases) {
		const char *got = velMor_CanonicalMultiplayerGameType(c.name, c.supportedOnly);
		// The null rows need their own branch because streaming a null name would be undefined.
		// Each row with an expected name has a non-null input, so the other branch prints it
		// directly.
		if (c.canonical == nullptr) {
			EXPECT_EQ(got, nullptr) << (c.name ? c.name : "(null)");
		} else {
			EXPECT_STREQ(got, c.canonical) << c.name;
		}
	}
}

TEST_F(GameModuleTest, ModuleSelection) {
	struct Case {
		bool dedicated;
		const char *next;
		const char *gameType; // null: the cvar does not exist
		const char *module;
	};
	// A known name in com_nextGameModule wins whatever its case, and an unknown one such as
	// game_xx is ignored. Then the game type decides: a multiplayer type gives game_mp and
	// singleplayer gives game_sp. For anything else, such as coop or a missing cvar, the dedicated
	// flag decides: game_mp when set, game_sp when not.
	const Case cases[] = {
	    {false, "", nullptr, "game_sp"},         {false, "", "Harvester", "game_mp"},
	    {false, "", "tourney", "game_mp"},       {false, "", "coop", "game_sp"},
	    {false, "GAME_MP", "singleplayer", "game_mp"}, {false, "Game_Sp", "CTF", "game_sp"},
	    {false, "game_xx", "CTF", "game_mp"},    {true, "", nullptr, "game_mp"},
	    {true, "", "coop", "game_mp"},           {true, "", "SinglePlayer", "game_sp"},
	    {true, "game_mp", "singleplayer", "game_mp"},
	};
	for (const Case &c : cases) {
		// A new set of console systems for each row keeps one row's si_gameType from reaching the
		// next. Without it the rows that need the cvar to be absent would see an earlier value.
		ScopedConsoleSystems fresh;
		kaCVar::RegisterStaticVars();
		Com_SetDedicatedServer(c.dedicated);
		cvarSystem->SetCVarString("com_nextGameModule", c.next);
		if (c.gameType != nullptr) {
			cvarSystem->SetCVarString("si_gameType", c.gameType);
		}
		EXPECT_STREQ(velMor_SelectGameModuleBaseName(), c.module)
		    << c.dedicated << " " << c.next << " " << (c.gameType ? c.gameType : "(none)");
	}
}

TEST_F(GameModuleTest, GameTypeNormalisation) {
	// The case is mended by way of "singleplayer"; a value already right is not set at all.
	cvarSystem->SetCVarString("si_gameType", "ctf");
	velMor_NormalizeGameTypeForModule();
	EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "CTF");
	EXPECT_EQ(Common().Output(), "");

	// With the flag cleared first, a later set flag could come only from the call below, so this
	// shows that a correct value is not written again.
	cvarSystem->Find("si_gameType")->ClearModified();
	velMor_NormalizeGameTypeForModule();
	EXPECT_FALSE(cvarSystem->Find("si_gameType")->IsModified());

	// All three end as DM: a known but unsupported type, an empty value and the single-player
	// type, none of which a multiplayer module can start with. The message quotes the value as it
	// stood before the change.
	for (const char *value : {"Harvester", "", "singleplayer"}) {
		Common().Clear();
		cvarSystem->SetCVarString("si_gameType", value);
		velMor_NormalizeGameTypeForModule();
		EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "DM") << value;
		EXPECT_EQ(Common().Output(), std::string("Selected game_mp with unsupported si_gameType '") + value +
		                                 "'; using DM for multiplayer module initialization.\n");
	}
}

TEST_F(GameModuleTest, InterfaceSlotsStayWhereModulesExpectThem) {
	// A call through the interface uses the function's position in the virtual table, so a virtual
	// function added or moved ahead of one of these shifts its number and a separately built
	// module would call the wrong one. A failure here means the module boundary has changed.
	const std::pair<int, int> gameSlots[] = {
	    {SlotOf(&kaGame::Init), 2},
	    {SlotOf(&kaGame::Shutdown), 3},
	    {SlotOf(&kaGame::ShutdownAfterDecls), 4},
	    {SlotOf(&kaGame::ApplyUserInfo), 6},
	    {SlotOf(&kaGame::ApplyServerInfo), 11},
	    {SlotOf(&kaGame::PersistentInfoOf), 12},
	    {SlotOf(&kaGame::ApplyPersistentInfo), 13},
	    {SlotOf(&kaGame::StartMap), 14},
	    {SlotOf(&kaGame::StartMapFromSave), 15},
	    {SlotOf(&kaGame::EndMap), 17},
	    {SlotOf(&kaGame::SpawnClient), 19},
	    {SlotOf(&kaGame::AdvanceTic), 20},
	    {SlotOf(&kaGame::DrawView), 23},
	    {SlotOf(&kaGame::HandleEscape), 24},
	    {SlotOf(&kaGame::InGameMenuGui), 25},
	    {SlotOf(&kaGame::HandleMenuCommand), 26},
	    {SlotOf(&kaGame::PublishGuiData), 27},
	    {SlotOf(&kaGame::ShowRemoteConsoleOutput), 47},
	    {SlotOf(&kaGame::IsMultiplayer), 80},
	    {SlotOf(&kaGame::InCinematic), 81},
	    {SlotOf(&kaGame::SaveCommitted), 97},
	};
	for (const auto &[slot, expected] : gameSlots) {
		EXPECT_EQ(slot, expected);
	}
	const std::pair<int, int> editSlots[] = {
	    {SlotOf(&kaGameEdit::LightFromSpawnArgs), 2}, {SlotOf(&kaGameEdit::EntityFromSpawnArgs), 3},
	    {SlotOf(&kaGameEdit::EntityClassArgs), 32},   {SlotOf(&kaGameEdit::EntityIsType), 63},
	    {SlotOf(&kaGameEdit::GameIsRunning), 69},     {SlotOf(&kaGameEdit::GameTime), 70},
	    {SlotOf(&kaGameEdit::FirstEntity), 83},       {SlotOf(&kaGameEdit::NextEntity), 84},
	};
	for (const auto &[slot, expected] : editSlots) {
		EXPECT_EQ(slot, expected);
	}
	// The tables cross the boundary as laid out: the version, then 8-byte pointers.
	EXPECT_EQ(offsetof(gameImport_s, sys), 8u);
	// The version takes the first 8 bytes with its padding, sys is pointer 0 and usercmdGen is
	// pointer 15, so it starts at 8 + 120 = 128.
	EXPECT_EQ(offsetof(gameImport_s, usercmdGen), 8u + 15 * 8);
	EXPECT_EQ(offsetof(gameExport_s, game), 8u);
	EXPECT_EQ(offsetof(gameExport_s, gameEdit), 16u);
	EXPECT_EQ(offsetof(gameTicResult_t, consistencyHash), 1024u);
	// Five 4-byte steps after consistencyHash, at 1044.
	EXPECT_EQ(offsetof(gameTicResult_t, syncNextGameFrame), 1024u + 5 * 4);
}

// Walks through three loads in a row: multiplayer, single-player, then multiplayer again. The same
// cvar, demo_autoTrackTeam, is followed throughout, since its value must outlive the module while
// its completion function must not.
TEST_F(GameModuleTest, LoadUnloadAndReloadKeepCvarsAndDropModuleCode) {
	ModuleFileSystem moduleFileSystem;
	kaFileSystem *const savedFileSystem = fileSystem;
	fileSystem = &moduleFileSystem;
	kaCommonLocal local;
	Com_SetDedicatedServer(true);
	cvarSystem->SetCVarString("com_nextGameModule", "GAME_MP");
	// The order matters: both shutdown calls run code inside the module, so they must come before
	// the unload, which also sets game to null.
	const auto stop = [&local] {
		game->Shutdown();
		game->ShutdownAfterDecls();
		local.UnloadGameDLL();
	};
	// What the module's own command prints, if it is there.
	const auto hashLine = [this] {
		// Earlier output is cleared so that the returned text comes from this one command.
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "gameStateHash");
		return Common().Output();
	};

	local.LoadGameDLL();
	ASSERT_NE(game, nullptr);
	EXPECT_NE(gameEdit, nullptr);
	EXPECT_TRUE(game->IsMultiplayer());
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), GAME_MODULE_PHASE_READY);
	EXPECT_STREQ(com_activeGameModule.GetString(), "game_mp");
	// The requested module is used up by the load. The next load therefore falls back to
	// si_gameType unless the name is set again.
	EXPECT_STREQ(com_nextGameModule.GetString(), "");
	EXPECT_NE(Common().Output().find("game: game_mp ready\n"), std::string::npos) << Common().Output();

	// A module cvar with a completion that lives in the module.
	kaCVar *team = cvarSystem->Find("demo_autoTrackTeam");
	ASSERT_NE(team, nullptr);
	ASSERT_NE(team->GetValueCompletion(), nullptr);
	// A value set while the module is loaded, looked for again after the unload and after the
	// reload.
	cvarSystem->SetCVarString("demo_autoTrackTeam", "marine");
	EXPECT_EQ(hashLine(), "game: frame 0 hash 2144df1c\n");

	stop();
	EXPECT_EQ(game, nullptr);
	EXPECT_EQ(gameEdit, nullptr);
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), GAME_MODULE_PHASE_IDLE);
	EXPECT_STREQ(com_activeGameModule.GetString(), "");
	// The record outlives the module; nothing of the module's code is reachable any more.
	team = cvarSystem->Find("demo_autoTrackTeam");
	ASSERT_NE(team, nullptr);
	EXPECT_STREQ(team->GetString(), "marine");
	// A pointer kept here would lead into code that may no longer be mapped, and the next
	// completion would call it.
	EXPECT_EQ(team->GetValueCompletion(), nullptr);
	const std::string afterUnload = hashLine();
	EXPECT_EQ(afterUnload.find("game: frame"), std::string::npos) << afterUnload;

	// Loaded again: the saved value stays and the completion is the new copy's.
	cvarSystem->SetCVarString("si_gameType", "singleplayer");
	// com_nextGameModule is empty by now, so si_gameType picks game_sp although the dedicated flag
	// is still set.
	local.LoadGameDLL();
	ASSERT_NE(game, nullptr);
	EXPECT_FALSE(game->IsMultiplayer());
	team = cvarSystem->Find("demo_autoTrackTeam");
	EXPECT_STREQ(team->GetString(), "marine");
	ASSERT_NE(team->GetValueCompletion(), nullptr);
	std::vector<std::string> completions;
	// The completion takes a plain function pointer, and a lambda converts to one only if it
	// captures nothing. The static pointer is how the lambda reaches the local vector, and it is
	// cleared after the call so that it does not outlive the vector.
	static std::vector<std::string> *sink = nullptr;
	sink = &completions;
	kaCmdArgs args;
	args.TokenizeString("demo_autoTrackTeam m", false);
	team->GetValueCompletion()(args, [](const char *s) { sink->push_back(s); });
	sink = nullptr;
	// The typed "m" does not filter anything: the completion offers each value, and narrowing the
	// list is left to its caller.
	EXPECT_EQ(completions, (std::vector<std::string>{"demo_autoTrackTeam any", "demo_autoTrackTeam marine",
	                                                 "demo_autoTrackTeam kravok"}));

	stop();

	// The multiplayer module may still be resident (a module that ran thread-local clean-up on this
	// thread cannot be unloaded): loading it again must still bring its declarations back.
	cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
	local.LoadGameDLL();
	ASSERT_NE(game, nullptr);
	EXPECT_TRUE(game->IsMultiplayer());
	EXPECT_NE(cvarSystem->Find("demo_autoTrackTeam")->GetValueCompletion(), nullptr);
	// The same hash as at the first load: the state set up by the single-player module in between
	// has left no trace.
	EXPECT_EQ(hashLine(), "game: frame 0 hash 2144df1c\n");

	stop();
	// Restored after the last unload, because the global must not keep pointing at a file system
	// that is local to this test.
	fileSystem = savedFileSystem;
}

} // namespace
