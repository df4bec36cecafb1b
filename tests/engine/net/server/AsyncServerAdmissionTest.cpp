// Admission on the server: challenges, every check of "connect" with its answer, the pure pak
// exchanges, the slot choice and the connect response. Requests come from crafted loopback
// addresses (127.0.0.N) and the answers are read back from a socket that listens on all of them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/ConnectRoster.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// SetUp gives the server this value and ConnectRequest sends it by default, so declarations
// disagree only where a test changes decls on purpose.
constexpr uint32_t SERVER_DECLS = 0xDEC15001u;

// Stands in for the game module and records what the server passes to it. The tests read these
// lists to see whether a request got as far as the game and which slots were reported as connected
// or dropped.
class AdmissionGame : public RecordingGame {
public:
	// The arguments are copied into strings because the pointers need only be valid during the
	// call. A reason is written only for a refusal, so an admission leaves the buffer as the
	// server handed it over.
	int ServerAdmitClient(int, int numClients, const char *, const char *guid, const char *password, const char *,
	                      char reason[1024]) override {
		seenPasswords.push_back(password);
		seenGuids.push_back(guid);
		seenCounts.push_back(numClients);
		if (refusal != 0) {
			strcpy(reason, "banned here");
		}
		return refusal;
	}
	void ServerClientConnected(int clientNum, const char *guid) override {
		connected.push_back(clientNum);
		connectedGuids.push_back(guid);
	}
	void ServerClientDropped(int clientNum) override { dropped.push_back(clientNum); }

	// Zero admits the client. Another value is returned as it is and shows up in the answer
	// between the print code and the reason text, as with 7 in the refusal test.
	int refusal = 0;
	std::vector<std::string> seenPasswords;
	std::vector<std::string> seenGuids;
	// The count leaves out the client now asking: with slots 0 and 1 taken, the last entry for a
	// newcomer is 2.
	std::vector<int> seenCounts;
	std::vector<int> connected;
	std::vector<std::string> connectedGuids;
	std::vector<int> dropped;
};

// The server's pure paks: A, B in that order and game code G for operating system 0 only.
class PureFileSystem : public FakeFileSystem {
public:
	// Copies the list and ends it with a zero, so the caller's array needs room for one element
	// more than the list holds. An empty list gives just the zero, which is the case of a server
	// without paks to offer.
	void GetPureServerChecksums(int *checksums, int os, int *gamePakChecksum) override {
		int n = 0;
		for (int checksum : list) {
			checksums[n++] = checksum;
		}
		checksums[n] = 0;
		// The game code checksum is optional for the caller. Systems other than 0 get 0 here, in
		// line with the mask below.
		if (gamePakChecksum != nullptr) {
			*gamePakChecksum = os == 0 ? gamePak : 0;
		}
	}
	// The value is a bit per operating system: 1 has only bit 0 set, so system 3 is left out
	// because 1 & (1 << 3) is 0. Without game code the mask is -1, which has every bit set.
	int GetOSMask() override { return gamePak != 0 ? 1 : -1; }

	// Order matters to the pak comparison, and no entry may be 0, since a zero ends the list.
	std::vector<int> list = {0x0A0A0A0A, 0x0B0B0B0B};
	int gamePak = 0x60606060;
};

// One datagram the server sent, taken apart.
struct Answer {
	// The whole datagram, marker included. The two fields below stay empty when it does not begin
	// with the marker 0xFF 0xFF, as with messages sent on a client's channel.
	std::string bytes;
	std::string name;
	std::string body; // after the name
};

// The defaults describe a request that is admitted once a valid challenge is filled in, so a test
// states only what it changes.
struct ConnectRequest {
	int protocol = ASYNC_PROTOCOL_VERSION;
	int os = 0;
	uint32_t decls = SERVER_DECLS;
	int challenge = 0;
	// Sent as 16 bits. The challenge is bound to it, so changing it after asking for a challenge
	// makes that challenge invalid.
	int clientId = 0x4321;
	int rate = 20000;
	std::string guid = "GUID-1";
	std::string password = "secret";
	bool withExtension = false;
	// With this tag the server honours the flags; the deferral test sends another tag and gets a
	// plain response.
	uint32_t extensionTag = 0x564C5143u;
	int flags = 0;
	int cutTo = -1; // bytes kept after the command name, -1 all
};

// The fixed part is 4 + 2 + 4 + 4 + 2 + 4 = 20 bytes, followed by the two strings with their
// terminators. Those offsets are what the cutTo values of the tests count from.
std::string ConnectBody(const ConnectRequest &r) {
	std::string body = Le32(r.protocol) + Le16(r.os) + Le32(r.decls) + Le32(r.challenge) + Le16(r.clientId) +
	                   Le32(r.rate) + Str(r.guid) + Str(r.password);
	if (r.withExtension) {
		body += Le16(0) + Le32(r.extensionTag) + Le32(r.flags);
	}
	// The cut comes last so that it can fall in any field. A length above the body's would pad it
	// with zero bytes instead, so cutTo has to stay below the full size.
	if (r.cutTo >= 0) {
		body.resize(static_cast<size_t>(r.cutTo));
	}
	return body;
}

