/*
 * Replaces the global operator new and delete with malloc and free, and tallies requests while
 * watching is set.
 */
#include "ui/AllocationWatch.h"

#include <cstdlib>
#include <new>

namespace AllocationWatch {
#ifdef VELMOR_TSAN
const bool replaced = false;
#else
const bool replaced = true;
#endif
std::atomic<bool> watching{false};
std::atomic<size_t> calls{0};
std::atomic<size_t> largest{0};
} // namespace AllocationWatch

#ifndef VELMOR_TSAN
void *operator new(std::size_t size) {
	if (AllocationWatch::watching.load(std::memory_order_relaxed)) {
		AllocationWatch::calls.fetch_add(1, std::memory_order_relaxed);
		size_t seen = AllocationWatch::largest.load(std::memory_order_relaxed);
		// A failed exchange reloads seen, so the loop ends once this size is stored or another
		// thread's is at least as large.
		while (size > seen && !AllocationWatch::largest.compare_exchange_weak(seen, size)) {
		}
	}
	// malloc(0) may return null, which would pass for failure, so zero asks for one byte.
	if (void *p = std::malloc(size != 0 ? size : 1)) {
		return p;
	}
	throw std::bad_alloc();
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
	try {
		return operator new(size);
	} catch (...) {
		return nullptr;
	}
}

__attribute__((noinline)) void operator delete(void *p) noexcept {
	std::free(p);
}

__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept {
	std::free(p);
}
#endif
