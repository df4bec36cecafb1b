// Storing a 16 MiB save into a slot on the main thread (staged writes and syncs, the integrity
// trailer, validation, the durable commit) and as a checkpoint on the job workers, beside a plain
// write and fsync of the same bytes: what the crash safety costs on top of getting the bytes to disk
// once, and how much of it the frame still pays when workers store the save.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <cstring>
#include <fstream>
#include <iterator>
#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchArchive.h"
#include "engine/common/GameModule.h"
#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/jobs/JobSystem.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/saves/SessionSaveGame.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "support/FakeRenderSystem.h"
#include "support/NullDeclManager.h"
#include "BenchFixture.h"

namespace {

// The session's header and the payload envelope come on top, and the snapshot must still fit a
// worker's write, so every variant stores the same bytes ("worker_headroom" shows the margin).
constexpr int STATE_BYTES = 16 * 1024 * 1024 - 512;

const std::vector<char> &StateBytes() {
	static const std::vector<char> bytes = [] {
		std::vector<char> b(STATE_BYTES);
		uint32_t seed = 58;
		for (char &c : b) {
			seed = seed * 1664525u + 1013904223u;
			c = static_cast<char>(seed >> 24);
		}
		return b;
	}();
	return bytes;
}

// A game whose payload is a valid envelope around 16 MiB of state.
class BigGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	const kaDict &PersistentInfoOf(int client) override { return client == 0 ? player : emptyDict; }
	void SaveGame(kaFile *file, int) override {
		const char *name = file->GetName();
		Session_WriteSaveGameInt(file, SAVEGAME_PAYLOAD_MARKER, nullptr, name);
		Session_WriteSaveGameInt(file, 5, nullptr, name);
		Session_WriteSaveGameInt(file, SAVEGAME_BUILD, nullptr, name);
		Session_WriteSaveGameString(file, Session_SaveGameSourceStamp(), nullptr, name);
		Session_WriteSaveGameInt(file, SAVEGAME_SOURCE_FILES, nullptr, name);
		Session_WriteSaveGameString(file, SAVEGAME_PORTABLE_WIRE_ABI, nullptr, name);
		Session_WriteSaveGameBytes(file, StateBytes().data(), STATE_BYTES, nullptr, name);
		const int footer = file->Tell();
		Session_WriteSaveGameInt(file, SAVEGAME_FOOTER_MARKER, nullptr, name);
		Session_WriteSaveGameInt(file, 1, nullptr, name);
		Session_WriteSaveGameInt(file, footer, nullptr, name);
		Session_WriteSaveGameInt(file, 3, nullptr, name);
		Session_WriteSaveGameInt(file, 0, nullptr, name);
	}
	kaDict player;
};

int PlentyOfSpace(const char *) { return 100000; }

// A slot folder in the system's temporary folder, on the file system a player's saves would use.
struct SaveRoot {
	SaveRoot() {
		char folder[] = "/tmp/velmor-bench-save-XXXXXX";
		root = mkdtemp(folder) != nullptr ? folder : "";
		std::filesystem::create_directories(root + "/base/savegames");
	}
	~SaveRoot() {
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}
	std::string root;
};

