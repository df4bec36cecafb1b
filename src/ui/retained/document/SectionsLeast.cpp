// The document's top level in reading order and the sections read so far: the header, the canvas,
// design tokens, symbols, the whole-document checks of the controls, actions with literal
// arguments, and events whose steps write literal state, play timelines, raise actions, move the
// focus, call other events or branch on a literal. A section whose reader is not built yet is refused at its pointer, never skipped, so
// no page shows with part of its meaning dropped.

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/writer.h>

#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/document/ValidatorLocal.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace velmor::ui::detail {

namespace {

const char *const UNSUPPORTED = "Document section is not supported yet";
const char *const FORMAT = "Expected format 'retained-ui'";
const char *const VERSION = "Unsupported document version; expected 1";
const char *const EDITOR = "Editor metadata must be an object";
const char *const TOKEN_OBJECT = "Expected a token object";
const char *const TOKEN_ID = "Invalid token ID";
const char *const SYMBOL_OBJECT = "Expected a symbol object";
const char *const SYMBOL_NAME = "Invalid symbol ID";
const char *const SYMBOL_PATHS = "A symbol is a path array";
const char *const CONTROL_EVENT = "Unknown control event";
const char *const NESTED_CONTROL = "Semantic controls cannot be nested inside another control";
const char *const STATE_TIMELINE = "Control state timeline does not exist";
const char *const STATE_ONCE = "Control state timelines must run once";
const char *const OWN_SUBTREE = "Control feedback can target only its own subtree";
const char *const HIT_BOX = "Feedback must keep the button hit box stable; animate geometry on child parts";
const char *const SAME_PROPERTIES =
    "Every control state must cover the same properties so interrupted feedback can restore them";
const char *const PRESENTATION_ALIAS = "Unknown or unsupported presentation alias";
const char *const PRESENTATION_FLAG = "Presentation writes require an explicit Boolean ownership flag";
const char *const NAVIGATION_FOCUS = "Navigation target must be able to take the focus";
const char *const NAVIGATION_TARGET = "Navigation target must be a control in this document";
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
const char *const EVENT_ACTION = "Unknown event action descriptor";
const char *const EVENT_FOCUS = "An event can focus only a declared control that can take the focus";
const char *const EVENT_OP = "Unknown event operation";
const char *const EVENT_TIMELINE = "Unknown event timeline";
const char *const CALLED_EVENT = "Unknown called event";
const char *const CONDITION = "Event condition requires a Boolean expression";

constexpr Json::ArrayIndex ACTION_LIMIT = 4096;
constexpr Json::ArrayIndex ARGUMENT_LIMIT = 32;
constexpr Json::ArrayIndex EVENT_LIMIT = 1024;
constexpr Json::ArrayIndex STATE_VALUE_LIMIT = 4096;
constexpr unsigned STEP_DEPTH_LIMIT = 33;
constexpr size_t STEP_LIMIT = 8192;

std::string CompactJson(const Json::Value &value) {
	Json::StreamWriterBuilder writer;
	writer["indentation"] = "";
	writer["precision"] = 17;
	writer["commentStyle"] = "None";
	return Json::writeString(writer, value);
}

// An unsigned 32-bit integral number.
bool UnsignedInteger(const Json::Value &value, double &out) {
	if (!JsonNumber(value)) {
		return false;
	}
	const double x = value.asDouble();
	if (!std::isfinite(x) || x < 0.0 || x > 4294967295.0 || std::floor(x) != x) {
		return false;
	}
	out = x;
	return true;
}

} // namespace

void Validator::Unsupported(const Json::Value &at, const std::string &path) {
	Fail(at, path, UNSUPPORTED);
}

void Validator::ReadPresentationVariables(const Json::Value &document) {
	if (const Json::Value *found = FindMember(document, "presentationVariables")) {
		Unsupported(*found, "/presentationVariables");
	}
}

void Validator::ReadSymbols(const Json::Value &document) {
	const Json::Value *found = FindMember(document, "symbols");
	if (found == nullptr) {
		return;
	}
	if (!found->isObject()) {
		Fail(*found, "/symbols", SYMBOL_OBJECT);
	}
	for (Json::Value::const_iterator symbol = found->begin(); symbol != found->end(); ++symbol) {
		const std::string name(MemberName(symbol));
		const std::string at = "/symbols/" + PointerPart(name);
		if (!Identifier(name)) {
			Fail(*symbol, at, SYMBOL_NAME);
		}
		if (!symbol->isArray()) {
			Fail(*symbol, at, SYMBOL_PATHS);
		}
		symbols[name] = ReadPaths(*symbol, at, false, "Duplicate path ID within symbol");
	}
}

