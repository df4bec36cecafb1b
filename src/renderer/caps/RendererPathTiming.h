#pragma once

// The measured side of the modern path's default promotion: a few timed frames of the same view
// drawn by the classic and by the modern path on this device and driver, their medians, and the
// record kept of them so that a device is measured once, not at every start.

#include <cstddef>
#include <cstdint>

#include "lib/strings/Str.h"

// What the measurement says of the modern frame against the classic one.
enum rendererPathVerdict_t {
	RENDERER_PATH_UNMEASURED = -1,
	RENDERER_PATH_SLOWER = 0, // the modern frame is slower than the classic one
	RENDERER_PATH_WITHIN = 1, // the modern frame costs no more than the classic one
};

struct rendererPathTiming_s {
	char identity[256]; // vendor, renderer and version of the driver that was measured
	uint32_t classicUs; // median classic frame
	uint32_t modernUs;  // median modern frame
	int32_t frames;     // timed frames of each path
};

enum rendererPathRecordStatus_t {
	RENDERER_PATH_RECORD_OK,
	RENDERER_PATH_RECORD_DAMAGED,
	RENDERER_PATH_RECORD_FOREIGN, // a sound record of another device or driver
};

// Timed frames of each path at most; a frame of a slow path on a software rasteriser can take a
// second, so the sample stays small.
constexpr int RENDERER_PATH_MAX_FRAMES = 5;
// The least timed frames a record must hold to be believed.
constexpr int RENDERER_PATH_MIN_FRAMES = 3;

// Draws one complete frame of the fixed view by the given path and waits for the device to finish it.
using rendererPathDrawFn = void (*)(void *context, bool modern);
// The time now in microseconds, from a monotonic clock.
using rendererPathClockFn = uint64_t (*)(void *context);

// "vendor|renderer|version", bounded; absent texts count as empty.
void RendererPathTiming_Identity(const char *vendor, const char *renderer, const char *version, char *out,
                                 size_t size);
// The modern frame is within the bound when it costs no more than the classic frame.
rendererPathVerdict_t RendererPathTiming_Verdict(const rendererPathTiming_s &timing);
// Times one untimed warm-up frame of each path, then frames of each path in turn (so a change of
// load meets both alike) and keeps their medians. It stops after the least number of frames when
// every modern frame so far was slower than every classic one, since more frames cannot change the
// answer and each costs the player a stall.
void RendererPathTiming_Sample(rendererPathDrawFn draw, rendererPathClockFn clock, void *context,
                               const char *identity, rendererPathTiming_s &timing);
void RendererPathTiming_Format(const rendererPathTiming_s &timing, kaStr &text);
// Reads a record written by Format. A record of another identity is foreign; anything else that
// is not exactly a record is damaged, with why saying what.
rendererPathRecordStatus_t RendererPathTiming_Parse(const char *text, size_t length, const char *identity,
                                                    rendererPathTiming_s &timing, kaStr &why);

// The verdict the default promotion uses where the evidence text holds no perf clause.
void RendererDefaultPromotion_SetMeasuredPerf(rendererPathVerdict_t verdict);
rendererPathVerdict_t RendererDefaultPromotion_MeasuredPerf();
