// The real velmor-client running the clustered forward+ pass on the flat demo copy with the floor
// stain: every frame with world lights draws the forward commands into the scene target without a
// fallback, and since nothing composes that target yet the window is the classic frame, the same
// with the pass switched off.

#include <cstdio>
#include <cstdlib>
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

const char forwardArgs[] = "+set r_screenFraction 100 +set r_shadows 0 +set r_rendererForwardPlus 1 "
                           "+set r_rendererMetrics 2 ";

struct forwardFrames_t {
	int frames = 0, executed = 0, fallbacks = 0, draws = 0, resource = 0;
	std::string first;
};

// The per-frame lines "modernForwardPlus req=... exec=... draws=... fallback=... resource=...".
forwardFrames_t ForwardFrames(const std::string &out) {
	forwardFrames_t f;
	for (const std::string &line : SplitLines(out)) {
		const size_t at = line.find("modernForwardPlus req=");
		if (at == std::string::npos || SceneField(line.substr(at), "req") != 1) {
			continue;
		}
		const std::string l = line.substr(at);
		f.frames++;
		f.executed += SceneField(l, "exec") == 1 ? 1 : 0;
		f.draws += int(SceneField(l, "draws"));
		f.fallbacks += int(SceneField(l, "fallback"));
		f.resource += int(SceneField(l, "resource"));
		if (f.first.empty()) {
			f.first = l;
		}
	}
	return f;
}

} // namespace

TEST(ClientForwardPlusProcessTest, TheForwardPassDrawsTheRoomWithoutFallbackAndLeavesTheClassicFrameUnchanged) {
	ScopedTempDir dir("client-forward-plus");
	const std::string base = FlatRoomDemo(dir, false, false, false, true);
	const std::string off = dir.Path() + "/off.xwd";
	sceneClientRun_t run;
	RunSceneClient(run, dir, base, "set r_rendererForwardPlus 0\n!sleep 2\n!xwd " + off + "\n", forwardArgs, 10);
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const forwardFrames_t f = ForwardFrames(run.out);
	ASSERT_GT(f.frames, 0) << run.out;
	EXPECT_EQ(f.executed, f.frames) << f.first;
	EXPECT_GT(f.draws, 0) << f.first;
	EXPECT_EQ(f.fallbacks, 0) << f.first;
	EXPECT_EQ(f.resource, 0) << f.first;
	EXPECT_EQ(run.out.find("ERROR:"), std::string::npos) << run.out;
	const dumpDifference_t same = CompareDumps(run.dump, off);
	EXPECT_LE(same.worst, 1) << same.text;
	EXPECT_GT(same.lit, 200000) << same.text;
}

} // namespace VELMOR_FILE_SCOPE
