/*
	LU, QR, Cholesky and LDLT factorisations of kaMatX with their update, solve, inverse,
	unpack and multiply-back forms. Sums run in double precision, results are stored as float.
	Scratch vectors come from kaScratch: the stack for small systems.
*/

#include <cmath>
#include <cstring>

#include "lib/math/MatX.h"
#include "lib/math/Math.h"
#include "lib/math/simd/SIMD_Processor.h"

namespace {

inline int FactorMin(int a, int b) {
	return a < b ? a : b;
}

inline int FactorMax(int a, int b) {
	return a > b ? a : b;
}

} // namespace

/*
==============================================================
	LU
==============================================================
*/

bool kaMatX::LU_Factor(int *index, float *det) {
	// The factors replace the matrix: U on and above the diagonal, the multipliers of L below it.
	// The ones on L's diagonal are implied and not stored. Non-square matrices are factored over
	// the shorter dimension.
	const int n = FactorMin(rowCount, columnCount);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };

	// index[i] names the original row that now sits at position i. A null index turns pivoting
	// off, so a zero that shows up on the diagonal ends the factorisation even when a row swap
	// could have avoided it.
	if (index != nullptr) {
		for (int i = 0; i < rowCount; i++) {
			index[i] = i;
		}
	}
	double sign = 1.0;
	for (int i = 0; i < n; i++) {
		int pivot = i;
		float s = std::fabs(a(i, i));
		if (index != nullptr) {
			for (int j = i + 1; j < rowCount; j++) {
				const float t = std::fabs(a(j, i));
				if (t > s) {
					s = t;
					pivot = j;
				}
			}
		}
		// The whole candidate column is zero, or just the diagonal when there is no pivoting. The
		// matrix is left partly factored and *det is not written.
		if (s == 0.0f) {
			return false;
		}
		// Whole rows are swapped, including the multipliers already stored to the left of column
		// i, so L stays in step with index. Each swap flips the sign of the determinant.
		if (pivot != i) {
			sign = -sign;
			const int t = index[i];
			index[i] = index[pivot];
			index[pivot] = t;
			for (int k = 0; k < columnCount; k++) {
				const float f = a(i, k);
				a(i, k) = a(pivot, k);
				a(pivot, k) = f;
			}
		}
		const float d = 1.0f / a(i, i);
		for (int j = i + 1; j < rowCount; j++) {
			a(j, i) *= d;
		}
		// At the last pivot there is either no row below or no column to the right, so no trailing
		// block is left to reduce.
		if (i < n - 1) {
			for (int j = i + 1; j < rowCount; j++) {
				const double f = a(j, i);
				for (int k = i + 1; k < columnCount; k++) {
					a(j, k) = static_cast<float>(a(j, k) - f * a(i, k));
				}
			}
		}
	}
	// L has a unit diagonal, so the determinant is the product of U's diagonal times the sign of
	// the row swaps. This is meaningful for square matrices.
	if (det != nullptr) {
		double product = sign;
		for (int i = 0; i < n; i++) {
			product *= a(i, i);
		}
		*det = static_cast<float>(product);
	}
	return true;
}

// Turns the factors of A into those of A + alpha * v * w' in one sweep, without refactoring. Rows
// are not pivoted again: index is only read, and a pivot that becomes zero returns false with the
// factors partly updated.
bool kaMatX::LU_UpdateRankOne(const kaVecX &v, const kaVecX &w, float alpha, int *index) {
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	const int n = FactorMin(rowCount, columnCount);

	kaScratch<float> yStorage(FactorMax(v.GetSize(), rowCount));
	kaScratch<float> zStorage(FactorMax(w.GetSize(), columnCount));
	float *y = yStorage.Ptr();
	float *z = zStorage.Ptr();
	for (int i = 0; i < rowCount; i++) {
		// The factors describe the permuted matrix, so v, which is in original row order, is
		// permuted to match. w runs over columns and needs no permutation.
		y[i] = alpha * v[index != nullptr ? index[i] : i];
	}
	std::memcpy(z, w.ToFloatPtr(), static_cast<size_t>(w.GetSize()) * sizeof(float));

	for (int i = 0; i < n; i++) {
		const double p0 = y[i];
		const double p1 = z[i];
		const double diag = a(i, i) + p0 * p1;
		if (diag == 0.0) {
			return false;
		}
		// After step i the remaining change is again a rank-one product of the rest of y and z,
		// which is why one pass is enough.
		const double beta = p1 / diag;
		a(i, i) = static_cast<float>(diag);
		for (int j = i + 1; j < columnCount; j++) {
			const double d = a(i, j) + p0 * z[j];
			// z[j] is reduced with d, the new entry of U, not with the old one still stored in
			// a(i, j).
			z[j] = static_cast<float>(z[j] - beta * d);
			a(i, j) = static_cast<float>(d);
		}
		for (int j = i + 1; j < rowCount; j++) {
			// The order matters: y[j] needs the old multiplier in a(j, i), and the new multiplier
			// then needs the reduced y[j].
			y[j] = static_cast<float>(y[j] - p0 * a(j, i));
			a(j, i) = static_cast<float>(a(j, i) + beta * y[j]);
		}
	}
	return true;
}

