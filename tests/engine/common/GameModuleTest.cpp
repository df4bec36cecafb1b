// Choosing, loading and unloading the game module, in process, with our own module.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/SlotOf.h"

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/net/usercmd/Usercmd.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ModuleFileSystem.h"
#include "support/TempDir.h"
#include "vr/VRSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Command demos store the record as it stands in memory, and the module reads it the same way.
static_assert(sizeof(usercmd_t) == 36);
// The size alone would miss two fields of equal width changing places, such as mx at 24 and my at
// 26. With the offsets pinned, such a change stops the build.
static_assert(offsetof(usercmd_t, gameFrame) == 0 && offsetof(usercmd_t, gameTime) == 4 &&
              offsetof(usercmd_t, duplicateCount) == 8 && offsetof(usercmd_t, buttons) == 12 &&
              offsetof(usercmd_t, forwardmove) == 14 && offsetof(usercmd_t, rightmove) == 15 &&
              offsetof(usercmd_t, upmove) == 16 && offsetof(usercmd_t, angles) == 18 && offsetof(usercmd_t, mx) == 24 &&
              offsetof(usercmd_t, my) == 26 && offsetof(usercmd_t, impulse) == 28 && offsetof(usercmd_t, flags) == 29 &&
              offsetof(usercmd_t, sequence) == 32);

// The dedicated flag, the declManager pointer and the load phase are global, so the fixture puts
// them back after each test. The fileSystem pointer is not among them: a test that replaces it
// restores it itself.
class GameModuleTest : public LibTest {
protected:
	void SetUp() override {
		// The console member is constructed before SetUp runs, so the static cvars are registered
		// with this test's own console systems.
		kaCVar::RegisterStaticVars();
		savedDedicated = Com_IsDedicatedServer();
		// The declarations are not started here: the modules must not reach them.
		savedDeclManager = declManager;
		declManager = nullptr;
	}
	void TearDown() override {
		declManager = savedDeclManager;
		Com_SetDedicatedServer(savedDedicated);
		// Phase 0 is idle, the state the next test expects to start from.
		Com_SetGameModuleLoadPhase(0);
	}

	ScopedConsoleSystems console;
	bool savedDedicated = false;
	kaDeclManager *savedDeclManager = nullptr;
};

// Phases run from 0 to 10. Asking for the name of a number outside that range gives a fixed text,
// while storing one falls back to idle.
TEST_F(GameModuleTest, PhaseNamesAndStorage) {
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(0), "idle");
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(2), "loading game module binary (static initializers)");
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(10), "unloading game module binary");
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(11), "unknown game module phase");
	EXPECT_STREQ(Com_GameModuleLoadPhaseName(-1), "unknown game module phase");

	Com_SetGameModuleLoadPhase(6);
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), 6);
	EXPECT_STREQ(Com_GameModuleLoadPhaseSignalName(), "game->Init()");
	// A number out of range is not clamped to the nearest phase: both 11 and -4 are stored as 0.
	Com_SetGameModuleLoadPhase(11);
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), 0);
	EXPECT_STREQ(Com_GameModuleLoadPhaseSignalName(), "idle");
	Com_SetGameModuleLoadPhase(-4);
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), 0);

	// Recording a phase prints it, whereas setting one is silent: after the three calls to the
	// setter above, the output holds this one line.
	Com_RecordGameModuleLoadPhase(9);
	EXPECT_EQ(Common().Output(), "game module phase: game->ShutdownAfterDecls()\n");
}

