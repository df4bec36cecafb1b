#pragma once

#include <climits>
#include <cstdint>

#include "engine/net/usercmd/Usercmd.h"
#include "engine/save/DemoFile.h"
#include "engine/session/FramePacing.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionDemoLibrary.h"
#include "engine/session/loading/LoadingPresentation.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "renderer/world/RenderWorld.h"

class kaDemoFile;
class kaFile;
class kaListGUI;
class kaMaterial;
class kaRenderWorld;
class kaSoundWorld;

namespace velmor {

struct NativeSessionPublication;

} // namespace velmor

static constexpr int MAX_ASYNC_CLIENTS = 32;
// One hour of tics at 60 a second; the statistics log keeps every 30th of them.
static constexpr int USERCMD_LOG_SIZE = 216000;
static constexpr int PLAYER_STAT_INTERVAL = 30;
static constexpr int PLAYER_STAT_LOG_SIZE = USERCMD_LOG_SIZE / PLAYER_STAT_INTERVAL;
// A frame runs at most this many game tics; older ones are dropped.
static constexpr int MAX_TICS_PER_FRAME = 10;

struct mapSpawnData_t {
	kaDict serverInfoDict;
	kaDict syncedCVarDict;
	kaDict clientUserInfo[MAX_ASYNC_CLIENTS];
	kaDict clientPersistentInfo[MAX_ASYNC_CLIENTS];
	usercmd_t settleUsercmds[MAX_ASYNC_CLIENTS];
};

struct logCmd_t {
	usercmd_t cmd;
	int32_t consistencyHash;
};

struct logStats_t {
	int16_t stats[4];
};

/*
==============================================================
	kaSessionLocal: the one session, `sessLocal`. Its logs make it
	several megabytes, so it only ever exists as that static object.
==============================================================
*/
class kaSessionLocal : public kaSession {
public:
	kaSessionLocal();
	~kaSessionLocal() override;
	kaSessionLocal(const kaSessionLocal &) = delete;
	kaSessionLocal &operator=(const kaSessionLocal &) = delete;

	// kaSession
	void Init() override;
	void Shutdown() override;
	void Stop() override;
	void UpdateScreen(bool releaseMouse) override;
	void PacifierUpdate() override;
	void BeginLoadingAssetQueue(int count) override;
	void AdvanceLoadingAssetQueue(int done) override;
	void EndLoadingAssetQueue() override;
	void Frame() override;
	bool IsMultiplayer() override;
	bool IsLoadingSaveGame() const override;
	bool IsGUIActive() const override;
	kaUserInterface *GetActiveGUI() const override;
	bool IsMainMenuIntroPlaying() const override;
	bool ProcessEvent(const sysEvent_s *event) override;
	void StartMenu(bool playIntro) override;
	void SetGUI(kaUserInterface *gui, HandleGuiCommand_t handle) override;
	void GuiFrameEvents() override;
	const char *MessageBox(msgBoxType_t type, const char *message, const char *title, bool wait,
	                       const char *fireYes, const char *fireNo, bool network) override;
	void StopBox() override;
	void DownloadProgressBox(backgroundDownload_s *download, const char *title, int progressStart,
	                         int progressEnd) override;
	void SetPlayingSoundWorld() override;
	void TimeHitch(int msec) override;
	bool SaveForSuspension() override;
	const char *GetCurrentMapName() override;
	int GetSaveGameVersion() override;
	void ExitMenu() override;
	int GetRenderDemoPlayFrames() const override { return renderDemoPlayFrames; }

	// Session object and frame.
	void Clear();
	void RunGameTic();
	int GetLocalClientNum();
	bool IsDedicatedServer();
	void HandleVRFocusLoss();
	void HandleAppResume(bool resumed);
	void Session_AppForeground(int foreground);
	bool QueryNativeInputPublication(velmor::NativeSessionPublication &publication);
	bool IsMapRunning() const { return mapRunning; }
	// Registers the console commands; the server registers only its own few.
	void RegisterCommands();

	// Frame pacing statistics.
	void UpdateFramePacingStats(int plannedWaitMsec, int actualWaitMsec, int gameTics);
	void ResetFramePacingStats();
	void PrintFramePacingSnapshot(const char *label);
	void SampleMultiplayerFramePacing();

	// Map change.
	void MoveToNewMap(const char *mapPath);
	void UnloadMap();
	// False when the start is refused (a server or client active, no map), after saying why.
	bool StartNewGame(const char *mapName, bool devmap, const char *entityFilter);
	void ExecuteMapChange(bool noFadeWipe = false);
	// A save game's map change; false, with the session stopped, when its restore threw.
	bool ExecuteSaveGameMapChange(const char *saveName);
	void StopPreservingWipe();
	// Stop and StopPreservingWipe; nested calls keep the outermost call's wipe choice.
	void StopInternal(bool preserveWipe);
	// No wipe is drawn until the next one starts.
	void ClearWipe();
	// The single-player loading screen waits for a key; true when it played its sounds.
	bool RunLoadingContinueGate();

