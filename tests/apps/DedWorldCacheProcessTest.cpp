// The real dedicated server loads the demo map twice over one cache folder: the first run stores
// the render world's generated-cache entry, the second loads the world from it and ends with the
// same defs, and an independent reader finds every field of the compiled world in the entry.

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char *const CACHE_LINE = "Loaded generated render-world cache for 'maps/demo.proc'";

// The lines of listRenderEntityDefs and listRenderLightDefs: the defs the map left in the world.
std::string DefListings(const std::string &out) {
	static const std::regex line("^ *[0-9]+: +[0-9]+ intr .*$|^total active: .*$|^[0-9]+ lightDefs, .*$");
	std::string listing;
	std::istringstream in(out);
	std::string text;
	while (std::getline(in, text)) {
		if (std::regex_match(text, line)) {
			listing += text + "\n";
		}
	}
	return listing;
}

TEST(DedWorldCacheProcessTest, TheSecondLoadComesFromTheCacheTheFirstStored) {
	ScopedTempDir tmp("ded-world-cache");
	const std::string args = "+set fs_cachepath " + ShellQuote(tmp.Path() + "/cache") +
	                         " +set developer 1 +spawnServer demo +listRenderEntityDefs +listRenderLightDefs +quit";
	const CommandResult first = RunServer(tmp.Path() + "/save", args);
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	EXPECT_EQ(first.out.find(CACHE_LINE), std::string::npos) << first.out;

	std::string entry;
	for (const auto &file : std::filesystem::recursive_directory_iterator(tmp.Path() + "/cache")) {
		if (file.path().parent_path().filename() == "worlds" && file.path().extension() == ".vlc") {
			entry = file.path().string();
		}
	}
	ASSERT_FALSE(entry.empty()) << first.out;

	const CommandResult second = RunServer(tmp.Path() + "/save", args);
	ASSERT_TRUE(ExitedWith(second, 0)) << second.out;
	EXPECT_NE(second.out.find(CACHE_LINE), std::string::npos) << second.out;
	const std::string defs = DefListings(first.out);
	// The area entities, then the map's model entities.
	EXPECT_NE(defs.find("refs _area2\n   3:   0 intr  1 refs models/demo/crate.ase\n"
	                    "   4:   0 intr  1 refs models/demo/crate.lwo\n   5:   0 intr  1 refs _BEAM\n"
	                    "   6:   0 intr  1 refs models/demo/crate.md5mesh\n"
	                    "   7:   0 intr  1 refs models/demo/figure.md5mesh\n"
	                    "   8:   0 intr  1 refs models/demo/crate_packed.md5r\n"
	                    "   9:   0 intr  1 refs models/demo/figure_packed.md5r\n"
	                    "  10:   0 intr  1 refs models/demo/terrain.flt\n  11:   0 intr  1 refs models/demo/pool.liquid\n"
	                    "  12:   0 intr  1 refs models/demo/torch.md3\n"
	                    "  13:   0 intr  1 refs models/demo/pillar.ma\ntotal active: 14\n"),
	          std::string::npos)
	    << first.out;
	EXPECT_NE(defs.find("4 lightDefs, "), std::string::npos) << first.out;
	EXPECT_EQ(DefListings(second.out), defs);

	const CommandResult checked =
	    RunCommand("/usr/bin/python3 " +
	               ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/world_payload.py") + " check " +
	               ShellQuote(entry) + " " +
	               ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc") + " maps/demo");
	EXPECT_EQ(checked.status, 0) << checked.out;
	EXPECT_EQ(checked.out,
	          "ok 3 models (\"_area0\":3 \"_area1\":4 \"_area2\":4), 3 areas, 2 portals, 36 nodes\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
