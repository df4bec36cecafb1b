// The retained core's block layout of a long run of empty blocks whose tops collapse with their
// parent's, beside the same run with a 1px top border on every block, which places each one at
// once and never waits. Both lay out the whole run on every pass (the context's width changes);
// the blocks after each run are checked to sit where their margins put them before anything is
// timed.

#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"

namespace {

struct CollapseBench {
	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	Rml::Context *context = nullptr;
	Rml::Element *after = nullptr;

	CollapseBench(int blocks, bool bordered) {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		Rml::Initialise();
		context = Rml::CreateContext("collapse", {640, 480});
		if (context == nullptr) {
			return;
		}
		std::string body = "<rml><head><style>body{margin:0;width:100%;height:100%;}div{display:block;}</style>"
		                   "</head><body><div>";
		const std::string block = bordered ? "<div style='margin:2px 0;border-top-width:1px'/>" : "<div style='margin:2px 0'/>";
		for (int i = 0; i < blocks; i++) {
			body += block;
		}
		body += "<div id='after' style='height:4px'/></div></body></rml>";
		Rml::ElementDocument *document = context->LoadDocumentFromMemory(body);
		if (document == nullptr) {
			return;
		}
		document->Show();
		context->Update();
		after = document->GetElementById("after");
	}
	~CollapseBench() { Rml::Shutdown(); }
};

// The empty run's margins collapse into one 2px margin; each bordered block takes its border and
// keeps 2px between its neighbours.
float ExpectedTop(int blocks, bool bordered) {
	return bordered ? static_cast<float>(blocks) * 3.0f + 2.0f : 2.0f;
}

void Run(benchmark::State &state, bool bordered) {
	const int blocks = static_cast<int>(state.range(0));
	CollapseBench bench(blocks, bordered);
	if (!BenchRequire(state, bench.after != nullptr, "the run did not load") ||
	    !BenchRequire(state, bench.after->GetAbsoluteOffset().y == ExpectedTop(blocks, bordered),
	                  "the block after the run is not where its margins put it")) {
		return;
	}
	int width = 640;
	for (auto _ : state) {
		width = width == 640 ? 641 : 640;
		bench.context->SetDimensions({width, 480});
		bench.context->Update();
	}
	BenchRequire(state, bench.after->GetAbsoluteOffset().y == ExpectedTop(blocks, bordered),
	             "the block after the run moved");
}

void BM_RetainedEmptyBlockRun_Ours(benchmark::State &state) {
	Run(state, false);
}

void BM_RetainedEmptyBlockRun_Other(benchmark::State &state) {
	Run(state, true);
}

BENCHMARK(BM_RetainedEmptyBlockRun_Ours)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetainedEmptyBlockRun_Other)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
