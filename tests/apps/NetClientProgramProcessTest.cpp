// The engine in the client role joins a real velmor-ded over loopback: by IPv4, IPv6 and host
// name, into the game with snapshots arriving, and out again with the server seeing it leave. The
// dedicated program itself refuses to connect.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

const std::string netClientProgramClientPath = VELMOR_TEST_CLIENT;

// The test client program with its console on a pipe.
class NetClientProgramClientProgram : public DedServer {
public:
	// dataHome takes the place of the user's data folder, where a client keeps its one-instance
	// lock: the test stays out of the home folder, and clients in parallel tests do not meet.
	bool Start(const std::string &dataHome, const std::vector<std::string> &args) {
		return StartProgram(netClientProgramClientPath, args, {{"XDG_DATA_HOME", dataHome}});
	}
};

class NetClientProgramProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		port = FreeUdpPort();
		ASSERT_NE(port, 0);
		ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", serverSave.Path(), "+set",
		                       "net_master0", "", "+set", "net_port", std::to_string(port)}));
		ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
		ded.Type("spawnServer demo");
		ASSERT_TRUE(ded.WaitFor("Dedicated map ready")) << ded.out;
	}

	// Joins through the address text, waits until the server has the player in the game and the
	// client has its first snapshot.
	void Join(NetClientProgramClientProgram &client, const std::string &address, const ScopedTempDir &save, int verbose) {
		ASSERT_TRUE(client.Start(save.Path(), {"+set", "fs_basepath", demoPath, "+set", "fs_savepath", save.Path(), "+set",
		                          "net_master0", "", "+set", "net_verbose", std::to_string(verbose)}));
		ASSERT_TRUE(client.WaitFor("--- Common Initialization Complete ---")) << client.out;
		client.Type("connect " + address);
		ASSERT_TRUE(client.WaitFor("received first snapshot")) << client.out;
		ASSERT_TRUE(ded.WaitFor(" entered the game", ++entered)) << ded.out;
	}

	// The server's drop line ("client N reason") arrives soon after "disconnect": the reliable
	// message reached it, long before a silent client would time out.
	void Leave(NetClientProgramClientProgram &client) {
		const size_t drops = Count(ded.out, "\nclient ");
		client.Type("disconnect");
		EXPECT_TRUE(ded.WaitFor("\nclient ", drops + 1, 20000)) << ded.out;
	}

	int port = 0;
	size_t entered = 0;
	ScopedTempDir serverSave{"net_client_server"};
	DedServer ded;
};

TEST_F(NetClientProgramProcessTest, PlaysTenSecondsOverIPv4WithSnapshotsThenLeaves) {
	ScopedTempDir save("net_client_ipv4");
	NetClientProgramClientProgram client;
	Join(client, "127.0.0.1:" + std::to_string(port), save, 2);
	const size_t before = Count(client.out, "received snapshot, ");
	client.ReadFor(10000);
	// The server sends about thirty a second; a third of that shows the stream kept flowing. A
	// loaded machine may need longer for them.
	client.WaitFor("received snapshot, ", before + 101);
	EXPECT_GT(Count(client.out, "received snapshot, ") - before, 100u) << client.out.substr(0, 4000);
	EXPECT_EQ(Count(client.out, "disconnecting safely"), 0u);
	Leave(client);
}

TEST_F(NetClientProgramProcessTest, JoinsByIPv6AndByHostName) {
	for (const std::string &address : {"[::1]:" + std::to_string(port), "localhost:" + std::to_string(port)}) {
		ScopedTempDir save("net_client_named");
		NetClientProgramClientProgram client;
		Join(client, address, save, 1);
		EXPECT_NE(client.out.find("\"" + address + "\" resolved to"), std::string::npos) << client.out;
		Leave(client);
	}
}

// Without a server of its own running: with one, "connect" stops before reaching the client.
TEST(NetClientDedicatedProcessTest, TheDedicatedProgramRefusesToConnect) {
	ScopedTempDir save("net_client_ded");
	DedServer ded;
	ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", save.Path(), "+set",
	                       "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort())}));
	ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
	ASSERT_TRUE(ded.Run("connect 127.0.0.1:28004"));
	EXPECT_NE(ded.out.find("Can't connect to a server as dedicated"), std::string::npos) << ded.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
