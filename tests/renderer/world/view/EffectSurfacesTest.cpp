// Effect surfaces in the views of the demo world: what is serviced, what is culled and why, the
// order and form of the draw surfaces, and the "VUZ" counter lines.

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeRenderModels.h"
#include "effects/EffectsManager.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/view/EffectCulling.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace renderViewTest;

namespace {

// Effects that hand out a model of one triangle about their origin, and count what they are asked.
class TestEffects : public moVUZManagerDisabled {
public:
	bool PlayEffect(moRenderEffect *effect, float) override {
		static_cast<moRenderEffectLocal *>(effect)->effect = this;
		return true;
	}
	// As the integrated manager does: updated when the owner moved since the last service, whose
	// time a running effect takes.
	bool ServiceEffect(moRenderEffect *effect, float time, float) override {
		services++;
		lastServiceSeconds = time;
		moRenderEffectLocal *def = static_cast<moRenderEffectLocal *>(effect);
		if (onService) {
			onService(def);
		}
		updates.push_back(def->startTime > def->lastServiceTime);
		if (!endOnService) {
			def->lastServiceTime = def->startTime;
		}
		return endOnService;
	}
	kaRenderModel *RenderEffect(moRenderEffect *, const viewDef_s *) override {
		renders++;
		kaRenderModelStatic *model = new kaRenderModelStatic;
		model->InitEmpty("effect");
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, 3);
		R_AllocStaticTriSurfIndexes(tri, 3);
		tri->numVerts = 3;
		tri->numIndexes = 3;
		for (int i = 0; i < 3; i++) {
			tri->verts[i].Clear();
			tri->verts[i].xyz.Set(i == 1 ? size : 0.0f, i == 2 ? size : 0.0f, 0.0f);
			tri->verts[i].normal.Set(0, 0, 1);
			tri->indexes[i] = i;
		}
		model->AddSurface({0, material, tri});
		BoundModelAsTheWorldDoes(model);
		return model;
	}
	bool IsEffectStopped(moRenderEffect *) override { return false; }

	const kaMaterial *material = nullptr;
	float size = 2.0f;
	bool endOnService = false;
	std::function<void(moRenderEffectLocal *)> onService; // what a service does besides
	int services = 0;
	int renders = 0;
	float lastServiceSeconds = 0.0f;
	std::vector<bool> updates; // per service: whether the owner was updated since the last one
};

kaMat3 Yawed(float degrees) {
	const float y = degrees * 0.017453292f;
	return kaMat3(kaVec3(std::cos(y), std::sin(y), 0), kaVec3(-std::sin(y), std::cos(y), 0), kaVec3(0, 0, 1));
}

class EffectSurfacesTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		savedVuz = vuz;
		vuz = &effects;
		material.registerCount = EXP_REG_NUM_PREDEFINED;
		MaterialBuilder(material).AddStage(reinterpret_cast<kaImage *>(&material));
		effects.material = &material;
		files.AddFile("maps/demo.proc",
		              ReadFileBytes(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc"), 5);
		ASSERT_TRUE(world.InitFromMap("maps/demo"));
		for (kaCVar *cvar : {&vuz_frameCounters, &vuz_skipCulledLoopService, &vuz_frustumCullExpand,
		                     &vuz_useCachedFrustumCull, &r_useConstantMaterials}) {
			saved.push_back({cvar, cvar->GetString()});
		}
		r_useConstantMaterials.SetString("0");
		tr.frameCount = 100;
	}
	void TearDown() override {
		for (auto &s : saved) {
			s.first->SetString(s.second.c_str());
		}
		world.FreeDefs();
		vuz = savedVuz;
		material.stages[0].texture.image = nullptr;
		material.FreeData();
		RenderViewFixture::TearDown();
	}

	int AddEffect(const kaVec3 &origin, int time = 1000) {
		renderEffect_s re = {};
		re.effectDecl = reinterpret_cast<const kaDeclBase *>(&material);
		re.origin = origin;
		re.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		for (int i = 0; i < 12; i++) {
			re.materialParms[i] = static_cast<float>(i) + 0.5f;
		}
		return world.AddEffectDef(&re, time);
	}
	moRenderEffectLocal *Def(int handle) { return world.effectDefs[handle]; }

	// From the player start in the west room, looking east along x (yaw 180: west, with the other
	// rooms behind).
	viewDef_s *Render(float yaw = 0.0f) {
		viewDef_s *view = NewView(kaVec3(128, 256, 40), Yawed(yaw), 90, 74);
		R_RenderView(view);
		return view;
	}
	std::vector<const drawSurf_s *> EffectSurfaces(const viewDef_s *view) {
		std::vector<const drawSurf_s *> out;
		for (int i = 0; i < view->surfaceCount; i++) {
			if (view->surfaces[i]->surfFlags & drawSurf_s::DSF_EFFECT) {
				out.push_back(view->surfaces[i]);
			}
		}
		return out;
	}

	TestEffects effects;
	moVUZManager *savedVuz = nullptr;
	kaMaterial material;
	std::vector<std::pair<kaCVar *, std::string>> saved;
};

