#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class Element;

class ElementUtilities {
public:
	// The axis-aligned bounds in context pixels of the four corners of a box area, mapped by the
	// element's accumulated transform. False for a hidden element or a result that is not finite.
	static bool GetBoundingBox(Rectanglef &out, Element *element, BoxArea area);
};

} // namespace velmor::rml
