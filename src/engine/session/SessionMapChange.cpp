// Leaving a map, and the entry of a map change. Loading a map is not part of this build yet: the
// entry reports that and changes nothing, so a session command that asks for a map loses no state.

#include <cstring>

#include "engine/framework/CVarSystem.h"
#include "engine/framework/Common.h"
#include "engine/framework/CommonCVars.h"
#include "engine/framework/DedicatedServer.h"
#include "engine/framework/GameModule.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "lib/Str.h"
#include "platform/NativeInput.h"
#include "engine/files/FileSystem.h"

namespace {

bool IsBlank(char c) {
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

kaStr Trimmed(const char *text) {
	const char *start = text != nullptr ? text : "";
	while (IsBlank(*start)) {
		start++;
	}
	size_t length = std::strlen(start);
	while (length > 0 && IsBlank(start[length - 1])) {
		length--;
	}
	kaStr result;
	result.Append(start, static_cast<int>(length));
	return result;
}

// A map path as the file system must see it: relative, inside the game folders, one plain name.
bool IsSafeMapPath(const kaStr &path) {
	if (path.Length() == 0 || path.Length() >= 1024 || path[0] == '/' || path.Find("..") >= 0) {
		return false;
	}
	for (int i = 0; i < path.Length(); i++) {
		const unsigned char c = static_cast<unsigned char>(path[i]);
		if (c <= 32 || c >= 128 || std::strchr("\":<>\\|", c) != nullptr) {
			return false;
		}
	}
	return true;
}

} // namespace

void Session_NormalizeMapPathAndEntityFilter(const char *map, const char *filter, kaStr &outPath, kaStr &outFilter,
                                             bool /*defaultFilterLookup*/) {
	kaStr path = Trimmed(map);
	path.BackSlashesToSlashes();
	if (path.Length() >= 2 && path[0] == '"' && path[path.Length() - 1] == '"') {
		path = Trimmed(path.Mid(1, path.Length() - 2).c_str());
	}
	path.StripFileExtension();
	if (path.Icmpn("maps/", 5) == 0) {
		path = path.Right(path.Length() - 5);
	}
	outPath = IsSafeMapPath(path) ? path : kaStr();
	outFilter = Trimmed(filter);
}

void Session_ApplyEntityFilterToServerInfo(kaDict &dict, const char *filter) {
	const kaStr token = Trimmed(filter);
	cvarSystem->SetCVarString("si_entityFilter", token.c_str());
	if (token.Length() == 0) {
		dict.Delete("si_entityFilter");
	} else {
		dict.Set("si_entityFilter", token.c_str());
	}
}

void kaSessionLocal::MoveToNewMap(const char *mapPath) {
	mapSpawnData.serverInfoDict.Set("si_map", mapPath);
	common->Printf("Changing to map '%s': map loading is not available in this build\n", mapPath);
}

void kaSessionLocal::StartNewGame(const char *mapName, bool devmap, const char *entityFilter) {
	if (Com_IsDedicatedServer()) {
		common->Printf("Dedicated servers cannot start singleplayer games.\n");
		return;
	}
	kaStr path;
	kaStr filter;
	Session_NormalizeMapPathAndEntityFilter(mapName, entityFilter, path, filter, true);
	if (path.Length() == 0) {
		return;
	}
	if (devmap) {
		mapSpawnData.serverInfoDict.Set("devmap", "1");
	} else {
		mapSpawnData.serverInfoDict.Delete("devmap");
	}
	Session_ApplyEntityFilterToServerInfo(mapSpawnData.serverInfoDict, filter.c_str());
	MoveToNewMap(path.c_str());
}

void kaSessionLocal::ExecuteMapChange(bool) {
	const kaKeyValue *map = mapSpawnData.serverInfoDict.FindKey("si_map");
	MoveToNewMap(map != nullptr ? map->Value().c_str() : "");
}

void kaSessionLocal::UnloadMap() {
	FinishPendingSave(true);
	if (readDemo != nullptr) {
		StopPlayingRenderDemo();
	}
	if (com_showFramePacing.GetInteger() > 1 && framePacingStats.valid) {
		Session_PrintFramePacingSummary(framePacingStats, " final");
	}
	if (game != nullptr) {
		game->EndMap();
	}
	if (commandDemoFile != nullptr) {
		fileSystem->CloseFile(commandDemoFile);
		commandDemoFile = nullptr;
	}
	iAmTheDukeActive = false;
	objectiveFailed = false;
	mapRunning = false;
}

void kaSessionLocal::Stop() {
	const bool outermost = stopDepth == 0;
	if (outermost) {
		stopPreservesWipe = false;
		if (restoreSaveFile != nullptr) {
			fileSystem->CloseFile(restoreSaveFile);
			restoreSaveFile = nullptr;
			velmor::NativeInputBeforeSessionChange();
			restoringSaveGame = false;
		}
	}
	stopDepth++;
	if (!stopPreservesWipe) {
		retainedFadeActive = false;
		wipeKeep = false;
		wipeBeginTic = 1;
		wipeEndTic = 0;
	}
	try {
		UnloadMap();
		kaAsyncNetwork::server.Kill();
		drawingFrame = false;
		if (mapChangeLoading) {
			velmor::NativeInputBeforeSessionChange();
			mapChangeLoading = false;
		}
		SetGUI(nullptr, nullptr);
	} catch (...) {
		stopDepth--;
		if (outermost) {
			stopPreservesWipe = false;
		}
		throw;
	}
	stopDepth--;
	if (outermost) {
		stopPreservesWipe = false;
	}
}
