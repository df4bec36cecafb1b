/*
 * Runs the arena campaign code against fakes swapped in through the engine's global pointers.
 * ArenaMatchTest saves those globals in SetUp, installs its own members and puts the saved ones
 * back in TearDown. The command callbacks and the clock are plain functions, so the values that
 * script them live in the namespace arenaMatchFixture, and SetUp resets them before a test. A test
 * calls Start for a loaded campaign or Live for a match under way, then drives the campaign and
 * reads the recorders, which note a text or a value before passing it on.
 */
#pragma once

// A live arena match under fakes: the fixture's campaign files, a local server whose client count
// the fake "addbot" grows, a fake "serverMapRestart" that honours the restart or not, a scripted
// clock, and recorders of the command buffer and of the cvars set through the cvar system.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "lib/text/CmdArgs.h"
#include "renderer/materials/Material.h"
#include "support/ArenaFixture.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ForwardingCmdSystem.h"
#include "support/NullDeclManager.h"
#include "support/RecordingGui.h"
#include "support/RecordingSound.h"
#include "ui/UserInterfaceManager.h"

// Every text handed to the command buffer, with how it was to run.
class BufferRecorder : public ForwardingCmdSystem {
public:
	using ForwardingCmdSystem::ForwardingCmdSystem;
	void BufferCommandText(cmdExecution_t exec, const char *text) override {
		const char *how = exec == CMD_EXEC_NOW ? "now " : exec == CMD_EXEC_INSERT ? "insert " : "append ";
		// Noted before it is forwarded, so if running the text buffers more text, the outer one
		// still comes first in texts. A mode other than now or insert is noted as append.
		texts.push_back(how + std::string(text));
		real->BufferCommandText(exec, text);
	}
	std::vector<std::string> texts;
};

// Records every value set through the cvar system ("name=value") and hands everything on.
class CVarSetRecorder : public kaCVarSystem {
public:
	// Only the four SetCVar calls are noted. Changes made through SetCVarsFromDict or
	// ResetFlaggedVariables are passed on without an entry in sets.
	explicit CVarSetRecorder(kaCVarSystem *real) : real(real) {}

	void Init() override { real->Init(); }
	void Shutdown() override { real->Shutdown(); }
	bool IsInitialized() const override { return real->IsInitialized(); }
	void Register(kaCVar *cvar) override { real->Register(cvar); }
	kaCVar *Find(const char *name) override { return real->Find(name); }
	void SetCVarString(const char *name, const char *value, int flags) override {
		sets.push_back(std::string(name) + "=" + value);
		real->SetCVarString(name, value, flags);
	}
	void SetCVarBool(const char *name, const bool value, int flags) override {
		sets.push_back(std::string(name) + "=" + (value ? "1" : "0"));
		real->SetCVarBool(name, value, flags);
	}
	void SetCVarInteger(const char *name, const int value, int flags) override {
		sets.push_back(std::string(name) + "=" + std::to_string(value));
		real->SetCVarInteger(name, value, flags);
	}
	void SetCVarFloat(const char *name, const float value, int flags) override {
		// std::to_string prints a float with six decimals, so 0.5 is noted as "0.500000" and an
		// expectation must spell it that way.
		sets.push_back(std::string(name) + "=" + std::to_string(value));
		real->SetCVarFloat(name, value, flags);
	}
	const char *GetCVarString(const char *name) const override { return real->GetCVarString(name); }
	bool GetCVarBool(const char *name) const override { return real->GetCVarBool(name); }
	int GetCVarInteger(const char *name) const override { return real->GetCVarInteger(name); }
	float GetCVarFloat(const char *name) const override { return real->GetCVarFloat(name); }
	bool Command(const kaCmdArgs &args) override { return real->Command(args); }
	void CommandCompletion(void (*callback)(const char *s)) override { real->CommandCompletion(callback); }
	void ArgCompletion(const char *text, void (*callback)(const char *s)) override {
		real->ArgCompletion(text, callback);
	}
	void SetModifiedFlags(int flags) override { real->SetModifiedFlags(flags); }
	int GetModifiedFlags() const override { return real->GetModifiedFlags(); }
	void ClearModifiedFlags(int flags) override { real->ClearModifiedFlags(flags); }
	void ResetFlaggedVariables(int flags) override { real->ResetFlaggedVariables(flags); }
	void RemoveFlaggedAutoCompletion(int flags) override { real->RemoveFlaggedAutoCompletion(flags); }
	void WriteFlaggedVariables(int flags, const char *setCmd, kaFile *f) const override {
		real->WriteFlaggedVariables(flags, setCmd, f);
	}
	const kaDict *MoveCVarsToDict(int flags) const override { return real->MoveCVarsToDict(flags); }
	void SetCVarsFromDict(const kaDict &dict) override { real->SetCVarsFromDict(dict); }
	bool SetCVarsFromDictByFlags(const kaDict &dict, int authority) override {
		return real->SetCVarsFromDictByFlags(dict, authority);
	}
	bool CommandContainsPrivateCVar(const char *text) override { return real->CommandContainsPrivateCVar(text); }

