// A view's events, completion programs, state sources and state reads and writes, on a recording
// host. The reader does not read state declarations yet, so each test declares the states and
// events it needs on the loaded model before the view shows it.

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RetainedFeedbackPage.h"

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ActionInvocation;
using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::DocumentModel;
using velmor::ui::EventOp;
using velmor::ui::EventProgram;
using velmor::ui::EventStep;
using velmor::ui::Expression;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::StateDeclaration;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using velmor::ui::Viewport;

// Two more than the 64 rounds a frame allows: c0 to c63 fill the rounds, c64 is left for the next
// frame, and c65 ends the chain because nothing follows it.
constexpr int CHAIN = 66;

// A panel with a width, the timelines "a" and "b" and the chain "c0".."c65" on it, all 100 ms, and
// the action "go".
std::string Page() {
	// One track serves all the timelines, taking the panel's width from 10 to 20 dp in 100 ms. The
	// tests care about when a timeline ends, not about what it moves.
	const std::string track = "\"tracks\": [{\"node\": \"panel\", \"property\": \"width\", \"keys\": [{\"atMs\": 0, "
	                          "\"value\": {\"type\": \"length\", \"value\": 10, \"unit\": \"dp\"}}, {\"atMs\": 100, "
	                          "\"value\": {\"type\": \"length\", \"value\": 20, \"unit\": \"dp\"}}]}]";
	std::string timelines;
	std::vector<std::string> ids = {"a", "b"};
	for (int i = 0; i < CHAIN; i++) {
		ids.push_back("c" + std::to_string(i));
	}
	for (const std::string &id : ids) {
		timelines += std::string(timelines.empty() ? "" : ", ") + "{\"id\": \"" + id + "\", \"durationMs\": 100, " + track + "}";
	}
	// No timeline here names a completion event; tests add those with Complete() before the view
	// shows the page.
	return "{\"format\": \"retained-ui\", \"version\": 1, \"id\": \"events\", \"timelines\": [" + timelines +
	       "], \"actions\": {\"go\": {\"operation\": \"launch\", \"arguments\": {\"level\": 3}}}, \"root\": {\"id\": "
	       "\"root\", \"type\": \"group\", \"children\": [{\"id\": \"panel\", \"type\": \"group\", \"properties\": "
	       "{\"width\": {\"type\": \"length\", \"value\": 10, \"unit\": \"dp\"}}}]}}";
}

// A step that writes one literal number to one state variable. Whether the name is declared is not
// checked until the event runs, which the failing programs below rely on.
EventStep SetState(const std::string &name, double value) {
	EventStep step;
	step.op = EventOp::SetState;
	Expression literal;
	literal.literal = value;
	step.values.emplace(name, literal);
	return step;
}

// For operations that need nothing but a target: a timeline to play, an action to run or a node to
// focus.
EventStep Step(EventOp op, const std::string &target) {
	EventStep step;
	step.op = op;
	step.target = target;
	return step;
}

// A test first shapes the model with Declare(), Event() and Complete(), then calls Show(), and
// only then runs frames and events. "effects" lasts from one Run() to the next, so a test can see
// what a refused run left in it.
struct Fixture {
	Fixture() {
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(Page(), diagnostics)) << (diagnostics.empty() ? "" : diagnostics[0].message);
	}

	// The document gives out its model as const. Changes belong before Show(), since that is where
	// the view loads the document and the state takes its initial values.
	DocumentModel &Model() { return const_cast<DocumentModel &>(document.Model()); }
	// With both source names empty the state belongs to the application and can be written. A CVar
	// or view source makes it follow that source instead, and SetState() then refuses it.
	void Declare(const std::string &name, StateValue initial, const std::string &cvar = "", const std::string &source = "") {
		StateDeclaration declaration;
		declaration.initial = std::move(initial);
		declaration.cvar = cvar;
		declaration.view = source;
		Model().state[name] = std::move(declaration);
	}
	void Event(const std::string &key, std::vector<EventStep> steps) {
		EventProgram program;
		program.name = key;
		program.steps = std::move(steps);
		// Filed under the folded key while the program keeps its name as given, so "Menu::Open" is
		// found as "menu::open" or "MENU::OPEN".
		Model().events[velmor::ui::PresentationAliasKey(key)] = std::move(program);
	}
	void Complete(const std::string &timeline, const std::string &event) {
		for (velmor::ui::Timeline &t : Model().timelines) {
			// An id that matches no timeline changes nothing and reports nothing, so a misspelt
			// one shows up only as a completion that does not run.
			if (t.id == timeline) {
				t.complete = event;
			}
		}
	}
	// Shows the document as declared so far, from its declared initial values.
	void Show() {
		std::vector<Diagnostic> diagnostics;
		// A fatal failure here leaves this helper only; the test that called it goes on.
		ASSERT_TRUE(view.LoadDocument(document, "guis/test/events.rui", diagnostics));
		std::string error;
		ASSERT_TRUE(Impl().state.Reset(document.SharedModel(), error)) << error;
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	double Number(const std::string &name) {
		StateValue value;
		EXPECT_TRUE(view.GetStateValue(name, value)) << name;
		// A state that is not a number gives NaN, which equals nothing, so the caller's comparison
		// fails instead of passing by chance.
		return std::holds_alternative<double>(value) ? std::get<double>(value) : std::nan("");
	}
	// The default budget of 256 actions is also the largest that is accepted; 257 is refused as
	// invalid.
	bool Run(const std::string &event, double time, std::string &error,
	         const velmor::ui::ActionValidator &validator = {}, uint32_t budget = 256) {
		return view.RunEvent(event, time, effects, error, {}, validator, budget);
	}

	// Must come before the view, which is built on it and destroyed before it.
	RecordingRetainedHost host;
	Runtime view{host};
	Document document;
	Runtime::EventEffects effects;
};

