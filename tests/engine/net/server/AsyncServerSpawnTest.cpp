// Server spawn and map change in-process: the secure server id, the engine-restart decision, and a
// new game instance that carries its clients over.

#include <cstring>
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
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// What FakeRandom hands out, and whether it succeeds. SetUp puts both back to working defaults, so
// a test that changes them does not affect the next one.
uint32_t randomValue = 0;
bool randomWorks = true;
// Stands in for the server's random source. It serves requests of exactly four bytes; another
// length fails and leaves the buffer untouched, as does randomWorks being false.
bool FakeRandom(void *buffer, size_t length) {
	if (!randomWorks || length != sizeof(randomValue)) {
		return false;
	}
	memcpy(buffer, &randomValue, sizeof(randomValue));
	return true;
}

// Counts occurrences that do not overlap, since the search resumes after the whole match. The text
// must not be empty: the position would then stop advancing and the loop would not end.
size_t Count(const std::string &out, const std::string &text) {
	size_t n = 0;
	for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) {
		n++;
	}
	return n;
}

std::vector<std::string> commandsRun;
// Registered for four commands, so a test sees their order without an engine reload or a real
// spawn. Only the name is kept, not the arguments.
void RecordCommand(const kaCmdArgs &args) {
	commandsRun.push_back(args.Argv(0));
	// The map change reads the server information this command takes from the cvars.
	if (std::string(args.Argv(0)) == "rescanSI") {
		Session_RescanSI_f(args);
	}
}

// Answers every lookup with one preset number. The tests use 0 for a missing map, 1 for a map that
// is found and 2 for a map in an addon pak.
class MapFileSystem : public FakeFileSystem {
public:
	int FindFile(const char *, bool) override { return answer; }
	int answer = 0;
};

netadr_t Ip(uint8_t last) {
	return asyncServerTest::MakeIPv4(10, 0, 0, last, 27000);
}

class AsyncServerSpawnTest : public LibTest {
protected:
	// The random hook and file system are swapped in before the server is built, and their old
	// values kept for TearDown. Port 0 lets the system choose a free port.
	void SetUp() override {
		asyncServerTest::UseLoopbackSockets();
		cvarSystem->SetCVarString("net_port", "0");
		cvarSystem->SetCVarString("si_map", "arena", CVAR_SERVERINFO);
		savedRandom = kaAsyncServer::secureRandom;
		kaAsyncServer::secureRandom = FakeRandom;
		randomWorks = true;
		randomValue = 0x12345;
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		commandsRun.clear();
		for (const char *name : {"reloadEngine", "spawnServer", "disconnect", "rescanSI"}) {
			cmdSystem->AddCommand(name, RecordCommand, CMD_FL_SYSTEM, "");
		}
		server = std::make_unique<kaAsyncServer>();
	}
	// The server goes first, while the fake file system and the random hook it was built with are
	// still in place.
	void TearDown() override {
		server.reset();
		fileSystem = savedFileSystem;
		kaAsyncServer::secureRandom = savedRandom;
		for (const char *name : {"reloadEngine", "spawnServer", "disconnect", "rescanSI"}) {
			cmdSystem->RemoveCommand(name);
		}
	}

	// Runs what the map change left in the command buffer and returns every command run so far.
	std::vector<std::string> Commands() {
		cmdSystem->ExecuteCommandBuffer();
		return commandsRun;
	}

	void Connect(int i, bool bot) {
		netadr_t adr = Ip(static_cast<uint8_t>(i + 1));
		if (bot) {
			adr = netadr_t();
			adr.type = NA_BOT;
		}
		server->clients[i].channel.Init(adr, 100 + i, 0x1234);
		server->InitClient(i, 100 + i, 9000);
		server->clients[i].state = SCS_INGAME;
	}

	ScopedConsoleSystems consoleSystems;
	MapFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaAsyncServer::secureRandom_t savedRandom = nullptr;
	std::unique_ptr<kaAsyncServer> server;
};

TEST_F(AsyncServerSpawnTest, WithoutSecureRandomNoServerSpawnsAndThePortCloses) {
	randomWorks = false;
	server->Spawn();
	EXPECT_FALSE(server->IsActive());
	EXPECT_EQ(server->GetPort(), 0);
	EXPECT_NE(Common().WarningLines().find("OS secure random unavailable; refusing to spawn network server"),
	          std::string::npos)
		<< Common().Output();
	EXPECT_TRUE(Commands().empty());
}

// The id is the low 15 bits of the random value, so 0x12345 gives 0x2345. All ones, 0x7FFF,
// becomes 0, while 0x7FFE stays as it is.
TEST_F(AsyncServerSpawnTest, TheServerIdIsFifteenRandomBitsNeverAllOnes) {
	const struct {
		uint32_t random;
		int serverId;
	} cases[] = {{0x12345, 0x2345}, {0x7FFF, 0}, {0xFFFF8000, 0}, {0x7FFE, 0x7FFE}};
	for (const auto &c : cases) {
		randomValue = c.random;
		server = std::make_unique<kaAsyncServer>();
		server->Spawn();
		EXPECT_TRUE(server->IsActive());
		EXPECT_EQ(server->serverId, c.serverId) << std::hex << c.random;
		server->ClosePort();
	}
	const std::string out = Common().Output();
	EXPECT_NE(out.find("Server spawned on port "), std::string::npos) << out;
	// The map is missing: named, and the session disconnects.
	EXPECT_NE(out.find("Can't find map maps/arena.map\n"), std::string::npos) << out;
	// rescanSI runs at once inside the map change, but disconnect is left in the command buffer
	// until Commands executes it. Four spawns therefore show four rescans followed by four
	// disconnects.
	EXPECT_EQ(Commands(), (std::vector<std::string>{"rescanSI", "rescanSI", "rescanSI", "rescanSI", "disconnect",
	                                                "disconnect", "disconnect", "disconnect"}));
}

