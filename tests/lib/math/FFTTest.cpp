/*
 * Checks the in-place transforms of kaFFT against a direct double-precision sum, against spectra
 * known by hand and against their own inverse. Random signals come from fixed seeds, so a failure
 * repeats. Where a reference is needed, the input is widened to double before the transform
 * overwrites it, and the largest element error is held under a bound. The remaining tests pin the
 * stride, the sizes that must change nothing and the 2D and 3D layouts.
 */
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/FFT.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using cd = std::complex<double>;

std::vector<cpxFloat_t> RandomSignal(std::mt19937 &rng, size_t n) {
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	std::vector<cpxFloat_t> x(n);
	for (cpxFloat_t &c : x) {
		c.re = u(rng);
		c.im = u(rng);
	}
	return x;
}

// X[k] = sum x[m] e^(dir * 2 pi i m k / n), in double.
std::vector<cd> NaiveDFT(const std::vector<cd> &x, int dir) {
	const size_t n = x.size();
	std::vector<cd> out(n);
	for (size_t k = 0; k < n; k++) {
		cd sum = 0.0;
		for (size_t m = 0; m < n; m++) {
			// Reducing m * k modulo n drops whole turns, which keeps the angle below 2 pi in size
			// and sin and cos accurate. With n = 8, m = 3 and k = 5 the product 15 becomes 7, or
			// 7/8 of a turn.
			const double angle = dir * 2.0 * M_PI * static_cast<double>((m * k) % n) / static_cast<double>(n);
			sum += x[m] * cd(std::cos(angle), std::sin(angle));
		}
		out[k] = sum;
	}
	return out;
}

std::vector<cd> Widen(const std::vector<cpxFloat_t> &x) {
	std::vector<cd> out;
	for (const cpxFloat_t &c : x) {
		out.emplace_back(c.re, c.im);
	}
	return out;
}

// Largest element error, for inputs of magnitude up to ~1.4.
double MaxError(const std::vector<cpxFloat_t> &got, const std::vector<cd> &want) {
	double err = 0.0;
	for (size_t i = 0; i < got.size(); i++) {
		err = std::max(err, std::abs(cd(got[i].re, got[i].im) - want[i]));
	}
	return err;
}

} // namespace

TEST(FFT, FFT1DMatchesNaiveDFT) {
	std::mt19937 rng(1);
	for (const int n : { 1, 2, 4, 8, 16, 64, 256, 1024, 4096 }) {
		for (const int dir : { 1, -1 }) {
			std::vector<cpxFloat_t> x = RandomSignal(rng, n);
			// The reference has to be computed first, because FFT1D overwrites x.
			const std::vector<cd> want = NaiveDFT(Widen(x), dir);
			kaFFT::FFT1D(x.data(), n, dir, 1);
			// Rounding grows with the output magnitude (~sqrt(n)) and the number of passes.
			const double tolerance = 5e-7 * std::sqrt(static_cast<double>(n)) * (1.0 + std::log2(n));
			// The bound runs from 5e-7 at n = 1, where log2 is 0, to 5e-7 * 64 * 13, about 4.2e-4,
			// at n = 4096.
			EXPECT_LT(MaxError(x, want), tolerance) << "n " << n << " dir " << dir;
		}
	}
}

TEST(FFT, FFT1DKnownAnswers) {
	// An impulse at 0 gives all ones.
	std::vector<cpxFloat_t> x(16, cpxFloat_t{ 0.0f, 0.0f });
	x[0].re = 1.0f;
	kaFFT::FFT1D(x.data(), 16, 1, 1);
	for (const cpxFloat_t &c : x) {
		EXPECT_FLOAT_EQ(c.re, 1.0f);
		EXPECT_NEAR(c.im, 0.0f, 1e-6f);
	}

	// An impulse at 1 gives e^(dir * 2 pi i k / n): the sign convention.
	for (const int dir : { 1, -1 }) {
		std::vector<cpxFloat_t> y(8, cpxFloat_t{ 0.0f, 0.0f });
		y[1].re = 1.0f;
		kaFFT::FFT1D(y.data(), 8, dir, 1);
		for (int k = 0; k < 8; k++) {
			EXPECT_NEAR(y[k].re, std::cos(2.0 * M_PI * k / 8), 1e-6) << k;
			EXPECT_NEAR(y[k].im, dir * std::sin(2.0 * M_PI * k / 8), 1e-6) << k;
		}
	}

	// n = 1 changes nothing.
	cpxFloat_t one{ 3.0f, -4.0f };
	kaFFT::FFT1D(&one, 1, 1, 1);
	EXPECT_EQ(one.re, 3.0f);
	EXPECT_EQ(one.im, -4.0f);
}

