// The temporal resolve's shading on the real context (Mesa's llvmpipe): synthetic scene, depth,
// velocity and history images go through the resolve pass, and each picture is compared with the
// float model tests/fixtures/draw/resolve_reference.py over what the pass was really given (every
// bound texture and every uniform read back from GL). The cases cover history, object velocity,
// camera reprojection, depth and upscaling in every combination, two reactive regions, the debug
// views, both screen-space effects, the far discard and the two spatial fallbacks. A text that does
// not build warns once per GL context, not once a frame.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "lib/math/Vector.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/present/ScaledPresent.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace temporalresolvedisplay {

const char trdScenario[] = "VELMOR_TEMPORAL_RESOLVE_SCENARIO";
const int TRD_WINDOW_WIDTH = 640, TRD_WINDOW_HEIGHT = 480;
const int TRD_SCENE_WIDTH = 320, TRD_SCENE_HEIGHT = 240;
const float TRD_Z_NEAR = 3.0f;
const float TRD_CLEAR[4] = {0.2f, 0.4f, 0.6f, 1.0f};

// The depth buffer's value of a point at view distance d under the engine's infinite projection.
float TrdDepthAt(float distance) { return (1.0f + 0.999f - 2.0f * TRD_Z_NEAR / distance) * 0.5f; }

// What the scene shows at texel (x, y) of a 320 x 240 image: a sky over the top rows, a box standing
// in front of a slanted wall, a floor below them that reflects, and textures on all of them.
enum trdRegion_e { TRD_SKY, TRD_BOX, TRD_WALL, TRD_FLOOR };

trdRegion_e TrdRegion(int x, int y) {
	if (y >= 196) {
		return TRD_SKY;
	}
	if (y < 60) {
		return TRD_FLOOR;
	}
	if (x >= 100 && x < 180 && y >= 70 && y < 150) {
		return TRD_BOX;
	}
	return TRD_WALL;
}

void TrdSceneTexel(int x, int y, float out[4]) {
	const float fx = static_cast<float>(x), fy = static_cast<float>(y);
	switch (TrdRegion(x, y)) {
		case TRD_SKY:
			out[0] = 0.35f + 0.1f * std::sin(fx / 23.0f);
			out[1] = 0.55f;
			out[2] = 0.85f + 0.1f * std::cos(fy / 9.0f);
			break;
		case TRD_BOX: {
			const bool check = ((x / 6 + y / 6) & 1) != 0;
			out[0] = check ? 0.9f : 0.2f;
			out[1] = 0.3f + 0.2f * std::sin(fy / 4.0f);
			out[2] = check ? 0.1f : 0.6f;
			break;
		}
		case TRD_FLOOR:
			out[0] = ((x / 10 + y / 4) & 1) != 0 ? 0.6f : 0.3f;
			out[1] = 0.25f + 0.1f * std::sin(fx / 13.0f);
			out[2] = 0.2f;
			break;
		case TRD_WALL:
			out[0] = 0.5f + 0.4f * std::sin(fx / 7.0f);
			out[1] = 0.5f + 0.4f * std::cos(fy / 5.0f);
			out[2] = ((x / 8 + y / 8) & 1) != 0 ? 0.8f : 0.15f;
			break;
	}
	out[3] = 0.75f + 0.25f * std::sin(fx / 11.0f);
}

float TrdDepthTexel(int x, int y) {
	switch (TrdRegion(x, y)) {
		case TRD_SKY:
			return 1.0f;
		case TRD_BOX:
			return TrdDepthAt(40.0f + 0.05f * static_cast<float>(x));
		case TRD_FLOOR: {
			// A plane 20 units below the eye: its edge against the wall is a small depth step.
			const float ndcY = 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(TRD_SCENE_HEIGHT) - 1.0f;
			return TrdDepthAt(20.0f / (-ndcY * 0.75f));
		}
		default:
			return TrdDepthAt(60.0f + 0.4f * static_cast<float>(x) + 0.25f * static_cast<float>(y));
	}
}

