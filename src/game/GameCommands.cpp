// The module's console commands that the engine calls or the dedicated server's help lists: the
// chat line the engine adds when a player leaves, and the administrator's commands of a served
// game (restarting the map, the next map, kicking a player by name, readying the players).

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/net/NetworkSystem.h"
#include "game/GameLocal.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"

namespace {

bool ServerRunning(const char *command) {
	if (networkSystem == nullptr || !gameLocal.IsMultiplayer() || !gameLocal.mapRunning || !gameLocal.serverRunning) {
		common->Printf("%s: the server is not running\n", command);
		return false;
	}
	return true;
}

// The engine's map change loads the map the server information names now, so a restart also
// takes a new si_map. It runs once this command has returned (a map change may reload the
// engine, and this module with it), but ahead of commands queued behind this one.
void RestartServerMap() {
	cmdSystem->BufferCommandText(CMD_EXEC_INSERT, "nextMap\n");
	// The arena campaign asks for its restart through this cvar and reads it back cleared.
	if (cvarSystem->GetCVarInteger("ui_arenaRestartMatch") != 0) {
		cvarSystem->SetCVarInteger("ui_arenaRestartMatch", 0);
	}
}

void ServerMapRestart_f(const kaCmdArgs &) {
	if (ServerRunning("serverMapRestart")) {
		RestartServerMap();
	}
}

void ServerNextMap_f(const kaCmdArgs &) {
	if (!ServerRunning("serverNextMap")) {
		return;
	}
	// The game has no map cycle, so the next map is the one the server information names.
	common->Printf("serverNextMap: no map cycle; loading %s\n", cvarSystem->GetCVarString("si_map"));
	RestartServerMap();
}

kaStr PlainName(const char *name) {
	kaStr plain = name != nullptr ? name : "";
	plain.RemoveColors();
	return plain;
}

void GameKick_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: gameKick <player name>\n");
		return;
	}
	if (!ServerRunning("gameKick")) {
		return;
	}
	// Names are compared as players see them: without colours and regardless of case.
	const kaStr wanted = PlainName(args.Argv(1));
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (!gameLocal.clientConnected[i]) {
			continue;
		}
		const kaKeyValue *name = gameLocal.userInfo[i].FindKey("ui_name");
		if (name != nullptr && kaStr::Icmp(wanted.c_str(), PlainName(name->Value().c_str()).c_str()) == 0) {
			networkSystem->ServerDropClient(i, "#str_07134");
			return;
		}
	}
	common->Printf("gameKick: no player named '%s'\n", wanted.c_str());
}

void ServerForceReady_f(const kaCmdArgs &) {
	if (ServerRunning("serverForceReady")) {
		// Nobody waits for the others: players enter the game as soon as they join.
		common->Printf("serverForceReady: the game has no warm-up; every player is ready\n");
	}
}

// The game draws no chat of its own yet, so a player reads a chat line on the console. The
// dedicated server's console has already printed the drop the line tells of.
void AddChatLine_f(const kaCmdArgs &args) {
	if (args.Argc() > 1 && cvarSystem->GetCVarInteger("net_serverDedicated") == 0) {
		common->Printf("%s\n", args.Argv(1));
	}
}

} // namespace

void kaGameLocal::RegisterCommands() {
	cmdSystem->AddCommand("addChatLine", AddChatLine_f, CMD_FL_GAME, "internal - adds a line to the chat");
	cmdSystem->AddCommand("serverMapRestart", ServerMapRestart_f, CMD_FL_GAME, "restart the current map");
	cmdSystem->AddCommand("serverNextMap", ServerNextMap_f, CMD_FL_GAME, "immediately load next map");
	cmdSystem->AddCommand("gameKick", GameKick_f, CMD_FL_GAME, "kick a client by name");
	cmdSystem->AddCommand("serverForceReady", ServerForceReady_f, CMD_FL_GAME, "force all players to ready status");
}
