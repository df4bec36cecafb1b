// The frame-rate cap's deadline clock, its wait, and the lateness and input-latency statistics,
// driven by a scripted clock: nothing here sleeps or reads the real time.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/frame/PresentationFrame.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

constexpr double RATE = 1e9; // ticks per second: nanoseconds, as on Linux
constexpr double MSEC = RATE / 1000.0;

// The scripted host. Every clock reading moves time on by readStep, so a spin makes progress;
// sleeps move it by what was asked plus the oversleep.
struct scriptedHost_t {
	double ticks = 1000.0 * RATE;
	double readStep = 0.001 * MSEC;
	double oversleepMsec = 0.0;
	int msec = 1000;
	bool windowShown = true;
	bool vrPacing = false;
	float refreshHz = 0.0f;
	uint64_t lastCounter = 0;
	int reads = 0; // clock readings: a spin makes many
	std::vector<double> preciseSleeps; // ms
	std::vector<int> wholeSleeps;      // ms
};
scriptedHost_t script;

double ScriptTicks() {
	const double now = script.ticks;
	script.ticks += script.readStep;
	script.reads++;
	return now;
}
double ScriptRate() { return RATE; }
int ScriptMilliseconds() { return script.msec; }
void ScriptSleepNanoseconds(uint64_t nanoseconds) {
	script.preciseSleeps.push_back(static_cast<double>(nanoseconds) / 1e6);
	script.ticks += static_cast<double>(nanoseconds) + script.oversleepMsec * MSEC;
}
void ScriptSleepMilliseconds(int msec) {
	script.wholeSleeps.push_back(msec);
	script.ticks += msec * MSEC + script.oversleepMsec * MSEC;
}
bool ScriptWindowShown() { return script.windowShown; }
float ScriptRefreshHz() { return script.refreshHz; }
bool ScriptVRPacing() { return script.vrPacing; }
void ScriptNativeInputBeginFrame(uint64_t counter) { script.lastCounter = counter; }

const presentationHost_t scriptedHost = {
	ScriptTicks,     ScriptRate,     ScriptMilliseconds,         ScriptSleepNanoseconds, ScriptSleepMilliseconds,
	ScriptWindowShown, ScriptRefreshHz, ScriptVRPacing, ScriptNativeInputBeginFrame,
};

class PresentationFrameTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		script = scriptedHost_t();
		Common_SetPresentationHost(&scriptedHost);
		Common_ResetPresentationState();
		com_maxfps.SetInteger(100); // 10 ms frames
	}
	void TearDown() override {
		Common_SetPresentationHost(nullptr);
		Common_ResetPresentationState();
		Com_SetDedicatedServer(false);
	}

	// Moves the clock on as a frame's work would.
	static void Work(double msec) { script.ticks += msec * MSEC; }
	static size_t Sleeps() { return script.preciseSleeps.size() + script.wholeSleeps.size(); }

	ScopedConsoleSystems console;
};

TEST_F(PresentationFrameTest, RequestedCap) {
	struct capCase_t {
		bool vr;
		bool dedicated;
		bool shown;
		int maxfps;
		int cap;
	};
	const capCase_t cases[] = {
		{false, false, true, 240, 240}, {false, false, true, 0, 0},    {false, false, false, 0, 60},
		{false, false, false, 30, 30},  {false, false, false, 60, 60}, {false, false, false, 61, 60},
		{false, false, false, 240, 60}, {false, true, false, 0, 0},    {false, true, false, 240, 240},
		{true, false, true, 240, 0},    {true, false, false, 30, 0},
	};
	for (const capCase_t &c : cases) {
		script.vrPacing = c.vr;
		script.windowShown = c.shown;
		Com_SetDedicatedServer(c.dedicated);
		com_maxfps.SetInteger(c.maxfps);
		EXPECT_EQ(Common_GetRequestedPresentationCap(), c.cap)
			<< "vr " << c.vr << " dedicated " << c.dedicated << " shown " << c.shown << " maxfps " << c.maxfps;
		EXPECT_EQ(velMor_GetRequestedPresentationCap(), c.cap);
	}
}

