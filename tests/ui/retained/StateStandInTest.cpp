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
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/EvaluateEvent.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ActionInvocation;
using velmor::ui::DocumentModel;
using velmor::ui::EventResult;
using velmor::ui::EventStep;
using velmor::ui::Motion;
using velmor::ui::SharedOnCopy;
using velmor::ui::State;
using velmor::ui::StateValue;
using velmor::ui::StateValues;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Declares "n" (number), "b" (bool) and the sourced "cv" and "vw"; the actions "a1" and "a2"; the
// timeline "t" on "w"; and the events given.
std::shared_ptr<DocumentModel> Model(std::map<std::string, std::vector<EventStep>> events = {}) {
	auto model = std::make_shared<DocumentModel>();
	model->state["n"].initial = 1.0;
	model->state["b"].initial = false;
	model->state["cv"].initial = 0.0;
	model->state["cv"].cvar = "s_volume";
	model->state["vw"].initial = 1.0;
	model->state["vw"].view = "text";
	for (const char *id : {"a1", "a2"}) {
		model->actions[id].name = std::string("op.") + id;
	}
	model->actions["a1"].arguments["level"].literal = 2.0;
	velmor::ui::Timeline timeline;
	timeline.id = "t";
	timeline.durationMs = 100.0;
	velmor::ui::TimelineTrack track;
	track.node = "w";
	track.property = "width";
	track.keyframes.resize(2);
	track.keyframes[1].time = 100.0;
	track.keyframes[1].value.components[0] = 1.0;
	timeline.tracks.push_back(track);
	model->timelines.push_back(timeline);
	for (auto &[name, steps] : events) {
		model->events[name].name = name;
		model->events[name].steps = std::move(steps);
	}
	return model;
}

EventStep Op(const std::string &operation, const std::string &name = "") {
	EventStep step;
	step.operation = operation;
	step.name = name;
	return step;
}

EventStep Write(const std::string &state, StateValue value) {
	EventStep step = Op("setState");
	step.values[state].literal = std::move(value);
	return step;
}

TEST(RetainedState, ValueKindsFollowTheVariantsOrder) {
	// The index is the declared kind: a string literal must not become the bool.
	EXPECT_EQ(StateValue(1.5).index(), 0u);
	EXPECT_EQ(StateValue(true).index(), 1u);
	EXPECT_EQ(StateValue("abc").index(), 2u);
	StateValue value = "abc";
	EXPECT_EQ(std::get<std::string>(value), "abc");
}

TEST(RetainedState, CopiesShareTheirMapsUntilOneWrites) {
	State state;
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
	EXPECT_EQ(&empty.Read(), &Counts::Empty());
	EXPECT_TRUE(state.presentation.Null());
	EXPECT_TRUE(state.presentation.Read().empty());
}

TEST(RetainedState, SetWritesOnlyDeclaredValuesOfTheirKindAndOwner) {
	State state;
	ASSERT_TRUE(state.Reset(Model()));
	EXPECT_EQ(state.values.Read().size(), 4u);
	const struct {
		StateValues values;
		bool fromSources;
		const char *message; // empty: accepted
	} cases[] = {
	    {{{"x", 1.0}}, false, "Unknown state value 'x'"},
	    {{{"n", true}}, false, "Invalid state value 'n'"},
	    {{{"n", NaN}}, false, "Invalid state value 'n'"},
	    {{{"n", 2.0}, {"cv", 1.0}}, false, "State value 'cv' is owned by its source"},
	    {{{"n", 2.0}}, true, "State value 'n' is owned by the application"},
	    {{{"n", 2.0}, {"b", true}}, false, ""},
	    {{{"cv", 0.5}, {"vw", 1.5}}, true, ""},
	};
	for (const auto &c : cases) {
		State copy = state;
		std::string error = "stale";
		const bool accepted = copy.Set(c.values, error, c.fromSources);
		EXPECT_EQ(error, c.message);
		EXPECT_EQ(accepted, error.empty()) << c.message;
		EXPECT_EQ(copy.revision, state.revision + (accepted ? 1u : 0u)) << c.message;
		EXPECT_EQ(copy.WouldChange(c.values, c.fromSources), !accepted) << c.message;
		for (const auto &[name, value] : c.values) {
			const auto found = copy.values.Read().find(name);
			if (accepted) {
				EXPECT_EQ(found->second, value);
			} else if (found != copy.values.Read().end()) {
				EXPECT_EQ(found->second, state.values.Read().at(name)) << name;
			}
		}
		// The original shares nothing the copy wrote.
		EXPECT_EQ(std::get<double>(state.values.Read().at("n")), 1.0);
	}
	// Both maps in one step, one revision; a refusal in either applies neither.
	std::string error;
	EXPECT_FALSE(state.SetCombined({{"n", 3.0}}, {{"n", 4.0}}, error));
	EXPECT_EQ(error, "State value 'n' is owned by the application");
	EXPECT_EQ(std::get<double>(state.values.Read().at("n")), 1.0);
	ASSERT_TRUE(state.SetCombined({{"n", 3.0}}, {{"cv", 4.0}}, error)) << error;
	EXPECT_EQ(state.revision, 1u);
	EXPECT_FALSE(state.WouldChange({{"n", 3.0}}, false));
	// Without a model nothing is declared.
	State empty;
	EXPECT_FALSE(empty.Set({{"n", 1.0}}, error, false));
	EXPECT_EQ(error, "Unknown state value 'n'");
}

