// The ambient occlusion's main pass on the running device (llvmpipe) with the demo's program, over
// the depth of the demo's first room as its default view sees it (640 x 480, the camera at the
// player's height looking along the room at the far wall): each method at half and at full
// resolution (the reference is always full), beside a plain pass of the same size that gathers
// twenty depth taps per pixel. Before timing, every method must have darkened the floor along the
// walls and left its middle open, and the gather must have drawn. Every iteration ends with
// glFinish. Each reports its time over the gather's ("x baseline"). Builds into bench_device, which
// scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

int DeviceBench_RunningDevice();

namespace {

const int sbWidth = 640, sbHeight = 480;

// The baseline: twenty depth taps on a ring of eight pixels, averaged.
const char sbGatherVertex[] = "#version 120\nvarying vec2 vTexCoord;\nvoid main() {\n\tgl_Position = ftransform();\n"
                              "\tvTexCoord = gl_MultiTexCoord0.xy;\n}\n";
const char sbGatherFragment[] =
    "#version 120\nuniform sampler2D DepthBuffer;\nuniform vec2 invTexSize;\nvarying vec2 vTexCoord;\n"
    "void main() {\n\tfloat sum = 0.0;\n\tfor (int i = 0; i < 20; i++) {\n\t\tfloat a = float(i) * 2.39996323;\n"
    "\t\tsum += texture2D(DepthBuffer, vTexCoord + vec2(cos(a), sin(a)) * 8.0 * invTexSize).r;\n\t}\n"
    "\tgl_FragColor = vec4(sum / 20.0, 0.0, 0.0, 1.0);\n}\n";
const rbEffectUniform_t sbGatherUniforms[] = {{"invTexSize", 2}};
const char *const sbGatherSamplers[] = {"DepthBuffer"};
newShaderStage_t sbGatherStage = {};

void SbQuad(const float (&corners)[4][3]) {
	for (const auto &c : corners) {
		glVertex3fv(c);
	}
}

// The first room's floor, side walls, far wall and ceiling in eye space: the room is 512 units
// square and 256 high, the eye 108 above the floor, 128 from the near wall and halfway across.
void SbDrawRoomDepth(const float P[16]) {
	glViewport(0, 0, sbWidth, sbHeight);
	glDisable(GL_SCISSOR_TEST);
	glDepthMask(GL_TRUE);
	glClearDepth(1.0);
	glClear(GL_DEPTH_BUFFER_BIT);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);
	glDisable(GL_CULL_FACE);
	glUseProgramObjectARB(0);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(P);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	// Eye x is the room's -y, eye y its z, eye z its -x, all from the eye.
	const float left = 256, right = -256, floor = -108, ceiling = 148, nearWall = 128, farWall = -376;
	glBegin(GL_QUADS);
	SbQuad({{right, floor, nearWall}, {left, floor, nearWall}, {left, floor, farWall}, {right, floor, farWall}});
	SbQuad({{right, ceiling, nearWall}, {left, ceiling, nearWall}, {left, ceiling, farWall}, {right, ceiling, farWall}});
	SbQuad({{left, floor, nearWall}, {left, ceiling, nearWall}, {left, ceiling, farWall}, {left, floor, farWall}});
	SbQuad({{right, floor, nearWall}, {right, ceiling, nearWall}, {right, ceiling, farWall}, {right, floor, farWall}});
	SbQuad({{right, floor, farWall}, {left, floor, farWall}, {left, ceiling, farWall}, {right, ceiling, farWall}});
	glEnd();
	glFinish();
}

