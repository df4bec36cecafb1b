// ARB program stages of the shader passes on the real context (Mesa's llvmpipe), with fixture
// programs: the vertex parameters reach the fragment program's locals when it has none of its own;
// a scene-depth-reject fragment program gets the current depth's scale in local 7, or (1, 1, 0, 0)
// when there is no depth to read; a stage whose program does not bind is skipped alone; and the
// program environment holds the view's values.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "display/DisplayChild.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"

namespace VELMOR_FILE_SCOPE {

namespace shaderpassarb {

// Draws a quad through RB_STD_DrawShaderPasses with small ARB programs, then checks the local and
// environment parameters that GL holds rather than the pixels. SpaScenario runs in a child
// process, serves the program texts from a fake file system and looks them up once; its three
// blocks each build a fresh spaScene_t and reset backEnd before drawing. The program objects
// outlive the blocks, so a local keeps its last value until something writes it again.
const char spaScenario[] = "VELMOR_SHADER_PASS_ARB_SCENARIO";

// A position-invariant program leaves the vertex position to the fixed-function transform, so only
// the texture coordinate and colour are written. The colour is local 0, which takes the stage's
// vertex parameter.
const char spaVertex[] = "!!ARBvp1.0\nOPTION ARB_position_invariant;\nMOV result.texcoord[0], vertex.texcoord[0];\n"
                         "MOV result.color, program.local[0];\nEND\n";
// This text serves both spa_stage.fp and spa_reject.fp; only the flag set on the table entry tells
// them apart.
const char spaFragment[] = "!!ARBfp1.0\nMUL result.color, fragment.color, program.local[0];\nEND\n";

struct spaScene_t : quadTriangles_t {
	kaMaterial material;
	// 0 one, 1 zero, 2 to 5 the stage's vertex parameter.
	float registers[6] = {1.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
	drawSurf_s surf{};
	drawSurf_s *list[1] = {&surf};
	viewEntity_s world{};
	viewDef_s view{};

	spaScene_t() {
		material.coverage = COVERAGE_TRANSLUCENT;
		material.sort = 5.0f;
		const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
		for (int i = 0; i < 4; i++) {
			// Under identity matrices these corners fill the viewport, and a z of -0.5 lies within
			// the clip range of -1 to 1.
			verts[i].xyz.Set(corners[i][0], corners[i][1], -0.5f);
		}
		Wire(surf, &world, &material, registers);
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		view.viewportRect.right = 31;
		view.viewportRect.top = 23;
		view.clipRect = view.viewportRect;
		surf.clipRect = view.clipRect;
		view.entities = &world;
		view.request.origin.Set(10.0f, 20.0f, 30.0f);
	}
	~spaScene_t() { material.FreeData(); }
	// Adds one stage and returns its program so that a caller can alter it at once. Only vertex
	// parameters are set here, which is the case where they are also passed to the fragment
	// program's locals.
	newShaderStage_t &Stage(uint32_t vertex, uint32_t fragment) {
		MaterialBuilder builder(material);
		builder.AddStage();
		newShaderStage_t &program = builder.AddProgram();
		program.vertexProgram = static_cast<int32_t>(vertex);
		program.fragmentProgram = static_cast<int32_t>(fragment);
		program.numVertexParms = 1;
		for (int c = 0; c < 4; c++) {
			// These are register indices, not values: 2 to 5 select 0.25, 0.5, 0.75 and 1.
			program.vertexParms[0][c] = 2 + c;
		}
		return program;
	}
};

void SpaExpectLocal(uint32_t program, int index, const float (&expected)[4]) {
	// The query reads the locals of the bound program, so the binding comes first. The -9 filling
	// is in no expected value and shows up if the query writes nothing.
	glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
	float value[4] = {-9, -9, -9, -9};
	glGetProgramLocalParameterfvARB(GL_FRAGMENT_PROGRAM_ARB, index, value);
	for (int c = 0; c < 4; c++) {
		EXPECT_FLOAT_EQ(value[c], expected[c]) << "local " << index << " component " << c;
	}
	glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
}

void SpaScenario() {
	FakeFileSystem fs;
	fs.AddFile("glprogs/spa_stage.vp", spaVertex);
	fs.AddFile("glprogs/spa_stage.fp", spaFragment);
	fs.AddFile("glprogs/spa_reject.fp", spaFragment);
	fs.AddFile("glprogs/spa_broken.fp", "!!ARBfp1.0\nTHIS IS NOT A PROGRAM;\nEND\n");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	R_ResetARBProgramTableForTest();
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	globalImages->Init();
	RB_SetDefaultGLState();
	const int savedRenderer = tr.backEndRenderer;
	tr.backEndRenderer = BACKEND_ARB2;
	ASSERT_TRUE(glConfig.hasVertexPrograms && glConfig.hasFragmentPrograms);

	const uint32_t vp = R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "spa_stage.vp");
	const uint32_t fp = R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, "spa_stage.fp");
	const uint32_t reject = R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, "spa_reject.fp");
	const uint32_t broken = R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, "spa_broken.fp");
	ASSERT_TRUE(R_IsARBProgramValid(GL_VERTEX_PROGRAM_ARB, vp));
	ASSERT_TRUE(R_IsARBProgramValid(GL_FRAGMENT_PROGRAM_ARB, fp));
	ASSERT_TRUE(R_IsARBProgramValid(GL_FRAGMENT_PROGRAM_ARB, reject));
	// The broken program still has a handle that a stage can carry, but it is not valid; the
	// skipped stage below rests on this.
	ASSERT_FALSE(R_IsARBProgramValid(GL_FRAGMENT_PROGRAM_ARB, broken));
	// The fixture stands for a rewritten heat haze.
	R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, reject)->usesSceneDepthReject = true;

	{
		// The vertex parameters reach the fragment locals; the broken stage between is skipped alone.
		spaScene_t s;
		s.Stage(vp, fp);
		s.Stage(vp, broken);
		// Stages one and three share a fragment program, so its local 0 holds what the last draw
		// wrote. Register 1 is 0, so {0, 0.5, 0.75, 1} proves that the stage after the broken one
		// ran; had drawing stopped there, the first component would be 0.25.
		s.Stage(vp, fp).vertexParms[0][0] = 1;
		backEnd = rbBackEndState_t{};
		backEnd.viewDef = &s.view;
		backEnd.faceCulling = CULL_UNKNOWN;
		RB_STD_DrawShaderPasses(s.list, 1, nullptr);
		EXPECT_EQ(backEnd.pc.c_drawElements, 2);
		SpaExpectLocal(fp, 0, {0.0f, 0.5f, 0.75f, 1.0f});
		GLint bound = -1;
		glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
		EXPECT_EQ(bound, 0);
		EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB));
		EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB));

		// The program environment: the viewport against "_currentRender" and the view origin.
		kaImage *render = globalImages->currentRenderImage;
		const float w = static_cast<float>(render->opts.width), h = static_cast<float>(render->opts.height);
		ASSERT_GT(w, 0.0f);
		// Element 12 is the x translation of a column-major matrix. It shows twice in the table:
		// the view origin in the entity's space is 10 - 1 = 9 (vertex 5), and the model matrix's
		// first row ends in 1 (vertex 6).
		s.world.modelMat[12] = 1.0f; // moved one unit along x
		backEnd.currentSpace = &s.world;
		RB_SetProgramEnvironment();
		RB_SetProgramEnvironmentSpace();
		struct env_t {
			GLenum target;
			int index;
			float value[4];
		};
		const env_t envs[] = {
		    {GL_VERTEX_PROGRAM_ARB, 0, {32.0f / w, 24.0f / h, 0, 1}},
		    {GL_FRAGMENT_PROGRAM_ARB, 0, {32.0f / w, 24.0f / h, 0, 1}},
		    {GL_FRAGMENT_PROGRAM_ARB, 1, {1.0f / 32.0f, 1.0f / 24.0f, 0, 1}},
		    {GL_VERTEX_PROGRAM_ARB, 1, {10, 20, 30, 1}},
		    {GL_VERTEX_PROGRAM_ARB, 5, {9, 20, 30, 1}},
		    {GL_VERTEX_PROGRAM_ARB, 6, {1, 0, 0, 1}},
		    {GL_VERTEX_PROGRAM_ARB, 7, {0, 1, 0, 0}},
		    {GL_VERTEX_PROGRAM_ARB, 8, {0, 0, 1, 0}},
		};
		for (const env_t &env : envs) {
			float value[4] = {-9, -9, -9, -9};
			glGetProgramEnvParameterfvARB(env.target, env.index, value);
			for (int c = 0; c < 4; c++) {
				EXPECT_FLOAT_EQ(value[c], env.value[c]) << env.target << " env " << env.index << " component " << c;
			}
		}
	}
	{
		// A depth copied at 64 x 48 read by a 32 x 24 view: half of it in each direction.
		spaScene_t s;
		s.Stage(vp, reject);
		backEnd = rbBackEndState_t{};
		backEnd.faceCulling = CULL_UNKNOWN;
		viewDef_s whole = s.view;
		whole.viewportRect.right = 63;
		whole.viewportRect.top = 47;
		backEnd.viewDef = &whole;
		RB_CaptureCurrentDepthImage(64, 48);
		ASSERT_EQ(backEnd.currentDepthCopied, 1);
		// Only the view changes here; resetting backEnd as well would lose the record of the depth
		// copied above.
		backEnd.viewDef = &s.view;
		RB_STD_DrawShaderPasses(s.list, 1, nullptr);
		EXPECT_EQ(backEnd.pc.c_drawElements, 1);
		SpaExpectLocal(reject, 7, {0.5f, 0.5f, 0.0f, 0.0f});
	}
	{
		// An empty viewport has no depth to read: "_white" and no scale.
		spaScene_t s;
		s.Stage(vp, reject);
		backEnd = rbBackEndState_t{};
		backEnd.faceCulling = CULL_UNKNOWN;
		// The width becomes -1 - 0 + 1 = 0. The block before left 0.5 in local 7 of this same
		// program, so reading 1 shows that the value was written again and is not left over.
		s.view.viewportRect.right = -1;
		backEnd.viewDef = &s.view;
		RB_STD_DrawShaderPasses(s.list, 1, nullptr);
		SpaExpectLocal(reject, 7, {1.0f, 1.0f, 0.0f, 0.0f});
	}
	// GL keeps an error flag until it is read, so this one check covers the draws of all three
	// blocks.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	// It still names the view of a block that has ended, so it is cleared before the teardown.
	backEnd.viewDef = nullptr;
	tr.backEndRenderer = savedRenderer;
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	R_ResetARBProgramTableForTest();
	fileSystem = savedFileSystem;
}

} // namespace shaderpassarb

TEST(ShaderPassARBDisplayChild, Run) {
	if (std::getenv(shaderpassarb::spaScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shader-pass ARB test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	shaderpassarb::SpaScenario();
}

TEST(DeviceBringUp, ShaderPassARBStagesGetTheirParametersDepthScaleAndEnvironment) {
	displaytest::RunChildTest(shaderpassarb::spaScenario, "1", "ShaderPassARBDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