	// Screen drawing.
	void UpdateSoundWorldFocus();
	void UpdateRetainedPageSound();
	void Draw();
	void StartWipe(const char *material, bool keep);
	void CompleteWipe();
	void DrawWipeModel();
	void DrawCmdGraph();
	bool IsIAmTheDukeActive() const;
	void ToggleIAmTheDuke();
	void DrawIAmTheDukeOverlay();
	void DrawLevelshotGuide();

	// Demo files.
	// Rewrites "demos/<file>" as "<file>_compressed.demo" in scheme 0 to 4; results are printed.
	void CompressDemoFile(const char *scheme, const char *file);

	// Menus.
	bool MenuEvent(const sysEvent_s *event);
	void OpenRestartMenu();
	void TestGUI(const char *path);
	kaUserInterface *GetActiveMenu() const { return foregroundGui; }
	kaUserInterface *GetMainMenuGui() const { return mainMenuGui; }
	kaSoundWorld *GetMenuSoundWorld() const { return menuSoundWorld; }
	// Makes the world the one that is heard, before focus muting.
	void SetPlayingSoundWorld(kaSoundWorld *world);
	kaUserInterface *FindRetainedGui(const char *path, bool unique = false, bool checkHandOffs = false);
	bool RetainedPageActive() const;
	void SelectMessageBox(bool retained);
	void RetireRetainedMultiplayer(bool release);
	void PrefetchRetainedScreens();
	void PrefetchRetainedNextPages();
	void WarmRetainedPages();
	void PreloadRetainedScreens();
	void PrimeMainMenuGuiResources();

	// Save games and demos.
	// Advances the pending save (waiting for it when asked); true when none is pending any more.
	bool FinishPendingSave(bool wait);
	// The ".save" files of "savegames" in "fs_game", names without extension; the times come newest
	// first (ties by index).
	struct saveGameTime_t {
		int index;
		int64_t time;
	};
	void GetSaveGameList(kaList<kaStr> &names, kaList<saveGameTime_t> &times);
	// Makes a save name safe as a file name in place; empty when nothing valid is left.
	static void ScrubSaveGameFileName(kaStr &name);
	bool SaveGame(const char *name, int kind);
	bool LoadGame(const char *name);
	void ShowSaveRestoreFailure(const char *name);
	// ---- save writer, storage and finish steps (SessionSaveGame.cpp, SessionSaveStorage.cpp) ----
	kaStr GetAutoSaveName(const char *map) const;
	// Reloads the engine and resumes the renderer-restart save afterwards.
	void QueueRendererRestart();
	int64_t lastSaveTime = 0; // seconds since the epoch of the last completed save
	// ---- checkpoint jobs and the pending save (SessionSaveJobs.cpp) ----
	// Tests put in a scripted clock and sleep for the pending save; null puts the platform's back.
	static void OverridePendingSaveClock(int (*milliseconds)(), void (*sleep)(int msec));
	// ---- loader (SessionLoadGame.cpp) ----
	// How far the last load came, for the menus' failure text: 0 done (or none), 1 started, 2 file
	// opened, 3 map unavailable, 4 payload wire ABI mismatch, 5 the restore failed in the map change.
	int32_t saveLoadStatus = 0;
	// ---- save management and commands (SessionSaveCommands.cpp) ----
	// Removes a slot's files; false only for a name that is no slot.
	bool DeleteGame(const char *name);
	// The first name of a numbered pattern (one integer conversion) that names no readable content.
	kaStr FindUnusedFileName(const char *pattern);
	// ---- command demos (SessionCmdDemo.cpp) ----
	// Every caller passes false for the second argument.
	void WriteCmdDemo(const char *path, bool unused);
	void SaveCmdDemoToFile(kaFile *file);
	// On success the header is in mapSpawnData and the file stands at the first command record.
	bool LoadCmdDemoFromFile(kaFile *file, kaStr &error);
	bool ValidateCmdDemoFile(const char *path, kaStr &error);
	void StartPlayingCmdDemo(const char *name);
	void TimeCmdDemo(const char *name);

	// ---- demo library (SessionDemoLibrary.cpp) ----
	void ScanDemoLibrary();
	void RefreshDemoLibrary();
	bool PlayDemoLibraryEntry(int index);
	bool DeleteDemoLibraryFile(const demoLibraryEntry_t &entry);
	kaList<demoLibraryEntry_t> demoLibrary;
	kaStr demoFilter;       // "all" after InitDemoSystem
	kaStr demoSelectedPath; // the entry selected in the demo menu; empty when none