TEST(RetainedState, EventsRunTheirStepsOnCopiesOrNotAtAll) {
	const auto model = Model({{"e", {Write("n", 5.0), Op("playTimeline", "t"), Op("action", "a1"), Op("focus", "x"),
	                                 Op("focus", "y"), Op("action", "a2")}},
	                          {"empty", {}},
	                          {"late", {Write("n", 6.0), Op("call", "e")}},
	                          {"lost", {Op("playTimeline", "u")}},
	                          {"bad", {Write("n", true)}}});
	State state;
	state.Reset(model);
	Motion motion;
	motion.Reset(model);
	std::string error;
	const auto refuses = [](const ActionInvocation &invocation, std::string &) { return invocation.descriptor != "a2"; };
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
	    {"late", 1.0, 2, false, "Event 'late': Event step 'call' is not available yet"},
	    {"lost", 1.0, 2, false, "Event 'lost': Unknown event timeline 'u'"},
	    {"bad", 1.0, 2, false, "Event 'bad': Invalid state value 'n'"},
	};
	for (const auto &c : cases) {
		EventResult result;
		result.focus = "kept";
		EXPECT_FALSE(velmor::ui::EvaluateEvent(*model, state, motion, c.event, c.time, result, error,
		                                       c.reject ? velmor::ui::ActionValidator(refuses) : nullptr, c.budget));
		EXPECT_EQ(error, c.message);
		EXPECT_EQ(result.focus, "kept") << c.message;
		EXPECT_TRUE(result.writes.empty()) << c.message;
	}
	EventResult result;
	std::vector<std::string> validated;
	const auto accepts = [&](const ActionInvocation &invocation, std::string &) {
		validated.push_back(invocation.descriptor);
		return true;
	};
	ASSERT_TRUE(velmor::ui::EvaluateEvent(*model, state, motion, "E", 0.0, result, error, accepts, 256)) << error;
	EXPECT_EQ(validated, (std::vector<std::string>{"a1", "a2"}));
	EXPECT_EQ(result.writes, (StateValues{{"n", 5.0}}));
	EXPECT_EQ(std::get<double>(result.state.values.Read().at("n")), 5.0);
	EXPECT_EQ(std::get<double>(state.values.Read().at("n")), 1.0);
	EXPECT_TRUE(result.motion.IsPlaying("t"));
	EXPECT_FALSE(motion.IsPlaying("t"));
	EXPECT_EQ(result.focus, "y");
	ASSERT_EQ(result.actions.size(), 2u);
	EXPECT_EQ(result.actions[0].descriptor, "a1");
	EXPECT_EQ(result.actions[0].second, "op.a1");
	EXPECT_EQ(result.actions[0].arguments, (std::map<std::string, StateValue>{{"level", 2.0}}));
	EXPECT_TRUE(result.actions[1].arguments.empty());
	// An empty program gives the state as it was and the motion at the event's time.
	ASSERT_TRUE(velmor::ui::EvaluateEvent(*model, state, motion, "empty", 2.5, result, error, nullptr, 0)) << error;
	EXPECT_EQ(result.motion.time, 2.5);
	EXPECT_TRUE(result.writes.empty() && result.actions.empty() && result.focus.empty());
	EXPECT_EQ(result.state.revision, state.revision);

	// An action takes no invocation input yet.
	ActionInvocation invocation;
	const StateValue input = 1.0;
	EXPECT_FALSE(model->ResolveAction("a2", {}, invocation, error, {}, &input));
	EXPECT_EQ(error, "Action 'a2' requires exactly its declared invocation input");
	EXPECT_FALSE(model->ResolveAction("a3", {}, invocation, error, {}, nullptr));
	EXPECT_EQ(error, "Unknown action descriptor 'a3'");
	EXPECT_TRUE(invocation.descriptor.empty());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