TEST(RuntimeEvents, AnEarlierEventRunsAtTheViewTime) {
	Fixture f;
	f.Event("open", {Step(EventOp::PlayTimeline, "a"), Step(EventOp::Action, "go")});
	f.Show();
	ASSERT_TRUE(f.view.Layout(Viewport(), 5.0));
	std::string error;
	// Asked for at 1.0 while the view is already at 5.0: time does not run backwards, so the event
	// takes the later of the two and the timeline starts at 5.0. The name matches in spite of its
	// capitals.
	ASSERT_TRUE(f.Run("OPEN", 1.0, error)) << error;
	EXPECT_EQ(f.Impl().now, 5.0);
	ASSERT_TRUE(f.Impl().motion.IsPlaying("a"));
	EXPECT_EQ(f.Impl().motion.playing.begin()->second.start, 5.0);
	ASSERT_EQ(f.effects.actions.size(), 1u);
	EXPECT_EQ(f.effects.actions[0].action, "go");
	EXPECT_EQ(f.effects.actions[0].operation, "launch");
	// The arguments come from the page's declaration of "go"; the step itself names only the
	// action.
	EXPECT_EQ(std::get<double>(f.effects.actions[0].arguments.at("level")), 3.0);
	// A later one moves the view's time forward.
	ASSERT_TRUE(f.Run("open", 7.5, error)) << error;
	EXPECT_EQ(f.Impl().now, 7.5);
}

TEST(RuntimeEvents, ARefusedEventChangesNothing) {
	Fixture f;
	f.Declare("level", 1.0);
	// One step of each kind that leaves a trace: a state write, a playing timeline and an action.
	// The action comes last, so a refusal there has to take back the two before it.
	f.Event("open", {SetState("level", 2.0), Step(EventOp::PlayTimeline, "a"), Step(EventOp::Action, "go")});
	f.Show();
	ASSERT_TRUE(f.view.Layout(Viewport(), 1.0));
	const uint64_t revision = f.view.StateRevision();
	// A marker from before the runs. It must survive each refusal and be gone after the first
	// success, which replaces the effects as a whole.
	f.effects.writes["kept"] = true;

	struct Case {
		const char *event;
		double time;
		uint32_t budget;
		bool reject;
		const char *message;
	};
	// Budget 0 fails at the event's single action, whereas 257 is refused as a value whatever the
	// event does. The two bad times are refused with the message also given when no document is
	// shown.
	for (const Case &c : {Case{"open", 3.0, 256, true, "Application action validation rejected 'go'"},
	                      Case{"open", 3.0, 0, false, "Event 'open': Event application action budget exceeded"},
	                      Case{"open", 3.0, 257, false, "Invalid event time or application action budget"},
	                      Case{"shut", 3.0, 256, false, "Unknown event 'shut'"},
	                      Case{"open", -1.0, 256, false, "Event requires a canonical document and valid presentation time"},
	                      Case{"open", std::numeric_limits<double>::infinity(), 256, false,
	                           "Event requires a canonical document and valid presentation time"}}) {
		std::string error;
		// Accepts or rejects according to the case; where an earlier check fails, its answer does
		// not matter to the message.
		const auto validator = [&](const ActionInvocation &, std::string &) { return !c.reject; };
		EXPECT_FALSE(f.Run(c.event, c.time, error, validator, c.budget)) << c.message;
		EXPECT_EQ(error, c.message);
		EXPECT_EQ(f.Number("level"), 1.0);
		EXPECT_EQ(f.view.StateRevision(), revision);
		EXPECT_EQ(f.Impl().now, 1.0);
		// The motion was advanced to the event's time, then put back.
		EXPECT_EQ(f.Impl().motion.now, 1.0) << c.message;
		// The timeline was started by the second step and must be stopped again, not merely wound
		// back.
		EXPECT_FALSE(f.Impl().motion.IsPlaying("a"));
		ASSERT_EQ(f.effects.writes.size(), 1u);
		EXPECT_TRUE(f.effects.actions.empty());
	}
	std::string error;
	// The same event at the same time now succeeds, so the refusals above came from the cases and
	// not from the program.
	EXPECT_TRUE(f.Run("open", 3.0, error)) << error;
	EXPECT_EQ(f.Number("level"), 2.0);
	EXPECT_GT(f.view.StateRevision(), revision);
	// Exactly the event's own write: the marker is gone.
	EXPECT_EQ(f.effects.writes, (StateValues{{"level", 2.0}}));
}

