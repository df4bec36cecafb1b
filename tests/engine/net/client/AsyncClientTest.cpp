// The network client's core on an injected clock against scripted loopback sockets: connecting,
// the handshake and its candidate rotation, time-outs, leaving, the return from the background,
// the packet loop under a flood, and the synchronised cvars a server set.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/client/AsyncClient.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullSession.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// Runs a client of its own over real loopback sockets and checks the datagrams it sends, its state
// and its console output. The clock and the random source are replaced, so time passes only when a
// test says so, usually through Frames, and connection ids are known beforehand. Scripted sockets
// play the servers: a test steps some frames, drains a socket and looks at what came. Connected
// skips the handshake for tests that need a working channel, and the disconnect and reconnect
// commands are replaced by counters. The address parsing test at the end needs no client.
int clientNow = 0;
int ClientClock() {
	return clientNow;
}

uint32_t randomValue = 0;
bool randomAvailable = true;
// Puts randomValue in the first bytes and zeros in the rest, whatever length is asked for. With
// randomAvailable off it fails, as a system without a random source would.
bool FakeRandom(void *buffer, size_t length) {
	if (!randomAvailable) {
		return false;
	}
	std::memset(buffer, 0, length);
	std::memcpy(buffer, &randomValue, std::min(length, sizeof(randomValue)));
	return true;
}

// These commands only count, so the client keeps its connection and a test can go on after the
// client has asked to leave.
int disconnects = 0;
int reconnects = 0;
void CountDisconnect(const kaCmdArgs &) {
	disconnects++;
}
void CountReconnect(const kaCmdArgs &) {
	reconnects++;
}

using ScriptedServer = UdpPeer;

// The connectionless command of a packet, or "" for a channel packet.
std::string CommandOf(const std::string &packet) {
	// The casts matter where char is signed: there a 0xFF byte is -1 and would never equal 0xFF.
	if (packet.size() < 3 || static_cast<uint8_t>(packet[0]) != 0xFF || static_cast<uint8_t>(packet[1]) != 0xFF) {
		return "";
	}
	// Building from a C string stops at the first zero byte, so the body after the command is left
	// out.
	return std::string(packet.c_str() + 2);
}

// Reads four bytes, least significant first: 34 12 00 00 gives 0x1234. The caller must know that
// the packet reaches offset + 4.
int32_t LongAt(const std::string &packet, size_t offset) {
	uint32_t v = 0;
	for (int i = 0; i < 4; i++) {
		v |= static_cast<uint32_t>(static_cast<uint8_t>(packet[offset + i])) << (8 * i);
	}
	return static_cast<int32_t>(v);
}

class AsyncClientTest : public LibTest {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		savedClock = kaAsyncClient::milliseconds;
		savedRandom = kaAsyncClient::secureRandom;
		kaAsyncClient::milliseconds = ClientClock;
		kaAsyncClient::secureRandom = FakeRandom;
		clientNow = 100000;
		randomValue = 0x1234;
		randomAvailable = true;
		disconnects = reconnects = 0;
		cmdSystem->AddCommand("disconnect", CountDisconnect, CMD_FL_SYSTEM, "test");
		cmdSystem->AddCommand("reconnect", CountReconnect, CMD_FL_SYSTEM, "test");
		// A new client for each test, unlike the shared one in kaAsyncNetwork, so no fields need
		// resetting afterwards.
		client = std::make_unique<kaAsyncClient>();
		ASSERT_GE(server.fd, 0);
	}
	void TearDown() override {
		// The port is closed and the client destroyed while the fake hooks are still in place.
		client->ClosePort();
		client.reset();
		kaAsyncClient::milliseconds = savedClock;
		kaAsyncClient::secureRandom = savedRandom;
	}

	// The clock moves before each frame, so the first frame already sees one step gone by. Long
	// waits need many steps, because a frame counts 100 ms at most.
	void Frames(int count, int step) {
		for (int i = 0; i < count; i++) {
			clientNow += step;
			client->RunFrame(false);
		}
	}

	// Connected with a channel both ends share, as a connect response leaves it.
	void Connected(kaMsgChannel &serverSide) {
		// Connecting for real opens the port and draws clientId, both of which the channel set-up
		// below needs.
		client->ConnectToServer(server.Address());
		ASSERT_EQ(client->clientState, CS_CHALLENGING);
		client->serverId = 0x2222;
		client->serverChallenge = 0x5151;
		// Each end sends under its own id, clientId here and 0x2222 on the server's side, and both
		// must be given the same challenge to understand each other.
		client->channel.Init(server.Address(), client->clientId, static_cast<uint32_t>(client->serverChallenge));
		client->clientState = CS_CONNECTED;
		client->clientTime = 1000;
		// Silence is measured from here, so the time-out starts at zero.
		client->lastPacketTime = client->clientTime;
		serverSide.Init(MakeIPv4(127, 0, 0, 1, static_cast<uint16_t>(client->clientPort.GetPort())), 0x2222,
		                static_cast<uint32_t>(client->serverChallenge));
		server.Drain();
	}

	ScopedConsoleSystems consoleSystems;
	ScriptedServer server;
	std::unique_ptr<kaAsyncClient> client;
	kaAsyncClient::milliseconds_t savedClock = nullptr;
	kaAsyncClient::secureRandom_t savedRandom = nullptr;
};

