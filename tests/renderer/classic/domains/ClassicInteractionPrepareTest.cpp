// The interaction domain's frame preparation over packet frames written by the front end's real
// capture and the material resource table: ready views and their primitives, the gates that fail
// every view, packets that do not meet the walk, the checkpoint a failed view leaves, and the
// ownership and fallback reports.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Cvars set for one test and put back in reverse order.
class PrepareCVars {
public:
	void Set(kaCVar &cvar, const char *value) { held.push_back(std::make_unique<ScopedCVar>(cvar, value)); }
	void Clear() {
		while (!held.empty()) {
			held.pop_back();
		}
	}
	~PrepareCVars() { Clear(); }

private:
	std::vector<std::unique_ptr<ScopedCVar>> held;
};

// A loaded image as the device leaves it.
std::unique_ptr<kaImage> LoadedImage(const char *name) {
	auto image = std::make_unique<kaImage>(name);
	image->texnum = 7;
	image->resourceIdentity = 1;
	return image;
}

class InteractionPrepareTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		savedImages = globalImages;
		images.blackImage = black.get();
		images.flatNormalMap = flat.get();
		globalImages = &images;
		savedMaxLight = tr.backEndMaxLightScale;
		tr.backEndMaxLightScale = 2.0f;
		savedFrameCount = tr.frameCount;
		tr.frameCount = backEnd.frameCount = 12;

		// The light: one stage whose colour registers read (1, 0.5, 0.25, 1).
		lightMaterial.registerCount = 8;
		shaderStage_t &lightStage = MaterialBuilder(lightMaterial).AddStage(projection.get());
		lightStage.conditionRegister = 1;
		lightStage.colorRegisters[0] = 1;
		lightStage.colorRegisters[1] = 2;
		lightStage.colorRegisters[2] = 3;
		lightStage.colorRegisters[3] = 1;
		lightRegisters[1] = 1.0f;
		lightRegisters[2] = 0.5f;
		lightRegisters[3] = 0.25f;

		// A lit surface: bump, diffuse (register 1, white) and specular (register 2, black).
		BuildSurfaceMaterial(litMaterial, 1, 2);
		// A black surface: its diffuse and specular colours read register 2 (0).
		BuildSurfaceMaterial(blackMaterial, 2, 2);
		surfaceRegisters[1] = 1.0f;

		space.modelMat[0] = space.modelMat[5] = space.modelMat[10] = space.modelMat[15] = 1.0f;
		std::memcpy(space.modelViewMat, space.modelMat, sizeof(space.modelMat));
		for (int i = 0; i < 36; i++) {
			indexes[i] = i % 4;
		}
		renderBackendCaps_s caps{};
		caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
		R_ClassicInteractionDomain_ResetFrame();
		cvars.Set(r_shadows, "0");
		cvars.Set(r_useShadowMap, "0");
		cvars.Set(r_skipSpecular, "0");
		// Above the renderer's maximum 2: the view's light scale comes down to 2 and over-bright is 1.5.
		cvars.Set(r_lightScale, "3");
	}
	void TearDown() override {
		cvars.Clear();
		R_ClassicInteractionDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		litMaterial.FreeData();
		blackMaterial.FreeData();
		lightMaterial.FreeData();
		tr.backEndMaxLightScale = savedMaxLight;
		tr.frameCount = savedFrameCount;
		globalImages = savedImages;
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
	}
	void BuildSurfaceMaterial(kaMaterial &material, int diffuseRegister, int specularRegister) {
		material.registerCount = 8;
		material.coverage = COVERAGE_OPAQUE;
		MaterialBuilder(material).AddStage(bump.get(), STAGE_BUMP).conditionRegister = 1;
		shaderStage_t &diffuse = MaterialBuilder(material).AddStage(diffuseImage.get(), STAGE_DIFFUSE);
		diffuse.conditionRegister = 1;
		for (int &r : diffuse.colorRegisters) {
			r = diffuseRegister;
		}
		shaderStage_t &specular = MaterialBuilder(material).AddStage(specularImage.get(), STAGE_SPECULAR);
		specular.conditionRegister = 1;
		for (int &r : specular.colorRegisters) {
			r = specularRegister;
		}
	}
	drawSurf_s *Surface(const kaMaterial *material) {
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 4;
		t.verts = verts;
		t.numIndexes = 36;
		t.indexes = indexes;
		t.numIndexesWithoutFrontCaps = 24;
		t.numIndexesWithoutCaps = 18;
		t.shadowVerts = shadowVerts;
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = &t;
		s.entity = &space;
		s.surfMaterial = material;
		s.registers = surfaceRegisters;
		s.clipRect = {2, 3, 40, 50, 0.0f, 1.0f};
		viewSurfaces.push_back(&s);
		return &s;
	}
	viewLight_s &Light(viewDef_s &view) {
		viewLight_s &light = lights.emplace_back();
		light.lightMaterial = &lightMaterial;
		light.registers = lightRegisters;
		light.attenuationImage = falloff.get();
		light.globalOrigin = kaVec3(10, 20, 30);
		for (int i = 0; i < 4; i++) {
			light.projectionPlanes[i] = kaPlane(i == 0, i == 1, i == 2, 0.5f);
		}
		light.next = const_cast<viewLight_s *>(view.lights);
		view.lights = &light;
		return light;
	}
	viewDef_s &View() {
		viewDef_s &view = views.emplace_back();
		view.request.viewID = 1;
		view.world = &worldStandIn;
		view.entities = &space;
		view.viewportRect = {0, 0, 99, 99, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.projectionMat[0] = view.projectionMat[5] = view.projectionMat[10] = view.projectionMat[15] = 1.0f;
		return view;
	}
	// The frame the front end captures for the views, and the material table built from it.
	void Capture(std::initializer_list<viewDef_s *> list) {
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		for (viewDef_s *view : list) {
			view->surfaces = viewSurfaces.data();
			view->surfaceCount = int(viewSurfaces.size());
			ASSERT_TRUE(frame->AddScene(view, false));
			R_ScenePackets_AddDrawView(*frame, view);
		}
		R_MaterialResourceTable_PrepareFrame(*frame);
	}
	const classicInteractionDomainView_s *Prepare(const viewDef_s &view) {
		R_ClassicInteractionDomain_PrepareFrame(*frame);
		return R_ClassicInteractionDomain_FindView(&view);
	}
	std::string Status() const { return R_ClassicInteractionDomain_Stats()->status; }

	ScopedConsoleSystems console;
	PrepareCVars cvars;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaImageManager *savedImages = nullptr;
	float savedMaxLight = 0.0f;
	int savedFrameCount = 0;
	kaImageManager images;
	std::unique_ptr<kaImage> black = LoadedImage("_black"), flat = LoadedImage("_flat"), bump = LoadedImage("textures/p/bump"),
	                         diffuseImage = LoadedImage("textures/p/diffuse"), specularImage = LoadedImage("textures/p/specular"),
	                         projection = LoadedImage("lights/p/projection"), falloff = LoadedImage("lights/p/falloff");
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	kaMaterial lightMaterial, litMaterial, blackMaterial;
	float lightRegisters[8] = {};
	float surfaceRegisters[8] = {};
	std::deque<srfTriangles_s> tris;
	std::deque<drawSurf_s> surfaces;
	std::vector<const drawSurf_s *> viewSurfaces;
	std::deque<viewLight_s> lights;
	std::deque<viewDef_s> views;
	viewEntity_s space;
	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
	glIndex_t indexes[36] = {};
	kaDrawVert verts[4] = {};
	shadowCache_s shadowVerts[8] = {};
};