// The zero after the paks ends the list and the game code checksum follows it. With no paks the
// body is 4 + 2 + 4 + 4 = 14 bytes.
std::string PureClientBody(int challenge, int clientId, const std::vector<int> &paks, int gamePak) {
	std::string body = Le32(challenge) + Le16(clientId);
	for (int pak : paks) {
		body += Le32(pak);
	}
	return body + Le32(0) + Le32(gamePak);
}

// Fits the refusals that carry a code and a text. A refusal by the game has one more number
// between the two, so its test builds the body by hand.
std::string PrintBody(int code, const std::string &text) {
	return Le32(code) + Str(text);
}

// Starts at the highest byte and shifts it up: 34 12 00 00 gives 0x1234. The cast to uint8_t keeps
// a byte such as 0xFF from being sign-extended over the higher bits. The caller must make sure
// that four bytes exist from the offset on.
uint32_t ReadLe32(const std::string &s, size_t at) {
	uint32_t v = 0;
	for (int i = 3; i >= 0; i--) {
		v = (v << 8) | static_cast<uint8_t>(s[at + i]);
	}
	return v;
}

// Holds a server that was made active by hand, without a map start, and hands it requests
// directly. Time moves only when a test changes realTime, and the answers arrive on the two real
// listening sockets.
class AdmissionTest : public LibTest {
protected:
	// The file system pointer and the session's server info are globals shared with other tests,
	// so the old pointer is kept for TearDown and the info is rebuilt from empty.
	void SetUp() override {
		UseLoopbackSockets();
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		sessLocal.mapSpawnData.serverInfoDict.Set("si_name", "box");
		sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "demo");
		// A third key that a deferred response leaves out: three keys in an answer mean the whole
		// server info, two the shortened one.
		sessLocal.mapSpawnData.serverInfoDict.Set("si_extra", "not for loading");

		server = std::make_unique<kaAsyncServer>();
		ASSERT_TRUE(server->port.InitForPort(0));
		server->active = true;
		server->UpdateTime(0);
		// Challenge and connection ages are measured against this value, and the tests add to it
		// to let time pass.
		server->realTime = 10000;
		server->serverId = 0x1234;
		server->serverDeclChecksum = SERVER_DECLS;
		// The instance a client must name in its reliable pure answer; the tests use 76 for a
		// stale one.
		server->gameInitId = 77;

