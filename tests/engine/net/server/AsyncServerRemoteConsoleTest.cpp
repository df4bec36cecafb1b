// The remote console of the server in-process: rcon2 challenges and proofs, the throttle and its
// shut-out, legacy "rcon", the return of output, and that no secret outlives its request.

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/Rcon2.h"
#include "engine/net/server/AsyncServer.h"
#include "lib/Lib.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/crypto/Crypto.h"
#include "lib/text/CmdArgs.h"
#include "platform/Port.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;
using bytes_t = std::string;

const char *const password = "twelve bytes";

// Counts up, so each draw differs and a test can tell them apart.
uint8_t nextRandom = 1;
bool randomWorks = true;
bool CountingRandom(void *buffer, size_t length) {
	if (!randomWorks) {
		return false;
	}
	uint8_t *out = static_cast<uint8_t *>(buffer);
	for (size_t i = 0; i < length; i++) {
		out[i] = nextRandom++;
	}
	return true;
}

// Records what is printed like FakeCommon and gathers redirected output like the engine's console.
class RedirectingCommon : public FakeCommon {
public:
	void VPrintf(const char *fmt, va_list args) override {
		char text[4096];
		vsnprintf(text, sizeof(text), fmt, args);
		prints.push_back(text);
		if (buffer == nullptr) {
			return;
		}
		for (const char *at = text; *at != '\0'; at++) {
			size_t used = strlen(buffer);
			if (used + 1 >= static_cast<size_t>(size)) {
				flush(buffer);
				buffer[0] = '\0';
				used = 0;
			}
			buffer[used] = *at;
			buffer[used + 1] = '\0';
		}
	}
	void BeginRedirect(char *b, int s, void (*f)(const char *)) override {
		buffer = b;
		size = s;
		flush = f;
		buffer[0] = '\0';
		redirectSizes.push_back(s);
	}
	void EndRedirect() override {
		if (buffer != nullptr && buffer[0] != '\0') {
			flush(buffer);
		}
		buffer = nullptr;
	}

	std::vector<int> redirectSizes;

private:
	char *buffer = nullptr;
	int size = 0;
	void (*flush)(const char *) = nullptr;
};

struct packet_t {
	std::string name;
	bytes_t body;
};

bytes_t Random16(uint8_t seed) {
	return bytes_t(16, static_cast<char>(seed));
}

bytes_t Hash(const std::string &command) {
	uint8_t out[32];
	kaRcon2::HashRequest(command.c_str(), out);
	return bytes_t(reinterpret_cast<char *>(out), 32);
}

bytes_t Head(const char *name) {
	return bytes_t("\xFF\xFF", 2) + name + bytes_t(1, '\0');
}

bytes_t ChallengeRequest(const bytes_t &clientNonce, const bytes_t &hash, uint8_t version = 1) {
	return Head("rcon2Challenge") + bytes_t(1, static_cast<char>(version)) + clientNonce + hash;
}

bytes_t ProofRequest(const bytes_t &clientNonce, const bytes_t &serverNonce, const std::string &command,
                     const bytes_t &proof) {
	return Head("rcon2") + bytes_t(1, '\1') + clientNonce + serverNonce + command + bytes_t(1, '\0') + proof;
}

bytes_t LegacyRequest(const std::string &pass, const std::string &command) {
	return Head("rcon") + pass + bytes_t(1, '\0') + command + bytes_t(1, '\0');
}

bytes_t PrintBody(int code, const std::string &text) {
	bytes_t body(4, '\0');
	body[0] = static_cast<char>(code);
	return body + text + bytes_t(1, '\0');
}

struct challengeAnswer_t {
	bytes_t clientNonce, serverNonce, salt, serverNonce2, hash;
	uint32_t iterations = 0;
};

challengeAnswer_t ParseChallengeAnswer(const bytes_t &body) {
	challengeAnswer_t a;
	EXPECT_EQ(body.size(), 101u);
	if (body.size() != 101u) {
		return a;
	}
	EXPECT_EQ(body[0], 1);
	a.clientNonce = body.substr(1, 16);
	a.serverNonce = body.substr(17, 16);
	a.salt = body.substr(33, 16);
	memcpy(&a.iterations, body.data() + 49, 4);
	a.serverNonce2 = body.substr(53, 16);
	a.hash = body.substr(69, 32);
	return a;
}

