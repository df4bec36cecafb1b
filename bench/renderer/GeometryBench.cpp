// The triangle-surface pools beside the heap and the standard pool resource, and the silhouette
// weld and the whole cleanup beside meshoptimizer on one generated mesh.

#include <algorithm>
#include <cstdlib>
#include <memory_resource>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include "BenchCheck.h"
#include "lib/math/simd/SIMD.h"
#include "lib/containers/BlockAlloc.h"
#include "renderer/geometry/MeshFixtures.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/TriSurfPools.h"

namespace {

// One script of random-size operations, shared by the pool and its baseline.
struct poolOp_t {
	// An index into the 512-entry slot tables of everything that replays the script; PoolScript
	// draws it modulo 512, so a wider range there needs larger tables here.
	int slot;
	int count; // 0 frees
};
const std::vector<poolOp_t> &PoolScript() {
	// Built at first use and then shared, so the check, the pool and the heap replay the same
	// operations. The fixed seed gives the same script on every run.
	static std::vector<poolOp_t> script = [] {
		std::mt19937 rng(83);
		std::vector<poolOp_t> ops;
		for (int i = 0; i < 20000; i++) {
			const int slot = static_cast<int>(rng() % 512);
			// About a quarter of the operations free; the rest ask for 1 to 2000 vertexes. A draw
			// of 8 gives 0, a free, while 5 leads to a second draw, where 2001 gives 1 + 1 = 2.
			const int count = rng() % 4 == 0 ? 0 : 1 + static_cast<int>(rng() % 2000);
			ops.push_back({slot, count});
		}
		return ops;
	}();
	return script;
}

typedef kaDynamicBlockAlloc<kaDrawVert, 1 << 20, 1024> VertexPool;

// The script once with each live block's first and last vertex tagged: a resize keeps the first
// vertex, and at the end no block has overwritten another's tags.
template <class RESIZE, class FREE>
bool PoolScriptKeepsBlocks(RESIZE resize, FREE release) {
	// All slots start null and the script may free a slot that holds nothing, so both callables
	// must accept null: resize as a first allocation, release as no work.
	kaDrawVert *slots[512] = {};
	int counts[512] = {};
	bool kept = true;
	// Operations number below 20,000, so the tags of two slots lie more than 80,000 apart. That
	// outlasts float rounding, whose steps reach 4 at the largest tags, near 51 million, so one
	// slot's tag can't pass for another's.
	const auto tag = [](int slot, int op) { return static_cast<float>(slot * 100000 + op); };
	float tags[512] = {};
	for (size_t op = 0; op < PoolScript().size(); op++) {
		const poolOp_t &o = PoolScript()[op];
		if (o.count == 0) {
			release(slots[o.slot]);
			slots[o.slot] = nullptr;
			counts[o.slot] = 0;
			continue;
		}
		kaDrawVert *p = resize(slots[o.slot], o.count);
		// Only a slot that held a block has a tag to compare. The last vertex is left out here
		// because a shrinking resize drops it.
		if (p == nullptr || (counts[o.slot] > 0 && p[0].xyz.x != tags[o.slot])) {
			kept = false;
			break;
		}
		slots[o.slot] = p;
		counts[o.slot] = o.count;
		tags[o.slot] = tag(o.slot, static_cast<int>(op));
		// The two tags go into different fields, x of the first vertex and y of the last, so a
		// block of one vertex holds both without one overwriting the other.
		p[0].xyz.x = p[o.count - 1].xyz.y = tags[o.slot];
	}
	for (int i = 0; i < 512; i++) {
		// Once a check has failed, no further block is read.
		if (kept && slots[i] != nullptr) {
			kept = slots[i][0].xyz.x == tags[i] && slots[i][counts[i] - 1].xyz.y == tags[i];
		}
	}
	for (kaDrawVert *p : slots) {
		release(p);
	}
	return kept;
}

void BM_VertexPool(benchmark::State &state) {
	typedef VertexPool Pool;
	{
		// The check has a pool of its own, gone at the end of this scope, so nothing it allocated
		// carries over into the timed pools.
		Pool pool;
		pool.Init();
		if (!BenchRequire(state,
		                  PoolScriptKeepsBlocks([&](kaDrawVert *p, int n) { return pool.Resize(p, n); },
		                                        [&](kaDrawVert *p) { pool.Free(p); }),
		                  "the pool's blocks lose or overlap what they hold")) {
			return;
		}
	}
	for (auto _ : state) {
		// Setting up the pool and destroying it are part of the timed iteration, so its cost of
		// getting memory from below is measured along with the script.
		Pool pool;
		pool.Init();
		kaDrawVert *slots[512] = {};
		for (const poolOp_t &op : PoolScript()) {
			// The comma expression frees the block and then yields null, so a freed slot is empty
			// for its next operation.
			slots[op.slot] = op.count == 0 ? (pool.Free(slots[op.slot]), nullptr) : pool.Resize(slots[op.slot], op.count);
		}
		benchmark::DoNotOptimize(slots);
		for (kaDrawVert *p : slots) {
			pool.Free(p);
		}
	}
	// An item is one script operation, 20,000 to an iteration. The closing frees of up to 512
	// blocks are timed but not counted, here and in the baseline alike.
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(PoolScript().size()));
}
BENCHMARK(BM_VertexPool);