// Adds v to column r and w to row r of the factored matrix, as the two rank-one changes v * e_r'
// and e_r * w'. Both v[r] and w[r] land on the diagonal element, so callers put the diagonal
// change in one of them and zero in the other.
bool kaMatX::LU_UpdateRowColumn(const kaVecX &v, const kaVecX &w, int r, int *index) {
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	kaAssert(r >= 0 && r < rowCount && r < columnCount);
	const int n = FactorMin(rowCount, columnCount);

	kaScratch<float> y0Storage(rowCount), y1Storage(rowCount), z0Storage(columnCount), z1Storage(FactorMax(w.GetSize(), columnCount));
	float *y0 = y0Storage.Ptr();
	float *y1 = y1Storage.Ptr();
	float *z0 = z0Storage.Ptr();
	float *z1 = z1Storage.Ptr();

	// rp is the position that original row r holds after pivoting. The column change stays at r,
	// because columns are not permuted.
	int rp = r;
	for (int i = 0; i < rowCount; i++) {
		y0[i] = v[index != nullptr ? index[i] : i];
		y1[i] = 0.0f;
	}
	if (index != nullptr) {
		for (int i = 0; i < rowCount; i++) {
			if (index[i] == r) {
				rp = i;
				break;
			}
		}
	}
	y1[rp] = 1.0f;
	for (int i = 0; i < columnCount; i++) {
		z0[i] = 0.0f;
	}
	z0[r] = 1.0f;
	std::memcpy(z1, w.ToFloatPtr(), static_cast<size_t>(w.GetSize()) * sizeof(float));

	// The leading part of the changed row and column.
	const int lead = FactorMin(r, rp);
	// For positions before both r and rp, z0 and y1 are still zero, so the pivots do not change.
	// Just column r of U and row rp of L need correcting, which saves the full double update.
	for (int i = 0; i < lead; i++) {
		const double p0 = y0[i];
		const double beta1 = z1[i] / static_cast<double>(a(i, i));
		// This has to come before the z1 loop, which must see the new U entry in column r.
		a(i, r) = static_cast<float>(a(i, r) + p0);
		for (int j = i + 1; j < columnCount; j++) {
			z1[j] = static_cast<float>(z1[j] - beta1 * a(i, j));
		}
		for (int j = i + 1; j < rowCount; j++) {
			y0[j] = static_cast<float>(y0[j] - p0 * a(j, i));
		}
		// Row rp of L is changed last because the y0 loop above still needs its old value.
		a(rp, i) = static_cast<float>(a(rp, i) + beta1);
	}

	// From here on both rank-one changes are applied together. Each pivot is tested after the
	// first change and again after the second, since each result is used as a divisor.
	for (int i = lead; i < n; i++) {
		double diag = a(i, i) + static_cast<double>(y0[i]) * z0[i];
		if (diag == 0.0) {
			return false;
		}
		const double beta0 = z0[i] / diag;
		diag += static_cast<double>(y1[i]) * z1[i];
		if (diag == 0.0) {
			return false;
		}
		const double beta1 = z1[i] / diag;
		a(i, i) = static_cast<float>(diag);
		for (int j = i + 1; j < columnCount; j++) {
			double d = a(i, j) + static_cast<double>(y0[i]) * z0[j];
			z0[j] = static_cast<float>(z0[j] - beta0 * d);
			d += static_cast<double>(y1[i]) * z1[j];
			z1[j] = static_cast<float>(z1[j] - beta1 * d);
			a(i, j) = static_cast<float>(d);
		}
		for (int j = i + 1; j < rowCount; j++) {
			// y0 is reduced with the old multiplier, y1 with the multiplier after the first
			// change, and the value stored has both. Reordering these lines would mix the two
			// updates.
			y0[j] = static_cast<float>(y0[j] - static_cast<double>(y0[i]) * a(j, i));
			const double d = a(j, i) + beta0 * y0[j];
			y1[j] = static_cast<float>(y1[j] - static_cast<double>(y1[i]) * d);
			a(j, i) = static_cast<float>(d + beta1 * y1[j]);
		}
	}
	return true;
}

// Appends a row and a column to a square factorisation. v is the new column including the corner,
// and w is the new row, of which the corner entry is not read. index needs room for one more
// entry.
bool kaMatX::LU_UpdateIncrement(const kaVecX &v, const kaVecX &w, int *index) {
	ChangeSize(rowCount + 1, columnCount + 1, true);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	const int n = rowCount;

	// The new row of L solves l * U = w from left to right. With U = [2], w[0] = 4 and v = (6,
	// 20), l is 4 / 2 = 2 and the corner below becomes 20 - 2 * 6 = 8.
	for (int i = 0; i < n - 1; i++) {
		double sum = w[i];
		for (int j = 0; j < i; j++) {
			sum -= static_cast<double>(a(n - 1, j)) * a(j, i);
		}
		a(n - 1, i) = static_cast<float>(sum / a(i, i));
	}
	if (index != nullptr) {
		// The new row stays in last place, so w needs no permutation while v is read through
		// index.
		index[n - 1] = n - 1;
	}
	// Forward substitution gives the new column of U. Its last step uses the new row of L, so that
	// row has to be finished first.
	for (int i = 0; i < n; i++) {
		double sum = v[index != nullptr ? index[i] : i];
		for (int j = 0; j < i; j++) {
			sum -= static_cast<double>(a(i, j)) * a(j, n - 1);
		}
		a(i, n - 1) = static_cast<float>(sum);
	}
	return true;
}

// Removes row and column r by first turning them into those of the identity; they are then
// decoupled from the rest and can be cut out of the factors. v is column r and w is row r of the
// matrix. With an index, u is the original row index[r], which equals w when row r was not moved.
bool kaMatX::LU_UpdateDecrement(const kaVecX &v, const kaVecX &w, const kaVecX &u, int r, int *index) {
	kaAssert(r >= 0 && r < rowCount);
	const int n = rowCount;
	kaScratch<float> aStorage(n), bStorage(n);
	kaVecX a(n, aStorage.Ptr());
	kaVecX b(n, bStorage.Ptr());

	if (index != nullptr) {
		int p = 0;
		for (int i = 0; i < n; i++) {
			if (index[i] == r) {
				p = i;
				break;
			}
		}
		for (int i = 0; i < n; i++) {
			a[i] = -v[i];
			b[i] = -u[i];
		}
		kaVecX::tempIndex = 0;
		// Row r must sit at position r before it can be removed. Exchanging the two index entries
		// without touching the factors means they now describe the matrix with those two rows
		// swapped, so the column change in a is swapped too.
		if (p != r) {
			const float f = a[index[r]];
			a[index[r]] = a[index[p]];
			a[index[p]] = f;
			const int t = index[r];
			index[r] = index[p];
			index[p] = t;
		}
		// Adding 1 - v[r] makes the diagonal element 1. The row change has zero there so that it
		// is not counted twice.
		a[r] += 1.0f;
		b[r] = 0.0f;
		if (!LU_UpdateRowColumn(a, b, r, index)) {
			return false;
		}
		// After the exchange, the row labelled index[p] holds the data of the row to be removed.
		// Adding u - w puts the row that should survive back in its place.
		if (p != r) {
			a.Zero();
			a[index[p]] = 1.0f;
			for (int i = 0; i < n; i++) {
				b[i] = u[i] - w[i];
			}
			if (!LU_UpdateRankOne(a, b, 1.0f, index)) {
				return false;
			}
		}
		// Position r is dropped from index, then labels above r move down by one. With r = 1, {2,
		// 1, 0} becomes {2, 0} and then {1, 0}.
		for (int i = r; i < n - 1; i++) {
			index[i] = index[i + 1];
		}
		for (int i = 0; i < n - 1; i++) {
			if (index[i] > r) {
				index[i]--;
			}
		}
	} else {
		for (int i = 0; i < n; i++) {
			a[i] = -v[i];
			b[i] = -w[i];
		}
		kaVecX::tempIndex = 0;
		a[r] += 1.0f;
		b[r] = 0.0f;
		if (!LU_UpdateRowColumn(a, b, r, nullptr)) {
			return false;
		}
	}
	RemoveRowColumn(r);
	return true;
}