class AsyncServerRemoteConsoleTest : public LibTest {
protected:
	void SetUp() override {
		savedCommon = common;
		savedLibCommon = kaLib::common;
		common = &console;
		kaLib::common = &console;
		UseLoopbackSockets();
		savedRandom = kaAsyncServer::secureRandom;
		kaAsyncServer::secureRandom = CountingRandom;
		randomWorks = true;
		nextRandom = 1;
		cmdSystem->AddCommand("rconTestSilent", [](const kaCmdArgs &) {}, CMD_FL_SYSTEM, "");
		cmdSystem->AddCommand(
		    "rconTestKill",
		    [](const kaCmdArgs &) {
			    kaAsyncNetwork::server.Kill();
			    common->Printf("killed\n");
		    },
		    CMD_FL_SYSTEM, "");
		ASSERT_TRUE(server.port.InitForPort(0));
		ASSERT_TRUE(client.InitForPort(0));
		from = MakeIPv4(127, 0, 0, 1, static_cast<uint16_t>(client.GetPort()));
		server.realTime = 100000;
		server.active = true;
	}
	void TearDown() override {
		server.active = false;
		server.ClosePort();
		server.realTime = 0;
		memset(static_cast<void *>(server.responseLimits), 0, sizeof(server.responseLimits));
		server.responseWindowStart = 0;
		server.rconAddress = netadr_t();
		server.rconCommandExecuted = false;
		server.noRconOutput = false;
		cmdSystem->RemoveCommand("rconTestSilent");
		cmdSystem->RemoveCommand("rconTestKill");
		kaAsyncServer::secureRandom = savedRandom;
		kaRcon2::wipeObserver = nullptr;
		common = savedCommon;
		kaLib::common = savedLibCommon;
	}

	void SetPassword(const char *text) { cvarSystem->SetCVarString("net_serverRemoteConsolePassword", text); }

	// Hands the packet to the dispatch as if it came from the test's socket, a while after the
	// previous one so the answer limiter never stands in the way unless a test wants it to.
	bool Deliver(const bytes_t &packet, int advance = 600) {
		server.realTime += advance;
		kaBitMsg msg;
		msg.InitRead(reinterpret_cast<const uint8_t *>(packet.data()), static_cast<int>(packet.size()));
		msg.ReadShort();
		return server.ConnectionlessMessage(from, msg);
	}

	std::vector<packet_t> Answers() {
		std::vector<packet_t> answers;
		uint8_t buffer[MAX_MESSAGE_SIZE];
		netadr_t sender;
		int size = 0;
		while (client.GetPacket(sender, buffer, size, sizeof(buffer))) {
			bytes_t raw(reinterpret_cast<char *>(buffer), size);
			packet_t p;
			const size_t end = raw.find('\0', 2);
			EXPECT_EQ(raw.substr(0, 2), bytes_t("\xFF\xFF", 2));
			if (end == bytes_t::npos) {
				continue;
			}
			p.name = raw.substr(2, end - 2);
			p.body = raw.substr(end + 1);
			answers.push_back(p);
		}
		return answers;
	}

	// Asks for a challenge for the command; the answer, or an empty record when none came.
	challengeAnswer_t Challenge(const bytes_t &clientNonce, const std::string &command, int advance = 600) {
		Deliver(ChallengeRequest(clientNonce, Hash(command)), advance);
		const std::vector<packet_t> answers = Answers();
		if (answers.empty()) {
			return challengeAnswer_t();
		}
		EXPECT_EQ(answers.size(), 1u);
		EXPECT_EQ(answers[0].name, "rcon2ChallengeResponse");
		return ParseChallengeAnswer(answers[0].body);
	}

	bytes_t Verifier(const std::string &pass, const bytes_t &salt) {
		const std::string key = pass + '\n' + salt;
		auto found = verifiers.find(key);
		if (found != verifiers.end()) {
			return found->second;
		}
		uint8_t out[32];
		EXPECT_TRUE(kaRcon2::DeriveVerifier(pass.c_str(), reinterpret_cast<const uint8_t *>(salt.data()), out));
		return verifiers[key] = bytes_t(reinterpret_cast<char *>(out), 32);
	}

	bytes_t Proof(const challengeAnswer_t &c, const std::string &pass, const bytes_t &hash) {
		const bytes_t v = Verifier(pass, c.salt);
		uint8_t out[32];
		auto u = [](const bytes_t &b) { return reinterpret_cast<const uint8_t *>(b.data()); };
		kaRcon2::ComputeProof(u(v), u(c.clientNonce), u(c.serverNonce), u(c.serverNonce2), u(hash), out);
		return bytes_t(reinterpret_cast<char *>(out), 32);
	}