void BM_VertexPoolBaseline_GlibcRealloc(benchmark::State &state) {
	// The C library already treats null as the script needs: realloc of null allocates and free of
	// null does nothing.
	const bool kept = PoolScriptKeepsBlocks(
	    [](kaDrawVert *p, int n) { return static_cast<kaDrawVert *>(std::realloc(p, size_t(n) * sizeof(kaDrawVert))); },
	    [](kaDrawVert *p) { std::free(p); });
	if (!BenchRequire(state, kept, "realloc's blocks lose or overlap what they hold")) {
		return;
	}
	for (auto _ : state) {
		void *slots[512] = {};
		for (const poolOp_t &op : PoolScript()) {
			if (op.count == 0) {
				std::free(slots[op.slot]);
				slots[op.slot] = nullptr;
			} else {
				// A count of 0 went to the branch above, so the size asked for is at least one
				// vertex.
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

// The churn once: every record held at the end is a distinct one.
template <class ALLOC, class FREE>
bool ChurnHoldsDistinct(ALLOC take, FREE give) {
	std::vector<void *> held(RECORDS);
	for (int i = 0; i < RECORDS; i++) {
		held[i] = take();
	}
	// Giving back every other record leaves 2,048 live between the freed ones, so the takes that
	// follow run against a half-used allocator.
	for (int i = 0; i < RECORDS; i += 2) {
		give(held[i]);
	}
	for (int i = 0; i < RECORDS; i += 2) {
		held[i] = take();
	}
	// The addresses are copied into the set before the records go back. A duplicate makes the set
	// smaller than 4,096; a single null would still count as one distinct entry, hence the
	// separate test for it.
	const std::unordered_set<void *> distinct(held.begin(), held.end());
	for (void *p : held) {
		give(p);
	}
	return distinct.size() == size_t(RECORDS) && distinct.count(nullptr) == 0;
}

void BM_BlockAlloc(benchmark::State &state) {
	// Shared by the check and all iterations. Each of them gives back every record it took, so the
	// timed loop starts from an allocator that has already served this load.
	kaBlockAlloc<srfTriangles_s, 256> alloc;
	if (!BenchRequire(state,
	                  ChurnHoldsDistinct([&] { return static_cast<void *>(alloc.Alloc()); },
	                                     [&](void *p) { alloc.Free(static_cast<srfTriangles_s *>(p)); }),
	                  "the allocator handed out one record twice")) {
		return;
	}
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
	// An iteration takes 4,096 + 2,048 records and gives back as many: 12,288 operations, or
	// RECORDS * 3.
	state.SetItemsProcessed(state.iterations() * RECORDS * 3);
}
BENCHMARK(BM_BlockAlloc);

void BM_BlockAllocBaseline_PmrPool(benchmark::State &state) {
	// This resource does no locking, and it requires each deallocate to name the size and
	// alignment of its allocate, so both are passed unchanged throughout.
	std::pmr::unsynchronized_pool_resource pool;
	std::vector<void *> held(RECORDS);
	const size_t bytes = sizeof(srfTriangles_s);
	if (!BenchRequire(state,
	                  ChurnHoldsDistinct([&] { return pool.allocate(bytes, alignof(srfTriangles_s)); },
	                                     [&](void *p) { pool.deallocate(p, bytes, alignof(srfTriangles_s)); }),
	                  "the pool handed out one record twice")) {
		return;
	}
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
	// Built once and handed out by reference, so the vertex addresses stay valid for every
	// benchmark that uses them.
	static velmorTest::Mesh mesh = velmorTest::SeamedSphere(400, 251);
	return mesh;
}

void StartGeometry() {
	// The library may call a benchmark function several times while it settles the iteration
	// count; the flag keeps the setup to the first call.
	static bool started = false;
	if (!started) {
		started = true;
		kaSIMD::Init();
		kaSIMD::InitProcessor("bench", false);
		R_InitTriSurfData();
	}
}

// meshoptimizer's shadow indexes for the big mesh: every corner sent to the first vertex at its position.
const std::vector<unsigned int> &ShadowIndexes() {
	static const std::vector<unsigned int> out = [] {
		const velmorTest::Mesh &mesh = BigMesh();
		std::vector<unsigned int> in(mesh.indexes.begin(), mesh.indexes.end()), shadow(in.size());
		// Only the leading kaVec3 of each vertex is compared, with the whole kaDrawVert as the
		// stride, so vertexes that differ just in their other fields still weld.
		meshopt_generateShadowIndexBuffer(shadow.data(), in.data(), in.size(), &mesh.verts[0].xyz, mesh.verts.size(),
		                                  sizeof(kaVec3), sizeof(kaDrawVert));
		return shadow;
	}();
	return out;
}

// Two weldings agree when they join the same corners, each at a vertex where the corner lies.
template <class INDEX>
bool SameWelding(const INDEX *welded, const velmorTest::Mesh &mesh) {
	const std::vector<unsigned int> &shadow = ShadowIndexes();
	// The two maps together demand a one-to-one match of groups, while the vertex chosen to stand
	// for a group may differ. Corners welded to 10 and 10 but shadowed to 10 and 25 fail in
	// toShadow; the reverse fails in fromShadow.
	std::unordered_map<int, unsigned int> toShadow;
	std::unordered_map<unsigned int, int> fromShadow;
	for (size_t i = 0; i < shadow.size(); i++) {
		const int w = static_cast<int>(welded[i]);
		const kaVec3 &corner = mesh.verts[mesh.indexes[i]].xyz;
		// The range tests come first because w indexes the vertexes right after. try_emplace
		// leaves an existing entry alone, so the comparison is with what the first corner of that
		// group recorded.
		if (w < 0 || size_t(w) >= mesh.verts.size() || !(mesh.verts[w].xyz == corner) ||
		    !(mesh.verts[shadow[i]].xyz == corner) || toShadow.try_emplace(w, shadow[i]).first->second != shadow[i] ||
		    fromShadow.try_emplace(shadow[i], w).first->second != w) {
			return false;
		}
	}
	return toShadow.size() < mesh.verts.size(); // the seam and the poles really weld
}

void BM_CreateSilIndexes(benchmark::State &state) {
	StartGeometry();
	srfTriangles_s *tri = velmorTest::MeshSurface(BigMesh());
	R_CreateSilIndexes(tri);
	if (!BenchRequire(state, tri->silIndexes != nullptr && SameWelding(tri->silIndexes, BigMesh()),
	                  "the silhouette indexes weld other corners than meshoptimizer's")) {
		R_FreeStaticTriSurf(tri);
		return;
	}
	for (auto _ : state) {
		// The surface is kept from one iteration to the next, so each call works on one that
		// already has silhouette indexes.
		R_CreateSilIndexes(tri);
		benchmark::DoNotOptimize(tri->silIndexes);
	}
	state.counters["triangles"] = tri->numIndexes / 3;
	R_FreeStaticTriSurf(tri);
}
BENCHMARK(BM_CreateSilIndexes)->Unit(benchmark::kMillisecond);

void BM_CreateSilIndexesBaseline_MeshoptShadowIndexBuffer(benchmark::State &state) {
	const velmorTest::Mesh &mesh = BigMesh();
	// The conversion to unsigned int and the output buffer stay outside the loop, which then times
	// the welding alone.
	std::vector<unsigned int> in(mesh.indexes.begin(), mesh.indexes.end());
	std::vector<unsigned int> out(in.size());
	// Compared with itself the grouping always matches, so what this tests is that each corner
	// keeps its position and that some vertexes really merged.
	if (!BenchRequire(state, SameWelding(ShadowIndexes().data(), mesh), "meshoptimizer's welding is wrong")) {
		return;
	}
	for (auto _ : state) {
		meshopt_generateShadowIndexBuffer(out.data(), in.data(), in.size(), &mesh.verts[0].xyz, mesh.verts.size(),
		                                  sizeof(kaVec3), sizeof(kaDrawVert));
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["triangles"] = static_cast<double>(in.size() / 3);
}
BENCHMARK(BM_CreateSilIndexesBaseline_MeshoptShadowIndexBuffer)->Unit(benchmark::kMillisecond);

// The edges of the mesh welded by meshoptimizer, over its triangles of three distinct corners.
int WeldedEdgeCount() {
	const std::vector<unsigned int> &shadow = ShadowIndexes();
	std::set<std::pair<unsigned int, unsigned int>> edges;
	for (size_t i = 0; i + 2 < shadow.size(); i += 3) {
		const unsigned int v[3] = {shadow[i], shadow[i + 1], shadow[i + 2]};
		// Welding can collapse a triangle: corners 4, 4, 8 would add the false edge (4, 4), so
		// such triangles give no edges.
		if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) {
			continue;
		}
		for (int k = 0; k < 3; k++) {
			// Ordering the pair makes an edge shared by two triangles one entry, whichever way
			// each runs along it. Triangle 7, 3, 9 gives (3, 7), (3, 9) and (7, 9).
			edges.insert(std::minmax(v[k], v[(k + 1) % 3]));
		}
	}
	return static_cast<int>(edges.size());
}

// A whole cleanup with silhouette edges and smoothed tangents; time per triangle in the counter.
void BM_CleanupTriangles(benchmark::State &state) {
	StartGeometry();
	const velmorTest::Mesh &mesh = BigMesh();
	{
		srfTriangles_s *tri = velmorTest::MeshSurface(mesh);
		R_CleanupTriangles(tri, true, true, false);
		const bool edges = tri->numSilEdges == WeldedEdgeCount() && tri->numSilEdges > 0;
		// Freed before the result is judged, so the early return has nothing left to release.
		R_FreeStaticTriSurf(tri);
		if (!BenchRequire(state, edges, "the silhouette edges are not the welded mesh's edges")) {
			return;
		}
	}
	for (auto _ : state) {
		state.PauseTiming();
		// Cleanup changes the surface it is given, so each iteration gets a fresh one, built and
		// freed with the clock stopped.
		srfTriangles_s *tri = velmorTest::MeshSurface(mesh);
		state.ResumeTiming();
		R_CleanupTriangles(tri, true, true, false);
		state.PauseTiming();
		R_FreeStaticTriSurf(tri);
		state.ResumeTiming();
	}
	// The rate is triangles per second and the inversion turns it into seconds per triangle: 10
	// iterations of 200,000 triangles in 0.5 s are 4 million a second, shown as 250 ns.
	state.counters["per_triangle"] = benchmark::Counter(
		static_cast<double>(state.iterations()) * static_cast<double>(mesh.indexes.size() / 3),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CleanupTriangles)->Unit(benchmark::kMillisecond);

} // namespace
