// A backward seek of one second near the end of a long render demo (60 s at 60 Hz, one level),
// through the session's seek: from the keyframe before the target, beside the same seek replayed
// from the level's start. Each demo is written once per process by the session's own recorder
// over the stand-in worlds, into a scratch game folder on disk, as a recording is.
// The seek's clock stands still, so the per-frame budget never cuts a session frame short and the
// figures count every session frame the seek takes (at most 512 demo frames each).

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "../renderer/BenchWorlds.h"
#include "BenchArchive.h"
#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/save/DemoBlockWriter.h"
#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "renderer/world/RenderWorldLocal.h"
#include "sound/SoundWorldLocal.h"
#include "BenchFixture.h"

namespace {

constexpr int FRAMES = 60 * 60;
constexpr const char *MAP = "maps/bench";
constexpr int FROM_MS = 58500;
constexpr int TARGET_MS = FROM_MS - 1000;
// The recording opens every third portal up to 63, so the level has a portal for each of them.
constexpr int ROOMS = 64;

double clockUS = 0.0;
int ClockMS() {
	return static_cast<int>(clockUS / 1000.0);
}
double ClockUS() {
	return clockUS;
}

// Quiet, but counts the lines that tell a jump from a restart. Only the format is looked at, so
// the lines cost no formatting on the timed path.
class WatchingCommon : public BenchCommon {
public:
	void Printf(const char *fmt, ...) override { Count(fmt); }
	void DPrintf(const char *fmt, ...) override { Count(fmt); }

	int restarts = 0;
	int jumps = 0;

private:
	void Count(const char *fmt) {
		if (std::strncmp(fmt, "stopped playing ", 16) == 0) {
			restarts++;
		} else if (std::strncmp(fmt, "render demo: opened at ", 23) == 0) {
			jumps++;
		}
	}
};

// The level the demos are recorded on: a row of empty rooms along x, a portal between each two and
// an axial tree, as the map compiler writes them. Without portals of its own the level could not
// carry the recording's portal states.
std::string RowOfRoomsText() {
	std::string out = "PROC \"4\"\n12345\n";
	char line[160];
	for (int a = 0; a < ROOMS; a++) {
		std::snprintf(line, sizeof(line), "model { \"_area%d\" 0 0 }\n", a);
		out += line;
	}
	benchWorlds::AppendRowPortalsAndNodes(out, ROOMS);
	return out;
}

// A game folder of the system's temporary folder, mounted once per process and removed at exit.
struct ScratchFolder {
	ScratchFolder() {
		char folder[] = "/tmp/velmor-bench-renderdemo-XXXXXX";
		root = mkdtemp(folder) != nullptr ? folder : "";
		if (root.empty()) {
			return;
		}
		std::filesystem::create_directories(root + "/base/demos");
		std::filesystem::create_directories(root + "/base/maps");
		std::ofstream(root + "/base/" + MAP + ".proc", std::ios::binary) << RowOfRoomsText();
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = root.c_str();
		node->dir->gameDir = "base";
		fsl.AppendSearchNode(node);
		fsl.SetActiveGameDir("base");
	}
	~ScratchFolder() {
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}
	std::string root;
	kaFileSystemLocal fsl;
};

ScratchFolder &Scratch() {
	static ScratchFolder folder;
	return folder;
}

kaStr DemoPath(int keyframeSeconds) {
	return va("demos/seek_k%d.demo", keyframeSeconds);
}

// Installs the scratch folder's file system, the stand-in worlds and the scripted clocks on the
// session, and puts every global and cvar back afterwards, so the other benchmarks of this program
// see nothing of it.
class SessionRig {
public:
	SessionRig() {
		BenchReleaseFixture();
		BenchStartConsole();
		kaCVar::RegisterStaticVars();
		savedSavePath = kaFileSystemLocal::fs_savepath.GetString();
		savedGameDir = kaFileSystemLocal::fs_game.GetString();
		kaFileSystemLocal::fs_savepath.SetString(Scratch().root.c_str());
		kaFileSystemLocal::fs_game.SetString("base");
		savedCommon = common;
		savedLibCommon = kaLib::common;
		common = &watch;
		kaLib::common = &watch;
		savedFs = fileSystem;
		savedLibFs = kaLib::fileSystem;
		savedDedicated = Com_IsDedicatedServer();
		savedBlockClock = demoBlockWriter_t::milliseconds;
		fileSystem = &Scratch().fsl;
		kaLib::fileSystem = &Scratch().fsl;
		Com_SetDedicatedServer(false);
		// The block layout must not depend on how fast the machine writes.
		demoBlockWriter_t::milliseconds = [] { return 0; };
		clockUS = 10000000.0;
		kaSessionLocal::OverrideRenderDemoClock(ClockUS, ClockMS);
		for (const char *name : {"demo_recordKeyframeSeconds", "demo_recordMinFreeMB", "demo_recordMaxSizeMB",
		                         "demo_useKeyframes", "demo_renderSeekBudgetMS"}) {
			savedCVars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		cvarSystem->SetCVarInteger("demo_recordMinFreeMB", 0);
		cvarSystem->SetCVarInteger("demo_recordMaxSizeMB", 0);
		cvarSystem->SetCVarInteger("demo_renderSeekBudgetMS", 50);
		sessLocal.Clear();
		sessLocal.gameRenderWorld = &world;
		sessLocal.gameSoundWorld = &sound;
	}
	~SessionRig() {
		if (sessLocal.playbackDemo != nullptr) {
			sessLocal.StopPlayingRenderDemo();
		}
		if (sessLocal.renderDemoRecordState != kaSessionLocal::RDR_IDLE) {
			sessLocal.StopRecordingRenderDemo();
		}
		sessLocal.Clear();
		sessLocal.gameRenderWorld = nullptr;
		sessLocal.gameSoundWorld = nullptr;
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name, value.c_str());
		}
		kaSessionLocal::OverrideRenderDemoClock(nullptr, nullptr);
		demoBlockWriter_t::milliseconds = savedBlockClock;
		Com_SetDedicatedServer(savedDedicated);
		fileSystem = savedFs;
		kaLib::fileSystem = savedLibFs;
		kaFileSystemLocal::fs_savepath.SetString(savedSavePath.c_str());
		kaFileSystemLocal::fs_game.SetString(savedGameDir.c_str());
		common = savedCommon;
		kaLib::common = savedLibCommon;
	}
	SessionRig(const SessionRig &) = delete;
	SessionRig &operator=(const SessionRig &) = delete;

