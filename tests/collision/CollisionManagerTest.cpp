// The model records, pools, table and names of the collision model manager, and its statistics.

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"
#include "engine/frame/MemInfo.h"
#include "lib/memory/Heap.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Exercises the collision model manager directly through its own allocation, storage and lookup
// calls, mostly without loading a map. Tests either build a model by hand with AllocModel and the
// pool calls, ending with DestroyModel, or put a bare record in the manager's table through
// StoreNamed and then watch slots, reference counts and printed text. The later tests feed fake
// render models through the conversion and check the resulting geometry. Table models are shared
// by pointer, so a test can change a field after storing and the manager sees it. The fixture sets
// up and shuts down the manager around each test.
class CollisionManagerTest : public CollisionFixture {
protected:
	// A model of the given name whose table slot holds geometry.
	kaCollisionModelLocal *StoreNamed(const char *name, int refCount = 0) {
		kaCollisionModelLocal *model = cm.AllocModel();
		model->name = name;
		// No node or polygon is allocated here; the nonzero checksum alone makes HoldsGeometry
		// true, which keeps the slot from looking purged.
		model->sourceChecksum = 1;
		model->refCount = refCount;
		// An index of -1 lets the manager choose the slot. In a fresh table successive calls fill
		// slots 0, 1, 2 and so on, and the slot tests rely on that order.
		cm.StoreModel(model, -1, false);
		return model;
	}

	// The text accumulates over the test, so a test that compares the whole output must clear the
	// fake first; the others search it for a substring.
	std::string Printed() const { return scoped.fake.Output(); }
};

// Walks the chain of pool blocks, so the result is the number of blocks and not of nodes; a model
// without any gives 0.
int CountNodePools(const kaCollisionModelLocal *model) {
	int n = 0;
	for (const cm_nodePool_s *p = model->nodePools; p != nullptr; p = p->next) {
		n++;
	}
	return n;
}

int CountPolygonRefPools(const kaCollisionModelLocal *model) {
	int n = 0;
	for (const cm_polygonRefPool_s *p = model->polygonRefPools; p != nullptr; p = p->next) {
		n++;
	}
	return n;
}

TEST_F(CollisionManagerTest, FreshAndPurgedModelsHoldNothing) {
	kaCollisionModelLocal *model = cm.AllocModel();
	EXPECT_FALSE(model->HoldsGeometry());
	// Empty bounds are inside out, with the minimum above the maximum, so the first point added
	// sets both ends.
	EXPECT_GT(model->bounds[0].x, model->bounds[1].x);
	EXPECT_EQ(model->contents, 0);

	model->name = "models/a.lwo";
	model->sourceChecksum = 5;
	model->rootNode = cm.AllocNode(model, 8);
	cm.AddPolygonToNode(model, model->rootNode, cm.AllocPolygon(model, 3));
	// Purging drops the geometry and its counters but keeps the record and its name, so the
	// pointer stays valid until DestroyModel.
	cm.FreeModelMemory(model);
	EXPECT_FALSE(model->HoldsGeometry());
	EXPECT_STREQ(model->name.c_str(), "models/a.lwo");
	EXPECT_EQ(model->numPolygons, 0);
	EXPECT_EQ(model->polygonMemory, 0);
	EXPECT_EQ(model->numPolygonRefs, 0);
	EXPECT_EQ(model->rootNode, nullptr);
	cm.DestroyModel(model);
}

