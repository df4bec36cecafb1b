// The map change and the operations that lead into and out of it.

#include <algorithm>
#include <cstdlib>

#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/Exception.h"
#include "engine/common/GameModule.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/input/EventLoop.h"
#include "engine/input/KeyInput.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "engine/session/saves/SessionLoadGame.h"
#include "game/Game.h"
#include "lib/dict/LangDict.h"
#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "platform/EventQueue.h"
#include "platform/NativeInput.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"
#include "ui/retained/RetainedUI.h"
#include "ui/settings/SettingsService.h"

namespace {

// The expected load size of a map reloaded in place: its media stay loaded.
constexpr int SAME_MAP_BYTES_NEEDED = 31457280;
constexpr int SETTLE_TICS = 10;
constexpr int MAX_AUTO_ADVANCE_MSEC = 60000;
constexpr float MIN_LOADING_BAR_STEP = 0.01f;

// Every cvar whose value changes what a level load produces, so a cached level made under other
// values is not reused.
const char *const levelLoadSettingNames[] = {
	"com_binaryRead",
	"r_renderer",
	"r_actualRenderer",
	"r_mergeModelSurfaces",
	"r_slopVertex",
	"r_slopTexCoord",
	"r_slopNormal",
	"r_useNewSkinning",
	"r_useFastSkinning",
	"r_forceConvertMD5R",
	"r_convertMD5toMD5R",
	"r_convertStaticToMD5R",
	"r_convertProcToMD5R",
	"r_pbrMaterials",
	"image_downSize",
	"image_downSizeLimit",
	"image_downSizeSpecular",
	"image_downSizeSpecularLimit",
	"image_downSizeBump",
	"image_downSizeBumpLimit",
	"image_ignoreHighQuality",
	"image_picmip",
	"image_picmipFilter",
	"image_picmipMinSize",
	"image_usePrecompressedTextures",
	"s_useCompression",
	"sys_lang",
};

int (*mapChangeClock)() = Sys_Milliseconds;
void (*mapChangeSleep)(int msec) = Sys_Sleep;

const kaCVar *FindCVar(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->Find(name) : nullptr;
}

int CVarInteger(const char *name) {
	const kaCVar *cvar = FindCVar(name);
	return cvar != nullptr ? cvar->GetInteger() : 0;
}

const char *MapChangeDictValue(const kaDict &dict, const char *key) {
	const kaKeyValue *pair = dict.FindKey(key);
	return pair != nullptr ? pair->Value().c_str() : "";
}

bool MapChangeNetworkActive() {
	return kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive();
}

// Whether frames are drawn: anything but a dedicated server without a running renderer.
bool RendererRuns() {
	return !Com_NetServerDedicated() || (renderSystem != nullptr && renderSystem->IsOpenGLRunning());
}

int MapChangeFrameTime() {
	return com_frameRealTime > 0 ? com_frameRealTime : com_frameTime;
}

// A paced loading frame waits for the presentation cap when one is asked for.
bool PresentationCapRequested() {
	return cvarSystem != nullptr && cvarSystem->IsInitialized() && velMor_GetRequestedPresentationCap() > 0;
}

void BeginPacedFrame() { Session_BeginPacedFrame(mapChangeClock); }

// Language strings come from the game's files, so their text is no format: only the two numbers
// replace the first two integer conversions, and "%%" stands for a percent sign.
kaStr FormatLoadTime(const char *text, int seconds, int tenths) {
	kaStr out;
	const int values[2] = {seconds, tenths};
	int used = 0;
	for (const char *p = text != nullptr ? text : ""; *p != '\0'; p++) {
		if (p[0] == '%' && p[1] == '%') {
			out.Append('%');
			p++;
		} else if (p[0] == '%' && (p[1] == 'd' || p[1] == 'i') && used < 2) {
			out.Append(va("%d", values[used++]));
			p++;
		} else {
			out.Append(*p);
		}
	}
	return out;
}

// Keys that pass the gate: everything but the lock, command and print-screen keys.
bool GateKey(int key) {
	return (key >= 1 && key <= 127) || (key >= 132 && key <= 251);
}

} // namespace

void Session_BeginPacedFrame(int (*milliseconds)()) {
	if (PresentationCapRequested()) {
		velMor_BeginPresentationFrame();
	} else {
		com_frameRealTime = milliseconds();
	}
}

