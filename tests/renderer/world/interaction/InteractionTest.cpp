// Interactions in a render world: creation, the table and its freed-light mend, the frustum and the
// scissor, "showInteractionMemory", and what AddActiveInteraction links into a view light.

#include <cmath>
#include <deque>
#include <memory>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/DemoMapModels.h"
#include "support/FakeRenderModels.h"
#include "engine/common/Exception.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/math/simd/SIMD_Generic.h"
#include "lib/text/CmdArgs.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/shadows/ShadowMapCasterServices.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/interaction/Interaction.h"
#include "renderer/world/interaction/IntersectionScissor.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewLights.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/ShadowMapLiveCasterFrame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace renderViewTest;

std::string ErrorOf(const std::function<void()> &call) {
	try {
		call();
	} catch (const kaException &error) {
		return error.GetError();
	}
	return "";
}

// Names for the test's materials, as their declarations would give them.
std::deque<kaDeclLocal> &MaterialRecords() {
	static std::deque<kaDeclLocal> records;
	return records;
}

// A lit, opaque, shadow-casting material: one diffuse stage.
void MakeLitMaterial(kaMaterial &material, int flags = 0) {
	MaterialRecords().emplace_back();
	MaterialRecords().back().name = "textures/test/lit";
	material.base = &MaterialRecords().back();
	material.registerCount = EXP_REG_NUM_PREDEFINED;
	MaterialBuilder(material).AddStage(nullptr, STAGE_DIFFUSE);
	MaterialBuilder(material).Flags(flags).Coverage(COVERAGE_OPAQUE);
}

// Every material name finds the one lit material, as the demo's walls and floors are.
class LitDecls : public NullDeclManager {
public:
	LitDecls() {
		MakeLitMaterial(material);
		// The demo figure's cloth is two-sided and lit: generated back sides, and no shadows, so
		// each side is lit whichever way it faces.
		MakeLitMaterial(backSided, MTL_NO_SHADOWS);
		backSided.shouldCreateBackSides = true;
		// The arch in the second doorway is lit and, as the demo's material says, casts no shadow.
		MakeLitMaterial(unshadowed, MTL_NO_SHADOWS);
	}
	~LitDecls() override {
		material.FreeData();
		backSided.FreeData();
		unshadowed.FreeData();
	}
	const kaMaterial *FindMaterial(const char *name, bool) override {
		if (std::strstr(name, "figure_cloth") != nullptr) {
			return &backSided;
		}
		return std::strcmp(name, "textures/demo/arch") == 0 ? &unshadowed : &material;
	}
	kaMaterial material;
	kaMaterial backSided;
	kaMaterial unshadowed;
};

// A closed box of twelve triangles with its silhouette edges.
srfTriangles_s *BoxSurface(const kaBounds &b) {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, 8);
	tri->numVerts = 8;
	for (int i = 0; i < 8; i++) {
		tri->verts[i].Clear();
		tri->verts[i].xyz = kaVec3(b[(i & 1)].x, b[(i >> 1) & 1].y, b[(i >> 2) & 1].z);
	}
	static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
	R_AllocStaticTriSurfIndexes(tri, 36);
	tri->numIndexes = 36;
	for (int f = 0; f < 6; f++) {
		const int *q = faces[f];
		const int idx[6] = {q[0], q[1], q[2], q[0], q[2], q[3]};
		for (int k = 0; k < 6; k++) {
			tri->indexes[f * 6 + k] = idx[k];
		}
	}
	R_BoundTriSurf(tri);
	R_CleanupTriangles(tri, false, true, false);
	return tri;
}

renderLight_s PointLight(const kaVec3 &origin, float radius, const kaMaterial *material) {
	renderLight_s rl;
	std::memset(&rl, 0, sizeof(rl));
	rl.axis.Identity();
	rl.origin = origin;
	rl.isPointLight = true;
	rl.lightRadius = kaVec3(radius, radius, radius);
	rl.lightMaterial = material;
	rl.materialParms[0] = 1.0f;
	rl.detailLevel = 10.0f;
	return rl;
}

kaMat3 Facing(float yawDegrees) {
	const float y = yawDegrees * 0.017453292f;
	const kaVec3 f(std::cos(y), std::sin(y), 0.0f);
	const kaVec3 l(-std::sin(y), std::cos(y), 0.0f);
	return kaMat3(f, l, f.Cross(l));
}

const kaVec3 playerEye(128, 256, 40 + 68);

class InteractionWorldTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		declManager = &litDecls;
		savedConfig = glConfig;
		glConfig.windowWidth = 640;
		glConfig.windowHeight = 480;
		MaterialRecords().emplace_back();
		MaterialRecords().back().name = "lights/test";
		lightMaterial.base = &MaterialRecords().back();
		lightMaterial.registerCount = EXP_REG_NUM_PREDEFINED;
		shaderStage_t &stage = MaterialBuilder(lightMaterial).AddStage();
		stage.conditionRegister = 1;
		for (int &reg : stage.colorRegisters) {
			reg = 1;
		}
		r_skipSpecular.SetBool(true);
		r_standInObserver = [](const char *name) { standIns.insert(name); };
		standIns.clear();
	}
	void TearDown() override {
		r_standInObserver = nullptr;
		r_skipSpecular.SetBool(false);
		// The models go while the geometry hooks that give their caches back are still installed.
		world.FreeDefs();
		for (kaRenderModel *model : ownModels) {
			localModelManager.RemoveModel(model);
			delete model;
		}
		demoModels.reset();
		declManager = &decls;
		glConfig = savedConfig;
		RenderViewFixture::TearDown();
		lightMaterial.FreeData();
	}

	void LoadDemo() {
		files.AddFile("maps/demo.proc",
		              ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc"), 1);
		ASSERT_TRUE(world.InitFromMap("maps/demo")) << Common().Output();
		tr.primaryWorld = &world;
	}
	void AddDemoLights() {
		for (const kaVec3 &origin : {kaVec3(256, 256, 224), kaVec3(768, 256, 224), kaVec3(1280, 256, 224)}) {
			renderLight_s rl = PointLight(origin, 384, &lightMaterial);
			rl.lightRadius = kaVec3(384, 384, 256);
			world.AddLightDef(&rl);
		}
	}
	// The map's model entities as the game module places them: the crates, which load as the
	// default cube in the lit material, the beam, the figures, the terrain, the pool, the torch and
	// the pillar.
	void AddDemoModels() {
		demoModels = std::make_unique<ScopedModelRegistry>(&litDecls.material);
		ASSERT_EQ(AddDemoMapModels(files, world, *demoModels).size(), 11u);
	}
	void MakeTable() {
		const bool wasInitialized = glConfig.isInitialized;
		glConfig.isInitialized = true;
		world.GenerateAllInteractions();
		glConfig.isInitialized = wasInitialized;
	}
	viewDef_s *Flow(const kaVec3 &eye, float yaw) {
		viewDef_s *view = NewView(eye, Facing(yaw), 90.0f, 73.74f);
		tr.viewCount++;
		RenderUpToVisibility(view);
		return view;
	}
	// A static model of the given surfaces, each a box with its own material.
	kaRenderModel *Model(const char *name, const std::vector<std::pair<kaBounds, const kaMaterial *>> &parts) {
		kaRenderModelStatic *model = new kaRenderModelStatic();
		model->InitEmpty(name);
		int id = 0;
		for (const auto &part : parts) {
			model->AddSurface({id++, part.second, BoxSurface(part.first)});
		}
		BoundModelAsTheWorldDoes(model);
		localModelManager.AddModel(model);
		ownModels.push_back(model);
		return model;
	}
	int Entity(kaRenderModel *model, const kaVec3 &origin) {
		renderEntity_s re;
		std::memset(&re, 0, sizeof(re));
		re.hModel = model;
		re.axis.Identity();
		re.origin = origin;
		return world.AddEntityDef(&re);
	}
	std::string Memory() {
		Common().Clear();
		R_ShowInteractionMemory_f(kaCmdArgs());
		return Common().Output();
	}

	static std::set<std::string> standIns;
	glDeviceConfig_s savedConfig;
	LitDecls litDecls;
	kaMaterial lightMaterial;
	std::vector<kaRenderModel *> ownModels;
	std::unique_ptr<ScopedModelRegistry> demoModels;
};
std::set<std::string> InteractionWorldTest::standIns;

// The player's first view of the demo, with the map's lights and model entities: every interaction
// the client reports, with its surfaces. Each light meets the area entities and the model entities
// of the areas it reaches; the interactions of those its planes cull are empty. The client's preset
// on a software renderer turns shadows off, so the models are finished without silhouette edges
// and cast no shadow volumes.
TEST_F(InteractionWorldTest, TheDemoViewCreatesItsInteractionsAndTheMemoryReportCountsThem) {
	ScopedCVar noShadows(r_shadows, "0");
	LoadDemo();
	AddDemoLights();
	AddDemoModels();
	MakeTable();
	for (int frame = 0; frame < 3; frame++) {
		tr.frameCount++;
		Flow(playerEye, 0.0f);
	}
	const std::string report = Memory();
	// The MD5 crate, the packed crate and the terrain behind the eye are never in a view, so their
	// light's interactions with them wait. The pool's grid touches the reach of the outer rooms' lights,
	// whose planes cull it, and is lit by the middle room's.
	EXPECT_NE(report.find("14 entities with 31 total interactions totalling "), std::string::npos) << report;
	EXPECT_NE(report.find("3 deferred interactions, 13 empty interactions\n"), std::string::npos) << report;
	// The same view in velmor-client reports these totals (tests/apps).
	EXPECT_NE(report.find(" 3006 indexes  1090 verts in    36 light tris\n"), std::string::npos) << report;
	EXPECT_NE(report.find("    0 indexes     0 verts in     0 shadow tris\n"), std::string::npos) << report;
	// The packed figure in view, posed from its default pose, is lit by the east room's light.
	int litFigureSurfaces = 0;
	for (int e = 0; e < world.entityDefs.Num(); e++) {
		const kaRenderEntityLocal *def = world.entityDefs[e];
		if (def == nullptr || def->parms.hModel == nullptr ||
		    std::strcmp(def->parms.hModel->Name(), "models/demo/figure_packed.md5r") != 0) {
			continue;
		}
		for (const kaInteraction *inter = def->firstInteraction; inter != nullptr; inter = inter->entityNext) {
			for (int i = 0; i < inter->numSurfaces; i++) {
				const srfTriangles_s *lit = inter->surfaces[i].lightTris;
				if (lit != nullptr && lit != LIGHT_TRIS_DEFERRED && lit->numIndexes > 0 &&
				    inter->lightDef->parms.origin == kaVec3(1280, 256, 224)) {
					litFigureSurfaces++;
				}
			}
		}
	}
	EXPECT_GT(litFigureSurfaces, 0);
}

