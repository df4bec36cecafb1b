// The host's display services against the real OpenGL module: the host program with the client's
// window services brings the module's device up on an Xvfb of its own, then changes and restarts it
// through the host, which checks, holds the video subsystem and hands the module's sentences on.

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
// After the paths it reads.
#include "support/ClientEnvironment.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string hostDir = std::string(VELMOR_BINARY_DIR) + "/tests/renderer-host";
const std::string glModule = std::string(VELMOR_BINARY_DIR) + "/src/apps/renderer-gl_x64.so";
const std::string demoDir = std::string(VELMOR_BINARY_DIR) + "/demo";

class RendererHostDisplayProcessTest : public ::testing::Test {
protected:
	RendererHostDisplayProcessTest() : tmp("renderer-host-display") {
		namespace fs = std::filesystem;
		fs::create_directories(Dir());
		fs::create_directories(tmp.Path() + "/save/basevlq");
		fs::copy_file(hostDir + "/velmor-renderer-host", Dir() + "/velmor-renderer-host");
		fs::copy_file(glModule, Dir() + "/renderer-gl_x64.so");
	}

	std::string Dir() const { return tmp.Path() + "/run dir"; }

	// Runs the actions after the window services, the boot on OpenGL and the render system's start;
	// returns the lines of the display calls and queries, then the program's end.
	std::vector<std::string> Run(const std::string &actions) {
		run = RunCommand("cd / && env " + ClientProcessEnvironment(tmp) + " timeout 120 " +
		                 ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " " +
		                 ShellQuote(Dir() + "/velmor-renderer-host") + " windows boot decls init " + actions +
		                 " -- +set fs_basepath " + ShellQuote(demoDir) + " +set fs_savepath " +
		                 ShellQuote(tmp.Path() + "/save") +
		                 " +set r_renderApi gl +set r_hiddenWindow 1 +set r_fullscreen 0 +set r_windowWidth 640"
		                 " +set r_windowHeight 480 </dev/null 2>&1");
		std::vector<std::string> lines;
		for (const std::string &line : SplitLines(run.out)) {
			for (const char *prefix : {"initdisplay: ", "transition: ", "restart: ", "display: ", "world: ", "imgpolicy: ", "imgrestart: ",
			                           "imgrestartother: ", "material: ", "imgprepare: ", "imgcold: ",
			                           "imgcapture: ", "imgcancel: ", "imgrelease: ", "FATAL",
			                           "ERROR", "host program done"}) {
				if (line.rfind(prefix, 0) == 0) {
					lines.push_back(line);
				}
			}
		}
		return lines;
	}

	static std::vector<std::string> SplitLines(const std::string &text) {
		std::vector<std::string> lines;
		size_t start = 0;
		while (start < text.size()) {
			const size_t end = text.find('\n', start);
			lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
			start = end == std::string::npos ? text.size() : end + 1;
		}
		return lines;
	}

	ScopedTempDir tmp;
	CommandResult run;
};

// Request checks refuse before any device work; the first display, an in-place resize, a refused
// sample change, a restart with unsubmitted commands, a restart the display cannot grant (Xvfb has
// no 8-sample visual) and the restart that rebuilds the device.
TEST_F(RendererHostDisplayProcessTest, TheStrictServicesBringUpChangeAndRestartTheModulesDevice) {
	const std::vector<std::string> lines =
	    Run("initdisplay:640x480:hidden:s=3 initdisplay:640x480:hidden:r=-1 initdisplay:640x480:hidden:fs "
	        "initdisplay:640x480:fs:bl initdisplay:640x480:hidden display "
	        "transition:800x600:hidden transition:800x600:hidden:s=4 display "
	        "beginframe restart:640x480:hidden endframe "
	        "restart:640x480:hidden:s=8 display initdisplay:640x480:hidden transition:640x480:hidden "
	        "restart:640x480:hidden display");
	const std::vector<std::string> expected = {
	    "initdisplay: result=0 detail='Requested display samples or refresh rate are invalid' running=0 restarts=0 "
	    "hold=1",
	    "initdisplay: result=0 detail='Requested display samples or refresh rate are invalid' running=0 restarts=0 "
	    "hold=1",
	    "initdisplay: result=0 detail='Requested display policy is invalid' running=0 restarts=0 hold=1",
	    "initdisplay: result=0 detail='Requested display policy is invalid' running=0 restarts=0 hold=1",
	    "initdisplay: result=1 detail='' running=1 restarts=0 hold=0",
	    "display: ok=1 generation=1 failures=0 outcome=1 samples=0 window=640x480 ready=1 restarts=0",
	    // In place: the same device generation, no restart counted, no hold taken.
	    "transition: result=1 detail='' running=1 restarts=0 hold=0",
	    "transition: result=0 detail='The requested window samples need a new device' running=1 restarts=0 hold=0",
	    "display: ok=1 generation=1 failures=0 outcome=1 samples=0 window=800x600 ready=1 restarts=0",
	    "restart: result=0 detail='Renderer commands must be submitted before restarting' running=1 restarts=0 "
	    "hold=0",
	    // The device stays down, the hold is kept for what brings it back, one failure is on record.
	    "restart: result=0 detail='Unable to initialize OpenGL' running=0 restarts=0 hold=1",
	    "display: ok=1 generation=2 failures=1 outcome=3 samples=0 window=0x0 ready=0 restarts=0",
	    "initdisplay: result=0 detail='Strict initial display requires an initialized renderer before its first "
	    "device or world' running=0 restarts=0 hold=1",
	    "transition: result=0 detail='A display transition requires a running renderer with its commands submitted' "
	    "running=0 restarts=0 hold=1",
	    "restart: result=1 detail='' running=1 restarts=1 hold=0",
	    "display: ok=1 generation=3 failures=1 outcome=1 samples=0 window=640x480 ready=1 restarts=1",
	    "host program done",
	};
	EXPECT_EQ(lines, expected) << run.out;
}

