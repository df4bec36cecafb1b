/*
 * Fills the command system's table with the engine's own console commands and holds the small
 * handlers that only forward to another object or print fixed text. Com_InitCommands ties each
 * name to a handler, a set of flags, a description and, for some, a completion function; nothing
 * runs until the command system later executes a line with that name. Most handlers live with the
 * subsystem they drive, so this code mainly decides which names exist and how they are flagged.
 * The handlers keep no state of their own and act on the global engine objects.
 */
#include "engine/common/CommonLocal.h"

#include "engine/cvars/CmdSystem.h"
#include "engine/common/DedicatedServer.h"
#include "engine/frame/FrameWorkProfile.h"
#include "engine/presets/PerformancePresetApply.h"
#include "engine/presets/PerformancePresetDetect.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CommandNotAvailable.h"
#include "engine/common/GuiLocalization.h"
#include "engine/jobs/JobCommands.h"
#include "engine/common/MapLocalization.h"
#include "engine/frame/RenderDocHook.h"
#include "engine/net/NetSelfTests.h"
#include "engine/session/Session.h"
#include "lib/dict/Dict.h"
#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/system/RenderSystem.h"
#include "tools/compilers/Compilers.h"
#include "tools/editor/LevelEditor.h"

namespace {

// Serves both "quit" and "exit". The arguments are ignored, so "quit 1" does the same as "quit".
void Com_Quit_f(const kaCmdArgs &) {
	commonLocal.Quit();
}

// The text is written out by hand and not built from the command table, so a command or variable
// renamed elsewhere must be renamed here as well.
void Com_Help_f(const kaCmdArgs &) {
	// Each string here is itself the printf format, so a percent sign added to the help text has
	// to be written as %%.
	common->Printf("\nCommonly used commands:\n");
	common->Printf("  spawnServer      - start the server.\n");
	common->Printf("  disconnect       - shut down the server.\n");
	common->Printf("  listCmds         - list all console commands.\n");
	common->Printf("  listCVars        - list all console variables.\n");
	common->Printf("  kick             - kick a client by number.\n");
	common->Printf("  gameKick         - kick a client by name.\n");
	common->Printf("  serverNextMap    - immediately load next map.\n");
	common->Printf("  serverMapRestart - restart the current map.\n");
	common->Printf("  serverForceReady - force all players to ready status.\n");
	common->Printf("\nCommonly used variables:\n");
	common->Printf("  si_name          - server name (change requires a restart to see)\n");
	common->Printf("  si_gametype      - type of game.\n");
	common->Printf("  si_fragLimit     - max kills to win (or lives in Last Man Standing).\n");
	common->Printf("  si_timeLimit     - maximum time a game will last.\n");
	common->Printf("  si_warmup        - do pre-game warmup.\n");
	common->Printf("  si_pure          - pure server.\n");
	common->Printf("  g_mapCycle       - name of .scriptcfg file for cycling maps.\n");
	common->Printf("See mapcycle.scriptcfg for an example of a mapcyle script.\n\n");
}

// An empty handler shared by several names: the command system knows them, and running one changes
// nothing.
void Com_DoNothing_f(const kaCmdArgs &) {
}

// The two export handlers differ only in the flag they pass: false here for the plain form, true
// below for the compressed one. InitGame also allows for a null renderSystem, and in that case the
// command returns without printing anything.
void Com_ExportMD5R_f(const kaCmdArgs &) {
	if (renderSystem != nullptr) {
		renderSystem->ExportMD5R(false);
	}
}

void Com_ExportCmpMD5R_f(const kaCmdArgs &) {
	if (renderSystem != nullptr) {
		renderSystem->ExportMD5R(true);
	}
}

// Unlike renderSystem above, fileSystem is used without a null test, as it is throughout start-up.
void Com_WriteAssetLog_f(const kaCmdArgs &) {
	fileSystem->WriteAssetLog();
}

void Com_ClearAssetLog_f(const kaCmdArgs &) {
	fileSystem->ClearAssetLog();
}

} // namespace

