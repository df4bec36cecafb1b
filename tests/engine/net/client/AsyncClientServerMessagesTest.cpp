// What the client does with what a server sends: every untrusted case ends the game with its own
// warning, and connectionless replies are taken only from the expected sender.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/client/AsyncClient.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullSession.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Hands hand-built messages to the client's two message handlers and checks what it stores, warns
// about and asks of the session; no socket is involved. The fixture puts the shared
// kaAsyncNetwork::client in the middle of a game and swaps its clock, its map change hook and the
// session for fakes. Unreliable and Connectionless then feed bytes in, and the results are read
// from the client's fields, the fake session and game, and the captured console output. Because
// the client outlives each test, TearDown has to put its fields back by hand.
int fakeNow = 0;
int FakeMilliseconds() {
	return fakeNow;
}

// Stands in for executeMapChange, so a test can tell that a map change was asked for without one
// being carried out.
int mapChanges = 0;
void CountMapChange() {
	mapChanges++;
}

// Answers message boxes as told and counts what the client asks of the session.
class AnsweringSession : public NullSession {
public:
	// Leaves the shared client disconnected as well as counting, so a test that goes on afterwards
	// must set its state again.
	void Stop() override {
		stops++;
		kaAsyncNetwork::client.clientState = CS_DISCONNECTED;
	}
	void StartMenu(bool) override { menus++; }
	const char *MessageBox(msgBoxType_t type, const char *text, const char *title, bool, const char *, const char *,
	                       bool) override {
		// Null text or title is stored as an empty string, since a std::string must not be built
		// from a null pointer.
		boxes.push_back({type, text != nullptr ? text : "", title != nullptr ? title : ""});
		return answer;
	}
	struct box_t {
		int type;
		std::string text;
		std::string title;
	};
	std::vector<box_t> boxes;
	// What MessageBox returns to the client: a string is the text the player typed, and null
	// stands for no entry.
	const char *answer = nullptr;
	int stops = 0;
	int menus = 0;
};

// Accepts every snapshot, because the ones built here carry no game state, and notes the size of
// each voice message passed on to the game.
class SnapshotGame : public RecordingGame {
public:
	bool ClientReadSnapshot(int, int, int, int, int, int, const kaBitMsg &, bool) override { return true; }
	void ClientReceiveVoice(const kaBitMsg &msg) override { voices.push_back(msg.GetSize()); }
	std::vector<int> voices;
};

class ClientServerMessagesTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedClock = kaAsyncClient::milliseconds;
		savedMapChange = kaAsyncClient::executeMapChange;
		savedSession = session;
		kaAsyncClient::milliseconds = FakeMilliseconds;
		kaAsyncClient::executeMapChange = CountMapChange;
		session = &fakeSession;
		mapChanges = 0;
		fakeNow = 50000;
		// The only address the client takes for its server; tests of a wrong sender use another
		// host or port.
		server = asyncServerTest::MakeIPv4(127, 0, 0, 1, 27999);
		client.serverAddress = server;
		client.active = true;
		client.clientState = CS_INGAME;
		client.clientNum = 0;
		// Messages starting with Le32(7) belong to this running game; the game-init messages in
		// the tests carry 8 or 9.
		client.gameInitId = 7;
		client.clientTime = 10000;
		// Equal to clientTime, so the server has been silent for 0 ms until a test moves this
		// back.
		client.lastPacketTime = 10000;
		client.serverChallenge = 0x1234;
		kaDict info;
		// Frame 100 at 1600 ms, 16 ms a frame, the same pair that Snapshot writes in its header.
		client.InitGame(7, 100, 1600, info);
	}
	void TearDown() override {
		client.active = false;
		client.clientState = CS_DISCONNECTED;
		client.serverAddress = netadr_t{};
		client.gameInitId = -1;
		client.gameFrame = client.gameTime = client.snapshotGameFrame = client.snapshotGameTime = 0;
		client.clientTime = client.clientPrediction = client.clientPredictTime = client.gameTimeResidual = 0;
		client.lastPacketTime = client.lastConnectTime = -9999;
		client.serverChallenge = client.serverId = client.clientId = 0;
		client.serverInfoDeferred = false;
		client.numPredictionMargins = client.predictionMarginClock = client.appliedPredictionMargin = 0;
		client.lastSnapshotTime = -9999;
		// The relay test leaves a command and a planted frame number here, which a later test
		// would otherwise find.
		std::memset(client.userCmds, 0, sizeof(client.userCmds));
		client.ClearServers();
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		for (kaDict &info : sessLocal.mapSpawnData.clientUserInfo) {
			info.Clear();
		}
		// The fake session is a member of the fixture, so the global pointer must let go of it
		// before the fixture is destroyed.
		session = savedSession;
		kaAsyncClient::executeMapChange = savedMapChange;
		kaAsyncClient::milliseconds = savedClock;
	}

	std::string Warnings() { return Common().WarningLines(); }
	std::string Output() { return Common().Output(); }

	// The bytes begin at the game-init id, followed by the message type; there is no channel
	// header in front of them.
	void Unreliable(const std::string &bytes) {
		kaBitMsg msg;
		msg.InitRead(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
		client.ProcessUnreliableServerMessage(msg);
	}
	void Connectionless(const std::string &packet, const netadr_t &from) {
		kaBitMsg msg;
		msg.InitRead(reinterpret_cast<const uint8_t *>(packet.data()), static_cast<int>(packet.size()));
		// Steps over the two marker bytes that Packet puts first, since ConnectionlessMessage
		// expects to start at the command string.
		msg.ReadShort();
		client.ConnectionlessMessage(from, msg);
	}

	// A snapshot header for the current game instance, frame 100, followed by body.
	static std::string Snapshot(const std::string &relay) {
		using namespace asyncServerTest;
		// The relay part is a run of blocks, each a client number, a command count and that many
		// commands, closed by the byte 32. Sequence 5 is the number the warnings quote as
		// "snapshot 5".
		return Le32(7) + std::string(1, char(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT)) + Le32(5) + Le32(100) +
		       Le32(1600) + std::string(1, '\0') + Le16(0) + Le16(0) + relay;
	}

	ScopedConsoleSystems console;
	AnsweringSession fakeSession;
	SnapshotGame fakeGame;
	kaAsyncClient &client = kaAsyncNetwork::client;
	netadr_t server{};
	kaAsyncClient::milliseconds_t savedClock = nullptr;
	kaAsyncClient::mapChange_t savedMapChange = nullptr;
	kaSession *savedSession = nullptr;
};

// Encodes one command with no earlier one to differ from, as the first command of a relay block
// needs. The set button is what the relay test looks for afterwards.
std::string UsercmdAgainstNothing() {
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	usercmd_t cmd{};
	cmd.buttons = 1;
	kaAsyncNetwork::WriteUserCmdDelta(msg, cmd, nullptr);
	return std::string(reinterpret_cast<const char *>(buffer), msg.GetSize());
}

