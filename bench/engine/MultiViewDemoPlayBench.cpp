// Multi-view demo playback and seeking on a long demo (10000 snapshots, 500 s, a keyframe every 10 s):
// - playback at 16x on a clock stepping 16 ms a frame, per record released, beside the bare reader
//   reading and validating the same records (the container's floor under playback);
// - a far forward seek replayed through the seek budget, beside a keyframe restore to the same target.
// The game module takes everything without work, so the figures are the engine's own cost.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchArchive.h"
#include "../../fuzz/MemoryFileSystem.h"
#include "engine/files/File_Memory.h"
#include "support/MvdPlaybackFixture.h"
#include "BenchFixture.h"

namespace {

using namespace mvdtest;
using Access = MultiViewDemoPlayTestAccess;

constexpr int SNAPSHOTS = 10000;        // 50 ms apart
constexpr int SNAPSHOT_GAME_BYTES = 512; // the game's part of each snapshot
constexpr int RELIABLE_EVERY = 10;      // snapshots per reliable message
constexpr int KEYFRAME_EVERY_MS = 10000;
constexpr int FRAME_MS = 16;
constexpr float SPEED = 16.0f;
constexpr int SEEK_TARGET_MS = 405000; // 5 s past a keyframe, 81% into the demo

struct Demo {
	std::string bytes;
	int streamRecords = 0; // everything after the initialization records, the end record included
	int durationMS = 0;
};

const Demo &TheDemo() {
	static const Demo demo = [] {
		DemoBuilder b;
		b.Init();
		Bytes gameBytes(SNAPSHOT_GAME_BYTES);
		uint32_t seed = 12345;
		for (unsigned char &c : gameBytes) {
			seed = seed * 1664525u + 1013904223u;
			c = static_cast<unsigned char>(seed >> 24);
		}
		for (int s = 1; s <= SNAPSHOTS; s++) {
			const int t = s * 50;
			const int frame = b.startFrame + s * 3;
			const int time = b.startTime + t;
			Bytes payload = SnapshotPayload(frame, time, ++b.snapshots);
			AddBytes(payload, gameBytes);
			b.Record(MVD_RECORD_SNAPSHOT, 1, MVD_RECORD_REQUIRED, payload);
			b.lastFrame = frame;
			b.lastTime = time;
			if (s % RELIABLE_EVERY == 0) {
				b.Reliable(2, frame, time, 0, -1, -1, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80});
			}
			if (t % KEYFRAME_EVERY_MS == 0) {
				// The recorder counts the records written before the keyframe.
				b.Record(MVD_RECORD_KEYFRAME, 1, 0,
				         KeyframePayload(frame, time, b.snapshots, b.reliables, b.records, MapStatePayload()));
			}
		}
		b.End();
		Demo d;
		d.bytes = b.Bytes_();
		d.streamRecords = b.records - 2;
		d.durationMS = b.lastTime - b.startTime;
		return d;
	}();
	return demo;
}

// Takes whatever playback hands it and does nothing with it.
class BenchGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	bool IsMultiplayer() override { return true; }
	bool AcceptsMVDProtocol(int, int minor) override { return minor == 42; }
	bool AcceptsMVDSchema(int major, int) override { return major == 1; }
	void ReadMVDNetworkState(int, kaFile *f, int) override { Drain(f); }
	bool ReadMVDSnapshot(int, int, int, const kaBitMsg &msg, bool) override {
		benchmark::DoNotOptimize(msg.GetReadData());
		snapshots++;
		return true;
	}
	bool ReadMVDBaseline(int, kaFile *f) override {
		Drain(f);
		return true;
	}
	int GetMVDFollowClient() override { return follow; }
	int snapshots = 0; // handed over since the count was last cleared
	bool SetMVDFollowClient(int slot) override {
		follow = slot >= -1 && slot < 32 ? slot : -1;
		return true;
	}

private:
	static void Drain(kaFile *f) {
		char sink[4096];
		while (f->Read(sink, sizeof(sink)) > 0) {
		}
	}
	int follow = -1;
};

