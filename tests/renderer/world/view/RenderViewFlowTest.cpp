// The portal flow of a view over loaded worlds: the demo world, generated worlds against the
// geometric oracle, and worlds built here for the flow's edge cases.

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/geometry/Winding.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/interaction/Interaction.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "support/ConsoleSystems.h"
#include "support/DemoMapModels.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/NullDeclManager.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace renderViewTest;

std::set<int> Visited(const kaRenderWorldLocal &world) {
	std::set<int> areas;
	for (int i = 0; i < world.numPortalAreas; i++) {
		if (world.portalAreas[i].visitedViewCount == tr.viewCount) {
			areas.insert(i);
		}
	}
	return areas;
}

int Count(const viewEntity_s *e) {
	int n = 0;
	for (; e != nullptr; e = e->next) {
		n++;
	}
	return n;
}

int Count(const viewLight_s *l) {
	int n = 0;
	for (; l != nullptr; l = l->next) {
		n++;
	}
	return n;
}

std::set<int> AreasOf(const areaReference_s *ref) {
	std::set<int> areas;
	for (; ref != nullptr; ref = ref->ownerNext) {
		areas.insert(ref->refArea->areaNum);
	}
	return areas;
}

// A light material with one stage lit by parm0, which the lights here set to 1: the view keeps
// such a light after evaluating its registers.
const kaMaterial *litLightMaterial = nullptr;

renderLight_s PointLight(const kaVec3 &origin, float radius) {
	renderLight_s rl;
	std::memset(&rl, 0, sizeof(rl));
	rl.axis.Identity();
	rl.origin = origin;
	rl.isPointLight = true;
	rl.lightRadius = kaVec3(radius, radius, radius);
	rl.lightMaterial = litLightMaterial;
	rl.materialParms[0] = 1.0f;
	return rl;
}

kaMat3 ViewFlowFacing(float yawDegrees, float pitchDegrees = 0.0f) {
	const float y = yawDegrees * 0.017453292f;
	const float p = pitchDegrees * 0.017453292f;
	const kaVec3 f(std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), -std::sin(p));
	const kaVec3 l(-std::sin(y), std::cos(y), 0.0f);
	const kaVec3 u = f.Cross(l);
	return kaMat3(f, l, u);
}

class RenderViewFlowTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		lightMaterial.registerCount = EXP_REG_NUM_PREDEFINED;
		shaderStage_t &stage = MaterialBuilder(lightMaterial).AddStage();
		stage.conditionRegister = 1;
		for (int &reg : stage.colorRegisters) {
			reg = 1;
		}
		litLightMaterial = &lightMaterial;
	}
	void TearDown() override {
		RenderViewFixture::TearDown();
		litLightMaterial = nullptr;
		lightMaterial.FreeData();
	}
	kaMaterial lightMaterial;
	void LoadDemo() {
		files.AddFile("maps/demo.proc", ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc"), 1);
		ASSERT_TRUE(world.InitFromMap("maps/demo")) << Common().Output();
		ASSERT_EQ(world.numPortalAreas, 3);
		ASSERT_EQ(world.numInterAreaPortals, 2);
	}
	// The demo's three lights, as the game module places them.
	void AddDemoLights() {
		for (const kaVec3 &origin : {kaVec3(256, 256, 224), kaVec3(768, 256, 224), kaVec3(1280, 256, 224)}) {
			renderLight_s rl = PointLight(origin, 384);
			rl.lightRadius = kaVec3(384, 384, 256);
			rl.detailLevel = 10.0f;
			world.AddLightDef(&rl);
		}
	}
	// Builds and flows one view from the eye, as R_RenderView's steps 4 to 8 do.
	viewDef_s *Flow(const kaVec3 &eye, const kaMat3 &axis, float fovX = 90.0f, float fovY = 73.74f) {
		viewDef_s *view = NewView(eye, axis, fovX, fovY);
		RenderUpToVisibility(view);
		return view;
	}
};

const kaVec3 viewFlowPlayerEye(128, 256, 40 + 68);

TEST_F(RenderViewFlowTest, TheDemoWorldFromThePlayerStart) {
	LoadDemo();
	AddDemoLights();
	struct Case {
		const char *what;
		float yaw;
		int closedPortal; // -1 none
		std::set<int> visited;
		int entities;
		std::vector<bool> reachable;
	};
	const Case cases[] = {
	    {"looking along +x", 0.0f, -1, {0, 1, 2}, 3, {true, true, true}},
	    // The light of area 0 reaches into area 1, but its interaction with area 1's entity was
	    // created by the first view and, with no materials here, lit nothing: an empty interaction
	    // does not bring the entity in.
	    {"looking along -x", 180.0f, -1, {0}, 1, {true, true, true}},
	    {"the first portal closed", 0.0f, 0, {0}, 1, {true, false, false}},
	};
	for (const Case &c : cases) {
		for (int i = 0; i < world.numInterAreaPortals; i++) {
			world.SetPortalState(i + 1, i == c.closedPortal ? 1 : 0);
		}
		const viewDef_s *view = Flow(viewFlowPlayerEye, ViewFlowFacing(c.yaw));
		EXPECT_EQ(view->viewArea, 0) << c.what;
		EXPECT_EQ(Visited(world), c.visited) << c.what;
		EXPECT_EQ(Count(view->entities), c.entities) << c.what;
		for (int a = 0; a < 3; a++) {
			EXPECT_EQ(view->reachableAreas[a], c.reachable[a]) << c.what << " area " << a;
		}
		if (c.visited.size() == 3) {
			// What the client's report of the same view gives.
			EXPECT_EQ(Count(view->lights), 3) << c.what;
		}
	}
	// A light with a prelight shadow has its references flowed, and the light flow passes a closed
	// portal.
	world.interAreaPortals[0].portalState = 1;
	renderLight_s rl = PointLight(kaVec3(480, 256, 64), 300);
	rl.prelightShadowModel = world.worldModels[0];
	const int handle = world.AddLightDef(&rl);
	EXPECT_EQ(AreasOf(world.lightDefs[handle]->lightRefs), (std::set<int>{0, 1}));
	world.FreeLightDef(handle);
	world.interAreaPortals[0].portalState = 0;
	// A light in a corner whose box reaches through the wall but not through the doorway: flowed it
	// stays in its room, pushed into the tree it reaches the next one.
	renderLight_s corner = PointLight(kaVec3(480, 40, 64), 100);
	corner.prelightShadowModel = world.worldModels[0];
	const int flowed = world.AddLightDef(&corner);
	EXPECT_EQ(AreasOf(world.lightDefs[flowed]->lightRefs), std::set<int>{0});
	world.FreeLightDef(flowed);
	r_useLightPortalFlow.SetBool(false);
	const int pushed = world.AddLightDef(&corner);
	EXPECT_EQ(AreasOf(world.lightDefs[pushed]->lightRefs), (std::set<int>{0, 1}));
	world.FreeLightDef(pushed);
	r_useLightPortalFlow.SetBool(true);
	corner.prelightShadowModel = nullptr;
	const int plain = world.AddLightDef(&corner);
	EXPECT_EQ(AreasOf(world.lightDefs[plain]->lightRefs), (std::set<int>{0, 1}));
}

