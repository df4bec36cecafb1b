// The actions and events sections: one diagnostic a row, at its path, for every refusal of the
// two readers, and the records a page that reads leaves in the model.

#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "ui/AllocationWatch.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::CancelPolicy;
using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::EventOp;
using velmor::ui::EventStep;

// Builds the text of a page around given actions and events sections, loads it, and checks either
// the single diagnostic or the model that results. Small helpers write the JSON from the inside
// out: step lists go into an events object, and that goes into a page whose state, nodes,
// timelines and aliases stay the same. A table covers the refusals and their limits, and separate
// tests cover the stored steps, the offset of an error, the memory taken for a huge array and the
// destruction of a very deep chain. The paths rely on the tested step being the first one of event
// "e".
const char *const STEP = "/events/e/0";
const char *const UNKNOWN_FIELD = "Unknown field; extension data belongs in 'extensions'";
const char *const ARGUMENT_COUNT = "Expected at most 32 named action arguments";
const char *const STATE_OWNED = "Event writes require declared application-owned state";
const char *const FLAG = "Presentation writes require an explicit Boolean ownership flag";
const char *const DISPLAY_TEXT = "Literal display text must use localization keys";
const char *const FOCUS = "An event can focus only a declared control that can take the focus";
const char *const STEP_OBJECT = "Expected an event operation object";
const char *const POLICY = "Timeline cancellation requires hold or base policy";

// States n, b and s of the three types, the cvar state cv and the view state vw; the focusable
// button "btn", the button "off" that takes no focus, the plain node "plain" and the text node
// "label"; the timeline "t"; the aliases "caption" (the label's text), "tint" (its colour) and
// "fade" (a number). The actions and events given, each omitted when empty.
std::string Page(const std::string &actions, const std::string &events) {
	const std::string opacity = R"({"opacity": {"type": "number", "value": 1}})";
	// Each button's feedback timeline is named after it.
	const auto button = [&](const std::string &id, const std::string &extra) {
		// The extra text lands inside the control object, after its states, so it must bring its
		// own leading comma, as the "focusable" member of "off" does. All five states name the
		// same timeline, "fb." followed by the button's id.
		return R"({"id": ")" + id + R"(", "type": "group", "properties": )" + opacity +
		       R"(, "control": {"role": "button", "label": "#str_a", "event": "e0", "states": {"default": "fb.)" + id + R"(", "hover": "fb.)" + id + R"(", "focus": "fb.)" + id + R"(", "pressed": "fb.)" + id + R"(", "disabled": "fb.)" + id + R"("})" +
		       extra + "}}";
	};
	const auto timeline = [](const std::string &id, const std::string &node) {
		return R"({"id": ")" + id + R"(", "durationMs": 100, "tracks": [{"node": ")" + node +
		       R"(", "property": "opacity", "keys": [{"atMs": 0, "value": {"type": "number", "value": 1}}, {"atMs": 100, "value": {"type": "number", "value": 0}}]}]})";
	};
	std::string page = R"({"format": "retained-ui", "version": 1, "id": "t.events",
	  "state": {"n": {"type": "number", "initial": 1}, "b": {"type": "boolean", "initial": false},
	            "s": {"type": "string", "initial": ""}, "cv": {"type": "number", "initial": 0, "cvar": "s_volume"},
	            "vw": {"type": "number", "initial": 1, "view": "aspect"}},
	  "root": {"id": "r", "type": "group", "children": [)" +
	                   button("btn", "") + ", " + button("off", R"(, "focusable": false)") + R"(,
	    {"id": "plain", "type": "group", "properties": )" +
	                   opacity + R"(},
	    {"id": "label", "type": "text", "properties": {"text": {"type": "text", "value": "#str_a"}, "color": {"type": "color", "value": [1, 1, 1, 1]}}}]},
	  "timelines": [)" + timeline("fb.btn", "btn") + ", " + timeline("fb.off", "off") + ", " + timeline("t", "plain") + R"(],
	  "aliases": {"caption": {"node": "label", "property": "text"}, "tint": {"node": "label", "property": "color"},
	              "fade": {"node": "plain", "property": "opacity"}})";
	// An empty string leaves the section out of the page, which is not the same as passing "{}", a
	// section that is present and has no entries.
	if (!actions.empty()) {
		page += ", \"actions\": " + actions;
	}
	if (!events.empty()) {
		page += ", \"events\": " + events;
	}
	return page + "}";
}

