#pragma once

#include <cstdint>

// Frame-rate cap and presentation pacing, and the statistics kept around them: how late throttled
// frames woke, how long they spun, and how long input took to reach the screen.

// The frame cap in frames per second; 0 for none.
int Common_GetRequestedPresentationCap();
// Begins a presentation frame; when paced, first waits for the cap's next frame time. Returns the
// frame's start on the high-resolution clock.
double Common_BeginPresentationFrame(bool paced);
// After a buffer swap: the clock times of the frame's look sample, of the latest flash press (0
// when none) and of the swap.
void Common_RecordFrameInputToSwap(double lookSampleClock, double pressClock, double swapClock);

// At most this many latencies are kept per ring; the oldest are overwritten.
static constexpr int COMMON_INPUT_TO_SWAP_SAMPLES = 2048;
struct commonInputToSwapRing_t {
	float samples[COMMON_INPUT_TO_SWAP_SAMPLES]; // ms
	int32_t count;                               // saturates at the ring size
	int32_t next;
};
// "p50=... p95=... p99=... max=... ms" over the ring's samples, or "none".
const char *Common_InputToSwapPercentiles(const commonInputToSwapRing_t &ring);

void velMor_PrintPresentationThrottleStats(const char *label);
void velMor_ResetPresentationThrottleStats();
void velMor_PrintPresentationLatencyStats(const char *label);
void velMor_ResetPresentationLatencyStats();
// 95th percentile of the throttle lateness in ms, recomputed at most four times a second.
float velMor_GetPresentationThrottleLatenessP95();

int velMor_GetRequestedPresentationCap();
// The window's display refresh rate in Hz; 0 when unknown.
float velMor_GetDisplayRefreshHz();
void velMor_BeginPresentationFrame();
// For callers that pace themselves: begins a frame without waiting.
void velMor_BeginPacedPresentationFrame();
// Start of the current presentation frame in ms of the high-resolution clock; 0 when unknown.
double velMor_GetPresentationFrameStartMsec();
void velMor_SetLoadingContinueInputActive(bool active);
bool velMor_AcceptingLoadingContinueInput();

// What pacing asks of the platform. Tests put in a scripted clock, so no test sleeps or times.
struct presentationHost_t {
	double (*clockTicks)();
	double (*clockTicksPerSecond)();
	int (*milliseconds)();
	// On the high-resolution timer.
	void (*sleepNanoseconds)(uint64_t nanoseconds);
	void (*sleepMilliseconds)(int msec);
	bool (*windowShown)();
	float (*windowRefreshHz)();
	bool (*vrPacing)();
	void (*nativeInputBeginFrame)(uint64_t presentationCounter);
};
// Null puts the platform's services back.
void Common_SetPresentationHost(const presentationHost_t *host);
// Forgets the deadline and every statistic, as at process start.
void Common_ResetPresentationState();