// One light over a lit local surface and a black global one: the view is ready, the lit surface
// gives one drawn primitive with the stage colour times the light's, and the black one a
// "noopBlack" primitive that still counts, so a claim must report it.
TEST_F(InteractionPrepareTest, AReadyViewHoldsADrawnAndANoopBlackPrimitiveAndOwnershipMustReportBoth) {
	viewDef_s &view = View();
	viewLight_s &light = Light(view);
	light.localInteractions = Surface(&litMaterial);
	light.globalInteractions = Surface(&blackMaterial);
	// The front end gives every lit surface its light's specular texgen coordinates.
	vertCache_s specularTexGen{};
	const_cast<drawSurf_s *>(light.localInteractions)->texGenCoords = &specularTexGen;
	Capture({&view});
	const classicInteractionDomainView_s *v = Prepare(view);
	ASSERT_NE(v, nullptr);
	ASSERT_TRUE(v->head.ready) << ClassicInteractionDomainFailure_Name(v->error.failure) << " detail "
	                           << v->error.detail << " stage " << v->error.stage;
	EXPECT_EQ(Status(), "ready");
	// The surface keeps the packet's geometry reference (vertices, reserved, indexes, reserved) and
	// its instance reference as range starts and ends (instances, then registers).
	const classicInteractionDomainSurface_s *surface = R_ClassicInteractionDomain_ViewSurface(v, 0);
	ASSERT_NE(surface, nullptr);
	EXPECT_EQ(std::vector<int32_t>(surface->geometryFields, surface->geometryFields + 4),
	          (std::vector<int32_t>{4, 0, 36, 0}));
	const int32_t *instance = surface->instanceFields;
	EXPECT_EQ(std::vector<int32_t>(instance + 1, instance + 3), (std::vector<int32_t>{0, instance[0] + 1}));
	EXPECT_EQ(instance[3], litMaterial.GetNumRegisters());
	EXPECT_NE(v->head.hash, 0u);
	EXPECT_NE(R_ClassicInteractionDomain_Stats()->frameHash, 0u);
	EXPECT_EQ(v->numLights, 1);
	EXPECT_EQ(v->numSurfaces, 2);
	EXPECT_EQ(v->drawPrimitives, 1);
	EXPECT_EQ(v->noopPrimitives, 1);
	EXPECT_EQ(R_ClassicInteractionDomain_Stats()->noopPrimitives, 1);
	EXPECT_EQ(v->maxLightValue, 3.0f);
	EXPECT_EQ(v->lightScale, 2.0f);
	EXPECT_EQ(v->overBright, 1.5f);
	const classicInteractionDomainPrimitive_s *drawn = R_ClassicInteractionDomain_ViewPrimitive(v, 0);
	const classicInteractionDomainPrimitive_s *noop = R_ClassicInteractionDomain_ViewPrimitive(v, 1);
	ASSERT_NE(drawn, nullptr);
	ASSERT_NE(noop, nullptr);
	EXPECT_EQ(drawn->disposition, CIDP_DRAW);
	EXPECT_EQ(drawn->receiver, CIDR_LOCAL);
	EXPECT_EQ(drawn->depth, CIDD_EQUAL);
	EXPECT_EQ(noop->disposition, CIDP_NOOP_BLACK);
	EXPECT_EQ(noop->receiver, CIDR_GLOBAL);
	// The light's red, green and blue are scaled by the view's light scale; alpha is not.
	const float expected[4] = {2.0f, 1.0f, 0.5f, 1.0f};
	for (int c = 0; c < 4; c++) {
		EXPECT_EQ(drawn->diffuseColor[c], expected[c]) << c;
		EXPECT_EQ(drawn->specularColor[c], 0.0f) << c;
	}
	auto image = [](classicDomainTextureHandle handle) {
		const classicInteractionDomainTexture_s *entry = R_ClassicInteractionDomain_ResolveTexture(handle);
		return entry != nullptr ? entry->image : nullptr;
	};
	EXPECT_EQ(image(drawn->bumpTexture), bump.get());
	EXPECT_EQ(image(drawn->diffuseTexture), diffuseImage.get());
	EXPECT_EQ(image(drawn->specularTexture), specularImage.get());
	EXPECT_EQ(image(drawn->lightProjectionTexture), projection.get());
	EXPECT_EQ(image(drawn->lightFalloffTexture), falloff.get());

	// Ownership: the external-volume count off by one is a mismatch with detail draw + noop.
	EXPECT_FALSE(R_ClassicInteractionDomain_RecordOwned(&view, CLASSIC_DOMAIN_VULKAN, 1, 1, 0, 0, 0, 1, 0, 0));
	EXPECT_EQ(v->head.state[CLASSIC_DOMAIN_VULKAN], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(v->head.backendFailure[CLASSIC_DOMAIN_VULKAN], CIDF_BACKEND_COVERAGE_MISMATCH);
	EXPECT_EQ(v->head.backendDetail[CLASSIC_DOMAIN_VULKAN], 2);
	EXPECT_EQ(R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN)->mismatches, 1);
	// Leaving out the noop primitive is a mismatch as well; the exact counts own the view once.
	EXPECT_FALSE(R_ClassicInteractionDomain_RecordOwned(&view, CLASSIC_DOMAIN_VULKAN, 1, 1, 0, 0, 0, 0, 0, 0));
	EXPECT_EQ(R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN)->duplicate, 1);
	EXPECT_TRUE(R_ClassicInteractionDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 1, 1, 0, 0, 0, 0, 0, 0));
	EXPECT_TRUE(R_ClassicInteractionDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 1, 1, 0, 0, 0, 0, 0, 0));
	EXPECT_FALSE(R_ClassicInteractionDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 1, 0, 0, 0, 0, 0, 0, 0));
	const classicDomainCoverage_s *gl = R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	EXPECT_EQ(gl->ownedViews, 1);
	EXPECT_EQ(gl->ownedSums[0], 1);
	EXPECT_EQ(gl->ownedSums[1], 1);
	EXPECT_EQ(gl->duplicate, 2);
	EXPECT_EQ(R_ClassicInteractionDomain_BackendCoverageWork(CLASSIC_DOMAIN_GL)->ownedSurfaces, 2);
	// A fallback reported after the view is owned only counts as a duplicate.
	R_ClassicInteractionDomain_RecordBackendFallback(&view, CLASSIC_DOMAIN_GL, CIDF_BACKEND_REJECTED, 0);
	EXPECT_EQ(gl->duplicate, 3);
	EXPECT_EQ(gl->fallbackViews, 0);
	EXPECT_FALSE(R_ClassicInteractionDomain_RecordOwned(&view, 2, 1, 1, 0, 0, 0, 0, 0, 0));
}