// Solves L * y = P * b forwards and U * x = y backwards, both in x. With an index, x and b must be
// different vectors, since b is read out of order while x is being filled. The pivots must be
// non-zero.
void kaMatX::LU_Solve(kaVecX &x, const kaVecX &b, const int *index) const {
	auto a = [this](int i, int j) { return data[i * columnCount + j]; };
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		double sum = b[index != nullptr ? index[i] : i];
		for (int j = 0; j < i; j++) {
			sum -= static_cast<double>(a(i, j)) * x[j];
		}
		x[i] = static_cast<float>(sum);
	}
	for (int i = n - 1; i >= 0; i--) {
		double sum = x[i];
		for (int j = i + 1; j < n; j++) {
			sum -= static_cast<double>(a(i, j)) * x[j];
		}
		x[i] = static_cast<float>(sum / a(i, i));
	}
}

// Solves for one unit vector at a time, each solution being a column of the inverse. inv must not
// be this matrix, because the factors are read again for the next column.
void kaMatX::LU_Inverse(kaMatX &inv, const int *index) const {
	kaScratch<float> xStorage(rowCount), bStorage(rowCount);
	kaVecX x(rowCount, xStorage.Ptr());
	kaVecX b(rowCount, bStorage.Ptr());
	b.Zero();
	inv.SetSize(rowCount, columnCount);
	for (int i = 0; i < rowCount; i++) {
		b[i] = 1.0f;
		LU_Solve(x, b, index);
		for (int j = 0; j < rowCount; j++) {
			inv(j, i) = x[j];
		}
		b[i] = 0.0f;
	}
}

// The product L * U gives back the row-permuted matrix; the permutation itself is not applied
// here.
void kaMatX::LU_UnpackFactors(kaMatX &L, kaMatX &U) const {
	L.Zero(rowCount, columnCount);
	U.Zero(rowCount, columnCount);
	for (int i = 0; i < rowCount; i++) {
		for (int j = 0; j < i && j < columnCount; j++) {
			L(i, j) = data[i * columnCount + j];
		}
		if (i < columnCount) {
			L(i, i) = 1.0f;
		}
		for (int j = i; j < columnCount; j++) {
			U(i, j) = data[i * columnCount + j];
		}
	}
}

void kaMatX::LU_MultiplyFactors(kaMatX &m, const int *index) const {
	auto a = [this](int i, int j) { return data[i * columnCount + j]; };
	m.SetSize(rowCount, columnCount);
	for (int r = 0; r < rowCount; r++) {
		// Each row of the product is written to its original place, which undoes the pivoting. m
		// must be a different matrix from this one.
		const int row = index != nullptr ? index[r] : r;
		for (int i = 0; i < columnCount; i++) {
			// a(r, i) is the term for L's implied unit diagonal. It exists just where U has an
			// entry, at i >= r.
			double sum = i >= r ? a(r, i) : 0.0;
			for (int j = 0; j <= i && j < r; j++) {
				sum += static_cast<double>(a(r, j)) * a(j, i);
			}
			m(row, i) = static_cast<float>(sum);
		}
	}
}

/*
==============================================================
	QR
==============================================================
*/

bool kaMatX::QR_Factor(kaVecX &c, kaVecX &d) {
	kaAssert(rowCount == columnCount);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	const int n = rowCount;
	if (c.GetSize() < n) {
		c.SetSize(n);
	}
	if (d.GetSize() < n) {
		d.SetSize(n);
	}
	if (n == 0) {
		return true;
	}

	// Householder reflections, one per column. The reflection vector is kept in column k from the
	// diagonal down, c[k] holds half its squared length, and d[k] holds R's diagonal, for which
	// the matrix has no room left. The rest of R lies above the diagonal.
	bool singular = false;
	for (int k = 0; k < n - 1; k++) {
		double scale = 0.0;
		for (int i = k; i < n; i++) {
			const double f = std::fabs(a(i, k));
			if (f > scale) {
				scale = f;
			}
		}
		// Nothing to reflect in this column. A zero in c marks the step as skipped, and factoring
		// goes on so that the factors are complete even though false is returned.
		if (scale == 0.0) {
			singular = true;
			c[k] = d[k] = 0.0f;
			continue;
		}
		// Dividing by the largest element keeps the squares below from overflowing or
		// underflowing; the scale is put back in d[k].
		const double invScale = 1.0 / scale;
		for (int i = k; i < n; i++) {
			a(i, k) = static_cast<float>(a(i, k) * invScale);
		}
		double sum = 0.0;
		for (int i = k; i < n; i++) {
			sum += static_cast<double>(a(i, k)) * a(i, k);
		}
		float s = std::sqrt(static_cast<float>(sum));
		// Giving s the sign of the diagonal element makes the addition below grow in size, so no
		// digits cancel. For a column (3, 4), scaled to (0.75, 1), s is 1.25, the diagonal becomes
		// 2, c is 2.5 and d is -4 * 1.25 = -5.
		if (a(k, k) < 0.0f) {
			s = -s;
		}
		a(k, k) += s;
		c[k] = s * a(k, k);
		d[k] = static_cast<float>(-scale * s);
		for (int j = k + 1; j < n; j++) {
			double t = 0.0;
			for (int i = k; i < n; i++) {
				t += static_cast<double>(a(i, k)) * a(i, j);
			}
			t /= c[k];
			for (int i = k; i < n; i++) {
				a(i, j) = static_cast<float>(a(i, j) - t * a(i, k));
			}
		}
	}
	// The last column has nothing below its diagonal, so it gets no reflection and c[n - 1] is not
	// set here.
	d[n - 1] = a(n - 1, n - 1);
	if (d[n - 1] == 0.0f) {
		singular = true;
	}
	return !singular;
}

// Rotates rows i and i + 1 of R and the same two columns of this matrix, which holds Q. The two
// rotations cancel in the product, so Q * R is unchanged. c and s are a and b divided by the
// length of (a, b), worked out from the ratio of the smaller to the larger so that no large value
// is squared.
void kaMatX::QR_Rotate(kaMatX &R, int i, float a, float b) {
	float c, s;
	if (a == 0.0f) {
		c = 0.0f;
		s = b >= 0.0f ? 1.0f : -1.0f;
	} else if (std::fabs(a) > std::fabs(b)) {
		const float f = b / a;
		c = std::fabs(1.0f / std::sqrt(1.0f + f * f));
		if (a < 0.0f) {
			c = -c;
		}
		s = f * c;
	} else {
		const float f = a / b;
		s = std::fabs(1.0f / std::sqrt(1.0f + f * f));
		if (b < 0.0f) {
			s = -s;
		}
		c = f * s;
	}
	// Both rows are zero to the left of column i in the callers' sweeps, so rotation can start
	// there.
	for (int j = i; j < rowCount; j++) {
		const float y = R(i, j);
		const float z = R(i + 1, j);
		R(i, j) = c * y - s * z;
		R(i + 1, j) = s * y + c * z;
	}
	for (int j = 0; j < rowCount; j++) {
		float *row = data + j * columnCount;
		const float y = row[i];
		const float z = row[i + 1];
		row[i] = c * y - s * z;
		row[i + 1] = s * y + c * z;
	}
}