// The interaction domain's stencil walk over the demo view's frame as the front end captures it:
// the three lights' global and local shadow chains, walked from one cursor, consume the stencil
// pass's packets one for one, and every volume the models cast is recorded.
TEST_F(InteractionWorldTest, TheDomainsStencilWalkTakesTheDemoViewsShadowPacketsOneForOne) {
	ScopedCVar shadows(r_shadows, "1");
	ScopedCVar maps(r_useShadowMap, "0");
	LoadDemo();
	AddDemoLights();
	AddDemoModels();
	MakeTable();
	tr.frameCount++;
	const viewDef_s *view = Flow(playerEye, 0.0f);
	auto frame = std::make_unique<kaScenePacketFrame>();
	frame->Clear();
	ASSERT_TRUE(frame->AddScene(view, false));
	R_ScenePackets_AddDrawView(*frame, view);
	int pass = -1;
	for (int i = 0; i < frame->NumPasses(); i++) {
		pass = frame->Pass(i).category == RPC_STENCIL_SHADOW ? i : pass;
	}
	ASSERT_GE(pass, 0);
	int cursor = frame->Pass(pass).firstDrawPacket;
	const int end = cursor + frame->Pass(pass).drawPacketCount;

	R_ClassicInteractionDomain_ResetFrame();
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	classicInteractionDomainView_s &domainView = state.views[state.numViews++];
	R_ClassicInteractionDomain_InitView(&domainView, view, 0);
	int ordinal = 0, volumes = 0, shadowedLights = 0;
	for (const viewLight_s *vl = view->lights; vl != nullptr; vl = vl->next, ordinal++) {
		classicInteractionDomainLight_s &light = state.lights[state.numLights++];
		R_ClassicInteractionDomain_InitLight(&light, vl, ordinal);
		for (int chain = 0; chain < 2; chain++) {
			classicInteractionBuildError_s error;
			R_ClassicInteractionDomain_ClearError(&error);
			ASSERT_TRUE(R_ClassicInteractionDomain_PrepareStencilShadowChain(
				frame.get(), &domainView, &light, chain == 0 ? vl->globalShadows : vl->localShadows, chain + 1, chain,
				RPC_STENCIL_SHADOW, pass, &cursor, end, 0, &error))
				<< "light " << ordinal << " chain " << chain << ": " << ClassicInteractionDomainFailure_Name(error.failure)
				<< " detail " << error.detail << " packet " << error.drawPacket;
		}
		volumes += light.shadowVolumes;
		shadowedLights += light.shadowCasters > 0 ? 1 : 0;
	}
	EXPECT_EQ(ordinal, 3);
	EXPECT_EQ(cursor, end);
	EXPECT_EQ(state.numShadowCasters, end - frame->Pass(pass).firstDrawPacket);
	EXPECT_EQ(shadowedLights, 3);
	// The models in view cast eleven volumes; six of them the eye is outside of.
	EXPECT_EQ(state.numShadowCasters, 11);
	EXPECT_EQ(volumes, 11);
	EXPECT_EQ(state.lights[0].externalVolumes + state.lights[1].externalVolumes + state.lights[2].externalVolumes, 6);
	for (int i = 0; i < state.numShadowCasters; i++) {
		const classicInteractionDomainShadowCaster_s &c = state.shadowCasters[i];
		EXPECT_EQ(c.drawPacket, frame->Pass(pass).firstDrawPacket + i);
		EXPECT_EQ(c.noVolume, c.shadowIndexes < 1 ? 1 : 0);
		EXPECT_LE(c.shadowIndexes, c.numIndexes);
	}
}

