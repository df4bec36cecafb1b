// The control reader over the demo widgets page, one change per row: each refusal is the one
// diagnostic at its pointer, each read keeps what the record should hold. Then the slider span
// rule against slider_span.py's transcription over random bounds and steps.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/RetainedWidgetPage.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using retainedWidgetPage::Outcome;
using retainedWidgetPage::Page;
using retainedWidgetPage::Write;
using velmor::ui::ChoiceSpec;
using velmor::ui::Control;
using velmor::ui::ControlInput;
using velmor::ui::ControlRole;
using velmor::ui::ControlState;
using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::NumberSpec;
using velmor::ui::ScrollSpec;
using velmor::ui::SliderSpec;
using velmor::ui::StateValue;
using velmor::ui::ToggleSpec;

// Expected for a missing ID as well as a malformed one: a scroll bar without its viewport and a
// navigation target of 3 both get it.
const char *const STABLE_ID = "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')";
// Reported at the unknown key itself. Which keys are known depends on the role: minimum belongs to
// a number field but is refused on a text field, and focusable is refused on a toggle.
const char *const UNKNOWN = "Unknown field; extension data belongs in 'extensions'";
const char *const INPUT_FOCUS = "A control with an input cannot take the focus";
// Stands for both directions, two invocations and none, and is reported at the control rather than
// at either member.
const char *const ONE_ACTION = "Controls require exactly one action or event";
// Covers a maximum not above the minimum, a zero step and a step lost in rounding. Near 1e11
// doubles lie about 1.5e-5 apart, so adding 1e-6 gives 1e11 back and the slider could not leave
// its minimum.
const char *const SLIDER_BOUNDS = "Slider requires ordered bounds and a representable positive step";
// Two faults share this message: a span that is no whole number of steps, as 1 / 0.3 = 3.33, and
// one with too many, as 2000000 / 1. Exactly 1000000 steps still read.
const char *const SLIDER_SPAN = "Slider bounds must span 1..1000000 whole steps";
// 0 is allowed here, unlike on a number field. The value has to be whole but not written as an
// integer: 6.0 reads as 6, 2.5 is refused.
const char *const SLIDER_DECIMALS = "Slider decimals must be 0..6";
const char *const VISIBLE_ROWS = "Choice visible rows must be 1..32";
const char *const OPTIONS = "Choice requires 1..256 authored options";
// The three conditions have a row each: 0 places, an integer field, and a field that leaves out
// its exponent policy.
const char *const NUMBER_DECIMALS = "Number decimal places must be 1..6, on a field without integer or exponent policy";
// 65536 itself reads. The rows above the limit are 102400 and 2^32, the second of which does not
// fit in 32 bits.
const char *const MAX_BYTES = "Number edit size must be 1..65536 bytes";
const char *const TEXT_POLICY = "Text field policy must be Boolean";
const char *const PROMPT = "A prompt verb must be a localization key or a string expression";

// The demo's button, made a menu input: no action, no detail.
void BackInput(Page &p) {
	// A reference into the page's own tree, so the edits are part of what RunRows writes out.
	Json::Value &c = p.Control("detail.open");
	// An input may have neither an action nor a detail, so both go. focusable is left alone: the
	// button can take the focus unless told otherwise, and an input must not, so a row that wants
	// the page to read also sets it to false.
	c.removeMember("action");
	c.removeMember("detail");
	c["input"] = "back";
}

// The choice's first option, labelled by a declared state.
Json::Value &StateLabel(Page &p, const char *state) {
	Json::Value &option = p.Control("choice")["options"][0];
	// The authored label is a string, and jsoncpp does not allow a member to be set on a string,
	// so it is replaced by an empty object first.
	option["label"] = Json::Value(Json::objectValue);
	option["label"]["state"] = state;
	// Returned so that a row can go on editing the same option, as the one that adds a labelIndex
	// does.
	return option;
}

void Slider(Page &p, double minimum, double maximum, double step) {
	Json::Value &c = p.Control("slider");
	c["minimum"] = minimum;
	c["maximum"] = maximum;
	c["step"] = step;
}

// The options carry distinct IDs and nothing else. That is enough for 257 of them, because the
// count is refused at /options before a missing member of any option is reported.
Json::Value Options(size_t count) {
	Json::Value options(Json::arrayValue);
	for (size_t i = 0; i < count; i++) {
		Json::Value option;
		option["id"] = "o" + std::to_string(i);
		options.append(option);
	}
	return options;
}

const Control &ControlOf(const Document &document, const char *id) {
	const velmor::ui::Node *node = document.Model().FindNode(id);
	// An ASSERT cannot be used in a function that returns a value, so a missing control is
	// recorded as a failure and the caller gets an empty one to go on with.
	EXPECT_TRUE(node != nullptr && node->control.has_value()) << id;
	// Static, because a reference to it is returned and has to stay valid after the call. The
	// other result refers into the document and lasts no longer than its model.
	static const Control none;
	return node != nullptr && node->control.has_value() ? *node->control : none;
}