void Validator::ReadHeader(const Json::Value &document) {
	const Json::Value &format = Member(document, "format");
	const std::string_view formatText = StringView(format);
	if (!format.isString() || (formatText != "retained-ui" && formatText != "velmor-ui")) {
		Fail(document, "/format", FORMAT);
	}
	const Json::Value &version = Member(document, "version");
	double number = 0.0;
	if (!UnsignedInteger(version, number) || number != 1.0) {
		Fail(version, "/version", VERSION);
	}
	model.id = Id(Member(document, "id"), "/id");
	if (const Json::Value *extensions = FindMember(document, "extensions")) {
		model.extensions = CompactJson(*extensions);
	}
	if (const Json::Value *editor = FindMember(document, "editor")) {
		if (!editor->isObject()) {
			Fail(*editor, "/editor", EDITOR);
		}
	}
	if (const Json::Value *canvas = FindMember(document, "canvas")) {
		Fields(*canvas, "/canvas", {"height", "minWidth", "extensions"});
		model.canvasHeight = Numeric(Member(*canvas, "height"), "/canvas/height", 240.0, 4320.0);
		if (const Json::Value *minWidth = FindMember(*canvas, "minWidth")) {
			model.canvasMinWidth = Numeric(*minWidth, "/canvas/minWidth", 240.0, 7680.0);
		}
	}
	if (const Json::Value *tokens = FindMember(document, "tokens")) {
		if (!tokens->isObject()) {
			Fail(*tokens, "/tokens", TOKEN_OBJECT);
		}
		for (Json::Value::const_iterator token = tokens->begin(); token != tokens->end(); ++token) {
			const std::string name(MemberName(token));
			if (!Identifier(name)) {
				Fail(*token, "/tokens", TOKEN_ID);
			}
			model.tokens[name] = Typed(*token, "/tokens/" + PointerPart(name), false);
		}
	}
}

void Validator::ValidateControls(const Json::Value &value, const Node &node, const std::string &path,
                                bool insideControl) {
	if (node.control.has_value()) {
		const std::string at = path + "/control";
		const Json::Value &control = Member(value, "control");
		if (insideControl) {
			Fail(control, at, NESTED_CONTROL);
		}
		// The ids of the control's own subtree: feedback may move only these.
		std::set<std::string> subtree;
		std::vector<const Node *> stack{&node};
		while (!stack.empty()) {
			const Node *below = stack.back();
			stack.pop_back();
			subtree.insert(below->id);
			for (const Node &child : below->children) {
				stack.push_back(&child);
			}
		}
		const Json::Value &states = Member(control, "states");
		std::set<std::pair<std::string, std::string>> reference;
		for (const auto &[name, state] : {std::pair{"default", ControlState::Default}, std::pair{"hover", ControlState::Hover},
		                                  std::pair{"focus", ControlState::Focus}, std::pair{"pressed", ControlState::Pressed},
		                                  std::pair{"disabled", ControlState::Disabled}}) {
			const std::string statePath = at + "/states/" + name;
			const Json::Value &entry = Member(states, name);
			const auto found = timelineIndex.find(node.control->states.at(state));
			if (found == timelineIndex.end()) {
				Fail(entry, statePath, STATE_TIMELINE);
			}
			const Timeline &timeline = model.timelines[found->second];
			if (timeline.iterations != 1) {
				Fail(entry, statePath, STATE_ONCE);
			}
			std::set<std::pair<std::string, std::string>> covered;
			for (const Track &track : timeline.tracks) {
				if (subtree.count(track.node) == 0) {
					Fail(entry, statePath, OWN_SUBTREE);
				}
				const std::string &p = track.property;
				const bool paint = p == "opacity" || p == "color" || p == "background-color" ||
				                   (p.size() >= 12 && p.compare(0, 7, "border-") == 0 &&
				                    p.compare(p.size() - 5, 5, "color") == 0);
				if (track.node == node.id && !paint) {
					Fail(entry, statePath, HIT_BOX);
				}
				covered.emplace(track.node, p);
			}
			if (reference.empty()) {
				reference = std::move(covered);
			} else if (covered != reference) {
				Fail(entry, statePath, SAME_PROPERTIES);
			}
		}
		if (!node.control->event.empty() && model.events.count(node.control->event) == 0) {
			Fail(Member(control, "event"), at + "/event", CONTROL_EVENT);
		}
		const Json::Value &navigation = Member(control, "navigation");
		for (const auto &[direction, target] : node.control->navigation) {
			const Node *targetNode = model.FindNode(target);
			if (targetNode == nullptr || !targetNode->control.has_value()) {
				Fail(Member(navigation, direction), at + "/navigation/" + direction, NAVIGATION_TARGET);
			}
			if (!targetNode->control->focusable) {
				Fail(Member(navigation, direction), at + "/navigation/" + direction, NAVIGATION_FOCUS);
			}
		}
		if (node.control->role != ControlRole::Button) {
			ValidateWidgetParts(control, node, at);
		}
	}
	const Json::Value &children = Member(value, "children");
	for (size_t i = 0; i < node.children.size(); i++) {
		ValidateControls(children[static_cast<Json::ArrayIndex>(i)], node.children[i],
		                path + "/children/" + std::to_string(i), insideControl || node.control.has_value());
	}
}

