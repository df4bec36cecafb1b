// Packed MD5R depth fills on the real context (Mesa's llvmpipe) with the fixture vertex programs of
// tests/fixtures/glprogs: synthetic packed meshes of every vertex format drawn into a framebuffer
// match a NumPy rasterisation of the triangles tests/fixtures/classic/skin_md5r.py poses, and the
// basic fog pass's equal test over that depth reaches every filled pixel.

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
#include <vector>

#include "display/DisplayChild.h"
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
// joints, posed by the format's streams.
struct packedSheets_t {
	moRenderModelMD5R model;
	srfTriangles_s tri{};
	viewEntity_s space;
	drawSurf_s surf;
	viewDef_s view;
	std::vector<float> palette;

	void Build(int format, std::mt19937 &rng) {
		const int batchJoints[2] = {0, 3};
		const int perSheet = SHEET_SIDE * SHEET_SIDE;
		moMD5RVertexFormatDesc desc;
		desc.hasPosition = true;
		desc.positionDimension = 3;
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
					const int v = s * perSheet + j * SHEET_SIDE + i;
					const float x = -1.2f + 1.2f * i + 0.6f * s + jitter(rng);
					const float y = -1.2f + 1.2f * j + 0.5f * s + jitter(rng);
					const float z = s == 0 ? 0.3f * i - 0.2f * j : -1.5f + 0.4f * j;
					vb.positions[v] = kaVec4(x, y, z, 1.0f);
					if (format >= 1) {
						unsigned int packed = 0;
						for (int k = 0; k < 4; k++) {
							packed |= unsigned(slot(rng)) << (8 * k);
						}
						vb.blendIndices[v] = packed;
					}
					if (format == 2) {
						float w[4], sum = 0.0f;
						for (float &f : w) {
							sum += f = weight(rng);
						}
						vb.blendWeights[v] = kaVec4(w[0] / sum, w[1] / sum, w[2] / sum, w[3] / sum);
					}
				}
			}
		}
		moMD5RIndexBufferDesc &ib = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(ib, 2 * 6 * (SHEET_SIDE - 1) * (SHEET_SIDE - 1));
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		mesh.drawVertexBuffer = mesh.silTraceVertexBuffer = mesh.shadowVertexBuffer = 0;
		mesh.drawIndexBuffer = mesh.silTraceIndexBuffer = 0;
		int n = 0;
		for (int s = 0; s < 2; s++) {
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.numTransforms = batchJoints[s];
			batch.hasDrawGeometry = true;
			batch.drawGeometry = {s * perSheet, perSheet, n, 2 * (SHEET_SIDE - 1) * (SHEET_SIDE - 1)};
			for (int j = 0; j + 1 < SHEET_SIDE; j++) {
				for (int i = 0; i + 1 < SHEET_SIDE; i++) {
					const int a = s * perSheet + j * SHEET_SIDE + i;
					for (int corner : {a, a + 1, a + SHEET_SIDE, a + 1, a + SHEET_SIDE + 1, a + SHEET_SIDE}) {
						ib.indices[n++] = corner;
					}
				}
			}
		}
		mesh.numDrawIndices = n;
		mesh.numDrawVerts = 2 * perSheet;

		palette.assign(16 * 4, 0.0f);
		for (int e = 0; e < 4; e++) {
			const float t[3] = {0.1f * e, -0.08f * e, 0.12f * e};
			PaletteEntry(0.12f * e, -0.1f * e, t, palette.data() + 16 * e);
		}
		tri.numVerts = 2 * perSheet;
		tri.numIndexes = n;
		tri.packedMeshRef = &mesh;
		tri.skinToModelTransforms = palette.data();
		tri.numSkinToModelTransforms = 4;
		surf.triangles = &tri;
		surf.entity = &space;

		// The eye looks down -z at the sheets 4.5 units away, turned a little about y; a frustum of
		// half-width 0.5 at distance 1, depth 1 to 20.
		const float angle = 0.35f;
		const float mv[16] = {std::cos(angle), 0, -std::sin(angle), 0, 0, 1, 0, 0, std::sin(angle), 0, std::cos(angle), 0,
		                      0.2f, -0.1f, -4.5f, 1};
		const float n0 = 1.0f, f0 = 20.0f;
		const float p[16] = {2.0f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -(f0 + n0) / (f0 - n0), -1, 0, 0, -2 * f0 * n0 / (f0 - n0), 0};
		std::copy(mv, mv + 16, space.modelViewMat);
		std::copy(p, p + 16, view.projectionMat);
	}

	void WriteScene(const std::string &path, int format) const {
		std::ofstream out(path);
		out.precision(9);
		out << TARGET_SIZE << " " << TARGET_SIZE << "\n" << format << "\n";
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
		const moMD5RMesh &mesh = model.meshes[0];
		out << mesh.primBatches.Num() << "\n";
		for (const moMD5RPrimBatch &batch : mesh.primBatches) {
			out << batch.numTransforms << " " << batch.drawGeometry.firstIndex << " " << batch.drawGeometry.numPrimitives
			    << "\n";
		}
		const moMD5RIndexBufferDesc &ib = model.indexBuffers[0];
		out << ib.numIndices << "\n";
		for (int i = 0; i < ib.numIndices; i++) {
			out << ib.indices[i] << " ";
		}
		out << "\n";
	}
};

