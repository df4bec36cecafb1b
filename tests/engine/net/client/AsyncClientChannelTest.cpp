// What a server says through the channel, as the client takes it off its loopback port: a scripted
// server end (a socket and a peer channel) sends reliable records behind an empty unreliable
// message, and the client's ProcessMessage reads each datagram as its frame would.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/client/AsyncClient.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/text/CmdArgs.h"
#include "platform/Port.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullSession.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// The server's id for this connection. The client drops sequenced packets from its server's
// address that carry another id.
constexpr int SERVER_ID = 0x2222;
constexpr int CHALLENGE = 0x5151;
// Send puts this at the head of its unreliable messages, and SetUp gives the client the same
// number.
constexpr int GAME_INIT_ID = 7;
// Differs from the other client numbers used in the tests, so a mix-up between this player and
// another one shows.
constexpr int LOCAL_CLIENT = 3;

int clientNow = 0;
int ClientClock() {
	return clientNow;
}

// Commands are plain functions without access to the fixture, so what they record lives at file
// level and SetUp resets it.
int reconnects = 0;
void CountReconnect(const kaCmdArgs &) {
	reconnects++;
}
std::vector<std::string> chatLines;
void RecordChatLine(const kaCmdArgs &args) {
	// Argument 0 is the command's own name; the chat text is argument 1.
	chatLines.push_back(args.Argv(1));
}

// Answers message boxes at once and, like the real session, leaves the connection on Stop.
class AnsweringSession : public NullSession {
public:
	void Stop() override {
		stops++;
		// Null until SetUp has created the client. Changing the state here lets the tests see that
		// the client has left the connection.
		if (client != nullptr) {
			client->clientState = CS_DISCONNECTED;
		}
	}
	void StartMenu(bool) override { menus++; }
	const char *MessageBox(msgBoxType_t type, const char *text, const char *title, bool, const char *, const char *,
	                       bool) override {
		// A std::string must not be built from a null pointer, so missing texts are stored as
		// empty ones.
		boxes.push_back({type, text != nullptr ? text : "", title != nullptr ? title : ""});
		return nullptr;
	}
	struct box_t {
		int type;
		std::string text;
		std::string title;
	};
	std::vector<box_t> boxes;
	// Not owned. It points at the fixture's client and is set before the client connects, since
	// connecting already stops the session.
	kaAsyncClient *client = nullptr;
	int stops = 0;
	int menus = 0;
};

class ClientSideGame : public RecordingGame {
public:
	// Keeps the client number and the name, which is enough to check who was applied and in which
	// order. A missing name is recorded as an empty string.
	const kaDict *ApplyUserInfo(int clientNum, const kaDict &info, bool) override {
		const kaKeyValue *name = info.FindKey("ui_name");
		applied.emplace_back(clientNum, name != nullptr ? name->Value().c_str() : "");
		return nullptr;
	}
	bool ClientApplySnapshot(int clientNum, int sequence) override {
		snapshots.emplace_back(clientNum, sequence);
		// Tests set applies to false to make the client treat a snapshot as failed.
		return applies;
	}
	void ClientProcessReliableMessage(int clientNum, const kaBitMsg &msg) override {
		// The record's type byte has already been read by the client, so this is the first byte of
		// the game's own data.
		gameMessages.emplace_back(clientNum, msg.ReadByte());
	}
	std::vector<std::pair<int, std::string>> applied;
	std::vector<std::pair<int, int>> snapshots;
	std::vector<std::pair<int, int>> gameMessages;
	bool applies = true;
};

using Writer = std::function<void(kaBitMsg &)>;

