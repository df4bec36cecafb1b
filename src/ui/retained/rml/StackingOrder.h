#pragma once

// The order elements are painted in, which the hit test reads back to front: one rule for both.

#include "ui/retained/rml/Element.h"

namespace velmor::rml {

// Whether the element paints as a stacking context of its own: transformed, translucent, filtered,
// backdrop-filtered or masked, or positioned (or a flex item) with a z-index.
bool IsStackingContext(const Element &e, bool flex_parent);

// The painting layer of a child within its parent's pass: 0 below-zero z, 1 in-flow blocks,
// 2 inline-level boxes, 3 positioned boxes and new stacking contexts at z 0, 4 above-zero z.
int PaintLayer(const Element &child, bool flex_parent);

// The indices of e's displayed element children (not text), back to front.
void PaintOrderOfChildren(const Element &e, Vector<size_t> &out);

} // namespace velmor::rml
