// The shadow, light-image and probe units of lit programs on Mesa's llvmpipe: after a bind the units
// 12 to 22 hold the frame's atlas, cube and moment textures (the fallback image where a binding is
// not ready), depth compare is off on every bound shadow texture, the state vectors say what is
// ready, a 33rd program still gets its units and vectors on every call, and the contract check of
// a program's shadow bindings names the first binding a program lacks.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/images/ImageManager.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Name of the environment variable that joins the two tests at the end of the file: the
// DeviceBringUp test hands it to the child run, and the child test skips itself unless it is set.
// Only its presence counts, not its value.
const char bindingsScenario[] = "VELMOR_FORWARD_PLUS_BINDINGS_SCENARIO";

// What a hand-written receiver leaves out, to see the contract check name it.
struct receiverShape_s {
	// The cases of the contract check fill this struct by position, so the order of the fields
	// matters: two neighbouring flags could be swapped and still compile. The defaults describe a
	// complete receiver without shadow descriptors.
	bool contractState = true;
	bool probeSampler = true;
	bool probeBlock = true;
	// A std140 array of vec4 takes 16 bytes an element, so bytes / 16 is the array length whose
	// block matches the CPU records exactly.
	int probeVec4s = MODERN_CLUSTER_PROBE_RECORDS * MODERN_CLUSTER_PROBE_RECORD_BYTES / 16;
	int shadowVec4s = 0; // 0: no shadow descriptor block
};

// A failed compile is recorded as a test failure with the log and the source, but the shader is
// still returned, so the link check in Receiver fails as well.
GLuint Compile(GLenum type, const std::string &text) {
	const GLuint s = glCreateShader(type);
	const char *p = text.c_str();
	glShaderSource(s, 1, &p, nullptr);
	glCompileShader(s);
	GLint ok = 0;
	glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
	if (!ok) {
		char log[2048] = {};
		glGetShaderInfoLog(s, sizeof(log), nullptr, log);
		ADD_FAILURE() << log << text;
	}
	return s;
}

// Every uniform is read into the output, so the linker keeps them all.
GLuint Receiver(const receiverShape_s &shape) {
	std::string fs = "#version 330\n"
	                 "uniform sampler2D uModernShadowAtlas;\n"
	                 "uniform samplerCube uModernPointShadowAtlas;\n"
	                 "uniform sampler2D uModernCurrentPointShadowAtlas;\n"
	                 "uniform sampler2D uModernTranslucentShadowMoments[3];\n"
	                 "uniform samplerCube uModernPointTranslucentShadowMoments[3];\n"
	                 "uniform sampler2D uModernLightImageAtlas;\n"
	                 "uniform vec4 uModernShadowResourceState;\n"
	                 "uniform vec4 uModernShadowSamplerState;\n"
	                 "uniform vec4 uModernShadowMomentState;\n";
	// Each optional declaration is paired with a read under the same condition further down. Both
	// must change together: a read without its declaration does not compile, and a declared
	// uniform that is not read may be dropped by the linker.
	fs += shape.contractState ? "uniform vec4 uModernShadowContractState;\n" : "";
	fs += shape.probeSampler ? "uniform sampler2D uModernSpecularProbeAtlas;\n" : "";
	if (shape.probeBlock) {
		fs += "layout(std140) uniform ModernSpecularProbeRecords { vec4 probes[" + std::to_string(shape.probeVec4s) +
		      "]; };\n";
	}
	if (shape.shadowVec4s > 0) {
		fs += "layout(std140) uniform ModernClusterShadowDescriptors { vec4 shadows[" +
		      std::to_string(shape.shadowVec4s) + "]; };\n";
	}
	fs += "out vec4 colour;\nvoid main() {\n"
	      "  vec3 d = vec3(0.0, 0.0, 1.0);\n"
	      "  colour = texture(uModernShadowAtlas, vec2(0.5)) + texture(uModernPointShadowAtlas, d)\n"
	      "    + texture(uModernCurrentPointShadowAtlas, vec2(0.5)) + texture(uModernLightImageAtlas, vec2(0.5))\n"
	      "    + texture(uModernTranslucentShadowMoments[0], vec2(0.5)) + texture(uModernTranslucentShadowMoments[1], vec2(0.5))\n"
	      "    + texture(uModernTranslucentShadowMoments[2], vec2(0.5)) + texture(uModernPointTranslucentShadowMoments[0], d)\n"
	      "    + texture(uModernPointTranslucentShadowMoments[1], d) + texture(uModernPointTranslucentShadowMoments[2], d)\n"
	      "    + uModernShadowResourceState + uModernShadowSamplerState + uModernShadowMomentState;\n";
	fs += shape.contractState ? "  colour += uModernShadowContractState;\n" : "";
	fs += shape.probeSampler ? "  colour += texture(uModernSpecularProbeAtlas, vec2(0.5));\n" : "";
	// Reads the last element, the highest index the array allows: a block of 8 vec4s is read at
	// probes[7].
	fs += shape.probeBlock ? "  colour += probes[" + std::to_string(shape.probeVec4s - 1) + "];\n" : "";
	fs += shape.shadowVec4s > 0 ? "  colour += shadows[" + std::to_string(shape.shadowVec4s - 1) + "];\n" : "";
	fs += "}\n";
	const std::string vs = "#version 330\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
	const GLuint p = glCreateProgram();
	const GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, fs);
	glAttachShader(p, v);
	glAttachShader(p, f);
	glLinkProgram(p);
	// The shaders are still attached, so this only marks them for deletion; GL frees them together
	// with the program.
	glDeleteShader(v);
	glDeleteShader(f);
	GLint ok = 0;
	glGetProgramiv(p, GL_LINK_STATUS, &ok);
	EXPECT_TRUE(ok);
	return p;
}

