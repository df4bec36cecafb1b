// The scene-packet self-test in the real dedicated server: it builds its frames without a device.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace {

using namespace dedProcess;

TEST(ScenePacketProcessTest, TheSelfTestFailsOnlyAtItsPbrStep) {
	ScopedTempDir tmp{"scenepackets"};
	const CommandResult run = RunServer(tmp.Path(), "+rendererScenePacketSelfTest +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// Materials do not parse a PBR block yet; the back-end, front-end and post steps print nothing.
	ExpectInOrder(run.out, {"\nRendererScenePacket self-test failed: PBR packet metadata propagation\n",
	                        "Renderer scene-packet self-test failed"});
	EXPECT_EQ(Count(run.out, "RendererScenePacket self-test failed"), 1u) << run.out;
	EXPECT_EQ(run.out.find("not available in this build"), std::string::npos) << run.out;
}

} // namespace
