// Stage texturing of unpacked surfaces on the real context (Mesa's llvmpipe), read back with glGet
// after the preparation and again after its undo, one row per coordinate generation: the normal
// and sky arrays, the screen planes, the glass warp's program and scratch images, the reflection
// with and without the environment programs, the private polygon offset and the texture matrix.
// The environment and glass-warp programs are the fixtures of tests/fixtures/glprogs.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/draw/view/StageTexturing.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace viewstagetexturing {

// Exercises RB_PrepareStageTexturing and RB_FinishStageTexturing as a pair, in a child run that
// this environment variable switches on; without it the child test skips itself. StxScenario
// brings up the device, the images and the ARB programs once, then runs three checks in turn on
// that one context. For every row or pass a check builds a fresh stxScene_t, puts GL in a known
// state with StxBegin, prepares the stage, reads GL back and finishes the stage. The checks share
// the context, backEnd.viewDef, the chosen back end and the program table, so what one changes
// must be put back before the next begins.
const char stxScenario[] = "VELMOR_VIEW_STAGE_TEXTURING_SCENARIO";

// A fixture that cannot be opened records a failure and yields empty text: ASSERT cannot be used
// in a function that returns a value.
std::string StxFixture(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/" + relative, std::ios::binary);
	EXPECT_TRUE(in.good()) << relative;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// What one texture unit holds, read without disturbing the selected unit.
struct stxUnit_t {
	// GL hands out no negative texture name, so -1 means the query wrote nothing, while 0 means
	// that no texture is bound.
	int binding2D = -1;
	bool enabled2D = false; // the engine unbinds a unit by disabling its target
	bool genS = false, genT = false, genR = false, genQ = false;
	int genMode = 0;
	float planeS[4] = {}, planeT[4] = {}, planeQ[4] = {};
	float textureMatrix[16] = {};
};

// These queries answer for the selected unit, so the unit is selected first and the caller's
// selection put back last. Without that, the later checks that GL_TEXTURE0 is active would test
// this helper instead of the engine. genMode is taken from S alone. The texture matrix is read by
// its own name, so the matrix mode stays untouched.
stxUnit_t StxReadUnit(int unit) {
	GLint active = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	glActiveTexture(GL_TEXTURE0 + unit);
	stxUnit_t u;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &u.binding2D);
	u.enabled2D = glIsEnabled(GL_TEXTURE_2D);
	u.genS = glIsEnabled(GL_TEXTURE_GEN_S);
	u.genT = glIsEnabled(GL_TEXTURE_GEN_T);
	u.genR = glIsEnabled(GL_TEXTURE_GEN_R);
	u.genQ = glIsEnabled(GL_TEXTURE_GEN_Q);
	glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &u.genMode);
	glGetTexGenfv(GL_S, GL_OBJECT_PLANE, u.planeS);
	glGetTexGenfv(GL_T, GL_OBJECT_PLANE, u.planeT);
	glGetTexGenfv(GL_Q, GL_OBJECT_PLANE, u.planeQ);
	glGetFloatv(GL_TEXTURE_MATRIX, u.textureMatrix);
	glActiveTexture(static_cast<GLenum>(active));
	return u;
}

// The binding is reported whether or not the target is enabled, so callers test glIsEnabled
// separately. 0 means no program.
int StxProgram(GLenum target) {
	GLint id = -1;
	glGetProgramivARB(target, GL_PROGRAM_BINDING_ARB, &id);
	return id;
}

bool StxAttribEnabled(GLuint index) {
	GLint enabled = 0;
	glGetVertexAttribivARB(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED_ARB, &enabled);
	return enabled != 0;
}

// Answers for the client-active unit, which StxReadUnit does not move. The arrays here live in
// client memory, so the result is an address that can be compared with the scene's own.
const void *StxTexCoordPointer() {
	void *p = nullptr;
	glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &p);
	return p;
}

int StxInt(GLenum which) {
	GLint v = -1;
	glGetIntegerv(which, &v);
	return v;
}

void StxExpectPlane(const float *got, const float *expected, const char *what) {
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(got[i], expected[i], 1e-4f) << what << " " << i;
	}
}

void StxExpectMatrix(const float *got, const float *expected, const char *what) {
	for (int i = 0; i < 16; i++) {
		EXPECT_NEAR(got[i], expected[i], 1e-5f) << what << " " << i;
	}
}

