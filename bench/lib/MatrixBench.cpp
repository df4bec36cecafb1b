// The 4 x 4 inverses beside Eigen's Matrix4f::inverse(), and quaternion slerp beside Eigen's
// Quaternionf::slerp, over the same inputs.

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "lib/math/Angles.h"
#include "lib/math/Matrix.h"
#include "lib/math/Quat.h"

namespace {

// Length of each fixture. The timed loops run to the containers' own size while SetItemsProcessed
// multiplies by this constant, so the two must stay equal or the items per second come out wrong.
constexpr int count = 256;

// Well-conditioned transforms: a rotation, a scale and a translation.
std::vector<kaMat4> MakeMatrices() {
	// The fixed seed lets each inverse benchmark build its own copy of the list and still work on
	// the same matrices.
	std::mt19937 rng(4);
	std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
	std::uniform_real_distribution<float> value(0.5f, 2.0f);
	std::vector<kaMat4> matrices;
	for (int i = 0; i < count; i++) {
		kaMat4 m = kaAngles(angle(rng), angle(rng), angle(rng)).ToMat4() * value(rng);
		// The translation goes in column 3 of each row, which is the layout the row-major map in
		// ToEigen reads.
		m[0][3] = value(rng);
		m[1][3] = value(rng);
		m[2][3] = value(rng);
		// Set last, so the corner is 1 whatever the scale did to it.
		m[3][3] = 1.0f;
		matrices.push_back(m);
	}
	return matrices;
}

std::vector<Eigen::Matrix4f> ToEigen(const std::vector<kaMat4> &matrices) {
	std::vector<Eigen::Matrix4f> result;
	for (const kaMat4 &m : matrices) {
		// Matrix4f stores columns first. Reading the 16 floats through a row-major map and
		// assigning lets Eigen reorder them, so element (r, c) stays the same; a plain Matrix4f
		// map would give the transpose.
		result.push_back(Eigen::Map<const Eigen::Matrix<float, 4, 4, Eigen::RowMajor>>(m.ToFloatPtr()));
	}
	return result;
}

// m times its inverse is the identity, within rounding (both row-major, 16 floats). The fast form
// partitions without pivoting and loses about three digits where the upper 2 x 2 block is nearly
// singular, which a few of these rotations make it.
bool InvertsTo(const float *m, const float *inverse) {
	for (int r = 0; r < 4; r++) {
		for (int c = 0; c < 4; c++) {
			double sum = 0.0;
			for (int k = 0; k < 4; k++) {
				sum += static_cast<double>(m[r * 4 + k]) * inverse[k * 4 + c];
			}
			if (std::fabs(sum - (r == c ? 1.0 : 0.0)) > 1e-3) {
				return false;
			}
		}
	}
	return true;
}

template <bool fast>
void Mat4Inverse(benchmark::State &state) {
	const std::vector<kaMat4> matrices = MakeMatrices();
	std::vector<kaMat4> work(matrices.size());
	bool ok = true;
	for (size_t i = 0; i < matrices.size(); i++) {
		work[i] = matrices[i];
		// The order of the operands matters: the inverse overwrites work[i] first, and InvertsTo
		// then compares it with the untouched matrices[i]. After the first failure nothing more is
		// inverted.
		ok = ok && (fast ? work[i].InverseFastSelf() : work[i].InverseSelf()) && InvertsTo(matrices[i].ToFloatPtr(), work[i].ToFloatPtr());
	}
	if (!BenchRequire(state, ok, "an inverse times its matrix is not the identity")) {
		return;
	}
	for (auto _ : state) {
		for (size_t i = 0; i < matrices.size(); i++) {
			// The inverse works in place, so each pass needs a fresh copy; without it the second
			// iteration would invert the first one's result. The copy is therefore part of the
			// measured time.
			work[i] = matrices[i];
			const bool ok = fast ? work[i].InverseFastSelf() : work[i].InverseSelf();
			benchmark::DoNotOptimize(ok);
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(Mat4Inverse<false>)->Name("kaMat4::InverseSelf");
BENCHMARK(Mat4Inverse<true>)->Name("kaMat4::InverseFastSelf");

void EigenMatrix4fInverse(benchmark::State &state) {
	const std::vector<Eigen::Matrix4f> matrices = ToEigen(MakeMatrices());
	std::vector<Eigen::Matrix4f> work(matrices.size());
	bool ok = true;
	for (size_t i = 0; i < matrices.size(); i++) {
		// InvertsTo indexes rows first, so both the matrix and its inverse are converted from
		// Eigen's column order for the check.
		const Eigen::Matrix<float, 4, 4, Eigen::RowMajor> m = matrices[i];
		const Eigen::Matrix<float, 4, 4, Eigen::RowMajor> inverse = matrices[i].inverse();
		ok = ok && InvertsTo(m.data(), inverse.data());
	}
	if (!BenchRequire(state, ok, "an inverse times its matrix is not the identity")) {
		return;
	}
	for (auto _ : state) {
		for (size_t i = 0; i < matrices.size(); i++) {
			// The source is left alone and the result goes to work, so no copy is needed before
			// each inverse as in Mat4Inverse.
			work[i] = matrices[i].inverse();
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(EigenMatrix4fInverse)->Name("Eigen::Matrix4f::inverse");

struct QuatPair {
	kaQuat from;
	kaQuat to;
	float t;
};

std::vector<QuatPair> MakeQuatPairs() {
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
	std::uniform_real_distribution<float> fraction(0.0f, 1.0f);
	std::vector<QuatPair> pairs;
	for (int i = 0; i < count; i++) {
		// The two ends are drawn independently, so their dot product can have either sign and the
		// check also covers pairs where slerp has to negate one end to take the shorter arc.
		const kaQuat from = kaAngles(angle(rng), angle(rng), angle(rng)).ToQuat();
		const kaQuat to = kaAngles(angle(rng), angle(rng), angle(rng)).ToQuat();
		pairs.push_back({ from, to, fraction(rng) });
	}
	return pairs;
}

// Ours and Eigen's interpolation of every pair give the same rotation: unit quaternions equal up
// to sign.
bool SlerpsAgree(const std::vector<QuatPair> &pairs) {
	for (const QuatPair &p : pairs) {
		kaQuat ours;
		ours.Slerp(p.from, p.to, p.t);
		// Eigen's four-scalar constructor takes w first.
		const Eigen::Quaternionf theirs = Eigen::Quaternionf(p.from.w, p.from.x, p.from.y, p.from.z)
											  .slerp(p.t, Eigen::Quaternionf(p.to.w, p.to.x, p.to.y, p.to.z));
		const float dot = ours.x * theirs.x() + ours.y * theirs.y() + ours.z * theirs.z() + ours.w * theirs.w();
		// The length is tested as well because the dot product alone is not enough: a result twice
		// too long and turned so that the cosine is 0.5 would also give 2 * 0.5 = 1.
		if (std::fabs(ours.Length() - 1.0f) > 1e-4f || std::fabs(std::fabs(dot) - 1.0f) > 1e-4f) {
			return false;
		}
	}
	return true;
}

void QuatSlerp(benchmark::State &state) {
	const std::vector<QuatPair> pairs = MakeQuatPairs();
	std::vector<kaQuat> out(pairs.size());
	if (!BenchRequire(state, SlerpsAgree(pairs), "our slerp differs from Eigen's")) {
		return;
	}
	for (auto _ : state) {
		for (size_t i = 0; i < pairs.size(); i++) {
			out[i].Slerp(pairs[i].from, pairs[i].to, pairs[i].t);
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(QuatSlerp)->Name("kaQuat::Slerp");

void EigenQuaternionfSlerp(benchmark::State &state) {
	struct Pair {
		Eigen::Quaternionf from;
		Eigen::Quaternionf to;
		float t;
	};
	std::vector<Pair> pairs;
	for (const QuatPair &p : MakeQuatPairs()) {
		// Converted before the timed loop, so that building Eigen's quaternions costs nothing in
		// the figure.
		pairs.push_back({ Eigen::Quaternionf(p.from.w, p.from.x, p.from.y, p.from.z),
			Eigen::Quaternionf(p.to.w, p.to.x, p.to.y, p.to.z), p.t });
	}
	std::vector<Eigen::Quaternionf> out(pairs.size());
	// MakeQuatPairs restarts from the same seed, so the pairs checked here are the ones converted
	// above.
	if (!BenchRequire(state, SlerpsAgree(MakeQuatPairs()), "Eigen's slerp differs from ours")) {
		return;
	}
	for (auto _ : state) {
		for (size_t i = 0; i < pairs.size(); i++) {
			out[i] = pairs[i].from.slerp(pairs[i].t, pairs[i].to);
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(EigenQuaternionfSlerp)->Name("Eigen::Quaternionf::slerp");

} // namespace
