// A player at the real velmor-client on the demo map, through XTest on an Xvfb of its own: the
// console key, typed commands and Enter reach the console. One start takes the screenshot, binds
// a key and quits, so the written shot, the exit and the configuration written back are all seen.

#include <filesystem>
#include <fstream>
#include <sstream>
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

// The file of that name below the folder, or empty: the save path holds one folder per game.
std::string FindBelow(const std::string &root, const std::string &relative) {
	std::error_code error;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(root, error)) {
		const std::string path = entry.path().generic_string();
		if (path.size() > relative.size() && path.compare(path.size() - relative.size(), relative.size(), relative) == 0) {
			return path;
		}
	}
	return "";
}

std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

} // namespace

TEST(ClientInputProcessTest, TypedConsoleCommandsTakeAScreenshotBindAKeyAndQuit) {
	ScopedTempDir dir("client-input");
	const std::string save = dir.Path() + "/save";
	// Each "wait" is a line of the client's own: the map is in and drawn, the command ran.
	const std::string steps = "wait Map first-frame warm-up\n"
	                          "key grave\n"
	                          "type screenshot screenshots/inputcheck.tga\n"
	                          "key Return\n"
	                          "wait Wrote screenshots/inputcheck.tga\n"
	                          "key grave\n"
	                          "type bind j inputbound\n"
	                          "key Return\n"
	                          "type quit\n"
	                          "key Return\n"
	                          "exit 10\n";
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " XTEST_STEPS=" + ShellQuote(steps) + " timeout 240 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/xtest_driver.py") + " " +
	    ShellQuote(appsPath + "/velmor-client") + " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " +
	    ShellQuote(save) + " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +map demo 2>&1");
	std::string driver;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) != 0) {
			driver += line + "\n";
		}
	}
	// Every step done in time, the last being the exit within its 10 seconds.
	EXPECT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("step 10: ok\n"), std::string::npos) << driver;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver << run.out;
	EXPECT_NE(run.out.find("out:]screenshot screenshots/inputcheck.tga\n"), std::string::npos) << run.out;

	const std::string shot = FindBelow(save, "/screenshots/inputcheck.tga");
	ASSERT_FALSE(shot.empty()) << run.out;
	// A 640x480 picture: the 18-byte TGA header says so.
	const std::string bytes = ReadAll(shot);
	ASSERT_GE(bytes.size(), 18u);
	EXPECT_EQ(static_cast<unsigned char>(bytes[12]) | static_cast<unsigned char>(bytes[13]) << 8, 640);
	EXPECT_EQ(static_cast<unsigned char>(bytes[14]) | static_cast<unsigned char>(bytes[15]) << 8, 480);

	const std::string config = FindBelow(save, "/velMorConfig.cfg");
	ASSERT_FALSE(config.empty()) << run.out;
	EXPECT_NE(ReadAll(config).find("bind \"j\" \"inputbound\""), std::string::npos) << ReadAll(config);
}

} // namespace VELMOR_FILE_SCOPE
