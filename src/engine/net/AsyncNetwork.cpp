#include "engine/net/AsyncNetwork.h"

#include "engine/files/FileSystem.h"
#include "engine/framework/CVar.h"
#include "engine/framework/CVarSystem.h"
#include "engine/framework/CmdSystem.h"
#include "engine/framework/CommonLocal.h"
#include "engine/framework/DedicatedServer.h"
#include "engine/session/ArenaCampaign.h"
#include "engine/session/SessionLocal.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"

namespace {

// Starts a server on the map: until networking lands, one that no client can join, which is all
// a dedicated server needs to run a map.
void SpawnServer_f(const kaCmdArgs &args) {
	if (args.Argc() > 1) {
		cvarSystem->SetCVarString("si_map", args.Argv(1), CVAR_SERVERINFO);
	}
	if (!arenaCampaign.PrepareServer()) {
		arenaCampaign.ReportStartFailure();
		return;
	}
	if (kaStr::Icmp(cvarSystem->GetCVarString("si_gameType"), "singleplayer") == 0) {
		cvarSystem->SetCVarString("si_gameType", "DM", CVAR_SERVERINFO);
	}
	kaAsyncNetwork::server.Spawn();
	arenaCampaign.PopulateBots();
}

} // namespace

void kaAsyncServer::Spawn() {
	mapSpawnData_t &spawn = sessLocal.mapSpawnData;
	spawn.serverInfoDict = *cvarSystem->MoveCVarsToDict(CVAR_SERVERINFO);
	spawn.syncedCVarDict = *cvarSystem->MoveCVarsToDict(CVAR_NETWORKSYNC);
	const kaKeyValue *map = spawn.serverInfoDict.FindKey("si_map");
	kaStr mapFile = "maps/";
	mapFile += map != nullptr ? map->Value().c_str() : "";
	mapFile.SetFileExtension(".map");
	if (fileSystem->FindFile(mapFile.c_str(), true) == 0) {
		common->Printf("Can't find map %s\n", mapFile.c_str());
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
		return;
	}
	// No client is connected: the server runs the map for nobody until one joins.
	sessLocal.spawnClientCount = 0;
	active = true;
	// A client program's own player takes the first slot; a dedicated server has none.
	numClients = Com_IsDedicatedServer() ? 0 : 1;
	sessLocal.ExecuteMapChange(false);
}

void kaAsyncServer::Kill() {
	if (!active) {
		return;
	}
	active = false;
	numClients = 0;
	sessLocal.Stop();
}

kaAsyncServer kaAsyncNetwork::server;
kaAsyncClient kaAsyncNetwork::client;

bool kaAsyncNetwork::AreCheatsEnabled() {
	return cvarSystem->GetCVarBool("net_allowCheats") || cvarSystem->GetCVarBool("sv_cheats");
}

void kaAsyncNetwork::Init() {
	cmdSystem->AddCommand("spawnServer", SpawnServer_f, CMD_FL_SYSTEM, "spawns a server",
	                      kaCmdSystem::ArgCompletion_MapName);
}

void kaAsyncNetwork::Shutdown() {
	if (cmdSystem != nullptr) {
		cmdSystem->RemoveCommand("spawnServer");
	}
}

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
