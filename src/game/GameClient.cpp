// The client side of a network game: the world arrives in snapshots and is predicted forward from
// the newest one.

#include "game/GameLocal.h"

#include <vector>

#include "engine/common/Common.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/hash/CRC32.h"

namespace {

// Enough for the snapshots read while a reliable apply request is on its way.
constexpr int SNAPSHOT_RING_SIZE = 64;

struct receivedSnapshot_t {
	int sequence = -1;
	int frame = 0;
	int entered = 0;
};

receivedSnapshot_t received[SNAPSHOT_RING_SIZE];
int newestReadSequence = -1;
int appliedSequence = -1;
// The predicted world: the tic it has reached.
int predictedFrame = 0;
int serverMessageCount = 0;

void ForgetSnapshots() {
	for (receivedSnapshot_t &snapshot : received) {
		snapshot = receivedSnapshot_t();
	}
	newestReadSequence = -1;
	appliedSequence = -1;
}

struct snapshotPlayer_t {
	int client = 0;
	int health = 0;
	kaEntity moves;
};

} // namespace

bool kaGameLocal::ClientReadSnapshot(int client, int sequence, int, int, int, int, const kaBitMsg &msg, bool) {
	if (!ValidClient(client) || sequence < 0) {
		return false;
	}
	const int frame = msg.ReadLong();
	const int entered = msg.ReadByte();
	const int count = msg.ReadByte();
	if (msg.IsReadOverflowed() || frame < 0 || entered > GAME_MAX_CLIENTS || count > GAME_MAX_CLIENTS) {
		return false;
	}
	// Read whole before any of it is taken: a damaged snapshot leaves the predicted world as it was.
	snapshotPlayer_t read[GAME_MAX_CLIENTS];
	int previous = -1;
	for (int i = 0; i < count; i++) {
		snapshotPlayer_t &player = read[i];
		uint8_t state[PLAYER_STATE_BYTES];
		player.client = msg.ReadByte();
		player.health = msg.ReadLong();
		msg.ReadData(state, PLAYER_STATE_BYTES);
		if (msg.IsReadOverflowed() || player.client <= previous || player.client >= GAME_MAX_CLIENTS ||
		    !Game_ReadPlayerState(state, player.moves)) {
			return false;
		}
		previous = player.client;
	}
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		playerSpawned[i] = false;
		players[i] = kaPlayer();
	}
	for (int i = 0; i < count; i++) {
		const snapshotPlayer_t &from = read[i];
		kaPlayer &player = players[from.client];
		player.entityNumber = from.client;
		player.clientNum = from.client;
		player.health = from.health;
		Game_TakePlayerState(player, from.moves);
		playerSpawned[from.client] = true;
	}
	// Sequences only grow on one connection: a lower one is a new server.
	if (sequence <= newestReadSequence) {
		ForgetSnapshots();
	}
	newestReadSequence = sequence;
	received[sequence % SNAPSHOT_RING_SIZE] = {sequence, frame, entered};
	predictedFrame = frame;
	return true;
}

bool kaGameLocal::ClientApplySnapshot(int client, int sequence) {
	if (!ValidClient(client) || sequence < 0) {
		return false;
	}
	const receivedSnapshot_t &snapshot = received[sequence % SNAPSHOT_RING_SIZE];
	if (snapshot.sequence != sequence) {
		return false;
	}
	appliedSequence = sequence;
	return true;
}

void kaGameLocal::ClientProcessReliableMessage(int, const kaBitMsg &msg) {
	serverMessageCount++;
	if (common != nullptr) {
		common->DPrintf("game: server reliable message %d (%d bytes)\n", serverMessageCount, msg.GetRemainingData());
	}
}

gameTicResult_t kaGameLocal::ClientPrediction(int client, const usercmd_t *cmds, bool, bool) {
	if (client == GAME_MVD_VIEWER_CLIENT && MVDPlaybackActive()) {
		return MVDPrediction(cmds);
	}
	gameTicResult_t result = {};
	if (!ValidClient(client) || cmds == nullptr) {
		return result;
	}
	if (predictedFrame < INT32_MAX) {
		predictedFrame++;
	}
	// The server's own tic, from the newest snapshot's world with the commands it will get.
	const int step = common->GetUserCmdDeltaMsec(predictedFrame);
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (playerSpawned[i]) {
			MovePlayer(players[i], cmds[i], step);
		}
	}
	std::vector<uint8_t> state;
	StateBytes(predictedFrame, state);
	result.consistencyHash = static_cast<int32_t>(CRC32_BlockChecksum(state.data(), static_cast<int>(state.size())));
	return result;
}