TEST_F(EffectSurfacesTest, FartherEffectsAreAddedFirstAsKindTwoWithTheEffectsParameters) {
	const int nearest = AddEffect(kaVec3(200, 256, 40));
	AddEffect(kaVec3(400, 256, 40));
	AddEffect(kaVec3(300, 300, 40));
	tr.frameCount++;
	const viewDef_s *view = Render();
	const effectSurfaceCounters_s &c = r_effectSurfaceCounters;
	EXPECT_EQ(c.defs, 3);
	EXPECT_EQ(c.serviced, 3);
	EXPECT_EQ(c.rendered, 3);
	EXPECT_EQ(c.added, 3);
	const std::vector<const drawSurf_s *> surfs = EffectSurfaces(view);
	ASSERT_EQ(surfs.size(), 3u);
	float lastDistance = 1e30f;
	for (const drawSurf_s *s : surfs) {
		EXPECT_EQ(s->surfFlags, drawSurf_s::DSF_EFFECT);
		const kaVec3 origin(s->entity->modelMat[12], s->entity->modelMat[13], s->entity->modelMat[14]);
		const float d = (origin - kaVec3(128, 256, 40)).LengthSqr();
		EXPECT_LE(d, lastDistance);
		lastDistance = d;
		ASSERT_NE(s->registers, nullptr);
		for (int i = 0; i < 12; i++) {
			EXPECT_EQ(s->registers[1 + i], static_cast<float>(i) + 0.5f);
		}
		// The frame's own copy of the vertexes, not the effect model's.
		EXPECT_NE(s->triangles->verts, Def(nearest)->effectModel->Surface(0)->geometry->verts);
		EXPECT_EQ(s->triangles->verts[1].xyz.x, 2.0f);
	}
	EXPECT_EQ(Def(nearest)->lastDrawnViewCount, tr.viewCount);
	EXPECT_FLOAT_EQ(effects.lastServiceSeconds, 1.0f); // the owner time of 1000 ms
}

TEST_F(EffectSurfacesTest, AnEffectIsServicedOnceAFrameWhateverTheViews) {
	AddEffect(kaVec3(200, 256, 40));
	tr.frameCount++;
	const int before = effects.services;
	Render();
	EXPECT_EQ(effects.services, before + 1);
	EXPECT_EQ(r_effectSurfaceCounters.serviced, 1);
	Render(); // a subview of the same frame
	EXPECT_EQ(effects.services, before + 1);
	EXPECT_EQ(r_effectSurfaceCounters.serviced, 0);
	EXPECT_EQ(r_effectSurfaceCounters.rendered, 1);
	tr.frameCount++;
	Render();
	EXPECT_EQ(effects.services, before + 2);

	// An effect that ends on its service is counted and loses its model.
	effects.endOnService = true;
	tr.frameCount++;
	Render();
	EXPECT_EQ(r_effectSurfaceCounters.expired, 1);
	EXPECT_EQ(r_effectSurfaceCounters.rendered, 0);
	EXPECT_EQ(Def(0)->effectModel, nullptr);
}

