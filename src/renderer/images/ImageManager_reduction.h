#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/images/Image.h"

/*
	The decode workers of a reduction reload: threads that decode the jobs the renderer's thread
	defers (from their file tapes alone) while it goes on drawing. The pool lives only while a
	reduction reload needs it.
*/
class kaImageDecodeWorkers {
public:
	kaImageDecodeWorkers() = default;
	// Program exit: threads still running are let go, queued jobs released.
	~kaImageDecodeWorkers();
	kaImageDecodeWorkers(const kaImageDecodeWorkers &) = delete;
	kaImageDecodeWorkers &operator=(const kaImageDecodeWorkers &) = delete;

	// Stops the pool and starts count threads that run with the caller's floating-point control
	// and status register.
	void Start(int count);
	// Queues a job and wakes one worker.
	void Queue(const imageDecodeJobPtr_t &job);
	// Waits until the job is finished or no worker thread is left.
	void WaitFinished(const imageDecodeJob_t &job);
	int NumThreads() const { return static_cast<int>(threads.size()); }

	// The thread body.
	void Work();
	// Cancels the queued jobs, joins every thread (a running job finishes first) and wakes waiters.
	void Stop();

	// What a worker runs for a job; tests replace it to make decodes slow or hold them.
	static bool (*runJob)(imageDecodeJob_t &job);

	std::vector<std::thread> threads;
	std::deque<imageDecodeJobPtr_t> queue;
	std::mutex mutex;
	std::condition_variable workCondition;
	std::condition_variable doneCondition;
	bool stopping = false;
	uint32_t workerControlWord = 0;
};

extern kaImageDecodeWorkers imageDecodeWorkers;

// A job of a reduction reload and the image it was deferred for, in the order issued.
struct reductionInFlight_t {
	kaImage *image = nullptr;
	imageDecodeJobPtr_t job;
};

// Decode workers for a request of image_reloadWorkers on a machine of that many hardware threads
// (0 when unknown): none below 1, else at most one fewer than the hardware threads, at least 1.
int R_ReductionWorkerCount(int requested, unsigned hardwareThreads);

// The steady clock reduction reloads time themselves with, in milliseconds; tests replace it.
extern double (*R_ReductionClockMsec)();
double R_SteadyClockMsec();
