// The game module's network system: its operations keep their places in the table, answer nothing
// without a server, and drop only a remote client with a reason.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/NetworkSystem.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MvdPlayTestAccess.h"
#include "support/RecordingGui.h"
#include "support/SlotOf.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// Checks the interface through which the game module reaches the network: first the position of
// each operation in the virtual table, then the answers of the server, client and loading-screen
// calls. The later tests call through networkSystem but prepare the engine's own statics directly,
// such as kaAsyncNetwork::server, the multi-view demo and sessLocal, without spawning a server or
// loading a map. Those statics are shared by the whole process, so each fixture or test has to put
// them back. The loading-screen tests read the results from a recording GUI that stands in for the
// real one.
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
		// Slots 0 and 1 belong to the destructors, so entry i must sit in slot i + 2:
		// ServerDropClient is entry 15 and must be in slot 17. An operation inserted or moved in
		// the middle shifts the ones after it, and the first index reported shows where the order
		// broke.
		EXPECT_EQ(slots[i], static_cast<int>(i) + 2) << "operation " << i;
	}
}

// Works on the one shared server object. Tests set its active flag and fill client slots by hand,
// so TearDown clears the slots, forgets the local client and marks the server inactive for
// whichever test runs next.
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
	// Everything up to the recording result depends on an idle server, so a server left active by
	// another test ends this one here.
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
	// The buffer starts non-empty, so the empty string afterwards proves that the refused call
	// still wrote a terminator and did not just leave the caller's text in place.
	char path[8] = "x";
	EXPECT_FALSE(networkSystem->ServerCopyMVDRecordingQPath(path, sizeof(path)));
	EXPECT_STREQ(path, "");
	// The last recording's result outlives every recording, so an earlier test in this process may
	// have left one.
	serverMVDRecordingResult_t held;
	// Asking the demo directly gives the expected return value, whichever tests ran earlier.
	const bool hasResult = kaAsyncNetwork::multiViewDemo.CopyRecordingResult(held);
	serverMVDRecordingResult_t result;
	// The 0x5A fill makes the zero checks below meaningful: state and finalPath can only read as
	// zero if the call cleared them.
	std::memset(&result, 0x5A, sizeof(result));
	EXPECT_EQ(networkSystem->ServerCopyMVDRecordingResult(result), hasResult);
	if (!hasResult) {
		EXPECT_EQ(result.state, 0u);
		EXPECT_EQ(result.finalPath[0], '\0');
	}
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
	// Client 0 becomes the local player, which leaves client 1 as the only one that may be
	// dropped.
	server.localClientNum = 0;
	// Each row breaks one condition: an empty reason, a null reason, the local client, a number
	// past the last slot and a negative number.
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
	// A dropped client becomes a zombie; its slot is not freed on the spot.
	EXPECT_EQ(server.clients[1].state, SCS_ZOMBIE);
}

TEST_F(NetworkSystemServerTest, TheServerAddressIsTheBoundPort) {
	kaAsyncServer &server = kaAsyncNetwork::server;
	// Port 0 asks for no particular number, so the expected text is built from what GetPort
	// reports and not from a constant.
	ASSERT_TRUE(server.port.InitForPort(0));
	server.active = true;
	const std::string address = networkSystem->GetServerAddress();
	const int port = server.GetPort();
	// TearDown does not close the port, so it is closed here, once both the address and the number
	// have been read.
	server.port.Close();
	EXPECT_EQ(address, "127.0.0.1:" + std::to_string(port));
}

