/*
 * Packs a recording's closed blocks, writes them to its file, and serves file bytes to the block
 * reader. Dispatch passes closed jobs to the worker through packQueue, or packs them inline when
 * no thread runs; Run packs from the front of that queue into packedQueue, which WriteCompleted
 * empties on the recording thread. The mutex guards both queues, queuedRawBytes, busy and stop,
 * while the file and the error state belong to the recording thread. The reading half remembers
 * where its file stands, so consecutive blocks need no seek.
 */
#include "engine/save/DemoBlockWriter.h"

#include <algorithm>
#include <limits>

#include "engine/files/File.h"
#include "platform/NativeFile.h"

const char *const demoBlockWriter_t::MSG_WRITE_FAILED = "a block could not be written; the disk may be full";
const char *const demoBlockWriter_t::MSG_FLUSH_FAILED = "the file could not be flushed; the disk may be full";
int (*demoBlockWriter_t::milliseconds)() = Sys_Milliseconds;

namespace {

void WriterThreadMain(void *parameter) {
	static_cast<demoBlockWriter_t *>(parameter)->Run();
}

// Reads go through kaFile's int lengths and stdio in bounded pieces.
const size_t READ_PIECE = 1073741824;
// The file system's files seek with 32-bit offsets.
const int64_t FILE_SEEK_LIMIT = 2147483647;

} // namespace

demoBlockWriter_t::demoBlockWriter_t(kaNativeFile *file, int level) : file(file), level(level) {}

demoBlockWriter_t::~demoBlockWriter_t() {
	// The demo file may have closed its native file already, so nothing is written here: queued
	// jobs are dropped rather than packed, and the thread is only stopped.
	JoinThread(true);
	closed.clear();
	packQueue.clear();
	packedQueue.clear();
}

void demoBlockWriter_t::Dispatch() {
	lastDispatchTime = milliseconds();
	for (std::unique_ptr<kaDemoBlock::job_t> &job : closed) {
		// After a failed write the remaining jobs are dropped unpacked, since later blocks would
		// otherwise follow a gap in the file.
		if (writeFailed) {
			job.reset();
			continue;
		}
		if (threadRunning) {
			bool wait;
			{
				std::lock_guard<std::mutex> lock(mutex);
				queuedRawBytes += job->raw.size();
				packQueue.push_back(std::move(job));
				// The total includes the job just queued: with 8,000,000 bytes waiting, another
				// 1,000,000 passes the limit of 8,388,608. WriteCompleted then waits until the
				// queue is empty and the worker idle, not merely until the total is back under the
				// limit.
				wait = queuedRawBytes > BACK_PRESSURE_BYTES;
			}
			work.notify_one();
			WriteCompleted(wait);
		} else {
			kaDemoBlock::PackJob(encoder, level, *job);
			if (!writeFailed) {
				WriteJob(*job);
			}
			job.reset();
			if (!writeFailed) {
				FlushFile();
			}
		}
	}
	closed.clear();
}

void demoBlockWriter_t::WriteCompleted(bool wait) {
	std::deque<std::unique_ptr<kaDemoBlock::job_t>> taken;
	if (threadRunning) {
		std::unique_lock<std::mutex> lock(mutex);
		if (wait) {
			done.wait(lock, [this] { return packQueue.empty() && !busy; });
		}
		// Swapping under the lock and writing after its release lets the worker go on packing
		// during slow disk writes. One worker serves the queue from the front, so this list is
		// still in closing order.
		taken.swap(packedQueue);
	}
	for (std::unique_ptr<kaDemoBlock::job_t> &job : taken) {
		if (!writeFailed) {
			WriteJob(*job);
		}
		job.reset();
	}
	if (!taken.empty() && !writeFailed) {
		FlushFile();
	}
}

bool demoBlockWriter_t::StartThread() {
	if (threadRunning) {
		return true;
	}
	{
		std::lock_guard<std::mutex> lock(mutex);
		stop = false;
		busy = false;
	}
	Sys_CreateThread(WriterThreadMain, this, THREAD_NORMAL, thread, "demoBlockWriter", nullptr, nullptr);
	threadRunning = thread.threadHandle != 0;
	return threadRunning;
}

void demoBlockWriter_t::StopThread() {
	if (!threadRunning) {
		return;
	}
	// Whatever the thread still packs belongs in the file before the caller's final steps.
	WriteCompleted(true);
	JoinThread(false);
}

