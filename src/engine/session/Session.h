#pragma once

#include "engine/framework/CommandNotAvailable.h"

struct sysEvent_s;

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

// "performancePresetCheck" belongs to the preset check page of the menus, which is not built yet.
inline void Session_PresetCheck_f(const kaCmdArgs &args) {
	Cmd_NotAvailable(args);
}