// Quiet, but remembers the lines a run is judged by.
class WatchingCommon : public BenchCommon {
public:
	void Printf(const char *fmt, ...) override {
		char line[1024];
		va_list args;
		va_start(args, fmt);
		std::vsnprintf(line, sizeof(line), fmt, args);
		va_end(args);
		if (std::strncmp(line, "Stopped MVD playback", 20) == 0) {
			stopped = line;
		} else if (std::strncmp(line, "MVD_KEYFRAME restored", 21) == 0) {
			restores++;
		}
	}

	std::string stopped;
	int restores = 0;
};

// Installs the demo, the fakes, the clock and the session pieces a map load needs, and puts every
// global and cvar back afterwards, so the other benchmarks of this program see nothing of it.
class PlaybackRig {
public:
	PlaybackRig() {
		BenchReleaseFixture();
		BenchStartConsole();
		savedCommon = common;
		savedLibCommon = kaLib::common;
		common = &watch;
		kaLib::common = &watch;
		savedFs = fileSystem;
		savedLibFs = kaLib::fileSystem;
		savedGame = game;
		savedGen = usercmdGen;
		savedClock = kaAsyncServer::milliseconds;
		savedDedicated = Com_IsDedicatedServer();
		fs.files["demos/bench.mvd"] = TheDemo().bytes;
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		game = &benchGame;
		usercmdGen = &usercmds;
		clockMS = 5000;
		kaAsyncServer::milliseconds = Clock;
		Session_OverrideMapChangeClock(Clock, [](int msec) { clockMS += msec; });
		sessLocal.Clear();
		sessLocal.gameRenderWorld = &world;
		Com_SetDedicatedServer(true);
		for (const auto &[name, value] :
		     std::vector<std::pair<const char *, const char *>>{{"com_skipLoadingContinue", "1"},
		                                                        {"ui_retained", "0"},
		                                                        {"com_activeGameModule", "game_mp"},
		                                                        {"mvd_enforceContent", "0"},
		                                                        {"mvd_seekBudgetMS", "100"},
		                                                        {"mvd_useKeyframes", "1"},
		                                                        {"mvd_scale", "1"},
		                                                        {"mvd_paused", "0"}}) {
			savedCVars.emplace_back(name, cvarSystem->GetCVarString(name));
			cvarSystem->SetCVarString(name, value);
		}
	}
	~PlaybackRig() {
		demo.StopPlayback("bench ended");
		demo.Clear();
		sessLocal.Clear();
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		Com_SetDedicatedServer(savedDedicated);
		Session_OverrideMapChangeClock(nullptr, nullptr);
		kaAsyncServer::milliseconds = savedClock;
		usercmdGen = savedGen;
		game = savedGame;
		fileSystem = savedFs;
		kaLib::fileSystem = savedLibFs;
		common = savedCommon;
		kaLib::common = savedLibCommon;
	}
	PlaybackRig(const PlaybackRig &) = delete;
	PlaybackRig &operator=(const PlaybackRig &) = delete;

	// Starts (or restarts) playback from the beginning of the demo.
	bool Start() {
		demo.StopPlayback("restart");
		kaCmdArgs args;
		args.AppendArg("playMVD");
		args.AppendArg("bench");
		return demo.StartPlayback(args);
	}

	// Plays on from wherever playback stands to its end at 16x; true when it ends complete.
	bool PlayToEnd() {
		watch.stopped.clear();
		cvarSystem->SetCVarFloat("mvd_scale", SPEED);
		for (int i = 0; i < 4 * TheDemo().durationMS / FRAME_MS && demo.IsPlaying(); i++) {
			clockMS += FRAME_MS;
			demo.RunPlaybackFrame();
		}
		return watch.stopped.find("(complete)") != std::string::npos;
	}

	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	WatchingCommon watch;
	BenchGame benchGame;

private:
	MemoryFileSystem fs;
	kaUsercmdGenStub usercmds;
	NullWorld world;
	kaCommon *savedCommon = nullptr;
	kaCommon *savedLibCommon = nullptr;
	kaFileSystem *savedFs = nullptr;
	kaFileSystem *savedLibFs = nullptr;
	kaGame *savedGame = nullptr;
	kaUsercmdGen *savedGen = nullptr;
	kaAsyncServer::milliseconds_t savedClock = nullptr;
	bool savedDedicated = false;
	std::vector<std::pair<std::string, std::string>> savedCVars;
};

