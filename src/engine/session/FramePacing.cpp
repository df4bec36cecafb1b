/*
 * Measures how evenly frames are presented and names what limits their rate.
 * UpdateFramePacingStats takes the gap between successive frame starts, feeds it into running
 * means and two histograms in the session's record, and then lets FramePacingBound pick the
 * limiter from the stored figures. The printing functions read that same record and work
 * percentiles out of the histograms on demand. The tic for the frame must be latched before an
 * update, and a reset has to mark the previous tic and frame start as absent, or the next update
 * would measure from stale values.
 */
#include "engine/session/FramePacing.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "platform/SDLWindow.h"

namespace {

// Once this many samples exist, a running mean gives each new value a weight of 1/120, so old
// frames fade out instead of counting forever.
constexpr int FRAME_PACING_WINDOW = 120;
constexpr int FRAME_PACING_LAST_BUCKET = FRAME_PACING_HISTOGRAM_BUCKETS - 1;

// Moves a running mean towards value over a window of at most FRAME_PACING_WINDOW samples.
float RunningMean(float mean, float value, int n) {
	// n must be at least 1. A mean of 16 with a value of 20 and n = 4 moves to 17.
	return mean + (value - mean) / static_cast<float>(n);
}

} // namespace

// The numbers are those FramePacingBound returns, so the two switch together when a bound is
// added.
const char *Session_FramePacingBoundName(int bound) {
	switch (bound) {
	case 1:
		return "simulation";
	case 2:
		return "vsync";
	case 3:
		return "presentation-cap";
	case 4:
		return "frame-work";
	default:
		return "collecting";
	}
}

namespace {

// The order of the tests settles cases where several fit: the frame cap wins over vsync, vsync
// over the simulation, and the frame's own work is what remains.
int FramePacingBound(const velmorFramePacingStats_t &stats) {
	const double p = stats.presentMsec;
	// Written as a negated comparison so that a mean that is not a number is caught too.
	if (stats.sampleCount <= 0 || !(p > 0.0)) {
		return 0;
	}
	if (stats.presentationCap > 0) {
		const double period = 1000.0 / stats.presentationCap;
		// A cap of 60 has a period of 16.67 ms, so means from about 15.83 to 18.00 ms count as
		// held by the cap.
		if (p >= 0.95 * period && p <= 1.08 * period) {
			return 3;
		}
	}
	if (stats.swapInterval != 0) {
		// There is only a lower limit here: at 60 Hz a mean of 15.83 ms or more counts, including
		// frames that take two refreshes. Without a known refresh rate the fixed threshold is
		// used.
		const bool atRefresh =
		    stats.refreshHz > 0.0f ? p >= 0.95 * 1000.0 / stats.refreshHz : p > 18.333334;
		if (atRefresh) {
			return 2;
		}
	}
	// A planned wait, or nearly one tic per frame on average, points to frames that keep step with
	// the game's tics.
	if (stats.plannedWaitMsec > 0 || stats.ticDeltaPerFrame >= 0.9f || stats.gameTicsPerFrame >= 0.9f) {
		return 1;
	}
	return 4;
}

// The interval's histogram bucket. Limited while still a double: a suspended machine yields an
// interval far beyond what an int holds.
int FramePacingBucket(double intervalMsec) {
	// Twenty buckets to the millisecond: 16.67 ms scales to 333.4 and lands in bucket 333, while
	// 66 ms reaches 1320, the last one.
	const double scaled = std::clamp(intervalMsec * 20.0, 0.0, static_cast<double>(FRAME_PACING_LAST_BUCKET));
	return static_cast<int>(scaled);
}

// Meant for intervals of 66 ms or more: 70.5 ms gives 4.5 and so bucket 4.
int FramePacingTailBucket(double intervalMsec) {
	const double scaled = std::clamp(intervalMsec - 66.0, 0.0, static_cast<double>(FRAME_PACING_TAIL_BUCKETS - 1));
	return static_cast<int>(scaled);
}

// The percentile's interval among those of the histogram's last bucket: the upper edge of its
// whole millisecond, never above the slowest frame.
float FramePacingTailPercentileMsec(const velmorFramePacingStats_t &stats, int64_t target) {
	int64_t sum = 0;
	// The last bucket is left out because it has no upper edge; a percentile that falls there is
	// reported as the slowest frame.
	for (int j = 0; j < FRAME_PACING_TAIL_BUCKETS - 1; j++) {
		sum += stats.intervalTailHistogram[j];
		if (sum >= target) {
			return std::min(static_cast<float>(67 + j), stats.maxFrameMsec);
		}
	}
	return stats.maxFrameMsec;
}

} // namespace

