// The stock-game process tests refuse every warning but the transitional HUD line: once per HUD
// source in each map load, with its copy in that load's warning summary. Anything more still shows.

#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// The line ends in a newline because the filter is tested on whole lines: a removed one must take
// its line end with it, or the kept text would gain an empty line.
const std::string HUD = "WARNING: HUD coverage: guis/hud.gui: Retained HUD artwork is not available yet; using stock presentation\n";
const std::string LOAD = "--------- Map Initialization ---------\n";
// This heading changes what a following HUD line counts as. Before it, the line is the load's own
// warning; after it, the summary's copy, which may go only if the same load already printed the
// line itself. LOAD + SUMMARY + HUD therefore comes back unchanged.
const std::string SUMMARY = "------------- Warnings ---------------\nduring demo...\n";

TEST(TransitionalWarningsTest, OnlyTheExpectedLinesAreTakenOut) {
	// The allowance is one per source and starts again at each map heading: LOAD + HUD + HUD keeps
	// the second line, while LOAD + HUD + LOAD + HUD loses both.
	const struct {
		const char *what;
		std::string out;
		std::string kept;
	} cases[] = {
	    {"one load", LOAD + HUD + SUMMARY + HUD + "1 warnings\nplay\n", LOAD + SUMMARY + "1 warnings\nplay\n"},
	    {"through a driver", "out:" + LOAD + "out:" + HUD, "out:" + LOAD},
	    {"each load", LOAD + HUD + LOAD + HUD, LOAD + LOAD},
	    {"twice in one load", LOAD + HUD + HUD, LOAD + HUD},
	    {"a summary copy without its line", LOAD + SUMMARY + HUD + "1 warnings\n", LOAD + SUMMARY + HUD + "1 warnings\n"},
	    {"another HUD", LOAD + HUD + "WARNING: HUD coverage: guis/mphud.gui: Retained HUD artwork is not available yet; "
	                                 "using stock presentation\n",
	     LOAD},
	    {"another reason", "WARNING: HUD coverage: guis/hud.gui: unmapped material x; using stock presentation\n",
	     "WARNING: HUD coverage: guis/hud.gui: unmapped material x; using stock presentation\n"},
	    {"another reason ending like it",
	     "WARNING: HUD coverage: guis/hud.gui: unmapped material x: Retained HUD artwork is not available yet; "
	     "using stock presentation\n",
	     "WARNING: HUD coverage: guis/hud.gui: unmapped material x: Retained HUD artwork is not available yet; "
	     "using stock presentation\n"},
	    {"the text inside another warning", "WARNING: odd: " + HUD, "WARNING: odd: " + HUD},
	    {"no source", "WARNING: HUD coverage: : Retained HUD artwork is not available yet; using stock presentation",
	     "WARNING: HUD coverage: : Retained HUD artwork is not available yet; using stock presentation"},
	};
	// EXPECT_EQ carries on after a mismatch, so one run reports every failing row, each under its
	// name.
	for (const auto &c : cases) {
		EXPECT_EQ(WithoutTransitionalWarnings(c.out), c.kept) << c.what;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
