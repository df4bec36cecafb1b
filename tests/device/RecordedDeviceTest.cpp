// Bring-up against recorded driver answers: this program defines the GL entry points, the loader
// GLEW resolves through and the window layer itself, so a driver that lacks a string, reports an
// odd pixel format or queues errors can be replayed without one.

#include <GL/gl.h>
#include <GL/glext.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "platform/RenderWindowServices.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomainLocal.h"
#include "renderer/classic/domains/specialframe/ClassicSpecialFrameDomain.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace {

struct recordedDriver_t {
	bool hasVendor = true;
	bool hasVersion = true;
	bool hasLegacyExtensions = true;
	std::string vendor = "Recorded";
	std::string renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
	std::string version = "4.5 (Compatibility Profile) Mesa 22.3.6";
	std::string glsl = "4.50";
	std::vector<std::string> extensions;
	std::string legacyExtensions;
	std::map<GLenum, GLint> integers;
	std::vector<GLenum> errors;
};
recordedDriver_t driver;

const std::vector<std::string> compatibilityExtensions = {
    "GL_ARB_multitexture",        "GL_ARB_texture_env_combine", "GL_ARB_texture_cube_map",
    "GL_ARB_texture_env_dot3",    "GL_ARB_texture_env_add",     "GL_ARB_vertex_program",
    "GL_ARB_fragment_program",    "GL_ARB_shader_objects",      "GL_ARB_vertex_shader",
    "GL_ARB_fragment_shader",     "GL_ARB_shading_language_100", "GL_EXT_texture_compression_s3tc",
    "GL_ARB_vertex_buffer_object", "GL_EXT_stencil_wrap",       "GL_ARB_texture_compression_bptc"};

void UseCompatibilityDriver() {
	driver = recordedDriver_t{};
	driver.extensions = compatibilityExtensions;
	for (const std::string &name : driver.extensions) {
		driver.legacyExtensions += (driver.legacyExtensions.empty() ? "" : " ") + name;
	}
	driver.integers = {{GL_RED_BITS, 8},
	                   {GL_GREEN_BITS, 8},
	                   {GL_BLUE_BITS, 8},
	                   {GL_ALPHA_BITS, 8},
	                   {GL_DEPTH_BITS, 24},
	                   {GL_STENCIL_BITS, 8},
	                   {GL_MAX_TEXTURE_SIZE, 16384},
	                   {GL_MAX_TEXTURE_COORDS, 8},
	                   {GL_MAX_TEXTURE_IMAGE_UNITS, 32},
	                   {GL_MAX_DRAW_BUFFERS, 8},
	                   {GL_MAX_COLOR_ATTACHMENTS, 8},
	                   {GL_MAJOR_VERSION, 4},
	                   {GL_MINOR_VERSION, 5},
	                   {GL_CONTEXT_PROFILE_MASK, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT},
	                   {GL_NUM_EXTENSIONS, static_cast<GLint>(compatibilityExtensions.size())}};
}

void UseCoreDriver() {
	UseCompatibilityDriver();
	driver.version = "4.5 (Core Profile) Mesa 22.3.6";
	driver.hasLegacyExtensions = false;
	driver.extensions = {"GL_ARB_vertex_buffer_object", "GL_EXT_texture_compression_s3tc"};
	driver.integers[GL_CONTEXT_PROFILE_MASK] = GL_CONTEXT_CORE_PROFILE_BIT;
	driver.integers[GL_NUM_EXTENSIONS] = static_cast<GLint>(driver.extensions.size());
	driver.integers[GL_MAX_TEXTURE_IMAGE_UNITS] = 16;
}

const GLubyte *APIENTRY RecordedGetStringi(GLenum name, GLuint index) {
	if (name != GL_EXTENSIONS || index >= driver.extensions.size()) {
		return nullptr;
	}
	return reinterpret_cast<const GLubyte *>(driver.extensions[index].c_str());
}

// The ARB program table loads its built-in program at every bring-up; the recorded driver takes it.
void APIENTRY RecordedBindProgram(GLenum, GLuint) {}
void APIENTRY RecordedProgramString(GLenum, GLenum, GLsizei, const void *) {}
// GPU skinning builds its compute program at bring-up; the recorded driver makes no shaders, so
// that back end stays unavailable.
GLuint APIENTRY RecordedCreateShader(GLenum) {
	return 0;
}

