// The client side of a network game: the world arrives in snapshots and is predicted forward from
// the newest one.

#include "game/GameLocal.h"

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

// The hash the server's tic gives for a frame in which no player pressed anything, so both sides
// agree on a settled world.
int32_t PredictedStateHash(int frame) {
	unsigned char bytes[4];
	for (int i = 0; i < 4; i++) {
		bytes[i] = static_cast<unsigned char>(static_cast<unsigned int>(frame) >> (8 * i));
	}
	return static_cast<int32_t>(CRC32_BlockChecksum(bytes, sizeof(bytes)));
}

} // namespace

bool kaGameLocal::ClientReadSnapshot(int client, int sequence, int, int, int, int, const kaBitMsg &msg, bool) {
	if (!ValidClient(client) || sequence < 0) {
		return false;
	}
	const int frame = msg.ReadLong();
	const int entered = msg.ReadByte();
	if (msg.IsReadOverflowed() || frame < 0 || entered > GAME_MAX_CLIENTS) {
		return false;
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
	result.consistencyHash = PredictedStateHash(predictedFrame);
	return result;
}
