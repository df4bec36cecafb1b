// The "actions" and "events" sections: named application actions with typed inputs and argument
// expressions, and event programs of the ten step kinds, each checked against the state, nodes,
// timelines and aliases already read.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/document/ValidatorLocal.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace velmor::ui::detail {

namespace {

// Named apart: the reader's sources build as one unit.
namespace event_reader {

// Several of these texts spell out a limit that is set below (4096, 32, 1024, 8192), so the number
// and its text have to change together. The count messages also cover a value of the wrong type:
// ACTION_COUNT is reported for an "actions" that is no object as well as for one with too many
// members.
const char *const ACTION_COUNT = "Expected at most 4096 action descriptors";
const char *const ACTION_ID = "Invalid action ID";
const char *const ACTION_INPUT = "Expected an action input type";
const char *const INPUT_TYPE = "Expected number, boolean or string input";
const char *const ARGUMENT_COUNT = "Expected at most 32 named action arguments";
const char *const ARGUMENT_NAME = "Invalid action argument name";
const char *const EVENT_COUNT = "Expected at most 1024 named event programs";
const char *const EVENT_KEY = "Expected one event identifier or a qualified name outside gui::";
const char *const EVENT_COLLISION = "Event names collide after case folding";
const char *const STEP_ARRAY = "Expected an ordered event step array";
const char *const STEP_DEPTH = "Event structural depth exceeds 32";
const char *const STEP_COUNT = "Event step count exceeds 8192";
const char *const STEP_OBJECT = "Expected an event operation object";
const char *const STATE_VALUES = "Expected at most 4096 application state values";
const char *const STATE_OWNED = "Event writes require declared application-owned state";
const char *const STATE_TYPE = "Event state expression has the wrong type";
const char *const ALIAS_UNSUPPORTED = "Unknown or unsupported presentation alias";
const char *const OWNERSHIP_FLAG = "Presentation writes require an explicit Boolean ownership flag";
const char *const TUPLE_COUNT = "Presentation event tuple has the wrong component count";
const char *const COMPONENT_TYPE = "Presentation event expression has the wrong type";
const char *const DISPLAY_TEXT = "Literal display text must use localization keys";
const char *const EVENT_ACTION = "Unknown event action descriptor";
const char *const INPUT_ACTION = "An event cannot invoke an input-bearing action without an operand";
const char *const CALLED_EVENT = "Unknown called event";
const char *const EVENT_FOCUS = "An event can focus only a declared control that can take the focus";
const char *const CONDITION = "Event condition requires a Boolean expression";
const char *const EVENT_OP = "Unknown event operation";
const char *const EVENT_TIMELINE = "Unknown event timeline";
const char *const CANCEL_POLICY = "Timeline cancellation requires hold or base policy";

constexpr Json::ArrayIndex ACTION_LIMIT = 4096;
constexpr Json::ArrayIndex ARGUMENT_LIMIT = 32;
constexpr Json::ArrayIndex EVENT_LIMIT = 1024;
// Applies to each "setState" step on its own, not to the document as a whole.
constexpr Json::ArrayIndex STATE_VALUE_LIMIT = 4096;
// The depth of an event's own array is 0, so "if" steps nest 32 levels below it.
constexpr unsigned STEP_DEPTH_LIMIT = 33;
// A total over all event programs, nested steps included: stepCount carries on from one program to
// the next.
constexpr size_t STEP_LIMIT = 8192;

// A null standing for a missing member, located at its owner, for the readers that take any value.
Json::Value Missing(const Json::Value &owner) {
	// The value stays null and takes only the owner's offsets, so a failure still points at the
	// owner. Passing the owner itself to ReadExpression would have it take the step's own members,
	// "op" among them, for those of an expression.
	Json::Value missing;
	missing.setOffsetStart(owner.getOffsetStart());
	missing.setOffsetLimit(owner.getOffsetLimit());
	return missing;
}

} // namespace event_reader

} // namespace