TEST_F(PresentationFrameTest, SleepsToTheDeadlineAndLearnsTheWakeUpError) {
	const double start = Common_BeginPresentationFrame(true);
	EXPECT_EQ(Sleeps(), 0u) << "the first frame only schedules";
	const double deadline = start + 10 * MSEC;

	Work(3);
	script.oversleepMsec = 0.3;
	const double second = Common_BeginPresentationFrame(true);
	ASSERT_EQ(script.preciseSleeps.size(), 1u);
	// Sleeps all but the default 0.6 ms spin, wakes 0.3 ms late, spins the rest.
	EXPECT_NEAR(script.preciseSleeps[0], 10 - 3 - 0.6, 0.01);
	EXPECT_GE(second, deadline);
	EXPECT_LT(second - deadline, 0.05 * MSEC);

	// The next deadline is a whole period on; the spin is now the measured error + 0.1 ms.
	Work(3);
	const double before = script.ticks;
	Common_BeginPresentationFrame(true);
	ASSERT_EQ(script.preciseSleeps.size(), 2u);
	EXPECT_NEAR(script.preciseSleeps[1], (deadline + 10 * MSEC - before) / MSEC - 0.4, 0.01);

	Common().Clear();
	velMor_PrintPresentationThrottleStats(" test");
	EXPECT_NE(Common().Output().find("Presentation throttle test: waits=2 late p50="), std::string::npos)
		<< Common().Output();
}

TEST_F(PresentationFrameTest, OneOversleepSampleSetsTheSpinMargin) {
	struct marginCase_t {
		double oversleep;
		double margin;
	};
	const marginCase_t cases[] = {{0.05, 0.25}, {0.5, 0.6}, {1.95, 2.0}, {5.0, 2.0}};
	for (const marginCase_t &c : cases) {
		Common_ResetPresentationState();
		script.preciseSleeps.clear();
		const double start = Common_BeginPresentationFrame(true);
		Work(1);
		script.oversleepMsec = c.oversleep;
		Common_BeginPresentationFrame(true); // one sleep, one sample
		script.oversleepMsec = 0;
		ASSERT_EQ(script.preciseSleeps.size(), 1u);
		script.ticks = start + 10 * MSEC + 2 * MSEC; // 8 ms before the next deadline
		Common_BeginPresentationFrame(true);
		ASSERT_EQ(script.preciseSleeps.size(), 2u) << c.oversleep;
		EXPECT_NEAR(8 - script.preciseSleeps[1], c.margin, 0.01) << c.oversleep;
	}
}

// A hidden window's frames are paced by sleeps alone: whatever the learnt wake-up error, a wait
// sleeps the whole way to its deadline (on the precise timer in one sleep) and never spins, while
// a shown window's spins the last part.
TEST_F(PresentationFrameTest, AHiddenWindowSleepsToTheDeadlineWithoutSpinning) {
	for (const bool shown : {false, true}) {
		for (const bool precise : {true, false}) {
			SCOPED_TRACE(std::string(shown ? "shown" : "hidden") + (precise ? ", precise" : ", whole milliseconds"));
			Common_ResetPresentationState();
			script = scriptedHost_t();
			script.windowShown = shown;
			com_preciseFrameWait.SetBool(precise);
			com_maxfps.SetInteger(50); // 20 ms frames, below the hidden window's 60
			const double start = Common_BeginPresentationFrame(true);
			for (int frame = 1; frame <= 3; frame++) {
				Work(3);
				script.oversleepMsec = 0.5;
				const double before = script.ticks;
				const size_t sleeps = Sleeps();
				script.reads = 0;
				const double begun = Common_BeginPresentationFrame(true);
				const double deadline = start + frame * 20 * MSEC;
				EXPECT_GE(begun, deadline);
				if (shown) {
					EXPECT_GT(script.reads, 100);
				} else {
					EXPECT_LT(script.reads, 10);
					if (precise) {
						ASSERT_EQ(Sleeps(), sleeps + 1);
						EXPECT_NEAR(script.preciseSleeps.back(), (deadline - before) / MSEC, 0.01);
					}
				}
			}
		}
	}
	com_preciseFrameWait.SetBool(true);
}

TEST_F(PresentationFrameTest, CapChangeStartsAFreshScheduleWithoutWaiting) {
	Common_BeginPresentationFrame(true);
	Work(2);
	Common_BeginPresentationFrame(true);
	ASSERT_EQ(Sleeps(), 1u);

	com_maxfps.SetInteger(50);
	Work(2);
	const double changed = Common_BeginPresentationFrame(true);
	EXPECT_EQ(Sleeps(), 1u);
	Work(2);
	const double next = Common_BeginPresentationFrame(true);
	EXPECT_EQ(Sleeps(), 2u);
	EXPECT_NEAR((next - changed) / MSEC, 20, 0.05);
}

