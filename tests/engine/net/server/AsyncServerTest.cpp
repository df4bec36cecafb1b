// The network server core: clocks, the packet loop under a flood, timeouts, unreadable packets,
// drops, the idle flag and the accessors.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionCVars.h"
#include "platform/Port.h"
#include "platform/Sys.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// Records what the server tells the game, in call order. AdvanceTic returns an empty result, so a
// tic has no effect beyond its frame number being noted.
class TicGame : public RecordingGame {
public:
	gameTicResult_t AdvanceTic(const usercmd_t *, int, bool, int frame) override {
		frames.push_back(frame);
		return {};
	}
	void ServerClientConnected(int clientNum, const char *) override { connected.push_back(clientNum); }
	void ServerClientDropped(int clientNum) override { dropped.push_back(clientNum); }
	void ApplyServerInfo(const kaDict &info) override {
		// A missing key is recorded as an empty string, which keeps it apart from the "0" and "1"
		// the idle test expects.
		const kaKeyValue *idle = info.FindKey("si_idleServer");
		serverInfoIdle.push_back(idle != nullptr ? idle->Value().c_str() : "");
	}
	std::vector<int> frames;
	std::vector<int> connected;
	std::vector<int> dropped;
	std::vector<std::string> serverInfoIdle;
};

netadr_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
	return MakeIPv4(a, b, c, d, port);
}

class AsyncServerTest : public LibTest {
protected:
	// Loopback sockets are selected before the server is built, so a test that opens a port stays
	// on this machine.
	void SetUp() override {
		UseLoopbackSockets();
		server = std::make_unique<kaAsyncServer>();
		// A map change takes the server information through it.
		cmdSystem->AddCommand("rescanSI", Session_RescanSI_f, CMD_FL_SYSTEM, "");
	}
	void TearDown() override {
		cmdSystem->RemoveCommand("rescanSI");
		server.reset();
	}

	// A running server with an open loopback port, its clock read once.
	void StartServer() {
		// RunFrame does nothing on a closed port, so the tests that need tics come through here.
		// The first clock reading gives the next frame a starting point to measure from.
		ASSERT_TRUE(server->port.InitForPort(0));
		server->active = true;
		server->UpdateTime(0);
	}

	// Slot i connected from 10.0.0.i, or a bot.
	void Connect(int i, bool bot = false) {
		netadr_t adr = Ip(10, 0, 0, static_cast<uint8_t>(i + 1), 27000);
		if (bot) {
			adr = netadr_t();
			adr.type = NA_BOT;
		}
		// The channel gets its address before InitClient sets up the slot. The slot is left in
		// SCS_CONNECTED, not in the game, and a bot differs only by its address type.
		server->clients[i].channel.Init(adr, 100 + i, 0x1234);
		server->InitClient(i, 100 + i, 0);
	}

	ScopedConsoleSystems consoleSystems;
	TicGame game;
	std::unique_ptr<kaAsyncServer> server;
	ScopedServerClock clock{100000};
};

// Elapsed time is cut at both ends: 5000 ms count as 100, and a clock that goes back counts as 0.
TEST_F(AsyncServerTest, AStallCostsAtMostOneHundredMillisecondsAndABackwardClockNothing) {
	StartServer();
	const int realStart = server->realTime;
	nowMsec += 5000;
	server->RunFrame(false);
	EXPECT_EQ(server->realTime - realStart, 100);
	// 100 ms of tics of 16 or 17 ms.
	EXPECT_EQ(game.frames, (std::vector<int>{0, 1, 2, 3, 4, 5}));
	EXPECT_EQ(server->gameFrame, 6);
	// gameTime grows by a nominal 16 ms per tic and reads 96, although the six tics used up the
	// whole 100 ms and left no residual.
	EXPECT_EQ(server->gameTime, 6 * 16);
	EXPECT_EQ(server->gameTimeResidual, 0);

	nowMsec -= 3000;
	server->RunFrame(false);
	EXPECT_EQ(server->realTime - realStart, 100);
	// The lower reading is still taken as the new base. Without that, the server would stand still
	// until the clock had made up the lost 3000 ms; instead the next 70 ms count at once, cut to
	// the limit of 40.
	EXPECT_EQ(server->serverTime, nowMsec);
	EXPECT_EQ(server->UpdateTime(40), 0);
	nowMsec += 70;
	EXPECT_EQ(server->UpdateTime(40), 40);
}

TEST_F(AsyncServerTest, AClosedPortRunsNothing) {
	server->active = true;
	nowMsec += 50;
	server->RunFrame(false);
	EXPECT_TRUE(game.frames.empty());
}

