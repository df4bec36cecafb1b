#pragma once

// A baseline that fails, or answers differently from ours, stops its benchmark with a message:
// a figure from work that was never done is worse than none.

#include <benchmark/benchmark.h>

inline bool BenchRequire(benchmark::State &state, const bool ok, const char *what) {
	if (!ok) {
		state.SkipWithError(what);
	}
	return ok;
}
