// Scene scaling of one view of 4,096 surfaces and 64 lights with nine surface chains of four
// surfaces each (and an entity per light) to half size and back, beside a plain save, scale and
// restore of the same rectangles through an array built once: the difference is what finding each
// rectangle once through the hash index by address costs. Both must leave the same scaled
// rectangles and give back the originals bit for bit before they are timed.
// And the scaled present of a 320 x 240 RGBA16F scene into the 640 x 480 window (render command 14,
// bilinear) beside a plain textured quad of the same texture, which must give the same window.
// Both need the lit room's program (device, render system and cvars): it builds into bench_litroom,
// which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchCheck.h"
#include "litroom/LitRoomScene.h"
#include "litroom/PlainTexturedQuad.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/present/ScaledPresent.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const int ssbSurfaces = 4096;
const int ssbLights = 64;
const int ssbChainLength = 4;
const int ssbWidth = 1920, ssbHeight = 1080;
const int ssbScaledWidth = 960, ssbScaledHeight = 540;

// Nine of a light's chains, each with surfaces of its own, as the front end copies them per light.
constexpr const drawSurf_s *viewLight_s::*ssbChains[9] = {
    &viewLight_s::globalShadows,       &viewLight_s::localInteractions,  &viewLight_s::localShadows,
    &viewLight_s::globalInteractions,  &viewLight_s::translucentInteractions, &viewLight_s::staticLocalCasters,
    &viewLight_s::staticGlobalCasters, &viewLight_s::dynamicLocalCasters, &viewLight_s::dynamicGlobalCasters};

kaScreenRect SsbRect(int i) {
	const int x = (i * 37) % (ssbWidth - 200), y = (i * 53) % (ssbHeight - 200);
	return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x + 17 + i % 150),
	        static_cast<int16_t>(y + 11 + i % 120), 0.001f * (i % 97), 1.0f - 0.001f * (i % 89)};
}

struct ssbView_t {
	ssbView_t() : surfs(ssbSurfaces), list(ssbSurfaces), chained(ssbLights * 9 * ssbChainLength), lights(ssbLights),
	              entities(ssbLights) {
		int n = 0;
		view.viewportRect = {0, 0, ssbWidth - 1, ssbHeight - 1, 0.0f, 1.0f};
		view.clipRect = SsbRect(n++);
		for (int i = 0; i < ssbSurfaces; i++) {
			surfs[i].clipRect = SsbRect(n++);
			list[i] = &surfs[i];
		}
		view.surfaces = list.data();
		view.surfaceCount = ssbSurfaces;
		size_t next = 0;
		for (int l = 0; l < ssbLights; l++) {
			viewLight_s &light = lights[l];
			light.clipRect = SsbRect(n++);
			light.next = l + 1 < ssbLights ? &lights[l + 1] : nullptr;
			for (const drawSurf_s *viewLight_s::*chain : ssbChains) {
				light.*chain = &chained[next];
				for (int k = 0; k < ssbChainLength; k++, next++) {
					chained[next].clipRect = SsbRect(n++);
					chained[next].nextInChain = k + 1 < ssbChainLength ? &chained[next + 1] : nullptr;
				}
			}
			entities[l].clipRect = SsbRect(n++);
			entities[l].next = l + 1 < ssbLights ? &entities[l + 1] : nullptr;
		}
		view.lights = lights.data();
		view.entities = entities.data();
		// The baseline's array: every rectangle but the viewport, found once.
		rects.push_back(&view.clipRect);
		for (drawSurf_s &s : surfs) {
			rects.push_back(&s.clipRect);
		}
		for (int l = 0; l < ssbLights; l++) {
			rects.push_back(&lights[l].clipRect);
			for (int c = 0; c < 9 * ssbChainLength; c++) {
				rects.push_back(&chained[l * 9 * ssbChainLength + c].clipRect);
			}
		}
		for (viewEntity_s &e : entities) {
			rects.push_back(&e.clipRect);
		}
		saved.resize(rects.size());
	}
	std::vector<kaScreenRect> Snapshot() const {
		std::vector<kaScreenRect> out;
		out.push_back(view.viewportRect);
		for (const kaScreenRect *r : rects) {
			out.push_back(*r);
		}
		return out;
	}
	void BaselineScale() {
		savedViewport = view.viewportRect;
		for (size_t i = 0; i < rects.size(); i++) {
			saved[i] = *rects[i];
			RB_ScaleLocalScreenRect(*rects[i], ssbWidth, ssbHeight, ssbScaledWidth, ssbScaledHeight);
		}
		view.viewportRect = {0, 0, ssbScaledWidth - 1, ssbScaledHeight - 1, savedViewport.depthMin,
		                     savedViewport.depthMax};
	}
	void BaselineRestore() {
		view.viewportRect = savedViewport;
		for (size_t i = rects.size(); i-- > 0;) {
			*rects[i] = saved[i];
		}
	}

