// Light-grid indirect lighting over the recording GL layer, on a one-area world whose grid is
// loaded from loose files by the world's own loaders: the blend and depth state of every debug mode with and without a captured depth,
// the state the pass leaves, the views it leaves alone, the per-surface uniforms and the textures
// that replace unusable atlases, residency purging, the albedo-only debug mode, the modern path's
// answers and the baked-grid vectors' clamps.
#include <GL/glew.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "lib/Lib.h"
#include "lib/geometry/Winding.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/draw/debug/DebugTools.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/draw/view/LightGridIndirect.h"
#include "engine/files/File_Memory.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/LightGridBaked.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"

namespace VELMOR_FILE_SCOPE {

namespace lightgridtest {

// Runs the light-grid indirect pass against recorded GL calls and judges it by those calls, the
// uniform values it uploads and the pass's own counters. SetUp swaps global state for test state,
// puts one quad into a world and loads a grid through LoadGrid; TearDown puts the saved globals
// back. A test changes a cvar, the view, the material or the grid, then calls Pass, which empties
// the records before it draws, so what is read afterwards belongs to that pass alone.
// LightGridPortalTest builds on the same fixture with a second area and hand-made portals. The
// order of the names below matters, because a uniform's location is its index plus 40.
const char *const NAMES[] = {"uBumpMatrixS",     "uBumpMatrixT",     "uDiffuseMatrixS",  "uDiffuseMatrixT",
                             "uModelMatrixRow0", "uModelMatrixRow1", "uModelMatrixRow2", "uLightGridOrigin",
                             "uLightGridSize",   "uLightGridBounds", "uAtlasInfo",       "uVisibilityInfo",
                             "uProbeInfo",       "uBlendInfo",       "uPortalPlane",     "uPortalBoundsMin",
                             "uPortalBoundsMax", "uDebugInfo",       "uDepthInfo",       "uDepthViewport",
                             "uColorInfo",       "uDiffuseColor",    "uVertexColorParams", "uFlatDiffuseParams",
                             "uBumpMap",         "uDiffuseMap",      "uLightGridAtlas",  "uLightGridVisibilityAtlas",
                             "uLightGridProbeAtlas", "uSceneDepth"};
// SetUp saves these values and TearDown writes them back, so a test may set them freely. A cvar
// that is not listed here has to be restored by the test that sets it, as the probe debug view
// test does with r_showLightGrid.
const char *const CVARS[] = {"r_useLightGrid", "r_skipDiffuse", "r_lightGridDebug", "r_lightGridDepthBiasFactor",
                             "r_lightGridDepthBiasUnits", "r_lightGridResidencyFrames", "r_lightGridReport",
                             "r_lightGridIntensity", "r_lightGridIrradianceGamma", "r_lightGridVisibilityFloor",
                             "r_lightGridMaxContribution", "r_lightGridPortalBlend"};

// Keeps the latest value per uniform name. A surface drawn twice, once with each of two grids,
// overwrites its first values here, which is why the history is kept beside it. These maps are at
// file scope because the GL entry points that fill them are plain functions with no fixture to
// reach.
std::map<std::string, std::vector<double>> uploads;
std::map<std::string, std::vector<std::vector<double>>> uploadHistory; // every value, in order
// Maps a location back to its name, the reverse of the table given to the recorder; SetUp fills
// both in one loop so that they agree.
std::map<int, std::string> names;

// Stores one vector of count floats under the name of its location. The floats widen to double
// without loss, so a test can compare exactly if it writes its expected value as a float, such as
// 0.1f; a plain 0.1 would differ. A location that SetUp did not hand out is dropped.
void Upload(GLint location, int count, const GLfloat *v) {
	const auto it = names.find(location);
	if (it != names.end()) {
		uploads[it->second].assign(v, v + count);
		uploadHistory[it->second].emplace_back(v, v + count);
	}
}
// The GL element count is ignored, so of an array upload just the first vector would be kept.
void GLAPIENTRY Uniform2fv(GLint location, GLsizei, const GLfloat *v) { Upload(location, 2, v); }
void GLAPIENTRY Uniform4fv(GLint location, GLsizei, const GLfloat *v) { Upload(location, 4, v); }

// The members are public because the case tables hold captureless lambdas, which become plain
// function pointers and reach the fixture through the reference they are given.
class LightGridIndirectTest : public BackEndImagesTest {
public:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		R_SelectImageStorage(&R_GLImageStorage());
		for (const char *name : CVARS) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		// Two globals name a file system, the engine's and the library's, and both are pointed at
		// the same fake one so that a grid's text and its atlases come from one place.
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		savedLibFileSystem = kaLib::fileSystem;
		kaLib::fileSystem = &fs; // the grid file's lexer reads through it
		// The shader bodies can be empty because the uniform locations come from the recorder's
		// table and not from the source text.
		fs.AddFile("glprogs/lightgrid_indirect.vs", "void main() {}\n");
		fs.AddFile("glprogs/lightgrid_indirect.fs", "void main() {}\n");
		savedGeneration = tr.glContextGeneration;
		tr.glContextGeneration = 7;
		names.clear();
		uploads.clear();
		for (int i = 0; i < int(sizeof(NAMES) / sizeof(NAMES[0])); i++) {
			// A uniform's place in NAMES fixes its number: uDebugInfo has index 17 and so gets 57,
			// the value the report test expects as debugLoc. Inserting a name ahead of it would
			// change that expected text.
			recGL::State().uniformLocations[NAMES[i]] = 40 + i;
			names[40 + i] = NAMES[i];
		}
		// Upload adds nothing to the recorder's list, so vector uniforms have to be read from
		// uploads or uploadHistory and not looked for among recGL::Calls().
		glUniform2fvARB = Uniform2fv;
		glUniform4fvARB = Uniform4fv;
		savedGlsl = glConfig.hasGlsl;
		glConfig.hasGlsl = true;

