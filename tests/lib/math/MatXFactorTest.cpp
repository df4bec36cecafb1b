/*
 * Checks the LU, QR, Cholesky and LDLT factorisations, the solves and inverses built on them, and
 * the updates that adjust a factor when its matrix changes. Plain factorisations are compared with
 * LAPACK or multiplied back together. The parameterised tests apply one change twice, to the
 * factor and to the matrix itself, and require both to agree. Matrices come mostly from General or
 * SPD, with seeds tied to the size. Factoring and updating happen in place, so a test starts again
 * from the kept original before its next update.
 */
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/MatX.h"
#include "lib/math/VecX.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

extern "C" {
void sgetrf_(const int *m, const int *n, float *a, const int *lda, int *ipiv, int *info);
void spotrf_(const char *uplo, const int *n, float *a, const int *lda, int *info);
}

namespace {

class MatXFactor : public LibTest {};

float MaxAbs(const kaMatX &m) {
	float max = 0.0f;
	for (int i = 0; i < m.GetNumRows() * m.GetNumColumns(); i++) {
		max = std::fmax(max, std::fabs(m.ToFloatPtr()[i]));
	}
	return max;
}

// Compares shapes as well as values, so an update that leaves the wrong size is reported here too.
float MaxDiff(const kaMatX &a, const kaMatX &b) {
	EXPECT_EQ(a.GetNumRows(), b.GetNumRows());
	EXPECT_EQ(a.GetNumColumns(), b.GetNumColumns());
	float max = 0.0f;
	for (int i = 0; i < a.GetNumRows() * a.GetNumColumns(); i++) {
		max = std::fmax(max, std::fabs(a.ToFloatPtr()[i] - b.ToFloatPtr()[i]));
	}
	return max;
}

// A well-conditioned general matrix, and a symmetric positive definite one.
void General(kaMatX &m, int n, int seed) {
	m.Random(n, n, seed, -1.0f, 1.0f);
}

// Forms R R' + n I. The product has no negative eigenvalues and the added diagonal lifts them all
// to about n or more, which gives every factorisation usable pivots. For rows (1, 0) and (1, 0), R
// R' is all ones and the result is 3, 1, 1, 3 with eigenvalues 2 and 4.
void SPD(kaMatX &m, int n, int seed) {
	kaMatX r;
	r.Random(n, n, seed, -1.0f, 1.0f);
	m.Zero(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			float sum = 0.0f;
			for (int k = 0; k < n; k++) {
				sum += r(i, k) * r(j, k);
			}
			m(i, j) = sum + (i == j ? static_cast<float>(n) : 0.0f);
		}
	}
}

// Factors may still carry the input above the diagonal. Clearing it lets MaxDiff compare two
// factors without seeing those leftovers.
void LowerOnly(kaMatX &m) {
	for (int i = 0; i < m.GetNumRows(); i++) {
		for (int j = i + 1; j < m.GetNumColumns(); j++) {
			m(i, j) = 0.0f;
		}
	}
}

