// The document's top level in reading order and the sections read so far: the header, the canvas,
// design tokens, state declarations, the node tree with its properties and controls (each role's
// parts; value expressions only as literals) and timelines. A section whose reader is not built yet
// is refused at its pointer, never skipped, so no page shows with part of its meaning dropped.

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
const char *const CONTROL_ROLE = "Expected a semantic control role";
const char *const ROLES = "Supported roles are button, toggle, slider, choice, number, text and scrollbar";
const char *const ONE_ACTION = "Controls require exactly one action or event";
const char *const CONTROL_EVENT = "Unknown control event";
const char *const EXPECTED_BOOLEAN = "Expected a boolean";
const char *const NESTED_CONTROL = "Semantic controls cannot be nested inside another control";
const char *const STATE_TIMELINE = "Control state timeline does not exist";
const char *const STATE_ONCE = "Control state timelines must run once";
const char *const OWN_SUBTREE = "Control feedback can target only its own subtree";
const char *const HIT_BOX = "Feedback must keep the button hit box stable; animate geometry on child parts";
const char *const SAME_PROPERTIES =
    "Every control state must cover the same properties so interrupted feedback can restore them";
const char *const UNFOCUSABLE_NAVIGATION = "A control that cannot take the focus has no navigation";
const char *const NAVIGATION_FOCUS = "Navigation target must be able to take the focus";
const char *const NAVIGATION_TARGET = "Navigation target must be a control in this document";
const char *const ITERATIONS = "Expected an integer iteration count 0..1000000 (0 repeats until cancelled)";
const char *const REPEATS = "A timeline that repeats until cancelled never completes";
const char *const TRACKS = "Timeline requires tracks";
const char *const TARGET = "Timeline target node does not exist";
const char *const KEYS = "Track requires at least two keys";
const char *const KEY_TIMES = "Key times must increase strictly and begin at zero";
const char *const INTERPOLATE = "Track values must interpolate with each effective base type and unit";
const char *const EASING = "Easing requires four cubic-Bezier coordinates";
const char *const LITERAL = "Invalid expression literal";

constexpr double ITERATION_LIMIT = 1000000.0;
constexpr double LITERAL_LIMIT = 1e12;
constexpr double CONTROL_DETAIL_LIMIT = 1e9;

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

const struct {
	const char *name;
	ControlState state;
} CONTROL_STATES[] = {{"default", ControlState::Default},
                      {"disabled", ControlState::Disabled},
                      {"focus", ControlState::Focus},
                      {"hover", ControlState::Hover},
                      {"pressed", ControlState::Pressed}};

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

