/*
 * Moves a slot's staged description, preview and save into place, and puts the slot back when a
 * move fails or the process dies midway. The commit checks the paths, moves old finals to backups,
 * moves staged files to finals with the save last, then deletes the backups. Recovery works out
 * how far that got from which staged and backup files still exist, so a change to the order of one
 * must be matched in the other. The commit takes absolute paths and a replaceable operations
 * object, while recovery takes names relative to the save root; by default both move files through
 * the same durable move.
 */
#include "engine/save/SaveGameCommit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/storage/DurableFile.h"
#include "lib/storage/RootedPath.h"
#include "engine/save/SaveGameFile.h"

namespace {

std::string OsErrorText(int e) {
	char buffer[256];
	// The GNU form may return a static string instead of filling the buffer.
	return strerror_r(e, buffer, sizeof(buffer));
}

// Resolves dots in the text alone, without looking at links on disk: "/saves/a/../b" becomes
// "/saves/b". If the absolute form cannot be had, the path is normalized as given.
std::string NormalAbsolute(const std::string &path) {
	std::error_code ec;
	std::filesystem::path p = std::filesystem::absolute(path, ec);
	if (ec) {
		p = path;
	}
	return p.lexically_normal().string();
}

// Slot names reach here scrubbed; refusing climbing or absolute names keeps a stray caller inside
// the save root.
bool SafeRelativeName(const char *name) {
	if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') {
		return false;
	}
	const char *segment = name;
	for (const char *p = name;; p++) {
		// The terminator ends a segment just as a slash does, so a trailing ".." is tested too.
		// Only a segment of exactly two dots is refused: "a/../b" fails, "a..b" passes.
		if (*p == '/' || *p == '\\' || *p == '\0') {
			if (p - segment == 2 && segment[0] == '.' && segment[1] == '.') {
				return false;
			}
			if (*p == '\0') {
				return true;
			}
			segment = p + 1;
		}
	}
}

// On failure out keeps its old value, so callers must test the result first.
bool RelativeOSPath(const char *name, std::string &out) {
	if (!SafeRelativeName(name) || fileSystem == nullptr) {
		return false;
	}
	const char *os = fileSystem->RelativePathToOSPath(name, "fs_savepath");
	if (os == nullptr || os[0] == '\0') {
		return false;
	}
	out = os;
	return true;
}

std::atomic<bool> durabilityWarned{false};

} // namespace

// The save root a save file lies below, so a folder link among the save folders that leads out of
// it is refused; a file outside it (a test's own folder) answers its own folder.
std::string Session_SaveRootOf(const std::string &path) {
	const char *setting = cvarSystem != nullptr ? cvarSystem->GetCVarString("fs_savepath") : "";
	const std::string saveRoot = setting != nullptr && setting[0] != '\0' ? NormalAbsolute(setting) : std::string();
	// With no save path set the count is 0, so the empty string is not offered as a root.
	return velmor::WritableRootOf(NormalAbsolute(path), &saveRoot, saveRoot.empty() ? 0 : 1);
}

bool sessionSaveCommitFileOps_t::Exists(const std::string &path, bool &exists, std::string &error) {
	exists = false;
	struct stat st;
	if (::lstat(path.c_str(), &st) != 0) {
		// Only ENOENT means absent. Another failure, such as a folder that may not be searched,
		// drops to the error below, so the commit stops instead of taking an unseen file for a
		// missing one.
		if (errno == ENOENT) {
			return true;
		}
	} else if (S_ISREG(st.st_mode)) {
		exists = true;
		return true;
	}
	error = "cannot inspect regular save file: " + path;
	return false;
}

bool sessionSaveCommitFileOps_t::Move(const std::string &from, const std::string &to, std::string &error) {
	// The member is written only when a move goes unconfirmed, so a warning from an early move
	// outlasts later confirmed ones.
	return Session_MoveSaveFileDurably(from, to, durabilityWarning, error);
}

bool sessionSaveCommitFileOps_t::Remove(const std::string &path, std::string &error) {
	const int e = velmor::RemoveFileBelowRoot(Session_SaveRootOf(path), path);
	if (e != 0) {
		error = "cannot remove save file: " + path + ": " + OsErrorText(e);
		return false;
	}
	return true;
}

