// Packed MD5R depth fills on the real context (Mesa's llvmpipe) with the fixture vertex programs of
// tests/fixtures/glprogs: synthetic packed meshes of every vertex format drawn into a framebuffer
// match a NumPy rasterisation of the triangles tests/fixtures/classic/skin_md5r.py poses, and the
// basic fog pass's equal test over that depth reaches every filled pixel; shadow volumes of the
// same meshes, drawn packed and with the shadow pass's own program, extrude as the oracle does.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "display/DisplayChild.h"
#include "display/OffscreenTarget.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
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

const char packedScenario[] = "VELMOR_PACKED_MD5R_SCENARIO";
const int TARGET_SIZE = 64;
const int SHEET_SIDE = 3; // vertexes along a batch's square sheet

const char *const fixturePrograms[] = {"md5rsimple.vp",    "md5rsimple1.vp",    "md5rsimple4.vp", "md5rbasicfog.vp",
                                       "md5rbasicfog1.vp", "md5rbasicfog4.vp",  "md5rshadow.vp",  "md5rshadow1.vp",
                                       "md5rshadow4.vp",   "shadow.vp"};

std::string Fixture(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/" + relative, std::ios::binary);
	EXPECT_TRUE(in.good()) << relative;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// A rigid transform's 4x4 palette entry: rows 0-2 of the 3x4 first.
void PaletteEntry(float yaw, float pitch, const float t[3], float out[16]) {
	const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
	const float rows[3][3] = {{cy, -sy * cp, sy * sp}, {sy, cy * cp, -cy * sp}, {0.0f, sp, cp}};
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) {
			out[4 * r + c] = rows[r][c];
		}
		out[4 * r + 3] = t[r];
	}
	out[12] = out[13] = out[14] = 0.0f;
	out[15] = 1.0f;
}

// Two batches of one mesh: a sheet with a joint count of 0 in front of a tilted sheet with three
// joints, posed by the format's streams. As a shadow volume each sheet vertex comes twice, with w 1
// and w 0, and a batch draws its sides (its uncapped indexes), then its near and far caps, from
// the pair table in front of the surface's indexes.
struct packedSheets_t {
	moRenderModelMD5R model;
	srfTriangles_s tri{};
	viewEntity_s space;
	drawSurf_s surf;
	viewDef_s view;
	viewLight_s light;
	bool shadow = false;
	std::vector<float> palette;
	std::vector<int> shadowIndexes;
	// What the oracle draws: (joint count, first index, triangles) over an index list.
	std::vector<int> oracleIndexes;
	std::vector<std::tuple<int, int, int>> oracleBatches;

