// The light scale, the forced ambient and the fog and blend lights over the recording layer: the
// quads and colours each overbright draws, the ambient floor without interaction programs, the fog
// planes, which lights and surfaces are drawn or skipped, and the state each pass leaves.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "engine/files/File_Memory.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/draw/view/ClassicLighting.h"
#include "renderer/draw/view/FogTexGen.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ClassicLightingTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		savedRenderer = tr.backEndRenderer;
		savedOffset[0] = tr.viewportOffset[0];
		savedOffset[1] = tr.viewportOffset[1];
		tr.viewportOffset[0] = 5;
		tr.viewportOffset[1] = 7;
		view.viewportRect = {};
		view.viewportRect.left = 10;
		view.viewportRect.bottom = 20;
		view.viewportRect.right = 649;
		view.viewportRect.top = 499;
		view.clipRect.left = 30;
		view.clipRect.bottom = 40;
		view.clipRect.right = 129;
		view.clipRect.top = 89;
		view.entities = &view.worldEntity;
		backEnd.viewDef = &view;
		backEnd.faceCulling = CULL_UNKNOWN;

		for (int i = 0; i < 6; i++) {
			indexes[i] = i % 4;
		}
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		for (srfTriangles_s *t : {&tri, &frustumTri}) {
			t->numVerts = 4;
			t->verts = verts;
			t->numIndexes = 6;
			t->indexes = indexes;
			t->vertexCacheEntry = &cache;
		}
		for (drawSurf_s *s : {&globalSurf, &localSurf}) {
			s->triangles = &tri;
			s->entity = &space;
		}
		space.modelMat[12] = 100.0f;

		shaderStage_t &fogStage = MaterialBuilder(fogMaterial).LightKind(true, false).AddStage();
		for (int c = 0; c < 4; c++) {
			fogStage.colorRegisters[c] = 1 + c;
		}
		shaderStage_t &blendStage = MaterialBuilder(blendMaterial).LightKind(false, true).AddStage(&stageImage);
		blendStage.conditionRegister = 0;
		blendStage.drawStateBits = GLS_SRC_DST_COLOR | GLS_DST_ZERO;
		for (int c = 0; c < 4; c++) {
			blendStage.colorRegisters[c] = 1 + c;
		}
		MaterialBuilder(plainMaterial).AddStage();
		stageImage.texnum = 901;
		falloffImage.texnum = 902;

		light.lightMaterial = &fogMaterial;
		light.registers = registers;
		light.frustumGeometry = &frustumTri;
		light.attenuationImage = &falloffImage;
		light.globalInteractions = &globalSurf;
		light.localInteractions = &localSurf;
		view.lights = &light;
	}
	void TearDown() override {
		for (const char *name : {"r_skipFogLights", "r_skipBlendLights", "r_showOverDraw", "r_testARBProgram"}) {
			cvarSystem->SetCVarInteger(name, 0);
		}
		cvarSystem->SetCVarBool("r_useScissor", true);
		cvarSystem->SetCVarFloat("r_forceAmbient", 0.0f);
		R_ResetARBProgramTableForTest();
		tr.backEndRenderer = savedRenderer;
		tr.viewportOffset[0] = savedOffset[0];
		tr.viewportOffset[1] = savedOffset[1];
		fogMaterial.FreeData();
		blendMaterial.FreeData();
		plainMaterial.FreeData();
		BackEndTest::TearDown();
	}
	static std::vector<std::vector<double>> Colors() {
		std::vector<std::vector<double>> out;
		for (const recGLCall_t &c : recGL::Named("glColor4f")) {
			out.push_back({c.Number(0), c.Number(1), c.Number(2), c.Number(3)});
		}
		return out;
	}
	static bool Enabled(GLenum cap) { return recGL::State().enabled.count(cap) != 0; }
	// The state every full-view quad pass leaves: depth test on, stencil off, front culling, the
	// projection popped as often as pushed.
	static void ExpectQuadPassRestored() {
		EXPECT_TRUE(Enabled(GL_DEPTH_TEST));
		EXPECT_FALSE(Enabled(GL_STENCIL_TEST));
		EXPECT_EQ(backEnd.faceCulling, CULL_FRONT);
		EXPECT_EQ(recGL::Count("glPushMatrix"), 1);
		EXPECT_EQ(recGL::Count("glPopMatrix"), 1);
		EXPECT_EQ(recGL::Named("glMatrixMode").back(), (recGLCall_t{"glMatrixMode", {GL_MODELVIEW}}));
	}
	std::string Log() {
		return std::string(log.GetDataPtr() != nullptr ? log.GetDataPtr() : "", static_cast<size_t>(log.Length()));
	}

