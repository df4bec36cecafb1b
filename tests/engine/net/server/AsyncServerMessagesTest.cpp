// What the server sends its clients, decoded by a peer channel on a loopback socket: the snapshot
// with its relayed commands, the reliable messages and who receives them, a full reliable queue,
// user information and game messages.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/bitmsg/MsgQueue.h"
#include "lib/dict/Dict.h"
#include "platform/Port.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/RecordingGame.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;
using Bytes = std::vector<uint8_t>;
using Pairs = std::map<std::string, std::string>;

// Slot i uses SEED + i at both ends of its channel. The different values per slot also let the
// drop test recognise whose number the disconnect packet carries.
const uint32_t SEED = 0x51C0FFEEu;
// Opens the game's part of the snapshot. Reading it back at the expected place shows that the
// header in front has exactly the expected length.
const uint32_t BODY_MARKER = 0xB0D1E5u;

// The map sorts by key, so comparisons made through it ignore the stored order of a dictionary.
Pairs PairsOf(const kaDict &dict) {
	Pairs pairs;
	for (int i = 0; i < dict.GetNumKeyVals(); i++) {
		pairs[dict.GetKeyVal(i)->Key().c_str()] = dict.GetKeyVal(i)->Value().c_str();
	}
	return pairs;
}

kaDict DictOf(const Pairs &pairs) {
	kaDict dict;
	for (const auto &kv : pairs) {
		dict.Set(kv.first.c_str(), kv.second.c_str());
	}
	return dict;
}

class MessagesGame : public RecordingGame {
public:
	// Writes the marker, then bodyBytes of filler in pieces of at most 1000, so 2500 would go as
	// 1000, 1000 and 500. The relay mask names the slots whose commands the server should append
	// after the body.
	void ServerBuildSnapshot(int, int, kaBitMsg &msg, uint32_t &relayMask, int numClients, int) override {
		EXPECT_EQ(numClients, 32);
		msg.WriteLong(static_cast<int>(BODY_MARKER));
		for (int left = bodyBytes; left > 0; left -= 1000) {
			const Bytes chunk(static_cast<size_t>(std::min(left, 1000)), 0x5A);
			msg.WriteData(chunk.data(), static_cast<int>(chunk.size()));
		}
		relayMask = relay;
	}
	// A returned dictionary replaces the client's information, null accepts it as sent. The
	// pointer leads to a member, so what is returned follows later changes to correction.
	const kaDict *ApplyUserInfo(int client, const kaDict &info, bool) override {
		applied.push_back({client, PairsOf(info)});
		return correct ? &correction : nullptr;
	}
	const kaDict *ReadUserInfo(int) override { return readInfo ? &correction : nullptr; }
	void ServerClientDropped(int client) override { dropped.push_back(client); }
	void GetMVDSchema(int &major, int &minor) override {
		major = 1;
		minor = 0;
	}

	int bodyBytes = 0;
	uint32_t relay = 0;
	bool correct = false;
	bool readInfo = false;
	kaDict correction;
	std::vector<std::pair<int, Pairs>> applied;
	std::vector<int> dropped;
};

// The client end of one slot: a socket and a channel that reads what the server sent.
struct Peer {
	kaPort port;
	kaMsgChannel channel;
	std::vector<Bytes> unreliable;
	std::vector<Bytes> reliable;
	std::vector<Bytes> connectionless; // whole datagrams after the -1
};

struct Capture {
	int route;
	int client;
	int instance;
	Bytes bytes;
};

// Goes from the highest byte down and shifts the earlier ones up. The caller must make sure that
// four bytes are there.
uint32_t Le32At(const std::string &bytes, size_t at) {
	uint32_t v = 0;
	for (int i = 3; i >= 0; i--) {
		v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
	}
	return v;
}

// The reliable-message records of a recording file, walked by their record headers.
std::vector<Capture> ReliableRecords(const std::string &file) {
	std::vector<Capture> found;
	// Skips the 64-byte file header. A record has a 24-byte header of its own, with a 16-bit type
	// at offset 6 and the payload length at offset 12.
	size_t at = 64;
	while (at + 24 <= file.size()) {
		const uint32_t type = Le32At(file, at + 6) & 0xFFFF;
		const uint32_t length = Le32At(file, at + 12);
		const size_t payload = at + 24;
		// A record cut off by the end of the file ends the walk, and the records found before it
		// are kept.
		if (payload + length > file.size()) {
			break;
		}
		// Type 10 payloads have 11 bytes in front of the message: 8 that are skipped here, then
		// route, client and instance. The last two are read as signed, so 255 in the file becomes
		// -1.
		if (type == 10 && length >= 11) {
			found.push_back({static_cast<uint8_t>(file[payload + 8]), static_cast<int8_t>(file[payload + 9]),
			                 static_cast<int8_t>(file[payload + 10]),
			                 Bytes(file.begin() + static_cast<long>(payload) + 11,
			                       file.begin() + static_cast<long>(payload + length))});
		}
		at = payload + length;
	}
	return found;
}

