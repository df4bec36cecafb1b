// Packed MD5R stage texturing on the real context (Mesa's llvmpipe) with the fixture stage programs
// of tests/fixtures/glprogs: every stage program compiles and binds and draws a prepared surface
// without a GL error, and an explicit-coordinate stage with a texture matrix on a skinned mesh of
// two batches, its first batch's two joints posed apart, draws the pixels that
// tests/fixtures/classic/stage_texturing_reference.py computes from the same inputs.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "display/DisplayChild.h"
#include "display/OffscreenTarget.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/interactions/ARB2StageTexturing.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Set for the child process only; without it the Run test at the end skips itself.
const char stageScenario[] = "VELMOR_STAGE_TEXTURING_SCENARIO";
const int TARGET_SIZE = 64;
// A sheet has 4 x 4 = 16 vertexes and 3 x 3 = 9 cells, which makes 18 triangles or 54 indexes.
const int SIDE = 4; // vertexes along a sheet
const int IMAGE_SIZE = 8;

// StageScenario puts these files into the fake file system, the only source of program text during
// the test.
const char *const stagePrograms[] = {
    "md5rstdtex.vp",      "md5rstdtex1.vp",      "md5rstdtex4.vp",      "md5rskybox.vp",    "md5rskybox1.vp",
    "md5rskybox4.vp",     "md5renvnormal.vp",    "md5renvnormal1.vp",   "md5renvnormal4.vp", "md5renvreflect.vp",
    "md5renvreflect1.vp", "md5renvreflect4.vp",  "md5renvbump.vp",      "md5renvbump1.vp",  "md5renvbump4.vp",
    "bumpyEnvironment.vfp"};

// A file that can't be opened is a non-fatal failure and yields an empty string.
std::string Fixture(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/" + relative, std::ios::binary);
	EXPECT_TRUE(in.good()) << relative;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// A rigid transform's palette entry: a turn about z then y, then t; rows 0-2 of the 3x4 first.
void PaletteEntry(float yaw, float pitch, const float t[3], float *out) {
	// The rows are the y turn multiplied by the z turn, so a column vector is turned about z
	// first. With both angles 0 they are the identity.
	const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
	const float rows[3][3] = {{cy * cp, -sy * cp, sp}, {sy, cy, 0.0f}, {-cy * sp, sy * sp, cp}};
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) {
			// Row-major: the translation lands in elements 3, 7 and 11, and the last row is 0 0 0
			// 1.
			out[4 * r + c] = rows[r][c];
		}
		out[4 * r + 3] = t[r];
	}
	out[12] = out[13] = out[14] = 0.0f;
	out[15] = 1.0f;
}