// Nor vertex arrays: the modern executor ends its start-up as "object-create-failed".
void APIENTRY RecordedGenVertexArrays(GLsizei n, GLuint *names) {
	for (GLsizei i = 0; i < n; i++) {
		names[i] = 0;
	}
}

// The vertex cache makes its two frame buffers at every bring-up; the recorded driver names them.
GLuint recordedBufferNames = 0;
void APIENTRY RecordedGenBuffers(GLsizei n, GLuint *names) {
	for (GLsizei i = 0; i < n; i++) {
		names[i] = ++recordedBufferNames;
	}
}
void APIENTRY RecordedBindBuffer(GLenum, GLuint) {}
// The upload manager reads back the size it gave its frame buffers, and deletes them at shutdown.
GLsizeiptr recordedBufferSize = 0;
void APIENTRY RecordedBufferData(GLenum, GLsizeiptr size, const void *, GLenum) {
	recordedBufferSize = size;
}
void APIENTRY RecordedGetBufferParameteriv(GLenum, GLenum pname, GLint *value) {
	*value = pname == GL_BUFFER_SIZE ? GLint(recordedBufferSize) : 0;
}
void APIENTRY RecordedDeleteBuffers(GLsizei, const GLuint *) {}
// Clustered lighting labels the buffers it makes at start-up, after asking whether they are buffers.
GLboolean APIENTRY RecordedIsBuffer(GLuint name) {
	return name != 0 && name <= recordedBufferNames ? GL_TRUE : GL_FALSE;
}
void APIENTRY RecordedObjectLabel(GLenum, GLuint, GLsizei, const GLchar *) {}
// Its persistent frame buffers share one block: nothing is drawn from them here.
std::vector<char> recordedMapping;
void APIENTRY RecordedBufferStorage(GLenum, GLsizeiptr size, const void *, GLbitfield) {
	recordedBufferSize = size;
}
void *APIENTRY RecordedMapBufferRange(GLenum, GLintptr, GLsizeiptr length, GLbitfield) {
	recordedMapping.resize(size_t(length));
	return recordedMapping.data();
}
GLboolean APIENTRY RecordedUnmapBuffer(GLenum) {
	return GL_TRUE;
}

// The light image atlas is made at start-up, on texture unit 0.
void APIENTRY RecordedActiveTexture(GLenum) {}

// Every other entry point resolves to one that is never called, as Mesa resolves any name.
void APIENTRY Unreachable() {
	ADD_FAILURE() << "a resolved entry point was called";
}

bool windowOpens = true;
void (*glimpShutdownObserver)(const char *) = nullptr;

// GLEW asks the GLX client for its display and version after the GL part.
int fakeDisplay = 0;
void *RecordedGetCurrentDisplay() {
	return &fakeDisplay;
}

} // namespace

