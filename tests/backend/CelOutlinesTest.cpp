// The cel outlines and the player-visibility overlays over the recording GL layer: the world
// outline's request and its skip reports, the shell scale and its constant line width, the fill's
// colour and blending, the stencil mask and its absence, the rim light's one-time report and the
// state every outline pass leaves.
#include <GL/glew.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "backend/UniformUploads.h"
#include "renderer/classic/CelShading.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/CelOutlines.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace celoutlines {

// SetUp hands these names to uniformUploads::Install, and the outline test later reads uColor and
// uOutlineParams back out of uniformUploads::values by name.
const char *const UNIFORMS[] = {"uColor", "uOutlineParams", "uModelMatrixRow0", "uModelMatrixRow1",
                                "uModelMatrixRow2", "uViewOrigin", "uRimParams"};
// SetUp saves the value of each of these and TearDown puts it back. A test that sets a cvar not
// listed here would leak its value into the tests that run after it.
const char *const CVARS[] = {"r_celShading", "r_celOutline", "r_celOutlineColor", "r_celOutlineWidth",
                             "r_celShadingWorld", "r_celShadingWorldDebug", "r_skipPostProcess",
                             "r_skipPlayerVisibilityEffects"};

class TestMaterial : public kaMaterial {
public:
	~TestMaterial() override { FreeData(); }
};

// One quad surface, wired to one entity, one opaque material and one view, is the whole scene.
// Tests change its visibility parameters, cvars or distance, call the draw functions directly, and
// then read the recorded GL calls and prints.
class CelOutlinesTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		for (const char *name : CVARS) {
			saved[name] = cvarSystem->GetCVarString(name);
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		// Stub sources stand in for the outline and rim programs, so a draw finds its files
		// without the game data. The rim light test removes one pair to make the build fail.
		for (const char *name : {"player_outline", "player_rimlight", "celoutline"}) {
			fs.AddFile((std::string("glprogs/") + name + ".vs").c_str(), "void main() {}\n");
			fs.AddFile((std::string("glprogs/") + name + ".fs").c_str(), "void main() {}\n");
		}
		savedGeneration = tr.glContextGeneration;
		tr.glContextGeneration = 9;
		uniformUploads::Install(UNIFORMS, int(sizeof(UNIFORMS) / sizeof(UNIFORMS[0])), 40);
		glConfig.hasGlsl = true;
		MaterialBuilder(material).AddStage();
		material.coverage = COVERAGE_OPAQUE;
		material.sort = 2.0f;
		def.parms.hModel = &model;
		def.referenceBounds = kaBounds(kaVec3(-16, -16, -16), kaVec3(16, 16, 16));
		entity.def = &def;
		// The field holds a squared distance, so this places the entity 256 units from the eye.
		entity.eyeDistanceSq = 256.0f * 256.0f;
		quad.Wire(surf, &entity, &material, nullptr);
		list[0] = &surf;
		// Both corners are inclusive: 0 to 639 and 0 to 479 make a 640 by 480 viewport, the size
		// the expected pixel and outline values divide by.
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.entities = &entity;
		view.request.fovY = 90.0f;
		backEnd.viewDef = &view;
		backEnd.frameCount = 4;
		// Drops whatever set-up printed, so the report counts see only lines from the test body.
		Common().Clear();
	}
	void TearDown() override {
		for (const auto &[name, value] : saved) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		// The fake file system is a member and dies with the fixture, so the global pointer must
		// go back before then.
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		backEnd.currentRenderTargets[0] = nullptr;
		BackEndImagesTest::TearDown();
	}
	static void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }
	// Fills the entity's three effect colours in the order outline, rim, fill. The entity is
	// shared by the fixture's surface, so the next draw call sees the change.
	void Vis(const float outline[4], const float rim[4], const float fill[4], float width, int flags) {
		for (int i = 0; i < 4; i++) {
			def.parms.visColorA[i] = outline[i];
			def.parms.visColorB[i] = rim[i];
			def.parms.visColorC[i] = fill[i];
		}
		def.parms.visWidth = width;
		def.parms.visFlags = flags;
	}
	// Indexed draws may go through either GL entry point, so both are summed and the tests don't
	// depend on which one is used.
	int Draws() const { return recGL::Count("glDrawElements") + recGL::Count("glDrawRangeElements"); }

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int savedGeneration = 0;
	std::map<std::string, std::string> saved;
	TestMaterial material;
	kaRenderModelStatic model;
	kaRenderEntityLocal def;
	viewEntity_s entity;
	quadTriangles_t quad;
	drawSurf_s surf;
	drawSurf_s *list[1] = {};
	viewDef_s view;
};

