// The compute back end of GPU skinning over fake GL entry points: which program text it builds, what
// a compile or link failure leaves, and which upload or cache blocks it refuses before dispatching.
// The posed vertices themselves are checked on llvmpipe by the display tests.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/classic/skinning/GpuSkinningGL.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/VertexCacheTestAccess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// What the fake driver was asked, one "name a b c" string a call, and what it answers.
struct skinGLDriver_s {
	// Holds the calls that build, bind, dispatch or delete. Status, log, uniform and plain buffer
	// calls leave no line here, so a test can compare the whole list without depending on how
	// often the code asks for a status.
	std::vector<std::string> calls;
	// One element for each string handed to glShaderSource, so the prologue and the body can be
	// checked apart.
	std::vector<std::string> sources;
	// Both statuses default to success, so assigning a fresh skinGLDriver_s gives a driver that
	// builds everything; a test then spoils only the answer it is about.
	GLint compileStatus = GL_TRUE;
	GLint linkStatus = GL_TRUE;
	std::string shaderLog;
	std::string programLog;
	// Name of the one uniform whose lookup is to answer -1, as GL does for a name the linked
	// program does not use.
	std::string missingUniform;
};
// GL entry points are plain functions with no user argument, so the fakes can reach their state
// only through a global. Tests reset it by assignment between cases.
skinGLDriver_s skinGL;

// The two names differ so that swapped arguments show up in the log. The expected strings below
// spell them out as 31 and 47, so a change here must be made there too.
const GLuint kSkinGLShader = 31;
const GLuint kSkinGLProgram = 47;

// Arguments are widened to long long so that enums, names, locations and bit masks fit in one
// list. For example, name "glAttachShader" with {47, 31} is logged as "glAttachShader 47 31".
void SkinGLCall(const std::string &name, std::initializer_list<long long> args = {}) {
	std::string line = name;
	for (long long a : args) {
		line += " " + std::to_string(a);
	}
	skinGL.calls.push_back(line);
}

// Follows the GL rule for info logs: at most size - 1 characters and a terminator are written, and
// the length returned leaves the terminator out. A log of 3000 characters read into a buffer of
// 2048 gives 2047 characters.
void SkinGLCopyLog(const std::string &text, GLsizei size, GLsizei *length, GLchar *log) {
	// A size of zero or less makes n zero, and the buffer is then not touched at all, not even for
	// the terminator.
	const size_t n = std::min<size_t>(text.size(), size_t(size > 0 ? size - 1 : 0));
	if (size > 0) {
		std::memcpy(log, text.data(), n);
		log[n] = '\0';
	}
	if (length != nullptr) {
		*length = GLsizei(n);
	}
}

