// The session's frame-pacing record, its summary lines and its two commands, driven by a scripted
// presentation clock: each frame starts at a chosen millisecond.

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/FramePacing.h"
#include "engine/session/Session.h"
#include "engine/session/SessionLocal.h"
#include "lib/text/CmdArgs.h"
#include "platform/SDLWindow.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A clock whose ticks are milliseconds.
double framePacingClockMsec = 0.0;
// Replaces the presentation clock with a number the tests set, plays frames against it and reads
// sessLocal.framePacingStats and the printed lines. Frame moves the clock, begins a presentation
// frame and then updates the record; Frames repeats that at an even interval. An interval needs
// two starts, so the first frame after a reset gives no sample. The clock, the tic counters, the
// cvars and the record are all global, which is why SetUp and TearDown both reset shared state.
double ClockTicks() { return framePacingClockMsec; }
// 1000 ticks a second make one tick one millisecond, so the numbers in the tests read directly as
// milliseconds.
double ClockRate() { return 1000.0; }
int Milliseconds() { return 0; }
// Returns at once and leaves the scripted clock alone, so a wait cannot change an interval the
// test has chosen.
void SleepNanoseconds(uint64_t) {}
void SleepMilliseconds(int) {}
bool WindowShown() { return true; }
float RefreshHz() { return 0.0f; }
bool NoVRPacing() { return false; }
void BeginNativeInput(uint64_t) {}

// The entries are matched by position. ClockTicks and ClockRate have the same signature, as do
// WindowShown and NoVRPacing, so swapping such a pair would still compile.
const presentationHost_t framePacingScriptedHost = {
	ClockTicks, ClockRate, Milliseconds, SleepNanoseconds, SleepMilliseconds,
	WindowShown, RefreshHz, NoVRPacing, BeginNativeInput,
};

// Searches on from one character past each match, so overlapping matches would count too.
size_t Count(const std::string &text, const std::string &what) {
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

class FramePacingTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		framePacingClockMsec = 0.0;
		// The host goes in ahead of the reset, so any clock the reset may read is the scripted
		// one.
		Common_SetPresentationHost(&framePacingScriptedHost);
		Common_ResetPresentationState();
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::client.active = false;
		com_maxfps.SetInteger(0);
		com_showFramePacing.SetInteger(0);
		cvarSystem->SetCVarInteger("r_swapInterval", 0);
		sdlWindowState.refreshHz = 0.0f;
		com_ticNumber.store(0);
		sessLocal.latchedTic = 0;
		sessLocal.ResetFramePacingStats();
	}
	void TearDown() override {
		Common_SetPresentationHost(nullptr);
		Common_ResetPresentationState();
		sdlWindowState.refreshHz = 0.0f;
		// One test fills this entry by hand; left in place, its 16 ms could turn up in a later
		// test's record.
		com_asyncStats[0] = {};
		com_ticNumber.store(0);
		kaAsyncNetwork::server.active = false;
		sessLocal.latchedTic = 0;
		sessLocal.ResetFramePacingStats();
	}

	// One session frame whose presentation started at startMsec.
	static void Frame(double startMsec, int planned = 0, int actual = 0, int gameTics = 0) {
		// The clock has to move first, since the presentation frame takes its start from it and
		// the update then measures from that start.
		framePacingClockMsec = startMsec;
		velMor_BeginPacedPresentationFrame();
		sessLocal.UpdateFramePacingStats(planned, actual, gameTics);
	}
	// count intervals of msec each, after a first frame that only starts the clock.
	static void Frames(int count, double msec, int planned = 0) {
		// Continues from the current clock so that calls can be chained: 98 intervals of 10 ms and
		// then 2 of 100 ms make 100 samples. A clock at 0 is replaced by 1000, because a start of
		// 0 counts as no presentation frame.
		double start = framePacingClockMsec > 0.0 ? framePacingClockMsec : 1000.0;
		// After a reset there is no earlier start, so one extra frame supplies it and count stays
		// the exact number of new samples.
		if (sessLocal.framePacingPrevFrameStartMsec <= 0.0) {
			Frame(start, planned);
		}
		for (int i = 0; i < count; i++) {
			start += msec;
			Frame(start, planned);
		}
	}
	// Calls the handler directly with the tokenized text, so the command need not be registered.
	static void Command(const char *text, void (*handler)(const kaCmdArgs &)) {
		kaCmdArgs args;
		args.TokenizeString(text, false);
		handler(args);
	}

	// A reference to the live record, so checks see each update without fetching it again. It is
	// const; a test that plants values writes through sessLocal.
	const velmorFramePacingStats_t &stats = sessLocal.framePacingStats;
	ScopedConsoleSystems console;
};

