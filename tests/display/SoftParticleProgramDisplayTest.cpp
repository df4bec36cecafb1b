// The demo's soft-particle program on the real context (Mesa's llvmpipe): it links from the game
// data as the soft-particle stage names it, and the driver keeps all seven parameters and both
// samplers (an input the shader never reads would be dropped and its location lost).

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "display/DisplayChild.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace softparticleprogram {

// Sets up the soft-particle stage, has its program linked from the demo's shader text and checks
// the locations the driver returned. Nothing is drawn, so no scene or images are needed. The
// sources reach the loader through a fake file system installed before the device is brought up,
// and a child process does the work.
const char sppScenario[] = "VELMOR_SOFT_PARTICLE_PROGRAM_SCENARIO";

std::string SppDemoText(const std::string &file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/" + file, std::ios::binary);
	EXPECT_TRUE(in.good()) << file;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void SppScenario() {
	FakeFileSystem fs;
	for (const char *name : {"soft_particle.vs", "soft_particle.fs"}) {
		fs.AddFile((std::string("glprogs/") + name).c_str(), SppDemoText(name));
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(glConfig.hasGlsl);
	RB_InitSoftParticleStage();
	// Refers to the global stage, so the locations stored during validation are visible through
	// it.
	const newShaderStage_t &stage = rbSoftParticleStage;
	ASSERT_TRUE(R_ValidateGLSLProgram(&stage));
	EXPECT_EQ(stage.numShaderParms, 7);
	for (int i = 0; i < stage.numShaderParms; i++) {
		// GL reports -1 for a uniform that is not active in the linked program, so 0 or more means
		// the driver kept it.
		EXPECT_GE(stage.shaderParmLocations[i], 0) << stage.shaderParmNames[i];
	}
	EXPECT_EQ(stage.numShaderTextures, 2);
	// Samplers are uniforms too, and one the shader never samples is reported as -1 in the same
	// way.
	for (int i = 0; i < stage.numShaderTextures; i++) {
		EXPECT_GE(stage.shaderTextureLocations[i], 0) << stage.shaderTextureNames[i];
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	// Freed while the context still exists. The file system pointer goes back last, because fs is
	// a local.
	RB_FreeGLSLProgram(&rbSoftParticleStage);
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace softparticleprogram

// The variable's presence turns the test on, whatever its value.
TEST(SoftParticleProgramDisplayChild, Run) {
	if (std::getenv(softparticleprogram::sppScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the soft-particle program test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	softparticleprogram::SppScenario();
}

TEST(DeviceBringUp, TheSoftParticleProgramLinksWithEveryParameterAndSampler) {
	displaytest::RunChildTest(softparticleprogram::sppScenario, "1", "SoftParticleProgramDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
