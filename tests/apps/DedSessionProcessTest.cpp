// The dedicated server's session, seen from the real program.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/StraddlingTree.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Each test gets a fresh fixture, and with it a save folder of its own. Starts made within one
// test share that folder, so files written by one start are there for the next, while no test sees
// what another one left. Run passes the folder as the server's save path, and the tests then look
// below its basevlq folder for what the server wrote.
class DedSessionProcessTest : public ::testing::Test {
protected:
	CommandResult Run(const std::string &args) { return RunServer(tmp.Path(), args); }
	ScopedTempDir tmp{"dedsession"};
};

TEST_F(DedSessionProcessTest, StartsHeadlessWithOnlyTheServerCommands) {
	// The map command is given on purpose: the listing shows which names are registered, and the
	// attempt shows what happens when a missing one is typed.
	const CommandResult run = Run("+listCmds +map x +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"game: game_mp ready\n", "-------- Initializing Session --------\n",
	                        "Dedicated server: skipping client GUI preload.\n", "session initialized\n",
	                        "--------------------------------------\n", "--- Common Initialization Complete ---\n"});
	for (const char *command : {"writePrecache", "disconnect", "demoShot", "testGUI", "takeViewNotes",
	                            "takeViewNotes2", "rescanSI", "publishSI", "hitch"}) {
		// The needle holds the line start, the two-space indent and the space after the name, so a
		// name matches whole: "takeViewNotes2" in the listing can't stand in for "takeViewNotes".
		EXPECT_NE(run.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
	}
	for (const char *command : {"map", "devmap", "framePacingSnapshot", "campaignSelect", "saveGame"}) {
		EXPECT_EQ(run.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
	}
	EXPECT_NE(run.out.find("Unknown command 'map'\n"), std::string::npos) << run.out;
}

TEST_F(DedSessionProcessTest, SpawnsTheDemoMapInTimedPhasesAndUnloadsIt) {
	// The disconnect between the spawns makes the second one start from an unloaded map, unlike
	// the restart test below, which spawns again while the server runs.
	const CommandResult run = Run("+spawnServer demo +disconnect +spawnServer demo +disconnect +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"--------- Map Initialization ---------\n", "Map: demo\n", "collision data:\n",
	                        "[Load AAS]\n", "msec to load demo\n", "Map load phases: renderWorld=",
	                        " gameInit=", " playerSpawn=", " cacheJoin=", " mediaFinish=", " settle=", " total=",
	                        "Map media phases: render=", "Map heap release: ", "Map first-frame warm-up: 0 msec\n",
	                        "Dedicated map ready: demo\n",
	                        // The second spawn reloads the same map and keeps its media.
	                        "Map: demo\n", "Map media phases: render=0 sound=0 decl=0 vuz=0 loadSize=0 ui=",
	                        "Dedicated map ready: demo\n"});
	// This text differs from the " settle=" field of the phase line expected above, so both checks
	// can hold for one run.
	EXPECT_EQ(run.out.find("Map settle frames"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
}

// A spawn while the server runs restarts the map before the commands queued after it.
TEST_F(DedSessionProcessTest, ASecondSpawnRestartsTheMapBeforeLaterCommands) {
	const CommandResult run = Run("+spawnServer demo +spawnServer demo +echo after-restart +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// The same unchanged map keeps its compiled world.
	ExpectInOrder(run.out, {"Dedicated map ready: demo\n", "Map: demo\n",
	                        "kaRenderWorldLocal::InitFromMap: retaining existing map\n", "Dedicated map ready: demo\n",
	                        "after-restart"});
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
}

TEST_F(DedSessionProcessTest, AMissingMapLeavesTheServerUp) {
	const CommandResult run = Run("+spawnServer nowhere +wait +echo still-up +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Can't find map maps/nowhere.map\n", "still-up"});
	// The map's heading must not appear at all: the missing file is noticed before initialization
	// begins.
	EXPECT_EQ(run.out.find("Map Initialization"), std::string::npos) << run.out;
}

TEST_F(DedSessionProcessTest, TheMapChangeEndsTheStartupTrace) {
	const CommandResult run = Run("+set com_loadingFrameTrace 1 +spawnServer demo +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	const size_t trace = run.out.find("LOADING_FRAMES kind=init ");
	ASSERT_NE(trace, std::string::npos) << run.out;
	// Cuts out the one trace line, so that the fields checked next can't be found elsewhere in the
	// output.
	const std::string line = run.out.substr(trace, run.out.find('\n', trace) - trace);
	EXPECT_NE(line.find(" frames=0 "), std::string::npos) << line;
	// With no frame counted there is no time for a first one, and the field holds -1.0 instead.
	EXPECT_NE(line.find(" first=-1.0 "), std::string::npos) << line;
	EXPECT_LT(trace, run.out.find("--------- Map Initialization ---------"));
}

// The lines of the collision summary that count what the models hold.
std::vector<std::string> CollisionCounts(const std::string &out) {
	std::vector<std::string> counts;
	// Reading starts at the first summary in the output; a run without one gives an empty list.
	const size_t summary = out.find("collision data:\n");
	if (summary == std::string::npos) {
		return counts;
	}
	std::istringstream lines(out.substr(summary));
	// The closing timing line ends the scan, so later output that happens to count models or
	// polygons isn't picked up.
	for (std::string line; std::getline(lines, line) && line.find("msec to load collision data") == std::string::npos;) {
		std::istringstream words(line);
		std::string number, what, rest;
		// The strings are new for each line, so a line of two words leaves rest empty and still
		// counts, while a line of one word leaves what empty and matches nothing.
		words >> number >> what >> rest;
		for (const char *counted : {"models", "vertices", "edges", "polygons", "brushes"}) {
			// "30 polygons (3 KB)", not "2 polygons merged".
			if (what == counted && (rest.empty() || rest[0] == '(')) {
				// The size in brackets is dropped: "30 polygons (3 KB)" becomes "30 polygons", so
				// runs are compared by what they hold and not by the memory it takes.
				counts.push_back(number + " " + what);
			}
		}
	}
	return counts;
}

TEST_F(DedSessionProcessTest, TheFirstStartWritesTheCollisionFileAndLaterStartsReadIt) {
	const CommandResult first = Run("+spawnServer demo +quit");
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	const std::string cmPath = tmp.Path() + "/basevlq/maps/demo.cm";
	EXPECT_EQ(Count(first.out, "writing " + cmPath + "\n"), 1u) << first.out;

	const std::string script = ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/mapfile/geometry_crc.py");
	// The checksum is worked out from the map source by a separate script, so the header check
	// below doesn't rest on the server's own arithmetic.
	const std::vector<std::string> crc =
		PythonLines(script, {std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map"});
	ASSERT_EQ(crc.size(), 1u);
	const std::string file = ReadFileBytes(cmPath);
	// rfind from position 0 can match at the very start and nowhere else, which makes this a test
	// of how the file begins: version, checksum line, then the world model.
	EXPECT_EQ(file.rfind("CM \"4\"\n\n" + crc[0] + "\n\ncollisionModel \"worldMap\" ", 0), 0u) << file.substr(0, 200);

	const CommandResult second = Run("+spawnServer demo +quit");
	ASSERT_TRUE(ExitedWith(second, 0)) << second.out;
	EXPECT_EQ(second.out.find("writing " + cmPath), std::string::npos) << second.out;
	const std::vector<std::string> built = CollisionCounts(first.out);
	// One line for each of the five counted words. Without this, two empty lists would compare
	// equal below and prove nothing.
	EXPECT_EQ(built.size(), 5u) << first.out;
	EXPECT_EQ(CollisionCounts(second.out), built) << second.out;
	// The second start must leave the file as it was, byte for byte.
	EXPECT_EQ(ReadFileBytes(cmPath), file);

	// The build stored its models under the compiled world's key, the file read under the file's:
	// from now on starts decode them from the generated cache.
	size_t entries = 0;
	for (const auto &entry : std::filesystem::directory_iterator(tmp.Path() + "/basevlq/generated/collision")) {
		// The condition adds 1 for a regular .vlc file and 0 for anything else.
		entries += entry.is_regular_file() && entry.path().extension() == ".vlc";
	}
	EXPECT_EQ(entries, 2u);
	const CommandResult third = Run("+spawnServer demo +quit");
	ASSERT_TRUE(ExitedWith(third, 0)) << third.out;
	EXPECT_EQ(third.out.find("writing " + cmPath), std::string::npos) << third.out;
	EXPECT_EQ(CollisionCounts(third.out), built) << third.out;
}

// A collision file that fails is reported by name and built again, and the file written afresh,
// so only the first start after the damage pays for it; the generated cache then serves or not.
TEST_F(DedSessionProcessTest, ADamagedCollisionFileIsBuiltAgainAndWrittenAfresh) {
	struct Case {
		const char *name;
		const char *file; // below basevlq/maps
		// A plain function pointer, so the lambdas in the table must capture nothing.
		std::string (*damage)(const std::string &good);
		const char *warning;
		bool binaryRead;
		// When false, the generated folder is deleted after the damage, leaving no stored models
		// from the first start.
		bool keepCache;
	};
	const Case cases[] = {
		{"cut", "demo.cm", [](const std::string &good) { return good.substr(0, 3000); },
		 "WARNING: maps/demo.cm is damaged", false, false},
		{"cut, cache kept", "demo.cm", [](const std::string &good) { return good.substr(0, 3000); },
		 "WARNING: maps/demo.cm is damaged", false, true},
		{"nan", "demo.cm",
		 [](const std::string &good) {
			 std::string bad = good;
			 const size_t at = bad.find("/* 3 */ ( ");
			 // The searched text is 10 characters long, so "nan " lands just inside the bracket,
			 // ahead of the first number. If the text isn't found the file stays good, and the
			 // missing warning fails the case.
			 return at == std::string::npos ? bad : bad.insert(at + 10, "nan ");
		 },
		 "WARNING: maps/demo.cm is damaged", false, false},
		{"header only", "demo.cm",
		 [](const std::string &good) { return good.substr(0, good.find("collisionModel")); },
		 "WARNING: maps/demo.cm holds no world model", false, false},
		{"a tree that files every polygon into half its leaves", "demo.cm",
		 [](const std::string &good) {
			 // All that stands before the first model is kept, version and checksum included, so
			 // it's the model's tree that gets turned down and not the header.
			 return good.substr(0, good.find("collisionModel")) + StraddlingTreeModel("worldMap", 10, 100);
		 },
		 "the tree files the polygons in more leaves, or at more cost", false, false},
		{"compiled, cut", "demo.cmc", [](const std::string &good) { return good.substr(0, good.size() / 2); },
		 "WARNING: maps/demo.cmc is damaged", true, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case has its own save folder, because files repaired or cached in one would change
		// the next.
		ScopedTempDir save{"dedcm"};
		const std::string maps = save.Path() + "/basevlq/maps/";
		const std::string binary = c.binaryRead ? " +set com_binaryRead 1" : "";
		// Binary writing is switched on so that this start also leaves the demo.cmc that the last
		// case damages.
		const CommandResult first = RunServer(save.Path(), "+set com_BinaryWrite 1 +spawnServer demo +quit");
		ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
		const std::string good = ReadFileBytes(maps + c.file);
		// Kept apart from good, since the text file is compared at the end even when the compiled
		// one was damaged.
		const std::string goodText = ReadFileBytes(maps + "demo.cm");
		// The cut cases keep the first 3000 characters, so a file no longer than that would come
		// through undamaged.
		ASSERT_GT(good.size(), 3000u);
		WriteFile(maps + c.file, c.damage(good));
		if (!c.keepCache) {
			std::filesystem::remove_all(save.Path() + "/basevlq/generated");
		}

		const CommandResult damaged = RunServer(save.Path(), binary + " +spawnServer demo +quit");
		ASSERT_TRUE(ExitedWith(damaged, 0)) << damaged.out;
		EXPECT_NE(damaged.out.find(c.warning), std::string::npos) << damaged.out;
		// The text file is written again in the compiled case too, where it wasn't the damaged
		// one.
		EXPECT_EQ(Count(damaged.out, "writing " + maps + "demo.cm\n"), 1u) << damaged.out;
		EXPECT_NE(damaged.out.find("Dedicated map ready: demo\n"), std::string::npos) << damaged.out;
		EXPECT_EQ(CollisionCounts(damaged.out), CollisionCounts(first.out)) << damaged.out;
		EXPECT_EQ(ReadFileBytes(maps + "demo.cm"), goodText);

		const CommandResult next = RunServer(save.Path(), binary + " +spawnServer demo +quit");
		ASSERT_TRUE(ExitedWith(next, 0)) << next.out;
		// "demo.cm" is also the beginning of "demo.cmc", so this one search rules out warnings and
		// writes that name either file.
		EXPECT_EQ(next.out.find("demo.cm"), std::string::npos) << next.out;
		EXPECT_EQ(CollisionCounts(next.out), CollisionCounts(first.out)) << next.out;
	}
}

TEST_F(DedSessionProcessTest, WritesPrecacheCommandsUnderTheSavePath) {
	// No map is spawned first: the material looked for below is already listed after start-up
	// alone.
	const CommandResult run = Run("+writePrecache pre +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	const std::string written = ReadFileBytes(tmp.Path() + "/basevlq/pre.cfg");
	EXPECT_NE(written.find("touch material \"fonts/english/bigchars\""), std::string::npos) << written;
}

TEST_F(DedSessionProcessTest, DemoShotIsRefusedAndWritesNothing) {
	const CommandResult run = Run("+demoShot x +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Dedicated servers cannot record render demos.\n"), std::string::npos) << run.out;
	const std::filesystem::path demos = tmp.Path() + "/basevlq/demos";
	// The existence test must come first, because is_empty throws on a path that isn't there.
	EXPECT_TRUE(!std::filesystem::exists(demos) || std::filesystem::is_empty(demos));
	// The walk covers the whole save folder, in case a demo was written somewhere other than
	// demos.
	for (const auto &entry : std::filesystem::recursive_directory_iterator(tmp.Path())) {
		EXPECT_NE(entry.path().extension(), ".demo") << entry.path();
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