extern "C" {

const GLubyte *APIENTRY glGetString(GLenum name) {
	const char *text = nullptr;
	switch (name) {
	case GL_VENDOR: text = driver.hasVendor ? driver.vendor.c_str() : nullptr; break;
	case GL_RENDERER: text = driver.hasVendor ? driver.renderer.c_str() : nullptr; break;
	case GL_VERSION: text = driver.hasVersion ? driver.version.c_str() : nullptr; break;
	case GL_EXTENSIONS: text = driver.hasLegacyExtensions ? driver.legacyExtensions.c_str() : nullptr; break;
	case GL_SHADING_LANGUAGE_VERSION: text = driver.glsl.c_str(); break;
	default: break;
	}
	return reinterpret_cast<const GLubyte *>(text);
}

void APIENTRY glGetIntegerv(GLenum pname, GLint *data) {
	const auto it = driver.integers.find(pname);
	if (it != driver.integers.end() && data != nullptr) {
		*data = it->second;
	}
}

void APIENTRY glGetFloatv(GLenum, GLfloat *) {}

void APIENTRY glEnable(GLenum) {}
// Unbinding a tracked texture unit.
void APIENTRY glDisable(GLenum) {}
void APIENTRY glClear(GLbitfield) {}

// The back end's clear; no frame is drawn over recorded answers.
void APIENTRY glDrawBuffer(GLenum) {}
void APIENTRY glClearColor(GLfloat, GLfloat, GLfloat, GLfloat) {}
void APIENTRY glClearStencil(GLint) {}
void APIENTRY glDepthMask(GLboolean) {}
void APIENTRY glStencilMask(GLuint) {}
// The state cache's stencil setters and its self-test's read-back.
void APIENTRY glStencilFunc(GLenum, GLint, GLuint) {}
void APIENTRY glStencilOp(GLenum, GLenum, GLenum) {}
void APIENTRY glGetBooleanv(GLenum, GLboolean *) {}
// Captures and target clears; nothing is read back over recorded answers.
void APIENTRY glClearDepth(GLclampd) {}
void APIENTRY glPixelStorei(GLenum, GLint) {}
void APIENTRY glReadBuffer(GLenum) {}
void APIENTRY glReadPixels(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *) {}
// The benchmark waits for the GL; over recorded answers there is nothing to wait for.
void APIENTRY glFinish() {}
// Images the bring-up creates get texture names; nothing is stored or read back.
void APIENTRY glGenTextures(GLsizei n, GLuint *names) {
	static GLuint next = 1;
	for (GLsizei i = 0; i < n; i++) {
		names[i] = next++;
	}
}
void APIENTRY glDeleteTextures(GLsizei, const GLuint *) {}
void APIENTRY glBindTexture(GLenum, GLuint) {}
void APIENTRY glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *) {}
void APIENTRY glTexSubImage2D(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *) {}
void APIENTRY glCopyTexImage2D(GLenum, GLint, GLenum, GLint, GLint, GLsizei, GLsizei, GLint) {}
void APIENTRY glCopyTexSubImage2D(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei) {}
void APIENTRY glGetTexImage(GLenum, GLint, GLenum, GLenum, void *) {}
void APIENTRY glGetTexLevelParameteriv(GLenum, GLint, GLenum, GLint *) {}
void APIENTRY glGetTexParameteriv(GLenum, GLenum, GLint *) {}
void APIENTRY glTexParameteri(GLenum, GLenum, GLint) {}
void APIENTRY glTexParameterf(GLenum, GLenum, GLfloat) {}
void APIENTRY glTexParameterfv(GLenum, GLenum, const GLfloat *) {}
GLboolean APIENTRY glIsEnabled(GLenum) {
	return GL_FALSE;
}
// The back end's state word and the debug labels; nothing is drawn over recorded answers.
void APIENTRY glDepthFunc(GLenum) {}
void APIENTRY glBlendFunc(GLenum, GLenum) {}
void APIENTRY glColorMask(GLboolean, GLboolean, GLboolean, GLboolean) {}
void APIENTRY glPolygonMode(GLenum, GLenum) {}
void APIENTRY glAlphaFunc(GLenum, GLclampf) {}
GLboolean APIENTRY glIsTexture(GLuint) {
	return GL_FALSE;
}
void APIENTRY glScissor(GLint, GLint, GLsizei, GLsizei) {}
// The back end's start state of a list.
void APIENTRY glCullFace(GLenum) {}
void APIENTRY glFrontFace(GLenum) {}
void APIENTRY glShadeModel(GLenum) {}
void APIENTRY glColor4f(GLfloat, GLfloat, GLfloat, GLfloat) {}
void APIENTRY glColor4fv(const GLfloat *) {}
void APIENTRY glColor3f(GLfloat, GLfloat, GLfloat) {}
void APIENTRY glEnableClientState(GLenum) {}
void APIENTRY glDisableClientState(GLenum) {}
void APIENTRY glTexGenf(GLenum, GLenum, GLfloat) {}
void APIENTRY glTexGenfv(GLenum, GLenum, const GLfloat *) {}
void APIENTRY glTexCoord2f(GLfloat, GLfloat) {}
void APIENTRY glTexEnvi(GLenum, GLenum, GLint) {}
void APIENTRY glTexEnvfv(GLenum, GLenum, const GLfloat *) {}
void APIENTRY glViewport(GLint, GLint, GLsizei, GLsizei) {}
void APIENTRY glMatrixMode(GLenum) {}
void APIENTRY glLoadIdentity() {}
void APIENTRY glOrtho(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) {}
// The surface walkers and element draws.
void APIENTRY glDepthRange(GLclampd, GLclampd) {}
void APIENTRY glLoadMatrixf(const GLfloat *) {}
void APIENTRY glDrawElements(GLenum, GLsizei, GLenum, const void *) {}
void APIENTRY glDrawArrays(GLenum, GLint, GLsizei) {}
void APIENTRY glBegin(GLenum) {}
void APIENTRY glEnd() {}
void APIENTRY glTexCoord2fv(const GLfloat *) {}
void APIENTRY glVertex3fv(const GLfloat *) {}
// The fullscreen pass's quad.
void APIENTRY glVertex2f(GLfloat, GLfloat) {}
// The vertex arrays of the surface, stage and packed draws.
void APIENTRY glVertexPointer(GLint, GLenum, GLsizei, const void *) {}
void APIENTRY glTexCoordPointer(GLint, GLenum, GLsizei, const void *) {}
void APIENTRY glNormalPointer(GLenum, GLsizei, const void *) {}
// The interaction draws' vertex colours, and their and the depth fill's polygon offsets.
void APIENTRY glColorPointer(GLint, GLenum, GLsizei, const void *) {}
void APIENTRY glPolygonOffset(GLfloat, GLfloat) {}
// The stencil shadow pass: the volumes' debug colour (their polygon offset is above).
void APIENTRY glColor3fv(const GLfloat *) {}
// The modern path's shadow-map render keeps the executor's state on the attribute and matrix stacks.
void APIENTRY glPushAttrib(GLbitfield) {}
void APIENTRY glPopAttrib() {}
void APIENTRY glPushClientAttrib(GLbitfield) {}
void APIENTRY glPopClientAttrib() {}
void APIENTRY glPushMatrix() {}
void APIENTRY glPopMatrix() {}
// The debug tools' immediate drawing and pixel images.
void APIENTRY glColor4ubv(const GLubyte *) {}
void APIENTRY glDrawPixels(GLsizei, GLsizei, GLenum, GLenum, const void *) {}
void APIENTRY glLineWidth(GLfloat) {}
void APIENTRY glPointSize(GLfloat) {}
void APIENTRY glRasterPos2f(GLfloat, GLfloat) {}
void APIENTRY glVertex3f(GLfloat, GLfloat, GLfloat) {}
void APIENTRY glVertex4fv(const GLfloat *) {}