// The lookup ignores case but compares the whole name, so "ctf" gives "CTF" while "DM " with its
// trailing blank gives null. Null and empty names give null too.
TEST_F(GameModuleTest, CanonicalMultiplayerGameTypes) {
	struct Case {
		const char *name;
		// Narrows the lookup to the supported types: "harvester" gives "Harvester" when this is
		// false and null when it is true.
		bool supportedOnly;
		const char *canonical;
	};
	const Case cases[] = {
	    {nullptr, false, nullptr},         {"", false, nullptr},           {"ctf", true, "CTF"},
	    {"team dm", true, "Team DM"},      {"ARENA ONE FLAG CTF", true, "Arena One Flag CTF"},
	    {"harvester", false, "Harvester"}, {"harvester", true, nullptr},   {"Attack Defend", true, nullptr},
	    {"singleplayer", false, nullptr},  {"Team", false, nullptr},       {"DM ", false, nullptr},
	};
	for (const Case &c : cases) {
		const char *got = velMor_CanonicalMultiplayerGameType(c.name, c.supportedOnly);
		if (c.canonical == nullptr) {
			EXPECT_EQ(got, nullptr) << (c.name ? c.name : "(null)");
		} else {
			EXPECT_STREQ(got, c.canonical) << c.name;
		}
	}
}

// A com_nextGameModule that names a known module, in any case, wins over both the game type and
// the dedicated flag. Otherwise a dedicated server takes game_mp unless the type is singleplayer,
// and a client takes game_mp only for a multiplayer type. So "coop" selects game_sp on a client
// and game_mp on a dedicated server.
TEST_F(GameModuleTest, ModuleSelection) {
	struct Case {
		bool dedicated;
		const char *next;
		const char *gameType; // null: the cvar does not exist
		const char *module;
	};
	// Harvester still selects game_mp although it is not a supported type; replacing it is left to
	// the normalisation. The unknown name "game_xx" is passed over, and CTF then decides.
	const Case cases[] = {
	    {false, "", nullptr, "game_sp"},         {false, "", "Harvester", "game_mp"},
	    {false, "", "tourney", "game_mp"},       {false, "", "coop", "game_sp"},
	    {false, "GAME_MP", "singleplayer", "game_mp"}, {false, "Game_Sp", "CTF", "game_sp"},
	    {false, "game_xx", "CTF", "game_mp"},    {true, "", nullptr, "game_mp"},
	    {true, "", "coop", "game_mp"},           {true, "", "SinglePlayer", "game_sp"},
	    {true, "game_mp", "singleplayer", "game_mp"},
	};
	for (const Case &c : cases) {
		// Each case needs new console systems, because an si_gameType set by an earlier case would
		// still exist in one that wants it absent. The static cvars have to be registered again
		// with each new set.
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
	// Only the spelling changes here, so nothing is printed. The message is kept for values that
	// are replaced by DM.
	velMor_NormalizeGameTypeForModule();
	EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "CTF");
	EXPECT_EQ(Common().Output(), "");

	// With the flag cleared first, any set made by the second call would show up as a
	// modification.
	cvarSystem->Find("si_gameType")->ClearModified();
	velMor_NormalizeGameTypeForModule();
	EXPECT_FALSE(cvarSystem->Find("si_gameType")->IsModified());

	// One known but unsupported type, one empty value and one that is not multiplayer: all three
	// end as DM.
	for (const char *value : {"Harvester", "", "singleplayer"}) {
		// The output is compared as a whole, so the message of the previous value must be gone.
		Common().Clear();
		cvarSystem->SetCVarString("si_gameType", value);
		velMor_NormalizeGameTypeForModule();
		EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "DM") << value;
		// The message quotes the value as it was before the replacement, even when it is empty.
		EXPECT_EQ(Common().Output(), std::string("Selected game_mp with unsupported si_gameType '") + value +
		                                 "'; using DM for multiplayer module initialization.\n");
	}
}