// One edit of the demo page and what Load must then report. The expected path is put together from
// owner and suffix, so a row does not spell out where on the page its widget stands.
struct Row {
	const char *name;
	std::function<void(Page &)> change;
	// The control whose pointer the refusal is reported below, and what follows it; an empty
	// message: the page reads, and check (when given) looks at what it holds.
	const char *owner;
	// Appended after /control: an empty suffix means the control itself, /parts/fill a member two
	// levels below it.
	const char *suffix;
	std::string message;
	// Null by default, so that refusal rows, and rows where reading is all that matters, can leave
	// it out.
	std::function<void(const Document &)> check = nullptr;
};

// Edits a new page for each row, writes it to text and loads that, so the reader sees a whole
// document and no row sees another's edit.
void RunRows(const std::vector<Row> &rows) {
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		Page page;
		row.change(page);
		const std::string text = Write(page.doc);
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool read = document.Load(text, diagnostics);
		if (row.message.empty()) {
			// Returns from RunRows when a page that should read does not, since check would look
			// at a model that was not loaded; the remaining rows of that test are then skipped.
			ASSERT_TRUE(read) << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
			// A page that reads must also leave no diagnostics behind.
			EXPECT_TRUE(diagnostics.empty());
			if (row.check) {
				// An ASSERT inside a check leaves just that lambda, and the loop goes on with the
				// next row.
				row.check(document);
			}
			continue;
		}
		EXPECT_FALSE(read);
		// One fault gives one diagnostic, even in the rows that plant two; those rows show which
		// of the two is met first.
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].message, row.message);
		EXPECT_EQ(diagnostics[0].path, page.Path(row.owner) + "/control" + row.suffix);
	}
}