TEST(RuntimeEvents, CompletionWritesAroundAnEventYieldTheLastOfThem) {
	Fixture f;
	for (const char *name : {"k", "j", "i"}) {
		f.Declare(name, 0.0);
	}
	// W1: what completes when the event's time is reached; W2: what the event's own timeline does.
	f.Event("before", {SetState("k", 1.0), SetState("j", 1.0), SetState("i", 1.0)});
	// Runs between the two completions. Three writers touch "k", two touch "j" and one touches
	// "i", so the final values show who wrote last.
	f.Event("open", {SetState("k", 2.0), SetState("j", 2.0), Step(EventOp::PlayTimeline, "b")});
	f.Event("after", {SetState("k", 3.0), Step(EventOp::Focus, "panel")});
	f.Complete("a", "before");
	f.Complete("b", "after");
	f.Show();
	// With reduced motion a timeline ends as soon as it is played, so "b", started by the event at
	// 0.5, completes within that same event.
	f.Impl().motion.reducedMotion = true;
	ASSERT_TRUE(f.Impl().motion.Play("a", 0.0));
	std::string error;
	ASSERT_TRUE(f.Run("open", 0.5, error)) << error;
	// In order: "before" sets k, j and i to 1, "open" sets k and j to 2, "after" sets k to 3. The
	// effects report one merged result, not three sets of writes.
	EXPECT_EQ(f.effects.writes, (StateValues{{"k", 3.0}, {"j", 2.0}, {"i", 1.0}}));
	EXPECT_EQ(f.Number("k"), 3.0);
	// The completion's focus names no control, so it waits for the frame.
	EXPECT_EQ(f.Impl().focusRequest, "panel");
	// The event's completions were the event's, not the frame's.
	EXPECT_TRUE(f.view.TakeCompletionWrites().empty());
}

TEST(RuntimeEvents, CompletionChainsStopAfter64RoundsAndWarnOnce) {
	Fixture f;
	f.Declare("round", -1.0);
	// Timeline i completes into an event that records i and plays timeline i + 1, so "round" tells
	// how far the chain got. The last i is 64, which plays c65.
	for (int i = 0; i + 1 < CHAIN; i++) {
		const std::string event = "next" + std::to_string(i);
		f.Event(event, {SetState("round", i), Step(EventOp::PlayTimeline, "c" + std::to_string(i + 1))});
		f.Complete("c" + std::to_string(i), event);
	}
	f.Show();
	f.Impl().motion.reducedMotion = true;
	ASSERT_TRUE(f.Impl().motion.Play("c0", 0.0));
	const char *const warning = "Timeline completion programs did not settle within 64 rounds";
	// Under reduced motion every link ends at once, so a single frame would run through the whole
	// chain if the rounds had no limit.
	ASSERT_TRUE(f.view.Layout(Viewport(), 1.0));
	EXPECT_EQ(f.host.Logged(warning), 1);
	// Rounds are counted from zero: 64 of them run next0 to next63.
	EXPECT_EQ(f.Number("round"), 63.0);
	EXPECT_EQ(f.view.TakeCompletionWrites(), (StateValues{{"round", 63.0}}));
	// Taking the writes empties them, so the host does not receive the same completion twice.
	EXPECT_TRUE(f.view.TakeCompletionWrites().empty());
	// The rest is taken by the next frame, which settles.
	ASSERT_TRUE(f.view.Layout(Viewport(), 2.0));
	EXPECT_EQ(f.host.Logged(warning), 1);
	// next64 runs here and plays c65, which has no completion event, so this frame ends without a
	// second warning.
	EXPECT_EQ(f.Number("round"), 64.0);
}

TEST(RuntimeEvents, ChainsThatEndInTheLastRoundSettle) {
	Fixture f;
	f.Declare("round", -1.0);
	// One link fewer than above: next63 runs in the 64th round and plays c64, which completes into
	// nothing. Reaching the limit is no reason to warn while no work is left.
	for (int i = 0; i < 64; i++) {
		const std::string event = "next" + std::to_string(i);
		f.Event(event, {SetState("round", i), Step(EventOp::PlayTimeline, "c" + std::to_string(i + 1))});
		f.Complete("c" + std::to_string(i), event);
	}
	f.Show();
	f.Impl().motion.reducedMotion = true;
	ASSERT_TRUE(f.Impl().motion.Play("c0", 0.0));
	ASSERT_TRUE(f.view.Layout(Viewport(), 1.0));
	EXPECT_EQ(f.host.Logged("Timeline completion programs did not settle within 64 rounds"), 0);
	EXPECT_EQ(f.Number("round"), 63.0);
}

TEST(RuntimeEvents, AFailingCompletionProgramIsDroppedWhole) {
	Fixture g;
	g.Declare("round", 0.0);
	// The focus step comes first and would succeed by itself; the unknown state after it makes the
	// program fail, and the focus request must go with it.
	g.Event("bad", {Step(EventOp::Focus, "panel"), SetState("missing", 1.0)});
	g.Event("good", {SetState("round", 5.0)});
	g.Complete("a", "bad");
	g.Complete("b", "good");
	g.Show();
	g.Impl().motion.reducedMotion = true;
	ASSERT_TRUE(g.Impl().motion.Play("a", 0.0));
	// Ends in the same round as "a", to show that a neighbour's failure does not cost a good
	// program its write.
	ASSERT_TRUE(g.Impl().motion.Play("b", 0.0));
	ASSERT_TRUE(g.view.Layout(Viewport(), 1.0));
	EXPECT_EQ(g.host.Logged("Completion program of timeline 'a' failed: Event 'bad': Unknown state variable 'missing'"), 1);
	EXPECT_EQ(g.Number("round"), 5.0);
	EXPECT_TRUE(g.Impl().focusRequest.empty());
}

// The least of "n" and itself over a full binary tree of 2^levels - 1 nodes.
Expression LeastOfN(int levels) {
	Expression node;
	if (levels <= 1) {
		node.state = "n";
		return node;
	}
	node.op = "min";
	// Two separate subtrees are built instead of one shared twice, so the tree really holds as
	// many nodes as its evaluation visits.
	node.args = {LeastOfN(levels - 1), LeastOfN(levels - 1)};
	return node;
}

