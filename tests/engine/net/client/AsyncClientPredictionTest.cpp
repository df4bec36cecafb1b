// The client's game time on an injected clock: user-command frames, the prediction-margin table,
// snapshot corrections and resyncs, the commands each packet carries, the frame/time rule for what a
// server names, and our game module's client side.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/client/AsyncClient.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LoadedGameModule.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

int fakeNow = 0;
int FakeMilliseconds() {
	return fakeNow;
}

class PredictingGame : public RecordingGame {
public:
	gameTicResult_t ClientPrediction(int client, const usercmd_t *cmds, bool lastPredictFrame, bool) override {
		EXPECT_EQ(client, 0);
		EXPECT_NE(cmds, nullptr);
		lastFlags.push_back(lastPredictFrame);
		return {};
	}
	void ClientFrameStart() override { starts++; }
	void ClientFrameEnd() override { ends++; }
	std::vector<bool> lastFlags;
	int starts = 0;
	int ends = 0;
};

// Puts the shared client back as it was built; every test leaves it so.
void ResetClient(kaAsyncClient &c) {
	c.clientPort.Close();
	c.channel.Shutdown();
	c.active = false;
	c.realTime = c.clientTime = 0;
	c.clientId = c.clientNum = 0;
	c.clientState = CS_DISCONNECTED;
	c.clientPrediction = c.clientPredictTime = 0;
	c.lastSnapshotTime = -9999;
	c.snapshotSequence = c.snapshotGameFrame = c.snapshotGameTime = 0;
	c.gameInitId = -1;
	c.gameFrame = c.gameTime = c.gameTimeResidual = 0;
	std::memset(c.predictionMargins, 0, sizeof(c.predictionMargins));
	c.numPredictionMargins = c.predictionMarginClock = c.appliedPredictionMargin = 0;
	c.usercmdSendsThisFrame = 0;
	std::memset(c.userCmds, 0, sizeof(c.userCmds));
	c.predictedFrames = 0;
}

class ClientPredictionTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedClock = kaAsyncClient::milliseconds;
		kaAsyncClient::milliseconds = FakeMilliseconds;
		fakeNow = 50000;
		ResetClient(client);
		client.realTime = fakeNow;
	}
	void TearDown() override {
		ResetClient(client);
		kaAsyncClient::milliseconds = savedClock;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		for (kaDict &info : sessLocal.mapSpawnData.clientUserInfo) {
			info.Clear();
		}
	}

	// In game at a frame whose next frame is 16 ms long (60 Hz: 16, 17, 17, ...).
	void EnterGame(int frame = 600) {
		kaDict info;
		info.Set("si_name", "box");
		client.InitGame(1, frame, frame * 16, info);
		client.clientState = CS_INGAME;
		client.clientPrediction = 16;
		client.clientPredictTime = 0;
	}
	// What the core's frame does around the in-game step, with the clock moved on by elapsed.
	void Frame(int elapsed) {
		fakeNow += elapsed;
		const int raw = kaAsyncClient::milliseconds() - client.realTime;
		client.realTime = fakeNow;
		const int msec = std::clamp(raw, 0, 100);
		client.clientTime += msec;
		client.UpdatePredictionMargins(msec, raw);
		client.gameTimeResidual += msec;
		client.RunGameFrame();
	}
	// A snapshot at the client's own game time, A being the server's aheadOfServer.
	void Snapshot(int aheadOfServer, int behind = 0) {
		client.snapshotGameFrame = client.gameFrame - behind;
		client.snapshotGameTime = client.snapshotGameFrame * 16;
		client.SnapshotTiming(aheadOfServer, 0);
	}
	std::string Output() { return Common().Output(); }

	ScopedConsoleSystems console;
	kaAsyncClient &client = kaAsyncNetwork::client;
	kaAsyncClient::milliseconds_t savedClock = nullptr;
};

