// One resting frame of the demo menu page (layout and paint through Runtime::Frame) drawn again
// from its recorded host calls, beside the same frame rendered by the core every time (the host
// refusing replay, as "ui_retainedReplay 0" does), on a host that only counts what it is asked to
// draw and keeps the page's composited layers. Both frames' host calls are compared, and the replay
// confirmed, before anything is timed.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchCountingHost.h"
#include "ui/retained/runtime/Runtime.h"

namespace {

using velmor::ui::Runtime;
using velmor::ui::Viewport;

// The page in two views on one host (live views share one): one whose frames may be replayed,
// one whose frames the host never lets replay.
struct Pages {
	Pages() {
		loaded = true;
		for (Runtime *view : {&replayed, &rendered}) {
			std::vector<velmor::ui::Diagnostic> diagnostics;
			loaded = view->LoadDocument(BenchMenuPage(), "guis/demo/menu_page.rui", diagnostics) && loaded;
		}
		// Past the first frames, which paint the page anew and then record it.
		for (int i = 0; i < 4 && loaded; i++) {
			Frame(replayed, true);
			Frame(rendered, false);
		}
	}
	CountingHost::Counts Frame(Runtime &view, bool replay) {
		host.counts = {};
		host.replay = replay;
		host.frame++;
		time += 1.0 / 60.0;
		view.Frame(viewport, time);
		return host.counts;
	}
	// Both kinds of frame make the same host calls, and the replayed one is a replay.
	bool Agree() {
		if (!loaded) {
			return false;
		}
		const CountingHost::Counts a = Frame(replayed, true);
		const bool replay = replayed.Statistics().framesReplayed == 1;
		const CountingHost::Counts b = Frame(rendered, false);
		return replay && rendered.Statistics().framesReplayed == 0 && a.draws > 0 && a == b;
	}

	CountingHost host;
	Runtime replayed{host};
	Runtime rendered{host};
	Viewport viewport;
	double time = 10.0;
	bool loaded = false;
};

void BM_RetainedFrameReplayed(benchmark::State &state) {
	Pages pages;
	if (!BenchRequire(state, pages.Agree(), "the replayed and the rendered frame differ, or nothing replayed")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(pages.Frame(pages.replayed, true));
	}
}
BENCHMARK(BM_RetainedFrameReplayed)->Unit(benchmark::kMicrosecond);

// The baseline: the same resting frame rendered by the core each time.
void BM_RetainedFrameRendered(benchmark::State &state) {
	Pages pages;
	if (!BenchRequire(state, pages.Agree(), "the replayed and the rendered frame differ, or nothing replayed")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(pages.Frame(pages.rendered, false));
	}
}
BENCHMARK(BM_RetainedFrameRendered)->Unit(benchmark::kMicrosecond);

} // namespace
