#pragma once

#include <cstdint>

#include "engine/files/FileSystem.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/SyncedCVars.h"
#include "engine/net/browser/ServerScan.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/net/usercmd/Usercmd.h"
#include "lib/containers/List.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "platform/NetAdr.h"
#include "platform/Port.h"

class kaBitMsg;
class kaUserInterface;

// Ordered: connected or later means CS_CONNECTED or CS_INGAME.
enum clientState_t {
	CS_DISCONNECTED = 0,
	CS_PURERESTART = 1,
	CS_CHALLENGING = 2,
	CS_CONNECTING = 3,
	CS_CONNECTED = 4,
	CS_INGAME = 5
};

// The largest game time the client accepts from a server.
constexpr int ASYNC_CLIENT_MAX_NETWORK_TIME = 0x7ffeffff;
constexpr int ASYNC_CLIENT_DEFAULT_SERVER_PORT = 28004;
constexpr int ASYNC_CLIENT_MAX_CONNECT_ADDRESSES = 8;
constexpr int ASYNC_CLIENT_MAX_PREDICTION_MARGINS = 8;

// One pak a server offered for download.
struct pakDlEntry_t {
	kaStr url;
	kaStr filename; // relative to the save path
	int size = 0;
	int checksum = 0;
};

class kaCVar;
extern kaCVar net_clientSnapshotDropProbe;
extern kaCVar net_resumeReconnect;
extern kaCVar net_resumeProbe;

// Stops what the session runs and shows the main menu; every untrusted message from a server that
// cannot be read safely ends here.
void AsyncClient_StopAfterProtocolError();
#define AsyncClient_StopAfterMalformedSnapshot AsyncClient_StopAfterProtocolError

/*
==============================================================
	kaAsyncClient: the local player's connection to a server. It keeps the
	connection alive, turns sampled input into user commands, predicts the
	game ahead of the server's snapshots and hands every server message to
	the game module. One object, kaAsyncNetwork::client, main thread only.
==============================================================
*/
class kaAsyncClient {
public:
	kaAsyncClient();
	kaAsyncClient(const kaAsyncClient &) = delete;
	kaAsyncClient &operator=(const kaAsyncClient &) = delete;

	// ---- core (AsyncClient.cpp) ----
	// By server-list index (all digits), host name or address text.
	void ConnectToServer(const char *address);
	void ConnectToServer(const netadr_t address);
	void Reconnect();
	void DisconnectFromServer();
	void RunFrame(bool blocking);
	bool IsActive() const;
	int GetLocalClientNum() const;
	int GetPrediction() const;
	int GetTimeSinceLastPacket() const;
	int GetOutgoingRate() const;
	int GetIncomingRate() const;
	float GetOutgoingCompression() const;
	float GetIncomingCompression() const;
	float GetIncomingPacketLoss() const;
	int GetPredictedFrames() const { return predictedFrames; }
	// The connected server's address as text; empty while not connected.
	const char *GetServerAddress() const;
	void PacifierUpdate();
	void ApplicationResumed(int msAway);
	bool StaleDisconnectAfterResume() const;
	bool InitPort();
	void ClosePort();
	void ClearPendingPackets();
	void Shutdown();
	static const char *HandleGuiCommand(const char *command);
	void SendVersionCheck(bool fromMenu);
	// The synchronised cvars (CVAR_NETWORKSYNC) a server may set. RememberSyncedCVars must run before
	// the first server value is applied (later calls keep the first copy); DisconnectFromServer calls
	// RestoreSyncedCVars, so a server's sv_cheats does not outlive the connection.
	void RememberSyncedCVars();
	void RestoreSyncedCVars();

	// ---- client messages (AsyncClient_Messages.cpp) ----
	void SendEmptyToServer(bool force, bool loading);
	void SendPingResponseToServer(int time);
	void SendUsercmdsToServer();
	bool SendVoiceMessage(const kaBitMsg &msg);
	void SendUserInfoToServer();
	void SendReliableGameMessage(const kaBitMsg &msg);
	void Idle();
	// The connectionless requests of the handshake.
	void SendInfoRequest(const netadr_t to, int challenge);
	void SendChallengeRequest();
	void SendConnectRequest();