// Once a render world exists the first display is refused; the legacy bring-up still starts the
// device, and the host's restart then counts.
TEST_F(RendererHostDisplayProcessTest, AnInitialDisplayAfterARenderWorldIsRefused) {
	const std::vector<std::string> lines =
	    Run("world initdisplay:640x480:hidden display initgl display restart:800x600:hidden display imgpolicy");
	const std::vector<std::string> expected = {
	    "world: 1",
	    "initdisplay: result=0 detail='Strict initial display requires an initialized renderer before its first "
	    "device or world' running=0 restarts=0 hold=1",
	    "display: ok=1 generation=0 failures=0 outcome=0 samples=0 window=0x0 ready=0 restarts=0",
	    "display: ok=1 generation=1 failures=0 outcome=1 samples=0 window=640x480 ready=1 restarts=0",
	    "restart: result=1 detail='' running=1 restarts=1 hold=0",
	    "display: ok=1 generation=2 failures=0 outcome=1 samples=0 window=800x600 ready=1 restarts=1",
	    // An all-zero request names a policy the cvars do not hold: the module refuses it.
	    "imgpolicy: 0 'Image policy request does not match the current supported CVar policy'",
	    "host program done",
	};
	EXPECT_EQ(lines, expected) << run.out;
}

// The checked restart through the host, over the demo data and one quality-sensitive material of
// the save folder: the request under the cvars' policy rebuilds the device and reparses that
// material; one under another policy is refused with the module's sentence, the device kept.
TEST_F(RendererHostDisplayProcessTest, TheCheckedImagePolicyRestartRunsThroughTheHost) {
	tmp.Write("save/basevlq/materials/policy.mtr", "textures/policy/sharp\n{\n\t{\n\t\thighquality\n"
	                                               "\t\tmap textures/demo/wall_d\n\t}\n}\n");
	const std::vector<std::string> lines =
	    Run("initdisplay:640x480:hidden material:textures/policy/sharp material:textures/demo/wall display "
	        "imgrestart:640x480:hidden display imgrestartother:640x480:hidden display");
	ASSERT_EQ(lines.size(), 9u) << run.out;
	EXPECT_EQ(lines[0], "initdisplay: result=1 detail='' running=1 restarts=0 hold=0");
	EXPECT_EQ(lines[1], "material: textures/policy/sharp state=2");
	EXPECT_EQ(lines[2], "material: textures/demo/wall state=2");
	EXPECT_EQ(lines[3], "display: ok=1 generation=1 failures=0 outcome=1 samples=0 window=640x480 ready=1 restarts=0");
	EXPECT_EQ(lines[4].rfind("imgrestart: 1 '' attempt=1 generation=2 verified=", 0), 0u) << lines[4] << run.out;
	EXPECT_NE(lines[4].find(" reparsed=1"), std::string::npos) << lines[4];
	EXPECT_EQ(lines[4].find(" verified=0 "), std::string::npos) << lines[4];
	EXPECT_EQ(lines[5], "display: ok=1 generation=2 failures=0 outcome=1 samples=0 window=640x480 ready=1 restarts=1");
	EXPECT_EQ(lines[6], "imgrestartother: 0 'Image policy request does not match the current supported CVar policy' "
	                    "attempt=0 generation=0 verified=0 reparsed=0");
	EXPECT_EQ(lines[7], lines[5]);
	EXPECT_EQ(lines[8], "host program done");
}

// The recovery services through the host reach the real module: its preparation fails (the
// registry holds the intrinsic images) with the host's own sentence, leaves no lease and the
// service idle, and still took the module's next attempt identity, which the restart after it
// shows. Without a lease the host keeps capture, cancel and release to itself.
TEST_F(RendererHostDisplayProcessTest, TheRecoveryServicesReachTheRealModule) {
	const std::vector<std::string> lines =
	    Run("initdisplay:640x480:hidden imgprepare imgcold:200 imgcapture:4 imgcancel imgrelease "
	        "imgrestart:640x480:hidden imgpolicy");
	const std::string failed = "'Image recovery service failed or its owner changed'";
	ASSERT_EQ(lines.size(), 9u) << run.out;
	EXPECT_EQ(lines[0], "initdisplay: result=1 detail='' running=1 restarts=0 hold=0");
	EXPECT_EQ(lines[1], "imgprepare: 0 " + failed + " lease=0:0");
	EXPECT_EQ(lines[2], "imgcold: 0 " + failed);
	EXPECT_EQ(lines[3], "imgcapture: 0 'Image capture module ownership changed' length=0 out='....'");
	EXPECT_EQ(lines[4], "imgcancel: 0 'Image cancellation module ownership changed'");
	EXPECT_EQ(lines[5], "imgrelease: 0 'Completed image module ownership changed'");
	EXPECT_EQ(lines[6].rfind("imgrestart: 1 '' attempt=2 generation=2 ", 0), 0u) << lines[6] << run.out;
	EXPECT_EQ(lines[7], "imgpolicy: 0 'Image policy request does not match the current supported CVar policy'");
	EXPECT_EQ(lines[8], "host program done");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
