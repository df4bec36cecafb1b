// What the server does with its clients' messages: the game instance check, entering the game,
// user commands, pings, the user-information budget and the game-message tokens; voice relay,
// bots and the local client. A test-side channel on loopback plays the client, and the server runs
// on a clock the test turns.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "platform/Port.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/RecordingGame.h"
#include "support/UsercmdGenStub.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// Records the calls the server makes to the game, so the tests can tell a message that reached the
// game from one that was discarded on the way.
class ClientMessageGame : public RecordingGame {
public:
	void ServerClientEntered(int clientNum, bool isBot, const char *name) override {
		// A remote client enters without a name, and building a std::string from a null pointer is
		// undefined, so a visible marker takes its place.
		entered.push_back({clientNum, isBot, name != nullptr ? name : "(null)"});
	}
	void ServerSendEntryMessages(int clientNum) override { entryMessages.push_back(clientNum); }
	void ServerClientConnected(int, const char *guid) override { connectedGuids.push_back(guid); }
	void ServerHandleReliableMessage(int clientNum, const kaBitMsg &msg) override {
		// Keeps one byte, which is enough to count the messages and recognise the local client's.
		gameMessages.push_back({clientNum, msg.ReadByte()});
	}
	void ServerReceiveVoice(int clientNum, const kaBitMsg &msg) override {
		serverVoice.push_back({clientNum, Rest(msg)});
	}
	void ClientReceiveVoice(const kaBitMsg &msg) override { clientVoice.push_back(Rest(msg)); }
	bool ServerSnapshotAcknowledged(int clientNum, int sequence) override {
		acknowledged.push_back({clientNum, sequence});
		return false;
	}

	// Takes what is left from the current read position and leaves the message read to its end.
	// The fixture uses it for packets arriving at the peer too. With nothing left it skips the
	// read and returns an empty vector.
	static std::vector<uint8_t> Rest(const kaBitMsg &msg) {
		std::vector<uint8_t> bytes(static_cast<size_t>(msg.GetRemainingData()));
		if (!bytes.empty()) {
			msg.ReadData(bytes.data(), static_cast<int>(bytes.size()));
		}
		return bytes;
	}

	struct entered_t {
		int clientNum;
		bool isBot;
		std::string name;
	};
	std::vector<entered_t> entered;
	std::vector<int> entryMessages;
	std::vector<std::string> connectedGuids;
	std::vector<std::pair<int, int>> gameMessages; // slot, first byte
	std::vector<std::pair<int, std::vector<uint8_t>>> serverVoice;
	std::vector<std::vector<uint8_t>> clientVoice;
	std::vector<std::pair<int, int>> acknowledged;
};

// Returns whatever command the test put into next, and returns it again until the test changes it.
class FixedUsercmdGen : public kaUsercmdGenStub {
public:
	usercmd_t GetDirectUsercmd() override { return next; }
	usercmd_t next{};
};

// Connect passes this id and the seed below to both ends, so the server's slot and the peer's
// channel agree with each other.
constexpr int CLIENT_ID = 0x4242;
constexpr uint32_t TAG_SEED = 0x5EED1234u;

// The values are narrowed to the fields' widths, so forward must lie within -128..127. Frame and
// time stay zero, and a stamp found later can only come from the server.
usercmd_t Cmd(int forward, int yaw, int buttons = 0) {
	usercmd_t cmd{};
	cmd.forwardmove = static_cast<int8_t>(forward);
	cmd.angles[1] = static_cast<int16_t>(yaw);
	cmd.buttons = static_cast<uint16_t>(buttons);
	return cmd;
}

