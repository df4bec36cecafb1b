// The caster programs on the real context (Mesa's llvmpipe): the demo's sources build, the layered
// point variant and the caster-depth define reach the compiler where they belong (read back with
// glGetShaderSource), the depth offset lands in the program (glGetUniformfv) and the cull state the
// caster drawing issues is GL's own (GL_CULL_FACE_MODE).

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/casters/CasterDrawing.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Links the two tests at the end of the file. The parent hands this name to RunChildTest, and the
// child skips itself unless the variable is set. Only its presence is tested here, not its value.
const char casterProgramsScenario[] = "VELMOR_CASTER_PROGRAMS_SCENARIO";

// GL's source length counts the closing null, while the count written back does not, so the final
// resize leaves just the text. When GL reports no source, the buffer still has one byte for the
// null and the result is an empty string.
std::string CpdShaderSource(uint32_t shader) {
	GLint length = 0;
	glGetObjectParameterivARB(shader, GL_OBJECT_SHADER_SOURCE_LENGTH_ARB, &length);
	std::string text(size_t(length > 0 ? length : 1), '\0');
	GLsizei written = 0;
	glGetShaderSourceARB(shader, GLsizei(text.size()), &written, text.data());
	text.resize(size_t(written));
	return text;
}

// Reads the source tree directly, so the same bytes feed the fake file system and serve as the
// expected shader text.
std::string CpdDemoText(const std::string &path) {
	return ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + path);
}

