#pragma once

#include <cstdint>

#include "engine/common/CommonLocal.h"

class kaCmdArgs;

static constexpr int FRAME_PACING_HISTOGRAM_BUCKETS = 1321;
// Whole milliseconds from 66 ms up to 2 s, so that slow frames keep their percentiles.
static constexpr int FRAME_PACING_TAIL_BUCKETS = 1935;

// Running statistics of how frames are presented, kept by the session and read by the console's
// frame-pacing overlay.
struct velmorFramePacingStats_t {
	bool valid;
	bool networkGame;
	int32_t sampleCount;
	float lastFrameMsec;
	float presentMsec;
	float presentHz;
	float minFrameMsec;
	float maxFrameMsec;
	// Bucket k counts intervals from k x 0.05 ms up to (k + 1) x 0.05 ms; the last one 66 ms or more.
	int32_t intervalHistogram[FRAME_PACING_HISTOGRAM_BUCKETS];
	// Bucket j splits the last one: from 66 + j ms up to 67 + j ms; the last one 2,000 ms or more.
	int32_t intervalTailHistogram[FRAME_PACING_TAIL_BUCKETS];
	int32_t lastTicDelta;
	float ticDeltaPerFrame;
	int32_t lastGameTics;
	float gameTicsPerFrame;
	int32_t plannedWaitMsec;
	int32_t actualWaitMsec;
	int32_t lastWaitOvershootMsec;
	int32_t lastWakeJitterMsec;
	float waitOvershootMsec;
	float wakeJitterMsec;
	int32_t swapInterval;
	int32_t presentationCap;
	float refreshHz;
	velmorAsyncTimingStats_t asyncTiming;
	int32_t bound; // 0 collecting, 1 simulation, 2 vsync, 3 presentation-cap, 4 frame-work
};

// "collecting", "simulation", "vsync", "presentation-cap" or "frame-work"; any other value collects.
const char *Session_FramePacingBoundName(int bound);

// The interval in ms at a percentile of the record's histogram; 0 without samples.
float Session_GetFramePacingPercentileMsec(const velmorFramePacingStats_t &stats, int percent);

// One summary line of the record; a null label prints as none.
void Session_PrintFramePacingSummary(const velmorFramePacingStats_t &stats, const char *label);

// The session's record, updated once per session frame.
velmorFramePacingStats_t &Session_FramePacingStats();

// "framePacingSnapshot [label...]"
void Session_FramePacingSnapshot_f(const kaCmdArgs &args);
// "framePacingReset"
void Session_FramePacingReset_f(const kaCmdArgs &args);
