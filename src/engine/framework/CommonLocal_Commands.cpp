/*
 * Registers the common object's console commands and implements the quit and help handlers.
 * Com_InitCommands hands each name and handler to the command system, which calls the handler when
 * the command is run. It therefore needs cmdSystem to be initialized first, and the dedicated flag
 * to be already set.
 */
#include "engine/framework/CommonLocal.h"

#include "engine/framework/CmdSystem.h"
#include "engine/framework/DedicatedServer.h"

namespace {

void Com_Quit_f(const kaCmdArgs &) {
	commonLocal.Quit();
}

// This text is kept by hand and not built from the registered commands, so renaming a command or
// variable means editing it here as well.
void Com_Help_f(const kaCmdArgs &) {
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

} // namespace

void Com_InitCommands() {
	cmdSystem->AddCommand("error", Com_Error_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "causes an error");
	cmdSystem->AddCommand("crash", Com_Crash_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "causes a crash");
	cmdSystem->AddCommand("freeze", Com_Freeze_f, CMD_FL_SYSTEM | CMD_FL_CHEAT, "freezes the game for a number of seconds");
	// quit and exit share one handler, so a change to Com_Quit_f affects both.
	cmdSystem->AddCommand("quit", Com_Quit_f, CMD_FL_SYSTEM, "quits the game");
	cmdSystem->AddCommand("exit", Com_Quit_f, CMD_FL_SYSTEM, "exits the game");
	cmdSystem->AddCommand("reloadLanguage", Com_ReloadLanguage_f, CMD_FL_SYSTEM, "reload language dict");
	cmdSystem->AddCommand("writeConfig", Com_WriteConfig_f, CMD_FL_SYSTEM, "writes a config file");
	// The flag is read once, at registration; calling Com_SetDedicatedServer later neither adds
	// nor removes help.
	if (Com_IsDedicatedServer()) {
		cmdSystem->AddCommand("help", Com_Help_f, CMD_FL_SYSTEM, "shows help");
	}
}
