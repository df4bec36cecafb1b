// The storage and finish steps of a save: the staged files are written and synced before any
// rename, so a crash after a commit can never leave an empty committed file behind.

#include <ctime>

#include "engine/framework/CVarSystem.h"
#include "engine/framework/Common.h"
#include "engine/framework/GameModule.h"
#include "engine/files/FileSystem.h"
#include "engine/save/SaveGameCommit.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/SessionSaveGame.h"
#include "game/Game.h"
#include "sound/SoundSystem.h"

namespace {

// Writes all of data to a file under the save root and pushes it to stable storage.
bool PersistFile(const char *relativeName, const void *data, int length, const char *label) {
	// True means that the bytes were written and the sync succeeded. A failed write skips the
	// sync, but the file is closed either way.
	kaFile *file = fileSystem->OpenFileWrite(relativeName);
	if (file == nullptr) {
		return false;
	}
	const bool written = Session_WriteSaveGameBytes(file, data, length, label, relativeName) && file->Sync();
	fileSystem->CloseFile(file);
	return written;
}

// The marker stands in for a missing picture, so the commit always has three staged files to
// rename. Whatever was staged under this name is removed first, and the finish step deletes the
// marker once it has been committed.
bool StagePreviewDeletionMarker(const char *stagedPreview) {
	Session_RemoveRelativeSaveFile(stagedPreview);
	kaFile *file = fileSystem->OpenFileWrite(stagedPreview);
	bool staged = file != nullptr && Session_WriteSavePreviewDeletionMarker(file, stagedPreview) && file->Sync();
	if (file != nullptr) {
		fileSystem->CloseFile(file);
	}
	if (!staged) {
		common->Warning("Failed to stage preview deletion marker '%s'", stagedPreview);
	}
	return staged;
}

// Appends the integrity trailer over what the staged save holds on disk.
bool ProtectStagedSave(const char *stagedSave) {
	// This read handle is closed before the append below, so the length and checksum cover the
	// payload alone and not the trailer.
	kaFile *file = fileSystem->OpenFileRead(stagedSave, false, cvarSystem->GetCVarString("fs_game"));
	if (file == nullptr) {
		common->Warning("Failed to reopen savegame '%s' for integrity protection", stagedSave);
		return false;
	}
	int length = 0;
	uint32_t crc = 0;
	bool ok = Session_GetBoundedSaveGameLength(file, stagedSave, "staged write", length);
	// The limit applies to the payload without its trailer, which still has to fit under the total
	// size.
	if (ok && length > SAVEGAME_MAX_PROTECTED_SIZE) {
		common->Warning("Staged savegame '%s' is %d bytes before its %d-byte integrity trailer (maximum total .save "
		                "size %d bytes)",
		                stagedSave, length, SAVEGAME_TRAILER_SIZE, SAVEGAME_MAX_TOTAL_SIZE);
		ok = false;
	}
	ok = ok && Session_CalculateSaveGameChecksum(file, length, crc, stagedSave);
	fileSystem->CloseFile(file);
	if (!ok) {
		return false;
	}
	file = fileSystem->OpenFileAppend(stagedSave);
	if (file == nullptr) {
		common->Warning("Failed to open savegame '%s' for its integrity trailer", stagedSave);
		return false;
	}
	// The trailer is four integers in this order: marker, version, protected length, checksum. The
	// chain stops at the first failed write, and the cast hands the checksum over as a signed
	// value, so 0xFFFFFFFF goes out as -1.
	ok = Session_WriteSaveGameInt(file, SAVEGAME_INTEGRITY_MARKER, "integrity marker", stagedSave) &&
	     Session_WriteSaveGameInt(file, 1, "integrity version", stagedSave) &&
	     Session_WriteSaveGameInt(file, length, "integrity protected length", stagedSave) &&
	     Session_WriteSaveGameInt(file, int(crc), "integrity checksum", stagedSave);
	if (ok && !file->Sync()) {
		common->Warning("Failed to persist savegame integrity trailer '%s'", stagedSave);
		ok = false;
	}
	fileSystem->CloseFile(file);
	return ok;
}

// A good preview is synced in place; anything else gives way to a deletion marker.
bool StagePreview(const char *stagedPreview, bool autosave, bool &realPreview) {
	realPreview = false;
	// An autosave goes straight to the marker, whatever picture is staged.
	if (!autosave && Session_RelativeSaveFileExists(stagedPreview) && Session_ValidateStagedSavePreview(stagedPreview)) {
		// Append mode keeps the existing picture while giving a handle that can be synced. If the
		// open or the sync fails, realPreview stays false and the marker replaces the picture.
		kaFile *file = fileSystem->OpenFileAppend(stagedPreview);
		realPreview = file != nullptr && file->Sync();
		if (file != nullptr) {
			fileSystem->CloseFile(file);
		}
	}
	return realPreview || StagePreviewDeletionMarker(stagedPreview);
}

} // namespace

