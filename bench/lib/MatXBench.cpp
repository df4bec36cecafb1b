// The factorisations and products of kaMatX beside OpenBLAS/LAPACK and Eigen, and the generic processor's variable-size matrix kernels beside plain loops over the same data,
// and the in-place LDL' factorisation beside Eigen's LDLT of the same matrix.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <Eigen/Dense>
#include <cblas.h>
#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "NearFloats.h"
#include "lib/math/MatX.h"
#include "lib/math/VecX.h"
#include "lib/math/simd/SIMD.h"
#include "lib/math/simd/SIMD_Generic.h"

extern "C" {
// These are Fortran routines: arguments go by address, matrices are read column by column, and
// info comes back as 0 on success. The factors replace the input matrix.
void sgetrf_(const int *m, const int *n, float *a, const int *lda, int *ipiv, int *info);
void spotrf_(const char *uplo, const int *n, float *a, const int *lda, int *info);
}

namespace {

using benchMatrix::Near;

// Row-major a (rows x inner) times b (inner x columns), in double.
std::vector<float> Product(const float *a, const float *b, const int rows, const int inner, const int columns) {
	// With columns set to 1 the same function gives a matrix times vector product, which is how
	// the MultiplyVecX benchmarks use it.
	std::vector<float> c(static_cast<size_t>(rows * columns));
	for (int i = 0; i < rows; i++) {
		for (int j = 0; j < columns; j++) {
			double sum = 0.0;
			for (int k = 0; k < inner; k++) {
				// One cast is enough to carry out the multiplication in double, where the product
				// of two floats is exact. Rounding to float happens once, after the whole sum.
				sum += static_cast<double>(a[i * inner + k]) * b[k * columns + j];
			}
			c[i * columns + j] = static_cast<float>(sum);
		}
	}
	return c;
}

// L D L' from an in-place row-major factorisation: unit L below the diagonal, D on it.
std::vector<float> LDLTProduct(const float *f, const int n) {
	std::vector<float> m(static_cast<size_t>(n * n));
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			double sum = 0.0;
			// L is zero above its diagonal, so terms past the smaller index vanish. Nothing above
			// the diagonal of f is read, and leftovers there do no harm.
			for (int k = 0; k <= std::min(i, j); k++) {
				// The diagonal slot holds D, so L's implied 1 has to be put in by hand. Element
				// (2, 0) has the single term f[2 * n] * f[0] * 1.
				const double li = k == i ? 1.0 : f[i * n + k];
				const double lj = k == j ? 1.0 : f[j * n + k];
				sum += li * f[k * n + k] * lj;
			}
			m[i * n + j] = static_cast<float>(sum);
		}
	}
	return m;
}

// L U from LAPACK's in-place column-major factorisation, with its row swaps undone (ipiv counts
// from 1): the column-major matrix that was factored.
std::vector<float> LapackLUProduct(const float *f, const int *ipiv, const int n) {
	std::vector<float> m(static_cast<size_t>(n * n));
	for (int r = 0; r < n; r++) {
		for (int c = 0; c < n; c++) {
			double sum = 0.0;
			for (int k = 0; k <= std::min(r, c); k++) {
				// In column-major order f[k * n + r] is row r, column k of L, and f[c * n + k] is
				// row k, column c of U. The diagonal belongs to U, so L's 1 is supplied here.
				sum += (k == r ? 1.0 : f[k * n + r]) * f[c * n + k];
			}
			m[c * n + r] = static_cast<float>(sum);
		}
	}
	// The swaps were made from the first row down, so they are undone from the last up. With ipiv
	// = { 3, 3, 3 }, row 2 stays, then rows 1 and 2 change places, then rows 0 and 2.
	for (int i = n - 1; i >= 0; i--) {
		const int j = ipiv[i] - 1;
		// The j != i test skips the loop altogether when a row was its own pivot.
		for (int c = 0; c < n && j != i; c++) {
			std::swap(m[c * n + i], m[c * n + j]);
		}
	}
	return m;
}

// U' U from LAPACK's in-place column-major upper factor.
std::vector<float> LapackCholeskyProduct(const float *f, const int n) {
	std::vector<float> m(static_cast<size_t>(n * n));
	for (int r = 0; r < n; r++) {
		for (int c = 0; c < n; c++) {
			double sum = 0.0;
			for (int k = 0; k <= std::min(r, c); k++) {
				// Both factors come from columns r and c at or above the diagonal. The lower
				// triangle, which the factorisation leaves alone, is not read.
				sum += static_cast<double>(f[r * n + k]) * f[c * n + k];
			}
			m[c * n + r] = static_cast<float>(sum);
		}
	}
	return m;
}