TEST_F(ClientServerMessagesTest, UntrustedUnreliableMessagesEndTheGameWithTheirWarning) {
	using namespace asyncServerTest;
	const std::string cmd = UsercmdAgainstNothing();
	// Each case breaks off or goes wrong one step further into the parsing. In the relay cases
	// client 2 announces 0 or 11 commands, both outside the accepted count, or announces two and
	// supplies one.
	struct {
		const char *name;
		std::string bytes;
		const char *warning;
	} cases[] = {
	    {"cut header", std::string("\x07\x00\x00", 3), "server sent a truncated unreliable message; disconnecting safely"},
	    {"cut ping", Le32(7) + std::string(1, char(SERVER_UNRELIABLE_MESSAGE_PING)) + "\x01",
	     "server sent a truncated ping; disconnecting safely"},
	    {"cut game-init", Le32(8) + std::string(1, char(SERVER_UNRELIABLE_MESSAGE_GAMEINIT)) + Le32(1),
	     "server sent a truncated game-init message; disconnecting safely"},
	    {"game-init time before its frame", Le32(8) + std::string(1, char(SERVER_UNRELIABLE_MESSAGE_GAMEINIT)) +
	                                            Le32(100) + Le32(5) + std::string(2, '\0'),
	     "server sent invalid game-init timing; disconnecting safely"},
	    {"cut snapshot header", Le32(7) + std::string(1, char(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT)) + Le32(5),
	     "server sent a truncated snapshot header; disconnecting safely"},
	    {"missing relay terminator", Snapshot(""), "snapshot 5 has an invalid user-command terminator; disconnecting safely"},
	    {"relay client 33", Snapshot("\x21"), "snapshot 5 has an invalid user-command terminator; disconnecting safely"},
	    {"relay count 0", Snapshot(std::string("\x02\x00", 2)),
	     "snapshot 5 contains an invalid user-command count for client 2; disconnecting safely"},
	    {"relay count 11", Snapshot("\x02\x0b"),
	     "snapshot 5 contains an invalid user-command count for client 2; disconnecting safely"},
	    {"relay command cut", Snapshot("\x02\x02" + cmd),
	     "snapshot 5 contains a truncated user command for client 2; disconnecting safely"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The warnings and counters add up over cases, so they are cleared to make sure a match
		// comes from this one.
		Common().warnings.clear();
		fakeSession.stops = fakeSession.menus = 0;
		// The previous case ended in Stop, which left the client disconnected.
		client.clientState = CS_INGAME;
		client.gameInitId = 7;
		Unreliable(c.bytes);
		EXPECT_NE(Warnings().find(c.warning), std::string::npos) << Warnings();
		// Exactly one stop and one menu: after the first fault the handler must return and not go
		// on to report another.
		EXPECT_EQ(fakeSession.stops, 1);
		EXPECT_EQ(fakeSession.menus, 1);
	}
}

TEST_F(ClientServerMessagesTest, RelayedCommandsAreStoredAndOlderOnesMarkedStale) {
	const std::string cmd = UsercmdAgainstNothing();
	// Plants a leftover in the slot five frames ahead. The index & 255 uses a slot again every 256
	// frames, so an old command can sit where a future one belongs.
	client.userCmds[(100 + 5) & 255][2].gameFrame = 77;
	// Client 2, one command, then 32 to end the relay.
	Unreliable(Snapshot(std::string("\x02\x01", 2) + cmd + "\x20"));
	EXPECT_EQ(Warnings(), "");
	EXPECT_EQ(fakeSession.stops, 0);
	EXPECT_EQ(client.userCmds[100 & 255][2].buttons, 1);
	EXPECT_EQ(client.userCmds[100 & 255][2].gameFrame, 100);
	// The 77 is gone: slots beyond the relayed command are marked with frame 0, so a leftover is
	// not taken for a current command.
	EXPECT_EQ(client.userCmds[(100 + 5) & 255][2].gameFrame, 0);
	EXPECT_EQ(client.snapshotSequence, 5);
}

TEST_F(ClientServerMessagesTest, VoiceRelayIsTakenWholeOrDroppedSilently) {
	using namespace asyncServerTest;
	const std::string head = Le32(7) + std::string(1, char(SERVER_UNRELIABLE_MESSAGE_VOICE));
	// Two entries, each a 16-bit length and then that many bytes, of which the first is the
	// speaker. So length 3 covers speaker 1 and "xy", and length 2 covers speaker 4 and "z".
	const std::string two = std::string("\x02", 1) + Le16(3) + std::string("\x01xy", 3) + Le16(2) + std::string("\x04z", 2);
	Unreliable(head + two);
	// The sizes include the speaker byte.
	EXPECT_EQ(fakeGame.voices, (std::vector<int>{3, 2}));

	fakeGame.voices.clear();
	// The second entry ends one byte before the message does.
	Unreliable(head + two + "!");
	// A speaker number above 31.
	Unreliable(head + std::string("\x01", 1) + Le16(2) + std::string("\x20z", 2));
	// Neither of the two well-formed entries was played before the stray byte was noticed, so the
	// whole message is checked before any of it reaches the game.
	EXPECT_TRUE(fakeGame.voices.empty());
	EXPECT_EQ(Warnings(), "");
	EXPECT_EQ(fakeSession.stops, 0);
}

TEST_F(ClientServerMessagesTest, DeferredGameInitDoesNotWaitForAPureList) {
	using namespace asyncServerTest;
	// Game 9 at frame 200 and 3200 ms, with si_pure set to 1 in its server info; two zero bytes
	// close the list of pairs.
	const std::string init = Le32(9) + std::string(1, char(SERVER_UNRELIABLE_MESSAGE_GAMEINIT)) + Le32(200) +
	                         Le32(3200) + Str("si_pure") + Str("1") + std::string(2, '\0');
	client.clientState = CS_CONNECTED;
	client.serverInfoDeferred = true;
	Unreliable(init);
	EXPECT_EQ(mapChanges, 1);
	EXPECT_TRUE(fakeSession.boxes.empty());
	EXPECT_EQ(client.gameInitId, 9);
	EXPECT_EQ(client.gameFrame, 200);
	// The flag serves one message only, which is why the same bytes take the other path below.
	EXPECT_FALSE(client.serverInfoDeferred);

	// Not deferred, the same message waits for the list behind the pure box.
	Unreliable(init);
	// Still the one change from before: the map does not load while the list is awaited.
	EXPECT_EQ(mapChanges, 1);
	ASSERT_EQ(fakeSession.boxes.size(), 1u);
	EXPECT_EQ(fakeSession.boxes[0].text, "#str_04317");
	EXPECT_EQ(fakeSession.boxes[0].title, "#str_04318");
}

TEST_F(ClientServerMessagesTest, ConnectResponseChecksItsFields) {
	using namespace asyncServerTest;
	client.clientState = CS_CONNECTING;
	// The reply arrives 120 ms after the request, and that becomes the client's starting
	// prediction below.
	client.lastConnectTime = client.clientTime - 120;
	// Client numbers run from 0 to 31, so 32 is the first one out of range; the other fields match
	// the good reply.
	const std::string bad = Packet("connectResponse", Le32(32) + Le32(3) + Le32(10) + Le32(160) + std::string(2, '\0'));
	Connectionless(bad, server);
	EXPECT_NE(Warnings().find("server sent a malformed connect response - aborting the connection"), std::string::npos);
	EXPECT_EQ(client.clientState, CS_CONNECTING);

	// From anyone but the server it is not even looked at.
	Connectionless(Packet("connectResponse", Le32(1) + Le32(3) + Le32(10) + Le32(160) + std::string(2, '\0')),
	               MakeIPv4(127, 0, 0, 9, 27999));
	EXPECT_EQ(client.clientState, CS_CONNECTING);

	Connectionless(Packet("connectResponse", Le32(1) + Le32(3) + Le32(10) + Le32(160) + std::string(2, '\0')), server);
	EXPECT_EQ(client.clientState, CS_CONNECTED);
	EXPECT_EQ(client.clientNum, 1);
	EXPECT_EQ(client.gameInitId, 3);
	EXPECT_EQ(client.clientPrediction, 120);
	EXPECT_EQ(mapChanges, 1);
	// The accepted reply set up a channel on the shared client, and TearDown does not shut it
	// down.
	client.channel.Shutdown();
}

TEST_F(ClientServerMessagesTest, InfoResponseWithMoreThan32ClientsIsNotListed) {
	using namespace asyncServerTest;
	// Answers are taken only while a scan runs, and only with its challenge.
	client.serverList.SetupLANScan();
	// Read after the scan has started, so that it is the challenge the replies are checked
	// against.
	const int challenge = client.serverList.GetChallenge();
	auto response = [challenge](int clients) {
		std::string body =
		    Le32(challenge) + Le32(ASYNC_PROTOCOL_VERSION) + Str("si_name") + Str("box") + std::string(2, '\0');
		for (int i = 0; i < clients; i++) {
			// The remainder keeps every number within 0 to 31, because a 32 would end the list.
			// The 33rd entry is therefore number 0 again, and it is the count that gets the reply
			// refused.
			body += std::string(1, char(i % 32)) + Le16(50) + Le32(25000) + Str("p");
		}
		return Packet("infoResponse", body + std::string(1, char(32)) + Le32(0xFFFFFFFFu));
	};
	const netadr_t other = MakeIPv4(127, 0, 0, 5, 28004);
	Connectionless(response(33), other);
	EXPECT_NE(Output().find("too many clients in info response"), std::string::npos);
	EXPECT_EQ(client.serverList.Num(), 0);
	Connectionless(response(32), other);
	ASSERT_EQ(client.serverList.Num(), 1);
	EXPECT_EQ(client.serverList[0].clients, 32);
	client.serverList.Clear();
}

TEST_F(ClientServerMessagesTest, KeylessDisconnectCountsOnlyAfterTheServerWentQuiet) {
	using namespace asyncServerTest;
	// One second of silence is too short for the disconnect to be believed, while the four seconds
	// used below are enough.
	client.lastPacketTime = client.clientTime - 1000;
	Connectionless(Packet("disconnect", ""), server);
	EXPECT_NE(Output().find("ignoring a disconnect without this connection's key"), std::string::npos);
	EXPECT_EQ(fakeSession.stops, 0);

	client.lastPacketTime = client.clientTime - 4000;
	Connectionless(Packet("disconnect", ""), server);
	EXPECT_EQ(fakeSession.stops, 1);
	ASSERT_EQ(fakeSession.boxes.size(), 1u);
	EXPECT_EQ(fakeSession.boxes[0].text, "#str_04320");
	EXPECT_EQ(fakeSession.menus, 1);
}

TEST_F(ClientServerMessagesTest, RefusalPrintsPromptForAPasswordOrDisconnect) {
	using namespace asyncServerTest;
	cvarSystem->SetCVarString("password", "");
	client.clientState = CS_CONNECTING;
	// MessageBox hands this back as the typed password, which must end up in the cvar.
	fakeSession.answer = "sesame";
	// The second number picks the kind of box: 1 asks for a password, with the server's text as
	// the title, while 3 below only shows the text.
	Connectionless(Packet("print", Le32(PRINT_CODE_GAME_REFUSED) + Le32(1) + Str("needs a password")), server);
	ASSERT_EQ(fakeSession.boxes.size(), 1u);
	EXPECT_EQ(fakeSession.boxes[0].type, MSGBOX_ENTRY);
	EXPECT_EQ(fakeSession.boxes[0].text, "#str_04321");
	EXPECT_EQ(fakeSession.boxes[0].title, "needs a password");
	EXPECT_STREQ(cvarSystem->GetCVarString("password"), "sesame");

	fakeSession.answer = nullptr;
	Connectionless(Packet("print", Le32(PRINT_CODE_GAME_REFUSED) + Le32(3) + Str("server is full")), server);
	ASSERT_EQ(fakeSession.boxes.size(), 2u);
	EXPECT_EQ(fakeSession.boxes[1].type, MSGBOX_ACCEPT);
	EXPECT_EQ(fakeSession.boxes[1].text, "server is full");
	EXPECT_EQ(fakeSession.boxes[1].title, "#str_04323");

	// A print from anyone else is only noted.
	Connectionless(Packet("print", Le32(PRINT_CODE_GAME_REFUSED) + Le32(3) + Str("spoof")), MakeIPv4(127, 0, 0, 8, 1));
	// Unchanged from before, so the stranger's print opened no box.
	EXPECT_EQ(fakeSession.boxes.size(), 2u);
	cvarSystem->SetCVarString("password", "");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