// Every completion program of a frame counts on one meter: many timelines ending together cannot
// each spend a whole event's work.
TEST(RuntimeEvents, CompletionProgramsShareOneWorkBudget) {
	// One number on each side of the limit: 20 programs visit about 1.31 million nodes and 40
	// about 2.62 million, against 2^21 or about 2.10 million.
	for (const int ending : {20, 40}) {
		Fixture f;
		f.Declare("n", 1.0);
		// n + 1 over 65,537 nodes: 32 such programs fit in 2^21, 40 do not.
		EventStep step;
		step.op = EventOp::SetState;
		Expression one;
		one.literal = 1.0;
		Expression sum;
		sum.op = "+";
		// 65,535 nodes for the 16 levels, one for the literal and one for the sum make 65,537.
		sum.args = {LeastOfN(16), one};
		step.values.emplace("n", sum);
		f.Event("heavy", {step});
		for (int i = 0; i < ending; i++) {
			f.Complete("c" + std::to_string(i), "heavy");
		}
		f.Show();
		f.Impl().motion.reducedMotion = true;
		for (int i = 0; i < ending; i++) {
			ASSERT_TRUE(f.Impl().motion.Play("c" + std::to_string(i), 0.0));
		}
		ASSERT_TRUE(f.view.Layout(Viewport(), 1.0));
		// Once the meter is spent, the programs run alone are refused before their copies are made.
		const std::string failed = "Completion program of timeline 'c0' failed: Completion work budget exceeded";
		if (ending == 20) {
			// The programs run one after another, each on the value left by the one before: 1 + 20
			// = 21.
			EXPECT_EQ(f.Number("n"), 21.0);
			EXPECT_EQ(f.host.Logged(failed), 0);
		} else {
			// The round run as a whole used up the meter, so nothing is left for running the
			// programs alone. Even the first is refused, and not one write stays.
			EXPECT_EQ(f.Number("n"), 1.0);
			EXPECT_EQ(f.host.Logged(failed), 1);
		}
	}
}

// A failing program makes each of the round's programs run alone on its own copy of the motion;
// with hundreds of programs and thousands of playing tracks those copies count on the meter too.
TEST(RuntimeEvents, ProgramsRunAloneCountTheirCopies) {
	// The first 300 timelines end and have completion programs; the other 2,000 go on playing and
	// only make each copy of the motion expensive.
	constexpr int ENDING = 300, PLAYING = 2000;
	std::string nodes, timelines;
	for (int i = 0; i < ENDING + PLAYING; i++) {
		const std::string id = "box" + std::to_string(i);
		nodes += std::string(i == 0 ? "" : ",") + R"({"id": ")" + id +
		         R"(", "type": "group", "properties": {"width": {"type": "length", "value": 10, "unit": "dp"}}})";
		// Timeline 0 gets the failing program, 1 to 299 the counting one. The rest repeat with
		// "iterations" 0, so they are still playing half a second after their start although one
		// pass lasts 100 ms.
		const std::string complete = i >= ENDING ? R"("iterations": 0, )" : i == 0 ? R"("complete": "bad", )" : R"("complete": "done", )";
		timelines += std::string(i == 0 ? "" : ",") + R"({"id": "t)" + std::to_string(i) + R"(", "durationMs": 100, )" +
		             complete + R"("tracks": [{"node": ")" + id + R"(", "property": "width", "keys": [)" +
		             R"({"atMs": 0, "value": {"type": "length", "value": 10, "unit": "dp"}},)" +
		             R"({"atMs": 100, "value": {"type": "length", "value": 20, "unit": "dp"}}]}]})";
	}
	const std::string page =
	    R"({"format": "retained-ui", "version": 1, "id": "rounds", "state": {"n": {"type": "number", "initial": 0}},
	      "events": {"done": [{"op": "setState", "values": {"n": {"op": "+", "args": [{"state": "n"}, 1]}}}],
	                 "bad": [{"op": "setState", "values": {"n": {"op": "/", "args": [1, {"state": "n"}]}}}]},
	      "root": {"id": "page", "type": "group", "children": [)" +
	    nodes + R"(]}, "timelines": [)" + timelines + "]}";
	RecordingRetainedHost host;
	Runtime view(host);
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(view.LoadDocument(page, "guis/test/rounds.rui", diagnostics)) << diagnostics[0].message;
	Runtime::Impl &impl = RuntimeTestAccess::Impl(view);
	for (int i = 0; i < ENDING + PLAYING; i++) {
		ASSERT_TRUE(impl.motion.Play("t" + std::to_string(i), 1.0));
	}
	// All were started at 1.0, so by 1.5 the 300 timelines without repeats have run out and wait
	// for their programs.
	impl.motion.Advance(1.5);
	// The completions are run on copies, called directly instead of through a frame, so the test
	// holds the state, motion and writes that it passes in.
	velmor::ui::State state = impl.state;
	velmor::ui::Motion motion = impl.motion;
	StateValues writes;
	ASSERT_TRUE(velmor::ui::detail::RunCompletions(impl, state, motion, 1.5, writes, nullptr));
	EXPECT_EQ(host.Logged("Completion program of timeline 't0' failed: Event 'bad': Division or remainder by zero"), 1);
	// A copy of 2,000 playing tracks costs 32,001 units: 65 copies fit in 2^21, t0's and 64 more.
	int dropped = 0;
	// Starts at 1 because t0 has a failure of its own, checked above.
	for (int i = 1; i < ENDING; i++) {
		dropped += host.Logged("Completion program of timeline 't" + std::to_string(i) +
		                       "' failed: Completion work budget exceeded");
	}
	// 65 copies cost 2,080,065 units and fit; a 66th would bring the total to 2,112,066, past
	// 2,097,152. t0 uses one copy although it fails, so 64 of the other 299 succeed and 235 are
	// dropped.
	EXPECT_EQ(dropped, ENDING - 65);
	EXPECT_EQ(writes, (StateValues{{"n", 64.0}}));
}

