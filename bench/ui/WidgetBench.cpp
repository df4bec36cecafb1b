// The field window's scroll for a text too wide for it: ours finds the longest prefix that fits by
// halving, beside the loop that drops one character at a time and measures the rest again.

#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchDeviceContext.h"
#include "support/NullRenderSystem.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/FieldWindow.h"

namespace {

const int LENGTH = 4000;
const float SCALE = 0.25f;

struct benchField_t {
	NullRenderSystem render;
	benchDeviceContext_t context{render};
	kaUserInterfaceLocal gui{false};
	kaFieldWindow field{&context.dc, &gui};
	std::string text;
	benchField_t() {
		for (int i = 0; text.size() < static_cast<size_t>(LENGTH); i++) {
			text += "field" + std::to_string(i) + " ";
		}
		text.resize(LENGTH);
		field.text = text.c_str();
		field.textScale = SCALE;
		field.textRect = kaRectangle(0, 0, 300, 20);
	}
};

// The loop as the scroll rule is told: while the text is wider than the field, one character
// fewer is measured and the offset grows by one.
int DropOneAtATime(kaDeviceContext &dc, const char *text, int n, float width) {
	int offset = 0;
	int w = dc.TextWidth(text, SCALE, -1);
	while (static_cast<float>(w) > width && n > 0) {
		n--;
		w = n > 0 ? dc.TextWidth(text, SCALE, n) : 0;
		offset++;
	}
	return offset;
}

bool Checked() {
	static const bool same = [] {
		benchField_t b;
		b.field.CalcPaintOffset(LENGTH);
		const int other = DropOneAtATime(b.context.dc, b.text.c_str(), LENGTH, b.field.textRect.w);
		return b.field.paintOffset == other && other > LENGTH / 2;
	}();
	return same;
}

void BM_FieldPaintOffset_Ours(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the field and the one-at-a-time loop scroll differently")) {
		return;
	}
	benchField_t b;
	for (auto _ : state) {
		b.field.CalcPaintOffset(LENGTH);
		benchmark::DoNotOptimize(b.field.paintOffset);
	}
}
BENCHMARK(BM_FieldPaintOffset_Ours)->Unit(benchmark::kMicrosecond);

void BM_FieldPaintOffset_Other(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the field and the one-at-a-time loop scroll differently")) {
		return;
	}
	benchField_t b;
	for (auto _ : state) {
		benchmark::DoNotOptimize(DropOneAtATime(b.context.dc, b.text.c_str(), LENGTH, b.field.textRect.w));
	}
}
BENCHMARK(BM_FieldPaintOffset_Other)->Unit(benchmark::kMicrosecond);

} // namespace
