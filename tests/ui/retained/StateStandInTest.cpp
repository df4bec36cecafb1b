// The view state's copy-on-write maps, the kind a state value carries, setting declared values and
// the least event evaluation.

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/EventEvaluation.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ActionInvocation;
using velmor::ui::DocumentModel;
using velmor::ui::EventResult;
using velmor::ui::EventOp;
using velmor::ui::EventStep;
using velmor::ui::Motion;
using velmor::ui::SharedOnCopy;
using velmor::ui::State;
using velmor::ui::StateValue;
using velmor::ui::StateValues;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Declares "n" (number), "b" (bool) and the sourced "cv" and "vw"; the actions "a1" and "a2"; the
// timeline "t" on "w"; and the events given.
std::shared_ptr<DocumentModel> Declared(std::map<std::string, std::vector<EventStep>> events = {}) {
	// A fresh model on each call, so a test may add to it without touching another test's
	// document.
	auto model = std::make_shared<DocumentModel>();
	model->state["n"].initial = 1.0;
	model->state["b"].initial = false;
	model->state["cv"].initial = 0.0;
	// Naming a console variable or a view hands the state to a source: Set takes a value for it
	// when told that the values come from sources, and refuses it otherwise.
	model->state["cv"].cvar = "s_volume";
	model->state["vw"].initial = 1.0;
	model->state["vw"].view = "text";
	for (const char *id : {"a1", "a2"}) {
		model->actions[id].operation = std::string("op.") + id;
	}
	// "a1" has one argument and "a2" none, so results can show both a filled and an empty argument
	// map.
	model->actions["a1"].arguments["level"].literal = 2.0;
	velmor::ui::Timeline timeline;
	timeline.id = "t";
	timeline.durationMs = 100.0;
	velmor::ui::Track track;
	track.node = "w";
	track.property = "width";
	// The first key stays at time 0 with a default value; the second ends the ramp at the
	// timeline's 100 ms.
	track.keys.resize(2);
	track.keys[1].atMs = 100.0;
	track.keys[1].value.components[0] = 1.0;
	timeline.tracks.push_back(track);
	model->timelines.push_back(timeline);
	// A timeline animates only properties its node declares.
	model->root.id = "w";
	model->root.properties["width"] = track.keys[0].value;
	for (auto &[name, steps] : events) {
		model->events[name].name = name;
		model->events[name].steps = std::move(steps);
	}
	return model;
}

EventStep Op(EventOp op, const std::string &target = "") {
	EventStep step;
	step.op = op;
	step.target = target;
	return step;
}

EventStep Write(const std::string &state, StateValue value) {
	EventStep step = Op(EventOp::SetState);
	// The type of an expression is the index of the value's kind, so literal and type agree by
	// construction. A write of the wrong kind, such as a bool to "n", is then refused for its
	// target's sake.
	step.values[state].type = value.index();
	step.values[state].literal = std::move(value);
	return step;
}

TEST(RetainedState, ValueKindsFollowTheVariantsOrder) {
	// The index is the declared kind: a string literal must not become the bool.
	EXPECT_EQ(StateValue(1.5).index(), 0u);
	EXPECT_EQ(StateValue(true).index(), 1u);
	EXPECT_EQ(StateValue("abc").index(), 2u);
	// The implicit conversion is checked apart from the explicit one, since value maps filled from
	// literals rely on it.
	StateValue value = "abc";
	EXPECT_EQ(std::get<std::string>(value), "abc");
}

TEST(RetainedState, CopiesShareTheirMapsUntilOneWrites) {
	State state;
	// Write on a holder that is still null creates its map; on a shared one it first makes a copy
	// of its own.
	state.values.Write()["health"] = 100.0;
	state.revision = 4;
	State copy(state);
	EXPECT_TRUE(copy.values.Shares(state.values));
	EXPECT_EQ(copy.revision, 4u);
	copy.values.Write()["health"] = 50.0;
	EXPECT_FALSE(copy.values.Shares(state.values));
	EXPECT_EQ(std::get<double>(state.values.Read().at("health")), 100.0);
	EXPECT_EQ(std::get<double>(copy.values.Read().at("health")), 50.0);

	// A null holder reads as the one empty value, shared by every holder of its type.
	using Counts = SharedOnCopy<std::map<std::string, int>>;
	Counts empty;
	EXPECT_TRUE(empty.Null());
	// The addresses are compared, so a null holder must hand out the one static value and not an
	// equal temporary.
	EXPECT_EQ(&empty.Read(), &Counts::Empty());
	EXPECT_TRUE(state.presentation.Null());
	EXPECT_TRUE(state.presentation.Read().overrides.empty());
}