// The server and the peer are two real sockets on loopback. Tests either hand a message body
// straight to the server, which gives control over the acknowledged sequence, or send it through
// the peer's channel when reliable messages matter.
class AsyncServerClientMessagesTest : public LibTest {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		server = std::make_unique<kaAsyncServer>();
		ASSERT_TRUE(server->port.InitForPort(0));
		ASSERT_TRUE(peer.InitForPort(0));
		server->active = true;
		server->UpdateTime(0);
		// Messages for the running game must carry this number; the tests use 111 for a different
		// instance.
		server->gameInitId = 777;
		// No map was started here: the server info is empty (not pure), whatever a server that
		// an earlier test started left in the session.
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		savedGen = usercmdGen;
	}
	void TearDown() override {
		// The generator pointer is a global that one test points at a local object, so it goes
		// back before anything else is taken down.
		usercmdGen = savedGen;
		for (kaDict &info : sessLocal.mapSpawnData.clientUserInfo) {
			info.Clear();
		}
		peerChannel.Shutdown();
		server.reset();
	}

	// Slot i belongs to the test's peer socket; the peer's channel talks to it.
	void Connect(int i, serverClientState_t state = SCS_CONNECTED) {
		// InitClient follows the channel, and the state is set last so that the requested one
		// stays. Calling this again for a slot starts it afresh, which the loops over cases rely
		// on. There is only one peer channel, so it is restarted as well.
		server->clients[i].channel.Init(peer.GetAdr(), CLIENT_ID, TAG_SEED);
		server->InitClient(i, CLIENT_ID, 0);
		server->clients[i].state = state;
		peerChannel.Init(server->GetBoundAdr(), CLIENT_ID, TAG_SEED);
	}

	// The client's unreliable header with the given game instance and acknowledged sequence.
	static void Header(kaBitMsg &msg, int ackSequence, int gameInitId, int type, int snapshot = 0) {
		// The header has 13 bytes: sequence at 0, instance at 4, snapshot at 8 and the type at 12.
		// The truncation cases count on these offsets.
		msg.WriteLong(ackSequence);
		msg.WriteLong(gameInitId);
		msg.WriteLong(snapshot);
		msg.WriteByte(type);
	}

	// Hands the bytes to the server as the unreliable part of a packet of slot i.
	void Unreliable(int i, const kaBitMsg &written) {
		// A new reader over the written bytes, so the same message can be handed over several
		// times. No channel is involved, so the sequence in the header is whatever the test
		// claims.
		kaBitMsg msg;
		msg.InitRead(written.GetReadData(), written.GetSize());
		server->ProcessUnreliableClientMessage(i, msg);
	}

	// Sends the queued reliable messages and an empty unreliable message through the real channel
	// and lets the server read the datagrams.
	void Deliver() {
		uint8_t buffer[MAX_MESSAGE_SIZE];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		// Type 0 carries no payload. The message is there because the queued reliable data travels
		// along with an unreliable one.
		Header(msg, 0, server->gameInitId, 0);
		peerChannel.SendMessage(peer, server->realTime, msg);
		// A message too big for one datagram leaves the rest as fragments, which have to be sent
		// before the server can put it together.
		while (peerChannel.UnsentFragmentsLeft()) {
			peerChannel.SendNextFragment(peer, server->realTime);
		}
		netadr_t from;
		int size = 0;
		uint8_t packet[MAX_MESSAGE_SIZE];
		// Loopback delivers at once: after the first datagram the rest are already waiting.
		for (int wait = 1000; server->port.GetPacketBlocking(from, packet, size, sizeof(packet), wait); wait = -1) {
			kaBitMsg in;
			// The datagram is already in the buffer: it is attached as writable, given the
			// received size and then rewound for reading.
			in.InitWrite(packet, sizeof(packet));
			in.SetSize(size);
			in.BeginReading();
			// Takes the datagram the way the server takes one from its socket, so channel, slot
			// lookup and reliable messages are all exercised.
			server->ProcessMessage(from, in);
		}
	}

	// The assertion leaves only this helper. A message that does not fit marks the test as failed,
	// but the caller goes on.
	void QueueReliable(const kaBitMsg &msg) { ASSERT_TRUE(peerChannel.SendReliableMessage(msg)); }

	// Two bytes each: the type 4 and a counter that wraps after 255. They are only queued; Deliver
	// sends them.
	void QueueGameMessages(int count) {
		for (int n = 0; n < count; n++) {
			uint8_t buffer[8];
			kaBitMsg msg;
			msg.InitWrite(buffer, sizeof(buffer));
			msg.WriteByte(4);
			msg.WriteByte(n & 0xFF);
			QueueReliable(msg);
		}
	}

	// A user-information change against what the peer sent before.
	void QueueUserInfo(const kaDict &info) {
		static uint8_t buffer[MAX_MESSAGE_SIZE];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		msg.WriteByte(1);
		// The change is written against what was sent before, and sentInfo then moves on to match.
		// A test that connects the slot anew clears sentInfo first, so that the whole info is
		// sent.
		msg.WriteDeltaDict(info, &sentInfo);
		sentInfo = info;
		QueueReliable(msg);
	}

	// Unreliable messages the peer has received: type and payload after the type.
	struct received_t {
		int type;
		std::vector<uint8_t> payload;
	};
	// Reads until 20 ms pass without a datagram, so an empty result costs that wait and means that
	// nothing was sent.
	std::vector<received_t> ReceiveAtPeer() {
		std::vector<received_t> got;
		netadr_t from;
		int size = 0;
		uint8_t packet[MAX_MESSAGE_SIZE];
		while (peer.GetPacketBlocking(from, packet, size, sizeof(packet), 20)) {
			kaBitMsg msg;
			msg.InitWrite(packet, sizeof(packet));
			msg.SetSize(size);
			msg.BeginReading();
			msg.ReadShort();
			int sequence = 0;
			// Process must see the packets in order to keep the channel's sequence right. Packets
			// it does not deliver, and those too short for four bytes and a type, are left out of
			// the result.
			if (!peerChannel.Process(from, server->realTime, msg, sequence) || msg.GetRemainingData() < 5) {
				continue;
			}
			msg.ReadLong();
			received_t r;
			r.type = msg.ReadByte();
			r.payload = ClientMessageGame::Rest(msg);
			got.push_back(r);
		}
		return got;
	}

	// Looks through all output since the last Clear, so loops over cases clear it after each one
	// to keep an earlier line from matching.
	bool Printed(const std::string &text) { return Common().Output().find(text) != std::string::npos; }
	static int Occurrences(const std::string &out, const std::string &text) {
		int n = 0;
		// Goes on one character after each hit, so the same line printed twice is counted twice.
		for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
			n++;
		}
		return n;
	}

	ScopedConsoleSystems consoleSystems;
	ClientMessageGame game;
	std::unique_ptr<kaAsyncServer> server;
	ScopedServerClock clock{100000};
	kaPort peer;
	kaMsgChannel peerChannel;
	kaDict sentInfo;
	kaUsercmdGen *savedGen = nullptr;
};

