// The view's copies of what it has drawn, on the real context (Mesa's llvmpipe): the colour and
// depth copies read the buffer at the viewport's corner (the back end has already put the window
// offset into the viewport it set), a target that draws into the copy's own image is only marked
// copied, an empty size or a refused copy marks nothing, and the portal-sky backdrop copies the
// window rectangle under the offset viewport.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ScreenRect.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace viewcopiesdisplay {

const char viewCopiesScenario[] = "VELMOR_VIEW_COPIES_SCENARIO";
const int WIDTH = 64, HEIGHT = 48;
const int OFFSET_X = 10, OFFSET_Y = 20;

// Every window pixel tells where it is, in colour and in depth.
uint8_t VcRed(int x) { return static_cast<uint8_t>(x * 4); }
uint8_t VcGreen(int y) { return static_cast<uint8_t>(y * 5); }
float VcDepth(int x, int y) { return static_cast<float>(x + WIDTH * y + 1) / 4096.0f; }

kaScreenRect VcRect(int left, int bottom, int right, int top) {
	kaScreenRect r{};
	r.left = static_cast<int16_t>(left);
	r.bottom = static_cast<int16_t>(bottom);
	r.right = static_cast<int16_t>(right);
	r.top = static_cast<int16_t>(top);
	return r;
}

