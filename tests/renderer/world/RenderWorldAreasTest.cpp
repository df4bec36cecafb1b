// The world structure: the empty world, the area tree queries, portals and the world's release.

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Queries area trees that are built by hand or read from a script, and checks how the world links
// entities to areas and releases itself. SetTree writes the world's arrays directly, so no map
// file is needed, and FreeWorld later releases them. In a node, a positive child is a node index,
// 0 is solid space and a negative child is area -1 - child, so -3 means area 2. FreeWorld refuses
// to run while entity references remain, so a test that links entities must free them before it
// builds another tree.
std::string AreasErrorOf(const std::function<void()> &call) {
	try {
		call();
	} catch (const kaException &error) {
		return error.GetError();
	}
	return "";
}

// Gives the world areas and nodes from the renderer's heap, as a loader does.
void SetTree(kaRenderWorldLocal &world, int numAreas, const std::vector<areaNode_t> &nodes) {
	// Drops the previous tree first, so one world can take many trees in a row. This throws if an
	// entity is still linked to an area.
	world.FreeWorld();
	world.numPortalAreas = numAreas;
	world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * numAreas));
	world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * numAreas));
	// Has to follow the area count and array, because it prepares the reference list inside each
	// area.
	world.SetupAreaRefs();
	world.numAreaNodes = static_cast<int>(nodes.size());
	world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * nodes.size()));
	for (size_t i = 0; i < nodes.size(); i++) {
		world.areaNodes[i] = nodes[i];
	}
}

// Two areas split by the plane x = 0: area 0 in front, area 1 behind.
const std::vector<areaNode_t> splitAtX = {{kaPlane(1, 0, 0, 0), {-1, -2}, 0}};

class RenderWorldAreasTest : public LibTest {
protected:
	kaRenderWorldLocal world;
};

TEST_F(RenderWorldAreasTest, TheEmptyWorldHasOneAreaEverywhere) {
	world.ClearWorld();
	EXPECT_EQ(world.NumAreas(), 1);
	ASSERT_EQ(world.numAreaNodes, 1);
	const areaNode_t &node = world.areaNodes[0];
	// With a zero normal and a distance of 1, every point has the same value on this plane, and
	// both children lead to area 0 anyway.
	EXPECT_EQ(node.plane, kaPlane(0, 0, 0, 1));
	EXPECT_EQ(node.children[0], -1);
	EXPECT_EQ(node.children[1], -1);
	EXPECT_EQ(node.commonArea, 0);
	// The reference list is circular: an empty one has its head pointing at itself.
	EXPECT_EQ(world.portalAreas[0].entityRefs.areaNext, &world.portalAreas[0].entityRefs);
	for (const kaVec3 &point : {kaVec3(0, 0, 0), kaVec3(-1e6f, 3, 9), kaVec3(5, -5, 1e5f)}) {
		EXPECT_EQ(world.PointInArea(point), 0);
	}
	int areas[4];
	EXPECT_EQ(world.BoundsInAreas(kaBounds(kaVec3(-1, -1, -1), kaVec3(1, 1, 1)), areas, 4), 1);
	EXPECT_EQ(areas[0], 0);

	// A world that was never cleared or loaded has no nodes. Points then give -1, and bounds give
	// a count of 0.
	kaRenderWorldLocal fresh;
	EXPECT_EQ(fresh.NumAreas(), 0);
	EXPECT_EQ(fresh.PointInArea(kaVec3(0, 0, 0)), -1);
	EXPECT_EQ(fresh.BoundsInAreas(kaBounds(kaVec3(-1, -1, -1), kaVec3(1, 1, 1)), areas, 4), 0);
}

