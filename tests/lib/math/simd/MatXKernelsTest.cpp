#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/memory/Heap.h"
#include "lib/math/MatX.h"
#include "lib/math/VecX.h"
#include "lib/math/simd/SIMD_Generic.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class MatXKernels : public LibTest {
protected:
	kaSIMD_Generic generic;
	std::mt19937 rng{1234};

	int RandomSize(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
	int Seed() { return static_cast<int>(rng()); }
};

const float TINY = 0x1p-24f;	// half an ulp of 1

/*
	Double-precision references.
*/

double DotRef(const float *a, int strideA, const float *b, int strideB, int n, double *magnitude) {
	double sum = 0.0;
	*magnitude = 0.0;
	for (int k = 0; k < n; k++) {
		const double p = static_cast<double>(a[k * strideA]) * b[k * strideB];
		sum += p;
		*magnitude += std::fabs(p);
	}
	return sum;
}

// Tolerance for a float result of a sum whose terms have the given total magnitude.
double Tolerance(double magnitude, double reference) {
	return 1e-5 * (magnitude + std::fabs(reference)) + 1e-30;
}

/*
	Matrix times vector and matrix times matrix
*/

enum class form_t { SET, ADD, SUB };

struct matVecCase_t {
	const char *name;
	void (kaSIMD_Generic::*kernel)(kaVecX &, const kaMatX &, const kaVecX &);
	bool transpose;
	form_t form;
};

const matVecCase_t matVecCases[] = {
	{ "MultiplyVecX", &kaSIMD_Generic::MatX_MultiplyVecX, false, form_t::SET },
	{ "MultiplyAddVecX", &kaSIMD_Generic::MatX_MultiplyAddVecX, false, form_t::ADD },
	{ "MultiplySubVecX", &kaSIMD_Generic::MatX_MultiplySubVecX, false, form_t::SUB },
	{ "TransposeMultiplyVecX", &kaSIMD_Generic::MatX_TransposeMultiplyVecX, true, form_t::SET },
	{ "TransposeMultiplyAddVecX", &kaSIMD_Generic::MatX_TransposeMultiplyAddVecX, true, form_t::ADD },
	{ "TransposeMultiplySubVecX", &kaSIMD_Generic::MatX_TransposeMultiplySubVecX, true, form_t::SUB },
};

// Every size from 1 to 20 in both dimensions (the unrolled 1-6 and the loop), against double
// precision, and bit-exactly against the single-precision left-to-right sum applied in one step.
TEST_F(MatXKernels, MatrixTimesVectorMatchesReferences) {
	for (const matVecCase_t &c : matVecCases) {
		for (int rows = 1; rows <= 20; rows++) {
			for (int columns = 1; columns <= 20; columns++) {
				kaMatX m;
				m.Random(rows, columns, Seed(), -1.0f, 1.0f);
				const int inSize = c.transpose ? rows : columns;
				const int outSize = c.transpose ? columns : rows;
				kaVecX v, start, dst;
				v.Random(inSize, Seed(), -1.0f, 1.0f);
				start.Random(outSize + 1, Seed(), -1.0f, 1.0f);
				dst = start;

				(generic.*c.kernel)(dst, m, v);

				const int stride = c.transpose ? columns : 1;
				const int step = c.transpose ? 1 : columns;
				for (int i = 0; i < outSize; i++) {
					const float *a = m.ToFloatPtr() + i * step;
					float single = a[0] * v[0];
					for (int k = 1; k < inSize; k++) {
						single += a[k * stride] * v[k];
					}
					double magnitude;
					double reference = DotRef(a, stride, v.ToFloatPtr(), 1, inSize, &magnitude);
					if (c.form == form_t::ADD) {
						single = start[i] + single;
						reference += start[i];
					} else if (c.form == form_t::SUB) {
						single = start[i] - single;
						reference = start[i] - reference;
					}
					magnitude += std::fabs(start[i]);
					ASSERT_EQ(dst[i], single) << c.name << " " << rows << "x" << columns << " element " << i;
					ASSERT_NEAR(dst[i], reference, Tolerance(magnitude, reference)) << c.name;
				}
				ASSERT_EQ(dst[outSize], start[outSize]) << c.name << ": wrote past the result";
			}
		}
	}
}

