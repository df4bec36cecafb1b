#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/geometry/Winding.h"

// The map compiler's hot loop: clip or split a convex polygon by a plane through its middle.

namespace {

void RegularPolygon(kaWinding &w, int n) {
	w.Clear();
	for (int i = 0; i < n; i++) {
		const double a = -2.0 * M_PI * i / n;
		w.AppendPoint(kaVec3(static_cast<float>(100.0 * std::cos(a)), static_cast<float>(100.0 * std::sin(a)), 3.0f));
	}
}

const kaPlane cutPlane(0.6f, 0.8f, 0.0f, -1.0f);

void BM_WindingClipInPlace(benchmark::State &state) {
	kaWinding source;
	RegularPolygon(source, static_cast<int>(state.range(0)));
	kaWinding w;
	for (auto _ : state) {
		w = source;
		benchmark::DoNotOptimize(w.ClipInPlace(cutPlane, 0.1f));
	}
}
BENCHMARK(BM_WindingClipInPlace)->RangeMultiplier(2)->Range(4, 64);

void BM_WindingSplit(benchmark::State &state) {
	kaWinding source;
	RegularPolygon(source, static_cast<int>(state.range(0)));
	for (auto _ : state) {
		kaWinding *front, *back;
		benchmark::DoNotOptimize(source.Split(cutPlane, 0.1f, &front, &back));
		delete front;
		delete back;
	}
}
BENCHMARK(BM_WindingSplit)->RangeMultiplier(2)->Range(4, 64);

void BM_FixedWindingSplit(benchmark::State &state) {
	kaFixedWinding source;
	RegularPolygon(source, static_cast<int>(state.range(0)));
	for (auto _ : state) {
		kaFixedWinding w(source), back;
		benchmark::DoNotOptimize(w.Split(&back, cutPlane, 0.1f));
	}
}
BENCHMARK(BM_FixedWindingSplit)->RangeMultiplier(2)->Range(4, 64);

// Baseline: a plain Sutherland-Hodgman clip over std::vector.
void BaselineClip(const std::vector<kaVec3> &in, const kaPlane &plane, std::vector<kaVec3> &out) {
	out.clear();
	const size_t n = in.size();
	for (size_t i = 0; i < n; i++) {
		const kaVec3 &a = in[i];
		const kaVec3 &b = in[(i + 1) % n];
		const float da = plane.Distance(a), db = plane.Distance(b);
		if (da >= 0.0f) {
			out.push_back(a);
		}
		if ((da > 0.0f && db < 0.0f) || (da < 0.0f && db > 0.0f)) {
			out.push_back(a + (b - a) * (da / (da - db)));
		}
	}
}

void BM_BaselineVectorClip(benchmark::State &state) {
	kaWinding w;
	RegularPolygon(w, static_cast<int>(state.range(0)));
	std::vector<kaVec3> source;
	for (int i = 0; i < w.GetNumPoints(); i++) {
		source.emplace_back(w[i].x, w[i].y, w[i].z);
	}
	std::vector<kaVec3> in, out;
	for (auto _ : state) {
		in = source;
		BaselineClip(in, cutPlane, out);
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_BaselineVectorClip)->RangeMultiplier(2)->Range(4, 64);

void BM_BaselineVectorSplit(benchmark::State &state) {
	kaWinding w;
	RegularPolygon(w, static_cast<int>(state.range(0)));
	std::vector<kaVec3> source;
	for (int i = 0; i < w.GetNumPoints(); i++) {
		source.emplace_back(w[i].x, w[i].y, w[i].z);
	}
	for (auto _ : state) {
		std::vector<kaVec3> front, back;
		BaselineClip(source, cutPlane, front);
		BaselineClip(source, -cutPlane, back);
		benchmark::DoNotOptimize(front.data());
		benchmark::DoNotOptimize(back.data());
	}
}
BENCHMARK(BM_BaselineVectorSplit)->RangeMultiplier(2)->Range(4, 64);

} // namespace
