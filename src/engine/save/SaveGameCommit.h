#pragma once

#include <array>
#include <string>

#include "lib/strings/Str.h"

/*
==============================================================
	Committing a slot's three staged files as one transaction, undoing
	it, and repairing a slot a killed process left half committed. The
	durable move never replaces its target, so old files are moved or
	removed first, in a fixed order.
==============================================================
*/
namespace velmor {

// One file of the transaction, by absolute path.
struct SaveGameTransactionFile {
	std::string staged;
	std::string final;
	std::string backup;
	bool backedUp = false;
	bool committed = false;
};

struct SaveGameTransactionResult {
	bool committed = false;
	bool recoveryNeeded = false;
	bool cleanupComplete = true;
	std::string message;
};

// Description, preview, save: the save comes last, so a staged save left over means its commit
// had not completed.
typedef std::array<SaveGameTransactionFile, 3> SaveGameTransactionFiles;

} // namespace velmor

// The file operations the transaction runs through; tests replace them to fail or stop a commit.
struct sessionSaveCommitFileOps_t {
	virtual ~sessionSaveCommitFileOps_t() = default;
	// Never follows a final link: absent is exists false; a regular file exists true; anything else
	// fails with "cannot inspect regular save file: " and the path.
	virtual bool Exists(const std::string &path, bool &exists, std::string &error);
	// The durable move; an unconfirmed directory sync counts as done and goes to durabilityWarning.
	virtual bool Move(const std::string &from, const std::string &to, std::string &error);
	// A plain removal; the platform's error text on failure.
	virtual bool Remove(const std::string &path, std::string &error);

	std::string durabilityWarning;
};

namespace velmor {
// Runs on the main thread or a job worker: it touches only the file system and its arguments.
SaveGameTransactionResult CommitSaveGame(SaveGameTransactionFiles &files, sessionSaveCommitFileOps_t &ops,
                                         bool removePreview);
} // namespace velmor

// The save root a save file lies below (fs_savepath), for the rooted durable writes: a folder link
// among the save folders that leads out of it is refused. A file outside it answers its own folder.
std::string Session_SaveRootOf(const std::string &path);

bool Session_MoveSaveFileDurably(const std::string &from, const std::string &to, std::string &durabilityWarning,
                                 std::string &error);

// Names relative to the save root.
bool Session_RenameRelativeSaveFile(const char *from, const char *to);
void Session_RemoveRelativeSaveFile(const char *name);
bool Session_RelativeSaveFileExists(const char *name);
// Warns once per process that renames were not confirmed on disk.
void Session_WarnSaveDurabilityUnconfirmed(const char *warning);
// Tests only: lets the once-per-process warning be seen again.
void Session_ResetSaveDurabilityWarningForTest();

// The main-thread form of a transaction file, by names relative to the save root.
struct sessionStagedSaveFile_t {
	kaStr staged;
	kaStr final;
	kaStr backup;
	bool required = true;
	bool backedUp = false;
	bool committed = false;
};
void Session_InitStagedSaveFile(sessionStagedSaveFile_t &record, const char *staged, const char *final);
void Session_RollbackStagedSaveFiles(sessionStagedSaveFile_t *records, int count);
// Repairs one slot from its three final names before it is used.
bool Session_RecoverInterruptedSaveFiles(const char *saveName, const char *descriptionName, const char *previewName);
