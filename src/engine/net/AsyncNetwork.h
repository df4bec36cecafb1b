#pragma once

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/client/AsyncClient.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/net/usercmd/Usercmd.h"
#include "lib/strings/Str.h"
#include "platform/NetAdr.h"

class kaBitMsg;

class kaAsyncNetwork {
public:
	static const int MAX_MASTER_SERVERS = 5;
	static const int DEFAULT_MASTER_PORT = 27650;

	// A master server: the cvar naming it and, once looked up, its address (type 0 when the lookup
	// failed).
	struct master_t {
		kaCVar *var = nullptr;
		netadr_t address = {};
		bool resolved = false;
	};

	// True when "net_allowCheats" or "sv_cheats" is set.
	// ---- user-command coding ----
	// What was pressed or aimed; mouse totals, impulse, flags and stamps do not count, so a command
	// that only moved the mouse counts as unchanged input.
	static bool UsercmdInputChanged(const usercmd_t &previous, const usercmd_t &current) {
		return previous.buttons != current.buttons || previous.forwardmove != current.forwardmove ||
		       previous.rightmove != current.rightmove || previous.upmove != current.upmove ||
		       previous.angles[0] != current.angles[0] || previous.angles[1] != current.angles[1] ||
		       previous.angles[2] != current.angles[2];
	}
	// Fills a missing command for (frame, time) by repeating the previous one; false, with current
	// unchanged, when current is later than previous and so genuine. A long run of repeats stops
	// firing and slows down.
	static bool DuplicateUsercmd(const usercmd_t &previous, usercmd_t &current, int frame, int time);
	// The network form, as a delta against base when one is given. Game frame, duplicate count,
	// impulse, flags and sequence do not travel.
	static void WriteUserCmdDelta(kaBitMsg &msg, const usercmd_t &cmd, const usercmd_t *base);
	// Reads what WriteUserCmdDelta wrote against the same base. False, with neither the message nor
	// cmd touched, when the message does not hold a whole command. The fields that do not travel
	// read as 0; the caller sets the game frame.
	static bool ReadUserCmdDelta(const kaBitMsg &msg, usercmd_t &cmd, const usercmd_t *base);


	static bool AreCheatsEnabled();
	// Sets both cheat switches; clients receive them with the synced cvars.
	static void SetCheatsEnabled(bool enabled);

	static void Init();
	static void Shutdown();
	// The network's part of a frame. On the dedicated server it also waits for the next tic, as
	// nothing else there paces the frame loop.
	static void RunFrame();

	// The address of master server index, looked up on first use and again after its cvar
	// changes; false when none is set or the lookup failed.
	static bool GetMasterAddress(int index, netadr_t &address);
	// Master 0's address; type 0 when it cannot be had.
	static netadr_t GetMasterAddress();
	// Lets every master whose lookup failed be looked up again on its next use.
	static void RetryMasterAddresses();

	// Forgets a dedicated-server map start that was waiting for an engine or game-module reload.
	static void AbandonDeferredDedicatedSpawn() { dedicatedSpawnDeferred = false; }

	// Carries out a command the game module returned: "nextMap", "game_startmenu" or an arena
	// completion; anything else is ignored.
	static void ExecuteSessionCommand(const char *text);
	// Shows the chat line of a client that left. Both texts may come from peers.
	static void ShowClientDisconnectMessage(const char *name, const char *reason);

	static kaAsyncServer server;
	static kaAsyncClient client;
	static kaMultiViewDemo multiViewDemo;
	static master_t masters[MAX_MASTER_SERVERS];
	static bool dedicatedSpawnDeferred;

	// How master names are looked up; tests put their own in place of the system's.
	using resolveAddress_t = bool (*)(const char *text, netadr_t *address, bool doDNS);
	static resolveAddress_t resolveAddress;
};

// ---- network cvars ----
extern kaCVar net_verbose;
extern kaCVar net_allowCheats;
extern kaCVar sv_cheats;
// Registered by Init, once the program is known: the dedicated server's is read-only at "1".
extern kaCVar &net_serverDedicated;
extern kaCVar net_serverSnapshotDelay;
extern kaCVar net_serverMaxClientRate;
extern kaCVar net_clientMaxRate;
extern kaCVar net_serverMaxUsercmdRelay;
extern kaCVar net_serverZombieTimeout;
extern kaCVar net_serverClientTimeout;
extern kaCVar net_clientServerTimeout;
extern kaCVar net_serverDrawClient;
extern kaCVar net_serverRemoteConsolePassword;
extern kaCVar net_serverAllowLegacyRcon;
extern kaCVar net_serverClientsPerAddress;
extern kaCVar net_serverLANClientsPerAddress;
extern kaCVar net_clientPrediction;
extern kaCVar net_clientMaxPrediction;
extern kaCVar net_clientPredictionMargin;
extern kaCVar net_clientUsercmdBackup;
extern kaCVar net_clientRemoteConsoleAddress;
extern kaCVar net_clientRemoteConsolePassword;
extern kaCVar net_clientUseLegacyRcon;
extern kaCVar net_master0;
extern kaCVar net_master1;
extern kaCVar net_master2;
extern kaCVar net_master3;
extern kaCVar net_master4;
extern kaCVar net_LANServer;
extern kaCVar net_serverReloadEngine;
extern kaCVar net_serverAllowServerMod;
extern kaCVar si_idleServer;
extern kaCVar net_clientDownload;