TEST_F(AsyncClientTest, ConnectingByAddressChallengesOnceASecondWithTheRandomId) {
	client->ConnectToServer(va("127.0.0.1:%d", server.port));
	EXPECT_NE(Common().Output().find(va("\"127.0.0.1:%d\" resolved to 127.0.0.1:%d", server.port, server.port)),
	          std::string::npos);
	EXPECT_EQ(client->clientState, CS_CHALLENGING);
	EXPECT_TRUE(client->IsActive());
	EXPECT_EQ(client->clientId, 0x1234);
	EXPECT_NE(client->clientPort.GetPort(), 0);

	// The first frame sends at once: an info request, then the challenge, both carrying the id.
	Frames(1, 10);
	std::vector<std::string> sent = server.Drain();
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(CommandOf(sent[0]), "getInfo");
	// The offset passes two marker bytes and "getInfo" with its zero, 7 + 1; for "challenge" it is
	// 9 + 1.
	EXPECT_EQ(LongAt(sent[0], 2 + 8), 0x1234);
	EXPECT_EQ(CommandOf(sent[1]), "challenge");
	EXPECT_EQ(LongAt(sent[1], 2 + 10), 0x1234);
	EXPECT_EQ(server.senderPort, client->clientPort.GetPort());

	// Nothing more until a second has passed since.
	Frames(9, 100);
	// Nine frames make 900 ms; the tenth below completes the second and brings the next pair.
	EXPECT_TRUE(server.Drain().empty());
	Frames(1, 100);
	EXPECT_EQ(server.Drain().size(), 2u);
	EXPECT_EQ(client->challengesSent, 2);
	EXPECT_EQ(client->infoRequestsSent, 2);
}

TEST_F(AsyncClientTest, TheConnectionIdComesFromTheSecureSourceAndAnAddressWithoutPortGetsTheDefault) {
	struct Case {
		uint32_t random;
		int id;
	};
	// Only the low 15 bits count, and 0x7fff itself becomes 0: 0xffff7fff gives 0, 0x00018001
	// gives 1 and 0x7ffe stays. An id is thus at most 0x7ffe and can never look like the 0xFFFF
	// marker of a connectionless packet.
	for (const Case &c : {Case{0xffff7fffu, 0}, Case{0x00018001u, 1}, Case{0x7ffeu, 0x7ffe}}) {
		randomValue = c.random;
		client->ConnectToServer("127.0.0.1");
		EXPECT_EQ(client->clientId, c.id) << std::hex << c.random;
		EXPECT_EQ(client->serverAddress.port, ASYNC_CLIENT_DEFAULT_SERVER_PORT);
	}
	randomAvailable = false;
	client->ConnectToServer(server.Address());
	EXPECT_TRUE(Common().Warned("OS secure random unavailable; connection attempt cancelled"));
	// The loop above left the client connecting, so the failed attempt must also end what was
	// already under way.
	EXPECT_EQ(client->clientState, CS_DISCONNECTED);
	EXPECT_FALSE(client->IsActive());
}