float Session_GetFramePacingPercentileMsec(const velmorFramePacingStats_t &stats, int percent) {
	if (stats.sampleCount <= 0) {
		return 0.0f;
	}
	const int64_t scaled = static_cast<int64_t>(stats.sampleCount) * percent;
	// The rank of the wanted sample, rounded up and at least 1: 150 samples at 95 percent give
	// 14250 and so rank 143. The product is 64 bits wide because the count may reach INT_MAX.
	const int64_t target = scaled <= 0 ? 1 : (scaled + 99) / 100;
	int64_t sum = 0;
	for (int k = 0; k < FRAME_PACING_HISTOGRAM_BUCKETS; k++) {
		// Samples in the buckets before this one, needed to turn the rank into one within the last
		// bucket alone.
		const int64_t before = sum;
		sum += stats.intervalHistogram[k];
		if (sum >= target) {
			if (k == FRAME_PACING_LAST_BUCKET) {
				return FramePacingTailPercentileMsec(stats, target - before);
			}
			// The bucket's upper edge, 16.70 ms for k = 333, cut to the slowest frame so that no
			// percentile exceeds the maximum.
			const float msec = static_cast<float>(k + 1) * 0.05f;
			return msec < stats.maxFrameMsec ? msec : stats.maxFrameMsec;
		}
	}
	// Reached when the histogram holds fewer samples than the rank asks for, as with a percent
	// above 100.
	return stats.maxFrameMsec;
}

void Session_PrintFramePacingSummary(const velmorFramePacingStats_t &stats, const char *label) {
	common->Printf("Frame pacing%s (%s): bound=%s, samples=%d, present=%.2f ms (%.1f Hz), p50=%.2f ms, p95=%.2f ms, "
	               "p99=%.2f ms, max=%.2f ms, async=%.2f ms (%.1f Hz), ticDelta/frame=%.2f, gameTics/frame=%.2f, "
	               "wait overshoot=%.2f ms, wake jitter=%.2f ms, swapInterval=%d, cap=%d, refresh=%.1f Hz\n",
	               label != nullptr ? label : "", stats.networkGame ? "MP" : "SP", Session_FramePacingBoundName(stats.bound),
	               stats.sampleCount, stats.presentMsec, stats.presentHz,
	               Session_GetFramePacingPercentileMsec(stats, 50), Session_GetFramePacingPercentileMsec(stats, 95),
	               Session_GetFramePacingPercentileMsec(stats, 99), stats.maxFrameMsec,
	               stats.asyncTiming.meanDeltaMsec, stats.asyncTiming.ticsPerSecond, stats.ticDeltaPerFrame,
	               stats.gameTicsPerFrame, stats.waitOvershootMsec, stats.wakeJitterMsec, stats.swapInterval,
	               stats.presentationCap, stats.refreshHz);
}

// A reference to the live record, so a reader sees later updates and resets through it.
velmorFramePacingStats_t &Session_FramePacingStats() {
	return sessLocal.framePacingStats;
}

