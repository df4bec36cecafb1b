#pragma once

#include "ui/retained/RmlNamespace.h"

namespace velmor::rml {
class Element;
}

namespace velmor::ui {

// The CSS width (vertical false) or height to give element so that its border box lays out at
// extent pixels: extent itself under border-box sizing, otherwise less the padding and border of
// that axis. Where padding and border alone exceed the extent no size reaches it: content-box then
// asks for 0 and border-box for the extent, both of which lay the element out at its least. An
// answer that is not above 0 (a NaN too) is 0.
float CssExtent(const Rml::Element *element, float extent, bool vertical);

} // namespace velmor::ui
