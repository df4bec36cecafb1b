// The demo timeline's graph, beside the plain walk of every point of every line that the graph's
// definition describes: on a file inside full scale the two do the same work; on one whose values
// spike to the 16-bit limit the plain walk steps through some 170,000 rows per line outside the
// image. The images are compared before timing.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/widgets/MarkerWindow.h"

namespace {

const float SCALE[4] = {100.0f, 125.0f, 12.0f, 100.0f};
const float HEIGHT[4] = {63.0f, 63.0f, 62.0f, 63.0f};
const uint32_t WORD[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};

// Every point of the line, tested one by one.
void PlainLine(uint32_t *image, int x1, int y1, int x2, int y2, uint32_t color, int &skipped) {
	const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
	const int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
	int x = x1, y = y1;
	const bool shallow = dx > dy;
	int d = shallow ? 2 * dy - dx : 2 * dx - dy;
	for (int i = 0; i <= (shallow ? dx : dy); i++) {
		const long long index = static_cast<long long>(63 - y) * 512 + x;
		if (index < 0 || index >= 32768) {
			skipped++;
		} else {
			image[index] = color;
		}
		if (shallow) {
			x += sx;
			if (d > 0) {
				y += sy;
				d += 2 * dy - 2 * dx;
			} else {
				d += 2 * dy;
			}
		} else {
			y += sy;
			if (d > 0) {
				x += sx;
				d += 2 * dx - 2 * dy;
			} else {
				d += 2 * dx;
			}
		}
	}
}

int PlainGraph(uint32_t *image, const int16_t (*samples)[4], int count) {
	int skipped = 0;
	const float step = 511.0f / static_cast<float>(count - 1);
	float p = -step;
	for (int i = 0; i < count - 1; i++) {
		p = p + step;
		const int x0 = static_cast<int>(p), x1 = static_cast<int>(p + step);
		for (int s = 0; s < 4; s++) {
			PlainLine(image, x0, static_cast<int>(static_cast<float>(samples[i][s]) / SCALE[s] * HEIGHT[s]), x1,
			          static_cast<int>(static_cast<float>(samples[i + 1][s]) / SCALE[s] * HEIGHT[s]), WORD[s], skipped);
		}
	}
	return skipped;
}

std::vector<int16_t> Samples(bool spiky) {
	std::mt19937 rng(109);
	std::uniform_int_distribution<int> inside(0, 100), coin(0, 1);
	std::vector<int16_t> v(7200 * 4);
	for (size_t i = 0; i < v.size(); i++) {
		v[i] = static_cast<int16_t>(spiky && coin(rng) ? 32767 : inside(rng));
	}
	return v;
}

void Run(benchmark::State &state, bool ours, bool spiky) {
	const std::vector<int16_t> v = Samples(spiky);
	const auto *samples = reinterpret_cast<const int16_t(*)[4]>(v.data());
	std::vector<uint32_t> a(512 * 64, 0), b(512 * 64, 0);
	const int skippedOurs = kaMarkerWindow::DrawGraph(a.data(), samples, 7200);
	const int skippedPlain = PlainGraph(b.data(), samples, 7200);
	if (!BenchRequire(state, a == b && skippedOurs == skippedPlain, "the graphs differ")) {
		return;
	}
	for (auto _ : state) {
		std::fill(a.begin(), a.end(), 0u);
		benchmark::DoNotOptimize(ours ? kaMarkerWindow::DrawGraph(a.data(), samples, 7200)
		                              : PlainGraph(a.data(), samples, 7200));
		benchmark::ClobberMemory();
	}
}

void BM_MarkerGraph_Ours(benchmark::State &state) { Run(state, true, false); }
void BM_MarkerGraph_PlainWalk(benchmark::State &state) { Run(state, false, false); }
void BM_MarkerGraphSpikes_Ours(benchmark::State &state) { Run(state, true, true); }
void BM_MarkerGraphSpikes_PlainWalk(benchmark::State &state) { Run(state, false, true); }

BENCHMARK(BM_MarkerGraph_Ours);
BENCHMARK(BM_MarkerGraph_PlainWalk);
BENCHMARK(BM_MarkerGraphSpikes_Ours);
BENCHMARK(BM_MarkerGraphSpikes_PlainWalk);

} // namespace
