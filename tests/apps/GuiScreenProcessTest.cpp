// The real velmor-client shows the demo menu through "+testGUI" as a player sees it: the window
// equals the NumPy picture of the menu's rectangles and colours outside the text, the cursor and
// the progress bar, the buttons' labels are drawn in their colour, nothing else moves between two
// dumps a second apart, and gui_debug outlines every window where the layout puts it.

#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

struct guiScreenRun_t {
	std::string out;
	std::string report;
	int exitCode = -1000;
};

void RunMenu(guiScreenRun_t &result, const ScopedTempDir &dir, int width, int height) {
	const std::string first = dir.Path() + "/first.xwd";
	const std::string second = dir.Path() + "/second.xwd";
	const std::string debug = dir.Path() + "/debug.xwd";
	const std::string commands = "!sleep 1\n!xwd " + first + "\n!sleep 1\n!xwd " + second +
		"\nset gui_debug 1\n!sleep 0.5\n!xwd " + debug + "\n";
	const CommandResult run = RunCommand(
		"env " + ClientProcessEnvironment(dir) +
		" MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc -GL_EXT_texture_compression_dxt1 "
		"-GL_ANGLE_texture_compression_dxt5' CLIENT_SESSION_COMMANDS=" +
		ShellQuote(commands) + " timeout 240 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
		ShellQuote("Performance preset check: recorded version") + " " + ShellQuote(appsPath + "/velmor-client") +
		" +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
		" +set net_port " + std::to_string(FreeUdpPort()) + " +set r_fullscreen 0 +set r_windowWidth " +
		std::to_string(width) + " +set r_windowHeight " + std::to_string(height) +
		" +set r_renderApi gl +set ui_aspectCorrection 1 +testGUI guis/demo_menu.gui 2>&1");
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			result.out += line.substr(4) + "\n";
		} else if (line.rfind("exit: ", 0) == 0) {
			result.exitCode = std::stoi(line.substr(6));
		}
	}
	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_screen.py",
		{"check", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui", first, second, debug});
	EXPECT_EQ(check.status, 0) << check.out << run.out;
	result.report = check.out;
}

long Field(const std::string &report, const std::string &name) {
	const size_t at = report.find(name + "=");
	return at == std::string::npos ? -1 : std::stol(report.substr(at + name.size() + 1));
}

} // namespace

TEST(GuiScreenProcessTest, TheDemoMenuOnScreenMatchesItsReference) {
	const struct {
		int width;
		int height;
	} sizes[] = {{1280, 720}, {640, 480}};
	for (const auto &size : sizes) {
		SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
		ScopedTempDir dir("gui-screen");
		guiScreenRun_t run;
		RunMenu(run, dir, size.width, size.height);
		EXPECT_EQ(run.exitCode, 0) << run.out;
		const std::string &r = run.report;
		const long compared = Field(r, "compared");
		ASSERT_GT(compared, size.width * size.height / 2) << r;
		EXPECT_GE(Field(r, "matched") * 100, compared * 99) << r;
		EXPECT_GT(Field(r, "btn_start"), 20) << r;
		EXPECT_GT(Field(r, "btn_quit"), 20) << r;
		EXPECT_EQ(Field(r, "outside"), 0) << r;
		EXPECT_EQ(Field(r, "found"), Field(r, "of")) << r;
		EXPECT_EQ(Field(r, "of"), 5) << r;
		EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
	}
}

} // namespace VELMOR_FILE_SCOPE
