/*
	Eigen-decomposition, tridiagonal systems, the generic determinant and inverse, and the
	singular value decomposition of kaMatX. The eigen-solvers are the classic Householder / QL
	and Hessenberg / shifted QR procedures, the SVD is Golub-Kahan-Reinsch. Scratch vectors come
	from kaScratch: the stack for small systems.
*/

#include <cmath>

#include "lib/math/MatX.h"
#include "lib/math/Math.h"
#include "lib/math/simd/SIMD_Processor.h"

namespace {

inline int Min(int a, int b) {
	return a < b ? a : b;
}

inline int Max(int a, int b) {
	return a > b ? a : b;
}

// The iterations never converge on a NaN or an infinity, but a small system can end before they
// look at it; the solvers refuse such input up front, whatever the size.
bool AllFinite(const float *values, int count) {
	for (int i = 0; i < count; i++) {
		if (!std::isfinite(values[i])) {
			return false;
		}
	}
	return true;
}

// Below this a singular value counts as zero in the solve, inverse and multiply-back.
const float SVD_CUTOFF = kaMath::FLOAT_EPSILON;

} // namespace

/*
==============================================================
	Tridiagonal systems
==============================================================
*/

void kaMatX::TriDiagonal_ClearTriangles() {
	// Keeps the diagonal and its two neighbours. The result has the shape that TriDiagonal_Solve
	// assumes, though that method does not need the other entries cleared since it never reads
	// them.
	for (int i = 0; i < rowCount; i++) {
		for (int j = 0; j < columnCount; j++) {
			if (j < i - 1 || j > i + 1) {
				data[i * columnCount + j] = 0.0f;
			}
		}
	}
}

// Forward elimination and back-substitution in linear time, with no row exchanges. A zero pivot
// returns false even for some invertible matrices, such as rows (0, 1) and (1, 0), and x may then
// be partly written. x must already have room for n entries.
bool kaMatX::TriDiagonal_Solve(kaVecX &x, const kaVecX &b) const {
	const int n = rowCount;
	if (n <= 0) {
		return true;
	}
	auto m = [this](int i, int j) { return data[i * columnCount + j]; };
	kaScratch<float> gamma(n);

	float beta = m(0, 0);
	if (beta == 0.0f) {
		return false;
	}
	float r = 1.0f / beta;
	x[0] = b[0] * r;
	for (int i = 1; i < n; i++) {
		// gamma[i] is the entry right of the previous pivot after scaling, kept for the backward
		// pass. Rows (2, 1) and (1, 2) with b = (3, 3) give x[0] = 1.5, gamma[1] = 0.5, a pivot of
		// 1.5 and x[1] = 1; going back, x[0] = 1.5 - 0.5 = 1.
		gamma[i] = r * m(i - 1, i);
		beta = m(i, i) - gamma[i] * m(i, i - 1);
		if (beta == 0.0f) {
			return false;
		}
		r = 1.0f / beta;
		x[i] = (b[i] - m(i, i - 1) * x[i - 1]) * r;
	}
	for (int i = n - 2; i >= 0; i--) {
		x[i] = x[i] - gamma[i + 1] * x[i + 1];
	}
	return true;
}

bool kaMatX::TriDiagonal_Inverse(kaMatX &inv) const {
	const int n = rowCount;
	inv.SetSize(n, n);
	kaScratch<float> xs(n);
	kaScratch<float> bs(n);
	kaVecX x(n, xs.Ptr());
	kaVecX b(n, bs.Ptr());
	SIMDProcessor->Zero16(b.ToFloatPtr(), n);
	// Solves for one unit vector at a time, each solution being a column of the inverse. inv must
	// be another matrix, because this one is read again for every column.
	for (int i = 0; i < n; i++) {
		b[i] = 1.0f;
		if (!TriDiagonal_Solve(x, b)) {
			return false;
		}
		for (int j = 0; j < n; j++) {
			inv(j, i) = x[j];
		}
		b[i] = 0.0f;
	}
	return true;
}

/*
==============================================================
	Symmetric eigen-decomposition
==============================================================
*/

void kaMatX::HouseholderReduction(kaVecX &diag, kaVecX &subd) {
	// Reduces a symmetric matrix to tridiagonal form by reflections, from the last row up, then
	// replaces the matrix by the product of those reflections. Only the lower triangle is read as
	// input; the upper one receives scratch values. diag and subd end up as the tridiagonal matrix
	// in the layout QL expects.
	const int n = rowCount;
	diag.SetSize(n);
	subd.SetSize(n);
	if (n <= 0) {
		return;
	}
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };

	for (int i = n - 1; i > 0; i--) {
		const int l = i - 1;
		float h = 0.0f;
		if (l == 0) {
			subd[i] = a(i, 0);
		} else {
			// Dividing the row by the sum of its magnitudes keeps the squares below from
			// overflowing or underflowing. A sum of zero means the row is already reduced, and h
			// stays 0 to record that no reflection was made.
			float scale = 0.0f;
			for (int k = 0; k <= l; k++) {
				scale += std::fabs(a(i, k));
			}
			if (scale == 0.0f) {
				subd[i] = a(i, l);
			} else {
				const float invScale = 1.0f / scale;
				for (int k = 0; k <= l; k++) {
					a(i, k) *= invScale;
					h += a(i, k) * a(i, k);
				}
				float f = a(i, l);
				// g takes the sign opposite to f so that f - g adds magnitudes instead of
				// cancelling. For a row part (3, 4) the scale is 7, h is 25/49 and g is -5/7, so
				// the whole part collapses to a coupling of 7 * -5/7 = -5.
				float g = f > 0.0f ? -std::sqrt(h) : std::sqrt(h);
				subd[i] = scale * g;
				h -= f * g;
				a(i, l) = f - g;
				f = 0.0f;
				const float invH = 1.0f / h;
				for (int j = 0; j <= l; j++) {
					// The scaled reflection vector is parked in column i, above the diagonal,
					// where the accumulation phase below picks it up.
					a(j, i) = a(i, j) * invH;
					g = 0.0f;
					// The two loops form a product with the symmetric block while reading its
					// lower triangle only: along row j up to the diagonal, then down column j.
					for (int k = 0; k <= j; k++) {
						g += a(j, k) * a(i, k);
					}
					for (int k = j + 1; k <= l; k++) {
						g += a(k, j) * a(i, k);
					}
					subd[j] = g * invH;
					f += subd[j] * a(i, j);
				}
				const float hh = f * 0.5f * invH;
				for (int j = 0; j <= l; j++) {
					f = a(i, j);
					g = subd[j] - hh * f;
					subd[j] = g;
					for (int k = 0; k <= j; k++) {
						a(j, k) -= f * subd[k] + g * a(i, k);
					}
				}
			}
		}
		// diag holds h for now. The accumulation loop takes a nonzero value as the sign that row i
		// has a reflection to apply, and then stores the real diagonal entry over it.
		diag[i] = h;
	}

	diag[0] = 0.0f;
	subd[0] = 0.0f;
	for (int i = 0; i < n; i++) {
		const int l = i - 1;
		if (diag[i] != 0.0f) {
			for (int j = 0; j <= l; j++) {
				float g = 0.0f;
				for (int k = 0; k <= l; k++) {
					g += a(i, k) * a(k, j);
				}
				for (int k = 0; k <= l; k++) {
					a(k, j) -= g * a(k, i);
				}
			}
		}
		// The diagonal entry has to be saved before row and column i are reset to the identity's
		// for the next, larger block.
		diag[i] = a(i, i);
		a(i, i) = 1.0f;
		for (int j = 0; j <= l; j++) {
			a(j, i) = a(i, j) = 0.0f;
		}
	}

	// subd[i] couples rows i and i + 1 from here on.
	for (int i = 1; i < n; i++) {
		subd[i - 1] = subd[i];
	}
	subd[n - 1] = 0.0f;
}