		for (int i = 0; i < 2; i++) {
				// Each listener's port goes into listenPorts, where From picks it up. Two ports
				// let one address appear as two different senders.
				listeners[i] = OpenListener(listenPorts[i]);
			ASSERT_GE(listeners[i], 0);
		}
	}
	// Runs even when an assertion ended SetUp early, hence the check for sockets that were never
	// opened. The server is destroyed while the fake file system is still installed, and only then
	// does the old pointer return.
	void TearDown() override {
		for (int fd : listeners) {
			if (fd >= 0) {
				close(fd);
			}
		}
		server.reset();
		// The session outlives the fixture, so names such as the one set for slot 0 would
		// otherwise show up in the roster of a later test.
		for (kaDict &info : sessLocal.mapSpawnData.clientUserInfo) {
			info.Clear();
		}
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		fileSystem = savedFileSystem;
	}

	// 127.0.0.n on the first listening port, or on the second one.
	netadr_t From(uint8_t n, int second = 0) const {
		netadr_t adr{};
		adr.type = NA_IP;
		adr.ip[0] = 127;
		adr.ip[3] = n;
		// The sender's port is that of a listening socket, which is how an answer to this address
		// comes back to the test.
		adr.port = static_cast<uint16_t>(listenPorts[second != 0 ? 1 : 0]);
		return adr;
	}

	// Skips the server's own socket: the marker is read here, as the short -1, and the rest goes
	// straight to the connectionless handler. The returned answers include whatever else the
	// server sent to the listeners meanwhile.
	std::vector<Answer> Send(const netadr_t &from, const std::string &bytes) {
		kaBitMsg msg;
		msg.InitRead(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
		EXPECT_EQ(msg.ReadShort(), -1);
		server->ConnectionlessMessage(from, msg);
		return Drain();
	}

	// Empties the first listener and then the second, so the answers are grouped by port and not
	// ordered by the time they were sent across ports. The reconnect test depends on this when it
	// looks for the new port's response at the end.
	std::vector<Answer> Drain() {
		std::vector<Answer> answers;
		char buffer[MAX_MESSAGE_SIZE];
		for (int which = 0; which < 2;) {
			const ssize_t got = recv(listeners[which], buffer, sizeof(buffer), 0);
			// A negative result means that this socket has nothing more, and the loop moves on. A
			// datagram of zero bytes is not negative and would count as an answer.
			if (got < 0) {
				which++;
				continue;
			}
			Answer a;
			a.bytes.assign(buffer, static_cast<size_t>(got));
			if (a.bytes.size() >= 2 && a.bytes.compare(0, 2, "\xFF\xFF") == 0) {
				const size_t end = a.bytes.find('\0', 2);
				// Without a terminator there is no complete name, so name and body stay empty and
				// only the raw bytes are kept.
				if (end != std::string::npos) {
					a.name = a.bytes.substr(2, end - 2);
					a.body = a.bytes.substr(end + 1);
				}
			}
			answers.push_back(a);
		}
		return answers;
	}

	// The challenge handed to the sender; fails the test when none comes.
	int Challenge(const netadr_t &from, int clientId = 0x4321) {
		// Asking costs an answer from the limiter, which lets four through for one address at one
		// moment. The tests therefore give their cases different addresses.
		const std::vector<Answer> answers = Send(from, Packet("challenge", Le32(clientId)));
		EXPECT_EQ(answers.size(), 1u);
		if (answers.size() != 1 || answers[0].name != "challengeResponse") {
			return 0;
		}
		return static_cast<int>(ReadLe32(answers[0].body, 0));
	}

	std::vector<Answer> Connect(const netadr_t &from, const ConnectRequest &r) {
		return Send(from, Packet("connect", ConnectBody(r)));
	}

	// A full admission from the address; the slot, or -1.
	int Admit(const netadr_t &from, ConnectRequest r = ConnectRequest()) {
		// The request is a copy and its challenge is replaced here, so a value set by the caller
		// has no effect.
		r.challenge = Challenge(from, r.clientId);
		const std::vector<Answer> answers = Connect(from, r);
		// Exactly one datagram counts as success. A request that defers the server info brings at
		// least two and would yield -1 here although it was admitted.
		if (answers.size() != 1 || answers[0].name != "connectResponse") {
			return -1;
		}
		return static_cast<int>(ReadLe32(answers[0].body, 0));
	}

	// Slot i taken from 10.1.0.i, as a client long connected.
	void Occupy(int i, serverClientState_t state) {
		// Builds the slot without a request, so no challenge is used and the game is not asked for
		// admission.
		netadr_t adr{};
		adr.type = NA_IP;
		adr.ip[0] = 10;
		adr.ip[1] = 1;
		adr.ip[3] = static_cast<uint8_t>(i + 1);
		adr.port = 27000;
		server->clients[i].channel.Init(adr, 100 + i, 0x1234);
		server->InitClient(i, 100 + i, 0);
		// State and connect time are written after InitClient so that these values are the ones
		// that stay.
		server->clients[i].state = state;
		// A minute back, far outside the two seconds in which a repeated connect is met with
		// silence. At the starting clock this is 10000 - 60000 = -50000.
		server->clients[i].connectTime = server->realTime - 60000;
	}

	// The server reads the setting from the session's info when it handles a request, so it can be
	// switched after SetUp. TearDown clears it with the rest.
	void SetPure(bool pure) { sessLocal.mapSpawnData.serverInfoDict.Set("si_pure", pure ? "1" : "0"); }

	ScopedConsoleSystems consoleSystems;
	AdmissionGame game;
	PureFileSystem fs;
	std::unique_ptr<kaAsyncServer> server;
	// -1 marks a socket not opened yet, which TearDown must not close.
	int listeners[2] = {-1, -1};
	int listenPorts[2] = {0, 0};
	ScopedServerClock clock{50000};
	kaFileSystem *savedFileSystem = nullptr;
};

// A challenge lives 30 seconds: asked for again after 29 it is the same, and after 30.5 the old
// value no longer validates.
TEST_F(AdmissionTest, AChallengeIsNonZeroRepeatedWithinItsLifeAndRenewedAfter) {
	const netadr_t from = From(2);
	const std::vector<Answer> first = Send(from, Packet("challenge", Le32(0x4321)));
	ASSERT_EQ(first.size(), 1u);
	ASSERT_EQ(first[0].name, "challengeResponse");
	const uint32_t challenge = ReadLe32(first[0].body, 0);
	EXPECT_NE(challenge, 0u);
	// challenge, server id, fs_game_base, fs_game
	EXPECT_EQ(first[0].body.substr(4, 2), Le16(0x1234));
	// The two strings start at offset 6, after four bytes of challenge and two of server id.
	EXPECT_EQ(first[0].body.substr(6), Str(cvarSystem->GetCVarString("fs_game_base")) +
	                                       Str(cvarSystem->GetCVarString("fs_game")));

	server->realTime += 29000;
	EXPECT_EQ(static_cast<uint32_t>(Challenge(from)), challenge);
	// Another port or another client id is another requester.
	Challenge(From(2, 1));
	Challenge(From(2), 0x9999);
	// Three records are expected: the first request, the one from the other port and the one with
	// the other client id. The repeat after 29 seconds reused its record.
	int live = 0;
	for (const challenge_s &record : server->challenges) {
		live += record.inUse ? 1 : 0;
	}
	EXPECT_EQ(live, 3);

	server->realTime += 1500; // the first record is now 30.5 s old
	Challenge(from);
	// -1 means that no live record matches this address, challenge and client id together.
	const int index = server->ValidateChallenge(from, static_cast<int>(challenge), 0x4321);
	EXPECT_EQ(index, -1);
}