	// ---- server messages (AsyncClient_ServerMessages.cpp) ----
	void ProcessMessage(const netadr_t from, kaBitMsg &msg);
	void ProcessUnreliableServerMessage(const kaBitMsg &msg);
	void ProcessReliableServerMessages();
	void ReadLocalizedServerString(const kaBitMsg &msg, char *buffer, int size);

	// ---- connectionless replies (AsyncClient_Connectionless.cpp) ----
	void ConnectionlessMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessChallengeResponseMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessConnectResponseMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessInfoResponseMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessPrintMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessDisconnectMessage(const netadr_t from, const kaBitMsg &msg);

	// ---- game time and prediction (AsyncClient_Prediction.cpp) ----
	void InitGame(int initId, int frame, int time, const kaDict &serverInfo);
	void DuplicateUsercmds(int frame, int time);
	// The largest game frame a server may name, and whether a frame and time pair from a server
	// (game-init, connect response, snapshot) holds together; the readers of those messages and the
	// user-command sender check with these.
	static int MaxValidGameFrame();
	static bool IsValidGameFrameAndTime(int frame, int time);
	// RunFrame's step 2, with this frame's elapsed time clamped to 0..100 ms and unclamped.
	void UpdatePredictionMargins(int msec, int rawMsec);
	// ProcessUnreliableServerMessage runs it for every accepted snapshot, once the game has read it
	// and the relayed commands are stored: it enters the game and corrects the prediction.
	void SnapshotTiming(int aheadOfServer, int commandSlack);
	// RunFrame's in-game step, after the packets were read: user-command frames and prediction.
	void RunGameFrame();
	// The prediction-margin table's current value (0 when empty).
	int CurrentPredictionMargin() const;

	// ---- pure lists and downloads (AsyncClient_Downloads.cpp) ----
	bool ValidatePureServerChecksums(const netadr_t from, const kaBitMsg &msg);
	void ProcessPureMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessReliableMessagePure(const kaBitMsg &msg);
	int GetDownloadRequest(const int *checksums, int count, int gamePak);
	void ProcessDownloadInfoMessage(const netadr_t from, const kaBitMsg &msg);
	void HandleDownloads();

	// ---- server list queries (AsyncClient_ServerLists.cpp) ----
	void GetNETServers();
	void GetLANServers();
	void GetServerInfo(const netadr_t &address);
	void GetServerInfo(const char *address);
	void ListServers();
	void ClearServers() { serverList.Clear(); }
	// Shows the server list in a GUI under the list name.
	void GUIConfig(kaUserInterface *gui, const char *listName) { serverList.GUIConfig(gui, listName); }
	void ProcessServersListMessage(const netadr_t from, const kaBitMsg &msg);
	void ProcessServersListExtMessage(const netadr_t from, const kaBitMsg &msg);

	// ---- the remote console (AsyncClient_RemoteConsole.cpp) ----
	void RemoteConsole(const char *command);
	void UpdateRemoteConsoleRequest();
	void ProcessRemoteConsole2ChallengeResponse(const netadr_t from, const kaBitMsg &msg);
	void ProcessRemoteConsole2Complete(const netadr_t from, const kaBitMsg &msg);
	void SendRemoteConsole2Challenge();
	void SendRemoteConsole2Proof();
	void AnswerRconVerify(bool accepted);
	void ClearRemoteConsoleRequest();
	// A request runs, started at most 10000 ms ago, and from is its peer (address and port).
	bool IsRemoteConsolePeer(const netadr_t &from) const;
	// A password verification waits for its answer from that address and port.
	bool IsRconVerifyTarget(const netadr_t &from) const;
	bool RconVerifyPending() const { return rconVerify.pending; }

