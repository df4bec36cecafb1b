#include "ui/retained/interaction/Tokens.h"

#include <atomic>
#include <limits>

namespace velmor::ui {

namespace {

constexpr uint64_t EXHAUSTED = std::numeric_limits<uint64_t>::max();

// Views on several threads draw from it, so it is one lock-free word.
std::atomic<uint64_t> tokenCounter{1};

} // namespace

uint64_t DrawToken() {
	uint64_t current = tokenCounter.load(std::memory_order_relaxed);
	do {
		if (current == EXHAUSTED) {
			return 0;
		}
	} while (!tokenCounter.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
	return current;
}

void SetTokenCounterForTest(uint64_t next) {
	tokenCounter.store(next, std::memory_order_relaxed);
}

} // namespace velmor::ui