// Words after the command name become the label, so "before run" must turn up in the pacing line
// and in the throttle line alike.
TEST_F(FramePacingTest, SnapshotWithoutSamplesIsUnavailable) {
	struct snapshotCase_t {
		const char *command;
		const char *line;
		const char *throttle;
	};
	const snapshotCase_t cases[] = {
		{"framePacingSnapshot", "Frame pacing snapshot unavailable: no samples collected yet\n",
		 "Presentation throttle snapshot: no waits\n"},
		{"framePacingSnapshot before run", "Frame pacing snapshot before run unavailable: no samples collected yet\n",
		 "Presentation throttle snapshot before run: no waits\n"},
	};
	for (const snapshotCase_t &c : cases) {
		Common().Clear();
		Command(c.command, Session_FramePacingSnapshot_f);
		const std::string out = Common().Output();
		// rfind with position 0 tests that the output starts with the line, so the pacing line
		// must come first.
		EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
		EXPECT_NE(out.find(c.throttle), std::string::npos) << out;
		EXPECT_NE(out.find("Presentation latency snapshot"), std::string::npos) << out;
	}

	// The common object's snapshot reaches the same record.
	Common().Clear();
	velMor_PrintFramePacingSnapshot("final");
	EXPECT_EQ(Common().Output(), "Frame pacing snapshot final unavailable: no samples collected yet\n");
}

// The expected line takes its async figures from entry 0: 16 ms, and 1000 / 16 = 62.5 Hz. The
// record is valid, yet the bound stays at collecting because there is no interval.
TEST_F(FramePacingTest, AsyncTimingAloneMakesTheRecordValid) {
	com_asyncStats[0] = {};
	com_asyncStats[0].milliseconds = 100;
	com_asyncStats[0].deltaMsec = 16;
	com_ticNumber.store(1);
	Frame(0.0); // no presentation frame yet
	EXPECT_TRUE(stats.valid);
	EXPECT_EQ(stats.sampleCount, 0);

	Common().Clear();
	sessLocal.PrintFramePacingSnapshot(nullptr);
	EXPECT_EQ(Common().Output(),
	          "Frame pacing snapshot (SP): bound=collecting, samples=0, present=0.00 ms (0.0 Hz), p50=0.00 ms, "
	          "p95=0.00 ms, p99=0.00 ms, max=0.00 ms, async=16.00 ms (62.5 Hz), ticDelta/frame=0.00, "
	          "gameTics/frame=0.00, wait overshoot=0.00 ms, wake jitter=0.00 ms, swapInterval=0, cap=0, "
	          "refresh=0.0 Hz\n");
}

// Fine buckets are 0.05 ms wide, so 16.7 ms lands in bucket 334. Its upper edge is 16.75 ms, but a
// percentile is capped at the longest frame, which makes all three equal to 16.7.
TEST_F(FramePacingTest, OneSampleGivesThreeEqualPercentiles) {
	Frame(1000.0);
	EXPECT_EQ(stats.sampleCount, 0) << "the first frame only starts the clock";
	Frame(1016.7);
	ASSERT_EQ(stats.sampleCount, 1);
	EXPECT_NEAR(stats.lastFrameMsec, 16.7f, 1e-4);
	EXPECT_EQ(stats.intervalHistogram[334], 1);
	for (int percent : {50, 95, 99}) {
		EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(stats, percent), stats.maxFrameMsec) << percent;
	}
	EXPECT_FLOAT_EQ(stats.minFrameMsec, stats.maxFrameMsec);
	EXPECT_FLOAT_EQ(stats.presentMsec, stats.maxFrameMsec);
}

