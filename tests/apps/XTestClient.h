#pragma once

#include <string>

#include "support/ClientEnvironment.h"
#include "support/TempDir.h"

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
