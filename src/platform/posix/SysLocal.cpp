#include "platform/posix/SysLocal.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>


kaSysLocal sysLocal;
kaSys *sys = &sysLocal;

void kaSysLocal::DebugPrintf(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	std::vfprintf(stderr, fmt, args);
	va_end(args);
	std::fflush(stderr);
}

double kaSysLocal::GetClockTicks() {
	timespec ts;
	if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
		return 0.0;
	}
	return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double kaSysLocal::ClockTicksPerSecond() {
	return 1e9;
}

namespace {

// Whole milliseconds of the monotonic clock; -1 when it cannot be read.
long long MonotonicMsec() {
	timespec ts;
	if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
		return -1;
	}
	return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The first reading is the base, so the first Milliseconds() returns 0.
long long BaseMsec() {
	static const long long base = MonotonicMsec();
	return base;
}

} // namespace

int kaSysLocal::Milliseconds() {
	const long long base = BaseMsec();
	const long long now = MonotonicMsec();
	if (now < 0 || base < 0) {
		return lastMsec.load(std::memory_order_relaxed);
	}
	const int msec = static_cast<int>(now - base);
	lastMsec.store(msec, std::memory_order_relaxed);
	return msec;
}

bool kaSysLocal::MillisecondsDeadline(int msec, timespec &deadline) {
	const long long base = BaseMsec();
	const long long now = MonotonicMsec();
	if (now < 0 || base < 0) {
		return false;
	}
	// Counted from the present reading, so the answer stays right after the int clock wraps.
	const int reading = static_cast<int>(now - base);
	const int ahead = static_cast<int>(static_cast<unsigned int>(msec) - static_cast<unsigned int>(reading));
	const long long at = now + ahead;
	deadline.tv_sec = static_cast<time_t>(at / 1000);
	deadline.tv_nsec = static_cast<long>(at % 1000) * 1000000L;
	return true;
}

int kaSysLocal::GetProcessorId() {
	return CPUID_GENERIC;
}

void kaSysLocal::FPU_SetFTZ(bool) {
}

void kaSysLocal::FPU_SetDAZ(bool) {
}

bool kaSysLocal::LockMemory(void *ptr, int bytes) {
	if (ptr == nullptr || bytes <= 0) {
		return false;
	}
	return mlock(ptr, static_cast<size_t>(bytes)) == 0;
}

bool kaSysLocal::UnlockMemory(void *ptr, int bytes) {
	if (ptr == nullptr || bytes <= 0) {
		return false;
	}
	return munlock(ptr, static_cast<size_t>(bytes)) == 0;
}

bool (*Sys_OpenURLPermitted)(const char *url) = nullptr;
void (*Sys_OpenURLFinished)(bool quit) = nullptr;

void kaSysLocal::OpenURL(const char *url, bool quit) {
	if (Sys_OpenURLPermitted == nullptr || url == nullptr || !Sys_OpenURLPermitted(url)) {
		return;
	}
	// The URL goes to the opener as one argument, never through a shell. The opener runs in a
	// grandchild so the engine has no child left to reap.
	char opener[] = "xdg-open";
	char *argv[] = {opener, const_cast<char *>(url), nullptr};
	const pid_t child = fork();
	if (child == 0) {
		if (fork() == 0) {
			execvp(opener, argv);
			_exit(127);
		}
		_exit(0);
	}
	if (child > 0) {
		waitpid(child, nullptr, 0);
	}
	if (Sys_OpenURLFinished != nullptr) {
		Sys_OpenURLFinished(quit);
	}
}