	// Records FRAMES frames of one level the way a drawn frame does: the game's view into the world,
	// then the session's end of the recorded frame, on a clock stepping a 60 Hz frame each time.
	bool Record(int keyframeSeconds) {
		const kaStr path = DemoPath(keyframeSeconds);
		cvarSystem->SetCVarInteger("demo_recordKeyframeSeconds", keyframeSeconds);
		if (!world.InitFromMap(MAP)) {
			return false;
		}
		// Open portals, which the level's start and every keyframe carry again.
		for (int portal = 0; portal < 64; portal += 3) {
			world.SetPortalState(portal, 1);
		}
		sessLocal.mapRunning = true;
		sessLocal.mapChangeLoading = false;
		sessLocal.mapSpawnData.serverInfoDict.Set("si_map", MAP);
		sessLocal.StartRecordingRenderDemo(path.c_str());
		if (sessLocal.renderDemoRecordState != kaSessionLocal::RDR_RECORDING) {
			return false;
		}
		renderView_s view = {};
		view.axis = mat3_identity;
		view.fovX = 90.0f;
		view.fovY = 73.7f;
		for (int f = 0; f < FRAMES; f++) {
			clockUS += 1000000.0 / 60.0;
			sessLocal.sessionDrawCount++;
			view.time = 1000 + f * 16;
			view.origin[0] = static_cast<float>(f);
			view.axis[0][1] = static_cast<float>(f % 360) / 360.0f;
			world.RenderScene(&view);
			sessLocal.EndRenderDemoRecordFrame();
		}
		sessLocal.StopRecordingRenderDemo();
		sessLocal.mapRunning = false;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		std::error_code ec;
		return std::filesystem::file_size(Scratch().root + "/base/" + path.c_str(), ec) > 0 && !ec;
	}

	static bool Play(int keyframeSeconds) {
		sessLocal.StartPlayingRenderDemo(DemoPath(keyframeSeconds));
		return sessLocal.playbackDemo != nullptr && sessLocal.renderDemoPlayFrames == 1;
	}

	// Session frames of seek work until the seek ends; -1 when it does not end or playback stops.
	static int Seek(int ms) {
		if (!sessLocal.SeekDemoMS(ms)) {
			return -1;
		}
		int calls = 0;
		while (sessLocal.renderDemoSeeking && sessLocal.playbackDemo != nullptr && calls < 10000) {
			sessLocal.AdvanceRenderDemo(false);
			calls++;
		}
		return sessLocal.renderDemoSeeking || sessLocal.playbackDemo == nullptr ? -1 : calls;
	}

	WatchingCommon watch;

private:
	kaRenderWorldLocal world;
	kaSoundWorldLocal sound;
	kaCommon *savedCommon = nullptr;
	kaCommon *savedLibCommon = nullptr;
	kaFileSystem *savedFs = nullptr;
	kaFileSystem *savedLibFs = nullptr;
	bool savedDedicated = false;
	int (*savedBlockClock)() = nullptr;
	kaStr savedSavePath;
	kaStr savedGameDir;
	std::vector<std::pair<const char *, std::string>> savedCVars;
};