TEST_F(MatXFactor, LUAgreesWithLapackSgetrf) {
	for (int n = 1; n <= 32; n++) {
		kaMatX a;
		General(a, n, 100 + n);
		// Rounding error grows with the size and the magnitude of the entries, so the tolerance
		// does too.
		const float tol = 1e-4f * n * MaxAbs(a);

		kaMatX lu(a);
		std::vector<int> index(n);
		float det = 0.0f;
		ASSERT_TRUE(lu.LU_Factor(index.data(), &det)) << n;

		// Row-major A is column-major A', so LAPACK factors the transpose: feed it A' instead.
		std::vector<float> col(n * n);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				col[i + j * n] = a(i, j);
			}
		}
		// LAPACK reports pivots as a sequence of swaps counted from 1, whereas index[i] names the
		// input row that ended up at row i. Replaying the swaps on 0..n-1 converts one to the
		// other: ipiv 3, 3, 3 turns 0, 1, 2 into 2, 1, 0 and then 2, 0, 1.
		std::vector<int> ipiv(n);
		int info = 0;
		sgetrf_(&n, &n, col.data(), &n, ipiv.data(), &info);
		ASSERT_EQ(info, 0);
		std::vector<int> perm(n);
		for (int i = 0; i < n; i++) {
			perm[i] = i;
		}
		for (int i = 0; i < n; i++) {
			std::swap(perm[i], perm[ipiv[i] - 1]);
		}
		double lapackDet = 1.0;
		for (int i = 0; i < n; i++) {
			EXPECT_EQ(index[i], perm[i]) << "n " << n << " row " << i;
			for (int j = 0; j < n; j++) {
				// Both sides use the same packed form: U on and above the diagonal, L below it
				// with its unit diagonal left out.
				EXPECT_NEAR(lu(i, j), col[i + j * n], tol) << "n " << n << " (" << i << ", " << j << ")";
			}
			// The determinant is the product of U's diagonal, negated once for every step that
			// really exchanged two rows.
			lapackDet *= col[i + i * n] * (ipiv[i] - 1 != i ? -1.0 : 1.0);
		}
		// The absolute term keeps the check meaningful when the determinant is close to zero.
		EXPECT_NEAR(det, lapackDet, 1e-4 * std::fabs(lapackDet) + 1e-6) << n;

		kaMatX back;
		// Given the index, this product has the rows back in their input order. The unpacked L and
		// U below know nothing of the pivoting, so row i of their product is row index[i] of `a`.
		lu.LU_MultiplyFactors(back, index.data());
		EXPECT_LE(MaxDiff(back, a), tol) << n;

		kaMatX L, U, product;
		lu.LU_UnpackFactors(L, U);
		product = L * U;
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				EXPECT_NEAR(product(i, j), a(index[i], j), tol);
			}
		}
	}
}

TEST_F(MatXFactor, CholeskyAgreesWithLapackSpotrf) {
	for (int n = 1; n <= 32; n++) {
		kaMatX a;
		SPD(a, n, 200 + n);
		const float tol = 1e-4f * n * MaxAbs(a);

		kaMatX l(a);
		ASSERT_TRUE(l.Cholesky_Factor()) << n;
		// Symmetric input reads the same in both layouts; the column-major upper factor is
		// the row-major lower one.
		std::vector<float> col(a.ToFloatPtr(), a.ToFloatPtr() + n * n);
		int info = 0;
		const char uplo = 'U';
		spotrf_(&uplo, &n, col.data(), &n, &info);
		ASSERT_EQ(info, 0);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j <= i; j++) {
				// Column-major (j, i) sits at j + i * n, the very place of row-major (i, j).
				EXPECT_NEAR(l(i, j), col[i * n + j], tol) << "n " << n << " (" << i << ", " << j << ")";
			}
			for (int j = i + 1; j < n; j++) {
				EXPECT_EQ(l(i, j), a(i, j)); // the strict upper triangle is left alone
			}
		}
		kaMatX back;
		l.Cholesky_MultiplyFactors(back);
		EXPECT_LE(MaxDiff(back, a), tol) << n;

		kaMatX ldlt(a), L, D, product;
		ASSERT_TRUE(ldlt.LDLT_Factor());
		ldlt.LDLT_MultiplyFactors(back);
		EXPECT_LE(MaxDiff(back, a), tol) << n;
		ldlt.LDLT_UnpackFactors(L, D);
		// L * D * L' needs the transpose, which is written out by hand here.
		kaMatX Lt(n, n);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				Lt(i, j) = L(j, i);
			}
		}
		product = L * D;
		product = product * Lt;
		EXPECT_LE(MaxDiff(product, a), tol) << n;
	}
}