// Motion in scene pixels, the reactive mask and validity: a block that moves, overlapping the box's
// right edge; one that barely moves and one that moves fast; a block whose motion is not valid; a
// half-reactive strip and a fully reactive patch.
void TrdVelocityTexel(int x, int y, float out[4]) {
	out[0] = out[1] = out[2] = out[3] = 0.0f;
	if (x >= 150 && x < 230 && y >= 40 && y < 120) {
		out[0] = 4.5f;
		out[1] = -3.0f;
		out[3] = 1.0f;
	} else if (x >= 50 && x < 90 && y >= 130 && y < 180) {
		out[0] = 0.12f;
		out[1] = -0.08f;
		out[3] = 1.0f;
	} else if (x >= 240 && x < 300 && y >= 60 && y < 110) {
		out[0] = 28.0f;
		out[1] = 12.0f;
		out[3] = 1.0f;
	} else if (x < 40) {
		out[0] = -20.0f;
		out[1] = 7.0f;
	}
	if (y >= 20 && y < 30) {
		out[2] = 0.5f;
	}
	if (x >= 250 && x < 270 && y >= 150 && y < 170) {
		out[2] = 1.0f;
	}
}

// Last frame's picture at the output size: the scene shifted a little and tinted, so that the blend
// shows.
void TrdHistoryTexel(int x, int y, int width, int height, float out[4]) {
	const int sx = std::clamp((x * TRD_SCENE_WIDTH) / width + 3, 0, TRD_SCENE_WIDTH - 1);
	const int sy = std::clamp((y * TRD_SCENE_HEIGHT) / height - 2, 0, TRD_SCENE_HEIGHT - 1);
	TrdSceneTexel(sx, sy, out);
	out[0] = std::min(1.0f, out[0] * 0.8f + 0.15f);
	out[1] = out[1] * 0.9f;
	out[2] = std::min(1.0f, out[2] + 0.1f);
	out[3] = 1.0f;
}

kaImage *TrdImage(const char *name, textureFormat_t format, int width, int height, textureFilter_t filter,
                  textureUsage_t usage) {
	kaImage *image = RB_TargetScratchImage(name, format, width, height, 0, filter, usage);
	EXPECT_NE(image, nullptr) << name;
	return image;
}

template <typename Texel>
void TrdUploadColor(kaImage *image, Texel texel) {
	const int w = image->opts.width, h = image->opts.height;
	std::vector<float> texels(static_cast<size_t>(w * h * 4));
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			texel(x, y, &texels[static_cast<size_t>((y * w + x) * 4)]);
		}
	}
	GL_SelectTexture(0);
	image->Bind();
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, texels.data());
}

void TrdUploadDepth(kaImage *image) {
	const int w = image->opts.width, h = image->opts.height;
	std::vector<float> texels(static_cast<size_t>(w * h));
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			texels[static_cast<size_t>(y * w + x)] = TrdDepthTexel(x, y);
		}
	}
	GL_SelectTexture(0);
	image->Bind();
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
}

// Where each case draws and what it gives the pass.
enum trdMode_e { TRD_RESOLVE, TRD_SPATIAL_PLAIN, TRD_SPATIAL_PRESENT };

struct trdCase_t {
	std::string name;
	trdMode_e mode = TRD_RESOLVE;
	bool upscaling = false; // 320 x 240 into 640 x 480; otherwise 320 x 240 into 320 x 240
	bool depth = false, history = false, velocity = false, camera = false;
	int debugView = 0;
	uint32_t effects = 0;
	bool window = false; // into the window with the far discard, not into a render texture
};