		// The world is set up before LoadGrid runs, since LoadGrid writes to its portal areas and
		// points the surface at the grid of the first one.
		world.ClearWorld();
		// The rectangle's ends are inclusive: 0 to 319 and 0 to 239 make 320 by 240, the size the
		// depth tests give for the captured depth.
		view.viewportRect = {0, 0, 319, 239, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.entities = &entity;
		view.world = &world;
		view.viewArea = 0;
		backEnd.viewDef = &view;
		backEnd.frameCount = 12;
		quad.Wire(surf, &entity, &material, registers);
		MaterialBuilder(material).AddStage();
		// The stage is marked as diffuse so that the surface has an albedo; the albedo test
		// changes this one field to make the surface drop out.
		material.stages[0].lighting = STAGE_DIFFUSE;
		material.ambientStageCount = 0;
		material.stages[0].texture.image = Atlas("textures/albedo", 4, 4);
		material.coverage = COVERAGE_OPAQUE;
		material.sort = 0.0f;
		list[0] = &surf;
		view.surfaces = list;
		view.surfaceCount = 1;
		// These globals of the pass outlive a fixture, so they are cleared here and again in
		// TearDown; a depth capture or residency record left by one test would otherwise change
		// what the next one draws.
		rbLightGridDepthCompareAvailable = false;
		rbLightGridResidencyWorld = nullptr;
		// Comes last because it needs the fake file system, the world and the surface that the
		// lines above prepare.
		LoadGrid();
	}
	void TearDown() override {
		material.FreeData();
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		rbLightGridDepthCompareAvailable = false;
		rbLightGridResidencyWorld = nullptr;
		glConfig.hasGlsl = savedGlsl;
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		tr.glContextGeneration = savedGeneration;
		// The view is a member of the fixture and dies with it, so the back end must not keep its
		// address.
		backEnd.viewDef = nullptr;
		BackEndImagesTest::TearDown();
	}
	// Makes a loaded image of that size with each byte 128. Tests hang one of an unexpected size
	// on a grid to make that atlas unusable while the image itself is loaded.
	kaImage *Atlas(const char *name, int width, int height) {
		kaImage *image = globalImages->AllocImage(name);
		std::vector<uint8_t> pixels(size_t(width * height * 4), 128);
		image->GenerateImage(pixels.data(), width, height, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
		return image;
	}
	// The loose files of a 2 x 2 x 1 grid with tiles of 8 texels for each of the areas, every probe
	// valid at its lattice point, every atlas texel 128.
	void WriteGridFiles(int areas) {
		kaFile_Memory text("maps/lgtest.lightgrid");
		// The count is the length of the header text, five letters, a space, a digit and two
		// newlines, and has to change with it.
		text.Write("LGRID 7\n\n", 9);
		for (int a = 0; a < areas; a++) {
			LightGrid grid;
			grid.area = a;
			// Two by two by one gives the four points allocated below, and two tiles of 8 texels a
			// side give the 16-texel atlases written further down.
			grid.lightGridBounds[0] = grid.lightGridBounds[1] = 2;
			grid.lightGridBounds[2] = 1;
			grid.probeSize = 8;
			grid.probeBorder = 2;
			grid.lightGridPoints.SetNum(4);
			for (int p = 0; p < 4; p++) {
				grid.lightGridPoints[p] = lightGridPoint_t();
				grid.lightGridPoints[p].state = LGPS_VALID;
				// The index runs along x first: point 1 lies at (64, 0, 0), point 2 at (0, 64, 0)
				// and point 3 at (64, 64, 0), the far corner of the bounds LoadGrid gives the
				// area.
				grid.lightGridPoints[p].position = kaVec3(64.0f * float(p % 2), 64.0f * float(p / 2), 0.0f);
			}
			ASSERT_TRUE(LightGrid_WriteLightGridBlock(&text, grid) && LightGrid_WriteLightGridVisibilityBlock(&text, grid));
			for (int kind = 1; kind <= 3; kind++) {
				// The position atlas has one texel per probe, so 2 by 2; the other two kinds have
				// one 8-texel tile per probe, so 16 by 16. A size that does not fit the grid makes
				// an atlas unusable, which later tests rely on.
				const int side = kind == LIGHTGRID_CHUNK_POSITION ? 2 : 16;
				const std::vector<uint8_t> rgb(size_t(side) * side * 3, 128);
				kaFile_Memory tga("atlas");
				ASSERT_TRUE(LightGrid_WriteTGA24Header(&tga, side, side) &&
				            LightGrid_WriteRGBRowsAsTGA(&tga, rgb.data(), side, side));
				fs.AddFile(LightGrid_AtlasPath("maps/lgtest", a, kind).c_str(), std::string(tga.GetDataPtr(), size_t(tga.Length())));
			}
		}
		fs.AddFile("maps/lgtest.lightgrid", std::string(text.GetDataPtr(), size_t(text.Length())));
	}
	// The world's areas take the files' grids through the loaders, their atlases loaded.
	void LoadGrid(int areas = 1) {
		// Loaded afresh: the atlases of an earlier load get new textures, which a pass binds again.
		for (int a = 0; a < world.numPortalAreas; a++) {
			// The old atlases are taken from the grid before the loaders below replace what it
			// holds. A pointer may be null here because some tests clear one to make the grid
			// unusable.
			const LightGrid &old = world.portalAreas[a].areaLightGrid;
			for (kaImage *image : {old.irradianceImage, old.visibilityImage, old.probePositionImage}) {
				if (image != nullptr) {
					image->PurgeImage();
				}
			}
		}
		WriteGridFiles(areas);
		world.worldName = "maps/lgtest";
		for (int a = 0; a < world.numPortalAreas; a++) {
			world.portalAreas[a].areaBounds = kaBounds(kaVec3(0, 0, 0), kaVec3(64, 64, 0));
		}
		// The order matters: the text gives each area its grid, then the images are set up for
		// those grids, and then each area's atlases are loaded so that the first pass finds them
		// ready.
		ASSERT_TRUE(world.LoadLightGridFile("maps/lgtest.lightgrid", false)) << Common().Output();
		world.LoadLightGridImages(false);
		for (int a = 0; a < areas; a++) {
			ASSERT_TRUE(world.EnsureLightGridAreaImages(a)) << a;
		}
		// Set on each load because tests clear it, and because the portal fixture replaces the
		// area array, after which the old address would point into freed memory.
		surf.area = reinterpret_cast<const lightGridOwner_s *>(&world.portalAreas[0].areaLightGrid);
	}
	LightGrid &AreaGrid() { return world.portalAreas[0].areaLightGrid; }
	static void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }
	// Empties the recorder and both upload maps first, so the GL calls made by loading a grid and
	// the values of an earlier table row cannot satisfy an expectation.
	void Pass() {
		recGL::Clear();
		uploads.clear();
		uploadHistory.clear();
		RB_STD_LightGridIndirect();
	}
	// The last call of that name before the first draw.
	static recGLCall_t LastBeforeDraw(const char *name) {
		// Stopping at the first draw keeps out the state the pass restores afterwards. If
		// glBlendFunc is called twice ahead of the draw, the later call is the one returned, as it
		// is the one in force.
		const int draw = recGL::Find("glDrawElements");
		recGLCall_t found;
		const recGLCalls &calls = recGL::Calls();
		for (int i = 0; i < draw && i < int(calls.size()); i++) {
			if (std::string(calls[i].name) == name) {
				found = calls[i];
			}
		}
		return found;
	}
	static bool EnabledBeforeDraw(GLenum cap) {
		const int draw = recGL::Find("glDrawElements");
		const recGLCalls &calls = recGL::Calls();
		// A capability that is never switched before the draw counts as enabled. That suits
		// blending and depth testing, the two asked about here; one that starts out disabled would
		// get the wrong answer.
		bool on = true;
		for (int i = 0; i < draw; i++) {
			const std::string name = calls[i].name;
			if ((name == "glEnable" || name == "glDisable") && calls[i].Int(0) == cap) {
				on = name == "glEnable";
			}
		}
		return on;
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	int savedGeneration = 0;
	bool savedGlsl = false;
	std::map<std::string, std::string> savedCVars;
	kaRenderWorldLocal world;
	viewDef_s view;
	viewEntity_s entity;
	kaMaterial material;
	quadTriangles_t quad;
	drawSurf_s surf;
	// The second entry stays null; surfaceCount tells the pass that there is one surface.
	const drawSurf_s *list[2] = {};
	float registers[8] = {1, 1, 1, 1, 1, 1, 1, 1};
};

TEST_F(LightGridIndirectTest, EachDebugModeDrawsWithItsBlendAndDepthStateAndTheStateIsRestored) {
	struct row_t {
		int mode;
		bool captured;
		bool bias;
		bool add;
		GLenum depthFunc;
		bool depthTest;
	};
	// Three groups are covered. With a captured depth, modes 3, 6 and 7 switch the depth test off
	// and the others compare for equality. Without one, mode 6 goes back to an equality test while
	// mode 3 still has none. A bias turns the comparison into less-or-equal, but the last row
	// shows that a captured depth makes the bias irrelevant. Modes 0, 1 and 3 add to the frame and
	// the rest replace it.
	const row_t rows[] = {
	    {0, true, false, true, GL_EQUAL, true},     {1, true, false, true, GL_EQUAL, true},
	    {2, true, false, false, GL_EQUAL, true},
	    {4, true, false, false, GL_EQUAL, true},    {5, true, false, false, GL_EQUAL, true},
	    {6, true, false, false, GL_ALWAYS, false},  {7, true, false, false, GL_ALWAYS, false},
	    {3, true, false, true, GL_ALWAYS, false},   {3, false, false, true, GL_ALWAYS, false},
	    {0, false, false, true, GL_EQUAL, true},    {6, false, false, false, GL_EQUAL, true},
	    {0, false, true, true, GL_LEQUAL, true},    {2, false, true, false, GL_LEQUAL, true},
	    {0, true, true, true, GL_EQUAL, true},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(testing::Message() << "mode " << row.mode << " captured " << row.captured << " bias " << row.bias);
		Set("r_lightGridDebug", std::to_string(row.mode).c_str());
		Set("r_lightGridDepthBiasFactor", row.bias ? "1.5" : "0");
		rbLightGridDepthCompareAvailable = row.captured;
		rbLightGridDepthCompareWidth = row.captured ? 320 : 0;
		rbLightGridDepthCompareHeight = row.captured ? 240 : 0;
		Pass();
		ASSERT_EQ(recGL::Count("glDrawElements"), 1) << recGL::Names().size();
		// The second factor decides between adding and replacing: ONE, ONE adds the grid's light
		// to what is there, while ONE, ZERO overwrites it.
		EXPECT_EQ(LastBeforeDraw("glBlendFunc"),
		          recGLCall_t("glBlendFunc", {GL_ONE, row.add ? GL_ONE : GL_ZERO}));
		EXPECT_EQ(EnabledBeforeDraw(GL_BLEND), row.add);
		EXPECT_EQ(LastBeforeDraw("glDepthFunc"), recGLCall_t("glDepthFunc", {int(row.depthFunc)}));
		EXPECT_EQ(EnabledBeforeDraw(GL_DEPTH_TEST), row.depthTest);
		EXPECT_EQ(LastBeforeDraw("glDepthMask"), recGLCall_t("glDepthMask", {GL_FALSE}));
		EXPECT_EQ(recGL::Count("glPolygonOffset"), row.bias && !row.captured ? 1 : 0);
		// The expected doubles are made from float literals, so they equal the widened uploads
		// exactly.
		EXPECT_EQ(uploads["uDebugInfo"], (std::vector<double>{double(row.mode), 0.18f, 0.18f, 0.18f}));
		EXPECT_EQ(uploads["uDepthInfo"][3], row.captured ? 1.0 : 0.0);
		// Left behind: blending on, depth test on, no program, unit 0 and front-sided culling.
		EXPECT_TRUE(recGL::State().enabled.count(GL_BLEND));
		EXPECT_TRUE(recGL::State().enabled.count(GL_DEPTH_TEST));
		EXPECT_FALSE(recGL::State().enabled.count(GL_POLYGON_OFFSET_FILL));
		EXPECT_EQ(recGL::Named("glUseProgramObjectARB").back(), recGLCall_t("glUseProgramObjectARB", {0}));
		EXPECT_EQ(backEnd.currentTextureUnit, 0);
	}
}

TEST_F(LightGridIndirectTest, NothingIsDrawnWithoutTheSwitchesAGridOrA3DView) {
	struct row_t {
		const char *name;
		void (*change)(LightGridIndirectTest &t);
	};
	const row_t rows[] = {
	    {"r_useLightGrid 0", [](LightGridIndirectTest &) { Set("r_useLightGrid", "0"); }},
	    {"r_skipDiffuse 1", [](LightGridIndirectTest &) { Set("r_skipDiffuse", "1"); }},
	    {"a 2D view", [](LightGridIndirectTest &t) { t.view.entities = nullptr; }},
	    {"no world", [](LightGridIndirectTest &t) { t.view.world = nullptr; }},
	    {"no usable grid", [](LightGridIndirectTest &t) { t.AreaGrid().irradianceImage = nullptr; }},
	    {"a post-process material", [](LightGridIndirectTest &t) { t.material.sort = 100.0f; }},
	    {"a suppressInSubview material", [](LightGridIndirectTest &t) { t.material.suppressInSubview = true; }},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// Each setting that some row changes is put back before the next row, so a row fails to
		// draw for its own reason and not for an earlier one. LoadGrid brings back the irradiance
		// image that one row clears.
		Set("r_useLightGrid", "1");
		Set("r_skipDiffuse", "0");
		view.entities = &entity;
		view.world = &world;
		material.sort = 0.0f;
		material.suppressInSubview = false;
		LoadGrid();
		row.change(*this);
		Pass();
		EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	}
}

TEST_F(LightGridIndirectTest, PerSurfaceUniformsAndTheTexturesThatStandInForUnusableAtlases) {
	struct row_t {
		const char *name;
		void (*change)(LightGrid &grid, LightGridIndirectTest &t);
		std::vector<double> visibilityInfo;
		std::vector<double> probeInfo;
		bool visibilityWhite;
	};
	// Each row changes one thing from a whole grid. The first number of each vector is the grid's
	// visibility or relocation distance, 4096 and 48 unless the row sets them, and the third
	// visibility number is the floor cvar set below. An 8 by 16 visibility atlas does not fit a 16
	// by 16 grid and is replaced by white; a 4 by 2 probe atlas does not fit 2 by 2, and the
	// second probe number falls from 1 to 0.
	const row_t rows[] = {
	    {"a whole grid", [](LightGrid &, LightGridIndirectTest &) {}, {4096, 3, 0.1f, 2}, {48, 1, 0, 0}, false},
	    {"range and probe value", [](LightGrid &g, LightGridIndirectTest &) { g.visibilityMaxDistance = 900; g.relocationMaxDistance = 20; },
	     {900, 3, 0.1f, 2}, {20, 1, 0, 0}, false},
	    {"a visibility atlas of another size",
	     [](LightGrid &g, LightGridIndirectTest &t) { g.visibilityImage = t.Atlas("_lightgrid_vis8", 8, 16); },
	     {4096, 3, 0.1f, 2}, {48, 1, 0, 0}, true},
	    {"a probe atlas of another size",
	     [](LightGrid &g, LightGridIndirectTest &t) { g.probePositionImage = t.Atlas("_lightgrid_probe4", 4, 2); },
	     {4096, 3, 0.1f, 2}, {48, 0, 0, 0}, false},
	};
	Set("r_lightGridVisibilityFloor", "0.1");
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		LoadGrid();
		row.change(AreaGrid(), *this);
		Pass();
		ASSERT_EQ(recGL::Count("glDrawElements"), 1);
		EXPECT_EQ(uploads["uVisibilityInfo"], row.visibilityInfo);
		EXPECT_EQ(uploads["uProbeInfo"], row.probeInfo);
		// One texel of a 16-texel atlas is 1/16, which binary floating point holds exactly; then
		// come the tile size of 8 and the border of 2 from the grid file.
		EXPECT_EQ(uploads["uAtlasInfo"], (std::vector<double>{1.0 / 16, 1.0 / 16, 8, 2}));
		EXPECT_EQ(uploads["uLightGridBounds"], (std::vector<double>{2, 2, 1, 0}));
		EXPECT_EQ(uploads["uBlendInfo"], (std::vector<double>{1, 0, 0, 0}));
		// Unit 3 holds the visibility atlas or the white image.
		const GLuint expected = GLuint(row.visibilityWhite ? globalImages->whiteImage->texnum
		                                                   : AreaGrid().visibilityImage->texnum);
		// The binding is found by replaying the calls and following the active unit. The unit
		// starts at -1, so a bind made before any unit is selected is not counted for unit 3.
		bool bound = false;
		int unit = -1;
		for (const recGLCall_t &call : recGL::Calls()) {
			const std::string name = call.name;
			if (name == "glActiveTextureARB" || name == "glActiveTexture") {
				unit = int(call.Int(0) - GL_TEXTURE0);
			} else if (name == "glBindTexture" && unit == 3 && call.Int(1) != 0) {
				// A later bind overrides an earlier one, so the result speaks for the last texture
				// on the unit; binds of texture 0 are passed over.
				bound = GLuint(call.Int(1)) == expected;
			}
		}
		EXPECT_TRUE(bound);
	}
}

TEST_F(LightGridIndirectTest, ResidencyPurgesAtlasesOfAreasLeftOutOnlyWhenFramesAreSet) {
	struct row_t {
		const char *frames;
		bool purged;
	};
	for (const row_t &row : {row_t{"0", false}, row_t{"1", true}}) {
		SCOPED_TRACE(row.frames);
		Set("r_lightGridResidencyFrames", row.frames);
		rbLightGridResidencyWorld = nullptr;
		LoadGrid();
		// The viewer in no area (no area tree to look it up in) and the surface in none: the area is
		// left out of the view.
		world.numAreaNodes = 0;
		view.viewArea = -1;
		surf.area = nullptr;
		// A count one behind the current view marks the area as not visited in it, which together
		// with the cleared viewer area and surface area leaves nothing that touches the grid.
		world.portalAreas[0].visitedViewCount = tr.viewCount - 1;
		// Two passes in a row leave the area untouched, which goes past a limit of one frame. With
		// a limit of 0 the same two passes purge nothing.
		Pass();
		Pass();
		EXPECT_EQ(AreaGrid().irradianceImage->IsLoaded(), !row.purged);
		EXPECT_EQ(AreaGrid().visibilityImage->IsLoaded(), !row.purged);
		EXPECT_EQ(AreaGrid().probePositionImage->IsLoaded(), !row.purged);
		// Touched again: the viewer's area loads them back.
		world.numAreaNodes = 1;
		view.viewArea = 0;
		Pass();
		EXPECT_TRUE(AreaGrid().irradianceImage->IsLoaded());
		EXPECT_TRUE(AreaGrid().probePositionImage->IsLoaded());
		// The touch has to be recorded for the current residency frame, otherwise the area would
		// look stale again straight after being loaded.
		EXPECT_EQ(rbLightGridResidencyLastTouched[0], rbLightGridResidencyFrame);
	}
}

TEST_F(LightGridIndirectTest, TheAlbedoModeSkipsSurfacesWithoutAnAlbedoStageAndTheReportCountsThem) {
	Set("r_lightGridDebug", "4");
	Set("r_lightGridReport", "1");
	// With its one stage specular the material has no albedo to show, so the surface is counted
	// under noAlbedo and not submitted.
	material.stages[0].lighting = STAGE_SPECULAR;
	Common().Clear();
	Pass();
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	EXPECT_EQ(rbLightGridLastPassStats.noAlbedo, 1);
	// The text is tied to the fixture: frame 12 is backEnd.frameCount, 57 is the location given to
	// uDebugInfo, and the one surface is counted as considered and then as noAlbedo.
	EXPECT_NE(Common().Output().find("LightGrid receiver stats: frame 12 debug=4 debugLoc=57 world considered=1 "
	                                 "postSkip=0 noGrid=0 noAlbedo=1 grid=0 submitted=0"),
	          std::string::npos)
	    << Common().Output();
	material.stages[0].lighting = STAGE_DIFFUSE;
	Pass();
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	EXPECT_EQ(rbLightGridLastPassStats.submitted, 1);
	EXPECT_EQ(rbLightGridLastPassStats.draw.stageSubmit, 1);
}

TEST_F(LightGridIndirectTest, TheModernPathsAnswers) {
	// Starts as a non-null text so that the null expected after a positive answer proves the
	// function cleared it.
	const char *reason = "unset";
	EXPECT_TRUE(RB_LightGridSurfaceModernRepresentable(&surf, &view, &reason));
	EXPECT_EQ(reason, nullptr);
	const LightGrid *out = nullptr;
	EXPECT_TRUE(RB_PrepareModernLightGrid(&surf, &view, out));
	EXPECT_EQ(out, &AreaGrid());

	AreaGrid().probePositionImage = nullptr;
	EXPECT_FALSE(RB_LightGridSurfaceModernRepresentable(&surf, &view, &reason));
	EXPECT_STREQ(reason, "light-grid-atlas-missing");
	EXPECT_FALSE(RB_PrepareModernLightGrid(&surf, &view, out));

	LoadGrid();
	// The atlas is 16 by 8 where the grid needs 16 by 16, so being loaded is not enough; the
	// refusal also has to leave the output pointer null.
	AreaGrid().irradianceImage = Atlas("_lightgrid_irr_wrong", 16, 8);
	EXPECT_FALSE(RB_PrepareModernLightGrid(&surf, &view, out));
	EXPECT_EQ(out, nullptr);

	// The two functions differ for a surface without a grid. The first says no and gives a reason,
	// while the second succeeds with a null grid, since there is nothing to prepare.
	surf.area = nullptr;
	EXPECT_FALSE(RB_LightGridSurfaceModernRepresentable(&surf, &view, &reason));
	EXPECT_STREQ(reason, "no-area-light-grid");
	EXPECT_TRUE(RB_PrepareModernLightGrid(&surf, &view, out));
	EXPECT_EQ(out, nullptr);
}

// Two areas joined by portals in planes x = 100 and x = 100 + gap (both into area 1, its side
// x > 100), area 1 visible this frame and both with grids; the view's viewer in area 0.
class LightGridPortalTest : public LightGridIndirectTest {
public:
	void SetUp() override {
		LightGridIndirectTest::SetUp();
		// The one-area world is taken down and rebuilt by hand, because two areas need their own
		// array, screen rectangles and references.
		world.FreeWorld();
		world.numPortalAreas = 2;
		world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * 2));
		for (int i = 0; i < 2; i++) {
			// The allocation gives zeroed bytes but runs no constructors, so each area is
			// constructed in place before its grid is used.
			new (&world.portalAreas[i]) portalArea_s();
		}
		world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * 2));
		world.SetupAreaRefs();
		// Marks the neighbour as visited in the current view; without this its grid is not blended
		// in, as the modern path test shows.
		world.portalAreas[1].visitedViewCount = tr.viewCount;
		LoadGrid(2);
		view.viewArea = 0;
	}
	void Portal(float x) {
		// The portal and its winding come from different allocators, and ClearPortals releases
		// each by its matching call.
		portal_s *p = static_cast<portal_s *>(R_ClearedStaticAlloc(sizeof(portal_s)));
		p->toArea = 1;
		p->winding = new kaWinding(4);
		p->winding->SetNumPoints(4);
		const float corners[4][3] = {{x, 0, 0}, {x, 100, 0}, {x, 100, 100}, {x, 0, 100}};
		for (int i = 0; i < 4; i++) {
			kaVec5 &v = (*p->winding)[i];
			v.x = corners[i][0];
			v.y = corners[i][1];
			v.z = corners[i][2];
			v.s = v.t = 0.0f;
		}
		// For x = 100 the plane is (1, 0, 0, -100), so points beyond the portal, in area 1, have a
		// positive distance and those in area 0 a negative one.
		p->plane = kaPlane(1, 0, 0, -x);
		// Appended, so the portals are walked in the order they were made.
		portal_s **tail = &world.portalAreas[0].portals;
		while (*tail != nullptr) {
			tail = &(*tail)->next;
		}
		*tail = p;
	}
	void ClearPortals() {
		while (portal_s *side = world.portalAreas[0].portals) {
			// The list moves on to the next portal before this one is freed, since the link is
			// stored inside the memory being released.
			world.portalAreas[0].portals = side->next;
			delete side->winding;
			R_StaticFree(side);
		}
	}
	// The y and z ranges lie well inside the portal's 100 by 100 square, so the distance to a
	// portal depends on x alone: a surface ending at 80 is 20 units from a portal at 100.
	void SurfaceAt(float minX, float maxX) { quad.tri.bounds = kaBounds(kaVec3(minX, 10, 10), kaVec3(maxX, 20, 20)); }
};

