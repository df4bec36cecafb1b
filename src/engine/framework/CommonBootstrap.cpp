#include "engine/framework/CommonBootstrap.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/framework/Exception.h"

namespace {

const int MESSAGE_SIZE = 4096;
// Prints beyond this are dropped until the main thread catches up, so a worker that warns in a
// loop cannot exhaust memory.
const int MAX_QUEUED_PRINTS = 1024;

struct queuedPrint_t {
	bool isWarning = false;
	kaStr text;
};

// Constant-initialised, so they are usable by any static initialiser that prints.
std::atomic<std::thread::id> com_mainThreadId{};
std::mutex com_offMainThreadMutex;
std::atomic<bool> com_offMainThreadPending{false};
kaList<queuedPrint_t> com_offMainThreadPrints;

bool MainThreadKnown() {
	return com_mainThreadId.load() != std::thread::id();
}

bool OnMainThread() {
	return com_mainThreadId.load() == std::this_thread::get_id();
}

kaCommonBootstrap commonBootstrap;

} // namespace

kaCommon *common = &commonBootstrap;

kaCommonBootstrap::kaCommonBootstrap() {
	std::thread::id unknown;
	com_mainThreadId.compare_exchange_strong(unknown, std::this_thread::get_id());
}

bool Common_QueueOffMainThread(bool isWarning, const char *text) {
	if (!MainThreadKnown() || OnMainThread()) {
		return false;
	}
	std::lock_guard<std::mutex> lock(com_offMainThreadMutex);
	if (com_offMainThreadPrints.Num() < MAX_QUEUED_PRINTS) {
		queuedPrint_t &print = com_offMainThreadPrints.Alloc();
		print.isWarning = isWarning;
		print.text = text != nullptr ? text : "";
	}
	com_offMainThreadPending.store(true);
	return true;
}

void Common_FlushOffMainThreadPrints() {
	if (!com_offMainThreadPending.load() || (MainThreadKnown() && !OnMainThread())) {
		return;
	}
	kaList<queuedPrint_t> prints;
	{
		std::lock_guard<std::mutex> lock(com_offMainThreadMutex);
		prints.Swap(com_offMainThreadPrints);
		com_offMainThreadPending.store(false);
	}
	// Printed outside the lock: printing may queue again from this thread's callees.
	for (int i = 0; i < prints.Num(); i++) {
		if (prints[i].isWarning) {
			common->Warning("%s", prints[i].text.c_str());
		} else {
			common->Printf("%s", prints[i].text.c_str());
		}
	}
}

void kaCommonBootstrap::Printf(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	VPrintf(fmt, args);
	va_end(args);
}

void kaCommonBootstrap::VPrintf(const char *fmt, va_list args) {
	char text[MESSAGE_SIZE];
	kaStr::vsnPrintf(text, sizeof(text), fmt, args);
	Common_FlushOffMainThreadPrints();
	std::fputs(text, stdout);
	std::fflush(stdout);
}

void kaCommonBootstrap::DPrintf(const char *, ...) {
}

void kaCommonBootstrap::Warning(const char *fmt, ...) {
	char text[MESSAGE_SIZE];
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(text, sizeof(text), fmt, args);
	va_end(args);
	if (Common_QueueOffMainThread(true, text)) {
		return;
	}
	Printf("^3WARNING: ^1%s\n", text);
	// Only the main thread gets here, so the list needs no lock.
	if (warnings.Num() >= MAX_WARNING_LIST) {
		return;
	}
	for (int i = 0; i < warnings.Num(); i++) {
		if (warnings[i].Cmp(text) == 0) {
			return;
		}
	}
	warnings.Append(kaStr(text));
}

void kaCommonBootstrap::DWarning(const char *, ...) {
}

void kaCommonBootstrap::Error(const char *fmt, ...) {
	char text[MESSAGE_SIZE];
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(text, sizeof(text), fmt, args);
	va_end(args);
	Printf("********************\nERROR: %s\n********************\n", text);
	throw kaException(text);
}

void kaCommonBootstrap::FatalError(const char *fmt, ...) {
	char text[MESSAGE_SIZE];
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(text, sizeof(text), fmt, args);
	va_end(args);
	std::fprintf(stderr, "********************\nFATAL: %s\n********************\n", text);
	std::exit(1);
}
