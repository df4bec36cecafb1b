// What a state re-derives on every change: control readbacks by role, derived presentation
// variables and their written overrides, and model scenes that must keep resolving. The model is
// built in code, so the rules are reached with faults the document reader would refuse.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ChoiceOption;
using velmor::ui::ChoiceSpec;
using velmor::ui::Control;
using velmor::ui::ControlReadback;
using velmor::ui::ControlReadbacks;
using velmor::ui::ControlRole;
using velmor::ui::DocumentModel;
using velmor::ui::Expression;
using velmor::ui::ModelPartSpec;
using velmor::ui::ModelSceneSpec;
using velmor::ui::Node;
using velmor::ui::NumberSpec;
using velmor::ui::PresentationType;
using velmor::ui::PresentationValue;
using velmor::ui::PresentationVariable;
using velmor::ui::ScrollSpec;
using velmor::ui::SliderSpec;
using velmor::ui::State;
using velmor::ui::StatePresentationSnapshot;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using velmor::ui::ToggleSpec;

// The type is the index of the alternative held, so a literal's declared type always fits its
// value: Literal(1.0) has type 0, which is NUMBER below.
Expression Literal(StateValue value) {
	Expression e;
	e.type = value.index();
	e.literal = std::move(value);
	return e;
}

// The caller names the type and nothing is looked up, so a test can build a read of a state that
// does not exist, such as "gone".
Expression Read(const std::string &state, uint64_t type) {
	Expression e;
	e.state = state;
	e.type = type;
	return e;
}

// The type is that of the operation's result, not of its arguments: "numberText" is STRING over a
// NUMBER argument.
Expression Op(const std::string &op, uint64_t type, std::vector<Expression> args) {
	Expression e;
	e.op = op;
	e.type = type;
	e.args = std::move(args);
	return e;
}

// The indices of StateValue's alternatives, the same numbering that Literal takes from
// value.index().
constexpr uint64_t NUMBER = 0, BOOLEAN = 1, STRING = 2;

Node ControlNode(const std::string &id, Control control) {
	Node node;
	node.id = id;
	node.type = "group";
	node.control = std::move(control);
	return node;
}

// Sets only the role and the value. The spec and the context keep their defaults until the caller
// fills them in.
Control Role(ControlRole role, std::optional<Expression> value) {
	Control control;
	control.role = role;
	control.value = std::move(value);
	return control;
}

