/*
 * Paces frames against a running deadline on the high-resolution clock and keeps timing
 * statistics. Common_BeginPresentationFrame notifies native input, reads the cap, then starts a
 * schedule or waits for the current deadline, first asleep and then spinning. Measured sleep
 * errors feed back into how early the next wait stops sleeping. After a swap,
 * Common_RecordFrameInputToSwap fills the latency rings, and the reports sort copies of them.
 * Clock, sleep and window queries go through the replaceable host table; the state is file-wide
 * and has no lock.
 */
#include "engine/frame/PresentationFrame.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "lib/strings/Str.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "vr/VRSystem.h"

namespace {

// Nanosecond sleep on the monotonic timer, resumed after signals.
void SleepNanoseconds(uint64_t nanoseconds) {
	timespec request;
	request.tv_sec = static_cast<time_t>(nanoseconds / 1000000000u);
	request.tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
	// clock_nanosleep returns the error instead of setting errno and writes the unslept rest back
	// into request, so a retry sleeps only what is left.
	while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &request) == EINTR) {
	}
}

bool PlatformVRPacing() {
	return vrSystem != nullptr && vrSystem->IsPacing();
}

const presentationHost_t platformHost = {
	Sys_GetClockTicks,         Sys_ClockTicksPerSecond,    Sys_Milliseconds, SleepNanoseconds,       Sys_Sleep,
	Sys_SDL_IsGameWindowShown, Sys_SDL_GetWindowRefreshHz, PlatformVRPacing, NativeInput_BeginFrame,
};

// Never null, so callers need no check. The table is kept by pointer, not copied, so one passed to
// Common_SetPresentationHost must outlive its use.
const presentationHost_t *host = &platformHost;

constexpr int LIMITER_OVERSLEEP_SAMPLES = 64;
constexpr int THROTTLE_LATENESS_SAMPLES = 2048;
// Latencies above this are stalls (a loading screen, a breakpoint), not input latency.
constexpr double MAX_INPUT_TO_SWAP_MSEC = 250.0;
// Deadlines further than this many periods from now are stale; waits give up after as long.
constexpr double RESYNC_PERIODS = 4.0;

struct oversleepRing_t {
	float samples[LIMITER_OVERSLEEP_SAMPLES];
	int count;
	int next;
};

// -1 is a value Common_GetRequestedPresentationCap cannot return, so it differs from whatever cap
// comes first.
int32_t commonLastPresentationCap = -1;
// In clock ticks, and meaningful only while commonNextPresentationFrameValid is set.
double commonNextPresentationFrameClock = 0.0;
bool commonNextPresentationFrameValid = false;
double commonPresentationFrameStartClock = 0.0;
oversleepRing_t commonLimiterOversleep;
float commonThrottleLatenessMsec[THROTTLE_LATENESS_SAMPLES];
int32_t commonThrottleLatenessNext = 0;
int32_t commonThrottleLatenessCount = 0;
double commonThrottleSpinMsec = 0.0;
int32_t commonThrottleSpinWaits = 0;
commonInputToSwapRing_t commonLookSampleToSwap;
commonInputToSwapRing_t commonFlashPressToSwap;
// Input sampled before this clock time is refused, so events from before a reset cannot enter the
// emptied rings.
double commonInputToSwapResetClock = 0.0;
bool commonLoadingContinueInputActive = false;
uint64_t nativeInputPresentationCounter = 0;

float latenessP95Cached = 0.0f;
int latenessP95Stamp = 0; // 0: never computed
float latenessP95Scratch[THROTTLE_LATENESS_SAMPLES];

// Only the value 1 counts; with another value the frame is still paced here.
bool NetServerDedicated() {
	return cvarSystem != nullptr && cvarSystem->Find("net_serverDedicated") != nullptr &&
	       cvarSystem->GetCVarInteger("net_serverDedicated") == 1;
}

void ClearDeadline() {
	commonNextPresentationFrameClock = 0.0;
	commonNextPresentationFrameValid = false;
}