TEST_F(MatXKernels, MatrixTimesVectorShapes) {
	// A 3 x 1 matrix scales the single vector element.
	kaMatX column(3, 1);
	column(0, 0) = 2.0f;
	column(1, 0) = -3.0f;
	column(2, 0) = 0.5f;
	kaVecX v(1), dst(3);
	v[0] = 4.0f;
	generic.MatX_MultiplyVecX(dst, column, v);
	EXPECT_EQ(dst[0], 8.0f);
	EXPECT_EQ(dst[1], -12.0f);
	EXPECT_EQ(dst[2], 2.0f);

	// The transpose of a 2 x 3 matrix gives three elements; the size of dst is left alone.
	kaMatX wide(2, 3);
	const float values[6] = { 1, 2, 3, 4, 5, 6 };
	for (int i = 0; i < 6; i++) {
		wide.ToFloatPtr()[i] = values[i];
	}
	kaVecX w(2), out(5);
	w[0] = 1.0f;
	w[1] = 10.0f;
	out[3] = 99.0f;
	generic.MatX_TransposeMultiplyVecX(out, wide, w);
	EXPECT_EQ(out.GetSize(), 5);
	EXPECT_EQ(out[0], 41.0f);
	EXPECT_EQ(out[1], 52.0f);
	EXPECT_EQ(out[2], 63.0f);
	EXPECT_EQ(out[3], 99.0f);
}

// The add and subtract forms apply the finished sum in one step. With products TINY x 4 then 1
// the left-to-right sum is 1 + 4 TINY exactly; 1 + that sum keeps the 4 TINY, whereas adding
// the products one by one into dst would lose every TINY and give 2.
TEST_F(MatXKernels, AddAndSubtractApplyTheFinishedSum) {
	kaMatX m(1, 5);
	kaVecX v(5), dst(1);
	for (int k = 0; k < 5; k++) {
		m(0, k) = k < 4 ? TINY : 1.0f;
		v[k] = 1.0f;
	}
	generic.MatX_MultiplyVecX(dst, m, v);
	EXPECT_EQ(dst[0], 1.0f + 4 * TINY);
	dst[0] = 1.0f;
	generic.MatX_MultiplyAddVecX(dst, m, v);
	EXPECT_EQ(dst[0], 2.0f + 4 * TINY);
	dst[0] = 3.0f;
	generic.MatX_MultiplySubVecX(dst, m, v);
	EXPECT_EQ(dst[0], 2.0f - 4 * TINY);

	kaMatX mt(5, 1);
	for (int k = 0; k < 5; k++) {
		mt(k, 0) = m(0, k);
	}
	dst[0] = 1.0f;
	generic.MatX_TransposeMultiplyAddVecX(dst, mt, v);
	EXPECT_EQ(dst[0], 2.0f + 4 * TINY);
	dst[0] = 3.0f;
	generic.MatX_TransposeMultiplySubVecX(dst, mt, v);
	EXPECT_EQ(dst[0], 2.0f - 4 * TINY);
}

// Single precision up to a shared dimension of 6, one double sum rounded once above it.
float MatMulElementRef(const float *a, int strideA, const float *b, int strideB, int shared) {
	if (shared <= 6) {
		float sum = a[0] * b[0];
		for (int k = 1; k < shared; k++) {
			sum += a[k * strideA] * b[k * strideB];
		}
		return sum;
	}
	double sum = static_cast<float>(a[0] * b[0]);
	for (int k = 1; k < shared; k++) {
		sum += static_cast<float>(a[k * strideA] * b[k * strideB]);
	}
	return static_cast<float>(sum);
}

