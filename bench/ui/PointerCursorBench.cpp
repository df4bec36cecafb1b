// The pointer's meshes: a call that finds its scale cached beside the two callers that alternate
// scales and so rebuild the arrow every time; and the tessellator's gridded ear clipping beside a
// textbook one that tests every reflex corner for each ear, on a comb of many concave corners.
// Both answers are checked before timing.

#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/PointerCursor.h"
#include "ui/retained/vector/VectorPath.h"

namespace {

using namespace velmor::ui;

void BM_PointerMesh_Cached(benchmark::State &state) {
	const size_t verts = pointerCursor::Mesh(0, 1.0f).verts.size();
	if (!BenchRequire(state, verts > 0 && pointerCursor::Mesh(0, 1.0f).verts.size() == verts, "no arrow mesh")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(pointerCursor::Mesh(0, 1.0f).verts.data());
	}
}
BENCHMARK(BM_PointerMesh_Cached);

// Two callers at scales 1 and 1.5 in turn: every call rebuilds the mesh (two per iteration).
void BM_PointerMesh_AlternatingScales(benchmark::State &state) {
	const size_t one = pointerCursor::Mesh(0, 1.0f).verts.size();
	const size_t other = pointerCursor::Mesh(0, 1.5f).verts.size();
	if (!BenchRequire(state, one > 0 && one == other, "the arrow's meshes differ in size")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(pointerCursor::Mesh(0, 1.0f).verts.data());
		benchmark::DoNotOptimize(pointerCursor::Mesh(0, 1.5f).verts.data());
	}
}
BENCHMARK(BM_PointerMesh_AlternatingScales)->Unit(benchmark::kMicrosecond);

std::vector<VectorPoint> Comb(int teeth) {
	std::vector<VectorPoint> p = {{0, 0}, {double(2 * teeth), 0}};
	for (int i = teeth - 1; i >= 0; i--) {
		p.push_back({2.0 * i + 2, 10});
		p.push_back({2.0 * i + 1, 10});
		p.push_back({2.0 * i + 1, 2});
		p.push_back({2.0 * i, 2});
	}
	return p;
}

VectorPath PathOf(const std::vector<VectorPoint> &points) {
	VectorPath path;
	for (size_t i = 0; i < points.size(); i++) {
		PathCommand c;
		c.op = i == 0 ? PathOp::Move : PathOp::Line;
		c.points[0].x.dp = points[i].x;
		c.points[0].y.dp = points[i].y;
		path.commands.push_back(c);
	}
	path.fill.type = PaintType::Solid;
	return path;
}

double Cross(const VectorPoint &o, const VectorPoint &a, const VectorPoint &b) {
	return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The textbook clipper: walk the ring, test each convex corner against every reflex corner left.
std::vector<int> TextbookEarClip(const std::vector<VectorPoint> &p) {
	std::vector<int> ring(p.size());
	for (size_t i = 0; i < p.size(); i++) {
		ring[i] = int(i);
	}
	std::vector<int> triangles;
	size_t i = 0, misses = 0;
	while (ring.size() > 3 && misses <= ring.size()) {
		const size_t n = ring.size();
		const int a = ring[(i + n - 1) % n], b = ring[i % n], c = ring[(i + 1) % n];
		bool ear = Cross(p[size_t(a)], p[size_t(b)], p[size_t(c)]) > 0;
		for (size_t k = 0; ear && k < n; k++) {
			const int q = ring[k];
			if (q == a || q == b || q == c) {
				continue;
			}
			const int qa = ring[(k + n - 1) % n], qc = ring[(k + 1) % n];
			if (Cross(p[size_t(qa)], p[size_t(q)], p[size_t(qc)]) > 0) {
				continue; // convex corners cannot be inside an ear
			}
			const VectorPoint &pq = p[size_t(q)];
			ear = !(Cross(p[size_t(a)], p[size_t(b)], pq) >= 0 && Cross(p[size_t(b)], p[size_t(c)], pq) >= 0 &&
			        Cross(p[size_t(c)], p[size_t(a)], pq) >= 0);
		}
		if (ear) {
			triangles.insert(triangles.end(), {a, b, c});
			const size_t at = i % n;
			ring.erase(ring.begin() + long(at));
			i = (at + n - 2) % (n - 1); // back to the corner before the ear
			misses = 0;
		} else {
			i = (i + 1) % n;
			misses++;
		}
	}
	if (ring.size() == 3) {
		triangles.insert(triangles.end(), {ring[0], ring[1], ring[2]});
	}
	return triangles;
}

template <typename Index> double Area(const std::vector<VectorPoint> &p, const std::vector<Index> &t) {
	double sum = 0;
	for (size_t i = 0; i + 2 < t.size(); i += 3) {
		sum += 0.5 * std::fabs(Cross(p[size_t(t[i])], p[size_t(t[i + 1])], p[size_t(t[i + 2])]));
	}
	return sum;
}

const int TEETH = 500;

void BM_EarClip_Ours(benchmark::State &state) {
	const std::vector<VectorPoint> comb = Comb(TEETH);
	const VectorPath path = PathOf(comb);
	VectorOptions options;
	options.vertexBudget = 262144;
	options.antialias = false;
	VectorMesh mesh;
	std::string error;
	const bool ok = TessellatePath(path, options, mesh, error);
	std::vector<VectorPoint> positions;
	for (const VectorVertex &v : mesh.vertices) {
		positions.push_back(v.position);
	}
	if (!BenchRequire(state, ok && std::fabs(Area(positions, mesh.indices) - 12.0 * TEETH) < 1e-6, "wrong area")) {
		return;
	}
	for (auto _ : state) {
		TessellatePath(path, options, mesh, error);
		benchmark::DoNotOptimize(mesh.indices.data());
	}
}
BENCHMARK(BM_EarClip_Ours)->Unit(benchmark::kMicrosecond);

void BM_EarClip_Other(benchmark::State &state) {
	const std::vector<VectorPoint> comb = Comb(TEETH);
	if (!BenchRequire(state, std::fabs(Area(comb, TextbookEarClip(comb)) - 12.0 * TEETH) < 1e-6, "wrong area")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(TextbookEarClip(comb).data());
	}
}
BENCHMARK(BM_EarClip_Other)->Unit(benchmark::kMicrosecond);

} // namespace
