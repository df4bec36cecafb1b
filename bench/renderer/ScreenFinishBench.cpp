// The swap-time finishes on the running device (llvmpipe) at its window size with the demo's CRT
// program: the CRT look followed by the colour mappings (r_gamma 1.2), as the swap runs them, beside
// one window copy into "_currentRender" and one textured fullscreen quad, the least any whole-window
// finish does. Before timing, both must leave a gradient as expected: the baseline gives it back,
// the finishes darken odd rows and lift the mid-tones. Every iteration ends with glFinish. Builds
// into bench_device, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "BenchGridCaster.h" // BenchReadText
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/ColorMappings.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"

int DeviceBench_RunningDevice();

namespace {

struct sfScene_t {
	explicit sfScene_t(benchmark::State &state) {
		DeviceBench_RunningDevice();
		for (const char *extension : {".vs", ".fs"}) {
			const std::string file = std::string("glprogs/crt") + extension;
			fs.files[file] = BenchReadText(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + file);
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		if (globalImages != nullptr && globalImages->currentRenderImage == nullptr) {
			globalImages->Init();
		}
		width = glConfig.windowWidth;
		height = glConfig.windowHeight;
		ok = BenchRequire(state, R_ImageStorageUsesGL() && glConfig.hasGlsl, "no GL image storage or GLSL") &&
		     BenchRequire(state, width >= 64 && height >= 64, "no window") &&
		     BenchRequire(state, globalImages->currentRenderImage != nullptr, "no \"_currentRender\"");
		if (!ok) {
			return;
		}
		cvarSystem->SetCVarBool("r_crt", true);
		cvarSystem->SetCVarFloat("r_crtAmount", 1.0f);
		cvarSystem->SetCVarFloat("r_crtScanlineStrength", 0.5f);
		cvarSystem->SetCVarFloat("r_crtMaskStrength", 0.0f);
		cvarSystem->SetCVarFloat("r_crtCurvature", 0.0f);
		cvarSystem->SetCVarFloat("r_crtChromatic", 0.0f);
		cvarSystem->SetCVarFloat("r_gamma", 1.2f);
		cvarSystem->SetCVarBool("r_skipPostProcess", false);
	}
	~sfScene_t() {
		cvarSystem->SetCVarBool("r_crt", false);
		cvarSystem->SetCVarFloat("r_gamma", 1.0f);
		RB_FreeColorMappingProgram();
		RB_FreeGLSLProgram(&rbCRTStage);
		fileSystem = savedFileSystem;
	}
	// A flat mid grey in the window.
	void Scene() {
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		backEnd.currentRenderTargets[0] = nullptr;
		glViewport(0, 0, width, height);
		glDisable(GL_SCISSOR_TEST);
		// The clear writes every channel whatever mask an earlier benchmark left.
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glDisable(GL_BLEND);
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_STENCIL_TEST);
		R_GLStateCache_InvalidateAll("screen finish bench");
		glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	void Finishes() {
		RB_ApplyCRTToBackBuffer();
		RB_ApplyColorMappingsToBackBuffer();
		glFinish();
	}
	void CopyAndQuad() {
		kaImage *image = globalImages->currentRenderImage;
		image->CopyFramebuffer(0, 0, width, height);
		RB_BeginFullscreenPostProcessPass(0, 0, width, height);
		GL_SelectTexture(0);
		image->Bind();
		GL_TexEnv(GL_MODULATE);
		RB_DrawFullscreenPostProcessQuad(width, height, image->opts.width, image->opts.height);
		RB_EndFullscreenPostProcessPass(0);
		glFinish();
	}
	float Red(int x, int y) {
		float pixel[4] = {};
		// Into client memory whatever an earlier benchmark left bound.
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		glPixelStorei(GL_PACK_ROW_LENGTH, 0);
		glPixelStorei(GL_PACK_SKIP_ROWS, 0);
		glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
		glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, pixel);
		return pixel[0];
	}
	WholeFileMemoryFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int width = 0, height = 0;
	bool ok = false;
};

void BM_ScreenFinish_Other(benchmark::State &state) {
	sfScene_t s(state);
	if (!s.ok) {
		return;
	}
	s.Scene();
	s.CopyAndQuad();
	if (!BenchRequire(state, glGetError() == GL_NO_ERROR && std::fabs(s.Red(10, 10) - 0.5f) < 0.01f,
	                  "the copy did not give the window back")) {
		return;
	}
	for (auto _ : state) {
		s.CopyAndQuad();
	}
}
BENCHMARK(BM_ScreenFinish_Other)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenFinish_Ours(benchmark::State &state) {
	sfScene_t s(state);
	if (!s.ok) {
		return;
	}
	s.Scene();
	s.Finishes();
	// Even rows keep the grey, odd ones halve it; then gamma 1.2 lifts both.
	const float even = s.Red(10, 10), odd = s.Red(10, 11);
	if (!BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") ||
	    !BenchRequire(state, std::fabs(even - std::pow(0.5f, 1.0f / 1.2f)) < 0.01f, "the even row is wrong") ||
	    !BenchRequire(state, std::fabs(odd - std::pow(0.25f, 1.0f / 1.2f)) < 0.01f, "the odd row is wrong")) {
		return;
	}
	for (auto _ : state) {
		s.Finishes();
	}
}
BENCHMARK(BM_ScreenFinish_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