TEST(RetainedState, ANewStateIsEmptyAndACopySharesEveryHolder) {
	State state;
	// A new state has no model, but its document tables exist and are empty, so they can be read
	// without a null check.
	EXPECT_EQ(state.model, nullptr);
	ASSERT_NE(state.declarations, nullptr);
	ASSERT_NE(state.bindings, nullptr);
	ASSERT_NE(state.dependents, nullptr);
	ASSERT_NE(state.presentationVariables, nullptr);
	ASSERT_NE(state.controls, nullptr);
	ASSERT_NE(state.modelScenes, nullptr);
	EXPECT_TRUE(state.declarations->empty() && state.bindings->empty() && state.dependents->empty());
	for (const bool null : {state.presentation.Null(), state.values.Null(), state.properties.Null(),
	                        state.enabled.Null(), state.readbacks.Null()}) {
		EXPECT_TRUE(null);
	}
	EXPECT_EQ(state.revision, 0u);
	EXPECT_FALSE(state.pendingFullEvaluation);
	EXPECT_TRUE(state.allPropertiesChanged);
	std::vector<velmor::ui::PropertyKey> keys;
	// False means that everything may have changed and the list is not to be relied on; a new
	// state starts that way.
	EXPECT_FALSE(state.TakeChangedProperties(keys));

	std::string resetError;
	ASSERT_TRUE(state.Reset(Declared(), resetError)) << resetError;
	// The holders have to be non-null before the copy is made, so that sharing them means pointing
	// at the same map.
	state.presentation.Write();
	state.properties.Write()[{"w", "left"}] = velmor::ui::Value();
	state.enabled.Write()["w"] = true;
	state.readbacks.Write();
	// Taking once ends the "everything changed" condition left by the reset, so the key noted next
	// is listed by itself.
	state.TakeChangedProperties(keys);
	state.NoteChanged({"w", "left"});
	ASSERT_EQ(state.changedProperties.size(), 1u);
	// The count before the copy exists; the block below ends the copy's life so that the count can
	// be seen to go back.
	const long values = state.values.UseCount();
	{
		const State copy(state);
		// The document tables share the model's ownership, so identity is what a copy keeps.
		EXPECT_EQ(copy.model, state.model);
		// The tables have different types, so their addresses are compared as plain pointers.
		const void *const tables[][2] = {{copy.declarations.get(), state.declarations.get()},
		                                 {copy.bindings.get(), state.bindings.get()},
		                                 {copy.dependents.get(), state.dependents.get()},
		                                 {copy.presentationVariables.get(), state.presentationVariables.get()},
		                                 {copy.controls.get(), state.controls.get()},
		                                 {copy.modelScenes.get(), state.modelScenes.get()}};
		for (const auto &pair : tables) {
			EXPECT_EQ(pair[0], pair[1]);
		}
		for (const bool shared : {copy.presentation.Shares(state.presentation), copy.values.Shares(state.values),
		                          copy.properties.Shares(state.properties), copy.enabled.Shares(state.enabled),
		                          copy.readbacks.Shares(state.readbacks)}) {
			EXPECT_TRUE(shared);
		}
		EXPECT_EQ(state.values.UseCount(), values + 1);
		EXPECT_EQ(copy.changedProperties, state.changedProperties);
		// The list of changed keys is not shared: the copy has equal contents in a buffer of its
		// own.
		EXPECT_NE(copy.changedProperties.data(), state.changedProperties.data());
	}
	EXPECT_EQ(state.values.UseCount(), values);
}

TEST(RetainedState, SetWritesOnlyDeclaredValuesOfTheirKindAndOwner) {
	State state;
	std::string resetError;
	ASSERT_TRUE(state.Reset(Declared(), resetError)) << resetError;
	// The four are "n", "b", "cv" and "vw"; sourced states hold their initial value until a source
	// sets them.
	EXPECT_EQ(state.values.Read().size(), 4u);
	const struct {
		StateValues values;
		bool fromSources;
		const char *message; // empty: accepted
	} cases[] = {
	    {{{"x", 1.0}}, false, "Unknown state variable 'x'"},
	    {{{"n", true}}, false, "Invalid state type/value for 'n'"},
	    {{{"n", NaN}}, false, "Invalid state type/value for 'n'"},
	    {{{"n", 2.0}, {"cv", 1.0}}, false, "State source ownership mismatch for 'cv'"},
	    {{{"n", 2.0}}, true, "State source ownership mismatch for 'n'"},
	    {{{"n", 2.0}, {"b", true}}, false, ""},
	    {{{"cv", 0.5}, {"vw", 1.5}}, true, ""},
	};
	for (const auto &c : cases) {
		// Each case works on its own copy, so the starting values and the revision are the same
		// for all of them.
		State copy = state;
		// The old text must be replaced on a refusal and cleared on success.
		std::string error = "stale";
		const bool accepted = copy.Set(c.values, error, c.fromSources);
		EXPECT_EQ(error, c.message);
		EXPECT_EQ(accepted, error.empty()) << c.message;
		EXPECT_EQ(copy.revision, state.revision + (accepted ? 1u : 0u)) << c.message;
		// Once accepted, the same values would change nothing. After a refusal the answer is still
		// true, also for values that Set does not accept.
		EXPECT_EQ(copy.WouldChange(c.values, c.fromSources), !accepted) << c.message;
		for (const auto &[name, value] : c.values) {
			const auto found = copy.values.Read().find(name);
			if (accepted) {
				// An accepted name is declared, so the lookup has found it; a refused one such as
				// "x" may be absent and is compared against end first.
				EXPECT_EQ(found->second, value);
			} else if (found != copy.values.Read().end()) {
				// In the case of "n" and "cv" the value for "n" was valid by itself, yet it must
				// stay at 1: one bad entry holds back the whole map.
				EXPECT_EQ(found->second, state.values.Read().at(name)) << name;
			}
		}
		// The original shares nothing the copy wrote.
		EXPECT_EQ(std::get<double>(state.values.Read().at("n")), 1.0);
	}
	// Both maps in one step, one revision; a refusal in either applies neither.
	std::string error;
	// The second map holds the sources' values, and "n" belongs to the application, so the valid 3
	// in the first map is dropped along with it.
	EXPECT_FALSE(state.SetCombined({{"n", 3.0}}, {{"n", 4.0}}, error));
	EXPECT_EQ(error, "State source ownership mismatch for 'n'");
	EXPECT_EQ(std::get<double>(state.values.Read().at("n")), 1.0);
	ASSERT_TRUE(state.SetCombined({{"n", 3.0}}, {{"cv", 4.0}}, error)) << error;
	// The reset gave revision 1 and the two maps together add one, not two. The refused call added
	// none.
	EXPECT_EQ(state.revision, 2u);
	EXPECT_FALSE(state.WouldChange({{"n", 3.0}}, false));
	// Without a model nothing is declared.
	State empty;
	EXPECT_FALSE(empty.Set({{"n", 1.0}}, error, false));
	EXPECT_EQ(error, "Unknown state variable 'n'");
}

