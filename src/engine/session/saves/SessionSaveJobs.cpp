// Checkpoints and level-start autosaves leave the frame: workers write, read back and commit the
// staged files while the pending save is polled once per frame. A job touches only its own record
// and the disk; everything else here belongs to the main thread.

#include <chrono>
#include <exception>
#include <filesystem>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "engine/session/SessionLocal.h"
#include "engine/save/SaveGameCommit.h"
#include "engine/session/saves/SessionSaveGame.h"
#include "lib/hash/CRC32.h"
#include "lib/storage/DurableFile.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"

// The step still to run on the main thread for the pending save; an empty function means none is
// pending. FinishPendingSave moves it out before calling it, and the storage step may install the
// finish step here as its successor.
std::function<bool()> sessionPendingCheckpoint;
std::shared_ptr<sessionSaveStorageJob_t> sessionPendingCheckpointStorage;
kaStr sessionPendingCheckpointPreview;
std::shared_ptr<sessionSavePreviewJob_t> sessionPendingCheckpointPreviewStorage;
// True while nothing is pending too. While false, FinishPendingSave polls the renderer and runs no
// step.
bool sessionPendingCheckpointPreviewReady = true;
int sessionPendingCheckpointSince = 0;
std::shared_ptr<sessionSaveCommitJob_t> sessionPendingCheckpointCommit;
bool sessionFinishingPendingSave = false;

namespace {

int (*pendingClock)() = Sys_Milliseconds;
void (*pendingSleep)(int msec) = Sys_Sleep;

typedef std::chrono::steady_clock jobClock_t;

double MillisecondsSince(jobClock_t::time_point start) {
	return std::chrono::duration<double, std::milli>(jobClock_t::now() - start).count();
}

// Replaces the file durably below the save root and reads it back; the first failure's text goes to
// error.
bool ReplaceAndVerify(const std::string &path, const std::string &contents, const char *differs, std::string &error) {
	std::string failure;
	if (!velmor::DurableReplaceExact(path, contents, failure, Session_SaveRootOf(path))) {
		// An earlier message of the same job is kept, since later failures tend to follow from the
		// first.
		if (error.empty()) {
			error = failure;
		}
		return false;
	}
	std::string readBack;
	const int read = velmor::DurableReadExact(path, contents.size(), readBack, failure);
	if (read == 2) {
		if (error.empty()) {
			error = failure;
		}
		return false;
	}
	// Result 2 brought its own text above; here anything but 1 counts as a mismatch, and so does a
	// complete read that returned other bytes.
	if (read != 1 || readBack != contents) {
		if (error.empty()) {
			error = differs;
		}
		return false;
	}
	return true;
}

void AppendInt(std::string &out, int value) {
	// The unsigned copy keeps the shifts well defined for negative values, and the low byte goes
	// first on any host: 258 becomes 02 01 00 00.
	const uint32_t bits = uint32_t(value);
	const char bytes[4] = {char(bits & 0xff), char((bits >> 8) & 0xff), char((bits >> 16) & 0xff),
	                       char((bits >> 24) & 0xff)};
	out.append(bytes, 4);
}

// The only preview a capture writes: 320x240, 32 bits, uncompressed, no id and no colour map.
bool IsCheckpointPreview(const std::string &bytes) {
	// The exact size is tested before any header byte is read. Width and height are stored low
	// byte first, so 320 is the bytes 64 and 1 (64 + 256).
	if (bytes.size() != size_t(SAVEGAME_CHECKPOINT_PREVIEW_SIZE)) {
		return false;
	}
	const unsigned char *h = reinterpret_cast<const unsigned char *>(bytes.data());
	return h[0] == 0 && h[1] == 0 && h[2] == 2 && (h[12] | (h[13] << 8)) == 320 && (h[14] | (h[15] << 8)) == 240 &&
	       h[16] == 32 && h[17] == 0;
}

// Submits a list of one job. The job gets a bare pointer, so a shared owner must keep the record
// alive until the list finishes. After a refusal the record gets an empty list again, so that
// nobody waits for work that will not run.
bool QueueJob(kaJobList &list, const char *name, kaJobFunction function, void *data) {
	list = jobSystem.CreateJobList(name, 1, 0, 0);
	if (list.AddJob(function, data)) {
		const kaJobSubmitResult result = list.Submit();
		if (result == JOBSUBMIT_ACCEPTED || result == JOBSUBMIT_EXECUTED_SYNCHRONOUSLY) {
			return true;
		}
	}
	list = kaJobList();
	return false;
}

// A record whose list was never queued counts as finished too.
bool JobListFinished(const kaJobList &list) {
	const kaJobListStatus status = list.GetStatus();
	return status == JOBLIST_COMPLETED || status == JOBLIST_CANCELLED || status == JOBLIST_FAILED;
}

template <typename job_t> bool JobFinished(const std::shared_ptr<job_t> &job) {
	// A save that has no such job must not be held up, so a null record counts as finished.
	return job == nullptr || JobListFinished(job->jobList);
}

// Clears the re-entry guard however the pending save's step leaves.
struct finishingScope_t {
	finishingScope_t() { sessionFinishingPendingSave = true; }
	~finishingScope_t() { sessionFinishingPendingSave = false; }
};

} // namespace

