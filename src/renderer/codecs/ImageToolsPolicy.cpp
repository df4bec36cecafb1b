// The downsize arithmetic of images: target sizes under a policy and the levels that reach them.

#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPolicy.h"

namespace {

inline int Half(int side) {
	return side > 1 ? side / 2 : 1;
}

inline int PolicyLevelSide(int side, int level) {
	// Past 30 halvings every side this code accepts is 1.
	const int shifted = level >= 31 ? 0 : side >> level;
	return shifted > 1 ? shifted : 1;
}

} // namespace

void R_ApplyImageDownsizePolicy(const imageDownsizePolicy_t &policy, int &width, int &height) {
	if (width < 1 || height < 1) {
		return;
	}
	if (policy.limit > 0) {
		const int64_t limit = policy.limit;
		while ((width > limit || height > limit) && (width > 1 || height > 1)) {
			width = Half(width);
			height = Half(height);
		}
	}
	// Never below the smallest size: a halving that would take the larger side under it is not made.
	for (uint32_t i = 0; i < policy.picmip && (width > 1 || height > 1); i++) {
		const int w = Half(width);
		const int h = Half(height);
		if (static_cast<uint32_t>(w > h ? w : h) < policy.minSize) {
			break;
		}
		width = w;
		height = h;
	}
}

bool R_ResolveImageReduction(const imageDownsizePolicy_t &policy, int width, int height, int levels,
                             imageReductionResult_t &result) {
	result = imageReductionResult_t();
	if (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE || levels < 0) {
		return false;
	}
	result.sourceWidth = width;
	result.sourceHeight = height;
	result.sourceLevels = levels;
	int targetWidth = width;
	int targetHeight = height;
	R_ApplyImageDownsizePolicy(policy, targetWidth, targetHeight);
	result.targetWidth = targetWidth;
	result.targetHeight = targetHeight;
	// Sides reach 1 within 16 halvings; a stored chain bounds the search further.
	const int searchEnd = levels > 0 ? levels : 32;
	for (int s = 0; s < searchEnd; s++) {
		if (PolicyLevelSide(width, s) == targetWidth && PolicyLevelSide(height, s) == targetHeight) {
			result.skippedLevels = s;
			result.width = targetWidth;
			result.height = targetHeight;
			result.mode = IMAGE_REDUCTION_EXACT;
			return true;
		}
	}
	// Not reachable: keep the smallest stored level still at least the target both ways.
	int kept = 0;
	for (int s = 1; s < levels; s++) {
		if (PolicyLevelSide(width, s) >= targetWidth && PolicyLevelSide(height, s) >= targetHeight) {
			kept = s;
		}
	}
	result.skippedLevels = kept;
	result.width = PolicyLevelSide(width, kept);
	result.height = PolicyLevelSide(height, kept);
	result.mode = IMAGE_REDUCTION_KEPT_LARGER;
	return true;
}

bool R_ImageReductionIsExact(const imageDownsizePolicy_t &policy, const imageReductionResult_t &result) {
	if (result.mode != IMAGE_REDUCTION_EXACT) {
		return false;
	}
	imageReductionResult_t again;
	if (!R_ResolveImageReduction(policy, result.sourceWidth, result.sourceHeight, result.sourceLevels, again)) {
		return false;
	}
	return again.mode == result.mode && again.targetWidth == result.targetWidth &&
	       again.targetHeight == result.targetHeight && again.width == result.width && again.height == result.height &&
	       again.skippedLevels == result.skippedLevels;
}
