#include <gtest/gtest.h>

#include "platform/Sys.h"

TEST(SysLocalTest, MillisecondsStartAtZeroAndNeverGoBack) {
	const int first = sys->Milliseconds();
	EXPECT_EQ(first, 0);
	int last = first;
	for (int i = 0; i < 100000; i++) {
		const int now = sys->Milliseconds();
		ASSERT_GE(now, last);
		last = now;
	}
}

TEST(SysLocalTest, ClockTicksAreMonotonicNanoseconds) {
	EXPECT_EQ(sys->ClockTicksPerSecond(), 1e9);
	double last = sys->GetClockTicks();
	EXPECT_GT(last, 0.0);
	for (int i = 0; i < 1000; i++) {
		const double now = sys->GetClockTicks();
		ASSERT_GE(now, last);
		last = now;
	}
}

TEST(SysLocalTest, ProcessorIdReportsNoFeatures) {
	EXPECT_EQ(sys->GetProcessorId(), CPUID_GENERIC);
	sys->FPU_SetFTZ(true);
	sys->FPU_SetDAZ(true);
}
