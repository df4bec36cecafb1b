#pragma once

// The engine's side of the Player Setup proposals a retained page makes: a page that declares one
// badly is not shown, and a proposal it raises becomes the session request "playerSetupApply " +
// its payload.

#include <string>
#include <vector>

namespace velmor::ui {
class Document;
struct ActionInvocation;
struct Diagnostic;
} // namespace velmor::ui

// True when every "player.setup.apply" action the document declares is well formed; otherwise
// false with one diagnostic naming the first that is not.
bool RetainedUI_CheckPlayerSetupActions(const velmor::ui::Document &document,
                                        std::vector<velmor::ui::Diagnostic> &diagnostics);

// The session request for a resolved "player.setup.apply" invocation; false, with the warning
// "retained UI: " and the reason, when its values do not make a proposal.
bool RetainedUI_PlayerSetupRequest(const velmor::ui::ActionInvocation &invocation, std::string &request);
