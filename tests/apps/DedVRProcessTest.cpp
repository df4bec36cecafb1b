// The server's VR system as a game module sees it: the null system, reached through the import
// table from code built apart from the engine, so the slot order of both sides is the one checked.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(DedVRProcessTest, AGameModuleFindsTheNullVRSystemThroughItsImports) {
	ScopedTempDir tmp{"vrprobe"};
	tmp.Write("vr_probe/mod.json", ModManifestJson("vr_probe"));
	const CommandResult run = RunServer(tmp.Path(), "+set fs_game vr_probe +quit");
	// The probe refuses to start once it has asked.
	EXPECT_TRUE(ExitedWith(run, 1)) << run.out;
	ExpectInOrder(run.out, {"vrProbe: pacing=0 active=0 frameStateCleared=1 usercmd=0 inputCleared=1 shifted=0\n",
	                        "game module 'game-mp_x64' returned no export table from GetGameAPI\n"});
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
