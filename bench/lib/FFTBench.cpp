#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "BenchCheck.h"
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

// Our forward transform of the signal beside FFTW's, both in single precision: they must agree to
// a relative error that only rounding explains.
bool SameTransform(const std::vector<cpxFloat_t> &input, const fftwf_complex *theirs) {
	std::vector<cpxFloat_t> ours = input;
	kaFFT::FFT1D(ours.data(), static_cast<int>(ours.size()), -1, 1);
	double error = 0.0;
	double norm = 0.0;
	for (size_t i = 0; i < ours.size(); i++) {
		const double dre = static_cast<double>(ours[i].re) - theirs[i][0];
		const double dim = static_cast<double>(ours[i].im) - theirs[i][1];
		error += dre * dre + dim * dim;
		norm += static_cast<double>(theirs[i][0]) * theirs[i][0] + static_cast<double>(theirs[i][1]) * theirs[i][1];
	}
	return norm > 0.0 && std::sqrt(error / norm) < 1e-5;
}

void Load(fftwf_complex *data, const std::vector<cpxFloat_t> &input) {
	for (size_t i = 0; i < input.size(); i++) {
		data[i][0] = input[i].re;
		data[i][1] = input[i].im;
	}
}

bool SameAsFFTW(const std::vector<cpxFloat_t> &input) {
	const int n = static_cast<int>(input.size());
	fftwf_complex *theirs = fftwf_alloc_complex(static_cast<size_t>(n));
	const fftwf_plan plan = fftwf_plan_dft_1d(n, theirs, theirs, FFTW_FORWARD, FFTW_ESTIMATE);
	Load(theirs, input);
	fftwf_execute(plan);
	const bool same = SameTransform(input, theirs);
	fftwf_destroy_plan(plan);
	fftwf_free(theirs);
	return same;
}

// Each iteration transforms a fresh copy of the same signal in place, so the data stays bounded.
void BM_kaFFT_FFT1D(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<cpxFloat_t> input = Signal(n);
	std::vector<cpxFloat_t> data(n);
	if (!BenchRequire(state, SameAsFFTW(input), "our transform differs from FFTW's")) {
		return;
	}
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
	// The measured plan's first transform must be the same as ours.
	Load(data, input);
	fftwf_execute(plan);
	if (!BenchRequire(state, SameTransform(input, data), "FFTW's transform differs from ours")) {
		fftwf_destroy_plan(plan);
		fftwf_free(data);
		return;
	}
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