// A session on a single-player map saving into a fresh slot folder; restores what it changed.
struct SaveSession {
	SaveSession() {
		BenchReleaseFixture();
		BenchStartConsole();
		kaCVar::RegisterStaticVars();
		kaFileSystemLocal::fs_savepath.SetString(save.root.c_str());
		kaFileSystemLocal::fs_game.SetString("base");
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = save.root.c_str();
		node->dir->gameDir = "base";
		fsl.AppendSearchNode(node);
		fsl.SetActiveGameDir("base");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		big.player.Set("health", "100");
		savedGame = game;
		game = &big;
		savedDecls = declManager;
		declManager = &decls;
		Sys_SetDriveFreeSpaceHook(PlentyOfSpace);
		sessLocal.mapRunning = true;
		sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "maps/bench");
	}
	~SaveSession() {
		sessLocal.mapRunning = false;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		Sys_SetDriveFreeSpaceHook(nullptr);
		game = savedGame;
		declManager = savedDecls;
		fileSystem = savedFileSystem;
	}
	// The committed slot's size, and how far its snapshot stayed under the worker's limit.
	void ReportSlot(benchmark::State &state, const char *slot) const {
		std::error_code ec;
		const auto size = std::filesystem::file_size(save.root + "/base/savegames/" + slot + ".save", ec);
		if (ec) {
			return;
		}
		state.counters["slot_bytes"] = double(size);
		state.counters["worker_headroom"] =
		    double(int64_t(SAVEGAME_WORKER_MAX_SNAPSHOT) - (int64_t(size) - SAVEGAME_TRAILER_SIZE));
	}

	SaveRoot save;
	kaFileSystemLocal fsl;
	kaFileSystem *savedFileSystem = nullptr;
	BigGame big;
	kaGame *savedGame = nullptr;
	NullDeclManager decls;
	kaDeclManager *savedDecls = nullptr;
};

// The file holds the game's whole state, as one run of bytes.
bool HoldsState(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const std::vector<char> &state = StateBytes();
	return file.size() >= state.size() &&
	       memmem(file.data(), file.size(), state.data(), state.size()) != nullptr;
}