// The block size is seen from the chain length. Eight references fill the first block, the ninth
// opens a second, 255 more fill that one (1 + 255 = 256), and the next opens a third: 8 + 256 + 1
// = 265 references.
TEST_F(CollisionManagerTest, ReferencePoolsStartAtEightThenGrowBy256) {
	kaCollisionModelLocal *model = cm.AllocModel();
	model->rootNode = cm.AllocNode(model, 8);
	for (int i = 0; i < 8; i++) {
		cm.AddPolygonToNode(model, model->rootNode, cm.AllocPolygon(model, 3));
	}
	EXPECT_EQ(CountPolygonRefPools(model), 1);
	cm.AddPolygonToNode(model, model->rootNode, cm.AllocPolygon(model, 3));
	EXPECT_EQ(CountPolygonRefPools(model), 2);
	for (int i = 0; i < 255; i++) {
		cm.AddPolygonToNode(model, model->rootNode, cm.AllocPolygon(model, 3));
	}
	EXPECT_EQ(CountPolygonRefPools(model), 2);
	cm.AddPolygonToNode(model, model->rootNode, cm.AllocPolygon(model, 3));
	EXPECT_EQ(CountPolygonRefPools(model), 3);
	EXPECT_EQ(model->numPolygonRefs, 265);

	// The root already took one of the eight nodes in its block, so seven more fill it exactly and
	// the following allocation has to open a new one.
	for (int i = 0; i < 7; i++) {
		cm.AllocNode(model, 8);
	}
	EXPECT_EQ(CountNodePools(model), 1);
	// A plane type of -1 marks a leaf, so a new node can be walked before anyone splits it: its
	// children are not followed.
	EXPECT_EQ(cm.AllocNode(model, 256)->planeType, -1);
	EXPECT_EQ(CountNodePools(model), 2);
	cm.DestroyModel(model);
}

TEST_F(CollisionManagerTest, APolygonFiledInSeveralLeavesIsFreedOnce) {
	kaCollisionModelLocal *model = cm.AllocModel();
	cm_node_s *root = model->rootNode = cm.AllocNode(model, 8);
	// Any plane type other than -1 makes the root an inner node, so freeing has to descend into
	// both children.
	root->planeType = 0;
	root->planeDist = 0.0f;
	for (int i = 0; i < 2; i++) {
		root->children[i] = cm.AllocNode(model, 8);
		root->children[i]->parent = root;
	}
	cm_polygon_s *straddling = cm.AllocPolygon(model, 4);
	// The edge count is set to match the allocation, since a record's size depends on it and the
	// memory counter must come back to exactly zero.
	straddling->numEdges = 4;
	straddling->bounds = kaBounds(kaVec3(-8, -8, 0), kaVec3(8, 8, 0));
	cm.AddPolygonToNode(model, root->children[0], straddling);
	// Two references now lead to one record. Freeing per reference would release it twice and
	// drive the polygon count below zero.
	cm.AddPolygonToNode(model, root->children[1], straddling);
	cm_brush_s *brush = cm.AllocBrush(model, 6);
	brush->numPlanes = 6;
	brush->bounds = kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	// The brush hangs on the inner node rather than a leaf, so the walk must release what inner
	// nodes hold as well.
	cm.AddBrushToNode(model, root, brush);

	cm.FreeModelMemory(model);
	EXPECT_EQ(model->numPolygons, 0);
	EXPECT_EQ(model->polygonMemory, 0);
	EXPECT_EQ(model->numBrushes, 0);
	EXPECT_EQ(model->brushMemory, 0);
	cm.DestroyModel(model);
}

TEST_F(CollisionManagerTest, ArenaRecordsComeFromTheArena) {
	kaCollisionModelLocal *model = cm.AllocModel();
	// Room for exactly two three-edge records, so the third allocation below cannot fit.
	const int bytes = static_cast<int>(CM_PolygonSize(3) * 2);
	model->polygonArena = static_cast<cm_polygonArena_s *>(Mem_Alloc(sizeof(cm_polygonArena_s) + bytes));
	model->polygonArena->bytesLeft = bytes;
	// Records start directly behind the arena header, in the same memory block; next is the place
	// of the following record and bytesLeft what remains after it.
	model->polygonArena->next = reinterpret_cast<unsigned char *>(model->polygonArena + 1);
	cm_polygon_s *a = cm.AllocPolygon(model, 3);
	cm_polygon_s *b = cm.AllocPolygon(model, 3);
	EXPECT_EQ(reinterpret_cast<unsigned char *>(a), reinterpret_cast<unsigned char *>(model->polygonArena + 1));
	EXPECT_EQ(reinterpret_cast<unsigned char *>(b), reinterpret_cast<unsigned char *>(a) + CM_PolygonSize(3));
	EXPECT_EQ(model->polygonArena->bytesLeft, 0);
	// Past the arena's end the heap serves, and freeing gives heap records back (the leak check
	// of the sanitizer build sees it when not).
	cm_polygon_s *c = cm.AllocPolygon(model, 3);
	// Arena and heap records go through the same call, and the polygon count drops for both kinds.
	cm.FreePolygon(model, a);
	cm.FreePolygon(model, b);
	cm.FreePolygon(model, c);
	EXPECT_EQ(model->numPolygons, 0);
	cm.DestroyModel(model);
}

