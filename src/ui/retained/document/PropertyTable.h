#pragma once

// The fixed style vocabulary of retained documents: which property names a node may carry, which
// value kinds, units, ranges and keywords each accepts, the four box shorthands and their sides,
// and the presentation type an alias carries from the property it targets.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/document/Value.h"

namespace velmor::ui {

struct DocumentModel;

// Whether value may stand on the property name: the one check of node properties, keyframes,
// alias targets and, at run time, overrides and motion writes.
bool ValidProperty(const std::string &name, const Value &value);

// The four sides (top, right, bottom, left) of a shorthand, or null when name is none.
const std::vector<std::string> *ShorthandLeaves(const std::string &name);

// The presentation type (0 number, 1 boolean, 2 text, 3..5 two to four numbers) of the model's
// alias of that name, or none when the alias does not exist or its target carries no type.
std::optional<uint32_t> PresentationAliasType(const DocumentModel &model, const std::string &name);

} // namespace velmor::ui