double TicksToMsec(double ticks, double ticksPerSecond) {
	return ticks * 1000.0 / ticksPerSecond;
}

// Until the ring is full the valid samples are the first count entries; after that all are, and
// next points at the oldest. Either way a reader can copy from index 0 up to count.
template<class ring_t> void PushSample(ring_t &ring, int size, float value) {
	ring.samples[ring.next] = value;
	ring.next = (ring.next + 1) % size;
	if (ring.count < size) {
		ring.count++;
	}
}

void RecordLateness(float msec) {
	commonThrottleLatenessMsec[commonThrottleLatenessNext] = msec;
	commonThrottleLatenessNext = (commonThrottleLatenessNext + 1) % THROTTLE_LATENESS_SAMPLES;
	if (commonThrottleLatenessCount < THROTTLE_LATENESS_SAMPLES) {
		commonThrottleLatenessCount++;
	}
}

// The sample at round(p * (n - 1)), halves rounding up, of sorted samples.
float SortedPercentile(const float *sorted, int count, double p) {
	// With 10 samples m is 9: p 0.5 gives floor(5.0), index 5, and p 0.95 gives floor(9.05), index
	// 9, the largest.
	const int m = count - 1;
	const int index = static_cast<int>(std::floor(p * m + 0.5));
	return sorted[std::min(index, m)];
}

// The spin before a deadline covers the sleep's wake-up error: the 95th percentile of the measured
// error on the high-resolution timer, or a share of the period for whole-millisecond sleeps.
double SpinMarginMsec(bool precise, int cap) {
	if (!precise) {
		// An eighth of the period, within bounds: a cap of 60 gives 2.08, held to 1.5 ms, and a
		// cap of 144 gives 0.87 ms.
		return std::clamp(1000.0 / cap / 8.0, 0.5, 1.5);
	}
	const int n = commonLimiterOversleep.count;
	// Nothing has been measured yet, so a fixed margin serves until the first precise sleep adds a
	// sample.
	if (n == 0) {
		return 0.6;
	}
	float sorted[LIMITER_OVERSLEEP_SAMPLES];
	std::copy(commonLimiterOversleep.samples, commonLimiterOversleep.samples + n, sorted);
	std::sort(sorted, sorted + n, [](float a, float b) { return a > b; });
	// The order is descending, so k counts down from the worst error. 64 samples give 64 - 61 = 3,
	// the fourth largest; up to 19 samples give 0, the largest itself.
	const int k = n - (95 * n + 99) / 100;
	return std::clamp(static_cast<double>(sorted[k]) + 0.1, 0.25, 2.0);
}

void SleepBeforeDeadline(bool precise, double sleepMsec, double ticksPerSecond) {
	if (!precise) {
		// Rounding down leaves the fraction to the next pass of the wait loop: 13.7 ms sleeps 13.
		// The minimum of 1 keeps 0.4 ms from becoming a sleep of zero.
		host->sleepMilliseconds(std::max(1, static_cast<int>(std::floor(sleepMsec))));
		return;
	}
	const double before = host->clockTicks();
	host->sleepNanoseconds(static_cast<uint64_t>(sleepMsec * 1000000.0));
	const double actualMsec = TicksToMsec(host->clockTicks() - before, ticksPerSecond);
	double error = actualMsec - sleepMsec;
	// Waking early, or a clock difference that is not finite, counts as no error, so it cannot
	// shrink the margin below its base.
	if (!std::isfinite(error) || error < 0.0) {
		error = 0.0;
	}
	PushSample(commonLimiterOversleep, LIMITER_OVERSLEEP_SAMPLES, static_cast<float>(std::min(error, 2.0)));
}

