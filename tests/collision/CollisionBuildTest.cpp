// Building collision models from maps: welding, patch polygons, the compiled world's reader and
// what the builder makes of degenerate and non-finite input.

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/common/Exception.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// These tests drive the collision model builder both step by step (vertices, edges, patches,
// brushes, node trees) and through whole map loads, then inspect the resulting arrays, warnings
// and exceptions. Free helpers make the input, while the fixture holds the single model under test
// and sets up the vertex hash that welding depends on. A test calls EmptyModel before it adds
// geometry by hand, and TearDown destroys whatever the model pointer still refers to. Tests that
// load a compiled world first write its text under maps/ and then check the node tree or the world
// model that comes out.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// Walks the root node's list only. That suffices for models from EmptyModel, whose root is a leaf.
std::vector<cm_polygon_s *> RootPolygons(const kaCollisionModelLocal *model) {
	std::vector<cm_polygon_s *> out;
	for (cm_polygonRef_s *ref = model->rootNode->polygons; ref != nullptr; ref = ref->next) {
		out.push_back(ref->p);
	}
	return out;
}

// A map patch whose size the parser would never produce.
class SizedPatch : public kaMapPatch {
public:
	// The sizes are assigned after the base constructor has run, so the patch reports exactly w by
	// h, zero included.
	SizedPatch(int w, int h) : kaMapPatch(w, h) {
		width = w;
		height = h;
	}
};

// The caller must take ownership of the returned brush: the tests either wrap it in a unique_ptr
// or hand it to an entity.
kaMapBrush *Brush(const std::vector<kaPlane> &planes, const char *material = "textures/test/solid") {
	kaMapBrush *brush = new kaMapBrush;
	for (const kaPlane &p : planes) {
		kaMapBrushSide *side = new kaMapBrushSide;
		side->SetPlane(p);
		side->SetMaterial(material);
		brush->AddSide(side);
	}
	return brush;
}

// Normals point outward and a point p lies on a face where normal * p + d = 0, so a max face
// stores -max and a min face stores min. With x from 0 to 32 the planes are (1 0 0 -32) and (-1 0
// 0 0). The order is z, x, y with the min face first; the non-finite test relies on index 2 being
// the min x face.
std::vector<kaPlane> BoxPlanes(const kaVec3 &mins, const kaVec3 &maxs) {
	return {kaPlane(0, 0, -1, mins.z), kaPlane(0, 0, 1, -maxs.z), kaPlane(-1, 0, 0, mins.x),
	        kaPlane(1, 0, 0, -maxs.x), kaPlane(0, -1, 0, mins.y), kaPlane(0, 1, 0, -maxs.y)};
}

class CollisionBuildTest : public CollisionFixture {
protected:
	void SetUp() override {
		CollisionFixture::SetUp();
		cm.SetupHash();
	}

	void TearDown() override {
		// A test that destroys its model itself must reset the pointer to null, or the model would
		// be destroyed twice here.
		if (model != nullptr) {
			cm.DestroyModel(model);
		}
		cm.ShutdownHash();
		CollisionFixture::TearDown();
	}

	// An empty model with a leaf root and no room in its arrays, hashed from the origin.
	kaCollisionModelLocal *EmptyModel() {
		// Overwrites the pointer without freeing an earlier model, so a test that loops must
		// destroy the previous one first.
		model = cm.AllocModel();
		model->name = "test";
		model->rootNode = cm.AllocNode(model, CM_NODE_POOL_FIRST);
		cm.ClearHash(kaBounds(kaVec3(0, 0, 0), kaVec3(256, 256, 256)));
		return model;
	}

	// Returns the number of the vertex at this point, adding it if none welds; found tells a
	// reused vertex from a new one.
	int Vertex(float x, float y, float z, bool *found = nullptr) {
		int num = -1;
		const bool f = cm.GetVertex(model, kaVec3(x, y, z), &num);
		if (found != nullptr) {
			*found = f;
		}
		return num;
	}

	static std::string Fixture(const char *name) { return CollisionFixtureText(name); }

	kaCollisionModelLocal *model = nullptr;
};

