#pragma once

#include <atomic>
#include <ctime>

#include "platform/Sys.h"

class kaSysLocal : public kaSys {
public:
	void DebugPrintf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	double GetClockTicks() override;
	double ClockTicksPerSecond() override;
	int Milliseconds() override;
	// The monotonic time at which Milliseconds() first returns msec (in the past when it already
	// did); false when the clock cannot be read.
	bool MillisecondsDeadline(int msec, timespec &deadline);
	int GetProcessorId() override;
	void FPU_SetFTZ(bool enable) override;
	void FPU_SetDAZ(bool enable) override;
	void OpenURL(const char *url, bool quit) override;
	bool LockMemory(void *ptr, int bytes) override;
	bool UnlockMemory(void *ptr, int bytes) override;
	const char *GetProcessorString() override { return Sys_GetProcessorString(); }
	bool QuitSignalPending() override { return Sys_QuitSignalPending(); }

private:
	std::atomic<int> lastMsec{0};
};

extern kaSysLocal sysLocal;