// A choice "c" over "sel" with five options 1..5, counted by "count"; option 0 is labelled by the
// state "label" and option 4 offered while "on"; a button "b" whose context is 1 / "den" as text;
// a toggle "t" over "on" that is mixed while "on" is false; a slider "s" and a text field "f"; a
// button "plain" without context and a scrollbar "sb", which get no readback; a derived presentation
// variable "v" = 2 * "sel" and a plain one "w"; and a model node whose skin is the state "skin".
DocumentModel Page(const std::function<void(DocumentModel &)> &edit = {}) {
	DocumentModel model;
	model.id = "derived";
	model.state["sel"].initial = 1.0;
	// A fraction on purpose: the readback count is floored, so the page starts with a count of 2.
	model.state["count"].initial = 2.7;
	model.state["label"].initial = std::string("Low");
	model.state["den"].initial = 1.0;
	model.state["on"].initial = true;
	model.state["skin"].initial = std::string("skins/a");
	model.root.id = "root";
	model.root.type = "group";

	Control choice = Role(ControlRole::Choice, Read("sel", NUMBER));
	ChoiceSpec options;
	for (int i = 0; i < 5; i++) {
		ChoiceOption option;
		option.id = "o" + std::to_string(i);
		// Values run from 1.0 to 5.0, so the initial "sel" of 1.0 selects option 0.
		option.value = double(i + 1);
		option.enabled = i == 4 ? Read("on", BOOLEAN) : Literal(true);
		option.labelState = i == 0 ? "label" : "";
		options.options.push_back(std::move(option));
	}
	options.optionCount = Read("count", NUMBER);
	choice.spec = std::move(options);
	model.root.children.push_back(ControlNode("c", std::move(choice)));

	Control button = Role(ControlRole::Button, std::nullopt);
	// With "den" at 1 the context reads "1". Writing 0 to "den" makes the division fail, which is
	// how the tests refuse a change through a control.
	button.context = Op("numberText", STRING, {Op("/", NUMBER, {Literal(1.0), Read("den", NUMBER)})});
	model.root.children.push_back(ControlNode("b", std::move(button)));

	Control toggle = Role(ControlRole::Toggle, Read("on", BOOLEAN));
	// Mixed is the negation of "on", so the toggle starts as not mixed and turns mixed in the same
	// change that withdraws option 4.
	toggle.spec = ToggleSpec{Op("!", BOOLEAN, {Read("on", BOOLEAN)}), "t.check", ""};
	model.root.children.push_back(ControlNode("t", std::move(toggle)));

	Control slider = Role(ControlRole::Slider, Read("sel", NUMBER));
	slider.spec = SliderSpec{};
	model.root.children.push_back(ControlNode("s", std::move(slider)));

	Control text = Role(ControlRole::Number, Read("label", STRING));
	NumberSpec field;
	// As a text field, the number role reads back a string; that is why it can stand over "label".
	field.textField = true;
	text.spec = field;
	// Nested, so the walk reaches below the root's children.
	Node holder;
	holder.id = "holder";
	holder.children.push_back(ControlNode("f", std::move(text)));
	// This is the root's fifth child, and RuleMessagesCarryTheControl reaches "f" as
	// children[4].children[0]. A node inserted before it would break that lookup.
	model.root.children.push_back(std::move(holder));

	model.root.children.push_back(ControlNode("plain", Role(ControlRole::Button, std::nullopt)));
	Control scrollbar = Role(ControlRole::Scrollbar, std::nullopt);
	scrollbar.spec = ScrollSpec{};
	model.root.children.push_back(ControlNode("sb", std::move(scrollbar)));

	PresentationVariable derived;
	derived.initial.type = PresentationType::Number;
	derived.value.push_back(Op("*", NUMBER, {Literal(2.0), Read("sel", NUMBER)}));
	model.presentationVariables["v"] = std::move(derived);
	// Indexing creates the entry, and since no expression is added, "w" has nothing to derive its
	// value from.
	model.presentationVariables["w"].initial.type = PresentationType::Number;

	auto scene = std::make_shared<ModelSceneSpec>();
	ModelPartSpec part;
	part.model = Literal(std::string("models/a"));
	// The skin follows a state, so a plain state write can make the scene fail to resolve after a
	// good reset.
	part.skin = Read("skin", STRING);
	scene->parts.push_back(std::move(part));
	Node preview;
	preview.id = "preview";
	preview.type = "model";
	preview.scene = std::move(scene);
	model.root.children.push_back(std::move(preview));
	// The edit runs before the nodes are indexed, so the index describes the tree as the test
	// changed it.
	if (edit) {
		edit(model);
	}
	model.IndexNodes();
	return model;
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value; a failed reset is
// reported and the state is still handed back.
State Reset(const DocumentModel &model) {
	State state;
	std::string error;
	EXPECT_TRUE(state.Reset(model, error)) << error;
	return state;
}

// A failed change leaves every holder the very instance it was.
void ExpectUntouched(const State &now, const State &before) {
	EXPECT_TRUE(now.values.Shares(before.values));
	EXPECT_TRUE(now.readbacks.Shares(before.readbacks));
	EXPECT_TRUE(now.presentation.Shares(before.presentation));
	// For the properties a null holder is accepted as well as the shared one.
	EXPECT_TRUE(now.properties.Shares(before.properties) || now.properties.Null());
	EXPECT_EQ(now.revision, before.revision);
	EXPECT_EQ(now.pendingFullEvaluation, before.pendingFullEvaluation);
}

// Gives the first component, which is where a number variable keeps its value. An unknown name
// throws from at().
double Cell(const State &state, const char *name) {
	return state.presentation.Read().cells.at(name).value.components[0];
}

TEST(DerivedValues, ReadbacksByRole) {
	State state = Reset(Page());
	const ControlReadbacks &readbacks = state.readbacks.Read();
	std::vector<std::string> ids;
	for (const auto &[id, readback] : readbacks) {
		ids.push_back(id);
	}
	// The ids come in the map's sorted order and not in page order. "plain" and "sb" are missing
	// because they have no readback, while "f" shows that nested nodes are visited.
	EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "f", "s", "t"}));

	ControlReadback choice;
	choice.value = 1.0;
	// All five options are listed although the count is 2: the count does not shorten the
	// availability or the labels.
	choice.optionAvailable = {true, true, true, true, true};
	choice.optionLabels = {"Low", "", "", "", ""};
	choice.optionCount = 2;
	EXPECT_EQ(readbacks.at("c"), choice);
	EXPECT_EQ(readbacks.at("b").value, StateValue(std::string("1")));
	EXPECT_EQ(readbacks.at("t").value, StateValue(true));
	EXPECT_FALSE(readbacks.at("t").mixed);
	EXPECT_EQ(readbacks.at("s").value, StateValue(1.0));
	EXPECT_EQ(readbacks.at("f").value, StateValue(std::string("Low")));

	std::string error;
	// The reference above was taken before this change, so the checks from here on read the holder
	// again.
	ASSERT_TRUE(state.Set({{"on", false}, {"sel", 3.0}}, error, false)) << error;
	EXPECT_TRUE(state.readbacks.Read().at("t").mixed);
	EXPECT_EQ(state.readbacks.Read().at("c").optionAvailable, (std::vector<bool>{true, true, true, true, false}));
	EXPECT_EQ(state.readbacks.Read().at("s").value, StateValue(3.0));

	// The count is floored and held to 0..the number of options.
	const std::vector<std::pair<double, uint64_t>> counts = {{2.7, 2}, {-1.0, 0}, {9.0, 5}, {5.0, 5},
	                                                         {0.5, 0}, {-0.0, 0}, {1e12, 5}, {4.999, 4}};
	// Each write changes the count alone. 0.5 gives 0 and 4.999 gives 4, so the value is floored
	// and not rounded; -1 is raised to 0 and 1e12 is lowered to 5.
	for (const auto &[count, expected] : counts) {
		ASSERT_TRUE(state.Set({{"count", count}}, error, false)) << error;
		EXPECT_EQ(state.readbacks.Read().at("c").optionCount, expected) << count;
	}
}