TEST_F(AsyncClientTest, ThreeUnansweredChallengesMoveToTheNextCandidateAndRoundAgain) {
	ScriptedServer second;
	ScriptedServer third;
	client->ConnectToServer(server.Address());
	const netadr_t candidates[3] = {server.Address(), second.Address(), third.Address()};
	// A literal address yields a single candidate, so the three are put in by hand.
	for (int i = 0; i < 3; i++) {
		client->connectAddresses[i] = candidates[i];
	}
	client->numConnectAddresses = 3;

	ScriptedServer *servers[3] = {&server, &second, &third};
	// Four rounds for three candidates: the last, 3 % 3 = 0, shows that the rotation comes back to
	// the first.
	for (int round = 0; round < 4; round++) {
		ScriptedServer &expected = *servers[round % 3];
		// The clock steps 100 ms at most per frame: three seconds, three challenges.
		Frames(30, 100);
		// Three challenges, each after an info request, to this candidate alone.
		EXPECT_EQ(expected.Drain().size(), 6u) << round;
		for (ScriptedServer *other : servers) {
			if (other != &expected) {
				EXPECT_TRUE(other->Drain().empty()) << round;
			}
		}
	}
	const std::string rotation = va("no answer from %s after 3 challenges; trying %s (address 2 of 3)",
	                                Sys_NetAdrToString(candidates[0]), Sys_NetAdrToString(candidates[1]));
	EXPECT_NE(Common().Output().find(rotation), std::string::npos) << Common().Output();
	// Appears only when the third candidate gives way to the first.
	EXPECT_NE(Common().Output().find("(address 1 of 3)"), std::string::npos);
}

TEST_F(AsyncClientTest, TheDedicatedServerCannotConnect) {
	cvarSystem->SetCVarString("net_serverDedicated", "1");
	client->ConnectToServer(server.Address());
	cvarSystem->SetCVarString("net_serverDedicated", "0");
	EXPECT_NE(Common().Output().find("Can't connect to a server as dedicated\n"), std::string::npos);
	EXPECT_FALSE(client->IsActive());
	EXPECT_EQ(client->clientState, CS_DISCONNECTED);
}

TEST_F(AsyncClientTest, ASilentServerTimesOutAfterTheConfiguredSeconds) {
	kaMsgChannel serverSide;
	Connected(serverSide);
	cvarSystem->SetCVarString("net_clientServerTimeout", "2");
	// Twenty frames make exactly 2000 ms, which is not yet too long; the next one, at 2100 ms, is.
	Frames(20, 100);
	EXPECT_EQ(disconnects, 0);
	Frames(1, 100);
	EXPECT_EQ(disconnects, 1);
	cvarSystem->SetCVarString("net_clientServerTimeout", "40");
}

TEST_F(AsyncClientTest, DisconnectQueuesTheReliableDisconnectAndCarriesItOutAtOnce) {
	kaMsgChannel serverSide;
	Connected(serverSide);
	client->DisconnectFromServer();
	EXPECT_EQ(client->clientState, CS_DISCONNECTED);
	EXPECT_FALSE(client->IsActive());

	const std::vector<std::string> sent = server.Drain();
	// Several packets go out at once, because no later frame will resend the reliable message; the
	// first is enough to read it.
	ASSERT_EQ(sent.size(), 3u);
	// The channel rebuilds the message in place, so it reads from a writable buffer.
	uint8_t packet[MAX_MESSAGE_SIZE];
	std::memcpy(packet, sent[0].data(), sent[0].size());
	kaBitMsg msg;
	msg.InitWrite(packet, sizeof(packet));
	msg.SetSize(static_cast<int>(sent[0].size()));
	msg.BeginReading();
	// The id has to be read off first, since Process takes the message from the sequence number
	// on.
	EXPECT_EQ(msg.ReadShort(), client->clientId);
	int sequence = 0;
	// The channel was set up with this address as its other end, so the packet is presented as
	// coming from the client's own port.
	const netadr_t from = MakeIPv4(127, 0, 0, 1, static_cast<uint16_t>(client->clientPort.GetPort()));
	ASSERT_TRUE(serverSide.Process(from, 0, msg, sequence));
	uint8_t reliableBuffer[MAX_MESSAGE_SIZE];
	kaBitMsg reliable;
	reliable.InitWrite(reliableBuffer, sizeof(reliableBuffer));
	ASSERT_TRUE(serverSide.GetReliableMessage(reliable));
	EXPECT_EQ(reliable.ReadByte(), CLIENT_RELIABLE_MESSAGE_DISCONNECT);
	char text[32];
	reliable.ReadString(text, sizeof(text));
	EXPECT_STREQ(text, "disconnect");
	// Then the empty message itself: the sequence echoed, no game yet, type 0.
	EXPECT_EQ(msg.ReadLong(), 0);
	EXPECT_EQ(msg.ReadLong(), -1);
	EXPECT_EQ(msg.ReadLong(), 0);
	EXPECT_EQ(msg.ReadByte(), CLIENT_UNRELIABLE_MESSAGE_EMPTY);
}

