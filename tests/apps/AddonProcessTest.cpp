// The real dedicated server with an add-on archive in its save folder: staged for a start-up map
// that only the archive provides, kept off the search chain otherwise, and its loading picture
// copied out for the menus; and the level shot the demo map declares.

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

using namespace dedProcess;

class AddonProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_FALSE(tmp.Path().empty());
		pak = tmp.Path() + "/basevlq/zz_addon_only.pk4";
		WriteTestPak(pak, {"addon.conf=addonDef { }\nmapDef maps/declared_only.map { }", "maps/addon_only.map=// only here",
		                   "gfx/guis/loadscreens/addon_only.tga=a picture"});
	}

	CommandResult Run(const std::string &args) { return RunServer(tmp.Path(), args); }

	// The add-on line for the fixture archive, whatever its checksum.
	bool HasAddonLine(const std::string &out, const std::string &before, const std::string &after) {
		const std::regex line(before + std::regex_replace(pak, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
		                      " with checksum 0x[0-9a-f]+" + after);
		return std::regex_search(out, line);
	}

	ScopedTempDir tmp{"addon-process"};
	std::string pak;
};

TEST_F(AddonProcessTest, AStartUpMapOnlyAnAddonProvidesPutsItOnTheSearchChain) {
	for (const char *line : {"+map addon_only", "+spawnServer Maps/Declared_Only.map"}) {
		const CommandResult run = Run(std::string(line) + " +quit");
		EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
		EXPECT_TRUE(HasAddonLine(run.out, "Queued addon pk4 ", " for startup map maps/(addon|declared)_only\\.map\n"))
		    << run.out;
		EXPECT_TRUE(HasAddonLine(run.out, "Addon pk4 ", " is on the search list\n")) << run.out;
	}

	const CommandResult run = Run("+map demo +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(run.out.find("Queued addon pk4"), std::string::npos) << run.out;
	EXPECT_TRUE(HasAddonLine(run.out, "Addon pk4 ", " is on addon list\n")) << run.out;
}

TEST_F(AddonProcessTest, LevelShotsOfTheDemoMapAndOfAMapOnlyAnAddonHolds) {
	CommandResult run = Run("+velmor_mapLevelshot demo +velmor_mapLevelshot +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"MAP_LEVELSHOT demo gfx/guis/loadscreens/demo.tga\n", "Usage: velmor_mapLevelshot <map>\n"});

	const std::string copy = tmp.Path() + "/basevlq/guis/assets/splash/addon/addon_only.tga";
	run = Run("+velmor_mapLevelshot maps/addon_only.map +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("MAP_LEVELSHOT maps/addon_only.map guis/assets/splash/addon/addon_only.tga\n"),
	          std::string::npos)
	    << run.out;
	ASSERT_EQ(ReadFileBytes(copy), "a picture");

	// Asked again with the archive unchanged, the copy is left alone: its old stamp stays.
	const fs::file_time_type old = fs::last_write_time(copy) - std::chrono::hours(24 * 365);
	fs::last_write_time(copy, old);
	run = Run("+velmor_mapLevelshot ../../addon_only +quit");
	EXPECT_NE(run.out.find("MAP_LEVELSHOT ../../addon_only guis/assets/splash/addon/addon_only.tga\n"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(fs::last_write_time(copy), old);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