TEST_F(MatXKernels, MatrixTimesMatrixMatchesReferences) {
	for (int trial = 0; trial < 400; trial++) {
		const bool transpose = (trial & 1) != 0;
		// Every shared dimension from 1 to 20 comes up; the other two are random.
		const int shared = 1 + (trial / 2) % 20;
		const int outRows = RandomSize(1, 9);
		const int outColumns = RandomSize(1, 9);
		kaMatX m1, m2, dst;
		if (transpose) {
			m1.Random(shared, outRows, Seed(), -1.0f, 1.0f);
		} else {
			m1.Random(outRows, shared, Seed(), -1.0f, 1.0f);
		}
		m2.Random(shared, outColumns, Seed(), -1.0f, 1.0f);
		dst.SetSize(outRows, outColumns + 1);	// one spare float after the product
		dst.ToFloatPtr()[outRows * outColumns] = 77.0f;

		if (transpose) {
			generic.MatX_TransposeMultiplyMatX(dst, m1, m2);
		} else {
			generic.MatX_MultiplyMatX(dst, m1, m2);
		}

		const int rowStep = transpose ? 1 : shared;
		const int strideA = transpose ? outRows : 1;
		for (int i = 0; i < outRows; i++) {
			for (int j = 0; j < outColumns; j++) {
				const float *a = m1.ToFloatPtr() + i * rowStep;
				const float *b = m2.ToFloatPtr() + j;
				const float got = dst.ToFloatPtr()[i * outColumns + j];
				double magnitude;
				const double reference = DotRef(a, strideA, b, outColumns, shared, &magnitude);
				ASSERT_EQ(got, MatMulElementRef(a, strideA, b, outColumns, shared))
					<< (transpose ? "transposed " : "") << outRows << "x" << shared << "x" << outColumns;
				ASSERT_NEAR(got, reference, Tolerance(magnitude, reference));
			}
		}
		ASSERT_EQ(dst.ToFloatPtr()[outRows * outColumns], 77.0f) << "wrote past the product";
	}
}

// Products 1, TINY, TINY, ...: in single precision every TINY is lost to rounding; in double
// they are kept and the total rounds once.
TEST_F(MatXKernels, MatrixTimesMatrixPrecisionSwitchesAboveSix) {
	struct {
		int shared;
		float expected;
	} const cases[] = {
		{ 6, 1.0f },
		{ 7, 1.0f + 6 * TINY },
		{ 9, 1.0f + 8 * TINY },
	};
	for (const auto &c : cases) {
		kaMatX row(1, c.shared), column(c.shared, 1), dst(1, 1);
		kaMatX rowT(c.shared, 1);
		for (int k = 0; k < c.shared; k++) {
			row(0, k) = k == 0 ? 1.0f : TINY;
			rowT(k, 0) = row(0, k);
			column(k, 0) = 1.0f;
		}
		generic.MatX_MultiplyMatX(dst, row, column);
		EXPECT_EQ(dst(0, 0), c.expected) << c.shared;
		generic.MatX_TransposeMultiplyMatX(dst, rowT, column);
		EXPECT_EQ(dst(0, 0), c.expected) << c.shared;
	}
}

/*
	Triangular solves
*/

// A unit lower triangular matrix with random entries below the diagonal and rubbish on and
// above it, which the kernels must not read.
void RandomUnitLower(kaMatX &L, int n, int seed) {
	L.Random(n, n, seed, -0.5f, 0.5f);
	for (int i = 0; i < n; i++) {
		for (int j = i; j < n; j++) {
			L(i, j) = 1000.0f;
		}
	}
}

double LowerRef(const kaMatX &L, int i, int k) {
	return i == k ? 1.0 : (k < i ? L(i, k) : 0.0);
}

TEST_F(MatXKernels, LowerTriangularSolveMatchesDoubleSolution) {
	for (int n = 1; n <= 20; n++) {
		for (int known = 0; known <= n; known += (n > 8 ? 3 : 1)) {
			kaMatX L;
			RandomUnitLower(L, n, Seed());
			kaVecX b;
			b.Random(n, Seed(), -1.0f, 1.0f);
			// The leading rows come from an earlier solve and are taken as they stand.
			std::vector<float> x(n + 1, 0.0f);
			for (int i = 0; i < known; i++) {
				x[i] = static_cast<float>(i) - 0.25f;
			}
			x[n] = 55.0f;
			generic.MatX_LowerTriangularSolve(L, x.data(), b.ToFloatPtr(), n, known);

			std::vector<double> ref(n);
			for (int i = 0; i < n; i++) {
				if (i < known) {
					ref[i] = static_cast<float>(i) - 0.25f;
					ASSERT_EQ(x[i], ref[i]) << "known rows must not be written";
					continue;
				}
				ref[i] = b[i];
				for (int k = 0; k < i; k++) {
					ref[i] -= LowerRef(L, i, k) * ref[k];
				}
			}
			for (int i = known; i < n; i++) {
				ASSERT_NEAR(x[i], ref[i], 1e-4 * (1.0 + std::fabs(ref[i]))) << "n " << n << " known " << known << " row " << i;
			}
			ASSERT_EQ(x[n], 55.0f);

			// x may be b itself.
			std::vector<float> inPlace(b.ToFloatPtr(), b.ToFloatPtr() + n);
			for (int i = 0; i < known; i++) {
				inPlace[i] = x[i];
			}
			generic.MatX_LowerTriangularSolve(L, inPlace.data(), inPlace.data(), n, known);
			for (int i = 0; i < n; i++) {
				ASSERT_EQ(inPlace[i], x[i]) << "in place, n " << n << " known " << known;
			}
		}
	}
}