TEST_F(AsyncServerTest, SnapshotFrameInterval) {
	struct Case {
		const char *delay;
		int frames;
	};
	// The delay in milliseconds becomes a number of tics: 33 ms is two tics and 100 ms is six.
	// Zero and negative delays give 1, so the interval can be used as a divisor or step, and
	// 1000000 ends at 1000.
	const Case cases[] = {{"33", 2}, {"16", 1}, {"0", 1}, {"100", 6}, {"1000000", 1000}, {"-50", 1}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.delay);
		cvarSystem->SetCVarString("net_serverSnapshotDelay", c.delay);
		EXPECT_EQ(AsyncServer_SnapshotFrameInterval(), c.frames);
	}
	cvarSystem->SetCVarString("net_serverSnapshotDelay", "33");
}

// Finds every map, and cannot sum the paks of a pure server, so a map change stops before the
// session loads the map.
class MapFoundFileSystem : public FakeFileSystem {
public:
	int FindFile(const char *, bool) override { return 1; }
};

TEST_F(AsyncServerTest, RealTimeNearItsLimitRestartsTheGameInstance) {
	MapFoundFileSystem fs;
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	// A pure server left on would check the paks of every client a later test connects.
	const std::string savedPure = cvarSystem->GetCVarString("si_pure");
	cvarSystem->SetCVarString("si_pure", "1", CVAR_SERVERINFO);
	StartServer();
	// Close to the largest signed 32-bit value, 0x7FFFFFFF. The server starts a new game instance
	// before the millisecond clock can overflow.
	server->realTime = 0x70000000;
	server->gameFrame = 500;
	nowMsec += 20;
	server->RunFrame(false);
	EXPECT_EQ(server->realTime, 0);
	EXPECT_EQ(server->gameFrame, 0);
	EXPECT_EQ(server->gameTimeResidual, 0);
	// The 20 ms that were due are not played: the frame that restarts the instance runs no tic.
	EXPECT_TRUE(game.frames.empty());
	// fs is a local object, so the global pointer must leave it before the test returns.
	fileSystem = savedFileSystem;
	cvarSystem->SetCVarString("si_pure", savedPure.c_str(), CVAR_SERVERINFO);
}

// A junk datagram waits whenever the server looks: the frame must still run its tics and end.
kaPort *junkSender = nullptr;
netadr_t junkTarget;
int junkSent = 0;
// Bounds the flood, so a server that drains packets without end fails the test instead of hanging
// it.
constexpr int JUNK_LIMIT = 3000;
// Used as the server's clock: each reading first sends one more junk packet and then moves time on
// by 1 ms. A loop that checks the clock between packets therefore finds another one waiting, but
// also sees time pass.
int FloodingClock() {
	if (junkSent < JUNK_LIMIT) {
		const uint8_t junk[3] = {1, 2, 3};
		junkSender->SendPacket(junkTarget, junk, sizeof(junk));
		junkSent++;
	}
	return ++nowMsec;
}

TEST_F(AsyncServerTest, AFloodOfDatagramsDoesNotHoldBackDueTics) {
	StartServer();
	kaPort sender;
	ASSERT_TRUE(sender.InitForPort(0));
	junkSender = &sender;
	junkTarget = server->GetBoundAdr();
	junkSent = 0;
	kaAsyncServer::milliseconds = FloodingClock;
	server->RunFrame(false);
	// The hook is static and outlives this test, while junkSender points at a local port. The
	// normal clock must be back before that port is destroyed.
	kaAsyncServer::milliseconds = ClockNow;
	// Fewer packets than the limit means the frame ended by itself, not because the flood ran dry.
	EXPECT_LT(junkSent, JUNK_LIMIT);
	EXPECT_GT(server->gameFrame, 0);
	EXPECT_FALSE(game.frames.empty());
}

