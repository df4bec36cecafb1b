// The real velmor-client under an Xvfb of its own: the images the renderer makes itself are read back
// from their GL textures before and after a full device restart, and both times hold the bytes an
// independent NumPy transcription of their tables gives.

#include <filesystem>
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

const std::string intrinsicImageClientPath = appsPath + "/velmor-client";

// The 2D images the image form of "screenshot" reads back, those stored RGBA8 in GL: the alpha
// notch and the no-falloff image are single-channel textures. The frame's render targets are left
// out, since drawing copies into them.
const std::vector<std::string> intrinsicNames = {"_white",         "_black", "_flat",     "_ramp",    "_quadratic",
                                                 "_specularTable", "_fog",   "_fogEnter", "_smaaArea", "_smaaSearch"};

TEST(ClientIntrinsicImageProcessTest, IntrinsicImagesHoldTheirTablesBeforeAndAfterADeviceRestart) {
	ScopedTempDir dir("client-intrinsic");
	std::string commands;
	for (const char *phase : {"before", "after"}) {
		if (std::string(phase) == "after") {
			commands += "vid_restart\n";
		}
		for (const std::string &name : intrinsicNames) {
			commands += "screenshot image " + name + " screenshots/" + phase + name + ".tga\n";
		}
	}
	// The same session loads the demo's menu GUI through the manager, which must warn about nothing.
	commands += "touchGui guis/demo_menu.gui\nlistGuis\n";
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " commands 'rendererMetrics summary' " + ShellQuote(intrinsicImageClientPath) + " +set fs_basepath " + ShellQuote(demoPath) +
	    " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set r_rendererMetrics 1 +set developer 1 2>&1");
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find(" guis/demo_menu.gui ( 0 transitions )"), std::string::npos) << run.out;
	for (size_t at = run.out.find("WARNING"); at != std::string::npos; at = run.out.find("WARNING", at + 1)) {
		const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
		EXPECT_EQ(line.find("demo_menu"), std::string::npos) << line;
	}
	// The generators ran again for the new device, after the first shots were written.
	const size_t restart = run.out.find("client-session-done-" + std::to_string(intrinsicNames.size() - 1));
	ASSERT_NE(restart, std::string::npos) << run.out;
	for (const std::string &name : intrinsicNames) {
		EXPECT_NE(run.out.find("regenerating " + name + ".\n", restart), std::string::npos) << name << "\n"
		                                                                                     << run.out;
	}

	std::vector<std::string> args = {std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/images/intrinsic_oracle.py",
	                                 dir.Path() + "/save/basevlq/screenshots"};
	args.insert(args.end(), intrinsicNames.begin(), intrinsicNames.end());
	// The writer stores the rows bottom first.
	const std::vector<std::string> compared = PythonLines(R"(
import os
import subprocess
import sys
import numpy as np
from PIL import Image
oracle = {}
for line in subprocess.run(["/usr/bin/python3", sys.argv[1]], capture_output=True, text=True,
                           check=True).stdout.splitlines():
    name, face, width, height, data = line.split()
    if face == "0":
        oracle[name] = np.frombuffer(bytes.fromhex(data), np.uint8).reshape(int(height), int(width), 4)
for phase in ("before", "after"):
    for name in sys.argv[3:]:
        path = os.path.join(sys.argv[2], phase + name + ".tga")
        if not os.path.exists(path):
            print(phase, name, "missing")
            continue
        shot = np.array(Image.open(path).convert("RGBA"))
        print(phase, name, "equal" if np.array_equal(shot, oracle[name][::-1]) else "differ")
)",
	                                                      args);
	std::vector<std::string> expected;
	for (const char *phase : {"before", "after"}) {
		for (const std::string &name : intrinsicNames) {
			expected.push_back(std::string(phase) + " " + name + " equal");
		}
	}
	EXPECT_EQ(compared, expected) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
