// The session's console variables and console commands.

#include <algorithm>
#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/cvars/CommandNotAvailable.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/FramePacing.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLightGrid.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/SessionMapCommands.h"
#include "engine/session/SessionScreen.h"
#include "engine/session/demos/SessionCmdDemo.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "engine/session/saves/SessionLoadGame.h"
#include "engine/session/saves/SessionSaveCommands.h"
#include "game/Game.h"
#include "lib/dict/Dict.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "sound/SoundSystem.h"
#include "ui/SessionCampaignMenus.h"
#include "ui/manager/LegacyWindowActions.h"

// Defines the session's console variables, the menu's table of game variables, and the console
// commands with the table that registers them. RegisterCommands walks that table once and hands
// each row to the command system, leaving out rows a dedicated server does not take. The handlers
// hold almost no state of their own: they check the argument count, then act on sessLocal, on its
// active GUI or on its server-info dictionary. The GUI handlers print results behind a fixed word
// such as GUI_VALUE, which scripts can look for. The one private variable is the replaceable sleep
// behind "hitch".
kaCVar com_showAngles("com_showAngles", "0", CVAR_SYSTEM | CVAR_BOOL, "");
kaCVar com_minTics("com_minTics", "1", CVAR_SYSTEM, "");
kaCVar com_showTics("com_showTics", "0", CVAR_SYSTEM | CVAR_BOOL, "");
// The trailing numbers are the allowed range, 0 to 10.
kaCVar com_fixedTic("com_fixedTic", "0", CVAR_SYSTEM | CVAR_INTEGER, "", 0, 10);
kaCVar com_showDemo("com_showDemo", "0", CVAR_SYSTEM | CVAR_BOOL, "");
kaCVar com_skipGameDraw("com_skipGameDraw", "0", CVAR_SYSTEM | CVAR_BOOL, "");
kaCVar com_aviDemoSamples("com_aviDemoSamples", "16", CVAR_SYSTEM, "");
kaCVar com_aviDemoWidth("com_aviDemoWidth", "256", CVAR_SYSTEM, "");
kaCVar com_aviDemoHeight("com_aviDemoHeight", "256", CVAR_SYSTEM, "");
// The lower bound is 1, so a step of zero tics per captured frame cannot be set.
kaCVar com_aviDemoTics("com_aviDemoTics", "2", CVAR_SYSTEM | CVAR_INTEGER, "", 1, 60);
kaCVar com_wipeSeconds("com_wipeSeconds", "1", CVAR_SYSTEM, "");
kaCVar com_guid("com_guid", "", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_ROM, "");
kaCVar com_lastQuicksave("com_lastQuicksave", "Quicksave0", CVAR_SYSTEM | CVAR_ARCHIVE, "last quicksave slot");
// The range 0 to 60000 stands twice, once as the variable's limits and once in the completion
// template. Change both together, or the console offers values that the variable does not accept.
kaCVar com_loadingContinueAutoAdvance(
	"com_loadingContinueAutoAdvance", "0", CVAR_SYSTEM | CVAR_INTEGER,
	"auto-accept the single-player loading-screen continue gate after N msec (testing), 0 = off", 0, 60000,
	kaCmdSystem::ArgCompletion_Integer<0, 60000>);
kaCVar com_skipLoadingContinue("com_skipLoadingContinue", "0", CVAR_SYSTEM | CVAR_BOOL,
                               "skip the single-player loading-screen continue gate (testing)");
kaCVar com_captureLoadingScreen("com_captureLoadingScreen", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                                "diagnostic: capture each map's finished loading screen with the engine screenshot "
                                "command, as screenshots/loading_<n>.tga");
kaCVar ui_testGuiInGame("ui_testGuiInGame", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_CHEAT,
                        "draw the loaded game behind testGUI for transparent overlay validation");