// The clock stands still during the five requests, so nothing is refilled and the fifth goes
// unanswered.
TEST_F(AdmissionTest, ChallengeAnswersStayBehindTheLimiterAndOnlyTheirLayoutIsAnswered) {
	int answered = 0;
	for (int i = 0; i < 5; i++) {
		answered += static_cast<int>(Send(From(3), Packet("challenge", Le32(0x4321))).size());
	}
	EXPECT_EQ(answered, 4);

	struct Case {
		const char *name;
		std::string body;
		std::string answer;
	};
	// A four-byte body is the current layout. Five bytes are taken for the older one and get the
	// protocol text, while zero, three and six bytes match neither and get silence.
	const Case cases[] = {
	    {"older layout", Le32(1) + "x", Packet("print", PrintBody(1, "server uses protocol 2.42\n"))},
	    {"three bytes", "abc", ""},
	    {"six bytes", Le32(1) + "xy", ""},
	    {"empty", "", ""},
	};
	uint8_t n = 10;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::vector<Answer> answers = Send(From(n++), Packet("challenge", c.body));
		if (c.answer.empty()) {
			EXPECT_TRUE(answers.empty());
		} else {
			ASSERT_EQ(answers.size(), 1u);
			EXPECT_EQ(answers[0].bytes, c.answer);
		}
	}
}

// Each case starts from a valid request with a fresh challenge and spoils one field, so the answer
// belongs to that check alone.
TEST_F(AdmissionTest, ConnectChecksRunInOrderWithTheirAnswers) {
	const std::string wrongChallenge = Packet("print", PrintBody(PRINT_CODE_CHALLENGE, "#str_04840"));
	struct Case {
		const char *name;
		void (*change)(ConnectRequest &);
		std::string answer; // empty: silence
	};
	// The fixed part has 20 bytes, so 19 cuts its last field, and 22 leaves two characters of the
	// guid. 20 + 7 + 3 keeps "GUID-1" with its terminator and three password characters without
	// one. Protocol 0x00020029 is 2 in the high half and 41 in the low half.
	const Case cases[] = {
	    {"19 bytes", [](ConnectRequest &r) { r.cutTo = 19; }, ""},
	    {"OS 65535", [](ConnectRequest &r) { r.os = 0xFFFF; }, ""},
	    {"OS 6", [](ConnectRequest &r) { r.os = 6; }, ""},
	    {"wrong challenge", [](ConnectRequest &r) { r.challenge ^= 0x5A5A; }, wrongChallenge},
	    {"other client id", [](ConnectRequest &r) { r.clientId = 0x1111; }, wrongChallenge},
	    {"protocol 2.41", [](ConnectRequest &r) { r.protocol = 0x00020029; },
	     Packet("print", PrintBody(PRINT_CODE_PROTOCOL, "server uses protocol 2.42\n"))},
	    {"decl mismatch", [](ConnectRequest &r) { r.decls ^= 1; }, Packet("print", PrintBody(0, "#str_04842"))},
	    {"cut guid", [](ConnectRequest &r) { r.cutTo = 22; }, ""},
	    {"cut password", [](ConnectRequest &r) { r.cutTo = 20 + 7 + 3; }, ""},
	};
	uint8_t n = 20;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const netadr_t from = From(n++);
		ConnectRequest r;
		// The challenge must be fetched before the change: the client id case needs one issued for
		// the usual id, and the wrong challenge is made by flipping bits of a real one.
		r.challenge = Challenge(from);
		c.change(r);
		const std::vector<Answer> answers = Connect(from, r);
		if (c.answer.empty()) {
			EXPECT_TRUE(answers.empty());
		} else {
			ASSERT_EQ(answers.size(), 1u);
			EXPECT_EQ(answers[0].bytes, c.answer);
		}
	}
	// None of these requests may reach the game or take a slot, whichever check stopped it.
	EXPECT_TRUE(game.seenPasswords.empty());
	EXPECT_EQ(server->GetNumClients(), 0);
}