// A real recording on a scratch save folder while the object lives: the network server marked
// active and a map running, which is all the recorder asks of them.
class ScopedRecording {
public:
	// The recorder works with the global server in kaAsyncNetwork, not with the fixture's own, so
	// that one is marked active. Both file system pointers are redirected, the engine's and the
	// library's.
	ScopedRecording() : savedFileSystem(fileSystem), savedLibFileSystem(kaLib::fileSystem) {
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		kaAsyncNetwork::server.active = true;
		sessLocal.mapRunning = true;
	}
	~ScopedRecording() {
		// Also ends a recording left open by a failed assertion in the middle of a case, and does
		// so while the fake file system is still installed.
		kaAsyncNetwork::multiViewDemo.StopRecording("test ended", false, 6);
		kaAsyncNetwork::multiViewDemo.Clear();
		sessLocal.mapRunning = false;
		kaAsyncNetwork::server.active = false;
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
	}
	ScopedRecording(const ScopedRecording &) = delete;
	ScopedRecording &operator=(const ScopedRecording &) = delete;

	bool Start() { return kaAsyncNetwork::multiViewDemo.StartNamedRecording("capture"); }
	// Ends the recording and returns the reliable messages it holds.
	std::vector<Capture> Finish() {
		kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
		demo.StopRecording("case done", false, 6);
		serverMVDRecordingResult_t result{};
		EXPECT_TRUE(demo.CopyRecordingResult(result));
		return ReliableRecords(ReadFileBytes(fs.OSPath(result.stagedPath)));
	}

	FakeFileSystem fs;

private:
	kaFileSystem *savedFileSystem;
	kaFileSystem *savedLibFileSystem;
};

class ServerMessagesTest : public LibTest {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		server = std::make_unique<kaAsyncServer>();
		// Has to be open before Connect(), which points the peer's channel at the address bound
		// here.
		ASSERT_TRUE(server->port.InitForPort(0));
		server->active = true;
		server->UpdateTime(0);
		server->gameInitId = 777;
		for (kaDict &info : sessLocal.mapSpawnData.clientUserInfo) {
			info.Clear();
		}
		sessLocal.mapSpawnData.syncedCVarDict.Clear();
	}
	void TearDown() override {
		server.reset();
		for (kaDict &info : sessLocal.mapSpawnData.clientUserInfo) {
			info.Clear();
		}
		sessLocal.mapSpawnData.syncedCVarDict.Clear();
		// The relay test changes this global cvar, so it is put back for whatever runs next.
		cvarSystem->SetCVarString("net_serverMaxUsercmdRelay", "5");
	}

	// Slot i with a peer on loopback, in the given state.
	Peer &Connect(int i, serverClientState_t state = SCS_INGAME) {
		peers[i] = std::make_unique<Peer>();
		Peer &peer = *peers[i];
		EXPECT_TRUE(peer.port.InitForPort(0));
		peer.channel.Init(server->GetBoundAdr(), 100 + i, SEED + i);
		server->clients[i].channel.Init(peer.port.GetAdr(), 100 + i, SEED + i);
		server->InitClient(i, 100 + i, 0);
		server->clients[i].state = state;
		return peer;
	}
	// A slot with no remote end: a bot, or the listen server's own player.
	void ConnectWithoutPeer(int i, bool bot) {
		netadr_t adr{};
		if (bot) {
			adr.type = NA_BOT;
		} else {
			server->localClientNum = i;
		}
		server->clients[i].channel.Init(adr, 0, 0);
		server->InitClient(i, 0, 0);
		server->clients[i].state = SCS_INGAME;
	}

	// Sends what the slot has queued and reads every datagram that reached its peer.
	Peer &Flush(int i) {
		// An empty message is enough to carry the queued reliable ones. It is left out for a free
		// slot and while fragments are waiting, which Read() sends first. A zombie slot still
		// counts as in use, so the packets of a drop can be read.
		if (server->clients[i].state > SCS_FREE && !server->clients[i].channel.UnsentFragmentsLeft()) {
			server->SendEmptyToClient(i, true);
		}
		return Read(i);
	}
	// Pushes out all remaining fragments, then sorts what arrived into the peer's three lists. The
	// lists grow from call to call, so a test that counts messages per step has to clear them.
	Peer &Read(int i) {
		kaMsgChannel &channel = server->clients[i].channel;
		while (channel.UnsentFragmentsLeft()) {
			channel.SendNextFragment(server->port, server->realTime);
		}
		Peer &peer = *peers[i];
		uint8_t buffer[MAX_MESSAGE_SIZE];
		netadr_t from;
		int size = 0;
		while (peer.port.GetPacket(from, buffer, size, sizeof(buffer))) {
			kaBitMsg msg;
			msg.InitWrite(buffer, sizeof(buffer));
			msg.SetSize(size);
			msg.BeginReading();
			// A leading -1 marks a datagram outside the channel. It is stored without those two
			// bytes and must not reach Process().
			if (msg.ReadShort() == -1) {
				peer.connectionless.emplace_back(buffer + 2, buffer + size);
				continue;
			}
			int sequence = 0;
			if (!peer.channel.Process(from, server->realTime, msg, sequence)) {
				continue;
			}
			// What follows the read position after Process() is the unreliable part; the reliable
			// messages are fetched separately below.
			peer.unreliable.emplace_back(msg.GetReadData() + msg.GetReadCount(), msg.GetReadData() + msg.GetSize());
			uint8_t reliable[MAX_MESSAGE_SIZE];
			kaBitMsg record;
			record.InitWrite(reliable, sizeof(reliable));
			while (peer.channel.GetReliableMessage(record)) {
				peer.reliable.emplace_back(reliable, reliable + record.GetSize());
				// Prepared anew for each message, so that a record starts at the front of the
				// buffer and its size covers just that message.
				record.InitWrite(reliable, sizeof(reliable));
			}
		}
		return peer;
	}

	ScopedConsoleSystems consoleSystems;
	MessagesGame game;
	std::unique_ptr<kaAsyncServer> server;
	std::unique_ptr<Peer> peers[kaAsyncServer::MAX_CLIENTS];
	ScopedServerClock clock{200000};
};

