/*
 * Records when loading-screen frames are presented, prints the statistics to the console, and
 * works out when the next loading refresh is due. Begin opens a trace if the cvar asks for one,
 * Presented adds a frame, and End switches to a hand-over phase that goes on collecting until a
 * frame arrives two seconds or more after the end, or another load begins. Either event prints the
 * report and clears the one shared trace. The pacer keeps its state apart from the trace, takes
 * its times as arguments and starts from Reset.
 */
#include "engine/session/loading/LoadingPresentation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/session/Session.h"
#include "lib/strings/Str.h"

namespace {

constexpr int LOADING_TRACE_FLAGS = CVAR_SYSTEM | CVAR_STATIC | CVAR_NOCHEAT;

// Read when a load begins, so a change made during a load takes effect with the next one.
kaCVar com_loadingFrameTrace("com_loadingFrameTrace", "0", LOADING_TRACE_FLAGS | CVAR_INTEGER,
                             "report frames presented during startup and level loads: 1 = intervals and the "
                             "longest gaps, 2 = also the call path behind each gap over com_loadingStallMsec "
                             "(Windows x64)",
                             0, 2, kaCmdSystem::ArgCompletion_Integer<0, 2>);
kaCVar com_loadingStallMsec("com_loadingStallMsec", "40", LOADING_TRACE_FLAGS | CVAR_FLOAT,
                            "com_loadingFrameTrace 2: the presentation gap, in milliseconds, after which the "
                            "main thread is sampled",
                            5, 1000);
// Read when the report is printed, not at the start, so it can still be changed while the load
// runs.
kaCVar com_loadingStallFocus("com_loadingStallFocus", "", LOADING_TRACE_FLAGS,
                             "com_loadingFrameTrace 2: rank the hottest functions only among the stalled "
                             "samples inside a function whose name contains this");

// This platform has no main-thread stall sampler: it reports itself unsupported, so level 2
// traces what level 1 does.
bool Sys_StallSampler_Supported() { return false; }
// Support is reported as false, so stallSampling stays false and the tracing code reaches none of
// these three empty bodies.
void Sys_StallSampler_Begin(float /*thresholdMsec*/) {}
void Sys_StallSampler_Presented() {}
void Sys_StallSampler_Report(int /*count*/, const char * /*focus*/,
                             void (*/*lineCallback*/)(const char *line, void *context), void * /*context*/) {}

// Intervals longer than this count as gaps.
constexpr double GAP_MSEC = 25.0;
// Frames after the end of a load are traced this long, to catch the hitch of the hand-over.
constexpr double HANDOFF_MSEC = 2000.0;
// Enough for a normal load, so presenting a frame does not reallocate.
constexpr size_t RESERVED_FRAMES = 4096;
constexpr size_t MAX_GAP_LINES = 12;
constexpr size_t MAX_HANDOFF_GAP_LINES = 8;

constexpr double PACER_EPSILON_MSEC = 0.000001;
constexpr double PACER_MAX_FRAMES_PER_SECOND = 90.0;
// A refresh may take at most this share of its interval before the interval grows...
constexpr double PACER_GROW_SHARE = 0.4;
// ...and must fall below this before it shrinks again, so the interval does not flicker.
constexpr double PACER_SHRINK_SHARE = 0.36000000000000004;
// Past this the interval follows the cost instead of whole refresh periods.
constexpr double PACER_PERIOD_CEILING_MSEC = 50.0;

// Going through nanoseconds keeps the fractions of a millisecond that the draw times are printed
// with.
double SteadyClockMsec() {
	const auto now = std::chrono::steady_clock::now().time_since_epoch();
	return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1000000.0;
}

// LoadingPresentation_SetClock replaces null with the steady clock, so this can be called without
// a check.
double (*loadingClock)() = SteadyClockMsec;

// Idle while active and handoff are both false; they are never both true. A time of 0.0 means "not
// yet", so the clock in use has to give times above zero.
struct LoadingTrace {
	struct Gap {
		float msec;
		// Start of the gap in milliseconds, counted from beginMsec for gaps and from endMsec for
		// handoffGaps.
		float at;
	};

