// A page of 200 vector icons scrolled by 0.3 pixel and zoomed by 1 % per frame, drawn through each
// icon's geometry cache, beside the baseline of tessellating every path every frame: the same
// TessellatePath calls with the options each drawn compilation was built for, without the cache.
// Before timing, both are run over the same frames and, at every tenth, the cached meshes each icon
// draws must equal the baseline's fresh ones byte for byte. The counters give the compiles per 100
// frames.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "support/RecordingRetainedHost.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/vector/VectorGeometry.h"

namespace {

using velmor::ui::CompilationKey;
using velmor::ui::VectorGeometry;
using velmor::ui::VectorMesh;
using velmor::ui::VectorOptions;
using velmor::ui::VectorPath;

constexpr int ICONS = 200;
constexpr int FRAMES = 100;

// A four-pointed star and a diamond, filled without anti-aliasing (the icons of a scrolling list
// are drawn at a uniform scale and placed by the draw's transform).
std::vector<VectorPath> Icon(int i) {
	std::vector<VectorPath> paths;
	for (int shape = 0; shape < 2; shape++) {
		VectorPath path;
		path.id = "p" + std::to_string(shape);
		const int corners = shape == 0 ? 8 : 4;
		for (int c = 0; c < corners; c++) {
			const double angle = 2.0 * M_PI * c / corners + 0.01 * i;
			const double radius = shape == 0 ? (c % 2 == 0 ? 0.5 : 0.2) : 0.15;
			velmor::ui::PathCommand command;
			command.id = "c" + std::to_string(c);
			command.op = c == 0 ? velmor::ui::PathOp::Move : velmor::ui::PathOp::Quadratic;
			command.points[0].x.fraction = 0.5 + radius * std::cos(angle);
			command.points[0].y.fraction = 0.5 + radius * std::sin(angle);
			command.points[1] = command.points[0];
			if (c != 0) {
				const double mid = angle - M_PI / corners;
				command.points[0].x.fraction = 0.5 + radius * 1.2 * std::cos(mid);
				command.points[0].y.fraction = 0.5 + radius * 1.2 * std::sin(mid);
			}
			path.commands.push_back(command);
		}
		velmor::ui::PathCommand close;
		close.id = "z";
		close.op = velmor::ui::PathOp::Close;
		path.commands.push_back(close);
		path.fill.type = velmor::ui::PaintType::Solid;
		path.fill.colour = {0.2 + 0.003 * i, 0.5, 0.9, 1.0};
		path.antialias = false;
		paths.push_back(path);
	}
	return paths;
}

// The options a compilation was built for, from its key.
VectorOptions OptionsOf(const CompilationKey &key) {
	VectorOptions options;
	options.width = key[0];
	options.height = key[1];
	options.transform = {key[2], key[3], key[4], key[5], key[6], key[7]};
	options.tolerance = 0.15;
	options.vertexBudget = velmor::ui::VECTOR_VERTEX_BUDGET;
	options.antialias = true;
	if (key[8] != 0.0 || key[9] != 0.0 || key[10] != 0.0 || key[11] != 0.0) {
		options.pixelBounds = velmor::ui::VectorPixelBounds{static_cast<int32_t>(key[8]), static_cast<int32_t>(key[9]),
		                                                    static_cast<int32_t>(key[10]), static_cast<int32_t>(key[11])};
	}
	return options;
}

bool SameBytes(const VectorMesh &a, const VectorMesh &b) {
	return a.vertices.size() == b.vertices.size() && a.indices.size() == b.indices.size() &&
	       std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(a.vertices[0])) == 0 &&
	       std::memcmp(a.indices.data(), b.indices.data(), a.indices.size() * sizeof(a.indices[0])) == 0;
}

// The page: one laid-out element the icons draw on, each under its own place in the scrolled and
// zoomed list.
class Page {
public:
	Page() {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		Rml::Initialise();
		context = Rml::CreateContext("vector-bench", {1280, 960});
		document = context->LoadDocumentFromMemory(
		    "<rml><head><style>body{margin:0;} div{position:absolute;left:0;top:0;width:48px;height:48px;}</style>"
		    "</head><body><div id='icon'/></body></rml>");
		document->Show();
		context->Update();
		element = document->GetElementById("icon");
		element->GetRenderManager()->SetViewport({1280, 960});
		for (int i = 0; i < ICONS; i++) {
			icons.push_back(std::make_unique<VectorGeometry>());
			icons.back()->Configure(Icon(i), &host, &statistics);
		}
	}
	~Page() {
		icons.clear();
		Rml::RemoveContext("vector-bench");
		Rml::Shutdown();
	}
	Page(const Page &) = delete;
	Page &operator=(const Page &) = delete;