// The intervals add up to 98 * 10 + 2 * 100 = 1180 ms, a mean of 11.8. Ranks 50 and 95 fall in
// bucket 200, whose upper edge is 10.05 ms; rank 99 is one of the two long frames and gives 100
// ms.
TEST_F(FramePacingTest, LongIntervalsLandInTheLastBucketAndP99PrintsTheMaximum) {
	Frames(98, 10.0);
	Frames(2, 100.0);
	ASSERT_EQ(stats.sampleCount, 100);
	EXPECT_EQ(stats.intervalHistogram[200], 98);
	EXPECT_EQ(stats.intervalHistogram[FRAME_PACING_HISTOGRAM_BUCKETS - 1], 2);
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(stats, 50), 10.05f);
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(stats, 99), 100.0f);

	Common().Clear();
	sessLocal.PrintFramePacingSnapshot("run");
	const std::string out = Common().Output();
	EXPECT_NE(out.find("Frame pacing snapshot run (SP): bound=frame-work, samples=100, "), std::string::npos) << out;
	EXPECT_NE(out.find("p50=10.05 ms, p95=10.05 ms, p99=100.00 ms, max=100.00 ms"), std::string::npos) << out;
	EXPECT_NE(out.find("Frame timing window (SP): samples=100, span_ms=1180, mean_ms=11.800000\n"), std::string::npos)
	    << out;
}

TEST_F(FramePacingTest, Bound) {
	struct boundCase_t {
		int cap;
		int swapInterval;
		float refreshHz;
		double msec;
		int planned;
		int gameTics;
		int bound;
	};
	// A cap of 60 means 16.67 ms: intervals of 15.9 and 17.9 still count as capped, 15.8 and 18.1
	// do not. Vsync at 60 Hz takes 15.84 but not 15.8, and still holds at 33.3. Where both fit,
	// the cap wins. At 15.0 vsync does not fit, so the planned wait of 3 decides for simulation. A
	// cap of 240 asks for 4.17 ms, far from 16.7, and leaves frame-work.
	const boundCase_t cases[] = {
		{60, 0, 0.0f, 16.8, 0, 0, 3},   {60, 0, 0.0f, 15.9, 0, 0, 3},   {60, 0, 0.0f, 17.9, 0, 0, 3},
		{60, 0, 0.0f, 15.8, 0, 0, 4},   {60, 0, 0.0f, 18.1, 0, 0, 4},   {60, 1, 60.0f, 16.8, 0, 0, 3},
		{0, 1, 60.0f, 15.84, 0, 0, 2},  {0, 1, 60.0f, 33.3, 0, 0, 2},   {0, 1, 60.0f, 15.8, 0, 0, 4},
		{0, 1, 144.0f, 6.9, 0, 0, 2},   {0, 1, 0.0f, 18.4, 0, 0, 2},    {0, 1, 0.0f, 18.3, 0, 0, 4},
		{0, 0, 60.0f, 16.7, 5, 0, 1},   {0, 0, 60.0f, 16.7, 0, 1, 1},   {0, 0, 60.0f, 16.7, 0, 0, 4},
		{0, 1, 60.0f, 15.0, 3, 0, 1},   {240, 0, 0.0f, 16.7, 0, 0, 4},
	};
	// stats.bound is used as an index here, so the names must stay in the order of the bound
	// numbers.
	const char *names[] = {"collecting", "simulation", "vsync", "presentation-cap", "frame-work"};
	for (const boundCase_t &c : cases) {
		// A fresh record per row makes the mean equal to that row's single interval.
		sessLocal.ResetFramePacingStats();
		Common_ResetPresentationState();
		com_maxfps.SetInteger(c.cap);
		cvarSystem->SetCVarInteger("r_swapInterval", c.swapInterval);
		sdlWindowState.refreshHz = c.refreshHz;
		Frame(1000.0);
		EXPECT_EQ(stats.bound, 0) << "no sample yet";
		Frame(1000.0 + c.msec, c.planned, c.planned, c.gameTics);
		EXPECT_EQ(stats.bound, c.bound) << "cap " << c.cap << " swap " << c.swapInterval << " refresh "
		                                << c.refreshHz << " mean " << c.msec;
		EXPECT_EQ(stats.presentationCap, c.cap);
		EXPECT_EQ(stats.swapInterval, c.swapInterval);

		Common().Clear();
		Session_PrintFramePacingSummary(stats, nullptr);
		EXPECT_NE(Common().Output().find(std::string("Frame pacing (SP): bound=") + names[c.bound] + ","),
		          std::string::npos)
		    << Common().Output();
	}
}

