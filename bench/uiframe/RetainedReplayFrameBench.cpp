// One resting frame of the demo menu page drawn through the engine's own retained host and render
// system on the device (llvmpipe under Xvfb), as the client draws it: BeginFrame, the view's Frame,
// EndFrame and glFinish. BM_RetainedEngineFrameReplayed draws it again from its recorded host calls;
// the baseline, BM_RetainedEngineFrameRendered, renders it through the core every frame, as
// "ui_retainedReplay 0" makes the host ask. The page is the demo's with its panel opaque: the 0.85
// panel holds glyphs the layer cache refuses, so a layer is drawn anew each frame and no frame of
// the stock page is ever replayable. Before anything is timed both kinds of frame are checked to
// make the same host calls and the same window within 1/255, and the replayed one to be a replay.
// Needs a display: scripts/bench runs it under an Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "BenchRenderSystem.h"
#include "QuietCommon.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "ui/host/EngineHost.h"
#include "ui/host/RetainedApplication.h"
#include "ui/retained/runtime/Runtime.h"

namespace {

using velmor::ui::Runtime;
using velmor::ui::Viewport;

constexpr int WIDTH = 1280, HEIGHT = 720;
const char PAGE_PATH[] = "guis/demo/menu_page.rui";

// The engine host, counting what each frame asks of it; nothing is kept, so the loop grows nothing.
// A replay may draw a recorded mesh as plain vertices (a quad whose sampling window moved) or a kept
// mesh with a new opacity, so the draws are counted together, whatever call made them.
class CountingEngineHost : public EngineHost {
public:
	void Draw(const std::vector<velmor::ui::Vertex> &vertices, const std::vector<int> &indices,
	          uint64_t texture) override {
		counts.draws++;
		EngineHost::Draw(vertices, indices, texture);
	}
	void DrawMesh(uint64_t key, uint64_t revision, const std::vector<velmor::ui::Vertex> &vertices,
	              const std::vector<int> &indices, uint64_t texture) override {
		counts.draws++;
		EngineHost::DrawMesh(key, revision, vertices, indices, texture);
	}
	bool DrawMeshOpacity(uint64_t key, uint64_t revision, float opacity) override {
		counts.draws++;
		return EngineHost::DrawMeshOpacity(key, revision, opacity);
	}
	void CompositeLayer(uint32_t source, uint32_t destination, float opacity,
	                    const velmor::ui::Bounds &bounds) override {
		counts.composites++;
		EngineHost::CompositeLayer(source, destination, opacity, bounds);
	}
	bool BeginLayer(uint32_t slot, int width, int height) override {
		counts.layers++;
		return EngineHost::BeginLayer(slot, width, height);
	}

	struct Counts {
		uint64_t draws = 0;
		uint64_t composites = 0;
		uint64_t layers = 0;
		bool operator==(const Counts &) const = default;
	};
	Counts counts;
};

// The demo page with its panel's opacity 1.
std::string OpaquePanelPage(std::string &error) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + PAGE_PATH, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	std::string page = text.str();
	const std::string from = "\"value\": 0.85";
	const size_t panel = page.find("\"id\": \"panel\"");
	const size_t opacity = panel == std::string::npos ? panel : page.find(from, panel);
	if (opacity == std::string::npos) {
		error = "the menu page has no panel of opacity 0.85";
		return std::string();
	}
	return page.replace(opacity, from.size(), "\"value\": 1");
}

