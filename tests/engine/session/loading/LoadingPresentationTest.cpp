// The loading presentation trace (its summary lines, driven by a scripted clock) and the loading
// frame pacer (its intervals and refresh targets, with the display and cap scripted).

#include <string>

#include <gtest/gtest.h>

#include "engine/common/CommonCVars.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/session/Session.h"
#include "engine/session/loading/LoadingPresentation.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The clock handed to the trace is a plain function pointer and cannot carry state, so the
// scripted time lives in this variable.
double nowMsec = 0.0;
double LoadingPresentationScriptedClock() { return nowMsec; }

// Resumes one character after each match, so the result is the number of places where the text
// begins.
size_t LoadingPresentationCount(const std::string &text, const std::string &what) {
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

// Drives the trace by hand: Begin and End read the scripted clock, while presented frames carry
// their own times. The trace's state outlives a test, so it is flushed both before and after each
// one.
class LoadingPresentationTraceTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		LoadingPresentation_SetClock(LoadingPresentationScriptedClock);
		nowMsec = 1000.0;
		// Whatever an earlier test left is reported and forgotten here.
		SetLevel(0);
		LoadingPresentation_Begin("reset");
		Common().Clear();
	}
	void TearDown() override {
		// With the level at 0 the closing Begin reports what is pending without starting a new
		// trace. It comes before the clock is handed back, so it still runs on scripted time.
		SetLevel(0);
		LoadingPresentation_Begin("reset");
		LoadingPresentation_SetClock(nullptr);
	}

	static void SetLevel(int level) { cvarSystem->SetCVarInteger("com_loadingFrameTrace", level); }

	ScopedConsoleSystems console;

	// A frame that began drawMsec before it was shown at `at`.
	static void Present(double at, double drawMsec = 5.0) { LoadingPresentation_Presented(at - drawMsec, at); }

	static void EndAt(double at) {
		// End takes no time argument, so the clock has to be set before the call; BeginAt does the
		// same.
		nowMsec = at;
		LoadingPresentation_End();
	}
	static void BeginAt(double at, const char *kind) {
		nowMsec = at;
		LoadingPresentation_Begin(kind);
	}
};

// Frames at +10, +30 and +90, the end at +100, one frame at +150, reported by the next Begin at +300.
TEST_F(LoadingPresentationTraceTest, ReportsLoadAndHandoffAtTheNextBegin) {
	for (int level : {1, 2}) { // without a stall sampler level 2 reports what level 1 does
		SCOPED_TRACE(level);
		SetLevel(level);
		Common().Clear();
		// The load has two intervals, 20 and 60; the wait for the first frame is given apart as
		// first=10. The p50 index is 0.5 * 1 + 0.5 = 1, so even the median reads 60. The tail is
		// the 50 ms from the end to the next frame.
		BeginAt(1000.0, "map");
		Present(1010.0);
		Present(1030.0);
		Present(1090.0);
		EndAt(1100.0);
		Present(1150.0);
		// The end alone prints nothing, because the handoff that follows it belongs to the same
		// report.
		EXPECT_EQ(Common().Output(), "");

		// The handoff counts from the end at 1100 and this Begin closes it like a frame, giving 50
		// and 150 ms. A gap's position is where it starts, so 150 is at +50. The 50 ms one is
		// listed as a gap but is not over 50.
		BeginAt(1300.0, "init");
		EXPECT_EQ(Common().Output(),
		          "LOADING_FRAMES kind=map msec=100 frames=3 interval p50=60.0 p95=60.0 p99=60.0 max=60.0 "
		          "over25=1 over50=1 over100=0 draw p50=5.00 p95=5.00 first=10.0 tail=50.0\n"
		          "LOADING_GAP kind=map msec=60.0 at=+30\n"
		          "LOADING_HANDOFF kind=map frames=2 interval p50=150.0 p95=150.0 max=150.0 over50=1\n"
		          "LOADING_HANDOFF_GAP kind=map msec=150.0 at=+50\n"
		          "LOADING_HANDOFF_GAP kind=map msec=50.0 at=+0\n");
	}
}