// Two sheets in one packed mesh, one batch each. The first batch's two joints pull its sheet's left
// and right columns apart (the middle columns blend the two); the second batch has a joint count of
// 0, so it takes one palette entry, the third.
struct stageSheets_t {
	// Build makes the triangles, the surface and the mesh point into this object, so it must stay
	// where it was built, and the palette and registers must not be resized afterwards.
	moRenderModelMD5R model;
	srfTriangles_s tri{};
	viewEntity_s space;
	drawSurf_s surf;
	viewDef_s view;
	shaderStage_t stage{};
	std::vector<float> palette = std::vector<float>(16 * 3);
	// Colour registers 0-3 (white), texture matrix registers 4-9.
	std::vector<float> registers = {1.0f, 1.0f, 1.0f, 1.0f, 2.0f, 0.25f, 0.1f, -0.3f, 1.5f, 0.05f};
	float texGenRecord[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	std::vector<int> indexes;
	std::vector<std::tuple<int, int, int>> batches;
	std::vector<uint8_t> image;

	// Format 0 has no blend data, format 1 has blend indexes only, and format 2 has indexes and
	// four weights. Call it once on a fresh object: it appends to the model, the indexes, the
	// batches and the image.
	void Build(int format) {
		const int perSheet = SIDE * SIDE;
		moMD5RVertexFormatDesc desc;
		desc.hasPosition = true;
		desc.positionDimension = 3;
		desc.hasNormal = desc.hasTangent = desc.hasBinormal = desc.hasDiffuseColor = true;
		desc.hasTexCoord[0] = true;
		desc.texCoordDimension[0] = 2;
		desc.hasBlendIndex = format >= 1;
		desc.hasBlendWeight = format == 2;
		desc.numBlendWeights = format == 2 ? 4 : 0;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		R_MD5R_InitVertexBufferDesc(vb, desc, 2 * perSheet);
		// A format without blend data gets empty arrays here, so code that reads them has to look
		// at the format first.
		vb.blendIndices.SetNum(format >= 1 ? 2 * perSheet : 0);
		vb.blendWeights.SetNum(format == 2 ? 2 * perSheet : 0);
		vb.diffuseColors.SetNum(2 * perSheet);
		for (int s = 0; s < 2; s++) {
			for (int j = 0; j < SIDE; j++) {
				for (int i = 0; i < SIDE; i++) {
					// Sheet 1 follows sheet 0 in the buffer: sheet 1, row 2, column 3 is vertex 16
					// + 8 + 3 = 27.
					const int v = s * perSheet + j * SIDE + i;
					// Sheet 0 spans x from -1.6 to -0.25 and sheet 1 from 0.5 to 1.55, so the
					// unposed sheets don't overlap.
					const float x = s == 0 ? -1.6f + 0.45f * i : 0.5f + 0.35f * i;
					const float y = -1.2f + 0.7f * j + 0.05f * i;
					vb.positions[v] = kaVec4(x, y, 0.1f * j - 0.2f * s, 1.0f);
					vb.normals[v] = vb.tangents[v] = vb.binormals[v] = kaVec3(0.0f, 0.0f, 1.0f);
					vb.texCoords[0][v] = kaVec4(float(i) / (SIDE - 1), float(j) / (SIDE - 1), 0.0f, 0.0f);
					vb.diffuseColors[v] = 0xFFFFFFFFu;
					// Sheet 0: column 0 on joint 0, the last column on joint 1, the middle ones between.
					const float toSecond = s == 0 ? float(i) / (SIDE - 1) : 0.0f;
					if (format == 1) {
						// Without weights a vertex follows a single joint, so columns 0 and 1 go
						// with joint 0 and columns 2 and 3 with joint 1. The cells between them
						// stretch.
						vb.blendIndices[v] = (s == 0 && i >= SIDE / 2) ? 1u : 0u;
					} else if (format == 2) {
						// One joint index per byte, lowest byte first: 0x100 means joint 0, then
						// joint 1, then 0 twice for the unused slots. Column 1 of sheet 0 gets the
						// weights 2/3 and 1/3.
						vb.blendIndices[v] = s == 0 ? (0u | 1u << 8) : 0u;
						vb.blendWeights[v] = kaVec4(1.0f - toSecond, toSecond, 0.0f, 0.0f);
					}
				}
			}
		}
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		// One vertex buffer and one index buffer serve all the roles, so every reference is to
		// element 0.
		mesh.drawVertexBuffer = mesh.shadowVertexBuffer = mesh.silTraceVertexBuffer = 0;
		mesh.drawIndexBuffer = mesh.silTraceIndexBuffer = 0;
		// Blend indexes count from the batch's own first palette entry. The first batch takes two
		// entries, so the second sheet's index 0 means the third entry of the palette.
		const int joints[2] = {2, 0};
		for (int s = 0; s < 2; s++) {
			const int first = int(indexes.size());
			for (int j = 0; j + 1 < SIDE; j++) {
				for (int i = 0; i + 1 < SIDE; i++) {
					const int a = s * perSheet + j * SIDE + i;
					// Two triangles per cell that share a diagonal: the cell at vertex 0 gives 0,
					// 1, 4 and 4, 1, 5. The numbers count from the start of the whole buffer, so
					// the second sheet's begin at 16.
					for (int corner : {a, a + 1, a + SIDE, a + SIDE, a + 1, a + SIDE + 1}) {
						indexes.push_back(corner);
					}
				}
			}
			const int tris = (int(indexes.size()) - first) / 3;
			batches.emplace_back(joints[s], first, tris);
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.numTransforms = joints[s];
			batch.hasDrawGeometry = true;
			// First vertex, vertex count, first index, triangle count. The batches come out as {0,
			// 16, 0, 18} and {16, 16, 54, 18}.
			batch.drawGeometry = {s * perSheet, perSheet, first, tris};
		}
		moMD5RIndexBufferDesc &ib = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(ib, int(indexes.size()));
		for (size_t i = 0; i < indexes.size(); i++) {
			ib.indices[int(i)] = indexes[i];
		}
		mesh.numDrawIndices = int(indexes.size());
		mesh.numDrawVerts = 2 * perSheet;

		// The three poses all differ, so a batch or vertex that takes the wrong palette entry
		// lands in a visibly different place.
		const float t0[3] = {-0.1f, 0.05f, 0.0f}, t1[3] = {0.35f, -0.15f, 0.2f}, t2[3] = {0.1f, 0.2f, -0.1f};
		PaletteEntry(0.1f, 0.0f, t0, palette.data());
		PaletteEntry(-0.25f, 0.4f, t1, palette.data() + 16);
		PaletteEntry(0.15f, -0.3f, t2, palette.data() + 32);
		tri.numVerts = 2 * perSheet;
		tri.numIndexes = int(indexes.size());
		tri.packedMeshRef = &mesh;
		tri.skinToModelTransforms = palette.data();
		tri.numSkinToModelTransforms = 3;
		surf.triangles = &tri;
		surf.entity = &space;
		surf.registers = registers.data();
		surf.texGenTransform = texGenRecord;
		for (int i = 0; i < 4; i++) {
			// The colour comes from registers 0 to 3, all 1, so it leaves the texels as they are.
			stage.colorRegisters[i] = i;
		}
		stage.texture.hasMatrix = true;
		// These are register numbers, not values. They resolve to the rows (2, 0.25, 0.1) and
		// (-0.3, 1.5, 0.05), so the texture coordinate (1, 1) becomes (2.35, 1.25). It leaves the
		// 0 to 1 range, which brings texture wrapping into the test.
		const int32_t matrix[2][3] = {{4, 5, 6}, {7, 8, 9}};
		for (int r = 0; r < 2; r++) {
			for (int c = 0; c < 3; c++) {
				stage.texture.matrix[r][c] = matrix[r][c];
			}
		}
		// The eye 4 units in front of the sheets, looking down -z; half-width 2 at their distance.
		const float mv[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.05f, -0.05f, -4.0f, 1};
		// Near plane at about 0.1 and far plane at about 100, so the sheets, some 4 units away,
		// stay clear of both.
		const float p[16] = {2.0f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.002f, -1, 0, 0, -0.2002f, 0};
		std::copy(mv, mv + 16, space.modelViewMat);
		std::copy(p, p + 16, view.projectionMat);

		// Texels of distinct colours, so a texel read from the wrong place shows.
		for (int y = 0; y < IMAGE_SIZE; y++) {
			for (int x = 0; x < IMAGE_SIZE; x++) {
				// Red rises with the column and green with the row, from 20 to 230, so the two
				// together identify a texel. Alpha is 255 throughout, which lets the pixel checks
				// tell drawn pixels from background.
				image.push_back(uint8_t(20 + 30 * x));
				image.push_back(uint8_t(20 + 30 * y));
				image.push_back(uint8_t((37 * (x + IMAGE_SIZE * y)) % 256));
				image.push_back(255);
			}
		}
	}

	// Writes the scene as plain numbers for the reference script. The order of the fields is the
	// whole contract between the two, so a change here needs the same change in the script. The
	// format must be 1 or 2, because the blend indexes are read for each vertex and format 0 has
	// none.
	void WriteScene(const std::string &path, int format) const {
		std::ofstream out(path);
		// Nine significant digits are enough to bring any float back exactly, so both sides
		// compute from the same inputs.
		out.precision(9);
		out << TARGET_SIZE << " " << TARGET_SIZE << "\n";
		for (float v : space.modelViewMat) {
			out << v << " ";
		}
		out << "\n";
		for (float v : view.projectionMat) {
			out << v << " ";
		}
		out << "\n" << format << "\n" << palette.size() / 16 << "\n";
		for (float v : palette) {
			out << v << " ";
		}
		const moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];
		out << "\n" << vb.numVertices << "\n";
		for (int v = 0; v < vb.numVertices; v++) {
			const kaVec4 &p = vb.positions[v];
			out << p.x << " " << p.y << " " << p.z;
			for (int k = 0; k < 4; k++) {
				// Unpacks the four joint indexes, lowest byte first: 0x100 is written as 0 1 0 0.
				out << " " << ((vb.blendIndices[v] >> (8 * k)) & 0xFFu);
			}
			// Format 1 stores no weights, so the first joint index gets the full weight and the
			// line keeps the same number of fields.
			const kaVec4 w = format == 2 ? vb.blendWeights[v] : kaVec4(1.0f, 0.0f, 0.0f, 0.0f);
			out << " " << w.x << " " << w.y << " " << w.z << " " << w.w;
			out << " " << vb.texCoords[0][v].x << " " << vb.texCoords[0][v].y << "\n";
		}
		out << batches.size() << "\n";
		for (const auto &[joints, first, tris] : batches) {
			out << joints << " " << first << " " << tris << "\n";
		}
		out << indexes.size() << "\n";
		for (int i : indexes) {
			out << i << " ";
		}
		out << "\n";
		for (int r = 0; r < 2; r++) {
			for (int c = 0; c < 3; c++) {
				// Writes the values the registers hold, so the script needs to know nothing about
				// registers.
				out << registers[size_t(stage.texture.matrix[r][c])] << " ";
			}
		}
		out << "\n" << IMAGE_SIZE << " " << IMAGE_SIZE << "\n";
		for (uint8_t b : image) {
			out << int(b) << " ";
		}
		out << "\n";
	}
};