	Rml::Matrix4f Place(int icon, int frame) const {
		const float zoom = static_cast<float>(std::pow(1.01, frame % 50));
		const float x = static_cast<float>(16 + (icon % 20) * 60);
		const float y = static_cast<float>(16 + (icon / 20) * 60) - 0.3f * static_cast<float>(frame);
		return Rml::Matrix4f::Translate(x, y, 0.0f) * Rml::Matrix4f::Scale(zoom, zoom, 1.0f);
	}
	// Draws every icon for one frame through its cache.
	void DrawFrame(int frame) {
		Rml::RenderManager &manager = *element->GetRenderManager();
		for (int i = 0; i < ICONS; i++) {
			const Rml::Matrix4f placed = Place(i, frame);
			manager.SetTransform(&placed);
			icons[static_cast<size_t>(i)]->Render(*element, true);
		}
		manager.SetTransform(nullptr);
		// The recording interface keeps what it is handed; a real back end does not.
		render.calls.clear();
		render.rendered.clear();
		render.compiledMeshes.clear();
		render.compiled.clear();
	}

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	RecordingRetainedHost host;
	velmor::ui::RuntimeStatistics statistics;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
	Rml::Element *element = nullptr;
	std::vector<std::unique_ptr<VectorGeometry>> icons;
};

// The baseline's frame: every path of every icon tessellated afresh for what the icon draws.
bool TessellateFrame(const Page &page, std::vector<VectorMesh> &meshes) {
	meshes.clear();
	for (const auto &icon : page.icons) {
		if (icon->compilations.empty()) {
			return false;
		}
		const VectorOptions options = OptionsOf(icon->compilations.front().key);
		for (const VectorPath &path : icon->paths) {
			VectorMesh mesh;
			std::string error;
			if (!velmor::ui::TessellatePath(path, options, mesh, error)) {
				return false;
			}
			if (!mesh.indices.empty()) {
				meshes.push_back(std::move(mesh));
			}
		}
	}
	return true;
}

bool AnswersAgree(Page &page) {
	std::vector<VectorMesh> fresh;
	for (int frame = 0; frame < FRAMES; frame++) {
		page.DrawFrame(frame);
		if (frame % 10 != 0) {
			continue;
		}
		if (!TessellateFrame(page, fresh)) {
			return false;
		}
		size_t next = 0;
		for (const auto &icon : page.icons) {
			for (const VectorMesh &mesh : icon->compilations.front().meshes) {
				if (next >= fresh.size() || !SameBytes(mesh, fresh[next++])) {
					return false;
				}
			}
		}
		if (next != fresh.size() || fresh.empty()) {
			return false;
		}
	}
	return true;
}

void BM_VectorGeometryScrollZoom_Ours(benchmark::State &state) {
	Page page;
	if (!BenchRequire(state, AnswersAgree(page), "the cached meshes differ from fresh tessellations")) {
		return;
	}
	const uint64_t compiledBefore = page.statistics.pathsCompiled;
	int frame = 0;
	for (auto _ : state) {
		page.DrawFrame(frame++ % FRAMES);
	}
	const double frames = static_cast<double>(state.iterations());
	state.counters["compilesPer100Frames"] =
	    static_cast<double>(page.statistics.pathsCompiled - compiledBefore) * 100.0 / frames;
}

void BM_VectorGeometryScrollZoom_Other(benchmark::State &state) {
	Page page;
	if (!BenchRequire(state, AnswersAgree(page), "the cached meshes differ from fresh tessellations")) {
		return;
	}
	// The options of each frame are those the cache drew it with; gathered first so that only the
	// tessellation is timed.
	std::vector<std::vector<VectorOptions>> options(FRAMES);
	for (int frame = 0; frame < FRAMES; frame++) {
		page.DrawFrame(frame);
		for (const auto &icon : page.icons) {
			options[static_cast<size_t>(frame)].push_back(OptionsOf(icon->compilations.front().key));
		}
	}
	int frame = 0;
	uint64_t compiled = 0;
	for (auto _ : state) {
		const std::vector<VectorOptions> &now = options[static_cast<size_t>(frame++ % FRAMES)];
		for (size_t i = 0; i < page.icons.size(); i++) {
			for (const VectorPath &path : page.icons[i]->paths) {
				VectorMesh mesh;
				std::string error;
				benchmark::DoNotOptimize(velmor::ui::TessellatePath(path, now[i], mesh, error));
				benchmark::DoNotOptimize(mesh.vertices.data());
				compiled++;
			}
		}
	}
	state.counters["compilesPer100Frames"] = static_cast<double>(compiled) * 100.0 / static_cast<double>(state.iterations());
}

BENCHMARK(BM_VectorGeometryScrollZoom_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorGeometryScrollZoom_Other)->Unit(benchmark::kMicrosecond);

} // namespace
