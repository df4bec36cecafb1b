// A save whose process dies after any one file operation of its storage and commit: the next
// recovery leaves one whole generation in the slot, never a mix. And the system calls of one save,
// traced: what a crash of the whole machine could still tear.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/save/SaveGameCommit.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/saves/SessionSaveGame.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "support/SaveGameSession.h"
#include "support/SaveSlotFiles.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;
using namespace saveSlotFiles;

int operationsLeft = 0;
void ExitWhenCounted() {
	if (--operationsLeft == 0) {
		_exit(0);
	}
}

class SaveGameStorageCrashTest : public SaveGameSessionTest {
protected:
	SaveGameStorageCrashTest() : SaveGameSessionTest("savecrash") {}

	void SetUp() override {
		SaveGameSessionTest::SetUp();
		render.writeCapture = [this](const std::string &path, int, int) {
			if (capture) {
				WriteFile(fileSystem->RelativePathToOSPath(path.c_str(), "fs_savepath"), PreviewBytes(generation));
			}
		};
		com_saveGameProfile.SetInteger(0);
	}
	void TearDown() override {
		session_saveFileOperationHookForTest = nullptr;
		SaveGameSessionTest::TearDown();
	}

	// A named save of one generation, with or without a preview.
	bool Save(char gen, bool withPreview) {
		generation = gen;
		capture = withPreview;
		sessLocal.mapSpawnData.serverInfoDict.Set("si_map", gen == 'o' ? "maps/gen_old" : "maps/gen_new");
		return sessLocal.SaveGame("slot", SAVE_TYPE_NAMED);
	}

	void Prepare(const char *before) {
		fs::remove_all(dir);
		fs::create_directories(dir);
		if (before[0] == 'o') {
			ASSERT_TRUE(Save('o', before[6] == 'o')) << Common().WarningLines();
		}
		ASSERT_EQ(SlotState(dir, "slot"), before);
	}

	SavePayloadGame payloadGame;
	char generation = 'n';
	bool capture = true;
};

TEST_F(SaveGameStorageCrashTest, RecoveryFindsOneWholeGenerationAfterEveryOperation) {
	struct Case {
		const char *before;
		bool newPreview;
		const char *after;
	} cases[] = {
	    {"---------", true, "n--n--n--"},
	    {"---------", false, "n--n-----"},
	    {"o--o--o--", true, "n--n--n--"},
	    // The older preview must not outlive a save that has none.
	    {"o--o--o--", false, "n--n-----"},
	    {"o--o-----", true, "n--n--n--"},
	};
	for (const Case &c : cases) {
		bool committed = false;
		int k = 1;
		for (;; k++) {
			SCOPED_TRACE(std::string(c.before) + (c.newPreview ? " preview" : " no preview") + ", killed after " +
			             std::to_string(k));
			Prepare(c.before);
			std::fflush(nullptr);
			const pid_t pid = fork();
			ASSERT_GE(pid, 0);
			if (pid == 0) {
				operationsLeft = k;
				session_saveFileOperationHookForTest = ExitWhenCounted;
				_exit(Save('n', c.newPreview) ? 3 : 4);
			}
			int status = 0;
			ASSERT_EQ(waitpid(pid, &status, 0), pid);
			ASSERT_TRUE(WIFEXITED(status));
			if (WEXITSTATUS(status) == 3) {
				break; // the save finished in fewer operations than k
			}
			ASSERT_EQ(WEXITSTATUS(status), 0) << "the save failed in the child";

			Common().Clear();
			ASSERT_TRUE(Session_RecoverInterruptedSaveFiles("savegames/slot.save", "savegames/slot.txt",
			                                                "savegames/slot.tga"))
			    << Common().WarningLines();
			const std::string state = SlotState(dir, "slot");
			// Once the new generation is in, no later crash may bring the old one back.
			if (committed) {
				EXPECT_EQ(state, c.after);
			} else {
				EXPECT_TRUE(state == c.before || state == c.after) << state;
				committed = state == c.after;
			}
			if (state[0] != '-') {
				EXPECT_TRUE(Session_ValidateStagedSaveGameHeader("savegames/slot.save")) << Common().WarningLines();
			}
		}
		EXPECT_TRUE(committed) << c.before;
		// Staging syncs and the three renames at the least.
		EXPECT_GE(k, 6) << c.before;
		// And the save itself still goes through with the slot as recovery left it.
		ASSERT_TRUE(Save('n', c.newPreview)) << Common().WarningLines();
		EXPECT_EQ(SlotState(dir, "slot"), c.after);
	}
}

