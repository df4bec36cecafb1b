// The modern executor's command submission on Mesa's llvmpipe: synthetic flatMaterial, depth and GUI
// commands drawn into a test framebuffer cover the pixels the NumPy reference rasterises (edge
// pixels masked) in their kind's colour; a weapon command's depth lies in [0, 0.5]; every row of the
// culling table keeps the face the reference names; a scissor right of the viewport gives way to
// the view's; r_singleTriangle draws one triangle; CPU indexes uploaded through the frame storage
// draw the same pixels; and after the restores GL holds the classic back end's default state.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/CacheMatchesGL.h"
#include "display/DisplayChild.h"
#include "display/NpyFiles.h"
#include "display/OffscreenTarget.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace displaytest;

// Read by the child test and handed to RunChildTest by the parent. Without it in the environment
// the child skips.
const char submitScenario[] = "VELMOR_MODERN_SUBMIT_SCENARIO";
// Side of the square target, in pixels. Readbacks and masks scale with it, but the scissor numbers
// and the probe columns 18 and 48 further down are written for 64 and would need new values.
const int SIZE = 64;

// A 4x4 matrix in GL's column order: a slight scale and shift, so the matrix is really applied.
const float matrix[16] = {0.9f, 0, 0, 0, 0, 0.8f, 0, 0, 0, 0, 1, 0, 0.05f, -0.1f, 0, 1};

// Corners before the matrix is applied. Upload sends them to GL and Line writes the same numbers
// for the reference, so both sides do the transform themselves.
struct triangle_t {
	float p[3][3];
};

// Two counter-clockwise triangles of a quad at depth z, and a lone clockwise one.
std::vector<triangle_t> Quad(float x1, float y1, float x2, float y2, float z) {
	// The triangles share the diagonal from (x1, y1) to (x2, y2). The order matters: the
	// r_singleTriangle case keeps the first one, the half below that diagonal.
	return {{{{x1, y1, z}, {x2, y1, z}, {x2, y2, z}}}, {{{x1, y1, z}, {x2, y2, z}, {x1, y2, z}}}};
}

// Holds plain GL names with no destructor, so Free has to be called while the context is alive.
// The indexes stay on the CPU as well because the uploaded-index case draws from them.
struct geometry_t {
	GLuint vertexBuffer = 0, indexBuffer = 0;
	std::vector<int> indexes;
	int numVerts = 0;
};

// The 64-byte draw vertex: position at 0, colour at 12, texture coordinate at 56.
geometry_t Upload(const std::vector<triangle_t> &triangles) {
	geometry_t g;
	std::vector<float> data;
	for (const triangle_t &t : triangles) {
		for (int v = 0; v < 3; v++) {
			float vertex[16] = {};
			std::memcpy(vertex, t.p[v], sizeof(t.p[v]));
			const uint8_t white[4] = {255, 255, 255, 255};
			// Four colour bytes fill the one float slot at offset 12, so they are copied in as raw
			// bytes and not converted to a number.
			std::memcpy(&vertex[3], white, 4);
			vertex[14] = 0.5f;
			vertex[15] = 0.5f;
			data.insert(data.end(), vertex, vertex + 16);
			// Corners are not shared, so each index equals its vertex number: a quad gives indexes
			// 0 to 5 and numVerts 6.
			g.indexes.push_back(g.numVerts++);
		}
	}
	glGenBuffers(1, &g.vertexBuffer);
	glBindBuffer(GL_ARRAY_BUFFER, g.vertexBuffer);
	glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
	glGenBuffers(1, &g.indexBuffer);
	glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indexBuffer);
	glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indexes.size() * sizeof(int)), g.indexes.data(), GL_STATIC_DRAW);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	// The binds above went straight to GL, behind the state cache. Without this the cache could
	// skip a bind it wrongly believes is still in place.
	R_GLStateCache_InvalidateAll("test geometry");
	return g;
}

void Free(geometry_t &g) {
	glDeleteBuffers(1, &g.vertexBuffer);
	glDeleteBuffers(1, &g.indexBuffer);
}

// Commands keep pointers to these two members, so the scene must outlive them. It also means that
// a change to the view's clip rectangle or mirroring reaches commands that were built earlier,
// which the scissor cases rely on.
struct scene_t {
	modernGLDrawPlanEntry_s entry{};
	viewDef_s view;
};

