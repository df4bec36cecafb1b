#include "game/GameLocal.h"

#include "engine/common/Common.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

// Reliable game messages received from each client since it entered the game; the developer line
// per message lets an operator (and a test) see what reached the game past the server's limits.
int reliableMessageCount[GAME_MAX_CLIENTS] = {};

} // namespace

void kaGameLocal::ServerSendEntryMessages(int client) {
	if (ValidClient(client)) {
		reliableMessageCount[client] = 0;
	}
}

void kaGameLocal::ServerHandleReliableMessage(int client, const kaBitMsg &msg) {
	if (!ValidClient(client)) {
		return;
	}
	reliableMessageCount[client]++;
	if (common != nullptr) {
		common->DPrintf("game: client %d reliable message %d (%d bytes)\n", client, reliableMessageCount[client],
		                msg.GetRemainingData());
	}
}

void kaGameLocal::ServerReceiveVoice(int, const kaBitMsg &) {}
