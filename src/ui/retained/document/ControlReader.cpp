// A node's semantic control: the role and the keys it allows, the focus and menu input rules, the
// action or event, the label, context, prompt and detail, the role's value and spec with its parts,
// then the availability, state timelines and navigation, in that order. What needs the rest of the
// document (the timelines, the part nodes, the navigation targets) is checked once it is read.

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

// Named apart: the reader's sources build as one unit.
namespace control_reader {

// These texts are handed to Fail as they stand. Where one names a range, the same limits stand as
// constants or literals in the checks below, so a limit and its message have to change together.
const char *const CONTROL_ROLE = "Expected a semantic control role";
const char *const ROLES = "Supported roles are button, toggle, slider, choice, number, text and scrollbar";
const char *const FOCUSABLE = "Expected a Boolean";
const char *const EXPECTED_BOOLEAN = "Expected a boolean";
const char *const UNFOCUSABLE_NAVIGATION = "A control that cannot take the focus has no navigation";
const char *const INPUT_NAME = "Expected accept or back";
const char *const INPUT_INVOKES = "A control with an input has no action or event";
const char *const INPUT_FOCUS = "A control with an input cannot take the focus";
const char *const INPUT_EXTRAS = "A control with an input names no detail, context, prompt or navigation";
const char *const ONE_ACTION = "Controls require exactly one action or event";
const char *const CONTEXT = "Control context must be a string";
const char *const PROMPT = "A prompt verb must be a localization key or a string expression";
const char *const ORIENTATION = "Expected horizontal or vertical orientation";
const char *const TOGGLE_VALUE = "Toggle values must be Boolean";
const char *const MIXED_VALUE = "Mixed state must be Boolean";
const char *const MIXED_PART = "Mixed state requires an authored mixed part";
const char *const SLIDER_VALUE = "Slider values must be numeric";
const char *const SLIDER_BOUNDS = "Slider requires ordered bounds and a representable positive step";
// The upper figure is SPAN_LIMIT written out; WholeSpan does the counting.
const char *const SLIDER_SPAN = "Slider bounds must span 1..1000000 whole steps";
const char *const SLIDER_DECIMALS = "Slider decimals must be 0..6";
const char *const VISIBLE_ROWS = "Choice visible rows must be 1..32";
const char *const OPTIONS = "Choice requires 1..256 authored options";
const char *const OPTION_COUNT = "A choice's option count must be numeric";
const char *const OPTION_ID = "Duplicate choice option ID";
const char *const STATE_LABEL = "A state label names declared string state";
const char *const STATE_LABEL_INDEX = "A state label has no translated list index";
const char *const LABEL_INDEX = "Localized label index must be 0..255";
const char *const OPTION_LITERAL = "Choice values must be typed literals";
const char *const OPTION_TYPE = "Choice options must match the authoritative value type";
const char *const OPTION_VALUE = "Duplicate choice option value";
const char *const OPTION_ENABLED = "Choice option availability must be Boolean";
const char *const TEXT_VALUE = "Text values must be strings";
const char *const NUMBER_VALUE = "Number values must be numeric";
const char *const NUMBER_BOUNDS = "Number bounds must be ordered";
const char *const NUMBER_EXPONENT = "Number exponent policy must be Boolean";
const char *const NUMBER_INTEGER = "Number integer policy must be Boolean";
const char *const INTEGER_BOUNDS = "Integer number bounds must include an integer";
const char *const NUMBER_DECIMALS = "Number decimal places must be 1..6, on a field without integer or exponent policy";
const char *const MAX_BYTES = "Number edit size must be 1..65536 bytes";
// Shared by allowEmpty and masked; the path given to Fail tells which of the two was wrong.
const char *const TEXT_POLICY = "Text field policy must be Boolean";

// Bounds the size of a button's detail value, on both sides of zero.
constexpr double DETAIL_LIMIT = 1e9;
// Bounds slider and number ranges on both sides of zero, and the slider's step from above.
constexpr double BOUND_LIMIT = 1e12;
// Upper limit for a scroll bar's line step and its minimum thumb; both start at 1.
constexpr double STEP_LIMIT = 4096.0;
constexpr double SPAN_LIMIT = 1000000.0;
constexpr Json::ArrayIndex OPTION_LIMIT = 256;

// These three are compared with an expression's type and also with the index() of a StateValue, so
// they have to follow the order of that variant's alternatives. Reordering the alternatives
// without changing these would make the type checks below accept the wrong kind.
constexpr uint64_t NUMBER = 0;
constexpr uint64_t BOOLEAN = 1;
constexpr uint64_t STRING = 2;

// The keys every role allows, then each role's own.
#define CONTROL_COMMON_KEYS "role", "label", "enabled", "states", "navigation", "extensions"

// An unsigned 32-bit JSON integer (3.0 counts) within low..high. Tested before it is converted: a
// fraction or a negative number never reaches the conversion.
bool UnsignedIn(const Json::Value &value, uint32_t low, uint32_t high, uint32_t &out) {
	// isUInt turns away 1.5, -1 and 4294967296 alike, so asUInt below gets only numbers it can
	// represent.
	if (!JsonNumber(value) || !value.isUInt()) {
		return false;
	}
	const uint32_t x = value.asUInt();
	// A refused value leaves out untouched. With 0..6, a 7 converts but returns false here, and
	// the caller's variable keeps what it held.
	if (x < low || x > high) {
		return false;
	}
	out = x;
	return true;
}

// The slider's step count must be whole within a tolerance that scales with it, so a span that
// decimal steps cannot land on exactly (0..1 by 0.1) still counts its steps.
bool WholeSpan(double minimum, double maximum, double step) {
	// A zero step would give an infinity or a NaN here, which the isfinite test below turns into a
	// plain refusal.
	const double span = (maximum - minimum) / step;
	// 0..1 by 2 gives 0.5 and is refused, as there is not one full step; 0..1000001 by 1 exceeds
	// the limit.
	if (!std::isfinite(span) || span < 1.0 || span > SPAN_LIMIT) {
		return false;
	}
	// The allowance is 2^-47, about 7.1e-15, for each step counted. For 0..0.3 by 0.1 the division
	// gives 2.9999999999999996, which is about 4.4e-16 from 3 and well within 2.1e-14. For 0..10
	// by 3 it gives 3.33, a third away from 3, and fails.
	const double tolerance = span <= 1.0 ? std::ldexp(1.0, -47) : span * std::ldexp(1.0, -47);
	return std::fabs(span - std::round(span)) <= tolerance;
}

// Orders state values by address for the duplicate test: long strings are compared, not copied.
struct ValueOrder {
	// Both pointers are dereferenced, so they must be non-null and their values must stay alive
	// and unchanged while a set holds them.
	bool operator()(const StateValue *a, const StateValue *b) const { return *a < *b; }
};

} // namespace control_reader

} // namespace

