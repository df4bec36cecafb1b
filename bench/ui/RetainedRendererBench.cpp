// The retained render back end drawing a static page of 2,000 quads per frame onto a host that
// only counts what it gets: a steady frame (every prepared draw reused), a first frame (every
// geometry just compiled, so every draw is prepared), and a naive baseline that translates and
// converts every vertex and copies every index for each draw, as a back end without cached
// submissions does. All three hand the host the same arrays, checked before anything is timed.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/runtime/Runtime.h"

namespace {

using velmor::ui::Vertex;

class CountingHost : public velmor::ui::Host {
public:
	bool ReadFile(const std::string &, std::string &) override { return false; }
	std::string Translate(const std::string &text) override { return text; }
	bool ReadCVar(const std::string &, uint64_t, std::variant<double, bool, std::string> &) override { return false; }
	void Log(bool, const std::string &) override {}
	uint64_t LoadMaterial(const std::string &, int &, int &) override { return 0; }
	void Draw(const std::vector<Vertex> &vertices, const std::vector<int> &indices, uint64_t texture) override {
		draws++;
		sink += vertices.size() + indices.size() + texture + static_cast<uint64_t>(vertices[0].x);
		if (keep) {
			kept.push_back(vertices);
		}
	}
	uint64_t RenderFrame() const override { return 1; }
	bool BeginLayer(uint32_t, int, int) override { return false; }
	void CompositeLayer(uint32_t, uint32_t, float, const velmor::ui::Bounds &) override {}
	void MaskLayer(uint32_t, uint32_t, const velmor::ui::Bounds &) override {}
	void EndLayer(uint32_t) override {}
	velmor::ui::FontMetrics GetFontMetrics(const std::string &, int) override { return {}; }
	velmor::ui::Glyph GetGlyph(const std::string &, int, uint32_t) override { return {}; }

	uint64_t draws = 0;
	uint64_t sink = 0;
	bool keep = false;
	std::vector<std::vector<Vertex>> kept;
};

constexpr int QUADS = 2000;

// A grid of small coloured quads, as a page of panels and glyphs is.
struct Page {
	std::vector<std::array<Rml::Vertex, 4>> quads;
	std::vector<Rml::Vector2f> translations;
	const std::vector<int> indices{0, 1, 2, 0, 2, 3};

	Page() {
		for (int i = 0; i < QUADS; i++) {
			const float x = float(i % 50) * 25.0f, y = float(i / 50) * 18.0f;
			const Rml::ColourbPremultiplied c(Rml::byte(i), Rml::byte(i * 7), Rml::byte(i * 13), 255);
			quads.push_back({Rml::Vertex{{x, y}, c, {0, 0}}, Rml::Vertex{{x + 20, y}, c, {1, 0}},
			                 Rml::Vertex{{x + 20, y + 14}, c, {1, 1}}, Rml::Vertex{{x, y + 14}, c, {0, 1}}});
			translations.push_back({float(i % 3), float(i % 5) + 0.5f});
		}
	}
};

struct Drawn {
	CountingHost host;
	velmor::ui::RuntimeStatistics statistics;
	velmor::ui::detail::Renderer renderer{host, statistics};
	std::vector<Rml::CompiledGeometryHandle> handles;

	explicit Drawn(const Page &page) { Compile(page); }
	~Drawn() { Release(); }
	void Compile(const Page &page) {
		for (const auto &quad : page.quads) {
			handles.push_back(renderer.CompileGeometry(quad, page.indices));
		}
	}
	void Release() {
		for (const Rml::CompiledGeometryHandle handle : handles) {
			renderer.ReleaseGeometry(handle);
		}
		handles.clear();
	}
	void Frame(const Page &page) {
		for (size_t i = 0; i < handles.size(); i++) {
			renderer.RenderGeometry(handles[i], page.translations[i], 0);
		}
	}
};

// What a back end without cached submissions does for each draw.
void NaiveFrame(const Page &page, CountingHost &host) {
	std::array<float, 256> channel{};
	for (int i = 0; i < 256; i++) {
		channel[i] = float(i) / 255.0f;
	}
	std::vector<Vertex> vertices;
	std::vector<int> indices;
	for (size_t q = 0; q < page.quads.size(); q++) {
		const Rml::Vector2f t = page.translations[q];
		vertices.clear();
		for (const Rml::Vertex &v : page.quads[q]) {
			vertices.push_back({v.position.x + t.x, v.position.y + t.y, v.tex_coord.x, v.tex_coord.y, channel[v.colour.red],
			                    channel[v.colour.green], channel[v.colour.blue], channel[v.colour.alpha]});
		}
		indices.assign(page.indices.begin(), page.indices.end());
		host.Draw(vertices, indices, 0);
	}
}

bool SameAnswers(const Page &page) {
	Drawn ours(page);
	CountingHost naive;
	ours.host.keep = naive.keep = true;
	ours.Frame(page);
	ours.Frame(page); // the reused form too
	NaiveFrame(page, naive);
	NaiveFrame(page, naive);
	return ours.host.kept == naive.kept && ours.host.kept.size() == 2 * QUADS;
}

void BM_RetainedRendererSteady(benchmark::State &state) {
	const Page page;
	if (!BenchRequire(state, SameAnswers(page), "the renderer and the naive baseline draw differently")) {
		return;
	}
	Drawn drawn(page);
	drawn.Frame(page);
	for (auto _ : state) {
		drawn.Frame(page);
	}
	benchmark::DoNotOptimize(drawn.host.sink);
	state.SetItemsProcessed(state.iterations() * QUADS);
}
BENCHMARK(BM_RetainedRendererSteady);

void BM_RetainedRendererFirstFrame(benchmark::State &state) {
	const Page page;
	if (!BenchRequire(state, SameAnswers(page), "the renderer and the naive baseline draw differently")) {
		return;
	}
	Drawn drawn(page);
	for (auto _ : state) {
		state.PauseTiming();
		drawn.Release();
		drawn.Compile(page);
		state.ResumeTiming();
		drawn.Frame(page);
	}
	benchmark::DoNotOptimize(drawn.host.sink);
	state.SetItemsProcessed(state.iterations() * QUADS);
}
BENCHMARK(BM_RetainedRendererFirstFrame);

void BM_RetainedRendererNaive(benchmark::State &state) {
	const Page page;
	if (!BenchRequire(state, SameAnswers(page), "the renderer and the naive baseline draw differently")) {
		return;
	}
	CountingHost host;
	for (auto _ : state) {
		NaiveFrame(page, host);
	}
	benchmark::DoNotOptimize(host.sink);
	state.SetItemsProcessed(state.iterations() * QUADS);
}
BENCHMARK(BM_RetainedRendererNaive);

} // namespace