// Needs the state and aliases in the model, because the argument expressions look them up, and has
// to run before ReadEvents, because ReadActionStep searches model.actions. A document without the
// section simply has no actions; an empty object is accepted too.
void Validator::ReadActions(const Json::Value &document) {
	using namespace event_reader;
	const Json::Value *actions = FindMember(document, "actions");
	if (actions == nullptr) {
		return;
	}
	if (!actions->isObject() || actions->size() > ACTION_LIMIT) {
		Fail(*actions, "/actions", ACTION_COUNT);
	}
	for (Json::Value::const_iterator member = actions->begin(); member != actions->end(); ++member) {
		const std::string id(MemberName(member));
		const std::string at = "/actions/" + PointerPart(id);
		if (!Identifier(id)) {
			Fail(*member, at, ACTION_ID);
		}
		Fields(*member, at, {"arguments", "input", "extensions", "operation"});
		Action action;
		action.operation = Id(MemberOrOwner(*member, "operation"), at + "/operation");
		// The input type is settled before any argument is read, wherever the members stand in the
		// document, since the arguments may refer to the input. Without the member, action.input
		// stays empty and the action takes none.
		if (const Json::Value *input = FindMember(*member, "input")) {
			if (!input->isString()) {
				Fail(*input, at + "/input", ACTION_INPUT);
			}
			const std::string_view type = StringView(*input);
			if (type == "number") {
				// The same numbering as Expression::type, so ReadExpression can give an input read
				// this number as its type.
				action.input = 0;
			} else if (type == "boolean") {
				action.input = 1;
			} else if (type == "string") {
				action.input = 2;
			} else {
				Fail(*input, at + "/input", INPUT_TYPE);
			}
		}
		const Json::Value &arguments = MemberOrOwner(*member, "arguments");
		// MemberOrOwner returns the action object itself when "arguments" is missing, hence the
		// address test. Without it the action would pass as an object of few members, and its own
		// "operation" would be read as an argument. An empty arguments object is accepted.
		if (&arguments == &*member || !arguments.isObject() || arguments.size() > ARGUMENT_LIMIT) {
			Fail(arguments, at + "/arguments", ARGUMENT_COUNT);
		}
		// Left empty for an action without input, which makes ReadExpression refuse an input
		// reference anywhere in its arguments.
		const std::optional<uint64_t> inputType =
		    action.input.has_value() ? std::optional<uint64_t>(*action.input) : std::nullopt;
		for (Json::Value::const_iterator argument = arguments.begin(); argument != arguments.end(); ++argument) {
			const std::string name(MemberName(argument));
			const std::string argumentAt = at + "/arguments/" + PointerPart(name);
			if (!Identifier(name)) {
				Fail(*argument, argumentAt, ARGUMENT_NAME);
			}
			// Each argument starts again at depth 0, but the nodes of all of them count against
			// the one expression budget.
			action.arguments.emplace(name, ReadExpression(*argument, argumentAt, 0, true, inputType));
		}
		model.actions.emplace(id, std::move(action));
	}
}

// Works in two passes over the same members: the first registers each name under its folded key
// with no steps, the second reads the steps into those entries. ReadActions must have run before,
// or "action" steps find nothing to refer to.
void Validator::ReadEvents(const Json::Value &document) {
	using namespace event_reader;
	const Json::Value *events = FindMember(document, "events");
	if (events == nullptr) {
		return;
	}
	if (!events->isObject() || events->size() > EVENT_LIMIT) {
		Fail(*events, "/events", EVENT_COUNT);
	}
	// Every name first, so a call may name an event that comes later, or its own.
	std::vector<std::pair<std::string, std::string>> keys; // (folded key, path) in member order
	keys.reserve(events->size());
	for (Json::Value::const_iterator member = events->begin(); member != events->end(); ++member) {
		const std::string name(MemberName(member));
		const std::string at = "/events/" + PointerPart(name);
		std::string key = PresentationAliasKey(name);
		// An empty key is how PresentationAliasKey turns a name down.
		if (key.empty()) {
			Fail(*member, at, EVENT_KEY);
		}
		EventProgram program;
		program.name = name;
		// Two names that differ only in case, such as "Open" and "open", fold to one key; the
		// second insertion then fails and is reported at the second name.
		if (!model.events.emplace(key, std::move(program)).second) {
			Fail(*member, at, EVENT_COLLISION);
		}
		// The key may be moved from only here, after the map has taken its own copy of it.
		keys.emplace_back(std::move(key), at);
	}
	size_t i = 0;
	for (Json::Value::const_iterator member = events->begin(); member != events->end(); ++member, ++i) {
		// keys was filled by the same walk over the same object, so index i belongs to this
		// member. The entry exists since the first pass, so the subscript finds it and adds none.
		model.events[keys[i].first].steps = ReadSteps(*member, keys[i].second, 0);
	}
}

