// The shadow-mapped GLSL receivers over the recording layer: what a chain draws by each
// surface's fallback reason and debug mode, the report of a chain that drew nothing, the per-light
// uniforms set once and only where the program has them, the shadow rows per space, the moment
// binder's units, and the PBR build tried once per key with the stock record left as it was.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/NullDeclManager.h"

#include "backend/BackEndFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const int projectedProgram = 70;
const int pointProgram = 71;
// Every uniform of a record sits at 300 + its index, so a location tells which uniform it is.
const int locationBase = 300;

// Every call naming location as its first argument.
recGLCalls UniformCalls(int location) {
	recGLCalls out;
	for (const recGLCall_t &call : recGL::Calls()) {
		if (std::strncmp(call.name, "glUniform", 9) == 0 && call.Int(0) == location) {
			out.push_back(call);
		}
	}
	return out;
}

// glUniform4fvARB's values by location (the recording layer keeps only the pointer); while
// installed, every call still reaches the recorder.
std::vector<std::pair<int, std::vector<float>>> receiverRowUploads;
PFNGLUNIFORM4FVARBPROC receiverRowRecorder = nullptr;
void GLAPIENTRY ReceiverRowUniform4fv(GLint location, GLsizei count, const GLfloat *v) {
	receiverRowUploads.push_back({location, std::vector<float>(v, v + 4 * count)});
	receiverRowRecorder(location, count, v);
}
struct receiverRowCapture_t {
	receiverRowCapture_t() {
		receiverRowRecorder = glUniform4fvARB;
		glUniform4fvARB = ReceiverRowUniform4fv;
		receiverRowUploads.clear();
	}
	~receiverRowCapture_t() { glUniform4fvARB = receiverRowRecorder; }
	static std::vector<std::vector<float>> At(int location) {
		std::vector<std::vector<float>> out;
		for (const auto &[at, values] : receiverRowUploads) {
			if (at == location) {
				out.push_back(values);
			}
		}
		return out;
	}
};

// One surface of its own space whose index count (3 × triangles) tells its draws apart.
struct receiver_t {
	explicit receiver_t(int triangles) : indexes(size_t(triangles) * 3, 0) {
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
	receiver_t(const receiver_t &) = delete;
	kaDrawVert verts[3] = {};
	std::vector<glIndex_t> indexes;
	vertCache_s cache{};
	srfTriangles_s tri{};
	viewEntity_s space;
	drawSurf_s surf;
};

class GLSLShadowReceiversTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		for (int id = 1; id <= 6; id++) {
			images[id] = registry.AllocImage(("img" + std::to_string(id)).c_str());
		}
		glConfig.hasGlsl = true;
		for (const char *name : {"r_shadowMapDebugMode", "r_shadowMapReport", "r_shadowMapCascadeBlend",
		                         "r_shadowMapPointSize", "r_shadowMapPointFilterTaps", "r_useRedundantStateFiltering",
		                         "r_shadowMapDepthCompare", "r_shadowMapFilterMode"}) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		savedProjected = g_shadowMapProgram;
		savedPoint = g_pointShadowMapProgram;
		savedState = g_projectedShadowMapState;
		savedReportFrame = g_shadowMapReportThisFrame;
		savedPointTarget = g_pointShadowMapRenderTexture;
		savedTarget = g_shadowMapRenderTexture;
		g_pointShadowMapRenderTexture = nullptr;
		g_shadowMapRenderTexture = nullptr;
		g_shadowMapProgram = Loaded(projectedProgram);
		g_pointShadowMapProgram = Loaded(pointProgram);
		R_ShadowMapResetProjectedLightState(g_projectedShadowMapState);
		g_projectedShadowMapState.valid = true;

