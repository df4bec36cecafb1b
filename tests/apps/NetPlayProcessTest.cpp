// Test clients play on the real dedicated server over loopback: the limits on their user commands,
// user information and game messages, and three clients in the game for ten seconds receiving
// snapshots, pings and each other's commands.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/GameSnapshotBody.h"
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


usercmd_t Cmd(int forward, int yaw, int buttons = 0, int pitch = 0) {
	usercmd_t cmd{};
	cmd.forwardmove = static_cast<int8_t>(forward);
	cmd.angles[0] = static_cast<int16_t>(pitch);
	cmd.angles[1] = static_cast<int16_t>(yaw);
	cmd.buttons = static_cast<uint16_t>(buttons);
	return cmd;
}

std::vector<usercmd_t> Cmds(int count) {
	std::vector<usercmd_t> cmds;
	for (int k = 0; k < count; k++) {
		cmds.push_back(Cmd(10 + k, 100 * k));
	}
	return cmds;
}

class NetPlayProcessTest : public ::testing::Test {
public:
	// The channel's reliable queues copy with the library's processor.
	static void SetUpTestSuite() { LibTest::SetUpTestSuite(); }

protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		port = FreeUdpPort();
		ASSERT_NE(port, 0);
		ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", tmp.Path(), "+set",
		                       "net_master0", "", "+set", "net_port", std::to_string(port), "+set", "developer", "1"}));
		ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
		ded.Type("spawnServer demo");
		ASSERT_TRUE(ded.WaitFor("Dedicated map ready")) << ded.out;
	}

	// A client on its own loopback address, joined and in the game.
	std::unique_ptr<Client> Enter(int clientId, const char *address) {
		Client::reply_t reply;
		std::unique_ptr<Client> client = JoinAndEnter(ded, port, declChecksum, clientId, address, {}, reply);
		joinFrame = reply.gameFrame;
		joinTime = Client::Now();
		return client;
	}

	// The game frame the server has at least reached, by the wall clock since the last join.
	int FrameNow() const { return joinFrame + (Client::Now() - joinTime) * 60 / 1000; }

	// Sends a game message behind whatever went before and waits until the game module reports it:
	// the server reads one sender's datagrams in order, so everything earlier has been judged.
	void Settle(Client &client, int expectedCount) {
		ASSERT_TRUE(client.QueueGameMessage({0x55}));
		client.SendEmpty();
		const std::string line = "game: client " + std::to_string(client.Slot()) + " reliable message " +
		                         std::to_string(expectedCount) + " ";
		ASSERT_TRUE(ded.WaitFor(line)) << ded.out;
	}

	static bool Dropped(Client &client, const char *reason, int timeoutMsec) {
		Client::event_t event;
		return client.WaitForReliable(SERVER_RELIABLE_MESSAGE_DISCONNECT, timeoutMsec, event) &&
		       event.clientNum == client.Slot() && event.text == reason;
	}

	static bool HasDisconnect(Client &client) {
		client.Poll(0);
		for (const Client::event_t &event : client.Events()) {
			if (event.kind == Client::event_t::RELIABLE && event.type == SERVER_RELIABLE_MESSAGE_DISCONNECT &&
			    event.clientNum == client.Slot()) {
				return true;
			}
		}
		return false;
	}

	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ScopedTempDir tmp{"net-play"};
	DedServer ded;
	int port = 0;
	uint32_t declChecksum = 0;
	int joinFrame = 0;
	int joinTime = 0;
};

TEST_F(NetPlayProcessTest, UserCommandLimits) {
	std::unique_ptr<Client> eleven = Enter(0x1001, "127.0.0.2");
	ASSERT_TRUE(eleven);
	eleven->SendUsercmds(FrameNow() + 20, Cmds(11));
	ASSERT_NO_FATAL_FAILURE(Settle(*eleven, 1));
	EXPECT_FALSE(HasDisconnect(*eleven));
	eleven->SendUsercmds(FrameNow() + 20, Cmds(12));
	EXPECT_TRUE(Dropped(*eleven, "#str_07138", 10000)) << ded.out;

	// Frame 3 with 5 commands would write frame -1.
	std::unique_ptr<Client> early = Enter(0x1002, "127.0.0.3");
	ASSERT_TRUE(early);
	early->SendUsercmds(3, Cmds(5));
	EXPECT_TRUE(Dropped(*early, "#str_07138", 10000)) << ded.out;

	// Far ahead is ignored, not fatal.
	std::unique_ptr<Client> ahead = Enter(0x1003, "127.0.0.4");
	ASSERT_TRUE(ahead);
	ahead->SendUsercmds(FrameNow() + 300 + 60, Cmds(3));
	ASSERT_NO_FATAL_FAILURE(Settle(*ahead, 1));
	EXPECT_FALSE(HasDisconnect(*ahead));
}

