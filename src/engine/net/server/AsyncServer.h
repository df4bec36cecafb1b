#pragma once

#include <atomic>
#include <cstdint>

#include "engine/net/MsgChannel.h"
#include "engine/net/usercmd/Usercmd.h"
#include "lib/strings/Str.h"
#include "platform/NetAdr.h"
#include "platform/Port.h"

class kaBitMsg;
class kaDict;

// A flag another thread reads while the main thread sets it; copies as its value, so the records
// that hold one stay assignable.
class kaSharedFlag {
public:
	kaSharedFlag(bool value = false) : value(value) {}
	kaSharedFlag(const kaSharedFlag &other) : value(other.value.load()) {}
	kaSharedFlag &operator=(const kaSharedFlag &other) {
		value.store(other.value.load());
		return *this;
	}
	kaSharedFlag &operator=(bool newValue) {
		value.store(newValue);
		return *this;
	}
	operator bool() const { return value.load(); }

private:
	std::atomic<bool> value;
};

constexpr int ASYNC_PROTOCOL_MAJOR = 2;
constexpr int ASYNC_PROTOCOL_MINOR = 42;
constexpr int ASYNC_PROTOCOL_VERSION = (ASYNC_PROTOCOL_MAJOR << 16) | ASYNC_PROTOCOL_MINOR;
constexpr int MAX_MESSAGE_SIZE = 16384;
constexpr int MAX_ASYNC_USERCMD_FRAMES = 256;
constexpr int MAX_CHALLENGES = 1024;
// Room for what a flood from many addresses leaves pending over a challenge's life, so the
// administrator's is never the one given up.
constexpr int MAX_RCON2_CHALLENGES = 1024;
constexpr int MAX_RCON_RATE_SLOTS = 64;
constexpr int MAX_RESPONSE_LIMITS = 128;

// Ordered: a state above SCS_PUREWAIT is connected or in the game.
enum serverClientState_t {
	SCS_FREE = 0,
	SCS_ZOMBIE = 1,
	SCS_PUREWAIT = 2,
	SCS_CONNECTED = 3,
	SCS_INGAME = 4
};

enum serverUnreliableMessage_t {
	SERVER_UNRELIABLE_MESSAGE_EMPTY = 0,
	SERVER_UNRELIABLE_MESSAGE_PING = 1,
	SERVER_UNRELIABLE_MESSAGE_GAMEINIT = 2,
	SERVER_UNRELIABLE_MESSAGE_SNAPSHOT = 3,
	SERVER_UNRELIABLE_MESSAGE_VOICE = 4
};

enum serverReliableMessage_t {
	SERVER_RELIABLE_MESSAGE_PURE = 0,
	SERVER_RELIABLE_MESSAGE_RELOAD = 1,
	SERVER_RELIABLE_MESSAGE_CLIENTINFO = 2,
	SERVER_RELIABLE_MESSAGE_SYNCEDCVARS = 3,
	SERVER_RELIABLE_MESSAGE_PRINT = 4,
	SERVER_RELIABLE_MESSAGE_DISCONNECT = 5,
	SERVER_RELIABLE_MESSAGE_APPLYSNAPSHOT = 6,
	SERVER_RELIABLE_MESSAGE_GAME = 7,
	SERVER_RELIABLE_MESSAGE_ENTERGAME = 8
};

// What clients send, as the server reads it.
enum clientUnreliableMessage_t {
	CLIENT_UNRELIABLE_MESSAGE_EMPTY = 0,
	CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE = 1,
	CLIENT_UNRELIABLE_MESSAGE_USERCMD = 2,
	CLIENT_UNRELIABLE_MESSAGE_VOICE = 3
};

enum clientReliableMessage_t {
	CLIENT_RELIABLE_MESSAGE_PURESERVER = 0,
	CLIENT_RELIABLE_MESSAGE_CLIENTINFO = 1,
	CLIENT_RELIABLE_MESSAGE_PRINT = 2,
	CLIENT_RELIABLE_MESSAGE_DISCONNECT = 3,
	CLIENT_RELIABLE_MESSAGE_GAME = 4
};

// The game instance a client reports while it loads a map.
constexpr int ID_MAP_LOAD = -2;

enum serverPrintCode_t {
	PRINT_CODE_STATUS = 0,
	PRINT_CODE_PROTOCOL = 1,
	PRINT_CODE_RCON = 2,
	PRINT_CODE_GAME_REFUSED = 3,
	PRINT_CODE_CHALLENGE = 4
};

enum challengeState_t {
	CHALLENGE_NONE = 0,
	CHALLENGE_ACCEPTED = 1,
	CHALLENGE_LAN_ONLY = 2,
	CHALLENGE_PURE_WAIT = 3,
	CHALLENGE_PURE_OK = 4
};