TEST(ControlReader, RolesKeysFocusInputsAndInvocations) {
	RunRows({
	    {"the demo page reads, one control of each role", [](Page &) {}, "", "", "",
	     [](const Document &d) {
		     // The text field name is listed as Number on purpose: both kinds of field share that
		     // role and NumberSpec, and textField tells them apart.
		     const std::map<std::string, ControlRole> roles = {
		         {"detail.open", ControlRole::Button}, {"toggle", ControlRole::Toggle},
		         {"slider", ControlRole::Slider},      {"choice", ControlRole::Choice},
		         {"number", ControlRole::Number},      {"name", ControlRole::Number},
		         {"list.scrollbar", ControlRole::Scrollbar}};
		     for (const auto &[id, role] : roles) {
			     EXPECT_EQ(ControlOf(d, id.c_str()).role, role) << id;
		     }
		     const Control &button = ControlOf(d, "detail.open");
		     EXPECT_EQ(button.action, "widgets.change");
		     EXPECT_EQ(button.detail, 1.0);
		     // A button has no settings of its own kind, so its spec stays at the first
		     // alternative.
		     EXPECT_EQ(button.spec.index(), 0u);
		     EXPECT_FALSE(button.value.has_value());
		     // The focus is on by default for a button; the rows that want it off have to say so.
		     EXPECT_TRUE(button.focusable);
		     EXPECT_EQ(button.input, ControlInput::None);
	     }},
	    {"not an object", [](Page &p) { p.Control("toggle") = "toggle"; }, "toggle", "",
	     "Expected a semantic control role"},
	    {"a role that is not a string", [](Page &p) { p.Control("toggle")["role"] = 1; }, "toggle", "",
	     "Expected a semantic control role"},
	    {"an unknown role", [](Page &p) { p.Control("toggle")["role"] = "dial"; }, "toggle", "/role",
	     "Supported roles are button, toggle, slider, choice, number, text and scrollbar"},
	    {"a key of another role", [](Page &p) { p.Control("name")["exponent"] = false; }, "name", "/exponent",
	     UNKNOWN},
	    {"focusable on a toggle", [](Page &p) { p.Control("toggle")["focusable"] = true; }, "toggle", "/focusable",
	     UNKNOWN},
	    {"focusable not a Boolean", [](Page &p) { p.Control("detail.open")["focusable"] = 1; }, "detail.open",
	     "/focusable", "Expected a Boolean"},
	    {"no focus but navigation",
	     [](Page &p) {
		     // Either setting would do alone; it is the pair that is refused, at the control and
		     // not at one of the two members.
		     p.Control("detail.open")["focusable"] = false;
		     p.Control("detail.open")["navigation"]["up"] = "toggle";
	     },
	     "detail.open", "", "A control that cannot take the focus has no navigation"},
	    {"a back input that can take the focus", BackInput, "detail.open", "", INPUT_FOCUS},
	    {"a back input without the focus reads, invoking nothing",
	     [](Page &p) {
		     BackInput(p);
		     // The one difference from the row before it, which is refused: BackInput alone leaves
		     // the button able to take the focus.
		     p.Control("detail.open")["focusable"] = false;
	     },
	     "", "", "",
	     [](const Document &d) {
		     const Control &c = ControlOf(d, "detail.open");
		     EXPECT_EQ(c.input, ControlInput::Back);
		     EXPECT_FALSE(c.focusable);
		     // An input invokes nothing, and the record shows that as two empty strings.
		     EXPECT_EQ(c.action, "");
		     EXPECT_EQ(c.event, "");
		     EXPECT_EQ(c.label, "#str_velmor_widgets_details");
	     }},
	    {"an input still needs its label",
	     [](Page &p) {
		     BackInput(p);
		     // Keeps the focus rule satisfied, so that the missing label is the one fault left.
		     p.Control("detail.open")["focusable"] = false;
		     p.Control("detail.open").removeMember("label");
	     },
	     "detail.open", "/label", "Control labels require a #str_ localization key"},
	    {"an input that is neither accept nor back",
	     [](Page &p) {
		     BackInput(p);
		     // focusable is not turned off here, yet the refusal is for the word menu: the input's
		     // value is read before the focus rule is applied.
		     p.Control("detail.open")["input"] = "menu";
	     },
	     "detail.open", "/input", "Expected accept or back"},
	    {"an input with an action",
	     [](Page &p) {
		     BackInput(p);
		     // The focus rule is broken here too, and again it is not the one reported: the ban on
		     // an action or event comes first.
		     p.Control("detail.open")["action"] = "widgets.change";
	     },
	     "detail.open", "", "A control with an input has no action or event"},
	    {"an input with a detail",
	     [](Page &p) {
		     BackInput(p);
		     // The focus is turned off so that the detail is the one fault left.
		     p.Control("detail.open")["focusable"] = false;
		     p.Control("detail.open")["detail"] = 1;
	     },
	     "detail.open", "", "A control with an input names no detail, context, prompt or navigation"},
	    {"an action and an event", [](Page &p) { p.Control("detail.open")["event"] = "open"; }, "detail.open", "",
	     ONE_ACTION},
	    {"neither action nor event", [](Page &p) { p.Control("toggle").removeMember("action"); }, "toggle", "",
	     ONE_ACTION},
	    {"an event is kept by its folded key",
	     [](Page &p) {
		     p.Control("detail.open").removeMember("action");
		     // Written with capitals but declared below in lower case: the record has to hold the
		     // folded form, the one under which the event is found.
		     p.Control("detail.open")["event"] = "Widgets::Open";
		     p.doc["events"]["widgets::open"] = Json::Value(Json::arrayValue);
	     },
	     "", "", "", [](const Document &d) { EXPECT_EQ(ControlOf(d, "detail.open").event, "widgets::open"); }},
	    {"an event that is no name",
	     [](Page &p) {
		     p.Control("detail.open").removeMember("action");
		     // The event is not declared either, but the gui:: prefix is refused as a name, so
		     // that is what gets reported.
		     p.Control("detail.open")["event"] = "gui::open";
	     },
	     "detail.open", "/event", "Expected one identifier or a qualified name outside gui::"},
	    {"an action on a scroll bar", [](Page &p) { p.Control("list.scrollbar")["action"] = "widgets.change"; },
	     "list.scrollbar", "/action", UNKNOWN},
	    {"a scroll bar still needs its label", [](Page &p) { p.Control("list.scrollbar")["label"] = "List"; },
	     "list.scrollbar", "/label", "Control labels require a #str_ localization key"},
	    {"a prompt key and a string context read",
	     [](Page &p) {
		     p.Control("detail.open")["prompt"] = "#str_velmor_widgets_open";
		     // Indexing a null value in jsoncpp makes it an object, so this creates the context if
		     // the choice has none. The state named must hold a string, because a context of 2 is
		     // refused.
		     p.Control("choice")["context"]["state"] = "widgets.name";
	     },
	     "", "", "",
	     [](const Document &d) {
		     // Checked with ASSERT because the next line reads through the optional.
		     ASSERT_TRUE(ControlOf(d, "detail.open").prompt.has_value());
		     EXPECT_EQ(std::get<std::string>(ControlOf(d, "detail.open").prompt->literal), "#str_velmor_widgets_open");
		     ASSERT_TRUE(ControlOf(d, "choice").context.has_value());
		     EXPECT_EQ(ControlOf(d, "choice").context->state, "widgets.name");
	     }},
	    {"a prompt of plain text", [](Page &p) { p.Control("detail.open")["prompt"] = "Open"; }, "detail.open",
	     "/prompt", PROMPT},
	    {"a numeric prompt", [](Page &p) { p.Control("detail.open")["prompt"] = 2; }, "detail.open", "/prompt",
	     PROMPT},
	    {"a numeric context", [](Page &p) { p.Control("choice")["context"] = 2; }, "choice", "/context",
	     "Control context must be a string"},
	    {"a detail past 1e9", [](Page &p) { p.Control("detail.open")["detail"] = 1e9 + 1; }, "detail.open",
	     "/detail", "Number outside supported range [-1000000000, 1000000000]"},
	});
}

