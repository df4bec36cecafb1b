/*
 * Runs the session between the engine's frame loop, the game module and the menus. Init allocates
 * the render and sound worlds and loads the GUI pages, Shutdown releases them and ends in Clear,
 * which puts the object back to its starting state. Each Frame works out how many tics the game is
 * behind the tic counter and runs them one by one through RunGameTic, which feeds in a command,
 * logs the result and acts on the text the game sends back. ProcessEvent offers an input event to
 * the console, the open page or the key bindings in a fixed order. Much of this depends on shared
 * members: mapRunning, the GUI pointers, and the pair latchedTic and lastGameTic.
 */
#include "engine/session/Session.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/CommonStartup.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "engine/session/loading/SessionLoadingBackground.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "platform/EventQueue.h"
#include "platform/NativeInput.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/world/RenderWorld.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"
#include "ui/retained/RetainedUI.h"
#include "vr/VRSystem.h"

// Built during static initialization, before main, so the constructor cannot count on the engine's
// systems being up. Work that needs them waits for Init.
kaSessionLocal sessLocal;
kaSession *session = &sessLocal;

namespace {

constexpr int K_JOY7 = 203;
constexpr int K_JOY8 = 204;
// Cvars created for the multiplayer menus are archived and belong to the game.
constexpr int MENU_GAME_CVAR_FLAGS = CVAR_ARCHIVE | CVAR_GAME;

bool NetworkActive() {
	return kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive();
}

// Wider than the test in Frame, which looks at the level and GUI editor bits alone. Here a bit of
// another editor also counts, which frees the mouse cursor and keeps a VR focus loss from opening
// the menu.
bool EditorActive() {
	return com_editorActive || com_editors != 0;
}

bool ConsoleActive() {
	return console != nullptr && console->Active();
}

// Tic and hitch sums are done in 64 bits and brought back through this, so an extreme value sticks
// at the int limit instead of wrapping to the other sign.
int ClampToInt(int64_t value) {
	return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

kaUserInterface *FindSessionGui(const char *path) {
	return UI_FindShippedGui(path);
}

} // namespace

kaSessionLocal::kaSessionLocal() {
	velmor::NativeInputBeforeSessionChange();
	Clear();
}

kaSessionLocal::~kaSessionLocal() {}

// GUI, world and list pointers are just dropped here, not freed, so Shutdown has to release what
// they point to before it calls this. The deletes are harmless in the constructor's call:
// sessLocal has static storage, so its pointers start out null.
void kaSessionLocal::Clear() {
	// The tic counters and the logs survive: a map change sets them, and they start at 0.
	gameRenderWorld = nullptr;
	gameSoundWorld = nullptr;
	menuSoundWorld = nullptr;
	// The recorder's and the player's stops close their files; whatever they left open goes here.
	delete playbackDemo;
	playbackDemo = nullptr;
	recordingDemo = nullptr;
	playbackStreamVersion = 1;
	renderDemoRecordState = RDR_IDLE;
	delete renderDemoRecordFile;
	renderDemoRecordFile = nullptr;
	renderDemoRecordPath.Empty();
	renderDemoRecordFrames = 0;
	renderDemoRecordElapsedUS = 0;
	renderDemoRecordSegments.Clear();
	renderDemoPendingReason.Empty();
	renderDemoLastRecordedDraw = INT32_MIN;
	renderDemoLastKeyframeUS = 0;
	renderDemoName.Empty();
	renderDemoPlayFrames = 0;
	renderDemoView = renderView_s();
	renderDemoViewTimeOffset = INT32_MIN;
	renderDemoTimeUS = 0;
	renderDemoPrevTimeUS = 0;
	renderDemoPendingFrameUS = -1;
	renderDemoClockUS = 0.0;
	renderDemoLastTickUS = -1.0;
	renderDemoSpeed = 1.0f;
	renderDemoPaused = false;
	renderDemoStepPending = false;
	renderDemoFrameOpen = false;
	renderDemoHasHeader = false;
	renderDemoSummary.Clear();
	renderDemoSegments.Clear();
	renderDemoSegmentIndex = -1;
	renderDemoLevelLoadOpen = false;
	renderDemoTimeline = demoTimeline_t();
	renderDemoTimelineUsable = false;
	renderDemoTimeDemo = 0;
	renderDemoSeeking = false;
	renderDemoSeekRestart = false;
	renderDemoSeekWaitFrame = false;
	renderDemoSeekMuted = false;
	renderDemoPendingSeekEntry = -1;
	mapTicCount = 0;
	pendingHitchMsec = 0;
	mapChangeLoading = false;
	retainedLoadingActive = false;
	retainedLoadingPhase = 0;
	publishedAssetDone = -1;
	publishedAssetTotal = -1;
	retainedTipIndex = -1;
	retainedTipSide = 0;
	retainedTipMsec = 0;
	for (kaStr &name : rosterNames) {
		name.Empty();
	}
	ClearRetainedLoadingRoster();
	ClearRetainedLoadingHold();
	retainedFailedPages.Clear();
	retainedGameOverlay = nullptr;
	retainedStockPageFromCard = false;
	playingSoundWorld = nullptr;
	bytesNeededForMapLoad = 0;
	lastPacifierMsec = 0;
	pacifierBusy = false;
	pacifierUpdated = false;
	pacifierUpdateMsec = 0;
	assetQueueActive = false;
	assetQueueTotal = 0;
	assetQueueDone = 0;
	assetQueueStartProgress = 0.0f;
	iAmTheDukeActive = false;
	loadedMapPath.Empty();
	loadedEntityFilter.Empty();
	mapRunning = false;
	spawnClientCount = 1;
	objectiveFailed = false;
	drawingFrame = false;
	loadingFromInitView = false;
	restoringSaveGame = false;
	restoreSaveFile = nullptr;
	restoreSaveVersion = 0;
	commandDemoFile = nullptr;
	syncNextGameFrame = false;
	syncWaitLogged = false;
	cinematicStateKnown = false;
	lastCinematicState = false;
	ResetFramePacingStats();
	aviCaptureMode = false;
	aviDemoShortName.Empty();
	aviDemoFrameCount = 0.0f;
	aviDemoFrameNumber = 0;
	foregroundGui = nullptr;
	foregroundGuiHandler = nullptr;
	mainMenuGui = nullptr;
	retainedFadeActive = false;
	retainedFadeStartMsec = 0;
	retainedFadeMsec = 0;
	mapListGui = nullptr;
	restartMenuGui = nullptr;
	loadingGui = nullptr;
	introGui = nullptr;
	gameOverGui = nullptr;
	testGui = nullptr;
	takeNotesGui = nullptr;
	messageGui = nullptr;
	messageLegacyGui = nullptr;
	messageRestoreGui = nullptr;
	systemSettingsGui = nullptr;
	retainedHomeGui = nullptr;
	retainedMultiplayerGui = nullptr;
	retainedMultiplayerShown = false;
	retainedMultiplayerOverlayGui = nullptr;
	mainMenuFadeActive = false;
	mainMenuFadeHeld = false;
	mainMenuFadeStartMsec = -1;
	demoMenuGUI = nullptr;
	demoControlsOverlay = false;
	sessionDrawCount = 0;
	startupScreenMsec = -1;
	levelshotQueue.Clear();
	levelshotIdleMsec = 0;
	retainedPauseGui = retainedPauseKravokGui = retainedPauseEmberfallGui = nullptr;
	retainedLoadGameGui = retainedSaveGameGui = retainedRestartLevelGui = retainedRestartMenuGui = nullptr;
	retainedEmberfallLoadGameGui = retainedEmberfallSaveGameGui = retainedEmberfallRestartLevelGui = nullptr;
	retainedMpEscapeGui = retainedMpWelcomeGui = retainedMpSummaryGui = retainedMpBuyGui = retainedArenaPauseGui =
	    nullptr;
	retainedCardStockPage.Empty();
	retainedNewestSaveTime = 0;
	pendingCampaignPage = nullptr;
	pendingCampaignName.Empty();
	pendingCampaignApplyMsec = 0;
	pendingCampaignIssued = false;
	campaignRemountRetried = false;
	retainedDetailGui = nullptr;
	retainedDetailEntering = false;
	retainedDetailStartMsec = 0;
	retainedDetailEndMsec = 0;
	retainedDetailKind = 0;
	retainedDetailCampaign.Empty();
	solidWhiteMaterial = nullptr;
	wipeImageMaterial = nullptr;
	// The begin tic lies after the end tic, so the pair spans no tic at all.
	wipeBeginTic = 1;
	wipeEndTic = 0;
	wipeKeep = false;
	stopDepth = 0;
	stopPreservesWipe = false;
	lastCheckpointSlot = -1;
	mainMenuIntroPlaying = false;
}

// Commands are registered before the early return, so they exist even when a client starts without
// a running renderer. A later call can then do the rest, since nothing has been allocated at that
// point.
void kaSessionLocal::Init() {
	common->Printf("-------- Initializing Session --------\n");

	RegisterCommands();

	// The cvar makes the process headless just when it is exactly 1 and OpenGL is not running.
	// With net_serverDedicated 1 and a live renderer, headless is false and the GUIs load as for a
	// client; with 2 and no renderer, Init returns early unless Com_IsDedicatedServer says
	// otherwise.
	const bool dedicatedCVar = cvarSystem->GetCVarInteger("net_serverDedicated") == 1;
	const bool glRunning = renderSystem != nullptr && renderSystem->IsOpenGLRunning();
	const bool headless = Com_IsDedicatedServer() || (dedicatedCVar && !glRunning);
	if (!headless && !glRunning) {
		return;
	}

	// The world is the render system's; without one (or when it gives none) a map change fails
	// cleanly with "couldn't load".
	gameRenderWorld = renderSystem != nullptr ? renderSystem->AllocRenderWorld() : nullptr;
	// The game's world first, then the menus': the sound system numbers them 1 and 2.
	if (soundSystem != nullptr) {
		gameSoundWorld = soundSystem->AllocSoundWorld(gameRenderWorld);
		menuSoundWorld = soundSystem->AllocSoundWorld(gameRenderWorld);
	}

	if (headless) {
		common->Printf("Dedicated server: skipping client GUI preload.\n");
	} else {
		for (int i = 0; i < numMenuGameCVars; i++) {
			const menuGameCVar_t &row = menuGameCVars[i];
			// A cvar that exists already, for example from a saved config, keeps its value and
			// flags; the table's default goes in just for a missing one.
			if (cvarSystem->Find(row.name) == nullptr) {
				cvarSystem->SetCVarString(row.name, row.defaultValue, row.flags | MENU_GAME_CVAR_FLAGS);
			}
		}

		PrefetchRetainedScreens();
		mainMenuGui = FindSessionGui("guis/mainmenu.gui");
		if (mainMenuGui != nullptr) {
			PrimeMainMenuGuiResources();
		}

		if (declManager != nullptr) {
			// The previous flag is put back rather than set to false, so an Init that runs inside
			// a larger load does not end that load's state early.
			const bool insideLoad = declManager->GetInsideLoad();
			declManager->SetInsideLoad(true);
			PreloadRetainedScreens();
			declManager->SetInsideLoad(insideLoad);
		} else {
			PreloadRetainedScreens();
		}

		if (uiManager != nullptr) {
			mapListGui = uiManager->AllocListGUI();
			if (mapListGui != nullptr && mainMenuGui != nullptr) {
				mapListGui->Config(mainMenuGui, "mapList");
			}
			kaAsyncNetwork::client.GUIConfig(mainMenuGui, "serverList");
		}

		restartMenuGui = FindSessionGui("guis/restart.gui");
		gameOverGui = FindSessionGui("guis/gameover.gui");
		messageGui = FindSessionGui("guis/msg.gui");
		messageLegacyGui = messageGui;
		takeNotesGui = FindSessionGui("guis/takeNotes.gui");
		introGui = FindSessionGui("guis/intro.gui");

		InitDemoSystem();
		arenaCampaign.Init();
		if (common->IsInitialized()) {
			PrecacheRetainedLevelshots(true, true);
			PrecacheRetainedLevelshots(true, false);
		}
	}

	solidWhiteMaterial = declManager != nullptr ? declManager->FindMaterial("_white", true) : nullptr;
	// Native input is told before the pointer goes, and just when there is a page to drop. The
	// same order holds for testGui below, since both can be the target that
	// QueryNativeInputPublication reports.
	if (foregroundGui != nullptr) {
		velmor::NativeInputBeforeSessionChange();
		foregroundGui = nullptr;
	}
	if (testGui != nullptr) {
		velmor::NativeInputBeforeSessionChange();
		testGui = nullptr;
	}
	foregroundGuiHandler = nullptr;
	messageRestoreGui = nullptr;

	common->Printf("session initialized\n");
	common->Printf("--------------------------------------\n");
}

// The order matters. A pending save and a running capture are finished while the game and worlds
// still exist, then Stop and the recorder end, then the worlds are freed, and Clear comes last
// because it forgets the pointers needed by the steps before it. RunGameTic can also call this in
// the middle of a frame, when a command demo under capture runs out.
void kaSessionLocal::Shutdown() {
	FinishPendingSave(true);
	if (aviCaptureMode) {
		EndAVICapture();
	}

	Stop();
	if (renderDemoRecordState != RDR_IDLE) {
		StopRecordingRenderDemo();
	}

	playingSoundWorld = nullptr;
	if (soundSystem != nullptr) {
		// The sound system has to let go of the playing world before that world is freed below, or
		// it would be left holding a dangling pointer.
		soundSystem->SetPlayingSoundWorld(nullptr);
		if (gameSoundWorld != nullptr) {
			soundSystem->FreeSoundWorld(gameSoundWorld);
		}
		if (menuSoundWorld != nullptr) {
			soundSystem->FreeSoundWorld(menuSoundWorld);
		}
	} else {
		delete gameSoundWorld;
		delete menuSoundWorld;
	}
	gameSoundWorld = nullptr;
	menuSoundWorld = nullptr;
	// The render system owns the worlds it allocated; it destroys one it did not as well.
	if (renderSystem != nullptr) {
		renderSystem->FreeRenderWorld(gameRenderWorld);
	} else {
		delete gameRenderWorld;
	}
	gameRenderWorld = nullptr;
	// The renderer may be gone already: only the session's copy of the background goes.
	Session_ReleaseLoadingBackground(false);

	// Clear does not touch mapSpawnData, so it is emptied here. Each client slot is cleared, not
	// just the spawnClientCount in use, so no player's state carries over into a later Init.
	mapSpawnData.serverInfoDict.Clear();
	mapSpawnData.syncedCVarDict.Clear();
	for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
		mapSpawnData.clientUserInfo[i].Clear();
		mapSpawnData.clientPersistentInfo[i].Clear();
	}