// Holds the frame until its deadline. Deadlines advance by whole periods, so a late frame does not
// shift the schedule and the next frames catch up.
void WaitForDeadline(int cap, double ticksPerSecond) {
	const double period = ticksPerSecond / cap;
	double now = host->clockTicks();
	// At 60 frames per second four periods are 66.7 ms. A frame 50 ms late keeps its schedule, and
	// the following ones skip waiting until they have caught up. One 100 ms late restarts from
	// now: the loop then returns on its first pass and sets the next deadline one period ahead.
	if (now - commonNextPresentationFrameClock > RESYNC_PERIODS * period ||
	    commonNextPresentationFrameClock - now > RESYNC_PERIODS * period) {
		commonNextPresentationFrameClock = now;
	}
	// The server wakes on whole milliseconds only, whatever the setting says.
	const bool precise = !Com_IsDedicatedServer() && com_preciseFrameWait.GetInteger() != 0;
	// Frames nobody sees need no precise deadline: a hidden window sleeps through to it, never spins.
	const bool hidden = !Com_IsDedicatedServer() && !host->windowShown();
	const double margin = hidden ? 0.0 : SpinMarginMsec(precise, cap);
	const double giveUp = now + RESYNC_PERIODS * period;
	bool waited = false;
	bool spinning = false;
	double spinStart = 0.0;
	for (;;) {
		const double remaining = commonNextPresentationFrameClock - now;
		if (!(remaining > 0.0)) {
			// A frame that arrives after its deadline never waited, so it adds no sample; the
			// lateness figures describe wake-ups only.
			if (waited) {
				RecordLateness(static_cast<float>(TicksToMsec(now - commonNextPresentationFrameClock, ticksPerSecond)));
				if (spinning) {
					commonThrottleSpinMsec += TicksToMsec(now - spinStart, ticksPerSecond);
				}
				// Counts waits that never reached the spin as well, so the reported mean spin is
				// per wait, not per spin.
				commonThrottleSpinWaits++;
			}
			commonNextPresentationFrameClock += period;
			return;
		}
		if (now >= giveUp) {
			ClearDeadline();
			commonLastPresentationCap = cap;
			return;
		}
		const double remainingMsec = TicksToMsec(remaining, ticksPerSecond);
		if (remainingMsec <= margin) {
			// The start is taken once, on the first pass inside the margin. Later passes only
			// reread the clock until the deadline is reached.
			if (!spinning) {
				spinning = true;
				spinStart = now;
			}
		} else {
			SleepBeforeDeadline(precise, remainingMsec - margin, ticksPerSecond);
		}
		waited = true;
		now = host->clockTicks();
	}
}

void RecordInputSample(commonInputToSwapRing_t &ring, double sampleClock, double swapClock, double ticksPerSecond) {
	// Refuses input older than the last reset, the 0 that stands for no press, and a sample later
	// than its swap, which would give a negative latency.
	if (sampleClock < commonInputToSwapResetClock || !(sampleClock > 0.0) || sampleClock > swapClock) {
		return;
	}
	const double latency = TicksToMsec(swapClock - sampleClock, ticksPerSecond);
	if (latency <= MAX_INPUT_TO_SWAP_MSEC) {
		PushSample(ring, COMMON_INPUT_TO_SWAP_SAMPLES, static_cast<float>(latency));
	}
}

// Sorted copies for the reports; the rings themselves keep arrival order.
float sortScratch[COMMON_INPUT_TO_SWAP_SAMPLES];

// The result sits in sortScratch until the next call overwrites it. The throttle ring has the same
// size as the input rings, so it fits whole; if it grew alone, the clamp would leave its later
// entries out.
int SortedCopy(const float *samples, int count) {
	count = std::clamp(count, 0, COMMON_INPUT_TO_SWAP_SAMPLES);
	std::copy(samples, samples + count, sortScratch);
	std::sort(sortScratch, sortScratch + count);
	return count;
}

} // namespace

// VR pacing comes first and lifts the cap even for a hidden window. A negative com_maxfps counts
// as 0. With the window hidden, settings of 0 and 144 both give 60, while 30 stays 30.
int Common_GetRequestedPresentationCap() {
	if (host->vrPacing()) {
		return 0;
	}
	const int maxfps = std::max(0, com_maxfps.GetInteger());
	// The server has no window to hide.
	if (Com_IsDedicatedServer() || host->windowShown()) {
		return maxfps;
	}
	// A hidden window never runs faster than 60 frames per second, even uncapped.
	return maxfps >= 1 && maxfps <= 60 ? maxfps : 60;
}

