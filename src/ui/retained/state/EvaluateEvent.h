#pragma once

// Stand-in for event evaluation until the retained state subsystem is built: every event fails.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/retained/state/Motion.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

struct ActionInvocation {
	std::string descriptor;
	std::string second;
	std::map<std::string, StateValue> arguments;
};

struct EventResult {
	State state;
	Motion motion;
	StateValues writes;
	std::vector<ActionInvocation> actions;
	std::string focus;
};

using ActionValidator = std::function<bool(const ActionInvocation &, std::string &)>;

// False with "Events are not available".
bool EvaluateEvent(const DocumentModel &model, const State &state, const Motion &motion, const std::string &event,
                   double time, EventResult &result, std::string &error, const ActionValidator &validator,
                   uint32_t actionBudget);

} // namespace velmor::ui