// What one view left: the areas it visited, every area's screen rectangle, the connected areas,
// the fade record and how many lights it took (its entities also follow the interactions earlier
// views made).
struct viewFlowResult_t {
	std::set<int> visited;
	std::vector<std::vector<int>> rects;
	std::vector<int> reachable;
	std::vector<int> faded;
	int lights = 0;
	bool operator==(const viewFlowResult_t &o) const {
		return visited == o.visited && rects == o.rects && reachable == o.reachable && faded == o.faded &&
		       lights == o.lights;
	}
};

std::ostream &operator<<(std::ostream &out, const viewFlowResult_t &r) {
	out << "visited";
	for (int a : r.visited) {
		out << " " << a;
	}
	for (size_t a = 0; a < r.rects.size(); a++) {
		out << " | rect " << a << ":";
		for (int v : r.rects[a]) {
			out << " " << v;
		}
		out << " reach " << r.reachable[a] << " fade " << (a < r.faded.size() ? r.faded[a] : -1);
	}
	return out << " | lights " << r.lights;
}

// A view in one place right after a view in another gives what it gives alone, as does a light
// flowed after another: nothing the first left (a screen rectangle, a visit, a side marked on a
// chain, the areas reached with other portal states) reaches the second, also when the flows' marks
// wrap between them.
TEST_F(RenderViewFlowTest, AViewOrLightFlowAfterAnotherElsewhereGivesWhatItGivesAlone) {
	LoadDemo();
	struct View {
		const char *what;
		kaVec3 eye;
		float yaw;
		int closedPortal; // 1 based, 0 none
		size_t visited;   // how many areas it sees, so the cases stay apart
	};
	const View views[] = {
	    {"the start along +x", viewFlowPlayerEye, 0.0f, 0, 3},
	    {"the start along -x", viewFlowPlayerEye, 180.0f, 0, 1},
	    {"the last room at its end wall", kaVec3(1280, 256, 108), 0.0f, 0, 1},
	    {"the last room along -x", kaVec3(1280, 256, 108), 180.0f, 0, 3},
	    {"the start along +x, the second doorway shut", viewFlowPlayerEye, 0.0f, 2, 2},
	};
	auto run = [&](const View &v) {
		for (int i = 0; i < world.numInterAreaPortals; i++) {
			world.SetPortalState(i + 1, i + 1 == v.closedPortal ? 1 : 0);
		}
		const viewDef_s *view = Flow(v.eye, ViewFlowFacing(v.yaw));
		viewFlowResult_t r;
		r.visited = Visited(world);
		const uint8_t *faded = nullptr;
		R_PortalFadeRecorded(view, &faded);
		for (int a = 0; a < world.numPortalAreas; a++) {
			const kaScreenRect &rect = world.areaScreenRects[a];
			r.rects.push_back(rect.IsEmpty() ? std::vector<int>{} : std::vector<int>{rect.left, rect.bottom, rect.right, rect.top});
			r.reachable.push_back(view->reachableAreas[a] ? 1 : 0);
			if (faded != nullptr) {
				r.faded.push_back(faded[a]);
			}
		}
		r.lights = Count(view->lights);
		return r;
	};
	auto reload = [&](uint32_t flowMark) {
		world.FreeWorld();
		ASSERT_TRUE(world.InitFromMap("maps/demo"));
		AddDemoLights();
		world.lastFlowMark = flowMark;
		tr.frameCount++;
	};
	for (const uint32_t flowMark : {0u, UINT32_MAX - 1}) {
		for (const View &second : views) {
			reload(flowMark);
			const viewFlowResult_t alone = run(second);
			ASSERT_EQ(alone.visited.size(), second.visited) << second.what;
			ASSERT_EQ(alone.faded.size(), 3u) << second.what;
			for (const View &first : views) {
				if (&first == &second) {
					continue;
				}
				reload(flowMark);
				run(first);
				EXPECT_EQ(run(second), alone) << second.what << " after " << first.what << ", marks from " << flowMark;
			}
		}
		// Lights with a prelight shadow are flowed when added: the second, in the last room, reaches
		// the same areas alone, beside the first, and after the first is gone.
		reload(flowMark);
		renderLight_s last = PointLight(kaVec3(1280, 256, 64), 300);
		last.prelightShadowModel = world.worldModels[0];
		int handle = world.AddLightDef(&last);
		const std::set<int> lastAlone = AreasOf(world.lightDefs[handle]->lightRefs);
		EXPECT_EQ(lastAlone, (std::set<int>{1, 2}));
		world.FreeLightDef(handle);
		renderLight_s start = PointLight(kaVec3(480, 256, 64), 300);
		start.prelightShadowModel = world.worldModels[0];
		const int first = world.AddLightDef(&start);
		EXPECT_EQ(AreasOf(world.lightDefs[first]->lightRefs), (std::set<int>{0, 1}));
		handle = world.AddLightDef(&last);
		EXPECT_EQ(AreasOf(world.lightDefs[handle]->lightRefs), lastAlone) << "beside the first, marks from " << flowMark;
		world.FreeLightDef(handle);
		world.FreeLightDef(first);
		handle = world.AddLightDef(&last);
		EXPECT_EQ(AreasOf(world.lightDefs[handle]->lightRefs), lastAlone) << "after the first, marks from " << flowMark;
		world.FreeLightDef(handle);
	}
}