TEST_F(AdmissionTest, TheGameSeesThePasswordAndMayRefuse) {
	game.refusal = 7;
	const netadr_t from = From(30);
	ConnectRequest r;
	r.password = "a-long-password-cut-here";
	r.challenge = Challenge(from);
	const std::vector<Answer> answers = Connect(from, r);
	ASSERT_EQ(answers.size(), 1u);
	// The game's own value 7 stands between the print code and the reason text.
	EXPECT_EQ(answers[0].bytes, Packet("print", Le32(PRINT_CODE_GAME_REFUSED) + Le32(7) + Str("banned here")));
	ASSERT_EQ(game.seenPasswords.size(), 1u);
	// The password reaches the game cut to 16 characters, while the request carried 24.
	EXPECT_EQ(game.seenPasswords[0], "a-long-password-");
	EXPECT_EQ(game.seenGuids[0], "GUID-1");
	EXPECT_EQ(server->GetNumClients(), 0);

	// The refusal used nothing up: the same challenge admits once the game agrees.
	game.refusal = 0;
	const std::vector<Answer> again = Connect(from, r);
	ASSERT_EQ(again.size(), 1u);
	EXPECT_EQ(again[0].name, "connectResponse");
}

// Slot 0 is in the game and slot 1 still connecting, so the newcomer gets slot 2, and the roster
// must treat the two others differently.
TEST_F(AdmissionTest, AnAdmittedClientGetsItsSlotChannelAndResponse) {
	Occupy(0, SCS_INGAME);
	sessLocal.mapSpawnData.clientUserInfo[0].Set("ui_name", "Ada");
	Occupy(1, SCS_CONNECTED);
	// Frame and time get values of their own so that each can be recognised in the response.
	server->gameFrame = 12;
	server->gameTime = 192;

	const netadr_t from = From(40);
	ConnectRequest r;
	r.challenge = Challenge(from);
	const std::vector<Answer> answers = Connect(from, r);
	ASSERT_EQ(answers.size(), 1u);
	ASSERT_EQ(answers[0].name, "connectResponse");

	const std::string &bytes = answers[0].bytes;
	kaBitMsg msg;
	msg.InitRead(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
	// Marker and command name are read past; the numbers that follow are slot, game instance,
	// frame and time.
	msg.ReadShort();
	char name[64];
	msg.ReadString(name, sizeof(name));
	EXPECT_EQ(msg.ReadLong(), 2);
	EXPECT_EQ(msg.ReadLong(), 77);
	EXPECT_EQ(msg.ReadLong(), 12);
	EXPECT_EQ(msg.ReadLong(), 192);
	kaDict info;
	ASSERT_TRUE(msg.ReadDeltaDict(info, nullptr));
	EXPECT_EQ(info.GetNumKeyVals(), 3);
	kaConnectRoster::roster_t roster;
	ASSERT_TRUE(kaConnectRoster::ReadFromMessage(msg, roster));
	// Only the client in the game is listed by name. Slot 1 appears as the connecting count of 1,
	// and the newcomer is in neither.
	ASSERT_EQ(roster.numEntries, 1);
	EXPECT_EQ(roster.entries[0].clientNum, 0);
	EXPECT_STREQ(roster.entries[0].name, "Ada");
	EXPECT_EQ(roster.connectingCount, 1);
	// Nothing may follow the roster, so a field added to the response makes this line fail.
	EXPECT_EQ(msg.GetRemainingData(), 0);

	const serverClient_s &client = server->clients[2];
	EXPECT_EQ(client.state, SCS_CONNECTED);
	EXPECT_EQ(client.clientId, 0x4321);
	// The accepted challenge becomes the seed of the channel, so both ends know it without a
	// further message.
	EXPECT_EQ(client.channel.GetTagSeed(), static_cast<uint32_t>(r.challenge));
	EXPECT_TRUE(Sys_CompareNetAdrBase(client.channel.GetRemoteAddress(), from));
	EXPECT_STREQ(client.guid, "GUID-1");
	EXPECT_EQ(client.requestedRate, 20000);
	EXPECT_EQ(client.gameInitSequence, 1);
	EXPECT_EQ(client.snapshotSequence, 1);
	EXPECT_FALSE(client.serverInfoDeferred);
	EXPECT_EQ(game.connectedGuids.back(), "GUID-1");
	EXPECT_EQ(game.seenCounts.back(), 2);
	// The challenge is spent.
	EXPECT_EQ(server->ValidateChallenge(from, r.challenge, r.clientId), -1);
}

// Flag value 1 under the known tag asks for the short response. The rest of the server info then
// travels in the game-init message on the new channel.
TEST_F(AdmissionTest, ADeferredResponseCarriesOnlyTheLoadingKeysAndTheGameInitFollows) {
	const netadr_t from = From(41);
	ConnectRequest r;
	r.withExtension = true;
	r.flags = 1;
	r.challenge = Challenge(from);
	const std::vector<Answer> answers = Connect(from, r);
	ASSERT_GE(answers.size(), 2u); // the response, then the game-init message on the channel
	ASSERT_EQ(answers[0].name, "connectResponse");
	kaBitMsg msg;
	msg.InitRead(reinterpret_cast<const uint8_t *>(answers[0].bytes.data()), static_cast<int>(answers[0].bytes.size()));
	msg.ReadShort();
	// Called without a buffer, just to move past the command name.
	msg.ReadString(nullptr, 0);
	EXPECT_EQ(msg.ReadLong(), 0);
	// A deferred response carries -1 in place of the game instance 77.
	EXPECT_EQ(msg.ReadLong(), -1);
	msg.ReadLong();
	msg.ReadLong();
	kaDict info;
	ASSERT_TRUE(msg.ReadDeltaDict(info, nullptr));
	EXPECT_EQ(info.GetNumKeyVals(), 2);
	EXPECT_EQ(info.FindKey("si_extra"), nullptr);
	EXPECT_TRUE(server->clients[0].serverInfoDeferred);

	// Another tag is no extension: the server information comes whole.
	const netadr_t other = From(42);
	ConnectRequest plain;
	plain.withExtension = true;
	plain.extensionTag = 0x11223344u;
	plain.flags = 1;
	plain.challenge = Challenge(other);
	ASSERT_EQ(Connect(other, plain).size(), 1u);
	EXPECT_FALSE(server->clients[1].serverInfoDeferred);
}

// The first connect happens at the starting clock; 1500 ms later a repeat is ignored, and at 1500
// + 600 = 2100 ms the two seconds are over.
TEST_F(AdmissionTest, AReconnectIsSilentForTwoSecondsThenTakesItsOldSlot) {
	const netadr_t from = From(50);
	ASSERT_EQ(Admit(from), 0);
	server->clients[0].state = SCS_INGAME;

	server->realTime += 1500;
	ConnectRequest r;
	r.challenge = Challenge(from);
	EXPECT_TRUE(Connect(from, r).empty());
	EXPECT_TRUE(game.dropped.empty());

	// Another port with the same id is the same client coming back.
	server->realTime += 600;
	const netadr_t newPort = From(50, 1);
	ConnectRequest again;
	again.challenge = Challenge(newPort);
	const std::vector<Answer> answers = Connect(newPort, again);
	// The old channel is told why it was dropped, to its old port; the response goes to the new one.
	ASSERT_FALSE(answers.empty());
	// The new port's listener is drained last, so the response is at the end whatever the old
	// channel sent to the first port.
	EXPECT_EQ(answers.back().name, "connectResponse");
	EXPECT_EQ(ReadLe32(answers.back().body, 0), 0u);
	// The game is told once about the drop, and the client gets slot 0 again instead of a second
	// one.
	EXPECT_EQ(game.dropped, std::vector<int>{0});
	EXPECT_EQ(server->clients[0].state, SCS_CONNECTED);
	EXPECT_EQ(server->clients[0].channel.GetRemoteAddress().port, newPort.port);
}

// With every slot in the game, a newcomer is refused and nobody is dropped to make room.
TEST_F(AdmissionTest, AFullServerRefusesNewcomers) {
	for (int i = 0; i < kaAsyncServer::MAX_CLIENTS; i++) {
		Occupy(i, SCS_INGAME);
	}
	const netadr_t from = From(60);
	ConnectRequest r;
	r.challenge = Challenge(from);
	const std::vector<Answer> answers = Connect(from, r);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].bytes, Packet("print", PrintBody(0, "#str_04845")));
	EXPECT_TRUE(game.dropped.empty());

	// A zombie slot of the same address is taken back.
	server->clients[5].state = SCS_ZOMBIE;
	// Port and client id differ from those of the request that follows, so the address alone must
	// be what matches the zombie slot.
	server->clients[5].channel.Init(From(60, 1), 105, 0x1234);
	ConnectRequest back;
	back.clientId = 0x7777;
	EXPECT_EQ(Admit(from, back), 5);
}