		lightRegisters.assign(8, 1.0f);
		registers.assign(8, 1.0f);
		MaterialBuilder(lightMaterial).AddStage(images[1]);
		StockStages(stock);
		// A custom GLSL diffuse stage beside stock stages: the stock receiver wraps it, and draws its
		// stock stages only.
		StockStages(wrapped);
		CustomStage(wrapped);
		// A custom GLSL diffuse stage with a bump stage only: it may not be wrapped.
		MaterialBuilder(custom).AddStage(images[2], STAGE_BUMP);
		CustomStage(custom);
		stockRecord.name = "textures/stock";
		stock.base = &stockRecord;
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
		g_shadowMapProgram = savedProjected;
		g_pointShadowMapProgram = savedPoint;
		g_projectedShadowMapState = savedState;
		g_shadowMapReportThisFrame = savedReportFrame;
		g_pointShadowMapRenderTexture = savedPointTarget;
		g_shadowMapRenderTexture = savedTarget;
		g_shadowMapPBRProgram = RB_EmptyGLSLProgramRecord();
		g_shadowMapPBRAttempt = -1;
		glPBRHooks = glPBRHooks_s{};
		fileSystem = savedFileSystem;
		for (kaMaterial *m : {&lightMaterial, &stock, &wrapped, &custom}) {
			m->base = nullptr;
			m->FreeData();
		}
		BackEndImagesTest::TearDown();
	}

	static glslProgramRecord_s Loaded(int program) {
		glslProgramRecord_s record = RB_EmptyGLSLProgramRecord();
		record.program = uint32_t(program);
		record.generation = tr.glContextGeneration;
		record.loaded = true;
		for (int i = 0; i < GLSL_PROGRAM_MAX_UNIFORMS; i++) {
			record.uniforms[i] = locationBase + i;
		}
		return record;
	}
	void StockStages(kaMaterial &material) {
		MaterialBuilder(material).AddStage(images[2], STAGE_BUMP);
		MaterialBuilder(material).AddStage(images[3], STAGE_DIFFUSE);
	}
	void CustomStage(kaMaterial &material) {
		MaterialBuilder(material).AddStage(images[4], STAGE_DIFFUSE);
		newShaderStage_t &program = MaterialBuilder(material).AddProgram();
		program.hasGlslProgram = true;
		program.customLighting = true;
		material.customGLSLLighting = true;
	}
	void Use(receiver_t &r, kaMaterial *material, const drawSurf_s *next = nullptr) {
		r.surf.surfMaterial = material;
		r.surf.registers = registers.data();
		r.surf.nextInChain = next;
	}
	// The index counts drawn, in order.
	static std::vector<int> Drawn() {
		std::vector<int> drawn;
		for (const recGLCall_t &call : recGL::Named("glDrawElements")) {
			drawn.push_back(int(call.Int(1)));
		}
		return drawn;
	}
	// The debug reasons handed to the program, in order.
	static std::vector<double> DebugReasons(int index) {
		std::vector<double> out;
		for (const recGLCall_t &call : UniformCalls(locationBase + index)) {
			out.push_back(call.Number(1));
		}
		return out;
	}

	kaImage *images[7] = {};
	kaFileSystem *savedFileSystem = fileSystem;
	std::map<std::string, std::string> savedCVars;
	glslProgramRecord_s savedProjected{}, savedPoint{};
	shadowMapProjectedLightState_s savedState{};
	bool savedReportFrame = false;
	kaRenderTexture *savedPointTarget = nullptr, *savedTarget = nullptr;

	kaMaterial lightMaterial, stock, wrapped, custom;
	kaDeclLocal stockRecord;
	std::vector<float> lightRegisters, registers;
	viewLight_s light;
	viewDef_s view;
};