void demoBlockWriter_t::JoinThread(bool dropQueued) {
	if (!threadRunning) {
		return;
	}
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (dropQueued) {
			packQueue.clear();
			queuedRawBytes = 0;
		}
		stop = true;
	}
	work.notify_one();
	Sys_DestroyThread(thread);
	threadRunning = false;
	std::lock_guard<std::mutex> lock(mutex);
	stop = false;
}

void demoBlockWriter_t::Run() {
	std::unique_lock<std::mutex> lock(mutex);
	for (;;) {
		if (packQueue.empty()) {
			// Stop is honoured only once the queue is drained, so no queued block is lost.
			if (stop) {
				break;
			}
			work.wait(lock);
			continue;
		}
		std::unique_ptr<kaDemoBlock::job_t> job = std::move(packQueue.front());
		packQueue.pop_front();
		queuedRawBytes -= std::min<uint64_t>(queuedRawBytes, job->raw.size());
		// Set under the same lock that popped the job, so the wait in WriteCompleted cannot see an
		// empty queue while a block is still being packed.
		busy = true;
		lock.unlock();
		kaDemoBlock::PackJob(encoder, level, *job);
		lock.lock();
		busy = false;
		packedQueue.push_back(std::move(job));
		done.notify_all();
	}
}

// bytesWritten grows only when header and payload both went out whole; a block with nothing stored
// is a header alone.
void demoBlockWriter_t::WriteJob(const kaDemoBlock::job_t &job) {
	uint8_t header[kaDemoBlock::HEADER_SIZE];
	kaDemoBlock::WriteHeader(job.header, header);
	bool ok = file != nullptr &&
	          file->Write(header, kaDemoBlock::HEADER_SIZE) == static_cast<size_t>(kaDemoBlock::HEADER_SIZE);
	if (ok && !job.stored.empty()) {
		ok = file->Write(job.stored.data(), job.stored.size()) == job.stored.size();
	}
	if (ok) {
		bytesWritten += kaDemoBlock::HEADER_SIZE + job.stored.size();
	} else {
		SetWriteError(MSG_WRITE_FAILED);
	}
}

void demoBlockWriter_t::FlushFile() {
	if (file == nullptr || !file->Flush()) {
		SetWriteError(MSG_FLUSH_FAILED);
	}
}

void demoBlockWriter_t::SetWriteError(const char *message) {
	if (!writeFailed) {
		writeError = message;
	}
	writeFailed = true;
}

demoBlockReader_t::demoBlockReader_t(kaFile *file, kaNativeFile *native, int64_t fileSize, int64_t position, bool quiet,
                                     const char *path)
    : file(file), native(native), fileSize(fileSize), position(position), quiet(quiet), path(path) {}

bool demoBlockReader_t::Seek(uint64_t offset) {
	if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
		return false;
	}
	const int64_t target = static_cast<int64_t>(offset);
	// The unknown mark -1 cannot match here, because the target is not negative.
	if (target == position) {
		return true;
	}
	// Stays unknown until the seek succeeds, so a failed one leaves no old offset for a later call
	// to rely on.
	position = -1;
	if (native != nullptr) {
		if (!native->Seek(target)) {
			return false;
		}
	} else if (file != nullptr) {
		if (target > FILE_SEEK_LIMIT || file->Seek(static_cast<long>(target), FS_SEEK_SET) != 0) {
			return false;
		}
	} else {
		return false;
	}
	position = target;
	return true;
}

size_t demoBlockReader_t::Read(void *buffer, size_t length) {
	if (buffer == nullptr) {
		return 0;
	}
	uint8_t *out = static_cast<uint8_t *>(buffer);
	size_t total = 0;
	while (total < length) {
		// A 2.5 GiB request becomes pieces of 1, 1 and 0.5 GiB, each small enough for the int
		// length below.
		const size_t piece = std::min(length - total, READ_PIECE);
		size_t got;
		if (native != nullptr) {
			got = native->Read(out + total, piece);
		} else if (file != nullptr) {
			const int read = file->Read(out + total, static_cast<int>(piece));
			got = read > 0 ? std::min(static_cast<size_t>(read), piece) : 0;
		} else {
			position = -1;
			break;
		}
		total += got;
		if (got != piece) {
			// The file now stands somewhere unknown; the next block read must seek.
			position = -1;
			break;
		}
		if (position != -1) {
			position += static_cast<int64_t>(got);
		}
	}
	return total;
}
