// Storing a 16 MiB save into a slot on the main thread (staged writes and syncs, the integrity
// trailer, validation, the durable commit) beside a plain write and fsync of the same bytes: what
// the crash safety costs on top of getting the bytes to disk once.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/framework/GameModule.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "support/NullDeclManager.h"

namespace {

constexpr int STATE_BYTES = 16 * 1024 * 1024 - 4096;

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

void BM_SaveGameStoreMainThread(benchmark::State &state) {
	BenchStartConsole();
	kaCVar::RegisterStaticVars();
	SaveRoot save;
	kaFileSystemLocal fsl;
	kaFileSystemLocal::fs_savepath.SetString(save.root.c_str());
	kaFileSystemLocal::fs_game.SetString("base");
	searchNode_t *node = new searchNode_t;
	node->dir = new directory_t;
	node->dir->path = save.root.c_str();
	node->dir->gameDir = "base";
	fsl.AppendSearchNode(node);
	fsl.SetActiveGameDir("base");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fsl;
	BigGame big;
	big.player.Set("health", "100");
	kaGame *savedGame = game;
	game = &big;
	NullDeclManager decls;
	kaDeclManager *savedDecls = declManager;
	declManager = &decls;
	Sys_SetDriveFreeSpaceHook(PlentyOfSpace);
	sessLocal.mapRunning = true;
	sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "maps/bench");
	for (auto _ : state) {
		if (!sessLocal.SaveGame("bench", SAVE_TYPE_NAMED)) {
			state.SkipWithError("the save failed");
			break;
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * STATE_BYTES);
	sessLocal.mapRunning = false;
	sessLocal.mapSpawnData.serverInfoDict.Clear();
	Sys_SetDriveFreeSpaceHook(nullptr);
	game = savedGame;
	declManager = savedDecls;
	fileSystem = savedFileSystem;
}
BENCHMARK(BM_SaveGameStoreMainThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWriteAndFsync(benchmark::State &state) {
	SaveRoot save;
	const std::string path = save.root + "/base/savegames/plain.save";
	const std::vector<char> &bytes = StateBytes();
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
