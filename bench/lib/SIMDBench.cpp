#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/geometry/DrawVert.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD_Generic.h"

/*
	The generic processor's kernels beside the plain loops a caller would otherwise write. The
	kernels are reached through the base class, as every caller reaches them, so the virtual call
	is part of the cost.
*/

namespace {

kaSIMDProcessor &Generic() {
	static kaSIMD_Generic generic;
	return generic;
}

std::vector<float> RandomFloats(const size_t count, const unsigned seed) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
	std::vector<float> v(count);
	for (float &f : v) {
		f = dist(rng);
	}
	return v;
}

std::vector<kaVec3> RandomVec3(const int count, const unsigned seed) {
	const std::vector<float> f = RandomFloats(3 * static_cast<size_t>(count), seed);
	std::vector<kaVec3> v(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		v[i].Set(f[3 * i], f[3 * i + 1], f[3 * i + 2]);
	}
	return v;
}

std::vector<kaDrawVert> RandomVerts(const int count, const unsigned seed) {
	const std::vector<kaVec3> p = RandomVec3(count, seed);
	std::vector<kaDrawVert> v(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		v[i].Clear();
		v[i].xyz = p[i];
	}
	return v;
}

// --- dst[i] = constant . src[i] over kaVec3 -------------------------------------------------

void BM_DotVec3_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaVec3> src = RandomVec3(n, 1);
	std::vector<float> dst(static_cast<size_t>(n));
	const kaVec3 c(0.3f, -0.5f, 0.8f);
	kaSIMDProcessor &simd = Generic();
	for (auto _ : state) {
		simd.Dot(dst.data(), c, src.data(), n);
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_DotVec3_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaVec3> src = RandomVec3(n, 1);
	std::vector<float> dst(static_cast<size_t>(n));
	const kaVec3 c(0.3f, -0.5f, 0.8f);
	for (auto _ : state) {
		for (int i = 0; i < n; i++) {
			dst[i] = c * src[i];
		}
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// --- reducing dot product of two float arrays -----------------------------------------------

void BM_DotFloat_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> a = RandomFloats(static_cast<size_t>(n), 2);
	const std::vector<float> b = RandomFloats(static_cast<size_t>(n), 3);
	kaSIMDProcessor &simd = Generic();
	for (auto _ : state) {
		float dot;
		simd.Dot(dot, a.data(), b.data(), n);
		benchmark::DoNotOptimize(dot);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_DotFloat_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> a = RandomFloats(static_cast<size_t>(n), 2);
	const std::vector<float> b = RandomFloats(static_cast<size_t>(n), 3);
	for (auto _ : state) {
		float dot = 0.0f;
		for (int i = 0; i < n; i++) {
			dot += a[i] * b[i];
		}
		benchmark::DoNotOptimize(dot);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// --- bounds of draw-vertex positions ----------------------------------------------------------

void BM_MinMaxDrawVert_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> verts = RandomVerts(n, 4);
	kaSIMDProcessor &simd = Generic();
	for (auto _ : state) {
		kaVec3 min, max;
		simd.MinMax(min, max, verts.data(), n);
		benchmark::DoNotOptimize(min);
		benchmark::DoNotOptimize(max);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_MinMaxDrawVert_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> verts = RandomVerts(n, 4);
	for (auto _ : state) {
		kaVec3 min(1e30f, 1e30f, 1e30f);
		kaVec3 max(-1e30f, -1e30f, -1e30f);
		for (int i = 0; i < n; i++) {
			const kaVec3 &p = verts[i].xyz;
			min.x = p.x < min.x ? p.x : min.x;
			min.y = p.y < min.y ? p.y : min.y;
			min.z = p.z < min.z ? p.z : min.z;
			max.x = p.x > max.x ? p.x : max.x;
			max.y = p.y > max.y ? p.y : max.y;
			max.z = p.z > max.z ? p.z : max.z;
		}
		benchmark::DoNotOptimize(min);
		benchmark::DoNotOptimize(max);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// --- compare to a constant ------------------------------------------------------------------

void BM_CmpGT_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> src = RandomFloats(static_cast<size_t>(n), 5);
	std::vector<unsigned char> dst(static_cast<size_t>(n));
	kaSIMDProcessor &simd = Generic();
	for (auto _ : state) {
		simd.CmpGT(dst.data(), src.data(), 0.0f, n);
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_CmpGT_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> src = RandomFloats(static_cast<size_t>(n), 5);
	std::vector<unsigned char> dst(static_cast<size_t>(n));
	for (auto _ : state) {
		for (int i = 0; i < n; i++) {
			dst[i] = src[i] > 0.0f;
		}
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_DotVec3_Generic)->Arg(64)->Arg(4096);
BENCHMARK(BM_DotVec3_PlainLoop)->Arg(64)->Arg(4096);
BENCHMARK(BM_DotFloat_Generic)->Arg(64)->Arg(4096);
BENCHMARK(BM_DotFloat_PlainLoop)->Arg(64)->Arg(4096);
BENCHMARK(BM_MinMaxDrawVert_Generic)->Arg(64)->Arg(4096);
BENCHMARK(BM_MinMaxDrawVert_PlainLoop)->Arg(64)->Arg(4096);
BENCHMARK(BM_CmpGT_Generic)->Arg(64)->Arg(4096);
BENCHMARK(BM_CmpGT_PlainLoop)->Arg(64)->Arg(4096);
