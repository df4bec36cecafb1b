// Portal states and area connectivity: random graphs against an independent union-find, the
// interface's errors, and the demo world's doorway recorded into a render demo and replayed.

#include <bit>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/save/DemoFile.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/dict/Dict.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/DemoFileFixture.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"
#include "support/PortalGraph.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Blocks portals bit by bit and checks which areas can still reach each other, and how many floods
// that took, read from connectedAreaStamp. The graph tests build the topology with SetPortalGraph,
// where the portal at list index i gets handle i + 1. The demo world tests load a compiled map,
// let SetPortalState write to an open demo file, and pass such files to ProcessDemoCommand. Errors
// arrive as kaException; the helper here turns them into text, and an empty string means that
// nothing was thrown.
std::string PortalStateErrorOf(const std::function<void()> &call) {
	try {
		call();
	} catch (const kaException &error) {
		return error.GetError();
	}
	return "";
}

// Indexed by bit number: state bit b blocks kinds[b], and the script prints its four groupings in
// the same order.
const portalConnection_t kinds[4] = {PS_BLOCK_VIEW, PS_BLOCK_LOCATION, PS_BLOCK_AIR, PS_BLOCK_ALL};

class PortalStateTest : public LibTest {
protected:
	kaRenderWorldLocal world;
};

TEST_F(PortalStateTest, RandomStateChangesAgreeWithTheUnionFindOracle) {
	const CommandResult run = RunCommand("/usr/bin/python3 " +
	                                     ShellQuote(std::string(velmorTest::sourceDir) +
	                                                "/tests/fixtures/world/connectivity.py") +
	                                     " 117 1000");
	ASSERT_EQ(run.status, 0);
	std::istringstream in(run.out);
	std::string tag;
	int graphs = 0;
	int numAreas = 0;
	// A G record starts a new graph and is followed by tagged portal pairs. An S record changes
	// one portal and is followed by four tagged lines with a group number for every area.
	while (in >> tag) {
		if (tag == "G") {
			int numPortals = 0;
			in >> numAreas >> numPortals;
			std::vector<std::pair<int, int>> portals(numPortals);
			for (auto &p : portals) {
				in >> tag >> p.first >> p.second;
			}
			SetPortalGraph(world, numAreas, portals);
			graphs++;
			continue;
		}
		ASSERT_EQ(tag, "S");
		int portal = 0;
		int bits = 0;
		in >> portal >> bits;
		// The old state and stamp must be read before the call. Going from 5 to 3 flips bits 2 and
		// 4, so the stamp must rise by 2; going from 5 to 21 flips only 16, which the mask drops,
		// so it must not move.
		const int before = world.GetPortalState(portal);
		const int stampBefore = world.connectedAreaStamp;
		world.SetPortalState(portal, bits);
		EXPECT_EQ(world.GetPortalState(portal), bits);
		// One flood per changed blocking bit; higher bits are kept and cost nothing.
		EXPECT_EQ(world.connectedAreaStamp - stampBefore, std::popcount(static_cast<unsigned>((before ^ bits) & 15)));
		for (int b = 0; b < 4; b++) {
			in >> tag;
			std::vector<int> group(numAreas);
			for (int &g : group) {
				in >> g;
			}
			for (int a1 = 0; a1 < numAreas; a1++) {
				for (int a2 = 0; a2 < numAreas; a2++) {
					// Group numbers matter only for equality. Running over all ordered pairs also
					// covers an area against itself and both directions of each pair.
					ASSERT_EQ(world.AreasAreConnected(a1, a2, kinds[b]), group[a1] == group[a2])
					    << "graph " << graphs << " areas " << a1 << " " << a2 << " bit " << b;
				}
			}
		}
	}
	// Without this count, empty or shortened script output would pass unnoticed. It must equal the
	// last argument given to the script.
	EXPECT_EQ(graphs, 1000);
}