TEST_F(RenderWorldAreasTest, PointsOnAPlaneGoBehindAndBoundsListBackAreasFirst) {
	SetTree(world, 2, splitAtX);
	EXPECT_EQ(world.PointInArea(kaVec3(1, 0, 0)), 0);
	// A distance of exactly 0 does not count as in front, so the point lands in area 1.
	EXPECT_EQ(world.PointInArea(kaVec3(0, 0, 0)), 1);
	EXPECT_EQ(world.PointInArea(kaVec3(-1, 0, 0)), 1);

	const kaBounds crossing(kaVec3(-1, 0, 0), kaVec3(1, 1, 1));
	// The -9 filler is no area number, so a slot that was never written would show.
	int areas[4] = {-9, -9, -9, -9};
	EXPECT_EQ(world.BoundsInAreas(crossing, areas, 4), 2);
	EXPECT_EQ(areas[0], 1);
	EXPECT_EQ(areas[1], 0);
	// The limit cuts the list short, and the result is the number written, not the number touched:
	// 1 here, although the box reaches two areas.
	EXPECT_EQ(world.BoundsInAreas(crossing, areas, 1), 1);
	EXPECT_EQ(areas[0], 1);
	EXPECT_EQ(world.BoundsInAreas(crossing, areas, 0), 0);
	// Within 0.1 of the plane the bounds count as crossing it.
	EXPECT_EQ(world.BoundsInAreas(kaBounds(kaVec3(0.05f, 0, 0), kaVec3(1, 1, 1)), areas, 4), 2);
	EXPECT_EQ(world.BoundsInAreas(kaBounds(kaVec3(0.2f, 0, 0), kaVec3(1, 1, 1)), areas, 4), 1);
	EXPECT_EQ(areas[0], 0);
}

TEST_F(RenderWorldAreasTest, SolidSpaceAndDamagedTreesAnswerWithoutCrashing) {
	SetTree(world, 1, {{kaPlane(1, 0, 0, 0), {-1, 0}, 0}});
	// The back child is 0, which is solid, so the point is in no area. The box below crosses the
	// plane, but solid space adds nothing to its list.
	EXPECT_EQ(world.PointInArea(kaVec3(-1, 0, 0)), -1);
	int areas[2];
	EXPECT_EQ(world.BoundsInAreas(kaBounds(kaVec3(-1, 0, 0), kaVec3(1, 1, 1)), areas, 2), 1);

	// Child -3 means area 2, which a world with one area does not have.
	SetTree(world, 1, {{kaPlane(1, 0, 0, 0), {-3, -1}, 0}});
	EXPECT_EQ(AreasErrorOf([&] { world.PointInArea(kaVec3(1, 0, 0)); }), "kaRenderWorld::PointInArea: area out of range");
	// A child that points back up the tree must not loop forever: the point walk refuses it, and
	// the bounds walk enters each node once.
	SetTree(world, 1, {{kaPlane(1, 0, 0, 0), {-1, 1}, 0}, {kaPlane(1, 0, 0, 0), {-1, 1}, 0}});
	// Behind the plane, node 0 leads to node 1, and node 1 leads to itself. Only the presence of
	// an error is checked, not its text.
	EXPECT_NE(AreasErrorOf([&] { world.PointInArea(kaVec3(-1, 0, 0)); }), "");
	// The box lies wholly behind the plane, so it follows the same loop, never meets a leaf and
	// lists no area.
	EXPECT_EQ(world.BoundsInAreas(kaBounds(kaVec3(-2, 0, 0), kaVec3(-1, 1, 1)), areas, 2), 0);
}

TEST_F(RenderWorldAreasTest, CommonChildrenAreaSummarisesTheLeavesBelow) {
	struct Case {
		std::vector<areaNode_t> nodes;
		std::vector<int> common; // per node after the walk
	};
	const kaPlane x(1, 0, 0, 0);
	// Each node starts with a commonArea of 9, which no result equals, so a node the walk skipped
	// would show. A result of -1 means all solid and -2 means several areas. In the last case node
	// 1 has area 1 and solid, giving 1; node 0 combines that with its own area 1 and also gets 1.
	const Case cases[] = {
	    {{{x, {-3, -3}, 9}}, {2}},                       // the same area below
	    {{{x, {0, -2}, 9}}, {1}},                        // one solid child
	    {{{x, {-3, 0}, 9}}, {2}},                        // the other solid child
	    {{{x, {0, 0}, 9}}, {-1}},                        // all solid
	    {{{x, {1, -1}, 9}, {x, {-2, -3}, 9}}, {-2, -2}}, // two areas below, and above
	    {{{x, {1, -2}, 9}, {x, {-2, 0}, 9}}, {1, 1}},
	};
	for (const Case &c : cases) {
		SetTree(world, 3, c.nodes);
		EXPECT_EQ(world.CommonChildrenArea_r(&world.areaNodes[0]), c.common[0]);
		for (size_t i = 0; i < c.common.size(); i++) {
			EXPECT_EQ(world.areaNodes[i].commonArea, c.common[i]) << i;
		}
	}
}