// Level 1 logs nothing. At level 2 the first line waits for 8 samples, and with an unchanged bound
// the next comes 120 samples later, at 128.
TEST_F(FramePacingTest, LogsOnBoundChangeAfterEightSamplesAndEvery120) {
	const std::string line = "Frame pacing (SP): bound=";
	com_showFramePacing.SetInteger(1);
	Frames(20, 10.0);
	EXPECT_EQ(Common().Output(), "") << "the overlay alone logs nothing";

	sessLocal.ResetFramePacingStats();
	Common_ResetPresentationState();
	// With the clock at 0 again, Frames starts over from 1000 as in a new test.
	framePacingClockMsec = 0.0;
	com_showFramePacing.SetInteger(2);
	Frames(7, 10.0);
	EXPECT_EQ(Count(Common().Output(), line), 0u);
	Frames(1, 10.0);
	EXPECT_EQ(Count(Common().Output(), line), 1u);
	EXPECT_NE(Common().Output().find("bound=frame-work, samples=8,"), std::string::npos) << Common().Output();

	// 8 + 119 = 127 samples, one short of the next line.
	Frames(119, 10.0);
	EXPECT_EQ(Count(Common().Output(), line), 1u);
	Frames(1, 10.0);
	EXPECT_EQ(Count(Common().Output(), line), 2u);
	EXPECT_NE(Common().Output().find("samples=128,"), std::string::npos);

	// Waiting for tics makes the frame simulation-bound, which is logged at once.
	Frames(1, 10.0, 5);
	EXPECT_EQ(Count(Common().Output(), line), 3u);
	EXPECT_NE(Common().Output().find("bound=simulation, samples=129,"), std::string::npos) << Common().Output();
	// The bound stays at simulation, so these five frames add no line.
	Frames(5, 10.0, 5);
	EXPECT_EQ(Count(Common().Output(), line), 3u);
}

// The step from tic 10 to 14 gives a delta of 4. After the reset the next frame has nothing to
// compare with, so tic 50 must give 0 and not 36; from there 53 gives 3.
TEST_F(FramePacingTest, ResetStartsOverWithoutTicDeltaOrInterval) {
	sessLocal.latchedTic = 10;
	Frames(3, 16.0);
	sessLocal.latchedTic = 14;
	Frames(1, 16.0);
	ASSERT_EQ(stats.sampleCount, 4);
	EXPECT_EQ(stats.lastTicDelta, 4);

	Common().Clear();
	Command("framePacingReset", Session_FramePacingReset_f);
	EXPECT_EQ(Common().Output(), "Frame pacing stats reset\n");
	EXPECT_FALSE(stats.valid);
	EXPECT_EQ(stats.sampleCount, 0);
	// -1 stands for no earlier tic.
	EXPECT_EQ(sessLocal.framePacingPrevTic, -1);
	EXPECT_EQ(sessLocal.framePacingTotalMsec, 0.0);

	sessLocal.latchedTic = 50;
	// Had the old start survived the reset, this frame would count as a 16 ms sample.
	Frame(framePacingClockMsec + 16.0);
	EXPECT_EQ(stats.sampleCount, 0);
	EXPECT_EQ(stats.lastTicDelta, 0);
	EXPECT_EQ(stats.ticDeltaPerFrame, 0.0f);

	sessLocal.latchedTic = 53;
	Frame(framePacingClockMsec + 20.0);
	EXPECT_EQ(stats.sampleCount, 1);
	EXPECT_FLOAT_EQ(stats.lastFrameMsec, 20.0f);
	EXPECT_EQ(stats.lastTicDelta, 3);
	EXPECT_FLOAT_EQ(stats.ticDeltaPerFrame, 3.0f);
}

