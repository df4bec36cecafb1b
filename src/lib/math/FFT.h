#pragma once

// One element of a transform: real part, then imaginary part.
struct cpxFloat_t {
	float re;
	float im;
};

static_assert(sizeof(cpxFloat_t) == 2 * sizeof(float));

/*
	In-place radix-2 fast Fourier transform. dir = +1 computes X[k] = sum x[m] e^(+2 pi i m k / n),
	dir = -1 the same with the negative exponent; neither direction scales by 1/n, so a forward
	and a backward transform give n times the input. n must be a power of two; any other n
	leaves the data untouched.
*/
class kaFFT {
public:
	// n elements spaced stride elements apart.
	static void FFT1D(cpxFloat_t *data, int n, int dir, int stride = 1);
	// An n x n array stored by rows.
	static void FFT2D(cpxFloat_t *data, int n, int dir);
	// An n x n x n array stored by slices, then rows, then columns.
	static void FFT3D(cpxFloat_t *data, int n, int dir);
};