TEST_F(RenderWorldAreasTest, PortalQueriesReportTheirRangeErrors) {
	SetTree(world, 2, splitAtX);
	world.numInterAreaPortals = 1;
	world.interAreaPortals = static_cast<interAreaPortal_s *>(R_ClearedStaticAlloc(sizeof(interAreaPortal_s)));
	world.interAreaPortals[0].portalState = 5;
	// One portal has two sides. The side listed in area 0 leads to area 1 and the other way round,
	// and both point back to the record that holds the state.
	for (int side = 0; side < 2; side++) {
		portal_s *p = static_cast<portal_s *>(R_ClearedStaticAlloc(sizeof(portal_s)));
		p->toArea = 1 - side;
		p->winding = new kaWinding(3);
		p->pair = &world.interAreaPortals[0];
		world.interAreaPortals[0].sides[side] = p;
		world.portalAreas[side].portals = p;
	}

	EXPECT_EQ(world.NumPortalsInArea(0), 1);
	const areaPortalDesc_t desc = world.GetPortal(0, 0);
	EXPECT_EQ(desc.areas[0], 0);
	EXPECT_EQ(desc.areas[1], 1);
	EXPECT_EQ(desc.winding, world.portalAreas[0].portals->winding);
	EXPECT_EQ(desc.blockingBits, 5);
	// Handles are the portal's index plus one, which leaves 0 free to mean no portal.
	EXPECT_EQ(desc.portalHandle, 1);

	// With one portal in the area, index 1 is already past the end; a negative index raises the
	// same text.
	EXPECT_EQ(AreasErrorOf([&] { world.GetPortal(0, 1); }), "kaRenderWorld::GetPortal: portalNum > numPortals");
	EXPECT_EQ(AreasErrorOf([&] { world.GetPortal(0, -1); }), "kaRenderWorld::GetPortal: portalNum > numPortals");
	EXPECT_EQ(AreasErrorOf([&] { world.GetPortal(2, 0); }), "kaRenderWorld::GetPortal: areaNum out of range");
	EXPECT_EQ(AreasErrorOf([&] { world.NumPortalsInArea(-1); }), "kaRenderWorld::NumPortalsInArea: bad areanum -1");
	world.portalAreas[1].portals = nullptr;
	delete world.interAreaPortals[0].sides[1]->winding;
	R_StaticFree(world.interAreaPortals[0].sides[1]);
	// The list of area 1 was emptied above, so even index 0 is past its end.
	EXPECT_EQ(AreasErrorOf([&] { world.GetPortal(1, 0); }), "kaRenderWorld::GetPortal: portalNum > numPortals");
}

TEST_F(RenderWorldAreasTest, PortalSkyFollowsTheAreasEntities) {
	SetTree(world, 2, splitAtX);
	// Unlike the portal queries, an area number out of range gives false here and raises nothing.
	EXPECT_FALSE(world.HasSkybox(-1));
	EXPECT_FALSE(world.HasSkybox(2));
	EXPECT_FALSE(world.HasSkybox(0));

	kaRenderEntityLocal plain;
	kaRenderEntityLocal sky;
	sky.needsPortalSky = true;
	world.AddEntityRefToArea(&plain, &world.portalAreas[0]);
	world.AddEntityRefToArea(&sky, &world.portalAreas[1]);
	world.AddEntityRefToArea(&sky, &world.portalAreas[0]);
	// The first entity in area 0 is the plain one, so the search has to go on to the second to
	// find the sky.
	EXPECT_TRUE(world.HasSkybox(0));
	EXPECT_TRUE(world.HasSkybox(1));
	EXPECT_EQ(world.portalAreas[0].entityRefs.areaNext->refEntity, &plain); // insertion order
	EXPECT_EQ(AreasErrorOf([&] { world.AddEntityRefToArea(nullptr, &world.portalAreas[0]); }),
	          "kaRenderWorldLocal::AddEntityRefToArea: NULL def");

	// One call unlinks the entity from both areas. Area 0 still holds the plain entity, which does
	// not make it a sky area.
	world.FreeEntityRefs(&sky);
	EXPECT_EQ(sky.entityRefs, nullptr);
	EXPECT_FALSE(world.HasSkybox(0));
	EXPECT_FALSE(world.HasSkybox(1));
	world.FreeEntityRefs(&plain);
	// Every reference has gone back to the allocator, so none was lost while unlinking.
	EXPECT_EQ(world.areaRefAllocator.GetAllocCount(), 0);
}

