// The control and modal checks over a whole page: one diagnostic a row, at its pointer, for
// nesting, initial focus, Back events, action typing, feedback timelines and navigation; the demo
// widgets page with each value control's action retyped; and feedback states without tracks, which
// only a model built by hand can hold.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;

// Four rows share this message: focus on the modal itself, on a control outside it, on a control
// with focusable false and on a node that is no control. A target inside a nested modal gets a
// message of its own.
const char *const FOCUS_INSIDE = "Initial focus must be a control inside this modal";
// Expected for an undeclared action too: a value control needs a declared input type to match,
// while a button may name an undeclared action and still read.
const char *const VALUE_ACTION = "Value controls require an action with matching typed input";
// A hover set wider than the default's and one narrower are both refused, at the state that
// differs; the order of the tracks does not count.
const char *const SAME_PROPERTIES =
    "Every control state must cover the same properties so interrupted feedback can restore them";
// The rows mark the limit: left on the control itself is refused, left on its child reads, and so
// do color and border-top-color on the control.
const char *const HIT_BOX = "Feedback must keep the button hit box stable; animate geometry on child parts";

// std::to_string writes six decimals, so 0 becomes 0.000000, which is still a plain JSON number.
std::string Length(double dp) {
	return R"({"type": "length", "value": )" + std::to_string(dp) + R"(, "unit": "dp"})";
}

// Serves as base value and as both keys of a colour track: the rows turn on which node and
// property a track names, not on how far it moves.
const std::string COLOUR = R"({"type": "color", "value": [1, 1, 1, 1]})";

// A group with a base value for every property a row animates, the members given and its children.
std::string Group(const std::string &id, const std::string &members = "", const std::string &children = "") {
	// members is pasted in as raw JSON and gets its leading comma here, so callers pass "modal":
	// {...} without one. A property that Track animates needs its base value in this list.
	return R"({"id": ")" + id + R"(", "type": "group", "properties": {"opacity": {"type": "number", "value": 1}, "left": )" +
	       Length(0) + R"(, "color": )" + COLOUR + R"(, "border-top-color": )" + COLOUR + "}" +
	       (members.empty() ? "" : ", " + members) + R"(, "children": [)" + children + "]}";
}

// A button raising "go" (or invoking as given), each state playing "fb." + id unless states says
// otherwise.
std::string Button(const std::string &id, const std::string &children = "", const std::string &extra = "",
                   const std::string &invoke = R"("event": "go")", const std::string &states = "") {
	// Must match the IDs Feedback makes: Button("a") looks for fb.a, which Feedback({"a"})
	// supplies.
	const std::string fb = "fb." + id;
	// With one timeline behind all five states their property sets are equal, so a row about
	// something else cannot trip over the comparison.
	const std::string named = states.empty() ? R"({"default": ")" + fb + R"(", "hover": ")" + fb + R"(", "focus": ")" + fb +
	                                               R"(", "pressed": ")" + fb + R"(", "disabled": ")" + fb + R"("})"
	                                         : states;
	// extra lands inside the control object, straight after states, so it has to bring its own
	// leading comma, as in , "focusable": false.
	return Group(id, R"("control": {"role": "button", "label": "#str_a", )" + invoke + R"(, "states": )" + named + extra + "}",
	             children);
}

// focus and back are pasted in unchecked, so a row can name a wrong target or event. The default,
// back, is an event that Page declares.
std::string Modal(const std::string &id, const std::string &focus, const std::string &children,
                  const std::string &back = "back") {
	return Group(id, R"("modal": {"initialFocus": ")" + focus + R"(", "back": ")" + back + R"("})", children);
}

// One track of property on node, between two values of its type.
std::string Track(const std::string &node, const std::string &property) {
	// Any property other than opacity and left is given a colour; another numeric property would
	// need a case here and a base value in Group.
	const std::string value = property == "opacity" ? R"({"type": "number", "value": 1})"
	                          : property == "left"  ? Length(0)
	                                                : COLOUR;
	// The last key sits at 100 ms, the duration that Timeline writes.
	return R"({"node": ")" + node + R"(", "property": ")" + property + R"(", "keys": [{"atMs": 0, "value": )" + value +
	       R"(}, {"atMs": 100, "value": )" + value + "}]}";
}

