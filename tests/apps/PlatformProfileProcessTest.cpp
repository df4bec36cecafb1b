// The platform profile the real dedicated server picks from its environment, and the profile's
// configuration file it then runs.

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class PlatformProfileProcessTest : public ::testing::Test {
protected:
	// Runs the server with the given environment on the demo install and a save folder of its own.
	// VELMOR_STEAMDECK=0 keeps the build machine's own files out of the choice.
	CommandResult Run(const std::string &environment, const std::string &args) {
		return RunServer(tmp.Path(), args, "", dedPath, "VELMOR_STEAMDECK=0 " + environment);
	}

	void SetUp() override {
		const std::string folder = tmp.Path() + "/basevlq";
		std::filesystem::create_directories(folder);
		std::ofstream(folder + "/velmor_profile_couch.cfg") << "echo couch profile ran\n";
	}

	ScopedTempDir tmp{"profile"};
};

TEST_F(PlatformProfileProcessTest, CouchEnvironmentSelectsAndRunsTheCouchProfile) {
	struct runCase_t {
		const char *environment;
		const char *args;
		const char *profile;
		bool couchChosen;
		bool couchFileRun;
	};
	const runCase_t cases[] = {
		{"VELMOR_COUCH=1", "", "couch", true, true},
		{"VELMOR_COUCH=0 SteamTenfoot=1", "", "default", false, false},
		{"VELMOR_COUCH=1", "+set com_platformProfile steamdeck", "steamdeck", false, false},
		{"VELMOR_COUCH=", "+set com_platformProfile COUCH", "COUCH", false, true},
	};
	for (const runCase_t &c : cases) {
		const CommandResult run = Run(c.environment, std::string(c.args) + " +com_platformProfile +quit");
		const std::string what = std::string(c.environment) + " " + c.args + "\n" + run.out;
		EXPECT_TRUE(ExitedWith(run, 0)) << what;
		const size_t chosen = run.out.find("Auto-selecting couch platform profile from host environment.\n");
		const size_t ran = run.out.find("couch profile ran \n");
		EXPECT_EQ(chosen != std::string::npos, c.couchChosen) << what;
		EXPECT_EQ(ran != std::string::npos, c.couchFileRun) << what;
		if (c.couchChosen && c.couchFileRun) {
			EXPECT_LT(chosen, ran) << what;
		}
		EXPECT_NE(run.out.find(std::string("\"com_platformProfile\" is:\"") + c.profile + "\""), std::string::npos)
			<< what;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