const float stxIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Registers: 0 one, 1 the texture matrix's s scale, 2 its t translation, 3 zero.
struct stxScene_t : quadTriangles_t {
	kaMaterial material;
	float registers[4] = {1.0f, 2.0f, 0.25f, 0.0f};
	float skyCoords[12] = {};
	vertCache_s sky{};
	drawSurf_s surf{};
	viewEntity_s space{};
	viewDef_s view{};
	shaderStage_t *stage = nullptr;

	// The stage under test is the last one added: the first of the material without bump, the
	// second with it. sky, surf and view end up holding pointers into this same object, so a
	// copied scene would still point at the original.
	explicit stxScene_t(bool bump) {
		MaterialBuilder builder(material);
		if (bump) {
			builder.AddStage(globalImages->flatNormalMap, STAGE_BUMP);
		}
		stage = &builder.AddStage(globalImages->whiteImage);
		// The zeroed cache entry gets nothing but a client address, so the sky rows can expect
		// that very address as the coordinate pointer. Twelve floats are three for each of four
		// vertexes.
		sky.clientMemory = reinterpret_cast<uint8_t *>(skyCoords);
		Wire(surf, &space, &material, registers);
		surf.texGenCoords = &sky;
		// A model-view, projection and view matrix without symmetries, so a transposed or swapped
		// product shows.
		const float modelView[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, -2, -10, 1};
		const float projection[16] = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0.1f, 0.2f, -1.01f, -1, 0, 0, -2, 0};
		const float world[16] = {0, 0, -1, 0, 1, 0, 0, 0, 0, -1, 0, 0, 5, 6, 7, 1};
		for (int i = 0; i < 16; i++) {
			space.modelViewMat[i] = modelView[i];
			view.projectionMat[i] = projection[i];
			view.worldEntity.modelViewMat[i] = world[i];
		}
		view.entities = &space;
	}
	~stxScene_t() { material.FreeData(); }
	// The offset is in bytes, as GL array pointers into an interleaved vertex are.
	const unsigned char *At(size_t offset) const { return reinterpret_cast<const unsigned char *>(verts) + offset; }
};

// The plane of the clip-space coordinate row of projection x model-view (both column-major).
void StxClipRow(const stxScene_t &s, int row, float out[4]) {
	// Element (row, column) sits at column * 4 + row. With the scene's matrices row 0 gives (0,
	// -1.5, 0.1, 3.5): its last value is 1.5 * 3 + 0.1 * -10. Row 1 gives (2, 0, 0.2, -6) and row
	// 3 gives (0, 0, -1, 10).
	for (int c = 0; c < 4; c++) {
		float sum = 0.0f;
		for (int k = 0; k < 4; k++) {
			sum += s.view.projectionMat[k * 4 + row] * s.space.modelViewMat[c * 4 + k];
		}
		out[c] = sum;
	}
}

// Every row starts from the fill's state: unit 0, its coordinates from the ambient vertexes.
void StxBegin(stxScene_t &s) {
	// Unit 0 is selected before the pointer is set, because glTexCoordPointer writes to the
	// client-active unit.
	GL_SelectTexture(0);
	glMatrixMode(GL_MODELVIEW);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), s.At(offsetof(kaDrawVert, st)));
	// This points into the caller's local scene, so it is good only while that scene lives; the
	// checks set it to null after their last row.
	backEnd.viewDef = &s.view;
}