// The event "e0" the buttons raise, then "e" with the steps given.
std::string Steps(const std::string &steps) {
	// "e0" has no steps, so it takes nothing from the page's step budget.
	return R"({"e0": [], "e": )" + steps + "}";
}

// The argument is the whole JSON value of the step, braces included, so a row can also pass
// something that is not an object, such as a bare string.
std::string Step(const std::string &members) {
	return Steps("[" + members + "]");
}

// A presentation write of value to alias.
std::string Write(const std::string &alias, const std::string &value, const std::string &flag = ", \"overrideExpression\": true") {
	// The value is raw JSON, so a string needs its own quotes. The flag text brings its leading
	// comma, and an empty one leaves the member out.
	return Step(R"({"op": "setPresentation", "alias": ")" + alias + R"(", "value": )" + value + flag + "}");
}

// An "if" nested levels deep around an empty "then".
std::string Nested(int levels) {
	// Each round wraps the list so far in one more "if", so the outermost step is written last. 0
	// levels give "[]", and 1 level gives a single "if" whose "then" is empty.
	std::string steps = "[]";
	for (int i = 0; i < levels; i++) {
		steps = R"([{"op": "if", "condition": true, "then": )" + steps + "}]";
	}
	return steps;
}

// count focus steps.
std::string Focuses(int count) {
	std::string steps = "[";
	for (int i = 0; i < count; i++) {
		steps += std::string(i == 0 ? "" : ", ") + R"({"op": "focus", "control": "btn"})";
	}
	return steps + "]";
}

// Arguments(2) gives {"a0": 0, "a1": 1}. The numbered names keep the members distinct, so none is
// lost as a duplicate and the limit is tested with the exact count.
std::string Arguments(int count) {
	std::string arguments = "{";
	for (int i = 0; i < count; i++) {
		arguments += std::string(i == 0 ? "" : ", ") + "\"a" + std::to_string(i) + "\": " + std::to_string(i);
	}
	return arguments + "}";
}

// "go" takes no input, so an event may raise it. "set" declares a number input, which an event
// step has no way to supply.
const char *const GO = R"({"go": {"operation": "app.go", "arguments": {}}, "set": {"operation": "app.set", "input": "number", "arguments": {"v": {"input": "value"}}}})";

// Shows the first diagnostic only, and is safe to call when there is none.
std::string Describe(const std::vector<Diagnostic> &diagnostics) {
	return diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message;
}