struct challenge_s {
	bool inUse;
	netadr_t address;
	int32_t clientId;
	int32_t challenge;
	int32_t issueTime;
	int32_t pingTime;
	bool connected;
	challengeState_t state;
	int32_t os;
};

struct rcon2Challenge_s {
	bool inUse;
	netadr_t address;
	int32_t issueTime;
	uint8_t clientNonce[16];
	uint8_t serverNonce[16];
	uint8_t secondServerNonce[16];
	uint8_t commandHash[32];
};

struct rconRateLimit_s {
	bool inUse;
	netadr_t address;
	int32_t windowStart;
	int32_t lastRequest;
	int32_t requests;
	int32_t failureWindowStart;
	int32_t failures;
	int32_t penaltyUntil;
};

struct responseLimit_s {
	bool inUse;
	netadr_t address;
	int32_t windowStart;
	int32_t infoResponses;
	int32_t otherResponses;
	int32_t notices;
};

// What an answer to a connectionless sender is, to the answer limiter. Challenge answers have a
// budget of their own so that no other traffic can keep newcomers from joining, and the notice to
// unknown channel senders has the smallest one, so it is the first answer dropped under load.
enum responseKind_t {
	RESPONSE_INFORMATION,
	RESPONSE_CHALLENGE,
	RESPONSE_OTHER,
	RESPONSE_NOTICE
};

constexpr int MAX_VOICE_PACKETS = 3;
constexpr int MAX_VOICE_PACKET_SIZE = 384;

struct serverClient_s {
	int32_t os;
	int32_t clientId;
	serverClientState_t state;
	int32_t clientPrediction;
	int32_t aheadTime;
	int32_t requestedRate;
	int32_t ping;
	int32_t gameInitSequence;
	int32_t newestCmdFrame;
	int32_t newestCmdTime;
	bool serverInfoDeferred;
	bool enteredGame;
	int32_t minAheadTime;
	int32_t lastGameInitTime;
	int32_t userInfoBudget;
	int32_t userInfoBudgetTime;
	int32_t gameMessageTokens;
	int32_t gameMessageTokenTime;
	int32_t discardedGameMessages;
	int32_t malformedCount;
	int32_t malformedWindowStart;
	uint32_t pendingUserInfo;
	kaMsgChannel channel;
	int32_t connectTime;
	int32_t lastEmptyTime;
	int32_t lastPingTime;
	int32_t lastSnapshotTime;
	int32_t lastSnapshotFrame;
	int32_t lastPacketTime;
	int32_t lastInputTime;
	int32_t snapshotSequence;
	int32_t acknowledgedSnapshot;
	int32_t duplicatedCmds;
	int32_t statSnapshots;
	int32_t statSnapshotBytes;
	int32_t statRefusedByRate;
	int32_t statLateCmds;
	int32_t lateRunStartFrame;
	uint8_t voiceData[MAX_VOICE_PACKETS][MAX_VOICE_PACKET_SIZE];
	int32_t voiceLength[MAX_VOICE_PACKETS];
	int32_t voiceTime[MAX_VOICE_PACKETS];
	int32_t voiceCount;
	char guid[12];
};

// Writes the session's server information: every pair whose key is listed, then, in their stored
// order, the other pairs that fit 1232 bytes less the message so far and reserve (none when
// keysOnly). Returns how many pairs were left out.
int AsyncServer_WriteFittedDict(kaBitMsg &msg, const char *const *keys, int numKeys, bool keysOnly, int reserve);

// Two senders are one requester to the answer limiters: the same address without the port, and
// every IPv6 address of one /64 outside the link-local range.
bool AsyncServer_SameRequester(const netadr_t &a, const netadr_t &b);

// Game frames between two snapshots to one client at the present snapshot delay and tic rate.
int AsyncServer_SnapshotFrameInterval();

/*
==============================================================
	kaAsyncServer: the authoritative multiplayer server. One UDP port, 32
	client slots with a message channel each, the user commands of the last
	256 game frames and the server's clocks. Every table has a fixed size,
	so the object is large: there is one, kaAsyncNetwork::server.
==============================================================
*/
class kaAsyncServer {
public:
	static const int MAX_CLIENTS = 32;
	// Most datagrams handled in one frame once a tic is due, so a flood cannot starve the game.
	static const int MAX_PACKETS_WHEN_DUE = 512;

	kaAsyncServer();
	kaAsyncServer(const kaAsyncServer &) = delete;
	kaAsyncServer &operator=(const kaAsyncServer &) = delete;