// Surfaces of every fallback reason through both programs: only what the stock program may draw
// is drawn (in the debug modes also custom GLSL and generated vertexes, never invalid ones), each
// once, with its debug reason.
TEST_F(GLSLShadowReceiversTest, AChainDrawsWhatItsReasonsAndTheDebugModeAllow) {
	struct row_t {
		int debugMode;
		std::vector<int> drawn; // index counts
		std::vector<double> reasons;
	};
	// Triangles: 1 stock, 2 wrapped, 3 custom GLSL, 4 generated, 5 invalid (no material).
	const row_t rows[] = {
	    {0, {3, 6}, {0, 1}},
	    {13, {3, 6, 9, 12}, {0, 1, 3, 4}},
	    {14, {3, 6, 9, 12}, {0, 1, 3, 4}},
	};
	for (const bool point : {false, true}) {
		for (const row_t &row : rows) {
			SCOPED_TRACE(std::string(point ? "point" : "projected") + " debug " + std::to_string(row.debugMode));
			r_shadowMapDebugMode.SetInteger(row.debugMode);
			receiver_t a(1), b(2), c(3), d(4), e(5);
			Use(e, nullptr);
			Use(d, &stock, &e.surf);
			d.tri.gpuSkinned = true;
			Use(c, &custom, &d.surf);
			Use(b, &wrapped, &c.surf);
			Use(a, &stock, &b.surf);
			recGL::Clear();
			const int before = point ? g_pointShadowMapInteractionDrawCount : g_shadowMapInteractionDrawCount;
			EXPECT_TRUE(point ? RB_GLSLPointShadowMap_CreateDrawInteractions(&a.surf)
			                  : RB_GLSLShadowMap_CreateDrawInteractions(&a.surf));
			EXPECT_EQ(Drawn(), row.drawn);
			EXPECT_EQ(DebugReasons(point ? int(PSR_SHADOW_RECEIVER_DEBUG_REASON) : int(SMR_SHADOW_RECEIVER_DEBUG_REASON)),
			          row.reasons);
			EXPECT_EQ((point ? g_pointShadowMapInteractionDrawCount : g_shadowMapInteractionDrawCount) - before,
			          int(row.drawn.size()));
			EXPECT_EQ(g_shadowMapMaskPrepareFailures, 0);
		}
	}
}

// A chain that draws nothing prints its counts with r_shadowMapReport 3 on a report frame; the
// surface whose vertexes cannot be prepared is counted and found again by the fallback filter.
TEST_F(GLSLShadowReceiversTest, AChainThatDrawsNothingReportsWhatItMet) {
	r_shadowMapReport.SetInteger(3);
	g_shadowMapReportThisFrame = true;
	receiver_t a(1), b(2), c(3);
	Use(c, nullptr);
	Use(b, &custom, &c.surf);
	Use(a, &stock, &b.surf);
	a.tri.vertexCacheEntry = nullptr;
	a.tri.verts = nullptr; // nothing to build a cache from
	Common().Clear();
	EXPECT_FALSE(RB_GLSLShadowMap_CreateDrawInteractions(&a.surf));
	EXPECT_TRUE(Drawn().empty());
	EXPECT_EQ(g_shadowMapMaskPrepareFailures, 1);
	EXPECT_TRUE(RB_SurfaceShadowMapReceiverPrepareFailed(&a.surf));
	EXPECT_FALSE(RB_SurfaceShadowMapReceiverPrepareFailed(&b.surf)) << "a custom GLSL surface falls back anyway";
	EXPECT_EQ(Common().Output(), "SM mask-submit type=projected light=-1 submitted=0 surfaces=3 skipped=2 prepared=0 "
	                            "prepareFailed=1 invalid=1 customGLSL=1 generatedSkinned=0 wrappedCustomGLSL=0 "
	                            "firstMaterial='textures/stock'\n");

	Common().Clear();
	b.tri.sourceSurface = &c.tri;
	Use(b, &stock, nullptr);
	EXPECT_TRUE(RB_GLSLPointShadowMap_CreateDrawInteractions(&b.surf));
	EXPECT_EQ(Common().Output(), "") << "drew something";
	Common().Clear();
	EXPECT_FALSE(RB_GLSLPointShadowMap_CreateDrawInteractions(nullptr));
	EXPECT_EQ(Common().Output(), "SM mask-submit type=point light=-1 submitted=0 surfaces=0 skipped=0 prepared=0 "
	                            "prepareFailed=0 invalid=0 customGLSL=0 generatedSkinned=0 wrappedCustomGLSL=0 "
	                            "tri(cache=0 verts=0 prim=0) ambient(surface=0 cache=0 verts=0 prim=0) "
	                            "firstMaterial='<none>'\n");
	r_shadowMapReport.SetInteger(2);
	Common().Clear();
	EXPECT_FALSE(RB_GLSLPointShadowMap_CreateDrawInteractions(nullptr));
	EXPECT_EQ(Common().Output(), "");
}