TEST_F(InteractionWorldTest, AnInteractionNeverAddedStaysNotCreatedAndIsReportedDeferred) {
	LoadDemo();
	kaRenderModel *box = Model("box", {{kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), &litDecls.material}});
	const int e = Entity(box, kaVec3(200, 256, 64));
	renderLight_s rl = PointLight(kaVec3(256, 256, 100), 200, &lightMaterial);
	const int l = world.AddLightDef(&rl);
	kaInteraction *inter = kaInteraction::AllocAndLink(world.entityDefs[e], world.lightDefs[l]);
	EXPECT_EQ(inter->numSurfaces, -1);
	const std::string report = Memory();
	EXPECT_NE(report.find("1 deferred interactions, 0 empty interactions"), std::string::npos) << report;
	EXPECT_NE(report.find("0 indexes     0 verts in     0 light tris"), std::string::npos) << report;
}

TEST_F(InteractionWorldTest, AFreedEntitysTableSlotIsReusedAndAStillSetSlotIsAnError) {
	LoadDemo();
	kaRenderModel *box = Model("box", {{kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), &litDecls.material}});
	const int e = Entity(box, kaVec3(200, 256, 64));
	renderLight_s rl = PointLight(kaVec3(256, 256, 100), 200, &lightMaterial);
	const int l = world.AddLightDef(&rl);
	MakeTable();
	kaInteraction *first = kaInteraction::AllocAndLink(world.entityDefs[e], world.lightDefs[l]);
	kaInteraction **slot = &world.interactionTable[l * world.interactionTableWidth + e];
	EXPECT_EQ(*slot, first);
	EXPECT_EQ(ErrorOf([&] { kaInteraction::AllocAndLink(world.entityDefs[e], world.lightDefs[l]); }),
	          "kaInteraction::AllocAndLink: non NULL table entry");
	world.FreeEntityDef(e);
	EXPECT_EQ(*slot, nullptr);
	const int again = Entity(box, kaVec3(200, 256, 64));
	ASSERT_EQ(again, e);
	kaInteraction *second = kaInteraction::AllocAndLink(world.entityDefs[again], world.lightDefs[l]);
	EXPECT_EQ(*slot, second);
}

// A light freed while its frame is in flight, and a new light given its handle in the same frame.
TEST_F(InteractionWorldTest, ALightFreedInFlightLeavesTheTableToTheLightTakingItsHandle) {
	LoadDemo();
	kaRenderModel *box = Model("box", {{kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), &litDecls.material}});
	const int e = Entity(box, kaVec3(200, 256, 64));
	renderLight_s rl = PointLight(kaVec3(256, 256, 100), 200, &lightMaterial);
	const int l = world.AddLightDef(&rl);
	MakeTable();
	kaRenderLightLocal *old = world.lightDefs[l];
	kaInteraction *oldInter = kaInteraction::AllocAndLink(world.entityDefs[e], old);
	old->lastViewFrame = tr.frameCount; // a view of this frame used it
	world.FreeLightDef(l);
	ASSERT_EQ(world.deferredLightDefs.Num(), 1);
	EXPECT_EQ(old->firstInteraction, oldInter); // still linked for the frame in flight
	EXPECT_EQ(world.interactionTable[l * world.interactionTableWidth + e], nullptr);

	const int reused = world.AddLightDef(&rl);
	ASSERT_EQ(reused, l);
	kaInteraction *fresh = nullptr;
	EXPECT_EQ(ErrorOf([&] { fresh = kaInteraction::AllocAndLink(world.entityDefs[e], world.lightDefs[reused]); }), "");
	EXPECT_EQ(world.interactionTable[l * world.interactionTableWidth + e], fresh);
	EXPECT_EQ(ErrorOf([&] { world.FreeDeferredLightDefs(); }), "");
	EXPECT_EQ(world.interactionTable[l * world.interactionTableWidth + e], fresh);
	EXPECT_EQ(world.entityDefs[e]->firstInteraction, fresh);
	EXPECT_EQ(fresh->entityNext, nullptr);
}

