/*
 * Chooses the render scale, as a percentage of the output size, from how long the GPU took for an
 * earlier frame. TemporalResolutionCore_Budget turns the frame-time or rate settings into
 * microseconds, TemporalResolutionCore_Update compares a sample with that budget and moves the
 * scale within its limits, and TemporalResolutionCore_Extent turns the scale into pixel sizes.
 * Timings arrive late, so a ring shared by the append and find functions remembers which scale a
 * frame was drawn at. Update keeps its memory in the state passed in, so the caller must hand it
 * the same one from call to call.
 */
#include "renderer/draw/present/TemporalPresentation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The dynamic-resolution controller: a pure function of its state, the frame's configuration and
// the delayed GPU timing sample. It drops at once on a fresh over-budget sample, raises slowly after
// a streak of comfortable ones measured at the current scale, and returns to the ceiling whenever
// the measurements stop or stop meaning what they did (configuration, extent or timer changed).

namespace {

int ResolutionClamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The percentage of a budget in integer arithmetic, without the overflow of budget * percent.
uint64_t PercentOf(uint64_t value, uint64_t percent) { return percent * (value / 100) + (value % 100) * percent / 100; }

// Each step mixes in the hash so far, so the order of the values counts: swapping two settings
// gives another hash as a rule, not the same one.
uint64_t HashStep(uint64_t h, int64_t value) {
	const uint64_t v = static_cast<uint64_t>(value);
	return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

// A frame without a usable sample; after enough of them in a row the safe ceiling is restored.
int MissingFrame(temporalResolutionState_s &state, temporalResolutionResult_s &result, int missingSampleReset,
                 int maxScale) {
	// With missingSampleReset 3, the first two misses keep the scale and the third resets it. A
	// miss short of the limit leaves the raise streak as it was.
	state.missingSamples++;
	if (state.missingSamples < missingSampleReset) {
		return state.scale;
	}
	state.resets++;
	state.raiseStreak = 0;
	state.missingSamples = 0;
	result.decision = TRD_RESET;
	return maxScale;
}

} // namespace

void R_TemporalResolution_ClearScaleHistory() {
	std::memset(rg_temporalScaleHistory, 0, sizeof(rg_temporalScaleHistory));
	rg_temporalScaleHistoryCursor = 0;
}

void R_TemporalResolution_ResetState() {
	rg_temporalResolutionState = {};
	rg_temporalResolutionState.lastSampleFrame = -1;
	rg_temporalResolutionState.scale = 100;
	R_TemporalResolution_ClearScaleHistory();
}

// Returns 0 when no eligible entry matches. The update's smallest minScale is 10, so a sample
// carrying scale 0 is rejected there as unusable.
int R_TemporalResolution_FindScaleSample(int frame, uint32_t timingGeneration) {
	for (const temporalScaleSample_s &entry : rg_temporalScaleHistory) {
		if (entry.inUse && entry.feedbackEligible && entry.frame == frame && entry.timingGeneration == timingGeneration) {
			return entry.scalePercent;
		}
	}
	return 0;
}

void R_TemporalResolution_AppendScaleSample(bool feedbackEligible, int frame, uint32_t timingGeneration,
                                            int scalePercent) {
	// The clamp keeps a stray cursor inside the array; the modulo below makes the ring overwrite
	// its oldest entry once it is full.
	const int cursor = ResolutionClamp(rg_temporalScaleHistoryCursor, 0, TEMPORAL_SCALE_HISTORY - 1);
	rg_temporalScaleHistory[cursor] = {true, feedbackEligible, frame, timingGeneration, scalePercent};
	rg_temporalScaleHistoryCursor = (cursor + 1) % TEMPORAL_SCALE_HISTORY;
}

// The result is in microseconds. Without a target time, 60 frames a second give 16666, and a
// utilization of 90 makes that 90 * 166 + 66 * 90 / 100 = 14999.
uint64_t TemporalResolutionCore_Budget(float targetMsec, int maxFps, int refreshRate, int swapInterval,
                                       int utilization) {
	const double msec = targetMsec;
	// An explicit target wins over the rates and ignores utilization. Zero, negative and NaN
	// targets fail this test and fall through to them.
	if (msec > 0.0) {
		if (msec < 0.1) {
			return 100;
		}
		if (msec > 1000.0) {
			return 1000000;
		}
		return static_cast<uint64_t>(msec * 1000.0 + 0.5);
	}
	int rate = 0;
	// With a swap interval the display also limits the rate, so the smaller one counts: maxFps 144
	// at 60 Hz gives 60 here, but 144 without the interval.
	if (swapInterval != 0) {
		if (maxFps >= 1 && refreshRate >= 1) {
			rate = std::min(maxFps, refreshRate);
		} else if (maxFps >= 1) {
			rate = maxFps;
		} else if (refreshRate >= 1) {
			rate = refreshRate;
		}
	} else if (maxFps >= 1) {
		rate = maxFps;
	} else if (refreshRate >= 1) {
		rate = refreshRate;
	}
	const uint64_t interval = rate > 0 ? 1000000u / static_cast<uint64_t>(rate) : 16666u;
	return PercentOf(interval, static_cast<uint64_t>(ResolutionClamp(utilization, 50, 100)));
}

// Rounds to the nearest pixel, then down to the alignment: 1080 at 67 percent is 724, and with
// alignment 8 it becomes 720.
int TemporalResolutionCore_Extent(int dimension, int scale, int alignment) {
	if (dimension < 1) {
		return 0;
	}
	// Full scale skips the alignment, so 1080 with alignment 16 stays 1080 and does not shrink to
	// 1072.
	if (scale == 100) {
		return dimension;
	}
	const unsigned d = static_cast<unsigned>(dimension);
	const unsigned align = static_cast<unsigned>(ResolutionClamp(alignment, 1, 256));
	unsigned v = (d * static_cast<unsigned>(scale < 0 ? 0 : scale) + 50u) / 100u;
	if (v >= d) {
		v = d;
	}
	if (v == 0) {
		v = 1;
	}
	// A size below the alignment is left alone, since rounding it down would give 0.
	if (v >= align) {
		v -= v % align;
	}
	return static_cast<int>(v < 1 ? 1 : v);
}

temporalResolutionResult_s TemporalResolutionCore_Update(temporalResolutionState_s &state,
                                                         const temporalResolutionConfig_s &config,
                                                         const temporalResolutionSample_s &sample, int outputWidth,
                                                         int outputHeight, bool freeze, bool forceNative) {
	const int minScale = ResolutionClamp(config.minScale, 10, 100);
	// The lower limit wins when the two cross: minScale 80 with maxScale 50 makes both 80.
	const int maxScale = ResolutionClamp(config.maxScale, minScale, 100);
	const int alignment = ResolutionClamp(config.alignment, 1, 256);
	const uint64_t budget = config.targetMicroseconds;
	temporalResolutionResult_s result = {TRD_WAITING, false, 100, std::max(0, outputWidth), std::max(0, outputHeight)};

	int scale;
	// Clearing initialized sends the next enabled frame through the full reset below, so nothing
	// measured before the pause is used.
	if (!config.enabled || budget == 0) {
		state.scale = maxScale;
		state.initialized = state.hasTiming = false;
		state.raiseStreak = state.missingSamples = 0;
		result.decision = TRD_DISABLED;
		scale = maxScale;
	} else if (forceNative) {
		// Returns the default result, 100 percent at output size, even when maxScale is lower. The
		// state is untouched, so the loop later goes on from its old scale.
		result.decision = TRD_FORCED_NATIVE;
		return result;
	} else if (freeze && state.initialized) {
		// A freeze before the first initialization is ignored, because there is no scale to hold
		// yet.
		result.decision = TRD_FROZEN;
		scale = ResolutionClamp(state.scale, minScale, maxScale);
	} else {
		const int dropStep = ResolutionClamp(config.dropStep, 1, 50);
		const int raiseStep = ResolutionClamp(config.raiseStep, 1, 25);
		const int raiseFrames = ResolutionClamp(config.raiseFrames, 1, 1000);
		const int raiseThreshold = ResolutionClamp(config.raiseThreshold, 1, 99);
		const int missingSampleReset = ResolutionClamp(config.missingSampleReset, 1, 1000000);
		// Ages are compared as unsigned below, so an age of -1 becomes 4294967295 and exceeds any
		// limit allowed here.
		const int maxSampleAge = ResolutionClamp(config.maxSampleAge, 1, 1000000);
		// The hash covers the clamped values, so a change without effect, such as dropStep from 60
		// to 70 (both clamp to 50), does not reset the loop.
		uint64_t hash = 0xcbf29ce484222325ull;
		for (const int64_t value : {int64_t(minScale), int64_t(maxScale), int64_t(dropStep), int64_t(raiseStep),
		                            int64_t(raiseFrames), int64_t(raiseThreshold), int64_t(missingSampleReset),
		                            int64_t(maxSampleAge), static_cast<int64_t>(budget), int64_t(alignment)}) {
			hash = HashStep(hash, value);
		}

		// Both sides must have a timer for this to hold; a timer that merely disappears is handled
		// further down as missing samples.
		const bool foreignTimer = state.hasTiming && sample.supported &&
		                          (sample.backend != state.backend || sample.generation != state.generation);
		int current;
		if (!state.initialized || hash != state.configHash || outputWidth != state.outputWidth ||
		    outputHeight != state.outputHeight || foreignTimer) {
			// Whatever was measured before belonged to another loop: start over at the ceiling.
			state.initialized = true;
			state.hasTiming = sample.supported;
			state.backend = sample.supported ? sample.backend : 0;
			state.generation = sample.supported ? sample.generation : 0;
			// A sample that arrives with the reset is marked as seen but not judged. With -1 the
			// order test is off, so the next sample is not refused as a repeat.
			state.lastSampleFrame = sample.supported && sample.valid ? sample.frame : -1;
			state.resets++;
			state.configHash = hash;
			state.outputWidth = outputWidth;
			state.outputHeight = outputHeight;
			state.raiseStreak = state.missingSamples = 0;
			result.decision = TRD_RESET;
			current = maxScale;
		} else if (!state.hasTiming) {
			// A timer that turns up after the start is adopted with a reset, as its samples cannot
			// be compared with earlier ones.
			if (sample.supported) {
				state.hasTiming = true;
				state.backend = sample.backend;
				state.generation = sample.generation;
				state.lastSampleFrame = sample.valid ? sample.frame : -1;
				state.resets++;
				state.raiseStreak = state.missingSamples = 0;
				result.decision = TRD_RESET;
				current = maxScale;
			} else {
				current = MissingFrame(state, result, missingSampleReset, maxScale);
			}
		} else if (!sample.supported) {
			if (sample.valid && sample.frame != state.lastSampleFrame) {
				state.rejected++;
			}
			current = MissingFrame(state, result, missingSampleReset, maxScale);
		} else if (!sample.valid) {
			current = MissingFrame(state, result, missingSampleReset, maxScale);
		} else if (sample.gpuMicroseconds == 0 || sample.scale > maxScale || sample.scale < minScale ||
		           static_cast<uint32_t>(sample.age) > static_cast<uint32_t>(maxSampleAge) ||
		           (state.lastSampleFrame >= 0 && sample.frame <= state.lastSampleFrame)) {
			// Unusable: unknown scale, too old (or from the future) or already seen. A repeat of
			// the sample last consumed is not a rejection.
			if (sample.frame != state.lastSampleFrame) {
				state.rejected++;
			}
			current = MissingFrame(state, result, missingSampleReset, maxScale);
		} else {
			current = state.scale;
			state.lastSampleFrame = sample.frame;
			state.processed++;
			state.missingSamples = 0;
			result.feedbackAccepted = true;
			if (sample.gpuMicroseconds > budget) {
				// Measured against the scale that frame used, so a late sample never drops twice.
				const int next = std::min(ResolutionClamp(sample.scale - dropStep, minScale, maxScale), current);
				state.raiseStreak = 0;
				// With dropStep 10, a slow frame measured at 80 takes the scale to 70. A second
				// one also measured at 80 computes 70 again and holds; it takes one measured at 70
				// to reach 60.
				if (next < current) {
					result.decision = TRD_DROP;
					state.drops++;
				} else {
					result.decision = TRD_HOLD;
				}
				current = next;
			} else if (sample.gpuMicroseconds < PercentOf(budget, static_cast<uint64_t>(raiseThreshold)) &&
			           sample.scale == current) {
				state.raiseStreak++;
				result.decision = TRD_HOLD;
				// The streak restarts after each raise, so with raiseFrames 30 the next step needs
				// 30 more good samples at the new scale. At the ceiling the result stays a hold.
				if (state.raiseStreak >= raiseFrames) {
					state.raiseStreak = 0;
					int next = current + raiseStep;
					next = next < minScale ? minScale : std::min(next, maxScale);
					if (next > current) {
						result.decision = TRD_RAISE;
						state.raises++;
					}
					current = next;
				}
			} else {
				result.decision = TRD_HOLD;
				// With a budget of 16000 and raiseThreshold 80, samples below 12800 build the
				// streak. One from 12800 to 16000, or a fast one measured at another scale, ends
				// it, which keeps the scale from swinging.
				state.raiseStreak = 0;
			}
		}
		scale = ResolutionClamp(current, minScale, maxScale);
		state.scale = scale;
	}
	result.scale = scale;
	result.sceneWidth = TemporalResolutionCore_Extent(outputWidth, scale, alignment);
	result.sceneHeight = TemporalResolutionCore_Extent(outputHeight, scale, alignment);
	return result;
}
