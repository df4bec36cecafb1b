// One frame of the demo menu page on a host that only counts what it is asked to draw, at 1280 x
// 720: an idle frame (nothing changed, so the core is not updated), a frame after InvalidateLayout
// (a full update and render), beside the honest baseline of the core alone: the page's markup
// loaded as plain markup, laid out and rendered every frame. The host draws of the three are
// compared before anything is timed.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchPaths.h"
#include "support/RecordingRetainedHost.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/runtime/Runtime.h"

namespace {

using velmor::ui::Runtime;
using velmor::ui::Viewport;

// Keeps no record of the calls: a frame loop would grow one without end.
class CountingHost : public RecordingRetainedHost {
public:
	void Draw(const std::vector<velmor::ui::Vertex> &vertices, const std::vector<int> &indices, uint64_t) override {
		draws++;
		drawnVertices += vertices.size();
		drawnIndices += indices.size();
	}
	uint64_t RenderFrame() const override { return frame; }
	std::string Translate(const std::string &text) override { return text; }

	uint64_t draws = 0;
	uint64_t drawnVertices = 0;
	uint64_t drawnIndices = 0;
};

std::string MenuPage() {
	std::ifstream in(std::string(velmorBench::sourceDir) + "/demo/basevlq/pak2/guis/demo/menu_page.rui",
	                 std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// The page's markup with each text node's text in it: the document's markup leaves text nodes
// empty, since a view fills them from the document as it loads, and a baseline without the
// glyphs would do less work than the frame it stands beside.
void AddTexts(const velmor::ui::Node &node, CountingHost &host, std::string &markup) {
	if (node.type == "text") {
		const auto text = node.properties.find("text");
		const size_t at = markup.find("<tz-node id=\"" + node.id + "\"");
		const size_t open = at != std::string::npos ? markup.find('>', at) : std::string::npos;
		if (text != node.properties.end() && open != std::string::npos) {
			std::string escaped;
			for (const char c : host.Translate(text->second.text)) {
				escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
			}
			markup.insert(open + 1, escaped);
		}
	}
	for (const velmor::ui::Node &child : node.children) {
		AddTexts(child, host, markup);
	}
}

struct Counts {
	uint64_t draws = 0;
	uint64_t vertices = 0;
	uint64_t indices = 0;
	bool operator==(const Counts &) const = default;
};

// One frame's draws.
Counts FrameCounts(Runtime &view, CountingHost &host, double time) {
	const Counts before{host.draws, host.drawnVertices, host.drawnIndices};
	view.Frame(Viewport(), time);
	return {host.draws - before.draws, host.drawnVertices - before.vertices, host.drawnIndices - before.indices};
}

struct Page {
	Page() {
		std::vector<velmor::ui::Diagnostic> diagnostics;
		const std::string text = MenuPage();
		velmor::ui::Document document;
		loaded = view.LoadDocument(text, "guis/demo/menu_page.rui", diagnostics) && document.Load(text, diagnostics);
		if (loaded) {
			std::string markup = document.BuildMarkup();
			AddTexts(document.Model().root, host, markup);
			loaded = markupView.LoadMarkup(markup, "guis/demo/menu_page.rml");
		}
	}
	// The three kinds of frame draw the same.
	bool Agree() {
		if (!loaded) {
			return false;
		}
		const Counts first = FrameCounts(view, host, 1.0);
		const Counts idle = FrameCounts(view, host, 2.0);
		view.InvalidateLayout();
		const Counts invalidated = FrameCounts(view, host, 3.0);
		const Counts markup = FrameCounts(markupView, host, 1.0);
		return first.draws > 0 && first == idle && first == invalidated && first == markup;
	}

	// Live views share one host.
	CountingHost host;
	Runtime view{host};
	Runtime markupView{host};
	bool loaded = false;
};

void BM_RetainedFrameIdle(benchmark::State &state) {
	Page page;
	if (!BenchRequire(state, page.Agree(), "the page's frames draw differently")) {
		return;
	}
	double time = 10.0;
	for (auto _ : state) {
		time += 1.0 / 60.0;
		benchmark::DoNotOptimize(page.view.Frame(Viewport(), time));
	}
}
BENCHMARK(BM_RetainedFrameIdle)->Unit(benchmark::kMicrosecond);

void BM_RetainedFrameInvalidated(benchmark::State &state) {
	Page page;
	if (!BenchRequire(state, page.Agree(), "the page's frames draw differently")) {
		return;
	}
	double time = 10.0;
	for (auto _ : state) {
		time += 1.0 / 60.0;
		page.view.InvalidateLayout();
		benchmark::DoNotOptimize(page.view.Frame(Viewport(), time));
	}
}
BENCHMARK(BM_RetainedFrameInvalidated)->Unit(benchmark::kMicrosecond);

// The core alone: plain markup is updated in full and rendered every frame.
void BM_CoreMarkupFrameBaseline(benchmark::State &state) {
	Page page;
	if (!BenchRequire(state, page.Agree(), "the page's frames draw differently")) {
		return;
	}
	double time = 10.0;
	for (auto _ : state) {
		time += 1.0 / 60.0;
		benchmark::DoNotOptimize(page.markupView.Frame(Viewport(), time));
	}
}
BENCHMARK(BM_CoreMarkupFrameBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
