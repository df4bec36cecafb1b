// Models built from maps, checked against answers worked out independently of the builder.

#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds small maps, loads them through the collision manager and compares the resulting models
// with answers computed here from plain geometry. Map text is parsed by the fixture, handed to
// LoadMap, and the model is fetched again by a name made of map and entity. Helpers then turn a
// model's signed edge lists back into points, from which area and position are measured. The tests
// cover which faces survive, model naming, reference counts, when a tree is built, and a
// degenerate patch. Models belong to the manager, so they must be inspected before it is shut
// down.
typedef std::tuple<int, int, int> cell_t;

// Follows the polygon's edges in winding order and takes the starting vertex of each, so there is
// one point per edge and no closing duplicate. A negative edge number means the shared edge is
// walked backwards, which makes vertexNum[1] its start.
std::vector<kaVec3> Points(const kaCollisionModelLocal *model, const cm_polygon_s *p) {
	std::vector<kaVec3> points;
	for (int i = 0; i < p->numEdges; i++) {
		const int e = p->edges[i];
		const cm_modelEdge_s &edge = model->edges[std::abs(e)];
		points.push_back(model->vertices[edge.vertexNum[e < 0 ? 1 : 0]].p);
	}
	return points;
}

// Sums a fan of triangles around the first point, which is right for convex polygons with a unit
// normal. The absolute value makes the winding direction irrelevant.
double Area(const std::vector<kaVec3> &points, const kaVec3 &normal) {
	double area = 0.0;
	// Written as i + 1 < size() because size() is unsigned: size() - 1 would wrap on an empty
	// list. Fewer than three points give 0.
	for (size_t i = 1; i + 1 < points.size(); i++) {
		const kaVec3 cross = (points[i] - points[0]).Cross(points[i + 1] - points[0]);
		area += 0.5 * std::fabs(cross * normal);
	}
	return area;
}

// Needs at least one point, since it divides by the count. For a convex polygon the result lies
// within it.
kaVec3 Average(const std::vector<kaVec3> &points) {
	kaVec3 sum(0, 0, 0);
	for (const kaVec3 &p : points) {
		sum += p;
	}
	return sum * (1.0f / static_cast<float>(points.size()));
}

// Edge length of a lattice cube. Cell -2 spans -32 to -16 on its axis.
const float CUBE = 16.0f;

// Counts the cube's surface as inside, so a point on a face shared by two cubes is in both.
bool InsideClosed(const cell_t &c, const kaVec3 &p) {
	const float x = std::get<0>(c) * CUBE, y = std::get<1>(c) * CUBE, z = std::get<2>(c) * CUBE;
	return p.x >= x && p.x <= x + CUBE && p.y >= y && p.y <= y + CUBE && p.z >= z && p.z <= z + CUBE;
}

// Leaves the surface out, so merely touching a cube does not count as being in it.
bool InsideOpen(const cell_t &c, const kaVec3 &p) {
	const float x = std::get<0>(c) * CUBE, y = std::get<1>(c) * CUBE, z = std::get<2>(c) * CUBE;
	return p.x > x && p.x < x + CUBE && p.y > y && p.y < y + CUBE && p.z > z && p.z < z + CUBE;
}

class CollisionOracleTest : public CollisionFixture {
protected:
	// Loads a map whose world is empty and whose one further entity holds the primitives.
	kaCollisionModelLocal *LoadEntityMap(const std::string &name, const std::string &primitives) {
		// Kept in a member so the parsed map outlives this call; the next load replaces it.
		map = WriteAndParseMap(name, MapText("", EntityText("shape", primitives)), "PROC \"4\" 0\n");
		cm.LoadMap(map.get(), false);
		return cm.FindModel(("maps/" + name + "/shape").c_str());
	}

	std::unique_ptr<kaMapFile> map;
};