struct Snapshot {
	int gameInitId = 0;
	int type = -1;
	int sequence = 0;
	int frame = 0;
	int time = 0;
	int duplicated = 0;
	int ahead = 0;
	int minAhead = 0;
	uint32_t marker = 0;
	struct Record {
		int slot;
		std::vector<usercmd_t> cmds;
	};
	std::vector<Record> records;
	bool endsClean = false;
};

// Header fields take 22 bytes, the marker 4 and the closing slot number 32 one more, 27 in all
// without filler or records. It suits just snapshots whose game body is the bare marker, since
// filler would be read as relay records.
Snapshot DecodeSnapshot(const Bytes &bytes) {
	Snapshot s;
	kaBitMsg msg;
	msg.InitRead(bytes.data(), static_cast<int>(bytes.size()));
	s.gameInitId = msg.ReadLong();
	s.type = msg.ReadByte();
	s.sequence = msg.ReadLong();
	s.frame = msg.ReadLong();
	s.time = msg.ReadLong();
	s.duplicated = msg.ReadByte();
	s.ahead = msg.ReadShort();
	s.minAhead = msg.ReadShort();
	s.marker = static_cast<uint32_t>(msg.ReadLong());
	// Declared outside the slot loop because the delta base carries over from one client's last
	// command to the next client's first. The very first command has no base.
	usercmd_t previous{};
	const usercmd_t *base = nullptr;
	for (;;) {
		const int slot = msg.ReadByte();
		if (slot == 32 || msg.IsReadOverflowed()) {
			break;
		}
		Snapshot::Record record{slot, {}};
		const int count = msg.ReadByte();
		for (int c = 0; c < count; c++) {
			usercmd_t cmd{};
			if (!kaAsyncNetwork::ReadUserCmdDelta(msg, cmd, base)) {
				// Leaves endsClean false, so a command that cannot be read fails the caller's
				// check.
				return s;
			}
			record.cmds.push_back(cmd);
			// Copied out because a pointer into record.cmds would be lost when the vector grows or
			// the record goes out of scope.
			previous = cmd;
			base = &previous;
		}
		s.records.push_back(record);
	}
	s.endsClean = !msg.IsReadOverflowed() && msg.GetRemainingData() == 0;
	return s;
}

usercmd_t Cmd(int time, int buttons, int forward, int yaw) {
	usercmd_t cmd{};
	cmd.gameTime = time;
	cmd.buttons = static_cast<uint16_t>(buttons);
	cmd.forwardmove = static_cast<int8_t>(forward);
	cmd.angles[1] = static_cast<int16_t>(yaw);
	// Three times the yaw, so a yaw of up to 10922 still fits into 16 bits; the largest used here,
	// 9201, gives 27603.
	cmd.mx = static_cast<int16_t>(yaw * 3);
	return cmd;
}

TEST_F(ServerMessagesTest, SnapshotHeaderCarriesTheClampedSlotFields) {
	struct Case {
		int duplicated;
		int newestCmdTime;
		int gameTime;
		int residual;
		int minAhead;
		int wantDuplicated;
		int wantAheadTime; // the slot's field, clamped to 32 bits
		int wantAhead;     // as sent, clamped to 16 bits
		int wantMinAhead;
	};
	// The lead is newestCmdTime - gameTime - residual: 1040 - 1000 - 8 = 32. In the second row
	// 100000 stays in the slot but goes out as 32767, and 300 duplicates go out as 127. In the
	// last row subtracting from INT_MIN would pass the 32-bit range, so the slot's field stays at
	// INT_MIN.
	const Case cases[] = {
	    {5, 1040, 1000, 8, 12, 5, 32, 32, 12},
	    {300, 101000, 1000, 0, 0x7FFF, 127, 100000, 32767, 32767},
	    {0, 0, 60000, 5, -30000, 0, -60005, -32768, -30000},
	    {1, INT_MIN, 1000, 5, 7, 1, INT_MIN, -32768, 7},
	};
	Connect(1);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.duplicated);
		serverClient_s &client = server->clients[1];
		// Far enough past the last snapshot that the frame interval never holds one back in this
		// test.
		server->gameFrame += 10;
		server->gameTime = c.gameTime;
		server->gameTimeResidual = c.residual;
		client.duplicatedCmds = c.duplicated;
		client.newestCmdTime = c.newestCmdTime;
		client.minAheadTime = c.minAhead;
		const int sequence = client.snapshotSequence;
		const int sent = client.statSnapshots;
		ASSERT_TRUE(server->SendSnapshotToClient(1));
		EXPECT_EQ(client.aheadTime, c.wantAheadTime);
		// Sending restarts the measurement: the minimum goes back to the largest 16-bit value, so
		// any smaller lead seen later replaces it, and the duplicates start from 0.
		EXPECT_EQ(client.minAheadTime, 0x7FFF);
		EXPECT_EQ(client.duplicatedCmds, 0);
		EXPECT_EQ(client.snapshotSequence, sequence + 1);
		EXPECT_EQ(client.lastSnapshotFrame, server->gameFrame);
		EXPECT_EQ(client.statSnapshots, sent + 1);

		Peer &peer = Read(1);
		ASSERT_EQ(peer.unreliable.size(), 1u);
		const Snapshot s = DecodeSnapshot(peer.unreliable.back());
		peer.unreliable.clear();
		EXPECT_EQ(s.gameInitId, 777);
		EXPECT_EQ(s.type, SERVER_UNRELIABLE_MESSAGE_SNAPSHOT);
		EXPECT_EQ(s.sequence, sequence);
		EXPECT_EQ(s.frame, server->gameFrame);
		EXPECT_EQ(s.time, c.gameTime);
		EXPECT_EQ(s.duplicated, c.wantDuplicated);
		EXPECT_EQ(s.ahead, c.wantAhead);
		EXPECT_EQ(s.minAhead, c.wantMinAhead);
		EXPECT_EQ(s.marker, BODY_MARKER);
		EXPECT_TRUE(s.records.empty());
		EXPECT_TRUE(s.endsClean);
	}
}

