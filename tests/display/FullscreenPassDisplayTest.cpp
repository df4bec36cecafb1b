// The fullscreen post-process pass on the real context (Mesa's llvmpipe): the state the beginning
// leaves reads back with glGet over a context left dirty on purpose, a gradient texture's lower-left
// region drawn through the quad lands texel for texel in the window, and the closing sequence puts
// back the projection, depth and stencil tests and front-sided culling.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace fullscreenpassdisplay {

// The parent test at the end hands this variable to a child run, and the child test skips itself
// when it is unset. The child brings up one hidden-window device, runs two checks in turn on its
// GL context, then releases images, GL and device. The first check dirties the context, opens the
// pass, reads the state back and closes the pass; the second draws a texture between the same
// opening and closing calls and compares the window's pixels. Both depend on the context and the
// image manager being up.
const char fullscreenPassScenario[] = "VELMOR_FULLSCREEN_PASS_SCENARIO";
// The texture is larger than the window both ways, so the quad may use only 640/1024 = 0.625 of
// its width and 480/512 = 0.9375 of its height. Plain 0 to 1 coordinates would shrink the whole
// texture into the window and fail the comparison.
const int WIDTH = 640, HEIGHT = 480, TEX_WIDTH = 1024, TEX_HEIGHT = 512;

// The -7 fill is a sentinel: a glGetFloatv that fails writes nothing, and the comparison then
// fails instead of passing on stale values.
std::vector<float> FpdMatrix(GLenum which) {
	std::vector<float> m(16, -7.0f);
	glGetFloatv(which, m.data());
	return m;
}

// Elements come in GL's column-major order, so a translation sits in elements 12 to 14. The array
// reference makes the compiler insist on exactly 16 expected values.
void FpdExpectMatrix(GLenum which, const float (&expected)[16], const std::string &what) {
	const std::vector<float> m = FpdMatrix(which);
	for (int i = 0; i < 16; i++) {
		EXPECT_NEAR(m[static_cast<size_t>(i)], expected[i], 1e-6f) << what << " element " << i;
	}
}

const float FPD_IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A compile error is recorded as a non-fatal failure, and the shader name is returned all the
// same.
GLuint FpdCompile(GLenum type, const char *text) {
	const GLuint shader = glCreateShader(type);
	glShaderSource(shader, 1, &text, nullptr);
	glCompileShader(shader);
	GLint ok = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
	EXPECT_EQ(ok, GL_TRUE);
	return shader;
}