// Here extra stands before tracks and has to end with a comma, as in "iterations": 2, which is the
// reverse of Button's extra.
std::string Timeline(const std::string &id, const std::string &tracks, const std::string &extra = "") {
	return R"({"id": ")" + id + R"(", "durationMs": 100, )" + extra + R"("tracks": [)" + tracks + "]}";
}

// The feedback timeline of each button named, fading the button itself.
std::string Feedback(std::initializer_list<const char *> buttons) {
	std::string timelines;
	for (const char *id : buttons) {
		// The separator goes before every timeline but the first, so an empty list gives an empty
		// string and Page still gets a valid array.
		timelines += std::string(timelines.empty() ? "" : ", ") + Timeline(std::string("fb.") + id, Track(id, "opacity"));
	}
	return timelines;
}

// The children become /root/children/0, /1 and so on, which the expected paths rely on. The action
// set takes a number, for the row where a button invokes it without an operand; go and back are
// the events that Button and Modal name by default.
std::string Page(const std::string &children, const std::string &timelines) {
	return R"({"format": "retained-ui", "version": 1, "id": "t.controls",
	  "root": {"id": "r", "type": "group", "children": [)" +
	       children + R"(]},
	  "timelines": [)" + timelines + R"(],
	  "actions": {"set": {"operation": "app.set", "input": "number", "arguments": {"v": {"input": "value"}}}},
	  "events": {"go": [], "back": []}})";
}

std::string Describe(const std::vector<Diagnostic> &diagnostics) {
	// Guards the index: a load that fails without a diagnostic would otherwise read past the end
	// of an empty vector.
	return diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message;
}