void MultiplyVecX_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	// The generic processor is used directly as an object, so this benchmark needs no kaSIMD::Init
	// and does not depend on which processor SIMDProcessor points to.
	kaSIMD_Generic generic;
	kaMatX m;
	// The arguments match those in MultiplyVecX_PlainLoop, so both work on the same matrix and
	// vector. Setup and check run again whenever the library enters the function, outside the
	// timed loop.
	m.Random(n, n, 1, -1.0f, 1.0f);
	kaVecX v, dst(n);
	v.Random(n, 2, -1.0f, 1.0f);
	generic.MatX_MultiplyVecX(dst, m, v);
	if (!BenchRequire(state, Near(dst.ToFloatPtr(), Product(m.ToFloatPtr(), v.ToFloatPtr(), n, n, 1).data(), n),
					  "the generic product differs from the exact one")) {
		return;
	}
	for (auto _ : state) {
		generic.MatX_MultiplyVecX(dst, m, v);
		benchmark::DoNotOptimize(dst.ToFloatPtr());
		// Together with DoNotOptimize on the pointer, this makes the compiler treat the result as
		// read, so the stores of each pass must take place.
		benchmark::ClobberMemory();
	}
	// An item is one multiply-add: a pass with n = 16 counts as 256.
	state.SetItemsProcessed(state.iterations() * n * n);
}

// Textbook row-major n x n matrix times vector.
inline void PlainMultiplyVec(const float *mp, const float *vp, float *dp, const int n) {
	for (int i = 0; i < n; i++) {
		// The sum is kept in single precision, unlike in Product, since this is the code being
		// timed. dp must not overlap vp, because rows are stored while later rows still need the
		// whole vector.
		float sum = 0.0f;
		for (int j = 0; j < n; j++) {
			sum += mp[i * n + j] * vp[j];
		}
		dp[i] = sum;
	}
}

void MultiplyVecX_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX m;
	m.Random(n, n, 1, -1.0f, 1.0f);
	kaVecX v, dst(n);
	v.Random(n, 2, -1.0f, 1.0f);
	// The timed loop once, before timing.
	{
		// The check and the timed loop call the same inline function, so what is verified is what
		// gets measured.
		const float *mp = m.ToFloatPtr();
		const float *vp = v.ToFloatPtr();
		float *dp = dst.ToFloatPtr();
		PlainMultiplyVec(mp, vp, dp, n);
		if (!BenchRequire(state, Near(dp, Product(mp, vp, n, n, 1).data(), n), "the plain loop's product differs from the exact one")) {
			return;
		}
	}
	for (auto _ : state) {
		const float *mp = m.ToFloatPtr();
		const float *vp = v.ToFloatPtr();
		float *dp = dst.ToFloatPtr();
		PlainMultiplyVec(mp, vp, dp, n);
		benchmark::DoNotOptimize(dp);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n * n);
}

// Symmetric and strongly diagonal, so no method needs pivoting.
void MakeSPD(kaMatX &m, int n) {
	kaMatX b;
	// Fixed arguments give each Cholesky and LDL' benchmark the same matrix for a given n.
	b.Random(n, n, 3, -1.0f, 1.0f);
	m.SetSize(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			// The result is B B' + n I. B B' has no negative eigenvalues, so adding n to the
			// diagonal keeps them all at n or above, and the pivots stay well away from zero.
			float sum = i == j ? static_cast<float>(n) : 0.0f;
			for (int k = 0; k < n; k++) {
				sum += b(i, k) * b(j, k);
			}
			m(i, j) = sum;
		}
	}
}

void LDLTFactor_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaSIMD_Generic generic;
	kaMatX original, work(n, n);
	MakeSPD(original, n);
	kaVecX recip(n);
	// The factorisation works in place, so original is kept untouched, both as the reference for
	// the check and as the source for each later pass.
	std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
	const bool factored = generic.MatX_LDLTFactor(work, recip, n);
	// The product does not involve recip, so its first and last entries are tested separately:
	// each has to be the inverse of the D value on the diagonal of work.
	if (!BenchRequire(state, factored && Near(LDLTProduct(work.ToFloatPtr(), n).data(), original.ToFloatPtr(), n * n) &&
								 std::fabs(recip[0] * work(0, 0) - 1.0f) < 1e-5f && std::fabs(recip[n - 1] * work(n - 1, n - 1) - 1.0f) < 1e-5f,
					  "the generic LDL' factors do not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		// The copy has to be timed too, as the previous pass left factors in work. For n = 64 it
		// moves 4096 floats, against roughly 64 * 64 * 64 / 6 = 43700 multiply-adds in the
		// factorisation.
		std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
		benchmark::DoNotOptimize(generic.MatX_LDLTFactor(work, recip, n));
		benchmark::ClobberMemory();
	}
}