	bool IsActive() const { return active; }
	bool InitPort();
	void ClosePort();
	int GetPort() const { return port.GetPort(); }
	netadr_t GetBoundAdr() const { return port.GetAdr(); }
	void RunFrame(bool blocking);
	int UpdateTime(int maxStep);
	void PacifierUpdate();
	// Opens the port and starts the map of "si_map"; a missing map disconnects.
	void Spawn();
	void Kill();
	void ExecuteMapChange();
	void DropClient(int clientNum, const char *reason);

	bool IsClientInGame(int clientNum) const;
	int GetNumClients() const;
	int GetNumIdleClients() const;
	int GetClientPing(int clientNum) const;
	int GetClientPrediction(int clientNum) const;
	int GetClientTimeSinceLastPacket(int clientNum) const;
	int GetClientTimeSinceLastInput(int clientNum) const;
	int GetClientOutgoingRate(int clientNum) const;
	int GetClientIncomingRate(int clientNum) const;
	float GetClientOutgoingCompression(int clientNum) const;
	float GetClientIncomingCompression(int clientNum) const;
	float GetClientIncomingPacketLoss(int clientNum) const;
	int GetOutgoingRate() const;
	int GetIncomingRate() const;
	// Real time received but not yet run as game tics.
	int GetDelay() const { return gameTimeResidual; }
	void GetAsyncStatsAvgMsg(kaStr &text) const { text = statsAvgMsg; }
	int GetLocalClientNum() const { return localClientNum; }

	// ---- slots ----
	void ClearClient(int clientNum);
	void InitClient(int clientNum, int clientId, int rate);
	void NoteMalformedPacket(int clientNum);
	void CheckClientTimeouts();
	void UpdateIdleFlag();
	void DuplicateUsercmds(int frame, int time);
	void CountLateUsercmds(int frame);
	void LocalClientInput();

	// ---- messages to clients ----
	bool SendEmptyToClient(int clientNum, bool force);
	bool SendPingToClient(int clientNum);
	void SendGameInitToClient(int clientNum);
	bool SendSnapshotToClient(int clientNum);
	void SendReliableMessage(int clientNum, const kaBitMsg &msg);
	void SendPrintToClient(int clientNum, const char *text);
	void SendPrintBroadcast(const char *text);
	void SendSyncedCvarsToClient(int clientNum, const kaDict &cvars);
	void SendSyncedCvarsBroadcast(const kaDict &cvars);
	void SendUserInfoToClient(int clientNum, int about, const kaDict &info);
	void SendUserInfoBroadcast(int about, const kaDict &info, bool forceComplete);
	void SendPendingUserInfo(int clientNum, int reserve);
	// record: hand the message to a running multi-view demo recording first.
	void SendReliableGameMessage(int clientNum, const kaBitMsg &msg, bool record);
	void SendReliableGameMessageExcluding(int clientNum, const kaBitMsg &msg, bool record);
	void SendApplySnapshotToClient(int clientNum, int sequence);
	void SendEnterGameToClient(int clientNum);

	// ---- messages from clients ----
	void ProcessUnreliableClientMessage(int clientNum, kaBitMsg &msg);
	void ProcessReliableClientMessages(int clientNum);
	// Voice from the game module, queued for the end of the frame.
	bool SendVoiceMessage(int clientNum, const kaBitMsg &msg);
	void FlushVoiceMessages();
	bool LocalClientSendVoiceMessage(const kaBitMsg &msg);
	void LocalClientSendReliableMessage(const kaBitMsg &msg);
	// Bots: a slot or -1, and 1 or -1.
	int AllocOpenClientSlotForAI(const char *name, int maxPlayers);
	int ServerSetBotUserCommand(int clientNum, int frame, const usercmd_t &cmd);

	// ---- server information and heartbeat ----
	void MasterHeartbeat(bool force);
	void PrintLocalServerInfo();
	void UpdateAsyncStatsAvg();

	// ---- connectionless protocol ----
	bool ProcessMessage(const netadr_t from, kaBitMsg &msg);
	void ProcessConnectionLessMessages();
	bool ConnectionlessMessage(const netadr_t from, const kaBitMsg &msg);
	void PrintOOB(const netadr_t to, int code, const char *text);
	bool AllowConnectionlessResponse(const netadr_t from, bool isInformation) {
		return AllowConnectionlessAnswer(from, isInformation ? RESPONSE_INFORMATION : RESPONSE_OTHER);
	}
	bool AllowConnectionlessAnswer(const netadr_t from, responseKind_t kind);
	// Sends a connectionless packet: -1, the name, then the body.
	void SendConnectionless(const netadr_t to, const char *name, const kaBitMsg *body);
	void ProcessGetInfoMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessRemoteConsoleMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessRemoteConsole2ChallengeMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessRemoteConsole2Message(const netadr_t from, const kaBitMsg &msg);
	void ProcessChallengeMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessConnectMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessPureMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessDownloadRequestMessage(const netadr_t from, const kaBitMsg &msg);