// Each visible light meets the area entities of the areas it reaches: seven interactions from the
// player start, not yet created or empty where the light's planes cull the entity, on both chains.
TEST_F(RenderViewFlowTest, TheDemoLightsMeetTheAreaEntitiesOfTheirAreas) {
	LoadDemo();
	AddDemoLights();
	// As the map load in a started renderer does: the table the view's interactions go into.
	const bool wasInitialized = glConfig.isInitialized;
	glConfig.isInitialized = true;
	world.GenerateAllInteractions();
	glConfig.isInitialized = wasInitialized;
	const viewDef_s *view = Flow(viewFlowPlayerEye, ViewFlowFacing(0.0f));
	ASSERT_EQ(Count(view->lights), 3);
	int total = 0;
	for (int i = 0; i < world.lightDefs.Num(); i++) {
		const kaRenderLightLocal *light = world.lightDefs[i];
		std::set<int> areas;
		for (const areaReference_s *ref = light->lightRefs; ref != nullptr; ref = ref->ownerNext) {
			areas.insert(ref->refArea->areaNum);
		}
		std::set<int> met;
		for (const kaInteraction *inter = light->firstInteraction; inter != nullptr; inter = inter->lightNext) {
			EXPECT_LE(inter->numSurfaces, 0);
			bool onEntityChain = false;
			for (const kaInteraction *e = inter->entityDef->firstInteraction; e != nullptr; e = e->entityNext) {
				onEntityChain = onEntityChain || e == inter;
			}
			EXPECT_TRUE(onEntityChain);
			EXPECT_TRUE(inter->entityDef->parms.hModel->IsStaticWorldModel());
			ASSERT_NE(world.interactionTable, nullptr);
			ASSERT_LT(light->index, world.interactionTableHeight);
			ASSERT_LT(inter->entityDef->index, world.interactionTableWidth);
			EXPECT_EQ(world.interactionTable[light->index * world.interactionTableWidth + inter->entityDef->index], inter);
			met.insert(inter->entityDef->index);
			total++;
		}
		EXPECT_EQ(met.size(), areas.size()) << "light " << i;
	}
	EXPECT_EQ(total, 7);

	// Each light's scissor: its projection through the view volume within the portal rectangles of
	// the areas it was reached in, both from an independent reference.
	std::ostringstream args;
	args.precision(9);
	args << " demo " << ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc") << " "
	     << view->viewArea;
	for (int i = 0; i < 3; i++) {
		args << " " << viewFlowPlayerEye[i];
	}
	for (int r = 0; r < 3; r++) {
		for (int i = 0; i < 3; i++) {
			args << " " << view->request.axis[r][i];
		}
	}
	args << " " << std::tan(view->request.fovX * 0.5f * 0.017453292f) << " "
	     << std::tan(view->request.fovY * 0.5f * 0.017453292f) << " " << r_znear.GetFloat() << " "
	     << view->viewportRect.right - view->viewportRect.left << " " << view->viewportRect.top - view->viewportRect.bottom;
	for (int i = 0; i < world.lightDefs.Num(); i++) {
		const renderLight_s &parms = world.lightDefs[i]->parms;
		args << " " << parms.origin.x << " " << parms.origin.y << " " << parms.origin.z << " " << parms.lightRadius.x << " "
		     << parms.lightRadius.y << " " << parms.lightRadius.z;
	}
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/scissors.py") +
	                                        args.str());
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	std::map<int, kaScreenRect> areaRects;
	std::map<int, kaScreenRect> lightRects;
	std::istringstream lines(oracle.out);
	for (std::string line; std::getline(lines, line);) {
		std::istringstream fields(line);
		std::string kind;
		int index;
		int l, b, r, t;
		ASSERT_TRUE(fields >> kind >> index >> l >> b >> r >> t) << line;
		const kaScreenRect rect = {static_cast<int16_t>(l), static_cast<int16_t>(b), static_cast<int16_t>(r),
		                           static_cast<int16_t>(t), 0.0f, 1.0f};
		(kind == "A" ? areaRects : lightRects)[index] = rect;
	}
	ASSERT_EQ(areaRects.size(), 3u) << oracle.out;
	ASSERT_EQ(lightRects.size(), 3u) << oracle.out;
	for (const viewLight_s *vl = view->lights; vl != nullptr; vl = vl->next) {
		kaScreenRect expected;
		expected.Clear();
		for (const int area : AreasOf(vl->def->lightRefs)) {
			if (areaRects.count(area) != 0) {
				expected.Union(areaRects[area]);
			}
		}
		expected.Intersect(lightRects[vl->def->index]);
		EXPECT_FALSE(vl->clipRect.IsEmpty()) << "light " << vl->def->index;
		EXPECT_TRUE(vl->clipRect.Equals(expected))
		    << "light " << vl->def->index << ": " << vl->clipRect.left << "," << vl->clipRect.bottom << ".."
		    << vl->clipRect.right << "," << vl->clipRect.top << " expected " << expected.left << "," << expected.bottom
		    << ".." << expected.right << "," << expected.top;
	}

	// A second view of the same lights finds the interactions and makes no more.
	Flow(viewFlowPlayerEye, ViewFlowFacing(0.0f));
	int again = 0;
	for (int i = 0; i < world.lightDefs.Num(); i++) {
		for (const kaInteraction *inter = world.lightDefs[i]->firstInteraction; inter != nullptr; inter = inter->lightNext) {
			again++;
		}
	}
	EXPECT_EQ(again, 7);
}

// Every area surface gets a drawn material, the ceilings one of a later sort, so what the view
// draws is what its culls leave; the figure's cloth gets a drawn one with generated back sides,
// as its two-sided lit material has.
class DrawnDecls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool) override {
		if (std::strstr(name, "figure_cloth") != nullptr) {
			return cloth;
		}
		return std::strstr(name, "ceiling") != nullptr ? ceiling : material;
	}
	const kaMaterial *material = nullptr;
	const kaMaterial *ceiling = nullptr;
	const kaMaterial *cloth = nullptr;
};