TEST_F(ClientPredictionTest, InitGameStartsTheGameTimeFromTheServer) {
	sessLocal.mapSpawnData.clientUserInfo[3].Set("ui_name", "old");
	client.userCmds[9][4].buttons = 1;
	client.gameTimeResidual = 12;
	kaDict info;
	info.Set("si_map", "box");
	client.InitGame(7, 30, 485, info);
	EXPECT_EQ(client.gameInitId, 7);
	EXPECT_EQ(client.gameFrame, 30);
	EXPECT_EQ(client.snapshotGameFrame, 30);
	EXPECT_EQ(client.gameTime, 485);
	EXPECT_EQ(client.snapshotGameTime, 485);
	EXPECT_EQ(client.gameTimeResidual, 0);
	EXPECT_EQ(client.userCmds[9][4].buttons, 0);
	EXPECT_EQ(sessLocal.mapSpawnData.clientUserInfo[3].GetNumKeyVals(), 0);
	ASSERT_NE(sessLocal.mapSpawnData.serverInfoDict.FindKey("si_map"), nullptr);
	EXPECT_STREQ(sessLocal.mapSpawnData.serverInfoDict.FindKey("si_map")->Value().c_str(), "box");
}

TEST_F(ClientPredictionTest, ValidFrameAndTimeRule) {
	struct RateCommon : FakeCommon {
		int GetUserCmdHz() const override { return hz; }
		int GetUserCmdMSec() const override { return msec; }
		int hz = 60;
		int msec = 16;
	};
	struct Case {
		int hz, msec, frame, time;
		bool valid;
	};
	const int maxFrame60 = 128845085; // min(60 * 2147418111 / 1000, 2147418111 / 16) - 1
	const Case cases[] = {
	    {60, 16, 0, 0, true},
	    {60, 16, -1, 0, false},
	    {60, 16, 0, -1, false},
	    {60, 16, 0, 17, true},
	    {60, 16, 0, 18, false},
	    {60, 16, 10, 160, true},
	    {60, 16, 10, 159, false},
	    {60, 16, 10, 187, true},
	    {60, 16, 10, 188, false},
	    {60, 16, maxFrame60, maxFrame60 * 16, true},
	    {60, 16, maxFrame60 + 1, (maxFrame60 + 1) * 16, false},
	    {60, 16, 1, ASYNC_CLIENT_MAX_NETWORK_TIME + 1, false},
	    // The frame length bounds a slow rate; 64-bit arithmetic keeps a fast one from wrapping.
	    {60, 20, 107370904, 107370904 * 20, true},
	    {60, 20, 107370905, 107370905 * 20, false},
	    {1000000, 1, 2147418110, 2147418110, true},
	    {0, 16, 0, 0, true},
	    {0, 16, 1, 16, false},
	    {60, 0, 1, 1, false},
	};
	RateCommon rates;
	kaCommon *saved = common;
	common = &rates;
	for (const Case &c : cases) {
		rates.hz = c.hz;
		rates.msec = c.msec;
		EXPECT_EQ(kaAsyncClient::IsValidGameFrameAndTime(c.frame, c.time), c.valid)
		    << c.hz << " Hz, " << c.msec << " ms: frame " << c.frame << " time " << c.time;
	}
	common = saved;
}

TEST_F(ClientPredictionTest, LongFrameAddsItsExcessAtTheNextSnapshotAndDecaysAfterTenSeconds) {
	cvarSystem->SetCVarString("net_verbose", "1");
	EnterGame();
	Frame(16);
	Snapshot(0);
	const int before = client.clientPrediction;

	Frame(90);
	ASSERT_EQ(client.numPredictionMargins, 1);
	EXPECT_EQ(client.predictionMargins[0].value, 90);
	const int expiry = client.predictionMargins[0].expiry;
	EXPECT_EQ(expiry, client.clientTime + 10000);

	// The frame after the stall is 16 ms long: the threshold is 16 + 16, the excess 58.
	client.gameFrame = 600;
	client.gameTime = 600 * 16;
	Common().Clear();
	Snapshot(0);
	EXPECT_EQ(client.clientPrediction, before + 58 + 1);
	EXPECT_NE(Output().find("client prediction margin 58 ms after a 90 ms frame"), std::string::npos) << Output();
	// Once applied it is not added again.
	Snapshot(0);
	EXPECT_EQ(client.clientPrediction, before + 58 + 2);

	struct Step {
		int at; // ms past the expiry
		int margin;
	};
	const Step steps[] = {{0, 90}, {240, 90}, {250, 89}, {1000, 86}, {22490, 1}};
	for (const Step &step : steps) {
		while (client.clientTime < expiry + step.at) {
			Frame(std::min(10, expiry + step.at - client.clientTime));
		}
		EXPECT_EQ(client.CurrentPredictionMargin(), step.margin) << step.at;
	}
	Frame(10);
	EXPECT_EQ(client.numPredictionMargins, 0);
	cvarSystem->SetCVarString("net_verbose", "0");
}