	if (mapListGui != nullptr) {
		mapListGui->Shutdown();
		if (uiManager != nullptr) {
			uiManager->FreeListGUI(mapListGui);
		}
		mapListGui = nullptr;
	}

	arenaCampaign.Shutdown();
	ShutdownDemoSystem();

	Clear();
}

// latchedTic is the tic counter as read this frame and lastGameTic is how far the game has got;
// the gap between them is what the game owes. Sound and GUI events are handled before the early
// returns for demo playback, an open GUI, no map and network play, so menus stay alive while no
// tic runs here.
void kaSessionLocal::Frame() {
	FinishPendingSave(false);
	HandleVRFocusLoss();
	UpdateRetainedPageSound();
	UpdateSoundWorldFocus();
	if (soundSystem != nullptr) {
		soundSystem->Render();
	}

	// The map and GUI editors own the screen and the input while they run.
	if ((com_editors & (EDITOR_LEVEL | EDITOR_GUI)) != 0) {
		return;
	}

	Sys_GrabMouseCursor(!ConsoleActive() && !EditorActive());

	const int ticHz = common->GetUserCmdHz();
	if (aviCaptureMode) {
		// Counts output frames at 30 per second of game time. At 60 tics a second and
		// com_aviDemoTics 2, each pass adds 30 / (60 / 2) = 1; with com_aviDemoTics 1 it adds 0.5,
		// so the whole number moves on every second pass.
		aviDemoFrameCount += 30.0f / (static_cast<float>(ticHz) / static_cast<float>(com_aviDemoTics.GetInteger()));
		aviDemoFrameNumber = static_cast<int>(aviDemoFrameCount);
		if (console != nullptr) {
			console->ClearNotifyLines();
		}
	}

	const int now = com_ticNumber.load();
	if (latchedTic > now) {
		// The counter went back, as after a restart of the tic thread.
		latchedTic = now;
	}
	// The lowest counter value that counts as new work. With com_minTics 3 and lastGameTic 100
	// that is 103; with 1 or less it is the tic after the last one seen. A nonzero com_fixedTic
	// needs no new tic, so the current value will do.
	int minTic = com_minTics.GetInteger() > 1 ? lastGameTic + com_minTics.GetInteger() : latchedTic + 1;
	if (com_fixedTic.GetInteger() != 0) {
		minTic = latchedTic;
	}

	int plannedWaitMsec = 0;
	int actualWaitMsec = 0;
	if (aviCaptureMode) {
		// Captured frames must each see whole tics, so only capture waits for the tic thread.
		if (com_fixedTic.GetInteger() == 0) {
			minTic = lastGameTic + com_aviDemoTics.GetInteger();
			if (minTic > latchedTic) {
				plannedWaitMsec = common->GetUserCmdTime(minTic) - common->GetUserCmdTime(latchedTic);
			}
		}
		const int waitStart = Sys_Milliseconds();
		// A wakeup does not prove that enough tics have passed, so the counter is read again each
		// time round. With lastGameTic 100 and com_aviDemoTics 2 the loop ends once it reads 102
		// or more.
		for (;;) {
			latchedTic = com_ticNumber.load();
			if (latchedTic >= minTic) {
				break;
			}
			Sys_WaitForEvent(TRIGGER_EVENT_ONE);
		}
		actualWaitMsec = std::max(0, Sys_Milliseconds() - waitStart);
	} else {
		// No waiting here: when frames come faster than tics, the counter may not have moved, the
		// tic count below is 0 and the frame runs no game code.
		latchedTic = com_ticNumber.load();
	}

	GuiFrameEvents();

	if (playbackDemo != nullptr) {
		UpdateFramePacingStats(plannedWaitMsec, actualWaitMsec, 0);
		AdvanceRenderDemo(false);
		return;
	}

	if (!mapRunning || IsGUIActive()) {
		if (com_asyncInput.GetInteger() == 0 && usercmdGen != nullptr) {
			usercmdGen->GetDirectUsercmd();
		}
		if (mapRunning) {
			// The game does not advance under a GUI: closing it must not replay the time spent there.
			lastGameTic = latchedTic;
		}
		UpdateFramePacingStats(plannedWaitMsec, actualWaitMsec, 0);
		return;
	}

	// Networked games are advanced by the network code.
	if (NetworkActive()) {
		UpdateFramePacingStats(plannedWaitMsec, actualWaitMsec, 0);
		return;
	}

	// Single player, so just slot 0 is refreshed. The dictionary is copied into mapSpawnData, and
	// the modified flag is cleared last, so this is skipped until a user info cvar changes again.
	if ((cvarSystem->GetModifiedFlags() & CVAR_USERINFO) != 0) {
		const kaDict *userInfo = cvarSystem->MoveCVarsToDict(CVAR_USERINFO);
		if (userInfo != nullptr) {
			mapSpawnData.clientUserInfo[0] = *userInfo;
		}
		if (game != nullptr) {
			game->ApplyUserInfo(0, mapSpawnData.clientUserInfo[0], false);
		}
		cvarSystem->ClearModifiedFlags(CVAR_USERINFO);
	}

	int64_t count = static_cast<int64_t>(latchedTic) - lastGameTic;
	if (pendingHitchMsec > 0) {
		// Turns stalled time into tics the game will not replay, rounded down: 500 ms at 60 Hz is
		// 500 * 60 / 1000 = 30 tics. If the skip carries lastGameTic past latchedTic, the clamp
		// further down makes the tic count 0.
		const int64_t skip = static_cast<int64_t>(pendingHitchMsec) * ticHz / 1000;
		lastGameTic = ClampToInt(lastGameTic + skip);
		count -= skip;
	}
	// A negative hitch is dropped.
	pendingHitchMsec = 0;

	// Drops the oldest part of a long backlog so that a slow frame does not cause an even slower
	// one: the game loses that time and runs the newest MAX_TICS_PER_FRAME tics at most.
	if ((aviCaptureMode || latchedTic >= minTic) && count > MAX_TICS_PER_FRAME) {
		lastGameTic = latchedTic - MAX_TICS_PER_FRAME;
	}
	// Overrides the backlog and the cap above: with latchedTic 200 and com_fixedTic 3, lastGameTic
	// becomes 197 and three tics are due, however much real time went by. Capture does the same
	// with com_aviDemoTics, and com_fixedTic wins when both apply.
	if (com_fixedTic.GetInteger() > 0) {
		lastGameTic = latchedTic - com_fixedTic.GetInteger();
	} else if (aviCaptureMode) {
		lastGameTic = latchedTic - com_aviDemoTics.GetInteger();
	}

	// The game asked in its last tic to be brought back in step. The backlog is thrown away and
	// one tic is run: with latchedTic 210 and lastGameTic 200, lastGameTic becomes 209. If no
	// newer tic has arrived, the flag stays set and the next frame tries again; syncWaitLogged
	// keeps the waiting message from repeating.
	if (syncNextGameFrame) {
		if (latchedTic > lastGameTic) {
			if (com_showFramePacing.GetInteger() > 1) {
				common->Printf("syncNextGameFrame consuming next async tic (latched=%d, lastGameTic=%d)\n", latchedTic,
				               lastGameTic);
			}
			lastGameTic = latchedTic - 1;
			syncNextGameFrame = false;
			syncWaitLogged = false;
		} else if (com_showFramePacing.GetInteger() > 1 && !syncWaitLogged) {
			common->Printf("syncNextGameFrame waiting for next async tic (latched=%d, lastGameTic=%d)\n", latchedTic,
			               lastGameTic);
			syncWaitLogged = true;
		}
	} else {
		syncWaitLogged = false;
	}

	const int tics = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(latchedTic) - lastGameTic, 0, INT_MAX));
	if (com_showTics.GetBool()) {
		common->Printf("%i ", tics);
	}

	int ran = 0;
	for (int i = 0; i < tics; i++) {
		RunGameTic();
		// A tic can end the map or shut the session down, and more tics must not run after that. A
		// sync request also stops here, so that the next frame can discard the rest of the
		// backlog.
		if (!mapRunning || syncNextGameFrame) {
			break;
		}
		ran++;
	}
	// Once a game second of play, nothing loading: the software driver allocates and frees
	// megabyte buffers inside draws, and a new one that fits none of the holes the last ones left
	// raises the heap's top, so an idle client's resident size climbs by megabytes over minutes.
	// Handing the free pages back costs a fraction of a millisecond; mapping those buffers on their
	// own instead costs every uncapped frame a tenth of its time.
	ticsSinceHeapRelease += ran;
	if (ticsSinceHeapRelease >= std::max(ticHz, 1)) {
		ticsSinceHeapRelease = 0;
		Sys_ReleaseFreeHeapMemory();
	}
	UpdateFramePacingStats(plannedWaitMsec, actualWaitMsec, ran);
}

