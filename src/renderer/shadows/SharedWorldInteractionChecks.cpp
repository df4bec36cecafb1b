#include <algorithm>
#include <cmath>

#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/images/Image.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

bool RB_SharedWorldInteractionGLFiniteArray(const float *values, int n) {
	if (n <= 0) {
		return true;
	}
	if (values == nullptr) {
		return false;
	}
	for (int i = 0; i < n; i++) {
		if (!std::isfinite(values[i])) {
			return false;
		}
	}
	return true;
}

bool RB_SharedWorldInteractionGLIntrinsicImageValid(const kaImage *image, int textureType) {
	// 0 is no GL texture name either: binding it would sample the default texture.
	return image != nullptr && image->IsLoaded() && image->texnum != 0 && !image->defaulted &&
	       image->opts.textureType == textureType;
}

bool RB_SharedWorldInteractionGLCacheValid(const vertCache_s *cache, bool index, int64_t bytes) {
	if (cache == nullptr || bytes <= 0 || (cache->isIndex != 0) != index) {
		return false;
	}
	// Entries handed back to the allocator carry neither live tag.
	if (cache->state != VCS_STATIC && cache->state != VCS_TEMPORARY) {
		return false;
	}
	if (cache->offset < 0 || cache->size < 0 || int64_t(cache->size) < bytes) {
		return false;
	}
	// A GL buffer is drawn from at its offset, so it must be in use and carry no client copy that
	// the draw would be pointed at instead.
	if (cache->bufferName != 0) {
		return glConfig.hasVertexBuffers && r_useVertexBuffers.GetBool() && cache->clientMemory == nullptr;
	}
	return cache->clientMemory != nullptr;
}

int32_t RB_SharedWorldInteractionGLFailureDetail(int reason, int light, int first, int second) {
	const int index = second >= 0 ? second : first;
	const int64_t lightPart = light < 0 ? 0 : std::min<int64_t>(int64_t(light) + 1, 999);
	const int64_t indexPart = index < 0 ? 0 : std::min<int64_t>(int64_t(index) + 1, 9999);
	return int32_t(int64_t(reason) * 10000000 + lightPart * 10000 + indexPart);
}
