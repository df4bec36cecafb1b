// The debug views on llvmpipe: the intensity ramp and the depth view read the window back and draw
// their images over it, and the gamma patterns land where the raster position puts them, pixel for
// pixel as debug_patterns.py draws them.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/debug/DebugTools.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullDeclManager.h"
#include "support/PortalGraph.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char debugToolsScenario[] = "VELMOR_DEBUG_TOOLS_SCENARIO";

std::vector<uint8_t> ReadWindow(int width, int height) {
	std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	return pixels;
}


// Depth 0.25 on the left half, 0.75 on the right, of whatever is bound.
void ClearDepthHalves(int width, int height) {
	glEnable(GL_DEPTH_TEST);
	glDepthMask(GL_TRUE);
	glEnable(GL_SCISSOR_TEST);
	for (int side = 0; side < 2; side++) {
		glScissor(side * (width / 2), 0, width / 2, height);
		glClearDepth(side == 0 ? 0.25 : 0.75);
		glClear(GL_DEPTH_BUFFER_BIT);
	}
	glDisable(GL_SCISSOR_TEST);
	glClearDepth(1.0);
}

// Quads in eye space on the plane z = -2, which a 90-degree frustum shows as x and y in -2..2; the
// 700 x 600 window puts x = -2 + 4k/7 on pixel column 100k and y = -2 + 4k/6 on row 100k.
struct eyeQuads_t {
	std::vector<kaDrawVert> verts;
	std::vector<int> indexes;
	std::vector<shadowCache_s> shadowVerts;
	srfTriangles_s tri{};

	// Pixel columns x0..x1-1, rows y0..y1-1, at eye depth z.
	void Add(int x0, int y0, int x1, int y1, float z = -2.0f) {
		const int base = static_cast<int>(verts.size());
		const float ex0 = -2.0f + 4.0f * x0 / 700.0f, ex1 = -2.0f + 4.0f * x1 / 700.0f;
		const float ey0 = -2.0f + 4.0f * y0 / 600.0f, ey1 = -2.0f + 4.0f * y1 / 600.0f;
		const float scale = -z / 2.0f; // the same pixels at another depth
		for (const auto &[x, y] : {std::pair{ex0, ey0}, std::pair{ex1, ey0}, std::pair{ex1, ey1}, std::pair{ex0, ey1}}) {
			kaDrawVert v;
			v.xyz = kaVec3(x * scale, y * scale, z);
			verts.push_back(v);
			shadowVerts.push_back(shadowCache_s{x * scale, y * scale, z, 1.0f});
		}
		for (const int i : {0, 1, 2, 0, 2, 3}) {
			indexes.push_back(base + i);
		}
	}
	srfTriangles_s *Tri() {
		tri.numVerts = static_cast<int>(verts.size());
		tri.verts = verts.data();
		tri.numIndexes = static_cast<int>(indexes.size());
		tri.indexes = indexes.data();
		tri.shadowVerts = shadowVerts.data();
		tri.numIndexesWithoutCaps = tri.numIndexes;
		return &tri;
	}
};

void EyeProjection() {
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glFrustum(-1, 1, -1, 1, 1, 100);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
}

// The depth of the plane z = -2 over the window, nearer (z = -1.5) below row split.
void FillEyeDepth(int split) {
	eyeQuads_t fill;
	fill.Add(0, split, 700, 600);
	fill.Add(0, 0, 700, split, -1.5f);
	GL_Cull(CULL_TWO_SIDED); // whatever the last tool left
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);
	glDepthMask(GL_TRUE);
	glClearDepth(1.0);
	glClear(GL_DEPTH_BUFFER_BIT);
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	glBegin(GL_TRIANGLES);
	for (const int i : fill.indexes) {
		glVertex3fv(fill.verts[static_cast<size_t>(i)].xyz.ToFloatPtr());
	}
	glEnd();
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	GL_ClearStateDelta();
}

