// Leaving a map, and the entry of a map change. Loading a map is not part of this build yet: the
// entry reports that and changes nothing, so a session command that asks for a map loses no state.

#include "engine/framework/Common.h"
#include "engine/framework/CommonCVars.h"
#include "engine/framework/DedicatedServer.h"
#include "engine/framework/GameModule.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "lib/Str.h"
#include "platform/NativeInput.h"
#include "engine/files/FileSystem.h"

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