TEST_F(ServerMessagesTest, RelayRecordsChainTheirBasesAcrossClients) {
	Connect(1);
	Connect(2);
	Connect(5);
	// Rows wrap past 255.
	server->gameFrame = 254;
	// The first command of slot 5 differs from the last of slot 2 just in its yaw and mx.
	// DecodeSnapshot() reads it against that command, so a server that began a new chain per
	// client would not match.
	const usercmd_t two[] = {Cmd(4000, 1, 100, 9000), Cmd(4016, 3, 90, 9100), Cmd(4033, 3, 90, 9200)};
	const usercmd_t five[] = {Cmd(4033, 3, 90, 9201), Cmd(4050, 2, -20, 500)};
	for (int c = 0; c < 3; c++) {
		// Frames 254, 255 and 256 land in rows 254, 255 and 0 of the 256-row ring.
		server->userCmds[(254 + c) & 255][2] = two[c];
	}
	for (int c = 0; c < 2; c++) {
		server->userCmds[(254 + c) & 255][5] = five[c];
	}
	// One past the last stored frame: 257 - 254 gives the three commands of slot 2, and 256 - 254
	// the two of slot 5.
	server->clients[2].newestCmdFrame = 257;
	server->clients[5].newestCmdFrame = 256;
	// The receiver's own bit and a free slot's bit give no record.
	game.relay = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 9);
	ASSERT_TRUE(server->SendSnapshotToClient(1));

	const Snapshot s = DecodeSnapshot(Read(1).unreliable.at(0));
	ASSERT_TRUE(s.endsClean);
	ASSERT_EQ(s.records.size(), 2u);
	EXPECT_EQ(s.records[0].slot, 2);
	EXPECT_EQ(s.records[1].slot, 5);
	ASSERT_EQ(s.records[0].cmds.size(), 3u);
	ASSERT_EQ(s.records[1].cmds.size(), 2u);
	for (int c = 0; c < 3; c++) {
		EXPECT_TRUE(s.records[0].cmds[c] == two[c]) << c;
		EXPECT_EQ(s.records[0].cmds[c].gameTime, two[c].gameTime);
	}
	for (int c = 0; c < 2; c++) {
		EXPECT_TRUE(s.records[1].cmds[c] == five[c]) << c;
		EXPECT_EQ(s.records[1].cmds[c].gameTime, five[c].gameTime);
	}

}

TEST_F(ServerMessagesTest, RelayCountFollowsTheRelayLimitAndTheNewestCommand) {
	struct Case {
		const char *relay;
		int newestAhead; // relayed client's newest frame relative to the server's
		size_t count;
	};
	// The count is the smaller of the limit and the number of frames the relayed client is ahead,
	// held between 1 and 10. So "50" gives 10, "5" with 3 frames gives 3, and a client that is
	// behind by 4 still has one command relayed.
	const Case cases[] = {{"0", 20, 1}, {"-1", 20, 1}, {"50", 20, 10}, {"5", 20, 5},
	                      {"5", 3, 3},  {"5", 0, 1},   {"5", -4, 1}};
	Connect(0);
	Connect(3);
	server->gameFrame = 100;
	game.relay = 1u << 3;
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.relay << " " << c.newestAhead);
		cvarSystem->SetCVarString("net_serverMaxUsercmdRelay", c.relay);
		// Two frames are the snapshot interval, so each row's snapshot is due.
		server->gameFrame += 2;
		server->clients[3].newestCmdFrame = server->gameFrame + c.newestAhead;
		ASSERT_TRUE(server->SendSnapshotToClient(0));
		Peer &peer = Read(0);
		const Snapshot s = DecodeSnapshot(peer.unreliable.at(0));
		peer.unreliable.clear();
		ASSERT_EQ(s.records.size(), 1u);
		EXPECT_EQ(s.records[0].cmds.size(), c.count);
		EXPECT_TRUE(s.endsClean);
	}
}

