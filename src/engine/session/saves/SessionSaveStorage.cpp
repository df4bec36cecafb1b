// The storage and finish steps of a save: the staged files are written and synced before any
// rename, so a crash after a commit can never leave an empty committed file behind.

#include <ctime>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"
#include "engine/save/SaveGameCommit.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/saves/SessionSaveGame.h"
#include "game/Game.h"
#include "sound/SoundSystem.h"

// Crash tests end the process here, after each file operation of a save.
void (*session_saveFileOperationHookForTest)() = nullptr;

namespace {

// Runs after each sync, rename and removal made through the wrappers below, whether or not it
// succeeded. New file operations in this sequence should go through them too, or the hook will
// miss them.
void FileOperationDone() {
	if (session_saveFileOperationHookForTest != nullptr) {
		session_saveFileOperationHookForTest();
	}
}

bool SyncSaveFile(kaFile *file) {
	const bool synced = file->Sync();
	FileOperationDone();
	return synced;
}

bool RenameSaveFile(const char *from, const char *to) {
	const bool renamed = Session_RenameRelativeSaveFile(from, to);
	FileOperationDone();
	return renamed;
}

void RemoveSaveFile(const char *name) {
	Session_RemoveRelativeSaveFile(name);
	FileOperationDone();
}

// Writes all of data to a file under the save root and pushes it to stable storage.
bool PersistFile(const char *relativeName, const void *data, int length, const char *label) {
	kaFile *file = fileSystem->OpenFileWrite(relativeName);
	if (file == nullptr) {
		return false;
	}
	// The sync is skipped when the write fails, but the file is closed either way. A false result
	// can leave a partial staged file behind.
	const bool written = Session_WriteSaveGameBytes(file, data, length, label, relativeName) && SyncSaveFile(file);
	fileSystem->CloseFile(file);
	return written;
}

// The commit handles three files, so a save without a picture still needs something in the
// preview's place. The marker takes the old preview out of its final name and is itself removed
// once committed.
bool StagePreviewDeletionMarker(const char *stagedPreview) {
	RemoveSaveFile(stagedPreview);
	kaFile *file = fileSystem->OpenFileWrite(stagedPreview);
	bool staged = file != nullptr && Session_WriteSavePreviewDeletionMarker(file, stagedPreview) && SyncSaveFile(file);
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
	kaFile *file = fileSystem->OpenFileRead(stagedSave, false, cvarSystem->GetCVarString("fs_game"));
	if (file == nullptr) {
		common->Warning("Failed to reopen savegame '%s' for integrity protection", stagedSave);
		return false;
	}
	int length = 0;
	uint32_t crc = 0;
	bool ok = Session_GetBoundedSaveGameLength(file, stagedSave, "staged write", length);
	// The limit is on the length before the trailer, so that the file still fits the total size
	// once the trailer is added.
	if (ok && length > SAVEGAME_MAX_PROTECTED_SIZE) {
		common->Warning("Staged savegame '%s' is %d bytes before its %d-byte integrity trailer (maximum total .save "
		                "size %d bytes)",
		                stagedSave, length, SAVEGAME_TRAILER_SIZE, SAVEGAME_MAX_TOTAL_SIZE);
		ok = false;
	}
	ok = ok && Session_CalculateSaveGameChecksum(file, length, crc, stagedSave);
	// The read handle is closed before the same file is opened again for appending.
	fileSystem->CloseFile(file);
	if (!ok) {
		return false;
	}
	file = fileSystem->OpenFileAppend(stagedSave);
	if (file == nullptr) {
		common->Warning("Failed to open savegame '%s' for its integrity trailer", stagedSave);
		return false;
	}
	// Marker, version, protected length and checksum, as in the worker's payload. The length
	// excludes the trailer itself: for 1000 bytes of game data it says 1000.
	ok = Session_WriteSaveGameInt(file, SAVEGAME_INTEGRITY_MARKER, "integrity marker", stagedSave) &&
	     Session_WriteSaveGameInt(file, 1, "integrity version", stagedSave) &&
	     Session_WriteSaveGameInt(file, length, "integrity protected length", stagedSave) &&
	     Session_WriteSaveGameInt(file, int(crc), "integrity checksum", stagedSave);
	if (ok && !SyncSaveFile(file)) {
		common->Warning("Failed to persist savegame integrity trailer '%s'", stagedSave);
		ok = false;
	}
	fileSystem->CloseFile(file);
	return ok;
}

// A good preview is synced in place (unless the preview job already made it durable); anything
// else gives way to a deletion marker.
bool StagePreview(const char *stagedPreview, bool autosave, bool alreadyDurable, bool &realPreview) {
	realPreview = false;
	// An autosave does not keep a picture, even if a valid one lies in the staging place.
	if (!autosave && Session_RelativeSaveFileExists(stagedPreview) && Session_ValidateStagedSavePreview(stagedPreview)) {
		if (alreadyDurable) {
			realPreview = true;
		} else {
			// Opened for appending just to get a handle to sync; nothing is written, so the
			// picture stays as it is.
			kaFile *file = fileSystem->OpenFileAppend(stagedPreview);
			realPreview = file != nullptr && SyncSaveFile(file);
			if (file != nullptr) {
				fileSystem->CloseFile(file);
			}
		}
	}
	// True with realPreview false means that a marker was staged; false means that neither could
	// be.
	return realPreview || StagePreviewDeletionMarker(stagedPreview);
}

// The snapshot may be held by the cell or, when the worker does the copying, by the job, so both
// are released. The job's data pointer refers into that buffer and must go with it.
void CloseSnapshots(const sessionSaveSnapshotCellPtr_t &snapshot, sessionSaveStorageJob_t *job) {
	if (snapshot != nullptr) {
		snapshot->Close();
	}
	if (job != nullptr) {
		job->snapshot.reset();
		job->snapshotData = nullptr;
	}
}

bool TransactionFile(const sessionStagedSaveFile_t &record, velmor::SaveGameTransactionFile &file) {
	file.staged = Session_SaveFileOSPath(record.staged.c_str());
	file.final = Session_SaveFileOSPath(record.final.c_str());
	file.backup = Session_SaveFileOSPath(record.backup.c_str());
	// One path that cannot be resolved rules out the worker commit; the caller then commits on the
	// main thread.
	return !file.staged.empty() && !file.final.empty() && !file.backup.empty();
}

} // namespace