std::vector<trdCase_t> TrdCases() {
	std::vector<trdCase_t> cases;
	for (int upscaling = 1; upscaling >= 0; upscaling--) {
		for (int depth = 1; depth >= 0; depth--) {
			for (int history = 1; history >= 0; history--) {
				for (int velocity = 1; velocity >= 0; velocity--) {
					// The camera reprojects only with depth and history.
					for (int camera = depth && history ? 1 : 0; camera >= 0; camera--) {
						trdCase_t c;
						c.upscaling = upscaling != 0;
						c.depth = depth != 0;
						c.history = history != 0;
						c.velocity = velocity != 0;
						c.camera = camera != 0;
						c.name = std::string(c.upscaling ? "upscaled" : "equal") + (c.depth ? " depth" : "") +
						         (c.history ? " history" : "") + (c.velocity ? " velocity" : "") +
						         (c.camera ? " camera" : "");
						cases.push_back(c);
					}
				}
			}
		}
	}
	const auto everything = [](const char *name, bool upscaling) {
		trdCase_t c;
		c.name = name;
		c.upscaling = upscaling;
		c.depth = c.history = c.velocity = c.camera = true;
		return c;
	};
	for (int view = 1; view <= 3; view++) {
		trdCase_t c = everything(view == 1 ? "debug view 1" : view == 2 ? "debug view 2" : "debug view 3", true);
		c.debugView = view;
		cases.push_back(c);
	}
	for (uint32_t effects : {2u, 4u, 6u}) {
		trdCase_t c = everything(effects == 2 ? "reflections" : effects == 4 ? "diffuse GI" : "both effects", false);
		c.effects = effects;
		cases.push_back(c);
	}
	trdCase_t far = everything("far discard in the window", true);
	far.window = true;
	cases.push_back(far);
	trdCase_t plain;
	plain.name = "spatial plain";
	plain.mode = TRD_SPATIAL_PLAIN;
	plain.upscaling = true;
	cases.push_back(plain);
	trdCase_t present = plain;
	present.name = "spatial depth-aware present";
	present.mode = TRD_SPATIAL_PRESENT;
	present.depth = true;
	cases.push_back(present);
	return cases;
}

// The camera this frame and last frame: moved a few units, turned by a degree and a half and
// tilted a little.
void TrdAxis(float yawDegrees, float pitchDegrees, float axis[3][3]) {
	const float yaw = yawDegrees * 3.14159265f / 180.0f, pitch = pitchDegrees * 3.14159265f / 180.0f;
	const float forward[3] = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), -std::sin(pitch)};
	const float left[3] = {-std::sin(yaw), std::cos(yaw), 0.0f};
	const float up[3] = {forward[1] * left[2] - forward[2] * left[1], forward[2] * left[0] - forward[0] * left[2],
	                     forward[0] * left[1] - forward[1] * left[0]};
	for (int i = 0; i < 3; i++) {
		axis[0][i] = forward[i];
		axis[1][i] = left[i];
		axis[2][i] = up[i];
	}
}

void TrdView(viewDef_s &view, bool camera) {
	view = viewDef_s{};
	float axis[3][3];
	TrdAxis(10.0f, 0.0f, axis);
	view.request.origin = kaVec3(100.0f, 50.0f, 30.0f);
	view.request.axis = kaMat3(kaVec3(axis[0][0], axis[0][1], axis[0][2]), kaVec3(axis[1][0], axis[1][1], axis[1][2]),
	                           kaVec3(axis[2][0], axis[2][1], axis[2][2]));
	const float jitter[2] = {0.45f, -0.3f}; // scene pixels
	float *p = view.projectionMat;
	p[0] = 1.0f;
	p[5] = 4.0f / 3.0f;
	p[8] = 2.0f * jitter[0] / static_cast<float>(TRD_SCENE_WIDTH);
	p[9] = 2.0f * jitter[1] / static_cast<float>(TRD_SCENE_HEIGHT);
	p[10] = -0.999f;
	p[11] = -1.0f;
	p[14] = -2.0f * TRD_Z_NEAR;
	view.temporalJitter[0] = jitter[0];
	view.temporalJitter[1] = jitter[1];
	view.temporalJittered = true;
	view.hasUnjitteredOffset = true;
	view.hasPreviousView = camera;
	view.previousOrigin[0] = 97.5f;
	view.previousOrigin[1] = 51.5f;
	view.previousOrigin[2] = 30.5f;
	TrdAxis(11.5f, 0.4f, view.previousAxis);
	view.previousProjection[0] = p[0];
	view.previousProjection[1] = p[5];
	view.previousProjection[2] = p[8];
	view.previousProjection[3] = p[9];
}

// The float values GL holds for the bound texture's level 0, rows bottom first.
std::vector<float> TrdReadTexture(kaImage *image, bool depth) {
	const int w = image->opts.width, h = image->opts.height;
	std::vector<float> values(static_cast<size_t>(w * h * (depth ? 1 : 4)));
	GL_SelectTexture(0);
	image->Bind();
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, depth ? GL_DEPTH_COMPONENT : GL_RGBA, GL_FLOAT, values.data());
	return values;
}