// What every row's undo leaves: the fill's state back.
void StxExpectUndone(const stxScene_t &s, const char *what) {
	// Both selections are tested first, since the coordinate pointer and size below are those of
	// the client-active unit.
	EXPECT_EQ(StxInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0) << what;
	EXPECT_EQ(StxInt(GL_CLIENT_ACTIVE_TEXTURE), GL_TEXTURE0) << what;
	EXPECT_EQ(StxTexCoordPointer(), s.At(offsetof(kaDrawVert, st))) << what;
	EXPECT_EQ(StxInt(GL_TEXTURE_COORD_ARRAY_SIZE), 2) << what;
	EXPECT_EQ(StxInt(GL_MATRIX_MODE), GL_MODELVIEW) << what;
	EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY)) << what;
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL)) << what;
	EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB)) << what;
	EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB)) << what;
	// A row that binds no program passes because StxScenario cleared the binding left by the table
	// load. The fragment program is judged by its enable alone.
	EXPECT_EQ(StxProgram(GL_VERTEX_PROGRAM_ARB), 0) << what;
	EXPECT_FALSE(StxAttribEnabled(9)) << what;
	EXPECT_FALSE(StxAttribEnabled(10)) << what;
	// Units 1 and 2 are included because the glass warp puts its scratch images there and the bump
	// reflection uses unit 1.
	for (int unit = 0; unit < 3; unit++) {
		const stxUnit_t u = StxReadUnit(unit);
		EXPECT_FALSE(u.genS || u.genT || u.genR || u.genQ) << what << " unit " << unit;
		EXPECT_EQ(u.genMode, GL_OBJECT_LINEAR) << what << " unit " << unit;
		StxExpectMatrix(u.textureMatrix, stxIdentity, what);
		// Unit 0 is the fill's own unit, so its 2D target may stay enabled.
		if (unit > 0) {
			EXPECT_FALSE(u.enabled2D) << what << " unit " << unit;
		}
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
}

