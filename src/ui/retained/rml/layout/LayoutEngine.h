#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class Element;

// Places every box of a context's documents after the style pass: block flow with margin
// collapsing, line boxes of inline content, and absolutely and relatively positioned boxes.
class LayoutEngine {
public:
	// Lays out every child of root (the context's documents) in a viewport of dimensions.
	static void FormatContext(Element &root, Vector2f dimensions);
	// Every length is held to this magnitude, so no box coordinate overflows.
	static constexpr float maxLength = 16777216.0f;

private:
	class Formatter;
};

} // namespace velmor::rml
