// Material-stage GLSL programs on the real context (Mesa's llvmpipe), with the fixture sources of
// tests/fixtures/glprogs in a test game folder: two stages naming one pair share a program, the
// listing and the reload command, one "Loaded" line per link, every failure's warning (missing
// sources, the driver's compile and link logs, a sampler the compiler dropped), and a restart that
// makes every stage link again.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives R_ValidateGLSLProgram through sharing, reloading, failing and restarting, in one child
// process that the DeviceBringUp test starts and that skips without this variable. The steps build
// on each other: the link counter runs on from start-up, and stages a and b keep their programs
// from the first part until the restart at the end. Results are read from the stage fields, from
// rbGLSLProgramLinks and from the text captured by the fake common, which is cleared before each
// step whose output is counted.
const char glslStageScenario[] = "VELMOR_GLSL_STAGE_PROGRAMS_SCENARIO";

// Resets the whole stage and then names its program. With parms it also declares four uniforms and
// one texture, the ones stage_four is checked for; without them the stage asks nothing of the
// program. Names are copied with strcpy, so they must fit the stage's arrays.
void GlslStageInit(newShaderStage_t &stage, const char *program, bool withParms) {
	stage = newShaderStage_t{};
	stage.hasGlslProgram = true;
	stage.glslShareable = true;
	std::strcpy(stage.glslProgramName, program);
	if (withParms) {
		const char *const parms[] = {"uScale", "uBias", "uTint", "uAmount"};
		stage.numShaderParms = 4;
		for (int i = 0; i < 4; i++) {
			std::strcpy(stage.shaderParmNames[i], parms[i]);
		}
		stage.numShaderTextures = 1;
		std::strcpy(stage.shaderTextureNames[0], "diffuseMap");
	}
}

