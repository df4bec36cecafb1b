#include "engine/save/SaveGameCommit.h"

bool sessionSaveCommitFileOps_t::Exists(const std::string &, bool &exists, std::string &) {
	exists = false;
	return false;
}
bool sessionSaveCommitFileOps_t::Move(const std::string &, const std::string &, std::string &) { return false; }
bool sessionSaveCommitFileOps_t::Remove(const std::string &, std::string &) { return false; }

namespace velmor {
SaveGameTransactionResult CommitSaveGame(SaveGameTransactionFiles &, sessionSaveCommitFileOps_t &, bool) {
	return SaveGameTransactionResult();
}
} // namespace velmor

bool Session_MoveSaveFileDurably(const std::string &, const std::string &, std::string &, std::string &) {
	return false;
}
bool Session_RenameRelativeSaveFile(const char *, const char *) { return false; }
void Session_RemoveRelativeSaveFile(const char *) {}
bool Session_RelativeSaveFileExists(const char *) { return false; }
void Session_WarnSaveDurabilityUnconfirmed(const char *) {}
void Session_InitStagedSaveFile(sessionStagedSaveFile_t &, const char *, const char *) {}
void Session_RollbackStagedSaveFiles(sessionStagedSaveFile_t *, int) {}
bool Session_RecoverInterruptedSaveFiles(const char *, const char *, const char *) { return false; }