TEST_F(MatXFactor, QRReconstructsAndSolves) {
	for (int n = 1; n <= 32; n++) {
		kaMatX a;
		General(a, n, 300 + n);
		const float tol = 1e-4f * n * MaxAbs(a);
		kaMatX qr(a);
		kaVecX c(n), d(n);
		ASSERT_TRUE(qr.QR_Factor(c, d)) << n;
		kaMatX Q, R, back;
		// The packed matrix is not enough by itself: c and d carry the rest of the factorisation
		// and go with it into every later call.
		qr.QR_UnpackFactors(Q, R, c, d);
		// A correct product does not prove a correct Q, so its orthonormality is tested
		// separately.
		EXPECT_TRUE(Q.IsOrthonormal(1e-4f)) << n;
		back = Q * R;
		EXPECT_LE(MaxDiff(back, a), tol) << n;
		back.SetSize(n, n);
		qr.QR_MultiplyFactors(back, c, d);
		EXPECT_LE(MaxDiff(back, a), tol) << n;
	}
}

// Every solver on the same system; the residual is judged against A x = b.
TEST_F(MatXFactor, SolveAndInverseOfEveryForm) {
	const int n = 9;
	kaMatX a;
	// Cholesky is the most demanding of the four forms, so a symmetric positive definite matrix
	// lets them all share one system.
	SPD(a, n, 7);
	kaVecX b;
	b.Random(n, 8, -1.0f, 1.0f);
	kaVecX x(n), check(n);
	std::vector<int> index(n);

	// Reads x as the last solve left it, so it has to run before the next solve overwrites x.
	auto residual = [&](const char *name) {
		for (int i = 0; i < n; i++) {
			float sum = 0.0f;
			for (int j = 0; j < n; j++) {
				sum += a(i, j) * x[j];
			}
			EXPECT_NEAR(sum, b[i], 1e-4f) << name << " row " << i;
		}
	};
	// One side is enough: for square matrices a left inverse is also the right inverse.
	auto isInverse = [&](const kaMatX &inv, const char *name) {
		kaMatX product;
		product = inv * a;
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				EXPECT_NEAR(product(i, j), i == j ? 1.0f : 0.0f, 1e-4f) << name;
			}
		}
	};

	kaMatX f, inv;
	f = a;
	ASSERT_TRUE(f.LU_Factor(index.data()));
	f.LU_Solve(x, b, index.data());
	residual("LU");
	// Uses the same factor as the solve before it, so solving must leave the factor intact.
	f.LU_Inverse(inv, index.data());
	isInverse(inv, "LU");

	kaVecX c(n), d(n);
	f = a;
	ASSERT_TRUE(f.QR_Factor(c, d));
	f.QR_Solve(x, b, c, d);
	residual("QR packed");
	f.QR_Inverse(inv, c, d);
	isInverse(inv, "QR");
	kaMatX Q, R;
	f.QR_UnpackFactors(Q, R, c, d);
	// In the explicit form the object is Q and R is an argument; c and d are no longer needed.
	Q.QR_Solve(x, b, R);
	residual("QR explicit");

	f = a;
	ASSERT_TRUE(f.Cholesky_Factor());
	f.Cholesky_Solve(x, b);
	residual("Cholesky");
	f.Cholesky_Inverse(inv);
	isInverse(inv, "Cholesky");

	f = a;
	ASSERT_TRUE(f.LDLT_Factor());
	f.LDLT_Solve(x, b);
	residual("LDLT");
	f.LDLT_Inverse(inv);
	isInverse(inv, "LDLT");
}

