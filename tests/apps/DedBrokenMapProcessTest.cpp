// A live dedicated server given a map whose world file is damaged: the map change fails with its
// error, the server goes on without a map and answers its console, and a good map spawns after it.

#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

std::string DemoMapFile(const std::string &extension) {
	return ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo." + extension);
}

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
	const size_t at = text.find(from);
	return at == std::string::npos ? "" : text.replace(at, from.size(), to);
}

TEST(DedBrokenMapProcessTest, ADamagedWorldFailsItsMapChangeAndLeavesTheServerRunning) {
	const std::string proc = DemoMapFile("proc");
	ASSERT_GT(proc.size(), 3000u);
	struct {
		const char *label;
		std::string world; // maps/broken.proc, or nothing for no file
		const char *error; // the start of what the failure says after the map's name
	} cases[] = {
	    {"cut", proc.substr(0, 3000), ": file maps/broken.proc, line "},
	    {"count forged", Replaced(proc, "/* numSurfaces = */ 3", "/* numSurfaces = */ -7"),
	     ": file maps/broken.proc, line "},
	    {"index forged", Replaced(proc, "0 1 2 0 2 3", "0 1 2 0 2 99999"), ": file maps/broken.proc, line "},
	    {"header forged", Replaced(proc, "PROC \"4\"", "PROC \"9\""), "\n"},
	    {"missing", "", "\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		ScopedTempDir save("ded-broken-map");
		save.Write("basevlq/maps/broken.map", DemoMapFile("map"));
		save.Write("basevlq/maps/broken.aas48", DemoMapFile("aas48"));
		if (!c.world.empty()) {
			save.Write("basevlq/maps/broken.proc", c.world);
		}
		const CommandResult run =
		    RunServer(save.Path(), "+spawnServer demo",
		              "spawnServer broken\necho the console answers\nspawnServer demo\nquit\n");
		ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
		ExpectInOrder(run.out, {"Dedicated map ready: demo\n",
		                        std::string("WARNING: map change failed: couldn't load maps/broken") + c.error,
		                        "the console answers", "Server spawned on port", "Dedicated map ready: demo\n"});
		EXPECT_EQ(run.out.find("FATAL"), std::string::npos) << run.out;
		EXPECT_EQ(run.out.find("Dedicated map ready: broken"), std::string::npos) << run.out;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
