// The triangle-surface pools beside the heap and the standard pool resource, and the silhouette
// weld and the whole cleanup beside meshoptimizer on one generated mesh.

#include <cstdlib>
#include <memory_resource>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/BlockAlloc.h"
#include "renderer/geometry/MeshFixtures.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/TriSurfPools.h"

namespace {

// One script of random-size operations, shared by the pool and its baseline.
struct poolOp_t {
	int slot;
	int count; // 0 frees
};
const std::vector<poolOp_t> &PoolScript() {
	static std::vector<poolOp_t> script = [] {
		std::mt19937 rng(83);
		std::vector<poolOp_t> ops;
		for (int i = 0; i < 20000; i++) {
			const int slot = static_cast<int>(rng() % 512);
			const int count = rng() % 4 == 0 ? 0 : 1 + static_cast<int>(rng() % 2000);
			ops.push_back({slot, count});
		}
		return ops;
	}();
	return script;
}

void BM_VertexPool(benchmark::State &state) {
	typedef kaDynamicBlockAlloc<kaDrawVert, 1 << 20, 1024> Pool;
	for (auto _ : state) {
		Pool pool;
		pool.Init();
		kaDrawVert *slots[512] = {};
		for (const poolOp_t &op : PoolScript()) {
			slots[op.slot] = op.count == 0 ? (pool.Free(slots[op.slot]), nullptr) : pool.Resize(slots[op.slot], op.count);
		}
		benchmark::DoNotOptimize(slots);
		for (kaDrawVert *p : slots) {
			pool.Free(p);
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(PoolScript().size()));
}
BENCHMARK(BM_VertexPool);

void BM_VertexPoolBaseline_GlibcRealloc(benchmark::State &state) {
	for (auto _ : state) {
		void *slots[512] = {};
		for (const poolOp_t &op : PoolScript()) {
			if (op.count == 0) {
				std::free(slots[op.slot]);
				slots[op.slot] = nullptr;
			} else {
				slots[op.slot] = std::realloc(slots[op.slot], size_t(op.count) * sizeof(kaDrawVert));
			}
		}
		benchmark::DoNotOptimize(slots);
		for (void *p : slots) {
			std::free(p);
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(PoolScript().size()));
}
BENCHMARK(BM_VertexPoolBaseline_GlibcRealloc);

// Records taken and given back in a churning pattern.
constexpr int RECORDS = 4096;

void BM_BlockAlloc(benchmark::State &state) {
	kaBlockAlloc<srfTriangles_s, 256> alloc;
	std::vector<srfTriangles_s *> held(RECORDS);
	for (auto _ : state) {
		for (int i = 0; i < RECORDS; i++) {
			held[i] = alloc.Alloc();
		}
		for (int i = 0; i < RECORDS; i += 2) {
			alloc.Free(held[i]);
		}
		for (int i = 0; i < RECORDS; i += 2) {
			held[i] = alloc.Alloc();
		}
		for (srfTriangles_s *t : held) {
			alloc.Free(t);
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * RECORDS * 3);
}
BENCHMARK(BM_BlockAlloc);

void BM_BlockAllocBaseline_PmrPool(benchmark::State &state) {
	std::pmr::unsynchronized_pool_resource pool;
	std::vector<void *> held(RECORDS);
	const size_t bytes = sizeof(srfTriangles_s);
	for (auto _ : state) {
		for (int i = 0; i < RECORDS; i++) {
			held[i] = pool.allocate(bytes, alignof(srfTriangles_s));
		}
		for (int i = 0; i < RECORDS; i += 2) {
			pool.deallocate(held[i], bytes, alignof(srfTriangles_s));
		}
		for (int i = 0; i < RECORDS; i += 2) {
			held[i] = pool.allocate(bytes, alignof(srfTriangles_s));
		}
		for (void *p : held) {
			pool.deallocate(p, bytes, alignof(srfTriangles_s));
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * RECORDS * 3);
}
BENCHMARK(BM_BlockAllocBaseline_PmrPool);

// About 200,000 triangles with a texture seam and pole copies to weld.
const velmorTest::Mesh &BigMesh() {
	static velmorTest::Mesh mesh = velmorTest::SeamedSphere(400, 251);
	return mesh;
}

void StartGeometry() {
	static bool started = false;
	if (!started) {
		started = true;
		kaSIMD::Init();
		kaSIMD::InitProcessor("bench", false);
		R_InitTriSurfData();
	}
}

void BM_CreateSilIndexes(benchmark::State &state) {
	StartGeometry();
	srfTriangles_s *tri = velmorTest::MeshSurface(BigMesh());
	for (auto _ : state) {
		R_CreateSilIndexes(tri);
		benchmark::DoNotOptimize(tri->silIndexes);
	}
	state.counters["triangles"] = tri->numIndexes / 3;
	R_FreeStaticTriSurf(tri);
}
BENCHMARK(BM_CreateSilIndexes)->Unit(benchmark::kMillisecond);

void BM_CreateSilIndexesBaseline_MeshoptShadowIndexBuffer(benchmark::State &state) {
	const velmorTest::Mesh &mesh = BigMesh();
	std::vector<unsigned int> in(mesh.indexes.begin(), mesh.indexes.end());
	std::vector<unsigned int> out(in.size());
	for (auto _ : state) {
		meshopt_generateShadowIndexBuffer(out.data(), in.data(), in.size(), &mesh.verts[0].xyz, mesh.verts.size(),
		                                  sizeof(kaVec3), sizeof(kaDrawVert));
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["triangles"] = static_cast<double>(in.size() / 3);
}
BENCHMARK(BM_CreateSilIndexesBaseline_MeshoptShadowIndexBuffer)->Unit(benchmark::kMillisecond);

// A whole cleanup with silhouette edges and smoothed tangents; time per triangle in the counter.
void BM_CleanupTriangles(benchmark::State &state) {
	StartGeometry();
	const velmorTest::Mesh &mesh = BigMesh();
	for (auto _ : state) {
		state.PauseTiming();
		srfTriangles_s *tri = velmorTest::MeshSurface(mesh);
		state.ResumeTiming();
		R_CleanupTriangles(tri, true, true, false);
		state.PauseTiming();
		R_FreeStaticTriSurf(tri);
		state.ResumeTiming();
	}
	state.counters["per_triangle"] = benchmark::Counter(
		static_cast<double>(state.iterations()) * static_cast<double>(mesh.indexes.size() / 3),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CleanupTriangles)->Unit(benchmark::kMillisecond);

} // namespace