std::string TrdFilter(kaImage *image) {
	GL_SelectTexture(0);
	image->Bind();
	GLint minFilter = 0, magFilter = 0;
	glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
	glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
	// The model knows one filter an image; both GL filters agree for every image here (the
	// constant "_white" and "_black" have mipmaps, which change nothing).
	const bool nearestMin = minFilter == GL_NEAREST || minFilter == GL_NEAREST_MIPMAP_NEAREST ||
	                        minFilter == GL_NEAREST_MIPMAP_LINEAR;
	EXPECT_EQ(nearestMin, magFilter == GL_NEAREST) << image->GetName();
	return magFilter == GL_NEAREST ? "nearest" : "linear";
}

std::string TrdFloats(const float *values, int count) {
	std::string text = "[";
	char number[32];
	for (int i = 0; i < count; i++) {
		std::snprintf(number, sizeof(number), "%s%.9g", i > 0 ? ", " : "", static_cast<double>(values[i]));
		text += number;
	}
	return text + "]";
}

void TrdWriteFloats(const std::string &path, const std::vector<float> &values) {
	WriteFile(path, std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(float)));
}

// Writes an image the pass reads into the case's folder, with its size and filter for params.json.
void TrdWriteImage(const std::string &dir, const char *name, kaImage *image, bool depth, std::string &sizes,
                   std::string &filters) {
	const bool depthImage = image->opts.format == FMT_DEPTH || image->opts.format == FMT_DEPTH_STENCIL;
	std::vector<float> values = TrdReadTexture(image, depthImage);
	if (depth && !depthImage) {
		// "_white" stands in for the depth: its red channel is what the program reads.
		std::vector<float> red(values.size() / 4);
		for (size_t i = 0; i < red.size(); i++) {
			red[i] = values[i * 4];
		}
		values.swap(red);
	}
	TrdWriteFloats(dir + "/" + name + ".f32", values);
	const std::string comma = sizes.empty() ? "" : ", ";
	sizes += comma + "\"" + name + "\": [" + std::to_string(image->opts.width) + ", " +
	         std::to_string(image->opts.height) + "]";
	filters += comma + "\"" + name + "\": \"" + TrdFilter(image) + "\"";
}

// The resolve's uniforms as GL holds them, by name, in params.json's form.
std::string TrdUniforms() {
	static const struct {
		const char *name;
		int count;
	} uniforms[] = {
	    {"InvSceneSize", 2},       {"OutputSize", 2},         {"CurrentReconstructInfo", 4},
	    {"PreviousProjectInfo", 4}, {"DepthProjection", 2},   {"CurrentViewOrigin", 4},
	    {"CurrentViewAxis0", 4},   {"CurrentViewAxis1", 4},   {"CurrentViewAxis2", 4},
	    {"PreviousViewOrigin", 4}, {"PreviousViewAxis0", 4},  {"PreviousViewAxis1", 4},
	    {"PreviousViewAxis2", 4},  {"CurrentJitter", 2},      {"TemporalParams", 4},
	    {"MotionParams", 4},       {"ReactiveRegion0", 4},    {"ReactiveRegion1", 4},
	    {"ScreenEffects0", 4},     {"ScreenEffects1", 4},     {"PreserveFarDepth", 1},
	};
	std::string text;
	for (const auto &uniform : uniforms) {
		const int location = glGetUniformLocation(rbTemporalResolveProgram, uniform.name);
		EXPECT_GE(location, 0) << uniform.name;
		float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
		glGetUniformfv(rbTemporalResolveProgram, location, values);
		text += std::string(text.empty() ? "" : ", ") + "\"" + uniform.name + "\": " +
		        (uniform.count == 1 ? TrdFloats(values, 1).substr(1, TrdFloats(values, 1).size() - 2)
		                            : TrdFloats(values, uniform.count));
	}
	return text;
}

struct trdImages_t {
	kaImage *scene = nullptr, *depth = nullptr, *velocity = nullptr;
	kaImage *history[2] = {nullptr, nullptr}; // at 640 x 480 and at 320 x 240
	kaImage *output[2] = {nullptr, nullptr};
};