// Textbook row-by-row LDL' in single precision, in place; v is scratch of n floats.
inline void PlainLDLT(float *a, float *recip, float *v, const int n) {
	// For the matrix 4 2 / 2 3, row 0 gives D = 4 and L = 2 * 0.25 = 0.5. Row 1 then has v[0] =
	// 0.5 * 4 = 2 and D = 3 - 0.5 * 2 = 2. Only the diagonal and the part below it are read or
	// written.
	for (int i = 0; i < n; i++) {
		float d = a[i * n + i];
		for (int k = 0; k < i; k++) {
			// v[k] holds L(i, k) * D(k). It is stored because the column update below needs the
			// same products for each later row.
			v[k] = a[i * n + k] * a[k * n + k];
			d -= a[i * n + k] * v[k];
		}
		a[i * n + i] = d;
		// There is no pivoting and no test for zero, so the input must keep d away from zero, as
		// the matrices from MakeSPD do.
		recip[i] = 1.0f / d;
		for (int j = i + 1; j < n; j++) {
			float s = a[j * n + i];
			for (int k = 0; k < i; k++) {
				s -= a[j * n + k] * v[k];
			}
			a[j * n + i] = s * recip[i];
		}
	}
}

void LDLTFactor_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX original, work(n, n);
	MakeSPD(original, n);
	// Scratch and reciprocals are allocated once, outside the timed loop.
	std::vector<float> recip(n), v(n);
	// The timed loop once, before timing.
	{
		std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
		float *a = work.ToFloatPtr();
		PlainLDLT(a, recip.data(), v.data(), n);
		if (!BenchRequire(state, Near(LDLTProduct(a, n).data(), original.ToFloatPtr(), n * n),
						  "the plain loop's LDL' factors do not give back the matrix")) {
			return;
		}
	}
	for (auto _ : state) {
		std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
		float *a = work.ToFloatPtr();
		PlainLDLT(a, recip.data(), v.data(), n);
		benchmark::DoNotOptimize(a);
		benchmark::ClobberMemory();
	}
}

void LDLTFactor_Eigen(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX original;
	MakeSPD(original, n);
	// The map reads kaMatX's row-major data and the assignment copies it into Eigen's default
	// column-major layout, so the conversion is not timed.
	const Eigen::MatrixXf a = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
		original.ToFloatPtr(), n, n);
	// Passing the size reserves the storage up front, so compute need not allocate it during
	// timing.
	Eigen::LDLT<Eigen::MatrixXf> ldlt(n);
	ldlt.compute(a);
	// Eigen's LDLT pivots, and reconstructedMatrix undoes that as well. Both matrices are
	// column-major, so their data can be compared element by element.
	const Eigen::MatrixXf back = ldlt.reconstructedMatrix();
	if (!BenchRequire(state, ldlt.info() == Eigen::Success && Near(back.data(), a.data(), n * n),
					  "Eigen's LDLT does not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		ldlt.compute(a);
		benchmark::DoNotOptimize(ldlt.vectorD().data());
		benchmark::ClobberMemory();
	}
}

using RowMajorXf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

void Multiply_Ours(benchmark::State &state) {
	// The product goes through the shared SIMDProcessor, so Init has to come before its first use.
	kaSIMD::Init();
	const int n = static_cast<int>(state.range(0));
	kaMatX a, b, c(n, n);
	a.Random(n, n, 1, -1.0f, 1.0f);
	b.Random(n, n, 2, -1.0f, 1.0f);
	// The exact product is made once from the inputs, which the multiplication does not change, so
	// no copy is needed in the timed loop.
	const std::vector<float> exact = Product(a.ToFloatPtr(), b.ToFloatPtr(), n, n, n);
	SIMDProcessor->MatX_MultiplyMatX(c, a, b);
	if (!BenchRequire(state, Near(c.ToFloatPtr(), exact.data(), n * n), "our product differs from the exact one")) {
		return;
	}
	for (auto _ : state) {
		SIMDProcessor->MatX_MultiplyMatX(c, a, b);
		benchmark::DoNotOptimize(c.ToFloatPtr());
		benchmark::ClobberMemory();
	}
}

