#pragma once

// The text that turns document nodes into RmlUi markup and inline CSS, and the checks it shares.

#include <string>

#include "ui/retained/document/DocumentModel.h"

namespace velmor::ui {

// Empty, or a relative path of the engine's virtual file system: at most 256 bytes of ASCII
// letters, digits, '_', '-', '.' and '/', not starting with '/' or '.', not ending with '/', and
// without ".." or "//".
bool ValidImageSource(const std::string &source);

// The "decorator" value of an image node showing image: "none" for an empty or invalid path.
std::string ImageDecorator(const Node &node, const std::string &image);
// Images placed by coordinates (and every model node) are drawn by the vector element, not by a
// decorator.
bool HasImageCoordinates(const Node &node);
// The blur, saturate and streak functions that count, blank-separated; "none" when none does. Any
// argument may be null.
std::string BackdropFilterCss(const Value *blur, const Value *saturate, const Value *streak);
// The node's whole backdrop filter, faults included; empty when it has none.
std::string NodeBackdropFilterCss(const Node &node);
// "glitch(dither glitch phase)" when the node has any of the three; empty otherwise.
std::string BackdropFaultCss(const Node &node);
// The slot of a backdrop fault property, -1 for any other name.
int BackdropFaultIndex(const std::string &name);

namespace detail {
// The RML text of a whole document whose root node is root.
std::string DocumentMarkup(const Node &root);
} // namespace detail

} // namespace velmor::ui