// One scissored clear a pixel: nothing of the fixed-function or program state reaches a clear.
void VcDrawWindowPattern() {
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	glReadBuffer(GL_BACK);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDepthMask(GL_TRUE);
	glEnable(GL_SCISSOR_TEST);
	for (int y = 0; y < HEIGHT; y++) {
		for (int x = 0; x < WIDTH; x++) {
			glScissor(x, y, 1, 1);
			glClearColor(VcRed(x) / 255.0f, VcGreen(y) / 255.0f, 77 / 255.0f, 1.0f);
			glClearDepth(VcDepth(x, y));
			glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		}
	}
	glDisable(GL_SCISSOR_TEST);
	ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Paints over the pattern, so that a copy skipped afterwards shows the pattern still.
void VcClearWindow() {
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDisable(GL_SCISSOR_TEST);
	glDepthMask(GL_TRUE);
	glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
	glClearDepth(1.0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::vector<uint8_t> VcReadColour(const kaImage &image) {
	std::vector<uint8_t> out(static_cast<size_t>(image.opts.width * image.opts.height * 4));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	return out;
}

std::vector<float> VcReadDepth(const kaImage &image) {
	std::vector<float> out(static_cast<size_t>(image.opts.width * image.opts.height));
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
	glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, out.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	return out;
}

// The image holds width x height pixels of the pattern starting at window (x0, y0).
void VcExpectPattern(const kaImage &image, bool depth, int x0, int y0, int width, int height, const char *what) {
	ASSERT_EQ(image.opts.width, width) << what;
	ASSERT_EQ(image.opts.height, height) << what;
	if (depth) {
		const std::vector<float> d = VcReadDepth(image);
		for (int y = 0; y < height; y++) {
			for (int x = 0; x < width; x++) {
				ASSERT_NEAR(d[static_cast<size_t>(y * width + x)], VcDepth(x0 + x, y0 + y), 1e-5f)
				    << what << " at " << x << "," << y;
			}
		}
		return;
	}
	const std::vector<uint8_t> c = VcReadColour(image);
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			const uint8_t *p = &c[static_cast<size_t>((y * width + x) * 4)];
			ASSERT_NEAR(p[0], VcRed(x0 + x), 1) << what << " at " << x << "," << y;
			ASSERT_NEAR(p[1], VcGreen(y0 + y), 1) << what << " at " << x << "," << y;
			ASSERT_NEAR(p[2], 77, 1) << what << " at " << x << "," << y;
		}
	}
}

struct vcCopyCase_t {
	const char *what;
	bool depth;
	void (*capture)(int, int);
	kaImage *image;
	uint8_t *copied;
};

void TheCopiesReadTheViewportCornerWithoutTheWindowOffset() {
	ASSERT_NE(globalImages, nullptr);
	ASSERT_NE(globalImages->currentRenderImage, nullptr);
	ASSERT_NE(globalImages->currentDepthImage, nullptr);
	viewDef_s view{};
	view.viewportRect = VcRect(5, 6, 20, 14);
	backEnd.viewDef = &view;
	backEnd.currentRenderTargets[0] = nullptr;
	tr.viewportOffset[0] = OFFSET_X;
	tr.viewportOffset[1] = OFFSET_Y;
	const vcCopyCase_t cases[] = {
	    {"colour", false, RB_CaptureCurrentRenderImage, globalImages->currentRenderImage, &backEnd.currentRenderCopied},
	    {"depth", true, RB_CaptureCurrentDepthImage, globalImages->currentDepthImage, &backEnd.currentDepthCopied},
	};
	for (const vcCopyCase_t &c : cases) {
		VcDrawWindowPattern();
		*c.copied = 0;
		c.capture(12, 9);
		EXPECT_EQ(*c.copied, 1) << c.what;
		VcExpectPattern(*c.image, c.depth, 5, 6, 12, 9, c.what);

		// No size, no copy and no mark.
		VcClearWindow();
		const int sizes[][2] = {{0, 9}, {12, 0}, {-3, 4}};
		for (const auto &size : sizes) {
			*c.copied = 0;
			c.capture(size[0], size[1]);
			EXPECT_EQ(*c.copied, 0) << c.what << " " << size[0] << "x" << size[1];
		}
		VcExpectPattern(*c.image, c.depth, 5, 6, 12, 9, c.what);

		// A copy the image refuses (it takes none into a volume) is not marked as made.
		const int32_t type = c.image->opts.textureType;
		c.image->opts.textureType = TT_3D;
		*c.copied = 0;
		c.capture(12, 9);
		c.image->opts.textureType = type;
		EXPECT_EQ(*c.copied, 0) << c.what;

		// A target that draws into the image itself: marked, nothing copied over it.
		kaRenderTexture aliased(c.depth ? nullptr : c.image, c.depth ? c.image : nullptr);
		backEnd.currentRenderTargets[0] = &aliased;
		*c.copied = 0;
		c.capture(16, 9);
		EXPECT_EQ(*c.copied, 1) << c.what;
		backEnd.currentRenderTargets[0] = nullptr;
		VcExpectPattern(*c.image, c.depth, 5, 6, 12, 9, c.what);
	}
	backEnd.currentRenderCopied = 0;
	backEnd.currentDepthCopied = 0;
	backEnd.viewDef = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void TheBackdropCopiesTheOffsetWindowRectangle() {
	VcDrawWindowPattern();
	tr.viewportOffset[0] = OFFSET_X;
	tr.viewportOffset[1] = OFFSET_Y;
	EXPECT_EQ(RB_CopyWindowToPortalSkyBackdrop(VcRect(8, 4, 7, 10)), nullptr);
	EXPECT_EQ(RB_CopyWindowToPortalSkyBackdrop(VcRect(2, 4, 7, 3)), nullptr);
	kaImage *image = RB_CopyWindowToPortalSkyBackdrop(VcRect(2, 3, 17, 12));
	ASSERT_NE(image, nullptr);
	EXPECT_STREQ(image->GetName(), "_scenePortalSkyBackdrop");
	EXPECT_EQ(globalImages->GetImage("_scenePortalSkyBackdrop"), image);
	EXPECT_EQ(image->filter, TF_LINEAR);
	EXPECT_EQ(image->repeat, TR_CLAMP);
	VcExpectPattern(*image, false, 2 + OFFSET_X, 3 + OFFSET_Y, 16, 10, "backdrop");
	// A single pixel is a rectangle too, and the same image takes it.
	EXPECT_EQ(RB_CopyWindowToPortalSkyBackdrop(VcRect(0, 0, 0, 0)), image);
	VcExpectPattern(*image, false, OFFSET_X, OFFSET_Y, 1, 1, "one pixel");
	tr.viewportOffset[0] = 0;
	tr.viewportOffset[1] = 0;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void ViewCopiesScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// The device brings up the registry; the copies' intrinsic images come with its start.
	globalImages->Init();
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	TheCopiesReadTheViewportCornerWithoutTheWindowOffset();
	TheBackdropCopiesTheOffsetWindowRectangle();
	tr.viewportOffset[0] = 0;
	tr.viewportOffset[1] = 0;
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace viewcopiesdisplay

TEST(ViewCopiesDisplayChild, Run) {
	if (std::getenv(viewcopiesdisplay::viewCopiesScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the view copies test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	viewcopiesdisplay::ViewCopiesScenario();
}

TEST(DeviceBringUp, TheViewCopiesReadTheViewportCornerAndTheBackdropTheOffsetWindow) {
	displaytest::RunChildTest(viewcopiesdisplay::viewCopiesScenario, "1", "ViewCopiesDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
