// The GPU-driven path over a synthetic frame of 1000 commands (two programs, ten materials, in runs
// as the submit plan sorts them) on the running device (llvmpipe): the records built and streamed,
// the cull dispatch and one multi-draw per state bucket, beside the diagnostic submit pass's
// per-command draws of the same commands. Before timing, the GPU-driven path validates at once: no
// mismatch, every command compacted and drawn, as many as the diagnostic pass submits. Both write
// neither colour nor depth, as in the frame; each iteration ends with glFinish. Builds into
// bench_device, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "BenchCheck.h"
#include "QuadGridObjects.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

int DeviceBench_RunningDevice();

namespace {

const int gdCommands = 1000, gdMaterials = 10, gdQuads = 50, gdSize = 128;

struct gdFrame_t {
	modernGLDrawPlanEntry_s entry{};
	viewDef_s view;
	std::vector<modernGLSubmitCommand_s> commands;
	GLuint vertexBuffer = 0, indexBuffer = 0;
	GLuint textures[gdMaterials] = {};
	int builtOn = 0;
	bool ok = false;
	const char *why = "the frame was not built"; // what failed, for each benchmark that asks for it
};

void GdFill(modernGLSubmitCommand_s &c, modernGLShaderProgramKind_t kind, gdFrame_t &f) {
	BenchFillQuadCommand(c, kind, &f.entry, &f.view, f.vertexBuffer, f.indexBuffer);
	c.pipeline = kind == MGSP_GUI ? MGDP_GUI : MGDP_FLAT_MATERIAL;
}

gdFrame_t *GdFrame(benchmark::State &state) {
	static gdFrame_t *frame = nullptr;
	const int generation = DeviceBench_RunningDevice();
	if (frame != nullptr && frame->builtOn == generation) {
		// A failed build fails every benchmark that asks for it, not only the first.
		return BenchRequire(state, frame->ok, frame->why) ? frame : nullptr;
	}
	frame = new gdFrame_t; // the objects of a device shut down went with its context
	frame->builtOn = generation;
	const bool executor = R_ImageStorageUsesGL() && rg_modernGLExecutorInitialized && rg_modernGLExecutorVAO != 0;
	if (!executor || !rg_modernGLExecutorGpuDrivenReady) {
		frame->why = !executor ? "no modern executor on a GL context" : "no GPU-driven objects on this context";
		return BenchRequire(state, false, frame->why) ? frame : nullptr;
	}
	gdFrame_t &f = *frame;
	f.view.viewportRect.left = f.view.viewportRect.bottom = 0;
	f.view.viewportRect.right = f.view.viewportRect.top = gdSize - 1;
	f.view.clipRect = f.view.viewportRect;
	// Fifty small quads across the view, each its own vertex range.
	BenchMakeQuadGridObjects(gdQuads, gdMaterials, f.vertexBuffer, f.indexBuffer, f.textures);
	R_GLStateCache_InvalidateAll("GPU-driven bench");
	// Runs of like commands: the flat programs first, then the GUI ones, each by material.
	f.commands.resize(gdCommands);
	for (int i = 0; i < gdCommands; i++) {
		const bool gui = i >= gdCommands / 2;
		GdFill(f.commands[i], gui ? MGSP_GUI : MGSP_FLAT_MATERIAL, f);
		const int run = (i % (gdCommands / 2)) / (gdCommands / 2 / gdMaterials);
		f.commands[i].textureHandles[0] = f.textures[run];
		f.commands[i].materialId = run;
		f.commands[i].vertexOffset = (i % gdQuads) * 4 * 64;
	}
	f.why = "no draw-record programs";
	f.ok = BenchRequire(state,
	                    f.commands[0].program != 0 && f.commands.back().program != 0 &&
	                        f.commands[0].uDrawRecordMode >= 0 && f.commands.back().uDrawRecordCount >= 0,
	                    f.why);
	return f.ok ? frame : nullptr;
}

modernGLExecutorStats_s GdStats() {
	modernGLExecutorStats_s stats{};
	stats.requested = true;
	return stats;
}

// Ours: the GPU-driven passes of one frame, records to multi-draws.
void GdOurs(const gdFrame_t &f, modernGLExecutorStats_s &stats, bool validateNow) {
	R_RendererUpload_BeginFrame(++tr.frameCount);
	R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(f.commands.data(), gdCommands, stats, validateNow);
	R_ModernGLExecutor_SubmitGpuDrivenIndirect(stats);
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
	R_RendererUpload_EndFrame();
}

// The baseline: the diagnostic submit pass's state and one draw per command.
void GdPerCommand(const gdFrame_t &f, modernGLExecutorStats_s &stats) {
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindFramebuffer(GL_FRAMEBUFFER, 0);
	cache.BindVertexArray(rg_modernGLExecutorVAO);
	R_ModernGLExecutor_SetSilentDrawState(cache);
	for (const modernGLSubmitCommand_s &c : f.commands) {
		R_ModernGLExecutor_SubmitCommand(c, stats, true, nullptr);
	}
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
}

bool GdSameCounts(benchmark::State &state, const gdFrame_t &f) {
	modernGLExecutorStats_s ours = GdStats(), perCommand = GdStats();
	ours.gpuValidation = true; // validated at once, and so drawn
	GdOurs(f, ours, true);
	GdPerCommand(f, perCommand);
	const auto &m = ours.modernGpuDrivenMDI;
	return BenchRequire(state, ours.validationApplied && m.mismatches == 0, "the GPU counters disagree") &&
	       BenchRequire(state, m.compacted == gdCommands && m.indirectCalls == gdCommands, "not every command drawn") &&
	       BenchRequire(state, perCommand.submittedDraws == m.compacted, "the two paths drew different counts");
}

// One untimed frame as timed: the driver builds its code for that state on the first such frame,
// which would otherwise land on whichever benchmark meets it first.
template <typename Frame> void GdWarm(Frame frame) {
	modernGLExecutorStats_s stats = GdStats();
	frame(stats);
	glFinish();
}

double gdPerCommandSeconds = 0.0;

void BM_GpuDriven_IndirectSubmit(benchmark::State &state) {
	gdFrame_t *f = GdFrame(state);
	if (f == nullptr || !GdSameCounts(state, *f)) {
		return;
	}
	const char *submit = r_rendererModernSubmit.GetString();
	const std::string saved = submit != nullptr ? submit : "0";
	r_rendererModernSubmit.SetString("1");
	GdWarm([&](modernGLExecutorStats_s &stats) { GdOurs(*f, stats, false); });
	double seconds = 0.0;
	int64_t n = 0;
	int batches = 0;
	for (auto _ : state) {
		modernGLExecutorStats_s stats = GdStats();
		const auto start = std::chrono::steady_clock::now();
		GdOurs(*f, stats, false);
		glFinish();
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		batches = stats.modernGpuDrivenMDI.multiDrawBatches;
		n++;
	}
	r_rendererModernSubmit.SetString(saved.c_str());
	state.SetItemsProcessed(n * gdCommands);
	state.counters["multi-draws"] = batches;
	if (gdPerCommandSeconds > 0.0 && n > 0) {
		state.counters["x baseline"] = seconds / double(n) / gdPerCommandSeconds;
	}
}

void BM_GpuDriven_PerCommandSubmit(benchmark::State &state) {
	gdFrame_t *f = GdFrame(state);
	if (f == nullptr || !GdSameCounts(state, *f)) {
		return;
	}
	GdWarm([&](modernGLExecutorStats_s &stats) { GdPerCommand(*f, stats); });
	double seconds = 0.0;
	int64_t n = 0;
	for (auto _ : state) {
		modernGLExecutorStats_s stats = GdStats();
		const auto start = std::chrono::steady_clock::now();
		GdPerCommand(*f, stats);
		glFinish();
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		n++;
	}
	state.SetItemsProcessed(n * gdCommands);
	if (n > 0) {
		gdPerCommandSeconds = seconds / double(n);
	}
}

// The baseline first, so that ours can report its ratio.
BENCHMARK(BM_GpuDriven_PerCommandSubmit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpuDriven_IndirectSubmit)->Unit(benchmark::kMillisecond);

} // namespace