void Validator::ReadActions(const Json::Value &document) {
	const Json::Value *actions = FindMember(document, "actions");
	if (actions == nullptr) {
		return;
	}
	if (!actions->isObject() || actions->size() > ACTION_LIMIT) {
		Fail(*actions, "/actions", ACTION_COUNT);
	}
	for (Json::Value::const_iterator member = actions->begin(); member != actions->end(); ++member) {
		const std::string name(MemberName(member));
		const std::string at = "/actions/" + PointerPart(name);
		if (!Identifier(name)) {
			Fail(*member, at, ACTION_ID);
		}
		Fields(*member, at, {"arguments", "input", "extensions", "operation"});
		Action action;
		action.name = Id(Member(*member, "operation"), at + "/operation");
		if (const Json::Value *input = FindMember(*member, "input")) {
			if (!input->isString()) {
				Fail(*input, at + "/input", ACTION_INPUT);
			}
			const std::string_view type = StringView(*input);
			if (type != "number" && type != "boolean" && type != "string") {
				Fail(*input, at + "/input", INPUT_TYPE);
			}
			// Invocation inputs arrive with the value controls, which have no reader yet.
			Unsupported(*input, at + "/input");
		}
		const Json::Value &arguments = Member(*member, "arguments");
		if (!arguments.isObject() || arguments.size() > ARGUMENT_LIMIT) {
			Fail(arguments, at + "/arguments", ARGUMENT_COUNT);
		}
		for (Json::Value::const_iterator argument = arguments.begin(); argument != arguments.end(); ++argument) {
			const std::string argumentName(MemberName(argument));
			const std::string argumentAt = at + "/arguments/" + PointerPart(argumentName);
			if (!Identifier(argumentName)) {
				Fail(*argument, argumentAt, ARGUMENT_NAME);
			}
			action.arguments.emplace(argumentName, ReadExpression(*argument, argumentAt, 0, true, std::nullopt));
		}
		model.actions.emplace(name, std::move(action));
	}
}

void Validator::ReadEvents(const Json::Value &document) {
	const Json::Value *events = FindMember(document, "events");
	if (events == nullptr) {
		return;
	}
	if (!events->isObject() || events->size() > EVENT_LIMIT) {
		Fail(*events, "/events", EVENT_COUNT);
	}
	// Every name first, so a step may name an event that comes later.
	struct Pending {
		std::string key;
		std::string path;
		const Json::Value *steps;
	};
	std::vector<Pending> pending;
	for (Json::Value::const_iterator member = events->begin(); member != events->end(); ++member) {
		const std::string name(MemberName(member));
		const std::string at = "/events/" + PointerPart(name);
		const std::string key = PresentationAliasKey(name);
		if (key.empty()) {
			Fail(*member, at, EVENT_KEY);
		}
		if (model.events.count(key) != 0) {
			Fail(*member, at, EVENT_COLLISION);
		}
		EventProgram program;
		program.name = name;
		model.events.emplace(key, std::move(program));
		pending.push_back({key, at, &*member});
	}
	for (const Pending &event : pending) {
		model.events[event.key].steps = ReadSteps(*event.steps, event.path, 0);
	}
}