// Passed for an effect that should stay off: with zero alpha it adds no draw to the counts below.
const float NONE[4] = {0, 0, 0, 0};

TEST_F(CelOutlinesTest, TheShellScaleKeepsTheLineWidthAtAnyDistanceWithinItsLimits) {
	// The fallback shell's silhouette moves out by (scale - 1) x radius world units; one pixel at
	// distance d spans 2 tan(fov / 2) d / viewport height of them.
	const float radius = def.referenceBounds.GetRadius();
	// At 400 units and a 90 degree view, one pixel spans 2 x 1 x 400 / 480 = 1.67 units, so a
	// three pixel line needs the silhouette 5 units out. All three distances stay under the upper
	// limit on the scale, which would otherwise thin the line.
	for (const float distance : {100.0f, 400.0f, 1600.0f}) {
		entity.eyeDistanceSq = distance * distance;
		const float scale = RB_PlayerVisibilityOutlineScale(&surf, 3.0f);
		const float pixel = 2.0f * std::tan(45.0f * float(M_PI) / 180.0f) * distance / 480.0f;
		EXPECT_NEAR((scale - 1.0f) * radius / pixel, 3.0f, 0.01f) << distance;
	}
	entity.eyeDistanceSq = 1.0e12f; // very far: never more than twice the size
	EXPECT_EQ(RB_PlayerVisibilityOutlineScale(&surf, 3.0f), 2.0f);
	entity.eyeDistanceSq = 0.0f; // at the eye, and no width: at least the smallest growth
	EXPECT_EQ(RB_PlayerVisibilityOutlineScale(&surf, 0.0f), 1.001f);
	def.referenceBounds = kaBounds(kaVec3(-0.5f, -0.5f, -0.5f), kaVec3(0.5f, 0.5f, 0.5f));
	EXPECT_EQ(RB_PlayerVisibilityOutlineScale(&surf, 3.0f), 1.02f);
	// The expanded model-view scales about the bounds' centre: the centre stays where it was.
	def.referenceBounds = kaBounds(kaVec3(8, 8, 8), kaVec3(24, 24, 24));
	entity.modelViewMat[12] = 5.0f;
	float m[16];
	// Scaling about the centre needs a compensating translation. With scale 1.5 and centre 16, x
	// moves by 5 + (1 - 1.5) x 16 = -3, and 1.5 x 16 - 3 = 21 is again the centre plus the
	// entity's offset of 5.
	RB_PlayerVisibilityBuildExpandedModelViewMatrix(&surf, 1.5f, m);
	const float c = 16.0f;
	EXPECT_FLOAT_EQ(m[0] * c + m[12], c + 5.0f);
	EXPECT_FLOAT_EQ(m[5] * c + m[13], c);
	EXPECT_FLOAT_EQ(m[0], 1.5f);
}

// finishes_ref.py's shell scale and fill colour for the same inputs.
std::string Reference(const std::string &args) {
	// The script path is quoted but args is not, so the shell splits it into separate words; pass
	// only plain words and numbers. The -B flag keeps Python from writing bytecode next to the
	// fixtures.
	const CommandResult run = RunCommand("/usr/bin/python3 -B " +
	                                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/finishes_ref.py") + " " +
	                                     args);
	EXPECT_EQ(run.status, 0) << args;
	return run.out;
}

TEST_F(CelOutlinesTest, TheShellScaleAndTheFillColourEqualTheReference) {
	// The last two rows use extreme view angles. Half of 200 degrees has a negative tangent, so
	// the plain pixel formula would shrink the shell; half of 0.2 degrees gives a growth far below
	// the smallest one.
	const struct {
		float half, distance, fov, width;
	} rows[] = {{16, 100, 90, 3}, {16, 1600, 90, 3}, {16, 1e6f, 90, 3}, {0.5f, 400, 90, 3}, {40, 50, 0.2f, 8}, {40, 50, 200, 2}};
	for (const auto &row : rows) {
		def.referenceBounds = kaBounds(kaVec3(-row.half, -row.half, -row.half), kaVec3(row.half, row.half, row.half));
		entity.eyeDistanceSq = row.distance * row.distance;
		view.request.fovY = row.fov;
		const float radius = def.referenceBounds.GetRadius();
		// std::to_string keeps six decimals, which bounds how closely the script's input matches
		// the float used here and leaves room within the 1e-4 tolerance.
		const std::string want = Reference("shell " + std::to_string(radius) + " " + std::to_string(row.fov) + " " +
		                                   std::to_string(row.distance) + " 480 " + std::to_string(row.width));
		EXPECT_NEAR(RB_PlayerVisibilityOutlineScale(&surf, row.width), std::stof(want), 1e-4f) << row.distance;
	}
	const float fill[4] = {0.8f, 1.5f, -1.0f, 0.25f};
	float out[4];
	RB_PlayerVisibilityFillColor(fill, out);
	std::istringstream want(Reference("fill 0.8 1.5 -1 0.25"));
	for (int i = 0; i < 4; i++) {
		// Reset for every component, so output that runs out early is compared with -1 and not
		// with the previous number.
		float v = -1.0f;
		want >> v;
		EXPECT_NEAR(out[i], v, 1e-5f) << i;
	}
}

