// Connectionless packets on the server: dispatch by name, what a stranger is answered and how
// large, and the answer limiter.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/server/AsyncServer.h"
#include "lib/bitmsg/BitMsg.h"
#include "platform/Port.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// The port is fixed, so two requesters built here differ by address alone.
netadr_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
	return MakeIPv4(a, b, c, d, 27000);
}

// Copies head into the leading bytes and last into byte 15. The value-initialised struct leaves
// the bytes between at zero, so head may hold at most 16 entries.
netadr_t Ip6(std::vector<uint8_t> head, uint8_t last) {
	netadr_t adr{};
	adr.type = NA_IP6;
	for (size_t i = 0; i < head.size(); i++) {
		adr.ip6[i] = head[i];
	}
	adr.ip6[15] = last;
	adr.port = 27000;
	return adr;
}

// Tests that go through sockets advance nowMsec and let Exchange run a frame. The pure limiter
// tests open no port, call the server directly and move server->realTime by hand.
class ConnectionlessTest : public LibTest {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		server = std::make_unique<kaAsyncServer>();
		server->realTime = 10000;
	}
	void TearDown() override { server.reset(); }

	// The ASSERT macros return from this helper only, so a failed bind is recorded but the calling
	// test keeps running.
	void OpenPorts() {
		ASSERT_TRUE(server->port.InitForPort(0));
		ASSERT_TRUE(client.InitForPort(0));
		server->UpdateTime(0);
	}

	// Sends the bytes, runs one server frame and returns every answer.
	std::vector<std::string> Exchange(const std::string &bytes) {
		client.SendPacket(server->GetBoundAdr(), bytes.data(), static_cast<int>(bytes.size()));
		// A millisecond per exchange keeps a burst of calls inside one limiter second. Tests that
		// need a fresh window add 2000 themselves.
		nowMsec += 1;
		server->RunFrame(false);
		std::vector<std::string> answers;
		uint8_t buffer[MAX_MESSAGE_SIZE];
		netadr_t from;
		int size = 0;
		// Reads until the socket is empty, so an unexpected second answer is counted here rather
		// than turning up in the next exchange.
		while (client.GetPacket(from, buffer, size, sizeof(buffer))) {
			answers.emplace_back(reinterpret_cast<char *>(buffer), size);
		}
		return answers;
	}

	// Every granted try spends budget on the server, so earlier calls in the same second lower
	// what a later call returns.
	int Allowed(const netadr_t &from, bool information, int tries) {
		int allowed = 0;
		for (int i = 0; i < tries; i++) {
			allowed += server->AllowConnectionlessResponse(from, information) ? 1 : 0;
		}
		return allowed;
	}

	// Members are built in this order and destroyed in reverse. TearDown drops the server before
	// any of them goes, so the console systems and the clock outlive it.
	ScopedConsoleSystems consoleSystems;
	std::unique_ptr<kaAsyncServer> server;
	kaPort client;
	ScopedServerClock clock{50000};
};

// Four zero bytes, then the string id. The length 11 is its 10 characters plus the terminating
// zero, which has to be in the expected bytes.
const std::string notice = Packet("print", std::string("\0\0\0\0", 4) + std::string("#str_04849", 11));