double Common_BeginPresentationFrame(bool paced) {
	// Stops at the largest value instead of wrapping round to 0.
	if (nativeInputPresentationCounter != UINT64_MAX) {
		nativeInputPresentationCounter++;
	}
	// Native input learns of the new frame before the wait below, whereas the frame's start time
	// is taken after it.
	host->nativeInputBeginFrame(nativeInputPresentationCounter);

	// Dropping the deadline makes the next paced frame begin a new schedule instead of waiting on
	// one set before the unpaced frames.
	if (NetServerDedicated() || !paced) {
		ClearDeadline();
	} else {
		const int cap = Common_GetRequestedPresentationCap();
		const double ticksPerSecond = host->clockTicksPerSecond();
		if (cap < 1 || !(ticksPerSecond > 0.0)) {
			commonLastPresentationCap = cap;
			ClearDeadline();
		} else if (cap != commonLastPresentationCap || !commonNextPresentationFrameValid) {
			// A new schedule starts one period ahead, without holding this frame.
			commonLastPresentationCap = cap;
			// With 1,000,000,000 ticks per second and a cap of 125, the next deadline lies
			// 8,000,000 ticks ahead.
			commonNextPresentationFrameClock = host->clockTicks() + ticksPerSecond / cap;
			commonNextPresentationFrameValid = true;
		} else {
			WaitForDeadline(cap, ticksPerSecond);
		}
	}

	// Both times are read after the wait, so the time spent holding the frame back does not count
	// as part of it.
	com_frameRealTime = host->milliseconds();
	commonPresentationFrameStartClock = host->clockTicks();
	return commonPresentationFrameStartClock;
}

void Common_RecordFrameInputToSwap(double lookSampleClock, double pressClock, double swapClock) {
	const double ticksPerSecond = host->clockTicksPerSecond();
	if (!(ticksPerSecond > 0.0)) {
		return;
	}
	RecordInputSample(commonLookSampleToSwap, lookSampleClock, swapClock, ticksPerSecond);
	RecordInputSample(commonFlashPressToSwap, pressClock, swapClock, ticksPerSecond);
}

// Sorts through the shared scratch array, so a sorted result obtained earlier is lost after this
// call.
const char *Common_InputToSwapPercentiles(const commonInputToSwapRing_t &ring) {
	const int count = SortedCopy(ring.samples, ring.count);
	if (count == 0) {
		return "none";
	}
	return va("p50=%.3f p95=%.3f p99=%.3f max=%.3f ms", SortedPercentile(sortScratch, count, 0.5),
	          SortedPercentile(sortScratch, count, 0.95), SortedPercentile(sortScratch, count, 0.99),
	          sortScratch[count - 1]);
}

void velMor_PrintPresentationThrottleStats(const char *label) {
	if (label == nullptr) {
		label = "";
	}
	// The count stops at the ring size of 2048, while the spin mean below covers every wait since
	// the last reset.
	const int count = SortedCopy(commonThrottleLatenessMsec, commonThrottleLatenessCount);
	if (count == 0) {
		common->Printf("Presentation throttle%s: no waits\n", label);
		return;
	}
	const double spinMean = commonThrottleSpinWaits > 0 ? commonThrottleSpinMsec / commonThrottleSpinWaits : 0.0;
	common->Printf("Presentation throttle%s: waits=%d late p50=%.3f p95=%.3f p99=%.3f max=%.3f ms, spin mean=%.3f ms\n",
	               label, count, SortedPercentile(sortScratch, count, 0.5), SortedPercentile(sortScratch, count, 0.95),
	               SortedPercentile(sortScratch, count, 0.99), sortScratch[count - 1], spinMean);
}

// Old samples stay in the array, but readers take only the first count entries. Count and next
// must return to 0 together, or new samples would land outside that range.
void velMor_ResetPresentationThrottleStats() {
	commonThrottleLatenessCount = 0;
	commonThrottleLatenessNext = 0;
	commonThrottleSpinMsec = 0.0;
	commonThrottleSpinWaits = 0;
}