TEST_F(PresentationFrameTest, LateFramesCatchUpByWholePeriodsAndResynchroniseAfterFour) {
	// 3.5 periods late: the schedule holds, so the next frames run at once until it is caught up.
	Common_BeginPresentationFrame(true);
	Work(10 + 35);
	for (int i = 0; i < 4; i++) {
		Common_BeginPresentationFrame(true);
	}
	EXPECT_EQ(Sleeps(), 0u);
	Common_BeginPresentationFrame(true);
	EXPECT_EQ(Sleeps(), 1u) << "the fifth frame is back on the old schedule";

	// 4.5 periods late: the schedule restarts from now.
	Common_ResetPresentationState();
	script.preciseSleeps.clear();
	Common_BeginPresentationFrame(true);
	Work(10 + 45);
	const double late = Common_BeginPresentationFrame(true);
	EXPECT_EQ(Sleeps(), 0u);
	const double next = Common_BeginPresentationFrame(true);
	EXPECT_EQ(Sleeps(), 1u);
	EXPECT_NEAR((next - late) / MSEC, 10, 0.05);

	// Frames that never waited are not throttled frames.
	Common().Clear();
	Common_ResetPresentationState();
	Common_BeginPresentationFrame(true);
	Work(25);
	Common_BeginPresentationFrame(true);
	velMor_PrintPresentationThrottleStats("");
	EXPECT_EQ(Common().Output(), "Presentation throttle: no waits\n");
}

TEST_F(PresentationFrameTest, WholeMillisecondSleepsWithoutPreciseWaitAndOnTheServer) {
	struct waitCase_t {
		const char *what;
		bool dedicated;
		bool precise;
	};
	const waitCase_t cases[] = {{"client, precise wait off", false, false}, {"server ignores the setting", true, true}};
	for (const waitCase_t &c : cases) {
		Common_ResetPresentationState();
		script.wholeSleeps.clear();
		script.preciseSleeps.clear();
		Com_SetDedicatedServer(c.dedicated);
		com_preciseFrameWait.SetBool(c.precise);
		const double start = Common_BeginPresentationFrame(true);
		Work(2);
		const double second = Common_BeginPresentationFrame(true);
		// 8 ms to go with a 1.25 ms spin: 6 whole ms, then at least 1, then spin.
		EXPECT_EQ(script.wholeSleeps, (std::vector<int>{6, 1})) << c.what;
		EXPECT_TRUE(script.preciseSleeps.empty()) << c.what;
		EXPECT_GE(second, start + 10 * MSEC) << c.what;
	}
}

TEST_F(PresentationFrameTest, UnpacedAndDedicatedNetworkFramesNeverWait) {
	script.msec = 4321;
	Common_BeginPresentationFrame(true);
	Work(2);
	const double unpaced = Common_BeginPresentationFrame(false);
	EXPECT_EQ(Sleeps(), 0u);
	EXPECT_EQ(com_frameRealTime, 4321);
	EXPECT_DOUBLE_EQ(velMor_GetPresentationFrameStartMsec(), unpaced / MSEC);
	EXPECT_EQ(script.lastCounter, 2u);
	// The deadline was dropped, so the next paced frame schedules afresh.
	Work(2);
	Common_BeginPresentationFrame(true);
	EXPECT_EQ(Sleeps(), 0u);

	cvarSystem->SetCVarString("net_serverDedicated", "1");
	for (int i = 0; i < 3; i++) {
		Common_BeginPresentationFrame(true);
	}
	EXPECT_EQ(Sleeps(), 0u);
	EXPECT_EQ(script.lastCounter, 6u);

	cvarSystem->SetCVarString("net_serverDedicated", "0");
	com_maxfps.SetInteger(0);
	Common_BeginPresentationFrame(true);
	Common_BeginPresentationFrame(true);
	EXPECT_EQ(Sleeps(), 0u);
}

commonInputToSwapRing_t RingOf(const std::vector<float> &samples) {
	commonInputToSwapRing_t ring = {};
	for (float s : samples) {
		ring.samples[ring.next++] = s;
		ring.count++;
	}
	return ring;
}

TEST(InputToSwapPercentiles, NearestRankRoundingHalvesUp) {
	EXPECT_STREQ(Common_InputToSwapPercentiles(RingOf({})), "none");
	EXPECT_STREQ(Common_InputToSwapPercentiles(RingOf({2.5f})), "p50=2.500 p95=2.500 p99=2.500 max=2.500 ms");
	// m = 9: p50 at index 4.5, which rounds up to 5.
	EXPECT_STREQ(Common_InputToSwapPercentiles(RingOf({7, 3, 10, 1, 9, 2, 8, 4, 6, 5})),
	             "p50=6.000 p95=10.000 p99=10.000 max=10.000 ms");
	std::vector<float> twentyOne;
	for (int i = 20; i >= 0; i--) {
		twentyOne.push_back(static_cast<float>(i));
	}
	EXPECT_STREQ(Common_InputToSwapPercentiles(RingOf(twentyOne)), "p50=10.000 p95=19.000 p99=20.000 max=20.000 ms");
}

