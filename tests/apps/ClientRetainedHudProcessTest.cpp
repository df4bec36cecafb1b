// The real velmor-client draws the demo HUD through the retained route over the demo map at
// 1280 x 960: no frame falls back to the stock presentation; the health bar, its back and the
// crosshair match exact coverage of the demo artwork composited over the same view with the HUD
// off, at full health, above it (the bar only recoloured) and at half health; and the recolour
// tessellates nothing while the shortened bar recompiles its own path alone.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "XTestClient.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

struct HudCounts {
	long long entries = -1;
	long long paths = -1;
};

// The HUD lines of "ui_retainedState guis/hud.gui", in order.
std::vector<HudCounts> HudLines(const std::string &out) {
	std::vector<HudCounts> lines;
	const std::string start = "Retained UI HUD: guis/hud.gui entries=";
	for (const std::string &line : SplitLines(out)) {
		const size_t at = line.find(start);
		if (at == std::string::npos) {
			continue;
		}
		HudCounts counts;
		if (std::sscanf(line.c_str() + at + start.size(), "%lld pathsCompiled=%lld", &counts.entries,
		                &counts.paths) == 2) {
			lines.push_back(counts);
		}
	}
	return lines;
}

} // namespace

TEST(ClientRetainedHudProcessTest, TheDemoHudIsDrawnFromItsArtworkInPlay) {
	ScopedTempDir dir("client-retained-hud");
	const std::string d = dir.Path() + "/";
	const std::string hud = "ui_hudTest guis/hud.gui ";
	const std::string state = "ui_retainedState guis/hud.gui\n";
	const std::string commands = "map demo\n!await Map first-frame warm-up\n!settle\n" + hud +
	                             "state player_health 100\n!settle\n!xwd " + d + "full.xwd\n" + state + hud +
	                             "state player_health 150\n!settle\n!xwd " + d + "over.xwd\n" + state + hud +
	                             "state player_health 50\n!settle\n!xwd " + d + "half.xwd\n" + state +
	                             "g_showHud 0\n!settle\n!xwd " + d + "hidden.xwd\n";
	const CommandResult run = RunCommand(ClientSessionCommand(
		dir, commands, "Performance preset check: recorded version", appsPath + "/velmor-client", demoPath,
		dir.Path() + "/save",
		"+set net_port " + std::to_string(FreeUdpPort()) + " +set r_fullscreen 0 +set r_windowWidth 1280" +
		" +set r_windowHeight 960 +set r_renderApi gl +set com_wipeSeconds 0 +set developer 1" +
		" +set ui_retained 1 +set ui_hudLayout 1"));
	ASSERT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("RETAINED_HUD_LOADED guis/hud.gui"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("using stock presentation"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("HUD coverage: "), std::string::npos) << run.out;

	// Recoloured above full health, the bar keeps its compiled shape; shortened at half health it
	// is compiled again, its one path alone: the back and the crosshair are never recompiled.
	const std::vector<HudCounts> counts = HudLines(run.out);
	ASSERT_EQ(counts.size(), 3u) << run.out;
	EXPECT_GT(counts[0].paths, 0) << run.out;
	EXPECT_EQ(counts[1].paths, counts[0].paths) << run.out;
	EXPECT_EQ(counts[2].paths, counts[1].paths + 1) << run.out;
	EXPECT_EQ(counts[1].entries, counts[0].entries) << run.out;
	EXPECT_EQ(counts[2].entries, counts[0].entries) << run.out;

	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/hud_reference.py",
		{"check", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/hud/artwork.rui", d + "hidden.xwd",
			d + "full.xwd", d + "over.xwd", d + "half.xwd"});
	EXPECT_EQ(check.status, 0) << check.out << run.out;
}

} // namespace VELMOR_FILE_SCOPE
