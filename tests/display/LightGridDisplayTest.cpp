// Baked grid light on the real context (Mesa's llvmpipe) with the demo's program, on the demo
// world with a grid the test attaches to the west room: looking down at the room's floor, the
// frame after the pass equals the classic frame plus albedo x irradiance x intensity as
// lightgrid_ref.py computes it, for a grid whose every tile holds one irradiance and for one whose
// two probe layers along x differ (the trilinear blend across the room). The albedo comes from
// the program's albedo view (debug mode 4); the irradiance view (mode 2) shows the irradiance
// alone. The atlases' sampler states after a pass are linear and clamped, and the receiver stats
// line counts the view's surfaces.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <SDL.h>
#include <fstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/FakeCommon.h"
#include "support/TestPaths.h"

renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

const char lightGridDisplayVariable[] = "VELMOR_LIGHTGRID_DISPLAY_SCENARIO";
const int LG_W = 320, LG_H = 240;
const int LG_TILE = 8, LG_BORDER = 2;

// Two whole frames of the view, so that the screen holds the presented one; the screen's dump
// copied to the path.
std::string LgFrame(kaRenderWorld *world, const renderView_s &view, const std::string &to) {
	for (int i = 0; i < 2; i++) {
		tr.BeginFrame(glConfig.windowWidth, glConfig.windowHeight);
		world->RenderScene(&view);
		tr.EndFrame(nullptr, nullptr);
	}
	glFinish();
	const char *fbdir = std::getenv("VELMOR_XVFB_FBDIR");
	if (fbdir == nullptr) {
		return "";
	}
	std::filesystem::copy_file(std::string(fbdir) + "/Xvfb_screen0", to, std::filesystem::copy_options::overwrite_existing);
	return to;
}

bool LgSameFile(const std::string &a, const std::string &b) {
	std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(fa), {}) == std::string(std::istreambuf_iterator<char>(fb), {});
}

std::string LgHex(const std::vector<uint8_t> &bytes) {
	std::string out;
	char two[3];
	for (uint8_t b : bytes) {
		std::snprintf(two, sizeof(two), "%02x", b);
		out += two;
	}
	return out;
}

// A 2 x 2 x 2 grid over the west room (x and y 0..512, z 0..256): every tile of probe layer x = 0
// holds irr0, of layer x = 1 irr1; full visibility.
struct lgGridImages_t {
	std::vector<uint8_t> irradiance, visibility, probes;
	int width = 0, height = 0;
};

lgGridImages_t LgAtlases(const uint8_t irr0[3], const uint8_t irr1[3]) {
	lgGridImages_t a;
	a.width = 2 * 2 * LG_TILE;
	a.height = 2 * LG_TILE;
	a.irradiance.resize(size_t(a.width) * a.height * 4);
	a.visibility.assign(size_t(a.width) * a.height * 4, 255);
	for (int y = 0; y < a.height; y++) {
		for (int x = 0; x < a.width; x++) {
			const int tileColumn = x / LG_TILE;
			const uint8_t *irr = (tileColumn % 2) == 0 ? irr0 : irr1; // column = x + z * 2
			uint8_t *p = &a.irradiance[(size_t(y) * a.width + x) * 4];
			p[0] = irr[0];
			p[1] = irr[1];
			p[2] = irr[2];
			p[3] = 255;
		}
	}
	// Probes where the lattice puts them (offset 0 is 127.5, so the shift stays below a unit), valid.
	a.probes.assign(size_t(4 * 2) * 4, 128);
	for (size_t i = 3; i < a.probes.size(); i += 4) {
		a.probes[i] = 255;
	}
	return a;
}

kaImage *LgImage(const char *name, const std::vector<uint8_t> &pixels, int width, int height) {
	kaImage *image = globalImages->AllocImage(name);
	image->GenerateImage(pixels.data(), width, height, TF_NEAREST, TR_REPEAT, TD_DEFAULT);
	return image;
}

