// A test client joins the real dedicated server over loopback: the connect response and its
// roster, drops by kick, by unreadable packets and by silence, and the slot a silent client frees.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "engine/cvars/CVar.h"
#include "engine/net/server/AsyncServer.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LoopbackTestClient.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;
using Client = kaLoopbackTestClient;


class NetClientProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		port = FreeUdpPort();
		ASSERT_NE(port, 0);
		ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", tmp.Path(), "+set",
		                       "net_master0", "", "+set", "net_port", std::to_string(port), "+set", "developer", "1"}));
		ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
		// Lines typed while a map loads are not read: wait for the load to end.
		ded.Type("spawnServer demo");
		ASSERT_TRUE(ded.WaitFor("Dedicated map ready")) << ded.out;
	}

	// Opens a client on its own loopback address, learns the server's declaration checksum once
	// from a refused connect, and joins.
	void Join(Client &client, const char *address, Client::reply_t &reply) {
		ASSERT_TRUE(client.Open(address));
		client.SetServer("127.0.0.1", port);
		if (declChecksum == 0) {
			client.SendChallenge();
			ASSERT_TRUE(client.ReadReply(30000, reply));
			ASSERT_EQ(reply.command, "challengeResponse");
			EXPECT_NE(reply.challenge, 0);
			Client::connectRequest_t wrong;
			wrong.declChecksum = 0xBAD0BAD0u;
			client.SendConnect(wrong);
			ASSERT_TRUE(client.ReadReply(30000, reply));
			EXPECT_EQ(reply.command, "print");
			EXPECT_EQ(reply.printCode, 0);
			EXPECT_EQ(reply.text, "#str_04842");
			ASSERT_TRUE(ded.WaitFor("Decl checksum mismatch from")) << ded.out;
			declChecksum = ServerDeclChecksum(ded.out);
			ASSERT_NE(declChecksum, 0u) << ded.out;
		}
		Client::connectRequest_t request;
		request.declChecksum = declChecksum;
		ASSERT_TRUE(client.Join(request, reply, 30000)) << reply.command << " " << reply.text << "\n" << ded.out;
	}

	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ScopedTempDir tmp{"net-client"};
	DedServer ded;
	int port = 0;
	uint32_t declChecksum = 0;
};