// As with the continue gate, the limits 0 and 2000 are repeated in the completion template and
// have to agree.
kaCVar com_minLoadingGuiMsec("com_minLoadingGuiMsec", "250", CVAR_SYSTEM | CVAR_INTEGER,
                             "minimum time to show the loading GUI before blocking map work starts", 0, 2000,
                             kaCmdSystem::ArgCompletion_Integer<0, 2000>);
kaCVar com_showLevelLoadTimes("com_showLevelLoadTimes", "1", CVAR_SYSTEM | CVAR_BOOL,
                              "print detailed phase timings for level loads");
// The levels run from 0 to 3; a new level also needs the upper limit raised.
kaCVar com_saveGameProfile(
	"com_saveGameProfile", "0", CVAR_SYSTEM | CVAR_INTEGER,
	"save profiling: 0 off, 1 phase timings, 2 per-class detail, 3 dictionary and commit detail", 0, 3);
kaCVar com_saveGameCommitOnWorker("com_saveGameCommitOnWorker", "0", CVAR_SYSTEM | CVAR_BOOL,
                                  "experimental checkpoint file transaction on a worker; frame-time qualification "
                                  "pending");
kaCVar com_saveGameCopyOnWorker("com_saveGameCopyOnWorker", "0", CVAR_SYSTEM | CVAR_BOOL,
                                "experimental checkpoint copy on storage worker; overall frame-time qualification "
                                "pending");
kaCVar com_loadingWarmFirstFrame("com_loadingWarmFirstFrame", "1", CVAR_SYSTEM | CVAR_BOOL,
                                 "single player: draw a level's first view once, unseen, before the loading screen "
                                 "hands over, so the first frame of play does no one-time work");
kaCVar com_saveGameAutosaveOnWorker("com_saveGameAutosaveOnWorker", "1", CVAR_SYSTEM | CVAR_BOOL,
                                    "write a level's start autosave on the checkpoint storage worker and finish it on "
                                    "a later frame, so the hand-off from the loading screen does not wait for the "
                                    "disk");
kaCVar com_skipLogoVideos("com_skipLogoVideos", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                          "skip startup logo videos and go straight to the main menu");
kaCVar com_showLevelshotBounds("com_showLevelshotBounds", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                               "draw a centered 4:3 frame guide for levelshot composition");
kaCVar s_muteUnfocused("s_muteUnfocused", "1", CVAR_BOOL | CVAR_ARCHIVE,
                       "mute all audio when the application is out of focus");
// The default 1 sets bit 0, so the first level counts as reached in a fresh configuration. A value
// of 5 is bits 0 and 2, the first and third levels. Because the value is archived by position,
// reordering the campaign's levels would change what a stored value means.
kaCVar ui_chaptersTharn4("ui_chaptersTharn4", "1", CVAR_INTEGER | CVAR_GUI | CVAR_NOCHEAT | CVAR_ARCHIVE,
                         "the Tharn 4 campaign's chapters reached: bit n is its (n+1)th level in campaign order");
kaCVar ui_chaptersEmberfall("ui_chaptersEmberfall", "1", CVAR_INTEGER | CVAR_GUI | CVAR_NOCHEAT | CVAR_ARCHIVE,
                            "the Emberfall campaign's chapters reached: bit n is its (n+1)th level in campaign order");
kaCVar com_suspendSave("com_suspendSave", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                       "Android: save single player as 'Suspended' whenever the app goes to the background, so the "
                       "system ending it there loses no progress");

