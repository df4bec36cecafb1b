#include <cstddef>

#include "lib/memory/Heap.h"
#include "lib/math/MatX.h"
#include "lib/math/VecX.h"
#include "lib/math/simd/SIMD_Generic.h"

/*
	Kernels of the variable-size matrices. Short sums (up to 6 terms, and the first rows of the
	triangular solvers and the factorisation) stay in single precision, left to right; long
	sums add single-precision products into doubles and round once, so rounding does not build
	up. Every other processor inherits these, so their exact arithmetic is the reference.
*/

namespace {

enum class store_t { SET, ADD, SUB };

template <store_t S> inline void Store(float &dst, const float sum) {
	if constexpr (S == store_t::SET) {
		dst = sum;
	} else if constexpr (S == store_t::ADD) {
		dst = dst + sum;
	} else {
		dst = dst - sum;
	}
}

// Single-precision sum of N products, left to right, starting from the first product.
template <int N> inline float SumSingle(const float *a, const int strideA, const float *b, const int strideB) {
	float sum = a[0] * b[0];
	for (int k = 1; k < N; k++) {
		sum += a[k * strideA] * b[k * strideB];
	}
	return sum;
}

inline float SumSingle(const float *a, const int strideA, const float *b, const int strideB, const int n) {
	if (n <= 0) {
		return 0.0f;
	}
	float sum = a[0] * b[0];
	for (int k = 1; k < n; k++) {
		sum += a[k * strideA] * b[k * strideB];
	}
	return sum;
}

// Single-precision products added into a double in order, the first product starting the sum.
inline float SumDouble(const float *a, const int strideA, const float *b, const int strideB, const int n) {
	double sum = static_cast<float>(a[0] * b[0]);
	for (int k = 1; k < n; k++) {
		const float p = a[k * strideA] * b[k * strideB];
		sum += p;
	}
	return static_cast<float>(sum);
}

// Single-precision products of two contiguous rows, accumulated in four double partial sums by
// index modulo 4, which are then added left to right.
inline double InterleavedDot(const float *a, const float *b, const int n) {
	double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
	int k = 0;
	for (; k + 3 < n; k += 4) {
		s0 += a[k + 0] * b[k + 0];
		s1 += a[k + 1] * b[k + 1];
		s2 += a[k + 2] * b[k + 2];
		s3 += a[k + 3] * b[k + 3];
	}
	switch (n - k) {
		case 3:
			s2 += a[k + 2] * b[k + 2];
			[[fallthrough]];
		case 2:
			s1 += a[k + 1] * b[k + 1];
			[[fallthrough]];
		case 1:
			s0 += a[k + 0] * b[k + 0];
			break;
		default:
			break;
	}
	return ((s0 + s1) + s2) + s3;
}

/*
	Matrix times vector. The row forms walk each row against the vector; the transposed forms
	walk each column (stride: the column count) against the vector.
*/

template <store_t S, int N> void MultiplyRows(float *dst, const float *m, const float *v, const int rows) {
	for (int i = 0; i < rows; i++, m += N) {
		Store<S>(dst[i], SumSingle<N>(m, 1, v, 1));
	}
}

template <store_t S> void MultiplyRows(float *dst, const float *m, const float *v, const int rows, const int columns) {
	for (int i = 0; i < rows; i++, m += columns) {
		Store<S>(dst[i], SumSingle(m, 1, v, 1, columns));
	}
}

template <store_t S> void MultiplyVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) {
	float *d = dst.ToFloatPtr();
	const float *m = mat.ToFloatPtr();
	const float *v = vec.ToFloatPtr();
	const int rows = mat.GetNumRows();
	const int columns = mat.GetNumColumns();
	switch (columns) {
		case 1: MultiplyRows<S, 1>(d, m, v, rows); break;
		case 2: MultiplyRows<S, 2>(d, m, v, rows); break;
		case 3: MultiplyRows<S, 3>(d, m, v, rows); break;
		case 4: MultiplyRows<S, 4>(d, m, v, rows); break;
		case 5: MultiplyRows<S, 5>(d, m, v, rows); break;
		case 6: MultiplyRows<S, 6>(d, m, v, rows); break;
		default: MultiplyRows<S>(d, m, v, rows, columns); break;
	}
}

