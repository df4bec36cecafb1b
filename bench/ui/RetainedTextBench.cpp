// The font back end on the 40 labels of a settings-like page, measured and drawn once per frame as
// layout and rendering do: through the cached runs, beside the honest baseline of walking every
// label's glyphs again on each call (what the back end does when no run can be kept). Both give the
// same widths and the same quads before anything is timed.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "support/RecordingRetainedHost.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/runtime/BackEnds.h"

namespace {

namespace detail = velmor::ui::detail;
using velmor::ui::Glyph;
using velmor::ui::GlyphLookup;
using velmor::ui::TextRunGlyph;

// Answers glyphs as a font cache would, without recording them.
class GlyphHost : public RecordingRetainedHost {
public:
	velmor::ui::FontMetrics GetFontMetrics(const std::string &, int size) override {
		const float s = float(size);
		return {0.8f * s, 0.2f * s, 1.2f * s, 0.5f * s};
	}
	// The answer follows from size and codepoint alone, so both paths get equal glyphs on each
	// call. At size 24, 'M' (77, remainder 0 by 7) advances 9.6 and 'a' (97, remainder 6) 16.8.
	// Height equals the rise above the baseline, so a quad ends on it.
	Glyph GetGlyph(const std::string &, int size, uint32_t codepoint) override {
		Glyph g;
		g.advance = float(size) * (0.4f + float(codepoint % 7) * 0.05f);
		g.offsetY = -0.7f * float(size);
		g.width = g.advance - 1.0f;
		g.height = 0.7f * float(size);
		g.u1 = 0.01f;
		g.v1 = 0.02f;
		// Glyphs come from two pages, as a face's glyphs do once the first page fills.
		g.material = codepoint % 5 == 0 ? "_ttfatlasr_1" : "_ttfatlasr_0";
		return g;
	}
};

std::vector<std::string> Labels() {
	static const char *const names[] = {"Master volume", "Music volume", "Effects volume", "Voice volume",
	                                    "Field of view", "Mouse sensitivity", "Invert mouse", "Subtitles",
	                                    "Texture quality", "Shadow quality", "Anti-aliasing", "Motion blur",
	                                    "Brightness", "Gamma", "Resolution", "Display mode", "Frame cap",
	                                    "Vertical sync", "Language", "Crosshair"};
	std::vector<std::string> labels;
	for (const char *name : names) {
		labels.push_back(name);
		// The size is read after the plain name went in, so it is odd: "Master volume: 5 %", then
		// "Music volume: 15 %", up to "Crosshair: 195 %".
		labels.push_back(std::string(name) + ": " + std::to_string(labels.size() * 5) + " %");
	}
	return labels;
}

struct Page {
	Page() : system(detail::CreateSystem(host)), fonts(detail::CreateFonts(host, *system)) {
		// WalkedFrame repeats this name and size by hand in its lookup; change them together or
		// Agree compares two different fonts.
		face = fonts->GetFontFaceHandle("marine", Rml::Style::FontStyle::Normal, Rml::Style::FontWeight::Normal, 24);
	}

	// What layout and rendering ask of the back end for the page in one frame.
	int CachedFrame(std::vector<Rml::TexturedMeshList> &meshes) {
		static const Rml::String language;
		const Rml::TextShapingContext shaping{language, Rml::Style::Direction::Auto, 1.0f};
		int total = 0;
		for (size_t i = 0; i < labels.size(); i++) {
			total += fonts->GetStringWidth(face, labels[i], shaping);
			// The lists are reused from frame to frame, so last frame's quads must go first. The
			// caller sizes the outer vector to one list per label.
			meshes[i].clear();
			total += fonts->GenerateString(manager, face, 0, labels[i], {10.0f, 30.0f * float(i)}, colour, 1.0f,
			                               shaping, meshes[i]);
		}
		return total;
	}

