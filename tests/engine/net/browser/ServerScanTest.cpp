// The server browser's scan on an injected clock: query pacing, time-outs, the waits for master
// replies, answers that must be ignored or refused, and the end of LAN and internet scans.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/browser/ServerScan.h"
#include "engine/net/client/AsyncClient.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

// Reads the scan's internal counters and address list for the tests without changing them. It
// stands outside the file-scope namespace, so its name is a global one.
struct ServerScanTestAccess {
	static int Pending(const kaServerScan &scan) { return scan.pendingQueries.GetNumKeyVals(); }
	// The index of the next address to query, which is also the number of addresses queried so far
	// in this scan.
	static int Queried(const kaServerScan &scan) { return scan.nextQuery; }
	static const kaList<kaServerScan::inServer_t> &Addresses(const kaServerScan &scan) { return scan.netServers; }
	static int Scanned(const kaServerScan &scan) { return scan.scannedCount; }
};

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;
using Access = ServerScanTestAccess;

// Time seen by the scan. Tests move it by hand, so a deadline can be checked to the millisecond.
int scanNow = 0;
int ScanClock() {
	return scanNow;
}

class ServerScanTest : public LibTest {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		savedClock = kaAsyncClient::milliseconds;
		kaAsyncClient::milliseconds = ScanClock;
		scanNow = 50000;
		// Queries land here, whatever 127.0.0.x host they name.
		sink = OpenListener(sinkPort);
		ASSERT_GE(sink, 0);
		// The client and its port are shared by the whole process. The state found here decides
		// whether TearDown closes the port, so a port opened earlier stays open.
		portWasOpen = kaAsyncNetwork::client.clientPort.GetPort() != 0;
	}
	void TearDown() override {
		if (!portWasOpen) {
			kaAsyncNetwork::client.ClosePort();
		}
		close(sink);
		kaAsyncClient::milliseconds = savedClock;
	}

	// A distinct loopback host per number, all reaching the sink.
	std::string Address(int n) const {
		return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(2 + n % 250) + ":" +
		       std::to_string(sinkPort);
	}
	void AddAddresses(int count) {
		for (int i = 0; i < count; i++) {
			scan.AddServer(i, Address(i).c_str());
		}
	}
	// Called before NetScan, this lets the scan query at once instead of passing through
	// WAIT_ON_INIT. A failed assertion here leaves only this helper, and the test goes on.
	void OpenPort() { ASSERT_TRUE(kaAsyncNetwork::client.InitPort()); }
	// The challenge is a parameter so that a test can build an answer to an earlier scan.
	networkServer_t Answer(const std::string &address, int challenge, int clients = 0) {
		networkServer_t server;
		EXPECT_TRUE(Sys_StringToNetAdr(address.c_str(), &server.adr, false));
		server.challenge = challenge;
		server.clients = clients;
		server.serverInfo.Set("si_name", ("server " + address).c_str());
		return server;
	}
	// Answers with the current challenge and returns what InfoResponse returns. A 0 may be the
	// first server's index or an ignored answer, so tests also check Num().
	int Respond(const std::string &address, int clients = 0) {
		networkServer_t server = Answer(address, scan.GetChallenge(), clients);
		return scan.InfoResponse(server);
	}
	// The clock moves before the frame runs, so the frame sees the new time. Frame(0) runs a frame
	// without letting time pass.
	void Frame(int step) {
		scanNow += step;
		scan.RunFrame();
	}

	ScopedConsoleSystems consoleSystems;
	kaServerScan scan;
	int sink = -1;
	int sinkPort = 0;
	bool portWasOpen = false;
	kaAsyncClient::milliseconds_t savedClock = nullptr;
};