TEST_F(AdmissionTest, AnOldChallengeIsRefusedAndALanServerRefusesTheInternet) {
	const netadr_t from = From(70);
	ConnectRequest r;
	r.challenge = Challenge(from);
	// One second past the 30 seconds a challenge lives.
	server->realTime += 31000;
	const std::vector<Answer> answers = Connect(from, r);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].bytes, Packet("print", PrintBody(PRINT_CODE_CHALLENGE, "#str_04840")));

	// An internet address (documentation range): its answers leave for nowhere, its record shows.
	Common().developer = true;
	cvarSystem->SetCVarString("net_LANServer", "1");
	netadr_t internet{};
	internet.type = NA_IP;
	internet.ip[0] = 198;
	internet.ip[1] = 51;
	internet.ip[2] = 100;
	internet.ip[3] = 7;
	internet.port = 27000;
	Send(internet, Packet("challenge", Le32(0x4321)));
	int index = -1;
	// No listener receives the answer to this address, so the challenge is taken from the server's
	// own record.
	for (int i = 0; i < MAX_CHALLENGES; i++) {
		if (server->challenges[i].inUse && Sys_CompareNetAdrBase(server->challenges[i].address, internet)) {
			index = i;
		}
	}
	ASSERT_NE(index, -1);
	// The LAN restriction is already noted on the record when the challenge is asked for; the
	// connect that follows is then refused by it.
	EXPECT_EQ(server->challenges[index].state, CHALLENGE_LAN_ONLY);
	ConnectRequest remote;
	remote.challenge = server->challenges[index].challenge;
	Connect(internet, remote);
	EXPECT_EQ(server->GetNumClients(), 0);
	EXPECT_NE(Common().Output().find("not a lan client"), std::string::npos);
	// A LAN address is still welcome.
	EXPECT_EQ(Admit(From(71)), 0);
	cvarSystem->SetCVarString("net_LANServer", "0");
}