// Init adds the archive and game flags when it creates them.
const menuGameCVar_t menuGameCVars[] = {
	{"bot_minPlayers", "0", CVAR_INTEGER},
	{"bot_skill", "3", CVAR_INTEGER},
	{"g_mapRotation", "1", CVAR_INTEGER},
	{"g_mapQueue", "1", CVAR_BOOL},
	{"si_itemTimers", "1", CVAR_SERVERINFO | CVAR_INTEGER},
	{"si_timeouts", "0", CVAR_SERVERINFO | CVAR_INTEGER},
	{"si_spectatorLock", "0", CVAR_SERVERINFO | CVAR_INTEGER},
	{"si_overtime", "120", CVAR_SERVERINFO | CVAR_INTEGER},
	{"si_mercyLimit", "0", CVAR_SERVERINFO | CVAR_INTEGER},
	{"si_roundLimit", "8", CVAR_SERVERINFO | CVAR_INTEGER},
	{"si_maxBrightskin", "1", CVAR_SERVERINFO | CVAR_FLOAT},
	{"si_forcedModels", "1", CVAR_SERVERINFO | CVAR_BOOL},
	{"ui_weaponOrder", "", CVAR_USERINFO},
	{"g_inactivity", "0", CVAR_INTEGER},
	{"hud_hitSound", "1", CVAR_INTEGER},
	{"hud_crosshairAmmo", "0", CVAR_BOOL},
	{"hud_crosshairNames", "1", CVAR_INTEGER},
	{"hud_itemTimers", "1", CVAR_BOOL},
	{"hud_teamLocations", "1", CVAR_BOOL},
	{"hud_localClock", "0", CVAR_INTEGER},
	{"ui_spectatorSpeed", "100", CVAR_USERINFO | CVAR_INTEGER},
	{"g_spectatorFollowView", "0", CVAR_INTEGER},
};
// Taken from the array's size, so a row can be added to the table without touching a count.
const int numMenuGameCVars = static_cast<int>(sizeof(menuGameCVars) / sizeof(menuGameCVars[0]));

namespace {

// Used whenever the command does not have exactly one argument.
constexpr int HITCH_DEFAULT_MSEC = 100;
// A stall long enough to watch the frame recover, short enough that a typo cannot hold the engine
// for days.
constexpr int HITCH_MAX_MSEC = 5000;

// Null means Sys_Sleep; Session_OverrideHitchSleep is what sets it, and the hitch command reads it
// anew on every run.
void (*hitchSleep)(int msec) = nullptr;

// Completes from files with the extension .demo under demos/; the null pointer ends the
// variable-length list of extensions and must stay last.
void ArgCompletion_DemoName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "demos/", 1, ".demo", nullptr);
}

// The same scheme for .save files under savegames/, with the same closing null.
void ArgCompletion_SaveGame(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "savegames/", 1, ".save", nullptr);
}

// The one argument as milliseconds, else the default.
int HitchMsec(const kaCmdArgs &args) {
	// Argc counts the command's own name, so 2 means one argument. "hitch" and "hitch 50 60" both
	// stall for the default 100 msec.
	if (args.Argc() != 2) {
		return HITCH_DEFAULT_MSEC;
	}
	// strtoll saturates, so a number past any range still reads as a long stall, never a wrapped one.
	const long long value = std::strtoll(args.Argv(1), nullptr, 10);
	// Text that does not start with a number is read as 0 and ends here too, so "hitch abc" does
	// not stall, and neither does "hitch -5".
	if (value <= 0) {
		return 0;
	}
	// The limit is tested while the value is still 64 bits wide. "hitch 9000" prints the notice
	// and gives 5000; after this test the value lies between 1 and 5000, so the narrowing cast
	// below cannot lose anything.
	if (value > HITCH_MAX_MSEC) {
		common->Printf("hitch: a hitch lasts at most %d msec\n", HITCH_MAX_MSEC);
		return HITCH_MAX_MSEC;
	}
	return static_cast<int>(value);
}

// Stalls the whole engine, to see how the frame recovers from a long hitch. Holding critical
// section 0 stops the tic thread too, so the tic counter stands still meanwhile.
void Session_Hitch_f(const kaCmdArgs &args) {
	const int msec = HitchMsec(args);
	// Chosen once per run, so both paths below stall through the same function.
	void (*sleep)(int) = hitchSleep != nullptr ? hitchSleep : Sys_Sleep;
	// The sound system may be absent, and it may be present with no world playing; both cases end
	// up as a null world.
	kaSoundWorld *world = soundSystem != nullptr ? soundSystem->GetPlayingSoundWorld() : nullptr;
	// With no playing world there is nothing to mute or pause, and the stall is a plain sleep
	// without the critical section.
	if (world == nullptr) {
		sleep(msec);
		return;
	}
	// Sound is muted and its world paused before the stall, and both are undone in reverse order
	// after it. The world pointer is kept from above, so the world that was paused is the one
	// resumed.
	soundSystem->SetMute(true);
	world->Pause();
	Sys_EnterCriticalSection(CRITICAL_SECTION_ZERO);
	sleep(msec);
	// The section is left before the world resumes, so the tic thread is no longer held up while
	// sound is restored.
	Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
	world->UnPause();
	soundSystem->SetMute(false);
}

