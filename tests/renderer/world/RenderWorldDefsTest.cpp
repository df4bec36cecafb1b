// The world's own defs: the area entities, the finishing steps of a load, the frees and the
// world's records that later operations fill.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "support/FakeRenderModels.h"
#include "engine/common/Exception.h"
#include "lib/geometry/Box.h"
#include "lib/geometry/Sphere.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds render worlds by hand, runs the finishing steps of a load on them and checks the def
// tables, area references and model registry afterwards. The fixture puts its own model manager
// into the global renderModelManager, so the world's lookups find the "_area" models that
// WorldModel registers. Tests that need a tree call ThreeAreas before AreaModels, because
// ThreeAreas begins with FreeWorld, which would take registered world models with it. TearDown
// frees the world while the fixture's manager is still installed and restores the global last.
std::string DefsErrorOf(const std::function<void()> &call) {
	try {
		call();
	} catch (const kaException &error) {
		return error.GetError();
	}
	return "";
}

// Compares with the vectors' own == and no tolerance, which works because expected boxes and model
// vertices come from the same small whole numbers.
bool SameBounds(const kaBounds &a, const kaBounds &b) {
	return a[0] == b[0] && a[1] == b[1];
}

// Three areas split by x = 0 and y = 0: 0 in front of both, 1 behind y, 2 behind x.
void ThreeAreas(kaRenderWorldLocal &world) {
	// Releases whatever the world holds before its array pointers are overwritten below.
	world.FreeWorld();
	world.numPortalAreas = 3;
	world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * 3));
	world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * 3));
	world.SetupAreaRefs();
	world.numAreaNodes = 2;
	world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * 2));
	// A positive child is a node index and a negative one is an area coded as -1 - area: 1 leads
	// to node 1, -3 is area 2, and in node 1 the -1 and -2 are areas 0 and 1. The commonArea of 0
	// is a placeholder until a finalizing step works it out.
	world.areaNodes[0] = {kaPlane(1, 0, 0, 0), {1, -3}, 0};
	world.areaNodes[1] = {kaPlane(0, 1, 0, 0), {-1, -2}, 0};
}

class RenderWorldDefsTest : public LibTest {
protected:
	void SetUp() override {
		saved = renderModelManager;
		renderModelManager = &models;
	}
	void TearDown() override {
		world.FreeWorld();
		// Also drops models that are registered but not in worldModels, which FreeWorld does not
		// reach.
		models.Shutdown();
		renderModelManager = saved;
	}

	// A static model registered with the manager and owned by the world, as a loader leaves it.
	kaRenderModelStatic *WorldModel(const char *name, const kaBounds &bounds) {
		kaRenderModelStatic *model = static_cast<kaRenderModelStatic *>(models.AllocModel());
		model->InitEmpty(name);
		// Cleared bounds give a model without surfaces.
		if (!bounds.IsCleared()) {
			// One triangle spanning the bounds.
			srfTriangles_s *tri = R_AllocStaticTriSurf();
			R_AllocStaticTriSurfVerts(tri, 3);
			tri->numVerts = 3;
			for (int i = 0; i < 3; i++) {
				tri->verts[i].Clear();
			}
			tri->verts[0].xyz = bounds[0];
			tri->verts[1].xyz = bounds[1];
			// Repeating the first corner makes a triangle without area, but two opposite corners
			// are enough to fix the box.
			tri->verts[2].xyz = bounds[0];
			model->AddSurface({0, nullptr, tri});
		}
		BoundModelAsTheWorldDoes(model);
		models.AddModel(model);
		// Being in this list is what makes FreeWorld remove the model from the manager too.
		world.worldModels.Append(model);
		return model;
	}

	void AreaModels(int count) {
		for (int i = 0; i < count; i++) {
			// Boxes differ per area, so mixed-up bounds show: area 2 gets (2,0,0) to (3,1,1).
			WorldModel(va("_area%i", i), kaBounds(kaVec3(float(i), 0, 0), kaVec3(float(i) + 1, 1, 1)));
		}
	}

