#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/files/File_Memory.h"
#include "lib/storage/DurableFile.h"
#include "engine/jobs/JobSystem.h"
#include "engine/save/SaveGameCommit.h"
#include "engine/save/SaveGameFile.h"
#include "lib/strings/Str.h"

/*
==============================================================
	What one save operation shares between the writer, the storage
	step and the finish step. Everything here belongs to the main
	thread; the job records a step may hold are their own types.
==============================================================
*/

class kaSessionLocal;

// The game's serialisation in memory, so that the disk work can leave the frame.
class sessionSaveSnapshot_t : public kaFile_Memory {
public:
	static const int MAX_SIZE = SAVEGAME_MAX_PROTECTED_SIZE;
	explicit sessionSaveSnapshot_t(const char *name) : kaFile_Memory(name) {}
	~sessionSaveSnapshot_t() override;
	// Raises the engine's recoverable error rather than grow past what a ".save" may hold.
	int Write(const void *buffer, int len) override;
};

// The snapshot is held through a shared cell, so that whoever takes it over (a storage job)
// empties the cell for everyone else.
struct sessionSaveSnapshotCell_t {
	std::unique_ptr<sessionSaveSnapshot_t> file;
	void Close() { file.reset(); }
};
typedef std::shared_ptr<sessionSaveSnapshotCell_t> sessionSaveSnapshotCellPtr_t;

// One per save, held by every step of it; the last holder to drop it unfinished undoes the save.
struct sessionSaveOperationGuard_t {
	sessionSaveOperationGuard_t() = default;
	sessionSaveOperationGuard_t(const sessionSaveOperationGuard_t &) = delete;
	sessionSaveOperationGuard_t &operator=(const sessionSaveOperationGuard_t &) = delete;
	~sessionSaveOperationGuard_t();

	kaSessionLocal *session = nullptr;
	sessionSaveSnapshotCellPtr_t snapshot;
	kaStr stagedSave;
	kaStr stagedDescription;
	kaStr stagedPreview; // empty when the save stages none
	bool generatedName = false;
	saveType_t kind = SAVE_TYPE_NAMED;
	kaStr previousQuicksave;
	int previousCheckpointSlot = -1;
	bool completed = false;
	bool recoveryNeeded = false; // keeps the staged files for the next recovery
};
typedef std::shared_ptr<sessionSaveOperationGuard_t> sessionSaveOperationGuardPtr_t;

// Phase timings of one save; the finish step prints them.
struct sessionSaveProfile_t {
	static const int MAX_PHASES = 24;
	int level = 0; // "com_saveGameProfile" when the save began; 0 records nothing
	int count = 0;
	double lastMsec = 0.0;
	const char *names[MAX_PHASES] = {};
	double msec[MAX_PHASES] = {};

	static double NowMsec();
	// Starts a step's clock: its first mark measures from here.
	void Start() { lastMsec = NowMsec(); }
	void Mark(const char *phase, int minLevel = 1);
	void Print(const char *slot) const;
};

/*
==============================================================
	Checkpoint jobs. A record is shared between the main thread and the one
	worker that runs its job list; the main thread reads the results only
	after a try-wait saw the list finished. The job list is the last member,
	so dropping a record first waits for a job still writing into it.
==============================================================
*/

struct sessionSaveStorageJob_t {
	std::string stagedSavePath; // absolute
	std::string payload;        // the snapshot, then its integrity trailer
	std::string stagedDescriptionPath;
	std::string description;
	std::string error;
	std::unique_ptr<sessionSaveSnapshot_t> snapshot; // set while the worker is left to copy it
	const char *snapshotData = nullptr;
	bool succeeded = false;
	int length = 0; // the protected length
	uint32_t checksum = 0;
	double milliseconds = 0.0;
	kaJobList jobList;
};

struct sessionSavePreviewJob_t {
	std::string stagedPreviewPath; // absolute
	std::string error;
	bool verified = false;
	double milliseconds = 0.0;
	kaJobList jobList;
};

struct sessionSaveCommitJob_t {
	velmor::SaveGameTransactionFiles files; // absolute paths
	bool committed = false;
	bool recoveryNeeded = false;
	bool cleanupComplete = true;
	std::string message;
	std::string durabilityWarning;
	bool removePreview = false;
	double milliseconds = 0.0;
	kaJobList jobList;
};