// The console takes the file first and the scheme second, while CompressDemoFile takes the scheme
// first. "compressDemo intro 2" therefore becomes CompressDemoFile("2", "intro"), and
// "compressDemo intro" passes "4" as the scheme. The scheme stays text here and is not checked.
void Session_CompressDemo_f(const kaCmdArgs &args) {
	if (args.Argc() == 2) {
		sessLocal.CompressDemoFile("4", args.Argv(1));
	} else if (args.Argc() == 3) {
		sessLocal.CompressDemoFile(args.Argv(2), args.Argv(1));
	} else {
		common->Printf("use: compressDemo <file> [scheme]\nwrites <file>_compressed.demo; scheme 4 (the default) is "
		               "the block container every\nrecording now uses, 0 to 3 the older streams: none, LZW, LZSS, "
		               "Huffman\n");
	}
}

// Hands the session's server information to the game while this process serves a game.
void TellGameServerInfo() {
	// Both conditions are needed: the dictionary may change while no game module is loaded or
	// while this process is not serving, and then the change just stays in mapSpawnData.
	if (game != nullptr && kaAsyncNetwork::server.IsActive()) {
		game->ApplyServerInfo(sessLocal.mapSpawnData.serverInfoDict);
	}
}

// Updates only the variables named on the command line and leaves the other entries of the
// dictionary alone, unlike Session_RescanSI_f, which replaces all of it. A bad name is reported
// and skipped, and the names after it are still handled.
void Session_PublishSI_f(const kaCmdArgs &args) {
	kaDict &serverInfo = sessLocal.mapSpawnData.serverInfoDict;
	bool changed = false;
	for (int i = 1; i < args.Argc(); i++) {
		const kaCVar *cvar = cvarSystem->Find(args.Argv(i));
		// The flag test keeps ordinary variables out of the dictionary, so naming one that exists
		// but is not server information has the same outcome as a misspelt name.
		if (cvar == nullptr || (cvar->GetFlags() & CVAR_SERVERINFO) == 0) {
			common->DWarning("publishSI: %s is not a server info cvar", args.Argv(i));
			continue;
		}
		// An entry that is missing counts as empty text. A variable whose value is empty and which
		// has no entry is thus unchanged, and no blank key is added. The key comes from the
		// variable itself, not from the word that was typed.
		const kaKeyValue *entry = serverInfo.FindKey(cvar->GetName());
		if (kaStr::Cmp(entry != nullptr ? entry->Value().c_str() : "", cvar->GetString()) != 0) {
			serverInfo.Set(cvar->GetName(), cvar->GetString());
			changed = true;
		}
	}
	// The game is told once after the loop, however many values changed, and not at all when every
	// named value already matched.
	if (changed) {
		TellGameServerInfo();
	}
}

// An empty argument closes the test GUI.
void Session_TestGUI_f(const kaCmdArgs &args) {
	sessLocal.TestGUI(args.Argv(1));
}

// The words are joined with single blanks into one event name, as a menu script would send it.
void Session_GuiEvent_f(const kaCmdArgs &args) {
	kaUserInterface *gui = sessLocal.GetActiveGUI();
	// Without an event name or an active GUI the command ends silently.
	if (args.Argc() < 2 || gui == nullptr) {
		return;
	}
	// "GuiEvent open page 2" builds the single name "open page 2"; extra blanks typed between the
	// words are not kept, as the words arrive already split.
	kaStr name = args.Argv(1);
	for (int i = 2; i < args.Argc(); i++) {
		name += " ";
		name += args.Argv(i);
	}
	gui->HandleNamedEvent(name.c_str());
	// Comes after the event, so that application actions the event leaves on the GUI are handled
	// within this command.
	Session_PumpApplicationActions(gui, &sessLocal);
}