	// One whole exchange: the challenge, then the command with a proof from pass. Returns whether
	// the dispatch ended the frame; the answers to the command are in last.
	bool Run(const std::string &command, const std::string &pass, uint8_t seed) {
		const challengeAnswer_t c = Challenge(Random16(seed), command);
		EXPECT_FALSE(c.serverNonce.empty()) << "no challenge for " << command;
		const bool ended = Deliver(ProofRequest(c.clientNonce, c.serverNonce, command, Proof(c, pass, c.hash)), 1);
		last = Answers();
		return ended;
	}

	int FailuresOf(const netadr_t &adr) {
		const int slot = server.RconRateSlot(adr, false);
		return slot < 0 ? -1 : server.rconRateSlots[slot].failures;
	}

	int PendingChallenges() {
		int n = 0;
		for (const rcon2Challenge_s &c : server.rcon2Challenges) {
			n += c.inUse ? 1 : 0;
		}
		return n;
	}

	RedirectingCommon console;
	kaCommon *savedCommon = nullptr;
	kaCommon *savedLibCommon = nullptr;
	ScopedConsoleSystems consoleSystems;
	kaAsyncServer &server = kaAsyncNetwork::server;
	kaAsyncServer::secureRandom_t savedRandom = nullptr;
	kaPort client;
	netadr_t from{};
	std::map<std::string, bytes_t> verifiers;
	std::vector<packet_t> last;
};

const packet_t wrongProof{"print", PrintBody(0, "#str_04847")};

bool Has(const std::vector<packet_t> &answers, const packet_t &want) {
	for (const packet_t &p : answers) {
		if (p.name == want.name && p.body == want.body) {
			return true;
		}
	}
	return false;
}

TEST_F(AsyncServerRemoteConsoleTest, AnElevenBytePasswordWarnsOnceAndTwelveBytesWorkAtTheNextRequestWithAFreshSalt) {
	SetPassword("eleven byte");
	for (uint8_t i = 0; i < 3; i++) {
		EXPECT_TRUE(Challenge(Random16(i), "echo hi").serverNonce.empty());
	}
	size_t warnings = 0;
	for (const std::string &w : console.warnings) {
		warnings += w.find("rcon2 is disabled: net_serverRemoteConsolePassword must contain at least 12 bytes") !=
		                    std::string::npos
		                ? 1
		                : 0;
	}
	EXPECT_EQ(warnings, 1u) << console.WarningLines();

	SetPassword(password);
	const challengeAnswer_t first = Challenge(Random16(9), "echo hi");
	ASSERT_FALSE(first.serverNonce.empty());
	EXPECT_EQ(first.iterations, 200000u);
	EXPECT_EQ(first.salt, bytes_t(reinterpret_cast<char *>(server.rcon2Salt), 16));
	EXPECT_NE(first.salt, bytes_t(16, '\0'));
	EXPECT_EQ(first.hash, Hash("echo hi"));

	// Another password: a new salt, and the challenge issued under the old one is void.
	SetPassword("another twelve");
	const challengeAnswer_t second = Challenge(Random16(10), "echo hi");
	ASSERT_FALSE(second.serverNonce.empty());
	EXPECT_NE(second.salt, first.salt);
	EXPECT_EQ(PendingChallenges(), 1);
	Deliver(ProofRequest(first.clientNonce, first.serverNonce, "echo hi", Proof(first, password, first.hash)), 1);
	EXPECT_TRUE(Answers().empty());
}

TEST_F(AsyncServerRemoteConsoleTest, ChallengesArePacedPerAddress) {
	SetPassword(password);
	struct Case {
		const char *name;
		int spacing;
		int requests;
		int answered;
	};
	const Case cases[] = {
	    {"six, 600 ms apart", 600, 6, 5},
	    {"two, 300 ms apart", 300, 2, 1},
	    {"eight, 1.5 s apart", 1500, 8, 6}, // the eighth starts a new ten-second window
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		server.ClearRconSecurityState(true);
		server.realTime += 60000;
		int answered = 0;
		for (int i = 0; i < c.requests; i++) {
			answered += Challenge(Random16(static_cast<uint8_t>(i)), "echo hi", i == 0 ? 2000 : c.spacing)
			                    .serverNonce.empty()
			                ? 0
			                : 1;
		}
		EXPECT_EQ(answered, c.answered);
	}
}