TEST_F(ServerScanTest, AddressesAreParsedDefaultedToTheServerPortAndKeptOnce) {
	Common().developer = true;
	// Without a port the address gets 28004, so the next call names the same server and is
	// dropped, and the first id, 1, is kept. Another port on the same host is a separate server.
	scan.AddServer(1, "127.0.0.3");
	scan.AddServer(2, "127.0.0.3:28004");
	scan.AddServer(3, "127.0.0.3:28005");
	scan.AddServer(4, "[::1]:28004");
	scan.AddServer(5, "not an address");
	// Text that does not parse is reported and skipped; a null address is skipped too.
	scan.AddServer(6, nullptr);
	const auto &list = Access::Addresses(scan);
	ASSERT_EQ(list.Num(), 3);
	EXPECT_STREQ(Sys_NetAdrToString(list[0].adr), "127.0.0.3:28004");
	EXPECT_EQ(list[0].id, 1);
	EXPECT_STREQ(Sys_NetAdrToString(list[1].adr), "127.0.0.3:28005");
	EXPECT_EQ(list[2].id, 4);
	EXPECT_NE(Common().Output().find("kaServerScan::AddServer: failed to parse server not an address\n"),
	          std::string::npos);
}

TEST_F(ServerScanTest, AddressListStopsAtItsLimit) {
	// The five addresses past the limit are dropped, and the list keeps its full size.
	AddAddresses(kaServerScan::MAX_SERVERS + 5);
	EXPECT_EQ(Access::Addresses(scan).Num(), kaServerScan::MAX_SERVERS);
}

TEST_F(ServerScanTest, KeepsThirtyTwoQueriesInFlightAndDropsSilentOnesAfterASecond) {
	OpenPort();
	AddAddresses(40);
	scan.NetScan();
	EXPECT_EQ(scan.GetState(), kaServerScan::NET_SCAN);
	EXPECT_EQ(Access::Pending(scan), 32);
	EXPECT_EQ(Access::Queried(scan), 32);

	// Answers free slots for the next addresses.
	scanNow += 100;
	// Each answer takes its address off the pending queries. The ping is the time since its query
	// went out, here 100 ms.
	EXPECT_EQ(Respond(Address(0)), 0);
	EXPECT_EQ(Respond(Address(1)), 1);
	EXPECT_EQ(scan[0].ping, 100);
	EXPECT_EQ(scan[1].id, 1);
	Frame(0);
	EXPECT_EQ(Access::Pending(scan), 32);
	// 32 at the start plus one for each of the two freed slots.
	EXPECT_EQ(Access::Queried(scan), 34);

	// 999 ms is still in time, 1000 ms is not.
	Frame(899);
	EXPECT_EQ(Access::Pending(scan), 32);
	Common().developer = true;
	Frame(1);
	EXPECT_NE(Common().Output().find("timeout " + Address(2) + "\n"), std::string::npos);
	// 30 of the first batch timed out; the last six addresses go out.
	EXPECT_EQ(Access::Queried(scan), 40);
	// The two queries sent at 100 ms are still waiting, and the last six addresses have joined
	// them.
	EXPECT_EQ(Access::Pending(scan), 8);

	// A late answer has no query waiting for it any more.
	EXPECT_EQ(Respond(Address(2)), 0);
	EXPECT_EQ(scan.Num(), 2);
	EXPECT_NE(Common().Output().find("reply from unknown " + Address(2)), std::string::npos);
}

TEST_F(ServerScanTest, WaitsTenSecondsForAFirstAddressAndOneAndAHalfAfterEachOne) {
	OpenPort();
	scan.NetScan();
	scan.StartServers(true);
	// The wait ends only once more than 10000 ms have passed, so the scan is still running at
	// exactly 10000 and ends at 10001.
	Frame(10000);
	EXPECT_EQ(scan.GetState(), kaServerScan::NET_SCAN);
	Frame(1);
	EXPECT_EQ(scan.GetState(), kaServerScan::IDLE);
	EXPECT_NE(Common().Output().find("Scanned 0 servers.\n"), std::string::npos);

	// An address replaces the ten seconds, even though its deadline is earlier.
	scan.NetScan();
	scan.StartServers(true);
	Frame(100);
	// Arriving at 100 ms, the address sets the deadline to 1600 ms. The scan is still running at
	// 1600 and ends at 1601, long before the ten seconds are up.
	scan.AddServer(0, Address(0).c_str());
	Frame(0);
	// Answered at once, so no query is left open and the wait for further addresses alone keeps
	// the scan going.
	EXPECT_EQ(Respond(Address(0)), 0);
	Frame(1500);
	EXPECT_EQ(scan.GetState(), kaServerScan::NET_SCAN);
	Frame(1);
	EXPECT_EQ(scan.GetState(), kaServerScan::IDLE);
	EXPECT_EQ(Access::Scanned(scan), 1);
	EXPECT_NE(Common().Output().find("Scanned 1 servers.\n"), std::string::npos);
}

