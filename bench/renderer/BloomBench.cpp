// The bloom and tone-mapping pass on the running device (llvmpipe) over a 640 x 480 RGBA16F scene
// with hot spots, with the demo's programs: bloom and tone mapping (the five-level pyramid, three
// passes a level, and the composite) beside tone mapping alone (the composite only), so the ratio is
// what the pyramid costs. Before timing, tone mapping alone must have drawn a picture and the bloom
// run must have made all five levels and brightened it around the hot spots. Every iteration ends
// with glFinish. The second reports its time over the first's ("x baseline"). Builds into
// bench_device, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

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
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/Bloom.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

int DeviceBench_RunningDevice();

namespace {

const int bbWidth = 640, bbHeight = 480;

// A dim ramp with three discs far above 1, as the reference's synthetic scene has.
std::vector<float> BbScene() {
	std::vector<float> texels(size_t(bbWidth) * bbHeight * 4);
	for (int y = 0; y < bbHeight; y++) {
		for (int x = 0; x < bbWidth; x++) {
			float *t = &texels[(size_t(y) * bbWidth + x) * 4];
			t[0] = 0.05f + 0.5f * float(x) / bbWidth;
			t[1] = 0.1f + 0.4f * float(y) / bbHeight;
			t[2] = 0.3f + 0.2f * std::sin(float(x) / 7.0f) * std::cos(float(y) / 5.0f);
			t[3] = 1.0f;
			const float discs[3][3] = {{160, 336, 12}, {448, 144, 20}, {352, 360, 6}};
			for (const auto &d : discs) {
				if ((float(x) - d[0]) * (float(x) - d[0]) + (float(y) - d[1]) * (float(y) - d[1]) < d[2] * d[2]) {
					t[0] = t[1] = t[2] = 20.0f;
				}
			}
		}
	}
	return texels;
}

struct bbScene_t {
	explicit bbScene_t(benchmark::State &state) {
		DeviceBench_RunningDevice();
		for (const char *name : {"bloom_extract", "bloom_downsample", "bloom_blur", "hdr_luminance", "bloom"}) {
			for (const char *extension : {".vs", ".fs"}) {
				const std::string file = std::string("glprogs/") + name + extension;
				fs.files[file] = BenchReadText(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + file);
			}
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		// The bare device has no intrinsic images until someone asks for them.
		if (globalImages != nullptr && globalImages->currentRenderImage == nullptr) {
			globalImages->Init();
		}
		ok = BenchRequire(state, R_ImageStorageUsesGL() && glConfig.hasGlsl, "no GL image storage or GLSL") &&
		     BenchRequire(state, globalImages != nullptr && globalImages->currentRenderImage != nullptr,
		                  "no \"_currentRender\"");
		if (!ok) {
			return;
		}
		image = RB_TargetScratchImage("_bloomBenchScene", FMT_RGBA16F, bbWidth, bbHeight, 0, TF_LINEAR, TD_DEFAULT);
		target = image != nullptr ? tr.CreateRenderTexture(image, nullptr, nullptr, nullptr) : nullptr;
		ok = BenchRequire(state, target != nullptr && target->EnsureDeviceHandle(), "no scene target");
		view.viewportRect = {0, 0, bbWidth - 1, bbHeight - 1, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.entities = &entity;
		backEnd.viewDef = &view;
		scene = BbScene();
	}
	~bbScene_t() {
		RB_RestorePostProcessTarget(nullptr, bbWidth, bbHeight);
		backEnd.viewDef = nullptr;
		RB_ShutdownHDRTargets();
		RB_FreeBuiltinMaterialGLSLPrograms();
		if (target != nullptr) {
			tr.DestroyRenderTexture(target);
		}
		cvarSystem->SetCVarBool("r_bloom", false);
		cvarSystem->SetCVarBool("r_hdrToneMap", false);
		fileSystem = savedFileSystem;
	}
	void Upload() {
		GL_SelectTexture(0);
		image->Bind();
		glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, bbWidth, bbHeight, GL_RGBA, GL_FLOAT, scene.data());
	}
	void Pass() {
		RB_RestorePostProcessTarget(target, bbWidth, bbHeight);
		backEnd.currentRenderCopied = 0;
		RB_STD_Bloom();
		glFinish();
	}
	std::vector<float> Read() {
		std::vector<float> pixels(size_t(bbWidth) * bbHeight * 4);
		target->MakeCurrent();
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		glReadPixels(0, 0, bbWidth, bbHeight, GL_RGBA, GL_FLOAT, pixels.data());
		return pixels;
	}
	// One pass from the scene as uploaded; its picture.
	std::vector<float> Picture(bool bloom) {
		cvarSystem->SetCVarBool("r_bloom", bloom);
		cvarSystem->SetCVarBool("r_hdrToneMap", true);
		Upload();
		Pass();
		return Read();
	}

	WholeFileMemoryFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaImage *image = nullptr;
	kaRenderTexture *target = nullptr;
	viewEntity_s entity{};
	viewDef_s view{};
	std::vector<float> scene;
	bool ok = false;
};

// Tone mapping alone draws a picture in range; bloom makes its five levels and brightens the
// picture next to the hot spots (a few pixels beside the largest disc) and nowhere darkens it.
bool BbCheck(benchmark::State &state, bbScene_t &s) {
	const std::vector<float> plain = s.Picture(false);
	const std::vector<float> bloomed = s.Picture(true);
	bool inRange = true, neverDarker = true;
	for (size_t i = 0; i < plain.size(); i += 4) {
		for (int c = 0; c < 3; c++) {
			inRange = inRange && plain[i + c] >= 0.0f && plain[i + c] <= 1.0f;
			neverDarker = neverDarker && bloomed[i + c] >= plain[i + c] - 1e-3f;
		}
	}
	const size_t beside = (size_t(144) * bbWidth + 448 + 26) * 4;
	bool levels = rbBloomImages[2 * (BLOOM_MAX_LEVELS - 1)] != nullptr &&
	              rbBloomImages[2 * (BLOOM_MAX_LEVELS - 1)]->opts.width == 40;
	return BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") &&
	       BenchRequire(state, inRange && plain[beside] > 0.0f, "tone mapping drew no picture") &&
	       BenchRequire(state, levels, "the bloom pyramid does not have five levels") &&
	       BenchRequire(state, neverDarker && bloomed[beside] > plain[beside] + 0.02f,
	                    "bloom did not brighten the picture around the hot spot");
}

double bbBaselineSeconds = 0.0;

void BbTime(benchmark::State &state, bbScene_t &s, bool baseline) {
	cvarSystem->SetCVarBool("r_bloom", !baseline);
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state) {
		s.Pass();
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
	                       double(state.iterations() > 0 ? state.iterations() : 1);
	if (baseline) {
		bbBaselineSeconds = seconds;
	} else if (bbBaselineSeconds > 0.0) {
		state.counters["x baseline"] = seconds / bbBaselineSeconds;
	}
}

void BM_Bloom640x480_ToneMapOnly(benchmark::State &state) {
	bbScene_t s(state);
	if (!s.ok || !BbCheck(state, s)) {
		return;
	}
	BbTime(state, s, true);
}
BENCHMARK(BM_Bloom640x480_ToneMapOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bloom640x480_BloomAndToneMap(benchmark::State &state) {
	bbScene_t s(state);
	if (!s.ok || !BbCheck(state, s)) {
		return;
	}
	BbTime(state, s, false);
}
BENCHMARK(BM_Bloom640x480_BloomAndToneMap)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