TEST(ControlReader, TogglesAndSliders) {
	RunRows({
	    {"the toggle's parts", [](Page &) {}, "", "", "",
	     [](const Document &d) {
		     // std::get throws if the spec holds another alternative, so this line also tests that
		     // the toggle filled in a ToggleSpec.
		     const auto &t = std::get<ToggleSpec>(ControlOf(d, "toggle").spec);
		     EXPECT_EQ(t.checkedPart, "toggle.check");
		     EXPECT_EQ(t.mixedPart, "toggle.mixed");
		     // The demo toggle has a mixed part but no mixed state. That is allowed; the reverse,
		     // a state without its part, is refused further down.
		     EXPECT_FALSE(t.mixed.has_value());
		     ASSERT_TRUE(ControlOf(d, "toggle").value.has_value());
		     EXPECT_EQ(ControlOf(d, "toggle").value->type, 1u);
	     }},
	    {"a numeric toggle", [](Page &p) { p.Control("toggle")["value"] = 1; }, "toggle", "/value",
	     "Toggle values must be Boolean"},
	    {"a toggle's parts are checked before its value's type",
	     [](Page &p) {
		     p.Control("toggle")["value"] = 1;
		     // Two faults at once. The answer at /parts/fill fixes the reading order: the parts
		     // come before the check of the value's type.
		     p.Control("toggle")["parts"]["fill"] = "toggle.check";
	     },
	     "toggle", "/parts/fill", UNKNOWN},
	    {"a numeric mixed state", [](Page &p) { p.Control("toggle")["mixed"] = 1; }, "toggle", "/mixed",
	     "Mixed state must be Boolean"},
	    {"a mixed state without its part",
	     [](Page &p) {
		     // The mixed state is the literal false, and the part is still required: what counts
		     // is that the member is present.
		     p.Control("toggle")["mixed"] = false;
		     p.Control("toggle")["parts"].removeMember("mixed");
	     },
	     "toggle", "/parts", "Mixed state requires an authored mixed part"},
	    {"a missing value", [](Page &p) { p.Control("toggle").removeMember("value"); }, "toggle", "/value",
	     "Expected an object"},
	    {"0..1 by 0.1 reads, decimals 0 too", [](Page &p) { p.Control("slider")["decimals"] = 0; }, "", "", "",
	     [](const Document &d) {
		     // Compared exactly, without a tolerance: the numbers pass through JSON text and have
		     // to come back as the same doubles, 0.1 included.
		     const auto &s = std::get<SliderSpec>(ControlOf(d, "slider").spec);
		     EXPECT_EQ(s.minimum, 0.0);
		     EXPECT_EQ(s.maximum, 1.0);
		     EXPECT_EQ(s.step, 0.1);
		     EXPECT_EQ(s.decimals, 0);
		     EXPECT_FALSE(s.vertical);
		     EXPECT_EQ(s.fillPart, "slider.fill");
		     EXPECT_EQ(s.valuePart, "slider.value");
	     }},
	    {"0..0.3 by 0.1 counts 3 steps", [](Page &p) { Slider(p, 0.0, 0.3, 0.1); }, "", "", ""},
	    {"0..1 by 0.3", [](Page &p) { Slider(p, 0.0, 1.0, 0.3); }, "slider", "", SLIDER_SPAN},
	    {"0..2000000 by 1", [](Page &p) { Slider(p, 0.0, 2000000.0, 1.0); }, "slider", "", SLIDER_SPAN},
	    {"0..1000000 by 1", [](Page &p) { Slider(p, 0.0, 1000000.0, 1.0); }, "", "", ""},
	    {"maximum equal to minimum", [](Page &p) { Slider(p, 1.0, 1.0, 1.0); }, "slider", "", SLIDER_BOUNDS},
	    {"maximum below minimum", [](Page &p) { Slider(p, 1.0, 0.0, 0.25); }, "slider", "", SLIDER_BOUNDS},
	    {"a zero step", [](Page &p) { Slider(p, 0.0, 1.0, 0.0); }, "slider", "", SLIDER_BOUNDS},
	    {"a step too small to move the minimum", [](Page &p) { Slider(p, 1e11, 1e12, 1e-6); }, "slider", "",
	     SLIDER_BOUNDS},
	    {"a missing step", [](Page &p) { p.Control("slider").removeMember("step"); }, "slider", "/step",
	     "Expected a number"},
	    {"a text slider", [](Page &p) { p.Control("slider")["value"] = "half"; }, "slider", "/value",
	     "Slider values must be numeric"},
	    {"decimals 7", [](Page &p) { p.Control("slider")["decimals"] = 7; }, "slider", "/decimals", SLIDER_DECIMALS},
	    {"decimals 2.5", [](Page &p) { p.Control("slider")["decimals"] = 2.5; }, "slider", "/decimals",
	     SLIDER_DECIMALS},
	    {"decimals -1", [](Page &p) { p.Control("slider")["decimals"] = -1; }, "slider", "/decimals",
	     SLIDER_DECIMALS},
	    {"decimals 6.0", [](Page &p) { p.Control("slider")["decimals"] = 6.0; }, "", "", "",
	     [](const Document &d) { EXPECT_EQ(std::get<SliderSpec>(ControlOf(d, "slider").spec).decimals, 6); }},
	    {"a diagonal slider", [](Page &p) { p.Control("slider")["orientation"] = "diagonal"; }, "slider",
	     "/orientation", "Expected horizontal or vertical orientation"},
	});
	// Why the last bounds row fails: the step is below half the minimum's spacing.
	EXPECT_EQ(1e11 + 1e-6, 1e11);
}