	std::vector<drawSurf_s> surfs;
	std::vector<drawSurf_s *> list;
	std::vector<drawSurf_s> chained;
	std::vector<viewLight_s> lights;
	std::vector<viewEntity_s> entities;
	viewDef_s view;
	std::vector<kaScreenRect *> rects;
	std::vector<kaScreenRect> saved;
	kaScreenRect savedViewport = {};
};

bool SsbSame(const std::vector<kaScreenRect> &a, const std::vector<kaScreenRect> &b) {
	return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(kaScreenRect)) == 0;
}

// Both ways scale every rectangle the same and give back the originals.
bool SsbAgree(ssbView_t &v, rbSceneScaleState_t &state) {
	const std::vector<kaScreenRect> original = v.Snapshot();
	v.BaselineScale();
	const std::vector<kaScreenRect> baselineScaled = v.Snapshot();
	v.BaselineRestore();
	if (!SsbSame(v.Snapshot(), original)) {
		return false;
	}
	backEnd.viewDef = &v.view;
	RB_BeginSceneScalingToExtent(state, ssbScaledWidth, ssbScaledHeight, 50);
	const bool scaledAlike = state.active && SsbSame(v.Snapshot(), baselineScaled) &&
	                         state.scaledRects.Num() == static_cast<int>(v.rects.size()) - 1;
	RB_RestoreSceneScaling(state);
	backEnd.viewDef = nullptr;
	return scaledAlike && SsbSame(v.Snapshot(), original);
}

void BM_SceneScaling_ScaleAndRestoreView_Ours(benchmark::State &state) {
	ssbView_t v;
	rbSceneScaleState_t scale;
	if (!BenchRequire(state, SsbAgree(v, scale), "scene scaling and the plain array disagree")) {
		return;
	}
	backEnd.viewDef = &v.view;
	for (auto _ : state) {
		RB_BeginSceneScalingToExtent(scale, ssbScaledWidth, ssbScaledHeight, 50);
		RB_RestoreSceneScaling(scale);
		benchmark::DoNotOptimize(v.surfs[0].clipRect);
	}
	backEnd.viewDef = nullptr;
	state.counters["rects"] = static_cast<double>(v.rects.size());
}
BENCHMARK(BM_SceneScaling_ScaleAndRestoreView_Ours)->Unit(benchmark::kMicrosecond);

void BM_SceneScaling_ScaleAndRestoreView_PlainArray(benchmark::State &state) {
	ssbView_t v;
	rbSceneScaleState_t scale;
	if (!BenchRequire(state, SsbAgree(v, scale), "scene scaling and the plain array disagree")) {
		return;
	}
	for (auto _ : state) {
		v.BaselineScale();
		v.BaselineRestore();
		benchmark::DoNotOptimize(v.surfs[0].clipRect);
	}
	state.counters["rects"] = static_cast<double>(v.rects.size());
}
BENCHMARK(BM_SceneScaling_ScaleAndRestoreView_PlainArray)->Unit(benchmark::kMicrosecond);

/*
	The scaled present
*/

const int ssbSceneWidth = 320, ssbSceneHeight = 240;

