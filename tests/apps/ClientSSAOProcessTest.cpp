// The real velmor-client drawing the flat demo rooms with ambient occlusion: the pass says once how
// it drew (half resolution and filtered by default), the floor darkens near the walls it meets and
// keeps its brightness in its open middle (ssao_room.py's masks from the map's geometry and the
// recorded view, over the window drawn with and without the effect).

#include <iostream>
#include <string>
#include <vector>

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

// Both runs from one start over the rooms without their models, so that nothing moves and both draw
// the same scene: first without the effect as the command line sets it, then with it once the
// console turns it on; the pass's first draw is reported in the second run's output alone.
std::vector<ssaoRun_t> SSAORunClient(const ScopedTempDir &dir) {
	const std::string base = FlatRoomDemo(dir, false);
	const std::vector<sceneClientRun_t> drawn =
	    RunSceneClientPhases(dir, base, "+set r_screenFraction 100 +set r_ssao 0", {"", "set r_ssao 1"},
	                         {"recordDemo ssao0\nstopRecording\n", "recordDemo ssao1\nstopRecording\n"});
	std::vector<ssaoRun_t> runs(drawn.size());
	for (size_t i = 0; i < drawn.size(); i++) {
		static_cast<sceneClientRun_t &>(runs[i]) = drawn[i];
		runs[i].base = base;
		runs[i].demo = dir.Path() + "/save/basevlq/demos/ssao" + std::to_string(i) + ".demo";
	}
	EXPECT_EQ(runs[0].exitCode, 0) << runs[0].driver << runs[0].out;
	return runs;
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
	ScopedTempDir dir("client-ssao");
	const std::vector<ssaoRun_t> runs = SSAORunClient(dir);
	const ssaoRun_t &off = runs[0], &on = runs[1];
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