	kaRenderModelManager *saved = nullptr;
	kaRenderModelManagerLocal models;
	kaRenderWorldLocal world;
};

TEST_F(RenderWorldDefsTest, EachAreaGetsAnEntityShowingItsModel) {
	ThreeAreas(world);
	AreaModels(3);
	world.AddWorldModelEntities();
	ASSERT_EQ(world.entityDefs.Num(), 3);
	for (int i = 0; i < 3; i++) {
		const kaRenderEntityLocal *def = world.entityDefs[i];
		ASSERT_NE(def, nullptr);
		EXPECT_EQ(def->index, i);
		EXPECT_EQ(def->world, &world);
		EXPECT_STREQ(def->parms.hModel->Name(), va("_area%i", i));
		const kaBounds expected(kaVec3(float(i), 0, 0), kaVec3(float(i) + 1, 1, 1));
		EXPECT_TRUE(SameBounds(def->referenceBounds, expected));
		EXPECT_TRUE(SameBounds(world.portalAreas[i].areaBounds, expected));
		EXPECT_EQ(def->parms.materialParms[3], 1.0f);
		EXPECT_EQ(def->parms.materialParms[4], 0.0f);
		// Samples of an identity matrix: two diagonal entries and one off the diagonal.
		EXPECT_EQ(def->modelMatrix[0], 1.0f);
		EXPECT_EQ(def->modelMatrix[12], 0.0f);
		EXPECT_EQ(def->modelMatrix[15], 1.0f);
		// One reference, in its own area.
		ASSERT_NE(def->entityRefs, nullptr);
		// The area comes from the model's number, not its position: the box of area 2 spans x from
		// 2 to 3, in front of both planes, so a push down the tree would have put it in area 0.
		EXPECT_EQ(def->entityRefs->refArea, &world.portalAreas[i]);
		EXPECT_EQ(def->entityRefs->ownerNext, nullptr);
	}

	// Freed slots are taken again, lowest first, before the list grows.
	world.FreeEntityDef(0);
	world.FreeEntityDef(2);
	EXPECT_EQ(world.entityDefs[0], nullptr);
	world.AddWorldModelEntities();
	// Slot 1 still holds its def from the first round, so the three new defs land in 0, 2 and 3.
	// From here handle and area number no longer match.
	ASSERT_EQ(world.entityDefs.Num(), 4);
	EXPECT_STREQ(world.entityDefs[0]->parms.hModel->Name(), "_area0");
	EXPECT_STREQ(world.entityDefs[2]->parms.hModel->Name(), "_area1");
	EXPECT_STREQ(world.entityDefs[3]->parms.hModel->Name(), "_area2");
	EXPECT_EQ(world.entityDefs[3]->index, 3);

	// FreeWorld frees the defs first, so no reference is left to stop it; the models go with it.
	kaRenderModel *area0 = models.CheckModel("_area0");
	world.FreeWorld();
	EXPECT_EQ(world.areaRefAllocator.GetAllocCount(), 0);
	EXPECT_FALSE(models.ContainsModel(area0));
	EXPECT_EQ(models.NumModels(), 0);
	EXPECT_EQ(world.worldModels.Num(), 0);
}

TEST_F(RenderWorldDefsTest, AMissingOrForeignAreaModelStopsTheLoad) {
	const char *const message = "kaRenderWorldLocal::InitFromMap: bad area model lookup";
	ThreeAreas(world);
	AreaModels(1); // "_area1" is missing: the manager hands out its default model
	EXPECT_EQ(DefsErrorOf([&] { world.AddWorldModelEntities(); }), message);

	// A model that is not a static world model is refused as well.
	world.FreeWorld();
	// Leaves a world of one area, so AddWorldModelEntities has a single model to ask for.
	world.ClearWorld();
	kaRenderModel *foreign = models.AllocModel();
	foreign->InitEmpty("models/area0");
	models.AddModel(foreign);
	struct renamed_t : kaRenderModelManagerLocal {
		kaRenderModel *answer = nullptr;
		// Hands out the same model whatever name is asked for, so the lookup succeeds and the
		// refusal must come from the check on the model itself.
		kaRenderModel *FindModel(const char *) override { return answer; }
	} renamed;
	renamed.answer = foreign;
	renderModelManager = &renamed;
	EXPECT_EQ(DefsErrorOf([&] { world.AddWorldModelEntities(); }), message);
	renderModelManager = &models;
}