TEST_F(CollisionBuildTest, VerticesSnapToIntegersAndWeldWithinTheirHashCell) {
	EmptyModel();
	bool found = true;
	// The coordinates are 0.004, 0.009 and 0.005 away from an integer and all snap; 0.02 away, as
	// in the next vertex, is kept as given.
	const int snapped = Vertex(0.004f, 10.009f, -3.995f, &found);
	EXPECT_FALSE(found);
	EXPECT_EQ(model->vertices[snapped].p, kaVec3(0, 10, -4));
	const int unsnapped = Vertex(20.02f, 20, 20);
	EXPECT_EQ(model->vertices[unsnapped].p, kaVec3(20.02f, 20, 20));

	// The cases bracket the weld tolerance. Offsets of 0.05, 0.05 and 0.09 still weld, though the
	// straight distance is about 0.114, while 0.15 on a single axis does not.
	const int base = Vertex(40, 40, 40);
	struct Case {
		kaVec3 p;
		bool welds;
	} cases[] = {
		{kaVec3(40.05f, 39.95f, 40.09f), true},
		{kaVec3(40.15f, 40, 40), false},
		{kaVec3(40, 40, 39.85f), false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y << " " << c.p.z);
		const int num = Vertex(c.p.x, c.p.y, c.p.z, &found);
		EXPECT_EQ(found, c.welds);
		EXPECT_EQ(num == base, c.welds);
	}

	// Cells are four units wide from the hash origin, 1.5 being a border: points on both sides
	// of it stay apart although they are closer than the weld distance.
	const int right = Vertex(1.52f, 0, 0);
	// 1.46 and 1.58 are both 0.06 away from 1.52, but only 1.58 shares its cell and so finds it.
	EXPECT_NE(Vertex(1.46f, 0, 0, &found), right);
	EXPECT_FALSE(found);
	EXPECT_EQ(Vertex(1.58f, 0, 0, &found), right);
	EXPECT_TRUE(found);
}

TEST_F(CollisionBuildTest, ArraysGrowByHalfPlusOneAndKeepTheirNumbers) {
	EmptyModel();
	// Capacity after each added vertex. A full array of n grows to n + n / 2 + 1, giving 0, 1, 2,
	// 4, 7, 11, 17; the eighth vertex, for example, finds 7 slots full and gets 7 + 3 + 1 = 11.
	const int expected[] = {1, 2, 4, 4, 7, 7, 7, 11, 11, 11, 11, 17};
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(Vertex(16.0f * i, 0, 0), i);
		EXPECT_EQ(model->maxVertices, expected[i]) << "vertex " << i;
	}
	// The hash's index has to grow along with the vertex array, or the later vertices could not be
	// chained.
	EXPECT_GE(cm_vertexHash->GetIndexSize(), 17);
	for (int i = 0; i < 12; i++) {
		bool found = false;
		// Looking up every vertex again, slightly off its position, shows that growth kept both
		// the numbers and the hash links.
		EXPECT_EQ(Vertex(16.0f * i + 0.05f, 0, 0, &found), i);
		EXPECT_TRUE(found);
	}

	// Edges: 0 is reserved, a second user walks an edge backwards, a third needs a new edge.
	const kaVec3 a(0, 0, 0), b(16, 0, 0);
	int edge = -99;
	// Both ends weld to vertices 0 and 1 from the loop above. The count becomes 2 because the
	// reserved edge 0 is included.
	EXPECT_FALSE(cm.GetEdge(model, a, b, &edge, -1));
	EXPECT_EQ(edge, 1);
	EXPECT_EQ(model->numEdges, 2);
	// The sign of the returned number gives the direction: -1 is edge 1 walked from its end to its
	// start.
	EXPECT_TRUE(cm.GetEdge(model, b, a, &edge, -1));
	EXPECT_EQ(edge, -1);
	EXPECT_EQ(model->edges[1].numUsers, 2);
	EXPECT_FALSE(cm.GetEdge(model, b, a, &edge, -1));
	EXPECT_EQ(edge, 2);
	// Both points weld to vertex 0, so the edge has no length: it comes back as the reserved edge
	// 0 and nothing is added.
	EXPECT_TRUE(cm.GetEdge(model, a, kaVec3(0.05f, 0, 0), &edge, -1));
	EXPECT_EQ(edge, 0);
	EXPECT_EQ(model->numEdges, 3);
}