public:
	// Public so that the case tables' functions can reach them.
	int32_t savedRenderer = BACKEND_NONE;
	int savedOffset[2] = {0, 0};
	viewDef_s view;
	viewLight_s light;
	viewEntity_s space;
	kaMaterial fogMaterial, blendMaterial, plainMaterial;
	kaImage stageImage{"_testStage"}, falloffImage{"_testFalloff"};
	float registers[5] = {1.0f, 0.5f, 0.5f, 0.5f, 0.5f};
	glIndex_t indexes[6] = {};
	kaDrawVert verts[4] = {};
	vertCache_s cache{};
	srfTriangles_s tri{}, frustumTri{};
	drawSurf_s globalSurf{}, localSurf{};
	kaFile_Memory log{"lighting.log"};
};

TEST_F(ClassicLightingTest, TheLightScaleDoublesTowardsTheOverbrightInAtMostSixteenQuads) {
	struct row_t {
		float overBright;
		std::vector<double> colors; // of each quad, grey
	};
	const std::vector<double> sixteen(16, 1.0);
	const row_t rows[] = {
	    {4.0f, {1.0, 1.0}},
	    {3.0f, {1.0, 0.75}},
	    {1.005f, {}},
	    {0.5f, {0.25}},
	    // 2^16 is reached by the sixteenth doubling; beyond it no pixel of a window or a half-float
	    // target could change any more, so a light register of 1e30 costs no more.
	    {65536.0f, sixteen},
	    {1e30f, sixteen},
	    {std::numeric_limits<float>::infinity(), sixteen},
	    {std::numeric_limits<float>::quiet_NaN(), {}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.overBright);
		recGL::Reset();
		backEnd.overBright = row.overBright;
		backEnd.faceCulling = CULL_UNKNOWN;
		backEnd.glStateBits = 0;
		RB_STD_LightScale();
		std::vector<std::vector<double>> want;
		for (double f : row.colors) {
			want.push_back({f, f, f, 1.0});
		}
		EXPECT_EQ(Colors(), want);
		EXPECT_EQ(recGL::Count("glBegin"), int(row.colors.size()));
		EXPECT_EQ(recGL::Count("glVertex2f"), 4 * int(row.colors.size()));
		// Each quad multiplies the framebuffer by twice its colour.
		EXPECT_EQ(recGL::Named("glBlendFunc"), (recGLCalls{{"glBlendFunc", {GL_DST_COLOR, GL_SRC_COLOR}}}));
		EXPECT_EQ(recGL::Named("glOrtho"), (recGLCalls{{"glOrtho", {0.0, 1.0, 0.0, 1.0, -1.0, 1.0}}}));
		ExpectQuadPassRestored();
	}
}

TEST_F(ClassicLightingTest, NoLightScaleAtAnOverbrightOfOneOrWhenSkipped) {
	for (bool skip : {false, true}) {
		cvarSystem->SetCVarBool("r_skipLightScale", skip);
		backEnd.overBright = skip ? 4.0f : 1.0f;
		RB_STD_LightScale();
	}
	cvarSystem->SetCVarBool("r_skipLightScale", false);
	EXPECT_TRUE(recGL::Calls().empty());
}

TEST_F(ClassicLightingTest, TheFullViewPassesScissorToTheViewOnlyWithUseScissor) {
	for (bool useScissor : {true, false}) {
		SCOPED_TRACE(useScissor);
		cvarSystem->SetCVarBool("r_useScissor", useScissor);
		backEnd.currentScissor = {};
		for (void (*pass)() : {+[] { RB_STD_LightScale(); }, +[] { RB_STD_ForceAmbient(0.5f); }}) {
			recGL::Reset();
			backEnd.overBright = 2.0f;
			pass();
			// Window offset + viewport origin + the view's scissor.
			const recGLCalls want = {{"glScissor", {5 + 10 + 30, 7 + 20 + 40, 100, 50}}};
			EXPECT_EQ(recGL::Named("glScissor"), useScissor ? want : recGLCalls{});
			EXPECT_EQ(backEnd.currentScissor.Equals(view.clipRect), useScissor);
		}
	}
}

