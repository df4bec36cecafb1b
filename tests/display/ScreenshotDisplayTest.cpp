// Tiled screenshots on the real context: a test scene shows one picture larger than the window
// through the tile viewport, and the joined file must equal it pixel for pixel.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystemLocal.h"
#include "platform/RenderWindowServices.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/BackEndLevelShot.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/system/capture/Screenshot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/RenderView.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char scenarioVariable[] = "VELMOR_SCREENSHOT_SCENARIO";

// Copies a picture of the whole capture's size into the tile viewport, so each tile shows its part.
// Each render may show another picture; every render is recorded with its tile offset.
class PictureScene : public kaRenderWorldLocal {
public:
	void RenderScene(const renderView_s *, int) override {
		offsets.push_back({-tr.viewportOffset[0], -tr.viewportOffset[1]});
		const GLuint source = framebuffers[offsets.size() % framebuffers.size()];
		int vp[4];
		R_TileViewport(0, 0, tr.tiledViewport[0], tr.tiledViewport[1], vp);
		glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
		glDrawBuffer(GL_BACK);
		glDisable(GL_SCISSOR_TEST);
		glBlitFramebuffer(0, 0, width, height, vp[0], vp[1], vp[0] + vp[2], vp[1] + vp[3], GL_COLOR_BUFFER_BIT,
		                  GL_NEAREST);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
	}
	// One picture of width x height RGBA rows from the bottom.
	void AddPicture(int w, int h, const std::vector<uint8_t> &rgba) {
		width = w;
		height = h;
		GLuint texture = 0, framebuffer = 0;
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
		glGenFramebuffers(1, &framebuffer);
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
		EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		framebuffers.push_back(framebuffer);
	}
	std::vector<std::pair<int, int>> offsets;
	std::vector<GLuint> framebuffers;
	int width = 0, height = 0;
};

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
	WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

void ScreenshotScenario() {
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarInteger("r_windowWidth", 1280);
	cvarSystem->SetCVarInteger("r_windowHeight", 720);
	cvarSystem->SetCVarBool("r_hiddenWindow", true);
	const bool videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
	char error[256] = {};
	ASSERT_TRUE(R_InitRendererDevice(false, false, error, sizeof(error))) << error;
	ASSERT_EQ(glConfig.windowWidth, 1280);
	ASSERT_EQ(glConfig.windowHeight, 720);
	kaRenderSystem *savedRenderSystem = renderSystem;
	renderSystem = &tr;
	ScopedTempDir tmp("screenshot");
	const std::string save = tmp.Path() + "/save";
	std::filesystem::create_directories(save + "/base");
	kaFileSystemLocal::fs_savepath.SetString(save.c_str());
	kaFileSystemLocal fsl;
	searchNode_t *node = new searchNode_t;
	node->dir = new directory_t;
	node->dir->path = save.c_str();
	node->dir->gameDir = "base";
	fsl.AppendSearchNode(node);
	fsl.SetActiveGameDir("base");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fsl;
	kaRenderWorldLocal *savedWorld = tr.primaryWorld;
	// The test scene draws at once rather than through commands, so the back end, which would
	// clear the frame it begins after it, stays out.
	r_skipBackEnd.SetBool(true);

	// Each pixel coloured by its place in the whole picture: low bytes of x and y, and their high bits.
	const int W = 3000, H = 1000;
	std::vector<uint8_t> picture(static_cast<size_t>(W) * H * 4);
	for (int y = 0; y < H; y++) {
		for (int x = 0; x < W; x++) {
			uint8_t *p = &picture[(static_cast<size_t>(y) * W + x) * 4];
			p[0] = static_cast<uint8_t>(x & 255);
			p[1] = static_cast<uint8_t>(y & 255);
			p[2] = static_cast<uint8_t>((x >> 8) + 16 * (y >> 8));
			p[3] = 255;
		}
	}
	PictureScene scene;
	scene.AddPicture(W, H, picture);
	tr.primaryWorld = &scene;
	renderView_s view{};
	tr.TakeScreenshot(W, H, "screenshots/tiled.png", 1, &view);
	EXPECT_FALSE(r_screenshotCaptureFailed);
	const std::vector<std::pair<int, int>> tiles = {{0, 0}, {0, 720}, {1280, 0}, {1280, 720}, {2560, 0}, {2560, 720}};
	EXPECT_EQ(scene.offsets, tiles);
	EXPECT_EQ(glConfig.windowWidth, 1280);
	EXPECT_EQ(glConfig.windowHeight, 720);
	const char *joined = R"(
import sys
import numpy as np
from PIL import Image
im = np.asarray(Image.open(sys.argv[1]).convert("RGB"))[::-1]
y, x = np.mgrid[0:1000, 0:3000]
ref = np.stack([x & 255, y & 255, (x >> 8) + 16 * (y >> 8)], axis=-1).astype(np.uint8)
bad = np.argwhere((im != ref).any(axis=-1))
print(im.shape[1], im.shape[0], len(bad), bad[:3].tolist())
)";
	EXPECT_EQ(PythonLines(joined, {save + "/base/screenshots/tiled.png"}), std::vector<std::string>{"3000 1000 0 []"});

	// Four renders of four noise pictures average, byte for byte, to their floor mean.
	PictureScene noise;
	uint32_t seed = 99;
	for (int k = 0; k < 4; k++) {
		std::vector<uint8_t> rgba(64 * 32 * 4);
		for (uint8_t &b : rgba) {
			seed = seed * 1664525u + 1013904223u;
			b = static_cast<uint8_t>(seed >> 24);
		}
		for (size_t i = 3; i < rgba.size(); i += 4) {
			rgba[i] = 255;
		}
		noise.AddPicture(64, 32, rgba);
		WriteBytes(tmp.Path() + "/noise" + std::to_string((k + 1) % 4), rgba);
	}
	tr.primaryWorld = &noise;
	tr.TakeScreenshot(64, 32, "screenshots/blend.tga", 4, &view);
	EXPECT_EQ(noise.offsets.size(), 4u);
	const char *mean = R"(
