// Baked grid light on the real context (Mesa's llvmpipe) with the demo's program, on the demo
// world with the loose grid make_grid_fixture.py writes into the save path, loaded by the world's
// own loaders: looking down at the west room's floor, the frame after the pass equals the classic
// frame plus albedo x irradiance x intensity as lightgrid_ref.py computes it (over the atlases as
// uploaded, so their compression is counted), for a grid whose every west tile holds one
// irradiance and for one whose probe layers along x alternate (the trilinear blend across the
// room). The albedo comes from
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
const int LG_TILE = 16;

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

// The fixture's loose grid written into the save path and loaded through the world's loaders,
// its images read again from the files. fixtureArgs are make_grid_fixture.py's colour arguments.
void LgLoad(kaRenderWorldLocal *world, const std::string &save, const std::vector<std::string> &fixtureArgs) {
	std::vector<std::string> args = {save + "/basevlq", "--at-lattice"};
	args.insert(args.end(), fixtureArgs.begin(), fixtureArgs.end());
	const CommandResult made =
	    RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/grid/make_grid_fixture.py", args);
	ASSERT_EQ(made.status, 0) << made.out;
	world->SetupLightGrid();
	world->LoadLightGridImages(true);
	ASSERT_TRUE(world->portalAreas[0].areaLightGrid.IsUsable());
}

// RGBA bytes of level 0 of a loaded image, decompressed: what the program samples.
std::vector<uint8_t> LgTexels(kaImage *image) {
	std::vector<uint8_t> texels(size_t(image->opts.width) * image->opts.height * 4);
	glBindTexture(GL_TEXTURE_2D, GLuint(image->texnum));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	return texels;
}

// The area's grid as lightgrid_ref.py's record, its atlases as uploaded.
std::string LgGridRecord(const LightGrid &grid) {
	char head[512];
	std::snprintf(head, sizeof(head),
	              "origin %f %f %f\nsize %f %f %f\nbounds %d %d %d\ntile %d %d\nrange 0\nfloor 0.1\ngamma 1\n"
	              "intensity 1\nmax 1\n",
	              grid.lightGridOrigin.x, grid.lightGridOrigin.y, grid.lightGridOrigin.z, grid.lightGridSize.x,
	              grid.lightGridSize.y, grid.lightGridSize.z, grid.lightGridBounds[0], grid.lightGridBounds[1],
	              grid.lightGridBounds[2], grid.probeSize, grid.probeBorder);
	std::string s = head;
	const kaImage *irr = grid.irradianceImage;
	const std::string size = std::to_string(irr->opts.width) + " " + std::to_string(irr->opts.height);
	s += "atlas " + size + "\n" + LgHex(LgTexels(grid.irradianceImage)) + "\n";
	s += "visibility " + size + "\n" + LgHex(LgTexels(grid.visibilityImage)) + "\n";
	return s;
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

	ASSERT_EQ(west, 0) << "the fixture's west room";
	const std::string save = scope.tmp.Path() + "/save";
	struct row_t {
		const char *name;
		std::vector<std::string> fixture;
	};
	// (0.2, 0.1, 0.05), and probe layers along x alternating between two irradiances.
	const row_t rows[] = {{"one irradiance", {"--area", "0", "0.2", "0.1", "0.05"}},
	                      {"two layers", {"--layers", "0", "0.0784", "0.2353", "0.3922", "0.4706", "0.1569", "0.0392"}}};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		LgLoad(world, save, row.fixture);
		cvarSystem->SetCVarInteger("r_lightGridDebug", 4);
		const std::string albedo = LgFrame(scope.world, view, dir + "/albedo.xwd");
		cvarSystem->SetCVarInteger("r_lightGridDebug", 0);
		cvarSystem->SetCVarInteger("r_lightGridReport", 1);
		common.Clear();
		const std::string after = LgFrame(scope.world, view, dir + "/after.xwd");
		cvarSystem->SetCVarInteger("r_lightGridReport", 0);
		EXPECT_FALSE(LgSameFile(after, before));

		LgExpectOracle(dir, LgGridRecord(world->portalAreas[west].areaLightGrid), before, albedo, after, view, wx, wy);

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
		const int east = world->PointInArea(kaVec3(768, 256, 64));
		ASSERT_EQ(east, 1);
		// The third room, seen through both doorways, too: a room of black tiles would show no light.
		LgLoad(world, save, {"--area", "0", "0.2", "0.1", "0.05", "--area", "1", "0.2", "0.1", "0.05", "--area", "2", "0.2",
		                     "0.1", "0.05"});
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
		LgExpectOracle(dir, LgGridRecord(world->portalAreas[west].areaLightGrid), plain, albedo, lit, across, wx, wy);
	}

	// The irradiance view: the one-irradiance grid's colour alone wherever the floor is drawn.
	LgLoad(world, save, rows[0].fixture);
	const std::vector<uint8_t> sampled = LgTexels(world->portalAreas[west].areaLightGrid.irradianceImage);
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
		// A texel inside the first tile: the tile's one irradiance as uploaded.
		const size_t texel = (size_t(LG_TILE / 2) * world->portalAreas[west].areaLightGrid.irradianceImage->opts.width +
		                      LG_TILE / 2) * 4;
		EXPECT_NEAR(rgb[c], sampled[texel + c], 1) << c;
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