TEST_F(RenderWorldDefsTest, PortalSkyComesFromTheModelOrItsMaterials) {
	kaMaterial plain, portalSky, skybox, wobble;
	portalSky.portalSky = true;
	MaterialBuilder(skybox).AddStage().texture.texgen = TEXGEN_SKYBOX;
	MaterialBuilder(wobble).AddStage().texture.texgen = TEXGEN_WOBBLE_SKY;
	const struct {
		const kaMaterial *material;
		bool procSky;
		bool expected;
	} cases[] = {
		{&plain, false, false}, {&plain, true, true}, {&portalSky, false, true},
		{&skybox, false, true}, {&wobble, false, true}, {nullptr, false, false},
	};
	for (const auto &c : cases) {
		// Frees the previous case's model, so "_area0" names one model per round.
		world.FreeWorld();
		world.ClearWorld();
		kaRenderModelStatic *model = WorldModel("_area0", kaBounds(kaVec3(0, 0, 0), kaVec3(1, 1, 1)));
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		// Surface 0 is the triangle from WorldModel, which has no material. This one needs no
		// vertices, since its material is what is tested, and it must be in place before the
		// entities are made.
		model->AddSurface({1, c.material, tri});
		model->SetProcSky(c.procSky);
		world.AddWorldModelEntities();
		ASSERT_EQ(world.entityDefs.Num(), 1);
		EXPECT_EQ(world.entityDefs[0]->needsPortalSky, c.expected) << (c.material == &plain) << c.procSky;
		EXPECT_EQ(world.HasSkybox(0), c.expected);
	}
	skybox.FreeData();
	wobble.FreeData();
}

TEST_F(RenderWorldDefsTest, ALoadWithoutAreasOrTreeEndsAsTheEmptyWorld) {
	for (bool withAreas : {false, true}) {
		world.FreeWorld();
		AreaModels(1);
		kaRenderModel *area0 = models.CheckModel("_area0");
		if (withAreas) {
			// Areas read, but no nodes section.
			world.numPortalAreas = 2;
			world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * 2));
			world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * 2));
			world.SetupAreaRefs();
		}
		R_RenderWorld_FinalizeLoadedWorld(&world);
		EXPECT_EQ(world.NumAreas(), 1);
		ASSERT_EQ(world.numAreaNodes, 1);
		EXPECT_EQ(world.areaNodes[0].children[0], -1);
		EXPECT_EQ(world.areaNodes[0].children[1], -1);
		// Here commonArea is a plain area number, not the coded child form: two children of -1
		// give 0.
		EXPECT_EQ(world.areaNodes[0].commonArea, 0);
		ASSERT_EQ(world.entityDefs.Num(), 1);
		EXPECT_EQ(world.entityDefs[0]->parms.hModel, area0);
		// The world models stay.
		ASSERT_EQ(world.worldModels.Num(), 1);
		EXPECT_TRUE(models.ContainsModel(area0));
	}
}