// Init calls this once, after cmdSystem->Init and before InitGame. The order matters because
// InitGame executes default.cfg, velMorConfig.cfg and autoexec.cfg, and a command named in one of
// them must already be registered by then.
void Com_InitCommands() {
	LevelEditor_InitCommands();

	cmdSystem->AddCommand("profileFrameWork", Com_ProfileFrameWork_f, CMD_FL_SYSTEM,
	                      "capture 1..60000 complete engine frames without per-frame logging into "
	                      "diagnostics/frame-work.csv or a named .csv; 0 stops early and writes the frames captured so far");
	// The flags are bits joined with OR. The three commands that fail or stall the engine on
	// purpose carry CMD_FL_CHEAT as well as CMD_FL_SYSTEM, while quit and exit carry the system
	// flag alone.
	cmdSystem->AddCommand("error", Com_Error_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "causes an error");
	cmdSystem->AddCommand("crash", Com_Crash_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "causes a crash");
	cmdSystem->AddCommand("freeze", Com_Freeze_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "freezes the game for a number of seconds");
	cmdSystem->AddCommand("quit", Com_Quit_f, CMD_FL_SYSTEM, "quits the game");
	cmdSystem->AddCommand("exit", Com_Quit_f, CMD_FL_SYSTEM, "exits the game");
	cmdSystem->AddCommand("writeConfig", Com_WriteConfig_f, CMD_FL_SYSTEM, "writes a config file");
	cmdSystem->AddCommand("reloadEngine", Com_ReloadEngine_f, CMD_FL_SYSTEM, "reloads the engine down to including the file system");
	cmdSystem->AddCommand("reloadGameModule", Com_ReloadGameModule_f, CMD_FL_SYSTEM,
	                      "reloads the active game module while preserving the render window");
	// Start-up detects the tier by itself only while com_machineSpec is negative, so once a tier
	// such as 2 is stored this command is the way to detect again. Detecting and applying are
	// separate steps: execMachineSpec below works from the value already stored.
	cmdSystem->AddCommand("setMachineSpec", Com_SetMachineSpec_f, CMD_FL_SYSTEM,
	                      "detects system capabilities and sets com_machineSpec to appropriate value");
	cmdSystem->AddCommand("execMachineSpec", Com_ExecMachineSpec_f, CMD_FL_SYSTEM,
	                      "execs the appropriate config files and sets cvars based on com_machineSpec");
	// The optional last argument is the function that completes what is typed after the command
	// name. Commands without one pass nothing here.
	cmdSystem->AddCommand("applyPerformancePreset", Com_ApplyPerformancePreset_f, CMD_FL_SYSTEM,
	                      "applies the selected velMor performance preset", Com_PerformancePresetNameCompletion);
	cmdSystem->AddCommand("autoDetectPerformancePreset", Com_AutoDetectPerformancePreset_f, CMD_FL_SYSTEM,
	                      "detects and applies a conservative velMor performance preset");
	// Init starts the same check through Session_StartPresetCheck, but only on a client that was
	// given no start-up commands. This command also reaches it later in the session.
	cmdSystem->AddCommand("performancePresetCheck", Session_PresetCheck_f, CMD_FL_SYSTEM,
	                      "reports the performance preset system version and the system check, opens or answers the "
	                      "check, or clears its record");
	cmdSystem->AddCommand("performancePresetSelfTest", Com_PerformancePresetSelfTest_f, CMD_FL_SYSTEM,
	                      "validates velMor performance preset commands and cvar mappings");
	// Init starts the job system just before it registers these commands, so both can count on it
	// having been set up.
	cmdSystem->AddCommand("jobsStats", Com_JobsStats_f, CMD_FL_SYSTEM,
	                      "prints bounded job-service scheduling and timing counters");
	cmdSystem->AddCommand("jobsSelfTest", Com_JobsSelfTest_f, CMD_FL_SYSTEM,
	                      "validates job execution, dependencies, deterministic fallback, and metrics");
	// IPv4 and IPv6 are tested by separate commands, so a host without IPv6 can still get a clear
	// IPv4 result.
	cmdSystem->AddCommand("netIPv4SelfTest", Com_NetIPv4SelfTest_f, CMD_FL_SYSTEM,
	                      "validates IPv4 parsing and UDP loopback transport");
	cmdSystem->AddCommand("netIPv6SelfTest", Com_NetIPv6SelfTest_f, CMD_FL_SYSTEM,
	                      "validates IPv6 parsing and UDP loopback transport");
	// The map compilers are flagged CMD_FL_TOOL instead of CMD_FL_SYSTEM. They are registered on
	// the dedicated server too, as no condition surrounds them.
	cmdSystem->AddCommand("dmap", Dmap_f, CMD_FL_TOOL, "compiles a map", kaCmdSystem::ArgCompletion_MapName);
	cmdSystem->AddCommand("runAAS", RunAAS_f, CMD_FL_TOOL, "compiles AAS files for a map", kaCmdSystem::ArgCompletion_MapName);
	cmdSystem->AddCommand("runAASDir", RunAASDir_f, CMD_FL_TOOL, "compiles AAS files for all maps in a folder",
	                      kaCmdSystem::ArgCompletion_MapName);
	cmdSystem->AddCommand("runReach", RunReach_f, CMD_FL_TOOL, "calculates reachability for an AAS file",
	                      kaCmdSystem::ArgCompletion_MapName);
	cmdSystem->AddCommand("runAASTactical", RunAASTactical_f, CMD_FL_TOOL, "calculates tactical features for an AAS file",
	                      kaCmdSystem::ArgCompletion_MapName);
	cmdSystem->AddCommand("printMemInfo", Com_DoNothing_f, CMD_FL_SYSTEM, "prints memory debugging data");
	cmdSystem->AddCommand("exportMD5R", Com_ExportMD5R_f, CMD_FL_SYSTEM,
	                      "exports the active world MD5RProc companion and all supported loaded MD5R models when support "
	                      "is available");
	cmdSystem->AddCommand("exportCmpMD5R", Com_ExportCmpMD5R_f, CMD_FL_SYSTEM,
	                      "exports the active world MD5RProc companion and all supported loaded MD5R models in compressed "
	                      "form when support is available");
	cmdSystem->AddCommand("memoryDump", Mem_Dump_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "creates a memory dump");
	cmdSystem->AddCommand("memoryDumpCompressed", Mem_DumpCompressed_f, CMD_FL_SYSTEM | CMD_FL_CHEAT,
	                      "creates a compressed memory dump");
	// The handlers are passed as plain function pointers, so a class member used here has to be
	// static; an ordinary member function would not compile.
	cmdSystem->AddCommand("showStringMemory", kaStr::ShowMemoryUsage_f, CMD_FL_SYSTEM, "shows memory used by strings");
	cmdSystem->AddCommand("showDictMemory", kaDict::ShowMemoryUsage_f, CMD_FL_SYSTEM, "shows memory used by dictionaries");
	// Listing the dictionaries' contents is marked as a cheat, while the memory totals above are
	// not.
	cmdSystem->AddCommand("listDictKeys", kaDict::ListKeys_f, CMD_FL_SYSTEM | CMD_FL_CHEAT,
	                      "lists all keys used by dictionaries");
	cmdSystem->AddCommand("listDictValues", kaDict::ListValues_f, CMD_FL_SYSTEM | CMD_FL_CHEAT,
	                      "lists all values used by dictionaries");
	cmdSystem->AddCommand("testSIMD", kaSIMD::Test_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "test SIMD code");
	cmdSystem->AddCommand("localizeGuis", Com_LocalizeGuis_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "localize guis");
	cmdSystem->AddCommand("localizeMaps", Com_LocalizeMaps_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "localize maps");
	// The handler allows file loading while it rebuilds the table, much as InitGame does around
	// its second language pass.
	cmdSystem->AddCommand("reloadLanguage", Com_ReloadLanguage_f, CMD_FL_SYSTEM, "reload language dict");
	cmdSystem->AddCommand("writeAssetLog", Com_WriteAssetLog_f, CMD_FL_SYSTEM,
	                      "generates log file of all the assets loaded");
	cmdSystem->AddCommand("clearAssetLog", Com_ClearAssetLog_f, CMD_FL_SYSTEM, "clears log of all the assets loaded");
	cmdSystem->AddCommand("localizeGuiParmsTest", Com_LocalizeGuiParmsTest_f, CMD_FL_SYSTEM,
	                      "Create test files that show gui parms localized and ignored.");
	cmdSystem->AddCommand("localizeMapsTest", Com_LocalizeMapsTest_f, CMD_FL_SYSTEM,
	                      "Create test files that shows which strings will be localized.");
	cmdSystem->AddCommand("startBuild", Com_DoNothing_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "prepares to make a build");
	cmdSystem->AddCommand("finishBuild", Com_DoNothing_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "finishes the build process");
	// Tested once, at registration, so a client gets no "help" command from here. Init prints its
	// "Type 'help'" hint under the same condition; change both together, or the hint will name a
	// command that was not registered.
	if (Com_IsDedicatedServer()) {
		cmdSystem->AddCommand("help", Com_Help_f, CMD_FL_SYSTEM, "shows help");
	}

	// Outside the test above, so it runs for client and server alike.
	RenderDoc_RegisterCommands();
}