// The views from the player start: exactly the area surfaces an independent box cull keeps, in
// ascending key order, each key its sort plus a millionth for every surface added before it. Then
// the map's model entities as the game module places them: the scene-export and LightWave crates,
// default cubes without their files, the beam, and the skinned and packed figures in the east room
// in their default poses (body, cloth and the cloth's back side each), the middle room's pool and
// the east room's torch (their instances) are drawn beside the area surfaces; the MD5 and packed
// crates, the terrain and the pillar are out of view. Looking east the client's report of the same
// view counts twenty-one surfaces (the arch in the second doorway among them), fourteen entities
// and three lights.
TEST_F(RenderViewFlowTest, TheDemoViewDrawsItsAreaSurfacesInKeyOrder) {
	kaMaterial drawn;
	drawn.registerCount = EXP_REG_NUM_PREDEFINED;
	drawn.sort = 2.0f;
	MaterialBuilder(drawn).AddStage();
	kaMaterial ceiling;
	ceiling.registerCount = EXP_REG_NUM_PREDEFINED;
	ceiling.sort = 3.0f;
	MaterialBuilder(ceiling).AddStage();
	kaMaterial cloth;
	cloth.registerCount = EXP_REG_NUM_PREDEFINED;
	cloth.sort = 2.0f;
	MaterialBuilder(cloth).AddStage();
	cloth.shouldCreateBackSides = true;
	DrawnDecls drawnDecls;
	drawnDecls.material = &drawn;
	drawnDecls.ceiling = &ceiling;
	drawnDecls.cloth = &cloth;
	declManager = &drawnDecls;
	// Coverage is measured against the screen; without a known size every entity would count as
	// too small to draw.
	const glDeviceConfig_s savedConfig = glConfig;
	glConfig.windowWidth = 640;
	glConfig.windowHeight = 480;
	LoadDemo();
	AddDemoLights();
	struct Case {
		const char *what;
		float pitch;
		int surfaces; // -1: whatever the oracle keeps
		std::multiset<std::string> models; // drawn besides the oracle's area surfaces
	};
	const auto expectDrawn = [&](const Case &c) {
		const viewDef_s *view = Flow(viewFlowPlayerEye, ViewFlowFacing(0.0f, c.pitch));
		std::ostringstream args;
		args.precision(9);
		args << " drawn " << ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc");
		for (int i = 0; i < 3; i++) {
			args << " " << viewFlowPlayerEye[i];
		}
		for (int r = 0; r < 3; r++) {
			for (int i = 0; i < 3; i++) {
				args << " " << view->request.axis[r][i];
			}
		}
		args << " " << view->request.fovX << " " << view->request.fovY;
		const CommandResult oracle = RunCommand("/usr/bin/python3 " +
		                                        ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/view_oracle.py") +
		                                        args.str());
		ASSERT_EQ(oracle.status, 0) << oracle.out;
		std::multiset<std::string> expected = c.models;
		std::istringstream lines(oracle.out);
		for (std::string line; std::getline(lines, line);) {
			if (!line.empty()) {
				expected.insert(line);
			}
		}
		std::multiset<std::string> drawnSurfaces;
		std::vector<float> offsets;
		float offset = 0.0f;
		for (int i = 0; i < view->surfaceCount; i++) {
			offsets.push_back(offset);
			offset += 0.000001f;
		}
		std::vector<bool> offsetUsed(offsets.size(), false);
		for (int i = 0; i < view->surfaceCount; i++) {
			const drawSurf_s *surf = view->surfaces[i];
			EXPECT_NE(surf->triangles->vertexCacheEntry, nullptr) << c.what;
			if (i > 0) {
				EXPECT_LT(view->surfaces[i - 1]->sortKey, surf->sortKey) << c.what << " " << i;
			}
			bool keyed = false;
			for (size_t k = 0; k < offsets.size() && !keyed; k++) {
				if (!offsetUsed[k] && surf->sortKey == surf->surfMaterial->GetSort() + offsets[k]) {
					offsetUsed[k] = keyed = true;
				}
			}
			EXPECT_TRUE(keyed) << c.what << " key " << surf->sortKey;
			std::string name = "?";
			for (int e = 0; e < world.entityDefs.Num(); e++) {
				const kaRenderEntityLocal *def = world.entityDefs[e];
				if (def == nullptr) {
					continue;
				}
				// A dynamic model draws the instance built for the view.
				const kaRenderModel *model = def->dynamicModel != nullptr
				                                 ? static_cast<const kaRenderModel *>(def->dynamicModel)
				                                 : def->parms.hModel;
				for (int m = 0; model != nullptr && m < model->NumSurfaces(); m++) {
					if (model->Surface(m)->geometry == surf->triangles) {
						name = std::string(model->Name()) + " " + std::to_string(m);
						// The ceilings are the area surfaces at the rooms' top, z = 256; the figure's
						// snapshot holds the body, then the cloth and its back side.
						const srfTriangles_s *geometry = model->Surface(m)->geometry;
						bool isCeiling = model->IsStaticWorldModel() && geometry->numVerts > 0;
						for (int v = 0; isCeiling && v < geometry->numVerts; v++) {
							isCeiling = geometry->verts[v].xyz.z == 256.0f;
						}
						const bool isCloth = (std::strcmp(model->Name(), "_MD5_Snapshot_") == 0 ||
						                      std::strcmp(model->Name(), "_MD5R_Snapshot_") == 0) &&
						                     m > 0;
						EXPECT_EQ(surf->surfMaterial, isCeiling ? &ceiling : isCloth ? &cloth : &drawn) << name;
					}
				}
			}
			drawnSurfaces.insert(name);
		}
		EXPECT_EQ(drawnSurfaces, expected) << c.what;
		if (c.surfaces >= 0) {
			EXPECT_EQ(view->surfaceCount, c.surfaces) << c.what;
		}
		if (!c.models.empty()) {
			EXPECT_EQ(Count(view->entities), 14) << c.what;
			EXPECT_EQ(Count(view->lights), 3) << c.what;
		}
	};
	for (const Case &c : {Case{"looking east", 0.0f, 11, {}}, Case{"looking east and down", 50.0f, -1, {}}}) {
		expectDrawn(c);
	}

	// The models' surfaces take the material the default cube and the beam are made with.
	{
		ScopedModelRegistry demoModels(&drawn);
		// The packed crate stands out of this view, west of the player start's sight line.
		EXPECT_EQ(AddDemoMapModels(files, world, demoModels).size(), 11u);
		expectDrawn({"looking east at the map's model entities", 0.0f, 22,
		             {"models/demo/crate.ase 0", "models/demo/crate.lwo 0", "_beam_Snapshot_ 0", "_MD5_Snapshot_ 0",
		              "_MD5_Snapshot_ 1", "_MD5_Snapshot_ 2", "_MD5R_Snapshot_ 0", "_MD5R_Snapshot_ 1",
		              "_MD5R_Snapshot_ 2", "models/demo/pool.liquid 0",
		              "models/demo/torch.md3 0"}});
		world.FreeDefs();
	}
	world.InitFromMap("");
	declManager = &decls;
	glConfig = savedConfig;
	drawn.FreeData();
	ceiling.FreeData();
	cloth.FreeData();
}