void EveryGenerationIsSetUpAndUndone() {
	struct row_t {
		const char *name;
		texCoordGen_t texgen;
		bool arb2;
		bool bump;
		// Runs between the preparation and the undo. The lambdas capture nothing, which is what
		// lets them convert to this plain function pointer.
		void (*check)(const stxScene_t &s, const char *what);
	};
	const row_t rows[] = {
	    {"explicit", TEXGEN_EXPLICIT, false, false,
	     [](const stxScene_t &s, const char *what) {
		     EXPECT_EQ(StxTexCoordPointer(), s.At(offsetof(kaDrawVert, st))) << what;
	     }},
	    {"normal", TEXGEN_DIFFUSE_CUBE, false, false,
	     [](const stxScene_t &s, const char *what) {
		     // The generation feeds the vertex normal as three coordinates. The literal 16 and 64
		     // pin the layout of kaDrawVert; the reflection row expects its normal array at the
		     // same offset.
		     EXPECT_EQ(StxTexCoordPointer(), s.At(16)) << what;
		     EXPECT_EQ(StxInt(GL_TEXTURE_COORD_ARRAY_SIZE), 3) << what;
		     EXPECT_EQ(StxInt(GL_TEXTURE_COORD_ARRAY_STRIDE), 64) << what;
	     }},
	    {"skybox", TEXGEN_SKYBOX, false, false,
	     [](const stxScene_t &s, const char *what) {
		     EXPECT_EQ(StxTexCoordPointer(), static_cast<const void *>(s.skyCoords)) << what;
		     EXPECT_EQ(StxInt(GL_TEXTURE_COORD_ARRAY_SIZE), 3) << what;
		     // Stride 0 means tightly packed: the sky coordinates are an array of their own, not
		     // part of the interleaved vertexes.
		     EXPECT_EQ(StxInt(GL_TEXTURE_COORD_ARRAY_STRIDE), 0) << what;
	     }},
	    {"wobbleSky", TEXGEN_WOBBLE_SKY, true, false,
	     [](const stxScene_t &s, const char *what) {
		     EXPECT_EQ(StxTexCoordPointer(), static_cast<const void *>(s.skyCoords)) << what;
	     }},
	    {"screen", TEXGEN_SCREEN, false, false,
	     [](const stxScene_t &s, const char *what) {
		     const stxUnit_t u = StxReadUnit(0);
		     // S and T carry clip x and y, and Q carries clip w, by which a projective lookup
		     // divides. R has no part in a 2D lookup.
		     EXPECT_TRUE(u.genS && u.genT && u.genQ && !u.genR) << what;
		     float plane[4];
		     // Object planes are applied to untransformed vertexes, so they must already contain
		     // projection times model-view.
		     StxClipRow(s, 0, plane);
		     StxExpectPlane(u.planeS, plane, what);
		     StxClipRow(s, 1, plane);
		     StxExpectPlane(u.planeT, plane, what);
		     StxClipRow(s, 3, plane);
		     StxExpectPlane(u.planeQ, plane, what);
	     }},
	    {"screen2", TEXGEN_SCREEN2, true, false,
	     [](const stxScene_t &s, const char *what) {
		     const stxUnit_t u = StxReadUnit(0);
		     EXPECT_TRUE(u.genS && u.genT && u.genQ && !u.genR) << what;
		     float plane[4];
		     StxClipRow(s, 3, plane);
		     StxExpectPlane(u.planeQ, plane, what);
	     }},
	    {"glassWarp with the ARB2 back end", TEXGEN_GLASS_WARP, true, false,
	     [](const stxScene_t &s, const char *what) {
		     EXPECT_TRUE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB)) << what;
		     // AProgramThatDoesNotBindAnswersFalseAndIsUndone invalidates this same id to make the
		     // glass warp fail.
		     EXPECT_EQ(StxProgram(GL_FRAGMENT_PROGRAM_ARB), 18) << what;
		     // The order is crossed: scratchImage sits on unit 2 and scratchImage2 on unit 1, and
		     // only unit 1 is checked for screen planes.
		     const stxUnit_t u2 = StxReadUnit(2), u1 = StxReadUnit(1);
		     EXPECT_EQ(u2.binding2D, static_cast<int>(globalImages->scratchImage->texnum)) << what;
		     EXPECT_TRUE(u2.enabled2D && u1.enabled2D) << what;
		     EXPECT_EQ(u1.binding2D, static_cast<int>(globalImages->scratchImage2->texnum)) << what;
		     EXPECT_TRUE(u1.genS && u1.genT && u1.genQ) << what;
		     float plane[4];
		     StxClipRow(s, 0, plane);
		     StxExpectPlane(u1.planeS, plane, what);
		     EXPECT_EQ(StxInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0) << what;
		     // Unit 0 keeps the coordinates from the vertexes.
		     EXPECT_FALSE(StxReadUnit(0).genS) << what;
	     }},
	    {"glassWarp elsewhere", TEXGEN_GLASS_WARP, false, false,
	     [](const stxScene_t &, const char *what) {
		     // With another back end this generation sets up neither program nor planes, yet the
		     // preparation still answers true.
		     EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB)) << what;
		     EXPECT_FALSE(StxReadUnit(1).genS) << what;
	     }},
	    {"reflect fixed-function", TEXGEN_REFLECT_CUBE, false, false,
	     [](const stxScene_t &s, const char *what) {
		     const stxUnit_t u = StxReadUnit(0);
		     // A reflection vector has three components, so R is generated here and Q is not, the
		     // reverse of the screen planes.
		     EXPECT_TRUE(u.genS && u.genT && u.genR && !u.genQ) << what;
		     EXPECT_EQ(u.genMode, GL_REFLECTION_MAP) << what;
		     EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY)) << what;
		     void *normals = nullptr;
		     glGetPointerv(GL_NORMAL_ARRAY_POINTER, &normals);
		     EXPECT_EQ(normals, s.At(16)) << what;
		     float transposed[16];
		     for (int r = 0; r < 4; r++) {
			     for (int c = 0; c < 4; c++) {
				     // Reflection mapping yields an eye-space vector, and the transpose of the
				     // view rotation turns it back to world space. All sixteen values are
				     // transposed, so the translation 5, 6, 7 moves from elements 12 to 14 to
				     // elements 3, 7 and 11.
				     transposed[c * 4 + r] = s.view.worldEntity.modelViewMat[r * 4 + c];
			     }
		     }
		     StxExpectMatrix(u.textureMatrix, transposed, what);
	     }},
	    {"reflect with the environment programs", TEXGEN_REFLECT_CUBE, true, false,
	     [](const stxScene_t &s, const char *what) {
		     EXPECT_EQ(StxProgram(GL_FRAGMENT_PROGRAM_ARB), 12) << what;
		     EXPECT_EQ(StxProgram(GL_VERTEX_PROGRAM_ARB), 2) << what;
		     EXPECT_TRUE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB) && glIsEnabled(GL_VERTEX_PROGRAM_ARB)) << what;
		     EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY)) << what;
		     // Without a bump stage no tangents are needed, so attributes 9 and 10 must stay off.
		     EXPECT_FALSE(StxAttribEnabled(9) || StxAttribEnabled(10)) << what;
		     EXPECT_FALSE(StxReadUnit(0).genS) << what;
		     (void)s;
	     }},
	    {"reflect with a bump stage", TEXGEN_REFLECT_CUBE, true, true,
	     [](const stxScene_t &s, const char *what) {
		     EXPECT_EQ(StxProgram(GL_FRAGMENT_PROGRAM_ARB), 13) << what;
		     EXPECT_EQ(StxProgram(GL_VERTEX_PROGRAM_ARB), 3) << what;
		     EXPECT_TRUE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB) && glIsEnabled(GL_VERTEX_PROGRAM_ARB)) << what;
		     // This is the image the scene's constructor gave the bump stage, found by the
		     // preparation through the surface's material.
		     EXPECT_EQ(StxReadUnit(1).binding2D, static_cast<int>(globalImages->flatNormalMap->texnum)) << what;
		     EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY)) << what;
		     EXPECT_TRUE(StxAttribEnabled(9) && StxAttribEnabled(10)) << what;
		     void *tangent = nullptr, *bitangent = nullptr;
		     glGetVertexAttribPointervARB(9, GL_VERTEX_ATTRIB_ARRAY_POINTER_ARB, &tangent);
		     glGetVertexAttribPointervARB(10, GL_VERTEX_ATTRIB_ARRAY_POINTER_ARB, &bitangent);
		     // Tangent and bitangent lie 12 bytes apart, three floats each.
		     EXPECT_EQ(tangent, s.At(32)) << what;
		     EXPECT_EQ(bitangent, s.At(44)) << what;
		     EXPECT_EQ(StxInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0) << what;
	     }},
	};
	const int savedBackEnd = tr.backEndRenderer;
	for (const row_t &row : rows) {
		stxScene_t s(row.bump);
		s.stage->texture.texgen = row.texgen;
		tr.backEndRenderer = row.arb2 ? BACKEND_ARB2 : BACKEND_MODERN;
		StxBegin(s);
		EXPECT_TRUE(RB_PrepareStageTexturing(s.stage, &s.surf, s.verts)) << row.name;
		row.check(s, row.name);
		// Read before the undo, so an error is charged to the preparation.
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << row.name;
		RB_FinishStageTexturing(s.stage, &s.surf, s.verts);
		StxExpectUndone(s, row.name);
	}
	tr.backEndRenderer = savedBackEnd;
	backEnd.viewDef = nullptr;
}