// Implicit-shift QL iteration on a tridiagonal matrix given as diag and subd. The rotations are
// also applied to the columns of this matrix, so it must enter as the identity or as the
// transformation from HouseholderReduction. On success column i is the eigenvector of diag[i], in
// no particular order.
bool kaMatX::QL(kaVecX &diag, kaVecX &subd) {
	const int n = rowCount;
	const int maxSweeps = 32;
	auto z = [this](int i, int j) -> float & { return data[i * columnCount + j]; };

	for (int l = 0; l < n; l++) {
		int sweeps = 0;
		for (;;) {
			int m = l;
			// Finds the first coupling at or after l that vanishes when added to its neighbouring
			// diagonal entries in float arithmetic. m == l means diag[l] has separated and is an
			// eigenvalue.
			for (; m < n - 1; m++) {
				const float dd = std::fabs(diag[m]) + std::fabs(diag[m + 1]);
				if (std::fabs(subd[m]) + dd == dd) {
					break;
				}
			}
			if (m == l) {
				break;
			}

			float g = (diag[l + 1] - diag[l]) / (2.0f * subd[l]);
			float r = std::sqrt(g * g + 1.0f);
			// The shift comes from the leading 2 x 2 block. Adding r with the sign of g keeps the
			// denominator away from zero.
			g = diag[m] - diag[l] + subd[l] / (g < 0.0f ? g - r : g + r);
			float s = 1.0f;
			float c = 1.0f;
			float p = 0.0f;
			bool underflow = false;
			for (int j = m - 1; j >= l; j--) {
				float f = s * subd[j];
				const float b = c * subd[j];
				// Dividing by the larger of the two values keeps the ratio at or below 1, so its
				// square cannot overflow.
				if (std::fabs(g) > std::fabs(f)) {
					const float t = f / g;
					r = std::sqrt(t * t + 1.0f);
					subd[j + 1] = g * r;
					c = 1.0f / r;
					s = t * c;
				} else if (f != 0.0f) {
					const float t = g / f;
					r = std::sqrt(t * t + 1.0f);
					subd[j + 1] = f * r;
					s = 1.0f / r;
					c = t * s;
				} else {
					// f = g = 0: no rotation is defined. The coupling has underflowed, so split
					// here and sweep again instead of dividing zero by zero.
					subd[j + 1] = 0.0f;
					diag[j + 1] -= p;
					subd[m] = 0.0f;
					underflow = true;
					break;
				}
				g = diag[j + 1] - p;
				r = (diag[j] - g) * s + 2.0f * c * b;
				p = s * r;
				diag[j + 1] = g + p;
				g = c * r - b;
				for (int k = 0; k < n; k++) {
					f = z(k, j + 1);
					z(k, j + 1) = s * z(k, j) + c * f;
					z(k, j) = c * z(k, j) - s * f;
				}
			}
			if (!underflow) {
				diag[l] -= p;
				subd[l] = g;
				subd[m] = 0.0f;
			}
			sweeps++;
			// The count is per eigenvalue. A failure leaves diag, subd and the columns of this
			// matrix partly rotated.
			if (sweeps >= maxSweeps) {
				return false;
			}
		}
	}
	return true;
}

bool kaMatX::Eigen_SolveSymmetricTriDiagonal(kaVecX &eigenValues) {
	const int n = rowCount;
	kaScratch<float> es(n);
	kaVecX subd(n, es.Ptr());
	eigenValues.SetSize(n);
	// The diagonal and the entries below it are copied out first, because Identity overwrites the
	// matrix that QL will turn into eigenvectors. The entries above the diagonal are not used.
	for (int i = 0; i < n - 1; i++) {
		eigenValues[i] = (*this)(i, i);
		subd[i] = (*this)(i + 1, i);
	}
	if (n > 0) {
		eigenValues[n - 1] = (*this)(n - 1, n - 1);
		subd[n - 1] = 0.0f;
	}
	Identity(n, n);
	return QL(eigenValues, subd);
}

bool kaMatX::Eigen_SolveSymmetric(kaVecX &eigenValues) {
	const int n = rowCount;
	// The check covers the whole matrix although the reduction uses only the lower triangle, so a
	// NaN above the diagonal is refused as well. The matrix is unchanged in that case.
	if (!AllFinite(data, rowCount * columnCount)) {
		return false;
	}
	kaScratch<float> es(n);
	kaVecX subd(n, es.Ptr());
	eigenValues.SetSize(n);
	HouseholderReduction(eigenValues, subd);
	return QL(eigenValues, subd);
}

/*
==============================================================
	General eigen-decomposition
==============================================================
*/

