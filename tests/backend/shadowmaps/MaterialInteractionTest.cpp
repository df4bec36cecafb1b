// The material interaction and the custom GLSL lighting stages over the recording layer: the
// material loop's units, samplers, restore order and answer; its per-interaction uniforms and the
// polygon-offset rule; a surface's GLSL lighting stages under each live light stage with the light
// stage's matrix baked in, a stage that does not validate skipped, the depth hacks; and whether the
// modern path owns the interaction pass.

#include <cstring>
#include <string>
#include <vector>

#include "lib/geometry/DrawVert.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/receivers/MaterialInteraction.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"

#include "backend/BackEndFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const int miProgram = 80;
const int miStageProgram = 91;
// Every material uniform sits at 400 + its index.
const int miLocationBase = 400;

// glUniform4fvARB's values (the recorders keep only the pointer).
struct miUpload_t {
	int location;
	std::vector<float> values;
};
std::vector<miUpload_t> miUploads;
void GLAPIENTRY MiUniform4fv(GLint location, GLsizei count, const GLfloat *v) {
	miUploads.push_back({location, std::vector<float>(v, v + 4 * count)});
}

std::vector<std::vector<float>> MiUploadsAt(int location) {
	std::vector<std::vector<float>> out;
	for (const miUpload_t &u : miUploads) {
		if (u.location == location) {
			out.push_back(u.values);
		}
	}
	return out;
}

// The units selected from call index from on, up to (not including) to.
std::vector<int64_t> MiUnits(int from, int to = -1) {
	std::vector<int64_t> units;
	const recGLCalls &calls = recGL::Calls();
	for (int i = from; i < int(calls.size()) && (to < 0 || i < to); i++) {
		if (std::string(calls[size_t(i)].name) == "glActiveTextureARB") {
			units.push_back(calls[size_t(i)].Int(0) - GL_TEXTURE0);
		}
	}
	return units;
}

// One surface of its own space, with a vertex cache; its index count is 3 × triangles.
struct miSurface_t {
	explicit miSurface_t(int triangles) : indexes(size_t(triangles) * 3, 0) {
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		cache.size = int(sizeof(verts));
		tri.numVerts = 3;
		tri.verts = verts;
		tri.numIndexes = int(indexes.size());
		tri.indexes = indexes.data();
		tri.vertexCacheEntry = &cache;
		surf.triangles = &tri;
		surf.entity = &space;
	}
	miSurface_t(const miSurface_t &) = delete;
	kaDrawVert verts[3] = {};
	std::vector<glIndex_t> indexes;
	vertCache_s cache{};
	srfTriangles_s tri{};
	viewEntity_s space;
	drawSurf_s surf;
};

class MaterialInteractionTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		for (int id = 1; id <= 6; id++) {
			images[id] = registry.AllocImage(("miImage" + std::to_string(id)).c_str());
		}
		glConfig.hasGlsl = true;
		for (const char *name : {"r_enhancedMaterials", "r_useRedundantStateFiltering", "r_offsetUnits",
		                         "r_offsetFactor", "r_enhancedMaterialNormalScale"}) {
			savedCVars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		savedProgram = g_materialInteractionProgram;
		g_materialInteractionProgram = RB_EmptyGLSLProgramRecord();
		g_materialInteractionProgram.program = miProgram;
		g_materialInteractionProgram.generation = tr.videoRestartCount;
		g_materialInteractionProgram.loaded = true;
		for (int i = 0; i < MI_UNIFORM_COUNT; i++) {
			g_materialInteractionProgram.uniforms[i] = miLocationBase + i;
		}
		savedUniform4fv = glUniform4fvARB;
		glUniform4fvARB = MiUniform4fv;
		miUploads.clear();

		lightRegisters.assign(8, 1.0f);
		registers.assign(8, 1.0f);
		MaterialBuilder(lightMaterial).AddStage(images[1]);
		MaterialBuilder(stock).AddStage(images[2], STAGE_BUMP);
		MaterialBuilder(stock).AddStage(images[3], STAGE_DIFFUSE);
		light.lightMaterial = &lightMaterial;
		light.registers = lightRegisters.data();
		light.attenuationImage = images[5];
		light.globalOrigin = kaVec3(1.0f, 2.0f, 3.0f);
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.lightScale = 1.0f;
	}
	void TearDown() override {
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		glUniform4fvARB = savedUniform4fv;
		g_materialInteractionProgram = savedProgram;
		for (kaMaterial *m : {&lightMaterial, &stock}) {
			m->FreeData();
		}
		BackEndImagesTest::TearDown();
	}
	void Use(miSurface_t &s, const kaMaterial *material, const drawSurf_s *next = nullptr) {
		s.surf.surfMaterial = material;
		s.surf.registers = registers.data();
		s.surf.nextInChain = next;
	}
	static std::vector<int> Drawn() {
		std::vector<int> drawn;
		for (const recGLCall_t &call : recGL::Named("glDrawElements")) {
			drawn.push_back(int(call.Int(1)));
		}
		return drawn;
	}
	// The names of the polygon-offset switches and setting, with the draws between them.
	static std::vector<std::string> OffsetCalls() {
		std::vector<std::string> out;
		for (const recGLCall_t &call : recGL::Calls()) {
			const std::string name = call.name;
			if (name == "glPolygonOffset" || name == "glDrawElements" ||
			    ((name == "glEnable" || name == "glDisable") && call.Int(0) == GL_POLYGON_OFFSET_FILL)) {
				out.push_back(name);
			}
		}
		return out;
	}
	static recGLCalls UniformCalls(int index) {
		recGLCalls out;
		for (const recGLCall_t &call : recGL::Calls()) {
			if (std::strncmp(call.name, "glUniform", 9) == 0 && call.Int(0) == miLocationBase + index) {
				out.push_back(call);
			}
		}
		return out;
	}

	kaImage *images[7] = {};
	std::vector<std::pair<std::string, std::string>> savedCVars;
	glslProgramRecord_s savedProgram{};
	PFNGLUNIFORM4FVARBPROC savedUniform4fv = nullptr;
	kaMaterial lightMaterial, stock;
	std::vector<float> lightRegisters, registers;
	viewLight_s light;
	viewDef_s view;
};