std::vector<EventStep> Validator::ReadSteps(const Json::Value &value, const std::string &path, unsigned depth) {
	if (!value.isArray()) {
		Fail(value, path, STEP_ARRAY);
	}
	if (depth == STEP_DEPTH_LIMIT) {
		Fail(value, path, STEP_DEPTH);
	}
	std::vector<EventStep> steps;
	for (Json::ArrayIndex i = 0; i < value.size(); i++) {
		const std::string at = path + "/" + std::to_string(i);
		const Json::Value &element = value[i];
		if (++stepCount > STEP_LIMIT) {
			Fail(element, at, STEP_COUNT);
		}
		const Json::Value &op = Member(element, "op");
		if (!element.isObject() || !op.isString()) {
			Fail(element, at, STEP_OBJECT);
		}
		const std::string_view operation = StringView(op);
		EventStep step;
		step.operation = operation;
		if (operation == "setState") {
			Fields(element, at, {"op", "values", "extensions"});
			const Json::Value &values = Member(element, "values");
			if (!values.isObject() || values.size() > STATE_VALUE_LIMIT) {
				Fail(values, at + "/values", STATE_VALUES);
			}
			for (Json::Value::const_iterator entry = values.begin(); entry != values.end(); ++entry) {
				const std::string name(MemberName(entry));
				const std::string valueAt = at + "/values/" + PointerPart(name);
				const auto declared = model.state.find(name);
				if (declared == model.state.end() || !declared->second.cvar.empty() || !declared->second.view.empty()) {
					Fail(*entry, valueAt, STATE_OWNED);
				}
				Expression written = ReadExpression(*entry, valueAt, 0, true, std::nullopt);
				if (written.type != declared->second.initial.index()) {
					Fail(*entry, valueAt, STATE_TYPE);
				}
				step.values.emplace(name, std::move(written));
			}
		} else if (operation == "action") {
			Fields(element, at, {"op", "action", "extensions"});
			const Json::Value &action = Member(element, "action");
			step.name = Id(action, at + "/action");
			if (model.actions.count(step.name) == 0) {
				Fail(action, at + "/action", EVENT_ACTION);
			}
			// An action with an invocation input is refused where it is declared, so none reaches here.
		} else if (operation == "focus") {
			Fields(element, at, {"op", "control", "extensions"});
			const Json::Value &control = Member(element, "control");
			step.name = Id(control, at + "/control");
			const Node *target = model.FindNode(step.name);
			if (target == nullptr || !target->control.has_value() || !target->control->focusable) {
				Fail(control, at + "/control", EVENT_FOCUS);
			}
		} else if (operation == "call") {
			Fields(element, at, {"op", "event", "extensions"});
			const Json::Value &event = Member(element, "event");
			step.name = EventName(event, at + "/event");
			if (model.events.count(step.name) == 0) {
				Fail(event, at + "/event", CALLED_EVENT);
			}
		} else if (operation == "if") {
			Fields(element, at, {"op", "condition", "then", "else", "extensions"});
			const Json::Value &condition = Member(element, "condition");
			step.condition = ReadExpression(condition, at + "/condition", 0, true, std::nullopt);
			if (step.condition.type != 1) {
				Fail(condition, at + "/condition", CONDITION);
			}
			step.then = ReadSteps(Member(element, "then"), at + "/then", depth + 1);
			if (const Json::Value *otherwise = FindMember(element, "else")) {
				step.otherwise = ReadSteps(*otherwise, at + "/else", depth + 1);
			}
		} else if (operation == "setPresentation") {
			Fields(element, at, {"op", "alias", "value", "overrideExpression", "extensions"});
			const Json::Value &alias = Member(element, "alias");
			step.name = EventName(alias, at + "/alias");
			if (model.aliases.count(step.name) == 0) {
				Fail(alias, at + "/alias", PRESENTATION_ALIAS);
			}
			const Json::Value &flag = Member(element, "overrideExpression");
			if (!flag.isBool()) {
				Fail(flag, at + "/overrideExpression", PRESENTATION_FLAG);
			}
			step.overrideExpression = flag.asBool();
			const Json::Value &written = Member(element, "value");
			if (written.isArray()) {
				// A tuple for a vector alias has no reader yet.
				Unsupported(written, at + "/value");
			}
			step.values.emplace("value", ReadExpression(written, at + "/value", 0, true, std::nullopt));
		} else {
			if (operation == "cancelTimeline") {
				Fields(element, at, {"op", "timeline", "policy", "extensions"});
			} else {
				Fields(element, at, {"op", "timeline", "extensions"});
			}
			if (operation != "playTimeline" && operation != "pauseTimeline" && operation != "resumeTimeline" &&
			    operation != "cancelTimeline") {
				Fail(op, at + "/op", EVENT_OP);
			}
			const Json::Value &timeline = Member(element, "timeline");
			step.name = Id(timeline, at + "/timeline");
			if (timelineIndex.count(step.name) == 0) {
				Fail(timeline, at + "/timeline", EVENT_TIMELINE);
			}
			if (operation != "playTimeline") {
				// Pausing, resuming and cancelling arrive with the timeline controls.
				Unsupported(element, at);
			}
		}
		steps.push_back(std::move(step));
	}
	return steps;
}

} // namespace velmor::ui::detail
