// The remote console client of one dedicated program against the server of another, on loopback.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "support/TempDir.h"

namespace {

using namespace dedProcess;

const char *const GOOD_PASSWORD = "rconpass1234";

class NetRconClientProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		port = FreeUdpPort();
		ASSERT_TRUE(server.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", serverSave.Path(), "+set",
		                          "net_master0", "", "+set", "net_port", std::to_string(port), "+set",
		                          "net_serverRemoteConsolePassword", GOOD_PASSWORD}));
		ASSERT_TRUE(server.WaitFor("--- Common Initialization Complete ---")) << server.out;
		server.Type("spawnServer demo");
		ASSERT_TRUE(server.WaitFor("Dedicated map ready")) << server.out;
	}

	// A second dedicated program that runs one remote command from its command line.
	bool StartClient(DedServer &client, const std::string &address, const std::string &password,
	                 const std::string &command) {
		return client.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", clientSave.Path(), "+set",
		                     "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort()), "+set",
		                     "net_clientRemoteConsoleAddress", address, "+set", "net_clientRemoteConsolePassword",
		                     password, "+rcon", command});
	}

	int port = 0;
	ScopedTempDir serverSave{"net_rcon_client_server"};
	ScopedTempDir clientSave{"net_rcon_client"};
	DedServer server;
};

TEST_F(NetRconClientProcessTest, RunsACommandOverIPv4AndIPv6) {
	for (const std::string &host : {std::string("127.0.0.1"), std::string("[::1]")}) {
		DedServer client;
		ASSERT_TRUE(StartClient(client, host + ":" + std::to_string(port), GOOD_PASSWORD, "echo hi"));
		EXPECT_TRUE(client.WaitFor("\nhi")) << host << "\n" << client.out;
		EXPECT_EQ(client.out.find("timed out"), std::string::npos) << client.out;
		EXPECT_EQ(client.out.find(GOOD_PASSWORD), std::string::npos) << client.out;
	}
	EXPECT_TRUE(server.WaitFor("authenticated remote console command accepted from", 2)) << server.out;
}

TEST_F(NetRconClientProcessTest, AWrongPasswordIsRefused) {
	DedServer client;
	ASSERT_TRUE(StartClient(client, "127.0.0.1:" + std::to_string(port), "not the password", "echo hi"));
	// No language data names the key, so it is printed as it came.
	EXPECT_TRUE(client.WaitFor("#str_04847\n")) << client.out;
	EXPECT_EQ(client.out.find("\nhi"), std::string::npos) << client.out;
}

TEST_F(NetRconClientProcessTest, AShortPasswordSendsNothing) {
	int listenPort = 0;
	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
	ASSERT_GE(fd, 0);
	sockaddr_in local{};
	local.sin_family = AF_INET;
	local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(local);
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)), 0);
	ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length), 0);
	listenPort = ntohs(local.sin_port);

	DedServer client;
	ASSERT_TRUE(StartClient(client, "127.0.0.1:" + std::to_string(listenPort), "elevenbytes", "echo hi"));
	EXPECT_TRUE(client.WaitFor("rcon2 requires a password of at least 12 bytes.\n")) << client.out;
	// The request would have left while the command ran, long before this echo.
	ASSERT_TRUE(client.Run("echo done"));
	char buffer[64];
	EXPECT_LT(recv(fd, buffer, sizeof(buffer), 0), 0);
	close(fd);
}

} // namespace