void Validator::ReadControl(const Json::Value &value, const std::string &path, Node &node) {
	const Json::Value &role = Member(value, "role");
	if (!value.isObject() || !role.isString()) {
		Fail(value, path, CONTROL_ROLE);
	}
	const std::string_view roleText = StringView(role);
	// The keys each role allows; the settings piece of a value control that has no reader yet
	// (ranges, steps, edit policies, visible rows) is allowed and left to that reader.
	if (roleText == "button") {
		Fields(value, path,
		       {"role", "label", "enabled", "states", "navigation", "extensions", "action", "event", "input",
		        "focusable", "detail", "prompt", "context"});
	} else if (roleText == "toggle") {
		Fields(value, path,
		       {"role", "label", "enabled", "states", "navigation", "extensions", "action", "value", "parts", "mixed"});
	} else if (roleText == "slider") {
		Fields(value, path,
		       {"role", "label", "enabled", "states", "navigation", "extensions", "action", "value", "parts",
		        "minimum", "maximum", "decimals", "step", "orientation"});
	} else if (roleText == "choice") {
		Fields(value, path,
		       {"role", "label", "enabled", "states", "navigation", "extensions", "action", "value", "parts",
		        "context", "visibleRows", "options", "optionCount", "scrollbar", "placementBounds"});
	} else if (roleText == "number") {
		Fields(value, path,
		       {"role", "label", "enabled", "states", "navigation", "extensions", "action", "value", "parts",
		        "minimum", "maximum", "decimals", "exponent", "integer", "maxBytes"});
	} else if (roleText == "text") {
		Fields(value, path,
		       {"role", "label", "enabled", "states", "navigation", "extensions", "action", "value", "parts",
		        "maxBytes", "allowEmpty", "masked"});
	} else if (roleText == "scrollbar") {
		Fields(value, path,
		       {"role", "label", "enabled", "states", "navigation", "extensions", "parts", "orientation", "viewport",
		        "lineStep", "minimumThumb"});
	} else {
		Fail(role, path + "/role", ROLES);
	}
	// A button's inputs, prompt and context have no reader yet.
	for (const char *key : {"context", "input", "prompt"}) {
		if (const Json::Value *found = FindMember(value, key)) {
			Unsupported(*found, path + "/" + key);
		}
	}
	Control control;
	control.role = roleText;
	if (const Json::Value *focusable = FindMember(value, "focusable")) {
		if (!focusable->isBool()) {
			Fail(*focusable, path + "/focusable", EXPECTED_BOOLEAN);
		}
		control.focusable = focusable->asBool();
		if (!control.focusable && FindMember(value, "navigation") != nullptr) {
			Fail(value, path, UNFOCUSABLE_NAVIGATION);
		}
	}
	const Json::Value *action = FindMember(value, "action");
	const Json::Value *event = FindMember(value, "event");
	if (roleText != "scrollbar" && (action == nullptr) == (event == nullptr)) {
		Fail(value, path, ONE_ACTION);
	}
	if (action != nullptr) {
		control.action = Id(*action, path + "/action");
	} else if (event != nullptr) {
		control.event = Id(*event, path + "/event");
	}
	control.label = ControlLabel(Member(value, "label"), path + "/label");
	if (const Json::Value *detail = FindMember(value, "detail")) {
		control.detail = Numeric(*detail, path + "/detail", -CONTROL_DETAIL_LIMIT, CONTROL_DETAIL_LIMIT);
		detailControls.emplace_back(node.id, path + "/detail");
	}
	if (roleText != "button") {
		ReadControlSpec(value, path, roleText, control);
	}
	if (const Json::Value *enabled = FindMember(value, "enabled")) {
		if (!enabled->isBool()) {
			Fail(*enabled, path + "/enabled", EXPECTED_BOOLEAN);
		}
		control.enabled = enabled->asBool();
	}
	const Json::Value &states = Member(value, "states");
	Fields(states, path + "/states", {"default", "hover", "focus", "pressed", "disabled", "extensions"});
	for (const auto &entry : CONTROL_STATES) {
		control.states[entry.state] = Id(Member(states, entry.name), path + "/states/" + entry.name);
	}
	if (const Json::Value *navigation = FindMember(value, "navigation")) {
		Fields(*navigation, path + "/navigation", {"next", "previous", "up", "down", "left", "right", "extensions"});
		for (Json::Value::const_iterator direction = navigation->begin(); direction != navigation->end(); ++direction) {
			const std::string name(MemberName(direction));
			if (name != "extensions") {
				control.navigation[name] = Id(*direction, path + "/navigation/" + name);
			}
		}
	}
	node.control = std::move(control);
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
			for (const TimelineTrack &track : timeline.tracks) {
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
		if (node.control->role != "button") {
			ValidateWidgetParts(control, node, at);
		}
	}
	const Json::Value &children = Member(value, "children");
	for (size_t i = 0; i < node.children.size(); i++) {
		ValidateControls(children[static_cast<Json::ArrayIndex>(i)], node.children[i],
		                path + "/children/" + std::to_string(i), insideControl || node.control.has_value());
	}
}

