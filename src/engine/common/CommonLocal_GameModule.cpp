// Choosing, loading, checking and unloading the game module.

#include <atomic>

#include "collision/CollisionModelManager.h"
#include "collision/aas/AASFile.h"
#include "effects/EffectsManager.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/net/NetworkSystem.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"
#include "renderer/models/ModelManager.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterfaceManager.h"
#include "ui/retained/RetainedUI.h"
#include "vr/VRSystem.h"

// Both pointers come from the export table of the loaded module, so they mean something only while
// its library is loaded. LoadGameDLL fills them in after the version check and UnloadGameDLL sets
// them back to null.
kaGame *game = nullptr;
kaGameEdit *gameEdit = nullptr;

namespace {

// A lock-free int: the signal handler reads it.
std::atomic<int> gameModuleLoadPhase{GAME_MODULE_PHASE_IDLE};
// An atomic built on a lock could deadlock a handler that interrupts the thread holding it, so the
// build stops if int needs one.
static_assert(std::atomic<int>::is_always_lock_free);

// Indexed directly by the phase value, so the order must match the GAME_MODULE_PHASE_ constants. A
// new phase needs its text at the same position.
const char *const phaseNames[] = {
	"idle",
	"locating game module binary",
	"loading game module binary (static initializers)",
	"resolving GetGameAPI",
	"calling GetGameAPI",
	"verifying game API version",
	"game->Init()",
	"game module ready",
	"game->Shutdown()",
	"game->ShutdownAfterDecls()",
	"unloading game module binary",
};
constexpr int PHASE_COUNT = static_cast<int>(sizeof(phaseNames) / sizeof(phaseNames[0]));

struct multiplayerGameType_t {
	const char *name;
	// False still counts when choosing the module but not when settling the game type: "Harvester"
	// selects game_mp, then velMor_NormalizeGameTypeForModule replaces it with "DM".
	bool supported;
};

const multiplayerGameType_t velMor_multiplayerGameTypes[] = {
	{"DM", true},           {"Tourney", true},          {"Team DM", true},     {"CTF", true},
	{"One Flag CTF", true}, {"Arena CTF", true},        {"Arena One Flag CTF", true},
	{"DeadZone", true},     {"Duel", true},             {"Clan Arena", true},  {"Freeze Tag", true},
	{"Red Rover", true},    {"Overload", false},        {"Harvester", false},  {"Domination", false},
	{"Attack Defend", false},
};

const char MEM_STATS_EXPORT[] = "velMor_Mem_GetModuleStats";

} // namespace

void Com_SetGameModuleLoadPhase(int phase) {
	// An out-of-range phase is stored as idle, which keeps the value usable as an index into
	// phaseNames.
	gameModuleLoadPhase.store(phase >= 0 && phase < PHASE_COUNT ? phase : GAME_MODULE_PHASE_IDLE);
}

void Com_RecordGameModuleLoadPhase(int phase) {
	Com_SetGameModuleLoadPhase(phase);
	if (common != nullptr) {
		// Reads the phase back rather than using the argument, so the line shows what was really
		// stored.
		common->Printf("game module phase: %s\n", Com_GameModuleLoadPhaseName(Com_GetGameModuleLoadPhase()));
	}
}

int Com_GetGameModuleLoadPhase() {
	const int phase = gameModuleLoadPhase.load();
	return phase >= 0 && phase < PHASE_COUNT ? phase : GAME_MODULE_PHASE_IDLE;
}

const char *Com_GameModuleLoadPhaseName(int phase) {
	if (phase < 0 || phase >= PHASE_COUNT) {
		return "unknown game module phase";
	}
	return phaseNames[phase];
}

// Touches just the lock-free atomic and constant strings, with no printing or allocation, so a
// signal handler can call it. Relaxed order is enough because no other data is read on the
// strength of the phase.
const char *Com_GameModuleLoadPhaseSignalName() {
	const int phase = gameModuleLoadPhase.load(std::memory_order_relaxed);
	return phase >= 1 && phase < PHASE_COUNT ? phaseNames[phase] : phaseNames[GAME_MODULE_PHASE_IDLE];
}

