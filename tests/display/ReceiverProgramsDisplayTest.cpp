// The receiver programs built by llvmpipe's compiler from the demo's sources: one build per video
// generation and no file read for a second request, the compare defines chosen by the filter and
// debug modes (read back with glGetShaderSourceARB), the point compare variant's first lines, its
// fallback to the colour cube when the compare variant does not compile, the uniform locations of
// the linked programs, missing files, and which failures warn at every request.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "display/DisplayChild.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Environment variable that marks the child process. The DeviceBringUp test hands it to
// RunChildTest, and the child test skips itself when it is unset.
const char rpdScenario[] = "VELMOR_RECEIVER_PROGRAMS_SCENARIO";

// Reads a shader from the demo tree on the real disk. The scenario puts the bytes into the fake
// file system, so the programs compile the demo's text while each read shows up in the fake's log.
std::string RpdDemoFile(const std::string &path) {
	return ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + path);
}

// Asks GL for the text attached to the fragment shader, so a check on defines sees what the driver
// compiled and not what the cvars ask for. It needs a current context and a live shader in the
// record.
std::string RpdFragmentSource(const glslProgramRecord_s &record) {
	GLint length = 0;
	glGetObjectParameterivARB(GLhandleARB(record.fragmentShader), GL_OBJECT_SHADER_SOURCE_LENGTH_ARB, &length);
	std::string text(size_t(length) + 1, '\0');
	GLsizei written = 0;
	glGetShaderSourceARB(GLhandleARB(record.fragmentShader), length + 1, &written, text.data());
	// GL's written count leaves out the terminating zero, so the spare bytes are cut off here and
	// the result can be compared as plain text.
	text.resize(size_t(written));
	return text;
}