std::string LgGridRecord(const lgGridImages_t &a) {
	std::string s = "origin 0 0 0\nsize 512 512 256\nbounds 2 2 2\n";
	s += "tile " + std::to_string(LG_TILE) + " " + std::to_string(LG_BORDER) + "\n";
	s += "range 0\nfloor 0.1\ngamma 1\nintensity 1\nmax 1\n";
	s += "atlas " + std::to_string(a.width) + " " + std::to_string(a.height) + "\n" + LgHex(a.irradiance) + "\n";
	s += "visibility " + std::to_string(a.width) + " " + std::to_string(a.height) + "\n" + LgHex(a.visibility) + "\n";
	return s;
}

void LgAttach(kaRenderWorldLocal *world, int area, const lgGridImages_t &a, int serial) {
	LightGrid grid;
	grid.lightGridOrigin = kaVec3(0, 0, 0);
	grid.lightGridSize = kaVec3(512, 512, 256);
	grid.lightGridBounds[0] = grid.lightGridBounds[1] = grid.lightGridBounds[2] = 2;
	grid.probeSize = LG_TILE;
	grid.probeBorder = LG_BORDER;
	const std::string suffix = std::to_string(serial);
	grid.irradianceImage = LgImage(("_lightgrid_irr" + suffix).c_str(), a.irradiance, a.width, a.height);
	grid.visibilityImage = LgImage(("_lightgrid_vis" + suffix).c_str(), a.visibility, a.width, a.height);
	grid.probePositionImage = LgImage(("_lightgrid_probe" + suffix).c_str(), a.probes, 4, 2);
	grid.lightGridPoints.SetNum(8);
	grid.totalPoints = 8;
	for (lightGridPoint_t &p : grid.lightGridPoints) {
		p.state = LGPS_VALID;
	}
	ASSERT_TRUE(world->AttachAreaLightGrid(area, grid));
}

std::string LgNumber(float v) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.6f", v);
	return text;
}

// The frame after the pass against lightgrid_ref.py's over the classic frame and the albedo view:
// within 2 on 99% of the pixels it compares (the floor plane z = 0 gives their world points) and
// within 4 on all, over more than half of the window.
void LgExpectOracle(const std::string &dir, const std::string &record, const std::string &before,
                    const std::string &albedo, const std::string &after, const renderView_s &view, int wx, int wy) {
	std::ofstream(dir + "/grid.txt") << record;
	std::vector<std::string> args = {"floor", dir + "/grid.txt", before, albedo, after, std::to_string(LG_W),
	                                 std::to_string(LG_H)};
	for (int i = 0; i < 3; i++) {
		args.push_back(LgNumber(view.origin[i]));
	}
	for (int r = 0; r < 3; r++) {
		for (int i = 0; i < 3; i++) {
			args.push_back(LgNumber(view.axis[r][i]));
		}
	}
	args.push_back(LgNumber(view.fovX));
	args.push_back(LgNumber(view.fovY));
	args.push_back("0");
	args.push_back(std::to_string(wx));
	args.push_back(std::to_string(wy));
	const std::string out =
	    RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/draw/lightgrid_ref.py", args).out;
	long unmasked = 0, within2 = 0, within4 = 0;
	int worst = -1;
	ASSERT_EQ(std::sscanf(out.c_str(), "unmasked %ld within2 %ld within4 %ld worst %d", &unmasked, &within2, &within4,
	                      &worst),
	          4)
	    << out;
	EXPECT_GT(unmasked, long(LG_W) * LG_H / 2) << out;
	EXPECT_GE(within2 * 100, unmasked * 99) << out;
	EXPECT_EQ(within4, unmasked) << out;
}

void LightGridScenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "lightgrid-display");
	scope.Start();
	// A shown window, so that its front buffer holds the presented frame.
	cvarSystem->SetCVarBool("r_hiddenWindow", false);
	cvarSystem->SetCVarBool("r_fullscreen", false);
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(LG_W, LG_H, 0);
	request.hidden = false;
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	tr.BeginLevelLoad();
	scope.world = tr.AllocRenderWorld();
	ASSERT_TRUE(scope.world->InitFromMap("maps/demo")) << common.Output();
	tr.EndLevelLoad();
	ASSERT_EQ(glConfig.windowWidth, LG_W);
	ASSERT_EQ(glConfig.windowHeight, LG_H);
	kaRenderWorldLocal *world = static_cast<kaRenderWorldLocal *>(scope.world);
	const int west = world->PointInArea(kaVec3(256, 256, 64));
	ASSERT_GE(west, 0);

	// Straight down at the west room's floor (z = 0) from 64 units above it.
	renderView_s view;
	view.origin = kaVec3(256, 256, 64);
	view.axis = kaMat3(kaVec3(0, 0, -1), kaVec3(0, 1, 0), kaVec3(1, 0, 0));
	view.fovX = 60.0f;
	view.fovY = static_cast<float>(2.0 * std::atan(std::tan(30.0 * M_PI / 180.0) * LG_H / LG_W) * 180.0 / M_PI);

	const std::string dir = scope.tmp.Path();
	int wx = 0, wy = 0;
	SDL_Window *window = SDL_GL_GetCurrentWindow();
	ASSERT_NE(window, nullptr);
	SDL_GetWindowPosition(window, &wx, &wy);
	cvarSystem->SetCVarBool("r_useLightGrid", false);
	const std::string before = LgFrame(scope.world, view, dir + "/before.xwd");
	ASSERT_FALSE(before.empty()) << "run under run-with-xvfb.sh";
	cvarSystem->SetCVarBool("r_useLightGrid", true);
	EXPECT_TRUE(LgSameFile(LgFrame(scope.world, view, dir + "/nogrid.xwd"), before))
	    << "without a grid the pass changes nothing";

	struct row_t {
		const char *name;
		uint8_t irr0[3], irr1[3];
	};
	// (0.2, 0.1, 0.05) as bytes, and two layers of different irradiance.
	const row_t rows[] = {{"one irradiance", {51, 26, 13}, {51, 26, 13}}, {"two layers", {20, 60, 100}, {120, 40, 10}}};
	int serial = 0;
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		const lgGridImages_t atlases = LgAtlases(row.irr0, row.irr1);
		LgAttach(world, west, atlases, serial++);
		cvarSystem->SetCVarInteger("r_lightGridDebug", 4);
		const std::string albedo = LgFrame(scope.world, view, dir + "/albedo.xwd");
		cvarSystem->SetCVarInteger("r_lightGridDebug", 0);
		cvarSystem->SetCVarInteger("r_lightGridReport", 1);
		common.Clear();
		const std::string after = LgFrame(scope.world, view, dir + "/after.xwd");
		cvarSystem->SetCVarInteger("r_lightGridReport", 0);
		EXPECT_FALSE(LgSameFile(after, before));

		LgExpectOracle(dir, LgGridRecord(atlases), before, albedo, after, view, wx, wy);

		// The receiver stats: the view's surfaces considered, the floor among those with a grid.
		int frame = 0, debug = -1, debugLoc = 0, considered = -1, postSkip = -1, noGrid = -1, noAlbedo = -1, grid = -1,
		    submitted = -1;
		const std::string output = common.Output();
		const size_t at = output.rfind("LightGrid receiver stats: ");
		ASSERT_NE(at, std::string::npos) << output;
		ASSERT_EQ(std::sscanf(output.c_str() + at,
		                      "LightGrid receiver stats: frame %d debug=%d debugLoc=%d world considered=%d postSkip=%d "
		                      "noGrid=%d noAlbedo=%d grid=%d submitted=%d",
		                      &frame, &debug, &debugLoc, &considered, &postSkip, &noGrid, &noAlbedo, &grid, &submitted),
		          9);
		EXPECT_EQ(debug, 0);
		EXPECT_GE(debugLoc, 0);
		EXPECT_GT(considered, 0);
		EXPECT_EQ(considered, postSkip + noGrid + noAlbedo + grid);
		EXPECT_GE(grid, 1);
		EXPECT_EQ(submitted, grid);

		// The atlases are sampled linearly and clamped.
		const LightGrid &attached = world->portalAreas[west].areaLightGrid;
		for (kaImage *image : {attached.irradianceImage, attached.visibilityImage}) {
			ASSERT_TRUE(image->IsLoaded());
			glBindTexture(GL_TEXTURE_2D, GLuint(image->texnum));
			GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
			glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
			glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
			glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
			glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
			EXPECT_EQ(minFilter, GL_LINEAR);
			EXPECT_EQ(magFilter, GL_LINEAR);
			EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
			EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
			glBindTexture(GL_TEXTURE_2D, 0);
		}
	}

	// Across the west room towards the dividing wall, both rooms with one irradiance: only what the
	// depth fill left visible gains light (the east room's surfaces behind the wall, drawn after
	// the west room's, would add theirs where the equal depth test did not hold them back).
	{
		const lgGridImages_t uniform = LgAtlases(rows[0].irr0, rows[0].irr0);
		const int east = world->PointInArea(kaVec3(768, 256, 64));
		ASSERT_GE(east, 0);
		ASSERT_NE(east, west);
		LgAttach(world, west, uniform, serial++);
		LgAttach(world, east, uniform, serial++);
		renderView_s across = view;
		across.origin = kaVec3(20, 200, 96);
		across.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		cvarSystem->SetCVarBool("r_useLightGrid", false);
		const std::string plain = LgFrame(scope.world, across, dir + "/across_before.xwd");
		cvarSystem->SetCVarBool("r_useLightGrid", true);
		cvarSystem->SetCVarInteger("r_lightGridDebug", 4);
		const std::string albedo = LgFrame(scope.world, across, dir + "/across_albedo.xwd");
		cvarSystem->SetCVarInteger("r_lightGridDebug", 0);
		const std::string lit = LgFrame(scope.world, across, dir + "/across_after.xwd");
		SCOPED_TRACE("across the room");
		LgExpectOracle(dir, LgGridRecord(uniform), plain, albedo, lit, across, wx, wy);
		world->AttachAreaLightGrid(east, LightGrid());
	}

	// The irradiance view: the one-irradiance grid's colour alone wherever the floor is drawn.
	const lgGridImages_t uniform = LgAtlases(rows[0].irr0, rows[0].irr0);
	LgAttach(world, west, uniform, serial++);
	cvarSystem->SetCVarInteger("r_lightGridDebug", 2);
	const std::string irradiance = LgFrame(scope.world, view, dir + "/irradiance.xwd");
	cvarSystem->SetCVarInteger("r_lightGridDebug", 0);
	const std::string pixel =
	    RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/draw/lightgrid_ref.py",
	                  {"pixel", irradiance, std::to_string(LG_W), std::to_string(LG_H), std::to_string(wx),
	                   std::to_string(wy), std::to_string(LG_W / 2), std::to_string(LG_H / 2)})
	        .out;
	int rgb[3] = {-1, -1, -1};
	ASSERT_EQ(std::sscanf(pixel.c_str(), "pixel %d %d %d", &rgb[0], &rgb[1], &rgb[2]), 3) << pixel;
	for (int c = 0; c < 3; c++) {
		EXPECT_NEAR(rgb[c], rows[0].irr0[c], 1) << c;
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace

TEST(LightGridDisplayChild, Run) {
	if (std::getenv(lightGridDisplayVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the light-grid display test";
	}
	ScopedFakeCommon common;
	LightGridScenario(common.fake);
}

TEST(LightGridDisplay, TheWestRoomsFloorGainsTheGridsIrradianceTimesItsAlbedo) {
	if (std::getenv(lightGridDisplayVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(lightGridDisplayVariable, "1", "LightGridDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