TEST_F(ConnectionlessTest, AnInactiveServerTellsOnlyWouldBePlayersThatNoGameRuns) {
	OpenPorts();
	struct Case {
		const char *name;
		std::string request;
		bool answered;
	};
	const std::string four("\x01\x02\x03\x04", 4);
	// The payload length decides as much as the name: challenge is answered with exactly 4 bytes,
	// not with 5 or 2, and connect is answered with 20 but not with 19. Names match without regard
	// to case.
	const Case cases[] = {
	    {"challenge", Packet("challenge", four), true},
	    {"upper-case challenge", Packet("CHALLENGE", four), true},
	    {"connect", Packet("connect", std::string(20, '\x01')), true},
	    {"older challenge layout", Packet("challenge", four + "x"), false},
	    {"cut challenge", Packet("challenge", "ab"), false},
	    {"cut connect", Packet("connect", std::string(19, '\x01')), false},
	    {"unknown name", Packet("hello", four), false},
	    {"bare head", "\xFF\xFF", false},
	    {"pureClient", Packet("pureClient", four + four), false},
	    {"getInfo", Packet("getInfo", four), false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		nowMsec += 2000; // a fresh limiter window each time
		const std::vector<std::string> answers = Exchange(c.request);
		if (c.answered) {
			ASSERT_EQ(answers.size(), 1u);
			EXPECT_EQ(answers[0], notice);
			// 23 is 2 head bytes, 6 for "print" with its terminator, 4 for the zero code and 11
			// for the string id.
			EXPECT_EQ(answers[0].size(), 23u);
		} else {
			EXPECT_TRUE(answers.empty());
		}
	}
}

TEST_F(ConnectionlessTest, TheInactiveNoticeStaysBehindTheLimiter) {
	OpenPorts();
	const std::string request = Packet("challenge", std::string("\x01\x02\x03\x04", 4));
	int answered = 0;
	// The five requests come a millisecond apart from one address, so they share a window and the
	// fifth gets nothing.
	for (int i = 0; i < 5; i++) {
		answered += static_cast<int>(Exchange(request).size());
	}
	EXPECT_EQ(answered, 4);
}

TEST_F(ConnectionlessTest, AStrangerOnTheChannelIsToldToDisconnectOnlyWhenThatIsNoLarger) {
	OpenPorts();
	server->active = true;
	struct Case {
		int size;
		bool answered;
	};
	// The disconnect answer is 13 bytes: 2 of head plus "disconnect" and its terminator. Junk of
	// 12 bytes would draw a larger reply and stays unanswered, while 13 is the first size that
	// gets one.
	const Case cases[] = {{3, false}, {6, false}, {12, false}, {13, true}, {40, true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size);
		nowMsec += 2000;
		// The filler is not 0xFF, so the datagram lacks the connectionless head and is taken as
		// channel traffic.
		std::string junk(static_cast<size_t>(c.size), '\x11');
		const std::vector<std::string> answers = Exchange(junk);
		if (c.answered) {
			ASSERT_EQ(answers.size(), 1u);
			EXPECT_EQ(answers[0], Packet("disconnect", ""));
			EXPECT_LE(answers[0].size(), static_cast<size_t>(c.size));
		} else {
			EXPECT_TRUE(answers.empty());
		}
	}
	// Admission requests reach their handlers.
	const std::vector<std::string> challenge = Exchange(Packet("challenge", std::string("\x01\x02\x03\x04", 4)));
	ASSERT_EQ(challenge.size(), 1u);
	// Compares only the first 20 bytes, the head and the name with its terminator; what follows is
	// left unchecked.
	EXPECT_EQ(challenge[0].compare(0, 20, Packet("challengeResponse", "")), 0);
}

TEST_F(ConnectionlessTest, ADatagramLargerThanAMessageIsDropped) {
	OpenPorts();
	server->active = true;
	std::string huge = Packet("challenge", std::string("\x01\x02\x03\x04", 4));
	huge.resize(MAX_MESSAGE_SIZE + 1, '\x20');
	// The limit is inclusive: junk of exactly MAX_MESSAGE_SIZE bytes still gets its one answer,
	// and one byte more gets none.
	std::string big = std::string(MAX_MESSAGE_SIZE, '\x11');
	EXPECT_TRUE(Exchange(huge).empty());
	EXPECT_EQ(Exchange(big).size(), 1u);
}

TEST_F(ConnectionlessTest, PrintOOBLayout) {
	OpenPorts();
	netadr_t to = client.GetAdr();
	server->PrintOOB(to, PRINT_CODE_PROTOCOL, "server uses protocol 2.42\n");
	uint8_t buffer[256];
	netadr_t from;
	int size = 0;
	ASSERT_TRUE(client.GetPacket(from, buffer, size, sizeof(buffer)));
	// The code travels as four bytes, lowest first, so 1 becomes 01 00 00 00. The text counts 27
	// because its terminating zero is sent too.
	EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size),
	          Packet("print", std::string("\x01\0\0\0", 4) + std::string("server uses protocol 2.42\n", 27)));
}

