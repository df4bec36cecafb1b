#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ClientEnvironment.h"
#include "support/TempDir.h"

// The clients keep the frame rate of their first launch's preset (on Mesa's software driver the
// "minimum" preset, 30 frames a second) and spend most of it drawing, so what a test costs follows
// the frames it waits for: a lower cap only makes the same frames take longer, a higher one draws
// more of them while the driver reads a dump or a line.
//
// The command line that starts velmor-client on an Xvfb of its own under the XTest driver, which
// plays the steps (key presses, pointer moves, window dumps) against it; its output comes back with
// the driver's own lines and the client's prefixed "out:". args are the client's other arguments.
inline std::string XTestClientCommand(const ScopedTempDir &dir, const std::string &steps, const std::string &client,
                                      const std::string &basePath, const std::string &savePath,
                                      const std::string &args) {
	return "env " + ClientProcessEnvironment(dir) + " XTEST_STEPS=" + ShellQuote(steps) + " timeout 900 " +
	       ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	       ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/xtest_driver.py") + " " +
	       ShellQuote(client) + " +set fs_basepath " + ShellQuote(basePath) + " +set fs_savepath " +
	       ShellQuote(savePath) + " " + args + " 2>&1";
}

// The command line that starts velmor-client on an Xvfb of its own under client_session.py, which
// waits for the ready line and then plays the console commands (and its "!" steps) against it.
// args are the client's arguments after its base and save paths.
inline std::string ClientSessionCommand(const ScopedTempDir &dir, const std::string &commands, const std::string &ready,
                                        const std::string &client, const std::string &basePath,
                                        const std::string &savePath, const std::string &args) {
	return "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) + " timeout 900 " +
	       ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	       ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
	       ShellQuote(ready) + " " + ShellQuote(client) + " +set fs_basepath " + ShellQuote(basePath) +
	       " +set fs_savepath " + ShellQuote(savePath) + " " + args + " 2>&1";
}

// The driver's own lines of a run's output (a result for each step, then the client's exit),
// without the client's.
inline std::string XTestDriverLines(const std::string &out) {
	std::string driver;
	std::istringstream in(out);
	for (std::string line; std::getline(in, line);) {
		if (line.rfind("out:", 0) != 0) {
			driver += line + "\n";
		}
	}
	return driver;
}

// The file sizes the driver's "grows" steps ended with, in their order.
inline std::vector<size_t> XTestGrownSizes(const std::string &driver) {
	std::vector<size_t> sizes;
	std::istringstream in(driver);
	for (std::string line; std::getline(in, line);) {
		const size_t at = line.find(" size=");
		if (at != std::string::npos) {
			sizes.push_back(std::stoull(line.substr(at + 6)));
		}
	}
	return sizes;
}

// The file of that name below the folder, or empty: a save path holds one folder per game.
inline std::string FindFileBelow(const std::string &root, const std::string &relative) {
	std::error_code error;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(root, error)) {
		const std::string path = entry.path().generic_string();
		if (path.size() > relative.size() && path.compare(path.size() - relative.size(), relative.size(), relative) == 0) {
			return path;
		}
	}
	return "";
}

inline std::string ReadWholeFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// Steps that wait for that many frames built: the client runs with "r_showViewBuildTimes 1" and
// "r_showViewBuildTimesInterval 1", which print a line for each.
inline std::string XTestFrames(int count) {
	std::string steps;
	for (int i = 0; i < count; i++) {
		steps += "wait viewBuild frame=\n";
	}
	return steps;
}