// Matches without regard to case and returns the table's own spelling, so "ctf" gives "CTF". Null
// means the name is empty, unknown or, with supportedOnly, listed as unsupported.
const char *velMor_CanonicalMultiplayerGameType(const char *name, bool supportedOnly) {
	if (name == nullptr || name[0] == '\0') {
		return nullptr;
	}
	for (const multiplayerGameType_t &type : velMor_multiplayerGameTypes) {
		if (supportedOnly && !type.supported) {
			continue;
		}
		if (kaStr::Icmp(type.name, name) == 0) {
			return type.name;
		}
	}
	return nullptr;
}

// Returns a literal, not the argument, so the result stays valid after the cvar it was read from
// changes.
const char *velMor_GameModuleName(const char *name) {
	if (name == nullptr) {
		return nullptr;
	}
	if (kaStr::Icmp(name, "game_sp") == 0) {
		return "game_sp";
	}
	return kaStr::Icmp(name, "game_mp") == 0 ? "game_mp" : nullptr;
}

const char *velMor_SelectGameModuleBaseName() {
	// An explicit request wins over the game type. Text other than the two module names, including
	// an empty value, falls through to the choice below.
	if (const char *named = velMor_GameModuleName(cvarSystem->GetCVarString("com_nextGameModule"))) {
		return named;
	}
	const char *gameType = cvarSystem->GetCVarString("si_gameType");
	// The two defaults are opposite: an unrecognised game type gives game_mp on a dedicated server
	// and game_sp elsewhere.
	if (Com_IsDedicatedServer()) {
		return kaStr::Icmp(gameType, "singleplayer") == 0 ? "game_sp" : "game_mp";
	}
	return velMor_CanonicalMultiplayerGameType(gameType, false) != nullptr ? "game_mp" : "game_sp";
}

void velMor_NormalizeGameTypeForModule() {
	// A copy: setting the cvar replaces the text the getter returned.
	const kaStr gameType = cvarSystem->GetCVarString("si_gameType");
	const char *canonical = velMor_CanonicalMultiplayerGameType(gameType.c_str(), true);
	if (canonical != nullptr) {
		// Cmp sees letter case while the lookup did not, so "ctf" gets here with canonical "CTF".
		// Going through "singleplayer" first makes the second call a change of text and not of
		// case alone.
		if (gameType.Cmp(canonical) != 0) {
			cvarSystem->SetCVarString("si_gameType", "singleplayer");
			cvarSystem->SetCVarString("si_gameType", canonical);
		}
		return;
	}
	// Reached when game_mp was chosen although the type is not a supported one, for example
	// com_nextGameModule "game_mp" with si_gameType still "singleplayer".
	common->Printf("Selected game_mp with unsupported si_gameType '%s'; using DM for multiplayer module "
	               "initialization.\n",
	               gameType.c_str());
	cvarSystem->SetCVarString("si_gameType", "DM");
}

void kaCommonLocal::ReleaseGameLibrary() {
	// Makes a second call harmless, since gameDLL is zeroed at the end of the first.
	if (gameDLL == 0) {
		return;
	}
	// No cvar may keep a completion function that lives in the library.
	cvarCompletionSnapshot.Restore();
	cvarCompletionSnapshot.Clear();
	// The function's address can be looked up only while the library is loaded, so this must come
	// before Sys_DLL_Unload.
	Mem_UnregisterModuleStats(
	    reinterpret_cast<memoryModuleStatsFunc_t>(Sys_DLL_GetProcAddress(gameDLL, MEM_STATS_EXPORT)));
	Sys_DLL_Unload(gameDLL);
	gameDLL = 0;
}