GLuint GLAPIENTRY SkinGLCreateShader(GLenum type) {
	SkinGLCall("glCreateShader", {type});
	return kSkinGLShader;
}
void GLAPIENTRY SkinGLShaderSource(GLuint shader, GLsizei count, const GLchar *const *text, const GLint *length) {
	// The last number tells whether an array of lengths came with the strings. "glShaderSource 31
	// 2 0" means shader 31, two strings, no lengths.
	SkinGLCall("glShaderSource", {shader, count, length == nullptr ? 0 : 1});
	for (GLsizei i = 0; i < count; i++) {
		// Reads each string up to its terminator and ignores the lengths, which matches GL only
		// when length is null; the 0 expected in the log line holds the back end to that.
		skinGL.sources.emplace_back(text[i]);
	}
}
void GLAPIENTRY SkinGLCompileShader(GLuint shader) {
	SkinGLCall("glCompileShader", {shader});
}
// Any query other than the compile status answers 0, the log length included, so code that sized
// its buffer from GL_INFO_LOG_LENGTH would see an empty log here.
void GLAPIENTRY SkinGLGetShaderiv(GLuint, GLenum pname, GLint *value) {
	*value = pname == GL_COMPILE_STATUS ? skinGL.compileStatus : 0;
}
void GLAPIENTRY SkinGLGetShaderInfoLog(GLuint, GLsizei size, GLsizei *length, GLchar *log) {
	SkinGLCopyLog(skinGL.shaderLog, size, length, log);
}
void GLAPIENTRY SkinGLDeleteShader(GLuint shader) {
	SkinGLCall("glDeleteShader", {shader});
}
GLuint GLAPIENTRY SkinGLCreateProgram() {
	SkinGLCall("glCreateProgram");
	return kSkinGLProgram;
}
void GLAPIENTRY SkinGLAttachShader(GLuint program, GLuint shader) {
	SkinGLCall("glAttachShader", {program, shader});
}
void GLAPIENTRY SkinGLDetachShader(GLuint program, GLuint shader) {
	SkinGLCall("glDetachShader", {program, shader});
}
void GLAPIENTRY SkinGLLinkProgram(GLuint program) {
	SkinGLCall("glLinkProgram", {program});
}
void GLAPIENTRY SkinGLGetProgramiv(GLuint, GLenum pname, GLint *value) {
	*value = pname == GL_LINK_STATUS ? skinGL.linkStatus : 0;
}
void GLAPIENTRY SkinGLGetProgramInfoLog(GLuint, GLsizei size, GLsizei *length, GLchar *log) {
	SkinGLCopyLog(skinGL.programLog, size, length, log);
}
void GLAPIENTRY SkinGLDeleteProgram(GLuint program) {
	SkinGLCall("glDeleteProgram", {program});
}
// Answers 10 plus the position of the name in the list, so "uJointWordOffset" at position 2 gets
// location 12. A name outside the list, or the one marked missing, gets -1.
GLint GLAPIENTRY SkinGLGetUniformLocation(GLuint, const GLchar *name) {
	// Must stay in the order of the back end's own uniforms array, because the build test expects
	// uniforms[i] to be 10 + i.
	static const char *const order[6] = {"uSourceWordOffset", "uSkinWordOffset", "uJointWordOffset",
	                                     "uOutputWordOffset", "uVertexCount",    "uJointCount"};
	for (int i = 0; i < 6; i++) {
		if (skinGL.missingUniform != name && std::strcmp(order[i], name) == 0) {
			return 10 + i;
		}
	}
	return -1;
}
void GLAPIENTRY SkinGLUniform1ui(GLint location, GLuint value) {
	SkinGLCall("glUniform1ui", {location, value});
}
void GLAPIENTRY SkinGLDispatchCompute(GLuint x, GLuint y, GLuint z) {
	SkinGLCall("glDispatchCompute", {x, y, z});
}
void GLAPIENTRY SkinGLMemoryBarrier(GLbitfield bits) {
	SkinGLCall("glMemoryBarrier", {bits});
}
void GLAPIENTRY SkinGLUseProgram(GLuint program) {
	SkinGLCall("glUseProgram", {program});
}
void GLAPIENTRY SkinGLBindBufferBase(GLenum target, GLuint index, GLuint buffer) {
	SkinGLCall("glBindBufferBase", {target, index, buffer});
}
// The vertex cache's own buffer objects: named from 5 up, their contents never looked at.
GLuint skinGLNextBuffer = 5;
// Names only count upwards and deleted ones are not handed out again, so two buffers of one test
// never share a name.
void GLAPIENTRY SkinGLGenBuffers(GLsizei n, GLuint *names) {
	for (GLsizei i = 0; i < n; i++) {
		names[i] = skinGLNextBuffer++;
	}
}
void GLAPIENTRY SkinGLDeleteBuffers(GLsizei, const GLuint *) {}
void GLAPIENTRY SkinGLBindBuffer(GLenum, GLuint) {}
void GLAPIENTRY SkinGLBufferData(GLenum, GLsizeiptr, const void *, GLenum) {}
void GLAPIENTRY SkinGLBufferSubData(GLenum, GLintptr, GLsizeiptr, const void *) {}