	// ---- demo menu and unified demo controls (SessionDemoMenu.cpp) ----
	void InitDemoSystem();
	void ShutdownDemoSystem();
	bool IsDemoPlaybackActive() const;
	void StopDemoPlayback();
	void OpenDemoMenu(bool browse);
	void CloseDemoMenu();
	void UpdateDemoMenuGui();
	void RefreshDemoLibraryList();
	bool HandleDemoMenuCommand(const char *text);
	void SetDemoPaused(bool paused);
	void ToggleDemoPaused();
	void SetDemoSpeed(float speed);
	bool SkipDemoMS(int deltaMS);
	void StepDemo();
	kaUserInterface *demoMenuGUI = nullptr;       // "guis/demo_menu.gui"; null when it could not be created
	kaListGUI *demoListGUI = nullptr;             // the menu's list "demoList"
	kaUserInterface *demoMenuReturnGUI = nullptr; // active when the menu opened; restored on close
	bool demoControlsOverlay = false;             // draw the menu over the playing demo
	bool demoBrowserMode = false;                 // the library browser rather than the playback controls
	bool demoMenuOverPlayback = false;            // opened over a playing demo, which it paused
	bool demoResumeOnClose = false;               // the demo was running when the menu paused it

	// ---- render-demo recording (SessionRenderDemoRecord.cpp) ----
	enum renderDemoRecordState_t { RDR_IDLE = 0, RDR_ARMED = 1, RDR_RECORDING = 2, RDR_SUSPENDED = 3 };
	// One level of a render demo, as recorded or as played.
	struct renderDemoSegment_t {
		int32_t startFrame = 0; // frames completed before the segment
		int32_t startMS = -1;   // -1 until known
		kaStr mapName;
		kaStr filterName;
		kaStr reasonText;
	};
	void StartRecordingRenderDemo(const char *path);
	void StopRecordingRenderDemo();
	void DemoShot(const char *path);
	bool OpenRenderDemoRecordFile();
	void BeginRenderDemoSegment(const char *reason);
	// Around a map change of a single-player recording: it goes on in a new segment.
	void SuspendRenderDemoRecording();
	void ContinueRenderDemoAfterMapChange();
	void EndRenderDemoRecordFrame();
	void WriteRenderDemoKeyframe();
	void CheckRenderDemoRecordHealth();
	void PrintRenderDemoRecordStatus();
	int renderDemoRecordState = RDR_IDLE;
	kaDemoFile *renderDemoRecordFile = nullptr; // owned; null until the first segment begins
	kaStr renderDemoRecordPath;
	int32_t renderDemoRecordFrames = 0;
	int64_t renderDemoRecordElapsedUS = 0;
	int32_t renderDemoRecordStartMs = 0;
	kaList<renderDemoSegment_t> renderDemoRecordSegments;
	kaStr renderDemoPendingReason; // why the recording's next segment starts
	double renderDemoLastFrameClockUS = 0.0;
	int32_t renderDemoLastRecordedDraw = INT32_MIN;
	int32_t renderDemoHealthCheckMs = 0;
	int64_t renderDemoLastKeyframeUS = 0;

	// ---- render-demo playback (SessionRenderDemoPlay.cpp) ----
	void StartPlayingRenderDemo(kaStr path);
	void AdvanceRenderDemo(bool singleFrame);
	void StopPlayingRenderDemo();
	void TimeRenderDemo(const char *path, bool preload);
	void ResetRenderDemoPlaybackSession();
	bool ProcessRenderDemoSessionRecord(bool &finished);
	bool CompleteRenderDemoFrame();
	int RenderDemoFramesToMS(int frames);
	int RenderDemoCurrentTimeMS();
	double RenderDemoCaptureStepUS();
	double RenderDemoPlaybackElapsedUS();
	void SyncRenderDemoPlayClock();
	void CloseRenderDemoLevelLoad();
	kaStr renderDemoName;
	int32_t renderDemoPlayFrames = 0;
	renderView_s renderDemoView;
	int32_t renderDemoViewTimeOffset = INT32_MIN;
	int32_t renderDemoFirstViewTime = 0;
	int64_t renderDemoTimeUS = 0;
	int64_t renderDemoPrevTimeUS = 0;
	int32_t renderDemoPendingFrameUS = -1;
	double renderDemoClockUS = 0.0;
	double renderDemoLastTickUS = -1.0;
	float renderDemoSpeed = 1.0f;
	bool renderDemoPaused = false;
	bool renderDemoStepPending = false;
	bool renderDemoFrameOpen = false;
	bool renderDemoHasHeader = false;
	int32_t renderDemoUserCmdHz = 0;
	bool renderDemoFrameTimes = false;
	kaDict renderDemoSummary;
	kaList<renderDemoSegment_t> renderDemoSegments;
	int32_t renderDemoSegmentIndex = -1;
	kaStr renderDemoMap;
	bool renderDemoLevelLoadOpen = false;
	demoTimeline_t renderDemoTimeline;
	bool renderDemoTimelineUsable = false;
	// Every block is there but the index after them is cut: the file ends early.
	bool renderDemoTrailerCut = false;
	int32_t renderDemoKnownDurationMS = -1; // kept across playbacks
	kaStr renderDemoKnownDurationName;      // kept across playbacks
	int32_t renderDemoTimeDemo = 0;         // 0 normal playback, 1 timing, 2 timing and quit afterwards
	int32_t renderDemoTimeDemoStartMs = 0;

