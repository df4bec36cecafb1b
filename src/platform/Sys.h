#pragma once

#include "lib/Lib.h"

// Processor feature bits returned by GetProcessorId.
enum cpuid_t {
	CPUID_NONE = 0x00000,
	CPUID_UNSUPPORTED = 0x00001,
	CPUID_GENERIC = 0x00002
};

// System services of the platform layer, set before any library or game code runs.
class kaSys {
public:
	virtual ~kaSys() = default;

	// Prints to the platform's debug output (standard error here).
	virtual void DebugPrintf(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;

	// Monotonic high-resolution clock; nanoseconds on Linux.
	virtual double GetClockTicks() = 0;
	virtual double ClockTicksPerSecond() = 0;

	// Milliseconds since the first call in the process; never goes back and never fails.
	virtual int Milliseconds() = 0;

	virtual int GetProcessorId() = 0;

	// Flush-to-zero and denormals-are-zero; nothing to do on this platform.
	virtual void FPU_SetFTZ(bool enable) = 0;
	virtual void FPU_SetDAZ(bool enable) = 0;
};

extern kaSys *sys;