// Works on an explicit Q (this matrix) and R, not on the packed form left by QR_Factor. Since Q *
// R + alpha * v * w' = Q * (R + u * w') with u = alpha * Q' * v, the change is moved into R and R
// is then made triangular again.
bool kaMatX::QR_UpdateRankOne(kaMatX &R, const kaVecX &v, const kaVecX &w, float alpha) {
	const int size = FactorMax(v.GetSize(), columnCount);
	kaScratch<float> uStorage(size);
	kaVecX u(size, uStorage.Ptr());
	u.Zero();
	SIMDProcessor->MatX_TransposeMultiplyVecX(u, *this, v);
	u.SetData(v.GetSize(), uStorage.Ptr());
	u *= alpha;

	// Elements of u after the last non-zero one need no rotation, so the sweeps start at k. If k
	// stays 0, neither sweep runs.
	int k = 0;
	for (int i = u.GetSize() - 1; i > 0; i--) {
		if (u[i] != 0.0f) {
			k = i;
			break;
		}
	}
	for (int i = k - 1; i >= 0; i--) {
		// Rotates u[i + 1] into u[i], from the bottom up. For (3, 4) the rotation gives (5, 0),
		// and the lines below compute that 5. R gains one element below the diagonal for each
		// rotation.
		QR_Rotate(R, i, u[i], -u[i + 1]);
		if (u[i] == 0.0f) {
			u[i] = std::fabs(u[i + 1]);
		} else if (std::fabs(u[i]) > std::fabs(u[i + 1])) {
			const float f = u[i + 1] / u[i];
			u[i] = std::fabs(u[i]) * std::sqrt(1.0f + f * f);
		} else {
			const float f = u[i] / u[i + 1];
			u[i] = std::fabs(u[i + 1]) * std::sqrt(1.0f + f * f);
		}
	}
	// All of u is now in u[0], so the whole change falls in the first row of R.
	for (int j = 0; j < v.GetSize(); j++) {
		R(0, j) += u[0] * w[j];
	}
	// The second sweep runs downwards and clears the subdiagonal elements left by the first one.
	for (int i = 0; i < k; i++) {
		QR_Rotate(R, i, -R(i, i), R(i + 1, i));
	}
	return true;
}

// Two rank-one updates in a row: v added to column r, then w added to row r. The elements v[r] and
// w[r] both go to the diagonal.
bool kaMatX::QR_UpdateRowColumn(kaMatX &R, const kaVecX &v, const kaVecX &w, int r) {
	const int n = FactorMax(rowCount, columnCount);
	kaAssert(r >= 0 && r < n);
	kaScratch<float> sStorage(n);
	kaVecX s(n, sStorage.Ptr());
	s.Zero();
	s[r] = 1.0f;
	if (!QR_UpdateRankOne(R, v, s, 1.0f)) {
		return false;
	}
	return QR_UpdateRankOne(R, s, w, 1.0f);
}

// Q and R are first extended with a row and column of the identity, which is then turned into the
// new row and column.
bool kaMatX::QR_UpdateIncrement(kaMatX &R, const kaVecX &v, const kaVecX &w) {
	ChangeSize(rowCount + 1, columnCount + 1, true);
	(*this)(rowCount - 1, columnCount - 1) = 1.0f;
	R.ChangeSize(R.rowCount + 1, R.columnCount + 1, true);
	R(R.rowCount - 1, R.columnCount - 1) = 1.0f;

	const int n = rowCount;
	kaScratch<float> copyStorage(n);
	kaVecX copy(n, copyStorage.Ptr());
	for (int i = 0; i < n; i++) {
		copy[i] = v[i];
	}
	kaVecX::tempIndex = 0;
	// The corner already holds 1 from the identity, so 1 is taken off the column change. The
	// corner ends up as v[n - 1] + w[n - 1].
	copy[n - 1] -= 1.0f;
	return QR_UpdateRowColumn(R, copy, w, n - 1);
}

// v is column r and w is row r of the current matrix. Once these are those of the identity, row
// and column r of Q and R are zero apart from the diagonal, so they can be removed from each
// factor separately.
bool kaMatX::QR_UpdateDecrement(kaMatX &R, const kaVecX &v, const kaVecX &w, int r) {
	const int n = rowCount;
	kaAssert(r >= 0 && r < n);
	kaScratch<float> aStorage(n), bStorage(n);
	kaVecX a(n, aStorage.Ptr());
	kaVecX b(n, bStorage.Ptr());
	for (int i = 0; i < n; i++) {
		a[i] = -v[i];
		b[i] = -w[i];
	}
	kaVecX::tempIndex = 0;
	a[r] += 1.0f;
	b[r] = 0.0f;
	if (!QR_UpdateRowColumn(R, a, b, r)) {
		return false;
	}
	RemoveRowColumn(r);
	R.RemoveRowColumn(r);
	return true;
}

void kaMatX::QR_Solve(kaVecX &x, const kaVecX &b, const kaVecX &c, const kaVecX &d) const {
	auto a = [this](int i, int j) { return data[i * columnCount + j]; };
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		x[i] = b[i];
	}
	// Applies the reflections to b in the order in which they were made, which gives Q' * b
	// without forming Q. The division needs every c[i] used here to be non-zero, so QR_Factor must
	// have returned true.
	for (int i = 0; i < n - 1; i++) {
		double t = 0.0;
		for (int j = i; j < n; j++) {
			t += static_cast<double>(a(j, i)) * x[j];
		}
		t /= c[i];
		for (int j = i; j < n; j++) {
			x[j] = static_cast<float>(x[j] - t * a(j, i));
		}
	}
	for (int i = n - 1; i >= 0; i--) {
		double sum = x[i];
		for (int j = i + 1; j < n; j++) {
			sum -= static_cast<double>(a(i, j)) * x[j];
		}
		// The diagonal of R comes from d, because the matrix diagonal holds part of the reflection
		// vectors.
		x[i] = static_cast<float>(sum / d[i]);
	}
}

