// The modern executor's depth and G-buffer passes in the real velmor-client on the flat demo copy:
// with the depth and G-buffer debug overlays on, the passes run beside the classic frame (the
// per-frame report shows both executed), the top-left quad shows the scene depth in grey, the
// top-right quad the G-buffer's decoded normals or albedo, and every other pixel equals the frame
// drawn without the overlays. The deferred resolve binds the frame's cluster grid and lights the
// G-buffer without changing the window.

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

const std::string overlayReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/modern/gbuffer_reference.py";

const std::string overlayArgs = "+set r_screenFraction 100 +set r_rendererMetrics 2 ";

sceneClientRun_t RunOverlayClient(const ScopedTempDir &dir, const std::string &base, const std::string &args,
                                  const std::string &commands = "") {
	sceneClientRun_t run;
	RunSceneClient(run, dir, base, "recordDemo overlays\nstopRecording\n" + commands, overlayArgs + args);
	return run;
}

// A group of the last executor report ("visibleDepth(req=1 exec=1 ...)"), as "req=1 exec=1 ...".
std::string LastReportGroup(const std::string &out, const std::string &group) {
	std::string last;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("modernGLExecutor status=", 0) != 0) {
			continue;
		}
		const size_t at = line.find(" " + group + "(req=");
		if (at != std::string::npos) {
			const size_t start = at + group.size() + 2;
			last = " " + line.substr(start, line.find(')', start) - start);
		}
	}
	return last;
}

TEST(ClientModernOverlaysProcessTest, TheDepthAndGBufferOverlaysShowThePassesInTheirCornersAndLeaveTheRest) {
	// One start: the plain window, then each mode's overlays turned on in its console, each scene
	// recording its own demo.
	ScopedTempDir dir("client-modern-overlays");
	const std::string base = FlatRoomDemo(dir, false);
	const char *const modes[] = {"2", "1"};
	const std::vector<sceneClientRun_t> runs = RunSceneClientPhases(
	    dir, base, "+set r_screenFraction 100 +set r_rendererMetrics 2",
	    {"", "set r_rendererModernDepthDebug 1; set r_rendererModernGBufferDebug 2", "set r_rendererModernGBufferDebug 1"},
	    {"recordDemo overlays\nstopRecording\n", "recordDemo overlays1\nstopRecording\n",
	     "recordDemo overlays2\nstopRecording\n"});
	const sceneClientRun_t &plain = runs[0];
	ASSERT_EQ(plain.exitCode, 0) << plain.driver << plain.out;

	for (int i = 0; i < 2; i++) {
		const char *mode = modes[i];
		SCOPED_TRACE(std::string("G-buffer mode ") + mode);
		const sceneClientRun_t &run = runs[i + 1];
		const std::string depth = LastReportGroup(run.out, "visibleDepth");
		const std::string gbuffer = LastReportGroup(run.out, "gbuffer");
		EXPECT_NE(depth.find(" exec=1"), std::string::npos) << depth;
		EXPECT_NE(gbuffer.find(" exec=1"), std::string::npos) << gbuffer;
		EXPECT_GT(SceneField(depth, "draws"), 0) << depth;
		EXPECT_GT(SceneField(gbuffer, "draws"), 0) << gbuffer;
		EXPECT_EQ(SceneField(gbuffer, "bpp"), 20) << gbuffer;
		// The G-buffer pass runs after the depth pass: its status is the frame's.
		EXPECT_NE(run.out.find("modernGLExecutor status=gbuffer-legacy-fallback "), std::string::npos);
		EXPECT_NE(gbuffer.find(" depth=0/1 "), std::string::npos) << "the G-buffer pass tests the visible depth";

		const CommandResult compared =
		    RunCommand("/usr/bin/python3 " + ShellQuote(overlayReference) + " --overlays " + ShellQuote(run.dump) + " " +
		               ShellQuote(plain.dump) + " " + ShellQuote(base + "/basevlq/maps/demo.map") + " " +
		               ShellQuote(dir.Path() + "/save/basevlq/demos/overlays" + std::to_string(i + 1) + ".demo") + " " + mode +
		               " 2>&1");
		const std::vector<std::string> lines = SplitLines(compared.out);
		ASSERT_FALSE(lines.empty());
		const std::string &answer = lines.back();
		EXPECT_EQ(SceneField(answer, "outside"), 0) << answer;
		EXPECT_GT(SceneField(answer, "depthUnmasked"), 5000) << answer;
		EXPECT_LE(SceneField(answer, "depthWorst"), 2) << answer;
		EXPECT_GT(SceneField(answer, "gbufferUnmasked"), 5000) << answer;
		EXPECT_LE(SceneField(answer, "gbufferWorst"), std::string(mode) == "2" ? 3 : 2) << answer;
	}
}