TEST_F(ServerMessagesTest, SnapshotsWaitForTheFrameInterval) {
	struct Case {
		int since;
		bool sent;
	};
	// 33 ms at 60 tics per second: every second frame; a frame count that went back sends at once.
	const Case cases[] = {{0, false}, {1, false}, {2, true}, {7, true}, {-5, true}};
	Connect(4);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.since);
		serverClient_s &client = server->clients[4];
		server->gameFrame = 500;
		client.lastSnapshotFrame = 500 - c.since;
		const int sequence = client.snapshotSequence;
		// A snapshot that is not due returns false, leaves the sequence number alone and puts
		// nothing on the wire.
		EXPECT_EQ(server->SendSnapshotToClient(4), c.sent);
		EXPECT_EQ(client.snapshotSequence, sequence + (c.sent ? 1 : 0));
		Peer &peer = Read(4);
		EXPECT_EQ(peer.unreliable.size(), c.sent ? 1u : 0u);
		peer.unreliable.clear();
	}
}

TEST_F(ServerMessagesTest, ASnapshotThatCannotGoStillAdvancesTheSlot) {
	struct Case {
		int bodyBytes;
		const char *warning;
	};
	// 27 bytes of header, marker and end around the body: 16357 make a full 16384-byte message
	// the channel cannot take beside its own header, 17000 overflow the message itself.
	const Case cases[] = {{17000, "client 6: snapshot %d overflowed the message buffer and was dropped"},
	                      {16357, "client 6: snapshot %d dropped, 16384 bytes did not fit the channel"}};
	Common().developer = true;
	Connect(6);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.bodyBytes);
		Common().Clear();
		serverClient_s &client = server->clients[6];
		game.bodyBytes = c.bodyBytes;
		// The slot moves on although nothing arrives: the sequence, frame and time advance and the
		// duplicates are cleared, so the next attempt waits for its interval again. Just
		// statSnapshots stays at 0, since it counts what was really sent.
		server->gameFrame += 5;
		client.duplicatedCmds = 4;
		const int sequence = client.snapshotSequence;
		ASSERT_TRUE(server->SendSnapshotToClient(6));
		EXPECT_EQ(client.snapshotSequence, sequence + 1);
		EXPECT_EQ(client.lastSnapshotFrame, server->gameFrame);
		EXPECT_EQ(client.lastSnapshotTime, server->realTime);
		EXPECT_EQ(client.duplicatedCmds, 0);
		EXPECT_EQ(client.statSnapshots, 0);
		char warning[128];
		std::snprintf(warning, sizeof(warning), c.warning, sequence);
		EXPECT_TRUE(Common().Warned(warning)) << Common().WarningLines();
		EXPECT_TRUE(Read(6).unreliable.empty());
	}
}

TEST_F(ServerMessagesTest, AFullReliableQueueTellsTheClientTwiceAndDropsIt) {
	Connect(2);
	Connect(7);
	const std::string text(4000, 'x');
	// Each print takes 4002 bytes with its type and end. Nothing is read in between, so the prints
	// pile up until one does not fit and the slot leaves SCS_INGAME; the limit of 8 keeps a server
	// that never drops from looping forever.
	for (int tries = 0; tries < 8 && server->clients[7].state == SCS_INGAME; tries++) {
		server->SendPrintToClient(7, text.c_str());
	}
	EXPECT_EQ(server->clients[7].state, SCS_ZOMBIE);
	EXPECT_EQ(game.dropped, (std::vector<int>{7}));

	Peer &peer = Flush(7);
	// The print and the disconnect travel outside the channel, because the reliable queue that
	// would normally carry them is the one that is full.
	ASSERT_EQ(peer.connectionless.size(), 2u);
	kaBitMsg print;
	print.InitRead(peer.connectionless[0].data(), static_cast<int>(peer.connectionless[0].size()));
	char name[32];
	char line[64];
	print.ReadString(name, sizeof(name));
	EXPECT_STREQ(name, "print");
	EXPECT_EQ(print.ReadLong(), PRINT_CODE_STATUS);
	print.ReadString(line, sizeof(line));
	EXPECT_STREQ(line, "#str_07136");
	kaBitMsg disconnect;
	disconnect.InitRead(peer.connectionless[1].data(), static_cast<int>(peer.connectionless[1].size()));
	disconnect.ReadString(name, sizeof(name));
	EXPECT_STREQ(name, "disconnect");
	// The packet carries the channel's own number, SEED + 7 for this slot, and nothing after it.
	EXPECT_EQ(static_cast<uint32_t>(disconnect.ReadLong()), SEED + 7);
	EXPECT_EQ(disconnect.GetRemainingData(), 0);

	// The emptied queue carries the drop itself, numbered from the start again.
	ASSERT_EQ(peer.reliable.size(), 1u);
	kaBitMsg reliable;
	reliable.InitRead(peer.reliable[0].data(), static_cast<int>(peer.reliable[0].size()));
	EXPECT_EQ(reliable.ReadByte(), SERVER_RELIABLE_MESSAGE_DISCONNECT);
	EXPECT_EQ(reliable.ReadLong(), 7);
	reliable.ReadString(line, sizeof(line));
	EXPECT_STREQ(line, "#str_07136");
	// Everyone else hears of it too.
	kaBitMsg other;
	Peer &two = Flush(2);
	ASSERT_EQ(two.reliable.size(), 1u);
	other.InitRead(two.reliable[0].data(), static_cast<int>(two.reliable[0].size()));
	EXPECT_EQ(other.ReadByte(), SERVER_RELIABLE_MESSAGE_DISCONNECT);
	EXPECT_EQ(other.ReadLong(), 7);
}

