// The real dedicated server at rest and on its way out: what an idle server costs, what a quit
// keeps, what a clean start prints.

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

const std::string dedPath = std::string(VELMOR_BINARY_DIR) + "/src/apps/velmor-ded";
const std::string demoPath = std::string(VELMOR_BINARY_DIR) + "/demo";

class DedIdleProcessTest : public ::testing::Test {
protected:
	// The server on the demo install with a save folder of its own; input is typed on standard
	// input. The time limit only guards against a server that never quits.
	CommandResult Run(const std::string &args, const std::string &input) {
		return RunCommand("printf %s " + ShellQuote(input) + " | timeout 60 " + ShellQuote(dedPath) + " +set fs_basepath " +
		                  ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(tmp.Path()) + " " + args + " 2>&1");
	}

	std::string SavedConfig() const { return ReadFileBytes(tmp.Path() + "/basevlq/velMorConfig.cfg"); }

	ScopedTempDir tmp{"ded-idle"};
};

TEST_F(DedIdleProcessTest, ACleanDemoStartFindsEveryStringItShows) {
	const CommandResult run = Run("+quit", "");
	EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
	EXPECT_NE(run.out.find("strings read from strings/english_velmor.lang"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Unknown string id"), std::string::npos) << run.out;
}

} // namespace