	bool active = false;
	bool handoff = false;
	bool stallSampling = false;
	kaStr kind;
	double beginMsec = 0.0;
	double endMsec = 0.0;
	double lastPresentMsec = 0.0;
	double firstPresentMsec = 0.0;
	std::vector<float> intervals;
	std::vector<float> drawMsec;
	std::vector<Gap> gaps;
	std::vector<float> handoffIntervals;
	std::vector<Gap> handoffGaps;
	double lastHandoffPresentMsec = 0.0;
	// From the end of the load to the first frame after it; -1 is printed if no such frame came.
	double tailMsec = -1.0;
};

LoadingTrace trace;

void ResetTrace() {
	trace.active = false;
	trace.handoff = false;
	trace.stallSampling = false;
	trace.kind = "";
	trace.beginMsec = 0.0;
	trace.endMsec = 0.0;
	trace.lastPresentMsec = 0.0;
	trace.firstPresentMsec = 0.0;
	trace.intervals.clear();
	trace.drawMsec.clear();
	trace.gaps.clear();
	trace.handoffIntervals.clear();
	trace.handoffGaps.clear();
	trace.lastHandoffPresentMsec = 0.0;
	trace.tailMsec = -1.0;
}

// The index is rounded in single precision, as the reports have always been.
float Percentile(std::vector<float> values, float fraction) {
	if (values.empty()) {
		return 0.0f;
	}
	// The vector is a copy, so sorting it leaves the recorded frames in order of time.
	std::sort(values.begin(), values.end());
	const size_t last = values.size() - 1;
	// Nearest rank: 20 values at 0.95 give 19 * 0.95 + 0.5 = 18.55, so index 18. An even count at
	// 0.5 takes the upper of the two middle values.
	const size_t index = static_cast<size_t>(static_cast<float>(last) * fraction + 0.5f);
	return values[std::min(last, index)];
}

float Maximum(const std::vector<float> &values) {
	return values.empty() ? 0.0f : *std::max_element(values.begin(), values.end());
}

int CountAbove(const std::vector<float> &values, float limit) {
	return static_cast<int>(std::count_if(values.begin(), values.end(), [limit](float v) { return v > limit; }));
}

void EmitLine(const char *line, void * /*context*/) {
	common->Printf("%s", line);
}

void PrintGaps(const char *tag, std::vector<LoadingTrace::Gap> gaps, size_t maxLines) {
	// Longest first; the stable sort keeps gaps of equal length in order of time.
	std::stable_sort(gaps.begin(), gaps.end(),
	                 [](const LoadingTrace::Gap &a, const LoadingTrace::Gap &b) { return a.msec > b.msec; });
	const size_t lines = std::min(maxLines, gaps.size());
	for (size_t i = 0; i < lines; i++) {
		common->Printf("%s kind=%s msec=%.1f at=+%.0f\n", tag, trace.kind.c_str(), gaps[i].msec, gaps[i].at);
	}
}

void AppendHandoffInterval(double base, double intervalMsec) {
	trace.handoffIntervals.push_back(static_cast<float>(intervalMsec));
	if (intervalMsec > GAP_MSEC) {
		trace.handoffGaps.push_back({static_cast<float>(intervalMsec), static_cast<float>(base - trace.endMsec)});
	}
}

// The first hand-over interval is measured from the end of the load, later ones from the previous
// frame.
double HandoffBase() {
	return trace.lastHandoffPresentMsec > 0.0 ? trace.lastHandoffPresentMsec : trace.endMsec;
}

// The frame count comes from drawMsec, which has one entry more than intervals once a frame was
// presented, because the first frame has no predecessor to measure from.
void CloseTrace() {
	const char *kind = trace.kind.c_str();
	const std::vector<float> &intervals = trace.intervals;
	common->Printf("LOADING_FRAMES kind=%s msec=%.0f frames=%zu interval p50=%.1f p95=%.1f p99=%.1f max=%.1f "
	               "over25=%d over50=%d over100=%d draw p50=%.2f p95=%.2f first=%.1f tail=%.1f\n",
	               kind, trace.endMsec - trace.beginMsec, trace.drawMsec.size(), Percentile(intervals, 0.5f),
	               Percentile(intervals, 0.95f), Percentile(intervals, 0.99f), Maximum(intervals),
	               CountAbove(intervals, 25.0f), CountAbove(intervals, 50.0f), CountAbove(intervals, 100.0f),
	               Percentile(trace.drawMsec, 0.5f), Percentile(trace.drawMsec, 0.95f),
	               trace.firstPresentMsec > 0.0 ? trace.firstPresentMsec - trace.beginMsec : -1.0, trace.tailMsec);
	if (!trace.gaps.empty()) {
		PrintGaps("LOADING_GAP", trace.gaps, MAX_GAP_LINES);
	}
	if (!trace.handoffIntervals.empty()) {
		const std::vector<float> &handoff = trace.handoffIntervals;
		common->Printf("LOADING_HANDOFF kind=%s frames=%zu interval p50=%.1f p95=%.1f max=%.1f over50=%d\n", kind,
		               handoff.size(), Percentile(handoff, 0.5f), Percentile(handoff, 0.95f), Maximum(handoff),
		               CountAbove(handoff, 50.0f));
		if (!trace.handoffGaps.empty()) {
			PrintGaps("LOADING_HANDOFF_GAP", trace.handoffGaps, MAX_HANDOFF_GAP_LINES);
		}
	}
	if (trace.stallSampling) {
		Sys_StallSampler_Report(16, com_loadingStallFocus.GetString(), EmitLine, nullptr);
	}
	// Has to come last: kind and the interval references above point into the trace this clears.
	ResetTrace();
}

// The cost's interval: whole periods from the base until the cost fits the share, or past the
// ceiling the exact interval at which it fits.
double IntervalForCost(double base, double period, double cost, double share) {
	double candidate = base;
	// With a 16.7 ms period and a share of 0.4, a cost of 10 ms does not fit 16.7 (6.7 allowed)
	// but fits 33.3 (13.3 allowed). A cost of 25 ms does not fit 50 either, so the result is 25 /
	// 0.4 = 62.5 ms.
	while (candidate * share < cost) {
		candidate += period;
		if (candidate > PACER_PERIOD_CEILING_MSEC + PACER_EPSILON_MSEC) {
			return cost / share;
		}
	}
	return candidate;
}

} // namespace