// The flow against the oracle on generated worlds: random eyes at least 1.5 units from every
// portal plane, random axes and fields of view from 60 to 120 degrees.
TEST_F(RenderViewFlowTest, VisitedAreasEqualTheOraclesVisibleSetOnGeneratedWorlds) {
	ScopedTempDir dir("portal-oracle");
	const std::string worlds = dir.Path() + "/worlds";
	const CommandResult made = RunCommand("/usr/bin/python3 " +
	                                      ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/make_worlds.py") +
	                                      " " + ShellQuote(worlds) + " 111 200");
	ASSERT_EQ(made.status, 0) << made.out;
	std::mt19937 rng(111);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f);
	struct Case {
		int world;
		kaVec3 eye;
		kaMat3 axis;
		float fovX, fovY;
		int closed; // 1 based, 0 none
		std::set<int> visited;
	};
	std::vector<Case> cases;
	std::ostringstream lines;
	lines.precision(9);
	for (int w = 0; w < 200; w++) {
		const std::string name = "world_" + std::to_string(w) + ".proc";
		files.AddFile(("maps/" + name).c_str(), ReadFileBytes(worlds + "/" + name), 1);
		ASSERT_TRUE(world.InitFromMap(("maps/world_" + std::to_string(w)).c_str())) << name;
		const int rooms = world.numPortalAreas;
		for (int k = 0; k < 3; k++) {
			Case c;
			c.world = w;
			float x;
			do {
				x = unit(rng) * 256.0f * rooms;
			} while (std::fabs(x - 256.0f * std::round(x / 256.0f)) < 1.5f);
			c.eye = kaVec3(x, 1.5f + unit(rng) * 253.0f, 1.5f + unit(rng) * 125.0f);
			c.axis = ViewFlowFacing(unit(rng) * 360.0f, (unit(rng) - 0.5f) * 60.0f);
			c.fovX = 60.0f + unit(rng) * 60.0f;
			c.fovY = 60.0f + unit(rng) * 60.0f;
			c.closed = k == 2 && world.numInterAreaPortals > 0 ? 1 + static_cast<int>(unit(rng) * world.numInterAreaPortals) % world.numInterAreaPortals : 0;
			for (int i = 0; i < world.numInterAreaPortals; i++) {
				world.SetPortalState(i + 1, i + 1 == c.closed ? 1 : 0);
			}
			Flow(c.eye, c.axis, c.fovX, c.fovY);
			c.visited = Visited(world);
			lines << worlds << "/" << name << " " << c.eye.x << " " << c.eye.y << " " << c.eye.z;
			for (int r = 0; r < 3; r++) {
				lines << " " << c.axis[r].x << " " << c.axis[r].y << " " << c.axis[r].z;
			}
			lines << " " << std::tan(c.fovX * 0.5f * 0.017453292f) << " " << std::tan(c.fovY * 0.5f * 0.017453292f) << " "
			      << c.closed << "\n";
			cases.push_back(c);
		}
	}
	const std::string caseFile = dir.Write("cases.txt", lines.str());
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/portal_oracle.py") +
	                                        " " + ShellQuote(caseFile));
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	std::istringstream answers(oracle.out);
	int decided = 0;
	int hiddenSomewhere = 0;
	for (const Case &c : cases) {
		int start = 0;
		std::string marks;
		ASSERT_TRUE(answers >> start >> marks);
		for (int a = 0; a < static_cast<int>(marks.size()); a++) {
			if (marks[a] == '?') {
				continue;
			}
			decided++;
			hiddenSomewhere += marks[a] == 'H' ? 1 : 0;
			EXPECT_EQ(c.visited.count(a) == 1, marks[a] == 'V')
			    << "world " << c.world << " area " << a << " eye " << c.eye.x << " " << c.eye.y << " " << c.eye.z
			    << " closed " << c.closed << " oracle " << marks;
		}
	}
	// The cases hold both answers, or they could not tell a flow that stops early from one that
	// does not.
	EXPECT_GT(decided, 600);
	EXPECT_GT(hiddenSomewhere, 50);
}

// A chain of areas along x, each joined to the next by a square portal at x = k * spacing; the
// tree puts each slab in its area.
// Areas in a row along +x, each doorway a 128-unit square; `copies` portals share each doorway.
void BuildChain(kaRenderWorldLocal &world, int numAreas, float spacing, int copies = 1) {
	world.FreeWorld();
	world.numPortalAreas = numAreas;
	world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * numAreas));
	world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * numAreas));
	for (int i = 0; i < numAreas; i++) {
		world.portalAreas[i].areaNum = i;
	}
	world.SetupAreaRefs();
	world.numInterAreaPortals = (numAreas - 1) * copies;
	world.interAreaPortals = static_cast<interAreaPortal_s *>(
	    R_ClearedStaticAlloc(sizeof(interAreaPortal_s) * (numAreas > 1 ? (numAreas - 1) * copies : 1)));
	world.numAreaNodes = numAreas > 1 ? numAreas - 1 : 1;
	world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * world.numAreaNodes));
	if (numAreas == 1) {
		world.areaNodes[0] = {kaPlane(1, 0, 0, 0), {-1, -1}, 0};
	}
	for (int n = 0; n < (numAreas - 1) * copies; n++) {
		const int k = n % (numAreas - 1);
		const float x = (k + 1) * spacing;
		world.areaNodes[k] = {kaPlane(1, 0, 0, -x), {k + 2 < numAreas ? k + 1 : -1 - (k + 1), -1 - k}, -2};
		interAreaPortal_s &iap = world.interAreaPortals[n];
		for (int side = 0; side < 2; side++) {
			portal_s *p = static_cast<portal_s *>(R_ClearedStaticAlloc(sizeof(portal_s)));
			new (p) portal_s();
			p->winding = new kaWinding(4);
			p->winding->SetNumPoints(4);
			(*p->winding)[0].Set(x, -64, -64, 0, 0);
			(*p->winding)[1].Set(x, 64, -64, 0, 0);
			(*p->winding)[2].Set(x, 64, 64, 0, 0);
			(*p->winding)[3].Set(x, -64, 64, 0, 0);
			p->winding->GetPlane(p->plane);
			// Side 0 leaves area k, whose viewers are on the -x side.
			const bool wantNegative = side == 0;
			if ((p->plane.a < 0.0f) != wantNegative) {
				p->winding->ReverseSelf();
				p->winding->GetPlane(p->plane);
			}
			p->toArea = side == 0 ? k + 1 : k;
			p->distanceNear = p->distanceFar = 262144.0f;
			p->pair = &iap;
			portalArea_s &from = world.portalAreas[side == 0 ? k : k + 1];
			p->next = from.portals;
			from.portals = p;
			iap.sides[side] = p;
		}
	}
}