TEST_F(NetworkSystemServerTest, WhileAnMVDPlaysTheClientForwardsAnswerNothing) {
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	// The mode is forced without opening a recording. The answers are collected first and compared
	// only after the demo is idle and cleared again, because the demo is shared with other tests.
	MultiViewDemoPlayTestAccess::Mode(demo) = kaMultiViewDemo::MODE_PLAYING;
	// Playback counts as an active client, one that never heard from a server.
	const int sinceLastPacket = networkSystem->ClientGetTimeSinceLastPacket();
	const int prediction = networkSystem->ClientGetPrediction();
	const int outgoing = networkSystem->ClientGetOutgoingRate();
	const int incoming = networkSystem->ClientGetIncomingRate();
	uint8_t buffer[16] = {};
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	// One byte of payload makes this a message with content, so the refusal is not due to an empty
	// message.
	msg.WriteByte(1);
	const bool voiceSent = networkSystem->ClientSendVoice(msg);
	networkSystem->ClientSendReliableMessage(msg);
	MultiViewDemoPlayTestAccess::Mode(demo) = kaMultiViewDemo::MODE_IDLE;
	demo.Clear();
	EXPECT_EQ(sinceLastPacket, 0);
	EXPECT_EQ(prediction, 0);
	EXPECT_EQ(outgoing, 0);
	EXPECT_EQ(incoming, 0);
	EXPECT_FALSE(voiceSent);
}

// Swaps the session's loading GUI for the recording one. The saved values are member initialisers,
// so they are read at construction, before SetUp overwrites the globals. The server information is
// cleared at both ends because SetLoadingText draws on it.
class NetworkSystemLoadingTest : public LibTest {
protected:
	void SetUp() override {
		sessLocal.loadingGui = &gui;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		// A fixed frame time lets the tests recognise the time handed to the GUI with each state
		// change.
		com_frameRealTime = 4321;
	}
	void TearDown() override {
		sessLocal.loadingGui = savedGui;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		com_frameRealTime = savedRealTime;
		Com_SetDedicatedServer(savedDedicated);
	}
	kaDict &ServerInfo() { return sessLocal.mapSpawnData.serverInfoDict; }

	ScopedConsoleSystems consoleSystems;
	RecordingGui gui;
	kaUserInterface *savedGui = sessLocal.loadingGui;
	int savedRealTime = com_frameRealTime;
	bool savedDedicated = Com_IsDedicatedServer();
};

TEST_F(NetworkSystemLoadingTest, IconsStopAtTwentyAndAreIgnoredByTheDedicatedServer) {
	// There are twenty slots, so icon 21 is ignored, as are the empty and null names. The GUI is
	// told of a change once per accepted icon, hence exactly 20 change times.
	for (int i = 1; i <= 21; i++) {
		networkSystem->AddLoadingIcon(("gfx/icon" + std::to_string(i)).c_str());
	}
	networkSystem->AddLoadingIcon("");
	networkSystem->AddLoadingIcon(nullptr);
	EXPECT_EQ(gui.State("load_icons"), "20");
	EXPECT_EQ(gui.State("load_icon_20"), "1");
	EXPECT_EQ(gui.State("load_icon_img_20"), "gfx/icon20");
	EXPECT_EQ(gui.State("load_icon_img_21"), "");
	EXPECT_EQ(gui.changeTimes.size(), 20u);
	EXPECT_EQ(gui.changeTimes.back(), 4321);

	// A count gone negative starts over at the first slot.
	gui.state.clear();
	// With the count at -3 the next icon goes to slot 1 and the count becomes 1, not -2.
	gui.SetStateInt("load_icons", -3);
	networkSystem->AddLoadingIcon("gfx/first");
	EXPECT_EQ(gui.State("load_icons"), "1");
	EXPECT_EQ(gui.State("load_icon_img_1"), "gfx/first");

	gui.state.clear();
	Com_SetDedicatedServer(true);
	networkSystem->AddLoadingIcon("gfx/icon");
	EXPECT_TRUE(gui.state.empty());
}