	// ---- render-demo seeking and recovery (SessionRenderDemoSeek.cpp) ----
	void ProcessRenderDemoSeekBudget();
	void FinishRenderDemoSeek();
	int RenderDemoTimelineEntryAt(int ms) const;
	bool JumpRenderDemoToEntry(int index);
	bool ResumeRenderDemoAfterDamage();
	bool SeekRenderDemoSegment(int direction);
	kaStr RenderDemoSegmentLabel() const;
	// The seek request of the demo controls: a multi-view demo seeks itself, a render demo starts
	// the seek that ProcessRenderDemoSeekBudget carries out.
	bool SeekDemoMS(int ms);
	bool renderDemoSeeking = false;
	bool renderDemoSeekRestart = false;
	bool renderDemoSeekWaitFrame = false;
	bool renderDemoSeekDeadlineHit = false;
	bool renderDemoSeekMuted = false;
	bool renderDemoSeekSavedMute = false;
	int32_t renderDemoSeekTargetMS = 0;
	int32_t renderDemoSeekDeadlineMs = 0;
	int32_t renderDemoPendingSeekEntry = -1;
	int32_t renderDemoSeekStartMs = 0;

	// ---- AVI capture (SessionAviCapture.cpp) ----
	void BeginAVICapture(const char *name);
	void EndAVICapture();
	void AVIGame(const char *name);
	void AVIRenderDemo(const char *name);
	void AVICmdDemo(const char *name);
	bool aviCaptureMode = false;
	kaStr aviDemoShortName;
	float aviDemoFrameCount = 0.0f;
	int32_t aviDemoFrameNumber = 0;

	// Tests put in a scripted clock for render demos (microseconds of the tick clock, and
	// Sys_Milliseconds); null puts the platform's back.
	static void OverrideRenderDemoClock(double (*microseconds)(), int (*milliseconds)());

	// Map commands and loading.
	bool RestartLevelAtSkill(int skill);
	void LoadLoadingGui(const char *name);
	void ShowLoadingGui();
	kaUserInterface *SelectRetainedLoadingGui(kaUserInterface *legacyGui, bool multiplayer);
	// Milliseconds spent drawing the first view unseen; 0 when nothing was drawn.
	int WarmFirstGameFrame();
	void ResetLoadingAssetQueue();
	// The load-size figure the loading bar's byte target divides by.
	int GetBytesNeededForMapLoad(const char *mapName);
	void SetBytesNeededForMapLoad(const char *mapName, int bytesRead);
	void SetRetainedLoadingPhase(int phase, const char *countText);
	void ClearRetainedLoadingHold();
	void PrecacheRetainedLevelImages();
	void PrecacheRetainedLevelshots(bool force, bool mapEntriesOnly);
	void QueueRetainedLevelshot(const char *name, bool registerMaterial);
	void PrepareRetainedLevel(const char *mapPath, bool multiplayer);
	void PrefetchRetainedLevel();
	void SettleRetainedLevelPrefetch();
	bool BeginRetainedLoadingHold();
	void FadeRetainedLoadingHold(const char *reason);
	void UpdateRetainedLoadingHold();
	void PublishRetainedLoadingCount();
	void PublishRetainedLoadingTip(bool first);
	void PublishRetainedLoadingIcon(int slot, const char *materialName);
	void ClearRetainedLoadingRoster();
	void NoteRetainedLoadingPlayer(const kaDict &userInfo);
	void NoteRetainedLoadingConnecting(int count);
	void PublishRetainedLoadingServer(const kaDict &serverInfo);

	// Campaigns and chapters.
	void SelectCampaign(const char *identifier, bool start, bool chapters);
	void RemountCampaign(const char *identifier, bool start, bool chapters, kaUserInterface *page);
	bool CanRemountCampaign();
	void ReloadEngineForCampaign(const char *identifier, const char *gameDir, const char *baseDir, bool start,
	                             bool chapters);
	void CampaignRemounted();
	void UpdatePendingCampaignRemount();
	void OpenCampaignSelector(bool campaigns, bool fromArena, bool fromChapters);
	// addOn: 1 the add-on, 0 the base campaign, negative as "fs_emberfallActive" says.
	bool OpenRetainedCampaignSkill(int addOn);
	void BeginRetainedCampaignSkill(kaUserInterface *page, const char *identifier, bool leaving, bool chapters);
	bool HandleStockCampaignCommand(kaUserInterface *page, const char *command);
	void RecordCampaignChapter();
	bool StartCampaignChapter(int chapter);
	void PublishCampaignChapters(kaUserInterface *page, int selected);
	bool OpenRetainedCampaignChapters();
	void CampaignSummaryShots(kaStr &firstShot, kaStr &furthestShot);

	// Renderer restarts.
	bool CanSaveForRendererRestart();
	bool SaveForRendererRestart();