// Plays one tic: takes a command from the command demo or from live input, advances the game with
// it, logs the command with the game's hash, then carries out the session command the game
// returned. That last step can change or unload the map, so the caller has to look at mapRunning
// again afterwards.
void kaSessionLocal::RunGameTic() {
	usercmd_t cmd = {};
	bool fromDemo = false;
	int32_t recordedHash = 0;

	if (commandDemoFile != nullptr) {
		logCmd_t record;
		static_assert(sizeof(record) == 40, "a command demo stores 40-byte records");
		// A short read is taken as the end of the demo. Outside capture the function goes on with
		// fromDemo false, so this same tic already uses live input.
		if (commandDemoFile->Read(&record, sizeof(record)) != static_cast<int>(sizeof(record))) {
			common->Printf("Command demo completed at logIndex %i\n", logIndex);
			fileSystem->CloseFile(commandDemoFile);
			commandDemoFile = nullptr;
			if (aviCaptureMode) {
				EndAVICapture();
				// Shutting down unloads the map: there is no game left to run this tic in.
				Shutdown();
				return;
			}
		} else {
			// Records are stored little-endian, so the command and the hash are brought to the
			// machine's byte order before use.
			record.cmd.ByteSwap();
			cmd = record.cmd;
			recordedHash = LittleLong(record.consistencyHash);
			fromDemo = true;
		}
	}
	if (!fromDemo && usercmdGen != nullptr) {
		// TicCmd is asked for lastGameTic before the increment below, so the tic numbered 100 gets
		// command 100.
		cmd = com_asyncInput.GetBool() ? usercmdGen->TicCmd(lastGameTic) : usercmdGen->GetDirectUsercmd();
	}
	// A replayed tic uses up its time slot as a live one does, so a replay runs at game speed.
	lastGameTic++;

	if (game == nullptr) {
		return;
	}

	// One command per client slot; single player is client 0.
	usercmd_t cmds[MAX_ASYNC_CLIENTS] = {};
	cmds[0] = cmd;
	const int start = Sys_Milliseconds();
	gameTicResult_t result = game->AdvanceTic(cmds, 0, true, 0);
	time_gameFrame += Sys_Milliseconds() - start;
	// The module fills the text; never read past its buffer.
	result.sessionCommand[sizeof(result.sessionCommand) - 1] = '\0';

	// The same commands should give the same state. A different hash means the replay has drifted
	// from the recording, so it stops before this tic is logged or its session command is obeyed.
	if (fromDemo && result.consistencyHash != recordedHash) {
		common->Printf("Consistency failure on logIndex %i\n", logIndex);
		Stop();
		return;
	}

	// Once the log is full, logIndex stays where it is and later tics go unlogged, so the log
	// holds the earliest ones. Stats are sampled on tic 0 and every PLAYER_STAT_INTERVAL tics
	// after it, narrowed to 16 bits.
	if (logIndex < USERCMD_LOG_SIZE) {
		usercmdLog[logIndex].cmd = cmd;
		usercmdLog[logIndex].consistencyHash = result.consistencyHash;
		if (logIndex % PLAYER_STAT_INTERVAL == 0 && playerStatCount < PLAYER_STAT_LOG_SIZE) {
			for (int i = 0; i < 4; i++) {
				playerStatLog[playerStatCount].stats[i] = static_cast<int16_t>(result.stats[i]);
			}
			playerStatCount++;
		}
		logIndex++;
	}

	syncNextGameFrame = result.syncNextGameFrame;
	const bool inCinematic = game->InCinematic();
	if (com_showFramePacing.GetInteger() > 1 && (!cinematicStateKnown || inCinematic != lastCinematicState)) {
		common->Printf("cinematic %s (latched=%d, lastGameTic=%d, syncNextGameFrame=%d)\n",
		               inCinematic ? "entered" : "exited", latchedTic, lastGameTic, syncNextGameFrame ? 1 : 0);
	}
	cinematicStateKnown = true;
	lastCinematicState = inCinematic;
	if (syncNextGameFrame && com_showFramePacing.GetInteger() > 1) {
		common->Printf("syncNextGameFrame requested by game code (latched=%d, lastGameTic=%d)\n", latchedTic,
		               lastGameTic);
	}

	if (result.sessionCommand[0] == '\0') {
		return;
	}
	kaCmdArgs args;
	args.TokenizeString(result.sessionCommand, false);
	const kaStr command = args.Argv(0);
	if (command.Icmp("map") == 0 || command.Icmp("devmap") == 0) {
		const bool devmap = command.Icmp("devmap") == 0;
		kaStr path;
		kaStr filter;
		Session_NormalizeMapPathAndEntityFilter(args.Argv(1), args.Argv(2), path, filter, true);
		if (path.Length() == 0) {
			return;
		}
		// serverInfoDict outlives the map, so the key is deleted on a plain "map"; otherwise a
		// devmap's mark would stay on the maps after it. The players' persistent info is fetched
		// before MoveToNewMap, while the current game can still give it.
		if (devmap) {
			mapSpawnData.serverInfoDict.Set("devmap", "1");
		} else {
			// Persistent info carries the players' state into the next map of the campaign.
			const int clients = std::clamp(spawnClientCount, 0, MAX_ASYNC_CLIENTS);
			for (int i = 0; i < clients; i++) {
				mapSpawnData.clientPersistentInfo[i] = game->PersistentInfoOf(i);
			}
			mapSpawnData.serverInfoDict.Delete("devmap");
		}
		Session_ApplyEntityFilterToServerInfo(mapSpawnData.serverInfoDict, filter.c_str());
		MoveToNewMap(path.c_str());
	} else if (command.Icmp("nextMap") == 0) {
		// Inserted into the command buffer rather than run here, so the map does not change
		// underneath this tic. The disconnects below do the same, while endOfDemo runs at once.
		cmdSystem->BufferCommandText(CMD_EXEC_INSERT, "nextMap\n");
	} else if (command.Icmp("died") == 0) {
		UnloadMap();
		OpenRestartMenu();
	} else if (command.Icmp("disconnect") == 0) {
		cmdSystem->BufferCommandText(CMD_EXEC_INSERT, "stoprecording ; disconnect\n");
	} else if (command.Icmp("endOfDemo") == 0) {
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "endOfDemo");
	} else if (command.Icmp("objectiveFailed") == 0) {
		objectiveFailed = true;
	} else if (command.Icmp("endOfGame") == 0) {
		if (gameOverGui != nullptr) {
			SetGUI(gameOverGui, nullptr);
		} else {
			cmdSystem->BufferCommandText(CMD_EXEC_INSERT, "stoprecording ; disconnect\n");
		}
	}
}

