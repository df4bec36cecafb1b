// The shadow caster drawing over the recording GL layer: culling by cascade and cube face, the cull
// state issued only on change, perforated and translucent stages, skip reports, the depth offset,
// the translucent gates and the caster program builds.

#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/shadowmaps/RecordedCaster.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/casters/CasterDrawing.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives the shadow caster code against a GL layer that records calls instead of drawing, then
// compares the recorded calls, the printed report lines and the renderer globals with tables of
// expected rows. The fixture saves and restores settings and program records around a test, and
// gives the programs made-up uniform locations so that a recorded uniform call can be matched to
// its purpose. Most tests clear the recording, draw a one-triangle caster chain and count
// glDrawElements. State carried between draws, such as the last cull mode or offset sent, is reset
// explicitly where a test depends on it. A derived fixture adds a fake file system and a fixed
// context generation for the tests that build programs.
const int casterDepthRowLocation = 40;
// The locations only have to differ from one another and from those that individual tests add (44,
// 50, 51), since a recorded call is identified by its location alone.
const int casterAlphaEnabledLocation = 41;
const int casterAlphaRefLocation = 42;
const int casterAlphaScaleLocation = 43;

class CasterDrawingTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		// A test that sets a further setting must add its name here, or the changed value stays in
		// place for the tests that run after it. The values are kept as std::string copies, so
		// later changes to the settings do not touch them.
		for (const char *name : {"r_shadowMapCasterCulling", "r_shadowMapReport", "r_shadowMapPolygonFactor",
		                         "r_shadowMapPolygonOffset", "r_shadowMapDebugMode", "r_shadowMapTranslucentMinAlpha",
		                         "r_shadowMapTranslucentMoments", "r_shadowMapPointDepthCompare"}) {
			saved.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		// These globals are overwritten wholesale below or in the tests, so they are copied first.
		// The point caster program is not among them; tests that change it save it themselves.
		savedState = g_projectedShadowMapState;
		savedProjected = g_shadowMapCasterProgram;
		savedTranslucent = g_translucentShadowCasterProgram;
		savedReportFrame = g_shadowMapReportThisFrame;
		g_shadowMapStats = {};
		glConfig.hasGlsl = true;
		g_shadowMapCasterProgram = RB_EmptyGLSLProgramRecord();
		g_shadowMapCasterProgram.uniforms[SM_CASTER_SHADOW_DEPTH_ROW] = casterDepthRowLocation;
		g_shadowMapCasterProgram.uniforms[SM_CASTER_ALPHA_TEST_ENABLED] = casterAlphaEnabledLocation;
		g_shadowMapCasterProgram.uniforms[SM_CASTER_ALPHA_REF] = casterAlphaRefLocation;
		g_shadowMapCasterProgram.uniforms[SM_CASTER_ALPHA_SCALE] = casterAlphaScaleLocation;
		g_translucentShadowCasterProgram = RB_EmptyGLSLProgramRecord();
		// This name is what the skip reports print as surf='textures/caster', so the expected
		// lines in the tests depend on it.
		record.name = "textures/caster";
		material.base = &record;
		// Matches the four entries of the registers array, the highest of which a stage may refer
		// to is index 3.
		material.registerCount = 4;
		image.texnum = 700;
	}
	void TearDown() override {
		// The stages the tests built.
		material.FreeData();
		for (const auto &[name, value] : saved) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		g_projectedShadowMapState = savedState;
		g_shadowMapCasterProgram = savedProjected;
		g_translucentShadowCasterProgram = savedTranslucent;
		g_shadowMapReportThisFrame = savedReportFrame;
		g_shadowMapStats = {};
		BackEndImagesTest::TearDown();
	}
	// Four cascades whose side planes hold x and y in -1..1 (w = 1); cascade 2's x plane is moved so
	// that a box near the origin lies left of it.
	void FourCascades(const kaPlane &w) {
		g_projectedShadowMapState = {};
		g_projectedShadowMapState.cascadeCount = 4;
		for (int k = 0; k < 4; k++) {
			kaPlane *p = g_projectedShadowMapState.projectedClipPlanes[k];
			p[0] = kaPlane(1.0f, 0.0f, 0.0f, k == 2 ? -10.0f : 0.0f);
			p[1] = kaPlane(0.0f, 1.0f, 0.0f, 0.0f);
			p[2] = kaPlane(0.0f, 0.0f, 0.1f, float(k));
			p[3] = w;
		}
	}
	// The perforated material: stage registers 0 condition, 1 alpha, 2 alpha reference.
	shaderStage_t &AlphaStage() {
		MaterialBuilder(material).Coverage(COVERAGE_PERFORATED);
		shaderStage_t &stage = MaterialBuilder(material).AddStage(&image);
		stage.hasAlphaTest = true;
		stage.alphaFunc = GL_GREATER;
		stage.conditionRegister = 0;
		stage.colorRegisters[0] = stage.colorRegisters[1] = stage.colorRegisters[2] = stage.colorRegisters[3] = 1;
		stage.alphaTestRegister = 2;
		return stage;
	}
	std::string Output() { return Common().Output(); }

	std::vector<std::pair<std::string, std::string>> saved;
	shadowMapProjectedLightState_s savedState{};
	glslProgramRecord_s savedProjected{}, savedTranslucent{};
	bool savedReportFrame = false;
	kaDeclLocal record;
	kaMaterial material;
	kaImage image{"_casterAlpha"};
	// Read through the stages' register indexes: 0 switches a stage on, 1 is full colour or alpha,
	// and 2 gives 0.5, used as the alpha reference by the perforated stage and as the opacity by
	// the translucent one. Tests change entries in place, because the surface points at this
	// array.
	float registers[4] = {1.0f, 1.0f, 0.5f, 0.0f};
};