TEST_F(AsyncServerRemoteConsoleTest, ReSendingAChallengeReturnsTheSameServerNonces) {
	SetPassword(password);
	const challengeAnswer_t first = Challenge(Random16(1), "echo hi");
	const challengeAnswer_t again = Challenge(Random16(1), "echo hi");
	const challengeAnswer_t other = Challenge(Random16(1), "echo ho");
	ASSERT_FALSE(again.serverNonce.empty());
	EXPECT_EQ(again.serverNonce, first.serverNonce);
	EXPECT_EQ(again.serverNonce2, first.serverNonce2);
	EXPECT_NE(other.serverNonce, first.serverNonce);
	EXPECT_NE(first.serverNonce, first.serverNonce2);
	EXPECT_EQ(PendingChallenges(), 2);
}

TEST_F(AsyncServerRemoteConsoleTest, ACommandRunsWithItsOutputReturnedAndTheFrameEnds) {
	SetPassword(password);
	EXPECT_TRUE(Run("echo hi", password, 1));
	ASSERT_EQ(last.size(), 2u);
	EXPECT_EQ(last[0].name, "print");
	EXPECT_EQ(last[0].body, PrintBody(2, "hi \n"));
	EXPECT_EQ(last[1].name, "rcon2Complete");
	EXPECT_EQ(last[1].body.size(), 33u);
	EXPECT_EQ(console.redirectSizes, std::vector<int>{952});
	EXPECT_NE(console.Output().find("authenticated remote console command accepted from 127.0.0.1"), std::string::npos)
	    << console.Output();
	EXPECT_EQ(console.Output().find("echo hi"), std::string::npos);
	EXPECT_EQ(PendingChallenges(), 0);
}

TEST_F(AsyncServerRemoteConsoleTest, ACommandThatKillsTheServerStillEndsTheFrameAndReturnsItsOutput) {
	SetPassword(password);
	EXPECT_TRUE(Run("rconTestKill", password, 1));
	EXPECT_FALSE(server.IsActive());
	EXPECT_TRUE(Has(last, {"print", PrintBody(2, "killed\n")}));
	EXPECT_FALSE(Has(last, {"print", PrintBody(2, "#str_04848")}));
	EXPECT_EQ(PendingChallenges(), 0);
}

TEST_F(AsyncServerRemoteConsoleTest, APasswordCheckIsConfirmedWithoutEndingTheFrame) {
	SetPassword(password);
	EXPECT_FALSE(Run("VerifyRconPass", password, 1));
	EXPECT_TRUE(Has(last, {"print", PrintBody(2, "#str_107250")}));
	EXPECT_TRUE(console.redirectSizes.empty());
	EXPECT_NE(console.Output().find("authenticated remote console password check accepted from"), std::string::npos);
}

TEST_F(AsyncServerRemoteConsoleTest, ACommandThatPrintsNothingIsAnsweredWithTheNoOutputNotice) {
	SetPassword(password);
	EXPECT_TRUE(Run("rconTestSilent", password, 1));
	EXPECT_TRUE(Has(last, {"print", PrintBody(2, "#str_04848")}));
}

TEST_F(AsyncServerRemoteConsoleTest, WrongProofsAndSwappedCommandsFailAndAReplayIsIgnored) {
	SetPassword(password);
	EXPECT_FALSE(Run("echo hi", "not the password", 1));
	EXPECT_TRUE(Has(last, wrongProof));
	EXPECT_EQ(FailuresOf(from), 1);

	// The right password, but a command other than the one the challenge was for, with a proof
	// over the challenge's hash and over the sent command's hash.
	for (const bool overSent : {false, true}) {
		const challengeAnswer_t c = Challenge(Random16(overSent ? 3 : 2), "echo harmless");
		const bytes_t proof = Proof(c, password, overSent ? Hash("rconTestSilent") : c.hash);
		EXPECT_FALSE(Deliver(ProofRequest(c.clientNonce, c.serverNonce, "rconTestSilent", proof), 1));
		const std::vector<packet_t> answers = Answers();
		EXPECT_TRUE(Has(answers, wrongProof));
		EXPECT_FALSE(Has(answers, {"print", PrintBody(2, "#str_04848")}));
	}
	EXPECT_EQ(FailuresOf(from), 3);

	// A success, then the very same datagram again.
	const challengeAnswer_t c = Challenge(Random16(4), "echo hi");
	const bytes_t request = ProofRequest(c.clientNonce, c.serverNonce, "echo hi", Proof(c, password, c.hash));
	EXPECT_TRUE(Deliver(request, 1));
	EXPECT_EQ(Answers().size(), 2u);
	EXPECT_EQ(FailuresOf(from), 0);
	EXPECT_FALSE(Deliver(request, 1));
	EXPECT_TRUE(Answers().empty());
	EXPECT_EQ(FailuresOf(from), 0);
}

