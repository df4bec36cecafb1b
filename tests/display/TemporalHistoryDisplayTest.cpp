// The temporal resolve's history on the real context (Mesa's llvmpipe, a 640 x 480 window): where
// the destination helpers leave GL; the view drawer's history frame by frame (seeded, read, left
// untouched by a capture, seeded again after a gap or a camera cut); a failed pass that keeps the
// caller's history unread until the generation moves on; the jitter removed only on reactive pixels
// at equal sizes; the reactive and history-weight debug views; and what the shutdown deletes.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/present/ScaledPresent.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TemporalResolveCommand.h"

namespace VELMOR_FILE_SCOPE {

namespace temporalhistorydisplay {

const char thdScenario[] = "VELMOR_TEMPORAL_HISTORY_SCENARIO";
const int W = 640, H = 480;
FakeCommon *thdFake = nullptr;

void DrainGLErrors() {
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
}

// The RGBA floats of an image's level 0.
std::vector<float> ReadImage(const kaImage *image) {
	std::vector<float> texels(static_cast<size_t>(image->opts.width * image->opts.height * 4), -1.0f);
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_2D, GLuint(image->texnum));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	return texels;
}

std::vector<uint8_t> ReadWindow() {
	std::vector<uint8_t> pixels(static_cast<size_t>(W * H * 4));
	kaRenderTexture::BindNull();
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// Fills an image's level 0 with texel(x, y, channel).
template <typename Texel> void Upload(kaImage *image, Texel texel) {
	const int w = image->opts.width, h = image->opts.height;
	std::vector<float> rgba(static_cast<size_t>(w * h * 4));
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			for (int c = 0; c < 4; c++) {
				rgba[static_cast<size_t>((y * w + x) * 4 + c)] = texel(x, y, c);
			}
		}
	}
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_2D, GLuint(image->texnum));
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, rgba.data());
	glBindTexture(GL_TEXTURE_2D, 0);
}

// Clears a target's colour to grey (kept when negative) and its depth, when it has one, to depth.
void Clear(kaRenderTexture *target, float grey, float depth = 1.0f) {
	ASSERT_TRUE(target->MakeCurrent());
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDepthMask(GL_TRUE);
	glViewport(0, 0, target->GetWidth(), target->GetHeight());
	glClearColor(grey, grey, grey, 1.0f);
	glClearDepth(depth);
	glClear((grey >= 0.0f ? GL_COLOR_BUFFER_BIT : 0) | (target->GetDepthImage() != nullptr ? GL_DEPTH_BUFFER_BIT : 0));
	kaRenderTexture::BindNull();
}

kaRenderTexture *MakeTarget(std::vector<kaRenderTexture *> &made, const char *name, int width, int height, bool depth) {
	kaImage *color = RB_TargetScratchImage(name, FMT_RGBA16F, width, height, 0, TF_LINEAR, TD_DEFAULT);
	kaImage *depthImage =
	    depth ? RB_TargetScratchImage((std::string(name) + "Depth").c_str(), FMT_DEPTH_STENCIL, width, height, 0,
	                                  TF_NEAREST, TD_DEPTH)
	          : nullptr;
	EXPECT_NE(color, nullptr) << name;
	kaRenderTexture *target = tr.CreateRenderTexture(color, depthImage, nullptr, nullptr);
	EXPECT_NE(target, nullptr) << name;
	EXPECT_TRUE(target != nullptr && target->EnsureDeviceHandle()) << name;
	made.push_back(target);
	return target;
}

