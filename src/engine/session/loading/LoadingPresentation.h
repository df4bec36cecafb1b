#pragma once

#include <cstdint>

// Measures how smoothly loading screens are presented (LoadingPresentation_Begin, _Presented and
// _End are declared with the session's interface) and paces loading-screen refreshes drawn from
// inside blocking work.

// Milliseconds of the monotonic clock every loading-trace time is measured on.
double LoadingPresentation_Now();
// Tests put in a scripted clock; null puts the monotonic clock back.
void LoadingPresentation_SetClock(double (*clockMsec)());

namespace velmor {

// Paces loading-screen refreshes to the display sampled when a map change starts: a whole number
// of refresh periods, at most about 90 a second, and slower while drawing costs too much of it.
struct LoadingFramePacer {
	static constexpr int COST_RING = 5;

	double loadingRefreshHz = 60.0;
	int32_t loadingPresentationCap = 0; // frames per second, 0 or less for none
	double medianCostMsec = 0.0;
	double recentCostMsec[COST_RING] = {};
	int32_t costSamples = 0;
	double nextPresentMsec = 0.0;
	double loadingFrameIntervalMsec = 1000.0 / 60.0;
	int32_t presentedCalls = 0;
	bool nextPresentValid = false;

	// Samples the display and the frame cap; the map change calls it before its loading screen.
	void Reset();
	// After each refresh: returns when the next one is due.
	double Presented(double frameBeginMsec, double presentedMsec);

	// One refresh period of the sampled display.
	double PeriodMsec() const;
	// The interval before any cost is known: whole periods, the cap applied.
	double BaseIntervalMsec() const;
};

} // namespace velmor