TEST_F(MatXKernels, LowerTriangularSolveTransposeMatchesDoubleSolution) {
	for (int n = 1; n <= 20; n++) {
		kaMatX L;
		RandomUnitLower(L, n, Seed());
		kaVecX b;
		b.Random(n, Seed(), -1.0f, 1.0f);
		std::vector<float> x(n + 1, 0.0f);
		x[n] = 55.0f;
		generic.MatX_LowerTriangularSolveTranspose(L, x.data(), b.ToFloatPtr(), n);

		std::vector<double> ref(n);
		for (int i = n - 1; i >= 0; i--) {
			ref[i] = b[i];
			for (int k = i + 1; k < n; k++) {
				ref[i] -= LowerRef(L, k, i) * ref[k];
			}
		}
		for (int i = 0; i < n; i++) {
			ASSERT_NEAR(x[i], ref[i], 1e-4 * (1.0 + std::fabs(ref[i]))) << "n " << n << " row " << i;
		}
		ASSERT_EQ(x[n], 55.0f);

		std::vector<float> inPlace(b.ToFloatPtr(), b.ToFloatPtr() + n);
		generic.MatX_LowerTriangularSolveTranspose(L, inPlace.data(), inPlace.data(), n);
		for (int i = 0; i < n; i++) {
			ASSERT_EQ(inPlace[i], x[i]) << "in place, n " << n;
		}
	}
}

TEST_F(MatXKernels, TriangularSolvesWithNothingToDo) {
	kaMatX L(4, 4);
	L.Zero();
	float x[4] = { 1, 2, 3, 4 };
	const float b[4] = { 5, 6, 7, 8 };
	generic.MatX_LowerTriangularSolve(L, x, b, 4, 4);
	generic.MatX_LowerTriangularSolve(L, x, b, 4, 9);
	generic.MatX_LowerTriangularSolve(L, x, b, 0, 0);
	generic.MatX_LowerTriangularSolveTranspose(L, x, b, 0);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(x[i], static_cast<float>(i + 1));
	}
	generic.MatX_LowerTriangularSolveTranspose(L, x, b, 1);
	EXPECT_EQ(x[0], 5.0f);
	EXPECT_EQ(x[1], 2.0f);
}

// Rows 0-3 solve to 1; row 4 subtracts four products of -TINY. Up to n = 7 the subtractions are
// single precision and lose them; from n = 8 row 4 sums in double and keeps them. Row 3, with
// three such products, stays single precision in both.
TEST_F(MatXKernels, ForwardSubstitutionPrecisionSwitchesAtEight) {
	for (const int n : { 7, 8, 12 }) {
		kaMatX L(n, n);
		L.Zero();
		for (int k = 0; k < 3; k++) {
			L(3, k) = -TINY;
		}
		for (int k = 0; k < 4; k++) {
			L(4, k) = -TINY;
		}
		std::vector<float> b(n, 1.0f), x(n, 0.0f);
		generic.MatX_LowerTriangularSolve(L, x.data(), b.data(), n, 0);
		EXPECT_EQ(x[3], 1.0f) << n;
		EXPECT_EQ(x[4], n >= 8 ? 1.0f + 4 * TINY : 1.0f) << n;
		// The same with the first four rows given.
		std::fill(x.begin() + 4, x.end(), 0.0f);
		generic.MatX_LowerTriangularSolve(L, x.data(), b.data(), n, 4);
		EXPECT_EQ(x[4], n >= 8 ? 1.0f + 4 * TINY : 1.0f) << n;
	}
}