// Reads one control into a local Control and moves it into the node at the end. The code relies on
// Fail not returning: pointers are dereferenced and values converted right after the checks that
// call it. The order of the steps therefore decides which of several errors is reported. The
// node's id must be set before the call, because the detail step records it.
void Validator::ReadControl(const Json::Value &value, const std::string &path, Node &node) {
	using namespace control_reader;
	// 1. The role and the keys it allows.
	const Json::Value &role = Member(value, "role");
	// A missing or non-string role is reported on the control as a whole, since there may be no
	// role member to point at. A string that names no known role is reported at the role itself,
	// further down.
	if (!value.isObject() || !role.isString()) {
		Fail(value, path, CONTROL_ROLE);
	}
	const std::string_view roleText = StringView(role);
	Control control;
	if (roleText == "button") {
		// Each role's key list is checked before its members are read. The shared steps below can
		// then look up any key for any role: a slider with an event or a focusable key has already
		// failed here.
		Fields(value, path,
		       {CONTROL_COMMON_KEYS, "action", "event", "input", "focusable", "detail", "prompt", "context"});
		control.role = ControlRole::Button;
	} else if (roleText == "toggle") {
		Fields(value, path, {CONTROL_COMMON_KEYS, "action", "value", "parts", "mixed"});
		control.role = ControlRole::Toggle;
	} else if (roleText == "slider") {
		Fields(value, path,
		       {CONTROL_COMMON_KEYS, "action", "value", "parts", "minimum", "maximum", "decimals", "step", "orientation"});
		control.role = ControlRole::Slider;
	} else if (roleText == "choice") {
		Fields(value, path,
		       {CONTROL_COMMON_KEYS, "action", "context", "value", "parts", "visibleRows", "options", "optionCount",
		        "scrollbar", "placementBounds"});
		control.role = ControlRole::Choice;
	} else if (roleText == "number") {
		Fields(value, path,
		       {CONTROL_COMMON_KEYS, "action", "value", "parts", "minimum", "maximum", "decimals", "exponent", "integer",
		        "maxBytes"});
		control.role = ControlRole::Number;
	} else if (roleText == "text") {
		Fields(value, path, {CONTROL_COMMON_KEYS, "action", "value", "parts", "maxBytes", "allowEmpty", "masked"});
		// Text fields share the Number role. From here on only roleText, and later the textField
		// flag of the spec, tells the two apart.
		control.role = ControlRole::Number;
	} else if (roleText == "scrollbar") {
		Fields(value, path, {CONTROL_COMMON_KEYS, "parts", "orientation", "viewport", "lineStep", "minimumThumb"});
		// A scroll bar allows no action, event or value, so the steps for those pass it by.
		control.role = ControlRole::Scrollbar;
	} else {
		Fail(role, path + "/role", ROLES);
	}
	// 2. Whatever the node held is replaced only once the whole control has read.
	// 3. Focus.
	const Json::Value *navigation = FindMember(value, "navigation");
	// Without the key, control.focusable keeps the default it was built with, and the navigation
	// check inside is skipped.
	if (const Json::Value *focusable = FindMember(value, "focusable")) {
		if (!focusable->isBool()) {
			Fail(*focusable, path + "/focusable", FOCUSABLE);
		}
		control.focusable = focusable->asBool();
		// Only a control that says focusable is false is refused its navigation here; with true,
		// both may be present.
		if (!control.focusable && navigation != nullptr) {
			Fail(value, path, UNFOCUSABLE_NAVIGATION);
		}
	}
	// Looked up once and kept as pointers, because the menu input rules below need to know which
	// are present before any of them is read.
	const Json::Value *action = FindMember(value, "action");
	const Json::Value *event = FindMember(value, "event");
	const Json::Value *detail = FindMember(value, "detail");
	const Json::Value *context = FindMember(value, "context");
	const Json::Value *prompt = FindMember(value, "prompt");
	// 4. A menu input stands in for the menu's own accept or back: it invokes nothing of its own.
	if (const Json::Value *input = FindMember(value, "input")) {
		// Anything but a string becomes an empty view, which matches neither name, so the one test
		// below covers a wrong type and a wrong word.
		const std::string_view name = input->isString() ? StringView(*input) : std::string_view();
		if (name != "accept" && name != "back") {
			Fail(*input, path + "/input", INPUT_NAME);
		}
		if (action != nullptr || event != nullptr) {
			Fail(value, path, INPUT_INVOKES);
		}
		if (control.focusable) {
			Fail(value, path, INPUT_FOCUS);
		}
		if (detail != nullptr || context != nullptr || prompt != nullptr || navigation != nullptr) {
			Fail(value, path, INPUT_EXTRAS);
		}
		// Only the two names get this far, so whatever is not accept must be back.
		control.input = name == "accept" ? ControlInput::Accept : ControlInput::Back;
	} else if (control.role != ControlRole::Scrollbar) {
		// 5 and 6.
		if ((action == nullptr) == (event == nullptr)) {
			// Both pointers null means neither was given, both set means both were; either way the
			// control has no single thing to invoke. For roles other than button the key list has
			// already refused an event, so this amounts to requiring an action.
			Fail(value, path, ONE_ACTION);
		}
		if (action != nullptr) {
			// Only the name is taken. ValidateControls looks the action up later and compares its
			// input type with the control's value.
			control.action = Id(*action, path + "/action");
		} else {
			control.event = EventName(*event, path + "/event");
		}
	}
	// 7. Every role has a label, scroll bars included: it names the control to assistive output.
	control.label = ControlLabel(Member(value, "label"), path + "/label");
	// 8 and 9.
	if (context != nullptr) {
		Expression expression = ReadExpression(*context, path + "/context", 0, false, std::nullopt);
		// The test is on the type of the result, so a literal string and an expression that yields
		// a string both pass.
		if (expression.type != STRING) {
			Fail(*context, path + "/context", CONTEXT);
		}
		control.context = std::move(expression);
	}
	if (prompt != nullptr) {
		Expression expression = ReadExpression(*prompt, path + "/prompt", 0, false, std::nullopt);
		// Stricter than the context above: a string type is not enough, LocalizedTextResult has to
		// accept the expression as well.
		if (expression.type != STRING || !LocalizedTextResult(expression)) {
			Fail(*prompt, path + "/prompt", PROMPT);
		}
		control.prompt = std::move(expression);
	}
	// 10.
	if (detail != nullptr) {
		control.detail = Numeric(*detail, path + "/detail", -DETAIL_LIMIT, DETAIL_LIMIT);
		// The node's id is stored with the path, so an entry still says which control it belongs
		// to and where its detail was written, after this call has ended.
		detailControls.emplace_back(node.id, path + "/detail");
	}
	// 11.
	if (control.role != ControlRole::Button) {
		// The role goes along as text because control.role is Number for both number and text. A
		// button has neither a value nor parts, so it needs no spec.
		ReadControlSpec(value, path, roleText, control);
	}
	// 12.
	if (const Json::Value *enabled = FindMember(value, "enabled")) {
		if (!enabled->isBool()) {
			Fail(*enabled, path + "/enabled", EXPECTED_BOOLEAN);
		}
		// A plain Boolean, unlike the enabled key of a choice option, which may be an expression.
		control.enabled = enabled->asBool();
	}
	// 13. In name order, so the first missing state reported is the first by name.
	const Json::Value &states = Member(value, "states");
	Fields(states, path + "/states", {"default", "hover", "focus", "pressed", "disabled", "extensions"});
	for (const auto &[name, state] : ControlStateNames()) {
		// Only the timeline's ID is stored here. ValidateControls later requires that the timeline
		// exists, runs once, stays inside this control and covers the same properties as the other
		// states.
		control.states[state] = Id(Member(states, name), path + "/states/" + std::string(name));
	}
	// 14. Members come in ascending name order.
	if (navigation != nullptr) {
		Fields(*navigation, path + "/navigation", {"next", "previous", "up", "down", "left", "right", "extensions"});
		for (Json::Value::const_iterator direction = navigation->begin(); direction != navigation->end(); ++direction) {
			const std::string name(MemberName(direction));
			// The key list lets extensions through, but it is no direction. Stored in the map, it
			// would be checked by ValidateControls as a navigation target.
			if (name != "extensions") {
				// The target may stand later in the document, so whether it exists and can take
				// the focus is left to ValidateControls.
				control.navigation[name] = Id(*direction, path + "/navigation/" + name);
			}
		}
	}
	node.control = std::move(control);
}