// Equal cubes on a lattice: each face is wholly covered by a neighbour or wholly exposed, so the
// exposed area is a count of faces, and every surviving polygon separates a cube from the open.
TEST_F(CollisionOracleTest, PolycubesKeepExactlyTheirExposedFaces) {
	// The fixed seed repeats the same sequence on every run, so a failing round can be reproduced
	// from its number.
	std::mt19937 random(1234);
	for (int round = 0; round < 120; round++) {
		std::set<cell_t> cells;
		const int count = 1 + static_cast<int>(random() % 12);
		cell_t cursor(0, 0, 0);
		cells.insert(cursor);
		// A random walk makes touching cubes likely; a jump now and then leaves islands.
		while (static_cast<int>(cells.size()) < count) {
			const int axis = static_cast<int>(random() % 3);
			const int step = (random() & 1) ? 1 : -1;
			if (random() % 5 == 0) {
				// A jump lands within -2 to 2 on each axis, though later steps may walk out of
				// that range.
				cursor = cell_t(static_cast<int>(random() % 5) - 2, static_cast<int>(random() % 5) - 2,
				                static_cast<int>(random() % 5) - 2);
			} else if (axis == 0) {
				std::get<0>(cursor) += step;
			} else if (axis == 1) {
				std::get<1>(cursor) += step;
			} else {
				std::get<2>(cursor) += step;
			}
			// Stepping onto a cell already taken leaves the set's size unchanged, so the loop goes
			// on until count distinct cubes exist.
			cells.insert(cursor);
		}
		std::string primitives;
		int exposed = 0;
		for (const cell_t &c : cells) {
			const kaVec3 mins(std::get<0>(c) * CUBE, std::get<1>(c) * CUBE, std::get<2>(c) * CUBE);
			primitives += BoxBrushText(mins, mins + kaVec3(CUBE, CUBE, CUBE));
			const int offsets[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
			for (const auto &o : offsets) {
				// A face is exposed when the cell beyond it is empty. Two adjacent cubes have 5
				// exposed faces each, so 10 * 16 * 16 = 2560 square units are expected.
				exposed += cells.count(cell_t(std::get<0>(c) + o[0], std::get<1>(c) + o[1], std::get<2>(c) + o[2])) == 0;
			}
		}

		SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(cells.size()) + " cubes");
		kaCollisionModelLocal *model = LoadEntityMap("cubes" + std::to_string(round), primitives);
		ASSERT_NE(model, nullptr);
		// Covered faces disappear, but every cube still counts as a primitive.
		EXPECT_EQ(model->numPrimitives, static_cast<int>(cells.size()));
		double area = 0.0;
		for (const cm_polygon_s *p : Polygons(model)) {
			const std::vector<kaVec3> points = Points(model, p);
			ASSERT_GE(points.size(), 3u);
			area += Area(points, p->plane.Normal());
			const kaVec3 centre = Average(points);
			// Half a unit is far less than a cube's edge, so each probe tests the space right
			// beside the polygon.
			const kaVec3 out = centre + p->plane.Normal() * 0.5f;
			const kaVec3 in = centre - p->plane.Normal() * 0.5f;
			bool outInside = false;
			bool inInside = false;
			for (const cell_t &c : cells) {
				outInside |= InsideOpen(c, out);
				// The closed test matters for a polygon spanning several cubes. Over cells 0 and 1
				// in x, the centre of a merged top face is at x = 16, on the seam, where the open
				// test would reject both cubes.
				inInside |= InsideClosed(c, in);
			}
			EXPECT_FALSE(outInside) << "polygon at " << centre.x << " " << centre.y << " " << centre.z;
			EXPECT_TRUE(inInside) << "polygon at " << centre.x << " " << centre.y << " " << centre.z;
		}
		EXPECT_NEAR(area, exposed * CUBE * CUBE, 1e-3);
		// Restarts the manager so that no round sees models of an earlier one. The model and its
		// polygons must not be used after this.
		cm.Shutdown();
		cm.Init();
	}
}

// The room of the fixtures: six walls around the interior (0..256 on every axis), and a compiled
// world whose nodes leave only the interior open.
class CollisionRoomTest : public CollisionFixture {
protected:
	static std::string Fixture(const char *name) { return CollisionFixtureText(name); }

	// Polygons on the interior's faces, facing in.
	static bool OnInteriorFace(const kaCollisionModelLocal *model, const cm_polygon_s *p) {
		// An inward normal points along +axis on the face at 0 and along -axis on the face at 256.
		// A wall's outer face at 272 also has a +axis normal, but fails because 0 is expected
		// there.
		const kaVec3 n = p->plane.Normal();
		for (const kaVec3 &v : Points(model, p)) {
			for (int axis = 0; axis < 3; axis++) {
				if (std::fabs(n[axis]) == 1.0f) {
					const float expected = n[axis] > 0 ? 0.0f : 256.0f;
					if (v[axis] != expected) {
						return false;
					}
				}
			}
		}
		return true;
	}
};