TEST_F(PortalStateTest, ClosingOneKindSplitsOnlyThatKind) {
	// Areas 0 - 1 joined once; 1 - 2 joined twice.
	SetPortalGraph(world, 3, {{0, 1}, {1, 2}, {2, 1}});
	world.SetPortalState(1, 1);
	EXPECT_FALSE(world.AreasAreConnected(0, 1, PS_BLOCK_VIEW));
	EXPECT_TRUE(world.AreasAreConnected(0, 1, PS_BLOCK_LOCATION));
	world.SetPortalState(1, 0);
	EXPECT_TRUE(world.AreasAreConnected(0, 1, PS_BLOCK_VIEW));
	EXPECT_TRUE(world.AreasAreConnected(0, 1, PS_BLOCK_LOCATION));

	// One of two doors between the same rooms shut: still connected, until both are.
	world.SetPortalState(2, 15);
	EXPECT_TRUE(world.AreasAreConnected(1, 2, PS_BLOCK_ALL));
	// Portal 2 is shut for every kind, but 8 shuts portal 3 for PS_BLOCK_ALL alone. That kind has
	// a bit of its own and is not a union of the others, so view still passes through portal 3.
	world.SetPortalState(3, 8);
	EXPECT_FALSE(world.AreasAreConnected(1, 2, PS_BLOCK_ALL));
	EXPECT_TRUE(world.AreasAreConnected(1, 2, PS_BLOCK_VIEW));

	// The same state again changes no stamp.
	const int stamp = world.connectedAreaStamp;
	world.SetPortalState(3, 8);
	EXPECT_EQ(world.connectedAreaStamp, stamp);
	EXPECT_EQ(world.NumPortals(), 3);
}

// Two portals give the valid handles 1 and 2, so 3 is the first one past the end. Handle 0 is
// accepted, stores nothing and reads back as 0.
TEST_F(PortalStateTest, BadNumbersRaiseTheirErrorsAndPortalZeroIsANoOp) {
	SetPortalGraph(world, 3, {{0, 1}, {1, 2}});
	const int stamp = world.connectedAreaStamp;
	EXPECT_EQ(PortalStateErrorOf([&] { world.SetPortalState(0, 7); }), "");
	EXPECT_EQ(world.GetPortalState(0), 0);
	EXPECT_EQ(world.connectedAreaStamp, stamp);
	EXPECT_EQ(PortalStateErrorOf([&] { world.SetPortalState(3, 1); }), "SetPortalState: bad portal number 3");
	EXPECT_EQ(PortalStateErrorOf([&] { world.SetPortalState(-1, 1); }), "SetPortalState: bad portal number -1");
	EXPECT_EQ(PortalStateErrorOf([&] { world.GetPortalState(3); }), "GetPortalState: bad portal number 3");
	// The refused calls must not have touched the real portals.
	EXPECT_EQ(world.GetPortalState(1), 0);
	EXPECT_EQ(world.GetPortalState(2), 0);

	// An area of -1, which PointInArea returns for a point in no area, is simply connected to
	// nothing. Other numbers out of range, such as -2 or 4096, raise an error.
	EXPECT_FALSE(world.AreasAreConnected(-1, 0, PS_BLOCK_VIEW));
	EXPECT_FALSE(world.AreasAreConnected(1, -1, PS_BLOCK_VIEW));
	EXPECT_EQ(PortalStateErrorOf([&] { world.AreasAreConnected(4096, 0, PS_BLOCK_VIEW); }),
	          "kaRenderWorldLocal::AreAreasConnected: bad parms: 4096, 0");
	EXPECT_EQ(PortalStateErrorOf([&] { world.AreasAreConnected(0, -2, PS_BLOCK_VIEW); }),
	          "kaRenderWorldLocal::AreAreasConnected: bad parms: 0, -2");
	// A kind must be exactly one of the four low bits: 0 has none, 3 has two, and 16 lies above
	// them.
	for (int bad : {0, 3, 16}) {
		EXPECT_EQ(PortalStateErrorOf([&] { world.AreasAreConnected(0, 1, static_cast<portalConnection_t>(bad)); }),
		          "kaRenderWorldLocal::AreasAreConnected: bad connection number: " + std::to_string(bad) + "\n");
	}
}