// Programs of both kinds, textures, texture generation and matrices on every unit, depth, stencil
// and culling on: everything the pass must neutralise.
void FpdDirtyTheContext(GLuint &glslProgram, GLuint &arbPrograms) {
	const GLuint vs = FpdCompile(GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = ftransform(); }\n");
	const GLuint fs = FpdCompile(GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
	glslProgram = glCreateProgram();
	glAttachShader(glslProgram, vs);
	glAttachShader(glslProgram, fs);
	glLinkProgram(glslProgram);
	glUseProgram(glslProgram);
	// Fatal assertions need a function returning void, so the program names go out through the
	// reference parameters.
	ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	const char fp[] = "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";
	const char vp[] = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
	GLuint ids[2] = {0, 0};
	glGenProgramsARB(2, ids);
	arbPrograms = ids[0];
	glBindProgramARB(GL_VERTEX_PROGRAM_ARB, ids[0]);
	// The length counts program text only, so sizeof gives up one for the terminating zero.
	glProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, sizeof(vp) - 1, vp);
	glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, ids[1]);
	glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, sizeof(fp) - 1, fp);
	glEnable(GL_VERTEX_PROGRAM_ARB);
	glEnable(GL_FRAGMENT_PROGRAM_ARB);
	ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	for (int unit = 0; unit < 8; unit++) {
		GL_SelectTexture(unit);
		globalImages->whiteImage->Bind();
		glEnable(GL_TEXTURE_GEN_S);
		glEnable(GL_TEXTURE_GEN_T);
		glEnable(GL_TEXTURE_GEN_R);
		glEnable(GL_TEXTURE_GEN_Q);
		glMatrixMode(GL_TEXTURE);
		glLoadIdentity();
		// Three different factors move elements 0, 5 and 10 away from the identity, so a unit
		// whose matrix was not reset shows up.
		glScalef(2.0f, 3.0f, 4.0f);
	}
	// The loop ended on unit 7. Leaving a unit other than 0 active lets the later
	// GL_ACTIVE_TEXTURE check prove that the pass selects unit 0.
	GL_SelectTexture(5);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glTranslatef(1.0f, 2.0f, 3.0f);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	// A perspective matrix has -1 in element 11 and 0 in element 15, so it can be confused neither
	// with the pass's orthographic matrix nor with the identity.
	glFrustum(-1, 1, -1, 1, 1, 100);
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA);
	GL_Cull(CULL_BACK);
	glEnable(GL_DEPTH_TEST);
	glEnable(GL_STENCIL_TEST);
	// Scissoring starts off, so finding it enabled later proves that the pass turned it on.
	glDisable(GL_SCISSOR_TEST);
	ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void TheBeginningNeutralisesTheFixedFunctionStateAndTheEndRestoresIt() {
	ASSERT_NE(globalImages->whiteImage, nullptr);
	ASSERT_EQ(glConfig.maxTextureUnits, 16) << "the context this scenario describes";
	GLuint glslProgram = 0, arbPrograms = 0;
	FpdDirtyTheContext(glslProgram, arbPrograms);
	// Taken after the dirtying, so the closing sequence has to bring back this frustum; loading an
	// identity would not pass.
	const std::vector<float> projectionBefore = FpdMatrix(GL_PROJECTION_MATRIX);

	// Four different numbers, so a swapped origin or size shows in the scissor box.
	RB_BeginFullscreenPostProcessPass(12, 34, 300, 200);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	GLint box[4] = {-1, -1, -1, -1};
	glGetIntegerv(GL_SCISSOR_BOX, box);
	EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{12, 34, 300, 200}));
	GLint current = -1;
	glGetIntegerv(GL_CURRENT_PROGRAM, &current);
	EXPECT_EQ(current, 0);
	EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB));
	EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB));
	// Disabling a program target leaves its program bound, so the binding is checked separately
	// from the enable flag.
	for (GLenum target : {GL_VERTEX_PROGRAM_ARB, GL_FRAGMENT_PROGRAM_ARB}) {
		GLint bound = -1;
		glGetProgramivARB(target, GL_PROGRAM_BINDING_ARB, &bound);
		EXPECT_EQ(bound, 0) << target;
	}
	FpdExpectMatrix(GL_MODELVIEW_MATRIX, FPD_IDENTITY, "model-view");
	// Column-major: x becomes 2x - 1, so 0 maps to -1, 0.5 to 0 and 1 to 1, which lets a unit
	// square cover the viewport.
	const float ortho[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1}; // glOrtho(0, 1, 0, 1, -1, 1)
	FpdExpectMatrix(GL_PROJECTION_MATRIX, ortho, "projection");
	GLint value = -1;
	glGetIntegerv(GL_DEPTH_FUNC, &value);
	EXPECT_EQ(value, GL_ALWAYS);
	GLboolean depthWrites = GL_TRUE;
	glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
	EXPECT_EQ(depthWrites, GL_FALSE);
	// ONE and ZERO make the source replace the destination, unlike the alpha blend set while
	// dirtying.
	glGetIntegerv(GL_BLEND_SRC, &value);
	EXPECT_EQ(value, GL_ONE);
	glGetIntegerv(GL_BLEND_DST, &value);
	EXPECT_EQ(value, GL_ZERO);
	EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
	glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
	EXPECT_EQ(value, GL_TEXTURE0);
	GLint matrixMode = -1;
	glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
	for (int unit = 0; unit < 8; unit++) {
		const std::string what = "unit " + std::to_string(unit);
		glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
		for (GLenum gen : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q}) {
			EXPECT_FALSE(glIsEnabled(gen)) << what << " " << gen;
		}
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << what;
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP)) << what;
		FpdExpectMatrix(GL_TEXTURE_MATRIX, FPD_IDENTITY, what);
	}
	// The loop left unit 7 active. Unit 0 goes back so that the closing sequence starts from the
	// state the beginning left.
	glActiveTexture(GL_TEXTURE0);
	glMatrixMode(static_cast<GLenum>(matrixMode));
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	RB_EndFullscreenPostProcessPass(-1);
	// One pop too many would raise GL_STACK_UNDERFLOW here; a missing pop shows in the projection
	// comparison below.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the pop matched the push";
	const std::vector<float> projectionAfter = FpdMatrix(GL_PROJECTION_MATRIX);
	for (size_t i = 0; i < 16; i++) {
		EXPECT_NEAR(projectionAfter[i], projectionBefore[i], 1e-6f) << "projection element " << i;
	}
	glGetIntegerv(GL_MATRIX_MODE, &value);
	EXPECT_EQ(value, GL_MODELVIEW);
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
	glGetIntegerv(GL_CULL_FACE_MODE, &value);
	// Culling was CULL_BACK before the pass, so this shows a fixed closing state, not a restored
	// one.
	EXPECT_EQ(value, GL_FRONT); // front-sided, in a view that is not mirrored
	// The renderer's own record has to agree with what GL reports.
	EXPECT_EQ(backEnd.faceCulling, CULL_FRONT);

	glDeleteProgram(glslProgram);
	GLuint ids[2] = {arbPrograms, arbPrograms + 1};
	glDeleteProgramsARB(2, ids);
}

