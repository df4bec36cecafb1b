// The recording layer itself: what the back end's tests rely on when they read the call list.

#include "backend/BackEndFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(RecordingGL, QueriesAnswerFromTheStateTableAndEveryCallIsRecorded) {
	recGL::Reset();
	recGLState_t &state = recGL::State();
	state.values[GL_MAX_TEXTURE_UNITS] = {8};
	state.values[GL_SCISSOR_BOX] = {0, 0, 640, 480};
	// A stored error is handed out once: the first glGetError returns GL_INVALID_ENUM and takes it
	// off the list, and the second finds the list empty and returns GL_NO_ERROR.
	state.errors = {GL_INVALID_ENUM};
	state.strings[GL_RENDERER] = "recorded";
	GLint units = -1;
	GLint box[4] = {-1, -1, -1, -1};
	GLfloat untouched = 7.0f;
	glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
	glGetIntegerv(GL_SCISSOR_BOX, box);
	glGetFloatv(GL_LINE_WIDTH, &untouched); // not in the table: left as it was
	EXPECT_EQ(units, 8);
	EXPECT_EQ(box[3], 480);
	EXPECT_EQ(untouched, 7.0f);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	EXPECT_STREQ(reinterpret_cast<const char *>(glGetString(GL_RENDERER)), "recorded");
	EXPECT_EQ(glGetString(GL_VENDOR), nullptr);
	glEnable(GL_BLEND);
	glEnable(GL_CULL_FACE);
	glDisable(GL_CULL_FACE);
	EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
	EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_FALSE);
	glOrtho(0, 640, 480, 0, 0, 1);
	EXPECT_EQ(recGL::Count("glGetIntegerv"), 2);
	// Find gives an index into the whole call list, queries included: two glGetIntegerv (0, 1),
	// glGetFloatv (2), two glGetError (3, 4) and two glGetString (5, 6) put the first glEnable at
	// 7. The search starts at its second argument, so from 8 it finds the glEnable at 8. A GL call
	// added above shifts both numbers.
	EXPECT_EQ(recGL::Find("glEnable"), 7);
	EXPECT_EQ(recGL::Find("glEnable", 8), 8);
	EXPECT_EQ(recGL::Find("glEnd"), -1);
	EXPECT_EQ(recGL::Named({"glEnable", "glDisable"}),
	          (recGLCalls{{"glEnable", {GL_BLEND}}, {"glEnable", {GL_CULL_FACE}}, {"glDisable", {GL_CULL_FACE}}}));
	// Numbers match by value whatever their type; an integer never matches a pointer.
	EXPECT_EQ(recGL::Named("glOrtho"), (recGLCalls{{"glOrtho", {0, 640, 480, 0, 0, 1}}}));
	EXPECT_NE(recGL::Named("glOrtho"), (recGLCalls{{"glOrtho", {0, 640, 480, 0, 0, 2}}}));
	EXPECT_NE(recGLValue_t(0), recGLValue_t(nullptr));
	EXPECT_EQ(recGL::Names().back(), "glOrtho");
	recGL::Clear();
	EXPECT_TRUE(recGL::Calls().empty());
	EXPECT_EQ(recGL::State().values.count(GL_MAX_TEXTURE_UNITS), 1u); // Clear keeps the table
}

TEST(RecordingGL, TheScopePointsGlewAtTheRecordersAndRestoresIt) {
	// Taken before the scope opens, so the checks after it compare with what the pointers held
	// outside, null or not.
	const PFNGLBLENDFUNCSEPARATEPROC before = glBlendFuncSeparate;
	const PFNGLACTIVETEXTUREARBPROC activeBefore = glActiveTextureARB;
	recGL::Reset();
	{
		recGLExtensionScope scope;
		ASSERT_NE(glBlendFuncSeparate, nullptr);
		glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
		glActiveTextureARB(GL_TEXTURE0_ARB + 3);
		GLuint names[2] = {0, 0};
		glGenFramebuffers(2, names);
		EXPECT_EQ(names[0], 1u);
		EXPECT_EQ(names[1], 2u);
		EXPECT_EQ(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
		glActiveTextureARB = nullptr; // a driver without the extension, restored with the rest
	}
	EXPECT_EQ(glBlendFuncSeparate, before);
	EXPECT_EQ(glActiveTextureARB, activeBefore);
	// The list was reset before the scope was entered, so index 0 also shows that pointing GLEW at
	// the recorders records no call itself.
	EXPECT_EQ(recGL::Calls()[0],
	          recGLCall_t("glBlendFuncSeparate", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}));
	// The unit was passed as GL_TEXTURE0_ARB + 3, which has the same value as GL_TEXTURE3_ARB.
	EXPECT_EQ(recGL::Calls()[1], recGLCall_t("glActiveTextureARB", {GL_TEXTURE3_ARB}));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