TEST_F(FramePacingTest, RunningMeansAndWaits) {
	struct waitCase_t {
		int planned;
		int actual;
		int plannedSeen;
		int actualSeen;
		int overshoot;
		int jitter;
	};
	// Negative waits are taken as 0 before comparing: -5 and 3 give an overshoot of 3. Overshoot
	// does not drop below 0, while jitter is the distance either way, so 7 and 5 give 0 and 2.
	// Clamping first also keeps the INT_MIN rows from overflowing in the subtraction.
	const waitCase_t cases[] = {
		{5, 7, 5, 7, 2, 2},
		{7, 5, 7, 5, 0, 2},
		{-5, 3, 0, 3, 3, 3},
		{4, -9, 4, 0, 0, 4},
		{INT_MAX, INT_MIN, INT_MAX, 0, 0, INT_MAX},
		{INT_MIN, INT_MAX, 0, INT_MAX, INT_MAX, INT_MAX},
	};
	for (const waitCase_t &c : cases) {
		// No presentation frame has begun, so this exercises the waits without adding a sample;
		// the -3 game tics must come out as 0.
		sessLocal.UpdateFramePacingStats(c.planned, c.actual, -3);
		EXPECT_EQ(stats.plannedWaitMsec, c.plannedSeen) << c.planned << " " << c.actual;
		EXPECT_EQ(stats.actualWaitMsec, c.actualSeen);
		EXPECT_EQ(stats.lastWaitOvershootMsec, c.overshoot);
		EXPECT_EQ(stats.lastWakeJitterMsec, c.jitter);
		EXPECT_EQ(stats.lastGameTics, 0);
	}

	// The means follow a window of at most 120 frames once there are samples.
	sessLocal.ResetFramePacingStats();
	Frames(1, 10.0);
	Frames(1, 20.0);
	EXPECT_FLOAT_EQ(stats.presentMsec, 15.0f);
	EXPECT_FLOAT_EQ(stats.presentHz, 1000.0f / 15.0f);
	sessLocal.ResetFramePacingStats();
	Frames(120, 10.0);
	Frames(1, 130.0);
	// From 120 samples on, a new value moves the mean by 1/120 of its distance: 10 + (130 - 10) /
	// 120 = 11. A plain mean of all 121 would be about 10.99.
	EXPECT_FLOAT_EQ(stats.presentMsec, 11.0f);
	EXPECT_FLOAT_EQ(stats.minFrameMsec, 10.0f);
	EXPECT_FLOAT_EQ(stats.maxFrameMsec, 130.0f);

	// The same weight applies to game tics: the mean was 0, so 120 tics raise it by 120 / 120 = 1.
	sessLocal.UpdateFramePacingStats(0, 0, 120);
	EXPECT_EQ(stats.lastGameTics, 120);
	EXPECT_FLOAT_EQ(stats.gameTicsPerFrame, 1.0f);

	// The tic delta never goes negative, even when the tic count goes back.
	sessLocal.latchedTic = 100;
	sessLocal.UpdateFramePacingStats(0, 0, 0);
	sessLocal.latchedTic = 90;
	sessLocal.UpdateFramePacingStats(0, 0, 0);
	EXPECT_EQ(stats.lastTicDelta, 0);
	// Subtracting 90 from INT_MIN does not fit an int, so the difference must not be taken in
	// plain int arithmetic.
	sessLocal.latchedTic = INT_MIN;
	sessLocal.UpdateFramePacingStats(0, 0, 0);
	EXPECT_EQ(stats.lastTicDelta, 0);
	// This update sets 5 as the earlier tic; the next one gives INT_MAX - 5, the largest delta
	// tested.
	sessLocal.latchedTic = 5;
	sessLocal.UpdateFramePacingStats(0, 0, 0);
	sessLocal.latchedTic = INT_MAX;
	sessLocal.UpdateFramePacingStats(0, 0, 0);
	EXPECT_EQ(stats.lastTicDelta, INT_MAX - 5);
}

// Frames slower than the fine buckets keep their percentiles to the millisecond instead of all
// reporting the slowest frame.
TEST_F(FramePacingTest, SlowFramesKeepTheirPercentiles) {
	Frames(50, 80.0);
	Frames(45, 120.0);
	Frames(4, 165.5);
	Frames(1, 2500.0);
	ASSERT_EQ(stats.sampleCount, 100);
	// All four lengths are past the fine range, so they share its last bucket and the tail
	// histogram has to tell them apart.
	EXPECT_EQ(stats.intervalHistogram[FRAME_PACING_HISTOGRAM_BUCKETS - 1], 100);
	// The ranks run 1 to 50 at 80 ms, 51 to 95 at 120, 96 to 99 at 165.5 and 100 at 2500. A tail
	// bucket is 1 ms wide and reports its upper edge, hence 81, 121 and 166.
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(stats, 50), 81.0f);
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(stats, 95), 121.0f);
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(stats, 99), 166.0f);
	// Beyond the last whole millisecond only the maximum is known.
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(stats, 100), 2500.0f);
	EXPECT_EQ(stats.intervalTailHistogram[FRAME_PACING_TAIL_BUCKETS - 1], 1);
}