// A virtual call goes through the table by index, so a method inserted in an interface moves each
// later one. A module built against the old order would then call the wrong method without any
// error from the loader.
TEST_F(GameModuleTest, InterfaceSlotsStayWhereModulesExpectThem) {
	// Not every slot is listed. A shift in a gap, such as at slot 5, still shows at the next
	// listed entry. ReservedSlot53 and ReservedSlot79 hold their places so that IsMultiplayer
	// stays at 80.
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
	    {SlotOf(&kaGame::PrecacheDictMedia), 18},
	    {SlotOf(&kaGame::StartScreenEffect), 48},
	    {SlotOf(&kaGame::PlayEffect), 49},
	    {SlotOf(&kaGame::GetLocalViewpoint), 50},
	    {SlotOf(&kaGame::EffectTrace), 51},
	    {SlotOf(&kaGame::SpawnDebris), 52},
	    {SlotOf(&kaGame::ReservedSlot53), 53},
	    {SlotOf(&kaGame::ReservedSlot79), 79},
	    {SlotOf(&kaGame::IsMultiplayer), 80},
	    {SlotOf(&kaGame::InCinematic), 81},
	    {SlotOf(&kaGame::SaveCommitted), 97},
	};
	// A failure prints just the two numbers; the expected one leads back to the entry in the
	// table.
	for (const auto &[slot, expected] : gameSlots) {
		EXPECT_EQ(slot, expected);
	}
	const std::pair<int, int> editSlots[] = {
	    {SlotOf(&kaGameEdit::LightFromSpawnArgs), 2}, {SlotOf(&kaGameEdit::EntityFromSpawnArgs), 3},
	    {SlotOf(&kaGameEdit::AnimForEntityClass), 9}, {SlotOf(&kaGameEdit::AnimLength), 16},
	    {SlotOf(&kaGameEdit::BuildAnimFrame), 21},
	    {SlotOf(&kaGameEdit::EntityClassArgs), 32},   {SlotOf(&kaGameEdit::EntityIsType), 63},
	    {SlotOf(&kaGameEdit::GameIsRunning), 69},     {SlotOf(&kaGameEdit::GameTime), 70},
	    {SlotOf(&kaGameEdit::FirstEntity), 83},       {SlotOf(&kaGameEdit::NextEntity), 84},
	};
	for (const auto &[slot, expected] : editSlots) {
		EXPECT_EQ(slot, expected);
	}
	// The session's slots follow its two destructor entries.
	const std::pair<int, int> sessionSlots[] = {
	    {SlotOf(&kaSession::Init), 2},
	    {SlotOf(&kaSession::Shutdown), 3},
	    {SlotOf(&kaSession::Stop), 4},
	    {SlotOf(&kaSession::UpdateScreen), 5},
	    {SlotOf(&kaSession::PacifierUpdate), 6},
	    {SlotOf(&kaSession::BeginLoadingAssetQueue), 7},
	    {SlotOf(&kaSession::AdvanceLoadingAssetQueue), 8},
	    {SlotOf(&kaSession::EndLoadingAssetQueue), 9},
	    {SlotOf(&kaSession::Frame), 10},
	    {SlotOf(&kaSession::IsMultiplayer), 11},
	    {SlotOf(&kaSession::IsLoadingSaveGame), 12},
	    {SlotOf(&kaSession::IsGUIActive), 13},
	    {SlotOf(&kaSession::GetActiveGUI), 14},
	    {SlotOf(&kaSession::IsMainMenuIntroPlaying), 15},
	    {SlotOf(&kaSession::ProcessEvent), 16},
	    {SlotOf(&kaSession::StartMenu), 17},
	    {SlotOf(&kaSession::SetGUI), 18},
	    {SlotOf(&kaSession::GuiFrameEvents), 19},
	    {SlotOf(&kaSession::MessageBox), 20},
	    {SlotOf(&kaSession::StopBox), 21},
	    {SlotOf(&kaSession::DownloadProgressBox), 22},
	    {SlotOf(&kaSession::SetPlayingSoundWorld), 23},
	    {SlotOf(&kaSession::TimeHitch), 24},
	    {SlotOf(&kaSession::SaveForSuspension), 25},
	    {SlotOf(&kaSession::GetCurrentMapName), 26},
	    {SlotOf(&kaSession::GetSaveGameVersion), 27},
	    {SlotOf(&kaSession::ExitMenu), 28},
	};
	for (const auto &[slot, expected] : sessionSlots) {
		EXPECT_EQ(slot, expected);
	}
	// The user-command generator's slots follow its two destructor entries.
	const std::pair<int, int> usercmdGenSlots[] = {
	    {SlotOf(&kaUsercmdGen::Init), 2},
	    {SlotOf(&kaUsercmdGen::InitForNewMap), 3},
	    {SlotOf(&kaUsercmdGen::Shutdown), 4},
	    {SlotOf(&kaUsercmdGen::Clear), 5},
	    {SlotOf(&kaUsercmdGen::ClearAngles), 6},
	    {SlotOf(&kaUsercmdGen::InhibitUsercmd), 7},
	    {SlotOf(&kaUsercmdGen::TicCmd), 8},
	    {SlotOf(&kaUsercmdGen::UsercmdInterrupt), 9},
	    {SlotOf(&kaUsercmdGen::CommandStringUsercmdData), 10},
	    {SlotOf(&kaUsercmdGen::ResolveImpulseCommand), 11},
	    {SlotOf(&kaUsercmdGen::GetNumUserCommands), 12},
	    {SlotOf(&kaUsercmdGen::GetUserCommandName), 13},
	    {SlotOf(&kaUsercmdGen::MouseState), 14},
	    {SlotOf(&kaUsercmdGen::ButtonState), 15},
	    {SlotOf(&kaUsercmdGen::KeyState), 16},
	    {SlotOf(&kaUsercmdGen::GetDirectUsercmd), 17},
	    {SlotOf(&kaUsercmdGen::TriggerImpulse), 18},
	    {SlotOf(&kaUsercmdGen::GetPresentationViewAngles), 19},
	};
	for (const auto &[slot, expected] : usercmdGenSlots) {
		EXPECT_EQ(slot, expected);
	}
	// These slots run from 2 to 15 without a gap, so adding or removing a method before TurnBody
	// is noticed here.
	const std::pair<int, int> vrSlots[] = {
	    {SlotOf(&kaVRSystem::Init), 2},
	    {SlotOf(&kaVRSystem::Shutdown), 3},
	    {SlotOf(&kaVRSystem::RendererStarted), 4},
	    {SlotOf(&kaVRSystem::RendererStopping), 5},
	    {SlotOf(&kaVRSystem::BeginFrame), 6},
	    {SlotOf(&kaVRSystem::EndFrame), 7},
	    {SlotOf(&kaVRSystem::IsPacing), 8},
	    {SlotOf(&kaVRSystem::IsActive), 9},
	    {SlotOf(&kaVRSystem::GetFrameState), 10},
	    {SlotOf(&kaVRSystem::GetUsercmdInput), 11},
	    {SlotOf(&kaVRSystem::DrawMenuPointer), 12},
	    {SlotOf(&kaVRSystem::Vibrate), 13},
	    {SlotOf(&kaVRSystem::ShiftTrackingOrigin), 14},
	    {SlotOf(&kaVRSystem::TurnBody), 15},
	};
	for (const auto &[slot, expected] : vrSlots) {
		EXPECT_EQ(slot, expected);
	}
	// The tables cross the boundary as laid out: the version, then 8-byte pointers.
	EXPECT_EQ(offsetof(gameImport_s, sys), 8u);
	// The first pointer, sys, is at 8, and fifteen pointers of 8 bytes come before usercmdGen,
	// which puts it at 128.
	EXPECT_EQ(offsetof(gameImport_s, usercmdGen), 8u + 15 * 8);
	EXPECT_EQ(offsetof(gameExport_s, game), 8u);
	EXPECT_EQ(offsetof(gameExport_s, gameEdit), 16u);
	EXPECT_EQ(offsetof(gameTicResult_t, consistencyHash), 1024u);
	// Five 4-byte places after the start of the hash at 1024, which makes 1044.
	EXPECT_EQ(offsetof(gameTicResult_t, syncNextGameFrame), 1024u + 5 * 4);
}

