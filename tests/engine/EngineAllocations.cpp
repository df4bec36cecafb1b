/*
 * Routes global new and delete through malloc and free, tallying requests on the way. Both forms
 * of new add to the totals before they allocate, so a failed request counts too. Nothing here
 * resets the totals, so they carry over between counted stretches.
 */
#include "engine/EngineAllocations.h"

#include <cstdlib>
#include <new>

namespace EngineAllocations {
#ifdef VELMOR_TSAN
const bool replaced = false;
#else
const bool replaced = true;
#endif
std::atomic<bool> counting{false};
std::atomic<long> calls{0};
std::atomic<size_t> bytes{0};
} // namespace EngineAllocations

#ifndef VELMOR_TSAN
void *operator new(std::size_t size) {
	// Relaxed order is enough for plain tallies, which publish no other data.
	if (EngineAllocations::counting.load(std::memory_order_relaxed)) {
		EngineAllocations::calls.fetch_add(1, std::memory_order_relaxed);
		EngineAllocations::bytes.fetch_add(size, std::memory_order_relaxed);
	}
	// malloc(0) may return null, which would pass for a failure, so one byte is requested while
	// the tally adds 0.
	if (void *p = std::malloc(size != 0 ? size : 1)) {
		return p;
	}
	throw std::bad_alloc();
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
	if (EngineAllocations::counting.load(std::memory_order_relaxed)) {
		EngineAllocations::calls.fetch_add(1, std::memory_order_relaxed);
		EngineAllocations::bytes.fetch_add(size, std::memory_order_relaxed);
	}
	return std::malloc(size != 0 ? size : 1);
}

// Kept out of line: inlined beside a known operator new, free() would look mismatched.
__attribute__((noinline)) void operator delete(void *p) noexcept {
	std::free(p);
}

__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept {
	std::free(p);
}
#endif