// A forward frame with a multisampled scene: the visible depth pass draws into "sceneDepthMSAA" and
// resolves it into "sceneDepth", the forward+ pass draws into "sceneColorMSAA" and resolves it into
// "sceneColor"; alpha to coverage is left as it was found.
TEST(ClientModernOverlaysProcessTest, AMultisampledForwardFrameDrawsItsDepthIntoTheTwinAndResolvesIt) {
	ScopedTempDir dir("client-modern-depth-msaa");
	const std::string base = FlatRoomDemo(dir, false);
	const sceneClientRun_t run = RunOverlayClient(
	    dir, base, "+set r_rendererModernVisibleDepth 1 +set r_rendererForwardPlus 1 +set r_multiSamples 4",
	    "gfxInfo\n");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const std::string depth = LastReportGroup(run.out, "visibleDepth");
	EXPECT_NE(depth.find(" exec=1"), std::string::npos) << depth;
	EXPECT_GT(SceneField(depth, "draws"), 0) << depth;
	EXPECT_NE(run.out.find("Modern scene MSAA: samples=4 colorResolves=1 depthResolves=1\n"), std::string::npos)
	    << run.out.substr(run.out.find("Modern scene MSAA") == std::string::npos ? 0 : run.out.find("Modern scene MSAA"), 200);
}

// The deferred resolve in the client: the frame's one cluster grid is bound and the G-buffer lit
// into "deferredLight" beside the classic frame, which it leaves as it was.
TEST(ClientModernOverlaysProcessTest, TheDeferredResolveLightsTheGBufferFromTheClustersAndLeavesTheFrame) {
	// One start: the plain frame as the command line sets it, then the deferred one once the console
	// turns it on. The windows are compared ten frames after each scene's dump: the deferred scene's
	// first frames compile its programs, and a loaded machine may not have presented that view yet.
	ScopedTempDir dir("client-modern-deferred");
	const std::string plainSettled = dir.Path() + "/plain-settled.xwd", settled = dir.Path() + "/settled.xwd";
	const std::vector<sceneClientRun_t> runs = RunSceneClientPhases(
	    dir, FlatRoomDemo(dir, false), overlayArgs, {"", "set r_rendererModernDeferred 1"},
	    {"recordDemo overlays\nstopRecording\nwait 10\n!xwd " + plainSettled + "\n",
	     "recordDemo overlays1\nstopRecording\nwait 10\n!xwd " + settled + "\n"});
	ASSERT_EQ(runs.size(), 2u);
	const sceneClientRun_t &run = runs[1];
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const std::string deferred = LastReportGroup(run.out, "deferred");
	EXPECT_NE(deferred.find(" exec=1"), std::string::npos) << deferred;
	EXPECT_NE(deferred.find(" cluster=1"), std::string::npos) << deferred;
	EXPECT_EQ(SceneField(deferred, "fallback"), 0) << deferred;
	EXPECT_GT(SceneField(deferred, "lights"), 0) << deferred;
	EXPECT_EQ(SceneField(deferred, "pixels"), 640 * 480) << deferred;
	EXPECT_NE(run.out.find("modernGLExecutor status=deferred-resolve-legacy-fallback "), std::string::npos);
	const dumpDifference_t same = CompareDumps(settled, plainSettled);
	EXPECT_EQ(same.worst, 0) << same.text;
	EXPECT_GT(same.lit, 640 * 480 / 4) << same.text;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
