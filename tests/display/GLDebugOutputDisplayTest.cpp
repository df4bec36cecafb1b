// GL debug output and object labels on Mesa's llvmpipe: a debug context (r_glDebugContext 1) brings
// the driver's own messages to the flush, with their scope when output is synchronous; a plain
// context registers nothing; labels read back from GL.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Two parent tests start the same child test with "debug" or "plain" in this variable, and the
// value picks the kind of context brought up. The debug run checks asynchronous messages, then
// synchronous scope tags, then labels, all on one device and in that order. Messages are observed
// through the fake common's captured text, which the flush helper empties before each flush. GL's
// error flags are separate from that text, so they are drained after each deliberate error.
const char debugOutputScenario[] = "VELMOR_GL_DEBUG_OUTPUT_SCENARIO";

// Points into the child test's local fake: set before a scenario starts and cleared after it. The
// helpers use it without a null check, so they work only in between.
FakeCommon *dbgFake = nullptr;

// No newline here, because the synchronous form continues with a suffix.
const char enabledLine[] = "OpenGL debug output callback enabled";

// Mesa's own text for the error.
std::string ErrorLine(const std::string &scope) {
	// The text names the call and its argument, so a check that expects this line has to raise its
	// error with glEnable(0xdead).
	return "GL debug callback [source=api type=error severity=high id=1 scope='" + scope +
	       "'] GL_INVALID_ENUM in glEnable(0xdead)\n";
}

void DrainGLErrors() {
	// Each glGetError call clears one flag, hence the loop; the cap ends it if errors never stop.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
}

// What the next flush prints.
std::string Flush() {
	dbgFake->Clear();
	R_GLDebugOutput_FlushMessages();
	return dbgFake->Output();
}

size_t Count(const std::string &text, const std::string &what) {
	size_t n = 0;
	// The search resumes one character after each hit, so overlapping matches count: "aa" occurs
	// twice in "aaa".
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

std::string LabelOf(GLenum identifier, GLuint name) {
	char label[512] = {};
	GLsizei length = 0;
	// The returned length excludes the terminating zero, and 512 bytes is more than the 256 limit
	// checked below, so the read itself cuts nothing.
	glGetObjectLabel(identifier, name, sizeof(label), &length, label);
	return std::string(label, static_cast<size_t>(length));
}

GLint Integer(GLenum name) {
	// A query that GL rejects writes nothing, so -1 marks a failure.
	GLint value = -1;
	glGetIntegerv(name, &value);
	return value;
}

void DriverMessagesReachTheFlush() {
	Flush(); // whatever bring-up left
	glEnable(0xdead);
	EXPECT_EQ(Flush(), ErrorLine(""));
	DrainGLErrors();

	// Without synchronous output a scope tags nothing.
	{
		kaGLDebugScope probe("probe", 0);
		glEnable(0xdead);
	}
	EXPECT_EQ(Flush(), ErrorLine(""));
	DrainGLErrors();

	// One more than the queue holds: 64 messages come out and the 65th appears only in the dropped
	// count. The empty flush afterwards shows that both the queue and the count were reset.
	for (int i = 0; i < 65; i++) {
		glEnable(0xdead);
	}
	const std::string out = Flush();
	EXPECT_EQ(Count(out, ErrorLine("")), 64u) << out;
	EXPECT_EQ(Count(out, "GL debug output dropped 1 queued messages\n"), 1u) << out;
	EXPECT_EQ(Flush(), "");
	DrainGLErrors();

	// Let the driver deliver notifications: the callback still keeps them out of the queue.
	glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr, GL_TRUE);
	glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 42, GL_DEBUG_SEVERITY_NOTIFICATION, -1,
	                     "note");
	{
		kaGLDebugScope group("group", 3); // its push and pop are notifications too
	}
	glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 43, GL_DEBUG_SEVERITY_MEDIUM, -1,
	                     "medium");
	// The whole text is compared, so a leaked "note" or a group push or pop would fail here.
	EXPECT_EQ(Flush(), "GL debug callback [source=app type=marker severity=medium id=43 scope=''] medium\n");
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void SynchronousOutputTagsTheScope() {
	// Set before the second init call on the live context, whose enabled line then carries the
	// suffix.
	cvarSystem->SetCVarBool("r_glDebugSynchronous", true);
	dbgFake->Clear();
	R_GLDebugOutput_Init();
	EXPECT_EQ(dbgFake->Output(), std::string(enabledLine) + " (synchronous)\n");
	ASSERT_TRUE(R_GLDebugOutput_Registered());
	EXPECT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS));
	{
		kaGLDebugScope probe("probe", 0);
		glEnable(0xdead);
	}
	glEnable(0xdead);
	// In synchronous mode the driver calls back inside the failing GL call, while the scope is
	// still open, so the first error carries "probe". The second comes after the scope closed and
	// has no tag.
	EXPECT_EQ(Flush(), ErrorLine("probe") + ErrorLine(""));
	DrainGLErrors();
	cvarSystem->SetCVarBool("r_glDebugSynchronous", false);
}