TEST_F(AsyncServerSpawnTest, TheEngineRestartsOnceForAnAddonMapOrWhenAsked) {
	// The last column is the cvar afterwards: a positive count drops by one per restart (2 to 1),
	// and -1 stays and keeps asking. An addon map restarts even at 0. With the engine already
	// reloaded there is no restart and the count is left alone.
	const struct {
		int found;
		bool reloaded;
		int reloadEngine;
		bool restart;
		int reloadEngineAfter;
	} cases[] = {
		{1, false, 2, true, 1}, {1, false, -1, true, -1}, {2, false, 0, true, 0},
		{2, false, 1, true, 0}, {1, true, 2, false, 2},   {2, true, 0, false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.found << " " << c.reloaded << " " << c.reloadEngine);
		commandsRun.clear();
		Common().Clear();
		fs.answer = c.found;
		net_serverReloadEngine.SetInteger(c.reloadEngine);
		server = std::make_unique<kaAsyncServer>();
		server->engineReloaded = c.reloaded;
		server->active = true;
		Connect(3, false);
		Connect(4, true);
		// A pure server whose paks cannot be summed stops before the session loads the map.
		cvarSystem->SetCVarString("si_pure", "1", CVAR_SERVERINFO);
		server->ExecuteMapChange();
		// The flag is set by a restart and cleared by the map change that follows it. This stops
		// an addon map from restarting the engine in a loop, yet lets a later map change restart
		// again.
		EXPECT_EQ(server->engineReloaded, c.restart);
		EXPECT_EQ(net_serverReloadEngine.GetInteger(), c.reloadEngineAfter);
		const std::vector<std::string> commands = Commands();
		if (c.restart) {
			// The restart queues reloadEngine before spawnServer, so the server comes back in the
			// reloaded engine. Both clients, bot included, are dropped rather than carried over.
			EXPECT_EQ(commands, (std::vector<std::string>{"rescanSI", "reloadEngine", "spawnServer"}));
			EXPECT_EQ(server->clients[3].state, SCS_ZOMBIE);
			EXPECT_EQ(server->clients[4].state, SCS_ZOMBIE);
		} else {
			EXPECT_EQ(commands, (std::vector<std::string>{"rescanSI", "disconnect"}));
			EXPECT_EQ(server->clients[3].state, SCS_PUREWAIT);
		}
		// The full reload message belongs to the cvar, so the addon row with 0 restarts without
		// it. The addon message depends on the map alone and appears even when no restart follows.
		EXPECT_EQ(Count(Common().Output(), "doing a full reload"), c.restart && c.reloadEngine != 0 ? 1u : 0u);
		EXPECT_EQ(Count(Common().Output(), "is in an addon pak - reloading"), c.found == 2 ? 1u : 0u);
		server->active = false;
	}
	net_serverReloadEngine.SetInteger(0);
	cvarSystem->SetCVarString("si_pure", "0", CVAR_SERVERINFO);
}

TEST_F(AsyncServerSpawnTest, ANewGameInstanceReinitialisesClientsAndRebasesTheRateSlots) {
	fs.answer = 1;
	cvarSystem->SetCVarString("si_pure", "1", CVAR_SERVERINFO);
	cvarSystem->SetCVarInteger("net_serverDedicated", 1);
	ASSERT_TRUE(server->port.InitForPort(0));
	server->active = true;
	server->realTime = 50000;
	Connect(2, false);
	Connect(5, true);
	// Any value other than 0 works here: reading 0 after the map change shows that the slot was
	// set up afresh.
	server->clients[2].connectTime = 1;
	rconRateLimit_s &running = server->rconRateSlots[0];
	// Times are on the server's own clock, which stands at 50000: this penalty has 1000 ms left,
	// while the one in the next slot ended 1000 ms ago.
	running = {true, Ip(9), 49000, 49500, 3, 48000, 1, 51000};
	rconRateLimit_s &expired = server->rconRateSlots[1];
	expired = {true, Ip(8), 40000, 40000, 3, 40000, 1, 49000};
	server->gameFrame = 77;

	server->ExecuteMapChange();

	EXPECT_EQ(server->realTime, 0);
	EXPECT_EQ(server->gameFrame, 0);
	EXPECT_EQ(server->GetLocalClientNum(), -1);
	// The remote client waits for the pure check of the new instance, with a fresh slot and the
	// new game-init message; the bot takes no message.
	EXPECT_EQ(server->clients[2].state, SCS_PUREWAIT);
	EXPECT_EQ(server->clients[2].connectTime, 0);
	EXPECT_EQ(server->clients[2].clientId, 102);
	EXPECT_EQ(server->clients[2].requestedRate, 9000);
	EXPECT_GE(server->clients[2].gameInitSequence, 0);
	EXPECT_EQ(server->clients[5].gameInitSequence, -1);
	// The clock restarts at 0, so 50000 is taken off each time: 51000 becomes 1000 and 49000
	// becomes -1000. The remaining penalty keeps its length, and a new game instance does not let
	// a penalised address off early.
	EXPECT_EQ(running.penaltyUntil, 1000);
	EXPECT_EQ(running.windowStart, -1000);
	EXPECT_EQ(running.lastRequest, -500);
	EXPECT_EQ(running.failureWindowStart, -2000);
	// A penalty already over becomes 0 rather than 49000 - 50000 = -1000.
	EXPECT_EQ(expired.penaltyUntil, 0);
	cvarSystem->SetCVarString("si_pure", "0", CVAR_SERVERINFO);
	server->active = false;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