// ---- game instance and entering ----

TEST_F(AsyncServerClientMessagesTest, AnOldGameInstanceGetsTheGameInitAgainButNotTwiceWithin250Msec) {
	// The resend is allowed from 250 ms on. Starting with the last game-init 1000 ms back keeps
	// this limit out of the first two steps.
	Connect(0);
	serverClient_s &client = server->clients[0];
	client.gameInitSequence = 5;
	client.lastGameInitTime = server->realTime - 1000;
	uint8_t buffer[64];
	kaBitMsg msg;

	struct Step {
		int advance;
		int ack;
		bool resent;
	};
	// An acknowledgement not past the game-init message only means the client has not seen it yet.
	const Step steps[] = {{0, 5, false}, {0, 6, true}, {249, 7, false}, {1, 8, true}};
	// An acknowledgement of 5 is not past sequence 5, so nothing is sent; 6 is, and brings a
	// resend. 249 ms later it is too early even with 7, and one more millisecond completes the
	// 250.
	for (const Step &step : steps) {
		SCOPED_TRACE(step.ack);
		server->realTime += step.advance;
		// A changed time is the sign of a resend. The clock always differs from the stored time
		// when one is due, so the comparison cannot miss it.
		const int before = client.lastGameInitTime;
		msg.InitWrite(buffer, sizeof(buffer));
		Header(msg, step.ack, 111, 0);
		Unreliable(0, msg);
		EXPECT_EQ(client.lastGameInitTime != before, step.resent);
		EXPECT_EQ(client.state, SCS_CONNECTED);
		// Each resend moves the sequence the client must pass next.
		client.gameInitSequence = 5;
	}
	const std::vector<received_t> got = ReceiveAtPeer();
	// Two datagrams for the two steps marked as resent, which confirms that the message really
	// left and not only its time was noted.
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].type, SERVER_UNRELIABLE_MESSAGE_GAMEINIT);

	// In the game, another instance past the game-init message is a lie.
	client.state = SCS_INGAME;
	msg.InitWrite(buffer, sizeof(buffer));
	// Sequence 9 is past the game-init message, so a client in the game can no longer claim not to
	// have seen it.
	Header(msg, 9, 111, 0);
	Unreliable(0, msg);
	EXPECT_EQ(client.state, SCS_ZOMBIE);
	EXPECT_TRUE(Printed("client 0 reports another game while in this one\n"));
}

TEST_F(AsyncServerClientMessagesTest, TheMapLoadInstanceIsIgnored) {
	Connect(0);
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	// The instance -2 is told apart from an ordinary wrong one: the client is neither dropped nor
	// let in, even with a sequence as high as 99.
	Header(msg, 99, -2, 0);
	Unreliable(0, msg);
	EXPECT_EQ(server->clients[0].state, SCS_CONNECTED);
	EXPECT_TRUE(game.entered.empty());
}

TEST_F(AsyncServerClientMessagesTest, TheCurrentInstanceEntersTheGameOnceAndASecondEntryDrops) {
	Connect(0);
	Connect(1);
	// Moves slot 1 to another address, as both slots would otherwise have the peer's socket as
	// their remote end.
	server->clients[1].channel.Init(MakeIPv4(10, 0, 0, 2, 27000), 7, 1);
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	Header(msg, 1, server->gameInitId, 0, 42);
	// The first message with the right instance moves the client from connected to in the game. It
	// tells the game, asks for the entry messages and then acknowledges the snapshot in its
	// header, here 42.
	Unreliable(0, msg);
	serverClient_s &client = server->clients[0];
	EXPECT_EQ(client.state, SCS_INGAME);
	EXPECT_TRUE(client.enteredGame);
	EXPECT_EQ(client.acknowledgedSnapshot, 42);
	ASSERT_EQ(game.entered.size(), 1u);
	EXPECT_EQ(game.entered[0].clientNum, 0);
	EXPECT_FALSE(game.entered[0].isBot);
	EXPECT_EQ(game.entered[0].name, "(null)");
	EXPECT_EQ(game.entryMessages, std::vector<int>{0});
	// Once in the game every packet acknowledges its snapshot.
	EXPECT_EQ(game.acknowledged, (std::vector<std::pair<int, int>>{{0, 42}}));

	// Only a map change clears the flag; a client back in CONNECTED that enters again is broken.
	client.state = SCS_CONNECTED;
	// The same bytes again. The state was set back but enteredGame was not, and that flag is what
	// makes the second entry an error.
	Unreliable(0, msg);
	EXPECT_EQ(client.state, SCS_ZOMBIE);
	EXPECT_TRUE(Printed("client 0 asks to enter a game it is already in\n"));
	EXPECT_EQ(game.entered.size(), 1u);
}