TEST_F(InteractionWorldTest, ASurfaceOfAnotherSpectrumGetsNeitherLightNorShadow) {
	LoadDemo();
	kaMaterial other;
	MakeLitMaterial(other);
	other.spectrum = 3;
	kaRenderModel *box = Model("spectral", {{kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), &other},
	                                        {kaBounds(kaVec3(20, -8, -8), kaVec3(36, 8, 8)), &litDecls.material}});
	const int e = Entity(box, kaVec3(200, 256, 64));
	renderLight_s rl = PointLight(kaVec3(256, 256, 100), 200, &lightMaterial);
	const int l = world.AddLightDef(&rl);
	kaInteraction *inter = kaInteraction::AllocAndLink(world.entityDefs[e], world.lightDefs[l]);
	box->Surface(0)->geometry->viewCount = tr.viewCount;
	box->Surface(1)->geometry->viewCount = tr.viewCount;
	inter->CreateInteraction(box);
	ASSERT_EQ(inter->numSurfaces, 2);
	EXPECT_EQ(inter->surfaces[0].lightTris, nullptr);
	EXPECT_EQ(inter->surfaces[0].shadowTris, nullptr);
	EXPECT_NE(inter->surfaces[1].lightTris, nullptr);
	EXPECT_NE(inter->surfaces[1].shadowTris, nullptr);
	EXPECT_GT(inter->MemoryUsed(), 0);

	// Alone it makes nothing, so the interaction is empty and sits at the tail.
	kaRenderModel *lone = Model("lone", {{kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), &other}});
	const int e2 = Entity(lone, kaVec3(200, 200, 64));
	kaInteraction *empty = kaInteraction::AllocAndLink(world.entityDefs[e2], world.lightDefs[l]);
	empty->CreateInteraction(lone);
	EXPECT_EQ(empty->numSurfaces, 0);
	EXPECT_EQ(empty->surfaces, nullptr);
	EXPECT_EQ(world.lightDefs[l]->lastInteraction, empty);
	world.FreeEntityDef(e);
	world.FreeEntityDef(e2);
	other.FreeData();
}

// Mode 0 volumes may be substituted by the renderer's fast path, which mode 1 never asks.
int fastShadowAsks = 0;
bool CountFastShadow(const kaRenderEntityLocal *, const srfTriangles_s *, const kaRenderLightLocal *, srfCullInfo_t *,
                     srfTriangles_s **) {
	fastShadowAsks++;
	return false;
}

TEST_F(InteractionWorldTest, ModelsWiderThan3000UnitsBuildTheirVolumesInModeOne) {
	LoadDemo();
	renderLight_s rl = PointLight(kaVec3(0, 256, 100), 4000, &lightMaterial);
	const int l = world.AddLightDef(&rl);
	renderGeoHooks_s *hooks = RenderGeo_GetHooks();
	const auto saved = hooks->tryFastShadow;
	hooks->tryFastShadow = CountFastShadow;
	for (const float halfWidth : {1400.0f, 1600.0f}) {
		kaRenderModel *slab = Model("slab", {{kaBounds(kaVec3(-halfWidth, -8, -8), kaVec3(halfWidth, 8, 8)), &litDecls.material}});
		const int e = Entity(slab, kaVec3(0, 256, 64));
		kaInteraction *inter = kaInteraction::AllocAndLink(world.entityDefs[e], world.lightDefs[l]);
		fastShadowAsks = 0;
		inter->CreateInteraction(slab);
		ASSERT_EQ(inter->numSurfaces, 1) << halfWidth;
		EXPECT_NE(inter->surfaces[0].shadowTris, nullptr) << halfWidth;
		EXPECT_EQ(fastShadowAsks, halfWidth * 2 > 3000.0f ? 0 : 1) << halfWidth;
		world.FreeEntityDef(e);
	}
	hooks->tryFastShadow = saved;
}

TEST_F(InteractionWorldTest, TheScissorFollowsTheInteractionScissorSetting) {
	LoadDemo();
	AddDemoLights();
	MakeTable();
	const viewDef_s *view = Flow(playerEye, 0.0f);
	const viewLight_s *vl = view->lights;
	ASSERT_NE(vl, nullptr);
	kaRenderLightLocal *light = const_cast<kaRenderLightLocal *>(vl->def);
	kaInteraction *inter = light->firstInteraction;
	ASSERT_NE(inter, nullptr);
	inter->frustumState = 0;
	{
		ScopedCVar off(r_useInteractionScissors, "0");
		EXPECT_TRUE(inter->CalcInteractionScissorRectangle(view->viewVolume).Equals(vl->clipRect));
	}
	{
		ScopedCVar polytope(r_useInteractionScissors, "-1");
		// The polytope scissor is asked even before the frustum is valid.
		const kaScreenRect got = inter->CalcInteractionScissorRectangle(view->viewVolume);
		EXPECT_TRUE(got.Equals(R_CalcIntersectionScissor(inter->lightDef, inter->entityDef, tr.viewDef)));
		EXPECT_EQ(inter->frustumState, 0);
	}
	{
		// Before the frustum is known the light's scissor is all there is.
		ScopedCVar on(r_useInteractionScissors, "1");
		EXPECT_TRUE(inter->CalcInteractionScissorRectangle(view->viewVolume).Equals(vl->clipRect));
		EXPECT_FALSE(inter->CullInteractionByViewFrustum(view->viewVolume));
		EXPECT_EQ(inter->frustumState, 2);
		kaScreenRect rect = inter->CalcInteractionScissorRectangle(view->viewVolume);
		kaScreenRect inside = rect;
		inside.Intersect(vl->clipRect);
		EXPECT_TRUE(inside.Equals(rect));
	}
	{
		ScopedCVar areas(r_useInteractionScissors, "2");
		inter->CalcInteractionScissorRectangle(view->viewVolume);
		EXPECT_EQ(inter->frustumState, 3);
		EXPECT_NE(inter->frustumAreas, nullptr);
	}
	// Freeing the surfaces keeps what was learnt of the frustum.
	inter->FreeSurfaces();
	EXPECT_EQ(inter->frustumState, 3);
}

} // namespace

