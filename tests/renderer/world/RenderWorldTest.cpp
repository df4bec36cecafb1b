// The render world the session loads maps into while there is no renderer.

#include <string>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "renderer/world/RenderWorld.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace {

class RenderWorldStandInTest : public LibTest {
protected:
	void SetUp() override {
		saved = fileSystem;
		fileSystem = &files;
	}
	void TearDown() override { fileSystem = saved; }

	FakeFileSystem files;
	kaFileSystem *saved = nullptr;
	kaRenderWorldLocal world;
};

TEST_F(RenderWorldStandInTest, AMapLoadsWhenItsCompiledWorldCanBeRead) {
	files.AddFile("maps/lab.proc", "PROC \"4\"\n");
	EXPECT_TRUE(world.InitFromMap("maps/lab"));
	EXPECT_TRUE(world.InitFromMap("maps/lab.map"));
	EXPECT_TRUE(world.InitFromMap(""));
	EXPECT_TRUE(world.InitFromMap(nullptr));

	Common().prints.clear();
	EXPECT_FALSE(world.InitFromMap("maps/missing"));
	EXPECT_EQ(Common().Output(), "kaRenderWorldLocal::InitFromMap: maps/missing.proc not found\n");
}

TEST_F(RenderWorldStandInTest, KeepsTheLastDebugGeometry) {
	world.DebugArrow(kaVec4(1, 0, 0, 1), kaVec3(1, 2, 3), kaVec3(4, 5, 6), 1, 10000);
	world.DebugArrow(kaVec4(0, 1, 0, 1), kaVec3(7, 8, 9), kaVec3(1, 1, 1), 2, 0);
	EXPECT_EQ(world.numDebugArrows, 2);
	EXPECT_EQ(world.lastDebugArrow.start, kaVec3(7, 8, 9));
	EXPECT_EQ(world.lastDebugArrow.color, kaVec4(0, 1, 0, 1));
	EXPECT_EQ(world.lastDebugArrow.size, 2);

	kaWinding w;
	w.AppendPoint(kaVec3(0, 0, 0));
	w.AppendPoint(kaVec3(1, 0, 0));
	w.AppendPoint(kaVec3(0, 1, 0));
	world.DebugPolygon(kaVec4(0, 0, 1, 1), w, 0, true);
	EXPECT_EQ(world.numDebugPolygons, 1);
	EXPECT_EQ(world.lastDebugPolygon.GetNumPoints(), 3);
}

} // namespace
