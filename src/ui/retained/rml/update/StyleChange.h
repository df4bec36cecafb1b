#pragma once

#include "ui/retained/rml/style/ComputedValues.h"

namespace velmor::rml::Style {

// What a change of an element's computed values asks of the passes after the style pass.
struct StyleChange {
	// A value the children inherit changed: they compute theirs again.
	bool inherited = false;
	// A value that moves or sizes boxes changed: the element is laid out again.
	bool layout = false;
	// The transform changed: the accumulated transforms of the subtree are brought up to date.
	bool transform = false;
	// What places the element in its parent's painting order changed.
	bool paint_order = false;
};

// has_children: a transform put on or taken off an element with children may change which box
// places the absolutely positioned ones among them.
StyleChange CompareComputedValues(const ComputedValues &before, const ComputedValues &after, bool has_children);

} // namespace velmor::rml::Style