TEST_F(ConnectionlessTest, LimiterAnswersPerAddressAndPerSecond) {
	struct Case {
		const char *name;
		netadr_t from;
		bool information;
		int allowed;
	};
	const Case cases[] = {
	    {"internet information", Ip(203, 0, 113, 9), true, 16},
	    {"LAN information", Ip(192, 168, 1, 9), true, 32},
	    {"other answers", Ip(203, 0, 113, 9), false, 4},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The first and third cases share an address, so the clock must leave the old window
		// before each case. Forty tries exceed even the largest allowance, 32.
		server->realTime += 5000;
		EXPECT_EQ(Allowed(c.from, c.information, 40), c.allowed);
	}
	// A new second gives the address its budget back.
	server->realTime += 999;
	// The last case opened its window at 25000. At 25999 the address is still refused, and at
	// 26000 it has all four answers again, so the refused try did not prolong the window.
	EXPECT_EQ(Allowed(Ip(203, 0, 113, 9), false, 1), 0);
	server->realTime += 1;
	EXPECT_EQ(Allowed(Ip(203, 0, 113, 9), false, 4), 4);
}

TEST_F(ConnectionlessTest, LimiterCapsEveryRequesterTogether) {
	int information = 0;
	int other = 0;
	// The clock stands still, so all requests fall in one second. Alone, 100 addresses could take
	// 1600 information answers and 400 others; the shared caps stop them at 512 and 256, counted
	// separately though the calls alternate.
	for (int a = 0; a < 100; a++) {
		information += Allowed(Ip(203, 0, 113, static_cast<uint8_t>(a)), true, 16);
		other += Allowed(Ip(198, 51, 100, static_cast<uint8_t>(a)), false, 4);
	}
	EXPECT_EQ(information, 512);
	EXPECT_EQ(other, 256);
}

TEST_F(ConnectionlessTest, OneIPv6NetworkIsOneRequesterButLinkLocalAddressesAreNot) {
	const std::vector<uint8_t> net = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2};
	EXPECT_EQ(Allowed(Ip6(net, 1), false, 3), 3);
	// The first eight bytes match, so this address draws on the same four answers: three are spent
	// and one is left. Changing the eighth byte below makes a new requester.
	EXPECT_EQ(Allowed(Ip6(net, 2), false, 3), 1);
	std::vector<uint8_t> otherNet = net;
	otherNet[7] = 3;
	EXPECT_EQ(Allowed(Ip6(otherNet, 1), false, 4), 4);

	// Link-local hosts all share this prefix, so the whole address counts and each host gets its
	// own four.
	const std::vector<uint8_t> linkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(Allowed(Ip6(linkLocal, 1), false, 4), 4);
	EXPECT_EQ(Allowed(Ip6(linkLocal, 2), false, 4), 4);
}

TEST_F(ConnectionlessTest, ANewRequesterTakesTheOldestRecord) {
	// Fills every record with a distinct host, 7 first, then 0 to 6, then 8 upwards. This holds
	// only while MAX_RESPONSE_LIMITS is at most 250; beyond that, host 250 would no longer be a
	// newcomer below.
	for (int a = 0; a < MAX_RESPONSE_LIMITS; a++) {
		server->realTime += 1;
		// Address 7 started its window first; each later one a millisecond later.
		const uint8_t host = static_cast<uint8_t>(a == 0 ? 7 : (a <= 7 ? a - 1 : a));
		ASSERT_TRUE(server->AllowConnectionlessResponse(Ip(203, 0, 113, host), false));
	}
	// Host 7 spent one answer in the loop, so three remain. Using them up makes a record inherited
	// with its old count visible, since the newcomer would then get nothing.
	ASSERT_EQ(Allowed(Ip(203, 0, 113, 7), false, 3), 3);
	ASSERT_EQ(Allowed(Ip(203, 0, 113, 7), false, 1), 0);
	// The newcomer takes 7's record and starts at zero; 7 comes back with a fresh one.
	EXPECT_EQ(Allowed(Ip(203, 0, 113, 250), false, 5), 4);
	int holders = 0;
	// All addresses here share their first three bytes, so the last one is enough to recognise
	// host 7.
	for (const responseLimit_s &record : server->responseLimits) {
		holders += record.inUse && record.address.ip[3] == 7 ? 1 : 0;
	}
	EXPECT_EQ(holders, 0);
	EXPECT_EQ(Allowed(Ip(203, 0, 113, 7), false, 5), 4);
}