TEST_F(ServerScanTest, WithoutATimeoutTheScanWaitsForTheEndOfTheList) {
	OpenPort();
	scan.NetScan();
	scan.StartServers(false);
	// A minute passes with no address and no end, far beyond the ten seconds that apply when
	// StartServers is given true.
	Frame(60000);
	EXPECT_EQ(scan.GetState(), kaServerScan::NET_SCAN);
	scan.EndServers();
	Frame(0);
	EXPECT_EQ(scan.GetState(), kaServerScan::IDLE);
}

TEST_F(ServerScanTest, NothingToQueryEndsOnTheNextFrame) {
	OpenPort();
	// StartServers was not called, so the scan expects no addresses from a master. NetScan still
	// leaves the state at NET_SCAN, and the end comes in RunFrame.
	scan.NetScan();
	EXPECT_EQ(scan.GetState(), kaServerScan::NET_SCAN);
	Frame(0);
	EXPECT_EQ(scan.GetState(), kaServerScan::IDLE);
	EXPECT_EQ(Access::Scanned(scan), 0);
	EXPECT_NE(Common().Output().find("Scanned 0 servers.\n"), std::string::npos);
}

TEST_F(ServerScanTest, APortOpenedForTheScanIsGivenASecond) {
	// An earlier test may have left the shared client port open, and then NetScan would not wait.
	if (portWasOpen) {
		GTEST_SKIP() << "the client's port is already open in this process";
	}
	AddAddresses(2);
	scan.NetScan();
	EXPECT_EQ(scan.GetState(), kaServerScan::WAIT_ON_INIT);
	EXPECT_NE(kaAsyncNetwork::client.clientPort.GetPort(), 0);
	EXPECT_EQ(Access::Queried(scan), 0);
	// No query goes out during the wait. It ends at exactly 1000 ms, unlike the wait for
	// addresses, which has to be exceeded.
	Frame(999);
	EXPECT_EQ(scan.GetState(), kaServerScan::WAIT_ON_INIT);
	Frame(1);
	EXPECT_EQ(scan.GetState(), kaServerScan::NET_SCAN);
	EXPECT_EQ(Access::Queried(scan), 2);
}

TEST_F(ServerScanTest, ARefreshQueriesAgainAndIgnoresTheOldChallenge) {
	OpenPort();
	AddAddresses(2);
	scan.NetScan();
	const int first = scan.GetChallenge();
	EXPECT_EQ(Respond(Address(0)), 0);
	// Scanning again empties the found servers but keeps the addresses, so both are queried anew
	// under the next challenge.
	scan.NetScan();
	EXPECT_EQ(scan.GetChallenge(), first + 1);
	EXPECT_EQ(scan.Num(), 0);
	EXPECT_EQ(Access::Pending(scan), 2);

	Common().developer = true;
	// This address does have a query waiting, so the old challenge alone is the reason for
	// ignoring the answer.
	networkServer_t late = Answer(Address(1), first);
	EXPECT_EQ(scan.InfoResponse(late), 0);
	EXPECT_EQ(scan.Num(), 0);
	EXPECT_NE(Common().Output().find("ignoring response from " + Address(1) + ", wrong challenge"),
	          std::string::npos);
	// The ignored answer did not use up the waiting query: the same address can still answer.
	EXPECT_EQ(Respond(Address(1)), 0);
	EXPECT_EQ(scan.Num(), 1);
	EXPECT_EQ(Access::Pending(scan), 1);
}