/*
==============================================================
	Job bodies (workers)
==============================================================
*/

void Session_WriteCheckpointPayload(const kaJobContext &context) {
	sessionSaveStorageJob_t *job = static_cast<sessionSaveStorageJob_t *>(context.data);
	const jobClock_t::time_point start = jobClock_t::now();
	job->succeeded = false;
	// A snapshot in the record means that the copy was left to this worker; otherwise the payload
	// was filled before queueing.
	if (job->snapshot != nullptr && job->snapshotData != nullptr) {
		job->payload.assign(job->snapshotData, size_t(job->length));
	}
	// Length and checksum are taken before the trailer is appended, so they cover the game data
	// alone. A 1000-byte snapshot gives length 1000 and, with four 4-byte integers behind it, a
	// payload of 1016 bytes. ProtectStagedSave writes the same fields in the same order; keep the
	// two in step.
	job->length = int(job->payload.size());
	job->checksum = CRC32_BlockChecksum(job->payload.data(), job->length);
	job->payload.reserve(job->payload.size() + SAVEGAME_TRAILER_SIZE);
	AppendInt(job->payload, SAVEGAME_INTEGRITY_MARKER);
	AppendInt(job->payload, 1);
	AppendInt(job->payload, job->length);
	AppendInt(job->payload, int(job->checksum));

	// The description is not written once the payload has failed.
	job->succeeded = ReplaceAndVerify(job->stagedSavePath, job->payload,
	                                  "checkpoint payload readback differs from its snapshot", job->error) &&
	                 ReplaceAndVerify(job->stagedDescriptionPath, job->description,
	                                  "checkpoint description readback differs from its snapshot", job->error);
	job->milliseconds = MillisecondsSince(start);
}

void Session_PersistCheckpointPreview(const kaJobContext &context) {
	sessionSavePreviewJob_t *job = static_cast<sessionSavePreviewJob_t *>(context.data);
	const jobClock_t::time_point start = jobClock_t::now();
	job->verified = false;
	std::string bytes, failure;
	const int read =
	    velmor::DurableReadExact(job->stagedPreviewPath, size_t(SAVEGAME_CHECKPOINT_PREVIEW_SIZE), bytes, failure);
	if (read == 2) {
		job->error = failure;
	} else if (read == 1 && IsCheckpointPreview(bytes)) {
		// The picture is rewritten with its own bytes to send it through the durable replacement.
		// Once verified is set, the storage step can skip its own sync.
		job->verified = ReplaceAndVerify(job->stagedPreviewPath, bytes, "checkpoint preview readback differs",
		                                 job->error);
	}
	if (!job->verified && job->error.empty()) {
		job->error = "checkpoint preview validation or readback failed";
	}
	job->milliseconds = MillisecondsSince(start);
}

