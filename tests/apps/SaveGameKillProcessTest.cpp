// The client program saving one slot over and over on a single-player map, killed outright at
// random moments: after recovery the slot always holds one whole save, never a torn one.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "engine/save/SaveGameCommit.h"
#include "engine/save/SaveGameFile.h"
#include "support/LocalFileSystemTest.h"
#include "support/SaveSlotFiles.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

#if defined(__SANITIZE_ADDRESS__)
#define KILLS_BY_DEFAULT 200
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KILLS_BY_DEFAULT 200
#endif
#endif
#ifndef KILLS_BY_DEFAULT
#define KILLS_BY_DEFAULT 1000
#endif

namespace {

namespace fs = std::filesystem;
using namespace dedProcess;

const std::string saveGameKillClientPath = VELMOR_TEST_CLIENT;
const char *const GAME_DIR = "basevlq";

// One client saving into a save root of its own, started again after every kill.
struct Saver {
	std::string root;
	std::string dataHome;
	std::unique_ptr<DedServer> program;
	kaTestFileSystemLocal fileSystem;
	bool ready = false;
};

class SaveGameKillProcessTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedFileSystem = fileSystem;
		savedSavePath = kaFileSystemLocal::fs_savepath.GetString();
		savedGame = kaFileSystemLocal::fs_game.GetString();
		kaFileSystemLocal::fs_game.SetString(GAME_DIR);
	}
	void TearDown() override {
		kaFileSystemLocal::fs_game.SetString(savedGame.c_str());
		kaFileSystemLocal::fs_savepath.SetString(savedSavePath.c_str());
		fileSystem = savedFileSystem;
	}

	void Mount(Saver &saver, int index) {
		saver.root = tmp.Path() + "/save" + std::to_string(index);
		saver.dataHome = tmp.Path() + "/home" + std::to_string(index);
		fs::create_directories(saver.root + "/" + GAME_DIR + "/savegames");
		fs::create_directories(saver.dataHome);
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = saver.root.c_str();
		node->dir->gameDir = GAME_DIR;
		saver.fileSystem.AppendSearchNode(node);
		saver.fileSystem.SetActiveGameDir(GAME_DIR);
	}

	void Start(Saver &saver) {
		saver.program = std::make_unique<DedServer>();
		saver.ready = false;
		ASSERT_TRUE(saver.program->StartProgram(saveGameKillClientPath,
		                                        {"+set", "fs_basepath", demoPath, "+set", "fs_savepath", saver.root,
		                                         // A port of its own: the automatic ones are few and other tests use them.
		                                         "+set", "net_master0", "", "+set", "net_port",
		                                         std::to_string(FreeUdpPort()),
		                                         // Nobody sees this program's loading screen: without its
		                                         // shortest showing and with the short fade a start
		                                         // reaches the map in a quarter of the time, and the
		                                         // savers waiting meanwhile make fewer saves no kill meets.
		                                         "+set", "com_minLoadingGuiMsec", "0", "+set",
		                                         "ui_retainedReducedMotion", "1", "+map", "demo"},
		                                        {{"XDG_DATA_HOME", saver.dataHome}}));
	}

	void WaitForMap(Saver &saver) {
		ASSERT_TRUE(saver.program->WaitFor("Saved 'Autosave demo'")) << saver.program->out;
	}

	// Once the map runs, queue far more saves than can finish before the kill.
	void QueueSaves(Saver &saver) {
		std::string lines;
		for (int i = 0; i < 400; i++) {
			lines += "saveGame kill\n";
		}
		saver.program->Type(lines.substr(0, lines.size() - 1));
		saver.ready = true;
	}

	void Kill(Saver &saver) {
		ASSERT_TRUE(saver.program->KillNow()) << saver.program->out;
		savesSeen += Count(saver.program->out, "Saved 'kill'");
	}

	// Recovery here, over the killed program's save root, as its next start would run it.
	void RecoverAndCheck(Saver &saver) {
		fileSystem = &saver.fileSystem;
		kaFileSystemLocal::fs_savepath.SetString(saver.root.c_str());
		Common().Clear();
		ASSERT_TRUE(Session_RecoverInterruptedSaveFiles("savegames/kill.save", "savegames/kill.txt",
		                                                "savegames/kill.tga"))
		    << Common().WarningLines();
		const std::string dir = saver.root + "/" + GAME_DIR + "/savegames";
		const std::string state = saveSlotFiles::SlotState(dir, "kill");
		// Either no save yet, or a whole one; this program has no renderer, so never a preview.
		if (state == "---------") {
			return;
		}
		slotsFound++;
		EXPECT_EQ(state.substr(1, 2) + state.substr(4), "-------") << state;
		EXPECT_NE(state[0], '-');
		EXPECT_NE(state[3], '-');
		EXPECT_TRUE(Session_ValidateStagedSaveGameHeader("savegames/kill.save")) << Common().WarningLines();
		EXPECT_TRUE(Session_ValidateStagedSaveDescription("savegames/kill.txt", "kill", SAVE_TYPE_NAMED))
		    << Common().WarningLines();
	}

	ScopedTempDir tmp{"savekill"};
	ScopedConsoleSystems console;
	kaFileSystem *savedFileSystem = nullptr;
	std::string savedSavePath;
	std::string savedGame;
	size_t savesSeen = 0;
	int slotsFound = 0;
};

TEST_F(SaveGameKillProcessTest, SlotHoldsOneWholeSaveAfterEveryKill) {
	// Each kill costs a program start (about a minute for the default); set the variable to lower it.
	// Sanitized programs start several times slower, so their run makes fewer kills.
	int kills = KILLS_BY_DEFAULT;
	if (const char *wanted = std::getenv("VELMOR_SAVE_KILLS"); wanted != nullptr && std::atoi(wanted) > 0) {
		kills = std::atoi(wanted);
	}
	const int parallel = 8;
	std::vector<Saver> savers(parallel);
	for (int i = 0; i < parallel; i++) {
		Mount(savers[i], i);
		Start(savers[i]);
	}
	std::mt19937 random(58);
	std::uniform_int_distribution<int> moment(0, 60);
	for (int done = 0; done < kills && !HasFatalFailure();) {
		// Each saver is killed at its own moment after its saves were queued. They are queued to all
		// savers at once and the kills come in the order of their moments, so that no saver goes on
		// saving while the others' kills, checks and starts run: saves no kill meets check nothing.
		std::vector<std::pair<int, Saver *>> order;
		for (Saver &saver : savers) {
			order.emplace_back(moment(random), &saver);
		}
		for (Saver &saver : savers) {
			WaitForMap(saver);
		}
		std::stable_sort(order.begin(), order.end(),
		                 [](const auto &a, const auto &b) { return a.first < b.first; });
		const int queued = kaLoopbackTestClient::Now();
		for (Saver &saver : savers) {
			QueueSaves(saver);
		}
		for (const auto &[at, saver] : order) {
			saver->program->ReadFor(queued + at - kaLoopbackTestClient::Now());
			Kill(*saver);
		}
		for (Saver &saver : savers) {
			RecoverAndCheck(saver);
			done++;
			Start(saver);
		}
	}
	for (Saver &saver : savers) {
		// The last round's programs just started; their slots need no check.
		Kill(saver);
	}
	// The kills landed while saves were being made, and some slots had one to keep.
	EXPECT_GT(savesSeen, 0u);
	EXPECT_GT(slotsFound, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
