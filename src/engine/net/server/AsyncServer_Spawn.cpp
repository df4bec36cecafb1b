// Server spawn and map change: opening the server, and starting each new game instance with the
// connected clients, the bots and the local player carried over into it.

#include <algorithm>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "platform/Sys.h"

// Opens the network server and starts each game instance on it. Spawn takes the port, empties the
// tables, draws a server id through secureRandom and hands over to ExecuteMapChange, which also
// copes with clients that are already connected. That step finds the map and may reload the
// engine, coming back through an appended spawnServer; otherwise it resets the clocks,
// re-initialises the clients, loads the map through the session and lets the local player and bots
// in. The states in clients[] link these stages, so the order of the loops matters.
kaAsyncServer::secureRandom_t kaAsyncServer::secureRandom = Sys_GetSecureRandomBytes;

namespace {

// Enough to empty any socket buffer once, yet a sender that keeps up a flood cannot hold the
// spawn in its drain loop.
constexpr int MAX_DRAINED_PACKETS = 4096;
// Only a threshold for the warning in ExecuteMapChange, whose text spells out the same number, so
// change both together.
constexpr int MAX_LOADING_MOTD = 256;

// A missing key reads as an empty string, so callers can pass the result straight to strlen or a
// kaStr. The pointer refers to the dictionary's text and should not be held across changes to it.
const char *DictText(const kaDict &dict, const char *key) {
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "";
}

} // namespace

void kaAsyncServer::Spawn() {
	sessLocal.Stop();
	// Still active after the session's stop means a server is running; it is left untouched.
	if (active) {
		return;
	}
	if (!InitPort()) {
		return;
	}
	{
		uint8_t buffer[MAX_MESSAGE_SIZE];
		netadr_t from;
		int size = 0;
		for (int n = 0; n < MAX_DRAINED_PACKETS && port.GetPacket(from, buffer, size, MAX_MESSAGE_SIZE); n++) {
		}
	}

	// Done ahead of the CVAR_NETWORKSYNC copy further down, so that copy holds the reset values.
	if (!kaAsyncNetwork::AreCheatsEnabled()) {
		cvarSystem->ResetFlaggedVariables(CVAR_CHEAT);
	}

	// The rate slots start empty here too, whereas ExecuteMapChange keeps them and shifts their
	// times.
	memset(static_cast<void *>(challenges), 0, sizeof(challenges));
	memset(static_cast<void *>(rcon2Challenges), 0, sizeof(rcon2Challenges));
	memset(static_cast<void *>(rconRateSlots), 0, sizeof(rconRateSlots));
	memset(static_cast<void *>(responseLimits), 0, sizeof(responseLimits));
	responseWindowStart = realTime;
	responseWindowInfo = 0;
	responseWindowOther = 0;
	responseWindowChallenges = 0;
	responseWindowNotices = 0;
	memset(static_cast<void *>(userCmds), 0, sizeof(userCmds));
	for (int i = 0; i < MAX_CLIENTS; i++) {
		ClearClient(i);
	}

	common->Printf("Server spawned on port %i.\n", GetPort());

	serverDeclChecksum = declManager != nullptr ? static_cast<uint32_t>(declManager->GetChecksum()) : 0;
	common->DPrintf("Server decl checksum: 0x%08x\n", serverDeclChecksum);

	uint32_t random = 0;
	// Checked before active is set, so a failure has only the port to give back.
	if (!secureRandom(&random, sizeof(random))) {
		common->Warning("OS secure random unavailable; refusing to spawn network server");
		ClosePort();
		return;
	}
	active = true;
	// Keeps the id within 0 to 0x7FFE: a draw whose low 15 bits are all set, such as 0x1234FFFF,
	// becomes 0.
	serverId = static_cast<int>(random & 0x7FFF);
	if (serverId == 0x7FFF) {
		serverId = 0;
	}
	// Derived here, so the first remote-console request does not pay for it.
	RefreshRcon2Verifier();
	nextHeartbeatTime = 0;
	nextAsyncStatsTime = 0;

	// The network game's players are the server's slots, not the session's single-player list.
	sessLocal.spawnClientCount = 0;
	sessLocal.mapSpawnData.syncedCVarDict = *cvarSystem->MoveCVarsToDict(CVAR_NETWORKSYNC);
	ExecuteMapChange();
}

