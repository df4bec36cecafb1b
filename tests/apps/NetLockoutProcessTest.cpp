// Cheap streams against the real dedicated server that must not lock others out: junk that drains
// the answers newcomers need, wrong rcon2 proofs from many addresses, one address taking every
// slot, and a client whose port keeps changing flooding the server's log.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "engine/cvars/CVar.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LoopbackTestClient.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class NetLockoutProcessTest : public ::testing::Test {
public:
	// The test client's channel copies with the library's processor.
	static void SetUpTestSuite() { LibTest::SetUpTestSuite(); }

protected:
	ProbeRun Probe(const std::string &mode, const std::vector<std::string> &extra = {}) {
		std::vector<std::string> args{mode, dedPath, demoPath, tmp.Path() + "/save", VELMOR_SOURCE_DIR};
		args.insert(args.end(), extra.begin(), extra.end());
		return RunNetProbe("lockout_probe.py", args);
	}

	ScopedTempDir tmp{"net-lockout"};
};

TEST_F(NetLockoutProcessTest, JunkFromManySourcesLeavesNewcomersTheirChallenge) {
	const ProbeRun run = Probe("junk");
	// Strangers are still told they have no connection, as far as the budget of notices goes.
	EXPECT_EQ(run.results, (std::vector<std::string>{"round 0 answered", "round 1 answered", "round 2 answered",
	                                                 "round 3 answered", "notices some"}))
	    << run.out;
}

TEST_F(NetLockoutProcessTest, WrongProofsFromManyAddressesDoNotShutOutTheAdministrator) {
	const ProbeRun run = Probe("rcon");
	EXPECT_EQ(run.results, (std::vector<std::string>{"wrong proofs refused 64",
	                                                 "admin print:adminwashere,rcon2Complete:"}))
	    << run.out;
	EXPECT_NE(run.out.find("authenticated remote console command accepted from 127.3.1.1"), std::string::npos)
	    << run.out;
}

// Spoofed sources, each within its own allowance, no longer spend a budget newcomers need.
TEST_F(NetLockoutProcessTest, AChallengeFloodFromManyAddressesLeavesNewcomersTheirChallenge) {
	const ProbeRun run = Probe("challenges");
	EXPECT_EQ(run.results, (std::vector<std::string>{"newcomers answered 10 of 10", "flood kept its rate"})) << run.out;
}

TEST_F(NetLockoutProcessTest, AnRcon2ChallengeFloodLeavesTheAdministratorsChallengeUntilItsProof) {
	for (const char *mode : {"rcon2flood100", "rcon2flood600"}) {
		const ProbeRun run = Probe(mode);
		EXPECT_EQ(run.results, (std::vector<std::string>{"admin answered 3 of 3"})) << mode << "\n" << run.out;
	}
}

TEST_F(NetLockoutProcessTest, OneAddressHoldsNoMoreSlotsThanItsCap) {
	struct Case {
		const char *name;
		std::vector<std::string> extra;
		std::vector<std::string> expected;
	};
	const std::string full = "print 0 #str_04845";
	const Case cases[] = {
	    // Loopback is a LAN address: capped only when the LAN cap is set.
	    {"LAN cap 3",
	     {"+set", "net_serverLANClientsPerAddress", "3"},
	     {"join 0: connectResponse slot=0 roster=ok", "join 1: connectResponse slot=1 roster=ok",
	      "join 2: connectResponse slot=2 roster=ok", "join 3: " + full, "join 4: " + full,
	      "other address: connectResponse slot=3 roster=ok", "reconnect: connectResponse slot=0 roster=ok"}},
	    {"LAN addresses exempt by default",
	     {},
	     {"join 0: connectResponse slot=0 roster=ok", "join 1: connectResponse slot=1 roster=ok",
	      "join 2: connectResponse slot=2 roster=ok", "join 3: connectResponse slot=3 roster=ok",
	      "join 4: connectResponse slot=4 roster=ok", "other address: connectResponse slot=5 roster=ok",
	      "reconnect: connectResponse slot=0 roster=ok"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const ProbeRun run = Probe("slots", c.extra);
		EXPECT_EQ(run.results, c.expected) << run.out;
	}
}

TEST_F(NetLockoutProcessTest, AClientAlternatingTwoPortsDoesNotFloodTheLog) {
	ScopedConsoleSystems console;
	kaCVar::RegisterStaticVars();
	const int port = FreeUdpPort();
	ASSERT_NE(port, 0);
	DedServer ded;
	ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", tmp.Path(), "+set", "net_master0",
	                       "", "+set", "net_port", std::to_string(port), "+set", "developer", "1"}));
	ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
	ded.Type("spawnServer demo");
	ASSERT_TRUE(ded.WaitFor("Dedicated map ready")) << ded.out;

	uint32_t declChecksum = 0;
	kaLoopbackTestClient::reply_t reply;
	std::unique_ptr<kaLoopbackTestClient> client = JoinAndEnter(ded, port, declChecksum, 5, "127.6.0.1", {}, reply);
	ASSERT_NE(client, nullptr);
	ASSERT_TRUE(client->OpenSecondPort("127.6.0.1"));

	const std::string line = "fixing up a translated port";
	const size_t before = Count(ded.out, line);
	const int start = kaLoopbackTestClient::Now();
	const int datagrams = 400;
	for (int i = 0; i < datagrams; i++) {
		client->UseSecondPort(i % 2 == 0);
		client->SendEmpty();
		client->Poll(0);
	}
	client->UseSecondPort(false);
	client->SendEmpty();
	// A console line may run before datagrams already sent are read: wait for the first report
	// itself, then let the server take the rest.
	ASSERT_TRUE(ded.WaitFor(line, before + 1, 30000)) << ded.out;
	ASSERT_TRUE(ded.Run("echo settled")) << ded.out;
	const int elapsedSeconds = (kaLoopbackTestClient::Now() - start) / 1000;
	const size_t lines = Count(ded.out, line) - before;
	// The move is still reported, but at most once a second, whatever the client sends.
	EXPECT_GE(lines, 1u) << ded.out;
	EXPECT_LE(lines, static_cast<size_t>(elapsedSeconds + 2)) << ded.out;
	// The client kept its slot through every move.
	EXPECT_EQ(Count(ded.out, "#str_07138"), 0u) << ded.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