// Runs in a fixed order: persist, protect, validate, stage the preview, commit, finish. A false
// return before the commit loops leaves the final files untouched, and the guard is then still not
// marked completed.
bool sessionSaveStorageStep_t::Run() {
	profile.Start();
	// The cell is shared, so it may be present but already emptied by another holder.
	if (snapshot == nullptr || snapshot->file == nullptr) {
		return false;
	}
	sessionSaveSnapshot_t *file = snapshot->file.get();
	const char *saveName = stagedSave.c_str();
	int length = 0;
	if (!Session_GetBoundedSaveGameLength(file, saveName, "staged write", length) ||
	    length > SAVEGAME_MAX_PROTECTED_SIZE) {
		if (length > SAVEGAME_MAX_PROTECTED_SIZE) {
			common->Warning("Staged savegame '%s' is %d bytes before its %d-byte integrity trailer (maximum total "
			                ".save size %d bytes)",
			                saveName, length, SAVEGAME_TRAILER_SIZE, SAVEGAME_MAX_TOTAL_SIZE);
		}
		snapshot->Close();
		return false;
	}

	// The storage job writes the staged files on a worker once the checkpoint jobs exist; this
	// thread writes them until then.
	if (!PersistFile(saveName, file->GetDataPtr(), length, "staged write")) {
		common->Warning("Failed to persist staged savegame '%s'", saveName);
		snapshot->Close();
		return false;
	}
	// The payload is on disk, so its memory can go. The local file pointer dangles from here on,
	// while saveName stays valid because it points into stagedSave.
	snapshot->Close();
	profile.Mark("payload-sync");
	if (!ProtectStagedSave(saveName)) {
		common->Warning("Failed to protect staged savegame '%s' with an integrity trailer", saveName);
		return false;
	}
	if (!PersistFile(stagedDescription.c_str(), description->GetDataPtr(), description->Length(),
	                 "description")) {
		common->Warning("Failed to persist description file '%s'", stagedDescription.c_str());
		return false;
	}
	profile.Mark("integrity");

	// Validation works on the staged names after the trailer is in place, so a bad file is caught
	// before any earlier save is moved aside.
	if (!Session_ValidateStagedSaveDescription(stagedDescription.c_str(), scrubbedName.c_str(), kind)) {
		return false;
	}
	if (!Session_ValidateStagedSaveGameHeader(saveName)) {
		common->Warning("Staged savegame '%s' failed validation", saveName);
		return false;
	}
	profile.Mark("validation");

	bool realPreview = false;
	if (!StagePreview(stagedPreview.c_str(), kind == SAVE_TYPE_AUTOSAVE, realPreview)) {
		return false;
	}

	// The array order is the rename order. The save itself comes last, so it appears under its
	// final name only after its description and preview have theirs.
	sessionStagedSaveFile_t files[3];
	Session_InitStagedSaveFile(files[0], stagedDescription.c_str(), finalDescription.c_str());
	Session_InitStagedSaveFile(files[1], stagedPreview.c_str(), finalPreview.c_str());
	Session_InitStagedSaveFile(files[2], saveName, finalSave.c_str());
	profile.Mark("preview-sync");

	// A worker commit takes over here once the checkpoint jobs exist.
	bool moved = true;
	// First pass: a leftover backup is cleared so that the rename has a free target, then the
	// existing final file moves aside. A slot saved for the first time has no final file, and
	// backedUp keeps the value it was initialised with.
	for (int i = 0; moved && i < 3; i++) {
		Session_RemoveRelativeSaveFile(files[i].backup.c_str());
		if (Session_RelativeSaveFileExists(files[i].final.c_str())) {
			if (!Session_RenameRelativeSaveFile(files[i].final.c_str(), files[i].backup.c_str())) {
				common->Warning("Failed to back up save file '%s' before committing '%s'", files[i].final.c_str(),
				                files[i].staged.c_str());
				moved = false;
				break;
			}
			files[i].backedUp = true;
		}
	}
	// Second pass: it starts only when each existing final file has been backed up. If the rename
	// fails at i = 1, files[0] is marked committed and the other two are not, which is the record
	// the rollback receives.
	for (int i = 0; moved && i < 3; i++) {
		if (!Session_RenameRelativeSaveFile(files[i].staged.c_str(), files[i].final.c_str())) {
			common->Warning("Failed to commit save file '%s' to '%s'", files[i].staged.c_str(),
			                files[i].final.c_str());
			moved = false;
			break;
		}
		files[i].committed = true;
	}
	if (!moved) {
		Session_RollbackStagedSaveFiles(files, 3);
		return false;
	}
	// The backups are the only copies of the earlier save, so they go only after all three renames
	// have succeeded.
	for (const sessionStagedSaveFile_t &record : files) {
		Session_RemoveRelativeSaveFile(record.backup.c_str());
	}
	profile.Mark("commit-files", 3);

	sessionSaveFinishStep_t finish;
	finish.finalSave = finalSave;
	finish.finalPreview = finalPreview;
	finish.realPreview = realPreview;
	finish.asyncCheckpointPreview = asyncCheckpointPreview;
	finish.autosaveOnWorker = autosaveOnWorker;
	finish.storageJob = storageJob;
	finish.session = session;
	finish.kind = kind;
	finish.guard = guard;
	finish.slotName = slotName;
	// After a main-thread commit the finish step goes on with this step's clock.
	finish.profile = profile;
	// The finish step already holds its own reference, so this drops only the share of the storage
	// step and does not end the operation.
	guard.reset();
	return finish.Run();
}

