/*
	kaMatX::Test: every inverse, factorisation, factor update, singular value and eigen routine
	checked on a small symmetric positive definite matrix against a result computed another way,
	usually by changing the matrix first and then factoring or inverting it from scratch.
*/

#include <cmath>
#include <cstring>

#include "lib/math/MatX.h"
#include "lib/math/Matrix.h"
#include "lib/math/simd/SIMD_Processor.h"

namespace {

// A NaN fails too: a routine that blows up must not pass its check.
bool MatricesMatch(const kaMatX &a, const kaMatX &b, const float epsilon) {
	// Sizes are compared first because the loop below walks both buffers with one count. It also
	// lets the growing and shrinking checks catch a wrong result size: a 6 x 6 result never
	// matches a 5 x 5 one.
	if (a.GetNumRows() != b.GetNumRows() || a.GetNumColumns() != b.GetNumColumns()) {
		return false;
	}
	const int count = a.GetNumRows() * a.GetNumColumns();
	const float *pa = a.ToFloatPtr();
	const float *pb = b.ToFloatPtr();
	for (int i = 0; i < count; i++) {
		// Written as a negated <= because a comparison with NaN is false; a plain > test would let
		// NaN through. The tolerance is absolute, not relative to the size of the elements.
		if (!(std::fabs(pa[i] - pb[i]) <= epsilon)) {
			return false;
		}
	}
	return true;
}

bool IsIdentityWithin(const kaMatX &a, const float epsilon) {
	for (int i = 0; i < a.GetNumRows(); i++) {
		for (int j = 0; j < a.GetNumColumns(); j++) {
			const float expected = i == j ? 1.0f : 0.0f;
			if (!(std::fabs(a(i, j) - expected) <= epsilon)) {
				return false;
			}
		}
	}
	return true;
}

// dst must be a different matrix from a and b, since it is resized and written while they are
// still being read.
void Multiply(kaMatX &dst, const kaMatX &a, const kaMatX &b) {
	dst.SetSize(a.GetNumRows(), b.GetNumColumns());
	SIMDProcessor->MatX_MultiplyMatX(dst, a, b);
}

// src and dst must differ here too: an element written at (j, i) would otherwise be read later as
// a source value.
void Transpose(kaMatX &dst, const kaMatX &src) {
	dst.SetSize(src.GetNumColumns(), src.GetNumRows());
	for (int i = 0; i < src.GetNumRows(); i++) {
		for (int j = 0; j < src.GetNumColumns(); j++) {
			dst(j, i) = src(i, j);
		}
	}
}

void ClearLowerTriangle(kaMatX &m) {
	for (int i = 1; i < m.GetNumRows(); i++) {
		// The second bound matters when there are more rows than columns: with three columns, row
		// 5 stops after column 2. The diagonal is kept.
		for (int j = 0; j < i && j < m.GetNumColumns(); j++) {
			m(i, j) = 0.0f;
		}
	}
}

// The fixed-size 6 x 6 inverse on the matrix's storage.
void Mat6InverseSelf(kaMatX &m) {
	// Exactly 36 floats are copied each way, so m must already be 6 x 6; a smaller matrix would be
	// read and written past its end.
	kaMat6 fixed;
	std::memcpy(fixed.ToFloatPtr(), m.ToFloatPtr(), 36 * sizeof(float));
	fixed.InverseSelf();
	std::memcpy(m.ToFloatPtr(), fixed.ToFloatPtr(), 36 * sizeof(float));
}

void Column(kaVecX &v, const kaMatX &m, const int c) {
	v.SetSize(m.GetNumRows());
	for (int i = 0; i < m.GetNumRows(); i++) {
		v[i] = m(i, c);
	}
}

void Row(kaVecX &v, const kaMatX &m, const int r) {
	v.SetSize(m.GetNumColumns());
	for (int j = 0; j < m.GetNumColumns(); j++) {
		v[j] = m(r, j);
	}
}

// Same as multiplying on the right by a diagonal matrix: column j is scaled by scale[j], so scale
// needs at least one entry per column.
void ScaleColumns(kaMatX &m, const kaVecX &scale) {
	for (int i = 0; i < m.GetNumRows(); i++) {
		for (int j = 0; j < m.GetNumColumns(); j++) {
			m(i, j) *= scale[j];
		}
	}
}

void Check(const bool passed, const char *message) {
	if (!passed) {
		// A failure only warns and the run goes on, so one call can report several failed
		// routines.
		kaLib::Warning("%s", message);
	}
}

} // namespace

