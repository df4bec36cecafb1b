// The remote console client on an injected clock against a scripted loopback server: the rcon2
// exchange, its reply checks, resends and time-outs, the legacy request and the password check.

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/Rcon2.h"
#include "engine/net/client/AsyncClient.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// Waits (within a generous guard) until a UDP socket of this process bound to port has a datagram
// to read: a loaded machine may deliver a loopback datagram some time after it was sent.
bool AwaitDatagramOnPort(int port) {
	// The caller knows only a port number, so the descriptors listed in /proc/self/fd are searched
	// for UDP sockets bound to it. The descriptors are borrowed: they are polled here but stay
	// open for their owners.
	std::vector<pollfd> sockets;
	if (DIR *fds = opendir("/proc/self/fd")) {
		while (const dirent *entry = readdir(fds)) {
			const int fd = atoi(entry->d_name);
			sockaddr_storage address{};
			// getsockname and getsockopt overwrite the lengths they are given, so both are set
			// afresh for each descriptor.
			socklen_t length = sizeof(address);
			int type = 0;
			socklen_t typeLength = sizeof(type);
			// The entries "." and ".." would come out of atoi as descriptor 0, so the name is
			// tested too. The directory's own descriptor is left out, and getsockopt fails on
			// anything that is not a socket.
			if (entry->d_name[0] == '.' || fd == dirfd(fds) ||
			    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM ||
			    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
				continue;
			}
			// Ports are stored in network byte order, hence ntohs. Another address family gives
			// -1, which matches no port.
			const int bound = address.ss_family == AF_INET
			                      ? ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port)
			                      : address.ss_family == AF_INET6
			                            ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port)
			                            : -1;
			if (bound == port) {
				sockets.push_back(pollfd{fd, POLLIN, 0});
			}
		}
		closedir(fds);
	}
	// Without the empty test, poll would sleep the full 30 seconds on no descriptors. A time-out
	// (0) and an error (-1) both count as no datagram.
	return !sockets.empty() && poll(sockets.data(), sockets.size(), 30000) > 0;
}

int clientNow = 0;
int ClientClock() {
	return clientNow;
}

bool randomAvailable = true;
// Fills the buffer with 0xA0, 0xA1 and so on, the same at each call, so a 16-byte nonce is always
// 0xA0 to 0xAF and the tests can build the packets they expect. With randomAvailable off it fails
// and leaves the buffer untouched.
bool FakeRandom(void *buffer, size_t length) {
	if (!randomAvailable) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		static_cast<uint8_t *>(buffer)[i] = static_cast<uint8_t>(0xA0 + i);
	}
	return true;
}

// Keeps the password verdicts and the console text the client hands to the game, in order of
// arrival, so a test can also see that nothing has arrived yet.
class VerifyGame : public RecordingGame {
public:
	void RemoteConsolePasswordResult(bool accepted) override { results.push_back(accepted); }
	void ShowRemoteConsoleOutput(const char *text) override { shown.push_back(text); }
	std::vector<bool> results;
	std::vector<std::string> shown;
};

using ScriptedServer = UdpPeer;

// The explicit length keeps zero bytes, which hashes and packets may contain, from ending the
// string early.
std::string Bytes(const uint8_t *data, size_t length) {
	return std::string(reinterpret_cast<const char *>(data), length);
}

std::string Repeat(char c, size_t n) {
	return std::string(n, c);
}

// Exactly 12 bytes, the shortest password an rcon2 request accepts; the refusal test uses one of
// 11.
const char *const PASSWORD = "twelve bytes";
// The salt and the two server nonces repeat different letters, so a field put in another's place
// changes the expected bytes.
const std::string SALT = Repeat('s', 16);
const std::string SERVER_NONCE = Repeat('n', 16);
const std::string SERVER_NONCE2 = Repeat('m', 16);