// Pass 0 has a plain material and pass 1 one with MTL_POLYGON_OFFSET; the undo must switch the
// offset off in the first and leave it on in the second.
void APrivateOffsetAndATextureMatrixAreUndoneUnlessTheMaterialKeepsTheOffset() {
	const float factor = r_offsetFactor.GetFloat(), units = r_offsetUnits.GetFloat();
	r_offsetFactor.SetFloat(0.5f);
	r_offsetUnits.SetFloat(-600.0f);
	for (int materialOffset = 0; materialOffset < 2; materialOffset++) {
		stxScene_t s(false);
		s.stage->privatePolygonOffset = 2.0f;
		s.stage->texture.hasMatrix = true;
		// Matrix entries are register indexes, not values: 1 picks registers[1], which is 2, and 3
		// picks the zero.
		s.stage->texture.matrix[0][0] = 1; // s scale 2
		s.stage->texture.matrix[0][1] = 3;
		s.stage->texture.matrix[0][2] = 3;
		s.stage->texture.matrix[1][0] = 3;
		s.stage->texture.matrix[1][1] = 0;
		s.stage->texture.matrix[1][2] = 2; // t translation 0.25
		s.material.materialFlags = materialOffset != 0 ? MTL_POLYGON_OFFSET : 0;
		StxBegin(s);
		EXPECT_TRUE(RB_PrepareStageTexturing(s.stage, &s.surf, s.verts));
		EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
		float offset[2] = {};
		glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offset[0]);
		glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offset[1]);
		EXPECT_FLOAT_EQ(offset[0], 0.5f);
		// The stage's private offset scales the units, 2 * -600 = -1200, while the factor 0.5 goes
		// through unchanged.
		EXPECT_FLOAT_EQ(offset[1], -1200.0f);
		// Column-major, so the s scale is element 0 and the t translation element 13.
		const float expected[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.25f, 0, 1};
		StxExpectMatrix(StxReadUnit(0).textureMatrix, expected, "texture matrix");
		EXPECT_EQ(StxInt(GL_MATRIX_MODE), GL_MODELVIEW);
		RB_FinishStageTexturing(s.stage, &s.surf, s.verts);
		StxExpectMatrix(StxReadUnit(0).textureMatrix, stxIdentity, "after");
		EXPECT_EQ(glIsEnabled(GL_POLYGON_OFFSET_FILL) == GL_TRUE, materialOffset != 0);
		// The second pass ends with the offset still on, and the next check's StxExpectUndone
		// would fail on it.
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	r_offsetFactor.SetFloat(factor);
	r_offsetUnits.SetFloat(units);
	backEnd.viewDef = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void AProgramThatDoesNotBindAnswersFalseAndIsUndone() {
	const int savedBackEnd = tr.backEndRenderer;
	tr.backEndRenderer = BACKEND_ARB2;
	struct row_t {
		texCoordGen_t texgen;
		bool bump;
		GLenum target;
		uint32_t id;
	};
	// The refused program is in turn a fragment, a vertex and a fragment one, so the undo meets a
	// reflection pair with either half missing.
	const row_t rows[] = {{TEXGEN_GLASS_WARP, false, GL_FRAGMENT_PROGRAM_ARB, 18},
	                      {TEXGEN_REFLECT_CUBE, false, GL_VERTEX_PROGRAM_ARB, 2},
	                      {TEXGEN_REFLECT_CUBE, true, GL_FRAGMENT_PROGRAM_ARB, 13}};
	for (const row_t &row : rows) {
		progDef_t *prog = R_ARBProgramEntry(row.target, row.id);
		ASSERT_NE(prog, nullptr) << row.id;
		// The program must be valid to begin with, or a false answer would not show that clearing
		// the flag caused it.
		ASSERT_TRUE(prog->valid) << prog->fileName << ": " << prog->failureReason;
		prog->valid = false;
		stxScene_t s(row.bump);
		s.stage->texture.texgen = row.texgen;
		StxBegin(s);
		EXPECT_FALSE(RB_PrepareStageTexturing(s.stage, &s.surf, s.verts)) << row.id;
		// The undo is called after a false answer too, and has to take back whatever was set
		// before the bind was refused.
		RB_FinishStageTexturing(s.stage, &s.surf, s.verts);
		StxExpectUndone(s, prog->fileName);
		// The table outlives the row, so the flag is restored for later users of this program.
		prog->valid = true;
	}
	tr.backEndRenderer = savedBackEnd;
	backEnd.viewDef = nullptr;
}

