// Loading a single-player game from a save slot: the checks of the slot's header and payload, the
// saved map's availability, and the map change in which the game module reads its state back.

#include "engine/session/saves/SessionLoadGame.h"

#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/save/SaveGameCommit.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "platform/NativeInput.h"
#include "renderer/system/RenderSystem.h"

// Holds the open save, its build and its payload version while LoadGame's map change runs;
// ScopedSaveGameRestore fills it and resets it.
velMorSaveGameRestore_t velMor_saveGameRestore;

namespace {

// LoadGame reads exactly this many dictionaries ahead of the payload, so another value would make
// it look for the payload at the wrong place in the file.
const int PERSISTENT_INFO_SLOTS = 32;

// Null buffers ask for the length only. An empty file still counts as readable; a negative length
// means it could not be found.
bool MapFileReadable(const kaStr &path) {
	const kaStr file = kaStr("maps/") + path + ".map";
	return fileSystem->ReadFile(file.c_str(), nullptr, nullptr) >= 0;
}

// The map file itself, or the file its declaration points at.
bool SavedMapAvailable(const kaStr &path, const kaStr &filter) {
	if (MapFileReadable(path)) {
		return true;
	}
	kaDict decl;
	if (!Session_GetMapDeclDict(path.c_str(), filter.c_str(), decl)) {
		return false;
	}
	kaStr declared;
	// A declaration without a path key falls back to the map's own path. The result is checked
	// again before use, since text from a declaration has not been through LoadGame's path check.
	const kaKeyValue *declaredPath = decl.FindKey("path");
	Session_NormalizeMapDeclPath(declaredPath != nullptr ? declaredPath->Value().c_str() : path.c_str(), declared);
	return Session_IsSafeNormalizedMapPath(declared) && MapFileReadable(declared);
}

// Clears the process-wide restore record however the map change ends.
class ScopedSaveGameRestore {
public:
	// Stores the file pointer without taking ownership; the destructor resets the record but does
	// not close the file.
	ScopedSaveGameRestore(kaFile *file, int build, int payloadVersion) {
		velMor_saveGameRestore.file = file;
		velMor_saveGameRestore.build = build;
		velMor_saveGameRestore.payloadVersion = payloadVersion;
	}
	~ScopedSaveGameRestore() { velMor_saveGameRestore = velMorSaveGameRestore_t(); }
	// A copy would reset the shared record when it was destroyed, while the map change might still
	// be using it.
	ScopedSaveGameRestore(const ScopedSaveGameRestore &) = delete;
	ScopedSaveGameRestore &operator=(const ScopedSaveGameRestore &) = delete;
};

} // namespace

bool kaSessionLocal::IsLoadingSaveGame() const {
	return restoringSaveGame;
}

// Gives the outer version of the save, which LoadGame stores only after all its checks have
// passed.
int kaSessionLocal::GetSaveGameVersion() {
	return restoreSaveVersion;
}