namespace {

// Which of a view light's chains hold a surface of the entity, by surface.
struct chainName_t {
	const char *name;
	const drawSurf_s *viewLight_s::*chain;
};
const chainName_t chainNames[] = {
    {"GS", &viewLight_s::globalShadows},          {"LI", &viewLight_s::localInteractions},
    {"LS", &viewLight_s::localShadows},           {"GF", &viewLight_s::globalFallbackShadows},
    {"LF", &viewLight_s::localFallbackShadows},   {"GI", &viewLight_s::globalInteractions},
    {"SLC", &viewLight_s::staticLocalCasters},    {"SGC", &viewLight_s::staticGlobalCasters},
    {"DLC", &viewLight_s::dynamicLocalCasters},   {"DGC", &viewLight_s::dynamicGlobalCasters},
    {"TLC", &viewLight_s::translucentLocalCasters}, {"TGC", &viewLight_s::translucentGlobalCasters},
    {"TI", &viewLight_s::translucentInteractions}};

std::string ChainsOf(const viewLight_s *vl, const kaRenderEntityLocal *def, const kaInteraction *inter, int surface) {
	const srfTriangles_s *ambient = inter->surfaces[surface].ambientTris;
	const srfTriangles_s *shadow = inter->surfaces[surface].shadowTris;
	std::string names;
	for (const chainName_t &c : chainNames) {
		for (const drawSurf_s *s = vl->*c.chain; s != nullptr; s = s->nextInChain) {
			if (s->entity == nullptr || s->entity->def != def) {
				continue;
			}
			const srfTriangles_s *t = s->triangles;
			if (t == ambient || (shadow != nullptr && t == shadow) || (t != nullptr && t->sourceSurface == ambient)) {
				names += names.empty() ? c.name : std::string(" ") + c.name;
				break;
			}
		}
	}
	return names;
}

TEST_F(InteractionWorldTest, EachSurfaceEntersTheChainsAndMasksOfItsKind) {
	LoadDemo();
	AddDemoLights();
	MakeTable();
	kaMaterial translucent, noSelf, gui;
	MakeLitMaterial(translucent, MTL_NO_SHADOWS);
	MaterialBuilder(translucent).Coverage(COVERAGE_TRANSLUCENT);
	MakeLitMaterial(noSelf, MTL_NO_SELF_SHADOW);
	MakeLitMaterial(gui);
	gui.entityGui = 1;
	const kaBounds cube(kaVec3(-6, -6, -6), kaVec3(6, 6, 6));
	auto at = [&](float y) { return kaBounds(cube[0] + kaVec3(0, y, 0), cube[1] + kaVec3(0, y, 0)); };
	kaRenderModel *model = Model("kinds", {{at(-40), &litDecls.material},
	                                       {at(-20), &translucent},
	                                       {at(0), &noSelf},
	                                       {at(20), &gui},
	                                       {at(40), &gui}});
	const int e = Entity(model, kaVec3(300, 256, 64));
	kaRenderEntityLocal *def = world.entityDefs[e];

	struct chainsCase_t {
		const char *what;
		const char *useShadowMap;
		const char *pointLights;
		int joints;
		const char *characterSelfShadow;
		int liveCasterSinceFrame; // casters updated since are dynamic
		const char *expected[5]; // lit, translucent, noSelfShadow, missing caster, missing caster
		uint32_t shadowFlags;
		int reports;
	};
	// A translucent material casts a stencil shadow, and under a light without translucent moments
	// it is drawn into the opaque map as that shadow would be.
	const chainsCase_t cases[] = {
	    {"ordinary light", "0", "1", 0, "0", 0, {"GS GI", "GS TI", "LI LS", "GS GI", "GS GI"}, 0, 0},
	    {"ordinary light, shadow maps on", "1", "0", 0, "0", 0, {"GS GI", "GS TI", "LI LS", "GS GI", "GS GI"}, 0, 0},
	    {"smLight", "1", "1", 0, "0", 0, {"GS GI DGC", "GS DGC TI", "LI LS DLC", "GS GF GI", "GS GF GI"}, 3, 1},
	    {"smLight, static casters", "1", "1", 0, "0", 1 << 30,
	     {"GS GI SGC", "GS SGC TI", "LI LS SLC", "GS GF GI", "GS GF GI"}, 3, 1},
	    {"smLight, jointed, self shadow", "1", "1", 1, "1", 0,
	     {"GS GI DGC", "GS DGC TI", "GS GI DGC", "GS GF GI", "GS GF GI"}, 3, 1},
	};
	for (const chainsCase_t &c : cases) {
		ScopedCVar shadowMap(r_useShadowMap, c.useShadowMap);
		ScopedCVar points(r_shadowMapPointLights, c.pointLights);
		ScopedCVar selfShadow(r_shadowMapCharacterSelfShadow, c.characterSelfShadow);
		ScopedCVar report(r_shadowMapReport, "2");
		ScopedCVar shadows(r_shadows, "1");
		def->parms.jointCount = c.joints;
		ShadowMapTest_SetLiveCasterSince(c.liveCasterSinceFrame);
		R_FreeEntityInteractionSurfaces(def);
		for (int i = 0; i < world.lightDefs.Num(); i++) {
			world.lightDefs[i]->stencilFallback = false;
		}
		Common().Clear();
		tr.frameCount++;
		const viewDef_s *view = Flow(playerEye, 0.0f);
		const viewLight_s *vl = nullptr;
		for (const viewLight_s *l = view->lights; l != nullptr; l = l->next) {
			if (l->def->index == 0) {
				vl = l;
			}
		}
		ASSERT_NE(vl, nullptr) << c.what;
		const kaInteraction *inter = nullptr;
		for (const kaInteraction *i = def->firstInteraction; i != nullptr; i = i->entityNext) {
			if (i->lightDef->index == 0) {
				inter = i;
			}
		}
		ASSERT_NE(inter, nullptr) << c.what;
		ASSERT_EQ(inter->numSurfaces, 5) << c.what;
		for (int s = 0; s < 5; s++) {
			EXPECT_EQ(ChainsOf(vl, def, inter, s), c.expected[s]) << c.what << ", surface " << s;
		}
		EXPECT_EQ(vl->shadowFlags, c.shadowFlags) << c.what;
		// The demo's own walls are casters without stencil volumes.
		EXPECT_EQ(vl->casterVolumeMissingMask, c.shadowFlags) << c.what;
		EXPECT_EQ(vl->mapCoveredVolumeMask | vl->fallbackFailedMask | vl->pendingShadowFlags | vl->prelightShadowBits, 0u)
		    << c.what;
		EXPECT_EQ(vl->def->stencilFallback, c.shadowFlags != 0) << c.what;
		EXPECT_EQ(Occurrences(Common().Output(), "SM missing caster: light=0 shader="), static_cast<size_t>(c.reports))
		    << c.what << "\n" << Common().Output();
		if (c.shadowFlags != 0) {
			// The GUI surfaces are turned away for their GUI.
			EXPECT_GE(vl->rejectReasonCounts[SMCR_GUI], 2u) << c.what;
		}
	}
	def->parms.jointCount = 0;
	ShadowMapTest_SetLiveCasterSince(0);
	world.FreeEntityDef(e);
	for (kaMaterial *m : {&translucent, &noSelf, &gui}) {
		m->FreeData();
	}
}

TEST_F(InteractionWorldTest, AProbeLightAddsNothingAndAnUnreachableConservativeCasterCountsReasonTwelve) {
	LoadDemo();
	AddDemoLights();
	MakeTable();
	kaRenderModel *box = Model("box", {{kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), &litDecls.material}});
	const int e = Entity(box, kaVec3(300, 256, 64));
	viewDef_s *view = Flow(playerEye, 0.0f);
	tr.viewDef = view;
	kaRenderEntityLocal *def = world.entityDefs[e];
	kaInteraction *inter = nullptr;
	for (kaInteraction *i = def->firstInteraction; i != nullptr; i = i->entityNext) {
		if (i->lightDef->index == 0) {
			inter = i;
		}
	}
	ASSERT_NE(inter, nullptr);
	viewLight_s *vl = inter->lightDef->viewLight;
	ASSERT_NE(vl, nullptr);