EventStep If(bool condition, std::vector<EventStep> then, std::vector<EventStep> otherwise) {
	EventStep step = Op(EventOp::If);
	step.condition.literal = condition;
	// 1 is the index of bool among the value kinds, which a condition has to be.
	step.condition.type = 1;
	step.thenSteps = std::move(then);
	step.elseSteps = std::move(otherwise);
	return step;
}

TEST(RetainedState, EventsRunTheirStepsOnCopiesOrNotAtAll) {
	// "e" writes, plays, invokes two actions and moves the focus twice, so its budget, order and
	// last-focus rules can be told apart. "late" reaches it through a call after a write of its
	// own, and "loop" calls itself under another letter case.
	const auto model = Declared({{"e", {Write("n", 5.0), Op(EventOp::PlayTimeline, "t"), Op(EventOp::Action, "a1"),
	                                    Op(EventOp::Focus, "x"), Op(EventOp::Focus, "y"), Op(EventOp::Action, "a2")}},
	                          {"empty", {}},
	                          {"late", {Write("n", 6.0), Op(EventOp::Call, "e")}},
	                          {"lost", {Op(EventOp::PlayTimeline, "u")}},
	                          {"bad", {Write("n", true)}},
	                          {"loop", {Op(EventOp::Call, "LOOP")}},
	                          {"branch",
	                           {If(true, {Write("n", 7.0)}, {Write("n", 8.0)}), If(false, {Op(EventOp::Call, "e")}, {})}}});
	State state;
	std::string resetError;
	ASSERT_TRUE(state.Reset(model, resetError)) << resetError;
	Motion motion;
	motion.Reset(model);
	std::string error;
	// Accepts "a1" and refuses "a2", so the refusal comes after one action has already passed.
	const auto refuses = [](const ActionInvocation &invocation, std::string &) { return invocation.action != "a2"; };
	const struct {
		const char *event;
		double time;
		uint32_t budget;
		bool reject;
		const char *message;
	} cases[] = {
	    {"e", NaN, 2, false, "Invalid event time or application action budget"},
	    {"e", -1.0, 2, false, "Invalid event time or application action budget"},
	    {"e", 1.0, 257, false, "Invalid event time or application action budget"},
	    {"E ", 1.0, 2, false, "Unknown event 'E '"},
	    {"e", 1.0, 1, false, "Event 'e': Event application action budget exceeded"},
	    {"e", 1.0, 2, true, "Application action validation rejected 'a2'"},
	    {"late", 1.0, 1, false, "Event 'late': Event 'e': Event application action budget exceeded"},
	    {"lost", 1.0, 2, false, "Event 'lost': Unknown event timeline 'u'"},
	    {"bad", 1.0, 2, false, "Event 'bad': Invalid state type/value for 'n'"},
	};
	std::string loop;
	// Each level of call puts its event's name in front of the message, as "late" does with "e".
	// With 32 levels open, the next call is refused and the name stands 32 times.
	for (int i = 0; i < 32; i++) {
		loop += "Event 'loop': ";
	}
	loop += "Event call/branch depth exceeded 32";
	EventResult looped;
	EXPECT_FALSE(velmor::ui::EvaluateEvent(*model, state, motion, "loop", 1.0, looped, error, nullptr, 2));
	EXPECT_EQ(error, loop);
	EventResult branched;
	// The first branch writes 7 and skips the 8; the second takes its empty alternative. Had it
	// called "e", that event's two actions would have failed the budget of 0.
	ASSERT_TRUE(velmor::ui::EvaluateEvent(*model, state, motion, "branch", 1.0, branched, error, nullptr, 0)) << error;
	EXPECT_EQ(branched.stateWrites, (StateValues{{"n", 7.0}}));
	for (const auto &c : cases) {
		EventResult result;
		// A marker: a failed evaluation must leave the caller's result as it was, so the old focus
		// has to survive.
		result.focus = "kept";
		// The budget counts application actions. "e" has two, so 1 is too few and 2 gets as far as
		// the validator; 257 is refused as a budget before any step runs.
		EXPECT_FALSE(velmor::ui::EvaluateEvent(*model, state, motion, c.event, c.time, result, error,
		                                       c.reject ? velmor::ui::ActionValidator(refuses) : nullptr, c.budget));
		EXPECT_EQ(error, c.message);
		EXPECT_EQ(result.focus, "kept") << c.message;
		EXPECT_TRUE(result.stateWrites.empty()) << c.message;
	}
	EventResult result;
	std::vector<std::string> validated;
	const auto accepts = [&](const ActionInvocation &invocation, std::string &) {
		validated.push_back(invocation.action);
		return true;
	};
	// Event names match without regard to case, though "E " with a space does not. Time 0 and a
	// budget of 256 are at the edges of what is accepted.
	ASSERT_TRUE(velmor::ui::EvaluateEvent(*model, state, motion, "E", 0.0, result, error, accepts, 256)) << error;
	// The validator sees the actions in the order of their steps.
	EXPECT_EQ(validated, (std::vector<std::string>{"a1", "a2"}));
	EXPECT_EQ(result.stateWrites, (StateValues{{"n", 5.0}}));
	// The write landed in the result's own state. The caller's still reads 1, and taking over the
	// result is up to the caller.
	EXPECT_EQ(std::get<double>(result.state.values.Read().at("n")), 5.0);
	EXPECT_EQ(std::get<double>(state.values.Read().at("n")), 1.0);
	EXPECT_TRUE(result.motion.IsPlaying("t"));
	EXPECT_FALSE(motion.IsPlaying("t"));
	// The event asks for "x" and then "y"; the last request wins.
	EXPECT_EQ(result.focus, "y");
	ASSERT_EQ(result.actions.size(), 2u);
	EXPECT_EQ(result.actions[0].action, "a1");
	EXPECT_EQ(result.actions[0].operation, "op.a1");
	EXPECT_EQ(result.actions[0].arguments, (std::map<std::string, StateValue>{{"level", 2.0}}));
	EXPECT_TRUE(result.actions[1].arguments.empty());
	// An empty program gives the state as it was and the motion at the event's time.
	ASSERT_TRUE(velmor::ui::EvaluateEvent(*model, state, motion, "empty", 2.5, result, error, nullptr, 0)) << error;
	EXPECT_EQ(result.motion.now, 2.5);
	EXPECT_TRUE(result.stateWrites.empty() && result.actions.empty() && result.focus.empty());
	EXPECT_EQ(result.state.revision, state.revision);

	// An input is given exactly when the action declares one, of its type, and its arguments read it.
	ActionInvocation invocation;
	const StateValue input = 1.0;
	// "a2" declares no input, so giving one is refused just as leaving out a declared one is.
	EXPECT_FALSE(model->ResolveAction("a2", {}, invocation, error, {}, &input));
	EXPECT_EQ(error, "Action 'a2' requires exactly its declared invocation input");
	velmor::ui::Action &typed = model->actions["typed"];
	typed.operation = "op.typed";
	// 0 is the index of the number kind, so the bool below does not fit.
	typed.input = 0;
	typed.arguments["level"].input = true;
	const StateValue flag = true;
	const StateValue huge = 1e300;
	// No input, one of the wrong kind, and a number outside the accepted range. The cast gives the
	// list a single element type, which nullptr alone would not.
	for (const StateValue *given : {static_cast<const StateValue *>(nullptr), &flag, &huge}) {
		EXPECT_FALSE(model->ResolveAction("typed", {}, invocation, error, {}, given));
		EXPECT_EQ(error, "Action 'typed' requires exactly its declared invocation input");
	}
	ASSERT_TRUE(model->ResolveAction("typed", {}, invocation, error, {}, &input)) << error;
	EXPECT_EQ(invocation.arguments, (std::map<std::string, StateValue>{{"level", 1.0}}));
	// Cleared, so that a failed lookup which filled in the action's name would be noticed.
	invocation = ActionInvocation();
	EXPECT_FALSE(model->ResolveAction("a3", {}, invocation, error, {}, nullptr));
	EXPECT_EQ(error, "Unknown action descriptor 'a3'");
	EXPECT_TRUE(invocation.action.empty());
}