TEST_F(ClientPredictionTest, OnlyHitchesBelowAHundredMillisecondsAreRecorded) {
	struct Case {
		int elapsed;
		int clockStep;
		bool recorded;
	};
	const Case cases[] = {{90, 90, true}, {99, 99, true}, {100, 100, false}, {150, 100, false}, {30, 30, false}};
	for (const Case &c : cases) {
		ResetClient(client);
		client.realTime = fakeNow;
		EnterGame();
		const int clockBefore = client.clientTime;
		Frame(c.elapsed);
		EXPECT_EQ(client.clientTime - clockBefore, c.clockStep) << c.elapsed;
		EXPECT_EQ(client.numPredictionMargins, c.recorded ? 1 : 0) << c.elapsed;
	}
}

TEST_F(ClientPredictionTest, MarginTableKeepsDecreasingValuesAndAtMostEight) {
	EnterGame();
	const auto values = [&] {
		std::vector<int> v;
		for (int i = 0; i < client.numPredictionMargins; i++) {
			v.push_back(client.predictionMargins[i].value);
		}
		return v;
	};
	Frame(90);
	Frame(50);
	EXPECT_EQ(values(), (std::vector<int>{90, 50}));
	Frame(70);
	EXPECT_EQ(values(), (std::vector<int>{90, 70}));
	Frame(95);
	EXPECT_EQ(values(), (std::vector<int>{95}));
	for (int v = 94; v >= 87; v--) {
		Frame(v);
	}
	EXPECT_EQ(values(), (std::vector<int>{95, 94, 93, 92, 91, 90, 89, 87}));

	cvarSystem->SetCVarString("net_clientPredictionMargin", "0");
	Frame(16);
	EXPECT_EQ(client.numPredictionMargins, 0);
	EXPECT_EQ(client.predictionMarginClock, 0);
	cvarSystem->SetCVarString("net_clientPredictionMargin", "1");
}

TEST_F(ClientPredictionTest, SnapshotFarFromTheClientsTimeResyncs) {
	struct Case {
		int clientAhead; // ms the client's game time is past the snapshot's
		bool resync;
	};
	const Case cases[] = {{1008, true}, {1000, false}, {-16, true}};
	cvarSystem->SetCVarString("net_verbose", "2");
	for (const Case &c : cases) {
		EnterGame(600);
		client.clientPrediction = 40;
		client.clientPredictTime = 5;
		client.gameTime = 600 * 16 + c.clientAhead;
		Common().Clear();
		client.snapshotGameFrame = 600;
		client.snapshotGameTime = 600 * 16;
		client.SnapshotTiming(0, 3);
		EXPECT_EQ(Output().find(" (resync)") != std::string::npos, c.resync) << Output();
		if (c.resync) {
			EXPECT_EQ(client.gameFrame, 600);
			EXPECT_EQ(client.gameTime, 600 * 16);
			EXPECT_EQ(client.clientPredictTime, client.clientPrediction);
		}
		EXPECT_EQ(client.clientPrediction, 41);
		EXPECT_EQ(client.gameTimeResidual, 0);
		EXPECT_EQ(client.lastSnapshotTime, client.clientTime);
	}
	cvarSystem->SetCVarString("net_verbose", "0");
}

TEST_F(ClientPredictionTest, FirstSnapshotEntersTheGame) {
	EnterGame(600);
	client.clientState = CS_CONNECTED;
	client.gameTimeResidual = 30;
	Snapshot(0);
	EXPECT_EQ(client.clientState, CS_INGAME);
	EXPECT_EQ(client.gameTimeResidual, 0);
}