// Reads one step array, either an event's own or a branch of an "if". ReadIfStep calls back into
// it with depth + 1, so the depth test here is what ends the recursion. Steps keep their document
// order, and an empty array gives an empty list.
std::vector<EventStep> Validator::ReadSteps(const Json::Value &value, const std::string &path, unsigned depth) {
	using namespace event_reader;
	if (!value.isArray()) {
		Fail(value, path, STEP_ARRAY);
	}
	// Tested before the elements are looked at, so even an empty "then" at depth 33 is refused,
	// while one at depth 32 passes.
	if (depth >= STEP_DEPTH_LIMIT) {
		Fail(value, path, STEP_DEPTH);
	}
	// With 8000 steps already counted, an array of 1000 plain steps reserves room for 192, and the
	// loop fails at its 193rd element, which would be number 8193. The inner min keeps the
	// unsigned subtraction from wrapping around.
	std::vector<EventStep> steps;
	// No more than the budget leaves: an array may hold millions of elements past it.
	steps.reserve(std::min<size_t>(value.size(), STEP_LIMIT - std::min(stepCount, STEP_LIMIT)));
	for (Json::ArrayIndex i = 0; i < value.size(); i++) {
		const std::string at = path + "/" + std::to_string(i);
		const Json::Value &element = value[i];
		// Counted before anything else, whatever the step turns out to be.
		if (++stepCount > STEP_LIMIT) {
			Fail(element, at, STEP_COUNT);
		}
		const Json::Value *op = FindMember(element, "op");
		// The code below reads *op without a further test, so it relies on Fail not returning. The
		// same holds for the other checks in these readers.
		if (op == nullptr || !op->isString()) {
			Fail(element, at, STEP_OBJECT);
		}
		const std::string_view name = StringView(*op);
		if (name == "setState") {
			steps.push_back(ReadSetStateStep(element, at));
		} else if (name == "setPresentation") {
			steps.push_back(ReadSetPresentationStep(element, at));
		} else if (name == "action") {
			steps.push_back(ReadActionStep(element, at));
		} else if (name == "call") {
			steps.push_back(ReadCallStep(element, at));
		} else if (name == "if") {
			steps.push_back(ReadIfStep(element, at, depth));
		} else if (name == "focus") {
			steps.push_back(ReadFocusStep(element, at));
		} else {
			// Takes the timeline operations and also any name not matched above; ReadTimelineStep
			// is where an unknown operation is refused.
			steps.push_back(ReadTimelineStep(element, at));
		}
	}
	return steps;
}

EventStep Validator::ReadSetStateStep(const Json::Value &element, const std::string &at) {
	using namespace event_reader;
	Fields(element, at, {"op", "values", "extensions"});
	EventStep step;
	step.op = EventOp::SetState;
	const Json::Value &values = MemberOrOwner(element, "values");
	// A missing "values" comes back as the step itself, which is an object too; the address test
	// stops its "op" from being read as a state ID. An empty object passes and gives a step that
	// writes nothing.
	if (&values == &element || !values.isObject() || values.size() > STATE_VALUE_LIMIT) {
		Fail(values, at + "/values", STATE_VALUES);
	}
	for (Json::Value::const_iterator entry = values.begin(); entry != values.end(); ++entry) {
		const std::string state(MemberName(entry));
		const std::string valueAt = at + "/values/" + PointerPart(state);
		// The engine owns cvar and view state; an event may write only the application's own.
		const auto declared = model.state.find(state);
		if (declared == model.state.end() || !declared->second.cvar.empty() || !declared->second.view.empty()) {
			Fail(*entry, valueAt, STATE_OWNED);
		}
		// No input type is passed: an event has no invocation input, so an input reference fails
		// inside ReadExpression.
		Expression written = ReadExpression(*entry, valueAt, 0, true, std::nullopt);
		// A state's type is the alternative its initial value holds, and no conversion takes
		// place. A state that starts as a string (2) accepts a "numberText" result, which is also
		// 2, but not a plain number (0).
		if (written.type != declared->second.initial.index()) {
			Fail(*entry, valueAt, STATE_TYPE);
		}
		step.values.emplace(state, std::move(written));
	}
	return step;
}

