// The interaction domain's preparation over the demo world: the player's views of the map with its
// three lights and its model entities, as the front end builds and captures them, with stencil
// volumes and with shadow maps. Every view is ready; its drawn primitives equal one for one the
// interactions RB_CreateSingleDrawInteractions submits for the same view, and its stencil casters
// the draws RB_StencilShadowPass makes over the same chains, both over the recording GL layer.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/ClassicInteractionComparison.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/draw/view/StencilShadow.h"
#include "renderer/shadows/ShadowMapPassRules.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/DemoMapModels.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

// Named, so that the unity build keeps these apart from the other files' helpers.
namespace interactionPrepareWorldTest {

using namespace renderViewTest;
using namespace classicInteractionComparison;

// An image as the back end sees one after upload.
std::unique_ptr<kaImage> LoadedImage(const char *name) {
	auto image = std::make_unique<kaImage>(name);
	image->texnum = 7;
	image->resourceIdentity = 1;
	return image;
}

std::deque<kaDeclLocal> &MaterialNames() {
	static std::deque<kaDeclLocal> names;
	return names;
}

// A lit, opaque, shadow-casting material: bump, diffuse and specular stages on loaded images.
void MakeLitMaterial(kaMaterial &material, const char *name, kaImage *bump, kaImage *diffuse, kaImage *specular,
                     int flags) {
	MaterialNames().emplace_back();
	MaterialNames().back().name = name;
	material.base = &MaterialNames().back();
	material.registerCount = EXP_REG_NUM_PREDEFINED;
	for (const auto &[image, kind] : {std::pair{bump, STAGE_BUMP}, {diffuse, STAGE_DIFFUSE}, {specular, STAGE_SPECULAR}}) {
		shaderStage_t &stage = MaterialBuilder(material).AddStage(image, kind);
		// Parm 0 of every entity is 1: the stage is on, and its colour is white.
		stage.conditionRegister = 1;
		for (int &reg : stage.colorRegisters) {
			reg = 1;
		}
	}
	MaterialBuilder(material).Flags(flags).Coverage(COVERAGE_OPAQUE);
}

// Every material name finds the lit material; the figures' cloth is two-sided and casts nothing.
class LitDecls : public NullDeclManager {
public:
	LitDecls() {
		MakeLitMaterial(material, "textures/world/lit", bump.get(), diffuse.get(), specular.get(), 0);
		MakeLitMaterial(backSided, "textures/world/cloth", bump.get(), diffuse.get(), specular.get(), MTL_NO_SHADOWS);
		backSided.shouldCreateBackSides = true;
	}
	~LitDecls() override {
		material.FreeData();
		backSided.FreeData();
	}
	const kaMaterial *FindMaterial(const char *name, bool) override {
		return std::strstr(name, "figure_cloth") != nullptr ? &backSided : &material;
	}
	std::unique_ptr<kaImage> bump = LoadedImage("textures/world/lit_local"),
	                         diffuse = LoadedImage("textures/world/lit_d"), specular = LoadedImage("textures/world/lit_s");
	kaMaterial material;
	kaMaterial backSided;
};

kaMat3 Facing(float yawDegrees) {
	const float y = yawDegrees * 0.017453292f;
	const kaVec3 f(std::cos(y), std::sin(y), 0.0f);
	const kaVec3 l(-std::sin(y), std::cos(y), 0.0f);
	return kaMat3(f, l, f.Cross(l));
}

std::vector<drawInteraction_t> &ClassicDraws() {
	static std::vector<drawInteraction_t> draws;
	return draws;
}

class InteractionPrepareWorldTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		// The recording GL layer as the back end's tests start it.
		savedConfig = glConfig;
		glConfig.isInitialized = true;
		glConfig.backendCaps.profile = RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
		glConfig.backendCaps.fixedFunction = true;
		glConfig.maxTextureUnits = glConfig.backendCaps.maxTextureUnits = 16;
		glConfig.maxTextureImageUnits = glConfig.backendCaps.maxTextureImageUnits = 32;
		glConfig.stencilBits = 8;
		glConfig.windowWidth = 640;
		glConfig.windowHeight = 480;
		glConfig.backendCaps.valid = true;
		R_GLStateCache_Init(glConfig.backendCaps);
		backEnd = rbBackEndState_t{};
		recGL::Reset();
		savedStencilOps[0] = tr.stencilIncr;
		savedStencilOps[1] = tr.stencilDecr;
		tr.stencilIncr = GL_INCR_WRAP;
		tr.stencilDecr = GL_DECR_WRAP;
		kaSIMD::InitProcessor("test", true);

		declManager = &litDecls;
		savedImages = globalImages;
		images.blackImage = black.get();
		images.flatNormalMap = flat.get();
		globalImages = &images;
		savedMaxLight = tr.backEndMaxLightScale;
		tr.backEndMaxLightScale = 2.0f;

