// Bots of our game module: "addBot" asks the engine's network system for a slot, and every tic the
// module hands each bot a command, which comes back to it with the next tic's commands.

#include "engine/common/Common.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/NetworkSystem.h"
#include "engine/net/usercmd/Usercmd.h"
#include "game/GameLocal.h"
#include "lib/text/CmdArgs.h"

namespace {

// A bot walks forward and holds its slot number in the yaw, so its own command is recognised.
usercmd_t BotCommand(int client, int frame) {
	usercmd_t cmd = {};
	cmd.gameFrame = frame;
	cmd.forwardmove = 127;
	cmd.angles[1] = static_cast<int16_t>(client * 1000);
	return cmd;
}

void AddBot_f(const kaCmdArgs &args) {
	if (networkSystem == nullptr || !gameLocal.IsMultiplayer() || !gameLocal.mapRunning) {
		common->Printf("addBot: bots play only in a served multiplayer game\n");
		return;
	}
	const char *name = args.Argc() > 1 ? args.Argv(1) : "Bot";
	const int slot = networkSystem->AllocateClientSlotForBot(name, 0);
	if (slot < 0) {
		common->Printf("addBot: no slot for '%s'\n", name);
	}
}

} // namespace

void kaGameLocal::RegisterBotCommands() {
	cmdSystem->AddCommand("addBot", AddBot_f, CMD_FL_GAME, "adds a bot to the served game: addBot [name]");
}

void kaGameLocal::RunBots(const usercmd_t *cmds, int gameFrame) {
	if (networkSystem == nullptr) {
		return;
	}
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (!clientIsBot[i] || !clientEntered[i]) {
			continue;
		}
		if (cmds != nullptr && !botMoved[i] && cmds[i] == BotCommand(i, gameFrame)) {
			botMoved[i] = true;
			common->Printf("game: bot %d moves at frame %d\n", i, gameFrame);
		}
		networkSystem->ServerSetBotUserCommand(i, gameFrame, BotCommand(i, gameFrame));
	}
}