// What fails every view, and what fails the view the packets do not meet.
TEST_F(InteractionPrepareTest, GatesAndPacketsThatDoNotMeetTheWalkFailTheViewWithTheirReason) {
	struct Case {
		const char *what;
		const char *cvar, *value;
		int unlinkAfterCapture; // 0 none, 1 the global chain (a packet is left over), 2 chains added after
		int failure, detail;
		bool badLightMatrix = false; // the light stage's texture matrix names a register past its count
	};
	const Case cases[] = {
	    {"r_skipInteractions 1", "r_skipInteractions", "1", 0, CIDF_UNSUPPORTED_STATE, 1},
	    {"r_showShadows 2", "r_showShadows", "2", 0, CIDF_UNSUPPORTED_STATE, 2},
	    {"r_useSimpleInteraction", "r_useSimpleInteraction", "1", 0, CIDF_ALTERNATE_INTERACTION_PROGRAM, 0},
	    {"a packet left over after the walk", nullptr, nullptr, 1, CIDF_SOURCE_PACKET_MISMATCH, 1},
	    {"lights but no interaction packets", nullptr, nullptr, 2, CIDF_SOURCE_PACKET_MISMATCH, 0},
	    {"a light texture matrix past the registers", nullptr, nullptr, 0, CIDF_REGISTER_OUT_OF_RANGE, 9, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		PrepareCVars scope;
		if (c.cvar != nullptr) {
			scope.Set(*cvarSystem->Find(c.cvar), c.value);
		}
		views.clear();
		lights.clear();
		viewSurfaces.clear();
		shaderStage_t &lightStage = lightMaterial.stages[0];
		lightStage.texture.hasMatrix = c.badLightMatrix;
		const int32_t matrix[2][3] = {{1, 0, 9}, {0, 1, 0}};
		std::memcpy(lightStage.texture.matrix, matrix, sizeof(matrix));
		viewDef_s &view = View();
		viewLight_s &light = Light(view);
		drawSurf_s *local = Surface(&litMaterial);
		drawSurf_s *global = Surface(&litMaterial);
		if (c.unlinkAfterCapture != 2) {
			light.localInteractions = local;
			light.globalInteractions = global;
		}
		Capture({&view});
		if (c.unlinkAfterCapture == 1) {
			light.globalInteractions = nullptr;
		} else if (c.unlinkAfterCapture == 2) {
			light.localInteractions = local;
		}
		const classicInteractionDomainView_s *v = Prepare(view);
		ASSERT_NE(v, nullptr);
		EXPECT_FALSE(v->head.ready);
		EXPECT_EQ(v->error.failure, c.failure) << ClassicInteractionDomainFailure_Name(v->error.failure);
		EXPECT_EQ(v->error.detail, c.detail);
		EXPECT_EQ(v->head.failure, c.failure);
		EXPECT_EQ(v->head.hash, 0u);
		EXPECT_EQ(v->firstLight, -1);
		EXPECT_EQ(v->numPrimitives, 0);
		EXPECT_EQ(Status(), "fallback");
		EXPECT_EQ(R_ClassicInteractionDomain_Stats()->failures[c.failure], 1);
		EXPECT_FALSE(R_ClassicInteractionDomain_Stats()->head.valid);
		// A claim of a failed view falls back with the view's reason.
		EXPECT_FALSE(R_ClassicInteractionDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 0, 0, 0, 0, 0, 0, 0, 0));
		EXPECT_EQ(v->head.backendFailure[CLASSIC_DOMAIN_GL], CIDF_BACKEND_NOT_READY);
		EXPECT_EQ(v->head.backendDetail[CLASSIC_DOMAIN_GL], c.failure);
	}
}