void Session_CommitCheckpointFiles(const kaJobContext &context) {
	sessionSaveCommitJob_t *job = static_cast<sessionSaveCommitJob_t *>(context.data);
	const jobClock_t::time_point start = jobClock_t::now();
	try {
		sessionSaveCommitFileOps_t ops;
		const velmor::SaveGameTransactionResult result = velmor::CommitSaveGame(job->files, ops, job->removePreview);
		job->committed = result.committed;
		job->recoveryNeeded = result.recoveryNeeded;
		job->cleanupComplete = result.cleanupComplete;
		job->message = result.message;
		job->durabilityWarning = ops.durabilityWarning;
	} catch (const std::exception &e) {
		job->committed = false;
		// An exception does not tell how far the transaction got, so recovery is requested; the
		// finish step passes that on to the save's guard.
		job->recoveryNeeded = true;
		job->message = e.what();
	}
	job->milliseconds = MillisecondsSince(start);
}

/*
==============================================================
	Queueing (main thread)
==============================================================
*/

bool Session_SaveJobsAsynchronous() {
	return jobSystem.IsInitialized() && !jobSystem.IsSynchronous();
}

std::string Session_SaveFileOSPath(const char *relativeName) {
	if (relativeName == nullptr || relativeName[0] == '\0' || relativeName[0] == '/' || relativeName[0] == '\\' ||
	    fileSystem == nullptr) {
		return std::string();
	}
	// Whole path components are compared: "a/../b" is refused, while a name such as "a..b" passes.
	for (const auto &part : std::filesystem::path(relativeName)) {
		if (part == "..") {
			return std::string();
		}
	}
	const char *os = fileSystem->RelativePathToOSPath(relativeName, "fs_savepath");
	if (os == nullptr || os[0] == '\0') {
		return std::string();
	}
	std::error_code ec;
	std::filesystem::path path = std::filesystem::absolute(os, ec);
	// If no absolute path can be made, the file system's own path is used. Normalising is purely
	// textual and does not touch the disk.
	return (ec ? std::filesystem::path(os) : path).lexically_normal().string();
}

bool Session_QueueCheckpointStorage(const std::shared_ptr<sessionSaveStorageJob_t> &job,
                                    const sessionSaveSnapshotCellPtr_t &snapshot, bool copyOnWorker) {
	if (job == nullptr || snapshot == nullptr || snapshot->file == nullptr || !Session_SaveJobsAsynchronous()) {
		return false;
	}
	if (copyOnWorker) {
		// Length and data pointer must be read before the move, which leaves the cell without its
		// file. From then on the job owns the buffer that snapshotData points into.
		job->length = snapshot->file->Length();
		job->snapshotData = snapshot->file->GetDataPtr();
		job->snapshot = std::move(snapshot->file);
	} else {
		job->payload.assign(snapshot->file->GetDataPtr(), size_t(snapshot->file->Length()));
	}
	if (QueueJob(job->jobList, "checkpoint-storage", Session_WriteCheckpointPayload, job.get())) {
		return true;
	}
	// With no worker to do the copy, ownership returns to the cell so that the caller still has
	// the snapshot.
	if (job->snapshot != nullptr) {
		snapshot->file = std::move(job->snapshot);
	}
	job->snapshotData = nullptr;
	return false;
}

bool Session_QueueCheckpointPreview(const std::shared_ptr<sessionSavePreviewJob_t> &job) {
	return job != nullptr && !job->stagedPreviewPath.empty() && Session_SaveJobsAsynchronous() &&
	       QueueJob(job->jobList, "checkpoint-preview", Session_PersistCheckpointPreview, job.get());
}

bool Session_QueueCheckpointCommit(const std::shared_ptr<sessionSaveCommitJob_t> &job) {
	return job != nullptr && Session_SaveJobsAsynchronous() &&
	       QueueJob(job->jobList, "checkpoint-commit", Session_CommitCheckpointFiles, job.get());
}