// Returns true when the event was used up. The order is the priority: retained UI events, a key
// that opens the menu, the console, a retained page, the test GUI, the foreground GUI, then the
// game's key bindings. Console work may change the session, so NativeInput_SessionCurrent is asked
// again after it before going on.
bool kaSessionLocal::ProcessEvent(const sysEvent_s *event) {
	if (event == nullptr || !NativeInput_SessionCurrent()) {
		return false;
	}
	if (event->evType == SE_RETAINED_UI) {
		return RetainedUI_ProcessEvent(event);
	}

	const bool keyDown = event->evType == SE_KEY && event->evValue2 != 0;
	// Applies just when no page is open. Escape with the console down is left to the console,
	// while the two joystick keys skip that test, close the console and open the menu in one
	// press.
	if (foregroundGui == nullptr && testGui == nullptr && !RetainedPageActive() && keyDown &&
	    ((event->evValue == K_ESCAPE && !ConsoleActive()) || event->evValue == K_JOY7 || event->evValue == K_JOY8)) {
		if (console != nullptr) {
			console->Close();
		}
		if (NativeInput_SessionCurrent()) {
			if (playbackDemo != nullptr) {
				OpenDemoMenu(false);
			} else if (game != nullptr) {
				kaUserInterface *gui = nullptr;
				// The game decides what Escape means: 1 asks for the session's menu, 2 for the GUI
				// it wrote into gui, and other values open nothing. The event is used up in each
				// case.
				switch (game->HandleEscape(gui)) {
				case 1:
					StartMenu(false);
					break;
				case 2:
					SetGUI(gui, nullptr);
					break;
				default:
					break;
				}
			} else {
				StartMenu(false);
			}
		}
		return true;
	}

	if (console != nullptr && console->ProcessEvent(event, false)) {
		if (NativeInput_SessionCurrent()) {
			RetainedUI_FrameInput();
		}
		return true;
	}
	if (!NativeInput_SessionCurrent()) {
		return false;
	}

	if (RetainedPageActive()) {
		return RetainedUI_ProcessEvent(event);
	}
	if (testGui != nullptr) {
		if (keyDown && event->evValue == K_ESCAPE) {
			TestGUI(nullptr);
			return true;
		}
		const int time = com_frameRealTime > 0 ? com_frameRealTime : com_frameTime;
		const char *command = testGui->HandleEvent(event, time, nullptr);
		if (command != nullptr && command[0] != '\0') {
			bool close = false;
			// The page's actions may replace the text the event returned.
			const kaStr commandText = command;
			if (UI_DispatchApplicationActions(testGui, commandText.c_str(), close)) {
				// The session takes what the page asked of it; a page flooding requests cannot hold the frame.
				kaUserInterface *page = testGui;
				kaStr request;
				for (int i = 0; i < 256 && UI_TakeSessionRequest(page, commandText.c_str(), request); i++) {
					HandleRetainedSessionRequest(page, request.c_str());
				}
				// A request may have put another page in place, so the close applies just if the
				// page that asked for it is still the test GUI.
				if (close && testGui == page) {
					TestGUI(nullptr);
				}
			} else {
				common->Printf("testGui event returned: '%s'\n", commandText.c_str());
			}
		}
		return true;
	}
	if (foregroundGui != nullptr) {
		return MenuEvent(event);
	}
	if (mapRunning) {
		// Just key presses are used up during play; releases and other events return false to the
		// caller.
		if (keyDown) {
			kaKeyInput::ExecKeyBinding(event->evValue);
			return true;
		}
		return false;
	}
	// With no page and no map, the console gets a second offer, this time with true as its second
	// argument where the first passed false.
	return console != nullptr && console->ProcessEvent(event, true);
}