TEST_F(MatXFactor, SmallKnownFactors) {
	// Pivoting swaps the rows; without a pivot array the zero pivot fails at once.
	float swapData[4] = { 0, 1, 1, 0 };
	kaMatX swap(2, 2);
	for (int i = 0; i < 4; i++) {
		swap.ToFloatPtr()[i] = swapData[i];
	}
	kaMatX m(swap);
	int index[2];
	float det = 0.0f;
	EXPECT_TRUE(m.LU_Factor(index, &det));
	// Row 1 of the input comes first. The pivots are then 1 and 1, and the single swap makes the
	// determinant -1.
	EXPECT_EQ(index[0], 1);
	EXPECT_EQ(index[1], 0);
	EXPECT_EQ(det, -1.0f);
	m = swap;
	EXPECT_FALSE(m.LU_Factor(nullptr));

	// Equal largest magnitudes keep the upper row.
	m.Zero(2, 2);
	m(0, 0) = -2.0f;
	m(1, 0) = 2.0f;
	m(0, 1) = 1.0f;
	// With -2 above 2 no exchange takes place. The multiplier is -1, so the second pivot is 0 + 1
	// = 1 and the factorisation succeeds.
	EXPECT_TRUE(m.LU_Factor(index));
	EXPECT_EQ(index[0], 0);

	// Cholesky: the strict upper triangle keeps the input; a non-positive pivot fails.
	m.Zero(2, 2);
	m(0, 0) = 4.0f;
	m(0, 1) = m(1, 0) = 2.0f;
	m(1, 1) = 3.0f;
	EXPECT_TRUE(m.Cholesky_Factor());
	// The steps are sqrt(4) = 2, then 2 / 2 = 1, then sqrt(3 - 1 * 1) = 1.4142135.
	EXPECT_FLOAT_EQ(m(0, 0), 2.0f);
	EXPECT_FLOAT_EQ(m(1, 0), 1.0f);
	EXPECT_FLOAT_EQ(m(1, 1), 1.4142135f);
	EXPECT_EQ(m(0, 1), 2.0f);

	// Eliminating the first column leaves 1 - 2 * 2 = -3 as the second pivot. Cholesky cannot take
	// its root and fails, while LDLT below stores it as part of D.
	kaMatX indefinite(2, 2);
	indefinite(0, 0) = indefinite(1, 1) = 1.0f;
	indefinite(0, 1) = indefinite(1, 0) = 2.0f;
	m = indefinite;
	EXPECT_FALSE(m.Cholesky_Factor());
	// LDLT serves indefinite matrices; only an exact zero pivot fails.
	m = indefinite;
	EXPECT_TRUE(m.LDLT_Factor());
	EXPECT_FLOAT_EQ(m(0, 0), 1.0f);
	EXPECT_FLOAT_EQ(m(1, 0), 2.0f);
	EXPECT_FLOAT_EQ(m(1, 1), -3.0f);
	m = swap;
	// The very first pivot is 0, and LDLT has no row exchange to get around it.
	EXPECT_FALSE(m.LDLT_Factor());

	// QR of a zero first column reports singular but packs the later steps.
	m.Zero(3, 3);
	m(0, 1) = 1.0f;
	m(1, 2) = 2.0f;
	m(2, 1) = 3.0f;
	kaVecX c(3), d(3);
	EXPECT_FALSE(m.QR_Factor(c, d));
	EXPECT_EQ(c[0], 0.0f);
	EXPECT_EQ(d[0], 0.0f);
	// Column 1 from row 1 down is (0, 3), which still needs a reflection even though step 0 had
	// nothing to do.
	EXPECT_NE(c[1], 0.0f);

	// A 1 x 1 factor that would lose its positive diagonal is left unchanged.
	kaMatX one(1, 1);
	one(0, 0) = 2.0f;
	kaVecX v(1);
	v[0] = -5.0f;
	// The factor 2 stands for the matrix 4, and 4 - 5 is negative, so no real root exists. In the
	// LDLT call the stored 2 is the matrix entry itself, and 2 - 5 = -3 is a valid pivot.
	EXPECT_FALSE(one.Cholesky_UpdateRowColumn(v, 0));
	EXPECT_EQ(one(0, 0), 2.0f);
	EXPECT_TRUE(one.LDLT_UpdateRowColumn(v, 0));
	EXPECT_EQ(one(0, 0), -3.0f);
}

// Every update form against a fresh factorisation of the changed matrix.
class MatXFactorUpdate : public MatXFactor, public ::testing::WithParamInterface<int> {};

