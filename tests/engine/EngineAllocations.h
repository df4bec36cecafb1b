#pragma once

#include <atomic>
#include <cstddef>

// The engine tests' global operator new, which the engine's strings, lists and vectors all use,
// counted while a test sets counting: the number of calls and the bytes asked for. The thread
// sanitizer brings its own allocation functions, so under it nothing is counted (replaced is false).
namespace EngineAllocations {
extern const bool replaced;
extern std::atomic<bool> counting;
extern std::atomic<long> calls;
extern std::atomic<size_t> bytes;
} // namespace EngineAllocations