TEST(ControlReader, Choices) {
	RunRows({
	    {"the choice's options, rows and popup scroll bar", [](Page &) {}, "", "", "",
	     [](const Document &d) {
		     const auto &c = std::get<ChoiceSpec>(ControlOf(d, "choice").spec);
		     EXPECT_EQ(c.popupPart, "choice.popup");
		     // More visible rows than the four options there are: the number is a limit on the
		     // popup, and the reader does not hold it against the option count.
		     EXPECT_EQ(c.visibleRows, 8u);
		     ASSERT_EQ(c.options.size(), 4u);
		     EXPECT_EQ(c.options[0].id, "q0");
		     // The first option's value is 1, which is why the row that gives the second option
		     // 1.0 is a duplicate: values are compared as numbers, not as they are written.
		     EXPECT_EQ(c.options[0].value, StateValue(1.0));
		     EXPECT_EQ(c.options[0].node, "choice.option.0");
		     EXPECT_EQ(c.options[0].label, "#str_velmor_widgets_quality_0");
		     // A label is either fixed text or taken from a state, so one of the two strings is
		     // empty; the row with a string state shows the opposite case.
		     EXPECT_EQ(c.options[0].labelState, "");
		     EXPECT_FALSE(c.options[0].labelIndex.has_value());
		     EXPECT_EQ(c.options[0].enabled.literal, StateValue(true));
		     ASSERT_TRUE(c.scrollbar.has_value());
		     // The popup's bar scrolls the choice's own viewport and is vertical. Its orientation
		     // is not authored: a scroll bar written inside a choice is refused if it has that
		     // key.
		     EXPECT_EQ(c.scrollbar->viewport, c.viewportPart);
		     EXPECT_TRUE(c.scrollbar->vertical);
		     EXPECT_EQ(c.scrollbar->trackPart, "choice.scroll.track");
		     EXPECT_EQ(c.scrollbar->lineStep, 36.0);
	     }},
	    {"no options", [](Page &p) { p.Control("choice")["options"] = Json::Value(Json::arrayValue); }, "choice",
	     "/options", OPTIONS},
	    {"257 options", [](Page &p) { p.Control("choice")["options"] = Options(257); }, "choice", "/options",
	     OPTIONS},
	    {"visible rows 0", [](Page &p) { p.Control("choice")["visibleRows"] = 0; }, "choice", "/visibleRows",
	     VISIBLE_ROWS},
	    {"visible rows 33", [](Page &p) { p.Control("choice")["visibleRows"] = 33; }, "choice", "/visibleRows",
	     VISIBLE_ROWS},
	    {"visible rows 2.5", [](Page &p) { p.Control("choice")["visibleRows"] = 2.5; }, "choice", "/visibleRows",
	     VISIBLE_ROWS},
	    {"a Boolean option count", [](Page &p) { p.Control("choice")["optionCount"] = true; }, "choice",
	     "/optionCount", "A choice's option count must be numeric"},
	    {"values 1 and 1.0", [](Page &p) { p.Control("choice")["options"][1]["value"] = 1.0; }, "choice",
	     "/options/1/value", "Duplicate choice option value"},
	    {"a text option of a numeric choice", [](Page &p) { p.Control("choice")["options"][1]["value"] = "2"; },
	     "choice", "/options/1/value", "Choice options must match the authoritative value type"},
	    {"an option value that is no literal",
	     [](Page &p) { p.Control("choice")["options"][1]["value"] = Json::Value(Json::arrayValue); }, "choice",
	     "/options/1/value", "Choice values must be typed literals"},
	    {"a repeated option ID", [](Page &p) { p.Control("choice")["options"][2]["id"] = "q0"; }, "choice",
	     "/options/2/id", "Duplicate choice option ID"},
	    {"a state label without its state",
	     [](Page &p) { p.Control("choice")["options"][0]["label"] = Json::Value(Json::objectValue); },
	     "choice", "/options/0/label/state", STABLE_ID},
	    {"a label from a string state",
	     [](Page &p) { StateLabel(p, "widgets.name"); }, "", "", "",
	     [](const Document &d) {
		     const auto &c = std::get<ChoiceSpec>(ControlOf(d, "choice").spec);
		     EXPECT_EQ(c.options[0].labelState, "widgets.name");
		     EXPECT_EQ(c.options[0].label, "");
	     }},
	    {"a label from a number state",
	     [](Page &p) { StateLabel(p, "widgets.detail"); }, "choice",
	     "/options/0/label", "A state label names declared string state"},
	    {"a state label with a list index",
	     [](Page &p) {
		     // An index of 0 is refused as well, so it is the presence of the member that clashes
		     // with a state label, not its value.
		     StateLabel(p, "widgets.name")["labelIndex"] = 0;
	     },
	     "choice", "/options/0/labelIndex", "A state label has no translated list index"},
	    {"a list index 255", [](Page &p) { p.Control("choice")["options"][0]["labelIndex"] = 255; }, "", "", "",
	     [](const Document &d) {
		     // 255 is the last index allowed; the next row tries 256.
		     EXPECT_EQ(std::get<ChoiceSpec>(ControlOf(d, "choice").spec).options[0].labelIndex, 255u);
	     }},
	    {"a list index 256", [](Page &p) { p.Control("choice")["options"][0]["labelIndex"] = 256; }, "choice",
	     "/options/0/labelIndex", "Localized label index must be 0..255"},
	    {"a numeric availability", [](Page &p) { p.Control("choice")["options"][0]["enabled"] = 1; }, "choice",
	     "/options/0/enabled", "Choice option availability must be Boolean"},
	    {"an option without its highlight part",
	     [](Page &p) { p.Control("choice")["options"][0]["parts"].removeMember("highlight"); }, "choice",
	     "/options/0/parts/highlight", STABLE_ID},
	    {"an oriented popup scroll bar", [](Page &p) { p.Control("choice")["scrollbar"]["orientation"] = "vertical"; },
	     "choice", "/scrollbar/orientation", UNKNOWN},
	    {"a popup line step of 0", [](Page &p) { p.Control("choice")["scrollbar"]["lineStep"] = 0; }, "choice",
	     "/scrollbar/lineStep", "Number outside supported range [1, 4096]"},
	});
}