// Each row changes as little as it can from a page that reads, so the expected diagnostic has one
// cause. Limits come in pairs, the last size that reads and the first that does not: 32 and 33
// arguments, 32 and 33 nested "if" steps, 8192 and 8193 steps.
TEST(EventReader, EveryRowReadsOrFailsWithItsOneDiagnostic) {
	// This step has two faults, an unknown op and a member that does not belong. The stray
	// "policy" is the one reported, so members are checked before the op's name. With only
	// "timeline" beside it, the same op is refused at "/op".
	const std::string spin = R"({"op": "spin", "policy": "x", "timeline": "t"})";
	// The event's own list is level 0 and each "then" is one level deeper. 33 nested steps
	// therefore fail at the 33rd "then", even though that list is empty.
	std::string deepest = "/events/e";
	for (int i = 0; i < 33; i++) {
		deepest += "/0/then";
	}
	// Paths are JSON pointers, so a "/" within a name is written "~1": the argument "p/q" is
	// reported at ".../p~1q". The step budget is shared by all events of a page and counts nested
	// steps: 8190 focus steps, one "if" and the one inside it make 8192, while starting from 8191
	// makes the inner step the 8193rd.
	const struct {
		const char *name;
		std::string actions;
		std::string events;
		std::string path; // empty: the page reads
		std::string message;
	} cases[] = {
	    {"empty sections and an empty program", "{}", Steps("[]"), "", ""},
	    {"an action without arguments", R"({"a": {"operation": "x"}})", "", "/actions/a/arguments", ARGUMENT_COUNT},
	    {"32 arguments", R"({"a": {"operation": "x", "arguments": )" + Arguments(32) + "}}", "", "", ""},
	    {"33 arguments", R"({"a": {"operation": "x", "arguments": )" + Arguments(33) + "}}", "", "/actions/a/arguments",
	     ARGUMENT_COUNT},
	    {"input Number", R"({"a": {"operation": "x", "input": "Number", "arguments": {}}})", "", "/actions/a/input",
	     "Expected number, boolean or string input"},
	    {"input 1", R"({"a": {"operation": "x", "input": 1, "arguments": {}}})", "", "/actions/a/input",
	     "Expected an action input type"},
	    {"the input read untyped", R"({"a": {"operation": "x", "arguments": {"v": {"input": "value"}}}})", "",
	     "/actions/a/arguments/v", "Invocation input requires a typed action declaration and input 'value'"},
	    {"an action ID with a space", R"({"a b": {"operation": "x", "arguments": {}}})", "", "/actions/a b",
	     "Invalid action ID"},
	    {"an argument name with a slash", R"({"a": {"operation": "x", "arguments": {"p/q": 1}}})", "",
	     "/actions/a/arguments/p~1q", "Invalid action argument name"},
	    {"an operation missing", R"({"a": {"arguments": {}}})", "", "/actions/a/operation",
	     "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')"},
	    {"actions as an array", "[]", "", "/actions", "Expected at most 4096 action descriptors"},
	    {"events as an array", "", "[]", "/events", "Expected at most 1024 named event programs"},
	    // Member names sort byte-wise: "Menu" comes first, so "menu" is the one that collides.
	    {"Menu and menu", "", R"({"menu": [], "Menu": []})", "/events/menu", "Event names collide after case folding"},
	    {"gui::x", "", R"({"gui::x": []})", "/events/gui::x",
	     "Expected one event identifier or a qualified name outside gui::"},
	    {"a call to a later event and to itself", "",
	     R"({"e0": [], "a": [{"op": "call", "event": "Z"}, {"op": "call", "event": "A"}], "z": []})", "", ""},
	    {"a call to no event", "", Step(R"({"op": "call", "event": "nowhere"})"), std::string(STEP) + "/event",
	     "Unknown called event"},
	    {"setState on a cvar state", "", Step(R"({"op": "setState", "values": {"cv": 1}})"),
	     std::string(STEP) + "/values/cv", STATE_OWNED},
	    {"setState on a view state", "", Step(R"({"op": "setState", "values": {"vw": 1}})"),
	     std::string(STEP) + "/values/vw", STATE_OWNED},
	    {"setState on an undeclared state", "", Step(R"({"op": "setState", "values": {"q": 1}})"),
	     std::string(STEP) + "/values/q", STATE_OWNED},
	    {"a number for a boolean state", "", Step(R"({"op": "setState", "values": {"b": 1}})"),
	     std::string(STEP) + "/values/b", "Event state expression has the wrong type"},
	    {"setState without values", "", Step(R"({"op": "setState"})"), std::string(STEP) + "/values",
	     "Expected at most 4096 application state values"},
	    {"setPresentation without its flag", "", Write("fade", "0.5", ""), std::string(STEP) + "/overrideExpression",
	     FLAG},
	    {"setPresentation with flag 1", "", Write("fade", "0.5", ", \"overrideExpression\": 1"),
	     std::string(STEP) + "/overrideExpression", FLAG},
	    {"an unknown alias", "", Write("gone", "0.5"), std::string(STEP) + "/alias",
	     "Unknown or unsupported presentation alias"},
	    {"an alias that is a number", "", Step(R"({"op": "setPresentation", "alias": 7, "value": 1, "overrideExpression": true})"),
	     std::string(STEP) + "/alias", "Expected a public event or alias name"},
	    {"a vector alias with three values", "", Write("tint", "[1, 1, 1]"), std::string(STEP) + "/value",
	     "Presentation event tuple has the wrong component count"},
	    {"a vector alias with one value", "", Write("tint", "1"), std::string(STEP) + "/value",
	     "Presentation event tuple has the wrong component count"},
	    {"a boolean element", "", Write("tint", "[1, true, 1, 1]"), std::string(STEP) + "/value/1",
	     "Presentation event expression has the wrong type"},
	    {"a vector alias written from state", "", Write("tint", R"([1, {"state": "n"}, 0, {"presentation": "fade"}])"),
	     "", ""},
	    {"a string for a number alias", "", Write("fade", "\"#str_a\""), std::string(STEP) + "/value",
	     "Presentation event expression has the wrong type"},
	    {"text: empty", "", Write("caption", "\"\""), "", ""},
	    {"text: a key", "", Write("caption", "\"#str_a\""), "", ""},
	    {"text: the bare prefix", "", Write("caption", "\"#str_\""), "", ""},
	    {"text: a state read", "", Write("caption", R"({"state": "s"})"), "", ""},
	    {"text: numberText", "", Write("caption", R"({"op": "numberText", "args": [{"state": "n"}]})"), "", ""},
	    {"text: a select of keys", "", Write("caption", R"({"op": "select", "args": [true, "#str_a", {"state": "s"}]})"),
	     "", ""},
	    {"text: words", "", Write("caption", "\"hello\""), std::string(STEP) + "/value", DISPLAY_TEXT},
	    {"text: a key and a space", "", Write("caption", "\"#str_ a\""), std::string(STEP) + "/value", DISPLAY_TEXT},
	    {"text: a select with words", "", Write("caption", R"({"op": "select", "args": [true, "hello", "#str_a"]})"),
	     std::string(STEP) + "/value", DISPLAY_TEXT},
	    {"an action step", GO, Step(R"({"op": "action", "action": "go"})"), "", ""},
	    {"an action step to an input action", GO, Step(R"({"op": "action", "action": "set"})"),
	     std::string(STEP) + "/action", "An event cannot invoke an input-bearing action without an operand"},
	    {"an action step to no action", GO, Step(R"({"op": "action", "action": "stop"})"),
	     std::string(STEP) + "/action", "Unknown event action descriptor"},
	    {"focus on a control", "", Step(R"({"op": "focus", "control": "btn"})"), "", ""},
	    {"focus on a control without focus", "", Step(R"({"op": "focus", "control": "off"})"),
	     std::string(STEP) + "/control", FOCUS},
	    {"focus on a plain node", "", Step(R"({"op": "focus", "control": "plain"})"), std::string(STEP) + "/control", FOCUS},
	    {"an if on a number", "", Step(R"({"op": "if", "condition": 1, "then": []})"), std::string(STEP) + "/condition",
	     "Event condition requires a Boolean expression"},
	    {"an if without then", "", Step(R"({"op": "if", "condition": true})"), std::string(STEP) + "/then",
	     "Expected an ordered event step array"},
	    {"an if whose else is an object", "", Step(R"({"op": "if", "condition": true, "then": [], "else": {}})"),
	     std::string(STEP) + "/else", "Expected an ordered event step array"},
	    {"32 nested ifs", "", Steps(Nested(32)), "", ""},
	    {"33 nested ifs", "", Steps(Nested(33)), deepest, "Event structural depth exceeds 32"},
	    {"8192 steps", "", R"({"e0": )" + Focuses(8190) + R"(, "e": [{"op": "if", "condition": true, "then": )" +
	                           Focuses(1) + "}]}",
	     "", ""},
	    {"the 8193rd step nested", "",
	     R"({"e0": )" + Focuses(8191) + R"(, "z": [{"op": "if", "condition": true, "then": )" + Focuses(1) + "}]}",
	     "/events/z/0/then/0", "Event step count exceeds 8192"},
	    {"an unknown op", "", Step(R"({"op": "spin", "timeline": "t"})"), std::string(STEP) + "/op",
	     "Unknown event operation"},
	    {"playTimeline with a policy", "", Step(R"({"op": "playTimeline", "timeline": "t", "policy": "hold"})"),
	     std::string(STEP) + "/policy", UNKNOWN_FIELD},
	    {"the keys before the name", "", Step(spin), std::string(STEP) + "/policy", UNKNOWN_FIELD},
	    {"a timeline not declared", "", Step(R"({"op": "pauseTimeline", "timeline": "u"})"),
	     std::string(STEP) + "/timeline", "Unknown event timeline"},
	    {"cancelTimeline without a policy", "", Step(R"({"op": "cancelTimeline", "timeline": "t"})"),
	     std::string(STEP) + "/policy", POLICY},
	    {"cancelTimeline with Hold", "", Step(R"({"op": "cancelTimeline", "timeline": "t", "policy": "Hold"})"),
	     std::string(STEP) + "/policy", POLICY},
	    {"a step that is a string", "", Step(R"("focus")"), STEP, STEP_OBJECT},
	    {"an op that is 3", "", Step(R"({"op": 3})"), STEP, STEP_OBJECT},
	    {"a step array that is an object", "", Steps("{}"), "/events/e", "Expected an ordered event step array"},
	    {"a step with a stray member", "", Step(R"({"op": "focus", "control": "btn", "x": 1})"),
	     std::string(STEP) + "/x", UNKNOWN_FIELD},
	};
	for (const auto &c : cases) {
		// The macro names the row in any failure below, since all rows share the same checks.
		SCOPED_TRACE(c.name);
		Document document;
		std::vector<Diagnostic> diagnostics;
		// The buttons raise "e0", so every page declares it.
		const bool loaded = document.Load(Page(c.actions, c.events.empty() ? Steps("[]") : c.events), diagnostics);
		if (c.path.empty()) {
			EXPECT_TRUE(loaded) << Describe(diagnostics);
			continue;
		}
		EXPECT_FALSE(loaded);
		// This has to stop the test on a mismatch, because the next two lines index the first
		// diagnostic. It also holds the reader to a single report for each page.
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].path, c.path);
		EXPECT_EQ(diagnostics[0].message, c.message);
	}
}