class AsyncClientRemoteConsoleTest : public LibTest {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		savedClock = kaAsyncClient::milliseconds;
		savedRandom = kaAsyncClient::secureRandom;
		// The clock and random source are static members of the client class, so they are saved
		// and replaced before the client is built, and put back only after it is destroyed.
		kaAsyncClient::milliseconds = ClientClock;
		kaAsyncClient::secureRandom = FakeRandom;
		randomAvailable = true;
		clientNow = 100000;
		client = std::make_unique<kaAsyncClient>();
		ASSERT_GE(server.fd, 0);
		cvarSystem->SetCVarString("net_clientRemoteConsoleAddress", va("127.0.0.1:%d", server.port));
		cvarSystem->SetCVarString("net_clientRemoteConsolePassword", PASSWORD);
		cvarSystem->SetCVarString("net_clientUseLegacyRcon", "0");
		client->RunFrame(false);
	}
	void TearDown() override {
		client->ClosePort();
		client.reset();
		cvarSystem->SetCVarString("net_clientRemoteConsoleAddress", "localhost");
		cvarSystem->SetCVarString("net_clientRemoteConsolePassword", "");
		cvarSystem->SetCVarString("net_clientUseLegacyRcon", "0");
		kaAsyncClient::milliseconds = savedClock;
		kaAsyncClient::secureRandom = savedRandom;
	}

	// The clock moves before each frame runs, so Frames(10, 100) ends 1000 ms later, and Frames(1,
	// 0) runs one frame at the present time.
	void Frames(int count, int step) {
		for (int i = 0; i < count; i++) {
			clientNow += step;
			client->RunFrame(false);
		}
	}
	// Sends to the client and lets one frame read it.
	void Deliver(const std::string &packet, const ScriptedServer &from) {
		// Waiting for the datagram before the frame matters, because a frame run too early would
		// find nothing to read. Each delivery also moves the clock by 1 ms, which the timing tests
		// have to count.
		from.SendTo(client->clientPort.GetPort(), packet);
		EXPECT_TRUE(AwaitDatagramOnPort(client->clientPort.GetPort()));
		Frames(1, 1);
	}
	std::string ClientNonce() const {
		// This draws no new randomness: FakeRandom repeats itself, so the result equals the nonce
		// in the client's request. It needs randomAvailable to be true.
		uint8_t nonce[16];
		FakeRandom(nonce, sizeof(nonce));
		return Bytes(nonce, sizeof(nonce));
	}
	std::string RequestHash(const char *command) const {
		uint8_t hash[32];
		kaRcon2::HashRequest(command, hash);
		return Bytes(hash, sizeof(hash));
	}
	std::string ChallengeResponse(const char *command, uint32_t iterations) const {
		// After the packet name come the version byte, the echoed client nonce, the server nonce,
		// the salt, the iteration count, the second server nonce and the hash of the command. The
		// client compares the echoes and the count with its own request.
		return Packet("rcon2ChallengeResponse", std::string(1, '\x01') + ClientNonce() + SERVER_NONCE + SALT +
		                                            Le32(iterations) + SERVER_NONCE2 + RequestHash(command));
	}
	std::string Complete() const { return Packet("rcon2Complete", std::string(1, '\x01') + ClientNonce() + SERVER_NONCE); }
	std::string Print(int opcode, const std::string &text) const { return Packet("print", Le32(opcode) + Str(text)); }
	// The rcon2 request for the command, answered with a good challenge response; the proof is sent.
	void ToProof(const char *command) {
		// Earlier packets are thrown away first, so the count of one below covers this request
		// alone. The proof is left unread on the server's socket for the caller to drain.
		server.Drain();
		client->RemoteConsole(command);
		ASSERT_EQ(server.Drain().size(), 1u);
		Deliver(ChallengeResponse(command, kaRcon2::ITERATIONS), server);
	}
	// Nonzero while a request to the scripted server is running, and zero once it has completed,
	// failed or timed out.
	int Mode() const {
		// The state is private; the dispatch's peer test reveals whether a request runs.
		netadr_t peer = {};
		EXPECT_TRUE(Sys_StringToNetAdr(va("127.0.0.1:%d", server.port), &peer, false));
		return client->IsRemoteConsolePeer(peer);
	}

	ScopedConsoleSystems consoleSystems;
	ScriptedServer server;
	std::unique_ptr<kaAsyncClient> client;
	kaAsyncClient::milliseconds_t savedClock = nullptr;
	kaAsyncClient::secureRandom_t savedRandom = nullptr;
};