// r_useExternalShadows keeps to 0..2, so its gate for other values is never met through the cvar:
// 3 reads as 2 and the view prepares.
TEST_F(InteractionPrepareTest, RUseExternalShadowsThreeReadsAsTwoAndTheViewPrepares) {
	cvars.Set(r_useExternalShadows, "3");
	ASSERT_EQ(r_useExternalShadows.GetInteger(), 2);
	viewDef_s &view = View();
	Light(view).localInteractions = Surface(&litMaterial);
	Capture({&view});
	const classicInteractionDomainView_s *v = Prepare(view);
	ASSERT_NE(v, nullptr);
	EXPECT_TRUE(v->head.ready) << ClassicInteractionDomainFailure_Name(v->error.failure);
}

// A failed view gives back everything it took: the pools hold what the ready view before it left.
TEST_F(InteractionPrepareTest, AFailedViewLeavesThePoolCountsOfItsCheckpoint) {
	viewDef_s &first = View();
	viewLight_s &firstLight = Light(first);
	firstLight.localInteractions = Surface(&litMaterial);
	viewDef_s &second = View();
	viewLight_s &secondLight = Light(second);
	secondLight.localInteractions = Surface(&litMaterial);
	secondLight.globalInteractions = Surface(&blackMaterial);
	Capture({&first, &second});
	secondLight.globalInteractions = nullptr; // its packet is left over

	R_ClassicInteractionDomain_PrepareFrame(*frame);
	const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	const classicInteractionDomainView_s *a = R_ClassicInteractionDomain_FindView(&first);
	const classicInteractionDomainView_s *b = R_ClassicInteractionDomain_FindView(&second);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_TRUE(a->head.ready);
	EXPECT_FALSE(b->head.ready);
	EXPECT_EQ(b->error.failure, CIDF_SOURCE_PACKET_MISMATCH);
	EXPECT_EQ(state.numLights, a->numLights);
	EXPECT_EQ(state.numSurfaces, a->numSurfaces);
	EXPECT_EQ(state.numPrimitives, a->numPrimitives);
	EXPECT_EQ(Status(), "mixed-view-fallback");
	EXPECT_EQ(R_ClassicInteractionDomain_Stats()->readyViews, 1);
	EXPECT_EQ(R_ClassicInteractionDomain_Stats()->fallbackViews, 1);
	// The ready view's images are still the table's; a stale lookup cache would hand the failed
	// view's entries out again.
	const classicInteractionDomainPrimitive_s *p = R_ClassicInteractionDomain_ViewPrimitive(a, 0);
	ASSERT_NE(p, nullptr);
	ASSERT_NE(R_ClassicInteractionDomain_ResolveTexture(p->bumpTexture), nullptr);
	classicDomainTextureHandle again = 0;
	ASSERT_TRUE(R_ClassicInteractionDomain_AddTexture(bump.get(), &again, nullptr, 0));
	EXPECT_EQ(again, p->bumpTexture);
}