// Without the two sections the maps are empty; with them every step keeps what its kind needs.
TEST(EventReader, ReadStepsKeepTheirKindTargetAndOperands) {
	Document bare;
	std::vector<Diagnostic> diagnostics;
	std::string page = Page("", "");
	// The buttons raise "e0": without events they name none, so they raise an action instead.
	for (size_t at = page.find(R"("event": "e0")"); at != std::string::npos; at = page.find(R"("event": "e0")")) {
		// 13 is the length of the searched text, "event": "e0" with its quotes. The replacement
		// does not contain that text, so searching from the start each time ends once both buttons
		// are changed. The page then loads although no actions section declares "x".
		page.replace(at, 13, R"("action": "x")");
	}
	ASSERT_TRUE(bare.Load(page, diagnostics)) << Describe(diagnostics);
	EXPECT_TRUE(bare.Model().actions.empty());
	EXPECT_TRUE(bare.Model().events.empty());

	// Mixed case is used on purpose in "Menu::Open", "TINT" and "E0", to show below which names
	// are folded when stored.
	const std::string events = R"({"e0": [], "Menu::Open": [
	    {"op": "setState", "values": {"n": 2, "b": true}},
	    {"op": "setPresentation", "alias": "TINT", "value": [1, 0, 0, 1], "overrideExpression": false},
	    {"op": "action", "action": "go"},
	    {"op": "call", "event": "E0"},
	    {"op": "if", "condition": {"state": "b"}, "then": [{"op": "playTimeline", "timeline": "t"}],
	     "else": [{"op": "pauseTimeline", "timeline": "t"}, {"op": "resumeTimeline", "timeline": "t"}]},
	    {"op": "cancelTimeline", "timeline": "t", "policy": "base"},
	    {"op": "cancelTimeline", "timeline": "t", "policy": "hold"},
	    {"op": "focus", "control": "btn"}]})";
	Document document;
	ASSERT_TRUE(document.Load(Page(GO, events), diagnostics)) << Describe(diagnostics);
	const auto &model = document.Model();
	const velmor::ui::Action &set = model.actions.at("set");
	EXPECT_EQ(set.operation, "app.set");
	// The input type is kept as a number, 0 for "number". An action without an input holds no
	// value at all, which is why "go" is checked with has_value.
	EXPECT_EQ(set.input, 0u);
	EXPECT_TRUE(set.arguments.at("v").input);
	EXPECT_FALSE(model.actions.at("go").input.has_value());
	// The map key is folded, while the program keeps the name as written, for use in messages.
	const velmor::ui::EventProgram &open = model.events.at("menu::open");
	EXPECT_EQ(open.name, "Menu::Open");
	const std::vector<EventStep> &steps = open.steps;
	// Only the event's own list is counted; the three timeline steps inside the "if" belong to its
	// two branches.
	ASSERT_EQ(steps.size(), 8u);
	const EventOp ops[] = {EventOp::SetState, EventOp::SetPresentation, EventOp::Action, EventOp::Call,
	                       EventOp::If, EventOp::CancelTimeline, EventOp::CancelTimeline, EventOp::Focus};
	// Aliases and called events are stored by their folded key, so "TINT" becomes "tint" and "E0"
	// becomes "e0". The steps for setState and "if" have no single target and leave it empty.
	const char *const targets[] = {"", "tint", "go", "e0", "", "t", "t", "btn"};
	for (size_t i = 0; i < steps.size(); i++) {
		EXPECT_EQ(steps[i].op, ops[i]) << i;
		EXPECT_EQ(steps[i].target, targets[i]) << i;
	}
	EXPECT_EQ(steps[0].values.size(), 2u);
	// Type 1 is boolean, taken here from the literal true.
	EXPECT_EQ(steps[0].values.at("b").type, 1u);
	ASSERT_EQ(steps[1].components.size(), 4u);
	// The integer 1 in the text is stored as a double, the one form a number value has.
	EXPECT_EQ(steps[1].components[0].literal, velmor::ui::StateValue(1.0));
	EXPECT_FALSE(steps[1].overrideExpression);
	EXPECT_EQ(steps[4].condition.state, "b");
	ASSERT_EQ(steps[4].thenSteps.size(), 1u);
	EXPECT_EQ(steps[4].thenSteps[0].op, EventOp::PlayTimeline);
	ASSERT_EQ(steps[4].elseSteps.size(), 2u);
	EXPECT_EQ(steps[4].elseSteps[0].op, EventOp::PauseTimeline);
	EXPECT_EQ(steps[4].elseSteps[1].op, EventOp::ResumeTimeline);
	EXPECT_EQ(steps[5].policy, CancelPolicy::Base);
	EXPECT_EQ(steps[6].policy, CancelPolicy::Hold);
	// A step that has no such member keeps the default, true; the false checked above was
	// therefore read from the text.
	EXPECT_TRUE(steps[7].overrideExpression);
}