void Session_OverrideMapChangeClock(int (*milliseconds)(), void (*sleep)(int msec)) {
	mapChangeClock = milliseconds != nullptr ? milliseconds : Sys_Milliseconds;
	mapChangeSleep = sleep != nullptr ? sleep : Sys_Sleep;
}

kaStr Session_BuildLevelLoadCacheSettings() {
	kaStr key = "level-load-settings-v2;";
	for (const char *name : levelLoadSettingNames) {
		const kaCVar *cvar = FindCVar(name);
		key += name;
		key += "=";
		key += cvar != nullptr ? cvar->GetString() : "";
		key += ";";
	}
	return key;
}

void kaSessionLocal::MoveToNewMap(const char *mapPath) {
	kaStr path;
	kaStr filter;
	Session_NormalizeMapPathAndEntityFilter(mapPath, "", path, filter, false);
	if (path.Length() == 0) {
		return;
	}
	if (filter.Length() != 0) {
		Session_ApplyEntityFilterToServerInfo(mapSpawnData.serverInfoDict, filter.c_str());
	}
	mapSpawnData.serverInfoDict.Set("si_map", path.c_str());

	ExecuteMapChange(false);

	if (mapSpawnData.serverInfoDict.GetInt("devmap", "0") == 0) {
		SaveGame(nullptr, 2);
	}
	RecordCampaignChapter();
	SetGUI(nullptr, nullptr);
}

bool kaSessionLocal::StartNewGame(const char *mapName, bool devmap, const char *entityFilter) {
	if (Com_NetServerDedicated() && (renderSystem == nullptr || !renderSystem->IsOpenGLRunning())) {
		common->Printf("Dedicated servers cannot start singleplayer games.\n");
		return false;
	}
	kaStr path;
	kaStr filter;
	Session_NormalizeMapPathAndEntityFilter(mapName, entityFilter, path, filter, true);
	if (path.Length() == 0) {
		return false;
	}
	if (kaAsyncNetwork::server.IsActive()) {
		common->Printf("Server running, use si_map / serverMapRestart\n");
		return false;
	}
	if (kaAsyncNetwork::client.IsActive()) {
		common->Printf("Client running, disconnect from server first\n");
		return false;
	}

	if (kaStr::Icmp(cvarSystem->GetCVarString("com_activeGameModule"), "game_sp") != 0) {
		// The single-player module must be loaded first; the command starts the game afterwards.
		cvarSystem->SetCVarString("si_gameType", "singleplayer");
		cvarSystem->SetCVarString("com_nextGameModule", "game_sp");
		kaCmdArgs args;
		args.AppendArg("velmor_startSingleplayer");
		args.AppendArg(path.c_str());
		args.AppendArg(devmap ? "1" : "0");
		args.AppendArg(filter.c_str());
		args.AppendArg(va("%d", cvarSystem->GetCVarInteger("g_skill")));
		args.AppendArg(cvarSystem->GetCVarBool("g_turboMode") ? "1" : "0");
		cmdSystem->SetupReloadGameModule(args);
		return true;
	}

	mapSpawnData.clientUserInfo[0].Clear();
	mapSpawnData.clientPersistentInfo[0].Clear();
	mapSpawnData.clientUserInfo[0] = *cvarSystem->MoveCVarsToDict(CVAR_USERINFO);
	mapSpawnData.serverInfoDict = *cvarSystem->MoveCVarsToDict(CVAR_SERVERINFO);
	mapSpawnData.serverInfoDict.Set("si_gameType", "singleplayer");
	Session_ApplyEntityFilterToServerInfo(mapSpawnData.serverInfoDict, filter.c_str());
	if (devmap) {
		mapSpawnData.serverInfoDict.Set("devmap", "1");
	}
	mapSpawnData.syncedCVarDict = *cvarSystem->MoveCVarsToDict(CVAR_NETWORKSYNC);

	MoveToNewMap(path.c_str());

	if (CVarInteger("com_WriteSingleDeclFile") != 0) {
		Frame();
		UpdateScreen(true);
		if (declManager != nullptr) {
			declManager->WriteDeclFile();
		}
	}
	return true;
}

void Session_BeginMediaLevelLoad() {
	if (declManager != nullptr) {
		declManager->BeginLevelLoad();
	}
	if (renderSystem != nullptr) {
		renderSystem->BeginLevelLoad();
	}
	if (soundSystem != nullptr) {
		soundSystem->BeginLevelLoad();
	}
	if (vuz != nullptr) {
		vuz->BeginLevelLoad();
	}
}