TEST_F(AsyncServerClientMessagesTest, TruncatedHeadersAndUnknownTypes) {
	struct Case {
		const char *name;
		int bytes;   // of the header written, cut to this size
		int type;
		bool dropped;
	};
	// The header is 13 bytes, so 7 cuts the instance, 11 the snapshot, and 12 leaves out the type.
	// A ping needs four more bytes and gets three. User commands need a prediction of two bytes, a
	// frame of four and then a count, which 13 + 6 leaves out.
	const Case cases[] = {
	    {"seven bytes", 7, 0, true},           {"snapshot cut", 11, 0, true},
	    {"no type byte", 12, 0, true},         {"ping without its time", 13 + 3, 1, true},
	    {"user commands cut", 13 + 6, 2, true}, {"unknown type", 13, 9, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Connect(0, SCS_INGAME);
		uint8_t buffer[64];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		Header(msg, 1, server->gameInitId, c.type);
		// Fills the message to 13 + 4 + 2 = 19 bytes, so the size set below always shortens it or
		// keeps it and never exposes bytes that were not written.
		msg.WriteLong(0x01020304);
		msg.WriteShort(0x0506);
		msg.SetSize(c.bytes);
		Unreliable(0, msg);
		EXPECT_EQ(server->clients[0].state == SCS_ZOMBIE, c.dropped);
		if (!c.dropped) {
			// An unknown type in a complete header is only counted, and the client stays.
			EXPECT_EQ(server->clients[0].malformedCount, 1);
		}
	}
}

// ---- user commands and pings ----

TEST_F(AsyncServerClientMessagesTest, UserCommandsLandInTheirRowsStamped) {
	Connect(0, SCS_INGAME);
	// Frame 300 falls in row 300 & 255 = 44, so the test also covers the wrap of the 256 command
	// rows.
	server->gameFrame = 300;
	server->gameTime = 300 * 16;
	server->gameTimeResidual = 5;
	const std::vector<usercmd_t> cmds = {Cmd(10, 100), Cmd(20, 200), Cmd(30, 300)};
	uint8_t buffer[256];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	Header(msg, 1, server->gameInitId, 2);
	msg.WriteShort(-40);
	// The header names the newest frame, 302. With three commands the oldest belongs to 302 - 2 =
	// 300.
	msg.WriteLong(302);
	msg.WriteByte(3);
	const usercmd_t *base = nullptr;
	for (const usercmd_t &cmd : cmds) {
		// The first command is written against nothing and each later one against its predecessor,
		// so they can only be read in this order.
		kaAsyncNetwork::WriteUserCmdDelta(msg, cmd, base);
		base = &cmd;
	}
	server->realTime += 7;
	Unreliable(0, msg);
	const serverClient_s &client = server->clients[0];
	ASSERT_EQ(client.state, SCS_INGAME);
	for (int k = 0; k < 3; k++) {
		const usercmd_t &stored = server->userCmds[(300 + k) & 255][0];
		// The comparison holds although the stamps differ from the zeros sent, so equality covers
		// the input and not frame and time. Those are checked on their own below.
		EXPECT_EQ(stored, cmds[k]);
		EXPECT_EQ(stored.gameFrame, 300 + k);
		EXPECT_EQ(stored.gameTime, (300 + k) * 16);
		EXPECT_EQ(stored.duplicateCount, 0);
	}
	EXPECT_EQ(client.clientPrediction, -40);
	EXPECT_EQ(client.newestCmdFrame, 302);
	EXPECT_EQ(client.newestCmdTime, 302 * 16);
	// The newest command is two frames of 16 ms ahead and 5 ms of the current frame have already
	// passed: 32 - 5 = 27.
	EXPECT_EQ(client.minAheadTime, 2 * 16 - 5);
	EXPECT_EQ(client.lastInputTime, server->realTime);
}

TEST_F(AsyncServerClientMessagesTest, APingAnswerSetsThePingOnlyForTheLastPing) {
	Connect(0, SCS_INGAME);
	serverClient_s &client = server->clients[0];
	// The server takes its present time minus that of its last ping, here 80 ms. An echo that is
	// off by one belongs to another ping and leaves the value at 0.
	client.lastPingTime = server->serverTime - 80;
	const int echoes[] = {client.lastPingTime - 1, client.lastPingTime};
	const int pings[] = {0, 80};
	for (int k = 0; k < 2; k++) {
		uint8_t buffer[64];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		Header(msg, 1, server->gameInitId, 1);
		msg.WriteLong(echoes[k]);
		Unreliable(0, msg);
		EXPECT_EQ(client.ping, pings[k]);
	}
}

// ---- user information and game messages, through the channel ----

TEST_F(AsyncServerClientMessagesTest, TheUserInfoBudgetRefillsByTheSecond) {
	struct Case {
		const char *name;
		int gapMsec; // between the changes
		int droppedAt; // 1-based change that drops, 0 none
	};
	// 4096 - 1500 - 1500 leaves 1096; 100 ms refill 102 bytes each, 200 ms 204, which leaves 4.
	const Case cases[] = {{"at once", 0, 3}, {"100 ms apart", 100, 3}, {"200 ms apart", 200, 0}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Reconnecting gives the slot a full budget, and the peer must start from an empty info
		// again to match.
		sentInfo.Clear();
		Connect(0, SCS_INGAME);
		int droppedAt = 0;
		// The clock moves after each change, so two gaps have passed when the third arrives. With
		// 200 ms that is 1096 + 2 * 204 = 1504, enough for 1500, while 100 ms gives only 1096 + 2
		// * 102 = 1300.
		for (int change = 1; change <= 3 && droppedAt == 0; change++) {
			kaDict info;
			// Two values, as one string is held to 1023 bytes; the message is 1500 bytes.
			info.Set("a", std::string(740, static_cast<char>('a' + change)).c_str());
			// Each change uses another letter, so both values differ from the last ones sent and
			// the delta carries them in full.
			info.Set("b", std::string(751, static_cast<char>('a' + change)).c_str());
			QueueUserInfo(info);
			Deliver();
			if (server->clients[0].state == SCS_ZOMBIE) {
				droppedAt = change;
			}
			server->realTime += c.gapMsec;
		}
		EXPECT_EQ(droppedAt, c.droppedAt);
		if (c.droppedAt == 3) {
			EXPECT_TRUE(Printed("client 0 changes its user info too fast\n"));
		}
		Common().Clear();
	}
}

TEST_F(AsyncServerClientMessagesTest, OversizedUserInfoDrops) {
	struct Case {
		const char *name;
		int keys;
		int valueBytes; // of each
		bool dropped;
		const char *line;
	};
	// Each pair counts key + value + 2: keys "kNNN" are four bytes.
	const Case cases[] = {
	    {"128 keys", 128, 1, false, nullptr},
	    {"129 keys", 129, 1, true, "client 0 sent oversized user info (129 keys)\n"},
	    {"2048 bytes", 2, 1018, false, nullptr},
	};
	// 128 one-byte values take 128 * (4 + 1 + 2) = 896 bytes, so in the first two rows it is the
	// number of keys that decides. Two pairs of 4 + 1018 + 2 = 1024 bytes reach 2048 exactly,
	// which is still allowed.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sentInfo.Clear();
		Connect(0, SCS_INGAME);
		kaDict info;
		for (int k = 0; k < c.keys; k++) {
			char key[16];
			// Three digits keep all names from k000 to k128 at four bytes, which the size sum
			// needs.
			snprintf(key, sizeof(key), "k%03d", k);
			info.Set(key, std::string(static_cast<size_t>(c.valueBytes), 'v').c_str());
		}
		QueueUserInfo(info);
		Deliver();
		EXPECT_EQ(server->clients[0].state == SCS_ZOMBIE, c.dropped);
		if (c.line != nullptr) {
			EXPECT_TRUE(Printed(c.line)) << Common().Output();
		}
		Common().Clear();
	}

	// Three pairs of 1004, 1004 and 41 bytes: one over.
	sentInfo.Clear();
	Connect(0, SCS_INGAME);
	kaDict info;
	// The pairs come to 2 + 1000 + 2 = 1004 twice and 2 + 37 + 2 = 41, in all 2049. Only three
	// keys are used, so it is the size that is refused.
	info.Set("k1", std::string(1000, 'x').c_str());
	info.Set("k2", std::string(1000, 'y').c_str());
	info.Set("k3", std::string(37, 'z').c_str());
	QueueUserInfo(info);
	Deliver();
	EXPECT_EQ(server->clients[0].state, SCS_ZOMBIE);
	EXPECT_TRUE(Printed("client 0 sent oversized user info (3 keys)\n"));
}

