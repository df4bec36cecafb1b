/*
 * Holds one process-wide flag, false until the setter changes it.
 */
#include "engine/framework/DedicatedServer.h"

namespace {
bool dedicatedServer = false;
}

bool Com_IsDedicatedServer() {
	return dedicatedServer;
}

void Com_SetDedicatedServer(bool dedicated) {
	dedicatedServer = dedicated;
}
