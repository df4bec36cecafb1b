// The game module's network system: its operations keep their places in the table, answer nothing
// without a server, and drop only a remote client with a reason.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServer.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/NetworkSystem.h"
#include "lib/BitMsg.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/SlotOf.h"

namespace {

using namespace asyncServerTest;

TEST(NetworkSystemTest, OperationsKeepTheirPlacesInTheTable) {
	// After the two destructors, in the order the game module calls them.
	const int slots[] = {
	    SlotOf(&kaNetworkSystem::AllocateClientSlotForBot),
	    SlotOf(&kaNetworkSystem::ServerSetBotUserCommand),
	    SlotOf(&kaNetworkSystem::ServerSetBotUserName),
	    SlotOf(&kaNetworkSystem::ServerSendReliableMessage),
	    SlotOf(&kaNetworkSystem::ServerSendReliableMessageExcluding),
	    SlotOf(&kaNetworkSystem::ServerSendReliableMessageNoDemo),
	    SlotOf(&kaNetworkSystem::ServerSendReliableMessageExcludingNoDemo),
	    SlotOf(&kaNetworkSystem::ServerRecordInstanceReliableMessage),
	    SlotOf(&kaNetworkSystem::ServerGetClientPing),
	    SlotOf(&kaNetworkSystem::ServerGetClientPrediction),
	    SlotOf(&kaNetworkSystem::ServerGetClientTimeSinceLastPacket),
	    SlotOf(&kaNetworkSystem::ServerGetClientTimeSinceLastInput),
	    SlotOf(&kaNetworkSystem::ServerGetClientOutgoingRate),
	    SlotOf(&kaNetworkSystem::ServerGetClientIncomingRate),
	    SlotOf(&kaNetworkSystem::ServerGetClientIncomingPacketLoss),
	    SlotOf(&kaNetworkSystem::ServerDropClient),
	    SlotOf(&kaNetworkSystem::ClientSendReliableMessage),
	    SlotOf(&kaNetworkSystem::ClientGetPrediction),
	    SlotOf(&kaNetworkSystem::ClientGetTimeSinceLastPacket),
	    SlotOf(&kaNetworkSystem::ClientGetOutgoingRate),
	    SlotOf(&kaNetworkSystem::ClientGetIncomingRate),
	    SlotOf(&kaNetworkSystem::ClientGetIncomingPacketLoss),
	    SlotOf(&kaNetworkSystem::GetServerAddress),
	    SlotOf(&kaNetworkSystem::GetClientAddress),
	    SlotOf(&kaNetworkSystem::AddFriend),
	    SlotOf(&kaNetworkSystem::RemoveFriend),
	    SlotOf(&kaNetworkSystem::SetLoadingText),
	    SlotOf(&kaNetworkSystem::AddLoadingIcon),
	    SlotOf(&kaNetworkSystem::GetClientGUID),
	    SlotOf(&kaNetworkSystem::GetTrafficStats),
	    SlotOf(&kaNetworkSystem::GetNumScannedServers),
	    SlotOf(&kaNetworkSystem::GetScannedServerInfo),
	    SlotOf(&kaNetworkSystem::GetScannedServerClientInfo),
	    SlotOf(&kaNetworkSystem::AddSortFunction),
	    SlotOf(&kaNetworkSystem::RemoveSortFunction),
	    SlotOf(&kaNetworkSystem::UseSortFunction),
	    SlotOf(&kaNetworkSystem::SortFunctionIsActive),
	    SlotOf(&kaNetworkSystem::HTTPEnable),
	    SlotOf(&kaNetworkSystem::ClientSetServerInfo),
	    SlotOf(&kaNetworkSystem::RepeaterSetInfo),
	    SlotOf(&kaNetworkSystem::GetViewerGUID),
	    SlotOf(&kaNetworkSystem::ServerGetClientNum),
	    SlotOf(&kaNetworkSystem::ServerGetServerTime),
	    SlotOf(&kaNetworkSystem::ServerConnectBot),
	    SlotOf(&kaNetworkSystem::RepeaterGetClientNum),
	    SlotOf(&kaNetworkSystem::ServerStartMVDRecording),
	    SlotOf(&kaNetworkSystem::ServerStopMVDRecording),
	    SlotOf(&kaNetworkSystem::ServerIsMVDRecording),
	    SlotOf(&kaNetworkSystem::ServerCopyMVDRecordingQPath),
	    SlotOf(&kaNetworkSystem::ServerCopyMVDRecordingResult),
	    SlotOf(&kaNetworkSystem::ClientSendVoice),
	    SlotOf(&kaNetworkSystem::ServerSendVoice),
	    SlotOf(&kaNetworkSystem::ServerRecordMVDMarker),
	};
	for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); i++) {
		EXPECT_EQ(slots[i], static_cast<int>(i) + 2) << "operation " << i;
	}
}