TEST_F(AsyncServerRemoteConsoleTest, FiveFailuresShutTheAddressOutAndEraseItsChallenges) {
	SetPassword(password);
	std::vector<challengeAnswer_t> issued;
	for (uint8_t i = 0; i < 5; i++) {
		issued.push_back(Challenge(Random16(i), "echo hi"));
		ASSERT_FALSE(issued.back().serverNonce.empty()) << int(i);
	}
	for (int i = 0; i < 4; i++) {
		Deliver(ProofRequest(issued[i].clientNonce, issued[i].serverNonce, "echo hi", bytes_t(32, 'x')), 1);
		EXPECT_TRUE(Has(Answers(), wrongProof));
	}
	// A new request window for one more challenge; the fifth failure then also voids issued[4].
	server.realTime += 10000;
	const challengeAnswer_t sixth = Challenge(Random16(6), "echo hi");
	ASSERT_FALSE(sixth.serverNonce.empty());
	Deliver(ProofRequest(sixth.clientNonce, sixth.serverNonce, "echo hi", bytes_t(32, 'x')), 1);
	EXPECT_TRUE(Has(Answers(), wrongProof));
	EXPECT_EQ(PendingChallenges(), 0);
	const int penaltyStart = server.realTime;

	Deliver(ProofRequest(issued[4].clientNonce, issued[4].serverNonce, "echo hi", Proof(issued[4], password, issued[4].hash)), 1);
	EXPECT_TRUE(Answers().empty());
	server.realTime = penaltyStart + 29000;
	EXPECT_TRUE(Challenge(Random16(7), "echo hi", 0).serverNonce.empty());
	server.realTime = penaltyStart + 30000;
	EXPECT_FALSE(Challenge(Random16(8), "echo hi", 0).serverNonce.empty());
}

TEST_F(AsyncServerRemoteConsoleTest, ACorrectProofResetsTheFailureCount) {
	SetPassword(password);
	for (uint8_t i = 0; i < 4; i++) {
		Run("echo hi", "not the password", i);
		EXPECT_TRUE(Has(last, wrongProof));
	}
	EXPECT_EQ(FailuresOf(from), 4);
	server.realTime += 10000;
	EXPECT_FALSE(Run("verifyRconPass", password, 5));
	EXPECT_EQ(FailuresOf(from), 0);
	Run("echo hi", "not the password", 6);
	EXPECT_EQ(FailuresOf(from), 1);
	EXPECT_TRUE(Run("echo hi", password, 7));
	EXPECT_TRUE(Has(last, {"print", PrintBody(2, "hi \n")}));
}

TEST_F(AsyncServerRemoteConsoleTest, MalformedRequestsAreDroppedAndACutCommandCountsAsAFailure) {
	SetPassword(password);
	struct Case {
		const char *name;
		bytes_t packet;
	};
	const Case challenges[] = {
	    {"one byte short", ChallengeRequest(Random16(1), Hash("x")).substr(0, 65)},
	    {"one byte long", ChallengeRequest(Random16(1), Hash("x")) + "z"},
	    {"version 2", ChallengeRequest(Random16(1), Hash("x"), 2)},
	};
	for (const Case &c : challenges) {
		SCOPED_TRACE(c.name);
		EXPECT_FALSE(Deliver(c.packet, 2000));
		EXPECT_TRUE(Answers().empty());
	}
	EXPECT_EQ(PendingChallenges(), 0);

	const challengeAnswer_t c = Challenge(Random16(2), "echo hi", 2000);
	const bytes_t good = ProofRequest(c.clientNonce, c.serverNonce, "echo hi", Proof(c, password, c.hash));
	const Case proofs[] = {
	    {"65 bytes", good.substr(0, 8 + 65)},
	    {"unknown server nonce", ProofRequest(c.clientNonce, Random16(0xEE), "echo hi", bytes_t(32, 'x'))},
	    {"version 2", good.substr(0, 8) + "\x02" + good.substr(9)},
	};
	for (const Case &p : proofs) {
		SCOPED_TRACE(p.name);
		EXPECT_FALSE(Deliver(p.packet, 1));
		EXPECT_TRUE(Answers().empty());
		EXPECT_EQ(FailuresOf(from), 0);
		EXPECT_EQ(PendingChallenges(), 1);
	}
	// A proof one byte short after a valid challenge: a failure, no answer, the challenge spent.
	EXPECT_FALSE(Deliver(good.substr(0, good.size() - 1), 1));
	EXPECT_TRUE(Answers().empty());
	EXPECT_EQ(FailuresOf(from), 1);
	EXPECT_EQ(PendingChallenges(), 0);

	// An inactive server answers no rcon2 request at all.
	server.active = false;
	EXPECT_TRUE(Challenge(Random16(3), "echo hi", 2000).serverNonce.empty());
}

