// Volumetric lighting on the running device (llvmpipe): a 640 x 480 view with a depth buffer of a
// near block, a far wall and sky, and three scattering lights (each with its own box, scissor and
// colour) marched at half resolution and composited, beside the same view with the leaf switch off
// (the view begun and composited, nothing drawn), so the ratio is what the three lights and the
// composite cost. Before timing, the switched-on view must have changed the picture and the
// switched-off one must have left it alone. Every iteration redraws the scene and ends with glFinish.
// Builds into bench_device, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/WindowDepthQuad.h"

// Times one volumetric view of a fixed scene with the leaf switch off and then on. vbScene_t owns
// the render target, the three lights and the view, and its constructor points the shared backEnd
// at them until the destructor lets go. Each benchmark builds a scene, gives up if ok is false or
// VbCheck fails, and then lets VbTime run Frame in the timed loop. The off run leaves its seconds
// per frame in vbBaselineSeconds for the on run to divide by, so the off benchmark has to come
// first.
int DeviceBench_RunningDevice();

namespace {

const int vbWidth = 640, vbHeight = 480, vbLights = 3;

// Fills a 4 x 4 RGBA float image with one value, 4 * 4 * 4 = 64 floats, so a lookup gives the same
// result wherever it lands. Returns null when the image could not be had.
kaImage *VbConstantImage(const char *name, float value) {
	kaImage *image = RB_TargetScratchImage(name, FMT_RGBA16F, 4, 4, 0, TF_NEAREST, TD_DEFAULT);
	if (image != nullptr) {
		const std::vector<float> texels(64, value);
		GL_SelectTexture(0);
		image->Bind();
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_FLOAT, texels.data());
	}
	return image;
}

