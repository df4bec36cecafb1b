// One round of completion programs: 2000 timelines end together while 2000 others keep playing,
// and each completion program writes a state value. The view's round runs the programs on one copy
// of state and motion; the baseline runs each on its own copies, as a round did before. Both leave
// the same state and playing tracks before anything is timed.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"
#include "ui/retained/state/EventEvaluation.h"

namespace {

using velmor::ui::Motion;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::State;
using velmor::ui::StateValues;

// Timelines 0 to 1999 end and run a completion program, 2000 to 3999 play on. The page, the
// constructor's check and SameAnswer all count on this split.
constexpr int ENDING = 2000;
constexpr int PLAYING = 2000;

// Writes the page as JSON text: box i and timeline t i are made in the same pass, so each timeline
// animates a node of its own. A comma goes before every item but the first, which keeps the arrays
// valid without trimming the end.
std::string Page() {
	std::string nodes;
	std::string timelines;
	for (int i = 0; i < ENDING + PLAYING; i++) {
		const std::string id = "box" + std::to_string(i);
		nodes += std::string(i == 0 ? "" : ",") + R"({"id": ")" + id + R"(", "type": "group", "properties": {)" +
		         R"("width": {"type": "length", "value": 10, "unit": "dp"}}})";
		// The index picks the ending: t0 gets "complete": "done", while t2000 gets "iterations": 0
		// and repeats without end, so it is still playing when the round runs.
		const bool ending = i < ENDING;
		timelines += std::string(i == 0 ? "" : ",") + R"({"id": "t)" + std::to_string(i) +
		             R"(", "durationMs": 100, )" + (ending ? R"("complete": "done", )" : R"("iterations": 0, )") +
		             R"("tracks": [{"node": ")" + id + R"(", "property": "width", "keys": [)" +
		             R"({"atMs": 0, "value": {"type": "length", "value": 10, "unit": "dp"}},)" +
		             R"({"atMs": 100, "value": {"type": "length", "value": 20, "unit": "dp"}}]}]})";
	}
	return R"({"format": "retained-ui", "version": 1, "id": "bench.completions",
	  "state": {"count": {"type": "number", "initial": 0}},
	  "events": {"done": [{"op": "setState", "values": {"count": 1}}]},
	  "root": {"id": "page", "type": "group", "properties": {}, "children": [)" +
	       nodes + R"(]}, "timelines": [)" + timelines + "]}";
}

// Loads the page and brings its motion to the moment just before a round. A failure at any step
// leaves loaded false, which SameAnswer refuses, so nothing is timed on a half-made view.
struct View {
	explicit View(RecordingRetainedHost &host) : runtime(host) {
		std::vector<velmor::ui::Diagnostic> diagnostics;
		loaded = runtime.LoadDocument(Page(), "guis/bench/completions.rui", diagnostics);
		Runtime::Impl &impl = RuntimeTestAccess::Impl(runtime);
		for (int i = 0; loaded && i < ENDING + PLAYING; i++) {
			loaded = impl.motion.Play("t" + std::to_string(i), 1.0);
		}
		// Clock times are in seconds and durations in milliseconds: started at 1.0, a 100 ms
		// timeline is over at 1.1, well before 1.5.
		impl.motion.Advance(1.5);
		// This copy still holds the list of completed timelines. Both rounds start from it, so
		// each iteration finds the same 2000 completions waiting.
		ended = impl.motion;
		loaded = loaded && ended.completedTimelines.size() == static_cast<size_t>(ENDING);
	}

	// The round as the view runs it, from the motion the timelines ended in.
	bool Round(State &state, Motion &motion) {
		Runtime::Impl &impl = RuntimeTestAccess::Impl(runtime);
		// The copies of state and motion are inside the timed part, here and in Separate alike, so
		// the difference between the two lies in how the programs run.
		state = impl.state;
		motion = ended;
		StateValues writes;
		return velmor::ui::detail::RunCompletions(impl, state, motion, 1.5, writes, nullptr);
	}

	// Each program on copies of its own.
	bool Separate(State &state, Motion &motion) {
		Runtime::Impl &impl = RuntimeTestAccess::Impl(runtime);
		state = impl.state;
		motion = ended;
		const velmor::ui::DocumentModel &model = impl.document->Model();
		bool applied = false;
		// The names are not needed to pick a program, since every timeline that ends names "done".
		for (const std::string &name : motion.TakeCompleted()) {
			(void)name;
			velmor::ui::EventResult result;
			std::string error;
			if (!velmor::ui::EvaluateEvent(model, state, motion, "done", 1.5, result, error, {}, 0)) {
				return false;
			}
			// The next program must see what this one wrote, so its result becomes the input of
			// the following evaluation. When a program fails, state and motion stay as the last
			// successful one left them.
			state = std::move(result.state);
			motion = std::move(result.motion);
			applied = true;
		}
		return applied;
	}

	Runtime runtime;
	Motion ended;
	bool loaded = false;
};

// Runs each round once on the same view and compares what they leave.
bool SameAnswer(View &view) {
	State a;
	State b;
	Motion x;
	Motion y;
	if (!view.loaded || !view.Round(a, x) || !view.Separate(b, y)) {
		return false;
	}
	const auto count = a.values.Read().find("count");
	// Every program writes the same 1, so count reads 1 after one program or after 2000. The empty
	// completed lists and the 2000 tracks still playing are therefore asked for as well.
	return count != a.values.Read().end() && count->second == velmor::ui::StateValue(1.0) &&
	       a.values.Read() == b.values.Read() && x.playing.size() == static_cast<size_t>(PLAYING) &&
	       x.playing.size() == y.playing.size() && x.completedTimelines.empty() && y.completedTimelines.empty();
}

void Run(benchmark::State &state, bool separate) {
	// The host is declared before the view that is built on it, so it is destroyed after it.
	RecordingRetainedHost host;
	View view(host);
	if (!BenchRequire(state, SameAnswer(view), "the two rounds leave different state or motion")) {
		return;
	}
	for (auto _ : state) {
		State values;
		Motion motion;
		benchmark::DoNotOptimize(separate ? view.Separate(values, motion) : view.Round(values, motion));
	}
}

void BM_CompletionRoundShared(benchmark::State &state) {
	Run(state, false);
}
BENCHMARK(BM_CompletionRoundShared)->Unit(benchmark::kMillisecond);

void BM_CompletionRoundSeparateBaseline(benchmark::State &state) {
	Run(state, true);
}
BENCHMARK(BM_CompletionRoundSeparateBaseline)->Unit(benchmark::kMillisecond);

} // namespace