// An empty chain still sets up and restores: additive blending without depth writes, the stencil
// test passing everything, the arrays on and off, the program bound and unbound, units 5 to 0
// emptied and unit 0 left active.
TEST_F(GLSLShadowReceiversTest, AnEmptyChainSetsUpAndRestoresTheState) {
	backEnd.depthFunc = GLS_DEPTH_EQUAL;
	EXPECT_FALSE(RB_GLSLShadowMap_CreateDrawInteractions(nullptr));
	EXPECT_EQ(recGL::Named("glUseProgramObjectARB"),
	          (recGLCalls{{"glUseProgramObjectARB", {projectedProgram}}, {"glUseProgramObjectARB", {0}}}));
	EXPECT_EQ(recGL::Named({"glStencilMask", "glStencilOp", "glStencilFunc"}),
	          (recGLCalls{{"glStencilMask", {255}},
	                      {"glStencilOp", {GL_KEEP, GL_KEEP, GL_KEEP}},
	                      {"glStencilFunc", {GL_ALWAYS, 128, 255}}}));
	EXPECT_EQ(recGL::Named("glBlendFunc"), (recGLCalls{{"glBlendFunc", {GL_ONE, GL_ONE}}}));
	EXPECT_EQ(recGL::Named("glDepthMask"), (recGLCalls{{"glDepthMask", {GL_FALSE}}}));
	EXPECT_EQ(recGL::Count("glEnableVertexAttribArrayARB"), 4);
	EXPECT_EQ(recGL::Count("glDisableVertexAttribArrayARB"), 4);
	const int restore = recGL::Find("glDisableVertexAttribArrayARB");
	std::vector<int64_t> units;
	for (int i = restore; i < int(recGL::Calls().size()); i++) {
		if (std::string(recGL::Calls()[size_t(i)].name) == "glActiveTextureARB") {
			units.push_back(recGL::Calls()[size_t(i)].Int(0) - GL_TEXTURE0);
		}
	}
	// The last selection is the back end's own, after it forgot which unit was active.
	EXPECT_EQ(units, (std::vector<int64_t>{6, 7, 0, 8, 0, 5, 4, 3, 2, 1, 0, 0}));
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
	EXPECT_EQ(g_shadowMapInteractionLastSpace, nullptr);
}