// The entry points the back end reaches, with the fakes that replace them.
#define SKIN_GL_ENTRY_POINTS(X)                                                                                       \
	X(glCreateShader, SkinGLCreateShader)                                                                          \
	X(glShaderSource, SkinGLShaderSource)                                                                          \
	X(glCompileShader, SkinGLCompileShader)                                                                        \
	X(glGetShaderiv, SkinGLGetShaderiv)                                                                            \
	X(glGetShaderInfoLog, SkinGLGetShaderInfoLog)                                                                  \
	X(glDeleteShader, SkinGLDeleteShader)                                                                          \
	X(glCreateProgram, SkinGLCreateProgram)                                                                        \
	X(glAttachShader, SkinGLAttachShader)                                                                          \
	X(glDetachShader, SkinGLDetachShader)                                                                          \
	X(glLinkProgram, SkinGLLinkProgram)                                                                            \
	X(glGetProgramiv, SkinGLGetProgramiv)                                                                          \
	X(glGetProgramInfoLog, SkinGLGetProgramInfoLog)                                                                \
	X(glDeleteProgram, SkinGLDeleteProgram)                                                                        \
	X(glGetUniformLocation, SkinGLGetUniformLocation)                                                              \
	X(glUniform1ui, SkinGLUniform1ui)                                                                              \
	X(glDispatchCompute, SkinGLDispatchCompute)                                                                    \
	X(glMemoryBarrier, SkinGLMemoryBarrier)                                                                        \
	X(glUseProgram, SkinGLUseProgram)                                                                              \
	X(glBindBufferBase, SkinGLBindBufferBase)                                                                      \
	X(glGenBuffers, SkinGLGenBuffers)                                                                              \
	X(glDeleteBuffers, SkinGLDeleteBuffers)                                                                        \
	X(glBindBuffer, SkinGLBindBuffer)                                                                              \
	X(glBufferData, SkinGLBufferData)                                                                              \
	X(glBufferSubData, SkinGLBufferSubData)

// Keeps the pointers that were in place before the fakes, one member for each entry point, such as
// glCreateShaderSaved. Being generated from the same list as the install and restore steps, it
// cannot fall out of step with them.
struct skinGLSaved_s {
// GLEW defines each gl name as a macro for a function pointer. The operand of ## is pasted
// unexpanded, giving a plain member name, while the one in decltype is expanded and gives the
// pointer's type.
#define SKIN_GL_SAVED_MEMBER(name, fake) decltype(name) name##Saved;
	SKIN_GL_ENTRY_POINTS(SKIN_GL_SAVED_MEMBER)
#undef SKIN_GL_SAVED_MEMBER
};

// Replaces the GL entry points with the fakes, then starts the vertex cache and the state cache on
// top of them and allocates one surface. It leaves R_GpuSkinning_ContractInit to each test,
// because tests first change the caps or the driver's answers that the start depends on.
class GpuSkinGLTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
// Saves the old pointer and installs the fake in one expansion, so no entry point is overwritten
// before it has been kept.
#define SKIN_GL_INSTALL(name, fake)                                                                                   \
	saved.name##Saved = name;                                                                                          \
	name = fake;
		SKIN_GL_ENTRY_POINTS(SKIN_GL_INSTALL)