struct ClientInfo {
	int about = -1;
	bool delta = false;
	Pairs pairs;
};

// The leading bit says whether the dictionary is a change against what the client already holds or
// complete. The given base is used just for a change, so callers expecting a whole dictionary can
// pass an empty one.
ClientInfo DecodeClientInfo(const Bytes &bytes, const kaDict &base) {
	ClientInfo info;
	kaBitMsg msg;
	msg.InitRead(bytes.data(), static_cast<int>(bytes.size()));
	EXPECT_EQ(msg.ReadByte(), SERVER_RELIABLE_MESSAGE_CLIENTINFO);
	info.about = msg.ReadByte();
	info.delta = msg.ReadBits(1) == 1;
	kaDict dict;
	EXPECT_TRUE(msg.ReadDeltaDict(dict, info.delta ? &base : nullptr));
	EXPECT_EQ(msg.GetRemainingData(), 0);
	info.pairs = PairsOf(dict);
	return info;
}

TEST_F(ServerMessagesTest, UserInfoBroadcastGoesToWhoeverLacksIt) {
	struct Case {
		const char *name;
		bool corrected;
		std::vector<int> receivers;
		bool delta;
		Pairs sent;
	};
	const Pairs old = {{"ui_name", "Old"}, {"ui_team", "red"}};
	const Pairs fresh = {{"ui_name", "New"}, {"ui_team", "red"}};
	const Pairs fixed = {{"ui_name", "Fixed"}};
	// Slot 3 is the owner; 1 and 4 are connected, 2 still waits for slot 3's whole dictionary,
	// 5 is in the pure check, 6 a bot and 0 the local player.
	const Case cases[] = {
	    {"a change", false, {1, 4}, true, fresh},
	    {"corrected by the game", true, {1, 3, 4}, false, fixed},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case starts with new peers, so messages from the first one cannot be counted in the
		// second.
		for (auto &peer : peers) {
			peer.reset();
		}
		server->localClientNum = -1;
		ConnectWithoutPeer(0, false);
		Connect(1);
		Connect(2, SCS_CONNECTED);
		Connect(3);
		Connect(4, SCS_CONNECTED);
		Connect(5, SCS_PUREWAIT);
		ConnectWithoutPeer(6, true);
		// Slot 2 will receive slot 3's whole dictionary later, which by then holds the new values.
		// A delta now would have no base on that client.
		server->clients[2].pendingUserInfo = 1u << 3;
		sessLocal.mapSpawnData.clientUserInfo[3] = DictOf(old);
		game.correct = c.corrected;
		game.correction = DictOf(fixed);
		game.applied.clear();

		server->SendUserInfoBroadcast(3, DictOf(fresh), false);
		ASSERT_EQ(game.applied.size(), 1u);
		EXPECT_EQ(game.applied[0].first, 3);
		EXPECT_EQ(game.applied[0].second, fresh);
		EXPECT_EQ(PairsOf(sessLocal.mapSpawnData.clientUserInfo[3]), c.sent);
		for (int j = 1; j <= 5; j++) {
			SCOPED_TRACE(j);
			Peer &peer = Flush(j);
			const bool receives = std::find(c.receivers.begin(), c.receivers.end(), j) != c.receivers.end();
			ASSERT_EQ(peer.reliable.size(), receives ? 1u : 0u);
			if (receives) {
				const ClientInfo info = DecodeClientInfo(peer.reliable[0], DictOf(old));
				EXPECT_EQ(info.about, 3);
				EXPECT_EQ(info.delta, c.delta);
				EXPECT_EQ(info.pairs, c.sent);
			}
		}
		// Slots without a remote end have to be passed over, and staying in the game shows that
		// the broadcast did not drop them.
		EXPECT_EQ(server->clients[0].state, SCS_INGAME);
		EXPECT_EQ(server->clients[6].state, SCS_INGAME);
	}
}

TEST_F(ServerMessagesTest, TheGameCorrectingTheLocalPlayerSetsItsCvars) {
	Common().developer = true;
	cvarSystem->SetCVarString("ui_testName", "Typed", CVAR_USERINFO);
	// Cleared after the cvar is set, so a flag found later could come only from the correction. It
	// must stay clear, or the corrected values would look like a new change made by the local
	// player.
	cvarSystem->ClearModifiedFlags(CVAR_USERINFO);
	ConnectWithoutPeer(0, false);
	Connect(1);
	game.correct = true;
	game.correction = DictOf({{"ui_testName", "Corrected"}});
	server->SendUserInfoBroadcast(0, DictOf({{"ui_testName", "Typed"}}), false);
	EXPECT_STREQ(cvarSystem->GetCVarString("ui_testName"), "Corrected");
	EXPECT_EQ(cvarSystem->GetModifiedFlags() & CVAR_USERINFO, 0);
	EXPECT_NE(Common().Output().find("local user info modified by server\n"), std::string::npos);
	const ClientInfo info = DecodeClientInfo(Flush(1).reliable.at(0), kaDict());
	EXPECT_EQ(info.about, 0);
	EXPECT_FALSE(info.delta);
	EXPECT_EQ(info.pairs, (Pairs{{"ui_testName", "Corrected"}}));
}