// Row 0 collects six products of -TINY from the rows below it (all of which solve to 1): lost in
// single precision up to n = 7, kept from n = 8 on, whether row 0 sits in a block of four (n = 8)
// or is left over at the top (n = 9).
TEST_F(MatXKernels, BackwardSubstitutionPrecisionSwitchesAtEight) {
	for (const int n : { 7, 8, 9 }) {
		kaMatX L(n, n);
		L.Zero();
		for (int k = 1; k <= 6; k++) {
			L(k, 0) = -TINY;
		}
		std::vector<float> b(n, 1.0f), x(n, 0.0f);
		generic.MatX_LowerTriangularSolveTranspose(L, x.data(), b.data(), n);
		EXPECT_EQ(x[0], n >= 8 ? 1.0f + 6 * TINY : 1.0f) << n;
		for (int i = 1; i < n; i++) {
			EXPECT_EQ(x[i], 1.0f) << n;
		}
	}

	// A block keeps its own unknowns in double until it is done: x[2] collects five products of
	// -TINY from below (1 + 5 TINY, stored rounded to 1 + 4 TINY), and row 1, with L(2, 1) = -1
	// and b[1] = -1, takes the unrounded value and ends at exactly 5 TINY.
	const int n = 12;
	kaMatX L(n, n);
	L.Zero();
	for (int k = 4; k <= 8; k++) {
		L(k, 2) = -TINY;
	}
	L(2, 1) = -1.0f;
	std::vector<float> b(n, 1.0f), x(n, 0.0f);
	b[1] = -1.0f;
	generic.MatX_LowerTriangularSolveTranspose(L, x.data(), b.data(), n);
	EXPECT_EQ(x[2], 1.0f + 4 * TINY);
	EXPECT_EQ(x[1], 5 * TINY);
}

/*
	LDL' factorisation
*/

TEST_F(MatXKernels, LDLTFactorKnownAnswers) {
	kaMatX m(2, 2);
	m(0, 0) = 4.0f;
	m(0, 1) = 2.0f;
	m(1, 0) = 2.0f;
	m(1, 1) = 3.0f;
	kaVecX recip(2);
	EXPECT_TRUE(generic.MatX_LDLTFactor(m, recip, 2));
	EXPECT_EQ(m(0, 0), 4.0f);
	EXPECT_EQ(m(1, 1), 2.0f);
	EXPECT_EQ(m(1, 0), 0.5f);
	EXPECT_EQ(m(0, 1), 2.0f);	// the upper triangle is not written
	EXPECT_EQ(recip[0], 0.25f);
	EXPECT_EQ(recip[1], 0.5f);

	// A zero first pivot fails at once, writing nothing.
	m(0, 0) = 0.0f;
	m(0, 1) = 1.0f;
	m(1, 0) = 1.0f;
	m(1, 1) = 0.0f;
	recip[0] = 7.0f;
	recip[1] = 7.0f;
	EXPECT_FALSE(generic.MatX_LDLTFactor(m, recip, 2));
	EXPECT_EQ(m(1, 0), 1.0f);
	EXPECT_EQ(recip[0], 7.0f);
	EXPECT_EQ(recip[1], 7.0f);

	// A later zero pivot fails after the earlier rows are written.
	m(0, 0) = 1.0f;
	m(1, 1) = 1.0f;
	EXPECT_FALSE(generic.MatX_LDLTFactor(m, recip, 2));
	EXPECT_EQ(recip[0], 1.0f);
	EXPECT_EQ(recip[1], 7.0f);

	// n = 0 writes nothing and succeeds.
	m(0, 0) = 0.0f;
	EXPECT_TRUE(generic.MatX_LDLTFactor(m, recip, 0));
	EXPECT_EQ(m(0, 0), 0.0f);
	EXPECT_EQ(recip[0], 1.0f);

	// A NaN pivot is not zero: the factorisation runs on.
	m(0, 0) = 1.0f;
	m(1, 0) = 0.0f;
	m(1, 1) = std::numeric_limits<float>::quiet_NaN();
	EXPECT_TRUE(generic.MatX_LDLTFactor(m, recip, 2));
	EXPECT_TRUE(std::isnan(m(1, 1)));
}

