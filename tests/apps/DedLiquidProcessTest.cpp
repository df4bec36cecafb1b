// The demo's pool in the real dedicated server: read from its parameter file, listed as a model
// instantiated again for every view, with no surface of its own and not the default cube.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TempDir.h"

namespace {

using namespace dedProcess;

TEST(DedLiquidProcessTest, TheDemosPoolListsAsAContinuousModel) {
	ScopedTempDir tmp("ded liquid");
	const CommandResult run = RunServer(tmp.Path(), "+spawnServer demo +listModels +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "   0    0 models/demo/pool.liquid (DM_CONTINUOUS)\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "pool.liquid (DM_CONTINUOUS) (DEFAULTED)"), 0u) << run.out;
	EXPECT_EQ(Count(run.out, "Using default model"), 0u) << run.out;
}

} // namespace