double LoadingPresentation_Now() {
	return loadingClock();
}

void LoadingPresentation_SetClock(double (*clockMsec)()) {
	loadingClock = clockMsec != nullptr ? clockMsec : SteadyClockMsec;
}

void LoadingPresentation_Begin(const char *kind) {
	if (trace.handoff) {
		// The frame after the hand-over that never came still counts, up to now.
		const double base = HandoffBase();
		AppendHandoffInterval(base, LoadingPresentation_Now() - base);
		CloseTrace();
	}
	// A load that never ended is dropped without a report.
	ResetTrace();
	// Tested after the reset, so with tracing off both phase flags are false and Presented returns
	// at once.
	if (com_loadingFrameTrace.GetInteger() < 1) {
		return;
	}
	trace.active = true;
	trace.kind = kind != nullptr ? kind : "";
	trace.beginMsec = LoadingPresentation_Now();
	trace.intervals.reserve(RESERVED_FRAMES);
	trace.drawMsec.reserve(RESERVED_FRAMES);
	if (com_loadingFrameTrace.GetInteger() >= 2 && Sys_StallSampler_Supported()) {
		trace.stallSampling = true;
		Sys_StallSampler_Begin(com_loadingStallMsec.GetFloat());
	}
}

void LoadingPresentation_Presented(double frameBeginMsec, double presentedMsec) {
	if (!trace.active && !trace.handoff) {
		return;
	}
	if (trace.stallSampling) {
		Sys_StallSampler_Presented();
	}
	if (trace.active) {
		// Frames presented at 1100 and 1140 in a load begun at 1000 give an interval of 40 ms,
		// stored as a gap at +100.
		if (trace.lastPresentMsec > 0.0) {
			const double interval = presentedMsec - trace.lastPresentMsec;
			trace.intervals.push_back(static_cast<float>(interval));
			if (interval > GAP_MSEC) {
				trace.gaps.push_back(
				    {static_cast<float>(interval), static_cast<float>(trace.lastPresentMsec - trace.beginMsec)});
			}
		}
		trace.drawMsec.push_back(static_cast<float>(presentedMsec - frameBeginMsec));
		if (!(trace.firstPresentMsec > 0.0)) {
			trace.firstPresentMsec = presentedMsec;
		}
		trace.lastPresentMsec = presentedMsec;
		return;
	}
	const double base = HandoffBase();
	const double interval = presentedMsec - base;
	if (trace.tailMsec < 0.0) {
		trace.tailMsec = interval;
	}
	AppendHandoffInterval(base, interval);
	trace.lastHandoffPresentMsec = presentedMsec;
	// Tested only when a frame arrives, so a quiet hand-over stays open until the next frame or
	// the next Begin.
	if (presentedMsec - trace.endMsec >= HANDOFF_MSEC) {
		CloseTrace();
	}
}

void LoadingPresentation_End() {
	if (!trace.active) {
		return;
	}
	trace.active = false;
	trace.handoff = true;
	trace.endMsec = LoadingPresentation_Now();
}