void kaMatX::HessenbergReduction(kaMatX &H) {
	// Brings H to upper Hessenberg form with one reflection per column and stores the accumulated
	// transformation in this matrix, whose old contents are lost; the two must be different
	// matrices. The reflection vectors are left in H below the subdiagonal, so those entries are
	// not zero on return.
	const int n = H.GetNumRows();
	kaScratch<float> ort(n);
	auto h = [&H](int i, int j) -> float & { return H(i, j); };

	for (int m = 1; m <= n - 2; m++) {
		float scale = 0.0f;
		for (int i = m; i < n; i++) {
			scale += std::fabs(h(i, m - 1));
		}
		if (scale == 0.0f) {
			continue;
		}
		float hh = 0.0f;
		for (int i = n - 1; i >= m; i--) {
			ort[i] = h(i, m - 1) / scale;
			hh += ort[i] * ort[i];
		}
		float g = std::sqrt(hh);
		if (ort[m] > 0.0f) {
			g = -g;
		}
		hh -= ort[m] * g;
		ort[m] -= g;

		// Column m - 1 is left out of the update: its entries below the subdiagonal still hold the
		// unscaled reflection vector, which the accumulation loop reads back.
		for (int j = m; j < n; j++) {
			float f = 0.0f;
			for (int i = n - 1; i >= m; i--) {
				f += ort[i] * h(i, j);
			}
			f /= hh;
			for (int i = m; i < n; i++) {
				h(i, j) -= f * ort[i];
			}
		}
		for (int i = 0; i < n; i++) {
			float f = 0.0f;
			for (int j = n - 1; j >= m; j--) {
				f += ort[j] * h(i, j);
			}
			f /= hh;
			for (int j = m; j < n; j++) {
				h(i, j) -= f * ort[j];
			}
		}
		// The first component of the vector has no room in H, since that place takes the new
		// subdiagonal entry. It stays in ort[m], which later steps do not touch because they write
		// only at higher indices.
		ort[m] = scale * ort[m];
		h(m, m - 1) = scale * g;
	}

	Identity(n, n);
	auto v = [this](int i, int j) -> float & { return data[i * columnCount + j]; };

	for (int m = n - 2; m >= 1; m--) {
		if (h(m, m - 1) == 0.0f) {
			continue;
		}
		for (int i = m + 1; i < n; i++) {
			ort[i] = h(i, m - 1);
		}
		for (int j = m; j < n; j++) {
			float g = 0.0f;
			for (int i = m; i < n; i++) {
				g += ort[i] * v(i, j);
			}
			// Two divisions in turn, not one by the product, keep a small product from
			// underflowing to zero. The test above has ruled out a zero subdiagonal entry, which
			// marks a column without a reflection.
			g = (g / ort[m]) / h(m, m - 1);
			for (int i = m; i < n; i++) {
				v(i, j) += g * ort[i];
			}
		}
	}
}

void kaMatX::ComplexDivision(float xr, float xi, float yr, float yi, float &cdivr, float &cdivi) {
	// Scales by the larger part of the divisor so that no squares are formed. (1 + 2i) / (3 + 4i)
	// takes the second branch: r = 0.75, d = 6.25, giving 2.75 / 6.25 = 0.44 and 0.5 / 6.25 =
	// 0.08. The divisor must not be zero.
	if (std::fabs(yr) > std::fabs(yi)) {
		const float r = yi / yr;
		const float d = yr + r * yi;
		cdivr = (xr + r * xi) / d;
		cdivi = (xi - r * xr) / d;
	} else {
		const float r = yr / yi;
		const float d = yi + r * yr;
		cdivr = (r * xr + xi) / d;
		cdivi = (r * xi - xr) / d;
	}
}