TEST_F(AsyncClientRemoteConsoleTest, AnRcon2ExchangeSendsTheChallengeThenTheProofAndEndsOnCompletion) {
	client->RemoteConsole("echo hi");
	std::vector<std::string> sent = server.Drain();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0], Packet("rcon2Challenge", std::string(1, '\x01') + ClientNonce() + RequestHash("echo hi")));

	Deliver(ChallengeResponse("echo hi", kaRcon2::ITERATIONS), server);
	sent = server.Drain();
	ASSERT_EQ(sent.size(), 1u);
	uint8_t verifier[32];
	uint8_t proof[32];
	ASSERT_TRUE(kaRcon2::DeriveVerifier(PASSWORD, reinterpret_cast<const uint8_t *>(SALT.data()), verifier));
	const std::string nonce = ClientNonce();
	// The proof covers all three nonces and the command hash, keyed by the verifier. The temporary
	// string from RequestHash lives until the call returns, so its data pointer stays valid.
	kaRcon2::ComputeProof(verifier, reinterpret_cast<const uint8_t *>(nonce.data()),
	                      reinterpret_cast<const uint8_t *>(SERVER_NONCE.data()),
	                      reinterpret_cast<const uint8_t *>(SERVER_NONCE2.data()),
	                      reinterpret_cast<const uint8_t *>(RequestHash("echo hi").data()), proof);
	EXPECT_EQ(sent[0], Packet("rcon2", std::string(1, '\x01') + nonce + SERVER_NONCE + Str("echo hi") +
	                                       Bytes(proof, sizeof(proof))));
	EXPECT_EQ(sent[0].find(PASSWORD), std::string::npos);

	// Output while the proof waits is shown; a completion from another port is not the peer's.
	VerifyGame game;
	Deliver(Print(PRINT_CODE_RCON, "hi"), server);
	EXPECT_EQ(game.shown, std::vector<std::string>{"hi"});
	// The stranger shares the server's loopback address and differs only in port, so this checks
	// that the client compares ports as well.
	ScriptedServer stranger;
	Deliver(Complete(), stranger);
	EXPECT_TRUE(Mode());
	Deliver(Complete(), server);
	EXPECT_FALSE(Mode());
	// Three seconds are well past the one-second resend interval, so a proof still waiting would
	// show up here.
	Frames(30, 100);
	EXPECT_TRUE(server.Drain().empty());
	EXPECT_EQ(Common().Output().find("timed out"), std::string::npos);
}

TEST_F(AsyncClientRemoteConsoleTest, MalformedChallengeResponsesAreIgnoredAndTheChallengeResentAfterASecond) {
	client->RemoteConsole("echo hi");
	const std::string challenge = server.Drain().at(0);
	const std::string good = ChallengeResponse("echo hi", kaRcon2::ITERATIONS);
	std::string wrongVersion = good;
	// The version byte follows a two-byte header and the name with its terminating zero. sizeof
	// counts that zero, giving 23, so the index is 25.
	wrongVersion[2 + sizeof("rcon2ChallengeResponse")] = '\x02';
	// One byte short, one byte long, and version 2 instead of 1.
	for (const std::string &bad : {good.substr(0, good.size() - 1), good + "x", wrongVersion}) {
		Deliver(bad, server);
	}
	EXPECT_TRUE(server.Drain().empty());
	EXPECT_TRUE(Mode());
	// A malformed packet is dropped silently and the request goes on; only a well-formed response
	// with wrong contents ends it with a warning.
	EXPECT_FALSE(Common().Warned("invalid rcon2 challenge response"));
	// The three deliveries took 3 ms, so these frames end at 903 ms, before the resend is due. The
	// next one reaches 1003 ms and sends the same challenge again, byte for byte.
	Frames(9, 100);
	EXPECT_TRUE(server.Drain().empty());
	Frames(1, 100);
	EXPECT_EQ(server.Drain(), std::vector<std::string>{challenge});
}

TEST_F(AsyncClientRemoteConsoleTest, ChallengeResponsesThatDoNotMatchTheRequestEndItWithAWarning) {
	struct Case {
		const char *name;
		std::string packet;
	};
	const std::string body = ClientNonce() + SERVER_NONCE + SALT;
	const std::vector<Case> cases = {
	    {"iterations", ChallengeResponse("echo hi", 100000)},
	    {"hash echo", ChallengeResponse("echo other", kaRcon2::ITERATIONS)},
	    {"nonce echo", Packet("rcon2ChallengeResponse", std::string(1, '\x01') + Repeat('x', 16) + SERVER_NONCE +
	                                                        SALT + Le32(kaRcon2::ITERATIONS) + SERVER_NONCE2 +
	                                                        RequestHash("echo hi"))},
	};
	for (const Case &c : cases) {
		Common().Clear();
		client->RemoteConsole("echo hi");
		// Discards the challenge, so the last check of the loop would catch a proof sent in reply
		// to the bad response.
		server.Drain();
		Deliver(c.packet, server);
		EXPECT_TRUE(Common().Warned("invalid rcon2 challenge response")) << c.name;
		EXPECT_FALSE(Mode()) << c.name;
		EXPECT_TRUE(server.Drain().empty()) << c.name;
	}
}