void kaSessionLocal::ExecuteMapChange(bool noFadeWipe) {
	const bool networked = MapChangeNetworkActive();

	// 1. The render demo's next segment says why it starts.
	if (renderDemoRecordState != RDR_IDLE) {
		if (renderDemoRecordState == RDR_ARMED) {
			renderDemoPendingReason = "start";
		} else if (restoringSaveGame) {
			renderDemoPendingReason = "load";
		} else if (renderDemoPendingReason.Length() == 0) {
			renderDemoPendingReason = "level";
		}
	}

	// 2-3. Loading state starts afresh, the pacer samples the display.
	ResetLoadingAssetQueue();
	retainedLoadingActive = false;
	ClearRetainedLoadingHold();
	loadingPacer.Reset();

	// 4. Silence while loading.
	if (console != nullptr) {
		console->Close();
	}
	if (soundSystem != nullptr) {
		soundSystem->SetMute(true);
	}
	if (menuSoundWorld != nullptr) {
		menuSoundWorld->ClearAllSoundEmitters();
	}
	if (gameSoundWorld != nullptr && gameSoundWorld->IsPaused()) {
		gameSoundWorld->UnPause();
	}

	// 5. The start-up view stays up as the loading screen; anything else fades out.
	if (!mapRunning && foregroundGui == nullptr && RendererRuns() && RetainedUI_HasInitializationView()) {
		loadingFromInitView = true;
	} else {
		loadingFromInitView = false;
		if (!noFadeWipe) {
			StartWipe("gfx/wipes/fade", true);
			if (RendererRuns()) {
				CompleteWipe();
			}
		}
	}
	if (networked) {
		SetGUI(nullptr, nullptr);
	}

	// 7. Names.
	const kaStr mapName = MapChangeDictValue(mapSpawnData.serverInfoDict, "si_map");
	const kaStr filter = MapChangeDictValue(mapSpawnData.serverInfoDict, "si_entityFilter");
	kaStr fullPath = "maps/";
	fullPath += mapName;
	fullPath.StripFileExtension();

	// 8-9. The old map goes; the same map with the same filter keeps its media.
	UnloadMap();
	if (console != nullptr) {
		console->SetProcFileOutOfDate(false);
	}
	PrefetchRetainedLevel();
	const bool sameMap = fullPath.Cmp(loadedMapPath.c_str()) == 0 && filter.Cmp(loadedEntityFilter.c_str()) == 0;
	if (!sameMap) {
		loadedMapPath = fullPath;
		loadedEntityFilter = filter;
		lastCheckpointSlot = -1;
	}

	// 10-11. The file system logs and caches what this load reads.
	if (fileSystem != nullptr) {
		fileSystem->SetAssetLogName(fullPath.c_str());
		fileSystem->ResetReadCount();
		fileSystem->BeginLevelLoadCache(fullPath.c_str(), networked ? "multiplayer" : "singleplayer", filter.c_str(),
		                                Session_BuildLevelLoadCacheSettings().c_str());
	}
	RetainedUI_ClearModelWorlds();

	// 12. Media levels begin, unless the media stay.
	if (!sameMap) {
		if (declManager != nullptr && CVarInteger("com_SingleDeclFile") != 0) {
			declManager->FlushDecls();
			declManager->StartLoadingDecls();
			// The packed file holds two sections, read one a call.
			declManager->LoadDeclsFromFile();
			declManager->LoadDeclsFromFile();
			declManager->FinishLoadingDecls();
		}
		Session_BeginMediaLevelLoad();
	}

	// 13-15. Interfaces, then the loading screen.
	if (com_showLevelLoadTimes.GetBool()) {
		common->Printf("GUI_LEVEL_PURGE_DONE\n");
	}
	// The level load frees every GUI that is not a menu and that nothing references again; the test
	// GUI is one of them, so it is closed now rather than left pointing at a freed GUI.
	if (testGui != nullptr && !testGui->IsMenuGui()) {
		TestGUI(nullptr);
	}
	if (uiManager != nullptr) {
		uiManager->BeginLevelLoad();
	}
	UI_ReloadForLevelLoad();
	if (mainMenuGui != nullptr) {
		PrimeMainMenuGuiResources();
	}
	LoadLoadingGui(mapName.c_str());
	velmor::NativeInputBeforeSessionChange();
	mapChangeLoading = true;
	loadingFromInitView = false;
	LoadingPresentation_Begin("map");

	bytesNeededForMapLoad = sameMap ? SAME_MAP_BYTES_NEEDED : GetBytesNeededForMapLoad(mapName.c_str());
	ClearWipe();
	ShowLoadingGui();
	common->ClearWarnings(mapName.c_str());
	Sys_GrabMouseCursor(false);

	if (!networked) {
		spawnClientCount = 1;
	}

	// 17-18. The world.
	common->Printf("--------- Map Initialization ---------\n");
	common->Printf("Map: %s\n", mapName.c_str());
	const int startMsec = mapChangeClock();
	SetRetainedLoadingPhase(1, nullptr);
	// The map's own files (its compiled world, its source, its collision and navigation data) are
	// read in the next two steps. A damaged one fails this map change, never the process: an error
	// raised while they are read unwinds to here, what was loaded is let go, and the error is
	// raised again from here, where nothing half-loaded is on the stack any more. A live server
	// reports it to its network code, which keeps the process waiting for the next map; anywhere
	// else it is the common object's error, which drops a client to its menu.
	const bool liveServer = kaAsyncNetwork::server.IsActive();
	const bool restoring = restoringSaveGame;
	kaStr loadError;
	bool loadFailed = false;
	int renderWorldDone = 0;
	const int clients = std::clamp(spawnClientCount, 0, MAX_ASYNC_CLIENTS);
	try {
		kaRecoverableLibErrors recover;
		// A render system that gives no world leaves the session without one: the load fails as a
		// missing world would, rather than dereferencing nothing.
		kaStr worldError;
		bool worldLoaded = false;
		if (gameRenderWorld != nullptr) {
			try {
				worldLoaded = gameRenderWorld->InitFromMap(fullPath.c_str());
			} catch (const kaException &error) {
				worldError = error.GetError();
			}
		}
		if (!worldLoaded) {
			throw kaException(worldError.IsEmpty() ? va("couldn't load %s", fullPath.c_str())
			                                       : va("couldn't load %s: %s", fullPath.c_str(), worldError.c_str()));
		}
		renderWorldDone = mapChangeClock();

		// 19. The game starts the map.
		if (usercmdGen != nullptr) {
			usercmdGen->InitForNewMap();
		}
		std::fill(std::begin(mapSpawnData.settleUsercmds), std::end(mapSpawnData.settleUsercmds), usercmd_t{});
		if (game != nullptr) {
			for (int i = 0; i < clients; i++) {
				game->ApplyUserInfo(i, mapSpawnData.clientUserInfo[i], false);
				game->ApplyPersistentInfo(i, mapSpawnData.clientPersistentInfo[i]);
			}
		}
		SetRetainedLoadingPhase(2, nullptr);
		bool startFresh = true;
		if (restoringSaveGame && restoreSaveFile != nullptr) {
			startFresh = false;
			if (game == nullptr || !game->StartMapFromSave(fullPath.c_str(), gameRenderWorld, restoreSaveFile)) {
				velmor::NativeInputBeforeSessionChange();
				restoringSaveGame = false;
				fileSystem->CloseFile(restoreSaveFile);
				restoreSaveFile = nullptr;
				// A fresh map in place of the save would pass for a load; the loader reports the failure.
				throw kaException("the game module refused the saved state");
			}
		}
		if (startFresh && game != nullptr) {
			game->ApplyServerInfo(mapSpawnData.serverInfoDict);
			game->StartMap(fullPath.c_str(), gameRenderWorld, kaAsyncNetwork::server.IsActive(),
			               kaAsyncNetwork::client.IsActive(), Sys_Milliseconds());
		}
	} catch (const kaException &error) {
		loadError = error.GetError();
		loadFailed = true;
	}
	if (loadFailed) {
		// Nothing of the map is kept, so a later load of it, mended or not, starts afresh.
		loadedMapPath.Empty();
		loadedEntityFilter.Empty();
		if (game != nullptr) {
			game->EndMap();
		}
		if (gameRenderWorld != nullptr) {
			gameRenderWorld->InitFromMap(nullptr);
		}
		// The media level loads begun for the map end, as an empty level's would: left open, the
		// menu's own media would be read as part of a level that never comes.
		if (!sameMap) {
			if (renderSystem != nullptr) {
				renderSystem->EndLevelLoad();
			}
			if (soundSystem != nullptr) {
				soundSystem->EndLevelLoad(fullPath.c_str());
			}
			if (declManager != nullptr) {
				declManager->EndLevelLoad();
			}
			if (vuz != nullptr) {
				vuz->EndLevelLoad();
			}
		}
		LoadingPresentation_End();
		if (uiManager != nullptr) {
			uiManager->EndLevelLoad();
		}
		if (liveServer || restoring) {
			throw kaException(loadError.c_str());
		}
		common->Error("%s", loadError.c_str());
	}
	const int gameInitDone = mapChangeClock();

	// 20. Players.
	const bool singlePlayerFresh = !networked && !restoringSaveGame;
	if (singlePlayerFresh && game != nullptr) {
		for (int i = 0; i < clients; i++) {
			game->SpawnClient(i, 0, 0);
		}
	}
	const int playerSpawnDone = mapChangeClock();

	// 21. Background loads join.
	SettleRetainedLevelPrefetch();
	PrecacheRetainedLevelImages();
	if (fileSystem != nullptr) {
		fileSystem->FinishLevelLoadCache(true);
	}
	const int cacheJoinDone = mapChangeClock();

	// 22. Media levels end.
	int mediaRender = 0;
	int mediaSound = 0;
	int mediaDecl = 0;
	int mediaVuz = 0;
	int mediaLoadSize = 0;
	if (!sameMap) {
		int mark = mapChangeClock();
		auto lap = [&mark]() {
			const int now = mapChangeClock();
			const int spent = now - mark;
			mark = now;
			return spent;
		};
		if (renderSystem != nullptr) {
			renderSystem->EndLevelLoad();
		}
		SetRetainedLoadingPhase(4, nullptr);
		mediaRender = lap();
		if (soundSystem != nullptr) {
			soundSystem->EndLevelLoad(fullPath.c_str());
		}
		mediaSound = lap();
		if (declManager != nullptr) {
			declManager->EndLevelLoad();
		}
		mediaDecl = lap();
		if (vuz != nullptr) {
			vuz->EndLevelLoad();
		}
		mediaVuz = lap();
		SetBytesNeededForMapLoad(mapName.c_str(), fileSystem != nullptr ? fileSystem->GetReadCount() : 0);
		mediaLoadSize = lap();
	}
	const int uiBegin = mapChangeClock();
	if (uiManager != nullptr) {
		uiManager->EndLevelLoad();
	}
	const int mediaUi = mapChangeClock() - uiBegin;
	FS_ReleaseLevelLoadCache();
	const int mediaFinishDone = mapChangeClock();

	// 23. A few tics move the first frames' one-time work into the load.
	int settleTimes[SETTLE_TICS] = {};
	if (singlePlayerFresh && game != nullptr) {
		for (int &spent : settleTimes) {
			const int before = mapChangeClock();
			game->AdvanceTic(mapSpawnData.settleUsercmds, 0, true, 0);
			spent = mapChangeClock() - before;
		}
	}
	const int settleDone = mapChangeClock();

	// 24-25.
	const int heapBegin = mapChangeClock();
	Sys_ReleaseFreeHeapMemory();
	const int heapRelease = mapChangeClock() - heapBegin;
	const int warmUp = WarmFirstGameFrame();
	if (warmUp > 0) {
		PacifierUpdate();
	}

	// 26. Timings.
	const int total = mapChangeClock() - startMsec;
	const int renderWorldMsec = renderWorldDone - startMsec;
	const int gameInitMsec = gameInitDone - renderWorldDone;
	const int playerSpawnMsec = playerSpawnDone - gameInitDone;
	const int cacheJoinMsec = cacheJoinDone - playerSpawnDone;
	const int mediaFinishMsec = mediaFinishDone - cacheJoinDone;
	const int settleMsec = settleDone - mediaFinishDone;
	common->Printf("-----------------------------------\n");
	common->Printf("%6d msec to load %s\n", total, mapName.c_str());
	if (com_showLevelLoadTimes.GetBool()) {
		common->Printf("Map load phases: renderWorld=%d gameInit=%d playerSpawn=%d cacheJoin=%d mediaFinish=%d "
		               "settle=%d total=%d msec\n",
		               renderWorldMsec, gameInitMsec, playerSpawnMsec, cacheJoinMsec, mediaFinishMsec, settleMsec,
		               total);
		common->Printf("Map media phases: render=%d sound=%d decl=%d vuz=%d loadSize=%d ui=%d total=%d msec\n",
		               mediaRender, mediaSound, mediaDecl, mediaVuz, mediaLoadSize, mediaUi, mediaFinishMsec);
		if (settleMsec > 0) {
			common->Printf("Map settle frames: %d %d %d %d %d %d %d %d %d %d msec\n", settleTimes[0],
			               settleTimes[1], settleTimes[2], settleTimes[3], settleTimes[4], settleTimes[5],
			               settleTimes[6], settleTimes[7], settleTimes[8], settleTimes[9]);
		}
		common->Printf("Map heap release: %d msec\n", heapRelease);
		common->Printf("Map first-frame warm-up: %d msec\n", warmUp);
	}
	common->PrintWarnings();

	// 27. Only the retained loading page shows the load time; looking the text up elsewhere would
	// only warn about a language without it.
	if (retainedLoadingActive && loadingGui != nullptr) {
		const int shownMsec = std::max(0, total + 50);
		const kaLangDict *language = common->GetLanguageDict();
		const kaStr loadTime = FormatLoadTime(language != nullptr ? language->GetString("#str_231534") : "",
		                                      shownMsec / 1000, (shownMsec / 100) % 10);
		SetRetainedLoadingPhase(5, loadTime.c_str());
	} else {
		SetRetainedLoadingPhase(5, nullptr);
	}

	// 28. The bar runs to full.
	if (loadingGui != nullptr) {
		float progress = std::max(0.0f, loadingGui->GetStateFloat("map_loading", "0"));
		while (progress < 1.0f) {
			BeginPacedFrame();
			progress = std::min(1.0f, progress + std::max(MIN_LOADING_BAR_STEP, (1.0f - progress) * 0.25f));
			loadingGui->SetStateFloat("map_loading", progress);
			loadingGui->StateChanged(MapChangeFrameTime());
			Sys_GenerateEvents();
			UpdateScreen(true);
		}
	}

	// 29.
	if (cvarSystem->GetCVarBool("com_captureLoadingScreen") && loadingGui != nullptr) {
		cmdSystem->BufferCommandText(CMD_EXEC_NOW,
		                             va("screenshot \"screenshots/loading_%d.tga\"", ++loadingScreenCaptures));
	}

	// 30-31.
	const bool gateSound = RunLoadingContinueGate();
	const bool logGate = com_loadingContinueAutoAdvance.GetInteger() > 0 || com_showFramePacing.GetInteger() > 1;

	LoadingPresentation_End();
	if (!BeginRetainedLoadingHold()) {
		StartWipe("gfx/wipes/fade_blend", false);
	}
	if (usercmdGen != nullptr) {
		usercmdGen->Clear();
	}
	logIndex = 0;
	playerStatCount = 0;
	mapTicCount = 0;
	latchedTic = com_ticNumber.load();
	lastGameTic = latchedTic;
	if (console != nullptr) {
		console->ClearNotifyLines();
	}
	velmor::NativeInputBeforeSessionChange();
	mapChangeLoading = false;
	retainedLoadingActive = false;
	SetPlayingSoundWorld(gameSoundWorld);
	UpdateSoundWorldFocus();
	if (gameSoundWorld != nullptr && gameSoundWorld->IsPaused()) {
		gameSoundWorld->UnPause();
	}
	if (soundSystem != nullptr) {
		soundSystem->SetMute(false);
	}
	if (gateSound) {
		Session_PlayLoadingScreenSound("load_screen_click", logGate);
	}

	// 32-33.
	mapRunning = true;
	if (Com_NetServerDedicated() && !RendererRuns()) {
		common->Printf("Dedicated map ready: %s\n", mapName.c_str());
	}
	// The dedicated server keeps its pacing record across maps; it measures the process, not a level.
	if (!Com_NetServerDedicated()) {
		ResetFramePacingStats();
	}
	// Keys and mouse moves made during the load are stale, but console lines typed or piped
	// meanwhile are commands still to run.
	Sys_ClearInputEvents();
	ContinueRenderDemoAfterMapChange();
}