TEST_F(LightGridPortalTest, TheViewWeaponNearAPortalDrawsOnceWithEachGridAndFarFromItOnce) {
	struct row_t {
		const char *name;
		std::vector<float> portals; // plane x of each, in order
		float surfaceMaxX;
		int draws;
		float portalX; // the winner's plane, when blended
	};
	// With a radius of 64 and a portal at 100, a surface ending at 80 is 20 away and blends, one
	// ending at 20 is 80 away and does not. In the fourth row the portal at 130 comes first in the
	// list but is 50 away, so the one at 100 wins. In the last two the surface spans 70 to 80, 20
	// from both planes, and the order of creation decides.
	const row_t rows[] = {
	    {"near one portal", {100}, 80, 2, 100},
	    {"far from it", {100}, 20, 1, 0},
	    // Distance 64 = the radius: weight 0, which never wins.
	    {"at the radius", {100}, 36, 1, 0},
	    {"the nearer portal wins", {130, 100}, 80, 2, 100},
	    // Planes 20 units from the surface on either side of it.
	    {"equal weights keep the first", {100, 50}, 80, 2, 100},
	    {"equal weights keep the first, reversed", {50, 100}, 80, 2, 50},
	};
	Set("r_lightGridPortalBlend", "64");
	// Makes the surface count as the view weapon, which is why the pass adds it to weaponGrid and
	// not to grid.
	entity.depthHackInView = true;
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		ClearPortals();
		for (float x : row.portals) {
			Portal(x);
		}
		SurfaceAt(row.surfaceMaxX - 10, row.surfaceMaxX);
		Pass();
		EXPECT_EQ(recGL::Count("glDrawElements"), row.draws);
		EXPECT_EQ(rbLightGridLastPassStats.weaponGrid, 1);
		EXPECT_EQ(rbLightGridLastPassStats.grid, 0); // the weapon is not a world receiver
		const std::vector<std::vector<double>> &blend = uploadHistory["uBlendInfo"];
		// One blend upload is expected per draw, which makes it sound to index the history by draw
		// below.
		ASSERT_EQ(int(blend.size()), row.draws);
		if (row.draws == 2) {
			EXPECT_EQ(blend[0], (std::vector<double>{1, -1, 64, 0})); // its own grid on the near side
			EXPECT_EQ(blend[1], (std::vector<double>{1, 1, 64, 0}));  // the neighbour's beyond
			EXPECT_EQ(uploads["uPortalPlane"], (std::vector<double>{1, 0, 0, -row.portalX}));
			rbLightGridPortalBlend_t chosen;
			ASSERT_TRUE(RB_SurfaceHasLightGridPortalBlend(&surf, chosen));
			EXPECT_EQ(chosen.grid, &world.portalAreas[1].areaLightGrid);
			EXPECT_EQ(chosen.plane[3], -row.portalX);
			// The blend volume reaches one radius out from the portal plane, so for a portal at
			// 100 it begins at 36.
			EXPECT_FLOAT_EQ(chosen.boundsMin[0], row.portalX - 64);
		} else {
			EXPECT_EQ(blend[0], (std::vector<double>{1, 0, 0, 0}));
		}
	}
}