// The window's back buffer, RGBA rows from the bottom.
std::vector<unsigned char> ReadWindow() {
	std::vector<unsigned char> pixels(size_t(WIDTH) * HEIGHT * 4);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	glReadBuffer(GL_BACK);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// The render system on the device and the page in two views on the one engine host (live views
// share one): one drawn with replay allowed, one with it refused.
struct EnginePages {
	EnginePages() {
		console = BenchStartRenderSystem(quiet, "velmor-uiframe-bench", WIDTH, HEIGHT);
		char detail[256] = {};
		renderWindowRequest_s request = {};
		request.windowWidth = WIDTH;
		request.windowHeight = HEIGHT;
		request.hidden = true;
		request.displayIndex = -1;
		if (!R_TryInitializeDisplay(&request, detail, sizeof(detail))) {
			std::fprintf(stderr, "RetainedReplayFrameBench: no device (%s)\n", detail);
			std::exit(1);
		}
		// The page's texts in English, as the client shows them.
		if (!quiet.languageDict.Load("strings/english_velmor.lang")) {
			error = "the English strings did not load";
			return;
		}
		const std::string page = OpaquePanelPage(error);
		if (page.empty()) {
			return;
		}
		for (Runtime *view : {&replayed, &rendered}) {
			std::vector<velmor::ui::Diagnostic> diagnostics;
			if (!view->LoadDocument(page, PAGE_PATH, diagnostics)) {
				error = "the opaque-panel menu page did not load";
				return;
			}
		}
		if (!RetainedUI_WindowViewport(viewport) || viewport.width != WIDTH || viewport.height != HEIGHT) {
			error = "the window's viewport is not the window's size";
			return;
		}
		// Past the first frames, which paint the page anew and then record it.
		for (int i = 0; i < 4; i++) {
			Frame(replayed, true);
			Frame(rendered, false);
		}
		if (!Agree()) {
			error = "the replayed and the rendered frame differ, or nothing replayed: " + error;
		}
	}
	EnginePages(const EnginePages &) = delete;
	EnginePages &operator=(const EnginePages &) = delete;

	CountingEngineHost::Counts Frame(Runtime &view, bool replay) {
		cvarSystem->SetCVarBool("ui_retainedReplay", replay);
		host.counts = {};
		host.viewWidth = viewport.width;
		host.viewHeight = viewport.height;
		time += 1.0 / 60.0;
		tr.BeginFrame(WIDTH, HEIGHT);
		view.Frame(viewport, time);
		tr.EndFrame(nullptr, nullptr);
		glFinish();
		return host.counts;
	}

	// Both kinds of frame make the same host calls and leave the same window, and the replayed one
	// is a replay while the rendered one is not.
	bool Agree() {
		const CountingEngineHost::Counts a = Frame(replayed, true);
		const bool replay = replayed.Statistics().framesReplayed == 1 && host.CanReplayFrames();
		const std::vector<unsigned char> replayedWindow = ReadWindow();
		const CountingEngineHost::Counts b = Frame(rendered, false);
		const bool render = rendered.Statistics().framesReplayed == 0 && !host.CanReplayFrames();
		const std::vector<unsigned char> renderedWindow = ReadWindow();
		// A window of one colour would mean the page drew nothing there to compare.
		bool drawn = false;
		for (size_t i = 0; i < replayedWindow.size(); i++) {
			if (std::abs(int(replayedWindow[i]) - int(renderedWindow[i])) > 1) {
				error = "the windows differ at byte " + std::to_string(i);
				return false;
			}
			drawn = drawn || replayedWindow[i] != replayedWindow[i % 4];
		}
		if (!replay || !render) {
			error = "replay " + std::to_string(replay) + ", render " + std::to_string(render);
			return false;
		}
		if (!(a == b) || a.draws == 0 || !drawn) {
			error = "draws " + std::to_string(a.draws) + " and " + std::to_string(b.draws) + ", composites " +
			        std::to_string(a.composites) + " and " + std::to_string(b.composites) + ", layers " +
			        std::to_string(a.layers) + " and " + std::to_string(b.layers);
			return false;
		}
		return true;
	}

	::QuietCommon quiet;
	ScopedConsoleSystems *console = nullptr;
	CountingEngineHost host;
	Runtime replayed{host};
	Runtime rendered{host};
	Viewport viewport;
	double time = 10.0;
	std::string error;
};

EnginePages &Pages() {
	static EnginePages pages;
	return pages;
}

void BM_RetainedEngineFrameReplayed(benchmark::State &state) {
	EnginePages &pages = Pages();
	if (!BenchRequire(state, pages.error.empty(), pages.error.c_str())) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(pages.Frame(pages.replayed, true));
	}
}
BENCHMARK(BM_RetainedEngineFrameReplayed)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: the same resting frame rendered by the core each time.
void BM_RetainedEngineFrameRendered(benchmark::State &state) {
	EnginePages &pages = Pages();
	if (!BenchRequire(state, pages.error.empty(), pages.error.c_str())) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(pages.Frame(pages.rendered, false));
	}
}
BENCHMARK(BM_RetainedEngineFrameRendered)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
