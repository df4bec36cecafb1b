/*
 * Computes in-place Fourier transforms over one, two or three dimensions. FFT1D does the work: it
 * reorders the elements, then merges blocks of doubling length. The other two call it along each
 * axis in turn, with the start element and stride that pick out one line of the array.
 */
#include "lib/math/FFT.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "lib/Lib.h"
#include "lib/math/Math.h"

namespace {

bool IsPowerOfTwo(const int n) {
	// Without n > 0, zero would pass the bit test. 1 passes, and its transform is the input
	// itself.
	return n > 0 && (n & (n - 1)) == 0;
}

} // namespace

void kaFFT::FFT1D(cpxFloat_t *data, int n, int dir, int stride) {
	// Any other n would make the butterflies reach past the end of the array.
	if (!IsPowerOfTwo(n)) {
		return;
	}
	const ptrdiff_t step = stride;

	// Bit-reversal permutation: j runs through the bit-reversed values of i.
	for (int i = 1, j = 0; i < n; i++) {
		// Adds one from the top bit downwards: for n = 8, j runs 4, 2, 6, 1, 5, 3, 7.
		int bit = n >> 1;
		for (; j & bit; bit >>= 1) {
			j ^= bit;
		}
		j |= bit;
		// Swaps each pair once; a second swap would undo the first.
		if (i < j) {
			std::swap(data[i * step], data[j * step]);
		}
	}

	// Butterflies. The twiddle factor advances by a recurrence in double, seeded from two
	// single-precision sines per pass, so no tables are needed.
	for (int h = 1; h < n; h <<= 1) {
		const double theta = static_cast<double>(dir) * static_cast<double>(kaMath::PI) / static_cast<double>(h);
		const double wtemp = static_cast<double>(std::sin(static_cast<float>(0.5 * theta)));
		// This is cos(theta) - 1, taken from the half angle to avoid cancellation at small angles.
		const double wpr = -2.0 * wtemp * wtemp;
		const double wpi = static_cast<double>(std::sin(static_cast<float>(theta)));
		double wr = 1.0;
		double wi = 0.0;
		for (int j = 0; j < h; j++) {
			for (int i = j; i < n; i += 2 * h) {
				cpxFloat_t &lo = data[i * step];
				cpxFloat_t &hi = data[(i + h) * step];
				const double tr = wr * hi.re - wi * hi.im;
				const double ti = wr * hi.im + wi * hi.re;
				// hi is written first because both results need the old lo.
				hi.re = static_cast<float>(lo.re - tr);
				hi.im = static_cast<float>(lo.im - ti);
				lo.re = static_cast<float>(lo.re + tr);
				lo.im = static_cast<float>(lo.im + ti);
			}
			// The wi update needs wr from before this step.
			const double wt = wr;
			wr = wr * wpr - wi * wpi + wr;
			wi = wi * wpr + wt * wpi + wi;
		}
	}
}

void kaFFT::FFT2D(cpxFloat_t *data, int n, int dir) {
	if (!IsPowerOfTwo(n)) {
		return;
	}
	const ptrdiff_t size = n;
	for (ptrdiff_t row = 0; row < size; row++) {
		FFT1D(data + row * size, n, dir, 1);
	}
	for (ptrdiff_t column = 0; column < size; column++) {
		FFT1D(data + column, n, dir, n);
	}
}

void kaFFT::FFT3D(cpxFloat_t *data, int n, int dir) {
	if (!IsPowerOfTwo(n)) {
		return;
	}
	const ptrdiff_t size = n;
	const ptrdiff_t plane = size * size;
	for (ptrdiff_t slice = 0; slice < size; slice++) {
		cpxFloat_t *s = data + slice * plane;
		for (ptrdiff_t row = 0; row < size; row++) {
			FFT1D(s + row * size, n, dir, 1);
		}
		for (ptrdiff_t column = 0; column < size; column++) {
			FFT1D(s + column, n, dir, n);
		}
	}
	// FFT1D takes its stride as an int, while n * n reaches 2^32 at n = 65536.
	const int planeStride = kaLib::SizeToInt(static_cast<uint64_t>(plane), "kaFFT::FFT3D");
	for (ptrdiff_t position = 0; position < plane; position++) {
		FFT1D(data + position, n, dir, planeStride);
	}
}