// The stage draws test depth against what they drew before.
struct target_t : displaytest::OffscreenTarget {
	// Hides the base class's Begin instead of overriding it, so it takes effect only when called
	// through target_t itself.
	void Begin() {
		EXPECT_TRUE(OffscreenTarget::Begin(TARGET_SIZE));
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LESS);
	}
};

// The sheets' explicit-coordinate stage against the reference's pixels.
void TexturedStageMatchesTheReference(int format, const ScopedTempDir &dir) {
	const std::string what = "format " + std::to_string(format);
	stageSheets_t sheets;
	sheets.Build(format);
	const std::string scene = dir.Path() + "/stage" + std::to_string(format) + ".txt";
	const std::string expected = dir.Path() + "/pixels" + std::to_string(format) + ".txt";
	sheets.WriteScene(scene, format);
	// The reference runs before any GL object exists, so a failure can leave the function at the
	// next check with nothing to undo. Its error output is merged into the captured text, so the
	// failure message shows it.
	const CommandResult reference =
	    RunCommand("/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/stage_texturing_reference.py") +
	               " " + ShellQuote(scene) + " " + ShellQuote(expected) + " 2>&1");
	ASSERT_EQ(reference.status, 0) << reference.out;

	target_t target;
	target.Begin();
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_2D, texture);
	// Nearest filtering gives unblended texels, which the exact comparison below depends on. It
	// also makes the texture usable with its one level: the default minifying filter expects
	// mipmaps.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, IMAGE_SIZE, IMAGE_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, sheets.image.data());
	glEnable(GL_TEXTURE_2D);
	// The texel is multiplied by the vertex colour, which is white here, so the pixels should show
	// the image's own colours.
	glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
	glEnableClientState(GL_VERTEX_ARRAY);

	// A fresh state also sets the draw counter to 0, so the count of 2 checked below belongs to
	// this draw alone.
	backEnd = rbBackEndState_t{};
	backEnd.viewDef = &sheets.view;
	backEnd.currentSpace = &sheets.space;
	tr.backEndRenderer = BACKEND_ARB2;
	// The draw has to fall between prepare and disable: g_packedStageSurf names the surface only
	// in that span, and the checks cover both ends of it.
	RB_ARB2_PrepareStageTexturing(&sheets.stage, &sheets.surf, false);
	ASSERT_EQ(g_packedStageSurf, &sheets.surf) << what;
	RB_DrawElementsWithCounters(&sheets.tri);
	EXPECT_EQ(backEnd.pc.c_drawElements, 2) << what << ": the batches were not drawn one by one";
	RB_ARB2_DisableStageTexturing(&sheets.stage, &sheets.surf);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << what;
	EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB)) << what;
	EXPECT_EQ(g_packedStageSurf, nullptr) << what;

	// Read back before the target is ended, while it still holds the picture.
	std::vector<uint8_t> drawn(4 * TARGET_SIZE * TARGET_SIZE);
	glReadPixels(0, 0, TARGET_SIZE, TARGET_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
	glDisable(GL_TEXTURE_2D);
	glDeleteTextures(1, &texture);
	target.End();
	// The view and space pointers lead into the local sheets, so they are dropped before the
	// function returns.
	backEnd = rbBackEndState_t{};

	std::ifstream in(expected);
	int compared = 0, covered = 0, wrong = 0;
	std::string line;
	for (int i = 0; i < TARGET_SIZE * TARGET_SIZE && std::getline(in, line); i++) {
		// The reference gives no colour for such a pixel, so it counts neither as compared nor as
		// covered.
		if (line == "-") {
			continue;
		}
		int want[4] = {};
		std::istringstream(line) >> want[0] >> want[1] >> want[2] >> want[3];
		compared++;
		covered += want[3] != 0 ? 1 : 0;
		bool same = true;
		for (int c = 0; c < 4; c++) {
			// Compared exactly, with no tolerance in any channel.
			same = same && int(drawn[size_t(4 * i + c)]) == want[c];
		}
		// The counter goes up only for a pixel that differs, because && skips its right side
		// otherwise. The first five are reported in detail; the rest are still counted for the
		// check after the loop.
		if (!same && wrong++ < 5) {
			ADD_FAILURE() << what << " pixel " << i % TARGET_SIZE << "," << i / TARGET_SIZE << ": drew "
			              << int(drawn[size_t(4 * i)]) << " " << int(drawn[size_t(4 * i + 1)]) << " "
			              << int(drawn[size_t(4 * i + 2)]) << " " << int(drawn[size_t(4 * i + 3)]) << ", the reference gives "
			              << line;
		}
	}
	EXPECT_EQ(wrong, 0) << what;
	// Enough of both sheets and of the background to see a misplaced vertex or texel.
	EXPECT_GT(covered, 400) << what;
	// The two minimums also catch a reference file that is missing or cut short: the loop would
	// then end early with no wrong pixels.
	EXPECT_GT(compared - covered, 400) << what;
}