GLenum APIENTRY glGetError() {
	if (driver.errors.empty()) {
		return GL_NO_ERROR;
	}
	const GLenum code = driver.errors.front();
	driver.errors.erase(driver.errors.begin());
	return code;
}

void *Velmor_GlewGetProcAddress(const char *name) {
	const std::string n = name != nullptr ? name : "";
	if (n == "glGetString") return reinterpret_cast<void *>(&glGetString);
	if (n == "glGetIntegerv") return reinterpret_cast<void *>(&glGetIntegerv);
	if (n == "glGetError") return reinterpret_cast<void *>(&glGetError);
	if (n == "glGetStringi") return reinterpret_cast<void *>(&RecordedGetStringi);
	if (n == "glBindProgramARB") return reinterpret_cast<void *>(&RecordedBindProgram);
	if (n == "glProgramStringARB") return reinterpret_cast<void *>(&RecordedProgramString);
	if (n == "glCreateShader") return reinterpret_cast<void *>(&RecordedCreateShader);
	if (n == "glGenBuffers") return reinterpret_cast<void *>(&RecordedGenBuffers);
	if (n == "glGenVertexArrays") return reinterpret_cast<void *>(&RecordedGenVertexArrays);
	if (n == "glBindBuffer") return reinterpret_cast<void *>(&RecordedBindBuffer);
	if (n == "glBufferData") return reinterpret_cast<void *>(&RecordedBufferData);
	if (n == "glGetBufferParameteriv") return reinterpret_cast<void *>(&RecordedGetBufferParameteriv);
	if (n == "glDeleteBuffers") return reinterpret_cast<void *>(&RecordedDeleteBuffers);
	if (n == "glIsBuffer") return reinterpret_cast<void *>(&RecordedIsBuffer);
	if (n == "glObjectLabel") return reinterpret_cast<void *>(&RecordedObjectLabel);
	if (n == "glBufferStorage") return reinterpret_cast<void *>(&RecordedBufferStorage);
	if (n == "glMapBufferRange") return reinterpret_cast<void *>(&RecordedMapBufferRange);
	if (n == "glUnmapBuffer") return reinterpret_cast<void *>(&RecordedUnmapBuffer);
	if (n == "glActiveTextureARB") return reinterpret_cast<void *>(&RecordedActiveTexture);
	if (n == "glXGetCurrentDisplay") return reinterpret_cast<void *>(&RecordedGetCurrentDisplay);
	if (n.rfind("glX", 0) == 0) return nullptr;
	return reinterpret_cast<void *>(&Unreachable);
}