	// Retained pages, which the server never shows.
	void PublishRetainedPauseState(kaUserInterface *page);
	bool PublishRetainedPlayerSetup(kaUserInterface *page);
	bool OpenRetainedPlayerSetup(kaUserInterface *page);
	bool RetainedDetailStick(kaUserInterface *page, float vertical, float seconds);
	bool TurnRetainedPlayerSetup(kaUserInterface *page, float horizontal, float seconds);
	void HandleRetainedPlayerSetupRequest(kaUserInterface *page, const char *payload);
	bool OpenSystemSettings();
	bool ReturnSystemSettings();
	void CloseSystemSettings();
	bool RetainedAudioAvailable();
	bool OpenRetainedAudio();
	void PublishRetainedAudio(kaUserInterface *page);
	void HandleRetainedAudioRequest(kaUserInterface *page, const char *request);
	bool RetainedGameAvailable();
	bool OpenRetainedGame();
	void HandleRetainedGameRequest(kaUserInterface *page, const char *request);
	bool RetainedControlsAvailable();
	bool OpenRetainedControls();
	bool RetainedControlsKey(const sysEvent_s *event);
	void PublishRetainedControls(kaUserInterface *page);
	void HandleRetainedControlsRequest(kaUserInterface *page, const char *request);
	kaUserInterface *RetainedHomeDocument(kaUserInterface *&slot, const char *path);
	void UpdateRetainedHome();
	void BeginRetainedSubpage(kaUserInterface *page, bool deeper, int subpage);
	void UpdateRetainedSubpage();
	void PresentRetainedSubpage(bool deeper, int subpage);
	bool RetainedSubpageEvent(const sysEvent_s *event);
	void HandleRetainedSessionRequest(kaUserInterface *page, const char *request);
	bool BeginRetainedPage(const char *request);
	void UpdateRetainedPage();
	void ReturnRetainedPage();
	void ReturnRetainedSinglePlayerHome();
	void DrawRetainedPageHome(int time);
	bool RefreshRetainedSaveList();
	void BuildRetainedSaveList(kaUserInterface *page, int selection);
	bool RetainedSaveGame();
	void PublishRetainedLoadPage(kaUserInterface *page);
	void PublishRetainedLoadRows(kaUserInterface *page);
	void PublishRetainedLoadSave(kaUserInterface *page, const char *messageKey);
	void HandleRetainedLoadRequest(kaUserInterface *page, const char *request);
	void PublishRetainedSavePage(kaUserInterface *page);
	void PublishRetainedSaveSelection(kaUserInterface *page, bool keepEntry);
	void HandleRetainedSaveRequest(kaUserInterface *page, const char *request);
	void HandleRetainedRestartRequest(kaUserInterface *page, const char *request);
	void PublishRetainedCredits(kaUserInterface *page);
	kaUserInterface *RetainedArenaPage();
	void HandleRetainedArenaRequest(kaUserInterface *page, const char *request);
	kaUserInterface *RetainedMultiplayerPage();
	bool OpenRetainedMultiplayerPage(const char *from);
	void HandleRetainedMultiplayerPageRequest(kaUserInterface *page, const char *request);
	void UpdateRetainedMultiplayerPage();
	kaUserInterface *RetainedSettingsPage();
	bool OpenRetainedSettingsPage(const char *section);
	void HandleRetainedSettingsPageRequest(kaUserInterface *page, const char *request);
	void UpdateRetainedSettingsPage();
	kaUserInterface *RetainedCreateServerPage();
	void OpenRetainedCreateServer();
	void PublishRetainedCreateServer(kaUserInterface *page);
	void PublishRetainedCreateMaps(kaUserInterface *page);
	void PublishRetainedCreateBans(kaUserInterface *page);
	void HandleRetainedCreateServerRequest(kaUserInterface *page, const char *request);
	kaUserInterface *RetainedJoinGamePage();
	void OpenRetainedJoinGame();
	void UpdateBrowserTooltip();
	void PublishRetainedJoinGame(kaUserInterface *page);
	void UpdateRetainedJoinGame();
	void UpdateRetainedNotices();
	void HandleRetainedNoticeAction(kaUserInterface *page, int slot);
	void PublishRetainedJoinDetail(kaUserInterface *page);
	void HandleRetainedJoinGameRequest(kaUserInterface *page, const char *request);
	void PublishRetainedMods(kaUserInterface *page);
	void SelectRetainedMod(kaUserInterface *page, int row);
	kaUserInterface *RetainedDemosPage();
	void OpenRetainedDemos();
	void PublishRetainedDemosPage(kaUserInterface *page);
	void PublishRetainedDemoRows(kaUserInterface *page);
	void PublishRetainedDemoSelection(kaUserInterface *page);
	void HandleRetainedDemosRequest(kaUserInterface *page, const char *request);
	void UpdateRetainedMultiplayer();
	void HandleRetainedMultiplayerRequest(kaUserInterface *page, const char *request);
	void BeginRetainedSummaryChat(bool focus);
	void EndRetainedSummaryChat(bool send);
	void PublishRetainedSummaryChat();
	bool RetainedSummaryChatEvent(const sysEvent_s *event);