Writer Print(const char *text) {
	// Only the pointer is captured, so the text must still exist when the record is written.
	// String literals do.
	return [text](kaBitMsg &m) {
		m.WriteByte(SERVER_RELIABLE_MESSAGE_PRINT);
		m.WriteString(text);
	};
}
Writer Disconnect(int clientNum, const char *reason) {
	return [clientNum, reason](kaBitMsg &m) {
		m.WriteByte(SERVER_RELIABLE_MESSAGE_DISCONNECT);
		m.WriteLong(clientNum);
		m.WriteString(reason);
	};
}
// As the server writes it: the flag bit, then the dictionary without realigning.
Writer ClientInfo(int clientNum, const kaDict &info) {
	// The dictionary is captured by value, so the temporary that a test passes in may be gone by
	// the time the record is written.
	return [clientNum, info](kaBitMsg &m) {
		m.WriteByte(SERVER_RELIABLE_MESSAGE_CLIENTINFO);
		m.WriteByte(clientNum);
		// After this single bit the dictionary starts in the middle of a byte. A reader that
		// skipped to the next byte would misread it.
		m.WriteBits(0, 1);
		// With null as its base the delta holds the whole dictionary.
		m.WriteDeltaDict(info, nullptr);
	};
}
// For records that consist of nothing but their type.
Writer Only(int type) {
	return [type](kaBitMsg &m) { m.WriteByte(type); };
}
Writer ApplySnapshot(int sequence) {
	return [sequence](kaBitMsg &m) {
		m.WriteByte(SERVER_RELIABLE_MESSAGE_APPLYSNAPSHOT);
		m.WriteLong(sequence);
	};
}

kaDict DictOf(std::initializer_list<std::pair<const char *, const char *>> pairs) {
	kaDict dict;
	for (const auto &p : pairs) {
		dict.Set(p.first, p.second);
	}
	return dict;
}

// A missing key and an empty value both read as "". The pointer belongs to the dictionary and is
// good only while that entry stays.
const char *ValueOf(const kaDict &dict, const char *key) {
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "";
}

class AsyncClientChannelTest : public LibTest {
protected:
	// Brings the client into the game without a handshake. It connects for real, which opens its
	// port, and then the fields that the server's answers would fill are written directly. The
	// clock, session and commands are replaced before that, because connecting already uses the
	// session.
	void SetUp() override {
		UseLoopbackSockets();
		savedClock = kaAsyncClient::milliseconds;
		kaAsyncClient::milliseconds = ClientClock;
		savedSession = session;
		session = &fakeSession;
		clientNow = 100000;
		reconnects = 0;
		chatLines.clear();
		cmdSystem->AddCommand("reconnect", CountReconnect, CMD_FL_SYSTEM, "test");
		cmdSystem->AddCommand("addChatLine", RecordChatLine, CMD_FL_SYSTEM, "test");
		ASSERT_TRUE(serverPort.InitForPort(0));

		client = std::make_unique<kaAsyncClient>();
		fakeSession.client = client.get();
		client->ConnectToServer(serverPort.GetAdr());
		ASSERT_EQ(client->clientState, CS_CHALLENGING);
		// Connecting stopped the session; what the server says is counted from here.
		fakeSession.stops = 0;
		// Where a connect response leaves the client, in the game.
		client->serverId = SERVER_ID;
		client->serverChallenge = CHALLENGE;
		// Each end's channel is set up with the other's address and its own id, and both share the
		// same challenge. If the challenges differed, the two would not belong to one connection.
		client->channel.Init(serverPort.GetAdr(), client->clientId, CHALLENGE);
		client->clientState = CS_INGAME;
		client->clientNum = LOCAL_CLIENT;
		client->gameInitId = GAME_INIT_ID;
		client->clientTime = 1000;
		client->lastPacketTime = client->clientTime;
		// ClientAddress reads the port the client is bound to, so this has to come after
		// ConnectToServer.
		serverSide.Init(ClientAddress(), SERVER_ID, CHALLENGE);
	}
	void TearDown() override {
		client->ClosePort();
		client.reset();
		// sessLocal is global: user info left here would show up in the next test.
		for (kaDict &info : sessLocal.mapSpawnData.clientUserInfo) {
			info.Clear();
		}
		sessLocal.mapSpawnData.syncedCVarDict.Clear();
		// Put back after the client is destroyed, so the client has the fake session for its whole
		// life.
		session = savedSession;
		kaAsyncClient::milliseconds = savedClock;
	}

	netadr_t ClientAddress() const {
		return MakeIPv4(127, 0, 0, 1, static_cast<uint16_t>(client->clientPort.GetPort()));
	}