// Loads game_mp, then game_sp, then game_mp again in one process. The value of a module cvar must
// survive each unload, while its completion and the module's command must go with the code and
// return with the next load.
TEST_F(GameModuleTest, LoadUnloadAndReloadKeepCvarsAndDropModuleCode) {
	ModuleFileSystem moduleFileSystem;
	// The replacement is a local object, so the global pointer has to be put back before the test
	// returns.
	kaFileSystem *const savedFileSystem = fileSystem;
	fileSystem = &moduleFileSystem;
	kaCommonLocal local;
	Com_SetDedicatedServer(true);
	cvarSystem->SetCVarString("com_nextGameModule", "GAME_MP");
	// The order matters: both shutdown calls run code inside the module and need game, which is
	// null once the module is unloaded.
	const auto stop = [&local] {
		game->Shutdown();
		game->ShutdownAfterDecls();
		local.UnloadGameDLL();
	};
	// What the module's own command prints, if it is there.
	const auto hashLine = [this] {
		Common().Clear();
		// CMD_EXEC_NOW runs the command before the call returns, so its output can be read on the
		// next line.
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "gameStateHash");
		return Common().Output();
	};

	local.LoadGameDLL();
	ASSERT_NE(game, nullptr);
	EXPECT_NE(gameEdit, nullptr);
	EXPECT_TRUE(game->IsMultiplayer());
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), GAME_MODULE_PHASE_READY);
	// The request was written as "GAME_MP"; the active name is the lower-case one.
	EXPECT_STREQ(com_activeGameModule.GetString(), "game_mp");
	// The load uses up the request. That is why the second load below goes by si_gameType.
	EXPECT_STREQ(com_nextGameModule.GetString(), "");
	EXPECT_NE(Common().Output().find("game: game_mp ready\n"), std::string::npos) << Common().Output();

	// A module cvar with a completion that lives in the module.
	kaCVar *team = cvarSystem->Find("demo_autoTrackTeam");
	ASSERT_NE(team, nullptr);
	ASSERT_NE(team->GetValueCompletion(), nullptr);
	cvarSystem->SetCVarString("demo_autoTrackTeam", "marine");
	// No map has run, hence frame 0. The same line must come back after the last reload.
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
	EXPECT_EQ(team->GetValueCompletion(), nullptr);
	const std::string afterUnload = hashLine();
	// What the engine prints for a command that is gone does not matter here, only that the
	// module's line is missing.
	EXPECT_EQ(afterUnload.find("game: frame"), std::string::npos) << afterUnload;

	// Loaded again: the saved value stays and the completion is the new copy's.
	cvarSystem->SetCVarString("si_gameType", "singleplayer");
	// com_nextGameModule is empty by now, so singleplayer selects game_sp even though the server
	// is dedicated.
	local.LoadGameDLL();
	ASSERT_NE(game, nullptr);
	EXPECT_FALSE(game->IsMultiplayer());
	team = cvarSystem->Find("demo_autoTrackTeam");
	EXPECT_STREQ(team->GetString(), "marine");
	ASSERT_NE(team->GetValueCompletion(), nullptr);
	std::vector<std::string> completions;
	// The callback has no captures and reaches the vector through this static pointer. It is
	// cleared after the call because the vector is local to the test.
	static std::vector<std::string> *sink = nullptr;
	sink = &completions;
	kaCmdArgs args;
	args.TokenizeString("demo_autoTrackTeam m", false);
	team->GetValueCompletion()(args, [](const char *s) { sink->push_back(s); });
	sink = nullptr;
	// The typed "m" does not filter the list: the module offers every value, each with the cvar
	// name in front.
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
	EXPECT_EQ(hashLine(), "game: frame 0 hash 2144df1c\n");

	stop();
	// Restored after the last unload, so the module has its file system for as long as it is
	// loaded.
	fileSystem = savedFileSystem;
}