void kaSessionLocal::UpdateFramePacingStats(int plannedWaitMsec, int actualWaitMsec, int gameTics) {
	velmorFramePacingStats_t &stats = framePacingStats;

	velmorAsyncTimingStats_t asyncTiming;
	velMor_GetAsyncTimingStats(asyncTiming, FRAME_PACING_WINDOW);
	const int countBefore = stats.sampleCount;

	// A start that is not finite, or an interval no float holds, would poison every mean for good.
	const double frameStartMsec = velMor_GetPresentationFrameStartMsec();
	if (std::isfinite(frameStartMsec) && frameStartMsec > 0.0) {
		const double intervalMsec = frameStartMsec - framePacingPrevFrameStartMsec;
		// The first frame after a reset has no earlier start, and a clock that stands still or
		// runs back gives no usable interval.
		if (framePacingPrevFrameStartMsec > 0.0 && intervalMsec > 0.0 && intervalMsec <= FLT_MAX) {
			const float interval = static_cast<float>(intervalMsec);
			// Saturates rather than wrapping after weeks of uncapped frames.
			if (stats.sampleCount < INT_MAX) {
				stats.sampleCount++;
			}
			stats.lastFrameMsec = interval;
			framePacingTotalMsec += intervalMsec;
			if (stats.sampleCount == 1) {
				stats.presentMsec = interval;
				stats.minFrameMsec = interval;
			} else {
				stats.presentMsec =
				    RunningMean(stats.presentMsec, interval, std::min(stats.sampleCount, FRAME_PACING_WINDOW));
				stats.minFrameMsec = std::min(stats.minFrameMsec, interval);
			}
			stats.presentHz = stats.presentMsec > 0.0f ? 1000.0f / stats.presentMsec : 0.0f;
			stats.maxFrameMsec = std::max(stats.maxFrameMsec, interval);
			const int k = FramePacingBucket(intervalMsec);
			int32_t &bucket = stats.intervalHistogram[k];
			// A tail count grows only together with the last bucket, so this one limit keeps both
			// histograms from overflowing.
			if (bucket < INT_MAX) {
				bucket++;
				if (k == FRAME_PACING_LAST_BUCKET) {
					stats.intervalTailHistogram[FramePacingTailBucket(intervalMsec)]++;
				}
			}
		}
		// Stored even when the interval was rejected, so that one bad gap does not spoil the next
		// measurement.
		framePacingPrevFrameStartMsec = frameStartMsec;
	}

	// Until two intervals were counted before this frame, the newest value simply replaces the
	// mean. With two counted, the next value weighs one half.
	const bool direct = countBefore <= 1;
	const int n = std::min(std::max(countBefore, 1), FRAME_PACING_WINDOW);
	auto update = [direct, n](float &mean, float value) { mean = direct ? value : RunningMean(mean, value, n); };

	if (framePacingPrevTic >= 0) {
		// Subtracted in 64 bits so that distant tics cannot overflow; a counter that went back is
		// stored as 0.
		const int64_t delta = static_cast<int64_t>(latchedTic) - framePacingPrevTic;
		stats.lastTicDelta = static_cast<int32_t>(std::clamp<int64_t>(delta, 0, INT_MAX));
		update(stats.ticDeltaPerFrame, static_cast<float>(stats.lastTicDelta));
	}
	framePacingPrevTic = latchedTic;

	stats.networkGame = kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive();

	plannedWaitMsec = std::max(plannedWaitMsec, 0);
	actualWaitMsec = std::max(actualWaitMsec, 0);
	gameTics = std::max(gameTics, 0);
	stats.lastGameTics = gameTics;
	stats.plannedWaitMsec = plannedWaitMsec;
	stats.actualWaitMsec = actualWaitMsec;
	// Overshoot counts late wakes only, jitter counts both directions: 8 ms planned and 6 ms
	// waited give 0 and 2.
	stats.lastWaitOvershootMsec = std::max(actualWaitMsec - plannedWaitMsec, 0);
	stats.lastWakeJitterMsec = std::abs(actualWaitMsec - plannedWaitMsec);
	update(stats.gameTicsPerFrame, static_cast<float>(stats.lastGameTics));
	update(stats.waitOvershootMsec, static_cast<float>(stats.lastWaitOvershootMsec));
	update(stats.wakeJitterMsec, static_cast<float>(stats.lastWakeJitterMsec));

	// Zeros before the cvars are up switch off the cap and vsync tests in FramePacingBound.
	const bool cvarsUp = cvarSystem != nullptr && cvarSystem->IsInitialized();
	stats.swapInterval = cvarsUp ? cvarSystem->GetCVarInteger("r_swapInterval") : 0;
	stats.presentationCap = cvarsUp ? velMor_GetRequestedPresentationCap() : 0;
	stats.refreshHz = Sys_SDL_GetWindowRefreshHz();
	stats.asyncTiming = asyncTiming;

	// Async timing alone can make the record valid, with the bound still reading as collecting.
	stats.valid = stats.sampleCount > 0 ? true : asyncTiming.valid;
	stats.bound = FramePacingBound(stats);

	// Logs from the eighth interval on, when the bound changes or after 120 further samples.
	if (com_showFramePacing.GetInteger() > 1 && stats.sampleCount > 7 &&
	    (stats.bound != framePacingLoggedBound || stats.sampleCount - framePacingLoggedSamples > 119)) {
		Session_PrintFramePacingSummary(stats, "");
		framePacingLoggedBound = stats.bound;
		framePacingLoggedSamples = stats.sampleCount;
	}
}

