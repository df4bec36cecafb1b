// The generic processor's variable-size matrix kernels beside plain loops over the same data,
// and the in-place LDL' factorisation beside Eigen's LDLT of the same matrix.

#include <cstring>
#include <vector>

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include "lib/math/MatX.h"
#include "lib/math/VecX.h"
#include "lib/math/simd/SIMD_Generic.h"

namespace {

void MultiplyVecX_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaSIMD_Generic generic;
	kaMatX m;
	m.Random(n, n, 1, -1.0f, 1.0f);
	kaVecX v, dst(n);
	v.Random(n, 2, -1.0f, 1.0f);
	for (auto _ : state) {
		generic.MatX_MultiplyVecX(dst, m, v);
		benchmark::DoNotOptimize(dst.ToFloatPtr());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n * n);
}

void MultiplyVecX_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX m;
	m.Random(n, n, 1, -1.0f, 1.0f);
	kaVecX v, dst(n);
	v.Random(n, 2, -1.0f, 1.0f);
	for (auto _ : state) {
		const float *mp = m.ToFloatPtr();
		const float *vp = v.ToFloatPtr();
		float *dp = dst.ToFloatPtr();
		for (int i = 0; i < n; i++) {
			float sum = 0.0f;
			for (int j = 0; j < n; j++) {
				sum += mp[i * n + j] * vp[j];
			}
			dp[i] = sum;
		}
		benchmark::DoNotOptimize(dp);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n * n);
}

// Symmetric and strongly diagonal, so no method needs pivoting.
void MakeSPD(kaMatX &m, int n) {
	kaMatX b;
	b.Random(n, n, 3, -1.0f, 1.0f);
	m.SetSize(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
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
	for (auto _ : state) {
		std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
		benchmark::DoNotOptimize(generic.MatX_LDLTFactor(work, recip, n));
		benchmark::ClobberMemory();
	}
}

// Textbook row-by-row LDL' in single precision.
void LDLTFactor_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX original, work(n, n);
	MakeSPD(original, n);
	std::vector<float> recip(n), v(n);
	for (auto _ : state) {
		std::memcpy(work.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n);
		float *a = work.ToFloatPtr();
		for (int i = 0; i < n; i++) {
			float d = a[i * n + i];
			for (int k = 0; k < i; k++) {
				v[k] = a[i * n + k] * a[k * n + k];
				d -= a[i * n + k] * v[k];
			}
			a[i * n + i] = d;
			recip[i] = 1.0f / d;
			for (int j = i + 1; j < n; j++) {
				float s = a[j * n + i];
				for (int k = 0; k < i; k++) {
					s -= a[j * n + k] * v[k];
				}
				a[j * n + i] = s * recip[i];
			}
		}
		benchmark::DoNotOptimize(a);
		benchmark::ClobberMemory();
	}
}

void LDLTFactor_Eigen(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	kaMatX original;
	MakeSPD(original, n);
	const Eigen::MatrixXf a = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
		original.ToFloatPtr(), n, n);
	Eigen::LDLT<Eigen::MatrixXf> ldlt(n);
	for (auto _ : state) {
		ldlt.compute(a);
		benchmark::DoNotOptimize(ldlt.vectorD().data());
		benchmark::ClobberMemory();
	}
}

} // namespace

BENCHMARK(MultiplyVecX_Generic)->Name("MatX_MultiplyVecX/generic")->Arg(4)->Arg(6)->Arg(16)->Arg(64);
BENCHMARK(MultiplyVecX_PlainLoop)->Name("MatX_MultiplyVecX/plain loop")->Arg(4)->Arg(6)->Arg(16)->Arg(64);
BENCHMARK(LDLTFactor_Generic)->Name("MatX_LDLTFactor/generic")->Arg(6)->Arg(16)->Arg(64);
BENCHMARK(LDLTFactor_PlainLoop)->Name("MatX_LDLTFactor/plain loop")->Arg(6)->Arg(16)->Arg(64);
BENCHMARK(LDLTFactor_Eigen)->Name("MatX_LDLTFactor/Eigen LDLT")->Arg(6)->Arg(16)->Arg(64);