// Our module driven the way the session drives it through a map.
TEST_F(GameModuleTest, ModulePlaysAMapForTheSession) {
	ModuleFileSystem moduleFileSystem;
	// The module reads the map's source: a world with nothing in it.
	ScopedTempDir folder("game-module-map");
	// StartMap is later given "maps/test", without the extension. The node's path, its game
	// directory "base" and that name together lead to this file.
	WriteFile(folder.Path() + "/base/maps/test.map", "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n");
	searchNode_t *node = new searchNode_t;
	node->dir = new directory_t;
	node->dir->path = folder.Path().c_str();
	node->dir->gameDir = "base";
	moduleFileSystem.AppendSearchNode(node);
	moduleFileSystem.SetActiveGameDir("base");
	kaFileSystem *const savedFileSystem = fileSystem;
	fileSystem = &moduleFileSystem;
	kaCommonLocal local;
	Com_SetDedicatedServer(true);
	// The request outranks the dedicated flag, so the single-player module is loaded on a
	// dedicated server.
	cvarSystem->SetCVarString("com_nextGameModule", "game_sp");
	local.LoadGameDLL();
	ASSERT_NE(game, nullptr);
	ASSERT_NE(gameEdit, nullptr);

	kaDict info;
	info.Set("health", "73");
	info.Set("velmor_skill", "2");
	// Copied out as the session copies it before a map change.
	const auto persistent = [](int client, const char *key) {
		// The entry comes from this local copy, so its value is turned into a string before the
		// copy goes out of scope.
		const kaDict copy = game->PersistentInfoOf(client);
		const kaKeyValue *kv = copy.FindKey(key);
		return std::string(kv != nullptr ? kv->Value().c_str() : "(none)");
	};
	EXPECT_EQ(game->ApplyUserInfo(0, info, false), nullptr);
	game->ApplyPersistentInfo(3, info);
	// Changing the caller's dictionary afterwards must not reach the module, which has to hold its
	// own copy: slot 3 still says 73.
	info.Set("health", "1");
	EXPECT_EQ(persistent(3, "health"), "73");
	EXPECT_EQ(persistent(3, "velmor_skill"), "2");
	// Slot 0 was given user info but no persistent info; the two are kept apart.
	EXPECT_EQ(game->PersistentInfoOf(0).GetNumKeyVals(), 0);
	// Slots run from 0 to 31. Numbers below, just above and far above that range must be ignored
	// by the setter, the getter and the spawn.
	for (int client : {-1, 32, 1 << 30}) {
		game->ApplyPersistentInfo(client, info);
		EXPECT_EQ(game->PersistentInfoOf(client).GetNumKeyVals(), 0) << client;
		game->SpawnClient(client, 0, 0);
	}
	// None of the spawns with a bad slot left an entity behind.
	EXPECT_EQ(gameEdit->FirstEntity(), nullptr);

	// Every tic of a map returns no command, zero statistics and a hash of its own frame.
	usercmd_t cmds[32] = {};
	const auto playMap = [&] {
		game->StartMap("maps/test", nullptr, true, true, 0);
		// The spawn follows StartMap and gives slot 0 a player, which the entity checks below rely
		// on.
		game->SpawnClient(0, 0, 0);
		std::vector<int32_t> hashes;
		for (int tic = 0; tic < 3; tic++) {
			const gameTicResult_t result = game->AdvanceTic(cmds, 0, true, 0);
			EXPECT_STREQ(result.sessionCommand, "");
			// The combined value is zero only if all four statistics are zero.
			EXPECT_EQ(result.stats[0] | result.stats[1] | result.stats[2] | result.stats[3], 0);
			EXPECT_FALSE(result.syncNextGameFrame);
			hashes.push_back(result.consistencyHash);
		}
		return hashes;
	};
	// Having the module loaded is not enough; the game counts as running between StartMap and
	// EndMap.
	EXPECT_FALSE(gameEdit->GameIsRunning());
	const std::vector<int32_t> hashes = playMap();
	EXPECT_TRUE(gameEdit->GameIsRunning());
	// The commands are the same zeroes in each tic, so the hash has to change with the frame and
	// not with the input.
	EXPECT_NE(hashes[0], hashes[1]);
	EXPECT_NE(hashes[1], hashes[2]);
	EXPECT_NE(hashes[0], hashes[2]);
	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "gameStateHash");
	char line[64];
	// Three tics have run, so the command reports frame 3 with the hash of the last one. The cast
	// is there because the hash is signed and %x takes an unsigned value.
	std::snprintf(line, sizeof(line), "game: frame 3 hash %08x\n", static_cast<unsigned int>(hashes[2]));
	EXPECT_EQ(Common().Output(), line);

	// The engine reads a player's health straight from the object.
	kaEntity *first = gameEdit->FirstEntity();
	ASSERT_NE(first, nullptr);
	int32_t health = 0;
	// The offset is in bytes, hence the cast to unsigned char. Copying the bytes avoids reading
	// the object through a pointer of another type.
	std::memcpy(&health, reinterpret_cast<const unsigned char *>(first) + GAME_PLAYER_HEALTH_OFFSET, sizeof(health));
	// The 73 stored for slot 3 must not show up in the player of slot 0.
	EXPECT_EQ(health, 100);
	EXPECT_TRUE(gameEdit->EntityIsType(first, "kaPlayer"));
	EXPECT_FALSE(gameEdit->EntityIsType(first, "kaMonster"));
	EXPECT_FALSE(gameEdit->EntityIsType(first, nullptr));
	EXPECT_FALSE(gameEdit->EntityIsType(nullptr, "kaPlayer"));
	EXPECT_EQ(gameEdit->NextEntity(first), nullptr);
	game->SpawnClient(5, 0, 0);
	// Spawning an occupied slot again must not add an entity: the list below ends after the second
	// player.
	game->SpawnClient(5, 0, 0);
	kaEntity *second = gameEdit->NextEntity(first);
	ASSERT_NE(second, nullptr);
	EXPECT_NE(second, first);
	EXPECT_TRUE(gameEdit->EntityIsType(second, "kaPlayer"));
	EXPECT_EQ(gameEdit->NextEntity(second), nullptr);
	// A pointer that is not one of the module's entities leads nowhere.
	EXPECT_EQ(gameEdit->NextEntity(reinterpret_cast<kaEntity *>(&health)), nullptr);
	EXPECT_FALSE(gameEdit->EntityIsType(reinterpret_cast<kaEntity *>(&health), "kaPlayer"));

	kaUserInterface *gui = reinterpret_cast<kaUserInterface *>(&health);
	// The pointer is passed by reference, and the call sets it to null. It starts out non-null so
	// that the change can be seen.
	EXPECT_EQ(game->HandleEscape(gui), 1);
	EXPECT_EQ(gui, nullptr);
	// A spawned player's view is drawn; a slot without a player draws nothing.
	EXPECT_TRUE(game->DrawView(0, false));
	EXPECT_FALSE(game->DrawView(7, false));
	// A slot number out of range is treated like an empty slot.
	EXPECT_FALSE(game->DrawView(-1, false));
	EXPECT_FALSE(game->InCinematic());

	// Ends the map but not the module: the entities go, and the calls below still work.
	game->EndMap();
	EXPECT_FALSE(gameEdit->GameIsRunning());
	EXPECT_EQ(gameEdit->FirstEntity(), nullptr);
	// The persistent info outlives the map, and the same map gives the same hashes again.
	EXPECT_EQ(persistent(3, "health"), "73");
	// Equal hashes on the second run show that nothing from the first map leaks into them, neither
	// its frame count nor the extra player in slot 5.
	EXPECT_EQ(playMap(), hashes);
	// Slot 5 is not spawned again by the new map, so the player of slot 0 stands alone.
	EXPECT_EQ(gameEdit->NextEntity(gameEdit->FirstEntity()), nullptr);

	game->Shutdown();
	game->ShutdownAfterDecls();
	local.UnloadGameDLL();
	// The global pointer leaves the local file system only after the module is unloaded, and
	// before that object is destroyed.
	fileSystem = savedFileSystem;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