class NetworkSystemServerTest : public LibTest {
protected:
	void SetUp() override { UseLoopbackSockets(); }
	void TearDown() override {
		kaAsyncServer &server = kaAsyncNetwork::server;
		for (int i = 0; i < kaAsyncServer::MAX_CLIENTS; i++) {
			server.ClearClient(i);
		}
		server.localClientNum = -1;
		server.active = false;
	}

	ScopedConsoleSystems consoleSystems;
	ScopedServerClock clock{50000};
};

TEST_F(NetworkSystemServerTest, WithoutAServerEveryAnswerIsEmpty) {
	ASSERT_FALSE(kaAsyncNetwork::server.IsActive());
	EXPECT_EQ(networkSystem->ServerGetClientPing(0), 0);
	EXPECT_EQ(networkSystem->ServerGetClientOutgoingRate(0), 0);
	EXPECT_FALSE(networkSystem->ServerDropClient(1, "#str_07134"));
	EXPECT_STREQ(networkSystem->GetServerAddress(), "");
	EXPECT_EQ(networkSystem->ClientGetPrediction(), 0);
	uint8_t buffer[16] = {};
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	EXPECT_FALSE(networkSystem->ClientSendVoice(msg));
	EXPECT_FALSE(networkSystem->ServerSendVoice(1, msg));
	char path[8] = "x";
	EXPECT_FALSE(networkSystem->ServerCopyMVDRecordingQPath(path, sizeof(path)));
	EXPECT_STREQ(path, "");
	serverMVDRecordingResult_t result;
	std::memset(&result, 0x5A, sizeof(result));
	EXPECT_FALSE(networkSystem->ServerCopyMVDRecordingResult(result));
	EXPECT_EQ(result.state, 0u);
	EXPECT_EQ(result.finalPath[0], '\0');
	// Out-of-range numbers answer as if the server were idle, never reading past the slots.
	kaAsyncNetwork::server.active = true;
	EXPECT_EQ(networkSystem->ServerGetClientPing(-1), 0);
	EXPECT_EQ(networkSystem->ServerGetClientPing(32), 0);
}

TEST_F(NetworkSystemServerTest, DropsOnlyARemoteClientWithAReason) {
	kaAsyncServer &server = kaAsyncNetwork::server;
	server.active = true;
	server.UpdateTime(0);
	for (int i = 0; i < 2; i++) {
		server.clients[i].channel.Init(MakeIPv4(10, 0, 0, static_cast<uint8_t>(i + 1), 27000), 200 + i, 0x55);
		server.InitClient(i, 200 + i, 0);
		server.clients[i].state = SCS_INGAME;
	}
	server.localClientNum = 0;
	const struct {
		int client;
		const char *reason;
	} refused[] = {{1, ""}, {1, nullptr}, {0, "#str_07134"}, {32, "#str_07134"}, {-1, "#str_07134"}};
	for (const auto &c : refused) {
		SCOPED_TRACE(c.client);
		EXPECT_FALSE(networkSystem->ServerDropClient(c.client, c.reason));
	}
	EXPECT_EQ(server.clients[0].state, SCS_INGAME);
	EXPECT_EQ(server.clients[1].state, SCS_INGAME);
	EXPECT_TRUE(networkSystem->ServerDropClient(1, "#str_07134"));
	EXPECT_EQ(server.clients[1].state, SCS_ZOMBIE);
}

TEST_F(NetworkSystemServerTest, TheServerAddressIsTheBoundPort) {
	kaAsyncServer &server = kaAsyncNetwork::server;
	ASSERT_TRUE(server.port.InitForPort(0));
	server.active = true;
	const std::string address = networkSystem->GetServerAddress();
	const int port = server.GetPort();
	server.port.Close();
	EXPECT_EQ(address, "127.0.0.1:" + std::to_string(port));
}

} // namespace