	// ---- remote console ----
	void ExecuteRemoteConsoleCommand(const netadr_t from, const char *command, bool authenticated);
	void RemoteConsoleOutput(const char *text);
	// The console's redirect flush while a remote command runs.
	static void RConRedirect(const char *text);
	bool RefreshRcon2Verifier();
	void SendRemoteConsole2Complete(const netadr_t to, const uint8_t clientNonce[16], const uint8_t serverNonce[16]);
	int RconRateSlot(const netadr_t from, bool create);
	bool AllowRconChallenge(const netadr_t from);
	bool AllowRconProofAttempt(const netadr_t from);
	void RecordRconFailure(const netadr_t from);
	bool RconLimitIsPenalised(int slot) const;
	// Wipes every secret of the remote console and forgets its pending challenges.
	void ClearRconSecurityState(bool alsoRateSlots);

	// ---- admission ----
	// The index of the sender's live challenge record, or -1. requestSize bounds the refusal the
	// sender may be answered with.
	int ValidateChallenge(const netadr_t from, int challenge, int clientId, int requestSize = MAX_MESSAGE_SIZE);
	bool SendPureServerMessage(const netadr_t to, int os);
	// from is null when the client is known by its slot; the reason is set on failure.
	bool VerifyChecksumMessage(int who, const netadr_t *from, const kaBitMsg &msg, kaStr &reason, int os);
	bool SendReliablePureToClient(int clientNum);
	void ProcessReliablePure(int clientNum, const kaBitMsg &msg);
	// The session's server information asks for pure paks.
	bool IsPureServer() const;
	// ---- end of admission ----

	// ---- spawn and map change ----
	// Slot i becomes the listen server's own player, or a bot; either is in the game at once.
	void InitLocalClient(int clientNum, bool isBot);
	// Tells the game module of the local player once the new map runs.
	void BeginLocalClient();
	// Sends the game-modified user information of a client to everyone.
	void UpdateUI(int clientNum);
	// The spawn's server id comes from here; tests put their own in place of the system's.
	using secureRandom_t = bool (*)(void *buffer, size_t length);
	static secureRandom_t secureRandom;
	// ---- end of spawn and map change ----

	// ---- data ----
	// The tic thread asks whether networking runs to pace its tics.
	kaSharedFlag active;
	int serverTime;
	int realTime;
	kaPort port;
	int serverId;
	uint32_t serverDeclChecksum;
	int localClientNum;
	challenge_s challenges[MAX_CHALLENGES];
	rcon2Challenge_s rcon2Challenges[MAX_RCON2_CHALLENGES];
	rconRateLimit_s rconRateSlots[MAX_RCON_RATE_SLOTS];
	responseLimit_s responseLimits[MAX_RESPONSE_LIMITS];
	serverClient_s clients[MAX_CLIENTS];
	usercmd_t userCmds[MAX_ASYNC_USERCMD_FRAMES][MAX_CLIENTS];
	int gameInitId;
	int gameFrame;
	int gameTime;
	int gameTimeResidual;
	int nextHeartbeatTime;
	int nextAsyncStatsTime;
	bool engineReloaded;
	netadr_t rconAddress;
	bool noRconOutput;
	bool rconCommandExecuted;
	uint8_t rcon2Salt[16];
	uint8_t rcon2Verifier[32];
	bool rcon2VerifierReady;
	bool rcon2VerifierValid;
	int responseWindowStart;
	int responseWindowInfo;
	int responseWindowOther;
	int responseWindowChallenges;
	int responseWindowNotices;
	int stats_outrate[60];
	int stats_current;
	int stats_average_sum;
	int stats_max;
	int stats_max_index;
	// The average line of the statistics; filled with the outgoing-rate history.
	kaStr statsAvgMsg;

	// The wall clock every reading goes through; tests put their own in place of the system's.
	using milliseconds_t = int (*)();
	static milliseconds_t milliseconds;

private:
	// One clamped clock step; returns it.
	int AdvanceClocks(int maxStep);
	bool IsBot(int clientNum) const;
	bool IsConnected(int clientNum) const;
	void SendClientFragments(int clientNum);
	void PrintAsyncStats();
	// The datagram just read, as a message, or false when it must be dropped.
	bool WrapPacket(kaBitMsg &msg, uint8_t *data, int size);
};