namespace velmor {

void LoadingFramePacer::Reset() {
	const double refresh = velMor_GetDisplayRefreshHz();
	// A rate of 1 Hz or less is taken as unknown. The fallback also keeps PeriodMsec from dividing
	// by zero.
	loadingRefreshHz = refresh > 1.0 ? refresh : 60.0;
	const bool cvarsUp = cvarSystem != nullptr && cvarSystem->IsInitialized();
	loadingPresentationCap = cvarsUp ? velMor_GetRequestedPresentationCap() : 0;
	medianCostMsec = 0.0;
	std::fill(std::begin(recentCostMsec), std::end(recentCostMsec), 0.0);
	costSamples = 0;
	nextPresentMsec = 0.0;
	presentedCalls = 0;
	nextPresentValid = false;
	// Computed after the refresh rate and the cap are set, since BaseIntervalMsec reads both.
	loadingFrameIntervalMsec = BaseIntervalMsec();
}

double LoadingFramePacer::PeriodMsec() const {
	return 1000.0 / loadingRefreshHz;
}

double LoadingFramePacer::BaseIntervalMsec() const {
	const double period = PeriodMsec();
	// The fewest whole periods that stay within 90 frames a second: 60 Hz needs one, 144 Hz needs
	// two (13.9 ms). The epsilon keeps a rate of exactly 90 from being rounded up to two.
	const double periods =
	    std::max(1.0, std::ceil(loadingRefreshHz / PACER_MAX_FRAMES_PER_SECOND - PACER_EPSILON_MSEC));
	double base = periods * period;
	if (loadingPresentationCap > 0) {
		const double capMsec = 1000.0 / loadingPresentationCap - PACER_EPSILON_MSEC;
		// Rounds up to whole periods: at 60 Hz a cap of 40 asks for 25 ms and gets 33.3 ms.
		while (base < capMsec) {
			base += period;
		}
	}
	return base;
}

double LoadingFramePacer::Presented(double frameBeginMsec, double presentedMsec) {
	// The first refresh after a reset also loads the screen's materials, so its cost says nothing.
	if (presentedCalls > 0) {
		recentCostMsec[costSamples % COST_RING] = std::max(0.0, presentedMsec - frameBeginMsec);
		costSamples++;
		const int n = std::min(costSamples, COST_RING);
		// Until three costs are in, the median stays 0 and the base interval holds. From then on,
		// one slow refresh among the last five cannot change the pace by itself.
		if (n > 2) {
			double sorted[COST_RING];
			std::copy(recentCostMsec, recentCostMsec + n, sorted);
			std::sort(sorted, sorted + n);
			medianCostMsec = sorted[n / 2];
		} else {
			medianCostMsec = 0.0;
		}
		const double base = BaseIntervalMsec();
		const double period = PeriodMsec();
		// At 60 Hz a median of 6.3 ms lies between the two limits for one period (6.0 and 6.7 ms),
		// so grow gives 16.7, shrink gives 33.3, and the interval stays at whichever of them it
		// already has.
		const double grow = IntervalForCost(base, period, medianCostMsec, PACER_GROW_SHARE);
		const double shrink = IntervalForCost(base, period, medianCostMsec, PACER_SHRINK_SHARE);
		if (grow > loadingFrameIntervalMsec + PACER_EPSILON_MSEC) {
			loadingFrameIntervalMsec = grow;
		} else if (shrink < loadingFrameIntervalMsec - PACER_EPSILON_MSEC) {
			loadingFrameIntervalMsec = shrink;
		}
	}
	presentedCalls++;

	const double interval = loadingFrameIntervalMsec;
	double target = frameBeginMsec + interval;
	if (nextPresentValid) {
		// More than half a millisecond early is an extra refresh, and the due time already set
		// stands. With a 16.7 ms interval due at 100, a start at 103 is less than a quarter
		// interval late and gives 116.7, while a start at 105 begins a new beat at 121.7.
		if (frameBeginMsec < nextPresentMsec - 0.5) {
			target = nextPresentMsec;
		} else if (frameBeginMsec - nextPresentMsec < 0.25 * interval) {
			// Keep the beat rather than drifting with each slightly late refresh.
			target = nextPresentMsec + interval;
		}
	}
	nextPresentValid = true;
	// The remembered time lies at least 0.4 of an interval after the presentation, so a slow draw
	// is not followed at once by another.
	nextPresentMsec = std::max(presentedMsec + 0.4 * interval, target);
	return target;
}

} // namespace velmor