	void Build(int format, std::mt19937 &rng, bool asShadow) {
		shadow = asShadow;
		const int copies = shadow ? 2 : 1;
		const int batchJoints[2] = {0, 3};
		const int perSheet = SHEET_SIDE * SHEET_SIDE * copies;
		moMD5RVertexFormatDesc desc;
		desc.hasPosition = true;
		desc.positionDimension = shadow ? 4 : 3;
		desc.hasBlendIndex = format >= 1;
		desc.hasBlendWeight = format == 2;
		desc.numBlendWeights = format == 2 ? 4 : 0;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		R_MD5R_InitVertexBufferDesc(vb, desc, 2 * perSheet);
		vb.blendIndices.SetNum(format >= 1 ? 2 * perSheet : 0);
		vb.blendWeights.SetNum(format == 2 ? 2 * perSheet : 0);
		std::uniform_real_distribution<float> jitter(-0.15f, 0.15f);
		std::uniform_real_distribution<float> weight(0.05f, 1.0f);
		for (int s = 0; s < 2; s++) {
			const int slots = std::max(batchJoints[s], 1);
			std::uniform_int_distribution<int> slot(0, slots - 1);
			for (int j = 0; j < SHEET_SIDE; j++) {
				for (int i = 0; i < SHEET_SIDE; i++) {
					const float x = -1.2f + 1.2f * i + 0.6f * s + jitter(rng);
					const float y = -1.2f + 1.2f * j + 0.5f * s + jitter(rng);
					const float z = s == 0 ? 0.3f * i - 0.2f * j : -1.5f + 0.4f * j;
					unsigned int packed = 0;
					for (int k = 0; k < 4; k++) {
						packed |= unsigned(slot(rng)) << (8 * k);
					}
					float w[4], sum = 0.0f;
					for (float &f : w) {
						sum += f = weight(rng);
					}
					for (int c = 0; c < copies; c++) {
						const int v = s * perSheet + (j * SHEET_SIDE + i) * copies + c;
						vb.positions[v] = kaVec4(x, y, z, c == 0 ? 1.0f : 0.0f);
						if (format >= 1) {
							vb.blendIndices[v] = packed;
						}
						if (format == 2) {
							vb.blendWeights[v] = kaVec4(w[0] / sum, w[1] / sum, w[2] / sum, w[3] / sum);
						}
					}
				}
			}
		}
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		mesh.drawVertexBuffer = mesh.silTraceVertexBuffer = mesh.shadowVertexBuffer = 0;
		mesh.drawIndexBuffer = mesh.silTraceIndexBuffer = 0;
		std::vector<std::pair<int, int>> pairs;
		for (int s = 0; s < 2; s++) {
			// Vertex (i, j) of the sheet, c 1 for its copy at infinity.
			const auto at = [&](int i, int j, int c) { return s * perSheet + (j * SHEET_SIDE + i) * copies + c; };
			const int first = int(oracleIndexes.size());
			const auto quad = [&](int a, int b, int c, int d) {
				for (int corner : {a, b, c, b, d, c}) {
					oracleIndexes.push_back(corner);
				}
			};
			if (shadow) {
				for (int k = 0; k + 1 < SHEET_SIDE; k++) {
					quad(at(k, 0, 0), at(k + 1, 0, 0), at(k, 0, 1), at(k + 1, 0, 1));
					quad(at(SHEET_SIDE - 1, k, 0), at(SHEET_SIDE - 1, k + 1, 0), at(SHEET_SIDE - 1, k, 1),
					     at(SHEET_SIDE - 1, k + 1, 1));
				}
			}
			const int sides = int(oracleIndexes.size()) - first;
			for (int c = 0; c < copies; c++) {
				for (int j = 0; j + 1 < SHEET_SIDE; j++) {
					for (int i = 0; i + 1 < SHEET_SIDE; i++) {
						quad(at(i, j, c), at(i + 1, j, c), at(i, j + 1, c), at(i + 1, j + 1, c));
					}
				}
			}
			const int count = int(oracleIndexes.size()) - first;
			pairs.emplace_back(sides, count);
			oracleBatches.emplace_back(batchJoints[s], first, count / 3);
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.numTransforms = batchJoints[s];
			batch.hasDrawGeometry = batch.hasShadowGeometry = true;
			batch.drawGeometry = {s * perSheet, perSheet, first, count / 3};
			batch.shadowGeometry = {s * perSheet, perSheet, 0, 0};
		}
		moMD5RIndexBufferDesc &ib = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(ib, int(oracleIndexes.size()));
		for (size_t i = 0; i < oracleIndexes.size(); i++) {
			ib.indices[int(i)] = oracleIndexes[i];
		}
		mesh.numDrawIndices = int(oracleIndexes.size());
		mesh.numDrawVerts = 2 * perSheet;
		tri.numIndexes = int(oracleIndexes.size());
		if (shadow) {
			for (const auto &[uncapped, capped] : pairs) {
				shadowIndexes.push_back(uncapped);
				shadowIndexes.push_back(capped);
			}
			shadowIndexes.insert(shadowIndexes.end(), oracleIndexes.begin(), oracleIndexes.end());
			tri.indexes = shadowIndexes.data();
			tri.indexCapacity = int(shadowIndexes.size());
		}

		palette.assign(16 * 4, 0.0f);
		for (int e = 0; e < 4; e++) {
			const float t[3] = {0.1f * e, -0.08f * e, 0.12f * e};
			PaletteEntry(0.12f * e, -0.1f * e, t, palette.data() + 16 * e);
		}
		tri.numVerts = 2 * perSheet;
		tri.packedMeshRef = &mesh;
		tri.skinToModelTransforms = palette.data();
		tri.numSkinToModelTransforms = 4;
		surf.triangles = &tri;
		surf.entity = &space;
		// The light in front of the sheets, between them and the eye; the space's model matrix is
		// the identity, so its local origin is its world one.
		light.globalOrigin = kaVec3(0.1f, 0.2f, 3.0f);

		// The eye looks down -z at the sheets 4.5 units away, turned a little about y; a frustum of
		// half-width 0.5 at distance 1 whose far plane is nearly at infinity, so volumes extruded
		// there stay inside it.
		const float angle = 0.35f;
		const float mv[16] = {std::cos(angle), 0, -std::sin(angle), 0, 0, 1, 0, 0, std::sin(angle), 0, std::cos(angle), 0,
		                      0.2f, -0.1f, -4.5f, 1};
		const float p[16] = {2.0f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -0.999f, -1, 0, 0, -2.0f, 0};
		std::copy(mv, mv + 16, space.modelViewMat);
		std::copy(p, p + 16, view.projectionMat);
	}

