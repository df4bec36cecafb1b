#pragma once

#include <atomic>
#include <cstddef>

// The UI tests' global operator new, which the engine's lists, strings and vectors all use, watched
// while a test sets watching: the number of calls and the largest single request. The thread
// sanitizer brings its own allocation functions, so under it nothing is counted (replaced is false).
namespace AllocationWatch {
extern const bool replaced;
extern std::atomic<bool> watching;
extern std::atomic<size_t> calls;
extern std::atomic<size_t> largest;
} // namespace AllocationWatch