TEST_F(AsyncServerClientMessagesTest, GameMessagesSpendTokensThatRefillWhole) {
	Connect(0, SCS_INGAME);
	QueueGameMessages(200);
	Deliver();
	// A client starts with 120 tokens, each good for one message. The other 80 are counted and
	// thrown away with a single line of output, and the client stays connected.
	EXPECT_EQ(game.gameMessages.size(), 120u);
	EXPECT_EQ(server->clients[0].discardedGameMessages, 80);
	EXPECT_EQ(Occurrences(Common().Output(), "client 0 sends reliable game messages too fast; discarding them\n"), 1);

	struct Step {
		int advance;
		size_t reached; // total that reached the game
	};
	// 16 ms is less than a token and leaves the clock; 17 ms since then makes one; 25 ms make one
	// and the 8 ms over it are lost.
	const Step steps[] = {{16, 120}, {1, 121}, {25, 122}, {10, 122}, {7, 123}, {60000, 243}};
	// After 25 ms one token is added and the time starts over, so the 10 ms that follow are too
	// few; had the 8 ms been kept, 18 would have made one. Another 7 complete the 17. The long
	// wait fills up to 120 and no further, so 121 messages raise the total from 123 to 243.
	for (const Step &step : steps) {
		SCOPED_TRACE(step.advance);
		server->realTime += step.advance;
		QueueGameMessages(step.advance == 60000 ? 121 : 1);
		Deliver();
		EXPECT_EQ(game.gameMessages.size(), step.reached);
	}
	EXPECT_EQ(server->clients[0].state, SCS_INGAME);
}