// Shifted QR iteration that splits off eigenvalues from the bottom of H, then turns the columns of
// this matrix into eigenvectors. This matrix must hold the transformation made by
// HessenbergReduction, and H is destroyed. The vectors are not normalized, and an empty H returns
// false.
bool kaMatX::HessenbergToRealSchur(kaMatX &H, kaVecX &realEigenValues, kaVecX &imaginaryEigenValues) {
	const int nn = H.GetNumRows();
	if (nn <= 0) {
		return false;
	}
	realEigenValues.SetSize(nn);
	imaginaryEigenValues.SetSize(nn);
	kaVecX &d = realEigenValues;
	kaVecX &e = imaginaryEigenValues;
	auto h = [&H](int i, int j) -> float & { return H(i, j); };
	auto v = [this](int i, int j) -> float & { return data[i * columnCount + j]; };

	const int low = 0;
	const int high = nn - 1;
	const float eps = 2e-16f;
	// Sum of the exceptional shifts taken off the diagonal so far. It is added back when a root is
	// split off.
	float exshift = 0.0f;
	float p = 0.0f, q = 0.0f, r = 0.0f, s = 0.0f, z = 0.0f, t, w, x, y;

	float norm = 0.0f;
	for (int i = 0; i < nn; i++) {
		// Starts at the subdiagonal because the entries below it may still hold reflection
		// vectors, which are no part of the matrix.
		for (int j = Max(i - 1, 0); j < nn; j++) {
			norm += std::fabs(h(i, j));
		}
	}

	// Input with a NaN or an infinity never deflates; a bounded number of QR steps turns that
	// into a failure instead of an endless loop.
	int iterationsLeft = 30 * nn;
	int n = nn - 1;
	int iter = 0;
	while (n >= low) {
		// Walks up from n to the first negligible subdiagonal entry, so that rows l to n form the
		// block still to be worked on. The size of that block decides between one root, two roots
		// and another QR step.
		int l = n;
		while (l > low) {
			s = std::fabs(h(l - 1, l - 1)) + std::fabs(h(l, l));
			if (s == 0.0f) {
				s = norm;
			}
			if (std::fabs(h(l, l - 1)) < eps * s) {
				break;
			}
			l--;
		}

		if (l == n) {
			// One root.
			h(n, n) = h(n, n) + exshift;
			d[n] = h(n, n);
			e[n] = 0.0f;
			n--;
			iter = 0;
		} else if (l == n - 1) {
			// Two roots.
			w = h(n, n - 1) * h(n - 1, n);
			p = (h(n - 1, n - 1) - h(n, n)) * 0.5f;
			// q is a quarter of the discriminant of the 2 x 2 block, so its sign separates real
			// from complex roots. Rows (0, 1) and (-1, 0) give p = 0, w = -1 and q = -1, hence the
			// roots +i and -i.
			q = p * p + w;
			z = std::sqrt(std::fabs(q));
			h(n, n) = h(n, n) + exshift;
			h(n - 1, n - 1) = h(n - 1, n - 1) + exshift;
			x = h(n, n);

			if (q >= 0.0f) {
				// Real pair: rotate the block to triangular form.
				z = p >= 0.0f ? p + z : p - z;
				// z was given the sign of p to avoid cancellation, and the second root follows
				// from w / z. Rows (2, 1) and (1, 2) give w = 1, p = 0 and z = 1, hence 2 + 1 = 3
				// and 2 - 1 / 1 = 1.
				d[n - 1] = x + z;
				d[n] = d[n - 1];
				if (z != 0.0f) {
					d[n] = x - w / z;
				}
				e[n - 1] = 0.0f;
				e[n] = 0.0f;
				x = h(n, n - 1);
				s = std::fabs(x) + std::fabs(z);
				p = x / s;
				q = z / s;
				r = std::sqrt(p * p + q * q);
				p = p / r;
				q = q / r;
				for (int j = n - 1; j < nn; j++) {
					z = h(n - 1, j);
					h(n - 1, j) = q * z + p * h(n, j);
					h(n, j) = q * h(n, j) - p * z;
				}
				for (int i = 0; i <= n; i++) {
					z = h(i, n - 1);
					h(i, n - 1) = q * z + p * h(i, n);
					h(i, n) = q * h(i, n) - p * z;
				}
				for (int i = low; i <= high; i++) {
					z = v(i, n - 1);
					v(i, n - 1) = q * z + p * v(i, n);
					v(i, n) = q * v(i, n) - p * z;
				}
			} else {
				// Complex pair.
				d[n - 1] = x + p;
				d[n] = x + p;
				// The positive imaginary part always goes to the lower index. The
				// back-substitution relies on this: a negative value tells it that the row or
				// column is the second one of a pair.
				e[n - 1] = z;
				e[n] = -z;
			}
			n = n - 2;
			iter = 0;
		} else {
			// This budget is shared by all roots, 120 steps for a 4 x 4 matrix, whereas iter
			// restarts whenever a root or pair is split off and only times the exceptional shifts.
			if (--iterationsLeft < 0) {
				return false;
			}

			x = h(n, n);
			y = 0.0f;
			w = 0.0f;
			if (l < n) {
				y = h(n - 1, n - 1);
				w = h(n, n - 1) * h(n - 1, n);
			}

			// Exceptional shifts break cycles of the plain double-shift.
			if (iter == 10) {
				// The shift is really subtracted from the diagonal here, so it must be recorded
				// for the roots found later.
				exshift += x;
				for (int i = low; i <= n; i++) {
					h(i, i) -= x;
				}
				s = std::fabs(h(n, n - 1)) + std::fabs(h(n - 1, n - 2));
				x = y = 0.75f * s;
				w = -0.4375f * s * s;
			}
			if (iter == 30) {
				s = (y - x) * 0.5f;
				s = s * s + w;
				if (s > 0.0f) {
					s = std::sqrt(s);
					if (y < x) {
						s = -s;
					}
					s = x - w / ((y - x) * 0.5f + s);
					for (int i = low; i <= n; i++) {
						h(i, i) -= s;
					}
					exshift += s;
					x = y = w = 0.964f;
				}
			}
			iter++;

			// Two consecutive small subdiagonal elements.
			int m = n - 2;
			while (m >= l) {
				// p, q and r are the start of the first column of the double-shifted product, from
				// which the reflection at row m is built. Both shifts enter through x, y and w, so
				// a complex pair needs no complex arithmetic.
				z = h(m, m);
				r = x - z;
				s = y - z;
				p = (r * s - w) / h(m + 1, m) + h(m, m + 1);
				q = h(m + 1, m + 1) - z - r - s;
				r = h(m + 2, m + 1);
				s = std::fabs(p) + std::fabs(q) + std::fabs(r);
				p = p / s;
				q = q / s;
				r = r / s;
				// At the top of the block there is no coupling above to test, and for l = 0 the
				// next test would read column -1.
				if (m == l) {
					break;
				}
				if (std::fabs(h(m, m - 1)) * (std::fabs(q) + std::fabs(r)) <
				    eps * (std::fabs(p) * (std::fabs(h(m - 1, m - 1)) + std::fabs(z) + std::fabs(h(m + 1, m + 1))))) {
					break;
				}
				m--;
			}

			// Clears what earlier steps or the Hessenberg reduction left below the subdiagonal,
			// since the sweep reads these places as part of its bulge.
			for (int i = m + 2; i <= n; i++) {
				h(i, i - 2) = 0.0f;
				if (i > m + 2) {
					h(i, i - 3) = 0.0f;
				}
			}

			// Double QR step over rows l .. n and columns m .. n.
			for (int k = m; k <= n - 1; k++) {
				// The last reflection of a sweep spans two rows instead of three, so the third
				// component is dropped and row k + 2 is not touched.
				const bool notlast = k != n - 1;
				if (k != m) {
					p = h(k, k - 1);
					q = h(k + 1, k - 1);
					r = notlast ? h(k + 2, k - 1) : 0.0f;
					x = std::fabs(p) + std::fabs(q) + std::fabs(r);
					if (x == 0.0f) {
						continue;
					}
					p = p / x;
					q = q / x;
					r = r / x;
				}
				s = std::sqrt(p * p + q * q + r * r);
				// s takes the sign of p, so the sum p + s below cannot cancel.
				if (p < 0.0f) {
					s = -s;
				}
				if (s == 0.0f) {
					continue;
				}
				if (k != m) {
					// p, q and r were divided by x above, and the factor is put back here. When
					// the sweep starts below the top of the block, the entry above only changes
					// sign with the reflection.
					h(k, k - 1) = -s * x;
				} else if (l != m) {
					h(k, k - 1) = -h(k, k - 1);
				}
				p = p + s;
				x = p / s;
				y = q / s;
				z = r / s;
				q = q / p;
				r = r / p;

				// Rows are updated out to the last column, and columns from row 0, beyond the
				// active block. The eigenvalues alone would not need this, but the
				// back-substitution needs the complete triangular form.
				for (int j = k; j < nn; j++) {
					p = h(k, j) + q * h(k + 1, j);
					if (notlast) {
						p = p + r * h(k + 2, j);
						h(k + 2, j) = h(k + 2, j) - p * z;
					}
					h(k, j) = h(k, j) - p * x;
					h(k + 1, j) = h(k + 1, j) - p * y;
				}
				for (int i = 0; i <= Min(n, k + 3); i++) {
					p = x * h(i, k) + y * h(i, k + 1);
					if (notlast) {
						p = p + z * h(i, k + 2);
						h(i, k + 2) = h(i, k + 2) - p * r;
					}
					h(i, k) = h(i, k) - p;
					h(i, k + 1) = h(i, k + 1) - p * q;
				}
				for (int i = low; i <= high; i++) {
					p = x * v(i, k) + y * v(i, k + 1);
					if (notlast) {
						p = p + z * v(i, k + 2);
						v(i, k + 2) = v(i, k + 2) - p * r;
					}
					v(i, k) = v(i, k) - p;
					v(i, k + 1) = v(i, k + 1) - p * q;
				}
			}
		}
	}

	// A zero matrix has zero eigenvalues, and the transformation already holds independent
	// eigenvectors. Returning here also keeps eps * norm from being a zero divisor below.
	if (norm == 0.0f) {
		return true;
	}

	// Back-substitution for the eigenvectors of the quasi-triangular form.
	for (n = nn - 1; n >= 0; n--) {
		// The eigenvalues are taken from d and e because the vectors are written over H, column by
		// column from the right; each vector reads only columns up to its own. A positive q needs
		// no work, as the pair was solved at its second column.
		p = d[n];
		q = e[n];

		if (q == 0.0f) {
			// Real vector.
			int l = n;
			h(n, n) = 1.0f;
			for (int i = n - 1; i >= 0; i--) {
				w = h(i, i) - p;
				r = 0.0f;
				for (int j = l; j <= n; j++) {
					r = r + h(i, j) * h(j, n);
				}
				// Row i is the lower row of a 2 x 2 block. Its pivot and sum are set aside, and
				// both unknowns are solved together at the next row up.
				if (e[i] < 0.0f) {
					z = w;
					s = r;
				} else {
					l = i;
					if (e[i] == 0.0f) {
						// A zero w comes from a repeated eigenvalue. Dividing by a tiny value
						// instead gives a large but finite component.
						h(i, n) = w != 0.0f ? -r / w : -r / (eps * norm);
					} else {
						x = h(i, i + 1);
						y = h(i + 1, i);
						q = (d[i] - p) * (d[i] - p) + e[i] * e[i];
						t = (x * s - z * r) / q;
						h(i, n) = t;
						// The second unknown can come from either row of the block; the row with
						// the larger coefficient is used for the division.
						if (std::fabs(x) > std::fabs(z)) {
							h(i + 1, n) = (-r - w * t) / x;
						} else {
							h(i + 1, n) = (-s - y * t) / z;
						}
					}
					t = std::fabs(h(i, n));
					// Scales the vector down once a component is so large that further products
					// could overflow. An eigenvector may be scaled freely.
					if ((eps * t) * t > 1.0f) {
						for (int j = i; j <= n; j++) {
							h(j, n) = h(j, n) / t;
						}
					}
				}
			}
		} else if (q < 0.0f) {
			// Complex vector; the last component is imaginary, so the block is triangular.
			int l = n - 1;
			// Column n - 1 takes the real parts and column n the imaginary parts of one vector,
			// with the last component fixed at 0 + 1i. It belongs to the eigenvalue with the
			// positive imaginary part, and its conjugate to the other. The larger off-diagonal
			// entry is used as divisor.
			if (std::fabs(h(n, n - 1)) > std::fabs(h(n - 1, n))) {
				h(n - 1, n - 1) = q / h(n, n - 1);
				h(n - 1, n) = -(h(n, n) - p) / h(n, n - 1);
			} else {
				float cr, ci;
				ComplexDivision(0.0f, -h(n - 1, n), h(n - 1, n - 1) - p, q, cr, ci);
				h(n - 1, n - 1) = cr;
				h(n - 1, n) = ci;
			}
			h(n, n - 1) = 0.0f;
			h(n, n) = 1.0f;
			for (int i = n - 2; i >= 0; i--) {
				float ra = 0.0f;
				float sa = 0.0f;
				for (int j = l; j <= n; j++) {
					ra = ra + h(i, j) * h(j, n - 1);
					sa = sa + h(i, j) * h(j, n);
				}
				w = h(i, i) - p;

				if (e[i] < 0.0f) {
					z = w;
					r = ra;
					s = sa;
				} else {
					l = i;
					float cr, ci;
					if (e[i] == 0.0f) {
						ComplexDivision(-ra, -sa, w, q, cr, ci);
						h(i, n - 1) = cr;
						h(i, n) = ci;
					} else {
						x = h(i, i + 1);
						y = h(i + 1, i);
						float vr = (d[i] - p) * (d[i] - p) + e[i] * e[i] - q * q;
						const float vi = (d[i] - p) * 2.0f * q;
						// A zero divisor arises when this block has the same eigenvalue pair. A
						// tiny value takes its place before ComplexDivision is called.
						if (vr == 0.0f && vi == 0.0f) {
							vr = eps * norm * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(z));
						}
						ComplexDivision(x * r - z * ra + q * sa, x * s - z * sa - q * ra, vr, vi, cr, ci);
						h(i, n - 1) = cr;
						h(i, n) = ci;
						if (std::fabs(x) > (std::fabs(z) + std::fabs(q))) {
							h(i + 1, n - 1) = (-ra - w * h(i, n - 1) + q * h(i, n)) / x;
							h(i + 1, n) = (-sa - w * h(i, n) - q * h(i, n - 1)) / x;
						} else {
							ComplexDivision(-r - y * h(i, n - 1), -s - y * h(i, n), z, q, cr, ci);
							h(i + 1, n - 1) = cr;
							h(i + 1, n) = ci;
						}
					}
					t = std::fmax(std::fabs(h(i, n - 1)), std::fabs(h(i, n)));
					if ((eps * t) * t > 1.0f) {
						for (int j = i; j <= n; j++) {
							h(j, n - 1) = h(j, n - 1) / t;
							h(j, n) = h(j, n) / t;
						}
					}
				}
			}
		}
	}

	// Back to the eigenvectors of the original matrix.
	for (int j = nn - 1; j >= low; j--) {
		// Multiplies the transformation by the triangular vectors in place. Column j needs columns
		// 0 to j only, so going from the last column down never reads one that was already
		// replaced.
		for (int i = low; i <= high; i++) {
			z = 0.0f;
			for (int k = low; k <= Min(j, high); k++) {
				z = z + v(i, k) * h(k, j);
			}
			v(i, j) = z;
		}
	}
	return true;
}