TEST(DerivedValues, LabelsReadThePendingWrite) {
	State state = Reset(Page());
	std::string error;
	// The label is re-read in the same change that writes it, so no second change is needed to see
	// "High".
	ASSERT_TRUE(state.Set({{"label", std::string("High")}}, error, false)) << error;
	EXPECT_EQ(state.readbacks.Read().at("c").optionLabels[0], "High");

	// Called directly: the overlay wins over the values it is applied to.
	StatePresentationSnapshot snapshot = state.presentation.Read();
	ControlReadbacks out;
	const StateValues overlay = {{"label", std::string("Pending")}};
	// The results go into the copied snapshot and "out", so the state itself stays as it was: its
	// own label is still "High" afterwards.
	ASSERT_TRUE(state.EvaluateDerived(state.values.Read(), &overlay, snapshot, out, error)) << error;
	EXPECT_EQ(out.at("c").optionLabels, (std::vector<std::string>{"Pending", "", "", "", ""}));
	EXPECT_EQ(out.at("f").value, StateValue(std::string("Pending")));
	EXPECT_EQ(state.readbacks.Read().at("c").optionLabels[0], "High");
}

TEST(DerivedValues, AFailingControlOrSceneRefusesTheWholeChange) {
	// Each row is a write applied to a freshly reset page, with the exact message expected. The
	// last row adds a valid "sel" to show that nothing of a refused change is kept.
	struct Row {
		const char *name;
		StateValues write;
		std::string error;
	};
	const std::vector<Row> rows = {
	    {"a context dividing by zero", {{"den", 0.0}}, "Control 'b': Division or remainder by zero"},
	    {"a climbing skin", {{"skin", std::string("../x")}},
	     "Model assets must be bounded relative VFS names; the root has no attachment joint"},
	    {"a skin and a valid write together", {{"skin", std::string("/abs")}, {"sel", 2.0}},
	     "Model assets must be bounded relative VFS names; the root has no attachment joint"},
	};
	for (const Row &row : rows) {
		State state = Reset(Page());
		// The copy shares its holders with the state, so ExpectUntouched can check that they are
		// still the same instances and not merely equal ones.
		const State before = state;
		std::string error;
		EXPECT_FALSE(state.Set(row.write, error, false)) << row.name;
		EXPECT_EQ(error, row.error) << row.name;
		ExpectUntouched(state, before);
	}
	// The same faults in the initial state refuse the reset and keep the state it had.
	State state = Reset(Page());
	const State before = state;
	std::string error;
	EXPECT_FALSE(state.Reset(Page([](DocumentModel &m) { m.state["den"].initial = 0.0; }), error));
	EXPECT_EQ(error, "Control 'b': Division or remainder by zero");
	// The refused reset was given a new model, and the state must still hold the one from its
	// first reset.
	EXPECT_TRUE(state.model == before.model);
	ExpectUntouched(state, before);
}