	// The same answers with every label walked afresh on both calls.
	int WalkedFrame(std::vector<Rml::TexturedMeshList> &meshes) {
		// Control codepoints get a default glyph here, because the host would answer them with a
		// material and a width like any other.
		const GlyphLookup lookup = [this](uint32_t codepoint) {
			return codepoint <= 31 || (codepoint >= 127 && codepoint <= 159) ? Glyph() : host.GetGlyph("marine", 24, codepoint);
		};
		int total = 0;
		for (size_t i = 0; i < labels.size(); i++) {
			// Without a callback the walk only measures. Each width is rounded before it is added,
			// since the cached path sums whole numbers per label.
			total += int(std::lround(velmor::ui::WalkTextRun(labels[i], 1.0f, lookup, nullptr)));
			meshes[i].clear();
			const Rml::Vector2f position{10.0f, 30.0f * float(i)};
			std::string material;
			const float width = velmor::ui::WalkTextRun(labels[i], 1.0f, lookup, [&](const TextRunGlyph &entry) {
				const Glyph &g = entry.glyph;
				if (g.material.empty() || !(g.width > 0.0f) || !(g.height > 0.0f)) {
					return;
				}
				// A new mesh starts whenever the page differs from the last drawn glyph's, even if
				// an earlier mesh used it. In "Subtitles" only 'i' (105) and 's' (115) divide by
				// 5, so it splits into "Subt", "i", "tle" and "s": four meshes.
				if (meshes[i].empty() || material != g.material) {
					Rml::TexturedMesh mesh;
					mesh.texture = manager.LoadTexture("material:" + g.material);
					meshes[i].push_back(std::move(mesh));
					material = g.material;
				}
				Rml::Mesh &mesh = meshes[i].back().mesh;
				const float x0 = position.x + entry.x + g.offsetX;
				const float y0 = position.y + g.offsetY;
				// Indices count from the start of the current mesh, not of the label, so this is
				// taken after a page change may have added one.
				const int b = int(mesh.vertices.size());
				mesh.vertices.push_back({{x0, y0}, colour, {g.u0, g.v0}});
				mesh.vertices.push_back({{x0 + g.width, y0}, colour, {g.u1, g.v0}});
				mesh.vertices.push_back({{x0 + g.width, y0 + g.height}, colour, {g.u1, g.v1}});
				mesh.vertices.push_back({{x0, y0 + g.height}, colour, {g.u0, g.v1}});
				// Two triangles over corners pushed clockwise from the top left: a mesh's second
				// quad (b = 4) gives 4, 7, 5 and 5, 7, 6. Agree compares indices exactly, so this
				// order has to match the back end's.
				for (const int k : {b, b + 3, b + 1, b + 1, b + 3, b + 2}) {
					mesh.indices.push_back(k);
				}
			});
			total += int(std::lround(width));
		}
		return total;
	}

	bool Agree() {
		std::vector<Rml::TexturedMeshList> cached(labels.size());
		std::vector<Rml::TexturedMeshList> walked(labels.size());
		// A zero face ends the check before either frame runs. Each total holds two widths per
		// label, the measured one and the drawn one.
		if (face == 0 || CachedFrame(cached) != WalkedFrame(walked)) {
			return false;
		}
		for (size_t i = 0; i < labels.size(); i++) {
			// Equal counts are settled first, here and for vertices below, since the loops index
			// both sides by the cached side's size.
			if (cached[i].size() != walked[i].size()) {
				return false;
			}
			for (size_t m = 0; m < cached[i].size(); m++) {
				const Rml::Mesh &a = cached[i][m].mesh;
				const Rml::Mesh &b = walked[i][m].mesh;
				if (!(cached[i][m].texture == walked[i][m].texture) || a.indices != b.indices ||
				    a.vertices.size() != b.vertices.size()) {
					return false;
				}
				for (size_t v = 0; v < a.vertices.size(); v++) {
					// Floats are compared without tolerance, so the walk must add its offsets in a
					// way that rounds as the back end does.
					if (a.vertices[v].position != b.vertices[v].position ||
					    a.vertices[v].tex_coord != b.vertices[v].tex_coord) {
						return false;
					}
				}
			}
		}
		return true;
	}

	// Declaration order matters: the host is built before the system and fonts that take it, and
	// the render interface before the manager pointing at it. Destruction runs the other way.
	GlyphHost host;
	std::unique_ptr<Rml::SystemInterface> system;
	std::unique_ptr<Rml::FontEngineInterface> fonts;
	rmlTest::RecordingRenderInterface render;
	Rml::RenderManager manager{&render};
	Rml::ColourbPremultiplied colour{255, 255, 255, 255};
	Rml::FontFaceHandle face = 0;
	std::vector<std::string> labels = Labels();
};

void BM_RetainedTextCachedRuns(benchmark::State &state) {
	Page page;
	if (!BenchRequire(state, page.Agree(), "the cached and walked labels differ")) {
		return;
	}
	// Agree has already drawn every label through this page, so the loop times repeated frames,
	// not the first.
	std::vector<Rml::TexturedMeshList> meshes(page.labels.size());
	for (auto _ : state) {
		benchmark::DoNotOptimize(page.CachedFrame(meshes));
	}
}
BENCHMARK(BM_RetainedTextCachedRuns)->Unit(benchmark::kMicrosecond);

void BM_RetainedTextWalkedBaseline(benchmark::State &state) {
	Page page;
	if (!BenchRequire(state, page.Agree(), "the cached and walked labels differ")) {
		return;
	}
	std::vector<Rml::TexturedMeshList> meshes(page.labels.size());
	for (auto _ : state) {
		// Each iteration walks every label twice, once to measure and once to build quads,
		// matching the two calls CachedFrame makes.
		benchmark::DoNotOptimize(page.WalkedFrame(meshes));
	}
}
BENCHMARK(BM_RetainedTextWalkedBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