	// One datagram: the records queued on the channel, then an empty unreliable message.
	static void Send(kaMsgChannel &channel, kaPort &port, int time, const std::vector<Writer> &records) {
		// Static and given its channel and port, so a test can also send as a stranger. Each
		// record becomes a separate reliable message, and the channel sends them in this order.
		for (const Writer &write : records) {
			uint8_t buffer[MAX_MESSAGE_SIZE];
			kaBitMsg m;
			m.InitWrite(buffer, sizeof(buffer));
			write(m);
			ASSERT_TRUE(channel.SendReliableMessage(m));
		}
		uint8_t buffer[MAX_MESSAGE_SIZE];
		kaBitMsg m;
		m.InitWrite(buffer, sizeof(buffer));
		// An unreliable message starts with the game-init id, followed by its type.
		m.WriteLong(GAME_INIT_ID);
		m.WriteByte(SERVER_UNRELIABLE_MESSAGE_EMPTY);
		ASSERT_GE(channel.SendMessage(port, time, m), 0);
	}

	// What the client's packet loop does with each datagram on its port.
	int Receive() {
		// Counts the datagrams read, not those accepted: one that the client drops counts as well.
		// An exception from ProcessMessage passes through to the test and leaves the rest unread.
		int count = 0;
		uint8_t buffer[MAX_MESSAGE_SIZE];
		netadr_t from{};
		int size = 0;
		while (client->clientPort.GetPacket(from, buffer, size, MAX_MESSAGE_SIZE)) {
			kaBitMsg msg;
			// The bytes are already in the buffer. InitWrite attaches it, SetSize says how many
			// bytes arrived, and BeginReading puts the reading position at the start.
			msg.InitWrite(buffer, MAX_MESSAGE_SIZE);
			msg.SetSize(size);
			msg.BeginReading();
			client->ProcessMessage(from, msg);
			count++;
		}
		return count;
	}

	void Deliver(const std::vector<Writer> &records) {
		// Each datagram goes out a second later on the server's clock than the one before.
		serverTime += 1000;
		Send(serverSide, serverPort, serverTime, records);
		EXPECT_EQ(Receive(), 1);
	}

	// Every reliable record the client queued for the server, carried by one forced empty message.
	std::vector<std::vector<uint8_t>> ClientReliable() {
		// Reliable records travel along with an ordinary message, so one is forced out to carry
		// whatever is queued.
		client->SendEmptyToServer(true, false);
		std::vector<std::vector<uint8_t>> records;
		uint8_t buffer[MAX_MESSAGE_SIZE];
		netadr_t from{};
		int size = 0;
		while (serverPort.GetPacket(from, buffer, size, MAX_MESSAGE_SIZE)) {
			kaBitMsg msg;
			msg.InitWrite(buffer, MAX_MESSAGE_SIZE);
			msg.SetSize(size);
			msg.BeginReading();
			// A leading -1 marks a connectionless packet, which does not belong to the channel.
			// Reading it also moves past the id, which is where Process expects to start.
			if (msg.ReadShort() == -1) {
				continue;
			}
			int sequence = 0;
			if (!serverSide.Process(from, serverTime, msg, sequence)) {
				continue;
			}
			uint8_t record[MAX_MESSAGE_SIZE];
			kaBitMsg reliable;
			reliable.InitWrite(record, sizeof(record));
			while (serverSide.GetReliableMessage(reliable)) {
				// Copied out, because the same buffer takes the next record. InitWrite then resets
				// the message so that its size counts only that record.
				records.emplace_back(record, record + reliable.GetSize());
				reliable.InitWrite(record, sizeof(record));
			}
		}
		return records;
	}

	ScopedConsoleSystems consoleSystems;
	AnsweringSession fakeSession;
	ClientSideGame fakeGame;
	kaPort serverPort;
	kaMsgChannel serverSide;
	int serverTime = 0;
	std::unique_ptr<kaAsyncClient> client;
	kaAsyncClient::milliseconds_t savedClock = nullptr;
	kaSession *savedSession = nullptr;
};

