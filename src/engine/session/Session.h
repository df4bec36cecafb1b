#pragma once

class kaCmdArgs;
class kaDemoFile;
class kaRenderWorld;
class kaSoundWorld;
class kaUserInterface;
struct backgroundDownload_s;
struct sysEvent_s;

// What a stock interface's command text is handed to; the text returned goes back to the interface.
typedef const char *(*HandleGuiCommand_t)(const char *command);

// Message box kinds; callers across the session interface pass the numbers.
enum msgBoxType_t {
	MSGBOX_ACCEPT = 0,
	MSGBOX_CANCEL = 1,
	MSGBOX_ACCEPT_CANCEL = 2,
	MSGBOX_YES_NO = 3,
	MSGBOX_ENTRY = 4,
	MSGBOX_NOTICE = 5,
	MSGBOX_WAIT = 6
};

/*
==============================================================
	kaSession: the owner of what is being played. Renderer modules and
	the game module reach it through `session`, so the order of the
	operations is part of their interface: never reorder, never insert.
==============================================================
*/
class kaSession {
public:
	virtual ~kaSession() {}

	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	// Ends what is being played; an error calls it before it unwinds or shuts down.
	virtual void Stop() = 0;
	// Draws one whole frame at once; with releaseMouse the mouse is let go first.
	virtual void UpdateScreen(bool releaseMouse) = 0;
	// Lets the loading screen advance during long work.
	virtual void PacifierUpdate() = 0;
	virtual void BeginLoadingAssetQueue(int count) = 0;
	virtual void AdvanceLoadingAssetQueue(int done) = 0;
	virtual void EndLoadingAssetQueue() = 0;
	// Once per engine frame: runs the game tics that came due.
	virtual void Frame() = 0;
	// True while the network server or client is active.
	virtual bool IsMultiplayer() = 0;
	virtual bool IsLoadingSaveGame() const = 0;
	// True while a foreground or test GUI, or a retained page, holds the screen and input.
	virtual bool IsGUIActive() const = 0;
	virtual kaUserInterface *GetActiveGUI() const = 0;
	virtual bool IsMainMenuIntroPlaying() const = 0;
	// True when the event was consumed. The payload stays the caller's: it must not be kept.
	virtual bool ProcessEvent(const sysEvent_s *event) = 0;
	virtual void StartMenu(bool playIntro) = 0;
	// Makes the GUI the foreground GUI (null: the game); a stock GUI's commands go to the handler.
	virtual void SetGUI(kaUserInterface *gui, HandleGuiCommand_t handle) = 0;
	// Once a frame: the menus' controller repeats and per-frame events.
	virtual void GuiFrameEvents() = 0;
	// With wait it returns the chosen answer's command text, or null when the box was stopped.
	virtual const char *MessageBox(msgBoxType_t type, const char *message, const char *title, bool wait,
	                               const char *fireYes, const char *fireNo, bool network) = 0;
	virtual void StopBox() = 0;
	// Returns once the download has completed.
	virtual void DownloadProgressBox(backgroundDownload_s *download, const char *title, int progressStart,
	                                 int progressEnd) = 0;
	// Makes the session's current sound world the one that is heard again.
	virtual void SetPlayingSoundWorld() = 0;
	// Skips the game time on the next frame, so a long stall is not replayed as catch-up tics.
	virtual void TimeHitch(int msec) = 0;
	virtual bool SaveForSuspension() = 0;
	// "maps/<name>" without extension, or empty.
	virtual const char *GetCurrentMapName() = 0;
	virtual int GetSaveGameVersion() = 0;
	virtual void ExitMenu() = 0;
	// The frame number of the render demo being played: 0 until its first frame is shown. A
	// session that plays no render demos answers 0.
	virtual int GetRenderDemoPlayFrames() const { return 0; }

	// What the render world, the render system and the sound world of a render demo read. The
	// render world writes keyframes only when it is gameRenderWorld and recordingDemo is set.
	kaRenderWorld *gameRenderWorld = nullptr;
	kaSoundWorld *gameSoundWorld = nullptr;
	kaDemoFile *recordingDemo = nullptr; // the render demo's stream while one records
	kaDemoFile *playbackDemo = nullptr;  // the render demo being played
	int playbackStreamVersion = 1;       // views are read in the format of this stream version
};

extern kaSession *session;

// Waits for a save that is still being written, so shutting down loses no save; true when none
// is pending any more.
bool Session_FinishPendingSave();
// Notes the pacing of a networked frame for the frame-pacing report.
void velMor_RecordMultiplayerFramePacing();
// Brackets a load ("init" or "map") whose presented frames are traced under com_loadingFrameTrace
// (engine/session/loading/LoadingPresentation.h); every presented frame reports when it began and when it
// was shown, in ms of LoadingPresentation_Now().
void LoadingPresentation_Begin(const char *kind);
void LoadingPresentation_End();
void LoadingPresentation_Presented(double frameBeginMsec, double presentedMsec);
// Prints the frame-pacing report under the label.
void velMor_PrintFramePacingSnapshot(const char *label);

// The system check shown before the main menu when the preset system changed since the
// configuration last saw it. True when the check is showing, already or now.
bool Session_StartPresetCheck(bool force);
// True when the interface is the check's retained interface, whose requests go to the check.
bool Session_PresetCheckOwns(const kaUserInterface *gui);
void Session_PresetCheckRequest(const kaUserInterface *gui, const char *request);
// "performancePresetCheck"
void Session_PresetCheck_f(const kaCmdArgs &args);