TEST_F(RenderViewFlowTest, AViewerAtAPortalPassesItUnclippedUntilItIsMoreThanATenthBehind) {
	BuildChain(world, 2, 256.0f);
	struct Case {
		const char *what;
		float eyeX;
		bool passes;
	};
	const Case cases[] = {
	    {"0.9 in front", 256.0f - 0.9f, true},
	    {"0.09 behind", 256.0f + 0.09f, true},
	    {"0.2 behind", 256.0f + 0.2f, false},
	};
	for (const Case &c : cases) {
		// The flow starts in area 0 whatever side the eye is on; looking away, nothing clipped would
		// reach area 1.
		viewDef_s *view = NewView(kaVec3(c.eyeX, 0, 0), ViewFlowFacing(180.0f), 90.0f, 90.0f);
		view->areaOrigin = kaVec3(100, 0, 0);
		RenderUpToVisibility(view);
		EXPECT_EQ(Visited(world).count(1) == 1, c.passes) << c.what;
	}
	// Further in front the portal is clipped by the view and looking away stops the flow.
	viewDef_s *view = NewView(kaVec3(250, 0, 0), ViewFlowFacing(180.0f), 90.0f, 90.0f);
	RenderUpToVisibility(view);
	EXPECT_EQ(Visited(world), std::set<int>{0});
}

// A chain longer than the depth bound: the flow stops at 1024 steps with one warning instead of
// exhausting the stack.
TEST_F(RenderViewFlowTest, AChainOfOpenPortalsLongerThanTheBoundStopsWithOneWarning) {
	BuildChain(world, 1500, 0.5f);
	Common().Clear();
	Common().developer = true;
	Common().warnings.clear();
	for (int i = 0; i < 2; i++) {
		viewDef_s *view = NewView(kaVec3(0.25f - 2.0f, 0, 0), ViewFlowFacing(0.0f), 90.0f, 90.0f);
		view->areaOrigin = kaVec3(0.25f, 0, 0);
		RenderUpToVisibility(view);
		const std::set<int> visited = Visited(world);
		EXPECT_EQ(visited.size(), 1025u);
		EXPECT_EQ(*visited.rbegin(), 1024);
	}
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("portal flow stopped after 1024 steps"), std::string::npos) << Common().warnings[0];
	// The light flow takes the same bound.
	renderLight_s rl = PointLight(kaVec3(0.25f, 0, 0), 1000);
	rl.prelightShadowModel = reinterpret_cast<kaRenderModel *>(this);
	const int handle = world.AddLightDef(&rl);
	EXPECT_EQ(AreasOf(world.lightDefs[handle]->lightRefs).size(), 1025u);
	world.FreeLightDef(handle);
	EXPECT_EQ(Common().warnings.size(), 1u);
	Common().developer = false;
}

TEST_F(RenderViewFlowTest, DoorwaysWithTwoPortalsEachStopAtTheWorkBoundWithOneWarning) {
	// 2^39 simple paths through 40 areas: without a bound on the work the view would never finish.
	BuildChain(world, 40, 0.5f, 2);
	Common().Clear();
	Common().developer = true;
	Common().warnings.clear();
	for (int i = 0; i < 2; i++) {
		viewDef_s *view = NewView(kaVec3(0.25f - 2.0f, 0, 0), ViewFlowFacing(0.0f), 90.0f, 90.0f);
		view->areaOrigin = kaVec3(0.25f, 0, 0);
		RenderUpToVisibility(view);
		EXPECT_EQ(Visited(world).size(), 40u);
	}
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("portal flow stopped after 262144 portal sides"), std::string::npos)
	    << Common().warnings[0];
	Common().developer = false;
}

// The demo world with its second doorway (between areas 1 and 2) written as the same rectangle
// with numPoints points along its edges.
std::string DemoWithDoorwayPoints(int numPoints) {
	std::string text = ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc");
	const std::string doorway = "4 2 1 ( 1024 192 0 ) ( 1024 192 128 ) ( 1024 320 128 ) ( 1024 320 0 )";
	const size_t at = text.find(doorway);
	EXPECT_NE(at, std::string::npos);
	const float corners[4][2] = {{192, 0}, {192, 128}, {320, 128}, {320, 0}};
	std::ostringstream line;
	line << numPoints << " 2 1";
	for (int e = 0; e < 4; e++) {
		// Each edge gets its share of the points, its start corner first.
		const int count = numPoints / 4 + (e < numPoints % 4 ? 1 : 0);
		const float *a = corners[e];
		const float *b = corners[(e + 1) % 4];
		for (int j = 0; j < count; j++) {
			const float t = static_cast<float>(j) / static_cast<float>(count);
			line << " ( 1024 " << a[0] + (b[0] - a[0]) * t << " " << a[1] + (b[1] - a[1]) * t << " )";
		}
	}
	return text.replace(at, doorway.size(), line.str());
}

