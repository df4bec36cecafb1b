// The display probe in the real velmor-client with a hidden windowed display on an Xvfb of its
// own: each operation's line against the window xwininfo sees, which calls reach the device and
// which are refused before it.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

struct probeLine_s {
	std::map<std::string, std::string> fields;
	std::string detail; // the DISPLAY_PROBE_DETAIL line's text, empty when none followed
	std::string windowSize; // what xwininfo showed once the command was taken
	const std::string &operator[](const std::string &key) const {
		static const std::string none = "(missing)";
		const auto found = fields.find(key);
		return found != fields.end() ? found->second : none;
	}
};

std::map<std::string, std::string> Fields(const std::string &line) {
	std::map<std::string, std::string> fields;
	size_t start = 0;
	while (start < line.size()) {
		size_t end = line.find(' ', start);
		if (end == std::string::npos) {
			end = line.size();
		}
		const std::string word = line.substr(start, end - start);
		const size_t equals = word.find('=');
		if (equals != std::string::npos) {
			fields[word.substr(0, equals)] = word.substr(equals + 1);
		}
		start = end + 1;
	}
	return fields;
}

// Types each command into a client on its own Xvfb; one parsed probe line per command.
std::vector<probeLine_s> RunProbe(const ScopedTempDir &dir, const std::vector<std::string> &commands,
                                  std::string &output) {
	std::string typed;
	for (const std::string &command : commands) {
		typed += command + "\n";
	}
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" + ShellQuote(typed) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " commands 'Performance preset check: recorded version\trendererMetrics summary' " +
	    ShellQuote(appsPath + "/velmor-client") + " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " +
	    ShellQuote(dir.Path() + "/save") +
	    " +set r_renderApi gl +set r_hiddenWindow 1 +set r_fullscreen 0 +set r_windowWidth 640"
	    " +set r_windowHeight 480 +set r_rendererMetrics 1 2>&1");
	EXPECT_TRUE(ClientSessionExitedCleanly(run)) << run.out;
	output = run.out;
	std::vector<probeLine_s> lines;
	std::vector<std::string> sizes;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:DISPLAY_PROBE ", 0) == 0) {
			lines.push_back({Fields(line.substr(4)), "", ""});
		} else if (line.rfind("out:DISPLAY_PROBE_DETAIL ", 0) == 0 && !lines.empty()) {
			lines.back().detail = line.substr(25);
		} else if (line.rfind("window-size ", 0) == 0) {
			sizes.push_back(line.substr(line.find(": ") + 2));
		}
	}
	for (size_t i = 0; i < lines.size() && i < sizes.size(); i++) {
		lines[i].windowSize = sizes[i];
	}
	return lines;
}

TEST(ClientDisplayProbeProcessTest, TheProbeReportsTheWindowAndDrivesTheDeviceOnlyWithValidArguments) {
	ScopedTempDir dir("client-display-probe");
	std::string out;
	const std::vector<probeLine_s> lines = RunProbe(dir,
	                                                {
	                                                    "rendererDisplayProbe report",
	                                                    "rendererDisplayProbe",
	                                                    "rendererDisplayProbe restore",
	                                                    "rendererDisplayProbe save",
	                                                    "rendererDisplayProbe apply 800 600 0 0",
	                                                    "rendererDisplayProbe apply 319 240",
	                                                    "rendererDisplayProbe apply 640 480 1 3",
	                                                    "rendererDisplayProbe apply 640 480 +1",
	                                                    "rendererDisplayProbe apply 640 480 1 4",
	                                                    "rendererDisplayProbe transition 700 500",
	                                                    "rendererDisplayProbe transition 700 500 1 4",
	                                                    "rendererDisplayProbe report extra",
	                                                },
	                                                out);
	ASSERT_EQ(lines.size(), 12u) << out;
	const std::vector<std::string> operations = {"report",     "report",     "restore", "save",
	                                             "apply",      "apply",      "apply",   "apply",
	                                             "apply",      "transition", "transition", "report"};
	const std::vector<std::string> results = {"1", "1", "0", "1", "1", "0", "0", "0", "1", "0", "1", "0"};
	// Full restarts count, in-place transitions and refused arguments do not.
	const std::vector<int> restartSteps = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
	const int firstRestart = std::stoi(lines[0]["restart"]);
	int restarts = firstRestart;
	for (size_t i = 0; i < lines.size(); i++) {
		SCOPED_TRACE(i);
		const probeLine_s &line = lines[i];
		EXPECT_EQ(line["operation"], operations[i]);
		EXPECT_EQ(line["result"], results[i]);
		EXPECT_EQ(line["observed"], "1");
		EXPECT_EQ(line["ready"], "1");
		EXPECT_EQ(line["window"], "1");
		EXPECT_EQ(line["valid"], "3");
		EXPECT_EQ(line["hidden"], "1");
		EXPECT_EQ(line["fullscreen"], "0");
		// The window the probe reports is the one the X server has.
		EXPECT_EQ(line["logical"], line.windowSize);
		EXPECT_EQ(line["pixel"], line.windowSize);
		restarts += restartSteps[i];
		EXPECT_EQ(std::stoi(line["restart"]), restarts);
	}
	EXPECT_EQ(lines[4]["logical"], "800x600");
	EXPECT_EQ(lines[8]["logical"], "640x480");
	EXPECT_EQ(lines[8]["samples"], "4");
	// The saved request has no samples; the running window has 4, which only a new device changes.
	EXPECT_EQ(lines[9]["logical"], "640x480");
	EXPECT_EQ(lines[9].detail, "The requested window samples need a new device");
	EXPECT_EQ(lines[10]["logical"], "700x500");
	EXPECT_EQ(lines[10]["generation"], lines[8]["generation"]);
	for (size_t i = 0; i < lines.size(); i++) {
		EXPECT_EQ(lines[i].detail.empty(), i != 9) << i << ": " << lines[i].detail;
	}
	// One device at the start (the first launch's preset keeps its values) and the two applies.
	EXPECT_EQ(Count(out, "----- R_InitOpenGL -----\n"), 3u) << out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