		MaterialNames().emplace_back();
		MaterialNames().back().name = "lights/world/round";
		lightMaterial.base = &MaterialNames().back();
		lightMaterial.registerCount = EXP_REG_NUM_PREDEFINED;
		lightMaterial.lightFalloffImage = falloff.get();
		shaderStage_t &stage = MaterialBuilder(lightMaterial).AddStage(projection.get());
		stage.conditionRegister = 1;
		for (int &reg : stage.colorRegisters) {
			reg = 1;
		}

		renderBackendCaps_s caps{};
		caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
		R_ClassicInteractionDomain_ResetFrame();
	}
	void TearDown() override {
		R_ClassicInteractionDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		// The models go while the geometry hooks that give their caches back are still installed,
		// and after the frame that frees the surfaces their instances left, as a level's end does.
		world.FreeDefs();
		R_ShutdownFrameData();
		R_InitFrameData();
		demoModels.reset();
		declManager = &decls;
		tr.backEndMaxLightScale = savedMaxLight;
		globalImages = savedImages;
		R_GLStateCache_Shutdown();
		tr.stencilIncr = savedStencilOps[0];
		tr.stencilDecr = savedStencilOps[1];
		backEnd = rbBackEndState_t{};
		recGL::Reset();
		glConfig = savedConfig;
		RenderViewFixture::TearDown();
		lightMaterial.FreeData();
	}

	// The map, its three room lights and its model entities as the game module places them, and
	// the interaction table built as a level load builds it.
	void LoadDemoWorld() {
		files.AddFile("maps/demo.proc",
		              ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc"), 1);
		ASSERT_TRUE(world.InitFromMap("maps/demo")) << Common().Output();
		tr.primaryWorld = &world;
		for (const kaVec3 &origin : {kaVec3(256, 256, 224), kaVec3(768, 256, 224), kaVec3(1280, 256, 224)}) {
			renderLight_s rl;
			std::memset(&rl, 0, sizeof(rl));
			rl.axis.Identity();
			rl.origin = origin;
			rl.isPointLight = true;
			rl.lightRadius = kaVec3(384, 384, 256);
			rl.lightMaterial = &lightMaterial;
			rl.materialParms[0] = 1.0f;
			rl.detailLevel = 10.0f;
			world.AddLightDef(&rl);
		}
		demoModels = std::make_unique<ScopedModelRegistry>(&litDecls.material);
		ASSERT_EQ(AddDemoMapModels(files, world, *demoModels).size(), 11u);
		world.GenerateAllInteractions();
	}
	viewDef_s *View(const kaVec3 &eye, float yaw) {
		viewDef_s *view = NewView(eye, Facing(yaw), 90.0f, 73.74f);
		tr.viewCount++;
		RenderUpToVisibility(view);
		return view;
	}

	glDeviceConfig_s savedConfig;
	int savedStencilOps[2] = {};
	recGLExtensionScope extensions;
	kaImageManager *savedImages = nullptr;
	float savedMaxLight = 0.0f;
	kaImageManager images;
	std::unique_ptr<kaImage> black = LoadedImage("_black"), flat = LoadedImage("_flat"),
	                         projection = LoadedImage("lights/world/round_p"), falloff = LoadedImage("lights/world/round_f");
	LitDecls litDecls;
	kaMaterial lightMaterial;
	std::unique_ptr<ScopedModelRegistry> demoModels;
};

std::string Failure(const classicInteractionDomainView_s &v) {
	return std::string(ClassicInteractionDomainFailure_Name(v.error.failure)) + " detail " +
	       std::to_string(v.error.detail) + " light " + std::to_string(v.error.light) + " receiver " +
	       std::to_string(v.error.receiver) + " stage " + std::to_string(v.error.stage) + " packet " +
	       std::to_string(v.error.drawPacket);
}

