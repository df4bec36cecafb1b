#pragma once

class kaCmdArgs;
class kaSoundWorld;
class kaUserInterface;
struct sysEvent_s;

// What a stock interface's command text is handed to; the text returned goes back to the interface.
typedef const char *(*HandleGuiCommand_t)(const char *command);

// The session and game flow. Until that subsystem is built no session exists: `session` is null,
// so nothing is ever multiplayer and events the event loop hands on go nowhere.
class kaSession {
public:
	virtual ~kaSession() {}
	// True while a multiplayer game runs.
	virtual bool IsMultiplayer() = 0;
	// Hands a key, character, mouse, joystick, retained-UI or empty event to the console, game and
	// interfaces. The payload stays the caller's: it must not be kept.
	virtual void ProcessEvent(const sysEvent_s *event) = 0;
	// Ends what is being played; an error calls it before it unwinds or shuts down.
	virtual void Stop() {}
	// Redraws the screen at once.
	virtual void UpdateScreen(bool /*outOfSequence*/) {}
	// Lets the loading screen advance during long work.
	virtual void PacifierUpdate() {}
	// The session's part of a frame: runs the game and menus for the tics that passed.
	virtual void Frame() {}
	// Once a frame while networked: the menus' controller repeats and per-frame events.
	virtual void GuiFrameEvents(int /*soundFrame*/) {}
	virtual void Init() {}
	virtual void Shutdown() {}
	// True while the main menu's intro plays; the console stays shut meanwhile.
	virtual bool IsMainMenuIntroPlaying() { return false; }
	// Opens the main menu.
	virtual void StartMenu(bool /*playIntro*/) {}
	// True while a full-screen GUI is shown.
	virtual bool IsGUIActive() { return false; }
	// True while a map is loaded and its game runs.
	virtual bool IsMapRunning() { return false; }
	// The main menu's interface, present once the front end is loaded.
	virtual kaUserInterface *GetMainMenuGui() { return nullptr; }
	// The interface shown as the session's menu, or null.
	virtual kaUserInterface *GetActiveMenu() { return nullptr; }
	// The retained interface of a ".rui" path, or null.
	virtual kaUserInterface *FindRetainedGui(const char * /*path*/) { return nullptr; }
	// Makes the interface the active menu; a stock interface's commands go to the handler.
	virtual void SetGUI(kaUserInterface * /*gui*/, HandleGuiCommand_t /*handle*/) {}
	// The sound world of the menus, or null.
	virtual kaSoundWorld *GetMenuSoundWorld() { return nullptr; }
	// Makes the world the one that is heard.
	virtual void SetPlayingSoundWorld(kaSoundWorld * /*world*/) {}
};

extern kaSession *session;

// Waits for a save that is still being written, so shutting down loses no save.
void Session_FinishPendingSave();
// Notes the pacing of a networked frame for the frame-pacing report.
void velMor_RecordMultiplayerFramePacing();
// The loading presentation's bracket and per-frame report; no loading screen is measured yet.
inline void LoadingPresentation_Begin(const char * /*name*/) {}
inline void LoadingPresentation_End() {}
inline void LoadingPresentation_Presented(double /*startMsec*/, double /*endMsec*/) {}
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