// The kind's program at GLSL 4.50, or the one given, with every location it has.
modernGLSubmitCommand_s Command(scene_t &scene, modernGLShaderProgramKind_t kind, const geometry_t &g,
                                uint32_t program = 0) {
	const modernGLShaderProgramInfo_s *info = R_ModernGLShaderLibrary_FindProgram(kind, 450);
	modernGLSubmitCommand_s c{};
	c.entry = &scene.entry;
	c.view = &scene.view;
	c.programKind = kind;
	c.pipeline = kind == MGSP_GUI ? MGDP_GUI : (kind == MGSP_DEPTH ? MGDP_DEPTH : MGDP_FLAT_MATERIAL);
	// An explicit program wins over the library's. If neither exists the result is 0, which the
	// callers assert against before drawing.
	c.program = program != 0 ? program : info != nullptr ? info->program : 0;
	// GL reports -1 for a uniform the program does not have, and the same value is used when there
	// is no program, so -1 means absent in both cases.
	const auto location = [&](const char *name) { return c.program != 0 ? glGetUniformLocation(c.program, name) : -1; };
	c.uModelViewProjection = location("uModelViewProjection");
	c.uModelViewMatrix = location("uModelViewMatrix");
	c.uDebugColor = location("uDebugColor");
	c.uLocalParams = location("uLocalParams");
	c.uPBRIBL = location("uPBRIBL");
	c.uBakedGrid = location("uBakedGrid[0]");
	c.uMainTexture = location("uMainTexture");
	c.uNormalTexture = location("uNormalTexture");
	c.uSpecularTexture = location("uSpecularTexture");
	c.uEmissiveTexture = location("uEmissiveTexture");
	c.uMetallicTexture = location("uMetallicTexture");
	c.uRoughnessTexture = location("uRoughnessTexture");
	c.uAOTexture = location("uAOTexture");
	c.uTextureIndices = location("uTextureIndices");
	c.uTextureTableMode = location("uTextureTableMode");
	c.uMaterialFlags = location("uMaterialFlags");
	c.uMaterialEnhancement = location("uMaterialEnhancement");
	c.uDrawRecordMode = location("uDrawRecordMode");
	c.uDrawRecordCount = location("uDrawRecordCount");
	c.vertexBuffer = g.vertexBuffer;
	c.indexBuffer = g.indexBuffer;
	c.vertexStride = 64;
	c.indexed = true;
	c.indexType = GL_UNSIGNED_INT;
	c.numIndexes = int(g.indexes.size());
	c.indexBytes = int(g.indexes.size() * sizeof(int));
	c.numVerts = g.numVerts;
	c.materialRecordIndex = -1;
	// The cases below pair this mode with the reference's cull 0, so both windings are drawn
	// unless a test changes it.
	c.cullMode = 2;
	c.scissor[0] = c.scissor[1] = 0;
	// Right and top lie below left and bottom, an empty rectangle: the command brings no scissor
	// of its own and the cases expect the view's to apply.
	c.scissor[2] = c.scissor[3] = -1;
	std::copy(matrix, matrix + 16, c.modelViewProjectionMatrix);
	for (int i = 0; i < 16; i++) {
		// Indexes 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this writes the identity.
		c.modelViewMatrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
	}
	return c;
}

// What the reference needs to rasterise one case, on one line.
struct referenceCase_t {
	int viewport[4] = {0, 0, SIZE, SIZE};
	// Given as x, y, width and height, unlike a command's scissor, which holds inclusive edges.
	// Edges 20 to 59 become x 20 and width 40.
	int scissor[4] = {0, 0, SIZE, SIZE};
	float depthRange[2] = {0, 1};
	int cull = 0; // 0 none, 1 back, 2 front
	std::vector<triangle_t> triangles;
};

std::string Line(const referenceCase_t &r) {
	std::ostringstream o;
	// Nine significant digits are enough for a float to survive the trip through text, so the
	// reference rasterises exactly the numbers GL was given.
	o.precision(9);
	// The fields are positional: size, matrix, viewport, scissor, depth range, cull, triangle
	// count, then nine coordinates for each triangle. Changing the order means changing the Python
	// reader with it.
	o << SIZE << ' ' << SIZE;
	for (float m : matrix) {
		o << ' ' << m;
	}
	for (int v : r.viewport) {
		o << ' ' << v;
	}
	for (int v : r.scissor) {
		o << ' ' << v;
	}
	o << ' ' << r.depthRange[0] << ' ' << r.depthRange[1] << ' ' << r.cull << ' ' << r.triangles.size();
	for (const triangle_t &t : r.triangles) {
		for (const auto &p : t.p) {
			o << ' ' << p[0] << ' ' << p[1] << ' ' << p[2];
		}
	}
	return o.str();
}

std::string Reference() { return std::string(VELMOR_FIXTURES_DIR) + "/modern/raster_reference.py"; }

