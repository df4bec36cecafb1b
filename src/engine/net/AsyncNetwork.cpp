#include "engine/net/AsyncNetwork.h"

#include "engine/framework/CVarSystem.h"
#include "engine/framework/CommonLocal.h"
#include "engine/framework/DedicatedServer.h"
#include "platform/Sys.h"

kaAsyncServer kaAsyncNetwork::server;
kaAsyncClient kaAsyncNetwork::client;

bool kaAsyncNetwork::AreCheatsEnabled() {
	return cvarSystem->GetCVarBool("net_allowCheats") || cvarSystem->GetCVarBool("sv_cheats");
}

void kaAsyncNetwork::Init() {}

void kaAsyncNetwork::Shutdown() {}

void kaAsyncNetwork::RunFrame() {
	if (!Com_IsDedicatedServer()) {
		return;
	}
	// Without a window or a frame cap the server's loop would spin a core: wait for the tic thread
	// to advance the tic counter, but never longer than one tic, so a stalled tic thread cannot
	// freeze the console.
	static int lastTic = -1;
	const int tic = com_ticNumber.load();
	if (tic == lastTic) {
		const int maxWait = 1000 / 60 + 1;
		for (int waited = 0; waited < maxWait && com_ticNumber.load() == tic; waited++) {
			Sys_Sleep(1);
		}
	}
	lastTic = com_ticNumber.load();
}