namespace velmor {

namespace {

// Expects result.message to hold the cause already and at most appends to it. It stops at the
// first move that fails, leaving the flags of files not yet put back set and the staged save in
// place for recovery.
void RollBack(SaveGameTransactionFiles &files, sessionSaveCommitFileOps_t &ops, SaveGameTransactionResult &result) {
	std::string error;
	// New files leave the final names before any backup returns, because a move does not replace
	// its target.
	for (int i = static_cast<int>(files.size()) - 1; i >= 0; i--) {
		SaveGameTransactionFile &file = files[i];
		if (file.committed) {
			if (!ops.Move(file.final, file.staged, error)) {
				result.recoveryNeeded = true;
				return;
			}
			file.committed = false;
		}
	}
	for (SaveGameTransactionFile &file : files) {
		if (file.backedUp) {
			if (!ops.Move(file.backup, file.final, error)) {
				result.recoveryNeeded = true;
				return;
			}
			file.backedUp = false;
		}
	}
	// The staged save is what tells recovery a commit never completed, so failing to remove it
	// leaves the slot for recovery rather than half cleaned.
	bool exists = false;
	if (!ops.Exists(files[2].staged, exists, error)) {
		result.recoveryNeeded = true;
		return;
	}
	if (exists && !ops.Remove(files[2].staged, error)) {
		result.recoveryNeeded = true;
		result.message += "; " + error;
		return;
	}
	// Leftovers here only clear cleanupComplete: with no staged save and no backup, recovery
	// treats a staged description or preview as litter and deletes it.
	for (int i = 0; i < 2; i++) {
		if (!ops.Exists(files[i].staged, exists, error) || (exists && !ops.Remove(files[i].staged, error))) {
			result.cleanupComplete = false;
		}
	}
}

// Cleanup after the commit: a failure only means the next recovery removes what is left.
void RemoveLeftover(const std::string &path, sessionSaveCommitFileOps_t &ops, SaveGameTransactionResult &result,
                    bool &removed) {
	std::string error;
	bool exists = false;
	removed = false;
	if (!ops.Exists(path, exists, error)) {
		result.cleanupComplete = false;
		result.message = error;
		return;
	}
	if (exists && !ops.Remove(path, error)) {
		result.cleanupComplete = false;
		result.message = error;
		return;
	}
	removed = true;
}

} // namespace

// The records must come in with backedUp and committed false, since a rollback acts on whatever is
// set. Afterwards, a backedUp still set on a committed result marks a backup that could not be
// removed.
SaveGameTransactionResult CommitSaveGame(SaveGameTransactionFiles &files, sessionSaveCommitFileOps_t &ops,
                                         bool removePreview) {
	SaveGameTransactionResult result;
	bool finalExists[3] = {false, false, false};
	std::string error;

	// Nothing is moved until all three files pass, so a return from this loop leaves the slot
	// untouched.
	for (size_t i = 0; i < files.size(); i++) {
		const SaveGameTransactionFile &file = files[i];
		bool stagedExists = false, backupExists = false;
		error.clear();
		if (!ops.Exists(file.staged, stagedExists, error) || !stagedExists) {
			result.message = error.empty() ? "staged save component is missing" : error;
			return result;
		}
		if (!ops.Exists(file.final, finalExists[i], error)) {
			result.message = error.empty() ? "staged save component is missing" : error;
			return result;
		}
		if (!ops.Exists(file.backup, backupExists, error)) {
			result.message = error.empty() ? "staged save component is missing" : error;
			return result;
		}
		// A leftover backup may be the only copy of an old file, and its name is needed for the
		// new backup, so the commit refuses until recovery has dealt with it.
		if (backupExists) {
			result.message = "save backup still requires recovery";
			result.recoveryNeeded = true;
			return result;
		}
	}

	for (size_t i = 0; i < files.size(); i++) {
		// A new slot has no finals and so gets no backups; a rollback then only moves staged files
		// back.
		if (!finalExists[i]) {
			continue;
		}
		if (!ops.Move(files[i].final, files[i].backup, error)) {
			result.message = error;
			RollBack(files, ops, result);
			return result;
		}
		files[i].backedUp = true;
	}

	for (SaveGameTransactionFile &file : files) {
		if (!ops.Move(file.staged, file.final, error)) {
			result.message = error;
			RollBack(files, ops, result);
			return result;
		}
		file.committed = true;
	}

	// From here the new save stands and nothing is rolled back. A cleanup failure clears
	// cleanupComplete and fills message while committed stays true, so message alone does not mean
	// the commit failed.
	result.committed = true;

	for (SaveGameTransactionFile &file : files) {
		if (!file.backedUp) {
			continue;
		}
		bool removed = false;
		RemoveLeftover(file.backup, ops, result, removed);
		if (removed) {
			file.backedUp = false;
		}
	}
	// Even an unwanted preview is staged and committed like the others, and is deleted only now.
	// If the process dies before this, recovery removes it when it is a deletion marker.
	if (removePreview) {
		bool removed = false;
		RemoveLeftover(files[1].final, ops, result, removed);
	}
	return result;
}

} // namespace velmor