void CasterProgramsScenario(FakeCommon &common) {
	FakeFileSystem fs;
	for (const char *program : {"shadow_point_caster", "shadow_proj_translucent_caster", "shadow_point_translucent_caster"}) {
		for (const char *extension : {".vs", ".fs"}) {
			const std::string path = std::string("glprogs/") + program + extension;
			fs.AddFile(path.c_str(), CpdDemoText(path));
		}
	}
	// The fake lives on this function's stack, so the global pointer has to be put back before the
	// function ends.
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(GLCapabilityProbe_HasExtension("GL_ARB_shader_viewport_layer_array"));

	// The layered variant: the prologue after the vertex file's first line, as the compiler got it.
	cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", false);
	// Emptying the log first means the message looked for below can only come from this load.
	common.Clear();
	ASSERT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(true)) << common.WarningLines();
	EXPECT_NE(common.Output().find("Loaded GLSL program 'glprogs/shadow_point_caster' (layered cube)\n"),
	          std::string::npos);
	const std::string vertex = CpdDemoText("glprogs/shadow_point_caster.vs");
	// The offset just past the first newline: the two halves around it keep every byte of the
	// file, and the expected prologue goes between them.
	const size_t firstLine = vertex.find('\n') + 1;
	EXPECT_EQ(CpdShaderSource(g_pointShadowCasterProgram.vertexShader),
	          vertex.substr(0, firstLine) +
	              "#extension GL_ARB_shader_viewport_layer_array : require\n#define VELMOR_POINT_SHADOW_LAYERED 1\n" +
	              vertex.substr(firstLine));
	// GL gives location -1 to a uniform that is not active, so a location of 0 or more shows that
	// the linked layered program really uses the layer.
	EXPECT_GE(g_pointShadowCasterProgram.uniforms[PS_CASTER_POINT_SHADOW_LAYER], 0);
	EXPECT_EQ(CpdShaderSource(g_pointShadowCasterProgram.fragmentShader), CpdDemoText("glprogs/shadow_point_caster.fs"));

	// The depth offset as the program holds it.
	glUseProgramObjectARB(g_pointShadowCasterProgram.program);
	const int offset = g_pointShadowCasterProgram.uniforms[PS_CASTER_DEPTH_OFFSET];
	ASSERT_GE(offset, 0);
	// Mode 0 passes the cvars on: factor 2 stays 2 and offset 8 becomes 8 * 2^-24, about 4.77e-7.
	// Mode 10 must give zero for both although the cvars are unchanged.
	for (const char *debug : {"0", "10"}) {
		cvarSystem->SetCVarString("r_shadowMapDebugMode", debug);
		cvarSystem->SetCVarString("r_shadowMapPolygonFactor", "2");
		cvarSystem->SetCVarString("r_shadowMapPolygonOffset", "8");
		RB_ShadowMapSetCasterDepthOffsetUniform(offset);
		// Starts at values neither mode expects, so a read that writes nothing cannot pass for the
		// zeros of mode 10.
		float value[2] = {-1.0f, -1.0f};
		glGetUniformfvARB(g_pointShadowCasterProgram.program, offset, value);
		const bool off = debug[0] == '1';
		EXPECT_FLOAT_EQ(value[0], off ? 0.0f : 2.0f) << debug;
		EXPECT_FLOAT_EQ(value[1], off ? 0.0f : 8.0f * 5.9604645e-8f) << debug;
	}
	cvarSystem->SetCVarString("r_shadowMapDebugMode", "0");
	glUseProgramObjectARB(0);

	// With point depth compare the fragment shader's second line is the caster-depth define.
	cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", true);
	if (RB_PointShadowMapDepthCompareEnabled()) {
		common.Clear();
		ASSERT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(false)) << common.WarningLines();
		EXPECT_NE(common.Output().find("Loaded GLSL program 'glprogs/shadow_point_caster'\n"), std::string::npos);
		const std::string fragment = CpdShaderSource(g_pointShadowCasterProgram.fragmentShader);
		const size_t second = fragment.find('\n') + 1;
		// Cuts out line two with its newline. In "ab\ncd\n" second is 3, the next newline is at 5,
		// and the length 5 + 1 - 3 = 3 gives "cd\n".
		EXPECT_EQ(fragment.substr(second, fragment.find('\n', second) + 1 - second),
		          "#define VELMOR_POINT_SHADOW_CASTER_DEPTH 1\n");
		// The same record held the layered variant before, so this also shows that the reload
		// replaced it and left no prologue behind.
		EXPECT_EQ(CpdShaderSource(g_pointShadowCasterProgram.vertexShader), vertex);
	} else {
		// Not fatal, so the translucent casters and the cull state are still checked.
		ADD_FAILURE() << "point depth compare is not available on llvmpipe";
	}
	cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", false);

	// Both translucent casters build from the demo's sources and find the uniforms they draw with.
	common.Clear();
	ASSERT_TRUE(RB_TranslucentShadowMapLoadCasterProgram()) << common.WarningLines();
	EXPECT_NE(common.Output().find("Loaded GLSL program 'glprogs/shadow_proj_translucent_caster'\n"), std::string::npos);
	for (int u : {int(TS_CASTER_SHADOW_DEPTH_ROW), int(TS_CASTER_STAGE_COLOR), int(TS_CASTER_COVERAGE_SOURCE_MODE),
	              int(TS_CASTER_TRANSLUCENT_MIN_ALPHA), int(TS_CASTER_ALPHA_MAP), int(TS_CASTER_COVERAGE_MAP)}) {
		// The same index picks the location and the name, so a failure tells which uniform is
		// missing.
		EXPECT_GE(g_translucentShadowCasterProgram.uniforms[u], 0) << rb_translucentShadowCasterUniformNames[u];
	}
	ASSERT_TRUE(RB_LoadGLSLProgramRecord(g_pointTranslucentShadowCasterProgram,
	                                     rb_pointTranslucentShadowCasterProgramSource))
	    << common.WarningLines();
	EXPECT_GE(g_pointTranslucentShadowCasterProgram.uniforms[PT_CASTER_MODEL_ROW0], 0);
	EXPECT_GE(g_pointTranslucentShadowCasterProgram.uniforms[PT_CASTER_COVERAGE_MAP], 0);

	// The cull state GL holds after each caster's choice.
	cvarSystem->SetCVarString("r_shadowMapCasterCulling", "1");
	kaMaterial front, back, both;
	front.cullType = CULL_FRONT;
	back.cullType = CULL_BACK;
	both.cullType = CULL_TWO_SIDED;
	glEnable(GL_CULL_FACE); // what the view left: the reset must turn it off
	g_shadowMapCasterWindingMirrored = false;
	// -1 matches neither recorded state (0 for culling off, otherwise the GL face), so the first
	// material cannot be taken as already applied.
	g_shadowMapCasterCullApplied = -1;
	// The order covers switching culling off, on, repeating a face, changing it, and going off and
	// on again.
	for (const kaMaterial *material : {&both, &front, &front, &back, &both, &back}) {
		RB_ShadowMapApplyCasterCull(material, nullptr, nullptr);
		GLint mode = 0;
		glGetIntegerv(GL_CULL_FACE_MODE, &mode);
		// GL keeps its face mode while culling is disabled, so the mode is compared only for the
		// culled materials.
		const bool culled = material != &both;
		EXPECT_EQ(glIsEnabled(GL_CULL_FACE) != GL_FALSE, culled);
		if (culled) {
			EXPECT_EQ(mode, material == &front ? GL_FRONT : GL_BACK);
		}
		EXPECT_EQ(g_shadowMapCasterCullApplied, culled ? mode : 0);
	}
	g_shadowMapCasterCullApplied = -1;
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	// Deleting GL programs needs the live context, so they are freed before the shutdown.
	RB_PointShadowMapFreeCasterProgram();
	RB_TranslucentShadowMapFreeCasterProgram();
	RB_PointTranslucentShadowMapFreeCasterProgram();
	EXPECT_EQ(g_translucentShadowCasterProgram.program, 0u);
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

TEST(CasterProgramsDisplayChild, Run) {
	if (std::getenv(casterProgramsScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the caster program display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	CasterProgramsScenario(common.fake);
}

// The last argument must match the suite and test name of the child above.
TEST(DeviceBringUp, TheCasterProgramsBuildTheirVariantsAndTakeTheirStateOnLlvmpipe) {
	displaytest::RunChildTest(casterProgramsScenario, "casters", "CasterProgramsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
