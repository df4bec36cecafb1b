#pragma once

#include <cstdint>

// The process-wide proposal token counter. Every token of the retained interaction (origins, modal
// scopes, draft epochs, gestures, popups, scroll revisions, proposal serials, editor identities)
// comes from it, so tokens are unique for the life of the process; 0 means none, and the counter
// gives 0 for ever once it reaches the last value.
namespace velmor::ui {

// The current value, with the counter advanced; 0 once exhausted.
uint64_t DrawToken();

// For tests: the value the next draw returns (or 0 forever, for the last value).
void SetTokenCounterForTest(uint64_t next);

} // namespace velmor::ui