// Both kinds of field go through the same record. The rows keep to one rule at a time by switching
// off whatever else would refuse the page, above all the exponent policy, which forbids decimals
// when it is left out.
TEST(ControlReader, NumberAndTextFields) {
	RunRows({
	    {"the fields' policies", [](Page &) {}, "", "", "",
	     [](const Document &d) {
		     const auto &n = std::get<NumberSpec>(ControlOf(d, "number").spec);
		     EXPECT_FALSE(n.textField);
		     EXPECT_EQ(n.minimum, 0.1);
		     EXPECT_EQ(n.maximum, 10.0);
		     // The page has to state this: the next row removes the member and is then refused at
		     // /decimals, so the default lets exponents through.
		     EXPECT_FALSE(n.exponent);
		     EXPECT_EQ(n.decimals, 2);
		     EXPECT_EQ(n.maxBytes, 1024u);
		     EXPECT_EQ(n.caretPart, "number.caret");
		     // A text field has no bounds: they stay 0 and 1.
		     const auto &t = std::get<NumberSpec>(ControlOf(d, "name").spec);
		     // Set for the text role, whose rows then differ: bounds are unknown keys, and the
		     // value has to be a string.
		     EXPECT_TRUE(t.textField);
		     EXPECT_EQ(t.minimum, 0.0);
		     EXPECT_EQ(t.maximum, 1.0);
		     EXPECT_EQ(t.maxBytes, 16u);
		     EXPECT_FALSE(t.allowEmpty);
		     EXPECT_FALSE(t.masked);
	     }},
	    {"decimals 2 under the default exponent policy",
	     [](Page &p) { p.Control("number").removeMember("exponent"); },
	     "number", "/decimals", NUMBER_DECIMALS},
	    {"decimals 2 without exponents",
	     [](Page &p) {
		     p.Control("number")["decimals"] = 2;
		     // Written out although the page already has both values, so the row does not depend
		     // on what the demo says.
		     p.Control("number")["exponent"] = false;
	     },
	     "", "", "",
	     [](const Document &d) {
		     const auto &n = std::get<NumberSpec>(ControlOf(d, "number").spec);
		     EXPECT_EQ(n.decimals, 2);
		     EXPECT_FALSE(n.exponent);
	     }},
	    {"decimals 0",
	     [](Page &p) {
		     p.Control("number")["decimals"] = 0;
		     // With exponents off, the 0 is the one fault left; the allowed range starts at 1.
		     p.Control("number")["exponent"] = false;
	     },
	     "number", "/decimals", NUMBER_DECIMALS},
	    {"decimals on an integer field",
	     [](Page &p) {
		     p.Control("number")["decimals"] = 2;
		     p.Control("number")["exponent"] = false;
		     // Exponents are off and 2 is in range, so the refusal can come from the integer
		     // policy alone.
		     p.Control("number")["integer"] = true;
	     },
	     "number", "/decimals", NUMBER_DECIMALS},
	    {"integer bounds 0.2..0.8",
	     [](Page &p) {
		     // An integer field has no decimal places.
		     p.Control("number").removeMember("decimals");
		     p.Control("number")["integer"] = true;
		     // The first integer from 0.2 upward is 1, which is above 0.8, so the field could hold
		     // no value. The bounds are in order, and the plain bounds rule would let them pass.
		     p.Control("number")["minimum"] = 0.2;
		     p.Control("number")["maximum"] = 0.8;
	     },
	     "number", "", "Integer number bounds must include an integer"},
	    {"integer bounds 0.2..1.0",
	     [](Page &p) {
		     // An integer field has no decimal places.
		     p.Control("number").removeMember("decimals");
		     p.Control("number")["integer"] = true;
		     p.Control("number")["minimum"] = 0.2;
		     // The bounds are inclusive: 1 is the one integer in 0.2..1.0, and it is enough.
		     p.Control("number")["maximum"] = 1.0;
	     },
	     "", "", ""},
	    {"bounds out of order", [](Page &p) { p.Control("number")["minimum"] = 11; }, "number", "",
	     "Number bounds must be ordered"},
	    {"a number field without a maximum", [](Page &p) { p.Control("number").removeMember("maximum"); },
	     "number", "/maximum", "Expected a number"},
	    {"a text number field", [](Page &p) { p.Control("number")["value"] = "3"; }, "number", "/value",
	     "Number values must be numeric"},
	    {"an exponent policy of 0", [](Page &p) { p.Control("number")["exponent"] = 0; }, "number", "/exponent",
	     "Number exponent policy must be Boolean"},
	    {"an integer policy of 1", [](Page &p) { p.Control("number")["integer"] = 1; }, "number", "/integer",
	     "Number integer policy must be Boolean"},
	    {"a numeric text field", [](Page &p) { p.Control("name")["value"] = 3; }, "name", "/value",
	     "Text values must be strings"},
	    {"bounds on a text field", [](Page &p) { p.Control("name")["minimum"] = 0; }, "name", "/minimum", UNKNOWN},
	    {"an edit size of 65536 and the policies", [](Page &p) {
		     // The upper limit itself, read together with both policies turned on, since a text
		     // field may combine them.
		     p.Control("name")["maxBytes"] = 65536;
		     p.Control("name")["allowEmpty"] = true;
		     p.Control("name")["masked"] = true;
	     },
	     "", "", "",
	     [](const Document &d) {
		     const auto &t = std::get<NumberSpec>(ControlOf(d, "name").spec);
		     EXPECT_EQ(t.maxBytes, 65536u);
		     EXPECT_TRUE(t.allowEmpty);
		     EXPECT_TRUE(t.masked);
	     }},
	    {"a 100 KiB text field", [](Page &p) { p.Control("name")["maxBytes"] = 102400; }, "name", "/maxBytes",
	     MAX_BYTES},
	    {"an edit size of 0", [](Page &p) { p.Control("number")["maxBytes"] = 0; }, "number", "/maxBytes",
	     MAX_BYTES},
	    {"an edit size of 2^32", [](Page &p) { p.Control("name")["maxBytes"] = 4294967296.0; }, "name",
	     "/maxBytes", MAX_BYTES},
	    {"a masked policy of \"yes\"", [](Page &p) { p.Control("name")["masked"] = "yes"; }, "name", "/masked",
	     TEXT_POLICY},
	    {"an empty policy of 1", [](Page &p) { p.Control("name")["allowEmpty"] = 1; }, "name", "/allowEmpty",
	     TEXT_POLICY},
	});
}

