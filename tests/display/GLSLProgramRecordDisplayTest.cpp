// The shadow-map GLSL program records on the real context (Mesa's llvmpipe): the demo's caster
// sources compile and link with every uniform of their lists found (the point caster flat, with
// depth compare and layered), and a broken fixture prints its fragment compile log and is tried
// again at its next use.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "display/DisplayChild.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Two tests share this scenario: the DeviceBringUp one hands the variable's name and the other
// test's full name to RunChildTest, and the GLSLProgramRecordDisplayChild one does the GL work
// when it finds the variable set. The scenario puts a fake file system behind the global pointer,
// brings up a small device, loads caster variants through one helper, then drives a failing record
// by hand. Every check reads the fake common's captured warnings and output, so the capture is
// cleared before each load.
const char programScenario[] = "VELMOR_GLSL_PROGRAM_RECORD_SCENARIO";

// Files are registered under the relative path a program name expands to, so "shadow_proj_caster"
// gives glprogs/shadow_proj_caster.vs and .fs, read from the demo folder in the source tree.
void AddDemoProgram(FakeFileSystem &fs, const std::string &name) {
	for (const char *extension : {".vs", ".fs"}) {
		const std::string relative = "glprogs/" + name + extension;
		fs.AddFile(relative.c_str(), ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + relative));
	}
}

