#pragma once

// What a page does: its named application actions and its event programs, as the reader builds
// them into the document model. Plain values that own their members; immutable once read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/document/Expression.h"

namespace velmor::ui {

// A request the engine carries out: an operation with arguments computed from state.
struct Action {
	Action();
	Action(const Action &);
	Action(Action &&) noexcept;
	Action &operator=(const Action &);
	Action &operator=(Action &&) noexcept;
	~Action();

	std::string operation; // a stable ID
	std::map<std::string, Expression> arguments; // at most 32
	// The invocation input's type, as a state value's alternative: 0 number, 1 boolean, 2 string;
	// none when the action takes no input.
	std::optional<uint32_t> input;
};

// The stored numbers of the step kinds.
enum class EventOp : uint32_t {
	SetState = 0,
	SetPresentation = 1,
	Action = 2,
	Call = 3,
	If = 4,
	PlayTimeline = 5,
	PauseTimeline = 6,
	ResumeTimeline = 7,
	CancelTimeline = 8,
	Focus = 9,
};

// How a cancelled timeline leaves its values.
enum class CancelPolicy : uint32_t {
	Hold = 0, // at their current animated values
	Base = 1, // back at their authored values
};

struct EventStep {
	EventStep();
	// Member by member, nested steps recursively: the reader bounds how deep they nest.
	EventStep(const EventStep &);
	EventStep(EventStep &&) noexcept;
	EventStep &operator=(const EventStep &);
	EventStep &operator=(EventStep &&) noexcept;
	// Without recursion, however deep the steps nest.
	~EventStep();

	EventOp op = EventOp::SetState;
	// The alias key, action ID, folded event key, timeline ID or control node ID the step names;
	// empty for "setState" and "if".
	std::string target;
	std::map<std::string, Expression> values; // what a "setState" writes, by state ID
	std::vector<Expression> components;      // a "setPresentation"'s value, one per component
	bool overrideExpression = true;           // a "setPresentation"'s ownership flag
	Expression condition;                     // an "if"'s
	std::vector<EventStep> thenSteps;
	std::vector<EventStep> elseSteps; // empty when "else" is absent
	CancelPolicy policy = CancelPolicy::Hold; // a "cancelTimeline"'s
};

struct EventProgram {
	std::string name; // as the document writes it; the model keys it folded
	std::vector<EventStep> steps;
};

} // namespace velmor::ui