void Multiply_OpenBLAS(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX a, b, c(n, n);
	a.Random(n, n, 1, -1.0f, 1.0f);
	b.Random(n, n, 2, -1.0f, 1.0f);
	const std::vector<float> exact = Product(a.ToFloatPtr(), b.ToFloatPtr(), n, n, n);
	// The leading dimensions equal n because the rows lie next to each other. With a beta of 0 the
	// old contents of c do not enter the result.
	cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.ToFloatPtr(), n, b.ToFloatPtr(), n, 0.0f, c.ToFloatPtr(), n);
	if (!BenchRequire(state, Near(c.ToFloatPtr(), exact.data(), n * n), "OpenBLAS's product differs from the exact one")) {
		return;
	}
	for (auto _ : state) {
		cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.ToFloatPtr(), n, b.ToFloatPtr(), n, 0.0f, c.ToFloatPtr(), n);
		benchmark::DoNotOptimize(c.ToFloatPtr());
		benchmark::ClobberMemory();
	}
}

void Multiply_Eigen(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX ka, kb;
	ka.Random(n, n, 1, -1.0f, 1.0f);
	kb.Random(n, n, 2, -1.0f, 1.0f);
	const RowMajorXf a = Eigen::Map<const RowMajorXf>(ka.ToFloatPtr(), n, n);
	const RowMajorXf b = Eigen::Map<const RowMajorXf>(kb.ToFloatPtr(), n, n);
	RowMajorXf c(n, n);
	const std::vector<float> exact = Product(ka.ToFloatPtr(), kb.ToFloatPtr(), n, n, n);
	// noalias lets Eigen write straight into c without a temporary. This holds because c is
	// neither a nor b.
	c.noalias() = a * b;
	if (!BenchRequire(state, Near(c.data(), exact.data(), n * n), "Eigen's product differs from the exact one")) {
		return;
	}
	for (auto _ : state) {
		c.noalias() = a * b;
		benchmark::DoNotOptimize(c.data());
		benchmark::ClobberMemory();
	}
}