void kaSessionLocal::ResetFramePacingStats() {
	std::memset(&framePacingStats, 0, sizeof(framePacingStats));
	framePacingTotalMsec = 0.0;
	framePacingPrevFrameStartMsec = 0.0;
	// Zero could be a real tic, so -1 marks that there is no earlier one to take a delta from.
	framePacingPrevTic = -1;
	framePacingLoggedBound = 0;
	framePacingLoggedSamples = 0;
}

void kaSessionLocal::PrintFramePacingSnapshot(const char *label) {
	kaStr fullLabel = " snapshot";
	if (label != nullptr && label[0] != '\0') {
		fullLabel += " ";
		fullLabel += label;
	}
	const velmorFramePacingStats_t &stats = framePacingStats;
	if (!stats.valid) {
		common->Printf("Frame pacing%s unavailable: no samples collected yet\n", fullLabel.c_str());
		return;
	}
	Session_PrintFramePacingSummary(stats, fullLabel.c_str());
	// A valid record may still have no samples, and the mean below divides by their count.
	if (stats.sampleCount > 0) {
		// Every interval is finite and positive, but their sum is clamped before it becomes an integer.
		const double span = std::clamp(std::round(framePacingTotalMsec), 0.0, 1.8e19);
		common->Printf("Frame timing window (%s): samples=%d, span_ms=%llu, mean_ms=%.6f\n",
		               stats.networkGame ? "MP" : "SP", stats.sampleCount, static_cast<unsigned long long>(span),
		               framePacingTotalMsec / stats.sampleCount);
	}
}

// The tic is latched first because the update takes its delta from it. With the waits given as
// zero, the simulation bound can follow only from the tic delta.
void kaSessionLocal::SampleMultiplayerFramePacing() {
	latchedTic = com_ticNumber.load();
	UpdateFramePacingStats(0, 0, 0);
}

void velMor_PrintFramePacingSnapshot(const char *label) {
	sessLocal.PrintFramePacingSnapshot(label);
}

void velMor_RecordMultiplayerFramePacing() {
	sessLocal.SampleMultiplayerFramePacing();
}

void Session_FramePacingSnapshot_f(const kaCmdArgs &args) {
	const kaStr label = args.Argc() > 1 ? args.Args(1) : "";
	sessLocal.PrintFramePacingSnapshot(label.IsEmpty() ? nullptr : label.c_str());
	kaStr presentationLabel = " snapshot";
	if (!label.IsEmpty()) {
		presentationLabel += " ";
		presentationLabel += label;
	}
	velMor_PrintPresentationThrottleStats(presentationLabel.c_str());
	velMor_PrintPresentationLatencyStats(presentationLabel.c_str());
}

// The three records are cleared together so that the next snapshot's reports start from the same
// moment.
void Session_FramePacingReset_f(const kaCmdArgs & /*args*/) {
	sessLocal.ResetFramePacingStats();
	velMor_ResetPresentationThrottleStats();
	velMor_ResetPresentationLatencyStats();
	common->Printf("Frame pacing stats reset\n");
}