trdImages_t TrdMakeImages() {
	trdImages_t images;
	images.scene = TrdImage("_testResolveScene", FMT_RGBA16F, TRD_SCENE_WIDTH, TRD_SCENE_HEIGHT, TF_LINEAR, TD_DEFAULT);
	images.depth = TrdImage("_testResolveDepth", FMT_DEPTH, TRD_SCENE_WIDTH, TRD_SCENE_HEIGHT, TF_NEAREST, TD_DEPTH);
	images.velocity =
	    TrdImage("_testResolveVelocity", FMT_RGBA16F, TRD_SCENE_WIDTH, TRD_SCENE_HEIGHT, TF_NEAREST, TD_DEFAULT);
	const int widths[2] = {TRD_WINDOW_WIDTH, TRD_SCENE_WIDTH}, heights[2] = {TRD_WINDOW_HEIGHT, TRD_SCENE_HEIGHT};
	for (int i = 0; i < 2; i++) {
		const std::string suffix = std::to_string(widths[i]);
		images.history[i] = TrdImage(("_testResolveHistory" + suffix).c_str(), FMT_RGBA16F, widths[i], heights[i],
		                             TF_LINEAR, TD_DEFAULT);
		images.output[i] = TrdImage(("_testResolveOutput" + suffix).c_str(), FMT_RGBA16F, widths[i], heights[i],
		                            TF_LINEAR, TD_DEFAULT);
	}
	if (images.scene == nullptr || images.depth == nullptr || images.velocity == nullptr ||
	    images.history[0] == nullptr || images.history[1] == nullptr) {
		return images;
	}
	TrdUploadColor(images.scene, TrdSceneTexel);
	TrdUploadDepth(images.depth);
	TrdUploadColor(images.velocity, TrdVelocityTexel);
	for (kaImage *history : images.history) {
		const int w = history->opts.width, h = history->opts.height;
		TrdUploadColor(history, [w, h](int x, int y, float out[4]) { TrdHistoryTexel(x, y, w, h, out); });
	}
	return images;
}

resolveTemporalPresentationCommand_t TrdCommand(viewDef_s &view, int ow, int oh) {
	resolveTemporalPresentationCommand_t cmd = {};
	cmd.commandId = BECMD_RESOLVE_TEMPORAL;
	cmd.view = &view;
	cmd.presentation.sceneWidth = TRD_SCENE_WIDTH;
	cmd.presentation.sceneHeight = TRD_SCENE_HEIGHT;
	cmd.presentation.outputWidth = ow;
	cmd.presentation.outputHeight = oh;
	return cmd;
}