// ---- voice ----

kaBitMsg VoiceMsg(uint8_t *buffer, int speaker, int size, uint8_t fill) {
	// The message refers to the caller's buffer, which must hold MAX_VOICE_PACKET_SIZE + 8 bytes,
	// and the next call overwrites it. The spare bytes make room for the 385-byte cases. The first
	// byte is the speaker and the rest are filler; size 0 gives an empty message.
	kaBitMsg msg;
	msg.InitWrite(buffer, MAX_VOICE_PACKET_SIZE + 8);
	for (int k = 0; k < size; k++) {
		msg.WriteByte(k == 0 ? speaker : fill);
	}
	return msg;
}

TEST_F(AsyncServerClientMessagesTest, VoiceQueuesOnePacketPerSpeakerAndThreeSpeakers) {
	Connect(0, SCS_INGAME);
	uint8_t buffer[MAX_VOICE_PACKET_SIZE + 8];
	// The buffer is reused by the following calls, yet the flush still sends the right bytes, so
	// the queue must keep its own copy.
	EXPECT_TRUE(server->SendVoiceMessage(0, VoiceMsg(buffer, 5, 10, 0xA1)));
	EXPECT_TRUE(server->SendVoiceMessage(0, VoiceMsg(buffer, 6, 384, 0xB0)));
	// The speaker's second packet takes the place of the first.
	EXPECT_TRUE(server->SendVoiceMessage(0, VoiceMsg(buffer, 5, 4, 0xA2)));
	EXPECT_TRUE(server->SendVoiceMessage(0, VoiceMsg(buffer, 7, 3, 0xC0)));
	// Three speakers are waiting, so a fourth is turned away. A packet from one of the three would
	// still have replaced its own.
	EXPECT_FALSE(server->SendVoiceMessage(0, VoiceMsg(buffer, 8, 3, 0xD0)));
	server->FlushVoiceMessages();

	const std::vector<received_t> got = ReceiveAtPeer();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].type, SERVER_UNRELIABLE_MESSAGE_VOICE);
	// A count of 3, then for each packet its size in two bytes, low byte first, and its data. 384
	// is written as 128, 1, since 128 + 256 = 384. Speaker 5 keeps the first place with its newer
	// packet.
	const std::vector<uint8_t> expected = [] {
		std::vector<uint8_t> v = {3, 4, 0, 5, 0xA2, 0xA2, 0xA2, 128, 1, 6};
		v.insert(v.end(), 383, 0xB0);
		const uint8_t tail[] = {3, 0, 7, 0xC0, 0xC0};
		v.insert(v.end(), tail, tail + sizeof(tail));
		return v;
	}();
	EXPECT_EQ(got[0].payload, expected);
	EXPECT_EQ(server->clients[0].voiceCount, 0);
}

TEST_F(AsyncServerClientMessagesTest, VoiceOlderThan100MsecIsDiscarded) {
	Connect(0, SCS_INGAME);
	uint8_t buffer[MAX_VOICE_PACKET_SIZE + 8];
	ASSERT_TRUE(server->SendVoiceMessage(0, VoiceMsg(buffer, 1, 5, 0x11)));
	nowMsec += 1;
	ASSERT_TRUE(server->SendVoiceMessage(0, VoiceMsg(buffer, 2, 5, 0x22)));
	// The first packet is now 101 ms old and the second exactly 100, so only the second is still
	// sent.
	nowMsec += 100;
	server->FlushVoiceMessages();
	std::vector<received_t> got = ReceiveAtPeer();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{1, 5, 0, 2, 0x22, 0x22, 0x22, 0x22}));

	// Nothing fresh left: nothing is sent.
	ASSERT_TRUE(server->SendVoiceMessage(0, VoiceMsg(buffer, 3, 5, 0x33)));
	nowMsec += 101;
	// With every packet too old the queue is emptied without a datagram, not even one with a count
	// of zero.
	server->FlushVoiceMessages();
	EXPECT_TRUE(ReceiveAtPeer().empty());
	EXPECT_EQ(server->clients[0].voiceCount, 0);
}

TEST_F(AsyncServerClientMessagesTest, VoiceThatWouldFragmentIsDropped) {
	Connect(0, SCS_INGAME);
	uint8_t big[1000] = {};
	kaBitMsg backlog;
	backlog.InitWrite(big, sizeof(big));
	backlog.WriteData(big, sizeof(big));
	// The 1000 waiting bytes go out with the next message. Together with 200 bytes of voice they
	// no longer fit in one packet, so the voice is given up and the queue is empty afterwards.
	ASSERT_TRUE(server->clients[0].channel.SendReliableMessage(backlog));
	uint8_t buffer[MAX_VOICE_PACKET_SIZE + 8];
	ASSERT_TRUE(server->SendVoiceMessage(0, VoiceMsg(buffer, 1, 200, 0x11)));
	server->FlushVoiceMessages();
	EXPECT_TRUE(ReceiveAtPeer().empty());
	EXPECT_EQ(server->clients[0].voiceCount, 0);
}