TEST_F(EffectSurfacesTest, TheCounterLinesArePrintedOnlyWhenAsked) {
	AddEffect(kaVec3(200, 256, 40));
	for (const char *mode : {"0", "1", "2"}) {
		vuz_frameCounters.SetString(mode);
		tr.frameCount++;
		Common().Clear();
		Render();
		const std::string out = Common().Output();
		const size_t lines = Occurrences(out, "VUZ ");
		EXPECT_EQ(lines, mode[0] == '0' ? 0u : 5u) << mode << "\n" << out;
		if (mode[0] != '0') {
			EXPECT_NE(out.find(std::string("VUZ frame ") + std::to_string(tr.frameCount) + " view 1 mode=" + mode +
			                   ": spawned=0 serviced=1 refreshed=0 deferred=0 rendered=1 defs=1 alive=1 expired=0 "
			                   "surfaces=1\n"),
			          std::string::npos)
			    << out;
			EXPECT_NE(out.find("VUZ drops: notConnected=0 viewSuppress=0 area=0 defFrustum=0 noModel=0 noSurfaces=0 "
			                   "clearedBounds=0 frustum=0 scissor=0\n"),
			          std::string::npos);
			EXPECT_NE(out.find("VUZ surf: visited=1 noGeom=0 noIndexes=0 noIdxWithVerts=0 frustum=0 noShader=0 "
			                   "notDrawn=0 cacheFail=0 added=1\n"),
			          std::string::npos);
			EXPECT_NE(out.find("VUZ effect geom: noIndexed=0 noIndexedWithVerts=0 rendered=1\n"), std::string::npos);
			EXPECT_NE(out.find("VUZ service gate: true=0 false=1 lagMin=0 lagMax=0\n"), std::string::npos);
		}
	}
}

// The manager tells an owner update from a frame by the last service time, which only it sets: the
// service of an update sees the owner updated, the view's services of the frames after it do not.
TEST_F(EffectSurfacesTest, OnlyTheServiceOfAnOwnerUpdateSeesTheOwnerUpdated) {
	const int handle = AddEffect(kaVec3(200, 256, 40), 1000);
	for (int frame = 0; frame < 2; frame++) {
		tr.frameCount++;
		Render();
	}
	renderEffect_s moved = Def(handle)->parms;
	moved.origin.x += 8.0f;
	ASSERT_FALSE(world.UpdateEffectDef(handle, &moved, 1016));
	tr.frameCount++;
	Render();
	EXPECT_EQ(effects.updates, (std::vector<bool>{true, false, false, true, false}));
}

TEST_F(EffectSurfacesTest, ANegativeExpansionWidensByNothing) {
	// The frustum of the view, then a point effect three units outside one of its sides.
	AddEffect(kaVec3(200, 256, 40));
	tr.frameCount++;
	const viewDef_s *view = Render();
	kaVec3 outside;
	bool found = false;
	for (int j = 0; j < 4 && !found; j++) {
		const kaPlane &plane = view->frustumPlanes[j];
		const kaVec3 q(300, 256, 40);
		const kaVec3 onPlane = q - plane.Normal() * plane.Distance(q);
		outside = onPlane + plane.Normal() * 3.0f;
		found = outside.x > 20 && outside.x < 490 && outside.y > 20 && outside.y < 490 && outside.z > 10 &&
		        outside.z < 240;
	}
	ASSERT_TRUE(found);
	world.FreeDefs();
	const int handle = AddEffect(outside);
	Def(handle)->effectBounds = kaBounds(kaVec3(0, 0, 0));
	struct Case {
		const char *expand;
		int defFrustum;
	};
	for (const Case &c : {Case{"-5", 1}, Case{"0", 1}, Case{"32", 0}}) {
		vuz_frustumCullExpand.SetString(c.expand);
		tr.frameCount++;
		Def(handle)->effectBounds = kaBounds(kaVec3(0, 0, 0));
		Render();
		EXPECT_EQ(r_effectSurfaceCounters.defFrustum, c.defFrustum) << c.expand;
	}
}

