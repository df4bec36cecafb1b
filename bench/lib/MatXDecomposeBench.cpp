// The singular value decomposition of kaMatX beside LAPACK's sgesvd (OpenBLAS) and Eigen's
// JacobiSVD and BDCSVD, all computing U, the singular values and V of the same square matrix.

#include <vector>

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <benchmark/benchmark.h>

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

void SVD_Ours(benchmark::State &state) {
	kaSIMD::Init();
	const int n = static_cast<int>(state.range(0));
	kaMatX source, u, V;
	kaVecX w;
	source.Random(n, n, 1, -1.0f, 1.0f);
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