// This overload takes the explicit Q and R that the QR update methods maintain. Q is orthogonal,
// so its transpose serves as its inverse.
void kaMatX::QR_Solve(kaVecX &x, const kaVecX &b, const kaMatX &R) const {
	const int n = rowCount;
	SIMDProcessor->MatX_TransposeMultiplyVecX(x, *this, b);
	for (int i = n - 1; i >= 0; i--) {
		double sum = x[i];
		for (int j = i + 1; j < n; j++) {
			sum -= static_cast<double>(R(i, j)) * x[j];
		}
		x[i] = static_cast<float>(sum / R(i, i));
	}
}

void kaMatX::QR_Inverse(kaMatX &inv, const kaVecX &c, const kaVecX &d) const {
	kaScratch<float> xStorage(rowCount), bStorage(rowCount);
	kaVecX x(rowCount, xStorage.Ptr());
	kaVecX b(rowCount, bStorage.Ptr());
	b.Zero();
	inv.SetSize(rowCount, columnCount);
	for (int i = 0; i < rowCount; i++) {
		b[i] = 1.0f;
		QR_Solve(x, b, c, d);
		for (int j = 0; j < rowCount; j++) {
			inv(j, i) = x[j];
		}
		b[i] = 0.0f;
	}
}

namespace {

// Q = H_0 * H_1 * ... built from the packed reflections.
void BuildQ(kaMatX &Q, const kaMatX &packed, const kaVecX &c) {
	const int rows = packed.GetNumRows();
	const int columns = packed.GetNumColumns();
	Q.Identity(rows, columns);
	for (int i = 0; i < columns - 1; i++) {
		// QR_Factor stores zero for a skipped column. Its reflection is the identity, and dividing
		// by c[i] would fail.
		if (c[i] == 0.0f) {
			continue;
		}
		// Each row of Q is multiplied by the reflection from the right, so the reflections build
		// up in the order H_0 * H_1 * ....
		for (int j = 0; j < Q.GetNumRows(); j++) {
			double t = 0.0;
			for (int k = i; k < columns; k++) {
				t += static_cast<double>(packed(k, i)) * Q(j, k);
			}
			t /= c[i];
			for (int k = i; k < columns; k++) {
				Q(j, k) = static_cast<float>(Q(j, k) - t * packed(k, i));
			}
		}
	}
}

} // namespace

void kaMatX::QR_UnpackFactors(kaMatX &Q, kaMatX &R, const kaVecX &c, const kaVecX &d) const {
	// Q is built while the packed vectors are still being read, so neither Q nor R may be this
	// matrix.
	BuildQ(Q, *this, c);
	R.Zero(rowCount, columnCount);
	for (int i = 0; i < rowCount && i < columnCount; i++) {
		R(i, i) = d[i];
		for (int j = i + 1; j < columnCount; j++) {
			R(i, j) = data[i * columnCount + j];
		}
	}
}

void kaMatX::QR_MultiplyFactors(kaMatX &m, const kaVecX &c, const kaVecX &d) const {
	kaMatX Q;
	BuildQ(Q, *this, c);
	for (int i = 0; i < rowCount; i++) {
		for (int j = 0; j < columnCount; j++) {
			// Column j of R is its diagonal from d plus the stored elements above it, so nothing
			// at or below the matrix diagonal is used as R.
			double sum = static_cast<double>(Q(i, j)) * d[j];
			for (int k = 0; k < j; k++) {
				sum += static_cast<double>(Q(i, k)) * data[k * columnCount + j];
			}
			m(i, j) = static_cast<float>(sum);
		}
	}
}

/*
==============================================================
	Cholesky
==============================================================
*/

bool kaMatX::Cholesky_Factor() {
	kaAssert(rowCount == columnCount);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	const int n = rowCount;
	kaScratch<float> invStorage(n);
	float *inv = invStorage.Ptr();

	// Row by row, the lower triangle is replaced by L with A = L * L'. The upper triangle is
	// neither read nor changed. For the lower triangle 4; 2, 5 this gives 2; 1, 2.
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < i; j++) {
			double sum = a(i, j);
			for (int k = 0; k < j; k++) {
				sum -= static_cast<double>(a(i, k)) * a(j, k);
			}
			a(i, j) = static_cast<float>(sum * inv[j]);
		}
		double sum = a(i, i);
		for (int k = 0; k < i; k++) {
			sum -= static_cast<double>(a(i, k)) * a(i, k);
		}
		// The matrix is not positive definite. Rows before i already hold factor values, so the
		// input is lost.
		if (sum <= 0.0) {
			return false;
		}
		// The reciprocal is kept because each later row divides by this diagonal. Multiplying it
		// by sum gives the square root itself.
		inv[i] = 1.0f / std::sqrt(static_cast<float>(sum));
		a(i, i) = static_cast<float>(inv[i] * sum);
	}
	return true;
}

// Updates L for A + alpha * v * v'. Elements of v before offset are treated as zero, so the
// leading rows and columns stay as they are. A negative alpha can destroy positive definiteness,
// which returns false with L partly updated.
bool kaMatX::Cholesky_UpdateRankOne(const kaVecX &v, float alpha, int offset) {
	kaAssert(rowCount == columnCount);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	const int n = rowCount;
	kaScratch<float> yStorage(FactorMax(v.GetSize(), n));
	float *y = yStorage.Ptr();
	std::memcpy(y, v.ToFloatPtr(), static_cast<size_t>(v.GetSize()) * sizeof(float));

	double alphaD = alpha;
	for (int i = offset; i < n; i++) {
		const double p = y[i];
		const double diag = a(i, i);
		// The sweep treats L as a unit triangle times its diagonal: diag * diag is the pivot and s
		// the changed pivot. With diag = 3, p = 4 and alpha 1, s is 25 and the new diagonal is 5.
		const double s = diag * diag + alphaD * p * p;
		if (s <= 0.0) {
			return false;
		}
		const double newDiag = std::sqrt(s);
		a(i, i) = static_cast<float>(newDiag);
		alphaD = static_cast<float>(alphaD / s);
		const double beta = p * alphaD;
		alphaD *= diag * diag;
		const double invDiag = 1.0 / diag;
		for (int j = i + 1; j < n; j++) {
			// Dividing by the old diagonal gives the unit-triangle element, and multiplying by the
			// new one stores it in Cholesky form again.
			const double d = a(j, i) * invDiag;
			y[j] = static_cast<float>(y[j] - p * d);
			a(j, i) = static_cast<float>((d + beta * y[j]) * newDiag);
		}
	}
	return true;
}

