// The server's OpenGL 1.1 bodies and GLEW loader: constant answers that send the renderer down its
// deviceless path, and outputs left as the caller had them.

// GLEW's header declares the same OpenGL 1.1 functions, and a unity unit may hold tests that need it
// included before any other GL header.
#include <GL/glew.h>

#include <cstring>

#include <gtest/gtest.h>

namespace VELMOR_FILE_SCOPE {

extern "C" void *Velmor_GlewGetProcAddress(const char *name);
extern "C" void (*glXGetProcAddressARB(const unsigned char *name))();
extern "C" int glXQueryVersion(void *display, int *major, int *minor);
extern "C" const char *glXGetClientString(void *display, int name);

namespace {

TEST(NullGLTest, StringsAreEmptyButNeverNullAndTheExtensionsAreTheFour) {
	for (GLenum name : {GLenum(GL_VENDOR), GLenum(GL_RENDERER), GLenum(GL_VERSION), GLenum(0x8B8C), GLenum(0)}) {
		const GLubyte *text = glGetString(name);
		ASSERT_NE(text, nullptr) << name;
		EXPECT_EQ(text[0], 0) << name;
	}
	EXPECT_STREQ(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)),
	             "GL_ARB_multitexture GL_ARB_texture_env_combine GL_ARB_texture_cube_map GL_ARB_texture_env_dot3");
}

TEST(NullGLTest, IntegerQueriesAnswerTheTwoLimitsAndZeroElsewhere) {
	struct {
		GLenum pname;
		GLint expected;
	} cases[] = {{GL_MAX_TEXTURE_SIZE, 1024}, {0x84E2, 2}, {GL_RED_BITS, 0}, {GL_DEPTH_BITS, 0}, {0xFFFF, 0}};
	for (const auto &c : cases) {
		GLint value = -7;
		glGetIntegerv(c.pname, &value);
		EXPECT_EQ(value, c.expected) << c.pname;
	}
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, nullptr); // a null output is not written
}

TEST(NullGLTest, OtherOutputsStayUntouchedAndPredicatesAnswerNo) {
	GLfloat floats[4] = {1.5f, 2.5f, 3.5f, 4.5f};
	glGetFloatv(GL_MAX_TEXTURE_SIZE, floats);
	EXPECT_EQ(floats[0], 1.5f);
	GLuint names[3] = {7, 8, 9};
	glGenTextures(3, names);
	EXPECT_EQ(names[0], 7u);
	EXPECT_EQ(names[2], 9u);
	GLboolean booleans[2] = {GL_TRUE, GL_TRUE};
	glGetBooleanv(GL_DEPTH_TEST, booleans);
	EXPECT_EQ(booleans[0], GL_TRUE);
	GLint level = 5;
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level);
	EXPECT_EQ(level, 5);
	GLboolean residences[2] = {GL_TRUE, GL_TRUE};
	EXPECT_EQ(glAreTexturesResident(2, names, residences), GL_FALSE);
	EXPECT_EQ(residences[0], GL_TRUE);
	EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
	EXPECT_EQ(glIsList(1), GL_FALSE);
	EXPECT_EQ(glIsTexture(1), GL_FALSE);
	EXPECT_EQ(glGenLists(4), 0u);
	EXPECT_EQ(glRenderMode(GL_RENDER), 0);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(NullGLTest, NothingResolvesAndThereIsNoGLX) {
	for (const char *name : {"glActiveTexture", "glGetStringi", "glGetString", "glXGetCurrentDisplay", ""}) {
		EXPECT_EQ(Velmor_GlewGetProcAddress(name), nullptr) << name;
		EXPECT_EQ(glXGetProcAddressARB(reinterpret_cast<const unsigned char *>(name)), nullptr) << name;
	}
	int major = -1;
	int minor = -1;
	EXPECT_EQ(glXQueryVersion(nullptr, &major, &minor), 0);
	EXPECT_EQ(major, -1);
	EXPECT_EQ(glXGetClientString(nullptr, 3), nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