void LabelsReadBack() {
	GLint maxLength = 0;
	glGetIntegerv(GL_MAX_LABEL_LENGTH, &maxLength);
	// The limit includes the terminating zero, so the longest label is 255 characters and the
	// 300-character one below must be cut to that.
	EXPECT_EQ(maxLength, 256);
	GLuint texture = 0;
	glGenTextures(1, &texture);
	R_GLDebug_LabelTexture(texture, "never bound"); // not a texture yet: nothing
	EXPECT_EQ(Flush(), "");
	// A generated name becomes a texture object at its first bind and stays one after unbinding,
	// so it can now be labelled.
	glBindTexture(GL_TEXTURE_2D, texture);
	glBindTexture(GL_TEXTURE_2D, 0);
	const std::string label300(300, 'L');
	R_GLDebug_LabelTexture(texture, label300.c_str());
	EXPECT_EQ(LabelOf(GL_TEXTURE, texture), label300.substr(0, 255));

	// Read and draw bindings differ; labelling a generated, never-bound framebuffer keeps both.
	GLuint framebuffers[3] = {};
	glGenFramebuffers(3, framebuffers);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
	ASSERT_FALSE(glIsFramebuffer(framebuffers[2]));
	R_GLDebug_LabelFramebuffer(framebuffers[2], "late target");
	EXPECT_EQ(LabelOf(GL_FRAMEBUFFER, framebuffers[2]), "late target");
	// Two different framebuffers are bound, so putting back just one of them through
	// GL_FRAMEBUFFER, which sets both targets, would fail one of these checks.
	EXPECT_EQ(Integer(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(framebuffers[0]));
	EXPECT_EQ(Integer(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(framebuffers[1]));
	R_GLDebug_LabelFramebuffer(framebuffers[0], "bound target");
	EXPECT_EQ(LabelOf(GL_FRAMEBUFFER, framebuffers[0]), "bound target");
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDeleteFramebuffers(3, framebuffers);

	GLuint arrays[2] = {};
	glGenVertexArrays(2, arrays);
	glBindVertexArray(arrays[0]);
	// This array has never been bound, so like the third framebuffer it is only a reserved name;
	// the binding check shows that arrays[0] stays current.
	R_GLDebug_LabelVertexArray(arrays[1], "late array");
	EXPECT_EQ(LabelOf(GL_VERTEX_ARRAY, arrays[1]), "late array");
	EXPECT_EQ(Integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(arrays[0]));
	glBindVertexArray(0);
	glDeleteVertexArrays(2, arrays);

	GLuint buffer = 0;
	glGenBuffers(1, &buffer);
	glBindBuffer(GL_ARRAY_BUFFER, buffer);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	R_GLDebug_LabelBuffer(buffer, "vertices");
	EXPECT_EQ(LabelOf(GL_BUFFER, buffer), "vertices");
	glDeleteBuffers(1, &buffer);
	glDeleteTextures(1, &texture);
	// None of it raised a GL error.
	EXPECT_EQ(Flush(), "");
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void DebugContextScenario() {
	bool videoHeld = false;
	char error[256] = {};
	// Has to precede bring-up, since a debug context is requested when the context is created.
	cvarSystem->SetCVarBool("r_glDebugContext", true);
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// The newline right after the text rules out the synchronous form.
	EXPECT_NE(dbgFake->Output().find(std::string(enabledLine) + "\n"), std::string::npos) << dbgFake->Output();
	EXPECT_EQ(Integer(GL_CONTEXT_FLAGS) & GL_CONTEXT_FLAG_DEBUG_BIT, GL_CONTEXT_FLAG_DEBUG_BIT);
	ASSERT_TRUE(R_GLDebugOutput_Registered());
	EXPECT_TRUE(R_GLDebugOutput_Available());
	// This goes first because it expects empty scope tags, which the synchronous step would fill
	// in.
	DriverMessagesReachTheFlush();
	SynchronousOutputTagsTheScope();
	LabelsReadBack();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	// Shutting down GL must also drop the registration.
	EXPECT_FALSE(R_GLDebugOutput_Registered());
	displaytest::ReleaseSmallDevice(videoHeld);
}

void PlainContextScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// Only the common start of the message is searched for, so any line beginning that way fails
	// the check.
	EXPECT_EQ(dbgFake->Output().find("OpenGL debug output callback"), std::string::npos) << dbgFake->Output();
	EXPECT_EQ(Integer(GL_CONTEXT_FLAGS) & GL_CONTEXT_FLAG_DEBUG_BIT, 0);
	EXPECT_FALSE(R_GLDebugOutput_Registered());
	// Starts non-null so that a query writing nothing cannot pass for "no callback".
	void *callback = reinterpret_cast<void *>(1);
	glGetPointerv(GL_DEBUG_CALLBACK_FUNCTION, &callback);
	EXPECT_EQ(callback, nullptr);
	// The call still sets GL's error flag, which is drained below, but no message may reach the
	// flush.
	glEnable(0xdead);
	EXPECT_EQ(Flush(), "");
	DrainGLErrors();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DeviceBringUpGLDebugOutputChild, Run) {
	const char *scenario = std::getenv(debugOutputScenario);
	if (scenario == nullptr) {
		GTEST_SKIP() << "runs only as the child of the debug output tests";
	}
	ScopedFakeCommon common;
	dbgFake = &common.fake;
	ScopedConsoleSystems console;
	// Any value other than "debug" runs the plain scenario.
	if (std::string(scenario) == "debug") {
		DebugContextScenario();
	} else {
		PlainContextScenario();
	}
	dbgFake = nullptr;
}

TEST(DeviceBringUp, ADebugContextBringsDriverMessagesToTheFlushAndLabelsReadBack) {
	// The value must be exactly the string the child compares with, and the last argument must
	// match the child's suite and test name.
	displaytest::RunChildTest(debugOutputScenario, "debug", "DeviceBringUpGLDebugOutputChild.Run");
}

TEST(DeviceBringUp, APlainContextRegistersNoDebugCallback) {
	displaytest::RunChildTest(debugOutputScenario, "plain", "DeviceBringUpGLDebugOutputChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