TEST_F(ServerMessagesTest, UpdateUIBroadcastsWhatTheGameHolds) {
	Connect(1);
	Connect(2);
	game.readInfo = true;
	game.correction = DictOf({{"ui_name", "FromGame"}});
	server->UpdateUI(2);
	// Complete, the owner included.
	for (int j : {1, 2}) {
		const ClientInfo info = DecodeClientInfo(Flush(j).reliable.at(0), kaDict());
		EXPECT_EQ(info.about, 2);
		EXPECT_FALSE(info.delta);
		EXPECT_EQ(info.pairs, (Pairs{{"ui_name", "FromGame"}}));
	}
	game.readInfo = false;
	server->UpdateUI(1);
	// The warning brings its own line feed: a text ending in one printed a blank line after it.
	ASSERT_FALSE(Common().warnings.empty());
	EXPECT_EQ(Common().warnings.back(), "kaAsyncServer::UpdateUI: no info from game") << Common().WarningLines();
	// The console passes any number.
	for (int bad : {-1, 32, 1 << 20}) {
		server->UpdateUI(bad);
	}
	// Nothing more reached the first client.
	EXPECT_EQ(Flush(1).reliable.size(), 1u);
}

TEST_F(ServerMessagesTest, PendingUserInfoStopsWhenTheReserveDoesNotFit) {
	Connect(1, SCS_CONNECTED);
	Connect(2, SCS_PUREWAIT);
	Connect(4);
	Connect(6);
	sessLocal.mapSpawnData.clientUserInfo[4] = DictOf({{"ui_name", "Four"}});
	sessLocal.mapSpawnData.clientUserInfo[6] = DictOf({{"ui_name", "Six"}});
	serverClient_s &client = server->clients[1];
	// Bits are handled from the lowest slot up, so slot 4 is sent before slot 6.
	client.pendingUserInfo = (1u << 2) | (1u << 4) | (1u << 6);

	// Room for exactly one of the two messages beside the reserve.
	const int free = kaMsgQueue::MAX_MSG_QUEUE_SIZE - 1;
	const int message = 3 + 8 + 5 + 2; // type, slot, bit byte, "ui_name", "Four" and the two ends
	// Leaves room for the 18-byte message and the 8 bytes it costs in the queue besides. With one
	// byte more in reserve slot 4 does not fit and its bit stays set for a later call.
	const int reserve = free - message - 8;
	// A slot still in the pure check is only forgotten, and one byte short sends nothing.
	server->SendPendingUserInfo(1, reserve + 1);
	EXPECT_EQ(client.pendingUserInfo, (1u << 4) | (1u << 6));
	server->SendPendingUserInfo(1, reserve);
	EXPECT_EQ(client.pendingUserInfo, 1u << 6);
	// The queue now holds the first message, so with the same reserve slot 6 has to wait. A
	// reserve of 0 then lets it through.
	server->SendPendingUserInfo(1, reserve);
	EXPECT_EQ(client.pendingUserInfo, 1u << 6);
	server->SendPendingUserInfo(1, 0);
	EXPECT_EQ(client.pendingUserInfo, 0u);

	Peer &peer = Flush(1);
	ASSERT_EQ(peer.reliable.size(), 2u);
	ASSERT_EQ(peer.reliable[0].size(), static_cast<size_t>(message));
	EXPECT_EQ(DecodeClientInfo(peer.reliable[0], kaDict()).pairs, (Pairs{{"ui_name", "Four"}}));
	const ClientInfo six = DecodeClientInfo(peer.reliable[1], kaDict());
	EXPECT_EQ(six.about, 6);
	EXPECT_FALSE(six.delta);

	// A slot with no remote end only forgets what is pending.
	ConnectWithoutPeer(9, true);
	server->clients[9].pendingUserInfo = 1u << 4;
	server->SendPendingUserInfo(9, 0);
	EXPECT_EQ(server->clients[9].pendingUserInfo, 0u);
	EXPECT_EQ(server->clients[9].state, SCS_INGAME);
}