// Per-light uniforms go once per chain whatever its length, clamped where they must be, and never
// to a location the program lacks; units 6 to 8 get samplers only below both unit limits.
TEST_F(GLSLShadowReceiversTest, PerLightUniformsAreSetOnceAndOnlyWhereTheProgramHasThem) {
	r_shadowMapCascadeBlend.SetFloat(0.9f);
	r_shadowMapPointSize.SetInteger(4096);
	r_shadowMapPointFilterTaps.SetInteger(40);
	glConfig.maxTextureUnits = 8;
	receiver_t a(1), b(2);
	Use(b, &stock);
	Use(a, &stock, &b.surf);

	ASSERT_TRUE(RB_GLSLShadowMap_CreateDrawInteractions(&a.surf));
	EXPECT_EQ(UniformCalls(locationBase + SMR_SHADOW_CASCADE_BLEND),
	          (recGLCalls{{"glUniform1fARB", {locationBase + SMR_SHADOW_CASCADE_BLEND, 0.5}}}));
	EXPECT_EQ(UniformCalls(locationBase + SMR_SHADOW_BIAS).size(), 1u);
	EXPECT_EQ(UniformCalls(locationBase + SMR_SHADOW_MAP),
	          (recGLCalls{{"glUniform1iARB", {locationBase + SMR_SHADOW_MAP, 5}}}));
	EXPECT_EQ(UniformCalls(locationBase + SMR_TRANSLUCENT_MAP_G).size(), 1u);
	EXPECT_TRUE(UniformCalls(locationBase + SMR_TRANSLUCENT_MAP_B).empty()) << "unit 8 is not below 8 units";
	EXPECT_EQ(UniformCalls(locationBase + SMR_SHADOW_TEXEL_SIZE),
	          (recGLCalls{{"glUniform2fARB", {locationBase + SMR_SHADOW_TEXEL_SIZE, 1.0, 1.0}}}))
	    << "no target: one texel";

	recGL::Clear();
	ASSERT_TRUE(RB_GLSLPointShadowMap_CreateDrawInteractions(&a.surf));
	EXPECT_EQ(UniformCalls(locationBase + PSR_TEXEL_SCALE),
	          (recGLCalls{{"glUniform1fARB", {locationBase + PSR_TEXEL_SCALE, 2.0 / 2048.0}}}));
	ASSERT_EQ(UniformCalls(locationBase + PSR_SHADOW_FILTER_TAPS).size(), 1u);
	EXPECT_LE(UniformCalls(locationBase + PSR_SHADOW_FILTER_TAPS)[0].Number(1), 13.0);
	EXPECT_EQ(UniformCalls(locationBase + PSR_GLOBAL_LIGHT_ORIGIN).size(), 2u) << "per light, and per interaction (cached)";

	// A program with none of the uniforms: no uniform call at all.
	for (int &location : g_pointShadowMapProgram.uniforms) {
		location = -1;
	}
	recGL::Clear();
	ASSERT_TRUE(RB_GLSLPointShadowMap_CreateDrawInteractions(&a.surf));
	for (const recGLCall_t &call : recGL::Calls()) {
		EXPECT_NE(std::strncmp(call.name, "glUniform", 9), 0) << call;
	}
	EXPECT_EQ(Drawn(), (std::vector<int>{3, 6}));
}

// The shadow rows go when the space changes (even to the same matrix) with the state's cascade
// count clamped to 1..4; the per-interaction vectors go through the cache only while redundant
// state filtering is on.
TEST_F(GLSLShadowReceiversTest, ShadowRowsFollowTheSpaceAndVectorsTheCache) {
	const struct {
		int cascades;
		bool sameSpace;
		bool filtering;
		int rowUploads;  // uploads of row 0
		int rowElements; // cascades per upload
		int lightOrigins;
	} rows[] = {
	    {1, true, true, 1, 1, 1}, {0, true, true, 1, 1, 1}, {6, true, true, 1, 4, 1},
	    {2, false, true, 2, 2, 1}, {1, true, false, 1, 1, 2},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE("cascades " + std::to_string(row.cascades) + (row.sameSpace ? " one space" : " two spaces") +
		             (row.filtering ? " filtered" : " unfiltered"));
		g_projectedShadowMapState.cascadeCount = row.cascades;
		r_useRedundantStateFiltering.SetBool(row.filtering);
		receiver_t a(1), b(2);
		Use(b, &stock);
		Use(a, &stock, &b.surf);
		if (row.sameSpace) {
			b.surf.entity = a.surf.entity;
		}
		recGL::Clear();
		ASSERT_TRUE(RB_GLSLShadowMap_CreateDrawInteractions(&a.surf));
		const recGLCalls uploads = UniformCalls(locationBase + SMR_SHADOW_ROW0);
		ASSERT_EQ(int(uploads.size()), row.rowUploads);
		EXPECT_EQ(uploads[0].Int(1), row.rowElements);
		EXPECT_EQ(int(UniformCalls(locationBase + SMR_LOCAL_LIGHT_ORIGIN).size()), row.lightOrigins);
	}
}