TEST_F(CelOutlinesTest, TheFillIsPremultipliedAndAddedWithSourceAlpha) {
	const float fill[4] = {1.0f, 0.0f, 0.0f, 0.5f};
	Vis(NONE, NONE, fill, 0.0f, 0);
	RB_STD_DrawPlayerVisibilityEffects(list, 1);
	// Only the presence of a colour call is checked here; the component values are checked by
	// calling RB_PlayerVisibilityFillColor directly.
	const recGLCalls colours = recGL::Named("glColor4fv");
	ASSERT_FALSE(colours.empty());
	float out[4];
	RB_PlayerVisibilityFillColor(fill, out);
	EXPECT_EQ(out[0], 0.5f);
	EXPECT_EQ(out[1], 0.0f);
	EXPECT_EQ(out[3], 0.5f);
	// Alpha counts twice: the colour is already 1 x 0.5, and the blend multiplies by 0.5 again, so
	// this fill adds 0.25 red to the frame.
	EXPECT_EQ(recGL::Named("glBlendFunc").front(), recGLCall_t("glBlendFunc", {GL_SRC_ALPHA, GL_ONE}));
	EXPECT_EQ(Draws(), 1);
	// Skipped by the cvar: nothing at all.
	Set("r_skipPlayerVisibilityEffects", "1");
	recGL::Clear();
	RB_STD_DrawPlayerVisibilityEffects(list, 1);
	EXPECT_EQ(Draws(), 0);
}

TEST_F(CelOutlinesTest, OutlinesMaskTheModelAndLeaveTheClosingState) {
	const float outline[4] = {0.0f, 1.0f, 0.0f, 1.0f};
	Vis(outline, NONE, NONE, 2.0f, 0);
	RB_STD_DrawPlayerVisibilityEffects(list, 1);
	// The mask pass, then the shell drawn where the mask is not.
	EXPECT_EQ(Draws(), 2);
	const recGLCalls funcs = recGL::Named("glStencilFunc");
	// Stops the test here if calls are missing, since the lines below index into the list.
	ASSERT_GE(funcs.size(), 3u);
	EXPECT_EQ(funcs[0], recGLCall_t("glStencilFunc", {GL_ALWAYS, 1, 1}));
	// The shell passes only where the low stencil bit is not 1. The clear value 128 has that bit
	// clear, so untouched pixels pass and those marked by the mask pass are rejected.
	EXPECT_EQ(funcs[1], recGLCall_t("glStencilFunc", {GL_NOTEQUAL, 1, 1}));
	EXPECT_EQ(funcs.back(), recGLCall_t("glStencilFunc", {GL_ALWAYS, 128, 255}));
	EXPECT_EQ(recGL::Named("glStencilOp").back(), recGLCall_t("glStencilOp", {GL_KEEP, GL_KEEP, GL_KEEP}));
	EXPECT_EQ(recGL::Named("glClearStencil").back(), recGLCall_t("glClearStencil", {128}));
	EXPECT_EQ(recGL::Named("glCullFace").back(), recGLCall_t("glCullFace", {GL_FRONT}));
	EXPECT_EQ(uniformUploads::values["uColor"], (std::vector<double>{0, 1, 0, 1}));
	// The line width in pixels, then as a fraction of the viewport's width and height. The
	// divisions are done in float because the comparison is exact and a double quotient would
	// differ in its last digits.
	EXPECT_EQ(uniformUploads::values["uOutlineParams"], (std::vector<double>{2.0f, 2.0f / 640, 2.0f / 480, 0}));
}

