// Coding one user command for the network, beside copying its 36 stored bytes into a message:
// clients send several commands in every packet and servers relay every player's, so the coding
// should stay within a small multiple of the copy.

#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchArchive.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/Usercmd.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

// A run of commands as a player makes them: time steps, the aim drifts, a button now and then.
const int NUM_CMDS = 64;

struct CmdRun {
	usercmd_t cmds[NUM_CMDS];
	CmdRun() {
		for (int i = 0; i < NUM_CMDS; i++) {
			usercmd_t &cmd = cmds[i];
			cmd = usercmd_t{};
			cmd.gameFrame = 1000 + i;
			cmd.gameTime = 16666 + i * 16 + (i % 3 == 0 ? 1 : 0);
			cmd.buttons = static_cast<uint16_t>(i % 8 < 2 ? 0x11 : 0x10);
			cmd.forwardmove = 127;
			cmd.rightmove = static_cast<int8_t>(i % 16 < 8 ? 0 : -127);
			cmd.angles[0] = static_cast<int16_t>(-300 + i);
			cmd.angles[1] = static_cast<int16_t>(i * 37);
			cmd.mx = static_cast<int16_t>(i * 5);
			cmd.my = static_cast<int16_t>(-i);
		}
	}
};

const CmdRun &Run() {
	static const CmdRun run;
	return run;
}

void Start() {
	static const bool started = [] {
		BenchStartLibrary();
		return true;
	}();
	benchmark::DoNotOptimize(started);
}

// A command read back carries what its player made: the time, the aim, the moves and buttons (the
// frame number is the receiver's to count).
bool SameCommand(const usercmd_t &a, const usercmd_t &b) {
	return a == b && a.gameTime == b.gameTime;
}

// The message holds the run, read as the coding that wrote it reads: each against the one before
// (delta), each alone (without base) or as stored bytes (raw).
enum runCoding_t { CODING_DELTA, CODING_NO_BASE, CODING_RAW };

bool MessageHoldsRun(const uint8_t *buffer, int size, runCoding_t coding) {
	const CmdRun &run = Run();
	kaBitMsg msg;
	msg.InitRead(buffer, size);
	usercmd_t cmds[NUM_CMDS];
	for (int i = 0; i < NUM_CMDS; i++) {
		bool ok;
		if (coding == CODING_RAW) {
			ok = msg.ReadData(&cmds[i], sizeof(usercmd_t)) == static_cast<int>(sizeof(usercmd_t));
		} else {
			ok = kaAsyncNetwork::ReadUserCmdDelta(msg, cmds[i], coding == CODING_DELTA && i > 0 ? &cmds[i - 1] : nullptr);
		}
		if (!ok || !SameCommand(cmds[i], run.cmds[i])) {
			return false;
		}
	}
	return msg.GetRemainingData() == 0;
}