TEST_F(AsyncClientTest, APureRestartKeepsItsStateThroughADisconnectAndReconnectsNextFrame) {
	client->ConnectToServer(server.Address());
	client->clientState = CS_PURERESTART;
	// Any other state would end as CS_DISCONNECTED here; this one has to last until the next
	// frame, which starts the challenge again.
	client->DisconnectFromServer();
	EXPECT_EQ(client->clientState, CS_PURERESTART);
	Frames(1, 10);
	EXPECT_EQ(client->clientState, CS_CHALLENGING);
	EXPECT_TRUE(client->IsActive());
}

TEST_F(AsyncClientTest, ReturningFromTheBackground) {
	kaMsgChannel serverSide;
	Connected(serverSide);
	// Beyond the time-out: reconnect at once.
	client->ApplicationResumed(50000);
	// The reconnect is put in the command buffer, so the counter moves only once the buffer is
	// run.
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(reconnects, 1);
	EXPECT_NE(Common().Output().find("Network: reconnecting after the background (away 50 s, beyond the time-out)"),
	          std::string::npos);
	EXPECT_FALSE(client->StaleDisconnectAfterResume());

	// A short spell: wait for a packet; none within net_resumeProbe reconnects.
	client->ApplicationResumed(3000);
	EXPECT_NE(Common().Output().find("Network: back from 3000 ms in the background; awaiting the server"),
	          std::string::npos);
	// A packet time equal to the moment of return does not count as an answer; it has to be later,
	// as the + 1 further down makes it.
	client->lastPacketTime = client->clientTime;
	// 49 frames make 4900 ms, still within the wait; the 50th reaches 5000 ms and the client gives
	// up.
	Frames(49, 100);
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(reconnects, 1);
	Frames(1, 100);
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(reconnects, 2);
	EXPECT_NE(Common().Output().find("(no packet since the return)"), std::string::npos);

	// A packet after the return means the connection survived.
	client->ApplicationResumed(3000);
	client->lastPacketTime = client->clientTime + 1;
	Frames(1, 10);
	EXPECT_NE(Common().Output().find("Network: the connection survived the background"), std::string::npos);
	// No wait is pending any more, so later frames will not reconnect.
	EXPECT_EQ(client->resumeAwaitTime, -1);
}

// A datagram arrives for every clock reading, so the port is never empty.
ScriptedServer *flooder = nullptr;
int floodTarget = 0;
int floodReads = 0;
// Sends one datagram for each reading and moves the clock 1 ms, so the frame still comes due. The
// limit of 100000 makes a client that never stops reading fail the check below instead of hanging
// the test.
int FloodingClock() {
	if (flooder != nullptr && ++floodReads < 100000) {
		// The first two bytes are 0x1234, the client's own id, so the junk looks like channel
		// traffic and not like a connectionless packet.
		flooder->SendTo(floodTarget, std::string("\x34\x12junkjunk", 10));
	}
	return ++clientNow;
}

TEST_F(AsyncClientTest, APortThatNeverRunsDryDoesNotKeepTheFrameFromReturning) {
	client->ConnectToServer(server.Address());
	flooder = &server;
	floodTarget = client->clientPort.GetPort();
	floodReads = 0;
	// Switched on only after connecting, so all the readings counted belong to the one frame.
	kaAsyncClient::milliseconds = FloodingClock;
	client->RunFrame(false);
	kaAsyncClient::milliseconds = ClientClock;
	flooder = nullptr;
	// The frame came due within 17 readings, then 512 more datagrams at most.
	EXPECT_LT(floodReads, 17 + 512 + 8);
	client->ClearPendingPackets();
}