TEST_F(CollisionManagerTest, ArenaRecordsKeepTheirAlignment) {
	kaCollisionModelLocal *model = cm.AllocModel();
	const int bytes = 1024;
	model->polygonArena = static_cast<cm_polygonArena_s *>(Mem_Alloc(sizeof(cm_polygonArena_s) + bytes));
	model->polygonArena->bytesLeft = bytes;
	model->polygonArena->next = reinterpret_cast<unsigned char *>(model->polygonArena + 1);
	model->brushArena = static_cast<cm_brushArena_s *>(Mem_Alloc(sizeof(cm_brushArena_s) + bytes));
	model->brushArena->bytesLeft = bytes;
	model->brushArena->next = reinterpret_cast<unsigned char *>(model->brushArena + 1);
	// Sizes that are multiples of 4 but not of 8 would put the next record's pointer off its alignment.
	for (int numEdges : {4, 3, 5, 4}) {
		cm_polygon_s *p = cm.AllocPolygon(model, numEdges);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(cm_polygon_s), 0u) << numEdges;
		cm.FreePolygon(model, p);
	}
	for (int numPlanes : {5, 6, 7}) {
		cm_brush_s *b = cm.AllocBrush(model, numPlanes);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(cm_brush_s), 0u) << numPlanes;
		cm.FreeBrush(model, b);
	}
	cm.DestroyModel(model);
}

TEST_F(CollisionManagerTest, ShutdownEmptiesAndInitStartsOver) {
	StoreNamed("models/a.lwo");
	// The table is created by the first store, not by Init, which is why the size is 0 again after
	// the restart below.
	EXPECT_EQ(cm.maxModels, 2048);
	EXPECT_FALSE(cm.IsLoaded());
	cm.missingCollisionFiles.Append("models/b.lwo");
	cm.Shutdown();
	cm.Init();
	EXPECT_EQ(cm.models, nullptr);
	EXPECT_EQ(cm.maxModels, 0);
	EXPECT_EQ(cm.numModels, 0);
	EXPECT_EQ(cm.missingCollisionFiles.Num(), 0);
	cm.EnsureModelTable();
	EXPECT_EQ(cm.maxModels, 2048);
	// The table has one entry past its 2048 slots, readable and null.
	EXPECT_EQ(cm.models[2048], nullptr);
}

// The map name loses its extension and becomes a folder in front of the model name, with
// backslashes turned into slashes: "maps\a.map" and "func_door_1" give "maps/a/func_door_1". A
// final "world" in any case becomes "worldMap". Names that are already complete, such as those
// under models/, are not prefixed, and their letter case is kept. The proc clip prefix, by
// contrast, is matched with case.
TEST(CollisionModelNames, FullNames) {
	const struct {
		const char *map;
		const char *model;
		const char *full;
	} cases[] = {
	    {"maps/a.map", "world", "maps/a/worldMap"},
	    {"maps/a.map", "WORLD", "maps/a/worldMap"},
	    {"maps\\a.map", "func_door_1", "maps/a/func_door_1"},
	    {"maps/a.map", "sub/world", "maps/a/sub/worldMap"},
	    {"maps/a.map", "models/x.lwo", "models/x.lwo"},
	    {"maps/a.map", "MODELS\\x.ase", "MODELS/x.ase"},
	    {"maps/a.map", "gfx/y.obj", "gfx/y.obj"},
	    {"maps/a.map", "maps/b/worldMap", "maps/b/worldMap"},
	    {"maps/a.map", "inlined_proc_clip_3", "inlined_proc_clip_3"},
	    {"maps/a.map", "Inlined_Proc_Clip_3", "maps/a/Inlined_Proc_Clip_3"},
	    {"", "door", "door"},
	    {nullptr, "door", "door"},
	    {"maps/a.map", nullptr, ""},
	    {"maps/a.map", "", ""},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(kaCollisionModelManagerLocal::GetFullModelName(c.map, c.model).c_str(), c.full)
			<< (c.map ? c.map : "(null)") << " + " << (c.model ? c.model : "(null)");
	}
}