TEST_F(RenderWorldAreasTest, OutlineEntitiesAreListedOnce) {
	// A second argument of 2 or 3 lists the entity, and repeating the call adds no second entry. A
	// 1 takes it off the list again.
	world.TrackThroughWorldOutlineEntity(4, 2);
	world.TrackThroughWorldOutlineEntity(7, 3);
	world.TrackThroughWorldOutlineEntity(4, 2);
	ASSERT_EQ(world.throughWorldOutlineEntities.Num(), 2);
	EXPECT_EQ(world.throughWorldOutlineEntities[0], 4);
	world.TrackThroughWorldOutlineEntity(4, 1);
	ASSERT_EQ(world.throughWorldOutlineEntities.Num(), 1);
	EXPECT_EQ(world.throughWorldOutlineEntities[0], 7);
}

TEST_F(RenderWorldAreasTest, FreeWorldLeavesAWorldWithReferencesWhole) {
	SetTree(world, 2, splitAtX);
	// The portal sits in area 0 and the entity in area 1 on purpose. If FreeWorld released areas
	// as it went, the portal would be gone by the time it met the reference; it has to check every
	// area before it frees anything.
	portal_s *side = static_cast<portal_s *>(R_ClearedStaticAlloc(sizeof(portal_s)));
	side->winding = new kaWinding(3);
	world.portalAreas[0].portals = side;
	kaRenderEntityLocal entity;
	world.AddEntityRefToArea(&entity, &world.portalAreas[1]);

	EXPECT_EQ(AreasErrorOf([&] { world.FreeWorld(); }), "FreeWorld: unexpected remaining entityRefs");
	EXPECT_EQ(world.NumAreas(), 2);
	EXPECT_EQ(world.portalAreas[0].portals, side);
	EXPECT_EQ(world.PointInArea(kaVec3(1, 0, 0)), 0);

	world.FreeEntityRefs(&entity);
	world.FreeWorld();
	EXPECT_EQ(world.NumAreas(), 0);
	EXPECT_EQ(world.PointInArea(kaVec3(1, 0, 0)), -1);
	EXPECT_EQ(std::string(world.worldName.c_str()), "<FREED>");
	// Changing the name shows that a second FreeWorld, with nothing left to release, still runs
	// through to the end.
	world.worldName = "again";
	world.FreeWorld();
	EXPECT_EQ(std::string(world.worldName.c_str()), "<FREED>");
}

TEST_F(RenderWorldAreasTest, ADestroyedWorldWarnsAndUnlinksWhatIsLeft) {
	// Declared outside the block so that it outlives the world and can be inspected afterwards.
	kaRenderEntityLocal entity;
	{
		kaRenderWorldLocal world;
		SetTree(world, 1, {{kaPlane(0, 0, 0, 1), {-1, -1}, 0}});
		world.AddEntityRefToArea(&entity, &world.portalAreas[0]);
	}
	EXPECT_EQ(entity.entityRefs, nullptr);
	// An exception leaving a destructor would end the program, so the text that FreeWorld normally
	// throws must arrive as a warning.
	EXPECT_NE(Common().WarningLines().find("FreeWorld: unexpected remaining entityRefs"), std::string::npos);
}

