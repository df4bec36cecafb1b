/*
 * Drives the three-file save commit and its crash recovery against real files, and compares the
 * slot before and after as nine-character strings. Build turns such a string into files, State
 * reads the folder back into one, and Files hands the same paths to CommitSaveGame. ScriptedOps
 * sits between the commit and the disk to fail chosen moves, refuse removals or end the process
 * after a chosen operation. Other tests call the lower layers directly: the existence check, the
 * durable move, the relative-name helpers and the rollback of staged records. The fixture swaps
 * the global fileSystem and fs_game, so both must be put back after each test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/save/SaveGameCommit.h"
#include "engine/save/SaveGameFile.h"
#include "support/LocalFileSystemTest.h"
#include "support/SaveSlotFiles.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;
using namespace saveSlotFiles;

const char *const SAVE = "savegames/slot.save";
const char *const DESCRIPTION = "savegames/slot.txt";
const char *const PREVIEW = "savegames/slot.tga";

// Anything but 'o' counts as the new generation, so a mistyped letter in a state string builds a
// new save or description instead of failing.
std::string MapName(char generation) { return generation == 'o' ? "gen_old" : "gen_new"; }

// A valid save of either generation, made by the independent writer once per process.
const std::string &SaveBytes(char generation) {
	// Adding an entry to a std::map does not move the others, so a reference returned for 'o'
	// stays good after 'n' is generated.
	static std::map<char, std::string> cache;
	auto it = cache.find(generation);
	if (it != cache.end()) {
		return it->second;
	}
	ScopedTempDir tmp("savegen");
	const std::string out = tmp.Path() + "/gen.save";
	const CommandResult run = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/save/save_writer.py",
	                                        {out, "--map", MapName(generation), "--stamp",
	                                         Session_SaveGameSourceStamp()});
	// A failed writer is reported here but does not stop the function: whatever was read is
	// cached, and later calls return it without running the writer again.
	EXPECT_EQ(run.status, 0) << run.out;
	// The bytes are copied into the cache before tmp is destroyed, so nothing depends on the
	// generated file afterwards.
	return cache[generation] = ReadFileBytes(out);
}

// Index layout shared by Build, Path and Files: 0 to 2 are the save, 3 to 5 the description, 6 to
// 8 the preview, and within each triple the order is final, staged, backup. So "-non-o-no" reads
// as save "-no", description "n-o", preview "-no".
class SaveGameCommitTest : public LocalFileSystemTest {
protected:
	SaveGameCommitTest() : LocalFileSystemTest("savecommit") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		saveRoot = MountSaveRoot();
		dir = saveRoot + "/base/savegames";
		fs::create_directories(dir);
		// The engine functions under test take names such as "savegames/slot.save" and no file
		// system argument, so the global pointer has to lead to the fixture's own instance while a
		// test runs.
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		// Saves are validated in the current game folder.
		savedGame = kaFileSystemLocal::fs_game.GetString();
		kaFileSystemLocal::fs_game.SetString("base");
		// The unconfirmed-sync warning is given once and then held back, so its state is cleared
		// on both sides of a test; otherwise the result would depend on which test ran first.
		Session_ResetSaveDurabilityWarningForTest();
	}
	void TearDown() override {
		kaFileSystemLocal::fs_game.SetString(savedGame.c_str());
		fileSystem = savedFileSystem;
		Session_ResetSaveDurabilityWarningForTest();
	}

	std::string Path(int index) const { return dir + "/slot" + SUFFIXES[index]; }

	// 'o'/'n' a file of the old or new generation, 'm' a preview deletion marker, 'x' damaged bytes,
	// 'd' a folder, '-' nothing.
	void Build(const std::string &state) {
		// An ASSERT in a helper leaves only the helper. A string of the wrong length is reported,
		// but the calling test goes on with the folder as it was.
		ASSERT_EQ(state.size(), 9u);
		fs::remove_all(dir);
		fs::create_directories(dir);
		for (int i = 0; i < 9; i++) {
			const char c = state[i];
			if (c == '-') {
				continue;
			}
			if (c == 'd') {
				// The inner folder makes this one non-empty, so neither a rename onto it nor a
				// plain rmdir can clear it out of the way.
				fs::create_directories(Path(i) + "/inside");
				continue;
			}
			std::string bytes;
			if (c == 'x') {
				bytes = "not a file of this slot";
			} else if (c == 'm') {
				bytes = MarkerBytes();
			} else if (i < 3) {
				bytes = SaveBytes(c);
			} else if (i < 6) {
				// The map name is what sets an old description apart from a new one; the title is
				// the same in both.
				bytes = "title \"slot\"\nmap \"" + MapName(c) + "\"\n";
			} else {
				bytes = PreviewBytes(c);
			}
			WriteFile(Path(i), bytes);
		}
	}

	std::string State() const { return SlotState(dir, "slot"); }

	// The commit works through this array in order, so the save comes last: it is the rename that
	// decides whether the old or the new generation wins. For i = 1 the base is 6, giving paths 6,
	// 7 and 8 for the preview.
	velmor::SaveGameTransactionFiles Files() const {
		velmor::SaveGameTransactionFiles files;
		for (int i = 0; i < 3; i++) {
			// Description, preview, save.
			const int base = i == 0 ? 3 : i == 1 ? 6 : 0;
			files[i].final = Path(base);
			files[i].staged = Path(base + 1);
			files[i].backup = Path(base + 2);
		}
		return files;
	}

	bool Recover() { return Session_RecoverInterruptedSaveFiles(SAVE, DESCRIPTION, PREVIEW); }

	std::string saveRoot;
	std::string dir;
	kaFileSystem *savedFileSystem = nullptr;
	std::string savedGame;
};

// Counts moves and removals, and fails or stops the process at chosen ones.
struct ScriptedOps : sessionSaveCommitFileOps_t {
	int exitAfter = 0;           // the process ends right after this operation
	std::vector<int> failMoves;  // these moves (1-based, among moves) fail without moving
	int failRemoves = 0;         // every removal fails when set
	int operations = 0;
	int moves = 0;

	// A move that is told to fail still counts, both as a move and as an operation. Moves made
	// while rolling back carry on the same numbering, which is how a test can also fail a step of
	// the undo.
	bool Move(const std::string &from, const std::string &to, std::string &error) override {
		moves++;
		bool ok;
		if (std::find(failMoves.begin(), failMoves.end(), moves) != failMoves.end()) {
			error = "injected move failure";
			ok = false;
		} else {
			ok = sessionSaveCommitFileOps_t::Move(from, to, error);
		}
		Step();
		return ok;
	}
	bool Remove(const std::string &path, std::string &error) override {
		bool ok;
		if (failRemoves) {
			error = "injected removal failure";
			ok = false;
		} else {
			ok = sessionSaveCommitFileOps_t::Remove(path, error);
		}
		Step();
		return ok;
	}
	// Runs after the operation has taken effect, so exitAfter = 2 leaves two finished operations
	// on disk. The counter is 1 at its first comparison, so the default of 0 never matches. _exit
	// skips exit handlers and destructors, which is as near to sudden death as the process can
	// arrange for itself.
	void Step() {
		if (++operations == exitAfter) {
			_exit(0);
		}
	}
};

// An empty slot needs no backups and a used one has all three replaced. With removePreview the
// staged preview is a deletion marker: it is committed like a preview and then removed, so the
// last triple ends as "---". None of the cases may leave a staged file or backup behind.
TEST_F(SaveGameCommitTest, CommitsFirstSaveAndReplacesOlder) {
	struct Case {
		const char *before;
		bool removePreview;
		const char *after;
	} cases[] = {
	    {"-n--n--n-", false, "n--n--n--"},
	    {"on-on-on-", false, "n--n--n--"},
	    {"on-on-om-", true, "n--n-----"},
	    {"-n--n--m-", true, "n--n-----"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.before);
		Build(c.before);
		velmor::SaveGameTransactionFiles files = Files();
		sessionSaveCommitFileOps_t ops;
		const velmor::SaveGameTransactionResult result = velmor::CommitSaveGame(files, ops, c.removePreview);
		EXPECT_TRUE(result.committed);
		EXPECT_FALSE(result.recoveryNeeded);
		EXPECT_TRUE(result.cleanupComplete) << result.message;
		EXPECT_TRUE(ops.durabilityWarning.empty());
		EXPECT_EQ(State(), c.after) << Common().WarningLines();
	}
}

// Every move and removal of a commit is a point where the process may die; recovery must then
// leave one whole generation.
TEST_F(SaveGameCommitTest, RecoversFromDeathAfterEveryOperation) {
	// backups is the number of finals that exist beforehand, and so the number of backup moves
	// before the three commit moves. The position of the save's rename and the total number of
	// operations are both worked out from it.
	struct Case {
		const char *before;
		bool removePreview;
		const char *oldState;
		const char *newState;
		int backups;
	} cases[] = {
	    {"-n--n--n-", false, "---------", "n--n--n--", 0},
	    {"-n--n--m-", true, "---------", "n--n-----", 0},
	    {"on-on-on-", false, "o--o--o--", "n--n--n--", 3},
	    {"on-on-om-", true, "o--o--o--", "n--n-----", 3},
	};
	for (const Case &c : cases) {
		int k = 1;
		for (;; k++) {
			SCOPED_TRACE(std::string(c.before) + " killed after operation " + std::to_string(k));
			Build(c.before);
			// fork copies unflushed stdio buffers, so they are emptied first; otherwise the child
			// could print the parent's pending text a second time.
			std::fflush(nullptr);
			const pid_t pid = fork();
			ASSERT_GE(pid, 0);
			if (pid == 0) {
				velmor::SaveGameTransactionFiles files = Files();
				ScriptedOps ops;
				ops.exitAfter = k;
				const velmor::SaveGameTransactionResult result = velmor::CommitSaveGame(files, ops, c.removePreview);
				// Exit codes tell the outcomes apart: 0 is the scripted death, 3 a commit that ran
				// to its end, 4 a commit that refused or failed. A 4 trips the assertion on the
				// status below, which also keeps the loop from running on for ever.
				_exit(result.committed ? 3 : 4);
			}
			int status = 0;
			ASSERT_EQ(waitpid(pid, &status, 0), pid);
			// Death by a signal, such as a crash inside the commit, must not pass for the scripted
			// exit.
			ASSERT_TRUE(WIFEXITED(status));
			if (WEXITSTATUS(status) == 3) {
				break; // the commit had fewer operations than k
			}
			ASSERT_EQ(WEXITSTATUS(status), 0);

			Common().Clear();
			EXPECT_TRUE(Recover());
			// With three backups the save's rename is operation 6: three backups, description,
			// preview, save. Death after operation 5 must bring back the old slot, and death after
			// operation 6 must keep the new one. In an empty slot it is operation 3.
			const int saveRename = c.backups + 3;
			EXPECT_EQ(State(), k < saveRename ? c.oldState : c.newState);
			const std::string output = Common().Output();
			const bool rolledBack = Contains(output, "Rolled back interrupted savegame 'savegames/slot.save'\n");
			const bool forward =
			    Contains(output, "Recovered committed savegame 'savegames/slot.save' after interrupted cleanup\n");
			EXPECT_EQ(rolledBack, k < saveRename) << output;
			// The forward message depends on a backup still being there. With three backups it is
			// expected after operations 6, 7 and 8; after 9 the last backup is gone and a leftover
			// marker is cleared without a message. This also fixes the order of cleanup: backups
			// first, marker last.
			EXPECT_EQ(forward, k >= saveRename && k < saveRename + c.backups) << output;
		}
		// Moves plus cleanup removals plus the marker's removal.
		EXPECT_EQ(k - 1, 3 + 2 * c.backups + (c.removePreview ? 1 : 0)) << c.before;
	}
}

// Moves 1 to 3 are the backups and 4 to 6 the commits. Only one number is set to fail, so the
// moves that undo the work have higher numbers and succeed. The rollback is then complete:
// recoveryNeeded stays false and the staged files are gone too.
TEST_F(SaveGameCommitTest, FailedMoveLeavesOldSlot) {
	for (int failing = 1; failing <= 6; failing++) {
		SCOPED_TRACE(failing);
		Build("on-on-on-");
		velmor::SaveGameTransactionFiles files = Files();
		ScriptedOps ops;
		ops.failMoves = {failing};
		const velmor::SaveGameTransactionResult result = velmor::CommitSaveGame(files, ops, false);
		EXPECT_FALSE(result.committed);
		EXPECT_FALSE(result.recoveryNeeded);
		EXPECT_EQ(result.message, "injected move failure");
		EXPECT_EQ(State(), "o--o--o--");
	}
}

TEST_F(SaveGameCommitTest, UnfinishedRollbackKeepsFilesForRecovery) {
	Build("on-on-on-");
	velmor::SaveGameTransactionFiles files = Files();
	ScriptedOps ops;
	// Three backups, the description commits, the preview's commit fails, and so does moving the
	// description back.
	ops.failMoves = {5, 6};
	const velmor::SaveGameTransactionResult result = velmor::CommitSaveGame(files, ops, false);
	EXPECT_FALSE(result.committed);
	EXPECT_TRUE(result.recoveryNeeded);
	// Each old file survives as a backup, and the staged save is still present. That staged save
	// tells recovery the commit did not finish, so a rollback that cannot complete must leave it
	// in place.
	EXPECT_EQ(State(), "-non-o-no");
	EXPECT_TRUE(Recover());
	EXPECT_EQ(State(), "o--o--o--");
	EXPECT_TRUE(Contains(Common().Output(), "Rolled back interrupted savegame 'savegames/slot.save'\n"));
}

// Files are inspected in array order, so the description comes before the save. In the third case
// the save has a backup as well, yet the error is about the description's staged folder, Path(4),
// and recoveryNeeded stays false because the save was not reached. That message holds a path known
// only at run time, hence the null in the table.
TEST_F(SaveGameCommitTest, PreflightRefusesWithoutMovingAnything) {
	struct Case {
		const char *state;
		const char *message;
		bool recoveryNeeded;
	} cases[] = {
	    {"onoon-on-", "save backup still requires recovery", true},
	    {"on-o--on-", "staged save component is missing", false},
	    {"onooddon-", nullptr, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.state);
		Build(c.state);
		velmor::SaveGameTransactionFiles files = Files();
		ScriptedOps ops;
		const velmor::SaveGameTransactionResult result = velmor::CommitSaveGame(files, ops, false);
		EXPECT_FALSE(result.committed);
		EXPECT_EQ(result.recoveryNeeded, c.recoveryNeeded);
		EXPECT_EQ(result.message, c.message != nullptr ? std::string(c.message)
		                                               : "cannot inspect regular save file: " + Path(4));
		// Only moves and removals are counted, so the existence checks of the preflight do not
		// show up here.
		EXPECT_EQ(ops.operations, 0);
		EXPECT_EQ(State(), c.state);
	}
}

// Once the save is renamed the commit stands, even if no backup can be removed: committed is true
// while cleanupComplete is false. The backedUp flags stay set for backups still on disk, and the
// next recovery removes those and the committed marker.
TEST_F(SaveGameCommitTest, IncompleteCleanupIsFinishedByRecovery) {
	Build("on-on-om-");
	velmor::SaveGameTransactionFiles files = Files();
	ScriptedOps ops;
	ops.failRemoves = 1;
	const velmor::SaveGameTransactionResult result = velmor::CommitSaveGame(files, ops, true);
	EXPECT_TRUE(result.committed);
	EXPECT_FALSE(result.cleanupComplete);
	EXPECT_EQ(result.message, "injected removal failure");
	EXPECT_TRUE(files[0].backedUp && files[1].backedUp && files[2].backedUp);
	EXPECT_EQ(State(), "n-on-om-o");
	EXPECT_TRUE(Recover());
	EXPECT_EQ(State(), "n--n-----");
}

// A file system that did not confirm a rename on disk still committed the save.
struct UnconfirmedOps : sessionSaveCommitFileOps_t {
	bool Move(const std::string &from, const std::string &to, std::string &error) override {
		if (!sessionSaveCommitFileOps_t::Move(from, to, error)) {
			return false;
		}
		// Set only after the real move has succeeded. The commit carries on because Move still
		// returns true, and the text stays in the object for the caller to report.
		durabilityWarning = "Directory sync failed (OS error 5)";
		return true;
	}
};

// The commit itself prints nothing about the sync; the caller passes the text on. The second
// identical call must add no warning, so the list holds exactly one.
TEST_F(SaveGameCommitTest, UnconfirmedSyncCommitsAndWarnsOnce) {
	Build("-n--n--n-");
	velmor::SaveGameTransactionFiles files = Files();
	UnconfirmedOps ops;
	const velmor::SaveGameTransactionResult result = velmor::CommitSaveGame(files, ops, false);
	EXPECT_TRUE(result.committed);
	EXPECT_EQ(State(), "n--n--n--");
	Session_WarnSaveDurabilityUnconfirmed(ops.durabilityWarning.c_str());
	Session_WarnSaveDurabilityUnconfirmed(ops.durabilityWarning.c_str());
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "Saved files were renamed, but this filesystem did not confirm the change is on "
	                                "disk: Directory sync failed (OS error 5)");
}

// The return value says whether the path could be judged, and exists says whether a regular file
// is there. A missing path is a good answer (true, false); anything present but not regular is an
// error (false, false). A link to a regular file is refused as well, so links are not followed,
// and a dangling one must not pass for a missing file.
TEST_F(SaveGameCommitTest, ExistsOnlyAcceptsRegularFiles) {
	const std::string file = dir + "/regular";
	WriteFile(file, "x");
	ASSERT_EQ(symlink(file.c_str(), (dir + "/link").c_str()), 0);
	ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()), 0);
	ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
	fs::create_directories(dir + "/folder");
	struct Case {
		const char *name;
		bool result;
		bool exists;
	} cases[] = {
	    {"regular", true, true}, {"missing", true, false}, {"link", false, false},
	    {"dangling", false, false}, {"fifo", false, false}, {"folder", false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sessionSaveCommitFileOps_t ops;
		// Starts as true so that a call which forgets to write the result fails the cases
		// expecting false.
		bool exists = true;
		std::string error;
		const std::string path = dir + "/" + c.name;
		EXPECT_EQ(ops.Exists(path, exists, error), c.result);
		EXPECT_EQ(exists, c.exists);
		EXPECT_EQ(error, c.result ? "" : "cannot inspect regular save file: " + path);
	}
}

TEST_F(SaveGameCommitTest, MoveNeverReplacesAndNormalisesPaths) {
	WriteFile(dir + "/a", "a");
	WriteFile(dir + "/b", "b");
	std::string warning, error;
	EXPECT_FALSE(Session_MoveSaveFileDurably(dir + "/a", dir + "/b", warning, error));
	EXPECT_FALSE(error.empty());
	EXPECT_EQ(ReadFileBytes(dir + "/b"), "b");
	// The folder x does not exist, so the kernel could not resolve "x/../c" itself. The move
	// succeeds only if the path is normalised as text first. The source is still there because the
	// refused move above left it alone.
	EXPECT_TRUE(Session_MoveSaveFileDurably(dir + "/./a", dir + "/x/../c", warning, error)) << error;
	EXPECT_EQ(ReadFileBytes(dir + "/c"), "a");
	EXPECT_TRUE(warning.empty());
}

TEST_F(SaveGameCommitTest, RelativeOperations) {
	Common().developer = true;
	WriteFile(dir + "/a.txt", "a");
	EXPECT_TRUE(Session_RelativeSaveFileExists("savegames/a.txt"));
	EXPECT_FALSE(Session_RelativeSaveFileExists("savegames"));
	EXPECT_FALSE(Session_RelativeSaveFileExists("savegames/none.txt"));
	EXPECT_TRUE(Session_RenameRelativeSaveFile("savegames/a.txt", "savegames/b.txt"));
	EXPECT_TRUE(Session_RelativeSaveFileExists("savegames/b.txt"));
	WriteFile(dir + "/c.txt", "c");
	EXPECT_FALSE(Session_RenameRelativeSaveFile("savegames/b.txt", "savegames/c.txt"));
	EXPECT_TRUE(Contains(Common().Output(), "Save rename 'savegames/b.txt' -> 'savegames/c.txt' failed: "));
	EXPECT_EQ(ReadFileBytes(dir + "/c.txt"), "c");
	// Names that climb out of the save root are refused.
	WriteFile(saveRoot + "/outside.txt", "o");
	// The file does exist one level above the game folder, so false here means the name was
	// refused and not that nothing was found.
	EXPECT_FALSE(Session_RelativeSaveFileExists("../outside.txt"));
	Session_RemoveRelativeSaveFile("../outside.txt");
	EXPECT_EQ(ReadFileBytes(saveRoot + "/outside.txt"), "o");
	Session_RemoveRelativeSaveFile("savegames/b.txt");
	EXPECT_FALSE(Session_RelativeSaveFileExists("savegames/b.txt"));
	// The file is already gone: a second removal has to return quietly.
	Session_RemoveRelativeSaveFile("savegames/b.txt");
}

// A folder link among the save folders that leads out of the save root takes no removal or move.
TEST_F(SaveGameCommitTest, RemovalsAndMovesFollowNoFolderLinkOutOfTheSaveRoot) {
	const std::string outside = saveRoot + "/../savecommit-outside";
	WriteFile(outside + "/victim", "kept");
	WriteFile(outside + "/victim2", "kept");
	WriteFile(outside + "/victim3", "kept");
	// A relative link target is resolved from the folder holding the link, not from the working
	// directory, so the target is made absolute.
	fs::create_symlink(fs::absolute(outside), saveRoot + "/base/linked");
	WriteFile(dir + "/mine", "m");
	std::string warning, error;
	sessionSaveCommitFileOps_t ops;
	EXPECT_FALSE(ops.Remove(saveRoot + "/base/linked/victim", error));
	EXPECT_FALSE(Session_MoveSaveFileDurably(saveRoot + "/base/linked/victim2", saveRoot + "/base/linked/moved",
	                                         warning, error));
	Session_RemoveRelativeSaveFile("linked/victim3");
	for (const char *name : {"victim", "victim2", "victim3"}) {
		EXPECT_EQ(ReadFileBytes(outside + "/" + name), "kept") << name;
	}
	// The same object does remove a file that is reached without a link, so the refusals above are
	// not just a Remove that always fails.
	EXPECT_TRUE(ops.Remove(dir + "/mine", error)) << error;
	fs::remove_all(outside);
}

TEST_F(SaveGameCommitTest, MainThreadUndoRestoresOldSlot) {
	Build("on-on-on-");
	sessionStagedSaveFile_t records[3];
	Session_InitStagedSaveFile(records[0], "savegames/slot.txt.tmp", DESCRIPTION);
	Session_InitStagedSaveFile(records[1], "savegames/slot.tga.tmp", PREVIEW);
	Session_InitStagedSaveFile(records[2], "savegames/slot.save.tmp", SAVE);
	EXPECT_STREQ(records[2].backup.c_str(), "savegames/slot.save.prev");
	EXPECT_TRUE(records[2].required);
	// Back up all three and commit the description and preview, as a commit that failed on the save.
	for (sessionStagedSaveFile_t &r : records) {
		// After the three backups and two commits the slot stands at "-non-on-o": the new save is
		// still staged, while the new description and preview sit in their final places.
		ASSERT_TRUE(Session_RenameRelativeSaveFile(r.final.c_str(), r.backup.c_str()));
		r.backedUp = true;
	}
	for (int i = 0; i < 2; i++) {
		ASSERT_TRUE(Session_RenameRelativeSaveFile(records[i].staged.c_str(), records[i].final.c_str()));
		records[i].committed = true;
	}
	Session_RollbackStagedSaveFiles(records, 3);
	EXPECT_EQ(State(), "o--o--o--");
	for (const sessionStagedSaveFile_t &r : records) {
		// The flags are cleared with the files, so the records no longer claim any backup or
		// commit that could be undone a second time.
		EXPECT_FALSE(r.backedUp || r.committed);
	}
}

// Recovery judges by which files exist and whether the final save is whole. A staged save means
// the commit did not finish; a whole final save with backups and no staged one means it did. Each
// row is one slot triple by triple, in the order save, description, preview.
TEST_F(SaveGameCommitTest, RecoveryDecisions) {
	struct Case {
		const char *before;
		const char *after;
		const char *line; // printed, or nothing
	} cases[] = {
	    // Consistent slots, stray staged files and a leftover deletion marker.
	    {"o--o--o--", "o--o--o--", nullptr},
	    {"o--on-on-", "o--o--o--", nullptr},
	    {"o--o--m--", "o--o-----", nullptr},
	    // The commit completed: forward, removing backups and the committed marker.
	    {"n-on-om-o", "n--n-----", "Recovered committed savegame 'savegames/slot.save' after interrupted cleanup\n"},
	    // No staged save, backups, and the final save is damaged or gone: back to the backups, and a
	    // final without a backup came from the failed save.
	    {"x-on-on--", "o--o-----", "Rolled back interrupted savegame 'savegames/slot.save'\n"},
	    {"---n-on--", "---o-----", "Rolled back interrupted savegame 'savegames/slot.save'\n"},
	    // Staged save present: finals whose staged file is still there were never replaced.
	    {"on-on-on-", "o--o--o--", "Rolled back interrupted savegame 'savegames/slot.save'\n"},
	    // Staged save present, some backup, this triple's staged file gone: it was committed.
	    {"-non-on--", "o--o-----", "Rolled back interrupted savegame 'savegames/slot.save'\n"},
	    // Staged save present, no backup, staged file gone, no final save: an empty slot's commit.
	    {"-n-n--n--", "---------", "Rolled back interrupted savegame 'savegames/slot.save'\n"},
	    // Staged save present, no backup, staged file gone, final save there: the commit never began.
	    {"on-o--o--", "o--o--o--", "Rolled back interrupted savegame 'savegames/slot.save'\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.before);
		Build(c.before);
		Common().Clear();
		EXPECT_TRUE(Recover());
		EXPECT_EQ(State(), c.after) << Common().WarningLines();
		const std::string output = Common().Output();
		if (c.line != nullptr) {
			EXPECT_EQ(output, c.line);
		} else {
			// The word also matches the folder name in a path, so a line naming a slot file would
			// fail this check too.
			EXPECT_FALSE(Contains(output, "savegame")) << output;
		}
	}
}

// The first pass clears the save's backup, but the staged save must stay while the description
// cannot be restored. Without it, a whole final save next to a backup is the shape treated as a
// finished commit, and the old description's only copy would be removed as cleanup. When the
// folder is gone, a second pass completes the rollback.
TEST_F(SaveGameCommitTest, FailedRestoreKeepsStagedSaveForNextRecovery) {
	// The old description cannot go back while a folder stands in its place.
	Build("onodnoon-");
	EXPECT_FALSE(Recover());
	EXPECT_TRUE(Common().Warned("Failed to restore interrupted save backup 'savegames/slot.txt.prev' to "
	                            "'savegames/slot.txt'"))
	    << Common().WarningLines();
	EXPECT_EQ(State(), "on-dnoon-");
	fs::remove_all(Path(3));
	Common().Clear();
	EXPECT_TRUE(Recover());
	EXPECT_EQ(State(), "o--o--o--");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