struct sbScene_t {
	explicit sbScene_t(benchmark::State &state) {
		DeviceBench_RunningDevice();
		for (const char *extension : {".vs", ".fs"}) {
			const std::string file = std::string("glprogs/ssao") + extension;
			fs.files[file] = BenchReadText(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + file);
		}
		fs.files["glprogs/bench_gather.vs"] = sbGatherVertex;
		fs.files["glprogs/bench_gather.fs"] = sbGatherFragment;
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		if (globalImages != nullptr && globalImages->currentRenderImage == nullptr) {
			globalImages->Init();
		}
		ok = BenchRequire(state, R_ImageStorageUsesGL() && glConfig.hasGlsl, "no GL image storage or GLSL") &&
		     BenchRequire(state, globalImages != nullptr && globalImages->currentDepthImage != nullptr,
		                  "no \"_currentDepth\"");
		if (!ok) {
			return;
		}
		color = RB_TargetScratchImage("_ssaoBenchScene", FMT_RGBA16F, sbWidth, sbHeight, 0, TF_NEAREST, TD_DEFAULT);
		depth = RB_TargetScratchImage("_ssaoBenchDepth", FMT_DEPTH_STENCIL, sbWidth, sbHeight, 0, TF_NEAREST, TD_DEPTH);
		target = color != nullptr && depth != nullptr ? tr.CreateRenderTexture(color, depth, nullptr, nullptr) : nullptr;
		gatherImage = RB_TargetScratchImage("_ssaoBenchGather", FMT_RGBA16F, sbWidth, sbHeight, 0, TF_NEAREST, TD_DEFAULT);
		gatherTarget = gatherImage != nullptr ? tr.CreateRenderTexture(gatherImage, nullptr, nullptr, nullptr) : nullptr;
		ok = BenchRequire(state, target != nullptr && target->EnsureDeviceHandle(), "no scene target") &&
		     BenchRequire(state, gatherTarget != nullptr && gatherTarget->EnsureDeviceHandle(), "no gather target");
		if (!ok) {
			return;
		}
		const float f = 1.0f / std::tan(73.7398f * 0.5f * 3.14159265f / 180.0f);
		view.projectionMat[0] = f * sbHeight / sbWidth;
		view.projectionMat[5] = f;
		view.projectionMat[10] = -1.0f;
		view.projectionMat[11] = -1.0f;
		view.projectionMat[14] = -6.0f;
		view.viewportRect = {0, 0, sbWidth - 1, sbHeight - 1, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.entities = &entity;
		backEnd.viewDef = &view;
		RB_RestorePostProcessTarget(target, sbWidth, sbHeight);
		SbDrawRoomDepth(view.projectionMat);
		backEnd.forceGlState = 1;
		GL_State(0);
		cvarSystem->SetCVarBool("r_ssao", true);
	}
	~sbScene_t() {
		cvarSystem->SetCVarBool("r_ssao", false);
		cvarSystem->SetCVarInteger("r_ssaoMethod", 0);
		cvarSystem->SetCVarInteger("r_ssaoResolution", 0);
		RB_RestorePostProcessTarget(nullptr, sbWidth, sbHeight);
		backEnd.viewDef = nullptr;
		RB_ShutdownSSAOTargets();
		RB_FreeBuiltinMaterialGLSLPrograms();
		for (kaRenderTexture *t : {target, gatherTarget}) {
			if (t != nullptr) {
				tr.DestroyRenderTexture(t);
			}
		}
		fileSystem = savedFileSystem;
	}
	void Pass() {
		RB_RestorePostProcessTarget(target, sbWidth, sbHeight);
		backEnd.currentDepthCopied = 0;
		RB_STD_SSAO();
		glFinish();
	}
	void Gather() {
		RB_RestorePostProcessTarget(gatherTarget, sbWidth, sbHeight);
		RB_BeginFullscreenPostProcessPass(0, 0, sbWidth, sbHeight);
		GL_SelectTexture(0);
		globalImages->currentDepthImage->Bind();
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
		glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
		RB_UseEffectStageProgram(sbGatherStage);
		const float invTexSize[2] = {1.0f / sbWidth, 1.0f / sbHeight};
		RB_SetEffectStageUniform(sbGatherStage, 0, invTexSize);
		RB_DrawFullscreenPostProcessQuadUnitUV();
		RB_EndFullscreenPostProcessPass(0);
		glFinish();
	}
	std::vector<float> Read(kaRenderTexture *from) {
		std::vector<float> pixels(size_t(sbWidth) * sbHeight * 4);
		from->MakeCurrent();
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		glReadPixels(0, 0, sbWidth, sbHeight, GL_RGBA, GL_FLOAT, pixels.data());
		return pixels;
	}

	WholeFileMemoryFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaImage *color = nullptr, *depth = nullptr, *gatherImage = nullptr;
	kaRenderTexture *target = nullptr, *gatherTarget = nullptr;
	viewEntity_s entity{};
	viewDef_s view{};
	bool ok = false;
};

void SbSetMethod(int method, bool half) {
	cvarSystem->SetCVarInteger("r_ssaoMethod", method);
	cvarSystem->SetCVarInteger("r_ssaoResolution", half ? 2 : 1);
}

// The occlusion the pass drew for a method: the floor darkens where it meets the side walls (low in
// the picture at its edges) and stays open in its middle.
bool SbCheckMethod(benchmark::State &state, sbScene_t &s, int method, bool half) {
	SbSetMethod(method, half);
	cvarSystem->SetCVarBool("r_ssaoDebug", true);
	s.Pass();
	cvarSystem->SetCVarBool("r_ssaoDebug", false);
	const std::vector<float> shown = s.Read(s.target);
	// A side wall meets the floor on the line from the picture's left edge, a fifth of the way up,
	// towards the far wall's foot; the darkest pixel of a block across it.
	float crease = 1.0f;
	for (int y = 100; y < 160; y++) {
		for (int x = 0; x < 120; x++) {
			crease = std::min(crease, shown[(size_t(y) * sbWidth + x) * 4]);
		}
	}
	const float middle = shown[(size_t(40) * sbWidth + sbWidth / 2) * 4];
	return BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") &&
	       BenchRequire(state, crease < 0.95f, "the floor does not darken along the wall") &&
	       BenchRequire(state, middle > 0.98f, "the floor's middle is not open");
}

bool SbCheckGather(benchmark::State &state, sbScene_t &s) {
	s.Pass(); // fills "_currentDepth"
	s.Gather();
	const std::vector<float> gathered = s.Read(s.gatherTarget);
	const float middle = gathered[(size_t(sbHeight / 2) * sbWidth + sbWidth / 2) * 4];
	return BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") &&
	       BenchRequire(state, R_ValidateGLSLProgram(&sbGatherStage), "the gather program did not build") &&
	       BenchRequire(state, middle > 0.5f && middle < 1.0f, "the gather read no depth");
}

double sbBaselineSeconds = 0.0;

template <typename pass_t>
double SbTime(benchmark::State &state, pass_t pass) {
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state) {
		pass();
	}
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
	       double(state.iterations() > 0 ? state.iterations() : 1);
}