// Changes the bounds and leaves the triangle's vertices alone, so whatever differs between two
// rows comes from the box and not from the geometry.
void CasterBox(recordedCaster_t &caster, const kaVec3 &lo, const kaVec3 &hi) {
	caster.tri.bounds[0] = lo;
	caster.tri.bounds[1] = hi;
}

// Culling has to be conservative: a caster may be dropped from a tile only if its whole box lies
// beyond one side plane. In the two rows with w = z, cascade 2 has x near -10 against w of at most
// about 1, so the box would count as outside, yet it is drawn because a corner has w at or near
// zero. For the box across the plane, x runs from -10.5 to 2: some corners are left, others right,
// and no single side holds them all.
TEST_F(CasterDrawingTest, CascadesDrawOnlyTheCastersTheirSidePlanesCanReach) {
	struct row_t {
		const char *what;
		kaPlane w;
		kaVec3 lo, hi;
		std::vector<int> drawn; // per cascade
	} rows[] = {
	    {"left of cascade 2", kaPlane(0, 0, 0, 1), kaVec3(-0.5f, -0.5f, -0.5f), kaVec3(0.5f, 0.5f, 0.5f), {1, 1, 0, 1}},
	    {"a corner at w 0", kaPlane(0, 0, 1, 0), kaVec3(-0.5f, -0.5f, 0.0f), kaVec3(0.5f, 0.5f, 1.0f), {1, 1, 1, 1}},
	    {"a corner at w 1e-5", kaPlane(0, 0, 1, 1e-5f), kaVec3(-0.5f, -0.5f, 0.0f), kaVec3(0.5f, 0.5f, 1.0f),
	     {1, 1, 1, 1}},
	    {"invalid bounds", kaPlane(0, 0, 0, 1), kaVec3(1, 1, 1), kaVec3(-1, -1, -1), {1, 1, 1, 1}},
	    // Corners on both sides of cascade 2's plane: the mask empties.
	    {"across the plane", kaPlane(0, 0, 0, 1), kaVec3(-0.5f, -0.5f, -0.5f), kaVec3(12.0f, 0.5f, 0.5f), {1, 1, 1, 1}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		FourCascades(row.w);
		recordedCaster_t caster(1);
		CasterBox(caster, row.lo, row.hi);
		g_shadowMapStats = {};
		std::vector<int> drawn;
		for (int k = 0; k < 4; k++) {
			recGL::Clear();
			backEnd.currentSpace = nullptr; // as the pass does for each tile
			// A culled caster still returns true: leaving it out of a tile is a normal result,
			// unlike the skips for missing data, which return false.
			EXPECT_TRUE(RB_ShadowMapDrawCasterChain(&caster.surf, k, false));
			drawn.push_back(recGL::Count("glDrawElements"));
			if (drawn.back() > 0) {
				// The tile's own depth row, in the caster's (identity) space.
				const recGLCalls rows4 = recGL::Named("glUniform4fARB");
				// Stops the test when the row is missing, since the next line reads the first
				// entry.
				ASSERT_EQ(rows4.size(), 1u);
				// The literal stays a float because the recorded number is a widened float; 0.1
				// written as a double would be a slightly different value and the exact comparison
				// would fail.
				EXPECT_EQ(rows4[0], (recGLCall_t{"glUniform4fARB", {casterDepthRowLocation, 0.0, 0.0, 0.1f, float(k)}}));
			}
		}
		EXPECT_EQ(drawn, row.drawn);
		int draws = 0;
		for (int d : row.drawn) {
			draws += d;
		}
		// The counters are cleared per row but not per cascade, so they hold the sum over four
		// tiles. For the first row that is 3 draws and, with 3 indexes in the single triangle, 9
		// indexes.
		EXPECT_EQ(g_shadowMapStats.casterDraws, draws);
		EXPECT_EQ(g_shadowMapStats.casterIndexes, draws * 3);
	}
}

// The expected columns follow the face order +x, -x, +y, -y, +z, -z. The second box shows why an
// edge needs two faces: its corner (-10.5, 9.5) points mainly along -x and its corner (-9.5, 10.5)
// mainly along +y, while z never exceeds 0.5 and so rules out both z faces.
TEST_F(CasterDrawingTest, EachCubeFaceSkipsOnlyTheCastersItCannotSee) {
	viewLight_s light;
	light.isPoint = true;
	light.globalOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	light.radius = kaVec3(100.0f, 100.0f, 100.0f);
	backEnd.vLight = &light;
	// Each face skips the boxes it certainly cannot see and only those.
	struct row_t {
		kaVec3 lo, hi;
		std::vector<int> drawn;
	} rows[] = {
	    {kaVec3(9.5f, -0.5f, -0.5f), kaVec3(10.5f, 0.5f, 0.5f), {1, 0, 0, 0, 0, 0}},  // out along +x
	    {kaVec3(-10.5f, 9.5f, -0.5f), kaVec3(-9.5f, 10.5f, 0.5f), {0, 1, 1, 0, 0, 0}}, // on the -x/+y edge
	    {kaVec3(-1.0f, -1.0f, -1.0f), kaVec3(1.0f, 1.0f, 1.0f), {1, 1, 1, 1, 1, 1}},   // around the light
	};
	recordedCaster_t caster(1);
	// The same identity matrix is passed for all six faces, so the differences between the columns
	// can come only from the face index, the light's origin and the box.
	const float face[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	for (const row_t &row : rows) {
		CasterBox(caster, row.lo, row.hi);
		std::vector<int> drawn;
		for (int f = 0; f < 6; f++) {
			recGL::Clear();
			backEnd.currentSpace = nullptr;
			EXPECT_TRUE(RB_PointShadowMapDrawCasterChain(&caster.surf, face, f));
			drawn.push_back(recGL::Count("glDrawElements"));
		}
		EXPECT_EQ(drawn, row.drawn);
	}
	// Without a current light the box cannot be judged and goes into every face.
	backEnd.vLight = nullptr;
	recGL::Clear();
	EXPECT_TRUE(RB_PointShadowMapDrawCasterChain(&caster.surf, face, 0));
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
}

// Steps run in order on purpose, because each expectation depends on the cull state the previous
// step left behind. Going from front to back sends glEnable again along with the new face,
// although culling is already on; only an unchanged choice sends nothing.
TEST_F(CasterDrawingTest, CullStateIsIssuedOnlyWhenTheFaceChoiceChanges) {
	cvarSystem->SetCVarString("r_shadowMapCasterCulling", "1"); // the material's sides
	kaMaterial front, back, both;
	front.cullType = CULL_FRONT;
	back.cullType = CULL_BACK;
	both.cullType = CULL_TWO_SIDED;
	g_shadowMapCasterWindingMirrored = false;
	// The remembered state is 0 for culling off, otherwise the GL face constant. -1 matches
	// neither, so the first call after a reset is issued even when it only turns culling off.
	g_shadowMapCasterCullApplied = -1;
	struct step_t {
		const kaMaterial *material;
		recGLCalls calls;
		int applied;
	} steps[] = {
	    {&both, {{"glDisable", {GL_CULL_FACE}}}, 0}, // the first after the reset always
	    {&both, {}, 0},
	    {&front, {{"glEnable", {GL_CULL_FACE}}, {"glCullFace", {GL_FRONT}}}, GL_FRONT},
	    {&front, {}, GL_FRONT},
	    {&back, {{"glEnable", {GL_CULL_FACE}}, {"glCullFace", {GL_BACK}}}, GL_BACK},
	    {&both, {{"glDisable", {GL_CULL_FACE}}}, 0},
	};
	for (const step_t &step : steps) {
		recGL::Clear();
		// With culling set to the material's sides, the choice comes from the cull type and the
		// mirrored flag, so the two further arguments can be null here.
		RB_ShadowMapApplyCasterCull(step.material, nullptr, nullptr);
		EXPECT_EQ(recGL::Calls(), step.calls);
		EXPECT_EQ(g_shadowMapCasterCullApplied, step.applied);
	}
	// A mirroring light swaps the sides.
	g_shadowMapCasterWindingMirrored = true;
	g_shadowMapCasterCullApplied = -1;
	recGL::Clear();
	RB_ShadowMapApplyCasterCull(&front, nullptr, nullptr);
	EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glEnable", {GL_CULL_FACE}}, {"glCullFace", {GL_BACK}}}));
	// The fixture does not restore these two globals, so the test puts back the unmirrored winding
	// and the unknown cull state itself.
	g_shadowMapCasterWindingMirrored = false;
	g_shadowMapCasterCullApplied = -1;
}

// Under the automatic culling an open caster draws only its faces turned away from the light, and
// those come nearer by the pass's turned-away offset; a sealed hull's near faces, or both faces of
// one around the light, keep their depth. The uniform is sent only when it changes.
TEST_F(CasterDrawingTest, OnlyDrawsOfFacesTurnedAwayFromThePointLightComeNearer) {
	const int offsetLocation = 44;
	// Saved locally because the base fixture does not cover the point program; the end of the test
	// writes it back.
	const glslProgramRecord_s savedPoint = g_pointShadowCasterProgram;
	g_pointShadowCasterProgram = RB_EmptyGLSLProgramRecord();
	g_pointShadowCasterProgram.uniforms[PS_CASTER_TURNED_AWAY_OFFSET] = offsetLocation;
	cvarSystem->SetCVarString("r_shadowMapCasterCulling", "2");
	viewLight_s light;
	light.isPoint = true;
	light.globalOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	light.radius = kaVec3(100.0f, 100.0f, 100.0f);
	backEnd.vLight = &light;
	g_shadowMapCasterWindingMirrored = false;
	g_shadowMapCasterCullApplied = -1;
	g_pointShadowCasterTurnedAwayOffset = 0.002f;
	// A negative value cannot equal either offset sent here (0.002 or 0), so the first draw has to
	// send its uniform.
	g_pointShadowCasterTurnedAwayApplied = -1.0f;
	const float face[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	struct row_t {
		const char *what;
		bool sealed;
		kaVec3 lo, hi;
		std::vector<double> sent; // the offsets sent before the draw
	} rows[] = {
	    {"open", false, kaVec3(10.0f, -1.0f, -1.0f), kaVec3(12.0f, 1.0f, 1.0f), {double(0.002f)}},
	    {"open again", false, kaVec3(10.0f, -1.0f, -1.0f), kaVec3(12.0f, 1.0f, 1.0f), {}},
	    {"sealed, near faces", true, kaVec3(10.0f, -1.0f, -1.0f), kaVec3(12.0f, 1.0f, 1.0f), {0.0}},
	    {"sealed around the light", true, kaVec3(-1.0f, -1.0f, -1.0f), kaVec3(1.0f, 1.0f, 1.0f), {}},
	    {"open once more", false, kaVec3(10.0f, -1.0f, -1.0f), kaVec3(12.0f, 1.0f, 1.0f), {double(0.002f)}},
	};
	recordedCaster_t caster(1);
	for (const row_t &row : rows) {
		CasterBox(caster, row.lo, row.hi);
		caster.tri.closedHull = row.sealed;
		recGL::Clear();
		backEnd.currentSpace = nullptr;
		EXPECT_TRUE(RB_PointShadowMapDrawCasterChain(&caster.surf, face, 0)) << row.what;
		std::vector<double> sent;
		for (const recGLCall_t &call : recGL::Named("glUniform1fARB")) {
			// Other float uniforms go through the same GL call, so only those aimed at the
			// offset's location are collected, with the value taken from the second argument.
			if (call.Int(0) == offsetLocation) {
				sent.push_back(call.Number(1));
			}
		}
		EXPECT_EQ(sent, row.sent) << row.what;
		EXPECT_EQ(recGL::Count("glDrawElements"), 1) << row.what;
	}
	backEnd.vLight = nullptr;
	g_pointShadowCasterProgram = savedPoint;
	g_pointShadowCasterTurnedAwayApplied = -1.0f;
	g_shadowMapCasterCullApplied = -1;
}

// Separates two cases that both leave no stage to draw. A stage that is switched on but has alpha
// 0 makes the caster invisible, so nothing is drawn; a stage whose condition is off counts as
// absent, so the caster is drawn as if it were solid.
TEST_F(CasterDrawingTest, PerforatedCastersDrawEachLiveAlphaStageWithTheTest) {
	cvarSystem->SetCVarString("r_shadowMapReport", "2");
	g_shadowMapReportThisFrame = true;
	shaderStage_t &stage = AlphaStage();
	recordedCaster_t caster(1);
	caster.surf.surfMaterial = &material;
	caster.surf.registers = registers;

	// One live stage: drawn once with the test, its reference and scale, then the test is off again.
	EXPECT_TRUE(RB_ShadowMapDrawCasterChain(&caster.surf, 0, false));
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	const recGLCalls floats = recGL::Named("glUniform1fARB");
	// Searches the whole recording for an exact location and value, so the order in which the
	// uniforms are sent before the draw is left open.
	const auto has = [&](int location, double value) {
		return std::find(floats.begin(), floats.end(), recGLCall_t{"glUniform1fARB", {location, value}}) != floats.end();
	};
	EXPECT_TRUE(has(casterAlphaEnabledLocation, 1.0));
	EXPECT_TRUE(has(casterAlphaRefLocation, 0.5));
	EXPECT_TRUE(has(casterAlphaScaleLocation, 1.0));
	ASSERT_FALSE(floats.empty());
	// The last float uniform must switch the test off, because program uniforms keep their values
	// and a solid caster drawn next with the same program would otherwise be alpha tested.
	EXPECT_EQ(floats.back(), (recGLCall_t{"glUniform1fARB", {casterAlphaEnabledLocation, 0.0}}));
	EXPECT_GE(recGL::Find("glTexCoordPointer"), 0);

	// Alpha 0: the stage was seen, so nothing is drawn, neither tested nor plain.
	registers[1] = 0.0f;
	recGL::Clear();
	EXPECT_TRUE(RB_ShadowMapDrawCasterChain(&caster.surf, 0, false));
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	registers[1] = 1.0f;

	// Condition off: no enabled alpha stage, drawn plainly.
	registers[0] = 0.0f;
	recGL::Clear();
	EXPECT_TRUE(RB_ShadowMapDrawCasterChain(&caster.surf, 0, false));
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	EXPECT_EQ(recGL::Count("glTexCoordPointer"), 0);
	registers[0] = 1.0f;

	// Reflect coordinates cannot be reproduced: the projected pass fails with its line, the point
	// pass silently.
	stage.texture.texgen = TEXGEN_REFLECT_CUBE;
	Common().Clear();
	recGL::Clear();
	EXPECT_FALSE(RB_ShadowMapDrawCasterChain(&caster.surf, 0, false));
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	// No light is current in this test, hence the <null> name and the projected type.
	EXPECT_EQ(Output(), "SM caster-skip light='<null>' type=projected surf='textures/caster' "
	                    "reason=unsupported-alpha-stencil-fallback verts=3 indexes=3\n");
	Common().Clear();
	const float face[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	EXPECT_FALSE(RB_PointShadowMapDrawCasterChain(&caster.surf, face, 0));
	EXPECT_EQ(Output(), "");
}

TEST_F(CasterDrawingTest, UndrawableCastersAreReportedWithTheirReason) {
	g_shadowMapReportThisFrame = true;
	cvarSystem->SetCVarString("r_shadowMapReport", "2");
	kaDeclLocal lightRecord;
	lightRecord.name = "lights/square";
	kaMaterial lightMaterial;
	lightMaterial.base = &lightRecord;
	viewLight_s light;
	light.lightMaterial = &lightMaterial;
	backEnd.vLight = &light;
	// Each spoil function damages one thing in an otherwise drawable caster, and the counts are
	// those the report can still reach: a caster without triangles reports 0 and 0, one with its
	// index count zeroed still reports 3 vertices.
	struct row_t {
		const char *reason;
		void (*spoil)(recordedCaster_t &);
		int verts, indexes;
	} rows[] = {
	    {"no-geometry", [](recordedCaster_t &c) { c.surf.triangles = nullptr; }, 0, 0},
	    {"empty-geometry", [](recordedCaster_t &c) { c.tri.numIndexes = 0; }, 3, 0},
	    {"no-vertex-data",
	     [](recordedCaster_t &c) {
		     // Both have to go: with the cache entry alone missing, a new one would be made from
		     // the vertices, as the end of this test shows.
		     c.tri.vertexCacheEntry = nullptr;
		     c.tri.verts = nullptr;
	     },
	     3, 3},
	    {"no-index-data", [](recordedCaster_t &c) { c.tri.indexes = nullptr; }, 3, 3},
	    {"no-space", [](recordedCaster_t &c) { c.surf.entity = nullptr; }, 3, 3},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.reason);
		// Built anew for each row, so damage from one row does not reach the next.
		recordedCaster_t caster(1);
		caster.surf.surfMaterial = &material;
		row.spoil(caster);
		Common().Clear();
		recGL::Clear();
		EXPECT_FALSE(RB_ShadowMapDrawCasterChain(&caster.surf, 0, false));
		EXPECT_EQ(recGL::Count("glDrawElements"), 0);
		EXPECT_EQ(Output(), "SM caster-skip light='lights/square' type=projected surf='textures/caster' reason=" +
		                        std::string(row.reason) + " verts=" + std::to_string(row.verts) +
		                        " indexes=" + std::to_string(row.indexes) + "\n");
	}
	// The ambient-source surface's geometry is drawn, and a missing cache is made from its vertices.
	recordedCaster_t source(2), derived(1);
	source.tri.vertexCacheEntry = nullptr;
	derived.tri.sourceSurface = &source.tri;
	srfTriangles_s *geometry = nullptr;
	vertCache_s *cache = nullptr;
	ASSERT_TRUE(RB_ShadowMapResolveCasterDrawData(&derived.surf, geometry, cache));
	EXPECT_EQ(geometry, &source.tri);
	ASSERT_NE(cache, nullptr);
	EXPECT_EQ(cache, source.tri.vertexCacheEntry);
	// The entry was created by the resolve call above, so the test frees it, then clears the
	// pointer so that the freed entry is no longer reachable through the triangles.
	vertexCache.Free(source.tri.vertexCacheEntry);
	source.tri.vertexCacheEntry = nullptr;

	// Quiet below report level 2 and outside report frames.
	for (const auto &[level, frame] : {std::pair{"1", true}, std::pair{"2", false}}) {
		cvarSystem->SetCVarString("r_shadowMapReport", level);
		g_shadowMapReportThisFrame = frame;
		Common().Clear();
		RB_ShadowMapReportCasterSkip(nullptr, nullptr, "no-geometry");
		EXPECT_EQ(Output(), "");
	}
	// A point light names its type.
	cvarSystem->SetCVarString("r_shadowMapReport", "3");
	g_shadowMapReportThisFrame = true;
	// The current light still points at this local, so changing the flag here is enough to turn
	// the reported type from projected to point.
	light.isPoint = true;
	Common().Clear();
	RB_ShadowMapReportCasterSkip(nullptr, nullptr, "translucent-missing-shader");
	EXPECT_EQ(Output(), "SM caster-skip light='lights/square' type=point surf='<null>' "
	                    "reason=translucent-missing-shader verts=0 indexes=0\n");
}

// The stage takes its colour from register 1 (1.0) and its alpha from register 2 (0.5). The
// product 0.5 * 0.5 = 0.25 passes a minimum of 0.2 but not one of 0.25, so the comparison is
// strict.
TEST_F(CasterDrawingTest, TranslucentStagesDrawWhenCoverageTimesOpacityExceedsTheMinimum) {
	g_shadowMapReportThisFrame = true;
	cvarSystem->SetCVarString("r_shadowMapReport", "2");
	const int stageColourLocation = 50, coverageSourceLocation = 51;
	g_translucentShadowCasterProgram.uniforms[TS_CASTER_STAGE_COLOR] = stageColourLocation;
	g_translucentShadowCasterProgram.uniforms[TS_CASTER_COVERAGE_SOURCE_MODE] = coverageSourceLocation;
	shaderStage_t &glass = MaterialBuilder(material).AddStage(&image);
	glass.drawStateBits = 0x65; // alpha blend
	glass.conditionRegister = 0;
	glass.colorRegisters[0] = glass.colorRegisters[1] = glass.colorRegisters[2] = 1;
	glass.colorRegisters[3] = 2; // alpha 0.5
	recordedCaster_t caster(1);
	caster.surf.surfMaterial = &material;
	caster.surf.registers = registers;
	struct row_t {
		const char *minAlpha;
		int draws;
		const char *report;
	} rows[] = {
	    {"0.02", 1, ""},
	    {"0.2", 1, ""},
	    // Coverage 0.5 times opacity 0.5 does not exceed these.
	    {"0.25", 0, "reason=no-translucent-shadow-stage"},
	    {"1", 0, "reason=no-translucent-shadow-stage"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.minAlpha);
		cvarSystem->SetCVarString("r_shadowMapTranslucentMinAlpha", row.minAlpha);
		Common().Clear();
		recGL::Clear();
		backEnd.currentSpace = nullptr;
		// The result tells whether depth was written, and translucent casters write none, so it is
		// false for drawn and rejected surfaces alike. The draw count and the report tell the two
		// apart.
		EXPECT_FALSE(RB_ShadowMapDrawTranslucentCasterChain(&caster.surf, 0)) << "moments only, no depth";
		EXPECT_EQ(recGL::Count("glDrawElements"), row.draws);
		EXPECT_NE(Output().find(row.report), std::string::npos) << Output();
		if (row.draws > 0) {
			EXPECT_GE(recGL::Find("glColorPointer"), 0);
			const recGLCalls colours = recGL::Named("glUniform4fARB");
			EXPECT_NE(std::find(colours.begin(), colours.end(),
			                    recGLCall_t{"glUniform4fARB", {stageColourLocation, 1.0, 1.0, 1.0, 0.5}}),
			          colours.end());
			// The glass is its own coverage stage, of mode 1.
			EXPECT_GE(recGL::Find("glUniform1fARB"), 0);
			const recGLCalls floats = recGL::Named("glUniform1fARB");
			EXPECT_NE(std::find(floats.begin(), floats.end(), recGLCall_t{"glUniform1fARB", {coverageSourceLocation, 1.0}}),
			          floats.end());
		}
		// The arrays are left off, unit 0 selected.
		const std::vector<std::string> names = recGL::Names();
		ASSERT_GE(names.size(), 2u);
		EXPECT_EQ(recGL::Named("glDisableClientState").size(), 2u);
	}
	// No registers: the surface is skipped with its reason, and the chain goes on.
	caster.surf.registers = nullptr;
	Common().Clear();
	recGL::Clear();
	EXPECT_FALSE(RB_ShadowMapDrawTranslucentCasterChain(&caster.surf, 0));
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	EXPECT_NE(Output().find("reason=translucent-missing-shader"), std::string::npos);
}

// The factor goes out unchanged as the slope, while the offset is multiplied by a fixed small
// step: 64 becomes about 3.8e-6. Debug mode 9 keeps both values, which shows that mode 10 alone is
// treated differently from its neighbour.
TEST_F(CasterDrawingTest, TheDepthOffsetFollowsItsSettingsAndDebugModeTenTurnsItOff) {
	struct row_t {
		const char *factor, *offset, *debug;
		float slope, constant;
	} rows[] = {
	    {"0.25", "0.5", "0", 0.25f, 0.5f * 5.9604645e-8f},
	    {"2", "64", "0", 2.0f, 64.0f * 5.9604645e-8f},
	    {"2", "64", "10", 0.0f, 0.0f},
	    {"2", "64", "9", 2.0f, 64.0f * 5.9604645e-8f},
	};
	for (const row_t &row : rows) {
		cvarSystem->SetCVarString("r_shadowMapPolygonFactor", row.factor);
		cvarSystem->SetCVarString("r_shadowMapPolygonOffset", row.offset);
		cvarSystem->SetCVarString("r_shadowMapDebugMode", row.debug);
		recGL::Clear();
		RB_ShadowMapSetCasterDepthOffsetUniform(7);
		// A location of -1 means the program has no such uniform. The single expected call below
		// proves that this one sends nothing.
		RB_ShadowMapSetCasterDepthOffsetUniform(-1);
		EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glUniform2fARB", {7, row.slope, row.constant}}}));
	}
}

// Support and readiness are tested separately: each row after the first removes one requirement
// from a working setup, and the inner loop then adds the pass flag and the three moment images.
// Enabled needs all of them together.
TEST_F(CasterDrawingTest, TranslucentShadowsNeedTheSettingTheUnitsAndAReadyPass) {
	kaImage r("_r"), g("_g"), b("_b");
	struct row_t {
		const char *what;
		void (*change)();
		bool supported;
	} rows[] = {
	    {"all there", [] {}, true},
	    {"setting off", [] { cvarSystem->SetCVarString("r_shadowMapTranslucentMoments", "0"); }, false},
	    {"no GLSL", [] { glConfig.hasGlsl = false; }, false},
	    {"8 texture units", [] { glConfig.maxTextureUnits = 8; }, false},
	    {"8 image units", [] { glConfig.maxTextureImageUnits = 8; }, false},
	    {"2 draw buffers", [] { glConfig.maxDrawBuffers = 2; }, false},
	    {"2 attachments", [] { glConfig.maxColorAttachments = 2; }, false},
	};
	const glDeviceConfig_s base = glConfig;
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		// Goes back to the starting configuration first, so one row's removal cannot hide the
		// effect of the next. The setting lives outside this structure and is therefore set again
		// separately below.
		glConfig = base;
		glConfig.hasGlsl = true;
		glConfig.maxDrawBuffers = 8;
		glConfig.maxColorAttachments = 8;
		cvarSystem->SetCVarString("r_shadowMapTranslucentMoments", "1");
		row.change();
		EXPECT_EQ(RB_TranslucentShadowMomentsSupported(), row.supported);
		for (bool ready : {false, true}) {
			g_projectedTranslucentShadowPassReady = g_pointTranslucentShadowPassReady = ready;
			for (int i = 0; i < 3; i++) {
				g_translucentShadowMomentImages[i] = g_pointTranslucentShadowMomentImages[i] = i == 1 ? &g : &r;
			}
			EXPECT_EQ(RB_ProjectedTranslucentShadowEnabled(), row.supported && ready);
			EXPECT_EQ(RB_PointTranslucentShadowEnabled(), row.supported && ready);
			// Only the projected pass loses an image here, so it must switch off while the point
			// pass keeps the state it had; the point pass is broken in its turn afterwards.
			g_translucentShadowMomentImages[2] = nullptr;
			EXPECT_FALSE(RB_ProjectedTranslucentShadowEnabled());
			EXPECT_EQ(RB_PointTranslucentShadowEnabled(), row.supported && ready) << "each pass its own images";
			g_pointTranslucentShadowMomentImages[0] = nullptr;
			EXPECT_FALSE(RB_PointTranslucentShadowEnabled());
		}
	}
	glConfig = base;
	// The images are locals of this test, so the global pointers to them have to be cleared before
	// they go out of scope.
	g_projectedTranslucentShadowPassReady = g_pointTranslucentShadowPassReady = false;
	for (int i = 0; i < 3; i++) {
		g_translucentShadowMomentImages[i] = g_pointTranslucentShadowMomentImages[i] = nullptr;
	}
	(void)b;
}

/*
	The caster program builds.
*/

class CasterProgramBuildTest : public CasterDrawingTest {
protected:
	void SetUp() override {
		CasterDrawingTest::SetUp();
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		savedGeneration = tr.glContextGeneration;
		// A load is remembered for the generation it was made in, so a fixed number lets the tests
		// tell a repeated load from a fresh one.
		tr.glContextGeneration = 7;
		savedPoint = g_pointShadowCasterProgram;
		g_pointShadowCasterProgram = RB_EmptyGLSLProgramRecord();
		cvarSystem->SetCVarString("r_shadowMapPointDepthCompare", "0");
		renderBackendCaps_s caps;
		// The structure filled in here is dropped at the end of the function; the call is made for
		// what the probe remembers about the version and extensions. TearDown calls it with nulls
		// to take that back.
		GLCapabilityProbe_Build(caps, "4.5", "GL_ARB_shader_viewport_layer_array GL_AMD_vertex_shader_layer");
		recGL::State().uniformLocations = {{"uPointShadowLayer", 9}, {"uModelMatrixRow0", 1}};
	}
	void TearDown() override {
		// The programs must be freed before the saved point record is written back, because the
		// record being overwritten holds the object names that the free needs.
		RB_PointShadowMapFreeCasterProgram();
		RB_TranslucentShadowMapFreeCasterProgram();
		g_pointShadowCasterProgram = savedPoint;
		renderBackendCaps_s caps;
		GLCapabilityProbe_Build(caps, nullptr, nullptr);
		tr.glContextGeneration = savedGeneration;
		fileSystem = savedFileSystem;
		CasterDrawingTest::TearDown();
	}
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	glslProgramRecord_s savedPoint{};
};

// Follows one program record through several loads. The second layered load reuses the first,
// asking for the flat variant rebuilds although the generation is the same, and the later layered
// attempts fail without any output or warning.
TEST_F(CasterProgramBuildTest, TheLayeredPointCasterGetsItsPrologueAndNeedsItsMarkerAndLayer) {
	fs.AddFile("glprogs/shadow_point_caster.vs", "#version 120\n// VELMOR_POINT_SHADOW_LAYERED\nvoid main() {}\n");
	fs.AddFile("glprogs/shadow_point_caster.fs", "#version 120\nvoid main() {}\n");
	ASSERT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(true)) << Common().WarningLines();
	EXPECT_NE(Output().find("Loaded GLSL program 'glprogs/shadow_point_caster' (layered cube)\n"), std::string::npos);
	const recGLCalls sources = recGL::Named("glShaderSourceARB");
	ASSERT_EQ(sources.size(), 2u);
	// The second argument of glShaderSourceARB is the number of strings. The source is cut after
	// its first line because GLSL wants #version ahead of other code, so the prologue can only go
	// in behind it.
	EXPECT_EQ(sources[0].Int(1), 3) << "first line, prologue, rest";
	EXPECT_EQ(sources[1].Int(1), 1) << "no depth compare: the fragment file whole";
	EXPECT_EQ(g_pointShadowCasterProgram.uniforms[PS_CASTER_POINT_SHADOW_LAYER], 9);
	EXPECT_TRUE(g_pointShadowCasterProgram.layered);

	// Again in the same generation: no file is read and nothing is built.
	const std::string reads = fs.readLog;
	recGL::Clear();
	EXPECT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(true));
	EXPECT_EQ(fs.readLog, reads);
	EXPECT_TRUE(recGL::Calls().empty());

	// The flat variant prints its plain line and has no layer.
	Common().Clear();
	EXPECT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(false));
	EXPECT_NE(Output().find("Loaded GLSL program 'glprogs/shadow_point_caster'\n"), std::string::npos);
	// The recording layer still knows the layer uniform at location 9, so -1 shows that the flat
	// variant does not take it up.
	EXPECT_EQ(g_pointShadowCasterProgram.uniforms[PS_CASTER_POINT_SHADOW_LAYER], -1);

	// Without the layer uniform the layered build fails without a word and keeps nothing.
	recGL::State().uniformLocations.erase("uPointShadowLayer");
	Common().Clear();
	EXPECT_FALSE(RB_PointShadowMapLoadCasterProgramVariant(true));
	EXPECT_EQ(g_pointShadowCasterProgram.program, 0u);
	EXPECT_EQ(Output(), "");
	EXPECT_TRUE(Common().warnings.empty());

	// A vertex file without the marker: refused before any shader object, silently.
	fs.AddFile("glprogs/shadow_point_caster.vs", "#version 120\nvoid main() {}\n");
	// The location is put back so that the missing marker is the only reason left for the load to
	// fail.
	recGL::State().uniformLocations["uPointShadowLayer"] = 9;
	recGL::Clear();
	EXPECT_FALSE(RB_PointShadowMapLoadCasterProgramVariant(true));
	EXPECT_EQ(recGL::Count("glCreateShaderObjectARB"), 0);
	EXPECT_EQ(Output(), "");
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(CasterProgramBuildTest, WithPointDepthCompareTheFragmentSourceGetsTheCasterDepthDefine) {
	glConfig.hasGlsl130 = true;
	glConfig.glVersion = 4.5f;
	cvarSystem->SetCVarString("r_shadowMapPointDepthCompare", "1");
	if (!RB_PointShadowMapDepthCompareEnabled()) {
		GTEST_SKIP() << "point depth compare is not available on the recording layer";
	}
	// The first source has a line break to cut at and is sent as three strings; the second has
	// none and is sent as one. The record is marked for depth compare in both cases.
	for (const char *fragment : {"#version 120\nvoid main() {}\n", "void main() {}"}) {
		SCOPED_TRACE(fragment);
		fs.AddFile("glprogs/shadow_point_caster.vs", "#version 120\nvoid main() {}\n");
		fs.AddFile("glprogs/shadow_point_caster.fs", fragment);
		// Without this the second round would find the same variant loaded for the same generation
		// and return early, with no sources recorded.
		RB_PointShadowMapFreeCasterProgram();
		recGL::Clear();
		ASSERT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(false));
		const recGLCalls sources = recGL::Named("glShaderSourceARB");
		ASSERT_EQ(sources.size(), 2u);
		const bool lineBreak = std::string(fragment).find('\n') != std::string::npos;
		ASSERT_EQ(sources[1].Int(1), lineBreak ? 3 : 1);
		EXPECT_TRUE(g_pointShadowCasterProgram.depthCompare);
	}
}

