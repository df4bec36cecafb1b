#pragma once

// Our game module's snapshot body as a test client sees it: the frame, the number of clients in
// the game, then each spawned player's slot, health and moving state.

#include <cstdint>
#include <cstring>
#include <vector>

#include "game/GameLocal.h"

namespace dedProcess {

constexpr int GAME_SNAPSHOT_PLAYER_BYTES = 1 + 4 + PLAYER_STATE_BYTES;

// The body's length from its bytes, -1 when they are too few to tell.
inline int GameSnapshotBodyLength(const uint8_t *data, int size) {
	if (size < 6) {
		return -1;
	}
	return 6 + data[5] * GAME_SNAPSHOT_PLAYER_BYTES;
}

struct snapshotPlayer_t {
	int client = 0;
	float origin[3] = {};
};

inline std::vector<snapshotPlayer_t> GameSnapshotPlayers(const std::vector<uint8_t> &body) {
	std::vector<snapshotPlayer_t> players;
	if (body.size() < 6 || static_cast<int>(body.size()) != GameSnapshotBodyLength(body.data(), static_cast<int>(body.size()))) {
		return players;
	}
	for (int i = 0; i < body[5]; i++) {
		const uint8_t *at = body.data() + 6 + i * GAME_SNAPSHOT_PLAYER_BYTES;
		snapshotPlayer_t player;
		player.client = at[0];
		for (int k = 0; k < 3; k++) {
			uint32_t bits = 0;
			for (int b = 0; b < 4; b++) {
				bits |= uint32_t(at[5 + 4 * k + b]) << (8 * b);
			}
			std::memcpy(&player.origin[k], &bits, 4);
		}
		players.push_back(player);
	}
	return players;
}

} // namespace dedProcess