// The window's RGB against the stencil colouring debug_patterns.py gives for those rectangles;
// returns what it prints (the mean count).
std::string ExpectStencilColours(const std::string &dir, const char *name, const std::vector<std::array<int, 4>> &rects) {
	std::string args;
	for (const auto &r : rects) {
		args += " " + std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," +
		        std::to_string(r[3]);
	}
	const std::string path = dir + "/" + name;
	const CommandResult ref = RunCommand("/usr/bin/python3 -B " +
	                                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/debug_patterns.py") +
	                                     " stencil 700 600 " + ShellQuote(path) + args);
	EXPECT_EQ(ref.status, 0) << ref.out;
	std::ifstream in(path, std::ios::binary);
	const std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const std::vector<uint8_t> shown = ReadWindow(700, 600);
	EXPECT_EQ(want.size(), 700u * 600u * 3u);
	int differ = 0, first = -1;
	for (size_t p = 0; p < 700u * 600u && 3 * p + 2 < want.size(); p++) {
		const bool same = shown[4 * p] == want[3 * p] && shown[4 * p + 1] == want[3 * p + 1] &&
		                  shown[4 * p + 2] == want[3 * p + 2];
		if (!same && first < 0) {
			first = static_cast<int>(p);
		}
		differ += !same;
	}
	EXPECT_EQ(differ, 0) << name << ": first at column " << first % 700 << " row " << first / 700;
	return ref.out;
}

// The overdraw material's name finds a material; every other name none.
class OverdrawDecls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool) override {
		return std::string(name) == "textures/common/overdrawtest" ? &overdraw : nullptr;
	}
	kaMaterial overdraw;
};