TEST_F(LightGridPortalTest, AWorldSurfaceNearABlendingPortalIsNotForTheModernPath) {
	Portal(100);
	// The surface ends 20 units short of the portal, inside the blend radius in force here, so two
	// grids would have to light it.
	SurfaceAt(70, 80);
	const char *reason = nullptr;
	EXPECT_FALSE(RB_LightGridSurfaceModernRepresentable(&surf, &view, &reason));
	EXPECT_STREQ(reason, "portal-blend-multi-grid");
	const LightGrid *out = nullptr;
	EXPECT_FALSE(RB_PrepareModernLightGrid(&surf, &view, out));
	// Blending off or the neighbour out of view: one grid draws it.
	world.portalAreas[1].visitedViewCount = tr.viewCount - 1;
	EXPECT_TRUE(RB_LightGridSurfaceModernRepresentable(&surf, &view, &reason));
	world.portalAreas[1].visitedViewCount = tr.viewCount;
	Set("r_lightGridPortalBlend", "0");
	EXPECT_TRUE(RB_LightGridSurfaceModernRepresentable(&surf, &view, &reason));
	EXPECT_EQ(reason, nullptr);
}

TEST_F(LightGridIndirectTest, TheBakedGridVectorsClampTheirCvars) {
	struct row_t {
		const char *gamma, *intensity, *floor, *contribution;
		float expected[4];
	};
	// The first row lies inside the limits and passes through unchanged. The others go past the
	// ends: gamma is held to 0.25 to 4, intensity and contribution to 0 to 16, and the floor to 0
	// to 1.
	const row_t rows[] = {{"1", "1", "0.1", "1", {1, 1, 0.1f, 1}},
	                      {"0.1", "-2", "-1", "-1", {0.25f, 0, 0, 0}},
	                      {"9", "40", "3", "30", {4, 16, 1, 16}}};
	const LightGrid &grid = AreaGrid();
	for (const row_t &row : rows) {
		Set("r_lightGridIrradianceGamma", row.gamma);
		Set("r_lightGridIntensity", row.intensity);
		Set("r_lightGridVisibilityFloor", row.floor);
		Set("r_lightGridMaxContribution", row.contribution);
		const float origin[3] = {1, 2, 3};
		float out[7][4];
		RB_LightGridBakedParams(grid, origin, out);
		EXPECT_FLOAT_EQ(out[1][3], row.expected[0]);
		EXPECT_FLOAT_EQ(out[2][3], row.expected[1]);
		EXPECT_FLOAT_EQ(out[4][2], row.expected[2]);
		EXPECT_FLOAT_EQ(out[6][3], row.expected[3]);
		EXPECT_FLOAT_EQ(out[4][0], 4096.0f);
		EXPECT_FLOAT_EQ(out[5][0], 48.0f);
		EXPECT_FLOAT_EQ(out[3][0], 1.0f / 16.0f);
		EXPECT_FLOAT_EQ(out[6][0], 1.0f);
		EXPECT_FLOAT_EQ(out[0][3], 1.0f);
	}
}