#undef SKIN_GL_INSTALL
		skinGL = skinGLDriver_s();
		// glConfig is shared by the whole process, so it is copied whole before the two flags are
		// forced and put back in TearDown.
		savedConfig = glConfig;
		glConfig.isInitialized = true;
		// The surface's ambient block is a buffer object of the cache's own.
		glConfig.hasVertexBuffers = true;
		// Reset before the cache starts, so that buffer names begin at 5 again for each test.
		skinGLNextBuffer = 5;
		// Has to follow both the fakes and hasVertexBuffers: there is no GL context here, so the
		// cache's buffer calls must land in the fakes.
		vertexCache.Init();
		// Starts from nothing and grants what the compute back end asks for; the capability test
		// takes computeShader and shaderStorageBuffer away again one at a time.
		caps = {};
		caps.valid = true;
		caps.profile = RENDERER_CONTEXT_PROFILE_CORE;
		caps.computeShader = true;
		caps.shaderStorageBuffer = true;
		caps.maxTextureUnits = 8;
		R_GLStateCache_Init(caps);

		tri = R_AllocStaticTriSurf();
		// The cvar outlives the fixture, so TearDown switches it off again.
		r_gpuSkinning.SetBool(true);
	}

	void TearDown() override {
		// Runs first, while the fakes are still installed, because it may call glDeleteProgram.
		// Several tests have already shut the contract down themselves, so this must also work as
		// a second shutdown in a row.
		R_GpuSkinning_ContractShutdown();
		r_gpuSkinning.SetBool(false);
		// Before the surface goes: the release nulls the surface's pointer to its block.
		vertexCache.Shutdown();
		R_FreeStaticTriSurf(tri);
		R_ShutdownTriSurfData();
		R_GLStateCache().InvalidateAll("test");
		R_GLStateCache_Shutdown();
		glConfig = savedConfig;
// Comes after every shutdown that could still call GL; restoring the pointers earlier would send
// those calls past the fakes.
#define SKIN_GL_RESTORE(name, fake) name = saved.name##Saved;
		SKIN_GL_ENTRY_POINTS(SKIN_GL_RESTORE)
#undef SKIN_GL_RESTORE
	}

	// A contract of numVerts vertices over a palette of numJoints identity joints, attached after
	// the start (which makes older contracts stale).
	void Attach(int numVerts, int numJoints) {
		// The contract refuses a vertex count that differs from the surface's own, so the two are
		// set together.
		tri->numVerts = numVerts;
		bind.assign(size_t(numVerts), kaDrawVert());
		// Puts the whole weight of each vertex on joint 0, which is why a required joint count of
		// 1 is enough in the attach call below.
		skins.assign(size_t(numVerts), gpuSkinningVertex_s{{0, 0, 0, 0}, {1.0f, 0, 0, 0}});
		palette.assign(size_t(numJoints) * 12, 0.0f);
		for (int j = 0; j < numJoints; j++) {
			// An entry is 12 floats, three rows of four, and the ones go on the diagonal at 0, 5
			// and 10. For joint 1 these are floats 12, 17 and 22.
			palette[size_t(j) * 12 + 0] = palette[size_t(j) * 12 + 5] = palette[size_t(j) * 12 + 10] = 1.0f;
		}
		// A failed ASSERT returns from this helper only, not from the test that called it; the
		// test is marked failed but goes on.
		ASSERT_TRUE(R_GpuSkinning_AttachSurfaceContract(tri, bind.data(), skins.data(), numVerts, palette.data(),
		                                                numJoints, 12, false, GPU_SKINNING_FALLBACK_NONE, 1));
	}

	// Counts the logged calls that begin with the prefix. Searching backwards from position 0 can
	// match only at the start, so "glLinkProgram" finds "glLinkProgram 47" whatever its arguments.
	int Count(const std::string &prefix) const {
		int n = 0;
		for (const std::string &call : skinGL.calls) {
			n += call.rfind(prefix, 0) == 0 ? 1 : 0;
		}
		return n;
	}

	ScopedConsoleSystems console;
	skinGLSaved_s saved;
	glDeviceConfig_s savedConfig;
	renderBackendCaps_s caps;
	srfTriangles_s *tri = nullptr;
	// The contract keeps pointers into bind and skins rather than copies, so these are members
	// that last as long as the surface uses them.
	std::vector<kaDrawVert> bind;
	std::vector<gpuSkinningVertex_s> skins;
	std::vector<float> palette;
};