void DepthFillMatchesTheOracle(int format, const ScopedTempDir &dir) {
	std::mt19937 rng(149u + unsigned(format));
	packedSheets_t sheets;
	sheets.Build(format, rng);
	const std::string scene = dir.Path() + "/scene" + std::to_string(format) + ".txt";
	const std::string expected = dir.Path() + "/depth" + std::to_string(format) + ".txt";
	sheets.WriteScene(scene, format);
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/skin_md5r.py") + " " +
	                                        ShellQuote(scene) + " " + ShellQuote(expected) + " 2>&1");
	ASSERT_EQ(oracle.status, 0) << oracle.out;

	GLuint fbo = 0, color = 0, depth = 0;
	glGenFramebuffers(1, &fbo);
	glGenRenderbuffers(1, &color);
	glGenRenderbuffers(1, &depth);
	glBindRenderbuffer(GL_RENDERBUFFER, color);
	glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, TARGET_SIZE, TARGET_SIZE);
	glBindRenderbuffer(GL_RENDERBUFFER, depth);
	glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, TARGET_SIZE, TARGET_SIZE);
	glBindFramebuffer(GL_FRAMEBUFFER, fbo);
	glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
	glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
	ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
	glViewport(0, 0, TARGET_SIZE, TARGET_SIZE);
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_CULL_FACE);
	glDisable(GL_BLEND);
	glDisable(GL_ALPHA_TEST);
	glDisable(GL_STENCIL_TEST);
	glDepthRange(0.0, 1.0);
	glDepthMask(GL_TRUE);
	glClearDepth(1.0);
	glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);
	// The unskinned program takes the fixed-function transform, as the walkers load it.
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(sheets.view.projectionMat);
	glMatrixMode(GL_MODELVIEW);
	glLoadMatrixf(sheets.space.modelViewMat);
	glEnableClientState(GL_VERTEX_ARRAY);

	backEnd = rbBackEndState_t{};
	backEnd.viewDef = &sheets.view;
	backEnd.currentSpace = &sheets.space;
	tr.backEndRenderer = BACKEND_ARB2;
	RB_ARB2_MD5R_DrawDepthElements(&sheets.surf);
	EXPECT_EQ(backEnd.pc.c_drawElements, 2) << "the batches were not drawn one by one";
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB));

	std::vector<float> drawn(TARGET_SIZE * TARGET_SIZE);
	glReadPixels(0, 0, TARGET_SIZE, TARGET_SIZE, GL_DEPTH_COMPONENT, GL_FLOAT, drawn.data());

	// The fog pass draws with an equal test over that depth: it must reach every filled pixel.
	glDepthFunc(GL_EQUAL);
	glDepthMask(GL_FALSE);
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	RB_ARB2_MD5R_DrawBasicFog(&sheets.surf);
	EXPECT_EQ(backEnd.pc.c_drawElements, 4) << "the fog batches were not drawn one by one";
	std::vector<uint8_t> fogged(4 * TARGET_SIZE * TARGET_SIZE);
	glReadPixels(0, 0, TARGET_SIZE, TARGET_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, fogged.data());
	int unfogged = 0, filled = 0;
	for (int i = 0; i < TARGET_SIZE * TARGET_SIZE; i++) {
		const bool isFilled = drawn[size_t(i)] < 1.0f;
		filled += isFilled ? 1 : 0;
		unfogged += isFilled != (fogged[size_t(4 * i)] == 255) ? 1 : 0;
	}
	EXPECT_EQ(unfogged, 0) << "format " << format << ": of " << filled << " filled pixels";
	glDepthFunc(GL_LESS);
	glDepthMask(GL_TRUE);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDeleteFramebuffers(1, &fbo);
	glDeleteRenderbuffers(1, &color);
	glDeleteRenderbuffers(1, &depth);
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
				ADD_FAILURE() << "format " << format << " pixel " << i % TARGET_SIZE << "," << i / TARGET_SIZE << ": drew "
				              << drawn[size_t(i)] << ", skinned triangles give " << want;
			}
		}
	}
	EXPECT_EQ(wrong, 0) << "format " << format;
	// Enough of both sheets and of the background to see a misplaced vertex.
	EXPECT_GT(covered, 300) << "format " << format;
	EXPECT_GT(compared - covered, 300) << "format " << format;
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
		DepthFillMatchesTheOracle(format, dir);
	}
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

TEST(DeviceBringUp, PackedMD5RDepthFillsMatchTheSkinnedTrianglesInEveryFormat) {
	displaytest::RunChildTest(packedScenario, "depth", "PackedMD5RDisplayChild.Run");
}