// Makes a white texture of one texel. At 1 x 1 level 0 is already the full mip chain, so the
// texture is complete under GL's default mipmapping filter.
GLuint Texture(GLenum target) {
	GLuint t = 0;
	glGenTextures(1, &t);
	glBindTexture(target, t);
	const uint8_t texel[4] = {255, 255, 255, 255};
	// A cube map is complete only with all six faces defined; their targets are consecutive enum
	// values, which lets the loop add the face number.
	if (target == GL_TEXTURE_CUBE_MAP) {
		for (int face = 0; face < 6; face++) {
			glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
		}
	} else {
		glTexImage2D(target, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
	}
	// Compare mode is switched on deliberately. GL's default is GL_NONE, so without this line the
	// later check for GL_NONE would pass even if the bind never touched the mode.
	glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
	glBindTexture(target, 0);
	return t;
}

// Asks GL itself for the binding and not the state cache. Unit 0 is left active, which the callers
// rely on when they bind textures afterwards to inspect them.
GLint BoundOn(int unit, GLenum binding) {
	GLint name = -1;
	glActiveTexture(GLenum(GL_TEXTURE0 + unit));
	glGetIntegerv(binding, &name);
	glActiveTexture(GL_TEXTURE0);
	return name;
}

void Vec4(GLuint program, const char *name, float out[4]) {
	// A name that is not active in the program gives location -1, and the query then raises
	// GL_INVALID_OPERATION. GL keeps the error until it is read, so the glGetError check at the
	// end of the scenario reports it.
	glGetUniformfv(program, glGetUniformLocation(program, name), out);
}

// The snapshot the bind uses, taken for the current revision and frame so the bind keeps it.
void UseSnapshot(const rendererShadowTextureBindings_s &b) {
	rg_modernGLShadowBindingsSnapshot = b;
	// The increment and the copy happen in one step, so the snapshot's revision equals the current
	// one, and each call gives a new number even within the same frame.
	rg_modernGLShadowSnapshotRevision = ++rg_modernGLShadowBindingsRevision;
	rg_modernGLShadowSnapshotFrameCount = tr.frameCount;
}

void TheUnitsHoldTheFramesShadowTextures() {
	R_GLStateCache().InvalidateAll("forward+ bindings test");
	R_ModernGLExecutor_ForgetShadowBindings();
	const GLuint projected = Texture(GL_TEXTURE_2D), cube = Texture(GL_TEXTURE_CUBE_MAP),
	             moment = Texture(GL_TEXTURE_2D), pointMoment = Texture(GL_TEXTURE_CUBE_MAP),
	             current = Texture(GL_TEXTURE_2D);
	// Zeroed first, so whatever is not filled in below counts as not ready, such as
	// projectedMoments[0] and pointMoments[0] and [1].
	rendererShadowTextureBindings_s b = {};
	// The last member is the ready flag; the bound flags set beside the textures are separate and
	// feed the state vector.
	b.projectedDepth = {projected, GL_TEXTURE_2D, 1, 1, true};
	b.projectedDepthBound = true;
	b.pointCube = {cube, GL_TEXTURE_CUBE_MAP, 1, 1, true};
	b.pointCubeBound = true;
	// Moment textures go to consecutive units, projected ones from 14 and point ones from 17.
	// Index 1 here must therefore appear on unit 15, and pointMoments[2] on unit 17 + 2 = 19.
	b.projectedMoments[1] = {moment, GL_TEXTURE_2D, 1, 1, true};
	b.projectedTranslucentBound = true;
	b.pointMoments[2] = {pointMoment, GL_TEXTURE_CUBE_MAP, 1, 1, true};
	b.modernPointAtlas = {current, GL_TEXTURE_2D, 1, 1, true};
	// A texture named but not ready is not bound.
	b.projectedMoments[2] = {moment, GL_TEXTURE_2D, 1, 1, false};
	b.projectedDepthCompare = true;
	// Four different values, all exact in binary floating point, so a swapped component shows up
	// and the vector can be compared with plain equality.
	b.translucentDensity = 0.5f;
	b.translucentFilterRadius = 2.0f;
	b.translucentMinVariance = 0.25f;
	b.translucentBleedReduction = 0.125f;
	UseSnapshot(b);

	const GLuint program = Receiver({});
	modernGLSubmitCommand_s command{};
	command.program = program;
	modernGLExecutorStats_s stats{};
	R_ModernGLExecutor_BindModernShadowTextures(command, stats);

	// Expected fallback names; 0 if the image does not exist, which is also what GL reports for a
	// unit with no texture bound.
	const GLint black = globalImages->blackImage != nullptr ? globalImages->blackImage->texnum : 0;
	const GLint cubeFallback = globalImages->normalCubeMapImage != nullptr ? globalImages->normalCubeMapImage->texnum : 0;
	struct unit_s {
		int unit;
		GLenum binding;
		GLint texture;
	} const units[] = {
	    {12, GL_TEXTURE_BINDING_2D, GLint(projected)},     {13, GL_TEXTURE_BINDING_CUBE_MAP, GLint(cube)},
	    {14, GL_TEXTURE_BINDING_2D, black},                {15, GL_TEXTURE_BINDING_2D, GLint(moment)},
	    {16, GL_TEXTURE_BINDING_2D, black},                {17, GL_TEXTURE_BINDING_CUBE_MAP, cubeFallback},
	    {18, GL_TEXTURE_BINDING_CUBE_MAP, cubeFallback},   {19, GL_TEXTURE_BINDING_CUBE_MAP, GLint(pointMoment)},
	    {22, GL_TEXTURE_BINDING_2D, GLint(current)},
	};
	for (const unit_s &u : units) {
		EXPECT_EQ(BoundOn(u.unit, u.binding), u.texture) << "unit " << u.unit;
	}
	for (GLuint t : {projected, moment, current}) {
		GLint mode = -1;
		// Goes to unit 0, which BoundOn left active, so units 12 to 22 keep what the bind put
		// there.
		glBindTexture(GL_TEXTURE_2D, t);
		glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &mode);
		EXPECT_EQ(mode, GL_NONE) << t;
	}
	glBindTexture(GL_TEXTURE_2D, 0);
	GLint sampler = -1;
	glGetUniformiv(program, glGetUniformLocation(program, "uModernShadowAtlas"), &sampler);
	EXPECT_EQ(sampler, 12);
	glGetUniformiv(program, glGetUniformLocation(program, "uModernPointTranslucentShadowMoments[2]"), &sampler);
	EXPECT_EQ(sampler, 19);
	glGetUniformiv(program, glGetUniformLocation(program, "uModernCurrentPointShadowAtlas"), &sampler);
	EXPECT_EQ(sampler, 22);
	float v[4];
	Vec4(program, "uModernShadowResourceState", v);
	// The components follow projectedDepthBound, pointCubeBound, projectedTranslucentBound and
	// pointTranslucentBound. The last is 0 although pointMoments[2] is ready and bound on unit 19,
	// because its flag was never set: the vector reports the flags, not the textures.
	EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 1, 1, 0}));
	Vec4(program, "uModernShadowSamplerState", v);
	EXPECT_EQ(v[0], 1.0f);
	EXPECT_EQ(v[1], 0.0f);
	Vec4(program, "uModernShadowMomentState", v);
	EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0.5f, 2.0f, 0.25f, 0.125f}));
	EXPECT_EQ(stats.shadowTextures.contract, 1);
	// Five textures are ready in the snapshot: projected, cube, moment, pointMoment and current.
	// The second use of moment, marked not ready, does not add to the count.
	EXPECT_EQ(stats.shadowTextures.actual, 5);
	EXPECT_EQ(stats.shadowTextures.atlas[0], 1);
	EXPECT_EQ(stats.shadowTextures.moments[1], 0);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	// Nothing ready: every unit holds its fallback image.
	UseSnapshot({});
	// Uses the same program and stats again on purpose: the program still holds the vectors of the
	// previous snapshot, so the zeros read below must have been written by this call.
	R_ModernGLExecutor_BindModernShadowTextures(command, stats);
	EXPECT_EQ(BoundOn(12, GL_TEXTURE_BINDING_2D), black);
	EXPECT_EQ(BoundOn(13, GL_TEXTURE_BINDING_CUBE_MAP), cubeFallback);
	Vec4(program, "uModernShadowResourceState", v);
	EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0, 0, 0, 0}));
	EXPECT_EQ(stats.shadowTextures.atlas[0], 1) << "raised once, kept for the frame";

	// A program in use is only marked for deletion, so it is released first to let the delete take
	// effect.
	glUseProgram(0);
	glDeleteProgram(program);
	const GLuint textures[] = {projected, cube, moment, pointMoment, current};
	glDeleteTextures(5, textures);
}