TEST_F(AsyncClientRemoteConsoleTest, ASilentServerGetsAChallengeEverySecondUntilTheRequestTimesOut) {
	client->RemoteConsole("echo hi");
	// The first challenge goes out at once and the resends follow at one-second steps. Nine
	// resends before the ten-second limit make 10 packets, and one more sent right at the limit
	// makes 11.
	size_t challenges = server.Drain().size();
	// 110 frames of 100 ms cover 11 seconds, enough to pass the limit.
	for (int i = 0; i < 110; i++) {
		Frames(1, 100);
		challenges += server.Drain().size();
	}
	EXPECT_GE(challenges, 10u);
	EXPECT_LE(challenges, 11u);
	EXPECT_NE(Common().Output().find("remote console request timed out\n"), std::string::npos);
	EXPECT_FALSE(Mode());
	Frames(20, 100);
	EXPECT_TRUE(server.Drain().empty());
}

TEST_F(AsyncClientRemoteConsoleTest, TheProofIsResentUntilCompletionAndAClockGoingBackEndsTheRequest) {
	ToProof("echo hi");
	const std::string proof = server.Drain().at(0);
	Frames(10, 100);
	EXPECT_EQ(server.Drain(), std::vector<std::string>{proof});

	// With the clock behind the request's start, elapsed time means nothing, so the client ends
	// the request instead of waiting for the clock to catch up.
	clientNow -= 5000;
	Frames(1, 0);
	EXPECT_NE(Common().Output().find("remote console request timed out\n"), std::string::npos);
	EXPECT_FALSE(Mode());
}

TEST_F(AsyncClientRemoteConsoleTest, RequestsThatCannotStartSendNothing) {
	struct Case {
		const char *password;
		const char *command;
		bool random;
		const char *text;
	};
	// One byte over the 1023-byte maximum. The string must outlive the table, which holds only a
	// pointer to its characters.
	const std::string tooLong(1024, 'x');
	const Case cases[] = {
	    {"eleven byte", "echo hi", true, "rcon2 requires a password of at least 12 bytes.\n"},
	    {"", "echo hi", true, "Set net_clientRemoteConsolePassword before using rcon.\n"},
	    {PASSWORD, "", true, "usage: rcon <command> (maximum 1023 bytes)\n"},
	    {PASSWORD, tooLong.c_str(), true, "usage: rcon <command> (maximum 1023 bytes)\n"},
	    {PASSWORD, "echo hi", false, "OS secure random unavailable; rcon2 request cancelled"},
	};
	for (const Case &c : cases) {
		Common().Clear();
		cvarSystem->SetCVarString("net_clientRemoteConsolePassword", c.password);
		randomAvailable = c.random;
		client->RemoteConsole(c.command);
		// Some refusals are printed and others are warnings, so either form is accepted.
		EXPECT_TRUE(Common().Output().find(c.text) != std::string::npos || Common().Warned(c.text)) << c.text;
		EXPECT_FALSE(Mode()) << c.text;
		// Runs 1.5 seconds, past the resend interval, so a request that had been started by
		// mistake would show itself.
		Frames(15, 100);
		EXPECT_TRUE(server.Drain().empty()) << c.text;
	}
	// An address that does not resolve.
	randomAvailable = true;
	cvarSystem->SetCVarString("net_clientRemoteConsolePassword", PASSWORD);
	cvarSystem->SetCVarString("net_clientRemoteConsoleAddress", "no such host.invalid");
	client->RemoteConsole("echo hi");
	EXPECT_NE(Common().Output().find("Couldn't resolve remote console address \"no such host.invalid\""),
	          std::string::npos);
}