TEST_F(NetClientProcessTest, AdmittedClientsAreDroppedByKickAndByUnreadablePackets) {
	Client first(0x1234);
	Client::reply_t reply;
	ASSERT_NO_FATAL_FAILURE(Join(first, "127.0.0.2", reply));
	EXPECT_EQ(reply.slot, 0);
	EXPECT_NE(reply.gameInitId, -1);
	EXPECT_GT(reply.serverInfo.GetNumKeyVals(), 0) << "the full server information";
	// No one else: the 3-byte block 1, 0, 0.
	EXPECT_TRUE(reply.hasRoster);
	EXPECT_TRUE(reply.rosterValid);
	EXPECT_EQ(reply.roster.numEntries, 0);
	EXPECT_EQ(reply.roster.connectingCount, 0);
	ASSERT_TRUE(ded.WaitFor("connect roster: 0 players and 0 connecting in 3 bytes\n")) << ded.out;
	ExpectInOrder(ded.out, {"challenge from 127.0.0.2:", " connecting with ", "sending connect response to 127.0.0.2:"});

	// The first client is connected but not in the game: it counts as connecting.
	Client second(0x2345);
	ASSERT_NO_FATAL_FAILURE(Join(second, "127.0.0.3", reply));
	EXPECT_EQ(reply.slot, 1);
	EXPECT_TRUE(reply.rosterValid);
	EXPECT_EQ(reply.roster.numEntries, 0);
	EXPECT_EQ(reply.roster.connectingCount, 1);

	// A client that defers the server information gets the loading keys only, and the game-init
	// message at once.
	Client deferred(0x2346);
	ASSERT_TRUE(deferred.Open("127.0.0.7"));
	deferred.SetServer("127.0.0.1", port);
	Client::connectRequest_t request;
	request.declChecksum = declChecksum;
	request.extension = true;
	request.extensionFlags = 1;
	ASSERT_TRUE(deferred.Join(request, reply, 30000)) << reply.command << " " << reply.text;
	EXPECT_EQ(reply.slot, 2);
	EXPECT_EQ(reply.gameInitId, -1);
	EXPECT_LE(reply.serverInfo.GetNumKeyVals(), 7);
	EXPECT_TRUE(reply.rosterValid);
	EXPECT_EQ(reply.roster.connectingCount, 2);
	bool gameInit = false;
	for (int waited = 0; waited < 600 && !gameInit; waited++) {
		deferred.Poll(100);
		for (const Client::event_t &event : deferred.Events()) {
			gameInit = gameInit || (event.kind == Client::event_t::UNRELIABLE &&
			                        event.type == SERVER_UNRELIABLE_MESSAGE_GAMEINIT);
		}
	}
	EXPECT_TRUE(gameInit);

	// Both keep their slots while they speak.
	EXPECT_GT(first.SendChannelMessage(), 0);
	EXPECT_GT(second.SendChannelMessage(), 0);

	ASSERT_TRUE(ded.Run("kick 32"));
	EXPECT_NE(ded.out.find("usage: kick <client number>, must be in the range 0 - 31\n"), std::string::npos);
	ded.Type("kick 0");
	Client::event_t dropped;
	ASSERT_TRUE(first.WaitForReliable(SERVER_RELIABLE_MESSAGE_DISCONNECT, 30000, dropped)) << ded.out;
	EXPECT_EQ(dropped.clientNum, 0);
	EXPECT_EQ(dropped.text, "#str_07134");
	// Every connected client hears of it.
	ASSERT_TRUE(second.WaitForReliable(SERVER_RELIABLE_MESSAGE_DISCONNECT, 30000, dropped)) << ded.out;
	EXPECT_EQ(dropped.clientNum, 0);
	EXPECT_EQ(dropped.text, "#str_07134");
	EXPECT_TRUE(ded.WaitFor("client 0 ")) << ded.out;

	// Seven unreadable packets in ten seconds are forgiven, the eighth is not.
	for (int i = 0; i < 7; i++) {
		second.SendMalformed();
	}
	// The server reads one sender's datagrams in order: once it answers a request sent after them,
	// it has judged all seven.
	second.SendChallenge();
	ASSERT_TRUE(second.ReadReply(30000, reply));
	EXPECT_EQ(reply.command, "challengeResponse");
	ASSERT_TRUE(ded.Run("echo after seven"));
	EXPECT_EQ(ded.out.find("unreadable packets"), std::string::npos) << ded.out;
	second.Poll(0);
	for (const Client::event_t &event : second.Events()) {
		EXPECT_FALSE(event.kind == Client::event_t::RELIABLE && event.type == SERVER_RELIABLE_MESSAGE_DISCONNECT)
			<< event.text;
	}
	second.SendMalformed();
	ASSERT_TRUE(second.WaitForReliable(SERVER_RELIABLE_MESSAGE_DISCONNECT, 30000, dropped)) << ded.out;
	EXPECT_EQ(dropped.clientNum, 1);
	EXPECT_EQ(dropped.text, "#str_07138");
	EXPECT_TRUE(ded.WaitFor("client 1 sent 8 unreadable packets in 10 seconds\n")) << ded.out;
}

TEST_F(NetClientProcessTest, ASilentClientIsDroppedAndItsSlotFreedLater) {
	ASSERT_TRUE(ded.Run("net_serverClientTimeout 2"));
	Client silent(0x3456);
	Client::reply_t reply;
	// Taken before the request, so it precedes the slot's own start.
	const int admitted = Client::Now();
	ASSERT_NO_FATAL_FAILURE(Join(silent, "127.0.0.4", reply));
	ASSERT_EQ(reply.slot, 0);

	Client::event_t dropped;
	ASSERT_TRUE(silent.WaitForReliable(SERVER_RELIABLE_MESSAGE_DISCONNECT, 60000, dropped)) << ded.out;
	EXPECT_EQ(dropped.clientNum, 0);
	EXPECT_EQ(dropped.text, "#str_07137");
	// Server time never runs ahead of the wall clock, so the drop cannot come sooner.
	EXPECT_GE(dropped.time - admitted, 2000);

	// While the dropped slot lingers a newcomer gets the next one.
	Client during(0x4567);
	ASSERT_NO_FATAL_FAILURE(Join(during, "127.0.0.5", reply));
	EXPECT_EQ(reply.slot, 1);

	// The lingering slot is kept alive with empty messages until it is freed; then they stop. The
	// messages are awaited past the mark first: a server stalled on a loaded machine sends none
	// for a while, which is no end of them.
	for (int deadline = Client::Now() + 30000;
	     silent.LastReceiveTime() - admitted < 4000 && Client::Now() < deadline;) {
		silent.Poll(100);
	}
	ASSERT_TRUE(silent.WaitForSilence(1500, 30000)) << ded.out;
	EXPECT_GE(silent.LastReceiveTime() - admitted, 4000);
	Client after(0x5678);
	ASSERT_NO_FATAL_FAILURE(Join(after, "127.0.0.6", reply));
	EXPECT_EQ(reply.slot, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