// 300 senders of junk channel datagrams, or of any other request, leave newcomers their challenge.
TEST_F(ConnectionlessTest, ChallengeAnswersKeepABudgetNoOtherAnswerCanTake) {
	// Maps n to 198.18.(n / 250).(n % 250 + 1), for example 300 to 198.18.1.51. Calls whose first
	// values lie 300 apart therefore use entirely different senders.
	auto fromMany = [this](int first, responseKind_t kind) {
		int allowed = 0;
		for (int n = first; n < first + 300; n++) {
			allowed += server->AllowConnectionlessAnswer(Ip(198, 18, static_cast<uint8_t>(n / 250),
			                                                 static_cast<uint8_t>(n % 250 + 1)),
			                                              kind)
			               ? 1
			               : 0;
		}
		return allowed;
	};
	auto challenges = [this](uint8_t host, int tries) {
		int allowed = 0;
		for (int i = 0; i < tries; i++) {
			allowed += server->AllowConnectionlessAnswer(Ip(203, 0, 113, host), RESPONSE_CHALLENGE) ? 1 : 0;
		}
		return allowed;
	};
	// The notices go first: their budget is a quarter of the others'.
	EXPECT_EQ(fromMany(0, RESPONSE_NOTICE), 64);
	// These senders are new and have spent nothing themselves, so the refusal comes from the
	// shared notice budget.
	EXPECT_EQ(fromMany(300, RESPONSE_NOTICE), 0);
	EXPECT_EQ(challenges(1, 5), 4);
	EXPECT_EQ(fromMany(600, RESPONSE_OTHER), 256);
	// Host 2 asks after both shared budgets have run out and still gets its full four.
	EXPECT_EQ(challenges(2, 5), 4);
	// Challenges from many senders are bounded by each one's own allowance only.
	EXPECT_EQ(fromMany(900, RESPONSE_CHALLENGE), 300);

	// A sender's own notice leaves it every answer it may have; the next second starts afresh.
	server->realTime += 1000;
	int notices = 0;
	for (int i = 0; i < 5; i++) {
		notices += server->AllowConnectionlessAnswer(Ip(203, 0, 113, 3), RESPONSE_NOTICE) ? 1 : 0;
	}
	EXPECT_EQ(notices, 4);
	EXPECT_EQ(challenges(3, 5), 4);
	// Host 3's four notices came out of the same shared 64, which leaves 60 for everyone else this
	// second.
	EXPECT_EQ(fromMany(0, RESPONSE_NOTICE), 64 - 4);
}

// Spoofed sources, each asking for one challenge a second, never use up a newcomer's answer,
// whatever their number; the newcomer's own allowance still holds.
TEST_F(ConnectionlessTest, AChallengeFloodFromManyAddressesLeavesANewcomerItsAnswer) {
	for (int sources : {300, 900, 3000}) {
		SCOPED_TRACE(sources);
		for (int second = 0; second < 3; second++) {
			server->realTime += 1000;
			int flood = 0;
			for (int n = 0; n < sources; n++) {
				flood += server->AllowConnectionlessAnswer(
				             Ip(198, 18, static_cast<uint8_t>(n / 250), static_cast<uint8_t>(n % 250 + 1)),
				             RESPONSE_CHALLENGE)
				             ? 1
				             : 0;
			}
			// Each source asks once a second, within its own allowance, so the whole flood is
			// answered even at 3000.
			EXPECT_EQ(flood, sources);
			int answered = 0;
			// The newcomer asks after the flood, when any shared budget would be gone. Six tries
			// give four answers, so its own limit still applies.
			for (int i = 0; i < 6; i++) {
				answered += server->AllowConnectionlessAnswer(Ip(203, 0, 113, static_cast<uint8_t>(second + 1)),
				                                              RESPONSE_CHALLENGE)
				                ? 1
				                : 0;
			}
			EXPECT_EQ(answered, 4);
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
