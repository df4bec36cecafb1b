#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>

#include <pthread.h>

#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"
#include "platform/posix/SysLocal.h"

namespace {

// Statically initialised, so they exist before any constructor could reach them. They nest like
// the critical sections they stand for: a thread already inside one may enter it again.
pthread_mutex_t criticalSections[MAX_CRITICAL_SECTIONS] = {
	PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP,
	PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP,
	PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};
// How deep the calling thread is inside each section.
thread_local int criticalSectionDepth[MAX_CRITICAL_SECTIONS] = {};

struct triggerEvent_t {
	std::mutex mutex;
	std::condition_variable signal;
	bool signalled = false;
};

// Never destroyed: destroying a condition variable that a thread still waits on blocks for good,
// and a worker may still be waiting when the process exits.
triggerEvent_t *TriggerEvents() {
	static triggerEvent_t *const events = new triggerEvent_t[MAX_TRIGGER_EVENTS];
	return events;
}

// Linux limits thread names to 15 characters.
const int MAX_SYSTEM_THREAD_NAME = 16;

struct threadStart_t {
	xthread_t function;
	void *parameter;
	xthreadInfo *info;
	char systemName[MAX_SYSTEM_THREAD_NAME];
};

thread_local xthreadInfo *currentThreadInfo = nullptr;

void *ThreadMain(void *data) {
	const threadStart_t start = *static_cast<threadStart_t *>(data);
	delete static_cast<threadStart_t *>(data);
	// Named from inside, so the function never runs under the parent's name.
	pthread_setname_np(pthread_self(), start.systemName);
	currentThreadInfo = start.info;
	start.function(start.parameter);
	currentThreadInfo = nullptr;
	return nullptr;
}

bool ValidEventIndex(const char *function, int index) {
	if (index < 0 || index >= MAX_TRIGGER_EVENTS) {
		kaLib::Printf("%s: invalid event index %d\n", function, index);
		return false;
	}
	return true;
}

// The asynchronous timer thread.
std::mutex asyncThreadLock;
xthreadInfo asyncThreadInfo;
void (*asyncFunction)();
int (*asyncTicNumber)();
int (*asyncNextTicMsec)();

// The longest sleep between two calls: one 60 Hz tic, so a tic rate changed while asleep (a new
// time scale) is followed within a tic.
const int MAX_ASYNC_SLEEP_MSEC = 1000 / 60 + 1;

void AsyncThreadMain(void *) {
	while (!Sys_IsCurrentThreadStopRequested()) {
		// Sleep to the absolute millisecond at which the next tic is due, as the tic function's own
		// clock reads it, so tics land on the same milliseconds as under constant polling and no
		// drift builds up. Never less than to the next millisecond: a late call is not made up by
		// calling faster, because the tic function catches up on the clock itself.
		const int now = Sys_Milliseconds();
		const int due = asyncNextTicMsec();
		int wait = static_cast<int>(static_cast<unsigned int>(due) - static_cast<unsigned int>(now));
		wait = wait < 1 ? 1 : (wait > MAX_ASYNC_SLEEP_MSEC ? MAX_ASYNC_SLEEP_MSEC : wait);
		timespec deadline;
		if (sysLocal.MillisecondsDeadline(static_cast<int>(static_cast<unsigned int>(now) + static_cast<unsigned int>(wait)),
		                                  deadline)) {
			while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
			}
		} else {
			Sys_Sleep(1);
		}
		if (Sys_IsCurrentThreadStopRequested()) {
			break;
		}
		const int ticBefore = asyncTicNumber();
		asyncFunction();
		if (asyncTicNumber() != ticBefore) {
			Sys_TriggerEvent(1);
		}
	}
}

} // namespace

void Sys_CreateThread(xthread_t function, void *parameter, xthreadPriority, xthreadInfo &info, const char *name,
                      xthreadInfo *threadTable[MAX_THREADS], int *threadCount) {
	if (name == nullptr) {
		name = "";
	}
	if (info.threadHandle != 0) {
		kaLib::Printf("Sys_CreateThread: the record of thread '%s' is still in use\n", info.name);
		return;
	}
	if (function == nullptr) {
		kaLib::Printf("Sys_CreateThread: thread '%s' has no function\n", name);
		return;
	}
	kaStr::Copynz(info.name, name, xthreadInfo::MAX_NAME);
	info.threadStopRequested.store(false);

	threadStart_t *start = new threadStart_t{function, parameter, &info, {}};
	kaStr::Copynz(start->systemName, name, MAX_SYSTEM_THREAD_NAME);
	pthread_t thread;
	const int error = pthread_create(&thread, nullptr, ThreadMain, start);
	if (error != 0) {
		delete start;
		kaLib::Printf("Sys_CreateThread: cannot start thread '%s': %s\n", name, std::strerror(error));
		return;
	}
	info.threadHandle = static_cast<uintptr_t>(thread);

	if (threadTable != nullptr && threadCount != nullptr) {
		for (int i = 0; i < *threadCount; i++) {
			if (threadTable[i] == &info) {
				return;
			}
		}
		if (*threadCount >= 0 && *threadCount < MAX_THREADS) {
			threadTable[(*threadCount)++] = &info;
		} else {
			kaLib::Printf("Sys_CreateThread: thread table full, '%s' is not listed\n", name);
		}
	}
}

