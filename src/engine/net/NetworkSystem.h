/*
 * Defines the boundary the game module calls to reach the network: client slots and bots, reliable
 * messages, connection figures, scanned servers, voice and demo recording. The class is abstract,
 * so control goes through its virtual table into whatever object networkSystem points at. The two
 * structs cross the same boundary as raw memory, which makes their field order and array sizes as
 * binding as the order of the calls. Changing either side means building the engine and the module
 * to match.
 */
#pragma once

#include <cstdint>

// Forward declarations are enough here, since the interface names these types only by pointer or
// reference.
class kaBitMsg;
class kaDict;
class kaServerSort;
struct usercmd_t;

// The last multi-view demo recording's outcome, handed to the game module as it is.
struct serverMVDRecordingResult_t {
	uint32_t state; // 0 pending, 1 committed, 2 failed
	uint32_t reason;
	// Room for 160 characters and the terminating zero. The two paths end at byte 330 and
	// alignment pads the struct to 332, so resizing this one also moves stagedPath.
	char finalPath[161];
	char stagedPath[161];
};

// A marker the game module asks the recorder to write; the recorder supplies the time.
struct serverMVDMarker_t {
	int32_t kind;
	int32_t client;
	int32_t instance;
	int32_t value0;
	int32_t value1;
	// Starts at byte 20, after five 32-bit integers, and brings the struct to 144 bytes with no
	// padding.
	char text[124];
};

/*
==============================================================
	kaNetworkSystem: what the game module may ask of the network. The module
	calls through the table in this exact order, so operations that do
	nothing keep their places. It holds no data.
==============================================================
*/
class kaNetworkSystem {
public:
	// The virtual destructor sits in the table ahead of the calls; removing it or moving it would
	// shift the place of each call after it.
	virtual ~kaNetworkSystem() {}

	virtual int AllocateClientSlotForBot(const char *name, int skill) = 0;
	virtual int ServerSetBotUserCommand(int clientNum, int frame, const usercmd_t &cmd) = 0;
	virtual int ServerSetBotUserName(int clientNum, const char *name) = 0;
	virtual void ServerSendReliableMessage(int clientNum, const kaBitMsg &msg) = 0;
	virtual void ServerSendReliableMessageExcluding(int clientNum, const kaBitMsg &msg) = 0;
	virtual void ServerSendReliableMessageNoDemo(int clientNum, const kaBitMsg &msg) = 0;
	virtual void ServerSendReliableMessageExcludingNoDemo(int clientNum, const kaBitMsg &msg) = 0;
	virtual void ServerRecordInstanceReliableMessage(int clientNum, int instance, const kaBitMsg &msg) = 0;
	virtual int ServerGetClientPing(int clientNum) = 0;
	virtual int ServerGetClientPrediction(int clientNum) = 0;
	virtual int ServerGetClientTimeSinceLastPacket(int clientNum) = 0;
	virtual int ServerGetClientTimeSinceLastInput(int clientNum) = 0;
	virtual int ServerGetClientOutgoingRate(int clientNum) = 0;
	virtual int ServerGetClientIncomingRate(int clientNum) = 0;
	virtual float ServerGetClientIncomingPacketLoss(int clientNum) = 0;
	virtual bool ServerDropClient(int clientNum, const char *reason) = 0;
	virtual void ClientSendReliableMessage(const kaBitMsg &msg) = 0;
	virtual int ClientGetPrediction() = 0;
	virtual int ClientGetTimeSinceLastPacket() = 0;
	virtual int ClientGetOutgoingRate() = 0;
	virtual int ClientGetIncomingRate() = 0;
	virtual float ClientGetIncomingPacketLoss() = 0;
	virtual const char *GetServerAddress() = 0;
	virtual const char *GetClientAddress(int clientNum) = 0;
	virtual void AddFriend(int clientNum) = 0;
	virtual void RemoveFriend(int clientNum) = 0;
	virtual void SetLoadingText(const char *text) = 0;
	virtual void AddLoadingIcon(const char *icon) = 0;
	virtual const char *GetClientGUID(int clientNum) = 0;
	// Four results come back through references, so the caller supplies a variable for each one,
	// wanted or not.
	virtual void GetTrafficStats(int &bytesSent, int &packetsSent, int &bytesReceived, int &packetsReceived) = 0;
	virtual int GetNumScannedServers() = 0;
	virtual const kaDict *GetScannedServerInfo(int index) = 0;
	virtual const kaDict *GetScannedServerClientInfo(int server, int client) = 0;
	virtual void AddSortFunction(const kaServerSort *sort) = 0;
	virtual bool RemoveSortFunction(const kaServerSort *sort) = 0;
	virtual void UseSortFunction(const kaServerSort *sort, bool use) = 0;
	virtual bool SortFunctionIsActive(const kaServerSort *sort) = 0;
	virtual bool HTTPEnable(bool enable) = 0;
	virtual void ClientSetServerInfo(const kaDict &info) = 0;
	virtual void RepeaterSetInfo(const kaDict &info) = 0;
	virtual const char *GetViewerGUID(int viewer) = 0;
	virtual int ServerGetClientNum(int index) = 0;
	virtual int ServerGetServerTime() = 0;
	virtual int ServerConnectBot() = 0;
	virtual int RepeaterGetClientNum(int index) = 0;
	virtual bool ServerStartMVDRecording(const char *name) = 0;
	virtual bool ServerStopMVDRecording(const char *reason) = 0;
	virtual bool ServerIsMVDRecording() = 0;
	// The caller owns the buffer and passes its size, so no engine pointer has to outlive the
	// call.
	virtual bool ServerCopyMVDRecordingQPath(char *buffer, int size) = 0;
	// Fills a struct the caller owns; its layout must be the same in both modules.
	virtual bool ServerCopyMVDRecordingResult(serverMVDRecordingResult_t &result) = 0;
	virtual bool ClientSendVoice(const kaBitMsg &msg) = 0;
	virtual bool ServerSendVoice(int clientNum, const kaBitMsg &msg) = 0;
	virtual bool ServerRecordMVDMarker(const serverMVDMarker_t &marker) = 0;
};

// The engine's one network system, handed to the game module.
extern kaNetworkSystem *networkSystem;