// Every family and format prepares, draws its batches and undoes without a GL error.
void EveryStageProgramDraws() {
	// The reflecting kind appears twice in the table below, with and without a bump stage, so
	// texgen alone doesn't identify a family. Five families in three formats make 15 draws.
	struct family_t {
		texCoordGen_t texgen;
		bool bump;
	};
	const family_t families[] = {{TEXGEN_EXPLICIT, false},     {TEXGEN_DIFFUSE_CUBE, false}, {TEXGEN_REFLECT_CUBE, false},
	                             {TEXGEN_REFLECT_CUBE, true},  {TEXGEN_SKYBOX, false}};
	for (const family_t &f : families) {
		for (int format = 0; format < 3; format++) {
			const std::string what = "texgen " + std::to_string(int(f.texgen)) + (f.bump ? " bump" : "") + " format " +
			                         std::to_string(format);
			// Built anew for each combination, because Build appends and can't be run twice on one
			// object.
			stageSheets_t sheets;
			sheets.Build(format);
			sheets.stage.texture.texgen = f.texgen;
			sheets.stage.vertexColor = VERTEX_COLOR_MODULATE;
			kaMaterial material;
			shaderStage_t bumpStage{};
			bumpStage.lighting = STAGE_BUMP;
			if (f.bump) {
				// The bump case differs from the plain reflecting one only by this stage in the
				// surface's material.
				material.stages = &bumpStage;
				material.stageCount = 1;
				sheets.surf.surfMaterial = &material;
			}
			target_t target;
			target.Begin();
			glMatrixMode(GL_PROJECTION);
			glLoadMatrixf(sheets.view.projectionMat);
			glMatrixMode(GL_MODELVIEW);
			glLoadMatrixf(sheets.space.modelViewMat);
			glEnableClientState(GL_VERTEX_ARRAY);
			backEnd = rbBackEndState_t{};
			backEnd.viewDef = &sheets.view;
			backEnd.currentSpace = &sheets.space;
			tr.backEndRenderer = BACKEND_ARB2;
			RB_ARB2_PrepareStageTexturing(&sheets.stage, &sheets.surf, false);
			EXPECT_EQ(g_packedStageSurf, &sheets.surf) << what;
			EXPECT_TRUE(glIsEnabled(GL_VERTEX_PROGRAM_ARB)) << what;
			// Among these families, only the bump case is expected to turn on a fragment program;
			// the others must leave it off.
			EXPECT_EQ(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB) == GL_TRUE, f.bump) << what;
			RB_DrawElementsWithCounters(&sheets.tri);
			EXPECT_EQ(backEnd.pc.c_drawElements, 2) << what;
			RB_ARB2_DisableStageTexturing(&sheets.stage, &sheets.surf);
			EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << what;
			EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB)) << what;
			EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB)) << what;
			// The fixture pixels: colour in the filled part of the target.
			std::vector<uint8_t> drawn(4 * TARGET_SIZE * TARGET_SIZE);
			glReadPixels(0, 0, TARGET_SIZE, TARGET_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
			int lit = 0;
			for (int i = 0; i < TARGET_SIZE * TARGET_SIZE; i++) {
				// A pixel counts as drawn when its alpha is not 0. This shows only that something
				// of a reasonable size was drawn, at least about a tenth of the 4096 pixels;
				// colours are compared in TexturedStageMatchesTheReference.
				lit += drawn[size_t(4 * i + 3)] != 0 ? 1 : 0;
			}
			EXPECT_GT(lit, 400) << what;
			target.End();
			backEnd = rbBackEndState_t{};
			// The stage is a local that is destroyed before the material, since it was declared
			// after it, so the material must let go of it first.
			material.stages = nullptr;
			material.stageCount = 0;
		}
	}
}

