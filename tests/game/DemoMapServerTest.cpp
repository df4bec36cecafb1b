// The real dedicated server spawning the demo map: its collision models and navigation file load
// from the shipped demo data without complaint.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(DemoMapServerTest, SpawningTheDemoMapLoadsItsCollisionAndNavigationWithoutWarnings) {
	ScopedTempDir save("demo-map-server");
	const CommandResult run = RunServer(save.Path(), "+spawnServer demo +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Map: demo\n", "collision data:\n", "msec to load collision data.\n",
	                        "[Load AAS]\nloading maps/demo.aas48\ndone.\n", "Dedicated map ready: demo\n"});
	EXPECT_EQ(run.out.find("out of date"), std::string::npos) << run.out;
	std::istringstream lines(run.out);
	for (std::string line; std::getline(lines, line);) {
		if (line.find("WARNING") == std::string::npos) {
			continue;
		}
		for (const char *topic : {"AAS", "aas48", "proc", "PROC", "ollision", "demo.map"}) {
			EXPECT_EQ(line.find(topic), std::string::npos) << line;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
