// The area tree's point and bounds queries on a 4096-area world beside a scan of every leaf box,
// the answer a world without a tree would have to compute.

#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

// Builds a balanced binary tree over a cube directly in a render world's node array, and keeps the
// leaf boxes in a list whose index is the area number. A linear scan of that list answers the same
// queries, and each benchmark first requires scan and tree to agree on all 1024 points and boxes.
// The benchmarks share one static tree, built on first use, and cycle through the same queries.
constexpr int DEPTH = 12; // 4096 leaves
constexpr float ROOT = 4096.0f;

struct areaTree_s {
	kaRenderWorldLocal world;
	std::vector<kaBounds> leaves;
	std::vector<kaVec3> points;
	std::vector<kaBounds> boxes;

	areaTree_s() {
		// A full binary tree has one inner node fewer than it has leaves: 4095 for 4096. Split
		// fills exactly that many entries.
		const int numNodes = (1 << DEPTH) - 1;
		world.numPortalAreas = 1 << DEPTH;
		world.portalAreas =
			static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * world.numPortalAreas));
		world.SetupAreaRefs();
		world.numAreaNodes = numNodes;
		world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * numNodes));
		int nextNode = 0;
		Split(kaBounds(kaVec3(-ROOT, -ROOT, -ROOT), kaVec3(ROOT, ROOT, ROOT)), 0, nextNode);

		// The fixed seed gives the tree and the scan the same queries in repeated runs.
		std::mt19937 rng(4096);
		std::uniform_real_distribution<float> coord(-ROOT, ROOT);
		std::uniform_real_distribution<float> size(0.0f, 64.0f);
		for (int i = 0; i < 1024; i++) {
			points.emplace_back(coord(rng), coord(rng), coord(rng));
			const kaVec3 lo(coord(rng), coord(rng), coord(rng));
			boxes.emplace_back(lo, lo + kaVec3(size(rng), size(rng), size(rng)));
		}
	}

	// Children of a node: in front (above the split) first.
	int Split(const kaBounds &box, int depth, int &nextNode) {
		if (depth == DEPTH) {
			leaves.push_back(box);
			// A leaf link is -1 - area: the first leaf pushed is area 0 and returns -1. Node links
			// are positive, since the root, node 0, is no node's child.
			return -static_cast<int>(leaves.size());
		}
		// The slot is taken before recursing, so the root is node 0 and its front child node 1.
		const int index = nextNode++;
		const int axis = depth % 3;
		// Halving is exact for these power-of-two extents, so neighbouring boxes share identical
		// face values.
		const float mid = (box[0][axis] + box[1][axis]) * 0.5f;
		kaBounds upper = box;
		kaBounds lower = box;
		upper[0][axis] = mid;
		lower[1][axis] = mid;
		// With the axis component set to 1 the plane reads p[axis] - mid, positive above the
		// split.
		kaPlane plane(0, 0, 0, -mid);
		plane[axis] = 1.0f;
		world.areaNodes[index].plane = plane;
		world.areaNodes[index].children[0] = Split(upper, depth + 1, nextNode);
		world.areaNodes[index].children[1] = Split(lower, depth + 1, nextNode);
		return index;
	}

	int ScanPoint(const kaVec3 &p) const {
		for (size_t i = 0; i < leaves.size(); i++) {
			const kaBounds &b = leaves[i];
			// Open below and closed above, so a point on a shared face belongs to the lower box
			// alone: x = 0 falls in the half below the root's split. A coordinate of exactly -4096
			// lies in no leaf.
			if (p.x > b[0].x && p.x <= b[1].x && p.y > b[0].y && p.y <= b[1].y && p.z > b[0].z && p.z <= b[1].z) {
				return static_cast<int>(i);
			}
		}
		return -1;
	}

	int ScanBounds(const kaBounds &q, int *areas, int maxAreas) const {
		int count = 0;
		for (size_t i = 0; i < leaves.size() && count < maxAreas; i++) {
			const kaBounds &b = leaves[i];
			bool overlap = true;
			for (int k = 0; k < 3; k++) {
				// The query grows by 0.1 on each side and touching counts: a box starting at x =
				// 512.05 still reaches a leaf that ends at 512.
				overlap = overlap && q[0][k] - 0.1f <= b[1][k] && b[0][k] <= q[1][k] + 0.1f;
			}
			if (overlap) {
				areas[count++] = static_cast<int>(i);
			}
		}
		return count;
	}
};

areaTree_s &Tree() {
	static areaTree_s tree;
	return tree;
}

// The tree and the scan agree on every point's area, and on every box's areas as a set.
bool TreeMatchesScan(areaTree_s &tree) {
	for (int i = 0; i < 1024; i++) {
		if (tree.ScanPoint(tree.points[i]) != tree.world.PointInArea(tree.points[i])) {
			return false;
		}
		// Four halvings per axis cut the 8192-wide cube into leaves 512 wide. A box is at most 64
		// wide, so it meets at most two leaves per axis, eight in all, and the limit of 64 cuts
		// nothing off.
		int scanned[64], ours[64];
		const int n = tree.ScanBounds(tree.boxes[i], scanned, 64);
		if (n != tree.world.BoundsInAreas(tree.boxes[i], ours, 64) || n <= 0) {
			return false;
		}
		// Both lists are sorted because only the set of areas has to match, not the order of the
		// visit.
		std::sort(scanned, scanned + n);
		std::sort(ours, ours + n);
		if (!std::equal(scanned, scanned + n, ours)) {
			return false;
		}
	}
	return true;
}

void BM_PointInArea_Ours(benchmark::State &state) {
	areaTree_s &tree = Tree();
	if (!BenchRequire(state, TreeMatchesScan(tree), "the tree and the scan disagree")) {
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		// The mask wraps the counter over the 1024 queries, so their number has to stay a power of
		// two.
		benchmark::DoNotOptimize(tree.world.PointInArea(tree.points[i++ & 1023]));
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_PointInArea_Other(benchmark::State &state) {
	areaTree_s &tree = Tree();
	if (!BenchRequire(state, TreeMatchesScan(tree), "the scan and the tree disagree")) {
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(tree.ScanPoint(tree.points[i++ & 1023]));
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_BoundsInAreas_Ours(benchmark::State &state) {
	areaTree_s &tree = Tree();
	if (!BenchRequire(state, TreeMatchesScan(tree), "the tree and the scan find different areas")) {
		return;
	}
	int areas[64];
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(tree.world.BoundsInAreas(tree.boxes[i++ & 1023], areas, 64));
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_BoundsInAreas_Other(benchmark::State &state) {
	areaTree_s &tree = Tree();
	if (!BenchRequire(state, TreeMatchesScan(tree), "the scan and the tree find different areas")) {
		return;
	}
	int areas[64];
	size_t i = 0;
	for (auto _ : state) {
		// ScanPoint can stop at its first hit, but this scan tests all 4096 leaves for each box.
		benchmark::DoNotOptimize(tree.ScanBounds(tree.boxes[i++ & 1023], areas, 64));
	}
	state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PointInArea_Ours);
BENCHMARK(BM_PointInArea_Other);
BENCHMARK(BM_BoundsInAreas_Ours);
BENCHMARK(BM_BoundsInAreas_Other);

} // namespace
