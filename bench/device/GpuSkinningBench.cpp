// Posing 100,000 vertices with the GPU-skinning compute program (dispatch, barrier and glFinish),
// beside the processor reference posing the same vertices; and one save-preview readback through
// the pixel-pack buffer and its fence, beside a plain glReadPixels of the same 640x480 back
// buffer. Each pair is checked to give the same answer before timing. Runs on the program's
// running device.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "BenchCheck.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/classic/SavePreview.h"
#include "renderer/classic/skinning/GpuSkinningGL.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/RandomSkinning.h"

// Two pairs of benchmarks share the running device that this call starts when needed. SkinBench
// builds the vertices and buffers once per device start, binds them, and compares the compute
// answer with the processor's before either skinning loop is timed. The preview pair draws colour
// bands, reads them by both routes and compares the bytes, then times one route. Raw GL calls sit
// beside calls through the state cache, so bindings are undone through the cache, or its record is
// invalidated, before other code relies on it.
int DeviceBench_RunningDevice();

namespace {

const int skinBenchVertices = 100000;
const int skinBenchJoints = 64;

// Lives as long as one device generation. The order of buffers is also the storage binding order,
// 0 to 3, and agrees starts false so that a rebuilt bench is checked again.
struct skinBench_s {
	std::vector<kaDrawVert> bind;
	std::vector<gpuSkinningVertex_s> skin;
	std::vector<float> palette;
	std::vector<kaDrawVert> posed; // the processor's answer
	GLuint program = 0;
	GLuint buffers[4] = {}; // source, skin, joints, output
	bool agrees = false;
};

// Needs the program, its uniforms and the four storage buffers already bound. The group count
// rounds up: 100000 / 64 is 1562.5, so 1563 groups go out; rounding down would leave the last 32
// vertices without a group.
void SkinBenchDispatch() {
	glDispatchCompute(GLuint((skinBenchVertices + 63) / 64), 1, 1);
	// The buffer-update bit is what lets the glGetBufferSubData in SkinBenchAgrees see the
	// shader's writes.
	glMemoryBarrier(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
	// Dispatch returns before the GPU has done the work; without this wait the timed loop would
	// measure little more than queuing it.
	glFinish();
}

void SkinBenchCpu(skinBench_s &bench) {
	const gpuSkinningJointPalette_s palette = {bench.palette.data(), skinBenchJoints, 12};
	for (int v = 0; v < skinBenchVertices; v++) {
		R_GpuSkinning_DeformVertexCPU(bench.bind[size_t(v)], bench.skin[size_t(v)], palette, bench.posed[size_t(v)]);
	}
}

// Fills posed on the processor, dispatches the same input and reads the output buffer back. That
// buffer starts as a copy of the bind pose, so a dispatch that writes nothing fails wherever the
// palette moves a vertex.
bool SkinBenchAgrees(skinBench_s &bench) {
	SkinBenchCpu(bench);
	SkinBenchDispatch();
	std::vector<kaDrawVert> gpu(bench.posed.size());
	glBindBuffer(GL_COPY_READ_BUFFER, bench.buffers[3]);
	glGetBufferSubData(GL_COPY_READ_BUFFER, 0, GLsizeiptr(gpu.size() * sizeof(kaDrawVert)), gpu.data());
	glBindBuffer(GL_COPY_READ_BUFFER, 0);
	for (size_t v = 0; v < gpu.size(); v++) {
		const kaDrawVert &a = gpu[v], &b = bench.posed[v];
		for (int k = 0; k < 3; k++) {
			// Written as a negated <= so that a NaN from either side counts as a mismatch; a plain
			// > would let it through.
			if (!(std::fabs(a.xyz[k] - b.xyz[k]) <= 1e-5f) || !(std::fabs(a.normal[k] - b.normal[k]) <= 1e-5f) ||
			    !(std::fabs(a.tangents[0][k] - b.tangents[0][k]) <= 1e-5f) ||
			    !(std::fabs(a.tangents[1][k] - b.tangents[1][k]) <= 1e-5f)) {
				return false;
			}
		}
		// Colour and texture coordinates get no tolerance: posing must leave both sides with
		// identical values.
		if (std::memcmp(a.color, b.color, 4) != 0 || a.st[0] != b.st[0] || a.st[1] != b.st[1]) {
			return false;
		}
	}
	return glGetError() == GL_NO_ERROR;
}

// The vertices and the program's buffers, bound and ready to dispatch; null (with the reason given)
// without a context that runs compute programs.
skinBench_s *SkinBench(benchmark::State &state) {
	static skinBench_s *bench = nullptr;
	static int builtOn = 0;
	const int generation = DeviceBench_RunningDevice();
	// GLEW leaves an entry point null when the context lacks it, so this test has to follow the
	// call that brings the device up.
	if (glDispatchCompute == nullptr || glMemoryBarrier == nullptr || glBindBufferBase == nullptr) {
		state.SkipWithError("no GL context with compute programs");
		return nullptr;
	}
	// Generations count from 1, so the initial 0 in builtOn matches no device. A restart changes
	// the number, and the old GL names are not used again.
	if (bench == nullptr || builtOn != generation) {
		bench = new skinBench_s; // a bench of a device shut down went with its context
		builtOn = generation;
		// The fixed seed gives the same vertices and palette after each rebuild.
		std::mt19937 rng(113);
		bench->bind.resize(skinBenchVertices);
		bench->skin.resize(skinBenchVertices);
		bench->posed.resize(skinBenchVertices);
		for (int v = 0; v < skinBenchVertices; v++) {
			RandomSkinnedVertex(rng, v, skinBenchJoints, bench->bind[size_t(v)], bench->skin[size_t(v)]);
		}
		bench->palette = RandomJointPalette(rng, skinBenchJoints);
		bench->program = R_GpuSkinningGL_CreateProgram(false);
		if (bench->program == 0) {
			state.SkipWithError("the compute program did not build");
			return nullptr;
		}
		glGenBuffers(4, bench->buffers);
		const void *data[4] = {bench->bind.data(), bench->skin.data(), bench->palette.data(), bench->bind.data()};
		const GLsizeiptr sizes[4] = {GLsizeiptr(bench->bind.size() * sizeof(kaDrawVert)),
		                             GLsizeiptr(bench->skin.size() * sizeof(gpuSkinningVertex_s)),
		                             GLsizeiptr(bench->palette.size() * sizeof(float)),
		                             GLsizeiptr(bench->bind.size() * sizeof(kaDrawVert))};
		for (int i = 0; i < 4; i++) {
			// The copy-write target serves for uploading alone, which leaves the vertex, index and
			// storage bindings untouched.
			glBindBuffer(GL_COPY_WRITE_BUFFER, bench->buffers[i]);
			glBufferData(GL_COPY_WRITE_BUFFER, sizes[i], data[i], GL_STATIC_DRAW);
		}
		glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
	}
	kaGLStateCache &cache = R_GLStateCache();
	// Done on each call, not just after a build, because SkinBenchUnbind takes these bindings
	// away. The program must be current before the glUniform1ui calls below, which write to the
	// current program.
	cache.UseProgram(bench->program);
	for (GLuint i = 0; i < 4; i++) {
		cache.BindBufferBase(GL_SHADER_STORAGE_BUFFER, i, bench->buffers[i]);
	}
	const char *names[6] = {"uSourceWordOffset", "uSkinWordOffset", "uJointWordOffset",
	                        "uOutputWordOffset", "uVertexCount",    "uJointCount"};
	// The offsets are zero because each array starts at the beginning of its own buffer.
	const GLuint values[6] = {0, 0, 0, 0, GLuint(skinBenchVertices), GLuint(skinBenchJoints)};
	for (int i = 0; i < 6; i++) {
		glUniform1ui(glGetUniformLocation(bench->program, names[i]), values[i]);
	}
	// A passed check is remembered for this device; a failed one is run again at the next call.
	if (!bench->agrees) {
		bench->agrees = SkinBenchAgrees(*bench);
	}
	if (!BenchRequire(state, bench->agrees, "the compute program posed other vertices than the processor")) {
		return nullptr;
	}
	return bench;
}

void SkinBenchUnbind() {
	kaGLStateCache &cache = R_GLStateCache();
	for (GLuint i = 0; i < 4; i++) {
		cache.BindBufferBase(GL_SHADER_STORAGE_BUFFER, i, 0);
	}
	cache.UseProgram(0);
}

void BM_GpuSkinning100kVertices_Ours(benchmark::State &state) {
	skinBench_s *bench = SkinBench(state);
	if (bench == nullptr) {
		return;
	}
	for (auto _ : state) {
		SkinBenchDispatch();
	}
	state.SetItemsProcessed(state.iterations() * skinBenchVertices);
	SkinBenchUnbind();
}
BENCHMARK(BM_GpuSkinning100kVertices_Ours)->Unit(benchmark::kMillisecond);

void BM_GpuSkinning100kVertices_Other(benchmark::State &state) {
	skinBench_s *bench = SkinBench(state);
	if (bench == nullptr) {
		return;
	}
	// SkinBench is needed here for the data and the agreement check; the processor loop uses none
	// of its GL bindings.
	SkinBenchUnbind();
	for (auto _ : state) {
		SkinBenchCpu(*bench);
		// Nothing reads posed after the loop, so these two lines keep the compiler from dropping
		// the writes.
		benchmark::DoNotOptimize(bench->posed.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * skinBenchVertices);
}
BENCHMARK(BM_GpuSkinning100kVertices_Other)->Unit(benchmark::kMillisecond);

const int previewWidth = 640;
const int previewHeight = 480;

// Bands of colour in the back buffer's lower-left 640x480, so a wrong read differs.
bool PreviewBenchFrame(benchmark::State &state) {
	DeviceBench_RunningDevice();
	if (glConfig.windowWidth < previewWidth || glConfig.windowHeight < previewHeight) {
		state.SkipWithError("the window is smaller than 640x480");
		return false;
	}
	R_GLStateCache().InvalidateAll("bench");
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	glReadBuffer(GL_BACK);
	// Reads land in client memory whatever an earlier benchmark left bound.
	glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glPixelStorei(GL_PACK_SKIP_ROWS, 0);
	glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	// glClear obeys the scissor; without it each clear would cover the whole buffer and only the
	// last colour would remain.
	glEnable(GL_SCISSOR_TEST);
	for (int band = 0; band < 8; band++) {
		// Each band is 480 / 8 = 60 rows high. Band 5 starts at row 300 with red 1, green 0 and
		// blue 0.625; band 0 is black, which PreviewBenchAgrees relies on.
		glScissor(0, band * previewHeight / 8, previewWidth, previewHeight / 8);
		glClearColor(float(band & 1), float((band >> 1) & 1), float(band) / 8.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	glDisable(GL_SCISSOR_TEST);
	R_GLStateCache().InvalidateAll("bench");
	return true;
}

// The vector must already hold 640 * 480 * 4 = 1228800 bytes, and no pixel-pack buffer may be
// bound, or GL would take the pointer as an offset into it.
void PreviewPlainRead(std::vector<uint8_t> &out) {
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, previewWidth, previewHeight, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// One request read at the present, polled until handed over and copied out as a save would.
bool PreviewFencedRead(std::vector<uint8_t> &out) {
	const int savedWidth = glConfig.windowWidth, savedHeight = glConfig.windowHeight;
	if (!RB_RequestSavePreview()) {
		return false;
	}
	// The read takes the window's size: the same lower-left 640x480 as the plain read.
	glConfig.windowWidth = previewWidth;
	glConfig.windowHeight = previewHeight;
	RB_QueueSavePreview();
	glConfig.windowWidth = savedWidth;
	glConfig.windowHeight = savedHeight;
	const uint8_t *pixels = nullptr;
	int width = 0, height = 0;
	bool flipRows = false, swapRedBlue = false;
	int polled = 0;
	// Zero means not ready yet. The bound turns a read that never completes into a failure instead
	// of a hang.
	for (int tries = 0; tries < 100000 && (polled = RB_PollSavePreview(pixels, width, height, flipRows, swapRedBlue)) == 0;
	     tries++) {
	}
	// Flipped rows or swapped channels count as failure, since the bytes are compared with the
	// plain read as they stand.
	const bool ok = polled == 1 && width == previewWidth && height == previewHeight && !flipRows && !swapRedBlue;
	if (ok) {
		// Copies as many bytes as the caller sized the vector for, and does so before the release
		// below, while the polled pointer is still held.
		std::memcpy(out.data(), pixels, out.size());
	}
	RB_ReleaseSavePreview();
	return ok;
}

// Both reads of the drawn frame, which must agree before either is timed.
bool PreviewBenchAgrees(benchmark::State &state, std::vector<uint8_t> &plain, std::vector<uint8_t> &fenced) {
	if (!PreviewBenchFrame(state)) {
		return false;
	}
	// Different fills, 1 and 2, keep two reads that wrote nothing from comparing equal. The later
	// test of plain[0] against 0 shows that the plain read replaced its fill with band 0's black.
	plain.assign(size_t(previewWidth) * previewHeight * 4, 1);
	fenced.assign(plain.size(), 2);
	PreviewPlainRead(plain);
	const bool same = PreviewFencedRead(fenced) && fenced == plain && plain[0] == 0 && glGetError() == GL_NO_ERROR;
	return BenchRequire(state, same, "the fenced preview read other pixels than glReadPixels");
}

void BM_SavePreviewReadback640x480_Ours(benchmark::State &state) {
	std::vector<uint8_t> plain, fenced;
	if (!PreviewBenchAgrees(state, plain, fenced)) {
		return;
	}
	// The frame is not redrawn between iterations. Each one covers the whole round: request,
	// queue, polling, copy and release.
	for (auto _ : state) {
		if (!PreviewFencedRead(fenced)) {
			state.SkipWithError("the preview read failed");
			break;
		}
	}
	state.SetBytesProcessed(state.iterations() * int64_t(fenced.size()));
}
BENCHMARK(BM_SavePreviewReadback640x480_Ours)->Unit(benchmark::kMicrosecond);

void BM_SavePreviewReadback640x480_Other(benchmark::State &state) {
	std::vector<uint8_t> plain, fenced;
	if (!PreviewBenchAgrees(state, plain, fenced)) {
		return;
	}
	// No glFinish is needed: glReadPixels into client memory returns once the pixels are there.
	for (auto _ : state) {
		PreviewPlainRead(plain);
		benchmark::DoNotOptimize(plain.data());
	}
	state.SetBytesProcessed(state.iterations() * int64_t(plain.size()));
}
BENCHMARK(BM_SavePreviewReadback640x480_Other)->Unit(benchmark::kMicrosecond);

} // namespace