// Faults of models the reader would refuse, reached through the control's own rule.
TEST(DerivedValues, RuleMessagesCarryTheControl) {
	struct Row {
		const char *name;
		std::function<void(DocumentModel &)> edit;
		std::string error;
	};
	// Searches the root's children by id; an id not found there is taken to be "f", the only child
	// of "holder" at index 4. The explicit return type makes this a reference, without which the
	// edits would change a copy.
	const auto control = [](DocumentModel &m, const char *id) -> Control & {
		for (Node &node : m.root.children) {
			if (node.id == id) {
				return *node.control;
			}
		}
		return *m.root.children[4].children[0].control;
	};
	// Reaches an option of "c" by position. It needs the spec to still be a ChoiceSpec, as
	// std::get throws otherwise.
	const auto option = [control](DocumentModel &m, size_t i) -> ChoiceOption & {
		return std::get<ChoiceSpec>(control(m, "c").spec).options[i];
	};
	// Most edits use the two lambdas above by reference, so the rows may only run inside this
	// test. Each edit breaks one rule of an otherwise valid page, so the message can come from
	// that rule alone.
	const std::vector<Row> rows = {
	    {"a choice without value", [&](DocumentModel &m) { control(m, "c").value.reset(); },
	     "Control 'c': Missing authoritative value expression"},
	    {"a toggle over a number", [&](DocumentModel &m) { control(m, "t").value = Read("sel", NUMBER); },
	     "Control 't': Invalid toggle readback type"},
	    {"a numeric mixed state",
	     [&](DocumentModel &m) { std::get<ToggleSpec>(control(m, "t").spec).mixed = Read("sel", NUMBER); },
	     "Control 't': Mixed state must be Boolean"},
	    {"a slider over a string", [&](DocumentModel &m) { control(m, "s").value = Read("label", STRING); },
	     "Control 's': Invalid slider readback type"},
	    {"a text field over a number", [&](DocumentModel &m) { control(m, "f").value = Read("sel", NUMBER); },
	     "Control 'f': Invalid number readback type"},
	    {"a choice with a slider's spec", [&](DocumentModel &m) { control(m, "c").spec = SliderSpec{}; },
	     "Control 'c': Invalid choice readback descriptor"},
	    {"a text count",
	     [&](DocumentModel &m) { std::get<ChoiceSpec>(control(m, "c").spec).optionCount = Read("label", STRING); },
	     "Control 'c': A choice's option count must be a finite number"},
	    {"an option of another type", [&](DocumentModel &m) { option(m, 2).value = std::string("3"); },
	     "Control 'c': Choice option differs from the authoritative value type"},
	    {"a numeric availability", [&](DocumentModel &m) { option(m, 1).enabled = Literal(1.0); },
	     "Control 'c': Choice availability must be Boolean"},
	    {"a label from a number", [&](DocumentModel &m) { option(m, 1).labelState = "sel"; },
	     "Control 'c': A choice option's label state must hold a string"},
	    {"a label from nothing", [&](DocumentModel &m) { option(m, 1).labelState = "gone"; },
	     "Control 'c': A choice option's label state must hold a string"},
	    {"a numeric context", [&](DocumentModel &m) { control(m, "b").context = Read("sel", NUMBER); },
	     "Control 'b': Missing or invalid button context"},
	    {"a number role on a slider's spec", [&](DocumentModel &m) { control(m, "s").role = ControlRole::Number; },
	     "Control 's': Invalid number readback type"},
	    {"a derived variable over a missing state",
	     [](DocumentModel &m) { m.presentationVariables["v"].value[0] = Read("gone", NUMBER); },
	     "Presentation variable 'v': Missing state variable 'gone'"},
	    {"text for a number variable",
	     [](DocumentModel &m) { m.presentationVariables["v"].value[0] = Literal(std::string("x")); },
	     "Invalid presentation variable result 'v'"},
	};
	// A new State for each row, so the revision still being 0 shows that a refused first reset
	// does not count as a change.
	for (const Row &row : rows) {
		State state;
		std::string error;
		EXPECT_FALSE(state.Reset(Page(row.edit), error)) << row.name;
		EXPECT_EQ(error, row.error) << row.name;
		EXPECT_EQ(state.revision, 0u) << row.name;
	}
}