TEST_F(FramePacingTest, ABrokenClockNeverCorruptsTheRecord) {
	Frame(1000.0);
	// A machine suspended for a week: one huge interval in the last bucket.
	Frame(1000.0 + 7 * 24 * 3600e3);
	// Seven days are 604800000 ms, far past the fine range, yet they count as one ordinary sample.
	ASSERT_EQ(stats.sampleCount, 1);
	EXPECT_EQ(stats.intervalHistogram[FRAME_PACING_HISTOGRAM_BUCKETS - 1], 1);
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(stats, 99), 604800000.0f);

	// Infinite starts, and starts that go back, sample nothing; the clock is picked up again.
	const double start = framePacingClockMsec;
	Frame(std::numeric_limits<double>::infinity());
	Frame(start - 50.0);
	EXPECT_EQ(stats.sampleCount, 1);
	// Measured from the start before it: 50 - 34 = 16 ms. The backward start gave no sample but
	// did become the new reference.
	Frame(start - 34.0);
	EXPECT_EQ(stats.sampleCount, 2);
	EXPECT_FLOAT_EQ(stats.lastFrameMsec, 16.0f);
	// An interval no float holds is no sample either.
	Frame(1e300);
	EXPECT_EQ(stats.sampleCount, 2);

	EXPECT_TRUE(std::isfinite(stats.presentMsec));
	EXPECT_TRUE(std::isfinite(stats.maxFrameMsec));
	EXPECT_TRUE(std::isfinite(sessLocal.framePacingTotalMsec));
	Common().Clear();
	sessLocal.PrintFramePacingSnapshot(nullptr);
	// The span is the sum of the two accepted intervals, 604800000 + 16; the rejected starts add
	// nothing.
	EXPECT_NE(Common().Output().find("span_ms=604800016,"), std::string::npos) << Common().Output();
}

TEST_F(FramePacingTest, CountsSaturateInsteadOfWrapping) {
	// An overflowing product of count and percent would pick the wrong bucket.
	velmorFramePacingStats_t full{};
	full.sampleCount = INT_MAX;
	full.intervalHistogram[10] = INT_MAX - 1;
	full.intervalHistogram[20] = 1;
	full.maxFrameMsec = 1.0f;
	// INT_MAX * 99 does not fit an int. Bucket 10 holds all samples but one, so the answer is its
	// upper edge, 11 * 0.05 = 0.55. For 100 percent, bucket 20 would give 1.05, which the maximum
	// of 1.0 caps.
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(full, 99), 0.55f);
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(full, 100), 1.0f);

	Frames(1, 16.0);
	// Both counts are planted at the limit; 16 ms belongs in bucket 320, so the next frame tries
	// to raise exactly these two.
	sessLocal.framePacingStats.sampleCount = INT_MAX;
	sessLocal.framePacingStats.intervalHistogram[320] = INT_MAX;
	Frames(1, 16.0);
	EXPECT_EQ(stats.sampleCount, INT_MAX);
	EXPECT_EQ(stats.intervalHistogram[320], INT_MAX);
}

// In a network game the recording call itself copies com_ticNumber into latchedTic, so going from
// 7 to 9 gives a delta of 2. The first call starts the clock and the second makes the one 16 ms
// sample.
TEST_F(FramePacingTest, MultiplayerFramesLatchTheTicAndShowMP) {
	kaAsyncNetwork::server.active = true;
	com_ticNumber.store(7);
	framePacingClockMsec = 1000.0;
	velMor_BeginPacedPresentationFrame();
	velMor_RecordMultiplayerFramePacing();
	EXPECT_EQ(sessLocal.latchedTic, 7);
	com_ticNumber.store(9);
	framePacingClockMsec = 1016.0;
	velMor_BeginPacedPresentationFrame();
	velMor_RecordMultiplayerFramePacing();
	EXPECT_EQ(stats.lastTicDelta, 2);
	EXPECT_TRUE(stats.networkGame);

	Common().Clear();
	sessLocal.PrintFramePacingSnapshot(nullptr);
	EXPECT_NE(Common().Output().find("Frame pacing snapshot (MP): bound=simulation, samples=1,"), std::string::npos)
	    << Common().Output();
	EXPECT_NE(Common().Output().find("Frame timing window (MP): samples=1, span_ms=16, mean_ms=16.000000\n"),
	          std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
