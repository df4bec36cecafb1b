/*
 * Times a frustum's box and sphere culls and its exact box test over one shared scene, with
 * hand-written six-plane loops as the baseline for the culls. Each benchmark takes the scene from
 * GetScene, which builds it on first use and hands it out as const, and then runs an untimed check
 * over all its objects. If the check fails, the benchmark returns without timing anything. The
 * margin functions serve only these checks; the timed plane loops repeat their arithmetic but stop
 * at the first plane that culls.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "lib/geometry/Box.h"
#include "lib/geometry/Frustum.h"
#include "lib/geometry/Sphere.h"
#include "lib/math/Angles.h"

// View culling of 100k objects against one frustum, beside the plain test of each object against
// the six bounding planes.

namespace {

constexpr int COUNT = 100000;

// The frustum, the same frustum as six planes, and the objects tested against both. The fixed seed
// gives every benchmark in a run, and every run of the same build, the same objects.
struct Scene {
	kaFrustum frustum;
	kaPlane planes[6];
	std::vector<kaBox> boxes;
	std::vector<kaSphere> spheres;

	Scene() {
		frustum.SetOrigin(kaVec3(10.0f, -20.0f, 5.0f));
		frustum.SetAxis(kaAngles(10.0f, 35.0f, 0.0f).ToMat3());
		frustum.SetSize(1.0f, 1000.0f, 800.0f, 450.0f);
		// Must follow the three setters above, since the planes have to describe the frustum as
		// finally placed.
		frustum.ToPlanes(planes);

		std::mt19937 rng(7);
		// The spread has to leave objects both inside and outside the frustum, because the checks
		// reject a scene that is all culled or all kept.
		std::uniform_real_distribution<float> pos(-1200.0f, 1200.0f);
		std::uniform_real_distribution<float> size(1.0f, 40.0f);
		std::uniform_real_distribution<float> angle(0.0f, 360.0f);
		boxes.reserve(COUNT);
		spheres.reserve(COUNT);
		for (int i = 0; i < COUNT; i++) {
			const kaVec3 center(pos(rng), pos(rng), pos(rng));
			boxes.emplace_back(center, kaVec3(size(rng), size(rng), size(rng)), kaAngles(angle(rng), angle(rng), angle(rng)).ToMat3());
			// Each sphere shares its centre with the box of the same index but draws its own
			// radius.
			spheres.emplace_back(center, size(rng));
		}
	}
};

const Scene &GetScene() {
	// A local static is built once, even if several threads ask for it first, and always before a
	// caller's timed loop.
	static const Scene scene;
	return scene;
}

// The most any bounding plane has the object outside it: culled when positive. Near zero the two
// ways of computing it may round to different sides.
float BoxMargin(const Scene &scene, const kaBox &box) {
	const kaMat3 &axis = box.GetAxis();
	const kaVec3 &e = box.GetExtents();
	// Lower than any margin the scene can give, so the first plane always replaces it.
	float margin = -1e30f;
	for (const kaPlane &plane : scene.planes) {
		const kaVec3 n = plane.Normal();
		// Half the box's width along the plane normal, summed over its three axes. For extents (1,
		// 2, 3), axes along the world's and a normal of (0.6, 0.8, 0), r is 0.6 + 1.6 + 0 = 2.2. A
		// centre 5 outside the plane then gives a margin of 2.8, and one 1 outside gives -1.2,
		// which that plane does not cull.
		const float r = std::fabs(e.x * (n * axis[0])) + std::fabs(e.y * (n * axis[1])) + std::fabs(e.z * (n * axis[2]));
		margin = std::max(margin, plane.Distance(box.GetCenter()) - r);
	}
	return margin;
}

// The same measure for a sphere, whose half width is its radius in every direction: radius 5 with
// the centre at most 7 outside any plane gives 2, so it is culled.
float SphereMargin(const Scene &scene, const kaSphere &sphere) {
	float margin = -1e30f;
	for (const kaPlane &plane : scene.planes) {
		margin = std::max(margin, plane.Distance(sphere.GetOrigin()) - sphere.GetRadius());
	}
	return margin;
}

// In scene units. A margin between -0.01 and 0.01 is accepted with either answer.
const float BORDER = 0.01f;

// The frustum's culls and the six planes agree on every object clear of a plane, and the scene is
// neither all culled nor all kept.
bool BoxCullsAgree(const Scene &scene) {
	int culled = 0;
	for (const kaBox &box : scene.boxes) {
		const float margin = BoxMargin(scene, box);
		const bool cull = scene.frustum.CullBox(box);
		// With a margin of 0.5 the frustum must cull and with -0.5 it must keep; at 0.005 the
		// answer is not judged.
		if (std::fabs(margin) > BORDER && cull != (margin > 0.0f)) {
			return false;
		}
		culled += cull;
	}
	return culled > 0 && culled < COUNT;
}

bool SphereCullsAgree(const Scene &scene) {
	int culled = 0;
	for (const kaSphere &sphere : scene.spheres) {
		const float margin = SphereMargin(scene, sphere);
		const bool cull = scene.frustum.CullSphere(sphere);
		if (std::fabs(margin) > BORDER && cull != (margin > 0.0f)) {
			return false;
		}
		culled += cull;
	}
	return culled > 0 && culled < COUNT;
}

// The exact test never meets a box the planes cull, always meets one whose centre is inside, and
// meets no more than the cull keeps.
bool IntersectionsHold(const Scene &scene) {
	int hits = 0;
	int kept = 0;
	for (const kaBox &box : scene.boxes) {
		const bool hit = scene.frustum.IntersectsBox(box);
		const float margin = BoxMargin(scene, box);
		// A miss with the centre outside is not an error in itself: near an edge or corner of the
		// frustum a box can lie outside it without being wholly beyond any single plane. The cull
		// keeps such a box and the exact test may drop it, hence hits may be fewer than kept.
		if ((hit && margin > BORDER) || (!hit && scene.frustum.ContainsPoint(box.GetCenter()))) {
			return false;
		}
		hits += hit;
		kept += !scene.frustum.CullBox(box);
	}
	return hits > 0 && hits <= kept;
}

void BM_FrustumCullBox(benchmark::State &state) {
	const Scene &scene = GetScene();
	if (!BenchRequire(state, BoxCullsAgree(scene), "the frustum's culls and the six planes disagree")) {
		return;
	}
	for (auto _ : state) {
		int culled = 0;
		for (const kaBox &box : scene.boxes) {
			culled += scene.frustum.CullBox(box) ? 1 : 0;
		}
		benchmark::DoNotOptimize(culled);
	}
	state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_FrustumCullBox);

void BM_SixPlaneCullBox(benchmark::State &state) {
	const Scene &scene = GetScene();
	if (!BenchRequire(state, BoxCullsAgree(scene), "the frustum's culls and the six planes disagree")) {
		return;
	}
	for (auto _ : state) {
		int culled = 0;
		for (const kaBox &box : scene.boxes) {
			const kaMat3 &axis = box.GetAxis();
			const kaVec3 &e = box.GetExtents();
			for (const kaPlane &plane : scene.planes) {
				const kaVec3 n = plane.Normal();
				const float r = std::fabs(e.x * (n * axis[0])) + std::fabs(e.y * (n * axis[1])) + std::fabs(e.z * (n * axis[2]));
				// The same as a positive margin for this plane. One such plane is enough, so a
				// culled box costs between one and six plane tests and a kept one always six.
				if (plane.Distance(box.GetCenter()) > r) {
					culled++;
					break;
				}
			}
		}
		benchmark::DoNotOptimize(culled);
	}
	state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_SixPlaneCullBox);

void BM_FrustumCullSphere(benchmark::State &state) {
	const Scene &scene = GetScene();
	if (!BenchRequire(state, SphereCullsAgree(scene), "the frustum's culls and the six planes disagree")) {
		return;
	}
	for (auto _ : state) {
		int culled = 0;
		for (const kaSphere &sphere : scene.spheres) {
			culled += scene.frustum.CullSphere(sphere) ? 1 : 0;
		}
		benchmark::DoNotOptimize(culled);
	}
	state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_FrustumCullSphere);

void BM_SixPlaneCullSphere(benchmark::State &state) {
	const Scene &scene = GetScene();
	if (!BenchRequire(state, SphereCullsAgree(scene), "the frustum's culls and the six planes disagree")) {
		return;
	}
	for (auto _ : state) {
		int culled = 0;
		for (const kaSphere &sphere : scene.spheres) {
			for (const kaPlane &plane : scene.planes) {
				// Needs no projection, only the distance and the radius, so this baseline does far
				// less work per plane than the one for boxes.
				if (plane.Distance(sphere.GetOrigin()) > sphere.GetRadius()) {
					culled++;
					break;
				}
			}
		}
		benchmark::DoNotOptimize(culled);
	}
	state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_SixPlaneCullSphere);

// The exact tests, which fall back to edge tests for what the culls keep.
void BM_FrustumIntersectsBox(benchmark::State &state) {
	const Scene &scene = GetScene();
	if (!BenchRequire(state, IntersectionsHold(scene), "the exact test meets culled boxes or misses kept ones")) {
		return;
	}
	for (auto _ : state) {
		int hits = 0;
		// Runs over all the boxes, including those a cull alone would reject, so the rate is per
		// box in the scene and not per box kept.
		for (const kaBox &box : scene.boxes) {
			hits += scene.frustum.IntersectsBox(box) ? 1 : 0;
		}
		benchmark::DoNotOptimize(hits);
	}
	state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_FrustumIntersectsBox);

} // namespace