bool kaMatX::Eigen_Solve(kaVecX &realEigenValues, kaVecX &imaginaryEigenValues) {
	const int n = rowCount;
	if (!AllFinite(data, rowCount * columnCount)) {
		return false;
	}
	realEigenValues.SetSize(n);
	imaginaryEigenValues.SetSize(n);
	kaMatX H;
	// The iteration needs two matrices: H is consumed as the working copy while this one is
	// overwritten, first by the transformation and then by the eigenvectors. The matrix must be
	// square.
	H = *this;
	HessenbergReduction(H);
	return HessenbergToRealSchur(H, realEigenValues, imaginaryEigenValues);
}

void kaMatX::Eigen_SortIncreasing(kaVecX &eigenValues) {
	const int n = eigenValues.GetSize();
	// Selection sort that makes at most one swap per position, which matters because each swap
	// also exchanges two matrix columns to keep vectors beside their values. Imaginary parts held
	// in a second vector would not follow.
	for (int i = 0; i < n - 1; i++) {
		int k = i;
		for (int j = i + 1; j < n; j++) {
			if (eigenValues[j] < eigenValues[k]) {
				k = j;
			}
		}
		if (k == i) {
			continue;
		}
		const float t = eigenValues[i];
		eigenValues[i] = eigenValues[k];
		eigenValues[k] = t;
		for (int r = 0; r < rowCount; r++) {
			float *row = data + r * columnCount;
			const float c = row[i];
			row[i] = row[k];
			row[k] = c;
		}
	}
}