// Only a program that may change a display value is checked against the modal chain, unless the
// round starts from a broken chain: then every program is, and none is taken.
TEST(RuntimeEvents, CompletionProgramsThatShowModalsKeepTheChain) {
	const std::string width = R"("properties": {"width": {"type": "length", "value": 10, "unit": "dp"}})";
	// Begins with the quote that closes the node's name, because the loop below appends it
	// directly after "box" and the timeline's letter.
	const std::string track = R"(", "property": "width", "keys": [{"atMs": 0, "value": {"type": "length", "value": 10, "unit": "dp"}}, )"
	                          R"({"atMs": 100, "value": {"type": "length", "value": 20, "unit": "dp"}}]}]})";
	std::string timelines;
	// The order matters: "a" shows the first modal and is accepted, "b" would add the second, and
	// "c" touches no display value at all.
	for (const auto &[id, event] : {std::pair{"a", "show1"}, std::pair{"b", "show2"}, std::pair{"c", "count"}}) {
		timelines += std::string(timelines.empty() ? "" : ", ") + R"({"id": ")" + id + R"(", "durationMs": 100, "complete": ")" +
		             event + R"(", "tracks": [{"node": "box)" + id + track;
	}
	// A modal's initial focus is a control inside it.
	const auto button = [](const std::string &id) {
		// A complete control, so that each modal has something inside it to take the initial
		// focus.
		return R"({"id": ")" + id + R"(", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}},
		  "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}})";
	};
	const std::string page = WithFeedbackTimelines(R"({"format": "retained-ui", "version": 1, "id": "chain",
	  "state": {"n": {"type": "number", "initial": 0}},
	  "actions": {"go": {"operation": "session.menu", "arguments": {}}},
	  "aliases": {"m1::visible": {"node": "m1", "property": "visible", "shown": "block"},
	              "m2::visible": {"node": "m2", "property": "visible", "shown": "block"}},
	  "events": {"show1": [{"op": "setPresentation", "alias": "m1::visible", "value": true, "overrideExpression": true}],
	             "show2": [{"op": "setPresentation", "alias": "m2::visible", "value": true, "overrideExpression": true}],
	             "count": [{"op": "setState", "values": {"n": {"op": "+", "args": [{"state": "n"}, 1]}}}]},
	  "timelines": [)" + timelines + R"(],
	  "root": {"id": "page", "type": "group", "children": [
	    {"id": "boxa", "type": "group", )" + width + R"(}, {"id": "boxb", "type": "group", )" + width + R"(},
	    {"id": "boxc", "type": "group", )" + width + R"(},
	    {"id": "m1", "type": "group", "modal": {"initialFocus": "m1.ok"}, "properties": {"display": {"type": "keyword", "value": "none"}},
	     "children": [)" + button("m1.ok") + R"(]},
	    {"id": "m2", "type": "group", "modal": {"initialFocus": "m2.ok"}, "properties": {"display": {"type": "keyword", "value": "none"}},
	     "children": [)" + button("m2.ok") + R"(]}]}})");
	// The same page and the same three programs are run twice; only the state they start from
	// differs.
	for (const bool brokenStart : {false, true}) {
		RecordingRetainedHost host;
		Runtime view(host);
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(view.LoadDocument(page, "guis/test/chain.rui", diagnostics))
		    << diagnostics[0].path << ": " << diagnostics[0].message;
		Runtime::Impl &impl = RuntimeTestAccess::Impl(view);
		velmor::ui::State state = impl.state;
		if (brokenStart) {
			velmor::ui::Value block;
			block.kind = velmor::ui::ValueType::Keyword;
			block.text = "block";
			for (const char *modal : {"m1", "m2"}) {
				// Written straight into the copied state, past the check that an event would meet.
				// The two modals are siblings, so with both visible neither is nested in the other
				// and the chain is broken before any program runs.
				state.presentation.Write().overrides[{modal, "display"}].value = block;
			}
		}
		velmor::ui::Motion motion = impl.motion;
		// Makes the three timelines end at the moment they are played, so no time has to pass
		// before the completions are run.
		motion.reducedMotion = true;
		for (const char *timeline : {"a", "b", "c"}) {
			ASSERT_TRUE(motion.Play(timeline, 1.0));
		}
		StateValues writes;
		velmor::ui::detail::RunCompletions(impl, state, motion, 1.0, writes, nullptr);
		// Starts with the quote that closes the timeline's name in the message; the checks below
		// supply the part before it.
		const std::string broken = "' failed: Visible authored modals must form one nested ancestry chain";
		const auto shown = [&](const char *modal) {
			// Reads the value as state and motion together present it, which is what decides
			// whether a modal is visible.
			const auto value = Runtime::Impl::Property(state, motion, {modal, "display"});
			return value.has_value() && value->text == "block";
		};
		if (brokenStart) {
			// The counting program shows nothing, yet it is refused: from a broken start it cannot
			// leave a valid chain either, so its write is dropped.
			EXPECT_EQ(host.Logged("Completion program of timeline 'c" + broken), 1);
			EXPECT_TRUE(writes.empty());
		} else {
			// With the first modal already shown by "a", showing its sibling breaks the chain.
			// Only "b" is dropped; the counting program after it still brings n to 1.
			EXPECT_EQ(host.Logged("Completion program of timeline 'b" + broken), 1);
			EXPECT_EQ(host.Logged("Completion program of timeline 'c" + broken), 0);
			EXPECT_TRUE(shown("m1"));
			EXPECT_FALSE(shown("m2"));
			EXPECT_EQ(writes, (StateValues{{"n", 1.0}}));
		}
	}
}

