#pragma once

#include <string>

namespace velmor::ui {

// The key under which a presentation alias or public event name is kept and compared: one
// identifier, or a namespace and a name joined by "::", lower-cased in ASCII; empty when the name
// has another form or lies in the reserved gui namespace (in any letter case).
std::string PresentationAliasKey(const std::string &name);

} // namespace velmor::ui