TEST_F(AsyncServerRemoteConsoleTest, WithoutSecureRandomNoChallengeIsIssued) {
	SetPassword(password);
	ASSERT_TRUE(server.RefreshRcon2Verifier());
	randomWorks = false;
	EXPECT_TRUE(Challenge(Random16(1), "echo hi").serverNonce.empty());
	EXPECT_TRUE(console.Warned("OS secure random unavailable; rcon2 challenge not issued"));
	EXPECT_EQ(PendingChallenges(), 0);

	// Nor is a verifier derived for a new password.
	SetPassword("yet another password");
	EXPECT_FALSE(server.RefreshRcon2Verifier());
	EXPECT_TRUE(console.Warned("rcon2 is disabled: OS secure random is unavailable"));
	EXPECT_EQ(bytes_t(reinterpret_cast<char *>(server.rcon2Salt), 16), bytes_t(16, '\0'));
}

TEST_F(AsyncServerRemoteConsoleTest, FailuresFromEveryRateSlotNeverShutOutANewAddress) {
	auto fill = [this](int failures) {
		server.ClearRconSecurityState(true);
		for (int i = 0; i < MAX_RCON_RATE_SLOTS; i++) {
			server.realTime += 1;
			const netadr_t adr = MakeIPv4(10, 1, 0, static_cast<uint8_t>(i), 27000);
			if (failures == 0) {
				ASSERT_TRUE(server.AllowRconChallenge(adr));
			}
			for (int f = 0; f < failures; f++) {
				server.RecordRconFailure(adr);
			}
		}
	};
	const netadr_t stranger = MakeIPv4(10, 2, 0, 1, 27000);
	struct Case {
		const char *name;
		int failures; // of every slot's address
		int evicted;  // the slot the stranger takes
	};
	// Slot 0 started first: its requests, failures or penalty are the oldest.
	const Case cases[] = {{"no failures", 0, 0}, {"one failure each", 1, 0}, {"all shut out", 5, 0}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		fill(c.failures);
		ASSERT_EQ(server.RconLimitIsPenalised(server.RconRateSlot(MakeIPv4(10, 1, 0, 9, 27000), false)),
		          c.failures > 0);
		EXPECT_TRUE(server.AllowRconProofAttempt(stranger));
		EXPECT_EQ(server.RconRateSlot(stranger, false), c.evicted);
		EXPECT_TRUE(server.AllowRconChallenge(stranger));
		// The others keep what they earned.
		EXPECT_EQ(server.RconLimitIsPenalised(server.RconRateSlot(MakeIPv4(10, 1, 0, 9, 27000), false)),
		          c.failures > 0);
	}

	// A slot without failures goes before one with failures, and that before a running penalty.
	fill(5);
	const netadr_t failedOnce = MakeIPv4(10, 1, 0, 40, 27000);
	const netadr_t clean = MakeIPv4(10, 1, 0, 41, 27000);
	server.rconRateSlots[40].penaltyUntil = 0;
	server.rconRateSlots[40].failures = 1;
	server.rconRateSlots[41].penaltyUntil = 0;
	server.rconRateSlots[41].failures = 0;
	EXPECT_TRUE(server.AllowRconChallenge(stranger));
	EXPECT_EQ(server.RconRateSlot(stranger, false), 41);
	EXPECT_EQ(server.RconRateSlot(clean, false), -1);
	server.realTime += 1;
	server.RecordRconFailure(stranger);
	const netadr_t third = MakeIPv4(10, 2, 0, 2, 27000);
	EXPECT_TRUE(server.AllowRconChallenge(third));
	EXPECT_EQ(server.RconRateSlot(third, false), 40);
	EXPECT_EQ(server.RconRateSlot(failedOnce, false), -1);
	EXPECT_EQ(server.RconRateSlot(stranger, false), 41);
	// Ports do not make new requesters.
	netadr_t otherPort = stranger;
	otherPort.port = 1;
	EXPECT_EQ(server.RconRateSlot(otherPort, false), server.RconRateSlot(stranger, false));
}