void (*glXGetProcAddressARB(const unsigned char *name))() {
	return reinterpret_cast<void (*)()>(Velmor_GlewGetProcAddress(reinterpret_cast<const char *>(name)));
}

int glXQueryVersion(void *, int *major, int *minor) {
	*major = 1;
	*minor = 4;
	return 1;
}

const char *glXGetClientString(void *, int) {
	return "";
}

} // extern "C"

int glimpInitCalls = 0;
int glimpFailuresLeft = 0; // failures before windowOpens decides
glimpParms_t lastParms = {};

bool GLimp_Init(glimpParms_t parms) {
	glimpInitCalls++;
	lastParms = parms;
	if (glimpFailuresLeft > 0) {
		glimpFailuresLeft--;
		return false;
	}
	return windowOpens;
}
bool GLimp_SetScreenParms(glimpParms_t) {
	return true;
}
bool GLimp_EnsureActiveContext(const char *) {
	return true;
}
GLExtension_t GLimp_ExtensionPointer(const char *) {
	return nullptr;
}
bool GLimp_UseNativeGammaRamps() {
	return false;
}
bool GLimp_HoldWindowSystem() {
	return false;
}

void GLimp_ReleaseWindowSystem() {}

void GLimp_Shutdown() {
	if (glimpShutdownObserver != nullptr) {
		glimpShutdownObserver("GLimp_Shutdown");
	}
}
void GLimp_SwapBuffers() {}
void GLimp_SetGamma(const uint16_t *, const uint16_t *, const uint16_t *) {}
void GLimp_EnableLogging(bool) {}
void GLimp_ActivateContext() {}
void GLimp_DeactivateContext() {}

namespace {

class RecordedDeviceTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		cvarSystem->SetCVarString("r_fullscreen", "0");
		cvarSystem->SetCVarString("r_windowWidth", "320");
		cvarSystem->SetCVarString("r_windowHeight", "240");
		UseCompatibilityDriver();
		glConfig = glDeviceConfig_s{};
		windowOpens = true;
	}
	void TearDown() override { glConfig = glDeviceConfig_s{}; }

	bool BringUp() {
		error[0] = '\0';
		glConfig = glDeviceConfig_s{};
		Common().Clear();
		return R_InitOpenGLInternal(false, false, error, sizeof(error));
	}
	int Count(const std::string &text) const {
		const std::string output = scoped.fake.Output();
		int n = 0;
		for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
			n++;
		}
		return n;
	}

	ScopedConsoleSystems console;
	char error[256];
};

TEST_F(RecordedDeviceTest, TheRecordedCompatibilityDriverComesUp) {
	ASSERT_TRUE(BringUp()) << error << Common().Output();
	EXPECT_EQ(glConfig.tier, RENDERER_TIER_LOW_OVERHEAD_GL45);
	EXPECT_TRUE(glConfig.arb2PathEnabled);
	EXPECT_TRUE(glConfig.hasBptc);
	EXPECT_TRUE(glConfig.hasDxtCompression);
	EXPECT_EQ(glConfig.colorBits, 32);
	EXPECT_EQ(glConfig.maxTextureUnits, 16);
}

TEST_F(RecordedDeviceTest, NoVersionFailsAndMissingNamesReadUnknown) {
	driver.hasVersion = false;
	driver.hasVendor = false;
	EXPECT_FALSE(BringUp());
	EXPECT_STREQ(error,
	             "OpenGL context did not report GL_VERSION after window creation; context may not be current");
	EXPECT_STREQ(glConfig.vendorString, "unknown");
	EXPECT_STREQ(glConfig.rendererString, "unknown");
}

TEST_F(RecordedDeviceTest, AWindowThatDoesNotOpenFailsWithoutRetry) {
	windowOpens = false;
	EXPECT_FALSE(BringUp());
	EXPECT_STREQ(error, "Unable to initialize OpenGL");
}

