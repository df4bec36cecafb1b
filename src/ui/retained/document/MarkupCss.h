#pragma once

// The text that turns document nodes into RmlUi markup and inline CSS, and the checks it shares.

#include <string>

namespace velmor::ui {

// Empty, or a relative path of the engine's virtual file system: at most 256 bytes of ASCII
// letters, digits, '_', '-', '.' and '/', not starting with '/' or '.', not ending with '/', and
// without ".." or "//".
bool ValidImageSource(const std::string &source);

} // namespace velmor::ui