TEST_F(AsyncServerRemoteConsoleTest, LegacyRconNeedsItsSwitchAndNeverAnswersWithMoreThanItWasSent) {
	SetPassword(password);
	EXPECT_FALSE(Deliver(LegacyRequest(password, "echo hi")));
	EXPECT_TRUE(Answers().empty());

	cvarSystem->SetCVarString("net_serverAllowLegacyRcon", "1");
	EXPECT_TRUE(Deliver(LegacyRequest(password, "echo hi")));
	std::vector<packet_t> answers = Answers();
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0].body, PrintBody(2, "hi \n"));
	EXPECT_NE(console.Output().find("legacy plaintext remote console command accepted"), std::string::npos);

	struct Case {
		const char *name;
		bytes_t packet;
		bool refused; // answered with the refusal
	};
	const Case cases[] = {
	    {"wrong password", LegacyRequest("twelve bytez", "echo hi"), true},
	    {"a prefix of it", LegacyRequest("twelve byte", "echo hi"), true},
	    {"shorter than the refusal", LegacyRequest("a", "echo x"), false}, // 16 bytes
	    {"trailing byte", LegacyRequest(password, "echo hi") + "z", false},
	    {"empty command", LegacyRequest(password, ""), false},
	    // Cut to what fits, it would run another command than the one sent.
	    {"command of 5000 bytes", LegacyRequest(password, "echo " + std::string(4995, 'a')), false},
	    {"command of 1024 bytes", LegacyRequest(password, "echo " + std::string(1019, 'a')), false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_FALSE(Deliver(c.packet, 2000));
		answers = Answers();
		EXPECT_EQ(answers.size(), c.refused ? 1u : 0u);
		if (c.refused) {
			EXPECT_EQ(answers[0].body, PrintBody(0, "#str_04847"));
			EXPECT_EQ(Head("print").size() + answers[0].body.size(), 23u);
		}
	}
	EXPECT_EQ(FailuresOf(from), 3);
	EXPECT_EQ(console.Output().find("aaaa"), std::string::npos);
	// The longest command that fits still runs.
	EXPECT_TRUE(Deliver(LegacyRequest(password, "echo " + std::string(1018, 'b')), 2000));
	Answers();

	// It works while no game runs, too.
	server.active = false;
	EXPECT_TRUE(Deliver(LegacyRequest(password, "verifyRconPass"), 2000) == false);
	EXPECT_TRUE(Has(Answers(), {"print", PrintBody(2, "#str_107250")}));
}

TEST_F(AsyncServerRemoteConsoleTest, ClosingThePortOrKillingTheServerErasesEveryRemoteConsoleSecret) {
	for (const bool kill : {false, true}) {
		SCOPED_TRACE(kill ? "Kill" : "ClosePort");
		if (!server.port.GetPort()) {
			ASSERT_TRUE(server.port.InitForPort(0));
		}
		server.active = true;
		SetPassword(kill ? "first twelve bytes" : "second twelve bytes");
		ASSERT_FALSE(Challenge(Random16(1), "echo hi", 2000).serverNonce.empty());
		server.RecordRconFailure(from);
		ASSERT_EQ(PendingChallenges(), 1);
		if (kill) {
			server.Kill();
		} else {
			server.ClosePort();
		}
		EXPECT_EQ(bytes_t(reinterpret_cast<char *>(server.rcon2Salt), 16), bytes_t(16, '\0'));
		EXPECT_EQ(bytes_t(reinterpret_cast<char *>(server.rcon2Verifier), 32), bytes_t(32, '\0'));
		const bytes_t challenges(reinterpret_cast<char *>(server.rcon2Challenges), sizeof(server.rcon2Challenges));
		EXPECT_EQ(challenges, bytes_t(challenges.size(), '\0'));
		const bytes_t slots(reinterpret_cast<char *>(server.rconRateSlots), sizeof(server.rconRateSlots));
		EXPECT_EQ(slots, bytes_t(slots.size(), '\0'));
		EXPECT_FALSE(server.rcon2VerifierReady);
		EXPECT_FALSE(server.rcon2VerifierValid);
	}
}