int Level(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The last resolve's outcome as the statistics counted it ("history", "seeded", "capture",
// "spatial" or "fallback REASON"), and the statistics cleared for the next.
std::string Outcome() {
	static const char *const names[TRO_COUNT] = {"history", "seeded", "capture", "spatial", "fallback"};
	std::string outcome;
	for (int i = 0; i < TRO_COUNT; i++) {
		for (int n = 0; n < rg_temporalResolveStats.outcomes[i]; n++) {
			outcome += (outcome.empty() ? "" : ", ") + std::string(names[i]);
		}
	}
	for (const temporalReasonCount_s &row : rg_temporalResolveStats.fallbackReasons) {
		if (row.count != 0) {
			outcome += std::string(" ") + row.name;
		}
	}
	const temporalResolveStats_s kept = rg_temporalResolveStats;
	rg_temporalResolveStats = {};
	// The view reasons are the test's to read across frames.
	std::copy(std::begin(kept.viewReasons), std::end(kept.viewReasons), rg_temporalResolveStats.viewReasons);
	return outcome;
}

// A view at the origin looking down +x, its previous camera the same, with a fixed jitter of the
// given output pixels (no jitter table: the resolve reads what the projection carries).
void StillView(viewDef_s &view, viewEntity_s &entity, float jitterX, float jitterY, uint32_t generation) {
	view = viewDef_s{};
	view.viewportRect = {0, 0, W - 1, H - 1, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.entities = &entity;
	float *p = view.projectionMat;
	p[0] = 1.0f;
	p[5] = 1.333f;
	p[8] = 2.0f * jitterX / W;
	p[9] = 2.0f * jitterY / H;
	p[10] = -0.999f;
	p[11] = -1.0f;
	p[14] = -6.0f;
	view.hasUnjitteredOffset = true;
	view.temporalJittered = true;
	view.previousProjection[0] = p[0];
	view.previousProjection[1] = p[5];
	view.previousProjection[2] = p[8];
	view.previousProjection[3] = p[9];
	view.hasPreviousView = true;
	view.temporalHistoryUsable = true;
	view.temporalGeneration = generation;
	view.temporalIdentity = 91;
}

resolveTemporalPresentationCommand_t Command(viewDef_s &view, kaRenderTexture *scene, kaRenderTexture *history,
                                             kaRenderTexture *output, uint32_t generation, float feedback) {
	return TemporalResolveTestCommand(&view, scene, history, output, generation, feedback);
}

// The scene-packet frame a view's motion policy is read from: the view with nothing reactive in it.
void OpenPacketFrame(const viewDef_s &view) {
	R_ScenePackets_BeginFrame();
	R_ScenePackets_AddRenderView(&view);
}

// The largest difference of two float images in 8-bit steps over the colour channels, and the mean.
int WorstLevels(const std::vector<float> &a, const std::vector<float> &b, double *mean = nullptr) {
	int worst = 0;
	double sum = 0.0;
	for (size_t i = 0; i < a.size() && i < b.size(); i++) {
		if (i % 4 == 3) {
			continue;
		}
		const int d = std::abs(Level(a[i]) - Level(b[i]));
		worst = std::max(worst, d);
		sum += d;
	}
	if (mean != nullptr) {
		*mean = sum / static_cast<double>(a.size() / 4 * 3);
	}
	return worst;
}

bool BringUp(bool &videoHeld) {
	char error[256] = {};
	const bool up = displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error), W, H);
	EXPECT_TRUE(up) << error;
	EXPECT_EQ(glConfig.windowWidth, W);
	EXPECT_EQ(glConfig.windowHeight, H);
	DrainGLErrors();
	return up && glConfig.hasGlsl;
}

