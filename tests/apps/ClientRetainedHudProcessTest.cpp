// The real velmor-client draws the demo HUD (guis/hud.gui) through the retained route at 1280 x 960:
// no frame falls back to the stock presentation, and the health bar and crosshair match exact
// coverage of the demo artwork composited over the frame without the HUD, at full health and
// after "ui_hudTest" halves it.

#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "XTestClient.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

TEST(ClientRetainedHudProcessTest, TheDemoHudIsDrawnFromItsArtwork) {
	ScopedTempDir dir("client-retained-hud");
	const std::string d = dir.Path() + "/";
	dir.Write("save/basevlq/guis/empty.gui", "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n}\n");
	const std::string hud = "ui_hudTest guis/hud.gui ";
	const std::string commands = "testGUI guis/hud.gui\n!settle\n" + hud + "state player_health 100\n!settle\n!xwd " +
	                             d + "full.xwd\n" + hud + "state player_health 50\n!settle\n!xwd " + d +
	                             "half.xwd\ntestGUI guis/empty.gui\n!settle\n!xwd " + d + "hidden.xwd\n";
	const CommandResult run = RunCommand(ClientSessionCommand(
		dir, commands, "Performance preset check: recorded version", appsPath + "/velmor-client", demoPath,
		dir.Path() + "/save",
		"+set net_port " + std::to_string(FreeUdpPort()) + " +set r_fullscreen 0 +set r_windowWidth 1280" +
		" +set r_windowHeight 960 +set r_renderApi gl +set ui_retained 1 +set ui_hudLayout 1"));
	ASSERT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("using stock presentation"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("HUD coverage: "), std::string::npos) << run.out;
	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/hud_reference.py",
		{"check", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/hud/artwork.rui", d + "hidden.xwd",
			d + "full.xwd", d + "half.xwd"});
	EXPECT_EQ(check.status, 0) << check.out << run.out;
}

} // namespace VELMOR_FILE_SCOPE