TEST_F(AsyncServerClientMessagesTest, VoiceRefusals) {
	uint8_t buffer[MAX_VOICE_PACKET_SIZE + 8];
	struct Case {
		const char *name;
		int slot;
		serverClientState_t state;
		int speaker;
		int size;
	};
	const Case cases[] = {
	    {"not in the game", 0, SCS_CONNECTED, 1, 10}, {"empty", 0, SCS_INGAME, 1, 0},
	    {"385 bytes", 0, SCS_INGAME, 1, 385},         {"speaker 32", 0, SCS_INGAME, 32, 10},
	    {"slot 32", 32, SCS_INGAME, 1, 10},           {"slot -1", -1, SCS_INGAME, 1, 10},
	};
	// A refused packet must leave the queue of slot 0 alone, also when the slot number was the
	// thing out of range.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Connect(0, c.state);
		EXPECT_FALSE(server->SendVoiceMessage(c.slot, VoiceMsg(buffer, c.speaker, c.size, 0)));
		EXPECT_EQ(server->clients[0].voiceCount, 0);
	}

	// From the client: only in the game and 1..384 bytes reach the game module.
	for (const int size : {0, 1, 384, 385}) {
		Connect(0, SCS_INGAME);
		uint8_t packet[512];
		kaBitMsg msg;
		msg.InitWrite(packet, sizeof(packet));
		Header(msg, 1, server->gameInitId, 3);
		for (int k = 0; k < size; k++) {
			msg.WriteByte(k & 0xFF);
		}
		// Sizes 0 and 385 are ignored, so of the four messages the game hears the two at the ends
		// of the permitted range.
		Unreliable(0, msg);
	}
	ASSERT_EQ(game.serverVoice.size(), 2u);
	EXPECT_EQ(game.serverVoice[0].second.size(), 1u);
	EXPECT_EQ(game.serverVoice[1].second.size(), 384u);
}

TEST_F(AsyncServerClientMessagesTest, TheLocalClientHearsAndSpeaksWithoutAChannel) {
	uint8_t buffer[MAX_VOICE_PACKET_SIZE + 8];
	// Until InitLocalClient is called there is no local client. The voice call then reports
	// failure by its result and the reliable one by a line of output.
	EXPECT_FALSE(server->LocalClientSendVoiceMessage(VoiceMsg(buffer, 1, 3, 0x44)));
	server->LocalClientSendReliableMessage(VoiceMsg(buffer, 9, 1, 0));
	EXPECT_TRUE(Printed("LocalClientSendReliableMessage: no local client\n"));
	EXPECT_TRUE(game.gameMessages.empty());

	// The local client is in the game at once; nothing is negotiated and no message has to arrive
	// first.
	server->InitLocalClient(1, false);
	EXPECT_EQ(server->GetLocalClientNum(), 1);
	EXPECT_EQ(server->clients[1].state, SCS_INGAME);
	kaBitMsg voice = VoiceMsg(buffer, 1, 3, 0x44);
	voice.ReadByte(); // the game hears it from the start whatever was read
	// Voice for the local client goes straight to the client side of the game, so there is nothing
	// to queue and voiceCount stays 0.
	EXPECT_TRUE(server->SendVoiceMessage(1, voice));
	EXPECT_EQ(game.clientVoice, (std::vector<std::vector<uint8_t>>{{1, 0x44, 0x44}}));
	EXPECT_EQ(server->clients[1].voiceCount, 0);
	EXPECT_TRUE(server->LocalClientSendVoiceMessage(voice));
	ASSERT_EQ(game.serverVoice.size(), 1u);
	EXPECT_EQ(game.serverVoice[0].first, 1);
	EXPECT_EQ(game.serverVoice[0].second, (std::vector<uint8_t>{1, 0x44, 0x44}));
	EXPECT_FALSE(server->LocalClientSendVoiceMessage(VoiceMsg(buffer, 1, 385, 0)));

	// The local player's reliable messages bypass the tokens.
	for (int n = 0; n < 130; n++) {
		// 130 is more than the 120 tokens a remote client has, and yet all of them reach the game.
		server->LocalClientSendReliableMessage(VoiceMsg(buffer, 9, 1, 0));
	}
	EXPECT_EQ(game.gameMessages.size(), 130u);
	EXPECT_EQ(game.gameMessages[0], (std::pair<int, int>{1, 9}));
}

