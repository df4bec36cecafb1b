// The full-view lighting quads on the real context (Mesa's llvmpipe) in the window: the forced
// ambient turns each pixel into dst + v x (1 - dst), the light scale of 2 doubles it (saturating at
// 255), both only inside the view's scissor.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/view/ClassicLighting.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Paints coloured bands into a small window, runs one lighting pass at a time over them and
// compares the colour channels read back before and after with a formula for that pass. The
// DeviceBringUp test starts the child test with this variable, and the child skips itself when the
// variable is absent, so the GL work runs only where it is set. The passes take their input from
// the shared backEnd and tr globals, which the scenario sets before the first pass.
const char lightingScenario[] = "VELMOR_CLASSIC_LIGHTING_SCENARIO";
const int LW = 64, LH = 48, LBANDS = 8;

// Eight vertical bands of distinct colours, dark to bright and mixed, cleared exactly.
void LightingFillBands() {
	RB_SetDefaultGLState();
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	// glClear honours the scissor, so each clear below paints one band 8 pixels wide.
	glEnable(GL_SCISSOR_TEST);
	for (int b = 0; b < LBANDS; b++) {
		glScissor(b * (LW / LBANDS), 0, LW / LBANDS, LH);
		// Whole numbers over 255 land on exact 8-bit values: band 3 becomes (108, 165, 35), its
		// blue being 291 - 256.
		glClearColor(b * 36 / 255.0f, (255 - b * 30) / 255.0f, ((b * 97) % 256) / 255.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	glScissor(0, 0, LW, LH);
}

std::vector<uint8_t> LightingReadWindow() {
	std::vector<uint8_t> rgba(static_cast<size_t>(LW) * LH * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, LW, LH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	return rgba;
}

struct lightingCase_t {
	const char *name;
	void (*pass)();
	int (*expected)(int dst);
};

void LightingScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	globalImages->Init();
	// Errors left by start-up must not count against the passes. The bound of 64 ends the loop
	// even if errors keep coming.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	// An sRGB conversion would bend the results away from the linear formulas below.
	ASSERT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));

	viewDef_s view;
	view.viewportRect.right = LW - 1;
	view.viewportRect.top = LH - 1;
	// The scissor leaves the left band and the top rows out.
	view.clipRect.left = LW / LBANDS;
	view.clipRect.right = LW - 1;
	// The edge is inclusive: row 39 is still inside, rows 40 to 47 stay out.
	view.clipRect.top = LH - 9;
	tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
	backEnd = rbBackEndState_t{};
	backEnd.viewDef = &view;
	backEnd.forceGlState = 1;
	cvarSystem->SetCVarBool("r_useScissor", true);

	// For a channel of 108, ambient 0.5 gives 181.5, rounded to 182, ambient 0.2 gives 137, and
	// the scale gives 216. A channel of 165 doubles to 330 and is held at 255.
	const lightingCase_t cases[] = {
	    {"forced ambient 0.5", [] { RB_STD_ForceAmbient(0.5f); },
	     [](int dst) { return static_cast<int>(std::lround(dst + 0.5 * (255 - dst))); }},
	    {"forced ambient 0.2", [] { RB_STD_ForceAmbient(0.2f); },
	     [](int dst) { return static_cast<int>(std::lround(dst + 0.2 * (255 - dst))); }},
	    {"light scale 2",
	     [] {
		     backEnd.overBright = 2.0f;
		     RB_STD_LightScale();
	     },
	     [](int dst) { return std::min(255, 2 * dst); }},
	};
	for (const lightingCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		LightingFillBands();
		const std::vector<uint8_t> before = LightingReadWindow();
		glMatrixMode(GL_MODELVIEW);
		c.pass();
		const std::vector<uint8_t> after = LightingReadWindow();
		int wrong = 0, outside = 0;
		for (int y = 0; y < LH; y++) {
			for (int x = 0; x < LW; x++) {
				// Two tests are enough because the clip rectangle reaches the right and bottom
				// edges of the window.
				const bool inside = x >= view.clipRect.left && y <= view.clipRect.top;
				for (int k = 0; k < 3; k++) {
					const size_t i = (static_cast<size_t>(y) * LW + x) * 4 + k;
					const int want = inside ? c.expected(before[i]) : before[i];
					if (std::abs(after[i] - want) > 1) {
						if (wrong++ < 5) {
							ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << int(before[i])
							              << " became " << int(after[i]) << ", not " << want;
						}
					}
					// No slack of one here: a pixel outside the scissor has to keep its exact
					// value.
					outside += !inside && after[i] != before[i];
				}
			}
		}
		EXPECT_EQ(wrong, 0);
		EXPECT_EQ(outside, 0);
		EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
		EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}

	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	// The view is a local, so the pointer to it is dropped before the function returns.
	backEnd = rbBackEndState_t{};
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(ClassicLightingDisplayChild, Run) {
	if (std::getenv(lightingScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the classic lighting display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	LightingScenario();
}

TEST(DeviceBringUp, TheForcedAmbientAndTheLightScaleBlendTheWindowInsideTheViewsScissor) {
	displaytest::RunChildTest(lightingScenario, "lighting", "ClassicLightingDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