// Counts matches by searching again one character after the last hit, so overlapping matches count
// too: "aa" occurs twice in "aaa".
int RpdCount(const std::string &text, const std::string &what) {
	int n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

// Counts the warning lines that contain the text; a line that holds it twice still counts once.
// The count runs from the last Clear of the fake.
int RpdWarnings(const FakeCommon &common, const std::string &what) {
	int n = 0;
	for (const std::string &line : common.warnings) {
		n += line.find(what) != std::string::npos ? 1 : 0;
	}
	return n;
}

// Makes the next load request see a new video generation without restarting the device. The
// counter goes from 0x7fffffff to 1, which avoids signed overflow and skips 0.
void RpdNextVideoGeneration() { tr.videoRestartCount = tr.videoRestartCount >= 0x7fffffff ? 1 : tr.videoRestartCount + 1; }

// The stages share one device and one set of program records, and they run in order: each starts
// from the cvars, files and generation that the stage before it left.
void RpdScenario(FakeCommon &common) {
	FakeFileSystem fs;
	const char *const programs[] = {"glprogs/shadow_interaction", "glprogs/shadow_point_interaction",
	                                "glprogs/material_interaction"};
	for (const char *program : programs) {
		for (const char *extension : {".vs", ".fs"}) {
			const std::string path = std::string(program) + extension;
			fs.AddFile(path.c_str(), RpdDemoFile(path));
		}
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(glConfig.hasGlsl);
	// Filter mode 2 keeps the projected receiver on raw depth even with its compare cvar on, while
	// the point receiver compares. The later checks of the defines start from this state.
	cvarSystem->SetCVarInteger("r_shadowMapFilterMode", 2);
	cvarSystem->SetCVarBool("r_shadowMapDepthCompare", true);
	cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", true);
	cvarSystem->SetCVarInteger("r_shadowMapDebugMode", 0);

	// One row for each receiver program. uniformNames and the record's uniforms array share their
	// index, so entry i of one names the location in entry i of the other.
	const struct {
		const char *name;
		std::function<bool()> load;
		const glslProgramRecord_s *record;
		const char *const *uniformNames;
		int uniformCount;
	} builds[] = {
	    {programs[0], RB_ShadowMapLoadProgram, &g_shadowMapProgram, rb_shadowMapReceiverUniformNames, SMR_UNIFORM_COUNT},
	    {programs[1], RB_PointShadowMapLoadProgram, &g_pointShadowMapProgram, rb_pointShadowMapReceiverUniformNames,
	     PSR_UNIFORM_COUNT},
	    {programs[2], RB_MaterialInteractionLoadProgram, &g_materialInteractionProgram,
	     rb_materialInteractionUniformNames, MI_UNIFORM_COUNT},
	};
	// Each turn requests a program twice, but the output gains one "Loaded" line: the count is 1
	// after the first turn and 2 after the second.
	for (int generation = 1; generation <= 2; generation++) {
		RpdNextVideoGeneration();
		for (const auto &build : builds) {
			SCOPED_TRACE(build.name);
			const std::string loaded = std::string("Loaded GLSL program '") + build.name + "'\n";
			ASSERT_TRUE(build.load()) << common.WarningLines();
			const std::string reads = fs.readLog;
			EXPECT_TRUE(build.load());
			EXPECT_EQ(fs.readLog, reads) << "a second request reads no file";
			EXPECT_EQ(RpdCount(common.Output(), loaded), generation);
			// Every location is the linked program's own, in table order; what it lacks is -1.
			for (int i = 0; i < build.uniformCount; i++) {
				EXPECT_EQ(build.record->uniforms[i],
				          glGetUniformLocationARB(GLhandleARB(build.record->program), build.uniformNames[i]))
				    << build.uniformNames[i];
			}
		}
	}
	EXPECT_TRUE(common.warnings.empty()) << common.WarningLines();
	// The flat-diffuse sweep reads its parameters.
	EXPECT_GE(g_materialInteractionProgram.uniforms[MI_FLAT_DIFFUSE_PARAMS], 0);
	// The loop above accepts -1 when the linker dropped a uniform. A location of 0 or more proves
	// that the linked program really uses it.
	EXPECT_GE(g_materialInteractionProgram.uniforms[MI_STOCK_INTERACTION], 0);
	EXPECT_GE(g_shadowMapProgram.uniforms[SMR_SHADOW_MAP], 0);

	// PCSS-lite reads raw depth; fixed PCF compares in hardware, rebuilt at the next request.
	const char projectedDefine[] = "#define VELMOR_SHADOW_COMPARE 1\n";
	EXPECT_EQ(RpdCount(RpdFragmentSource(g_shadowMapProgram), projectedDefine), 0);
	cvarSystem->SetCVarInteger("r_shadowMapFilterMode", 0);
	// The video generation has not moved since the last build, so the changed filter mode alone
	// has to cause this rebuild.
	ASSERT_TRUE(RB_ShadowMapLoadProgram());
	EXPECT_EQ(RpdCount(RpdFragmentSource(g_shadowMapProgram), projectedDefine), 1);
	EXPECT_TRUE(g_shadowMapProgram.depthCompare);
	// rfind from position 0 can match only at the start, which makes this a prefix test. The
	// define must follow the version line directly, since GLSL wants #version ahead of other code.
	EXPECT_EQ(RpdFragmentSource(g_pointShadowMapProgram).rfind("#version 130\n#define VELMOR_POINT_SHADOW_COMPARE 1\n", 0),
	          0u);

	// The debug views that need raw depth.
	const struct {
		int mode;
		bool projected, point;
	} modes[] = {{0, true, true}, {1, false, true}, {4, false, true}, {12, false, false}, {13, true, true}};
	// Both the predicate and the rebuilt source are checked for each mode. Mode 1, for example,
	// takes the define out of the projected program and leaves it in the point program; mode 12
	// takes it out of both.
	for (const auto &m : modes) {
		SCOPED_TRACE(m.mode);
		cvarSystem->SetCVarInteger("r_shadowMapDebugMode", m.mode);
		EXPECT_EQ(RB_ShadowMapDepthCompareEnabled(), m.projected);
		EXPECT_EQ(RB_PointShadowMapDepthCompareEnabled(), m.point);
		ASSERT_TRUE(RB_ShadowMapLoadProgram());
		ASSERT_TRUE(RB_PointShadowMapLoadProgram());
		EXPECT_EQ(RpdCount(RpdFragmentSource(g_shadowMapProgram), projectedDefine), m.projected ? 1 : 0);
		// The trailing " 1" and newline limit the match to the define line; a bare #ifdef on the
		// same name is not counted.
		EXPECT_EQ(RpdCount(RpdFragmentSource(g_pointShadowMapProgram), "VELMOR_POINT_SHADOW_COMPARE 1\n"),
		          m.point ? 1 : 0);
	}
	cvarSystem->SetCVarInteger("r_shadowMapDebugMode", 0);

	// A compare variant the compiler refuses: the colour cube in the same call, compare again after
	// the next restart.
	const std::string pointFragment = RpdDemoFile("glprogs/shadow_point_interaction.fs");
	// Index of the first character after the first line, so the inserted text leaves that line at
	// the top.
	const size_t firstLine = pointFragment.find('\n') + 1;
	// The bad line sits inside the #ifdef, so the compare build fails and the colour build of the
	// same file still compiles.
	fs.AddFile("glprogs/shadow_point_interaction.fs",
	           pointFragment.substr(0, firstLine) + "#ifdef VELMOR_POINT_SHADOW_COMPARE\nnot a shader;\n#endif\n" +
	               pointFragment.substr(firstLine));
	const char fallback[] =
	    "Point shadow-map depth compare GLSL failed; falling back to color-depth cubemap for this video generation";
	// Warnings pile up over both turns, so the expected count equals the turn number. The second
	// request within a turn must add none.
	for (int restart = 1; restart <= 2; restart++) {
		SCOPED_TRACE(restart);
		RpdNextVideoGeneration();
		// The previous turn ended with compare switched off, so this shows that the new generation
		// tries it again.
		EXPECT_TRUE(RB_PointShadowMapDepthCompareEnabled());
		ASSERT_TRUE(RB_PointShadowMapLoadProgram()) << common.WarningLines();
		EXPECT_EQ(RpdWarnings(common, fallback), restart);
		EXPECT_EQ(RpdWarnings(common, "GLSL fragment shader compile error in 'glprogs/shadow_point_interaction'"),
		          restart);
		EXPECT_FALSE(g_pointShadowMapProgram.depthCompare);
		EXPECT_FALSE(RB_PointShadowMapDepthCompareEnabled());
		EXPECT_EQ(RpdCount(RpdFragmentSource(g_pointShadowMapProgram), "#define VELMOR_POINT_SHADOW_COMPARE 1\n"), 0);
		ASSERT_TRUE(RB_PointShadowMapLoadProgram());
		EXPECT_EQ(RpdWarnings(common, fallback), restart);
	}

	// Missing files.
	fs.RemoveFile("glprogs/shadow_point_interaction.vs");
	// Without a new generation the program built above would still serve the request, and the
	// missing file would go unnoticed.
	RpdNextVideoGeneration();
	EXPECT_FALSE(RB_PointShadowMapLoadProgram());
	EXPECT_TRUE(common.Warned("Couldn't load point shadow-map GLSL sources 'glprogs/shadow_point_interaction.vs' and "
	                          "'glprogs/shadow_point_interaction.fs'"))
	    << common.WarningLines();
	EXPECT_EQ(fs.BufferCount(), 0);

	// A projected receiver that does not build warns at every request, the material program once.
	const char broken[] = "#version 120\nvoid main() { not a shader; }\n";
	fs.AddFile("glprogs/shadow_interaction.fs", broken);
	fs.AddFile("glprogs/material_interaction.fs", broken);
	RpdNextVideoGeneration();
	// Starts the warning counts from zero for the three requests below.
	common.Clear();
	for (int request = 0; request < 3; request++) {
		EXPECT_FALSE(RB_ShadowMapLoadProgram());
		EXPECT_FALSE(RB_MaterialInteractionLoadProgram());
	}
	EXPECT_EQ(RpdWarnings(common, "GLSL fragment shader compile error in 'glprogs/shadow_interaction'"), 3);
	EXPECT_EQ(RpdWarnings(common, "GLSL fragment shader compile error in 'glprogs/material_interaction'"), 1);
	EXPECT_EQ(g_shadowMapProgram.program, 0u);

	// The programs are freed while their GL context still exists, before the device is shut down.
	RB_ShadowMapFreeProgram();
	RB_PointShadowMapFreeProgram();
	RB_MaterialInteractionFreeProgram();
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

TEST(ReceiverProgramsDisplayChild, Run) {
	if (std::getenv(rpdScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the receiver program display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	RpdScenario(common.fake);
}

// Starts the child process that runs the scenario on its own device.
TEST(DeviceBringUp, ReceiverProgramsBuildOncePerVideoGenerationWithTheirCompareVariants) {
	displaytest::RunChildTest(rpdScenario, "receivers", "ReceiverProgramsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