TEST_F(CollisionRoomTest, TheWorldKeepsOnlyTheSixInteriorFaces) {
	std::unique_ptr<kaMapFile> map = WriteAndParseMap("room", Fixture("room.map"), Fixture("room.proc"));
	cm.LoadMap(map.get(), false);
	kaCollisionModelLocal *world = cm.FindModel("maps/room/worldMap");
	ASSERT_NE(world, nullptr);
	EXPECT_EQ(cm.models[0], world);
	EXPECT_TRUE(cm.IsLoaded());
	EXPECT_EQ(world->refCount, 1);
	const std::vector<cm_polygon_s *> polygons = Polygons(world);
	ASSERT_EQ(polygons.size(), 6u);
	for (const cm_polygon_s *p : polygons) {
		EXPECT_TRUE(OnInteriorFace(world, p));
		// With exactly six polygons, a full 256 by 256 area for each shows that no face was split
		// or left partly covered.
		EXPECT_NEAR(Area(Points(world, p), p->plane.Normal()), 256.0 * 256.0, 1e-2);
	}
	EXPECT_EQ(world->numBrushes, 6);
	// The bounds reach 16 units past the interior because they take in the whole wall brushes, not
	// just the surviving polygons.
	EXPECT_EQ(world->bounds[0], kaVec3(-16, -16, -16));
	EXPECT_EQ(world->bounds[1], kaVec3(272, 272, 272));
	const std::string printed = scoped.fake.Output();
	EXPECT_NE(printed.find("collision data:\n"), std::string::npos);
	EXPECT_NE(printed.find("     1 models\n"), std::string::npos);
	EXPECT_NE(printed.find("msec to load collision data.\n"), std::string::npos);

	// A second load keeps the models and adds a reference.
	cm.LoadMap(map.get(), false);
	EXPECT_EQ(cm.FindModel("maps/room/worldMap"), world);
	EXPECT_EQ(world->refCount, 2);
	cm.FreeMap("maps/room.map");
	// One FreeMap undoes one LoadMap, so the model is still held by the other load and the pointer
	// stays usable.
	EXPECT_EQ(world->refCount, 1);
}

// Uses the same compiled world as the test above, but with the walls in an entity, whose outer
// faces are expected to survive.
TEST_F(CollisionRoomTest, AsAnEntityTheOuterFacesStayToo) {
	std::unique_ptr<kaMapFile> map = WriteAndParseMap("room_entity", Fixture("room_entity.map"), Fixture("room.proc"));
	cm.LoadMap(map.get(), false);
	kaCollisionModelLocal *walls = cm.FindModel("maps/room_entity/room_walls");
	ASSERT_NE(walls, nullptr);
	int interior = 0;
	double interiorArea = 0.0;
	std::set<std::pair<int, int>> outerPlanes;
	for (const cm_polygon_s *p : Polygons(walls)) {
		if (OnInteriorFace(walls, p)) {
			interior++;
			interiorArea += Area(Points(walls, p), p->plane.Normal());
			continue;
		}
		// Everything else lies on the hull, facing out.
		const kaVec3 n = p->plane.Normal();
		for (int axis = 0; axis < 3; axis++) {
			if (std::fabs(n[axis]) == 1.0f) {
				// A plane satisfies normal * p + d = 0, so -d * n[axis] is its coordinate. For n =
				// -1 at x = -16, d is -16 and the product is -16.
				EXPECT_EQ(-p->plane.d * n[axis], n[axis] > 0 ? 272.0f : -16.0f) << "axis " << axis;
				// Collects distinct sides instead of counting polygons, because an outer face may
				// be made of several pieces.
				outerPlanes.insert({axis, n[axis] > 0 ? 1 : -1});
			}
		}
	}
	EXPECT_EQ(interior, 6);
	EXPECT_NEAR(interiorArea, 6 * 256.0 * 256.0, 1e-1);
	EXPECT_EQ(outerPlanes.size(), 6u);
}

}  // namespace