Timeline Validator::ReadTimeline(const Json::Value &value, const std::string &path) {
	Fields(value, path, {"id", "durationMs", "iterations", "essential", "complete", "tracks", "extensions"});
	Timeline timeline;
	timeline.id = Id(Member(value, "id"), path + "/id");
	const double duration = Numeric(Member(value, "durationMs"), path + "/durationMs", 0.001, 86400000.0);
	timeline.durationMs = duration;
	double iterations = 1.0;
	if (const Json::Value *count = FindMember(value, "iterations")) {
		if (!UnsignedInteger(*count, iterations) || iterations > ITERATION_LIMIT) {
			Fail(*count, path + "/iterations", ITERATIONS);
		}
	}
	timeline.iterations = static_cast<uint32_t>(iterations);
	if (const Json::Value *complete = FindMember(value, "complete")) {
		if (iterations == 0.0) {
			Fail(*complete, path + "/complete", REPEATS);
		}
		timeline.complete = EventName(*complete, path + "/complete");
	}
	if (const Json::Value *essential = FindMember(value, "essential")) {
		if (!essential->isBool()) {
			Fail(*essential, path + "/essential", EXPECTED_BOOLEAN);
		}
		timeline.essential = essential->asBool();
	}
	const Json::Value &tracks = Member(value, "tracks");
	if (!tracks.isArray() || tracks.size() == 0) {
		Fail(tracks, path + "/tracks", TRACKS);
	}
	std::set<std::pair<std::string, std::string>> owners;
	for (Json::ArrayIndex t = 0; t < tracks.size(); t++) {
		const Json::Value &trackValue = tracks[t];
		const std::string at = path + "/tracks/" + std::to_string(t);
		Fields(trackValue, at, {"node", "property", "keys", "extensions"});
		TimelineTrack track;
		track.node = Id(Member(trackValue, "node"), at + "/node");
		track.property = Id(Member(trackValue, "property"), at + "/property");
		const Node *target = model.FindNode(track.node);
		if (target == nullptr) {
			Fail(Member(trackValue, "node"), at + "/node", TARGET);
		}
		std::vector<std::string> leaves{track.property};
		if (const std::vector<std::string> *shorthand = ShorthandLeaves(track.property)) {
			leaves = *shorthand;
		}
		for (const std::string &leaf : leaves) {
			AnimatedProperty(*target, leaf, trackValue, at, owners);
		}
		const Json::Value &keys = Member(trackValue, "keys");
		if (!keys.isArray() || keys.size() < 2) {
			Fail(keys, at + "/keys", KEYS);
		}
		double previous = -1.0;
		for (Json::ArrayIndex k = 0; k < keys.size(); k++) {
			const Json::Value &keyValue = keys[k];
			const std::string keyAt = at + "/keys/" + std::to_string(k);
			Fields(keyValue, keyAt, {"atMs", "value", "easing", "extensions"});
			Keyframe key;
			const Json::Value &atMs = Member(keyValue, "atMs");
			key.time = Numeric(atMs, keyAt + "/atMs", 0.0, duration);
			if (!(key.time > previous) || (k == 0 && key.time != 0.0)) {
				Fail(atMs, keyAt + "/atMs", KEY_TIMES);
			}
			const Json::Value &keyed = Member(keyValue, "value");
			key.value = Typed(keyed, keyAt + "/value", true);
			if (!ValidProperty(track.property, key.value)) {
				Fail(keyed, keyAt + "/value", "Unsupported property or invalid value for '" + track.property + "'");
			}
			// A shorthand's value must suit every side it stands for.
			for (const std::string &leaf : leaves) {
				if (!ValidProperty(leaf, key.value)) {
					Fail(keyed, keyAt + "/value", "Unsupported property or invalid value for '" + leaf + "'");
				}
				if (!target->properties.at(leaf).CanInterpolate(key.value)) {
					Fail(keyed, keyAt + "/value", INTERPOLATE);
				}
			}
			if (const Json::Value *easing = FindMember(keyValue, "easing")) {
				if (!easing->isArray() || easing->size() != 4) {
					Fail(*easing, keyAt + "/easing", EASING);
				}
				double *slots[] = {&key.easing.x1, &key.easing.y1, &key.easing.x2, &key.easing.y2};
				for (Json::ArrayIndex e = 0; e < 4; e++) {
					*slots[e] = Numeric((*easing)[e], keyAt + "/easing/" + std::to_string(e), 0.0, 1.0);
				}
			}
			previous = key.time;
			track.keyframes.push_back(std::move(key));
		}
		for (const std::string &leaf : leaves) {
			TimelineTrack stored = track;
			stored.property = leaf;
			timeline.tracks.push_back(std::move(stored));
		}
	}
	return timeline;
}

Expression Validator::Literal(const Json::Value &value, const std::string &path) {
	// Literals only: the expression reader is not built yet.
	Expression literal;
	if (JsonNumber(value)) {
		literal.literal = Numeric(value, path, -LITERAL_LIMIT, LITERAL_LIMIT);
		literal.type = 0;
	} else if (value.isBool()) {
		literal.literal = value.asBool();
		literal.type = 1;
	} else if (value.isString()) {
		literal.literal = std::string(StringView(value));
		literal.type = 2;
	} else {
		Unsupported(value, path);
	}
	if (!ValidStateValue(literal.literal)) {
		Fail(value, path, LITERAL);
	}
	return literal;
}

} // namespace velmor::ui::detail
