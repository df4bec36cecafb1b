// The renderer contracts' self-test in the real dedicated server, which reaches it without a device.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(RendererContractsProcessTest, TheSelfTestPassesInTheServer) {
	ScopedTempDir tmp{"contracts"};
	const CommandResult run = RunServer(tmp.Path(), "+rendererContractsSelfTest +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "RendererContracts self-test passed\n"), 1u) << run.out;
	EXPECT_EQ(run.out.find("RendererContracts self-test failed"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("not available in this build"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
