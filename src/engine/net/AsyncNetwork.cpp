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
	// Without a window or a frame cap the server's loop would spin a core: sleep until the tic
	// thread's event says the tic counter moved, but never longer than one tic, so a stalled tic
	// thread cannot freeze the console. A trigger left from an earlier tic only costs another look
	// at the counter.
	static int lastTic = -1;
	const int tic = com_ticNumber.load();
	if (tic == lastTic) {
		const int maxWait = 1000 / 60 + 1;
		const int start = Sys_Milliseconds();
		for (int left = maxWait; left > 0 && com_ticNumber.load() == tic; left = maxWait - (Sys_Milliseconds() - start)) {
			if (!Sys_TimedWaitForEvent(1, left)) {
				break;
			}
		}
	}
	lastTic = com_ticNumber.load();
}