TEST_F(ClientPredictionTest, SixtyHertzFramesAlternateSixteenAndSeventeen) {
	// The target follows the next frame's length: L(n) is 16 for n = 1, 4, 7 ... and 17 otherwise.
	const int expected[] = {16, 17, 17, 16, 17, 17};
	for (int frame = 0; frame < 6; frame++) {
		EnterGame(frame);
		client.clientPrediction = 0;
		Snapshot(1000);
		EXPECT_EQ(client.clientPrediction, expected[frame]) << frame;
	}

	// Three frames take 50 ms; 49 ms run two and keep 16 ms, one short of the third.
	PredictingGame predicting;
	EnterGame(600);
	Frame(50);
	EXPECT_EQ(client.gameFrame, 603);
	EXPECT_EQ(client.gameTime, 603 * 16);
	EXPECT_EQ(client.gameTimeResidual, 0);
	EnterGame(600);
	Frame(49);
	EXPECT_EQ(client.gameFrame, 602);
	EXPECT_EQ(client.gameTimeResidual, 16);
}

TEST_F(ClientPredictionTest, PredictionRunsFromTheSnapshotUpToTheLocalFrame) {
	PredictingGame predicting;
	EnterGame(600);
	Frame(50);
	EXPECT_EQ(predicting.starts, 1);
	EXPECT_EQ(predicting.ends, 1);
	EXPECT_EQ(client.predictedFrames, 3);
	EXPECT_EQ(client.snapshotGameFrame, 603);
	EXPECT_EQ(predicting.lastFlags, (std::vector<bool>{false, false, true}));

	// A snapshot two frames back, in a frame with no command frame due, is predicted forward again.
	predicting.lastFlags.clear();
	client.snapshotGameFrame = 601;
	client.snapshotGameTime = 601 * 16;
	client.gameTimeResidual = -1000;
	client.clientPredictTime = 0;
	Frame(1);
	EXPECT_EQ(client.gameFrame, 603);
	EXPECT_EQ(client.snapshotGameFrame, 603);
	EXPECT_EQ(predicting.lastFlags, (std::vector<bool>{false, true}));
	// predictedFrames counts from the last frame that made commands.
	EXPECT_EQ(client.predictedFrames, 5);
}

// The peer end of the client's channel on loopback, reading user-command packets.
class ClientUsercmdPacketsTest : public ClientPredictionTest {
protected:
	void SetUp() override {
		ClientPredictionTest::SetUp();
		asyncServerTest::UseLoopbackSockets();
		ASSERT_TRUE(client.clientPort.InitForPort(0));
		ASSERT_TRUE(peerPort.InitForPort(0));
		client.channel.Init(peerPort.GetAdr(), 77, 0xC0FFEEu);
		peer.Init(client.clientPort.GetAdr(), 77, 0xC0FFEEu);
	}
	void TearDown() override {
		peerPort.Close();
		ClientPredictionTest::TearDown();
	}
	// The command count of every user-command packet that arrived.
	std::vector<int> Counts() {
		std::vector<int> counts;
		uint8_t buffer[MAX_MESSAGE_SIZE];
		netadr_t from;
		int size = 0;
		while (peerPort.GetPacket(from, buffer, size, sizeof(buffer))) {
			kaBitMsg msg;
			msg.InitWrite(buffer, sizeof(buffer));
			msg.SetSize(size);
			msg.BeginReading();
			if (msg.ReadShort() == -1) {
				continue;
			}
			int sequence = 0;
			if (!peer.Process(from, client.clientTime, msg, sequence)) {
				continue;
			}
			msg.ReadLong(); // serverMessageSequence
			msg.ReadLong(); // gameInitId
			msg.ReadLong(); // snapshotSequence
			if (msg.ReadByte() != 2) {
				continue;
			}
			msg.ReadShort(); // clientPrediction
			msg.ReadLong();  // gameFrame
			counts.push_back(msg.ReadByte());
		}
		return counts;
	}

	kaPort peerPort;
	kaMsgChannel peer;
};

TEST_F(ClientUsercmdPacketsTest, CommandsPerPacket) {
	EnterGame(0);
	for (int i = 0; i < 3; i++) {
		Frame(17);
	}
	EXPECT_EQ(Counts(), (std::vector<int>{1, 2, 3}));

	// Six command frames due in one client frame: each packet repeats one more older command.
	EnterGame(600);
	client.gameTimeResidual = 0;
	Frame(100);
	EXPECT_EQ(Counts(), (std::vector<int>{6, 7, 8, 9, 10, 11}));
}

