#pragma once

#include <memory>

#include "engine/files/File_Memory.h"
#include "engine/save/SaveGameFile.h"
#include "lib/Str.h"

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

// The records of the checkpoint jobs; the writer leaves them empty and runs on the main thread.
struct sessionSaveStorageJob_t;
struct sessionSavePreviewJob_t;
struct sessionSaveCommitJob_t;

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
