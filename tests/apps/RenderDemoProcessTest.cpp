// Render demos written by an independent writer, played back by the client program: each frame's
// view is read whole or playback stops safely.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;
using namespace dedProcess;

const std::string writer = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/render_demo_views.py";

// The view times the writer reports, in order.
std::vector<int> WrittenTimes(const CommandResult &written) {
	std::vector<int> times;
	for (const std::string &line : SplitLines(written.out)) {
		if (line.rfind("view ", 0) == 0) {
			times.push_back(std::stoi(line.substr(5)));
		}
	}
	return times;
}

// The view time the session holds after each frame it played.
std::vector<int> PlayedTimes(const std::string &out) {
	std::vector<int> times;
	const std::regex frame("frame:[0-9]+ timeUS:[0-9]+ clockUS:[0-9]+ view:(-?[0-9]+)");
	for (std::sregex_iterator it(out.begin(), out.end(), frame), end; it != end; ++it) {
		times.push_back(std::stoi((*it)[1]));
	}
	return times;
}

class RenderDemoProcessTest : public ::testing::Test {
protected:
	RenderDemoProcessTest() : tmp("renderdemoprocess") {
		fs::create_directories(Demos());
		fs::create_directories(tmp.Path() + "/home");
	}

	std::string Demos() const { return tmp.Path() + "/save/basevlq/demos"; }

	bool Start() {
		return client.StartProgram(VELMOR_TEST_CLIENT,
		                           {"+set", "fs_basepath", demoPath, "+set", "fs_savepath", tmp.Path() + "/save", "+set",
		                            "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort()), "+set",
		                            "com_showDemo", "1"},
		                           {{"XDG_DATA_HOME", tmp.Path() + "/home"}});
	}

	ScopedTempDir tmp;
	DedServer client;
};

TEST_F(RenderDemoProcessTest, EveryFramePlaysTheViewItWasWrittenWith) {
	const CommandResult written = RunPythonFile(writer, {Demos() + "/views.demo", "8"});
	ASSERT_EQ(written.status, 0) << written.out;
	const std::vector<int> times = WrittenTimes(written);
	ASSERT_EQ(times.size(), 8u) << written.out;
	ASSERT_TRUE(Start()) << client.out;
	client.Type("playDemo views");
	ASSERT_TRUE(client.WaitFor("stopped playing demos/views.demo.")) << client.out;
	// A view read short or long would leave the stream out of step and end playback as malformed.
	EXPECT_EQ(PlayedTimes(client.out), times) << client.out;
	EXPECT_EQ(client.out.find("WARNING"), std::string::npos) << client.out;
}

TEST_F(RenderDemoProcessTest, AViewCutShortStopsPlaybackAndTheProgramRunsOn) {
	const CommandResult written = RunPythonFile(writer, {Demos() + "/cut.demo", "3", "cut"});
	ASSERT_EQ(written.status, 0) << written.out;
	ASSERT_TRUE(Start()) << client.out;
	client.Type("playDemo cut");
	ASSERT_TRUE(client.WaitFor("Malformed render demo: truncated matrix payload; playback stopped safely")) << client.out;
	EXPECT_EQ(PlayedTimes(client.out), (std::vector<int>{1000, 1033})) << client.out;
	EXPECT_TRUE(client.Run("echo still running")) << client.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