TEST(ControlReader, ScrollBarsStatesAndNavigation) {
	RunRows({
	    {"a scroll bar with neither action nor event", [](Page &) {}, "", "", "",
	     [](const Document &d) {
		     const Control &c = ControlOf(d, "list.scrollbar");
		     // A scroll bar is exempt from the rule of exactly one action or event. More than
		     // that, an action on it is refused as an unknown key.
		     EXPECT_EQ(c.action, "");
		     EXPECT_EQ(c.event, "");
		     // A scroll bar reads without a value, which a toggle may not leave out.
		     EXPECT_FALSE(c.value.has_value());
		     const auto &s = std::get<ScrollSpec>(c.spec);
		     EXPECT_EQ(s.viewport, "list");
		     EXPECT_TRUE(s.vertical);
		     EXPECT_EQ(s.lineStep, 36.0);
		     EXPECT_EQ(s.minimumThumb, 36.0);
	     }},
	    {"a scroll bar's steps",
	     [](Page &p) {
		     p.Control("list.scrollbar")["lineStep"] = 12;
		     // The top of the range 1..4096; the next row goes one past it. lineStep has the same
		     // range, as its row for the popup's bar shows.
		     p.Control("list.scrollbar")["minimumThumb"] = 4096;
	     },
	     "", "", "",
	     [](const Document &d) {
		     const auto &s = std::get<ScrollSpec>(ControlOf(d, "list.scrollbar").spec);
		     EXPECT_EQ(s.lineStep, 12.0);
		     EXPECT_EQ(s.minimumThumb, 4096.0);
	     }},
	    {"a thumb minimum of 4097", [](Page &p) { p.Control("list.scrollbar")["minimumThumb"] = 4097; },
	     "list.scrollbar", "/minimumThumb", "Number outside supported range [1, 4096]"},
	    {"a scroll bar without a viewport", [](Page &p) { p.Control("list.scrollbar").removeMember("viewport"); },
	     "list.scrollbar", "/viewport", STABLE_ID},
	    {"a scroll bar on its side", [](Page &p) { p.Control("list.scrollbar")["orientation"] = "sideways"; },
	     "list.scrollbar", "/orientation", "Expected horizontal or vertical orientation"},
	    {"availability of \"no\"", [](Page &p) { p.Control("toggle")["enabled"] = "no"; }, "toggle", "/enabled",
	     "Expected a boolean"},
	    {"each state keeps its own timeline",
	     [](Page &p) {
		     // The same feedback under five names, one per state.
		     Json::Value &states = p.Control("toggle")["states"];
		     // The names double as keys of states and as endings of the new timeline IDs, so a
		     // state that ended up with another's timeline would show in the comparison below.
		     for (const char *name : {"default", "hover", "focus", "pressed", "disabled"}) {
			     // A copy of the first timeline, so appending does not touch the original. It has
			     // to be the toggle's own feedback, because a control's timelines can target only
			     // its own subtree.
			     Json::Value timeline = p.doc["timelines"][0];
			     // Renamed before it is appended, because the states find their timelines by ID
			     // and five copies under one ID could not be told apart.
			     timeline["id"] = std::string("toggle.") + name;
			     p.doc["timelines"].append(timeline);
			     states[name] = std::string("toggle.") + name;
		     }
	     },
	     "", "", "",
	     [](const Document &d) {
		     const Control &c = ControlOf(d, "toggle");
		     // Comparing the whole map also shows that there are no further states.
		     EXPECT_EQ(c.states, (std::map<ControlState, std::string>{{ControlState::Default, "toggle.default"},
		                                                              {ControlState::Hover, "toggle.hover"},
		                                                              {ControlState::Focus, "toggle.focus"},
		                                                              {ControlState::Pressed, "toggle.pressed"},
		                                                              {ControlState::Disabled, "toggle.disabled"}}));
	     }},
	    {"no states", [](Page &p) { p.Control("toggle").removeMember("states"); }, "toggle", "/states",
	     "Expected an object"},
	    {"no disabled and no focus state",
	     [](Page &p) {
		     // Both states are missing, and the refusal names disabled: it is read before focus,
		     // and the first missing one ends the reading.
		     p.Control("toggle")["states"].removeMember("focus");
		     p.Control("toggle")["states"].removeMember("disabled");
	     },
	     "toggle", "/states/disabled", STABLE_ID},
	    {"an unknown state", [](Page &p) { p.Control("toggle")["states"]["active"] = "toggle.feedback"; }, "toggle",
	     "/states/active", UNKNOWN},
	    {"navigation in two directions",
	     [](Page &p) {
		     p.Control("toggle")["navigation"]["up"] = "slider";
		     // Two directions are enough: navigation need not name all of them, whereas all five
		     // states are required.
		     p.Control("toggle")["navigation"]["down"] = "choice";
	     },
	     "", "", "",
	     [](const Document &d) {
		     // The map is sorted by direction, so down stands first here although up was set
		     // first.
		     EXPECT_EQ(ControlOf(d, "toggle").navigation,
		               (std::map<std::string, std::string>{{"down", "choice"}, {"up", "slider"}}));
	     }},
	    {"an unknown direction", [](Page &p) { p.Control("toggle")["navigation"]["sideways"] = "slider"; }, "toggle",
	     "/navigation/sideways", UNKNOWN},
	    {"a target that is no ID", [](Page &p) { p.Control("toggle")["navigation"]["up"] = 3; }, "toggle",
	     "/navigation/up", STABLE_ID},
	});
}