TEST_F(EffectSurfacesTest, AreaCullingSparesWhatTheViewCanReach) {
	AddEffect(kaVec3(1280, 256, 64)); // the east room
	tr.frameCount++;
	viewDef_s *view = Render();
	tr.viewDef = view;
	// Only the west room reached.
	for (int a = 0; a < world.NumAreas(); a++) {
		world.portalAreas[a].visitedViewCount = a == 0 ? tr.viewCount : tr.viewCount - 1;
	}
	moRenderEffectLocal *def = Def(0);
	def->effectBounds = kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	delete def->effectModel;
	def->effectModel = nullptr;
	def->effectModelParm = 0;
	EXPECT_TRUE(R_CullEffectByArea(&world, def, false));
	EXPECT_FALSE(R_EffectPointAreaVisible(&world, def->parms.origin));
	EXPECT_TRUE(R_EffectPointAreaVisible(&world, kaVec3(128, 256, 40)));
	EXPECT_TRUE(R_EffectPointAreaVisible(&world, kaVec3(508, 100, 64))); // inside a wall

	struct Case {
		const char *name;
		void (*change)(moRenderEffectLocal *, viewDef_s *);
		bool needGrowth;
		bool culled;
	};
	const Case cases[] = {
	    {"small bounds", [](moRenderEffectLocal *, viewDef_s *) {}, false, true},
	    {"no growth without a model", [](moRenderEffectLocal *, viewDef_s *) {}, true, false},
	    // Tall, so it still reaches only the east room.
	    {"bounds 10000 tall", [](moRenderEffectLocal *d, viewDef_s *) {
		     d->effectBounds = kaBounds(kaVec3(-8, -8, -4984), kaVec3(8, 8, 4984));
	     }, false, false},
	    {"bounds 264 wide", [](moRenderEffectLocal *d, viewDef_s *) {
		     d->effectBounds = kaBounds(kaVec3(-100, -8, -8), kaVec3(100, 8, 8));
	     }, false, true},
	    {"end point in a reached area", [](moRenderEffectLocal *d, viewDef_s *) {
		     d->parms.hasEndOrigin = true;
		     d->parms.endOrigin = kaVec3(128, 256, 40);
	     }, false, false},
	    {"weapon view", [](moRenderEffectLocal *d, viewDef_s *) { d->parms.weaponInViewId = 1; }, false, false},
	    {"only in one view", [](moRenderEffectLocal *d, viewDef_s *) { d->parms.onlyInViewId = 3; }, false, false},
	    {"view flag 0x40", [](moRenderEffectLocal *, viewDef_s *v) { v->viewFlags |= 0x40; }, false, false},
	    {"no bounds", [](moRenderEffectLocal *d, viewDef_s *) { d->effectBounds.Clear(); }, false, false},
	};
	for (const Case &c : cases) {
		const renderEffect_s parms = def->parms;
		const kaBounds bounds = def->effectBounds;
		c.change(def, view);
		EXPECT_EQ(R_CullEffectByArea(&world, def, c.needGrowth), c.culled) << c.name;
		def->parms = parms;
		def->effectBounds = bounds;
		view->viewFlags = 0;
	}
	r_usePortals.SetString("0");
	EXPECT_FALSE(R_CullEffectByArea(&world, def, false));
	r_usePortals.SetString("1");
	tr.viewDef = nullptr;

	kaBounds out;
	bool grew = true;
	EXPECT_TRUE(R_EffectBuildCullBounds(def, out, grew, true));
	EXPECT_FALSE(grew); // no model to grow by
	EXPECT_FALSE(R_EffectBuildCullBounds(nullptr, out, grew, true));
	EXPECT_FALSE(R_EffectLocalBoundsUsable(kaBounds(kaVec3(0, 0, 0), kaVec3(NAN, 1, 1))));
	EXPECT_FALSE(R_EffectLocalBoundsUsable(kaBounds(kaVec3(0, 2, 0), kaVec3(1, 1, 1))));
	EXPECT_TRUE(R_EffectLocalBoundsUsable(kaBounds(kaVec3(0, 0, 0))));
}