TEST_F(PresentationFrameTest, InputToSwapSamplesAfterTheResetAndWithin250Msec) {
	Work(1000);
	velMor_ResetPresentationLatencyStats();
	const double reset = script.ticks - script.readStep;
	Work(1000);
	const double swap = script.ticks;
	struct sampleCase_t {
		double look;
		double press;
	};
	const sampleCase_t frames[] = {
		{swap - 5 * MSEC, 0},                 // a look sample, no press
		{reset - 1 * MSEC, swap - 12 * MSEC}, // the look sample predates the reset
		{swap - 250 * MSEC, -3},              // exactly the limit; a negative clock
		{swap - 251 * MSEC, swap + 1},        // a stall; a press after the swap
	};
	for (const sampleCase_t &f : frames) {
		Common_RecordFrameInputToSwap(f.look, f.press, swap);
	}
	Common().Clear();
	velMor_PrintPresentationLatencyStats(" (run)");
	EXPECT_EQ(Common().Output(), "Presentation latency (run): lookSamples=2 sampleToSwap p50=250.000 p95=250.000 "
	                             "p99=250.000 max=250.000 ms; flashes=1 pressToSwap p50=12.000 p95=12.000 p99=12.000 "
	                             "max=12.000 ms\n");

	velMor_ResetPresentationLatencyStats();
	Common_RecordFrameInputToSwap(swap - 5 * MSEC, 0, swap + 10 * MSEC);
	Common().Clear();
	velMor_PrintPresentationLatencyStats("");
	EXPECT_EQ(Common().Output(), "Presentation latency: lookSamples=0 sampleToSwap none; flashes=0 pressToSwap none\n");
}

TEST_F(PresentationFrameTest, ThrottleReportAndTheOverlaysCachedP95) {
	// Whole-millisecond waits with no clock drift make the lateness exact: each frame arrives 5 ms
	// before its deadline, sleeps 3 ms (5 less the 1.25 ms spin, floored) and wakes late by the
	// oversleep less 2 ms.
	script.readStep = 0;
	com_preciseFrameWait.SetBool(false);
	const double start = Common_BeginPresentationFrame(true);
	double deadline = start + 10 * MSEC;
	for (double oversleep : {2.5, 4.5, 3.5}) {
		script.ticks = deadline - 5 * MSEC;
		script.oversleepMsec = oversleep;
		Common_BeginPresentationFrame(true);
		deadline += 10 * MSEC;
	}
	Common().Clear();
	velMor_PrintPresentationThrottleStats(" x");
	EXPECT_EQ(Common().Output(),
	          "Presentation throttle x: waits=3 late p50=1.500 p95=2.500 p99=2.500 max=2.500 ms, spin mean=0.000 ms\n");

	script.msec = 0;
	EXPECT_FLOAT_EQ(velMor_GetPresentationThrottleLatenessP95(), 2.5f);
	velMor_ResetPresentationThrottleStats();
	script.msec = 249;
	EXPECT_FLOAT_EQ(velMor_GetPresentationThrottleLatenessP95(), 2.5f) << "cached for a quarter second";
	script.msec = 251;
	EXPECT_FLOAT_EQ(velMor_GetPresentationThrottleLatenessP95(), 0.0f);
}

TEST_F(PresentationFrameTest, LoadingContinueInputAndDisplayRefresh) {
	EXPECT_FALSE(velMor_AcceptingLoadingContinueInput());
	velMor_SetLoadingContinueInputActive(true);
	EXPECT_TRUE(velMor_AcceptingLoadingContinueInput());
	EXPECT_FLOAT_EQ(velMor_GetDisplayRefreshHz(), 0.0f);
	script.refreshHz = 143.9f;
	EXPECT_FLOAT_EQ(velMor_GetDisplayRefreshHz(), 143.9f);
	script.refreshHz = -1.0f;
	EXPECT_FLOAT_EQ(velMor_GetDisplayRefreshHz(), 0.0f);
	EXPECT_DOUBLE_EQ(velMor_GetPresentationFrameStartMsec(), 0.0) << "no frame yet";
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