TEST_F(AsyncClientChannelTest, PrintReloadAndGameMessagesArriveInOrder) {
	Deliver({Print("first"), Only(SERVER_RELIABLE_MESSAGE_RELOAD), Print("second"),
	         [](kaBitMsg &m) {
		         m.WriteByte(SERVER_RELIABLE_MESSAGE_GAME);
		         m.WriteByte(42);
	         }});
	const std::string out = Common().Output();
	ASSERT_NE(out.find("first\n"), std::string::npos) << out;
	EXPECT_LT(out.find("first\n"), out.find("second\n"));
	EXPECT_EQ(client->lastPacketTime, client->clientTime);
	// The reload record only queues the command, so the count rises when the buffer is executed
	// below.
	EXPECT_EQ(reconnects, 0); // appended to the buffer, not run in the middle of the packet
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(reconnects, 1);
	EXPECT_EQ(fakeGame.gameMessages, (std::vector<std::pair<int, int>>{{LOCAL_CLIENT, 42}}));
	EXPECT_EQ(Common().WarningLines(), "");
	EXPECT_EQ(fakeSession.stops, 0);

	// The channel takes each record once: a later datagram does not repeat them.
	Deliver({});
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(reconnects, 1);
	EXPECT_EQ(fakeGame.gameMessages.size(), 1u);
}

TEST_F(AsyncClientChannelTest, ClientInfoForClient40StopsTheGameAndNothingAfterItIsRead) {
	// A record with a client number out of range ends the connection here, unlike a disconnect
	// record with a bad number, which is only reported.
	Deliver({ClientInfo(40, DictOf({{"ui_name", "x"}})), Print("after the bad record")});
	EXPECT_TRUE(Common().Warned("SERVER_RELIABLE_MESSAGE_CLIENTINFO: bad client number 40, ignored"))
	    << Common().WarningLines();
	EXPECT_EQ(fakeSession.stops, 1);
	EXPECT_EQ(fakeSession.menus, 1);
	EXPECT_EQ(client->clientState, CS_DISCONNECTED);
	EXPECT_EQ(Common().Output().find("after the bad record"), std::string::npos);
	// The bad number never reaches the game.
	EXPECT_TRUE(fakeGame.applied.empty());
}

TEST_F(AsyncClientChannelTest, ClientInfoReachesOnlyUserInfoCVarsOfTheLocalPlayer) {
	cvarSystem->SetCVarString("ui_name", "Me", CVAR_USERINFO);
	// Copied into a string of its own, so the comparison below does not depend on the cvar's
	// storage.
	const kaStr cheats = cvarSystem->GetCVarString("sv_cheats");
	// The first record is about another player: it is stored and applied but does not touch this
	// player's cvars. In the second, ui_name is a user info cvar and changes, while sv_cheats is
	// not and keeps its value.
	Deliver({ClientInfo(5, DictOf({{"ui_name", "Bob"}})),
	         ClientInfo(LOCAL_CLIENT, DictOf({{"ui_name", "Renamed"}, {"sv_cheats", "1"}}))});
	EXPECT_STREQ(ValueOf(sessLocal.mapSpawnData.clientUserInfo[5], "ui_name"), "Bob");
	EXPECT_STREQ(cvarSystem->GetCVarString("ui_name"), "Renamed");
	EXPECT_STREQ(cvarSystem->GetCVarString("sv_cheats"), cheats.c_str());
	EXPECT_EQ(fakeGame.applied,
	          (std::vector<std::pair<int, std::string>>{{5, "Bob"}, {LOCAL_CLIENT, "Renamed"}}));
	EXPECT_EQ(fakeSession.stops, 0);
}

TEST_F(AsyncClientChannelTest, DisconnectOfThisClientStopsWithItsReasonAndOfAnotherOnlyTellsThePlayer) {
	Common().languageDict.AddKeyVal("#str_07001", "was kicked");
	// Bob's info has to come first, because the chat line takes his name from it. The numbers 32
	// and -1 lie just outside the valid range on either side.
	Deliver({ClientInfo(5, DictOf({{"ui_name", "Bob"}})), Disconnect(5, "#str_07001"), Disconnect(32, "x"),
	         Disconnect(-1, "x"), Print("still reading")});
	EXPECT_NE(Common().Output().find("client 5 was kicked\n"), std::string::npos) << Common().Output();
	EXPECT_EQ(chatLines, (std::vector<std::string>{"Bob^0 was kicked"}));
	// The info of the player who left is emptied, so his name does not linger in the slot.
	EXPECT_EQ(sessLocal.mapSpawnData.clientUserInfo[5].GetNumKeyVals(), 0);
	// A bad number is only reported; the records after it are still read.
	EXPECT_TRUE(Common().Warned("SERVER_RELIABLE_MESSAGE_DISCONNECT: bad client number 32, ignored"));
	EXPECT_TRUE(Common().Warned("SERVER_RELIABLE_MESSAGE_DISCONNECT: bad client number -1, ignored"));
	EXPECT_NE(Common().Output().find("still reading\n"), std::string::npos);
	EXPECT_EQ(fakeSession.stops, 0);
	EXPECT_EQ(client->clientState, CS_INGAME);

	// The same record with this client's own number ends the game: one stop, the menu and a box
	// with the translated reason. The box title has no dictionary entry and stays a key.
	Deliver({Disconnect(LOCAL_CLIENT, "#str_07001"), Print("never read")});
	EXPECT_EQ(fakeSession.stops, 1);
	EXPECT_EQ(fakeSession.menus, 1);
	ASSERT_EQ(fakeSession.boxes.size(), 1u);
	EXPECT_EQ(fakeSession.boxes[0].type, MSGBOX_ACCEPT);
	EXPECT_EQ(fakeSession.boxes[0].text, "was kicked");
	EXPECT_EQ(fakeSession.boxes[0].title, "#str_04319");
	EXPECT_EQ(Common().Output().find("never read"), std::string::npos);
}