// Steps and action arguments are evaluated against the working state: a write is seen by the
// steps after it, and a run-time fault refuses the whole event.
TEST(RetainedState, EventExpressionsReadTheWorkingState) {
	// "e" raises "n" from 3 to 4 and then asks whether it is above 3. The stored state holds
	// exactly 3, so the action runs only if the condition sees the write made before it.
	const std::string page = R"({"format": "retained-ui", "version": 1, "id": "t",
	  "state": {"n": {"type": "number", "initial": 3}, "d": {"type": "number", "initial": 0}},
	  "root": {"id": "page", "type": "group"},
	  "actions": {"go": {"operation": "go", "arguments": {"twice": {"op": "*", "args": [{"state": "n"}, 2]},
	    "text": {"op": "numberText", "args": [{"state": "n"}], "decimals": 1}}}},
	  "events": {
	    "e": [{"op": "setState", "values": {"n": {"op": "+", "args": [{"state": "n"}, 1]}}},
	          {"op": "if", "condition": {"op": ">", "args": [{"state": "n"}, 3]},
	           "then": [{"op": "action", "action": "go"}]}],
	    "bad": [{"op": "setState", "values": {"n": {"op": "/", "args": [1, {"state": "d"}]}}}]}})";
	velmor::ui::Document document;
	std::vector<velmor::ui::Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(page, diagnostics)) << diagnostics[0].path << ": " << diagnostics[0].message;
	const DocumentModel &model = document.Model();
	State state;
	std::string resetError;
	ASSERT_TRUE(state.Reset(document.SharedModel(), resetError)) << resetError;
	Motion motion;
	motion.Reset(model);
	EventResult result;
	std::string error;
	ASSERT_TRUE(velmor::ui::EvaluateEvent(model, state, motion, "e", 0.0, result, error, nullptr, 4)) << error;
	EXPECT_EQ(result.stateWrites, (StateValues{{"n", 4.0}}));
	ASSERT_EQ(result.actions.size(), 1u);
	// Both arguments use the written 4: 2 * 4 = 8, and 4 shown with one decimal.
	EXPECT_EQ(result.actions[0].arguments,
	          (std::map<std::string, StateValue>{{"twice", 8.0}, {"text", std::string("4.0")}}));
	EventResult refused;
	// The document loads although "d" starts at 0, because the division is evaluated when the
	// event runs.
	EXPECT_FALSE(velmor::ui::EvaluateEvent(model, state, motion, "bad", 0.0, refused, error, nullptr, 4));
	EXPECT_EQ(error, "Event 'bad': Division or remainder by zero");
	EXPECT_TRUE(refused.stateWrites.empty());
	ActionInvocation invocation;
	// Resolved directly against the stored state, where "n" is still 3, so the result is 6 and not
	// 8.
	ASSERT_TRUE(model.ResolveAction("go", state.values.Read(), invocation, error, {}, nullptr)) << error;
	EXPECT_EQ(invocation.arguments.at("twice"), StateValue(6.0));
	EXPECT_FALSE(model.ResolveAction("go", {}, invocation, error, {}, nullptr));
	EXPECT_EQ(error, "Action 'go' argument 'text': Missing state variable 'n'");
	// The failed call leaves the invocation with the arguments of the one before.
	EXPECT_EQ(invocation.arguments.at("twice"), StateValue(6.0));
}

