// Running a page's events: the time and budget checks, folded names, call and branch depth, the
// step budget, setState reading the state before the step, action budgets and validation, all or
// nothing for the caller's result, timeline steps at the event time, presentation writes seen by
// later steps, and how actions resolve their input and arguments.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/EventEvaluation.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ActionInvocation;
using velmor::ui::CancelPolicy;
using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::DocumentModel;
using velmor::ui::EvaluateEvent;
using velmor::ui::EventOp;
using velmor::ui::EventProgram;
using velmor::ui::EventResult;
using velmor::ui::EventStep;
using velmor::ui::Expression;
using velmor::ui::Motion;
using velmor::ui::State;
using velmor::ui::StateValue;
using velmor::ui::StateValues;

// Loads one small page, puts hand-built event programs into a copy of its model and runs them
// through EvaluateEvent. The page is loaded first, its shared model then resets the state and the
// motion, and programs are added before they are run. A run takes that state and motion as its
// starting point and puts its outcome in an EventResult, so a test that needs one event to follow
// another copies the result back itself. The last test drops the hand-built page and compares
// printed outcomes with those streamed by a Python process.
const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "test.events",
  "state": {"a": {"type": "number", "initial": 1}, "b": {"type": "number", "initial": 2},
    "flag": {"type": "boolean", "initial": false}},
  "presentationVariables": {"glow": {"type": "vector4", "initial": [1, 0.8, 0.2, 1]}},
  "actions": {"go": {"operation": "session.menu", "arguments": {"volume": {"state": "a"}, "command": "go"}},
    "plain": {"operation": "session.menu", "arguments": {}},
    "typed": {"operation": "session.menu", "input": "number", "arguments": {"x": {"input": "value"}}}},
  "timelines": [{"id": "blink", "durationMs": 1000, "tracks": [{"node": "box", "property": "opacity",
    "keys": [{"atMs": 0, "value": {"type": "number", "value": 0}}, {"atMs": 1000, "value": {"type": "number", "value": 1}}]}]}],
  "root": {"id": "page", "type": "group", "children": [{"id": "box", "type": "group",
    "properties": {"opacity": {"type": "number", "value": 0.5}}}]},
  "aliases": {"menu::highlight": {"variable": "glow"}, "box::fade": {"node": "box", "property": "opacity"}}})";

Expression Number(double x) {
	Expression e;
	e.literal = x;
	return e;
}

// The type numbers used here are 0 for a number and 1 for a boolean, so a read of a state that is
// not a number has to pass its type.
Expression Read(const std::string &state, uint64_t type = 0) {
	Expression e;
	e.state = state;
	e.type = type;
	return e;
}

// The type is that of the result, not of the operands: "==" over two numbers passes 1, for a
// boolean.
Expression Op(const std::string &op, std::vector<Expression> args, uint64_t type) {
	Expression e;
	e.op = op;
	e.args = std::move(args);
	e.type = type;
	return e;
}

EventStep Step(EventOp op, const std::string &target = "") {
	EventStep step;
	step.op = op;
	step.target = target;
	return step;
}

// The op is not set here, so this helper relies on a default-constructed EventStep being a
// setState step.
EventStep SetState(std::map<std::string, Expression> values) {
	EventStep step;
	step.values = std::move(values);
	return step;
}

EventStep If(Expression condition, std::vector<EventStep> then, std::vector<EventStep> otherwise = {}) {
	EventStep step = Step(EventOp::If);
	step.condition = std::move(condition);
	step.thenSteps = std::move(then);
	step.elseSteps = std::move(otherwise);
	return step;
}

// The model is a copy, so Add can change it, while the state and the motion stay tied to the model
// the document shares. The added events are therefore known only to the model that Run passes.
struct Page {
	Document document;
	DocumentModel model;
	State state;
	Motion motion;