// Both arrays start at the bottom row, as glReadPixels delivers them. Pixel (x, y) is at y * SIZE
// + x in the depth and at four times that in the colour.
struct drawn_t {
	std::vector<uint8_t> color;
	std::vector<float> depth;
};

// Clears the target, sets the state the diagnostic pass would and submits the commands.
drawn_t Draw(OffscreenTarget &target, const std::vector<modernGLSubmitCommand_s> &commands,
             modernGLExecutorStats_s &stats, bool *allDrawn = nullptr) {
	glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
	// glClear obeys the scissor test and the write masks, so whatever the previous submission left
	// has to be lifted first or parts of the target would keep old pixels.
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDepthMask(GL_TRUE);
	glClearColor(0, 0, 0, 0);
	glClearDepth(1.0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	R_GLStateCache_InvalidateAll("test clear");
	// Besides the cache, the executor remembers what it last submitted. Both must be forgotten
	// here, or a case could depend on state left by the one before it.
	R_ModernGLExecutor_ForgetSubmitMemos();
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindVertexArray(rg_modernGLExecutorVAO);
	cache.SetScissorTestEnabled(true);
	cache.SetDepthTestEnabled(true);
	cache.SetDepthFunc(GL_LEQUAL);
	cache.SetDepthMask(1);
	cache.SetStencilTestEnabled(false);
	cache.SetBlendEnabled(false);
	cache.SetColorMask(1, 1, 1, 1);
	bool all = true;
	for (const modernGLSubmitCommand_s &c : commands) {
		// The call stands to the left of the &&, so the remaining commands are still submitted
		// after one has failed.
		all = R_ModernGLExecutor_SubmitCommand(c, stats, true, nullptr) && all;
	}
	if (allDrawn != nullptr) {
		*allDrawn = all;
	}
	drawn_t d;
	d.color.resize(SIZE * SIZE * 4);
	d.depth.resize(SIZE * SIZE);
	glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, d.color.data());
	glReadPixels(0, 0, SIZE, SIZE, GL_DEPTH_COMPONENT, GL_FLOAT, d.depth.data());
	// A weapon command narrows the depth range. It is put back with a direct GL call, so the
	// executor's own record of the range has to be marked unknown as well.
	glDepthRange(0.0, 1.0);
	rg_modernGLDepthRangeKnown = false;
	return d;
}

// Covered pixels carry the colour, uncovered ones the clear colour, masked ones either.
void ExpectCoverage(const drawn_t &d, const std::vector<uint8_t> &mask, const uint8_t rgba[4], const char *what,
                    const std::vector<float> *depth = nullptr) {
	// Asserted rather than expected, because the loop indexes the mask by pixel and a short file
	// would be read past its end.
	ASSERT_EQ(mask.size(), size_t(SIZE * SIZE)) << what;
	int covered = 0, wrong = 0, wrongDepth = 0;
	for (int i = 0; i < SIZE * SIZE; i++) {
		// Mask values are 0 for uncovered, 1 for covered and 2 for an edge pixel, where
		// rasterisers may differ and nothing is compared.
		if (mask[i] == 2) {
			continue;
		}
		const uint8_t *p = &d.color[size_t(i) * 4];
		const uint8_t clear[4] = {0, 0, 0, 0};
		const uint8_t *want = mask[i] == 1 ? rgba : clear;
		covered += mask[i] == 1 ? 1 : 0;
		bool same = true;
		for (int k = 0; k < 4; k++) {
			// One step of difference per channel is allowed for rounding to 8 bits.
			same = same && std::abs(int(p[k]) - int(want[k])) <= 1;
		}
		wrong += same ? 0 : 1;
		if (depth != nullptr && mask[i] == 1 && std::fabs(d.depth[i] - (*depth)[i]) > 1e-3f) {
			wrongDepth++;
		}
	}
	// Guards against an empty pass: a mask that is blank or nearly all edges would otherwise yield
	// zero wrong pixels without proving anything.
	EXPECT_GT(covered, 50) << what;
	EXPECT_EQ(wrong, 0) << what;
	EXPECT_EQ(wrongDepth, 0) << what;
}

std::vector<float> ReadFloats(const std::string &path) {
	const std::vector<uint8_t> bytes = ReadNpyData(path);
	// Expects 4-byte floats: a 64 x 64 depth file has 16384 data bytes and yields 4096 values.
	std::vector<float> out(bytes.size() / 4);
	std::memcpy(out.data(), bytes.data(), out.size() * 4);
	return out;
}

// Expects a value from 0 to 1 and rounds to nearest: 0.95 is 242.25 and becomes 242, 0.65 is
// 165.75 and becomes 166.
uint8_t Byte(float v) { return uint8_t(std::lround(v * 255.0f)); }

