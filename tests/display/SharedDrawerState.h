#pragma once

// The GL state a shared domain drawer leaves after a root view, read back by glGet.

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace sharedDrawerState {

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

} // namespace sharedDrawerState
