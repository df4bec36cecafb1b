// The network client's in-game frame with 8 players: one user-command frame sent and the world
// predicted 10 frames forward from a snapshot, beside the same frame predicting only the new
// command frame (a snapshot that is already up to date). The game step is as light as our module's,
// so the figure is the engine's share: duplicating commands, the game calls and the packet.

#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchCheck.h"
#include "BenchArchive.h"
#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/MsgChannel.h"
#include "game/Game.h"
#include "lib/hash/CRC32.h"
#include "platform/Port.h"
#include "BenchFixture.h"

namespace {

const int PLAYERS = 8;

class PredictingGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	gameTicResult_t ClientPrediction(int, const usercmd_t *cmds, bool, bool) override {
		gameTicResult_t result = {};
		frame++;
		result.consistencyHash = static_cast<int32_t>(CRC32_BlockChecksum(&frame, sizeof(frame)));
		for (int i = 0; i < PLAYERS; i++) {
			result.consistencyHash ^= cmds[i].buttons;
		}
		return result;
	}
	int frame = 0;
};

void RunClientFrames(benchmark::State &state, int framesBehind) {
	BenchReleaseFixture();
	BenchStartConsole();
	cvarSystem->SetCVarString("net_ip", "127.0.0.1");
	cvarSystem->SetCVarString("net_enableIPv6", "0");
	PredictingGame predicting;
	kaGame *savedGame = game;
	game = &predicting;

	kaAsyncClient &client = kaAsyncNetwork::client;
	kaPort peer;
	if (!client.clientPort.InitForPort(0) || !peer.InitForPort(0)) {
		state.SkipWithError("no loopback port");
		game = savedGame;
		return;
	}
	client.channel.Init(peer.GetAdr(), 77, 0xBE7Cu);
	client.clientState = CS_INGAME;
	client.clientNum = 0;
	client.gameInitId = 1;
	client.clientPrediction = 16;
	client.clientPredictTime = 0;
	for (int f = 0; f < MAX_ASYNC_USERCMD_FRAMES; f++) {
		for (int c = 0; c < PLAYERS; c++) {
			client.userCmds[f][c].buttons = static_cast<uint8_t>(c + 1);
			client.userCmds[f][c].forwardmove = 127;
		}
	}
	client.gameFrame = 600;
	client.gameTime = 600 * common->GetUserCmdMSec();

	uint8_t drain[MAX_MESSAGE_SIZE];
	int64_t predicted = 0;
	const auto step = [&] {
		// A snapshot framesBehind frames back, and exactly one command frame due.
		client.snapshotGameFrame = client.gameFrame + 1 - framesBehind;
		client.snapshotGameTime = client.snapshotGameFrame * common->GetUserCmdMSec();
		client.gameTimeResidual = common->GetUserCmdDeltaMsec(client.gameFrame + 1);
		client.realTime += 16;
		client.clientTime += 16;
		client.RunGameFrame();
		predicted += client.GetPredictedFrames();
		if (client.gameFrame > 100000) {
			client.gameFrame = 600;
			client.gameTime = 600 * common->GetUserCmdMSec();
		}
	};
	const auto drainPackets = [&] {
		int packets = 0;
		netadr_t from;
		int size = 0;
		while (peer.GetPacket(from, drain, size, sizeof(drain))) {
			packets++;
		}
		return packets;
	};
	// One frame first: the game predicts every frame since the snapshot, and the commands go out.
	const int gameFrames = predicting.frame;
	step();
	const bool ran = client.GetPredictedFrames() == framesBehind && predicting.frame - gameFrames == framesBehind &&
	                 drainPackets() == 1;
	predicted = 0;
	if (BenchRequire(state, ran, "the frame predicted another count or sent no commands")) {
		for (auto _ : state) {
			step();
			state.PauseTiming();
			drainPackets();
			state.ResumeTiming();
		}
	}
	state.counters["predicted/frame"] =
	    benchmark::Counter(static_cast<double>(predicted), benchmark::Counter::kAvgIterations);

	peer.Close();
	client.clientPort.Close();
	client.channel.Shutdown();
	client.clientState = CS_DISCONNECTED;
	client.gameInitId = -1;
	client.gameFrame = client.gameTime = client.gameTimeResidual = 0;
	client.snapshotGameFrame = client.snapshotGameTime = 0;
	client.clientPrediction = client.clientPredictTime = 0;
	client.realTime = client.clientTime = 0;
	std::memset(client.userCmds, 0, sizeof(client.userCmds));
	game = savedGame;
}

void BM_ClientFramePredictingTen(benchmark::State &state) {
	RunClientFrames(state, 10);
}
BENCHMARK(BM_ClientFramePredictingTen);

// Baseline: the same frame when the snapshot is current, so only the new command frame is predicted.
void BM_ClientFramePredictingOne(benchmark::State &state) {
	RunClientFrames(state, 1);
}
BENCHMARK(BM_ClientFramePredictingOne);

} // namespace