// The drawn primitives against what the classic loop submits for the same lights and chains.
void ExpectPrimitivesAreTheClassicInteractions(const viewDef_s *view, const classicInteractionDomainView_s &v,
                                               const kaImage *black) {
	ClassicDraws().clear();
	backEnd.viewDef = view;
	backEnd.currentSpace = nullptr;
	for (const viewLight_s *light = view->lights; light != nullptr; light = light->next) {
		backEnd.vLight = light;
		RB_DetermineLightScale();
		EXPECT_EQ(backEnd.lightScale, v.lightScale);
		EXPECT_EQ(backEnd.overBright, v.overBright);
		for (const drawSurf_s *chain : {light->localInteractions, light->globalInteractions,
		                                r_skipTranslucent.GetBool() ? nullptr : light->translucentInteractions}) {
			for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain) {
				RB_CreateSingleDrawInteractions(s, [](const drawInteraction_t *d) { ClassicDraws().push_back(*d); });
			}
		}
	}
	const std::vector<drawInteraction_t> &classic = ClassicDraws();
	std::vector<const classicInteractionDomainPrimitive_s *> drawn;
	for (int i = 0; i < v.numPrimitives; i++) {
		const classicInteractionDomainPrimitive_s *p = R_ClassicInteractionDomain_ViewPrimitive(&v, i);
		ASSERT_NE(p, nullptr);
		if (p->disposition == CIDP_DRAW) {
			drawn.push_back(p);
		}
	}
	ASSERT_GT(classic.size(), 0u);
	ASSERT_EQ(drawn.size(), classic.size());
	EXPECT_EQ(v.drawPrimitives, int(classic.size()));
	for (size_t i = 0; i < classic.size(); i++) {
		SCOPED_TRACE("draw " + std::to_string(i));
		ExpectPrimitiveIsTheClassicInteraction(*drawn[i], classic[i], black);
	}
}

// A draw of index count and index source: a client array, or (0) a cache or a packed mesh.
using indexDraw_t = std::pair<int64_t, int64_t>;

std::vector<indexDraw_t> StencilPassDraws(const drawSurf_s *chain) {
	recGL::Clear();
	RB_StencilShadowPass(chain);
	std::vector<indexDraw_t> draws;
	for (const recGLCall_t &c : recGL::Named("glDrawElements")) {
		draws.emplace_back(c.Int(1), c.Int(3));
	}
	return draws;
}

// Every light's caster records are its captured chains' surfaces one for one, and where its
// receivers take stencil volumes, each volume is the index set the stencil pass draws for that
// surface. The classic loop draws a light with volumes alone unless its map support answers 0;
// then the plan must not map it either.
void ExpectCastersAreTheChains(const viewDef_s *view, const classicInteractionDomainView_s &v) {
	backEnd.viewDef = view;
	// The pass draws each side once with two-sided stencil, else twice; an external volume skips
	// the caps' preload, half the draws.
	const int perSide = r_useTwoSidedStencil.GetBool() && glStencilOpSeparate != nullptr ? 1 : 2;
	int viewVolumes = 0;
	for (int l = 0; l < v.numLights; l++) {
		const classicInteractionDomainLight_s *light = R_ClassicInteractionDomain_ViewLight(&v, l);
		ASSERT_NE(light, nullptr);
		const viewLight_s *vl = light->viewLight;
		backEnd.vLight = vl;
		SCOPED_TRACE("light " + std::to_string(light->lightOrdinal));
		// Where the domain maps a receiver, the classic pass rule maps it too, hybrid alike. (Over the
		// recording layer the classic loop has no map resources and keeps such lights on volumes; the
		// stream's map transaction declines those views, so the classic loop draws them.)
		for (int receiver = 0; receiver < 2; receiver++) {
			if (light->shadowMapPass[receiver] < 0) {
				continue;
			}
			SCOPED_TRACE("receiver " + std::to_string(receiver));
			bool hybrid = false;
			EXPECT_TRUE(RB_ShadowMapMapOrHybridAvailableForPass(
			    vl, receiver == 0 ? SHADOW_MAP_PASS_LOCAL : SHADOW_MAP_PASS_GLOBAL, &hybrid));
			EXPECT_EQ(light->receiverShadowMode[receiver] == CIDS_HYBRID, hybrid);
		}
		// The capture leaves the map chains of a light kept out of shadow maps.
		const bool mapsLeftOut = vl->def != nullptr && vl->def->noShadowMap;
		int volumes = 0;
		for (int chain = 0; chain < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; chain++) {
			SCOPED_TRACE("chain " + std::to_string(chain));
			const drawSurf_s *head = chain == CIDC_STENCIL_GLOBAL  ? vl->globalShadows
			                         : chain == CIDC_STENCIL_LOCAL ? vl->localShadows
			                                                       : vl->*shadowMapCasterChainsByClass[chain - 2];
			if (chain >= CIDC_MAP_GLOBAL_STATIC && mapsLeftOut) {
				EXPECT_EQ(light->numShadowCasters[chain], 0);
				continue;
			}
			std::vector<indexDraw_t> expected;
			int k = 0, chainVolumes = 0;
			for (const drawSurf_s *s = head; s != nullptr; s = s->nextInChain, k++) {
				const classicInteractionDomainShadowCaster_s *c = R_ClassicInteractionDomain_LightShadowCaster(light, chain, k);
				ASSERT_NE(c, nullptr) << "surface " << k;
				EXPECT_EQ(c->drawSurf, s);
				EXPECT_EQ(c->geometry, s->triangles);
				if (c->noVolume == 0) {
					const srfTriangles_s *tri = s->triangles;
					// Sources the test cannot name (a cache, a packed mesh) compare by count alone.
					const int64_t source = tri->packedMeshRef == nullptr && tri->indexCacheEntry == nullptr
					                           ? int64_t(reinterpret_cast<intptr_t>(tri->indexes))
					                           : 0;
					expected.insert(expected.end(), size_t((c->external ? 1 : 2) * perSide),
					                indexDraw_t(c->shadowIndexes, source));
					chainVolumes++;
				}
			}
			EXPECT_EQ(light->numShadowCasters[chain], k);
			// Local receivers take the global volumes only; a chain counts once, whoever draws it.
			const bool localStencil = light->receiverShadowMode[CIDR_LOCAL] == CIDS_STENCIL;
			const bool globalStencil = light->receiverShadowMode[CIDR_GLOBAL] == CIDS_STENCIL;
			const bool drawnAsStencil = chain == CIDC_STENCIL_GLOBAL  ? localStencil || globalStencil
			                            : chain == CIDC_STENCIL_LOCAL ? globalStencil
			                                                          : chain >= CIDC_SUPPLEMENT_GLOBAL &&
			                                      light->receiverShadowMode[chain - CIDC_SUPPLEMENT_GLOBAL] == CIDS_HYBRID;
			if (!drawnAsStencil || head == nullptr) {
				continue;
			}
			std::vector<indexDraw_t> drawn = StencilPassDraws(head);
			for (size_t i = 0; i < drawn.size() && i < expected.size(); i++) {
				if (expected[i].second == 0) {
					drawn[i].second = 0;
				}
			}
			EXPECT_EQ(drawn, expected);
			volumes += chainVolumes;
		}
		EXPECT_EQ(light->shadowVolumes, volumes);
		viewVolumes += volumes;
	}
	EXPECT_EQ(v.shadowVolumes, viewVolumes);
}

