// The demo menu and the unified demo controls, which act on whichever of a multi-view demo, a
// render demo or a command demo plays.

#include <algorithm>
#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/text/CmdArgs.h"
#include "sound/SoundSystem.h"
#include "ui/ListGUILocal.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace {

constexpr const char *DEMO_MENU_PATH = "guis/demo_menu.gui";
// Longer libraries are cut in the report. With 300 recordings the header says count=300 and
// truncated=1, and entries 0 to 255 are listed.
constexpr int REPORT_ENTRY_LIMIT = 256;

kaMultiViewDemo &MVD() {
	return kaAsyncNetwork::multiViewDemo;
}

bool MVDPlaying() {
	return MVD().IsPlaying();
}

bool RenderDemoPlaying() {
	return sessLocal.playbackDemo != nullptr;
}

bool CmdDemoPlaying() {
	return sessLocal.commandDemoFile != nullptr;
}

// Pause, speed and stepping reach a render demo only when nothing else owns its clock.
bool RenderDemoControllable() {
	// During a timedemo or an AVI capture this is false although the demo plays, so pause, speed
	// and step requests leave its clock alone. UpdateDemoMenuGui tests the same two conditions to
	// grey out the buttons, so the two places have to change together.
	return RenderDemoPlaying() && sessLocal.renderDemoTimeDemo == 0 && !sessLocal.aviCaptureMode;
}

int MenuTime() {
	// Falls back to the frame time while no real frame time above 0 has been set.
	return com_frameRealTime > 0 ? com_frameRealTime : com_frameTime;
}

float ClampSpeed(float speed) {
	// The floor above zero means that a speed can never act as a pause, which has its own state. 0
	// becomes 0.05 and 100 becomes 16.
	return std::clamp(speed, 0.05f, 16.0f);
}

// "a/b/c.mvd" -> "c.mvd"
kaStr WithoutFolders(const char *path) {
	// A null path gives an empty name, so callers may pass a playback name without testing it.
	kaStr name = path != nullptr ? path : "";
	name.StripPath();
	return name;
}

kaStr FirstLabelPart(const kaStr &label) {
	// Kind labels are joined with " / " and the list column has room for the short first part
	// alone. "A / B" gives "A", and a label without the separator is returned whole.
	const int cut = label.Find(" / ");
	return cut >= 0 ? label.Mid(0, cut) : label;
}

// Translates capability bits into the GUI's button states. Play and delete are left out because
// UpdateDemoMenuGui sets those by different rules for playback and for a library entry.
void SetCaps(kaUserInterface *gui, int caps) {
	gui->SetStateBool("demo_canPause", (caps & DEMO_CAP_PAUSE) != 0);
	gui->SetStateBool("demo_canRate", (caps & DEMO_CAP_SPEED) != 0);
	gui->SetStateBool("demo_canSeek", (caps & DEMO_CAP_SEEK) != 0);
	gui->SetStateBool("demo_canStep", (caps & DEMO_CAP_STEP) != 0);
	gui->SetStateBool("demo_canFreeRoam", (caps & DEMO_CAP_FREE_ROAM) != 0);
	gui->SetStateBool("demo_canFollow", (caps & DEMO_CAP_FOLLOW) != 0);
}

// Position of the filter in the menu's choice: 0 stands for "all" and for anything unknown, and
// the named filters count from 1, so "legacy" gives 3. The order of the names is what the GUI
// receives in demo_filterIndex.
int FilterIndex(const char *filter) {
	static const char *const names[] = {"mvd", "render", "legacy", "incomplete"};
	for (int i = 0; i < 4; i++) {
		if (kaStr::Icmp(filter, names[i]) == 0) {
			return i + 1;
		}
	}
	return 0;
}

bool IsNumber(const char *text) {
	// Null counts as not a number, which lets HandleDemoMenuCommand pass the following word even
	// when there is none.
	return text != nullptr && kaStr::IsNumeric(text);
}