bool kaSessionLocal::RunLoadingContinueGate() {
	const int autoAdvanceSetting = com_loadingContinueAutoAdvance.GetInteger();
	const int autoAdvanceMsec = autoAdvanceSetting > 0 ? std::min(autoAdvanceSetting, MAX_AUTO_ADVANCE_MSEC) : 0;
	const bool logGate = autoAdvanceSetting > 0 || com_showFramePacing.GetInteger() > 1;
	const bool networked = MapChangeNetworkActive();

	if (loadingGui == nullptr || networked || restoringSaveGame || com_skipLoadingContinue.GetBool()) {
		if (logGate) {
			common->Printf("Loading continue gate skipped (guiLoading=%d, isMultiplayer=%d, async=%d, "
			               "loadingSaveGame=%d, skipCvar=%d)\n",
			               loadingGui != nullptr ? 1 : 0, IsMultiplayer() ? 1 : 0, networked ? 1 : 0,
			               restoringSaveGame ? 1 : 0, com_skipLoadingContinue.GetBool() ? 1 : 0);
		}
		return false;
	}

	BeginPacedFrame();
	loadingGui->HandleNamedEvent("FinishedLoading");
	loadingGui->StateChanged(MapChangeFrameTime());
	const bool gateSound = retainedLoadingActive || kaStr::Icmp(loadingGui->Name(), "guis/loading/generic.gui") == 0 ||
	                       kaStr::Icmp(loadingGui->Name(), "guis/loading/intro.gui") == 0;
	if (gateSound) {
		SetPlayingSoundWorld(menuSoundWorld);
		UpdateSoundWorldFocus();
		if (soundSystem != nullptr) {
			soundSystem->SetMute(false);
			soundSystem->Render();
		}
		Session_PlayLoadingScreenSound("load_screen_ready", logGate);
	}
	UpdateScreen(true);
	if (logGate) {
		common->Printf("Loading continue gate entered%s\n",
		               autoAdvanceMsec != 0 ? va(" (auto-advance %d ms)", autoAdvanceMsec) : "");
	}

	const int gateStart = MapChangeFrameTime();
	velMor_SetLoadingContinueInputActive(true);
	const int userCmdHz = std::max(1, common->GetUserCmdHz());
	const int idleSleepMsec = (1000 + userCmdHz - 1) / userCmdHz;
	bool idlePassed = false;
	bool byInput = false;
	bool done = false;
	while (!done) {
		Sys_GenerateEvents();
		while (!done) {
			sysEvent_s event = eventLoop->GetEvent();
			if (event.evType == SE_NONE) {
				break;
			}
			switch (event.evType) {
			case SE_KEY:
				kaKeyInput::PreliminaryKeyEvent(event.evValue, event.evValue2 != 0);
				if (idlePassed && event.evValue2 != 0 && GateKey(event.evValue)) {
					done = byInput = true;
				}
				break;
			case SE_CHAR:
				if (idlePassed && event.evValue > 31) {
					done = byInput = true;
				}
				break;
			case SE_MOUSE:
				kaKeyInput::PreliminaryMouseEvent(event.evValue, event.evValue2);
				break;
			case SE_JOYSTICK:
				kaKeyInput::PreliminaryJoystickEvent(event.evValue);
				break;
			case SE_CONSOLE:
				if (event.evPtr != nullptr) {
					cmdSystem->BufferCommandText(CMD_EXEC_APPEND, static_cast<const char *>(event.evPtr));
					cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "\n");
				}
				break;
			default:
				break;
			}
			if (event.evPtr != nullptr) {
				Mem_Free(event.evPtr);
			}
		}
		if (done) {
			break;
		}
		if (autoAdvanceMsec != 0 && mapChangeClock() - gateStart >= autoAdvanceMsec) {
			break;
		}
		// Nobody may be there to press a key; the frame after the map change carries the quit out.
		if (Sys_QuitSignalPending()) {
			break;
		}
		BeginPacedFrame();
		UpdateScreen(true);
		if (gateSound) {
			UpdateSoundWorldFocus();
			if (soundSystem != nullptr) {
				soundSystem->Render();
			}
		}
		if (!PresentationCapRequested()) {
			mapChangeSleep(idleSleepMsec);
			com_frameRealTime = mapChangeClock();
		}
		idlePassed = true;
	}

	velMor_SetLoadingContinueInputActive(false);
	if (logGate) {
		common->Printf("Loading continue gate completed via %s after %d ms\n", byInput ? "input" : "auto-advance",
		               std::max(0, mapChangeClock() - gateStart));
	}
	kaKeyInput::ClearStates();
	Sys_ClearInputEvents();
	return gateSound;
}

