#pragma once

#include <condition_variable>
#include <mutex>

#include "engine/jobs/JobSystem.h"

// A one-shot barrier: jobs block in Pass until the test opens it; WaitEntered tells the test that
// jobs have arrived.
class Gate {
public:
	void Pass() {
		std::unique_lock<std::mutex> lock(mutex);
		entered++;
		cv.notify_all();
		cv.wait(lock, [this]() { return open; });
	}
	void Open() {
		std::lock_guard<std::mutex> lock(mutex);
		open = true;
		cv.notify_all();
	}
	void WaitEntered(int count = 1) {
		std::unique_lock<std::mutex> lock(mutex);
		cv.wait(lock, [this, count]() { return entered >= count; });
	}

private:
	std::mutex mutex;
	std::condition_variable cv;
	bool open = false;
	int entered = 0;
};

// A job body that passes the gate given as its data.
inline void GateJob(const kaJobContext &context) { static_cast<Gate *>(context.data)->Pass(); }