bool Session_MoveSaveFileDurably(const std::string &from, const std::string &to, std::string &durabilityWarning,
                                 std::string &error) {
	bool moved = false;
	const std::string source = NormalAbsolute(from);
	if (velmor::DurableMoveExact(source, NormalAbsolute(to), moved, error, Session_SaveRootOf(source))) {
		return true;
	}
	// The rename happened but its sync was not confirmed. Reporting failure would make callers
	// roll back a file already at its new name, so the error becomes a warning.
	if (moved) {
		durabilityWarning = error;
		error.clear();
		return true;
	}
	return false;
}

void Session_ResetSaveDurabilityWarningForTest() {
	durabilityWarned.store(false);
}

void Session_WarnSaveDurabilityUnconfirmed(const char *warning) {
	// The exchange sets the flag and reads its old value in one step, so of several threads only
	// one gets to warn.
	if (durabilityWarned.exchange(true)) {
		return;
	}
	common->Warning("Saved files were renamed, but this filesystem did not confirm the change is on disk: %s",
	                warning != nullptr ? warning : "");
}

bool Session_RenameRelativeSaveFile(const char *from, const char *to) {
	std::string fromPath, toPath, warning, error;
	if (!RelativeOSPath(from, fromPath) || !RelativeOSPath(to, toPath)) {
		error = "save file name is not below the save folder";
	} else if (Session_MoveSaveFileDurably(fromPath, toPath, warning, error)) {
		if (!warning.empty()) {
			Session_WarnSaveDurabilityUnconfirmed(warning.c_str());
		}
		return true;
	}
	common->DPrintf("Save rename '%s' -> '%s' failed: %s\n", from != nullptr ? from : "", to != nullptr ? to : "",
	                error.c_str());
	return false;
}

// Reports nothing: a bad name or a failed removal is dropped, so a caller that needs the file gone
// must check for itself.
void Session_RemoveRelativeSaveFile(const char *name) {
	std::string path, error;
	if (RelativeOSPath(name, path)) {
		velmor::DurableRemoveExact(NormalAbsolute(path), error, Session_SaveRootOf(path));
	}
}

bool Session_RelativeSaveFileExists(const char *name) {
	std::string path;
	if (!RelativeOSPath(name, path)) {
		return false;
	}
	// O_NONBLOCK keeps the open from waiting for a writer if the name is a pipe. The type is then
	// read from the open descriptor, so it belongs to the file that was opened.
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0) {
		return false;
	}
	// A folder opens for reading too, but it is no save file.
	struct stat st;
	const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
	::close(fd);
	return regular;
}

void Session_InitStagedSaveFile(sessionStagedSaveFile_t &record, const char *staged, const char *final) {
	record.staged = staged != nullptr ? staged : "";
	record.final = final != nullptr ? final : "";
	record.backup = record.final;
	record.backup += ".prev";
	record.required = true;
	record.backedUp = false;
	record.committed = false;
}