// The scene as a render texture over an RGBA16F image holding a pattern that bilinear filtering
// changes: a gradient crossed by a one-texel checker.
struct ssbScene_t {
	ssbScene_t() {
		kaImageOpts opts;
		opts.textureType = TT_2D;
		opts.format = FMT_RGBA16F;
		opts.width = ssbSceneWidth;
		opts.height = ssbSceneHeight;
		opts.numLevels = 1;
		image = globalImages->ScratchImage("_sceneScalingBenchScene", &opts, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
		if (image == nullptr || !image->IsLoaded()) {
			return;
		}
		std::vector<float> texels(ssbSceneWidth * ssbSceneHeight * 4);
		for (int y = 0; y < ssbSceneHeight; y++) {
			for (int x = 0; x < ssbSceneWidth; x++) {
				float *t = &texels[(y * ssbSceneWidth + x) * 4];
				const float checker = ((x + y) & 1) != 0 ? 0.25f : 0.0f;
				t[0] = static_cast<float>(x) / ssbSceneWidth * 0.7f + checker;
				t[1] = static_cast<float>(y) / ssbSceneHeight * 0.7f + checker;
				t[2] = 0.5f - checker;
				t[3] = 1.0f;
			}
		}
		glBindTexture(GL_TEXTURE_2D, GLuint(image->texnum));
		glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ssbSceneWidth, ssbSceneHeight, GL_RGBA, GL_FLOAT, texels.data());
		glBindTexture(GL_TEXTURE_2D, 0);
		RB_InvalidateTextureBindingCache();
		target = tr.CreateRenderTexture(image, nullptr, nullptr, nullptr);
	}
	kaImage *image = nullptr;
	kaRenderTexture *target = nullptr;
};

// Made once the lit room's device is up.
ssbScene_t &SsbScene() {
	litRoomScene::LitRoom();
	static ssbScene_t scene;
	return scene;
}

bool SsbPresentOurs(ssbScene_t &scene) {
	presentScaledSceneCommand_t cmd{};
	cmd.commandId = BECMD_PRESENT_SCALED_SCENE;
	cmd.sceneTexture = scene.target;
	cmd.sceneWidth = ssbSceneWidth;
	cmd.sceneHeight = ssbSceneHeight;
	cmd.outputWidth = litRoomScene::litRoomWidth;
	cmd.outputHeight = litRoomScene::litRoomHeight;
	cmd.upscaleMode = 1;
	const bool presented = RB_PresentScaledScene(cmd);
	glFinish();
	return presented;
}

void SsbPresentPlainQuad(ssbScene_t &scene) {
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	litRoomScene::DrawPlainTexturedQuad(GLuint(scene.image->texnum), litRoomScene::litRoomWidth,
	                                    litRoomScene::litRoomHeight);
}

std::vector<unsigned char> SsbReadWindow() {
	std::vector<unsigned char> pixels(litRoomScene::litRoomWidth * litRoomScene::litRoomHeight * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, litRoomScene::litRoomWidth, litRoomScene::litRoomHeight, GL_RGBA, GL_UNSIGNED_BYTE,
	             pixels.data());
	return pixels;
}

// Both presents give the same window, to a rounding, and it is not the clear colour.
bool SsbPresentsAgree(benchmark::State &state, ssbScene_t &scene) {
	if (!BenchRequire(state, litRoomScene::LitRoom().loaded && scene.target != nullptr, "no scene texture")) {
		return false;
	}
	RB_SetDefaultGLState();
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	if (!BenchRequire(state, SsbPresentOurs(scene), "the scaled present refused the scene")) {
		return false;
	}
	const std::vector<unsigned char> ours = SsbReadWindow();
	glClear(GL_COLOR_BUFFER_BIT);
	SsbPresentPlainQuad(scene);
	const std::vector<unsigned char> plain = SsbReadWindow();
	int worst = 0;
	long lit = 0;
	for (size_t i = 0; i < ours.size(); i += 4) {
		for (int c = 0; c < 3; c++) {
			worst = std::max(worst, std::abs(static_cast<int>(ours[i + c]) - static_cast<int>(plain[i + c])));
		}
		lit += ours[i + 2] != 0 ? 1 : 0;
	}
	state.counters["worst"] = worst;
	return BenchRequire(state, worst <= 1 && lit > static_cast<long>(ours.size() / 4) * 9 / 10,
	                    "the scaled present and the plain quad show different windows");
}

void BM_SceneScaling_PresentScaled640x480_Ours(benchmark::State &state) {
	ssbScene_t &scene = SsbScene();
	if (!SsbPresentsAgree(state, scene)) {
		return;
	}
	for (auto _ : state) {
		SsbPresentOurs(scene);
	}
}
BENCHMARK(BM_SceneScaling_PresentScaled640x480_Ours)->Unit(benchmark::kMillisecond);

void BM_SceneScaling_PresentScaled640x480_PlainQuad(benchmark::State &state) {
	ssbScene_t &scene = SsbScene();
	if (!SsbPresentsAgree(state, scene)) {
		return;
	}
	for (auto _ : state) {
		SsbPresentPlainQuad(scene);
	}
}
BENCHMARK(BM_SceneScaling_PresentScaled640x480_PlainQuad)->Unit(benchmark::kMillisecond);

} // namespace