// Prefers the real frame time and falls back to com_frameTime while the real one is still zero or
// below, so StateChanged gets a usable time in either case.
int Session_GuiCommandTime() { return com_frameRealTime > 0 ? com_frameRealTime : com_frameTime; }

// Writes one of two kinds of value. A key starting with "gui::" goes to the GUI's state under the
// rest of its name; any other key is taken as a window variable that must already exist.
// StateChanged follows a successful write only, since the unknown-variable branch returns before
// it.
void Session_VelmorGuiSet_f(const kaCmdArgs &args) {
	kaUserInterface *gui = sessLocal.GetActiveGUI();
	if (args.Argc() != 3 || gui == nullptr) {
		common->Printf("usage: velmor_guiSet <window::variable|gui::key> <value> with an active GUI\n");
		return;
	}
	const char *key = args.Argv(1);
	// The prefix is five characters long and matched without regard to case: "gui::name" sets the
	// state key "name". A bare "gui::" has no key left, so it falls through and is looked up as a
	// window variable.
	if (kaStr::Icmpn(key, "gui::", 5) == 0 && key[5] != '\0') {
		gui->SetStateString(key + 5, args.Argv(2));
	} else if (!gui->SetPresentationValue(key, args.Argv(2), true)) {
		common->Printf("velmor_guiSet: unknown GUI variable\n");
		return;
	}
	gui->StateChanged(Session_GuiCommandTime());
}

// Reads window variables only. The "gui::" prefix that velmor_guiSet understands is not split off
// here, so the argument reaches the lookup whole.
void Session_VelmorGuiGet_f(const kaCmdArgs &args) {
	kaUserInterface *gui = sessLocal.GetActiveGUI();
	if (args.Argc() != 2 || gui == nullptr) {
		common->Printf("usage: velmor_guiGet <window::variable> with an active GUI\n");
		return;
	}
	kaStr value;
	if (gui->GetPresentationValue(args.Argv(1), value)) {
		common->Printf("GUI_VALUE %s=%s\n", args.Argv(1), value.c_str());
	} else {
		common->Printf("velmor_guiGet: unknown GUI variable\n");
	}
}

void Session_VelmorGuiAction_f(const kaCmdArgs &args) {
	kaUserInterface *gui = sessLocal.GetActiveGUI();
	// A third word counts only when it is "back" in any case; another word there leaves this false
	// and leads to the usage text below.
	const bool back = args.Argc() == 3 && kaStr::Icmp(args.Argv(2), "back") == 0;
	if (gui == nullptr || (args.Argc() != 2 && !back)) {
		common->Printf("usage: velmor_guiAction <window> [back] with an active classic GUI\n");
		return;
	}
	kaStr command;
	// The window's script runs inside this call, and the command text it produces comes back in
	// the string. False covers both an unknown window and one without the requested action, hence
	// the single message.
	if (!UI_RunLegacyWindowAction(gui, args.Argv(1), back, command)) {
		common->Printf("velmor_guiAction: %s has no reachable %s\n", args.Argv(1), back ? "onBackAction" : "onAction");
		return;
	}
	// Printed before the command is dispatched, so this line comes ahead of anything that the
	// command itself prints.
	common->Printf("GUI_ACTION %s%s cmd=%s\n", args.Argv(1), back ? " back" : "", command.c_str());
	// An action may have done all its work inside the GUI and left no command; then there is
	// nothing to dispatch and the run still counts as a success.
	if (command.Length() > 0) {
		Session_DispatchApplicationCommand(gui, command.c_str(), &sessLocal);
	}
}