namespace {

/*
	Applies u1 * u1' - u2 * u2' to the trailing block from (r, r) of an L * L' (Cholesky) or
	L * D * L' (LDLT) factor: one update and one downdate. The vectors are built from the change
	a so that only row and column r of the block change.
*/
void SplitChange(const float *a, float *u1, float *u2, int r, int n) {
	const double h = kaMath::SQRT_1OVER2;
	// Halving a[r] makes up for the diagonal being hit by both the row and the column. With a[r] =
	// 4 the elements are 3 * h and 1 * h, and 9 / 2 - 1 / 2 gives 4 back.
	u1[r] = static_cast<float>((0.5 * a[r] + 1.0) * h);
	u2[r] = static_cast<float>((0.5 * a[r] - 1.0) * h);
	for (int i = r + 1; i < n; i++) {
		u1[i] = u2[i] = static_cast<float>(a[i] * h);
	}
}

} // namespace

// Adds v to row r and to column r, with v[r] counted once on the diagonal. Rows before r keep
// their factors, row r is solved again up to the diagonal, and the block from (r, r) on gets one
// update and one downdate.
bool kaMatX::Cholesky_UpdateRowColumn(const kaVecX &v, int r) {
	kaAssert(rowCount == columnCount);
	kaAssert(r >= 0 && r < rowCount);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	const int n = rowCount;
	kaScratch<float> changeStorage(n), u1Storage(n), u2Storage(n);
	float *change = changeStorage.Ptr();

	if (r == 0) {
		if (n == 1) {
			const double s = static_cast<double>(a(0, 0)) * a(0, 0) + v[0];
			if (s <= 0.0) {
				return false;
			}
			a(0, 0) = static_cast<float>(std::sqrt(s));
			return true;
		}
		for (int i = 0; i < n; i++) {
			change[i] = v[i];
		}
	} else {
		// Row r of the original matrix is rebuilt from the factors before any of them is
		// overwritten.
		kaScratch<float> origStorage(n);
		float *orig = origStorage.Ptr();
		for (int i = 0; i < n; i++) {
			double sum = 0.0;
			for (int k = 0; k <= FactorMin(i, r); k++) {
				sum += static_cast<double>(a(r, k)) * a(i, k);
			}
			orig[i] = static_cast<float>(sum);
		}
		// Forward substitution for the new row r of L. a(r, j) with j < i already holds new
		// values, as the substitution requires.
		for (int i = 0; i < r; i++) {
			double sum = static_cast<double>(orig[i]) + v[i];
			for (int j = 0; j < i; j++) {
				sum -= static_cast<double>(a(r, j)) * a(i, j);
			}
			a(r, i) = static_cast<float>(sum / a(i, i));
		}
		// With no rows below, just the diagonal is left to compute and the split change is not
		// needed.
		if (r == n - 1) {
			double sum = static_cast<double>(orig[r]) + v[r];
			for (int j = 0; j < r; j++) {
				sum -= static_cast<double>(a(r, j)) * a(r, j);
			}
			if (sum <= 0.0) {
				return false;
			}
			a(r, r) = static_cast<float>(std::sqrt(sum));
			return true;
		}
		for (int i = r; i < n; i++) {
			double sum = 0.0;
			for (int j = 0; j <= r; j++) {
				sum += static_cast<double>(a(r, j)) * a(i, j);
			}
			// The new leading part of row r already alters the product in the trailing block by
			// sum - orig[i]. Just the rest of v[i] still has to be applied.
			change[i] = static_cast<float>(v[i] - (sum - orig[i]));
		}
	}

	float *u1 = u1Storage.Ptr();
	float *u2 = u2Storage.Ptr();
	SplitChange(change, u1, u2, r, n);
	double alpha1 = 1.0;
	double alpha2 = -1.0;
	// The update with u1 is done before the downdate with u2, which keeps the intermediate pivot
	// s1 as large as possible. Both run in one pass over the columns.
	for (int i = r; i < n; i++) {
		const double diag = a(i, i);
		const double s1 = diag * diag + alpha1 * u1[i] * u1[i];
		if (s1 <= 0.0) {
			return false;
		}
		alpha1 /= s1;
		const double beta1 = u1[i] * alpha1;
		alpha1 *= diag * diag;
		const double s2 = s1 + alpha2 * u2[i] * u2[i];
		if (s2 <= 0.0) {
			return false;
		}
		const double newDiag = std::sqrt(s2);
		a(i, i) = static_cast<float>(newDiag);
		alpha2 /= s2;
		const double beta2 = u2[i] * alpha2;
		alpha2 *= s1;
		for (int j = i + 1; j < n; j++) {
			double d = a(j, i) / diag;
			u1[j] = static_cast<float>(u1[j] - u1[i] * d);
			d += beta1 * u1[j];
			u2[j] = static_cast<float>(u2[j] - u2[i] * d);
			d += beta2 * u2[j];
			a(j, i) = static_cast<float>(d * newDiag);
		}
	}
	return true;
}

// v is the new row and column with the corner last. The new row of L solves L * l = v. With L =
// [2] and v = (2, 5), l is 1 and the corner is sqrt(5 - 1) = 2. On false the matrix has already
// grown and its corner has not been set.
bool kaMatX::Cholesky_UpdateIncrement(const kaVecX &v) {
	kaAssert(rowCount == columnCount);
	const int n = rowCount;
	ChangeSize(n + 1, n + 1, false);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	for (int i = 0; i < n; i++) {
		double sum = v[i];
		for (int j = 0; j < i; j++) {
			sum -= static_cast<double>(a(i, j)) * a(n, j);
		}
		a(n, i) = static_cast<float>(sum / a(i, i));
	}
	double sum = v[n];
	for (int i = 0; i < n; i++) {
		sum -= static_cast<double>(a(n, i)) * a(n, i);
	}
	if (sum <= 0.0) {
		return false;
	}
	a(n, n) = static_cast<float>(std::sqrt(sum));
	return true;
}

// The symmetric decrement: row and column r become those of the identity (v negated, 1 added on
// the diagonal) through the row-and-column update, and are then removed.
bool kaMatX::SymmetricUpdateDecrement(const kaVecX &v, int r, bool (kaMatX::*updateRowColumn)(const kaVecX &, int)) {
	kaAssert(r >= 0 && r < rowCount);
	const int n = rowCount;
	kaScratch<float> pStorage(n);
	kaVecX p(n, pStorage.Ptr());
	for (int i = 0; i < n; i++) {
		p[i] = -v[i];
	}
	kaVecX::tempIndex = 0;
	p[r] += 1.0f;
	if (!(this->*updateRowColumn)(p, r)) {
		return false;
	}
	RemoveRowColumn(r);
	return true;
}