TEST_F(AsyncClientTest, TheSynchronisedCVarsComeBackAfterTheDisconnect) {
	kaMsgChannel serverSide;
	Connected(serverSide);
	const kaStr before = cvarSystem->GetCVarString("sv_cheats");
	// Must come before the server's values are applied, or the player's own would already be lost.
	client->RememberSyncedCVars();
	kaDict fromServer;
	fromServer.Set("sv_cheats", "1");
	cvarSystem->SetCVarsFromDictByFlags(fromServer, CVAR_NETWORKSYNC);
	EXPECT_TRUE(cvarSystem->GetCVarBool("sv_cheats"));
	// A later server value must not replace the player's own copy.
	client->RememberSyncedCVars();
	// Had the second call stored the server's "1", the disconnect would bring that back instead of
	// the earlier value.
	client->DisconnectFromServer();
	EXPECT_STREQ(cvarSystem->GetCVarString("sv_cheats"), before.c_str());
}

TEST_F(AsyncClientTest, TheConnectionGuiAbortsOnlyOnItsTwoCommands) {
	// An empty string means the command was handled, and null further down means it was not known.
	EXPECT_STREQ(kaAsyncClient::HandleGuiCommand("abort"), "");
	EXPECT_STREQ(kaAsyncClient::HandleGuiCommand("pure_abort"), "");
	EXPECT_EQ(disconnects, 2);
	EXPECT_EQ(kaAsyncClient::HandleGuiCommand("other"), nullptr);
	EXPECT_EQ(disconnects, 2);
}

} // namespace

namespace {

TEST_F(AsyncClientTest, TheConnectRequestEndsWithTheExtensionTagAndItsFlags) {
	client->ConnectToServer(server.Address());
	client->serverChallenge = 0x0badf00d;
	server.Drain();
	client->SendConnectRequest();
	const std::vector<std::string> sent = server.Drain();
	ASSERT_EQ(sent.size(), 1u);
	const std::string &p = sent[0];
	EXPECT_EQ(CommandOf(p), "connect");
	EXPECT_EQ(LongAt(p, 2 + 8), ASYNC_PROTOCOL_VERSION);
	// The challenge follows the two marker bytes, "connect" with its zero (8), the version (4) and
	// two fields of 2 and 4 bytes, so it starts at byte 20.
	EXPECT_EQ(LongAt(p, 2 + 8 + 4 + 2 + 4), 0x0badf00d);
	ASSERT_GE(p.size(), 10u);
	// "VLQC" read as a big-endian number, sent least significant byte first, then the flags.
	EXPECT_EQ(p.substr(p.size() - 10), std::string("\0\0CQLV\x01\0\0\0", 10));
}

TEST_F(AsyncClientTest, EmptyMessagesAreRateLimitedUnlessForcedAndVoiceMustFitOnePacket) {
	kaMsgChannel serverSide;
	Connected(serverSide);
	client->realTime = 5000;
	client->SendEmptyToServer(false, false);
	// Only 300 ms after the last one, so this call sends nothing and the first drain finds a
	// single packet.
	client->realTime = 5300;
	client->SendEmptyToServer(false, false);
	EXPECT_EQ(server.Drain().size(), 1u);
	// Forced, so it goes out at 5300 in spite of the limit. The next, at 5801, is 501 ms later and
	// passes without force.
	client->SendEmptyToServer(true, false);
	client->realTime = 5801;
	client->SendEmptyToServer(false, false);
	EXPECT_EQ(server.Drain().size(), 2u);

	// Voice is tried from within a game, since Connected leaves the client only connected.
	client->clientState = CS_INGAME;
	struct Case {
		int bytes;
		bool sent;
	};
	// 384 bytes is the largest voice message that goes out; one more is refused whole, and so is
	// an empty one.
	for (const Case &c : {Case{384, true}, Case{385, false}, Case{0, false}}) {
		uint8_t voice[400] = {};
		kaBitMsg msg;
		msg.InitWrite(voice, sizeof(voice));
		msg.WriteData(voice, c.bytes);
		client->clientTime += 1000; // the rate allows a packet again
		EXPECT_EQ(client->SendVoiceMessage(msg), c.sent) << c.bytes;
		EXPECT_EQ(server.Drain().size(), c.sent ? 1u : 0u) << c.bytes;
	}
}

} // namespace