TEST_F(ServerMessagesTest, GameMessagesReachTheClientsInTheGame) {
	struct Case {
		const char *name;
		bool excluding;
		int clientNum;
		bool record;
		std::vector<int> receivers;
		// Route 0 stands for a message to one slot or to everybody, route 1 for everybody but one.
		// The recording notes the addressee even when no client receives the message, as for slot
		// 1; an impossible slot such as 40 is noted as -1.
		int captureRoute; // -1: no capture
		int captureClient;
	};
	// 0 and 2 are in the game, 1 only connected, 3 a bot and 4 the local player.
	const Case cases[] = {
	    {"to one", false, 2, true, {2}, 0, 2},
	    {"to one not in the game", false, 1, true, {}, 0, 1},
	    {"to everybody", false, -1, true, {0, 2}, 0, -1},
	    {"to slot 40", false, 40, true, {}, 0, -1},
	    {"unrecorded", false, 0, false, {0}, -1, 0},
	    {"all but one", true, 0, true, {2}, 1, 0},
	};
	Connect(0);
	Connect(1, SCS_CONNECTED);
	Connect(2);
	ConnectWithoutPeer(3, true);
	ConnectWithoutPeer(4, false);
	// Declared after the slots are set up and kept for the whole loop, with one recording started
	// and finished per case, so each file holds at most that case's message.
	ScopedRecording recording;
	const Bytes payload = {9, 8, 7, 6, 5};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(recording.Start());
		kaBitMsg msg;
		msg.InitRead(payload.data(), static_cast<int>(payload.size()));
		if (c.excluding) {
			server->SendReliableGameMessageExcluding(c.clientNum, msg, c.record);
		} else {
			server->SendReliableGameMessage(c.clientNum, msg, c.record);
		}
		for (int j = 0; j <= 2; j++) {
			SCOPED_TRACE(j);
			Peer &peer = Flush(j);
			const bool receives = std::find(c.receivers.begin(), c.receivers.end(), j) != c.receivers.end();
			ASSERT_EQ(peer.reliable.size(), receives ? 1u : 0u);
			if (receives) {
				Bytes expected = {SERVER_RELIABLE_MESSAGE_GAME};
				expected.insert(expected.end(), payload.begin(), payload.end());
				EXPECT_EQ(peer.reliable[0], expected);
			}
			// The peers live through all cases, so the list is emptied to make the next case's
			// count start from zero.
			peer.reliable.clear();
		}
		const std::vector<Capture> captures = recording.Finish();
		if (c.captureRoute < 0) {
			EXPECT_TRUE(captures.empty());
		} else {
			ASSERT_EQ(captures.size(), 1u);
			EXPECT_EQ(captures[0].route, c.captureRoute);
			EXPECT_EQ(captures[0].client, c.captureClient);
			EXPECT_EQ(captures[0].instance, -1);
			EXPECT_EQ(captures[0].bytes, payload);
		}
	}
	// Messages to everybody also pass the bot and the local player. Neither may be dropped for
	// having no channel to send on.
	EXPECT_EQ(server->clients[3].state, SCS_INGAME);
	EXPECT_EQ(server->clients[4].state, SCS_INGAME);
	EXPECT_TRUE(game.dropped.empty());
}

TEST_F(ServerMessagesTest, ReliableSendersWriteTheirMessagesForConnectedSlots) {
	struct Case {
		const char *name;
		// The lambdas that use cvars and info hold references to them, so both dictionaries are
		// declared before the table and must outlive it.
		std::function<void(kaAsyncServer &, int)> send;
		Bytes bytes;
		bool needsConnected; // a slot in the pure check gets nothing
	};
	kaDict cvars = DictOf({{"g_gravity", "800"}});
	kaDict info = DictOf({{"ui_name", "Ann"}});
	// The first byte is the message type. In the user info the 5 is the slot and the 0 the whole
	// byte taken by the delta bit, here for a complete dictionary. The final two zeros close the
	// pairs and the removals. The sequence 0x01020304 goes out low byte first as 4, 3, 2, 1.
	const Case cases[] = {
	    {"print", [](kaAsyncServer &s, int i) { s.SendPrintToClient(i, "hi"); }, {4, 'h', 'i', 0}, true},
	    {"synced cvars",
	     [&](kaAsyncServer &s, int i) { s.SendSyncedCvarsToClient(i, cvars); },
	     {3, 'g', '_', 'g', 'r', 'a', 'v', 'i', 't', 'y', 0, '8', '0', '0', 0, 0, 0},
	     true},
	    {"user info", [&](kaAsyncServer &s, int i) { s.SendUserInfoToClient(i, 5, info); },
	     {2, 5, 0, 'u', 'i', '_', 'n', 'a', 'm', 'e', 0, 'A', 'n', 'n', 0, 0, 0}, true},
	    {"apply snapshot", [](kaAsyncServer &s, int i) { s.SendApplySnapshotToClient(i, 0x01020304); },
	     {6, 4, 3, 2, 1}, false},
	    {"enter game", [](kaAsyncServer &s, int i) { s.SendEnterGameToClient(i); }, {8}, false},
	};
	Connect(1, SCS_CONNECTED);
	Connect(2, SCS_PUREWAIT);
	ConnectWithoutPeer(3, true);
	ConnectWithoutPeer(4, false);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Slots 3 and 4 have no remote end. They are sent the same messages to show that this
		// neither fails nor drops them, which is checked at the end.
		for (int i = 1; i <= 4; i++) {
			c.send(*server, i);
		}
		Peer &one = Flush(1);
		ASSERT_EQ(one.reliable.size(), 1u);
		EXPECT_EQ(one.reliable[0], c.bytes);
		one.reliable.clear();
		Peer &two = Flush(2);
		// Two of the messages are also meant for a slot that is not yet connected; the other three
		// are held back from it without any error.
		ASSERT_EQ(two.reliable.size(), c.needsConnected ? 0u : 1u);
		two.reliable.clear();
	}
	server->SendPrintBroadcast("all");
	EXPECT_EQ(Flush(1).reliable.size(), 1u);
	EXPECT_TRUE(Flush(2).reliable.empty());
	EXPECT_EQ(server->clients[3].state, SCS_INGAME);
	EXPECT_EQ(server->clients[4].state, SCS_INGAME);
	EXPECT_TRUE(game.dropped.empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
