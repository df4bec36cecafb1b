// The upload manager's frame stream on the running device (llvmpipe): a frame of 2,000 vertex-cache
// temporaries (GUI-sized, or 4 KiB each) through the persistent, map-range and subdata paths,
// beside the vertex cache's own frame buffers with the stream off. Every frame ends with the GPU
// drawing once from the data. Before timing, each run reads the first and last temporaries back
// from their buffers and compares them with what was given. Builds into bench_device, which
// scripts/bench runs under its own Xvfb.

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
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

int DeviceBench_RunningDevice();

namespace {

const int uploadTemporaries = 2000;

enum benchPath_t { BENCH_PERSISTENT, BENCH_MAP_RANGE, BENCH_SUBDATA, BENCH_CACHE_FRAME_BUFFERS };

// Restarts the manager and the cache on the path asked for.
bool StartPath(benchPath_t path) {
	renderBackendCaps_s caps = glConfig.backendCaps;
	cvarSystem->SetCVarBool("r_rendererUploadPersistent", path == BENCH_PERSISTENT);
	if (path == BENCH_SUBDATA) {
		caps.mapBufferRange = false;
	}
	if (path == BENCH_CACHE_FRAME_BUFFERS) {
		caps.vbo = false;
	}
	vertexCache.Shutdown();
	R_RendererUpload_Init(caps);
	vertexCache.Init();
	const kaUploadManager::uploadPath_t want[] = {kaUploadManager::UPLOAD_PATH_PERSISTENT,
	                                             kaUploadManager::UPLOAD_PATH_MAP_RANGE,
	                                             kaUploadManager::UPLOAD_PATH_SUBDATA,
	                                             kaUploadManager::UPLOAD_PATH_DISABLED};
	const rendererUploadStats_s &s = *R_RendererUpload_Stats();
	const kaUploadManager::uploadPath_t got = !s.frameStream ? kaUploadManager::UPLOAD_PATH_DISABLED
	                                          : s.persistent ? kaUploadManager::UPLOAD_PATH_PERSISTENT
	                                          : s.mapRange   ? kaUploadManager::UPLOAD_PATH_MAP_RANGE
	                                                         : kaUploadManager::UPLOAD_PATH_SUBDATA;
	return got == want[path] && vertexCache.IsFast();
}

void RestoreDefault() {
	cvarSystem->SetCVarBool("r_rendererUploadPersistent", true);
	vertexCache.Shutdown();
	R_RendererUpload_Init(glConfig.backendCaps);
	vertexCache.Init();
}

std::vector<uint8_t> Bytes(int size) {
	std::vector<uint8_t> bytes(size_t(size) * uploadTemporaries);
	for (size_t i = 0; i < bytes.size(); i++) {
		bytes[i] = uint8_t(i * 13 + i / 251);
	}
	return bytes;
}

// One frame: the temporaries, one draw from the last of them, the cache's and the manager's ends.
void Frame(int size, const std::vector<uint8_t> &bytes, std::vector<const vertCache_s *> &entries) {
	tr.frameCount++;
	R_RendererUpload_BeginFrame(tr.frameCount);
	for (int i = 0; i < uploadTemporaries; i++) {
		entries[size_t(i)] = vertexCache.AllocFrameTemp(bytes.data() + size_t(i) * size, size, false);
	}
	const vertCache_s *last = entries[size_t(uploadTemporaries - 1)];
	const void *at = vertexCache.Position(last);
	glEnableClientState(GL_VERTEX_ARRAY);
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), at);
	glDrawArrays(GL_POINTS, 0, size / int(sizeof(kaDrawVert)));
	glDisableClientState(GL_VERTEX_ARRAY);
	vertexCache.EndFrame();
	R_RendererUpload_EndFrame();
	glFlush();
}

bool Holds(const vertCache_s *entry, const uint8_t *want, int size) {
	// A temporary the cache's frame buffer had no room for is a static entry of its own.
	if (entry == nullptr || entry->bufferName == 0) {
		return false;
	}
	std::vector<uint8_t> back(static_cast<size_t>(size));
	glFinish();
	glBindBuffer(GL_COPY_READ_BUFFER, entry->bufferName);
	glGetBufferSubData(GL_COPY_READ_BUFFER, entry->offset, size, back.data());
	glBindBuffer(GL_COPY_READ_BUFFER, 0);
	return std::memcmp(back.data(), want, size_t(size)) == 0;
}

void UploadRun(benchmark::State &state, benchPath_t path) {
	DeviceBench_RunningDevice();
	const int size = int(state.range(0));
	if (!BenchRequire(state, StartPath(path), "the upload path asked for was not taken")) {
		RestoreDefault();
		return;
	}
	const std::vector<uint8_t> bytes = Bytes(size);
	std::vector<const vertCache_s *> entries(static_cast<size_t>(uploadTemporaries));
	const int savedFrameCount = tr.frameCount;
	tr.frameCount++;
	R_RendererUpload_BeginFrame(tr.frameCount);
	for (int i = 0; i < uploadTemporaries; i++) {
		entries[size_t(i)] = vertexCache.AllocFrameTemp(bytes.data() + size_t(i) * size, size, false);
	}
	const bool holds = Holds(entries[0], bytes.data(), size) &&
	                   Holds(entries[size_t(uploadTemporaries - 1)],
	                         bytes.data() + size_t(uploadTemporaries - 1) * size, size);
	const bool streamed = R_RendererUpload_Stats()->streamAllocations == (path == BENCH_CACHE_FRAME_BUFFERS ? 0 : uploadTemporaries);
	vertexCache.EndFrame();
	R_RendererUpload_EndFrame();
	if (BenchRequire(state, holds, "a temporary's buffer does not hold its bytes") &&
	    BenchRequire(state, streamed, "the temporaries did not take the path measured")) {
		for (auto _ : state) {
			Frame(size, bytes, entries);
		}
		state.SetItemsProcessed(state.iterations() * uploadTemporaries);
		state.SetBytesProcessed(state.iterations() * uploadTemporaries * int64_t(size));
	}
	glFinish();
	tr.frameCount = savedFrameCount;
	RestoreDefault();
}

// GUI-sized: four vertices. The 4 KiB ones overflow the cache's 2 MiB frame buffer after 512, and
// the baseline runs the rest as the cache does then, each a buffer of its own.
void SizeArgs(benchmark::internal::Benchmark *b) {
	b->Arg(4 * int(sizeof(kaDrawVert)))->Arg(4096)->Unit(benchmark::kMicrosecond);
}

void BM_UploadFramePersistent_Ours(benchmark::State &state) {
	UploadRun(state, BENCH_PERSISTENT);
}
BENCHMARK(BM_UploadFramePersistent_Ours)->Apply(SizeArgs);

void BM_UploadFrameMapRange_Ours(benchmark::State &state) {
	UploadRun(state, BENCH_MAP_RANGE);
}
BENCHMARK(BM_UploadFrameMapRange_Ours)->Apply(SizeArgs);

void BM_UploadFrameSubdata_Ours(benchmark::State &state) {
	UploadRun(state, BENCH_SUBDATA);
}
BENCHMARK(BM_UploadFrameSubdata_Ours)->Apply(SizeArgs);

void BM_UploadFrameCacheBuffers_Other(benchmark::State &state) {
	UploadRun(state, BENCH_CACHE_FRAME_BUFFERS);
}
BENCHMARK(BM_UploadFrameCacheBuffers_Other)->Apply(SizeArgs);

} // namespace