bool kaMatX::Cholesky_UpdateDecrement(const kaVecX &v, int r) {
	return SymmetricUpdateDecrement(v, r, &kaMatX::Cholesky_UpdateRowColumn);
}

void kaMatX::Cholesky_Solve(kaVecX &x, const kaVecX &b) const {
	auto a = [this](int i, int j) { return data[i * columnCount + j]; };
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		double sum = b[i];
		for (int j = 0; j < i; j++) {
			sum -= static_cast<double>(a(i, j)) * x[j];
		}
		x[i] = static_cast<float>(sum / a(i, i));
	}
	// L' is read from the lower triangle by swapping the subscripts, as the upper triangle does
	// not belong to the factor. Each b[i] is read before x[i] is written, so x may be b.
	for (int i = n - 1; i >= 0; i--) {
		double sum = x[i];
		for (int j = i + 1; j < n; j++) {
			sum -= static_cast<double>(a(j, i)) * x[j];
		}
		x[i] = static_cast<float>(sum / a(i, i));
	}
}

void kaMatX::Cholesky_Inverse(kaMatX &inv) const {
	kaScratch<float> xStorage(rowCount), bStorage(rowCount);
	kaVecX x(rowCount, xStorage.Ptr());
	kaVecX b(rowCount, bStorage.Ptr());
	b.Zero();
	inv.SetSize(rowCount, columnCount);
	for (int i = 0; i < rowCount; i++) {
		b[i] = 1.0f;
		Cholesky_Solve(x, b);
		for (int j = 0; j < rowCount; j++) {
			inv(j, i) = x[j];
		}
		b[i] = 0.0f;
	}
}

void kaMatX::Cholesky_MultiplyFactors(kaMatX &m) const {
	auto a = [this](int i, int j) { return data[i * columnCount + j]; };
	const int n = rowCount;
	m.SetSize(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			double sum = 0.0;
			// L is zero above its diagonal, so terms past the smaller subscript vanish. m must not
			// be this matrix, whose factors are still being read.
			for (int k = 0; k <= FactorMin(i, j); k++) {
				sum += static_cast<double>(a(i, k)) * a(j, k);
			}
			m(i, j) = static_cast<float>(sum);
		}
	}
}

/*
==============================================================
	LDLT
==============================================================
*/

bool kaMatX::LDLT_Factor() {
	kaAssert(rowCount == columnCount);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	const int n = rowCount;
	kaScratch<float> wStorage(n);
	float *w = wStorage.Ptr();

	// Column by column, the lower triangle becomes a unit L, with D on the diagonal in place of
	// the implied ones. No square root is taken, so negative pivots are accepted and just a zero
	// one fails. For 4; 2, 5 this gives D = (4, 4) and L(1, 0) = 0.5.
	for (int i = 0; i < n; i++) {
		double sum = a(i, i);
		for (int j = 0; j < i; j++) {
			// w keeps row i of L times D, which all rows below use again when column i is reduced.
			w[j] = a(j, j) * a(i, j);
			sum -= static_cast<double>(w[j]) * a(i, j);
		}
		if (sum == 0.0) {
			return false;
		}
		a(i, i) = static_cast<float>(sum);
		const double invS = 1.0 / sum;
		for (int j = i + 1; j < n; j++) {
			double t = a(j, i);
			for (int k = 0; k < i; k++) {
				t -= static_cast<double>(a(j, k)) * w[k];
			}
			a(j, i) = static_cast<float>(invS * t);
		}
	}
	return true;
}

// Same sweep as the Cholesky version, but the pivots are stored as they are, without square roots.
// Elements of v before offset are ignored.
bool kaMatX::LDLT_UpdateRankOne(const kaVecX &v, float alpha, int offset) {
	kaAssert(rowCount == columnCount);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	const int n = rowCount;
	kaScratch<float> yStorage(FactorMax(v.GetSize(), n));
	float *y = yStorage.Ptr();
	std::memcpy(y, v.ToFloatPtr(), static_cast<size_t>(v.GetSize()) * sizeof(float));

	double alphaD = alpha;
	for (int i = offset; i < n; i++) {
		const double p = y[i];
		const double diag = a(i, i);
		const double newDiag = diag + alphaD * p * p;
		a(i, i) = static_cast<float>(newDiag);
		// The test is on the stored float, so a pivot that rounds to zero in single precision is
		// also refused.
		if (a(i, i) == 0.0f) {
			return false;
		}
		alphaD = static_cast<float>(alphaD / newDiag);
		const double beta = p * alphaD;
		alphaD *= diag;
		for (int j = i + 1; j < n; j++) {
			const double d = a(j, i);
			y[j] = static_cast<float>(y[j] - p * d);
			a(j, i) = static_cast<float>(d + beta * y[j]);
		}
	}
	return true;
}