namespace {

// Remembers the message boxes it is asked to show.
class BoxSession : public NullSession {
public:
	const char *MessageBox(msgBoxType_t, const char *text, const char *title, bool, const char *, const char *,
	                       bool) override {
		// Title and text are joined, so one comparison checks both and their order.
		boxes.push_back(std::string(title) + ": " + text);
		return nullptr;
	}
	std::vector<std::string> boxes;
};

TEST_F(AsyncClientTest, AListIndexOutOfRangeOrAnUnresolvableNameShowsABoxAndStartsNothing) {
	BoxSession boxes;
	kaSession *saved = session;
	session = &boxes;
	// The test supplies its own wording, so the expected boxes do not depend on a language file.
	Common().languageDict.AddKeyVal("#str_06733", "no server %d in the list");
	Common().languageDict.AddKeyVal("#str_06734", "cannot resolve %s");
	Common().languageDict.AddKeyVal("#str_06735", "Connect");
	client->ConnectToServer("3");
	// Far more digits than an int can hold. The box must show the number as typed, and it must not
	// wrap round to some index that exists.
	client->ConnectToServer("99999999999999999999");
	// The empty part between the two dots makes this a name that cannot be resolved.
	client->ConnectToServer("bad..name:28004");
	// Put back before the first ASSERT, which may leave the test early while the global still
	// points at the local boxes.
	session = saved;
	ASSERT_EQ(boxes.boxes.size(), 3u);
	EXPECT_EQ(boxes.boxes[0], "Connect: no server 3 in the list");
	EXPECT_EQ(boxes.boxes[1], "Connect: no server 99999999999999999999 in the list");
	EXPECT_EQ(boxes.boxes[2], "Connect: cannot resolve bad..name:28004");
	EXPECT_FALSE(client->IsActive());
	EXPECT_EQ(client->clientState, CS_DISCONNECTED);
}

TEST(StringToNetAdrCandidatesTest, LiteralsGiveOneAddressAndNamesEveryAnswerOnce) {
	netadr_t out[8];
	EXPECT_EQ(Sys_StringToNetAdrCandidates("10.1.2.3:5", out, 8, true), 1);
	EXPECT_EQ(out[0].type, NA_IP);
	EXPECT_EQ(out[0].port, 5);
	EXPECT_EQ(Sys_StringToNetAdrCandidates("[::1]:7", out, 8, true), 1);
	EXPECT_EQ(out[0].type, NA_IP6);
	EXPECT_EQ(out[0].port, 7);
	// In turn: nothing at all, a port above 65535, an empty name part, a bracket left open, a port
	// that is not a number, and one colon too many.
	for (const char *bad : {"", "10.1.2.3:99999", "bad..name", "[::1", "localhost:x", "a:1:2"}) {
		EXPECT_EQ(Sys_StringToNetAdrCandidates(bad, out, 8, true), 0) << bad;
	}
	// With the last argument false names are not looked up, so only literal addresses can give a
	// result.
	EXPECT_EQ(Sys_StringToNetAdrCandidates("localhost:9", out, 8, false), 0);

	const int count = Sys_StringToNetAdrCandidates("localhost:9", out, 8, true);
	ASSERT_GE(count, 1);
	EXPECT_EQ(out[0].type, NA_LOOPBACK); // IPv4 answers first
	for (int i = 0; i < count; i++) {
		EXPECT_EQ(out[i].port, 9);
		for (int j = 0; j < i; j++) {
			// The base comparison leaves out the port, which is 9 for every answer, so two entries
			// are duplicates when type and address agree.
			EXPECT_FALSE(out[i].type == out[j].type && Sys_CompareNetAdrBase(out[i], out[j])) << i << " " << j;
		}
	}
	// The third argument is the room in the array: a name with several answers is cut to one, and
	// with no room the count is 0.
	EXPECT_EQ(Sys_StringToNetAdrCandidates("localhost:9", out, 1, true), 1);
	EXPECT_EQ(Sys_StringToNetAdrCandidates("localhost:9", out, 0, true), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
