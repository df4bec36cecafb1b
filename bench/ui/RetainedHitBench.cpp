// The retained UI core's hit test on documents of many sizes: the settings menu (501 elements),
// flat blocks (500, 1,000, 40,000 and 200,000) and flex columns 500 deep, each beside a brute-force
// scan of the same document (every element in tree order, its box and each clipping ancestor tested
// afresh, the last one holding the point kept). Both answer the same at every point before anything
// is timed; and the same after a colour written and an update (a hover: the kept order stays), and
// after a transform pass (the kept order is built again).
// Also the bytes an empty element costs once loaded, from the allocator's own count.

#include <malloc.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/RmlSettingsMenu.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"

namespace {

enum class HitDocument { Menu, Flat, Deep };

std::string Markup(HitDocument kind, int count) {
	std::string body;
	switch (kind) {
	case HitDocument::Menu:
		return rmlTest::SettingsMenuDocument();
	case HitDocument::Flat:
		// Blocks in rows of ten, as a long list's items are.
		body = "<div style='display:flex;flex-wrap:wrap;width:640px'>";
		for (int i = 0; i < count; i++) {
			body += "<div style='width:64px;height:4px'></div>";
		}
		body += "</div>";
		break;
	case HitDocument::Deep:
		for (int i = 0; i < count; i++) {
			body += "<div style='display:flex;flex-direction:column;padding-left:1px'>";
		}
		body += "<div style='height:400px'></div>";
		for (int i = 0; i < count; i++) {
			body += "</div>";
		}
		break;
	}
	return "<rml><head><style>body{margin:0;font-family:RuiTest;font-size:16px;}div{display:block;}</style></head><body>" +
	       body + "</body></rml>";
}

bool Clips(const Rml::Element &e) {
	const auto &c = e.GetComputedValues();
	return c.overflow_x != Rml::Style::Overflow::Visible || c.overflow_y != Rml::Style::Overflow::Visible;
}

// Every element in tree order, tested afresh: its border box, then each clipping ancestor's
// padding box; the last to pass is on top where nothing is positioned.
void Scan(Rml::Element &e, Rml::Vector2f point, Rml::Element *&found) {
	if (e.GetComputedValues().display == Rml::Style::Display::None || e.IsText()) {
		return;
	}
	bool inside = e.IsPointWithinElement(point) && e.GetComputedValues().pointer_events == Rml::Style::PointerEvents::Auto;
	for (const Rml::Element *a = e.GetParentNode(); inside && a != nullptr; a = a->GetParentNode()) {
		if (Clips(*a)) {
			const Rml::Vector2f at = a->GetAbsoluteOffset(Rml::BoxArea::Padding);
			const Rml::Vector2f size = a->GetBox().GetSize(Rml::BoxArea::Padding);
			inside = point.x >= at.x && point.y >= at.y && point.x < at.x + size.x && point.y < at.y + size.y;
		}
	}
	if (inside) {
		found = &e;
	}
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		Scan(*e.GetChild(i), point, found);
	}
}

struct HitBench {
	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
	std::vector<Rml::Vector2f> points;

	HitBench(HitDocument kind, int count) {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		Rml::Initialise();
		context = Rml::CreateContext("hit", {640, 480});
		if (context == nullptr) {
			return;
		}
		document = context->LoadDocumentFromMemory(Markup(kind, count));
		if (document == nullptr) {
			return;
		}
		document->Show();
		context->Update();
		// A grid over the context.
		for (float y = 3.5f; y < 480.0f; y += 37.0f) {
			for (float x = 2.5f; x < 640.0f; x += 53.0f) {
				points.push_back({x, y});
			}
		}
	}
	~HitBench() { Rml::Shutdown(); }

	Rml::Element *BruteForce(Rml::Vector2f point) {
		Rml::Element *found = nullptr;
		Scan(*document, point, found);
		return found;
	}
};

// What happens before each test: nothing, a colour written and the context updated (as a hover
// does: the kept order stays), or the transforms brought up to date (the kept order is built again).
enum class HitBefore { Nothing, Colour, Transforms };