TEST_F(ServerScanTest, LanScanListsEachServerOnceAndEndsAfterASecond) {
	Common().developer = true;
	scan.SetupLANScan();
	EXPECT_EQ(scan.GetState(), kaServerScan::LAN_SCAN);
	scanNow += 20;
	EXPECT_EQ(Respond(Address(0)), 0);
	EXPECT_EQ(scan[0].ping, 20);
	EXPECT_EQ(scan[0].id, 0);
	// The duplicate returns 1 and so does the next new server, so the count of 2 below shows that
	// the duplicate was not stored.
	EXPECT_EQ(Respond(Address(0)), 1);
	EXPECT_NE(Common().Output().find("LAN_SCAN: duplicate server " + Address(0)), std::string::npos);
	EXPECT_EQ(Respond(Address(1)), 1);
	EXPECT_EQ(scan.Num(), 2);

	// 20 ms have already passed, so this brings the scan to 999 ms and the next frame to the full
	// second.
	Frame(979);
	EXPECT_EQ(scan.GetState(), kaServerScan::LAN_SCAN);
	Frame(1);
	EXPECT_EQ(scan.GetState(), kaServerScan::IDLE);
	EXPECT_EQ(Access::Scanned(scan), 2);
	EXPECT_NE(Common().Output().find("Scanned for servers on the LAN\n"), std::string::npos);
	// Nothing is taken once the scan is over.
	EXPECT_EQ(Respond(Address(2)), -1);
	EXPECT_EQ(scan.Num(), 2);
}

TEST_F(ServerScanTest, AnswersBeyondTheLimitsAreRefused) {
	scan.SetupLANScan();
	// 33 players are refused and 32 accepted. The refused answer leaves no entry, otherwise the
	// next one from the same address would be a duplicate.
	EXPECT_EQ(Respond(Address(0), 33), -1);
	EXPECT_EQ(Respond(Address(0), 32), 0);
	for (int i = 1; i < kaServerScan::MAX_SERVERS; i++) {
		ASSERT_EQ(Respond(Address(i)), i);
	}
	EXPECT_EQ(Respond(Address(kaServerScan::MAX_SERVERS)), -1);
	EXPECT_EQ(scan.Num(), kaServerScan::MAX_SERVERS);
}

TEST_F(ServerScanTest, BestPingIsTheFirstOfTheLowest) {
	networkServer_t best;
	EXPECT_FALSE(scan.GetBestPing(best));
	scan.SetupLANScan();
	const int pings[] = {30, 10, 10, 20};
	int at = 0;
	for (int i = 0; i < 4; i++) {
		// Moves the clock to the start of the scan plus the wanted ping. The steps are 30, -20, 0
		// and 10, so the clock also runs backwards.
		scanNow += pings[i] - at;
		at = pings[i];
		Respond(Address(i));
	}
	ASSERT_TRUE(scan.GetBestPing(best));
	// Answers 1 and 2 both have a ping of 10, and the one that came first wins.
	EXPECT_STREQ(Sys_NetAdrToString(best.adr), Address(1).c_str());
	EXPECT_EQ(best.ping, 10);
}

TEST_F(ServerScanTest, ClearingEmptiesTheScanButOnlyClearEmptiesTheServers) {
	scan.SetupLANScan();
	Respond(Address(0));
	scan.AddServer(0, Address(1).c_str());
	const int revision = scan.GetRevision();
	// Drops the addresses and ends the scan but leaves the found servers listed. The revision
	// still rises, so anyone comparing revisions notices a change.
	scan.LocalClear();
	EXPECT_GT(scan.GetRevision(), revision);
	EXPECT_EQ(scan.GetState(), kaServerScan::IDLE);
	EXPECT_EQ(Access::Addresses(scan).Num(), 0);
	EXPECT_EQ(scan.Num(), 1);
	scan.Clear();
	EXPECT_EQ(scan.Num(), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
