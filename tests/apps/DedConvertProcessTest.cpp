// The model manager's conversions to packed models in the real dedicated server: static crates
// become MD5R models after collision took their collision models; MD5 meshes never convert on a
// dedicated server.

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// The server resets cheat cvars when it spawns unless cheats are allowed.
const std::string cheats = "+set net_allowCheats 1 ";

std::string CollisionLines(const std::string &out) {
	std::string lines;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("loaded collision model ", 0) == 0) {
			lines += line + "\n";
		}
	}
	return lines;
}

bool Listed(const std::string &out, const std::string &tail) {
	const std::regex listed("(^|\n) +[0-9]+k +[0-9]+ +[0-9]+ +[0-9]+ " +
	                        std::regex_replace(tail, std::regex(R"([().])"), R"(\$&)") + "\n");
	return std::regex_search(out, listed);
}

class DedConvertProcessTest : public ::testing::Test {
protected:
	ScopedTempDir tmp{"ded convert"};
};

TEST_F(DedConvertProcessTest, StaticCratesListAsPackedModelsAndKeepTheirCollisionModels) {
	const CommandResult plain = RunServer(tmp.Path(), cheats + "+spawnServer demo +listModels +quit");
	ASSERT_TRUE(ExitedWith(plain, 0)) << plain.out;
	const CommandResult run =
	    RunServer(tmp.Path(), cheats + "+set r_convertStaticToMD5R 1 +spawnServer demo +listModels +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const char *crate : {"models/demo/crate.ase", "models/demo/crate.lwo"}) {
		EXPECT_TRUE(Listed(run.out, std::string(crate) + "(MD5R)")) << crate << "\n" << run.out;
		EXPECT_FALSE(Listed(plain.out, std::string(crate) + "(MD5R)")) << crate << "\n" << plain.out;
	}
	EXPECT_EQ(Count(run.out, "Failed to convert the static model"), 0u) << run.out;
	// Collision took the same models before the static sources went; the conversion also hands it
	// the terrain, which collision's own loader does not read from an elevation grid.
	EXPECT_FALSE(CollisionLines(plain.out).empty()) << plain.out;
	EXPECT_EQ(CollisionLines(run.out), CollisionLines(plain.out) + "loaded collision model models/demo/terrain.flt\n")
	    << run.out;
	EXPECT_TRUE(Listed(run.out, "models/demo/terrain.flt(MD5R)")) << run.out;
}

TEST_F(DedConvertProcessTest, MD5MeshesStayMD5ModelsOnADedicatedServer) {
	const CommandResult run =
	    RunServer(tmp.Path(), cheats + "+set r_convertMD5toMD5R 1 +spawnServer demo +r_convertMD5toMD5R +listModels +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("\"r_convertMD5toMD5R\" is:\"1\""), std::string::npos) << run.out;
	EXPECT_TRUE(Listed(run.out, "models/demo/figure.md5mesh(MD5)")) << run.out;
	EXPECT_FALSE(Listed(run.out, "models/demo/figure.md5mesh(MD5R)")) << run.out;
	EXPECT_EQ(Count(run.out, "Failed to convert the MD5"), 0u) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