	// ---- data, in the order of the client's data model ----
	kaServerScan serverList;
	// The tic thread asks whether networking runs to pace its tics.
	kaSharedFlag active;
	int realTime;
	int clientTime;
	kaPort clientPort;
	int clientId;
	int clientDataChecksum;
	int clientNum;
	int clientState;
	int clientPrediction;
	int clientPredictTime;
	netadr_t serverAddress;
	netadr_t connectAddresses[ASYNC_CLIENT_MAX_CONNECT_ADDRESSES];
	int numConnectAddresses;
	int connectAddressIndex;
	int challengesSent;
	int infoRequestsSent;
	bool serverProtocolKnown;
	bool modSwitchPending;
	bool serverInfoDeferred;
	int serverId;
	int serverChallenge;
	int serverMessageSequence;
	kaMsgChannel channel;
	int lastConnectTime;
	int lastEmptyTime;
	int lastPacketTime;
	int resumeAwaitTime;
	int resumeReconnectTime;
	int lastSnapshotTime;
	int snapshotSequence;
	int snapshotGameFrame;
	int snapshotGameTime;
	int gameInitId;
	int gameFrame;
	int gameTime;
	int gameTimeResidual;
	struct predictionMargin_t {
		int value;
		int expiry;
	};
	predictionMargin_t predictionMargins[ASYNC_CLIENT_MAX_PREDICTION_MARGINS];
	int numPredictionMargins;
	int predictionMarginClock;
	int appliedPredictionMargin;
	int usercmdSendsThisFrame;
	usercmd_t userCmds[MAX_ASYNC_USERCMD_FRAMES][kaAsyncServer::MAX_CLIENTS];
	kaUserInterface *guiNetMenu;
	backgroundDownload_s backgroundDownload;
	int predictedFrames;
	int downloadRequestId;
	uint32_t downloadRequestChecksums[MAX_PURE_PAKS];
	int downloadRequestCount;
	kaList<pakDlEntry_t> dlList;
	int currentDlSize;
	int totalDlSize;

	// The wall clock every reading goes through; tests put their own in place of the system's.
	using milliseconds_t = int (*)();
	static milliseconds_t milliseconds;
	// The session's map change for a game-init or connect response; tests put their own in place.
	using mapChange_t = void (*)();
	static mapChange_t executeMapChange;
	// The secure random source of connection ids; tests put their own in place of the system's.
	using secureRandom_t = bool (*)(void *buffer, size_t length);
	static secureRandom_t secureRandom;
	// The synchronised cvars as they were before the current server set any.
	kaSyncedCVarStash syncedCVars;

private:
	// Forgets the connection; serverAddress, resumeReconnectTime and the download list stay.
	void Clear();
	void SetupConnection();
	bool CheckTimeout();
	bool CheckResume();
	void ResumeReconnect(const char *reason);
	// The clamped step of the client's clock; returns it.
	int UpdateTime();
	// ---- game time and prediction (AsyncClient_Prediction.cpp) ----
	static int PredictionLimit();
	// How far ahead of the snapshot the client aims to run, for the current gameFrame.
	int PredictionTarget() const;
	int PredictionMarginAt(int index) const;
	void PredictFrame(bool lastPredictFrame);

	// The remote-console request; wiped with a secure zeroing whenever it ends.
	struct rconRequest_t {
		int mode = 0; // 0 none, 1 legacy sent, 2 rcon2 challenge sent, 3 rcon2 proof sent
		netadr_t peer = {};
		int requestTime = 0;
		int lastSendTime = 0;
		uint8_t clientNonce[16] = {};
		uint8_t serverNonce[16] = {};
		uint8_t requestHash[32] = {};
		uint8_t proof[32] = {};
		char command[1024] = {};
	};
	rconRequest_t rconRequest;
	struct rconVerify_t {
		bool pending = false;
		bool targetUnset = false;
		netadr_t target = {};
		int startTime = 0;
	};
	rconVerify_t rconVerify;
};