TEST(DerivedValues, DerivedVariablesAndTheirWrites) {
	State state = Reset(Page());
	EXPECT_EQ(Cell(state, "v"), 2.0);
	std::string error;
	ASSERT_TRUE(state.Set({{"sel", 3.0}}, error, false)) << error;
	// Derived again in the same change: 2 * 3 = 6.
	EXPECT_EQ(Cell(state, "v"), 6.0);

	// Written as the value of both "v" and "w" below; it differs from each result the expression
	// gives here, so a 7 can only come from a write.
	PresentationValue seven;
	seven.components[0] = 7.0;
	// A write that does not pin the value holds until the next evaluation, which brings it back.
	ASSERT_TRUE(state.WritePresentationVariable("v", seven, false, error)) << error;
	EXPECT_TRUE(state.presentation.Read().cells.at("v").transient);
	EXPECT_TRUE(state.pendingFullEvaluation);
	EXPECT_EQ(Cell(state, "v"), 7.0);
	// Even an empty change evaluates "v" again while a full evaluation is pending. It returns to 2
	// * 3 = 6 and both marks are cleared.
	ASSERT_TRUE(state.Set({}, error, false)) << error;
	EXPECT_EQ(Cell(state, "v"), 6.0);
	EXPECT_FALSE(state.presentation.Read().cells.at("v").transient);
	EXPECT_FALSE(state.pendingFullEvaluation);

	// A pinned write keeps its value through later changes.
	ASSERT_TRUE(state.WritePresentationVariable("v", seven, true, error)) << error;
	// A pinned value is not waiting to be replaced, so it neither is transient nor asks for a full
	// evaluation.
	EXPECT_FALSE(state.presentation.Read().cells.at("v").transient);
	EXPECT_FALSE(state.pendingFullEvaluation);
	// The expression would now give 2 * 4 = 8; reading 7 shows that the override wins.
	ASSERT_TRUE(state.Set({{"sel", 4.0}}, error, false)) << error;
	EXPECT_EQ(Cell(state, "v"), 7.0);

	// A variable without expressions keeps whatever is written, and its write is never transient.
	ASSERT_TRUE(state.WritePresentationVariable("w", seven, false, error)) << error;
	// The write was not pinned either, but with no expression to bring another value back it is
	// simply the variable's new value.
	EXPECT_FALSE(state.presentation.Read().cells.at("w").transient);
	ASSERT_TRUE(state.Set({{"sel", 5.0}}, error, false)) << error;
	EXPECT_EQ(Cell(state, "w"), 7.0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