TEST_F(LoadingPresentationTraceTest, LoadWithoutFramesReportsNoFirstFrameAndNoTail) {
	SetLevel(1);
	BeginAt(1000.0, "map");
	// No frame came after the end either, so the tail is -1 as well. The Begin 20 ms later still
	// counts as the handoff's one frame.
	EndAt(1400.0);
	BeginAt(1420.0, "map");
	EXPECT_EQ(Common().Output(),
	          "LOADING_FRAMES kind=map msec=400 frames=0 interval p50=0.0 p95=0.0 p99=0.0 max=0.0 over25=0 "
	          "over50=0 over100=0 draw p50=0.00 p95=0.00 first=-1.0 tail=-1.0\n"
	          "LOADING_HANDOFF kind=map frames=1 interval p50=20.0 p95=20.0 max=20.0 over50=0\n");
}

TEST_F(LoadingPresentationTraceTest, HandoffIsReportedTwoSecondsAfterTheEnd) {
	SetLevel(1);
	BeginAt(1000.0, "init");
	Present(1010.0);
	EndAt(1020.0);
	Present(2000.0);
	// This frame is 1999 ms after the end at 1020, one short of the limit, so the trace must stay
	// silent. The next one, at exactly 2000 ms, triggers the report.
	Present(3019.0);
	EXPECT_EQ(Common().Output(), "");
	Present(3020.0);
	const std::string report = Common().Output();
	EXPECT_EQ(LoadingPresentationCount(report, "LOADING_FRAMES kind=init msec=20 frames=1 "), 1u) << report;
	// The handoff intervals are 980, 1019 and 1 ms. Sorted, the median is 980 and index 0.95 * 2 +
	// 0.5, cut to 2, gives 1019.
	EXPECT_NE(report.find("LOADING_HANDOFF kind=init frames=3 interval p50=980.0 p95=1019.0 max=1019.0 over50=2\n"),
	          std::string::npos)
	    << report;
	EXPECT_NE(report.find("tail=980.0\n"), std::string::npos) << report;

	// The trace is closed: later frames and the next Begin report nothing more.
	Common().Clear();
	Present(3100.0);
	SetLevel(0);
	BeginAt(3200.0, "map");
	EXPECT_EQ(Common().Output(), "");
}

TEST_F(LoadingPresentationTraceTest, TracesNothingWhenOff) {
	SetLevel(0);
	BeginAt(1000.0, "map");
	Present(1010.0);
	EndAt(1020.0);
	Present(1030.0);
	// Turning the trace on now must not bring back the load that ran while it was off.
	SetLevel(1);
	BeginAt(1040.0, "map");
	EXPECT_EQ(Common().Output(), "");
}

TEST_F(LoadingPresentationTraceTest, BeginWhileActiveDropsTheLoadSilently) {
	SetLevel(1);
	BeginAt(1000.0, "init");
	Present(1010.0);
	// The first load never reached its end, so there is nothing complete to report. Its frame at
	// 1010 must not leak into the new load, whose length and first frame count from 1050.
	BeginAt(1050.0, "map");
	EXPECT_EQ(Common().Output(), "");
	Present(1060.0);
	EndAt(1070.0);
	BeginAt(1080.0, "map");
	const std::string report = Common().Output();
	EXPECT_EQ(LoadingPresentationCount(report, "LOADING_FRAMES"), 1u) << report;
	EXPECT_NE(report.find("LOADING_FRAMES kind=map msec=20 frames=1 "), std::string::npos) << report;
	EXPECT_NE(report.find("first=10.0 "), std::string::npos) << report;
}