int SecondsToMS(const char *text) {
	// The product is clamped as a double before the cast, since converting a value outside the int
	// range is undefined. "2.5" gives 2500, and "3000000" would be 3000000000 ms and is held at
	// 2147483647. Callers check the text with IsNumber first.
	const double ms = atof(text) * 1000.0;
	return static_cast<int>(std::clamp(ms, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// Runs a console handler with the given words.
void RunHandler(void (*handler)(const kaCmdArgs &), std::initializer_list<const char *> words) {
	// The first word stands where the command's own name would be, so the handler finds its
	// parameters from index 1 on, as when typed at the console.
	kaCmdArgs args;
	for (const char *word : words) {
		args.AppendArg(word);
	}
	handler(args);
}

// ---- console commands ----

void DemoMenu_f(const kaCmdArgs &) {
	if (MVDPlaying() || RenderDemoPlaying()) {
		sessLocal.OpenDemoMenu(false);
	} else {
		// With nothing playing this opens the library. A command demo gets the playback controls,
		// like the other two kinds.
		sessLocal.OpenDemoMenu(!CmdDemoPlaying());
	}
}

void DemoLibrary_f(const kaCmdArgs &args) {
	kaSessionLocal &s = sessLocal;
	// Everything below reads the list selection and the GUI state, which describe the library only
	// while its menu is the active GUI and in browser mode.
	if (s.demoMenuGUI == nullptr || s.GetActiveGUI() != s.demoMenuGUI || !s.demoBrowserMode ||
	    s.demoListGUI == nullptr) {
		common->Printf("velmor_demoLibrary requires the active demo library\n");
		return;
	}
	// The selection is used as an index into demoLibrary, not as a row number.
	// RefreshDemoLibraryList adds each row under its library index, so this holds while a filter
	// hides entries.
	const int selected = s.demoListGUI->GetSelection(nullptr, 0, 0);
	const char *verb = args.Argc() == 2 ? args.Argv(1) : "";
	if (kaStr::Icmp(verb, "report") == 0) {
		const kaDict &state = s.demoMenuGUI->State();
		const int count = s.demoLibrary.Num();
		// count is the whole library, while visible is the number of rows that passed the filter,
		// as last stored by RefreshDemoLibraryList.
		common->Printf("DEMO_LIBRARY count=%d visible=%d selected=%d canPlay=%d truncated=%d\n", count,
		               state.GetInt("demo_count", "0"), selected, state.GetInt("demo_canPlay", "0"),
		               count > REPORT_ENTRY_LIMIT ? 1 : 0);
		for (int i = 0; i < count && i < REPORT_ENTRY_LIMIT; i++) {
			const demoLibraryEntry_t &entry = s.demoLibrary[i];
			common->Printf("DEMO_LIBRARY_ENTRY index=%d type=%d playable=%d capabilities=%d path=%s\n", i,
			               entry.kind, entry.playable ? 1 : 0, entry.capabilities,
			               DemoSanitizeText(entry.path.c_str(), 256).c_str());
			common->Printf("DEMO_LIBRARY_DETAIL index=%d durationMS=%d cleanEnd=%d status=%s\n", i, entry.durationMS,
			               entry.cleanEnd ? 1 : 0, DemoSanitizeText(entry.status.c_str(), 96).c_str());
		}
	} else if (kaStr::Icmp(verb, "play") == 0) {
		// Checked here because the menu's own demoPlay answers an unplayable entry with a message
		// box, where a console command should print a line. A valid selection then takes the same
		// path as the menu button.
		if (selected >= 0 && selected < s.demoLibrary.Num() &&
		    (s.demoLibrary[selected].capabilities & DEMO_CAP_PLAY) != 0) {
			s.HandleDemoMenuCommand("demoPlay");
		} else {
			common->Printf("velmor_demoLibrary play requires a playable selected recording\n");
		}
	} else {
		common->Printf("usage: velmor_demoLibrary report | play\n");
	}
}

void DemoPause_f(const kaCmdArgs &args) {
	// One parameter sets the state: "demoPause 1" pauses, and "demoPause 0" or a word that is not
	// a number resumes. Any other number of parameters toggles.
	if (args.Argc() == 2) {
		sessLocal.SetDemoPaused(atoi(args.Argv(1)) != 0);
	} else {
		sessLocal.ToggleDemoPaused();
	}
}

void DemoSpeed_f(const kaCmdArgs &args) {
	if (args.Argc() != 2 || !IsNumber(args.Argv(1))) {
		common->Printf("usage: demoSpeed <0.05-16>\n");
		return;
	}
	// Values outside the range in the usage text are not refused, since SetDemoSpeed clamps them.
	sessLocal.SetDemoSpeed(static_cast<float>(atof(args.Argv(1))));
}

void DemoSeek_f(const kaCmdArgs &args) {
	if (args.Argc() != 2 || !IsNumber(args.Argv(1))) {
		common->Printf("usage: demoSeek <seconds>\n");
		return;
	}
	// SeekDemoMS hands a multi-view demo its own seek and makes the render-demo request otherwise.
	sessLocal.SeekDemoMS(SecondsToMS(args.Argv(1)));
}

void DemoSkip_f(const kaCmdArgs &args) {
	if (args.Argc() != 2 || !IsNumber(args.Argv(1))) {
		common->Printf("usage: demoSkip <seconds>\n");
		return;
	}
	sessLocal.SkipDemoMS(SecondsToMS(args.Argv(1)));
}

void DemoStep_f(const kaCmdArgs &) {
	sessLocal.StepDemo();
}

void DemoFollow_f(const kaCmdArgs &args) {
	if (MVDPlaying()) {
		kaMultiViewDemo::Follow_f(args);
	}
}

void DemoFreeRoam_f(const kaCmdArgs &) {
	if (MVDPlaying()) {
		MVD().FreeRoam();
	}
}

void DemoMarker_f(const kaCmdArgs &args) {
	if (MVDPlaying()) {
		kaMultiViewDemo::Marker_f(args);
		return;
	}
	if (!RenderDemoPlaying()) {
		return;
	}
	// For a render demo the markers are its level segments, so next and prev move by one segment.
	// Without a parameter the command means next; a kind is understood only by the multi-view
	// handler above.
	const char *direction = args.Argc() > 1 ? args.Argv(1) : "next";
	int step = 0;
	if (kaStr::Icmp(direction, "next") == 0) {
		step = 1;
	} else if (kaStr::Icmp(direction, "prev") == 0) {
		step = -1;
	} else {
		common->Printf("usage: demoMarker next|prev\n");
		return;
	}
	if (!sessLocal.SeekRenderDemoSegment(step)) {
		common->Printf("demoMarker: no %s level in this demo\n", direction);
	}
}

void CycleAutoTrack() {
	kaCVar *mode = cvarSystem != nullptr ? cvarSystem->Find("demo_autoTrack") : nullptr;
	if (mode == nullptr || !MVDPlaying()) {
		return;
	}
	// The cycle runs off, killer, action and back to off: 0 or less goes to killer, 1 to action, 2
	// or more to off.
	const int current = mode->GetInteger();
	const char *next = current < 0 ? "killer" : current == 0 ? "killer" : current == 1 ? "action" : "off";
	// The handler keeps the team and prints the new state.
	RunHandler(kaMultiViewDemo::AutoTrack_f, {"mvdAutoTrack", next});
}

void DemoAutoTrack_f(const kaCmdArgs &args) {
	// Without parameters the command cycles, which needs a running multi-view demo. Explicit words
	// go straight to the handler, whether or not one plays.
	if (args.Argc() <= 1) {
		CycleAutoTrack();
		return;
	}
	kaMultiViewDemo::AutoTrack_f(args);
}

void DemoStop_f(const kaCmdArgs &) {
	sessLocal.StopDemoPlayback();
}

// One row of the command table. InitDemoSystem registers from it and ShutdownDemoSystem removes by
// the same names, so a command added to the table needs no other change in either.
struct demoCommand_t {
	const char *name;
	cmdFunction_t function;
	int flags;
	const char *description;
};

const demoCommand_t demoCommands[] = {
    {"demoMenu", DemoMenu_f, CMD_FL_SYSTEM, "opens the demo library or playback controls"},
    {"velmor_demoLibrary", DemoLibrary_f, CMD_FL_SYSTEM | CMD_FL_CHEAT,
     "reports the active demo library or invokes its selected Play action for runtime validation"},
    {"demoPause", DemoPause_f, CMD_FL_SYSTEM, "toggles unified demo playback pause"},
    {"demoSpeed", DemoSpeed_f, CMD_FL_SYSTEM, "sets unified demo playback speed"},
    {"demoSeek", DemoSeek_f, CMD_FL_SYSTEM, "seeks to a unified demo time in seconds"},
    {"demoSkip", DemoSkip_f, CMD_FL_SYSTEM, "moves relative to the current demo time in seconds"},
    {"demoStep", DemoStep_f, CMD_FL_SYSTEM, "steps a paused demo by one frame"},
    {"demoFollow", DemoFollow_f, CMD_FL_SYSTEM, "follows an MVD player: demoFollow [next|prev|free|<slot>|<name>]"},
    {"demoFreeRoam", DemoFreeRoam_f, CMD_FL_SYSTEM, "enters MVD free-roam mode"},
    {"demoMarker", DemoMarker_f, CMD_FL_SYSTEM, "seeks to an MVD marker: demoMarker next|prev [kind]"},
    {"demoAutoTrack", DemoAutoTrack_f, CMD_FL_SYSTEM,
     "sets or cycles MVD auto-tracking: demoAutoTrack [off|killer|action] [any|marine|kravok]"},
    {"demoStop", DemoStop_f, CMD_FL_SYSTEM, "stops unified demo playback"},
    {"demoRecordStatus", Session_DemoRecordStatus_f, CMD_FL_SYSTEM,
     "reports the render-demo recording: its state, file, frames and levels"},
};

} // namespace

void kaSessionLocal::InitDemoSystem() {
	// Set before the early return, so the filter holds a known name on a dedicated server too,
	// where no menu, list or command is created.
	demoFilter = "all";
	if (Com_IsDedicatedServer()) {
		return;
	}
	if (uiManager != nullptr) {
		demoMenuGUI = uiManager->FindGui(DEMO_MENU_PATH, true, false, true);
		demoListGUI = uiManager->AllocListGUI();
		if (demoListGUI != nullptr) {
			demoListGUI->Config(demoMenuGUI, "demoList");
		}
	}
	if (cmdSystem != nullptr) {
		for (const demoCommand_t &command : demoCommands) {
			cmdSystem->AddCommand(command.name, command.function, command.flags, command.description);
		}
	}
}

// Undoes InitDemoSystem. The tests for null let it run after a partial start and also a second
// time, since each pointer is cleared once it has been dealt with.
void kaSessionLocal::ShutdownDemoSystem() {
	if (!Com_IsDedicatedServer() && cmdSystem != nullptr) {
		for (const demoCommand_t &command : demoCommands) {
			cmdSystem->RemoveCommand(command.name);
		}
	}
	// The list was configured with the menu GUI, so it is shut down and freed while that GUI
	// pointer is still in place.
	if (demoListGUI != nullptr) {
		demoListGUI->Shutdown();
		if (uiManager != nullptr) {
			uiManager->FreeListGUI(demoListGUI);
		}
		demoListGUI = nullptr;
	}
	// The session must not keep the menu in the foreground after its pointer is dropped. The null
	// test matters because two null pointers would compare equal.
	if (foregroundGui != nullptr && foregroundGui == demoMenuGUI) {
		SetGUI(nullptr, nullptr);
	}
	demoMenuGUI = nullptr;
	demoMenuReturnGUI = nullptr;
	demoControlsOverlay = false;
	demoBrowserMode = false;
	demoMenuOverPlayback = false;
	demoResumeOnClose = false;
	demoLibrary.Clear();
}

bool kaSessionLocal::IsDemoPlaybackActive() const {
	return MVDPlaying() || playbackDemo != nullptr || commandDemoFile != nullptr;
}

void kaSessionLocal::StopDemoPlayback() {
	// The multi-view demo is stopped through its own console handler and the function ends there.
	// The overlay flag is then cleared by UpdateDemoMenuGui, the next time it finds nothing
	// playing.
	if (MVDPlaying()) {
		RunHandler(kaMultiViewDemo::Stop_f, {"stopMVD"});
		return;
	}
	if (playbackDemo != nullptr || commandDemoFile != nullptr) {
		Stop();
		StartMenu(false);
	}
	demoControlsOverlay = false;
}

// Opens the menu in one of two forms: the library, or the controls over a running demo. A request
// to browse is ignored during playback, and if the menu is already active it is only refreshed, so
// the remembered return GUI is not overwritten with the menu itself.
void kaSessionLocal::OpenDemoMenu(bool browse) {
	if (demoMenuGUI == nullptr || Com_IsDedicatedServer()) {
		return;
	}
	if (GetActiveGUI() == demoMenuGUI) {
		UpdateDemoMenuGui();
		return;
	}
	// Has to be read before SetGUI below replaces the active GUI. CloseDemoMenu goes back to it
	// when no demo plays.
	demoMenuReturnGUI = GetActiveGUI();
	const bool playing = IsDemoPlaybackActive();
	demoBrowserMode = browse && !playing;
	if (playing) {
		demoMenuOverPlayback = true;
		if (MVDPlaying()) {
			// The pause state is noted before SetDemoPaused(true) changes it. A demo the user had
			// already paused therefore stays paused when the menu closes, and a running one
			// resumes.
			demoResumeOnClose = !MVD().IsPaused();
		} else if (playbackDemo != nullptr) {
			demoResumeOnClose = !renderDemoPaused;
		} else {
			demoResumeOnClose = true;
		}
		SetDemoPaused(true);
		demoControlsOverlay = true;
	} else {
		demoMenuOverPlayback = false;
		demoResumeOnClose = false;
	}
	if (demoBrowserMode) {
		ScanDemoLibrary();
		if (demoListGUI != nullptr) {
			RefreshDemoLibraryList();
		}
	}
	UpdateDemoMenuGui();
	// The menu's commands reach HandleDemoMenuCommand through the session's menu dispatch.
	SetGUI(demoMenuGUI, nullptr);
	// Repeated because demo_interactive depends on the menu being the active GUI, which became
	// true only with SetGUI. The first call fills the state before the menu is shown.
	UpdateDemoMenuGui();
}

// Leaves the menu by one of two ways: back into the running demo, or back to the GUI that was
// active before. Playback is tested again here because it may have ended while the menu was open,
// in which case the second way is taken.
void kaSessionLocal::CloseDemoMenu() {
	if (demoMenuGUI == nullptr) {
		return;
	}
	if (foregroundGui == demoMenuGUI) {
		demoMenuGUI->Activate(false, MenuTime());
		SetGUI(nullptr, nullptr);
	}
	if (demoMenuOverPlayback && IsDemoPlaybackActive()) {
		// The game's sound world is made current again before the demo resumes, and it is done
		// even if the demo stays paused.
		SetPlayingSoundWorld(gameSoundWorld);
		if (demoResumeOnClose) {
			SetDemoPaused(false);
		}
		demoMenuOverPlayback = false;
		demoResumeOnClose = false;
		return;
	}
	demoMenuOverPlayback = false;
	demoResumeOnClose = false;
	// With no GUI to return to, the main menu is opened, if there is one, so that the user is not
	// left without a screen.
	if (demoMenuReturnGUI != nullptr && demoMenuReturnGUI != demoMenuGUI) {
		SetGUI(demoMenuReturnGUI, nullptr);
	} else if (mainMenuGui != nullptr) {
		StartMenu(false);
	}
	demoMenuReturnGUI = nullptr;
}

// Pushes the whole demo state into the GUI: first the playback part, then in browser mode the
// selected entry, then the common values. The order matters, as the library part overwrites
// demo_status, demo_canPlay and the capability states set by the playback part. It does nothing
// without a menu GUI, so the setters below can call it freely.
void kaSessionLocal::UpdateDemoMenuGui() {
	kaUserInterface *gui = demoMenuGUI;
	if (gui == nullptr) {
		return;
	}
	const bool mvd = MVDPlaying();
	// At most one of the three flags is true, and the multi-view demo wins, then the render demo.
	// The control functions test in the same order, so the menu shows the demo that they act on.
	const bool render = !mvd && playbackDemo != nullptr;
	const bool cmd = !mvd && !render && commandDemoFile != nullptr;
	if (mvd || render || cmd) {
		int time = 0;
		int duration = 0;
		float speed = 1.0f;
		bool paused = false;
		bool seeking = false;
		// The starting values describe a command demo: no times, normal speed and no controls
		// beyond play.
		int caps = DEMO_CAP_PLAY;
		kaStr title;
		kaStr view;
		bool canMarker = false;
		if (mvd) {
			kaMultiViewDemo &demo = MVD();
			time = demo.GetPlaybackTimeMS();
			duration = demo.GetPlaybackDurationMS();
			speed = demo.GetPlaybackScale();
			paused = demo.IsPaused();
			seeking = demo.IsSeeking();
			title = WithoutFolders(demo.GetPlaybackName());
			const int slot = demo.GetFollowClient();
			if (slot < 0) {
				view = Session_Translate("#str_41539");
			} else {
				kaStr name;
				// A player without a name is shown by number, counted from 1, so slot 0 appears as
				// 1.
				demo.CopyFollowName(slot, name);
				view = name.IsEmpty() ? va("%s %d", Session_Translate("#str_41560"), slot + 1)
				                      : va("%s %s", Session_Translate("#str_41560"), name.c_str());
			}
			// 383 is 1+2+4+8+16+32+64+256, every capability except delete (128).
			caps = 383;
			canMarker = demo.GetMarkerCount() > 0;
		} else if (render) {
			// 31 is play, pause, speed, seek and step. Free roam and follow belong to multi-view
			// demos. In a timedemo or AVI capture play alone is left, which switches off all the
			// buttons set by SetCaps.
			caps = (renderDemoTimeDemo != 0 || aviCaptureMode) ? DEMO_CAP_PLAY : 31;
			time = RenderDemoCurrentTimeMS();
			speed = renderDemoSpeed;
			duration = renderDemoKnownDurationMS;
			paused = renderDemoPaused;
			seeking = renderDemoSeeking;
			title = WithoutFolders(renderDemoName.c_str());
			// The index is checked against the segment list before the label is built. Without a
			// header or a current segment a general text is shown.
			if (renderDemoHasHeader && renderDemoSegmentIndex >= 0 && renderDemoSegmentIndex < renderDemoSegments.Num()) {
				view = RenderDemoSegmentLabel();
			} else {
				view = Session_Translate("#str_41551");
			}
		} else {
			title = Session_Translate("#str_41542");
			view = Session_Translate("#str_41549");
		}
		// StepDemo refuses to step during a seek, so the button is switched off to match.
		if (seeking) {
			caps &= ~DEMO_CAP_STEP;
		}
		if (render) {
			// Uses the final caps, so a timedemo or capture offers no level jumps. One segment is
			// not enough, as there is nowhere to jump to.
			canMarker = renderDemoHasHeader && (caps & DEMO_CAP_SEEK) != 0 && renderDemoSegments.Num() > 1;
		}
		// Fraction of the demo played: 30000 ms of 120000 gives 0.25. An unknown or zero duration
		// gives 0 and avoids the division.
		const float position = duration > 0 ? std::clamp(static_cast<float>(time) / duration, 0.0f, 1.0f) : 0.0f;
		// While the user drags the bar its preview position is theirs.
		const bool scrubbing = foregroundGui == gui && gui->State().GetInt("demo_scrubbing", "0") != 0;
		// demo_uiSeek works both ways: it is written here to move the bar and read by the menu's
		// demoSeek as the wanted position. Writing it during a drag would replace the target
		// before the user lets go.
		if (!scrubbing && cvarSystem != nullptr && cvarSystem->Find("demo_uiSeek") != nullptr) {
			cvarSystem->SetCVarFloat("demo_uiSeek", position);
		}
		const kaStr shownTitle = DemoSanitizeText(title.c_str(), 96);
		gui->SetStateString("demo_title", shownTitle.c_str());
		gui->SetStateString("demo_time", DemoFormatTime(time, false).c_str());
		gui->SetStateString("demo_duration", DemoFormatTime(duration, true).c_str());
		gui->SetStateString("demo_speed", va("%.2fx", speed));
		gui->SetStateString("demo_view", DemoSanitizeText(view.c_str(), 96).c_str());
		gui->SetStateString("demo_status", shownTitle.c_str());
		gui->SetStateFloat("demo_position", position);
		gui->SetStateBool("demo_active", true);
		gui->SetStateBool("demo_paused", paused);
		gui->SetStateBool("demo_seeking", seeking);
		gui->SetStateBool("demo_canPlay", true);
		SetCaps(gui, caps);
		gui->SetStateBool("demo_canMarker", canMarker);
		int track = 0;
		if (cvarSystem != nullptr && cvarSystem->Find("demo_autoTrack") != nullptr) {
			// Clamped because it indexes the three labels below. A negative setting shows the
			// first label, just as CycleAutoTrack treats it like 0.
			track = std::clamp(cvarSystem->GetCVarInteger("demo_autoTrack"), 0, 2);
		}
		static const char *const trackLabels[] = {"#str_41573", "#str_41574", "#str_41575"};
		gui->SetStateString("demo_autoTrackLabel", Session_Translate(trackLabels[track]));
	} else {
		demoControlsOverlay = false;
		for (const char *key : {"demo_active", "demo_paused", "demo_seeking", "demo_canPause", "demo_canRate",
		                        "demo_canSeek", "demo_canStep", "demo_canFreeRoam", "demo_canFollow", "demo_canMarker"}) {
			gui->SetStateBool(key, false);
		}
	}

	if (demoBrowserMode && demoListGUI != nullptr) {
		const int selected = demoListGUI->GetSelection(nullptr, 0, 0);
		if (selected >= 0 && selected < demoLibrary.Num()) {
			const demoLibraryEntry_t &entry = demoLibrary[selected];
			// The path is remembered, not the index, because a rescan or another filter changes
			// the positions. RefreshDemoLibraryList looks it up to restore the selection.
			demoSelectedPath = entry.path;
			kaStr mapPart = DemoEllipsizeText(entry.map.c_str(), 20);
			if (!entry.kindLabel.IsEmpty()) {
				if (!mapPart.IsEmpty()) {
					mapPart += " / ";
				}
				mapPart += DemoEllipsizeText(FirstLabelPart(entry.kindLabel).c_str(), 12);
			}
			// The parts are shortened separately, then together. Details of up to 36 characters, "
			// / " and a map part of up to 20+3+12 could make 74, so the last cut to 52 keeps the
			// line within its field.
			kaStr detail = DemoEllipsizeText(entry.details.c_str(), 36);
			if (!mapPart.IsEmpty()) {
				detail += " / ";
				detail += mapPart;
			}
			gui->SetStateString("demo_selectedName", DemoEllipsizeText(entry.name.c_str(), 43).c_str());
			gui->SetStateString("demo_selectedMap", DemoSanitizeText(entry.map.c_str(), 96).c_str());
			gui->SetStateString("demo_status", DemoSanitizeText(entry.status.c_str(), 96).c_str());
			gui->SetStateString("demo_details", DemoEllipsizeText(detail.c_str(), 52).c_str());
			gui->SetStateBool("demo_canPlay", (entry.capabilities & DEMO_CAP_PLAY) != 0);
			gui->SetStateBool("demo_canDelete", (entry.capabilities & DEMO_CAP_DELETE) != 0);
			SetCaps(gui, entry.capabilities);
		} else {
			// Nothing is selected, for example because the list is empty. The remembered path is
			// left alone, so that entry can be selected again once it is listed.
			const char *none = Session_Translate("#str_41552");
			gui->SetStateString("demo_selectedName", none);
			gui->SetStateString("demo_details", none);
			gui->SetStateString("demo_selectedMap", "");
			gui->SetStateString("demo_status", "");
			gui->SetStateBool("demo_canPlay", false);
			gui->SetStateBool("demo_canDelete", false);
		}
	}

	gui->SetStateBool("demo_browserMode", demoBrowserMode);
	gui->SetStateBool("demo_interactive", GetActiveGUI() == gui);
	gui->SetStateString("demo_filter", demoFilter.c_str());
	gui->SetStateInt("demo_filterIndex", FilterIndex(demoFilter.c_str()));
	gui->StateChanged(MenuTime());
}

// Rebuilds the rows from demoLibrary without scanning the disk; callers that need fresh files run
// ScanDemoLibrary first. It ends with UpdateDemoMenuGui, so the details follow the new selection.
void kaSessionLocal::RefreshDemoLibraryList() {
	if (demoListGUI == nullptr) {
		return;
	}
	// State changes are held back while rows are added and switched on again after the loop,
	// before the selection is set.
	demoListGUI->SetStateChanges(false);
	demoListGUI->Clear();
	int rows = 0;
	int remembered = -1;
	for (int i = 0; i < demoLibrary.Num(); i++) {
		const demoLibraryEntry_t &entry = demoLibrary[i];
		if (!Session_DemoEntryMatchesFilter(entry, demoFilter.c_str())) {
			continue;
		}
		sessionDemoText_t text;
		Session_DemoEntryText(entry, text);
		// A file that cannot be played gets one of two texts: one for an unfinished file (kind 6)
		// and one for all other reasons.
		const char *statusKey = entry.playable ? "#str_41546" : entry.kind == 6 ? "#str_41570" : "#str_41569";
		// The row is one string with tabs between its six columns: name, kind, map, date, length
		// and status. Their order and number have to fit the list in the GUI.
		kaStr row = DemoEllipsizeText(entry.name.c_str(), 28);
		row += "\t";
		row += DemoEllipsizeText(FirstLabelPart(entry.kindLabel).c_str(), 11);
		row += "\t";
		row += DemoEllipsizeText(entry.map.IsEmpty() ? "-" : entry.map.c_str(), 18);
		row += "\t";
		row += text.date;
		row += "\t";
		row += DemoFormatTime(entry.durationMS, true);
		row += "\t";
		row += DemoEllipsizeText(Session_Translate(statusKey), 13);
		// The row is added under the library index i, while SetSelection below takes a row number.
		// If the filter passes only entries 1 and 4, they are rows 0 and 1 but are still reported
		// as 1 and 4.
		static_cast<kaListGUILocal *>(demoListGUI)->Add(i, row.c_str());
		// Compared without case, and the first match wins. If the remembered entry is filtered out
		// or gone, the first row is selected.
		if (remembered < 0 && !demoSelectedPath.IsEmpty() && entry.path.Icmp(demoSelectedPath.c_str()) == 0) {
			remembered = rows;
		}
		rows++;
	}
	demoListGUI->SetStateChanges(true);
	if (remembered >= 0) {
		demoListGUI->SetSelection(remembered);
	} else if (rows > 0) {
		demoListGUI->SetSelection(0);
	}
	if (demoMenuGUI != nullptr) {
		demoMenuGUI->SetStateInt("demo_count", rows);
	}
	UpdateDemoMenuGui();
}

// Walks the words of a GUI command. Separators and unknown words are skipped, "play" sounds are
// handled and the walk goes on, and the first demo command ends it, so later words are ignored.
// The result is true if a demo command or a sound was handled.
bool kaSessionLocal::HandleDemoMenuCommand(const char *text) {
	if (text == nullptr) {
		return false;
	}
	kaCmdArgs args;
	args.TokenizeString(text, false);
	const int count = args.Argc();
	bool handled = false;
	for (int i = 0; i < count; i++) {
		const char *word = args.Argv(i);
		const char *next = i + 1 < count ? args.Argv(i + 1) : nullptr;
		if (kaStr::Cmp(word, ";") == 0) {
			continue;
		}
		if (kaStr::Icmp(word, "play") == 0) {
			if (next == nullptr) {
				return true;
			}
			int channel = 1;
			const char *shader = next;
			i++;
			// A single digit is a channel only when another word follows. "play 2 click" plays
			// click on channel 2, "play click" uses channel 1, and "play 5" at the end plays a
			// shader named 5 on channel 1. The index moves past the words used, so a demo command
			// after them is still found.
			if (next[0] != '\0' && next[1] == '\0' && next[0] >= '0' && next[0] <= '9' && i + 1 < count) {
				channel = next[0] - '0';
				shader = args.Argv(++i);
			}
			if (menuSoundWorld != nullptr) {
				menuSoundWorld->PlayShaderDirectly(shader, channel);
			}
			handled = true;
			continue;
		}
		const bool hasNumber = IsNumber(next);
		if (kaStr::Icmp(word, "demoOpen") == 0) {
			OpenDemoMenu(true);
		} else if (kaStr::Icmp(word, "demoRefresh") == 0 || kaStr::Icmp(word, "demoFilter") == 0) {
			if (kaStr::Icmp(word, "demoFilter") == 0) {
				const char *filter = next != nullptr ? next : "all";
				static const char *const known[] = {"all", "mvd", "render", "legacy", "incomplete"};
				bool ok = false;
				for (const char *name : known) {
					ok = ok || kaStr::Icmp(filter, name) == 0;
				}
				// An unknown filter name falls back to "all", so a wrong word in the GUI cannot
				// leave the list empty.
				demoFilter = ok ? filter : "all";
			}
			ScanDemoLibrary();
			if (demoMenuGUI != nullptr && demoListGUI != nullptr) {
				RefreshDemoLibraryList();
			}
		} else if (kaStr::Icmp(word, "demoSelect") == 0) {
			UpdateDemoMenuGui();
		} else if (kaStr::Icmp(word, "demoPlay") == 0) {
			const int selected = demoListGUI != nullptr ? demoListGUI->GetSelection(nullptr, 0, 0) : -1;
			if (selected >= 0 && selected < demoLibrary.Num()) {
				const demoLibraryEntry_t entry = demoLibrary[selected];
				if (!entry.playable || (entry.capabilities & DEMO_CAP_PLAY) == 0) {
					// An entry that cannot be played explains itself, with the details as the
					// message and the status as the title.
					MessageBox(MSGBOX_ACCEPT, entry.details.c_str(), entry.status.c_str(), true, nullptr, nullptr, false);
				} else if (!PlayDemoLibraryEntry(selected)) {
					OpenDemoMenu(true);
				}
			}
		} else if (kaStr::Icmp(word, "demoDelete") == 0) {
			const int selected = demoListGUI != nullptr ? demoListGUI->GetSelection(nullptr, 0, 0) : -1;
			// Both the delete capability and the path are checked again at this point, before the
			// user is asked, whatever state the button was in.
			if (selected >= 0 && selected < demoLibrary.Num() &&
			    (demoLibrary[selected].capabilities & DEMO_CAP_DELETE) != 0 &&
			    DemoPathIsSafe(demoLibrary[selected].path.c_str())) {
				// A copy: the rescan below rebuilds the library.
				const demoLibraryEntry_t entry = demoLibrary[selected];
				// The translation is data: its "%s" is filled in, never used as a format.
				kaStr message = Session_Translate("#str_41555");
				message.Replace("%s", entry.name.c_str());
				const char *answer =
				    MessageBox(MSGBOX_YES_NO, message.c_str(), Session_Translate("#str_41556"), true, "yes", nullptr, false);
				// Only a non-empty answer deletes; null or an empty string leaves the file alone.
				if (answer != nullptr && answer[0] != '\0') {
					DeleteDemoLibraryFile(entry);
					// The deleted file must not be looked up as the remembered selection.
					demoSelectedPath.Empty();
					RefreshDemoLibrary();
				}
			}
		} else if (kaStr::Icmp(word, "demoClose") == 0) {
			CloseDemoMenu();
		} else if (kaStr::Icmp(word, "demoPause") == 0) {
			ToggleDemoPaused();
		} else if (kaStr::Icmp(word, "demoSkip") == 0) {
			if (hasNumber) {
				SkipDemoMS(SecondsToMS(next));
			}
		} else if (kaStr::Icmp(word, "demoSeek") == 0) {
			int target = -1;
			bool seek = true;
			if (hasNumber) {
				target = SecondsToMS(next);
			} else {
				// Without a number the target comes from the seek bar, as a fraction of the
				// duration: 0.25 of 120000 ms is 30000.
				const int duration = MVDPlaying() ? MVD().GetPlaybackDurationMS() : renderDemoKnownDurationMS;
				const float fraction = cvarSystem != nullptr ? cvarSystem->GetCVarFloat("demo_uiSeek") : 0.0f;
				// With no known duration a fraction has no meaning, so no seek is made rather than
				// one to the start.
				seek = duration >= 1;
				// Multiplied as a double, because a float cannot hold every int. A duration of
				// 2147483647 would round up to 2147483648 and no longer fit the cast.
				target = static_cast<int>(duration * static_cast<double>(std::clamp(fraction, 0.0f, 1.0f)));
			}
			if (seek && (MVDPlaying() || playbackDemo != nullptr)) {
				SeekDemoMS(target);
			}
		} else if (kaStr::Icmp(word, "demoStep") == 0) {
			StepDemo();
		} else if (kaStr::Icmp(word, "demoSpeed") == 0) {
			if (hasNumber) {
				SetDemoSpeed(static_cast<float>(atof(next)));
			}
		} else if (kaStr::Icmp(word, "demoFollow") == 0) {
			if (MVDPlaying()) {
				MVD().FollowNext();
			}
		} else if (kaStr::Icmp(word, "demoFollowPrev") == 0) {
			if (MVDPlaying()) {
				MVD().FollowPrev();
			}
		} else if (kaStr::Icmp(word, "demoFreeRoam") == 0) {
			if (MVDPlaying()) {
				MVD().FreeRoam();
			}
		} else if (kaStr::Icmp(word, "demoMarkerNext") == 0 || kaStr::Icmp(word, "demoMarkerPrev") == 0) {
			const int step = kaStr::Icmp(word, "demoMarkerNext") == 0 ? 1 : -1;
			if (MVDPlaying()) {
				MVD().SeekToMarker(step, -1);
				UpdateDemoMenuGui();
			} else if (playbackDemo != nullptr) {
				SeekRenderDemoSegment(step);
				UpdateDemoMenuGui();
			}
		} else if (kaStr::Icmp(word, "demoAutoTrack") == 0) {
			CycleAutoTrack();
			UpdateDemoMenuGui();
		} else if (kaStr::Icmp(word, "demoStop") == 0) {
			StopDemoPlayback();
		} else {
			continue;
		}
		return true;
	}
	return handled;
}

// The one place that changes the pause state for the menu, the console and stepping. For a command
// demo, or a render demo that cannot be controlled, it only refreshes the menu.
void kaSessionLocal::SetDemoPaused(bool paused) {
	if (MVDPlaying()) {
		MVD().SetPaused(paused);
	} else if (RenderDemoControllable()) {
		renderDemoPaused = paused;
		// The play clock restarts its pacing from the next tick.
		renderDemoLastTickUS = -1.0;
		// The sound world is paused along with the picture, otherwise sounds would run on over a
		// frozen frame.
		if (gameSoundWorld != nullptr) {
			if (paused) {
				gameSoundWorld->Pause();
			} else {
				gameSoundWorld->UnPause();
			}
		}
	}
	UpdateDemoMenuGui();
}

void kaSessionLocal::ToggleDemoPaused() {
	if (MVDPlaying()) {
		SetDemoPaused(!MVD().IsPaused());
	} else {
		SetDemoPaused(!renderDemoPaused);
	}
}

void kaSessionLocal::SetDemoSpeed(float speed) {
	// Clamped before the choice of demo, so both kinds receive the same range.
	speed = ClampSpeed(speed);
	if (MVDPlaying()) {
		MVD().SetPlaybackScale(speed);
	} else if (RenderDemoControllable()) {
		renderDemoSpeed = speed;
		if (gameSoundWorld != nullptr) {
			// The sound gets the same factor so that it keeps pace with the picture.
			gameSoundWorld->SetSlowmoSpeed(speed);
		}
	}
	UpdateDemoMenuGui();
}

bool kaSessionLocal::SkipDemoMS(int deltaMS) {
	if (MVDPlaying()) {
		return MVD().SeekByMS(deltaMS);
	}
	if (playbackDemo != nullptr) {
		// Added in 64 bits, since the current time plus a delta near the int limit would overflow.
		// The sum is clamped before it is narrowed again.
		const int64_t target = static_cast<int64_t>(RenderDemoCurrentTimeMS()) + deltaMS;
		return SeekDemoMS(static_cast<int>(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
	}
	return false;
}

void kaSessionLocal::StepDemo() {
	if (MVDPlaying()) {
		if (!MVD().IsSeeking()) {
			MVD().StepFrames(1);
		}
	} else if (RenderDemoControllable() && !renderDemoSeeking) {
		// Stepping a running render demo pauses it first, then requests the step through a flag.
		// No frame is advanced here.
		SetDemoPaused(true);
		renderDemoStepPending = true;
	}
	UpdateDemoMenuGui();
}