TEST_F(ClassicLightingTest, TheForcedAmbientIsTheAskedLevelOrAFloorWithoutInteractionPrograms) {
	struct row_t {
		const char *name;
		renderBackEndKind_t renderer;
		float asked;
		std::vector<uint32_t> validVertex, validFragment;
		bool testPrograms, bypass;
		float want;
	};
	const row_t rows[] = {
	    {"valid programs", BACKEND_ARB2, 0.5f, {1}, {11}, false, false, 0.5f},
	    {"valid programs, none asked", BACKEND_ARB2, 0.0f, {1}, {11}, false, false, 0.0f},
	    {"asked above 1", BACKEND_ARB2, 3.0f, {1}, {11}, false, false, 1.0f},
	    {"the pair missing", BACKEND_ARB2, 0.1f, {}, {}, false, false, 0.2f},
	    {"half the pair missing", BACKEND_ARB2, 0.0f, {1}, {}, false, false, 0.2f},
	    {"more asked than the floor", BACKEND_ARB2, 0.7f, {}, {}, false, false, 0.7f},
	    {"the test pair missing", BACKEND_ARB2, 0.0f, {1}, {11}, true, false, 0.2f},
	    {"the test pair valid", BACKEND_ARB2, 0.0f, {10}, {14}, true, false, 0.0f},
	    {"interactions bypassed", BACKEND_ARB2, 0.0f, {1}, {11}, false, true, 0.2f},
	    {"another back end has no floor", BACKEND_MODERN, 0.1f, {}, {}, false, false, 0.1f},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		R_ResetARBProgramTableForTest();
		for (uint32_t id : row.validVertex) {
			R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, id)->valid = true;
		}
		for (uint32_t id : row.validFragment) {
			R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, id)->valid = true;
		}
		tr.backEndRenderer = row.renderer;
		glConfig.bypassesInteractions = row.bypass;
		cvarSystem->SetCVarBool("r_testARBProgram", row.testPrograms);
		cvarSystem->SetCVarFloat("r_forceAmbient", row.asked);
		EXPECT_FLOAT_EQ(RB_STD_ForceAmbientValue(), row.want);
	}
}

TEST_F(ClassicLightingTest, TheForcedAmbientQuadBlendsTowardsWhiteAndPutsTheColourBack) {
	RB_STD_ForceAmbient(0.5f);
	EXPECT_EQ(Colors(), (std::vector<std::vector<double>>{{0.5, 0.5, 0.5, 1.0}, {1.0, 1.0, 1.0, 1.0}}));
	EXPECT_EQ(recGL::Count("glBegin"), 1);
	// dst + v x (1 - dst)
	EXPECT_EQ(recGL::Named("glBlendFunc"), (recGLCalls{{"glBlendFunc", {GL_ONE_MINUS_DST_COLOR, GL_ONE}}}));
	ExpectQuadPassRestored();
}