// Our game module's client side, loaded as the engine loads it.
class GameClientTest : public LoadedGameModuleTest {
protected:
	// A snapshot message as the server writes it: the game's body, then the end of the relayed commands.
	int BuildSnapshot(int sequence, uint8_t *buffer, int size) {
		kaBitMsg msg;
		msg.InitWrite(buffer, size);
		uint32_t relay = 0;
		game->ServerBuildSnapshot(0, sequence, msg, relay, 32, 0);
		msg.WriteByte(32);
		return msg.GetSize();
	}
};

TEST_F(GameClientTest, ReadsTheServersBodyAndAppliesOnlyWhatItRead) {
	ASSERT_NE(game, nullptr);
	game->ServerClientConnected(0, "guid");
	game->ServerClientEntered(0, false, nullptr);
	uint8_t buffer[64];
	const int size = BuildSnapshot(5, buffer, sizeof(buffer));

	kaBitMsg msg;
	msg.InitRead(buffer, size);
	ASSERT_TRUE(game->ClientReadSnapshot(0, 5, 0, 0, 0, 0, msg, false));
	EXPECT_EQ(msg.ReadByte(), 32) << "left at the relayed commands";

	EXPECT_TRUE(game->ClientApplySnapshot(0, 5));
	EXPECT_FALSE(game->ClientApplySnapshot(0, 6));
	EXPECT_FALSE(game->ClientApplySnapshot(0, 5 + 64));
	EXPECT_FALSE(game->ClientApplySnapshot(40, 5));

	// Predicting one tic from the snapshot's world gives the hash the server's next tic gives.
	usercmd_t cmds[32] = {};
	const gameTicResult_t predicted = game->ClientPrediction(0, cmds, true, false);
	const gameTicResult_t server = game->AdvanceTic(cmds, 0, true, 1);
	EXPECT_EQ(predicted.consistencyHash, server.consistencyHash);
	EXPECT_EQ(predicted.sessionCommand[0], '\0');
	EXPECT_EQ(game->ClientPrediction(-1, cmds, true, false).consistencyHash, 0);
	EXPECT_EQ(game->ClientPrediction(0, nullptr, true, false).consistencyHash, 0);
}

TEST_F(GameClientTest, MalformedBodiesAreRefused) {
	ASSERT_NE(game, nullptr);
	struct Case {
		std::vector<uint8_t> body;
		const char *what;
	};
	const Case cases[] = {
	    {{}, "empty"},
	    {{1, 0, 0}, "cut frame"},
	    {{1, 0, 0, 0}, "no entered count"},
	    {{0, 0, 0, 0x80, 1}, "negative frame"},
	    {{1, 0, 0, 0, 33}, "more entered than slots"},
	    {{1, 0, 0, 0, 2}, "no player count"},
	    {{1, 0, 0, 0, 2, 33}, "more players than slots"},
	    {{1, 0, 0, 0, 2, 1, 0}, "a player cut short"},
	};
	for (const Case &c : cases) {
		uint8_t bytes[8] = {};
		std::copy(c.body.begin(), c.body.end(), bytes);
		kaBitMsg msg;
		msg.InitRead(bytes, static_cast<int>(c.body.size()));
		EXPECT_FALSE(game->ClientReadSnapshot(0, 9, 0, 0, 0, 0, msg, false)) << c.what;
	}
	// Frame 1, two entered, no players' states.
	const uint8_t good[] = {1, 0, 0, 0, 2, 0};
	for (int client : {-1, 32}) {
		kaBitMsg msg;
		msg.InitRead(good, sizeof(good));
		EXPECT_FALSE(game->ClientReadSnapshot(client, 9, 0, 0, 0, 0, msg, false)) << client;
	}
	kaBitMsg msg;
	msg.InitRead(good, sizeof(good));
	EXPECT_TRUE(game->ClientReadSnapshot(0, 9, 0, 0, 0, 0, msg, false));
	// A later server starts its sequences again: what the earlier one sent cannot be applied.
	msg.InitRead(good, sizeof(good));
	EXPECT_TRUE(game->ClientReadSnapshot(0, 2, 0, 0, 0, 0, msg, false));
	EXPECT_FALSE(game->ClientApplySnapshot(0, 9));
	EXPECT_TRUE(game->ClientApplySnapshot(0, 2));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