// The reciprocal pivot is a double: 5 * (1/3) in double rounds to 1.66666663, where the float
// reciprocal would give 1.66666675.
TEST_F(MatXKernels, LDLTFactorScalesByTheDoubleReciprocal) {
	kaMatX m(2, 2);
	m(0, 0) = 3.0f;
	m(0, 1) = 5.0f;
	m(1, 0) = 5.0f;
	m(1, 1) = 10.0f;
	kaVecX recip(2);
	ASSERT_TRUE(generic.MatX_LDLTFactor(m, recip, 2));
	EXPECT_EQ(m(1, 0), 1.66666663f);
	EXPECT_NE(m(1, 0), 5.0f * (1.0f / 3.0f));

	// The same for a later pivot: D(1) = 3 scales row 2 by 1/3 in double.
	kaMatX m3(3, 3);
	m3.Zero();
	m3(0, 0) = 1.0f;
	m3(1, 1) = 3.0f;
	m3(2, 1) = 5.0f;
	m3(2, 2) = 10.0f;
	kaVecX recip3(3);
	ASSERT_TRUE(generic.MatX_LDLTFactor(m3, recip3, 3));
	EXPECT_EQ(m3(2, 1), 1.66666663f);
}

// Column K below the diagonal: rows 0 .. K-1 have pivot -1, rows K and K+1 couple to each of them
// with L = 2^-12, and the diagonal of row K is set so that D(K) = 1 exactly. L(K+1, K) is then
// 1 minus K products of -2^-24: lost one by one in single precision for K up to 3, summed in
// double (and rounded once) from K = 4 on.
TEST_F(MatXKernels, LDLTFactorOffDiagonalPrecisionSwitchesAtRowFour) {
	const float e = 0x1p-12f;
	for (int K = 1; K <= 5; K++) {
		const int n = K + 2;
		kaMatX m(n, n);
		m.Zero();
		for (int k = 0; k < K; k++) {
			m(k, k) = -1.0f;
			m(K, k) = -e;	// row 0's scaling by -1, and each later -1 pivot, turn these into +e
			m(K + 1, k) = -e;
		}
		m(K, K) = 1.0f - static_cast<float>(K) * TINY;
		m(K + 1, K) = 1.0f;
		m(K + 1, K + 1) = 5.0f;
		kaVecX recip(n);
		ASSERT_TRUE(generic.MatX_LDLTFactor(m, recip, n)) << K;
		for (int k = 0; k < K; k++) {
			ASSERT_EQ(m(K, k), e) << K;
			ASSERT_EQ(m(K + 1, k), e) << K;
		}
		ASSERT_EQ(m(K, K), 1.0f) << K;
		const float expected = K < 4 ? 1.0f : 1.0f + 4 * TINY;	// 1 + 5 TINY rounds to even
		EXPECT_EQ(m(K + 1, K), expected) << K;
	}
}

// Rows 0-3 have pivot -1 and row 4 couples to each with 2^-12: the diagonal of row 4 adds four
// products of 2^-24 in double (1 + 2^-22), and row 3 three of them, also in double, rounded once
// (1 + 1.5 * 2^-23 ties to 1 + 2^-22). Single-precision subtraction would leave both at 1.
TEST_F(MatXKernels, LDLTFactorDiagonalSumsInDouble) {
	const int n = 5;
	const float e = 0x1p-12f;
	kaMatX m(n, n);
	m.Zero();
	for (int i = 0; i < 4; i++) {
		m(i, i) = -1.0f;
	}
	m(4, 4) = 1.0f;
	for (int k = 0; k < 4; k++) {
		m(4, k) = e;
		m(k, 4) = e;
	}
	kaVecX recip(n);
	ASSERT_TRUE(generic.MatX_LDLTFactor(m, recip, n));
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(m(k, k), -1.0f);
		EXPECT_EQ(m(4, k), -e);
	}
	EXPECT_EQ(m(4, 4), 1.0f + 0x1p-22f);

	kaMatX m3(4, 4);
	m3.Zero();
	for (int i = 0; i < 3; i++) {
		m3(i, i) = -1.0f;
		m3(3, i) = e;
	}
	m3(3, 3) = 1.0f;
	kaVecX recip3(4);
	ASSERT_TRUE(generic.MatX_LDLTFactor(m3, recip3, 4));
	EXPECT_EQ(m3(3, 3), 1.0f + 0x1p-22f);
}