TEST_F(LoadingPresentationTraceTest, PrintsOnlyTheLongestGapsLongestFirst) {
	SetLevel(1);
	BeginAt(1000.0, "map");
	double at = 1001.0;
	Present(at);
	// Fourteen gaps exceed the twelve lines allowed for a load, so 31 and 32 fall out and 33 is
	// the shortest one printed.
	for (int i = 1; i <= 14; i++) { // gaps of 31 ... 44 ms
		at += 30.0 + i;
		Present(at);
	}
	EndAt(at);
	// Ten gaps against eight lines: 26 and 27 fall out. The 35 ms gap starts after those of 26 to
	// 34 ms, which add up to 270, hence its position.
	for (int i = 1; i <= 10; i++) { // handoff gaps of 26 ... 35 ms
		at += 25.0 + i;
		Present(at);
	}
	BeginAt(at + 10.0, "map");
	const std::string report = Common().Output();
	EXPECT_EQ(LoadingPresentationCount(report, "LOADING_GAP "), 12u) << report;
	EXPECT_EQ(LoadingPresentationCount(report, "LOADING_HANDOFF_GAP "), 8u) << report;
	EXPECT_LT(report.find("LOADING_GAP kind=map msec=44.0 "), report.find("LOADING_GAP kind=map msec=43.0 "));
	EXPECT_EQ(report.find("LOADING_GAP kind=map msec=32.0 "), std::string::npos) << report;
	EXPECT_NE(report.find("LOADING_GAP kind=map msec=33.0 "), std::string::npos) << report;
	EXPECT_LT(report.find("LOADING_HANDOFF_GAP kind=map msec=35.0 at=+270\n"),
	          report.find("LOADING_HANDOFF_GAP kind=map msec=34.0 "))
	    << report;
	EXPECT_EQ(report.find("LOADING_HANDOFF_GAP kind=map msec=27.0 "), std::string::npos) << report;
	// The last interval, 10 ms, is no gap.
	EXPECT_NE(report.find("LOADING_HANDOFF kind=map frames=11 "), std::string::npos) << report;
}

TEST_F(LoadingPresentationTraceTest, PercentilesRoundTheirIndex) {
	SetLevel(1);
	BeginAt(1000.0, "map");
	// Intervals 1 ... 20 ms; draw costs 1 ... 21 ms.
	double at = 1001.0;
	// Twenty-one frames make twenty intervals. The last step of 21 ms only leads up to the end,
	// not to another frame, so the longest interval stays 20.
	for (int i = 1; i <= 21; i++) {
		Present(at, i);
		at += i;
	}
	EndAt(at);
	BeginAt(at, "map");
	// p50 index 9.5 + 0.5 = 10, p95 index 18.05 + 0.5 -> 18, p99 index 18.81 + 0.5 -> 19.
	EXPECT_NE(Common().Output().find("interval p50=11.0 p95=19.0 p99=20.0 max=20.0 "), std::string::npos)
	    << Common().Output();
	// There is one more draw cost than there are intervals. Of 21 values, p50 takes index 10 and
	// p95 index 0.95 * 20 + 0.5, cut to 19, which are 11 and 20 ms.
	EXPECT_NE(Common().Output().find("draw p50=11.00 p95=20.00 "), std::string::npos) << Common().Output();
}

// ---- the pacer ----

float refreshHz = 0.0f;
// Time stands still in this host. The pacer tests pass begin and end times themselves, so no real
// clock or sleep affects them.
double Ticks() { return 0.0; }
double TicksPerSecond() { return 1000.0; }
int LoadingPresentationMilliseconds() { return 0; }
void LoadingPresentationSleepNanoseconds(uint64_t) {}
void LoadingPresentationSleepMilliseconds(int) {}
bool LoadingPresentationWindowShown() { return true; }
float LoadingPresentationRefreshHz() { return refreshHz; }
bool LoadingPresentationNoVRPacing() { return false; }
void LoadingPresentationBeginNativeInput(uint64_t) {}

// The entries are matched by position. Several share a signature, such as the two that return
// bool, so swapping them would compile without a complaint.
const presentationHost_t loadingPresentationScriptedHost = {
	Ticks, TicksPerSecond, LoadingPresentationMilliseconds, LoadingPresentationSleepNanoseconds, LoadingPresentationSleepMilliseconds,
	LoadingPresentationWindowShown, LoadingPresentationRefreshHz, LoadingPresentationNoVRPacing, LoadingPresentationBeginNativeInput,
};

class LoadingFramePacerTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		Common_SetPresentationHost(&loadingPresentationScriptedHost);
	}
	// The host, the refresh rate and the cap are global and would otherwise carry over into later
	// tests.
	void TearDown() override {
		Common_SetPresentationHost(nullptr);
		refreshHz = 0.0f;
		com_maxfps.SetInteger(0);
	}

	ScopedConsoleSystems console;

	// The rate and the cap are set before Reset, which samples them; changing them afterwards
	// would not reach the returned pacer.
	velmor::LoadingFramePacer Pacer(float hz, int cap) {
		refreshHz = hz;
		com_maxfps.SetInteger(cap);
		velmor::LoadingFramePacer pacer;
		pacer.Reset();
		return pacer;
	}

	// Refreshes costing costMsec each, one every 100 ms, after the first whose cost is not counted.
	static void Refresh(velmor::LoadingFramePacer &pacer, double costMsec, int count) {
		for (int i = 0; i < count; i++) {
			// The begin time is derived from the pacer's own call count, so time keeps rising when
			// a test calls this several times with different costs.
			const double begin = 1000.0 + 100.0 * pacer.presentedCalls;
			pacer.Presented(begin, begin + costMsec);
		}
	}
};

TEST_F(LoadingFramePacerTest, ResetSamplesDisplayAndCap) {
	struct Case {
		float hz;
		int cap;
		double refresh;
		double interval;
	};
	// The interval is a whole number of refresh periods: one at 60 Hz, two at 144, three at 240. A
	// cap may only lengthen it. At 144 Hz, two periods would give 72 frames a second, above a cap
	// of 60, so three are used.
	const Case cases[] = {
	    {60.0f, 0, 60.0, 1000.0 / 60.0},   {144.0f, 0, 144.0, 2000.0 / 144.0}, {240.0f, 0, 240.0, 12.5},
	    {60.0f, 30, 60.0, 2000.0 / 60.0},  {144.0f, 60, 144.0, 3000.0 / 144.0},
	    {0.0f, 0, 60.0, 1000.0 / 60.0},    // unknown display
	    {1.0f, 0, 60.0, 1000.0 / 60.0},    // nonsense rate
	    {120.0f, 200, 120.0, 2000.0 / 120.0}, // a cap above the pace changes nothing
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.hz << " Hz, cap " << c.cap);
		velmor::LoadingFramePacer pacer = Pacer(c.hz, c.cap);
		EXPECT_DOUBLE_EQ(pacer.loadingRefreshHz, c.refresh);
		EXPECT_EQ(pacer.loadingPresentationCap, c.cap);
		EXPECT_NEAR(pacer.loadingFrameIntervalMsec, c.interval, 1e-9);
		EXPECT_FALSE(pacer.nextPresentValid);
		EXPECT_EQ(pacer.presentedCalls, 0);
	}
}

TEST_F(LoadingFramePacerTest, ResetForgetsEarlierCosts) {
	velmor::LoadingFramePacer pacer = Pacer(144.0f, 0);
	// Six refreshes give five counted costs of 30 ms, enough to stretch the interval well past its
	// start value. Without that the Reset below would prove nothing.
	Refresh(pacer, 30.0, 6);
	ASSERT_GT(pacer.loadingFrameIntervalMsec, 50.0);
	pacer.Reset();
	EXPECT_EQ(pacer.costSamples, 0);
	EXPECT_DOUBLE_EQ(pacer.medianCostMsec, 0.0);
	EXPECT_NEAR(pacer.loadingFrameIntervalMsec, 2000.0 / 144.0, 1e-9);
	EXPECT_FALSE(pacer.nextPresentValid);
}

TEST_F(LoadingFramePacerTest, FirstRefreshAndTwoCostsChangeNothing) {
	velmor::LoadingFramePacer pacer = Pacer(60.0f, 0);
	Refresh(pacer, 40.0, 3); // the first is not counted, and two costs have no median
	EXPECT_EQ(pacer.costSamples, 2);
	EXPECT_DOUBLE_EQ(pacer.medianCostMsec, 0.0);
	EXPECT_NEAR(pacer.loadingFrameIntervalMsec, 1000.0 / 60.0, 1e-9);
	// The third counted cost gives a median of 40 ms. A refresh may take 40 % of the interval, so
	// the interval becomes 40 / 0.4 = 100 ms.
	Refresh(pacer, 40.0, 1);
	EXPECT_NEAR(pacer.medianCostMsec, 40.0, 1e-9);
	EXPECT_NEAR(pacer.loadingFrameIntervalMsec, 100.0, 1e-9);
}

