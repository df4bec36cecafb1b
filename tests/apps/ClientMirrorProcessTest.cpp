// The real velmor-client on a copy of the demo whose east room's far wall is a mirror: the mirror's
// subview is built before the player's view every frame, and r_skipSubviews stops it.

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "MirroredDemo.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string mirrorClientPath = appsPath + "/velmor-client";

std::string MirrorRunClient(const ScopedTempDir &dir, const std::string &base, const std::string &wait,
                      const std::string &args) {
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " stdin " +
	    ShellQuote(wait) + " " + ShellQuote(mirrorClientPath) + " +set fs_basepath " + ShellQuote(base) +
	    " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set r_showViewBuildTimes 2 +set r_showViewBuildTimesInterval 1 " +
	    args + " +map demo 2>&1");
	EXPECT_TRUE(ClientSessionExitedCleanly(run)) << run.out;
	std::string out;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			out += line.substr(4) + "\n";
		}
	}
	return out;
}

// Per frame, the kinds of view built in order: "s" the mirror's subview, "p" the player's view.
std::map<int, std::string> ViewsPerFrame(const std::string &out) {
	std::map<int, std::string> frames;
	std::istringstream lines(out);
	std::string line;
	while (std::getline(lines, line)) {
		int frame = 0;
		int viewID = 0;
		int subview = 0;
		if (std::sscanf(line.c_str(), "viewBuild frame=%d viewID=%d subview=%d", &frame, &viewID, &subview) == 3) {
			frames[frame] += subview != 0 ? "s" : viewID == 1 ? "p" : "?";
		}
	}
	return frames;
}

TEST(ClientMirrorProcessTest, TheMirrorsSubviewIsBuiltBeforeThePlayersViewEachFrame) {
	ScopedTempDir dir("client-mirror");
	const std::string base = mirroredDemo::MirroredDemo(dir);
	// Three frames of the player's view after the first.
	const std::string out = MirrorRunClient(dir, base, "frame=", "");
	const std::map<int, std::string> frames = ViewsPerFrame(out);
	int withPlayer = 0;
	for (const auto &[frame, views] : frames) {
		if (views.find('p') != std::string::npos) {
			withPlayer++;
			EXPECT_EQ(views, "sp") << "frame " << frame << "\n" << out;
		}
	}
	EXPECT_GT(withPlayer, 0) << out;
}

TEST(ClientMirrorProcessTest, SkippingSubviewsBuildsOnlyThePlayersView) {
	ScopedTempDir dir("client-mirror-skip");
	const std::string base = mirroredDemo::MirroredDemo(dir);
	const std::string out = MirrorRunClient(dir, base, "viewID=1 subview=0", "+set r_skipSubviews 1");
	const std::map<int, std::string> frames = ViewsPerFrame(out);
	EXPECT_FALSE(frames.empty()) << out;
	for (const auto &[frame, views] : frames) {
		EXPECT_EQ(views.find('s'), std::string::npos) << "frame " << frame << "\n" << out;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
