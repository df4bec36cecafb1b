#include "platform/posix/SysLocal.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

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

int kaSysLocal::Milliseconds() {
	timespec ts;
	if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
		return lastMsec.load(std::memory_order_relaxed);
	}
	const long long now = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
	// The first call's reading is the base, so it returns 0.
	static const long long base = now;
	const int msec = static_cast<int>(now - base);
	lastMsec.store(msec, std::memory_order_relaxed);
	return msec;
}

int kaSysLocal::GetProcessorId() {
	return CPUID_GENERIC;
}

void kaSysLocal::FPU_SetFTZ(bool) {
}

void kaSysLocal::FPU_SetDAZ(bool) {
}