TEST_F(PortalStateTest, ClearingGivesEachGroupTheStampOfTheLastFloodStartedInIt) {
	SetPortalGraph(world, 5, {{0, 3}, {4, 1}});
	const int base = world.connectedAreaStamp;
	world.ClearPortalStates();
	// Five areas times four bits make 20 floods, each taking the next stamp.
	EXPECT_EQ(world.connectedAreaStamp, base + 20);
	for (int bit = 0; bit < 4; bit++) {
		// Floods start area by area, with the bits in the inner loop, and a later one overwrites
		// the stamps of its whole group. Areas 0 and 3 are joined, so both keep the stamps of the
		// flood from 3: for bit 1 that is base + 3 * 4 + 1 + 1, or base + 14.
		const int last[5] = {3, 4, 2, 3, 4};
		for (int a = 0; a < 5; a++) {
			EXPECT_EQ(world.portalAreas[a].connectedStamps[bit], base + last[a] * 4 + bit + 1) << a << " " << bit;
		}
	}
}

// Both the clearing and the floods stay linear: a long chain would otherwise take minutes or
// overflow the stack.
TEST_F(PortalStateTest, AChainOfManyAreasFloodsWithoutDeepRecursion) {
	const int n = 200000;
	std::vector<std::pair<int, int>> chain;
	for (int i = 1; i < n; i++) {
		chain.push_back({i - 1, i});
	}
	SetPortalGraph(world, n, chain);
	EXPECT_TRUE(world.AreasAreConnected(0, n - 1, PS_BLOCK_VIEW));
	// Portal i joins areas i - 1 and i, so this cuts between 99999 and 100000; n / 2 - 1 is the
	// last area still reachable from 0.
	world.SetPortalState(n / 2, 1);
	EXPECT_FALSE(world.AreasAreConnected(0, n - 1, PS_BLOCK_VIEW));
	EXPECT_TRUE(world.AreasAreConnected(0, n / 2 - 1, PS_BLOCK_VIEW));
}

// The demo's compiled world over the real file system, recorded into a real demo file.
class DemoWorldPortalTest : public DemoFileFixture {
protected:
	DemoWorldPortalTest() : DemoFileFixture("portalstates") {}
	void SetUp() override {
		DemoFileFixture::SetUp();
		savedDecls = declManager;
		declManager = &decls;
		R_InitTriSurfData();
		// copy_file does not create missing directories, so the target directory has to exist
		// first.
		std::filesystem::create_directories(save + "maps");
		std::filesystem::copy_file(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc",
		                           save + "maps/demo.proc");
	}
	void TearDown() override {
		declManager = savedDecls;
		DemoFileFixture::TearDown();
	}
	NullDeclManager decls;
	kaDeclManager *savedDecls = nullptr;
	ScopedFileSystem useFiles{fsl};
};