// The least of "n" and itself over a full binary tree of 2^levels - 1 nodes.
velmor::ui::Expression Least(int levels) {
	// Each level doubles the leaves, so 17 levels make 2^17 - 1 = 131,071 nodes. The leaves all
	// read "n", and so the result is "n" whatever the size.
	velmor::ui::Expression node;
	if (levels <= 1) {
		node.state = "n";
		return node;
	}
	node.op = "min";
	node.args = {Least(levels - 1), Least(levels - 1)};
	return node;
}

// One step may evaluate a tree as large as a document's whole expression budget or play a timeline
// of many keys, and calls fan out within the step limit: one evaluation stops once the nodes its
// expressions visit and the keys of the tracks its plays copy pass 2^21.
TEST(RetainedState, EventWorkIsBounded) {
	// A timeline of one track of 131,070 keys: with its track, as costly as the expression.
	velmor::ui::Track track;
	track.node = "w";
	track.property = "width";
	track.keys.resize(131070);
	// The keys have to follow one another in time; 1 ms apart, the last stands at 131,069, within
	// the duration of 131,070.
	for (size_t i = 0; i < track.keys.size(); i++) {
		track.keys[i].atMs = static_cast<double>(i);
	}
	for (const bool play : {false, true}) {
		for (const int fanOut : {4, 5, 12}) {
			// e0 calls e1 twice, ..., and the last one writes an expression of 131,071 nodes or
			// plays the long timeline.
			std::map<std::string, std::vector<EventStep>> events;
			// Each event in the chain calls the next twice, so a handful of events run the last
			// one 2^fanOut times.
			for (int i = 0; i < fanOut; i++) {
				const std::string next = "e" + std::to_string(i + 1);
				events["e" + std::to_string(i)] = {Op(EventOp::Call, next), Op(EventOp::Call, next)};
			}
			EventStep write = Op(EventOp::SetState);
			write.values["n"] = Least(17);
			events["e" + std::to_string(fanOut)] = {play ? Op(EventOp::PlayTimeline, "long") : write};
			const auto model = Declared(events);
			velmor::ui::Timeline timeline;
			timeline.id = "long";
			timeline.durationMs = 131070.0;
			timeline.tracks = {track};
			// Added before the reset, so the state and the motion both start from a model that has
			// the long timeline.
			model->timelines.push_back(timeline);
			State state;
			std::string error;
			ASSERT_TRUE(state.Reset(model, error)) << error;
			Motion motion;
			motion.Reset(*model);
			EventResult result;
			// 2^fanOut steps of 131,071 each: 16 are within the bound, 32 and more past it.
			const bool within = fanOut == 4;
			EXPECT_EQ(velmor::ui::EvaluateEvent(*model, state, motion, "e0", 0.0, result, error, nullptr, 0), within)
			    << fanOut << " " << play;
			if (within) {
				EXPECT_TRUE(play ? result.motion.IsPlaying("long") : result.stateWrites == (StateValues{{"n", 1.0}}))
				    << error;
			} else {
				// Both kinds of work are bounded, but the message names the kind that ran over, so
				// the search depends on the variant.
				EXPECT_NE(error.find(play ? "Event work budget exceeded" : "Expression work budget exceeded"),
				          std::string::npos)
				    << error;
				EXPECT_TRUE(result.stateWrites.empty() && !result.motion.IsPlaying("long"));
			}
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

// Timeline playback: a model built in place, so each case shows one rule of playback.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/TempDir.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/Motion.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::CancelPolicy;
using velmor::ui::DocumentModel;
using velmor::ui::Easing;
using velmor::ui::Keyframe;
using velmor::ui::Motion;
using velmor::ui::MotionValueMap;
using velmor::ui::MotionValues;
using velmor::ui::PropertyKey;
using velmor::ui::Timeline;
using velmor::ui::Track;
using velmor::ui::Value;
using velmor::ui::ValueType;

Value Px(double x) {
	Value v;
	v.kind = ValueType::Length;
	v.unit = "px";
	v.components[0] = x;
	return v;
}

// A straight ramp between two keys. With the default easing the tests expect linear progress, so a
// value can be read off the elapsed share of the time.
Track Ramp(const char *node, const char *property, double from, double to, double atMs) {
	Track track;
	track.node = node;
	track.property = property;
	track.keys = {Keyframe{0.0, Px(from), Easing{}}, Keyframe{atMs, Px(to), Easing{}}};
	return track;
}

// A timeline is listed as completed when it names a completion event, so the default names one and
// "quiet" clears it.
Timeline Line(const char *id, double durationMs, std::vector<Track> tracks, const char *complete = "done",
              uint32_t iterations = 1, bool essential = false) {
	Timeline t;
	t.id = id;
	t.durationMs = durationMs;
	t.iterations = iterations;
	t.essential = essential;
	t.complete = complete;
	t.tracks = std::move(tracks);
	return t;
}

// Boxes "a" and "b", each with a left and a top of 0px.
std::shared_ptr<const DocumentModel> Model() {
	auto model = std::make_shared<DocumentModel>();
	model->root.id = "page";
	for (const char *id : {"a", "b"}) {
		velmor::ui::Node node;
		node.id = id;
		node.properties["left"] = Px(0.0);
		node.properties["top"] = Px(0.0);
		model->root.children.push_back(node);
	}
	// The first four all animate the left of "a" and so compete for it; "keep" runs on "b" and is
	// the essential one, which lets reduced motion be seen on both kinds.
	model->timelines = {
	    Line("slide", 1000.0, {Ramp("a", "left", 0.0, 100.0, 1000.0)}),
	    Line("twice", 1000.0, {Ramp("a", "left", 0.0, 100.0, 1000.0)}, "done", 2),
	    Line("both", 1000.0, {Ramp("a", "left", 0.0, 10.0, 1000.0), Ramp("a", "top", 0.0, 10.0, 1000.0)}),
	    Line("quiet", 500.0, {Ramp("a", "left", 0.0, 50.0, 500.0)}, ""),
	    Line("keep", 1000.0, {Ramp("b", "left", 0.0, 100.0, 1000.0)}, "done", 1, true),
	};
	// Comes after the children have been added, so that the index covers them.
	model->IndexNodes();
	return model;
}

// Reads the combined view: the animated value where there is one, else the value the document
// declares.
double Left(const Motion &motion, const char *node = "a") {
	return motion.Values().at({node, "left"}).components[0];
}

// Taking the list also empties it, so two calls in a row separate the changes of two steps.
std::vector<PropertyKey> Changed(Motion &motion) {
	std::vector<PropertyKey> keys;
	EXPECT_TRUE(motion.TakeChanged(keys));
	return keys;
}

TEST(RetainedMotion, PlaysTracksAtTheirKeyframesAndOnlyForward) {
	Motion motion;
	motion.Reset(Model());
	std::vector<PropertyKey> keys;
	EXPECT_FALSE(motion.TakeChanged(keys)); // a reset changed everything
	EXPECT_TRUE(motion.TakeChanged(keys));
	// An unknown timeline is refused before the clock moves: the time stays 0 and not 5.
	EXPECT_FALSE(motion.Play("missing", 5.0));
	EXPECT_EQ(motion.now, 0.0);

	ASSERT_TRUE(motion.Play("slide", 10.0));
	EXPECT_TRUE(Changed(motion).empty()); // playing writes nothing by itself
	// Play and Advance take seconds and keyframes milliseconds. 0.25 s after the start is 250 of
	// 1000 ms, a quarter of the way to 100.
	motion.Advance(10.25);
	EXPECT_DOUBLE_EQ(Left(motion), 25.0);
	EXPECT_EQ(Changed(motion), (std::vector<PropertyKey>{{"a", "left"}}));
	// The same time, an earlier one and a NaN are each ignored: no change is noted and the clock
	// stays.
	for (const double again : {10.25, 9.0, std::nan("")}) {
		motion.Advance(again);
		EXPECT_TRUE(Changed(motion).empty()) << again;
		EXPECT_EQ(motion.now, 10.25);
	}
	motion.Advance(11.0);
	EXPECT_EQ(Left(motion), 100.0);
	EXPECT_FALSE(motion.IsPlaying("slide"));
	// Taking the completed names empties the list, so a caller sees each completion once.
	EXPECT_EQ(motion.TakeCompleted(), std::vector<std::string>{"slide"});
	EXPECT_TRUE(motion.TakeCompleted().empty());
	// The value holds once playback ended; a key only in the override map is not visible.
	motion.Advance(20.0);
	EXPECT_EQ(Left(motion), 100.0);
	const MotionValues values = motion.Values();
	EXPECT_EQ(values.find({"a", "width"}), values.end());
	// The nodes declare no width, so find and at must agree that it is missing.
	EXPECT_THROW(values.at({"a", "width"}), std::out_of_range);
	size_t overridden = 0;
	// Iterating visits all four declared properties and tells which come from an animation: the
	// left of "a" and no other.
	for (MotionValues::const_iterator it = values.begin(); it != values.end(); ++it) {
		overridden += it.overridden ? 1 : 0;
	}
	EXPECT_EQ(overridden, 1u);
	EXPECT_EQ(values.size(), 4u);
}

TEST(RetainedMotion, FollowsItsPlaybackRules) {
	struct Case {
		const char *name;
		void (*run)(Motion &);
	};
	const Case cases[] = {
	    {"the first iteration continues from the current value, later ones from the authored first key",
	     [](Motion &m) {
		     m.Play("quiet", 0.0);
		     m.Advance(1.0); // a.left stands at 50
		     // Starts from the 50 that "quiet" left, so a quarter of the way is 50 + 0.25 * (100 -
		     // 50) = 62.5 and not 25.
		     m.Play("twice", 1.0);
		     m.Advance(1.25);
		     EXPECT_DOUBLE_EQ(Left(m), 62.5);
		     m.Advance(2.5);
		     EXPECT_DOUBLE_EQ(Left(m), 50.0); // 500 ms into the second iteration
		     m.Advance(3.0);
		     EXPECT_EQ(Left(m), 100.0);
		     EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"twice"});
	     }},
	    {"a timeline without a completion event is not listed",
	     [](Motion &m) {
		     m.Play("quiet", 0.0);
		     m.Advance(0.5);
		     EXPECT_FALSE(m.IsPlaying("quiet"));
		     EXPECT_TRUE(m.TakeCompleted().empty());
	     }},
	    {"a timeline that loses every property to another never completes",
	     [](Motion &m) {
		     m.Play("slide", 0.0);
		     // "both" takes over the left of "a", the one property "slide" had, so "slide" stops
		     // on the spot and is not listed later.
		     m.Play("both", 0.5);
		     EXPECT_FALSE(m.IsPlaying("slide"));
		     m.Advance(2.0);
		     EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"both"});
	     }},
	    {"cancelling to the base restores it and completes nothing",
	     [](Motion &m) {
		     m.Play("slide", 0.0);
		     m.Advance(0.5);
		     Changed(m);
		     EXPECT_TRUE(m.Cancel("slide", CancelPolicy::Base, 0.5));
		     EXPECT_EQ(Left(m), 0.0);
		     EXPECT_EQ(Changed(m), (std::vector<PropertyKey>{{"a", "left"}}));
		     // Well past the time at which "slide" would have ended, to show that a cancelled
		     // timeline completes nothing later.
		     m.Advance(5.0);
		     EXPECT_TRUE(m.TakeCompleted().empty());
		     EXPECT_FALSE(m.Cancel("missing", CancelPolicy::Hold, 5.0));
	     }},
	    {"cancelling and holding keeps the value",
	     [](Motion &m) {
		     m.Play("slide", 0.0);
		     m.Advance(0.5);
		     EXPECT_TRUE(m.Cancel("slide", CancelPolicy::Hold, 0.5));
		     EXPECT_DOUBLE_EQ(Left(m), 50.0);
		     EXPECT_FALSE(m.IsPlaying("slide"));
	     }},
	    {"a pause holds the timeline where it stood",
	     [](Motion &m) {
		     m.Play("slide", 0.0);
		     EXPECT_TRUE(m.Pause("slide", 0.2));
		     m.Advance(4.0);
		     EXPECT_DOUBLE_EQ(Left(m), 20.0);
		     EXPECT_TRUE(m.IsPlaying("slide"));
		     // The 4.8 s of pause do not count: 200 ms had run before it and 300 ms follow, which
		     // makes 500 of 1000. The sum is not exact in binary, hence the tolerance.
		     EXPECT_TRUE(m.Resume("slide", 5.0));
		     m.Advance(5.3);
		     EXPECT_NEAR(Left(m), 50.0, 1e-9);
	     }},
	    {"reduced motion ends what is not essential at once",
	     [](Motion &m) {
		     m.Play("slide", 0.0);
		     m.Play("keep", 0.0);
		     // Jumps "slide" to its final value and completes it, while "keep" goes on because it
		     // is essential.
		     m.SetReducedMotion(true, 0.1);
		     EXPECT_EQ(Left(m), 100.0);
		     EXPECT_FALSE(m.IsPlaying("slide"));
		     EXPECT_TRUE(m.IsPlaying("keep"));
		     EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"slide"});
		     // With reduced motion on, a play ends at once and needs no Advance.
		     m.Play("both", 0.2);
		     EXPECT_EQ(Left(m), 10.0);
		     EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"both"});
		     m.Advance(0.6);
		     EXPECT_DOUBLE_EQ(Left(m, "b"), 60.0);
	     }},
	    {"a timeline ending twice before the list is taken is listed once, and anew once taken or reset",
	     [](Motion &m) {
		     m.SetReducedMotion(true, 0.0);
		     // The second end of "slide" adds no entry, and the name keeps its first place ahead
		     // of "both".
		     m.Play("slide", 0.0);
		     m.Play("both", 0.0);
		     m.Play("slide", 0.0);
		     EXPECT_EQ(m.TakeCompleted(), (std::vector<std::string>{"slide", "both"}));
		     m.Play("slide", 0.0);
		     EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"slide"});
		     m.Play("both", 0.0);
		     // A reset drops completions that were never taken, and the names can then be listed
		     // again.
		     m.Reset(Model());
		     EXPECT_TRUE(m.completedTimelines.empty());
		     m.Play("both", 0.0);
		     m.Advance(2.0);
		     EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"both"});
		     m.Play("both", 2.0);
		     // The move carries the pending completion along with the record of what is listed, so
		     // playing again adds no duplicate. The completions come without an Advance, so
		     // reduced motion stayed on as well.
		     Motion moved = std::move(m);
		     moved.Play("both", 2.0);
		     EXPECT_EQ(moved.TakeCompleted(), std::vector<std::string>{"both"});
		     moved.Play("both", 2.0);
		     EXPECT_EQ(moved.TakeCompleted(), std::vector<std::string>{"both"});
	     }},
	    {"a rollback undoes an advance across a completion",
	     [](Motion &m) {
		     m.Play("slide", 0.0);
		     m.Advance(0.5);
		     // Drained so that the empty change list after the rollback means the undone step left
		     // nothing behind.
		     Changed(m);
		     Motion::Checkpoint checkpoint = m.AdvanceUndoable(2.0);
		     // The completion is taken before the rollback, which still has to bring the playback
		     // back as it was at 0.5.
		     EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"slide"});
		     // The checkpoint is moved in and so is good for one rollback.
		     m.Rollback(std::move(checkpoint));
		     EXPECT_TRUE(m.IsPlaying("slide"));
		     EXPECT_TRUE(m.TakeCompleted().empty());
		     EXPECT_DOUBLE_EQ(Left(m), 50.0);
		     EXPECT_EQ(m.now, 0.5);
		     EXPECT_TRUE(Changed(m).empty());
	     }},
	    {"past its bound the change list says everything changed",
	     [](Motion &m) {
		     m.Play("slide", 0.0);
		     // Each step of 0.1 ms changes the value and adds an entry, though the property is the
		     // same. The steps have to fit into the 1000 ms of "slide", or the last ones would
		     // change nothing.
		     for (int i = 1; i <= static_cast<int>(Motion::MAX_CHANGES) + 1; i++) {
			     m.Advance(i * 0.0001);
		     }
		     // Holds a stale key, to show that the list is cleared when the answer is
		     // "everything". The take after it works normally again.
		     std::vector<PropertyKey> keys{{"x", "y"}};
		     EXPECT_FALSE(m.TakeChanged(keys));
		     EXPECT_TRUE(keys.empty());
		     EXPECT_TRUE(m.TakeChanged(keys));
	     }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Motion motion;
		motion.Reset(Model());
		std::vector<PropertyKey> keys;
		// Uses up the "everything changed" answer that a reset leaves, so a case starts with an
		// empty list.
		motion.TakeChanged(keys);
		c.run(motion);
	}
}

