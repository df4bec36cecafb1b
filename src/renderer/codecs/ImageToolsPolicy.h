#pragma once

#include <cstdint>

// How far an image is reduced: halved while a side exceeds limit (0: no limit), then picmip more
// halvings, each only while the larger side stays at least minSize. The neutral policy is {0, 0, 1}.
struct imageDownsizePolicy_t {
	uint32_t limit = 0;
	uint32_t picmip = 0;
	uint32_t minSize = 1;
};

// Reduction modes: reached exactly by skipping levels; not reachable by skipping (a larger level
// kept, or the caller resamples); callers mark an inexact result themselves.
constexpr int IMAGE_REDUCTION_EXACT = 1;
constexpr int IMAGE_REDUCTION_KEPT_LARGER = 2;
constexpr int IMAGE_REDUCTION_INEXACT = 3;

// A reduction of one source under a policy.
struct imageReductionResult_t {
	int sourceWidth = 0;
	int sourceHeight = 0;
	int targetWidth = 0;  // after the policy
	int targetHeight = 0;
	int width = 0;        // after skipping levels
	int height = 0;
	int sourceLevels = 0; // 0 for decoded pixels without stored levels
	int skippedLevels = 0;
	int mode = 0;
};

// Applies the policy to a size in place.
void R_ApplyImageDownsizePolicy(const imageDownsizePolicy_t &policy, int &width, int &height);
// The levels to skip of a source with levels stored levels (0: none stored) to reach the policy's
// size. False for a size outside 1..32768 or negative levels.
bool R_ResolveImageReduction(const imageDownsizePolicy_t &policy, int width, int height, int levels,
                             imageReductionResult_t &result);
// True for an exact result that recomputing from its source size and levels under the policy gives
// again, field for field.
bool R_ImageReductionIsExact(const imageDownsizePolicy_t &policy, const imageReductionResult_t &result);