	// ---- shared state; see the field notes of the session object ----
	kaSoundWorld *menuSoundWorld = nullptr;
	int32_t pendingHitchMsec = 0;
	bool mapChangeLoading = false;
	bool retainedLoadingActive = false;
	kaSoundWorld *playingSoundWorld = nullptr;
	// A retained page was in front at the last frame, and the game's sound was paused for it.
	bool retainedPageHeard = false;
	bool retainedPagePausedGame = false;
	int32_t bytesNeededForMapLoad = 0;
	int32_t lastPacifierMsec = 0;
	bool pacifierBusy = false; // re-entry guard of PacifierUpdate
	bool pacifierUpdated = false;
	int32_t pacifierUpdateMsec = 0;
	velmor::LoadingFramePacer loadingPacer;
	bool assetQueueActive = false;
	int32_t assetQueueTotal = 0;
	int32_t assetQueueDone = 0;
	float assetQueueStartProgress = 0.0f;
	// The retained loading page and the hold that keeps it over the first frames of a match.
	int32_t retainedLoadingPhase = 0;
	int32_t publishedAssetDone = -1;
	int32_t publishedAssetTotal = -1;
	int32_t retainedTipIndex = -1;
	int32_t retainedTipSide = 0;
	int32_t retainedTipMsec = 0;
	static const int RETAINED_ROSTER_ROWS = 32;
	kaStr rosterNames[RETAINED_ROSTER_ROWS];
	int32_t rosterTeams[RETAINED_ROSTER_ROWS] = {};
	int32_t rosterCount = 0;
	int32_t rosterConnecting = 0;
	bool rosterKnown = false;
	kaUserInterface *holdGui = nullptr;
	int32_t holdBeginMsec = 0;
	int32_t holdWaitMsec = 0;
	int32_t holdEndMsec = 0;
	bool holdFaded = false;
	bool iAmTheDukeActive = false;
	mapSpawnData_t mapSpawnData;
	kaStr loadedMapPath;
	kaStr loadedEntityFilter;
	bool mapRunning = false;
	int32_t spawnClientCount = 1;
	int32_t logIndex = 0;
	// Game tics run since the heap's free pages last went back to the system.
	int32_t ticsSinceHeapRelease = 0;
	logCmd_t usercmdLog[USERCMD_LOG_SIZE];
	int32_t playerStatCount = 0;
	logStats_t playerStatLog[PLAYER_STAT_LOG_SIZE];
	bool objectiveFailed = false;
	bool drawingFrame = false;
	bool loadingFromInitView = false;
	bool restoringSaveGame = false;
	kaFile *restoreSaveFile = nullptr;
	int32_t restoreSaveVersion = 0;
	kaFile *commandDemoFile = nullptr;
	int32_t mapTicCount = 0; // tics run since the map started
	int32_t loadingScreenCaptures = 0; // counts for the life of the program
	int32_t latchedTic = 0;
	int32_t lastGameTic = 0;
	bool syncNextGameFrame = false;
	bool syncWaitLogged = false;
	bool cinematicStateKnown = false;
	bool lastCinematicState = false;
	velmorFramePacingStats_t framePacingStats = {};
	double framePacingTotalMsec = 0.0;
	double framePacingPrevFrameStartMsec = 0.0;
	int framePacingPrevTic = -1;
	int framePacingLoggedBound = 0;
	int framePacingLoggedSamples = 0;
	kaUserInterface *foregroundGui = nullptr;
	HandleGuiCommand_t foregroundGuiHandler = nullptr;
	kaUserInterface *mainMenuGui = nullptr;
	bool retainedFadeActive = false;
	int32_t retainedFadeStartMsec = 0;
	int32_t retainedFadeMsec = 0;
	kaListGUI *mapListGui = nullptr;
	kaUserInterface *restartMenuGui = nullptr;
	kaUserInterface *loadingGui = nullptr;
	kaUserInterface *introGui = nullptr;
	kaUserInterface *gameOverGui = nullptr;
	kaUserInterface *testGui = nullptr;
	kaUserInterface *takeNotesGui = nullptr;
	kaUserInterface *messageGui = nullptr;
	kaUserInterface *messageLegacyGui = nullptr; // the stock box, kept apart from a retained one
	kaUserInterface *messageRestoreGui = nullptr;
	const kaMaterial *solidWhiteMaterial = nullptr;
	const kaMaterial *wipeImageMaterial = nullptr;
	int32_t wipeBeginTic = 0;
	int32_t wipeEndTic = 0;
	bool wipeKeep = false;
	int32_t stopDepth = 0;
	bool stopPreservesWipe = false;
	int lastCheckpointSlot = -1;
	bool mainMenuIntroPlaying = false;

