// Edge-table build of a triangle surface (per-vertex edge chains) beside the same table built
// through std::unordered_map keyed by the vertex pair, on a grid mesh of about a million triangles.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "lib/geometry/Surface.h"

namespace {

const int GRID = 708; // (GRID - 1)^2 * 2 = 999698 triangles

const kaSurface &GridMesh() {
	static kaSurface mesh = [] {
		kaSurface s;
		s.verts.Resize(GRID * GRID);
		for (int y = 0; y < GRID; y++) {
			for (int x = 0; x < GRID; x++) {
				kaDrawVert v;
				v.Clear();
				v.xyz.Set(float(x), float(y), 0.0f);
				s.verts.Append(v);
			}
		}
		s.indexes.Resize((GRID - 1) * (GRID - 1) * 6);
		for (int y = 0; y + 1 < GRID; y++) {
			for (int x = 0; x + 1 < GRID; x++) {
				const int v = y * GRID + x;
				const int quad[6] = { v, v + 1, v + GRID + 1, v, v + GRID + 1, v + GRID };
				for (int i : quad) {
					s.indexes.Append(i);
				}
			}
		}
		return s;
	}();
	return mesh;
}

struct Edge {
	int verts[2];
	int tris[2];
};

// The baseline's table, built in its timed loop and for the surface's check: through a hash map keyed by the vertex
// pair, edges numbered as first met, signed indexes as the surface documents them.
inline void MapEdgeTable(const int *idx, const int numIndexes, std::vector<Edge> &edges, std::vector<int> &edgeIndexes) {
	std::unordered_map<uint64_t, int> lookup;
	lookup.reserve(static_cast<size_t>(numIndexes));
	edges.clear();
	edges.push_back({ { 0, 0 }, { 0, 0 } });
	edgeIndexes.assign(static_cast<size_t>(numIndexes), 0);
	for (int i = 0; i < numIndexes; i += 3) {
		for (int k = 0; k < 3; k++) {
			const int v0 = idx[i + k];
			const int v1 = idx[i + (k == 2 ? 0 : k + 1)];
			const int lo = v0 < v1 ? v0 : v1;
			const int hi = v0 < v1 ? v1 : v0;
			const uint64_t key = (static_cast<uint64_t>(lo) << 32) | static_cast<uint32_t>(hi);
			auto [it, added] = lookup.try_emplace(key, static_cast<int>(edges.size()));
			if (added) {
				edges.push_back({ { lo, hi }, { -1, -1 } });
			}
			const int e = it->second;
			if (v0 == lo) {
				edges[e].tris[0] = i;
				edgeIndexes[i + k] = e;
			} else {
				edges[e].tris[1] = i;
				edgeIndexes[i + k] = -e;
			}
		}
	}
}

// The surface's table and the map's are the same, edge for edge and corner for corner.
bool SameTables(const kaSurface &s, const std::vector<Edge> &edges, const std::vector<int> &edgeIndexes) {
	if (s.edges.Num() != static_cast<int>(edges.size()) || s.edgeIndexes.Num() != static_cast<int>(edgeIndexes.size()) || edges.size() < 2) {
		return false;
	}
	for (size_t e = 0; e < edges.size(); e++) {
		const auto &ours = s.edges[static_cast<int>(e)];
		if (ours.verts[0] != edges[e].verts[0] || ours.verts[1] != edges[e].verts[1] || ours.tris[0] != edges[e].tris[0] ||
			ours.tris[1] != edges[e].tris[1]) {
			return false;
		}
	}
	for (size_t i = 0; i < edgeIndexes.size(); i++) {
		if (s.edgeIndexes[static_cast<int>(i)] != edgeIndexes[i]) {
			return false;
		}
	}
	return true;
}

void BM_SurfaceGenerateEdgeIndexes(benchmark::State &state) {
	kaSurface s = GridMesh();
	{
		std::vector<Edge> edges;
		std::vector<int> edgeIndexes;
		MapEdgeTable(s.indexes.Ptr(), s.indexes.Num(), edges, edgeIndexes);
		s.GenerateEdgeIndexes();
		if (!BenchRequire(state, SameTables(s, edges, edgeIndexes), "the surface's edge table differs from the map's")) {
			return;
		}
	}
	for (auto _ : state) {
		s.GenerateEdgeIndexes();
		benchmark::DoNotOptimize(s.edges.Ptr());
	}
	state.SetItemsProcessed(state.iterations() * (s.indexes.Num() / 3));
}
BENCHMARK(BM_SurfaceGenerateEdgeIndexes)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapEdgeTable(benchmark::State &state) {
	const kaSurface &s = GridMesh();
	const int numIndexes = s.indexes.Num();
	const int *idx = s.indexes.Ptr();
	std::vector<Edge> edges;
	std::vector<int> edgeIndexes;
	{
		kaSurface ours = s;
		ours.GenerateEdgeIndexes();
		MapEdgeTable(idx, numIndexes, edges, edgeIndexes);
		// A grid of (GRID - 1)^2 quads has 3 (GRID - 1)^2 + 2 (GRID - 1) edges, plus the unused edge 0.
		const size_t expected = static_cast<size_t>(3 * (GRID - 1) * (GRID - 1) + 2 * (GRID - 1) + 1);
		if (!BenchRequire(state, edges.size() == expected && SameTables(ours, edges, edgeIndexes), "the map's edge table is wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		MapEdgeTable(idx, numIndexes, edges, edgeIndexes);
		benchmark::DoNotOptimize(edges.data());
	}
	state.SetItemsProcessed(state.iterations() * (numIndexes / 3));
}
BENCHMARK(BM_UnorderedMapEdgeTable)->Unit(benchmark::kMillisecond);

} // namespace