// Fills control.value and control.spec for each role except button. A scroll bar returns early
// without a value; the others read the value first, because its type decides what the role
// accepts. ReadControl must have checked the keys already, and the declared state must be in the
// model before a choice is read, since state labels are looked up there.
void Validator::ReadControlSpec(const Json::Value &value, const std::string &path, std::string_view role,
                                Control &control) {
	using namespace control_reader;
	// The argument is the direction used when the key is missing: vertical for a scroll bar,
	// horizontal for a slider.
	const auto orientation = [&](bool vertical) {
		const Json::Value *found = FindMember(value, "orientation");
		if (found == nullptr) {
			return vertical;
		}
		const std::string_view text = found->isString() ? StringView(*found) : std::string_view();
		if (text != "horizontal" && text != "vertical") {
			Fail(*found, path + "/orientation", ORIENTATION);
		}
		return text == "vertical";
	};
	// Line step and minimum thumb of a scroll bar, its own or a choice's.
	const auto steps = [&](const Json::Value &object, const std::string &at, ScrollSpec &spec) {
		// A missing key leaves the default in the spec. The caller passes the object and its path
		// together, so an error inside a choice's scrollbar is reported there and not on the
		// choice.
		if (const Json::Value *found = FindMember(object, "lineStep")) {
			spec.lineStep = Numeric(*found, at + "/lineStep", 1.0, STEP_LIMIT);
		}
		if (const Json::Value *found = FindMember(object, "minimumThumb")) {
			spec.minimumThumb = Numeric(*found, at + "/minimumThumb", 1.0, STEP_LIMIT);
		}
	};
	const std::string p = path + "/parts";
	const Json::Value &parts = Member(value, "parts");
	// Takes the part's ID without looking for the node, which may not have been read yet.
	const auto part = [&](const char *name) { return Id(Member(parts, name), p + "/" + name); };
	// Callers pass the field's current value as the fallback, so a missing key keeps the default
	// set in the spec.
	const auto boolean = [&](const char *key, const char *message, bool fallback) {
		const Json::Value *found = FindMember(value, key);
		if (found == nullptr) {
			return fallback;
		}
		if (!found->isBool()) {
			Fail(*found, path + "/" + key, message);
		}
		return found->asBool();
	};
	if (role == "scrollbar") {
		ScrollSpec spec;
		spec.viewport = Id(Member(value, "viewport"), path + "/viewport");
		Fields(parts, p, {"track", "thumb", "extensions"});
		spec.trackPart = part("track");
		spec.thumbPart = part("thumb");
		spec.vertical = orientation(true);
		steps(value, path, spec);
		control.spec = std::move(spec);
		return;
	}
	const Json::Value &valueJson = Member(value, "value");
	const std::string valueAt = path + "/value";
	control.value = ReadExpression(valueJson, valueAt, 0, false, std::nullopt);
	// Compared with the type the role requires, or, for a choice, with the type of every option's
	// value.
	const uint64_t valueType = control.value->type;
	if (role == "toggle") {
		Fields(parts, p, {"checked", "mixed", "extensions"});
		if (valueType != BOOLEAN) {
			Fail(valueJson, valueAt, TOGGLE_VALUE);
		}
		ToggleSpec spec;
		spec.checkedPart = part("checked");
		// The mixed part may stand without a mixed state, but not the other way round. It is read
		// first so that an empty mixedPart can mean "not authored" in the check below.
		if (FindMember(parts, "mixed") != nullptr) {
			spec.mixedPart = part("mixed");
		}
		if (const Json::Value *mixed = FindMember(value, "mixed")) {
			Expression expression = ReadExpression(*mixed, path + "/mixed", 0, false, std::nullopt);
			if (expression.type != BOOLEAN) {
				Fail(*mixed, path + "/mixed", MIXED_VALUE);
			}
			if (spec.mixedPart.empty()) {
				Fail(parts, p, MIXED_PART);
			}
			spec.mixed = std::move(expression);
		}
		control.spec = std::move(spec);
	} else if (role == "slider") {
		Fields(parts, p, {"track", "fill", "thumb", "value", "extensions"});
		if (valueType != NUMBER) {
			Fail(valueJson, valueAt, SLIDER_VALUE);
		}
		SliderSpec spec;
		spec.minimum = Numeric(Member(value, "minimum"), path + "/minimum", -BOUND_LIMIT, BOUND_LIMIT);
		spec.maximum = Numeric(Member(value, "maximum"), path + "/maximum", -BOUND_LIMIT, BOUND_LIMIT);
		// Numeric lets a step of 0 through; the bounds check below refuses it.
		spec.step = Numeric(Member(value, "step"), path + "/step", 0.0, BOUND_LIMIT);
		// A step too small to move either bound would leave the slider stuck at one end.
		if (!(spec.minimum < spec.maximum) || !(spec.step > 0.0) || !(spec.minimum + spec.step > spec.minimum) ||
		    !(spec.maximum - spec.step < spec.maximum)) {
			// The comparisons are negated so that a NaN would fail too. As an example of a step
			// that is too small, take a maximum of 1e12 and a step of 0.00001: neighbouring
			// doubles there lie about 0.00012 apart, so maximum - step rounds back to 1e12.
			Fail(value, path, SLIDER_BOUNDS);
		}
		// Runs after the check above, which guarantees a positive step to divide by.
		if (!WholeSpan(spec.minimum, spec.maximum, spec.step)) {
			Fail(value, path, SLIDER_SPAN);
		}
		if (const Json::Value *decimals = FindMember(value, "decimals")) {
			uint32_t count = 0;
			if (!UnsignedIn(*decimals, 0, 6, count)) {
				Fail(*decimals, path + "/decimals", SLIDER_DECIMALS);
			}
			spec.decimals = static_cast<int32_t>(count);
		}
		spec.vertical = orientation(false);
		spec.trackPart = part("track");
		spec.fillPart = part("fill");
		spec.thumbPart = part("thumb");
		spec.valuePart = part("value");
		control.spec = std::move(spec);
	} else if (role == "choice") {
		Fields(parts, p, {"popup", "viewport", "content", "value", "extensions"});
		ChoiceSpec spec;
		spec.popupPart = part("popup");
		spec.viewportPart = part("viewport");
		spec.contentPart = part("content");
		spec.valuePart = part("value");
		if (const Json::Value *bounds = FindMember(value, "placementBounds")) {
			spec.placementBounds = Id(*bounds, path + "/placementBounds");
		}
		if (const Json::Value *scrollbar = FindMember(value, "scrollbar")) {
			const std::string s = path + "/scrollbar";
			Fields(*scrollbar, s, {"track", "thumb", "lineStep", "minimumThumb", "extensions"});
			ScrollSpec bar;
			// A choice's scrollbar object has no viewport or orientation key: it scrolls the
			// choice's own viewport, vertically. The viewport part must therefore be read before
			// this.
			bar.viewport = spec.viewportPart;
			bar.vertical = true;
			bar.trackPart = Id(Member(*scrollbar, "track"), s + "/track");
			bar.thumbPart = Id(Member(*scrollbar, "thumb"), s + "/thumb");
			steps(*scrollbar, s, bar);
			spec.scrollbar = std::move(bar);
		}
		if (const Json::Value *rows = FindMember(value, "visibleRows")) {
			// Writes straight into the spec, which works because UnsignedIn changes it only on
			// success; without the key the default stays.
			if (!UnsignedIn(*rows, 1, 32, spec.visibleRows)) {
				Fail(*rows, path + "/visibleRows", VISIBLE_ROWS);
			}
		}
		const Json::Value &options = Member(value, "options");
		// isArray comes first because size() also counts the members of an object. An empty list
		// fails, and 256 options still pass.
		if (!options.isArray() || options.size() == 0 || options.size() > OPTION_LIMIT) {
			Fail(options, path + "/options", OPTIONS);
		}
		if (const Json::Value *count = FindMember(value, "optionCount")) {
			Expression expression = ReadExpression(*count, path + "/optionCount", 0, false, std::nullopt);
			if (expression.type != NUMBER) {
				Fail(*count, path + "/optionCount", OPTION_COUNT);
			}
			spec.optionCount = std::move(expression);
		}
		spec.options.reserve(options.size());
		std::set<std::string> ids;
		// Holds addresses of values inside spec.options, not copies, so nothing may be added
		// beyond the reserved room or removed from that vector while this set is in use.
		std::set<const StateValue *, ValueOrder> values;
		for (Json::ArrayIndex i = 0; i < options.size(); i++) {
			const Json::Value &entry = options[i];
			const std::string o = path + "/options/" + std::to_string(i);
			// 1 and 2.
			Fields(entry, o, {"id", "node", "label", "labelIndex", "value", "enabled", "parts", "extensions"});
			ChoiceOption option;
			const Json::Value &id = Member(entry, "id");
			option.id = Id(id, o + "/id");
			// insert reports false for an ID already in the set, so the error lands on the second
			// option that uses it.
			if (!ids.insert(option.id).second) {
				Fail(id, o + "/id", OPTION_ID);
			}
			option.node = Id(Member(entry, "node"), o + "/node");
			// 3 and 4.
			const Json::Value &label = Member(entry, "label");
			const Json::Value *labelIndex = FindMember(entry, "labelIndex");
			// An object names a state to take the text from; any other form goes through
			// ControlLabel. An option ends up with either labelState or label set, never both.
			if (label.isObject()) {
				Fields(label, o + "/label", {"state", "extensions"});
				option.labelState = Id(Member(label, "state"), o + "/label/state");
				const auto declared = model.state.find(option.labelState);
				// The initial value's index serves as the state's type, so a state declared with a
				// number or a Boolean is refused just like an undeclared one.
				if (declared == model.state.end() || declared->second.initial.index() != STRING) {
					Fail(label, o + "/label", STATE_LABEL);
				}
				if (labelIndex != nullptr) {
					Fail(*labelIndex, o + "/labelIndex", STATE_LABEL_INDEX);
				}
			} else {
				option.label = ControlLabel(label, o + "/label");
			}
			if (labelIndex != nullptr) {
				uint32_t index = 0;
				// Reached only for labels read by ControlLabel, since a state label with an index
				// has already failed above.
				if (!UnsignedIn(*labelIndex, 0, 255, index)) {
					Fail(*labelIndex, o + "/labelIndex", LABEL_INDEX);
				}
				option.labelIndex = index;
			}
			// 5.
			const Json::Value &optionValue = Member(entry, "value");
			const std::string optionAt = o + "/value";
			// Expression objects are turned away before ReadExpression sees them, so the literal
			// taken below is the value that was written.
			if (!JsonNumber(optionValue) && !optionValue.isBool() && !optionValue.isString()) {
				Fail(optionValue, optionAt, OPTION_LITERAL);
			}
			option.value = ReadExpression(optionValue, optionAt, 0, false, std::nullopt).literal;
			// If the choice's value is numeric, its type is 0; an option written as "low" has
			// index 2 and fails. This also means the duplicate test below only compares values of
			// one type.
			if (option.value.index() != valueType) {
				Fail(optionValue, optionAt, OPTION_TYPE);
			}
			// 6.
			if (const Json::Value *enabled = FindMember(entry, "enabled")) {
				Expression expression = ReadExpression(*enabled, o + "/enabled", 0, false, std::nullopt);
				if (expression.type != BOOLEAN) {
					Fail(*enabled, o + "/enabled", OPTION_ENABLED);
				}
				option.enabled = std::move(expression);
			}
			// 7.
			const Json::Value &optionParts = Member(entry, "parts");
			const std::string op = o + "/parts";
			Fields(optionParts, op, {"label", "selected", "highlight", "extensions"});
			option.labelPart = Id(Member(optionParts, "label"), op + "/label");
			option.selectedPart = Id(Member(optionParts, "selected"), op + "/selected");
			option.highlightPart = Id(Member(optionParts, "highlight"), op + "/highlight");
			// Stored before the duplicate test, because the set must point at the element in the
			// vector; the local option is gone at the end of this pass.
			spec.options.push_back(std::move(option));
			// The stored option's value: the vector was reserved, so the address stays.
			if (!values.insert(&spec.options.back().value).second) {
				Fail(optionValue, optionAt, OPTION_VALUE);
			}
		}
		control.spec = std::move(spec);
	} else {
		Fields(parts, p, {"viewport", "text", "selection", "caret", "composition", "validation", "extensions"});
		NumberSpec spec;
		// Number and text share this branch and NumberSpec. The key lists differ, though, so a
		// lookup of a key that belongs to the other kind finds nothing and the default stays.
		spec.textField = role == "text";
		if (spec.textField ? valueType != STRING : valueType != NUMBER) {
			Fail(valueJson, valueAt, spec.textField ? TEXT_VALUE : NUMBER_VALUE);
		}
		// Text fields have no minimum or maximum keys and keep the spec's defaults.
		if (!spec.textField) {
			spec.minimum = Numeric(Member(value, "minimum"), path + "/minimum", -BOUND_LIMIT, BOUND_LIMIT);
			spec.maximum = Numeric(Member(value, "maximum"), path + "/maximum", -BOUND_LIMIT, BOUND_LIMIT);
			// Equal bounds are allowed here, unlike for a slider: 5..5 passes and leaves one
			// possible value.
			if (!(spec.maximum >= spec.minimum)) {
				Fail(value, path, NUMBER_BOUNDS);
			}
		}
		spec.exponent = boolean("exponent", NUMBER_EXPONENT, spec.exponent);
		spec.integer = boolean("integer", NUMBER_INTEGER, spec.integer);
		// The smallest integer not below the minimum must not exceed the largest one not above the
		// maximum. For 0.2..0.8 that is 1 against 0, which fails; for 0.5..1.5 it is 1 against 1,
		// which passes.
		if (spec.integer && !(std::ceil(spec.minimum) <= std::floor(spec.maximum))) {
			Fail(value, path, INTEGER_BOUNDS);
		}
		if (const Json::Value *decimals = FindMember(value, "decimals")) {
			uint32_t count = 0;
			// The integer and exponent flags must be read before this. It is their values that
			// count: "integer": false next to decimals is fine. Zero decimals is refused, unlike
			// for a slider.
			if (!UnsignedIn(*decimals, 1, 6, count) || spec.integer || spec.exponent) {
				Fail(*decimals, path + "/decimals", NUMBER_DECIMALS);
			}
			spec.decimals = static_cast<int32_t>(count);
		}
		if (const Json::Value *maxBytes = FindMember(value, "maxBytes")) {
			// Applies to number and text fields alike, and leaves the default when the key is
			// missing.
			if (!UnsignedIn(*maxBytes, 1, 65536, spec.maxBytes)) {
				Fail(*maxBytes, path + "/maxBytes", MAX_BYTES);
			}
		}
		spec.allowEmpty = boolean("allowEmpty", TEXT_POLICY, spec.allowEmpty);
		spec.masked = boolean("masked", TEXT_POLICY, spec.masked);
		// The parts come last, so a wrong value, bound or policy is reported before a missing
		// part. All six are read for both kinds of field.
		spec.viewportPart = part("viewport");
		spec.textPart = part("text");
		spec.selectionPart = part("selection");
		spec.caretPart = part("caret");
		spec.compositionPart = part("composition");
		spec.validationPart = part("validation");
		control.spec = std::move(spec);
	}
}

#undef CONTROL_COMMON_KEYS

} // namespace velmor::ui::detail