TEST_F(RecordedDeviceTest, ZeroAndNegativePixelFormatsTakeTheDefaults) {
	for (GLint value : {0, -5}) {
		for (GLenum name : {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS}) {
			driver.integers[name] = value;
		}
		driver.integers[GL_MAX_TEXTURE_SIZE] = value;
		ASSERT_TRUE(BringUp()) << error;
		EXPECT_EQ(glConfig.colorBits, 32) << value;
		EXPECT_EQ(glConfig.alphaBits, 8) << value;
		EXPECT_EQ(glConfig.depthBits, 24) << value;
		EXPECT_EQ(glConfig.stencilBits, 8) << value;
		EXPECT_EQ(glConfig.maxTextureSize, 256) << value;
	}
	// One channel missing: the sum stands as it is.
	UseCompatibilityDriver();
	driver.integers[GL_ALPHA_BITS] = 0;
	ASSERT_TRUE(BringUp());
	EXPECT_EQ(glConfig.colorBits, 24);
	EXPECT_EQ(glConfig.alphaBits, 8);
}

TEST_F(RecordedDeviceTest, BPTCFollowsItsSwitchAndLeavesDXTAlone) {
	cvarSystem->SetCVarString("r_useBPTC", "0");
	ASSERT_TRUE(BringUp()) << error;
	EXPECT_FALSE(glConfig.hasBptc);
	EXPECT_TRUE(glConfig.hasDxtCompression);
	cvarSystem->SetCVarString("r_useBPTC", "1");
}

TEST_F(RecordedDeviceTest, InhibitedFragmentProgramsPrintOneLineAndNoGLSL) {
	cvarSystem->SetCVarString("r_inhibitFragmentProgram", "1");
	BringUp();
	cvarSystem->SetCVarString("r_inhibitFragmentProgram", "0");
	EXPECT_FALSE(glConfig.hasFragmentPrograms);
	EXPECT_FALSE(glConfig.hasGlsl);
	EXPECT_FALSE(glConfig.hasGlsl130);
	EXPECT_EQ(Count("disabled"), 1) << Common().Output();
	EXPECT_EQ(Count("X..GLSL shader objects disabled by r_inhibitFragmentProgram\n"), 1);
	EXPECT_EQ(Count("GL_ARB_fragment_program"), 0);
	// Without fragment programs there is no ARB2 bridge on a compatibility profile.
	EXPECT_STREQ(error, "Required OpenGL rendering backend is unavailable");
}

TEST_F(RecordedDeviceTest, AForcedTierTheContextCannotServeWarnsOnce) {
	cvarSystem->SetCVarString("r_glTier", "gl46");
	ASSERT_TRUE(BringUp()) << error;
	cvarSystem->SetCVarString("r_glTier", "auto");
	ASSERT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	EXPECT_NE(Common().warnings[0].find("r_glTier \"gl46\" is not fully supported by this context; selected"),
	          std::string::npos)
	    << Common().warnings[0];
	EXPECT_NE(glConfig.tier, RENDERER_TIER_TOP_GL46);
}

// A core context has neither the ARB2 bridge nor a modern executor yet: the capabilities are filled,
// and then the choice of back end ends the program.
std::string FatalOfBringUp(const std::function<bool()> &bringUp) {
	try {
		bringUp();
	} catch (const kaFatalErrorForTest &fatal) {
		return fatal.message;
	}
	return "";
}

TEST_F(RecordedDeviceTest, ACoreProfileWithoutMultitextureCapsTheThreeLimitsAtEight) {
	UseCoreDriver();
	EXPECT_EQ(FatalOfBringUp([this] { return BringUp(); }),
	          "SetBackEndRenderer: no supported renderSystem back end is available")
	    << Common().Output();
	EXPECT_EQ(glConfig.backendCaps.profile, RENDERER_CONTEXT_PROFILE_CORE);
	EXPECT_TRUE(glConfig.hasMultitexture);
	EXPECT_EQ(glConfig.maxTextureUnits, 8);
	EXPECT_EQ(glConfig.maxTextureCoords, 8);
	EXPECT_EQ(glConfig.maxTextureImageUnits, 8);
	EXPECT_TRUE(g_missingRequiredOpenGLFeatures.IsEmpty());
	EXPECT_EQ(Count("GL_EXT_stencil_wrap"), 0);
	EXPECT_EQ(tr.stencilIncr, GL_INCR_WRAP);
	// Within 1..8 the driver's own count stands.
	driver.integers[GL_MAX_TEXTURE_IMAGE_UNITS] = 4;
	tr.ShutdownOpenGL();
	cvarSystem->SetCVarString("r_renderer", "best");
	FatalOfBringUp([this] { return BringUp(); });
	EXPECT_EQ(glConfig.maxTextureUnits, 4);
}