// A save into an empty slot and one over it; the trace test below runs them under strace.
TEST_F(SaveGameStorageCrashTest, TracedChildSavesOverAnOlderSlot) {
	Prepare("o--o--o--");
	ASSERT_TRUE(Save('n', true)) << Common().WarningLines();
	EXPECT_EQ(SlotState(dir, "slot"), "n--n--n--");
}

bool EndsWith(const std::string &text, const std::string &end) {
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The path strace -y shows for the first descriptor argument: "fsync(5</a/b>)" gives "/a/b".
std::string FdPath(const std::string &line) {
	const size_t open = line.find("<", line.find('('));
	const size_t close = line.find(">", open);
	return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// The path of the descriptor a call returned: "... = 5</a/b>" gives "/a/b".
std::string ResultPath(const std::string &line) {
	const size_t open = line.find('<', line.rfind("= "));
	const size_t close = line.find('>', open);
	return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

bool OpensForWriting(const std::string &name, const std::string &line) {
	return name == "creat" || line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
	       line.find("O_CREAT") != std::string::npos;
}

TEST(SaveGameStorageTrace, StagedFilesSyncedBeforeMovesFolderSyncedAfterFinalsNeverWritten) {
	if (RunCommand("strace -f -o /dev/null true >/dev/null 2>&1").status != 0) {
		GTEST_SKIP() << "strace cannot trace processes here";
	}
	ScopedTempDir tmp("savestoragetrace");
	const std::string trace = tmp.Path() + "/save.trace";
	const std::string self = fs::read_symlink("/proc/self/exe").string();
	// The leak checker cannot run under ptrace.
	const CommandResult run = RunCommand(
	    "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o " + ShellQuote(trace) +
	    " -e trace=rename,renameat,renameat2,link,linkat,unlink,unlinkat,fsync,fdatasync,open,openat,creat " +
	    ShellQuote(self) + " --gtest_filter=SaveGameStorageCrashTest.TracedChildSavesOverAnOlderSlot");
	ASSERT_EQ(run.status, 0) << run.out;

	std::ifstream in(trace);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	const std::set<std::string> finals = {"slot.save", "slot.txt", "slot.tga"};
	std::map<std::string, bool> syncedSinceWrite; // staged path -> synced since last opened for writing
	int moves = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		const std::string &line = lines[i];
		const std::string name = SyscallName(line);
		const std::vector<std::string> args = QuotedArguments(line);
		if (name == "open" || name == "openat" || name == "creat") {
			if (args.empty() || !OpensForWriting(name, line)) {
				continue;
			}
			EXPECT_EQ(finals.count(Leaf(args[0])), 0u) << "final name opened for writing: " << line;
			syncedSinceWrite[ResultPath(line)] = false;
			continue;
		}
		if (name == "fsync" || name == "fdatasync") {
			if (Succeeded(line)) {
				syncedSinceWrite[FdPath(line)] = true;
			}
			continue;
		}
		const bool rename = name == "rename" || name == "renameat" || name == "renameat2";
		const bool link = name == "link" || name == "linkat";
		if ((!rename && !link) || args.size() != 2 || !Succeeded(line) || line.find("savegames") == std::string::npos) {
			continue;
		}
		// Anything that may replace its target lands on a staged name only.
		if (rename && line.find("RENAME_NOREPLACE") == std::string::npos) {
			EXPECT_TRUE(EndsWith(args[1], ".tmp")) << "a move that may replace a slot file: " << line;
		}
		if (EndsWith(args[0], ".tmp") && finals.count(Leaf(args[1])) != 0) {
			bool synced = false;
			for (const auto &entry : syncedSinceWrite) {
				if (EndsWith(entry.first, "/" + Leaf(args[0]))) {
					synced = entry.second;
				}
			}
			EXPECT_TRUE(synced) << "moved into place unsynced: " << line;
		}
		moves++;
		bool folderSynced = false;
		for (size_t j = i + 1; j < lines.size() && !folderSynced; j++) {
			const std::string next = SyscallName(lines[j]);
			if (next.rfind("rename", 0) == 0 || next.rfind("link", 0) == 0) {
				break;
			}
			folderSynced = (next == "fsync" || next == "fdatasync") && EndsWith(FdPath(lines[j]), "/savegames") &&
			               Succeeded(lines[j]);
		}
		EXPECT_TRUE(folderSynced) << "no folder sync after: " << line;
	}
	// The older save's three commits, then three backups and three commits.
	EXPECT_GE(moves, 9);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