void Sys_DestroyThread(xthreadInfo &info) {
	if (info.threadHandle == 0) {
		return;
	}
	const pthread_t thread = static_cast<pthread_t>(info.threadHandle);
	if (pthread_equal(thread, pthread_self())) {
		kaLib::Error("Sys_DestroyThread: thread '%s' cannot join itself", info.name);
	}
	info.threadStopRequested.store(true);
	// A thread asleep on an event must wake to see the request.
	for (int i = 0; i < MAX_TRIGGER_EVENTS; i++) {
		Sys_TriggerEvent(i);
	}
	const int error = pthread_join(thread, nullptr);
	if (error != 0) {
		kaLib::Printf("Sys_DestroyThread: cannot join thread '%s': %s\n", info.name, std::strerror(error));
	}
	info.threadHandle = 0;
	info.name[0] = '\0';
	info.threadStopRequested.store(false);
}

bool Sys_IsCurrentThreadStopRequested() {
	return currentThreadInfo != nullptr && currentThreadInfo->threadStopRequested.load();
}

void Sys_EnterCriticalSection(int index) {
	if (index < 0 || index >= MAX_CRITICAL_SECTIONS) {
		kaLib::Printf("Sys_Enter/LeaveCriticalSection: invalid index %d\n", index);
		return;
	}
	const int error = pthread_mutex_lock(&criticalSections[index]);
	if (error != 0) {
		kaLib::Printf("%s: pthread_mutex_lock failed for %d: %s\n", "Sys_EnterCriticalSection", index,
		              std::strerror(error));
		return;
	}
	criticalSectionDepth[index]++;
}

void Sys_LeaveCriticalSection(int index) {
	if (index < 0 || index >= MAX_CRITICAL_SECTIONS) {
		kaLib::Printf("Sys_Enter/LeaveCriticalSection: invalid index %d\n", index);
		return;
	}
	// Unlocking a section this thread does not hold is refused here, as the recursive mutex would
	// refuse it, without handing the mutex a call the thread checkers treat as a fault.
	const int error = criticalSectionDepth[index] > 0 ? pthread_mutex_unlock(&criticalSections[index]) : EPERM;
	if (error == 0) {
		criticalSectionDepth[index]--;
	} else {
		kaLib::Printf("%s: pthread_mutex_unlock failed for %d: %s\n", "Sys_LeaveCriticalSection", index,
		              std::strerror(error));
	}
}

void Sys_WaitForEvent(int index) {
	if (!ValidEventIndex("Sys_WaitForEvent", index)) {
		return;
	}
	triggerEvent_t &event = TriggerEvents()[index];
	std::unique_lock<std::mutex> lock(event.mutex);
	event.signal.wait(lock, [&event] { return event.signalled; });
	event.signalled = false;
}

bool Sys_TimedWaitForEvent(int index, int timeoutMsec) {
	if (!ValidEventIndex("Sys_TimedWaitForEvent", index)) {
		return false;
	}
	triggerEvent_t &event = TriggerEvents()[index];
	// An absolute time point on the monotonic clock: spurious wake-ups do not stretch the wait.
	const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMsec > 0 ? timeoutMsec : 0);
	std::unique_lock<std::mutex> lock(event.mutex);
	if (!event.signal.wait_until(lock, until, [&event] { return event.signalled; })) {
		return false;
	}
	event.signalled = false;
	return true;
}

void Sys_TriggerEvent(int index) {
	if (!ValidEventIndex("Sys_TriggerEvent", index)) {
		return;
	}
	triggerEvent_t &event = TriggerEvents()[index];
	{
		std::lock_guard<std::mutex> lock(event.mutex);
		event.signalled = true;
	}
	event.signal.notify_one();
}

void Sys_StartAsyncThread(void (*async)(), int (*ticNumber)(), int (*nextTicMsec)()) {
	if (async == nullptr || ticNumber == nullptr || nextTicMsec == nullptr) {
		kaLib::Printf("Sys_StartAsyncThread: no tic function\n");
		return;
	}
	Sys_StopAsyncThread();
	std::lock_guard<std::mutex> lock(asyncThreadLock);
	asyncFunction = async;
	asyncTicNumber = ticNumber;
	asyncNextTicMsec = nextTicMsec;
	Sys_CreateThread(AsyncThreadMain, nullptr, THREAD_HIGHEST, asyncThreadInfo, "Async", nullptr, nullptr);
}

void Sys_StopAsyncThread() {
	if (currentThreadInfo == &asyncThreadInfo) {
		// Called from a tic (a quit while the tic ran): the thread ends once the tic returns.
		asyncThreadInfo.threadStopRequested.store(true);
		return;
	}
	std::lock_guard<std::mutex> lock(asyncThreadLock);
	Sys_DestroyThread(asyncThreadInfo);
}
