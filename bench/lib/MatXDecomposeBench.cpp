// The singular value decomposition of kaMatX beside LAPACK's sgesvd (OpenBLAS) and Eigen's
// JacobiSVD and BDCSVD, all computing U, the singular values and V of the same square matrix.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "NearFloats.h"
#include "lib/math/MatX.h"
#include "lib/math/VecX.h"
#include "lib/math/simd/SIMD.h"

extern "C" {
void sgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, float *a, const int *lda, float *s,
             float *u, const int *ldu, float *vt, const int *ldvt, float *work, const int *lwork, int *info,
             size_t jobuLength, size_t jobvtLength);
}

namespace {

using RowMajorXf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

using benchMatrix::Near;

// The singular values of a square matrix, largest first, from LAPACK alone. Its column-major
// reading of the row-major data is the transpose, which has the same values.
std::vector<float> SingularValues(const kaMatX &m) {
	const int n = m.GetNumRows();
	std::vector<float> a(m.ToFloatPtr(), m.ToFloatPtr() + n * n), s(static_cast<size_t>(n));
	int lwork = -1;
	int info = 0;
	float query = 0.0f;
	float none = 0.0f;
	const int one = 1;
	sgesvd_("N", "N", &n, &n, a.data(), &n, s.data(), &none, &one, &none, &one, &query, &lwork, &info, 1, 1);
	lwork = static_cast<int>(query);
	std::vector<float> work(static_cast<size_t>(std::max(lwork, 1)));
	sgesvd_("N", "N", &n, &n, a.data(), &n, s.data(), &none, &one, &none, &one, work.data(), &lwork, &info, 1, 1);
	return info == 0 ? s : std::vector<float>();
}

// A decomposition is right when its singular values are LAPACK's and its factors multiply back to
// the matrix (both in whatever layout the caller gives, the values in any order).
bool DecompositionHolds(std::vector<float> values, const std::vector<float> &expected, const float *product, const float *source, int n) {
	std::sort(values.begin(), values.end(), std::greater<float>());
	return values.size() == expected.size() && !expected.empty() && Near(values.data(), expected.data(), n) &&
		   Near(product, source, n * n);
}

void SVD_Ours(benchmark::State &state) {
	kaSIMD::Init();
	const int n = static_cast<int>(state.range(0));
	kaMatX source, u, V;
	kaVecX w;
	source.Random(n, n, 1, -1.0f, 1.0f);
	{
		u = source;
		kaMatX product;
		const bool factored = u.SVD_Factor(w, V);
		if (factored) {
			u.SVD_MultiplyFactors(product, w, V);
		}
		const std::vector<float> values(w.ToFloatPtr(), w.ToFloatPtr() + w.GetSize());
		if (!BenchRequire(state, factored && product.GetNumRows() == n &&
									 DecompositionHolds(values, SingularValues(source), product.ToFloatPtr(), source.ToFloatPtr(), n),
						  "our SVD differs from LAPACK's values or does not give back the matrix")) {
			return;
		}
	}
	for (auto _ : state) {
		u = source;
		benchmark::DoNotOptimize(u.SVD_Factor(w, V));
		benchmark::ClobberMemory();
	}
}

void SVD_Lapack(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX source;
	source.Random(n, n, 1, -1.0f, 1.0f);
	// Row-major A read as column-major is A', whose decomposition costs the same.
	std::vector<float> a(static_cast<size_t>(n * n)), s(static_cast<size_t>(n)), u(static_cast<size_t>(n * n)),
		vt(static_cast<size_t>(n * n));
	int lwork = -1;
	int info = 0;
	float query = 0.0f;
	sgesvd_("A", "A", &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, &query, &lwork, &info, 1, 1);
	lwork = static_cast<int>(query);
	std::vector<float> work(static_cast<size_t>(lwork));
	std::copy(source.ToFloatPtr(), source.ToFloatPtr() + n * n, a.begin());
	sgesvd_("A", "A", &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(), &lwork, &info, 1, 1);
	// U S V' in the column-major reading gives back the data as it lies.
	std::vector<float> product(static_cast<size_t>(n * n));
	for (int r = 0; r < n; r++) {
		for (int c = 0; c < n; c++) {
			double sum = 0.0;
			for (int k = 0; k < n; k++) {
				sum += static_cast<double>(u[k * n + r]) * s[k] * vt[c * n + k];
			}
			product[c * n + r] = static_cast<float>(sum);
		}
	}
	if (!BenchRequire(state, info == 0 && DecompositionHolds(s, SingularValues(source), product.data(), source.ToFloatPtr(), n),
					  "LAPACK's SVD does not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		std::copy(source.ToFloatPtr(), source.ToFloatPtr() + n * n, a.begin());
		sgesvd_("A", "A", &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(), &lwork, &info, 1, 1);
		benchmark::DoNotOptimize(s.data());
		benchmark::ClobberMemory();
	}
}

template<class svd_t>
void SVD_Eigen(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX source;
	source.Random(n, n, 1, -1.0f, 1.0f);
	const RowMajorXf a = Eigen::Map<const RowMajorXf>(source.ToFloatPtr(), n, n);
	svd_t svd(n, n, Eigen::ComputeFullU | Eigen::ComputeFullV);
	svd.compute(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
	const RowMajorXf product = svd.matrixU() * svd.singularValues().asDiagonal() * svd.matrixV().transpose();
	const std::vector<float> values(svd.singularValues().data(), svd.singularValues().data() + svd.singularValues().size());
	if (!BenchRequire(state, DecompositionHolds(values, SingularValues(source), product.data(), a.data(), n),
					  "Eigen's SVD differs from LAPACK's values or does not give back the matrix")) {
		return;
	}
	for (auto _ : state) {
		svd.compute(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
		benchmark::DoNotOptimize(svd.singularValues().data());
		benchmark::ClobberMemory();
	}
}

} // namespace

#define VELMOR_SVD_SIZES ->Arg(6)->Arg(16)->Arg(32)->Arg(64)
BENCHMARK(SVD_Ours)->Name("MatX_SVD/ours")VELMOR_SVD_SIZES;
BENCHMARK(SVD_Lapack)->Name("MatX_SVD/LAPACK sgesvd")VELMOR_SVD_SIZES;
BENCHMARK(SVD_Eigen<Eigen::JacobiSVD<Eigen::MatrixXf>>)->Name("MatX_SVD/Eigen JacobiSVD")VELMOR_SVD_SIZES;
BENCHMARK(SVD_Eigen<Eigen::BDCSVD<Eigen::MatrixXf>>)->Name("MatX_SVD/Eigen BDCSVD")VELMOR_SVD_SIZES;