TEST_F(ClassicLightingTest, TheFogDistancePlaneScalesTheViewDepthByTheFogAlpha) {
	float *mv = view.worldEntity.modelViewMat;
	for (int i = 0; i < 16; i++) {
		mv[i] = float(i + 1);
	}
	view.request.origin = kaVec3(10.0f, 20.0f, 30.0f);
	light.capPlane = kaPlane(0.0f, 0.0f, 1.0f, -100.0f);
	struct row_t {
		float alpha, a;
	};
	// Up to 1 the default distance, above it 0.5 over the alpha; 500 meets the default.
	const row_t rows[] = {{0.5f, -0.001f}, {500.0f, -0.001f}, {1.0f, -0.001f}, {5000.0f, -0.0001f},
	                      {std::numeric_limits<float>::quiet_NaN(), -0.001f}};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.alpha);
		registers[4] = row.alpha;
		recGL::Reset();
		backEnd.vLight = &light;
		RB_FogPass(&globalSurf, &localSurf);
		EXPECT_FLOAT_EQ(backEnd.fogPass.alphaScale, row.a);
		EXPECT_FLOAT_EQ(fogTexGenPlanes[0][0], row.a * 3.0f);
		EXPECT_FLOAT_EQ(fogTexGenPlanes[0][1], row.a * 7.0f);
		EXPECT_FLOAT_EQ(fogTexGenPlanes[0][2], row.a * 11.0f);
		EXPECT_FLOAT_EQ(fogTexGenPlanes[0][3], row.a * 15.0f);
		EXPECT_FLOAT_EQ(fogTexGenPlanes[1][0], row.a * 1.0f);
		EXPECT_FLOAT_EQ(fogTexGenPlanes[1][3], row.a * 13.0f);
		// The entry plane a thousandth of the fog plane; the view at 0.001 x (30 - 100) from it.
		EXPECT_FLOAT_EQ(fogTexGenPlanes[2][2], 0.001f);
		EXPECT_FLOAT_EQ(fogTexGenPlanes[2][3], -0.1f);
		EXPECT_FLOAT_EQ(fogTexGenPlanes[3][3], 0.5078125f - 0.07f);
		// Both chains, then the frustum from inside with its back faces.
		EXPECT_EQ(recGL::Count("glDrawElements"), 3);
		EXPECT_EQ(recGL::Named("glCullFace"), (recGLCalls{{"glCullFace", {GL_BACK}}, {"glCullFace", {GL_FRONT}}}));
		const int backFaces = recGL::Find("glCullFace");
		const int frustum = recGL::Find("glDrawElements", recGL::Find("glDrawElements", recGL::Find("glDrawElements") + 1) + 1);
		EXPECT_GT(frustum, backFaces);
		EXPECT_GT(recGL::Find("glCullFace", backFaces + 1), frustum);
		EXPECT_EQ(backEnd.faceCulling, CULL_FRONT);
		EXPECT_EQ(recGL::Named("glDepthFunc"), (recGLCalls{{"glDepthFunc", {GL_EQUAL}}, {"glDepthFunc", {GL_LEQUAL}}}));
	}
}