TEST(RuntimeEvents, AnUnreadableCVarSourceWarnsOncePerText) {
	Fixture f;
	// The host has no such CVar at this point, so the first three frames and the first event all
	// meet a source that cannot be read.
	f.Declare("volume", 0.0, "s_volume");
	f.Event("open", {});
	f.Show();
	const char *const warning = "Unavailable or invalid CVar source 's_volume' for state 'volume'";
	// Three frames meet the same failure with the same text, and only the first is logged. Each
	// frame still succeeds, with the state keeping its last value.
	for (double time : {1.0, 2.0, 3.0}) {
		ASSERT_TRUE(f.view.Layout(Viewport(), time));
	}
	EXPECT_EQ(f.host.Logged(warning), 1);
	std::string error;
	// An event is stricter than a frame: it needs its sources when it starts and refuses to run
	// without them.
	EXPECT_FALSE(f.Run("open", 3.0, error));
	EXPECT_EQ(error, "Unavailable CVar source 's_volume' at event entry");

	// A successful event clears the remembered text, so the next failure is heard.
	f.host.cvars["s_volume"] = 0.5;
	// The event reads the sources on entry, so the state has the new 0.5 although no frame has
	// passed.
	ASSERT_TRUE(f.Run("open", 3.0, error)) << error;
	EXPECT_EQ(f.Number("volume"), 0.5);
	f.host.cvars.clear();
	ASSERT_TRUE(f.view.Layout(Viewport(), 4.0));
	EXPECT_EQ(f.host.Logged(warning), 2);
	// A refresh that fails applies nothing.
	EXPECT_EQ(f.Number("volume"), 0.5);
	f.host.cvars["s_volume"] = 0.25;
	ASSERT_TRUE(f.view.Layout(Viewport(), 5.0));
	EXPECT_EQ(f.Number("volume"), 0.25);
	// A refresh that works also forgets the remembered failure, just as the successful event did.
	EXPECT_TRUE(f.Impl().stateSourceError.empty());
	// A value of the wrong kind is refused like a missing one, with the state's reason.
	f.host.cvars["s_volume"] = std::string("loud");
	// A text cannot go into a numeric state. The frame itself still succeeds, and the last good
	// number stays.
	ASSERT_TRUE(f.view.Layout(Viewport(), 6.0));
	EXPECT_EQ(f.host.Logged("Invalid state type/value for 'volume'"), 1);
	EXPECT_EQ(f.Number("volume"), 0.25);
}

TEST(RuntimeEvents, ViewSourcesFollowTheViewport) {
	Fixture f;
	const char *const names[] = {"aspect", "text", "safeLeft", "safeTop", "safeRight", "safeBottom"};
	for (const char *source : names) {
		// The "v." prefix keeps the state's name apart from its source's name; the source is what
		// selects the viewport's value.
		f.Declare(std::string("v.") + source, 0.0, "", source);
	}
	f.Declare("own", 7.0);
	f.Show();
	Viewport viewport;
	viewport.width = 400;
	viewport.height = 200;
	viewport.density = 2.0f;
	viewport.safeLeft = 20.0f;
	viewport.safeTop = -5.0f;
	viewport.safeRight = 1000.0f;
	// NaN passes no comparison, so an inset of this kind needs handling of its own; it has to come
	// out as 0.
	viewport.safeBottom = std::numeric_limits<float>::quiet_NaN();
	viewport.textRatio = 1.5f;
	f.Impl().viewport = viewport;
	// Called directly, without a layout, so the values depend on nothing but the viewport set
	// above.
	velmor::ui::detail::ReadStateSources(f.Impl());
	// Insets are clamped to their side and given in layout units.
	const double expected[] = {viewport.SafeWidth() / static_cast<double>(viewport.SafeHeight()), 1.5, 10.0, 0.0,
	                           200.0, 0.0};
	for (size_t i = 0; i < 6; i++) {
		EXPECT_EQ(f.Number(std::string("v.") + names[i]), expected[i]) << names[i];
	}
	// An empty view keeps its aspect and insets; the text ratio still follows.
	f.Impl().viewport.width = 0;
	f.Impl().viewport.textRatio = 2.0f;
	velmor::ui::detail::ReadStateSources(f.Impl());
	EXPECT_EQ(f.Number("v.text"), 2.0);
	for (size_t i = 0; i < 6; i++) {
		// Index 1 is the text ratio, the one value that was meant to change.
		if (i != 1) {
			EXPECT_EQ(f.Number(std::string("v.") + names[i]), expected[i]) << names[i];
		}
	}
	// Sourced values are left out unless asked for.
	EXPECT_EQ(f.view.GetState(false), (StateValues{{"own", 7.0}}));
	// The six sourced values and "own".
	EXPECT_EQ(f.view.GetState(true).size(), 7u);
}

