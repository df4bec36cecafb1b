#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/files/File_Permanent.h"
#include "engine/files/URLPolicy.h"
#include "engine/common/Common.h"
#include "platform/Sys.h"

// One worker serves queued requests: reads of native files, so a caller never blocks on the disk,
// and URL downloads. This build makes no HTTP transfers; a URL request that passes the policy
// fails in order on the worker, as a transfer that cannot start would.

namespace {

const char *const UNSUPPORTED_OPERATION = "unsupported background download operation";

void Complete(backgroundDownload_s *request) {
	request->completed.store(true, std::memory_order_release);
}

void Fail(backgroundDownload_s *request, const char *reason) {
	kaStr::Copynz(request->error, reason, sizeof(request->error));
	request->statusCode.store(-1);
	request->state.store(BACKGROUND_STATE_FAILED);
	Complete(request);
}

} // namespace

void kaFileSystemLocal::BackgroundDownload(backgroundDownload_s *request) {
	if (request == nullptr) {
		return;
	}
	if (request->opcode == BACKGROUND_DOWNLOAD_URL) {
		if (!kaURLPolicy::IsAllowedHTTPURL(request->url.c_str())) {
			Fail(request, "download URL must be bounded HTTP or HTTPS with a host");
			return;
		}
	} else if (request->opcode == BACKGROUND_DOWNLOAD_FILE) {
		// The outcome fields describe this read alone, also when the record is used again.
		request->error[0] = '\0';
		request->statusCode.store(0);
		request->state.store(0);
		// A negative size would reach the C library as a huge one.
		if (request->position < 0 || request->length < 0 || (request->length > 0 && request->buffer == nullptr)) {
			Fail(request, "background file read has a negative position or length, or no buffer");
			return;
		}
		if (request->f == nullptr) {
			if (request->length > 0) {
				Fail(request, "background file read has no file");
			} else {
				Complete(request);
			}
			return;
		}
		// Only native files are worth a thread; archive members and memory files are read now.
		if (dynamic_cast<kaFile_Permanent *>(request->f) == nullptr) {
			if (request->f->Seek(request->position, FS_SEEK_SET) != 0 ||
			    request->f->Read(request->buffer, request->length) != request->length) {
				Fail(request, "background file read failed");
			} else {
				Complete(request);
			}
			return;
		}
	} else {
		Fail(request, UNSUPPORTED_OPERATION);
		return;
	}

	Sys_EnterCriticalSection(CRITICAL_SECTION_ZERO);
	// A request handed over again while it waits would link the queue into a loop.
	for (const backgroundDownload_s *queued = backgroundDownloads; queued != nullptr; queued = queued->next) {
		if (queued == request) {
			Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
			return;
		}
	}
	request->completed.store(false, std::memory_order_relaxed);
	request->next = backgroundDownloads;
	backgroundDownloads = request;
	Sys_TriggerEvent(0);
	Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
}

void kaFileSystemLocal::RunQueuedRequest(backgroundDownload_s *request) {
	if (request->opcode == BACKGROUND_DOWNLOAD_FILE) {
		// Only native files are queued. Their stream position is wherever the owner left it, so
		// the read seeks first, as the read of any other file does.
		const kaFile_Permanent *native = static_cast<kaFile_Permanent *>(request->f);
		FILE *o = native->o;
		const size_t length = static_cast<size_t>(request->length);
		bool read;
		if (native->fd >= 0) {
			// A descriptor is read at the position without moving the owner's.
			size_t done = 0;
			while (done < length) {
				const ssize_t got = pread(native->fd, static_cast<char *>(request->buffer) + done, length - done,
				                          static_cast<off_t>(request->position) + static_cast<off_t>(done));
				if (got < 0 && errno == EINTR) {
					continue;
				}
				if (got <= 0) {
					break;
				}
				done += static_cast<size_t>(got);
			}
			read = done == length;
		} else {
			read = o != nullptr && std::fseek(o, request->position, SEEK_SET) == 0 &&
			       std::fread(request->buffer, 1, length, o) == length;
		}
		if (!read) {
			Fail(request, "background file read failed");
		} else {
			Complete(request);
		}
	} else if (request->opcode == BACKGROUND_DOWNLOAD_URL) {
		Fail(request, "HTTP download support is unavailable in this build");
	} else {
		Fail(request, UNSUPPORTED_OPERATION);
	}
}

void kaFileSystemLocal::BackgroundDownloadThread(void *parameter) {
	kaFileSystemLocal *fs = static_cast<kaFileSystemLocal *>(parameter);
	while (!Sys_IsCurrentThreadStopRequested()) {
		Sys_EnterCriticalSection(CRITICAL_SECTION_ZERO);
		backgroundDownload_s *request = fs->backgroundDownloads;
		if (request == nullptr) {
			Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
			// A trigger between leaving and waiting is kept by the event, so none is lost.
			Sys_WaitForEvent(0);
			continue;
		}
		fs->backgroundDownloads = request->next;
		request->next = nullptr;
		Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
		RunQueuedRequest(request);
	}
}

void kaFileSystemLocal::StartBackgroundDownloadThread() {
	if (BackgroundDownloadThreadRunning()) {
		common->Printf("background thread already running\n");
		return;
	}
	// Each file-system object serves its own queue.
	Sys_CreateThread(BackgroundDownloadThread, this, THREAD_NORMAL, backgroundThread, "backgroundDownload", nullptr,
	                 nullptr);
	if (!BackgroundDownloadThreadRunning()) {
		common->Warning("kaFileSystemLocal::StartBackgroundDownloadThread: failed");
	}
}

void kaFileSystemLocal::StopBackgroundDownloadThread() {
	if (BackgroundDownloadThreadRunning()) {
		Sys_DestroyThread(backgroundThread);
	}
	Sys_EnterCriticalSection(CRITICAL_SECTION_ZERO);
	backgroundDownload_s *request = backgroundDownloads;
	backgroundDownloads = nullptr;
	Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
	// Nothing will serve these any more; their owners may free them once completed is set.
	while (request != nullptr) {
		backgroundDownload_s *next = request->next;
		request->next = nullptr;
		Fail(request, "filesystem shutting down");
		request = next;
	}
}