void StxScenario() {
	FakeFileSystem fs;
	for (const char *name : {"environment.vfp", "bumpyEnvironment.vfp", "arbFP_glasswarp.txt"}) {
		fs.AddFile((std::string("glprogs/") + name).c_str(), StxFixture(std::string("glprogs/") + name));
	}
	kaFileSystem *savedFileSystem = fileSystem;
	// fs is a local, so the global pointer must be put back before this function ends. It is
	// installed ahead of the bring-up so that the program texts come from the fixtures.
	fileSystem = &fs;
	R_ResetARBProgramTableForTest();
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// The scratch, white and flat images come with the registry's start.
	globalImages->Init();
	// Drops errors left by the start-up, so the checks see only their own. The cap of 64 keeps the
	// loop finite if GL never stops reporting one.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	RB_SetDefaultGLState();
	// Loading the table leaves its last programs bound.
	glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
	glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
	// A failed ASSERT inside a check returns from that check alone, so the ones after it and the
	// shutdown still run.
	EveryGenerationIsSetUpAndUndone();
	APrivateOffsetAndATextureMatrixAreUndoneUnlessTheMaterialKeepsTheOffset();
	AProgramThatDoesNotBindAnswersFalseAndIsUndone();
	// Images go before the context does, as textures can be deleted only while it exists.
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	R_ResetARBProgramTableForTest();
	fileSystem = savedFileSystem;
}

} // namespace viewstagetexturing

TEST(ViewStageTexturingDisplayChild, Run) {
	if (std::getenv(viewstagetexturing::stxScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the stage texturing test";
	}
	// The fakes are scoped objects declared ahead of the scenario, so they outlast everything it
	// starts and shuts down.
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	viewstagetexturing::StxScenario();
}

TEST(DeviceBringUp, StageTexturingSetsUpAndUndoesEveryCoordinateGeneration) {
	displaytest::RunChildTest(viewstagetexturing::stxScenario, "1", "ViewStageTexturingDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