	void WriteScene(const std::string &path, int format) const {
		std::ofstream out(path);
		out.precision(9);
		out << TARGET_SIZE << " " << TARGET_SIZE << "\n" << format << "\n";
		const kaVec3 &l = light.globalOrigin;
		out << (shadow ? 1 : 0) << " " << l.x << " " << l.y << " " << l.z << "\n";
		for (float v : space.modelViewMat) {
			out << v << " ";
		}
		out << "\n";
		for (float v : view.projectionMat) {
			out << v << " ";
		}
		out << "\n" << palette.size() / 16 << "\n";
		for (float v : palette) {
			out << v << " ";
		}
		const moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];
		out << "\n" << vb.numVertices << "\n";
		for (int v = 0; v < vb.numVertices; v++) {
			const kaVec4 &p = vb.positions[v];
			out << p.x << " " << p.y << " " << p.z << " " << p.w;
			const unsigned int slots = format >= 1 ? vb.blendIndices[v] : 0u;
			for (int k = 0; k < 4; k++) {
				out << " " << ((slots >> (8 * k)) & 0xFFu);
			}
			const kaVec4 w = format == 2 ? vb.blendWeights[v] : kaVec4(1.0f, 0.0f, 0.0f, 0.0f);
			out << " " << w.x << " " << w.y << " " << w.z << " " << w.w << "\n";
		}
		out << oracleBatches.size() << "\n";
		for (const auto &[joints, first, tris] : oracleBatches) {
			out << joints << " " << first << " " << tris << "\n";
		}
		out << oracleIndexes.size() << "\n";
		for (int i : oracleIndexes) {
			out << i << " ";
		}
		out << "\n";
	}
};

enum drawnPass_t { PASS_DEPTH_FILL, PASS_PACKED_SHADOW, PASS_SHADOW_PROGRAM };