void velMor_PrintPresentationLatencyStats(const char *label) {
	if (label == nullptr) {
		label = "";
	}
	// The percentile texts share one scratch buffer of va, so keep the first apart.
	const kaStr lookText = Common_InputToSwapPercentiles(commonLookSampleToSwap);
	common->Printf("Presentation latency%s: lookSamples=%d sampleToSwap %s; flashes=%d pressToSwap %s\n", label,
	               commonLookSampleToSwap.count, lookText.c_str(), commonFlashPressToSwap.count,
	               Common_InputToSwapPercentiles(commonFlashPressToSwap));
}

void velMor_ResetPresentationLatencyStats() {
	commonLookSampleToSwap.count = 0;
	commonLookSampleToSwap.next = 0;
	commonFlashPressToSwap.count = 0;
	commonFlashPressToSwap.next = 0;
	commonInputToSwapResetClock = host->clockTicks();
}

float velMor_GetPresentationThrottleLatenessP95() {
	const int now = host->milliseconds();
	if (latenessP95Stamp != 0 && now - latenessP95Stamp < 250) {
		return latenessP95Cached;
	}
	// 0 is reserved for never computed, so a clock reading of 0 is stored as 1.
	latenessP95Stamp = now != 0 ? now : 1;
	const int count = commonThrottleLatenessCount;
	if (count == 0) {
		latenessP95Cached = 0.0f;
		return latenessP95Cached;
	}
	// Sorting the ring in place would destroy the arrival order by which the oldest sample is
	// overwritten.
	std::copy(commonThrottleLatenessMsec, commonThrottleLatenessMsec + count, latenessP95Scratch);
	std::sort(latenessP95Scratch, latenessP95Scratch + count);
	latenessP95Cached = SortedPercentile(latenessP95Scratch, count, 0.95);
	return latenessP95Cached;
}

int velMor_GetRequestedPresentationCap() {
	return Common_GetRequestedPresentationCap();
}

float velMor_GetDisplayRefreshHz() {
	const float hz = host->windowRefreshHz();
	// NaN, infinity, zero and negative rates all become 0, the value for unknown.
	return std::isfinite(hz) && hz > 0.0f ? hz : 0.0f;
}

void velMor_BeginPresentationFrame() {
	Common_BeginPresentationFrame(true);
}

void velMor_BeginPacedPresentationFrame() {
	Common_BeginPresentationFrame(false);
}

double velMor_GetPresentationFrameStartMsec() {
	const double ticksPerSecond = host->clockTicksPerSecond();
	if (!(commonPresentationFrameStartClock > 0.0) || !(ticksPerSecond > 0.0)) {
		return 0.0;
	}
	return TicksToMsec(commonPresentationFrameStartClock, ticksPerSecond);
}

void velMor_SetLoadingContinueInputActive(bool active) {
	commonLoadingContinueInputActive = active;
}

bool velMor_AcceptingLoadingContinueInput() {
	return commonLoadingContinueInputActive;
}

void Common_SetPresentationHost(const presentationHost_t *newHost) {
	host = newHost != nullptr ? newHost : &platformHost;
}

// The input cutoff returns to 0, not to the current clock as in
// velMor_ResetPresentationLatencyStats, so a clock that starts again from a low value is still
// accepted. The chosen host table stays in place.
void Common_ResetPresentationState() {
	commonLastPresentationCap = -1;
	ClearDeadline();
	commonPresentationFrameStartClock = 0.0;
	commonLimiterOversleep.count = 0;
	commonLimiterOversleep.next = 0;
	velMor_ResetPresentationThrottleStats();
	commonLookSampleToSwap.count = 0;
	commonLookSampleToSwap.next = 0;
	commonFlashPressToSwap.count = 0;
	commonFlashPressToSwap.next = 0;
	commonInputToSwapResetClock = 0.0;
	commonLoadingContinueInputActive = false;
	nativeInputPresentationCounter = 0;
	latenessP95Cached = 0.0f;
	latenessP95Stamp = 0;
}