TEST_F(AsyncServerClientMessagesTest, LocalClientInputTakesTheGeneratorsCommand) {
	FixedUsercmdGen gen;
	// The object lives only as long as this test; TearDown puts the earlier pointer back.
	usercmdGen = &gen;
	server->LocalClientInput(); // no local client: nothing
	EXPECT_EQ(server->userCmds[0][0], usercmd_t{});

	server->InitLocalClient(0, false);
	server->gameFrame = 41;
	server->gameTime = 41 * 16;
	server->realTime += 500;
	gen.next = Cmd(127, 5, 1);
	server->LocalClientInput();
	const usercmd_t &stored = server->userCmds[41][0];
	// The command lands in the row of the current frame, 41, and is stamped with the server's
	// frame and time.
	EXPECT_EQ(stored, gen.next);
	EXPECT_EQ(stored.gameFrame, 41);
	EXPECT_EQ(stored.gameTime, 41 * 16);
	const serverClient_s &client = server->clients[0];
	EXPECT_EQ(client.lastInputTime, server->realTime);
	EXPECT_EQ(client.lastPacketTime, server->realTime);
	EXPECT_EQ(client.newestCmdFrame, 41);
	EXPECT_EQ(client.newestCmdTime, 41 * 16);

	// The same input again is no new input.
	server->gameFrame = 42;
	server->realTime += 500;
	// The input time stays where it was, 500 ms back, because the command did not change. The
	// packet time moves on, so a player who does nothing still counts as present.
	server->LocalClientInput();
	EXPECT_EQ(client.lastInputTime, server->realTime - 500);
	EXPECT_EQ(client.lastPacketTime, server->realTime);
}

// ---- bots ----

TEST_F(AsyncServerClientMessagesTest, BotsTakeOpenSlotsStoreTheirCommandsAndNeverTimeOut) {
	Connect(0, SCS_INGAME);
	// With a limit of one player only slot 0 may be used, and it is taken.
	EXPECT_EQ(server->AllocOpenClientSlotForAI("Botty", 1), -1);
	EXPECT_TRUE(Common().Warned("No open slots for bot")) << Common().WarningLines();

	// The slot was a remote player's: the bot does not inherit its guid.
	strcpy(server->clients[1].guid, "OLDGUID");
	// Forgets the guid reported for the first client, so the list shows only what the bot brings.
	game.connectedGuids.clear();
	const int bot = server->AllocOpenClientSlotForAI("Botty", 2);
	ASSERT_EQ(bot, 1);
	EXPECT_EQ(game.connectedGuids, std::vector<std::string>{""});
	EXPECT_EQ(server->clients[bot].state, SCS_INGAME);
	EXPECT_EQ(server->clients[bot].channel.GetRemoteAddress().type, NA_BOT);
	ASSERT_EQ(game.entered.size(), 1u);
	EXPECT_EQ(game.entered[0].clientNum, 1);
	EXPECT_TRUE(game.entered[0].isBot);
	EXPECT_EQ(game.entered[0].name, "Botty");

	server->gameFrame = 600;
	server->gameTime = 600 * 16;
	const usercmd_t cmd = Cmd(-50, 1234, 3);
	// The frame passed in is not used: the command is stored under the server's own frame 600, in
	// row 600 & 255 = 88.
	EXPECT_EQ(server->ServerSetBotUserCommand(bot, 12345, cmd), 1);
	const usercmd_t &stored = server->userCmds[600 & 255][bot];
	EXPECT_EQ(stored, cmd);
	EXPECT_EQ(stored.gameFrame, 600);
	EXPECT_EQ(stored.gameTime, 600 * 16);
	// Slot 0 is a remote player, slot 2 is free, and 32 and -1 are out of range. Commands are
	// accepted only for a slot that holds a bot.
	for (const int other : {0, 2, 32, -1}) {
		EXPECT_EQ(server->ServerSetBotUserCommand(other, 600, cmd), -1) << other;
	}

	// A bot sends nothing, and stays.
	const std::string savedTimeout = cvarSystem->GetCVarString("net_serverClientTimeout");
	cvarSystem->SetCVarString("net_serverClientTimeout", "2");
	// The remote player's last packet is moved far into the future, so the 100 seconds that pass
	// would time out only the bot.
	server->clients[0].lastPacketTime = server->realTime + 1000000;
	server->realTime += 100000;
	server->CheckClientTimeouts();
	EXPECT_EQ(server->clients[bot].state, SCS_INGAME);
	server->DropClient(bot, "#str_07138");
	// A dropped bot first becomes a zombie like other clients. The next timeout check frees the
	// slot, and commands for it are refused from then on.
	EXPECT_EQ(server->clients[bot].state, SCS_ZOMBIE);
	server->CheckClientTimeouts();
	EXPECT_EQ(server->clients[bot].state, SCS_FREE);
	EXPECT_EQ(server->ServerSetBotUserCommand(bot, 600, cmd), -1);
	cvarSystem->SetCVarString("net_serverClientTimeout", savedTimeout.c_str());
}

TEST_F(AsyncServerClientMessagesTest, NoFreeSlotForABotWhenEveryOneLingers) {
	for (serverClient_s &client : server->clients) {
		client.state = SCS_ZOMBIE;
	}
	// A zombie slot is not open for a bot, so the search over all 32 finds none. The warning
	// differs from the one for a player limit that is already reached.
	EXPECT_EQ(server->AllocOpenClientSlotForAI("late", 32), -1);
	EXPECT_TRUE(Common().Warned("Invalid client number")) << Common().WarningLines();
	for (serverClient_s &client : server->clients) {
		// The states were only set by hand and have no connection behind them, so they are put
		// back before TearDown destroys the server.
		client.state = SCS_FREE;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