void kaCommonLocal::LoadGameDLL() {
	velMor_singleplayerGameModuleReady = false;
	SetGameTimeScale(1.0f);
	gameShutdownCalled = false;
	gameShutdownAfterDeclsCalled = false;

	// Points to a literal, so it is still good further down, after com_nextGameModule has been
	// emptied.
	const char *logicalName = velMor_SelectGameModuleBaseName();
	if (kaStr::Cmp(logicalName, "game_mp") == 0) {
		velMor_NormalizeGameTypeForModule();
	}
	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_LOCATING);

	char binaryName[256];
	kaStr::snPrintf(binaryName, sizeof(binaryName), "game-%s_%s", kaStr::Cmp(logicalName, "game_mp") == 0 ? "mp" : "sp",
	                "x64");
	char path[256] = {};
	fileSystem->FindDLL(binaryName, path, true);
	// The buffer starts zeroed, so an empty path means FindDLL wrote no result.
	if (path[0] == '\0') {
		FatalError("couldn't find game dynamic library '%s'", binaryName);
	}

	Printf("Selected game module: logical='%s' binary='%s' path='%s'\n", logicalName, binaryName, path);
	DPrintf("Loading game DLL: '%s'\n", path);
	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_LOADING_BINARY);
	gameDLL = Sys_DLL_Load(path);
	if (gameDLL == 0) {
		Printf("Game module load failed: logical='%s' binary='%s' path='%s'; inspect the preceding platform loader "
		       "error.\n",
		       logicalName, binaryName, path);
		FatalError("couldn't load game dynamic library '%s'", binaryName);
	}

	// Taken before GetGameAPI runs, so the failure exits below can already go through
	// ReleaseGameLibrary, which restores this snapshot.
	cvarCompletionSnapshot.Capture();
	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_RESOLVING_ENTRY);
	const GetGameAPI_t GetGameAPI = reinterpret_cast<GetGameAPI_t>(Sys_DLL_GetProcAddress(gameDLL, "GetGameAPI"));
	if (GetGameAPI == nullptr) {
		ReleaseGameLibrary();
		FatalError("couldn't find game DLL API");
	}

	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_CALLING_ENTRY);
	gameImport_s gameImport = {};
	gameImport.version = GAME_API_VERSION;
	gameImport.sys = ::sys;
	gameImport.common = ::common;
	gameImport.cmdSystem = ::cmdSystem;
	gameImport.cvarSystem = ::cvarSystem;
	gameImport.fileSystem = ::fileSystem;
	gameImport.networkSystem = ::networkSystem;
	gameImport.renderSystem = ::renderSystem;
	gameImport.soundSystem = ::soundSystem;
	gameImport.renderModelManager = ::renderModelManager;
	gameImport.uiManager = ::uiManager;
	gameImport.declManager = ::declManager;
	gameImport.AASFileManager = ::AASFileManager;
	gameImport.collisionModelManager = ::collisionModelManager;
	gameImport.vuz = ::vuz;
	gameImport.vrSystem = ::vrSystem;
	gameImport.usercmdGen = ::usercmdGen;
	const gameExport_s *gameExport = GetGameAPI(&gameImport);
	if (gameExport == nullptr) {
		ReleaseGameLibrary();
		FatalError("game module '%s' returned no export table from GetGameAPI", binaryName);
	}

	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_VERIFYING_VERSION);
	if (gameExport->version != GAME_API_VERSION) {
		// The table belongs to the module, so the version is copied out before the library is
		// unloaded and the message is built from the copy.
		const int version = gameExport->version;
		ReleaseGameLibrary();
		FatalError("wrong game DLL API version (expected %d, got %d)", GAME_API_VERSION, version);
	}

	Mem_RegisterModuleStats(
	    reinterpret_cast<memoryModuleStatsFunc_t>(Sys_DLL_GetProcAddress(gameDLL, MEM_STATS_EXPORT)));

	gameEdit = gameExport->gameEdit;
	game = gameExport->game;
	com_activeGameModule.SetString(logicalName);
	// Emptying the request makes it count for one load; the next one goes by si_gameType unless it
	// is set again.
	com_nextGameModule.SetString("");

	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_INIT);
	if (game != nullptr) {
		game->Init();
	}
	// Set after Init has returned, and true just for game_sp; the flag was cleared at the top, so
	// it stays false throughout loading.
	velMor_singleplayerGameModuleReady = game != nullptr && kaStr::Cmp(logicalName, "game_sp") == 0;
	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_READY);
}

void kaCommonLocal::UnloadGameDLL() {
	RetainedUI_ClearModelWorlds();
	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_UNLOADING_BINARY);
	ReleaseGameLibrary();
	game = nullptr;
	gameEdit = nullptr;
	com_activeGameModule.SetString("");
	// Uses the silent setter, so the return to idle prints no phase line.
	Com_SetGameModuleLoadPhase(GAME_MODULE_PHASE_IDLE);
}