// Checks what was staged, or stages it here when there is no storage job, then commits the three
// files. A true result means either that the save is finished or that a commit job is queued with
// the finish step pending. Failures up to the commit leave the final files untouched.
bool sessionSaveStorageStep_t::Run() {
	profile.Start();
	sessionSaveStorageJob_t *job = storageJob.get();
	sessionSaveSnapshot_t *file = nullptr;
	// With copying on the worker the job has taken the snapshot out of the cell, so the job is
	// asked first.
	if (job != nullptr && job->snapshot != nullptr) {
		file = job->snapshot.get();
	} else if (snapshot != nullptr) {
		file = snapshot->file.get();
	}
	if (file == nullptr) {
		return false;
	}
	const char *saveName = stagedSave.c_str();
	int length = 0;
	if (!Session_GetBoundedSaveGameLength(file, saveName, "staged write", length) ||
	    length > SAVEGAME_MAX_PROTECTED_SIZE) {
		if (length > SAVEGAME_MAX_PROTECTED_SIZE) {
			common->Warning("Staged savegame '%s' is %d bytes before its %d-byte integrity trailer (maximum total "
			                ".save size %d bytes)",
			                saveName, length, SAVEGAME_TRAILER_SIZE, SAVEGAME_MAX_TOTAL_SIZE);
		}
		CloseSnapshots(snapshot, job);
		return false;
	}

	if (job != nullptr) {
		// The snapshot was needed here only for its length, as the payload holds its own copy. The
		// file pointer must not be used after this.
		CloseSnapshots(snapshot, job);
		if (!job->succeeded) {
			common->Warning("Failed to persist checkpoint '%s': %s", finalSave.c_str(),
			                job->error.empty() ? "the storage job did not run" : job->error.c_str());
			return false;
		}
		if (profile.level > 0) {
			common->Printf("Checkpoint storage worker: %.3f ms\n", job->milliseconds);
		}
	} else {
		// On this route the order matters: the payload is synced first, then the trailer is
		// computed from what the staged file holds, and the description follows.
		if (!PersistFile(saveName, file->GetDataPtr(), length, "staged write")) {
			common->Warning("Failed to persist staged savegame '%s'", saveName);
			snapshot->Close();
			return false;
		}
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
	}
	profile.Mark("integrity");

	if (!Session_ValidateStagedSaveDescription(stagedDescription.c_str(), scrubbedName.c_str(), kind)) {
		return false;
	}
	bool saveValid = false;
	if (job != nullptr) {
		// The worker read these bytes back from the disk; its CRC spares computing another.
		kaFile_Memory written(saveName, static_cast<const char *>(job->payload.data()), int(job->payload.size()));
		sessionVerifiedSaveChecksum_t verified;
		verified.file = &written;
		// The payload in memory includes the trailer but this length does not: 1000 here goes with
		// a file of 1016 bytes.
		verified.protectedLength = job->length;
		verified.crc = job->checksum;
		saveValid = Session_ValidateSaveGameHeader(&written, saveName, &verified);
	} else {
		saveValid = Session_ValidateStagedSaveGameHeader(saveName);
	}
	if (!saveValid) {
		common->Warning("Staged savegame '%s' failed validation", saveName);
		return false;
	}
	profile.Mark("validation");
	// Read only now that its job list was seen finished.
	const bool previewVerified = previewJob != nullptr && previewJob->verified;
	if (previewJob != nullptr && profile.level > 0) {
		common->Printf("Checkpoint preview worker: %.3f ms verified=%d\n", previewJob->milliseconds,
		               previewJob->verified ? 1 : 0);
	}

	bool realPreview = false;
	if (!StagePreview(stagedPreview.c_str(), kind == SAVE_TYPE_AUTOSAVE, previewVerified, realPreview)) {
		return false;
	}

	sessionStagedSaveFile_t files[3];
	// The save file comes last, so the renaming below gives it its final name only after the
	// description and preview have theirs.
	Session_InitStagedSaveFile(files[0], stagedDescription.c_str(), finalDescription.c_str());
	Session_InitStagedSaveFile(files[1], stagedPreview.c_str(), finalPreview.c_str());
	Session_InitStagedSaveFile(files[2], saveName, finalSave.c_str());
	profile.Mark("preview-sync");

	// If any of these conditions fails, or the job cannot be queued, control falls through to the
	// commit on this thread with no file renamed yet.
	if (asyncCheckpointPreview && com_saveGameCommitOnWorker.GetBool() && Session_SaveJobsAsynchronous()) {
		auto commit = std::make_shared<sessionSaveCommitJob_t>();
		// Asks the transaction to remove the committed marker; the finish step does that itself
		// only when there was no commit job.
		commit->removePreview = !realPreview;
		bool paths = true;
		for (int i = 0; i < 3; i++) {
			paths = paths && TransactionFile(files[i], commit->files[i]);
		}
		if (paths && Session_QueueCheckpointCommit(commit)) {
			profile.Mark("queue-commit");
			auto finish = std::make_shared<sessionSaveFinishStep_t>();
			finish->commitJob = commit;
			finish->finalSave = finalSave;
			finish->finalPreview = finalPreview;
			finish->realPreview = realPreview;
			finish->asyncCheckpointPreview = asyncCheckpointPreview;
			finish->autosaveOnWorker = autosaveOnWorker;
			finish->storageJob = storageJob;
			finish->session = session;
			finish->kind = kind;
			finish->guard = guard;
			finish->slotName = slotName;
			finish->profile = profile;
			// The finish step has taken over the guard, and this step must not keep a second
			// reference to it.
			guard.reset();
			// The closure owns the finish step, which owns the commit record. The worker's bare
			// pointer therefore stays valid even after FinishPendingSave has dropped the global
			// references.
			sessionPendingCheckpoint = [finish]() { return finish->Run(); };
			sessionPendingCheckpointCommit = commit;
			return true;
		}
	}

	bool moved = true;
	for (int i = 0; moved && i < 3; i++) {
		// A leftover backup is removed first so that the rename finds its target name free. A new
		// slot has no final files, so nothing is backed up for it.
		RemoveSaveFile(files[i].backup.c_str());
		if (Session_RelativeSaveFileExists(files[i].final.c_str())) {
			if (!RenameSaveFile(files[i].final.c_str(), files[i].backup.c_str())) {
				common->Warning("Failed to back up save file '%s' before committing '%s'", files[i].final.c_str(),
				                files[i].staged.c_str());
				moved = false;
				break;
			}
			files[i].backedUp = true;
		}
	}
	// Starts only after all existing files have their backups. If the third rename fails, the
	// first two records are marked committed and the third is not, which tells the rollback what
	// to undo.
	for (int i = 0; moved && i < 3; i++) {
		if (!RenameSaveFile(files[i].staged.c_str(), files[i].final.c_str())) {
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
	// Until all three renames have succeeded, the backups are the only copies of the previous
	// save.
	for (const sessionStagedSaveFile_t &record : files) {
		RemoveSaveFile(record.backup.c_str());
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
	// The guard now belongs to the local finish step and is let go when that step goes out of
	// scope.
	guard.reset();
	return finish.Run();
}

// Reached directly after a main-thread commit, or from FinishPendingSave once the commit job has
// finished; commitJob tells the two apart. Only a failed commit job makes it return false.
bool sessionSaveFinishStep_t::Run() {
	if (commitJob != nullptr) {
		// The clock starts again here, so the frames spent waiting for the worker are not charged
		// to this step.
		profile.Start();
		const sessionSaveCommitJob_t &job = *commitJob;
		if (profile.level > 0) {
			common->Printf("Checkpoint commit worker: %.3f ms committed=%d cleanup=%d recovery=%d\n", job.milliseconds,
			               job.committed ? 1 : 0, job.cleanupComplete ? 1 : 0, job.recoveryNeeded ? 1 : 0);
		}
		if (!job.committed) {
			if (job.recoveryNeeded && guard != nullptr) {
				guard->recoveryNeeded = true;
			}
			common->Warning("Failed to commit checkpoint '%s': %s", finalSave.c_str(),
			                job.message.empty() ? "the commit job did not run" : job.message.c_str());
			return false;
		}
		// The new files are in place by now, so unfinished cleanup or unconfirmed durability is
		// reported as a warning and the save still counts as done.
		if (!job.cleanupComplete) {
			common->Warning("Checkpoint cleanup deferred: %s", job.message.c_str());
		}
		if (!job.durabilityWarning.empty()) {
			Session_WarnSaveDurabilityUnconfirmed(job.durabilityWarning.c_str());
		}
	} else if (!realPreview) {
		// What was committed there is the deletion marker.
		RemoveSaveFile(finalPreview.c_str());
	}
	profile.Mark("commit-preview", 3);
	// Set only when neither the preview nor the autosave was handled asynchronously, which is when
	// the main thread did the waiting.
	if (!asyncCheckpointPreview && !autosaveOnWorker) {
		session->syncNextGameFrame = true;
	}
	if (soundSystem != nullptr) {
		// The mute state follows the map change: a save made while a map is loading leaves the
		// sound muted.
		soundSystem->SetMute(session->mapChangeLoading);
	}
	profile.Mark("commit-sound", 3);
	// The game module is not told about autosaves.
	if (kind != SAVE_TYPE_AUTOSAVE && game != nullptr) {
		game->SaveCommitted();
		profile.Mark("commit-ui", 3);
	}
	common->Printf("Saved '%s'\n", slotName.c_str());
	if (guard != nullptr) {
		// Set only here, past the failure return, so a guard without it belongs to a save that did
		// not finish.
		guard->completed = true;
	}
	session->lastSaveTime = int64_t(time(nullptr));
	if (profile.level > 0) {
		profile.Mark("commit");
		profile.Print(slotName.c_str());
	}
	return true;
}
