// The real velmor-client scheduling the flat room's three point lights' shadow maps at the full
// screen fraction: the first world view renders every light's cube and the following views reuse
// them; with one map update a view every light is cached within three frames and the window is the
// unlimited run's, pixel for pixel.
//
// The lights are spawned with the map, which stamps them modified: for the few frames of the
// moving-light window they would not be cached at all. They never move, so the runs let the cache
// take moving lights and the first view is already the cached one.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char schedArgs[] = "+set r_shadows 1 +set r_useShadowMap 1 +set r_screenFraction 100 +set r_shadowMapReport 2 "
                         "+set r_shadowMapReportInterval 1 +set r_shadowMapCacheMovingLights 1";

// Each world view's pass results, light by light ("2:mapped"), from the "SM pass" lines after its
// view build; views without passes are left out.
std::vector<std::vector<std::string>> SchedPassResultsByView(const std::string &out) {
	std::vector<std::vector<std::string>> views;
	bool open = false;
	for (const std::string &line : SplitLines(out)) {
		if (line.find("viewBuild frame=") != std::string::npos) {
			open = false;
		} else if (line.rfind("SM pass ", 0) == 0) {
			const size_t bracket = line.find('[');
			const size_t close = line.find(']');
			const size_t result = line.find(" result=");
			if (bracket == std::string::npos || close == std::string::npos || result == std::string::npos) {
				continue;
			}
			if (!open) {
				views.emplace_back();
				open = true;
			}
			views.back().push_back(line.substr(bracket + 1, close - bracket - 1) + ":" +
			                       line.substr(result + 8, line.find(' ', result + 8) - result - 8));
		}
	}
	return views;
}

std::vector<std::string> SchedAll(const char *result) {
	return {std::string("2:") + result, std::string("0:") + result, std::string("1:") + result};
}

struct schedRun_t : sceneClientRun_t {
	std::string shot;
};

schedRun_t SchedRunClient(const ScopedTempDir &dir, const std::string &args) {
	schedRun_t run;
	const std::string base = FlatRoomDemo(dir, false);
	// Five views before the dump: the budgeted run has cached every light by then.
	RunSceneClient(run, dir, base, "screenshot\n", std::string(schedArgs) + args, 5);
	run.shot = dir.Path() + "/save/basevlq/screenshots/shot00001.tga";
	return run;
}

std::string SchedSame(const std::string &shot, const std::string &dump) {
	return RunCommand("/usr/bin/python3 " +
	                  ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py") +
	                  " --same " + ShellQuote(shot) + " " + ShellQuote(dump) + " 2>&1")
	    .out;
}

TEST(ClientShadowScheduleProcessTest, TheFirstViewRendersTheThreeCubesAndTheFollowingViewsReuseThem) {
	ScopedTempDir dir("client-shadow-schedule");
	const schedRun_t run = SchedRunClient(dir, "");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const std::vector<std::vector<std::string>> views = SchedPassResultsByView(run.out);
	ASSERT_GE(views.size(), 3u) << run.out;
	EXPECT_EQ(views[0], SchedAll("mapped")) << run.out;
	for (size_t v = 1; v < views.size(); v++) {
		EXPECT_EQ(views[v], SchedAll("cache-reuse")) << "view " << v << "\n" << run.out;
	}
	EXPECT_EQ(SchedSame(run.shot, run.dump), "same\n");
}

// One update a view. A pass whose casters' shadow the stencil volumes cannot keep renders in spite of
// the budget (in this room the floor and ceiling are map casters without a stencil volume), and any
// other falls back to stencil for the frame; either way, from the third frame on every light is reused and the window
// is the unlimited run's.
TEST(ClientShadowScheduleProcessTest, WithOneUpdateAViewEveryLightIsCachedWithinThreeFramesAndTheWindowIsTheSame) {
	ScopedTempDir plainDir("client-shadow-schedule-plain");
	const schedRun_t plain = SchedRunClient(plainDir, "");
	ASSERT_EQ(plain.exitCode, 0) << plain.driver << plain.out;
	ScopedTempDir dir("client-shadow-schedule-budget");
	const schedRun_t run = SchedRunClient(dir, " +set r_shadowMapMaxUpdatesPerView 1");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const std::vector<std::vector<std::string>> views = SchedPassResultsByView(run.out);
	ASSERT_GE(views.size(), 4u) << run.out;
	ASSERT_EQ(views[0].size(), 3u) << run.out;
	int rendered = 0;
	for (const std::string &pass : views[0]) {
		const std::string result = pass.substr(pass.find(':') + 1);
		EXPECT_TRUE(result == "mapped" || result == "scheduled-skip") << pass;
		rendered += result == "mapped" ? 1 : 0;
	}
	EXPECT_GE(rendered, 1) << run.out;
	for (size_t v = 2; v < views.size(); v++) {
		EXPECT_EQ(views[v], SchedAll("cache-reuse")) << "view " << v << "\n" << run.out;
	}
	EXPECT_EQ(SchedSame(run.shot, plain.dump), "same\n");
	EXPECT_EQ(SchedSame(run.shot, run.dump), "same\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