void kaMatX::Eigen_SortDecreasing(kaVecX &eigenValues) {
	const int n = eigenValues.GetSize();
	// Same scheme as the increasing sort with the comparison reversed; equal values cause no swap
	// of their own.
	for (int i = 0; i < n - 1; i++) {
		int k = i;
		for (int j = i + 1; j < n; j++) {
			if (eigenValues[j] > eigenValues[k]) {
				k = j;
			}
		}
		if (k == i) {
			continue;
		}
		const float t = eigenValues[i];
		eigenValues[i] = eigenValues[k];
		eigenValues[k] = t;
		for (int r = 0; r < rowCount; r++) {
			float *row = data + r * columnCount;
			const float c = row[i];
			row[i] = row[k];
			row[k] = c;
		}
	}
}

/*
==============================================================
	Generic determinant and inverse
==============================================================
*/

float kaMatX::DeterminantGeneric() const {
	const int n = rowCount;
	kaScratch<float> storage(n * n);
	kaScratch<int> index(n);
	kaMatX tmp(n, n, storage.Ptr());
	tmp = *this;
	float det;
	// The factorization works on a copy because it overwrites its input. When it fails, the
	// determinant is reported as 0.
	if (!tmp.LU_Factor(index.Ptr(), &det)) {
		return 0.0f;
	}
	return det;
}

bool kaMatX::InverseSelfGeneric() {
	const int n = rowCount;
	kaScratch<float> storage(n * n);
	kaScratch<int> index(n);
	kaMatX tmp(n, n, storage.Ptr());
	tmp = *this;
	// A failed factorization leaves this matrix unchanged. After that the factors live in tmp, so
	// the columns of the inverse can be written straight over the old entries.
	if (!tmp.LU_Factor(index.Ptr())) {
		return false;
	}
	kaScratch<float> xs(n);
	kaScratch<float> bs(n);
	kaVecX x(n, xs.Ptr());
	kaVecX b(n, bs.Ptr());
	SIMDProcessor->Zero16(b.ToFloatPtr(), n);
	for (int i = 0; i < n; i++) {
		b[i] = 1.0f;
		tmp.LU_Solve(x, b, index.Ptr());
		for (int j = 0; j < n; j++) {
			data[j * columnCount + i] = x[j];
		}
		b[i] = 0.0f;
	}
	return true;
}

/*
==============================================================
	Singular value decomposition
==============================================================
*/

float kaMatX::Pythag(float a, float b) {
	// Length of (a, b) without squaring either, so large inputs do not overflow on the way. For
	// (3, 4) the ratio is 0.75 and the result 4 * sqrt(1.5625) = 5. The zero test catches both
	// being zero, which would otherwise divide 0 by 0.
	const float at = std::fabs(a);
	const float bt = std::fabs(b);
	if (at > bt) {
		const double ratio = static_cast<double>(bt) / at;
		return at * std::sqrt(static_cast<float>(1.0 + ratio * ratio));
	}
	if (bt == 0.0f) {
		return 0.0f;
	}
	const double ratio = static_cast<double>(at) / bt;
	return bt * std::sqrt(static_cast<float>(1.0 + ratio * ratio));
}

