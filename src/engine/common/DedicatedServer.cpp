/*
 * Keeps a process-wide dedicated flag, which Com_NetServerDedicated checks before falling back to
 * a cvar.
 */
#include "engine/common/DedicatedServer.h"

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"

namespace {
bool dedicatedServer = false;
}

bool Com_IsDedicatedServer() {
	return dedicatedServer;
}

void Com_SetDedicatedServer(bool dedicated) {
	dedicatedServer = dedicated;
}

bool Com_NetServerDedicated() {
	if (Com_IsDedicatedServer()) {
		return true;
	}
	// Without a cvar system or the cvar, the answer is false.
	const kaCVar *cvar = cvarSystem != nullptr ? cvarSystem->Find("net_serverDedicated") : nullptr;
	return cvar != nullptr && cvar->GetInteger() == 1;
}
