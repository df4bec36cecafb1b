#pragma once

#include "ui/retained/rml/Types.h"
#include "ui/retained/rml/update/UpdateStatistics.h"

namespace velmor::rml {

class Element;

// Places every box of a context's documents after the style pass: block flow with margin
// collapsing, line boxes of inline content, and absolutely and relatively positioned boxes.
class LayoutEngine {
public:
	// Lays out the children of root (the context's documents) in a viewport of dimensions where
	// something changed since (everything with full), counting the boxes laid out in statistics.
	static void FormatContext(Element &root, Vector2f dimensions, bool full = false,
	                          UpdateStatistics *statistics = nullptr);
	// Every length is held to this magnitude, so no box coordinate overflows.
	static constexpr float maxLength = 16777216.0f;

private:
	class Formatter;
};

} // namespace velmor::rml
