// Stage texture coordinates on the real context (Mesa's llvmpipe): what a reflection stage leaves
// enabled, the texture matrix it loads as GL reads it back, and what finishing the stage restores.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs a cube reflection stage through bind and finish twice, first without and then with a stage
// matrix, checking the GL state after each step. Binding must precede the state queries, and
// finishing must precede the restore check, since both work on the one current context. The parent
// test starts the child test with this environment variable set, and the child owns the device and
// the console systems for the run. The small helpers only read GL state back, so the expectations
// rest on the context and not on cached values.
const char stageTexturesScenario[] = "VELMOR_STAGE_TEXTURES_SCENARIO";

// Reads the matrix of the active texture unit in GL's column-major order, so elements 12 to 14
// hold the translation.
std::vector<float> StageTextureMatrix() {
	GLfloat m[16] = {};
	glGetFloatv(GL_TEXTURE_MATRIX, m);
	return std::vector<float>(m, m + 16);
}

// Starts at -1 because a failed query leaves the value untouched, and -1 then fails the
// comparison.
GLint StageInteger(GLenum name) {
	GLint value = -1;
	glGetIntegerv(name, &value);
	return value;
}

GLint StageTexGenMode(GLenum coord) {
	GLint mode = -1;
	glGetTexGeniv(coord, GL_TEXTURE_GEN_MODE, &mode);
	return mode;
}

// Object linear is not GL's initial texgen mode, which is eye linear, so these mode checks hold
// only if something set it explicitly.
void ExpectStageRestored(const char *what) {
	const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	for (GLenum gen : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R}) {
		EXPECT_FALSE(glIsEnabled(gen)) << what;
	}
	for (GLenum coord : {GL_S, GL_T, GL_R}) {
		EXPECT_EQ(StageTexGenMode(coord), GL_OBJECT_LINEAR) << what;
	}
	EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY)) << what;
	EXPECT_EQ(StageTextureMatrix(), identity) << what;
	EXPECT_EQ(StageInteger(GL_MATRIX_MODE), GL_MODELVIEW) << what;
}

// Returns void because the ASSERT macros leave the function with a plain return.
void ReflectionScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;

	std::vector<kaDrawVert> verts(3);
	vertCache_s *cache = nullptr;
	vertexCache.Alloc(verts.data(), static_cast<int>(sizeof(kaDrawVert) * verts.size()), &cache);
	ASSERT_NE(cache, nullptr);
	srfTriangles_s tri{};
	tri.vertexCacheEntry = cache;
	drawSurf_s surf;
	surf.triangles = &tri;
	viewDef_s view;
	// A rotation with a translation: its transpose differs from it everywhere it can.
	const float modelView[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 5, -7, 11, 1};
	std::copy(modelView, modelView + 16, view.worldEntity.modelViewMat);
	// The back end keeps a pointer to this local view, so it is cleared again before the scenario
	// returns.
	backEnd.viewDef = &view;
	glMatrixMode(GL_MODELVIEW);
	// Texgen and the texture matrix belong to a texture unit, so the later queries are only
	// meaningful with the expected unit active.
	EXPECT_EQ(StageInteger(GL_ACTIVE_TEXTURE), GL_TEXTURE0);

	textureStage_t texture{};
	texture.texgen = TEXGEN_REFLECT_CUBE;
	// The zeroed stage has no matrix, so it is bound without any registers.
	RB_BindStageTexture(nullptr, &texture, &surf);
	for (GLenum gen : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R}) {
		EXPECT_TRUE(glIsEnabled(gen));
	}
	for (GLenum coord : {GL_S, GL_T, GL_R}) {
		EXPECT_EQ(StageTexGenMode(coord), GL_REFLECTION_MAP);
	}
	EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY));
	void *normals = nullptr;
	glGetPointerv(GL_NORMAL_ARRAY_POINTER, &normals);
	EXPECT_EQ(normals, R_VertexCacheOffset(vertexCache.Position(cache), offsetof(kaDrawVert, normal)));
	// ...read from the entry's own buffer, wherever it lives.
	EXPECT_EQ(StageInteger(GL_NORMAL_ARRAY_BUFFER_BINDING), static_cast<GLint>(cache->bufferName));
	EXPECT_EQ(StageInteger(GL_NORMAL_ARRAY_STRIDE), static_cast<GLint>(sizeof(kaDrawVert)));
	std::vector<float> transposed(16);
	for (int r = 0; r < 4; r++) {
		for (int c = 0; c < 4; c++) {
			// Element 12 of the model view, the 5, lands at index 3 (r 0, c 3).
			transposed[static_cast<size_t>(r * 4 + c)] = modelView[c * 4 + r];
		}
	}
	EXPECT_EQ(StageTextureMatrix(), transposed);
	EXPECT_EQ(StageInteger(GL_MATRIX_MODE), GL_MODELVIEW);
	RB_FinishStageTexture(&texture, &surf);
	ExpectStageRestored("reflection");

	// A stage matrix takes the place of the reflection's and is undone with it.
	const float registers[6] = {2.0f, 0.5f, 41.5f, -0.25f, 3.0f, 0.75f};
	texture.hasMatrix = true;
	for (int i = 0; i < 6; i++) {
		// The matrix holds register indices, not values: row 0 names registers 0 to 2 and row 1
		// names 3 to 5.
		texture.matrix[i / 3][i % 3] = i;
	}
	RB_BindStageTexture(registers, &texture, &surf);
	float expected[16];
	RB_GetShaderTextureMatrix(registers, &texture, expected);
	EXPECT_EQ(StageTextureMatrix(), std::vector<float>(expected, expected + 16));
	// The s translation comes from register 2, 41.5, and reads back as 0.5 with the whole part
	// gone. The literal pins this apart from the helper that computed the expected matrix.
	EXPECT_EQ(StageTextureMatrix()[12], 0.5f);
	RB_FinishStageTexture(&texture, &surf);
	ExpectStageRestored("reflection with a matrix");
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	backEnd.viewDef = nullptr;
	// The cache entry is given back while the context still exists.
	vertexCache.Free(cache);
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(StageTexturesDisplayChild, Run) {
	if (std::getenv(stageTexturesScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the stage texture tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ReflectionScenario();
}

TEST(DeviceBringUp, AReflectionStageSetsAndUndoesItsTexgenOnTheRealContext) {
	displaytest::RunChildTest(stageTexturesScenario, "reflect", "StageTexturesDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
