#pragma once

namespace velmor::rml {

// What the last Context::Update did, and the Render after it: our own counters, read by the tests
// and the benchmarks to see that an update does no more work than what changed asks for.
struct UpdateStatistics {
	// Elements whose computed values were computed again.
	int elements_styled = 0;
	// Elements given their boxes again.
	int elements_laid_out = 0;
	// Background and border meshes and decorator data made again.
	int geometries_built = 0;
	// Text lines whose meshes were generated again.
	int text_lines_generated = 0;
	// Elements whose drawing calls were worked out again instead of replayed.
	int draw_lists_built = 0;
};

} // namespace velmor::rml