	// A constructor cannot use the ASSERT macros, which return from the function. A page that
	// fails to load is therefore reported, and the test goes on.
	Page() {
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(PAGE, diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		model = document.Model();
		std::string error;
		EXPECT_TRUE(state.Reset(document.SharedModel(), error)) << error;
		motion.Reset(document.SharedModel());
	}

	// The key is folded while the program keeps its authored name, which the error prefixes quote.
	// Adding a name again replaces its program, as the "loop" and "deep" cases do. Nothing checks
	// the steps, so a target may name something that does not exist.
	void Add(const std::string &name, std::vector<EventStep> steps) {
		model.events[velmor::ui::PresentationAliasKey(name)] = EventProgram{name, std::move(steps)};
	}

	// A result that a failure must leave alone.
	static EventResult Sentinel() {
		// Both fields are set to values no event here writes, so a partly written result shows as
		// clearly as a replaced one.
		EventResult result;
		result.focus = "sentinel";
		result.stateWrites["sentinel"] = 1.0;
		return result;
	}

	// The default budget of 256 actions is the largest one accepted; 257 is refused.
	bool Run(const std::string &name, EventResult &result, std::string &error, uint32_t budget = 256,
	         double time = 1.0, const velmor::ui::ActionValidator &validator = {}) {
		return EvaluateEvent(model, state, motion, name, time, result, error, validator, budget);
	}
};

// A missing name or a value that is not a number throws here, which fails the test instead of
// comparing a wrong value.
double Number(const EventResult &result, const std::string &name) {
	return std::get<double>(result.state.values.Read().at(name));
}

// The event exists, so a refusal can only come from the time or the budget. NaN has its own row
// because every ordered comparison with it is false, so a bare "time < 0" would let it through.
// The accepted row sits on both limits, time 0 and budget 256.
TEST(EventEvaluation, TimeAndBudgetAreCheckedFirst) {
	Page page;
	page.Add("menu", {});
	const struct {
		double time;
		uint32_t budget;
		bool accepted;
	} cases[] = {
	    {std::numeric_limits<double>::quiet_NaN(), 0, false}, {-1.0, 0, false}, {1.0, 257, false},
	    {std::numeric_limits<double>::infinity(), 0, false},  {0.0, 256, true},
	};
	for (const auto &c : cases) {
		EventResult result = Page::Sentinel();
		std::string error;
		EXPECT_EQ(page.Run("menu", result, error, c.budget, c.time), c.accepted) << c.time << " " << c.budget;
		EXPECT_EQ(error, c.accepted ? "" : "Invalid event time or application action budget");
		EXPECT_EQ(result.focus, c.accepted ? "" : "sentinel");
	}
}

TEST(EventEvaluation, NamesFoldAndAnEmptyProgramAdvancesTheMotion) {
	Page page;
	page.Add("menu", {});
	ASSERT_TRUE(page.motion.Play("blink", 0.0));
	EventResult result = Page::Sentinel();
	std::string error;
	// The event time is in seconds and the timeline in milliseconds, so 0.5 is the middle of the
	// 1000 ms "blink". A budget of 0 is enough for a program that raises no action.
	ASSERT_TRUE(page.Run("MENU", result, error, 0, 0.5)) << error;
	EXPECT_TRUE(result.stateWrites.empty());
	EXPECT_TRUE(result.actions.empty());
	EXPECT_TRUE(result.focus.empty());
	// Without a state write the revision stays the same, even though the motion has moved on.
	EXPECT_EQ(result.state.revision, page.state.revision);
	EXPECT_EQ(result.motion.now, 0.5);
	// Halfway from where the play started (the authored 0.5) to 1.
	EXPECT_DOUBLE_EQ(result.motion.Values().at({"box", "opacity"}).components[0], 0.75);
	// The given motion is not advanced.
	EXPECT_EQ(page.motion.now, 0.0);

	// The message quotes the name as it was asked for, not its folded key.
	EXPECT_FALSE(page.Run("Nope", result, error));
	EXPECT_EQ(error, "Unknown event 'Nope'");
}

TEST(EventEvaluation, CallsAndBranchesStopAtTheirDepthAndStepBudget) {
	Page page;
	page.Add("self", {Step(EventOp::Call, "self")});
	EventResult result = Page::Sentinel();
	std::string error;
	EXPECT_FALSE(page.Run("self", result, error));
	std::string prefixes;
	// Each of the 32 programs that got to run adds its prefix as the error passes back through it.
	// The 33rd call is refused before it runs, so it adds none.
	for (int i = 0; i < 32; i++) {
		prefixes += "Event 'self': ";
	}
	EXPECT_EQ(error, prefixes + "Event call/branch depth exceeded 32");
	EXPECT_EQ(result.focus, "sentinel");

	// A loop of calls through "if" that never gets deep: each round calls the next and returns.
	std::vector<EventStep> chain;
	// The page has no control "x", yet these programs succeed below: evaluation records the focus
	// target without looking it up.
	for (int i = 0; i < 100; i++) {
		chain.push_back(Step(EventOp::Focus, "x"));
	}
	page.Add("hundred", chain);
	std::vector<EventStep> caller;
	for (int i = 0; i < 163; i++) {
		caller.push_back(If(Op("==", {Number(1), Number(1)}, 1), {Step(EventOp::Call, "hundred")}));
	}
	// 163 x (1 if + 1 call + 100 focus) = 16626 steps, past 16384.
	page.Add("loop", caller);
	// 160 rounds use 16320 steps. In the 161st the "if", the call and 62 focus steps reach 16384,
	// so the 63rd focus step fails. That is inside "hundred", hence the two prefixes; the branch
	// itself adds none.
	EXPECT_FALSE(page.Run("loop", result, error));
	EXPECT_EQ(error, "Event 'loop': Event 'hundred': Event execution exceeded 16384 instructions");
	caller.resize(160); // 16320 steps
	page.Add("loop", caller);
	EXPECT_TRUE(page.Run("loop", result, error)) << error;

	// The deepest branch the reader admits, 32 "if" levels below the event's own list, fails when
	// taken: the event's list runs at depth 1 and the 32nd branch at 33.
	EventStep deepest = Step(EventOp::Focus, "x");
	std::vector<EventStep> nested = {deepest};
	for (int i = 0; i < 32; i++) {
		nested = {If(Op("==", {Number(1), Number(1)}, 1), nested)};
	}
	page.Add("deep", nested);
	EXPECT_FALSE(page.Run("deep", result, error));
	EXPECT_EQ(error, "Event 'deep': Event call/branch depth exceeded 32");
	nested = nested[0].thenSteps;
	// With one level taken off, the focus step runs in a list at depth 32, the last depth allowed.
	page.Add("deep", nested);
	EXPECT_TRUE(page.Run("deep", result, error)) << error;
}

TEST(EventEvaluation, SetStateReadsTheStateBeforeTheStepAndLaterStepsSeeIt) {
	Page page;
	// a and b swap; then the branch on the new a takes "then".
	page.Add("swap", {SetState({{"a", Read("b")}, {"b", Read("a")}}),
	                  If(Op("==", {Read("a"), Number(2)}, 1), {SetState({{"flag", Op("==", {Number(1), Number(1)}, 1)}})},
	                     {Step(EventOp::Focus, "wrong")})});
	EventResult result;
	std::string error;
	ASSERT_TRUE(page.Run("swap", result, error)) << error;
	// Were the assignments applied one after the other, b would read the new a and end at 2
	// instead of 1.
	EXPECT_EQ(Number(result, "a"), 2.0);
	EXPECT_EQ(Number(result, "b"), 1.0);
	// The writes of both setState steps are gathered in one map, the one made inside the branch
	// included.
	EXPECT_EQ(result.stateWrites, (StateValues{{"a", 2.0}, {"b", 1.0}, {"flag", true}}));
	EXPECT_TRUE(result.focus.empty());

	// A failing step after a successful setState: nothing reaches the caller or the view.
	page.Add("broken", {SetState({{"a", Number(9)}}), Step(EventOp::Call, "missing")});
	EventResult kept = Page::Sentinel();
	EXPECT_FALSE(page.Run("broken", kept, error));
	EXPECT_EQ(error, "Event 'broken': Unknown event 'missing'");
	EXPECT_EQ(kept.focus, "sentinel");
	EXPECT_EQ(kept.stateWrites, (StateValues{{"sentinel", 1.0}}));
	EXPECT_EQ(std::get<double>(page.state.values.Read().at("a")), 1.0);

	// A result holds one focus target, so the last focus step wins.
	page.Add("focus", {Step(EventOp::Focus, "one"), Step(EventOp::Focus, "two")});
	ASSERT_TRUE(page.Run("focus", result, error)) << error;
	EXPECT_EQ(result.focus, "two");
}

TEST(EventEvaluation, ActionsKeepTheirBudgetAndValidation) {
	Page page;
	page.Add("two", {Step(EventOp::Action, "go"), Step(EventOp::Action, "plain")});
	page.Add("three", {Step(EventOp::Action, "go"), Step(EventOp::Action, "plain"), Step(EventOp::Action, "go")});
	EventResult result = Page::Sentinel();
	std::string error;
	// A budget of 1 lets "go" through and fails at "plain". The action already gathered is dropped
	// along with the rest of the result.
	EXPECT_FALSE(page.Run("two", result, error, 1));
	EXPECT_EQ(error, "Event 'two': Event application action budget exceeded");
	EXPECT_FALSE(page.Run("two", result, error, 0));
	EXPECT_EQ(error, "Event 'two': Event application action budget exceeded");
	EXPECT_EQ(result.focus, "sentinel");

	ASSERT_TRUE(page.Run("two", result, error, 2)) << error;
	ASSERT_EQ(result.actions.size(), 2u);
	EXPECT_EQ(result.actions[0].action, "go");
	EXPECT_EQ(result.actions[0].operation, "session.menu");
	// "volume" is read from state a, which is 1 here, and "command" is a literal string.
	EXPECT_EQ(result.actions[0].arguments, (std::map<std::string, StateValue>{{"command", std::string("go")},
	                                                                          {"volume", 1.0}}));
	EXPECT_TRUE(result.actions[1].arguments.empty());

	// The budget of 3 covers the whole program, so only the validator can refuse. Its second call
	// sees "plain", and the message names that action without the "Event 'three'" prefix that a
	// budget error carries.
	int seen = 0;
	const auto refuseSecond = [&seen](const ActionInvocation &, std::string &) { return ++seen != 2; };
	EventResult kept = Page::Sentinel();
	EXPECT_FALSE(page.Run("three", kept, error, 3, 1.0, refuseSecond));
	EXPECT_EQ(error, "Application action validation rejected 'plain'");
	EXPECT_EQ(kept.focus, "sentinel");
	// A text set by the validator takes the place of the default message.
	const auto refuseWithText = [](const ActionInvocation &, std::string &why) {
		why = "no";
		return false;
	};
	EXPECT_FALSE(page.Run("three", kept, error, 3, 1.0, refuseWithText));
	EXPECT_EQ(error, "no");
}

TEST(EventEvaluation, ActionsResolveTheirDeclaredInputOnly) {
	Page page;
	const velmor::ui::PresentationLookup none;
	const StateValues &values = page.state.values.Read();
	const StateValue nan = std::numeric_limits<double>::quiet_NaN();
	const StateValue flag = true;
	const StateValue four = 4.0;
	ActionInvocation invocation;
	// A marker like the sentinel result: a refused resolve must leave the caller's invocation as
	// it was.
	invocation.action = "untouched";
	std::string error;
	// The three inputs are a missing one, one of the wrong type, and a number that is not finite.
	// The cast gives the list a single element type, since a bare nullptr would not deduce to a
	// pointer to StateValue.
	for (const StateValue *input : {static_cast<const StateValue *>(nullptr), &flag, &nan}) {
		EXPECT_FALSE(page.model.ResolveAction("typed", values, invocation, error, none, input));
		EXPECT_EQ(error, "Action 'typed' requires exactly its declared invocation input");
	}
	// The rule holds the other way too: an action that declares no input refuses one.
	EXPECT_FALSE(page.model.ResolveAction("plain", values, invocation, error, none, &four));
	EXPECT_EQ(error, "Action 'plain' requires exactly its declared invocation input");
	EXPECT_EQ(invocation.action, "untouched");
	// Action names are matched exactly, unlike event names, which fold their case.
	EXPECT_FALSE(page.model.ResolveAction("Plain", values, invocation, error, none, nullptr));
	EXPECT_EQ(error, "Unknown action descriptor 'Plain'");
	ASSERT_TRUE(page.model.ResolveAction("typed", values, invocation, error, none, &four)) << error;
	EXPECT_EQ(invocation.arguments, (std::map<std::string, StateValue>{{"x", 4.0}}));
	// The invocation still holds "x" from the call before, so this also shows that a success
	// replaces the old arguments.
	ASSERT_TRUE(page.model.ResolveAction("plain", values, invocation, error, none, nullptr)) << error;
	EXPECT_TRUE(invocation.arguments.empty());
}

TEST(EventEvaluation, TimelineAndPresentationStepsWorkOnTheCopies) {
	Page page;
	EventStep cancel = Step(EventOp::CancelTimeline, "blink");
	cancel.policy = CancelPolicy::Base;
	// The upper-case target checks that alias names fold during evaluation too, since no reader
	// has folded this hand-built step.
	EventStep highlight = Step(EventOp::SetPresentation, "MENU::highlight");
	highlight.components = {Number(0.4), Number(0.4), Number(0.4), Number(1)};
	// The alias leads to "glow", a vector4, so one component is three too few.
	EventStep wrongCount = Step(EventOp::SetPresentation, "menu::highlight");
	wrongCount.components = {Number(0.4)};
	EventStep fade = Step(EventOp::SetPresentation, "box::fade");
	fade.components = {Number(0.25)};
	// A later step reads the earlier write through the lookup.
	Expression read;
	read.presentation = "menu::highlight";
	read.component = 0;
	page.Add("play", {Step(EventOp::PlayTimeline, "blink")});
	page.Add("pause", {Step(EventOp::PauseTimeline, "blink")});
	page.Add("cancel", {cancel});
	page.Add("write", {highlight, fade, SetState({{"a", read}})});
	page.Add("count", {wrongCount});
	page.Add("unknown", {Step(EventOp::PauseTimeline, "nothing")});

	EventResult result;
	std::string error;
	ASSERT_TRUE(page.Run("play", result, error, 0, 2.0)) << error;
	EXPECT_TRUE(result.motion.IsPlaying("blink"));
	EXPECT_FALSE(page.motion.IsPlaying("blink"));
	// Runs never change the page, so the playing timeline has to be carried over by hand for the
	// next events to find it.
	page.motion = result.motion;
	ASSERT_TRUE(page.Run("pause", result, error, 0, 2.5)) << error;
	EXPECT_TRUE(result.motion.playing.at({"box", "opacity"}).paused);
	// This starts again from the playing motion, not from the paused result. Half a second into
	// "blink" the opacity would be 0.75, so the 0.5 below shows that the base policy went back to
	// the authored value.
	ASSERT_TRUE(page.Run("cancel", result, error, 0, 2.5)) << error;
	EXPECT_FALSE(result.motion.IsPlaying("blink"));
	EXPECT_EQ(result.motion.Values().at({"box", "opacity"}).components[0], 0.5);

	ASSERT_TRUE(page.Run("write", result, error)) << error;
	EXPECT_EQ(Number(result, "a"), 0.4);
	EXPECT_EQ(result.state.presentation.Read().cells.at("glow").value.components[3], 1.0);
	// The carried motion still has "blink" on this same opacity, yet the value written by the
	// event is the one that shows. Aliases of a node property land in the motion, aliases of a
	// variable in the state's presentation.
	EXPECT_EQ(result.motion.Values().at({"box", "opacity"}).components[0], 0.25);
	EXPECT_EQ(page.state.presentation.Read().cells.at("glow").value.components[0], 1.0);

	EXPECT_FALSE(page.Run("count", result, error));
	EXPECT_EQ(error, "Event 'count': Invalid event presentation target/component count");
	EXPECT_FALSE(page.Run("unknown", result, error));
	EXPECT_EQ(error, "Event 'unknown': Unknown event timeline 'nothing'");
}

std::string Text(const StateValue &value) {
	if (const double *x = std::get_if<double>(&value)) {
		char buffer[40];
		// Outcomes are compared as text, so numbers must print without loss. 17 significant digits
		// tell any two doubles apart, and the longest result, 24 characters, fits the buffer.
		std::snprintf(buffer, sizeof buffer, "%.17g", *x);
		return buffer;
	}
	if (const bool *flag = std::get_if<bool>(&value)) {
		return *flag ? "1" : "0";
	}
	return std::get<std::string>(value);
}

// The answer in event_reference.py's form.
std::string Answer(bool ran, const EventResult &result, const std::string &error) {
	if (!ran) {
		return "fail " + error;
	}
	// For the page above, "go" prints as "go(session.menu){command=go,volume=1}". Separators go in
	// front of every entry but the first.
	std::string writes, actions, cells;
	for (const auto &[name, value] : result.stateWrites) {
		writes += (writes.empty() ? "" : ";") + name + "=" + Text(value);
	}
	for (const ActionInvocation &action : result.actions) {
		std::string arguments;
		for (const auto &[name, value] : action.arguments) {
			arguments += (arguments.empty() ? "" : ",") + name + "=" + Text(value);
		}
		actions += (actions.empty() ? "" : ";") + action.action + "(" + action.operation + "){" + arguments + "}";
	}
	// Every cell of the final state is printed, whether the event wrote it or not, so an unwanted
	// write shows up too.
	for (const auto &[name, cell] : result.state.presentation.Read().cells) {
		std::string components;
		// At least one component is printed, even for a type whose component count is 0.
		for (uint32_t i = 0; i < std::max(1u, velmor::ui::PresentationComponents(cell.value.type)); i++) {
			components += (i == 0 ? "" : " ") + Text(cell.value.components[i]);
		}
		cells += (cells.empty() ? "" : ";") + name + "=" + components;
	}
	return "ok | " + writes + " | " + actions + " | " + cells;
}

// Random pages of states, variables, actions and events with nested branches and calls, each event
// run with the page's action budget and compared with the Python interpreter, streamed from one
// process.
TEST(EventEvaluation, RandomPagesAgreeWithTheReference) {
	// popen hands the line to a shell, so the path has to be quoted. The last argument is the
	// number of pages, checked again after the loop.
	const std::string command = "/usr/bin/python3 " +
	                            ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/event_reference.py") +
	                            " 328 3000";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	// Null while no page is usable; the event lines of a page that failed to load are then
	// skipped.
	std::unique_ptr<Document> document;
	State state;
	Motion motion;
	size_t documents = 0, agreeing = 0, evaluations = 0, reported = 0;
	bool agrees = true;
	char *line = nullptr;
	size_t capacity = 0;
	ssize_t length = 0;
	while ((length = getline(&line, &capacity, pipe)) > 0) {
		std::string_view text(line, static_cast<size_t>(length));
		if (text.back() == '\n') {
			text.remove_suffix(1);
		}
		if (text.substr(0, 2) == "D ") {
			// A page's verdict is known only when the next page begins, so it is counted here, and
			// the last page's after the loop. The first "D" line has no page before it and counts
			// nothing.
			agreeing += documents != 0 && agrees ? 1 : 0;
			documents++;
			agrees = true;
			document = std::make_unique<Document>();
			std::vector<Diagnostic> diagnostics;
			std::string error;
			if (!document->Load(std::string(text.substr(2)), diagnostics) ||
			    !state.Reset(document->SharedModel(), error)) {
				agrees = false;
				// Only the first five failures are printed, load errors and mismatches together.
				// The count of agreeing pages still covers the rest.
				if (reported++ < 5) {
					ADD_FAILURE() << "page " << documents << " does not load: "
					              << (diagnostics.empty() ? error : diagnostics[0].path + ": " + diagnostics[0].message);
				}
				document.reset();
				continue;
			}
			motion.Reset(document->SharedModel());
			continue;
		}
		if (document == nullptr) {
			continue;
		}
		// "E <name> <budget> <answer>"
		const size_t nameEnd = text.find(' ', 2);
		// In "E e1 2 ok | ..." the name ends at index 4 and the budget at 6, and the answer runs
		// from 7 to the end of the line, spaces included.
		const size_t budgetEnd = text.find(' ', nameEnd + 1);
		const std::string name(text.substr(2, nameEnd - 2));
		// atoi stops at the first character that is not a digit, so the rest of the line does no
		// harm.
		const uint32_t budget = static_cast<uint32_t>(std::atoi(std::string(text.substr(nameEnd + 1)).c_str()));
		const std::string_view wanted = text.substr(budgetEnd + 1);
		EventResult result;
		std::string error;
		// The state and the motion are not updated from the result, so each event of a page starts
		// from the page's initial values and the order of the event lines does not matter.
		const bool ran = EvaluateEvent(document->Model(), state, motion, name, 0.0, result, error, {}, budget);
		const std::string got = Answer(ran, result, error);
		evaluations++;
		if (got != wanted) {
			agrees = false;
			if (reported++ < 5) {
				ADD_FAILURE() << "page " << documents << " event " << name << "\n  reference: " << wanted
				              << "\n  ours:      " << got;
			}
		}
	}
	agreeing += documents != 0 && agrees ? 1 : 0;
	// getline allocates and grows this one buffer across all calls, so it is freed once, after the
	// last.
	std::free(line);
	// A script that crashes could end the stream early with every page so far agreeing. The exit
	// status and the fixed page count catch that.
	EXPECT_EQ(pclose(pipe), 0);
	EXPECT_EQ(documents, 3000u);
	EXPECT_EQ(agreeing, documents);
	std::printf("event oracle: %zu of %zu random pages agree (%zu evaluations)\n", agreeing, documents, evaluations);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