void BM_SSAO640x480_DepthGather20(benchmark::State &state) {
	sbScene_t s(state);
	RB_InitEffectStage(sbGatherStage, "bench_gather.fs", sbGatherUniforms, 1, sbGatherSamplers, 1);
	if (!s.ok || !SbCheckGather(state, s)) {
		return;
	}
	sbBaselineSeconds = SbTime(state, [&] { s.Gather(); });
}
// Method and half resolution; the reference is always drawn at full resolution. The gather runs
// with the same arguments, so that each run pairs with one of its own; it does not depend on them.
void SbArgs(benchmark::internal::Benchmark *b) {
	for (const int method : {0, 1, 2}) {
		b->Args({method, 1})->Args({method, 0});
	}
	b->Args({3, 0});
}

BENCHMARK(BM_SSAO640x480_DepthGather20)
    ->Apply(SbArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SSAO640x480(benchmark::State &state) {
	const int method = int(state.range(0));
	const bool half = state.range(1) != 0;
	sbScene_t s(state);
	if (!s.ok || !SbCheckMethod(state, s, method, half)) {
		return;
	}
	SbSetMethod(method, half);
	const double seconds = SbTime(state, [&] { s.Pass(); });
	if (sbBaselineSeconds > 0.0) {
		state.counters["x baseline"] = seconds / sbBaselineSeconds;
	}
}
BENCHMARK(BM_SSAO640x480)
    ->Apply(SbArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
