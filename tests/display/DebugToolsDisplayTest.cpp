// The debug views on llvmpipe: the intensity ramp and the depth view read the window back and draw
// their images over it, and the gamma patterns land where the raster position puts them, pixel for
// pixel as debug_patterns.py draws them.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/draw/debug/DebugTools.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace {

const char debugToolsScenario[] = "VELMOR_DEBUG_TOOLS_SCENARIO";

std::vector<uint8_t> ReadWindow(int width, int height) {
	std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	return pixels;
}

void DebugToolsScenario(FakeCommon &printed) {
	bool videoHeld = false;
	char error[256] = {};
	// Large enough for the 512 x 512 patterns at (0.01, 0.01) of the window, which lands on whole pixels.
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error), 700, 600)) << error;
	const int width = glConfig.windowWidth, height = glConfig.windowHeight;
	viewDef_s view;
	viewEntity_s entity;
	view.entities = &entity;
	view.viewportRect.right = static_cast<int16_t>(width - 1);
	view.viewportRect.top = static_cast<int16_t>(height - 1);
	view.clipRect = view.viewportRect;
	backEnd.viewDef = &view;
	glViewport(0, 0, width, height);
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_DEPTH_TEST);
	GL_ClearStateDelta();

	// Left half black, right half white.
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);
	glScissor(width / 2, 0, width - width / 2, height);
	glClearColor(1, 1, 1, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	glDisable(GL_SCISSOR_TEST);
	cvarSystem->SetCVarBool("r_showIntensity", true);
	RB_ShowIntensity();
	cvarSystem->SetCVarBool("r_showIntensity", false);
	std::vector<uint8_t> shown = ReadWindow(width, height);
	const uint8_t *black = &shown[(static_cast<size_t>(height / 2) * width + 3) * 4];
	const uint8_t *white = &shown[(static_cast<size_t>(height / 2) * width + width - 3) * 4];
	EXPECT_EQ((std::vector<int>{black[0], black[1], black[2]}), (std::vector<int>{0, 0, 0}));
	EXPECT_EQ((std::vector<int>{white[0], white[1], white[2]}), (std::vector<int>{254, 2, 0}));

	// Depth 0.25 on the left, 0.75 on the right.
	glEnable(GL_DEPTH_TEST);
	glDepthMask(GL_TRUE);
	glEnable(GL_SCISSOR_TEST);
	for (int side = 0; side < 2; side++) {
		glScissor(side * (width / 2), 0, width / 2, height);
		glClearDepth(side == 0 ? 0.25 : 0.75);
		glClear(GL_DEPTH_BUFFER_BIT);
	}
	glDisable(GL_SCISSOR_TEST);
	glClearDepth(1.0);
	cvarSystem->SetCVarBool("r_showDepth", true);
	RB_ShowDepthBuffer();
	cvarSystem->SetCVarBool("r_showDepth", false);
	shown = ReadWindow(width, height);
	const uint8_t *near = &shown[(static_cast<size_t>(height / 2) * width + 3) * 4];
	const uint8_t *far = &shown[(static_cast<size_t>(height / 2) * width + width - 3) * 4];
	// d x 255 + 0.5 to the grey: 64.25 and 191.75.
	EXPECT_NEAR(near[0], 64, 1);
	EXPECT_NEAR(far[0], 191, 1);
	EXPECT_EQ(near[1], near[0]);

	ScopedTempDir dir("debug-tools-display");
	const int x0 = static_cast<int>(0.01f * width), y0 = static_cast<int>(0.01f * height);
	for (const char *which : {"gamma", "bias"}) {
		SCOPED_TRACE(which);
		const std::string path = dir.Path() + "/" + which;
		const CommandResult ref = RunCommand("/usr/bin/python3 -B " +
		                                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/debug_patterns.py") +
		                                     " " + which + " " + ShellQuote(path));
		ASSERT_EQ(ref.status, 0) << ref.out;
		std::ifstream in(path, std::ios::binary);
		const std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		ASSERT_EQ(want.size(), 512u * 512u * 4u);
		glDisable(GL_DEPTH_TEST);
		glClearColor(0.5f, 0.5f, 0.5f, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		cvarSystem->SetCVarInteger(which[0] == 'g' ? "r_testGamma" : "r_testGammaBias", 1);
		which[0] == 'g' ? RB_TestGamma() : RB_TestGammaBias();
		cvarSystem->SetCVarInteger(which[0] == 'g' ? "r_testGamma" : "r_testGammaBias", 0);
		std::vector<uint8_t> image(512u * 512u * 4u, 0);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(x0, y0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		int differ = 0;
		for (size_t i = 0; i < image.size(); i += 4) {
			differ += image[i] != want[i] || image[i + 1] != want[i + 1] || image[i + 2] != want[i + 2];
		}
		EXPECT_EQ(differ, 0);
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	// A 4-sample target: depth and colour are read through the resolve copies; a renderbuffer depth
	// attachment cannot be resolved and warns once.
	for (bool textureDepth : {true, false}) {
		SCOPED_TRACE(textureDepth ? "texture depth" : "renderbuffer depth");
		const int size = 32;
		GLuint fbo = 0, color = 0, depthName = 0;
		glGenFramebuffers(1, &fbo);
		glBindFramebuffer(GL_FRAMEBUFFER, fbo);
		glGenTextures(1, &color);
		glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, color);
		glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, size, size, GL_TRUE);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, color, 0);
		if (textureDepth) {
			glGenTextures(1, &depthName);
			glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, depthName);
			glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_DEPTH24_STENCIL8, size, size, GL_TRUE);
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, depthName, 0);
		} else {
			glGenRenderbuffers(1, &depthName);
			glBindRenderbuffer(GL_RENDERBUFFER, depthName);
			glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH24_STENCIL8, size, size);
			glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthName);
		}
		glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
		ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
		glViewport(0, 0, size, size);
		glDisable(GL_SCISSOR_TEST);
		glDepthMask(GL_TRUE);
		glClearDepth(0.25);
		glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		glClearDepth(1.0);
		const debugReadbackArea_t area{fbo, size, size, 0, 0, size, size};
		std::vector<float> depth(size * size, -1.0f);
		std::vector<uint8_t> rgba(size * size * 4, 0);
		printed.warnings.clear();
		if (textureDepth) {
			ASSERT_TRUE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data()));
			EXPECT_NEAR(depth[0], 0.25f, 1e-4f);
			EXPECT_NEAR(depth[size * size - 1], 0.25f, 1e-4f);
			ASSERT_TRUE(RB_ReadFramebufferPixels(area, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data()));
			EXPECT_EQ((std::vector<int>{rgba[0], rgba[1], rgba[2]}), (std::vector<int>{0, 255, 0}));
			EXPECT_TRUE(printed.warnings.empty()) << printed.WarningLines();
		} else {
			EXPECT_FALSE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data()));
			EXPECT_FALSE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data()));
			EXPECT_EQ(printed.warnings.size(), 1u) << printed.WarningLines();
			EXPECT_TRUE(printed.Warned("RB_ReadFramebufferPixels: can't resolve the multisampled depth buffer (it is not "
			                           "a texture); the debug tool that reads it is skipped, set r_multiSamples 0 to use "
			                           "it"))
			    << printed.WarningLines();
		}
		GLint read = -1, draw = -1;
		glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
		EXPECT_EQ(read, static_cast<GLint>(fbo)); // bindings as found
		EXPECT_EQ(draw, static_cast<GLint>(fbo));
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &fbo);
		glDeleteTextures(1, &color);
		if (textureDepth) {
			glDeleteTextures(1, &depthName);
		} else {
			glDeleteRenderbuffers(1, &depthName);
		}
		glViewport(0, 0, width, height);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}

	// The probe atlas's pixel transfer on llvmpipe leaves the state as it found it.
	if (RendererBootstrap_GetState()->featureSet.modern) {
		GLint unit = 0, alignment = 0;
		glActiveTexture(GL_TEXTURE1);
		glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
		EXPECT_TRUE(RendererSpecularProbeAtlas_RunSelfTest());
		EXPECT_NE(printed.Output().find("RendererPixelTransfer self-test passed (HDR upload/readback, 16 "
		                                          "poisoned pixel stores, 2 PBOs, active texture restored)"),
		          std::string::npos);
		glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
		glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
		EXPECT_EQ(unit, GL_TEXTURE1);
		EXPECT_EQ(alignment, 2);
		glActiveTexture(GL_TEXTURE0);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	} else {
		ADD_FAILURE() << "llvmpipe offers the modern feature set";
	}

	backEnd = rbBackEndState_t{};
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DebugToolsDisplayChild, Run) {
	if (std::getenv(debugToolsScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the debug tools display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	DebugToolsScenario(common.fake);
}

TEST(DeviceBringUp, TheDebugViewsDrawTheIntensityRampTheDepthGreyAndTheGammaPatterns) {
	displaytest::RunChildTest(debugToolsScenario, "debug-tools", "DebugToolsDisplayChild.Run");
}