void kaMatX::SVD_BiDiag(kaVecX &w, kaVecX &sup, float &norm) {
	// Reduces the matrix to bidiagonal form with alternating column and row reflections: w
	// receives the diagonal, sup[i] the entry above w[i]. The reflection vectors stay in the
	// matrix for SVD_InitialWV, and norm becomes the yardstick for negligible values.
	const int m = rowCount;
	const int n = columnCount;
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };
	double g = 0.0;
	double s = 0.0;
	double scale = 0.0;
	norm = 0.0f;

	for (int i = 0; i < n; i++) {
		const int l = i + 1;
		// The row reflection of the previous step produced this value. It is stored only now
		// because that step used sup from l onward as scratch space; sup[0] comes out as 0.
		sup[i] = static_cast<float>(scale * g);
		g = s = scale = 0.0;
		if (i < m) {
			for (int k = i; k < m; k++) {
				scale += std::fabs(a(k, i));
			}
			if (scale != 0.0) {
				for (int k = i; k < m; k++) {
					a(k, i) = static_cast<float>(a(k, i) / scale);
					s += static_cast<double>(a(k, i)) * a(k, i);
				}
				const double f = a(i, i);
				// The sign opposite to f avoids cancellation in f - g and makes h negative, so the
				// division by h below is defined. As a result w can hold negative values until
				// SVD_Factor flips them.
				g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
				const double h = f * g - s;
				a(i, i) = static_cast<float>(f - g);
				if (i != n - 1) {
					for (int j = l; j < n; j++) {
						double sum = 0.0;
						for (int k = i; k < m; k++) {
							sum += static_cast<double>(a(k, i)) * a(k, j);
						}
						const double t = sum / h;
						for (int k = i; k < m; k++) {
							a(k, j) = static_cast<float>(a(k, j) + t * a(k, i));
						}
					}
				}
				for (int k = i; k < m; k++) {
					a(k, i) = static_cast<float>(a(k, i) * scale);
				}
			}
		}
		w[i] = static_cast<float>(scale * g);
		g = s = scale = 0.0;
		if (i < m && i != n - 1) {
			for (int k = l; k < n; k++) {
				scale += std::fabs(a(i, k));
			}
			if (scale != 0.0) {
				for (int k = l; k < n; k++) {
					a(i, k) = static_cast<float>(a(i, k) / scale);
					s += static_cast<double>(a(i, k)) * a(i, k);
				}
				const double f = a(i, l);
				g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
				const double h = 1.0 / (f * g - s);
				a(i, l) = static_cast<float>(f - g);
				for (int k = l; k < n; k++) {
					sup[k] = static_cast<float>(a(i, k) * h);
				}
				if (i != m - 1) {
					for (int j = l; j < m; j++) {
						double sum = 0.0;
						for (int k = l; k < n; k++) {
							sum += static_cast<double>(a(j, k)) * a(i, k);
						}
						for (int k = l; k < n; k++) {
							a(j, k) = static_cast<float>(a(j, k) + sum * sup[k]);
						}
					}
				}
				for (int k = l; k < n; k++) {
					a(i, k) = static_cast<float>(a(i, k) * scale);
				}
			}
		}
		norm = std::fmax(norm, std::fabs(w[i]) + std::fabs(sup[i]));
	}
}

void kaMatX::SVD_InitialWV(kaVecX &w, kaMatX &V, kaVecX &sup) {
	const int m = rowCount;
	const int n = columnCount;
	auto a = [this](int i, int j) -> float & { return data[i * columnCount + j]; };

	// Right-hand transformations into V.
	double g = 0.0;
	// Builds V from the row reflections, last one first. This has to come before the second loop,
	// which clears the row entries those reflections are stored in. At step i, g is sup[i + 1].
	for (int i = n - 1; i >= 0; i--) {
		const int l = i + 1;
		if (i < n - 1) {
			if (g != 0.0) {
				for (int j = l; j < n; j++) {
					// Dividing twice avoids forming a product that could underflow.
					V(j, i) = static_cast<float>((static_cast<double>(a(i, j)) / a(i, l)) / g);
				}
				for (int j = l; j < n; j++) {
					double sum = 0.0;
					for (int k = l; k < n; k++) {
						sum += static_cast<double>(a(i, k)) * V(k, j);
					}
					for (int k = l; k < n; k++) {
						V(k, j) = static_cast<float>(V(k, j) + sum * V(k, i));
					}
				}
			}
			for (int j = l; j < n; j++) {
				V(i, j) = V(j, i) = 0.0f;
			}
		}
		V(i, i) = 1.0f;
		g = sup[i];
	}

	// Left-hand transformations: the matrix becomes U.
	for (int i = n - 1; i >= 0; i--) {
		const int l = i + 1;
		g = w[i];
		for (int j = l; j < n; j++) {
			a(i, j) = 0.0f;
		}
		if (g != 0.0) {
			g = 1.0 / g;
			if (i != n - 1) {
				for (int j = l; j < n; j++) {
					double sum = 0.0;
					for (int k = l; k < m; k++) {
						sum += static_cast<double>(a(k, i)) * a(k, j);
					}
					const double t = (sum / a(i, i)) * g;
					for (int k = i; k < m; k++) {
						a(k, j) = static_cast<float>(a(k, j) + t * a(k, i));
					}
				}
			}
			for (int j = i; j < m; j++) {
				a(j, i) = static_cast<float>(a(j, i) * g);
			}
		} else {
			// A zero diagonal value means no usable reflection, so the column is reduced to the
			// unit vector once 1 is added below.
			for (int j = i; j < m; j++) {
				a(j, i) = 0.0f;
			}
		}
		a(i, i) += 1.0f;
	}
}

