// Presenting a scene drawn below the window size on the real context (Mesa's llvmpipe): the render
// system writes the scaled-present command for a 320 x 240 target and the back end upscales it into
// the 640 x 480 window through the demo's sharpen program, bilinear without it, or nearest with the
// texture's own filters put back; the line it prints comes once per change; a target it cannot read
// presents nothing. The depth-aware present keeps the window where the depth is far and sharpens the
// rest as a float model does, is made anew in the context a full video restart brings, and refuses a
// text that lacks its inputs.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "lib/text/CmdArgs.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/present/ScaledPresent.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace scaledpresentdisplay {

const char spdScenario[] = "VELMOR_SCALED_PRESENT_SCENARIO";
const int SPD_WIDTH = 640, SPD_HEIGHT = 480;
const char SPD_LINE[] = "OpenGL: scaled scene ";

// The scene's texels, in 1/255 steps: ramps across and up, and a blue channel with local contrast
// for the sharpen to work on.
int SpdTexel(int x, int y, int c) {
	switch (c) {
		case 0:
			return std::min(255, x * 255 / 319);
		case 1:
			return std::min(255, y * 255 / 239);
		case 2:
			return static_cast<int>(std::lround(128.0 + 90.0 * std::sin(x / 6.0) * std::cos(y / 5.0)));
		default:
			return 255;
	}
}

struct SpdImage {
	int width = 0, height = 0;
	std::vector<float> rgb; // three floats a texel, 0..1

	float At(int x, int y, int c) const {
		x = std::clamp(x, 0, width - 1);
		y = std::clamp(y, 0, height - 1);
		return rgb[static_cast<size_t>((y * width + x) * 3 + c)];
	}
	// GL's bilinear fetch with clamped edges: texel centres at (i + 0.5) / size.
	float Bilinear(float s, float t, int c) const {
		const float x = s * static_cast<float>(width) - 0.5f, y = t * static_cast<float>(height) - 0.5f;
		const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
		const float a = x - static_cast<float>(x0), b = y - static_cast<float>(y0);
		return (1 - a) * (1 - b) * At(x0, y0, c) + a * (1 - b) * At(x0 + 1, y0, c) + (1 - a) * b * At(x0, y0 + 1, c) +
		       a * b * At(x0 + 1, y0 + 1, c);
	}
	float Nearest(float s, float t, int c) const {
		return At(static_cast<int>(std::floor(s * static_cast<float>(width))),
		          static_cast<int>(std::floor(t * static_cast<float>(height))), c);
	}
};

SpdImage SpdScene(int width, int height) {
	SpdImage image;
	image.width = width;
	image.height = height;
	image.rgb.resize(static_cast<size_t>(width * height * 3));
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			for (int c = 0; c < 3; c++) {
				image.rgb[static_cast<size_t>((y * width + x) * 3 + c)] = static_cast<float>(SpdTexel(x, y, c)) / 255.0f;
			}
		}
	}
	return image;
}

// Fills the bound 2D texture's level 0 with the scene.
void SpdUpload(const SpdImage &scene) {
	std::vector<float> rgba;
	rgba.reserve(static_cast<size_t>(scene.width * scene.height * 4));
	for (size_t i = 0; i < scene.rgb.size(); i += 3) {
		rgba.insert(rgba.end(), {scene.rgb[i], scene.rgb[i + 1], scene.rgb[i + 2], 1.0f});
	}
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, scene.width, scene.height, GL_RGBA, GL_FLOAT, rgba.data());
}