// Draws one case into its folder's got.f32 and writes what the model needs beside it.
void TrdDrawCase(const trdCase_t &c, const trdImages_t &images, const std::string &dir) {
	const int ow = c.upscaling ? TRD_WINDOW_WIDTH : TRD_SCENE_WIDTH;
	const int oh = c.upscaling ? TRD_WINDOW_HEIGHT : TRD_SCENE_HEIGHT;
	kaImage *outputImage = images.output[c.upscaling ? 0 : 1];
	kaRenderTexture output(outputImage, nullptr);
	viewDef_s view;
	TrdView(view, c.camera);

	// The destination starts from a known colour, which the far discard keeps.
	if (c.window) {
		RB_BindTemporalDestination(nullptr, ow, oh);
		glDrawBuffer(GL_BACK);
	} else {
		ASSERT_TRUE(RB_BindTemporalDestination(&output, ow, oh));
	}
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glClearColor(TRD_CLEAR[0], TRD_CLEAR[1], TRD_CLEAR[2], TRD_CLEAR[3]);
	glClear(GL_COLOR_BUFFER_BIT);

	kaImage *white = globalImages->GetImage("_white");
	kaImage *black = globalImages->GetImage("_black");
	ASSERT_TRUE(white != nullptr && black != nullptr);
	kaImage *history = c.history ? images.history[c.upscaling ? 0 : 1] : nullptr;
	std::string params = "{ \"mode\": \"";
	std::string sizes, filters;
	TrdWriteImage(dir, "scene", images.scene, false, sizes, filters);
	const float jitterPixels[2] = {view.temporalJitter[0] * static_cast<float>(ow) / TRD_SCENE_WIDTH,
	                               view.temporalJitter[1] * static_cast<float>(oh) / TRD_SCENE_HEIGHT};
	if (c.mode == TRD_RESOLVE) {
		resolveTemporalPresentationCommand_t cmd = TrdCommand(view, ow, oh);
		cmd.feedback = 0.9f;
		cmd.reactiveScale = 1.5f;
		cmd.screenEffects.flags = c.effects;
		cmd.screenEffects.froxelDensity = 0.5f;
		cmd.screenEffects.froxelDistance = 300.0f;
		cmd.screenEffects.froxelSlices = 32;
		cmd.screenEffects.ssrIntensity = 0.8f;
		cmd.screenEffects.ssrDistance = 160.0f;
		cmd.screenEffects.ssrSteps = 16;
		cmd.screenEffects.ssgiIntensity = 0.6f;
		temporalViewMotionPolicy_s policy = {};
		policy.regions[0] = {0.10f, 0.12f, 0.30f, 0.26f, 0u};
		policy.regions[1] = {0.62f, 0.55f, 0.84f, 0.72f, 0u};
		policy.regionCount = 2;
		ASSERT_TRUE(RB_DrawTemporalResolvePass(cmd, images.scene, c.depth ? images.depth : nullptr, history,
		                                       c.velocity ? images.velocity : nullptr, c.window ? nullptr : &output,
		                                       &policy, c.history, c.velocity, c.upscaling, c.window, c.debugView))
		    << c.name;
		// What the pass bound on units 1 to 3.
		TrdWriteImage(dir, "depth", c.depth ? images.depth : white, true, sizes, filters);
		TrdWriteImage(dir, "history", history != nullptr ? history : black, false, sizes, filters);
		TrdWriteImage(dir, "velocity", c.velocity ? images.velocity : black, false, sizes, filters);
		params += "resolve\", \"uniforms\": { " + TrdUniforms() + " }";
	} else {
		const bool present = c.mode == TRD_SPATIAL_PRESENT;
		const float sharpness = present ? 0.6f : 0.0f;
		ASSERT_TRUE(RB_PresentTemporalSpatialFallback(images.scene, ow, oh, kaVec2(jitterPixels[0], jitterPixels[1]),
		                                              c.depth ? images.depth : nullptr, present, sharpness))
		    << c.name;
		if (c.depth) {
			TrdWriteImage(dir, "depth", images.depth, true, sizes, filters);
		}
		params += std::string(present ? "spatial-present" : "spatial-plain") +
		          "\", \"spatial\": { \"jitter\": " + TrdFloats(jitterPixels, 2) +
		          ", \"preserveFar\": " + (present ? "1" : "0") + ", \"sharpness\": " +
		          TrdFloats(&sharpness, 1).substr(1, TrdFloats(&sharpness, 1).size() - 2) + " }";
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;

	std::vector<float> got(static_cast<size_t>(ow * oh * 4));
	if (c.window) {
		kaRenderTexture::BindNull();
		glReadBuffer(GL_BACK);
	} else {
		ASSERT_TRUE(output.MakeCurrent());
	}
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, ow, oh, GL_RGBA, GL_FLOAT, got.data());
	kaRenderTexture::BindNull();
	backEnd.currentRenderTargets[0] = nullptr;
	TrdWriteFloats(dir + "/got.f32", got);
	const float outputSize[2] = {static_cast<float>(ow), static_cast<float>(oh)};
	params += ", \"output\": " + TrdFloats(outputSize, 2) + ", \"images\": { " + sizes + " }, \"filters\": { " +
	          filters + " }, \"clear\": " + TrdFloats(TRD_CLEAR, 4) + " }\n";
	WriteFile(dir + "/params.json", params);
}