// A missing member is reported at the step that lacks it, not at the start of the text.
TEST(EventReader, AMissingMemberIsLocatedAtItsOwner) {
	const std::string page = Page("", Step(R"({"op": "if", "then": []})"));
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_FALSE(document.Load(page, diagnostics));
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].path, std::string(STEP) + "/condition");
	// The path names the member that is missing, but a missing member has no position of its own.
	// The offset is that of the opening brace of the step, and the searched text occurs only once
	// in the page.
	EXPECT_EQ(diagnostics[0].offset, page.find(R"({"op": "if")"));
}

// An array far past the step budget is refused without room for all of its elements being taken:
// the largest allocation of the read stays far below one step for each element.
TEST(EventReader, AHugeStepArrayTakesNoRoomForItsElements) {
	// The elements are numbers, not step objects, so the read fails at the first one. A large
	// allocation could then only come from room taken up front for the array's whole length.
	constexpr size_t ELEMENTS = 1000000;
	std::string steps = "[";
	// A million elements need 2000001 characters: the two brackets, one "0", and ",0" for each of
	// the other 999999. The text thus never has to grow while it is built.
	steps.reserve(2 * ELEMENTS + 2);
	for (size_t i = 0; i < ELEMENTS; i++) {
		steps += i == 0 ? "0" : ",0";
	}
	const std::string page = Page("", Steps(steps + "]"));
	Document document;
	std::vector<Diagnostic> diagnostics;
	// The peak is cleared before watching starts, and the page text is built before that, so only
	// allocations made during the load are counted. Watching stops before the checks, whose own
	// allocations would otherwise be included.
	AllocationWatch::largest = 0;
	AllocationWatch::watching = true;
	const bool loaded = document.Load(page, diagnostics);
	AllocationWatch::watching = false;
	EXPECT_FALSE(loaded);
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].path, std::string(STEP));
	EXPECT_EQ(diagnostics[0].message, STEP_OBJECT);
	// Without the replaced allocation functions nothing is measured and the peak would stay 0, so
	// the size check is left out rather than passed for nothing.
	if (AllocationWatch::replaced) {
		// The bound is the room for 125000 steps. It is far below a million, yet leaves space for
		// the other allocations of the read.
		EXPECT_LT(AllocationWatch::largest.load(), ELEMENTS * sizeof(EventStep) / 8);
	}
}