// Runs the start and shutdown once for each context profile. The desktop profiles share one
// prologue, while ES needs its own version line and default precisions.
TEST_F(GpuSkinGLTest, BuildsTheProgramFromThePrologueOfTheContextAndTheBody) {
	const struct {
		rendererContextProfile_t profile;
		const char *prologue;
	} cases[] = {
	    {RENDERER_CONTEXT_PROFILE_CORE, "#version 430\n"},
	    {RENDERER_CONTEXT_PROFILE_COMPATIBILITY, "#version 430\n"},
	    {RENDERER_CONTEXT_PROFILE_ES, "#version 310 es\nprecision highp float;\nprecision highp int;\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.prologue);
		// A fresh driver for each profile, since sources and calls are compared in full.
		skinGL = skinGLDriver_s();
		caps.profile = c.profile;
		R_GpuSkinning_ContractInit(caps);
		EXPECT_TRUE(R_GpuSkinningGL_State().ready);
		EXPECT_EQ(R_GpuSkinningGL_State().program, kSkinGLProgram);
		// An ASSERT, because the next lines index both elements.
		ASSERT_EQ(skinGL.sources.size(), 2u);
		EXPECT_EQ(skinGL.sources[0], c.prologue);
		EXPECT_EQ(skinGL.sources[1], R_GpuSkinningGL_ShaderBody());
		// The body has to open with its layout line and carry no version of its own: GLSL wants
		// #version ahead of all other code, and that is the prologue's part.
		EXPECT_EQ(skinGL.sources[1].rfind("layout(local_size_x = 64", 0), 0u);
		// Pins the order as well as the calls. The shader is detached and deleted only after the
		// link, which is allowed because a linked program no longer needs its shader objects.
		EXPECT_EQ(skinGL.calls, (std::vector<std::string>{
		                            "glCreateShader " + std::to_string(GL_COMPUTE_SHADER), "glShaderSource 31 2 0",
		                            "glCompileShader 31", "glCreateProgram", "glAttachShader 47 31", "glLinkProgram 47",
		                            "glDetachShader 47 31", "glDeleteShader 31"}));
		for (int i = 0; i < 6; i++) {
			EXPECT_EQ(R_GpuSkinningGL_State().uniforms[i], 10 + i);
		}
		// A restart deletes the program of the old context.
		R_GpuSkinning_ContractShutdown();
		EXPECT_EQ(skinGL.calls.back(), "glDeleteProgram 47");
		EXPECT_FALSE(R_GpuSkinningGL_State().ready);
		EXPECT_EQ(R_GpuSkinningGL_State().program, 0u);
	}
}

// Covers a failed compile, a failed link and a log longer than the read buffer. In each case the
// state must end with no program, exactly one warning and the reason counted for each surface that
// falls back.
TEST_F(GpuSkinGLTest, ABuildFailureWarnsOnceWithTheDriverLogAndLeavesItUnavailable) {
	const std::string longLog(3000, 'x');
	const struct {
		const char *what;
		GLint compile, link;
		std::string shaderLog, programLog;
		std::string warning;
		// The delete calls expected, in order. A failed compile stops before any program exists,
		// so only the shader goes; a failed link has both to release.
		std::vector<std::string> deleted;
	} cases[] = {
	    {"compile", GL_FALSE, GL_TRUE, "0:12(3): error: syntax error", "",
	     "GPU skinning: OpenGL compute shader compilation failed: 0:12(3): error: syntax error", {"glDeleteShader 31"}},
	    {"link", GL_TRUE, GL_FALSE, "", "error: too many storage blocks",
	     "GPU skinning: OpenGL compute program link failed: error: too many storage blocks",
	     {"glDeleteShader 31", "glDeleteProgram 47"}},
	    // The log is read into 2047 characters at most.
	    {"long log", GL_FALSE, GL_TRUE, longLog, "",
	     "GPU skinning: OpenGL compute shader compilation failed: " + longLog.substr(0, 2047), {"glDeleteShader 31"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Drops the output of the previous case, because the warning text is compared as a whole
		// and one extra line would fail it.
		Common().Clear();
		skinGL = skinGLDriver_s();
		skinGL.compileStatus = c.compile;
		skinGL.linkStatus = c.link;
		skinGL.shaderLog = c.shaderLog;
		skinGL.programLog = c.programLog;
		R_GpuSkinning_ContractInit(caps);
		EXPECT_FALSE(R_GpuSkinningGL_State().ready);
		EXPECT_EQ(R_GpuSkinningGL_State().program, 0u);
		std::vector<std::string> deletes;
		for (const std::string &call : skinGL.calls) {
			if (call.rfind("glDelete", 0) == 0) {
				deletes.push_back(call);
			}
		}
		EXPECT_EQ(deletes, c.deleted);
		EXPECT_EQ(Common().WarningLines(), c.warning + "\n");

		// Every candidate is then skinned on the processor, and nothing more is warned.
		Attach(65, 2);
		// Asked twice on purpose: both requests must be counted as fallbacks while the warning
		// text stays as it was after the start.
		EXPECT_FALSE(R_GpuSkinning_PrepareAmbientCache(tri, true));
		EXPECT_FALSE(R_GpuSkinning_PrepareAmbientCache(tri, true));
		// The count is 2 in each of the three cases, not 2, 4 and 6, so it has to begin again with
		// each start of the contract.
		EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_BACKEND_UNAVAILABLE), 2);
		EXPECT_EQ(Common().WarningLines(), c.warning + "\n");
		// Cleared so that the output holds just the line printed by the info function.
		Common().Clear();
		R_BackendGpuSkinning_PrintGfxInfo();
		EXPECT_EQ(Common().Output(), "GPU skinning compute (OpenGL): unavailable\n");
		R_GpuSkinning_ContractShutdown();
	}
}

// Takes away one requirement at a time. Unlike a failed build, a missing requirement is not warned
// about; it only leaves the back end unavailable.
TEST_F(GpuSkinGLTest, StaysUnavailableWithoutACapabilityEntryPointOrUniform) {
	const struct {
		const char *what;
		std::function<void(renderBackendCaps_s &)> take;
		// Whether a program is linked before the lack is noticed. That holds only for the missing
		// uniform, since locations can be asked for only once the program is linked.
		bool builds;
	} cases[] = {
	    {"no glDispatchCompute", [](renderBackendCaps_s &) { glDispatchCompute = nullptr; }, false},
	    {"no glMemoryBarrier", [](renderBackendCaps_s &) { glMemoryBarrier = nullptr; }, false},
	    {"no glUniform1ui", [](renderBackendCaps_s &) { glUniform1ui = nullptr; }, false},
	    {"no glBindBufferBase", [](renderBackendCaps_s &) { glBindBufferBase = nullptr; }, false},
	    {"no compute shaders", [](renderBackendCaps_s &c) { c.computeShader = false; }, false},
	    {"no storage buffers", [](renderBackendCaps_s &c) { c.shaderStorageBuffer = false; }, false},
	    {"no glGetShaderiv", [](renderBackendCaps_s &) { glGetShaderiv = nullptr; }, false},
	    {"no uJointCount", [](renderBackendCaps_s &) { skinGL.missingUniform = "uJointCount"; }, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		skinGL = skinGLDriver_s();
		// Some cases change the caps and others null a pointer, so both are put back at the end of
		// each round.
		const renderBackendCaps_s capsBefore = caps;
		// Has to come before the start, which is where the capabilities and entry points are
		// looked at.
		c.take(caps);
		R_GpuSkinning_ContractInit(caps);
		EXPECT_FALSE(R_GpuSkinningGL_State().ready);
		EXPECT_EQ(R_GpuSkinningGL_State().program, 0u);
		// A program built for nothing is not kept.
		EXPECT_EQ(Count("glLinkProgram"), c.builds ? 1 : 0);
		EXPECT_EQ(Count("glDeleteProgram"), c.builds ? 1 : 0);
		EXPECT_TRUE(Common().WarningLines().empty()) << Common().WarningLines();

		Attach(65, 2);
		EXPECT_FALSE(R_GpuSkinning_PrepareAmbientCache(tri, true));
		EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_BACKEND_UNAVAILABLE), 1);
		// The refused surface must not be left holding a cache block, which drawing would take for
		// posed vertices.
		EXPECT_EQ(tri->vertexCacheEntry, nullptr);
		R_GpuSkinning_ContractShutdown();
// Puts back whichever fake the case nulled. It leaves the saved pointers alone, so TearDown still
// restores the ones from before the test.
#define SKIN_GL_REINSTALL(name, fake) name = fake;
		SKIN_GL_ENTRY_POINTS(SKIN_GL_REINSTALL)
#undef SKIN_GL_REINSTALL
		caps = capsBefore;
	}
}

