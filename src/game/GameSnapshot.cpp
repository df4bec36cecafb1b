#include "game/GameLocal.h"

#include "lib/BitMsg.h"

void kaGameLocal::ServerBuildSnapshot(int, int, kaBitMsg &, uint32_t &, int, int) {}

bool kaGameLocal::ServerSnapshotAcknowledged(int, int) {
	return false;
}
