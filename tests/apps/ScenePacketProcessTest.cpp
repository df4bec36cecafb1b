// The scene-packet self-test in the real dedicated server: it builds its frames without a device.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(ScenePacketProcessTest, TheSelfTestPassesEveryStepIncludingPbr) {
	ScopedTempDir tmp{"scenepackets"};
	const CommandResult run = RunServer(tmp.Path(), "+rendererScenePacketSelfTest +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("RendererScenePacket self-test passed (backend, frontend, post commands, PBR metadata)\n"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find("self-test failed"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("not available in this build"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