// Follows Cholesky_UpdateRowColumn, with the diagonal D kept apart from the unit L. A change of
// sign in a pivot is allowed.
bool kaMatX::LDLT_UpdateRowColumn(const kaVecX &v, int r) {
	kaAssert(rowCount == columnCount);
	kaAssert(r >= 0 && r < rowCount);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	const int n = rowCount;

	if (r == 0 && n == 1) {
		a(0, 0) += v[0];
		return true;
	}

	kaScratch<float> changeStorage(n), u1Storage(n), u2Storage(n);
	float *change = changeStorage.Ptr();
	if (r == 0) {
		for (int i = 0; i < n; i++) {
			change[i] = v[i];
		}
	} else {
		kaScratch<float> yStorage(n), origStorage(n);
		float *y = yStorage.Ptr();
		float *orig = origStorage.Ptr();
		// y is row r of L times D, so products with row r need no separate factor for D.
		for (int i = 0; i < r; i++) {
			y[i] = a(r, i) * a(i, i);
		}
		// The last term of each product is set apart because L's unit diagonal is not stored; that
		// place holds D.
		for (int i = 0; i < n; i++) {
			double sum;
			if (i < r) {
				sum = static_cast<double>(a(i, i)) * a(r, i);
			} else if (i == r) {
				sum = a(r, r);
			} else {
				sum = static_cast<double>(a(r, r)) * a(i, r);
			}
			for (int j = 0; j < FactorMin(i, r); j++) {
				sum += static_cast<double>(a(i, j)) * y[j];
			}
			orig[i] = static_cast<float>(sum);
		}
		// y is overwritten from left to right with the new row r of L * D. Elements before i are
		// new, and orig already holds what was needed from the old ones.
		for (int i = 0; i < r; i++) {
			double sum = static_cast<double>(orig[i]) + v[i];
			for (int j = 0; j < i; j++) {
				sum -= static_cast<double>(a(i, j)) * y[j];
			}
			y[i] = static_cast<float>(sum);
		}
		for (int i = 0; i < r; i++) {
			a(r, i) = y[i] / a(i, i);
		}
		if (r == n - 1) {
			double sum = static_cast<double>(orig[r]) + v[r];
			for (int j = 0; j < r; j++) {
				sum -= static_cast<double>(a(r, j)) * y[j];
			}
			if (sum == 0.0) {
				return false;
			}
			a(r, r) = static_cast<float>(sum);
			return true;
		}
		// y is formed again from the stored row, so the correction below matches the rounded
		// values that are really in the factor.
		for (int i = 0; i < r; i++) {
			y[i] = a(r, i) * a(i, i);
		}
		for (int i = r; i < n; i++) {
			double c = i == r ? static_cast<double>(a(r, r)) : static_cast<double>(a(r, r)) * a(i, r);
			for (int j = 0; j < r; j++) {
				c += static_cast<double>(a(i, j)) * y[j];
			}
			change[i] = static_cast<float>(v[i] - (c - orig[i]));
		}
	}

	float *u1 = u1Storage.Ptr();
	float *u2 = u2Storage.Ptr();
	SplitChange(change, u1, u2, r, n);
	double alpha1 = 1.0;
	double alpha2 = -1.0;
	// Both rank-one changes go through in one pass. d1 is the pivot after the first and serves as
	// the old pivot for the second.
	for (int i = r; i < n; i++) {
		const double diag = a(i, i);
		const double d1 = diag + alpha1 * u1[i] * u1[i];
		if (d1 == 0.0) {
			return false;
		}
		alpha1 /= d1;
		const double beta1 = u1[i] * alpha1;
		alpha1 *= diag;
		const double d2 = d1 + alpha2 * u2[i] * u2[i];
		if (d2 == 0.0) {
			return false;
		}
		alpha2 /= d2;
		const double beta2 = u2[i] * alpha2;
		alpha2 *= d1;
		a(i, i) = static_cast<float>(d2);
		for (int j = i + 1; j < n; j++) {
			double d = a(j, i);
			u1[j] = static_cast<float>(u1[j] - u1[i] * d);
			d += beta1 * u1[j];
			u2[j] = static_cast<float>(u2[j] - u2[i] * d);
			d += beta2 * u2[j];
			a(j, i) = static_cast<float>(d);
		}
	}
	return true;
}

// x first solves L * x = v, and dividing by D then gives the new row of L. With D = [4] and v =
// (2, 5), x is 2, the new element is 0.5 and the new pivot is 5 - 0.5 * 2 = 4.
bool kaMatX::LDLT_UpdateIncrement(const kaVecX &v) {
	kaAssert(rowCount == columnCount);
	const int n = rowCount;
	ChangeSize(n + 1, n + 1, false);
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	kaScratch<float> xStorage(n);
	float *x = xStorage.Ptr();
	for (int i = 0; i < n; i++) {
		double sum = v[i];
		for (int j = 0; j < i; j++) {
			sum -= static_cast<double>(a(i, j)) * x[j];
		}
		x[i] = static_cast<float>(sum);
	}
	for (int i = 0; i < n; i++) {
		a(n, i) = x[i] / a(i, i);
	}
	double sum = v[n];
	for (int i = 0; i < n; i++) {
		sum -= static_cast<double>(a(n, i)) * x[i];
	}
	if (sum == 0.0) {
		return false;
	}
	a(n, n) = static_cast<float>(sum);
	return true;
}

bool kaMatX::LDLT_UpdateDecrement(const kaVecX &v, int r) {
	return SymmetricUpdateDecrement(v, r, &kaMatX::LDLT_UpdateRowColumn);
}

// Three steps in x: forward with L, division by D, backward with L'. The pivots must be non-zero,
// and x may be b.
void kaMatX::LDLT_Solve(kaVecX &x, const kaVecX &b) const {
	auto a = [this](int i, int j) { return data[i * columnCount + j]; };
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		double sum = b[i];
		for (int j = 0; j < i; j++) {
			sum -= static_cast<double>(a(i, j)) * x[j];
		}
		x[i] = static_cast<float>(sum);
	}
	for (int i = 0; i < n; i++) {
		x[i] /= a(i, i);
	}
	// Starts at n - 2 because L' has a unit diagonal, so the last element is final after the
	// division.
	for (int i = n - 2; i >= 0; i--) {
		double sum = x[i];
		for (int j = i + 1; j < n; j++) {
			sum -= static_cast<double>(a(j, i)) * x[j];
		}
		x[i] = static_cast<float>(sum);
	}
}

void kaMatX::LDLT_Inverse(kaMatX &inv) const {
	kaScratch<float> xStorage(rowCount), bStorage(rowCount);
	kaVecX x(rowCount, xStorage.Ptr());
	kaVecX b(rowCount, bStorage.Ptr());
	b.Zero();
	inv.SetSize(rowCount, columnCount);
	for (int i = 0; i < rowCount; i++) {
		b[i] = 1.0f;
		LDLT_Solve(x, b);
		for (int j = 0; j < rowCount; j++) {
			inv(j, i) = x[j];
		}
		b[i] = 0.0f;
	}
}

void kaMatX::LDLT_UnpackFactors(kaMatX &L, kaMatX &D) const {
	const int n = rowCount;
	L.Zero(n, n);
	D.Zero(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < i; j++) {
			L(i, j) = data[i * columnCount + j];
		}
		// The ones on L's diagonal are written out here because the packed form uses those places
		// for D.
		L(i, i) = 1.0f;
		D(i, i) = data[i * columnCount + i];
	}
}

void kaMatX::LDLT_MultiplyFactors(kaMatX &m) const {
	auto a = [this](int i, int j) { return data[i * columnCount + j]; };
	const int n = rowCount;
	m.SetSize(n, n);
	kaScratch<float> yStorage(n);
	float *y = yStorage.Ptr();
	for (int r = 0; r < n; r++) {
		for (int i = 0; i < r; i++) {
			y[i] = a(r, i) * a(i, i);
		}
		// Each full row of L * D * L' is computed, so m gets both triangles although just the
		// lower one is stored here.
		for (int i = 0; i < n; i++) {
			double sum;
			if (i < r) {
				sum = static_cast<double>(a(i, i)) * a(r, i);
			} else if (i == r) {
				sum = a(r, r);
			} else {
				sum = static_cast<double>(a(r, r)) * a(i, r);
			}
			for (int j = 0; j < FactorMin(i, r); j++) {
				sum += static_cast<double>(a(i, j)) * y[j];
			}
			m(r, i) = static_cast<float>(sum);
		}
	}
}
