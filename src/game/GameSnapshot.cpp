#include "game/GameLocal.h"

#include "lib/bitmsg/BitMsg.h"

namespace {

// Per client: the body is absolute (nothing is delta-coded against an earlier snapshot), so the
// only snapshot that must be applied is the first of a new stream; the client is told once it
// acknowledges that one or a later one.
struct snapshotStream_t {
	int newestAck = -1;
	int lastBuilt = -1;
	int lastFrame = -1;
	int applyFrom = -1; // -1: nothing waits to be applied
	bool startNew = true;
};

snapshotStream_t streams[GAME_MAX_CLIENTS];

} // namespace

void kaGameLocal::ServerBuildSnapshot(int client, int sequence, kaBitMsg &msg, uint32_t &relayMask, int numClients,
                                      int) {
	if (!ValidClient(client)) {
		return;
	}
	int entered = 0;
	for (int j = 0; j < GAME_MAX_CLIENTS; j++) {
		if (clientEntered[j]) {
			entered++;
			// In-game clients predict each other from the relayed commands.
			if (j != client && j < numClients) {
				relayMask |= 1u << j;
			}
		}
	}
	// Self-delimiting, so the reader stops exactly at the relayed commands: the frame, the entered
	// count, then every spawned player's slot, health and moving state.
	msg.WriteLong(frame);
	msg.WriteByte(entered);
	int spawned = 0;
	for (int j = 0; j < GAME_MAX_CLIENTS; j++) {
		spawned += playerSpawned[j] ? 1 : 0;
	}
	msg.WriteByte(spawned);
	for (int j = 0; j < GAME_MAX_CLIENTS; j++) {
		if (!playerSpawned[j]) {
			continue;
		}
		uint8_t state[PLAYER_STATE_BYTES];
		Game_WritePlayerState(players[j], state);
		msg.WriteByte(j);
		msg.WriteLong(players[j].health);
		msg.WriteData(state, PLAYER_STATE_BYTES);
	}

	snapshotStream_t &stream = streams[client];
	// Sequences restart with a new server, frames with a new map: either is a new stream.
	if (sequence <= stream.lastBuilt || frame < stream.lastFrame) {
		stream.startNew = true;
	}
	if (stream.startNew) {
		stream.startNew = false;
		stream.applyFrom = sequence;
	}
	stream.lastBuilt = sequence;
	stream.lastFrame = frame;
}

bool kaGameLocal::ServerSnapshotAcknowledged(int client, int sequence) {
	if (!ValidClient(client)) {
		return false;
	}
	snapshotStream_t &stream = streams[client];
	// One connection's acknowledgements never go back; a lower one is a new client in the slot.
	if (sequence < stream.newestAck) {
		stream.newestAck = sequence;
		stream.startNew = true;
		stream.applyFrom = -1;
		return false;
	}
	stream.newestAck = sequence;
	if (stream.applyFrom >= 0 && sequence >= stream.applyFrom) {
		stream.applyFrom = -1;
		return true;
	}
	return false;
}
