#include "ui/retained/state/EvaluateEvent.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <unordered_map>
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
// The steps are counted, but one step may evaluate a tree of the document's whole expression budget
// or play a timeline of a hundred thousand keys (each play copies its tracks), and calls fan out: a
// page of a few megabytes could keep one evaluation busy for seconds. So every expression of one
// evaluation counts on one meter, and each play adds its tracks' keys to it.
const char *const WORK_EXCEEDED = "Event work budget exceeded";

// The kinds this evaluator does not carry out yet, by their document names.
const char *StepName(EventOp op) {
	switch (op) {
	case EventOp::PauseTimeline:
		return "pauseTimeline";
	case EventOp::ResumeTimeline:
		return "resumeTimeline";
	case EventOp::CancelTimeline:
		return "cancelTimeline";
	default:
		return "unknown";
	}
}

// The working copies one event's steps change; the caller sees them only when all succeeded.
struct Evaluator {
	const DocumentModel &model;
	EventResult &working;
	double time;
	uint32_t budget;
	// What the expressions and plays of this evaluation, or of all that share the caller's meter,
	// have cost; and each timeline's cost once it has been counted.
	ExpressionMeter &meter;
	uint32_t count = 0;
	std::unordered_map<const Timeline *, uint64_t> playCosts{};

	// A play copies each track with its keys.
	bool ChargePlay(const std::string &name, std::string &error) {
		const std::shared_ptr<const MotionTimelines> &timelines = working.motion.timelines;
		if (timelines == nullptr) {
			return true;
		}
		const auto found = timelines->find(name);
		if (found == timelines->end() || found->second == nullptr) {
			return true;
		}
		const auto [at, added] = playCosts.emplace(found->second, 0);
		if (added) {
			for (const Track &track : found->second->tracks) {
				at->second += 1 + track.keys.size();
			}
		}
		meter.used += at->second;
		if (meter.used > meter.limit) {
			error = WORK_EXCEEDED;
			return false;
		}
		return true;
	}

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
	bool Compute(const Expression &expression, StateValue &out, std::string &error) {
		return EvaluateStateExpression(expression, working.state.values.Read(), out, error,
		                               MakePresentationLookup(model, working.state, working.motion), nullptr, meter);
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
		if (step.op == EventOp::Call) {
			return Call(step.target, depth, error);
		}
		if (step.op == EventOp::If) {
			StateValue condition;
			if (!Compute(step.condition, condition, error)) {
				return false;
			}
			const bool *taken = std::get_if<bool>(&condition);
			if (taken == nullptr) {
				error = "Event condition requires a Boolean expression";
				return false;
			}
			return Steps(*taken ? step.thenSteps : step.elseSteps, depth + 1, error);
		}
		if (step.op == EventOp::SetState) {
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
		if (step.op == EventOp::SetPresentation) {
			if (step.components.empty()) {
				error = "Event step 'setPresentation' has no value";
				return false;
			}
			// The alias takes its value as text, as the console writes it, a vector's components
			// separated by single spaces; the ownership flag decides whether a bound property's
			// write holds against its binding.
			std::string text;
			for (const Expression &component : step.components) {
				StateValue literal;
				if (!Compute(component, literal, error)) {
					return false;
				}
				if (!text.empty()) {
					text += ' ';
				}
				if (const bool *flag = std::get_if<bool>(&literal)) {
					text += *flag ? "true" : "false";
				} else if (const double *number = std::get_if<double>(&literal)) {
					char buffer[32];
					std::snprintf(buffer, sizeof(buffer), "%.17g", *number);
					text += buffer;
				} else {
					text += std::get<std::string>(literal);
				}
			}
			return WritePresentationAlias(working.state, step.target, text, error, step.overrideExpression);
		}
		if (step.op == EventOp::PlayTimeline) {
			// Play looks the timeline up in its index: a scan of every timeline per step would grow
			// with the square of the page.
			if (!ChargePlay(step.target, error)) {
				return false;
			}
			if (!working.motion.Play(step.target, time)) {
				error = "Unknown event timeline '" + step.target + "'";
				return false;
			}
			return true;
		}
		if (step.op == EventOp::Action) {
			if (working.actions.size() >= budget) {
				error = "Event application action budget exceeded";
				return false;
			}
			ActionInvocation invocation;
			if (!model.ResolveAction(step.target, working.state.values.Read(), invocation, error,
			                         MakePresentationLookup(model, working.state, working.motion), nullptr, meter)) {
				return false;
			}
			working.actions.push_back(std::move(invocation));
			return true;
		}
		if (step.op == EventOp::Focus) {
			working.focus = step.target;
			return true;
		}
		error = std::string("Event step '") + StepName(step.op) + "' is not available yet";
		return false;
	}
};

bool RunSteps(const DocumentModel &model, EventResult &working, const std::string &event, double time,
              std::string &error, uint32_t budget, ExpressionMeter &meter) {
	working.motion.Advance(time);
	Evaluator evaluator{model, working, time, budget, meter};
	return evaluator.Call(event, 0, error);
}

bool Evaluate(const DocumentModel &model, const State &state, const Motion &motion, const std::string &event,
              double time, EventResult &result, std::string &error, const ActionValidator &validator,
              uint32_t budget, ExpressionMeter *shared) {
	EventResult working;
	working.state = state;
	working.motion = motion;
	ExpressionMeter own;
	ExpressionMeter &meter = shared != nullptr ? *shared : own;
	if (!RunSteps(model, working, event, time, error, budget, meter)) {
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
                   uint32_t actionBudget, ExpressionMeter *meter) {
	error.clear();
	if (!std::isfinite(time) || time < 0.0 || actionBudget > BUDGET_LIMIT) {
		error = "Invalid event time or application action budget";
		return false;
	}
	try {
		return Evaluate(model, state, motion, event, time, result, error, validator, actionBudget, meter);
	} catch (const std::exception &failure) {
		error = std::string("Cannot evaluate event: ") + failure.what();
		return false;
	}
}

bool EvaluateEventInPlace(const DocumentModel &model, EventResult &working, const std::string &event, double time,
                          std::string &error, ExpressionMeter &meter) {
	error.clear();
	if (!std::isfinite(time) || time < 0.0) {
		error = "Invalid event time or application action budget";
		return false;
	}
	try {
		if (!RunSteps(model, working, event, time, error, 0, meter)) {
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
