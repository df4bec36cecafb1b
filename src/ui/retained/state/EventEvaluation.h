#pragma once

// Running a page's events: every step kind on private copies of a view's state and motion, within
// depth, step and action budgets, the whole result handed to the caller or nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/Evaluate.h"
#include "ui/retained/state/EventResult.h"
#include "ui/retained/state/Presentation.h"

namespace velmor::ui {

using ActionValidator = std::function<bool(const ActionInvocation &, std::string &)>;

// Runs the event on copies of state and motion and fills the result only when every step and the
// validator accepted; false with one message otherwise. Given a meter, the work counts on it, after
// what the caller's earlier evaluations spent of it; else the evaluation has a meter of its own.
bool EvaluateEvent(const DocumentModel &model, const State &state, const Motion &motion, const std::string &event,
                   double time, EventResult &result, std::string &error, const ActionValidator &validator,
                   uint32_t actionBudget, ExpressionMeter *meter = nullptr);

// Runs the event's steps on `working` itself, with no action budget: for a caller that runs many
// events on one copy. On false `working` is left part-way and must be dropped. The events run on
// one copy share one meter, so many of them cannot add up to more work than one may do.
bool EvaluateEventInPlace(const DocumentModel &model, EventResult &working, const std::string &event, double time,
                          std::string &error, ExpressionMeter &meter);

} // namespace velmor::ui
