#pragma once

namespace velmor {

// How often the start-up screen may be redrawn. The interval is a whole number of display periods,
// never shorter than the frame cap asks, and grows while drawing a frame costs a large share of it,
// so a slow loading screen does not steal the time start-up itself needs.
struct InitializationPacing {
	static constexpr int COST_RING = 5;

	double refreshHz;
	int frameCap; // frames per second, 0 for none
	double medianDrawMsec;
	double drawCosts[COST_RING];
	int costSamples;
	double nextDueMsec;
	double intervalMsec;
	int draws;
	bool drew;

	// 60 Hz, no cap, nothing drawn.
	void Reset();
	// Takes the display's rate (1 Hz or less means 60 Hz) and the cap; the interval becomes the base.
	void Configure(double refresh, int cap);
	double PeriodMsec() const;
	double BaseIntervalMsec() const;
	// After a draw that started at startMsec and ended at nowMsec.
	void NoteDraw(double startMsec, double nowMsec);
	// Whether a redraw may happen at nowMsec.
	bool Due(double nowMsec) const;
};

} // namespace velmor

// The clock of the start-up screen in milliseconds; tests put their own in place. Null restores the
// platform clock.
using loadingClock_t = double (*)();
void Common_SetLoadingClock(loadingClock_t clock);

// Brackets the start-up presentation on the calling thread.
void Common_BeginInitializationPresentation();
void Common_EndInitializationPresentation();
bool Common_IsInitializationPresentationActive();
const velmor::InitializationPacing &Common_GetInitializationPacing();

// Progress hook of long start-up work: keeps the window alive and redraws the start-up screen when
// it is due.
void velMor_UpdateInitialization();