void AThirtyThirdProgramGetsItsUnitsAndVectorsOnEveryCall() {
	R_GLStateCache().InvalidateAll("forward+ bindings test");
	// The previous scenario deleted its program and GL may hand the same name out again, so this
	// one starts without remembered bindings.
	R_ModernGLExecutor_ForgetShadowBindings();
	std::vector<GLuint> programs;
	// Two programs more than the table holds. Uniform values belong to the program object, so each
	// of the two needs its own writes and cannot profit from those made for the other.
	for (int i = 0; i < MODERN_GL_SHADOW_UNIFORM_PROGRAMS + 2; i++) {
		programs.push_back(Receiver({}));
	}
	rendererShadowTextureBindings_s b = {};
	// Only the fourth component of the resource state becomes 1. A freshly linked program has its
	// uniforms at zero, so a 1 there, like the 21 in the probe sampler, proves that the bind wrote
	// it.
	b.pointTranslucentBound = true;
	UseSnapshot(b);
	modernGLExecutorStats_s stats{};
	for (GLuint p : programs) {
		modernGLSubmitCommand_s command{};
		command.program = p;
		R_ModernGLExecutor_BindModernShadowTextures(command, stats);
	}
	// Checked in a second loop, after all the binds, so a later program that disturbed an earlier
	// one would show.
	for (size_t i = 0; i < programs.size(); i++) {
		GLint unit = -1;
		glGetUniformiv(programs[i], glGetUniformLocation(programs[i], "uModernSpecularProbeAtlas"), &unit);
		EXPECT_EQ(unit, 21) << "program " << i;
		float v[4];
		Vec4(programs[i], "uModernShadowResourceState", v);
		EXPECT_EQ(v[3], 1.0f) << "program " << i;
	}
	// A new snapshot reaches the programs past the table on their next bind as well.
	b.pointTranslucentBound = false;
	b.projectedDepthBound = true;
	UseSnapshot(b);
	// Starts at the first program past the table. Its vector goes from {0, 0, 0, 1} to {1, 0, 0,
	// 0}, so the test sees both a component being raised and one being cleared.
	for (size_t i = MODERN_GL_SHADOW_UNIFORM_PROGRAMS; i < programs.size(); i++) {
		modernGLSubmitCommand_s command{};
		command.program = programs[i];
		R_ModernGLExecutor_BindModernShadowTextures(command, stats);
		float v[4];
		Vec4(programs[i], "uModernShadowResourceState", v);
		EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 0, 0, 0})) << "program " << i;
	}
	glUseProgram(0);
	for (GLuint p : programs) {
		glDeleteProgram(p);
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

void TheContractCheckNamesTheFirstMissingBinding(FakeCommon &common) {
	const modernGLShaderProgramInfo_s *library =
	    R_ModernGLShaderLibrary_FindProgram(MGSP_CLUSTERED_FORWARD_OPAQUE, R_ModernGLShaderLibrary_Stats().highestGLSL);
	// The assertion returns from this function only; Scenario still goes on to its shutdown steps.
	ASSERT_NE(library, nullptr);
	common.Clear();
	EXPECT_TRUE(R_ModernGLExecutor_ShadowBindingContractReady(library, "forward")) << common.Output();

	// Same value as the struct's default, spelled out because positional initialisation cannot
	// reach shadowVec4s without giving probeVec4s first.
	const int probeVec4s = MODERN_CLUSTER_PROBE_RECORDS * MODERN_CLUSTER_PROBE_RECORD_BYTES / 16;
	const int shadowVec4s = R_ModernClusteredLighting_ShadowDescriptorUboBlockBytes() / 16;
	// Each failing case departs from a complete receiver in one respect, so the message can only
	// come from that. The drift cases shorten a block by one vec4, which makes the linked size 16
	// bytes less than the CPU size.
	struct case_s {
		const char *name;
		receiverShape_s shape;
		bool receiver;
		std::string message; // empty: the contract holds
	} const cases[] = {
	    {"complete", {}, true, ""},
	    {"with its shadow descriptors", {true, true, true, probeVec4s, shadowVec4s}, true, ""},
	    {"not a receiver", {}, false, "t self-test failed: shadow/probe binding program contract unavailable"},
	    {"no contract state", {false, true, true, probeVec4s, 0}, true,
	     "t self-test failed: missing shadow binding uModernShadowContractState"},
	    {"no probe sampler", {true, false, true, probeVec4s, 0}, true,
	     "t self-test failed: missing specular-probe atlas sampler"},
	    {"no probe block", {true, true, false, probeVec4s, 0}, true, "t self-test failed: missing specular-probe UBO block"},
	    {"probe block drift", {true, true, true, probeVec4s - 1, 0}, true,
	     "t self-test failed: specular-probe UBO layout drift (linked=" + std::to_string((probeVec4s - 1) * 16) +
	         " bytes, cpu=" + std::to_string(probeVec4s * 16) + " bytes)"},
	    {"shadow block drift", {true, true, true, probeVec4s, shadowVec4s - 1}, true,
	     "t self-test failed: shadow descriptor UBO layout drift (linked=" + std::to_string((shadowVec4s - 1) * 16) +
	         " bytes, cpu=" + std::to_string(shadowVec4s * 16) + " bytes)"},
	};
	for (const case_s &c : cases) {
		// Works on a copy, so the library's entry keeps its own program. Between cases only the
		// program object and the receiver flag change, and the delete at the end of the loop
		// touches just the hand-written program.
		modernGLShaderProgramInfo_s info = *library;
		info.program = Receiver(c.shape);
		info.requiresShadowTextures = c.receiver;
		common.Clear();
		EXPECT_EQ(R_ModernGLExecutor_ShadowBindingContractReady(&info, "t"), c.message.empty()) << c.name;
		// Compares the whole output: a contract that holds must print nothing, and a broken one
		// exactly one line, without follow-up messages.
		EXPECT_EQ(common.Output(), c.message.empty() ? "" : c.message + "\n") << c.name;
		glDeleteProgram(info.program);
	}
	common.Clear();
	// A null program gives the same message as one that is not marked as a receiver.
	EXPECT_FALSE(R_ModernGLExecutor_ShadowBindingContractReady(nullptr, "t"));
	EXPECT_EQ(common.Output(), "t self-test failed: shadow/probe binding program contract unavailable\n");
}

void Scenario(FakeCommon &common) {
	// Filled in by the bring-up and handed back to the release at the end, so the two calls must
	// share this variable.
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_NE(globalImages, nullptr);
	TheUnitsHoldTheFramesShadowTextures();
	AThirtyThirdProgramGetsItsUnitsAndVectorsOnEveryCall();
	TheContractCheckNamesTheFirstMissingBinding(common);
	// The renderer's GL side is shut down before the device is released, the reverse of the
	// bring-up.
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

// Holds the real test body, meant for a process of its own; in an ordinary run of the test binary
// it is skipped.
TEST(ForwardPlusBindingsDisplayChild, Run) {
	if (std::getenv(bindingsScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the forward+ bindings test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario(common.fake);
}

TEST(DeviceBringUp, ForwardPlusShadowUnitsHoldTheFramesTexturesAndTheContractNamesWhatIsMissing) {
	// The last argument must match the suite and test name of the child above. It is a plain
	// string, so the compiler does not notice when one of them is renamed.
	displaytest::RunChildTest(bindingsScenario, "1", "ForwardPlusBindingsDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