void StageScenario() {
	FakeFileSystem fs;
	for (const char *name : stagePrograms) {
		fs.AddFile((std::string("glprogs/") + name).c_str(), Fixture(std::string("glprogs/") + name));
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	// Reset after the fake file system is in place and before the device comes up, so that the
	// programs are read from the fixtures.
	R_ResetARBProgramTableForTest();
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;

	// Every fixture stage program compiles on the driver and binds.
	std::vector<std::pair<uint32_t, uint32_t>> entries = {{ARB_VERTEX_PROGRAM_TARGET, 3}, {ARB_FRAGMENT_PROGRAM_TARGET, 13}};
	// Fifteen ids, as many as there are .vp files in the list; with the two entries above, 17 are
	// checked.
	for (uint32_t id = 27; id <= 41; id++) {
		entries.emplace_back(ARB_VERTEX_PROGRAM_TARGET, id);
	}
	for (const auto &[target, id] : entries) {
		const progDef_t *prog = R_ARBProgramEntry(target, id);
		// Fatal, unlike the checks after it, because they read through this pointer.
		ASSERT_NE(prog, nullptr) << id;
		EXPECT_TRUE(prog->valid) << prog->fileName << " " << id << ": " << prog->failureReason;
		EXPECT_TRUE(R_BindARBProgram(target, id, "stage program test", true)) << prog->fileName;
		// Unbinds the program, so none stays bound for the draws that follow.
		glBindProgramARB(target, 0);
	}
	EveryStageProgramDraws();
	ScopedTempDir dir("stage-texturing");
	// Only the two formats with blend indexes go to the reference. Both share one directory, and
	// the format number in the file names keeps them apart.
	TexturedStageMatchesTheReference(1, dir);
	TexturedStageMatchesTheReference(2, dir);
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	// The device is released after the GL shutdown, and the real file system returns last, because
	// the fake and its files end with this function.
	displaytest::ReleaseSmallDevice(videoHeld);
	R_ResetARBProgramTableForTest();
	fileSystem = savedFileSystem;
}

} // namespace

TEST(StageTexturingDisplayChild, Run) {
	if (std::getenv(stageScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the stage texturing display tests";
	}
	// Both helpers are set up before the scenario and outlive it, so its shutdown still runs with
	// them in place.
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	StageScenario();
}

// Runs the scenario through the child test above, which keeps its changes to the global renderer
// state out of this process.
TEST(DeviceBringUp, PackedStageProgramsLoadAndATexturedSkinnedStageMatchesTheReference) {
	displaytest::RunChildTest(stageScenario, "stage", "StageTexturingDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