// Collects stalls until the next Frame that gets as far as running tics, which takes them off the
// backlog. Two stalls of 300 ms add up to 600, or 36 tics at 60 Hz.
void kaSessionLocal::TimeHitch(int msec) {
	// Summed wide: many long stalls before a frame must not wrap into a negative hitch.
	pendingHitchMsec = ClampToInt(static_cast<int64_t>(pendingHitchMsec) + msec);
}

const char *kaSessionLocal::GetCurrentMapName() {
	return loadedMapPath.c_str();
}

// A network client reports its own number; single player and a server that is not dedicated report
// 0. A dedicated server reports the client named by net_serverDrawClient, or -1 when that client
// is not in the game.
int kaSessionLocal::GetLocalClientNum() {
	if (kaAsyncNetwork::client.IsActive()) {
		return kaAsyncNetwork::client.GetLocalClientNum();
	}
	if (!kaAsyncNetwork::server.IsActive() || !IsDedicatedServer()) {
		return 0;
	}
	const int drawClient = cvarSystem->GetCVarInteger("net_serverDrawClient");
	return kaAsyncNetwork::server.IsClientInGame(drawClient) ? drawClient : -1;
}

bool kaSessionLocal::IsDedicatedServer() {
	if (Com_IsDedicatedServer()) {
		return true;
	}
	return cvarSystem->GetCVarInteger("net_serverDedicated") == 1 &&
	       (renderSystem == nullptr || !renderSystem->IsOpenGLRunning());
}