bool kaSessionLocal::ExecuteSaveGameMapChange(const char *saveName) {
	try {
		ExecuteMapChange(false);
	} catch (const kaException &error) {
		velMor_saveGameRestore = velMorSaveGameRestore_t();
		if (restoreSaveFile != nullptr) {
			fileSystem->CloseFile(restoreSaveFile);
			restoreSaveFile = nullptr;
		}
		velmor::NativeInputBeforeSessionChange();
		restoringSaveGame = false;
		common->Warning("LoadGame '%s': could not restore saved state: %s", saveName != nullptr ? saveName : "",
		                error.GetError());
		Stop();
		saveLoadStatus = 5;
		ShowSaveRestoreFailure(saveName);
		return false;
	}
	return true;
}

void kaSessionLocal::UnloadMap() {
	FinishPendingSave(true);
	RetainedUI_Close();
	UI_RetainedPrefetchClear();
	CloseSystemSettings();
	UI_SettingsLevelUnloaded();

	if (fileSystem != nullptr) {
		fileSystem->CancelLevelLoadCache();
	}
	if (renderSystem != nullptr) {
		renderSystem->ResetGpuFrameTiming("session unload");
	}

	if (playbackDemo != nullptr) {
		StopPlayingRenderDemo();
	}
	if (renderDemoRecordState == RDR_RECORDING) {
		if (MapChangeNetworkActive()) {
			StopRecordingRenderDemo();
		} else {
			SuspendRenderDemoRecording();
		}
	}
	if (com_showFramePacing.GetInteger() > 1 && framePacingStats.valid) {
		Session_PrintFramePacingSummary(framePacingStats, " final");
	}
	if (soundSystem != nullptr) {
		soundSystem->StopAllSounds(1);
	}
	if (game != nullptr) {
		game->EndMap();
	}
	if (commandDemoFile != nullptr) {
		fileSystem->CloseFile(commandDemoFile);
		commandDemoFile = nullptr;
	}
	// The session can be without a world (a render system that gave none): nothing to free then.
	if (gameRenderWorld != nullptr) {
		gameRenderWorld->FreeDefs();
	}
	iAmTheDukeActive = false;
	objectiveFailed = false;
	mapRunning = false;
}