TEST(FFT, ForwardThenBackwardGivesNTimesTheInput) {
	std::mt19937 rng(2);
	const int n = 512;
	const std::vector<cpxFloat_t> x = RandomSignal(rng, n);
	std::vector<cpxFloat_t> y = x;
	kaFFT::FFT1D(y.data(), n, 1, 1);
	kaFFT::FFT1D(y.data(), n, -1, 1);
	for (int i = 0; i < n; i++) {
		// Neither direction divides by n, so the round trip multiplies by 512. The absolute 1e-3
		// is therefore about 2e-6 relative to the scaled values.
		EXPECT_NEAR(y[i].re, n * x[i].re, 1e-3f);
		EXPECT_NEAR(y[i].im, n * x[i].im, 1e-3f);
	}
}

TEST(FFT, StrideTouchesOnlyItsElements) {
	std::mt19937 rng(3);
	const int n = 32, stride = 3;
	std::vector<cpxFloat_t> data = RandomSignal(rng, n * stride);
	const std::vector<cpxFloat_t> original = data;
	std::vector<cpxFloat_t> packed(n);
	for (int i = 0; i < n; i++) {
		packed[i] = data[i * stride];
	}
	kaFFT::FFT1D(packed.data(), n, -1, 1);
	kaFFT::FFT1D(data.data(), n, -1, stride);
	for (int i = 0; i < n * stride; i++) {
		// With stride 3, data[6] must equal packed[2], while data[7] and data[8] keep their old
		// values. Exact equality also demands that the stride changes only the addressing, not the
		// arithmetic.
		const cpxFloat_t want = i % stride == 0 ? packed[i / stride] : original[i];
		EXPECT_EQ(data[i].re, want.re) << i;
		EXPECT_EQ(data[i].im, want.im) << i;
	}
}

// Sizes that are not powers of two would run the butterflies off the end of the array.
TEST(FFT, OtherSizesLeaveTheDataAlone) {
	std::mt19937 rng(4);
	for (const int n : { 0, -4, 3, 6, 12, 1000 }) {
		std::vector<cpxFloat_t> x = RandomSignal(rng, 1024);
		const std::vector<cpxFloat_t> original = x;
		// The buffer holds 1024 elements, but a 2D transform of size 1000 would span a million, so
		// the size has to be refused before any element is touched.
		kaFFT::FFT1D(x.data(), n, 1, 1);
		kaFFT::FFT2D(x.data(), n, 1);
		for (size_t i = 0; i < x.size(); i++) {
			EXPECT_EQ(x[i].re, original[i].re);
			EXPECT_EQ(x[i].im, original[i].im);
		}
	}
}

TEST(FFT, FFT2DAnd3DMatchNaiveDFT) {
	std::mt19937 rng(5);
	const int n = 8;
	for (const int dims : { 2, 3 }) {
		const size_t count = dims == 2 ? n * n : n * n * n;
		std::vector<cpxFloat_t> x = RandomSignal(rng, count);
		std::vector<cd> want = Widen(x);
		// The transform is separable: naive DFT along each axis in turn.
		for (int axis = 0; axis < dims; axis++) {
			// Distance between neighbours along the axis, with the last axis contiguous. In 3D
			// with n = 8 the steps are 64, 8 and 1.
			size_t step = 1;
			for (int a = axis + 1; a < dims; a++) {
				step *= n;
			}
			for (size_t base = 0; base < count; base++) {
				// Only elements with coordinate 0 on this axis start a line, so each line is
				// transformed once. In 2D, axis 0 has step 8 and the starts are 0 to 7.
				if ((base / step) % n != 0) {
					continue;
				}
				std::vector<cd> line(n);
				for (int i = 0; i < n; i++) {
					line[i] = want[base + i * step];
				}
				line = NaiveDFT(line, 1);
				for (int i = 0; i < n; i++) {
					want[base + i * step] = line[i];
				}
			}
		}
		if (dims == 2) {
			kaFFT::FFT2D(x.data(), n, 1);
		} else {
			kaFFT::FFT3D(x.data(), n, 1);
		}
		EXPECT_LT(MaxError(x, want), 1e-4) << dims;
	}
}

}  // namespace VELMOR_FILE_SCOPE
