#pragma once

// State values handed to a page as text from outside the document: settings journals, player-setup
// requests and state files. One flat JSON object of typed values; a hostile one is refused whole.

#include <string>
#include <vector>

#include "ui/retained/document/Validator.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

// At most 4096 members, each a stable ID naming a number, a boolean or a string that passes
// ValidStateValue. True with values replaced by exactly the text's members; false with one
// diagnostic and values untouched.
bool ParseStateValues(const std::string &text, StateValues &values, std::vector<Diagnostic> &diagnostics);

} // namespace velmor::ui