// Without the upload manager's frame stream (no device here) the surface falls back before any
// dispatch; what a stream it gets is posed into is checked on llvmpipe by the display tests.
TEST_F(GpuSkinGLTest, WithoutUploadStorageItFallsBackAsPaletteAllocation) {
	R_GpuSkinning_ContractInit(caps);
	// Makes sure the back end is up, so that the fallback counted below comes from the storage and
	// not from a missing program.
	ASSERT_TRUE(R_GpuSkinningGL_State().ready);
	Attach(65, 2);
	const int pendingBefore = VertexCacheTestAccess::PendingCount();
	// Forgets the calls of the build, so the empty list at the end speaks for the prepare call
	// alone: no program bound, no uniform set, no dispatch.
	skinGL.calls.clear();
	EXPECT_FALSE(R_GpuSkinning_PrepareAmbientCache(tri, true));
	EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_PALETTE_ALLOCATION), 1);
	EXPECT_EQ(tri->vertexCacheEntry, nullptr);
	EXPECT_EQ(VertexCacheTestAccess::PendingCount(), pendingBefore);
	EXPECT_TRUE(skinGL.calls.empty());
}

// Checks both sides of the vertex bound: 33554432, which is 2 to the 25th, is refused, and
// 33554431 is let through to the next step.
TEST_F(GpuSkinGLTest, RefusesCountsTheProgramCannotIndexBeforeAnyUpload) {
	R_GpuSkinning_ContractInit(caps);
	ASSERT_TRUE(R_GpuSkinningGL_State().ready);
	Attach(2, 2);
	// The contract trusts the count it was given; its arrays are never read for these. Nothing is
	// uploaded for them: the live static entries stay what they were (the frame buffers, and what
	// tests before this one in the process left).
	const int liveBefore = VertexCacheTestAccess::StaticEntriesLive();
	// Overwrites the count on the attached surface, because attaching would refuse one that
	// differs from numVerts. Attach gave a required joint count of 1, so reading the contract back
	// does not walk the vertices; with 0 it would run past an array of two.
	tri->numGpuSkinVerts = 33554432;
	EXPECT_FALSE(R_GpuSkinning_PrepareAmbientCache(tri, true));
	EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_VERTEX_COUNT), 1);
	EXPECT_EQ(VertexCacheTestAccess::StaticEntriesLive(), liveBefore);

	// One fewer passes the bound and reaches the uploads.
	tri->numGpuSkinVerts = 33554431;
	// Falls back all the same, but for want of upload storage; the different reason is what proves
	// the count passed.
	EXPECT_FALSE(R_GpuSkinning_PrepareAmbientCache(tri, true));
	EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_PALETTE_ALLOCATION), 1);

	// Calls the back end directly with no surface. This too is counted under the vertex count,
	// which makes 2 with the refusal above.
	EXPECT_FALSE(R_BackendGpuSkinning_PrepareAmbientCache(nullptr, true));
	EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_VERTEX_COUNT), 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
