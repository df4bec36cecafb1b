// The menu page's motion on the real velmor-client's screen, in one client start on an Xvfb of its
// own. The "pulse" timeline (three 400 ms iterations widening the title's margins from 4 to 12 dp),
// played at the console, is dumped at about 0.2, 0.6, 1.4 and 1.9 s after its line: the driver
// reports when each dump began and ended after that line, and the title's edges must lie at the
// margin the reference gives near that time, then at 12 dp.

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char *const MENU_PAGE = "guis/demo/menu_page.rui";
const char *const PLAYED = "Retained UI timeline played: pulse";

// The steps, one a line, with the names of the timed dumps by step index.
struct Script {
	std::vector<std::string> steps;
	std::map<size_t, std::string> snaps;

	void Add(const std::string &step) { steps.push_back(step); }
	void Snap(const std::string &dir, const std::string &name, const char *seconds) {
		snaps[steps.size()] = name;
		Add("snap " + dir + "/" + name + ".xwd " + seconds);
	}
	std::string Text() const {
		std::string text;
		for (const std::string &step : steps) {
			text += step + "\n";
		}
		return text;
	}
};

Script Steps(const std::string &dir) {
	Script s;
	s.Add("wait Retained UI application opened: " + std::string(MENU_PAGE));
	s.Add("frames 30");
	s.Add("dump " + dir + "/pulse_rest.xwd");
	// Typed at the console, which is closed again at once so the dumps show only the page.
	s.Add("key grave");
	s.Add("type ui_retainedPlay pulse");
	s.Add("key Return");
	s.Add("wait " + std::string(PLAYED));
	s.Add("key grave");
	const char *const pulseTimes[] = {"0.2", "0.6", "1.4", "1.9"};
	for (int i = 0; i < 4; i++) {
		s.Snap(dir, "pulse_" + std::to_string(i), pulseTimes[i]);
	}
	for (const char *step : {"key grave", "type quit", "key Return", "exit 30"}) {
		s.Add(step);
	}
	return s;
}

// "NAME=A-B" for each timed dump, from the driver's "step N: ok +A-B" lines.
std::vector<std::string> SnapSpans(const std::string &driver, const Script &script) {
	std::vector<std::string> spans;
	std::istringstream in(driver);
	for (std::string line; std::getline(in, line);) {
		size_t step = 0;
		char span[64] = {};
		if (std::sscanf(line.c_str(), "step %zu: ok +%63s", &step, span) == 2 && script.snaps.count(step)) {
			spans.push_back(script.snaps.at(step) + "=" + span);
		}
	}
	return spans;
}

TEST(ClientRetainedMotionProcessTest, ThePulsePlaysAsAuthoredOnScreen) {
	ScopedTempDir dir("retained-motion");
	const Script script = Steps(dir.Path());
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, script.Text(), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 720 +set r_renderApi gl"
	        " +ui_retainedOpen " + MENU_PAGE));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	EXPECT_EQ(run.out.find(std::string(MENU_PAGE) + ":"), std::string::npos) << run.out;

	const std::vector<std::string> spans = SnapSpans(driver, script);
	ASSERT_EQ(spans.size(), script.snaps.size()) << driver;
	std::vector<std::string> args = {dir.Path()};
	args.insert(args.end(), spans.begin(), spans.end());
	const CommandResult check =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/motion_boxes.py", args);
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