TEST(ControlChecks, EveryRowReadsOrFailsWithItsOneDiagnostic) {
	// The default state plays s1 and the other four s2, so a difference between the two timelines
	// first shows at hover, where the rows expect it.
	const std::string states = R"({"default": "s1", "hover": "s2", "focus": "s2", "pressed": "s2", "disabled": "s2"})";
	// The child b gives the tracks a second node inside the control's own subtree, so color on b
	// breaks no other rule.
	const std::string ab = Button("a", Group("b"), "", R"("event": "go")", states);
	// A refused row holds a single fault, with the rest of its page valid; a second fault could be
	// the one reported instead.
	const struct {
		const char *name;
		std::string children;
		std::string timelines;
		std::string path; // empty: the page reads
		std::string message;
	} cases[] = {
	    {"a control below a control", Button("outer", Group("g", "", Button("inner"))), Feedback({"outer", "inner"}),
	     "/root/children/0/children/0/children/0/control", "Semantic controls cannot be nested inside another control"},
	    {"a modal below a control", Button("outer", Modal("m", "outer", "")), Feedback({"outer"}),
	     "/root/children/0/children/0/modal", "A modal cannot be nested inside a semantic control"},
	    {"focus on the modal itself", Modal("m", "m", Button("in")), Feedback({"in"}), "/root/children/0/modal/initialFocus",
	     FOCUS_INSIDE},
	    {"focus outside the modal", Modal("m", "out", Button("in")) + ", " + Button("out"), Feedback({"in", "out"}),
	     "/root/children/0/modal/initialFocus", FOCUS_INSIDE},
	    {"focus on a control without focus", Modal("m", "in", Button("in", "", R"(, "focusable": false)")),
	     Feedback({"in"}), "/root/children/0/modal/initialFocus", FOCUS_INSIDE},
	    {"focus on a plain node", Modal("m", "p", Group("p") + ", " + Button("in")), Feedback({"in"}),
	     "/root/children/0/modal/initialFocus", FOCUS_INSIDE},
	    {"focus inside a nested modal", Modal("m", "in", Modal("n", "in", Button("in"))), Feedback({"in"}),
	     "/root/children/0/modal/initialFocus", "Initial focus cannot belong to a nested modal"},
	    {"a nested modal elsewhere", Modal("m", "in", Button("in") + ", " + Modal("n", "n.in", Button("n.in"))),
	     Feedback({"in", "n.in"}), "", ""},
	    {"an unknown Back event", Modal("m", "in", Button("in"), "Gone"), Feedback({"in"}), "/root/children/0/modal/back",
	     "Unknown modal Back event"},
	    {"an unknown control event", Button("b", "", "", R"("event": "gone")"), Feedback({"b"}),
	     "/root/children/0/control/event", "Unknown control event"},
	    {"a button's undeclared action", Button("b", "", "", R"("action": "engine.thing")"), Feedback({"b"}), "", ""},
	    {"a button's input action", Button("b", "", "", R"("action": "set")"), Feedback({"b"}),
	     "/root/children/0/control/action", "A button cannot invoke an input-bearing action without an operand"},
	    {"a missing state timeline", Button("b", "", "", R"("event": "go")",
	                                        R"({"default": "fb.b", "hover": "gone", "focus": "fb.b", "pressed": "fb.b", "disabled": "fb.b"})"),
	     Feedback({"b"}), "/root/children/0/control/states/hover", "Control state timeline does not exist"},
	    {"a state timeline of 2 iterations", Button("b"), Timeline("fb.b", Track("b", "opacity"), R"("iterations": 2, )"),
	     "/root/children/0/control/states/default", "Control state timelines must run once"},
	    {"feedback outside the control", Button("b") + ", " + Group("p"), Timeline("fb.b", Track("p", "opacity")),
	     "/root/children/0/control/states/default", "Control feedback can target only its own subtree"},
	    {"the control's left", Button("b", Group("c")), Timeline("fb.b", Track("b", "left")),
	     "/root/children/0/control/states/default", HIT_BOX},
	    {"a child's left", Button("b", Group("c")), Timeline("fb.b", Track("c", "left")), "", ""},
	    {"the control's border-top-color", Button("b"), Timeline("fb.b", Track("b", "border-top-color")), "", ""},
	    {"the control's colour", Button("b"), Timeline("fb.b", Track("b", "color")), "", ""},
	    {"a wider hover set", ab,
	     Timeline("s1", Track("a", "opacity")) + ", " + Timeline("s2", Track("a", "opacity") + ", " + Track("b", "color")),
	     "/root/children/0/control/states/hover", SAME_PROPERTIES},
	    {"a narrower hover set", ab,
	     Timeline("s1", Track("a", "opacity") + ", " + Track("b", "color")) + ", " + Timeline("s2", Track("a", "opacity")),
	     "/root/children/0/control/states/hover", SAME_PROPERTIES},
	    {"equal sets in other timelines", ab,
	     Timeline("s1", Track("b", "color") + ", " + Track("a", "opacity")) + ", " +
	         Timeline("s2", Track("a", "opacity") + ", " + Track("b", "color")),
	     "", ""},
	    {"navigation to a control without focus",
	     Button("a", "", R"(, "navigation": {"up": "a", "down": "off"})") + ", " + Button("off", "", R"(, "focusable": false)"),
	     Feedback({"a", "off"}), "/root/children/0/control/navigation/down", "Navigation target must be able to take the focus"},
	    {"navigation to a plain node", Button("a", "", R"(, "navigation": {"left": "p"})") + ", " + Group("p"), Feedback({"a"}),
	     "/root/children/0/control/navigation/left", "Navigation target must be a control in this document"},
	    {"navigation to no node", Button("a", "", R"(, "navigation": {"right": "gone"})"), Feedback({"a"}),
	     "/root/children/0/control/navigation/right", "Navigation target must be a control in this document"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Both are new for each row, so a diagnostic left by one row cannot be counted in the
		// next.
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool loaded = document.Load(Page(c.children, c.timelines), diagnostics);
		if (c.path.empty()) {
			EXPECT_TRUE(loaded) << Describe(diagnostics);
			continue;
		}
		EXPECT_FALSE(loaded);
		// Stops the test here, because the two lines after it index the first element; the rows
		// that follow are then not run.
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].path, c.path);
		EXPECT_EQ(diagnostics[0].message, c.message);
	}
}