TEST_F(RecordedDeviceTest, ErrorChecksDrainTenAtATime) {
	cvarSystem->SetCVarString("r_ignoreGLErrors", "0");
	driver.errors.assign(10, GL_INVALID_VALUE);
	driver.errors.push_back(0x0507);
	Common().Clear();
	GL_CheckErrors();
	EXPECT_EQ(Count("GL_CheckErrors: GL_INVALID_VALUE\n"), 10);
	ASSERT_EQ(driver.errors.size(), 1u);
	GL_CheckErrors();
	EXPECT_EQ(Count("GL_CheckErrors: 1287\n"), 1);
	EXPECT_TRUE(driver.errors.empty());
	// Ignored errors are still drained.
	cvarSystem->SetCVarString("r_ignoreGLErrors", "1");
	driver.errors.assign(3, GL_OUT_OF_MEMORY);
	Common().Clear();
	GL_CheckErrors();
	EXPECT_EQ(Count("GL_CheckErrors"), 0);
	EXPECT_TRUE(driver.errors.empty());
	cvarSystem->SetCVarString("r_ignoreGLErrors", "0");
}

} // namespace

namespace {

std::vector<std::string> *shutdownLog = nullptr;

void RecordStep(const char *name) {
	if (shutdownLog != nullptr) {
		shutdownLog->push_back(name);
	}
}

TEST_F(RecordedDeviceTest, ShutdownTakesItsStepsInOrderAndTheDeviceComesUpAgain) {
	ASSERT_TRUE(BringUp()) << error;
	const int generation = tr.glContextGeneration;
	std::vector<std::string> log;
	shutdownLog = &log;
	r_standInObserver = RecordStep;
	glimpShutdownObserver = RecordStep;
	tr.useUIViewportFor2D = false;
	ClassicDomain_SetStatus(rg_classicCinematicPostDomain.stats.status, "prepared");
	R_ClassicSubviewDomain_MutableState().stats.head.prepared = true;
	ClassicDomain_SetStatus(rg_classicSpecialFrameDomain.stats.status, "ready");
	const uint32_t skinningGeneration = R_GpuSkinning_ContractGeneration();
	tr.ShutdownOpenGL();
	// The GPU-skinning contract is no stand-in: its shutdown shows as a new generation.
	EXPECT_NE(R_GpuSkinning_ContractGeneration(), skinningGeneration);
	EXPECT_STREQ(R_ClassicCinematicPostDomain_Stats()->status, "reset");
	r_standInObserver = nullptr;
	glimpShutdownObserver = nullptr;
	shutdownLog = nullptr;
	EXPECT_FALSE(glConfig.isInitialized);
	// The special-frame domain is no stand-in: its reset shows as its empty status.
	EXPECT_STREQ(R_ClassicSpecialFrameDomain_Stats()->status, "empty");
	EXPECT_TRUE(tr.useUIViewportFor2D);
	EXPECT_EQ(tr.currentRenderTexture, nullptr);

	// Render targets first, the window last; every step that reports, in order.
	const std::vector<std::string> order = {
	    "R_ShutdownFrameData",
	    "R_MaterialResourceTable_Shutdown",
	    "R_RenderGraphResources_Shutdown",
	    "R_ModernGLExecutor_Shutdown",
	    "R_GLDebugOutput_Shutdown",
	    "GLimp_Shutdown",
	};
	EXPECT_EQ(log, order);
	// The subview domain is no stand-in: its reset shows as its empty statistics.
	EXPECT_FALSE(R_ClassicSubviewDomain_Stats()->head.prepared);
	EXPECT_STREQ(R_ClassicSubviewDomain_Stats()->status, "empty");

	// Nothing is taken down twice.
	log.clear();
	shutdownLog = &log;
	glimpShutdownObserver = RecordStep;
	tr.ShutdownOpenGL();
	glimpShutdownObserver = nullptr;
	shutdownLog = nullptr;
	EXPECT_TRUE(log.empty());

	ASSERT_TRUE(R_InitOpenGLInternal(false, false, error, sizeof(error))) << error;
	EXPECT_EQ(tr.glContextGeneration, generation + 1);
	EXPECT_TRUE(glConfig.isInitialized);
}

TEST_F(RecordedDeviceTest, ASecondBringUpWhileUpIsRefused) {
	ASSERT_TRUE(BringUp());
	EXPECT_FALSE(R_InitOpenGLInternal(false, false, error, sizeof(error)));
	EXPECT_STREQ(error, "R_InitOpenGL called while active");
}

} // namespace