TEST_F(NetPlayProcessTest, UserInfoLimits) {
	// Three changes of 1500 bytes in one datagram: 4096 - 1500 - 1500 leaves 1096.
	std::unique_ptr<Client> fast = Enter(0x2001, "127.0.0.2");
	ASSERT_TRUE(fast);
	for (int change = 0; change < 3; change++) {
		kaDict info;
		info.Set("a", std::string(740, static_cast<char>('a' + change)).c_str());
		info.Set("b", std::string(751, static_cast<char>('a' + change)).c_str());
		ASSERT_TRUE(fast->QueueUserInfo(info));
	}
	fast->SendEmpty();
	EXPECT_TRUE(Dropped(*fast, "#str_07138", 10000)) << ded.out;
	EXPECT_TRUE(ded.WaitFor("client " + std::to_string(fast->Slot()) + " changes its user info too fast\n")) << ded.out;
	EXPECT_EQ(Count(ded.out, "changes its user info too fast"), 1u);

	struct Case {
		const char *name;
		int keys;
		int valueBytes;
		std::string line;
	};
	// Keys "kNNN" count 4 + value + 2 each; 2049 bytes are two pairs of 1004 and one of 41.
	const Case cases[] = {
	    {"129 keys", 129, 1, " sent oversized user info (129 keys)\n"},
	    {"2049 bytes", -1, 0, " sent oversized user info (3 keys)\n"},
	};
	int address = 3;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string ip = "127.0.0." + std::to_string(address++);
		std::unique_ptr<Client> big = Enter(0x2000 + address, ip.c_str());
		ASSERT_TRUE(big);
		kaDict info;
		if (c.keys < 0) {
			info.Set("k1", std::string(1000, 'x').c_str());
			info.Set("k2", std::string(1000, 'y').c_str());
			info.Set("k3", std::string(37, 'z').c_str());
		}
		for (int k = 0; k < c.keys; k++) {
			char key[16];
			snprintf(key, sizeof(key), "k%03d", k);
			info.Set(key, std::string(static_cast<size_t>(c.valueBytes), 'v').c_str());
		}
		ASSERT_TRUE(big->QueueUserInfo(info));
		big->SendEmpty();
		EXPECT_TRUE(Dropped(*big, "#str_07138", 10000)) << ded.out;
		EXPECT_TRUE(ded.WaitFor("client " + std::to_string(big->Slot()) + c.line)) << ded.out;
	}
}

TEST_F(NetPlayProcessTest, AFloodOfGameMessagesReachesTheGameAsFarAsTheTokensGo) {
	std::unique_ptr<Client> client = Enter(0x3001, "127.0.0.2");
	ASSERT_TRUE(client);
	for (int n = 0; n < 200; n++) {
		ASSERT_TRUE(client->QueueGameMessage({static_cast<uint8_t>(n)}));
	}
	client->SendEmpty();
	const std::string slot = std::to_string(client->Slot());
	ASSERT_TRUE(ded.WaitFor("client " + slot + " sends reliable game messages too fast; discarding them\n")) << ded.out;
	ASSERT_TRUE(ded.Run("echo flood judged"));
	EXPECT_EQ(Count(ded.out, "game: client " + slot + " reliable message "), 120u);
	EXPECT_TRUE(ded.out.find("game: client " + slot + " reliable message 120 ") != std::string::npos);
	EXPECT_EQ(Count(ded.out, "reliable game messages too fast"), 1u);
	EXPECT_FALSE(HasDisconnect(*client));
}

