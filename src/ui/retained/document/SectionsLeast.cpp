// The document's top level in reading order and the sections read so far: the header, the canvas,
// design tokens, symbols and the whole-document checks of the controls. A section whose reader is
// not built yet is refused at its pointer, never skipped, so no page shows with part of its meaning
// dropped.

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
const char *const NAVIGATION_FOCUS = "Navigation target must be able to take the focus";
const char *const NAVIGATION_TARGET = "Navigation target must be a control in this document";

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

void Validator::ReadBindings(const Json::Value &document) {
	if (const Json::Value *found = FindMember(document, "bindings")) {
		Unsupported(*found, "/bindings");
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

} // namespace velmor::ui::detail