// Turns the optional word into a step: 1 for "next", -1 for "previous" and 0 when no word is
// given. Since 0 is a valid step, a separate flag records whether the arguments were understood.
void Session_VelmorGuiFocus_f(const kaCmdArgs &args) {
	kaUserInterface *gui = sessLocal.GetActiveGUI();
	int direction = 0;
	// Starts true for the bare command; with one argument it becomes true only on a recognised
	// word, and with more it stays false.
	bool known = args.Argc() == 1;
	if (args.Argc() == 2) {
		if (kaStr::Icmp(args.Argv(1), "next") == 0) {
			direction = 1;
			known = true;
		} else if (kaStr::Icmp(args.Argv(1), "previous") == 0) {
			direction = -1;
			known = true;
		}
	}
	const char *usage = "usage: velmor_guiFocus [next|previous] with an active classic GUI\n";
	if (!known || gui == nullptr) {
		common->Printf("%s", usage);
		return;
	}
	kaStr description;
	if (UI_StepLegacyFocus(gui, direction, description)) {
		common->Printf("GUI_FOCUS %s\n", description.c_str());
	} else {
		// A refused step gets the same usage text as bad arguments, because that text also states
		// that a classic GUI is needed.
		common->Printf("%s", usage);
	}
}

// One row of the command table. Rows are filled in by position, so a new field in the middle would
// shift the values of each existing row.
struct sessionCommand_t {
	const char *name;
	cmdFunction_t function;
	int flags;
	const char *description;
	argCompletion_t completion;
	bool server; // the dedicated server registers it too
};

// Short names for the table's flag column; a CHEAT row carries the system flag as well.
constexpr int SYS = CMD_FL_SYSTEM;
constexpr int CHEAT = CMD_FL_SYSTEM | CMD_FL_CHEAT;
// These give the completion column one type and short entries; a row with nothing to complete has
// a null pointer instead.
const argCompletion_t MAPS = kaCmdSystem::ArgCompletion_MapName;
const argCompletion_t DEMOS = ArgCompletion_DemoName;
const argCompletion_t SAVES = ArgCompletion_SaveGame;
// Commands whose subsystem is not built into this program yet answer so.
const cmdFunction_t LATER = Cmd_NotAvailable;