void SetPerRecordCounters(benchmark::State &state, int64_t records) {
	state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
	state.counters["s/record"] = benchmark::Counter(static_cast<double>(records),
	                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One iteration plays the whole demo at 16x, 16 ms of real time a frame.
void BM_MultiViewDemoPlay_16x(benchmark::State &state) {
	PlaybackRig rig;
	const Demo &d = TheDemo();
	int64_t frames = 0;
	// Once untimed: the whole demo plays to its end and hands the game every snapshot.
	rig.benchGame.snapshots = 0;
	if (!BenchRequire(state, rig.Start() && rig.PlayToEnd() && rig.benchGame.snapshots == SNAPSHOTS,
	                  "the playback did not hand over every snapshot")) {
		return;
	}
	for (auto _ : state) {
		state.PauseTiming();
		if (!rig.Start()) {
			state.SkipWithError("playback did not start");
			break;
		}
		cvarSystem->SetCVarFloat("mvd_scale", SPEED);
		rig.watch.stopped.clear();
		state.ResumeTiming();
		// A cap well above the demo's length at this speed, so a stalled playback cannot hang.
		for (int i = 0; i < 4 * d.durationMS / FRAME_MS && rig.demo.IsPlaying(); i++) {
			clockMS += FRAME_MS;
			rig.demo.RunPlaybackFrame();
			frames++;
		}
		if (rig.watch.stopped.find("(complete)") == std::string::npos) {
			state.SkipWithError(rig.watch.stopped.empty() ? "playback did not end" : rig.watch.stopped.c_str());
			break;
		}
	}
	SetPerRecordCounters(state, state.iterations() * d.streamRecords);
	state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
	state.counters["s/frame"] = benchmark::Counter(static_cast<double>(frames),
	                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MultiViewDemoPlay_16x)->Unit(benchmark::kMillisecond);

// The baseline: the same stream records read and checked by the bare reader, nothing released.
void BM_MultiViewDemoPlay_BareReader(benchmark::State &state) {
	BenchReleaseFixture();
	BenchStartConsole();
	const Demo &d = TheDemo();
	kaMultiViewDemo reader;
	kaMultiViewDemo::record_t rec;
	kaStr error;
	// The stream after the initialization records, read and checked; 1 when it ended well.
	const auto readStream = [&](kaFile_Memory &file, int &records) {
		records = 0;
		int result = 0;
		while (result == 0) {
			result = reader.ReadRecord(&file, rec);
			if (result != 0) {
				break;
			}
			if (!reader.RecordIsSupported(rec, true)) {
				result = 2;
				break;
			}
			const unsigned char *data = rec.payload.Ptr();
			const int length = rec.payload.Num();
			bool valid = true;
			if (rec.type == MVD_RECORD_SNAPSHOT) {
				valid = MVD_ValidateSnapshotPayload(data, length, rec.version, error);
			} else if (rec.type == MVD_RECORD_RELIABLE) {
				valid = MVD_ValidateReliablePayload(data, length, rec.version, error);
			}
			if (!valid) {
				result = 2;
				break;
			}
			records++;
		}
		return result;
	};
	const auto openStream = [&](kaFile_Memory &file) {
		kaMultiViewDemo::header_t header;
		bool ok = reader.ReadHeader(&file, header);
		for (int i = 0; ok && i < 2; i++) {
			ok = reader.ReadRecord(&file, rec) == 0;
		}
		return ok;
	};
	{
		kaFile_Memory file("bench.mvd", d.bytes.data(), static_cast<int>(d.bytes.size()));
		int records = 0;
		if (!BenchRequire(state, openStream(file) && readStream(file, records) == 1 && records == d.streamRecords,
		                  "the reader refused a record or counted another number")) {
			return;
		}
	}
	for (auto _ : state) {
		state.PauseTiming();
		kaFile_Memory file("bench.mvd", d.bytes.data(), static_cast<int>(d.bytes.size()));
		const bool ok = openStream(file);
		state.ResumeTiming();
		int records = 0;
		const int result = ok ? readStream(file, records) : 2;
		if (result != 1 || records != d.streamRecords) {
			state.SkipWithError(result == 2 ? "a record was refused" : "the record count is wrong");
			break;
		}
	}
	SetPerRecordCounters(state, state.iterations() * d.streamRecords);
}
BENCHMARK(BM_MultiViewDemoPlay_BareReader)->Unit(benchmark::kMillisecond);

// One iteration seeks from the start to the target; keyframes on restores, off replays every record.
void RunSeek(benchmark::State &state, bool keyframes) {
	PlaybackRig rig;
	cvarSystem->SetCVarBool("mvd_useKeyframes", keyframes);
	int64_t records = 0;
	{
		// Once untimed: the seek lands on its target, restoring a keyframe when they are on, and the
		// playback goes on from there to a complete end.
		rig.watch.restores = 0;
		bool ok = rig.Start() && rig.demo.SeekToMS(SEEK_TARGET_MS);
		while (ok && rig.demo.IsSeeking()) {
			ok = rig.demo.ProcessSeekBudget();
		}
		ok = ok && rig.demo.GetPlaybackTimeMS() == SEEK_TARGET_MS && rig.watch.restores == (keyframes ? 1 : 0) &&
		     rig.PlayToEnd();
		if (!BenchRequire(state, ok, "the seek missed its target or the playback did not end")) {
			return;
		}
	}
	for (auto _ : state) {
		state.PauseTiming();
		if (!rig.Start()) {
			state.SkipWithError("playback did not start");
			break;
		}
		rig.watch.restores = 0;
		rig.watch.stopped.clear();
		const int before = Access::RecordCount(rig.demo);
		state.ResumeTiming();
		bool ok = rig.demo.SeekToMS(SEEK_TARGET_MS);
		while (ok && rig.demo.IsSeeking()) {
			ok = rig.demo.ProcessSeekBudget();
		}
		state.PauseTiming();
		if (!ok || rig.demo.GetPlaybackTimeMS() != SEEK_TARGET_MS || rig.watch.restores != (keyframes ? 1 : 0)) {
			state.SkipWithError(rig.watch.stopped.empty() ? "the seek missed its target" : rig.watch.stopped.c_str());
			break;
		}
		records += Access::RecordCount(rig.demo) - before;
		state.ResumeTiming();
	}
	// A restore that left the counts wrong would only show at the end record: play on to it once.
	if (!rig.demo.IsSeeking() && rig.demo.IsPlaying()) {
		rig.watch.stopped.clear();
		cvarSystem->SetCVarFloat("mvd_scale", SPEED);
		for (int i = 0; i < 4 * TheDemo().durationMS / FRAME_MS && rig.demo.IsPlaying(); i++) {
			clockMS += FRAME_MS;
			rig.demo.RunPlaybackFrame();
		}
		if (rig.watch.stopped.find("(complete)") == std::string::npos) {
			state.SkipWithError(rig.watch.stopped.empty() ? "playback did not end" : rig.watch.stopped.c_str());
		}
	}
	// Records passed over per second of seeking: replayed, or skipped by the restore.
	state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
	state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
}

void BM_MultiViewDemoSeek_Replay(benchmark::State &state) {
	RunSeek(state, false);
}
BENCHMARK(BM_MultiViewDemoSeek_Replay)->Unit(benchmark::kMillisecond);

void BM_MultiViewDemoSeek_KeyframeRestore(benchmark::State &state) {
	RunSeek(state, true);
}
BENCHMARK(BM_MultiViewDemoSeek_KeyframeRestore)->Unit(benchmark::kMicrosecond);

} // namespace