TEST_F(InteractionPrepareWorldTest, EveryDemoViewIsReadyAndEqualsTheClassicInteractionsAndVolumes) {
	ScopedCVar shadows(r_shadows, "1");
	ScopedCVar skipSpecular(r_skipSpecular, "0");
	// Light scale 3 over the maximum 2: the colours carry the reduced scale.
	ScopedCVar lightScale(r_lightScale, "3");
	LoadDemoWorld();
	struct setting_t {
		const char *name;
		const char *maps, *pointMaps;
		int lightOutOfMaps; // a light def kept out of shadow maps, or -1
	};
	const setting_t settings[] = {
	    {"stencil volumes", "0", "0", -1},
	    {"shadow maps, point lights left to volumes", "1", "0", -1},
	    {"shadow maps on point lights", "1", "1", -1},
	    {"shadow maps, the middle light kept out of them", "1", "1", 1},
	};
	struct eye_t {
		kaVec3 origin;
		float yaw;
	};
	// The player's start, looking down the rooms, and the east room looking back.
	const eye_t eyes[] = {{kaVec3(128, 256, 108), 0.0f}, {kaVec3(1400, 300, 108), 180.0f}};
	for (const setting_t &setting : settings) {
		SCOPED_TRACE(setting.name);
		ScopedCVar useMaps(r_useShadowMap, setting.maps);
		ScopedCVar pointMaps(r_shadowMapPointLights, setting.pointMaps);
		for (int i = 0; i < world.lightDefs.Num(); i++) {
			if (world.lightDefs[i] != nullptr) {
				world.lightDefs[i]->noShadowMap = i == setting.lightOutOfMaps;
			}
		}
		for (const eye_t &eye : eyes) {
			SCOPED_TRACE("eye x " + std::to_string(eye.origin.x));
			tr.frameCount++;
			const viewDef_s *view = View(eye.origin, eye.yaw);
			auto frame = std::make_unique<kaScenePacketFrame>();
			frame->Clear();
			R_ClassicDeformDomain_BeginPacketFrame(0);
			ASSERT_TRUE(frame->AddScene(view, false));
			R_ScenePackets_AddDrawView(*frame, view);
			R_MaterialResourceTable_PrepareFrame(*frame);
			R_ClassicInteractionDomain_PrepareFrame(*frame);
			const classicInteractionDomainView_s *v = R_ClassicInteractionDomain_FindView(view);
			ASSERT_NE(v, nullptr);
			ASSERT_TRUE(v->head.ready) << Failure(*v);
			int lights = 0;
			for (const viewLight_s *vl = view->lights; vl != nullptr; vl = vl->next) {
				lights++;
			}
			EXPECT_EQ(v->numLights, lights);
			ExpectPrimitivesAreTheClassicInteractions(view, *v, black.get());
			ExpectCastersAreTheChains(view, *v);
		}
	}
}

} // namespace interactionPrepareWorldTest

}  // namespace VELMOR_FILE_SCOPE