TEST_F(AsyncServerTest, ClientsTimeOutAndZombiesAreFreed) {
	Connect(0);
	Connect(1);
	Connect(2, true);
	server->realTime = 0;
	for (int i = 0; i < 3; i++) {
		server->clients[i].lastPacketTime = 0;
	}
	// The timeout is in seconds and the comparison is strict: a client silent for 2000 ms stays
	// and one silent for 2001 ms is dropped.
	cvarSystem->SetCVarString("net_serverClientTimeout", "2");
	server->DropClient(2, "#str_07135");
	server->DropClient(1, "#str_07138");
	// Set again after the drop, so that the zombie's age is known to count from 0.
	server->clients[1].lastPacketTime = 0;

	server->realTime = 2000;
	server->CheckClientTimeouts();
	EXPECT_EQ(server->clients[2].state, SCS_FREE); // a bot goes at once
	EXPECT_EQ(server->clients[0].state, SCS_CONNECTED);
	EXPECT_EQ(server->clients[1].state, SCS_ZOMBIE);

	server->realTime = 2001;
	server->CheckClientTimeouts();
	EXPECT_EQ(server->clients[0].state, SCS_ZOMBIE);
	// The game hears of a drop when it happens, not when the slot is freed, so the order is that
	// of the drops: the bot, slot 1, then the timeout of slot 0.
	EXPECT_EQ(game.dropped, (std::vector<int>{2, 1, 0}));
	server->realTime = 5000;
	server->CheckClientTimeouts();
	EXPECT_EQ(server->clients[1].state, SCS_ZOMBIE);
	// Zombies last 5000 ms from their last packet, not from the drop. Slot 0 became a zombie at
	// 2001 but also goes here, since its last packet time is 0 as well.
	server->realTime = 5001;
	server->CheckClientTimeouts();
	EXPECT_EQ(server->clients[1].state, SCS_FREE);

	// A packet time in the future is pulled back and costs the slot nothing.
	EXPECT_EQ(server->clients[0].state, SCS_FREE);
	Connect(3);
	server->clients[3].lastPacketTime = 90000;
	server->CheckClientTimeouts();
	EXPECT_EQ(server->clients[3].lastPacketTime, 5001);
	EXPECT_EQ(server->clients[3].state, SCS_CONNECTED);
	cvarSystem->SetCVarString("net_serverClientTimeout", "40");
}

TEST_F(AsyncServerTest, EightUnreadablePacketsInTenSecondsDrop) {
	struct Case {
		int packets;
		int spacingMsec;
		bool dropped;
	};
	// Eight packets span seven gaps: 7 x 1428 = 9996 ms fits in ten seconds, 7 x 1429 = 10003 ms
	// does not. At 10001 ms apart even twenty packets never share a window.
	const Case cases[] = {{7, 1000, false}, {8, 1000, true}, {8, 1428, true}, {8, 1429, false}, {20, 10001, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.packets << " every " << c.spacingMsec);
		server->realTime = 1000;
		// Connecting again resets the slot, including its count of bad packets and the zombie
		// state an earlier case may have left.
		Connect(0);
		for (int p = 0; p < c.packets; p++) {
			server->NoteMalformedPacket(0);
			server->realTime += c.spacingMsec;
		}
		EXPECT_EQ(server->clients[0].state == SCS_ZOMBIE, c.dropped);
	}
	// Slots that are not connected do not count.
	server->ClearClient(0);
	for (int p = 0; p < 10; p++) {
		server->NoteMalformedPacket(0);
	}
	EXPECT_EQ(server->clients[0].malformedCount, 0);
}

TEST_F(AsyncServerTest, DropClientNotifiesOnceAndRefusesSlotsOutOfRange) {
	Common().developer = true;
	Common().languageDict.AddKeyVal("#str_07138", "left the game");
	Connect(3);
	server->DropClient(3, "#str_07138");
	// The slot is already a zombie, so the second drop returns without telling the game again.
	server->DropClient(3, "#str_07138");
	EXPECT_EQ(game.dropped, (std::vector<int>{3}));
	EXPECT_NE(Common().Output().find("client 3 left the game\n"), std::string::npos) << Common().Output();
	EXPECT_EQ(server->clients[3].state, SCS_ZOMBIE);

	Common().Clear();
	server->DropClient(40, "#str_07138");
	EXPECT_TRUE(Common().Warned("kaAsyncServer::DropClient: client 40 out of range")) << Common().WarningLines();
	// Looks for the drop message of a client that does not exist. The warning holds the same words
	// but is checked separately above.
	EXPECT_EQ(Common().Output().find("client 40"), std::string::npos);
}