// Unlike the transaction's rollback, this deletes a committed final instead of moving it back to
// its staged name. That also frees the name for the backup.
void Session_RollbackStagedSaveFiles(sessionStagedSaveFile_t *records, int count) {
	if (records == nullptr) {
		return;
	}
	for (int i = count - 1; i >= 0; i--) {
		sessionStagedSaveFile_t &record = records[i];
		if (record.committed) {
			Session_RemoveRelativeSaveFile(record.final.c_str());
			record.committed = false;
		}
		if (record.backedUp) {
			// A backup that cannot go back keeps its mark: it is still the slot's old file.
			if (Session_RenameRelativeSaveFile(record.backup.c_str(), record.final.c_str())) {
				record.backedUp = false;
			}
		}
		Session_RemoveRelativeSaveFile(record.staged.c_str());
	}
}

bool Session_RecoverInterruptedSaveFiles(const char *saveName, const char *descriptionName, const char *previewName) {
	if (saveName == nullptr || descriptionName == nullptr || previewName == nullptr) {
		return false;
	}
	struct triple_t {
		kaStr final, staged, backup;
		bool stagedExists, backupExists;
	};
	// The save is at index 0 here, whereas the transaction arrays keep it last at index 2.
	triple_t triples[3];
	const char *finals[3] = {saveName, descriptionName, previewName};
	for (int i = 0; i < 3; i++) {
		triple_t &t = triples[i];
		t.final = finals[i];
		t.staged = t.final + ".tmp";
		t.backup = t.final + ".prev";
		t.stagedExists = Session_RelativeSaveFileExists(t.staged.c_str());
		t.backupExists = Session_RelativeSaveFileExists(t.backup.c_str());
	}
	const bool stagedSave = triples[0].stagedExists;
	const bool anyStaged = triples[0].stagedExists || triples[1].stagedExists || triples[2].stagedExists;
	const bool anyBackup = triples[0].backupExists || triples[1].backupExists || triples[2].backupExists;
	const bool finalSave = Session_RelativeSaveFileExists(saveName);

	// Tests the preview first, so a real picture stays. It runs only on the paths that keep the
	// current finals.
	auto removeMarker = [previewName]() {
		if (Session_IsSavePreviewDeletionMarker(previewName)) {
			Session_RemoveRelativeSaveFile(previewName);
		}
	};

	// Either no commit got as far as moving files, or one finished its cleanup. The finals are
	// right as they are, and only a stray staged description or preview can remain.
	if (!stagedSave && !anyBackup) {
		if (anyStaged) {
			Session_RemoveRelativeSaveFile(triples[1].staged.c_str());
			Session_RemoveRelativeSaveFile(triples[2].staged.c_str());
		}
		removeMarker();
		return true;
	}

	// The save is moved last, so a missing staged save beside a final with a valid header means
	// all three moves were done and only backup removal was cut short. The new files are kept.
	if (!stagedSave && finalSave && Session_ValidateStagedSaveGameHeader(saveName)) {
		for (triple_t &t : triples) {
			Session_RemoveRelativeSaveFile(t.staged.c_str());
			Session_RemoveRelativeSaveFile(t.backup.c_str());
		}
		removeMarker();
		common->Printf("Recovered committed savegame '%s' after interrupted cleanup\n", saveName);
		return true;
	}

	bool restored = true;
	for (triple_t &t : triples) {
		if (t.backupExists) {
			Session_RemoveRelativeSaveFile(t.final.c_str());
			if (!Session_RenameRelativeSaveFile(t.backup.c_str(), t.final.c_str())) {
				common->Warning("Failed to restore interrupted save backup '%s' to '%s'", t.backup.c_str(),
				                t.final.c_str());
				restored = false;
			}
		} else if ((!stagedSave && anyBackup) || (!t.stagedExists && stagedSave && (anyBackup || !finalSave))) {
			Session_RemoveRelativeSaveFile(t.final.c_str());
		}
	}
	// While a backup is still out the staged files must stay: they tell the next recovery that the
	// commit never completed and which finals it never replaced, so it rolls back again instead of
	// discarding that backup or an old final.
	if (!restored) {
		return false;
	}
	// The staged save goes first. If this loop is cut short after that, the next recovery finds
	// neither staged save nor backup and just clears the rest.
	for (triple_t &t : triples) {
		Session_RemoveRelativeSaveFile(t.staged.c_str());
	}
	common->Printf("Rolled back interrupted savegame '%s'\n", saveName);
	return true;
}