// However many points a portal the reader accepts has, the view and the light flow pass it as
// they pass the plain rectangle, and nothing warns.
TEST_F(RenderViewFlowTest, DoorwaysOfManyPointsPassLikeTheirRectangle) {
	for (const int numPoints : {4, 8, 64, 65, 100, 500, 4096}) {
		SCOPED_TRACE(numPoints);
		files.AddFile("maps/many.proc", DemoWithDoorwayPoints(numPoints), numPoints);
		ASSERT_TRUE(world.InitFromMap("maps/many")) << Common().Output();
		ASSERT_EQ(world.interAreaPortals[1].sides[0]->winding->GetNumPoints(), numPoints);
		Common().Clear();
		Common().warnings.clear();
		// From the east room looking west, through both doorways.
		const viewDef_s *view = Flow(kaVec3(1400, 256, 108), ViewFlowFacing(180.0f));
		EXPECT_EQ(view->viewArea, 2);
		EXPECT_EQ(Visited(world), (std::set<int>{0, 1, 2}));
		renderLight_s rl = PointLight(kaVec3(1100, 256, 64), 300);
		rl.prelightShadowModel = world.worldModels[0];
		const int handle = world.AddLightDef(&rl);
		EXPECT_EQ(AreasOf(world.lightDefs[handle]->lightRefs), (std::set<int>{1, 2}));
		world.FreeLightDef(handle);
		EXPECT_TRUE(Common().warnings.empty()) << Common().warnings[0];
		EXPECT_EQ(Common().Output().find("MAX_POINTS_ON_WINDING"), std::string::npos) << Common().Output();
	}
}

// Each bound warns once per loaded world: a second world that runs away says so again.
TEST_F(RenderViewFlowTest, TheFlowBoundsWarnOncePerLoadedWorld) {
	struct Case {
		const char *what;
		int numAreas;
		int copies;
		const char *warning;
	};
	const Case cases[] = {
	    {"depth", 1500, 1, "portal flow stopped after 1024 steps"},
	    {"work", 40, 2, "portal flow stopped after 262144 portal sides"},
	};
	Common().developer = true;
	for (const Case &c : cases) {
		Common().warnings.clear();
		for (int load = 0; load < 2; load++) {
			BuildChain(world, c.numAreas, 0.5f, c.copies);
			for (int i = 0; i < 2; i++) {
				viewDef_s *view = NewView(kaVec3(0.25f - 2.0f, 0, 0), ViewFlowFacing(0.0f), 90.0f, 90.0f);
				view->areaOrigin = kaVec3(0.25f, 0, 0);
				RenderUpToVisibility(view);
			}
			ASSERT_EQ(Common().warnings.size(), static_cast<size_t>(load + 1)) << c.what << " load " << load;
			EXPECT_NE(Common().warnings[load].find(c.warning), std::string::npos) << Common().warnings[load];
		}
	}
	Common().developer = false;
}

TEST_F(RenderViewFlowTest, SingleAreaPortalsOffAndClosedPortals) {
	LoadDemo();
	Common().Clear();
	r_singleArea.SetBool(true);
	Flow(viewFlowPlayerEye, ViewFlowFacing(0.0f));
	EXPECT_EQ(Visited(world), std::set<int>{0});
	Flow(viewFlowPlayerEye, ViewFlowFacing(0.0f));
	Flow(kaVec3(768, 256, 64), ViewFlowFacing(0.0f));
	EXPECT_EQ(Visited(world), std::set<int>{1});
	EXPECT_EQ(Common().Output(), "entering portal area 0\nentering portal area 1\n");
	r_singleArea.SetBool(false);

	r_usePortals.SetBool(false);
	const viewDef_s *view = Flow(viewFlowPlayerEye, ViewFlowFacing(180.0f));
	EXPECT_EQ(view->viewArea, -1);
	EXPECT_EQ(Visited(world), (std::set<int>{0, 1, 2}));
	EXPECT_EQ(Count(view->entities), 1); // the view's own planes still cull the entities
	r_usePortals.SetBool(true);

	bool areas[3] = {};
	world.FindVisibleAreas(kaVec3(0, 0, 0), -1, areas);
	EXPECT_TRUE(areas[0] && areas[1] && areas[2]);
	world.FindVisibleAreas(kaVec3(0, 0, 0), 0, nullptr);
	world.interAreaPortals[1].portalState = 1;
	bool fromZero[3] = {};
	world.FindVisibleAreas(kaVec3(0, 0, 0), 0, fromZero);
	EXPECT_TRUE(fromZero[0] && fromZero[1]);
	EXPECT_FALSE(fromZero[2]);
	// Marks already there do not stop the walk.
	bool premarked[3] = {false, true, false};
	world.interAreaPortals[1].portalState = 0;
	world.FindVisibleAreas(kaVec3(0, 0, 0), 0, premarked);
	EXPECT_TRUE(premarked[0] && premarked[1] && premarked[2]);
}

// The frustum flood extends a list of areas by those the frustum reaches through portals, whatever
// their portal states.
TEST_F(RenderViewFlowTest, AFrustumFloodsThroughTheDoorwaysItSees) {
	LoadDemo();
	struct Case {
		const char *what;
		float yaw;
		float far;
		std::set<int> areas;
	};
	const Case cases[] = {
	    {"along +x, far", 0.0f, 4000.0f, {0, 1, 2}},
	    {"along +x, short of the second doorway", 0.0f, 600.0f, {0, 1}},
	    {"along -x", 180.0f, 4000.0f, {0}},
	};
	for (const Case &c : cases) {
		kaFrustum frustum;
		frustum.SetOrigin(viewFlowPlayerEye);
		frustum.SetAxis(ViewFlowFacing(c.yaw));
		frustum.SetSize(1.0f, c.far, c.far, c.far * 0.75f);
		areaNumRef_s *start = world.areaNumRefAllocator.Alloc();
		start->areaNum = 0;
		start->next = nullptr;
		std::set<int> areas;
		for (const areaNumRef_s *a = world.FloodFrustumAreas(frustum, start); a != nullptr; a = a->next) {
			EXPECT_TRUE(areas.insert(a->areaNum).second) << c.what << " lists area " << a->areaNum << " twice";
		}
		EXPECT_EQ(areas, c.areas) << c.what;
	}
}