// The depth the pass leaves, against skin_md5r.py's rasterisation of the same triangles.
void DepthMatchesTheOracle(int format, drawnPass_t pass, const ScopedTempDir &dir) {
	const bool shadow = pass != PASS_DEPTH_FILL;
	const std::string what = std::string(shadow ? (pass == PASS_PACKED_SHADOW ? "packed shadow" : "shadow.vp") : "depth fill") +
	                         " format " + std::to_string(format);
	std::mt19937 rng(149u + unsigned(format));
	packedSheets_t sheets;
	sheets.Build(format, rng, shadow);
	const std::string tag = std::to_string(int(pass)) + "_" + std::to_string(format);
	const std::string scene = dir.Path() + "/scene" + tag + ".txt";
	const std::string expected = dir.Path() + "/depth" + tag + ".txt";
	sheets.WriteScene(scene, format);
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/skin_md5r.py") + " " +
	                                        ShellQuote(scene) + " " + ShellQuote(expected) + " 2>&1");
	ASSERT_EQ(oracle.status, 0) << oracle.out;

	displaytest::OffscreenTarget target;
	ASSERT_TRUE(target.Begin(TARGET_SIZE, GL_DEPTH_COMPONENT16));
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);
	// The unskinned programs take the fixed-function transform, as the walkers load it.
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(sheets.view.projectionMat);
	glMatrixMode(GL_MODELVIEW);
	glLoadMatrixf(sheets.space.modelViewMat);
	glEnableClientState(GL_VERTEX_ARRAY);

	backEnd = rbBackEndState_t{};
	backEnd.viewDef = &sheets.view;
	backEnd.currentSpace = &sheets.space;
	backEnd.vLight = &sheets.light;
	tr.backEndRenderer = BACKEND_ARB2;
	if (pass == PASS_DEPTH_FILL) {
		RB_ARB2_MD5R_DrawDepthElements(&sheets.surf);
		EXPECT_EQ(backEnd.pc.c_drawElements, 2) << what << ": the batches were not drawn one by one";
	} else if (pass == PASS_PACKED_SHADOW) {
		RB_ARB2_MD5R_DrawShadowElements(&sheets.surf, sheets.tri.numIndexes);
		EXPECT_EQ(backEnd.pc.c_shadowElements, 2) << what << ": the batches were not drawn one by one";
		EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB));
	} else {
		// The shadow pass's own program over the unpacked vertexes, light origin in parameter 4.
		ASSERT_TRUE(R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, 5, "test", true));
		glEnable(GL_VERTEX_PROGRAM_ARB);
		const kaVec3 &l = sheets.light.globalOrigin;
		glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, 4, l.x, l.y, l.z, 0.0f);
		glVertexPointer(4, GL_FLOAT, 16, sheets.model.vertexBuffers[0].positions.Ptr());
		glDrawElements(GL_TRIANGLES, GLsizei(sheets.oracleIndexes.size()), GL_UNSIGNED_INT, sheets.oracleIndexes.data());
		glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << what;
	EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB)) << what;

	std::vector<float> drawn(TARGET_SIZE * TARGET_SIZE);
	glReadPixels(0, 0, TARGET_SIZE, TARGET_SIZE, GL_DEPTH_COMPONENT, GL_FLOAT, drawn.data());

	if (pass == PASS_DEPTH_FILL) {
		// The fog pass draws with an equal test over that depth: it must reach every filled pixel.
		glDepthFunc(GL_EQUAL);
		glDepthMask(GL_FALSE);
		glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
		RB_ARB2_MD5R_DrawBasicFog(&sheets.surf);
		EXPECT_EQ(backEnd.pc.c_drawElements, 4) << what << ": the fog batches were not drawn one by one";
		std::vector<uint8_t> fogged(4 * TARGET_SIZE * TARGET_SIZE);
		glReadPixels(0, 0, TARGET_SIZE, TARGET_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, fogged.data());
		int unfogged = 0, filled = 0;
		for (int i = 0; i < TARGET_SIZE * TARGET_SIZE; i++) {
			const bool isFilled = drawn[size_t(i)] < 1.0f;
			filled += isFilled ? 1 : 0;
			unfogged += isFilled != (fogged[size_t(4 * i)] == 255) ? 1 : 0;
		}
		EXPECT_EQ(unfogged, 0) << what << ": of " << filled << " filled pixels";
		glDepthFunc(GL_LESS);
		glDepthMask(GL_TRUE);
	}
	target.End();
	backEnd = rbBackEndState_t{};

	std::ifstream in(expected);
	const double step = 1.0 / 65535.0;
	int compared = 0, covered = 0, wrong = 0;
	std::string line;
	for (int i = 0; i < TARGET_SIZE * TARGET_SIZE && std::getline(in, line); i++) {
		if (line == "-") {
			continue;
		}
		const double want = std::atof(line.c_str());
		compared++;
		covered += want < 1.0 ? 1 : 0;
		if (std::fabs(drawn[size_t(i)] - want) > step * 1.01) {
			if (wrong++ < 5) {
				ADD_FAILURE() << what << " pixel " << i % TARGET_SIZE << "," << i / TARGET_SIZE << ": drew "
				              << drawn[size_t(i)] << ", the posed triangles give " << want;
			}
		}
	}
	EXPECT_EQ(wrong, 0) << what;
	// Enough of both sheets and of the background to see a misplaced vertex.
	EXPECT_GT(covered, 300) << what;
	EXPECT_GT(compared - covered, 300) << what;
}

void PackedScenario() {
	FakeFileSystem fs;
	for (const char *name : fixturePrograms) {
		fs.AddFile((std::string("glprogs/") + name).c_str(), Fixture(std::string("glprogs/") + name));
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	R_ResetARBProgramTableForTest();
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;

	// Every fixture program compiles on the driver.
	for (uint32_t id : {5u, 24u, 25u, 26u, 42u, 43u, 44u, 45u, 46u, 47u}) {
		const progDef_t *prog = R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, id);
		ASSERT_NE(prog, nullptr);
		EXPECT_TRUE(prog->valid) << prog->fileName << ": " << prog->failureReason;
	}
	ScopedTempDir dir("packed-md5r");
	for (int format = 0; format < 3; format++) {
		DepthMatchesTheOracle(format, PASS_DEPTH_FILL, dir);
		DepthMatchesTheOracle(format, PASS_PACKED_SHADOW, dir);
	}
	DepthMatchesTheOracle(0, PASS_SHADOW_PROGRAM, dir);
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	R_ResetARBProgramTableForTest();
	fileSystem = savedFileSystem;
}

} // namespace

TEST(PackedMD5RDisplayChild, Run) {
	if (std::getenv(packedScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the packed MD5R display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	PackedScenario();
}

TEST(DeviceBringUp, PackedMD5RDepthFillsAndShadowVolumesMatchThePosedTrianglesInEveryFormat) {
	displaytest::RunChildTest(packedScenario, "depth", "PackedMD5RDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
