#pragma once

#include <cstddef>

// The renderer's heap for long-lived data (pixel buffers, tables built at load). Every allocation
// and free is reported to the hooks the renderer installs, so its statistics see the image tools'
// memory; without hooks nothing is counted.

struct imageToolsAllocHooks_s {
	void (*allocHook)(size_t bytes); // before each allocation of a positive size
	void (*freeHook)(void *data);    // before each release of a non-null block
};

// Copies both hooks; null hooks (or a null record) count nothing.
void ImageTools_SetStaticAllocHooks(const imageToolsAllocHooks_s *hooks);

// Null for 0 bytes; a positive size that cannot be had is a fatal error.
void *R_StaticAlloc(size_t bytes);
void *R_ClearedStaticAlloc(size_t bytes);
// Null is ignored.
void R_StaticFree(void *data);