TEST(RetainedMotion, CopiesShareValuesUntilOneWrites) {
	Motion motion;
	motion.Reset(Model());
	motion.Play("slide", 0.0);
	motion.Advance(0.5);
	Motion copy(motion);
	EXPECT_EQ(copy.Values().overrides, motion.Values().overrides);
	// The model, timeline index and both value maps are shared; playback is the copy's own.
	EXPECT_EQ(copy.model, motion.model);
	EXPECT_EQ(copy.timelines, motion.timelines);
	EXPECT_EQ(copy.baseValues, motion.baseValues);
	EXPECT_EQ(motion.animatedValues.use_count(), 2);
	ASSERT_EQ(copy.playing.size(), 1u);
	// The addresses of the tracks differ, so advancing the copy cannot move the original's
	// playback.
	EXPECT_NE(&copy.playing.begin()->second.track, &motion.playing.begin()->second.track);
	EXPECT_EQ(copy.now, motion.now);
	{
		Motion writer(motion);
		// Asking for the writable map separates the writer from the shared one. The two remaining
		// owners are the original and the first copy.
		writer.Writable()[{"w", "left"}] = Value();
		EXPECT_NE(writer.animatedValues, motion.animatedValues);
		EXPECT_EQ(motion.animatedValues.use_count(), 2);
	}
	// A released copy leaves the others their shares.
	EXPECT_EQ(motion.timelines.use_count(), 2);
	// Advancing writes, so the copy separates here: it goes on to 100 while the original stays at
	// 50.
	copy.Advance(1.0);
	EXPECT_NE(copy.Values().overrides, motion.Values().overrides);
	EXPECT_DOUBLE_EQ(Left(motion), 50.0);
	EXPECT_EQ(Left(copy), 100.0);
	Motion moved(std::move(copy));
	EXPECT_EQ(Left(moved), 100.0);
	// A moved-from motion can still be asked: it reads as empty and refuses to play, since its
	// model and timelines are gone.
	EXPECT_TRUE(copy.Values().primary->empty());
	EXPECT_FALSE(copy.Play("slide", 0.0));
}