TEST_F(NetPlayProcessTest, ThreeClientsPlayForTenSeconds) {
	const char *addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
	std::vector<std::unique_ptr<Client>> clients;
	for (int k = 0; k < 3; k++) {
		clients.push_back(Enter(0x4001 + k, addresses[k]));
		ASSERT_TRUE(clients.back());
		clients.back()->SetSnapshotBodyLength(GameSnapshotBodyLength);
		clients.back()->ClearEvents();
	}
	int slotToIndex[32];
	std::fill(std::begin(slotToIndex), std::end(slotToIndex), -1);
	for (int k = 0; k < 3; k++) {
		slotToIndex[clients[k]->Slot()] = k;
	}
	// Each client's commands say who sent them in fields a repeat never changes (angles, and the
	// buttons above bit 0): yaw's low two bits and the pitch name the client.
	auto command = [](int k, int frame) {
		return Cmd(20 * (k + 1), ((frame * 4) & 0x7FFC) | k, (k + 1) << 4, 1000 * (k + 1));
	};

	struct seen_t {
		std::vector<int> snapshotFrames;
		int pings = 0;
		int undecoded = 0;
		int checkedRelays = 0;
		int wrongRelays = 0;
		int ownRelays = 0;
		int twoRecordSnapshots = 0;
		int checkedSnapshots = 0;
	};
	seen_t seen[3];
	int frame[3];
	int lastSent[3];
	for (int k = 0; k < 3; k++) {
		frame[k] = FrameNow() + 4;
		lastSent[k] = frame[k];
	}

	using clock = std::chrono::steady_clock;
	const clock::time_point start = clock::now();
	const clock::duration tick = std::chrono::microseconds(16667);
	// After this the three have sent long enough that every relayed row holds their own commands.
	const int warmupMsec = 2000;
	for (int n = 0; n < 600; n++) {
		const int elapsed =
		    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
		for (int k = 0; k < 3; k++) {
			Client &client = *clients[k];
			client.Poll(0);
			for (const Client::event_t &event : client.Events()) {
				if (event.kind != Client::event_t::UNRELIABLE) {
					continue;
				}
				if (event.type == SERVER_UNRELIABLE_MESSAGE_PING) {
					seen[k].pings++;
					client.SendPingResponse(event.serverTime);
					continue;
				}
				if (event.type != SERVER_UNRELIABLE_MESSAGE_SNAPSHOT) {
					continue;
				}
				seen[k].snapshotFrames.push_back(event.gameFrame);
				// Stay a few frames ahead of the server, as a client does.
				frame[k] = std::max(frame[k], event.gameFrame + 4);
				if (!event.snapshotDecoded) {
					seen[k].undecoded++;
				}
				if (elapsed < warmupMsec) {
					continue;
				}
				seen[k].checkedSnapshots++;
				seen[k].twoRecordSnapshots += event.relays.size() == 2 ? 1 : 0;
				for (const Client::relay_t &relay : event.relays) {
					const int from = relay.slot >= 0 && relay.slot < 32 ? slotToIndex[relay.slot] : -1;
					if (from == k) {
						seen[k].ownRelays++;
					}
					for (const usercmd_t &cmd : relay.cmds) {
						seen[k].checkedRelays++;
						if (from < 0 || (cmd.angles[1] & 3) != from || cmd.angles[0] != 1000 * (from + 1) ||
						    cmd.buttons != ((from + 1) << 4)) {
							seen[k].wrongRelays++;
						}
					}
				}
			}
			client.ClearEvents();
			frame[k]++;
			// Every frame since the last packet (a resync may skip some), and never fewer than three
			// in case one was lost.
			std::vector<usercmd_t> cmds;
			for (int f = std::max(frame[k] - 10, std::min(lastSent[k] + 1, frame[k] - 2)); f <= frame[k]; f++) {
				cmds.push_back(command(k, f));
			}
			client.SendUsercmds(frame[k], cmds);
			lastSent[k] = frame[k];
		}
		std::this_thread::sleep_until(start + tick * (n + 1));
	}
	ded.Drain();
	// Ten seconds, or more where a loaded machine kept this loop from its pace.
	const double playedSeconds = std::chrono::duration<double>(clock::now() - start).count();

	for (int k = 0; k < 3; k++) {
		SCOPED_TRACE(k);
		const std::vector<int> &frames = seen[k].snapshotFrames;
		ASSERT_GT(frames.size(), 100u) << ded.out;
		// Never two snapshots closer than every second frame; mostly exactly that.
		int everySecond = 0;
		int closer = 0;
		for (size_t s = 1; s < frames.size(); s++) {
			const int gap = frames[s] - frames[s - 1];
			closer += gap < 2 ? 1 : 0;
			everySecond += gap == 2 ? 1 : 0;
		}
		EXPECT_EQ(closer, 0);
		EXPECT_GT(everySecond * 2, static_cast<int>(frames.size())) << "most gaps are two frames";
		// A ping goes in a frame without a due snapshot once 500 ms have passed, so the one-second
		// rule that would put it in a snapshot's place does not come into play.
		EXPECT_GE(seen[k].pings, 5);
		EXPECT_LE(seen[k].pings, static_cast<int>(25 * std::max(1.0, playedSeconds / 10.0))) << playedSeconds;
		EXPECT_EQ(seen[k].undecoded, 0) << "every snapshot read to its end marker";
		EXPECT_GT(seen[k].checkedSnapshots, 0);
		EXPECT_EQ(seen[k].twoRecordSnapshots, seen[k].checkedSnapshots) << "both others relayed every time";
		EXPECT_GT(seen[k].checkedRelays, 0);
		EXPECT_EQ(seen[k].wrongRelays, 0);
		EXPECT_EQ(seen[k].ownRelays, 0);
	}
}

