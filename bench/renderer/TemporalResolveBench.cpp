// The temporal resolve pass into an RGBA16F target at 640 x 480 and 1280 x 720: a 75% scene
// upscaled, with its depth (a step and a far band), last frame's history and camera reprojection
// of a still camera, beside a plain textured quad of the same scene into the same target (one
// fetch per pixel, the least a present does). Before timing, the history is the plain quad's own
// picture, so the resolve must give that picture back at sampled pixels (sky and step edge
// included), and both must have replaced the target's clear colour.
// llvmpipe draws on its own threads, so the times are wall-clock.
// Both need the lit room's program (device, render system and cvars): it builds into bench_litroom,
// which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "litroom/LitRoomScene.h"
#include "litroom/PlainTexturedQuad.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

void TrbUpload(kaImage *image, int width, int height, GLenum format, const std::vector<float> &texels) {
	glBindTexture(GL_TEXTURE_2D, GLuint(image->texnum));
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_FLOAT, texels.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	RB_InvalidateTextureBindingCache();
}

// The window again, in GL and in the back end's record: the resolve pass records its output target
// as the current one, and a later benchmark's drawer would refuse to draw into a target it did not
// pick.
void TrbUnbind() {
	kaRenderTexture::BindNull();
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderTargets[1] = nullptr;
}

// One output size: the scene at 75% with its depth, the output target and the history target.
struct trbSetup_t {
	trbSetup_t(int width, int height) : ow(width), oh(height), sw(width * 3 / 4), sh(height * 3 / 4) {
		litRoomScene::LitRoom();
		const std::string suffix = std::to_string(ow);
		auto image = [&suffix](const char *name, textureFormat_t format, int w, int h) {
			const bool isDepth = format == FMT_DEPTH;
			return RB_TargetScratchImage(("_temporalResolveBench" + std::string(name) + suffix).c_str(), format, w, h,
			                             0, isDepth ? TF_NEAREST : TF_LINEAR, isDepth ? TD_DEPTH : TD_DEFAULT);
		};
		scene = image("Scene", FMT_RGBA16F, sw, sh);
		depth = image("Depth", FMT_DEPTH, sw, sh);
		kaImage *output = image("Output", FMT_RGBA16F, ow, oh);
		kaImage *past = image("History", FMT_RGBA16F, ow, oh);
		if (scene == nullptr || depth == nullptr || output == nullptr || past == nullptr) {
			return;
		}
		// A gradient crossed by a one-texel checker; a depth step down the middle and a far band on top.
		std::vector<float> colour(sw * sh * 4), depths(sw * sh);
		for (int y = 0; y < sh; y++) {
			for (int x = 0; x < sw; x++) {
				float *t = &colour[(y * sw + x) * 4];
				const float checker = ((x + y) & 1) != 0 ? 0.125f : 0.0f;
				t[0] = static_cast<float>(x) / sw * 0.7f + checker;
				t[1] = static_cast<float>(y) / sh * 0.7f + checker;
				t[2] = 0.5f - checker;
				t[3] = 1.0f;
				depths[y * sw + x] = y >= sh * 7 / 8 ? 1.0f : x < sw / 2 ? 0.6f : 0.9f;
			}
		}
		TrbUpload(scene, sw, sh, GL_RGBA, colour);
		TrbUpload(depth, sw, sh, GL_DEPTH_COMPONENT, depths);
		history = past;
		outputTarget = tr.CreateRenderTexture(output, nullptr, nullptr, nullptr);
		historyTarget = tr.CreateRenderTexture(past, nullptr, nullptr, nullptr);

		// A still camera with the engine's projection: zNear 3, P10 = -0.999, P14 = -6.
		float *p = view.projectionMat;
		p[0] = 1.0f;
		p[5] = static_cast<float>(ow) / static_cast<float>(oh);
		p[10] = -0.999f;
		p[11] = -1.0f;
		p[14] = -6.0f;
		view.previousProjection[0] = p[0];
		view.previousProjection[1] = p[5];
		view.request.origin = kaVec3(128.0f, 256.0f, 108.0f);
		view.request.axis.Identity();
		for (int i = 0; i < 3; i++) {
			view.previousOrigin[i] = view.request.origin[i];
		}
		view.hasPreviousView = true;
		cmd.view = &view;
		cmd.presentation.sceneWidth = sw;
		cmd.presentation.sceneHeight = sh;
		cmd.presentation.outputWidth = ow;
		cmd.presentation.outputHeight = oh;
		cmd.feedback = 0.9f;
		cmd.reactiveScale = 1.0f;
	}
	bool Ready() const { return outputTarget != nullptr && historyTarget != nullptr; }

	int ow, oh, sw, sh;
	kaImage *scene = nullptr, *depth = nullptr, *history = nullptr;
	kaRenderTexture *outputTarget = nullptr, *historyTarget = nullptr;
	viewDef_s view;
	resolveTemporalPresentationCommand_t cmd{};
};

