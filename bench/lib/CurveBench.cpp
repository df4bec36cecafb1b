#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/geometry/Curve.h"

// A playback samples its path every frame for every playing entity: times mostly increase, which
// the cached knot index makes a constant-time lookup; seeking jumps to random times.

namespace {

// A recorded path: knots at 15 a second with a little jitter in the spacing.
struct Path {
	explicit Path(int count) {
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> jitter(0.9f, 1.1f);
		std::uniform_real_distribution<float> value(-100.0f, 100.0f);
		float t = 0.0f;
		for (int i = 0; i < count; i++) {
			const kaVec3 v(value(rng), value(rng), value(rng));
			curve.AddValue(t, v);
			times.push_back(t);
			values.push_back(v);
			t += jitter(rng) / 15.0f;
		}
		end = t;
	}
	kaCurve_UniformCubicBSpline<kaVec3> curve;
	std::vector<float> times;
	std::vector<kaVec3> values;
	float end;
};

// Query times: a frame's worth apart, or scattered over the whole path.
std::vector<float> Queries(const Path &path, bool increasing) {
	std::vector<float> q(4096);
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> anywhere(0.0f, path.end);
	for (size_t i = 0; i < q.size(); i++) {
		q[i] = increasing ? path.end * static_cast<float>(i) / static_cast<float>(q.size()) : anywhere(rng);
	}
	return q;
}

// Baseline: what a path sampler without the curve classes would do, linear interpolation between the
// two keys around the time, found by binary search.
kaVec3 Linear(const Path &path, float t) {
	const auto it = std::lower_bound(path.times.begin(), path.times.end(), t);
	if (it == path.times.begin()) {
		return path.values.front();
	}
	if (it == path.times.end()) {
		return path.values.back();
	}
	const size_t i = static_cast<size_t>(it - path.times.begin());
	const float f = (t - path.times[i - 1]) / (path.times[i] - path.times[i - 1]);
	return path.values[i - 1] + (path.values[i] - path.values[i - 1]) * f;
}

void BM_CurveValue(benchmark::State &state, bool increasing) {
	const Path path(static_cast<int>(state.range(0)));
	const std::vector<float> q = Queries(path, increasing);
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(path.curve.GetCurrentValue(q[i]));
		i = (i + 1) & (q.size() - 1);
	}
}

void BM_CurveValueAndSlope(benchmark::State &state, bool increasing) {
	const Path path(static_cast<int>(state.range(0)));
	const std::vector<float> q = Queries(path, increasing);
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(path.curve.GetCurrentValue(q[i]));
		benchmark::DoNotOptimize(path.curve.GetCurrentFirstDerivative(q[i]));
		i = (i + 1) & (q.size() - 1);
	}
}

void BM_LinearBaseline(benchmark::State &state, bool increasing) {
	const Path path(static_cast<int>(state.range(0)));
	const std::vector<float> q = Queries(path, increasing);
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(Linear(path, q[i]));
		i = (i + 1) & (q.size() - 1);
	}
}

} // namespace

BENCHMARK_CAPTURE(BM_CurveValue, increasing, true)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(BM_LinearBaseline, increasing, true)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(BM_CurveValue, random, false)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(BM_LinearBaseline, random, false)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(BM_CurveValueAndSlope, increasing, true)->Arg(4096);