// One chain: the program and samplers of units 0-5, each interaction on units 0 to 5 in order,
// then the arrays off, units 4, 5, 3, 2, 1, 0 emptied, the program unbound and unit 0 selected
// after the back end forgot the active unit.
TEST_F(MaterialInteractionTest, AChainBindsUnitsZeroToFiveAndEmptiesThemInItsOrder) {
	backEnd.currentTextureUnit = 7;
	backEnd.depthFunc = GLS_DEPTH_EQUAL;
	miSurface_t a(1);
	Use(a, &stock);
	ASSERT_TRUE(RB_GLSLMaterial_CreateDrawInteractions(&a.surf, true));
	EXPECT_EQ(Drawn(), (std::vector<int>{3}));
	EXPECT_EQ(recGL::Named("glUseProgramObjectARB"),
	          (recGLCalls{{"glUseProgramObjectARB", {miProgram}}, {"glUseProgramObjectARB", {0}}}));
	EXPECT_EQ(recGL::Named("glBlendFunc"), (recGLCalls{{"glBlendFunc", {GL_ONE, GL_ONE}}}));
	EXPECT_EQ(recGL::Named("glDepthMask"), (recGLCalls{{"glDepthMask", {GL_FALSE}}}));
	const struct {
		int uniform;
		int unit;
	} samplers[] = {{MI_BUMP_MAP, 0},    {MI_LIGHT_FALLOFF_MAP, 1}, {MI_LIGHT_PROJECTION_MAP, 2},
	                {MI_DIFFUSE_MAP, 3}, {MI_SPECULAR_MAP, 4},      {MI_AMBIENT_NORMAL_MAP, 5}};
	for (const auto &s : samplers) {
		EXPECT_EQ(UniformCalls(s.uniform), (recGLCalls{{"glUniform1iARB", {miLocationBase + s.uniform, s.unit}}}));
	}
	const int draw = recGL::Find("glDrawElements");
	const int restore = recGL::Find("glDisableVertexAttribArrayARB", draw);
	ASSERT_GT(restore, draw);
	EXPECT_EQ(MiUnits(0, draw), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
	EXPECT_EQ(MiUnits(restore), (std::vector<int64_t>{4, 5, 3, 2, 1, 0, 0}));
	EXPECT_EQ(recGL::Count("glEnableVertexAttribArrayARB"), 4);
	EXPECT_EQ(recGL::Count("glDisableVertexAttribArrayARB"), 4);
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
}

// True exactly when an interaction was drawn: not for an empty chain, a surface whose vertexes
// cannot be prepared or one with nothing to light, nor without a built program (which draws nothing).
TEST_F(MaterialInteractionTest, TheLoopAnswersTrueExactlyWhenASurfaceDrew) {
	kaMaterial ambientOnly;
	MaterialBuilder(ambientOnly).AddStage(images[4]);
	const struct {
		const char *name;
		bool unprepared; // the first surface has no vertexes to cache
		const kaMaterial *second; // a second surface's material, or none
		bool loaded;
		bool drew;
		std::vector<int> drawn;
	} rows[] = {
	    {"one lit surface", false, nullptr, true, true, {3}},
	    {"unprepared alone", true, nullptr, true, false, {}},
	    {"unprepared then lit", true, &stock, true, true, {6}},
	    {"lit then nothing to light", false, &ambientOnly, true, true, {3}},
	    {"no program", false, nullptr, false, false, {}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		miSurface_t a(1), b(2);
		Use(b, row.second);
		Use(a, &stock, row.second != nullptr ? &b.surf : nullptr);
		if (row.unprepared) {
			a.tri.vertexCacheEntry = nullptr;
			a.tri.verts = nullptr;
		}
		g_materialInteractionProgram.loaded = row.loaded;
		recGL::Clear();
		EXPECT_EQ(RB_GLSLMaterial_CreateDrawInteractions(&a.surf, false), row.drew);
		EXPECT_EQ(Drawn(), row.drawn);
		if (!row.loaded) {
			EXPECT_TRUE(recGL::Calls().empty());
		}
	}
	EXPECT_FALSE(RB_GLSLMaterial_CreateDrawInteractions(nullptr, false));
	ambientOnly.FreeData();
}

// The chain's look: uStockInteraction and the enhancement values by the stock flag and
// r_enhancedMaterials; per interaction the ambient flag, the vertex-colour parameters and the
// cel parameters per surface; GL_POLYGON_OFFSET_FILL only around a polygon-offset material's draw.
TEST_F(MaterialInteractionTest, TheChainsLookAndThePolygonOffsetRule) {
	r_enhancedMaterialNormalScale.SetFloat(1.5f);
	const struct {
		bool stock;
		bool enhanced;
		double stockUniform;
		double normalScale;
	} looks[] = {{true, true, 1.0, 1.0}, {false, false, 0.0, 1.0}, {false, true, 0.0, 1.5}};
	for (const auto &look : looks) {
		SCOPED_TRACE(std::string(look.stock ? "stock" : "own") + (look.enhanced ? " enhanced" : ""));
		r_enhancedMaterials.SetBool(look.enhanced);
		miSurface_t a(1);
		Use(a, &stock);
		recGL::Clear();
		ASSERT_TRUE(RB_GLSLMaterial_CreateDrawInteractions(&a.surf, look.stock));
		EXPECT_EQ(UniformCalls(MI_STOCK_INTERACTION),
		          (recGLCalls{{"glUniform1fARB", {miLocationBase + MI_STOCK_INTERACTION, look.stockUniform}}}));
		ASSERT_EQ(UniformCalls(MI_MATERIAL_NORMAL_SCALE).size(), 1u);
		EXPECT_EQ(UniformCalls(MI_MATERIAL_NORMAL_SCALE)[0].Number(1), look.normalScale);
		EXPECT_EQ(UniformCalls(MI_AMBIENT_LIGHT),
		          (recGLCalls{{"glUniform1fARB", {miLocationBase + MI_AMBIENT_LIGHT, 0.0}}}));
		EXPECT_EQ(UniformCalls(MI_VERTEX_COLOR_PARAMS),
		          (recGLCalls{{"glUniform2fARB", {miLocationBase + MI_VERTEX_COLOR_PARAMS, 0.0, 1.0}}}));
		EXPECT_EQ(UniformCalls(MI_CEL_PARAMS).size(), 1u) << "once per surface";
		EXPECT_EQ(OffsetCalls(), (std::vector<std::string>{"glDrawElements"})) << "no polygon-offset flag";
	}

	// Modulated vertex colours, an ambient light, a polygon-offset material.
	stock.stages[1].vertexColor = VERTEX_COLOR_MODULATE;
	lightMaterial.ambientLight = true;
	stock.materialFlags |= MTL_POLYGON_OFFSET;
	stock.polygonOffset = 2.0f;
	r_offsetFactor.SetFloat(0.5f);
	r_offsetUnits.SetFloat(-600.0f);
	miSurface_t a(1);
	Use(a, &stock);
	recGL::Clear();
	ASSERT_TRUE(RB_GLSLMaterial_CreateDrawInteractions(&a.surf, true));
	EXPECT_EQ(UniformCalls(MI_AMBIENT_LIGHT), (recGLCalls{{"glUniform1fARB", {miLocationBase + MI_AMBIENT_LIGHT, 1.0}}}));
	EXPECT_EQ(UniformCalls(MI_VERTEX_COLOR_PARAMS),
	          (recGLCalls{{"glUniform2fARB", {miLocationBase + MI_VERTEX_COLOR_PARAMS, 1.0, 0.0}}}));
	EXPECT_EQ(OffsetCalls(), (std::vector<std::string>{"glEnable", "glPolygonOffset", "glDrawElements", "glDisable"}));
	EXPECT_EQ(recGL::Named("glPolygonOffset"), (recGLCalls{{"glPolygonOffset", {0.5, -1200.0}}}));

	// A surface without a material has no offset to apply.
	a.surf.surfMaterial = nullptr;
	recGL::Clear();
	RB_GLSLInteractionDrawTriangles(&a.surf);
	EXPECT_EQ(OffsetCalls(), (std::vector<std::string>{"glDrawElements"}));
}


// A surface with a stock bump and diffuse stage and three GLSL lighting stages: A validates, B
// does not, C is switched off by its condition. The light has three stages: the first lit, the
// second switched off, the third lit with a texture matrix doubling s.
class CustomGLSLLightingTest : public MaterialInteractionTest {
protected:
	void SetUp() override {
		MaterialInteractionTest::SetUp();
		// Registers: 0 one, 1 zero (conditions), 2 two (the light matrix's scale), 3 zero, 4-7 a parameter.
		lightRegisters = {1.0f, 0.0f, 2.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
		registers = {1.0f, 0.0f, 1.0f, 1.0f, 0.25f, 0.5f, 0.75f, 1.0f};
		light.registers = lightRegisters.data();
		MaterialBuilder(lightMaterial).AddStage(images[1]).conditionRegister = 1;
		shaderStage_t &scaled = MaterialBuilder(lightMaterial).AddStage(images[6]);
		scaled.texture.hasMatrix = true;
		const int32_t rows[2][3] = {{2, 3, 3}, {3, 0, 3}};
		std::memcpy(scaled.texture.matrix, rows, sizeof(rows));
		light.projectionPlanes[0] = kaPlane(1.0f, 0.0f, 0.0f, 0.5f);
		backEnd.lightScale = 2.0f;
		Stage(true, 0);
		Stage(false, 0);
		Stage(true, 1);
		lit.surf.surfMaterial = &stock;
		lit.surf.registers = registers.data();
	}
	void Stage(bool valid, int condition) {
		MaterialBuilder(stock).AddStage(images[4]).conditionRegister = condition;
		newShaderStage_t &p = MaterialBuilder(stock).AddProgram();
		p.hasGlslProgram = true;
		p.customLighting = true;
		p.glslValidated = true;
		p.glslValid = valid;
		p.glslDeviceGeneration = tr.glContextGeneration;
		p.glslProgramObject = valid ? miStageProgram : 0;
		const int kinds[4] = {1, 3, 0, 15};
		p.numShaderParms = 4;
		for (int i = 0; i < 4; i++) {
			p.shaderParmKinds[i] = kinds[i];
			p.shaderParmLocations[i] = 500 + i;
		}
		p.shaderParmComponents[2] = 4;
		for (int c = 0; c < 4; c++) {
			p.shaderParmRegisters[2][c] = 4 + c;
		}
		p.numShaderTextures = 2;
		p.shaderTextureKinds[0] = STK_IMAGE;
		p.shaderTextureImages[0] = images[4];
		p.shaderTextureKinds[1] = STK_LIGHT_IMAGE;
		p.shaderTextureLocations[0] = 510;
		p.shaderTextureLocations[1] = 511;
		stock.customGLSLLighting = true;
	}
	miSurface_t lit{1};
};

// Each live light stage draws the validating stage once, over the stock ones (which the ARB
// interactions drew): its program bound and unbound, the built-in parameters from the interaction
// (light origin in model space, the light's S plane with the stage matrix baked in, light colour
// × stage colour) and the rest from the surface's registers.
TEST_F(CustomGLSLLightingTest, EachLiveLightStageDrawsTheStagesThatValidate) {
	RB_ARB2_CreateCustomGLSLDrawInteractionsForSurface(&lit.surf);
	EXPECT_EQ(Drawn(), (std::vector<int>{3, 3}));
	EXPECT_EQ(recGL::Named("glUseProgramObjectARB"),
	          (recGLCalls{{"glUseProgramObjectARB", {miStageProgram}}, {"glUseProgramObjectARB", {0}},
	                      {"glUseProgramObjectARB", {miStageProgram}}, {"glUseProgramObjectARB", {0}}}));
	const std::vector<std::vector<float>> origin = {{1, 2, 3, 0}, {1, 2, 3, 0}};
	EXPECT_EQ(MiUploadsAt(500), origin);
	EXPECT_EQ(MiUploadsAt(501), (std::vector<std::vector<float>>{{1, 0, 0, 0.5f}, {2, 0, 0, 1}}));
	EXPECT_EQ(MiUploadsAt(503), (std::vector<std::vector<float>>{{2, 2, 2, 1}, {2, 2, 2, 1}}));
	EXPECT_EQ(MiUploadsAt(502), (std::vector<std::vector<float>>{{0.25f, 0.5f, 0.75f, 1.0f}, {0.25f, 0.5f, 0.75f, 1.0f}}));
	// The last unbinding empties slot 0 and leaves unit 0 selected.
	const recGLCalls units = recGL::Named("glActiveTextureARB");
	ASSERT_FALSE(units.empty());
	EXPECT_EQ(units.back(), (recGLCall_t{"glActiveTextureARB", {GL_TEXTURE0}}));
	EXPECT_EQ(recGL::Named("glDisable").front(), (recGLCall_t{"glDisable", {GL_VERTEX_PROGRAM_ARB}}));

	// Without a vertex cache nothing at all.
	lit.tri.vertexCacheEntry = nullptr;
	recGL::Clear();
	RB_ARB2_CreateCustomGLSLDrawInteractionsForSurface(&lit.surf);
	EXPECT_TRUE(recGL::Calls().empty());
}

// The weapon and model depth hacks wrap every draw of the surface, and a polygon-offset material
// offsets each draw alone.
TEST_F(CustomGLSLLightingTest, DepthHacksAndPolygonOffsetWrapTheDraws) {
	const struct {
		const char *name;
		bool weapon;
		float modelDepth;
		bool offset;
		std::vector<std::string> calls;
	} rows[] = {
	    {"plain", false, 0.0f, false, {"glDrawElements", "glDrawElements"}},
	    {"weapon", true, 0.0f, false, {"glDepthRange 0.5", "glDrawElements", "glDrawElements", "glDepthRange 1"}},
	    {"model", false, 0.25f, false, {"glDepthRange 1", "glDrawElements", "glDrawElements", "glDepthRange 1"}},
	    {"offset", false, 0.0f, true,
	     {"glEnable", "glPolygonOffset", "glDrawElements", "glDisable", "glEnable", "glPolygonOffset",
	      "glDrawElements", "glDisable"}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		lit.space.depthHackInView = row.weapon;
		lit.space.modelDepthHack = row.modelDepth;
		stock.materialFlags = row.offset ? MTL_POLYGON_OFFSET : 0;
		stock.polygonOffset = 1.0f;
		recGL::Clear();
		RB_ARB2_CreateCustomGLSLDrawInteractionsForSurface(&lit.surf);
		std::vector<std::string> calls;
		for (const recGLCall_t &call : recGL::Calls()) {
			const std::string name = call.name;
			if (name == "glDepthRange") {
				const double far = call.Number(1);
				calls.push_back(name + (far == 0.5 ? " 0.5" : far == 1.0 ? " 1" : " other"));
			} else if (name == "glPolygonOffset" || name == "glDrawElements" ||
			           ((name == "glEnable" || name == "glDisable") && call.Int(0) == GL_POLYGON_OFFSET_FILL)) {
				calls.push_back(name);
			}
		}
		EXPECT_EQ(calls, row.calls);
	}
}

// The modern path owns the interaction pass only while a view is drawn and its executor says so;
// a null surface is an invalid receiver.
TEST_F(MaterialInteractionTest, TheModernPathOwnsTheInteractionPassOnlyWhenItsExecutorSaysSo) {
	// A lit 3D view: the modern path owns no phase of a view without entities but its GUI.
	viewEntity_s entity{};
	view.entities = &entity;
	EXPECT_FALSE(RB_GLSLInteractionsOwnedByModernPath()) << "an unarmed table owns nothing";
	R_ModernGLExecutor_ArmPassOwnershipForTest(1u << RPC_ARB2_INTERACTION);
	EXPECT_TRUE(RB_GLSLInteractionsOwnedByModernPath());
	view.entities = nullptr;
	backEnd.viewDef = nullptr;
	EXPECT_FALSE(RB_GLSLInteractionsOwnedByModernPath()) << "no view being drawn";
	EXPECT_EQ(RB_SurfaceShadowMapReceiverFallbackReason(nullptr), SHADOW_MAP_RECEIVER_INVALID);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
