// The modern executor's diagnostic submit loop over a synthetic frame of 1000 commands (two
// programs, ten materials, sorted into runs as the submit plan sorts them) on the running device
// (llvmpipe), beside the same draws issued with bare GL calls and no state cache: program,
// matrices, debug colour, texture, vertex source, index buffer and draw for every command (and the
// draw-record switch turned off once per program), the floor any submission path pays. Before timing, both draw the frame into the same target with
// colour on and must give the same non-empty picture. Each iteration ends with glFinish and
// reports its time over the floor's ("x baseline"). Builds into bench_device, which scripts/bench
// runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "QuadGridObjects.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

int DeviceBench_RunningDevice();

namespace {

const int msCommands = 1000, msMaterials = 10, msQuads = 50, msSize = 128;

struct msFrame_t {
	modernGLDrawPlanEntry_s entry{};
	viewDef_s view;
	std::vector<modernGLSubmitCommand_s> commands;
	GLuint vertexBuffer = 0, indexBuffer = 0, fbo = 0, color = 0, depth = 0;
	GLuint textures[msMaterials] = {};
	int builtOn = 0;
	bool ok = false;
	std::string why = "the frame was not built"; // what failed, for every benchmark that finds it so
};

void MsFill(modernGLSubmitCommand_s &c, modernGLShaderProgramKind_t kind, msFrame_t &f) {
	BenchFillQuadCommand(c, kind, &f.entry, &f.view, f.vertexBuffer, f.indexBuffer);
}

msFrame_t *MsFrame(benchmark::State &state) {
	static msFrame_t *frame = nullptr;
	const int generation = DeviceBench_RunningDevice();
	if (frame != nullptr && frame->builtOn == generation) {
		// A failed build fails each benchmark that asks for it, not only the first.
		return BenchRequire(state, frame->ok, frame->why.c_str()) ? frame : nullptr;
	}
	frame = new msFrame_t; // the objects of a device shut down went with its context
	frame->builtOn = generation;
	if (!(R_ImageStorageUsesGL() && rg_modernGLExecutorInitialized && rg_modernGLExecutorVAO != 0)) {
		frame->why = "no modern executor on a GL context";
		BenchRequire(state, false, frame->why.c_str());
		return nullptr;
	}
	msFrame_t &f = *frame;
	f.view.viewportRect.left = f.view.viewportRect.bottom = 0;
	f.view.viewportRect.right = f.view.viewportRect.top = msSize - 1;
	f.view.clipRect = f.view.viewportRect;
	// Fifty small quads across the view, each its own vertex range.
	BenchMakeQuadGridObjects(msQuads, msMaterials, f.vertexBuffer, f.indexBuffer, f.textures);
	glGenFramebuffers(1, &f.fbo);
	glGenRenderbuffers(1, &f.color);
	glGenRenderbuffers(1, &f.depth);
	glBindRenderbuffer(GL_RENDERBUFFER, f.color);
	glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, msSize, msSize);
	glBindRenderbuffer(GL_RENDERBUFFER, f.depth);
	glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, msSize, msSize);
	glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
	glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, f.color);
	glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, f.depth);
	const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	R_GLStateCache_InvalidateAll("modern submit bench");
	// Runs of like commands: the flat programs first, then the GUI ones, each by material.
	f.commands.resize(msCommands);
	for (int i = 0; i < msCommands; i++) {
		const bool gui = i >= msCommands / 2;
		MsFill(f.commands[i], gui ? MGSP_GUI : MGSP_FLAT_MATERIAL, f);
		const int run = (i % (msCommands / 2)) / (msCommands / 2 / msMaterials);
		f.commands[i].textureHandles[0] = f.textures[run];
		f.commands[i].vertexOffset = (i % msQuads) * 4 * 64;
	}
	f.why = "no target or no programs";
	f.ok = BenchRequire(state, complete && f.commands[0].program != 0 && f.commands.back().program != 0, f.why.c_str());
	return f.ok ? frame : nullptr;
}

void MsBegin(const msFrame_t &f, bool colour) {
	glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
	glViewport(0, 0, msSize, msSize);
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDepthMask(GL_TRUE);
	glClearColor(0, 0, 0, 0);
	// Depth and rasteriser state an earlier benchmark may have left otherwise (a far plane cleared
	// to 0 or a discarding rasteriser would let nothing through).
	glClearDepth(1.0);
	glDepthRange(0.0, 1.0);
	if (GLEW_ARB_clip_control) {
		glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
	}
	glDisable(GL_RASTERIZER_DISCARD);
	glDisable(GL_POLYGON_OFFSET_FILL);
	glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LEQUAL);
	glDisable(GL_BLEND);
	glDisable(GL_STENCIL_TEST);
	glDisable(GL_CULL_FACE);
	if (!colour) {
		glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
		glDepthMask(GL_FALSE);
	}
	R_GLStateCache_InvalidateAll("modern submit bench");
}

// Ours: what the diagnostic pass does per frame, the commands through the submission and one restore.
void MsOurs(const msFrame_t &f, modernGLExecutorStats_s &stats, bool colour) {
	MsBegin(f, colour);
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindVertexArray(rg_modernGLExecutorVAO);
	cache.SetScissorTestEnabled(true);
	for (const modernGLSubmitCommand_s &c : f.commands) {
		R_ModernGLExecutor_SubmitCommand(c, stats, true, nullptr);
	}
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
}