// In registration order.
const sessionCommand_t sessionCommands[] = {
	{"writePrecache", Session_WritePrecache_f, CHEAT, "writes precache commands", nullptr, true},
	{"velmor_startSingleplayer", Session_StartSingleplayer_f, SYS,
	 "internal helper to start singleplayer after game-module switches", nullptr, false},
	{"velmor_assertMapState", Session_AssertMapState_f, CHEAT,
	 "asserts the active map and entity filter for validation harnesses", nullptr, false},
	{"velmor_assertMPGameplayView", Session_AssertMPGameplayView_f, CHEAT,
	 "asserts that multiplayer rendering is not covered by an active session GUI", nullptr, false},
	{"velmor_assertMenuActivation", LATER, CHEAT,
	 "opens the in-game menu and asserts a bounded activation time for validation harnesses", nullptr, false},
	{"velmor_resumeBakeLightGrids", Session_velMorResumeBakeLightGrids_f, CHEAT,
	 "internal helper to continue light-grid baking after game-module switches", nullptr, false},
	{"iamtheduke", Session_IAmTheDuke_f, CHEAT, "toggles the SP-only iamtheduke cheat text overlay", nullptr, false},
	{"bakeLightGrids", Session_BakeLightGrids_f, CHEAT,
	 "bakes velMor-compatible lightgrid metadata and irradiance atlases for the current map or a batch of maps",
	 nullptr, false},
	{"campaignSelect", Session_CampaignSelect_f, SYS, "selects a built-in single-player campaign", nullptr, false},
	{"campaignRemount", Session_CampaignRemount_f, SYS,
	 "switches to a built-in single-player campaign in place (queued by campaignSelect)", nullptr, false},
	{"campaignList", Session_CampaignList_f, SYS, "reports built-in campaign content readiness without mounting it", nullptr, false},
	{"campaignMenu", Session_CampaignMenu_f, SYS, "opens the single-player or campaign selector", nullptr, false},
	{"campaignChapters", Session_CampaignChapters_f, SYS, "lists the active campaign's chapters and which are reached", nullptr, false},
	{"campaignChapter", Session_CampaignChapter_f, SYS, "starts a reached chapter of the active campaign by its number", nullptr, false},
	{"map", Session_Map_f, SYS, "loads a map", MAPS, false},
	{"devmap", Session_DevMap_f, SYS, "loads a map in developer mode", MAPS, false},
	{"testmap", Session_TestMap_f, SYS, "tests a map", MAPS, false},
	{"restartLevel", Session_RestartLevel_f, SYS,
	 "restarts the current single-player level from its beginning: restartLevel [skill 0-4]", nullptr, false},
	{"framePacingSnapshot", Session_FramePacingSnapshot_f, SYS, "prints the current frame-pacing diagnostics summary",
	 nullptr, false},
	{"framePacingReset", Session_FramePacingReset_f, SYS, "resets frame-pacing diagnostics before a measured window",
	 nullptr, false},
	{"testWaitBox", LATER, CHEAT,
	 "opens a timed wait box and prints frame-pacing stats: testWaitBox <msec> [network 0/1] [reason]", nullptr,
	 false},
	{"testControllerLoss", LATER, CHEAT,
	 "stands in for a controller's loss (1) or return (0) for the menus' notices", nullptr, false},
	{"testControlsKey", LATER, CHEAT,
	 "stands in for a key pressed on the retained CONTROLS page: testControlsKey <key>", nullptr, false},
	{"testMessageBox", LATER, CHEAT,
	 "opens a timed message box and prints frame-pacing stats: testMessageBox <msec> [network 0/1] [reason]",
	 nullptr, false},
	{"writeCmdDemo", Session_WriteCmdDemo_f, SYS, "writes a command demo", nullptr, false},
	{"playCmdDemo", Session_PlayCmdDemo_f, SYS, "plays back a command demo", nullptr, false},
	{"timeCmdDemo", Session_TimeCmdDemo_f, SYS, "times a command demo", nullptr, false},
	{"exitCmdDemo", Session_ExitCmdDemo_f, SYS, "exits a command demo", nullptr, false},
	{"aviCmdDemo", Session_AviCmdDemo_f, SYS, "writes AVIs for a command demo", nullptr, false},
	{"aviGame", Session_AviGame_f, SYS, "writes AVIs for the current game", nullptr, false},
	{"recordDemo", Session_RecordDemo_f, SYS, "records a demo", nullptr, false},
	{"stopRecording", Session_StopRecording_f, SYS, "stops demo recording", nullptr, false},
	{"playDemo", Session_PlayDemo_f, SYS, "plays back a demo", DEMOS, false},
	{"timeDemo", Session_TimeDemo_f, SYS, "times a demo", DEMOS, false},
	{"timeDemoQuit", Session_TimeDemoQuit_f, SYS, "times a demo and quits", DEMOS, false},
	{"aviDemo", Session_AviDemo_f, SYS, "writes AVIs for a demo", DEMOS, false},
	{"compressDemo", Session_CompressDemo_f, SYS, "compresses a demo file", DEMOS, false},
	{"disconnect", Session_Disconnect_f, SYS, "disconnects from a game", nullptr, true},
	{"demoShot", Session_DemoShot_f, SYS, "writes a screenshot for a demo", nullptr, true},
	{"testGUI", Session_TestGUI_f, SYS, "tests a gui", nullptr, true},
	{"velmor_retainedGui", LATER, SYS,
	 "inspect a normal retained GUI or submit semantic diagnostics without device input", nullptr, false},
	{"velmor_summaryChat", LATER, SYS,
	 "type, move the caret in, stop or send the match summary card's chat entry without device input", nullptr,
	 false},
	{"velmor_system", LATER, SYS, "open, return or inspect the opt-in normal SYSTEM child without device input",
	 nullptr, false},
	{"ui_retainedStatus", LATER, SYS, "report the ui_retained gate and the live retained screens", nullptr, false},
	{"GuiEvent", Session_GuiEvent_f, SYS, "sends a named event to the active gui", nullptr, false},
	{"velmor_guiSet", Session_VelmorGuiSet_f, CHEAT, "sets an existing active GUI variable for engine-scripted layout validation",
	 nullptr, false},
	{"velmor_guiGet", Session_VelmorGuiGet_f, CHEAT, "reports an existing active GUI variable for engine-scripted layout validation",
	 nullptr, false},
	{"velmor_guiAction", Session_VelmorGuiAction_f, CHEAT,
	 "runs a classic GUI window's onAction, or onBackAction with back, as a click would, for engine-scripted "
	 "validation",
	 nullptr, false},
	{"velmor_guiFocus", Session_VelmorGuiFocus_f, CHEAT,
	 "steps a classic GUI's focus as a menu's arrow key does (next, previous) and reports the focused window, for "
	 "engine-scripted validation",
	 nullptr, false},
	{"velmor_browser", LATER, CHEAT,
	 "reports and exercises main-menu server-browser operations for engine-scripted validation", nullptr, false},
	{"saveGame", Session_SaveGame_f, CHEAT, "saves a game", nullptr, false},
	{"testAutoSave", Session_TestAutoSave_f, CHEAT, "writes a named autosave for developer lifecycle validation",
	 nullptr, false},
	{"loadGame", Session_LoadGame_f, CHEAT, "loads a game", SAVES, false},
	{"resumeAfterRendererRestart", Session_ResumeAfterRendererRestart_f, CHEAT,
	 "loads the game that a renderer restart saved", nullptr, false},
	{"takeViewNotes", LATER, SYS, "take notes about the current map from the current view", nullptr, true},
	{"takeViewNotes2", LATER, SYS, "extended take view notes", nullptr, true},
	{"rescanSI", Session_RescanSI_f, SYS, "internal - rescan serverinfo cvars and tell game", nullptr, true},
	{"publishSI", Session_PublishSI_f, SYS,
	 "internal - publish the named serverinfo cvars only: publishSI <cvar> [cvar...]", nullptr, true},
	{"hitch", Session_Hitch_f, CHEAT, "hitches the game", nullptr, true},
};

} // namespace