TEST_F(DemoWorldPortalTest, TheFirstDoorwayIsRecordedAndReplayedIntoAFreshWorld) {
	{
		kaRenderWorldLocal world;
		ASSERT_TRUE(world.InitFromMap("maps/demo"));
		ASSERT_EQ(world.NumPortals(), 2);
		EXPECT_TRUE(world.AreasAreConnected(0, 2, PS_BLOCK_VIEW));
		EXPECT_EQ(PortalStateErrorOf([&] { world.SetPortalState(3, 1); }), "SetPortalState: bad portal number 3");
		EXPECT_EQ(PortalStateErrorOf([&] { world.AreasAreConnected(4096, 0, PS_BLOCK_VIEW); }),
		          "kaRenderWorldLocal::AreAreasConnected: bad parms: 4096, 0");

		// FindPortal with a box that only touches the doorway's bounds on one face.
		kaBounds door;
		world.interAreaPortals[0].sides[0]->winding->GetBounds(door);
		kaBounds touching = door;
		// The box starts exactly where the doorway ends in x and keeps its y and z range, so the
		// two share one face. Touching counts as a hit; the gap of 0.01 below does not.
		touching[0].x = door[1].x;
		touching[1].x = door[1].x + 10.0f;
		EXPECT_EQ(world.FindPortal(touching), 1);
		touching[0].x += 0.01f;
		const int other = world.FindPortal(touching);
		EXPECT_NE(other, 1);

		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting("demos/door.demo"));
		world.StartWritingDemo(&demo);
		world.SetPortalState(1, 1);
		world.SetPortalState(1, 1); // no second record
		world.StopWritingDemo();
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
		EXPECT_FALSE(world.AreasAreConnected(0, 1, PS_BLOCK_VIEW));
		// Areas 0, 1 and 2 form a chain, so shutting the first doorway for view also cuts 0 from
		// 2, while 1 and 2 keep their own portal.
		EXPECT_FALSE(world.AreasAreConnected(0, 2, PS_BLOCK_VIEW));
		EXPECT_TRUE(world.AreasAreConnected(1, 2, PS_BLOCK_VIEW));
		EXPECT_TRUE(world.AreasAreConnected(0, 2, PS_BLOCK_LOCATION));
	}

	// The stream: the map load, then exactly the one record 1, 12, 1, 1.
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForReading("demos/door.demo", false, true));
	int token = 0;
	int command = 0;
	// ReadInt returns the number of bytes it read, so 4 means a whole value arrived.
	ASSERT_EQ(demo.ReadInt(token), 4);
	ASSERT_EQ(demo.ReadInt(command), 4);
	EXPECT_EQ(token, RDT_RENDER);
	EXPECT_EQ(command, DC_LOADMAP);
	// The first of these values is read only to move the stream on; just the other two are
	// checked.
	int header[3] = {};
	for (int &v : header) {
		ASSERT_EQ(demo.ReadInt(v), 4);
	}
	EXPECT_EQ(header[1], 360);
	EXPECT_EQ(header[2], 232);
	char name[256] = {};
	ASSERT_EQ(demo.Read(name, 256), 256);
	EXPECT_STREQ(name, "maps/demo");
	std::vector<int> rest;
	for (int v = 0; demo.ReadInt(v) == 4;) {
		rest.push_back(v);
	}
	// The order is RDT_RENDER, DC_SET_PORTAL_STATE, portal handle, new state. A record for the
	// repeated call would have added four more values.
	EXPECT_EQ(rest, (std::vector<int>{1, 12, 1, 1}));
	demo.Close();

	kaRenderWorldLocal fresh;
	ASSERT_TRUE(fresh.InitFromMap("maps/demo"));
	// Opened a second time so that playback starts at the map load again.
	ASSERT_TRUE(demo.OpenForReading("demos/door.demo", false, true));
	renderView_s view = {};
	int offset = 0;
	// The loop takes the leading token itself; ProcessDemoCommand reads the command and its
	// arguments, which leaves the stream at the next token.
	while (demo.ReadInt(token) == 4) {
		ASSERT_EQ(token, RDT_RENDER);
		fresh.ProcessDemoCommand(&demo, &view, &offset);
	}
	EXPECT_EQ(fresh.GetPortalState(1), 1);
	EXPECT_FALSE(fresh.AreasAreConnected(0, 1, PS_BLOCK_VIEW));
	EXPECT_TRUE(fresh.AreasAreConnected(1, 2, PS_BLOCK_VIEW));
	EXPECT_EQ(Common().WarningLines(), "");
}

TEST_F(DemoWorldPortalTest, ARecordForAPortalTheWorldLacksStopsPlaybackSafely) {
	kaRenderWorldLocal world;
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	kaDemoFile out;
	ASSERT_TRUE(out.OpenForWriting("demos/bad.demo"));
	// Written by hand in the layout that recording uses, but for handle 3 in a world with two
	// portals.
	out.WriteInt(RDT_RENDER);
	out.WriteInt(DC_SET_PORTAL_STATE);
	out.WriteInt(3);
	out.WriteInt(1);
	ASSERT_TRUE(out.CloseWithTrailer(kaDict()));
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForReading("demos/bad.demo", false, true));
	int token = 0;
	ASSERT_EQ(demo.ReadInt(token), 4);
	// Drops earlier warnings so that the comparison below sees only what playback printed.
	Common().Clear();
	EXPECT_FALSE(world.ProcessDemoCommand(&demo, nullptr, nullptr));
	EXPECT_EQ(Common().WarningLines(), "Malformed render demo: portal 3 is out of range; playback stopped safely\n");
	EXPECT_EQ(world.GetPortalState(1), 0);
	EXPECT_EQ(world.GetPortalState(2), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