EventStep Validator::ReadSetPresentationStep(const Json::Value &element, const std::string &at) {
	using namespace event_reader;
	Fields(element, at, {"op", "alias", "value", "overrideExpression", "extensions"});
	EventStep step;
	step.op = EventOp::SetPresentation;
	const Json::Value &alias = MemberOrOwner(element, "alias");
	step.target = EventName(alias, at + "/alias");
	// The alias comes first because its type decides how many components "value" must have and
	// which type each of them needs.
	const std::optional<uint32_t> type = PresentationAliasType(model, step.target);
	if (!type.has_value() || *type > 5) {
		Fail(alias, at + "/alias", ALIAS_UNSUPPORTED);
	}
	const Json::Value *flag = FindMember(element, "overrideExpression");
	// The flag has no default in the document: leaving it out is an error, even though EventStep
	// initialises the field to true.
	if (flag == nullptr || !flag->isBool()) {
		Fail(flag != nullptr ? *flag : element, at + "/overrideExpression", OWNERSHIP_FLAG);
	}
	step.overrideExpression = flag->asBool();
	const Json::Value *written = FindMember(element, "value");
	// Has to live as long as components, which keeps pointers to value and so possibly to this
	// object.
	const Json::Value missing = Missing(element);
	const Json::Value &value = written != nullptr ? *written : missing;
	const std::string valueAt = at + "/value";
	// Types 3, 4 and 5 are tuples of two, three and four numbers; the others one value of their own type.
	std::vector<std::pair<const Json::Value *, std::string>> components;
	uint64_t componentType = *type;
	if (*type >= 3) {
		// A type 4 alias gives a count of 3: "value" must be an array of exactly three
		// expressions, located at "/value/0" to "/value/2", and each must produce a number.
		const Json::ArrayIndex count = *type - 1;
		if (!value.isArray() || value.size() != count) {
			Fail(value, valueAt, TUPLE_COUNT);
		}
		for (Json::ArrayIndex k = 0; k < count; k++) {
			components.emplace_back(&value[k], valueAt + "/" + std::to_string(k));
		}
		// From here on the type is that of one component, not of the tuple.
		componentType = 0;
	} else {
		components.emplace_back(&value, valueAt);
	}
	// Display text reaches the screen: it must come from the string table or from state.
	const bool displayText = model.aliases.at(step.target).property == "text";
	for (const auto &[json, path] : components) {
		Expression component = ReadExpression(*json, path, 0, true, std::nullopt);
		// For a single value this compares with the alias type itself, so a boolean alias (1)
		// refuses a number. For a tuple it asks for 0 each time.
		if (component.type != componentType) {
			Fail(*json, path, COMPONENT_TYPE);
		}
		if (displayText && !LocalizedTextResult(component)) {
			Fail(*json, path, DISPLAY_TEXT);
		}
		step.components.push_back(std::move(component));
	}
	return step;
}

EventStep Validator::ReadActionStep(const Json::Value &element, const std::string &at) {
	using namespace event_reader;
	Fields(element, at, {"op", "action", "extensions"});
	EventStep step;
	step.op = EventOp::Action;
	const Json::Value &action = MemberOrOwner(element, "action");
	step.target = Id(action, at + "/action");
	// Finds an action wherever the two sections stand in the document, because ReadActions fills
	// the whole map before any step is read.
	const auto declared = model.actions.find(step.target);
	if (declared == model.actions.end()) {
		Fail(action, at + "/action", EVENT_ACTION);
	}
	// A step has no value to give as the input; a control with a value invokes such an action.
	if (declared->second.input.has_value()) {
		Fail(action, at + "/action", INPUT_ACTION);
	}
	return step;
}

EventStep Validator::ReadCallStep(const Json::Value &element, const std::string &at) {
	using namespace event_reader;
	Fields(element, at, {"op", "event", "extensions"});
	EventStep step;
	step.op = EventOp::Call;
	const Json::Value &event = MemberOrOwner(element, "event");
	step.target = EventName(event, at + "/event");
	// Cycles are allowed here; evaluation bounds how deep calls go and how many steps run.
	if (model.events.count(step.target) == 0) {
		Fail(event, at + "/event", CALLED_EVENT);
	}
	return step;
}