TEST_F(CollisionBuildTest, APatchQuadStaysWholeOnlyWhileItsFourthCornerIsNearItsPlane) {
	struct Case {
		float lift;
		int polygons;
		int edgesEach;
	} cases[] = {{0.05f, 1, 4}, {0.2f, 2, 3}};
	// Three corners lie at z = 0 and the lift moves the fourth off their plane. At 0.05 the quad
	// stays one polygon of four edges; at 0.2 it is split into two triangles.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.lift);
		EmptyModel();
		kaSurface_Patch mesh(2, 2);
		mesh.SetSize(2, 2);
		// Vertices are stored row by row, so going round the quad visits 0, 1, 3, 2.
		mesh.verts[0].xyz = kaVec3(0, 0, 0);
		mesh.verts[1].xyz = kaVec3(64, 0, 0);
		mesh.verts[3].xyz = kaVec3(64, 64, 0);
		mesh.verts[2].xyz = kaVec3(0, 64, c.lift);
		cm.CreatePatchPolygons(model, mesh, Material("textures/test/solid"), 3);
		const std::vector<cm_polygon_s *> polygons = RootPolygons(model);
		ASSERT_EQ(static_cast<int>(polygons.size()), c.polygons);
		for (const cm_polygon_s *p : polygons) {
			EXPECT_EQ(p->numEdges, c.edgesEach);
			// Cut with a negative number so brushes never take it for their own face; stored plain.
			EXPECT_EQ(p->primitiveNum, 3);
			EXPECT_GT(p->plane.c, 0.99f);
		}
		cm.DestroyModel(model);
		model = nullptr;
	}
}

TEST_F(CollisionBuildTest, CompiledWorldHeadersThatDoNotReadEndTheReadWithAWarning) {
	struct Case {
		const char *text;  // null: no file
		const char *warning;
	} cases[] = {
		{nullptr, "kaCollisionModelManagerLocal::LoadProcBSP: couldn't load maps/p0.proc"},
		{"MODEL \"4\" 0\n", "kaCollisionModelManagerLocal::LoadProcBSP: bad id 'MODEL' instead of 'PROC'"},
		{"PROC\n", "maps/p2.proc is missing version"},
		{"PROC \"4\" crc\n", "maps/p3.proc has no map file CRC"},
		{"PROC \"4\" 1.5\n", "maps/p4.proc has no map file CRC"},
		{"PROC \"4\" 92971246.5\n", "maps/p5.proc has no map file CRC"},
		{"PROC \"4\"\n", "maps/p6.proc has no map file CRC"},
	};
	// The file name comes from the case's index and the expected warnings quote it, so reordering
	// the cases means renumbering their texts.
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const std::string name = "maps/p" + std::to_string(i);
		SCOPED_TRACE(name);
		if (cases[i].text != nullptr) {
			Put(name + ".proc", cases[i].text);
		}
		// Dropping earlier output ensures that the warning found below belongs to this load.
		scoped.fake.Clear();
		EXPECT_FALSE(cm.LoadProcBSP(name.c_str(), 0));
		EXPECT_TRUE(scoped.fake.Warned(cases[i].warning)) << (scoped.fake.warnings.empty() ? "" : scoped.fake.warnings[0]);
		EXPECT_EQ(cm.procNodes, nullptr);
	}
}

TEST_F(CollisionBuildTest, AnOutOfDateCompiledWorldIsUsedAnyway) {
	// A positive child is the index of another node, so node 0 leads to node 1; the file carries
	// CRC 123.
	Put("maps/old.proc", "PROC \"4\" 123\nmodel { \"_area0\" 0 }\nnodes { 2 ( 1 0 0 -8 ) 1 -1 ( 0 1 0 0 ) 0 -2 }\n");
	localConsole.SetProcFileOutOfDate(false);
	EXPECT_TRUE(cm.LoadProcBSP("maps/old", 456));
	EXPECT_NE(scoped.fake.Output().find("maps/old.proc is out of date\n"), std::string::npos);
	EXPECT_TRUE(localConsole.GetProcFileOutOfDate());
	ASSERT_EQ(cm.numProcNodes, 2);
	EXPECT_EQ(cm.procNodes[0].children[0], 1);
	EXPECT_EQ(cm.procNodes[1].children[1], -2);
	EXPECT_EQ(cm.procNodes[0].plane.d, -8.0f);

	scoped.fake.Clear();
	// The first load set this flag, so it is reset to show that the next two leave it alone. A
	// matching CRC raises no complaint, and neither does passing 0.
	localConsole.SetProcFileOutOfDate(false);
	EXPECT_TRUE(cm.LoadProcBSP("maps/old", 123));
	EXPECT_TRUE(cm.LoadProcBSP("maps/old", 0));
	EXPECT_EQ(scoped.fake.Output().find("out of date"), std::string::npos);
	EXPECT_FALSE(localConsole.GetProcFileOutOfDate());
}