void BM_SaveGameStoreMainThread(benchmark::State &state) {
	SaveSession session;
	if (!BenchRequire(state,
	                  sessLocal.SaveGame("bench", SAVE_TYPE_NAMED) &&
	                      HoldsState(session.save.root + "/base/savegames/bench.save"),
	                  "the save does not hold the game's state")) {
		return;
	}
	for (auto _ : state) {
		if (!sessLocal.SaveGame("bench", SAVE_TYPE_NAMED)) {
			state.SkipWithError("the save failed");
			break;
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * STATE_BYTES);
	session.ReportSlot(state, "bench");
}
BENCHMARK(BM_SaveGameStoreMainThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// A checkpoint whose snapshot moves to a worker that writes it; the preview and the commit follow
// on workers too. Restores the session's worker settings and stops the job system it started.
struct CheckpointSession : SaveSession {
	CheckpointSession() {
		render.acceptSavePreview = true;
		render.previewAnswer = 1;
		render.writePreview = [](const std::string &path) {
			std::string tga(SAVEGAME_CHECKPOINT_PREVIEW_SIZE, '\0');
			const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 1, 240, 0, 32, 0};
			tga.replace(0, 18, reinterpret_cast<const char *>(header), 18);
			const int fd = open(fileSystem->RelativePathToOSPath(path.c_str(), "fs_savepath"),
			                    O_WRONLY | O_CREAT | O_TRUNC, 0644);
			const bool ok = fd >= 0 && write(fd, tga.data(), tga.size()) == ssize_t(tga.size());
			if (fd >= 0) {
				close(fd);
			}
			return ok;
		};
		savedRender = renderSystem;
		renderSystem = &render;
		savedCommit = com_saveGameCommitOnWorker.GetBool();
		savedCopy = com_saveGameCopyOnWorker.GetBool();
		com_saveGameCommitOnWorker.SetBool(true);
		com_saveGameCopyOnWorker.SetBool(true);
		startedJobs = !jobSystem.IsInitialized() && jobSystem.Initialize(kaJobSystemConfig());
		sessLocal.lastCheckpointSlot = -1;
		// The slot's menu label; the quiet common has no language file.
		static_cast<BenchCommon *>(common)->languageDict.AddKeyVal("#str_107656", "Checkpoint");
	}
	~CheckpointSession() {
		sessLocal.FinishPendingSave(true);
		if (startedJobs) {
			jobSystem.Shutdown(JOBSHUTDOWN_DRAIN);
		}
		sessLocal.lastCheckpointSlot = -1;
		com_saveGameCommitOnWorker.SetBool(savedCommit);
		com_saveGameCopyOnWorker.SetBool(savedCopy);
		renderSystem = savedRender;
	}
	// Why a run cannot stand for the worker path, or nullptr.
	const char *Refusal() const {
		if (!Session_SaveJobsAsynchronous()) {
			return "the job system is not asynchronous";
		}
		return nullptr;
	}
	// Every checkpoint queues its storage, preview and commit lists.
	static uint64_t ListsCompleted() { return jobSystem.GetMetrics().listsCompleted; }

	FakeRenderSystem render;
	kaRenderSystem *savedRender = nullptr;
	bool savedCommit = false;
	bool savedCopy = false;
	bool startedJobs = false;
};

// A snapshot the workers refused is stored on the main thread instead, which would time the wrong path.
void ReportCheckpoint(benchmark::State &state, const CheckpointSession &session, uint64_t listsBefore) {
	state.SetBytesProcessed(int64_t(state.iterations()) * STATE_BYTES);
	session.ReportSlot(state, "Checkpoint0");
	if (CheckpointSession::ListsCompleted() - listsBefore < 3 * uint64_t(state.iterations())) {
		state.SkipWithError("a checkpoint did not store, preview and commit on the workers");
	}
}

// One checkpoint stored on the workers, its three lists run, and its slot holds the game's state.
bool CheckpointStored(const CheckpointSession &session) {
	const uint64_t listsBefore = CheckpointSession::ListsCompleted();
	return sessLocal.SaveGame(nullptr, SAVE_TYPE_CHECKPOINT) && sessLocal.FinishPendingSave(true) &&
	       CheckpointSession::ListsCompleted() - listsBefore >= 3 &&
	       HoldsState(session.save.root + "/base/savegames/Checkpoint0.save");
}

// From the call to the committed slot: SaveGame, then waiting for the workers and the finish step.
void BM_SaveGameStoreCheckpointOnWorker(benchmark::State &state) {
	CheckpointSession session;
	if (const char *refusal = session.Refusal()) {
		state.SkipWithError(refusal);
		return;
	}
	if (!BenchRequire(state, CheckpointStored(session), "the checkpoint does not hold the game's state")) {
		return;
	}
	const uint64_t listsBefore = CheckpointSession::ListsCompleted();
	for (auto _ : state) {
		if (!sessLocal.SaveGame(nullptr, SAVE_TYPE_CHECKPOINT) || !sessLocal.FinishPendingSave(true)) {
			state.SkipWithError("the checkpoint failed");
			break;
		}
	}
	ReportCheckpoint(state, session, listsBefore);
}
BENCHMARK(BM_SaveGameStoreCheckpointOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the frame that saves pays: the SaveGame call alone; the workers' part is left out of the time.
void BM_SaveGameStoreCheckpointFrameCost(benchmark::State &state) {
	CheckpointSession session;
	if (const char *refusal = session.Refusal()) {
		state.SkipWithError(refusal);
		return;
	}
	if (!BenchRequire(state, CheckpointStored(session), "the checkpoint does not hold the game's state")) {
		return;
	}
	const uint64_t listsBefore = CheckpointSession::ListsCompleted();
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		const bool saved = sessLocal.SaveGame(nullptr, SAVE_TYPE_CHECKPOINT);
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
		if (!saved || !sessLocal.FinishPendingSave(true)) {
			state.SkipWithError("the checkpoint failed");
			break;
		}
	}
	ReportCheckpoint(state, session, listsBefore);
}
BENCHMARK(BM_SaveGameStoreCheckpointFrameCost)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PlainWriteAndFsync(benchmark::State &state) {
	SaveRoot save;
	const std::string path = save.root + "/base/savegames/plain.save";
	const std::vector<char> &bytes = StateBytes();
	const auto writeAndSync = [&] {
		const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		const bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
		if (fd >= 0) {
			close(fd);
		}
		return ok;
	};
	if (!BenchRequire(state, writeAndSync() && HoldsState(path) && std::filesystem::file_size(path) == bytes.size(),
	                  "the plain write does not read back")) {
		return;
	}
	for (auto _ : state) {
		const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		const bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
		if (fd >= 0) {
			close(fd);
		}
		if (!ok) {
			state.SkipWithError("the write failed");
			break;
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * STATE_BYTES);
}
BENCHMARK(BM_PlainWriteAndFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
