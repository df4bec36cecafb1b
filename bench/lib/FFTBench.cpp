#include <complex>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "lib/math/FFT.h"

namespace {

std::vector<cpxFloat_t> Signal(int n) {
	std::mt19937 rng(1);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	std::vector<cpxFloat_t> x(n);
	for (cpxFloat_t &c : x) {
		c.re = u(rng);
		c.im = u(rng);
	}
	return x;
}

// Each iteration transforms a fresh copy of the same signal in place, so the data stays bounded.
void BM_kaFFT_FFT1D(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<cpxFloat_t> input = Signal(n);
	std::vector<cpxFloat_t> data(n);
	for (auto _ : state) {
		data = input;
		kaFFT::FFT1D(data.data(), n, -1, 1);
		benchmark::DoNotOptimize(data.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// FFTW single precision, in place, the plan made once outside the timed loop.
void BM_fftwf_dft_1d(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<cpxFloat_t> input = Signal(n);
	fftwf_complex *data = fftwf_alloc_complex(static_cast<size_t>(n));
	const fftwf_plan plan = fftwf_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_MEASURE);
	for (auto _ : state) {
		for (int i = 0; i < n; i++) {
			data[i][0] = input[i].re;
			data[i][1] = input[i].im;
		}
		fftwf_execute(plan);
		benchmark::DoNotOptimize(data);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
	fftwf_destroy_plan(plan);
	fftwf_free(data);
}

} // namespace

BENCHMARK(BM_kaFFT_FFT1D)->RangeMultiplier(8)->Range(64, 65536);
BENCHMARK(BM_fftwf_dft_1d)->RangeMultiplier(8)->Range(64, 65536);
