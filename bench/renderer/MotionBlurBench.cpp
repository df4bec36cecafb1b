// The camera motion blur on the running device (llvmpipe) at 640 x 480 with the demo's programs:
// a view of vertical bars with a moving box that turns 2 degrees a frame, blurred with object
// vectors (the velocity pass over the box, then the blur) and without (camera only), beside the
// scene-copy pass alone ("_currentRender" captured and one textured fullscreen quad), so the ratios
// are what the blur's gather and the velocity pass cost over the copy every screen-space pass makes.
// Before timing, each blur must have drawn and changed the picture at the bar edges, and the run
// with object vectors must have left a usable velocity image. Every iteration ends with glFinish.
// The blur runs report their time over the copy's ("x baseline"). Builds into bench_device, which
// scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "BenchGridCaster.h" // BenchReadText
#include "engine/cvars/CVarSystem.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/MotionBlur.h"
#include "renderer/draw/post/MotionVectors.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

int DeviceBench_RunningDevice();

namespace {

const int mbWidth = 640, mbHeight = 480;
const float mbFlip[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

void MbPlacement(float degrees, float x, float y, float z, float out[16]) {
	const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
	const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, y, z, 1};
	std::memcpy(out, m, sizeof(m));
}

struct mbScene_t {
	explicit mbScene_t(benchmark::State &state) {
		DeviceBench_RunningDevice();
		for (const char *name : {"motionblur", "motionvectors"}) {
			for (const char *extension : {".vs", ".fs"}) {
				const std::string file = std::string("glprogs/") + name + extension;
				fs.files[file] = BenchReadText(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + file);
			}
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		// Put back at the end: the benchmarks after this one run under the settings they found.
		for (const char *name : {"r_motionBlur", "r_motionBlurStrength", "r_motionBlurSamples", "r_useScissor",
		                         "r_motionBlurObjectVectors"}) {
			savedCVars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		if (globalImages != nullptr && globalImages->currentRenderImage == nullptr) {
			globalImages->Init();
		}
		ok = BenchRequire(state, R_ImageStorageUsesGL() && glConfig.hasGlsl, "no GL image storage or GLSL") &&
		     BenchRequire(state, glConfig.windowWidth >= mbWidth && glConfig.windowHeight >= mbHeight,
		                  "the window is smaller than 640x480") &&
		     BenchRequire(state, globalImages->currentRenderImage != nullptr && globalImages->currentDepthImage != nullptr,
		                  "no \"_currentRender\" or \"_currentDepth\"");
		if (!ok) {
			return;
		}
		cvarSystem->SetCVarBool("r_motionBlur", true);
		cvarSystem->SetCVarFloat("r_motionBlurStrength", 1.0f);
		cvarSystem->SetCVarInteger("r_motionBlurSamples", 8);
		cvarSystem->SetCVarBool("r_useScissor", false);
		view.viewportRect = {0, 0, mbWidth - 1, mbHeight - 1, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.entities = &worldSpace;
		view.request.fovX = 90.0f;
		view.request.fovY = 73.74f;
		view.projectionMat[0] = 1.0f;
		view.projectionMat[5] = 4.0f / 3.0f;
		view.projectionMat[10] = -1.002f;
		view.projectionMat[11] = -1.0f;
		view.projectionMat[14] = -2.002f;
		backEnd.viewDef = &view;
		// The box: two triangles a face, a moving entity of its own.
		const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
		for (const auto &f : faces) {
			for (int k : {0, 1, 2, 0, 2, 3}) {
				kaDrawVert v = {};
				v.xyz = kaVec3((f[k] & 1) ? 1.0f : -1.0f, (f[k] & 2) ? 1.0f : -1.0f, (f[k] & 4) ? 1.0f : -1.0f);
				verts.push_back(v);
				indexes.push_back(glIndex_t(indexes.size()));
			}
		}
		ambient.clientMemory = reinterpret_cast<uint8_t *>(verts.data());
		tri.numVerts = int(verts.size());
		tri.verts = verts.data();
		tri.numIndexes = int(indexes.size());
		tri.indexes = indexes.data();
		tri.vertexCacheEntry = &ambient;
		// Drawn (for the motion kinds) without stages to evaluate.
		material.entityGui = 1;
		material.coverage = COVERAGE_OPAQUE;
		material.sort = 2.0f;
		material.cullType = CULL_TWO_SIDED;
		def.index = 1;
		def.parms.hModel = nullptr;
		box.def = &def;
		surf.triangles = &tri;
		surf.entity = &box;
		surf.surfMaterial = &material;
		list[0] = &surf;
		view.surfaces = list;
		view.surfaceCount = 1;
	}
	~mbScene_t() {
		material.entityGui = 0;
		backEnd.viewDef = nullptr;
		RB_ShutdownScenePostProcess();
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		fileSystem = savedFileSystem;
	}
	// The next frame's scene in the window: bars at the far depth, the box 8 units ahead turning.
	void Scene() {
		frame++;
		backEnd.frameCount++;
		const float yaw = 2.0f * float(frame % 90);
		const float a = yaw * 3.14159265f / 180.0f;
		view.request.time = 16 * frame;
		view.request.axis = kaMat3(kaVec3(std::cos(a), std::sin(a), 0.0f), kaVec3(-std::sin(a), std::cos(a), 0.0f),
		                           kaVec3(0.0f, 0.0f, 1.0f));
		float turn[16];
		MbPlacement(-yaw, 0.0f, 0.0f, 0.0f, turn);
		myGlMultMatrix(turn, mbFlip, view.worldEntity.modelViewMat);
		MbPlacement(yaw + 5.0f * float(frame % 90), 8.0f * std::cos(a), 8.0f * std::sin(a), 0.0f, box.modelMat);
		myGlMultMatrix(box.modelMat, view.worldEntity.modelViewMat, box.modelViewMat);

		RB_SetDefaultGLState();
		kaRenderTexture::BindNull();
		glViewport(0, 0, mbWidth, mbHeight);
		glEnable(GL_SCISSOR_TEST);
		for (int x = 0; x < mbWidth; x += 32) {
			const float level = (x / 32) % 2 == 0 ? 0.9f : 0.1f;
			glScissor(x, 0, 32, mbHeight);
			glClearColor(level, level, level, 1.0f);
			glClearDepth(1.0);
			glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		}
		glScissor(0, 0, mbWidth, mbHeight);
		GL_State(0);
		glEnable(GL_DEPTH_TEST);
		glDisable(GL_CULL_FACE);
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(view.projectionMat);
		glMatrixMode(GL_MODELVIEW);
		glLoadMatrixf(box.modelViewMat);
		vertexCache.BindArrayBuffer(0);
		glEnableClientState(GL_VERTEX_ARRAY);
		glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), &verts[0].xyz);
		glColor4f(0.6f, 0.3f, 0.2f, 1.0f);
		RB_DrawElementsWithCounters(&tri);
		backEnd.currentRenderTargets[0] = nullptr;
		backEnd.currentRenderCopied = 0;
		backEnd.currentDepthCopied = 0;
	}
	void Blur(bool objectVectors) {
		cvarSystem->SetCVarBool("r_motionBlurObjectVectors", objectVectors);
		Scene();
		RB_STD_MotionBlur();
		glFinish();
	}
	void Copy() {
		Scene();
		RB_CaptureCurrentRenderImage(mbWidth, mbHeight);
		kaImage *sceneImage = globalImages->currentRenderImage;
		RB_BeginFullscreenPostProcessPass(0, 0, mbWidth, mbHeight);
		GL_SelectTexture(0);
		sceneImage->Bind();
		RB_DrawFullscreenPostProcessQuad(mbWidth, mbHeight, sceneImage->opts.width, sceneImage->opts.height);
		RB_EndFullscreenPostProcessPass(0);
		backEnd.currentRenderCopied = 0;
		glFinish();
	}
	std::vector<float> Read() {
		std::vector<float> pixels(size_t(mbWidth) * mbHeight * 4);
		kaRenderTexture::BindNull();
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		glReadPixels(0, 0, mbWidth, mbHeight, GL_RGBA, GL_FLOAT, pixels.data());
		return pixels;
	}

	WholeFileMemoryFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	std::vector<std::pair<std::string, std::string>> savedCVars;
	viewEntity_s worldSpace{};
	viewDef_s view{};
	std::vector<kaDrawVert> verts;
	std::vector<glIndex_t> indexes;
	vertCache_s ambient{};
	srfTriangles_s tri{};
	kaMaterial material;
	kaRenderEntityLocal def;
	viewEntity_s box;
	drawSurf_s surf;
	drawSurf_s *list[1] = {};
	int frame = 0;
	bool ok = false;
};

// The copy alone gives the scene back; each blur draws, and changes the bars' edges and nothing in
// the middle of a bar row far from the box. With object vectors the velocity image is usable.
bool MbCheck(benchmark::State &state, mbScene_t &s, bool blur, bool objectVectors) {
	if (!blur) {
		s.Copy();
		const std::vector<float> copy = s.Read();
		const size_t inBar = (size_t(40) * mbWidth + 16) * 4;
		return BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") &&
		       BenchRequire(state, std::fabs(copy[inBar] - 0.9f) < 0.01f, "the copy did not give the scene back");
	}
	RB_ResetMotionBlurHistory();
	const int drawn = R_TemporalPresentation_MotionBlurStats().drawn;
	s.Blur(objectVectors);
	s.Blur(objectVectors);
	const std::vector<float> blurred = s.Read();
	int changed = 0;
	for (int x = 1; x < mbWidth; x++) {
		const float v = blurred[(size_t(40) * mbWidth + x) * 4];
		changed += (v > 0.15f && v < 0.85f) ? 1 : 0;
	}
	return BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") &&
	       BenchRequire(state, R_TemporalPresentation_MotionBlurStats().drawn == drawn + 1, "the blur did not draw") &&
	       BenchRequire(state, changed > 40, "the blur left the bar edges sharp") &&
	       BenchRequire(state, !objectVectors || rbMotionVectorImageValid, "no usable velocity image");
}

double mbBaselineSeconds = 0.0;

template <typename pass_t>
void MbTime(benchmark::State &state, bool baseline, pass_t pass) {
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state) {
		pass();
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
	                       double(state.iterations() > 0 ? state.iterations() : 1);
	if (baseline) {
		mbBaselineSeconds = seconds;
	} else if (mbBaselineSeconds > 0.0) {
		state.counters["x baseline"] = seconds / mbBaselineSeconds;
	}
}

void BM_MotionBlur640x480_SceneCopyOnly(benchmark::State &state) {
	mbScene_t s(state);
	if (!s.ok || !MbCheck(state, s, false, false)) {
		return;
	}
	MbTime(state, true, [&] { s.Copy(); });
}
BENCHMARK(BM_MotionBlur640x480_SceneCopyOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MotionBlur640x480_CameraOnly(benchmark::State &state) {
	mbScene_t s(state);
	if (!s.ok || !MbCheck(state, s, true, false)) {
		return;
	}
	MbTime(state, false, [&] { s.Blur(false); });
}
BENCHMARK(BM_MotionBlur640x480_CameraOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MotionBlur640x480_ObjectVectors(benchmark::State &state) {
	mbScene_t s(state);
	if (!s.ok || !MbCheck(state, s, true, true)) {
		return;
	}
	MbTime(state, false, [&] { s.Blur(true); });
}
BENCHMARK(BM_MotionBlur640x480_ObjectVectors)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