int SpdLevel(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

std::vector<uint8_t> SpdReadWindow(int width, int height) {
	std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

void SpdClearWindow(float r, float g, float b) {
	kaRenderTexture::BindNull();
	glDrawBuffer(GL_BACK);
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glViewport(0, 0, SPD_WIDTH, SPD_HEIGHT);
	glClearColor(r, g, b, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
}

// The largest difference of the window from the expected levels over the three colour channels.
template <typename Expected>
int SpdWorstDifference(const std::vector<uint8_t> &window, int width, int height, Expected expected,
                       std::string &where) {
	int worst = 0;
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			int want[3];
			expected(x, y, want);
			for (int c = 0; c < 3; c++) {
				const int got = window[static_cast<size_t>((y * width + x) * 4 + c)];
				const int difference = std::abs(got - want[c]);
				if (difference > worst) {
					worst = difference;
					where = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
					        ": " + std::to_string(got) + " for " + std::to_string(want[c]);
				}
			}
		}
	}
	return worst;
}

// The window pixel's texture coordinate on the present quad over a scene of the texture's size.
float SpdCoord(int pixel, int extent) { return (static_cast<float>(pixel) + 0.5f) / static_cast<float>(extent); }

// The demo's sharpen: the bilinear fetch against its four neighbours one texel away, clamped to the
// drawn scene's texel centres.
void SpdSharpenModel(const SpdImage &scene, float amount, int x, int y, int out[3]) {
	const float s = SpdCoord(x, SPD_WIDTH), t = SpdCoord(y, SPD_HEIGHT);
	const float stepS = 1.0f / static_cast<float>(scene.width), stepT = 1.0f / static_cast<float>(scene.height);
	const auto clampS = [&](float v) { return std::clamp(v, 0.5f * stepS, (scene.width - 0.5f) * stepS); };
	const auto clampT = [&](float v) { return std::clamp(v, 0.5f * stepT, (scene.height - 0.5f) * stepT); };
	for (int c = 0; c < 3; c++) {
		const float centre = scene.Bilinear(s, t, c);
		const float sum = scene.Bilinear(s, clampT(t + stepT), c) + scene.Bilinear(s, clampT(t - stepT), c) +
		                  scene.Bilinear(clampS(s + stepS), t, c) + scene.Bilinear(clampS(s - stepS), t, c);
		out[c] = SpdLevel(std::max(centre + 0.25f * amount * (4.0f * centre - sum), 0.0f));
	}
}

std::string SpdDemoText(const std::string &file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/" + file, std::ios::binary);
	EXPECT_TRUE(in.good()) << file;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

size_t SpdCount(const std::string &text, const std::string &what) {
	size_t count = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		count++;
	}
	return count;
}

presentScaledSceneCommand_t SpdCommand(kaRenderTexture *texture, int sceneWidth, int sceneHeight, int mode,
                                       float sharpness) {
	presentScaledSceneCommand_t command{};
	command.commandId = BECMD_PRESENT_SCALED_SCENE;
	command.sceneTexture = texture;
	command.sceneWidth = sceneWidth;
	command.sceneHeight = sceneHeight;
	command.outputWidth = SPD_WIDTH;
	command.outputHeight = SPD_HEIGHT;
	command.upscaleMode = mode;
	command.sharpness = sharpness;
	return command;
}

kaImage *SpdSceneImage(const char *name, int width, int height, int samples) {
	kaImageOpts opts;
	opts.format = FMT_RGBA16F;
	opts.width = width;
	opts.height = height;
	opts.numLevels = 1;
	opts.numSamples = samples;
	return globalImages->ScratchImage(name, &opts, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
}

// The depth-aware present's sharpen, in float32 as the program computes it.
void SpdDepthAwareModel(const SpdImage &scene, float strength, int x, int y, int out[3]) {
	for (int c = 0; c < 3; c++) {
		const float centre = scene.At(x, y, c);
		const float n = scene.At(x, y + 1, c), s = scene.At(x, y - 1, c);
		const float e = scene.At(x + 1, y, c), w = scene.At(x - 1, y, c);
		const float lowest = std::min({centre, n, s, e, w}), highest = std::max({centre, n, s, e, w});
		const float amount = std::sqrt(std::clamp(std::min(lowest, 2.0f - highest) / std::max(highest, 0.0001f), 0.0f, 1.0f));
		const float weight = amount * (-1.0f / (8.0f + (5.0f - 8.0f) * strength));
		out[c] = SpdLevel(std::max((centre + (n + s + e + w) * weight) / (1.0f + 4.0f * weight), 0.0f));
	}
}

int SpdFarClass(int x, int y) { return (x / 8 + y / 8) % 3; } // 0 far, 1 just short of it, 2 near

// Presents a small scene one texel a pixel through the depth-aware program over a backdrop: far
// pixels keep the backdrop, the rest equal the sharpen model within 2.
void SpdExpectDepthAwarePresent() {
	const int w = 64, h = 48;
	const float strength = 0.75f;
	SpdImage scene;
	scene.width = w;
	scene.height = h;
	scene.rgb.resize(static_cast<size_t>(w * h * 3));
	std::vector<uint8_t> texels(static_cast<size_t>(w * h * 4), 255);
	std::vector<float> depth(static_cast<size_t>(w * h));
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			// Hard edges: checks of two sizes and a ramp, so every branch of the sharpen is taken.
			const int levels[3] = {((x / 3 + y / 3) & 1) != 0 ? 220 : 30, (x * 255) / (w - 1), ((x / 5) & 1) != 0 ? 250 : 5};
			for (int c = 0; c < 3; c++) {
				texels[static_cast<size_t>((y * w + x) * 4 + c)] = static_cast<uint8_t>(levels[c]);
				scene.rgb[static_cast<size_t>((y * w + x) * 3 + c)] = static_cast<float>(levels[c]) / 255.0f;
			}
			const int kind = SpdFarClass(x, y);
			depth[static_cast<size_t>(y * w + x)] = kind == 0 ? 1.0f : (kind == 1 ? 0.9999f : 0.5f);
		}
	}
	GLuint textures[2] = {0, 0};
	glGenTextures(2, textures);
	GL_SelectTexture(1);
	glBindTexture(GL_TEXTURE_2D, textures[1]);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, w, h, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	GL_SelectTexture(0);
	glBindTexture(GL_TEXTURE_2D, textures[0]);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
	for (int unit : {1, 0}) {
		GL_SelectTexture(unit);
		glBindTexture(GL_TEXTURE_2D, textures[unit]);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	}
	ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	SpdClearWindow(0.2f, 0.4f, 0.6f);
	glViewport(0, 0, w, h);
	RB_BeginFullscreenPostProcessPass(0, 0, w, h);
	// The pass leaves units without textures; the program reads both by unit.
	GL_SelectTexture(1);
	glBindTexture(GL_TEXTURE_2D, textures[1]);
	GL_SelectTexture(0);
	glBindTexture(GL_TEXTURE_2D, textures[0]);
	glUseProgram(rbSceneDepthAwarePresentProgram);
	glUniform1i(rbSceneDepthAwarePresentSceneLocation, 0);
	glUniform1i(rbSceneDepthAwarePresentDepthLocation, 1);
	glUniform2f(rbSceneDepthAwarePresentUVOffsetLocation, 0.0f, 0.0f);
	glUniform4f(rbSceneDepthAwarePresentParamsLocation, strength, 1.0f, 1.0f / w, 1.0f / h);
	RB_DrawFullscreenPostProcessQuad(w, h, w, h);
	glUseProgram(0);
	RB_EndFullscreenPostProcessPass(1);
	glDeleteTextures(2, textures);
	ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	const std::vector<uint8_t> window = SpdReadWindow(w, h);
	std::string where;
	const int worst = SpdWorstDifference(window, w, h, [&](int x, int y, int want[3]) {
		if (SpdFarClass(x, y) == 0) {
			want[0] = 51;
			want[1] = 102;
			want[2] = 153;
		} else {
			SpdDepthAwareModel(scene, strength, x, y, want);
		}
	}, where);
	EXPECT_LE(worst, 2) << where;
}