// A scene without an interaction pass is not considered: nothing fails and the status stays empty.
TEST_F(InteractionPrepareTest, ASceneWithoutAnInteractionPassIsNotConsidered) {
	viewDef_s &view = View();
	frame->Clear();
	ASSERT_TRUE(frame->AddScene(&view, false));
	ASSERT_TRUE(frame->AddPass(RPC_DEPTH, true, false));
	frame->FinishScene();
	R_MaterialResourceTable_PrepareFrame(*frame);
	EXPECT_EQ(Prepare(view), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_Stats()->consideredViews, 0);
	EXPECT_EQ(R_ClassicInteractionDomain_Stats()->scenes, 1);
	EXPECT_EQ(Status(), "empty");
	// A report for a view without a record is untracked.
	R_ClassicInteractionDomain_RecordBackendFallback(&view, CLASSIC_DOMAIN_GL, CIDF_BACKEND_NOT_READY, 0);
	EXPECT_EQ(R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->untracked, 1);
}

// The self-test passes over a prepared frame and leaves it as it found it: the views, their
// records, the statistics and the texture table still answer as before.
TEST_F(InteractionPrepareTest, TheSelfTestPassesAndLeavesAPreparedFrameAsItFoundIt) {
	viewDef_s &view = View();
	viewLight_s &light = Light(view);
	light.localInteractions = Surface(&litMaterial);
	light.globalInteractions = Surface(&blackMaterial);
	Capture({&view});
	const classicInteractionDomainView_s *v = Prepare(view);
	ASSERT_NE(v, nullptr);
	ASSERT_TRUE(v->head.ready);
	ASSERT_TRUE(R_ClassicInteractionDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 1, 1, 0, 0, 0, 0, 0, 0));
	const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	const classicInteractionDomainStats_s stats = state.stats;
	const classicInteractionDomainView_s record = *v;
	const classicInteractionDomainPrimitive_s primitive = state.primitives[0];
	const int counts[8] = {state.numViews,        state.numLights,        state.numSurfaces,
	                       state.numPrimitives,   state.numShadowCasters, state.numShadowAlphaStages,
	                       state.numShadowMapPasses, state.textures.numEntries};
	const uint32_t generation = state.textures.generation;

	EXPECT_TRUE(RendererClassicInteractionDomain_RunSelfTest());

	EXPECT_EQ(std::memcmp(&stats, &state.stats, sizeof(stats)), 0);
	EXPECT_EQ(std::memcmp(&record, v, sizeof(record)), 0);
	EXPECT_EQ(std::memcmp(&primitive, &state.primitives[0], sizeof(primitive)), 0);
	const int after[8] = {state.numViews,        state.numLights,        state.numSurfaces,
	                      state.numPrimitives,   state.numShadowCasters, state.numShadowAlphaStages,
	                      state.numShadowMapPasses, state.textures.numEntries};
	EXPECT_EQ(std::memcmp(counts, after, sizeof(counts)), 0);
	EXPECT_EQ(state.textures.generation, generation);
	EXPECT_EQ(R_ClassicInteractionDomain_FindView(&view), v);
	EXPECT_NE(R_ClassicInteractionDomain_ResolveTexture(primitive.bumpTexture), nullptr);
	classicDomainTextureHandle again = 0;
	ASSERT_TRUE(R_ClassicInteractionDomain_AddTexture(bump.get(), &again, nullptr, 0));
	EXPECT_EQ(again, primitive.bumpTexture);
	EXPECT_EQ(state.textures.numEntries, counts[7]);
}

