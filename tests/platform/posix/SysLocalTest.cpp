#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/Sys.h"

namespace VELMOR_FILE_SCOPE {

TEST(SysLocalTest, MillisecondsStartAtZeroAndNeverGoBack) {
	// The first reading is the process's: a program of its own takes it, since any earlier test in
	// this one may already have read the clock.
	const std::string style = GTEST_FLAG_GET(death_test_style);
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    const int first = sys->Milliseconds();
		    int last = first;
		    for (int i = 0; i < 100000; i++) {
			    const int now = sys->Milliseconds();
			    if (now < last) {
				    std::fprintf(stderr, "went back from %d to %d\n", last, now);
				    std::exit(2);
			    }
			    last = now;
		    }
		    std::fprintf(stderr, "first %d\n", first);
		    std::exit(0);
	    },
	    ::testing::ExitedWithCode(0), "^first 0\n$");
	GTEST_FLAG_SET(death_test_style, style);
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

}  // namespace VELMOR_FILE_SCOPE