// A symmetric positive definite matrix: B * B' plus n on the diagonal.
void RandomSPD(kaMatX &m, int n, int seed) {
	kaMatX b;
	b.Random(n, n, seed, -1.0f, 1.0f);
	m.SetSize(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			double sum = i == j ? n : 0.0;
			for (int k = 0; k < n; k++) {
				sum += static_cast<double>(b(i, k)) * b(j, k);
			}
			m(i, j) = static_cast<float>(sum);
		}
	}
}

// L * D * L' rebuilt in double gives the matrix back; the upper triangle is untouched.
void CheckFactorisation(const kaMatX &original, const kaMatX &factored, const kaVecX &recip, int n) {
	for (int i = 0; i < n; i++) {
		ASSERT_NEAR(recip[i], 1.0 / factored(i, i), 1e-6 / std::fabs(factored(i, i)));
		for (int j = i + 1; j < n; j++) {
			ASSERT_EQ(factored(i, j), original(i, j));
		}
		for (int j = 0; j <= i; j++) {
			double sum = 0.0;
			for (int k = 0; k <= j; k++) {
				const double lik = k == i ? 1.0 : factored(i, k);
				const double ljk = k == j ? 1.0 : factored(j, k);
				sum += lik * factored(k, k) * ljk;
			}
			ASSERT_NEAR(sum, original(i, j), 1e-5 * n * n) << "n " << n << " (" << i << ", " << j << ")";
		}
	}
}

TEST_F(MatXKernels, LDLTFactorRebuildsTheMatrix) {
	for (int n = 1; n <= 20; n++) {
		kaMatX original;
		RandomSPD(original, n, Seed());
		// Indefinite as well: the factorisation does not need positive pivots.
		if (n % 2 == 0) {
			for (int i = 0; i < n; i += 3) {
				original(i, i) = -original(i, i);
			}
		}
		kaMatX m(original);
		kaVecX recip(n);
		ASSERT_TRUE(generic.MatX_LDLTFactor(m, recip, n)) << n;
		CheckFactorisation(original, m, recip, n);
	}

	// Only the leading block of a larger matrix is touched.
	kaMatX original;
	RandomSPD(original, 9, Seed());
	kaMatX m(original);
	kaVecX recip(6);
	ASSERT_TRUE(generic.MatX_LDLTFactor(m, recip, 6));
	for (int i = 0; i < 9; i++) {
		for (int j = 0; j < 9; j++) {
			if (i >= 6 || j >= 6) {
				ASSERT_EQ(m(i, j), original(i, j));
			}
		}
	}
}

// Past the size of its stack scratch the factorisation takes the rows from the heap, gives them
// back, and computes the same: each row depends only on those above it, so the leading block of a
// larger factorisation is the factorisation of the leading block.
TEST_F(MatXKernels, LDLTFactorLargeSystemsUseHeapScratch) {
	const int small = 256;
	const int large = 300;
	kaMatX original;
	RandomSPD(original, large, Seed());
	kaMatX a(original), b(original);
	kaVecX recipA(small), recipB(large);

	memoryStats_t before, after, allocs, frees;
	Mem_GetStats(before);
	Mem_ClearFrameStats();
	ASSERT_TRUE(generic.MatX_LDLTFactor(a, recipA, small));
	Mem_GetFrameStats(allocs, frees);
	EXPECT_EQ(allocs.blockCount, 0);
	ASSERT_TRUE(generic.MatX_LDLTFactor(b, recipB, large));
	Mem_GetFrameStats(allocs, frees);
	EXPECT_EQ(allocs.blockCount, 1);
	Mem_GetStats(after);
	EXPECT_EQ(after.blockCount, before.blockCount);

	for (int i = 0; i < small; i++) {
		ASSERT_EQ(recipA[i], recipB[i]) << i;
		for (int j = 0; j <= i; j++) {
			ASSERT_EQ(a(i, j), b(i, j)) << i << " " << j;
		}
	}
	CheckFactorisation(original, b, recipB, large);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