TEST(RuntimeEvents, TheHostReadsAndWritesState) {
	Fixture f;
	f.Declare("own", 1.0);
	f.Declare("flag", false);
	f.Declare("volume", 0.0, "s_volume");
	f.Event("Menu::Open", {});
	f.Show();
	f.host.cvars["s_volume"] = 0.5;
	std::string error;
	struct Case {
		StateValues values;
		const char *message;
	};
	// In the last case the first value alone would be accepted, but the second belongs to a CVar.
	// The call is taken whole or not at all, so "own" must not become 5.
	for (const Case &c : {Case{{{"missing", 1.0}}, "Unknown state variable 'missing'"},
	                      Case{{{"own", true}}, "Invalid state type/value for 'own'"},
	                      Case{{{"own", std::nan("")}}, "Invalid state type/value for 'own'"},
	                      Case{{{"own", 5.0}, {"volume", 1.0}}, "State source ownership mismatch for 'volume'"}}) {
		const uint64_t revision = f.view.StateRevision();
		EXPECT_FALSE(f.view.SetState(c.values, error, 9.0));
		EXPECT_EQ(error, c.message);
		EXPECT_EQ(f.Number("own"), 1.0);
		EXPECT_EQ(f.view.StateRevision(), revision);
		// The time given with a refused write is not taken over either.
		EXPECT_EQ(f.Impl().now, 0.0);
	}
	const uint64_t revision = f.view.StateRevision();
	ASSERT_TRUE(f.view.SetState({{"own", 2.0}, {"flag", true}}, error, 4.0)) << error;
	// Two values in one call count as a single change of state.
	EXPECT_EQ(f.view.StateRevision(), revision + 1);
	EXPECT_EQ(f.Impl().now, 4.0);
	// Writing the same values changes nothing.
	ASSERT_TRUE(f.view.SetState({{"own", 2.0}}, error, 1.0));
	EXPECT_EQ(f.view.StateRevision(), revision + 1);
	// The earlier time of 1.0 did not pull the view back from 4.0.
	EXPECT_EQ(f.Impl().now, 4.0);
	// Application values come in with the event.
	ASSERT_TRUE(f.view.RunEvent("menu::open", 4.0, f.effects, error, {{"own", 3.0}}, {}, 0)) << error;
	EXPECT_EQ(f.Number("own"), 3.0);
	// Not among the values passed in: the event read it from its CVar on entry.
	EXPECT_EQ(f.Number("volume"), 0.5);

	EXPECT_TRUE(f.view.HasEvent("MENU::OPEN"));
	// Names match without regard to case but otherwise in full; the extra prefix makes this
	// another event.
	EXPECT_FALSE(f.view.HasEvent("gui::menu::open"));
	EXPECT_FALSE(f.view.HasEvent("menu::shut"));
	// The page declares no aliases.
	EXPECT_FALSE(f.view.GetPresentationAlias("menu.x", error));
	EXPECT_FALSE(f.view.SetPresentationAlias("menu.x", "1", true, error));
	EXPECT_EQ(error, "Unknown presentation alias 'menu.x'");

	// Without a canonical document nothing runs or writes, and reads answer from what is left.
	f.view.CloseDocument();
	EXPECT_FALSE(f.view.HasEvent("menu::open"));
	EXPECT_FALSE(f.view.RunEvent("menu::open", 5.0, f.effects, error, {}, {}, 0));
	EXPECT_EQ(error, "Event requires a canonical document and valid presentation time");
	// Refused even with nothing to write: without a document there is no state to write to.
	EXPECT_FALSE(f.view.SetState({}, error, 5.0));
	EXPECT_TRUE(f.view.GetState(true).empty());
}

// Readbacks the interaction refuses leave the revision unapplied, so each later call tries again;
// the refusal is reported once, not every frame.
TEST(RuntimeEvents, ControlBindingsRetryUntilTheInteractionTakesThem) {
	Fixture f;
	f.Show();
	Runtime::Impl &impl = f.Impl();
	// Names a control that the page does not have, so the interaction refuses the whole push. It
	// is written directly into the state, and the revision is raised by hand because that is what
	// the next call compares.
	impl.state.readbacks.Write()["ghost"] = {};
	impl.state.revision++;
	for (int call = 1; call <= 2; call++) {
		// Cleared before each call, so a 1 afterwards proves that this call tried again.
		impl.controlsChanged = 0;
		velmor::ui::detail::ApplyControlBindings(impl);
		EXPECT_EQ(f.host.Logged("Unknown control readback"), 1) << call;
		EXPECT_EQ(impl.controlsChanged, 1);
		// The revision stays marked as unapplied, which is what makes the second call try at all.
		EXPECT_NE(impl.controlsRevision, impl.state.revision);
	}
	impl.state.readbacks.Write().clear();
	impl.state.revision++;
	velmor::ui::detail::ApplyControlBindings(impl);
	// Without the unknown name the push is accepted, and only now does the applied revision catch
	// up.
	EXPECT_EQ(impl.controlsRevision, impl.state.revision);
	// Nothing changed since: nothing is pushed.
	impl.controlsChanged = 0;
	velmor::ui::detail::ApplyControlBindings(impl);
	EXPECT_EQ(impl.controlsChanged, 0);
	EXPECT_EQ(f.host.Logged("Unknown control readback"), 1);
	// Once taken, the same refusal is news again.
	impl.state.readbacks.Write()["ghost"] = {};
	// The same text as before, but a successful push lies in between and has cleared the memory of
	// it, so it is logged a second time.
	impl.state.revision++;
	velmor::ui::detail::ApplyControlBindings(impl);
	EXPECT_EQ(f.host.Logged("Unknown control readback"), 2);
}