import sys
import numpy as np
from PIL import Image
shots = [np.fromfile(sys.argv[2] + "/noise%d" % k, dtype=np.uint8).reshape(32, 64, 4)[:, :, :3].astype(np.int32) for k in range(4)]
ref = (sum(shots) // 4).astype(np.uint8)
im = np.asarray(Image.open(sys.argv[1]).convert("RGB"))[::-1]
print(im.shape, int((im != ref).sum()))
)";
	EXPECT_EQ(PythonLines(mean, {save + "/base/screenshots/blend.tga", tmp.Path()}),
	          std::vector<std::string>{"(32, 64, 3) 0"});
	EXPECT_FALSE(r_jitter.GetBool());

	// The top-down RGBA capture of the same scene: the first row is the picture's top.
	PictureScene again;
	again.AddPicture(W, H, picture);
	tr.primaryWorld = &again;
	std::vector<uint8_t> rgba(static_cast<size_t>(W) * H * 4);
	R_CaptureTiledPixelsRGBA(W, H, &view, rgba.data());
	EXPECT_EQ(rgba[0], 0);
	EXPECT_EQ(rgba[1], (H - 1) & 255);
	EXPECT_EQ(rgba[2], 16 * ((H - 1) >> 8));
	EXPECT_EQ(rgba[3], 255);
	const size_t last = (static_cast<size_t>(H - 1) * W + W - 1) * 4;
	EXPECT_EQ(rgba[last], (W - 1) & 255);
	EXPECT_EQ(rgba[last + 1], 0);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	// A probe's depth read from the real depth buffer: the top-right quadrant cleared to 0.5, the
	// rest to 1 (nothing drawn). Rows come out from the top, depths linear along the view.
	ASSERT_TRUE(glConfig.isInitialized);
	glDepthMask(GL_TRUE);
	glDisable(GL_SCISSOR_TEST);
	glClearDepth(1.0);
	glClear(GL_DEPTH_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);
	glScissor(32, 16, 32, 16);
	glClearDepth(0.5);
	glClear(GL_DEPTH_BUFFER_BIT);
	glDisable(GL_SCISSOR_TEST);
	std::vector<float> depth(64 * 32, 7.0f);
	tr_levelshotDepthCapture.buffer = depth.data();
	tr_levelshotDepthCapture.width = 64;
	tr_levelshotDepthCapture.height = 32;
	tr_levelshotDepthCapture.captured = false;
	viewDef_s probe;
	probe.request.fovX = 90.0f;
	probe.request.fovY = 53.0f;
	probe.viewportRect = {0, 0, 63, 31, 0.0f, 1.0f};
	// The front end's projection with the near plane at 4: window depth 0.5 lies 2 * 4 / 0.999 away.
	cvarSystem->SetCVarFloat("r_znear", 4.0f);
	tr.viewDef = &probe;
	R_SetupProjection();
	tr.viewDef = nullptr;
	cvarSystem->SetCVarFloat("r_znear", 3.0f);
	viewDef_s smaller = probe;
	smaller.viewportRect = {0, 0, 31, 31, 0.0f, 1.0f};
	RB_LevelShotCaptureDepth(&smaller); // another size does not answer the request
	EXPECT_FALSE(tr_levelshotDepthCapture.captured);
	RB_LevelShotCaptureDepth(&probe);
	EXPECT_TRUE(tr_levelshotDepthCapture.captured);
	tr_levelshotDepthCapture = levelshotDepthCapture_s{};
	EXPECT_NEAR(depth[0 * 64 + 63], 8.0f / 0.999f, 1e-3f);
	EXPECT_NEAR(depth[15 * 64 + 32], 8.0f / 0.999f, 1e-3f);
	EXPECT_EQ(depth[0 * 64 + 31], -1.0f);
	EXPECT_EQ(depth[16 * 64 + 63], -1.0f);
	EXPECT_EQ(depth[31 * 64 + 0], -1.0f);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	// The frame's clear takes depth and stencil with the colour: what an earlier frame left in them
	// (depth 0.5, stencil 7 over the window) is gone after the set-buffer command.
	GLint stencilBits = 0;
	glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
	ASSERT_GT(stencilBits, 0);
	glDisable(GL_SCISSOR_TEST);
	glDepthMask(GL_TRUE);
	glStencilMask(~0u);
	glClearDepth(0.5);
	glClearStencil(7);
	glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	setBufferCommand_t setBuffer{};
	setBuffer.commandId = BECMD_SET_BUFFER;
	setBuffer.buffer = GL_BACK;
	setBuffer.next = nullptr;
	cvarSystem->SetCVarString("r_clear", "2");
	RB_ExecuteBackEndCommands(&setBuffer);
	glReadBuffer(GL_BACK);
	std::vector<float> cleared(1280 * 720, 0.0f);
	std::vector<uint8_t> stencil(1280 * 720, 0xff);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, 1280, 720, GL_DEPTH_COMPONENT, GL_FLOAT, cleared.data());
	glReadPixels(0, 0, 1280, 720, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
	EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 1.0f), 1280 * 720);
	EXPECT_EQ(std::count(stencil.begin(), stencil.end(), 0), 1280 * 720);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	tr.primaryWorld = savedWorld;
	fileSystem = savedFileSystem;
	renderSystem = savedRenderSystem;
	tr.ShutdownOpenGL();
	if (videoHeld) {
		Sys_GetRenderWindowServices()->ReleaseVideoSystem();
	}
	SDL_Quit();
}

} // namespace

TEST(DeviceBringUpScreenshotChild, Run) {
	if (std::getenv(scenarioVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the screenshot test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ScreenshotScenario();
}

TEST(DeviceBringUp, TiledScreenshotsJoinWithoutSeamsAndBlendsAverageOnTheRealContext) {
	displaytest::RunChildTest(scenarioVariable, "1", "DeviceBringUpScreenshotChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