TEST_F(AsyncServerTest, IdleFlagFollowsTheConnectedClients) {
	// Late enough that an input time 30001 ms earlier is still positive.
	server->realTime = 100000;
	server->UpdateIdleFlag();
	EXPECT_FALSE(si_idleServer.GetBool());
	// An empty server is not idle. The flag was already false, and server information goes to the
	// game only when the flag changes.
	EXPECT_TRUE(game.serverInfoIdle.empty());

	Connect(0);
	server->clients[0].lastInputTime = server->realTime - 30001;
	server->UpdateIdleFlag();
	EXPECT_TRUE(si_idleServer.GetBool());
	EXPECT_EQ(server->GetNumIdleClients(), 1);

	Connect(1, true);
	// A bot does not count as idle however old its input is. One idle client out of two connected
	// is not all of them, so the flag falls back to false.
	server->clients[1].lastInputTime = 0;
	server->UpdateIdleFlag();
	EXPECT_FALSE(si_idleServer.GetBool());
	EXPECT_EQ(game.serverInfoIdle, (std::vector<std::string>{"1", "0"}));
	EXPECT_EQ(server->GetNumIdleClients(), 1);
	EXPECT_EQ(server->GetNumClients(), 2);
}

TEST_F(AsyncServerTest, AccessorsAnswerForSlotsThatAreNotConnected) {
	Connect(5);
	server->clients[5].ping = 42;
	server->clients[5].clientPrediction = 7;
	server->realTime += 300;
	// The check below relies on the enum order, where SCS_PUREWAIT comes before SCS_CONNECTED. A
	// client still waiting for its pure check thus answers like a free slot.
	for (serverClientState_t state : {SCS_FREE, SCS_ZOMBIE, SCS_PUREWAIT, SCS_CONNECTED, SCS_INGAME}) {
		SCOPED_TRACE(static_cast<int>(state));
		server->clients[5].state = state;
		const bool connected = state >= SCS_CONNECTED;
		// 99999 is the answer for "no such client" in pings and times, and -1 in rates, because 0
		// is a valid rate for a connected client.
		EXPECT_EQ(server->GetClientPing(5), connected ? 42 : 99999);
		EXPECT_EQ(server->GetClientPrediction(5), connected ? 7 : 99999);
		EXPECT_EQ(server->GetClientTimeSinceLastPacket(5), connected ? 300 : 99999);
		EXPECT_EQ(server->GetClientTimeSinceLastInput(5), connected ? 300 : 99999);
		EXPECT_EQ(server->GetClientOutgoingRate(5), connected ? 0 : -1);
		EXPECT_EQ(server->GetClientIncomingRate(5), connected ? 0 : -1);
		EXPECT_EQ(server->IsClientInGame(5), state == SCS_INGAME);
	}
	// Covers both sides of the slot range; 32 is the first number past the last slot.
	for (int bad : {-1, 32, 99}) {
		EXPECT_EQ(server->GetClientPing(bad), 99999);
		EXPECT_EQ(server->GetClientOutgoingRate(bad), -1);
		EXPECT_EQ(server->GetClientIncomingCompression(bad), 0.0f);
		EXPECT_FALSE(server->IsClientInGame(bad));
	}
}

TEST_F(AsyncServerTest, InitPortRefusesNumbersOutsideThePortRange) {
	// One value past the top of the range and one below it. Neither may be cut to 16 bits and
	// opened as some other port: 70000 would turn into 4464.
	for (const char *value : {"70000", "-1"}) {
		SCOPED_TRACE(value);
		Common().Clear();
		cvarSystem->SetCVarString("net_port", value);
		EXPECT_FALSE(server->InitPort());
		EXPECT_EQ(server->GetPort(), 0);
		EXPECT_NE(Common().Output().find(std::string("Invalid net_port ") + value +
		                                 "; expected 0 (automatic) or 1..65535\n"),
		          std::string::npos);
	}
	cvarSystem->SetCVarString("net_port", "0");
}

// The holder takes a free port chosen by the system, and net_port then asks for that same number.
// An explicit port that is taken is an error; the server does not move to another one.
TEST_F(AsyncServerTest, APortHeldElsewhereFailsInitPort) {
	kaPort holder;
	ASSERT_TRUE(holder.InitForPort(0));
	cvarSystem->SetCVarString("net_port", std::to_string(holder.GetPort()).c_str());
	EXPECT_FALSE(server->InitPort());
	EXPECT_NE(Common().Output().find("Unable to open server on port " + std::to_string(holder.GetPort()) +
	                                 " (net_port)\n"),
	          std::string::npos);
	cvarSystem->SetCVarString("net_port", "0");
}

TEST_F(AsyncServerTest, KillDropsEveryClientAndStops) {
	StartServer();
	Connect(0);
	Connect(4);
	server->Kill();
	EXPECT_FALSE(server->IsActive());
	// Clients are dropped in slot order, and each drop reaches the game. The slots stay zombies
	// afterwards rather than being freed.
	EXPECT_EQ(game.dropped, (std::vector<int>{0, 4}));
	EXPECT_EQ(server->clients[0].state, SCS_ZOMBIE);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