void SubmittedFramesDrawWhatTheReferenceCovers() {
	scene_t scene;
	scene.view.viewportRect.left = scene.view.viewportRect.bottom = 0;
	scene.view.viewportRect.right = scene.view.viewportRect.top = SIZE - 1;
	scene.view.clipRect = scene.view.viewportRect;
	OffscreenTarget target;
	ASSERT_TRUE(target.Begin(SIZE));
	// The matrix turns x into 0.9x + 0.05 and y into 0.8y - 0.1, so this quad spans -0.58 to 0.5
	// across and -0.58 to 0.46 up. On the target that is about pixels 13 to 48 by 13 to 47. The
	// reference case below must repeat the same corners.
	geometry_t quad = Upload(Quad(-0.7f, -0.6f, 0.5f, 0.7f, 0.2f));
	geometry_t lone = Upload({{{{-0.8f, -0.8f, -0.3f}, {0.6f, -0.5f, -0.3f}, {-0.2f, 0.8f, -0.3f}}}});
	// A GUI texture: one texel, sampled everywhere.
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	const uint8_t texel[4] = {51, 102, 204, 255};
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glBindTexture(GL_TEXTURE_2D, 0);
	R_GLStateCache_InvalidateAll("test texture");

	modernGLExecutorStats_s stats{};
	std::vector<referenceCase_t> cases;
	std::vector<drawn_t> drawn;
	std::vector<std::string> names;
	std::vector<std::vector<uint8_t>> colours;
	// Keeps the four lists in step, so one index names the case, its pixels, its label and its
	// colour. The same index numbers the reference's output files, and the weapon check later
	// relies on its case being the fourth.
	const auto add = [&](const char *name, const referenceCase_t &r, const drawn_t &d, const uint8_t rgba[4]) {
		cases.push_back(r);
		drawn.push_back(d);
		names.push_back(name);
		colours.emplace_back(rgba, rgba + 4);
	};
	const uint8_t flat[4] = {Byte(0.95f), Byte(0.65f), Byte(0.2f), 255};
	const uint8_t white[4] = {255, 255, 255, 255};

	modernGLSubmitCommand_s flatQuad = Command(scene, MGSP_FLAT_MATERIAL, quad);
	ASSERT_NE(flatQuad.program, 0u);
	referenceCase_t quadCase;
	quadCase.triangles = Quad(-0.7f, -0.6f, 0.5f, 0.7f, 0.2f);
	add("flatMaterial", quadCase, Draw(target, {flatQuad}, stats), flat);

	modernGLSubmitCommand_s depth = Command(scene, MGSP_DEPTH, lone);
	ASSERT_NE(depth.program, 0u);
	referenceCase_t loneCase;
	loneCase.triangles = {{{{-0.8f, -0.8f, -0.3f}, {0.6f, -0.5f, -0.3f}, {-0.2f, 0.8f, -0.3f}}}};
	add("depth", loneCase, Draw(target, {depth}, stats), white);

	modernGLSubmitCommand_s gui = Command(scene, MGSP_GUI, quad);
	ASSERT_NE(gui.program, 0u);
	gui.textureHandles[0] = texture;
	add("gui", quadCase, Draw(target, {gui}, stats), texel);

	modernGLSubmitCommand_s weapon = flatQuad;
	weapon.weaponDepthHack = true;
	referenceCase_t weaponCase = quadCase;
	// The quad's z of 0.2 normally lands at window depth (0.2 + 1) / 2 = 0.6; with the range
	// halved it lands at 0.3.
	weaponCase.depthRange[1] = 0.5f;
	add("weapon depth hack", weaponCase, Draw(target, {weapon}, stats), flat);

	// Scissors: the command's own; one wholly right of the viewport, which gives way to the view's.
	scene.view.clipRect.left = 8;
	scene.view.clipRect.bottom = 12;
	scene.view.clipRect.right = 40;
	scene.view.clipRect.top = 50;
	modernGLSubmitCommand_s own = flatQuad;
	own.scissor[0] = 20;
	own.scissor[1] = 4;
	own.scissor[2] = 59;
	own.scissor[3] = 30;
	referenceCase_t ownCase = quadCase;
	// The command's rectangle replaces the view's instead of being cut down by it: 59 - 20 + 1 =
	// 40 wide and 30 - 4 + 1 = 27 high, although the view's clip ends at column 40.
	ownCase.scissor[0] = 20;
	ownCase.scissor[1] = 4;
	ownCase.scissor[2] = 40;
	ownCase.scissor[3] = 27;
	add("the command's scissor", ownCase, Draw(target, {own}, stats), flat);
	modernGLSubmitCommand_s right = flatQuad;
	right.scissor[0] = 70;
	right.scissor[1] = 0;
	right.scissor[2] = 90;
	right.scissor[3] = 20;
	referenceCase_t viewScissor = quadCase;
	// The command starts at column 70, past the last column 63, so the view's clip is expected: 40
	// - 8 + 1 = 33 wide and 50 - 12 + 1 = 39 high.
	viewScissor.scissor[0] = 8;
	viewScissor.scissor[1] = 12;
	viewScissor.scissor[2] = 33;
	viewScissor.scissor[3] = 39;
	add("a scissor right of the viewport", viewScissor, Draw(target, {right}, stats), flat);
	// Back to the full rectangle, since the commands that follow share this view.
	scene.view.clipRect = scene.view.viewportRect;

	{
		ScopedCVar single(r_singleTriangle, "1");
		referenceCase_t first = quadCase;
		first.triangles.resize(1);
		add("r_singleTriangle", first, Draw(target, {flatQuad}, stats), flat);
	}

	// CPU-only indexes go through the frame storage and draw the same pixels.
	R_RendererUpload_BeginFrame(tr.frameCount + 1);
	ASSERT_TRUE(R_RendererUpload_DynamicFrameBridgeAvailable());
	modernGLSubmitCommand_s uploaded = flatQuad;
	// No GL index buffer this time: the indexes come from the quad's CPU copy, which has to stay
	// alive until the draw, while the vertices still come from its GL buffer.
	uploaded.indexBuffer = 0;
	uploaded.indexUpload = true;
	uploaded.uploadIndexes = quad.indexes.data();
	// Zeroed so that the two counts below belong to this draw alone.
	stats = {};
	add("uploaded indexes", quadCase, Draw(target, {uploaded}, stats), flat);
	EXPECT_EQ(stats.submittedUpload, 1);
	EXPECT_EQ(stats.submittedDraws, 1);
	R_RendererUpload_EndFrame();

	// The culling table: a counter-clockwise triangle at the left, a clockwise one at the right.
	const std::vector<triangle_t> pair = {{{{-0.9f, -0.5f, 0}, {-0.2f, -0.5f, 0}, {-0.5f, 0.5f, 0}}},
	                                      {{{0.2f, -0.5f, 0}, {0.5f, 0.5f, 0}, {0.9f, -0.5f, 0}}}};
	geometry_t faces = Upload(pair);
	std::vector<std::string> cullRows;
	std::vector<std::string> seen;
	for (int cullType = 0; cullType < 3; cullType++) {
		// Bit 0 mirrors the view and bit 1 the entity, which makes 4 combinations for each of the
		// 3 cull types and 12 rows in all. Results and rows are appended in the same pass, so row
		// i of the reference answers result i.
		for (int mirrors = 0; mirrors < 4; mirrors++) {
			const bool viewMirror = (mirrors & 1) != 0, entityMirror = (mirrors & 2) != 0;
			scene.view.mirrored = viewMirror;
			modernGLSubmitCommand_s c = Command(scene, MGSP_FLAT_MATERIAL, faces);
			c.cullMode = cullType;
			c.mirrored = entityMirror;
			const drawn_t d = Draw(target, {c}, stats);
			// Alpha is enough to tell drawn from cleared: the clear leaves 0 and the flat colour
			// writes 255.
			const auto lit = [&](int x, int y) { return d.color[size_t(y * SIZE + x) * 4 + 3] != 0; };
			// Row 32 crosses the left triangle at about columns 15 to 22 and the right one at
			// about 45 to 52, so 18 and 48 are well inside. Moving the triangles or changing the
			// matrix means choosing these again.
			const bool front = lit(18, SIZE / 2), back = lit(48, SIZE / 2);
			seen.push_back(front && back ? "both" : front ? "front" : back ? "back" : "none");
			cullRows.push_back(std::to_string(cullType) + " 0 " + std::to_string(viewMirror) + " " +
			                   std::to_string(entityMirror));
		}
	}
	scene.view.mirrored = false;

	// The reference's answers.
	ScopedTempDir dir("modern-submit");
	{
		// Both streams live in this inner scope, so they are flushed and closed before Python
		// opens the files.
		std::ofstream file(dir.Path() + "/cases.txt");
		for (const referenceCase_t &r : cases) {
			file << Line(r) << "\n";
		}
		std::ofstream rows(dir.Path() + "/cull.txt");
		for (const std::string &row : cullRows) {
			rows << row << "\n";
		}
	}
	const CommandResult run = RunCommand("/usr/bin/python3 -B " + ShellQuote(Reference()) + " cases " +
	                                     ShellQuote(dir.Path() + "/cases.txt") + " " + ShellQuote(dir.Path()));
	ASSERT_EQ(run.status, 0) << run.out;
	const CommandResult cull = RunCommand("/usr/bin/python3 -B " + ShellQuote(Reference()) + " cull " +
	                                      ShellQuote(dir.Path() + "/cull.txt") + " " +
	                                      ShellQuote(dir.Path() + "/cull.out"));
	ASSERT_EQ(cull.status, 0) << cull.out;
	for (size_t i = 0; i < cases.size(); i++) {
		char base[32];
		// Case 3 becomes /003, giving 003.npy for the mask and 003.depth.npy for the depth.
		std::snprintf(base, sizeof(base), "/%03d", int(i));
		const std::vector<uint8_t> mask = ReadNpyData(dir.Path() + base + ".npy");
		const std::vector<float> depthRef = ReadFloats(dir.Path() + base + ".depth.npy");
		ExpectCoverage(drawn[i], mask, colours[i].data(), names[i].c_str(), &depthRef);
	}
	// The weapon's depth lies in the near half.
	const drawn_t &weaponDrawn = drawn[3];
	float deepest = 0.0f;
	for (int i = 0; i < SIZE * SIZE; i++) {
		// Pixels still at the cleared depth of 1.0 are left out. The check that the deepest value
		// is above 0 then fails if the weapon drew nothing.
		if (weaponDrawn.depth[i] < 1.0f) {
			deepest = std::max(deepest, weaponDrawn.depth[i]);
		}
	}
	EXPECT_GT(deepest, 0.0f);
	EXPECT_LE(deepest, 0.5f);
	std::ifstream answers(dir.Path() + "/cull.out");
	for (size_t i = 0; i < seen.size(); i++) {
		std::string want;
		// If the reference wrote too few lines, want stays empty and the comparison fails, because
		// a result is one of four non-empty words.
		std::getline(answers, want);
		EXPECT_EQ(seen[i], want) << "cull row " << cullRows[i];
	}

	// Texture-table mode, asked for by a classic-lighting view: units 0 to 11 take the table's
	// textures, entries past its end repeat entry 0, and the program gets the mode and the indices.
	ASSERT_NE(globalImages, nullptr);
	if (globalImages->whiteImage == nullptr) {
		globalImages->Init();
	}
	R_MaterialResourceTable_BuildTextureArrayTable();
	int tableCount = 0;
	const uint32_t *table = R_MaterialResourceTable_TextureArrayTable(tableCount);
	ASSERT_TRUE(R_MaterialResourceTable_Stats()->arrayTableActive)
	    << "the intrinsic images fill the table; arrays " << R_MaterialResourceTable_Stats()->textureArraysEnabled;
	// The limits serve the checks below: indexes 3 down to 0 need at least four entries, and fewer
	// than twelve leaves at least one unit that has to repeat entry 0.
	ASSERT_GT(tableCount, 3);
	ASSERT_LT(tableCount, 12);
	{
		modernGLSubmitCommand_s tabled = gui;
		ASSERT_GE(tabled.uTextureTableMode, 0);
		ASSERT_GE(tabled.uTextureIndices, 0);
		for (int i = 0; i < 4; i++) {
			// Reversed on purpose as 3, 2, 1, 0, so the uniform check cannot pass with zeros or
			// with a plain count upwards.
			tabled.textureTableIndexes[i] = 3 - i;
		}
		// A global that Draw's submission consults. It is cleared straight afterwards, because the
		// second draw of this command must run without it.
		rg_modernClassicView = &scene.view;
		stats = {};
		bool drawnOk = false;
		Draw(target, {tabled}, stats, &drawnOk);
		rg_modernClassicView = nullptr;
		EXPECT_TRUE(drawnOk);
		EXPECT_EQ(stats.modernLowOverhead.draws, 1);
		EXPECT_TRUE(stats.modernLowOverhead.textureTable[1]);
		// Starts at 9, which is neither expected mode, so a query that writes nothing is not
		// mistaken for a result.
		GLuint mode = 9, indices[4] = {};
		glGetUniformuiv(tabled.program, tabled.uTextureTableMode, &mode);
		glGetUniformuiv(tabled.program, tabled.uTextureIndices, indices);
		EXPECT_EQ(mode, 1u);
		EXPECT_EQ(std::vector<GLuint>(indices, indices + 4), (std::vector<GLuint>{3, 2, 1, 0}));
		for (int unit = 0; unit < 12; unit++) {
			GLint bound = -1, sampler = -1;
			glActiveTexture(GL_TEXTURE0 + unit);
			glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
			glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
			// With a table of 5, for example, units 0 to 4 hold entries 0 to 4 and units 5 to 11
			// all hold entry 0.
			EXPECT_EQ(GLuint(bound), table[unit < tableCount ? unit : 0]) << unit;
			EXPECT_EQ(sampler, 0) << unit;
		}
		glActiveTexture(GL_TEXTURE0);
		R_GLStateCache_InvalidateAll("test probe");
		// Without the classic-lighting view the same command binds its slots.
		stats = {};
		Draw(target, {tabled}, stats);
		glGetUniformuiv(tabled.program, tabled.uTextureTableMode, &mode);
		EXPECT_EQ(mode, 0u);
		EXPECT_EQ(stats.modernLowOverhead.fallback, 1);
	}

	// Lit programs get their cluster blocks on binding points 3 to 7; past the sixteen the list
	// remembers, a program is bound again on every submit.
	{
		std::vector<uint32_t> lit;
		for (int i = 0; i < R_ModernGLShaderLibrary_NumPrograms(); i++) {
			const modernGLShaderProgramInfo_s *p = R_ModernGLShaderLibrary_Program(i);
			const int kind = p != nullptr ? p->kind : -1;
			// A program qualifies if it linked, is of a lit kind and really has the grid block.
			// The last condition is what allows the strict check on the first binding below.
			if (p != nullptr && p->program != 0 &&
			    (kind == MGSP_FOG_BLEND || kind == MGSP_DEFERRED_LIGHT_RESOLVE || kind == MGSP_CLUSTERED_FORWARD_OPAQUE ||
			     kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST || kind == MGSP_TRANSPARENT_FORWARD) &&
			    glGetUniformBlockIndex(p->program, "ModernClusterGridParams") != GL_INVALID_INDEX) {
				lit.push_back(p->program);
			}
		}
		ASSERT_FALSE(lit.empty());
		const auto blockBindings = [](uint32_t program) {
			std::vector<GLint> bindings;
			for (const char *block : {"ModernClusterGridParams", "ModernClusterLightRecords", "ModernClusterIndexRecords",
			                          "ModernClusterShadowDescriptors", "ModernSpecularProbeRecords"}) {
				const GLuint index = glGetUniformBlockIndex(program, block);
				// Stays -1 when the program lacks the block, which the comparison below takes as
				// nothing to check.
				GLint binding = -1;
				if (index != GL_INVALID_INDEX) {
					glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_BINDING, &binding);
				}
				bindings.push_back(binding);
			}
			return bindings;
		};
		// Sixteen programs already bound: any real lit program is the seventeenth.
		for (int i = 0; i < MODERN_GL_CLUSTER_BLOCK_PROGRAMS; i++) {
			// Placeholder names far above what GL is expected to hand out, so no real program is
			// found in the list and taken as already bound.
			rg_modernGLClusterBlockBoundPrograms[i] = 0xfffff000u + uint32_t(i);
		}
		rg_modernGLClusterBlockBoundProgramCount = MODERN_GL_CLUSTER_BLOCK_PROGRAMS;
		const uint32_t seventeenth = lit.back();
		for (int submit = 0; submit < 2; submit++) {
			SCOPED_TRACE(submit);
			for (const char *block : {"ModernClusterGridParams", "ModernClusterLightRecords", "ModernClusterIndexRecords",
			                          "ModernClusterShadowDescriptors", "ModernSpecularProbeRecords"}) {
				const GLuint index = glGetUniformBlockIndex(seventeenth, block);
				if (index != GL_INVALID_INDEX) {
					// Moves the blocks to binding point 0 before both submits. If the second
					// submit trusted an earlier one, the blocks would still be at 0 and the check
					// would fail.
					glUniformBlockBinding(seventeenth, index, 0);
				}
			}
			modernGLSubmitCommand_s c = Command(scene, MGSP_CLUSTERED_FORWARD_OPAQUE, quad, seventeenth);
			ASSERT_GE(c.uModelViewProjection, 0);
			// A vertex the layout refuses: the blocks are bound before the layout, and nothing is drawn
			// with lighting buffers this test does not make.
			c.vertexStride = 32;
			EXPECT_FALSE(R_ModernGLExecutor_SubmitCommand(c, stats, false, nullptr));
			const std::vector<GLint> bindings = blockBindings(seventeenth);
			const GLint expected[5] = {3, 4, 5, 6, 7};
			for (int b = 0; b < 5; b++) {
				if (bindings[size_t(b)] != -1) {
					EXPECT_EQ(bindings[size_t(b)], expected[b]) << b;
				}
			}
			EXPECT_EQ(bindings[0], 3);
		}
		// A full list must not grow; writing a seventeenth entry would run past its sixteen slots.
		EXPECT_EQ(rg_modernGLClusterBlockBoundProgramCount, 16);
		// Empties the list so the placeholder names do not affect the cases that follow.
		rg_modernGLClusterBlockBoundProgramCount = 0;
		R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
	}

	// A lit command whose cluster blocks have no buffers is refused rather than drawn.
	{
		modernGLSubmitCommand_s fog = Command(scene, MGSP_FOG_BLEND, quad);
		ASSERT_NE(fog.program, 0u);
		stats = {};
		// Starts as true, so the expected false has to come from the submission itself.
		bool drawnOk = true;
		Draw(target, {fog}, stats, &drawnOk);
		EXPECT_FALSE(drawnOk);
		EXPECT_EQ(stats.submittedFallback, 1);
	}

	// After the forced restore GL is in the classic back end's default state.
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
	GLint value = -1;
	const auto get = [&](GLenum name) {
		glGetIntegerv(name, &value);
		return value;
	};
	EXPECT_EQ(get(GL_CURRENT_PROGRAM), 0);
	EXPECT_EQ(get(GL_VERTEX_ARRAY_BINDING), 0);
	EXPECT_EQ(get(GL_ARRAY_BUFFER_BINDING), 0);
	EXPECT_EQ(get(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
	EXPECT_EQ(get(GL_DRAW_FRAMEBUFFER_BINDING), 0);
	EXPECT_EQ(get(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
	for (int unit = 0; unit < 12; unit++) {
		glActiveTexture(GL_TEXTURE0 + unit);
		EXPECT_EQ(get(GL_TEXTURE_BINDING_2D), 0) << unit;
		EXPECT_EQ(get(GL_SAMPLER_BINDING), 0) << unit;
	}
	glActiveTexture(GL_TEXTURE0);
	GLfloat range[2] = {-1, -1};
	glGetFloatv(GL_DEPTH_RANGE, range);
	EXPECT_EQ(range[0], 0.0f);
	EXPECT_EQ(range[1], 1.0f);
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE) && glIsEnabled(GL_SCISSOR_TEST) && glIsEnabled(GL_DEPTH_TEST));
	GLboolean mask[4] = {};
	glGetBooleanv(GL_COLOR_WRITEMASK, mask);
	EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
	// Neither the classic vertex array nor the executor's keeps a generic attribute the classic
	// client arrays would read.
	for (GLuint vao : {0u, rg_modernGLExecutorVAO}) {
		glBindVertexArray(vao);
		GLint enabled = -1;
		glGetVertexAttribiv(12, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
		EXPECT_EQ(enabled, 0) << vao;
		// Attributes 0 to 11 are checked on the classic vertex array alone; the executor's own may
		// keep those enabled for its draws.
		if (vao == 0) {
			for (GLuint a = 0; a < 12; a++) {
				glGetVertexAttribiv(a, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
				EXPECT_EQ(enabled, 0) << a;
			}
		}
	}
	// The loop bound vertex arrays directly in GL. Array 0 has to be bound again before the cache
	// is compared, or the comparison would find a difference the test itself made.
	glBindVertexArray(0);
	EXPECT_GT(ExpectCacheMatchesGL(R_GLStateCache()), 10);
	// The Hi-Z restore without soft hand-offs leaves the same and forgets the cache.
	R_ModernGLExecutor_RestoreAfterHiZBuild(stats, "test hi-z");
	EXPECT_EQ(get(GL_CURRENT_PROGRAM), 0);
	EXPECT_EQ(get(GL_DRAW_FRAMEBUFFER_BINDING), 0);
	EXPECT_STREQ(R_GLStateCache().LastInvalidation(), "test hi-z");
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	// Released here because the caller shuts OpenGL down next, and deleting GL objects needs a
	// live context.
	Free(quad);
	Free(lone);
	Free(faces);
	glDeleteTextures(1, &texture);
	target.End();
}

void Scenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_STREQ(R_ModernGLExecutor_Stats().status, "available");
	// A failed assertion in there returns from that function only, so the shutdown and release
	// below still run.
	SubmittedFramesDrawWhatTheReferenceCovers();
	tr.ShutdownOpenGL();
	// Takes the flag that the bring-up filled in, and comes after OpenGL is shut down.
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(ModernSubmitDisplayChild, Run) {
	if (std::getenv(submitScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the modern submit test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario();
}

// The child is selected by its full name as a string, which has to follow any renaming of the test
// above.
TEST(DeviceBringUp, ModernSubmitDrawsWhatTheReferenceCoversAndRestoresTheClassicState) {
	displaytest::RunChildTest(submitScenario, "1", "ModernSubmitDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