// Node sections that do not describe one tree of the nodes they list are reader errors and leave
// no nodes behind: the walk that follows them has no checks of its own.
TEST_F(CollisionBuildTest, NodeSectionsThatAreNotOneTreeAreRefused) {
	// A chain in which each node's first child is the next node and the last ends in -1, making
	// the tree 1100 levels deep.
	std::string deep = "nodes { 1100\n";
	for (int i = 0; i < 1100; i++) {
		deep += "( 1 0 0 0 ) " + std::to_string(i + 1 < 1100 ? i + 1 : -1) + " 0\n";
	}
	deep += "}\n";
	// In order: a negative count, a count far beyond the nodes given, two nodes missing, child 5
	// among two nodes, node 1 reached from both node 0 and node 2, node 1 as both children of node
	// 0, a plane of three numbers, an unknown section, and the overlong chain.
	const std::string cases[] = {
		"nodes { -1 }",
		"nodes { 2000000000 ( 1 0 0 0 ) -1 0 }",
		"nodes { 3 ( 1 0 0 0 ) -1 0 }",
		"nodes { 2 ( 1 0 0 0 ) 5 0 ( 0 1 0 0 ) -1 0 }",
		"nodes { 3 ( 1 0 0 0 ) 1 2 ( 0 1 0 0 ) -1 0 ( 0 0 1 0 ) 1 0 }",
		"nodes { 2 ( 1 0 0 0 ) 1 1 ( 0 1 0 0 ) -1 0 }",
		"nodes { 1 ( 1 0 0 ) -1 0 }",
		"bogus { }",
		deep,
	};
	int i = 0;
	for (const std::string &section : cases) {
		const std::string name = "maps/n" + std::to_string(i++);
		SCOPED_TRACE(section.substr(0, 60));
		// The header is valid, so the exception can only come from the section under test.
		Put(name + ".proc", "PROC \"4\" 0\n" + section + "\n");
		EXPECT_THROW(cm.LoadProcBSP(name.c_str(), 0), kaException);
		EXPECT_EQ(cm.procNodes, nullptr);
		EXPECT_EQ(cm.numProcNodes, 0);
	}

	// Right at the depth limit the same chain is a tree like any other.
	std::string limit = "nodes { 1024\n";
	for (int n = 0; n < 1024; n++) {
		limit += "( 1 0 0 0 ) " + std::to_string(n + 1 < 1024 ? n + 1 : -1) + " 0\n";
	}
	Put("maps/limit.proc", "PROC \"4\" 0\n" + limit + "}\n");
	EXPECT_TRUE(cm.LoadProcBSP("maps/limit", 0));
	EXPECT_EQ(cm.numProcNodes, 1024);
}

TEST_F(CollisionBuildTest, ABadCompiledWorldAbortsTheLoadAndLeavesNoBuildState) {
	const std::string mapText = Fixture("room.map");
	// The only node names child 7, which does not exist, so reading the nodes throws in the middle
	// of the map load.
	std::unique_ptr<kaMapFile> map = WriteAndParseMap("bad_room", mapText, "PROC \"4\" 0\nnodes { 1 ( 1 0 0 0 ) 7 0 }\n");
	EXPECT_THROW(cm.LoadMap(map.get(), false), kaException);
	// This includes the hash that SetUp created, so TearDown's ShutdownHash has to cope with there
	// being none.
	EXPECT_EQ(cm_vertexHash, nullptr);
	EXPECT_EQ(cm_windingList, nullptr);
	EXPECT_EQ(cm.procNodes, nullptr);
	EXPECT_EQ(cm.FindModel("maps/bad_room/worldMap"), nullptr);

	// Loading the same map again with a sound file shows that the aborted load left nothing in the
	// way.
	Put("maps/bad_room.proc", Fixture("room.proc"));
	cm.LoadMap(map.get(), false);
	kaCollisionModelLocal *world = cm.FindModel("maps/bad_room/worldMap");
	ASSERT_NE(world, nullptr);
	EXPECT_EQ(world->numPolygons, 6);
}

// The world is cut by the compiled world however many models the table already holds.
TEST_F(CollisionBuildTest, ARebuiltWorldIsStillCutByTheCompiledWorld) {
	std::unique_ptr<kaMapFile> map = WriteAndParseMap("room", Fixture("room.map"), Fixture("room.proc"));
	cm.LoadMap(map.get(), false);
	kaCollisionModelLocal *world = cm.FindModel("maps/room/worldMap");
	ASSERT_NE(world, nullptr);
	EXPECT_EQ(world->numPolygons, 6);
	cm.LoadMap(map.get(), true);
	// Looked up afresh because the rebuild may have replaced the model the old pointer referred
	// to.
	world = cm.FindModel("maps/room/worldMap");
	ASSERT_NE(world, nullptr);
	EXPECT_EQ(cm.models[0], world);
	EXPECT_EQ(world->numPolygons, 6);
}