struct Recorded {
	bool ok = false;
	double fileKB = 0.0;
	// Where a plain read from the start reaches the target: what every seek must reach too.
	int targetFrames = 0;
	int targetTimeMS = 0;
};

const Recorded *TheDemo(int keyframeSeconds) {
	static std::map<int, Recorded> demos;
	auto found = demos.find(keyframeSeconds);
	if (found == demos.end()) {
		Recorded demo;
		SessionRig rig;
		if (!Scratch().root.empty() && rig.Record(keyframeSeconds)) {
			std::error_code ec;
			demo.fileKB = static_cast<double>(std::filesystem::file_size(
			                  Scratch().root + "/base/" + DemoPath(keyframeSeconds).c_str(), ec)) /
			              1024.0;
			cvarSystem->SetCVarBool("demo_useKeyframes", false);
			if (SessionRig::Play(keyframeSeconds) && SessionRig::Seek(TARGET_MS) >= 0) {
				demo.targetFrames = sessLocal.renderDemoPlayFrames;
				demo.targetTimeMS = sessLocal.RenderDemoCurrentTimeMS();
				demo.ok = true;
			}
		}
		found = demos.emplace(keyframeSeconds, demo).first;
	}
	return found->second.ok ? &found->second : nullptr;
}

// One iteration: playback is put at FROM_MS untimed, then the timed seek back to TARGET_MS.
void RunBackwardSeek(benchmark::State &state, bool keyframes) {
	const int keyframeSeconds = static_cast<int>(state.range(0));
	const Recorded *demo = TheDemo(keyframeSeconds);
	if (demo == nullptr) {
		state.SkipWithError("the demo could not be recorded or read");
		return;
	}
	SessionRig rig;
	cvarSystem->SetCVarBool("demo_useKeyframes", keyframes);
	if (!SessionRig::Play(keyframeSeconds)) {
		state.SkipWithError("playback did not start");
		return;
	}
	int64_t sessionFrames = 0;
	int64_t replayed = 0;
	int startFrame = -1;
	for (auto _ : state) {
		state.PauseTiming();
		if (SessionRig::Seek(FROM_MS) < 0 || sessLocal.RenderDemoCurrentTimeMS() < FROM_MS) {
			state.SkipWithError("playback did not reach the seek's start");
			break;
		}
		const int restarts = rig.watch.restarts;
		const int jumps = rig.watch.jumps;
		state.ResumeTiming();
		const int calls = SessionRig::Seek(TARGET_MS);
		state.PauseTiming();
		if (calls < 0 || sessLocal.renderDemoPlayFrames != demo->targetFrames ||
		    sessLocal.RenderDemoCurrentTimeMS() != demo->targetTimeMS) {
			state.SkipWithError("the seek did not reach the frame a plain read reaches");
			break;
		}
		// A failed jump falls back to replaying the whole demo, which would time the wrong path.
		if (rig.watch.restarts != restarts || rig.watch.jumps != jumps + 1) {
			state.SkipWithError("the seek restarted the demo instead of jumping");
			break;
		}
		sessionFrames += calls;
		state.ResumeTiming();
	}
	// The seek point this mode starts from, read back from the timeline the session used.
	const int entry = sessLocal.RenderDemoTimelineEntryAt(TARGET_MS);
	if (entry >= 0) {
		const demoTimelineEntry_t &e = sessLocal.renderDemoTimeline.entries[entry];
		startFrame = e.frame;
		replayed = demo->targetFrames - e.frame;
		if (e.keyframe != (keyframes && e.frame > 0)) {
			state.SkipWithError("the seek started from the wrong kind of seek point");
		}
	}
	state.counters["startFrame"] = startFrame;
	state.counters["replayedFrames"] = static_cast<double>(replayed);
	state.counters["sessionFrames"] =
	    benchmark::Counter(static_cast<double>(sessionFrames), benchmark::Counter::kAvgIterations);
	state.counters["fileKB"] = demo->fileKB;
}

void BM_RenderDemoSeekBack_Keyframe(benchmark::State &state) {
	RunBackwardSeek(state, true);
}
BENCHMARK(BM_RenderDemoSeekBack_Keyframe)
    ->ArgName("keyframeSeconds")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond);

void BM_RenderDemoSeekBack_LevelStart(benchmark::State &state) {
	RunBackwardSeek(state, false);
}
BENCHMARK(BM_RenderDemoSeekBack_LevelStart)
    ->ArgName("keyframeSeconds")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond);

} // namespace