struct seenBuffer_t {
	std::string what;
	bool zero;
};
std::vector<seenBuffer_t> seenBuffers;
void RecordBuffer(const char *what, const void *buffer, size_t length) {
	const uint8_t *b = static_cast<const uint8_t *>(buffer);
	bool zero = true;
	for (size_t i = 0; i < length; i++) {
		zero = zero && b[i] == 0;
	}
	seenBuffers.push_back({what, zero});
}

TEST_F(AsyncServerRemoteConsoleTest, EverySecretBearingBufferIsZeroWhenItsRequestIsDone) {
	SetPassword(password);
	ASSERT_TRUE(server.RefreshRcon2Verifier());
	cvarSystem->SetCVarString("net_serverAllowLegacyRcon", "1");
	seenBuffers.clear();
	kaRcon2::wipeObserver = RecordBuffer;
	EXPECT_TRUE(Run("echo hi", password, 1));
	EXPECT_FALSE(Run("echo hi", "not the password", 2));
	EXPECT_TRUE(Deliver(LegacyRequest(password, "echo hi"), 2000));
	EXPECT_FALSE(Deliver(LegacyRequest("not the password", "echo hi"), 2000));
	kaRcon2::wipeObserver = nullptr;

	std::set<std::string> names;
	for (const seenBuffer_t &b : seenBuffers) {
		EXPECT_TRUE(b.zero) << b.what;
		names.insert(b.what);
	}
	for (const char *want : {"client nonce", "server nonce", "command hash", "command", "proof", "expected proof",
	                         "proof input", "challenge", "packet", "random", "password", "output"}) {
		EXPECT_EQ(names.count(want), 1u) << want;
	}
}

// Challenge requests from many loopback addresses, at a steady rate, while the administrator asks
// for one and proves it a second later: the administrator's challenge is never the one given up.
TEST_F(AsyncServerRemoteConsoleTest, AChallengeFloodFromManyAddressesLeavesTheAdministratorsChallenge) {
	SetPassword("rconpass1234");
	struct Case {
		int addresses;
		int perSecond;
	};
	for (const Case c : {Case{200, 100}, Case{200, 600}, Case{2000, 300}}) {
		SCOPED_TRACE(testing::Message() << c.addresses << " addresses at " << c.perSecond << " a second");
		server.ClearRconSecurityState(true);
		memset(static_cast<void *>(server.responseLimits), 0, sizeof(server.responseLimits));
		int sent = 0;
		// Floods the table for the given milliseconds, each address in turn with its own nonce.
		auto flood = [&](int msec) {
			for (int elapsed = 0; elapsed < msec; elapsed += 10) {
				for (int n = 0; n < c.perSecond / 100; n++, sent++) {
					const int a = sent % c.addresses;
					bytes_t nonce = Random16(static_cast<uint8_t>(sent));
					nonce[1] = static_cast<char>(sent >> 8);
					const bytes_t packet = ChallengeRequest(nonce, Hash("echo flood"));
					kaBitMsg msg;
					msg.InitRead(reinterpret_cast<const uint8_t *>(packet.data()), static_cast<int>(packet.size()));
					msg.ReadShort();
					server.ConnectionlessMessage(
					    MakeIPv4(127, 3, static_cast<uint8_t>(a / 200), static_cast<uint8_t>(a % 200 + 1), 27000), msg);
				}
				server.realTime += 10;
			}
		};
		flood(12000);
		const challengeAnswer_t answer = Challenge(Random16(200), "echo admin", 0);
		ASSERT_FALSE(answer.serverNonce.empty());
		flood(1000);
		EXPECT_TRUE(Deliver(ProofRequest(answer.clientNonce, answer.serverNonce, "echo admin",
		                                 Proof(answer, "rconpass1234", answer.hash)),
		                    1));
		last = Answers();
		ASSERT_FALSE(last.empty());
		EXPECT_EQ(last.back().name, "rcon2Complete");
		EXPECT_FALSE(Has(last, wrongProof));
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
