/*
 * Checks the matrix class's tridiagonal, eigenvalue, generic inverse and singular value routines,
 * first on small matrices with known answers and then on random ones against LAPACK. The random
 * tests share one path: RandomMatrix draws a matrix from a running seed, a column-major copy goes
 * to LAPACK, and another copy goes to the routine under test, which overwrites it with factors or
 * eigenvectors. The untouched original then judges the result by reconstruction or by eigenvector
 * residuals, so the copies have to be taken before the calls. Tolerances there grow with the
 * matrix size and its Frobenius norm.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "MatXFixtures.h"

#include "lib/math/MatX.h"
#include "lib/math/VecX.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

// LAPACK, the reference; column-major, Fortran calling convention with hidden string lengths.
extern "C" {
// As in the other two routines, every argument goes by pointer and the contents of `a` are
// destroyed, so callers hand over a scratch copy.
void sgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, float *a, const int *lda, float *s,
             float *u, const int *ldu, float *vt, const int *ldvt, float *work, const int *lwork, int *info,
             size_t jobuLength, size_t jobvtLength);
void ssyev_(const char *jobz, const char *uplo, const int *n, float *a, const int *lda, float *w, float *work,
            const int *lwork, int *info, size_t jobzLength, size_t uploLength);
void sgeev_(const char *jobvl, const char *jobvr, const int *n, float *a, const int *lda, float *wr, float *wi,
            float *vl, const int *ldvl, float *vr, const int *ldvr, float *work, const int *lwork, int *info,
            size_t jobvlLength, size_t jobvrLength);
}

namespace {

class MatXDecompose : public LibTest {};

// Element (i, j) lands at j * rows + i: in a 2 x 3 matrix, (1, 2) goes to index 5. The result is a
// separate buffer that LAPACK may overwrite.
std::vector<float> ColumnMajor(const kaMatX &m) {
	std::vector<float> a(static_cast<size_t>(m.GetNumRows() * m.GetNumColumns()));
	for (int i = 0; i < m.GetNumRows(); i++) {
		for (int j = 0; j < m.GetNumColumns(); j++) {
			a[static_cast<size_t>(j * m.GetNumRows() + i)] = m(i, j);
		}
	}
	return a;
}

// Sums in double so that float rounding does not leak into the tolerances built from it. The flat
// loop relies on the rows lying back to back with no padding.
double FrobeniusNorm(const kaMatX &m) {
	double s = 0.0;
	for (int i = 0; i < m.GetNumRows() * m.GetNumColumns(); i++) {
		s += static_cast<double>(m.ToFloatPtr()[i]) * m.ToFloatPtr()[i];
	}
	return std::sqrt(s);
}

// Random entries in [-1, 1), with an optional rank limit: rows past `rank` repeat combinations.
kaMatX RandomMatrix(int rows, int columns, unsigned &seed, int rank = -1) {
	// A linear congruential step on the caller's seed, which is held by reference, so consecutive
	// calls continue the sequence and yield different matrices. Sixteen bits from bit 8 up are
	// scaled: 0 gives -1 and 65535 gives just under 1.
	auto next = [&seed]() {
		seed = seed * 1664525u + 1013904223u;
		return static_cast<float>((seed >> 8) & 0xffff) / 32768.0f - 1.0f;
	};
	kaMatX m;
	m.SetSize(rows, columns);
	for (int i = 0; i < rows; i++) {
		for (int j = 0; j < columns; j++) {
			m(i, j) = next();
		}
	}
	// The limit works on columns: those from `rank` onward are overwritten with a random
	// combination of two of the first `rank` columns, which caps the rank. The default of -1
	// leaves the matrix as drawn.
	if (rank >= 0) {
		for (int j = rank; j < columns; j++) {
			const float a = next();
			const float b = next();
			for (int i = 0; i < rows; i++) {
				// With rank 3, column 4 mixes columns 1 and 2. The test for rank 0 comes first
				// because j % 0 is undefined; such a matrix becomes entirely zero.
				m(i, j) = rank == 0 ? 0.0f : a * m(i, j % rank) + b * m(i, (j + 1) % rank);
			}
		}
	}
	return m;
}

// Averages the matrix with its transpose, so m must be square. Both (i, j) and (j, i) add the same
// two floats, which makes the result symmetric to the last bit.
kaMatX Symmetric(const kaMatX &m) {
	kaMatX s;
	s.SetSize(m.GetNumRows(), m.GetNumRows());
	for (int i = 0; i < m.GetNumRows(); i++) {
		for (int j = 0; j < m.GetNumRows(); j++) {
			s(i, j) = 0.5f * (m(i, j) + m(j, i));
		}
	}
	return s;
}

// Returns the min(rows, columns) singular values, largest first as LAPACK orders them. Job "N"
// asks for no vectors, so the u and vt arguments are a dummy with leading dimension 1.
std::vector<float> SingularValuesLapack(const kaMatX &m) {
	const int rows = m.GetNumRows();
	const int columns = m.GetNumColumns();
	std::vector<float> a = ColumnMajor(m);
	std::vector<float> s(static_cast<size_t>(std::min(rows, columns)));
	float dummy = 0.0f;
	const int one = 1;
	// A work length of -1 makes the first call a size query: it writes the best length to `query`
	// and computes nothing. The second call does the work with a buffer of that length.
	int lwork = -1;
	int info = 0;
	float query = 0.0f;
	sgesvd_("N", "N", &rows, &columns, a.data(), &rows, s.data(), &dummy, &one, &dummy, &one, &query, &lwork, &info, 1, 1);
	lwork = static_cast<int>(query);
	std::vector<float> work(static_cast<size_t>(lwork));
	sgesvd_("N", "N", &rows, &columns, a.data(), &rows, s.data(), &dummy, &one, &dummy, &one, work.data(), &lwork, &info, 1, 1);
	EXPECT_EQ(info, 0);
	return s;
}

TEST_F(MatXDecompose, TriDiagonal) {
	kaMatX m = Mat(2, 2, {2, 1, 1, 2});
	kaVecX x, b;
	x.SetSize(2);
	b.SetSize(2);
	b[0] = b[1] = 3.0f;
	// The system is 2x + y = 3 and x + 2y = 3, so both unknowns are 1.
	ASSERT_TRUE(m.TriDiagonal_Solve(x, b));
	EXPECT_FLOAT_EQ(x[0], 1.0f);
	EXPECT_FLOAT_EQ(x[1], 1.0f);

	// The determinant is -1, so this matrix has an inverse, but its first diagonal element is 0
	// and the solve is expected to report failure.
	kaMatX singular = Mat(2, 2, {0, 1, 1, 2});
	EXPECT_FALSE(singular.TriDiagonal_Solve(x, b));

	kaMatX ones = Mat(4, 4, std::vector<float>(16, 1.0f));
	ones.TriDiagonal_ClearTriangles();
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 4; j++) {
			EXPECT_EQ(ones(i, j), std::abs(i - j) <= 1 ? 1.0f : 0.0f) << i << " " << j;
		}
	}

	// The inverse of a tridiagonal matrix against the LU-based generic one.
	kaMatX t = Mat(4, 4, {4, 1, 0, 0, 2, 5, 1, 0, 0, 1, 6, 2, 0, 0, 3, 7});
	kaMatX inv, generic;
	ASSERT_TRUE(t.TriDiagonal_Inverse(inv));
	// InverseSelfGeneric replaces its own matrix, while TriDiagonal_Inverse writes to an argument;
	// the copy keeps t as it is.
	generic = t;
	ASSERT_TRUE(generic.InverseSelfGeneric());
	for (int i = 0; i < 16; i++) {
		EXPECT_NEAR(inv.ToFloatPtr()[i], generic.ToFloatPtr()[i], 1e-6f) << i;
	}
}

TEST_F(MatXDecompose, SymmetricEigenOfSmallMatrices) {
	kaMatX m = Mat(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2});
	kaVecX values;
	// On success the matrix itself holds the eigenvectors in its columns. The sort must be called
	// on that same matrix, because it moves columns together with their values.
	ASSERT_TRUE(m.Eigen_SolveSymmetric(values));
	m.Eigen_SortIncreasing(values);
	for (int k = 0; k < 3; k++) {
		EXPECT_NEAR(values[k], k + 1.0f, 1e-6f);
		// Column k is the axis of the eigenvalue k + 1: axis 1, 2, 0.
		const int axis = (k + 1) % 3;
		for (int i = 0; i < 3; i++) {
			// An eigenvector's sign is arbitrary, so only magnitudes are compared.
			EXPECT_NEAR(std::fabs(m(i, k)), i == axis ? 1.0f : 0.0f, 1e-6f) << k << " " << i;
		}
	}

	kaMatX two = Mat(2, 2, {2, 1, 1, 2});
	ASSERT_TRUE(two.Eigen_SolveSymmetric(values));
	two.Eigen_SortIncreasing(values);
	EXPECT_NEAR(values[0], 1.0f, 1e-6f);
	EXPECT_NEAR(values[1], 3.0f, 1e-6f);
}

TEST_F(MatXDecompose, SortKeepsTiesInPlace) {
	// Row 0 holds 1, 2, 3 and so labels the columns. Values 1, 2, 2 sort to 2, 2, 1, and the
	// columns follow as 2, 3, 1; swapped ties would give 3, 2, 1.
	kaMatX m = Mat(2, 3, {1, 2, 3, 4, 5, 6});
	kaVecX values;
	values.SetSize(3);
	values[0] = 1.0f;
	values[1] = 2.0f;
	values[2] = 2.0f;
	m.Eigen_SortDecreasing(values);
	// Largest first; of the equal pair the first found stays first.
	EXPECT_EQ(values[0], 2.0f);
	EXPECT_EQ(m(0, 0), 2.0f);
	EXPECT_EQ(m(0, 1), 3.0f);
	EXPECT_EQ(m(0, 2), 1.0f);
}

TEST_F(MatXDecompose, GeneralEigenOfARotationIsAComplexPair) {
	kaMatX m = Mat(2, 2, {0, -1, 1, 0});
	kaVecX wr, wi;
	// A quarter turn has eigenvalues i and -i. The positive imaginary part is expected first, an
	// order the eigenvector layout in the LAPACK comparison also depends on.
	ASSERT_TRUE(m.Eigen_Solve(wr, wi));
	EXPECT_NEAR(wr[0], 0.0f, 1e-6f);
	EXPECT_NEAR(wr[1], 0.0f, 1e-6f);
	EXPECT_NEAR(wi[0], 1.0f, 1e-6f);
	EXPECT_NEAR(wi[1], -1.0f, 1e-6f);

	float r, i;
	// Computes (1 + 0i) / (0 + 1i), which is -i.
	kaMatX::ComplexDivision(1, 0, 0, 1, r, i);
	EXPECT_EQ(r, 0.0f);
	EXPECT_EQ(i, -1.0f);
}

// Small systems end before the iterations would notice the bad value, so every size is tried.
TEST_F(MatXDecompose, NonFiniteInputFailsInsteadOfLooping) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	for (const float bad : {nan, inf, -inf}) {
		const kaMatX cases[] = {
			Mat(1, 1, {bad}),
			Mat(2, 2, {1, bad, bad, 2}),
			Mat(2, 2, {bad, 0, 0, 1}),
			Mat(3, 3, {1, 2, 3, 2, bad, 1, 3, 1, 2}),
		};
		for (const kaMatX &m : cases) {
			const int n = m.GetNumRows();
			kaVecX wr, wi, values, w;
			kaMatX copy, V;
			// The routines work in place, so the matrix is restored before each call; otherwise a
			// later routine would be given what an earlier one left behind.
			copy = m;
			EXPECT_FALSE(copy.Eigen_Solve(wr, wi)) << "n " << n << ", " << bad;
			copy = m;
			EXPECT_FALSE(copy.Eigen_SolveSymmetric(values)) << "n " << n << ", " << bad;
			copy = m;
			EXPECT_FALSE(copy.SVD_Factor(w, V)) << "n " << n << ", " << bad;
		}
	}
}

TEST_F(MatXDecompose, GenericDeterminantAndInverse) {
	EXPECT_FLOAT_EQ(Mat(3, 3, {2, 0, 0, 0, 3, 0, 0, 0, 4}).DeterminantGeneric(), 24.0f);
	// The second column is zero, so the determinant is exactly 0 and the inversion below must
	// return false.
	EXPECT_EQ(Mat(2, 2, {1, 0, 2, 0}).DeterminantGeneric(), 0.0f);

	kaMatX singular = Mat(2, 2, {1, 0, 2, 0});
	EXPECT_FALSE(singular.InverseSelfGeneric());
	// Still the input's value after the failed inversion.
	EXPECT_EQ(singular(1, 0), 2.0f);

	kaMatX d = Mat(2, 2, {2, 0, 0, 4});
	ASSERT_TRUE(d.InverseSelfGeneric());
	EXPECT_FLOAT_EQ(d(0, 0), 0.5f);
	EXPECT_FLOAT_EQ(d(1, 1), 0.25f);
	EXPECT_EQ(d(0, 1), 0.0f);
}

TEST_F(MatXDecompose, SVDSmallCases) {
	EXPECT_EQ(kaMatX::Pythag(3, 4), 5.0f);
	EXPECT_EQ(kaMatX::Pythag(0, 0), 0.0f);
	EXPECT_EQ(kaMatX::Pythag(-3, 0), 3.0f);

	kaMatX wide = Mat(2, 3, {1, 2, 3, 4, 5, 6});
	kaVecX w;
	// A known size of 1 shows whether the refused factorisation touched w. Having fewer rows than
	// columns must fail while leaving the matrix, w and V as they were.
	w.Zero(1);
	kaMatX V;
	EXPECT_FALSE(wide.SVD_Factor(w, V));
	EXPECT_EQ(wide(1, 2), 6.0f);
	EXPECT_EQ(w.GetSize(), 1);
	EXPECT_EQ(V.GetNumRows(), 0);

	// A negative singular value is made positive by negating its column of V.
	kaMatX d = Mat(2, 2, {3, 0, 0, -2});
	ASSERT_TRUE(d.SVD_Factor(w, V));
	EXPECT_FLOAT_EQ(w[0], 3.0f);
	EXPECT_FLOAT_EQ(w[1], 2.0f);
	// Multiplying back confirms the signs: -1 * 3 * -1 gives the 3, and -1 * 2 * 1 gives the -2.
	EXPECT_FLOAT_EQ(d(0, 0), -1.0f);
	EXPECT_FLOAT_EQ(d(1, 1), -1.0f);
	EXPECT_FLOAT_EQ(V(0, 0), -1.0f);
	EXPECT_FLOAT_EQ(V(1, 1), 1.0f);

	// Directions with a zero singular value are dropped by the solve and the inverse.
	kaMatX rankOne = Mat(2, 2, {2, 0, 0, 0});
	ASSERT_TRUE(rankOne.SVD_Factor(w, V));
	kaVecX x, b;
	x.SetSize(2);
	b.SetSize(2);
	b[0] = 4.0f;
	b[1] = 5.0f;
	// After the factorisation rankOne holds U, so the solve needs w and V passed beside it. The
	// first unknown is 4 / 2 = 2; the 5 cannot be reached by this matrix and contributes 0 instead
	// of a division by zero.
	rankOne.SVD_Solve(x, b, w, V);
	EXPECT_FLOAT_EQ(x[0], 2.0f);
	EXPECT_EQ(x[1], 0.0f);

	// The second singular value is 2.5e-9 times the first. It has to count as zero here, or the
	// inverse would carry 1e8 at (1, 1).
	kaMatX tiny = Mat(2, 2, {4, 0, 0, 1e-8f});
	ASSERT_TRUE(tiny.SVD_Factor(w, V));
	kaMatX inv;
	tiny.SVD_Inverse(inv, w, V);
	EXPECT_FLOAT_EQ(std::fabs(inv(0, 0)), 0.25f);
	EXPECT_EQ(inv(1, 1), 0.0f);
	EXPECT_EQ(inv(0, 1), 0.0f);
}

// Random sizes 1 to 32, square and tall, full rank and rank-deficient, against LAPACK's sgesvd.
TEST_F(MatXDecompose, SVDAgreesWithLapack) {
	unsigned seed = 7;
	for (int trial = 0; trial < 96; trial++) {
		// Column counts run through 1 to 32 three times while trial % 3 picks the shape. Trial 10
		// has 11 columns and 14 rows; trial 8 has 9 columns and rank 4. Trial 32 is a single
		// column of rank 0, where the norm and therefore the tolerance are zero and the result
		// must be exact.
		const int columns = 1 + trial % 32;
		const int rows = columns + (trial % 3 == 1 ? trial % 7 : 0);
		const int rank = trial % 3 == 2 ? columns / 2 : -1;
		kaMatX a = RandomMatrix(rows, columns, seed, rank);
		// Exact zero columns give exact zeros on the bidiagonal's diagonal, which must be chased out.
		if (trial % 4 == 3) {
			for (int j = 0; j < columns; j += 3) {
				for (int i = 0; i < rows; i++) {
					a(i, j) = 0.0f;
				}
			}
		}
		const std::vector<float> expected = SingularValuesLapack(a);

		kaMatX u;
		// SVD_Factor turns u into the U factor, while `a` stays as the reference for the product.
		u = a;
		kaVecX w;
		kaMatX V;
		ASSERT_TRUE(u.SVD_Factor(w, V)) << rows << "x" << columns;

		const double norm = FrobeniusNorm(a);
		const double tolerance = 1e-4 * columns * norm;
		kaMatX back;
		u.SVD_MultiplyFactors(back, w, V);
		for (int i = 0; i < rows; i++) {
			for (int j = 0; j < columns; j++) {
				ASSERT_NEAR(back(i, j), a(i, j), tolerance) << rows << "x" << columns << " rank " << rank << " at " << i << "," << j;
			}
		}
		// U has orthonormal columns wherever the singular value is not zero, V is orthogonal.
		for (int p = 0; p < columns; p++) {
			for (int q = 0; q < columns; q++) {
				double uu = 0.0, vv = 0.0;
				for (int i = 0; i < rows; i++) {
					uu += static_cast<double>(u(i, p)) * u(i, q);
				}
				for (int i = 0; i < columns; i++) {
					vv += static_cast<double>(V(i, p)) * V(i, q);
				}
				EXPECT_NEAR(vv, p == q ? 1.0 : 0.0, 1e-4 * columns) << rows << "x" << columns;
				// A column of U that belongs to a vanishing singular value is not determined by
				// the matrix, so pairs below a thousandth of the norm are skipped. V is checked
				// for all pairs.
				if (w[p] > 1e-3f * norm && w[q] > 1e-3f * norm) {
					EXPECT_NEAR(uu, p == q ? 1.0 : 0.0, 1e-4 * columns) << rows << "x" << columns;
				}
			}
		}

		// The sort runs on a copy to match LAPACK's descending order; w itself stays lined up with
		// the columns of u and V.
		std::vector<float> got(w.ToFloatPtr(), w.ToFloatPtr() + columns);
		std::sort(got.begin(), got.end(), std::greater<float>());
		for (int k = 0; k < columns; k++) {
			EXPECT_GE(got[static_cast<size_t>(k)], 0.0f);
			EXPECT_NEAR(got[static_cast<size_t>(k)], expected[static_cast<size_t>(k)], tolerance) << rows << "x" << columns << " k " << k;
		}
	}
}

TEST_F(MatXDecompose, SymmetricEigenAgreesWithLapack) {
	unsigned seed = 11;
	for (int trial = 0; trial < 64; trial++) {
		const int n = 1 + trial % 32;
		const kaMatX a = Symmetric(RandomMatrix(n, n, seed));

		std::vector<float> col = ColumnMajor(a);
		std::vector<float> expected(static_cast<size_t>(n));
		// More than the 3n - 1 floats ssyev needs at least, so no size query is made. The
		// eigenvalues come back ascending, hence the increasing sort below.
		int lwork = 4 * n + 64;
		std::vector<float> work(static_cast<size_t>(lwork));
		int info = 0;
		ssyev_("N", "U", &n, col.data(), &n, expected.data(), work.data(), &lwork, &info, 1, 1);
		ASSERT_EQ(info, 0);

		for (int path = 0; path < 2; path++) {
			kaMatX e;
			e = a;
			kaVecX values;
			if (path == 0) {
				ASSERT_TRUE(e.Eigen_SolveSymmetric(values)) << n;
			} else {
				// Through the tridiagonal solver, after reducing by hand.
				kaVecX diag, subd;
				// The reduction leaves its accumulated transformation in e, and QL turns that into
				// eigenvectors while diag becomes the eigenvalues. Both calls must therefore use
				// the same matrix, in this order.
				e.HouseholderReduction(diag, subd);
				ASSERT_TRUE(e.QL(diag, subd)) << n;
				values = diag;
			}
			e.Eigen_SortIncreasing(values);

			const double tolerance = 1e-4 * n * FrobeniusNorm(a);
			for (int k = 0; k < n; k++) {
				EXPECT_NEAR(values[k], expected[static_cast<size_t>(k)], tolerance) << n << " k " << k;
				// A e_k = lambda_k e_k
				for (int i = 0; i < n; i++) {
					double s = 0.0;
					for (int j = 0; j < n; j++) {
						s += static_cast<double>(a(i, j)) * e(j, k);
					}
					ASSERT_NEAR(s, values[k] * e(i, k), tolerance) << n << " k " << k << " i " << i;
				}
			}
		}
	}
}

TEST_F(MatXDecompose, GeneralEigenAgreesWithLapack) {
	unsigned seed = 23;
	for (int trial = 0; trial < 64; trial++) {
		const int n = 1 + trial % 32;
		const kaMatX a = RandomMatrix(n, n, seed);

		std::vector<float> col = ColumnMajor(a);
		std::vector<float> lr(static_cast<size_t>(n)), li(static_cast<size_t>(n));
		float dummy = 0.0f;
		const int one = 1;
		// Above the 3n minimum for a call that asks for no eigenvectors.
		int lwork = 8 * n + 64;
		std::vector<float> work(static_cast<size_t>(lwork));
		int info = 0;
		sgeev_("N", "N", &n, col.data(), &n, lr.data(), li.data(), &dummy, &one, &dummy, &one, work.data(), &lwork, &info, 1, 1);
		ASSERT_EQ(info, 0);

		kaMatX v;
		v = a;
		kaVecX wr, wi;
		ASSERT_TRUE(v.Eigen_Solve(wr, wi)) << n;

		auto byValue = [](const std::complex<float> &x, const std::complex<float> &y) {
			return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag();
		};
		std::vector<std::complex<float>> expected, got;
		for (int k = 0; k < n; k++) {
			expected.emplace_back(lr[static_cast<size_t>(k)], li[static_cast<size_t>(k)]);
			got.emplace_back(wr[k], wi[k]);
		}
		// Match each eigenvalue to its nearest LAPACK one; sorting alone mis-pairs near ties.
		const double tolerance = 1e-4 * n * FrobeniusNorm(a);
		std::sort(expected.begin(), expected.end(), byValue);
		// Each LAPACK value may be claimed once, so a repeated eigenvalue must really appear as
		// often as expected. Both lists have n entries, so a free one remains for every g and
		// bestIndex never stays -1.
		std::vector<bool> used(static_cast<size_t>(n), false);
		for (const std::complex<float> &g : got) {
			int bestIndex = -1;
			double bestDistance = 0.0;
			for (int k = 0; k < n; k++) {
				const double distance = std::abs(g - expected[static_cast<size_t>(k)]);
				if (!used[static_cast<size_t>(k)] && (bestIndex < 0 || distance < bestDistance)) {
					bestIndex = k;
					bestDistance = distance;
				}
			}
			used[static_cast<size_t>(bestIndex)] = true;
			EXPECT_LE(bestDistance, tolerance) << n << " eigenvalue " << g;
		}

		// A v = v Lambda, with a complex pair's vector in columns k (real) and k + 1 (imaginary).
		for (int k = 0; k < n; k++) {
			for (int i = 0; i < n; i++) {
				std::complex<double> av = 0.0;
				std::complex<double> vk;
				const std::complex<double> lambda(wr[k], wi[k]);
				// Builds eigenvector k from the real storage. For a pair in columns 2 and 3, k = 2
				// reads column 2 plus i times column 3, and k = 3 reads the same columns with the
				// imaginary part negated. This needs the member with positive imaginary part to
				// come first.
				auto vec = [&](int row) -> std::complex<double> {
					if (wi[k] == 0.0f) {
						return {v(row, k), 0.0};
					}
					if (wi[k] > 0.0f) {
						return {v(row, k), v(row, k + 1)};
					}
					return {v(row, k - 1), -v(row, k)};
				};
				for (int j = 0; j < n; j++) {
					av += static_cast<double>(a(i, j)) * vec(j);
				}
				vk = vec(i);
				// The residual grows with the length of the vector, whose normalisation is not
				// assumed, so the tolerance follows its largest component. The floor of 1 keeps
				// short vectors from tightening it.
				double scale = 0.0;
				for (int j = 0; j < n; j++) {
					scale = std::max(scale, std::abs(vec(j)));
				}
				ASSERT_NEAR(std::abs(av - lambda * vk), 0.0, tolerance * std::max(scale, 1.0)) << n << " k " << k << " i " << i;
			}
		}
	}
}

TEST_F(MatXDecompose, SelfTestIssuesNoWarning) {
	// The self test is judged by the warnings it leaves in the fake Common(); the loop below
	// reports them one by one, since the first expectation prints just one.
	kaMatX::Test();
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output() << (Common().warnings.empty() ? "" : Common().warnings[0]);
	for (const std::string &warning : Common().warnings) {
		ADD_FAILURE() << warning;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