// Writes the whole run into one message per iteration; counts commands.
template<class WriteOne>
void WriteRun(benchmark::State &state, runCoding_t coding, WriteOne writeOne) {
	Start();
	uint8_t buffer[NUM_CMDS * 40];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	for (int i = 0; i < NUM_CMDS; i++) {
		writeOne(msg, i);
	}
	if (!BenchRequire(state, !msg.IsOverflowed() && MessageHoldsRun(buffer, msg.GetSize(), coding),
	                  "the written message does not read back as the commands")) {
		return;
	}
	for (auto _ : state) {
		msg.InitWrite(buffer, sizeof(buffer));
		for (int i = 0; i < NUM_CMDS; i++) {
			writeOne(msg, i);
		}
		benchmark::DoNotOptimize(buffer);
		benchmark::ClobberMemory();
		if (msg.IsOverflowed()) {
			state.SkipWithError("the message overflowed");
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * NUM_CMDS);
	state.counters["bytes"] = msg.GetSize();
}

void BM_UsercmdWriteDelta(benchmark::State &state) {
	const CmdRun &run = Run();
	WriteRun(state, CODING_DELTA, [&](kaBitMsg &msg, int i) {
		kaAsyncNetwork::WriteUserCmdDelta(msg, run.cmds[i], i > 0 ? &run.cmds[i - 1] : nullptr);
	});
}
BENCHMARK(BM_UsercmdWriteDelta);

void BM_UsercmdWriteWithoutBase(benchmark::State &state) {
	const CmdRun &run = Run();
	WriteRun(state, CODING_NO_BASE,
	         [&](kaBitMsg &msg, int i) { kaAsyncNetwork::WriteUserCmdDelta(msg, run.cmds[i], nullptr); });
}
BENCHMARK(BM_UsercmdWriteWithoutBase);

// Baseline: the stored form copied as it stands.
void BM_UsercmdWriteRawBaseline(benchmark::State &state) {
	const CmdRun &run = Run();
	WriteRun(state, CODING_RAW, [&](kaBitMsg &msg, int i) { msg.WriteData(&run.cmds[i], sizeof(usercmd_t)); });
}
BENCHMARK(BM_UsercmdWriteRawBaseline);

void BM_UsercmdReadDelta(benchmark::State &state) {
	Start();
	const CmdRun &run = Run();
	uint8_t buffer[NUM_CMDS * 40];
	kaBitMsg writer;
	writer.InitWrite(buffer, sizeof(buffer));
	for (int i = 0; i < NUM_CMDS; i++) {
		kaAsyncNetwork::WriteUserCmdDelta(writer, run.cmds[i], i > 0 ? &run.cmds[i - 1] : nullptr);
	}
	// The commands decoded, not only the flags, must be the ones written.
	if (!BenchRequire(state, !writer.IsOverflowed() && MessageHoldsRun(buffer, writer.GetSize(), CODING_DELTA),
	                  "the commands read back differ from the ones written")) {
		return;
	}
	usercmd_t cmds[NUM_CMDS];
	for (auto _ : state) {
		kaBitMsg msg;
		msg.InitRead(buffer, writer.GetSize());
		bool ok = true;
		for (int i = 0; i < NUM_CMDS; i++) {
			ok &= kaAsyncNetwork::ReadUserCmdDelta(msg, cmds[i], i > 0 ? &cmds[i - 1] : nullptr);
		}
		if (!ok) {
			state.SkipWithError("a command did not read back");
			break;
		}
		benchmark::DoNotOptimize(cmds);
	}
	state.SetItemsProcessed(state.iterations() * NUM_CMDS);
}
BENCHMARK(BM_UsercmdReadDelta);

// Baseline: the stored form read back as it stands.
void BM_UsercmdReadRawBaseline(benchmark::State &state) {
	Start();
	const CmdRun &run = Run();
	uint8_t buffer[NUM_CMDS * 40];
	kaBitMsg writer;
	writer.InitWrite(buffer, sizeof(buffer));
	for (int i = 0; i < NUM_CMDS; i++) {
		writer.WriteData(&run.cmds[i], sizeof(usercmd_t));
	}
	if (!BenchRequire(state, !writer.IsOverflowed() && MessageHoldsRun(buffer, writer.GetSize(), CODING_RAW),
	                  "the commands read back differ from the ones written")) {
		return;
	}
	usercmd_t cmds[NUM_CMDS];
	for (auto _ : state) {
		kaBitMsg msg;
		msg.InitRead(buffer, writer.GetSize());
		int got = 0;
		for (int i = 0; i < NUM_CMDS; i++) {
			got += msg.ReadData(&cmds[i], sizeof(usercmd_t));
		}
		benchmark::DoNotOptimize(cmds);
		if (got != NUM_CMDS * static_cast<int>(sizeof(usercmd_t))) {
			state.SkipWithError("a command did not read back");
			break;
		}
	}
	if (memcmp(cmds, run.cmds, sizeof(cmds)) != 0) {
		state.SkipWithError("the commands read back differ");
	}
	state.SetItemsProcessed(state.iterations() * NUM_CMDS);
}
BENCHMARK(BM_UsercmdReadRawBaseline);

} // namespace
