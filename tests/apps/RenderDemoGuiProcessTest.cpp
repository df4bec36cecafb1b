// The 2D drawing of a render demo recorded by the real velmor-client and played back by another
// start: the recording shows the frame-rate counter and the playback does not draw one of its own,
// so the counter's glyphs in the played window can only come from the demo's GUI model records.
// A copy whose first GUI record lies about its surface count stops playback safely and the client
// goes on.

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "SceneClient.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// A start that plays a demo instead of loading the map, dumped once its playback built a few views.
void RunPlayback(sceneClientRun_t &result, const ScopedTempDir &dir, const std::string &demo,
                 const std::string &commands) {
	result.dump = dir.Path() + "/window.xwd";
	std::string wait = "Performance preset check: recorded version\tRENDER_DEMO_SEGMENT play index=0";
	for (int i = 0; i < 3; i++) {
		wait += "\tviewBuild frame=";
	}
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_XWD=" + ShellQuote(result.dump) +
	    " MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc -GL_EXT_texture_compression_dxt1 "
	    "-GL_ANGLE_texture_compression_dxt5' CLIENT_SESSION_COMMANDS=" +
	    ShellQuote(commands) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
	    ShellQuote(wait) + " " + ShellQuote(appsPath + "/velmor-client") + " +set fs_basepath " +
	    ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") + " +set net_port " +
	    std::to_string(FreeUdpPort()) +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl +set g_fov 90"
	    " +set g_gravity 0 +set com_wipeSeconds 0 +set r_showViewBuildTimes 1 +set r_showViewBuildTimesInterval 1"
	    " +set com_showFPS 0 +playDemo " +
	    demo + " 2>&1");
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			result.out += line.substr(4) + "\n";
		} else if (line.rfind("exit: ", 0) == 0) {
			result.exitCode = std::stoi(line.substr(6));
		} else {
			result.driver += line + "\n";
		}
	}
}

} // namespace

TEST(RenderDemoGuiProcessTest, ThePlayedDemoShowsTheRecordedCounterAndALyingRecordStopsPlaybackSafely) {
	ScopedTempDir recordDir("render-demo-gui-record");
	ScopedTempDir playDir("render-demo-gui-play");

	// The window is dumped before the counter is switched on: the same view without it. The copy
	// in the plain stream format is what the test patches.
	sceneClientRun_t record;
	RunSceneClient(record, recordDir, demoPath,
	               "set com_showFPS 2\nwait 20\nrecordDemo guifps\nwait 90\nstopRecording\ncompressDemo guifps 0\n",
	               "+set com_showFPS 0");
	ASSERT_NE(record.out.find("stopped recording demos/guifps.demo"), std::string::npos) << record.out;
	const std::string recorded = recordDir.Path() + "/save/basevlq/demos/";
	ASSERT_TRUE(std::filesystem::exists(recorded + "guifps_compressed.demo")) << record.out;
	std::filesystem::create_directories(playDir.Path() + "/save/basevlq/demos");
	std::filesystem::copy_file(recorded + "guifps.demo", playDir.Path() + "/save/basevlq/demos/guifps.demo");
	const CommandResult patch =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py",
	                  {"--patch-first-gui", recorded + "guifps_compressed.demo",
	                   playDir.Path() + "/save/basevlq/demos/lying.demo", "70000"});
	ASSERT_EQ(patch.status, 0) << patch.out;

	sceneClientRun_t play;
	RunPlayback(play, playDir, "guifps", "wait 5\nplayDemo lying\nwait 10\nversion\n");
	EXPECT_EQ(play.exitCode, 0) << play.driver << play.out;
	// The recorded demo plays whole; the lying copy is refused at its first GUI record.
	const std::string refused = "Malformed render demo GUI model: surface count 70000 is out of range; playback "
	                            "stopped safely";
	const size_t first = play.out.find("Malformed render demo");
	EXPECT_EQ(first, play.out.find(refused)) << play.out;
	EXPECT_NE(first, std::string::npos) << play.out;
	EXPECT_EQ(play.out.find("Malformed render demo", first + 1), std::string::npos) << play.out;
	// The client took the commands after the refused demo.
	EXPECT_NE(play.out.find("client-session-done-3"), std::string::npos) << play.out;

	const std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
	const CommandResult read = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/fps_text.py") + " " +
	    ShellQuote(play.dump) + " " + ShellQuote(record.dump) + " " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/materials") + " " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0") + " " + ShellQuote(face) + " 2>&1");
	int cells = -1;
	char text[64] = {};
	float best = -1.0f, ratio = -1.0f;
	long outside = -1; // differing pixels anywhere else
	ASSERT_EQ(std::sscanf(read.out.c_str(), "fps cells=%d text=%63s best=%f ratio=%f outside=%ld", &cells, text, &best,
	                      &ratio, &outside),
	          5)
	    << read.out << play.out;
	const std::string shown = text;
	EXPECT_GE(cells, 4) << read.out;
	// The played world may differ from the live one where it moves; the counter's rows hold
	// nothing else of the demo's drawing.
	const std::vector<std::string> band = PythonLines(R"(
import sys
sys.path.insert(0, sys.argv[1])
from room_reference import read_xwd
a = read_xwd(sys.argv[2]).astype(int)
b = read_xwd(sys.argv[3]).astype(int)
cells = int(sys.argv[4])
differs = (a != b).any(axis=-1)[:16]
differs[1:9, 636 - 8 * cells:636] = False
print("band outside=%d" % differs.sum())
)",
	                                                  {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic", play.dump,
	                                                   record.dump, std::to_string(cells)});
	ASSERT_EQ(band.size(), 1u);
	EXPECT_EQ(band[0], "band outside=0") << read.out;
	EXPECT_LT(best, 4.0f) << read.out;
	EXPECT_GE(ratio, 3.0f) << read.out;
	ASSERT_GE(shown.size(), 4u) << read.out;
	EXPECT_EQ(shown.substr(shown.size() - 3), "fps") << read.out;
	EXPECT_EQ(shown.find_first_not_of("0123456789"), shown.size() - 3) << read.out;
}

} // namespace VELMOR_FILE_SCOPE