void SurfaceToolsScenario(viewDef_s &view, viewEntity_s &entity, FakeCommon &printed, const std::string &dir) {
	GLint stencilBits = 0;
	glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
	ASSERT_GE(stencilBits, 8);
	EyeProjection();
	backEnd.currentSpace = nullptr;

	// Light count: light k's interactions cover columns from 100k on, so column strip k holds k
	// surfaces (strip 6 six: white). The rows below 300 are nearer than the surfaces: mode 1 counts
	// there nothing, mode 2 (through walls) all.
	eyeQuads_t lit[6];
	drawSurf_s litSurfs[6];
	viewLight_s lights[6];
	for (int k = 0; k < 6; k++) {
		lit[k].Add(100 * (k + 1), 0, 700, 600);
		litSurfs[k].triangles = lit[k].Tri();
		litSurfs[k].entity = &entity;
		litSurfs[k].clipRect = view.viewportRect;
		(k % 2 == 0 ? lights[k].globalInteractions : lights[k].localInteractions) = &litSurfs[k];
		lights[k].next = k < 5 ? &lights[k + 1] : nullptr;
	}
	view.lights = &lights[0];
	for (int mode : {1, 2}) {
		SCOPED_TRACE(mode);
		FillEyeDepth(300);
		cvarSystem->SetCVarInteger("r_showLightCount", mode);
		RB_ShowLightCount();
		cvarSystem->SetCVarInteger("r_showLightCount", 0);
		glDisable(GL_STENCIL_TEST);
		std::vector<std::array<int, 4>> rects;
		for (int k = 0; k < 6; k++) {
			rects.push_back({100 * (k + 1), mode == 1 ? 300 : 0, 700, 600});
		}
		ExpectStencilColours(dir, mode == 1 ? "lightcount1" : "lightcount2", rects);
	}

	// Shadow count, mode 2: one volume over the window, one over its left half; both sides of each
	// count, whatever the depth.
	eyeQuads_t shadows;
	shadows.Add(0, 0, 700, 600);
	shadows.Add(0, 0, 350, 600, -3.0f);
	drawSurf_s shadowSurf;
	shadowSurf.triangles = shadows.Tri();
	shadowSurf.entity = &entity;
	shadowSurf.clipRect = view.viewportRect;
	viewLight_s shadowLight;
	shadowLight.localShadows = &shadowSurf;
	view.lights = &shadowLight;
	FillEyeDepth(300);
	printed.Clear();
	cvarSystem->SetCVarInteger("r_showShadowCount", 2);
	RB_RenderDebugTools(nullptr, 0);
	cvarSystem->SetCVarInteger("r_showShadowCount", 0);
	glDisable(GL_STENCIL_TEST);
	glDisable(GL_SCISSOR_TEST);
	const std::string mean = ExpectStencilColours(dir, "shadowcount", {{0, 0, 700, 600}, {0, 0, 350, 600}});
	EXPECT_EQ(printed.Output(), "all shadows " + mean) << mean;

	// Tris, mode 1: white edges of what is seen only. The upper surface lies on the depth (rows
	// 300-599 at z = -2), the lower one behind the nearer rows; the depth test stays on and the line
	// offset goes off afterwards.
	eyeQuads_t seen, hidden;
	seen.Add(100, 350, 600, 550);
	hidden.Add(100, 50, 600, 250, -3.0f);
	drawSurf_s triSurfs[2];
	triSurfs[0].triangles = seen.Tri();
	triSurfs[1].triangles = hidden.Tri();
	drawSurf_s *triList[2] = {&triSurfs[0], &triSurfs[1]};
	for (drawSurf_s &surf : triSurfs) {
		surf.entity = &entity;
		surf.clipRect = view.viewportRect;
	}
	view.lights = nullptr;
	FillEyeDepth(300);
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	// Mode 1 keeps the view's culling: both sides here, so only the depth hides.
	GL_Cull(CULL_TWO_SIDED);
	cvarSystem->SetCVarInteger("r_showTris", 1);
	RB_RenderDebugTools(triList, 2);
	cvarSystem->SetCVarInteger("r_showTris", 0);
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_LINE));
	glDisable(GL_SCISSOR_TEST);
	const std::vector<uint8_t> shown = ReadWindow(700, 600);
	auto whiteIn = [&](int x0, int y0, int x1, int y1) {
		int n = 0;
		for (int y = y0; y < y1; y++) {
			for (int x = x0; x < x1; x++) {
				const uint8_t *p = &shown[(static_cast<size_t>(y) * 700 + x) * 4];
				n += p[0] == 255 && p[1] == 255 && p[2] == 255;
			}
		}
		return n;
	};
	// The seen quad's bottom edge (row 350) and its diagonal show; nothing of the hidden one, and
	// nothing away from the edges.
	EXPECT_GE(whiteIn(110, 348, 590, 353), 400);
	EXPECT_GT(whiteIn(340, 440, 360, 460), 0);
	EXPECT_EQ(whiteIn(0, 0, 700, 300), 0);
	EXPECT_EQ(whiteIn(400, 360, 580, 400), 0);

	// Overdraw, mode 2: the view draws copies of the interaction surfaces with the overdraw material
	// and nothing of its own, and the lights keep no interactions to light.
	OverdrawDecls decls;
	kaDeclManager *savedDecls = declManager;
	declManager = &decls;
	R_InitFrameData();
	drawSurf_s own;
	own.triangles = seen.Tri();
	own.surfMaterial = &decls.overdraw;
	drawSurf_s *ownList[1] = {&own};
	view.surfaces = ownList;
	view.surfaceCount = 1;
	lights[5].next = nullptr;
	view.lights = &lights[4]; // a global and a local interaction
	cvarSystem->SetCVarInteger("r_showOverDraw", 2);
	RB_ShowOverdraw();
	cvarSystem->SetCVarInteger("r_showOverDraw", 0);
	ASSERT_EQ(view.surfaceCount, 2);
	EXPECT_NE(view.surfaces, ownList);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(view.surfaces[i]->surfMaterial, &decls.overdraw);
		EXPECT_EQ(view.surfaces[i]->nextInChain, nullptr);
	}
	EXPECT_EQ(view.surfaces[0]->triangles, lit[4].Tri());
	EXPECT_EQ(view.surfaces[1]->triangles, lit[5].Tri());
	EXPECT_EQ(lights[4].globalInteractions, nullptr);
	EXPECT_EQ(lights[5].localInteractions, nullptr);
	view.surfaces = nullptr;
	view.surfaceCount = 0;
	view.lights = nullptr;
	R_ShutdownFrameData();
	declManager = savedDecls;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Light-grid probes seen from a camera in a world of two areas, each with a grid: area 0 a 2 x 2 x 2
