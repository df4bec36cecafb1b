// One event whose steps start each of a page's 4000 timelines: the evaluator, which finds each
// step's timeline through motion's index, beside the same steps with the timeline found by a walk
// of the page's timelines and its playing tracks walked to see whether it plays. Both leave the
// same playing tracks and values before anything is timed.

#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/EventEvaluation.h"

namespace {

using velmor::ui::DocumentModel;
using velmor::ui::EventResult;
using velmor::ui::Motion;
using velmor::ui::State;

constexpr int TIMELINES = 4000;

// Builds the model directly, with no document text to parse. Every timeline moves the opacity of a
// different node, so none replaces another's track and all 4000 can play at once.
std::shared_ptr<const DocumentModel> Page() {
	auto model = std::make_shared<DocumentModel>();
	velmor::ui::EventProgram program;
	program.name = "go";
	for (int i = 0; i < TIMELINES; i++) {
		velmor::ui::Timeline timeline;
		timeline.id = "t" + std::to_string(i);
		timeline.durationMs = 1000.0;
		velmor::ui::Track track;
		track.node = "box" + std::to_string(i);
		track.property = "opacity";
		for (const double at : {0.0, 1000.0}) {
			velmor::ui::Keyframe key;
			key.atMs = at;
			key.value.kind = velmor::ui::ValueType::Number;
			// The value is 0 at 0 ms and 1 at 1000 ms, so the opacity at any moment tells how far
			// the timeline has run.
			key.value.components[0] = at / 1000.0;
			track.keys.push_back(key);
		}
		timeline.tracks.push_back(track);
		model->timelines.push_back(timeline);
		velmor::ui::EventStep step;
		step.op = velmor::ui::EventOp::PlayTimeline;
		step.target = timeline.id;
		program.steps.push_back(step);
	}
	model->events.emplace("go", program);
	return model;
}

// State and motion are both reset to the one shared model. The evaluations are const and write to
// the caller's result, so every iteration starts from the same idle page.
struct Fixture {
	Fixture() : model(Page()) {
		std::string error;
		state.Reset(model, error);
		motion.Reset(model);
	}

	bool Indexed(EventResult &result) const {
		std::string error;
		return velmor::ui::EvaluateEvent(*model, state, motion, "go", 0.25, result, error, {}, 0);
	}

	// The same steps with both lookups walked.
	bool Walked(EventResult &result) const {
		result = EventResult();
		result.state = state;
		result.motion = motion;
		// The copied motion is brought to 0.25, the time given to the evaluator, before any
		// timeline starts at that time.
		result.motion.Advance(0.25);
		for (const velmor::ui::EventStep &step : model->events.at("go").steps) {
			bool declared = false;
			// The loop does not stop at a match, though the ids after it are no longer compared.
			// Over the whole event that is 16,000,000 turns and 4000 * 4001 / 2 = 8,002,000
			// comparisons.
			for (const velmor::ui::Timeline &timeline : model->timelines) {
				declared = declared || timeline.id == step.target;
			}
			if (!declared || !result.motion.Play(step.target, 0.25) || !result.motion.IsPlaying(step.target)) {
				return false;
			}
		}
		return true;
	}

	std::shared_ptr<const DocumentModel> model;
	State state;
	Motion motion;
};

// Beyond comparing the two results with each other, this checks them against known numbers, so two
// evaluations that both started nothing do not pass as equal.
bool SameAnswer(const Fixture &fixture) {
	EventResult indexed;
	EventResult walked;
	if (!fixture.Indexed(indexed) || !fixture.Walked(walked)) {
		return false;
	}
	// Started at 0.25 and read at 0.75, each timeline is 500 ms into its 1000 ms, which puts its
	// opacity near the middle of 0 to 1.
	indexed.motion.Advance(0.75);
	walked.motion.Advance(0.75);
	// Each timeline has one track, so the number of playing tracks equals the number of timelines.
	if (indexed.motion.playing.size() != static_cast<size_t>(TIMELINES) ||
	    indexed.motion.playing.size() != walked.motion.playing.size()) {
		return false;
	}
	const auto a = indexed.motion.Values();
	const auto b = walked.motion.Values();
	for (const auto &[key, entry] : indexed.motion.playing) {
		(void)entry;
		// A track without an override gives a null pointer here and fails the comparison below,
		// where at alone would throw.
		const auto *x = a.overrides->count(key) != 0 ? &a.overrides->at(key) : nullptr;
		const auto *y = b.overrides->count(key) != 0 ? &b.overrides->at(key) : nullptr;
		if (x == nullptr || y == nullptr || !(*x == *y) || !(x->components[0] > 0.4 && x->components[0] < 0.6)) {
			return false;
		}
	}
	return true;
}

void Run(benchmark::State &state, bool walked) {
	const Fixture fixture;
	if (!BenchRequire(state, SameAnswer(fixture), "the two evaluations leave different motion")) {
		return;
	}
	for (auto _ : state) {
		// The result is new in each iteration, so making and destroying it is part of the time on
		// both sides.
		EventResult result;
		benchmark::DoNotOptimize(walked ? fixture.Walked(result) : fixture.Indexed(result));
	}
}

void BM_EventPlayIndexed(benchmark::State &state) {
	Run(state, false);
}
BENCHMARK(BM_EventPlayIndexed)->Unit(benchmark::kMillisecond);

void BM_EventPlayWalkedBaseline(benchmark::State &state) {
	Run(state, true);
}
BENCHMARK(BM_EventPlayWalkedBaseline)->Unit(benchmark::kMillisecond);

} // namespace