void kaAsyncServer::ExecuteMapChange() {
	kaAsyncNetwork::multiViewDemo.OnServerMapChange();
	if (fileSystem != nullptr) {
		fileSystem->ClearPureChecksums();
	}
	if (game != nullptr) {
		game->PrepareMapForGameType(cvarSystem->GetCVarString("si_map"), cvarSystem->GetCVarString("si_gameType"));
	}
	// Run at once, after the game has prepared the map, because si_map is read from the server
	// info just below.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "rescanSI\n");
	const kaDict &serverInfo = sessLocal.mapSpawnData.serverInfoDict;

	kaStr mapFile = "maps/";
	mapFile += DictText(serverInfo, "si_map");
	mapFile.SetFileExtension(".map");
	const int found = fileSystem != nullptr ? fileSystem->FindFile(mapFile.c_str(), !engineReloaded) : 0;
	if (found == 0) {
		common->Printf("Can't find map %s\n", mapFile.c_str());
		// Appended rather than run now, so the disconnect is not carried out in the middle of this
		// function.
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
		return;
	}

	const int reloadEngine = net_serverReloadEngine.GetInteger();
	bool restart = false;
	if (found == 2) {
		common->Printf("map %s is in an addon pak - reloading\n", mapFile.c_str());
		// engineReloaded breaks the cycle: the spawnServer that follows a reload arrives here with
		// it set, skips the restart and clears it further down.
		if (!engineReloaded) {
			if (reloadEngine != 0) {
				common->Printf("net_serverReloadEngine enabled - doing a full reload\n");
			}
			restart = true;
		}
	} else if (!engineReloaded && reloadEngine != 0) {
		common->Printf("net_serverReloadEngine enabled - doing a full reload\n");
		restart = true;
	}

	if (restart) {
		uint8_t buffer[16];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		msg.WriteByte(SERVER_RELIABLE_MESSAGE_RELOAD);
		for (int i = 0; i < MAX_CLIENTS; i++) {
			// Free and zombie slots have nobody to tell, and the local player needs no message.
			// Bots get none either but still become zombies.
			if (clients[i].state <= SCS_ZOMBIE || i == localClientNum) {
				continue;
			}
			if (!IsBot(i)) {
				SendReliableMessage(i, msg);
			}
			clients[i].state = SCS_ZOMBIE;
		}
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "reloadEngine\n");
		engineReloaded = true;
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "spawnServer\n");
		// A positive value counts reloads down: 2 allows this one and one more, then stays at 0. A
		// negative value is never decremented, so it keeps asking for a reload.
		if (net_serverReloadEngine.GetInteger() > 0) {
			net_serverReloadEngine.SetInteger(net_serverReloadEngine.GetInteger() - 1);
		}
		return;
	}

	engineReloaded = false;
	// The rate slots outlive the game instance: move them onto the new zero of realTime.
	for (rconRateLimit_s &slot : rconRateSlots) {
		if (!slot.inUse) {
			continue;
		}
		// Zero means no penalty, so one that has ended becomes 0 and a running one keeps its
		// remaining time. With realTime at 100000, an end at 112000 becomes 12000, and a window
		// begun at 95000 becomes -5000, still 5000 old once realTime is 0. This must therefore
		// come before realTime is reset.
		slot.penaltyUntil = slot.penaltyUntil > realTime ? std::max(1, slot.penaltyUntil - realTime) : 0;
		slot.windowStart -= realTime;
		slot.lastRequest -= realTime;
		slot.failureWindowStart -= realTime;
	}
	realTime = 0;
	nextAsyncStatsTime = 0;
	gameInitId ^= Sys_Milliseconds();
	gameFrame = 0;
	gameTime = 0;
	gameTimeResidual = 0;
	memset(static_cast<void *>(userCmds), 0, sizeof(userCmds));

	if (cvarSystem->GetCVarInteger("net_serverDedicated") != 0) {
		localClientNum = -1;
	} else {
		InitLocalClient(0, false);
	}

	struct bot_t {
		int slot;
		kaStr name;
	};
	// Slots and names are copied out now, so the bots can be entered after the load without
	// relying on the client states or user info surviving it.
	bot_t bots[MAX_CLIENTS];
	int numBots = 0;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (clients[i].state > SCS_ZOMBIE && IsBot(i)) {
			bots[numBots].slot = i;
			bots[numBots].name = DictText(sessLocal.mapSpawnData.clientUserInfo[i], "ui_name");
			numBots++;
		}
	}

	sessLocal.ClearRetainedLoadingRoster();
	int connecting = 0;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		// Read before the clients are re-initialised and moved to SCS_PUREWAIT below, so
		// SCS_INGAME here still means playing in the previous game. Clients above zombie that had
		// not got that far are only counted.
		if (i == localClientNum || clients[i].state == SCS_INGAME) {
			sessLocal.NoteRetainedLoadingPlayer(sessLocal.mapSpawnData.clientUserInfo[i]);
		} else if (clients[i].state > SCS_ZOMBIE) {
			connecting++;
		}
	}
	sessLocal.NoteRetainedLoadingConnecting(connecting);

	if (strlen(DictText(serverInfo, "si_motd")) > MAX_LOADING_MOTD) {
		common->Warning("si_motd is longer than 256 bytes; the loading screen shows the first 256");
	}

	// Asked once, so the clients parked in SCS_PUREWAIT and the checksum step after the load
	// follow the same answer.
	const bool pure = IsPureServer();
	for (int i = 0; i < MAX_CLIENTS; i++) {
		serverClient_s &client = clients[i];
		if (client.state <= SCS_ZOMBIE || i == localClientNum) {
			continue;
		}
		InitClient(i, client.clientId, client.requestedRate);
		// Bots take no messages; they enter the new game below.
		if (IsBot(i)) {
			continue;
		}
		SendGameInitToClient(i);
		if (pure) {
			client.state = SCS_PUREWAIT;
		}
	}

	// Failing here returns before the session loads the map, so neither the local player nor the
	// bots are entered.
	if (pure && fileSystem != nullptr && !fileSystem->UpdateGamePakChecksums()) {
		sessLocal.MessageBox(MSGBOX_ACCEPT, "#str_04337", "#str_04338", true, nullptr, nullptr, false);
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
		return;
	}

	try {
		sessLocal.ExecuteMapChange(false);
	} catch (const kaException &error) {
		// The map's own files were damaged: the map change fails, its clients are dropped as the
		// server stops, and the process waits for the next spawnServer.
		common->Warning("map change failed: %s", error.GetError());
		sessLocal.Stop();
		return;
	}

	if (localClientNum < 0) {
		if (game != nullptr) {
			game->SetLocalClientSlot(-1);
		}
	} else {
		BeginLocalClient();
	}

	// Bots were passed over when the game init was sent, so they are put in the game directly, and
	// only once the map is loaded. The broadcast carries nothing but the name.
	for (int b = 0; b < numBots; b++) {
		const int slot = bots[b].slot;
		clients[slot].state = SCS_INGAME;
		if (game != nullptr) {
			game->ServerClientEntered(slot, true, bots[b].name.c_str());
		}
		kaDict info;
		info.Set("ui_name", bots[b].name.c_str());
		SendUserInfoBroadcast(slot, info, true);
	}

	if (pure) {
		if (fileSystem != nullptr) {
			fileSystem->UpdatePureServerChecksums();
		}
		for (int i = 0; i < MAX_CLIENTS; i++) {
			// Only clients parked before the load are handled, after the server's checksums were
			// updated. One that cannot be sent the list is dropped rather than left waiting.
			if (clients[i].state == SCS_PUREWAIT && !SendReliablePureToClient(i)) {
				DropClient(i, "#str_04337");
			}
		}
	}

	if (net_LANServer.GetBool()) {
		common->Printf("net_LANServer is enabled. Not sending heartbeats\n");
	} else {
		MasterHeartbeat(true);
	}
}

