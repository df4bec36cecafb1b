#include "renderer/memory/RenderHeap.h"

#include <atomic>
#include <cstring>

#include "lib/Lib.h"
#include "lib/memory/Heap.h"

namespace {

// Installed once at start-up, read from any thread that allocates.
std::atomic<void (*)(size_t)> s_allocHook{nullptr};
std::atomic<void (*)(void *)> s_freeHook{nullptr};

} // namespace

void ImageTools_SetStaticAllocHooks(const imageToolsAllocHooks_s *hooks) {
	s_allocHook.store(hooks != nullptr ? hooks->allocHook : nullptr);
	s_freeHook.store(hooks != nullptr ? hooks->freeHook : nullptr);
}

void *R_StaticAlloc(size_t bytes) {
	if (bytes == 0) {
		return nullptr;
	}
	if (void (*hook)(size_t) = s_allocHook.load()) {
		hook(bytes);
	}
	// The heap serves at most 2 GiB a block; past that the request cannot be had.
	void *data = bytes <= 2147483647u ? Mem_Alloc(bytes) : nullptr;
	if (data == nullptr) {
		kaLib::FatalError("R_StaticAlloc failed on %zu bytes", bytes);
	}
	return data;
}

void *R_ClearedStaticAlloc(size_t bytes) {
	void *data = R_StaticAlloc(bytes);
	if (data != nullptr) {
		std::memset(data, 0, bytes);
	}
	return data;
}

void R_StaticFree(void *data) {
	if (data == nullptr) {
		return;
	}
	if (void (*hook)(void *) = s_freeHook.load()) {
		hook(data);
	}
	Mem_Free(data);
}