void TearDown(bool videoHeld, std::vector<kaRenderTexture *> &made) {
	for (kaRenderTexture *target : made) {
		tr.DestroyRenderTexture(target);
	}
	made.clear();
	R_ShutdownRenderTargetsBeforeImagePurge();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

// Bind and restore, to a target and to the window, as GL reads them back.
void DestinationScenario() {
	bool videoHeld = false;
	ASSERT_TRUE(BringUp(videoHeld));
	std::vector<kaRenderTexture *> made;
	kaRenderTexture *target = MakeTarget(made, "_thdDestination", W, H, false);
	viewDef_s view;
	view.viewportRect = {10, 20, 329, 259, 0.0f, 1.0f};
	view.clipRect = {4, 5, 103, 55, 0.0f, 1.0f};
	backEnd.viewDef = &view;
	tr.viewportOffset[0] = 7;
	tr.viewportOffset[1] = 3;
	struct row_t {
		const char *what;
		kaRenderTexture *target;
		bool restore;
		int width, height;
		GLint viewport[4], scissor[4];
	};
	const row_t rows[] = {
	    {"bind the window", nullptr, false, W, H, {0, 0, W, H}, {0, 0, W, H}},
	    {"bind a target", target, false, 320, 240, {0, 0, 320, 240}, {0, 0, 320, 240}},
	    {"restore the window", nullptr, true, 320, 240, {17, 23, 320, 240}, {21, 28, 100, 51}},
	    {"restore a target", target, true, 320, 240, {10, 20, 320, 240}, {14, 25, 100, 51}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		// Start from another binding and another viewport, as a pass leaves them.
		if (row.target == nullptr) {
			ASSERT_TRUE(target->MakeCurrent());
		} else {
			kaRenderTexture::BindNull();
		}
		glViewport(1, 2, 3, 4);
		glScissor(5, 6, 7, 8);
		backEnd.currentRenderTargets[0] = backEnd.currentRenderTargets[1] = target;
		if (row.restore) {
			RB_RestorePostProcessTarget(row.target, row.width, row.height);
			EXPECT_EQ(backEnd.currentScissor.left, view.clipRect.left);
			EXPECT_EQ(backEnd.currentScissor.top, view.clipRect.top);
		} else {
			ASSERT_TRUE(RB_BindTemporalDestination(row.target, row.width, row.height));
			EXPECT_EQ(backEnd.currentRenderTargets[1], nullptr);
			EXPECT_EQ(backEnd.currentScissor.right, row.width - 1);
			EXPECT_EQ(backEnd.currentScissor.top, row.height - 1);
		}
		EXPECT_EQ(backEnd.currentRenderTargets[0], row.target);
		GLint viewport[4] = {-1, -1, -1, -1}, scissor[4] = {-1, -1, -1, -1}, draw = -1, read = -1, buffer = 0;
		glGetIntegerv(GL_VIEWPORT, viewport);
		glGetIntegerv(GL_SCISSOR_BOX, scissor);
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
		glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(viewport[i], row.viewport[i]) << i;
			EXPECT_EQ(scissor[i], row.scissor[i]) << i;
		}
		const GLint framebuffer = row.target != nullptr ? GLint(row.target->GetDeviceHandle()) : 0;
		EXPECT_NE(row.target == nullptr ? 1 : framebuffer, 0);
		EXPECT_EQ(draw, framebuffer);
		EXPECT_EQ(read, framebuffer);
		if (row.target == nullptr) {
			glGetIntegerv(GL_DRAW_BUFFER, &buffer);
			EXPECT_EQ(buffer, GL_BACK);
		}
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	}
	// A size of nothing binds nothing.
	glViewport(1, 2, 3, 4);
	EXPECT_FALSE(RB_BindTemporalDestination(nullptr, 0, H));
	GLint viewport[4] = {};
	glGetIntegerv(GL_VIEWPORT, viewport);
	EXPECT_EQ(viewport[2], 3);
	tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
	backEnd.viewDef = nullptr;
	backEnd.currentRenderTargets[0] = backEnd.currentRenderTargets[1] = nullptr;
	TearDown(videoHeld, made);
}

// Command 7 with the caller's own targets: a failed pass keeps the history given unread by the
// next resolve of that generation, and a new generation reads it again. What the history adds is
// seen in the output: the resolves that read none write the seeded picture.
void FailedPassScenario(std::vector<kaRenderTexture *> &made) {
	const uint32_t generation = 40;
	R_TemporalPresentation_SetHistoryGeneration(generation);
	viewEntity_s entity;
	viewDef_s view;
	StillView(view, entity, 0.3f, -0.2f, generation);
	// A one-texel checkerboard: every neighbourhood spans black to white, so the dark history is
	// inside its box and shows in what the resolve writes.
	kaRenderTexture *scene = MakeTarget(made, "_thdFailScene", 320, 240, true);
	kaRenderTexture *history = MakeTarget(made, "_thdFailHistory", W, H, false);
	kaRenderTexture *output = MakeTarget(made, "_thdFailOutput", W, H, false);
	Clear(scene, -1.0f, 0.5f);
	Upload(scene->GetColorImage(0), [](int x, int y, int c) { return c == 3 ? 1.0f : float((x + y) & 1); });
	Clear(history, 0.1f);

	struct step_t {
		const char *what;
		bool withHistory;
		bool failPass;
		bool newGeneration;
		const char *outcome;
		const char *picture; // "seeded", "history", or null (not compared)
	};
	const step_t steps[] = {
	    {"first frame", false, false, false, "seeded", "seeded"},
	    {"history read", true, false, false, "history", "history"},
	    {"the pass fails", true, true, false, "fallback resolve pass failed", nullptr},
	    {"the history given is not read", true, false, false, "seeded", "seeded"},
	    {"the pass fails again", true, true, false, "fallback resolve pass failed", nullptr},
	    {"a new generation reads it again", true, false, true, "history", "history"},
	};
	std::vector<float> pictures[2];
	uint32_t current = generation;
	rg_temporalResolveStats = {};
	for (const step_t &step : steps) {
		SCOPED_TRACE(step.what);
		backEnd.frameCount++;
		if (step.newGeneration) {
			R_TemporalPresentation_InvalidateHistory("test invalidation");
			current = R_TemporalPresentation_HistoryGeneration();
			view.temporalGeneration = current;
		}
		glConfig.maxTextureUnits = step.failPass ? 2 : 8;
		OpenPacketFrame(view);
		RB_StampTemporalDepthResolved(scene, backEnd.frameCount, current);
		Clear(output, 1.0f);
		EXPECT_TRUE(RB_ResolveTemporalPresentation(
		    Command(view, scene, step.withHistory ? history : nullptr, output, current, 0.9f)));
		EXPECT_EQ(Outcome(), step.outcome);
		EXPECT_EQ(rbTemporalResolveNeedsReprime, step.failPass);
		if (step.picture == nullptr) {
			continue;
		}
		const std::vector<float> written = ReadImage(output->GetColorImage(0));
		std::vector<float> &picture = pictures[std::string(step.picture) == "history" ? 1 : 0];
		if (picture.empty()) {
			picture = written;
		} else {
			EXPECT_LE(WorstLevels(written, picture), 1);
		}
	}
	glConfig.maxTextureUnits = 8;
	ASSERT_FALSE(pictures[0].empty() || pictures[1].empty());
	// The checkerboard's resolve alone is mid grey on average; the dark history pulls every pixel down
	// as far as the neighbourhood's box lets it (those whose fetches are nearly grey, hardly at all).
	double mean = 0.0;
	WorstLevels(pictures[0], pictures[1], &mean);
	EXPECT_GT(mean, 16.0);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Scene and output of one size through the pass: the jitter is taken out of the scene sample only
// on the reactive region's pixels; debug view 2 draws that region red with a quarter green and 3
// the history weight in grey.
void EqualSizeScenario(std::vector<kaRenderTexture *> &made) {
	const uint32_t generation = R_TemporalPresentation_HistoryGeneration();
	viewEntity_s entity;
	viewDef_s view;
	const float jx = 0.3f, jy = 0.2f;
	StillView(view, entity, jx, jy, generation);
	kaRenderTexture *scene = MakeTarget(made, "_thdEqualScene", W, H, true);
	kaRenderTexture *history = MakeTarget(made, "_thdEqualHistory", W, H, false);
	kaRenderTexture *output = MakeTarget(made, "_thdEqualOutput", W, H, false);
	// Stripes a texel wide: red across, green up; a sub-texel shift shows in every pixel.
	const auto stripe = [](int x, int y, int c) {
		return c == 0 ? float(x & 1) : c == 1 ? float(y & 1) : c == 2 ? 0.5f : 1.0f;
	};
	Clear(scene, -1.0f, 0.5f);
	Upload(scene->GetColorImage(0), stripe);
	Clear(history, 0.25f);
	temporalViewMotionPolicy_s policy = {};
	TemporalHistoryCore_AddReactiveRegion(policy, 2, 0.25f, 0.25f, 0.5f, 0.75f);
	ASSERT_EQ(policy.regionCount, 1);
	const auto reactive = [](int x, int y) { return x >= W / 4 && x < W / 2 && y >= H / 4 && y < 3 * H / 4; };
	const auto at = [&](int x, int y, int c) { return stripe(std::clamp(x, 0, W - 1), std::clamp(y, 0, H - 1), c); };

	// Feedback 0: the output is the scene sample itself.
	resolveTemporalPresentationCommand_t cmd = Command(view, scene, history, output, generation, 0.0f);
	ASSERT_TRUE(RB_DrawTemporalResolvePass(cmd, scene->GetColorImage(0), scene->GetDepthImage(),
	                                       history->GetColorImage(0), nullptr, output, &policy, true, false, false,
	                                       false, 0));
	const std::vector<float> written = ReadImage(output->GetColorImage(0));
	int worst = 0;
	std::string where;
	for (int y = 0; y < H; y++) {
		for (int x = 0; x < W; x++) {
			for (int c = 0; c < 3; c++) {
				// Off the region the sample is the texel's own; on it, GL's bilinear fetch a jitter
				// back: (1 - j) of this texel and j of the one before.
				const float ox = c == 0 ? jx : 0.0f, oy = c == 1 ? jy : 0.0f;
				const float want =
				    reactive(x, y)
				        ? (1.0f - ox - oy) * at(x, y, c) + ox * at(x - 1, y, c) + oy * at(x, y - 1, c)
				        : at(x, y, c);
				const int d = std::abs(Level(written[static_cast<size_t>((y * W + x) * 4 + c)]) - Level(want));
				if (d > worst) {
					worst = d;
					where = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c);
				}
			}
		}
	}
	EXPECT_LE(worst, 2) << where;

	// The debug views, drawn to the window. With feedback f, a still camera and equal sizes the
	// history weight off the region is f + (1 - f) f / 2.
	const float feedback = 0.9f;
	const int weight = Level(feedback + (1.0f - feedback) * feedback * 0.5f);
	struct debug_t {
		int view;
		int inside[3], outside[3];
	};
	const debug_t debugs[] = {{2, {255, 64, 0}, {0, 0, 0}}, {3, {0, 0, 0}, {weight, weight, weight}}};
	for (const debug_t &debug : debugs) {
		SCOPED_TRACE("debug view " + std::to_string(debug.view));
		cmd = Command(view, scene, history, output, generation, feedback);
		ASSERT_TRUE(RB_DrawTemporalResolvePass(cmd, scene->GetColorImage(0), scene->GetDepthImage(),
		                                       history->GetColorImage(0), nullptr, nullptr, &policy, true, false,
		                                       false, false, debug.view));
		const std::vector<uint8_t> window = ReadWindow();
		int off = 0;
		for (int y = 0; y < H; y++) {
			for (int x = 0; x < W; x++) {
				const int *want = reactive(x, y) ? debug.inside : debug.outside;
				for (int c = 0; c < 3; c++) {
					off = std::max(off, std::abs(int(window[static_cast<size_t>((y * W + x) * 4 + c)]) - want[c]));
				}
			}
		}
		EXPECT_LE(off, 1);
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The view drawer's own history, frame by frame through the front end's preparation: seeded, read,
// a capture that leaves both history textures as they were, seeded again after the capture's gap,
// after a skipped frame and after the camera moved 2,000 units.
void ViewDrawerScenario() {
	r_temporalAA.SetInteger(1);
	r_screenFraction.SetInteger(50);
	r_temporalAASharpness.SetFloat(0.0f);
	kaRenderWorldLocal world;
	world.worldName = "maps/thd"; // a world without a map is not the main scene
	viewEntity_s entity;
	viewDef_s view;
	kaVec3 origin(0.0f, 0.0f, 0.0f);
	rg_temporalResolveStats = {};

	struct frame_t {
		const char *what;
		int advance;
		float move;
		bool capture;
		const char *outcome;
	};
	const frame_t frames[] = {
	    {"first frame", 1, 0.0f, false, "seeded"},
	    {"still", 1, 0.0f, false, "history"},
	    {"still again", 1, 0.0f, false, "history"},
	    {"a capture", 1, 0.0f, true, "capture"},
	    {"after the capture", 1, 0.0f, false, "seeded"},
	    {"still", 1, 0.0f, false, "history"},
	    {"a skipped back-end frame", 2, 0.0f, false, "seeded"},
	    {"still", 1, 0.0f, false, "history"},
	    {"moved 2,000 units", 1, 2000.0f, false, "seeded"},
	    {"still after the move", 1, 0.0f, false, "history"},
	};
	for (const frame_t &f : frames) {
		SCOPED_TRACE(f.what);
		tr.frameCount += f.advance;
		backEnd.frameCount = tr.frameCount;
		origin.x += f.move;
		R_TemporalPresentation_BeginFrame(W, H, false);
		view = viewDef_s{};
		view.world = &world;
		view.viewportRect = {0, 0, W - 1, H - 1, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.entities = &entity;
		view.request.viewID = 1;
		view.request.fovX = 90.0f;
		view.request.fovY = 73.74f;
		view.request.origin = origin;
		view.request.time = 16 * tr.frameCount;
		tr.viewDef = &view;
		R_SetupProjection();
		tr.viewDef = nullptr;
		ASSERT_TRUE(view.temporalJittered);
		view.temporalCapture = f.capture;
		ASSERT_TRUE(RB_EnsureSceneRenderTexture(&view));
		ASSERT_EQ(rbSceneRenderTexture->GetWidth(), 320);
		Clear(rbSceneRenderTexture, 0.3f + 0.05f * static_cast<float>(tr.frameCount % 4), 0.5f);
		OpenPacketFrame(view);
		std::vector<float> before[2];
		for (int i = 0; i < 2 && f.capture; i++) {
			ASSERT_NE(rbBackendTemporalHistoryImages[i], nullptr);
			before[i] = ReadImage(rbBackendTemporalHistoryImages[i]);
		}
		const int readIndex = rbBackendTemporalHistoryReadIndex, storedFrame = rbBackendTemporalHistoryFrame;
		backEnd.viewDef = &view;
		backEnd.currentRenderTargets[0] = rbSceneRenderTexture;
		ASSERT_TRUE(RB_PresentBackendTemporalScene());
		backEnd.viewDef = nullptr;
		EXPECT_EQ(Outcome(), f.outcome);
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
		if (f.capture) {
			for (int i = 0; i < 2; i++) {
				EXPECT_EQ(ReadImage(rbBackendTemporalHistoryImages[i]), before[i]) << "history " << i;
			}
			EXPECT_EQ(rbBackendTemporalHistoryReadIndex, readIndex);
			EXPECT_EQ(rbBackendTemporalHistoryFrame, storedFrame);
		} else {
			// What was written is next frame's history, and the window shows it.
			EXPECT_TRUE(rbBackendTemporalHistoryValid);
			EXPECT_EQ(rbBackendTemporalHistoryFrame, backEnd.frameCount);
			const std::vector<float> written = ReadImage(rbBackendTemporalHistoryImages[rbBackendTemporalHistoryReadIndex]);
			const std::vector<uint8_t> window = ReadWindow();
			int worst = 0;
			for (size_t i = 0; i < window.size(); i++) {
				if (i % 4 != 3) {
					worst = std::max(worst, std::abs(int(window[i]) - Level(written[i])));
				}
			}
			EXPECT_LE(worst, 1);
		}
	}
	EXPECT_EQ(rg_temporalResolveStats.viewReasons[THR_CAMERA_TRANSLATION], 1);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	r_temporalAA.SetInteger(0);
	r_screenFraction.SetInteger(100);
}

// What the shutdown leaves: neither program, no history, scene or window-view framebuffer.
void ShutdownScenario() {
	ASSERT_TRUE(RB_EnsureTemporalResolveProgram());
	ASSERT_TRUE(RB_EnsureSceneDepthAwarePresentProgram());
	ASSERT_TRUE(RB_WindowView_EnsureTarget(W, H, 4));
	ASSERT_NE(rbSceneRenderTexture, nullptr);
	std::vector<std::pair<std::string, kaRenderTexture *>> targets = {
	    {"scene", rbSceneRenderTexture},
	    {"window view", rbWindowViewRenderTexture},
	    {"window view resolve", rbWindowViewResolveRenderTexture},
	    {"history 0", rbBackendTemporalHistoryTargets[0]},
	    {"history 1", rbBackendTemporalHistoryTargets[1]},
	};
	std::vector<std::pair<std::string, GLuint>> framebuffers;
	for (const auto &[name, target] : targets) {
		ASSERT_NE(target, nullptr) << name;
		ASSERT_TRUE(target->EnsureDeviceHandle()) << name;
		framebuffers.emplace_back(name, GLuint(target->GetDeviceHandle()));
		EXPECT_TRUE(glIsFramebuffer(framebuffers.back().second)) << name;
	}
	const GLuint programs[2] = {rbTemporalResolveProgram, rbSceneDepthAwarePresentProgram};
	for (GLuint program : programs) {
		EXPECT_TRUE(glIsProgram(program));
	}
	RB_ShutdownScenePostProcess();
	// The targets' framebuffers go with the render system's next pass over its deleted targets.
	tr.ProcessPendingRenderTextureDeletes();
	for (GLuint program : programs) {
		EXPECT_FALSE(glIsProgram(program)) << program;
	}
	for (const auto &[name, framebuffer] : framebuffers) {
		EXPECT_FALSE(glIsFramebuffer(framebuffer)) << name;
	}
	EXPECT_EQ(rbSceneRenderTexture, nullptr);
	EXPECT_EQ(rbWindowViewRenderTexture, nullptr);
	EXPECT_EQ(rbWindowViewResolveRenderTexture, nullptr);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(rbBackendTemporalHistoryTargets[i], nullptr);
		EXPECT_EQ(rbBackendTemporalHistoryImages[i], nullptr);
	}
	EXPECT_EQ(rbTemporalResolveGeneration, -1);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

void HistoryScenario() {
	bool videoHeld = false;
	ASSERT_TRUE(BringUp(videoHeld));
	ASSERT_TRUE(RB_EnsureTemporalResolveProgram()) << thdFake->WarningLines() << thdFake->Output();
	std::vector<kaRenderTexture *> made;
	backEnd.frameCount = tr.frameCount = 100;
	FailedPassScenario(made);
	EqualSizeScenario(made);
	ViewDrawerScenario();
	ShutdownScenario();
	TearDown(videoHeld, made);
}

} // namespace temporalhistorydisplay

TEST(TemporalHistoryDisplayChild, Run) {
	const char *which = std::getenv(temporalhistorydisplay::thdScenario);
	if (which == nullptr) {
		GTEST_SKIP() << "runs only as the child of the temporal history tests";
	}
	ScopedFakeCommon common;
	temporalhistorydisplay::thdFake = &common.fake;
	ScopedConsoleSystems console;
	// No program files: the resolve's velocity pass cannot run and the history reprojects with the
	// camera alone.
	FakeFileSystem programs;
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &programs;
	if (std::string(which) == "destinations") {
		temporalhistorydisplay::DestinationScenario();
	} else {
		temporalhistorydisplay::HistoryScenario();
	}
	fileSystem = savedFileSystem;
}

TEST(DeviceBringUp, TheTemporalDestinationsLeaveGLAtTheirTargetViewportAndScissor) {
	displaytest::RunChildTest(temporalhistorydisplay::thdScenario, "destinations", "TemporalHistoryDisplayChild.Run");
}

TEST(DeviceBringUp, TheTemporalHistoryIsSeededReadKeptThroughCapturesAndFreedAtShutdown) {
	displaytest::RunChildTest(temporalhistorydisplay::thdScenario, "history", "TemporalHistoryDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
