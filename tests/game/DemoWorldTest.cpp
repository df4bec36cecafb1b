// The demo map's compiled world and navigation file: what the script writes, and what the engine's
// collision and navigation code make of them.

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"
#include "collision/aas/AASFile_local.h"
#include "engine/decls/DeclManagerLocal.h"
#include "game/DemoWorld.h"
#include "lib/mapfile/MapFile.h"
#include "support/DeclFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(DemoWorldFilesTest, CommittedFilesAreWhatTheScriptWrites) {
	ScopedTempDir out("demo-world");
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/demo/make_demo_world.py", {out.Path()});
	ASSERT_EQ(run.status, 0) << run.out;
	for (const char *name : {"demo.proc", "demo.aas48"}) {
		const std::string written = ReadFileBytes(out.Path() + "/" + name);
		ASSERT_FALSE(written.empty()) << name;
		EXPECT_TRUE(written == DemoSource(std::string("maps/") + name))
		    << name << " is out of date: run /usr/bin/python3 demo/make_demo_world.py";
	}
}

// The engine's collision and navigation code over a scratch game folder holding the demo map, its
// two generated files and its materials.
class DemoWorldTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		for (const std::string &name : demoMaterialFiles) {
			Put(name, DemoSource(name));
		}
		for (const char *name : {"maps/demo.map", "maps/demo.proc", "maps/demo.aas48"}) {
			Put(name, DemoSource(name));
		}
		declManagerLocal.Init();
		cm.Init();
		ASSERT_TRUE(map.Parse("maps/demo.map"));
		Common().Clear();
	}

	void TearDown() override {
		cm.Shutdown();
		DeclFixture::TearDown();
	}

	std::string Warnings() const { return scoped.fake.WarningLines(); }

	kaCollisionModelManagerLocal cm;
	kaMapFile map;
};

TEST_F(DemoWorldTest, CollisionBuildsTheRoomsAndKeepsOnlyFacesThatLookIntoThem) {
	cm.LoadMap(&map, false);
	EXPECT_TRUE(Common().warnings.empty()) << Warnings();
	const std::string output = Common().Output();
	EXPECT_NE(output.find("collision data:\n"), std::string::npos) << output;
	EXPECT_NE(output.find("msec to load collision data.\n"), std::string::npos) << output;
	EXPECT_EQ(output.find("out of date"), std::string::npos) << output;
	ASSERT_TRUE(cm.IsLoaded());

	kaCollisionModelLocal *world = cm.FindModel("maps/demo/worldMap");
	ASSERT_NE(world, nullptr);
	// The outer faces of floors, ceilings and walls lie in solid space and go.
	EXPECT_GT(world->numRemovedPolygons, 0);
	int kept = 0;
	for (const cm_polygon_s *p : Polygons(world)) {
		const kaVec3 outside = p->bounds.GetCenter() + p->plane.Normal();
		EXPECT_TRUE(InDemoOpenSpace(outside)) << "a face looks into solid space at " << outside.x << " "
		                                      << outside.y << " " << outside.z;
		kept++;
	}
	EXPECT_GT(kept, 0);

	cm.FreeMap(map.GetName());
}

TEST_F(DemoWorldTest, NavigationFileLoadsForTheMapsChecksumWithAnAreaPerRoomAndDoorway) {
	kaAASFile *file = AASFileManagerLocal.LoadAAS("maps/demo.aas48", map.GetGeometryCRC());
	ASSERT_NE(file, nullptr) << Warnings();
	std::unique_ptr<kaAASFile, void (*)(kaAASFile *)> owned(file, [](kaAASFile *f) { AASFileManagerLocal.FreeAAS(f); });
	EXPECT_TRUE(Common().warnings.empty()) << Warnings();
	EXPECT_NE(Common().Output().find("[Load AAS]\nloading maps/demo.aas48\n"), std::string::npos);
	EXPECT_EQ(file->crc, map.GetGeometryCRC());
	ASSERT_EQ(file->areas.Num(), 6);

	// West room, west doorway, middle room, east doorway, east room; the walls are solid.
	struct Case {
		kaVec3 point;
		int area;
	};
	const Case cases[] = {
	    {kaVec3(128, 256, 40), 1}, {kaVec3(512, 256, 1), 2},  {kaVec3(768, 256, 100), 3}, {kaVec3(1024, 256, 1), 4},
	    {kaVec3(1280, 256, 1), 5}, {kaVec3(512, 100, 1), 0},  {kaVec3(512, 256, 100), 0}, {kaVec3(8, 256, 1), 0},
	    {kaVec3(768, 256, 200), 0}, {kaVec3(768, 256, -1), 0},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(file->PointAreaNum(c.point), c.area) << c.point.x << " " << c.point.y << " " << c.point.z;
	}
	// Every area stands on the floor and is linked both ways with the areas it touches.
	const int neighbours[6] = {0, 1, 2, 2, 2, 1};
	for (int i = 1; i < file->areas.Num(); i++) {
		const aasArea_s &area = file->areas[i];
		EXPECT_EQ(area.flags & (AREA_FLOOR | AREA_REACHABLE_WALK), AREA_FLOOR | AREA_REACHABLE_WALK) << i;
		EXPECT_EQ(file->PointAreaNum(area.center), i);
		int links = 0;
		for (const kaReachability *reach = area.reach; reach != nullptr; reach = reach->next) {
			EXPECT_EQ(std::abs(reach->toAreaNum - i), 1) << i;
			EXPECT_EQ(file->PointAreaNum(reach->start), i);
			EXPECT_EQ(file->PointAreaNum(reach->end), reach->toAreaNum);
			links++;
		}
		EXPECT_EQ(links, neighbours[i]) << i;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
