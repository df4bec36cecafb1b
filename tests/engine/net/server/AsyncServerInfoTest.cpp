// Server information on the server: the fitted dictionary, "getInfo" answers and their limiter,
// the master heartbeat, the local information print and the outgoing-rate average. Requests come
// from crafted loopback addresses (127.0.0.N); answers are read from a socket listening on all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/OutOfBandReply.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

constexpr int OS_MASK = 0x15;

class MaskFileSystem : public FakeFileSystem {
public:
	int GetOSMask() override { return OS_MASK; }
};

// Counts matches that do not overlap by resuming behind each one. The text must not be empty, or
// the search would never move forward.
size_t Count(const std::string &out, const std::string &text) {
	size_t n = 0;
	for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) {
		n++;
	}
	return n;
}

struct infoPlayer {
	int slot;
	int ping;
	int rate;
	std::string name;
};

// An infoResponse taken apart by its layout; ok is false when anything does not match it.
struct infoAnswer {
	bool ok = false;
	size_t size = 0;
	uint32_t challenge = 0;
	uint32_t protocol = 0;
	std::vector<std::pair<std::string, std::string>> info;
	std::vector<infoPlayer> players;
	uint32_t osMask = 0;
};

// Reads the marker, the name, challenge, protocol, the key and value strings up to an empty key,
// the empty list of removals, the players up to slot byte 32 and the OS mask. An early return
// leaves ok false with the fields read so far filled in.
infoAnswer ParseInfo(const std::string &bytes) {
	infoAnswer a;
	a.size = bytes.size();
	kaBitMsg msg;
	msg.InitRead(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
	char text[2048];
	if (msg.ReadShort() != -1) {
		return a;
	}
	msg.ReadString(text, sizeof(text));
	if (std::string(text) != "infoResponse") {
		return a;
	}
	a.challenge = static_cast<uint32_t>(msg.ReadLong());
	a.protocol = static_cast<uint32_t>(msg.ReadLong());
	for (;;) {
		msg.ReadString(text, sizeof(text));
		// The overflow test ends the loop on a packet cut short; the player loop below has the
		// same guard.
		if (text[0] == '\0' || msg.IsReadOverflowed()) {
			break;
		}
		std::string key = text;
		msg.ReadString(text, sizeof(text));
		a.info.emplace_back(key, text);
	}
	msg.ReadString(text, sizeof(text)); // no removals against no base
	if (text[0] != '\0') {
		return a;
	}
	for (;;) {
		const int slot = msg.ReadByte();
		// Slots run from 0 to 31, so 32 cannot be a player and marks the end of the list.
		if (slot == 32 || msg.IsReadOverflowed()) {
			break;
		}
		infoPlayer p;
		p.slot = slot;
		p.ping = msg.ReadShort();
		p.rate = msg.ReadLong();
		msg.ReadString(text, sizeof(text));
		p.name = text;
		a.players.push_back(p);
	}
	a.osMask = static_cast<uint32_t>(msg.ReadLong());
	// Bytes left over count as a mismatch too, so an answer with an extra field fails here even if
	// all the earlier fields look right.
	a.ok = !msg.IsReadOverflowed() && msg.GetRemainingData() == 0;
	return a;
}

class ServerInfoTest : public LibTest {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		// The server information lives in the global session object and not in the server, so it
		// is cleared here and again in TearDown to keep one test's keys out of the next. The port
		// stays closed until a test calls OpenPort().
		Info().Clear();
		server = std::make_unique<kaAsyncServer>();
		server->active = true;
		server->realTime = 10000;

		listener = OpenListener(listenPort);
		ASSERT_GE(listener, 0);
	}
	void TearDown() override {
		close(listener);
		server.reset();
		// The tests write player names into the global session as well, and a leftover name would
		// turn an expected "Player" into something else.
		for (kaDict &info : sessLocal.mapSpawnData.clientUserInfo) {
			info.Clear();
		}
		Info().Clear();
		fileSystem = savedFileSystem;
	}

	static kaDict &Info() { return sessLocal.mapSpawnData.serverInfoDict; }

	netadr_t From(uint8_t n) const { return MakeIPv4(127, 0, 0, n, static_cast<uint16_t>(listenPort)); }

	// A failed assertion here leaves just this helper, not the calling test, which would go on
	// with a closed port.
	void OpenPort() { ASSERT_TRUE(server->port.InitForPort(0)); }

	std::vector<std::string> Send(const netadr_t &from, const std::string &bytes) {
		kaBitMsg msg;
		msg.InitRead(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
		EXPECT_EQ(msg.ReadShort(), -1);
		server->ConnectionlessMessage(from, msg);
		return Drain();
	}

	// Empties the listener without sending a request, which the heartbeat tests need because there
	// the server speaks first.
	std::vector<std::string> Drain() {
		std::vector<std::string> answers;
		char buffer[MAX_MESSAGE_SIZE];
		for (;;) {
			const ssize_t got = recv(listener, buffer, sizeof(buffer), 0);
			if (got < 0) {
				return answers;
			}
			answers.emplace_back(buffer, static_cast<size_t>(got));
		}
	}

	// Slot i connected from 10.1.0.i+1 with the given ping and rate cap.
	void Connect(int i, int ping, int rate) {
		server->clients[i].channel.Init(MakeIPv4(10, 1, 0, static_cast<uint8_t>(i + 1), 27000), 100 + i, 0x1234);
		server->clients[i].state = SCS_CONNECTED;
		server->clients[i].ping = ping;
		// This cap is the number that getInfo and the local print show as the player's rate. The
		// 10.1.0.x address merely marks the slot as remote.
		server->clients[i].channel.SetMaxOutgoingRate(rate);
	}

	ScopedConsoleSystems consoleSystems;
	MaskFileSystem fs;
	std::unique_ptr<kaAsyncServer> server;
	int listener = -1;
	int listenPort = 0;
	ScopedServerClock clock{50000};
	kaFileSystem *savedFileSystem = nullptr;
};

// ---- fitted dictionary ----

TEST_F(ServerInfoTest, TheFittedDictionaryKeepsListedKeysAndFillsTheRestInStoredOrder) {
	// Dictionary keys share one case-insensitive pool whose first spelling wins, so "SI_NAME" is
	// stored as "si_name" whenever another dictionary holds that spelling, as earlier tests leave
	// one. The case rule is seen through a key no other test spells; this dictionary holds the
	// common spellings as another test would.
	kaDict earlierTest;
	earlierTest.Set("si_name", "x");
	earlierTest.Set("si_map", "x");
	const char *const keys[] = {"si_name", "si_map", "x_caseListed"};
	struct Case {
		const char *name;
		std::vector<std::pair<std::string, std::string>> pairs;
		bool keysOnly;
		// Bytes held back from the 1232 that unlisted pairs have to fit into. Listed keys ignore
		// the limit: the 3000-byte si_name is written anyway and leaves no room for x.
		int reserve;
		std::vector<std::string> written;
		int leftOut;
	};
	const std::string big(620, 'b');
	// In the skipping row the 14 bytes are "si_name" and "box" with their zero ends, 8 + 4, and
	// the two empty strings that close the list and its removals. That leaves 632 - 14 = 618, too
	// little for the 627 of x_big, while x_small and y_small need 10 each.
	const Case cases[] = {
	    {"the stored order, not the list's", {{"x_first", "1"}, {"si_map", "demo"}, {"si_name", "box"}}, false, 0,
	     {"x_first", "si_map", "si_name"}, 0},
	    {"listed keys match with case", {{"X_CASELISTED", "box"}, {"si_map", "demo"}}, true, 0, {"si_map"}, 1},
	    {"listed keys fit whatever their size", {{"si_name", std::string(3000, 'n')}, {"x", "1"}}, false, 0,
	     {"si_name"}, 1},
	    // 1232 - 600 reserve leaves 632 and the listed pair takes 14: the 627-byte pair misses, the later
	    // small ones fit.
	    {"a large pair is skipped for later small ones",
	     {{"si_name", "box"}, {"x_big", big}, {"x_small", "1"}, {"y_small", "2"}}, false, 600,
	     {"si_name", "x_small", "y_small"}, 1},
	    {"keys only", {{"si_name", "box"}, {"x", "1"}, {"y", "2"}}, true, 0, {"si_name"}, 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Info().Clear();
		for (const auto &pair : c.pairs) {
			Info().Set(pair.first.c_str(), pair.second.c_str());
		}
		uint8_t buffer[MAX_MESSAGE_SIZE];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		// The return value counts the pairs that were not written, whether for lack of room or
		// because keysOnly shut them out.
		EXPECT_EQ(AsyncServer_WriteFittedDict(msg, keys, 3, c.keysOnly, c.reserve), c.leftOut);
		kaDict read;
		msg.BeginReading();
		// Read against no base, so the delta is the whole dictionary. Walking it by index keeps
		// the order in which the pairs were written, and zero remaining bytes shows that both
		// lists were closed.
		msg.ReadDeltaDict(read, nullptr);
		EXPECT_EQ(msg.GetRemainingData(), 0);
		std::vector<std::string> written;
		for (int i = 0; i < read.GetNumKeyVals(); i++) {
			written.push_back(read.GetKeyVal(i)->Key().c_str());
		}
		EXPECT_EQ(written, c.written);
	}
}

// ---- getInfo ----

TEST_F(ServerInfoTest, AnEmptyServerAnswersWithItsInformationInItsOwnOrder) {
	OpenPort();
	// Set in neither alphabetical nor browser-key order, so the expected list below can match only
	// if the stored order is kept.
	Info().Set("x_motd", "welcome");
	Info().Set("si_map", "demo");
	Info().Set("si_name", "box");
	Info().Set("net_serverDedicated", "1");
	const std::vector<std::string> answers = Send(From(2), Packet("getInfo", Le32(0x12345678)));
	ASSERT_EQ(answers.size(), 1u);
	const infoAnswer a = ParseInfo(answers[0]);
	ASSERT_TRUE(a.ok);
	EXPECT_EQ(a.challenge, 0x12345678u);
	// The major number 2 is in the high 16 bits and the minor 0x2A = 42 in the low ones; the local
	// print shows the same value as 2.42.
	EXPECT_EQ(a.protocol, 0x0002002Au);
	const std::vector<std::pair<std::string, std::string>> expected{
	    {"x_motd", "welcome"}, {"si_map", "demo"}, {"si_name", "box"}, {"net_serverDedicated", "1"}};
	EXPECT_EQ(a.info, expected);
	EXPECT_TRUE(a.players.empty());
	EXPECT_EQ(a.osMask, static_cast<uint32_t>(OS_MASK));
}

TEST_F(ServerInfoTest, PlayersAreListedInSlotOrderWithTheirNames) {
	OpenPort();
	Info().Set("si_name", "box");
	// Filled as 3, 1, 7 and 9 so that a list in slot order cannot be mistaken for one in order of
	// connection.
	Connect(3, 45, 20000);
	Connect(1, 12, 16000);
	Connect(7, 80, 30000);
	Connect(9, 5, 1000);
	server->clients[9].state = SCS_PUREWAIT; // not yet a player
	sessLocal.mapSpawnData.clientUserInfo[1].Set("ui_name", "Alice");
	// Slot 3 has the key with an empty value, while slot 7 never gets the key. Just the missing
	// key falls back to "Player".
	sessLocal.mapSpawnData.clientUserInfo[3].Set("ui_name", "");
	const std::vector<std::string> answers = Send(From(2), Packet("getInfo", Le32(7)));
	ASSERT_EQ(answers.size(), 1u);
	const infoAnswer a = ParseInfo(answers[0]);
	ASSERT_TRUE(a.ok);
	ASSERT_EQ(a.players.size(), 3u);
	EXPECT_EQ(a.players[0].slot, 1);
	EXPECT_EQ(a.players[0].ping, 12);
	EXPECT_EQ(a.players[0].rate, 16000);
	EXPECT_EQ(a.players[0].name, "Alice");
	EXPECT_EQ(a.players[1].slot, 3);
	EXPECT_EQ(a.players[1].name, ""); // empty stays empty
	EXPECT_EQ(a.players[2].slot, 7);
	EXPECT_EQ(a.players[2].rate, 30000);
	EXPECT_EQ(a.players[2].name, "Player"); // no name at all
}

TEST_F(ServerInfoTest, ThirtyTwoLongNamesAreCutJustEnoughToFit) {
	OpenPort();
	Common().developer = true;
	for (const char *key : kaOutOfBandReply::BROWSER_KEYS) {
		// The same five-letter value for all the keys keeps the byte count further down simple:
		// key length + 1 + 5 + 1.
		Info().Set(key, "value");
	}
	Info().Set("x_extra", std::string(200, 'e').c_str());
	std::vector<std::string> names;
	for (int i = 0; i < 32; i++) {
		Connect(i, 50, 25000);
		// Neighbouring slots get different letters, so a name attached to the wrong slot shows up,
		// except between slots 26 apart.
		names.push_back(std::string(40, static_cast<char>('A' + i % 26)));
		sessLocal.mapSpawnData.clientUserInfo[i].Set("ui_name", names.back().c_str());
	}
	const std::vector<std::string> answers = Send(From(2), Packet("getInfo", Le32(1)));
	ASSERT_EQ(answers.size(), 1u);
	const infoAnswer a = ParseInfo(answers[0]);
	ASSERT_TRUE(a.ok);
	ASSERT_EQ(a.players.size(), 32u);
	// One cut is shared by all names. It has to lie strictly between 0 and 40, or the test would
	// not have reached the case of names that are shortened but still present.
	const size_t cut = a.players[0].name.size();
	ASSERT_GT(cut, 0u);
	ASSERT_LT(cut, 40u);
	for (int i = 0; i < 32; i++) {
		EXPECT_EQ(a.players[i].name, names[i].substr(0, cut));
	}
	// The longest cut that fits the budget left after the head and the browser keys.
	int keyBytes = 2;
	for (const char *key : kaOutOfBandReply::BROWSER_KEYS) {
		keyBytes += static_cast<int>(std::string(key).size()) + 1 + 5 + 1;
	}
	// 23 is the head: 2 for the marker, 13 for "infoResponse" with its end, 4 for the challenge
	// and 4 for the protocol. 1228 is the 1232-byte limit less the 4 bytes of the OS mask.
	const int budget = 1228 - 23 - keyBytes;
	// A player costs 8 bytes besides the name: slot 1, ping 2, rate 4 and the name's end 1. The
	// single byte in front is the closing 32. The next line proves that one more letter per name
	// would not fit.
	EXPECT_LE(1 + 32 * (static_cast<int>(cut) + 8), budget);
	EXPECT_GT(1 + 32 * (static_cast<int>(cut) + 1 + 8), budget);
	EXPECT_LE(a.size, 1232u);
	// Every browser key stays; the large extra pair has no room.
	EXPECT_EQ(a.info.size(), 25u);
	EXPECT_NE(Common().Output().find("info response to 127.0.0.2:" + std::to_string(listenPort) +
	                                 ": 1 server-info keys left out, names cut to " + std::to_string(cut) + " bytes\n"),
	          std::string::npos)
	    << Common().Output();
}

TEST_F(ServerInfoTest, OnlyAnActiveServerAnswersAndOnlyTheExactLayout) {
	OpenPort();
	struct Case {
		const char *name;
		bool active;
		std::string request;
		bool answered;
	};
	// The name matches in any case, but exactly four bytes must follow it; both 3 and 5 leave the
	// request unanswered.
	const Case cases[] = {
	    {"active", true, Packet("getInfo", Le32(1)), true},
	    {"upper-case name", true, Packet("GETINFO", Le32(1)), true},
	    {"inactive", false, Packet("getInfo", Le32(1)), false},
	    {"5 bytes after the name", true, Packet("getInfo", Le32(1) + "x"), false},
	    {"3 bytes after the name", true, Packet("getInfo", "abc"), false},
	};
	uint8_t n = 10;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		server->active = c.active;
		// Each row comes from a new address, so an empty result is not the limiter's doing.
		EXPECT_EQ(Send(From(n++), c.request).size(), c.answered ? 1u : 0u);
	}
}

TEST_F(ServerInfoTest, TheLimiterAnswersALoopbackRequesterMoreOftenThanAnInternetOne) {
	OpenPort();
	int answered = 0;
	for (int i = 0; i < 33; i++) {
		// realTime stands still, so the 33rd request finds the allowance of 32 used up. One second
		// later the same address is answered again.
		answered += static_cast<int>(Send(From(20), Packet("getInfo", Le32(i))).size());
	}
	EXPECT_EQ(answered, 32);
	server->realTime += 1000;
	EXPECT_EQ(Send(From(20), Packet("getInfo", Le32(0))).size(), 1u);

	// No datagram leaves for the internet from a test: the port is closed and the answers are
	// counted by their developer lines.
	server->port.Close();
	Common().developer = true;
	Common().Clear();
	// An address from a block reserved for documentation. The line counted below is printed
	// although the port is closed, so 16 lines mean that 16 of the 33 requests passed the limiter,
	// half of what loopback gets.
	const netadr_t internet = MakeIPv4(203, 0, 113, 9, 27000);
	for (int i = 0; i < 33; i++) {
		Send(internet, Packet("getInfo", Le32(i)));
	}
	EXPECT_EQ(Count(Common().Output(), "Sending info response to 203.0.113.9:27000\n"), 16u);
}

// ---- heartbeat ----

class HeartbeatTest : public ServerInfoTest {
protected:
	void SetUp() override {
		// The base comes first because net_master1 below needs the listenPort it opens.
		ServerInfoTest::SetUp();
		for (int i = 0; i < kaAsyncNetwork::MAX_MASTER_SERVERS; i++) {
			saved[i] = kaAsyncNetwork::masters[i];
			// A fresh entry drops any address an earlier test had looked up, so each test starts
			// with unresolved masters.
			kaAsyncNetwork::masters[i] = kaAsyncNetwork::master_t();
		}
		kaAsyncNetwork::masters[0].var = &net_master0;
		kaAsyncNetwork::masters[1].var = &net_master1;
		kaAsyncNetwork::masters[2].var = &net_master2;
		net_master0.SetString("");
		// The listener plays the master in the middle slot, between two empty ones. A heartbeat
		// then shows that an empty entry in front does not end the walk over the list.
		net_master1.SetString(("127.0.0.1:" + std::to_string(listenPort)).c_str());
		net_master2.SetString("");
		OpenPort();
	}
	void TearDown() override {
		for (int i = 0; i < kaAsyncNetwork::MAX_MASTER_SERVERS; i++) {
			kaAsyncNetwork::masters[i] = saved[i];
		}
		ServerInfoTest::TearDown();
	}

	// Draining makes this a count since the previous call, so the tests can check one step after
	// another.
	int Heartbeats() {
		int n = 0;
		for (const std::string &packet : Drain()) {
			EXPECT_EQ(packet, Packet("heartbeat", ""));
			n++;
		}
		return n;
	}

	kaAsyncNetwork::master_t saved[kaAsyncNetwork::MAX_MASTER_SERVERS];
};

TEST_F(HeartbeatTest, AForcedHeartbeatGoesAtOnceAndTheNextWaitsFiveMinutes) {
	server->MasterHeartbeat(true);
	EXPECT_EQ(Heartbeats(), 1);
	EXPECT_NE(Common().Output().find("Sending heartbeat to 127.0.0.1:" + std::to_string(listenPort) + "\n"),
	          std::string::npos);
	server->MasterHeartbeat(false);
	// At 299999 ms after the last heartbeat nothing goes out, and the next millisecond completes
	// the 300000, which are five minutes.
	server->realTime += 299999;
	server->MasterHeartbeat(false);
	EXPECT_EQ(Heartbeats(), 0);
	server->realTime += 1;
	server->MasterHeartbeat(false);
	EXPECT_EQ(Heartbeats(), 1);
	server->realTime += 1000;
	server->MasterHeartbeat(true);
	EXPECT_EQ(Heartbeats(), 1);
	// A forced heartbeat restarts the interval from its own time and does not keep the earlier
	// schedule.
	EXPECT_EQ(server->nextHeartbeatTime, server->realTime + 300000);
}

TEST_F(HeartbeatTest, ALanServerSendsNoneAndSaysSoWhenForced) {
	net_LANServer.SetBool(true);
	// An unforced call stays silent on a LAN server; the explanation is printed when a heartbeat
	// was asked for.
	server->MasterHeartbeat(false);
	EXPECT_EQ(Common().Output(), "");
	server->MasterHeartbeat(true);
	// Switched back before the checks because the cvar is global and outlives this test.
	net_LANServer.SetBool(false);
	EXPECT_EQ(Heartbeats(), 0);
	EXPECT_EQ(Common().Output(), "net_LANServer is enabled. Not sending heartbeats\n");
}

TEST_F(HeartbeatTest, AForcedHeartbeatLooksUpAFailedMasterAgain) {
	const auto savedResolve = kaAsyncNetwork::resolveAddress;
	// Static because the replacement resolver below captures nothing; for the same reason both are
	// set again by hand on each run.
	static int lookups;
	static bool reachable;
	lookups = 0;
	reachable = false;
	kaAsyncNetwork::resolveAddress = [](const char *text, netadr_t *address, bool doDNS) {
		lookups++;
		return reachable && Sys_StringToNetAdr(text, address, doDNS);
	};
	server->MasterHeartbeat(true);
	EXPECT_EQ(Heartbeats(), 0);
	// The interval has passed, so a heartbeat is due, yet the count stays at 1 because the earlier
	// failure is remembered. The forced call below makes the second lookup and, with the master
	// reachable now, sends.
	server->realTime += 300000;
	server->MasterHeartbeat(false); // a failure is not looked up again unasked
	EXPECT_EQ(lookups, 1);
	reachable = true;
	server->MasterHeartbeat(true);
	kaAsyncNetwork::resolveAddress = savedResolve;
	EXPECT_EQ(lookups, 2);
	EXPECT_EQ(Heartbeats(), 1);
}

// ---- local print and rate average ----

TEST_F(ServerInfoTest, TheLocalPrintShowsTheServerItsInformationAndItsPlayers) {
	OpenPort();
	Info().Set("si_name", "box");
	Info().Set("si_map", "demo");
	Connect(2, 33, 16000);
	sessLocal.mapSpawnData.clientUserInfo[2].Set("ui_name", "Alice");
	Connect(5, 7, 9000);
	Common().Clear();
	server->PrintLocalServerInfo();
	// Players follow the dictionary in slot order, with the slot number padded to two places. Slot
	// 5 has no stored name and is shown as "Player", as in getInfo.
	EXPECT_EQ(Common().Output(), "server 'box' IP = " + std::string(Sys_NetAdrToString(server->GetBoundAdr())) +
	                                 "\nprotocol 2.42 OS mask 0x15\nsi_name = box\nsi_map = demo\n"
	                                 "client  2: Alice, ping = 33, rate = 16000\n"
	                                 "client  5: Player, ping = 7, rate = 9000\n");
}

TEST_F(ServerInfoTest, TheRateHistoryFindsTheNextLargestWhenTheLargestIsReplaced) {
	Connect(0, 0, 50000);
	int time = 0;
	auto sample = [&](int rate) {
		// Far apart, so the channel's measured rate is exactly this sample.
		time += 100000;
		server->clients[0].channel.UpdateOutgoingRate(time, rate);
		server->UpdateAsyncStatsAvg();
	};
	// The history holds 60 samples. 900 at index 1 is the largest and 700 at index 2 the next; 57
	// samples of 50 fill the rest, so the next new sample overwrites index 0.
	std::vector<int> samples{100, 900, 700};
	samples.resize(60, 50);
	for (int rate : samples) {
		sample(rate);
	}
	EXPECT_EQ(server->stats_max, 900);
	sample(10); // replaces the first sample: the largest stays
	EXPECT_EQ(server->stats_max, 900);
	EXPECT_EQ(server->stats_max_index, 1);
	sample(20); // replaces the largest: the next one is found
	EXPECT_EQ(server->stats_max, 700);
	EXPECT_EQ(server->stats_max_index, 2);
	// After the two replacements the sum is 10 + 20 + 700 + 2850 = 3580, and the message shows
	// 3580 / 60 = 59 in whole numbers. A sum that was not corrected for the overwritten samples
	// would differ.
	const int sum = 10 + 20 + 700 + 57 * 50;
	EXPECT_EQ(server->stats_average_sum, sum);
	kaStr text;
	server->GetAsyncStatsAvgMsg(text);
	EXPECT_EQ(std::string(text.c_str()), "avrg out: " + std::to_string(sum / 60) + " B/s - max 700 B/s ( over " +
	                                         std::to_string(net_serverSnapshotDelay.GetInteger() * 60) + " ms )");
	// Lands on index 2, where the 700 was. The old largest is overwritten by the new one, so the
	// position stays while the value changes.
	sample(1000); // a new largest takes its own place
	EXPECT_EQ(server->stats_max, 1000);
	EXPECT_EQ(server->stats_max_index, 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