TEST_F(RenderViewFlowTest, TheSixtyFifthViewOfAFrameIsFlowedWithoutAFadeRecord) {
	LoadDemo();
	tr.frameCount++;
	for (int i = 0; i < 65; i++) {
		const viewDef_s *view = Flow(viewFlowPlayerEye, ViewFlowFacing(0.0f));
		EXPECT_EQ(Visited(world).size(), 3u);
		const uint8_t *areas = nullptr;
		EXPECT_EQ(R_PortalFadeRecorded(view, &areas), i < 64) << i;
		if (i < 64) {
			EXPECT_TRUE(areas[0] && areas[1] && areas[2]);
		}
	}
	// The next frame starts an empty table.
	tr.frameCount++;
	EXPECT_TRUE(R_PortalFadeRecorded(Flow(viewFlowPlayerEye, ViewFlowFacing(0.0f)), nullptr));
}

TEST_F(RenderViewFlowTest, PortalFadesPerSide) {
	// A frame of its own: an earlier test may have filled this frame's fade records.
	tr.frameCount++;
	BuildChain(world, 2, 256.0f);
	portal_s *side = world.interAreaPortals[0].sides[0];
	kaImage *image = reinterpret_cast<kaImage *>(this); // only its presence is read here
	side->fadeImage = image;
	struct Case {
		const char *what;
		float eyeX; // the side is at x = 256, facing -x
		float fadeNear, fadeFar;
		bool drawn;
		float alpha;
	};
	const Case cases[] = {
	    {"at the near distance", 156.0f, 100.0f, 300.0f, false, 0.0f},
	    {"between", 56.0f, 100.0f, 300.0f, true, 0.5f},
	    {"at the far distance", -44.0f, 100.0f, 300.0f, true, 1.0f},
	    {"beyond it", -200.0f, 100.0f, 300.0f, true, 1.0f},
	    {"far not above near", 56.0f, 100.0f, 100.0f, true, 1.0f},
	};
	for (const Case &c : cases) {
		side->distanceNear = c.fadeNear;
		side->distanceFar = c.fadeFar;
		viewDef_s *view = Flow(kaVec3(c.eyeX, 0, 0), ViewFlowFacing(0.0f));
		backEnd.viewDef = view;
		world.RenderPortalFades();
		backEnd.viewDef = nullptr;
		ASSERT_EQ(world.lastPortalFadeSides.size(), c.drawn ? 1u : 0u) << c.what;
		if (!c.drawn) {
			continue;
		}
		const portalFadeSide_s &fade = world.lastPortalFadeSides[0];
		EXPECT_EQ(fade.portal, side);
		EXPECT_NEAR(fade.alpha, c.alpha, 1e-6f) << c.what;
		ASSERT_EQ(fade.numPoints, 4);
		// u runs from point 0 to point 1, v across it; the texture covers the side once.
		std::set<std::pair<float, float>> corners;
		for (int i = 0; i < 4; i++) {
			corners.insert({fade.st[i][0], fade.st[i][1]});
		}
		EXPECT_EQ(corners, (std::set<std::pair<float, float>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}})) << c.what;
		EXPECT_EQ(fade.st[0][0], 0.0f);
		EXPECT_EQ(fade.st[1][0], 1.0f);
	}
	// A side with a degenerate axis is left out.
	(*side->winding)[1] = (*side->winding)[0];
	side->distanceNear = 0.0f;
	side->distanceFar = 10.0f;
	viewDef_s *view = Flow(kaVec3(56, 0, 0), ViewFlowFacing(0.0f));
	backEnd.viewDef = view;
	world.RenderPortalFades();
	backEnd.viewDef = nullptr;
	EXPECT_TRUE(world.lastPortalFadeSides.empty());
	side->fadeImage = nullptr;
}

TEST_F(RenderViewFlowTest, AFogLightWithoutADistanceFogsAPortalOutBeyondFiveHundredUnits) {
	BuildChain(world, 2, 256.0f);
	kaRenderLightLocal fog;
	fog.activeLightMaterial = nullptr;
	world.interAreaPortals[0].fogLightDef = &fog;
	struct Case {
		float eyeX; // the portal's points are 256 - eyeX deep
		bool foggedOut;
	};
	for (const Case &c : {Case{-300.0f, true}, Case{-200.0f, false}, Case{200.0f, false}}) {
		viewDef_s *view = Flow(kaVec3(c.eyeX, 0, 0), ViewFlowFacing(0.0f));
		EXPECT_EQ(Visited(world).count(1) == 0, c.foggedOut) << c.eyeX;
		tr.viewDef = view;
		EXPECT_EQ(world.PortalIsFoggedOut(world.interAreaPortals[0].sides[0]), c.foggedOut) << c.eyeX;
		tr.viewDef = nullptr;
	}
	world.interAreaPortals[0].fogLightDef = nullptr;
}

TEST_F(RenderViewFlowTest, LightCullingByThePortalPlanes) {
	BuildChain(world, 2, 256.0f);
	// Seen from x = 0 through the portal at x = 256 (y and z within 64): a light beyond the portal
	// plane but wholly to one side of the opening's cone, and one inside it.
	renderLight_s aside = PointLight(kaVec3(600, 400, 0), 100);
	renderLight_s inside = PointLight(kaVec3(600, 0, 0), 100);
	const int asideHandle = world.AddLightDef(&aside);
	const int insideHandle = world.AddLightDef(&inside);
	struct Case {
		int mode;
		bool asideCulled;
		bool insideCulled;
	};
	for (const Case &c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, false}, Case{3, true, false}}) {
		r_useLightCulling.SetInteger(c.mode);
		const viewDef_s *view = Flow(kaVec3(0, 0, 0), ViewFlowFacing(0.0f), 120.0f, 120.0f);
		std::set<int> lights;
		for (const viewLight_s *l = view->lights; l != nullptr; l = l->next) {
			lights.insert(l->def->index);
		}
		EXPECT_EQ(lights.count(asideHandle) == 0, c.asideCulled) << c.mode;
		EXPECT_EQ(lights.count(insideHandle) == 0, c.insideCulled) << c.mode;
	}
	r_useLightCulling.SetInteger(3);
	// With fewer than two planes nothing is culled in mode 1.
	r_useLightCulling.SetInteger(1);
	portalStack_s one{};
	one.numPlanes = 1;
	one.planes[0] = kaPlane(1, 0, 0, -10000);
	EXPECT_FALSE(world.CullLightByPortals(world.lightDefs[asideHandle], &one));
	r_useLightCulling.SetInteger(3);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