void kaSessionLocal::HandleVRFocusLoss() {
	// Asked before the other tests, so a focus loss taken during a load, under a menu or in a
	// network game is dropped here and does not bring up the menu later.
	if (!VR_ConsumeFocusLoss()) {
		return;
	}
	if (!cvarSystem->GetCVarBool("vr_pauseOnFocusLoss") || !mapRunning || mapChangeLoading || IsGUIActive() ||
	    playbackDemo != nullptr || EditorActive() || NetworkActive()) {
		return;
	}
	common->Printf("VR: the headset lost input focus; single player is paused on the menu\n");
	StartMenu(false);
}

void kaSessionLocal::HandleAppResume(bool) {}

void kaSessionLocal::Session_AppForeground(int foreground) {
	if (kaAsyncNetwork::client.IsActive()) {
		kaAsyncNetwork::client.ApplicationResumed(foreground);
	}
}

// False means the wrong thread asked, and publication is left untouched. True just means the
// fields are filled in; deliverable tells whether input may go to the target. testGui comes before
// foregroundGui, as in ProcessEvent, and a retained page makes it undeliverable because such pages
// take events ahead of both.
bool kaSessionLocal::QueryNativeInputPublication(velmor::NativeSessionPublication &publication) {
	if (!Sys_EventDispositionBoundThread()) {
		return false;
	}
	kaUserInterface *target = testGui != nullptr ? testGui : foregroundGui;
	publication.targetGui = target;
	publication.transition = velmor::NativeInputSessionTransition();
	publication.deliverable = publication.transition != 0 && target != nullptr && !mapChangeLoading &&
	                          !restoringSaveGame && com_asyncInput.GetInteger() == 0 &&
	                          !velmor::Console_BlocksNativeInput() && !RetainedPageActive();
	return true;
}