TEST_F(AsyncClientChannelTest, ApplySnapshotGoesToTheGameAndAFailureIsAnError) {
	Deliver({ApplySnapshot(11)});
	EXPECT_EQ(fakeGame.snapshots, (std::vector<std::pair<int, int>>{{LOCAL_CLIENT, 11}}));

	// Before a game-init there is nothing to apply it to.
	client->gameInitId = -1;
	Deliver({ApplySnapshot(12)});
	// Still the one from before: snapshot 12 was dropped and not kept for later.
	EXPECT_EQ(fakeGame.snapshots.size(), 1u);

	client->gameInitId = GAME_INIT_ID;
	fakeGame.applies = false;
	serverTime += 1000;
	// Sent by hand and not with Deliver, because Receive throws here and would never return the
	// count that Deliver checks.
	Send(serverSide, serverPort, serverTime, {ApplySnapshot(13)});
	EXPECT_THROW(Receive(), kaException);
	EXPECT_EQ(fakeSession.stops, 1);
	ASSERT_FALSE(Common().errors.empty());
	EXPECT_EQ(Common().errors.back(), "couldn't apply snapshot 13");
}

TEST_F(AsyncClientChannelTest, EnterGameSendsTheUserInfoBackAndAppliesIt) {
	cvarSystem->SetCVarString("ui_name", "Me", CVAR_USERINFO);
	// Ignored before a game-init: nothing is queued for the server.
	client->gameInitId = -1;
	Deliver({Only(SERVER_RELIABLE_MESSAGE_ENTERGAME)});
	EXPECT_TRUE(fakeGame.applied.empty());
	// Empty although ClientReliable forces a message out, so the ignored record queued no reply.
	EXPECT_TRUE(ClientReliable().empty());

	client->gameInitId = GAME_INIT_ID;
	Deliver({Only(SERVER_RELIABLE_MESSAGE_ENTERGAME)});
	EXPECT_EQ(fakeGame.applied, (std::vector<std::pair<int, std::string>>{{LOCAL_CLIENT, "Me"}}));
	const auto records = ClientReliable();
	ASSERT_EQ(records.size(), 1u);
	kaBitMsg msg;
	// The record holds a type byte and then the user info as a delta against nothing, so it can be
	// read without an earlier dictionary.
	msg.InitRead(records[0].data(), static_cast<int>(records[0].size()));
	EXPECT_EQ(msg.ReadByte(), CLIENT_RELIABLE_MESSAGE_CLIENTINFO);
	kaDict sent;
	msg.ReadDeltaDict(sent, nullptr);
	EXPECT_FALSE(msg.IsReadOverflowed());
	EXPECT_STREQ(ValueOf(sent, "ui_name"), "Me");
	// Sending has cleared the modified flag, so this user info no longer counts as changed.
	EXPECT_EQ(cvarSystem->GetModifiedFlags() & CVAR_USERINFO, 0);
}

