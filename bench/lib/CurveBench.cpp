#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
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

// Equal but for rounding, relative to the size of the terms that made b.
bool Near(const kaVec3 &a, const kaVec3 &b, const float scale) {
	const float tolerance = 1e-3f * (1.0f + scale);
	return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The uniform cubic segment written out for the interior spans, where all four values around the
// time are keys: the curve's value (or slope) at every query time, asked in the benchmark's order
// so that its cached span is what is checked, must match.
bool CurveMatches(const Path &path, const std::vector<float> &q, bool slope) {
	const int n = static_cast<int>(path.values.size());
	for (const float t : q) {
		const kaVec3 value = slope ? path.curve.GetCurrentFirstDerivative(t) : path.curve.GetCurrentValue(t);
		// The span ends at the first key at or after t.
		const int i = static_cast<int>(std::lower_bound(path.times.begin(), path.times.end(), t) - path.times.begin());
		if (i < 2 || i + 1 >= n) {
			continue;
		}
		const float d = path.times[i] - path.times[i - 1];
		const float s = (t - path.times[i - 1]) / d;
		const float r = 1.0f - s;
		float w[4];
		if (slope) {
			w[0] = -0.5f * r * r / d;
			w[1] = (1.5f * s * s - 2.0f * s) / d;
			w[2] = (-1.5f * s * s + s + 0.5f) / d;
			w[3] = 0.5f * s * s / d;
		} else {
			w[0] = r * r * r / 6.0f;
			w[1] = (3.0f * s * s * s - 6.0f * s * s + 4.0f) / 6.0f;
			w[2] = (-3.0f * s * s * s + 3.0f * s * s + 3.0f * s + 1.0f) / 6.0f;
			w[3] = s * s * s / 6.0f;
		}
		kaVec3 expected(0.0f, 0.0f, 0.0f);
		float scale = 0.0f;
		for (int k = 0; k < 4; k++) {
			const kaVec3 &v = path.values[i - 2 + k];
			expected += v * w[k];
			scale += (std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z)) * std::fabs(w[k]);
		}
		if (!Near(value, expected, scale)) {
			return false;
		}
	}
	return true;
}

void BM_CurveValue(benchmark::State &state, bool increasing) {
	const Path path(static_cast<int>(state.range(0)));
	const std::vector<float> q = Queries(path, increasing);
	if (!BenchRequire(state, CurveMatches(path, q, false), "the curve's values differ from the cubic segments")) {
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(path.curve.GetCurrentValue(q[i]));
		i = (i + 1) & (q.size() - 1);
	}
}

void BM_CurveValueAndSlope(benchmark::State &state, bool increasing) {
	const Path path(static_cast<int>(state.range(0)));
	const std::vector<float> q = Queries(path, increasing);
	if (!BenchRequire(state, CurveMatches(path, q, false) && CurveMatches(path, q, true),
					  "the curve's values or slopes differ from the cubic segments")) {
		return;
	}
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
	// Half way between two keys the line gives their mean.
	bool ok = true;
	for (size_t k = 1; ok && k < path.times.size(); k++) {
		const kaVec3 &a = path.values[k - 1];
		const kaVec3 &b = path.values[k];
		const float scale = std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z) + std::fabs(b.x) + std::fabs(b.y) + std::fabs(b.z);
		ok = Near(Linear(path, 0.5f * (path.times[k - 1] + path.times[k])), (a + b) * 0.5f, scale);
	}
	if (!BenchRequire(state, ok, "the linear baseline misses the keys' means")) {
		return;
	}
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