TEST_F(CelOutlinesTest, WithoutStencilTheShellIsUnmaskedAndTheThroughWorldListIsNotDrawn) {
	const float outline[4] = {0.0f, 0.0f, 1.0f, 1.0f};
	// The ordinary list's surface has no effect enabled, so every draw counted below comes from
	// the hidden entity.
	Vis(NONE, NONE, NONE, 0.0f, 0);
	// The through-world list holds an entity out of view whose outline shows through walls.
	kaRenderEntityLocal hiddenDef;
	hiddenDef.parms.hModel = &model;
	for (int i = 0; i < 4; i++) {
		hiddenDef.parms.visColorA[i] = outline[i];
	}
	hiddenDef.parms.visWidth = 2.0f;
	hiddenDef.parms.visFlags = 2;
	viewEntity_s hidden;
	hidden.def = &hiddenDef;
	drawSurf_s hiddenSurf;
	quad.Wire(hiddenSurf, &hidden, &material, nullptr);
	const drawSurf_s *outlineList[1] = {&hiddenSurf};
	// The view now points at locals of this test, which works because each test gets its own
	// fixture and view.
	view.outlineSurfaces = outlineList;
	view.outlineSurfaceCount = 1;
	RB_STD_DrawPlayerVisibilityEffects(list, 1);
	EXPECT_EQ(Draws(), 2); // masked and drawn
	const int stencilled = recGL::Count("glStencilFunc");
	EXPECT_GT(stencilled, 1);

	glConfig.stencilBits = 0;
	recGL::Clear();
	RB_STD_DrawPlayerVisibilityEffects(list, 1);
	EXPECT_EQ(Draws(), 0);
	EXPECT_EQ(recGL::Count("glClearStencil"), 0);
	// TearDown does not restore this global, so it is set back here. The checks above are EXPECTs,
	// which let a failing test still reach this line.
	glConfig.stencilBits = 8;
}

TEST_F(CelOutlinesTest, TheRimLightReportsOnceWhenItsProgramFails) {
	const float rim[4] = {1.0f, 1.0f, 0.0f, 1.0f};
	Vis(NONE, rim, NONE, 0.0f, 0);
	fs.RemoveFile("glprogs/player_rimlight.fs");
	fs.RemoveFile("glprogs/player_rimlight.vs");
	RB_STD_DrawPlayerVisibilityEffects(list, 1);
	// The second call repeats the failure, so a single report shows that it is remembered between
	// draws.
	RB_STD_DrawPlayerVisibilityEffects(list, 1);
	int reports = 0;
	for (const std::string &line : Common().prints) {
		reports += line.find("player rimlight unavailable: glprogs/player_rimlight.* failed to build") !=
		                   std::string::npos
		               ? 1
		               : 0;
	}
	EXPECT_EQ(reports, 1);
	EXPECT_EQ(Draws(), 0);
}

TEST_F(CelOutlinesTest, ModelOutlinesNeedCelShadingAndAnOpaqueColour) {
	Set("r_celShading", "1");
	Set("r_celOutline", "1");
	Set("r_celOutlineColor", "0 0 0 255");
	RB_STD_DrawCelOutlines(list, 1);
	EXPECT_EQ(Draws(), 2); // the mask and the shell
	Set("r_celOutlineColor", "0 0 0 0");
	recGL::Clear();
	RB_STD_DrawCelOutlines(list, 1);
	EXPECT_EQ(Draws(), 0);
	// The colour still has zero alpha from the step above, so switching the world outline on does
	// not make it requested.
	Set("r_celShadingWorld", "1");
	EXPECT_FALSE(RB_CelWorldOutlineRequestedForCurrentView());
}

TEST_F(CelOutlinesTest, TheWorldOutlineReportsEachNewSkipReasonOnce) {
	Set("r_celShadingWorldDebug", "1");
	Set("r_celShadingWorld", "0");
	EXPECT_FALSE(RB_CelWorldOutlineRequestedForCurrentView());
	EXPECT_FALSE(RB_CelWorldOutlineRequestedForCurrentView());
	// Both reasons hold now, and the expected second line names r_skipPostProcess, so that cvar is
	// tested ahead of r_celShadingWorld.
	Set("r_skipPostProcess", "1");
	EXPECT_FALSE(RB_CelWorldOutlineRequestedForCurrentView());
	Set("r_skipPostProcess", "0");
	// Going back to an earlier reason prints again: a reason is compared with the last one
	// reported, not with all those seen. Four calls therefore give three lines.
	EXPECT_FALSE(RB_CelWorldOutlineRequestedForCurrentView());
	std::vector<std::string> lines;
	for (const std::string &line : Common().prints) {
		if (line.find("cel world outline skipped: ") != std::string::npos) {
			lines.push_back(line);
		}
	}
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_NE(lines[0].find("r_celShadingWorld is off"), std::string::npos);
	EXPECT_NE(lines[1].find("r_skipPostProcess is set"), std::string::npos);
	EXPECT_NE(lines[2].find("r_celShadingWorld is off"), std::string::npos);
}

} // namespace celoutlines

}  // namespace VELMOR_FILE_SCOPE