TEST_F(CollisionBuildTest, NonFiniteInputMakesNoBrushAndNoPolygon) {
	for (float bad : {NaN, Inf}) {
		SCOPED_TRACE(bad);
		EmptyModel();
		scoped.fake.Clear();

		// A one-sided brush's face is never clipped: the bad plane reaches the polygon maker.
		std::unique_ptr<kaMapBrush> single(Brush({kaPlane(0, 0, 1, bad)}));
		cm.ConvertBrushSides(model, single.get(), 7);
		EXPECT_TRUE(scoped.fake.Warned("kaCollisionModelManagerLocal::PolygonFromWinding: model test primitive 7 is "
		                               "degenerate"));

		// The finite box is converted first, so the unchanged count afterwards is down to the one
		// bad plane.
		std::vector<kaPlane> planes = BoxPlanes(kaVec3(0, 0, 0), kaVec3(32, 32, 32));
		std::unique_ptr<kaMapBrush> good(Brush(planes));
		cm.ConvertBrush(model, good.get(), 1);
		EXPECT_EQ(model->numBrushes, 1);
		planes[2].d = bad;
		std::unique_ptr<kaMapBrush> broken(Brush(planes));
		cm.ConvertBrush(model, broken.get(), 2);
		EXPECT_EQ(model->numBrushes, 1);

		scoped.fake.Clear();
		// Only the fourth corner is bad, so of the quad's two triangles just the one using it is
		// dropped.
		kaSurface_Patch mesh(2, 2);
		mesh.SetSize(2, 2);
		mesh.verts[0].xyz = kaVec3(100, 100, 0);
		mesh.verts[1].xyz = kaVec3(164, 100, 0);
		mesh.verts[3].xyz = kaVec3(164, 164, 0);
		mesh.verts[2].xyz = kaVec3(100, 164, bad);
		cm.CreatePatchPolygons(model, mesh, Material("textures/test/solid"), 4);
		EXPECT_TRUE(scoped.fake.Warned("primitive 4 is degenerate"));
		EXPECT_EQ(model->numPolygons, 1);  // the triangle A B C is sound
		// One sum checks all three coordinates, since a NaN or infinity in any of them makes the
		// sum non-finite.
		for (int i = 0; i < model->numVertices; i++) {
			EXPECT_TRUE(std::isfinite(model->vertices[i].p.x + model->vertices[i].p.y + model->vertices[i].p.z));
		}
		cm.DestroyModel(model);
		model = nullptr;
	}
}

// Brushes of fewer than two sides and patches without width make estimates below zero; they
// count as nothing, and the arrays grow for what the estimate misses.
TEST_F(CollisionBuildTest, DegeneratePrimitivesDoNotShrinkTheArrays) {
	kaMapEntity entity;
	entity.epairs.Set("name", "bump");
	for (int i = 0; i < 5; i++) {
		entity.AddPrimitive(Brush({kaPlane(0, 0, 1, -8.0f * i)}));
	}
	SizedPatch *flat = new SizedPatch(0, 5);
	flat->SetMaterial("textures/test/nonsolid");
	entity.AddPrimitive(flat);
	kaMapPatch *bump = new kaMapPatch(3, 3);
	bump->SetSize(3, 3);
	bump->SetMaterial("textures/test/solid");
	// A flat 3 by 3 grid with its centre raised to 512. The bend is strong enough that subdivision
	// must yield more than the grid's own 4 quads and 9 points.
	for (int j = 0; j < 3; j++) {
		for (int i = 0; i < 3; i++) {
			bump->verts[j * 3 + i].xyz = kaVec3(256.0f * i, 256.0f * j, (i == 1 && j == 1) ? 512.0f : 0.0f);
		}
	}
	entity.AddPrimitive(bump);

	kaCollisionModelLocal *built = cm.CollisionModelForMapEntity(nullptr, &entity);
	ASSERT_NE(built, nullptr);
	// Handing the result to the fixture lets TearDown destroy it.
	model = built;
	EXPECT_EQ(built->name, "bump");
	EXPECT_EQ(built->numPrimitives, 7);
	EXPECT_GT(built->numPolygons, 4);
	EXPECT_GT(built->numVertices, 9);
	EXPECT_GE(built->maxVertices, built->numVertices);
	EXPECT_GE(built->maxEdges, built->numEdges);
	for (int i = 0; i < built->numVertices; i++) {
		EXPECT_TRUE(std::isfinite(built->vertices[i].p.z));
	}
	// Every one-sided brush is an open half space.
	int degenerate = 0;
	// Each of the five one-sided brushes should give exactly one such warning; the zero-width
	// patch and the bump should give none.
	for (const std::string &w : scoped.fake.warnings) {
		degenerate += w.find("is degenerate") != std::string::npos;
	}
	EXPECT_EQ(degenerate, 5);
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