TEST_P(MatXFactorUpdate, LUUpdatesMatchAFreshFactorisation) {
	const int n = GetParam();
	kaMatX a;
	General(a, n, 400 + n);
	for (int i = 0; i < n; i++) {
		a(i, i) += 2.0f; // keeps the changed matrices away from singular
	}
	kaVecX v, w;
	v.Random(n + 1, 1, -0.5f, 0.5f);
	w.Random(n + 1, 2, -0.5f, 0.5f);
	v.SetSize(n);
	w.SetSize(n);
	const float tol = 1e-3f * n;
	// One entry more than the matrix has rows, because the increment adds a row and with it a
	// pivot entry.
	std::vector<int> index(n + 1);

	for (int pivoting = 0; pivoting < 2; pivoting++) {
		// A null index selects the form without row exchanges, so both forms run through the same
		// checks.
		int *idx = pivoting != 0 ? index.data() : nullptr;
		kaMatX f, expected, got;

		f = a;
		ASSERT_TRUE(f.LU_Factor(idx));
		ASSERT_TRUE(f.LU_UpdateRankOne(v, w, 0.7f, idx));
		f.LU_MultiplyFactors(got, idx);
		expected = a;
		expected.Update_RankOne(v, w, 0.7f);
		EXPECT_LE(MaxDiff(got, expected), tol) << "rank one, pivoting " << pivoting;

		for (int r = 0; r < n; r++) {
			f = a;
			ASSERT_TRUE(f.LU_Factor(idx));
			ASSERT_TRUE(f.LU_UpdateRowColumn(v, w, r, idx));
			f.LU_MultiplyFactors(got, idx);
			expected = a;
			expected.Update_RowColumn(v, w, r);
			EXPECT_LE(MaxDiff(got, expected), tol) << "row column " << r << ", pivoting " << pivoting;

			f = a;
			ASSERT_TRUE(f.LU_Factor(idx));
			kaVecX col(n), row(n), u(n);
			for (int i = 0; i < n; i++) {
				col[i] = a(i, r);
				row[i] = a(r, i);
				// The row that pivoting moved to position r, which is row r itself without an
				// index. It is read before the update, because removing a row also changes the
				// index.
				u[i] = a(idx != nullptr ? idx[r] : r, i);
			}
			ASSERT_TRUE(f.LU_UpdateDecrement(col, row, u, r, idx));
			f.LU_MultiplyFactors(got, idx);
			expected = a;
			expected.RemoveRowColumn(r);
			EXPECT_LE(MaxDiff(got, expected), tol) << "decrement " << r << ", pivoting " << pivoting;
		}

		kaVecX vi, wi;
		vi.Random(n + 1, 3, -0.5f, 0.5f);
		wi.Random(n + 1, 4, -0.5f, 0.5f);
		// A corner well above the other border entries, which stay within 0.5, keeps the new last
		// pivot away from zero.
		vi[n] = 3.0f;
		f = a;
		ASSERT_TRUE(f.LU_Factor(idx));
		ASSERT_TRUE(f.LU_UpdateIncrement(vi, wi, idx));
		f.LU_MultiplyFactors(got, idx);
		expected = a;
		expected.Update_Increment(vi, wi);
		expected(n, n) = vi[n]; // the LU corner is v alone
		EXPECT_LE(MaxDiff(got, expected), tol) << "increment, pivoting " << pivoting;
	}
}

