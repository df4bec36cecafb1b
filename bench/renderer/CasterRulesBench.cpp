// Shadow caster rules over 100,000 random casters and six faces: the point-light face test on the
// box's world centre and extent beside the eight-corner test of the same world box against each
// face's four side planes (the cost the centre-and-extent form avoids; both must agree first),
// alone and with the face choice of the automatic culling mode for the casters a face keeps.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "BenchCheck.h"
#include "lib/math/Angles.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

struct casterRulesBenchCaster_s {
	float matrix[16];
	float lo[3], hi[3];
	bool sealed;
	int cullType;
};

struct casterRulesBenchSet_s {
	viewLight_s light;
	std::vector<casterRulesBenchCaster_s> casters;
	casterRulesBenchSet_s() {
		light.globalOrigin = kaVec3(256.0f, -512.0f, 96.0f);
		std::mt19937 rng(164);
		std::uniform_real_distribution<float> angle(0.0f, 360.0f), scale(0.25f, 4.0f), offset(-2048.0f, 2048.0f),
		    size(0.5f, 96.0f), centre(-64.0f, 64.0f), unit(0.0f, 1.0f);
		casters.resize(100000);
		for (casterRulesBenchCaster_s &c : casters) {
			const kaMat3 axis = kaAngles(angle(rng), angle(rng), angle(rng)).ToMat3();
			const float s = scale(rng) * (unit(rng) < 0.1f ? -1.0f : 1.0f);
			for (int col = 0; col < 3; col++) {
				for (int row = 0; row < 3; row++) {
					c.matrix[col * 4 + row] = axis[col][row] * s;
				}
				c.matrix[col * 4 + 3] = 0.0f;
			}
			for (int i = 0; i < 3; i++) {
				c.matrix[12 + i] = light.globalOrigin[i] + offset(rng);
				const float mid = centre(rng), half = size(rng);
				c.lo[i] = mid - half;
				c.hi[i] = mid + half;
			}
			c.matrix[15] = 1.0f;
			c.sealed = unit(rng) < 0.5f;
			c.cullType = int(unit(rng) * 3.0f) % 3;
		}
	}
};

const casterRulesBenchSet_s &CasterRulesBenchSet() {
	static const casterRulesBenchSet_s *set = new casterRulesBenchSet_s;
	return *set;
}

// The world box by its eight transformed corners, then its eight corners against the face's four
// side planes (axis a against axis k, both signs), each with the rule's margin of one unit.
bool CasterRulesBenchEightCorners(const viewLight_s &light, const casterRulesBenchCaster_s &c, int face) {
	double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
	for (int corner = 0; corner < 8; corner++) {
		const double local[3] = {(corner & 1) ? c.hi[0] : c.lo[0], (corner & 2) ? c.hi[1] : c.lo[1],
		                         (corner & 4) ? c.hi[2] : c.lo[2]};
		for (int i = 0; i < 3; i++) {
			double w = double(c.matrix[12 + i]) - light.globalOrigin[i];
			for (int j = 0; j < 3; j++) {
				w += double(c.matrix[i + 4 * j]) * local[j];
			}
			lo[i] = std::fmin(lo[i], w);
			hi[i] = std::fmax(hi[i], w);
		}
	}
	const int a = face / 2;
	const double s = (face & 1) != 0 ? -1.0 : 1.0;
	for (int step = 1; step <= 2; step++) {
		const int k = (a + step) % 3;
		for (const double sign : {1.0, -1.0}) {
			bool allOutside = true;
			for (int corner = 0; corner < 8 && allOutside; corner++) {
				const double p[3] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
				                     (corner & 4) ? hi[2] : lo[2]};
				allOutside = s * p[a] - sign * p[k] < -1.0;
			}
			if (allOutside) {
				return true;
			}
		}
	}
	return false;
}

bool CasterRulesBenchAgree(benchmark::State &state) {
	const casterRulesBenchSet_s &set = CasterRulesBenchSet();
	int culled = 0;
	for (const casterRulesBenchCaster_s &c : set.casters) {
		for (int face = 0; face < 6; face++) {
			const bool ours = R_ShadowMapCasterOutsidePointFace(&set.light, c.matrix, c.lo, c.hi, face);
			if (!BenchRequire(state, ours == CasterRulesBenchEightCorners(set.light, c, face),
			                  "the centre-and-extent test and the eight corners disagree")) {
				return false;
			}
			culled += ours ? 1 : 0;
		}
	}
	// Both answers must occur, or the comparison says nothing.
	return BenchRequire(state, culled > 0 && culled < 600000, "the casters are all culled or all kept");
}

// The rules a point light's caster pass asks of each caster for each face: the faces it draws and
// whether the face can skip it.
template<bool (*outside)(const viewLight_s &, const casterRulesBenchCaster_s &, int), bool withFaces>
void CasterRulesBenchRun(benchmark::State &state) {
	if (!CasterRulesBenchAgree(state)) {
		return;
	}
	const casterRulesBenchSet_s &set = CasterRulesBenchSet();
	for (auto _ : state) {
		int sum = 0;
		for (const casterRulesBenchCaster_s &c : set.casters) {
			for (int face = 0; face < 6; face++) {
				if (outside(set.light, c, face)) {
					continue;
				}
				sum += withFaces ? R_ShadowMapCasterFaces(2, &set.light, false, true, c.sealed, c.matrix, c.lo, c.hi,
				                                          c.cullType)
				                 : 1;
			}
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * 600000);
}

bool CasterRulesBenchCentreAndExtent(const viewLight_s &light, const casterRulesBenchCaster_s &c, int face) {
	return R_ShadowMapCasterOutsidePointFace(&light, c.matrix, c.lo, c.hi, face);
}

void BM_CasterPointFace_Ours(benchmark::State &state) {
	CasterRulesBenchRun<CasterRulesBenchCentreAndExtent, false>(state);
}
BENCHMARK(BM_CasterPointFace_Ours)->Unit(benchmark::kMillisecond);

// Baseline: the same answers from eight corners against four side planes.
void BM_CasterPointFace_EightCorners(benchmark::State &state) {
	CasterRulesBenchRun<CasterRulesBenchEightCorners, false>(state);
}
BENCHMARK(BM_CasterPointFace_EightCorners)->Unit(benchmark::kMillisecond);

// The face test with the face choice of the automatic mode for every caster a face keeps.
void BM_CasterFacePass_Ours(benchmark::State &state) {
	const casterRulesBenchSet_s &set = CasterRulesBenchSet();
	int seen[3] = {0, 0, 0};
	for (const casterRulesBenchCaster_s &c : set.casters) {
		const int f = R_ShadowMapCasterFaces(2, &set.light, false, true, c.sealed, c.matrix, c.lo, c.hi, c.cullType);
		if (!BenchRequire(state, f >= 0 && f <= 2, "a face choice out of range")) {
			return;
		}
		seen[f]++;
	}
	if (!BenchRequire(state, seen[0] > 0 && seen[1] > 0 && seen[2] > 0, "the casters miss a face choice")) {
		return;
	}
	CasterRulesBenchRun<CasterRulesBenchCentreAndExtent, true>(state);
}
BENCHMARK(BM_CasterFacePass_Ours)->Unit(benchmark::kMillisecond);

void BM_CasterFacePass_EightCorners(benchmark::State &state) {
	CasterRulesBenchRun<CasterRulesBenchEightCorners, true>(state);
}
BENCHMARK(BM_CasterFacePass_EightCorners)->Unit(benchmark::kMillisecond);

} // namespace