// The small device over a fake file system: the present without the sharpen program, and the
// depth-aware program's own failures.
void SpdProgramScenario(FakeCommon &common) {
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarInteger("r_windowWidth", SPD_WIDTH);
	cvarSystem->SetCVarInteger("r_windowHeight", SPD_HEIGHT);
	cvarSystem->SetCVarBool("r_hiddenWindow", true);
	const bool videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
	char error[256] = {};
	ASSERT_TRUE(R_InitRendererDevice(false, false, error, sizeof(error))) << error;
	ASSERT_TRUE(glConfig.hasGlsl);
	globalImages->Init();
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}

	{
		const SpdImage scene = SpdScene(320, 240);
		kaImage *color = SpdSceneImage("_testScaledScene", 320, 240, 0);
		ASSERT_NE(color, nullptr);
		GL_SelectTexture(0);
		color->Bind();
		SpdUpload(scene);
		kaRenderTexture target(color, nullptr);

		// No program file: the bilinear upscale, said once.
		for (int run = 0; run < 2; run++) {
			SpdClearWindow(0, 0, 0);
			common.Clear();
			ASSERT_TRUE(RB_PresentScaledScene(SpdCommand(&target, 320, 240, 2, 1.0f)));
			EXPECT_EQ(SpdCount(common.Output(), SPD_LINE), run == 0 ? 1u : 0u) << common.Output();
			if (run == 0) {
				EXPECT_NE(common.Output().find("OpenGL: scaled scene 320x240 presented with r_resolutionScaleMode 2 "
				                               "(sharpen program unavailable; bilinear)\n"),
				          std::string::npos)
				    << common.Output();
			}
		}
		std::string where;
		int worst = SpdWorstDifference(SpdReadWindow(SPD_WIDTH, SPD_HEIGHT), SPD_WIDTH, SPD_HEIGHT,
		                               [&](int x, int y, int want[3]) {
			                               for (int c = 0; c < 3; c++) {
				                               want[c] = SpdLevel(scene.Bilinear(SpdCoord(x, SPD_WIDTH),
				                                                                 SpdCoord(y, SPD_HEIGHT), c));
			                               }
		                               },
		                               where);
		EXPECT_LE(worst, 2) << where;

		// The program arrives: the line comes again, without the note, and the scene is sharpened.
		for (const char *name : {"resolutionscale.vs", "resolutionscale.fs"}) {
			fs.AddFile((std::string("glprogs/") + name).c_str(), SpdDemoText(name));
		}
		RB_FreeGLSLProgram(&rbResolutionScaleStage);
		SpdClearWindow(0, 0, 0);
		common.Clear();
		// From inside a render target with a copy marked taken and sRGB writes on, as a view may leave it.
		ASSERT_TRUE(target.MakeCurrent());
		backEnd.currentRenderTargets[0] = &target;
		backEnd.currentRenderCopied = 1;
		if (glConfig.hasSrgbFramebuffer) {
			glEnable(GL_FRAMEBUFFER_SRGB);
		}
		ASSERT_TRUE(RB_PresentScaledScene(SpdCommand(&target, 320, 240, 2, 1.0f)));
		// The window bound, no program, no copy taken, sRGB off, depth and stencil tests on again.
		GLint value = -1;
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
		EXPECT_EQ(value, 0);
		glGetIntegerv(GL_CURRENT_PROGRAM, &value);
		EXPECT_EQ(value, 0);
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
		EXPECT_EQ(backEnd.currentRenderCopied, 0);
		EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
		EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
		EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
		EXPECT_EQ(SpdCount(common.Output(), SPD_LINE), 1u) << common.Output();
		EXPECT_NE(common.Output().find("OpenGL: scaled scene 320x240 presented with r_resolutionScaleMode 2\n"),
		          std::string::npos)
		    << common.Output();
		worst = SpdWorstDifference(SpdReadWindow(SPD_WIDTH, SPD_HEIGHT), SPD_WIDTH, SPD_HEIGHT,
		                           [&](int x, int y, int want[3]) { SpdSharpenModel(scene, 1.0f, x, y, want); }, where);
		EXPECT_LE(worst, 2) << where;
		RB_FreeGLSLProgram(&rbResolutionScaleStage);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}

	// The depth-aware program: its inputs, the discard and the sharpen.
	common.Clear();
	ASSERT_TRUE(RB_EnsureSceneDepthAwarePresentProgram()) << common.WarningLines();
	EXPECT_EQ(rbSceneDepthAwarePresentGeneration, tr.glContextGeneration);
	for (int location : {rbSceneDepthAwarePresentSceneLocation, rbSceneDepthAwarePresentDepthLocation,
	                     rbSceneDepthAwarePresentUVOffsetLocation, rbSceneDepthAwarePresentParamsLocation}) {
		EXPECT_GE(location, 0);
	}
	SpdExpectDepthAwarePresent();

	// Texts that lack an input or do not compile: a warning, nothing kept, and no retry (and no
	// second warning) in the same context.
	const char *const builtIn = rbSceneDepthAwarePresentFragmentSource;
	const char noDepth[] = "#version 120\nuniform sampler2D Scene;\nuniform vec2 UVOffset;\nuniform vec4 PresentParams;\n"
	                       "varying vec2 vTexCoord;\nvoid main() { gl_FragColor = texture2D(Scene, vTexCoord - UVOffset) "
	                       "* PresentParams; }\n";
	const char broken[] = "#version 120\nvoid main() { gl_FragColor = vec4(1.0) }\n";
	struct {
		const char *text;
		const char *warning;
	} failures[] = {
	    {noDepth, "scene depth-aware present shader is missing required sampler uniforms"},
	    {broken, "GLSL fragment shader compile error in 'scene depth-aware present'"},
	};
	for (const auto &failure : failures) {
		SCOPED_TRACE(failure.warning);
		RB_FreeSceneDepthAwarePresentProgram();
		rbSceneDepthAwarePresentFragmentSource = failure.text;
		for (int attempt = 0; attempt < 2; attempt++) {
			common.Clear();
			EXPECT_FALSE(RB_EnsureSceneDepthAwarePresentProgram());
			EXPECT_EQ(rbSceneDepthAwarePresentProgram, 0u);
			EXPECT_EQ(rbSceneDepthAwarePresentGeneration, -1);
			EXPECT_EQ(rbSceneDepthAwarePresentDepthLocation, -1);
			EXPECT_EQ(common.warnings.size(), attempt == 0 ? 1u : 0u) << common.WarningLines();
			if (attempt == 0 && !common.warnings.empty()) {
				EXPECT_EQ(common.warnings[0].rfind(failure.warning, 0), 0u) << common.warnings[0];
			}
		}
	}
	rbSceneDepthAwarePresentFragmentSource = builtIn;
	RB_FreeSceneDepthAwarePresentProgram();
	EXPECT_TRUE(RB_EnsureSceneDepthAwarePresentProgram());
	RB_FreeSceneDepthAwarePresentProgram();
	EXPECT_EQ(rbSceneDepthAwarePresentProgram, 0u);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