// Each of the four shadow rows is one array upload whose element c is cascade c's plane of that
// row in the space's coordinates: at any model point it gives what the world plane gives at the
// point's world position. A count of 0 still uploads one cascade, 6 no more than the four there are.
TEST_F(GLSLShadowReceiversTest, ShadowRowsCarryEachCascadesPlanesInTheSpacesCoordinates) {
	receiver_t a(1);
	Use(a, &stock);
	// A quarter turn about z, then a move.
	const float model[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
	std::copy(model, model + 16, a.space.modelMat);
	shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	for (int c = 0; c < 4; c++) {
		for (int r = 0; r < 4; r++) {
			state.projectedClipPlanes[c][r] =
			    kaPlane(0.1f * float(c + 1), -0.2f * float(r + 1), 0.05f * float(c + r + 1), float(c * 4 + r));
		}
	}
	const kaVec3 points[] = {kaVec3(0.0f, 0.0f, 0.0f), kaVec3(1.0f, 2.0f, 3.0f), kaVec3(-4.0f, 0.5f, 2.0f)};
	const struct {
		int cascadeCount;
		int uploaded;
	} rows[] = {{0, 1}, {6, 4}, {3, 3}};
	for (const auto &row : rows) {
		SCOPED_TRACE("cascadeCount " + std::to_string(row.cascadeCount));
		state.cascadeCount = row.cascadeCount;
		receiverRowCapture_t capture;
		ASSERT_TRUE(RB_GLSLShadowMap_CreateDrawInteractions(&a.surf));
		for (int r = 0; r < 4; r++) {
			const std::vector<std::vector<float>> uploads = capture.At(locationBase + SMR_SHADOW_ROW0 + r);
			ASSERT_EQ(uploads.size(), 1u) << "row " << r;
			ASSERT_EQ(uploads[0].size(), size_t(4 * row.uploaded)) << "row " << r;
			for (int c = 0; c < row.uploaded; c++) {
				const float *local = &uploads[0][size_t(4 * c)];
				for (const kaVec3 &p : points) {
					kaVec3 world;
					R_LocalPointToGlobal(a.space.modelMat, p, world);
					EXPECT_NEAR(local[0] * p.x + local[1] * p.y + local[2] * p.z + local[3],
					            state.projectedClipPlanes[c][r].Distance(world), 1e-4)
					    << "row " << r << " cascade " << c;
				}
			}
		}
	}
}

// Two interactions with the same values on one space: with redundant state filtering every cached
// vector goes once (the point light's origin once more, per light), without it once per interaction.
TEST_F(GLSLShadowReceiversTest, WithoutFilteringEveryInteractionSendsEveryVector) {
	for (const bool point : {false, true}) {
		for (const bool filtering : {true, false}) {
			SCOPED_TRACE(std::string(point ? "point" : "projected") + (filtering ? " filtered" : " unfiltered"));
			r_useRedundantStateFiltering.SetBool(filtering);
			receiver_t a(1), b(2);
			Use(b, &stock);
			Use(a, &stock, &b.surf);
			b.surf.entity = a.surf.entity;
			recGL::Clear();
			ASSERT_TRUE(point ? RB_GLSLPointShadowMap_CreateDrawInteractions(&a.surf)
			                  : RB_GLSLShadowMap_CreateDrawInteractions(&a.surf));
			ASSERT_EQ(Drawn(), (std::vector<int>{3, 6}));
			std::vector<int> cached;
			for (int i = 0; i < 12; i++) {
				cached.push_back(i);
			}
			if (point) {
				cached.insert(cached.end(), {PSR_MODEL_MATRIX_ROW0, PSR_MODEL_MATRIX_ROW0 + 1, PSR_MODEL_MATRIX_ROW0 + 2,
				                             PSR_DIFFUSE_COLOR, PSR_SPECULAR_COLOR, PSR_VERTEX_COLOR_PARAMS});
			} else {
				cached.insert(cached.end(), {SMR_DIFFUSE_COLOR, SMR_SPECULAR_COLOR, SMR_VERTEX_COLOR_PARAMS});
			}
			const int perInteraction = filtering ? 1 : 2;
			for (const int index : cached) {
				EXPECT_EQ(int(UniformCalls(locationBase + index).size()), perInteraction) << "uniform " << index;
			}
			if (point) {
				EXPECT_EQ(int(UniformCalls(locationBase + PSR_GLOBAL_LIGHT_ORIGIN).size()), perInteraction + 1);
			}
		}
	}
}

// The moment binder: nothing at or beyond the image units; a tracked unit through the back end's
// selection; unit 8 bound directly with unit 0 left active.
TEST_F(GLSLShadowReceiversTest, TheMomentBinderKeepsToItsUnits) {
	kaImage *moment = images[6];
	moment->texnum = 44;
	glConfig.maxTextureImageUnits = 8;
	RB_ShadowMapBindMomentTexture(8, GL_TEXTURE_2D, moment);
	RB_ShadowMapBindMomentTexture(9, GL_TEXTURE_2D, moment);
	EXPECT_TRUE(recGL::Calls().empty());

	glConfig.maxTextureImageUnits = 32;
	backEnd.currentTextureUnit = 3;
	RB_ShadowMapBindMomentTexture(8, GL_TEXTURE_CUBE_MAP, moment);
	EXPECT_EQ(recGL::Named({"glActiveTextureARB", "glBindTexture"}).back(),
	          (recGLCall_t{"glActiveTextureARB", {GL_TEXTURE0}}));
	const recGLCalls direct = recGL::Named({"glActiveTextureARB", "glBindTexture"});
	ASSERT_GE(direct.size(), 3u);
	EXPECT_EQ(direct[direct.size() - 3], (recGLCall_t{"glActiveTextureARB", {GL_TEXTURE0 + 8}}));
	EXPECT_EQ(direct[direct.size() - 2], (recGLCall_t{"glBindTexture", {GL_TEXTURE_CUBE_MAP, 44}}));
	EXPECT_EQ(backEnd.currentTextureUnit, 0);

	recGL::Clear();
	RB_ShadowMapBindMomentTexture(8, GL_TEXTURE_2D, nullptr);
	EXPECT_EQ(recGL::Named("glBindTexture"), (recGLCalls{{"glBindTexture", {GL_TEXTURE_2D, 0}}}));
	// Unit 9 is below the 16 texture units but beyond the 8 the back end tracks: bound directly too.
	recGL::Clear();
	RB_ShadowMapBindMomentTexture(9, GL_TEXTURE_2D, moment);
	EXPECT_EQ(recGL::Named("glBindTexture").back(), (recGLCall_t{"glBindTexture", {GL_TEXTURE_2D, 44}}));
	EXPECT_EQ(recGL::Named("glActiveTextureARB").back(), (recGLCall_t{"glActiveTextureARB", {GL_TEXTURE0}}));
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
	recGL::Clear();
	RB_ShadowMapBindMomentTexture(6, GL_TEXTURE_2D, moment);
	EXPECT_EQ(recGL::Named("glActiveTextureARB"), (recGLCalls{{"glActiveTextureARB", {GL_TEXTURE0 + 6}}}));
	EXPECT_EQ(backEnd.currentTextureUnit, 6);
}

// A PBR build that failed is not tried again for the same generation, compare and parallax
// modes; a compare change tries again. The stock record is the same before and after.
TEST_F(GLSLShadowReceiversTest, AFailedPBRBuildIsTriedOncePerKey) {
	FakeFileSystem fs;
	fileSystem = &fs;
	receiver_t a(1);
	Use(a, &stock);
	RB_GLSLShadowMap_DrawPBRReceivers(&a.surf, false);
	EXPECT_EQ(g_shadowMapPBRAttempt, -1) << "no surface the PBR path owns";

	glPBRHooks.chainHasOwned = [](const drawSurf_s *chain) { return chain != nullptr; };
	r_shadowMapFilterMode.SetInteger(0);
	r_shadowMapDepthCompare.SetBool(true);
	const glslProgramRecord_s before = g_shadowMapProgram;
	Common().Clear();
	RB_GLSLShadowMap_DrawPBRReceivers(&a.surf, false);
	EXPECT_EQ(Common().warnings.size(), 1u) << "the sources are missing";
	EXPECT_EQ(g_shadowMapPBRAttempt, tr.glContextGeneration);
	EXPECT_TRUE(g_shadowMapPBRAttemptCompare);
	EXPECT_EQ(std::memcmp(&before, &g_shadowMapProgram, sizeof(before)), 0);
	EXPECT_FALSE(g_shadowMapPBRProgram.loaded);
	EXPECT_TRUE(Drawn().empty());

	Common().Clear();
	RB_GLSLShadowMap_DrawPBRReceivers(&a.surf, false);
	EXPECT_TRUE(Common().warnings.empty()) << "not tried again";

	r_shadowMapDepthCompare.SetBool(false);
	RB_GLSLShadowMap_DrawPBRReceivers(&a.surf, false);
	EXPECT_EQ(Common().warnings.size(), 1u) << "another compare mode is another key";
	EXPECT_FALSE(g_shadowMapPBRAttemptCompare);
	EXPECT_EQ(std::memcmp(&before, &g_shadowMapProgram, sizeof(before)), 0);
	EXPECT_EQ(g_receiverProgramDefines, nullptr);
}

// Passes whose receivers wrap custom GLSL lighting are counted by kind and reported on report
// frames; a chain without one counts and prints nothing.
TEST_F(GLSLShadowReceiversTest, WrappedCustomGLSLReceiversAreCountedAndReported) {
	const shadowMapStats_s savedStats = g_shadowMapStats;
	g_shadowMapStats = shadowMapStats_s{};
	r_shadowMapReport.SetInteger(3);
	g_shadowMapReportThisFrame = true;
	kaRenderLightLocal definition;
	definition.index = 7;
	light.def = &definition;
	light.isPoint = true;
	receiver_t a(1), b(2), c(3);
	Use(c, &wrapped);
	Use(b, &custom, &c.surf);
	Use(a, &wrapped, &b.surf);

	Common().Clear();
	RB_ShadowMapTrackWrappedCustomGLSLReceivers(&light, SHADOW_MAP_PASS_GLOBAL, &b.surf);
	EXPECT_EQ(Common().Output(), "SM receiver-wrapper global[7] type=point customGLSL=1 path=stock-shadowmap-interaction\n");
	light.isPoint = false;
	Common().Clear();
	RB_ShadowMapTrackWrappedCustomGLSLReceivers(&light, SHADOW_MAP_PASS_LOCAL, &a.surf);
	EXPECT_EQ(Common().Output(), "SM receiver-wrapper local[7] type=projected customGLSL=2 path=stock-shadowmap-interaction\n");
	EXPECT_EQ(g_shadowMapStats.wrappedReceiverPasses[SHADOW_MAP_PASS_GLOBAL], 1);
	EXPECT_EQ(g_shadowMapStats.wrappedReceiverPasses[SHADOW_MAP_PASS_LOCAL], 1);
	EXPECT_EQ(g_shadowMapStats.wrappedReceiverSurfaces, 3);

	// No wrapped surface: nothing; off a report frame: counted, not printed.
	Use(b, &custom);
	Common().Clear();
	RB_ShadowMapTrackWrappedCustomGLSLReceivers(&light, SHADOW_MAP_PASS_LOCAL, &b.surf);
	g_shadowMapReportThisFrame = false;
	RB_ShadowMapTrackWrappedCustomGLSLReceivers(&light, SHADOW_MAP_PASS_LOCAL, &c.surf);
	EXPECT_EQ(Common().Output(), "");
	EXPECT_EQ(g_shadowMapStats.wrappedReceiverPasses[SHADOW_MAP_PASS_LOCAL], 2);
	EXPECT_EQ(g_shadowMapStats.wrappedReceiverSurfaces, 4);
	// With the wrapper off the same surfaces are custom GLSL receivers.
	r_shadowMapCustomGLSLReceiverWrapper.SetBool(false);
	EXPECT_EQ(RB_SurfaceShadowMapReceiverFallbackReason(&c.surf), SHADOW_MAP_RECEIVER_CUSTOM_GLSL);
	r_shadowMapCustomGLSLReceiverWrapper.SetBool(true);
	EXPECT_EQ(RB_SurfaceShadowMapReceiverFallbackReason(&c.surf), SHADOW_MAP_RECEIVER_ELIGIBLE);
	light.def = nullptr;
	g_shadowMapStats = savedStats;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
