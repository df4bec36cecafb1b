#include "ui/retained/state/EvaluateEvent.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "ui/retained/state/PresentationAlias.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace velmor::ui {

namespace {

constexpr uint32_t BUDGET_LIMIT = 256;
constexpr uint32_t DEPTH_LIMIT = 32;
constexpr uint32_t STEP_LIMIT = 16384;
const char *const DEPTH_EXCEEDED = "Event call/branch depth exceeded 32";

// The working copies one event's steps change; the caller sees them only when all succeeded.
struct Evaluator {
	const DocumentModel &model;
	EventResult &working;
	double time;
	uint32_t budget;
	uint32_t count = 0;

	// A named program; its steps run one level deeper.
	bool Call(const std::string &event, uint32_t depth, std::string &error) {
		if (depth >= DEPTH_LIMIT) {
			error = DEPTH_EXCEEDED;
			return false;
		}
		const std::string key = PresentationAliasKey(event);
		const auto program = key.empty() ? model.events.end() : model.events.find(key);
		if (program == model.events.end()) {
			error = "Unknown event '" + event + "'";
			return false;
		}
		if (!Steps(program->second.steps, depth + 1, error)) {
			error = "Event '" + program->second.name + "': " + error;
			return false;
		}
		return true;
	}

	// An expression of a step against the working state; the condition's and values' types were
	// fixed by the reader.
	bool Compute(const Expression &expression, StateValue &out, std::string &error) const {
		return EvaluateStateExpression(expression, working.state.values.Read(), out, error,
		                               MakePresentationLookup(model, working.state, working.motion), nullptr);
	}

	bool Steps(const std::vector<EventStep> &steps, uint32_t depth, std::string &error) {
		if (depth > DEPTH_LIMIT) {
			error = DEPTH_EXCEEDED;
			return false;
		}
		for (const EventStep &step : steps) {
			// Calls may loop: the count ends any program however it repeats.
			if (++count > STEP_LIMIT) {
				error = "Event execution exceeded 16384 instructions";
				return false;
			}
			if (!Step(step, depth, error)) {
				return false;
			}
		}
		return true;
	}

	bool Step(const EventStep &step, uint32_t depth, std::string &error) {
		if (step.operation == "call") {
			return Call(step.name, depth, error);
		}
		if (step.operation == "if") {
			StateValue condition;
			if (!Compute(step.condition, condition, error)) {
				return false;
			}
			const bool *taken = std::get_if<bool>(&condition);
			if (taken == nullptr) {
				error = "Event condition requires a Boolean expression";
				return false;
			}
			return Steps(*taken ? step.then : step.otherwise, depth + 1, error);
		}
		if (step.operation == "setState") {
			// Every value of one step reads the state as it was before the step.
			StateValues values;
			for (const auto &[name, expression] : step.values) {
				StateValue value;
				if (!Compute(expression, value, error)) {
					return false;
				}
				values.emplace(name, std::move(value));
			}
			if (!working.state.Set(values, error, false)) {
				return false;
			}
			for (auto &[name, value] : values) {
				working.stateWrites[name] = std::move(value);
			}
			return true;
		}
		if (step.operation == "setPresentation") {
			const auto written = step.values.find("value");
			StateValue literal;
			if (written == step.values.end()) {
				error = "Event step 'setPresentation' has no value";
				return false;
			}
			if (!Compute(written->second, literal, error)) {
				return false;
			}
			// The alias takes its value as text, as the console writes it; no binding drives a
			// property yet, so the ownership flag has nothing to override.
			std::string text;
			if (const bool *flag = std::get_if<bool>(&literal)) {
				text = *flag ? "true" : "false";
			} else if (const double *number = std::get_if<double>(&literal)) {
				char buffer[32];
				std::snprintf(buffer, sizeof(buffer), "%.17g", *number);
				text = buffer;
			} else {
				text = std::get<std::string>(literal);
			}
			return WritePresentationAlias(working.state, step.name, text, error, step.overrideExpression);
		}
		if (step.operation == "playTimeline") {
			// Play looks the timeline up in its index: a scan of every timeline per step would grow
			// with the square of the page.
			if (!working.motion.Play(step.name, time)) {
				error = "Unknown event timeline '" + step.name + "'";
				return false;
			}
			return true;
		}
		if (step.operation == "action") {
			if (working.actions.size() >= budget) {
				error = "Event application action budget exceeded";
				return false;
			}
			ActionInvocation invocation;
			if (!model.ResolveAction(step.name, working.state.values.Read(), invocation, error,
			                         MakePresentationLookup(model, working.state, working.motion), nullptr)) {
				return false;
			}
			working.actions.push_back(std::move(invocation));
			return true;
		}
		if (step.operation == "focus") {
			working.focus = step.name;
			return true;
		}
		error = "Event step '" + step.operation + "' is not available yet";
		return false;
	}
};

bool RunSteps(const DocumentModel &model, EventResult &working, const std::string &event, double time,
              std::string &error, uint32_t budget) {
	working.motion.Advance(time);
	Evaluator evaluator{model, working, time, budget};
	return evaluator.Call(event, 0, error);
}

bool Evaluate(const DocumentModel &model, const State &state, const Motion &motion, const std::string &event,
              double time, EventResult &result, std::string &error, const ActionValidator &validator,
              uint32_t budget) {
	EventResult working;
	working.state = state;
	working.motion = motion;
	if (!RunSteps(model, working, event, time, error, budget)) {
		return false;
	}
	if (validator) {
		for (const ActionInvocation &invocation : working.actions) {
			if (!validator(invocation, error)) {
				if (error.empty()) {
					error = "Application action validation rejected '" + invocation.action + "'";
				}
				return false;
			}
		}
	}
	error.clear();
	result = std::move(working);
	return true;
}

} // namespace

EventResult::EventResult() = default;
EventResult::EventResult(const EventResult &) = default;
EventResult::EventResult(EventResult &&) noexcept = default;
EventResult &EventResult::operator=(const EventResult &) = default;
EventResult &EventResult::operator=(EventResult &&) noexcept = default;
EventResult::~EventResult() = default;

bool EvaluateEvent(const DocumentModel &model, const State &state, const Motion &motion, const std::string &event,
                   double time, EventResult &result, std::string &error, const ActionValidator &validator,
                   uint32_t actionBudget) {
	error.clear();
	if (!std::isfinite(time) || time < 0.0 || actionBudget > BUDGET_LIMIT) {
		error = "Invalid event time or application action budget";
		return false;
	}
	try {
		return Evaluate(model, state, motion, event, time, result, error, validator, actionBudget);
	} catch (const std::exception &failure) {
		error = std::string("Cannot evaluate event: ") + failure.what();
		return false;
	}
}

bool EvaluateEventInPlace(const DocumentModel &model, EventResult &working, const std::string &event, double time,
                          std::string &error) {
	error.clear();
	if (!std::isfinite(time) || time < 0.0) {
		error = "Invalid event time or application action budget";
		return false;
	}
	try {
		if (!RunSteps(model, working, event, time, error, 0)) {
			return false;
		}
	} catch (const std::exception &failure) {
		error = std::string("Cannot evaluate event: ") + failure.what();
		return false;
	}
	error.clear();
	return true;
}

PresentationLookup MakePresentationLookup(const DocumentModel &, const State &, const Motion &) {
	return [](const std::string &alias, int32_t, StateValue &, std::string &error) {
		error = "Unavailable presentation alias '" + alias + "'";
		return false;
	};
}

} // namespace velmor::ui
