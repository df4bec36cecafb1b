// One frame of a page of 40 half-transparent panels (each a box holding two boxes, so each is
// composited through a layer) over a textured background, at 1280 x 720, on a host that only counts
// what it is asked to do: with the layer cache on beside the same host with it off (CanCacheLayers
// false), where every panel is drawn into a slot again each frame. Both are checked first to put
// the same composites, with the same opacities and bounds, onto the main target. The counters give
// the host calls per frame of each.

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "support/RecordingRetainedHost.h"
#include "ui/retained/runtime/Runtime.h"

namespace {

using velmor::ui::Bounds;
using velmor::ui::Runtime;
using velmor::ui::Viewport;

constexpr int PANELS = 40;

// Counts instead of recording: a frame loop would grow a record without end.
class CountingHost : public RecordingRetainedHost {
public:
	void Draw(const std::vector<velmor::ui::Vertex> &, const std::vector<int> &, uint64_t) override { hostCalls++; }
	uint64_t RenderFrame() const override { return frame; }
	std::string Translate(const std::string &text) override { return text; }
	bool BeginLayer(uint32_t, int, int) override {
		hostCalls++;
		return true;
	}
	bool CanCacheLayers() const override { return cache; }
	void CompositeLayer(uint32_t, uint32_t destination, float opacity, const Bounds &bounds) override {
		hostCalls++;
		if (keep && destination == 0) {
			onMain.push_back({opacity, bounds});
		}
	}
	void MaskLayer(uint32_t, uint32_t, const Bounds &) override { hostCalls++; }
	void EndLayer(uint32_t) override { hostCalls++; }

	bool cache = false;
	bool keep = false;
	uint64_t hostCalls = 0;
	struct Composite {
		float opacity;
		Bounds bounds;
		bool operator==(const Composite &) const = default;
	};
	std::vector<Composite> onMain;
};

std::string Length(double px) {
	return "{\"type\": \"length\", \"value\": " + std::to_string(px) + ", \"unit\": \"px\"}";
}

std::string Colour(double r, double g, double b) {
	return "{\"type\": \"color\", \"value\": [" + std::to_string(r) + ", " + std::to_string(g) + ", " +
	       std::to_string(b) + ", 1]}";
}

std::string Box(const std::string &id, double left, double top, double width, double height, const std::string &colour,
                const std::string &extra = "", const std::string &children = "") {
	return "{\"id\": \"" + id + "\", \"type\": \"group\", \"properties\": {\"position\": {\"type\": \"keyword\", "
	       "\"value\": \"absolute\"}, \"left\": " + Length(left) + ", \"top\": " + Length(top) + ", \"width\": " +
	       Length(width) + ", \"height\": " + Length(height) + ", \"background-color\": " + colour + extra + "}" +
	       (children.empty() ? "" : ", \"children\": [" + children + "]") + "}";
}

// Eight columns of five panels over a full-page picture.
std::string PanelPage() {
	std::string children =
	    "{\"id\": \"backdrop\", \"type\": \"image\", \"properties\": {\"position\": {\"type\": \"keyword\", \"value\": "
	    "\"absolute\"}, \"width\": " + Length(1280) + ", \"height\": " + Length(720) +
	    ", \"image\": {\"type\": \"image\", \"value\": \"gfx/bench/backdrop.tga\"}}}";
	for (int i = 0; i < PANELS; i++) {
		const std::string id = "panel" + std::to_string(i);
		const std::string inner = Box(id + ".a", 10, 10, 100, 40, Colour(0.8, 0.2, 0.1)) + ", " +
		                          Box(id + ".b", 60, 30, 80, 60, Colour(0.1, 0.6, 0.9));
		children += ", " + Box(id, 10 + (i % 8) * 158, 10 + (i / 8) * 140, 150, 130, Colour(0.2, 0.2, 0.25),
		                       ", \"opacity\": {\"type\": \"number\", \"value\": 0.5}", inner);
	}
	return "{\"format\": \"retained-ui\", \"version\": 1, \"id\": \"bench.layers\", \"canvas\": {\"height\": 720}, "
	       "\"root\": {\"id\": \"page\", \"type\": \"group\", \"properties\": {\"width\": {\"type\": \"length\", "
	       "\"value\": 100, \"unit\": \"%\"}, \"height\": {\"type\": \"length\", \"value\": 100, \"unit\": \"%\"}}, "
	       "\"children\": [" + children + "]}}";
}

struct Page {
	explicit Page(bool cache) {
		host.cache = cache;
		host.materials["gfx/bench/backdrop.tga"] = 9;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		loaded = view.LoadDocument(PanelPage(), "guis/bench/layers.rui", diagnostics);
	}
	void Frame() {
		host.frame++;
		view.Frame(Viewport(), static_cast<double>(host.frame) / 60.0);
	}
	// A few frames for the cache to fill, then one frame's composites onto the main target.
	std::vector<CountingHost::Composite> Steady() {
		for (int i = 0; i < 4; i++) {
			Frame();
		}
		host.keep = true;
		host.onMain.clear();
		Frame();
		host.keep = false;
		return host.onMain;
	}

	CountingHost host;
	Runtime view{host};
	bool loaded = false;
};

// The composites of a steady frame, and whether any came from the cache. Live views must share one
// host, so each page is made and gone in turn.
bool Composites(bool cache, std::vector<CountingHost::Composite> &composites, bool &fromCache) {
	Page page(cache);
	if (!page.loaded) {
		return false;
	}
	composites = page.Steady();
	fromCache = page.view.Statistics().cachedLayersUsed > 0;
	return true;
}

bool SameAnswers() {
	std::vector<CountingHost::Composite> cached, uncached;
	bool cacheUsed = false, cacheUsedOff = true;
	return Composites(true, cached, cacheUsed) && Composites(false, uncached, cacheUsedOff) &&
	       cached.size() == PANELS && cached == uncached && cacheUsed && !cacheUsedOff;
}

void Run(benchmark::State &state, bool cache) {
	if (!BenchRequire(state, SameAnswers(), "the page composites differently with the cache on and off")) {
		return;
	}
	Page page(cache);
	page.Steady();
	const uint64_t calls = page.host.hostCalls;
	for (auto _ : state) {
		page.Frame();
	}
	state.counters["hostCallsPerFrame"] =
	    static_cast<double>(page.host.hostCalls - calls) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
	state.counters["cachedLayersPerFrame"] = static_cast<double>(page.view.Statistics().cachedLayersUsed);
}

void BM_LayerCompositionCached(benchmark::State &state) {
	Run(state, true);
}
BENCHMARK(BM_LayerCompositionCached)->Unit(benchmark::kMicrosecond);

void BM_LayerCompositionUncached(benchmark::State &state) {
	Run(state, false);
}
BENCHMARK(BM_LayerCompositionUncached)->Unit(benchmark::kMicrosecond);

} // namespace