TEST_P(MatXFactorUpdate, QRUpdatesMatchTheChangedMatrix) {
	const int n = GetParam();
	kaMatX a;
	General(a, n, 500 + n);
	kaVecX v, w;
	v.Random(n, 1, -0.5f, 0.5f);
	w.Random(n, 2, -0.5f, 0.5f);
	const float tol = 1e-3f * n;

	// These updates work on unpacked factors and change both, so Q and R are built anew before
	// each update.
	auto explicitQR = [&](const kaMatX &m, kaMatX &Q, kaMatX &R) {
		kaMatX f(m);
		kaVecX c(m.GetNumRows()), d(m.GetNumRows());
		f.QR_Factor(c, d);
		f.QR_UnpackFactors(Q, R, c, d);
	};
	// The product alone would also accept Q holding the whole matrix and R the identity.
	// Orthonormal columns and a zero lower triangle are what make the pair a QR factorisation.
	auto check = [&](kaMatX &Q, kaMatX &R, const kaMatX &expected, const char *name) {
		kaMatX got;
		got = Q * R;
		EXPECT_LE(MaxDiff(got, expected), tol) << name;
		EXPECT_TRUE(Q.IsOrthonormal(1e-3f)) << name;
		for (int i = 0; i < R.GetNumRows(); i++) {
			for (int j = 0; j < i; j++) {
				EXPECT_NEAR(R(i, j), 0.0f, 1e-4f) << name;
			}
		}
	};

	kaMatX Q, R, expected;
	explicitQR(a, Q, R);
	EXPECT_TRUE(Q.QR_UpdateRankOne(R, v, w, 0.5f));
	expected = a;
	expected.Update_RankOne(v, w, 0.5f);
	check(Q, R, expected, "rank one");

	for (int r = 0; r < n; r++) {
		explicitQR(a, Q, R);
		EXPECT_TRUE(Q.QR_UpdateRowColumn(R, v, w, r));
		expected = a;
		expected.Update_RowColumn(v, w, r);
		check(Q, R, expected, "row column");

		explicitQR(a, Q, R);
		kaVecX col(n), row(n);
		for (int i = 0; i < n; i++) {
			col[i] = a(i, r);
			row[i] = a(r, i);
		}
		EXPECT_TRUE(Q.QR_UpdateDecrement(R, col, row, r));
		expected = a;
		expected.RemoveRowColumn(r);
		check(Q, R, expected, "decrement");
	}

	kaVecX vi, wi;
	vi.Random(n + 1, 3, -0.5f, 0.5f);
	wi.Random(n + 1, 4, -0.5f, 0.5f);
	explicitQR(a, Q, R);
	EXPECT_TRUE(Q.QR_UpdateIncrement(R, vi, wi));
	expected = a;
	expected.Update_Increment(vi, wi);
	// Here the corner is the sum of both vectors' last elements, unlike the LU increment, which
	// takes it from v alone.
	expected(n, n) = vi[n] + wi[n];
	check(Q, R, expected, "increment");
}

TEST_P(MatXFactorUpdate, CholeskyAndLDLTUpdatesMatchAFreshFactorisation) {
	const int n = GetParam();
	kaMatX a;
	SPD(a, n, 600 + n);
	kaVecX v;
	// Entries up to 0.3 are small beside eigenvalues of about n or more, so the changed matrices
	// stay positive definite and Cholesky can follow.
	v.Random(n, 5, -0.3f, 0.3f);
	const float tol = 1e-3f * n;

	// A Cholesky factor with positive diagonal is unique, and so is LDLT with unit L, so updated
	// and fresh factors can be compared entry by entry. EXPECT is used because ASSERT would need a
	// function returning void.
	auto fresh = [](const kaMatX &m, bool cholesky) {
		kaMatX f(m);
		EXPECT_TRUE(cholesky ? f.Cholesky_Factor() : f.LDLT_Factor());
		LowerOnly(f);
		return f;
	};

	for (int cholesky = 0; cholesky < 2; cholesky++) {
		const char *name = cholesky != 0 ? "Cholesky" : "LDLT";
		kaMatX f, expected;

		// The offset form skips leading zeros of v.
		for (int offset = 0; offset < 2 && offset < n; offset++) {
			// The skipped elements are really set to zero, so the full update of `expected`
			// describes the same change.
			kaVecX u(v);
			for (int i = 0; i < offset; i++) {
				u[i] = 0.0f;
			}
			f = fresh(a, cholesky != 0);
			EXPECT_TRUE(cholesky != 0 ? f.Cholesky_UpdateRankOne(u, 0.8f, offset) : f.LDLT_UpdateRankOne(u, 0.8f, offset));
			expected = a;
			expected.Update_RankOneSymmetric(u, 0.8f);
			EXPECT_LE(MaxDiff(f, fresh(expected, cholesky != 0)), tol) << name << " rank one, offset " << offset;
		}

		for (int r = 0; r < n; r++) {
			// The strict upper triangle does not matter: try it with the input's values left.
			f = a;
			EXPECT_TRUE(cholesky != 0 ? f.Cholesky_Factor() : f.LDLT_Factor());
			EXPECT_TRUE(cholesky != 0 ? f.Cholesky_UpdateRowColumn(v, r) : f.LDLT_UpdateRowColumn(v, r));
			// The upper triangle was left filled for the update and must go before the comparison,
			// since fresh() clears its own.
			LowerOnly(f);
			expected = a;
			expected.Update_RowColumnSymmetric(v, r);
			EXPECT_LE(MaxDiff(f, fresh(expected, cholesky != 0)), tol) << name << " row column " << r;

			f = fresh(a, cholesky != 0);
			kaVecX row(n);
			for (int i = 0; i < n; i++) {
				// The removed row has to be supplied from the original matrix; by symmetry it also
				// serves as the column.
				row[i] = a(r, i);
			}
			EXPECT_TRUE(cholesky != 0 ? f.Cholesky_UpdateDecrement(row, r) : f.LDLT_UpdateDecrement(row, r));
			expected = a;
			expected.RemoveRowColumn(r);
			EXPECT_LE(MaxDiff(f, fresh(expected, cholesky != 0)), tol) << name << " decrement " << r;
		}

		// Starts from the larger matrix and cuts out its leading block. That block is positive
		// definite as well, and the grown matrix is certain to be factorable, which a random
		// border would not guarantee.
		kaMatX big;
		SPD(big, n + 1, 700 + n);
		kaMatX top(n, n);
		kaVecX last(n + 1);
		for (int i = 0; i <= n; i++) {
			for (int j = 0; j <= n; j++) {
				if (i < n && j < n) {
					top(i, j) = big(i, j);
				}
			}
			last[i] = big(n, i);
		}
		f = fresh(top, cholesky != 0);
		EXPECT_TRUE(cholesky != 0 ? f.Cholesky_UpdateIncrement(last) : f.LDLT_UpdateIncrement(last));
		LowerOnly(f);
		EXPECT_LE(MaxDiff(f, fresh(big, cholesky != 0)), tol) << name << " increment";
	}
}

