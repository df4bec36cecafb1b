#pragma once

// A network client for tests that joins a real server over loopback, one step at a time, on the
// engine's own port and message channel: "challenge", "connect", then the channel. It reports what
// the server sent instead of acting on it, so a test can check every answer.
//
// The test process needs the cvar system with the static cvars registered (ScopedConsoleSystems,
// kaCVar::RegisterStaticVars) and a common object (ScopedFakeCommon), as the channel prints and the
// port reads its cvars; reliable messages also need the base library initialised
// (LibTest::SetUpTestSuite).
//
//   kaLoopbackTestClient client(0x1234);
//   ASSERT_TRUE(client.Open("127.0.0.2"));
//   client.SetServer("127.0.0.1", port);
//   kaLoopbackTestClient::reply_t reply;
//   ASSERT_TRUE(client.Join(request, reply, 5000));   // channel open on success
//   client.SendMalformed();
//   kaLoopbackTestClient::event_t dropped;
//   client.WaitForReliable(SERVER_RELIABLE_MESSAGE_DISCONNECT, 5000, dropped);
//
// Once joined it can play: EnterGame, then SendUsercmds, QueueUserInfo/QueueGameMessage followed by
// any send, and Poll to decode game-init, pings, snapshots (with their relayed commands once told the
// game body's length), voice, user information, synced cvars, prints and ENTERGAME.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/net/ConnectRoster.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/usercmd/Usercmd.h"
#include "lib/dict/Dict.h"
#include "platform/NetAdr.h"
#include "platform/Port.h"

class kaLoopbackTestClient {
public:
	static const int PROTOCOL = 0x0002002A;
	static const uint32_t EXTENSION_TAG = 0x564C5143u; // "VLQC"

	// The fields of a "connect" request after its name.
	struct connectRequest_t {
		int protocol = PROTOCOL;
		int os = 0;
		uint32_t declChecksum = 0;
		int rate = 0;
		std::string guid = "loopguid";
		std::string password;
		bool extension = false; // append the extension with extensionFlags
		uint32_t extensionFlags = 0;
	};

	// One connectionless packet from the server, decoded as far as its command is known.
	struct reply_t {
		std::string command; // "" when the packet could not be read
		// "print"
		int printCode = -1;
		int gameCode = 0; // code 3 only
		std::string text;
		// "challengeResponse"
		int challenge = 0;
		int serverId = 0;
		std::string gameBase;
		std::string game;
		// "connectResponse"
		int slot = -1;
		int gameInitId = 0;
		int gameFrame = 0;
		int gameTime = 0;
		kaDict serverInfo;
		bool hasRoster = false; // the tag was present
		bool rosterValid = false; // and its block decoded
		kaConnectRoster::roster_t roster{};
		bool truncated = false; // the packet ended before its fields did
	};

	// One relay record of a snapshot: another client's commands.
	struct relay_t {
		int slot = -1;
		std::vector<usercmd_t> cmds;
	};

	// What arrived on the open connection.
	struct event_t {
		enum kind_t { UNRELIABLE, RELIABLE, CONNECTIONLESS } kind = UNRELIABLE;
		int type = -1;       // message type byte; -1 for connectionless
		int gameInitId = 0;  // unreliable messages
		int clientNum = -1;  // DISCONNECT: who leaves; CLIENTINFO: whose information
		std::string text;    // DISCONNECT reason, PRINT text, or the connectionless command
		int time = 0;        // client clock when it arrived
		int serverTime = 0;  // PING
		int gameFrame = 0;   // GAMEINIT, SNAPSHOT
		int gameTime = 0;    // GAMEINIT, SNAPSHOT
		int sequence = 0;    // SNAPSHOT, APPLYSNAPSHOT
		int duplicatedCmds = 0; // SNAPSHOT header
		int aheadTime = 0;
		int minAheadTime = 0;
		// SNAPSHOT: the relay records and the end marker were read (needs SetSnapshotBodyBytes).
		bool snapshotDecoded = false;
		std::vector<relay_t> relays;
		std::vector<uint8_t> body; // SNAPSHOT: the game body, when its length was known
		bool delta = false;  // CLIENTINFO: a change against the receiver's copy
		// GAMEINIT server information; CLIENTINFO and SYNCEDCVARS as they stand after the message.
		kaDict dict;
		std::vector<std::vector<uint8_t>> voice; // VOICE packets
		std::vector<uint8_t> data;               // GAME bytes
		bool truncated = false; // the message ended before its fields did
	};

	explicit kaLoopbackTestClient(int clientId);
	~kaLoopbackTestClient();
	kaLoopbackTestClient(const kaLoopbackTestClient &) = delete;
	kaLoopbackTestClient &operator=(const kaLoopbackTestClient &) = delete;

	// Binds a free IPv4 port on bindIp (127.0.0.N gives each client its own address, which the
	// server tells apart when it chooses slots).
	bool Open(const char *bindIp = "127.0.0.1");
	void SetServer(const char *host, int port);
	const netadr_t &ServerAddress() const { return server; }
	int LocalPort() const { return port.GetPort(); }