// Every texel tells where it is.
uint8_t FpdTexel(int x, int y, int channel) {
	// Red and green hold the low bytes, blue the high bits. Texel (600, 300) gives 600 & 255 = 88,
	// 300 & 255 = 44 and (2 << 5) | (1 << 3) | 5 = 77. No two texels of the 1024 by 512 texture
	// share a colour.
	switch (channel) {
		case 0:
			return static_cast<uint8_t>(x & 255);
		case 1:
			return static_cast<uint8_t>(y & 255);
		case 2:
			return static_cast<uint8_t>(((x >> 8) << 5) | ((y >> 8) << 3) | 5);
		default:
			return 255;
	}
}

void TheQuadCopiesTheLowerLeftRegionTexelForTexel() {
	std::vector<uint8_t> gradient(static_cast<size_t>(TEX_WIDTH * TEX_HEIGHT * 4));
	for (int y = 0; y < TEX_HEIGHT; y++) {
		for (int x = 0; x < TEX_WIDTH; x++) {
			for (int c = 0; c < 4; c++) {
				// Row 0 is the bottom row both for glTexImage2D and for glReadPixels, so the
				// comparison needs no flip.
				gradient[static_cast<size_t>((y * TEX_WIDTH + x) * 4 + c)] = FpdTexel(x, y, c);
			}
		}
	}
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	glReadBuffer(GL_BACK);
	glViewport(0, 0, WIDTH, HEIGHT);
	// glClear obeys the scissor box, and the first check used one of 300 by 200, so it is off
	// while the whole window is cleared.
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	// Blue is at least 5 in every texel, so a pixel the quad missed stays 0 and is caught.
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	RB_BeginFullscreenPostProcessPass(0, 0, WIDTH, HEIGHT);
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, TEX_WIDTH, TEX_HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, gradient.data());
	// The texture has one level only; the default minifying filter wants mipmaps and would leave
	// it incomplete. Nearest sampling also keeps neighbouring texels from mixing.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	// Modulate multiplies the texel by the current colour, so an exact copy also requires the quad
	// to be drawn in white.
	glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
	glEnable(GL_TEXTURE_2D);
	// Pixel 10 has its centre at 10.5/640 of the quad; times 0.625 that is 10.5/1024, the centre
	// of texel 10.
	RB_DrawFullscreenPostProcessQuad(WIDTH, HEIGHT, TEX_WIDTH, TEX_HEIGHT);
	glDisable(GL_TEXTURE_2D);
	glBindTexture(GL_TEXTURE_2D, 0);
	glDeleteTextures(1, &texture);
	RB_EndFullscreenPostProcessPass(0);
	ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	std::vector<uint8_t> window(static_cast<size_t>(WIDTH * HEIGHT * 4));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, window.data());
	// Both outer loops stop once five mismatches are recorded. The channel loop finishes its
	// pixel, so at most seven are printed.
	int wrong = 0;
	for (int y = 0; y < HEIGHT && wrong < 5; y++) {
		for (int x = 0; x < WIDTH && wrong < 5; x++) {
			// Alpha is left out, since what it reads back depends on the window's pixel format.
			for (int c = 0; c < 3; c++) {
				const int got = window[static_cast<size_t>((y * WIDTH + x) * 4 + c)];
				if (got != FpdTexel(x, y, c)) {
					ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got << " is not "
					              << static_cast<int>(FpdTexel(x, y, c));
					wrong++;
				}
			}
		}
	}
}

void FullscreenPassScenario() {
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarInteger("r_windowWidth", WIDTH);
	cvarSystem->SetCVarInteger("r_windowHeight", HEIGHT);
	cvarSystem->SetCVarBool("r_hiddenWindow", true);
	// The result is kept for ReleaseSmallDevice at the end.
	const bool videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
	char error[256] = {};
	ASSERT_TRUE(R_InitRendererDevice(false, false, error, sizeof(error))) << error;
	globalImages->Init();
	// Errors left by bring-up would be blamed on the first check. The cap ends the loop even if GL
	// keeps reporting errors.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	TheBeginningNeutralisesTheFixedFunctionStateAndTheEndRestoresIt();
	TheQuadCopiesTheLowerLeftRegionTexelForTexel();
	// Images go while the context that owns their textures still exists.
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace fullscreenpassdisplay

TEST(FullscreenPassDisplayChild, Run) {
	if (std::getenv(fullscreenpassdisplay::fullscreenPassScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the fullscreen pass test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	fullscreenpassdisplay::FullscreenPassScenario();
}

TEST(DeviceBringUp, TheFullscreenPassNeutralisesTheStateAndMapsTheTextureOneTexelPerPixel) {
	// The last argument must match the suite and name of the child test above, so rename them
	// together. The child only looks at whether the variable is set, not at its value.
	displaytest::RunChildTest(fullscreenpassdisplay::fullscreenPassScenario, "1", "FullscreenPassDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