namespace {

bool DesktopResolution(int *width, int *height) {
	*width = 1920;
	*height = 1080;
	return true;
}

// The legacy way in boots the module host (in its built-in form here) and retries a failed window
// once in the safest display mode.
class LegacyDeviceTest : public RecordedDeviceTest {
protected:
	void SetUp() override {
		RecordedDeviceTest::SetUp();
		services.GetDesktopResolution = DesktopResolution;
		Sys_InstallRenderWindowServices(&services, nullptr);
		R_RendererModule_SetBuiltinRenderer(true);
		glimpInitCalls = 0;
		glimpFailuresLeft = 0;
		cvarSystem->SetCVarString("r_mode", "3");
		cvarSystem->SetCVarString("r_multiSamples", "4");
		cvarSystem->SetCVarString("r_glWindowMultisample", "1");
	}
	void TearDown() override {
		tr.ShutdownOpenGL();
		Sys_InstallRenderWindowServices(nullptr, nullptr);
		RecordedDeviceTest::TearDown();
	}
	renderWindowServices_s services = {};
};

TEST_F(LegacyDeviceTest, AFailedWindowIsRetriedOnceInSafeMode) {
	glimpFailuresLeft = 1;
	tr.InitOpenGL();
	EXPECT_TRUE(glConfig.isInitialized);
	EXPECT_EQ(glimpInitCalls, 2);
	EXPECT_EQ(cvarSystem->GetCVarInteger("r_mode"), 0);
	EXPECT_TRUE(cvarSystem->GetCVarBool("r_fullscreen"));
	EXPECT_EQ(cvarSystem->GetCVarInteger("r_multiSamples"), 0);
	// The retry asked for mode 0, full screen, single-sample.
	EXPECT_TRUE(lastParms.fullscreen);
	EXPECT_EQ(lastParms.windowWidth, 1280);
	EXPECT_EQ(lastParms.windowHeight, 720);
	EXPECT_EQ(lastParms.sampleCount, 0);
	EXPECT_TRUE(R_RendererModule_GetStatus()->bootedOnce);
	tr.ShutdownOpenGL();
	EXPECT_FALSE(glConfig.isInitialized);
	EXPECT_FALSE(R_RendererModule_GetStatus()->moduleActive);
}

TEST_F(LegacyDeviceTest, ASecondWindowFailureIsFatal) {
	glimpFailuresLeft = 2;
	std::string fatal;
	try {
		tr.InitOpenGL();
	} catch (const kaFatalErrorForTest &error) {
		fatal = error.message;
	}
	EXPECT_EQ(fatal, "Unable to initialize OpenGL");
	EXPECT_EQ(glimpInitCalls, 2);
}

TEST_F(LegacyDeviceTest, MissingFeaturesAreListedAndRaiseTheLocalisedError) {
	driver.extensions.erase(driver.extensions.begin() + 3); // GL_ARB_texture_env_dot3
	driver.legacyExtensions = "GL_ARB_multitexture GL_ARB_texture_env_combine GL_ARB_texture_cube_map";
	driver.integers[GL_NUM_EXTENSIONS] = static_cast<GLint>(driver.extensions.size());
	Common().languageDict.AddKeyVal("#str_06780", "Your video card lacks the features required.");
	std::string raised;
	try {
		tr.InitOpenGL();
	} catch (const kaException &error) {
		raised = error.GetError();
	}
	EXPECT_EQ(raised, "Your video card lacks the features required.");
	EXPECT_EQ(Count("Missing required OpenGL features: GL_ARB_texture_env_dot3\n"), 1) << Common().Output();
	EXPECT_TRUE(glConfig.isInitialized); // set before the checks; the caller's teardown clears it
}

} // namespace