	// ---- menu state the retained loading hold reads ----
	kaList<kaStr> retainedFailedPages;              // retained documents that failed; never tried again
	kaUserInterface *retainedGameOverlay = nullptr; // the retained card covering the game's own menu
	bool retainedStockPageFromCard = false;         // a card opened a stock page of the game's menu

	// ---- menu and demo state the screen's layers read (stand-ins in ui/SessionScreenMenus.cpp) ----
	bool RetainedChildPageActive() const;
	void DrawRetainedHome(int time);
	bool RetainedMultiplayerCovers() const;
	kaUserInterface *systemSettingsGui = nullptr;             // the system settings page
	kaUserInterface *retainedHomeGui = nullptr;               // the retained home over the main menu
	kaUserInterface *retainedMultiplayerGui = nullptr;        // the retained multiplayer card page
	bool retainedMultiplayerShown = false;                    // that page is shown over the menu
	kaUserInterface *retainedMultiplayerOverlayGui = nullptr; // drawn over a running match
	bool mainMenuFadeActive = false;                          // the main menu fades in from black
	bool mainMenuFadeHeld = false;                            // the fade stays black until released
	int32_t mainMenuFadeStartMsec = -1;                       // -1 until its first frame is drawn
	int32_t sessionDrawCount = 0; // Draw calls, which a render-demo recording counts
	int32_t startupScreenMsec = -1;  // when the fallback screen was first shown; -1 while it is not

	// ---- retained level prefetch ----
	struct retainedLevelshot_t {
		kaStr name;            // an image path, or a map name for map entries
		bool isMap;            // the map's level shot is meant
		bool registerMaterial; // find the picture's material before precaching
	};
	kaList<retainedLevelshot_t> levelshotQueue;
	int32_t levelshotIdleMsec = 0; // when idle precaching may start; 0 while not armed
	// Loaded retained pages, null until loaded.
	kaUserInterface *retainedPauseGui = nullptr;
	kaUserInterface *retainedPauseKravokGui = nullptr;
	kaUserInterface *retainedPauseEmberfallGui = nullptr;
	kaUserInterface *retainedLoadGameGui = nullptr;
	kaUserInterface *retainedSaveGameGui = nullptr;
	kaUserInterface *retainedRestartLevelGui = nullptr;
	kaUserInterface *retainedRestartMenuGui = nullptr;
	kaUserInterface *retainedEmberfallLoadGameGui = nullptr;
	kaUserInterface *retainedEmberfallSaveGameGui = nullptr;
	kaUserInterface *retainedEmberfallRestartLevelGui = nullptr;
	kaUserInterface *retainedMpEscapeGui = nullptr;
	kaUserInterface *retainedMpWelcomeGui = nullptr;
	kaUserInterface *retainedMpSummaryGui = nullptr;
	kaUserInterface *retainedMpBuyGui = nullptr;
	kaUserInterface *retainedArenaPauseGui = nullptr;
	kaStr retainedCardStockPage;       // the stock page the multiplayer card selected
	int64_t retainedNewestSaveTime = 0; // newest save's time stamp for the pause pages; 0 for none
	kaStr RetainedPauseShot(const char *mapPath, const char *entityFilter);
	// Carries out the command the game's GUI command handler returned.
	void HandleGameMenuReturn(const char *command);

	// ---- campaigns: the deferred switch and the retained detail transition (shared with the menus) ----
	kaUserInterface *pendingCampaignPage = nullptr;
	kaStr pendingCampaignName;
	int32_t pendingCampaignApplyMsec = 0;
	bool pendingCampaignIssued = false;
	bool campaignRemountRetried = false;
	kaUserInterface *retainedDetailGui = nullptr;
	bool retainedDetailEntering = false;
	int32_t retainedDetailStartMsec = 0;
	int32_t retainedDetailEndMsec = 0;
	int32_t retainedDetailKind = 0; // 0 menu subpage, 1/3 entering skill/chapters, 2/4 leaving them
	kaStr retainedDetailCampaign;
	// Tests put in a scripted clock for idle precaching; null puts the platform's back.
	static void OverrideRetainedPrefetchClock(int (*milliseconds)());
};

extern kaSessionLocal sessLocal;

namespace velmor {
bool Session_QueryNativeInputPublication(NativeSessionPublication &publication);
}

// The cvars the multiplayer menus need before a multiplayer game module declares them.
struct menuGameCVar_t {
	const char *name;
	const char *defaultValue;
	int flags;
};
extern const menuGameCVar_t menuGameCVars[];
extern const int numMenuGameCVars;

