#include "ui/retained/state/EventEvaluation.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/state/Presentation.h"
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
	// Over the working copies, so later steps read what earlier ones wrote.
	PresentationLookup lookup = MakePresentationLookup(model, working.state, working.motion);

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
		return EvaluateStateExpression(expression, working.state.values.Read(), out, error, lookup, nullptr, meter);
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
			if (static_cast<uint32_t>(step.op) > static_cast<uint32_t>(EventOp::Focus)) {
				error = "Unknown compiled event instruction";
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
			// The alias's type says how many components the value has and what each one is.
			const std::optional<uint32_t> type = PresentationAliasType(model, step.target);
			const size_t count = type.has_value() && *type >= static_cast<uint32_t>(PresentationType::Vector2)
			                         ? PresentationComponents(static_cast<PresentationType>(*type))
			                         : 1;
			if (!type.has_value() || *type > static_cast<uint32_t>(PresentationType::Vector4) ||
			    step.components.size() != count) {
				error = "Invalid event presentation target/component count";
				return false;
			}
			PresentationValue value;
			value.type = static_cast<PresentationType>(*type);
			for (size_t i = 0; i < count; i++) {
				StateValue component;
				if (!Compute(step.components[i], component, error)) {
					return false;
				}
				if (const double *number = std::get_if<double>(&component)) {
					value.components[i] = *number;
				} else if (const bool *flag = std::get_if<bool>(&component)) {
					value.components[i] = *flag ? 1.0 : 0.0;
				} else {
					value.text = std::get<std::string>(component);
				}
			}
			return WritePresentationAlias(model, working.state, working.motion, step.target, value,
			                              step.overrideExpression, error);
		}
		if (step.op == EventOp::PlayTimeline || step.op == EventOp::PauseTimeline ||
		    step.op == EventOp::ResumeTimeline || step.op == EventOp::CancelTimeline) {
			if (!Declared(step.target)) {
				error = "Unknown event timeline '" + step.target + "'";
				return false;
			}
			switch (step.op) {
			case EventOp::PlayTimeline:
				if (!ChargePlay(step.target, error)) {
					return false;
				}
				if (!working.motion.Play(step.target, time)) {
					error = "Event timeline could not start";
					return false;
				}
				return true;
			case EventOp::PauseTimeline:
				working.motion.Pause(step.target, time);
				return true;
			case EventOp::ResumeTimeline:
				working.motion.Resume(step.target, time);
				return true;
			default:
				working.motion.Cancel(step.target, step.policy, time);
				return true;
			}
		}
		if (step.op == EventOp::Action) {
			if (working.actions.size() >= budget) {
				error = "Event application action budget exceeded";
				return false;
			}
			ActionInvocation invocation;
			if (!model.ResolveAction(step.target, working.state.values.Read(), invocation, error, lookup, nullptr,
			                         meter)) {
				return false;
			}
			working.actions.push_back(std::move(invocation));
			return true;
		}
		working.focus = step.target;
		return true;
	}

	// A timeline of the model: its play index first, the list itself only when the index lacks it.
	bool Declared(const std::string &name) const {
		const std::shared_ptr<const MotionTimelines> &timelines = working.motion.timelines;
		if (timelines != nullptr && timelines->count(name) != 0) {
			return true;
		}
		for (const Timeline &timeline : model.timelines) {
			if (timeline.id == name) {
				return true;
			}
		}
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

} // namespace velmor::ui
