// The platform's thread calls the renderer's code names (the light-grid bake's workers), made inside
// the module: the host's service table carries no thread slots, and the module must never bind to a
// name of the program. The critical sections stay the program's (RendererModuleEngine.cpp).

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"

namespace {

// Points at the creator's xthreadInfo in threads started by Sys_CreateThread here; in other
// threads it stays null, so they never see a stop request.
thread_local xthreadInfo *moduleThreadInfo = nullptr;

// Heap block that carries the arguments across pthread_create. The new thread deletes it; if
// creation fails, the creator does.
struct moduleThreadStart_t {
	xthread_t function;
	void *parameter;
	xthreadInfo *info;
	// Linux limits a thread name to 16 bytes with the terminator, so longer names are cut here for
	// the system while info.name can keep more.
	char systemName[16];
};

void *ModuleThreadMain(void *argument) {
	moduleThreadStart_t *start = static_cast<moduleThreadStart_t *>(argument);
	pthread_setname_np(pthread_self(), start->systemName);
	moduleThreadInfo = start->info;
	const xthread_t function = start->function;
	void *parameter = start->parameter;
	delete start;
	function(parameter);
	return nullptr;
}

} // namespace

void Sys_CreateThread(xthread_t function, void *parameter, xthreadPriority, xthreadInfo &info, const char *name,
                      xthreadInfo *threadTable[MAX_THREADS], int *threadCount) {
	name = name != nullptr ? name : "";
	// A nonzero handle belongs to a thread not yet joined; starting over it would lose the only
	// way to join that thread.
	if (info.threadHandle != 0 || function == nullptr) {
		kaLib::Printf("Sys_CreateThread: cannot start thread '%s'\n", name);
		return;
	}
	kaStr::Copynz(info.name, name, xthreadInfo::MAX_NAME);
	// Cleared before the thread exists, so it cannot start by reading a stop request left from
	// earlier use.
	info.threadStopRequested.store(false);
	moduleThreadStart_t *start = new moduleThreadStart_t{function, parameter, &info, {}};
	kaStr::Copynz(start->systemName, name, sizeof(start->systemName));
	pthread_t thread;
	const int error = pthread_create(&thread, nullptr, ModuleThreadMain, start);
	if (error != 0) {
		delete start;
		kaLib::Printf("Sys_CreateThread: cannot start thread '%s': %s\n", name, std::strerror(error));
		return;
	}
	info.threadHandle = static_cast<uintptr_t>(thread);
	// With no table, or a full one, the thread still runs and is merely not listed.
	if (threadTable != nullptr && threadCount != nullptr && *threadCount >= 0 && *threadCount < MAX_THREADS) {
		threadTable[(*threadCount)++] = &info;
	}
}

// Stopping is cooperative: this sets the flag, then blocks until the thread's function returns. A
// zero handle makes a repeated call do nothing.
void Sys_DestroyThread(xthreadInfo &info) {
	if (info.threadHandle == 0) {
		return;
	}
	const pthread_t thread = static_cast<pthread_t>(info.threadHandle);
	if (pthread_equal(thread, pthread_self())) {
		kaLib::Error("Sys_DestroyThread: thread '%s' cannot join itself", info.name);
	}
	info.threadStopRequested.store(true);
	pthread_join(thread, nullptr);
	info.threadHandle = 0;
	info.name[0] = '\0';
	info.threadStopRequested.store(false);
}

bool Sys_IsCurrentThreadStopRequested() {
	return moduleThreadInfo != nullptr && moduleThreadInfo->threadStopRequested.load();
}

void Sys_Sleep(int msec) {
	if (msec <= 0) {
		return;
	}
	// For example, 1500 ms becomes 1 s and 500000000 ns, which keeps the nanoseconds below one
	// second as nanosleep requires.
	timespec delay = {msec / 1000, long(msec % 1000) * 1000000L};
	// On a signal nanosleep writes the remaining time back into delay, so the loop sleeps only the
	// rest.
	while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
	}
}