	void SendChallenge();
	// Needs the challenge of the last challengeResponse read (or set with SetChallenge).
	void SendConnect(const connectRequest_t &request);
	void SetChallenge(int value) { challenge = value; }
	int Challenge() const { return challenge; }
	int ServerId() const { return serverId; }
	// Sends bytes as they are.
	void SendRaw(const void *data, int size);
	// A second port on the same address; while it is in use, everything leaves from it (what a
	// router that translates ports may do), and replies are still read on the first.
	bool OpenSecondPort(const char *bindIp = "127.0.0.1");
	void UseSecondPort(bool use) { useSecondPort = use; }

	// Waits for the next connectionless packet from the server; channel packets that arrive
	// meanwhile are processed as by Poll. False when none came in time. A challengeResponse keeps
	// its challenge and server id for what follows.
	bool ReadReply(int timeoutMsec, reply_t &reply);
	// challenge, challengeResponse, connect, and the reply to it. True only for a connectResponse;
	// the channel is then open with the slot the server gave. reply holds the last answer.
	bool Join(const connectRequest_t &request, reply_t &reply, int timeoutMsec);

	bool IsConnected() const { return connected; }
	int Slot() const { return slot; }
	kaMsgChannel &Channel() { return channel; }

	// A channel message with the given unreliable bytes (none: the client's empty message). Its
	// sequence number, -1 when nothing was sent.
	int SendChannelMessage(const std::vector<uint8_t> &unreliable = {});

	// ---- playing: the client's unreliable messages, each after the header (newest server
	// sequence accepted, gameInitId, newest snapshot accepted) and the type byte ----
	int SendEmpty();
	int SendPingResponse(int serverTime);
	// cmds are the frames newestFrame - cmds.size() + 1 .. newestFrame, oldest first, delta-coded as
	// a run; the count byte says cmds.size() whatever it is.
	int SendUsercmds(int newestFrame, const std::vector<usercmd_t> &cmds, int prediction = 0);
	int SendVoice(const std::vector<uint8_t> &data);
	// Any type with any payload.
	int SendUnreliable(int type, const std::vector<uint8_t> &payload);
	// Reliable messages leave with the next channel message; false when the queue is full.
	bool QueueUserInfo(const kaDict &info); // a change against the last one queued
	bool QueueDisconnect();
	bool QueueGameMessage(const std::vector<uint8_t> &bytes);
	bool QueueReliable(const std::vector<uint8_t> &bytes); // type byte included
	// Waits for the game instance (already known from the connect response unless deferred), sends
	// the empty message that enters the game, and waits for ENTERGAME.
	bool EnterGame(int timeoutMsec);

	// The header the next unreliable message carries.
	int GameInitId() const { return gameInitId; }
	void SetGameInitId(int id) { gameInitId = id; }
	int AcknowledgedSnapshot() const { return acknowledgedSnapshot; }
	// The game body of a snapshot is the game module's: a test that knows its length lets the client
	// skip it and read the relayed commands (-1: stop after the header).
	void SetSnapshotBodyBytes(int bytes) {
		snapshotBodyBytes = bytes;
		snapshotBodyLength = nullptr;
	}
	// A body whose length depends on what it holds: the function gets the bytes after the header
	// and returns the body's length, -1 when it cannot tell. The body is kept in the event.
	void SetSnapshotBodyLength(std::function<int(const uint8_t *, int)> length) {
		snapshotBodyLength = std::move(length);
	}
	// Removes the recorded events.
	void ClearEvents() { events.clear(); }
	// A datagram with this connection's id and a valid tag whose fragment header is cut short:
	// unreadable to the server, and it leaves the channel's sequences where they were.
	void SendMalformed();

	// Reads every datagram that arrives within timeoutMsec (0: only those already waiting) and
	// records what it held; returns how many datagrams were read.
	int Poll(int timeoutMsec);
	// Polls until a reliable message of the type has arrived (one already recorded counts) and
	// removes it from the record.
	bool WaitForReliable(int type, int timeoutMsec, event_t &event);
	// Polls until nothing has arrived for quietMsec; false when the server kept sending past
	// timeoutMsec.
	bool WaitForSilence(int quietMsec, int timeoutMsec);
	// Client clock of the last datagram from the server, -1 when none.
	int LastReceiveTime() const { return lastReceiveTime; }
	const std::vector<event_t> &Events() const { return events; }

	// Milliseconds of this client's clock (monotonic).
	static int Now();

private:
	void SendConnectionless(const uint8_t *data, int size);
	bool Receive(int timeoutMsec, bool &connectionless, reply_t *reply);
	void ProcessChannelPacket(const netadr_t &from, uint8_t *data, int size);
	static void ParseReply(const uint8_t *data, int size, reply_t &reply);
	void ParseUnreliable(const kaBitMsg &msg, event_t &event);
	void ParseReliable(const kaBitMsg &msg, event_t &event);
	void WriteHeader(kaBitMsg &msg, int type) const;

	kaPort &Sending() { return useSecondPort ? secondPort : port; }

	kaPort port;
	kaPort secondPort;
	bool useSecondPort = false;
	kaMsgChannel channel;
	netadr_t server{};
	int clientId;
	int challenge = 0;
	int serverId = 0;
	int slot = -1;
	bool connected = false;
	int lastReceiveTime = -1;
	std::vector<event_t> events;
	int gameInitId = -1;
	int acknowledgedSnapshot = 0;
	int snapshotBodyBytes = -1;
	std::function<int(const uint8_t *, int)> snapshotBodyLength;
	kaDict sentUserInfo;
	kaDict clientInfo[32];
	kaDict syncedCvars;
};