int Session_PendingSaveMilliseconds() {
	return pendingClock();
}

void kaSessionLocal::OverridePendingSaveClock(int (*milliseconds)(), void (*sleep)(int msec)) {
	// Null puts the system function back, each of the two on its own.
	pendingClock = milliseconds != nullptr ? milliseconds : Sys_Milliseconds;
	pendingSleep = sleep != nullptr ? sleep : Sys_Sleep;
}

/*
==============================================================
	The pending save
==============================================================
*/

bool kaSessionLocal::FinishPendingSave(bool wait) {
	// Reached again from inside a step (a screen update, a menu): the outer call goes on.
	if (sessionFinishingPendingSave) {
		return false;
	}
	if (!sessionPendingCheckpoint) {
		return true;
	}
	// Set only past the early returns, so a nested call cannot clear the guard of the outer one.
	finishingScope_t scope;
	// Without wait, a call runs at most one step. With wait, it goes on through the storage step,
	// the commit job and the finish step until nothing is pending or a step fails.
	for (;;) {
		if (!sessionPendingCheckpointPreviewReady) {
			const int answer =
			    renderSystem != nullptr ? renderSystem->PollSavePreview(sessionPendingCheckpointPreview.c_str()) : -1;
			bool unavailable = answer < 0;
			// The time limit applies only while the renderer answers 0, not yet; a negative answer
			// gives up at once.
			if (answer == 0 && pendingClock() - sessionPendingCheckpointSince >= SAVEGAME_PREVIEW_WAIT_MSEC) {
				unavailable = true;
			}
			if (answer > 0) {
				sessionPendingCheckpointPreviewReady = true;
				// Without the job the storage step syncs the preview itself.
				if (sessionPendingCheckpointPreviewStorage != nullptr &&
				    !Session_QueueCheckpointPreview(sessionPendingCheckpointPreviewStorage)) {
					sessionPendingCheckpointPreviewStorage.reset();
				}
			} else if (unavailable) {
				// Marked ready although there is no picture, so the save goes on and the storage
				// step decides what to stage in its place.
				sessionPendingCheckpointPreviewReady = true;
				if (renderSystem != nullptr) {
					renderSystem->CancelSavePreview();
				}
				common->Warning("Checkpoint preview unavailable; preserving the game snapshot");
			}
		}

		// The ready flag has to be tested as well: until the picture arrives its job is not
		// queued, and an unqueued list counts as finished.
		const bool proceed = sessionPendingCheckpointPreviewReady && JobFinished(sessionPendingCheckpointStorage) &&
		                     JobFinished(sessionPendingCheckpointPreviewStorage) &&
		                     JobFinished(sessionPendingCheckpointCommit);
		if (!proceed) {
			if (!wait) {
				return false;
			}
			UpdateScreen(false);
			pendingSleep(1);
			// The screen update can run other code, so the pending save may be gone by now.
			if (!sessionPendingCheckpoint) {
				return true;
			}
			continue;
		}

		// The step keeps its own references to the job records.
		std::function<bool()> step = std::move(sessionPendingCheckpoint);
		// A moved-from std::function has no specified state, hence the explicit null. All pending
		// state is cleared before the step runs, because the step may install its successor there;
		// clearing afterwards would drop the commit just queued.
		sessionPendingCheckpoint = nullptr;
		sessionPendingCheckpointStorage.reset();
		sessionPendingCheckpointPreviewStorage.reset();
		sessionPendingCheckpointCommit.reset();
		sessionPendingCheckpointPreview.Empty();
		sessionPendingCheckpointPreviewReady = true;
		// A failed step is not retried, as its state has already been cleared.
		if (!step()) {
			return false;
		}
		if (!sessionPendingCheckpoint) {
			return true;
		}
		// The step succeeded but left a successor, whose job is polled by later calls.
		if (!wait) {
			return false;
		}
	}
}
