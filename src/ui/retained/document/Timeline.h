#pragma once

// An authored animation of node properties: tracks that start together, each driving one leaf
// property of one node through keyframes over one iteration, repeated a set number of times.
// Plain values, unchanged after reading.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/retained/document/Value.h"

namespace velmor::ui {

struct Keyframe {
	double atMs = 0.0; // within one iteration
	Value value;
	Easing easing; // of the segment that begins here; the last key's is never used
};

struct Track {
	std::string node;
	std::string property; // always a leaf, never a shorthand
	std::vector<Keyframe> keys; // at least two, strictly increasing from 0
};

struct Timeline {
	std::string id;
	double durationMs = 0.0; // one iteration
	uint32_t iterations = 1; // 0 repeats until cancelled
	bool essential = false;  // plays in full under reduced motion
	std::string complete;    // the completion event's key; empty when none
	std::vector<Track> tracks;
};

} // namespace velmor::ui