TEST_F(EffectSurfacesTest, ADepthHackEffectIsNotCulledBeforeItsModelIsBuilt) {
	// Behind the eye and in no area the view reaches, yet the weapon of this view.
	const int handle = AddEffect(kaVec3(1280, 256, 64));
	Def(handle)->parms.weaponInViewId = 1;
	Def(handle)->effectBounds = kaBounds(kaVec3(-4, -4, -4), kaVec3(4, 4, 4));
	tr.frameCount++;
	const int renders = effects.renders;
	const viewDef_s *view = Render(180.0f);
	const effectSurfaceCounters_s &c = r_effectSurfaceCounters;
	EXPECT_EQ(effects.renders, renders + 1);
	EXPECT_EQ(c.defFrustum, 0);
	// Once built, its model faces the frustum like any other.
	EXPECT_EQ(c.frustum + c.rendered, 1);
	if (c.rendered == 1) {
		EXPECT_TRUE(EffectSurfaces(view)[0]->entity->depthHackInView);
	}
}

TEST_F(EffectSurfacesTest, CulledLoopsWaitAndAreRefreshedWithinTheBudget) {
	vuz_skipCulledLoopService.SetString("1");
	std::vector<int> handles;
	for (int i = 0; i < 3; i++) {
		handles.push_back(AddEffect(kaVec3(1280, 256 + 10.0f * i, 64), 1000));
		Def(handles.back())->parms.looping = true;
	}
	// A previous frame's model gives the growth the area test asks for.
	tr.frameCount = 199;
	Render(180.0f);
	// Far behind their last service: refreshed on the frames where frame + index is a multiple of 8.
	for (int h : handles) {
		Def(h)->startTime = 5000;
	}
	tr.frameCount = 200; // 200 + 0 is a multiple of 8; 201 and 202 are not
	const int services = effects.services;
	Render(180.0f);
	const effectSurfaceCounters_s &c = r_effectSurfaceCounters;
	EXPECT_EQ(c.refreshed, 1);
	EXPECT_EQ(c.deferred, 2);
	EXPECT_EQ(effects.services, services + 1);
	EXPECT_EQ(c.gateTrue, 3);
	EXPECT_EQ(c.lagMax, 4000);

	// No budget, no refresh.
	vuz_culledLoopServiceRefreshBudget.SetString("0");
	tr.frameCount = 208;
	for (int h : handles) {
		Def(h)->startTime = 9000;
	}
	Render(180.0f);
	EXPECT_EQ(r_effectSurfaceCounters.refreshed, 0);
	EXPECT_EQ(r_effectSurfaceCounters.deferred, 3);
	vuz_culledLoopServiceRefreshBudget.SetString("2");
}