namespace {

class CollisionEntityTest : public CollisionFixture {};

// Boxes 64 wide start every 256 units, leaving gaps of 192, so no face is covered by or joined to
// a neighbour's.
std::string SpacedBoxes(int count) {
	std::string text;
	for (int i = 0; i < count; i++) {
		const kaVec3 mins(i * 256.0f, 0, 0);
		text += BoxBrushText(mins, mins + kaVec3(64, 64, 64));
	}
	return text;
}

TEST_F(CollisionEntityTest, MoreThanFourBrushesMakeATree) {
	std::unique_ptr<kaMapFile> map = WriteAndParseMap(
		"spaced", MapText("", EntityText("four", SpacedBoxes(4)) + EntityText("five", SpacedBoxes(5))), "PROC \"4\" 0\n");
	cm.LoadMap(map.get(), false);
	kaCollisionModelLocal *four = cm.FindModel("maps/spaced/four");
	kaCollisionModelLocal *five = cm.FindModel("maps/spaced/five");
	ASSERT_NE(four, nullptr);
	ASSERT_NE(five, nullptr);
	// A planeType of -1 marks a leaf. With four brushes the root itself is the leaf, and it is not
	// included in numNodes.
	EXPECT_EQ(four->rootNode->planeType, -1);
	EXPECT_EQ(four->numNodes, 0);
	EXPECT_NE(five->rootNode->planeType, -1);
	EXPECT_GT(five->numNodes, 0);
	// Five boxes with six faces each: splitting the space must not duplicate or lose polygons.
	EXPECT_EQ(five->numPolygons, 30);
	EXPECT_EQ(five->numBrushes, 5);
}

TEST_F(CollisionEntityTest, ModelsAreNamedByModelThenNameThenWorld) {
	const std::string patch =
		"{\n patchDef2\n {\n  \"textures/test/solid\"\n  ( 3 3 0 0 0 )\n  (\n"
		"   ( ( 0 0 0 0 0 ) ( 0 32 0 0 0.5 ) ( 0 64 0 0 1 ) )\n"
		"   ( ( 32 0 0 0.5 0 ) ( 32 32 0 0.5 0.5 ) ( 32 64 0 0.5 1 ) )\n"
		"   ( ( 64 0 0 1 0 ) ( 64 32 0 1 0.5 ) ( 64 64 0 1 1 ) )\n  )\n }\n}\n";
	// The mover has both keys and is found by its model, "lift". The static has neither and gets
	// the fallback name. The light has a name but no primitives, so it gets no model, which leaves
	// three with the world.
	const std::string entities =
		"{\n\"classname\" \"func_mover\"\n\"name\" \"mover\"\n\"model\" \"lift\"\n" + patch + "}\n" +
		"{\n\"classname\" \"func_static\"\n" + BoxBrushText(kaVec3(0, 0, 0), kaVec3(8, 8, 8)) + "}\n" +
		"{\n\"classname\" \"light\"\n\"name\" \"lamp\"\n}\n";
	std::unique_ptr<kaMapFile> map =
		WriteAndParseMap("names", MapText(BoxBrushText(kaVec3(0, 0, -16), kaVec3(64, 64, 0)), entities), "PROC \"4\" 0\n");
	cm.LoadMap(map.get(), false);
	EXPECT_EQ(cm.numModels, 3);
	EXPECT_STREQ(cm.models[0]->name.c_str(), "maps/names/worldMap");
	kaCollisionModelLocal *lift = cm.FindModel("maps/names/lift");
	ASSERT_NE(lift, nullptr);
	// A flat patch without brushes: one merged polygon in a root leaf.
	EXPECT_EQ(lift->rootNode->planeType, -1);
	EXPECT_EQ(lift->numPolygons, 1);
	EXPECT_EQ(lift->numBrushes, 0);
	EXPECT_NE(cm.FindModel("maps/names/unnamed inline model"), nullptr);
	EXPECT_EQ(cm.FindModel("maps/names/lamp"), nullptr);
	for (int i = 0; i < cm.numModels; i++) {
		EXPECT_EQ(cm.models[i]->refCount, 1) << cm.models[i]->name.c_str();
	}
}

}  // namespace

namespace {

// Found by fuzzing: a patch whose control points lie millions of units apart once took minutes
// to subdivide before anything looked at it.
TEST_F(CollisionEntityTest, APatchReachingOutsideTheWorldIsDegenerate) {
	std::string text = CollisionFixtureText("huge_patch.map");
	std::unique_ptr<kaMapFile> map = WriteAndParseMap("huge_patch", text, "PROC \"4\" 0\n");
	cm.LoadMap(map.get(), false);
	kaCollisionModelLocal *world = cm.FindModel("maps/huge_patch/worldMap");
	ASSERT_NE(world, nullptr);
	// The patch is dropped with a warning, yet the world model itself is still created, only
	// without polygons.
	EXPECT_EQ(world->numPolygons, 0);
	EXPECT_TRUE(scoped.fake.Warned("model maps/huge_patch/worldMap primitive 0 is degenerate"));
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