// The finish step: reports the outcome, restores the session and prints the profile.
struct sessionSaveFinishStep_t {
	std::shared_ptr<sessionSaveCommitJob_t> commitJob;
	kaStr finalSave;
	kaStr finalPreview;
	bool realPreview = false;
	bool asyncCheckpointPreview = false;
	bool autosaveOnWorker = false;
	std::shared_ptr<sessionSaveStorageJob_t> storageJob;
	kaSessionLocal *session = nullptr;
	saveType_t kind = SAVE_TYPE_NAMED;
	sessionSaveOperationGuardPtr_t guard;
	kaStr slotName; // as supplied or generated
	sessionSaveProfile_t profile;

	bool Run();
};

// The storage step: stages, protects and validates the files, then commits them.
struct sessionSaveStorageStep_t {
	sessionSaveSnapshotCellPtr_t snapshot;
	sessionSaveProfile_t profile;
	std::shared_ptr<sessionSaveStorageJob_t> storageJob;
	kaStr stagedSave;
	kaStr stagedDescription;
	kaStr stagedPreview;
	kaSessionLocal *session = nullptr;
	bool generatedName = false;
	saveType_t kind = SAVE_TYPE_NAMED;
	kaStr previousQuicksave;
	int previousCheckpointSlot = -1;
	kaStr finalSave;
	std::shared_ptr<kaFile_Memory> description;
	kaStr scrubbedName;
	std::shared_ptr<sessionSavePreviewJob_t> previewJob;
	kaStr finalDescription;
	kaStr finalPreview;
	bool asyncCheckpointPreview = false;
	sessionSaveOperationGuardPtr_t guard;
	bool autosaveOnWorker = false;
	kaStr slotName; // as supplied or generated

	bool Run();
};

// The slot name of a save that was given none; advances the quick-save or checkpoint counter.
void Session_GenerateSaveFileName(kaSessionLocal *session, kaStr &name, saveType_t kind);
// "com_suspendSave" has no effect on this platform.
void Session_SuspendSave();
// Tests only: called after each move, removal and sync the storage and finish steps make.
extern void (*session_saveFileOperationHookForTest)();

/*
==============================================================
	The pending save: at most one, advanced by kaSessionLocal::FinishPendingSave.
	Main thread only.
==============================================================
*/

// The largest snapshot a storage job takes: with its trailer it must fit one durable write.
const int SAVEGAME_WORKER_MAX_SNAPSHOT = int(velmor::DURABLE_FILE_LIMIT) - SAVEGAME_TRAILER_SIZE;
// How long a checkpoint waits for its asynchronous preview before it goes on without one.
const int SAVEGAME_PREVIEW_WAIT_MSEC = 2000;

extern std::function<bool()> sessionPendingCheckpoint;
extern std::shared_ptr<sessionSaveStorageJob_t> sessionPendingCheckpointStorage;
extern kaStr sessionPendingCheckpointPreview; // relative to fs_savepath; empty when none is captured
extern std::shared_ptr<sessionSavePreviewJob_t> sessionPendingCheckpointPreviewStorage;
extern bool sessionPendingCheckpointPreviewReady;
extern int sessionPendingCheckpointSince; // the pending-save clock when it was queued
extern std::shared_ptr<sessionSaveCommitJob_t> sessionPendingCheckpointCommit;
extern bool sessionFinishingPendingSave;

// The job system takes work off this thread (initialised and not synchronous).
bool Session_SaveJobsAsynchronous();
// Queues the storage job; with copyOnWorker the snapshot moves into the job and the cell empties.
// On failure a handed-over snapshot is back in the cell.
bool Session_QueueCheckpointStorage(const std::shared_ptr<sessionSaveStorageJob_t> &job,
                                    const sessionSaveSnapshotCellPtr_t &snapshot, bool copyOnWorker);
bool Session_QueueCheckpointPreview(const std::shared_ptr<sessionSavePreviewJob_t> &job);
bool Session_QueueCheckpointCommit(const std::shared_ptr<sessionSaveCommitJob_t> &job);
void Session_WriteCheckpointPayload(const kaJobContext &context);
void Session_PersistCheckpointPreview(const kaJobContext &context);
void Session_CommitCheckpointFiles(const kaJobContext &context);
// The absolute form of a name below the save root; empty when it is none.
std::string Session_SaveFileOSPath(const char *relativeName);
// Milliseconds of the pending-save clock.
int Session_PendingSaveMilliseconds();
// Tests only: called after each move, removal and sync the storage and finish steps make.
extern void (*session_saveFileOperationHookForTest)();