void kaMatX::Test() {
	// These are scratch matrices reused throughout. The routines work in place, so a check reloads
	// m1 and m2 from the source matrix before factoring or inverting again.
	kaMatX original, m1, m2, m3, q1, q2, r1, r2, random, transposed;
	kaVecX v, w, u, c, d;
	// Seven entries, not six, because the LU increment check grows the matrix to 7 x 7 and needs a
	// slot for the added row.
	int index1[7];
	int index2[7];

	random.Random(6, 6, 0);
	Transpose(transposed, random);
	// A matrix times its own transpose is symmetric, and positive definite when the matrix has
	// full rank. The Cholesky checks depend on both properties.
	Multiply(original, random, transposed);

	// Triangular inverses against the general inverse.
	m1 = original;
	// The other half is cleared before the copy, so that the general inverse and the triangular
	// one start from the same matrix.
	m1.ClearUpperTriangle();
	m2 = m1;
	Mat6InverseSelf(m2);
	m1.LowerTriangularInverse();
	Check(MatricesMatch(m1, m2, 1e-4f), "kaMatX::LowerTriangularInverse failed");

	m1 = original;
	ClearLowerTriangle(m1);
	m2 = m1;
	Mat6InverseSelf(m2);
	m1.UpperTriangularInverse();
	Check(MatricesMatch(m1, m2, 1e-4f), "kaMatX::UpperTriangularInverse failed");

	// Explicit inverse and its updates.
	m1 = original;
	m1.Inverse_GaussJordan();
	Multiply(m2, m1, original);
	Check(IsIdentityWithin(m2, 1e-4f), "kaMatX::Inverse_GaussJordan failed");

	v.Random(6, 2);
	w.Random(6, 1);
	m1 = original;
	m1.Update_RankOne(v, w, 1.0f);
	m1.Inverse_GaussJordan();
	m2 = original;
	m2.Inverse_GaussJordan();
	m2.Inverse_UpdateRankOne(v, w, 1.0f);
	Check(MatricesMatch(m1, m2, 1e-4f), "kaMatX::Inverse_UpdateRankOne failed");

	for (int r = 0; r < 6; r++) {
		v.Random(6, 1);
		w.Random(6, 2);
		// Row r and column r meet at (r, r). With w[r] zero, only v contributes there and the
		// shared element is not counted twice.
		w[r] = 0.0f;
		m1 = original;
		m1.Update_RowColumn(v, w, r);
		m1.Inverse_GaussJordan();
		m2 = original;
		m2.Inverse_GaussJordan();
		m2.Inverse_UpdateRowColumn(v, w, r);
		// The checks that loop over r allow 1e-3, ten times the tolerance of the single checks.
		Check(MatricesMatch(m1, m2, 1e-3f), "kaMatX::Inverse_UpdateRowColumn failed");
	}

	v.Random(7, 1);
	w.Random(7, 2);
	// Entries 0 to 5 border the old matrix and entry 6 is the new corner, which is left to v
	// alone.
	w[6] = 0.0f;
	m1 = original;
	m1.Update_Increment(v, w);
	m1.Inverse_GaussJordan();
	m2 = original;
	m2.Inverse_GaussJordan();
	m2.Inverse_UpdateIncrement(v, w);
	Check(MatricesMatch(m1, m2, 1e-4f), "kaMatX::Inverse_UpdateIncrement failed");

	for (int r = 0; r < 6; r++) {
		// The removed column and row are taken from the original, because m2 holds only the
		// inverse by the time the update needs them.
		Column(v, original, r);
		Row(w, original, r);
		m1 = original;
		m1.RemoveRowColumn(r);
		m1.Inverse_GaussJordan();
		m2 = original;
		m2.Inverse_GaussJordan();
		m2.Inverse_UpdateDecrement(v, w, r);
		Check(MatricesMatch(m1, m2, 1e-3f), "kaMatX::Inverse_UpdateDecrement failed");
	}

	// LU.
	m1 = original;
	// Without an index array there is nowhere to report row swaps, so L times U has to give the
	// original with its rows in place.
	m1.LU_Factor(nullptr);
	m1.LU_UnpackFactors(m2, m3);
	Multiply(m1, m2, m3);
	Check(MatricesMatch(m1, original, 1e-4f), "kaMatX::LU_Factor failed");

	v.Random(6, 2);
	w.Random(6, 1);
	m1 = original;
	m1.Update_RankOne(v, w, 1.0f);
	m1.LU_Factor(index1);
	// Pivoting may order the two factorisations differently, so the factors are multiplied back,
	// each with its own index, and the products compared. The direct result goes to m3, which
	// frees m1 to receive the updated one.
	m1.LU_MultiplyFactors(m3, index1);
	m2 = original;
	m2.LU_Factor(index2);
	m2.LU_UpdateRankOne(v, w, 1.0f, index2);
	m2.LU_MultiplyFactors(m1, index2);
	Check(MatricesMatch(m1, m3, 1e-4f), "kaMatX::LU_UpdateRankOne failed");

	for (int r = 0; r < 6; r++) {
		v.Random(6, 1);
		w.Random(6, 2);
		w[r] = 0.0f;
		m1 = original;
		m1.Update_RowColumn(v, w, r);
		m1.LU_Factor(index1);
		m1.LU_MultiplyFactors(m3, index1);
		m2 = original;
		m2.LU_Factor(index2);
		m2.LU_UpdateRowColumn(v, w, r, index2);
		m2.LU_MultiplyFactors(m1, index2);
		Check(MatricesMatch(m1, m3, 1e-3f), "kaMatX::LU_UpdateRowColumn failed");
	}

	v.Random(7, 1);
	w.Random(7, 2);
	w[6] = 0.0f;
	m1 = original;
	m1.Update_Increment(v, w);
	m1.LU_Factor(index1);
	m1.LU_MultiplyFactors(m3, index1);
	m2 = original;
	m2.LU_Factor(index2);
	m2.LU_UpdateIncrement(v, w, index2);
	m2.LU_MultiplyFactors(m1, index2);
	Check(MatricesMatch(m1, m3, 1e-4f), "kaMatX::LU_UpdateIncrement failed");

	for (int r = 0; r < 6; r++) {
		Column(v, original, r);
		Row(w, original, r);
		m1 = original;
		m1.RemoveRowColumn(r);
		m1.LU_Factor(index1);
		m1.LU_MultiplyFactors(m3, index1);
		m2 = original;
		m2.LU_Factor(index2);
		// index2 has meaning only after LU_Factor fills it, so u is read here and not beside v and
		// w. If index2[2] is 4, removing row 2 also passes row 4 of the original.
		Row(u, original, index2[r]);
		m2.LU_UpdateDecrement(v, w, u, r, index2);
		m2.LU_MultiplyFactors(m1, index2);
		Check(MatricesMatch(m1, m3, 1e-3f), "kaMatX::LU_UpdateDecrement failed");
	}

	m1 = original;
	m1.LU_Factor(nullptr);
	m1.LU_Inverse(m2, nullptr);
	Multiply(m1, m2, original);
	Check(IsIdentityWithin(m1, 1e-4f), "kaMatX::LU_Inverse failed");

	// QR.
	c.SetSize(6);
	d.SetSize(6);
	m1 = original;
	m1.QR_Factor(c, d);
	m1.QR_UnpackFactors(q1, r1, c, d);
	Multiply(m1, q1, r1);
	Check(MatricesMatch(m1, original, 1e-4f), "kaMatX::QR_Factor failed");

	w.Random(6, 0);
	v = w;
	m1 = original;
	m1.Update_RankOne(v, w, 1.0f);
	m1.QR_Factor(c, d);
	// q1 and r1 have to be unpacked before m2 is factored, because that call reuses c and d.
	m1.QR_UnpackFactors(q1, r1, c, d);
	Multiply(m1, q1, r1);
	m2 = original;
	m2.QR_Factor(c, d);
	m2.QR_UnpackFactors(q2, r2, c, d);
	// The update works on the unpacked pair, changing q2 and r2 together. Products are compared
	// because a column of Q and the matching row of R can both change sign without changing the
	// matrix.
	q2.QR_UpdateRankOne(r2, v, w, 1.0f);
	Multiply(m2, q2, r2);
	Check(MatricesMatch(m2, m1, 1e-4f), "kaMatX::QR_UpdateRankOne failed");

	for (int r = 0; r < 6; r++) {
		v.Random(6, 1);
		w.Random(6, 2);
		w[r] = 0.0f;
		m1 = original;
		m1.Update_RowColumn(v, w, r);
		m1.QR_Factor(c, d);
		m1.QR_UnpackFactors(q1, r1, c, d);
		Multiply(m1, q1, r1);
		m2 = original;
		m2.QR_Factor(c, d);
		m2.QR_UnpackFactors(q2, r2, c, d);
		q2.QR_UpdateRowColumn(r2, v, w, r);
		Multiply(m2, q2, r2);
		Check(MatricesMatch(m2, m1, 1e-3f), "kaMatX::QR_UpdateRowColumn failed");
	}

	v.Random(7, 1);
	w.Random(7, 2);
	w[6] = 0.0f;
	// The directly factored matrix is 7 x 7 here, so c and d need seven entries before QR_Factor
	// runs.
	c.SetSize(7);
	d.SetSize(7);
	m1 = original;
	m1.Update_Increment(v, w);
	m1.QR_Factor(c, d);
	m1.QR_UnpackFactors(q1, r1, c, d);
	Multiply(m1, q1, r1);
	m2 = original;
	m2.QR_Factor(c, d);
	m2.QR_UnpackFactors(q2, r2, c, d);
	q2.QR_UpdateIncrement(r2, v, w);
	Multiply(m2, q2, r2);
	Check(MatricesMatch(m2, m1, 1e-4f), "kaMatX::QR_UpdateIncrement failed");

	for (int r = 0; r < 6; r++) {
		Column(v, original, r);
		Row(w, original, r);
		m1 = original;
		m1.RemoveRowColumn(r);
		m1.QR_Factor(c, d);
		m1.QR_UnpackFactors(q1, r1, c, d);
		Multiply(m1, q1, r1);
		m2 = original;
		m2.QR_Factor(c, d);
		m2.QR_UnpackFactors(q2, r2, c, d);
		q2.QR_UpdateDecrement(r2, v, w, r);
		Multiply(m2, q2, r2);
		Check(MatricesMatch(m2, m1, 1e-3f), "kaMatX::QR_UpdateDecrement failed");
	}

	m1 = original;
	m1.QR_Factor(c, d);
	m1.QR_Inverse(m2, c, d);
	Multiply(m1, m2, original);
	Check(IsIdentityWithin(m1, 1e-4f), "kaMatX::QR_Inverse failed");

	// SVD.
	w.Zero(6);
	m2.Zero(6, 6);
	m1 = original;
	m1.SVD_Factor(w, m2);
	m3 = m1;
	// m1 now holds U, w the singular values and m2 V, not its transpose. Scaling the columns of U
	// by w and multiplying by V transposed rebuilds the matrix; q1 and r1 are plain scratch here.
	ScaleColumns(m3, w);
	Transpose(q1, m2);
	Multiply(r1, m3, q1);
	Check(MatricesMatch(r1, original, 1e-4f), "kaMatX::SVD_Factor failed");

	m1 = original;
	m1.SVD_Factor(w, m2);
	m1.SVD_Inverse(m3, w, m2);
	Multiply(m1, m3, original);
	Check(IsIdentityWithin(m1, 1e-4f), "kaMatX::SVD_Inverse failed");

	// Cholesky.
	m1 = original;
	m1.Cholesky_Factor();
	m1.Cholesky_MultiplyFactors(m2);
	Check(MatricesMatch(m2, original, 1e-4f), "kaMatX::Cholesky_Factor failed");

	w.Random(6, 0);
	m1 = original;
	m1.Update_RankOneSymmetric(w, 1.0f);
	m1.Cholesky_Factor();
	// Only the lower triangle holds the factor, so the rest is cleared before comparing. A
	// Cholesky factor with a positive diagonal is unique, which allows comparing factors directly
	// instead of products.
	m1.ClearUpperTriangle();
	m2 = original;
	m2.Cholesky_Factor();
	m2.ClearUpperTriangle();
	m2.Cholesky_UpdateRankOne(w, 1.0f, 0);
	Check(MatricesMatch(m2, m1, 1e-4f), "kaMatX::Cholesky_UpdateRankOne failed");

	static const int rowColumnSeeds[6] = {1, 0, 1, 0, 0, 0};
	for (int r = 0; r < 6; r++) {
		w.Random(6, rowColumnSeeds[r]);
		// A row and column change can cost the matrix its positive definiteness, and then no
		// Cholesky factor exists. With a unit diagonal, raising an off-diagonal 0.5 to 1.1 turns
		// the 2 x 2 determinant from 0.75 to -0.21. Changing this scale or the seeds can therefore
		// break the check.
		SIMDProcessor->MulAssign16(w.ToFloatPtr(), 0.1f, w.GetSize());
		m1 = original;
		m1.Update_RowColumnSymmetric(w, r);
		m1.Cholesky_Factor();
		m1.ClearUpperTriangle();
		m2 = original;
		m2.Cholesky_Factor();
		m2.ClearUpperTriangle();
		m2.Cholesky_UpdateRowColumn(w, r);
		Check(MatricesMatch(m2, m1, 1e-3f), "kaMatX::Cholesky_UpdateRowColumn failed");
	}

	// The bordered problem: a 7 x 7 product whose leading block is factored first.
	kaMatX bordered, leading;
	// Taking the border from a real 7 x 7 product keeps the grown matrix positive definite; an
	// arbitrary border gives no such assurance. leading and w must come from the same product.
	random.Random(7, 7, 0);
	Transpose(transposed, random);
	Multiply(bordered, random, transposed);
	leading = bordered;
	leading.ChangeSize(6, 6);
	Row(w, bordered, 6);

	m1 = leading;
	m1.Update_IncrementSymmetric(w);
	m1.Cholesky_Factor();
	m1.ClearUpperTriangle();
	m2 = leading;
	m2.Cholesky_Factor();
	m2.Cholesky_UpdateIncrement(w);
	// Cleared after the update, so the part of the new column above the diagonal is zeroed as
	// well.
	m2.ClearUpperTriangle();
	Check(MatricesMatch(m2, m1, 1e-4f), "kaMatX::Cholesky_UpdateIncrement failed");

	// The step of five visits only r = 0 and r = 5, the first and last rows.
	for (int r = 0; r < 6; r += 5) {
		Column(v, original, r);
		m1 = original;
		m1.RemoveRowColumn(r);
		m1.Cholesky_Factor();
		m2 = original;
		m2.Cholesky_Factor();
		// Neither side is cleared here, so the comparison covers the upper triangle too.
		m2.Cholesky_UpdateDecrement(v, r);
		Check(MatricesMatch(m2, m1, 1e-3f), "kaMatX::Cholesky_UpdateDecrement failed");
	}

	m1 = original;
	m1.Cholesky_Factor();
	m1.Cholesky_Inverse(m2);
	Multiply(m1, m2, original);
	Check(IsIdentityWithin(m1, 1e-4f), "kaMatX::Cholesky_Inverse failed");

	// LDLT.
	m1 = original;
	m1.LDLT_Factor();
	m1.LDLT_MultiplyFactors(m2);
	Check(MatricesMatch(m2, original, 1e-4f), "kaMatX::LDLT_Factor failed");
	m1.LDLT_UnpackFactors(m2, m3);
	Multiply(q1, m2, m3);
	// L transposed must be taken before the next line overwrites m2, which still holds L. The
	// second rebuild, L times D times L transposed, tests the unpacking as well as the factoring.
	Transpose(r1, m2);
	Multiply(m2, q1, r1);
	Check(MatricesMatch(m2, original, 1e-4f), "kaMatX::LDLT_Factor failed");

	w.Random(6, 0);
	m1 = original;
	m1.Update_RankOneSymmetric(w, 1.0f);
	m1.LDLT_Factor();
	m1.ClearUpperTriangle();
	m2 = original;
	m2.LDLT_Factor();
	m2.ClearUpperTriangle();
	m2.LDLT_UpdateRankOne(w, 1.0f, 0);
	Check(MatricesMatch(m2, m1, 1e-4f), "kaMatX::LDLT_UpdateRankOne failed");

	for (int r = 0; r < 6; r++) {
		// No scaling as in the Cholesky loop: LDLT takes no square roots, so it needs nonzero
		// pivots rather than positive ones.
		w.Random(6, 0);
		m1 = original;
		m1.Update_RowColumnSymmetric(w, r);
		m1.LDLT_Factor();
		m1.ClearUpperTriangle();
		m2 = original;
		m2.LDLT_Factor();
		m2.ClearUpperTriangle();
		m2.LDLT_UpdateRowColumn(w, r);
		Check(MatricesMatch(m2, m1, 1e-3f), "kaMatX::LDLT_UpdateRowColumn failed");
	}

	// The loop above left random values in w, so the border row is loaded again.
	Row(w, bordered, 6);
	m1 = leading;
	m1.Update_IncrementSymmetric(w);
	m1.LDLT_Factor();
	m1.ClearUpperTriangle();
	m2 = leading;
	m2.LDLT_Factor();
	m2.LDLT_UpdateIncrement(w);
	m2.ClearUpperTriangle();
	Check(MatricesMatch(m2, m1, 1e-4f), "kaMatX::LDLT_UpdateIncrement failed");

	for (int r = 0; r < 6; r++) {
		Column(v, original, r);
		m1 = original;
		m1.RemoveRowColumn(r);
		m1.LDLT_Factor();
		m2 = original;
		m2.LDLT_Factor();
		m2.LDLT_UpdateDecrement(v, r);
		Check(MatricesMatch(m2, m1, 1e-3f), "kaMatX::LDLT_UpdateDecrement failed");
	}

	m1 = original;
	m1.LDLT_Factor();
	m1.LDLT_Inverse(m2);
	Multiply(m1, m2, original);
	Check(IsIdentityWithin(m1, 1e-4f), "kaMatX::LDLT_Inverse failed");

	// Eigen-decomposition: A E = E diag(values), with A symmetric so A' E serves for A E.
	kaVecX values, imaginary;
	kaMatX tridiagonal, product;
	tridiagonal = original;
	tridiagonal.TriDiagonal_ClearTriangles();
	// The solver replaces m1 with the eigenvectors, one per column, so tridiagonal is kept for the
	// product.
	m1 = tridiagonal;
	m1.Eigen_SolveSymmetricTriDiagonal(values);
	product.SetSize(6, 6);
	// The product must be formed before ScaleColumns, which overwrites the eigenvectors in m1. The
	// order and sign of the eigenvectors do not matter, since each column is tested against its
	// own value.
	SIMDProcessor->MatX_TransposeMultiplyMatX(product, tridiagonal, m1);
	ScaleColumns(m1, values);
	Check(MatricesMatch(m1, product, 1e-4f), "kaMatX::Eigen_SolveSymmetricTriDiagonal failed");

	m1 = original;
	m1.Eigen_SolveSymmetric(values);
	SIMDProcessor->MatX_TransposeMultiplyMatX(product, original, m1);
	ScaleColumns(m1, values);
	Check(MatricesMatch(m1, product, 1e-4f), "kaMatX::Eigen_SolveSymmetric failed");

	m1 = original;
	// A real symmetric matrix has only real eigenvalues, so the check uses values and leaves
	// imaginary out.
	m1.Eigen_Solve(values, imaginary);
	SIMDProcessor->MatX_TransposeMultiplyMatX(product, original, m1);
	ScaleColumns(m1, values);
	Check(MatricesMatch(m1, product, 1e-4f), "kaMatX::Eigen_Solve failed");
}