// The debug view of the probes: the viewer's grid in mode 1, every valid probe in 2, the invalid
// ones as well in 3, each in its state's colour or its probe index's.
TEST_F(LightGridPortalTest, TheProbeDebugViewDrawsEachProbeInItsStatesColour) {
	// Indexed by area and then by probe. State 0 is the invalid one that appears in mode 3 alone,
	// 1 takes the colour of its index, 2 is drawn orange, and 3 and 4 share yellow.
	const uint8_t states[2][4] = {{0, 1, 2, 3}, {1, 1, 4, 0}};
	for (int a = 0; a < 2; a++) {
		LightGrid &grid = world.portalAreas[a].areaLightGrid;
		for (int i = 0; i < 4; i++) {
			grid.lightGridPoints[i].state = states[a][i];
			// The x coordinate identifies the probe, for example 102 for probe 2 of area 1, so the
			// recorded vertices show which probes were drawn and in what order.
			grid.lightGridPoints[i].position = kaVec3(float(a * 100 + i), float(i), 1.0f);
		}
	}
	struct probe_t {
		float x, r, g, b;
	};
	// Probes at full clearance take the colour of their index modulo 7: blue, cyan, ...
	const probe_t invalid0 = {0, 0.35f, 0, 0}, coord1 = {1, 0, 1, 1}, moved = {2, 1, 0.45f, 0},
	              wall = {3, 1, 1, 0};
	const probe_t coord100 = {100, 0, 0, 1}, coord101 = {101, 0, 1, 1}, wall102 = {102, 1, 1, 0},
	              invalid103 = {103, 0.35f, 0, 0};
	// Indexed by the cvar's value: nothing in mode 0, the viewer's area 0 in mode 1, both areas in
	// mode 2, and the two invalid probes as well in mode 3.
	const std::vector<probe_t> expected[4] = {
	    {},
	    {coord1, moved, wall},
	    {coord1, moved, wall, coord100, coord101, wall102},
	    {invalid0, coord1, moved, wall, coord100, coord101, wall102, invalid103}};
	const std::string saved = cvarSystem->GetCVarString("r_showLightGrid");
	for (int mode = 0; mode <= 3; mode++) {
		SCOPED_TRACE(mode);
		Set("r_showLightGrid", std::to_string(mode).c_str());
		recGL::Clear();
		RB_RenderDebugTools(nullptr, 0);
		const recGLCalls vertices = recGL::Named("glVertex3f"), colours = recGL::Named("glColor3f");
		// The sizes have to match before the loop, which reads the vertices, the colours and the
		// expected probes by one index.
		ASSERT_EQ(vertices.size(), expected[mode].size());
		ASSERT_EQ(colours.size(), expected[mode].size());
		for (size_t i = 0; i < vertices.size(); i++) {
			EXPECT_FLOAT_EQ(float(vertices[i].Number(0)), expected[mode][i].x) << i;
			EXPECT_FLOAT_EQ(float(colours[i].Number(0)), expected[mode][i].r) << i;
			EXPECT_FLOAT_EQ(float(colours[i].Number(1)), expected[mode][i].g) << i;
			EXPECT_FLOAT_EQ(float(colours[i].Number(2)), expected[mode][i].b) << i;
		}
	}
	Set("r_showLightGrid", saved.c_str());
}

} // namespace lightgridtest

}  // namespace VELMOR_FILE_SCOPE