template <store_t S, int N> void MultiplyColumns(float *dst, const float *m, const float *v, const int columns) {
	for (int j = 0; j < columns; j++) {
		Store<S>(dst[j], SumSingle<N>(m + j, columns, v, 1));
	}
}

template <store_t S> void MultiplyColumns(float *dst, const float *m, const float *v, const int rows, const int columns) {
	for (int j = 0; j < columns; j++) {
		Store<S>(dst[j], SumSingle(m + j, columns, v, 1, rows));
	}
}

template <store_t S> void TransposeMultiplyVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) {
	float *d = dst.ToFloatPtr();
	const float *m = mat.ToFloatPtr();
	const float *v = vec.ToFloatPtr();
	const int rows = mat.GetNumRows();
	const int columns = mat.GetNumColumns();
	switch (rows) {
		case 1: MultiplyColumns<S, 1>(d, m, v, columns); break;
		case 2: MultiplyColumns<S, 2>(d, m, v, columns); break;
		case 3: MultiplyColumns<S, 3>(d, m, v, columns); break;
		case 4: MultiplyColumns<S, 4>(d, m, v, columns); break;
		case 5: MultiplyColumns<S, 5>(d, m, v, columns); break;
		case 6: MultiplyColumns<S, 6>(d, m, v, columns); break;
		default: MultiplyColumns<S>(d, m, v, rows, columns); break;
	}
}

/*
	Matrix times matrix: dst(i, j) is the sum over the shared index k of a_i[k * strideA] times
	m2(k, j), where a_i starts at m1 + i * rowStepA. dst's row stride is m2's column count.
*/

template <int N> void MultiplyMat(float *dst, const float *m1, const int rowStepA, const int strideA, const float *m2,
	const int rows, const int columns) {
	for (int i = 0; i < rows; i++) {
		const float *a = m1 + i * rowStepA;
		for (int j = 0; j < columns; j++) {
			*dst++ = SumSingle<N>(a, strideA, m2 + j, columns);
		}
	}
}

void MultiplyMatLong(float *dst, const float *m1, const int rowStepA, const int strideA, const float *m2, const int rows,
	const int columns, const int shared) {
	for (int i = 0; i < rows; i++) {
		const float *a = m1 + i * rowStepA;
		for (int j = 0; j < columns; j++) {
			*dst++ = shared > 0 ? SumDouble(a, strideA, m2 + j, columns, shared) : 0.0f;
		}
	}
}

void MultiplyMat(float *dst, const float *m1, const int rowStepA, const int strideA, const float *m2, const int rows,
	const int columns, const int shared) {
	switch (shared) {
		case 1: MultiplyMat<1>(dst, m1, rowStepA, strideA, m2, rows, columns); break;
		case 2: MultiplyMat<2>(dst, m1, rowStepA, strideA, m2, rows, columns); break;
		case 3: MultiplyMat<3>(dst, m1, rowStepA, strideA, m2, rows, columns); break;
		case 4: MultiplyMat<4>(dst, m1, rowStepA, strideA, m2, rows, columns); break;
		case 5: MultiplyMat<5>(dst, m1, rowStepA, strideA, m2, rows, columns); break;
		case 6: MultiplyMat<6>(dst, m1, rowStepA, strideA, m2, rows, columns); break;
		default: MultiplyMatLong(dst, m1, rowStepA, strideA, m2, rows, columns, shared); break;
	}
}

// x[i] = b[i] - L(i, 0) * x[0] - ... - L(i, i - 1) * x[i - 1], in single precision and in that order.
inline void ForwardRowSingle(const float *row, float *x, const float *b, const int i) {
	float sum = b[i];
	for (int k = 0; k < i; k++) {
		sum -= row[k] * x[k];
	}
	x[i] = sum;
}