// Rebuilds the whole dictionary, so entries that no longer belong to a server-info variable
// disappear. The result is copied into mapSpawnData, which keeps the session's data independent of
// the dictionary the variable system returned. The game is told even if nothing changed, where
// publishSI would stay quiet.
void Session_RescanSI_f(const kaCmdArgs &) {
	const kaDict *info = cvarSystem->MoveCVarsToDict(CVAR_SERVERINFO);
	if (info != nullptr) {
		sessLocal.mapSpawnData.serverInfoDict = *info;
	} else {
		// No dictionary is treated as an empty one, so old values do not linger.
		sessLocal.mapSpawnData.serverInfoDict.Clear();
	}
	TellGameServerInfo();
}

// The pointer is stored as given and stays in force for later runs until it is replaced or reset
// with null, so a test should reset it when done.
void Session_OverrideHitchSleep(void (*sleep)(int msec)) {
	hitchSleep = sleep;
}

// Adds the commands in table order. On a dedicated server a row needs its last column true:
// "rescanSI" and "hitch" are added there, while "map" and "playDemo" are not. Names and
// descriptions are string literals, so the pointers passed on stay valid for the whole run.
void kaSessionLocal::RegisterCommands() {
	// Asked once before the loop, so one answer decides for the whole table.
	const bool server = Com_IsDedicatedServer();
	for (const sessionCommand_t &command : sessionCommands) {
		if (server && !command.server) {
			continue;
		}
		cmdSystem->AddCommand(command.name, command.function, command.flags, command.description,
		                      command.completion);
	}
}