bool sessionSaveFinishStep_t::Run() {
	// A null commitJob means the files were committed on this thread, as they are when the storage
	// step calls this directly.
	if (commitJob == nullptr && !realPreview) {
		// What was committed there is the deletion marker.
		Session_RemoveRelativeSaveFile(finalPreview.c_str());
	}
	profile.Mark("commit-preview", 3);
	if (!asyncCheckpointPreview && !autosaveOnWorker) {
		session->syncNextGameFrame = true;
	}
	if (soundSystem != nullptr) {
		// Sound stays muted if a map change is still loading and is otherwise switched back on.
		soundSystem->SetMute(session->mapChangeLoading);
	}
	profile.Mark("commit-sound", 3);
	if (kind != SAVE_TYPE_AUTOSAVE && game != nullptr) {
		game->SaveCommitted();
		profile.Mark("commit-ui", 3);
	}
	common->Printf("Saved '%s'\n", slotName.c_str());
	// Marks the save as done before the last reference goes, because a guard dropped unfinished
	// undoes the save.
	if (guard != nullptr) {
		guard->completed = true;
	}
	session->lastSaveTime = int64_t(time(nullptr));
	if (profile.level > 0) {
		// The last phase has to be marked before printing to be part of the printed profile.
		profile.Mark("commit");
		profile.Print(slotName.c_str());
	}
	return true;
}