// The two scratch rows of the factorisation: on the stack up to a fixed size, so the kernel
// cannot overflow a worker thread's stack on a large system.
class ldltScratch_t {
public:
	explicit ldltScratch_t(const int n) {
		if (n <= STACK_FLOATS) {
			w = stackFloats;
			piv = stackFloats + STACK_FLOATS;
		} else {
			heap = static_cast<float *>(Mem_Alloc16(2 * static_cast<size_t>(n) * sizeof(float)));
			w = heap;
			piv = heap + n;
		}
	}
	~ldltScratch_t() {
		if (heap != nullptr) {
			Mem_Free16(heap);
		}
	}
	ldltScratch_t(const ldltScratch_t &) = delete;
	ldltScratch_t &operator=(const ldltScratch_t &) = delete;

	static const int STACK_FLOATS = 256;

	float *w = nullptr;
	float *piv = nullptr;

private:
	alignas(16) float stackFloats[2 * STACK_FLOATS];
	float *heap = nullptr;
};

} // namespace

void kaSIMD_Generic::MatX_MultiplyVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) {
	MultiplyVecX<store_t::SET>(dst, mat, vec);
}

void kaSIMD_Generic::MatX_MultiplyAddVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) {
	MultiplyVecX<store_t::ADD>(dst, mat, vec);
}

void kaSIMD_Generic::MatX_MultiplySubVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) {
	MultiplyVecX<store_t::SUB>(dst, mat, vec);
}

void kaSIMD_Generic::MatX_TransposeMultiplyVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) {
	TransposeMultiplyVecX<store_t::SET>(dst, mat, vec);
}

void kaSIMD_Generic::MatX_TransposeMultiplyAddVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) {
	TransposeMultiplyVecX<store_t::ADD>(dst, mat, vec);
}

void kaSIMD_Generic::MatX_TransposeMultiplySubVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) {
	TransposeMultiplyVecX<store_t::SUB>(dst, mat, vec);
}

void kaSIMD_Generic::MatX_MultiplyMatX(kaMatX &dst, const kaMatX &m1, const kaMatX &m2) {
	const int shared = m1.GetNumColumns();
	MultiplyMat(dst.ToFloatPtr(), m1.ToFloatPtr(), shared, 1, m2.ToFloatPtr(), m1.GetNumRows(), m2.GetNumColumns(), shared);
}

void kaSIMD_Generic::MatX_TransposeMultiplyMatX(kaMatX &dst, const kaMatX &m1, const kaMatX &m2) {
	const int columns1 = m1.GetNumColumns();
	MultiplyMat(dst.ToFloatPtr(), m1.ToFloatPtr(), 1, columns1, m2.ToFloatPtr(), columns1, m2.GetNumColumns(), m1.GetNumRows());
}

/*
	Solves L * x = b for rows skip .. n - 1 with the unit lower triangle of L; x[0 .. skip - 1]
	already hold the solution of the leading rows. x may be b.
*/
void kaSIMD_Generic::MatX_LowerTriangularSolve(const kaMatX &L, float *x, const float *b, const int n, int skip) {
	if (skip < 0) {
		skip = 0;
	}
	if (skip >= n) {
		return;
	}
	const float *lptr = L.ToFloatPtr();
	const int nc = L.GetNumColumns();

	if (n < 8) {
		for (int i = skip; i < n; i++) {
			ForwardRowSingle(lptr + i * nc, x, b, i);
		}
		return;
	}

	int i = skip;
	for (; i < 4; i++) {
		ForwardRowSingle(lptr + i * nc, x, b, i);
	}
	for (; i < n; i++) {
		const double sum = InterleavedDot(lptr + i * nc, x, i);
		x[i] = static_cast<float>(static_cast<double>(b[i]) - sum);
	}
}

