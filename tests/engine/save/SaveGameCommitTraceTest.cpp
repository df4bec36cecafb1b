/*
 * Runs one commit under strace and checks the recorded system calls: renames onto final or backup
 * names must refuse to replace, each move must be followed by a sync of the folder before the
 * next, and final names must never be opened for writing. The tracing test stages a slot, passes
 * its folder through an environment variable and starts its own binary again, filtered to the
 * child test. Without that variable the child test stages a folder of its own, so it also works as
 * an ordinary test.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/save/SaveGameCommit.h"
#include "support/SaveSlotFiles.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;
using namespace saveSlotFiles;

const char *const TRACE_DIR_VARIABLE = "VELMOR_SAVE_TRACE_DIR";
// Description, preview, save: the commit takes files in this order, and the save has to be last.
const char *const LEAVES[3] = {"slot.txt", "slot.tga", "slot.save"};

// An older save in the slot and a newer one staged beside it.
void StageSlot(const std::string &dir) {
	// The text names the generation and the file, so a mixed-up or unmoved file shows when the
	// contents are read back. The commit is expected to succeed on this plain text, so no real
	// save is needed.
	for (const char *leaf : LEAVES) {
		WriteFile(dir + "/" + leaf, std::string("old ") + leaf);
		WriteFile(dir + "/" + leaf + ".tmp", std::string("new ") + leaf);
	}
}

// Commits one slot; the trace test below runs it under strace in a folder it prepared.
TEST(SaveGameCommitTraceChild, CommitsOneSlot) {
	// Declared at test scope so that the folder outlives the commit and the checks; it stays null
	// when the folder was given from outside.
	std::unique_ptr<ScopedTempDir> own;
	const char *given = std::getenv(TRACE_DIR_VARIABLE);
	std::string dir;
	// An empty variable counts as unset.
	if (given != nullptr && given[0] != '\0') {
		dir = given;
	} else {
		own = std::make_unique<ScopedTempDir>("savetrace");
		dir = own->Path();
		StageSlot(dir);
	}
	velmor::SaveGameTransactionFiles files;
	for (int i = 0; i < 3; i++) {
		files[i].final = dir + "/" + LEAVES[i];
		files[i].staged = files[i].final + ".tmp";
		files[i].backup = files[i].final + ".prev";
	}
	sessionSaveCommitFileOps_t ops;
	const velmor::SaveGameTransactionResult result = velmor::CommitSaveGame(files, ops, false);
	EXPECT_TRUE(result.committed) << result.message;
	EXPECT_TRUE(result.cleanupComplete) << result.message;
	for (const char *leaf : LEAVES) {
		EXPECT_EQ(ReadFileBytes(dir + "/" + leaf), std::string("new ") + leaf);
	}
}

TEST(SaveGameCommitTrace, MovesAreNoReplaceRenamesSyncedAndFinalsNeverWritten) {
	ScopedTempDir tmp("savetrace");
	ASSERT_FALSE(tmp.Path().empty());
	// strace may not be installed, or tracing may be forbidden, as in some containers. A trial run
	// on a trivial command turns that into a skip rather than a failure.
	if (RunCommand("strace -f -o /dev/null true >/dev/null 2>&1").status != 0) {
		GTEST_SKIP() << "strace cannot trace processes here";
	}
	const std::string dir = tmp.Path() + "/savegames";
	fs::create_directories(dir);
	StageSlot(dir);
	const std::string trace = tmp.Path() + "/commit.trace";
	// Resolved here because /proc/self refers to whichever process reads it; inside the command it
	// would no longer mean this test binary.
	const std::string self = fs::read_symlink("/proc/self/exe").string();
	// -f follows threads and child processes, and -y prints the path behind each descriptor in
	// angle brackets, which the folder sync check needs.
	const CommandResult run = RunCommand(
	    // The leak checker cannot run under ptrace; a sanitizer build's child goes without it.
	    std::string(TRACE_DIR_VARIABLE) + "=" + ShellQuote(dir) + " ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\"" +
	    " strace -f -qq -y -o " + ShellQuote(trace) +
	    " -e trace=rename,renameat,renameat2,link,linkat,unlink,unlinkat,fsync,fdatasync,open,openat,creat " +
	    ShellQuote(self) + " --gtest_filter=SaveGameCommitTraceChild.CommitsOneSlot");
	// strace exits with the status of the command it ran, so a failed commit in the child stops
	// the test here, before the trace is read.
	ASSERT_EQ(run.status, 0) << run.out;

	// Six names may be the target of a move: three finals and three backups. Staged names are only
	// ever sources.
	std::set<std::string> finals, targets;
	for (const char *leaf : LEAVES) {
		finals.insert(leaf);
		targets.insert(leaf);
		targets.insert(std::string(leaf) + ".prev");
	}
	std::ifstream in(trace);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	const std::string folderFd = "<" + dir + ">";
	int moves = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		const std::string &line = lines[i];
		const std::string name = SyscallName(line);
		const std::vector<std::string> args = QuotedArguments(line);
		// An attempt counts even if the call failed, as success is not checked. Opening a final
		// name just for reading is allowed.
		if ((name == "open" || name == "openat" || name == "creat") && !args.empty() &&
		    finals.count(Leaf(args[0])) != 0) {
			EXPECT_TRUE(name != "creat" && line.find("O_WRONLY") == std::string::npos &&
			            line.find("O_RDWR") == std::string::npos && line.find("O_CREAT") == std::string::npos)
			    << "final name opened for writing: " << line;
		}
		bool move = false;
		// Only successful calls count as moves, so an attempt the file system turned down is
		// ignored and the link that may replace it is judged instead.
		if ((name == "rename" || name == "renameat" || name == "renameat2") && args.size() == 2 &&
		    targets.count(Leaf(args[1])) != 0 && Succeeded(line)) {
			EXPECT_TRUE(name == "renameat2" && line.find("RENAME_NOREPLACE") != std::string::npos)
			    << "a move that may replace its target: " << line;
			move = true;
		} else if ((name == "link" || name == "linkat") && args.size() == 2 && targets.count(Leaf(args[1])) != 0 &&
		           Succeeded(line)) {
			// link fails if the new name exists, so it needs no flag to keep from replacing a
			// file.
			move = true;
		}
		if (!move) {
			continue;
		}
		moves++;
		// The folder must be synced before the next move begins.
		bool synced = false;
		for (size_t j = i + 1; j < lines.size() && !synced; j++) {
			const std::string next = SyscallName(lines[j]);
			// These are prefix tests: "link" covers link and linkat but not unlink, so the removal
			// of the old name after a link does not end the search. Any later rename or link ends
			// it, successful or not.
			if (next.rfind("rename", 0) == 0 || next.rfind("link", 0) == 0) {
				break;
			}
			synced = (next == "fsync" || next == "fdatasync") && lines[j].find(folderFd) != std::string::npos &&
			         Succeeded(lines[j]);
		}
		EXPECT_TRUE(synced) << "no folder sync after: " << line;
	}
	std::string all;
	for (const std::string &line : lines) {
		all += line + "\n";
	}
	// Three backups and three commits. The count also guards against a trace in which no move was
	// recognised, since the checks in the loop would then never run.
	EXPECT_EQ(moves, 6) << all;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