// Works in two stages. The header and payload are first read into locals in file order, and
// mapSpawnData is filled only when every check has passed. Then the map change runs with the file
// still open. A true result means either that the game was loaded or that a module reload was set
// up to try again.
bool kaSessionLocal::LoadGame(const char *name) {
	// A save still being written must be complete before anything is read back.
	FinishPendingSave(true);
	if (Com_IsDedicatedServer() ||
	    (Com_NetServerDedicated() && (renderSystem == nullptr || !renderSystem->IsOpenGLRunning()))) {
		common->Printf("Dedicated servers cannot load games.\n");
		return false;
	}
	// The status records how far the load got: 1 before the file is open, 2 once it is, 3 for an
	// unavailable map, 4 for a wire ABI mismatch, and 0 when all checks have passed.
	saveLoadStatus = 1;
	if (kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive()) {
		common->Printf("Can't load during net play.\n");
		return false;
	}

	kaStr requested = name != nullptr ? name : "";
	// An empty name means the last quicksave, and Quicksave0 if none is recorded.
	if (requested.Length() == 0) {
		requested = com_lastQuicksave.GetString();
		if (requested.Length() == 0) {
			requested = "Quicksave0";
		}
	}
	// The scrubbed copy only builds file names; the requested text is what the module reload and
	// the map change receive.
	kaStr scrubbed = requested;
	ScrubSaveGameFileName(scrubbed);
	if (scrubbed.Length() == 0) {
		common->Warning("Save name '%s' does not contain a valid file name\n", requested.c_str());
		return false;
	}

	if (kaStr::Icmp(cvarSystem->GetCVarString("com_activeGameModule"), "game_sp") != 0) {
		// Saves belong to the single-player module: load it, then come back here with the same name.
		cvarSystem->SetCVarString("si_gameType", "singleplayer");
		cvarSystem->SetCVarString("com_nextGameModule", "game_sp");
		kaCmdArgs args;
		args.AppendArg("loadGame");
		args.AppendArg(requested.c_str());
		cmdSystem->SetupReloadGameModule(args);
		return true;
	}

	StopBox();

	const kaStr saveName = kaStr("savegames/") + scrubbed + ".save";
	const kaStr descriptionName = kaStr("savegames/") + scrubbed + ".txt";
	const kaStr previewName = kaStr("savegames/") + scrubbed + ".tga";
	// Must come before the open below, so that what gets read is the slot's state after recovery.
	if (!Session_RecoverInterruptedSaveFiles(saveName.c_str(), descriptionName.c_str(), previewName.c_str())) {
		common->Warning("Could not recover interrupted save files for '%s'", scrubbed.c_str());
		return false;
	}

	const char *gameDir = cvarSystem->GetCVarString("fs_game");
	kaFile *file = fileSystem != nullptr
	                   ? fileSystem->OpenFileRead(saveName.c_str(), true, gameDir[0] != '\0' ? gameDir : nullptr)
	                   : nullptr;
	if (file == nullptr) {
		common->Warning("Couldn't open savegame file %s", saveName.c_str());
		return false;
	}
	saveLoadStatus = 2;

	const char *fileName = saveName.c_str();
	int length = 0;
	// From here each step runs only while ok holds. A failure therefore skips the remaining reads
	// and reaches the one place that closes the file.
	bool ok = Session_GetBoundedSaveGameLength(file, fileName, "load preflight", length);
	velmor::NativeInputBeforeSessionChange();
	restoringSaveGame = false;
	restoreSaveFile = nullptr;

	kaStr gameName;
	int outerVersion = 0;
	kaStr mapName;
	kaStr entityFilter;
	kaDict persistentInfo[PERSISTENT_INFO_SLOTS];
	if (ok) {
		ok = Session_ReadSaveGameString(file, gameName, SAVEGAME_MAX_STRING, "game name", fileName);
	}
	// The game name also decides the layout: only this one is followed by an entity filter after
	// the map name. With the other accepted name the filter stays empty.
	const bool tharn = kaStr::Icmp(gameName.c_str(), SAVEGAME_GAME_NAME) == 0;
	if (ok && !tharn && kaStr::Icmp(gameName.c_str(), SAVEGAME_GAME_NAME_VELMOR) != 0) {
		common->Warning("Attempted to load an invalid savegame header '%s' from %s", gameName.c_str(), fileName);
		ok = false;
	}
	if (ok) {
		ok = Session_ReadSaveGameInt(file, outerVersion, "version", fileName);
	}
	// The current outer version passes, and so does 1 or lower; anything else above 1 is refused.
	if (ok && outerVersion != SAVEGAME_OUTER_VERSION && outerVersion > 1) {
		common->Warning("Savegame '%s' has unsupported outer version %d", fileName, outerVersion);
		ok = false;
	}
	if (ok) {
		ok = Session_ReadSaveGameString(file, mapName, SAVEGAME_MAX_STRING, "map name", fileName);
	}
	if (ok && tharn) {
		ok = Session_ReadSaveGameString(file, entityFilter, SAVEGAME_MAX_STRING, "entity filter", fileName);
	}
	// Read into a local array, so a save rejected further on leaves the session's player info as
	// it was.
	for (int i = 0; ok && i < PERSISTENT_INFO_SLOTS; i++) {
		const kaStr label = va("persistent player info %d", i);
		ok = Session_ReadSaveGameDict(file, persistentInfo[i], label.c_str(), fileName);
	}

	sessionSaveGamePayload_t payload;
	if (ok) {
		ok = Session_ValidateSaveGamePayload(file, fileName, true, &payload, nullptr);
		// Looked at even when validation failed, which is how a mismatch gets its own status
		// instead of staying at 2.
		if (payload.wireAbiMismatch) {
			saveLoadStatus = 4;
		}
	}
	if (ok && mapName.Length() == 0) {
		common->Warning("Savegame '%s' has an empty map name", fileName);
		ok = false;
	}
	kaStr mapPath;
	kaStr filter;
	if (ok) {
		Session_NormalizeMapPathAndEntityFilter(mapName.c_str(), entityFilter.c_str(), mapPath, filter, false);
		if (!Session_IsSafeNormalizedMapPath(mapPath)) {
			// The normaliser empties a path it will not use; the stored text tells the user more.
			common->Warning("Savegame '%s' has unsafe map path '%s'", fileName,
			                mapPath.Length() > 0 ? mapPath.c_str() : mapName.c_str());
			ok = false;
		}
	}
	if (ok && !SavedMapAvailable(mapPath, filter)) {
		common->Warning("Savegame '%s' references unavailable map '%s'", fileName, mapPath.c_str());
		saveLoadStatus = 3;
		ok = false;
	}
	if (!ok) {
		fileSystem->CloseFile(file);
		return false;
	}

	saveLoadStatus = 0;
	for (int i = 0; i < PERSISTENT_INFO_SLOTS; i++) {
		mapSpawnData.clientPersistentInfo[i] = persistentInfo[i];
	}
	restoreSaveVersion = outerVersion;
	velmor::NativeInputBeforeSessionChange();
	restoringSaveGame = true;
	// The open file now belongs to the restore state and must outlive the checks, because the game
	// module reads from it during the map change.
	restoreSaveFile = file;
	common->DPrintf("loading a v%d savegame\n", outerVersion);

	bool changed = false;
	{
		// The inner block ends before the result is tested, so the record is reset on success and
		// failure alike.
		ScopedSaveGameRestore restore(file, payload.build, payload.version);

		mapSpawnData.serverInfoDict.Clear();
		mapSpawnData.serverInfoDict = *cvarSystem->MoveCVarsToDict(CVAR_SERVERINFO);
		// These values go in after the cvar copy, so the save's map and the single-player type
		// replace whatever the cvars held.
		mapSpawnData.serverInfoDict.Set("si_gameType", "singleplayer");
		mapSpawnData.serverInfoDict.Set("si_map", mapPath.c_str());
		Session_ApplyEntityFilterToServerInfo(mapSpawnData.serverInfoDict, filter.c_str());
		mapSpawnData.syncedCVarDict.Clear();
		mapSpawnData.syncedCVarDict = *cvarSystem->MoveCVarsToDict(CVAR_NETWORKSYNC);
		usercmd_t first{};
		if (usercmdGen != nullptr) {
			first = usercmdGen->TicCmd(latchedTic);
		}
		// Buttons held at this moment are dropped, so the loaded game's first command starts with
		// none pressed.
		first.buttons = 0;
		mapSpawnData.settleUsercmds[0] = first;

		changed = ExecuteSaveGameMapChange(requested.c_str());
	}
	if (!changed) {
		return false;
	}
	SetGUI(nullptr, nullptr);

	// The map change may have ended the restore already. Only if the flag is still set is the file
	// closed here, and the pointer is nulled so it is not closed twice.
	if (restoringSaveGame) {
		if (restoreSaveFile != nullptr) {
			fileSystem->CloseFile(restoreSaveFile);
			restoreSaveFile = nullptr;
		}
		velmor::NativeInputBeforeSessionChange();
		restoringSaveGame = false;
	}
	return true;
}

// Loads the fixed slot RendererRestart. If that fails, the main menu is opened so the player still
// has somewhere to go; a pending module reload counts as success and shows no warning.
void Session_ResumeAfterRendererRestart_f(const kaCmdArgs &) {
	if (!sessLocal.LoadGame("RendererRestart")) {
		common->Warning("The game saved before the renderer restart could not be loaded");
		sessLocal.StartMenu(false);
	}
}
