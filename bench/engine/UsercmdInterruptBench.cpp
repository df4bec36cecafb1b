// Sampling one tic of input, beside draining the same events through the platform's queues alone:
// the tic thread runs this sixty times a second inside the section the main thread waits on, so
// the sampling should stay within a small multiple of the queue round trip and far inside a tic.

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "BenchCheck.h"
#include "engine/net/usercmd/UsercmdGenLocal.h"
#include "engine/common/CommonLocal.h"
#include "platform/SysInput.h"
#include "BenchFixture.h"

namespace {

// Half mouse counts (x and y alternating, so none join), half key presses and releases.
void QueueTic(int events) {
	for (int i = 0; i < events; i++) {
		if ((i & 1) == 0) {
			Sys_QueueMouseInputEvent((i & 2) == 0 ? M_DELTAX : M_DELTAY, 3 + (i % 7));
		} else {
			Sys_QueueKeyboardInputEvent(20 + (i % 40), (i & 2) == 0);
		}
	}
}

kaUsercmdGenLocal &Generator() {
	static kaUsercmdGenLocal *gen = [] {
		BenchReleaseFixture();
		BenchStartConsole();
		auto *created = new kaUsercmdGenLocal();
		created->Init();
		return created;
	}();
	return *gen;
}

// One tic sampled: the command's running mouse totals move by the queued counts and each key ends
// as its last event left it.
bool SampleOnce(kaUsercmdGenLocal &gen, int events, bool &sameTic) {
	const int tic = com_ticNumber.load();
	const usercmd_t before = gen.TicCmd(tic);
	QueueTic(events);
	gen.UsercmdInterrupt();
	const usercmd_t after = gen.TicCmd(tic);
	// A tic thread another benchmark left running may move on in between: that sample says nothing.
	sameTic = com_ticNumber.load() == tic;
	int dx = 0, dy = 0;
	bool down[64] = {};
	bool seen[64] = {};
	for (int i = 0; i < events; i++) {
		if ((i & 1) == 0) {
			((i & 2) == 0 ? dx : dy) += 3 + (i % 7);
		} else {
			down[20 + (i % 40)] = (i & 2) == 0;
			seen[20 + (i % 40)] = true;
		}
	}
	bool same = static_cast<int16_t>(after.mx - before.mx) == static_cast<int16_t>(dx) &&
	            static_cast<int16_t>(after.my - before.my) == static_cast<int16_t>(dy);
	for (int key = 0; key < 64; key++) {
		same = same && (!seen[key] || gen.KeyState(key) == down[key]);
	}
	return same;
}

bool SamplesTheTic(kaUsercmdGenLocal &gen, int events) {
	for (int attempt = 0; attempt < 16; attempt++) {
		bool sameTic = false;
		const bool same = SampleOnce(gen, events, sameTic);
		if (sameTic) {
			return same;
		}
	}
	return false;
}

void BM_UsercmdInterrupt(benchmark::State &state) {
	kaUsercmdGenLocal &gen = Generator();
	const int events = static_cast<int>(state.range(0));
	Sys_ClearInputQueues();
	// What an earlier run of the family left in the generator is taken in first, so the sample
	// compares only the input queued for it.
	gen.UsercmdInterrupt();
	if (!BenchRequire(state, SamplesTheTic(gen, events), "the sampled command differs from the queued input")) {
		return;
	}
	for (auto _ : state) {
		state.PauseTiming();
		QueueTic(events);
		state.ResumeTiming();
		gen.UsercmdInterrupt();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UsercmdInterrupt)->Arg(0)->Arg(100);

// Baseline: the same events taken from the queues and handed nowhere.
void BM_InputQueueDrainBaseline(benchmark::State &state) {
	Generator();
	const int events = static_cast<int>(state.range(0));
	Sys_ClearInputQueues();
	{
		// The queues hand back every event queued: half mouse counts, half keys.
		QueueTic(events);
		const int mouse = Sys_PollMouseInputEvents();
		Sys_EndMouseInputEvents();
		const int keyboard = Sys_PollKeyboardInputEvents();
		Sys_EndKeyboardInputEvents();
		if (!BenchRequire(state, mouse == (events + 1) / 2 && keyboard == events / 2, "the queues lost events")) {
			return;
		}
	}
	for (auto _ : state) {
		state.PauseTiming();
		QueueTic(events);
		state.ResumeTiming();
		int a = 0;
		int b = 0;
		bool down = false;
		const int mouse = Sys_PollMouseInputEvents();
		for (int i = 0; i < mouse; i++) {
			Sys_ReturnMouseInputEvent(i, a, b);
			benchmark::DoNotOptimize(b);
		}
		Sys_EndMouseInputEvents();
		const int keyboard = Sys_PollKeyboardInputEvents();
		for (int i = 0; i < keyboard; i++) {
			Sys_ReturnKeyboardInputEvent(i, a, down);
			benchmark::DoNotOptimize(down);
		}
		Sys_EndKeyboardInputEvents();
		const int joystick = Sys_PollJoystickInputEvents();
		for (int i = 0; i < joystick; i++) {
			Sys_ReturnJoystickInputEvent(i, a, b);
		}
		Sys_EndJoystickInputEvents();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InputQueueDrainBaseline)->Arg(0)->Arg(100);

} // namespace