// The demo menu's intro ends in a completion event that writes no state: it only shows "Help".
TEST(RuntimeEvents, TheMenuIntroCompletesQuietly) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui", std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	RecordingRetainedHost host;
	Runtime view(host);
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(view.LoadDocument(text.str(), "guis/demo/menu_page.rui", diagnostics))
	    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
	EXPECT_TRUE(view.HasEvent("intro.done"));
	for (const velmor::ui::Timeline &timeline : RuntimeTestAccess::Impl(view).document->Model().timelines) {
		// The intro is the page's only timeline with a completion event, so whatever completes
		// below comes from it.
		EXPECT_EQ(timeline.complete, timeline.id == "intro" ? "intro.done" : "") << timeline.id;
	}
	ASSERT_TRUE(view.Layout(Viewport(), 1.0));
	ASSERT_TRUE(view.PlayTimeline("intro", 1.0));
	std::string help;
	ASSERT_TRUE(view.GetPresentationAlias("help::visible", help));
	EXPECT_EQ(help, "0");
	const uint64_t revision = view.StateRevision();
	ASSERT_TRUE(view.Layout(Viewport(), 1.2));
	// Started at 1.0, it is still running at 1.2 and has ended by 1.4; the button must not appear
	// before that.
	EXPECT_TRUE(RuntimeTestAccess::Impl(view).motion.IsPlaying("intro"));
	ASSERT_TRUE(view.Layout(Viewport(), 1.4));
	// The ended timeline was taken from the list when its program ran, so a later frame cannot run
	// it again.
	EXPECT_TRUE(RuntimeTestAccess::Impl(view).motion.completedTimelines.empty());
	EXPECT_FALSE(RuntimeTestAccess::Impl(view).motion.IsPlaying("intro"));
	// Its completion only shows the "Help" button.
	EXPECT_EQ(view.StateRevision(), revision);
	ASSERT_TRUE(view.GetPresentationAlias("help::visible", help));
	EXPECT_EQ(help, "1");
	EXPECT_TRUE(view.TakeCompletionWrites().empty());
	// No message about completions at all: the program neither failed nor ran into the limit of
	// rounds.
	for (const RecordingRetainedHost::LogLine &line : host.logs) {
		EXPECT_EQ(line.text.find("Completion"), std::string::npos) << line.text;
	}
}

// The demo menu's volume: the fill's width and the label follow "ui.volume", which its two buttons
// write, and "Quieter" turns disabled at 0.25 and shows its disabled look.
TEST(RuntimeEvents, TheMenuVolumeFollowsItsButtons) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui", std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	RecordingRetainedHost host;
	host.cvars["ui_retainedScale"] = 1.0;
	Runtime view(host);
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(view.LoadDocument(text.str(), "guis/demo/menu_page.rui", diagnostics))
	    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
	ASSERT_TRUE(view.Layout(Viewport(), 1.0));
	Runtime::Impl &impl = RuntimeTestAccess::Impl(view);
	// Checks the three things that hang on the volume together: the fill's width, which is 240 dp
	// times the volume, the label with two decimals, and whether "Quieter" can be used.
	const auto shows = [&](double width, const char *label, bool quieter) {
		const std::optional<velmor::ui::Value> fill = view.PresentedValue("volume.fill", "width");
		ASSERT_TRUE(fill.has_value());
		EXPECT_EQ(fill->unit, "dp");
		EXPECT_DOUBLE_EQ(fill->components[0], width);
		const std::optional<velmor::ui::Value> value = view.PresentedValue("volume.value", "text");
		ASSERT_TRUE(value.has_value());
		EXPECT_EQ(value->text, label);
		EXPECT_EQ(impl.interaction.Eligible("volume.quieter"), quieter);
	};
	shows(120.0, "0.50", true);
	Runtime::EventEffects effects;
	std::string error;
	// A budget of 0 is enough, because the event writes state and runs no application action.
	ASSERT_TRUE(view.RunEvent("volume.louder", 1.1, effects, error, {}, {}, 0)) << error;
	ASSERT_TRUE(view.Layout(Viewport(), 1.2));
	shows(180.0, "0.75", true);
	ASSERT_TRUE(view.RunEvent("volume.quieter", 1.3, effects, error, {}, {}, 0)) << error;
	ASSERT_TRUE(view.Layout(Viewport(), 1.4));
	ASSERT_TRUE(view.Layout(Viewport(), 1.6));
	// One press takes the volume from 0.75 to 0.25: 240 times 0.25 gives 60 dp, and the button
	// that did it is no longer eligible.
	shows(60.0, "0.25", false);
	const std::optional<velmor::ui::Value> colour = view.PresentedValue("volume.quieter", "background-color");
	ASSERT_TRUE(colour.has_value());
	const double disabled[] = {0.08, 0.1, 0.14, 1.0};
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(colour->components[i], disabled[i], 1e-9) << i;
	}
	// Written again, the state changes nothing and plays nothing anew.
	const uint64_t revision = view.StateRevision();
	// The event is run by name, so it runs although its button is disabled. It writes 0.25 over
	// 0.25, which leaves the revision alone and starts no feedback.
	ASSERT_TRUE(view.RunEvent("volume.quieter", 1.7, effects, error, {}, {}, 0)) << error;
	EXPECT_EQ(view.StateRevision(), revision);
	EXPECT_TRUE(impl.interaction.feedback.empty());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
