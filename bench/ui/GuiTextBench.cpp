// The device context's rectangle text layout of a wrapped 4000-byte paragraph in a 300-unit
// column, beside a plain loop that sums the same glyphs' advances, breaks at the same blanks and
// writes the same quads, with no escapes, icons or line buffer.

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchDeviceContext.h"
#include "engine/decls/DeclManager.h"
#include "lib/geometry/DrawVert.h"
#include "platform/SDLWindow.h"
#include "support/NullRenderSystem.h"
#include "ui/dc/DeviceContext.h"

namespace {

// Checked reads this struct as eight consecutive floats starting at x, and both layouts fill it by
// position, so a field added, removed or reordered has to be matched in all three places.
struct textQuad_t {
	float x, y, w, h, s1, t1, s2, t2;
};

class QuadRender : public NullRenderSystem {
public:
	void DrawStretchPic(const kaDrawVert *v, const int *, int, int, const kaMaterial *, bool, float, float, float,
	                    float) override {
		// Vertices 0 and 2 are taken as opposite corners, so their differences give the width and
		// height.
		quads.push_back({v[0].xyz.x, v[0].xyz.y, v[2].xyz.x - v[0].xyz.x, v[2].xyz.y - v[0].xyz.y, v[0].st.x,
		                 v[0].st.y, v[2].st.x, v[2].st.y});
	}
	using NullRenderSystem::DrawStretchPic;
	std::vector<textQuad_t> quads;
};

const float SCALE = 0.25f;
const float COLUMN = 300.0f;

struct benchContext_t {
	QuadRender render;
	benchDeviceContext_t context{render};
	kaDeviceContext &dc = context.dc;
	benchContext_t() {
		// One layout yields at most about one quad per byte of the 4000-byte text, so the list
		// does not have to grow while being timed.
		render.quads.reserve(8192);
	}
};

std::string Paragraph() {
	// The seed is fixed, so each call returns the same text and separately built contexts lay out
	// identical input.
	std::mt19937 rng(237);
	std::string text;
	while (text.size() < 4000) {
		const int letters = 1 + static_cast<int>(rng() % 9);
		for (int i = 0; i < letters; i++) {
			text += static_cast<char>('a' + rng() % 26);
		}
		text += ' ';
	}
	// The last word can overshoot, from 3999 bytes to as many as 4009, so the tail is cut to keep
	// the byte count exact.
	text.resize(4000);
	return text;
}

int Ours(benchContext_t &c, const std::string &text, kaList<int> &breaks) {
	c.render.quads.clear();
	breaks.Clear();
	// The huge height leaves width as the only practical limit on the layout.
	c.dc.DrawText(text.c_str(), SCALE, 0, kaDeviceContext::colorWhite, kaRectangle(0, 0, COLUMN, 1e9f), true, -1,
	              false, &breaks);
	return static_cast<int>(c.render.quads.size());
}

// The plain layout: a line takes glyphs until its width passes the column, then breaks after its
// last blank, or before the glyph when it has none.
int Baseline(const fontInfo_t &font, float lineHeight, const std::string &text, std::vector<int> &breaks,
             std::vector<textQuad_t> &quads) {
	quads.clear();
	breaks.clear();
	breaks.push_back(0);
	// Scales are relative to a 48-point font: at SCALE 0.25, a pointSize of 24 gives k = 0.5.
	const float k = SCALE * 48.0f / font.pointSize;
	const int n = static_cast<int>(text.size());
	float y = lineHeight;
	int start = 0;
	for (;;) {
		float pen = 0.0f;
		int blank = -1;
		int i = start;
		for (; i < n; i++) {
			// The test runs before the next glyph is added, so a pen at exactly 300 continues, and
			// the glyph that crosses the column still belongs to the scanned range.
			if (i > start && pen > COLUMN) {
				break;
			}
			if (text[i] == ' ') {
				blank = i;
			}
			// Each advance is rounded up separately, so two of 6.2 take 14 units, not 13. The
			// drawing loop below must round the same way.
			pen += std::ceil(font.glyphs[static_cast<unsigned char>(text[i])].advance * k);
		}
		// With the last blank at 40 and the scan stopped at 43, the line draws up to 40 and the
		// next starts at 41, so that blank gets no quad. Without a blank both are 43. At the end
		// of the text the whole remainder is drawn.
		const int end = i >= n ? n : (blank >= 0 ? blank : i);
		const int next = i >= n ? n : (blank >= 0 ? blank + 1 : i);
		float x = 0.0f;
		for (int j = start; j < end; j++) {
			const glyphInfo_t &g = font.glyphs[static_cast<unsigned char>(text[j])];
			float gx = x + g.left * k;
			float w = g.width;
			float s1 = g.s0;
			float s2 = g.s1;
			// gx is already scaled here, while w is still in glyph units and is multiplied by k
			// only afterwards.
			velMor_ApplyGlyphHorizontalGuard(&font, &g, k, gx, w, s1, s2);
			quads.push_back({gx, y - g.top * k, w * k, g.height * k, s1, g.t0, s2, g.t1});
			x += std::ceil(g.advance * k);
		}
		// Leaving before the push keeps the end of the text out of breaks, which holds line starts
		// only, beginning with 0.
		if (next >= n) {
			break;
		}
		breaks.push_back(next);
		start = next;
		// The first baseline is one lineHeight down and later ones step by 1.25: a height of 20
		// gives 20, 45, 70.
		y += 1.25f * lineHeight;
	}
	return static_cast<int>(quads.size());
}

bool Checked() {
	// The static result makes the comparison run once, shared by both benchmarks and outside their
	// timed loops.
	static const bool same = [] {
		benchContext_t c;
		const std::string text = Paragraph();
		kaList<int> ours;
		const int n1 = Ours(c, text, ours);
		std::vector<int> base;
		std::vector<textQuad_t> quads;
		c.dc.SetFontByScale(SCALE);
		const int n2 = Baseline(*c.dc.ActiveFontSize(), static_cast<float>(c.dc.MaxCharHeight(SCALE)), text, base, quads);
		// The floor of 3000 quads keeps two equally empty or truncated layouts from passing as a
		// match.
		if (n1 != n2 || n1 < 3000 || ours.Num() != static_cast<int>(base.size())) {
			return false;
		}
		for (int i = 0; i < ours.Num(); i++) {
			if (ours[i] != base[static_cast<size_t>(i)]) {
				return false;
			}
		}
		for (int i = 0; i < n1; i++) {
			const float *a = &c.render.quads[static_cast<size_t>(i)].x;
			const float *b = &quads[static_cast<size_t>(i)].x;
			for (int j = 0; j < 8; j++) {
				if (std::fabs(a[j] - b[j]) > 1e-3f) {
					return false;
				}
			}
		}
		return true;
	}();
	return same;
}

void BM_GuiTextParagraph_Ours(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the device context and the baseline lay the paragraph out differently")) {
		return;
	}
	benchContext_t c;
	const std::string text = Paragraph();
	kaList<int> breaks;
	for (auto _ : state) {
		benchmark::DoNotOptimize(Ours(c, text, breaks));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GuiTextParagraph_Ours)->Unit(benchmark::kMicrosecond);

void BM_GuiTextParagraph_PlainLoop(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the device context and the baseline lay the paragraph out differently")) {
		return;
	}
	benchContext_t c;
	const std::string text = Paragraph();
	std::vector<int> breaks;
	std::vector<textQuad_t> quads;
	quads.reserve(8192);
	// The size the context picks for the scale, so both lay out the same glyphs.
	c.dc.SetFontByScale(SCALE);
	// Font and line height are fetched once, so the timed loop covers layout alone.
	const fontInfo_t font = *c.dc.ActiveFontSize();
	const float lineHeight = static_cast<float>(c.dc.MaxCharHeight(SCALE));
	for (auto _ : state) {
		benchmark::DoNotOptimize(Baseline(font, lineHeight, text, breaks, quads));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GuiTextParagraph_PlainLoop)->Unit(benchmark::kMicrosecond);

} // namespace