TEST_F(AsyncClientRemoteConsoleTest, ALegacyRequestCarriesThePasswordOnceAndIsNeverResent) {
	cvarSystem->SetCVarString("net_clientUseLegacyRcon", "1");
	// Five bytes, under the rcon2 minimum: the length rule does not apply to the legacy request.
	cvarSystem->SetCVarString("net_clientRemoteConsolePassword", "short");
	client->RemoteConsole("echo hi");
	EXPECT_TRUE(Common().Warned("sending legacy rcon password as plaintext because net_clientUseLegacyRcon is enabled"));
	EXPECT_EQ(server.Drain(), std::vector<std::string>{Packet("rcon", Str("short") + Str("echo hi"))});
	VerifyGame game;
	Deliver(Print(PRINT_CODE_RCON, "hi"), server);
	EXPECT_EQ(game.shown, std::vector<std::string>{"hi"});
	// Twelve seconds cover every point where an rcon2 request would resend, and the time-out as
	// well. Draining after each frame shows that the password went out just once.
	for (int i = 0; i < 120; i++) {
		Frames(1, 100);
		EXPECT_TRUE(server.Drain().empty());
	}
	EXPECT_NE(Common().Output().find("remote console request timed out\n"), std::string::npos);
}

TEST_F(AsyncClientRemoteConsoleTest, ThePasswordCheckIsAnsweredByTheTargetsKeyOrFailsOnItsOwn) {
	VerifyGame game;
	// No password: the check never gets a target and fails in the next frame.
	cvarSystem->SetCVarString("net_clientRemoteConsolePassword", "");
	client->RemoteConsole("verifyRconPass");
	// The failure is not reported from inside RemoteConsole: the check stays pending until the
	// next frame delivers the result.
	EXPECT_TRUE(client->RconVerifyPending());
	Frames(1, 10);
	EXPECT_EQ(game.results, std::vector<bool>{false});
	EXPECT_FALSE(client->RconVerifyPending());

	struct Case {
		int opcode;
		const char *key;
		bool accepted;
	};
	cvarSystem->SetCVarString("net_clientRemoteConsolePassword", PASSWORD);
	for (const Case &c : {Case{PRINT_CODE_RCON, "#str_107250", true}, Case{PRINT_CODE_STATUS, "#str_04847", false},
	                      Case{PRINT_CODE_STATUS, "#str_104847", false}}) {
		game.results.clear();
		ToProof("verifyRconPass");
		ScriptedServer stranger;
		// The right key from the wrong port must leave the check pending, otherwise any sender
		// could settle it.
		Deliver(Print(c.opcode, c.key), stranger);
		EXPECT_TRUE(client->RconVerifyPending()) << c.key;
		Deliver(Print(c.opcode, c.key), server);
		EXPECT_EQ(game.results, std::vector<bool>{c.accepted}) << c.key;
		EXPECT_FALSE(client->RconVerifyPending()) << c.key;
		// Ends the exchange so that the next case starts with no request running.
		Deliver(Complete(), server);
	}

	// An unanswered check fails once ten seconds have passed.
	game.results.clear();
	ToProof("verifyRconPass");
	// With the 1 ms of the delivery in ToProof these frames reach 9.901 seconds, still inside the
	// limit. Two more reach 10.101 seconds, and the check fails.
	Frames(99, 100);
	EXPECT_TRUE(game.results.empty());
	Frames(2, 100);
	EXPECT_EQ(game.results, std::vector<bool>{false});
}

TEST_F(AsyncClientRemoteConsoleTest, EveryScratchBufferHoldingASecretIsWiped) {
	// The observer is a lambda without captures, so it can reach these lists only because they are
	// static. Being static they also outlast the test, so they are cleared before use.
	static std::vector<std::string> dirty;
	static std::vector<std::string> seen;
	dirty.clear();
	seen.clear();
	const kaRcon2::wipeObserver_t saved = kaRcon2::wipeObserver;
	// Notes each reported buffer by name, and lists it as dirty at its first byte that is not
	// zero.
	kaRcon2::wipeObserver = [](const char *what, const void *buffer, size_t length) {
		seen.push_back(what);
		for (size_t i = 0; i < length; i++) {
			if (static_cast<const uint8_t *>(buffer)[i] != 0) {
				dirty.push_back(what);
				return;
			}
		}
	};
	ToProof("echo hi");
	Deliver(Complete(), server);
	kaRcon2::wipeObserver = saved;
	EXPECT_TRUE(dirty.empty());
	// An empty dirty list would also result if no buffer were ever reported, so the four expected
	// names must have been seen.
	for (const char *what : {"packet", "verifier", "salt", "second server nonce"}) {
		EXPECT_NE(std::find(seen.begin(), seen.end(), what), seen.end()) << what;
	}
	EXPECT_FALSE(Mode());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