void HitBenchRun(benchmark::State &state, HitDocument kind, bool ours, HitBefore before = HitBefore::Nothing) {
	const int count = int(state.range(0));
	HitBench bench(kind, count);
	if (!BenchRequire(state, bench.document != nullptr, "the document did not load")) {
		return;
	}
	for (const Rml::Vector2f point : bench.points) {
		if (!BenchRequire(state, bench.context->GetElementAtPoint(point) == bench.BruteForce(point),
		                  "the hit test and the scan disagree")) {
			return;
		}
	}
	size_t n = 0;
	Rml::Element *written = bench.document->GetChild(0);
	for (auto _ : state) {
		if (before == HitBefore::Colour) {
			written->SetProperty("background-color", (n & 1) ? "#ff0000" : "#00ff00");
			bench.context->Update();
		} else if (before == HitBefore::Transforms) {
			bench.document->UpdateGeometryForProjection();
		}
		const Rml::Vector2f point = bench.points[n++ % bench.points.size()];
		benchmark::DoNotOptimize(ours ? bench.context->GetElementAtPoint(point) : bench.BruteForce(point));
	}
}

void BM_RetainedHitMenu_Ours(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Menu, true);
}
void BM_RetainedHitMenu_BruteForce(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Menu, false);
}
void BM_RetainedHitFlat_Ours(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Flat, true);
}
void BM_RetainedHitFlat_BruteForce(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Flat, false);
}
void BM_RetainedHitDeep_Ours(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Deep, true);
}
void BM_RetainedHitDeep_BruteForce(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Deep, false);
}

void BM_RetainedHitFlatAfterColour_Ours(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Flat, true, HitBefore::Colour);
}
void BM_RetainedHitFlatAfterColour_BruteForce(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Flat, false, HitBefore::Colour);
}
void BM_RetainedHitFlatAfterTransforms_Ours(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Flat, true, HitBefore::Transforms);
}
void BM_RetainedHitFlatAfterTransforms_BruteForce(benchmark::State &state) {
	HitBenchRun(state, HitDocument::Flat, false, HitBefore::Transforms);
}

BENCHMARK(BM_RetainedHitMenu_Ours)->Arg(501)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedHitMenu_BruteForce)->Arg(501)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedHitFlat_Ours)->Arg(500)->Arg(1000)->Arg(40000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedHitFlat_BruteForce)->Arg(500)->Arg(1000)->Arg(40000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedHitFlatAfterColour_Ours)->Arg(500)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedHitFlatAfterColour_BruteForce)->Arg(500)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedHitFlatAfterTransforms_Ours)->Arg(500)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedHitFlatAfterTransforms_BruteForce)->Arg(500)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedHitDeep_Ours)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedHitDeep_BruteForce)->Arg(500)->Unit(benchmark::kMicrosecond);

// What an empty element costs once loaded and laid out: the allocator's bytes in use over 40,000
// empty divs, per element. No baseline: the figure is the count itself.
void BM_RetainedEmptyElementBytes(benchmark::State &state) {
	const int count = 40000;
	std::string body;
	for (int i = 0; i < count; i++) {
		body += "<div></div>";
	}
	HitBench bench(HitDocument::Flat, 0);
	if (!BenchRequire(state, bench.context != nullptr, "no context")) {
		return;
	}
	double bytes = 0.0;
	for (auto _ : state) {
		const size_t before = mallinfo2().uordblks;
		Rml::ElementDocument *document =
		    bench.context->LoadDocumentFromMemory("<rml><body>" + body + "</body></rml>");
		document->Show();
		bench.context->Update();
		bytes = double(mallinfo2().uordblks - before) / count;
		state.PauseTiming();
		document->Close();
		bench.context->Update();
		state.ResumeTiming();
	}
	state.counters["bytes_per_element"] = bytes;
}
BENCHMARK(BM_RetainedEmptyElementBytes)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
