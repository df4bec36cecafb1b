// The server's bodies for the client features shared code still calls (the arena campaign, the
// performance-preset check, the updater and the networking hooks), each reached through the real
// program's console as far as the server offers a way in.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(DedReplacementsProcessTest, EachClientFeatureAnswersAsTheServersBody) {
	struct Case {
		const char *entry;
		std::string args;
		std::string input;
		std::vector<std::string> expected; // in this order
		std::vector<std::string> absent;
	};
	const std::vector<Case> cases = {
	    // Init registers nothing and never reads the campaign definition.
	    {"kaArenaCampaign::Init",
	     "",
	     "listCmds arena*\narenaCampaignRestart\narenaCampaignFinish 1 1\nquit\n",
	     {"0 commands\n", "Unknown command 'arenaCampaignRestart'\n", "Unknown command 'arenaCampaignFinish'\n"},
	     {"arena campaign:", "velmor_campaign.cfg"}},
	    // With a match marked live, frames over a running map and a disconnect hand the token to
	    // ReportAbandoned; the server records and opens nothing.
	    {"kaArenaCampaign::Frame, ReportAbandoned",
	     "+spawnServer demo",
	     "set ui_arenaCampaignActive 1\nset ui_arenaActiveMatch 3\necho live\ndisconnect\necho after\n"
	     "ui_arenaMenuOpen\nui_arenaActiveMatch\nquit\n",
	     {"Dedicated map ready: demo\n", "live \n", "after \n", "\"ui_arenaMenuOpen\" is:\"0\"",
	      "\"ui_arenaActiveMatch\" is:\"0\""},
	     {"arena campaign:", "velmor_campaign.cfg", "abandoned"}},
	    // An empty record is a check due on the client; the server never is and never opens the screen.
	    {"Common_PerformancePresetCheckDue, Session_StartPresetCheck",
	     "",
	     "performancePresetCheck reset\nperformancePresetCheck status\nperformancePresetCheck open\nquit\n",
	     {"performancePresetCheck: the record is cleared; the check asks at the next start\n", "recorded ''; due=0\n",
	      "usage: performancePresetCheck [status|open|apply|keep|later|reset]\n"},
	     {"PRESET_CHECK", "First-launch", "due=1"}},
	    {"Updater_Init, Updater_Check",
	     "",
	     "echo before\ncheckNewVersion\necho after\nquit\n",
	     {"before \nafter \n"},
	     {"pdater", "version check"}},
	    // Outside the multiplayer module the command behaves as the client's: a usage line, or the
	    // switch to game_mp that plays the demo once it is loaded.
	    {"kaMultiViewDemo::Play_f, single-player module",
	     "+set si_gameType singleplayer",
	     "playMVD\nplayNetDemo a b\nplayMVD nosuch\necho still-up\ncom_activeGameModule\nquit\n",
	     {"game: game_sp ready\n", "usage: playMVD <demo>\n", "usage: playNetDemo <demo>\n",
	      "============= ReloadGameModule start =============\n", "game: game_mp ready\n",
	      "============= ReloadGameModule end ===============\n", "MVD file not found: demos/nosuch.mvd\n",
	      "still-up \n", "\"com_activeGameModule\" is:\"game_mp\""},
	     {"demo menu"}},
	    // With the multiplayer module active it starts playback at once; a failed start opens no menu.
	    {"kaMultiViewDemo::Play_f, multiplayer module",
	     "",
	     "echo before\nplayMVD nosuch\necho after\nquit\n",
	     {"game: game_mp ready\n", "before \nMVD file not found: demos/nosuch.mvd\nafter \n"},
	     {"ReloadGameModule", "usage: playMVD"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.entry);
		ScopedTempDir save{"dedreplace"};
		const CommandResult run = RunServer(save.Path(), c.args, c.input);
		ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
		ExpectInOrder(run.out, c.expected);
		for (const std::string &text : c.absent) {
			EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