void LU_Ours(benchmark::State &state) {
	kaSIMD::Init();
	const int n = static_cast<int>(state.range(0));
	kaMatX original, work(n, n);
	original.Random(n, n, 3, -1.0f, 1.0f);
	std::vector<int> index(n);
	std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
	kaMatX back;
	const bool factored = work.LU_Factor(index.data());
	// The factors are multiplied out only after a successful factorisation. Otherwise back stays
	// empty, and the row count test below keeps Near from reading it.
	if (factored) {
		work.LU_MultiplyFactors(back, index.data());
	}
	if (!BenchRequire(state, factored && back.GetNumRows() == n && Near(back.ToFloatPtr(), original.ToFloatPtr(), n * n),
					  "our LU factors do not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		// LU_Factor overwrites work, so each pass starts from a fresh copy, and the time includes
		// that copy.
		std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
		benchmark::DoNotOptimize(work.LU_Factor(index.data()));
		benchmark::ClobberMemory();
	}
}

void LU_Lapack(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX original, work(n, n);
	original.Random(n, n, 3, -1.0f, 1.0f);
	std::vector<int> ipiv(n);
	int info = 0;
	std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
	// LAPACK reads the row-major data as the transpose. LapackLUProduct rebuilds it in the same
	// reading, so the result can be compared with original as it lies in memory.
	sgetrf_(&n, &n, work.ToFloatPtr(), &n, ipiv.data(), &info);
	if (!BenchRequire(state, info == 0 && Near(LapackLUProduct(work.ToFloatPtr(), ipiv.data(), n).data(), original.ToFloatPtr(), n * n),
					  "LAPACK's LU factors do not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
		sgetrf_(&n, &n, work.ToFloatPtr(), &n, ipiv.data(), &info);
		benchmark::DoNotOptimize(info);
		benchmark::ClobberMemory();
	}
}

void LU_Eigen(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX original;
	original.Random(n, n, 3, -1.0f, 1.0f);
	const RowMajorXf a = Eigen::Map<const RowMajorXf>(original.ToFloatPtr(), n, n);
	Eigen::PartialPivLU<RowMajorXf> lu(n);
	lu.compute(a);
	// reconstructedMatrix undoes the row permutation too, so it is compared with a itself and not
	// with a reordered copy.
	const RowMajorXf back = lu.reconstructedMatrix();
	if (!BenchRequire(state, Near(back.data(), a.data(), n * n), "Eigen's LU does not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		lu.compute(a);
		benchmark::DoNotOptimize(lu.matrixLU().data());
		benchmark::ClobberMemory();
	}
}

void Cholesky_Ours(benchmark::State &state) {
	kaSIMD::Init();
	const int n = static_cast<int>(state.range(0));
	kaMatX original, work(n, n);
	MakeSPD(original, n);
	std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
	kaMatX back;
	const bool factored = work.Cholesky_Factor();
	// Success is tested before the factor is multiplied out, in the same order as in LU_Ours.
	if (factored) {
		work.Cholesky_MultiplyFactors(back);
	}
	if (!BenchRequire(state, factored && back.GetNumRows() == n && Near(back.ToFloatPtr(), original.ToFloatPtr(), n * n),
					  "our Cholesky factor does not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
		benchmark::DoNotOptimize(work.Cholesky_Factor());
		benchmark::ClobberMemory();
	}
}

void Cholesky_Lapack(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX original, work(n, n);
	MakeSPD(original, n);
	// The upper triangle is what LapackCholeskyProduct reads, so the two must agree. The matrix is
	// symmetric, so reading it by columns or by rows makes no difference.
	const char uplo = 'U';
	int info = 0;
	std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
	spotrf_(&uplo, &n, work.ToFloatPtr(), &n, &info);
	if (!BenchRequire(state, info == 0 && Near(LapackCholeskyProduct(work.ToFloatPtr(), n).data(), original.ToFloatPtr(), n * n),
					  "LAPACK's Cholesky factor does not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
		spotrf_(&uplo, &n, work.ToFloatPtr(), &n, &info);
		benchmark::DoNotOptimize(info);
		benchmark::ClobberMemory();
	}
}

void Cholesky_Eigen(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX original;
	MakeSPD(original, n);
	// The copy into column-major order is made before timing; compute leaves a unchanged, so the
	// loop can pass it again.
	const Eigen::MatrixXf a = Eigen::Map<const RowMajorXf>(original.ToFloatPtr(), n, n);
	Eigen::LLT<Eigen::MatrixXf> llt(n);
	llt.compute(a);
	const Eigen::MatrixXf back = llt.reconstructedMatrix();
	if (!BenchRequire(state, llt.info() == Eigen::Success && Near(back.data(), a.data(), n * n),
					  "Eigen's LLT does not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		llt.compute(a);
		benchmark::DoNotOptimize(llt.matrixLLT().data());
		benchmark::ClobberMemory();
	}
}

} // namespace

// The text begins with an arrow and so has to follow a registration directly. It gives each
// contender the same four sizes, which reach the function as state.range(0).
#define VELMOR_MATX_SIZES ->Arg(6)->Arg(16)->Arg(32)->Arg(64)
// The part before the slash groups the contenders for one operation, and the library appends the
// size, as in MatX_Multiply/ours/16.
BENCHMARK(Multiply_Ours)->Name("MatX_Multiply/ours")VELMOR_MATX_SIZES;
BENCHMARK(Multiply_OpenBLAS)->Name("MatX_Multiply/OpenBLAS sgemm")VELMOR_MATX_SIZES;
BENCHMARK(Multiply_Eigen)->Name("MatX_Multiply/Eigen")VELMOR_MATX_SIZES;
BENCHMARK(LU_Ours)->Name("MatX_LU/ours")VELMOR_MATX_SIZES;
BENCHMARK(LU_Lapack)->Name("MatX_LU/LAPACK sgetrf")VELMOR_MATX_SIZES;
BENCHMARK(LU_Eigen)->Name("MatX_LU/Eigen PartialPivLU")VELMOR_MATX_SIZES;
BENCHMARK(Cholesky_Ours)->Name("MatX_Cholesky/ours")VELMOR_MATX_SIZES;
BENCHMARK(Cholesky_Lapack)->Name("MatX_Cholesky/LAPACK spotrf")VELMOR_MATX_SIZES;
BENCHMARK(Cholesky_Eigen)->Name("MatX_Cholesky/Eigen LLT")VELMOR_MATX_SIZES;

// Size 4 is added here for the very small products, and both contenders take the same list so
// their rows pair up.
BENCHMARK(MultiplyVecX_Generic)->Name("MatX_MultiplyVecX/generic")->Arg(4)->Arg(6)->Arg(16)->Arg(64);
BENCHMARK(MultiplyVecX_PlainLoop)->Name("MatX_MultiplyVecX/plain loop")->Arg(4)->Arg(6)->Arg(16)->Arg(64);
BENCHMARK(LDLTFactor_Generic)->Name("MatX_LDLTFactor/generic")->Arg(6)->Arg(16)->Arg(64);
BENCHMARK(LDLTFactor_PlainLoop)->Name("MatX_LDLTFactor/plain loop")->Arg(6)->Arg(16)->Arg(64);
BENCHMARK(LDLTFactor_Eigen)->Name("MatX_LDLTFactor/Eigen LDLT")->Arg(6)->Arg(16)->Arg(64);