// Only the vertex file exists at first, so the load fails on the missing fragment file, and the
// warning names both paths.
TEST_F(CasterProgramBuildTest, AFailedTranslucentBuildWarnsAndReadsItsFilesAgain) {
	fs.AddFile("glprogs/shadow_proj_translucent_caster.vs", "#version 120\nvoid main() {}\n");
	Common().Clear(); // what the image registry said at its start
	EXPECT_FALSE(RB_TranslucentShadowMapLoadCasterProgram());
	ASSERT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	EXPECT_NE(Common().warnings[0].find("Couldn't load translucent shadow caster GLSL sources "
	                                    "'glprogs/shadow_proj_translucent_caster.vs' and "
	                                    "'glprogs/shadow_proj_translucent_caster.fs'"),
	          std::string::npos);
	EXPECT_FALSE(g_translucentShadowCasterProgram.loaded);
	// The generation is recorded even though the load failed, so a retry has to depend on the
	// loaded flag; comparing generations alone would block the second attempt below.
	EXPECT_EQ(g_translucentShadowCasterProgram.generation, 7);

	// The next call reads again and, with both files there, builds.
	fs.AddFile("glprogs/shadow_proj_translucent_caster.fs", "#version 120\nvoid main() {}\n");
	const size_t before = fs.readLog.size();
	Common().Clear();
	EXPECT_TRUE(RB_TranslucentShadowMapLoadCasterProgram());
	EXPECT_GT(fs.readLog.size(), before);
	EXPECT_NE(Output().find("Loaded GLSL program 'glprogs/shadow_proj_translucent_caster'\n"), std::string::npos);
	EXPECT_EQ(g_translucentShadowCasterProgram.uniforms[TS_CASTER_MODEL_ROW0], 1);

	// A compile failure keeps no objects either, and is tried again.
	RB_TranslucentShadowMapFreeCasterProgram();
	// Plants a failed compile status on the name the recording layer hands out next, so the first
	// shader object of the coming build is the one that fails. The earlier program was freed just
	// before, since a loaded one would be reused and nothing compiled.
	recGL::State().objectParameters[{recGL::State().nextName, GL_OBJECT_COMPILE_STATUS_ARB}] = 0;
	EXPECT_FALSE(RB_TranslucentShadowMapLoadCasterProgram());
	EXPECT_EQ(g_translucentShadowCasterProgram.program, 0u);
	EXPECT_EQ(g_translucentShadowCasterProgram.vertexShader, 0u);
	// Removes the planted status, after which the same call succeeds with no change to the files
	// or the generation.
	recGL::State().objectParameters.clear();
	EXPECT_TRUE(RB_TranslucentShadowMapLoadCasterProgram());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