// Loads the program and expects every uniform found but those the mask leaves out.
void ExpectLoadsWithEveryUniform(FakeCommon &common, const glslProgramSource_s &source, uint64_t absent = 0) {
	// The suffix tells variants of one program apart in a failure message. It may be null, which
	// std::string must not be given.
	SCOPED_TRACE(std::string(source.name) + (source.loadedSuffix ? source.loadedSuffix : ""));
	common.Clear();
	glslProgramRecord_s record = RB_EmptyGLSLProgramRecord();
	// A failed ASSERT leaves only this helper; the scenario goes on to its next program.
	ASSERT_TRUE(RB_LoadGLSLProgramRecord(record, source)) << common.WarningLines();
	EXPECT_NE(common.Output().find(std::string("Loaded GLSL program '") + source.name + "'"), std::string::npos);
	EXPECT_TRUE(common.warnings.empty()) << common.WarningLines();
	for (int i = 0; i < source.uniformCount; i++) {
		// Bit i of the mask stands for uniformNames[i], so a list may hold at most 64 names. A
		// masked uniform has to be exactly -1: the mask states that it is absent, not that it is
		// ignored.
		if ((absent >> i) & 1) {
			EXPECT_EQ(record.uniforms[i], -1) << source.uniformNames[i];
		} else {
			EXPECT_GE(record.uniforms[i], 0) << source.uniformNames[i];
		}
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	RB_FreeGLSLProgramRecord(record);
}

void ProgramScenario(FakeCommon &common) {
	FakeFileSystem fs;
	AddDemoProgram(fs, "shadow_proj_caster");
	AddDemoProgram(fs, "shadow_point_caster");
	AddDemoProgram(fs, "shadow_point_translucent_caster");
	const std::string fixtures = std::string(VELMOR_FIXTURES_DIR) + "/classic/shadowmaps/";
	fs.AddFile("glprogs/broken_caster.vs", ReadFileBytes(fixtures + "broken_caster.vs"));
	fs.AddFile("glprogs/broken_caster.fs", ReadFileBytes(fixtures + "broken_caster.fs"));
	kaFileSystem *savedFileSystem = fileSystem;
	// Installed before the device comes up, so shader sources are looked up in the fake from the
	// first load on.
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(glConfig.hasGlsl);

	ExpectLoadsWithEveryUniform(common, rb_shadowMapCasterProgramSource);
	ExpectLoadsWithEveryUniform(common, rb_pointTranslucentShadowCasterProgramSource);

	glslProgramSource_s point = {"glprogs/shadow_point_caster", rb_pointShadowCasterUniformNames,
	                             PS_CASTER_UNIFORM_COUNT, "point shadow caster", nullptr, nullptr, ""};
	// Widened before the shift, so the mask works for any index up to 63. The two flat variants
	// are expected to have no layer uniform.
	const uint64_t noLayer = uint64_t(1) << PS_CASTER_POINT_SHADOW_LAYER;
	ExpectLoadsWithEveryUniform(common, point, noLayer);
	// Only the fragment prologue changes here; the same uniforms must survive the switch to depth
	// compare.
	point.fragmentPrologue = rb_pointShadowCasterDepthPrologue;
	ExpectLoadsWithEveryUniform(common, point, noLayer);

	// llvmpipe offers a layer extension; the layered variant writes the layer from the vertex shader.
	const char *layerExtension = GLEW_ARB_shader_viewport_layer_array ? "GL_ARB_shader_viewport_layer_array"
	                             : GLEW_AMD_vertex_shader_layer       ? "GL_AMD_vertex_shader_layer"
	                                                                  : nullptr;
	// The name fills the prologue's format below, so a context with neither extension fails here
	// and is not skipped.
	ASSERT_NE(layerExtension, nullptr);
	char layered[160];
	std::snprintf(layered, sizeof(layered), rb_pointShadowLayeredPrologueFormat, layerExtension);
	// The source keeps a pointer to this local buffer, which therefore has to outlive the load
	// below.
	point.vertexPrologue = layered;
	point.fragmentPrologue = nullptr;
	point.loadedSuffix = " (layered cube)";
	// No mask this time: the layer uniform must now be found with the rest.
	ExpectLoadsWithEveryUniform(common, point);

	// A broken fragment shader: its compile log, no objects kept, and the same attempt next time.
	const char *const noUniforms[] = {"uUnused"};
	const glslProgramSource_s broken = {"glprogs/broken_caster", noUniforms, 1, "shadow caster", nullptr, nullptr,
	                                    nullptr};
	// One record serves both attempts and the mended load, so each starts from what the failure
	// before it left behind.
	glslProgramRecord_s record = RB_EmptyGLSLProgramRecord();
	for (int attempt = 0; attempt < 2; attempt++) {
		SCOPED_TRACE(attempt);
		common.Clear();
		EXPECT_FALSE(RB_LoadGLSLProgramRecord(record, broken));
		// Exactly one warning on the second pass too shows that the failure is reported anew and
		// not remembered.
		ASSERT_EQ(common.warnings.size(), 1u) << common.WarningLines();
		const std::string prefix = "GLSL fragment shader compile error in 'glprogs/broken_caster':\n";
		EXPECT_EQ(common.warnings[0].compare(0, prefix.size(), prefix), 0) << common.warnings[0];
		// The prefix ends in a newline, so more than four characters of driver text must follow
		// it.
		EXPECT_GT(common.warnings[0].size(), prefix.size() + 4) << "the driver's log is printed";
		EXPECT_EQ(record.program, 0u);
		EXPECT_FALSE(record.loaded);
	}
	// Mended, the next use builds it.
	fs.AddFile("glprogs/broken_caster.fs", "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
	common.Clear();
	EXPECT_TRUE(RB_LoadGLSLProgramRecord(record, broken)) << common.WarningLines();
	// The load succeeds although the program has no uUnused: a uniform that isn't found is
	// recorded as -1 and is no failure.
	EXPECT_EQ(record.uniforms[0], -1);
	RB_FreeGLSLProgramRecord(record);

	// Teardown runs against the order of set-up: renderer, held video, then the file system
	// pointer.
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

TEST(GLSLProgramRecordDisplayChild, Run) {
	// In an ordinary run of the whole suite the variable is unset and this test skips, leaving the
	// GL work to the child process.
	if (std::getenv(programScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the GLSL program record display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ProgramScenario(common.fake);
}

TEST(DeviceBringUp, ShadowMapCasterProgramsBuildWithEveryUniformAndABrokenOneIsRetried) {
	displaytest::RunChildTest(programScenario, "programs", "GLSLProgramRecordDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