// The floor: every call a draw needs, issued straight to GL.
void MsFloor(const msFrame_t &f, bool colour) {
	MsBegin(f, colour);
	glBindVertexArray(rg_modernGLExecutorVAO);
	glEnable(GL_SCISSOR_TEST);
	glScissor(0, 0, msSize, msSize);
	const float flat[4] = {0.95f, 0.65f, 0.2f, 1.0f};
	GLuint current = 0;
	for (const modernGLSubmitCommand_s &c : f.commands) {
		glUseProgram(c.program);
		if (c.program != current) {
			// Per-draw matrices, not the records the GPU-driven path may have left switched on.
			if (c.uDrawRecordMode >= 0) {
				glUniform1ui(c.uDrawRecordMode, 0);
			}
			current = c.program;
		}
		glUniformMatrix4fv(c.uModelViewProjection, 1, GL_FALSE, c.modelViewProjectionMatrix);
		glUniformMatrix4fv(c.uModelViewMatrix, 1, GL_FALSE, c.modelViewMatrix);
		if (c.programKind == MGSP_GUI) {
			glUniform4f(c.uDebugColor, 1, 1, 1, 1);
		} else {
			glUniform4fv(c.uDebugColor, 1, flat);
		}
		glActiveTexture(GL_TEXTURE0);
		glBindTexture(GL_TEXTURE_2D, c.textureHandles[0]);
		glBindVertexBuffer(0, c.vertexBuffer, c.vertexOffset, c.vertexStride);
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, c.indexBuffer);
		glDrawElements(GL_TRIANGLES, c.numIndexes, GL_UNSIGNED_INT, nullptr);
	}
	glBindVertexArray(0);
	glUseProgram(0);
	glBindTexture(GL_TEXTURE_2D, 0);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	R_GLStateCache_InvalidateAll("modern submit bench");
}

std::vector<uint8_t> MsRead(const msFrame_t &f) {
	std::vector<uint8_t> pixels(size_t(msSize) * msSize * 4);
	glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
	// Into client memory, packed, whatever an earlier benchmark left set.
	glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glPixelStorei(GL_PACK_SKIP_ROWS, 0);
	glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
	glReadBuffer(GL_COLOR_ATTACHMENT0);
	glReadPixels(0, 0, msSize, msSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	R_GLStateCache_InvalidateAll("modern submit bench");
	return pixels;
}

bool MsSamePicture(benchmark::State &state, const msFrame_t &f) {
	modernGLExecutorStats_s stats{};
	MsOurs(f, stats, true);
	const std::vector<uint8_t> ours = MsRead(f);
	MsFloor(f, true);
	const std::vector<uint8_t> floor = MsRead(f);
	size_t lit = 0;
	for (size_t i = 3; i < ours.size(); i += 4) {
		lit += ours[i] != 0 ? 1 : 0;
	}
	return BenchRequire(state, stats.submittedDraws == msCommands, "not every command was submitted") &&
	       BenchRequire(state, lit > 1000, "the frame drew nothing") &&
	       BenchRequire(state, ours == floor, "the two paths drew different pictures");
}

double msFloorSeconds = 0.0;

// The timed frames leave writes masked off; the benchmarks after these find them on again.
void MsUnmask() {
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDepthMask(GL_TRUE);
	R_GLStateCache_InvalidateAll("modern submit bench");
}

// One untimed frame as timed: the driver builds its code for the masked state on the first such
// draw, which would otherwise land on whichever benchmark meets it first.
template <typename Frame> void MsWarm(Frame frame) {
	frame();
	glFinish();
}

void BM_ModernSubmit_Ours(benchmark::State &state) {
	msFrame_t *f = MsFrame(state);
	if (f == nullptr || !MsSamePicture(state, *f)) {
		return;
	}
	modernGLExecutorStats_s stats{};
	MsWarm([&] { MsOurs(*f, stats, false); });
	double seconds = 0.0;
	int64_t n = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		MsOurs(*f, stats, false);
		glFinish();
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		n++;
	}
	MsUnmask();
	state.SetItemsProcessed(n * msCommands);
	if (msFloorSeconds > 0.0 && n > 0) {
		state.counters["x baseline"] = seconds / double(n) / msFloorSeconds;
	}
}

void BM_ModernSubmit_BareGLFloor(benchmark::State &state) {
	msFrame_t *f = MsFrame(state);
	if (f == nullptr || !MsSamePicture(state, *f)) {
		return;
	}
	MsWarm([&] { MsFloor(*f, false); });
	double seconds = 0.0;
	int64_t n = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		MsFloor(*f, false);
		glFinish();
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		n++;
	}
	MsUnmask();
	state.SetItemsProcessed(n * msCommands);
	if (n > 0) {
		msFloorSeconds = seconds / double(n);
	}
}

// The floor first, so that ours can report its ratio.
BENCHMARK(BM_ModernSubmit_BareGLFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModernSubmit_Ours)->Unit(benchmark::kMillisecond);

} // namespace