// The slider rule against its Python transcription: every triple is read as the demo slider's
// bounds in a small page whose slider has no parts, so a triple the rule accepts fails at the
// first part instead.
TEST(ControlReader, SliderSpansAgreeWithTheirTranscription) {
	ScopedTempDir dir("slider-span");
	const std::string out = dir.Path() + "/triples.txt";
	const auto run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/slider_span.py", {"generate", "323", "50000", out});
	// Without the file there is nothing to compare; what the script printed is shown as the
	// reason.
	ASSERT_EQ(run.status, 0) << run.out;
	std::ifstream lines(out);
	std::string line;
	size_t total = 0;
	size_t agreed = 0;
	std::map<std::string, size_t> classes;
	// What Load has to answer for each verdict. Even ok ends in a refusal, at the first missing
	// part, which can be reached only once the span rule has let the bounds pass.
	const std::map<std::string, std::pair<std::string, std::string>> expected = {
	    {"ok", {"/root/control/parts/track", STABLE_ID}},
	    {"bounds", {"/root/control", SLIDER_BOUNDS}},
	    {"span", {"/root/control", SLIDER_SPAN}},
	};
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		// Kept as text and pasted into the page as they are, so the reader parses the very digits
		// the script wrote and no conversion here can shift a bound.
		std::string minimum, maximum, step, verdict;
		ASSERT_TRUE(fields >> minimum >> maximum >> step >> verdict) << line;
		// An unknown verdict stops the test with its line, before expected.at would throw on it.
		ASSERT_EQ(expected.count(verdict), 1u) << line;
		total++;
		classes[verdict]++;
		// The slider is the root itself, which keeps the paths short and the page small enough to
		// be read 50000 times. It declares neither states nor the action go; neither is reported
		// before the first part.
		const std::string page = R"({"format": "retained-ui", "version": 1, "id": "span", "root": {"id": "s",
		    "type": "group", "control": {"role": "slider", "action": "go", "label": "#str_s", "value": 0,
		    "parts": {}, "minimum": )" + minimum + ", \"maximum\": " + maximum + ", \"step\": " + step + "}}}";
		const auto [path, message] = Outcome(page);
		// The path alone would not do: bounds and span are both reported at /root/control and
		// differ in the message.
		if (std::pair{path, message} == expected.at(verdict)) {
			agreed++;
		} else {
			// Does not stop the loop, so every triple on which the two disagree is listed with the
			// answer it got.
			ADD_FAILURE() << line << "\ngot " << path << ": " << message;
		}
	}
	// Printed on success too, to show how the triples are spread over the verdicts.
	std::printf("%zu of %zu slider triples classified alike (%zu ok, %zu bounds, %zu span)\n", agreed, total,
	            classes["ok"], classes["bounds"], classes["span"]);
	// A file cut short would still agree line for line; the count catches that.
	EXPECT_EQ(total, 50000u);
	EXPECT_EQ(agreed, total);
	// Each verdict is exercised, or the agreement would say little.
	EXPECT_GT(classes["ok"], 1000u);
	EXPECT_GT(classes["bounds"], 1000u);
	EXPECT_GT(classes["span"], 1000u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