	inter->FreeSurfaces();
	lightMaterial.probeRecord.present = true;
	inter->AddActiveInteraction();
	EXPECT_EQ(inter->numSurfaces, -1);
	EXPECT_EQ(inter->deferredViewCount, -1);
	lightMaterial.probeRecord.present = false;

	{
		ScopedCVar shadowMap(r_useShadowMap, "1");
		ScopedCVar conservative(r_shadowMapConservativeCasters, "1");
		const uint32_t decisions = vl->casterDecisionCount;
		const uint32_t reason = vl->rejectReasonCounts[12];
		for (int a = 0; a < world.numPortalAreas; a++) {
			view->reachableAreas[a] = false;
		}
		inter->AddActiveInteraction();
		EXPECT_EQ(vl->casterDecisionCount, decisions + 1);
		EXPECT_EQ(vl->rejectReasonCounts[12], reason + 1);
		EXPECT_EQ(inter->numSurfaces, -1);
		EXPECT_EQ(inter->deferredViewCount, tr.viewCount);
		for (int a = 0; a < world.numPortalAreas; a++) {
			view->reachableAreas[a] = true;
		}
	}

	inter->AddActiveInteraction();
	EXPECT_EQ(inter->numSurfaces, 1);
	world.FreeEntityDef(e);
}

} // namespace