// ---- local client and bots ----

void kaAsyncServer::InitLocalClient(int clientNum, bool isBot) {
	if (clientNum < 0 || clientNum >= MAX_CLIENTS) {
		return;
	}
	// A slot freed without being cleared still holds the last remote player's guid.
	memset(clients[clientNum].guid, 0, sizeof(clients[clientNum].guid));
	InitClient(clientNum, 0, 0);
	netadr_t address{};
	// A bot is marked by its address type and leaves localClientNum alone; otherwise this slot
	// becomes the host's own player.
	if (isBot) {
		address.type = NA_BOT;
	} else {
		localClientNum = clientNum;
	}
	clients[clientNum].channel.Init(address, serverId, 0);
	clients[clientNum].state = SCS_INGAME;
	// Both kinds start from this machine's user info cvars.
	const kaDict *info = cvarSystem->MoveCVarsToDict(CVAR_USERINFO);
	if (info != nullptr) {
		sessLocal.mapSpawnData.clientUserInfo[clientNum] = *info;
	}
}

void kaAsyncServer::BeginLocalClient() {
	if (game == nullptr || localClientNum < 0) {
		return;
	}
	// The game learns which slot is local and gets its user info before the player enters, so the
	// entry can already use both.
	game->SetLocalClientSlot(localClientNum);
	game->ApplyUserInfo(localClientNum, sessLocal.mapSpawnData.clientUserInfo[localClientNum], false);
	game->ServerClientEntered(localClientNum, false, nullptr);
}