/*
	Solves L' * x = b with the unit lower triangle of L: x[i] = b[i] - sum over k > i of
	L(k, i) * x[k]. x may be b.
*/
void kaSIMD_Generic::MatX_LowerTriangularSolveTranspose(const kaMatX &L, float *x, const float *b, const int n) {
	if (n <= 0) {
		return;
	}
	if (n == 1) {
		x[0] = b[0];
		return;
	}
	const float *lptr = L.ToFloatPtr();
	const int nc = L.GetNumColumns();

	if (n < 8) {
		for (int i = n - 1; i >= 0; i--) {
			float sum = b[i];
			for (int k = i + 1; k < n; k++) {
				sum -= lptr[k * nc + i] * x[k];
			}
			x[i] = sum;
		}
		return;
	}

	// Blocks of four rows from the bottom: first the rows solved below, four at a time, then the
	// block's own triangle, every unknown kept in double until the block is done.
	int i = n;
	for (; i >= 4; i -= 4) {
		const int c = i - 4;
		double s0 = b[c + 0];
		double s1 = b[c + 1];
		double s2 = b[c + 2];
		double s3 = b[c + 3];
		for (int j = i; j < n; j += 4) {
			for (int r = j; r < j + 4; r++) {
				const float *row = lptr + r * nc + c;
				const float xr = x[r];
				s0 -= row[0] * xr;
				s1 -= row[1] * xr;
				s2 -= row[2] * xr;
				s3 -= row[3] * xr;
			}
		}
		const float *row1 = lptr + (c + 1) * nc + c;
		const float *row2 = lptr + (c + 2) * nc + c;
		const float *row3 = lptr + (c + 3) * nc + c;
		s2 -= row3[2] * s3;
		s1 -= row2[1] * s2;
		s1 -= row3[1] * s3;
		s0 -= row1[0] * s1;
		s0 -= row2[0] * s2;
		s0 -= row3[0] * s3;
		x[c + 0] = static_cast<float>(s0);
		x[c + 1] = static_cast<float>(s1);
		x[c + 2] = static_cast<float>(s2);
		x[c + 3] = static_cast<float>(s3);
	}

	// The n mod 4 rows left at the top, one at a time.
	for (int r = i - 1; r >= 0; r--) {
		double sum = b[r];
		for (int k = r + 1; k < n; k++) {
			sum -= lptr[k * nc + r] * x[k];
		}
		x[r] = static_cast<float>(sum);
	}
}

/*
	In-place L * D * L' of the leading n x n block of a symmetric matrix: L below the diagonal
	(unit diagonal implied), D on it, the upper triangle untouched, invDiag[i] = 1 / D(i).
	False as soon as a pivot is exactly zero; the block is then partly overwritten.
*/
bool kaSIMD_Generic::MatX_LDLTFactor(kaMatX &mat, kaVecX &invDiag, const int n) {
	if (n <= 0) {
		return true;
	}
	float *m = mat.ToFloatPtr();
	float *recip = invDiag.ToFloatPtr();
	const int nc = mat.GetNumColumns();

	const float d = m[0];
	if (d == 0.0f) {
		return false;
	}
	ldltScratch_t scratch(n);
	float *w = scratch.w;
	float *piv = scratch.piv;

	piv[0] = d;
	double r = 1.0 / d;
	recip[0] = static_cast<float>(r);
	if (n == 1) {
		return true;
	}
	for (int j = 1; j < n; j++) {
		m[j * nc] = static_cast<float>(m[j * nc] * r);
	}

	for (int i = 1; i < n; i++) {
		float *rowI = m + i * nc;
		for (int k = 0; k < i; k++) {
			w[k] = piv[k] * rowI[k];
		}

		double sum;
		if (i < 4) {
			sum = rowI[i];
			for (int k = 0; k < i; k++) {
				sum -= w[k] * rowI[k];
			}
		} else {
			sum = static_cast<double>(rowI[i]) - InterleavedDot(w, rowI, i);
		}

		// A NaN is not a zero pivot: it runs on into the results.
		if (sum == 0.0) {
			return false;
		}
		rowI[i] = static_cast<float>(sum);
		piv[i] = rowI[i];
		r = 1.0 / sum;
		recip[i] = static_cast<float>(r);

		for (int j = i + 1; j < n; j++) {
			float *rowJ = m + j * nc;
			if (i < 4) {
				float t = rowJ[i];
				for (int k = 0; k < i; k++) {
					t -= rowJ[k] * w[k];
				}
				rowJ[i] = static_cast<float>(t * r);
			} else {
				rowJ[i] = static_cast<float>((static_cast<double>(rowJ[i]) - InterleavedDot(rowJ, w, i)) * r);
			}
		}
	}
	return true;
}