// The whole render system over the demo: the render system writes the command, the back end runs it.
void SpdCommandScenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "scaledpresent");
	scope.Start();
	renderWindowRequest_s request = {};
	request.windowWidth = SPD_WIDTH;
	request.windowHeight = SPD_HEIGHT;
	request.hidden = true;
	request.displayIndex = -1;
	char detail[256] = {};
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	ASSERT_TRUE(glConfig.isInitialized);
	ASSERT_TRUE(glConfig.hasGlsl);
	ASSERT_EQ(glConfig.windowWidth, SPD_WIDTH);
	ASSERT_EQ(glConfig.windowHeight, SPD_HEIGHT);

	{
		const SpdImage scene = SpdScene(320, 240), small = SpdScene(213, 160);
		kaImage *color = SpdSceneImage("_testScaledScene", 320, 240, 0);
		kaImage *smallColor = SpdSceneImage("_testScaledSceneSmall", 213, 160, 0);
		kaImage *multisampled = SpdSceneImage("_testScaledSceneMS", 320, 240, 4);
		ASSERT_TRUE(color != nullptr && smallColor != nullptr && multisampled != nullptr);
		GL_SelectTexture(0);
		color->Bind();
		SpdUpload(scene);
		smallColor->Bind();
		SpdUpload(small);
		kaRenderTexture target(color, nullptr), smallTarget(smallColor, nullptr), msTarget(multisampled, nullptr);

		// Writes the command for the frame and runs the list; false when the render system declined.
		const auto present = [&](kaRenderTexture *texture, int width, int height, int mode) {
			temporalFrameState_s &frame = R_TemporalPresentation_CurrentFrameState();
			frame = {};
			frame.frame = static_cast<uint32_t>(tr.frameCount);
			frame.outputWidth = SPD_WIDTH;
			frame.outputHeight = SPD_HEIGHT;
			frame.sceneWidth = width;
			frame.sceneHeight = height;
			frame.effectiveScale = 50;
			r_resolutionScaleMode.SetInteger(mode);
			r_resolutionScaleSharpness.SetFloat(1.0f);
			SpdClearWindow(0, 0, 0);
			common.Clear();
			if (!tr.PresentScaledScene(texture)) {
				return false;
			}
			R_IssueRenderCommands();
			return true;
		};
		struct {
			const char *what;
			kaRenderTexture *texture;
			int width, height, mode;
			const char *line; // null: nothing new printed
		} steps[] = {
		    {"mode 2 with the demo's program", &target, 320, 240, 2,
		     "OpenGL: scaled scene 320x240 presented with r_resolutionScaleMode 2\n"},
		    {"the same again", &target, 320, 240, 2, nullptr},
		    {"mode 3", &target, 320, 240, 3, "OpenGL: scaled scene 320x240 presented with r_resolutionScaleMode 3\n"},
		    // A size whose pixel centres never fall on a texel edge, where nearest could take either.
		    {"another size", &smallTarget, 213, 160, 3,
		     "OpenGL: scaled scene 213x160 presented with r_resolutionScaleMode 3\n"},
		    {"that size again", &smallTarget, 213, 160, 3, nullptr},
		};
		for (const auto &step : steps) {
			SCOPED_TRACE(step.what);
			GLint filters[2] = {0, 0};
			if (step.mode == 3) {
				// Filters of the texture's own, a mipmapped one included, come back after the draw.
				step.texture->GetColorImage(0)->Bind();
				glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
				glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
			}
			ASSERT_TRUE(present(step.texture, step.width, step.height, step.mode)) << common.Output();
			const std::string out = common.Output();
			EXPECT_EQ(SpdCount(out, SPD_LINE), step.line != nullptr ? 1u : 0u) << out;
			if (step.line != nullptr) {
				EXPECT_NE(out.find(step.line), std::string::npos) << out;
			}
			const std::vector<uint8_t> window = SpdReadWindow(SPD_WIDTH, SPD_HEIGHT);
			const SpdImage &model = step.width == 320 ? scene : small;
			std::string where;
			int worst = 0;
			if (step.mode == 2) {
				worst = SpdWorstDifference(window, SPD_WIDTH, SPD_HEIGHT,
				                           [&](int x, int y, int want[3]) { SpdSharpenModel(model, 1.0f, x, y, want); },
				                           where);
			} else {
				worst = SpdWorstDifference(window, SPD_WIDTH, SPD_HEIGHT,
				                           [&](int x, int y, int want[3]) {
					                           for (int c = 0; c < 3; c++) {
						                           want[c] = SpdLevel(model.Nearest(SpdCoord(x, SPD_WIDTH),
						                                                            SpdCoord(y, SPD_HEIGHT), c));
					                           }
				                           },
				                           where);
				step.texture->GetColorImage(0)->Bind();
				glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filters[0]);
				glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filters[1]);
				EXPECT_EQ(filters[0], GL_LINEAR_MIPMAP_NEAREST);
				EXPECT_EQ(filters[1], GL_LINEAR);
				glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
			}
			EXPECT_LE(worst, 2) << where;
			EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		}

		// Images the present cannot read: nothing drawn, nothing said.
		struct {
			const char *what;
			presentScaledSceneCommand_t command;
		} refused[] = {
		    {"no texture", SpdCommand(nullptr, 320, 240, 2, 1.0f)},
		    {"a multisampled colour image", SpdCommand(&msTarget, 320, 240, 2, 1.0f)},
		    {"a colour image narrower than the scene", SpdCommand(&target, 321, 240, 3, 1.0f)},
		    {"a colour image lower than the scene", SpdCommand(&target, 320, 241, 3, 1.0f)},
		    {"no scene", SpdCommand(&target, 0, 240, 3, 1.0f)},
		};
		for (const auto &row : refused) {
			SCOPED_TRACE(row.what);
			SpdClearWindow(0.2f, 0.4f, 0.6f);
			common.Clear();
			EXPECT_FALSE(RB_PresentScaledScene(row.command));
			EXPECT_EQ(SpdCount(common.Output(), SPD_LINE), 0u) << common.Output();
			std::string where;
			const int worst = SpdWorstDifference(SpdReadWindow(SPD_WIDTH, SPD_HEIGHT), SPD_WIDTH, SPD_HEIGHT,
			                                     [](int, int, int want[3]) {
				                                     want[0] = 51;
				                                     want[1] = 102;
				                                     want[2] = 153;
			                                     },
			                                     where);
			EXPECT_EQ(worst, 0) << where;
		}
	}

	// The depth-aware program belongs to the context: a partial restart keeps the context and the
	// program, a full one brings a new context in which it is made again and draws.
	ASSERT_TRUE(RB_EnsureSceneDepthAwarePresentProgram());
	const int links = rbGLSLProgramLinks;
	kaCmdArgs args;
	args.TokenizeString("vid_restart PARTIAL windowed", false);
	R_VidRestart_f(args);
	const int generation = tr.glContextGeneration;
	ASSERT_TRUE(RB_EnsureSceneDepthAwarePresentProgram());
	EXPECT_EQ(rbGLSLProgramLinks, links);
	EXPECT_EQ(rbSceneDepthAwarePresentGeneration, generation);
	args.TokenizeString("vid_restart", false);
	R_VidRestart_f(args);
	ASSERT_TRUE(glConfig.isInitialized);
	ASSERT_GT(tr.glContextGeneration, generation);
	ASSERT_TRUE(RB_EnsureSceneDepthAwarePresentProgram()) << common.WarningLines();
	EXPECT_EQ(rbGLSLProgramLinks, links + 1);
	EXPECT_EQ(rbSceneDepthAwarePresentGeneration, tr.glContextGeneration);
	EXPECT_TRUE(glIsProgram(rbSceneDepthAwarePresentProgram));
	SpdExpectDepthAwarePresent();
}

} // namespace scaledpresentdisplay

TEST(ScaledPresentDisplayChild, Run) {
	const char *which = std::getenv(scaledpresentdisplay::spdScenario);
	if (which == nullptr) {
		GTEST_SKIP() << "runs only as the child of the scaled present tests";
	}
	ScopedFakeCommon common;
	if (std::string(which) == "programs") {
		ScopedConsoleSystems console;
		scaledpresentdisplay::SpdProgramScenario(common.fake);
	} else {
		scaledpresentdisplay::SpdCommandScenario(common.fake);
	}
}

TEST(DeviceBringUp, WithoutTheSharpenProgramTheScaledSceneIsBilinearAndTheDepthAwarePresentKeepsTheFarBackdrop) {
	displaytest::RunChildTest(scaledpresentdisplay::spdScenario, "programs", "ScaledPresentDisplayChild.Run");
}

TEST(DeviceBringUp, TheScaledPresentCommandUpscalesTheSceneAndTheDepthAwareProgramFollowsTheContext) {
	displaytest::RunChildTest(scaledpresentdisplay::spdScenario, "command", "ScaledPresentDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