TEST_F(LoadingFramePacerTest, SlowsDownAtFortyPercentAndSpeedsUpOnlyBelowThirtySix) {
	velmor::LoadingFramePacer pacer = Pacer(144.0f, 0);
	const double period = 1000.0 / 144.0;
	// Three periods are 20.8 ms, of which 40 % is 8.3, so 6 ms fits there.
	Refresh(pacer, 6.0, 4); // 6 ms exceeds 40 % of two periods (5.56 ms)
	EXPECT_NEAR(pacer.medianCostMsec, 6.0, 1e-9);
	EXPECT_NEAR(pacer.loadingFrameIntervalMsec, 3 * period, 1e-9);

	Refresh(pacer, 5.2, 5); // fits 40 % of two periods, but not 36 %
	EXPECT_NEAR(pacer.medianCostMsec, 5.2, 1e-9);
	EXPECT_NEAR(pacer.loadingFrameIntervalMsec, 3 * period, 1e-9);

	// The bar for speeding up is 36 % of two periods, 5.0 ms, and 4.9 passes. The median must also
	// forget old costs: over all 13 counted so far it would still be 5.2.
	Refresh(pacer, 4.9, 5);
	EXPECT_NEAR(pacer.loadingFrameIntervalMsec, 2 * period, 1e-9);
}

TEST_F(LoadingFramePacerTest, CostsPastTheCeilingSetTheIntervalExactly) {
	velmor::LoadingFramePacer pacer = Pacer(60.0f, 0);
	// At 60 Hz, 75 ms is four and a half periods, so the interval is no longer rounded to whole
	// refreshes here.
	Refresh(pacer, 30.0, 4);
	EXPECT_NEAR(pacer.loadingFrameIntervalMsec, 75.0, 1e-9); // 30 / 0.4

	Refresh(pacer, 20.0, 5); // 40 % fits at 50 ms, below 75; 36 % only at 20 / 0.36
	EXPECT_NEAR(pacer.loadingFrameIntervalMsec, 20.0 / 0.36, 1e-9);
}

TEST_F(LoadingFramePacerTest, NegativeCostsCountAsZero) {
	velmor::LoadingFramePacer pacer = Pacer(60.0f, 0);
	pacer.Presented(1000.0, 1001.0);
	for (int i = 0; i < 3; i++) {
		// The end lies 50 ms before the begin. Counted as -50 it would pull the median below zero.
		pacer.Presented(1100.0, 1050.0);
	}
	EXPECT_DOUBLE_EQ(pacer.medianCostMsec, 0.0);
	EXPECT_NEAR(pacer.loadingFrameIntervalMsec, 1000.0 / 60.0, 1e-9);
}

TEST_F(LoadingFramePacerTest, TargetsKeepTheCadenceUntilAStall) {
	velmor::LoadingFramePacer pacer = Pacer(60.0f, 0);
	const double interval = 1000.0 / 60.0;
	// The first target follows the refresh's begin.
	EXPECT_DOUBLE_EQ(pacer.Presented(1000.0, 1001.0), 1000.0 + interval);
	EXPECT_TRUE(pacer.nextPresentValid);
	EXPECT_DOUBLE_EQ(pacer.nextPresentMsec, 1000.0 + interval);

	// Drawn early: the target stays.
	const double due = pacer.nextPresentMsec;
	// The return value is the beat itself, while nextPresentMsec is also pushed to 40 % of an
	// interval after the refresh was shown, so the two differ here.
	EXPECT_DOUBLE_EQ(pacer.Presented(due - 1.0, due), due);
	EXPECT_DOUBLE_EQ(pacer.nextPresentMsec, due + 0.4 * interval); // not before 40 % of an interval

	// Drawn on the beat (a little late): the next beat.
	pacer.nextPresentMsec = due;
	EXPECT_DOUBLE_EQ(pacer.Presented(due + 2.0, due + 3.0), due + interval);
	EXPECT_DOUBLE_EQ(pacer.nextPresentMsec, due + interval);

	// Drawn long after the beat: the cadence restarts from this refresh.
	const double late = pacer.nextPresentMsec + 0.25 * interval + 0.1;
	EXPECT_DOUBLE_EQ(pacer.Presented(late, late + 1.0), late + interval);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
