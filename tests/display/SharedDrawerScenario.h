#pragma once

// What the shared domain drawers' display scenarios share: the small device with the image
// manager, default GL state and frame data they draw with, and the GL state a drawer leaves after a
// root view, read back by glGet.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "display/DisplayChild.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"

namespace sharedDrawerScenario {

// False with the reason in error when the device does not come up.
inline bool BringUp(bool &videoHeld, char *error, int errorSize, int width, int height) {
	if (!displaytest::BringUpSmallDevice(videoHeld, error, errorSize, width, height)) {
		return false;
	}
	globalImages->Init();
	RB_SetDefaultGLState();
	R_InitFrameData();
	kaSIMD::InitProcessor("test", true);
	return true;
}

inline void Release(bool videoHeld) {
	backEnd.viewDef = nullptr;
	R_ShutdownFrameData();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

inline void ExpectRootViewState() {
	EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE));
	EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	GLint active = 0, env = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
	EXPECT_EQ(active, GL_TEXTURE0);
	EXPECT_EQ(env, GL_MODULATE);
	EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)); // unit 0 textures nothing
	float matrix[16];
	glGetFloatv(GL_TEXTURE_MATRIX, matrix);
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(matrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
	}
}

} // namespace sharedDrawerScenario