TEST_F(RenderWorldDefsTest, FinalizingATreeFillsItsCommonAreasAndOpensThePortals) {
	ThreeAreas(world);
	AreaModels(3);
	world.numInterAreaPortals = 1;
	world.interAreaPortals = static_cast<interAreaPortal_s *>(R_ClearedStaticAlloc(sizeof(interAreaPortal_s)));
	// A non-zero state, so that the 0 checked below can come only from finalizing.
	world.interAreaPortals[0].portalState = 3;
	R_RenderWorld_FinalizeLoadedWorld(&world);
	// Node 1 has areas 0 and 1 below it. As a commonArea, -2 means more than one area, unlike the
	// child code -2, which is area 1.
	EXPECT_EQ(world.areaNodes[1].commonArea, -2);
	EXPECT_EQ(world.areaNodes[0].commonArea, -2);
	EXPECT_EQ(world.interAreaPortals[0].portalState, 0);
	EXPECT_EQ(world.entityDefs.Num(), 3);
	EXPECT_EQ(world.PointInArea(kaVec3(1, 1, 0)), 0);
	EXPECT_EQ(world.PointInArea(kaVec3(1, -1, 0)), 1);
	EXPECT_EQ(world.PointInArea(kaVec3(-1, 1, 0)), 2);
}

TEST_F(RenderWorldDefsTest, DamagedDeepOrSharedTreesDoNotExhaustTheStackOrTheTime) {
	// A chain as deep as it has nodes, each with a solid front, ending in area 0.
	const int depth = 200000;
	world.FreeWorld();
	world.ClearWorld();
	// ClearWorld made a node array of its own, which must go before the pointer is replaced.
	R_StaticFree(world.areaNodes);
	world.numAreaNodes = depth;
	world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * depth));
	for (int i = 0; i < depth; i++) {
		// A child of 0 means solid, since node 0 is the root and no child can lead to it. Solid
		// adds no area, so the one leaf, -1 in the last node, makes the result 0.
		world.areaNodes[i] = {kaPlane(1, 0, 0, 0), {0, i + 1 < depth ? i + 1 : -1}, 0};
	}
	EXPECT_EQ(world.CommonChildrenArea_r(&world.areaNodes[0]), 0);

	// A child pointing back up, and one beyond the nodes.
	world.areaNodes[depth - 1].children[1] = 3;
	EXPECT_EQ(DefsErrorOf([&] { world.CommonChildrenArea_r(&world.areaNodes[0]); }),
	          "kaRenderWorldLocal::CommonChildrenArea_r: bad area tree");
	// Valid indices end at depth - 1, so this is the first one outside.
	world.areaNodes[depth - 1].children[1] = depth;
	EXPECT_EQ(DefsErrorOf([&] { world.CommonChildrenArea_r(&world.areaNodes[0]); }),
	          "kaRenderWorldLocal::CommonChildrenArea_r: bad area tree");
	world.areaNodes[depth - 1].children[1] = -1;

	// The reader accepts shared subtrees: a chain whose nodes point both ways at the next is a
	// valid world, worked out once per node rather than once per path (2^64 paths here).
	for (int i = 0; i < 64; i++) {
		world.areaNodes[i] = {kaPlane(1, 0, 0, 0), {i + 1, i + 1}, 0};
	}
	world.areaNodes[64] = {kaPlane(0, 1, 0, 0), {-1, -2}, 0};
	EXPECT_EQ(world.CommonChildrenArea_r(&world.areaNodes[0]), -2);
	EXPECT_EQ(world.areaNodes[64].commonArea, -2);
	int areas[4] = {};
	ASSERT_EQ(world.BoundsInAreas(kaBounds(kaVec3(-1, -1, -1), kaVec3(1, 1, 1)), areas, 4), 2);
	EXPECT_EQ(areas[0], 1); // back before front
	EXPECT_EQ(areas[1], 0);
	// With its back solid, node 64 leads to area 0 alone, so the answer drops from -2 to 0. It is
	// worked out afresh, not taken from the stored commonArea.
	world.areaNodes[64].children[1] = 0;
	EXPECT_EQ(world.CommonChildrenArea_r(&world.areaNodes[0]), 0);
}

