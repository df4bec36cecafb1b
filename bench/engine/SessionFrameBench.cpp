// The session's frame with no map and with a trivial running map that gets one new tic a frame,
// beside calling the same trivial game tic directly: the difference is what the session itself
// costs per frame (latching, logging, command parsing and frame-pacing statistics).

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "BenchCheck.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "engine/session/SessionLocal.h"
#include "BenchFixture.h"

namespace {

class TrivialGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	gameTicResult_t AdvanceTic(const usercmd_t *cmds, int, bool, int) override {
		gameTicResult_t result;
		result.sessionCommand[0] = '\0';
		result.consistencyHash = ++frame + cmds[0].buttons;
		result.stats[0] = result.stats[1] = result.stats[2] = result.stats[3] = 0;
		result.syncNextGameFrame = false;
		return result;
	}
	int frame = 0;
};

TrivialGame trivialGame;

void StartSession(bool mapRunning) {
	BenchReleaseFixture();
	BenchStartConsole();
	game = &trivialGame;
	sessLocal.Clear();
	sessLocal.mapRunning = mapRunning;
	sessLocal.latchedTic = 0;
	sessLocal.lastGameTic = 0;
	sessLocal.logIndex = 0;
	sessLocal.playerStatCount = 0;
	com_ticNumber.store(0);
}

// One session frame: with a map, the game gets exactly the new tic; without one, none.
bool FrameRunsTics(bool mapRunning) {
	const int before = trivialGame.frame;
	com_ticNumber.store(com_ticNumber.load() + 1);
	sessLocal.Frame();
	return trivialGame.frame - before == (mapRunning ? 1 : 0);
}

void BM_SessionFrameNoMap(benchmark::State &state) {
	StartSession(false);
	if (!BenchRequire(state, FrameRunsTics(false), "a frame without a map ran the game")) {
		sessLocal.Clear();
		return;
	}
	for (auto _ : state) {
		com_ticNumber.store(com_ticNumber.load() + 1);
		sessLocal.Frame();
	}
	sessLocal.Clear();
}
BENCHMARK(BM_SessionFrameNoMap);

void BM_SessionFrameRunningMap(benchmark::State &state) {
	StartSession(true);
	if (!BenchRequire(state, FrameRunsTics(true), "a frame did not run exactly the new tic")) {
		sessLocal.Clear();
		return;
	}
	for (auto _ : state) {
		com_ticNumber.store(com_ticNumber.load() + 1);
		sessLocal.Frame();
		// Keep the logs from filling, so every frame logs as a frame of the first hour does.
		if (sessLocal.logIndex == USERCMD_LOG_SIZE) {
			sessLocal.logIndex = 0;
			sessLocal.playerStatCount = 0;
		}
	}
	benchmark::DoNotOptimize(trivialGame.frame);
	sessLocal.Clear();
}
BENCHMARK(BM_SessionFrameRunningMap);

// Baseline: the game tic alone, called through the same interface.
void BM_DirectGameTicBaseline(benchmark::State &state) {
	kaGame *direct = &trivialGame;
	benchmark::DoNotOptimize(direct);
	usercmd_t cmds[MAX_ASYNC_CLIENTS] = {};
	cmds[0].buttons = 2;
	const int next = trivialGame.frame + 1;
	if (!BenchRequire(state, direct->AdvanceTic(cmds, 0, true, 0).consistencyHash == next + 2,
	                  "the tic's result is not the game's")) {
		return;
	}
	cmds[0].buttons = 0;
	for (auto _ : state) {
		gameTicResult_t result = direct->AdvanceTic(cmds, 0, true, 0);
		benchmark::DoNotOptimize(result);
	}
}
BENCHMARK(BM_DirectGameTicBaseline);

} // namespace