// grid, area 1 a 3 x 2 x 1 one, with probes of every state at known pixels and two depths. Each
// probe's pixel (and its neighbour two columns on, as the points are 5 wide) against the colour
// debug_patterns.py projects there, or the background where the mode leaves it out. The depth is
// cleared to the near plane: the probes draw over anything.
void LightGridProbesScenario(viewDef_s &view) {
	struct grid_t {
		int dims[3];
		std::vector<uint8_t> states;
	};
	const grid_t grids[2] = {{{2, 2, 2}, {1, 0, 1, 2, 1, 3, 1, 1}}, {{3, 2, 1}, {1, 4, 0, 1, 1, 2}}};
	const kaVec3 camera(40.0f, -25.0f, 12.0f);
	kaRenderWorldLocal world;
	SetPortalGraph(world, 2, {});
	kaImage *irradiance = globalImages->AllocImage("_probe_debug_irradiance");
	std::string specs;
	for (int a = 0; a < 2; a++) {
		LightGrid grid;
		for (int k = 0; k < 3; k++) {
			grid.lightGridBounds[k] = grids[a].dims[k];
		}
		grid.irradianceImage = irradiance;
		for (size_t i = 0; i < grids[a].states.size(); i++) {
			// Pixel centres on a row per area, alternately at eye depth 2 and 4.
			const int px = 60 + 80 * static_cast<int>(i), py = a == 0 ? 200 : 420;
			const float depth = (i % 2 == 0) ? 2.0f : 4.0f;
			const kaVec3 eye(((px + 0.5f) / 350.0f - 1.0f) * depth, ((py + 0.5f) / 300.0f - 1.0f) * depth, -depth);
			lightGridPoint_t point;
			point.position = camera + eye;
			point.state = grids[a].states[i];
			grid.lightGridPoints.Append(point);
			char spec[160];
			std::snprintf(spec, sizeof(spec), " %d,%zu,%d,%d,%d,%.6f,%.6f,%.6f", a, i, grids[a].dims[0],
			              grids[a].dims[1], point.state, point.position.x, point.position.y, point.position.z);
			specs += spec;
		}
		grid.totalPoints = grid.lightGridPoints.Num();
		ASSERT_TRUE(world.AttachAreaLightGrid(a, grid));
	}
	view.world = &world;
	view.viewArea = 0;
	for (int i = 0; i < 16; i++) {
		view.worldEntity.modelViewMat[i] = (i % 5 == 0) ? 1.0f : 0.0f;
	}
	view.worldEntity.modelViewMat[12] = -camera.x;
	view.worldEntity.modelViewMat[13] = -camera.y;
	view.worldEntity.modelViewMat[14] = -camera.z;
	EyeProjection();
	for (int mode = 1; mode <= 3; mode++) {
		SCOPED_TRACE(mode);
		const CommandResult ref = RunCommand("/usr/bin/python3 -B " +
		                                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/debug_patterns.py") +
		                                     " probes 700 600 " + std::to_string(mode) + " 0 " +
		                                     std::to_string(camera.x) + " " + std::to_string(camera.y) + " " +
		                                     std::to_string(camera.z) + specs);
		ASSERT_EQ(ref.status, 0) << ref.out;
		glDisable(GL_SCISSOR_TEST);
		glDepthMask(GL_TRUE);
		glClearDepth(0.0);
		glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		glClearDepth(1.0);
		GL_ClearStateDelta();
		cvarSystem->SetCVarInteger("r_showLightGrid", mode);
		RB_RenderDebugTools(nullptr, 0);
		cvarSystem->SetCVarInteger("r_showLightGrid", 0);
		GLfloat pointSize = 0;
		glGetFloatv(GL_POINT_SIZE, &pointSize);
		EXPECT_EQ(pointSize, 1.0f);
		glDisable(GL_SCISSOR_TEST);
		const std::vector<uint8_t> shown = ReadWindow(700, 600);
		std::istringstream rows(ref.out);
		int px = 0, py = 0, drawn = 0, drawnCount = 0, probes = 0;
		int rgb[3] = {};
		while (rows >> px >> py >> drawn >> rgb[0] >> rgb[1] >> rgb[2]) {
			probes++;
			drawnCount += drawn;
			for (const int dx : {0, 2, 5}) {
				const uint8_t *p = &shown[(static_cast<size_t>(py) * 700 + px + dx) * 4];
				const bool inside = drawn != 0 && dx < 5;
				for (int c = 0; c < 3; c++) {
					EXPECT_NEAR(p[c], inside ? rgb[c] : 51, 1)
					    << "probe at column " << px << " row " << py << " offset " << dx << " channel " << c;
				}
			}
		}
		EXPECT_EQ(probes, 14) << ref.out;
		EXPECT_EQ(drawnCount, mode == 1 ? 7 : mode == 2 ? 12 : 14) << ref.out;
	}
	view.world = nullptr;
	view.viewArea = -1;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void DebugToolsScenario(FakeCommon &printed) {
	bool videoHeld = false;
	char error[256] = {};
	// Large enough for the 512 x 512 patterns at (0.01, 0.01) of the window, which lands on whole pixels.
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error), 700, 600)) << error;
	const int width = glConfig.windowWidth, height = glConfig.windowHeight;
	viewDef_s view;
	viewEntity_s entity;
	view.entities = &entity;
	view.viewportRect.right = static_cast<int16_t>(width - 1);
	view.viewportRect.top = static_cast<int16_t>(height - 1);
	view.clipRect = view.viewportRect;
	backEnd.viewDef = &view;
	glViewport(0, 0, width, height);
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_DEPTH_TEST);
	GL_ClearStateDelta();

	// Left half black, right half white.
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);
	glScissor(width / 2, 0, width - width / 2, height);
	glClearColor(1, 1, 1, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	glDisable(GL_SCISSOR_TEST);
	cvarSystem->SetCVarBool("r_showIntensity", true);
	RB_ShowIntensity();
	cvarSystem->SetCVarBool("r_showIntensity", false);
	std::vector<uint8_t> shown = ReadWindow(width, height);
	const uint8_t *black = &shown[(static_cast<size_t>(height / 2) * width + 3) * 4];
	const uint8_t *white = &shown[(static_cast<size_t>(height / 2) * width + width - 3) * 4];
	EXPECT_EQ((std::vector<int>{black[0], black[1], black[2]}), (std::vector<int>{0, 0, 0}));
	EXPECT_EQ((std::vector<int>{white[0], white[1], white[2]}), (std::vector<int>{254, 2, 0}));

	ClearDepthHalves(width, height);
	cvarSystem->SetCVarBool("r_showDepth", true);
	RB_ShowDepthBuffer();
	cvarSystem->SetCVarBool("r_showDepth", false);
	shown = ReadWindow(width, height);
	const uint8_t *near = &shown[(static_cast<size_t>(height / 2) * width + 3) * 4];
	const uint8_t *far = &shown[(static_cast<size_t>(height / 2) * width + width - 3) * 4];
	// d x 255 + 0.5 to the grey: 64.25 and 191.75.
	EXPECT_NEAR(near[0], 64, 1);
	EXPECT_NEAR(far[0], 191, 1);
	EXPECT_EQ(near[1], near[0]);

	ScopedTempDir dir("debug-tools-display");
	const int x0 = static_cast<int>(0.01f * width), y0 = static_cast<int>(0.01f * height);
	for (const char *which : {"gamma", "bias"}) {
		SCOPED_TRACE(which);
		const std::string path = dir.Path() + "/" + which;
		const CommandResult ref = RunCommand("/usr/bin/python3 -B " +
		                                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/debug_patterns.py") +
		                                     " " + which + " " + ShellQuote(path));
		ASSERT_EQ(ref.status, 0) << ref.out;
		std::ifstream in(path, std::ios::binary);
		const std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		ASSERT_EQ(want.size(), 512u * 512u * 4u);
		glDisable(GL_DEPTH_TEST);
		glClearColor(0.5f, 0.5f, 0.5f, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		cvarSystem->SetCVarInteger(which[0] == 'g' ? "r_testGamma" : "r_testGammaBias", 1);
		which[0] == 'g' ? RB_TestGamma() : RB_TestGammaBias();
		cvarSystem->SetCVarInteger(which[0] == 'g' ? "r_testGamma" : "r_testGammaBias", 0);
		std::vector<uint8_t> image(512u * 512u * 4u, 0);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(x0, y0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		int differ = 0;
		for (size_t i = 0; i < image.size(); i += 4) {
			differ += image[i] != want[i] || image[i + 1] != want[i + 1] || image[i + 2] != want[i + 2];
		}
		EXPECT_EQ(differ, 0);
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	SurfaceToolsScenario(view, entity, printed, dir.Path());
	LightGridProbesScenario(view);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	GL_ClearStateDelta();

	// A 4-sample target: depth and colour are read through the resolve copies; a renderbuffer depth
	// attachment cannot be resolved and warns once.
	for (bool textureDepth : {true, false}) {
		SCOPED_TRACE(textureDepth ? "texture depth" : "renderbuffer depth");
		const int size = 32;
		GLuint fbo = 0, color = 0, depthName = 0;
		glGenFramebuffers(1, &fbo);
		glBindFramebuffer(GL_FRAMEBUFFER, fbo);
		glGenTextures(1, &color);
		glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, color);
		glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, size, size, GL_TRUE);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, color, 0);
		if (textureDepth) {
			glGenTextures(1, &depthName);
			glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, depthName);
			glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_DEPTH24_STENCIL8, size, size, GL_TRUE);
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, depthName, 0);
		} else {
			glGenRenderbuffers(1, &depthName);
			glBindRenderbuffer(GL_RENDERBUFFER, depthName);
			glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH24_STENCIL8, size, size);
			glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthName);
		}
		glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
		ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
		glViewport(0, 0, size, size);
		glDisable(GL_SCISSOR_TEST);
		glDepthMask(GL_TRUE);
		glClearDepth(0.25);
		glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		glClearDepth(1.0);
		const debugReadbackArea_t area{fbo, size, size, 0, 0, size, size};
		std::vector<float> depth(size * size, -1.0f);
		std::vector<uint8_t> rgba(size * size * 4, 0);
		printed.warnings.clear();
		if (textureDepth) {
			ASSERT_TRUE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data()));
			EXPECT_NEAR(depth[0], 0.25f, 1e-4f);
			EXPECT_NEAR(depth[size * size - 1], 0.25f, 1e-4f);
			ASSERT_TRUE(RB_ReadFramebufferPixels(area, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data()));
			EXPECT_EQ((std::vector<int>{rgba[0], rgba[1], rgba[2]}), (std::vector<int>{0, 255, 0}));
			EXPECT_TRUE(printed.warnings.empty()) << printed.WarningLines();
		} else {
			EXPECT_FALSE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data()));
			EXPECT_FALSE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data()));
			EXPECT_EQ(printed.warnings.size(), 1u) << printed.WarningLines();
			EXPECT_TRUE(printed.Warned("RB_ReadFramebufferPixels: can't resolve the multisampled depth buffer (it is not "
			                           "a texture); the debug tool that reads it is skipped, set r_multiSamples 0 to use "
			                           "it"))
			    << printed.WarningLines();
		}
		GLint read = -1, draw = -1;
		glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
		EXPECT_EQ(read, static_cast<GLint>(fbo)); // bindings as found
		EXPECT_EQ(draw, static_cast<GLint>(fbo));
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &fbo);
		glDeleteTextures(1, &color);
		if (textureDepth) {
			glDeleteTextures(1, &depthName);
		} else {
			glDeleteRenderbuffers(1, &depthName);
		}
		glViewport(0, 0, width, height);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}

	// The engine's own 4-sample scene target: r_showDepth reads its depth through the resolve copy
	// and draws the greys into it, read back through the colour copy.
	cvarSystem->SetCVarBool("r_hdrToneMap", true);
	cvarSystem->SetCVarInteger("r_screenFraction", 100);
	cvarSystem->SetCVarInteger("r_multiSamples", 4);
	ASSERT_TRUE(RB_EnsureSceneRenderTexture(&view));
	ASSERT_EQ(rbSceneRenderTextureSamples, 4);
	backEnd.currentRenderTargets[0] = rbSceneRenderTexture;
	ASSERT_TRUE(rbSceneRenderTexture->MakeCurrent());
	glViewport(0, 0, width, height);
	ClearDepthHalves(width, height);
	GL_ClearStateDelta();
	printed.warnings.clear();
	cvarSystem->SetCVarBool("r_showDepth", true);
	RB_ShowDepthBuffer();
	cvarSystem->SetCVarBool("r_showDepth", false);
	debugReadbackArea_t sceneArea{};
	ASSERT_TRUE(RB_GetDebugReadbackArea(false, sceneArea));
	EXPECT_EQ(sceneArea.framebuffer, rbSceneRenderTexture->GetDeviceHandle());
	std::vector<uint8_t> scene(static_cast<size_t>(width) * height * 4, 0);
	ASSERT_TRUE(RB_ReadFramebufferPixels(sceneArea, GL_RGBA, GL_UNSIGNED_BYTE, scene.data()));
	const uint8_t *sceneNear = &scene[(static_cast<size_t>(height / 2) * width + 3) * 4];
	const uint8_t *sceneFar = &scene[(static_cast<size_t>(height / 2) * width + width - 3) * 4];
	EXPECT_NEAR(sceneNear[0], 64, 1);
	EXPECT_NEAR(sceneFar[0], 191, 1);
	EXPECT_TRUE(printed.warnings.empty()) << printed.WarningLines();
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	kaRenderTexture::BindNull();
	backEnd.currentRenderTargets[0] = nullptr;
	cvarSystem->SetCVarInteger("r_multiSamples", 0);
	cvarSystem->SetCVarBool("r_hdrToneMap", false);
	glViewport(0, 0, width, height);

	// The probe atlas's pixel transfer on llvmpipe leaves the state as it found it.
	if (RendererBootstrap_GetState()->featureSet.modern) {
		GLint unit = 0, alignment = 0;
		glActiveTexture(GL_TEXTURE1);
		glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
		EXPECT_TRUE(RendererSpecularProbeAtlas_RunSelfTest());
		EXPECT_NE(printed.Output().find("RendererPixelTransfer self-test passed (HDR upload/readback, 16 "
		                                          "poisoned pixel stores, 2 PBOs, active texture restored)"),
		          std::string::npos);
		glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
		glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
		EXPECT_EQ(unit, GL_TEXTURE1);
		EXPECT_EQ(alignment, 2);
		glActiveTexture(GL_TEXTURE0);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	} else {
		ADD_FAILURE() << "llvmpipe offers the modern feature set";
	}

	backEnd = rbBackEndState_t{};
	R_ShutdownRenderTargetsBeforeImagePurge();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DebugToolsDisplayChild, Run) {
	if (std::getenv(debugToolsScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the debug tools display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	DebugToolsScenario(common.fake);
}

TEST(DeviceBringUp, TheDebugViewsDrawTheIntensityRampTheDepthGreyAndTheGammaPatterns) {
	displaytest::RunChildTest(debugToolsScenario, "debug-tools", "DebugToolsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