TEST_F(RenderWorldDefsTest, TouchingTheWorldModelsMarksThemUsedByTheLevel) {
	AreaModels(2);
	// No file system is started here: the registry's question about generated-cache reads goes to none.
	kaFileSystem *const savedFiles = fileSystem;
	fileSystem = nullptr;
	models.BeginLevelLoad();
	fileSystem = savedFiles;
	world.TouchWorldModels();
	EXPECT_TRUE(world.worldModels[0]->IsLevelLoadReferenced());
	EXPECT_TRUE(world.worldModels[1]->IsLevelLoadReferenced());
}

TEST_F(RenderWorldDefsTest, FreeDefsTakesOnlyThisWorldsDefsAndEmptiesTheOutlineList) {
	ThreeAreas(world);
	AreaModels(3);
	world.AddWorldModelEntities();
	kaRenderWorldLocal other;
	kaRenderEntityLocal *foreign = new kaRenderEntityLocal;
	foreign->world = &other;
	// Put in by hand at slot 3 with another world as its owner; FreeDefs must leave it there.
	world.entityDefs.Append(foreign);
	world.TrackThroughWorldOutlineEntity(1, 2);
	moRenderEffectLocal *effect = new moRenderEffectLocal;
	effect->world = &world;
	world.effectDefs.Append(effect);
	world.FreeDefs();
	EXPECT_EQ(world.entityDefs[0], nullptr);
	EXPECT_EQ(world.entityDefs[2], nullptr);
	EXPECT_EQ(world.entityDefs[3], foreign);
	EXPECT_EQ(world.effectDefs[0], nullptr);
	EXPECT_EQ(world.throughWorldOutlineEntities.Num(), 0);
	EXPECT_EQ(world.areaRefAllocator.GetAllocCount(), 0);
	// Taken out before the delete, or FreeWorld in TearDown would meet a dangling pointer.
	world.entityDefs[3] = nullptr;
	delete foreign;
}

TEST_F(RenderWorldDefsTest, AnEffectLeavesTheListItIsInOrEmptiesTheOneItHeads) {
	moRenderEffectLocal *head = new moRenderEffectLocal;
	moRenderEffectLocal *a = new moRenderEffectLocal;
	moRenderEffectLocal *b = new moRenderEffectLocal;
	EXPECT_EQ(head->lastServicedFrame, -1);
	EXPECT_TRUE(head->effectBounds.IsCleared());
	a->effectNode.AddToEnd(head->effectNode);
	b->effectNode.AddToEnd(head->effectNode);
	delete a;
	EXPECT_EQ(head->effectNode.First(), b);
	EXPECT_EQ(b->effectNode.Next(), nullptr);
	// Deleting the head takes b off the list without deleting it, so b is still the test's to
	// free.
	delete head;
	EXPECT_FALSE(b->effectNode.InList());
	delete b;
}

TEST_F(RenderWorldDefsTest, SetRenderViewCopiesTheViewIntoThePrimaryView) {
	const renderView_s saved = tr.primaryRenderView;
	renderView_s view = {};
	view.viewID = 7;
	view.width = 320;
	view.fovX = 90.0f;
	view.origin = kaVec3(1, 2, 3);
	view.time = 4500;
	view.globalParms[11] = 0.5f;
	world.SetRenderView(&view);
	EXPECT_EQ(tr.primaryRenderView.viewID, 7);
	EXPECT_EQ(tr.primaryRenderView.width, 320);
	EXPECT_EQ(tr.primaryRenderView.fovX, 90.0f);
	EXPECT_EQ(tr.primaryRenderView.origin, kaVec3(1, 2, 3));
	EXPECT_EQ(tr.primaryRenderView.time, 4500);
	EXPECT_EQ(tr.primaryRenderView.globalParms[11], 0.5f);
	// A null view leaves the previous one in place.
	world.SetRenderView(nullptr);
	EXPECT_EQ(tr.primaryRenderView.viewID, 7);
	// The view is global state; the checks above are EXPECTs, so this line runs even when one
	// fails.
	tr.primaryRenderView = saved;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