EventStep Validator::ReadFocusStep(const Json::Value &element, const std::string &at) {
	using namespace event_reader;
	Fields(element, at, {"op", "control", "extensions"});
	EventStep step;
	step.op = EventOp::Focus;
	const Json::Value &control = MemberOrOwner(element, "control");
	step.target = Id(control, at + "/control");
	const Node *target = model.FindNode(step.target);
	// The order matters: the node must exist before its control is looked at, and the control must
	// be there before focusable is read.
	if (target == nullptr || !target->control.has_value() || !target->control->focusable) {
		Fail(control, at + "/control", EVENT_FOCUS);
	}
	return step;
}

// The condition and both branches use different depth counts: the expression starts at 0, while
// the step arrays continue from the depth of the array that holds this "if".
EventStep Validator::ReadIfStep(const Json::Value &element, const std::string &at, unsigned depth) {
	using namespace event_reader;
	Fields(element, at, {"op", "condition", "then", "else", "extensions"});
	EventStep step;
	step.op = EventOp::If;
	const Json::Value *found = FindMember(element, "condition");
	const Json::Value missing = Missing(element);
	const Json::Value &condition = found != nullptr ? *found : missing;
	step.condition = ReadExpression(condition, at + "/condition", 0, true, std::nullopt);
	// There is no notion of a truthy value: a number or string condition has to be turned into a
	// boolean with a comparison.
	if (step.condition.type != 1) {
		Fail(condition, at + "/condition", CONDITION);
	}
	const Json::Value *then = FindMember(element, "then");
	// "then" is required but may be empty; "else" may be left out, which leaves elseSteps empty
	// just as an empty array does.
	if (then == nullptr) {
		Fail(element, at + "/then", STEP_ARRAY);
	}
	step.thenSteps = ReadSteps(*then, at + "/then", depth + 1);
	if (const Json::Value *otherwise = FindMember(element, "else")) {
		step.elseSteps = ReadSteps(*otherwise, at + "/else", depth + 1);
	}
	return step;
}

EventStep Validator::ReadTimelineStep(const Json::Value &element, const std::string &at) {
	using namespace event_reader;
	// ReadSteps has already checked that "op" is there and is a string, so neither is tested
	// again.
	const Json::Value &op = Member(element, "op");
	const std::string_view name = StringView(op);
	// The keys first, so an unknown operation with a stray member reports the member.
	const bool cancel = name == "cancelTimeline";
	if (cancel) {
		Fields(element, at, {"op", "timeline", "policy", "extensions"});
	} else {
		// "policy" is not in this list, so a play, pause or resume step that carries one is
		// refused.
		Fields(element, at, {"op", "timeline", "extensions"});
	}
	EventStep step;
	if (name == "playTimeline") {
		step.op = EventOp::PlayTimeline;
	} else if (name == "pauseTimeline") {
		step.op = EventOp::PauseTimeline;
	} else if (name == "resumeTimeline") {
		step.op = EventOp::ResumeTimeline;
	} else if (cancel) {
		step.op = EventOp::CancelTimeline;
	} else {
		Fail(op, at + "/op", EVENT_OP);
	}
	const Json::Value &timeline = MemberOrOwner(element, "timeline");
	step.target = Id(timeline, at + "/timeline");
	if (timelineIndex.count(step.target) == 0) {
		Fail(timeline, at + "/timeline", EVENT_TIMELINE);
	}
	if (cancel) {
		const Json::Value *policy = FindMember(element, "policy");
		// A missing policy and one that is not a string both become an empty view, which matches
		// neither name, so the one test below refuses them along with unknown names. Cancelling
		// has no default policy in the document, although the field starts as Hold.
		const std::string_view text = policy != nullptr && policy->isString() ? StringView(*policy) : std::string_view();
		if (text != "hold" && text != "base") {
			Fail(policy != nullptr ? *policy : element, at + "/policy", CANCEL_POLICY);
		}
		// Just the two names are left after the test above, so whatever is not "base" is "hold".
		step.policy = text == "base" ? CancelPolicy::Base : CancelPolicy::Hold;
	}
	return step;
}

} // namespace velmor::ui::detail