// Size 1 is the edge case: its decrement removes the last row and column, leaving nothing but the
// shapes to compare.
INSTANTIATE_TEST_SUITE_P(Sizes, MatXFactorUpdate, ::testing::Values(1, 2, 3, 6, 11, 32));

TEST_F(MatXFactor, RotationSignsAndIncrementThenDecrement) {
	// a = 0, b = -2: cosine 0, sine -1.
	kaMatX Q, R;
	Q.Identity(2, 2);
	R.Identity(2, 2);
	// Starting from identities, the rotation's own coefficients appear in the results. R gets -1
	// at (1, 0) and Q gets -1 at (0, 1), the transposed rotation, so that Q * R is still the
	// identity.
	Q.QR_Rotate(R, 0, 0.0f, -2.0f);
	EXPECT_EQ(R(0, 0), 0.0f);
	EXPECT_EQ(R(1, 0), -1.0f);
	EXPECT_EQ(Q(0, 1), -1.0f);

	// Growing an LU factor and shrinking it again returns the factors of the start.
	const int n = 5;
	kaMatX a;
	General(a, n, 900);
	for (int i = 0; i < n; i++) {
		a(i, i) += 2.0f;
	}
	int index[n + 1];
	kaMatX f(a), start;
	ASSERT_TRUE(f.LU_Factor(index));
	// A snapshot of the packed factors, taken before the increment changes f.
	start = f;
	kaVecX v, w;
	v.Random(n + 1, 1, -0.5f, 0.5f);
	w.Random(n + 1, 2, -0.5f, 0.5f);
	// Keeps the corner pivot of the grown matrix clear of zero.
	v[n] = 2.0f;
	ASSERT_TRUE(f.LU_UpdateIncrement(v, w, index));
	// Column n of the grown matrix is v, row n is w with v[n] in the corner.
	kaVecX col(v), row(w);
	row[n] = v[n];
	// The added row is the last one in the pivot order too, so the same vector serves as the
	// matrix row and as the pivoted row.
	ASSERT_TRUE(f.LU_UpdateDecrement(col, row, row, n, index));
	// Compares the packed factors and not their product, so L and U must each come back.
	EXPECT_LE(MaxDiff(f, start), 1e-4f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