TEST_F(CollisionManagerTest, AnEquivalentRenderModelIsSharedAndCounted) {
	kaCollisionModelLocal *ase = StoreNamed("models/x.ase");
	// The lookup ignores letter case, slash direction and extension, so the stored .ase record
	// serves the .lwo request, and the load adds one reference.
	kaCollisionModel *found = cm.LoadModel("maps/a.map", "models\\X.lwo", false);
	EXPECT_EQ(found, ase);
	EXPECT_EQ(ase->refCount, 1);
	// A purged one is not equivalent.
	cm.FreeModelMemory(ase);
	EXPECT_EQ(cm.FindEquivalentRenderModel("models/x.lwo"), nullptr);
}

TEST_F(CollisionManagerTest, PrecachingRecordsAMissOnceAndNeverConverts) {
	FakeRenderModelManager models;
	// Declared after the fake manager, so it is destroyed first and the global pointer is restored
	// before the fake goes away.
	ScopedRenderModelManager use(models);
	auto render = std::make_unique<FakeRenderModel>("models/box.lwo");
	render->AddBox(Material("textures/test/solid"), kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	models.models.push_back(std::move(render));

	EXPECT_EQ(cm.LoadModel("maps/a.map", "models/box.lwo", true), nullptr);
	EXPECT_EQ(cm.LoadModel("maps/a.map", "models/box.lwo", true), nullptr);
	cm.PreCacheModel("maps/a.map", "models/box.lwo");
	// Three precaches of the same missing model leave one entry, and the render model manager was
	// not asked for it although it has the model.
	EXPECT_EQ(cm.missingCollisionFiles.Num(), 1);
	EXPECT_EQ(models.checks, 0);

	kaCollisionModelLocal *box = static_cast<kaCollisionModelLocal *>(cm.LoadModel("maps/a.map", "models/box.lwo", false));
	ASSERT_NE(box, nullptr);
	EXPECT_EQ(models.checks, 1);
	EXPECT_EQ(box->refCount, 1);
	// The checksum is the render model's timestamp, which the fake sets to 7 by default.
	EXPECT_EQ(box->sourceChecksum, 7u);
	EXPECT_NE(Printed().find("loaded collision model models/box.lwo\n"), std::string::npos);
	// Another name of the same model finds it.
	EXPECT_EQ(cm.LoadModel("maps/a.map", "models/box.md5mesh", false), box);
	// Only the formats collision reads are converted.
	auto animated = std::make_unique<FakeRenderModel>("models/walker.md5mesh");
	animated->AddBox(Material("textures/test/solid"), kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	models.models.push_back(std::move(animated));
	// The render model is registered, so the null comes from its format. The box above was found
	// under the same extension because a stored equivalent is looked up before any conversion.
	EXPECT_EQ(cm.LoadModel("maps/a.map", "models/walker.md5mesh", false), nullptr);
}

TEST_F(CollisionManagerTest, PrecacheHoldsNoReference) {
	kaCollisionModelLocal *model = StoreNamed("models/x.lwo");
	cm.PreCacheModel("maps/a.map", "models/x.lwo");
	EXPECT_EQ(model->refCount, 0);
}

TEST_F(CollisionManagerTest, FreeModelAndPurgeFollowTheReferenceCounts) {
	kaCollisionModelLocal *mapModel = StoreNamed("maps/a/worldMap", 1);
	kaCollisionModelLocal *render = StoreNamed("models/x.lwo", 2);
	cm.FreeModel(mapModel);
	// FreeModel leaves a map model's count alone; such counts are changed by map name, as
	// MapModelsAreCountedByMapName shows.
	EXPECT_EQ(mapModel->refCount, 1);
	cm.FreeModel(render);
	EXPECT_EQ(render->refCount, 1);
	cm.PurgeModels();
	EXPECT_TRUE(render->HoldsGeometry());
	cm.FreeModel(render);
	// One call more than there are references: the count stops at 0 instead of going negative.
	cm.FreeModel(render);
	EXPECT_EQ(render->refCount, 0);
	cm.PurgeModels();
	EXPECT_FALSE(render->HoldsGeometry());
	EXPECT_TRUE(mapModel->HoldsGeometry());

	// A model outside the table is the caller's: freeing deletes it.
	kaCollisionModelLocal *loose = cm.AllocModel();
	loose->isTraceModel = true;
	cm.FreeModel(loose);
}

TEST_F(CollisionManagerTest, PurgedSlotsAreReusedOnlyWithoutReferences) {
	kaCollisionModelLocal *a = StoreNamed("models/a.lwo", 1);
	StoreNamed("models/b.lwo");
	cm.FreeModelMemory(a);
	a->refCount = 1;
	// Slot 0 is purged but still referenced, and slot 1 holds geometry, so the first usable slot
	// is 2.
	EXPECT_EQ(cm.FindAvailableModelIndex(-1, false), 2);
	a->refCount = 0;
	EXPECT_EQ(cm.FindAvailableModelIndex(-1, false), 0);
	kaCollisionModelLocal *c = StoreNamed("models/c.lwo");
	EXPECT_EQ(cm.models[0], c);

	// The same name keeps its slot.
	kaCollisionModelLocal *b2 = cm.AllocModel();
	b2->name = "MODELS/B.LWO";
	b2->sourceChecksum = 1;
	// Names are compared without case, so the new record replaces the one in slot 1 even though
	// slot 2 is free.
	EXPECT_EQ(cm.StoreModel(b2, -1, false), 1);

	// Proc clip slots are kept apart unless the caller allows them.
	kaCollisionModelLocal *clip = StoreNamed("inlined_proc_clip_0");
	// The clip model went to slot 2 and keeps its name when purged, which is how the slot is still
	// recognised: the search gives 3 without permission and 2 with it.
	cm.FreeModelMemory(clip);
	EXPECT_EQ(cm.FindAvailableModelIndex(-1, false), 3);
	EXPECT_EQ(cm.FindAvailableModelIndex(-1, true), 2);
}

TEST_F(CollisionManagerTest, AFullTableIsAnError) {
	for (int i = 0; i < 2048; i++) {
		// Every model holds geometry and a reference, so no slot can be reclaimed for the extra
		// one.
		StoreNamed(va("models/m%d.lwo", i), 1);
	}
	kaCollisionModelLocal *extra = cm.AllocModel();
	extra->name = "models/extra.lwo";
	EXPECT_THROW(cm.StoreModel(extra, -1, false), kaException);
	EXPECT_NE(scoped.fake.errors.back().find("LoadModel: no free slots"), std::string::npos);
}

TEST_F(CollisionManagerTest, MapModelsAreCountedByMapName) {
	kaCollisionModelLocal *world = StoreNamed("maps/a/worldMap");
	kaCollisionModelLocal *door = StoreNamed("MAPS\\A/door");
	kaCollisionModelLocal *other = StoreNamed("maps/ab/worldMap");
	cm.AddToMapModelReferenceCounts("maps/a.map", 1);
	EXPECT_EQ(world->refCount, 1);
	EXPECT_EQ(door->refCount, 1);
	// A plain prefix match, as the names are compared over the map name's length.
	EXPECT_EQ(other->refCount, 1);
	cm.FreeMap("maps/a/");
	EXPECT_EQ(world->refCount, 0);
}

TEST_F(CollisionManagerTest, ProcClipModelsAreDroppedBeforeARebuild) {
	StoreNamed("maps/a/worldMap");
	StoreNamed("inlined_proc_clip_0");
	StoreNamed("inlined_proc_clip_1");
	// Storing by hand does not go through the clip model build, so the test sets the counter to
	// match the two records.
	cm.numInlinedProcClipModels = 2;
	cm.FreeProcClipModels();
	EXPECT_EQ(cm.numModels, 1);
	EXPECT_EQ(cm.numInlinedProcClipModels, 0);
	EXPECT_EQ(cm.GetNumInlinedProcClipModels(), 0);
}

TEST_F(CollisionManagerTest, ModelInfoOfAnEmptyTablePrintsTwelveZeroLines) {
	scoped.fake.Clear();
	cm.ModelInfo(-1);
	EXPECT_EQ(Printed(),
	          "     0 vertices (0 KB)\n"
	          "     0 edges (0 KB)\n"
	          "     0 polygons (0 KB)\n"
	          "     0 brushes (0 KB)\n"
	          "     0 nodes (0 KB)\n"
	          "     0 polygon refs (0 KB)\n"
	          "     0 brush refs (0 KB)\n"
	          "     0 internal edges\n"
	          "     0 sharp edges\n"
	          "     0 contained polygons removed\n"
	          "     0 polygons merged\n"
	          "     0 KB total memory used\n");
	scoped.fake.Clear();
	cm.ModelInfo(3);
	EXPECT_EQ(Printed(), "kaCollisionModelManagerLocal::ModelInfo: invalid model 3\n");
}

TEST_F(CollisionManagerTest, ModelInfoSumsTheTable) {
	StoreNamed("models/a.lwo")->numPolygons = 3;
	kaCollisionModelLocal *b = StoreNamed("models/b.lwo");
	b->numPolygons = 4;
	b->numVertices = 200;
	b->usedMemory = 4096;
	scoped.fake.Clear();
	cm.ModelInfo(-1);
	const std::string out = Printed();
	// The size is computed from the struct so the expectation holds on any layout; the shift
	// rounds down to whole kilobytes.
	EXPECT_NE(out.find("   200 vertices (" + std::to_string((200 * sizeof(cm_vertex_s)) >> 10) + " KB)\n"), std::string::npos);
	EXPECT_NE(out.find("     7 polygons (0 KB)\n"), std::string::npos);
	EXPECT_NE(out.find("     4 KB total memory used\n"), std::string::npos);
}

TEST_F(CollisionManagerTest, ListModelsPrintsSlotsAndTotal) {
	StoreNamed("maps/a/worldMap")->usedMemory = 1536;
	scoped.fake.Clear();
	cm.ListModels();
	// 1536 bytes are 1.5 KB, printed as 1 because the fraction is dropped.
	EXPECT_EQ(Printed(), "   0:     1 KB   maps/a/worldMap\n   1 KB in 1 models\n");
}

TEST_F(CollisionManagerTest, MemInfoWritesItsFileAndTotals) {
	StoreNamed("maps/a/worldMap")->usedMemory = 1234567;
	StoreNamed("models/x.lwo")->usedMemory = 10;
	MemInfo info;
	info.filebase = "meminfo/run1";
	cm.PrintMemInfo(&info);
	EXPECT_EQ(info.collAssetsTotal, 1234577);
	EXPECT_EQ(info.collAssetsCount, 2);
	std::ifstream in(PathOf("meminfo/run1_coll.txt"));
	std::stringstream text;
	text << in.rdbuf();
	// Text files end their lines as the engine's file objects write them, and the numbers are
	// right-aligned by the number formatter.
	EXPECT_EQ(text.str(),
	          " 1234567: maps/a/worldMap\r\n"
	          "      10: models/x.lwo\r\n"
	          "\r\nTotal collision model bytes allocated:   1,234,577 (          2 items)\r\n");

	// A base name the file system refuses leaves the totals alone.
	MemInfo refused;
	refused.filebase = "../escape";
	cm.PrintMemInfo(&refused);
	EXPECT_EQ(refused.collAssetsCount, 0);
	// There is nothing to compare here; a null record just has to be accepted.
	cm.PrintMemInfo(nullptr);
}

TEST_F(CollisionManagerTest, RenderModelsBecomeClosedModels) {
	FakeRenderModel render("models/crate.ase", 42);
	render.AddBox(Material("textures/test/solid"), kaVec3(-16, -16, 0), kaVec3(16, 16, 32));
	kaCollisionModelLocal *model = static_cast<kaCollisionModelLocal *>(cm.ExtractCollisionModel(&render, "models/crate.ase"));
	ASSERT_NE(model, nullptr);
	EXPECT_EQ(cm.FindModel("models/crate.ase"), model);
	EXPECT_EQ(model->refCount, 0);
	EXPECT_EQ(model->sourceChecksum, 42u);
	// The two triangles of each face merge.
	EXPECT_EQ(model->numPolygons, 6);
	EXPECT_EQ(model->numVertices, 8);
	// A box has 12 edges, and entry 0 of the edge array is a placeholder, which makes 13. The six
	// face diagonals are gone after merging; with them there would be 19.
	EXPECT_EQ(model->numEdges, 13);
	EXPECT_EQ(model->bounds[0], kaVec3(-16, -16, 0));
	EXPECT_EQ(model->bounds[1], kaVec3(16, 16, 32));
	// Every face looks out of the box.
	const kaVec3 centre(0, 0, 16);
	for (int i = 1; i < model->numEdges; i++) {
		// In a closed surface each edge borders exactly two faces; one user would mean a gap.
		EXPECT_EQ(model->edges[i].numUsers, 2);
	}
	int outward = 0;
	std::vector<cm_node_s *> stack = {model->rootNode};
	while (!stack.empty()) {
		cm_node_s *node = stack.back();
		stack.pop_back();
		for (cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
			const kaVec3 mid = ref->p->bounds.GetCenter();
			// The product is a dot product. For the top face the middle is (0, 0, 32), so the
			// offset is (0, 0, 16) and an upward normal gives 16. References are counted, not
			// distinct polygons, so a face filed in two leaves would add twice.
			outward += ref->p->plane.Normal() * (mid - centre) > 0.0f;
		}
		if (node->planeType != -1) {
			stack.push_back(node->children[0]);
			stack.push_back(node->children[1]);
		}
	}
	EXPECT_EQ(outward, 6);
	// The table model is found again, without a conversion.
	EXPECT_EQ(cm.ExtractCollisionModel(&render, "models\\crate.ase"), model);
	// A missing render model gives null even though the name is in the table.
	EXPECT_EQ(cm.ExtractCollisionModel(nullptr, "models/crate.ase"), nullptr);
	EXPECT_EQ(cm.ExtractCollisionModel(&render, ""), nullptr);
}

TEST_F(CollisionManagerTest, SurfacesMarkedForCollisionAreTheOnlyOnesUsed) {
	FakeRenderModel render("models/statue.ase");
	render.AddBox(Material("textures/test/solid"), kaVec3(-64, -64, 0), kaVec3(64, 64, 128));
	render.AddBox(Material("textures/test/collision"), kaVec3(-8, -8, 0), kaVec3(8, 8, 16));
	render.AddBox(Material("textures/test/nonsolid"), kaVec3(-4, -4, 0), kaVec3(4, 4, 4));
	kaCollisionModelLocal *model = static_cast<kaCollisionModelLocal *>(cm.ExtractCollisionModel(&render, "models/statue.ase"));
	ASSERT_NE(model, nullptr);
	EXPECT_EQ(model->numPolygons, 6);
	// The solid box reaches 64, so these bounds show that it contributed nothing once a marked
	// surface was present.
	EXPECT_EQ(model->bounds[1], kaVec3(8, 8, 16));
	EXPECT_EQ(model->numPrimitives, 2);
}

TEST_F(CollisionManagerTest, OutOfRangeIndexesOfARenderModelAreSkipped) {
	FakeRenderModel render("models/bad.ase");
	render.AddBox(Material("textures/test/solid"), kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	// Indexes 0 and 4 belong to the first and second triangle, which together form one face. The
	// other five faces stay intact, hence at least five polygons below.
	render.surfaces[0]->indexes[0] = 1000;
	render.surfaces[0]->indexes[4] = -3;
	kaCollisionModelLocal *model = static_cast<kaCollisionModelLocal *>(cm.ExtractCollisionModel(&render, "models/bad.ase"));
	ASSERT_NE(model, nullptr);
	EXPECT_GE(model->numPolygons, 5);
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