// The level-load cache's settings key: every cvar that changes what a load produces, in order.
kaStr Session_BuildLevelLoadCacheSettings();
// A frame of a loop that draws outside the session's frame: it waits for the presentation cap when
// one is asked for, else takes its frame time from the clock.
void Session_BeginPacedFrame(int (*milliseconds)());
// Begins the media level load of the declarations, renderer, sound and effects (those that exist).
void Session_BeginMediaLevelLoad();
// Tests put in a scripted clock and sleep for the map change; null puts the platform's back.
void Session_OverrideMapChangeClock(int (*milliseconds)(), void (*sleep)(int msec));
// Plays the shader on the sound world that plays; with trace, prints which world that was.
void Session_PlayLoadingScreenSound(const char *shaderName, bool trace);
// Display text from a peer's or a file's name or message: escapes removed, only printable text
// and whole UTF-8 characters kept, at most maxBytes bytes on at most maxLines lines.
kaStr Session_RetainedPlayerText(const char *text, int maxBytes, int maxLines);
class kaCmdArgs;
void Session_Disconnect_f(const kaCmdArgs &args);

// Map text and entity filter as the map commands normalise them: forward slashes, trimmed, and a
// trailing filter token split off the map text. A path that could leave the game folders comes
// back empty.
void Session_NormalizeMapPathAndEntityFilter(const char *map, const char *filter, kaStr &outPath, kaStr &outFilter,
                                             bool defaultFilterLookup);
// Sets "si_entityFilter" in the cvar and in the dictionary (deleted when the filter is empty).
void Session_ApplyEntityFilterToServerInfo(kaDict &dict, const char *filter);
// A filter token: blanks and tabs trimmed, trailing white space and enclosing quotes stripped.
void Session_NormalizeEntityFilterToken(const char *text, kaStr &out);
// The path a map declaration belongs to: forward slashes, trimmed, unquoted, no extension and no
// leading "maps/".
void Session_NormalizeMapDeclPath(const char *text, kaStr &out);
bool Session_MapDefDeclExistsWithoutParsing(const char *normalizedPath);
// Map paths name one map under the file system's file-name comparison.
bool Session_SameMapPath(const char *a, const char *b);
// The map declaration of a normalised path, from the declarations or else the file system's map
// list, with "path" set; false when there is none.
bool Session_GetMapDeclDictForNormalizedPath(const char *normalizedPath, kaDict &dict);
// The declaration of a map and entity filter: the filtered variant, the map itself, and, when no
// filter was asked for, its "_first" variant.
bool Session_GetMapDeclDict(const char *mapPath, const char *entityFilter, kaDict &dict);
kaStr Session_LevelDisplayName(const char *mapPath, const char *entityFilter);
// A relative path inside the game folders that names one plain file.
bool Session_IsSafeNormalizedMapPath(const kaStr &path);
// The image exists as given or with one of the picture extensions.
bool Session_ImageInstalled(const char *name);

// A language key's text from the common object's dictionary; the key itself without one.
const char *Session_Translate(const char *key);
// The localised text, or the given text where the language table has none for the key.
const char *Session_TranslateOr(const char *key, const char *fallback);
// The time the menus stamp their GUIs with: the frame's real time once known, else its game time.
int Session_GuiTime();
// A typed or scripted integer; text that is no number reads 0 and values past the int range
// saturate instead of wrapping.
int Session_ParseSaturatedInt(const char *text);

// ---- campaigns and chapters ----
struct sessionChapter_t {
	const char *map;
	const char *filter; // empty for none
};
extern const sessionChapter_t SESSION_THARN4_CHAPTERS[];
extern const int SESSION_THARN4_CHAPTER_COUNT;
extern const sessionChapter_t SESSION_EMBERFALL_CHAPTERS[];
extern const int SESSION_EMBERFALL_CHAPTER_COUNT;
class kaCVar;
extern kaCVar ui_chaptersTharn4;
extern kaCVar ui_chaptersEmberfall;
void Session_CampaignGameDirs(bool addOn, bool arena, kaStr &gameDir, kaStr &baseDir);
bool Session_CampaignNeedsReload(const char *gameDir, const char *baseDir);
void Session_SelectModForCampaign(const char *modDir);
void Session_SetCampaignPageSkill(kaUserInterface *page, int skill, bool translate);
void Session_HandleCampaignPageRequest(kaSessionLocal *session, kaUserInterface *page, const char *request,
                                       bool retained);
// The mounted campaign's reached mask (bit 0 always set); one autosave name per chapter, empty
// where none exists.
uint32_t Session_CampaignChaptersReached(kaSessionLocal *session, kaList<kaStr> &autosaves);
void Session_CampaignSelect_f(const kaCmdArgs &args);
void Session_CampaignRemount_f(const kaCmdArgs &args);
void Session_CampaignList_f(const kaCmdArgs &args);
void Session_CampaignMenu_f(const kaCmdArgs &args);
void Session_CampaignChapters_f(const kaCmdArgs &args);
void Session_CampaignChapter_f(const kaCmdArgs &args);

// ---- campaign remount and detail transition ----
// Tests put in the in-place remount (its answer: the folders were remounted); null puts the
// common object's back.
void Session_OverrideCampaignRemount(bool (*remount)(const char *gameDir, const char *baseDir));
// Finishes a campaign detail transition that reached its end time (the menus' frame calls it).
void UI_UpdateCampaignDetailTransition(kaSessionLocal *session);
