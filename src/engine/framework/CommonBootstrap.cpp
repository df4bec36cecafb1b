/*
 * Provides the initial common object, which writes straight to the standard streams. Printf goes
 * through VPrintf, which flushes prints queued by other threads before its own text. Warnings are
 * also collected, while errors end in an exception or in process exit.
 */
#include "engine/framework/CommonBootstrap.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/framework/Exception.h"

namespace {

const int MESSAGE_SIZE = 4096;

kaCommonBootstrap commonBootstrap;

} // namespace

// The address is a constant, so the pointer is set before constructors run at start-up.
kaCommon *common = &commonBootstrap;

kaCommonBootstrap::kaCommonBootstrap() {
	std::thread::id unknown;
	// Succeeds only while no thread is recorded, so later instances leave the main thread
	// unchanged.
	com_mainThreadId.compare_exchange_strong(unknown, std::this_thread::get_id());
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
	// A queued warning is neither printed nor listed by this call.
	if (Common_QueueOffMainThread(true, text)) {
		return;
	}
	Printf("^3WARNING: ^1%s\n", text);
	// Only the main thread gets here, so the list needs no lock.
	if (warnings.Num() >= MAX_WARNING_LIST) {
		return;
	}
	// Repeated warnings are printed each time but listed once.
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
	// Bypasses Printf, so queued prints are not flushed here.
	std::fprintf(stderr, "********************\nFATAL: %s\n********************\n", text);
	std::exit(1);
}