trbSetup_t &TrbSetup(int width) {
	static trbSetup_t small(640, 480), large(1280, 720);
	return width == 640 ? small : large;
}

bool TrbResolve(trbSetup_t &s, int debugView = 0) {
	const bool drawn = RB_DrawTemporalResolvePass(s.cmd, s.scene, s.depth, s.history, nullptr, s.outputTarget, nullptr,
	                                              true, false, true, false, debugView);
	glFinish();
	return drawn;
}

void TrbPlainQuad(trbSetup_t &s, kaRenderTexture *target) {
	target->MakeCurrent();
	litRoomScene::DrawPlainTexturedQuad(GLuint(s.scene->texnum), s.ow, s.oh);
}

void TrbClear(kaRenderTexture *target) {
	target->MakeCurrent();
	glDisable(GL_SCISSOR_TEST);
	glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
}

// The pixels checked: corners, the depth step, the far band off the centre line, the middle.
std::vector<float> TrbSample(trbSetup_t &s, kaRenderTexture *target) {
	const int xs[] = {0, s.ow / 2 - 1, s.ow / 2, s.ow / 2 + 1, s.ow / 5, s.ow - 1, s.ow / 3};
	const int ys[] = {0, s.oh / 2, s.oh / 2, s.oh / 2, s.oh - 3, s.oh - 1, s.oh * 15 / 16};
	std::vector<float> out;
	target->MakeCurrent();
	glReadBuffer(GL_COLOR_ATTACHMENT0);
	for (size_t i = 0; i < sizeof(xs) / sizeof(xs[0]); i++) {
		float rgba[4] = {};
		glReadPixels(xs[i], ys[i], 1, 1, GL_RGBA, GL_FLOAT, rgba);
		out.insert(out.end(), rgba, rgba + 4);
	}
	return out;
}

// The resolve over a history that is the plain quad's own picture gives that picture back, and it
// did blend that history: its history-weight view shows, at every sampled pixel, the still view's
// feedback 0.9 raised for a 75% scene, 0.9 + 0.1 * 0.9 * (1 - 0.5 * 0.75).
bool TrbAgree(benchmark::State &state, trbSetup_t &s) {
	if (!BenchRequire(state, litRoomScene::LitRoom().loaded && s.Ready(), "no scene or targets")) {
		return false;
	}
	RB_SetDefaultGLState();
	TrbClear(s.historyTarget);
	TrbPlainQuad(s, s.historyTarget);
	const std::vector<float> plain = TrbSample(s, s.historyTarget);
	TrbClear(s.outputTarget);
	const bool drawn = TrbResolve(s);
	const std::vector<float> resolved = TrbSample(s, s.outputTarget);
	const bool weighed = TrbResolve(s, 3);
	const std::vector<float> weights = TrbSample(s, s.outputTarget);
	TrbUnbind();
	RB_SetDefaultGLState();
	if (!BenchRequire(state, drawn && weighed, "the resolve pass did not draw")) {
		return false;
	}
	const float weight = 0.9f + 0.1f * 0.9f * (1.0f - 0.5f * 0.75f);
	float worst = 0.0f, worstWeight = 0.0f;
	bool cleared = false;
	for (size_t i = 0; i < plain.size(); i += 4) {
		for (int c = 0; c < 4; c++) {
			worst = std::max(worst, std::fabs(plain[i + c] - resolved[i + c]) * 255.0f);
		}
		for (int c = 0; c < 3; c++) {
			worstWeight = std::max(worstWeight, std::fabs(weights[i + c] - weight) * 255.0f);
		}
		cleared = cleared || (plain[i] == 1.0f && plain[i + 1] == 0.0f && plain[i + 2] == 1.0f);
	}
	state.counters["worst"] = worst;
	state.counters["worstWeight"] = worstWeight;
	return BenchRequire(state, !cleared && worst <= 2.0f, "the resolve and the plain quad give different pictures") &&
	       BenchRequire(state, worstWeight <= 2.0f, "the resolve did not weigh the still history as its feedback");
}

void BM_TemporalResolve_Pass_Ours(benchmark::State &state) {
	trbSetup_t &s = TrbSetup(static_cast<int>(state.range(0)));
	if (!TrbAgree(state, s)) {
		return;
	}
	for (auto _ : state) {
		TrbResolve(s);
	}
	TrbUnbind();
	RB_SetDefaultGLState();
}
BENCHMARK(BM_TemporalResolve_Pass_Ours)->Arg(640)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TemporalResolve_Pass_PlainQuad(benchmark::State &state) {
	trbSetup_t &s = TrbSetup(static_cast<int>(state.range(0)));
	if (!TrbAgree(state, s)) {
		return;
	}
	for (auto _ : state) {
		TrbPlainQuad(s, s.outputTarget);
	}
	TrbUnbind();
	RB_SetDefaultGLState();
}
BENCHMARK(BM_TemporalResolve_Pass_PlainQuad)->Arg(640)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