TEST_F(AsyncClientChannelTest, SyncedCVarsChangeOnlyNetworkSyncedOnesUntilTheDisconnect) {
	const kaStr cheats = cvarSystem->GetCVarString("sv_cheats");
	const kaStr timeout = cvarSystem->GetCVarString("net_clientServerTimeout");
	// The test needs a starting value other than the one the server sends, or the change would not
	// show.
	ASSERT_STREQ(cheats.c_str(), "0");
	Deliver({[](kaBitMsg &m) {
		m.WriteByte(SERVER_RELIABLE_MESSAGE_SYNCEDCVARS);
		// Of these two cvars only sv_cheats is synced over the network. The time-out is named by
		// the server but keeps the player's value.
		m.WriteDeltaDict(DictOf({{"sv_cheats", "1"}, {"net_clientServerTimeout", "1"}}), nullptr);
	}});
	EXPECT_EQ(Common().WarningLines(), "");
	EXPECT_STREQ(cvarSystem->GetCVarString("sv_cheats"), "1");
	EXPECT_STREQ(cvarSystem->GetCVarString("net_clientServerTimeout"), timeout.c_str());
	EXPECT_STREQ(ValueOf(sessLocal.mapSpawnData.syncedCVarDict, "sv_cheats"), "1");

	// A second update is a delta against the first; the player's own values are still what returns.
	Deliver({[](kaBitMsg &m) {
		m.WriteByte(SERVER_RELIABLE_MESSAGE_SYNCEDCVARS);
		// The base is the dictionary the client stored from the first update. Both ends must use
		// the same base, or the delta would be read against the wrong values.
		m.WriteDeltaDict(DictOf({{"sv_cheats", "1"}, {"net_allowCheats", "1"}}),
		                 &sessLocal.mapSpawnData.syncedCVarDict);
	}});
	EXPECT_STREQ(cvarSystem->GetCVarString("net_allowCheats"), "1");

	// The values return to those from before the first update. Had the second update saved them
	// again, sv_cheats would come back as 1.
	client->DisconnectFromServer();
	EXPECT_STREQ(cvarSystem->GetCVarString("sv_cheats"), cheats.c_str());
	EXPECT_STREQ(cvarSystem->GetCVarString("net_allowCheats"), "0");
}

TEST_F(AsyncClientChannelTest, ASequencedPacketFromAStrangerOrAnotherServerIdIsDropped) {
	Common().developer = true;
	const int lastPacket = client->lastPacketTime;
	// Moves the time past lastPacketTime. Had the two stayed equal, the check at the end could not
	// tell an accepted packet from a dropped one.
	client->clientTime += 500;

	// Another host with the connection's own id and key.
	cvarSystem->SetCVarString("net_ip", "127.0.0.2");
	kaPort strangerPort;
	const bool bound = strangerPort.InitForPort(0);
	cvarSystem->SetCVarString("net_ip", "127.0.0.1");
	ASSERT_TRUE(bound);
	kaMsgChannel stranger;
	// Id and challenge are the real ones, so the sender's address is the one thing that can give
	// the packet away.
	stranger.Init(ClientAddress(), SERVER_ID, CHALLENGE);
	Send(stranger, strangerPort, 1000, {Print("from the stranger")});
	// The datagram did arrive; the message below shows that it was dropped afterwards.
	EXPECT_EQ(Receive(), 1);
	EXPECT_NE(Common().Output().find(va("%s: sequenced server packet without connection\n",
	                                    Sys_NetAdrToString(strangerPort.GetAdr()))),
	          std::string::npos)
	    << Common().Output();

	// The server's address with another server id.
	kaMsgChannel otherId;
	// Now the address and the challenge are right and only the id is off by one.
	otherId.Init(ClientAddress(), SERVER_ID + 1, CHALLENGE);
	Send(otherId, serverPort, 1000, {Print("from another server id")});
	EXPECT_EQ(Receive(), 1);
	EXPECT_NE(Common().Output().find(va("%s: sequenced server packet without connection\n",
	                                    Sys_NetAdrToString(serverPort.GetAdr()))),
	          std::string::npos);

	EXPECT_EQ(Common().Output().find("from the"), std::string::npos);
	EXPECT_EQ(Common().Output().find("from another"), std::string::npos);
	EXPECT_EQ(client->lastPacketTime, lastPacket);

	// The real server's channel is untouched by either.
	Deliver({Print("from the server")});
	EXPECT_NE(Common().Output().find("from the server\n"), std::string::npos);
	EXPECT_EQ(client->lastPacketTime, client->clientTime);
	strangerPort.Close();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