// Two clients walk, one east and one north: the server's snapshots carry each one's own moved
// origin, from the demo map's start.
TEST_F(NetPlayProcessTest, SnapshotsCarryEachWalkingPlayersOrigin) {
	const char *addresses[] = {"127.0.0.2", "127.0.0.3"};
	const float yaws[] = {0.0f, 90.0f};
	std::vector<std::unique_ptr<Client>> clients;
	for (const char *address : addresses) {
		clients.push_back(Enter(0x4101 + static_cast<int>(clients.size()), address));
		ASSERT_TRUE(clients.back());
		clients.back()->SetSnapshotBodyLength(GameSnapshotBodyLength);
	}
	std::vector<snapshotPlayer_t> newest[2];
	int frame = FrameNow() + 4;
	using clock = std::chrono::steady_clock;
	const clock::time_point start = clock::now();
	const clock::duration tick = std::chrono::microseconds(16667);
	for (int n = 0; n < 150; n++) {
		for (int k = 0; k < 2; k++) {
			Client &client = *clients[k];
			client.Poll(0);
			for (const Client::event_t &event : client.Events()) {
				if (event.kind == Client::event_t::UNRELIABLE && event.type == SERVER_UNRELIABLE_MESSAGE_PING) {
					client.SendPingResponse(event.serverTime);
				} else if (event.kind == Client::event_t::UNRELIABLE &&
				           event.type == SERVER_UNRELIABLE_MESSAGE_SNAPSHOT && !event.body.empty()) {
					newest[k] = GameSnapshotPlayers(event.body);
				}
			}
			client.ClearEvents();
			usercmd_t cmd = Cmd(127, static_cast<int>(yaws[k] * 65536.0f / 360.0f));
			client.SendUsercmds(frame, {cmd, cmd, cmd});
		}
		frame++;
		std::this_thread::sleep_until(start + tick * (n + 1));
	}
	for (int k = 0; k < 2; k++) {
		ASSERT_EQ(newest[k].size(), 2u) << "client " << k;
		for (int j = 0; j < 2; j++) {
			const snapshotPlayer_t *player = nullptr;
			for (const snapshotPlayer_t &p : newest[k]) {
				player = p.client == clients[j]->Slot() ? &p : player;
			}
			ASSERT_NE(player, nullptr) << "client " << k << " sees " << j;
			// Walking at 320 units a second for most of two seconds, stopped by nothing before the
			// east room's wall or the north wall.
			const float east = player->origin[0] - 128.0f;
			const float north = player->origin[1] - 256.0f;
			EXPECT_GT(j == 0 ? east : north, 100.0f) << "client " << k << " sees " << j;
			EXPECT_NEAR(j == 0 ? north : east, 0.0f, 1.0f) << "client " << k << " sees " << j;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