size_t GlslStageCount(const std::string &text, const std::string &what) {
	size_t n = 0;
	// The search resumes one character after each match, so overlapping matches would count too.
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

void GlslStageScenario(FakeCommon &common) {
	FakeFileSystem fs;
	const std::string fixtures = std::string(VELMOR_FIXTURES_DIR) + "/glprogs/";
	// Four names with two extensions give eight files. stage_absent is not among them, which is
	// what its missing-sources case relies on.
	for (const char *name : {"stage_four", "stage_broken", "stage_nolink", "stage_unread_sampler"}) {
		for (const char *extension : {".vs", ".fs"}) {
			const std::string file = std::string(name) + extension;
			fs.AddFile(("glprogs/" + file).c_str(), ReadFileBytes(fixtures + file));
		}
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(glConfig.hasGlsl);

	// The built-in records stand for two materials' stages: the reload frees them too.
	newShaderStage_t &a = rbSoftParticleStage;
	newShaderStage_t &b = rbCRTStage;
	GlslStageInit(a, "stage_four", true);
	// Named with an extension, yet it must resolve to the same pair as "stage_four"; the single
	// "Loaded" line below proves it.
	GlslStageInit(b, "stage_four.fs", true);
	common.Clear();
	ASSERT_TRUE(R_ValidateGLSLProgram(&a)) << common.WarningLines();
	ASSERT_TRUE(R_ValidateGLSLProgram(&b)) << common.WarningLines();
	EXPECT_TRUE(common.warnings.empty()) << common.WarningLines();
	for (int i = 0; i < 4; i++) {
		EXPECT_GE(a.shaderParmLocations[i], 0) << a.shaderParmNames[i];
	}
	EXPECT_GE(a.shaderTextureLocations[0], 0);
	EXPECT_EQ(GlslStageCount(common.Output(), "Loaded GLSL program '"), 1u) << common.Output();
	EXPECT_NE(common.Output().find("Loaded GLSL program 'stage_four' (glprogs/stage_four.vs, glprogs/stage_four.fs)\n"),
	          std::string::npos);
	common.Clear();
	R_ListGLSLPrograms_f(kaCmdArgs());
	// Only the eight hex digits are left open; the rest must match literally, hence the escaped
	// dots and plus. The write counts are zero because the stages are validated and never drawn
	// with.
	EXPECT_TRUE(std::regex_search(common.Output(),
	                              std::regex("^    2 stages  glprogs/stage_four\\.vs \\+ glprogs/stage_four\\.fs "
	                                         "#[0-9a-f]{8}: 0 uniform writes, 0 skipped\n")))
	    << common.Output();
	EXPECT_NE(common.Output().find("1 material GLSL programs held by 2 stages; 1 programs linked since start-up\n"),
	          std::string::npos)
	    << common.Output();

	// Without sharing, after the reload, each stage links its own.
	cvarSystem->SetCVarBool("r_glslSharePrograms", false);
	common.Clear();
	// The output isn't cleared between the reload and the two validations, so the count of two
	// "Loaded" lines below covers all three calls.
	R_ReloadGLSLPrograms_f(kaCmdArgs());
	EXPECT_NE(common.Output().find("GLSL material programs: invalidated 0 authored stages; reload on use\n"),
	          std::string::npos);
	ASSERT_TRUE(R_ValidateGLSLProgram(&a)) << common.WarningLines();
	ASSERT_TRUE(R_ValidateGLSLProgram(&b)) << common.WarningLines();
	EXPECT_EQ(GlslStageCount(common.Output(), "Loaded GLSL program '"), 2u) << common.Output();
	// Equal sources, but separate entries: with sharing off neither stage joins the other's.
	EXPECT_NE(a.glslSharedIndex, b.glslSharedIndex);
	common.Clear();
	R_ListGLSLPrograms_f(kaCmdArgs());
	EXPECT_EQ(GlslStageCount(common.Output(), "    1 stages  glprogs/stage_four.vs + glprogs/stage_four.fs #"), 2u)
	    << common.Output();
	// The link total outlives the reload: one shared link before it and two separate ones after
	// make three.
	EXPECT_NE(common.Output().find("2 material GLSL programs held by 2 stages; 3 programs linked since start-up\n"),
	          std::string::npos)
	    << common.Output();
	// Back on before the failures and the restart, whose link counts depend on two stages sharing
	// one entry.
	cvarSystem->SetCVarBool("r_glslSharePrograms", true);

	// The failures, each with the engine's own prefix before the driver's text.
	const struct {
		const char *program;
		// Compared with the start of the message only, since driver text may follow.
		const char *warning;
		// Set for the cases where a compile or link log is expected. It also selects the check
		// that a second stage meets the remembered failure.
		bool driverLog;
	} failures[] = {
	    {"stage_absent", "Couldn't find GLSL sources for program 'stage_absent'", false},
	    {"stage_broken", "GLSL fragment shader compile error in 'stage_broken':\n", true},
	    {"stage_nolink", "GLSL program link error in 'stage_nolink':\n", true},
	    {"stage_unread_sampler",
	     "GLSL program 'stage_unread_sampler' is missing sampler uniform 'unreadMap' declared by the material stage.",
	     false},
	};
	newShaderStage_t first, second;
	for (const auto &f : failures) {
		SCOPED_TRACE(f.program);
		GlslStageInit(first, f.program, false);
		GlslStageInit(second, f.program, false);
		// Only this case declares a texture; the other failures come from the program alone.
		if (std::strcmp(f.program, "stage_unread_sampler") == 0) {
			for (newShaderStage_t *stage : {&first, &second}) {
				stage->numShaderTextures = 1;
				std::strcpy(stage->shaderTextureNames[0], "unreadMap");
			}
		}
		common.Clear();
		const int links = rbGLSLProgramLinks;
		EXPECT_FALSE(R_ValidateGLSLProgram(&first));
		ASSERT_EQ(common.warnings.size(), 1u) << common.WarningLines();
		// rfind from position 0 can match only at the very start, so this is a "starts with" test.
		EXPECT_EQ(common.warnings[0].rfind(f.warning, 0), 0u) << common.warnings[0];
		if (f.driverLog) {
			EXPECT_GT(common.warnings[0].size(), std::strlen(f.warning) + 4) << "the driver's log follows";
			// The failed entry answers the next stage of its key without compiling or linking again.
			const int afterFirst = rbGLSLProgramLinks;
			EXPECT_FALSE(R_ValidateGLSLProgram(&second));
			// Nothing was cleared since the first stage failed, so a count still at one means the
			// second failed silently.
			EXPECT_EQ(common.warnings.size(), 1u) << common.WarningLines();
			EXPECT_EQ(rbGLSLProgramLinks, afterFirst);
			common.Clear();
			R_ListGLSLPrograms_f(kaCmdArgs());
			// A failed entry is still held by both stages and listed like a working one, marked as
			// failed.
			EXPECT_NE(common.Output().find("    2 stages  glprogs/" + std::string(f.program) + ".vs"), std::string::npos);
			EXPECT_NE(common.Output().find(" (failed): 0 uniform writes, 0 skipped\n"), std::string::npos)
			    << common.Output();
		}
		// One attempt at most: a program whose sources are missing may add no link at all, while
		// one that links but lacks its sampler may add one.
		EXPECT_LE(rbGLSLProgramLinks, links + 1);
		EXPECT_EQ(common.Output().find("Loaded GLSL program"), std::string::npos);
		// Both stages are released before the next pass resets them, including a second stage that
		// was never validated.
		RB_FreeGLSLProgram(&first);
		RB_FreeGLSLProgram(&second);
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	// A restart: the stages' programs died with the old context and link again at their next use.
	const int32_t generation = tr.glContextGeneration;
	tr.ShutdownOpenGL();
	ASSERT_TRUE(R_InitRendererDevice(false, false, error, sizeof(error))) << error;
	// Without a new generation the checks below would say nothing about stages outliving their
	// context.
	ASSERT_NE(tr.glContextGeneration, generation);
	common.Clear();
	// Read after the device is back, so links made during the restart itself don't count.
	const int links = rbGLSLProgramLinks;
	// The stages are not set up again: they still carry what they held under the old context, and
	// validation has to notice.
	EXPECT_TRUE(R_ValidateGLSLProgram(&a)) << common.WarningLines();
	EXPECT_TRUE(R_ValidateGLSLProgram(&b)) << common.WarningLines();
	// Before the restart a and b had a program each; with sharing on again, a links and b joins
	// it, adding one.
	EXPECT_EQ(rbGLSLProgramLinks, links + 1);
	EXPECT_EQ(a.glslDeviceGeneration, tr.glContextGeneration);
	EXPECT_EQ(GlslStageCount(common.Output(), "Loaded GLSL program '"), 1u) << common.Output();
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	// Stages a and b are built-in records, so this frees their programs, and it does so while the
	// context still exists.
	RB_FreeBuiltinMaterialGLSLPrograms();
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

TEST(GLSLStageProgramsDisplayChild, Run) {
	// Skips unless the variable is set, so the changes to the global stages, cvars and device stay
	// in the child process.
	if (std::getenv(glslStageScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the GLSL stage program display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	GlslStageScenario(common.fake);
}

TEST(DeviceBringUp, GLSLStageProgramsShareLinkFailAndRelinkAfterARestart) {
	displaytest::RunChildTest(glslStageScenario, "programs", "GLSLStageProgramsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