// An outside oracle: random axial trees whose leaves are boxes, answered by box containment and by
// overlap with the bounds widened by 0.1.
TEST_F(RenderWorldAreasTest, AgreesWithTheLeafBoxOracleOnRandomTrees) {
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(velmorTest::sourceDir) +
	                                                   "/tests/fixtures/world/area_tree.py") +
	                                        " 103 200");
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	std::istringstream lines(oracle.out);
	std::string line;
	int trees = 0;
	int tree = -1;
	std::vector<areaNode_t> nodes;
	int numAreas = 0;
	int numNodes = 0;
	// Installs the tree as soon as its last node has been read, so it is in place before the
	// queries that follow. Clearing the list keeps it from being installed twice.
	auto finishTree = [&] {
		if (static_cast<int>(nodes.size()) == numNodes && numNodes > 0) {
			SetTree(world, numAreas, nodes);
			nodes.clear();
		}
	};
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string kind;
		fields >> kind;
		if (kind == "T") {
			fields >> numAreas >> numNodes;
			nodes.clear();
			tree++;
			trees++;
		} else if (kind == "N") {
			areaNode_t node = {};
			fields >> node.plane[0] >> node.plane[1] >> node.plane[2] >> node.plane[3] >> node.children[0] >>
			    node.children[1];
			nodes.push_back(node);
			finishTree();
		} else if (kind == "P") {
			kaVec3 p;
			int area = 0;
			fields >> p.x >> p.y >> p.z >> area;
			ASSERT_EQ(world.PointInArea(p), area) << "tree " << tree << ": " << line;
		} else if (kind == "B") {
			kaBounds b;
			int count = 0;
			fields >> b[0].x >> b[0].y >> b[0].z >> b[1].x >> b[1].y >> b[1].z >> count;
			// Compared as sets, because the order in which areas are listed is not part of this
			// check.
			std::set<int> expected;
			for (int i = 0; i < count; i++) {
				int area = 0;
				fields >> area;
				expected.insert(area);
			}
			// The spare slot gives a duplicate room to appear: with exactly numAreas slots, the
			// limit could cut it off.
			std::vector<int> areas(numAreas + 1, -9);
			const int got = world.BoundsInAreas(b, areas.data(), numAreas + 1);
			const std::set<int> gotSet(areas.begin(), areas.begin() + got);
			// A list of 1, 1 would give a count of 2 but a set of size 1.
			ASSERT_EQ(static_cast<int>(gotSet.size()), got) << "an area listed twice: " << line;
			ASSERT_EQ(gotSet, expected) << "tree " << tree << ": " << line;
		}
	}
	EXPECT_EQ(trees, 200);
}

// The world records the rectangles it is handed.
class RectWorld : public kaRenderWorldLocal {
public:
	// The three lists grow together, so one index describes one call. The view is kept as a bare
	// pointer and must still exist when it is compared.
	void DebugScreenRect(const kaVec4 &color, const kaScreenRect &rect, const viewDef_s *view, const int) override {
		colors.push_back(color);
		rects.push_back(rect);
		views.push_back(view);
	}
	std::vector<kaVec4> colors;
	std::vector<kaScreenRect> rects;
	std::vector<const viewDef_s *> views;
};

TEST_F(RenderWorldAreasTest, ColoredScreenRectsGoToTheViewsWorldInTheTablesColour) {
	RectWorld rects;
	viewDef_s view = {};
	view.world = &rects;
	viewDef_s *savedView = tr.viewDef;
	tr.viewDef = &view;
	kaScreenRect rect;
	rect.Clear();
	R_ShowColoredScreenRect(rect, 0);
	// A cleared rectangle is empty, and an empty one must not reach the world at all.
	EXPECT_TRUE(rects.rects.empty());
	rect.AddPoint(10, 20);
	rect.AddPoint(30, 40);
	const kaVec4 expected[] = {colorRed, colorGreen, colorBlue, colorYellow, colorMagenta, colorCyan, colorWhite, colorPurple};
	// Ten indices for eight colours show the wrap: 8 & 7 is 0, red again, and 9 & 7 is 1, green.
	for (int index = 0; index < 10; index++) {
		R_ShowColoredScreenRect(rect, index);
	}
	// Put back before the assertion below, because a failed ASSERT leaves the test at once and
	// tr.viewDef would go on pointing at a local that is gone.
	tr.viewDef = savedView;
	ASSERT_EQ(rects.colors.size(), 10u);
	for (int index = 0; index < 10; index++) {
		EXPECT_EQ(rects.colors[index], expected[index & 7]) << index;
		EXPECT_TRUE(rects.rects[index].Equals(rect));
		EXPECT_EQ(rects.views[index], &view);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