// Light defs added, moved and freed from inside the services the views' effect pass makes, as light
// particles do: the render world takes each at once, and the next frame's view holds the light
// where it was last put, meeting the areas' surfaces; a freed one leaves no view light behind and
// its handle serves the next light, which is lit as itself.
TEST_F(EffectSurfacesTest, LightsTheEffectPassAddsMovesAndFreesAreLitInTheNextFrame) {
	// A light material lit by parm0, which the light sets to 1: the view keeps such a light.
	kaMaterial lightMaterial;
	lightMaterial.registerCount = EXP_REG_NUM_PREDEFINED;
	shaderStage_t &stage = MaterialBuilder(lightMaterial).AddStage();
	stage.conditionRegister = 1;
	for (int &reg : stage.colorRegisters) {
		reg = 1;
	}
	renderLight_s rl;
	std::memset(static_cast<void *>(&rl), 0, sizeof(rl));
	rl.axis.Identity();
	rl.origin.Set(320, 256, 64);
	rl.isPointLight = true;
	rl.lightRadius.Set(96, 96, 96);
	rl.lightMaterial = &lightMaterial;
	rl.materialParms[0] = 1.0f;
	rl.detailLevel = 10.0f;
	rl.noShadows = true;

	const int effect = AddEffect(kaVec3(320, 256, 64));
	int handle = -1;
	int step = 0;
	effects.onService = [&](moRenderEffectLocal *def) {
		ASSERT_EQ(def->world, &world);
		if (step == 0) {
			handle = def->world->AddLightDef(&rl);
		} else if (step == 1) {
			rl.origin.Set(320, 256, 80);
			def->world->UpdateLightDef(handle, &rl);
		} else if (step == 2) {
			// As a light particle does at the end of its life: presented once more, then freed.
			// Then the next light, which takes the freed slot.
			rl.origin.Set(320, 256, 96);
			def->world->UpdateLightDef(handle, &rl);
			def->world->FreeLightDef(handle);
			rl.origin.Set(200, 256, 64);
			EXPECT_EQ(def->world->AddLightDef(&rl), handle);
		}
		step++;
	};
	// What the render system does at a frame's end, once the back end is done with its views.
	auto endFrame = [&]() {
		world.FreeDeferredLightDefs();
		world.ApplyPendingDefOps();
	};
	auto frame = [&]() {
		tr.frameCount++;
		return Render();
	};
	// The view's lights, by handle.
	auto viewLights = [](const viewDef_s *view) {
		std::vector<const viewLight_s *> out;
		for (const viewLight_s *vl = view->lights; vl != nullptr; vl = vl->next) {
			out.push_back(vl);
		}
		return out;
	};

	// Added after this view's lights were found: the world holds it, the view does not.
	const viewDef_s *view = frame();
	ASSERT_EQ(step, 1);
	ASSERT_GE(handle, 0);
	ASSERT_NE(world.lightDefs[handle], nullptr);
	EXPECT_EQ(world.lightDefs[handle]->parms.origin, kaVec3(320, 256, 64));
	EXPECT_TRUE(viewLights(view).empty());
	endFrame();

	// The next frame lights it where it was added, meeting the room's area; its service moves it,
	// which the frame's views see only once the frame is over.
	const kaRenderLightLocal *light = world.lightDefs[handle];
	view = frame();
	std::vector<const viewLight_s *> lit = viewLights(view);
	ASSERT_EQ(lit.size(), 1u);
	EXPECT_EQ(lit[0]->def, light);
	EXPECT_EQ(lit[0]->globalOrigin, kaVec3(320, 256, 64));
	EXPECT_FALSE(lit[0]->clipRect.IsEmpty());
	// What the view took for the back end is still the light's: its frustum, its interactions.
	ASSERT_NE(lit[0]->frustumGeometry, nullptr);
	EXPECT_EQ(lit[0]->frustumGeometry, light->frustumTris);
	EXPECT_NE(light->firstInteraction, nullptr);
	EXPECT_EQ(light->parms.origin, kaVec3(320, 256, 64));
	// What the world answers for it is the change.
	ASSERT_NE(world.GetRenderLight(handle), nullptr);
	EXPECT_EQ(world.GetRenderLight(handle)->origin, kaVec3(320, 256, 80));
	endFrame();
	EXPECT_EQ(world.lightDefs[handle], light);
	EXPECT_EQ(light->parms.origin, kaVec3(320, 256, 80));

	// Moved; then moved again and freed by this frame's service, which the view had lit, and the
	// next light added in its slot: the change goes with the freed light and leaves the new one be.
	view = frame();
	lit = viewLights(view);
	ASSERT_EQ(lit.size(), 1u);
	EXPECT_EQ(lit[0]->def, light);
	EXPECT_EQ(lit[0]->globalOrigin, kaVec3(320, 256, 80));
	EXPECT_NE(light->firstInteraction, nullptr);
	ASSERT_NE(world.lightDefs[handle], nullptr);
	EXPECT_NE(world.lightDefs[handle], light);
	endFrame();
	ASSERT_NE(world.lightDefs[handle], nullptr);
	EXPECT_EQ(world.lightDefs[handle]->parms.origin, kaVec3(200, 256, 64));

	// The new light is lit as itself, the freed one nowhere.
	view = frame();
	lit = viewLights(view);
	ASSERT_EQ(lit.size(), 1u);
	EXPECT_EQ(lit[0]->def, world.lightDefs[handle]);
	EXPECT_EQ(lit[0]->globalOrigin, kaVec3(200, 256, 64));
	EXPECT_EQ(step, 4);
	endFrame();

	effects.onService = nullptr;
	world.FreeEffectDef(effect);
	world.FreeLightDef(handle);
	world.FreeDeferredLightDefs();
	lightMaterial.FreeData();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