// The model's verdict on each case folder, run three at a time.
std::vector<std::string> TrdCompareAll(const std::vector<std::string> &dirs) {
	std::string list;
	for (const std::string &dir : dirs) {
		list += dir + "\n";
	}
	const std::string listFile = dirs.front() + "/../cases.txt";
	WriteFile(listFile, list);
	const std::string reference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/resolve_reference.py";
	// The model's path goes in as an argument: the checkout's path may hold spaces and quotes.
	const CommandResult run = RunCommand(
	    "xargs -P 3 -I{} sh -c '/usr/bin/python3 \"$1\" compare \"$2\" \"$2/got.f32\" > \"$2/compare.txt\" 2>&1' _ " +
	    ShellQuote(reference) + " {} < " + ShellQuote(listFile));
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> verdicts;
	for (const std::string &dir : dirs) {
		verdicts.push_back(ReadFileBytes(dir + "/compare.txt"));
	}
	return verdicts;
}

// Counts pixels of two pictures of the same size that differ by more than 8/255 in a channel.
long TrdDiffering(const std::vector<float> &a, const std::vector<float> &b) {
	long count = 0;
	for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
		for (size_t c = 0; c < 3; c++) {
			if (std::fabs(a[i + c] - b[i + c]) * 255.0f > 8.0f) {
				count++;
				break;
			}
		}
	}
	return count;
}

std::vector<float> TrdReadGot(const std::string &dir) {
	const std::string bytes = ReadFileBytes(dir + "/got.f32");
	std::vector<float> values(bytes.size() / sizeof(float));
	std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(values.size() * sizeof(float)),
	          reinterpret_cast<char *>(values.data()));
	return values;
}

void TrdShadingScenario(FakeCommon &common) {
	const trdImages_t images = TrdMakeImages();
	ASSERT_TRUE(images.scene != nullptr && images.depth != nullptr && images.velocity != nullptr &&
	            images.history[0] != nullptr && images.history[1] != nullptr && images.output[0] != nullptr &&
	            images.output[1] != nullptr);
	ASSERT_TRUE(RB_EnsureTemporalResolveProgram()) << common.WarningLines();
	EXPECT_NE(common.Output().find("Loaded internal GLSL program 'builtin/temporal_resolve'\n"), std::string::npos)
	    << common.Output();

	ScopedTempDir tmp("temporal-resolve-shading");
	// VELMOR_RESOLVE_CASES keeps the cases' folders for a look at a mismatch.
	const char *keep = std::getenv("VELMOR_RESOLVE_CASES");
	const std::string root = keep != nullptr && keep[0] != '\0' ? std::string(keep) : tmp.Path();
	const std::vector<trdCase_t> cases = TrdCases();
	std::vector<std::string> dirs;
	for (size_t i = 0; i < cases.size(); i++) {
		char name[32];
		std::snprintf(name, sizeof(name), "/case%02zu", i);
		dirs.push_back(root + name);
		std::filesystem::create_directories(dirs.back());
		SCOPED_TRACE(cases[i].name);
		TrdDrawCase(cases[i], images, dirs.back());
	}
	const std::vector<std::string> verdicts = TrdCompareAll(dirs);
	for (size_t i = 0; i < cases.size(); i++) {
		SCOPED_TRACE(cases[i].name);
		long pixels = -1, within2 = -1, within8 = -1;
		double worst = -1.0;
		ASSERT_EQ(std::sscanf(verdicts[i].c_str(), "compare pixels=%ld within2=%ld within8=%ld worst=%lf", &pixels,
		                      &within2, &within8, &worst),
		          4)
		    << verdicts[i];
		EXPECT_GT(pixels, 0);
		EXPECT_GE(within2, static_cast<long>(std::ceil(0.999 * static_cast<double>(pixels)))) << verdicts[i];
		EXPECT_EQ(within8, pixels) << verdicts[i];
	}

	// The agreement means something only where the inputs show: the blend takes in the history,
	// the camera moves it, object velocity moves it again, and the effects change the picture.
	const auto find = [&](const char *name) {
		for (size_t i = 0; i < cases.size(); i++) {
			if (cases[i].name == name) {
				return TrdReadGot(dirs[i]);
			}
		}
		ADD_FAILURE() << "no case " << name;
		return std::vector<float>();
	};
	const long pixels = static_cast<long>(TRD_WINDOW_WIDTH * TRD_WINDOW_HEIGHT);
	const struct {
		const char *a, *b;
	} contrasts[] = {
	    {"upscaled depth velocity", "upscaled depth history velocity"},
	    {"upscaled depth history velocity", "upscaled depth history velocity camera"},
	    {"upscaled depth history camera", "upscaled depth history velocity camera"},
	    {"equal depth history velocity camera", "reflections"},
	    {"equal depth history velocity camera", "diffuse GI"},
	};
	for (const auto &contrast : contrasts) {
		const long differing = TrdDiffering(find(contrast.a), find(contrast.b));
		EXPECT_GT(differing, pixels / 1000) << contrast.a << " against " << contrast.b;
	}
}