std::string Widgets() {
	// The path starts at the source directory, so the test does not depend on where it is run. A
	// file that cannot be opened gives empty text rather than an error at this point.
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui", std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

Json::Value Parse(const std::string &text) {
	Json::CharReaderBuilder builder;
	// newCharReader hands over a raw pointer that the caller has to delete.
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	Json::Value root;
	std::string errors;
	// An ASSERT cannot be used in a function that returns a value, so a parse error is recorded
	// and the caller goes on with whatever root holds.
	EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
	return root;
}

std::string Write(const Json::Value &value) {
	Json::StreamWriterBuilder writer;
	writer["indentation"] = "";
	return Json::writeString(writer, value);
}

// Each value control of the demo widgets page hands its value to an action whose input has the
// value's type; any other action, or none the page declares, is refused at the control's action.
TEST(ControlChecks, ValueControlsNeedAnActionTypedLikeTheirValue) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	// The page has to read as authored first, or the refusals below could come from something
	// other than the retyped action.
	ASSERT_TRUE(document.Load(Widgets(), diagnostics)) << Describe(diagnostics);
	const struct {
		// Used both to reach the control in the JSON and to build the expected path; a widget
		// inserted ahead of these in the root would shift the rows.
		unsigned child; // of the root: the toggle, slider, choice and number field
		const char *action;
	} cases[] = {{0, "widgets.volume"}, {0, "widgets.change"}, {0, "nowhere"}, {1, "widgets.toggle"},
	             {1, "nowhere"},        {2, "widgets.toggle"}, {3, "widgets.change"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.child) + " " + c.action);
		// Parsed again for each row, so the action set by the previous row is gone.
		Json::Value page = Parse(Widgets());
		page["root"]["children"][c.child]["control"]["action"] = c.action;
		// The vector is not cleared between rows: the size check of 1 holds because Load does not
		// add to what an earlier row left.
		EXPECT_FALSE(document.Load(Write(page), diagnostics));
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].path, "/root/children/" + std::to_string(c.child) + "/control/action");
		EXPECT_EQ(diagnostics[0].message, VALUE_ACTION);
	}
}

// A timeline without tracks cannot be written, but a model may hold one: feedback compares sets
// from the first state that has tracks on.
TEST(ControlChecks, StatesWithoutTracksJoinTheComparisonLate) {
	// One timeline per state, numbered in the order default, hover, focus, pressed, disabled, so
	// that the index emptied below also picks the state.
	const std::string states = R"({"default": "s0", "hover": "s1", "focus": "s2", "pressed": "s3", "disabled": "s4"})";
	std::string timelines;
	for (int i = 0; i < 5; i++) {
		// All five animate opacity on a, so their sets are equal until one of them loses its
		// track.
		timelines += std::string(i == 0 ? "" : ", ") + Timeline("s" + std::to_string(i), Track("a", "opacity"));
	}
	const std::string text = Page(Button("a", "", "", R"("event": "go")", states), timelines);
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(text, diagnostics)) << Describe(diagnostics);
	// The validator takes the JSON beside the model. The JSON keeps all its tracks; just the model
	// is altered.
	const Json::Value json = Parse(text);
	// With s0 empty, the comparison starts at hover and the other four agree. With s1 or s4 empty,
	// default has already set the expected set, so the empty state itself is refused.
	const struct {
		size_t emptied; // the timeline left without tracks
		std::string path;
	} cases[] = {{0, ""}, {1, "/root/children/0/control/states/hover"}, {4, "/root/children/0/control/states/disabled"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.emptied);
		// A copy, so the tracks cleared for one row are back for the next.
		velmor::ui::DocumentModel model = document.Model();
		model.timelines[c.emptied].tracks.clear();
		diagnostics.clear();
		velmor::ui::detail::Validator validator(text, diagnostics, model);
		for (size_t i = 0; i < model.timelines.size(); i++) {
			// Filled by hand because the test calls ValidateControls directly; the states name
			// timelines by ID and are resolved through this index.
			validator.timelineIndex.emplace(model.timelines[i].id, i);
		}
		try {
			validator.ValidateControls(json["root"], model.root, "/root", false);
			// Reached when nothing was thrown, so a row that expects a path fails here.
			EXPECT_TRUE(c.path.empty());
		} catch (const velmor::ui::ValidationError &) {
			ASSERT_EQ(diagnostics.size(), 1u);
			// A throw in the row with an empty path fails here, since the reported path is not
			// empty.
			EXPECT_EQ(diagnostics[0].path, c.path);
			EXPECT_EQ(diagnostics[0].message, SAME_PROPERTIES);
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