TEST_F(NetworkSystemLoadingTest, ASinglePlayerLoadClearsTheIconsAndNamesNoServer) {
	ServerInfo().Set("si_gameType", "singleplayer");
	// The server does have a name here, so the absent server_name key shows that it is withheld in
	// single player and not merely unknown.
	ServerInfo().Set("si_name", "somewhere");
	cvarSystem->SetCVarInteger("net_port", 27666);
	gui.SetStateInt("load_icons", 4);
	// An old image in slot 3 shows that the slots are emptied as well as the count; slot 20, never
	// used here, is set to 0 too.
	gui.SetStateString("load_icon_img_3", "gfx/old");
	networkSystem->SetLoadingText("maps/level1");
	EXPECT_EQ(gui.State("loading_message"), "maps/level1");
	EXPECT_EQ(gui.State("server_loadinfo"), "maps/level1");
	EXPECT_EQ(gui.State("load_icons"), "0");
	EXPECT_EQ(gui.State("load_icon_3"), "0");
	EXPECT_EQ(gui.State("load_icon_img_3"), "");
	EXPECT_EQ(gui.State("load_icon_20"), "0");
	for (const char *key : {"server_name", "server_ip", "server_gametype", "server_limit"}) {
		EXPECT_EQ(gui.state.count(key), 0u) << key;
	}
	// All the keys written by one call are followed by a single change notice.
	EXPECT_EQ(gui.changeTimes, std::vector<int>{4321});

	// Texts of other kinds leave the icons alone.
	gui.SetStateInt("load_icons", 2);
	networkSystem->SetLoadingText("loading sounds");
	EXPECT_EQ(gui.State("load_icons"), "2");
	networkSystem->SetLoadingText(nullptr);
	EXPECT_EQ(gui.State("loading_message"), "");
}

TEST_F(NetworkSystemLoadingTest, AMultiplayerLoadFillsTheServerFieldsOnce) {
	// The limit comes from the server information unless that is 0, then from the cvar: "arena
	// ctf" has 0 and 3 and shows 3. If both are 0, as for Tourney, the field is empty. Capture and
	// frag limits use different string ids, and a type without an id of its own, such as Freeze,
	// is shown as written.
	struct Case {
		const char *gameType; // null: absent from the server information
		const char *limitKey;
		const char *limit;
		const char *cvarLimit;
		const char *text;
		const char *gametypeField;
		const char *limitField;
	} cases[] = {
	    {"CTF", "si_captureLimit", "5", "0", "game/ctf1", "#str_110014", "#str_107661 5"},
	    {"arena ctf", "si_captureLimit", "0", "3", "game/actf", "#str_110015", "#str_107661 3"},
	    {"Tourney", "si_fragLimit", "0", "0", "game/t1", "#str_110012", ""},
	    {"Freeze", "si_fragLimit", "7", "0", "x", "Freeze", "#str_107660 7"},
	    // No game type anywhere: a map under mp/ still makes it a deathmatch.
	    {nullptr, "si_fragLimit", "12", "0", "mp/arena", "#str_110011", "#str_107660 12"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		// Fields that are already filled are kept, so without this each case would still show the
		// values of the one before.
		gui.state.clear();
		ServerInfo().Clear();
		if (c.gameType != nullptr) {
			ServerInfo().Set("si_gameType", c.gameType);
		}
		ServerInfo().Set(c.limitKey, c.limit);
		ServerInfo().Set("si_name", "Test Arena");
		cvarSystem->SetCVarString(c.limitKey, c.cvarLimit);
		cvarSystem->SetCVarString("net_ip", "0.0.0.0");
		cvarSystem->SetCVarInteger("net_port", 27666);
		networkSystem->SetLoadingText(c.text);
		EXPECT_EQ(gui.State("server_name"), "Test Arena");
		EXPECT_EQ(gui.State("server_ip"), "127.0.0.1:27666");
		EXPECT_EQ(gui.State("server_gametype"), c.gametypeField);
		EXPECT_EQ(gui.State("server_limit"), c.limitField);
	}

	// What a field already shows stays.
	gui.state.clear();
	gui.SetStateString("server_name", "first");
	// The server information still holds "Test Arena" from the last case, so a second fill would
	// be visible here.
	networkSystem->SetLoadingText("mp/arena");
	EXPECT_EQ(gui.State("server_name"), "first");
}

TEST_F(NetworkSystemLoadingTest, WithoutALoadingScreenNothingHappens) {
	// Both calls must return normally with a null GUI pointer; TearDown puts the saved one back.
	sessLocal.loadingGui = nullptr;
	networkSystem->SetLoadingText("mp/arena");
	networkSystem->AddLoadingIcon("gfx/icon");
	EXPECT_TRUE(gui.state.empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