TEST_F(AdmissionTest, ACutRequestIsNeverAnsweredWithMoreThanItSent) {
	// A short pureClient with an unknown challenge: the 23-byte refusal would outgrow it.
	const std::string cut = Packet("pureClient", Le32(5) + Le16(1));
	// The request has 2 + 11 + 6 = 19 bytes and the refusal 2 + 6 + 4 + 11 = 23. The whole one
	// below has 2 + 11 + 14 = 27 and is long enough to be answered.
	ASSERT_LT(cut.size(), 23u);
	EXPECT_TRUE(Send(From(80), cut).empty());
	const std::string whole = Packet("pureClient", PureClientBody(5, 1, {}, 0));
	const std::vector<Answer> answers = Send(From(80), whole);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_LE(answers[0].bytes.size(), whole.size());
}

// The state lives in the challenge record: the same challenge is used for both connects that get
// the list, for the pak answer and for the connect that is finally admitted.
TEST_F(AdmissionTest, APureServerAdmitsOnlyAfterAMatchingPakList) {
	SetPure(true);
	const netadr_t from = From(90);
	ConnectRequest r;
	r.challenge = Challenge(from);
	const std::string pureServer = Packet("pureServer", Le32(0x0A0A0A0A) + Le32(0x0B0B0B0B) + Le32(0) + Le32(0x60606060));

	std::vector<Answer> answers = Connect(from, r);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].bytes, pureServer);
	// Connecting again without answering repeats the list.
	answers = Connect(from, r);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].bytes, pureServer);

	answers = Send(from, Packet("pureClient", PureClientBody(r.challenge, r.clientId, {0x0A0A0A0A, 0x0B0B0B0B},
	                                                         0x60606060)));
	// A matching list gets no answer of its own; the client learns of it by connecting again.
	EXPECT_TRUE(answers.empty());
	answers = Connect(from, r);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].name, "connectResponse");
}

TEST_F(AdmissionTest, APakListThatDiffersIsRefusedWithItsReason) {
	SetPure(true);
	struct Case {
		const char *name;
		std::vector<int> paks;
		int gamePak;
		std::string reason;
	};
	// The lists are compared place by place. For the reordered one, A is expected first and B is
	// found, so A is reported missing although it comes later. Checksums print without leading
	// zeros, 0x0A0A0A0A as 0xa0a0a0a.
	const Case cases[] = {
	    {"reordered", {0x0B0B0B0B, 0x0A0A0A0A}, 0x60606060, "pak missing ( 0xa0a0a0a )\n"},
	    {"one missing", {0x0A0A0A0A}, 0x60606060, "pak missing ( 0xb0b0b0b )\n"},
	    {"one extra", {0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C}, 0x60606060, "extra pak file referenced ( 0xc0c0c0c )\n"},
	    {"other game code", {0x0A0A0A0A, 0x0B0B0B0B}, 0x61616161, "#str_07145"},
	};
	uint8_t n = 100;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const netadr_t from = From(n++);
		ConnectRequest r;
		r.challenge = Challenge(from);
		ASSERT_EQ(Connect(from, r).size(), 1u);
		const std::vector<Answer> answers =
		    Send(from, Packet("pureClient", PureClientBody(r.challenge, r.clientId, c.paks, c.gamePak)));
		ASSERT_EQ(answers.size(), 1u);
		EXPECT_EQ(answers[0].bytes, Packet("print", PrintBody(0, c.reason)));
		// Still waiting: the next connect only repeats the list.
		const std::vector<Answer> again = Connect(from, r);
		ASSERT_EQ(again.size(), 1u);
		EXPECT_EQ(again[0].name, "pureServer");
	}

	// More paks than any list may hold.
	const netadr_t from = From(120);
	ConnectRequest r;
	r.challenge = Challenge(from);
	Connect(from, r);
	// MAX_PURE_PAKS checksums before the terminator are already too many. The reason differs from
	// those above, so the length is refused before any pak is compared.
	std::vector<int> many(MAX_PURE_PAKS, 0x0D0D0D0D);
	const std::vector<Answer> answers =
	    Send(from, Packet("pureClient", PureClientBody(r.challenge, r.clientId, many, 0x60606060)));
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].bytes, Packet("print", PrintBody(0, "#str_07144")));
}