// The demo intro sampled through playback equals the float64 reference bit for bit.
TEST(RetainedMotion, TheDemoIntroAgreesWithTheReference) {
	const std::string page = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui";
	FILE *in = std::fopen(page.c_str(), "rb");
	ASSERT_NE(in, nullptr);
	std::string text;
	char chunk[4096];
	for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), in)) > 0;) {
		text.append(chunk, n);
	}
	std::fclose(in);
	velmor::ui::Document document;
	std::vector<velmor::ui::Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(text, diagnostics));
	// At 0 nothing is sampled yet: the play itself writes nothing.
	const std::vector<double> times = {1.0, 37.5, 75.0, 150.0, 225.0, 299.0, 300.0};
	// The reference values come from a script run on the same page file. The paths are quoted for
	// the shell, as they may hold spaces.
	std::string command = "/usr/bin/python3 -B " +
	                      ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/retained/motion_reference.py") +
	                      " " + ShellQuote(page) + " intro";
	for (const double ms : times) {
		// to_string writes six decimals, enough for each of these times to be read back as the
		// same number. The lookup below relies on that, because the time is part of the key.
		command += " " + std::to_string(ms);
	}
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::map<std::pair<std::string, double>, std::array<double, 5>> reference;
	char line[1024];
	while (std::fgets(line, sizeof(line), pipe) != nullptr) {
		char node[64], property[64], unit[16], text2[16];
		double ms = 0.0;
		int kind = 0;
		std::array<double, 5> c{};
		// The widths are one less than the buffers, to leave room for the terminator. Lines that
		// do not give all 11 fields are skipped, and the size check below notices if one was
		// needed.
		if (std::sscanf(line, "%63[^\t]\t%63[^\t]\t%lf\t%d\t%15[^\t]\t%15[^\t]\t%lf,%lf,%lf,%lf,%lf", node, property, &ms,
		                &kind, unit, text2, &c[0], &c[1], &c[2], &c[3], &c[4]) == 11) {
			reference[{std::string(node) + "." + property, ms}] = c;
		}
	}
	ASSERT_EQ(pclose(pipe), 0);
	// Two animated properties at each of the seven times make 14 entries. Without this check a
	// missing one would be read as zeros.
	ASSERT_EQ(reference.size(), times.size() * 2);
	int exact = 0;
	for (const double ms : times) {
		Motion motion;
		motion.Reset(document.SharedModel());
		// The reference samples the authored keys: start the play from the authored first values.
		std::string error;
		// A first iteration starts from the current value, which need not be the authored first
		// key, so the values at 0 are written before playing.
		ASSERT_TRUE(motion.WriteValues(motion.Scrub("intro", 0.0), error)) << error;
		ASSERT_TRUE(motion.Play("intro", 0.0));
		motion.Advance(ms / 1000.0);
		for (const char *property : {"transform", "background-color"}) {
			const Value got = motion.Values().at({"panel", property});
			const std::array<double, 5> &want = reference[{std::string("panel.") + property, ms}];
			// Elapsed time comes back from seconds: compare through the same sum the engine takes.
			const double elapsed = (ms / 1000.0) * 1000.0;
			// Dividing by 1000 and multiplying again may not give the same number back, and then
			// the engine sampled a slightly different time than the reference did.
			exact += elapsed == ms ? 1 : 0;
			if (elapsed == ms) {
				// Compares the bytes, so even the sign of a zero or the last bit of a component
				// has to agree.
				EXPECT_EQ(std::memcmp(got.components.data(), want.data(), sizeof(want)), 0) << property << " " << ms;
			} else {
				for (size_t i = 0; i < 5; i++) {
					EXPECT_NEAR(got.components[i], want[i], 1e-9) << property << " " << ms;
				}
			}
		}
	}
	// Makes sure that at least one time went through the bytewise comparison; with tolerances
	// alone the test would prove less than it claims.
	EXPECT_GT(exact, 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