// The lights hold pointers to the material, registers and frusta in this same object, and
// backEnd.viewDef points to its view, so a scene must stay where it was built and not be copied.
struct vbScene_t {
	explicit vbScene_t(benchmark::State &state) {
		DeviceBench_RunningDevice();
		if (globalImages != nullptr && globalImages->currentRenderImage == nullptr) {
			globalImages->Init();
		}
		ok = BenchRequire(state, R_ImageStorageUsesGL() && glConfig.hasGlsl130, "no GL image storage or GLSL 1.30");
		if (!ok) {
			return;
		}
		color = RB_TargetScratchImage("_volumetricBenchScene", FMT_RGBA8, vbWidth, vbHeight, 0, TF_NEAREST, TD_DEFAULT);
		depth = RB_TargetScratchImage("_volumetricBenchDepth", FMT_DEPTH_STENCIL, vbWidth, vbHeight, 0, TF_NEAREST,
		                              TD_DEPTH);
		projection = VbConstantImage("_volumetricBenchProjection", 1.0f);
		falloff = VbConstantImage("_volumetricBenchFalloff", 1.0f);
		// Both attachments must exist before a target is made from them. Otherwise target stays
		// null, the requirement below fails and the destructor has nothing to destroy.
		target = color != nullptr && depth != nullptr ? tr.CreateRenderTexture(color, depth, nullptr, nullptr) : nullptr;
		ok = BenchRequire(state, target != nullptr && target->EnsureDeviceHandle() && projection != nullptr,
		                  "no scene target");
		if (!ok) {
			return;
		}
		shaderStage_t &stage = MaterialBuilder(material).AddStage(projection);
		stage.conditionRegister = 0;
		stage.colorRegisters[0] = 1;
		stage.colorRegisters[1] = 2;
		stage.colorRegisters[2] = 3;
		for (int i = 0; i < vbLights; i++) {
			viewLight_s &l = lights[i];
			// The lights stand side by side at x = -150, 0 and 150.
			const float x = -150.0f + 150.0f * float(i);
			l.lightMaterial = &material;
			l.registers = registers[i];
			l.attenuationImage = falloff;
			l.globalOrigin = kaVec3(x, 40.0f, -350.0f);
			// Each scissor starts 200 pixels right of the one before: light 0 covers x 40 to 240
			// and light 1 covers 240 to 440.
			l.clipRect = {short(40 + 200 * i), 20, short(240 + 200 * i), 440, 0.0f, 1.0f};
			// The first plane gives 0.5 at the light's own x and moves by 1/300 a unit, so the box
			// edges 120 units either side land at 0.1 and 0.9, inside the image. The third plane
			// is a constant 1, so dividing by it changes nothing. The fourth grows with distance
			// down -z, from 0.025 at z = -30 to about 0.67 at z = -800.
			l.projectionPlanes[0] = kaPlane(1.0f / 300.0f, 0.0f, 0.0f, 0.5f - x / 300.0f);
			l.projectionPlanes[1] = kaPlane(0.0f, 1.0f / 300.0f, 0.0f, 0.5f);
			l.projectionPlanes[2] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
			l.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -1.0f / 1200.0f, 0.0f);
			frusta[i].bounds[0] = kaVec3(x - 120.0f, -150.0f, -800.0f);
			frusta[i].bounds[1] = kaVec3(x + 120.0f, 150.0f, -30.0f);
			l.frustumGeometry = &frusta[i];
			l.next = i + 1 < vbLights ? &lights[i + 1] : nullptr;
		}
		view.lights = &lights[0];
		view.entities = &entity;
		view.viewportRect = {0, 0, vbWidth - 1, vbHeight - 1, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		const float n = 4.0f, f = 4096.0f;
		view.projectionMat[0] = 1.0f;
		// A vertical field of 73.7 degrees gives about 1.333 here, which against the 1.0 in
		// element 0 matches the 640 to 480 shape of the view. The degrees are halved and turned
		// into radians in one step by pi / 360.
		view.projectionMat[5] = 1.0f / std::tan(73.7f * 3.14159265f / 360.0f);
		view.projectionMat[10] = -(f + n) / (f - n);
		view.projectionMat[11] = -1.0f;
		view.projectionMat[14] = -2.0f * f * n / (f - n);
		view.request.axis[0] = kaVec3(0.0f, 0.0f, -1.0f);
		backEnd.viewDef = &view;
		backEnd.lightScale = 1.0f;
		backEnd.overBright = 1.0f;
		cvarSystem->SetCVarBool("r_rendererModernQuality", true);
		cvarSystem->SetCVarInteger("r_volumetricResolution", 2);
	}
	~vbScene_t() {
		// The passes are shut down and the target unbound before the target is destroyed, and
		// backEnd drops its pointers to the target and the view, which end with this object.
		RB_Volumetric_GL_Shutdown();
		kaRenderTexture::BindNull();
		backEnd.currentRenderTargets[0] = nullptr;
		backEnd.viewDef = nullptr;
		if (target != nullptr) {
			tr.DestroyRenderTexture(target);
		}
		material.FreeData();
		cvarSystem->SetCVarBool("r_rendererFroxelVolumetrics", false);
	}
	// The scene: a colour, and a depth of sky above, a far wall on the left and a near block on the right.
	void DrawScene() {
		target->MakeCurrent();
		backEnd.currentRenderTargets[0] = target;
		glViewport(0, 0, vbWidth, vbHeight);
		// glClear obeys the scissor and the write masks, so these are opened first. State left by
		// the last frame would otherwise keep part of the old picture or depth.
		glDisable(GL_SCISSOR_TEST);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glDepthMask(GL_TRUE);
		glClearColor(0.5f, 0.4f, 0.3f, 1.0f);
		glClearDepth(1.0);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		glUseProgramObjectARB(0);
		glMatrixMode(GL_PROJECTION);
		glLoadIdentity();
		glOrtho(0.0, vbWidth, 0.0, vbHeight, -1.0, 1.0);
		glMatrixMode(GL_MODELVIEW);
		glLoadIdentity();
		// GL writes no depth while the depth test is disabled, so it is enabled with GL_ALWAYS,
		// which lets both quads overwrite the cleared value.
		glEnable(GL_DEPTH_TEST);
		glDisable(GL_CULL_FACE);
		glDepthFunc(GL_ALWAYS);
		// The quads write depth only. The picture stays one flat colour, so a later difference
		// comes from the volumetric passes.
		glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
		// With near 4 and far 4096, a depth of 0.999 is about 2025 units away, behind the light
		// boxes, which end at 800. The 0.99 below is about 365 units, so the block cuts through
		// them.
		DrawWindowDepthQuad(0.0f, 320.0f, 0.0f, 360.0f, 0.999f);
		DrawWindowDepthQuad(320.0f, 640.0f, 0.0f, 360.0f, 0.99f);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		RB_SetDefaultGLState();
		target->MakeCurrent();
		backEnd.currentRenderTargets[0] = target;
		glViewport(0, 0, vbWidth, vbHeight);
		glScissor(0, 0, vbWidth, vbHeight);
	}
	// Makes the same calls whether the switch is on or off; the caller sets the switch beforehand.
	// The frame number moves on before the view begins, and glFinish waits for the drawing so that
	// its cost falls inside the iteration.
	void Frame() {
		DrawScene();
		tr.frameCount++;
		RB_Volumetric_GL_BeginView(&view);
		for (const viewLight_s &l : lights) {
			RB_Volumetric_GL_InjectLight(&l, nullptr, false, false);
		}
		RB_Volumetric_GL_Composite();
		glFinish();
	}
	// The picture after a frame with the leaf switch as given, or of the scene alone.
	std::vector<unsigned char> Picture(bool on, bool sceneOnly = false) {
		cvarSystem->SetCVarBool("r_rendererFroxelVolumetrics", on);
		if (sceneOnly) {
			DrawScene();
			glFinish();
		} else {
			Frame();
		}
		std::vector<unsigned char> pixels(size_t(vbWidth) * vbHeight * 4);
		target->MakeCurrent();
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		glReadPixels(0, 0, vbWidth, vbHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
		return pixels;
	}

	kaImage *color = nullptr, *depth = nullptr, *projection = nullptr, *falloff = nullptr;
	kaRenderTexture *target = nullptr;
	kaMaterial material;
	// One row for each light: the stage condition first, where 1 keeps the stage on, then red,
	// green and blue as picked by colorRegisters.
	float registers[vbLights][4] = {{1, 1.0f, 0.6f, 0.3f}, {1, 0.3f, 1.0f, 0.5f}, {1, 0.4f, 0.5f, 1.0f}};
	srfTriangles_s frusta[vbLights] = {};
	viewLight_s lights[vbLights];
	viewEntity_s entity{};
	viewDef_s view{};
	bool ok = false;
};

// Off: the scene as drawn; on: three lights scattered (three passes) and the picture changed.
bool VbCheck(benchmark::State &state, vbScene_t &s) {
	const std::vector<unsigned char> plain = s.Picture(false);
	const bool untouched = plain == s.Picture(false, true);
	// The switched-on picture is taken last, so the statistics read below belong to a frame with
	// the lights on.
	const std::vector<unsigned char> hazed = s.Picture(true);
	size_t changed = 0;
	for (size_t i = 0; i < plain.size(); i++) {
		changed += hazed[i] != plain[i] ? 1 : 0;
	}
	// Stops at the first requirement that fails. The last one counts bytes, not pixels: of 640 *
	// 480 * 4 = 1,228,800 bytes, more than 307,200 must differ.
	return BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") &&
	       BenchRequire(state, untouched, "the view without volumetric lighting changed the scene") &&
	       BenchRequire(state, rg_volumetricStats[0].passes == vbLights && rg_volumetricStats[0].effective,
	                    "the three lights did not scatter") &&
	       BenchRequire(state, changed > plain.size() / 4, "the haze did not change the picture");
}

// Seconds per frame of the latest switched-off run; 0 means none has run, and then no ratio is
// reported.
double vbBaselineSeconds = 0.0;

void VbTime(benchmark::State &state, vbScene_t &s, bool baseline) {
	// VbCheck leaves the switch on, so it is set again here for the run being timed.
	cvarSystem->SetCVarBool("r_rendererFroxelVolumetrics", !baseline);
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state) {
		s.Frame();
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
	                       double(state.iterations() > 0 ? state.iterations() : 1);
	if (baseline) {
		vbBaselineSeconds = seconds;
	} else if (vbBaselineSeconds > 0.0) {
		state.counters["x baseline"] = seconds / vbBaselineSeconds;
	}
}

void BM_Volumetric640x480_LeafOff(benchmark::State &state) {
	vbScene_t s(state);
	if (!s.ok || !VbCheck(state, s)) {
		return;
	}
	VbTime(state, s, true);
}
// Real time is used because llvmpipe rasterises on threads of its own, which the CPU time of the
// benchmark thread would miss.
BENCHMARK(BM_Volumetric640x480_LeafOff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Volumetric640x480_ThreeLightsHalfResolution(benchmark::State &state) {
	vbScene_t s(state);
	if (!s.ok || !VbCheck(state, s)) {
		return;
	}
	VbTime(state, s, false);
}
BENCHMARK(BM_Volumetric640x480_ThreeLightsHalfResolution)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