// Steps built by hand are not bounded by the reader: a deep chain is destroyed without recursion,
// here on a thread whose stack holds far fewer frames than the chain has levels.
TEST(EventReader, AVeryDeepStepChainIsDestroyedWithoutRecursion) {
	// 256 KiB of stack shared by 50000 levels is about 5 bytes a level, less than any call frame
	// needs, so a destructor that recursed once per level could not finish.
	constexpr int DEPTH = 50000;
	// The chain lives on the heap so that ownership of its outermost step can pass to another
	// thread.
	auto chain = std::make_unique<EventStep>();
	for (int i = 0; i < DEPTH; i++) {
		// Each round moves the chain so far into a new outer step, then moves that step back to
		// the heap. Moving keeps a round cheap, where a copy would duplicate the whole chain. Even
		// rounds use "then" and odd ones "else", so destruction has to handle both lists.
		EventStep outer;
		outer.op = EventOp::If;
		(i % 2 == 0 ? outer.thenSteps : outer.elseSteps).push_back(std::move(*chain));
		*chain = std::move(outer);
	}
	const EventStep *deepest = chain.get();
	int depth = 0;
	// Exactly one list of each level has a step, so the walk follows whichever is not empty. It is
	// a loop because the chain is too deep for recursion here as well, and the count proves that
	// the moves lost no level.
	while (!deepest->thenSteps.empty() || !deepest->elseSteps.empty()) {
		deepest = deepest->thenSteps.empty() ? &deepest->elseSteps[0] : &deepest->thenSteps[0];
		depth++;
	}
	ASSERT_EQ(depth, DEPTH);
	pthread_attr_t attributes;
	ASSERT_EQ(pthread_attr_init(&attributes), 0);
	// This must succeed for the test to mean anything, as the default stack could be large enough
	// to hide recursion.
	ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
	pthread_t thread;
	// The lambda captures nothing, so it converts to the plain function pointer that
	// pthread_create takes. The step comes in as its argument.
	const auto destroy = [](void *step) -> void * {
		delete static_cast<EventStep *>(step);
		return nullptr;
	};
	// release gives up the pointer, so the delete in the thread is the only one.
	ASSERT_EQ(pthread_create(&thread, &attributes, destroy, chain.release()), 0);
	pthread_attr_destroy(&attributes);
	// Joining waits until the chain is gone. Running out of stack would end the whole process at
	// that point instead of returning an error here.
	EXPECT_EQ(pthread_join(thread, nullptr), 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
