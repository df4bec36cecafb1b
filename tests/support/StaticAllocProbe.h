#pragma once

#include <cstddef>
#include <functional>

#include "renderer/memory/RenderHeap.h"

// The largest single renderer-heap allocation op makes: what a reader allocated before it refused.
inline size_t LargestStaticAllocDuring(const std::function<void()> &op) {
	static size_t largest = 0;
	largest = 0;
	imageToolsAllocHooks_s hooks = {[](size_t n) { largest = n > largest ? n : largest; }, [](void *) {}};
	ImageTools_SetStaticAllocHooks(&hooks);
	op();
	ImageTools_SetStaticAllocHooks(nullptr);
	return largest;
}