TEST_F(ClassicLightingTest, WhichLightsTheFogAndBlendPassDraws) {
	viewLight_s blend = light, plain = light;
	blend.lightMaterial = &blendMaterial;
	plain.lightMaterial = &plainMaterial;
	light.next = &blend;
	blend.next = &plain;
	struct row_t {
		const char *name;
		void (*setUp)(ClassicLightingTest &t, viewLight_s &blend);
		int draws; // glDrawElements
		const char *banner;
	};
	const row_t rows[] = {
	    {"a fog light and a blend light", [](ClassicLightingTest &, viewLight_s &) {}, 3 + 2, "RB_BlendLight"},
	    {"skipped fog lights", [](ClassicLightingTest &, viewLight_s &) { cvarSystem->SetCVarBool("r_skipFogLights", true); },
	     0, nullptr},
	    {"overdraw shown", [](ClassicLightingTest &, viewLight_s &) { cvarSystem->SetCVarInteger("r_showOverDraw", 1); }, 0,
	     nullptr},
	    {"an x-ray subview", [](ClassicLightingTest &t, viewLight_s &) { t.view.xray = true; }, 0, nullptr},
	    {"skipped blend lights",
	     [](ClassicLightingTest &, viewLight_s &) { cvarSystem->SetCVarBool("r_skipBlendLights", true); }, 3,
	     "RB_FogPass"},
	    {"a blend light without global interactions", [](ClassicLightingTest &, viewLight_s &b) { b.globalInteractions = nullptr; },
	     3, "RB_FogPass"},
	    // Skipped after its banner.
	    {"a fog frustum without an ambient cache", [](ClassicLightingTest &t, viewLight_s &) { t.frustumTri.vertexCacheEntry = nullptr; },
	     0 + 2, "RB_FogPass"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		for (const char *name : {"r_skipFogLights", "r_skipBlendLights", "r_showOverDraw"}) {
			cvarSystem->SetCVarInteger(name, 0);
		}
		view.xray = false;
		frustumTri.vertexCacheEntry = &cache;
		blend.globalInteractions = &globalSurf;
		tr.logFile = &log;
		log.Clear();
		row.setUp(*this, blend);
		recGL::Clear();
		RB_STD_FogAllLights();
		tr.logFile = nullptr;
		EXPECT_EQ(recGL::Count("glDrawElements"), row.draws);
		if (row.banner == nullptr) {
			EXPECT_TRUE(recGL::Calls().empty());
			EXPECT_EQ(Log(), "");
			continue;
		}
		EXPECT_NE(Log().find(std::string("// ---------- ") + row.banner + " ----------\n"), std::string::npos) << Log();
		// Off before the lights and after each fog or blend light, on at the end.
		std::vector<std::string> stencil;
		for (const recGLCall_t &c : recGL::Calls()) {
			if ((std::string(c.name) == "glEnable" || std::string(c.name) == "glDisable") && c.Int(0) == GL_STENCIL_TEST) {
				stencil.emplace_back(c.name);
			}
		}
		EXPECT_EQ(stencil, (std::vector<std::string>{"glDisable", "glDisable", "glDisable", "glEnable"}));
		EXPECT_EQ(backEnd.vLight, &plain);
	}
}

TEST_F(ClassicLightingTest, ABlendStageProjectsItsImageAndPutsItsTextureMatrixBack) {
	light.lightMaterial = &blendMaterial;
	localSurf.entity = &view.worldEntity;
	shaderStage_t &stage = blendMaterial.stages[0];
	stage.texture.hasMatrix = true;
	// A matrix of constant registers: s scaled by register 1.
	stage.texture.matrix[0][0] = 1;
	stage.texture.matrix[1][1] = 0;
	registers[1] = 2.0f;
	MaterialBuilder(blendMaterial).AddStage().conditionRegister = 0;
	blendMaterial.stages[1].conditionRegister = 5; // register 5 is out of the stage's way: 0
	float withOff[6] = {1.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.0f};
	light.registers = withOff;
	backEnd.vLight = &light;
	view.lights = &light;
	RB_STD_FogAllLights();

	// The falloff's middle row on unit 1 (glTexCoord would set unit 0's).
	EXPECT_EQ(recGL::Named("glMultiTexCoord2f"), (recGLCalls{{"glMultiTexCoord2f", {GL_TEXTURE1, 0.0, 0.5}}}));
	// Only the first stage: its image, its colour, depth equal without writes, both chains.
	EXPECT_EQ(Colors(), (std::vector<std::vector<double>>{{0.25, 0.5, 0.75, 1.0}}));
	EXPECT_EQ(recGL::Named("glBlendFunc"), (recGLCalls{{"glBlendFunc", {GL_DST_COLOR, GL_ZERO}}}));
	EXPECT_EQ(recGL::Named("glDepthFunc"), (recGLCalls{{"glDepthFunc", {GL_EQUAL}}}));
	EXPECT_EQ(recGL::Count("glDrawElements"), 2);
	// S, T and Q of unit 0 and S of unit 1 for each of the two spaces, as object planes.
	const recGLCalls planes = recGL::Named("glTexGenfv");
	ASSERT_EQ(planes.size(), 8u);
	for (const recGLCall_t &c : planes) {
		EXPECT_EQ(c.Int(1), GL_OBJECT_PLANE);
	}
	// The texture matrix is loaded for the stage and set back to identity after it.
	const recGLCalls matrices = recGL::Named({"glMatrixMode", "glLoadMatrixf", "glLoadIdentity"});
	int loaded = -1, reset = -1;
	for (size_t i = 0; i + 1 < matrices.size(); i++) {
		if (matrices[i] == recGLCall_t{"glMatrixMode", {GL_TEXTURE}}) {
			if (std::string(matrices[i + 1].name) == "glLoadMatrixf") {
				loaded = int(i);
			} else if (std::string(matrices[i + 1].name) == "glLoadIdentity") {
				reset = int(i);
			}
		}
	}
	EXPECT_GE(loaded, 0);
	EXPECT_GT(reset, loaded);
	// Texture generation off again on both units, the coordinate arrays left off.
	for (GLenum gen : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_Q}) {
		EXPECT_FALSE(Enabled(gen)) << gen;
	}
}

TEST_F(ClassicLightingTest, APackedBlendSurfaceWhoseCachesFailIsSkipped) {
	light.lightMaterial = &blendMaterial;
	static int mesh;
	srfTriangles_s packed = tri;
	packed.packedMeshRef = &mesh;
	packed.vertexCacheEntry = nullptr;
	packed.numVerts = 0;
	globalSurf.triangles = &packed;
	// Followed in its chain by a surface of the same space.
	globalSurf.nextInChain = &localSurf;
	light.localInteractions = nullptr;
	backEnd.vLight = &light;
	RB_STD_FogAllLights();
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	// The skipped surface still loaded its space's planes, which the next one draws with.
	EXPECT_EQ(recGL::Count("glTexGenfv"), 4);
	EXPECT_LT(recGL::Find("glTexGenfv"), recGL::Find("glDrawElements"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
