#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "engine/save/DemoBlock.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"

class kaFile;
class kaNativeFile;

/*
==============================================================
	demoBlockWriter_t: owns a recording's block builder and encoder, has
	the closed blocks packed (on a thread of its own when there is one)
	and writes them, in the order they were closed, on the recording
	thread. The first write error is kept and ends the writing.
==============================================================
*/
class demoBlockWriter_t {
public:
	// The native file is the demo file's; the writer never closes it.
	demoBlockWriter_t(kaNativeFile *file, int level);
	// Stops a thread that still runs; the caller normally stops it first.
	~demoBlockWriter_t();
	demoBlockWriter_t(const demoBlockWriter_t &) = delete;
	demoBlockWriter_t &operator=(const demoBlockWriter_t &) = delete;

	// Hands the builder's closed jobs on.
	void Dispatch();
	// Writes every packed job; with wait, first waits until nothing is queued or being packed.
	void WriteCompleted(bool wait);
	// False (and packing stays on the recording thread) when the thread cannot start.
	bool StartThread();
	// Drains the queue on the thread, writes what it packed, then joins it.
	void StopThread();
	// The thread's body.
	void Run();

	kaNativeFile *file;
	int level;
	kaDemoBlock::builder_t builder;
	kaDemoBlock::jobList_t closed;
	int lastDispatchTime = 0;

	bool threadRunning = false;
	xthreadInfo thread;
	std::mutex mutex;
	std::condition_variable work;
	std::condition_variable done;
	std::deque<std::unique_ptr<kaDemoBlock::job_t>> packQueue;
	std::deque<std::unique_ptr<kaDemoBlock::job_t>> packedQueue;
	uint64_t queuedRawBytes = 0;
	bool busy = false;
	bool stop = false;

	kaDemoBlock::encoder_t encoder;
	bool writeFailed = false;
	kaStr writeError;
	uint64_t bytesWritten = 17;

	// Raw bytes queued for packing beyond which Dispatch waits for the thread.
	static constexpr uint64_t BACK_PRESSURE_BYTES = 8388608;
	static const char *const MSG_WRITE_FAILED; // "a block could not be written; the disk may be full"
	static const char *const MSG_FLUSH_FAILED; // "the file could not be flushed; the disk may be full"
	// The clock of the dispatch times; Sys_Milliseconds unless a test sets another.
	static int (*milliseconds)();

private:
	// Stops and joins a running thread; dropQueued discards what it has not started packing.
	void JoinThread(bool dropQueued);
	void WriteJob(const kaDemoBlock::job_t &job);
	void FlushFile();
	void SetWriteError(const char *message);
};

/*
==============================================================
	demoBlockReader_t: the byte source a demo file's blocks are read
	from: a native file with 64-bit offsets when there is one, else the
	file system's file.
==============================================================
*/
class demoBlockReader_t : public kaDemoBlock::source_t {
public:
	// Neither file is owned. position is where the file stands now (-1: unknown).
	demoBlockReader_t(kaFile *file, kaNativeFile *native, int64_t fileSize, int64_t position, bool quiet,
	                  const char *path);

	bool Seek(uint64_t offset) override;
	size_t Read(void *buffer, size_t length) override;

	kaFile *file;
	kaNativeFile *native;
	int64_t fileSize;
	int64_t position;
	kaDemoBlock::reader_t reader;
	bool quiet;
	bool damageReported = false;
	kaStr path;
};
