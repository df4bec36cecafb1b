// One frame of the demo menu page on a host that only counts what it is asked to draw, at 1280 x
// 720: an idle frame (nothing changed, so the core is not updated), a frame after InvalidateLayout
// (a full update and render), beside the honest baseline of the core alone: the page's markup
// loaded as plain markup, laid out and rendered every frame. The host draws of the three are
// compared before anything is timed.

#include <map>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchCountingHost.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/state/Evaluate.h"

namespace {

using velmor::ui::Runtime;
using velmor::ui::Viewport;

// The text a view shows in a text node: what a text binding makes of the state's initial values,
// else the node's own.
std::string ShownText(const velmor::ui::DocumentModel &model, const velmor::ui::Node &node, CountingHost &host) {
	std::map<std::string, velmor::ui::StateValue> initial;
	for (const auto &[name, declaration] : model.state) {
		initial.emplace(name, declaration.initial);
	}
	for (const velmor::ui::Binding &binding : model.bindings) {
		velmor::ui::StateValue value;
		std::string error;
		if (binding.node == node.id && binding.property == "text" && binding.expressions.size() == 1 &&
		    velmor::ui::EvaluateTyped(binding.expressions[0], initial, nullptr, value, error)) {
			if (const std::string *text = std::get_if<std::string>(&value)) {
				return host.Translate(*text);
			}
		}
	}
	const auto text = node.properties.find("text");
	return text != node.properties.end() ? host.Translate(text->second.text) : std::string();
}

// The page's markup with each text node's text in it: the document's markup leaves text nodes
// empty, since a view fills them from the document as it loads, and a baseline without the
// glyphs would do less work than the frame it stands beside.
void AddTexts(const velmor::ui::DocumentModel &model, const velmor::ui::Node &node, CountingHost &host,
              std::string &markup) {
	if (node.type == "text") {
		const auto text = node.properties.find("text");
		const size_t at = markup.find("<tz-node id=\"" + node.id + "\"");
		const size_t open = at != std::string::npos ? markup.find('>', at) : std::string::npos;
		if (text != node.properties.end() && open != std::string::npos) {
			std::string escaped;
			for (const char c : ShownText(model, node, host)) {
				escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
			}
			markup.insert(open + 1, escaped);
		}
	}
	for (const velmor::ui::Node &child : node.children) {
		AddTexts(model, child, host, markup);
	}
}

// One frame's draws.
using Counts = CountingHost::Counts;

Counts FrameCounts(Runtime &view, CountingHost &host, double time) {
	host.counts = {};
	view.Frame(Viewport(), time);
	return host.counts;
}

struct Page {
	Page() {
		// The frames are measured without the host's layer cache.
		host.cacheLayers = false;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		const std::string text = BenchMenuPage();
		velmor::ui::Document document;
		loaded = view.LoadDocument(text, "guis/demo/menu_page.rui", diagnostics) && document.Load(text, diagnostics);
		if (loaded) {
			std::string markup = document.BuildMarkup();
			AddTexts(document.Model(), document.Model().root, host, markup);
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
