// The real velmor-client drawing the flat demo rooms with ambient occlusion: the pass says once how
// it drew (half resolution and filtered by default), the floor darkens near the walls it meets and
// keeps its brightness in its open middle (ssao_room.py's masks from the map's geometry and the
// recorded view, over the window drawn with and without the effect).

#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char ssaoFirstDraw[] = "OpenGL: first SSAO pass drew";

struct ssaoRun_t : sceneClientRun_t {
	std::string base;
	std::string demo;
};

ssaoRun_t SSAORunClient(const ScopedTempDir &dir, bool ssao) {
	ssaoRun_t run;
	// The rooms without their models: nothing moves, so both runs draw the same scene.
	run.base = FlatRoomDemo(dir, false);
	RunSceneClient(run, dir, run.base, "recordDemo ssao\nstopRecording\n",
	               std::string("+set r_screenFraction 100 +set r_ssao ") + (ssao ? "1" : "0"));
	run.demo = dir.Path() + "/save/basevlq/demos/ssao.demo";
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	return run;
}

double SSAORatio(const std::string &out, const std::string &mask) {
	const size_t at = out.find(mask + " pixels=");
	if (at == std::string::npos) {
		return -1.0;
	}
	const size_t ratio = out.find("ratio=", at);
	return ratio == std::string::npos ? -1.0 : std::stod(out.substr(ratio + 6));
}

} // namespace

TEST(ClientSSAOProcessTest, TheFloorDarkensAlongTheWallsAndStaysBrightInItsMiddle) {
	ScopedTempDir onDir("client-ssao"), offDir("client-ssao-off");
	const ssaoRun_t on = SSAORunClient(onDir, true);
	const ssaoRun_t off = SSAORunClient(offDir, false);
	EXPECT_EQ(SceneCount(on.out, "OpenGL: first SSAO pass drew (SSAO, half resolution, filtered)\n"), 1u) << on.out;
	EXPECT_EQ(SceneCount(on.out, ssaoFirstDraw), 1u);
	EXPECT_EQ(SceneCount(off.out, ssaoFirstDraw), 0u);

	const CommandResult masks =
	    RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/ssao_room.py") +
	               " " + ShellQuote(on.base + "/basevlq/maps/demo.map") + " " + ShellQuote(on.demo) + " " +
	               ShellQuote(on.dump) + " " + ShellQuote(off.dump) + " 2>&1");
	ASSERT_EQ(masks.status, 0) << masks.out;
	std::cout << masks.out;
	EXPECT_LE(SSAORatio(masks.out, "edge"), 0.9) << masks.out;
	EXPECT_GE(SSAORatio(masks.out, "edge"), 0.0) << masks.out;
	EXPECT_GE(SSAORatio(masks.out, "middle"), 0.98) << masks.out;
}

}  // namespace VELMOR_FILE_SCOPE