void kaSessionLocal::Stop() {
	StopInternal(false);
}

void kaSessionLocal::StopPreservingWipe() {
	StopInternal(true);
}

void kaSessionLocal::StopInternal(bool preserveWipe) {
	const bool outermost = stopDepth == 0;
	stopDepth++;
	try {
		if (outermost) {
			stopPreservesWipe = preserveWipe;
			if (!preserveWipe) {
				ClearWipe();
			}
			if (restoreSaveFile != nullptr) {
				kaFile *file = restoreSaveFile;
				restoreSaveFile = nullptr;
				fileSystem->CloseFile(file);
				velmor::NativeInputBeforeSessionChange();
				restoringSaveGame = false;
			}
		} else if (!stopPreservesWipe) {
			ClearWipe();
		}

		kaMultiViewDemo::SessionStop();
		UnloadMap();
		if (renderDemoRecordState == RDR_SUSPENDED) {
			StopRecordingRenderDemo();
		}
		kaAsyncNetwork::client.DisconnectFromServer();
		kaAsyncNetwork::server.Kill();
		if (gameSoundWorld != nullptr) {
			gameSoundWorld->StopAllSounds();
		}
		drawingFrame = false;
		if (mapChangeLoading) {
			velmor::NativeInputBeforeSessionChange();
			mapChangeLoading = false;
		}
		ClearRetainedLoadingHold();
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

void Session_Disconnect_f(const kaCmdArgs &) {
	if (arenaCampaign.FinishDecidedResult()) {
		return;
	}
	const int token = arenaCampaign.ActiveMatchToken();
	arenaCampaign.AbortMatch();
	sessLocal.StopInternal(false);
	sessLocal.StartMenu(false);
	if (soundSystem != nullptr) {
		soundSystem->SetMute(false);
	}
	if (token != 0) {
		arenaCampaign.ReportAbandoned(token);
	}
}
