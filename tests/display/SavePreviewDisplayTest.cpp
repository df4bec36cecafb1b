// The save-game preview's readback on llvmpipe: the pixels handed over after the present are the
// back buffer the present showed, row for row from the bottom.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/SavePreview.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char savePreviewScenario[] = "VELMOR_SAVE_PREVIEW_SCENARIO";

// Four bands of colour across and one bar up the left side, so a flipped or swapped read differs.
void SpdDrawBands(int width, int height) {
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);
	const float colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.25f, 0.5f, 0.75f}};
	for (int band = 0; band < 4; band++) {
		glScissor(0, band * height / 4, width, height / 8);
		glClearColor(colours[band][0], colours[band][1], colours[band][2], 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	glScissor(0, 0, width / 5, height);
	glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glDisable(GL_SCISSOR_TEST);
}

void SavePreviewScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	const int width = glConfig.windowWidth, height = glConfig.windowHeight;
	ASSERT_GT(width, 0);
	ASSERT_GT(height, 0);

	SpdDrawBands(width, height);
	std::vector<uint8_t> expected(static_cast<size_t>(width) * height * 4, 0);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, expected.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);

	ASSERT_TRUE(RB_RequestSavePreview());
	const uint8_t *pixels = nullptr;
	int w = 0, h = 0;
	bool flipRows = true, swapRedBlue = true;
	EXPECT_EQ(RB_PollSavePreview(pixels, w, h, flipRows, swapRedBlue), 0); // not presented yet
	RB_SwapBuffers(nullptr);
	EXPECT_EQ(RB_SavePreviewState(), 2);
	// The fence has signalled by the first poll after the present.
	ASSERT_EQ(RB_PollSavePreview(pixels, w, h, flipRows, swapRedBlue), 1);
	EXPECT_EQ(w, width);
	EXPECT_EQ(h, height);
	EXPECT_FALSE(flipRows);
	EXPECT_FALSE(swapRedBlue);
	ASSERT_NE(pixels, nullptr);
	EXPECT_EQ(std::memcmp(pixels, expected.data(), expected.size()), 0);
	// The bands and the bar are there, the bottom row first.
	EXPECT_EQ(pixels[0], 255);
	EXPECT_EQ(pixels[1], 255);
	EXPECT_EQ(pixels[2], 255);
	const uint8_t *bottomRight = pixels + (width - 1) * 4;
	EXPECT_EQ(bottomRight[0], 255);
	EXPECT_EQ(bottomRight[1], 0);
	EXPECT_EQ(bottomRight[2], 0);
	RB_ReleaseSavePreview();
	EXPECT_EQ(RB_SavePreviewState(), 0);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	backEnd = rbBackEndState_t{};
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(SavePreviewDisplayChild, Run) {
	if (std::getenv(savePreviewScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the save preview display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	SavePreviewScenario();
}

TEST(DeviceBringUp, TheSavePreviewIsReadyAtTheFirstPollAfterThePresentAndEqualsTheBackBuffer) {
	displaytest::RunChildTest(savePreviewScenario, "preview", "SavePreviewDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