// Shadows: stencil volumes of both chains, then a point light's maps with r_useShadowMap 1. The
// view is ready with its casters, its shadow mode and its passes, and a claim must report them.
TEST_F(InteractionPrepareTest, AViewWithStencilOrMappedShadowsIsReadyAndItsClaimCountsTheShadowWork) {
	kaMaterial casterMaterial;
	casterMaterial.coverage = COVERAGE_OPAQUE;
	casterMaterial.registerCount = 8;
	MaterialBuilder(casterMaterial).AddStage();
	struct Case {
		const char *what;
		bool maps;
		int casters, volumes, passes;
		classicInteractionDomainShadowMode_t mode;
	};
	const Case cases[] = {
	    {"stencil volumes", false, 3, 3, 0, CIDS_STENCIL},
	    {"point maps alone", true, 4, 0, 2, CIDS_POINT},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		PrepareCVars scope;
		scope.Set(r_shadows, "1");
		scope.Set(r_useShadowMap, c.maps ? "1" : "0");
		scope.Set(r_shadowMapPointLights, "1");
		scope.Set(r_useExternalShadows, "0");
		views.clear();
		lights.clear();
		viewSurfaces.clear();
		viewDef_s &view = View();
		viewLight_s &light = Light(view);
		light.isPoint = true;
		light.radius = kaVec3(200, 200, 200);
		light.localInteractions = Surface(&litMaterial);
		light.globalInteractions = Surface(&blackMaterial);
		drawSurf_s *a = Surface(nullptr);
		drawSurf_s *b = Surface(nullptr);
		a->nextInChain = b;
		light.globalShadows = a;
		light.localShadows = Surface(nullptr);
		if (c.maps) {
			light.dynamicGlobalCasters = Surface(&casterMaterial);
		}
		Capture({&view});
		const classicInteractionDomainView_s *v = Prepare(view);
		ASSERT_NE(v, nullptr);
		ASSERT_TRUE(v->head.ready) << ClassicInteractionDomainFailure_Name(v->error.failure) << " detail "
		                           << v->error.detail << " light " << v->error.light;
		EXPECT_EQ(v->numShadowCasters, c.casters);
		EXPECT_EQ(v->shadowVolumes, c.volumes);
		EXPECT_EQ(v->numShadowMapPasses, c.passes);
		EXPECT_EQ(v->shadowMode, c.mode);
		EXPECT_EQ(v->shadowedLights, 1);
		int32_t counts[CLASSIC_INTERACTION_NUM_CLAIM_COUNTS];
		R_ClassicInteractionDomain_ViewClaimCounts(v, counts);
		EXPECT_FALSE(R_ClassicInteractionDomain_RecordOwned(&view, CLASSIC_DOMAIN_VULKAN, counts[0], counts[1],
		                                                    counts[2], counts[3], counts[4] + 1, counts[5], counts[6],
		                                                    counts[7]));
		EXPECT_TRUE(R_ClassicInteractionDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, counts[0], counts[1], counts[2],
		                                                   counts[3], counts[4], counts[5], counts[6], counts[7]));
		EXPECT_EQ(R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->ownedSums[4], c.volumes);
	}
	casterMaterial.FreeData();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