	// Every call goes through this pointer without a check, so it must be set before the recorder
	// is installed as cvarSystem.
	kaCVarSystem *real;
	std::vector<std::string> sets;
};

// Hands out a material for every name, as the menu's level shots ask for them.
class ArenaMaterialDecls : public NullDeclManager {
public:
	// The map creates a default material at the first request for a name. Its nodes do not move
	// when others are added, so the pointer stays valid for as long as this object lives, and a
	// test can look up the same material by name.
	const kaMaterial *FindMaterial(const char *name, bool) override { return &materials[name]; }
	std::map<std::string, kaMaterial> materials;
};

namespace arenaMatchFixture {
inline int clockMsec = 0;
inline int botsThatJoin = 0;       // "addbot" adds a client while this is above 0, counting it down
inline bool honourRestart = false; // "serverMapRestart" clears the restart authorisation
// Puts the first count slots of the server in the game and frees the rest.
inline void SetServerClients(int count) {
	for (int i = 0; i < kaAsyncServer::MAX_CLIENTS; i++) {
		// Every slot is written, so a smaller count also frees slots used before. The loop ends at
		// MAX_CLIENTS, so a larger count just fills the server.
		kaAsyncNetwork::server.clients[i].state = i < count ? SCS_INGAME : SCS_FREE;
	}
}
inline std::vector<std::string> addbotArgs;
inline int restarts = 0;

inline int Clock() {
	return clockMsec;
}
inline void Addbot_f(const kaCmdArgs &args) {
	// Noted whether or not a bot joins, so a test can count the attempts that failed as well.
	addbotArgs.push_back(std::string(args.Argv(1)) + " " + args.Argv(2) + " " + args.Argv(3));
	if (botsThatJoin > 0) {
		botsThatJoin--;
		// Clients fill the slots from 0 without gaps, so one more client means one more slot. With
		// the local player counted and botsThatJoin at 2, three calls lead to 2, 3 and again 3
		// clients.
		arenaMatchFixture::SetServerClients(kaAsyncNetwork::server.GetNumClients() + 1);
	}
}
inline void ServerMapRestart_f(const kaCmdArgs &) {
	// Counted even when the restart is not honoured, which lets a test see repeated requests while
	// ui_arenaRestartMatch stays set.
	restarts++;
	if (honourRestart) {
		ui_arenaRestartMatch.SetInteger(0);
	}
}
} // namespace arenaMatchFixture

class ArenaMatchTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		// The flag and the global pointers are read before anything is replaced, since TearDown
		// restores exactly these values.
		savedDedicated = Com_IsDedicatedServer();
		Com_SetDedicatedServer(false);
		savedUi = uiManager;
		savedFileSystem = fileSystem;
		savedSound = soundSystem;
		savedDecls = declManager;
		declManager = &decls;
		uiManager = &ui;
		fileSystem = &fs;
		soundSystem = &sound;
		// Marks the retained page as missing, so these tests run on the arena GUI the manager
		// hands out.
		ui.missing["guis/menu/arena.rui"] = true;
		ForgetSession();
		// Set after ForgetSession, which clears this pointer.
		sessLocal.mainMenuGui = &mainMenu;
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		ResetArenaCVars();
		cvarSystem->SetCVarString("com_activeGameModule", "game_mp");
		cvarSystem->SetCVarString("com_nextGameModule", "");

		// The real system must be taken before buffer is installed. The other way round, buffer
		// would forward to itself without end.
		buffer.real = cmdSystem;
		cmdSystem = &buffer;
		cmdSystem->AddCommand("addbot", arenaMatchFixture::Addbot_f, 0, "adds a bot");
		cmdSystem->AddCommand("serverMapRestart", arenaMatchFixture::ServerMapRestart_f, 0, "restarts the map");
		arenaMatchFixture::clockMsec = 1000;
		arenaMatchFixture::botsThatJoin = 0;
		arenaMatchFixture::honourRestart = false;
		arenaMatchFixture::addbotArgs.clear();
		arenaMatchFixture::restarts = 0;
		Arena_OverrideClock(arenaMatchFixture::Clock);
		kaAsyncNetwork::server.active = false;
		arenaMatchFixture::SetServerClients(0);
	}

	void TearDown() override {
		// A test may end while its sets are still being recorded. The recorder is a member of the
		// fixture, so the global must stop pointing at it, and the cvar resets below then go
		// straight to the real system.
		if (cvarSystem == &setRecorder) {
			cvarSystem = setRecorder.real;
		}
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		cmdSystem->RemoveCommand("addbot");
		cmdSystem->RemoveCommand("serverMapRestart");
		cmdSystem = buffer.real;
		Arena_OverrideClock(nullptr);
		kaAsyncNetwork::server.active = false;
		arenaMatchFixture::SetServerClients(0);
		// Drops the session's pointers to GUIs that are members of the fixture before those
		// members are destroyed.
		ForgetSession();
		ResetArenaCVars();
		soundSystem = savedSound;
		declManager = savedDecls;
		fileSystem = savedFileSystem;
		uiManager = savedUi;
		Com_SetDedicatedServer(savedDedicated);
	}

	static void ForgetSession() {
		sessLocal.Clear();
		sessLocal.foregroundGui = nullptr;
		sessLocal.foregroundGuiHandler = nullptr;
		sessLocal.mainMenuGui = nullptr;
		sessLocal.testGui = nullptr;
		sessLocal.mapRunning = false;
		sessLocal.levelshotQueue.Clear();
		sessLocal.retainedFailedPages.Clear();
	}

	// Run in both SetUp and TearDown, so a test neither inherits campaign cvars nor leaves its own
	// behind. Difficulty goes back to 3, the other values to "0" or empty.
	static void ResetArenaCVars() {
		const char *const values[][2] = {
		    {"ui_arenaProgress", "0"},      {"ui_arenaBest", ""},          {"ui_arenaDifficulty", "3"},
		    {"ui_arenaSelectedTier", "0"},  {"ui_arenaSelectedMatch", "0"}, {"ui_arenaCampaignActive", "0"},
		    {"ui_arenaActiveMatch", "0"},   {"ui_arenaDecidedResult", ""}, {"ui_arenaRestartMatch", "0"},
		    {"ui_arenaMenuOpen", "0"},
		};
		for (const auto &value : values) {
			cvarSystem->SetCVarString(value[0], value[1]);
		}
	}

	// The campaign loaded, with the arena GUI the manager hands out.
	arenaCampaignState_t &Start() {
		arenaCampaign.Init();
		arenaCampaignState_t *state = arenaCampaign.State();
		// The fatal checks of gtest need a function that returns void, so this one uses EXPECT.
		EXPECT_NE(state, nullptr);
		EXPECT_TRUE(state != nullptr && state->loaded);
		return *state;
	}

	// The match committed, its server spawned with the local player, its bots joined: what the
	// launch leaves once a match is under way.
	arenaCampaignState_t &Live(int token, const char *module = "game_mp") {
		arenaCampaignState_t &state = Start();
		// Only PrepareServer sees the module passed in. The cvar is set to "game_mp" right after
		// it, so a test can prepare from another module and still play the match in "game_mp".
		cvarSystem->SetCVarString("com_activeGameModule", module);
		ui_arenaCampaignActive.SetBool(true);
		ui_arenaActiveMatch.SetInteger(token);
		ArenaSaveCurrentCVars(&state);
		EXPECT_TRUE(arenaCampaign.PrepareServer());
		cvarSystem->SetCVarString("com_activeGameModule", "game_mp");
		kaAsyncNetwork::server.active = true;
		// The local player takes slot 0 before the bots are added. A match with 3 bots therefore
		// ends up with 4 clients.
		arenaMatchFixture::SetServerClients(1);
		const arenaMatch_t *match = ArenaMatchForToken(&state, token);
		// Exactly as many bots may join as the match lists, so none is turned away. An unknown
		// token gives 0.
		arenaMatchFixture::botsThatJoin = match != nullptr ? match->bots.Num() : 0;
		arenaCampaign.PopulateBots();
		EXPECT_TRUE(state.matchLive);
		sessLocal.mapRunning = true;
		// Drops the texts of the launch, so a test finds only those it causes itself. The
		// addbotArgs and restarts records are not cleared here.
		buffer.texts.clear();
		return state;
	}

	void RecordSets() {
		// Must not be called while sets are already being recorded, because real would then point
		// at the recorder itself.
		setRecorder.real = cvarSystem;
		setRecorder.sets.clear();
		cvarSystem = &setRecorder;
	}
	// Needs an earlier RecordSets, since real starts out null. The collected sets stay readable
	// afterwards.
	void StopRecordingSets() { cvarSystem = setRecorder.real; }

	void Run() { cmdSystem->ExecuteCommandBuffer(); }

	std::string CVar(const char *name) const { return cvarSystem->GetCVarString(name); }

	// Members are built in this order and destroyed in reverse, so the console systems exist
	// before the other fakes and outlive them. For the same reason fs stands before useFs, which
	// refers to it.
	ScopedConsoleSystems console;
	ArenaFileSystem fs;
	ScopedFileSystem useFs{fs};
	RecordingGuiManager ui;
	RecordingSoundSystem sound;
	ArenaMaterialDecls decls;
	RecordingPage mainMenu{"guis/mainmenu.gui"};
	BufferRecorder buffer;
	CVarSetRecorder setRecorder{nullptr};
	kaUserInterfaceManager *savedUi = nullptr;
	kaFileSystem *savedFileSystem = nullptr;
	kaSoundSystem *savedSound = nullptr;
	kaDeclManager *savedDecls = nullptr;
	bool savedDedicated = false;
};