namespace velmor {
bool Session_QueryNativeInputPublication(NativeSessionPublication &publication) {
	return sessLocal.QueryNativeInputPublication(publication);
}
} // namespace velmor

bool Session_FinishPendingSave() {
	return sessLocal.FinishPendingSave(true);
}

// Without a dictionary the key itself comes back, or an empty string for a null key, so in that
// case the result can be printed without a null test.
const char *Session_Translate(const char *key) {
	const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr;
	if (dict == nullptr) {
		return key != nullptr ? key : "";
	}
	return dict->GetString(key);
}

// Text equal to the key counts as missing, because Session_Translate hands the key back when there
// is no dictionary. Null and empty texts also give the fallback.
const char *Session_TranslateOr(const char *key, const char *fallback) {
	const char *text = Session_Translate(key);
	return text == nullptr || text[0] == '\0' || (key != nullptr && std::strcmp(text, key) == 0) ? fallback : text;
}

int Session_GuiTime() {
	return com_frameRealTime > 0 ? com_frameRealTime : com_frameTime;
}

// Out-of-range numbers stick at the int limits: "99999999999" gives INT_MAX. Parsing stops at the
// first character that does not fit, so "12abc" gives 12, and null or text without a leading
// number gives 0.
int Session_ParseSaturatedInt(const char *text) {
	const long long value = std::strtoll(text != nullptr ? text : "", nullptr, 10);
	return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}
