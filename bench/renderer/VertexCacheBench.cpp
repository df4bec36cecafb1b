// The vertex cache on the running device (llvmpipe). A GUI frame: 2,000 GUI-sized temporaries (4
// vertices and 6 indexes each) and the frame's end, with the cache in virtual memory, beside the
// same bytes copied with std::memcpy into blocks from new and given back with delete at the frame's
// end. Both are checked to hold every byte they were given before timing. And 500 Positions over 50
// static buffers (ten draws from each in turn), with the redundant-bind filter on beside off; before
// timing the binds that reach GL are counted at GLEW's entry point (50 and 500). Each benchmark runs
// on a cache of its own, so the program's running device keeps the global one. Builds into
// bench_device, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

int DeviceBench_RunningDevice();

namespace {

const int guiQuads = 2000;
const int guiVertexBytes = 4 * static_cast<int>(sizeof(kaDrawVert));
const int guiIndexBytes = 6 * static_cast<int>(sizeof(glIndex_t));
const int positionBuffers = 50;
const int positionsPerBuffer = 10;

// The quads' bytes, different for each quad so a copy from the wrong place shows.
struct guiBytes_t {
	std::vector<uint8_t> vertexes;
	std::vector<uint8_t> indexes;
	guiBytes_t() : vertexes(size_t(guiQuads) * guiVertexBytes), indexes(size_t(guiQuads) * guiIndexBytes) {
		for (size_t i = 0; i < vertexes.size(); i++) {
			vertexes[i] = uint8_t(i * 13 + i / 251);
		}
		for (size_t i = 0; i < indexes.size(); i++) {
			indexes[i] = uint8_t(i * 7 + 3);
		}
	}
	const uint8_t *Vertexes(int quad) const { return vertexes.data() + size_t(quad) * guiVertexBytes; }
	const uint8_t *Indexes(int quad) const { return indexes.data() + size_t(quad) * guiIndexBytes; }
};

// A cache started the way the cvars ask, with the cvars it forces put back afterwards.
void StartCache(kaVertexCache &cache, const char *vertexBuffers) {
	const int savedVertexBuffers = r_useVertexBuffers.GetInteger();
	const int savedIndexBuffers = r_useIndexBuffers.GetInteger();
	cvarSystem->SetCVarString("r_useVertexBuffers", vertexBuffers);
	cache.Init();
	r_useVertexBuffers.SetInteger(savedVertexBuffers);
	r_useIndexBuffers.SetInteger(savedIndexBuffers);
}

// The upload manager's frame stream off while it lives: the cache's temporaries then stay in its
// own memory, the path this benchmark measures. The manager and the global cache start again as the
// device has them when it ends.
struct streamOff_t {
	streamOff_t() {
		renderBackendCaps_s caps = glConfig.backendCaps;
		caps.vbo = false;
		vertexCache.Shutdown();
		R_RendererUpload_Init(caps);
		vertexCache.Init();
	}
	~streamOff_t() {
		vertexCache.Shutdown();
		R_RendererUpload_Init(glConfig.backendCaps);
		vertexCache.Init();
	}
	streamOff_t(const streamOff_t &) = delete;
	streamOff_t &operator=(const streamOff_t &) = delete;
};

// One GUI frame through the cache; the temporaries of the frame in entries.
void CacheFrame(kaVertexCache &cache, const guiBytes_t &bytes, std::vector<const vertCache_s *> &entries) {
	for (int q = 0; q < guiQuads; q++) {
		entries[size_t(q) * 2] = cache.AllocFrameTemp(bytes.Vertexes(q), guiVertexBytes, false);
		entries[size_t(q) * 2 + 1] = cache.AllocFrameTemp(bytes.Indexes(q), guiIndexBytes, true);
	}
}

bool CacheHolds(const guiBytes_t &bytes, const std::vector<const vertCache_s *> &entries) {
	for (int q = 0; q < guiQuads; q++) {
		const vertCache_s *v = entries[size_t(q) * 2];
		const vertCache_s *i = entries[size_t(q) * 2 + 1];
		if (v == nullptr || i == nullptr || v->state != VCS_TEMPORARY || i->state != VCS_TEMPORARY ||
		    v->clientMemory == nullptr ||
		    std::memcmp(v->clientMemory + v->offset, bytes.Vertexes(q), size_t(guiVertexBytes)) != 0 ||
		    std::memcmp(i->clientMemory + i->offset, bytes.Indexes(q), size_t(guiIndexBytes)) != 0) {
			return false;
		}
	}
	return true;
}

void BlockFrame(const guiBytes_t &bytes, std::vector<uint8_t *> &blocks) {
	for (int q = 0; q < guiQuads; q++) {
		uint8_t *v = new uint8_t[size_t(guiVertexBytes)];
		std::memcpy(v, bytes.Vertexes(q), size_t(guiVertexBytes));
		uint8_t *i = new uint8_t[size_t(guiIndexBytes)];
		std::memcpy(i, bytes.Indexes(q), size_t(guiIndexBytes));
		blocks[size_t(q) * 2] = v;
		blocks[size_t(q) * 2 + 1] = i;
	}
}

void EndBlockFrame(std::vector<uint8_t *> &blocks) {
	for (uint8_t *&block : blocks) {
		delete[] block;
		block = nullptr;
	}
}

void BM_VertexCacheGuiFrame_Ours(benchmark::State &state) {
	DeviceBench_RunningDevice();
	const streamOff_t streamOff;
	static kaVertexCache *cache = new kaVertexCache; // lives for the program, as the global does
	StartCache(*cache, "0");
	const guiBytes_t bytes;
	std::vector<const vertCache_s *> entries(size_t(guiQuads) * 2);
	const int savedFrameCount = tr.frameCount;
	CacheFrame(*cache, bytes, entries);
	const bool holds = CacheHolds(bytes, entries);
	cache->EndFrame();
	if (!BenchRequire(state, !cache->IsFast() && holds, "the cache did not keep the frame's bytes in client memory")) {
		return;
	}
	for (auto _ : state) {
		CacheFrame(*cache, bytes, entries);
		tr.frameCount++;
		cache->EndFrame();
	}
	tr.frameCount = savedFrameCount;
	state.SetItemsProcessed(state.iterations() * guiQuads * 2);
	state.SetBytesProcessed(state.iterations() * guiQuads * int64_t(guiVertexBytes + guiIndexBytes));
}
BENCHMARK(BM_VertexCacheGuiFrame_Ours)->Unit(benchmark::kMicrosecond);

void BM_VertexCacheGuiFrame_Other(benchmark::State &state) {
	const guiBytes_t bytes;
	std::vector<uint8_t *> blocks(size_t(guiQuads) * 2);
	BlockFrame(bytes, blocks);
	bool holds = true;
	for (int q = 0; q < guiQuads; q++) {
		holds = holds && std::memcmp(blocks[size_t(q) * 2], bytes.Vertexes(q), size_t(guiVertexBytes)) == 0 &&
		        std::memcmp(blocks[size_t(q) * 2 + 1], bytes.Indexes(q), size_t(guiIndexBytes)) == 0;
	}
	EndBlockFrame(blocks);
	if (!BenchRequire(state, holds, "the blocks did not keep the frame's bytes")) {
		return;
	}
	for (auto _ : state) {
		BlockFrame(bytes, blocks);
		benchmark::DoNotOptimize(blocks.data());
		EndBlockFrame(blocks);
	}
	state.SetItemsProcessed(state.iterations() * guiQuads * 2);
	state.SetBytesProcessed(state.iterations() * guiQuads * int64_t(guiVertexBytes + guiIndexBytes));
}
BENCHMARK(BM_VertexCacheGuiFrame_Other)->Unit(benchmark::kMicrosecond);

// The binds that reach GL while counting.
PFNGLBINDBUFFERPROC vcBenchRealBind = nullptr;
int vcBenchBinds = 0;
void GLAPIENTRY VcBenchCountBind(GLenum target, GLuint buffer) {
	vcBenchBinds++;
	vcBenchRealBind(target, buffer);
}

struct positionBench_t {
	kaVertexCache cache;
	vertCache_s *entries[positionBuffers] = {};
};

positionBench_t *PositionBench(benchmark::State &state) {
	static positionBench_t *bench = nullptr;
	static int builtOn = 0;
	const int generation = DeviceBench_RunningDevice();
	if (bench == nullptr || builtOn != generation) {
		// A bench of a device shut down went with its context: its names are not deleted again.
		bench = new positionBench_t;
		builtOn = generation;
		StartCache(bench->cache, "1");
		const std::vector<uint8_t> data(size_t(guiVertexBytes), 1);
		for (vertCache_s *&entry : bench->entries) {
			bench->cache.Alloc(data.data(), guiVertexBytes, &entry);
		}
	}
	if (!BenchRequire(state, bench->cache.IsFast() && bench->entries[positionBuffers - 1] != nullptr &&
	                             bench->entries[positionBuffers - 1]->bufferName != 0,
	                  "the cache has no buffer objects on this context")) {
		return nullptr;
	}
	return bench;
}

void Positions(positionBench_t &bench) {
	for (const vertCache_s *entry : bench.entries) {
		for (int k = 0; k < positionsPerBuffer; k++) {
			benchmark::DoNotOptimize(bench.cache.Position(entry));
		}
	}
}

void PositionRun(benchmark::State &state, const char *filtering, int binds) {
	positionBench_t *bench = PositionBench(state);
	if (bench == nullptr) {
		return;
	}
	const bool savedFiltering = r_useRedundantStateFiltering.GetBool();
	cvarSystem->SetCVarString("r_useRedundantStateFiltering", filtering);
	bench->cache.InvalidateBufferBindings();
	vcBenchRealBind = __glewBindBuffer;
	__glewBindBuffer = VcBenchCountBind;
	vcBenchBinds = 0;
	Positions(*bench);
	__glewBindBuffer = vcBenchRealBind;
	GLint bound = 0;
	glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
	if (BenchRequire(state, vcBenchBinds == binds, "another number of binds reached GL") &&
	    BenchRequire(state, GLuint(bound) == bench->entries[positionBuffers - 1]->bufferName,
	                 "the last buffer is not the one bound")) {
		for (auto _ : state) {
			Positions(*bench);
		}
		state.SetItemsProcessed(state.iterations() * positionBuffers * positionsPerBuffer);
	}
	r_useRedundantStateFiltering.SetBool(savedFiltering);
	bench->cache.InvalidateBufferBindings();
}

void BM_VertexCachePositions_Ours(benchmark::State &state) {
	PositionRun(state, "1", positionBuffers);
}
BENCHMARK(BM_VertexCachePositions_Ours)->Unit(benchmark::kMicrosecond);

void BM_VertexCachePositions_Other(benchmark::State &state) {
	PositionRun(state, "0", positionBuffers * positionsPerBuffer);
}
BENCHMARK(BM_VertexCachePositions_Other)->Unit(benchmark::kMicrosecond);

} // namespace