// A text that does not build warns once in a context and is tried again in the next one.
void TrdFailedBuildScenario(FakeCommon &common) {
	const char *const builtIn = rbTemporalResolveFragmentSource;
	const char broken[] = "#version 120\nvoid main() { gl_FragColor = vec4(1.0) }\n";
	const trdImages_t images = TrdMakeImages();
	ASSERT_NE(images.scene, nullptr);
	kaRenderTexture output(images.output[0], nullptr);
	viewDef_s view;
	TrdView(view, false);
	const resolveTemporalPresentationCommand_t cmd = TrdCommand(view, TRD_WINDOW_WIDTH, TRD_WINDOW_HEIGHT);
	const char warning[] = "GLSL fragment shader compile error in 'builtin/temporal_resolve'";
	const auto warned = [&] {
		size_t count = 0;
		for (const std::string &line : common.warnings) {
			count += line.rfind(warning, 0) == 0 ? 1 : 0;
		}
		return count;
	};

	RB_FreeTemporalResolveProgram();
	rbTemporalResolveFragmentSource = broken;
	common.Clear();
	for (int generation = 0; generation < 2; generation++) {
		SCOPED_TRACE(generation);
		for (int frame = 0; frame < 4; frame++) {
			EXPECT_FALSE(RB_DrawTemporalResolvePass(cmd, images.scene, nullptr, nullptr, nullptr, &output, nullptr,
			                                        false, false, true, false, 0));
			EXPECT_EQ(rbTemporalResolveProgram, 0u);
		}
		EXPECT_EQ(warned(), static_cast<size_t>(generation + 1)) << common.WarningLines();
		// The context a video restart brings.
		tr.glContextGeneration++;
	}
	rbTemporalResolveFragmentSource = builtIn;
	common.Clear();
	EXPECT_TRUE(RB_DrawTemporalResolvePass(cmd, images.scene, nullptr, nullptr, nullptr, &output, nullptr, false,
	                                       false, true, false, 0))
	    << common.WarningLines();
	EXPECT_EQ(warned(), 0u);
	EXPECT_NE(common.Output().find("Loaded internal GLSL program 'builtin/temporal_resolve'\n"), std::string::npos);
	kaRenderTexture::BindNull();
	backEnd.currentRenderTargets[0] = nullptr;
}

void TrdRun(FakeCommon &common, const std::string &which) {
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error), TRD_WINDOW_WIDTH, TRD_WINDOW_HEIGHT))
	    << error;
	ASSERT_TRUE(glConfig.hasGlsl);
	globalImages->Init();
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	if (which == "shading") {
		TrdShadingScenario(common);
	} else {
		TrdFailedBuildScenario(common);
	}
	RB_FreeTemporalResolveProgram();
	RB_FreeSceneDepthAwarePresentProgram();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace temporalresolvedisplay

TEST(TemporalResolveDisplayChild, Run) {
	const char *which = std::getenv(temporalresolvedisplay::trdScenario);
	if (which == nullptr) {
		GTEST_SKIP() << "runs only as the child of the temporal resolve tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	temporalresolvedisplay::TrdRun(common.fake, which);
}

TEST(DeviceBringUp, TheTemporalResolveShadesAsTheFloatModelForEveryInputCombination) {
	displaytest::RunChildTest(temporalresolvedisplay::trdScenario, "shading", "TemporalResolveDisplayChild.Run");
}

TEST(DeviceBringUp, ATemporalResolveTextThatDoesNotBuildWarnsOncePerContext) {
	displaytest::RunChildTest(temporalresolvedisplay::trdScenario, "failed-build", "TemporalResolveDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