// On a pure server the first connect brings the pak list even when the declarations differ. Once
// the paks match, the second reports the difference, with another text than a server that is not
// pure.
TEST_F(AdmissionTest, APureServerReportsADeclMismatchOnlyOnTheSecondConnect) {
	SetPure(true);
	const netadr_t from = From(130);
	ConnectRequest r;
	r.decls ^= 0x10;
	r.challenge = Challenge(from);
	std::vector<Answer> answers = Connect(from, r);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].name, "pureServer");
	Send(from, Packet("pureClient", PureClientBody(r.challenge, r.clientId, {0x0A0A0A0A, 0x0B0B0B0B}, 0x60606060)));
	answers = Connect(from, r);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].bytes, Packet("print", PrintBody(0, "#str_04844")));

	// An operating system without game code on this server is not answered at all.
	const netadr_t other = From(131);
	ConnectRequest wrongOs;
	// The fake's mask has only bit 0, so system 3 has no game code here.
	wrongOs.os = 3;
	wrongOs.challenge = Challenge(other);
	EXPECT_TRUE(Connect(other, wrongOs).empty());

	// Without paks to offer, the client is refused and must start over.
	fs.list.clear();
	const netadr_t third = From(132);
	ConnectRequest none;
	none.challenge = Challenge(third);
	answers = Connect(third, none);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].bytes, Packet("print", PrintBody(0, "#str_04337")));
	// The refusal also ends the challenge, so the client has to ask for a new one.
	EXPECT_EQ(server->ValidateChallenge(third, none.challenge, none.clientId), -1);
}

TEST_F(AdmissionTest, TheReliablePureCheckAfterAMapChange) {
	SetPure(true);
	Occupy(3, SCS_PUREWAIT);
	// Hands the answer for slot 3 straight to the handler, without a channel. Its body starts with
	// the game instance where the connectionless form has challenge and client id.
	auto answer = [&](int instance, const std::vector<int> &paks) {
		std::string body = Le32(instance);
		for (int pak : paks) {
			body += Le32(pak);
		}
		body += Le32(0) + Le32(0x60606060);
		kaBitMsg msg;
		msg.InitRead(reinterpret_cast<const uint8_t *>(body.data()), static_cast<int>(body.size()));
		server->ProcessReliablePure(3, msg);
	};
	EXPECT_TRUE(server->SendReliablePureToClient(3));

	// Instance 76 belongs to an earlier map, so a right pak list under it changes nothing. Only 77
	// lets the client go on.
	answer(76, {0x0A0A0A0A, 0x0B0B0B0B});
	EXPECT_EQ(server->clients[3].state, SCS_PUREWAIT);
	answer(77, {0x0A0A0A0A, 0x0B0B0B0B});
	EXPECT_EQ(server->clients[3].state, SCS_CONNECTED);

	server->clients[3].state = SCS_PUREWAIT;
	answer(77, {0x0B0B0B0B});
	EXPECT_EQ(server->clients[3].state, SCS_ZOMBIE);
	EXPECT_EQ(game.dropped, std::vector<int>{3});
	// A late answer never revives a dropped slot.
	answer(77, {0x0A0A0A0A, 0x0B0B0B0B});
	EXPECT_EQ(server->clients[3].state, SCS_ZOMBIE);

	// Out of turn: a client in the game is dropped, one still loading just goes on.
	Occupy(4, SCS_INGAME);
	kaBitMsg ingame;
	// An empty pak list, which would not match. The loading client keeps its state all the same,
	// because it was not being waited for.
	const std::string body = Le32(77) + Le32(0) + Le32(0x60606060);
	ingame.InitRead(reinterpret_cast<const uint8_t *>(body.data()), static_cast<int>(body.size()));
	server->ProcessReliablePure(4, ingame);
	EXPECT_EQ(server->clients[4].state, SCS_ZOMBIE);
	Occupy(5, SCS_CONNECTED);
	kaBitMsg loading;
	loading.InitRead(reinterpret_cast<const uint8_t *>(body.data()), static_cast<int>(body.size()));
	server->ProcessReliablePure(5, loading);
	EXPECT_EQ(server->clients[5].state, SCS_CONNECTED);

	fs.gamePak = 0;
	// Without a game code checksum the list is not sent, although paks A and B are still there.
	EXPECT_FALSE(server->SendReliablePureToClient(5));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
