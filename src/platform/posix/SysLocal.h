#pragma once

#include <atomic>

#include "platform/Sys.h"

class kaSysLocal : public kaSys {
public:
	void DebugPrintf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	double GetClockTicks() override;
	double ClockTicksPerSecond() override;
	int Milliseconds() override;
	int GetProcessorId() override;
	void FPU_SetFTZ(bool enable) override;
	void FPU_SetDAZ(bool enable) override;

private:
	std::atomic<int> lastMsec{0};
};

extern kaSysLocal sysLocal;