namespace {

// An interaction that turns out empty moves to the tail of its entity's chain while the view walks
// that chain; the interactions behind it are still added.
TEST_F(InteractionWorldTest, AnInteractionEmptiedDuringTheWalkDoesNotHideTheOthers) {
	LoadDemo();
	kaMaterial spectral;
	MakeLitMaterial(spectral);
	spectral.spectrum = 3;
	kaMaterial spectralLight;
	spectralLight.base = lightMaterial.base;
	spectralLight.registerCount = EXP_REG_NUM_PREDEFINED;
	shaderStage_t &stage = MaterialBuilder(spectralLight).AddStage();
	stage.conditionRegister = 1;
	for (int &reg : stage.colorRegisters) {
		reg = 1;
	}
	spectralLight.spectrum = 3;
	kaRenderModel *box = Model("spectral", {{kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), &spectral}});
	const int e = Entity(box, kaVec3(300, 256, 64));
	renderLight_s seen = PointLight(kaVec3(300, 256, 120), 200, &spectralLight);
	renderLight_s other = PointLight(kaVec3(300, 220, 120), 200, &lightMaterial);
	kaRenderLightLocal *y = world.lightDefs[world.AddLightDef(&seen)];
	kaRenderLightLocal *x = world.lightDefs[world.AddLightDef(&other)];
	kaInteraction *lit = kaInteraction::AllocAndLink(world.entityDefs[e], y);
	kaInteraction *unlit = kaInteraction::AllocAndLink(world.entityDefs[e], x);
	ASSERT_EQ(world.entityDefs[e]->firstInteraction, unlit);
	Flow(playerEye, 0.0f);
	EXPECT_EQ(unlit->numSurfaces, 0);
	EXPECT_EQ(lit->numSurfaces, 1);
	EXPECT_EQ(world.entityDefs[e]->firstInteraction, lit);
	world.FreeEntityDef(e);
	spectral.FreeData();
	spectralLight.base = nullptr;
	spectralLight.FreeData();
}

// A standing light and entity keep the light vectors of their light triangles from view to view:
// the lit surface's entry is made once, not again every frame. Moving the entity rebuilds the
// interaction, and the new light triangles get vectors toward the light from the new place.
TEST_F(InteractionWorldTest, TheLightVectorsAreMadeOnceAndRemadeWhenTheEntityMoves) {
	LoadDemo();
	kaRenderModel *box = Model("box", {{kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), &litDecls.material}});
	const int e = Entity(box, kaVec3(300, 256, 64));
	renderLight_s rl = PointLight(kaVec3(300, 256, 120), 200, &lightMaterial);
	const int l = world.AddLightDef(&rl);
	auto lightTris = [&]() -> const srfTriangles_s * {
		for (const kaInteraction *i = world.entityDefs[e]->firstInteraction; i != nullptr; i = i->entityNext) {
			if (i->lightDef == world.lightDefs[l] && i->numSurfaces > 0 &&
			    i->surfaces[0].lightTris != LIGHT_TRIS_DEFERRED) {
				return i->surfaces[0].lightTris;
			}
		}
		return nullptr;
	};
	tr.frameCount++;
	Flow(playerEye, 0.0f);
	const srfTriangles_s *first = lightTris();
	ASSERT_NE(first, nullptr);
	const vertCache_s *vectors = first->lightingCacheEntry;
	ASSERT_NE(vectors, nullptr);
	for (int frame = 0; frame < 3; frame++) {
		tr.frameCount++;
		Flow(playerEye, 0.0f);
		ASSERT_EQ(lightTris(), first);
		EXPECT_EQ(lightTris()->lightingCacheEntry, vectors) << "frame " << frame;
	}

	renderEntity_s moved = world.entityDefs[e]->parms;
	moved.origin = kaVec3(300, 300, 64);
	world.UpdateEntityDef(e, &moved);
	tr.frameCount++;
	Flow(playerEye, 0.0f);
	const srfTriangles_s *again = lightTris();
	ASSERT_NE(again, nullptr);
	ASSERT_NE(again->lightingCacheEntry, nullptr);
	ASSERT_NE(again->sourceSurface, nullptr);
	const int numVerts = again->sourceSurface->numVerts;
	ASSERT_EQ(again->lightingCacheEntry->size, numVerts * 12);
	std::vector<kaVec3> expected(numVerts);
	kaSIMD_Generic generic;
	generic.CreateTextureSpaceLightVectors(expected.data(), kaVec3(0, -44, 56), again->sourceSurface->verts, numVerts,
	                                       again->indexes, again->numIndexes);
	const vertCache_s *entry = again->lightingCacheEntry;
	EXPECT_EQ(std::memcmp(entry->clientMemory + entry->offset, expected.data(), numVerts * 12), 0);
	world.FreeEntityDef(e);
	world.FreeLightDef(l);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