// Factors the matrix into U * diag(w) * V^T, with U replacing it and V not transposed. Singular
// values end up non-negative but unsorted. Too few rows or a non-finite entry returns false before
// anything is written; a failure to converge leaves all three partly computed.
bool kaMatX::SVD_Factor(kaVecX &w, kaMatX &V) {
	const int m = rowCount;
	const int n = columnCount;
	if (m < n || !AllFinite(data, m * n)) {
		return false;
	}
	auto u = [this](int i, int j) -> float & { return data[i * columnCount + j]; };

	kaScratch<float> supStorage(n);
	kaVecX sup(n, supStorage.Ptr());
	sup.Zero();
	w.Zero(n);
	V.Zero(n, n);

	float norm;
	SVD_BiDiag(w, sup, norm);
	SVD_InitialWV(w, V, sup);

	for (int k = n - 1; k >= 0; k--) {
		for (int its = 1;; its++) {
			// Split: find the top l of the unreduced block ending at k. sup[0] is 0, so the
			// scan ends at l = 0 even when norm is not finite.
			bool cancel = true;
			int l = k;
			for (; l > 0; l--) {
				// Adding to norm in float tells whether a value is too small to matter. A
				// negligible sup[l] already separates the block, whereas a negligible w[l - 1]
				// leaves sup[l] to be removed first.
				if (static_cast<float>(std::fabs(sup[l]) + norm) == norm) {
					cancel = false;
					break;
				}
				if (static_cast<float>(std::fabs(w[l - 1]) + norm) == norm) {
					break;
				}
			}
			if (l == 0) {
				cancel = false;
			}
			if (cancel) {
				// w[l - 1] is negligible: chase sup[l] out of the block. Each rotation leaves
				// c * sup[i] behind as the next coupling, and the chase ends once the bulge
				// is negligible.
				const int nm = l - 1;
				double c = 0.0;
				double s = 1.0;
				for (int i = l; i <= k; i++) {
					const double f = s * sup[i];
					sup[i] = static_cast<float>(c * sup[i]);
					if (static_cast<float>(std::fabs(f) + norm) == norm) {
						break;
					}
					const double g = w[i];
					double h = Pythag(static_cast<float>(f), static_cast<float>(g));
					w[i] = static_cast<float>(h);
					h = 1.0 / h;
					c = g * h;
					s = -f * h;
					for (int j = 0; j < m; j++) {
						const double y = u(j, nm);
						const double z = u(j, i);
						u(j, nm) = static_cast<float>(y * c + z * s);
						u(j, i) = static_cast<float>(z * c - y * s);
					}
				}
			}

			double z = w[k];
			// The block has shrunk to one value, which is final. A negative one is negated
			// together with its column of V, leaving the product unchanged.
			if (l == k) {
				if (z < 0.0) {
					w[k] = static_cast<float>(-z);
					for (int j = 0; j < n; j++) {
						V(j, k) = -V(j, k);
					}
				}
				break;
			}
			if (its >= 30) {
				return false;
			}

			// Shift from the bottom 2 x 2 minor.
			double x = w[l];
			const int nm = k - 1;
			double y = w[nm];
			double g = sup[nm];
			double h = sup[k];
			// This and the next two lines work out a shift that speeds up convergence at the
			// bottom of the block; the sum f + g is taken with matching signs so that it cannot
			// vanish.
			double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
			g = std::fabs(f) > 1.0 ? std::fabs(f) * std::sqrt(1.0 + 1.0 / (f * f)) : std::sqrt(1.0 + f * f);
			f = ((x - z) * (x + z) + h * ((y / (f + (f >= 0.0 ? g : -g))) - h)) / x;

			double c = 1.0;
			double s = 1.0;
			// Each pass applies two rotations: the first acts on columns of V and creates an entry
			// below the diagonal, the second acts on columns of U and moves it one step further
			// down.
			for (int j = l; j <= nm; j++) {
				const int i = j + 1;
				g = sup[i];
				y = w[i];
				h = s * g;
				g = c * g;
				z = Pythag(static_cast<float>(f), static_cast<float>(h));
				sup[j] = static_cast<float>(z);
				c = f / z;
				s = h / z;
				f = x * c + g * s;
				g = g * c - x * s;
				h = y * s;
				y *= c;
				for (int r = 0; r < n; r++) {
					const double xv = V(r, j);
					const double zv = V(r, i);
					V(r, j) = static_cast<float>(xv * c + zv * s);
					V(r, i) = static_cast<float>(zv * c - xv * s);
				}
				z = Pythag(static_cast<float>(f), static_cast<float>(h));
				w[j] = static_cast<float>(z);
				// With z zero any rotation will do, so the c and s of the first rotation stay in
				// use instead of dividing by zero.
				if (z != 0.0) {
					c = f / z;
					s = h / z;
				}
				f = c * g + s * y;
				x = c * y - s * g;
				for (int r = 0; r < m; r++) {
					const double yu = u(r, j);
					const double zu = u(r, i);
					u(r, j) = static_cast<float>(yu * c + zu * s);
					u(r, i) = static_cast<float>(zu * c - yu * s);
				}
			}
			sup[l] = 0.0f;
			sup[k] = static_cast<float>(f);
			w[k] = static_cast<float>(x);
		}
	}
	return true;
}

// Computes V * diag(1/w) * U^T * b, which gives a least-squares solution when there are more rows
// than columns. Terms whose singular value is under the cutoff are dropped. The cutoff is
// absolute, so the scale of the matrix affects what counts as zero. x must already hold n entries.
void kaMatX::SVD_Solve(kaVecX &x, const kaVecX &b, const kaVecX &w, const kaMatX &V) const {
	const int m = rowCount;
	const int n = columnCount;
	kaScratch<float> t(n);
	for (int i = 0; i < n; i++) {
		double sum = 0.0;
		if (w[i] >= SVD_CUTOFF) {
			for (int j = 0; j < m; j++) {
				sum += static_cast<double>(data[j * columnCount + i]) * b[j];
			}
			sum /= w[i];
		}
		t[i] = static_cast<float>(sum);
	}
	for (int i = 0; i < n; i++) {
		double sum = 0.0;
		for (int j = 0; j < n; j++) {
			sum += static_cast<double>(V(i, j)) * t[j];
		}
		x[i] = static_cast<float>(sum);
	}
}

void kaMatX::SVD_Inverse(kaMatX &inv, const kaVecX &w, const kaMatX &V) const {
	const int m = rowCount;
	const int n = columnCount;
	kaMatX scaled;
	scaled = V;
	for (int i = 0; i < n; i++) {
		// A dropped value contributes 0 instead of a huge reciprocal, so a rank-deficient matrix
		// gets a pseudo-inverse.
		const float scale = w[i] < SVD_CUTOFF ? 0.0f : static_cast<float>(1.0 / w[i]);
		for (int j = 0; j < n; j++) {
			scaled(j, i) *= scale;
		}
	}
	// Sized here so a wrongly sized destination cannot be written past its end.
	inv.SetSize(n, m);
	// Multiplies the scaled V by the transpose of U, so an m x n matrix yields an n x m result. U
	// is still read here, which is why inv must be a different matrix.
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < m; j++) {
			double sum = 0.0;
			for (int k = 0; k < n; k++) {
				sum += static_cast<double>(scaled(i, k)) * data[j * columnCount + k];
			}
			inv(i, j) = static_cast<float>(sum);
		}
	}
}

void kaMatX::SVD_MultiplyFactors(kaMatX &m, const kaVecX &w, const kaMatX &V) const {
	const int rows = V.GetNumRows();
	m.SetSize(rowCount, rows);
	for (int r = 0; r < rowCount; r++) {
		const float *u = data + r * columnCount;
		for (int i = 0; i < rows; i++) {
			double sum = 0.0;
			for (int j = 0; j < columnCount; j++) {
				// Skips the same small values as the solve, so the rebuilt matrix can differ
				// slightly from the one that was factored.
				if (w[j] >= SVD_CUTOFF) {
					sum += static_cast<double>(u[j]) * w[j] * V(i, j);
				}
			}
			m(r, i) = static_cast<float>(sum);
		}
	}
}
